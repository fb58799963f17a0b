// A channel's life: creation with its timer and port, line settings, start, stop and
// restart, the stations it serves, its communication log; and the list of serial channels.
#include "comm/channels/vx_channel.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "comm/channels/vx_comlog.h"
#include "comm/model/vx_station.h"
#include "comm/settings/vx_def.h"
#include "comm/text/vx_lang.h"
#include "comm/text/vx_notify.h"
#include "platform/clock.h"
#include "platform/port/port.h"

namespace vx {

namespace {

// The port layer's serial port behind the channel's view of a line.
class TSerialLine final : public TComPort {
public:
    // Forwards the port's events to the handlers the channel installs on this object, looking them
    // up at each event, so handlers set or cleared later (as the channel's destructor does) take
    // effect.
    TSerialLine()
    {
        port_.OnTriggerAvail = [this](std::size_t count) {
            if (OnTriggerAvail)
                OnTriggerAvail(count);
        };
        port_.OnNote = [this](const std::string& text) {
            if (OnNote)
                OnNote(text);
        };
    }

    int ComNumber() const override { return port_.ComNumber(); }
    void SetComNumber(int n) override { port_.SetComNumber(n); }
    int Baud() const override { return port_.Baud(); }
    void SetBaud(int baud) override { port_.SetBaud(baud); }
    int Parity() const override { return port_.Parity(); }
    void SetParity(int parity) override { port_.SetParity(parity); }
    int StopBits() const override { return port_.StopBits(); }
    void SetStopBits(int bits) override { port_.SetStopBits(bits); }
    unsigned HWFlowOptions() const override { return port_.HWFlowOptions(); }
    void SetHWFlowOptions(unsigned bits) override { port_.SetHWFlowOptions(bits); }
    bool RS485Mode() const override { return port_.RS485Mode(); }
    void SetRS485Mode(bool on) override { port_.SetRS485Mode(on); }
    bool Open() const override { return port_.Open(); }
    void SetOpen(bool on) override { port_.SetOpen(on); }
    void ReleaseDevice() override { port_.ReleaseDevice(); }
    void PutBlock(const void* data, std::size_t count) override { port_.PutBlock(data, count); }
    std::uint8_t GetChar() override { return port_.GetChar(); }
    std::size_t GetBlock(void* buffer, std::size_t count) override { return port_.GetBlock(buffer, count); }
    void FlushInBuffer() override { port_.FlushInBuffer(); }
    bool DTR() const override { return port_.DTR(); }
    void SetDTR(bool on) override { port_.SetDTR(on); }
    void ProcessCommunications() override { port_.ProcessCommunications(); }

private:
    plat::TApdWinsockPort port_;
};

// Empty until SetComPortFactory is called, so CreateComPort falls back to a TSerialLine.
TComPortFactory portFactory;

[[noreturn]] void noTcpClient()
{
    throw plat::PortError(plat::PortFault::BadSetting, "a serial line has no TCP address or port");
}

constexpr std::int32_t kMinPollInterval = 10;
constexpr std::int32_t kIdlePollInterval = 100;

}  // namespace

// Fills the buffer with one GetChar call per byte and always reports count; what happens when
// fewer bytes wait rests on GetChar.
std::size_t TComPort::GetBlock(void* buffer, std::size_t count)
{
    auto* out = static_cast<std::uint8_t*>(buffer);
    for (std::size_t i = 0; i < count; ++i)
        out[i] = GetChar();
    return count;
}

// A serial line keeps no TCP address: both setters throw a BadSetting PortError, while the getters
// read empty.
void TComPort::SetWsAddress(const std::string&) { noTcpClient(); }

void TComPort::SetWsPort(const std::string&) { noTcpClient(); }

void SetComPortFactory(TComPortFactory factory) { portFactory = std::move(factory); }

std::unique_ptr<TComPort> CreateComPort()
{
    if (portFactory)
        return portFactory();
    return std::make_unique<TSerialLine>();
}

TCOM::TCOM(TTreeObject* owner) : TCOM(owner, TLine::Serial) {}

// The timer is made for every line kind, so SetPollInterval and SetPolling use it without a check;
// only TLine::Serial creates and configures a port, starting at COM1, even parity, 19200 baud.
TCOM::TCOM(TTreeObject* owner, TLine line) : TParentTreeObject(owner)
{
    ObjectType = otSerialChannel;
    Timer = plat::timers().createTimer();
    Timer->setInterval(kIdlePollInterval);
    // Exceptions are caught here so none leaves the timer callback; they go to ReportFailure
    // instead.
    Timer->onTimer = [this] {
        try {
            PollTimer();
        } catch (const std::exception& e) {
            ReportFailure("poll tick", &e);
        } catch (...) {
            ReportFailure("poll tick", nullptr);
        }
    };
    if (line == TLine::None)
        return;
    Port = CreateComPort();
    Port->SetComNumber(1);
    Port->SetParity(2);
    Port->SetBaud(19200);
    unsigned handshake = 0;
    if (UseDTR)
        handshake |= plat::hwfUseDTR;
    if (UseRTS)
        handshake |= plat::hwfUseRTS;
    if (RequireDSR)
        handshake |= plat::hwfRequireDSR;
    if (RequireCTS)
        handshake |= plat::hwfRequireCTS;
    Port->SetHWFlowOptions(handshake);
    // The RTS handshake of this system is the RS-485 direction line.
    Port->SetRS485Mode(UseRTS);
    Port->OnTriggerAvail = [this](std::size_t count) {
        try {
            PortTriggerAvail(count);
        } catch (const std::exception& e) {
            ReportFailure("reception", &e);
        } catch (...) {
            ReportFailure("reception", nullptr);
        }
    };
    Port->OnNote = [this](const std::string& text) { LogNote(text); };
}

TCOM::~TCOM()
{
    // The timer and the port first: their queued events die with them, and so do the
    // handlers that hold this channel.
    if (Timer)
        Timer->onTimer = nullptr;
    Timer.reset();
    if (Port) {
        Port->OnTriggerAvail = nullptr;
        Port->OnNote = nullptr;
    }
    Port.reset();
    // Packets next, while the stations and variables they name still live; then no station
    // may keep pointing at a channel that is gone.
    TPacket* inFlight = std::exchange(CurrentPacket, nullptr);
    // A packet still held by a queue is left for Clear to free, so it is never deleted twice.
    if (inFlight && !ReadQueue.Holds(inFlight) && !WriteQueue.Holds(inFlight))
        delete inFlight;
    WriteQueue.Clear();
    ReadQueue.Clear();
    // Only stations still pointing at this channel are reset; one already moved to another channel
    // keeps its link.
    for (TStation* s : Stations)
        if (s->Channel == this)
            s->Channel = nullptr;
    Stations.clear();
    DestroyChildren();
}

bool TCOM::CommunicationRunning() { return CommServer && CommServer->Running; }

void TCOM::ReportFailure(const char* where, const std::exception* e)
{
    // Example: channel COM3 failing in the poll tick with no std::exception logs "COM3: poll tick
    // failed: unknown exception".
    const std::string text = Name + ": " + where + " failed: " + (e ? e->what() : "unknown exception");
    LogNote(text);
    if (ShowMessages)
        NotifyMessage(TMessageKind::Error, text);
}

void TCOM::FailUnsent(std::unique_ptr<TPacket> packet, const std::string& why, TCommFault fault)
{
    if (!packet)
        return;
    // The station is saved before the packet is freed, since the packet cannot be read afterwards;
    // its hooks thus run before the station counts the error and fails.
    TStation* station = packet->Station;
    LogNote(Name + ": " + PacketKindName(packet->Kind) + " not sent: " + why);
    packet.reset();
    if (station) {
        ++station->ErrorCount;
        station->Fail(fault);
    }
}

void TCOM::SetPortNumber(std::int32_t port)
{
    // Without a port (a TLine::None channel) nothing is set and GetPortNumber reads 0.
    if (Port && Port->ComNumber() != port)
        Port->SetComNumber(port);
}

std::int32_t TCOM::GetPortNumber() const { return Port ? Port->ComNumber() : 0; }

void TCOM::SetBaud(std::int32_t baud)
{
    if (Port && Port->Baud() != baud)
        Port->SetBaud(baud);
}

void TCOM::SetParity(std::int32_t parity)
{
    // An unchanged parity returns early, leaving the stop bits as they are; a change to 0 sets two
    // stop bits, any other value one.
    if (!Port || Port->Parity() == parity)
        return;
    Port->SetParity(parity);
    Port->SetStopBits(parity == 0 ? 2 : 1);
}

// Example: 5 ms becomes 10 ms; 250 ms is kept.
void TCOM::SetPollInterval(std::int32_t ms) { Timer->setInterval(std::max(ms, kMinPollInterval)); }

void TCOM::SetPolling(bool on)
{
    Polling = on;
    Timer->setEnabled(on);
}

void TCOM::SetRxCount(std::int32_t n)
{
    // Example: -3 becomes 0 and 70000 becomes 65536, the buffer's size.
    RxCount = std::clamp<std::int32_t>(n, 0, static_cast<std::int32_t>(RxBuffer.size()));
    if (RxCount == 0)
        RxBuffer.fill(0);
}

void TCOM::SetFailCount(std::int32_t n)
{
    FailCount = n;
    // The count is stored before the test; a MaxBadComToReset of 0 or less disables restarts. The
    // 64-bit abs keeps the most negative 32-bit value from overflowing; with the limit 3, n = -3
    // restarts.
    if (MaxBadComToReset <= 0 || std::abs(static_cast<std::int64_t>(n)) < MaxBadComToReset)
        return;
    // Inside a TRestartHold the restart is only flagged, so a walk over the channel's lists is not
    // torn down under it.
    if (restartHolds_ > 0)
        restartDeferred_ = true;
    else
        Restart(true);
}

TCOM::TRestartHold::TRestartHold(TCOM& channel) : channel_(channel) { ++channel_.restartHolds_; }

TCOM::TRestartHold::~TRestartHold()
{
    // Holds nest: only the end of the outermost one acts, and exchange clears the deferred flag
    // even when the channel has stopped and no restart follows.
    if (--channel_.restartHolds_ > 0 || !std::exchange(channel_.restartDeferred_, false))
        return;
    if (!channel_.Polling)
        return;  // stopped meanwhile: a restart would start it again
    // This runs in a destructor, so anything Restart raises is logged rather than thrown.
    try {
        channel_.Restart(true);
    } catch (const std::exception& e) {
        channel_.LogNote(channel_.Name + ": restart failed: " + e.what());
    } catch (...) {
        channel_.LogNote(channel_.Name + ": restart failed");
    }
}

void TCOM::Start()
{
    if (Polling)
        return;
    SetPolling(true);
    if (!Restarting)
        for (TStation* s : std::vector<TStation*>(Stations))
            // A station blocked by its control word stays blocked, and no modem call starts.
            if (s->State != ssBlocked)
                s->SetState(ssDisconnected);
    Schedule();
    // Schedule has run, so the queues it filled decide whether the port is needed; it is opened
    // only for a serial channel with a port, something queued, and the port still closed.
    if (!HasSerialLine() || !Port || (ReadQueue.empty() && WriteQueue.empty()) || Port->Open())
        return;
    try {
        Port->SetOpen(true);
    } catch (const std::exception& e) {
        LogNote(e.what());
        // A port that fails to open stops the channel again, dropping the queued requests, and the
        // message places the port number between two catalogue texts.
        Stop();
        const std::string text =
            GetLangText(kMsgPortNotFound) + std::to_string(GetPortNumber()) + GetLangText(kMsgPortNotFoundTail);
        if (ShowMessages)
            NotifyMessage(TMessageKind::Error, text);
    }
}

void TCOM::Stop()
{
    // With ClosePortOnStop false the port stays open across a stop; the requests are dropped
    // either way.
    if (ClosePortOnStop && Port) {
        Port->SetOpen(false);
        Port->ReleaseDevice();
    }
    DropRequests();
}

void TCOM::DropRequests()
{
    FailCount = 0;
    SetPolling(false);
    // The reference goes before the queues free anything, so nothing frees it twice.
    TPacket* inFlight = std::exchange(CurrentPacket, nullptr);
    // Asked before Clear, because afterwards no queue would hold a queued packet and it would be
    // deleted a second time.
    const bool queued = inFlight && (ReadQueue.Holds(inFlight) || WriteQueue.Holds(inFlight));
    WriteQueue.Clear();
    ReadQueue.Clear();
    SetRxCount(0);
    State = chIdle;
    if (inFlight && !queued)
        delete inFlight;
}

void TCOM::Restart(bool keepStates)
{
    // Start reads Restarting to leave the stations' states alone; it is cleared once Start
    // returns.
    Restarting = keepStates;
    Stop();
    Start();
    Restarting = false;
}

void TCOM::AddStation(TStation* station)
{
    Stations.push_back(station);
    station->Channel = this;
}

void TCOM::RemoveStation(TStation* station)
{
    auto it = std::find(Stations.begin(), Stations.end(), station);
    if (it != Stations.end())
        Stations.erase(it);
    station->Channel = nullptr;
}

void TCOM::ClearStations()
{
    for (TStation* s : Stations)
        s->Channel = nullptr;
    Stations.clear();
}

void TCOM::DropWaitingPackets(const TStation* station)
{
    // Unlike DropStationPackets, the station's request in flight is left alone.
    WriteQueue.RemoveStation(station);
    ReadQueue.RemoveStation(station);
}

void TCOM::DropStationPackets(const TStation* station)
{
    WriteQueue.RemoveStation(station);
    ReadQueue.RemoveStation(station);
    // The in-flight request is freed only when it belongs to this station and no queue holds it.
    if (CurrentPacket && CurrentPacket->Station == station) {
        TPacket* p = std::exchange(CurrentPacket, nullptr);
        if (!ReadQueue.Holds(p) && !WriteQueue.Holds(p))
            delete p;
    }
}

namespace {

std::string timeOfDay(double now)
{
    const plat::DateTimeFields f = plat::decodeDateTime(now);
    char text[16];
    // Example: 9:05:03 becomes "09:05:03", eight characters within the 16-byte buffer.
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", f.hour, f.minute, f.second);
    return text;
}

}  // namespace

void TCOM::LogNote(const std::string& text)
{
    if (!ComLogging)
        return;
    const std::size_t limit = ComLogLineLimit();
    // The oldest lines go until fewer than the limit remain, then the new one is added; with a
    // limit of 0 the log still keeps the newest line.
    while (!ComLog.empty() && ComLog.size() >= limit)
        ComLog.pop_front();
    ComLog.push_back(text);
}

void TCOM::LogPacket(const TPacket* packet)
{
    if (!packet || !ComLogging)
        return;
    const double now = plat::clock().now();
    // LogDirection 2 marks a sent telegram; any other value is logged as received.
    const bool sent = packet->LogDirection == 2;
    const std::string station = packet->Station ? CrLfToBlanks(packet->Station->Name) : std::string();
    const char sep = '\r';
    // The screen line joins direction, kind, station, frame length, answer length and time of day
    // with carriage returns, e.g. ">" CR kind CR station CR 12 CR 8 CR "09:05:03".
    std::string line = sent ? ">" : "<";
    line += sep;
    line += PacketKindName(packet->Kind);
    line += sep;
    line += station;
    line += sep;
    line += std::to_string(packet->FrameLength);
    line += sep;
    line += std::to_string(packet->AnswerLength);
    line += sep;
    line += timeOfDay(now);
    LogNote(line);
    if (!ComLogToFile)
        return;
    const std::string line1 = ComLogTime(now, true) + " " + PacketKindName(packet->Kind) + " " + station;
    std::string line2 = sent ? "P1> " : "P1< ";
    // A sent telegram dumps its frame, a received one RxBuffer; negative lengths count as 0 and
    // the count never passes the buffer's size. Each byte becomes two hex digits and a blank, e.g.
    // 0x3A gives "3A ".
    const std::uint8_t* bytes = sent ? packet->Frame.data() : RxBuffer.data();
    std::size_t count = sent ? static_cast<std::size_t>(std::max<std::int32_t>(packet->FrameLength, 0))
                             : static_cast<std::size_t>(std::max<std::int32_t>(RxCount, 0));
    count = std::min(count, sent ? packet->Frame.size() : RxBuffer.size());
    static const char hex[] = "0123456789ABCDEF";
    for (std::size_t i = 0; i < count; ++i) {
        line2 += hex[bytes[i] >> 4];
        line2 += hex[bytes[i] & 15];
        line2 += ' ';
    }
    // The file record goes to the day of now, the time taken at the start of this call.
    AppendLogRecord(line1, line2, now);
}

TCOM* TComList::FindByPort(std::int32_t port) const
{
    for (const auto& channel : items_)
        if (channel->GetPortNumber() == port)
            return channel.get();
    return nullptr;
}

TCOM* TComList::GetChannelForStation(TStation* station)
{
    const TConnectionParams& params = station->GetConnParams();
    TCOM* channel = FindByPort(params.PortNumber);
    // A new channel is named from the port, e.g. port 4 gives "COM4"; an existing channel keeps
    // its line settings even when the station asks for others.
    if (!channel) {
        items_.push_back(std::make_unique<TCOM>(CommServer));
        channel = items_.back().get();
        channel->Name = "COM" + std::to_string(params.PortNumber);
        channel->SetPortNumber(params.PortNumber);
        // A rate or parity the port refuses is its station's problem at sending time, where
        // it fails the station; the channel itself still serves the port.
        try {
            channel->SetBaud(params.BaudRate);
        } catch (const std::exception& e) {
            channel->LogNote(e.what());
        }
        try {
            channel->SetParity(params.Parity);
        } catch (const std::exception& e) {
            channel->LogNote(e.what());
        }
    }
    channel->AddStation(station);
    return channel;
}

void TComList::RestartTimeouts()
{
    // One time stamp serves every channel; channels with nothing in flight are skipped.
    const double now = plat::clock().now();
    for (auto& channel : items_)
        if (channel->CurrentPacket)
            channel->CurrentPacket->SendTime = now;
}

}  // namespace vx
