// An answer datagram of the UDP channel on any bytes, against a datagram in flight of every
// kind of request: Connects of three stations, reads of scalars, bits, texts, dates and
// arrays (the long one in several telegrams), writes and the PLC clock, an Ident alone. The
// answer is cut into one telegram per request, each judged and settled under its own result.
//
// Input: byte 0 picks the requests (bits 0-1), makes the answer's Id the awaited one (bit 2),
// takes the second station's telegrams out of the datagram before the answer (bit 3), turns
// the time-stamp check on (bit 4) and answers the last datagram sent rather than the first
// (bit 5); the rest is the answer datagram.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "channel_fuzz.h"
#include "comm/channels/vx_udp.h"
#include "comm/protocol/vx_packet.h"

namespace {

using vx::TStation;
using vx::TVariable;

struct Stations {
    TStation* a;
    TStation* b;
    TStation* c;
};

Stations makeStations()
{
    using channelfuzz::Comm;
    Stations s{Comm::station(2, vx::ctUdp), Comm::station(3, vx::ctUdp), Comm::station(4, vx::ctUdp)};
    for (TStation* st : {s.a, s.b, s.c})
        vx::UdpSocket->AddStation(st);
    return s;
}

// Queues the requests the input picks; the stations are in the state their requests need.
void queueRequests(int which, const Stations& s)
{
    using channelfuzz::Comm;
    vx::TUdpSocket& udp = *vx::UdpSocket;
    const auto connected = [](TStation* st) {
        st->State = vx::ssConnected;
        st->Identity = "HLX-7R ";
    };
    switch (which) {
    case 0:
        for (TStation* st : {s.a, s.b, s.c}) {
            st->State = vx::ssConnectSent;
            udp.ReadQueue.AddPacket(std::make_unique<vx::TPacket>(vx::pkConnect, st), true);
        }
        break;
    case 1: {
        for (TStation* st : {s.a, s.b, s.c})
            connected(st);
        std::vector<TVariable*> a{Comm::variable(s.a, VT_UI2, 3, 10),       Comm::variable(s.a, VT_I4, 3, 12),
                                  Comm::variable(s.a, VT_R4, 3, 16),        Comm::variable(s.a, VT_BOOL, 3, 20, 0, 0, 3),
                                  Comm::variable(s.a, VT_BSTR, 3, 21, 0, 4), Comm::variable(s.a, VT_DATE, 3, 25),
                                  Comm::variable(s.a, VT_ARRAY | VT_UI1, 2, 0, 6),
                                  Comm::variable(s.a, VT_ARRAY | VT_BOOL, 2, 10, 12),
                                  Comm::variable(s.a, VT_ARRAY | VT_BSTR, 2, 20, 3, 5),
                                  Comm::variable(s.a, VT_ARRAY | VT_R8, 2, 40, 3)};
        std::vector<TVariable*> b{Comm::variable(s.b, VT_ARRAY | VT_UI2, 0, 0, 200)};
        std::vector<TVariable*> c{Comm::variable(s.c, VT_I2, 1, 0), Comm::variable(s.c, VT_UI4, 1, 2)};
        for (auto* list : {&a, &b, &c})
            udp.ReadQueue.AddVariableReads(*list);
        break;
    }
    case 2: {
        for (TStation* st : {s.a, s.b, s.c})
            connected(st);
        TVariable* word = Comm::variable(s.a, VT_UI2, 3, 10);
        word->Value.setUI2(0x1234);
        TVariable* bit = Comm::variable(s.a, VT_BOOL, 3, 20, 0, 0, 5);
        bit->Value.setBool(true);
        TVariable* other = Comm::variable(s.b, VT_ARRAY | VT_I2, 3, 0, 4);
        TVariable* clock = Comm::variable(s.c, VT_DATE, 3, 0);
        clock->SetKind(vx::vkDateTime);
        s.c->BindServiceVariable(clock);
        clock->Value.setDate(46365.5);
        udp.WriteQueue.AddVariableWrite(word, 0);
        udp.WriteQueue.AddVariableWrite(bit, 0);
        udp.WriteQueue.AddVariableWrite(other, 0);
        udp.WriteQueue.AddVariableWrite(clock, 1);
        break;
    }
    default:
        connected(s.b);
        s.a->State = vx::ssIdentToRead;
        udp.ReadQueue.AddPacket(std::make_unique<vx::TPacket>(vx::pkIdent, s.a), true);
        udp.ReadQueue.AddVariableRead(Comm::variable(s.b, VT_ARRAY | VT_UI2, 0, 0, 200), 0);
        break;
    }
}

// What the answer path promises a unit: each telegram still held takes the bytes its answer
// length places it at (a unit of one telegram the whole body) and is judged on them; one
// that gets none times out.
struct Verdicts {
    std::int32_t judged = 0;
    std::int32_t timedOut = 0;
};

Verdicts expectedVerdicts(const vx::TEthPacket& unit, std::size_t body)
{
    Verdicts v;
    std::size_t offset = 0;
    for (const vx::TEthFrame& f : unit.Frames) {
        const std::size_t wanted = unit.Frames.size() == 1 ? body : static_cast<std::size_t>(std::max(f.AnswerLength, 0));
        const bool some = offset < body && wanted > 0;
        offset += wanted;
        if (f.Packet)
            ++(some ? v.judged : v.timedOut);
    }
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::uint8_t flags = data[0];
    {
        channelfuzz::Comm comm;
        vx::CheckTimestamp = (flags & 0x10) != 0;
        const Stations s = makeStations();
        vx::CommServer->StartCommunication();
        queueRequests(flags & 0x03, s);
        vx::TUdpSocket& udp = *vx::UdpSocket;
        udp.SendQueue(udp.WriteQueue);
        udp.SendQueue(udp.ReadQueue);
        FUZZ_CHECK(!udp.SentPackets.empty());
        if (flags & 0x08)
            udp.DropWaitingPackets(s.b);

        vx::TEthPacket& unit = *udp.SentPackets[(flags & 0x20) ? udp.SentPackets.size() - 1 : 0];
        std::vector<std::uint8_t> datagram(data + 1, data + size);
        if ((flags & 0x04) && datagram.size() >= 2) {
            datagram[0] = static_cast<std::uint8_t>(unit.Id & 0xFF);
            datagram[1] = static_cast<std::uint8_t>(unit.Id >> 8);
        }
        const vx::TEthPacket* answered =
            datagram.size() >= vx::kDatagramHeader
                ? udp.SentPackets.FindById(datagram[0] | static_cast<std::uint32_t>(datagram[1]) << 8)
                : nullptr;
        const Verdicts expected =
            answered ? expectedVerdicts(*answered, datagram.size() - vx::kDatagramHeader) : Verdicts{};
        const bool matched = answered != nullptr;
        const std::uint32_t answeredId = matched ? answered->Id : 0;
        const std::size_t inFlight = udp.SentPackets.size();
        const std::int32_t good = udp.GoodAnswers, bad = udp.BadAnswers, timeouts = udp.Timeouts;

        const bool judged = udp.TakeAnswerDatagram(datagram);

        // Every telegram of the unit settled once, under the verdict its own bytes gave.
        FUZZ_CHECK(udp.GoodAnswers + udp.BadAnswers - good - bad == expected.judged);
        FUZZ_CHECK(udp.Timeouts - timeouts == expected.timedOut);
        FUZZ_CHECK(judged == (expected.judged > 0));
        FUZZ_CHECK(udp.SentPackets.size() == inFlight - (matched ? 1 : 0));
        if (matched)
            FUZZ_CHECK(udp.SentPackets.FindById(answeredId) == nullptr);
        FUZZ_CHECK(udp.RxCount == 0);
        for (TStation* st : {s.a, s.b, s.c}) {
            bool carried = false;
            for (std::size_t i = 0; i < udp.SentPackets.size(); ++i)
                carried = carried || udp.SentPackets[i]->Carries(st);
            FUZZ_CHECK(carried || !st->BusyInDatagram);
        }
        channelfuzz::CheckModel();

        // The same answer again belongs to nothing any more.
        const std::int32_t settled = udp.GoodAnswers + udp.BadAnswers + udp.Timeouts;
        FUZZ_CHECK(!udp.TakeAnswerDatagram(datagram));
        FUZZ_CHECK(udp.GoodAnswers + udp.BadAnswers + udp.Timeouts == settled);

        // Stopping ends every request still open.
        FUZZ_CHECK(vx::CommServer->StopCommunication());
        FUZZ_CHECK(udp.SentPackets.empty() && udp.Outgoing.empty());
        channelfuzz::CheckEmpty(udp);
        channelfuzz::CheckNothingPending();
        channelfuzz::CheckModel();
    }
    return 0;
}
