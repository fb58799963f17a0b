// TCP channels end to end, in real time: the port layer's TCP client against the PLC
// simulator listening on loopback addresses, one simulated PLC address per 127.0.0.x. Waits
// are on events with a generous bound, never fixed sleeps.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "comm/channels/vx_comm.h"
#include "comm/channels/vx_socket.h"
#include "comm/model/vx_classes.h"
#include "comm/model/vx_station.h"
#include "comm/model/vx_variable.h"
#include "comm/protocol/vx_hook.h"
#include "comm/settings/vx_def.h"
#include "comm/text/vx_notify.h"
#include "platform/clock.h"
#include "tools/plcsim/simulator.h"
#include "tools/plcsim/transports.h"
#include "tests/log_capture.h"

#include "channel_settings.h"
#include "realtime_fixture.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using realtimetest::RealTimeTest;
using realtimetest::waitUntil;
using vx::TStation;
using vx::TVariable;
using vx::TWsSocket;

// Fixture that starts one simulator with its TCP listener per loopback address on first use, and
// counts each variable's finished requests together with the time the last one finished.
struct TcpLoopback : RealTimeTest {
    // The PLCs behind one loopback address.
    struct Plc {
        // The simulator is declared before the transport built on it, so it exists when the
        // transport is constructed and is destroyed after it.
        plcsim::Simulator sim;
        plcsim::TcpTransport tcp{sim};
    };
    // Keyed by the loopback address text; each Plc is held by pointer so it is built in place and
    // never copied or moved, and references returned by plcAt stay valid.
    std::map<std::string, std::unique_ptr<Plc>> plcs;
    // Compared with the transport's receivedUs times to measure how long after a request's arrival
    // it was reported done.
    std::map<TVariable*, std::int64_t> doneUs;  // plcsim::steadyMicros() of the last hook

    void SetUp() override
    {
        vx::Language = 1;
        vx::InitializeComm();
        chantest::UseChannelTestSettings();
        vx::CheckTimestamp = true;
        // The hook and the notifier capture this, so TearDown clears both before the fixture goes
        // away.
        vx::OnVariableRequestDone = [this](TVariable* v) {
            ++done[v];
            doneUs[v] = plcsim::steadyMicros();
        };
        vx::SetMessageNotifier([this](vx::TMessageKind, const std::string& text) { messages.push_back(text); });
    }
    void TearDown() override
    {
        // Communication is stopped before the comm layer is finalized, and the simulators are
        // dropped last, once nothing on the client side still uses their connections.
        vx::CommServer->StopCommunication();
        vx::OnVariableRequestDone = nullptr;
        vx::FinalizeComm();
        vx::ResetSettings();
        vx::SetMessageNotifier(nullptr);
        plcs.clear();
    }

    Plc& plcAt(const std::string& address)
    {
        auto& p = plcs[address];
        if (!p) {
            p = std::make_unique<Plc>();
            // Port 0 lets the system pick a free port; the port actually chosen is read back
            // through port() when a station is configured.
            p->tcp.listen(0, address);
        }
        return *p;
    }
    // A TCP station whose address text is `text`, served at the loopback address `at`
    // (the text itself when empty).
    TStation* station(std::int32_t bus, const std::string& text, std::string at = "", std::int32_t timeout = 500)
    {
        // A separate serving address lets the address text be something like "localhost" or a
        // zero-padded form while the simulator still listens on a plain loopback address.
        if (at.empty())
            at = text;
        Plc& p = plcAt(at);
        // A simulated station is added only once per bus on an address, so two TStations with the
        // same bus and serving address talk to the same simulated station.
        if (!p.sim.station(static_cast<std::uint8_t>(bus)))
            p.sim.addStation(static_cast<std::uint8_t>(bus)).setIdentity("HLX-7R  V2.31");
        TStation* st = vx::StationList->AddStation();
        st->Name = "PLC" + std::to_string(bus) + "@" + text;
        st->Primary->ConnectionType = vx::ctTcp;
        st->Primary->IPAddress = text;
        // Uses the port the listener really got, since it was opened on port 0.
        st->Primary->PortNumber = p.tcp.port();
        st->Primary->BusAddress = bus;
        st->Primary->Timeout = timeout;
        // The tests below check that stations with the same address text end up on one channel,
        // and that a different text gets its own channel.
        vx::SocketList->AssignStation(st);
        return st;
    }
    plcsim::Station& plc(const std::string& at, std::int32_t bus)
    {
        return *plcAt(at).sim.station(static_cast<std::uint8_t>(bus));
    }
    // dynamic_cast yields nullptr when the station's channel is not a TWsSocket.
    static TWsSocket* tcp(TStation* st) { return dynamic_cast<TWsSocket*>(st->Channel); }

    // True for an empty list, since there is nothing to fail.
    static bool allGood(const std::vector<TVariable*>& vars)
    {
        for (TVariable* v : vars)
            if (v->Quality != vx::qGood)
                return false;
        return true;
    }
};

TEST_F(TcpLoopback, StationsAreConnectedReadAndWrittenOverOneConnectionPerAddress)
{
    TStation* a = station(2, "127.0.0.2");
    TStation* b = station(3, "127.0.0.2");
    TStation* c = station(4, "127.0.0.3");
    plc("127.0.0.2", 2).poke(3, 10, Bytes{0x34, 0x12, 0xFB, 0xFF, 0xFF, 0xFF});
    plc("127.0.0.2", 3).poke(3, 10, Bytes{0xE8, 0x03});
    plc("127.0.0.3", 4).poke(3, 10, Bytes{0x00, 0x00, 0xC0, 0x3F});
    TVariable* a1 = variable(a, VT_UI2, 10);
    TVariable* a2 = variable(a, VT_I4, 12);
    TVariable* b1 = variable(b, VT_UI2, 10);
    TVariable* c1 = variable(c, VT_R4, 10);
    const std::vector<TVariable*> read = {a1, a2, b1, c1};
    // Every LastUpdate must be at or after this moment, so a value set before communication
    // started cannot pass.
    const double started = plat::clock().now();
    vx::CommServer->StartCommunication();
    // Checked at once after the start, before any answer has come in.
    ASSERT_EQ(a->Channel, b->Channel);
    ASSERT_NE(a->Channel, c->Channel);

    ASSERT_TRUE(waitUntil([&] { return allGood(read); }));
    EXPECT_EQ(a1->Value.toI4(), 0x1234);
    EXPECT_EQ(a2->Value.toI4(), -5);
    EXPECT_EQ(b1->Value.toI4(), 1000);
    EXPECT_EQ(c1->Value.toR8(), 1.5);
    for (TStation* s : {a, b, c}) {
        EXPECT_EQ(s->State, vx::ssConnected);
        EXPECT_EQ(s->Identity, "HLX-7R ");
        EXPECT_EQ(s->TimeStampVariable->Quality, vx::qGood) << "the PLC time stamp came with every read";
    }
    for (TVariable* v : read)
        EXPECT_GE(v->LastUpdate, started);

    // Cyclic, and written.
    plc("127.0.0.2", 3).poke(3, 10, Bytes{0x0F, 0x27});
    // A changed value showing up without any request from the test proves the variables are polled
    // cyclically.
    ASSERT_TRUE(waitUntil([&] { return b1->Value.toI4() == 9999; }));
    TVariable* w = variable(c, VT_I4, 40, 0);
    ASSERT_TRUE(write(w, [](com::Variant& value) { value.setI4(-123456); }));
    EXPECT_EQ(plc("127.0.0.3", 4).peek(3, 40, 4), (Bytes{0xC0, 0x1D, 0xFE, 0xFF}));
    plc("127.0.0.2", 2).poke(3, 50, Bytes{0x41});
    TVariable* bit3 = variable(a, VT_BOOL, 50, 0, 3);
    ASSERT_TRUE(write(bit3, [](com::Variant& value) { value.setBool(true); }));
    // Only bit 3 (0x08) is set: 0x41 becomes 0x49, and the other bits of the byte are kept.
    EXPECT_EQ(plc("127.0.0.2", 2).peek(3, 50, 1), (Bytes{0x49}));

    // One connection per address, one request at a time on it.
    for (const char* at : {"127.0.0.2", "127.0.0.3"}) {
        SCOPED_TRACE(at);
        const plcsim::TcpTransport& t = plcAt(at).tcp;
        EXPECT_EQ(t.connectionsAccepted(), 1);
        const auto& seen = t.received();
        ASSERT_GE(seen.size(), 4u);
        // Starting at the second request, each one must arrive no earlier than the answer to the
        // one before it, which shows the client never sends a request while another is still
        // outstanding.
        for (std::size_t i = 1; i < seen.size(); ++i) {
            EXPECT_GE(seen[i].receivedUs, seen[i - 1].answeredUs)
                << "request " << i << " came before the answer to the last";
            EXPECT_TRUE(seen[i].refused.empty()) << seen[i].refused;
        }
    }
    // Station b is left out because it shares a's channel.
    for (TStation* s : {a, c}) {
        EXPECT_EQ(s->Channel->BadAnswers, 0);
        EXPECT_EQ(s->Channel->Timeouts, 0);
    }
}

TEST_F(TcpLoopback, AnAnswerInTwoSegmentsCompletesWithTheSecondAndAStrayByteLeavesItToTheTimeOut)
{
    // A 600 ms timeout, so the stray case below can be told apart from the 200 ms split delay.
    TStation* st = station(2, "127.0.0.2", "", 600);
    TVariable* v = variable(st, VT_UI2, 10, 100);
    vx::CommServer->StartCommunication();
    ASSERT_TRUE(waitUntil([&] { return v->Quality == vx::qGood; }));
    plcsim::TcpTransport& t = plcAt("127.0.0.2").tcp;
    vx::TCOM* ch = st->Channel;

    struct Case {
        plcsim::StreamFault fault;
        std::int64_t atLeastMs;  // from the request's arrival to the end of the request
        std::int32_t bad;
    } cases[] = {
        {plcsim::StreamFault::Split, 200, 0},
        {plcsim::StreamFault::Stray, 600, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.fault));
        // The counters are read before each case so that only what that case adds is checked.
        const std::int32_t good = ch->GoodAnswers, bad = ch->BadAnswers;
        const int before = done[v];
        // The fault hits one answer to station 2, with 200 ms as its delay.
        t.addFault(c.fault, 1, {.ms = 200, .station = 2});
        ASSERT_TRUE(waitUntil([&] { return t.pendingFaults() == 0; }));
        // Since only one request is outstanding at a time, the last request received is the one
        // whose answer carries the fault.
        const std::int64_t arrived = t.received().back().receivedUs;
        ASSERT_TRUE(waitUntil([&] { return ch->GoodAnswers + ch->BadAnswers > good + bad; }));
        EXPECT_EQ(ch->BadAnswers, bad + c.bad);
        ASSERT_TRUE(waitUntil([&] { return done[v] > before; }));
        // With 20 ms of slack, the split case must end at least 180000 µs after arrival and the
        // stray case at least 580000 µs after it; the stray case does so without adding to
        // Timeouts.
        EXPECT_GE(doneUs[v] - arrived, (c.atLeastMs - 20) * 1000) << "not complete before";
        EXPECT_EQ(v->Quality, vx::qGood);
        EXPECT_EQ(ch->Timeouts, 0);
    }
}

TEST_F(TcpLoopback, AStationWhoseConnectionWasRefusedOrClosedIsConnectedAgainWithinTwoConnectRates)
{
    TStation* st = station(2, "127.0.0.2");
    TVariable* v = variable(st, VT_UI2, 10);
    plcsim::TcpTransport& t = plcAt("127.0.0.2").tcp;
    // Refusing before the start means the very first Connect fails.
    t.refuseConnections();
    vx::CommServer->StartCommunication();
    // Up to 3000 ms here, because the failure must come from a refused connect rather than from a
    // poll.
    ASSERT_TRUE(waitUntil([&] { return st->ErrorCount > 0; }, 3000));
    EXPECT_EQ(st->State, vx::ssFailed) << "failed at once";
    EXPECT_EQ(v->Quality, vx::qCommFailure);
    EXPECT_EQ(t.requestsReceived(), 0u);
    // ShowMessages is not set in this test, so a failure at this point raises no message.
    EXPECT_TRUE(messages.empty());

    QElapsedTimer listening;
    t.listenAgain();
    listening.start();
    ASSERT_TRUE(waitUntil([&] { return st->State == vx::ssConnected && v->Quality == vx::qGood; }));
    // Two periods plus the poll ticks that find each Connect due.
    EXPECT_LE(listening.elapsed(), 2 * vx::ConnectRate + 400);

    // The PLC closes the connection behind its next answer.
    const std::int32_t errors = st->ErrorCount;
    // The connection is closed right after the next answer, so the request that got that answer
    // still succeeds.
    t.closeAfter(1);
    ASSERT_TRUE(waitUntil([&] { return st->ErrorCount > errors; }, 3000));
    QElapsedTimer lost;
    lost.start();
    ASSERT_TRUE(waitUntil([&] { return st->State == vx::ssConnected; }));
    EXPECT_LE(lost.elapsed(), 2 * vx::ConnectRate + 400);
    // Refused attempts are never accepted, so the second accepted connection is the reconnect
    // after the close.
    ASSERT_TRUE(waitUntil([&] { return t.connectionsAccepted() == 2 && v->Quality == vx::qGood; }));
}

TEST_F(TcpLoopback, TheLogTellsOnceWhenAStationLosesItsConnectionAndOnceWhenItIsBack)
{
    TStation* st = station(2, "127.0.0.2");
    TVariable* v = variable(st, VT_UI2, 10);
    plcsim::TcpTransport& t = plcAt("127.0.0.2").tcp;
    // Captures only the station log category, so other output does not disturb the exact line
    // lists checked below.
    vxtest::LogCapture log("vx.comm.station");
    vx::CommServer->StartCommunication();
    ASSERT_TRUE(waitUntil([&] { return v->Quality == vx::qGood; }));
    EXPECT_TRUE(log.lines.empty()) << "the first connection is no change to tell";

    // The expected text names the station, its channel, the address and the listening port.
    const std::string where = "PLC2@127.0.0.2 on TCPSocket0 127.0.0.2:" + std::to_string(t.port());
    const std::string lost = where + ": communication lost (connection failure)";
    // The PLC goes off the network: its connection drops and new ones are refused.
    t.refuseConnections();
    ASSERT_TRUE(waitUntil([&] { return st->State == vx::ssFailed; }));
    const std::int32_t errors = st->ErrorCount;
    // Waiting for at least two more errors proves that repeated failures add no log lines after
    // the first "lost".
    ASSERT_TRUE(waitUntil([&] { return st->ErrorCount >= errors + 2; }));
    EXPECT_EQ(log.texts("vx.comm.station"), std::vector<std::string>{lost});
    EXPECT_EQ(log.lines.at(0).type, QtWarningMsg);

    t.listenAgain();
    ASSERT_TRUE(waitUntil([&] { return st->State == vx::ssConnected && v->Quality == vx::qGood; }));
    const std::int32_t good = st->GoodCount;
    // Three more good answers give a repeated "regained" line time to appear, had it been logged
    // more than once.
    ASSERT_TRUE(waitUntil([&] { return st->GoodCount >= good + 3; }));
    EXPECT_EQ(log.texts("vx.comm.station"), (std::vector<std::string>{lost, where + ": communication regained"}));
    EXPECT_EQ(log.lines.at(1).type, QtInfoMsg);
}

TEST_F(TcpLoopback, TheAddressTextChoosesTheChannelAndANameNeverConnects)
{
    TStation* a = station(2, "127.0.0.1");
    TStation* b = station(3, "127.0.0.1");
    // Same listener as a and b, but different address text, so this station must get its own
    // channel.
    TStation* c = station(4, "127.000.000.001", "127.0.0.1");
    TStation* d = station(5, "localhost", "127.0.0.1");
    std::vector<TVariable*> served;
    for (TStation* s : {a, b, c})
        served.push_back(variable(s, VT_UI2, 10));
    TVariable* unserved = variable(d, VT_UI2, 10);
    // With ShowMessages on, the failed open of the "localhost" channel reaches the notifier
    // captured in messages.
    vx::ShowMessages = true;
    vx::CommServer->StartCommunication();
    // Three channels for four stations: a and b share one.
    ASSERT_EQ(vx::SocketList->size(), 3u);
    EXPECT_EQ(a->Channel, b->Channel);
    EXPECT_EQ(a->Channel->Name, "TCPSocket0");
    EXPECT_EQ(c->Channel->Name, "TCPSocket1");
    EXPECT_EQ(d->Channel->Name, "TCPSocket2");
    EXPECT_EQ(messages, std::vector<std::string>{"Unable to open TCPIP socket"}) << "the name cannot be opened";

    // Waiting for d to reach two errors shows that it keeps retrying and keeps failing.
    ASSERT_TRUE(waitUntil([&] { return allGood(served) && d->ErrorCount >= 2; }));
    EXPECT_EQ(d->State, vx::ssFailed);
    EXPECT_EQ(unserved->Quality, vx::qCommFailure);
    EXPECT_FALSE(tcp(d)->Connected);
    // TCPSocket0 and TCPSocket1 each made one connection; the "localhost" channel made none.
    EXPECT_EQ(plcAt("127.0.0.1").tcp.connectionsAccepted(), 2) << "one per channel that has an address";
    // Bus 5 never got a Connect, which confirms that nothing from d reached the simulator.
    EXPECT_EQ(plc("127.0.0.1", 5).served(plcsim::Service::Connect), 0);
    EXPECT_TRUE(d->Channel->Polling);
    const std::int32_t good = a->Channel->GoodAnswers;
    // The failing channel does not stall the other channels' polling.
    ASSERT_TRUE(waitUntil([&] { return a->Channel->GoodAnswers > good + 5; })) << "the others keep polling";
}

TEST_F(TcpLoopback, AStationSwitchedToItsTcpStandbyJoinsTheChannelOfItsAddress)
{
    TStation* moving = station(2, "127.0.0.2");
    TStation* there = station(3, "127.0.0.3");
    TStation* elsewhere = station(4, "127.0.0.4");
    plcAt("127.0.0.3").sim.addStation(6).setIdentity("HLX-8W  V1.00");
    plc("127.0.0.3", 6).poke(3, 10, Bytes{0x37, 0x00});
    moving->Standby->ConnectionType = vx::ctTcp;
    moving->Standby->IPAddress = "127.0.0.3";
    moving->Standby->PortNumber = plcAt("127.0.0.3").tcp.port();
    moving->Standby->BusAddress = 6;
    moving->Standby->Timeout = 500;
    TVariable* m = variable(moving, VT_UI2, 10);
    const std::vector<TVariable*> others = {variable(there, VT_UI2, 10), variable(elsewhere, VT_UI2, 10)};
    vx::CommServer->StartCommunication();
    ASSERT_TRUE(waitUntil([&] { return allGood(others) && m->Quality == vx::qGood; }));
    vx::TCOM* before = moving->Channel;

    // The switch takes effect within this call: the channel is compared straight after it, without
    // waiting.
    moving->SetControl(vx::ccEnabled | vx::ccUseStandby);
    EXPECT_EQ(moving->Channel, there->Channel);
    EXPECT_NE(moving->Channel, before);
    ASSERT_TRUE(waitUntil([&] { return m->Value.toI4() == 0x37 && moving->State == vx::ssConnected; }));
    // Each count of one means the switch reconnected only the moved station; its neighbours were
    // not connected again.
    EXPECT_EQ(plc("127.0.0.3", 6).served(plcsim::Service::Connect), 1) << "a Connect first on the new path";
    EXPECT_EQ(plc("127.0.0.3", 3).served(plcsim::Service::Connect), 1) << "the others kept their states";
    EXPECT_EQ(plc("127.0.0.4", 4).served(plcsim::Service::Connect), 1);
    EXPECT_EQ(there->State, vx::ssConnected);
    EXPECT_EQ(elsewhere->State, vx::ssConnected);
    // Still one accepted connection: the moved station joined the existing connection instead of
    // opening its own.
    EXPECT_EQ(plcAt("127.0.0.3").tcp.connectionsAccepted(), 1);
}

TEST_F(TcpLoopback, NoEventReachesAFreedChannel)
{
    // The added latency keeps requests outstanding longer, so that more rounds free the channel
    // while a request is in flight.
    plcAt("127.0.0.2").tcp.setLatencyMs(3);
    // Freed at many different moments of its work, connection open and timer running,
    // without a stop first: the sanitizer build sees any event that still reaches it.
    for (int round = 0; round < 15; ++round) {
        SCOPED_TRACE(round);
        TStation* st = station(2, "127.0.0.2");
        TVariable* v = variable(st, VT_UI2, 10, 10);
        vx::CommServer->StartCommunication();
        vx::TSocket* ch = tcp(st);
        // round % 7 frees the channel after 1 to 7 good answers, which varies the point in its
        // cycle at which it is destroyed.
        ASSERT_TRUE(waitUntil([&] { return ch->GoodAnswers >= 1 + round % 7; }));
        const int before = done[v];
        // Read before Clear, because the channel and its packet list no longer exist afterwards.
        const bool inFlight = !ch->SentPackets.empty();
        vx::SocketList->Clear();
        EXPECT_EQ(st->Channel, nullptr);
        // The request in flight is reported done exactly once during the Clear, and no report
        // comes when none was in flight.
        EXPECT_EQ(done[v], before + (inFlight ? 1 : 0)) << "the request in flight ended with it";
        const plcsim::TcpTransport& t = plcAt("127.0.0.2").tcp;
        // The listener sees the client side closed once the freed channel is gone.
        ASSERT_TRUE(waitUntil([&] { return t.openConnections() == 0; }));
        vx::CommServer->StopCommunication();
        vx::StationList->Clear();
        // Counts are keyed by variable pointer, and a new variable may reuse a freed one's
        // address, so old counts must not carry into the next round.
        done.clear();
    }
}

}  // namespace
