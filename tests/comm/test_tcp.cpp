// The TCP channel on the manual clock: one channel per address text, the connection's life,
// bare telegrams out of a byte stream, requests in flight across stops, restarts and the
// stations' own changes. The PLCs are the simulator behind a scripted TCP client (fake_port.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "comm/channels/vx_socket.h"
#include "fake_port.h"

namespace {

using chantest::Bytes;
using chantest::ChannelTest;
using chantest::destinationOf;
using chantest::FakePort;
using chantest::serviceOf;
using vx::TStation;
using vx::TVariable;
using vx::TWsSocket;

// Little-endian two bytes, e.g. 0x1234 gives {0x34, 0x12}, the order the simulator PLC stores
// words in.
Bytes le16(std::uint16_t v) { return {static_cast<std::uint8_t>(v & 0xFF), static_cast<std::uint8_t>(v >> 8)}; }

struct Tcp : ChannelTest {
    // A TCP station at the address text, served by the simulator's PLC at the low byte of bus.
    TStation* tcpStation(std::int32_t bus, const std::string& ip = "127.0.0.2", std::int32_t timeout = 200,
                         std::int32_t tcpPort = 502)
    {
        TStation* st = vx::StationList->AddStation();
        st->Name = "PLC" + std::to_string(bus);
        st->Primary->ConnectionType = vx::ctTcp;
        st->Primary->IPAddress = ip;
        st->Primary->PortNumber = tcpPort;
        st->Primary->BusAddress = bus;
        st->Primary->Timeout = timeout;
        if (!sim.station(static_cast<std::uint8_t>(bus & 0xFF)))
            sim.addStation(static_cast<std::uint8_t>(bus & 0xFF)).setIdentity("HLX-7R  V2.31");
        // AssignStation finds or creates the socket for the address text. The fake port behind it
        // gets a responder that stays quiet for any bus byte in silent and otherwise lets the
        // simulator answer.
        FakePort& line = port(vx::SocketList->AssignStation(st));
        line.responder = [this](const Bytes& f) { return silent.count(destinationOf(f)) ? Bytes() : sim.answer(f); };
        return st;
    }
    // Null for a station whose channel is not a TCP socket.
    static TWsSocket* tcp(TStation* st) { return dynamic_cast<TWsSocket*>(st->Channel); }
    // Writes through the variable as a client would and waits until the request ends.
    bool write(TVariable* v, const std::function<void(com::Variant&)>& set)
    {
        const int before = done[v];
        set(v->Value);
        bool finished = true;
        // A write that fails or completes at once gives false. Only a queued write is waited for,
        // up to 2000 ms of manual time, by watching the hook's done count.
        if (v->WriteValue(finished) != S_OK || finished)
            return false;
        return advanceUntil([&] { return done[v] > before; }, 2000);
    }
    // The PLC falls silent; true once a request of the channel went out unanswered.
    bool silenceUntilARequestWaits(TStation* st)
    {
        // The low byte, matching what the responder's destination check compares.
        silent.insert(st->GetConnParams().BusAddress & 0xFF);
        auto* ch = tcp(st);
        const std::size_t n = port(ch).sent.size();
        // Two conditions must both hold: a frame went out after silencing, and the channel still
        // holds a unit awaiting its answer.
        return advanceUntil([&] { return port(ch).sent.size() > n && !ch->SentPackets.empty(); }, 2000);
    }
    // The next request of the station leaves unanswered; its answer comes as the segments
    // (delay after the request in ms, bytes) that shape makes of it.
    void shapeNextAnswer(TStation* st, std::function<std::vector<std::pair<int, Bytes>>(const Bytes&)> shape)
    {
        FakePort& line = port(st->Channel);
        // The flag belongs to this responder. The first request gets an empty reply now and its
        // real answer through the scheduled segments; later requests are answered at once. line is
        // captured by reference, so the port must outlive the responder.
        line.responder = [this, &line, shape, shaped = false](const Bytes& f) mutable {
            if (shaped)
                return sim.answer(f);
            shaped = true;
            // Each segment arrives its ms after the request, e.g. {1, first five bytes} then {50,
            // the rest}.
            for (auto& [ms, bytes] : shape(sim.answer(f)))
                line.arriveLater(bytes, ms);
            return Bytes();
        };
    }
};

TEST(TcpAddress, OnlyFourDecimalNumbersMakeAnAddress)
{
    struct Case {
        const char* text;
        bool valid;
        vx::TIpAddress ip;
    } cases[] = {
        {"192.168.0.5", true, {192, 168, 0, 5}},
        {"192.168.000.005", true, {192, 168, 0, 5}},
        {"010.0.0.1", true, {10, 0, 0, 1}},  // decimal, never octal
        {" 127.0.0.1\t", true, {127, 0, 0, 1}},
        {"255.255.255.255", true, {255, 255, 255, 255}},
        {"localhost", false, {}},
        {"", false, {}},
        {"1.2.3", false, {}},
        {"1.2.3.4.5", false, {}},
        {"1.2.3.256", false, {}},
        {"1.2.3.0004", false, {}},
        {"1.2..4", false, {}},
        {"1.2.3.-4", false, {}},
        {"+1.2.3.4", false, {}},
        {"1.2.3.4 x", false, {}},
        {"1. 2.3.4", false, {}},
        {"0x7f.0.0.1", false, {}},
    };
    // Exactly four dot-separated decimal fields of one to three digits, each 0 to 255, are valid.
    // Blanks around the whole text are trimmed, but signs, hex, inner blanks or trailing text
    // fail, and "010" is read as 10.
    for (const Case& c : cases) {
        const auto ip = vx::ParseTcpAddress(c.text);
        EXPECT_EQ(ip.has_value(), c.valid) << '"' << c.text << '"';
        // The parsed address is compared only for valid texts.
        if (ip && c.valid) {
            EXPECT_EQ(*ip, c.ip) << c.text;
        }
    }
}

TEST_F(Tcp, OneChannelPerAddressTextNamedByItsPlaceInTheList)
{
    TStation* a = tcpStation(2, "127.0.0.1", 200, 502);
    TStation* b = tcpStation(3, "127.0.0.1", 200, 600);
    // The same address written differently gets a second channel.
    TStation* c = tcpStation(4, "127.000.000.001");
    ASSERT_EQ(vx::SocketList->size(), 2u);
    // a and b share one channel although their ports differ; the first station's 502 becomes the
    // channel's port.
    EXPECT_EQ(a->Channel, b->Channel);
    EXPECT_NE(c->Channel, a->Channel) << "the text is compared, not the address";
    // Named by place in the list: TCPSocket0, then TCPSocket1.
    EXPECT_EQ(a->Channel->Name, "TCPSocket0");
    EXPECT_EQ(c->Channel->Name, "TCPSocket1");
    EXPECT_EQ(a->Channel->ObjectType, vx::otEthChannel);
    EXPECT_EQ(a->Channel->Owner, vx::CommServer);
    EXPECT_EQ(a->Channel->Stations, (std::vector<TStation*>{a, b}));

    // The port number of its first station, kept by the port as decimal text.
    TWsSocket* ch = tcp(a);
    EXPECT_EQ(ch->GetPortNumber(), 502);
    EXPECT_EQ(port(ch).wsPort, "502");
    EXPECT_EQ(ch->GetAddress(), "127.0.0.1");
    EXPECT_EQ(port(ch).inSize, vx::kTcpBufferSize);
    EXPECT_EQ(vx::kTcpBufferSize, 4092u);
    // SetPortNumber stores decimal text and GetPortNumber parses it back; a name such as "http"
    // gives 0.
    ch->SetPortNumber(61682);
    EXPECT_EQ(port(ch).wsPort, "61682");
    EXPECT_EQ(ch->GetPortNumber(), 61682);
    port(ch).wsPort = "http";
    EXPECT_EQ(ch->GetPortNumber(), 0);
    EXPECT_FALSE(ch->Connected);

    // Clearing frees them all; the numbering starts again.
    vx::SocketList->Clear();
    EXPECT_EQ(vx::SocketList->size(), 0u);
    EXPECT_EQ(a->Channel, nullptr);
    // After Clear the numbering starts again at TCPSocket0.
    EXPECT_EQ(tcp(tcpStation(5, "127.0.0.9"))->Name, "TCPSocket0");
}

TEST_F(Tcp, StartConnectsOnlyWhileCommunicationRuns)
{
    TStation* st = tcpStation(2);
    TWsSocket* ch = tcp(st);
    // Before start() communication is not running, so Start sets Polling but opens nothing.
    ch->Start();
    EXPECT_TRUE(ch->Polling);
    EXPECT_EQ(port(ch).opens, 0) << "nothing would go out: no connection yet";
    ch->Stop();

    // start() opens the port once; the fake connects 1 ms of manual time later.
    start();
    EXPECT_EQ(port(ch).opens, 1);
    EXPECT_FALSE(ch->Connected);
    advance(1);
    EXPECT_TRUE(ch->Connected) << "the port's connect event";
    // Start on a channel already started and connected opens nothing more.
    ch->Start();
    EXPECT_EQ(port(ch).opens, 1) << "started and connected: nothing to do";

    // Stop closes the port and ends polling.
    ch->Stop();
    EXPECT_FALSE(ch->Connected);
    EXPECT_FALSE(port(ch).Open());
    EXPECT_FALSE(ch->Polling);
}

TEST_F(Tcp, AnAddressThatIsNoDottedAddressNeverConnectsAndSaysSoWhenAsked)
{
    struct Case {
        bool show;
        std::int32_t language;
        std::vector<std::string> expected;
    } cases[] = {
        {true, 1, {"Unable to open TCPIP socket"}},
        {true, 0, {"Nepodařilo se otevřít TCPIP socket (TCPSocket0)"}},
        {false, 1, {}},
    };
    for (const Case& c : cases) {
        // A fresh fixture per case, so language and ShowMessages start from defaults.
        TearDown();
        SetUp();
        vx::ShowMessages = c.show;
        vx::Language = c.language;
        // "localhost" is not a dotted address, so the port is never opened. The text is shown once
        // at start; in language 0 the channel name is added.
        TStation* st = tcpStation(2, "localhost");
        variable(st, VT_UI2, 3, 10);
        start();
        EXPECT_EQ(messages, c.expected);
        TWsSocket* ch = tcp(st);
        EXPECT_EQ(port(ch).opens, 0);
        EXPECT_TRUE(ch->Polling) << "the channel goes on polling";
        // After 500 ms of polling without a connection, the station has failed, nothing was sent
        // and the message was not repeated.
        advance(500);
        EXPECT_EQ(st->State, vx::ssFailed);
        EXPECT_TRUE(port(ch).sent.empty());
        EXPECT_EQ(port(ch).opens, 0);
        EXPECT_EQ(messages.size(), c.expected.size()) << "said once, at the start";
    }
}

TEST_F(Tcp, AStationIsServedWithBareTelegramsOneRequestAtATime)
{
    // Logging on with room for 1000 lines, so the logs checked at the end are kept.
    vx::ComLogging = true;
    vx::NumOfComLines = 1000;
    TStation* st = tcpStation(2);
    TVariable* a = variable(st, VT_UI2, 3, 10);
    TVariable* w = variable(st, VT_I4, 3, 40, 0);
    TVariable* bit = variable(st, VT_BOOL, 3, 50, 0, 3);
    plc(st).poke(3, 10, le16(0x1234));
    plc(st).poke(3, 50, Bytes{0xF0});
    start();
    TWsSocket* ch = tcp(st);
    std::size_t mostInFlight = 0;
    // Records the most units ever in flight while waiting; a result of 1 means requests never
    // overlapped.
    ASSERT_TRUE(advanceUntil([&] {
        mostInFlight = std::max(mostInFlight, ch->SentPackets.size());
        return a->Quality == vx::qGood;
    }));
    const auto& sent = port(ch).sent;
    // Connect, Ident and the read: three requests before a reads good.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].atMs, 100) << "the first tick, over the connection the start opened";
    EXPECT_EQ(port(ch).opens, 1);
    EXPECT_EQ(sent[0].frame, (Bytes{0x10, 0x02, 0x7E, 0x69, 0xE9, 0x16})) << "a bare telegram, no envelope";
    EXPECT_EQ(serviceOf(sent[1].frame), chantest::kIdent);
    EXPECT_EQ(serviceOf(sent[2].frame), chantest::kReadN);
    // The fake answers each request 1 ms after it leaves, so the three go out at 100, 101 and 102.
    EXPECT_EQ(sent[2].atMs, 102) << "each answer completes at once and the next request follows";
    EXPECT_EQ(a->Value.toI4(), 0x1234);
    EXPECT_DOUBLE_EQ(a->LastUpdate, clock.now());
    EXPECT_EQ(st->Identity, "HLX-7R ");
    EXPECT_EQ(ch->GoodAnswers, 3);
    EXPECT_EQ(mostInFlight, 1u);
    EXPECT_TRUE(ch->SentPackets.empty());
    // Once answered, no unit is in flight and the station is no longer marked busy.
    EXPECT_FALSE(st->BusyInDatagram);
    // LastSentId equals the last id TEthPacket handed out.
    EXPECT_EQ(ch->LastSentId, vx::TEthPacket::LastId());

    ASSERT_TRUE(write(w, [](com::Variant& v) { v.setI4(-2); }));
    EXPECT_EQ(plc(st).peek(3, 40, 4), (Bytes{0xFE, 0xFF, 0xFF, 0xFF}));
    ASSERT_TRUE(write(bit, [](com::Variant& v) { v.setBool(true); }));
    // 0xF0 with bit 3 set gives 0xF8.
    EXPECT_EQ(plc(st).peek(3, 50, 1), Bytes{0xF8}) << "one bit set, its neighbours kept";

    // Each unit is logged as it leaves and as its answer is judged, its telegram with it.
    ASSERT_GE(ch->DatagramLog.size(), 2u);
    // Log entries are fields joined by \r and begin with ">" for sent or "<" for received; the
    // sent entry names the station, PLC2.
    EXPECT_EQ(ch->DatagramLog[0].substr(0, 2), ">\r");
    EXPECT_NE(ch->DatagramLog[0].find("\rPLC2\r6\r"), std::string::npos) << ch->DatagramLog[0];
    EXPECT_EQ(ch->DatagramLog[1].substr(0, 2), "<\r");
    // ComLog entries name the service, here Connect for the first request and its answer.
    EXPECT_EQ(ch->ComLog[0].substr(0, 10), ">\rConnect\r");
    EXPECT_EQ(ch->ComLog[1].substr(0, 10), "<\rConnect\r");
}

TEST_F(Tcp, ATelegramCompletesOnlyWhenTheBufferHoldsExactlyOne)
{
    struct Case {
        const char* name;
        std::function<std::vector<std::pair<int, Bytes>>(const Bytes&)> shape;
        int judgedAfterMs;  // the request was sent at 0
        bool good;
    } cases[] = {
        {"in two segments",
         [](const Bytes& a) {
             // Five bytes at 1 ms and the rest at 50 ms: the telegram is complete only when the
             // second segment arrives.
             return std::vector<std::pair<int, Bytes>>{{1, Bytes(a.begin(), a.begin() + 5)},
                                                       {50, Bytes(a.begin() + 5, a.end())}};
         },
         50, true},
        {"one byte at a time, the last 11 ms after the request",
         [](const Bytes& a) {
             std::vector<std::pair<int, Bytes>> out;
             for (std::size_t i = 0; i < a.size(); ++i)
                 out.push_back({static_cast<int>(i + 12 - a.size()), Bytes{a[i]}});
             return out;
         },
         11, true},
        {"a stray byte before it: no telegram, judged at the time-out",
         [](const Bytes& a) {
             // A leading 0x00 means the buffer never holds exactly one telegram, so the request
             // ends bad at the 200 ms time-out.
             Bytes b{0x00};
             b.insert(b.end(), a.begin(), a.end());
             return std::vector<std::pair<int, Bytes>>{{1, b}};
         },
         200, false},
        {"a byte behind it in the same segment: judged at the time-out",
         [](const Bytes& a) {
             // One extra byte after the telegram: nothing completes until the time-out, when the
             // request ends good.
             Bytes b = a;
             b.push_back(0xE5);
             return std::vector<std::pair<int, Bytes>>{{1, b}};
         },
         200, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh fixture per case.
        TearDown();
        SetUp();
        TStation* st = tcpStation(2, "127.0.0.2", 200);
        TVariable* v = variable(st, VT_UI2, 3, 10, 1000);
        plc(st).poke(3, 10, le16(0));
        start();
        // A first read of 0 gets the station connected; the next read, shaped, must bring 77.
        ASSERT_TRUE(advanceUntil([&] { return v->Quality == vx::qGood; }));
        TWsSocket* ch = tcp(st);
        plc(st).poke(3, 10, le16(77));
        shapeNextAnswer(st, c.shape);
        const std::size_t before = port(ch).sent.size();
        ASSERT_TRUE(advanceUntil([&] { return port(ch).sent.size() > before; }, 2000));
        const std::int32_t good = ch->GoodAnswers, bad = ch->BadAnswers;
        // One ms before judging, no answer is counted yet, bytes wait in the buffer and no other
        // request has left.
        advance(c.judgedAfterMs - 1);
        EXPECT_EQ(ch->GoodAnswers + ch->BadAnswers, good + bad) << "not complete yet";
        EXPECT_GT(ch->TcpCount, 0);
        ASSERT_EQ(port(ch).sent.size(), before + 1) << "the request and no other";
        // At judgedAfterMs the request ends good or bad, never as a time-out, and the buffer is
        // emptied.
        advance(1);
        EXPECT_EQ(ch->GoodAnswers, good + (c.good ? 1 : 0));
        EXPECT_EQ(ch->BadAnswers, bad + (c.good ? 0 : 1));
        EXPECT_EQ(ch->Timeouts, 0);
        EXPECT_EQ(ch->TcpCount, 0);
        EXPECT_EQ(v->Value.toI4() == 77, c.good);
        if (!c.good) {
            // A bad answer is retried, and the unshaped answer then brings 77.
            ASSERT_TRUE(advanceUntil([&] { return v->Value.toI4() == 77; }, 500)) << "retried and answered";
        }
    }
}

TEST_F(Tcp, BytesThatWouldOverflowTheBufferEmptyIt)
{
    TStation* st = tcpStation(2, "127.0.0.2", 500);
    TVariable* v = variable(st, VT_UI2, 3, 10, 1000);
    start();
    ASSERT_TRUE(advanceUntil([&] { return v->Quality == vx::qGood; }));
    TWsSocket* ch = tcp(st);
    FakePort& line = port(ch);
    plc(st).poke(3, 10, le16(5));
    Bytes answer;
    // The answer is kept instead of sent, so the read stays open while the test feeds bytes
    // itself.
    line.responder = [&](const Bytes& f) {
        answer = sim.answer(f);
        return Bytes();
    };
    ASSERT_TRUE(advanceUntil([&] { return !answer.empty(); }, 2000));
    // kTcpBufferSize is 4092, so 4000 + 92 fills it exactly. One byte more would make 4093, so the
    // buffer is emptied and that byte dropped.
    line.arrive(Bytes(4000, 0x68));
    EXPECT_EQ(ch->TcpCount, 4000);
    line.arrive(Bytes(92, 0x00));
    EXPECT_EQ(ch->TcpCount, 4092) << "still fits";
    line.arrive(Bytes{0x00});
    EXPECT_EQ(ch->TcpCount, 0) << "would not fit: emptied, the bytes dropped";
    EXPECT_TRUE(line.rx.empty()) << "every byte announced was taken";
    // After the reset, the withheld answer alone fills the buffer and completes the read.
    line.arrive(answer);
    EXPECT_EQ(v->Value.toI4(), 5) << "what comes next is a telegram again";
}

TEST_F(Tcp, WithoutAConnectionARequestFailsItsStationAtOnceAndStartsAFreshOne)
{
    vx::ShowMessages = true;
    vx::ComLogging = true;
    TStation* st = tcpStation(2);
    TVariable* v = variable(st, VT_UI2, 3, 10);
    TWsSocket* ch = tcp(st);
    FakePort& line = port(ch);
    // Every open fails while refuse is set.
    line.refuse = true;
    start();
    // At the first tick (100 ms) the read finds no connection. The station fails as on a time-out,
    // nothing goes out or is logged as sent, and a new open is started.
    advance(100);
    EXPECT_FALSE(ch->Connected);
    EXPECT_EQ(line.opens, 2) << "the start's attempt, and a fresh one for the request";
    EXPECT_TRUE(line.sent.empty()) << "nothing put out";
    EXPECT_EQ(st->State, vx::ssFailed);
    EXPECT_EQ(st->TimeoutCount, 1);
    EXPECT_EQ(ch->Timeouts, 1);
    EXPECT_TRUE(ch->SentPackets.empty());
    EXPECT_TRUE(ch->DatagramLog.empty()) << "not logged as sent";
    // No ComLog entry marks a unit as sent.
    for (const std::string& line : ch->ComLog)
        EXPECT_NE(line.substr(0, 2), ">\r") << line;
    EXPECT_TRUE(messages.empty()) << "socket errors are not shown";

    // The PLC listens again: the attempt the failed request started is the one the next uses.
    line.refuse = false;
    advance(1);
    EXPECT_TRUE(ch->Connected);
    ASSERT_TRUE(advanceUntil([&] { return v->Quality == vx::qGood; }, 2 * vx::ConnectRate));
    // No third open: the request reused the attempt that was still pending.
    EXPECT_EQ(line.opens, 2);

    // Lost by the PLC: the same again.
    line.dropConnection();
    advance(1);
    EXPECT_FALSE(ch->Connected);
    ASSERT_TRUE(advanceUntil([&] { return st->State == vx::ssFailed; }, 500));
    // The station reconnects within two ConnectRate periods.
    ASSERT_TRUE(advanceUntil([&] { return st->State == vx::ssConnected; }, 2 * vx::ConnectRate));
}

TEST_F(Tcp, ARequestThePortRefusesToSendFailsItsStationAndIsNotLoggedAsSent)
{
    vx::ComLogging = true;
    TStation* st = tcpStation(2);
    TVariable* v = variable(st, VT_UI2, 3, 10);
    start();
    ASSERT_TRUE(advanceUntil([&] { return v->Quality == vx::qGood; }));
    TWsSocket* ch = tcp(st);
    // From now on the port refuses every put, so the next request cannot leave.
    port(ch).failPut = true;
    const std::size_t logged = ch->DatagramLog.size();
    const int before = done[v];
    ASSERT_TRUE(advanceUntil([&] { return done[v] > before; }));
    EXPECT_EQ(st->State, vx::ssFailed);
    EXPECT_EQ(v->Quality & 0xC0, 0) << "bad";
    EXPECT_EQ(ch->Timeouts, 1) << "settled as a time-out";
    EXPECT_TRUE(ch->SentPackets.empty());
    EXPECT_FALSE(st->BusyInDatagram);
    EXPECT_EQ(ch->DatagramLog.size(), logged);
    port(ch).failPut = false;
    // With puts allowed again, the station connects anew.
    ASSERT_TRUE(connect(st));
}

TEST_F(Tcp, WithMaxBadComToResetARequestGoesOutWhileTheConnectionIsStillComing)
{
    // A non-zero MaxBadComToReset lets the first request leave before the connection exists.
    vx::MaxBadComToReset = 5;
    TStation* st = tcpStation(2);
    TVariable* v = variable(st, VT_UI2, 3, 10);
    TWsSocket* ch = tcp(st);
    FakePort& line = port(ch);
    line.connectMs = 150;  // longer than the start's wait for the first tick
    start();
    advance(100);
    // At the 100 ms tick the read goes out with the connect still 50 ms away. It stays in flight
    // and is answered once connected, with no time-out.
    ASSERT_EQ(line.sent.size(), 1u) << "put out unconnected";
    EXPECT_FALSE(ch->Connected);
    EXPECT_EQ(ch->SentPackets.size(), 1u);
    EXPECT_TRUE(st->BusyInDatagram);
    ASSERT_TRUE(advanceUntil([&] { return v->Quality == vx::qGood; }, 500)) << "answered once connected";
    EXPECT_EQ(ch->Timeouts, 0);
}

TEST_F(Tcp, CommDelayHoldsTheNextRequest)
{
    // A fresh fixture per delay: with 20 the Ident leaves 21 ms after the Connect instead of 1.
    for (std::int32_t delay : {0, 20}) {
        SCOPED_TRACE(delay);
        TearDown();
        SetUp();
        vx::CommDelay = delay;
        TStation* st = tcpStation(2);
        variable(st, VT_UI2, 3, 10);
        start();
        ASSERT_TRUE(connect(st));
        const auto& sent = port(st->Channel).sent;
        ASSERT_GE(sent.size(), 2u);
        // The Connect is answered 1 ms after it left; the Ident follows.
        EXPECT_EQ(sent[1].atMs - sent[0].atMs, 1 + delay);
    }
}

TEST_F(Tcp, StopKeepsTheRequestInFlightForTheNextStart)
{
    TStation* st = tcpStation(2, "127.0.0.2", 300);
    TVariable* v = variable(st, VT_UI2, 3, 10);
    TVariable* w = variable(st, VT_UI2, 3, 40, 0);
    start();
    ASSERT_TRUE(connect(st));
    TWsSocket* ch = tcp(st);
    // The read goes out and gets no answer; the write is then queued behind it.
    ASSERT_TRUE(silenceUntilARequestWaits(st));
    w->Value.setUI2(3);
    bool finished = true;
    ASSERT_EQ(w->WriteValue(finished), S_OK);
    const int vDone = done[v];

    // Stop ends queued requests (w's hook runs once) but keeps the unit in flight unsettled: v's
    // hook does not run and no time-out is counted.
    ch->Stop();
    EXPECT_EQ(ch->SentPackets.size(), 1u) << "kept";
    EXPECT_EQ(done[v], vDone);
    EXPECT_EQ(done[w], 1) << "the queued write went with the queues";
    EXPECT_FALSE(port(ch).Open());
    EXPECT_FALSE(ch->Connected);
    EXPECT_EQ(ch->Timeouts, 0);

    // Restarted with the states kept: the first tick judges it (no answer: a time-out), and
    // the read goes out again on the new connection.
    silent.clear();
    // Restart(true) keeps the stations' states. The kept unit is judged at the first tick as a
    // time-out and its read put back rather than ended, then sent again and answered.
    ch->Restart(true);
    const std::size_t before = port(ch).sent.size();
    ASSERT_TRUE(advanceUntil([&] { return ch->Timeouts == 1; }, 300));
    EXPECT_EQ(done[v], vDone) << "put back for another try";
    ASSERT_TRUE(advanceUntil([&] { return done[v] > vDone; }, 500));
    EXPECT_GT(port(ch).sent.size(), before);
    EXPECT_EQ(st->State, vx::ssConnected);
    EXPECT_EQ(v->Quality, vx::qGood);
}

TEST_F(Tcp, ClearingTheListDropsEveryRequestCountingNothingAndRestartingNothing)
{
    // With 1, a single time-out would ask for a restart; Clear must count nothing, so it restarts
    // nothing.
    vx::MaxBadComToReset = 1;
    TStation* st = tcpStation(2);
    TVariable* v = variable(st, VT_UI2, 3, 10);
    TVariable* w = variable(st, VT_UI2, 3, 40, 0);
    start();
    ASSERT_TRUE(connect(st));
    ASSERT_TRUE(silenceUntilARequestWaits(st));
    w->Value.setUI2(3);
    bool finished = true;
    ASSERT_EQ(w->WriteValue(finished), S_OK);
    const int vDone = done[v];
    const std::int32_t errors = st->ErrorCount, timeouts = st->TimeoutCount;

    // Clearing ends the read in flight and the queued write once each, clears pending marks and
    // the busy flag, and leaves the station's counters and state as they were.
    vx::SocketList->Clear();
    EXPECT_EQ(done[v], vDone + 1) << "the read in flight ended once";
    EXPECT_EQ(done[w], 1) << "and so did the queued write";
    EXPECT_EQ(v->ReadPending + w->WritePending, 0);
    EXPECT_FALSE(st->BusyInDatagram);
    EXPECT_EQ(st->ErrorCount, errors) << "nothing counted";
    EXPECT_EQ(st->TimeoutCount, timeouts);
    EXPECT_EQ(st->State, vx::ssConnected);
    EXPECT_EQ(st->Channel, nullptr);
    advance(1000);  // nothing left that could fire
    EXPECT_EQ(done[v], vDone + 1);
}

TEST_F(Tcp, AnExpiryThatAsksForARestartRunsItAfterTheScanAndBeforeTheNextRequest)
{
    // One bad exchange asks for a restart.
    vx::MaxBadComToReset = 1;
    TStation* st = tcpStation(2, "127.0.0.2", 200);
    TVariable* v = variable(st, VT_UI2, 3, 10);
    start();
    ASSERT_TRUE(connect(st));
    TWsSocket* ch = tcp(st);
    FakePort& line = port(ch);
    ASSERT_TRUE(silenceUntilARequestWaits(st));
    const int vDone = done[v];
    const int opens = line.opens;
    const std::size_t sent = line.sent.size();
    // The 200 ms time-out expires and is counted. One restart then opens the port anew before any
    // request leaves, and the read ends with the restart's stop.
    advance(200);
    EXPECT_EQ(ch->Timeouts, 1);
    EXPECT_EQ(line.opens, opens + 1) << "restarted once, connecting anew";
    EXPECT_EQ(line.sent.size(), sent) << "nothing went out before the restart";
    EXPECT_TRUE(ch->SentPackets.empty());
    EXPECT_EQ(done[v], vDone + 1) << "the retry went with the restart's stop";
    EXPECT_EQ(st->State, vx::ssConnected) << "the states are kept";
    EXPECT_TRUE(ch->Polling);
    // With answers allowed again, the read is served over the restarted connection without another
    // open.
    silent.clear();
    ASSERT_TRUE(advanceUntil([&] { return done[v] > vDone + 1 && v->Quality == vx::qGood; }, 1000));
    EXPECT_EQ(line.opens, opens + 1);
}

TEST_F(Tcp, AStationLeavingWithARequestInFlightTakesItAlong)
{
    // Once the station is freed; once its control word switches it to a standby at another
    // address.
    for (const bool freed : {false, true}) {
        SCOPED_TRACE(freed ? "freed" : "switched to its standby");
        TearDown();
        SetUp();
        TStation* a = tcpStation(2, "127.0.0.2", 300);
        TStation* b = tcpStation(3, "127.0.0.2", 300);
        a->Standby->ConnectionType = vx::ctTcp;
        a->Standby->IPAddress = "127.0.0.7";
        a->Standby->PortNumber = 502;
        a->Standby->BusAddress = 2;
        a->Standby->Timeout = 300;
        TVariable* va = variable(a, VT_UI2, 3, 10);
        TVariable* vb = variable(b, VT_UI2, 3, 10);
        start();
        ASSERT_TRUE(connect(a));
        ASSERT_TRUE(connect(b));
        TWsSocket* ch = tcp(a);
        FakePort& line = port(ch);
        // 100 ms answer latency keeps a's read in flight while a leaves.
        line.latencyMs = 100;
        // Waits until the unit in flight is a's.
        ASSERT_TRUE(advanceUntil([&] {
            return !ch->SentPackets.empty() && ch->SentPackets[0]->FirstStation() == a;
        }));
        const int aDone = done[va];
        if (freed) {
            vx::StationList->Clear();
        } else {
            a->SetControl(vx::ccEnabled | vx::ccUseStandby);
            ASSERT_NE(a->Channel, ch);
        }
        // The leaving station's request ends exactly once.
        EXPECT_EQ(done[va], aDone + 1) << "its hook ran once";
        // The unit keeps its place in SentPackets with its frame taken out, so the late answer
        // finds nothing to settle.
        ASSERT_EQ(ch->SentPackets.size(), 1u) << "the unit keeps its place";
        EXPECT_EQ(ch->SentPackets[0]->FirstFrame(), nullptr);
        if (!freed) {
            EXPECT_FALSE(a->BusyInDatagram);
            // Its late answer belongs to nothing; the other station goes on.
            const std::int32_t good = ch->GoodAnswers, bad = ch->BadAnswers;
            // b goes on being read; a's late answer counts neither good nor bad.
            ASSERT_TRUE(advanceUntil([&] { return done[vb] > 2 && ch->GoodAnswers > good + 1; }, 3000));
            EXPECT_EQ(ch->BadAnswers, bad);
            EXPECT_EQ(b->State, vx::ssConnected);
            EXPECT_EQ(vb->Quality, vx::qGood);
            EXPECT_EQ(done[va], aDone + 1) << "nothing settles it twice";
        } else {
            // Time runs on while the freed station's unit is still listed.
            advance(1000);
        }
    }
}

TEST_F(Tcp, AFrameThatCannotBeBuiltIsNeverPutOut)
{
    vx::MaxPacketLen = 16;  // a clock write needs 17 bytes
    TStation* st = tcpStation(2);
    TVariable* v = variable(st, VT_UI2, 3, 10);
    TVariable* clk = st->AddVariable();
    clk->CanonicalType = VT_DATE;
    clk->SetKind(vx::vkDateTime);
    clk->InitValue();
    start();
    ASSERT_TRUE(advanceUntil([&] { return v->Quality == vx::qGood; }));
    TWsSocket* ch = tcp(st);
    clk->Value.setDate(46365.25);
    bool finished = true;
    // The clock write is queued; building its frame then fails.
    ASSERT_EQ(clk->WriteValue(finished), S_OK);
    const std::int32_t errors = st->ErrorCount;
    advance(150);
    // No SetTID frame ever left.
    for (const auto& s : port(ch).sent)
        EXPECT_NE(serviceOf(s.frame), chantest::kSetTID);
    // The write ends once. It counts one station error and no time-out, and the station stays
    // failed until it connects again.
    EXPECT_EQ(done[clk], 1);
    EXPECT_EQ(st->ErrorCount, errors + 1);
    EXPECT_EQ(ch->Timeouts, 0) << "failed unsent, not timed out";
    EXPECT_EQ(st->State, vx::ssFailed);
    ASSERT_TRUE(connect(st));
}

TEST_F(Tcp, AStationSwitchedOntoAStartedChannelConnectsWhileTheOthersKeepTheirStates)
{
    TStation* x = tcpStation(2, "127.0.0.2");
    TStation* y = tcpStation(3, "127.0.0.3");
    TStation* blocked = tcpStation(4, "127.0.0.3");
    TStation* z = station(5, 1);  // serial, with its standby at y's address
    z->Standby->ConnectionType = vx::ctTcp;
    z->Standby->IPAddress = "127.0.0.3";
    z->Standby->BusAddress = 5;
    z->Standby->Timeout = 200;
    for (TStation* s : {x, y, blocked, z})
        variable(s, VT_UI2, 3, 10);
    // Control 0 blocks the station before start.
    blocked->SetControl(0);
    start();
    for (TStation* s : {x, y, z})
        ASSERT_TRUE(connect(s));
    EXPECT_EQ(blocked->State, vx::ssBlocked) << "a start leaves a blocked station blocked";
    TWsSocket* yc = tcp(y);
    const int xConnects = plc(x).served(plcsim::Service::Connect);
    const int yConnects = plc(y).served(plcsim::Service::Connect);
    const std::size_t ySent = port(yc).sent.size();

    // Switching z to its standby puts it on y's existing socket; no socket is added.
    z->SetControl(vx::ccEnabled | vx::ccUseStandby);
    EXPECT_EQ(z->Channel, yc);
    EXPECT_EQ(vx::SocketList->size(), 2u);
    EXPECT_EQ(x->State, vx::ssConnected);
    EXPECT_EQ(y->State, vx::ssConnected);
    EXPECT_EQ(blocked->State, vx::ssBlocked);
    // One simulator plays the PLC on both paths: its second Connect came over TCP.
    ASSERT_TRUE(advanceUntil(
        [&] { return z->State == vx::ssConnected && plc(z).served(plcsim::Service::Connect) == 2; }, 2000));
    const auto& sent = port(yc).sent;
    std::vector<int> toZ;
    // Collects, in order, the frames to bus 5 on y's socket since the switch; the first must be a
    // Connect.
    for (std::size_t i = ySent; i < sent.size(); ++i)
        if (destinationOf(sent[i].frame) == 5)
            toZ.push_back(serviceOf(sent[i].frame));
    ASSERT_FALSE(toZ.empty());
    EXPECT_EQ(toZ[0], chantest::kConnect) << "a Connect first on the new path";
    advance(1000);
    // A second later neither x nor y got another Connect, so z joining reset neither connection.
    EXPECT_EQ(plc(x).served(plcsim::Service::Connect), xConnects) << "the others were not set back";
    EXPECT_EQ(plc(y).served(plcsim::Service::Connect), yConnects);
    EXPECT_EQ(blocked->State, vx::ssBlocked);
}

}  // namespace
