// The datagram unit and its lists as bytes and values: the datagram layout, the Id counter,
// address parsing, and how queued requests are packed into datagrams.
#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "comm/channels/vx_ethernet.h"
#include "comm/channels/vx_udp.h"
#include "fake_udp.h"
#include "platform/port/udp.h"

namespace {

using udptest::Bytes;
using udptest::UdpTest;
using vx::TEthPacket;
using vx::TPacket;
using vx::TStation;

// A request whose frame is already built: `length` bytes counting up from `first`.
std::unique_ptr<TPacket> builtFrame(TStation* st, int length, std::uint8_t first, int answerLength = 9)
{
    auto p = std::make_unique<TPacket>(vx::pkReadN, st);
    for (int i = 0; i < length; ++i)
        p->Frame[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(first + i);
    p->FrameLength = static_cast<std::uint16_t>(length);
    p->AnswerLength = answerLength;
    p->LogDirection = 1;
    return p;
}

using EthernetBytes = UdpTest;

TEST_F(EthernetBytes, ThreeTelegramsMakeOneDatagramWithHeaderAndPad)
{
    TStation* st = station(2);
    // SetLastId sets the counter that the next unit takes its Id from, so this unit gets 0x1234.
    TEthPacket::SetLastId(0x1233);
    TEthPacket unit(vx::UdpSocket);
    ASSERT_EQ(unit.Id, 0x1234u);
    unit.AddFrame(builtFrame(st, 13, 0x10));
    unit.AddFrame(builtFrame(st, 13, 0x40));
    unit.AddFrame(builtFrame(st, 11, 0x80));
    ASSERT_TRUE(unit.BuildDatagram());

    // The header is six bytes: the Id low byte first (34 12), then 02 00, then the payload length
    // high byte first. Here that length is 0x26 = 38, the 37 frame bytes plus the pad.
    Bytes expected{0x34, 0x12, 0x02, 0x00, 0x00, 0x26};
    for (auto [n, first] : {std::pair{13, 0x10}, {13, 0x40}, {11, 0x80}})
        for (int i = 0; i < n; ++i)
            expected.push_back(static_cast<std::uint8_t>(first + i));
    expected.push_back(0x00);  // pad
    // 6 + 13 + 13 + 11 = 43 bytes is odd, so one zero byte pads the datagram to 44.
    EXPECT_EQ(unit.Length, 44);
    EXPECT_EQ(Bytes(unit.Data().begin(), unit.Data().end()), expected);
    EXPECT_EQ(unit.Status, TEthPacket::stBuilt);
    // The expected answer is the answer length of each telegram, 9 here, summed over the three
    // telegrams, plus 7.
    EXPECT_EQ(unit.ExpectedAnswerLength(), 3 * 9 + 7);
}

TEST_F(EthernetBytes, AnEvenTotalGetsNoPadAndARawUnitIsItsBareFrame)
{
    TStation* st = station(2);
    TEthPacket even(vx::UdpSocket);
    even.AddFrame(builtFrame(st, 14, 0x20));
    ASSERT_TRUE(even.BuildDatagram());
    // 6 + 14 = 20 is even, so there is no pad, and byte 5 holds 14, the payload length.
    EXPECT_EQ(even.Length, 20);
    EXPECT_EQ(even.Bytes[4], 0x00);
    EXPECT_EQ(even.Bytes[5], 14);

    // A raw unit sends only its frame: 13 bytes with no header and no pad, even though 13 is odd.
    TEthPacket raw(vx::UdpSocket, true);
    raw.AddFrame(builtFrame(st, 13, 0x30));
    ASSERT_TRUE(raw.BuildDatagram());
    Bytes frame(13);
    std::iota(frame.begin(), frame.end(), std::uint8_t{0x30});
    EXPECT_EQ(Bytes(raw.Data().begin(), raw.Data().end()), frame);
    EXPECT_EQ(raw.Length, 13);
}

TEST_F(EthernetBytes, RealTelegramsAreReadBackByThePlcSide)
{
    TStation* st = station(2);
    TStation* other = station(3);
    TEthPacket unit(vx::UdpSocket);
    // These packets have no prebuilt frame, so their telegram bytes come from BuildDatagram;
    // telegramsOf splits the datagram back apart as the PLC side would.
    unit.AddFrame(std::make_unique<TPacket>(vx::pkConnect, st));
    unit.AddFrame(std::make_unique<TPacket>(vx::pkConnect, other));
    ASSERT_TRUE(unit.BuildDatagram());
    const auto telegrams = udptest::telegramsOf(unit.Bytes);
    ASSERT_EQ(telegrams.size(), 2u);
    EXPECT_EQ(telegrams[0], (Bytes{0x10, 0x02, 0x7E, 0x69, 0xE9, 0x16, 0x00})) << "a UDP Connect carries a pad byte";
    EXPECT_EQ(udptest::destinationOf(telegrams[1]), 3);
}

TEST_F(EthernetBytes, IdsCountFromTwoWrapAfter65535AndSkipThoseAwaitingAnAnswer)
{
    TEthPacket::SetLastId(1);
    EXPECT_EQ(TEthPacket(nullptr).Id, 2u) << "the first Id";
    TEthPacket::SetLastId(65534);
    EXPECT_EQ(TEthPacket(nullptr).Id, 65535u);
    // Past 65535 the counter wraps to 0 and then goes on to 1.
    EXPECT_EQ(TEthPacket(nullptr).Id, 0u);
    EXPECT_EQ(TEthPacket(nullptr).Id, 1u);

    // Ids 7 and 8 still await their answers on the channel.
    TStation* st = station(2);
    // Each in-flight unit takes the next Id, 7 and then 8, and AddSent keeps it among the sent
    // units that await an answer. With the counter set back to 6, the next unit skips both and
    // takes 9.
    TEthPacket::SetLastId(6);
    for (int i = 0; i < 2; ++i) {
        auto inFlight = std::make_unique<TEthPacket>(vx::UdpSocket);
        inFlight->AddFrame(builtFrame(st, 14, 0x20));
        vx::UdpSocket->SentPackets.AddSent(std::move(inFlight));
    }
    TEthPacket::SetLastId(6);
    EXPECT_EQ(TEthPacket(vx::UdpSocket).Id, 9u);

    // A unit that took its Id before an equal one went out takes a fresh one when built.
    TEthPacket::SetLastId(9);
    TEthPacket late(vx::UdpSocket);
    ASSERT_EQ(late.Id, 10u);
    auto same = std::make_unique<TEthPacket>(vx::UdpSocket);
    same->Id = 10;
    same->AddFrame(builtFrame(st, 14, 0x20));
    vx::UdpSocket->SentPackets.AddSent(std::move(same));
    late.AddFrame(builtFrame(st, 14, 0x20));
    ASSERT_TRUE(late.BuildDatagram());
    EXPECT_NE(late.Id, 10u);
    // The new Id is also what the first two bytes carry, low byte first.
    EXPECT_EQ(late.Bytes[0] | late.Bytes[1] << 8, static_cast<int>(late.Id));
}

TEST(StrToIP, ReadsFourDecimalFields)
{
    struct Case {
        const char* text;
        bool ok;
        vx::TIpAddress ip;
    } cases[] = {
        {"192.168.1.10", true, {192, 168, 1, 10}},
        {"192.168.1", false, {}},
        {"10.0.0.300", true, {10, 0, 0, 44}},
        {"1.2.3.4.5", true, {1, 2, 3, 4}},
        {"1.2.3.4.plc", true, {1, 2, 3, 4}},
        {"  10.1.2.3 ", true, {10, 1, 2, 3}},
        {"-1.+2.3.4", true, {255, 2, 3, 4}},
        {"2147483647.0.0.1", true, {255, 0, 0, 1}},
        {"1.2.3.4294967296", false, {}},
        {"2147483648.0.0.1", false, {}},
        {"plc.example.com", false, {}},
        {"localhost", false, {}},
        {"1..2.3", false, {}},
        {"1.2.3.", false, {}},
        {"1.2 .3.4", false, {}},
        {"0x10.1.1.1", false, {}},
        {"", false, {}},
    };
    // Each row is parsed into a preset address. A field keeps only its low byte: 300 gives 44, -1
    // gives 255 and 2147483647 gives 255. Values beyond the 32-bit signed range fail, blanks
    // around the address and anything after the fourth field are ignored, and empty fields, inner
    // blanks, hex and host names fail.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        vx::TIpAddress ip{9, 9, 9, 9};
        EXPECT_EQ(plat::mxUDPSocket::StrToIP(c.text, ip), c.ok);
        const vx::TIpAddress untouched{9, 9, 9, 9};
        EXPECT_EQ(ip, c.ok ? c.ip : untouched) << "untouched on failure";
    }
}

// Packing, seen from the PLC side: the datagrams that reach each address.
struct Packing : UdpTest {
    void SetUp() override
    {
        UdpTest::SetUp();
        // The server is marked running and the socket active so that SendQueue hands the datagrams
        // to the fake socket.
        vx::CommServer->Running = true;
        vx::UdpSocket->Udp->SetActive(true);
    }
    std::unique_ptr<TPacket> read(TStation* st, int address)
    {
        auto p = std::make_unique<TPacket>(vx::pkReadN, st);
        EXPECT_TRUE(p->AddVariable(variable(st, VT_UI2, 3, address)));
        return p;
    }
    // For each datagram the fake socket received, in order, lists the service kind of each
    // telegram in it.
    std::vector<std::vector<int>> kindsSent() const
    {
        std::vector<std::vector<int>> out;
        for (const auto& s : udp->sent) {
            std::vector<int> kinds;
            for (const Bytes& t : udptest::telegramsOf(s.data))
                kinds.push_back(udptest::serviceOf(t));
            out.push_back(kinds);
        }
        return out;
    }
};

TEST_F(Packing, FiveTelegramsOfOneKindToOneAddressPerDatagram)
{
    TStation* a = station(2);
    TStation* b = station(3);
    a->SetState(vx::ssConnected);
    b->SetState(vx::ssConnected);
    auto& q = vx::UdpSocket->ReadQueue;
    for (int i = 0; i < 3; ++i)
        q.AddPacket(read(a, 10 * i), false);
    for (int i = 0; i < 3; ++i)
        q.AddPacket(read(b, 10 * i), false);
    EXPECT_TRUE(vx::UdpSocket->SendQueue(q));
    EXPECT_TRUE(q.empty()) << "every packet is packed in one go";
    // Five telegrams fill the first datagram and the sixth starts a new unit left in Outgoing.
    // Both stations are marked BusyInDatagram, and that unit is not sent yet.
    ASSERT_EQ(udp->sent.size(), 1u) << "the sixth telegram starts a datagram that waits: both stations are busy";
    EXPECT_EQ(udptest::telegramsOf(udp->sent[0].data).size(), 5u);
    ASSERT_EQ(vx::UdpSocket->Outgoing.size(), 1u);
    EXPECT_EQ(vx::UdpSocket->Outgoing[0]->FrameCount(), 1u);
    EXPECT_TRUE(a->BusyInDatagram);
    EXPECT_TRUE(b->BusyInDatagram);
}

TEST_F(Packing, KindsAndAddressesGoApart)
{
    TStation* a = station(2, "127.0.0.2");
    TStation* b = station(3, "127.0.0.3");
    TStation* c = station(4, "127.0.0.2");
    a->SetState(vx::ssConnected);
    b->SetState(vx::ssConnected);
    auto& q = vx::UdpSocket->ReadQueue;
    // c shares a's address but sends Connect rather than ReadN, so the two go into separate
    // datagrams, and b's other address gives a third. All three are sent and tracked in
    // SentPackets, which leaves Outgoing empty.
    q.AddPacket(std::make_unique<TPacket>(vx::pkConnect, c), false);
    q.AddPacket(read(a, 10), false);
    q.AddPacket(read(b, 10), false);
    EXPECT_TRUE(vx::UdpSocket->SendQueue(q));
    ASSERT_EQ(udp->sent.size(), 3u);
    EXPECT_EQ(kindsSent(), (std::vector<std::vector<int>>{{udptest::kConnect}, {udptest::kReadN}, {udptest::kReadN}}));
    EXPECT_EQ(udp->sent[0].ip, (vx::TIpAddress{127, 0, 0, 2}));
    EXPECT_EQ(udp->sent[1].ip, (vx::TIpAddress{127, 0, 0, 2}));
    EXPECT_EQ(udp->sent[2].ip, (vx::TIpAddress{127, 0, 0, 3}));
    EXPECT_EQ(vx::UdpSocket->SentPackets.size(), 3u);
    EXPECT_TRUE(vx::UdpSocket->Outgoing.empty());
}

TEST_F(Packing, ADatagramLogLineAndEachTelegramWhenSent)
{
    TStation* a = station(2);
    a->SetState(vx::ssConnected);
    TEthPacket::SetLastId(40);
    auto& q = vx::UdpSocket->ReadQueue;
    q.AddPacket(read(a, 10), false);
    q.AddPacket(read(a, 20), false);
    vx::UdpSocket->SendQueue(q);
    ASSERT_EQ(vx::UdpSocket->DatagramLog.size(), 1u);
    const std::string& line = vx::UdpSocket->DatagramLog[0];
    // The datagram line holds the direction, Packet with the Id, the station name, 34, and the
    // expected answer length 2 * 11 + 7. A time follows the last CR and is cut off before
    // comparing.
    EXPECT_EQ(line.substr(0, line.rfind('\r')), ">\rPacket41\rPLC2\r34\r" + std::to_string(2 * 11 + 7));
    // SetLastId(40) makes this datagram's Id 41, and LastSentId records it once the datagram is
    // sent.
    EXPECT_EQ(vx::UdpSocket->LastSentId, 41);
    // Besides the one datagram line, ComLog gets one line per telegram, each in the packet format
    // that starts with > and the kind.
    ASSERT_EQ(vx::UdpSocket->ComLog.size(), 2u);
    EXPECT_EQ(vx::UdpSocket->ComLog[0].substr(0, 8), ">\rReadN\r");
}

}  // namespace
