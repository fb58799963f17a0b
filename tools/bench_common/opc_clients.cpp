/*
 * Builds the OPC side of the benchmarks in-process. addPlant fills vx::StationList with stations
 * and variables, openRegistry makes a TServer holding them the global OPCRegistry, and newClient
 * creates server objects whose groups and items addGroup and addItems add through their COM
 * interfaces. addPlantItems forms item IDs from the same station and variable names addPlant
 * gives, so plant number i means the same variable in both. CountingSink only counts the data
 * callbacks it gets.
 */
#include "tools/bench_common/opc_clients.h"

#include <utility>

#include "comm/model/vx_classes.h"
#include "comm/model/vx_station.h"
#include "comm/model/vx_variable.h"
#include "opc/opc_globals.h"
#include "opc/opc_server.h"
#include "platform/com/alloc.h"
#include "platform/text.h"

namespace bench {

namespace {

std::string stationName(int station) { return "Station" + std::to_string(station); }

std::string variableName(int variable) { return "Var" + std::to_string(variable); }

}  // namespace

HRESULT CountingSink::OnDataChange(DWORD, OPCHANDLE, HRESULT, HRESULT, DWORD count, OPCHANDLE*, VARIANT*, WORD*,
                                   FILETIME*, HRESULT*)
{
    ++calls;
    // count is the number of values in this one callback, so values sums them over all calls.
    values += count;
    return S_OK;
}

HRESULT CountingSink::OnReadComplete(DWORD, OPCHANDLE, HRESULT, HRESULT, DWORD, OPCHANDLE*, VARIANT*, WORD*, FILETIME*,
                                     HRESULT*)
{
    return S_OK;
}

HRESULT CountingSink::OnWriteComplete(DWORD, OPCHANDLE, HRESULT, DWORD, OPCHANDLE*, HRESULT*) { return S_OK; }

HRESULT CountingSink::OnCancelComplete(DWORD, OPCHANDLE) { return S_OK; }

std::vector<vx::TVariable*> addPlant(int stations, int perStation, const VariableMaker& make)
{
    std::vector<vx::TVariable*> variables;
    // Each factor is widened before multiplying, so a large plant cannot overflow int.
    variables.reserve(static_cast<std::size_t>(stations) * static_cast<std::size_t>(perStation));
    for (int s = 0; s < stations; ++s) {
        vx::TStation* st = vx::StationList->AddStation();
        st->Name = stationName(s);
        for (int i = 0; i < perStation; ++i)
            variables.push_back(make(st, variableName(i), i));
    }
    return variables;
}

void RegistryCloser::operator()(opc::TServer* registry) const
{
    {
        opc::OPCLockGuard lock(opc::OPCLock);
        // Cleared only while it still points to this registry, so a registry installed later stays
        // in place.
        if (opc::OPCRegistry == registry)
            opc::OPCRegistry = nullptr;
    }
    delete registry;
}

Registry openRegistry(const std::vector<vx::TVariable*>& variables)
{
    Registry registry(new opc::TServer);
    opc::OPCLockGuard lock(opc::OPCLock);
    // OPCRegistry is set and the catalogue filled under one hold of the lock, and SortItems runs
    // only after every item is in.
    opc::OPCRegistry = registry.get();
    for (vx::TVariable* v : variables)
        registry->AddItem({v->GetFullName(), v->RequestedType, v->Readable, v->Writable, v});
    registry->SortItems();
    return registry;
}

com::ComPtr<IOPCServer> newClient()
{
    auto object = com::makeCom<opc::TDA2>();
    com::ComPtr<IOPCServer> server;
    object.as(server);
    return server;
}

com::ComPtr<IOPCItemMgt> addGroup(IOPCServer* server, const GroupSpec& spec)
{
    if (!server)
        return {};
    // Local copies give AddGroup an address to read; an empty optional is passed as nullptr
    // instead.
    LONG bias = spec.timeBias.value_or(0);
    float deadband = spec.deadband.value_or(0.0f);
    OPCHANDLE handle = 0;
    DWORD revised = 0;
    IUnknown* unk = nullptr;
    // The call's result is not checked; a refused group leaves unk null, and the group returned is
    // then empty.
    server->AddGroup(spec.name.c_str(), spec.active, spec.rate, spec.handle, spec.timeBias ? &bias : nullptr,
                     spec.deadband ? &deadband : nullptr, LOCALE_SYSTEM_DEFAULT, &handle, &revised, IID_IOPCItemMgt, &unk);
    // attach takes over the reference AddGroup handed back without adding another.
    auto group = com::ComPtr<IOPCItemMgt>::attach(static_cast<IOPCItemMgt*>(unk));
    if (group && spec.sink) {
        com::ComPtr<IConnectionPointContainer> container;
        com::ComPtr<IConnectionPoint> point;
        DWORD cookie = 0;
        if (SUCCEEDED(group.as(container)) && SUCCEEDED(container->FindConnectionPoint(IID_IOPCDataCallback, point.put())))
            point->Advise(spec.sink, &cookie);
    }
    return group;
}

HRESULT addItems(IOPCItemMgt* group, std::vector<ItemSpec> items, OPCHANDLE firstHandle)
{
    if (!group)
        return E_POINTER;
    std::vector<OPCITEMDEF> defs(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        defs[i] = OPCITEMDEF{};
        // szItemID points into items, which this function holds by value until it returns, so the
        // IDs outlive the AddItems call.
        defs[i].szItemID = items[i].id.data();
        defs[i].bActive = items[i].active;
        // With firstHandle 200, the third item gets client handle 202.
        defs[i].hClient = static_cast<OPCHANDLE>(firstHandle + i);
    }
    OPCITEMRESULT* results = nullptr;
    HRESULT* errors = nullptr;
    const HRESULT hr = group->AddItems(static_cast<DWORD>(defs.size()), defs.data(), &results, &errors);
    // The arrays the server allocated are freed whether or not the call succeeded; CoTaskMemFree
    // accepts null.
    CoTaskMemFree(results);
    CoTaskMemFree(errors);
    return hr;
}

HRESULT addPlantItems(IOPCItemMgt* group, int first, int count, int perStation)
{
    std::vector<ItemSpec> items;
    items.reserve(static_cast<std::size_t>(count));
    for (int i = first; i < first + count; ++i)
        items.push_back({plat::utf8ToUtf16(stationName(i / perStation) + "." + variableName(i % perStation))});
    // first is the first client handle, so each item's handle equals its plant number.
    return addItems(group, std::move(items), static_cast<OPCHANDLE>(first));
}

}  // namespace bench
