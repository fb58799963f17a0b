// The group's item and state management, lookups, cloning and tear-down.
#include "opc_group.h"

#include <algorithm>
#include <ctime>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "comm/model/vx_variable.h"
#include "opc_arrays.h"
#include "opc_enums.h"
#include "opc_globals.h"
#include "opc_server.h"
#include "platform/clock.h"
#include "platform/com/alloc.h"
#include "platform/com/enums.h"
#include "platform/text.h"

namespace opc {

namespace {

// A null pointer gives an empty string, which AddItems, SetName and CloneGroup each treat as no ID
// or no name.
std::string toUtf8(LPCWSTR text) { return text ? plat::utf16ToUtf8(text) : std::string(); }

// The system time zone's bias in minutes: UTC = local time + bias.
LONG systemTimeBias()
{
    // tm_gmtoff is seconds east of UTC, so it is negated and turned into minutes: at UTC+2 it
    // holds 7200, the bias is -120, and UTC = local time - 120 minutes.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return static_cast<LONG>(-local.tm_gmtoff / 60);
}

// Re-rates each distinct variable once: its polling only, so that the items of other groups
// and clients keep what they saw and send no value that did not change.
void rerateEach(std::vector<vx::TVariable*>& variables)
{
    // Sorting and then dropping adjacent duplicates leaves each variable once, however many items
    // shared it: [a, b, a] becomes [a, b].
    std::sort(variables.begin(), variables.end());
    variables.erase(std::unique(variables.begin(), variables.end()), variables.end());
    // The registry is looked at only under the lock; with none, nothing is re-rated.
    OPCLockGuard lock(OPCLock);
    if (!OPCRegistry)
        return;
    for (vx::TVariable* v : variables)
        OPCRegistry->RerateVariable(v);
}

}  // namespace

// Each sink's connect and disconnect goes through DataCallbackConnect, which picks the one served;
// the point's address is kept so that it can scan the sinks still connected.
TOPCGroup::TOPCGroup(TDA2* server, std::vector<TOPCGroup*>* ownerList) : Server(server), OwnerList(ownerList)
{
    dataCallbackPoint_ = &addConnectionPoint(IID_IOPCDataCallback, com::ConnectionLimit::multiple,
                                             [this](IUnknown* sink, bool connected) { DataCallbackConnect(sink, connected); });
}

TOPCGroup::~TOPCGroup() { TearDown(); }

// Fills a new group's state before it serves a client; LastUpdate 0 makes the first regular update
// due at once.
void TOPCGroup::Init(const std::string& name, bool active, OPCHANDLE serverHandle, LCID lcid, FLOAT deadband,
                     OPCHANDLE clientHandle, DWORD requestedRate)
{
    Name = name;
    Active = active;
    ServerHandle = serverHandle;
    LocaleID = lcid;
    PercentDeadband = deadband;
    ClientHandle = clientHandle;
    SetUpdateRate(requestedRate);
    // The server object's LastUpdateTime is the time synchronous Read hands to each item's
    // ReadState.
    if (Server)
        Server->LastUpdateTime = plat::clock().now();
    Enabled = true;
    LastUpdate = 0;
}

DWORD TOPCGroup::SetUpdateRate(DWORD requested)
{
    // Requests below 2 ms are raised to 2: 0 or 1 gives 2, and 250 stays 250. The stored rate is
    // returned so that SetState can tell a revised rate from the requested one.
    UpdateRate = requested > 2 ? requested : 2;
    return UpdateRate;
}

void TOPCGroup::SetTimeBias(const LONG* bias) { TimeBias = bias ? *bias : systemTimeBias(); }

bool TOPCGroup::FindItemByHandle(OPCHANDLE handle, std::int32_t& pos)
{
    // SortState is shared with FindItemByName, so the items are re-sorted only when the last
    // lookup used the other key; alternating name and handle lookups sort every time.
    if (SortState != 2) {
        std::sort(Items.begin(), Items.end(), [](const auto& a, const auto& b) { return a->ServerHandle < b->ServerHandle; });
        SortState = 2;
    }
    // With handles 3, 5, 9, handle 6 gives pos 2 and false, and handle 5 gives pos 1 and true.
    auto it = std::lower_bound(Items.begin(), Items.end(), handle,
                               [](const auto& item, OPCHANDLE h) { return item->ServerHandle < h; });
    pos = static_cast<std::int32_t>(it - Items.begin());
    return it != Items.end() && (*it)->ServerHandle == handle;
}

bool TOPCGroup::FindItemByName(std::string_view itemID, std::int32_t& pos)
{
    // Sort and search must use the same comparison for lower_bound to hold, and two IDs the locale
    // comparison finds equal count as one match.
    if (SortState != 1) {
        std::sort(Items.begin(), Items.end(),
                  [](const auto& a, const auto& b) { return plat::compareTextLocale(a->ItemID, b->ItemID) < 0; });
        SortState = 1;
    }
    auto it = std::lower_bound(Items.begin(), Items.end(), itemID,
                               [](const auto& item, std::string_view id) { return plat::compareTextLocale(item->ItemID, id) < 0; });
    pos = static_cast<std::int32_t>(it - Items.begin());
    return it != Items.end() && plat::compareTextLocale((*it)->ItemID, itemID) == 0;
}

TOPCItem* TOPCGroup::ItemByHandle(OPCHANDLE handle)
{
    // Clients mostly name a group's items in the order they added them: the item after the
    // last one found is tried before a search.
    if (SortState == 2 && NextByHandle < Items.size() && Items[NextByHandle]->ServerHandle == handle)
        return Items[NextByHandle++].get();
    // A missed guess, or an order other than by handle, falls back to the binary search, which
    // sorts by handle first.
    std::int32_t pos = 0;
    if (!FindItemByHandle(handle, pos))
        return nullptr;
    // With handles 10, 11, 12, a search for 10 lands at pos 0 and sets the guess to 1, so a
    // following lookup of 11 matches Items[1] with no search. A stale guess costs only the search,
    // since the handle is compared first.
    NextByHandle = static_cast<std::size_t>(pos) + 1;
    return Items[static_cast<std::size_t>(pos)].get();
}

bool TOPCGroup::Listed() const
{
    // A group leaves its server object's list only by being torn down: no search needed.
    return Server && OwnerList;
}

void TOPCGroup::CopyTo(TOPCGroup& target)
{
    // The clone starts inactive and without a sink, with a server handle from the target's own
    // server object, which must therefore be set; the name is not copied here.
    target.DataCallback = nullptr;
    target.ServerHandle = target.Server->NextGroupHandle();
    target.ClientHandle = ClientHandle;
    target.UpdateRate = UpdateRate;
    target.LocaleID = LocaleID;
    target.TimeBias = TimeBias;
    target.PercentDeadband = PercentDeadband;
    target.LastUpdate = LastUpdate;
    target.Active = false;
    target.Items.reserve(Items.size());
    // Each item is copied and repointed at the target group and its server, so the clone owns
    // items that do not depend on this group's.
    for (const auto& source : Items) {
        auto item = std::make_unique<TOPCItem>();
        item->CopyFrom(*source);
        item->Server = target.Server;
        item->Group = &target;
        target.Items.push_back(std::move(item));
    }
    // The copies keep the source order, but the target's lookups start by sorting by whatever key
    // they need.
    target.SortState = 0;
}

void TOPCGroup::TearDown()
{
    // A second call, such as the destructor's after an early tear-down, finds Server null and does
    // nothing.
    if (!Server)
        return;
    // Marked gone before anything is freed: a sink or client released below may reach the
    // group again.
    std::vector<TOPCGroup*>* owner = std::exchange(OwnerList, nullptr);
    // From here TornDown() is true and every interface method returns E_FAIL, also for calls made
    // while items and the sink are released below.
    Server = nullptr;
    // Leaving the owner's list first means the server object no longer finds or ticks the group
    // during the rest.
    if (owner)
        std::erase(*owner, this);
    {
        OPCLockGuard lock(OPCLock);
        // Event 1 is raised only for a group whose event 0 was.
        if (Announced && OPCRegistry)
            OPCRegistry->NotifyMonitor(meGroupRemoved, this);
        // Items go one at a time from the back, and each variable is re-rated right after its item
        // is gone, so its polling reflects only the items still left in any group.
        while (!Items.empty()) {
            vx::TVariable* v = Items.back()->GetVariable();
            Items.pop_back();  // monitor event 3, and the variable forgets the item
            if (v && OPCRegistry)
                OPCRegistry->RerateVariable(v);
        }
    }
    // Waiting transactions leave the variables' lists as they go.
    ReadyList.clear();
    WaitingList.clear();
    DataCallback = nullptr;
    ChangedItems.clear();
    // The object may live on long after tear-down, so the update buffer's capacity is given back
    // as well.
    ChangedItems.shrink_to_fit();
}

// --- IOPCItemMgt

namespace {

// The checks and allocations every per-handle method shares.
template <class PerItem>
HRESULT forEachHandle(TOPCGroup& group, DWORD dwCount, OPCHANDLE* phServer, HRESULT** ppErrors, PerItem perItem)
{
    // A torn-down group returns E_FAIL without touching ppErrors; after the pointer check,
    // *ppErrors is null on every early return.
    if (group.TornDown())
        return E_FAIL;
    if (!ppErrors)
        return E_POINTER;
    *ppErrors = nullptr;
    // kMaxClientCount bounds the error array allocated from the client's count, and a count of 0
    // is refused too.
    if (dwCount == 0 || dwCount > kMaxClientCount || !phServer)
        return E_INVALIDARG;
    TaskArray<HRESULT> errors(dwCount);
    if (!errors)
        return E_OUTOFMEMORY;
    // The array reaches the client only after the loop, so if perItem throws, *ppErrors stays
    // null. One failure makes the call S_FALSE: three handles with the middle one unknown give
    // S_OK, OPC_E_INVALIDHANDLE, S_OK and S_FALSE.
    HRESULT result = S_OK;
    for (DWORD i = 0; i < dwCount; ++i) {
        TOPCItem* item = group.ItemByHandle(phServer[i]);
        errors[i] = item ? perItem(*item, i) : OPC_E_INVALIDHANDLE;
        if (errors[i] != S_OK)
            result = S_FALSE;
    }
    *ppErrors = errors.release();
    return result;
}

// The result and error arrays of AddItems and ValidateItems.
struct ItemArrays {
    explicit ItemArrays(DWORD n) : results(n), errors(n) {}
    // True only when both arrays were allocated.
    explicit operator bool() const { return results && errors; }
    TaskArray<OPCITEMRESULT> results;
    TaskArray<HRESULT> errors;
};

// The checks AddItems and ValidateItems share before anything is allocated.
HRESULT checkItemArgs(const TOPCGroup& group, DWORD dwCount, const OPCITEMDEF* pItemArray, OPCITEMRESULT** ppResults,
                      HRESULT** ppErrors)
{
    // Same order as forEachHandle: first E_FAIL, then E_POINTER with nothing written, then both
    // outputs nulled before E_INVALIDARG.
    if (group.TornDown())
        return E_FAIL;
    if (!ppResults || !ppErrors)
        return E_POINTER;
    *ppResults = nullptr;
    *ppErrors = nullptr;
    if (dwCount == 0 || dwCount > kMaxClientCount || !pItemArray)
        return E_INVALIDARG;
    return S_OK;
}

// The type an item of the entry delivers: the property's for an ID that names one. Whether a
// client may ask for another type is judged against it, alike by AddItems, ValidateItems and
// SetDatatypes.
VARTYPE deliveredType(const Titem& entry, std::int32_t propertyID)
{
    // Value items deliver the entry's canonical type, and any other property ID delivers that
    // property's type.
    return propertyID == pidValue ? entry.CanonicalType : GetItemPropertyVarType(propertyID);
}

}  // namespace

HRESULT TOPCGroup::AddItems(DWORD dwCount, OPCITEMDEF* pItemArray, OPCITEMRESULT** ppAddResults, HRESULT** ppErrors)
{
    if (const HRESULT hr = checkItemArgs(*this, dwCount, pItemArray, ppAddResults, ppErrors); hr != S_OK)
        return hr;
    // Allocated before any item is made, so a failure here leaves the group unchanged.
    ItemArrays out(dwCount);
    if (!out)
        return E_OUTOFMEMORY;
    // The count before the call marks where a rollback stops.
    const std::size_t before = Items.size();
    HRESULT result = S_OK;
    // The variables bound by this call are re-rated once at the end, not once per item.
    std::vector<vx::TVariable*> bound;
    // Appending breaks any order the lookups had.
    SortState = 0;
    try {
        Items.reserve(before + dwCount);
        for (DWORD i = 0; i < dwCount; ++i) {
            const OPCITEMDEF& def = pItemArray[i];
            const std::string id = toUtf8(def.szItemID);
            std::int32_t propertyID = 0;
            // An empty ID is not looked up. FindItemByID also yields the property ID when an ID
            // names a property.
            const Titem* entry = id.empty() ? nullptr : FindItemByID(id, propertyID);
            // The first check that applies wins: empty gives OPC_E_INVALIDITEMID, not found gives
            // OPC_E_UNKNOWNITEMID, and a type the delivered one cannot serve gives OPC_E_BADTYPE.
            HRESULT error = S_OK;
            if (id.empty())
                error = OPC_E_INVALIDITEMID;
            else if (!entry)
                error = OPC_E_UNKNOWNITEMID;
            else if (!IsVarTypeCompatible(deliveredType(*entry, propertyID), def.vtRequestedDataType))
                error = OPC_E_BADTYPE;
            out.errors[i] = error;
            // A refused item gets no handle and no filled result, and it makes the call S_FALSE.
            if (error != S_OK) {
                result = S_FALSE;
                continue;
            }
            auto item = std::make_unique<TOPCItem>();
            item->Server = Server;
            item->ClientHandle = def.hClient;
            item->CatalogueIndex = entry->Handle - kFirstCatalogueHandle;
            item->ItemID = id;
            item->Blob = def.pBlob;
            item->Group = this;
            item->Active = def.bActive != 0;
            item->PropertyID = propertyID;
            // A property item is read-only, whatever rights the entry has.
            item->AccessRights = propertyID == pidValue ? GetAccessRights(*entry) : OPC_READABLE;
            item->CanonicalType = deliveredType(*entry, propertyID);
            item->SetRequestedType(def.vtRequestedDataType);
            // The handle last: a failed item consumes none.
            item->ServerHandle = NextItemHandle();
            // The reference is taken before ownership moves into Items; the item keeps its
            // address, since its unique_ptr owns it.
            TOPCItem& added = *item;
            Items.push_back(std::move(item));
            // An entry without a variable gives an item bound to nothing, and that item is not
            // counted for re-rating.
            if (entry->Variable) {
                added.SetVariable(entry->Variable);
                bound.push_back(entry->Variable);
            }
            OPCITEMRESULT& r = out.results[i];
            r.hServer = added.ServerHandle;
            r.vtCanonicalDataType = added.CanonicalType;
            r.dwAccessRights = added.AccessRights;
            RaiseMonitorEvent(meItemAdded, &added);
        }
    } catch (const std::bad_alloc&) {
        // Nothing of a failed call stays: the client got no handles for these items.
        while (Items.size() > before)
            Items.pop_back();
        // The variables bound before the failure are re-rated even though their items are gone
        // again, so their polling matches the group as it was before the call.
        rerateEach(bound);
        // Both result arrays go with ItemArrays, and the client's outputs stay null.
        return E_OUTOFMEMORY;
    }
    // A variable is polled when any active item of an active group uses it, so an inactive
    // item added here does not switch polling off for other clients.
    rerateEach(bound);
    *ppAddResults = out.results.release();
    *ppErrors = out.errors.release();
    return result;
}

HRESULT TOPCGroup::ValidateItems(DWORD dwCount, OPCITEMDEF* pItemArray, BOOL, OPCITEMRESULT** ppValidationResults,
                                 HRESULT** ppErrors)
{
    if (const HRESULT hr = checkItemArgs(*this, dwCount, pItemArray, ppValidationResults, ppErrors); hr != S_OK)
        return hr;
    ItemArrays out(dwCount);
    if (!out)
        return E_OUTOFMEMORY;
    HRESULT result = S_OK;
    try {
        for (DWORD i = 0; i < dwCount; ++i) {
            const OPCITEMDEF& def = pItemArray[i];
            std::int32_t propertyID = 0;
            // Nothing is created and no handle is consumed. Any ID that FindItemByID does not find
            // gives OPC_E_INVALIDITEMID, where AddItems answers OPC_E_UNKNOWNITEMID.
            const Titem* entry = FindItemByID(toUtf8(def.szItemID), propertyID);
            HRESULT error = S_OK;
            if (!entry)
                error = OPC_E_INVALIDITEMID;
            else if (!IsVarTypeCompatible(deliveredType(*entry, propertyID), def.vtRequestedDataType))
                error = OPC_E_BADTYPE;
            out.errors[i] = error;
            if (error != S_OK) {
                result = S_FALSE;
                continue;
            }
            // Only the type and rights are filled in; validation hands out no server handle.
            out.results[i].vtCanonicalDataType = entry->CanonicalType;
            out.results[i].dwAccessRights = GetAccessRights(*entry);
        }
    } catch (const std::bad_alloc&) {
        // The result arrays go with ItemArrays, and the outputs stay null.
        return E_OUTOFMEMORY;
    }
    *ppValidationResults = out.results.release();
    *ppErrors = out.errors.release();
    return result;
}

HRESULT TOPCGroup::RemoveItems(DWORD dwCount, OPCHANDLE* phServer, HRESULT** ppErrors)
{
    std::vector<vx::TVariable*> noted;
    const HRESULT hr = com::orOutOfMemory([&] {
        // The reservation is capped at kMaxClientCount, so an absurd count, which forEachHandle
        // refuses afterwards, allocates little.
        noted.reserve(std::min<DWORD>(dwCount, kMaxClientCount));
        return forEachHandle(*this, dwCount, phServer, ppErrors, [&](TOPCItem& item, DWORD) {
            if (vx::TVariable* v = item.GetVariable())
                noted.push_back(v);
            std::int32_t pos = 0;
            // ItemByHandle has just left Items sorted by handle, so this search finds the same
            // item and gives its position.
            FindItemByHandle(item.ServerHandle, pos);
            // erase keeps the remaining order, so SortState stays 2. The item, and the reference
            // to it, end here, so nothing may use item after this line.
            Items.erase(Items.begin() + pos);  // monitor event 3
            return S_OK;
        });
    });
    if (FAILED(hr))
        return hr;
    // Re-rated only after all removals, and once per distinct variable.
    rerateEach(noted);
    // A forced update follows at once: finished transactions go out, and the remaining active
    // items that changed are sent without waiting for the rate.
    Update(true, plat::clock().now());
    return hr;
}

HRESULT TOPCGroup::SetActiveState(DWORD dwCount, OPCHANDLE* phServer, BOOL bActive, HRESULT** ppErrors)
{
    std::vector<vx::TVariable*> changed;
    const HRESULT hr = com::orOutOfMemory([&] {
        return forEachHandle(*this, dwCount, phServer, ppErrors, [&](TOPCItem& item, DWORD) {
            // Each item's variable is collected whether its state changed or not; re-rating still
            // happens once per distinct variable.
            item.SetActive(bActive != 0);
            if (vx::TVariable* v = item.GetVariable())
                changed.push_back(v);
            return S_OK;
        });
    });
    if (FAILED(hr))
        return hr;
    // Activation decides whether the variable is polled at all.
    rerateEach(changed);
    return hr;
}

HRESULT TOPCGroup::SetClientHandles(DWORD dwCount, OPCHANDLE* phServer, OPCHANDLE* phClient, HRESULT** ppErrors)
{
    // A null phClient is reported only where forEachHandle would not first answer E_FAIL or
    // E_POINTER, so the results keep the same order of precedence.
    if (!phClient && !TornDown() && ppErrors) {
        *ppErrors = nullptr;
        return E_INVALIDARG;
    }
    return forEachHandle(*this, dwCount, phServer, ppErrors, [&](TOPCItem& item, DWORD i) {
        item.SetClientHandle(phClient[i]);
        return S_OK;
    });
}

HRESULT TOPCGroup::SetDatatypes(DWORD dwCount, OPCHANDLE* phServer, VARTYPE* pRequestedDatatypes, HRESULT** ppErrors)
{
    // A null type array is reported with the same precedence as in SetClientHandles.
    if (!pRequestedDatatypes && !TornDown() && ppErrors) {
        *ppErrors = nullptr;
        return E_INVALIDARG;
    }
    return forEachHandle(*this, dwCount, phServer, ppErrors, [&](TOPCItem& item, DWORD i) {
        // Refused as AddItems would refuse it, leaving the item's type as it was.
        if (!IsVarTypeCompatible(item.CanonicalType, pRequestedDatatypes[i]))
            return OPC_E_BADTYPE;
        // item.CanonicalType holds the delivered type that AddItems stored from deliveredType.
        item.SetRequestedType(pRequestedDatatypes[i]);
        return S_OK;
    });
}

HRESULT TOPCGroup::CreateEnumerator(REFIID riid, IUnknown** ppUnk)
{
    if (TornDown())
        return E_FAIL;
    if (!ppUnk)
        return E_POINTER;
    *ppUnk = nullptr;
    // With no items the call returns S_FALSE, *ppUnk is null, and no enumerator is made.
    if (Items.empty())
        return S_FALSE;
    return com::orOutOfMemory([&] {
        // The enumerator gets a snapshot of each item's attributes; items added or removed later
        // do not show in it.
        std::vector<TOPCItemAttributes> records(Items.size());
        for (std::size_t i = 0; i < Items.size(); ++i)
            Items[i]->FillAttributes(records[i]);
        auto enumerator = com::makeCom<TOPCItemAttEnumerator>(std::move(records));
        // Any failure of QueryInterface is reported as E_NOINTERFACE.
        return SUCCEEDED(enumerator->QueryInterface(riid, reinterpret_cast<void**>(ppUnk))) ? S_OK : E_NOINTERFACE;
    });
}

// --- IOPCGroupStateMgt

HRESULT TOPCGroup::GetState(DWORD* pUpdateRate, BOOL* pActive, LPWSTR* ppName, LONG* pTimeBias, FLOAT* pPercentDeadband,
                            DWORD* pLCID, OPCHANDLE* phClientGroup, OPCHANDLE* phServerGroup)
{
    if (TornDown())
        return E_FAIL;
    if (!pUpdateRate || !pActive || !ppName || !pTimeBias || !pPercentDeadband || !pLCID || !phClientGroup || !phServerGroup)
        return E_POINTER;
    *ppName = com::taskString(plat::utf8ToUtf16(Name));
    if (!*ppName)
        return E_OUTOFMEMORY;
    *pUpdateRate = UpdateRate;
    *pActive = Active ? TRUE : FALSE;
    *pTimeBias = TimeBias;
    *pPercentDeadband = PercentDeadband;
    *pLCID = LocaleID;
    *phClientGroup = ClientHandle;
    *phServerGroup = ServerHandle;
    return S_OK;
}

HRESULT TOPCGroup::SetState(DWORD* pRequestedUpdateRate, DWORD* pRevisedUpdateRate, BOOL* pActive, LONG* pTimeBias,
                            FLOAT* pPercentDeadband, DWORD* pLCID, OPCHANDLE* phClientGroup)
{
    if (TornDown())
        return E_FAIL;
    // Refused before anything is stored.
    if (pPercentDeadband && !IsValidPercentDeadband(*pPercentDeadband))
        return E_INVALIDARG;
    HRESULT result = S_OK;
    // The clamped rate is stored anyway, and the call still succeeds with OPC_S_UNSUPPORTEDRATE: a
    // request of 1 stores 2 and reports 2 as the revised rate.
    if (pRequestedUpdateRate && SetUpdateRate(*pRequestedUpdateRate) != *pRequestedUpdateRate)
        result = OPC_S_UNSUPPORTEDRATE;
    // Only a change from inactive to active clears what the items last saw; making an active group
    // active again sends nothing extra.
    if (pActive && *pActive && !Active) {
        // A group made active sends its active items once, changed or not.
        for (const auto& item : Items)
            item->LastSeen.clear();
    }
    if (pActive)
        Active = *pActive != 0;
    if (pTimeBias)
        TimeBias = *pTimeBias;
    if (pPercentDeadband)
        PercentDeadband = *pPercentDeadband;
    if (pLCID)
        LocaleID = *pLCID;
    if (phClientGroup)
        ClientHandle = *phClientGroup;
    if (pRevisedUpdateRate)
        *pRevisedUpdateRate = UpdateRate;
    return com::orOutOfMemory([&] {
        {
            OPCLockGuard lock(OPCLock);
            // Without a registry the state is stored, but there is no monitor event, no re-rating
            // and no forced update.
            if (!OPCRegistry)
                return result;
            OPCRegistry->NotifyMonitor(meGroupState, this);
            // Every item's variable is re-rated, since whether a variable is polled depends on the
            // group's activity as well as the item's.
            std::vector<vx::TVariable*> variables;
            variables.reserve(Items.size());
            for (const auto& item : Items)
                if (vx::TVariable* v = item->GetVariable())
                    variables.push_back(v);
            rerateEach(variables);
        }
        // The forced update runs after the lock is released and sends changes at once, including
        // every active item whose LastSeen was cleared above.
        Update(true, plat::clock().now());
        return result;
    });
}

HRESULT TOPCGroup::SetName(LPCWSTR szName)
{
    if (TornDown())
        return E_FAIL;
    return com::orOutOfMemory([&] {
        const std::string name = toUtf8(szName);
        // An empty name is refused.
        if (name.empty())
            return E_INVALIDARG;
        // A name that any group of the server object already has is refused; this is checked
        // before PendingRemoval.
        if (TDA2::FindGroupIndexByName(Server->Groups, name) >= 0)
            return OPC_E_DUPLICATENAME;
        // A group due for removal keeps its name.
        if (PendingRemoval)
            return E_FAIL;
        Name = name;
        return S_OK;
    });
}

HRESULT TOPCGroup::CloneGroup(LPCWSTR szName, REFIID riid, IUnknown** ppUnk)
{
    if (TornDown())
        return E_FAIL;
    if (!ppUnk)
        return E_POINTER;
    *ppUnk = nullptr;
    // Only these two interfaces may be asked of the clone, and any other is refused before
    // anything is made.
    if (riid != IID_IOPCGroupStateMgt && riid != IID_IUnknown)
        return E_NOINTERFACE;
    return com::orOutOfMemory([&] {
        std::string name = toUtf8(szName);
        if (!name.empty() && Server->GroupNameExists(name))
            return OPC_E_DUPLICATENAME;
        if (name.empty()) {
            // Unnamed clones are numbered as unnamed groups are.
            name = Server->NewGroupName();
            // An empty generated name means none could be made.
            if (name.empty())
                return E_FAIL;
        }
        // Making the clone and handing out the asked interface are left to the server object.
        return Server->CreateClonedGroup(name, *this, riid, ppUnk);
    });
}

}  // namespace opc
