#pragma once
// The communication settings the channel tests and the channel fuzz targets run with; free of
// GoogleTest, so that a fuzz target may take it too.
#include "comm/settings/vx_def.h"

namespace chantest {

// ServerAddress 126, frames of up to 255 bytes, three tries, reconnects after 1 s, no delay
// between telegrams and no channel restarts. Set after vx::InitializeComm().
inline void UseChannelTestSettings()
{
    vx::ServerAddress = 126;
    vx::MaxPacketLen = 255;
    vx::MaxBadCommCount = 3;
    vx::ConnectRate = 1000;
    vx::CommDelay = 0;
    vx::MaxBadComToReset = 0;
}

}  // namespace chantest
