// The modem line on any bytes, interleaved with the passing of time, while a modem calls one
// or two stations: its result lines (OK, CONNECT, BUSY, NO CARRIER, NO DIALTONE, ERROR, and
// anything else) around the reset, the dial and the hang-up, and the telegram answers once the
// call is made. Whatever comes, the call bookkeeping stays within its values, and a stop always
// ends the call with nothing left open.
//
// Input: byte 0 adds a second station on the same number (bit 0), makes the stations read once
// per call (bit 1) and switches the time-stamp check on (bit 2); then steps: a byte from 0xC0
// on advances the clock by (byte - 0xBF) * 50 ms, any other byte is followed by
// (byte % 64) + 1 bytes that come in on the line while it is open.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "channel_fuzz.h"
#include "comm/channels/vx_modem.h"

namespace {

using channelfuzz::Comm;
using vx::TModem;
using vx::TStation;
using vx::TVariable;

TStation* modemStation(std::int32_t bus, bool readOnce)
{
    TStation* st = Comm::station(bus, vx::ctModem, 500);
    st->Primary->PhoneNumber = "5551234";
    st->Primary->MaxRedials = 2;
    if (readOnce)
        st->ConnectionControl |= vx::ccReadOnce;
    for (TVariable* v : {Comm::variable(st, VT_UI2, 3, 10), Comm::variable(st, VT_BSTR, 3, 12, 0, 4),
                         Comm::variable(st, VT_ARRAY | VT_I2, 2, 0, 4)})
        v->SetActive(true);
    return st;
}

TVariable* modemVariable(TModem& modem, std::int32_t kind, VARTYPE type)
{
    TVariable* v = modem.AddVariable();
    v->CanonicalType = type;
    v->RequestedType = type;
    v->SetKind(kind);
    v->InitValue();
    return v;
}

// The call's bookkeeping holds values it can hold.
void checkCall(const TModem& modem, const std::vector<TStation*>& stations)
{
    FUZZ_CHECK(modem.State <= TModem::msHangUp);
    FUZZ_CHECK(modem.ErrorCode >= 0 && modem.ErrorCode <= 11);
    for (const TStation* st : stations) {
        FUZZ_CHECK(st->DialState >= 0 && st->DialState <= 3);
        FUZZ_CHECK(st->CallResult >= -1 && st->CallResult <= 2);
        FUZZ_CHECK(st->RedialCount >= 0 && st->RedialCount <= st->GetConnParams().MaxRedials);
    }
    for (const TStation* st : modem.Stations)
        FUZZ_CHECK(std::count(modem.Stations.begin(), modem.Stations.end(), st) == 1);
    for (const TVariable* v : *modem.Variables)
        FUZZ_CHECK(channelfuzz::IsCoreQuality(v->Quality));
    channelfuzz::CheckModel();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    Comm comm;
    vx::CheckTimestamp = (data[0] & 0x04) != 0;
    vx::timSameCall = 60000;
    vx::timBeforeDial = 2000;
    TModem& modem = *vx::ModemList->AddModem();
    modem.Name = "MODEM1";
    modem.StatusVariable = modemVariable(modem, vx::vkModStatus, VT_I4);
    modem.StatusTextVariable = modemVariable(modem, vx::vkModStatusStr, VT_BSTR);
    std::vector<TStation*> stations{modemStation(2, data[0] & 0x02)};
    if (data[0] & 0x01)
        stations.push_back(modemStation(3, data[0] & 0x02));
    vx::CommServer->StartCommunication();
    for (TStation* st : stations)
        st->RequestCall();

    channelfuzz::RunSteps(
        comm, std::span<const std::uint8_t>(data + 1, size - 1), 50,
        [&](std::span<const std::uint8_t> piece) {
            // A closed port hears nothing.
            if (modem.Line().Open())
                modem.Line().Receive(piece);
        },
        [&] { checkCall(modem, stations); });

    // A stop hangs up: the call ends within the hang-up's time-outs (three tries of 20 s at
    // the most), every request with it.
    FUZZ_CHECK(vx::CommServer->StopCommunication());
    for (int second = 0; second < 90 && (modem.State != TModem::msQuiet || !modem.Stations.empty()); ++second)
        comm.advance(1000);
    FUZZ_CHECK(modem.State == TModem::msQuiet);
    FUZZ_CHECK(modem.Stations.empty() && !modem.Connected);
    checkCall(modem, stations);
    channelfuzz::CheckEmpty(modem);
    channelfuzz::CheckNothingPending();
    return 0;
}
