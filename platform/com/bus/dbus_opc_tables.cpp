// The tables and proxies of the OPC Data Access 2.0 interfaces: those a server object, a group
// and an item enumerator offer, and the two a client's sink offers the server.
#include "dbus_method.h"

namespace com::bus {

namespace {

// --- IOPCServer

using ServerAddGroup =
    Method<IOPCServer, "AddGroup", &IOPCServer::AddGroup, in, in, in, in, opt, opt, in, out, out, in, outInterface(9)>;
using ServerErrorString = Method<IOPCServer, "GetErrorString", &IOPCServer::GetErrorString, in, in, out>;
using ServerGroupByName = Method<IOPCServer, "GetGroupByName", &IOPCServer::GetGroupByName, in, in, outInterface(1)>;
using ServerStatus = Method<IOPCServer, "GetStatus", &IOPCServer::GetStatus, outRecord>;
using ServerRemoveGroup = Method<IOPCServer, "RemoveGroup", &IOPCServer::RemoveGroup, in, in>;
using ServerGroupEnum = Method<IOPCServer, "CreateGroupEnumerator", &IOPCServer::CreateGroupEnumerator, in, in, outInterface(1)>;

// Stands in for an IOPCServer in another process. Each method hands its arguments in declared
// order to forward with the matching Method type, whose markers decide which arguments travel out
// and which are filled from the answer.
class ServerProxy final : public InterfaceProxy<IOPCServer> {
public:
    using InterfaceProxy::InterfaceProxy;
    // The eleven parameters pair one to one with ServerAddGroup's eleven markers. bias and
    // deadband are opt, server and revised are out, and outInterface(9) points at riid (position
    // 9, counting from zero) as the IID of the interface handed back in unk.
    HRESULT AddGroup(LPCWSTR name, BOOL active, DWORD rate, OPCHANDLE client, LONG* bias, FLOAT* deadband, DWORD lcid,
                     OPCHANDLE* server, DWORD* revised, REFIID riid, IUnknown** unk) override
    {
        return forward<ServerAddGroup>(name, active, rate, client, bias, deadband, lcid, server, revised, riid, unk);
    }
    // This is a separate bus method from IOPCCommon's GetErrorString even though the name is the
    // same. It lives on the IOPCServer bus interface and takes the locale as an extra in before
    // text comes back as out.
    HRESULT GetErrorString(HRESULT error, LCID locale, LPWSTR* text) override
    {
        return forward<ServerErrorString>(error, locale, text);
    }
    // outInterface(1) points at riid, the second parameter, as the IID for unk.
    HRESULT GetGroupByName(LPCWSTR name, REFIID riid, IUnknown** unk) override { return forward<ServerGroupByName>(name, riid, unk); }
    // The single parameter is marked outRecord rather than out, because the answer is a whole
    // OPCSERVERSTATUS reached through status.
    HRESULT GetStatus(OPCSERVERSTATUS** status) override { return forward<ServerStatus>(status); }
    HRESULT RemoveGroup(OPCHANDLE group, BOOL force) override { return forward<ServerRemoveGroup>(group, force); }
    // outInterface(1) again names riid. The scope at position 0 is a plain in.
    HRESULT CreateGroupEnumerator(OPCENUMSCOPE scope, REFIID riid, IUnknown** unk) override
    {
        return forward<ServerGroupEnum>(scope, riid, unk);
    }
};

// --- IOPCCommon

using CommonSetLocale = Method<IOPCCommon, "SetLocaleID", &IOPCCommon::SetLocaleID, in>;
using CommonGetLocale = Method<IOPCCommon, "GetLocaleID", &IOPCCommon::GetLocaleID, out>;
using CommonLocales = Method<IOPCCommon, "QueryAvailableLocaleIDs", &IOPCCommon::QueryAvailableLocaleIDs, out, outArray(0)>;
using CommonErrorString = Method<IOPCCommon, "GetErrorString", &IOPCCommon::GetErrorString, in, out>;
using CommonClientName = Method<IOPCCommon, "SetClientName", &IOPCCommon::SetClientName, in>;

// Proxy for IOPCCommon. Every method forwards unchanged, and none takes more than two parameters.
class CommonProxy final : public InterfaceProxy<IOPCCommon> {
public:
    using InterfaceProxy::InterfaceProxy;
    HRESULT SetLocaleID(LCID lcid) override { return forward<CommonSetLocale>(lcid); }
    HRESULT GetLocaleID(LCID* lcid) override { return forward<CommonGetLocale>(lcid); }
    // outArray(0) ties lcids to count, the parameter at position 0. count is itself an out, so the
    // number of locales comes from the answer, not from the caller.
    HRESULT QueryAvailableLocaleIDs(DWORD* count, LCID** lcids) override { return forward<CommonLocales>(count, lcids); }
    // Unlike IOPCServer::GetErrorString, there is no locale parameter here, so its Method has two
    // markers instead of three.
    HRESULT GetErrorString(HRESULT error, LPWSTR* text) override { return forward<CommonErrorString>(error, text); }
    HRESULT SetClientName(LPCWSTR name) override { return forward<CommonClientName>(name); }
};

// --- IOPCBrowseServerAddressSpace

using BrowseOrganization = Method<IOPCBrowseServerAddressSpace, "QueryOrganization", &IOPCBrowseServerAddressSpace::QueryOrganization, out>;
using BrowsePosition =
    Method<IOPCBrowseServerAddressSpace, "ChangeBrowsePosition", &IOPCBrowseServerAddressSpace::ChangeBrowsePosition, in, in>;
using BrowseItemIDs =
    Method<IOPCBrowseServerAddressSpace, "BrowseOPCItemIDs", &IOPCBrowseServerAddressSpace::BrowseOPCItemIDs, in, in, in, in, out>;
using BrowseItemID = Method<IOPCBrowseServerAddressSpace, "GetItemID", &IOPCBrowseServerAddressSpace::GetItemID, in, out>;
using BrowsePaths = Method<IOPCBrowseServerAddressSpace, "BrowseAccessPaths", &IOPCBrowseServerAddressSpace::BrowseAccessPaths, in, out>;

// Proxy for browsing the server's address space. Each enumerator comes back as a plain out, not
// outInterface, because no riid parameter is there to point at.
class BrowseProxy final : public InterfaceProxy<IOPCBrowseServerAddressSpace> {
public:
    using InterfaceProxy::InterfaceProxy;
    HRESULT QueryOrganization(OPCNAMESPACETYPE* type) override { return forward<BrowseOrganization>(type); }
    HRESULT ChangeBrowsePosition(OPCBROWSEDIRECTION direction, LPCWSTR name) override { return forward<BrowsePosition>(direction, name); }
    // The first four parameters are marked in, including the VARTYPE and access-rights filters. e
    // is the only out.
    HRESULT BrowseOPCItemIDs(OPCBROWSETYPE type, LPCWSTR filter, VARTYPE vt, DWORD rights, IEnumString** e) override
    {
        return forward<BrowseItemIDs>(type, filter, vt, rights, e);
    }
    // dataID is a non-const LPWSTR, but its marker is in, so it is only sent and never read back.
    HRESULT GetItemID(LPWSTR dataID, LPWSTR* itemID) override { return forward<BrowseItemID>(dataID, itemID); }
    HRESULT BrowseAccessPaths(LPCWSTR itemID, IEnumString** e) override { return forward<BrowsePaths>(itemID, e); }
};

// --- IOPCItemProperties

using PropsAvailable = Method<IOPCItemProperties, "QueryAvailableProperties", &IOPCItemProperties::QueryAvailableProperties, in, out,
                              outArray(1), outArray(1), outArray(1)>;
using PropsGet =
    Method<IOPCItemProperties, "GetItemProperties", &IOPCItemProperties::GetItemProperties, in, in, inArray(1), outArray(1), outArray(1)>;
using PropsLookup =
    Method<IOPCItemProperties, "LookupItemIDs", &IOPCItemProperties::LookupItemIDs, in, in, inArray(1), outArray(1), outArray(1)>;

// Proxy for IOPCItemProperties. In every method the array markers refer to position 1, where the
// count sits after the item ID.
class PropertiesProxy final : public InterfaceProxy<IOPCItemProperties> {
public:
    using InterfaceProxy::InterfaceProxy;
    // count is an out at position 1, and the three outArray(1) markers all take their length from
    // it. For example, if the answer reports count 3, then ids, descriptions and types each hold
    // three entries.
    HRESULT QueryAvailableProperties(LPWSTR itemID, DWORD* count, DWORD** ids, LPWSTR** descriptions, VARTYPE** types) override
    {
        return forward<PropsAvailable>(itemID, count, ids, descriptions, types);
    }
    // Here count is an in. The caller's ids travel as inArray(1) with count elements, and data and
    // errors come back as outArray(1) of that same length.
    HRESULT GetItemProperties(LPWSTR itemID, DWORD count, DWORD* ids, VARIANT** data, HRESULT** errors) override
    {
        return forward<PropsGet>(itemID, count, ids, data, errors);
    }
    // Same layout as GetItemProperties, with newIDs in place of data.
    HRESULT LookupItemIDs(LPWSTR itemID, DWORD count, DWORD* ids, LPWSTR** newIDs, HRESULT** errors) override
    {
        return forward<PropsLookup>(itemID, count, ids, newIDs, errors);
    }
};

// --- IOPCItemMgt

using MgtAdd = Method<IOPCItemMgt, "AddItems", &IOPCItemMgt::AddItems, in, inArray(0), outArray(0), outArray(0)>;
using MgtValidate = Method<IOPCItemMgt, "ValidateItems", &IOPCItemMgt::ValidateItems, in, inArray(0), in, outArray(0), outArray(0)>;
using MgtRemove = Method<IOPCItemMgt, "RemoveItems", &IOPCItemMgt::RemoveItems, in, inArray(0), outArray(0)>;
using MgtActive = Method<IOPCItemMgt, "SetActiveState", &IOPCItemMgt::SetActiveState, in, inArray(0), in, outArray(0)>;
using MgtClients = Method<IOPCItemMgt, "SetClientHandles", &IOPCItemMgt::SetClientHandles, in, inArray(0), inArray(0), outArray(0)>;
using MgtTypes = Method<IOPCItemMgt, "SetDatatypes", &IOPCItemMgt::SetDatatypes, in, inArray(0), inArray(0), outArray(0)>;
using MgtEnum = Method<IOPCItemMgt, "CreateEnumerator", &IOPCItemMgt::CreateEnumerator, in, outInterface(0)>;

// Proxy for IOPCItemMgt. Every method except CreateEnumerator puts the count first, so its array
// markers all refer to position 0.
class ItemMgtProxy final : public InterfaceProxy<IOPCItemMgt> {
public:
    using InterfaceProxy::InterfaceProxy;
    // items goes out as count OPCITEMDEF records. results and errors come back with count entries
    // each.
    HRESULT AddItems(DWORD count, OPCITEMDEF* items, OPCITEMRESULT** results, HRESULT** errors) override
    {
        return forward<MgtAdd>(count, items, results, errors);
    }
    // blobUpdate sits between the input array and the outputs and is a plain in. The array markers
    // still point at position 0.
    HRESULT ValidateItems(DWORD count, OPCITEMDEF* items, BOOL blobUpdate, OPCITEMRESULT** results, HRESULT** errors) override
    {
        return forward<MgtValidate>(count, items, blobUpdate, results, errors);
    }
    HRESULT RemoveItems(DWORD count, OPCHANDLE* handles, HRESULT** errors) override { return forward<MgtRemove>(count, handles, errors); }
    // handles is sent as an array of count. active is one BOOL applied to the whole call, not an
    // array.
    HRESULT SetActiveState(DWORD count, OPCHANDLE* handles, BOOL active, HRESULT** errors) override
    {
        return forward<MgtActive>(count, handles, active, errors);
    }
    // handles and clients are both inArray(0), so both must hold count entries.
    HRESULT SetClientHandles(DWORD count, OPCHANDLE* handles, OPCHANDLE* clients, HRESULT** errors) override
    {
        return forward<MgtClients>(count, handles, clients, errors);
    }
    // types pairs with handles, count entries each, like clients in SetClientHandles.
    HRESULT SetDatatypes(DWORD count, OPCHANDLE* handles, VARTYPE* types, HRESULT** errors) override
    {
        return forward<MgtTypes>(count, handles, types, errors);
    }
    // outInterface(0) names riid, the first parameter, because this method has no count in front
    // of it.
    HRESULT CreateEnumerator(REFIID riid, IUnknown** unk) override { return forward<MgtEnum>(riid, unk); }
};

// --- IOPCGroupStateMgt

using StateGet = Method<IOPCGroupStateMgt, "GetState", &IOPCGroupStateMgt::GetState, out, out, out, out, out, out, out, out>;
using StateSet = Method<IOPCGroupStateMgt, "SetState", &IOPCGroupStateMgt::SetState, opt, out, opt, opt, opt, opt, opt>;
using StateName = Method<IOPCGroupStateMgt, "SetName", &IOPCGroupStateMgt::SetName, in>;
using StateClone = Method<IOPCGroupStateMgt, "CloneGroup", &IOPCGroupStateMgt::CloneGroup, in, in, outInterface(1)>;

// Proxy for IOPCGroupStateMgt.
class StateProxy final : public InterfaceProxy<IOPCGroupStateMgt> {
public:
    using InterfaceProxy::InterfaceProxy;
    // All eight parameters are out, so nothing is sent but the call itself.
    HRESULT GetState(DWORD* rate, BOOL* active, LPWSTR* name, LONG* bias, FLOAT* deadband, DWORD* lcid, OPCHANDLE* client,
                     OPCHANDLE* server) override
    {
        return forward<StateGet>(rate, active, name, bias, deadband, lcid, client, server);
    }
    // Only revised is marked out. The other six pointers are marked opt, unlike GetState where
    // every pointer is an out.
    HRESULT SetState(DWORD* rate, DWORD* revised, BOOL* active, LONG* bias, FLOAT* deadband, DWORD* lcid, OPCHANDLE* client) override
    {
        return forward<StateSet>(rate, revised, active, bias, deadband, lcid, client);
    }
    HRESULT SetName(LPCWSTR name) override { return forward<StateName>(name); }
    // outInterface(1) points at riid, after the new name at position 0.
    HRESULT CloneGroup(LPCWSTR name, REFIID riid, IUnknown** unk) override { return forward<StateClone>(name, riid, unk); }
};

// --- IOPCSyncIO, IOPCAsyncIO2

using SyncRead = Method<IOPCSyncIO, "Read", &IOPCSyncIO::Read, in, in, inArray(1), outArray(1), outArray(1)>;
using SyncWrite = Method<IOPCSyncIO, "Write", &IOPCSyncIO::Write, in, inArray(0), inArray(0), outArray(0)>;

// Proxy for IOPCSyncIO.
class SyncProxy final : public InterfaceProxy<IOPCSyncIO> {
public:
    using InterfaceProxy::InterfaceProxy;
    // source comes first, so count is at position 1. handles, values and errors therefore use
    // index 1, not 0 as in Write.
    HRESULT Read(OPCDATASOURCE source, DWORD count, OPCHANDLE* handles, OPCITEMSTATE** values, HRESULT** errors) override
    {
        return forward<SyncRead>(source, count, handles, values, errors);
    }
    // handles and values are both inArray(0). errors comes back with count entries.
    HRESULT Write(DWORD count, OPCHANDLE* handles, VARIANT* values, HRESULT** errors) override
    {
        return forward<SyncWrite>(count, handles, values, errors);
    }
};

using AsyncRead = Method<IOPCAsyncIO2, "Read", &IOPCAsyncIO2::Read, in, inArray(0), in, out, outArray(0)>;
using AsyncWrite = Method<IOPCAsyncIO2, "Write", &IOPCAsyncIO2::Write, in, inArray(0), inArray(0), in, out, outArray(0)>;
using AsyncRefresh = Method<IOPCAsyncIO2, "Refresh2", &IOPCAsyncIO2::Refresh2, in, in, out>;
using AsyncCancel = Method<IOPCAsyncIO2, "Cancel2", &IOPCAsyncIO2::Cancel2, in>;
using AsyncSetEnable = Method<IOPCAsyncIO2, "SetEnable", &IOPCAsyncIO2::SetEnable, in>;
using AsyncGetEnable = Method<IOPCAsyncIO2, "GetEnable", &IOPCAsyncIO2::GetEnable, out>;

// Proxy for IOPCAsyncIO2. Results of the asynchronous calls reach the client through
// IOPCDataCallback, not through these return values.
class AsyncProxy final : public InterfaceProxy<IOPCAsyncIO2> {
public:
    using InterfaceProxy::InterfaceProxy;
    // transaction is an in and cancel a single out. Only errors is an array, sized by count at
    // position 0.
    HRESULT Read(DWORD count, OPCHANDLE* handles, DWORD transaction, DWORD* cancel, HRESULT** errors) override
    {
        return forward<AsyncRead>(count, handles, transaction, cancel, errors);
    }
    HRESULT Write(DWORD count, OPCHANDLE* handles, VARIANT* values, DWORD transaction, DWORD* cancel, HRESULT** errors) override
    {
        return forward<AsyncWrite>(count, handles, values, transaction, cancel, errors);
    }
    // No arrays are involved: source and transaction go out, and cancel comes back.
    HRESULT Refresh2(OPCDATASOURCE source, DWORD transaction, DWORD* cancel) override
    {
        return forward<AsyncRefresh>(source, transaction, cancel);
    }
    HRESULT Cancel2(DWORD cancel) override { return forward<AsyncCancel>(cancel); }
    HRESULT SetEnable(BOOL enable) override { return forward<AsyncSetEnable>(enable); }
    HRESULT GetEnable(BOOL* enable) override { return forward<AsyncGetEnable>(enable); }
};

// --- IEnumOPCItemAttributes: Next allocates the array it hands out

using AttrNext = Method<IEnumOPCItemAttributes, "Next", &IEnumOPCItemAttributes::Next, in, outArray(0, 2), out>;
using AttrSkip = Method<IEnumOPCItemAttributes, "Skip", &IEnumOPCItemAttributes::Skip, in>;
using AttrReset = Method<IEnumOPCItemAttributes, "Reset", &IEnumOPCItemAttributes::Reset>;
using AttrClone = Method<IEnumOPCItemAttributes, "Clone", &IEnumOPCItemAttributes::Clone, out>;

// Proxy for IEnumOPCItemAttributes.
class AttributesProxy final : public InterfaceProxy<IEnumOPCItemAttributes> {
public:
    using InterfaceProxy::InterfaceProxy;
    // outArray(0, 2) names two positions: celt at 0 and fetched at 2. The array in items comes
    // from the answer, not from a caller's buffer.
    HRESULT Next(ULONG celt, OPCITEMATTRIBUTES** items, ULONG* fetched) override { return forward<AttrNext>(celt, items, fetched); }
    HRESULT Skip(ULONG celt) override { return forward<AttrSkip>(celt); }
    HRESULT Reset() override { return forward<AttrReset>(); }
    // The clone comes back as a plain out of type IEnumOPCItemAttributes.
    HRESULT Clone(IEnumOPCItemAttributes** e) override { return forward<AttrClone>(e); }
};

// --- the client's sink

using SinkDataChange = Method<IOPCDataCallback, "OnDataChange", &IOPCDataCallback::OnDataChange, in, in, in, in, in, inArray(4),
                              inArray(4), inArray(4), inArray(4), inArray(4)>;
using SinkReadComplete = Method<IOPCDataCallback, "OnReadComplete", &IOPCDataCallback::OnReadComplete, in, in, in, in, in, inArray(4),
                                inArray(4), inArray(4), inArray(4), inArray(4)>;
using SinkWriteComplete =
    Method<IOPCDataCallback, "OnWriteComplete", &IOPCDataCallback::OnWriteComplete, in, in, in, in, inArray(3), inArray(3)>;
using SinkCancelComplete = Method<IOPCDataCallback, "OnCancelComplete", &IOPCDataCallback::OnCancelComplete, in, in>;

// Proxy for the client's IOPCDataCallback. Through it the server process calls the sink that a
// client advised.
class DataCallbackProxy final : public InterfaceProxy<IOPCDataCallback> {
public:
    using InterfaceProxy::InterfaceProxy;
    // count is the fifth parameter (position 4). The five arrays clients, values, qualities, times
    // and errors are all sent as inArray(4) with count entries each.
    HRESULT OnDataChange(DWORD transaction, OPCHANDLE group, HRESULT quality, HRESULT error, DWORD count, OPCHANDLE* clients,
                         VARIANT* values, WORD* qualities, FILETIME* times, HRESULT* errors) override
    {
        return forward<SinkDataChange>(transaction, group, quality, error, count, clients, values, qualities, times, errors);
    }
    // Same shape as OnDataChange, with the same five inArray(4) markers.
    HRESULT OnReadComplete(DWORD transaction, OPCHANDLE group, HRESULT quality, HRESULT error, DWORD count, OPCHANDLE* clients,
                           VARIANT* values, WORD* qualities, FILETIME* times, HRESULT* errors) override
    {
        return forward<SinkReadComplete>(transaction, group, quality, error, count, clients, values, qualities, times, errors);
    }
    // With no quality parameter, count moves to position 3, so both arrays use inArray(3).
    HRESULT OnWriteComplete(DWORD transaction, OPCHANDLE group, HRESULT error, DWORD count, OPCHANDLE* clients, HRESULT* errors) override
    {
        return forward<SinkWriteComplete>(transaction, group, error, count, clients, errors);
    }
    HRESULT OnCancelComplete(DWORD transaction, OPCHANDLE group) override { return forward<SinkCancelComplete>(transaction, group); }
};

using ShutdownSend = Method<IOPCShutdown, "ShutdownRequest", &IOPCShutdown::ShutdownRequest, in>;

// Proxy for IOPCShutdown, the second interface a client's sink offers.
class ShutdownProxy final : public InterfaceProxy<IOPCShutdown> {
public:
    using InterfaceProxy::InterfaceProxy;
    HRESULT ShutdownRequest(LPCWSTR reason) override { return forward<ShutdownSend>(reason); }
};

// info takes the interface name and a bit number. busNames turns the name into the bus interface
// "org.vorn.Com.IOPCServer" and stores it at index 16. A bit used twice across both files' tables
// would overwrite another interface's slot in busNames.
constexpr InterfaceInfo kServer = Describe<IOPCServer, ServerProxy, ServerAddGroup, ServerErrorString, ServerGroupByName, ServerStatus,
                                           ServerRemoveGroup, ServerGroupEnum>::info("IOPCServer", 16);
// Bit 17. The numbers continue in steps of one through to IOPCShutdown at 26.
constexpr InterfaceInfo kCommon =
    Describe<IOPCCommon, CommonProxy, CommonSetLocale, CommonGetLocale, CommonLocales, CommonErrorString, CommonClientName>::info(
        "IOPCCommon", 17);
constexpr InterfaceInfo kBrowse = Describe<IOPCBrowseServerAddressSpace, BrowseProxy, BrowseOrganization, BrowsePosition, BrowseItemIDs,
                                           BrowseItemID, BrowsePaths>::info("IOPCBrowseServerAddressSpace", 18);
constexpr InterfaceInfo kProperties =
    Describe<IOPCItemProperties, PropertiesProxy, PropsAvailable, PropsGet, PropsLookup>::info("IOPCItemProperties", 19);
constexpr InterfaceInfo kItemMgt = Describe<IOPCItemMgt, ItemMgtProxy, MgtAdd, MgtValidate, MgtRemove, MgtActive, MgtClients, MgtTypes,
                                            MgtEnum>::info("IOPCItemMgt", 20);
constexpr InterfaceInfo kState =
    Describe<IOPCGroupStateMgt, StateProxy, StateGet, StateSet, StateName, StateClone>::info("IOPCGroupStateMgt", 21);
constexpr InterfaceInfo kSync = Describe<IOPCSyncIO, SyncProxy, SyncRead, SyncWrite>::info("IOPCSyncIO", 22);
constexpr InterfaceInfo kAsync = Describe<IOPCAsyncIO2, AsyncProxy, AsyncRead, AsyncWrite, AsyncRefresh, AsyncCancel, AsyncSetEnable,
                                          AsyncGetEnable>::info("IOPCAsyncIO2", 23);
constexpr InterfaceInfo kAttributes =
    Describe<IEnumOPCItemAttributes, AttributesProxy, AttrNext, AttrSkip, AttrReset, AttrClone>::info("IEnumOPCItemAttributes", 24);
// The third argument, true, is passed only here and for IOPCShutdown: the two interfaces a
// client's sink offers rather than the server.
constexpr InterfaceInfo kDataCallback = Describe<IOPCDataCallback, DataCallbackProxy, SinkDataChange, SinkReadComplete, SinkWriteComplete,
                                                 SinkCancelComplete>::info("IOPCDataCallback", 25, true);
// The last OPC table, bit 26. It is the highest bit among all tables, so busNames sizes byBit to
// 27.
constexpr InterfaceInfo kShutdown = Describe<IOPCShutdown, ShutdownProxy, ShutdownSend>::info("IOPCShutdown", 26, true);

// The order here does not matter: knownInterfaces sorts every table by bit.
constexpr const InterfaceInfo* kTables[] = {&kServer, &kCommon, &kBrowse,      &kProperties,   &kItemMgt, &kState,
                                            &kSync,   &kAsync,  &kAttributes, &kDataCallback, &kShutdown};

}  // namespace

// The span views a static array, so it stays valid for the whole run.
std::span<const InterfaceInfo* const> opcInterfaceTables()
{
    return kTables;
}

}  // namespace com::bus
