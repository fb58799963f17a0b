// A serial line end to end, in real time: the channel with the port layer's serial port on a
// pseudo-terminal, the PLC simulator on its master side. Waits are on events with a generous
// bound, never fixed sleeps.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "comm/channels/vx_channel.h"
#include "comm/channels/vx_comm.h"
#include "comm/model/vx_classes.h"
#include "comm/model/vx_station.h"
#include "comm/model/vx_variable.h"
#include "comm/protocol/vx_hook.h"
#include "comm/settings/vx_def.h"
#include "comm/text/vx_notify.h"
#include "platform/clock.h"
#include "platform/port/comports.h"
#include "tools/plcsim/simulator.h"
#include "tools/plcsim/transports.h"
#include "tests/log_capture.h"

#include "realtime_fixture.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using realtimetest::RealTimeTest;
using realtimetest::waitUntil;
using vx::TStation;
using vx::TVariable;

// COM number every station of these tests uses; SetUp maps it to the pseudo-terminal, so a channel
// opening this port reaches the simulator.
constexpr int kCom = 9;

// Fixture for a real serial line: one simulator behind one pseudo-terminal, shared by every
// station a test adds. Comm settings are installed fresh for each test and reset after it.
struct SerialLine : RealTimeTest {
    plcsim::Simulator sim;
    // Declared after sim, so it is built on a simulator that already exists.
    plcsim::PtyTransport pty{sim};
    // Clock time of the latest end of a request, per variable, in the clock's day units; the first
    // test compares it with LastUpdate.
    std::map<TVariable*, double> doneAt;

    void SetUp() override
    {
        // Opened first, because the mapping below takes the slave path it reports.
        pty.open();
        plat::setComPortDevice(kCom, pty.slavePath());
        vx::Language = 1;
        vx::InitializeComm();
        vx::ServerAddress = 126;
        vx::MaxPacketLen = 255;
        vx::MaxBadCommCount = 3;
        // In ms. Reconnects after a failure then come well inside the wait bound.
        vx::ConnectRate = 500;
        vx::CommDelay = 0;
        vx::CheckTimestamp = true;
        // Counts each ended request in done and stamps when it ended; tests wait on these counts
        // and compare LastUpdate with the stamp.
        vx::OnVariableRequestDone = [this](TVariable* v) {
            ++done[v];
            doneAt[v] = plat::clock().now();
        };
        vx::SetMessageNotifier([this](vx::TMessageKind, const std::string& text) { messages.push_back(text); });
    }
    void TearDown() override
    {
        // Communication stops and the hook is cleared before FinalizeComm, so no request ending
        // during teardown calls into a fixture being destroyed.
        vx::CommServer->StopCommunication();
        vx::OnVariableRequestDone = nullptr;
        vx::FinalizeComm();
        vx::ResetSettings();
        vx::SetMessageNotifier(nullptr);
        // Drops the COM mappings so the next test starts with no port mapped.
        plat::clearComPortDevices();
    }

    // Adds a serial station at 19200 baud with a 500 ms time-out on the given port and gives it
    // its channel. A simulator PLC is added at the low byte of bus only if none is there, so bus 2
    // and 258 would share one PLC; bus 259 makes PLC 3.
    TStation* station(std::int32_t bus, int com = kCom)
    {
        TStation* st = vx::StationList->AddStation();
        st->Name = "PLC" + std::to_string(bus);
        st->Primary->ConnectionType = vx::ctSerial;
        st->Primary->PortNumber = com;
        st->Primary->BaudRate = 19200;
        st->Primary->Parity = 2;
        st->Primary->BusAddress = bus;
        st->Primary->Timeout = 500;
        if (!sim.station(static_cast<std::uint8_t>(bus & 0xFF)))
            sim.addStation(static_cast<std::uint8_t>(bus & 0xFF)).setIdentity("HLX-7R  V2.31");
        vx::ComList->GetChannelForStation(st);
        return st;
    }
    // Finds the simulator PLC by the same low byte; station() must have added it first.
    plcsim::Station& plc(std::int32_t bus) { return *sim.station(static_cast<std::uint8_t>(bus & 0xFF)); }
};

TEST_F(SerialLine, TwoStationsOnOneLineAreReadAndWritten)
{
    TStation* a = station(2);
    TStation* b = station(259);  // bus address above 255: its low byte, 3, is on the line
    // Little-endian memory: 34 12 at address 10 reads as 0x1234, and FB FF FF FF at 12 reads as
    // the I4 -5.
    plc(2).poke(3, 10, Bytes{0x34, 0x12, 0xFB, 0xFF, 0xFF, 0xFF});
    // 00 00 C0 3F at 20 is the R4 1.5. The byte 04 at 24 has bit 2 set, which a4 reads as true.
    plc(2).poke(3, 20, Bytes{0x00, 0x00, 0xC0, 0x3F, 0x04});
    // E8 03 is 1000 at address 100. The six bytes from 102 are "Vorn" and two zero bytes, all kept
    // because StringLength is 6.
    plc(3).poke(3, 100, Bytes{0xE8, 0x03, 'V', 'o', 'r', 'n', 0x00, 0x00});
    TVariable* a1 = variable(a, VT_UI2, 10);
    TVariable* a2 = variable(a, VT_I4, 12);
    TVariable* a3 = variable(a, VT_R4, 20);
    TVariable* a4 = variable(a, VT_BOOL, 24, 50, 2);
    TVariable* b1 = variable(b, VT_UI2, 100);
    TVariable* b2 = variable(b, VT_BSTR, 102);
    b2->StringLength = 6;
    const std::vector<TVariable*> read = {a1, a2, a3, a4, b1, b2};
    const double started = plat::clock().now();
    vx::CommServer->StartCommunication();
    vx::TCOM* ch = a->Channel;
    // Both stations are on the same COM port, so they must share one channel and its request
    // sequence.
    ASSERT_EQ(b->Channel, ch) << "one channel for the line";

    // Waits until every variable of both stations reads good. If the bound runs out, the message
    // reports the channel's counters.
    ASSERT_TRUE(waitUntil([&] {
        for (TVariable* v : read)
            if (v->Quality != vx::qGood)
                return false;
        return true;
    })) << "good answers " << ch->GoodAnswers << ", bad " << ch->BadAnswers << ", time-outs " << ch->Timeouts;
    EXPECT_EQ(a->State, vx::ssConnected);
    EXPECT_EQ(b->State, vx::ssConnected);
    // Only the first seven characters of the simulator's "HLX-7R  V2.31" are kept.
    EXPECT_EQ(a->Identity, "HLX-7R ");
    // b's PLC has the same identity text, which gives class 5.
    EXPECT_EQ(b->CpuClass, 5);
    EXPECT_EQ(a1->Value.toI4(), 0x1234);
    EXPECT_EQ(a2->Value.toI4(), -5);
    EXPECT_EQ(a3->Value.toR8(), 1.5);
    EXPECT_EQ(a4->Value.toBool(), true);
    EXPECT_EQ(b1->Value.toI4(), 1000);
    EXPECT_EQ(b2->Value.toUtf8(), std::string("Vorn\0\0", 6));
    for (TVariable* v : read) {
        SCOPED_TRACE(v->GetFullName());
        // Stamped when the answer was taken up, just before the request ended.
        EXPECT_GE(v->LastUpdate, started);
        EXPECT_LE(v->LastUpdate, doneAt[v]);
        // LastUpdate and doneAt are in days. Multiplying by 86400000 gives ms, so the stamp must
        // come less than 50 ms before the request ended.
        EXPECT_LT((doneAt[v] - v->LastUpdate) * 86400000.0, 50.0);
    }
    EXPECT_EQ(a->TimeStampVariable->Quality, vx::qGood) << "the PLC time stamp came with every read";
    EXPECT_EQ(ch->BadAnswers, 0);
    EXPECT_EQ(ch->Timeouts, 0);

    // Cyclic: new values arrive without being asked for.
    const double first = a1->LastUpdate;
    // Only cyclic reading can bring these in. 78 56 is 0x5678, and 0F 27 is 0x270F = 9999.
    plc(2).poke(3, 10, Bytes{0x78, 0x56});
    plc(3).poke(3, 100, Bytes{0x0F, 0x27});
    ASSERT_TRUE(waitUntil([&] { return a1->Value.toI4() == 0x5678 && b1->Value.toI4() == 9999; }));
    EXPECT_GT(a1->LastUpdate, first);

    // Writes reach the PLC's memory.
    TVariable* w = variable(a, VT_I4, 40, 0);
    ASSERT_TRUE(write(w, [](com::Variant& value) { value.setI4(-123456); }));
    // -123456 is 0xFFFE1DC0, stored low byte first.
    EXPECT_EQ(plc(2).peek(3, 40, 4), (Bytes{0xC0, 0x1D, 0xFE, 0xFF}));
    TVariable* wb = variable(b, VT_UI2, 120, 0);
    ASSERT_TRUE(write(wb, [](com::Variant& value) { value.setUI2(0xBEEF); }));
    // 0xBEEF stored low byte first.
    EXPECT_EQ(plc(3).peek(3, 120, 2), (Bytes{0xEF, 0xBE}));

    // A Boolean write sets its one bit and leaves the others of the byte.
    plc(2).poke(3, 50, Bytes{0x41});
    TVariable* bit3 = variable(a, VT_BOOL, 50, 0, 3);
    ASSERT_TRUE(write(bit3, [](com::Variant& value) { value.setBool(true); }));
    // Setting bit 3 turns 0x41 into 0x49. Clearing bit 6 next gives 0x09, so bits 0 and 3 are all
    // that is left.
    EXPECT_EQ(plc(2).peek(3, 50, 1), (Bytes{0x49}));
    TVariable* bit6 = variable(a, VT_BOOL, 50, 0, 6);
    ASSERT_TRUE(write(bit6, [](com::Variant& value) { value.setBool(false); }));
    EXPECT_EQ(plc(2).peek(3, 50, 1), (Bytes{0x09}));
    // Each Boolean write is one WriteB service, two in all.
    EXPECT_EQ(plc(2).served(plcsim::Service::WriteB), 2);

    // Neither the cyclic reads nor the writes cost a bad answer or a time-out at any point in the
    // test.
    EXPECT_EQ(ch->BadAnswers, 0);
    EXPECT_EQ(ch->Timeouts, 0);
}

TEST_F(SerialLine, AMissingDeviceGivesTheStartFailureTextOnlyWhenMessagesAreShown)
{
    // A path of this test's own: the serial library locks by device name across processes.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Port 11 points at a path inside a fresh temporary directory that is never created, so
    // opening the port fails.
    plat::setComPortDevice(11, dir.filePath("no-such-tty").toStdString());
    // Runs with ShowMessages on and then off. Both lists are cleared at the end of each round, so
    // the second round builds its station and channel anew.
    for (const bool show : {true, false}) {
        SCOPED_TRACE(show);
        messages.clear();
        vx::ShowMessages = show;
        TStation* st = station(2, 11);
        variable(st, VT_UI2, 10);
        vx::CommServer->StartCommunication();
        if (show)
            EXPECT_EQ(messages, std::vector<std::string>{"Port COM11 was not found, or port is busy!"});
        else
            EXPECT_TRUE(messages.empty());
        // A failed open leaves the channel not polling, whether or not the text was shown.
        EXPECT_FALSE(st->Channel->Polling);
        vx::CommServer->StopCommunication();
        vx::ComList->Clear();
        vx::StationList->Clear();
    }
}

TEST_F(SerialLine, TheLogTellsOnceWhenAStationLosesItsLineAndOnceWhenItIsBack)
{
    // Each case cuts the line one way, restores it, and names the reason the lost-line message
    // must carry.
    struct Case {
        const char* name;
        std::function<void(std::unique_ptr<plcsim::PtyTransport>&)> cut, restore;
        const char* reason;
    };
    QTemporaryDir gone;
    ASSERT_TRUE(gone.isValid());
    // Builds a new transport over the same simulator and maps com to its slave path. It is used
    // for the first line and again to replace a removed one.
    const auto newLine = [this](std::unique_ptr<plcsim::PtyTransport>& line, int com) {
        line = std::make_unique<plcsim::PtyTransport>(sim);
        line->open();
        plat::setComPortDevice(com, line->slavePath());
    };
    const Case cases[] = {
        {"the PLC stops answering", [this](auto&) { sim.addFault(plcsim::Fault::Drop, 1000000); },
         [this](auto&) { sim.clearFaults(); }, "time-out"},
        {"its answers are garbled", [this](auto&) { sim.addFault(plcsim::Fault::BadChecksum, 1000000); },
         [this](auto&) { sim.clearFaults(); }, "bad answers"},
        // The device goes away with the far end, and a new one takes the port's place. The
        // port's path names a device of this test's own meanwhile: another test's new
        // pseudo-terminal may take the number of the one gone.
        {"the line's device is gone",
         [&](auto& line) {
             // Destroying the transport closes the master side the channel was talking to.
             line.reset();
             plat::setComPortDevice(kCom + 1, gone.filePath("tty-gone").toStdString());
         },
         [&](auto& line) { newLine(line, kCom + 1); }, "line failure"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<plcsim::PtyTransport> line;
        // Each case has its own transport on port kCom + 1, so the fixture's pty on kCom stays
        // unused.
        newLine(line, kCom + 1);
        TStation* st = station(2, kCom + 1);
        TVariable* v = variable(st, VT_UI2, 10);
        vxtest::LogCapture log("vx.comm.station");
        vx::CommServer->StartCommunication();
        ASSERT_TRUE(waitUntil([&] { return v->Quality == vx::qGood; }));
        EXPECT_TRUE(log.lines.empty()) << "the first connection is no change to tell";

        // With kCom + 1 = 10 this is, e.g., "PLC2 on COM10: communication lost (time-out)".
        const std::string lost = "PLC2 on COM" + std::to_string(kCom + 1) + ": communication lost (" + c.reason + ")";
        const std::string back = "PLC2 on COM" + std::to_string(kCom + 1) + ": communication regained";
        c.cut(line);
        ASSERT_TRUE(waitUntil([&] { return st->State == vx::ssFailed; }));
        // It stays down through two more Connects, and says nothing more.
        const std::int32_t errors = st->ErrorCount;
        ASSERT_TRUE(waitUntil([&] { return st->ErrorCount >= errors + 2; }));
        EXPECT_EQ(log.texts("vx.comm.station"), std::vector<std::string>{lost});
        // The lost message is logged as a warning.
        EXPECT_EQ(log.lines.at(0).type, QtWarningMsg);

        c.restore(line);
        ASSERT_TRUE(waitUntil([&] { return st->State == vx::ssConnected && v->Quality == vx::qGood; }));
        const std::int32_t good = st->GoodCount;
        // Three more good answers give the log room to repeat the regained line; it must still
        // hold exactly lost, then back.
        ASSERT_TRUE(waitUntil([&] { return st->GoodCount >= good + 3; }));
        EXPECT_EQ(log.texts("vx.comm.station"), (std::vector<std::string>{lost, back}));

        // Stopped and cleared, so the next case starts with no station and no channel.
        vx::CommServer->StopCommunication();
        vx::ComList->Clear();
        vx::StationList->Clear();
    }
}

TEST_F(SerialLine, NoEventReachesAFreedChannel)
{
    // 3 ms of latency on each answer keeps requests in flight long enough for some frees to catch
    // one mid-answer.
    pty.setLatencyMs(3);
    // Freed at many different moments of its work, port open and timer running, without a
    // stop first: the sanitizer build sees any event that still reaches it.
    for (int round = 0; round < 15; ++round) {
        SCOPED_TRACE(round);
        TStation* st = station(2);
        TVariable* v = variable(st, VT_UI2, 10, 10);
        vx::CommServer->StartCommunication();
        vx::TCOM* ch = st->Channel;
        // Waits for 1 to 7 good answers depending on the round, so the channel is freed at
        // different points of its cycle.
        ASSERT_TRUE(waitUntil([&] { return ch->GoodAnswers >= 1 + round % 7; }));
        bool ran = false;
        // This queued call runs only when something spins the event loop. If ran is still false
        // after the free, the destructor processed no events.
        QMetaObject::invokeMethod(qApp, [&ran] { ran = true; }, Qt::QueuedConnection);
        const int before = done[v];
        const bool inFlight = ch->CurrentPacket != nullptr;
        // Removing the last channel from the list frees it while its port is open and its timer
        // running.
        vx::ComList->items().pop_back();
        EXPECT_FALSE(ran) << "the destructor ran no events";
        EXPECT_EQ(st->Channel, nullptr);
        // A request in flight at the free ends exactly once, through the hook; with none in
        // flight, no request ends.
        EXPECT_EQ(done[v], before + (inFlight ? 1 : 0)) << "the request in flight ended with it";
        // Whatever was on its way arrives at a line nobody listens to.
        ASSERT_TRUE(waitUntil([&] { return ran && pty.answersSent() == pty.requestsSeen(); }));
        vx::CommServer->StopCommunication();
        vx::StationList->Clear();
        done.clear();
    }
}

}  // namespace
