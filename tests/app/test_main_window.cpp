// The main window: its start timer and the start-up period, the pulse and its guard, the
// monitor events, changes of the clock, the tray, the placement, the caption and the
// exceptions that reach the event loop.
#include "app/main_window.h"

#include <QApplication>
#include <QDialog>
#include <QScreen>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <stdexcept>
#include <tuple>
#include <string>
#include <vector>

#include "app/app_exception.h"
#include "app/form_placement.h"
#include "comm/model/vx_variable.h"
#include "editor/frm_config.h"
#include "editor/widgets/control_props.h"
#include "opc/opc_group.h"
#include "opc/opc_item.h"
#include "opc/opc_server.h"
#include "platform/clockwatch.h"
#include "tests/app/main_fixture.h"

namespace {

using apptest::Put;
using opctest::Callback;
using vos::TMonitorCall;

// Indentation nests station A under the server node and the variables V and W under A, so the
// tests below address items as "A.V" and "A.W".
constexpr char kStation[] = "server\n  station Name=A\n    variable Name=V\n    variable Name=W\n";

// Adds no members; every test uses the MainFixture members as they are, such as window, server,
// tray, client, sink and scheduler.
class MainWindow : public apptest::MainFixture {};

TEST_F(MainWindow, IsBuiltAsTheProgramExpects)
{
    // Empty config text means no station, so this start keeps the window in view.
    StartOnConfig("");
    EXPECT_EQ(vos::F_Main, window.get());
    EXPECT_EQ(window->objectName(), "F_Main");
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->size(), QSize(866, 615));
    EXPECT_EQ(window->minimumSize(), QSize(713, 500));
    // With this off, hiding the main window or closing a dialog while it is hidden does not end
    // the event loop; the tray test below depends on it.
    EXPECT_FALSE(QApplication::quitOnLastWindowClosed());
    // Both frames fill the client area, one stack, the editor in front.
    auto* frames = window->findChild<QStackedWidget*>();
    ASSERT_NE(frames, nullptr);
    EXPECT_EQ(window->centralWidget(), frames);
    EXPECT_EQ(frames->currentWidget()->objectName(), "Frm_Config");
    EXPECT_NE(window->findChild<QWidget*>("Frm_Runtime"), nullptr);
    // ViewRuntime only changes which page of the stack is in front; both pages stay children of
    // the window.
    window->ViewRuntime();
    EXPECT_EQ(frames->currentWidget()->objectName(), "Frm_Runtime");
    // The caption names Untitled.cfg until a config file name is set.
    EXPECT_EQ(window->windowTitle(), "Vorn OPC Server - Untitled.cfg");
    // The monitor was set up, and told of the channels after registering.
    ASSERT_GE(MonitorCalls().size(), 2u);
    EXPECT_EQ(MonitorCalls()[0], TMonitorCall{TMonitorCall::Init});
    EXPECT_EQ(MonitorCalls()[1], TMonitorCall{TMonitorCall::FillComList});

    // The caption follows the name at once and shows the full path, with its spaces, after the
    // fixed prefix.
    vos::SetConfigFileName("/plant/Line 2.cfg");
    EXPECT_EQ(window->windowTitle(), "Vorn OPC Server - /plant/Line 2.cfg");
    // The start-up period is still open here: StartingUp is set and the start timer runs with a
    // 5000 ms interval.
    EXPECT_TRUE(window->StartingUp);
    EXPECT_TRUE(window->StartTimer().enabled());
    EXPECT_EQ(window->StartTimer().interval(), 5000);
    EXPECT_NE(vos::ControlPropsList, nullptr);
    // FormDestroy frees the global control property list and sets it back to null.
    window->FormDestroy();
    EXPECT_EQ(vos::ControlPropsList, nullptr);
}

// --- The start timer and the start-up period ---

struct StartCase {
    // The instantiation's name generator uses this text as the test's suffix, so each name must be
    // a valid, unique identifier.
    const char* name;
    bool station;  // a station beside the server node
    // What happens 1 s into the 5 s start period; the late client events wait until the timer has
    // fired.
    enum Event { None, LeftClick, RightClick, ClientEarly, ClientLate, StationThenClientLate } event;
    // Whether the window is hidden once 10 s or more have passed since the start.
    bool hiddenAtEnd;
};

class MainStartTimer : public apptest::MainFixture, public ::testing::WithParamInterface<StartCase> {};

// The timeline is 1 s, the event, then 9 s more, so every case ends well past the 5000 ms start
// timer.
TEST_P(MainStartTimer, HidesOnlyWithStationsAndWithoutAClick)
{
    const StartCase& c = GetParam();
    StartOnConfig(c.station ? kStation : "");
    scheduler.advance(1000);
    switch (c.event) {
    case StartCase::LeftClick:
    case StartCase::RightClick:
        // A left click ends the start-up period and stops the timer; a right click leaves both
        // running.
        QTest::mouseClick(window->Frm_Config(), c.event == StartCase::LeftClick ? Qt::LeftButton : Qt::RightButton);
        EXPECT_EQ(window->StartingUp, c.event == StartCase::RightClick);
        EXPECT_EQ(window->StartTimer().enabled(), c.event == StartCase::RightClick);
        break;
    case StartCase::ClientEarly:
        // A client connecting during the period ends it at once, and the window hides only when a
        // station exists.
        client = std::make_unique<opctest::TestClient>();
        // At once, not when the 5 s are over.
        EXPECT_EQ(window->isHidden(), c.station);
        EXPECT_FALSE(window->StartingUp);
        EXPECT_FALSE(window->StartTimer().enabled());
        break;
    case StartCase::ClientLate:
    case StartCase::StationThenClientLate:
        // 1000 + 5000 ms passes the 5000 ms interval, so the timer has fired and hidden the window
        // only when a station exists.
        scheduler.advance(5000);
        EXPECT_EQ(window->isHidden(), c.station);
        // A tray click shows the window again, so the late client finds it visible; the guard
        // skips the click when there is no tray.
        if (tray)
            tray->Click();
        ASSERT_TRUE(window->isVisible());
        if (c.event == StartCase::StationThenClientLate) {
            // Added without a click: by keyboard or pop-up menu.
            vos::TConfigNode* top = server->Editor().Tree().Root()->Child(0);
            ASSERT_NE(server->Editor().NewObjectExecute(vos::ntStation, top), nullptr);
        }
        // This client comes after the period has ended, so in the StationThenClientLate case the
        // window stays visible even though a station now exists.
        client = std::make_unique<opctest::TestClient>();
        break;
    case StartCase::None:
        break;
    }
    // Ends the run at 10 s, or 15 s in the late cases.
    scheduler.advance(9000);
    EXPECT_EQ(window->isHidden(), c.hiddenAtEnd);
    EXPECT_FALSE(window->StartingUp) << "the start-up period ends in every case";
    EXPECT_FALSE(window->StartTimer().enabled());
    // Counts FullCollapse calls. StationClientLate collapses when the window hides at 6 s, yet
    // ends visible after the tray click; StationLeftClick never hides and never collapses.
    const bool collapsed =
        std::count(MonitorCalls().begin(), MonitorCalls().end(), TMonitorCall{TMonitorCall::FullCollapse}) > 0;
    EXPECT_EQ(collapsed, c.station && c.event != StartCase::LeftClick) << "the runtime tree collapses as it hides";
    // The client is released here, before the fixture tears down the server it is connected to.
    client.reset();
}

// Only three rows end hidden: a station with no event, a station with a right click, and a station
// whose client came early.
INSTANTIATE_TEST_SUITE_P(
    Cases, MainStartTimer,
    ::testing::Values(StartCase{"ServerOnly", false, StartCase::None, false},
                      StartCase{"ServerOnlyLeftClick", false, StartCase::LeftClick, false},
                      StartCase{"ServerOnlyClientEarly", false, StartCase::ClientEarly, false},
                      StartCase{"ServerOnlyClientLate", false, StartCase::ClientLate, false},
                      StartCase{"ServerOnlyStationAddedThenClientLate", false, StartCase::StationThenClientLate, false},
                      StartCase{"Station", true, StartCase::None, true},
                      StartCase{"StationLeftClick", true, StartCase::LeftClick, false},
                      StartCase{"StationRightClick", true, StartCase::RightClick, true},
                      StartCase{"StationClientEarly", true, StartCase::ClientEarly, true},
                      StartCase{"StationClientLate", true, StartCase::ClientLate, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MainWindow, HeadlessRunsTheSameStartWithoutAWindow)
{
    // Must be set before StartOnConfig, which reads it while building the window.
    headless = true;
    StartOnConfig(kStation);
    // The window object exists but is never shown, and the runtime frame, monitor trace, stack and
    // tray are all absent.
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(window->Frm_Runtime(), nullptr);
    EXPECT_EQ(window->MonitorTrace(), nullptr);
    EXPECT_EQ(window->findChild<QStackedWidget*>(), nullptr);
    EXPECT_EQ(tray, nullptr);
    // The pulse timer runs headless too, so groups are still served.
    EXPECT_TRUE(window->PulseTimer().enabled());
    EXPECT_EQ(opc::OPCRegistry, server->Registry());

    // A client ends the start-up period and its first item starts communication.
    Connect({"A.V"});
    EXPECT_FALSE(window->StartingUp);
    EXPECT_FALSE(window->StartTimer().enabled());
    // Communication starts only once the queued work has run, not inside Connect.
    LoopBack();
    EXPECT_TRUE(vx::CommServer->Running);
    // 6000 ms is past the start timer; headless, the window does not appear.
    scheduler.advance(6000);
    EXPECT_FALSE(window->isVisible());
    EXPECT_GT(DataChanges(), 0u) << "the pulse drives the groups";
}

// --- The pulse ---

class MainPulse : public apptest::MainFixture {};

// Checks that the pulse does not re-enter itself when a client callback pumps the loop.
TEST_F(MainPulse, NoTickRunsInsideAnotherWhileAClientRunsTheLoop)
{
    StartOnConfig(kStation);
    Connect({"A.V", "A.W"});
    int depth = 0;
    int deepest = 0;
    std::vector<bool> pulseOnInCallback;
    // Called for each client callback; it runs timers and events inside the callback, the way a
    // client waiting on the loop would.
    sink->onCall = [&](const Callback&) {
        ++depth;
        deepest = std::max(deepest, depth);
        pulseOnInCallback.push_back(window->PulseTimer().enabled());
        // The client lets the loop and every timer run meanwhile.
        scheduler.advance(500);
        QCoreApplication::processEvents();
        --depth;
    };
    // 3000 ms gives room for several ticks, each of which can call back.
    scheduler.advance(3000);
    ASSERT_FALSE(pulseOnInCallback.empty());
    // deepest stays 1 only if no tick started while an earlier tick's callback was still running.
    EXPECT_EQ(deepest, 1);
    // The pulse timer is off in every callback, which is how nesting is prevented.
    EXPECT_EQ(std::count(pulseOnInCallback.begin(), pulseOnInCallback.end(), true), 0);
    // Once the tick is over, the timer is back on.
    EXPECT_TRUE(window->PulseTimer().enabled());
}

// The parameter chooses whether ShowMessages=1 is in the settings.
class MainPulseException : public apptest::MainFixture, public ::testing::WithParamInterface<bool> {};

TEST_P(MainPulseException, IsOnAgainAfterAnException)
{
    const bool showMessages = GetParam();
    StartOnConfig(kStation, showMessages ? "ShowMessages=1\n" : "");
    Connect({"A.V"});
    bool thrown = false;
    // Only the first callback throws; later ones return normally so later ticks can be checked.
    sink->onCall = [&](const Callback&) {
        if (!thrown) {
            thrown = true;
            throw std::runtime_error("the client's callback failed");
        }
    };
    scheduler.advance(1000);
    ASSERT_TRUE(thrown);
    // The timer is turned on again even though the tick ended with an exception.
    EXPECT_TRUE(window->PulseTimer().enabled());
    EXPECT_TRUE(Logged("Exception: the client's callback failed"));
    // An error box, when there is one, appears only after the loop runs, never inside the failing
    // tick.
    LoopBack();
    EXPECT_EQ(errorBoxes.size(), showMessages ? 1u : 0u);
    // The program goes on: later ticks report.
    const std::size_t calls = DataChanges();
    SetQuality("V", vx::qGood);
    scheduler.advance(1000);
    EXPECT_EQ(DataChanges(), calls + 1);
}

INSTANTIATE_TEST_SUITE_P(ShowMessages, MainPulseException, ::testing::Bool());

TEST_F(MainPulse, IdleWhilePulseEnabledIsOff)
{
    StartOnConfig(kStation);
    // A group that reports once a minute, unless forced.
    Connect({"A.V"}, 60000);
    scheduler.advance(1000);
    const std::size_t before = DataChanges();
    // The first values arrive as exactly one callback.
    ASSERT_EQ(before, 1u) << "the first values";
    // A server object tearing down its groups switches the pulse off meanwhile; forced
    // updates wait too.
    opc::PulseEnabled = false;
    SetQuality("V", vx::qGood);
    // WMTimeChange asks for a forced update, which must wait for the flag.
    window->WMTimeChange();
    scheduler.advance(2000);
    EXPECT_EQ(DataChanges(), before);
    EXPECT_TRUE(window->PulseTimer().enabled()) << "the timer keeps ticking";
    opc::PulseEnabled = true;
    // One more pulse interval after the flag is back on is enough for the forced update to arrive,
    // as one callback.
    scheduler.advance(window->PulseTimer().interval());
    EXPECT_EQ(DataChanges(), before + 1) << "the forced update waited for the pulse";
}

// --- Monitor events ---

struct MonitorCase {
    const char* name;
    // The event code given to OnOPCMonitorEvent; the table names each code and also tries codes
    // outside the range it handles.
    int code;
    // Which object goes with the event; NullItem passes an item pointer that is null.
    enum Obj { Server, Group, Item, NullItem } obj;
    // Expected calls; objects and nodes named by the same letters (S, G, I; '-' none).
    std::vector<std::string> calls;
};

class MainMonitor : public apptest::MainFixture, public ::testing::WithParamInterface<MonitorCase> {};

TEST_P(MainMonitor, FollowsTheTable)
{
    const MonitorCase& c = GetParam();
    StartOnConfig(kStation);
    Connect({"A.V"});
    LoopBack();
    // The sizes are checked before indexing, so the single group and item below exist.
    opc::TDA2* const da = client->object();
    ASSERT_EQ(da->Groups.size(), 1u);
    opc::TOPCGroup* const grp = da->Groups[0];
    ASSERT_EQ(grp->Items.size(), 1u);
    opc::TOPCItem* const item = grp->Items[0].get();
    // Every object got its node from the monitor when it came; a node stands for its object.
    ASSERT_NE(da->RuntimeNode, nullptr);
    ASSERT_NE(grp->RuntimeNode, nullptr);
    ASSERT_NE(item->RuntimeNode, nullptr);
    // Maps an object or its runtime node to the same letter, so expected calls need not say which
    // of the two a call used; '?' marks any other pointer.
    const auto name = [&](const void* p) -> std::string {
        if (p == nullptr)
            return "-";
        return p == da || p == da->RuntimeNode      ? "S"
               : p == grp || p == grp->RuntimeNode  ? "G"
               : p == item || p == item->RuntimeNode ? "I"
                                                     : "?";
    };
    vos::TMonitorTrace& monitor = *window->MonitorTrace();
    // Earlier calls from connecting are dropped, so only this event's calls are compared.
    monitor.ClearCalls();
    const bool running = vx::CommServer->Running;
    // Communication is stopped first so the check below shows whether this one event starts it
    // again; running is kept only for the failure message.
    vx::CommServer->StopCommunication();

    opc::TMonitorObject obj = da;
    if (c.obj == MonitorCase::Group)
        obj = grp;
    else if (c.obj == MonitorCase::Item)
        obj = item;
    else if (c.obj == MonitorCase::NullItem)
        obj = static_cast<opc::TOPCItem*>(nullptr);
    {
        // The event is delivered under OPCLock, the way the OPC side calls it.
        opc::OPCLockGuard lock(opc::OPCLock);
        window->OnOPCMonitorEvent(c.code, obj);
    }
    std::vector<std::string> calls;
    for (const TMonitorCall& call : monitor.Calls()) {
        // The texts are indexed by call.op, so they must follow the order of TMonitorCall's
        // operations.
        static const char* const kOps[] = {"Init", "Add", "Remove", "Rename", "Invalidate", "Collapse", "FillComList"};
        std::string text = kOps[call.op];
        // A negative kind means the call has none, as in "Rename S".
        if (call.kind >= 0)
            text += " " + std::to_string(call.kind);
        // Invalidate calls name a node; the other calls name an object.
        text += " " + (call.op == TMonitorCall::InvalidateNode ? name(call.node) : name(call.object));
        calls.push_back(text);
    }
    EXPECT_EQ(calls, c.calls);
    // Only an item's arrival starts communication, and only after the call is back.
    EXPECT_FALSE(vx::CommServer->Running);
    LoopBack();
    // Only meItemAdded starts communication, and only once the loop has run.
    EXPECT_EQ(vx::CommServer->Running, c.code == opc::meItemAdded) << "was running: " << running;
}

// ItemReported invalidates the item, then its group. Codes outside the table, a group code with an
// item, and an item code with a null item all make no calls.
INSTANTIATE_TEST_SUITE_P(
    Cases, MainMonitor,
    ::testing::Values(MonitorCase{"GroupAdded", 0, MonitorCase::Group, {"Add 8 G"}},
                      MonitorCase{"GroupRemoved", 1, MonitorCase::Group, {"Remove 8 G"}},
                      MonitorCase{"ItemAdded", 2, MonitorCase::Item, {"Add 2 I"}},
                      MonitorCase{"ItemRemoved", 3, MonitorCase::Item, {"Remove 2 I"}},
                      MonitorCase{"ServerCreated", 4, MonitorCase::Server, {"Add 7 S"}},
                      MonitorCase{"ServerDestroyed", 5, MonitorCase::Server, {"Remove 7 S"}},
                      MonitorCase{"ClientName", 6, MonitorCase::Server, {"Rename S"}},
                      MonitorCase{"GroupState", 7, MonitorCase::Group, {"Invalidate G"}},
                      MonitorCase{"ItemReported", 8, MonitorCase::Item, {"Invalidate I", "Invalidate G"}},
                      MonitorCase{"ItemActivated", 9, MonitorCase::Item, {"Invalidate I"}},
                      MonitorCase{"BelowTheTable", -1, MonitorCase::Item, {}},
                      MonitorCase{"AboveTheTable", 10, MonitorCase::Item, {}},
                      MonitorCase{"GroupEventWithAnItem", 0, MonitorCase::Item, {}},
                      MonitorCase{"ItemAddedWithoutItem", 2, MonitorCase::NullItem, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MainWindow, TheFirstItemStartsCommunicationOnceAfterTheCallReturns)
{
    StartOnConfig(kStation);
    Connect({"A.V", "A.W"});
    // Inside AddItems, under OPCLock, nothing started: a port that cannot open shows a box.
    EXPECT_FALSE(vx::CommServer->Running);
    EXPECT_EQ(LoggedCount("communication started"), 0u);
    // The monitor was given the server first, then its group, then both items in the order they
    // were added.
    const std::vector<TMonitorCall> expected = {
        {TMonitorCall::AddNode, vos::rnServer, client->object()},
        {TMonitorCall::AddNode, vos::rnGroup, client->object()->Groups[0]},
        {TMonitorCall::AddNode, vos::rnItem, client->object()->Groups[0]->Items[0].get()},
        {TMonitorCall::AddNode, vos::rnItem, client->object()->Groups[0]->Items[1].get()},
    };
    // Only AddNode calls are kept, because connecting also makes other calls.
    std::vector<TMonitorCall> adds;
    for (const TMonitorCall& call : MonitorCalls())
        if (call.op == TMonitorCall::AddNode)
            adds.push_back(call);
    EXPECT_EQ(adds, expected);
    // The queued start runs once, and the log line appears once.
    LoopBack();
    EXPECT_TRUE(vx::CommServer->Running);
    EXPECT_EQ(LoggedCount("communication started"), 1u);

    // Further items start nothing again; nor does a queued start find it stopped by then
    // started by something else.
    EXPECT_EQ(group.addItems({{"A.W", 200, true}}).hr, S_OK);
    LoopBack();
    vx::CommServer->StopCommunication();
    EXPECT_EQ(group.addItems({{"A.V", 201, true}}).hr, S_OK);
    vx::CommServer->StartCommunication();
    LoopBack();
    // The count stays at 1 after both additions.
    EXPECT_EQ(LoggedCount("communication started"), 1u);
}

TEST_F(MainWindow, EventsAfterTheWindowsEndChangeNothing)
{
    StartOnConfig(kStation);
    Connect({"A.V"});
    LoopBack();
    // A copy, so that later calls cannot change what is compared.
    const auto calls = MonitorCalls();
    window->FormDestroy();
    // FormDestroy also stops communication.
    EXPECT_FALSE(vx::CommServer->Running);
    // The registry lives on; its clients come and go.
    ASSERT_EQ(opc::OPCRegistry, server->Registry());
    // A client that connects after the window's end still reaches the server through the registry.
    opctest::TestClient late;
    opctest::TestGroup lateGroup = late.addGroup("Late", true, 100);
    ASSERT_TRUE(lateGroup);
    EXPECT_EQ(lateGroup.addItems({{"A.W", 1, true}}).hr, S_OK);
    Disconnect();
    LoopBack();
    // Neither the late client's items nor the disconnect reached the monitor.
    EXPECT_EQ(MonitorCalls(), calls);
    EXPECT_FALSE(vx::CommServer->Running);
    // Nor once the window is gone.
    window.reset();
    lateGroup.release();
    late.release();
    LoopBack();
    EXPECT_FALSE(vx::CommServer->Running);
}

// --- Changes of the clock ---

class MainTimeChange : public apptest::MainFixture {
protected:
    // One client with two active groups of these update rates and an inactive one, each
    // holding both variables; the first values reported.
    void ConnectGroups(DWORD rate1, DWORD rate2)
    {
        // Replaces the fixture's client and sink, so only these groups report to this sink.
        client = std::make_unique<opctest::TestClient>();
        sink = com::makeCom<opctest::RecordingSink>();
        for (const auto& [name, active, rate] :
             {std::tuple{"G1", true, rate1}, std::tuple{"G2", true, rate2}, std::tuple{"Off", false, rate1}}) {
            // Client handles are 1-based in creation order: G1 is 1, G2 is 2 and Off is 3;
            // ReportsSince reports these handles.
            groups.push_back(client->addGroup(name, active, rate, static_cast<OPCHANDLE>(groups.size() + 1)));
            ASSERT_TRUE(groups.back());
            // advise returns a nonzero connection cookie when the sink is accepted.
            ASSERT_NE(groups.back().advise(sink->unknown()), 0u);
            // Items get client handles 10 and 11.
            ASSERT_EQ(groups.back().addItems({{"A.V", 10, true}, {"A.W", 11, true}}).hr, S_OK);
        }
        // No PLC traffic: the values stay as they are unless the test changes them.
        LoopBack();
        vx::CommServer->StopCommunication();
        // 1000 ms lets the active groups send their first values.
        scheduler.advance(1000);
    }
    // Which groups reported since call number from, with how many items each.
    std::vector<std::pair<OPCHANDLE, DWORD>> ReportsSince(std::size_t from) const
    {
        std::vector<std::pair<OPCHANDLE, DWORD>> out;
        for (std::size_t i = from; i < sink->calls.size(); ++i)
            if (sink->calls[i].kind == Callback::DataChange)
                out.emplace_back(sink->calls[i].group, sink->calls[i].count);
        return out;
    }
    // Collects LastUpdate over every station's variables, in list order.
    static std::vector<double> LastUpdates()
    {
        std::vector<double> out;
        for (const auto& station : *vx::StationList)
            for (const vx::TVariable* v : station->Variables->items())
                out.push_back(v->LastUpdate);
        return out;
    }
    // The test's groups are released before the fixture tears down their client and server.
    void TearDown() override
    {
        for (auto& g : groups)
            g.release();
        apptest::MainFixture::TearDown();
    }

    std::vector<opctest::TestGroup> groups;
};

TEST_F(MainTimeChange, EveryVariableIsDueAndEveryActiveGroupReportsAtOnce)
{
    StartOnConfig(kStation);
    // Groups that report once a minute unless forced.
    ConnectGroups(60000, 60000);
    struct Trigger {
        const char* name;
        std::function<void()> fire;
    };
    // Two ways the clock changes: a step of the clock itself, and a UTC offset change that
    // ClockWatch sees after its check interval.
    const Trigger triggers[] = {
        {"clock step", [] { plat::simulateClockChange(); }},
        {"UTC offset", [this] {
             utcOffset += 3600;
             scheduler.advance(plat::ClockWatch::kOffsetCheckMs);
         }},
    };
    // The first round sets qGood and the second qLocalOverride, so both rounds make a real change
    // to report.
    std::uint16_t quality = vx::qGood;
    for (const Trigger& t : triggers) {
        SCOPED_TRACE(t.name);
        // Setting LastUpdate to now makes no variable due before the trigger.
        for (const auto& station : *vx::StationList)
            for (vx::TVariable* v : station->Variables->items())
                v->LastUpdate = clock.now();
        const std::size_t before = sink->calls.size();
        SetQuality("V", quality);
        SetQuality("W", quality);
        quality = vx::qLocalOverride;
        scheduler.advance(500);
        // With a 60000 ms rate, 500 ms is too soon for any report.
        ASSERT_EQ(sink->calls.size(), before) << "nothing before the minute is over";
        t.fire();
        // Every LastUpdate is reset to 0, which makes every variable due.
        EXPECT_EQ(LastUpdates(), std::vector<double>(LastUpdates().size(), 0.0));
        // Both active groups with both items, together; the inactive one says nothing.
        auto reports = ReportsSince(before);
        std::sort(reports.begin(), reports.end());
        // After sorting: handles 1 and 2, each with both items; handle 3 is inactive and absent.
        EXPECT_EQ(reports, (std::vector<std::pair<OPCHANDLE, DWORD>>{{1, 2}, {2, 2}}));
        ASSERT_EQ(sink->calls.size(), before + 2);
        // Both reports carry the same time stamp, since they come from one forced update.
        EXPECT_EQ(sink->calls[before].entries[0].timeStamp.dwLowDateTime,
                  sink->calls[before + 1].entries[0].timeStamp.dwLowDateTime);
    }
}

TEST_F(MainTimeChange, AChangeDuringATickIsNotLost)
{
    StartOnConfig(kStation);
    // G1 reports on every tick, G2 once a minute unless forced.
    ConnectGroups(100, 60000);
    const std::size_t from = sink->calls.size();
    int depth = 0;
    int deepest = 0;
    bool changed = false;
    // The clock changes inside the first callback, that is, inside the tick that is reporting G1.
    sink->onCall = [&](const Callback&) {
        ++depth;
        deepest = std::max(deepest, depth);
        if (!changed) {
            changed = true;
            plat::simulateClockChange();
        }
        --depth;
    };
    // The tick reports the change in G1, and the clock changes inside that report; the
    // forced update then brings G2's report at once, after the tick.
    SetQuality("V", vx::qGood);
    scheduler.advance(100);
    ASSERT_TRUE(changed);
    EXPECT_EQ(deepest, 1) << "the forced update ran after the tick, not inside it";
    // One report from each group with one item each: G1's from the tick, then G2's from the forced
    // update after it.
    EXPECT_EQ(ReportsSince(from), (std::vector<std::pair<OPCHANDLE, DWORD>>{{1, 1}, {2, 1}}));
    sink->onCall = nullptr;
}

// The runtime monitor's forced update after an edit takes the same guard.
TEST_F(MainTimeChange, AForcedUpdateAskedForDuringATickRunsRightAfterIt)
{
    StartOnConfig(kStation);
    ConnectGroups(100, 60000);
    int depth = 0;
    std::vector<int> ranAtDepth;
    // The forced update is asked for inside the first callback; the lambda records how deep in
    // callbacks it runs.
    sink->onCall = [&](const Callback&) {
        ++depth;
        if (ranAtDepth.empty())
            window->RunForcedUpdate([&] {
                ranAtDepth.push_back(depth);
                // groups[1] is G2, so the forced update makes G2 report at once.
                groups[1].object()->Update(true, clock.now());
            });
        --depth;
    };
    const std::size_t from = sink->calls.size();
    SetQuality("W", vx::qGood);
    scheduler.advance(100);
    // Depth 0 means it ran after the callback had returned, and only once.
    EXPECT_EQ(ranAtDepth, std::vector<int>{0}) << "once, and not inside the tick's callback";
    EXPECT_EQ(ReportsSince(from), (std::vector<std::pair<OPCHANDLE, DWORD>>{{1, 1}, {2, 1}}));
    // Running it deferred leaves the pulse timer on.
    EXPECT_TRUE(window->PulseTimer().enabled());
    sink->onCall = nullptr;
}

// --- Tray ---

class MainTray : public apptest::MainFixture {};

TEST_F(MainTray, HidesToTheTrayAndAClickBringsItBack)
{
    StartOnConfig("");
    ASSERT_NE(tray, nullptr);
    // Minimised first, so the tray click must also restore the normal state.
    window->showMinimized();
    window->Ac_HideServerExecute();
    EXPECT_TRUE(window->isHidden());
    // Hiding collapses the runtime tree, and that is the last monitor call.
    EXPECT_EQ(MonitorCalls().back(), TMonitorCall{TMonitorCall::FullCollapse});
    // Hiding stops nothing.
    EXPECT_TRUE(window->PulseTimer().enabled());
    tray->Click();
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->isMinimized());
}

class MainNoTray : public apptest::MainFixture, public ::testing::WithParamInterface<bool> {};

// No tray icon at all, or one whose tray went away.
TEST_P(MainNoTray, HidingMinimises)
{
    // The parameter chooses whether a tray icon is created; in either case the system tray is
    // reported as missing.
    withTray = GetParam();
    trayAvailable = false;
    StartOnConfig("");
    // With no usable tray, hiding only minimises, so the window can still be reached.
    window->Ac_HideServerExecute();
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->isMinimized());
    // The tray icon's click handler restores the window even when the icon is not shown.
    window->RxTrayIcon1Click();
    EXPECT_FALSE(window->isMinimized());
}

INSTANTIATE_TEST_SUITE_P(TrayIcon, MainNoTray, ::testing::Bool());

TEST_F(MainTray, ADialogClosingWhileTheWindowIsHiddenDoesNotEndTheProgram)
{
    StartOnConfig("");
    window->Ac_HideServerExecute();
    ASSERT_TRUE(window->isHidden());
    // Qt posts its quit when the last window closes; the loop says whether it came.
    struct QuitWatch : QObject {
        bool seen = false;
        bool eventFilter(QObject*, QEvent* event) override
        {
            seen |= event->type() == QEvent::Quit;
            return false;
        }
    } quit;
    qApp->installEventFilter(&quit);
    QDialog dialog;
    QObject context;
    // Nested single shots run show, close and check on successive passes of the loop; context owns
    // them, so none outlives the test.
    QTimer::singleShot(0, &context, [&] {
        dialog.show();
        QTimer::singleShot(0, &context, [&] {
            dialog.close();
            QTimer::singleShot(0, &context, [&] {
                // Delivers a quit that may still be posted, so the filter has seen it before the
                // decision.
                QCoreApplication::sendPostedEvents();
                QCoreApplication::exit(quit.seen ? 0 : 7);
            });
        });
    });
    // The exit code is 7 only if no quit came; 0 means the dialog's close asked the program to
    // end.
    EXPECT_EQ(QCoreApplication::exec(), 7) << "the dialog's close ended the loop";
    qApp->removeEventFilter(&quit);
    // ends is the fixture's count of program ends, and it must still be 0.
    EXPECT_EQ(ends, 0);
}

// --- Placement ---

struct PlacementCase {
    const char* name;
    // Text added to the [Main] section after Language and IsRegistered.
    const char* lines;  // section Main
    bool restored;
    bool maximized;
};

class MainPlacement : public apptest::MainFixture, public ::testing::WithParamInterface<PlacementCase> {};

TEST_P(MainPlacement, RestoresOnlyWhatFitsAPresentScreen)
{
    const PlacementCase& c = GetParam();
    // StartWithSettings reads the placement from this settings text.
    StartWithSettings(std::string("[Main]\nLanguage=1\nIsRegistered=1\n") + c.lines);
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    if (c.restored) {
        // NormPos holds left, top, right and bottom, so 30,40,770,560 gives a 740 by 520
        // rectangle.
        EXPECT_EQ(window->normalGeometry(), QRect(30, 40, 740, 520));
    } else {
        // Without a usable placement, the window keeps its default size and is centred on the
        // primary screen.
        EXPECT_EQ(window->size(), QSize(866, 615));
        // Within the window frame's few pixels, which are not known before it is shown.
        EXPECT_LE((window->frameGeometry().center() - screen.center()).manhattanLength(), 4) << "centred";
    }
    EXPECT_EQ(window->isMaximized(), c.maximized);
}

// OffScreen lies beyond the test screen, TooSmall gives 300 by 200, below the 713 by 500 minimum,
// and Damaged has three numbers.
INSTANTIATE_TEST_SUITE_P(
    Cases, MainPlacement,
    ::testing::Values(PlacementCase{"None", "", false, false},
                      PlacementCase{"Normal", "ShowCmd=1\nNormPos=30,40,770,560\n", true, false},
                      PlacementCase{"Maximised", "Flags=0\nShowCmd=3\nNormPos=30,40,770,560\n", true, true},
                      PlacementCase{"OffScreen", "ShowCmd=1\nNormPos=5000,5000,5740,5520\n", false, false},
                      PlacementCase{"TooSmall", "ShowCmd=1\nNormPos=30,40,330,240\n", false, false},
                      PlacementCase{"Damaged", "ShowCmd=1\nNormPos=30,40,770\n", false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MainWindow, PlacementIsWrittenAndRestored)
{
    StartOnConfig("");
    // The geometry 20,30 with size 750 by 530 is written as left, top, right and bottom:
    // 20,30,770,560.
    window->setGeometry(QRect(20, 30, 750, 530));
    window->FormDestroy();
    vos::IniFile ini(PathOf("VornOPCServer.ini"));
    EXPECT_EQ(ini.ReadString("Main", "NormPos", ""), "20,30,770,560");
    EXPECT_EQ(ini.ReadString("Main", "ShowCmd", ""), "1");
    EXPECT_EQ(ini.ReadString("Main", "Flags", ""), "0");
    // Minimised and maximised positions are written as -1 values.
    EXPECT_EQ(ini.ReadString("Main", "MinMaxPos", ""), "-1,-1,-1,-1");
    EXPECT_GT(ini.ReadInteger("Main", "PixelsPerInch", 0), 0);
    window.reset();
    server.reset();

    // A fresh start that reads the file written just before.
    StartOn(PathOf("VornOPCServer.ini"));
    EXPECT_EQ(window->geometry(), QRect(20, 30, 750, 530));
    // Maximised, the file records ShowCmd 3 but keeps the normal rectangle.
    window->showMaximized();
    window->FormDestroy();
    vos::IniFile again(PathOf("VornOPCServer.ini"));
    EXPECT_EQ(again.ReadString("Main", "ShowCmd", ""), "3");
    EXPECT_EQ(again.ReadString("Main", "NormPos", ""), "20,30,770,560") << "the normal geometry, not the maximised";
}

TEST_F(MainWindow, HeadlessWritesNoPlacement)
{
    headless = true;
    StartOnConfig("");
    window->FormDestroy();
    // Headless, FormDestroy writes the settings but no placement.
    EXPECT_FALSE(vos::IniFile(PathOf("VornOPCServer.ini")).ValueExists("Main", "NormPos"));
    EXPECT_TRUE(vos::IniFile(PathOf("VornOPCServer.ini")).ValueExists("Main", "ShowMessages")) << "the settings are";
}

TEST(Placement, FourIntegers)
{
    struct Case {
        const char* text;
        std::optional<std::array<std::int32_t, 4>> parsed;
    };
    // Exactly four comma-separated values that each fit int32, with spaces and tabs allowed around
    // them; 99999999999 is too large, and ';' is not a separator.
    const Case cases[] = {
        {"1,2,3,4", std::array<std::int32_t, 4>{1, 2, 3, 4}},
        {" -10 , 20,\t30 ,40 ", std::array<std::int32_t, 4>{-10, 20, 30, 40}},
        {"1,2,3", std::nullopt},
        {"1,2,3,4,5", std::nullopt},
        {"1,2,3,", std::nullopt},
        {"a,b,c,d", std::nullopt},
        {"", std::nullopt},
        {"1,2,3,99999999999", std::nullopt},
        {"1;2;3;4", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(vos::ParseFourIntegers(c.text), c.parsed) << c.text;
    // Formatting writes no spaces.
    EXPECT_EQ(vos::FormatFourIntegers({-1, 0, 866, 615}), "-1,0,866,615");
}

TEST(Placement, FitsOnlyAPresentScreenAtTheMinimumSize)
{
    // Two screens side by side: the second spans x 1920 to 3200.
    const std::vector<QRect> screens = {QRect(0, 0, 1920, 1080), QRect(1920, 0, 1280, 1024)};
    const QSize minimum(713, 500);
    struct Case {
        QRect normal;
        bool fits;
    };
    // A rectangle fits when its corner and its centre are on the same present screen and it is at
    // least the minimum size. For x 1500, width 866, the centre is at x 1933, on the second
    // screen, while the corner is on the first.
    const Case cases[] = {
        {QRect(100, 100, 866, 615), true},
        {QRect(2000, 100, 866, 615), true},    // the second screen
        {QRect(1500, 100, 866, 615), false},   // the centre on another screen than the corner
        {QRect(-50, 100, 866, 615), false},    // the corner off every screen
        {QRect(4000, 100, 866, 615), false},   // a screen no longer there
        {QRect(100, 100, 712, 615), false},    // narrower than the minimum
        {QRect(100, 100, 713, 499), false},
        {QRect(100, 100, 713, 500), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(vos::PlacementFits(c.normal, screens, minimum), c.fits) << c.normal.x() << "," << c.normal.y();
    // With no screens, nothing fits.
    EXPECT_FALSE(vos::PlacementFits(QRect(100, 100, 866, 615), {}, minimum));
}

TEST(Placement, ReadsAWindowsFileAndRefusesDamage)
{
    // The file uses CRLF line ends, as written on Windows.
    auto read = [](const std::string& lines) { return vos::ReadPlacement(vos::IniFile::FromBytes("[Main]\r\n" + lines)); };
    const auto p = read("Flags=0\r\nShowCmd=3\r\nPixelsPerInch=120\r\nMinMaxPos=-1,-1,-8,-8\r\nNormPos=88,66,954,681\r\n");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->ShowCmd, 3);
    EXPECT_EQ(p->PixelsPerInch, 120);
    EXPECT_EQ(p->MaxPosition, QPoint(-8, -8));
    // NormPos 88,66,954,681 becomes width 954-88=866 and height 681-66=615.
    EXPECT_EQ(p->Normal, QRect(88, 66, 866, 615));
    // Refused: right and bottom before left and top, extents whose width overflows int32, and a
    // section with no NormPos.
    for (const char* bad : {"NormPos=10,10,5,5\r\n", "NormPos=-2147483648,0,2147483647,10\r\n", "ShowCmd=1\r\n"})
        EXPECT_FALSE(read(bad)) << bad;
}

// --- Exceptions ---

class MainException : public apptest::MainFixture, public ::testing::WithParamInterface<bool> {};

TEST_P(MainException, IsLoggedAndShownOnlyWithShowMessages)
{
    // The parameter chooses whether ShowMessages=1 is in the settings.
    const bool show = GetParam();
    StartOnConfig("", show ? "ShowMessages=1\n" : "");
    // Guarded logs a std::exception's text; anything else thrown is logged as "unknown exception".
    vos::Guarded([] { throw std::runtime_error("a timer failed"); });
    vos::Guarded([] { throw 42; });
    EXPECT_TRUE(Logged("Exception: a timer failed"));
    EXPECT_TRUE(Logged("Exception: unknown exception"));
    EXPECT_TRUE(errorBoxes.empty()) << "never inside the call that failed";
    // Boxes appear only once the loop runs, one per exception and in order, and only with
    // ShowMessages.
    LoopBack();
    const std::vector<std::string> shown = {"a timer failed", "unknown exception"};
    EXPECT_EQ(errorBoxes, show ? shown : std::vector<std::string>{});
    EXPECT_TRUE(window->isVisible()) << "the program goes on";
    // Whatever escapes an event handler lands in the same place, the event not handled.
    EXPECT_FALSE(vos::NotifyGuarded([]() -> bool { throw std::logic_error("an event handler failed"); }));
    EXPECT_TRUE(Logged("Exception: an event handler failed"));

    // Once the window is gone the line still goes to the log, and nothing is shown.
    window->FormDestroy();
    errorBoxes.clear();
    // After FormDestroy the exception is still logged, but no box appears even with ShowMessages.
    vos::Guarded([] { throw std::runtime_error("after the window"); });
    LoopBack();
    EXPECT_TRUE(Logged("Exception: after the window"));
    EXPECT_TRUE(errorBoxes.empty());
}

INSTANTIATE_TEST_SUITE_P(ShowMessages, MainException, ::testing::Bool());

}  // namespace
