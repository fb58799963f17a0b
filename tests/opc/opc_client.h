/*
 * Tests drive an in-process server through TestClient, which builds a TDA2 object and keeps one
 * interface pointer per server interface; addGroup turns the IUnknown that AddGroup returns into a
 * TestGroup holding that group's own interface pointers. Each TestGroup call turns vector
 * arguments into the raw arrays the interface expects. It then copies every array the server
 * returned into plain vectors and frees it with CoTaskMemFree, so results outlive the call.
 * Asynchronous results and shutdown notices reach a RecordingSink connected with advise or
 * adviseShutdown, which appends one Callback per notification in arrival order. Item and I/O
 * methods dereference the group's interface pointers unchecked, so the group must come from a
 * successful addGroup.
 */
#pragma once
// An in-process OPC client for tests: typed wrappers over the server's and the groups'
// interfaces that copy what a call hands out and free every array at once, and a sink that
// records every callback. A test that forgets nothing about memory still sees any block the
// server leaked (the fixture's task-allocator balance).
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "opc/opc_group.h"
#include "opc/opc_server.h"
#include "platform/com/alloc.h"
#include "platform/com/connpoint.h"
#include "platform/com/opcda.h"
#include "platform/com/variant.h"
#include "platform/text.h"

namespace opctest {

inline std::u16string u16(const std::string& s) { return plat::utf8ToUtf16(s); }

inline com::Variant i2(SHORT x) { return std::move(com::Variant().setI2(x)); }
// A value as a number; -99999 when it is none.
inline LONG number(const com::Variant& v) { return v.toI4().value_or(-99999); }
// A file time as one number of 100 ns ticks.
inline std::uint64_t ft(const FILETIME& f) { return (static_cast<std::uint64_t>(f.dwHighDateTime) << 32) | f.dwLowDateTime; }

// Everything one callback delivered.
struct CallbackEntry {
    // Client handle the server reported for this item; 0 when the callback carried no handle
    // array.
    OPCHANDLE client = 0;
    com::Variant value;
    // Quality and timestamp stay zero for write and cancel completions, which hand over no such
    // arrays.
    WORD quality = 0;
    FILETIME timeStamp{};
    HRESULT error = S_OK;
};
// One recorded notification; record fills every field by aggregate initialisation, and entries
// holds one CallbackEntry per reported item, so its size equals count.
struct Callback {
    enum Kind { DataChange, ReadComplete, WriteComplete, CancelComplete } kind;
    DWORD transactionID = 0;
    OPCHANDLE group = 0;
    // Recorded as S_OK for write and cancel completions, whose callbacks carry no master quality;
    // masterError is likewise S_OK for cancel completions.
    HRESULT masterQuality = S_OK;
    HRESULT masterError = S_OK;
    DWORD count = 0;
    std::vector<CallbackEntry> entries;
};

// Sink for both a group's data callbacks and the server's shutdown notice; every callback returns
// S_OK.
class RecordingSink : public com::ComObject<IOPCDataCallback, IOPCShutdown> {
public:
    // One entry per callback, in the order the server made them.
    std::vector<Callback> calls;
    // Reason text of each shutdown request, an empty string when the server passed null.
    std::vector<std::u16string> shutdownReasons;
    // Runs inside each callback after it was recorded: a client doing things from there.
    std::function<void(const Callback&)> onCall;

    // Counts recorded callbacks of one kind: with calls holding DataChange, ReadComplete,
    // DataChange, count(DataChange) gives 2.
    std::size_t count(Callback::Kind kind) const
    {
        std::size_t n = 0;
        for (const auto& c : calls)
            n += c.kind == kind;
        return n;
    }
    // Walks calls from the back so the newest match wins; for the same sequence last(DataChange)
    // points at the third entry. The pointer is into calls, so appending another callback can
    // invalidate it.
    const Callback* last(Callback::Kind kind) const
    {
        for (auto it = calls.rbegin(); it != calls.rend(); ++it)
            if (it->kind == kind)
                return &*it;
        return nullptr;
    }

    HRESULT OnDataChange(DWORD tid, OPCHANDLE group, HRESULT mq, HRESULT me, DWORD count, OPCHANDLE* clients, VARIANT* values,
                         WORD* qualities, FILETIME* times, HRESULT* errors) override
    {
        return record(Callback::DataChange, tid, group, mq, me, count, clients, values, qualities, times, errors);
    }
    HRESULT OnReadComplete(DWORD tid, OPCHANDLE group, HRESULT mq, HRESULT me, DWORD count, OPCHANDLE* clients,
                           VARIANT* values, WORD* qualities, FILETIME* times, HRESULT* errors) override
    {
        return record(Callback::ReadComplete, tid, group, mq, me, count, clients, values, qualities, times, errors);
    }
    HRESULT OnWriteComplete(DWORD tid, OPCHANDLE group, HRESULT me, DWORD count, OPCHANDLE* clients, HRESULT* errors) override
    {
        // Write completions carry no values, qualities or times, so those arrays go in as null and
        // the master quality is recorded as S_OK.
        return record(Callback::WriteComplete, tid, group, S_OK, me, count, clients, nullptr, nullptr, nullptr, errors);
    }
    HRESULT OnCancelComplete(DWORD tid, OPCHANDLE group) override
    {
        // A cancel completion has no items: count 0 leaves entries empty.
        return record(Callback::CancelComplete, tid, group, S_OK, S_OK, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    HRESULT ShutdownRequest(LPCWSTR reason) override
    {
        shutdownReasons.emplace_back(reason ? reason : u"");
        return S_OK;
    }

private:
    // Copies the server's arrays item by item, reading count entries from each non-null array; an
    // array passed as null yields 0, an empty value, a zeroed time or S_OK in that field.
    HRESULT record(Callback::Kind kind, DWORD tid, OPCHANDLE group, HRESULT mq, HRESULT me, DWORD count, OPCHANDLE* clients,
                   VARIANT* values, WORD* qualities, FILETIME* times, HRESULT* errors)
    {
        Callback c{kind, tid, group, mq, me, count, {}};
        for (DWORD i = 0; i < count; ++i) {
            CallbackEntry e;
            e.client = clients ? clients[i] : 0;
            if (values)
                e.value = com::Variant(values[i]);
            e.quality = qualities ? qualities[i] : 0;
            e.timeStamp = times ? times[i] : FILETIME{};
            e.error = errors ? errors[i] : S_OK;
            c.entries.push_back(std::move(e));
        }
        // Stored before onCall runs, so the hook sees the current callback both through its
        // argument and as calls.back().
        calls.push_back(c);
        if (onCall)
            onCall(calls.back());
        return S_OK;
    }
};

// One item to add or validate; requested VT_EMPTY asks the server for the item's own data type.
struct ItemDef {
    std::string id;
    OPCHANDLE client = 0;
    bool active = true;
    VARTYPE requested = VT_EMPTY;
};

// hr stays E_FAIL until a call fills it.
struct AddResult {
    HRESULT hr = E_FAIL;
    std::vector<HRESULT> errors;
    std::vector<OPCITEMRESULT> results;  // blob pointers cleared
    // Uses at(), so an index past the returned results, as after a failed add that returned none,
    // throws std::out_of_range.
    OPCHANDLE handle(std::size_t i) const { return results.at(i).hServer; }
};

struct ErrorsResult {
    HRESULT hr = E_FAIL;
    std::vector<HRESULT> errors;
};

struct ItemState {
    OPCHANDLE client = 0;
    FILETIME timeStamp{};
    WORD quality = 0;
    com::Variant value;
};
struct ReadResult {
    HRESULT hr = E_FAIL;
    std::vector<HRESULT> errors;
    std::vector<ItemState> states;
};

// refresh leaves errors empty because Refresh2 returns no per-item array.
struct AsyncResult {
    HRESULT hr = E_FAIL;
    DWORD cancelID = 0;
    std::vector<HRESULT> errors;
};

// Copies and frees an error array of n entries (null stays empty).
inline std::vector<HRESULT> takeErrors(HRESULT* errors, DWORD n)
{
    std::vector<HRESULT> out;
    if (errors)
        out.assign(errors, errors + n);
    // CoTaskMemFree accepts null, so a call that returned no array is handled too; the copy
    // assumes at least n entries, one per requested handle.
    CoTaskMemFree(errors);
    return out;
}

class TestGroup {
public:
    TestGroup() = default;
    explicit TestGroup(IUnknown* unk)
    {
        if (!unk)
            return;
        // Each as() query fills one member from the same object; operator bool checks only mgt.
        com::ComPtr<IUnknown> u(unk);
        u.as(mgt);
        u.as(state);
        u.as(sync);
        u.as(async);
        u.as(cpc);
    }

    com::ComPtr<IOPCItemMgt> mgt;
    com::ComPtr<IOPCGroupStateMgt> state;
    com::ComPtr<IOPCSyncIO> sync;
    com::ComPtr<IOPCAsyncIO2> async;
    com::ComPtr<IConnectionPointContainer> cpc;
    // Set from AddGroup's outputs by TestClient::addGroup, together with revisedRate.
    OPCHANDLE serverHandle = 0;
    DWORD revisedRate = 0;

    explicit operator bool() const { return static_cast<bool>(mgt); }
    // The group object behind the interfaces (tests look at its fields).
    opc::TOPCGroup* object() const { return static_cast<opc::TOPCGroup*>(mgt.get()); }
    // Drops every interface pointer the wrapper holds.
    void release() { *this = TestGroup(); }

    // Both go through add; validateItems asks the server to check the definitions without adding
    // them and without blob data.
    AddResult addItems(const std::vector<ItemDef>& defs) { return add(defs, false); }
    AddResult validateItems(const std::vector<ItemDef>& defs) { return add(defs, true); }

    // Handles are taken by value so data() gives the non-const array the interface wants; the
    // error array is read with one entry per handle.
    ErrorsResult removeItems(std::vector<OPCHANDLE> handles)
    {
        HRESULT* errors = nullptr;
        ErrorsResult r;
        r.hr = mgt->RemoveItems(static_cast<DWORD>(handles.size()), handles.data(), &errors);
        r.errors = takeErrors(errors, static_cast<DWORD>(handles.size()));
        return r;
    }
    ErrorsResult setActive(std::vector<OPCHANDLE> handles, bool active)
    {
        HRESULT* errors = nullptr;
        ErrorsResult r;
        r.hr = mgt->SetActiveState(static_cast<DWORD>(handles.size()), handles.data(), active, &errors);
        r.errors = takeErrors(errors, static_cast<DWORD>(handles.size()));
        return r;
    }
    // clients must hold at least as many entries as handles, since only the handle count is
    // passed.
    ErrorsResult setClientHandles(std::vector<OPCHANDLE> handles, std::vector<OPCHANDLE> clients)
    {
        HRESULT* errors = nullptr;
        ErrorsResult r;
        r.hr = mgt->SetClientHandles(static_cast<DWORD>(handles.size()), handles.data(), clients.data(), &errors);
        r.errors = takeErrors(errors, static_cast<DWORD>(handles.size()));
        return r;
    }
    // types must hold at least as many entries as handles, since only the handle count is passed.
    ErrorsResult setDatatypes(std::vector<OPCHANDLE> handles, std::vector<VARTYPE> types)
    {
        HRESULT* errors = nullptr;
        ErrorsResult r;
        r.hr = mgt->SetDatatypes(static_cast<DWORD>(handles.size()), handles.data(), types.data(), &errors);
        r.errors = takeErrors(errors, static_cast<DWORD>(handles.size()));
        return r;
    }

    // Returned states are copied in request order; each VARIANT goes to Variant::attach and then
    // only the outer array is freed here.
    ReadResult read(OPCDATASOURCE source, std::vector<OPCHANDLE> handles)
    {
        OPCITEMSTATE* states = nullptr;
        HRESULT* errors = nullptr;
        ReadResult r;
        const auto n = static_cast<DWORD>(handles.size());
        r.hr = sync->Read(source, n, handles.data(), &states, &errors);
        r.errors = takeErrors(errors, n);
        if (states) {
            for (DWORD i = 0; i < n; ++i) {
                ItemState s;
                s.client = states[i].hClient;
                s.timeStamp = states[i].ftTimeStamp;
                s.quality = states[i].wQuality;
                s.value = com::Variant::attach(states[i].vDataValue);
                r.states.push_back(std::move(s));
            }
            CoTaskMemFree(states);
        }
        return r;
    }
    // values must match handles in count; raw holds shallow copies of the VARIANTs, whose contents
    // stay owned by values for the whole call.
    ErrorsResult write(std::vector<OPCHANDLE> handles, std::vector<com::Variant> values)
    {
        std::vector<VARIANT> raw;
        for (auto& v : values)
            raw.push_back(*v.get());
        HRESULT* errors = nullptr;
        ErrorsResult r;
        r.hr = sync->Write(static_cast<DWORD>(handles.size()), handles.data(), raw.data(), &errors);
        r.errors = takeErrors(errors, static_cast<DWORD>(handles.size()));
        return r;
    }

    // The data itself arrives later as a ReadComplete callback on an advised sink; hr and errors
    // only report whether each request was accepted.
    AsyncResult asyncRead(std::vector<OPCHANDLE> handles, DWORD transactionID)
    {
        HRESULT* errors = nullptr;
        AsyncResult r;
        r.hr = async->Read(static_cast<DWORD>(handles.size()), handles.data(), transactionID, &r.cancelID, &errors);
        r.errors = takeErrors(errors, static_cast<DWORD>(handles.size()));
        return r;
    }
    AsyncResult asyncWrite(std::vector<OPCHANDLE> handles, std::vector<com::Variant> values, DWORD transactionID)
    {
        std::vector<VARIANT> raw;
        for (auto& v : values)
            raw.push_back(*v.get());
        HRESULT* errors = nullptr;
        AsyncResult r;
        r.hr = async->Write(static_cast<DWORD>(handles.size()), handles.data(), raw.data(), transactionID, &r.cancelID, &errors);
        r.errors = takeErrors(errors, static_cast<DWORD>(handles.size()));
        return r;
    }
    // Refresh2 covers the group's active items, so only the source and transaction are passed.
    AsyncResult refresh(OPCDATASOURCE source, DWORD transactionID)
    {
        AsyncResult r;
        r.hr = async->Refresh2(source, transactionID, &r.cancelID);
        return r;
    }

    // Connects sink to the data-callback point; returns the cookie (0 on failure).
    DWORD advise(IUnknown* sink)
    {
        com::ComPtr<IConnectionPoint> cp;
        if (FAILED(cpc->FindConnectionPoint(IID_IOPCDataCallback, cp.put())))
            return 0;
        DWORD cookie = 0;
        return SUCCEEDED(cp->Advise(sink, &cookie)) ? cookie : 0;
    }
    // Looks up the connection point again; returns the lookup error if that fails, otherwise
    // Unadvise's result.
    HRESULT unadvise(DWORD cookie)
    {
        com::ComPtr<IConnectionPoint> cp;
        const HRESULT hr = cpc->FindConnectionPoint(IID_IOPCDataCallback, cp.put());
        return FAILED(hr) ? hr : cp->Unadvise(cookie);
    }

private:
    // ids owns the UTF-16 item IDs for the whole call, because each OPCITEMDEF only points into
    // it; it is filled completely before raw, so no pointer moves.
    AddResult add(const std::vector<ItemDef>& defs, bool validate)
    {
        std::vector<std::u16string> ids;
        for (const auto& d : defs)
            ids.push_back(u16(d.id));
        std::vector<OPCITEMDEF> raw;
        for (std::size_t i = 0; i < defs.size(); ++i) {
            OPCITEMDEF d{};
            // Every item uses an empty access path.
            d.szAccessPath = const_cast<LPWSTR>(u"");
            d.szItemID = ids[i].data();
            d.bActive = defs[i].active;
            d.hClient = defs[i].client;
            d.vtRequestedDataType = defs[i].requested;
            raw.push_back(d);
        }
        OPCITEMRESULT* results = nullptr;
        HRESULT* errors = nullptr;
        AddResult r;
        const auto n = static_cast<DWORD>(defs.size());
        // FALSE asks ValidateItems not to return blobs.
        r.hr = validate ? mgt->ValidateItems(n, raw.data(), FALSE, &results, &errors) : mgt->AddItems(n, raw.data(), &results, &errors);
        r.errors = takeErrors(errors, n);
        if (results) {
            for (DWORD i = 0; i < n; ++i) {
                OPCITEMRESULT x = results[i];
                // Frees each result's blob and clears the pointer before copying, so AddResult
                // holds no memory the server allocated.
                CoTaskMemFree(x.pBlob);
                x.pBlob = nullptr;
                r.results.push_back(x);
            }
            CoTaskMemFree(results);
        }
        return r;
    }
};

// Holds one TDA2 object through five interface pointers queried from it at construction.
class TestClient {
public:
    // A new server object, as creating the server's class gives one.
    TestClient()
    {
        auto object = com::makeCom<opc::TDA2>();
        object.as(server);
        object.as(common);
        object.as(browse);
        object.as(props);
        object.as(cpc);
    }

    com::ComPtr<IOPCServer> server;
    com::ComPtr<IOPCCommon> common;
    com::ComPtr<IOPCBrowseServerAddressSpace> browse;
    com::ComPtr<IOPCItemProperties> props;
    com::ComPtr<IConnectionPointContainer> cpc;

    // Casts from the IOPCServer pointer, so after release it returns null.
    opc::TDA2* object() const { return static_cast<opc::TDA2*>(server.get()); }
    // Drops every reference: the server object goes unless something else holds it.
    void release()
    {
        server = nullptr;
        common = nullptr;
        browse = nullptr;
        props = nullptr;
        cpc = nullptr;
    }

    // hr receives AddGroup's result; the group is empty when it failed.
    TestGroup addGroup(const std::string& name, bool active, DWORD rate, OPCHANDLE clientHandle = 1, float deadband = 0.0f,
                       HRESULT* hr = nullptr)
    {
        // n keeps the UTF-16 name alive across AddGroup; every group gets bias 0 and the system
        // default locale, and is requested as IOPCItemMgt.
        std::u16string n = u16(name);
        OPCHANDLE serverHandle = 0;
        DWORD revised = 0;
        IUnknown* unk = nullptr;
        LONG bias = 0;
        const HRESULT r = server->AddGroup(n.c_str(), active, rate, clientHandle, &bias, &deadband, LOCALE_SYSTEM_DEFAULT,
                                           &serverHandle, &revised, IID_IOPCItemMgt, &unk);
        if (hr)
            *hr = r;
        // TestGroup queries its own interface pointers, so the IUnknown from AddGroup is released
        // right after.
        TestGroup g(unk);
        if (unk)
            unk->Release();
        // Copied even when AddGroup failed; they then hold whatever the server wrote, or 0 if it
        // wrote nothing.
        g.serverHandle = serverHandle;
        g.revisedRate = revised;
        return g;
    }

    // The item IDs the browse gives, in order; hr its result.
    std::vector<std::string> browseIDs(const std::string& filter, VARTYPE type = VT_EMPTY, DWORD rights = 0,
                                       HRESULT* hr = nullptr)
    {
        std::u16string f = u16(filter);
        com::ComPtr<IEnumString> e;
        // Flat browse; the default VT_EMPTY type and 0 access rights filter nothing by type or
        // access.
        const HRESULT r = browse->BrowseOPCItemIDs(OPC_FLAT, f.c_str(), type, rights, e.put());
        if (hr)
            *hr = r;
        std::vector<std::string> out;
        if (!e)
            return out;
        LPOLESTR s = nullptr;
        ULONG fetched = 0;
        // Stops at the first result other than S_OK or when no string came back; each fetched
        // string is converted and then freed.
        while (e->Next(1, &s, &fetched) == S_OK && fetched == 1) {
            out.push_back(plat::utf16ToUtf8(s));
            CoTaskMemFree(s);
        }
        return out;
    }

    // Connects sink to the server's shutdown point so ShutdownRequest reaches it; returns 0 when
    // either the lookup or Advise fails.
    DWORD adviseShutdown(IUnknown* sink)
    {
        com::ComPtr<IConnectionPoint> cp;
        if (FAILED(cpc->FindConnectionPoint(IID_IOPCShutdown, cp.put())))
            return 0;
        DWORD cookie = 0;
        return SUCCEEDED(cp->Advise(sink, &cookie)) ? cookie : 0;
    }
};

}  // namespace opctest
