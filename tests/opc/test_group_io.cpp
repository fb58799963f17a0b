// The group's update with its data changes, and its synchronous and asynchronous I/O, seen
// from an in-process client: pulse ticks at chosen times, PLC requests completed by hand.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "opc/opc_globals.h"
#include "opc/opc_group.h"
#include "opc/opc_server.h"
#include "opc_client.h"
#include "opc_fixture.h"
#include "platform/com/bstr.h"
#include "platform/sysdirs.h"

namespace opctest {
namespace {

// Turns a fixture clock time into a UTC FILETIME and then into one integer through ft, so an
// expected time stamp compares with a callback's time stamp as a plain number.
std::uint64_t stamp(double dateTime) { return ft(opc::DateTimeToFileTimeUTC(dateTime)); }

// Builds a string variant, used for BSTR values and for text that must fail to convert to a
// number.
com::Variant text(const std::string& s)
{
    com::Variant x;
    x.setString(s);
    return x;
}

// The client handle given to group "G"; every callback carries it back in its group field, which
// is how the tests check that a callback names the right group.
constexpr OPCHANDLE kGroupClient = 77;
// Client handles of St.A and St.B; callback entries name their items by these.
constexpr OPCHANDLE kClientA = 11;
constexpr OPCHANDLE kClientB = 12;
// A server handle that no add in these tests returns; every call given it answers
// OPC_E_INVALIDHANDLE for that position.
constexpr OPCHANDLE kUnknownHandle = 0x7FFFFFF0;

// A client with one group "G" holding St.A and St.B, and a recording sink.
struct GroupIO : OpcFixture {
    // St.A and St.B, the two items makeGroup puts in the group.
    vx::TVariable* a = nullptr;
    vx::TVariable* b = nullptr;
    // Made with Writable cleared, so a write to St.RO answers OPC_E_BADRIGHTS.
    vx::TVariable* readOnly = nullptr;
    // Made with Readable cleared, so an asynchronous read of St.WO answers OPC_E_BADRIGHTS.
    vx::TVariable* writeOnly = nullptr;
    // St.C, outside the default group; tests that need a third item add it with addItem.
    vx::TVariable* c = nullptr;
    // A BSTR variable, used for string length clamping and for refreshes that carry text.
    vx::TVariable* str = nullptr;
    // Made anew in each SetUp and reset in TearDown, so a test that releases it mid-way
    // (client->release) does not affect the next one.
    std::unique_ptr<TestClient> client;
    // Empty until makeGroup or a direct addGroup; reassigning it in a table loop replaces the
    // group of the previous case.
    TestGroup group;
    // Records every callback in calls; its onCall hook lets a test act from inside a callback.
    com::ComPtr<RecordingSink> sink;
    // Server handles from makeGroup: h[0] is St.A and h[1] is St.B.
    std::vector<OPCHANDLE> h;

    // The variable flags must be set before buildCatalogue, which takes the variables as they are
    // at that moment.
    void SetUp() override
    {
        OpcFixture::SetUp();
        a = var("A", VT_I2, 0);
        b = var("B", VT_I2, 1);
        readOnly = var("RO", VT_I2, 2);
        readOnly->Writable = false;
        writeOnly = var("WO", VT_I2, 3);
        writeOnly->Readable = false;
        c = var("C", VT_I2, 4);
        str = var("S", VT_BSTR, 10);
        buildCatalogue();
        client = std::make_unique<TestClient>();
        sink = com::makeCom<RecordingSink>();
    }
    // onCall is cleared first because its lambdas capture the test body's locals by reference, and
    // those locals are gone by now. The group goes before the client, and the sink last. The
    // logging switches and log are process-wide, so they are reset here or they would carry into
    // the next test.
    void TearDown() override
    {
        sink->onCall = nullptr;
        group.release();
        client.reset();
        sink = nullptr;
        opc::OPCLogging = false;
        opc::OPCLogToFile = false;
        opc::OPCLog.clear();
        OpcFixture::TearDown();
    }

    // Defaults: an active group, rate 100 ms, no deadband, and St.B active. An ASSERT failing here
    // only leaves this helper, so a test that calls it carries on with whatever state it has.
    void makeGroup(bool active = true, DWORD rate = 100, float deadband = 0.0f, bool activeB = true)
    {
        group = client->addGroup("G", active, rate, kGroupClient, deadband);
        ASSERT_TRUE(group);
        // St.A is always active; St.B's active flag follows activeB.
        AddResult r = group.addItems({{"St.A", kClientA, true}, {"St.B", kClientB, activeB}});
        ASSERT_EQ(r.hr, S_OK);
        h = {r.handle(0), r.handle(1)};
    }
    // Adds one active item to the current group; returns 0 when the add gave back no results,
    // after the EXPECT has recorded the failure.
    OPCHANDLE addItem(const std::string& id, OPCHANDLE clientHandle)
    {
        AddResult r = group.addItems({{id, clientHandle, true}});
        EXPECT_EQ(r.hr, S_OK);
        return r.results.empty() ? 0 : r.handle(0);
    }
    // A fresh fixture for the next case of a table.
    void restart()
    {
        TearDown();
        SetUp();
    }
    // advise answers a cookie, and 0 means the sink was not connected. Connecting also sends the
    // active items once, so most callers clear or settle afterwards.
    void connect() { ASSERT_NE(group.advise(sink->unknown()), 0u); }
    // One due update so that the items have seen their values; the callbacks are forgotten.
    void settle()
    {
        // 1000 ms passes the default 100 ms rate and the 1000 ms rate alike, so exactly one due
        // update runs.
        tick(1000);
        sink->calls.clear();
    }
    // Valid only while the group still has its server object.
    opc::TOPCGroup& object() { return *group.object(); }
    // A forced update through the client's interface, as SetState gives it.
    void forceUpdate()
    {
        // Every argument is null, so no setting changes; only the forced update that SetState
        // triggers is left.
        ASSERT_TRUE(SUCCEEDED(group.state->SetState(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)));
    }
};

// --- update and data changes

using GroupIOUpdate = GroupIO;

// Traced: after settle, A changes every 10 ms. The update is due at k = 100 (1000 ms) and k = 200
// (2000 ms). k = 250 is only 500 ms past the last update, so two data changes, carrying 100 and
// 200.
TEST_F(GroupIOUpdate, RateGatesDataChangesAndAForcedUpdateRestartsThePeriod)
{
    makeGroup(true, 1000);
    connect();
    settle();
    // Every 10 ms a new value: the rate lets one data change through per second.
    std::vector<double> sentAt;
    for (int k = 1; k <= 250; ++k) {
        a->Value.setI2(static_cast<SHORT>(k));
        tick(10);
        // A tick adds at most one call here, so when the count grows, the clock time of that tick
        // is the send time of the newest call.
        if (sink->calls.size() > sentAt.size())
            sentAt.push_back(clock.now());
    }
    ASSERT_EQ(sink->count(Callback::DataChange), 2u);
    EXPECT_EQ(number(sink->calls[0].entries.at(0).value), 100);
    EXPECT_EQ(number(sink->calls[1].entries.at(0).value), 200);
    // The data change is stamped with the time of the tick that sent it, not the time the value
    // changed.
    EXPECT_EQ(ft(sink->calls[1].entries.at(0).timeStamp), stamp(sentAt[1]));

    // Forced: sent at once, and the next due update is a full period later.
    sink->calls.clear();
    a->Value.setI2(-1);
    // Forced at time T, so the next due update is at T + 1000. The 99 ticks of 10 ms that follow
    // reach T + 990 and send nothing; the 100th tick reaches T + 1000 and sends.
    forceUpdate();
    ASSERT_EQ(sink->count(Callback::DataChange), 1u);
    EXPECT_EQ(ft(sink->calls[0].entries.at(0).timeStamp), stamp(clock.now()));
    for (int k = 1; k <= 99; ++k) {
        a->Value.setI2(static_cast<SHORT>(1000 + k));
        tick(10);
    }
    EXPECT_EQ(sink->calls.size(), 1u);
    tick(10);
    EXPECT_EQ(sink->calls.size(), 2u);
}

TEST_F(GroupIOUpdate, NothingChangedSendsNothingButRecordsTheUpdate)
{
    makeGroup();
    connect();
    settle();
    // LastUpdate is in the clock's milliseconds; a due update with nothing to send still advances
    // it by the full period.
    const std::int64_t before = object().LastUpdate;
    tick(1000);
    EXPECT_TRUE(sink->calls.empty());
    EXPECT_EQ(object().LastUpdate, before + 1000);
}

TEST_F(GroupIOUpdate, InactiveGroupSendsNoDataChangeButDeliversFinishedTransactions)
{
    // The group is inactive, but the asynchronous calls are still accepted and answered.
    makeGroup(false);
    connect();
    sink->calls.clear();
    a->Value.setI2(5);
    AsyncResult r = group.asyncRead({h[0]}, 1);
    AsyncResult w = group.asyncWrite({h[1]}, {i2(6)}, 2);
    ASSERT_EQ(r.hr, S_OK);
    ASSERT_EQ(w.hr, S_OK);
    // Before completeRequests, the requests are still waiting on the PLC, so even a due tick has
    // nothing to deliver.
    tick(1000);
    EXPECT_TRUE(sink->calls.empty()) << "nothing is sent while the PLC requests wait";
    // Completing the PLC requests only marks the transactions done; they are delivered on the next
    // tick.
    completeRequests();
    EXPECT_TRUE(sink->calls.empty()) << "finished transactions wait for the next tick";
    tick(1000);
    // Finished transactions reach the client in reverse order of waiting.
    ASSERT_EQ(sink->calls.size(), 2u);
    EXPECT_EQ(sink->calls[0].kind, Callback::WriteComplete);
    EXPECT_EQ(sink->calls[0].transactionID, 2u);
    EXPECT_EQ(sink->calls[1].kind, Callback::ReadComplete);
    EXPECT_EQ(sink->calls[1].transactionID, 1u);
    EXPECT_EQ(sink->calls[1].group, kGroupClient);
    EXPECT_EQ(number(sink->calls[1].entries.at(0).value), 5);
    // The read result is stamped with the time of the delivering tick.
    EXPECT_EQ(ft(sink->calls[1].entries.at(0).timeStamp), stamp(clock.now()));
    EXPECT_TRUE(object().WaitingList.empty());
    EXPECT_TRUE(object().ReadyList.empty());
}

TEST_F(GroupIOUpdate, DisabledCallbacksDropTheChangesSeenMeanwhile)
{
    makeGroup();
    connect();
    settle();
    // Disabled: due updates still run and take in the new value, but send nothing.
    ASSERT_EQ(group.async->SetEnable(FALSE), S_OK);
    BOOL enabled = TRUE;
    ASSERT_EQ(group.async->GetEnable(&enabled), S_OK);
    EXPECT_FALSE(enabled);
    a->Value.setI2(7);
    tick(1000);
    ASSERT_EQ(group.async->SetEnable(TRUE), S_OK);
    // 7 was already taken in while disabled, so after enabling there is nothing left to send; only
    // a later change (8) goes out.
    tick(1000);
    EXPECT_TRUE(sink->calls.empty());
    a->Value.setI2(8);
    tick(1000);
    ASSERT_EQ(sink->count(Callback::DataChange), 1u);
    EXPECT_EQ(number(sink->calls[0].entries.at(0).value), 8);
}

TEST_F(GroupIOUpdate, ConnectingSendsTheActiveItemsOnce)
{
    // St.B is inactive and St.A is active. The ticks before connect send nothing because there is
    // no sink yet.
    makeGroup(true, 100, 0.0f, false);
    a->Value.setI2(3);
    tick(1000);
    tick(1000);
    // The advise itself sends one data change of the active items, with transaction ID 0, stamped
    // now.
    connect();
    ASSERT_EQ(sink->calls.size(), 1u);
    const Callback& c = sink->calls[0];
    EXPECT_EQ(c.kind, Callback::DataChange);
    EXPECT_EQ(c.transactionID, 0u);
    EXPECT_EQ(c.group, kGroupClient);
    ASSERT_EQ(c.count, 1u) << "not the inactive item";
    EXPECT_EQ(c.entries[0].client, kClientA);
    EXPECT_EQ(ft(c.entries[0].timeStamp), stamp(clock.now()));
    // The values sent on connecting count as reported, so later ticks send nothing.
    tick(1000);
    tick(1000);
    EXPECT_EQ(sink->calls.size(), 1u);
}

TEST_F(GroupIOUpdate, ConnectingWhileDisabledSendsNothing)
{
    makeGroup();
    // Enabled is set straight on the server object, without going through SetEnable, which needs a
    // connected sink.
    object().Enabled = false;
    connect();
    EXPECT_TRUE(sink->calls.empty());
}

TEST_F(GroupIOUpdate, MasterQualityFollowsTheWorstItem)
{
    struct Case {
        WORD qa, qb;
        HRESULT masterQuality;
    };
    const Case cases[] = {
        {0xC0, 0xC0, S_OK},
        {0x18, 0xC0, S_FALSE},  // communication failure
        {0xC0, 0x40, S_FALSE},  // uncertain
        {0xD8, 0xC0, S_OK},     // local override is good
    };
    // Each round advises and unadvises the same sink; each advise sends the active items once, so
    // every round sees exactly one call. An item quality that is not good makes the master quality
    // S_FALSE.
    makeGroup();
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << k.qa << " " << k.qb);
        sink->calls.clear();
        a->Quality = k.qa;
        b->Quality = k.qb;
        const DWORD cookie = group.advise(sink->unknown());
        ASSERT_EQ(sink->calls.size(), 1u);
        EXPECT_EQ(sink->calls[0].masterQuality, k.masterQuality);
        EXPECT_EQ(sink->calls[0].masterError, S_OK);
        for (const auto& e : sink->calls[0].entries)
            EXPECT_EQ(e.quality, e.client == kClientA ? k.qa : k.qb);
        ASSERT_EQ(group.unadvise(cookie), S_OK);
    }
}

TEST_F(GroupIOUpdate, DeadbandComparesWithTheLastReportedValue)
{
    // A raw range of 200 with a 10 % deadband gives a threshold of 20 in value. Traced against the
    // last value sent: 110 vs 100 (10), not sent; 120 vs 100 (20), sent; 129 vs 120 (9), no; 140
    // vs 120 (20), sent; 131 vs 140 (9), no. A difference of exactly 10 % is sent.
    a->RawLow = 0;
    a->RawHigh = 200;
    makeGroup(true, 100, 10.0f);
    a->Value.setI2(100);
    connect();
    settle();
    struct Step {
        SHORT value;
        bool sent;
    };
    // 110 is 5 % from 100; 120 is 10 % from the reported 100 but 5 % from the 110 last seen.
    const Step steps[] = {{110, false}, {120, true}, {129, false}, {140, true}, {131, false}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.value);
        sink->calls.clear();
        a->Value.setI2(s.value);
        tick(1000);
        ASSERT_EQ(sink->calls.size(), s.sent ? 1u : 0u);
        if (s.sent) {
            EXPECT_EQ(number(sink->calls[0].entries.at(0).value), s.value);
        }
    }
}

TEST_F(GroupIOUpdate, AQualityChangeAloneIsSent)
{
    makeGroup();
    connect();
    settle();
    // The value stays the same; only St.A's quality changes, and the data change carries just that
    // entry.
    a->Quality = vx::qCommFailure;
    tick(1000);
    ASSERT_EQ(sink->calls.size(), 1u);
    ASSERT_EQ(sink->calls[0].count, 1u);
    EXPECT_EQ(sink->calls[0].entries[0].client, kClientA);
    EXPECT_EQ(sink->calls[0].entries[0].quality, vx::qCommFailure);
    EXPECT_EQ(sink->calls[0].masterQuality, S_FALSE);
}

TEST_F(GroupIOUpdate, DataChangeCountsOnlyTheEntriesFilled)
{
    makeGroup();
    connect();
    sink->calls.clear();
    // A position left over from items that are gone is skipped, and not counted.
    const std::vector<std::int32_t> positions{1, 7, 0};
    object().SendDataChange(positions, clock.now());
    ASSERT_EQ(sink->calls.size(), 1u);
    EXPECT_EQ(sink->calls[0].count, 2u);
    EXPECT_EQ(sink->calls[0].masterError, S_OK);
}

TEST_F(GroupIOUpdate, CancelIDsRiseAcrossTransactionsAndDataChanges)
{
    makeGroup();
    connect();
    settle();
    const AsyncResult first = group.asyncRead({h[0]}, 1);
    a->Value.setI2(9);
    // The first read's cancel ID is at least 2, so an ID was taken before it, by the data change
    // sent on connecting. Then the read, the data change of 9 and the second read each take one,
    // so the second read's ID is more than one above the first's.
    tick(1000);  // one data change takes an ID too
    const AsyncResult second = group.asyncRead({h[0]}, 2);
    EXPECT_GE(first.cancelID, 2u);
    EXPECT_GT(second.cancelID, first.cancelID + 1);
}

// --- the data-callback connection

using GroupIOConnect = GroupIO;

TEST_F(GroupIOConnect, DisconnectingAnotherSinkKeepsTheServedOne)
{
    makeGroup();
    auto first = com::makeCom<RecordingSink>();
    const DWORD firstCookie = group.advise(first->unknown());
    // Each advise answers its own cookie. The newest sink is the one that gets callbacks, and the
    // earlier one gets none from then on.
    const DWORD cookie = group.advise(sink->unknown());  // replaces the first as the one served
    ASSERT_NE(firstCookie, 0u);
    ASSERT_NE(cookie, 0u);
    settle();
    // The first sink got the data change sent on its own advise; it is cleared so that any later
    // call would show.
    first->calls.clear();
    ASSERT_EQ(group.unadvise(firstCookie), S_OK);
    a->Value.setI2(4);
    tick(1000);
    EXPECT_EQ(sink->count(Callback::DataChange), 1u);
    EXPECT_TRUE(first->calls.empty());

    // The served sink going ends the service.
    ASSERT_EQ(group.unadvise(cookie), S_OK);
    // With the served sink gone there is no connection, even though the first sink was never
    // served again.
    EXPECT_EQ(group.async->SetEnable(TRUE), CONNECT_E_NOCONNECTION);
    a->Value.setI2(5);
    tick(1000);
    EXPECT_EQ(sink->count(Callback::DataChange), 1u);
}

TEST_F(GroupIOConnect, TheSameSinkConnectedTwiceStaysServedUntilBothGo)
{
    makeGroup();
    const DWORD one = group.advise(sink->unknown());
    // The same sink advised twice: removing one cookie keeps it served; only removing both ends
    // the connection.
    const DWORD two = group.advise(sink->unknown());
    ASSERT_EQ(group.unadvise(one), S_OK);
    EXPECT_EQ(group.async->SetEnable(TRUE), S_OK);
    ASSERT_EQ(group.unadvise(two), S_OK);
    EXPECT_EQ(group.async->SetEnable(TRUE), CONNECT_E_NOCONNECTION);
}

TEST_F(GroupIOConnect, AsyncMethodsNeedASink)
{
    makeGroup();
    // Non-zero start values show that a refused call still clears cancelID and leaves errors null.
    DWORD cancelID = 5;
    HRESULT* errors = nullptr;
    OPCHANDLE handles[] = {h[0]};
    VARIANT values[1];
    VariantInit(&values[0]);
    BOOL enabled = FALSE;
    EXPECT_EQ(group.async->Read(1, handles, 1, &cancelID, &errors), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(errors, nullptr);
    EXPECT_EQ(cancelID, 0u);
    EXPECT_EQ(group.async->Write(1, handles, values, 1, &cancelID, &errors), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(group.async->Refresh2(OPC_DS_CACHE, 1, &cancelID), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(group.async->SetEnable(TRUE), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(group.async->GetEnable(&enabled), CONNECT_E_NOCONNECTION);
    EXPECT_TRUE(object().WaitingList.empty());
    // A refused read queues nothing on the PLC and leaves no waiting transaction.
    EXPECT_TRUE(channel->ReadQueue.empty());
}

// --- synchronous I/O

using GroupIOSync = GroupIO;

TEST_F(GroupIOSync, ReadReportsTheVariablesQuality)
{
    struct Case {
        const char* name;
        OPCDATASOURCE source;
        bool groupActive;
        bool itemActive;
        bool stationFailed;
        WORD quality;
        bool queuesRead;
    };
    // A device read queues a PLC read but still returns the cached 321. An inactive group or item
    // turns a cache read into out of service, while a device read of an inactive group still reads
    // good. A failed station gives last known for both sources. Source 0 is no valid OPCDATASOURCE
    // and is handled like a cache read.
    const Case cases[] = {
        {"cache", OPC_DS_CACHE, true, true, false, vx::qGood, false},
        {"cache, inactive item", OPC_DS_CACHE, true, false, false, vx::qOutOfService, false},
        {"cache, inactive group", OPC_DS_CACHE, false, true, false, vx::qOutOfService, false},
        {"device, inactive group", OPC_DS_DEVICE, false, true, false, vx::qGood, true},
        {"cache, station failed", OPC_DS_CACHE, true, true, true, vx::qLastKnown, false},
        {"device, station failed", OPC_DS_DEVICE, true, true, true, vx::qLastKnown, true},
        {"no valid source, inactive group", static_cast<OPCDATASOURCE>(0), false, true, false, vx::qOutOfService, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // The restart at the end of the previous round gave a new client, so "G" can be added
        // again.
        group = client->addGroup("G", k.groupActive, 100, kGroupClient);
        AddResult added = group.addItems({{"St.B", kClientB, k.itemActive}});
        ASSERT_EQ(added.hr, S_OK);
        b->Value.setI2(321);
        if (k.stationFailed)
            st->SetState(vx::ssFailed);
        ReadResult r = group.read(k.source, {added.handle(0)});
        EXPECT_EQ(r.hr, S_OK);
        ASSERT_EQ(r.states.size(), 1u);
        EXPECT_EQ(r.errors.at(0), S_OK);
        EXPECT_EQ(r.states[0].client, kClientB);
        EXPECT_EQ(r.states[0].quality, k.quality);
        EXPECT_EQ(number(r.states[0].value), 321) << "the cached value, also for a device read";
        EXPECT_EQ(channel->ReadQueue.size(), k.queuesRead ? 1u : 0u);
        restart();
    }
}

TEST_F(GroupIOSync, ReadMixesGoodAndUnknownHandles)
{
    makeGroup();
    a->Value.setI2(1);
    b->Value.setI2(2);
    // Results keep the request's order. Any failed handle makes the call answer S_FALSE, and the
    // failed position has an empty value.
    ReadResult r = group.read(OPC_DS_CACHE, {h[1], kUnknownHandle, h[0]});
    EXPECT_EQ(r.hr, S_FALSE);
    EXPECT_EQ(r.errors, (std::vector<HRESULT>{S_OK, OPC_E_INVALIDHANDLE, S_OK}));
    ASSERT_EQ(r.states.size(), 3u);
    EXPECT_EQ(number(r.states[0].value), 2);
    EXPECT_TRUE(r.states[1].value.isEmpty());
    EXPECT_EQ(number(r.states[2].value), 1);
}

// Lookups by handle remember where the last one ended: every order of handles, repeated,
// and a removal between reads still find each item or none.
TEST_F(GroupIOSync, ReadFindsEveryItemInAnyOrderAndAfterARemoval)
{
    makeGroup();
    // St.C becomes the third item, so lookups have three positions to move through.
    const OPCHANDLE hc = addItem("St.C", 13);
    a->Value.setI2(1);
    b->Value.setI2(2);
    c->Value.setI2(3);
    const auto values = [&](const std::vector<OPCHANDLE>& handles) {
        ReadResult r = group.read(OPC_DS_CACHE, handles);
        std::vector<int> got;
        for (std::size_t i = 0; i < r.states.size(); ++i)
            got.push_back(r.errors.at(i) == S_OK ? static_cast<int>(number(r.states[i].value)) : -1);
        return got;
    };
    // The second half repeats the first, so each lookup starts from where the previous one ended,
    // wrapping around the item list.
    const std::vector<OPCHANDLE> inOrder{h[0], h[1], hc, h[0], h[1], hc};
    EXPECT_EQ(values(inOrder), (std::vector<int>{1, 2, 3, 1, 2, 3}));
    // Backwards and repeated handles, so a lookup has to go past the remembered position.
    EXPECT_EQ(values({hc, h[1], h[0], h[0], hc}), (std::vector<int>{3, 2, 1, 1, 3}));
    EXPECT_EQ(values({h[0], kUnknownHandle, h[1]}), (std::vector<int>{1, -1, 2}));
    ASSERT_EQ(group.removeItems({h[1]}).errors, (std::vector<HRESULT>{S_OK}));
    // After St.B's removal its handle finds nothing, in either pass, while St.A and St.C are still
    // found.
    EXPECT_EQ(values(inOrder), (std::vector<int>{1, -1, 3, 1, -1, 3}));
}

TEST_F(GroupIOSync, DeviceReadOfADetachedItemQueuesNothing)
{
    makeGroup();
    {
        // The detach is done under the global OPC lock, and the guard releases it at the end of
        // the block, before the read.
        opc::OPCLockGuard lock(opc::OPCLock);
        registry->DetachItemVariables();
    }
    ReadResult r = group.read(OPC_DS_DEVICE, {h[0]});
    ASSERT_EQ(r.states.size(), 1u);
    // Only the good bits are tested, since the exact quality of a detached item is not fixed here.
    EXPECT_NE(r.states[0].quality & vx::qGood, vx::qGood);
    EXPECT_TRUE(channel->ReadQueue.empty());
}

TEST_F(GroupIOSync, WriteConvertsACopyAndQueuesThePlcWrite)
{
    makeGroup();
    const OPCHANDLE ro = addItem("St.RO", 30);
    VARIANT in[3];
    // The caller owns these BSTRs and frees them after the checks.
    for (auto& v : in) {
        VariantInit(&v);
        v.vt = VT_BSTR;
        v.bstrVal = SysAllocString(u"7");
    }
    OPCHANDLE handles[] = {h[0], ro, kUnknownHandle};
    HRESULT* errors = nullptr;
    // One good, one without write rights and one unknown handle: S_FALSE overall, and only St.A's
    // write reaches the PLC queue.
    EXPECT_EQ(group.sync->Write(3, handles, in, &errors), S_FALSE);
    const std::vector<HRESULT> e = takeErrors(errors, 3);
    EXPECT_EQ(e, (std::vector<HRESULT>{S_OK, OPC_E_BADRIGHTS, OPC_E_INVALIDHANDLE}));
    // The text "7" was converted to St.A's own type, VT_I2, before it went into the cache.
    EXPECT_EQ(number(a->Value), 7);
    EXPECT_EQ(a->Value.vt(), VT_I2);
    EXPECT_EQ(channel->WriteQueue.size(), 1u);
    // The client's value is its own.
    EXPECT_EQ(in[0].vt, VT_BSTR);
    EXPECT_EQ(std::u16string(in[0].bstrVal), u"7");
    for (auto& v : in)
        VariantClear(&v);
}

// --- asynchronous I/O

using GroupIOAsync = GroupIO;

TEST_F(GroupIOAsync, ReadCompletesThroughTheHookOnTheNextTick)
{
    makeGroup();
    connect();
    settle();
    a->Value.setI2(41);
    b->Value.setI2(42);
    // The request order is B then A, and the callback keeps that order in its entries.
    AsyncResult r = group.asyncRead({h[1], h[0]}, 7);
    ASSERT_EQ(r.hr, S_OK);
    EXPECT_EQ(r.errors, (std::vector<HRESULT>{S_OK, S_OK}));
    EXPECT_NE(r.cancelID, 0u);
    // A non-forced read waits on a PLC read.
    EXPECT_FALSE(channel->ReadQueue.empty());
    tick(1000);
    // A due tick before completion delivers nothing.
    EXPECT_EQ(sink->count(Callback::ReadComplete), 0u);
    completeRequests();
    // Completing the requests takes the transaction off the variable's waiting list at once;
    // delivery waits for the tick.
    EXPECT_TRUE(a->WaitingTransactions.empty());
    tick(1000);
    ASSERT_EQ(sink->count(Callback::ReadComplete), 1u);
    const Callback& c = *sink->last(Callback::ReadComplete);
    EXPECT_EQ(c.transactionID, 7u);
    EXPECT_EQ(c.group, kGroupClient);
    EXPECT_EQ(c.masterError, S_OK);
    EXPECT_EQ(c.masterQuality, S_OK);
    ASSERT_EQ(c.count, 2u);
    EXPECT_EQ(c.entries[0].client, kClientB);
    EXPECT_EQ(number(c.entries[0].value), 42);
    EXPECT_EQ(c.entries[1].client, kClientA);
    EXPECT_EQ(number(c.entries[1].value), 41);
    for (const auto& e : c.entries) {
        EXPECT_EQ(e.quality, vx::qGood);
        EXPECT_EQ(ft(e.timeStamp), stamp(clock.now()));
    }
}

TEST_F(GroupIOAsync, ReadResultsPerItem)
{
    struct Case {
        const char* name;
        std::function<void(GroupIO&, OPCHANDLE)> before;  // after the read, before it completes
        const char* id;
        HRESULT error;
        bool clientHandle;
        WORD quality;
        HRESULT masterError, masterQuality;
    };
    // before runs after the read was accepted and before the PLC answers. A bad quality is sent as
    // quality 0 with error S_OK, and makes the master quality S_FALSE. A failed item makes the
    // master error S_FALSE. A removed item answers OPC_E_INVALIDITEMID with client handle 0.
    const Case cases[] = {
        {"good", {}, "St.A", S_OK, true, vx::qGood, S_OK, S_OK},
        {"bad quality is sent as 0", [](GroupIO& f, OPCHANDLE) { f.a->Quality = vx::qCommFailure; }, "St.A", S_OK, true, 0,
         S_OK, S_FALSE},
        {"no read right", {}, "St.WO", OPC_E_BADRIGHTS, true, 0, S_FALSE, S_FALSE},
        {"removed while waiting", [](GroupIO& f, OPCHANDLE item) { f.group.removeItems({item}); }, "St.A",
         OPC_E_INVALIDITEMID, false, 0, S_FALSE, S_FALSE},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // restart gave an empty fixture, so the group and connection are built anew for each case.
        makeGroup();
        // The item under test gets client handle 50 and comes first in the read, with St.B second.
        const OPCHANDLE item = addItem(k.id, 50);
        connect();
        settle();
        // One more item in the same read, unaffected, after the one looked at.
        AsyncResult r = group.asyncRead({item, h[1]}, 3);
        ASSERT_EQ(r.hr, S_OK);
        if (k.before)
            k.before(*this, item);
        completeRequests();
        tick(1000);
        const Callback* c = sink->last(Callback::ReadComplete);
        ASSERT_NE(c, nullptr);
        ASSERT_EQ(c->count, 2u);
        EXPECT_EQ(c->entries[0].error, k.error);
        EXPECT_EQ(c->entries[0].client, k.clientHandle ? 50u : 0u);
        EXPECT_EQ(c->entries[0].quality, k.quality);
        EXPECT_EQ(c->masterError, k.masterError);
        EXPECT_EQ(c->masterQuality, k.masterQuality);
        EXPECT_EQ(c->entries[1].client, kClientB) << "a removal does not shift the other entries";
        EXPECT_EQ(c->entries[1].error, S_OK);
        restart();
    }
}

TEST_F(GroupIOAsync, ReadOfAForcedVariableNeedsNoPlc)
{
    makeGroup();
    connect();
    settle();
    // A forced variable is answered from its value with local override quality: no PLC read is
    // queued and nothing waits on the variable.
    a->SetForced(true);
    a->Value.setI2(12);
    AsyncResult r = group.asyncRead({h[0]}, 4);
    ASSERT_EQ(r.hr, S_OK);
    EXPECT_TRUE(channel->ReadQueue.empty());
    EXPECT_TRUE(a->WaitingTransactions.empty());
    // 10 ms is well short of the 100 ms rate; finished transactions are delivered on any tick, not
    // only on a due update.
    tick(10);
    const Callback* c = sink->last(Callback::ReadComplete);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->transactionID, 4u);
    EXPECT_EQ(number(c->entries.at(0).value), 12);
    EXPECT_EQ(c->entries.at(0).quality, vx::qLocalOverride);
}

TEST_F(GroupIOAsync, ReadOfADetachedItemFails)
{
    makeGroup();
    connect();
    {
        opc::OPCLockGuard lock(opc::OPCLock);
        registry->DetachItemVariables();
    }
    // A detached item fails at once with E_FAIL, next to the unknown handle, so nothing is queued
    // and no transaction is left waiting.
    AsyncResult r = group.asyncRead({h[0], kUnknownHandle}, 4);
    EXPECT_EQ(r.hr, S_FALSE);
    EXPECT_EQ(r.errors, (std::vector<HRESULT>{E_FAIL, OPC_E_INVALIDHANDLE}));
    EXPECT_TRUE(object().WaitingList.empty());
    EXPECT_TRUE(channel->ReadQueue.empty());
}

TEST_F(GroupIOAsync, WriteWithAnUnknownHandleAnswersTheGoodItem)
{
    makeGroup();
    connect();
    settle();
    // The unknown handle comes first; the answer holds only the good item, so its count is 1 and
    // not 2.
    AsyncResult w = group.asyncWrite({kUnknownHandle, h[0]}, {i2(5), i2(6)}, 9);
    EXPECT_EQ(w.hr, S_FALSE);
    EXPECT_EQ(w.errors, (std::vector<HRESULT>{OPC_E_INVALIDHANDLE, S_OK}));
    EXPECT_NE(w.cancelID, 0u);
    EXPECT_EQ(number(a->Value), 6) << "the cache shows the value at once";
    tick(1000);
    EXPECT_EQ(sink->count(Callback::WriteComplete), 0u);
    completeRequests();
    tick(1000);
    const Callback* c = sink->last(Callback::WriteComplete);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->transactionID, 9u);
    EXPECT_EQ(c->group, kGroupClient);
    EXPECT_EQ(c->masterError, S_OK);
    ASSERT_EQ(c->count, 1u);
    EXPECT_EQ(c->entries[0].client, kClientA);
    EXPECT_EQ(c->entries[0].error, S_OK);
}

TEST_F(GroupIOAsync, WriteWhoseOnlyItemFailsNeverCallsBack)
{
    struct Case {
        const char* name;
        std::function<com::Variant()> value;
        const char* id;
        HRESULT error;
    };
    // An empty variant, text that does not convert to a number, and an item without write rights
    // each fail while the call is made. With no item left there is no transaction, so no
    // WriteComplete ever follows.
    const Case cases[] = {
        {"empty value", [] { return com::Variant(); }, "St.A", OPC_E_BADTYPE},
        {"text that is no number", [] { return text("abc"); }, "St.A", DISP_E_TYPEMISMATCH},
        {"no write right", [] { return i2(1); }, "St.RO", OPC_E_BADRIGHTS},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        makeGroup();
        // The item under test gets client handle 50.
        const OPCHANDLE item = addItem(k.id, 50);
        connect();
        settle();
        AsyncResult w = group.asyncWrite({item}, {k.value()}, 9);
        EXPECT_EQ(w.hr, S_FALSE);
        EXPECT_EQ(w.errors, (std::vector<HRESULT>{k.error}));
        EXPECT_TRUE(object().WaitingList.empty());
        EXPECT_TRUE(channel->WriteQueue.empty());
        completeRequests();
        tick(1000);
        EXPECT_EQ(sink->count(Callback::WriteComplete), 0u);
        restart();
    }
}

TEST_F(GroupIOAsync, WriteResultOfAnItemRemovedWhileWaiting)
{
    makeGroup();
    connect();
    settle();
    AsyncResult w = group.asyncWrite({h[0], h[1]}, {i2(1), i2(2)}, 9);
    ASSERT_EQ(w.hr, S_OK);
    // The removal happens while the PLC write is still waiting. The answer keeps both positions:
    // the removed one with OPC_E_INVALIDITEMID and client handle 0, the other unchanged.
    ASSERT_EQ(group.removeItems({h[0]}).hr, S_OK);
    completeRequests();
    tick(1000);
    const Callback* c = sink->last(Callback::WriteComplete);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->count, 2u);
    EXPECT_EQ(c->masterError, S_FALSE);
    EXPECT_EQ(c->entries[0].error, OPC_E_INVALIDITEMID);
    EXPECT_EQ(c->entries[0].client, 0u);
    EXPECT_EQ(c->entries[1].error, S_OK);
    EXPECT_EQ(c->entries[1].client, kClientB);
}

// A text longer than the PLC's string: subscribers get at once the text the PLC will hold,
// never the whole one, and the write answers OPC_S_CLAMP whichever way it came.
TEST_F(GroupIO, ATextLongerThanItsStringReachesSubscribersCutAndAnswersClamp)
{
    // The same steps run synchronously and then asynchronously, each on a fresh fixture.
    for (const bool async : {false, true}) {
        SCOPED_TRACE(async ? "asynchronous" : "synchronous");
        // Set every round, because restart rebuilds the variable.
        str->StringLength = 6;
        group = client->addGroup("G", true, 100, kGroupClient);
        const OPCHANDLE item = addItem("St.S", kClientA);
        connect();
        settle();
        {
            const std::vector<com::Variant> values = {text("Line 3 stopped")};
            ErrorsResult w;
            if (async) {
                // This local a is the async result and hides the fixture's a within the block.
                const AsyncResult a = group.asyncWrite({item}, values, 5);
                w = {a.hr, a.errors};
            } else {
                w = group.write({item}, values);
            }
            EXPECT_EQ(w.errors, std::vector<HRESULT>{OPC_S_CLAMP});
            EXPECT_EQ(w.hr, S_FALSE);
        }
        tick(1000);
        // The due update sends the cut text once, before the PLC has answered.
        ASSERT_EQ(sink->count(Callback::DataChange), 1u);
        EXPECT_EQ(sink->last(Callback::DataChange)->entries.at(0).value.toUtf8(), "Line 3");
        // The PLC's answer holds the same text: nothing changes any more.
        str->Value = text("Line 3");
        completeRequests();
        tick(1000);
        EXPECT_EQ(sink->count(Callback::DataChange), 1u);
        if (async) {
            const Callback* c = sink->last(Callback::WriteComplete);
            ASSERT_NE(c, nullptr);
            EXPECT_EQ(c->entries.at(0).error, OPC_S_CLAMP);
            EXPECT_EQ(c->entries.at(0).client, kClientA);
            // OPC_S_CLAMP is a success code, but it still makes the master error S_FALSE.
            EXPECT_EQ(c->masterError, S_FALSE);
        }
        restart();
    }
}

TEST_F(GroupIOAsync, WriteLeavesTheClientsValueAlone)
{
    makeGroup();
    connect();
    VARIANT in;
    VariantInit(&in);
    in.vt = VT_BSTR;
    // The caller owns this BSTR and frees it at the end.
    in.bstrVal = SysAllocString(u"12");
    OPCHANDLE handle = h[0];
    DWORD cancelID = 0;
    HRESULT* errors = nullptr;
    EXPECT_EQ(group.async->Write(1, &handle, &in, 1, &cancelID, &errors), S_OK);
    // takeErrors takes the returned array.
    takeErrors(errors, 1);
    EXPECT_EQ(in.vt, VT_BSTR);
    EXPECT_EQ(std::u16string(in.bstrVal), u"12");
    // The cache holds the converted 12, while the client's VARIANT is still BSTR "12".
    EXPECT_EQ(number(a->Value), 12);
    VariantClear(&in);
}

TEST_F(GroupIOAsync, CancelIsConfirmedInsteadOfTheResults)
{
    makeGroup();
    connect();
    settle();
    // Waiting for the PLC: it waits no longer.
    AsyncResult waiting = group.asyncRead({h[0]}, 1);
    EXPECT_EQ(group.async->Cancel2(waiting.cancelID), S_OK);
    EXPECT_TRUE(a->WaitingTransactions.empty());
    EXPECT_FALSE(channel->ReadQueue.empty()) << "the PLC read itself runs on";
    // Finished, not yet sent.
    AsyncResult ready = group.asyncWrite({h[1]}, {i2(3)}, 2);
    completeRequests();
    object().MoveCompletedTransactions();
    EXPECT_EQ(object().ReadyList.size(), 2u);
    EXPECT_EQ(group.async->Cancel2(ready.cancelID), S_OK);
    sink->calls.clear();
    // No results go out; both transactions are confirmed with CancelComplete instead.
    tick(1000);
    EXPECT_EQ(sink->count(Callback::ReadComplete), 0u);
    EXPECT_EQ(sink->count(Callback::WriteComplete), 0u);
    // In reverse order of waiting, as results would have gone.
    ASSERT_EQ(sink->count(Callback::CancelComplete), 2u);
    // The write (2) is confirmed before the read (1), in reverse order of waiting.
    EXPECT_EQ(sink->calls[0].transactionID, 2u);
    EXPECT_EQ(sink->calls[0].group, kGroupClient);
    EXPECT_EQ(sink->calls[1].transactionID, 1u);
    EXPECT_TRUE(object().ReadyList.empty());
    EXPECT_TRUE(object().WaitingList.empty());
}

TEST_F(GroupIOAsync, ARefreshCancelledBeforeItIsSentIsConfirmedInItsPlace)
{
    makeGroup();
    connect();
    settle();
    ASSERT_EQ(group.asyncRead({h[0]}, 1).hr, S_OK);
    ASSERT_EQ(group.asyncRead({h[1]}, 2).hr, S_OK);
    // Both reads are finished, so one tick delivers them, read 2 first.
    completeRequests();
    // Answering read 2 (sent first), the client asks for a refresh, which waits behind read 1;
    // answering read 1, it cancels the refresh.
    AsyncResult refresh;
    DWORD refreshID = 0;
    // Called from inside each ReadComplete. In read 2's callback the refresh is queued behind read
    // 1. In read 1's callback the newest ready transaction, the back of ReadyList, is that
    // refresh, and it is cancelled.
    sink->onCall = [&](const Callback& call) {
        if (call.kind != Callback::ReadComplete)
            return;
        if (call.transactionID == 2) {
            refresh = group.refresh(OPC_DS_CACHE, 9);
        } else {
            refreshID = object().ReadyList.back()->CancelID;
            EXPECT_EQ(group.async->Cancel2(refreshID), S_OK);
        }
    };
    tick(1000);
    EXPECT_EQ(refresh.hr, S_OK);
    // The cancel ID taken from the ready list is the one the refresh call answered.
    EXPECT_EQ(refresh.cancelID, refreshID);
    // ReadComplete 2, ReadComplete 1, then the refresh's CancelComplete in its place, within the
    // same tick.
    ASSERT_EQ(sink->calls.size(), 3u);
    EXPECT_EQ(sink->calls[2].kind, Callback::CancelComplete);
    EXPECT_EQ(sink->calls[2].transactionID, 9u);
    // The cancelled refresh leaves nothing behind for a later tick.
    tick(1000);
    EXPECT_EQ(sink->calls.size(), 3u);
}

TEST_F(GroupIOAsync, CancelOfAnUnknownOrAnsweredTransactionFails)
{
    makeGroup();
    connect();
    settle();
    AsyncResult r = group.asyncRead({h[0]}, 1);
    completeRequests();
    tick(1000);
    ASSERT_EQ(sink->count(Callback::ReadComplete), 1u);
    // Once delivered, the transaction is gone, so cancelling it fails, just as cancelling 0 or an
    // ID never given out fails.
    EXPECT_EQ(group.async->Cancel2(r.cancelID), E_FAIL);
    EXPECT_EQ(group.async->Cancel2(0), E_FAIL);
    EXPECT_EQ(group.async->Cancel2(r.cancelID + 1000), E_FAIL);
    EXPECT_EQ(sink->count(Callback::CancelComplete), 0u);
}

TEST_F(GroupIOAsync, RefreshAnswersBeforeItReturns)
{
    struct Case {
        OPCDATASOURCE source;
        DWORD transactionID;
        // A device refresh runs the change detection itself, so a text seen there is not
        // sent again; a cache refresh, or one with transaction ID 0, leaves it to the update.
        std::size_t sentByTheNextTick;
    };
    const Case cases[] = {{OPC_DS_CACHE, 5, 1}, {OPC_DS_DEVICE, 5, 0}, {OPC_DS_DEVICE, 0, 1}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.source << " " << k.transactionID);
        // St.B is inactive, so the refresh answers only St.A and St.S.
        makeGroup(true, 100, 0.0f, false);
        const OPCHANDLE s = addItem("St.S", 40);
        connect();
        settle();
        // The string changes after settle, so St.S has a value not yet reported.
        str->Value.setString(std::string("new"));
        // The refresh answers with a data change inside this call, carrying its transaction ID,
        // without queuing a PLC read even for the device source.
        AsyncResult r = group.refresh(k.source, k.transactionID);
        EXPECT_EQ(r.hr, S_OK);
        EXPECT_NE(r.cancelID, 0u);
        ASSERT_EQ(sink->calls.size(), 1u);
        const Callback& cb = sink->calls[0];
        EXPECT_EQ(cb.kind, Callback::DataChange);
        EXPECT_EQ(cb.transactionID, k.transactionID);
        ASSERT_EQ(cb.count, 2u) << "active items only";
        EXPECT_EQ(cb.entries[0].client, kClientA);
        EXPECT_EQ(cb.entries[1].client, 40u);
        EXPECT_EQ(cb.entries[1].value.toUtf8().value_or(""), "new");
        EXPECT_EQ(ft(cb.entries[0].timeStamp), stamp(clock.now()));
        EXPECT_TRUE(channel->ReadQueue.empty()) << "no PLC read";
        sink->calls.clear();
        tick(1000);
        // Traced from the table: cache with 5, or device with 0, gives 1 (the update sends St.S
        // again); device with 5 gives 0.
        EXPECT_EQ(sink->calls.size(), k.sentByTheNextTick);
        // Removed before restart so that the removal path runs with an item of each kind.
        EXPECT_EQ(group.removeItems({s}).hr, S_OK);
        restart();
    }
}

TEST_F(GroupIOAsync, RefreshNeedsAnActiveGroupWithActiveItems)
{
    // An inactive group with one active item: the refresh fails.
    group = client->addGroup("G", false, 100, kGroupClient);
    const OPCHANDLE item = addItem("St.A", kClientA);
    connect();
    sink->calls.clear();
    EXPECT_EQ(group.refresh(OPC_DS_CACHE, 1).hr, E_FAIL);
    BOOL active = TRUE;
    // The group is made active, and then its only item inactive, so the second refresh fails too.
    ASSERT_TRUE(SUCCEEDED(group.state->SetState(nullptr, nullptr, &active, nullptr, nullptr, nullptr, nullptr)));
    ASSERT_EQ(group.setActive({item}, false).hr, S_OK);
    EXPECT_EQ(group.refresh(OPC_DS_CACHE, 1).hr, E_FAIL);
    // No callback may carry the refresh's transaction ID, and nothing is left ready.
    for (const auto& c : sink->calls)
        EXPECT_NE(c.transactionID, 1u);
    EXPECT_TRUE(object().ReadyList.empty());
}

// --- the client's arrays and pointers

using GroupIOArgs = GroupIO;

TEST_F(GroupIOArgs, BadArraysAndPointersAreRefused)
{
    makeGroup();
    connect();
    OPCHANDLE handles[] = {h[0]};
    VARIANT values[1];
    VariantInit(&values[0]);
    // Non-null junk values that a refusing call must never use; afterwards each is either
    // untouched or cleared to null.
    auto* const junkErrors = reinterpret_cast<HRESULT*>(0x10);
    auto* const junkStates = reinterpret_cast<OPCITEMSTATE*>(0x10);
    struct Case {
        const char* name;
        std::function<HRESULT(HRESULT**, OPCITEMSTATE**, DWORD*)> call;
        HRESULT expected;
    };
    IOPCSyncIO* sync = group.sync.get();
    IOPCAsyncIO2* async = group.async.get();
    // One above the limit, so a count is refused for its size alone.
    const DWORD huge = opc::kMaxClientCount + 1;
    const Case cases[] = {
        {"sync read, count 0", [&](HRESULT** e, OPCITEMSTATE** s, DWORD*) { return sync->Read(OPC_DS_CACHE, 0, handles, s, e); },
         E_INVALIDARG},
        {"sync read, huge count",
         [&](HRESULT** e, OPCITEMSTATE** s, DWORD*) { return sync->Read(OPC_DS_CACHE, huge, handles, s, e); }, E_INVALIDARG},
        {"sync read, no handles",
         [&](HRESULT** e, OPCITEMSTATE** s, DWORD*) { return sync->Read(OPC_DS_CACHE, 1, nullptr, s, e); }, E_INVALIDARG},
        {"sync read, no errors out",
         [&](HRESULT**, OPCITEMSTATE** s, DWORD*) { return sync->Read(OPC_DS_CACHE, 1, handles, s, nullptr); }, E_POINTER},
        {"sync read, no states out",
         [&](HRESULT** e, OPCITEMSTATE**, DWORD*) { return sync->Read(OPC_DS_CACHE, 1, handles, nullptr, e); }, E_POINTER},
        {"sync write, count 0", [&](HRESULT** e, OPCITEMSTATE**, DWORD*) { return sync->Write(0, handles, values, e); },
         E_INVALIDARG},
        {"sync write, huge count", [&](HRESULT** e, OPCITEMSTATE**, DWORD*) { return sync->Write(huge, handles, values, e); },
         E_INVALIDARG},
        {"sync write, no handles", [&](HRESULT** e, OPCITEMSTATE**, DWORD*) { return sync->Write(1, nullptr, values, e); },
         E_INVALIDARG},
        {"sync write, no values", [&](HRESULT** e, OPCITEMSTATE**, DWORD*) { return sync->Write(1, handles, nullptr, e); },
         E_INVALIDARG},
        {"sync write, no errors out",
         [&](HRESULT**, OPCITEMSTATE**, DWORD*) { return sync->Write(1, handles, values, nullptr); }, E_POINTER},
        {"async read, count 0", [&](HRESULT** e, OPCITEMSTATE**, DWORD* cid) { return async->Read(0, handles, 1, cid, e); },
         E_INVALIDARG},
        {"async read, huge count", [&](HRESULT** e, OPCITEMSTATE**, DWORD* cid) { return async->Read(huge, handles, 1, cid, e); },
         E_INVALIDARG},
        {"async read, no handles", [&](HRESULT** e, OPCITEMSTATE**, DWORD* cid) { return async->Read(1, nullptr, 1, cid, e); },
         E_INVALIDARG},
        {"async read, no errors out",
         [&](HRESULT**, OPCITEMSTATE**, DWORD* cid) { return async->Read(1, handles, 1, cid, nullptr); }, E_POINTER},
        {"async read, no cancel ID out",
         [&](HRESULT** e, OPCITEMSTATE**, DWORD*) { return async->Read(1, handles, 1, nullptr, e); }, E_POINTER},
        {"async write, count 0",
         [&](HRESULT** e, OPCITEMSTATE**, DWORD* cid) { return async->Write(0, handles, values, 1, cid, e); }, E_INVALIDARG},
        {"async write, huge count",
         [&](HRESULT** e, OPCITEMSTATE**, DWORD* cid) { return async->Write(huge, handles, values, 1, cid, e); }, E_INVALIDARG},
        {"async write, no handles",
         [&](HRESULT** e, OPCITEMSTATE**, DWORD* cid) { return async->Write(1, nullptr, values, 1, cid, e); }, E_INVALIDARG},
        {"async write, no values",
         [&](HRESULT** e, OPCITEMSTATE**, DWORD* cid) { return async->Write(1, handles, nullptr, 1, cid, e); }, E_INVALIDARG},
        {"async write, no errors out",
         [&](HRESULT**, OPCITEMSTATE**, DWORD* cid) { return async->Write(1, handles, values, 1, cid, nullptr); }, E_POINTER},
        {"async write, no cancel ID out",
         [&](HRESULT** e, OPCITEMSTATE**, DWORD*) { return async->Write(1, handles, values, 1, nullptr, e); }, E_POINTER},
        {"refresh, no cancel ID out",
         [&](HRESULT**, OPCITEMSTATE**, DWORD*) { return async->Refresh2(OPC_DS_CACHE, 1, nullptr); }, E_POINTER},
        {"get enable, no out", [&](HRESULT**, OPCITEMSTATE**, DWORD*) { return async->GetEnable(nullptr); }, E_POINTER},
    };
    // Each call gets fresh junk, so one case's clearing cannot hide another's.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        HRESULT* errors = junkErrors;
        OPCITEMSTATE* states = junkStates;
        DWORD cancelID = 99;
        EXPECT_EQ(k.call(&errors, &states, &cancelID), k.expected);
        // Out pointers the call was given are cleared, whatever else was wrong.
        EXPECT_TRUE(errors == junkErrors || errors == nullptr);
        EXPECT_TRUE(states == junkStates || states == nullptr);
        EXPECT_TRUE(cancelID == 99 || cancelID == 0);
    }
    // No refused call may leave a transaction or a PLC request behind.
    EXPECT_TRUE(object().WaitingList.empty());
    EXPECT_TRUE(object().ReadyList.empty());
    EXPECT_TRUE(channel->ReadQueue.empty());
    EXPECT_TRUE(channel->WriteQueue.empty());
}

TEST_F(GroupIOArgs, OutPointersAreClearedBeforeACountIsRefused)
{
    makeGroup();
    connect();
    OPCHANDLE handles[] = {h[0]};
    // A non-null junk value, so a clearing shows as null.
    HRESULT* errors = reinterpret_cast<HRESULT*>(0x10);
    OPCITEMSTATE* states = reinterpret_cast<OPCITEMSTATE*>(0x10);
    DWORD cancelID = 99;
    // Count 0 is refused, but the out pointers are already null by then.
    EXPECT_EQ(group.sync->Read(OPC_DS_CACHE, 0, handles, &states, &errors), E_INVALIDARG);
    EXPECT_EQ(errors, nullptr);
    EXPECT_EQ(states, nullptr);
    // Set to junk again, because the sync read cleared it.
    errors = reinterpret_cast<HRESULT*>(0x10);
    EXPECT_EQ(group.async->Read(0, handles, 1, &cancelID, &errors), E_INVALIDARG);
    EXPECT_EQ(errors, nullptr);
    EXPECT_EQ(cancelID, 0u);
}

// Runs call with the n-th task allocation failing, for n = 0, 1, ... until it succeeds; each
// failure must be E_OUTOFMEMORY and check() must hold after it.
void throughEveryAllocationFailure(const std::function<HRESULT()>& call, const std::function<void()>& check)
{
    // At most 32 tries. The failure is cleared right after the call, so that check() and the
    // test's own bookkeeping can allocate. A success at n = 0 would mean the call needs no task
    // memory, and the test would prove nothing.
    for (std::size_t n = 0; n < 32; ++n) {
        com::failTaskAllocAfter(n);
        const HRESULT hr = call();
        com::clearTaskAllocFailure();
        if (hr != E_OUTOFMEMORY) {
            EXPECT_TRUE(SUCCEEDED(hr)) << n;
            EXPECT_GT(n, 0u);
            return;
        }
        check();
    }
    ADD_FAILURE() << "never succeeded";
}

TEST_F(GroupIOArgs, AFailedAllocationLeavesNothing)
{
    makeGroup();
    connect();
    settle();
    {
        SCOPED_TRACE("sync read");
        ReadResult r;
        // r is overwritten each try; after a failure both of its arrays must be empty.
        throughEveryAllocationFailure([&] { return (r = group.read(OPC_DS_CACHE, {h[0], h[1]})).hr; },
                                      [&] { EXPECT_TRUE(r.states.empty() && r.errors.empty()); });
    }
    // Text values, made before the failures start: converting them takes task memory too.
    com::Variant one = text("1");
    com::Variant two = text("2");
    VARIANT values[] = {*one.get(), *two.get()};
    OPCHANDLE handles[] = {h[0], h[1]};
    {
        SCOPED_TRACE("sync write");
        HRESULT* errors = nullptr;
        throughEveryAllocationFailure(
            [&] {
                // Frees the array of a previous try; after a failure errors is null, and
                // CoTaskMemFree takes null.
                CoTaskMemFree(errors);
                return group.sync->Write(2, handles, values, &errors);
            },
            [&] { EXPECT_EQ(errors, nullptr); });
        // The array of the successful try.
        CoTaskMemFree(errors);
    }
    {
        SCOPED_TRACE("async read");
        AsyncResult r;
        throughEveryAllocationFailure([&] { return (r = group.asyncRead({h[0], h[1]}, 1)).hr; }, [&] {
            EXPECT_TRUE(r.errors.empty());
            EXPECT_EQ(r.cancelID, 0u);
            // A failed try may leave no waiting transaction and no cancel ID.
            EXPECT_TRUE(object().WaitingList.empty());
        });
    }
    {
        SCOPED_TRACE("async write");
        // The successful async read left its transaction waiting; clearing it lets the check see
        // only what the write leaves.
        object().WaitingList.clear();
        HRESULT* errors = nullptr;
        DWORD cancelID = 0;
        throughEveryAllocationFailure(
            [&] {
                CoTaskMemFree(errors);
                return group.async->Write(2, handles, values, 1, &cancelID, &errors);
            },
            [&] {
                EXPECT_EQ(errors, nullptr);
                EXPECT_EQ(cancelID, 0u);
                EXPECT_TRUE(object().WaitingList.empty());
            });
        CoTaskMemFree(errors);
    }
    // After every attempt the client's text is still "1": the conversion worked on a copy.
    EXPECT_EQ(std::u16string(values[0].bstrVal), u"1");
}

TEST_F(GroupIOArgs, ACallbackThatCannotBeAllocatedIsDropped)
{
    makeGroup();
    connect();
    settle();
    // A finished read and a new value of St.A give one tick both a ReadComplete and a DataChange
    // to send.
    ASSERT_EQ(group.asyncRead({h[0]}, 1).hr, S_OK);
    completeRequests();
    a->Value.setI2(3);
    // The failure starts with the very next task allocation, and lasts through the whole tick.
    com::failTaskAllocAfter(0);
    tick(1000);
    com::clearTaskAllocFailure();
    // Neither callback went out, and the read is not kept for a later try: both lists are empty.
    EXPECT_TRUE(sink->calls.empty());
    EXPECT_TRUE(object().ReadyList.empty());
    EXPECT_TRUE(object().WaitingList.empty());
}

// --- groups whose server object went

using GroupIOTornDown = GroupIO;

TEST_F(GroupIOTornDown, EveryMethodFailsAndWaitingTransactionsAreGone)
{
    makeGroup();
    connect();
    ASSERT_EQ(group.asyncRead({h[0]}, 1).hr, S_OK);
    ASSERT_EQ(a->WaitingTransactions.size(), 1u);
    // Releasing the client tears the group down, while the TestGroup still holds its interfaces;
    // the transaction waiting on St.A goes with it.
    client->release();  // the group lives on, torn down
    EXPECT_TRUE(a->WaitingTransactions.empty());
    // The PLC answers after the teardown and finds no transaction to complete.
    completeRequests();
    OPCHANDLE handles[] = {h[0]};
    VARIANT values[1];
    VariantInit(&values[0]);
    HRESULT* errors = nullptr;
    OPCITEMSTATE* states = nullptr;
    DWORD cancelID = 0;
    BOOL enabled = FALSE;
    // Every method answers E_FAIL, and the out pointers stay null.
    EXPECT_EQ(group.sync->Read(OPC_DS_CACHE, 1, handles, &states, &errors), E_FAIL);
    EXPECT_EQ(group.sync->Write(1, handles, values, &errors), E_FAIL);
    EXPECT_EQ(group.async->Read(1, handles, 1, &cancelID, &errors), E_FAIL);
    EXPECT_EQ(group.async->Write(1, handles, values, 1, &cancelID, &errors), E_FAIL);
    EXPECT_EQ(group.async->Refresh2(OPC_DS_CACHE, 1, &cancelID), E_FAIL);
    EXPECT_EQ(group.async->Cancel2(2), E_FAIL);
    EXPECT_EQ(group.async->SetEnable(TRUE), E_FAIL);
    EXPECT_EQ(group.async->GetEnable(&enabled), E_FAIL);
    EXPECT_EQ(errors, nullptr);
    EXPECT_EQ(states, nullptr);
    sink->calls.clear();
    // A torn-down group sends nothing on later ticks.
    tick(1000);
    EXPECT_TRUE(sink->calls.empty());
}

TEST_F(GroupIOTornDown, AGroupReleasedWhileItsTransactionsWait)
{
    makeGroup();
    connect();
    // St.A waits on both transactions and St.B on the read.
    ASSERT_EQ(group.asyncRead({h[0], h[1]}, 1).hr, S_OK);
    ASSERT_EQ(group.asyncWrite({h[0]}, {i2(2)}, 2).hr, S_OK);
    ASSERT_EQ(a->WaitingTransactions.size(), 2u);
    // Removed with force TRUE while transactions wait, then the client's reference is released.
    ASSERT_TRUE(SUCCEEDED(client->server->RemoveGroup(group.serverHandle, TRUE)));
    group.release();
    EXPECT_TRUE(a->WaitingTransactions.empty());
    EXPECT_TRUE(b->WaitingTransactions.empty());
    // The requests end after the transactions went: nothing may reach them.
    completeRequests();
    tick(1000);
    EXPECT_EQ(sink->count(Callback::ReadComplete), 0u);
}

// --- clients doing things inside their callbacks

using GroupIOReentry = GroupIO;

TEST_F(GroupIOReentry, ClientActsInsideACallback)
{
    enum Action { RemoveItems, CancelOther, Unadvise, RemoveGroup, ReleaseServer, ReleaseGroup, RemoveAndRelease, Refresh };
    struct Case {
        const char* name;
        Action action;
        Callback::Kind trigger;
        // Counted over the whole tick. Without any action the tick sends ReadComplete 2,
        // ReadComplete 1 and then the data change of St.C.
        int callsAfter;  // -1: not looked at
    };
    // Two finished reads (sent in reverse order: tid 2 first), then a data change of St.C.
    const Case cases[] = {
        {"remove items in a read", RemoveItems, Callback::ReadComplete, 3},
        {"cancel the other read", CancelOther, Callback::ReadComplete, 3},
        {"unadvise in a read", Unadvise, Callback::ReadComplete, 1},
        {"remove the group in a read", RemoveGroup, Callback::ReadComplete, 1},
        {"release the server in a read", ReleaseServer, Callback::ReadComplete, -1},
        {"release the group in a read", ReleaseGroup, Callback::ReadComplete, -1},
        {"remove and release the group in a read", RemoveAndRelease, Callback::ReadComplete, -1},
        {"refresh in a read", Refresh, Callback::ReadComplete, 3},
        {"remove items in a data change", RemoveItems, Callback::DataChange, 3},
        {"remove the group in a data change", RemoveGroup, Callback::DataChange, 3},
        {"release the server in a data change", ReleaseServer, Callback::DataChange, 3},
        {"unadvise in a data change", Unadvise, Callback::DataChange, 3},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        makeGroup();
        addItem("St.C", 13);
        const DWORD cookie = group.advise(sink->unknown());
        settle();
        ASSERT_EQ(group.asyncRead({h[0]}, 1).hr, S_OK);
        const AsyncResult second = group.asyncRead({h[1]}, 2);
        ASSERT_EQ(second.hr, S_OK);
        // The two reads are made one right after the other, so the first one's cancel ID is one
        // below the second's.
        const DWORD firstCancelID = second.cancelID - 1;
        completeRequests();
        // Changed after the reads were made, so the same tick sends a data change after both
        // reads.
        c->Value.setI2(77);
        bool done = false;
        // done makes the action run once, on the first callback of the trigger kind.
        sink->onCall = [&](const Callback& call) {
            if (done || call.kind != k.trigger)
                return;
            done = true;
            switch (k.action) {
            case RemoveItems:
                // Removing items inside read 2's callback: read 1 is still sent, with
                // OPC_E_INVALIDITEMID, and so is the data change, for 3 calls.
                group.removeItems({h[0], h[1]});
                break;
            case CancelOther:
                // Cancelling read 1 inside read 2's callback: read 1 is confirmed with
                // CancelComplete instead of its result, for 3 calls.
                EXPECT_EQ(group.async->Cancel2(firstCancelID), S_OK);
                break;
            case Unadvise:
                // Unadvising inside a read leaves only that read delivered (1 call); inside a data
                // change it is the last call anyway (3).
                EXPECT_EQ(group.unadvise(cookie), S_OK);
                break;
            case RemoveGroup:
                client->server->RemoveGroup(group.serverHandle, TRUE);
                break;
            case ReleaseServer:
                group.release();
                client->release();
                break;
            case ReleaseGroup:
                group.release();
                break;
            case RemoveAndRelease:
                client->server->RemoveGroup(group.serverHandle, FALSE);
                group.release();
                break;
            case Refresh:
                // Runs the other finished read first, then the refresh itself.
                EXPECT_EQ(group.refresh(OPC_DS_CACHE, 9).hr, S_OK);
                EXPECT_EQ(sink->calls.size(), 3u);
                break;
            }
        };
        tick(1000);
        EXPECT_TRUE(done);
        if (k.callsAfter >= 0) {
            // The release cases are not counted, since what the tick still sends after a release
            // is left open.
            EXPECT_EQ(sink->calls.size(), static_cast<std::size_t>(k.callsAfter));
        }
        if (k.action == CancelOther) {
            EXPECT_EQ(sink->count(Callback::ReadComplete), 1u);
            const Callback* cancelled = sink->last(Callback::CancelComplete);
            ASSERT_NE(cancelled, nullptr);
            EXPECT_EQ(cancelled->transactionID, 1u);
        }
        if (k.action == RemoveItems && k.trigger == Callback::ReadComplete) {
            const Callback* read = sink->last(Callback::ReadComplete);
            ASSERT_NE(read, nullptr);
            EXPECT_EQ(read->transactionID, 1u);
            EXPECT_EQ(read->entries.at(0).error, OPC_E_INVALIDITEMID);
        }
        // Whatever is left goes on working, or stays quiet.
        sink->onCall = nullptr;
        c->Value.setI2(78);
        tick(1000);
        completeRequests();
        tick(1000);
        restart();
    }
}

// --- the OPC call log

using GroupIOLog = GroupIO;

// Read in binary, so CRLF lines keep their '\r', which is stripped here; no file gives an empty
// list.
std::vector<std::string> fileLines(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

TEST_F(GroupIOLog, AsyncCallsAndTheirResultsAreLogged)
{
    opc::OPCLogging = true;
    opc::OPCNumLogLines = 100;
    opc::OPCLogToFile = true;
    // The name comes from the program directory and the current clock time; the file is removed
    // first so that it holds only this test's lines.
    const std::string path = opc::OPCLogFileName(plat::programDir(), clock.now());
    std::remove(path.c_str());
    // The client name appears in each file line as " Cli.G <event>".
    ASSERT_EQ(client->common->SetClientName(u"Cli"), S_OK);
    makeGroup();
    // Logged on entry, before any check.
    EXPECT_EQ(group.asyncRead({h[0]}, 1).hr, CONNECT_E_NOCONNECTION);
    connect();
    settle();
    // St.B's bad quality shows up as MasterQuality=1, which is S_FALSE, in the read's log line.
    b->Quality = vx::qCommFailure;
    const AsyncResult r = group.asyncRead({h[0], h[1]}, 1);
    ASSERT_EQ(group.asyncWrite({h[0]}, {i2(1)}, 2).hr, S_OK);
    EXPECT_EQ(group.async->Cancel2(r.cancelID + 1000), E_FAIL);
    const AsyncResult cancelled = group.asyncRead({h[1]}, 4);
    EXPECT_EQ(group.async->Cancel2(cancelled.cancelID), S_OK);
    ASSERT_EQ(group.refresh(OPC_DS_CACHE, 3).hr, S_OK);
    ASSERT_EQ(group.async->SetEnable(TRUE), S_OK);
    BOOL enabled = FALSE;
    ASSERT_EQ(group.async->GetEnable(&enabled), S_OK);
    group.read(OPC_DS_CACHE, {h[0]});  // synchronous calls are not logged
    group.write({h[0]}, {i2(2)});
    completeRequests();
    tick(1000);

    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Async Read", "ItemCount=1"},
        {"Async Read", "ItemCount=2"},
        {"Async Write", "ItemCount=1"},
        {"Async Cancel", ""},
        {"Async Read", "ItemCount=1"},
        {"Async Cancel", ""},
        {"Async Refresh", ""},
        {"CallBack CancelComplete", ""},  // the refresh's update confirms it
        {"Async SetEnable", ""},
        {"Async GetEnable", ""},
        {"CallBack WriteComplete", "ItemCount=1, MasterResult=0"},
        {"CallBack ReadComplete", "ItemCount=2, MasterResult=0, MasterQuality=1"},
    };
    // Each entry of the in-memory log begins with the event, and its detail follows after a '\r';
    // only the event is compared.
    ASSERT_EQ(opc::OPCLog.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(opc::OPCLog[i].substr(0, opc::OPCLog[i].find('\r')), expected[i].first) << i;

    const std::vector<std::string> lines = fileLines(path);
    std::remove(path.c_str());
    // at walks the file lines: one line per event, plus one more when the event has a detail.
    std::size_t at = 0;
    for (const auto& [event, detail] : expected) {
        SCOPED_TRACE(event);
        ASSERT_LT(at, lines.size());
        const std::string tail = " Cli.G " + event;
        EXPECT_GE(lines[at].size(), tail.size());
        // min keeps substr inside a short line; such a line is already reported by the check
        // above.
        EXPECT_EQ(lines[at].substr(lines[at].size() - std::min(tail.size(), lines[at].size())), tail);
        ++at;
        if (!detail.empty()) {
            ASSERT_LT(at, lines.size());
            EXPECT_EQ(lines[at++], detail);
        }
    }
    // No lines may follow the expected ones.
    EXPECT_EQ(at, lines.size());
}

}  // namespace
}  // namespace opctest
