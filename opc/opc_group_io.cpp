// The group's update with data-change callbacks, its asynchronous transactions, and its
// synchronous and asynchronous I/O.
#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "comm/model/vx_variable.h"
#include "opc_arrays.h"
#include "opc_globals.h"
#include "opc_group.h"
#include "opc_server.h"
#include "platform/clock.h"
#include "platform/com/alloc.h"

namespace opc {

namespace {

// Main thread only, like every OPC call.
DWORD lastCancelID = 1;

// The five arrays of a data change or read result.
struct ValueArrays {
    explicit ValueArrays(std::size_t n) : clients(n), values(n), errors(n), qualities(n), times(n) {}
    // True only when all five arrays were allocated; a sender finding one missing sends nothing.
    explicit operator bool() const { return clients && values && errors && qualities && times; }

    TaskArray<OPCHANDLE> clients;
    TaskArray<VARIANT> values;
    TaskArray<HRESULT> errors;
    TaskArray<WORD> qualities;
    TaskArray<FILETIME> times;
};

// Good only when every bit of vx::qGood is set in the quality.
bool goodQuality(WORD quality) { return (quality & vx::qGood) == vx::qGood; }

// Entry j of a data change: the item's callback value stamped with the tick time.
void fillCallbackEntry(ValueArrays& a, std::size_t j, TOPCItem& item, const FILETIME& ts, HRESULT& masterError,
                       HRESULT& masterQuality)
{
    // The master results start at S_OK and can only fall to S_FALSE: one entry with an error, or
    // with a quality that is not good, is enough.
    OPCHANDLE client = 0;
    com::Variant value;
    WORD quality = 0;
    const HRESULT hr = item.GetCallbackValue(client, value, quality);
    a.times[j] = ts;
    a.clients[j] = client;
    // Detaching hands the value to the array the client receives, so the local Variant does not
    // free it.
    a.values[j] = value.detach();
    a.qualities[j] = quality;
    a.errors[j] = hr;
    if (hr != S_OK)
        masterError = S_FALSE;
    if (!goodQuality(quality))
        masterQuality = S_FALSE;
}

// A date-time as whole milliseconds of its time-stamp form (days since 0001-01-01).
std::int64_t dateTimeToMs(double dateTime)
{
    // Example: 1.5 gives days 1 and 43200000 ms, so (693594 + 1) × 86400000 + 43200000. The
    // fraction is taken as a magnitude: -1.25 gives days -1 with 21600000 ms added.
    constexpr std::int64_t kDaysBefore1899 = 693594;
    constexpr std::int64_t kMsPerDay = 86400000;
    const double days = std::trunc(dateTime);
    const auto ms = static_cast<std::int64_t>(std::llround(std::fabs(dateTime - days) * kMsPerDay));
    return (kDaysBefore1899 + static_cast<std::int64_t>(days)) * kMsPerDay + ms;
}

// A reference that keeps the group alive while a client's callback may drop the client's own;
// none while the group is being made or destroyed.
com::ComPtr<IUnknown> keepAlive(TOPCGroup& group)
{
    // A reference taken at count zero would, when released, start destruction a second time.
    return group.refCount() ? com::ComPtr<IUnknown>(group.unknown()) : com::ComPtr<IUnknown>();
}

bool sameObject(IUnknown* a, IUnknown* b)
{
    // A null on either side never matches.
    if (!a || !b)
        return false;
    com::ComPtr<IUnknown> ia;
    com::ComPtr<IUnknown> ib;
    // COM identity is the IUnknown pointer; if either query fails, the raw pointers are compared
    // instead.
    if (FAILED(a->QueryInterface(IID_IUnknown, ia.putVoid())) || FAILED(b->QueryInterface(IID_IUnknown, ib.putVoid())))
        return a == b;
    return ia.get() == ib.get();
}

std::string itemCountDetail(std::size_t n) { return "ItemCount=" + std::to_string(n); }

bool badCount(DWORD count) { return count == 0 || count > kMaxClientCount; }

// What asynchronous reads and writes share: the log line, the checks, the error array, and a
// transaction that waits for the PLC requests its items started. perItem gives an item's
// error and, with S_OK, whether its request is over already.
template <class PerItem>
HRESULT startTransaction(TOPCGroup& group, int logCode, std::int32_t kind, DWORD source, DWORD dwCount, OPCHANDLE* phServer,
                         bool valuesGiven, DWORD transactionID, DWORD* pdwCancelID, HRESULT** ppErrors, PerItem perItem)
{
    if (group.TornDown())
        return E_FAIL;
    return com::orOutOfMemory([&] {
        // The call is logged before any check, so refused calls appear in the log too.
        LogOPCCall(logCode, group.LogSource(), itemCountDetail(dwCount));
        // Any output given is zeroed before the pointer check, so a caller that passed only one
        // still finds it reset.
        if (pdwCancelID)
            *pdwCancelID = 0;
        if (ppErrors)
            *ppErrors = nullptr;
        if (!pdwCancelID || !ppErrors)
            return E_POINTER;
        // Results go out only through the data callback, so without a sink nothing is started.
        if (!group.DataCallback)
            return CONNECT_E_NOCONNECTION;
        if (badCount(dwCount) || !phServer || !valuesGiven)
            return E_INVALIDARG;
        TaskArray<HRESULT> errors(dwCount);
        if (!errors)
            return E_OUTOFMEMORY;
        // Count is reset here and then counts only accepted items; Handles lists them in the order
        // of the call.
        auto t = std::make_unique<TAsyncIO2>(&group, source, dwCount, transactionID, kind);
        t->Handles.reserve(dwCount);
        t->Count = 0;
        HRESULT result = S_OK;
        for (DWORD i = 0; i < dwCount; ++i) {
            TOPCItem* item = group.ItemByHandle(phServer[i]);
            bool done = true;
            const HRESULT error = item ? perItem(*item, i, *t, done) : OPC_E_INVALIDHANDLE;
            // Any success code accepts the item. Only an item whose request is not done yet makes
            // the transaction wait on its variable, and item is non-null here because error came
            // from perItem.
            if (SUCCEEDED(error)) {
                t->Handles.push_back(phServer[i]);
                ++t->Count;
                if (vx::TVariable* v = item->GetVariable(); v && !done)
                    t->WaitOn(v);
            }
            errors[i] = error;
            if (error != S_OK)
                result = S_FALSE;
        }
        // The cancel ID is read before the transaction may move into WaitingList. A transaction
        // that waits on no variable has PendingRequests 0 and reaches ReadyList at the next
        // ProcessTransactions.
        const DWORD cancelID = t->CancelID;
        // With no item accepted, the transaction is dropped at scope end and the call is S_FALSE,
        // yet the cancel ID still goes to the client.
        if (t->Count == 0)
            result = S_FALSE;
        else
            group.WaitingList.push_back(std::move(t));
        *pdwCancelID = cancelID;
        *ppErrors = errors.release();
        return result;
    });
}

}  // namespace

// Pre-incremented from 1, so the first cancel ID is 2 and each transaction gets the next one;
// failed calls report 0.
DWORD NextCancelID() { return ++lastCancelID; }

// --- TAsyncIO2

TAsyncIO2::TAsyncIO2(TOPCGroup* group, DWORD source, DWORD count, DWORD transactionID, std::int32_t kind)
    : Group(group), Source(source), Kind(kind), TransactionID(transactionID), CancelID(NextCancelID()), Count(count)
{
}

// Unlinking on destruction keeps no variable's list pointing at a freed transaction.
TAsyncIO2::~TAsyncIO2() { UnlinkFromVariables(); }

void TAsyncIO2::WaitOn(vx::TVariable* variable)
{
    // The link goes both ways: the transaction lists the variable, and the variable lists the
    // transaction.
    WaitVariables.push_back(variable);
    try {
        variable->WaitingTransactions.push_back(this);
    } catch (...) {
        // If the variable's list cannot grow, the transaction's own entry is undone,
        // PendingRequests is not raised, and the exception goes on to the caller.
        WaitVariables.pop_back();
        throw;
    }
    // One count per variable waited on; TransactionDone takes one off.
    ++PendingRequests;
}

void TAsyncIO2::UnlinkFromVariables()
{
    // std::erase removes every occurrence, so a variable waited on twice is cleared in one pass.
    for (vx::TVariable* v : WaitVariables)
        std::erase(v->WaitingTransactions, static_cast<void*>(this));
    WaitVariables.clear();
}

void TAsyncIO2::Cancel()
{
    // With PendingRequests at 0, the next MoveCompletedTransactions moves the transaction to
    // ReadyList, where Execute sends OnCancelComplete instead of results.
    Cancelled = true;
    UnlinkFromVariables();
    PendingRequests = 0;
}

void TAsyncIO2::Execute(double tickTime)
{
    if (Cancelled) {
        SendCancelComplete();
        return;
    }
    // A Kind outside these four sends nothing.
    switch (Kind) {
    case akRead:
        SendReadResults(tickTime);
        break;
    case akWrite:
        SendWriteResults(tickTime);
        break;
    case akRefresh:
        SendRefresh(tickTime);
        break;
    case akDataChange:
        SendDataChange(tickTime);
        break;
    default:
        break;
    }
}

void TAsyncIO2::SendCancelComplete()
{
    const com::ComPtr<IOPCDataCallback> callback = Group->GetDataCallback();
    if (!callback)
        return;
    // Taken before the callback, because the client may tear the group down inside it.
    const std::string source = Group->LogSource();
    callback->OnCancelComplete(TransactionID, Group->ClientHandle);
    LogOPCCall(leCancelComplete, source, std::string());
}

void TAsyncIO2::SendDataChange(double tickTime)
{
    const com::ComPtr<IOPCDataCallback> callback = Group->GetDataCallback();
    // Only a data change built by the group's SendDataChange sets ChangedPositions.
    if (!callback || !ChangedPositions)
        return;
    // Count 5 with 3 positions left sends at most 3 entries.
    const std::size_t n = std::min<std::size_t>(Count, ChangedPositions->size());
    ValueArrays a(n);
    if (!a)
        return;
    const FILETIME ts = DateTimeToFileTimeUTC(tickTime);
    HRESULT masterError = S_OK;
    HRESULT masterQuality = S_OK;
    // filled counts the entries written. Transaction ID 0 in the call below marks a change that no
    // client request asked for.
    std::size_t filled = 0;
    // The bound is checked again each time: the positions are the group's, reused by every update.
    for (std::size_t i = 0; i < n && i < ChangedPositions->size(); ++i) {
        const std::int32_t pos = (*ChangedPositions)[i];
        // A position outside Items is skipped and leaves no entry.
        if (pos < 0 || static_cast<std::size_t>(pos) >= Group->Items.size())
            continue;
        fillCallbackEntry(a, filled++, *Group->Items[pos], ts, masterError, masterQuality);
    }
    // The count of entries filled: positions of items gone meanwhile leave none.
    callback->OnDataChange(0, Group->ClientHandle, masterQuality, masterError, static_cast<DWORD>(filled), a.clients.get(),
                           a.values.get(), a.qualities.get(), a.times.get(), a.errors.get());
}

void TAsyncIO2::SendRefresh(double tickTime)
{
    const com::ComPtr<IOPCDataCallback> callback = Group->GetDataCallback();
    if (!callback)
        return;
    // Active items are counted first to size the arrays. Count, 0 when a refresh is created, grows
    // by that number.
    const auto active = static_cast<DWORD>(
        std::count_if(Group->Items.begin(), Group->Items.end(), [](const auto& item) { return item->Active; }));
    Count += active;
    ValueArrays a(active);
    if (!a)
        return;
    const FILETIME ts = DateTimeToFileTimeUTC(tickTime);
    HRESULT masterError = S_OK;
    HRESULT masterQuality = S_OK;
    std::size_t filled = 0;
    // The loop stops once as many entries as were counted are filled.
    for (std::size_t i = 0; i < Group->Items.size() && filled < active; ++i) {
        TOPCItem& item = *Group->Items[i];
        if (!item.Active)
            continue;
        // A device refresh advances what the item last saw and reported.
        if (TransactionID != 0 && Source == OPC_DS_DEVICE)
            item.CheckChanged();
        fillCallbackEntry(a, filled++, item, ts, masterError, masterQuality);
    }
    // The refresh goes out as OnDataChange carrying the client's transaction ID.
    callback->OnDataChange(TransactionID, Group->ClientHandle, masterQuality, masterError, static_cast<DWORD>(filled),
                           a.clients.get(), a.values.get(), a.qualities.get(), a.times.get(), a.errors.get());
}

void TAsyncIO2::SendReadResults(double tickTime)
{
    const com::ComPtr<IOPCDataCallback> callback = Group->GetDataCallback();
    if (!callback)
        return;
    // Handles holds only accepted items, in the order the client named them, which also suits
    // ItemByHandle's guess of the next item.
    const std::size_t n = Handles.size();
    ValueArrays a(n);
    if (!a)
        return;
    const FILETIME ts = DateTimeToFileTimeUTC(tickTime);
    HRESULT masterError = S_OK;
    HRESULT masterQuality = S_OK;
    for (std::size_t i = 0; i < n; ++i) {
        a.times[i] = ts;
        // Looked up again by handle, because the item may have been removed while the read waited.
        TOPCItem* item = Group->ItemByHandle(Handles[i]);
        if (!item) {
            // Removed while the read waited.
            a.errors[i] = OPC_E_INVALIDITEMID;
            masterError = masterQuality = S_FALSE;
            continue;
        }
        // VT_I4 0 fills entries that get no value; it is cleared before a real value is stored.
        a.values[i].vt = VT_I4;
        a.values[i].lVal = 0;
        a.clients[i] = item->ClientHandle;
        // Read rights are checked here, when the results go out, not when the read started.
        if (!(item->AccessRights & OPC_READABLE)) {
            a.errors[i] = OPC_E_BADRIGHTS;
            masterError = masterQuality = S_FALSE;
            continue;
        }
        OPCHANDLE client = 0;
        com::Variant value;
        WORD quality = 0;
        const HRESULT hr = item->GetCallbackValue(client, value, quality);
        a.clients[i] = client;
        VariantClear(&a.values[i]);
        a.values[i] = value.detach();
        a.errors[i] = hr;
        if (hr != S_OK)
            masterError = S_FALSE;
        if (!goodQuality(quality)) {
            // A quality that is not good is reported as 0.
            quality = 0;
            masterQuality = S_FALSE;
        }
        a.qualities[i] = quality;
    }
    // Taken before the call: the client may tear the group down inside it.
    const std::string source = Group->LogSource();
    callback->OnReadComplete(TransactionID, Group->ClientHandle, masterQuality, masterError, static_cast<DWORD>(n),
                             a.clients.get(), a.values.get(), a.qualities.get(), a.times.get(), a.errors.get());
    LogOPCCall(leReadComplete, source,
               itemCountDetail(n) + ", MasterResult=" + std::to_string(masterError) +
                   ", MasterQuality=" + std::to_string(masterQuality));
}

void TAsyncIO2::SendWriteResults(double)
{
    const com::ComPtr<IOPCDataCallback> callback = Group->GetDataCallback();
    if (!callback)
        return;
    const std::size_t n = Handles.size();
    TaskArray<OPCHANDLE> clients(n);
    TaskArray<HRESULT> errors(n);
    if (!clients || !errors)
        return;
    HRESULT masterError = S_OK;
    for (std::size_t i = 0; i < n; ++i) {
        // Looked up again, as in SendReadResults.
        TOPCItem* item = Group->ItemByHandle(Handles[i]);
        if (!item) {
            errors[i] = OPC_E_INVALIDITEMID;
            masterError = S_FALSE;
            continue;
        }
        clients[i] = item->ClientHandle;
        // Write rights are checked again when the results go out; an item refused at the start
        // never entered Handles.
        if (!(item->AccessRights & OPC_WRITEABLE))
            errors[i] = OPC_E_BADRIGHTS;
        else if (i < WriteResults.size())
            errors[i] = WriteResults[i];  // S_OK, or OPC_S_CLAMP for a text cut to its length
        if (errors[i] != S_OK)
            masterError = S_FALSE;
    }
    // Taken before the call, as in SendReadResults.
    const std::string source = Group->LogSource();
    callback->OnWriteComplete(TransactionID, Group->ClientHandle, masterError, static_cast<DWORD>(n), clients.get(),
                              errors.get());
    LogOPCCall(leWriteComplete, source, itemCountDetail(n) + ", MasterResult=" + std::to_string(masterError));
}

// --- the group's update

void TOPCGroup::Update(bool forced, double tickTime)
{
    // An empty group does nothing, not even its transactions.
    if (TornDown() || Items.empty())
        return;
    // Holds a reference across callbacks that may drop the client's last one.
    const com::ComPtr<IUnknown> alive = keepAlive(*this);
    // Finished transactions go out on every tick, before the change check and whatever the rate.
    ProcessTransactions(tickTime);
    // Removed, torn down or released inside a callback: no further callback.
    if (!Listed() || !Active)
        return;
    const std::int64_t now = dateTimeToMs(tickTime);
    // With UpdateRate 100 and LastUpdate 5000, ticks are skipped until now reaches 5100; a forced
    // update ignores the rate.
    if (!forced && now < LastUpdate + static_cast<std::int64_t>(UpdateRate))
        return;
    ChangedItems.clear();
    const std::size_t n = Items.size();
    for (std::size_t i = 0; i < n; ++i) {
        // Items and their variables lie all over the heap, and most checks find nothing:
        // the time goes in waiting for memory, so ask for it a few items ahead.
        if (i + 8 < n)
            __builtin_prefetch(Items[i + 8].get());
        // The item eight ahead is fetched first, so by the time it is four ahead, its variable
        // pointer can be read to fetch the variable's fields.
        if (i + 4 < n)
            if (const vx::TVariable* v = Items[i + 4]->GetVariable()) {
                __builtin_prefetch(&v->Quality);
                __builtin_prefetch(&v->LoLimit);
            }
        TOPCItem& item = *Items[i];
        // Only active items are checked, and CheckChanged records what the item saw, so each
        // change is found once.
        if (item.Active && item.CheckChanged())
            ChangedItems.push_back(static_cast<std::int32_t>(i));
    }
    // Changes are sent only with a sink and callbacks enabled; those found while disabled were
    // already recorded by CheckChanged and are not sent later.
    if (DataCallback && Enabled && !ChangedItems.empty())
        SendDataChange(ChangedItems, tickTime);
    // The next due time counts from this tick, even when nothing was sent.
    LastUpdate = now;
}

void TOPCGroup::ProcessTransactions(double tickTime)
{
    // Without items or a sink, ready transactions are dropped with no callback; waiting ones stay.
    if (Items.empty() || !DataCallback) {
        ReadyList.clear();
        return;
    }
    const com::ComPtr<IUnknown> alive = keepAlive(*this);
    MoveCompletedTransactions();
    // Those ready now: a callback may add more (Refresh2), remove the group or release it.
    for (std::size_t n = ReadyList.size(); n > 0 && !ReadyList.empty() && Listed(); --n) {
        // Taken out of the list before Execute, so it survives a callback that clears the lists;
        // it is freed after its callback.
        std::unique_ptr<TAsyncIO2> t = std::move(ReadyList.front());
        ReadyList.erase(ReadyList.begin());
        t->Execute(tickTime);
    }
}

void TOPCGroup::MoveCompletedTransactions()
{
    // Walking back to front keeps erasing from shifting the indices still to visit, so finished
    // transactions reach ReadyList in reverse order: waiting A and B, both done, become ready B,
    // A.
    for (std::size_t i = WaitingList.size(); i-- > 0;) {
        // A count of 0 or below means done.
        if (WaitingList[i]->PendingRequests >= 1)
            continue;
        ReadyList.push_back(std::move(WaitingList[i]));
        WaitingList.erase(WaitingList.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

void TOPCGroup::SendDataChange(const std::vector<std::int32_t>& positions, double tickTime)
{
    // This transaction lives on the stack and waits on no variable. ChangedPositions points at the
    // caller's vector, which must outlive Execute.
    TAsyncIO2 t(this, OPC_DS_CACHE, static_cast<DWORD>(positions.size()), 0, akDataChange);
    t.ChangedPositions = &positions;
    t.Execute(tickTime);
}

void TOPCGroup::DataCallbackConnect(IUnknown* sink, bool connecting)
{
    if (TornDown())
        return;
    const com::ComPtr<IUnknown> alive = keepAlive(*this);
    if (!connecting) {
        // Only the served sink going ends the service; the same sink may be connected twice.
        if (!sameObject(sink, DataCallback.get()))
            return;
        // While another connection of the same object remains, that object stays served.
        for (const auto& other : dataCallbackPoint_->sinks())
            if (sameObject(other.get(), DataCallback.get()))
                return;
        DataCallback = nullptr;
        return;
    }
    // A new connection replaces the sink served, whichever it was.
    DataCallback = com::ComPtr<IUnknown>(sink);
    // The hook runs inside the client's Advise and must not throw: a failed initial data
    // change is dropped, as a sender's failed allocation is.
    try {
        // The active items of an active group, as every later data change holds them, each
        // checked first: the next update then sends only what changes from here.
        ChangedItems.clear();
        // The condition tests Active and Enabled, so an inactive or disabled group sends no
        // initial change.
        for (std::size_t i = 0; Active && Enabled && i < Items.size(); ++i)
            if (Items[i]->Active) {
                Items[i]->CheckChanged();
                ChangedItems.push_back(static_cast<std::int32_t>(i));
            }
        if (!ChangedItems.empty())
            SendDataChange(ChangedItems, plat::clock().now());
    } catch (const std::exception&) {
    }
}

// Called once per finished request; at 0 the transaction is taken up by MoveCompletedTransactions.
void TOPCGroup::TransactionDone(TAsyncIO2& transaction) { --transaction.PendingRequests; }

com::ComPtr<IOPCDataCallback> TOPCGroup::GetDataCallback() const
{
    com::ComPtr<IOPCDataCallback> callback;
    // A sink without IOPCDataCallback leaves callback null, so the senders return without calling.
    if (DataCallback)
        DataCallback.as(callback);
    return callback;
}

// After tear-down the client part is empty, giving ".name".
std::string TOPCGroup::LogSource() const { return (Server ? Server->ClientName : std::string()) + "." + Name; }

// --- IOPCSyncIO

HRESULT TOPCGroup::Read(OPCDATASOURCE dwSource, DWORD dwCount, OPCHANDLE* phServer, OPCITEMSTATE** ppItemValues,
                        HRESULT** ppErrors)
{
    if (TornDown())
        return E_FAIL;
    // Any output given is nulled before the pointer check.
    if (ppItemValues)
        *ppItemValues = nullptr;
    if (ppErrors)
        *ppErrors = nullptr;
    if (!ppItemValues || !ppErrors)
        return E_POINTER;
    if (badCount(dwCount) || !phServer)
        return E_INVALIDARG;
    return com::orOutOfMemory([&] {
        TaskArray<OPCITEMSTATE> states(dwCount);
        TaskArray<HRESULT> errors(dwCount);
        if (!states || !errors)
            return E_OUTOFMEMORY;
        HRESULT result = S_OK;
        // The items are the server object's: each carries the time of its last update.
        const FILETIME serverTime = DateTimeToFileTimeUTC(Server->LastUpdateTime);
        for (DWORD i = 0; i < dwCount; ++i) {
            TOPCItem* item = ItemByHandle(phServer[i]);
            if (!item) {
                errors[i] = OPC_E_INVALIDHANDLE;
                result = S_FALSE;
                continue;
            }
            // ReadState fills the item's state for the asked source.
            errors[i] = item->ReadState(dwSource, states[i], serverTime);
            if (errors[i] != S_OK)
                result = S_FALSE;
            if (dwSource == OPC_DS_DEVICE) {
                // Answered from the cache; the fresh value comes with a later read.
                if (vx::TVariable* v = item->GetVariable()) {
                    bool done = true;
                    // done is not used here; the request only refreshes the variable for later
                    // reads.
                    v->RequestRead(done);
                }
            } else if (!Active) {
                // With any other source and the group inactive, the quality is reported as
                // vx::qOutOfService.
                states[i].wQuality = vx::qOutOfService;
            }
        }
        *ppItemValues = states.release();
        *ppErrors = errors.release();
        return result;
    });
}

HRESULT TOPCGroup::Write(DWORD dwCount, OPCHANDLE* phServer, VARIANT* pItemValues, HRESULT** ppErrors)
{
    if (TornDown())
        return E_FAIL;
    if (!ppErrors)
        return E_POINTER;
    *ppErrors = nullptr;
    if (badCount(dwCount) || !phServer || !pItemValues)
        return E_INVALIDARG;
    return com::orOutOfMemory([&] {
        TaskArray<HRESULT> errors(dwCount);
        if (!errors)
            return E_OUTOFMEMORY;
        HRESULT result = S_OK;
        for (DWORD i = 0; i < dwCount; ++i) {
            TOPCItem* item = ItemByHandle(phServer[i]);
            bool done = true;
            // Each value is written in turn; done is ignored, so the call does not wait for the
            // PLC.
            errors[i] = item ? item->WriteValue(pItemValues[i], done) : OPC_E_INVALIDHANDLE;
            if (errors[i] != S_OK)
                result = S_FALSE;
        }
        *ppErrors = errors.release();
        return result;
    });
}

// --- IOPCAsyncIO2

HRESULT TOPCGroup::Read(DWORD dwCount, OPCHANDLE* phServer, DWORD dwTransactionID, DWORD* pdwCancelID, HRESULT** ppErrors)
{
    // The source is always the device, and values count as given because a read takes none.
    return startTransaction(*this, leAsyncRead, akRead, OPC_DS_DEVICE, dwCount, phServer, true, dwTransactionID, pdwCancelID,
                            ppErrors, [](TOPCItem& item, DWORD, TAsyncIO2&, bool& done) {
                                // Detached by a reconfiguration: nothing to ask. Read rights
                                // are looked at when the results go out.
                                vx::TVariable* v = item.GetVariable();
                                return v ? v->RequestRead(done) : E_FAIL;
                            });
}

HRESULT TOPCGroup::Write(DWORD dwCount, OPCHANDLE* phServer, VARIANT* pItemValues, DWORD dwTransactionID, DWORD* pdwCancelID,
                         HRESULT** ppErrors)
{
    // valuesGiven is the test of the values pointer, so a null one gives E_INVALIDARG.
    return startTransaction(*this, leAsyncWrite, akWrite, 0, dwCount, phServer, pItemValues != nullptr, dwTransactionID,
                            pdwCancelID, ppErrors, [pItemValues](TOPCItem& item, DWORD i, TAsyncIO2& t, bool& done) {
                                if (!(item.AccessRights & OPC_WRITEABLE))
                                    return OPC_E_BADRIGHTS;
                                const HRESULT hr = item.WriteValue(pItemValues[i], done);
                                if (SUCCEEDED(hr)) {
                                    // Values and WriteResults grow only for accepted items, in
                                    // step with Handles.
                                    t.Values.emplace_back(pItemValues[i]);
                                    t.WriteResults.push_back(hr);
                                }
                                return hr;
                            });
}

HRESULT TOPCGroup::Refresh2(OPCDATASOURCE dwSource, DWORD dwTransactionID, DWORD* pdwCancelID)
{
    if (TornDown())
        return E_FAIL;
    return com::orOutOfMemory([&] {
        LogOPCCall(leAsyncRefresh, LogSource(), std::string());
        if (!pdwCancelID)
            return E_POINTER;
        *pdwCancelID = 0;
        if (!DataCallback)
            return CONNECT_E_NOCONNECTION;
        // An inactive group, or one without any active item, refuses the refresh with E_FAIL.
        if (!Active || std::none_of(Items.begin(), Items.end(), [](const auto& item) { return item->Active; }))
            return E_FAIL;
        // Count starts at 0; SendRefresh adds the active items when it runs.
        auto t = std::make_unique<TAsyncIO2>(this, dwSource, 0, dwTransactionID, akRefresh);
        const DWORD cancelID = t->CancelID;
        // Goes straight to ReadyList, since it waits on no request.
        ReadyList.push_back(std::move(t));
        *pdwCancelID = cancelID;
        // Processed at once, so the refresh callback, and any other ready one, reaches the client
        // before Refresh2 returns.
        ProcessTransactions(plat::clock().now());
        return S_OK;
    });
}

HRESULT TOPCGroup::Cancel2(DWORD dwCancelID)
{
    if (TornDown())
        return E_FAIL;
    return com::orOutOfMemory([&] {
        LogOPCCall(leAsyncCancel, LogSource(), std::string());
        // Both lists are searched and the first match is cancelled; it stays in its list until
        // executed, which sends OnCancelComplete. An unknown ID gives E_FAIL.
        for (auto* list : {&ReadyList, &WaitingList})
            for (const auto& t : *list)
                if (t->CancelID == dwCancelID) {
                    t->Cancel();
                    return S_OK;
                }
        return E_FAIL;
    });
}

HRESULT TOPCGroup::SetEnable(BOOL bEnable)
{
    if (TornDown())
        return E_FAIL;
    return com::orOutOfMemory([&] {
        LogOPCCall(leAsyncSetEnable, LogSource(), std::string());
        if (!DataCallback)
            return CONNECT_E_NOCONNECTION;
        // Enabled gates Update's data changes and the initial change on connect; transaction
        // results go out either way.
        Enabled = bEnable != FALSE;
        return S_OK;
    });
}

HRESULT TOPCGroup::GetEnable(BOOL* pbEnable)
{
    if (TornDown())
        return E_FAIL;
    return com::orOutOfMemory([&] {
        LogOPCCall(leAsyncGetEnable, LogSource(), std::string());
        // The pointer is checked before the sink, so a null pointer gives E_POINTER even with no
        // sink connected.
        if (!pbEnable)
            return E_POINTER;
        if (!DataCallback)
            return CONNECT_E_NOCONNECTION;
        *pbEnable = Enabled ? TRUE : FALSE;
        return S_OK;
    });
}

}  // namespace opc
