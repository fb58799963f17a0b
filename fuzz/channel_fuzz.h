#pragma once
// What the channel targets share: the communication library on a manual clock and scheduler,
// made afresh for every input with the settings the channel tests use; a line that takes what
// a channel puts out and hands in nothing by itself; stations and variables; and the checks
// every answer path promises.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "comm/channels/vx_channel.h"
#include "comm/channels/vx_comm.h"
#include "comm/channels/vx_ethernet.h"
#include "comm/channels/vx_tcp.h"
#include "comm/channels/vx_udp.h"
#include "comm/model/vx_classes.h"
#include "comm/model/vx_station.h"
#include "comm/model/vx_variable.h"
#include "comm/protocol/vx_packet.h"
#include "comm/protocol/vx_hook.h"
#include "comm/settings/vx_def.h"
#include "comm/text/vx_notify.h"
#include "fuzz_check.h"
#include "platform/clock.h"
#include "platform/timers.h"
#include "tests/comm/channel_settings.h"

namespace channelfuzz {

// A serial line or TCP client that opens at once and records what goes out. A TCP client's
// connection is made 1 ms after it opens, from the event loop, as the port layer reports it.
class Line final : public vx::TComPort {
public:
    explicit Line(bool tcp = false) : tcp_(tcp), connect_(plat::timers().createTimer())
    {
        connect_->onTimer = [this] {
            connect_->setEnabled(false);
            if (open_ && OnWsConnect)
                OnWsConnect();
        };
        connect_->setInterval(1);
    }

    int ComNumber() const override { return com_; }
    void SetComNumber(int n) override { com_ = n; }
    int Baud() const override { return baud_; }
    void SetBaud(int baud) override { baud_ = baud; }
    int Parity() const override { return parity_; }
    void SetParity(int parity) override { parity_ = parity; }
    int StopBits() const override { return 1; }
    void SetStopBits(int) override {}
    unsigned HWFlowOptions() const override { return 0; }
    void SetHWFlowOptions(unsigned) override {}
    bool RS485Mode() const override { return false; }
    void SetRS485Mode(bool) override {}
    bool Open() const override { return open_; }
    void SetOpen(bool on) override
    {
        if (tcp_ && on && !open_)
            connect_->setEnabled(true);
        if (!on)
            connect_->setEnabled(false);
        open_ = on;
    }
    void ReleaseDevice() override { open_ = false; }
    void PutBlock(const void* data, std::size_t count) override
    {
        ++sent;
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        lastSent.assign(bytes, bytes + count);
    }
    std::uint8_t GetChar() override { throw std::runtime_error("no byte waiting"); }
    std::size_t GetBlock(void*, std::size_t count) override
    {
        if (count > 0)
            throw std::runtime_error("no byte waiting");
        return 0;
    }
    void FlushInBuffer() override {}
    std::string WsAddress() const override { return address_; }
    void SetWsAddress(const std::string& address) override { address_ = address; }
    std::string WsPort() const override { return port_; }
    void SetWsPort(const std::string& port) override { port_ = port; }

    // Blocks put out, and the last of them.
    std::size_t sent = 0;
    std::vector<std::uint8_t> lastSent;

private:
    bool tcp_;
    std::unique_ptr<plat::Timer> connect_;
    bool open_ = false;
    int com_ = 1, baud_ = 19200, parity_ = 2;
    std::string address_, port_;
};

// A UDP socket that takes every datagram and hands in nothing by itself.
class Socket final : public vx::TUdpPort {
public:
    bool Active() const override { return active_; }
    void SetActive(bool on) override { active_ = on; }
    std::uint16_t Port() const override { return port_; }
    void SetPort(std::uint16_t networkOrder) override { port_ = networkOrder; }
    void SendTo(const vx::TIpAddress&, std::span<const std::uint8_t>) override {}
    std::span<const std::uint8_t> GetData() const override { return {}; }
    int LastError() const override { return 0; }

private:
    bool active_ = false;
    std::uint16_t port_ = 0;
};

// The communication library for one input on the channel tests' settings, the communication
// log on.
// Serial and TCP channels made meanwhile get a Line, the UDP channel a Socket.
struct Comm {
    plat::ManualClock clock{46365.5};
    plat::ManualScheduler scheduler{clock};
    std::size_t hooks = 0;  // completion hooks run

    Comm()
    {
        plat::setClock(&clock);
        plat::setTimerFactory(&scheduler);
        vx::SetComPortFactory([] { return std::make_unique<Line>(); });
        vx::SetTcpPortFactory([] { return std::make_unique<Line>(true); });
        vx::SetUdpPortFactory([] { return std::make_unique<Socket>(); });
        vx::SetMessageNotifier([](vx::TMessageKind, const std::string&) {});
        vx::Language = 1;
        vx::InitializeComm();
        chantest::UseChannelTestSettings();
        vx::ComLogging = true;
        vx::NumOfComLines = 50;
        vx::TEthPacket::SetLastId(1);
        vx::OnVariableRequestDone = [this](vx::TVariable*) { ++hooks; };
    }
    ~Comm()
    {
        vx::OnVariableRequestDone = nullptr;
        vx::FinalizeComm();
        vx::ResetSettings();
        vx::SetMessageNotifier(nullptr);
        vx::SetUdpPortFactory(nullptr);
        vx::SetTcpPortFactory(nullptr);
        vx::SetComPortFactory(nullptr);
        plat::setTimerFactory(nullptr);
        plat::setClock(nullptr);
    }
    Comm(const Comm&) = delete;
    Comm& operator=(const Comm&) = delete;

    // A station with bus address `bus` on a connection of the type, not yet on a channel.
    static vx::TStation* station(std::int32_t bus, std::int32_t connectionType, std::int32_t timeout = 200)
    {
        vx::TStation* st = vx::StationList->AddStation();
        st->Name = "PLC" + std::to_string(bus);
        st->Primary->ConnectionType = connectionType;
        st->Primary->IPAddress = "127.0.0.2";
        st->Primary->BusAddress = bus;
        st->Primary->Timeout = timeout;
        return st;
    }
    // A PLC variable, read every `period` ms while active.
    static vx::TVariable* variable(vx::TStation* st, VARTYPE type, std::int32_t zone, std::int32_t address,
                                   std::int32_t count = 0, std::int32_t stringLength = 0, std::int32_t bit = 0)
    {
        vx::TVariable* v = st->AddVariable();
        v->Name = "V" + std::to_string(st->Variables->size());
        v->CanonicalType = type;
        v->RequestedType = type;
        v->Zone = zone;
        v->Address = address;
        v->ArrayCount = count;
        v->StringLength = stringLength;
        v->BitNumber = bit;
        v->UpdatePeriod = 100;
        v->InitValue();
        return v;
    }
    void advance(std::int64_t ms) { scheduler.advance(ms); }
};

// Runs the steps of an input: a byte from 0xC0 on advances the clock by (byte - 0xBF) times
// unitMs, any other byte is followed by a piece of (byte % 64) + 1 bytes for take. Each step
// ends with check.
template <class Take, class Check>
void RunSteps(Comm& comm, std::span<const std::uint8_t> steps, std::int64_t unitMs, Take take, Check check)
{
    for (std::size_t i = 0; i < steps.size();) {
        const std::uint8_t step = steps[i++];
        if (step >= 0xC0) {
            comm.advance((step - 0xBF) * unitMs);
        } else {
            const auto piece = steps.subspan(i, std::min<std::size_t>(step % 64 + 1, steps.size() - i));
            i += piece.size();
            take(piece);
        }
        check();
    }
}

// A request to st, built as the scheduler builds it.
inline std::unique_ptr<vx::TPacket> BuildRequest(std::int32_t kind, vx::TStation* st,
                                                 const std::vector<vx::TVariable*>& variables)
{
    auto p = std::make_unique<vx::TPacket>(kind, st);
    for (vx::TVariable* v : variables)
        FUZZ_CHECK(p->AddVariable(v));
    FUZZ_CHECK(p->BuildFrame());
    return p;
}

inline bool IsCoreQuality(std::uint16_t q)
{
    switch (q) {
    case vx::qGood:
    case vx::qLocalOverride:
    case vx::qUncertain:
    case vx::qConfigError:
    case vx::qCommFailure:
    case vx::qLastKnown:
    case vx::qOutOfService:
        return true;
    default:
        return false;
    }
}

// Every variable has one of the core's qualities, every station a state of its own.
inline void CheckModel()
{
    for (const auto& st : *vx::StationList) {
        FUZZ_CHECK(st->State >= vx::ssDisconnected && st->State <= vx::ssBlocked);
        for (const vx::TVariable* v : *st->Variables)
            FUZZ_CHECK(IsCoreQuality(v->Quality));
    }
}

// No request of any variable is left open: each has ended through its completion hook.
inline void CheckNothingPending()
{
    for (const auto& st : *vx::StationList)
        for (const vx::TVariable* v : *st->Variables) {
            FUZZ_CHECK(v->ReadPending == 0 && v->WritePending == 0);
            FUZZ_CHECK(v->ReadParts == 0 && v->WriteParts == 0);
        }
}

// A channel that holds nothing: no queued request, none in flight.
inline void CheckEmpty(const vx::TCOM& channel)
{
    FUZZ_CHECK(channel.ReadQueue.empty() && channel.WriteQueue.empty());
    FUZZ_CHECK(channel.CurrentPacket == nullptr);
}

}  // namespace channelfuzz
