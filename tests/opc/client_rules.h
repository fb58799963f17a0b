#pragma once
// What standard OPC DA clients rely on, each as a table that runs alike on in-process clients
// and on clients in other processes over the bus: a cancel confirmed once, the deadband range,
// what the first callback after connecting holds, no unchanged value sent again because another
// client or group changed something, one verdict on item types, the client handle on every
// read result, no time stamp of 1899 before the first pulse.
//
// Each case of a table runs in a lambda of its own, so that a failed assertion ends only that
// case. Over the bus a callback arrives after the call that caused it has returned, in the order the
// server sent it. So a table waits for the callback it expects, and shows that nothing else was
// sent by making one more callback come (a changed value) and looking at what came before it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "opc/opc_globals.h"
#include "opc/opc_group.h"
#include "opc/opc_server.h"
#include "opc_client.h"
#include "opc_fixture.h"
#include "tests/wait_until.h"

namespace opctest::rules {

// One client of a table: its server object, a sink for its callbacks, and its going away with
// everything it holds.
struct RuleClient {
    TestClient* opc = nullptr;
    RecordingSink* sink = nullptr;
    std::function<void()> leave;
};
using Connect = std::function<RuleClient()>;

inline constexpr OPCHANDLE kGroupClient = 77;
inline constexpr OPCHANDLE kClientA = 11;
inline constexpr OPCHANDLE kClientB = 12;

// The variable behind a catalogue ID; the tables expect St.A and St.B, two-byte integers.
inline vx::TVariable& variable(const std::string& id)
{
    std::int32_t property = 0;
    return *opc::FindItemByID(id, property)->Variable;
}

// The group a client made last, on the server's side (over the bus too: the tests are also the
// server's process).
inline opc::TOPCGroup& newestGroup(const OpcFixture& f) { return *f.registry->Servers.back()->Groups.back(); }

// Waits until the sink has received n callbacks; whether it received exactly n.
inline bool awaitCalls(const RecordingSink& sink, std::size_t n)
{
    vxtest::waitUntil([&] { return sink.calls.size() >= n; });
    return sink.calls.size() == n;
}

inline std::vector<OPCHANDLE> clientsOf(const Callback& call)
{
    std::vector<OPCHANDLE> out;
    for (const auto& e : call.entries)
        out.push_back(e.client);
    std::sort(out.begin(), out.end());
    return out;
}

// St.A takes a new value that the next due update sends.
inline void changeA(OpcFixture& f, SHORT value)
{
    variable("St.A").Value.setI2(value);
    f.tick(1000);
}

// A group "G" of the client holding St.A, connected, its first data change received and dropped.
struct Subscription {
    TestGroup group;
    OPCHANDLE a = 0;
};
inline Subscription subscribe(const RuleClient& c)
{
    Subscription s;
    s.group = c.opc->addGroup("G", true, 100, kGroupClient);
    const AddResult added = s.group.addItems({{"St.A", kClientA, true}});
    EXPECT_EQ(added.hr, S_OK);
    s.a = added.results.empty() ? 0 : added.handle(0);
    EXPECT_NE(s.group.advise(c.sink->unknown()), 0u);
    EXPECT_TRUE(awaitCalls(*c.sink, 1));
    c.sink->calls.clear();
    return s;
}

inline HRESULT setGroupState(TestGroup& g, DWORD* rate, BOOL* active, FLOAT* deadband = nullptr)
{
    DWORD revised = 0;
    return g.state->SetState(rate, &revised, active, nullptr, deadband, nullptr, nullptr);
}
inline void setGroupActive(TestGroup& g, bool active)
{
    BOOL on = active ? TRUE : FALSE;
    EXPECT_EQ(setGroupState(g, nullptr, &on), S_OK);
}

// --- a cancel is confirmed once, and a failed cancel sends nothing

inline void cancelIsConfirmedOnce(OpcFixture& f, const Connect& connect)
{
    enum Kind { WaitingRead, WaitingWrite, FinishedWrite };
    struct Case {
        const char* name;
        Kind kind;
    };
    const Case cases[] = {
        {"a read waiting for the PLC", WaitingRead},
        {"a write waiting for the PLC", WaitingWrite},
        {"a write finished but not yet answered", FinishedWrite},
    };
    SHORT value = 100;
    for (const Case& k : cases) [&] {
        SCOPED_TRACE(k.name);
        RuleClient c = connect();
        Subscription s = subscribe(c);
        // The write gives the value St.A holds: no data change of its own.
        const com::Variant same = i2(static_cast<SHORT>(number(variable("St.A").Value)));
        const AsyncResult r = k.kind == WaitingRead ? s.group.asyncRead({s.a}, 7) : s.group.asyncWrite({s.a}, {same}, 7);
        ASSERT_EQ(r.hr, S_OK);
        if (k.kind == FinishedWrite) {
            f.completeRequests();
            newestGroup(f).MoveCompletedTransactions();
        }
        EXPECT_EQ(s.group.async->Cancel2(r.cancelID), S_OK);
        EXPECT_EQ(s.group.async->Cancel2(r.cancelID), S_OK) << "outstanding until confirmed";
        // The next pulse confirms it, whether the PLC has answered or not.
        f.tick(1000);
        ASSERT_TRUE(awaitCalls(*c.sink, 1));
        const Callback& confirmed = c.sink->calls[0];
        EXPECT_EQ(confirmed.kind, Callback::CancelComplete);
        EXPECT_EQ(confirmed.transactionID, 7u);
        EXPECT_EQ(confirmed.group, kGroupClient);
        EXPECT_EQ(s.group.async->Cancel2(r.cancelID), E_FAIL) << "confirmed: no longer outstanding";
        // The PLC's answer reaches no one.
        f.completeRequests();
        f.tick(1000);
        changeA(f, ++value);
        ASSERT_TRUE(awaitCalls(*c.sink, 2));
        EXPECT_EQ(c.sink->calls[1].kind, Callback::DataChange);
    }();

    SCOPED_TRACE("failed cancels");
    RuleClient c = connect();
    Subscription s = subscribe(c);
    const AsyncResult r = s.group.asyncRead({s.a}, 8);
    ASSERT_EQ(r.hr, S_OK);
    f.completeRequests();
    f.tick(1000);
    ASSERT_TRUE(awaitCalls(*c.sink, 1));
    EXPECT_EQ(c.sink->calls[0].kind, Callback::ReadComplete);
    // Already answered, never given, and the IDs of data changes.
    for (const DWORD id : {r.cancelID, DWORD{0}, r.cancelID + 1, r.cancelID + 1000})
        EXPECT_EQ(s.group.async->Cancel2(id), E_FAIL) << id;
    f.tick(1000);
    changeA(f, ++value);
    ASSERT_TRUE(awaitCalls(*c.sink, 2));
    EXPECT_EQ(c.sink->calls[1].kind, Callback::DataChange);
}

// --- the percent deadband is 0 to 100

struct GroupState {
    DWORD rate = 0;
    BOOL active = FALSE;
    FLOAT deadband = -1;
};
inline GroupState stateOf(TestGroup& g)
{
    GroupState s;
    LPWSTR name = nullptr;
    LONG bias = 0;
    DWORD lcid = 0;
    OPCHANDLE client = 0, server = 0;
    EXPECT_EQ(g.state->GetState(&s.rate, &s.active, &name, &bias, &s.deadband, &lcid, &client, &server), S_OK);
    CoTaskMemFree(name);
    return s;
}

inline DWORD groupCount(TestClient& c)
{
    OPCSERVERSTATUS* status = nullptr;
    EXPECT_EQ(c.server->GetStatus(&status), S_OK);
    if (!status)
        return 0;
    const DWORD n = status->dwGroupCount;
    CoTaskMemFree(status->szVendorInfo);
    CoTaskMemFree(status);
    return n;
}

inline void deadbandOutsideZeroToHundredIsRefused(OpcFixture& f, const Connect& connect)
{
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float deadband;
        bool accepted;
    };
    const Case cases[] = {
        {-1.0f, false}, {-0.01f, false}, {100.01f, false}, {1000.0f, false}, {std::nanf(""), false},
        {inf, false},   {-inf, false},   {0.0f, true},     {100.0f, true},   {2.5f, true},
    };
    RuleClient c = connect();
    TestGroup kept = c.opc->addGroup("Kept", true, 100, 1, 5.0f);
    ASSERT_TRUE(kept);
    for (const Case& k : cases) [&] {
        SCOPED_TRACE(k.deadband);
        const int announced = f.countEvents(opc::meGroupAdded);
        HRESULT hr = E_FAIL;
        TestGroup g = c.opc->addGroup("G", true, 100, 1, k.deadband, &hr);
        if (k.accepted) {
            EXPECT_EQ(hr, S_OK);
            ASSERT_TRUE(g);
            EXPECT_EQ(stateOf(g).deadband, k.deadband);
            EXPECT_EQ(c.opc->server->RemoveGroup(g.serverHandle, TRUE), S_OK);
        } else {
            EXPECT_EQ(hr, E_INVALIDARG);
            EXPECT_FALSE(g);
            EXPECT_EQ(g.serverHandle, 0u);
            EXPECT_EQ(groupCount(*c.opc), 1u) << "no group made";
            EXPECT_EQ(f.countEvents(opc::meGroupAdded), announced);
        }
        g.release();

        // SetState refuses it before storing anything else it was given.
        DWORD rate = 500;
        BOOL inactive = FALSE;
        FLOAT deadband = k.deadband;
        EXPECT_EQ(setGroupState(kept, &rate, &inactive, &deadband), k.accepted ? S_OK : E_INVALIDARG);
        const GroupState after = stateOf(kept);
        EXPECT_EQ(after.rate, k.accepted ? 500u : 100u);
        EXPECT_EQ(after.active, k.accepted ? FALSE : TRUE);
        EXPECT_EQ(after.deadband, k.accepted ? k.deadband : 5.0f);
        rate = 100;
        BOOL active = TRUE;
        deadband = 5.0f;
        EXPECT_EQ(setGroupState(kept, &rate, &active, &deadband), S_OK);
    }();
}

// --- the first callback after connecting holds the active items of an active group

inline void firstCallbackHoldsTheActiveItemsOfAnActiveGroup(OpcFixture& f, const Connect& connect)
{
    struct Case {
        const char* name;
        bool groupActive;
        bool activeB;
        int updatesBefore;  // due updates between adding the items and connecting
    };
    const Case cases[] = {
        {"active group, connected at once", true, true, 0},
        {"active group, connected after updates", true, true, 2},
        {"an inactive item", true, false, 0},
        {"an inactive item, connected after updates", true, false, 2},
        {"inactive group", false, true, 0},
        {"inactive group with an inactive item, connected after updates", false, false, 2},
    };
    SHORT value = 2000;
    for (const Case& k : cases) [&] {
        SCOPED_TRACE(k.name);
        RuleClient c = connect();
        TestGroup g = c.opc->addGroup("G", k.groupActive, 100, kGroupClient);
        ASSERT_EQ(g.addItems({{"St.A", kClientA, true}, {"St.B", kClientB, k.activeB}}).hr, S_OK);
        for (int i = 0; i < k.updatesBefore; ++i)
            f.tick(1000);
        std::vector<OPCHANDLE> active{kClientA};
        if (k.activeB)
            active.push_back(kClientB);
        ASSERT_NE(g.advise(c.sink->unknown()), 0u);
        std::size_t calls = 0;
        if (k.groupActive) {
            ASSERT_TRUE(awaitCalls(*c.sink, ++calls));
            const Callback& first = c.sink->calls[0];
            EXPECT_EQ(first.kind, Callback::DataChange);
            EXPECT_EQ(first.transactionID, 0u);
            EXPECT_EQ(first.group, kGroupClient);
            EXPECT_EQ(clientsOf(first), active);
            // Nothing again while the values stand still, nor when the group goes inactive.
            f.tick(1000);
            f.tick(1000);
            setGroupActive(g, false);
            f.tick(1000);
        }
        // Made active, the group sends its active items once, changed or not.
        setGroupActive(g, true);
        ASSERT_TRUE(awaitCalls(*c.sink, ++calls)) << "an inactive group sends nothing until it is activated";
        EXPECT_EQ(clientsOf(c.sink->calls.back()), active);
        f.tick(1000);
        f.tick(1000);
        changeA(f, ++value);
        ASSERT_TRUE(awaitCalls(*c.sink, ++calls));
        EXPECT_EQ(clientsOf(c.sink->calls.back()), std::vector<OPCHANDLE>{kClientA});
    }();
}

// --- what another client or group does sends no unchanged value to a subscriber

inline void othersSendNoUnchangedValue(OpcFixture& f, const Connect& connect)
{
    // The other group, its item of St.A (0 until an action adds it), and the group's owner.
    using Action = std::function<void(TestGroup& other, OPCHANDLE item, RuleClient& owner)>;
    struct Case {
        const char* name;
        bool itemBefore;  // the other group holds St.A before the subscription starts
        Action action;
        bool otherClientOnly;
    };
    const Case cases[] = {
        {"adds the item", false,
         [](TestGroup& g, OPCHANDLE, RuleClient&) { EXPECT_EQ(g.addItems({{"St.A", 21, true}}).hr, S_OK); }, false},
        {"removes the item", true, [](TestGroup& g, OPCHANDLE h, RuleClient&) { EXPECT_EQ(g.removeItems({h}).hr, S_OK); }, false},
        {"changes its group's rate and deadband", true,
         [](TestGroup& g, OPCHANDLE, RuleClient&) {
             DWORD rate = 20;
             FLOAT deadband = 10.0f;
             EXPECT_EQ(setGroupState(g, &rate, nullptr, &deadband), S_OK);
         },
         false},
        {"deactivates and activates its group", true,
         [](TestGroup& g, OPCHANDLE, RuleClient&) {
             setGroupActive(g, false);
             setGroupActive(g, true);
         },
         false},
        {"deactivates and activates the item", true,
         [](TestGroup& g, OPCHANDLE h, RuleClient&) {
             EXPECT_EQ(g.setActive({h}, false).hr, S_OK);
             EXPECT_EQ(g.setActive({h}, true).hr, S_OK);
         },
         false},
        {"removes its group", true,
         [](TestGroup& g, OPCHANDLE, RuleClient& owner) {
             EXPECT_EQ(owner.opc->server->RemoveGroup(g.serverHandle, TRUE), S_OK);
             g.release();
         },
         false},
        {"leaves", true,
         [](TestGroup& g, OPCHANDLE, RuleClient& owner) {
             g.release();
             owner.leave();
         },
         true},
    };
    SHORT value = 3000;
    for (const bool sameClient : {false, true}) {
        for (const Case& k : cases) [&] {
            if (sameClient && k.otherClientOnly)
                return;
            SCOPED_TRACE(std::string(sameClient ? "another group of the client " : "another client ") + k.name);
            RuleClient first = connect();
            RuleClient second = sameClient ? first : connect();
            TestGroup other = second.opc->addGroup("Other", true, 50);
            ASSERT_TRUE(other);
            OPCHANDLE item = 0;
            if (k.itemBefore) {
                const AddResult added = other.addItems({{"St.A", 21, true}});
                ASSERT_EQ(added.hr, S_OK);
                item = added.handle(0);
            }
            Subscription s = subscribe(first);
            k.action(other, item, second);
            f.tick(1000);
            f.tick(1000);
            changeA(f, ++value);
            ASSERT_TRUE(awaitCalls(*first.sink, 1)) << "nothing while the value stood still";
            const Callback& change = first.sink->calls[0];
            ASSERT_EQ(change.count, 1u);
            EXPECT_EQ(change.entries[0].client, kClientA);
            EXPECT_EQ(number(change.entries[0].value), value);
        }();
    }
}

// --- AddItems, ValidateItems and SetDatatypes give one verdict on an item and a type

// The type the client asked for, as the item enumerator reports it.
inline VARTYPE requestedTypeOf(TestGroup& g, OPCHANDLE handle)
{
    com::ComPtr<IUnknown> unk;
    com::ComPtr<IEnumOPCItemAttributes> items;
    if (FAILED(g.mgt->CreateEnumerator(IID_IEnumOPCItemAttributes, unk.put())) || FAILED(unk.as(items)))
        return VARTYPE(0xFFFF);
    VARTYPE found = 0xFFFF;
    OPCITEMATTRIBUTES* attrs = nullptr;
    ULONG fetched = 0;
    items->Next(100, &attrs, &fetched);
    for (ULONG i = 0; i < fetched; ++i) {
        if (attrs[i].hServer == handle)
            found = attrs[i].vtRequestedDataType;
        CoTaskMemFree(attrs[i].szAccessPath);
        CoTaskMemFree(attrs[i].szItemID);
        VariantClear(&attrs[i].vEUInfo);
    }
    CoTaskMemFree(attrs);
    return found;
}

inline void typeVerdictsAgree(OpcFixture& f, const Connect& connect)
{
    f.var("Arr", VT_ARRAY | VT_I2, 40, 3);
    f.var("Texts", VT_ARRAY | VT_BSTR, 60, 3);
    f.buildCatalogue();
    struct Case {
        const char* id;
        VARTYPE requested;
        bool accepted;
    };
    const Case cases[] = {
        {"St.A", VT_EMPTY, true},
        {"St.A", VT_R8, true},
        {"St.A", VT_BSTR, true},
        {"St.A", VT_ARRAY | VT_I2, false},  // an array of a scalar
        {"St.A", VT_ARRAY | VT_R8, false},
        {"St.A", VT_DECIMAL, false},  // no conversion to it
        {"St.A", VT_UNKNOWN, false},
        {"St.Arr", VT_ARRAY | VT_R8, true},
        {"St.Arr", VT_ARRAY | VT_BSTR, true},
        {"St.Arr", VT_I2, false},  // a scalar of an array
        {"St.Arr", VT_ARRAY | VT_DECIMAL, false},
        {"St.Texts", VT_ARRAY | VT_BSTR, true},
        {"St.Texts", VT_ARRAY | VT_I4, false},  // texts stay texts
        {"St.Texts", VT_BSTR, false},
        {"St.Arr.HiEU", VT_R4, true},  // a property is a scalar of its own type
        {"St.Arr.HiEU", VT_ARRAY | VT_R8, false},
    };
    RuleClient c = connect();
    TestGroup g = c.opc->addGroup("G", true, 100, kGroupClient);
    ASSERT_TRUE(g);
    for (const Case& k : cases) [&] {
        SCOPED_TRACE(testing::Message() << k.id << " as " << std::hex << k.requested);
        const std::vector<HRESULT> verdict{k.accepted ? S_OK : OPC_E_BADTYPE};
        EXPECT_EQ(g.validateItems({{k.id, 1, true, k.requested}}).errors, verdict) << "ValidateItems";
        const AddResult added = g.addItems({{k.id, 1, true, k.requested}});
        EXPECT_EQ(added.errors, verdict) << "AddItems";
        if (added.hr == S_OK) {
            EXPECT_EQ(g.removeItems({added.handle(0)}).hr, S_OK);
        }

        const AddResult plain = g.addItems({{k.id, 2, true}});
        ASSERT_EQ(plain.hr, S_OK);
        const VARTYPE canonical = plain.results[0].vtCanonicalDataType;
        EXPECT_EQ(g.setDatatypes({plain.handle(0)}, {k.requested}).errors, verdict) << "SetDatatypes";
        const VARTYPE now = k.accepted && k.requested != VT_EMPTY ? k.requested : canonical;
        EXPECT_EQ(requestedTypeOf(g, plain.handle(0)), now);
        EXPECT_EQ(g.removeItems({plain.handle(0)}).hr, S_OK);
    }();
}

// --- an asynchronous read result names its item also when it has no read right

inline void readResultsCarryTheClientHandle(OpcFixture& f, const Connect& connect)
{
    f.var("WO", VT_I2, 50)->Readable = false;
    f.buildCatalogue();
    RuleClient c = connect();
    TestGroup g = c.opc->addGroup("G", true, 100, kGroupClient);
    const AddResult added = g.addItems({{"St.WO", 31, false}, {"St.A", kClientA, true}});
    ASSERT_EQ(added.hr, S_OK);
    ASSERT_NE(g.advise(c.sink->unknown()), 0u);
    ASSERT_TRUE(awaitCalls(*c.sink, 1));
    const AsyncResult r = g.asyncRead({added.handle(0), added.handle(1)}, 3);
    ASSERT_EQ(r.hr, S_OK);
    f.completeRequests();
    f.tick(1000);
    ASSERT_TRUE(awaitCalls(*c.sink, 2));
    const Callback& read = c.sink->calls[1];
    EXPECT_EQ(read.kind, Callback::ReadComplete);
    EXPECT_EQ(read.masterError, S_FALSE);
    ASSERT_EQ(read.count, 2u);
    EXPECT_EQ(read.entries[0].client, 31u);
    EXPECT_EQ(read.entries[0].error, OPC_E_BADRIGHTS);
    EXPECT_EQ(read.entries[0].quality, 0);
    EXPECT_EQ(read.entries[1].client, kClientA);
    EXPECT_EQ(read.entries[1].error, S_OK);
}

// --- before the first pulse the last update is "never", the file time 0

inline void statusBeforeTheFirstPulse(OpcFixture& f, const Connect& connect)
{
    const double start = f.clock.now();
    RuleClient c = connect();
    OPCSERVERSTATUS* status = nullptr;
    ASSERT_EQ(c.opc->server->GetStatus(&status), S_OK);
    EXPECT_EQ(ft(status->ftLastUpdateTime), 0u);
    EXPECT_EQ(ft(status->ftStartTime), ft(opc::DateTimeToFileTimeUTC(start)));
    EXPECT_NE(ft(status->ftStartTime), 0u);
    CoTaskMemFree(status->szVendorInfo);
    CoTaskMemFree(status);
    f.tick(250);
    ASSERT_EQ(c.opc->server->GetStatus(&status), S_OK);
    EXPECT_EQ(ft(status->ftLastUpdateTime), ft(opc::DateTimeToFileTimeUTC(f.clock.now())));
    CoTaskMemFree(status->szVendorInfo);
    CoTaskMemFree(status);
}

}  // namespace opctest::rules
