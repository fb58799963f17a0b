// The UDP channel: its socket behind a seam, start and stop, the poll tick, the packing of
// queued requests into datagrams per PLC address, sending, and matching answers to datagrams.
#include "comm/channels/vx_udp.h"

#include <QtEndian>
#include <algorithm>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <utility>

#include "comm/model/vx_station.h"
#include "comm/settings/vx_def.h"
#include "comm/text/vx_lang.h"
#include "comm/text/vx_notify.h"
#include "platform/clock.h"
#include "platform/port/udp.h"

namespace vx {

namespace {

// "Cannot activate UDP socket"
constexpr std::int32_t kMsgUdpNotActive = 380;
// Upper bound on the poll interval after a tick that judged no answer: PollTimer takes the smaller
// of SchedulePeriod and this.
constexpr std::int32_t kIdlePollInterval = 100;

// The port layer's socket behind the channel's view of one.
class TQtUdpPort final : public TUdpPort {
public:
    // Each event is passed on only if a handler is set at the moment it fires, so handlers
    // assigned later or cleared by TUdpSocket's destructor are respected.
    TQtUdpPort()
    {
        socket_.OnReceive = [this] {
            if (OnReceive)
                OnReceive();
        };
        socket_.OnError = [this] {
            if (OnError)
                OnError();
        };
    }

    // Every operation forwards unchanged to the port layer's socket; the port value stays in the
    // network byte order it was given in.
    bool Active() const override { return socket_.Active(); }
    void SetActive(bool on) override { socket_.SetActive(on); }
    std::uint16_t Port() const override { return socket_.Port(); }
    void SetPort(std::uint16_t networkOrder) override { socket_.SetPort(networkOrder); }
    void SendTo(const TIpAddress& ip, std::span<const std::uint8_t> data) override { socket_.SendTo(ip, data); }
    std::span<const std::uint8_t> GetData() const override { return socket_.GetData(); }
    int LastError() const override { return socket_.LastError(); }

private:
    plat::mxUDPSocket socket_;
};

// Empty unless SetUdpPortFactory set one; CreateUdpPort then falls back to the port layer's
// socket.
TUdpPortFactory udpFactory;

// For a socket error, the text is its code plus the detail in parentheses when there is one, e.g.
// code 13 with no detail gives "socket error 13"; any other exception gives its what().
std::string describe(const std::exception& e)
{
    if (const auto* sock = dynamic_cast<const plat::EFDSockError*>(&e))
        return "socket error " + std::to_string(sock->code()) + (sock->detail().empty() ? "" : " (" + sock->detail() + ")");
    return e.what();
}

}  // namespace

void SetUdpPortFactory(TUdpPortFactory factory) { udpFactory = std::move(factory); }

// Called once per channel, in its constructor, so a factory change reaches only channels created
// after it.
std::unique_ptr<TUdpPort> CreateUdpPort()
{
    if (udpFactory)
        return udpFactory();
    return std::make_unique<TQtUdpPort>();
}

// Udp is made in the initializer list, so the body can already set the port and hook both handlers
// to this channel.
TUdpSocket::TUdpSocket(TTreeObject* owner) : TSocket(owner), Udp(CreateUdpPort())
{
    Name = "Socket";
    SetPortNumber(kUdpPortNumber);
    Udp->OnReceive = [this] { DatagramReceived(); };
    Udp->OnError = [this] { SocketError(); };
}

TUdpSocket::~TUdpSocket()
{
    // The socket first: nothing it still has queued may reach a channel half gone.
    Udp->OnReceive = nullptr;
    Udp->OnError = nullptr;
    Udp.reset();
}

// The port is cut to 16 bits and then stored big-endian, e.g. 61682 (0xF0F2) goes in as bytes F0
// F2; GetPortNumber swaps it back.
void TUdpSocket::SetPortNumber(std::int32_t port)
{
    Udp->SetPort(qToBigEndian(static_cast<std::uint16_t>(port)));
}

std::int32_t TUdpSocket::GetPortNumber() const { return qFromBigEndian(Udp->Port()); }

void TUdpSocket::Start()
{
    TSocket::Start();
    // No activation without stations or when the socket is already open; SendDatagram opens it
    // later if needed.
    if (Stations.empty() || Udp->Active())
        return;
    try {
        Udp->SetActive(true);
    } catch (const std::exception& e) {
        // The exception is not passed on, so Start still returns normally and the channel keeps
        // running.
        LogNote(Name + ": port " + std::to_string(GetPortNumber()) + " not activated: " + describe(e));
        if (ShowMessages)
            NotifyMessage(TMessageKind::Error, GetLangText(kMsgUdpNotActive));
    }
}

void TUdpSocket::Stop()
{
    // Units and queued requests go before the socket closes; clearing ReceivedData keeps a
    // datagram that arrived before the stop from being judged after a restart.
    DropUnits();
    DropRequests();
    Udp->SetActive(false);
    ReceivedData.clear();
}

void TUdpSocket::ClearRx()
{
    // RxCount is clamped first: a negative count zeroes nothing, and a count above kRxBufferSize
    // zeroes only the whole buffer; a count of 12 zeroes bytes 0 to 11.
    const auto held = static_cast<std::size_t>(std::clamp<std::int32_t>(RxCount, 0, static_cast<std::int32_t>(kRxBufferSize)));
    std::fill_n(RxBuffer.begin(), held, std::uint8_t{0});
    RxCount = 0;
}

void TUdpSocket::PollTimer()
{
    if (!CommunicationRunning())
        return;
    // The timer stays off for the whole tick and is re-enabled from Polling on both the normal and
    // the exception path; the exception is then passed on.
    Timer->setEnabled(false);
    try {
        // Settling below may ask for a restart; it runs when the tick is done with the lists.
        TRestartHold hold(*this);
        // After a judged answer with CommDelay set, the tick sends nothing. Otherwise a
        // SchedulePeriod of 250 gives an interval of 100, and one of 40 gives 40.
        if (ProcessDatagram() && CommDelay > 0) {
            SetPollInterval(CommDelay);
        } else {
            SetPollInterval(std::min(SchedulePeriod, kIdlePollInterval));
            if (Polling) {
                Schedule();
                // Writes go first: the read queue is packed only on a tick where no write unit was
                // taken.
                if (!SendQueue(WriteQueue))
                    SendQueue(ReadQueue);
            }
        }
    } catch (...) {
        Timer->setEnabled(Polling);
        throw;
    }
    Timer->setEnabled(Polling);
}

bool TUdpSocket::SendQueue(TComPacketList& queue)
{
    // What hooks queue meanwhile waits for the next tick.
    for (std::size_t n = queue.size(); n > 0 && !queue.empty(); --n) {
        // Packets are taken from the front, so they are packed in queue order; a packet with no
        // station is freed when p goes out of scope.
        std::unique_ptr<TPacket> p = queue.Extract(0);
        TStation* st = p->Station;
        if (!st)
            continue;
        TIpAddress ip;
        const std::string& address = st->GetConnParams().IPAddress;
        if (!plat::mxUDPSocket::StrToIP(address, ip)) {
            FailUnsent(std::move(p), "'" + address + "' is no IPv4 address", TCommFault::ConnectionFailure);
            continue;
        }
        // Reads and clock writes wait for a connected station; freed unsent.
        if (p->Kind >= pkSetTID && p->Kind != pkWriteN && p->Kind != pkWriteB && st->State != ssConnected)
            continue;
        // Built before packing: a telegram that cannot be built fails, and never goes out.
        if (!BuildFrameOrFail(*p, *st))
            continue;
        // A packet joins the pending unit with the same address and kind, or starts a new one.
        TEthPacket* unit = Outgoing.FindByIp(ip, p->Kind);
        if (!unit) {
            auto created = std::make_unique<TEthPacket>(this);
            created->IpAddress = ip;
            unit = Outgoing.Add(std::move(created));
        }
        unit->AddFrame(std::move(p));
    }
    bool taken = false;
    while (std::unique_ptr<TEthPacket> unit = Outgoing.TakeNextReady()) {
        taken = true;
        // A successful send leaves unit null, so only a unit that failed here gets chBad and is
        // freed.
        if (!SendDatagram(unit) && unit) {
            unit->SetResults(chBad);
            unit.reset();
        }
    }
    return taken;
}

bool TUdpSocket::SendDatagram(std::unique_ptr<TEthPacket>& unit)
{
    // The receive buffer is cleared even when nothing is sent.
    ClearRx();
    if (!unit || !CommunicationRunning())
        return false;
    try {
        if (!unit->BuildDatagram())
            throw std::runtime_error("a telegram of the datagram could not be built");
        // Only the low 16 bits are kept, matching the two Id bytes an answer carries.
        LastSentId = static_cast<std::uint16_t>(unit->Id);
        if (!Udp->Active())
            Udp->SetActive(true);
        Udp->SendTo(unit->IpAddress, unit->Data());
    } catch (const std::exception& e) {
        LogNote(Name + ": datagram " + std::to_string(unit->Id) + " not sent: " + describe(e));
        unit->FailStations(TCommFault::ConnectionFailure);
        return false;
    }
    // Listed before anything else can fail: from here on only the list frees it.
    TEthPacket* sent = SentPackets.AddSent(std::move(unit));
    try {
        LogDatagram(sent);
    } catch (const std::exception& e) {
        LogNote(Name + ": logging a datagram failed: " + e.what());
    }
    return true;
}

bool TUdpSocket::ProcessDatagram()
{
    // Expired units are settled first, and each one also leaves the channel's State at chTimedOut.
    for (std::unique_ptr<TEthPacket>& expired : SentPackets.TakeExpired(plat::clock().now())) {
        expired->SetResults(chTimedOut);
        State = chTimedOut;
        expired.reset();
    }
    // ReceivedData is moved out, so each datagram is judged once. An empty one fails
    // TakeAnswerDatagram's size check.
    const std::vector<std::uint8_t> data = std::exchange(ReceivedData, {});
    return TakeAnswerDatagram(data);
}

bool TUdpSocket::TakeAnswerDatagram(std::span<const std::uint8_t> data)
{
    ClearRx();
    if (data.size() < kDatagramHeader)
        return false;
    // The Id is little-endian in the first two bytes: 0x34 0x12 gives 0x1234.
    const std::uint32_t id = data[0] | static_cast<std::uint32_t>(data[1]) << 8;
    TEthPacket* match = SentPackets.FindById(id);
    if (!match) {
        LogNote(Name + ": answer with Id " + std::to_string(id) + " matches no datagram; dropped");
        return false;
    }
    std::unique_ptr<TEthPacket> unit = SentPackets.Extract(match);
    const std::span<const std::uint8_t> body = data.subspan(kDatagramHeader);
    const bool single = unit->Frames.size() == 1;
    bool judged = false;
    std::size_t offset = 0;
    for (TEthFrame& f : unit->Frames) {
        // Each telegram's bytes where its request says they stand, but only those that came.
        const std::size_t wanted = single ? body.size() : static_cast<std::size_t>(std::max(f.AnswerLength, 0));
        const std::size_t from = std::min(offset, body.size());
        const std::size_t count = std::min(wanted, body.size() - from);
        offset += wanted;
        if (!f.Packet)
            continue;  // taken out: its bytes are skipped
        // State is reset for each frame so that a previous frame's result never carries over.
        // Clearing BusyInDatagram lets the station's next unit be sent.
        State = chWaiting;
        std::copy_n(body.begin() + static_cast<std::ptrdiff_t>(from), count, RxBuffer.begin());
        RxCount = static_cast<std::int32_t>(count);
        if (CheckAnswer(f.Packet.get()))
            judged = true;
        f.Result = State;
        if (f.Packet->Station)
            f.Packet->Station->BusyInDatagram = false;
        ClearRx();
    }
    unit->Status = TEthPacket::stAnswered;
    LogDatagram(unit.get());
    unit.reset();  // each telegram settled under its own result
    return judged;
}

void TUdpSocket::DatagramReceived()
{
    try {
        // Datagrams arriving while the channel does not poll are ignored.
        if (!Polling || !Udp)
            return;
        const std::span<const std::uint8_t> data = Udp->GetData();
        if (data.size() < kDatagramHeader) {
            LogNote(Name + ": datagram of " + std::to_string(data.size()) + " bytes dropped");
            return;
        }
        // The bytes are copied so the tick works on its own data. A datagram with only a header is
        // stored but waits for the next tick.
        ReceivedData.assign(data.begin(), data.end());
        RxCount = static_cast<std::int32_t>(data.size() - kDatagramHeader);
        if (RxCount >= 1)
            PollTimer();
    } catch (const std::exception& e) {
        // Nothing raised here leaves the socket's receive handler.
        LogNote(Name + ": reception failed: " + e.what());
    } catch (...) {
        LogNote(Name + ": reception failed");
    }
}

void TUdpSocket::SocketError()
{
    // Reports 0 when the channel has no socket.
    LogNote(Name + ": socket error " + std::to_string(Udp ? Udp->LastError() : 0));
}

}  // namespace vx
