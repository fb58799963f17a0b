/*
 * Holds one connection to an OPC DA server and at most one group of items on it. TSession creates
 * the server with COM, optionally names the client, and connects its TSink to the server's
 * shutdown notices and the group's data callbacks. TSink turns each callback's raw arrays into a
 * TCallback record and passes it to OnCallback or OnShutdown. Calls must come in order: Connect,
 * then AddGroup, then AddItems, then Read, Write or the async calls. Close undoes the group first
 * and the server last, and both Connect and the destructor run it. Arrays the server returns are
 * freed with the task allocator.
 */
#include "opc_session.h"

#include <algorithm>
#include <memory>

#include "platform/com/alloc.h"
#include "platform/com/connpoint.h"
#include "platform/com/enums.h"
#include "platform/com/locale.h"
#include "platform/com/progid.h"
#include "platform/text.h"

namespace opcclient {
namespace {

// Client handle passed to the server for the single group; the server's callbacks name the group
// by this value.
constexpr OPCHANDLE kClientGroup = 1;

// An array the server handed out, freed with the task allocator when it goes.
template <class T>
struct TaskArray {
    T* p = nullptr;
    // Runs on every return path, so early failures still free what the server handed out;
    // CoTaskMemFree accepts null.
    ~TaskArray() { CoTaskMemFree(p); }
    // Gives a call's out parameter the pointer slot; the element count comes from that call, not
    // from this struct.
    T** put() { return &p; }
    T& operator[](std::size_t i) const { return p[i]; }
    explicit operator bool() const { return p != nullptr; }
};

// The values as a call takes them; the caller keeps owning them.
std::vector<VARIANT> Borrowed(const std::vector<com::Variant>& values)
{
    // Each entry is a bitwise copy of a VARIANT struct and shares any string or array with its
    // source, so raw must never be cleared and values must outlive the call.
    std::vector<VARIANT> raw;
    for (const com::Variant& v : values)
        raw.push_back(*v.get());
    return raw;
}

// Takes ownership of a task-allocated wide string: it converts it, then frees it. Null yields an
// empty string.
std::string TakeString(LPWSTR s)
{
    std::string text = s ? plat::utf16ToUtf8(s) : std::string();
    CoTaskMemFree(s);
    return text;
}

}  // namespace

// --- Sink

HRESULT TSink::Deliver(TCallback::TKind kind, DWORD tid, OPCHANDLE group, HRESULT mq, HRESULT me, DWORD count,
                       OPCHANDLE* clients, VARIANT* values, WORD* qualities, FILETIME* times, HRESULT* errors)
{
    // Only the client handles are required when there are items; any other array may be missing,
    // and then that field keeps its default.
    if (count > 0 && !clients)
        return E_INVALIDARG;
    return com::orOutOfMemory([&] {
        TCallback c;
        c.Kind = kind;
        c.TransactionID = tid;
        c.Group = group;
        c.MasterQuality = mq;
        c.MasterError = me;
        c.Items.resize(count);
        for (DWORD i = 0; i < count; ++i) {
            TItemValue& item = c.Items[i];
            item.Client = clients[i];
            if (values)
                item.Value = com::Variant(values[i]);
            if (qualities)
                item.Quality = qualities[i];
            if (times)
                item.TimeStamp = times[i];
            if (errors)
                item.Error = errors[i];
        }
        // Without a handler the record is dropped, but the server still gets S_OK.
        if (OnCallback)
            OnCallback(std::move(c));
        return S_OK;
    });
}

HRESULT TSink::OnDataChange(DWORD tid, OPCHANDLE group, HRESULT mq, HRESULT me, DWORD count, OPCHANDLE* clients,
                            VARIANT* values, WORD* qualities, FILETIME* times, HRESULT* errors)
{
    return Deliver(TCallback::DataChange, tid, group, mq, me, count, clients, values, qualities, times, errors);
}

HRESULT TSink::OnReadComplete(DWORD tid, OPCHANDLE group, HRESULT mq, HRESULT me, DWORD count, OPCHANDLE* clients,
                              VARIANT* values, WORD* qualities, FILETIME* times, HRESULT* errors)
{
    return Deliver(TCallback::ReadComplete, tid, group, mq, me, count, clients, values, qualities, times, errors);
}

HRESULT TSink::OnWriteComplete(DWORD tid, OPCHANDLE group, HRESULT me, DWORD count, OPCHANDLE* clients, HRESULT* errors)
{
    // Write completions carry no values, qualities or times, and their master quality is reported
    // as S_OK.
    return Deliver(TCallback::WriteComplete, tid, group, S_OK, me, count, clients, nullptr, nullptr, nullptr, errors);
}

HRESULT TSink::OnCancelComplete(DWORD tid, OPCHANDLE group)
{
    // A count of zero lets the null client array pass the check in Deliver.
    return Deliver(TCallback::CancelComplete, tid, group, S_OK, S_OK, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
}

HRESULT TSink::ShutdownRequest(LPCWSTR reason)
{
    return com::orOutOfMemory([&] {
        if (OnShutdown)
            OnShutdown(reason ? plat::utf16ToUtf8(reason) : std::string());
        return S_OK;
    });
}

// --- Session

TSession::TSession() : sink_(com::makeCom<TSink>()) {}

// Unadvises and releases the group and server, so the session can be dropped at any point.
TSession::~TSession() { Close(); }

HRESULT TSession::Connect(const std::string& server, const std::string& clientName, std::string* why)
{
    auto fail = [&](HRESULT hr, const std::string& text) {
        if (why)
            *why = text;
        return hr;
    };
    // A second Connect first drops the previous server, its group and all items.
    Close();
    const std::u16string name = plat::utf8ToUtf16(server);
    CLSID clsid = GUID_NULL;
    // Accepts a braced class ID or a ProgID looked up through the COM registry.
    if (const HRESULT hr = CLSIDFromString(name.c_str(), &clsid); FAILED(hr))
        return fail(hr, "\"" + server + "\" is no class ID and no registered ProgID");
    com::ComPtr<IOPCServer> created;
    // A success code with a null pointer is also treated as failure and reported as E_NOINTERFACE.
    if (const HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IOPCServer, created.putVoid());
        FAILED(hr) || !created)
        return fail(FAILED(hr) ? hr : E_NOINTERFACE, "the server " + com::guidToString(clsid) + " cannot be created");
    server_ = std::move(created);

    com::ComPtr<IOPCCommon> common;
    // Setting the client name is optional, and its result is ignored.
    if (SUCCEEDED(server_.as(common)) && common && !clientName.empty())
        common->SetClientName(plat::utf8ToUtf16(clientName).c_str());
    // The result is not checked, so Connect succeeds even when the server offers no IOPCShutdown
    // connection point.
    Advise(com::ComPtr<IUnknown>(server_.get()), IID_IOPCShutdown, &shutdownCookie_);
    return S_OK;
}

HRESULT TSession::Advise(const com::ComPtr<IUnknown>& object, REFIID iid, DWORD* cookie)
{
    com::ComPtr<IConnectionPointContainer> container;
    com::ComPtr<IConnectionPoint> point;
    HRESULT hr = object.as(container);
    if (SUCCEEDED(hr))
        hr = container->FindConnectionPoint(iid, point.put());
    if (SUCCEEDED(hr) && point)
        hr = point->Advise(sink_->unknown(), cookie);
    return hr;
}

void TSession::Unadvise(const com::ComPtr<IUnknown>& object, REFIID iid, DWORD& cookie)
{
    // A zero cookie means nothing was advised.
    if (!cookie || !object)
        return;
    com::ComPtr<IConnectionPointContainer> container;
    com::ComPtr<IConnectionPoint> point;
    if (SUCCEEDED(object.as(container)) && SUCCEEDED(container->FindConnectionPoint(iid, point.put())) && point)
        point->Unadvise(cookie);
    // The cookie is reset even when Unadvise fails, so a later Close does not try again.
    cookie = 0;
}

void TSession::Close()
{
    if (group_) {
        // The callback is unadvised while the group reference still exists. Our reference is then
        // dropped before the non-forced RemoveGroup, which lets the server free the group once no
        // references remain.
        Unadvise(group_, IID_IOPCDataCallback, dataCookie_);
        group_ = nullptr;
        if (server_)
            server_->RemoveGroup(groupHandle_, FALSE);
    }
    // Client handles are positions in items_, so the list must go together with its group.
    items_.clear();
    if (server_) {
        // Shutdown notices are removed last, while server_ can still be queried for the connection
        // point.
        Unadvise(com::ComPtr<IUnknown>(server_.get()), IID_IOPCShutdown, shutdownCookie_);
        server_ = nullptr;
    }
}

HRESULT TSession::GetStatus(TStatus& status)
{
    if (!server_)
        return E_FAIL;
    OPCSERVERSTATUS* s = nullptr;
    const HRESULT hr = server_->GetStatus(&s);
    // A success code with no status struct is reported as E_POINTER.
    if (FAILED(hr) || !s)
        return FAILED(hr) ? hr : E_POINTER;
    status.StartTime = s->ftStartTime;
    status.CurrentTime = s->ftCurrentTime;
    status.LastUpdateTime = s->ftLastUpdateTime;
    status.State = s->dwServerState;
    status.GroupCount = s->dwGroupCount;
    status.BandWidth = s->dwBandWidth;
    status.MajorVersion = s->wMajorVersion;
    status.MinorVersion = s->wMinorVersion;
    status.BuildNumber = s->wBuildNumber;
    // The vendor string is a separate allocation, freed by TakeString before the struct itself.
    status.VendorInfo = TakeString(s->szVendorInfo);
    CoTaskMemFree(s);
    return hr;
}

HRESULT TSession::Browse(const std::string& filter, VARTYPE type, DWORD rights, std::vector<std::string>& ids)
{
    ids.clear();
    com::ComPtr<IOPCBrowseServerAddressSpace> browse;
    if (HRESULT hr = server_.as(browse); FAILED(hr))
        return hr;
    com::ComPtr<IEnumString> names;
    const HRESULT hr =
        browse->BrowseOPCItemIDs(OPC_FLAT, plat::utf8ToUtf16(filter).c_str(), type, rights, names.put());
    if (FAILED(hr) || !names)
        return hr;
    // Item IDs are fetched in batches of 64 from the flat namespace.
    LPOLESTR batch[64] = {};
    for (;;) {
        ULONG fetched = 0;
        const HRESULT next = names->Next(std::size(batch), batch, &fetched);
        if (FAILED(next))
            return next;
        // TakeString frees each fetched string; the bound also guards a fetched count above the
        // batch size.
        for (ULONG i = 0; i < fetched && i < std::size(batch); ++i)
            ids.push_back(TakeString(batch[i]));
        // S_FALSE or an empty batch marks the end of the enumeration.
        if (next != S_OK || fetched == 0)
            break;
    }
    // Returns the browse call's code, not the enumerator's.
    return hr;
}

HRESULT TSession::Properties(const std::string& itemID, std::vector<TProperty>& properties)
{
    properties.clear();
    com::ComPtr<IOPCItemProperties> props;
    if (HRESULT hr = server_.as(props); FAILED(hr))
        return hr;
    std::u16string id = plat::utf8ToUtf16(itemID);
    DWORD count = 0;
    TaskArray<DWORD> ids;
    TaskArray<LPWSTR> descriptions;
    TaskArray<VARTYPE> types;
    // The call takes a non-const wide string, hence id.data().
    HRESULT hr = props->QueryAvailableProperties(id.data(), &count, ids.put(), descriptions.put(), types.put());
    if (FAILED(hr))
        return hr;
    properties.resize(count);
    for (DWORD i = 0; i < count; ++i) {
        properties[i].ID = ids ? ids[i] : 0;
        // Each description string is freed here; TaskArray frees the array holding the pointers.
        properties[i].Description = descriptions ? TakeString(descriptions[i]) : std::string();
        properties[i].Type = types ? types[i] : VT_EMPTY;
    }
    // With no property IDs there is nothing to ask values for, and the entries keep default Value
    // and Error.
    if (count == 0 || !ids)
        return hr;
    TaskArray<VARIANT> values;
    TaskArray<HRESULT> errors;
    hr = props->GetItemProperties(id.data(), count, ids.p, values.put(), errors.put());
    if (FAILED(hr))
        return hr;
    for (DWORD i = 0; i < count; ++i) {
        if (values)
            properties[i].Value = com::Variant::attach(values[i]);
        properties[i].Error = errors ? errors[i] : S_OK;
    }
    return hr;
}

std::string TSession::ErrorText(HRESULT code)
{
    com::ComPtr<IOPCCommon> common;
    // An empty string means no server or no IOPCCommon, as well as an unknown code.
    if (!server_ || FAILED(server_.as(common)))
        return {};
    LPWSTR text = nullptr;
    if (FAILED(common->GetErrorString(code, &text)))
        return {};
    return TakeString(text);
}

HRESULT TSession::AddGroup(const std::string& name, DWORD updateRate, DWORD* revisedRate)
{
    if (!server_)
        return E_FAIL;
    // A session holds at most one group.
    if (group_)
        return E_UNEXPECTED;
    DWORD revised = 0;
    IUnknown* unk = nullptr;
    // The group is created active, with no time bias or deadband, and its server handle is stored
    // for RemoveGroup.
    const HRESULT hr = server_->AddGroup(plat::utf8ToUtf16(name).c_str(), TRUE, updateRate, kClientGroup, nullptr,
                                         nullptr, LOCALE_SYSTEM_DEFAULT, &groupHandle_, &revised, IID_IUnknown, &unk);
    if (FAILED(hr))
        return hr;
    // Adopts the reference AddGroup returned rather than adding another.
    group_ = com::ComPtr<IUnknown>::attach(unk);
    if (revisedRate)
        *revisedRate = revised;
    // When the advise fails, the group stays in place and Close still removes it.
    if (const HRESULT advised = Advise(group_, IID_IOPCDataCallback, &dataCookie_); FAILED(advised))
        return advised;
    return hr;
}

HRESULT TSession::AddItems(const std::vector<std::string>& itemIDs)
{
    com::ComPtr<IOPCItemMgt> mgt;
    if (!group_)
        return E_FAIL;
    if (HRESULT hr = group_.as(mgt); FAILED(hr))
        return hr;
    std::vector<std::u16string> ids;
    std::vector<OPCITEMDEF> defs(itemIDs.size());
    ids.reserve(itemIDs.size());
    for (std::size_t i = 0; i < itemIDs.size(); ++i) {
        ids.push_back(plat::utf8ToUtf16(itemIDs[i]));
        // The client handle is the item's 1-based position in items_ after appending. With 2 items
        // held, adding 3 gives handles 3, 4 and 5. VT_EMPTY asks for the server's canonical type.
        defs[i] = {nullptr, ids.back().data(), TRUE, static_cast<OPCHANDLE>(items_.size() + i + 1), 0, nullptr, VT_EMPTY, 0};
    }
    TaskArray<OPCITEMRESULT> results;
    TaskArray<HRESULT> errors;
    const HRESULT hr = mgt->AddItems(static_cast<DWORD>(defs.size()), defs.data(), results.put(), errors.put());
    if (FAILED(hr))
        return hr;
    for (std::size_t i = 0; i < itemIDs.size(); ++i) {
        TItem item;
        item.ItemID = itemIDs[i];
        // With no error array, every item counts as failed.
        item.Error = errors ? errors[i] : E_FAIL;
        if (results) {
            item.Server = results[i].hServer;
            item.CanonicalType = results[i].vtCanonicalDataType;
            item.AccessRights = results[i].dwAccessRights;
            // The blob is freed because no part of this session reads it.
            CoTaskMemFree(results[i].pBlob);
        }
        // Failed items are appended too, so each position keeps matching its client handle.
        items_.push_back(std::move(item));
    }
    return hr;
}

std::vector<OPCHANDLE> TSession::ServerHandles() const
{
    std::vector<OPCHANDLE> handles;
    // Only items added without error are passed to the server. Results follow this filtered order,
    // not items_, so callers match them by Client.
    for (const TItem& item : items_)
        if (SUCCEEDED(item.Error))
            handles.push_back(item.Server);
    return handles;
}

const TItem* TSession::ItemByClient(OPCHANDLE client) const
{
    // Client 3 maps to items_[2]; 0 or a handle past the end gives null.
    return client >= 1 && client <= items_.size() ? &items_[client - 1] : nullptr;
}

HRESULT TSession::Read(OPCDATASOURCE source, std::vector<TItemValue>& values)
{
    values.clear();
    com::ComPtr<IOPCSyncIO> io;
    if (!group_)
        return E_FAIL;
    if (HRESULT hr = group_.as(io); FAILED(hr))
        return hr;
    std::vector<OPCHANDLE> handles = ServerHandles();
    TaskArray<OPCITEMSTATE> states;
    TaskArray<HRESULT> errors;
    const HRESULT hr = io->Read(source, static_cast<DWORD>(handles.size()), handles.data(), states.put(), errors.put());
    if (FAILED(hr))
        return hr;
    values.resize(handles.size());
    for (std::size_t i = 0; i < handles.size(); ++i) {
        TItemValue& v = values[i];
        if (states) {
            v.Client = states[i].hClient;
            // The state's VARIANT is adopted, so it is cleared once, when v goes.
            v.Value = com::Variant::attach(states[i].vDataValue);
            v.Quality = states[i].wQuality;
            v.TimeStamp = states[i].ftTimeStamp;
        }
        // With no error array, every value counts as failed.
        v.Error = errors ? errors[i] : E_FAIL;
    }
    return hr;
}

template <class I, class Call>
HRESULT TSession::CallOnItems(std::vector<HRESULT>& errors, Call call)
{
    errors.clear();
    com::ComPtr<I> io;
    if (!group_)
        return E_FAIL;
    if (HRESULT hr = group_.as(io); FAILED(hr))
        return hr;
    std::vector<OPCHANDLE> handles = ServerHandles();
    TaskArray<HRESULT> results;
    const HRESULT hr = call(io.get(), static_cast<DWORD>(handles.size()), handles.data(), results.put());
    if (FAILED(hr))
        return hr;
    // With no result array, every handle counts as failed.
    for (std::size_t i = 0; i < handles.size(); ++i)
        errors.push_back(results ? results[i] : E_FAIL);
    return hr;
}

HRESULT TSession::Write(const std::vector<com::Variant>& values, std::vector<HRESULT>& errors)
{
    std::vector<VARIANT> raw = Borrowed(values);
    return CallOnItems<IOPCSyncIO>(errors, [&](IOPCSyncIO* io, DWORD count, OPCHANDLE* handles, HRESULT** results) {
        // Values must match the successfully added items one to one. With 3 items and one failed,
        // exactly 2 values are needed; otherwise the server is not called.
        return count == raw.size() ? io->Write(count, handles, raw.data(), results) : E_INVALIDARG;
    });
}

HRESULT TSession::ReadAsync(DWORD transactionID, DWORD* cancelID, std::vector<HRESULT>& errors)
{
    DWORD cancel = 0;
    const HRESULT hr =
        CallOnItems<IOPCAsyncIO2>(errors, [&](IOPCAsyncIO2* io, DWORD count, OPCHANDLE* handles, HRESULT** results) {
            return io->Read(count, handles, transactionID, &cancel, results);
        });
    // The cancel ID is written only when the request was accepted.
    if (SUCCEEDED(hr) && cancelID)
        *cancelID = cancel;
    return hr;
}

HRESULT TSession::WriteAsync(DWORD transactionID, const std::vector<com::Variant>& values, DWORD* cancelID,
                             std::vector<HRESULT>& errors)
{
    std::vector<VARIANT> raw = Borrowed(values);
    DWORD cancel = 0;
    const HRESULT hr =
        CallOnItems<IOPCAsyncIO2>(errors, [&](IOPCAsyncIO2* io, DWORD count, OPCHANDLE* handles, HRESULT** results) {
            return count == raw.size() ? io->Write(count, handles, raw.data(), transactionID, &cancel, results)
                                       : E_INVALIDARG;
        });
    if (SUCCEEDED(hr) && cancelID)
        *cancelID = cancel;
    return hr;
}

}  // namespace opcclient
