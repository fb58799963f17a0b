// The tables and proxies of the COM interfaces that are not OPC's: class factories,
// enumerators, connection points and IPersistFile.
#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "dbus_method.h"
#include "dbus_names.h"
#include "platform/com/persist.h"
#include "platform/com/runtime.h"

namespace com::bus {

namespace {

// --- IClassFactory

using FactoryCreate = Method<IClassFactory, "CreateInstance", &IClassFactory::CreateInstance, in, in, outInterface(1)>;
using FactoryLock = Method<IClassFactory, "LockServer", &IClassFactory::LockServer, in>;

// Proxy for IClassFactory.
class ClassFactoryProxy final : public InterfaceProxy<IClassFactory> {
public:
    using InterfaceProxy::InterfaceProxy;
    // When both outer and ppv are given, the call returns CLASS_E_NOAGGREGATION and clears *ppv
    // without any bus traffic. Otherwise it forwards, with riid as the IID for the outInterface(1)
    // result.
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override
    {
        // An object in another process cannot be part of one here.
        if (outer && ppv) {
            *ppv = nullptr;
            return CLASS_E_NOAGGREGATION;
        }
        return forward<FactoryCreate>(outer, riid, ppv);
    }
    HRESULT LockServer(BOOL lock) override { return forward<FactoryLock>(lock); }
};

// --- enumerators: Next fills the caller's buffer

template <class I, class Element>
struct EnumMethods {
    using Next = Method<I, "Next", &I::Next, in, outBuffer(0, 2), out>;
    using Skip = Method<I, "Skip", &I::Skip, in>;
    using Reset = Method<I, "Reset", &I::Reset>;
    using Clone = Method<I, "Clone", &I::Clone, out>;

    // One proxy template serves all four enumerators. Because forward belongs to the dependent
    // base InterfaceProxy<I>, each call is written this->template forward.
    class Proxy final : public InterfaceProxy<I> {
    public:
        using InterfaceProxy<I>::InterfaceProxy;
        // outBuffer(0, 2) names celt as the capacity of the caller's rgelt and fetched, at
        // position 2, as the count filled. IEnumOPCItemAttributes::Next instead uses outArray,
        // because it allocates.
        HRESULT Next(ULONG celt, Element* rgelt, ULONG* fetched) override
        {
            return this->template forward<EnumMethods::Next>(celt, rgelt, fetched);
        }
        HRESULT Skip(ULONG celt) override { return this->template forward<EnumMethods::Skip>(celt); }
        HRESULT Reset() override { return this->template forward<EnumMethods::Reset>(); }
        HRESULT Clone(I** ppenum) override { return this->template forward<EnumMethods::Clone>(ppenum); }
    };
    using Table = Describe<I, Proxy, Next, Skip, Reset, Clone>;
};

using EnumString = EnumMethods<IEnumString, LPOLESTR>;
using EnumUnknown = EnumMethods<IEnumUnknown, IUnknown*>;
using EnumPoints = EnumMethods<IEnumConnectionPoints, IConnectionPoint*>;
using EnumConnections = EnumMethods<IEnumConnections, CONNECTDATA>;

// --- connection points

using CpcEnum = Method<IConnectionPointContainer, "EnumConnectionPoints", &IConnectionPointContainer::EnumConnectionPoints, out>;
using CpcFind = Method<IConnectionPointContainer, "FindConnectionPoint", &IConnectionPointContainer::FindConnectionPoint, in, out>;

// Proxy for IConnectionPointContainer.
class ContainerProxy final : public InterfaceProxy<IConnectionPointContainer> {
public:
    using InterfaceProxy::InterfaceProxy;
    HRESULT EnumConnectionPoints(IEnumConnectionPoints** e) override { return forward<CpcEnum>(e); }
    // riid is an in, and cp comes back as a plain out.
    HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** cp) override { return forward<CpcFind>(riid, cp); }
};

using CpInterface = Method<IConnectionPoint, "GetConnectionInterface", &IConnectionPoint::GetConnectionInterface, out>;
using CpContainer = Method<IConnectionPoint, "GetConnectionPointContainer", &IConnectionPoint::GetConnectionPointContainer, out>;
using CpAdvise = Method<IConnectionPoint, "Advise", &IConnectionPoint::Advise, in, out>;
using CpUnadvise = Method<IConnectionPoint, "Unadvise", &IConnectionPoint::Unadvise, in>;
using CpEnum = Method<IConnectionPoint, "EnumConnections", &IConnectionPoint::EnumConnections, out>;

// Proxy for IConnectionPoint.
class PointProxy final : public InterfaceProxy<IConnectionPoint> {
public:
    using InterfaceProxy::InterfaceProxy;
    HRESULT GetConnectionInterface(IID* iid) override { return forward<CpInterface>(iid); }
    HRESULT GetConnectionPointContainer(IConnectionPointContainer** c) override { return forward<CpContainer>(c); }
    // The sink interface is passed as an in, and the cookie returned as out is what Unadvise later
    // takes.
    HRESULT Advise(IUnknown* sink, DWORD* cookie) override { return forward<CpAdvise>(sink, cookie); }
    HRESULT Unadvise(DWORD cookie) override { return forward<CpUnadvise>(cookie); }
    HRESULT EnumConnections(IEnumConnections** e) override { return forward<CpEnum>(e); }
};

// --- IPersist, IPersistFile

using PersistClass = Method<IPersist, "GetClassID", &IPersist::GetClassID, out>;

// Proxy for IPersist, with a single method.
class PersistProxy final : public InterfaceProxy<IPersist> {
public:
    using InterfaceProxy::InterfaceProxy;
    HRESULT GetClassID(CLSID* clsid) override { return forward<PersistClass>(clsid); }
};

using FileClass = Method<IPersistFile, "GetClassID", &IPersist::GetClassID, out>;
using FileDirty = Method<IPersistFile, "IsDirty", &IPersistFile::IsDirty>;
using FileLoad = Method<IPersistFile, "Load", &IPersistFile::Load, in, in>;
using FileSave = Method<IPersistFile, "Save", &IPersistFile::Save, in, in>;
using FileSaved = Method<IPersistFile, "SaveCompleted", &IPersistFile::SaveCompleted, in>;
using FileCurrent = Method<IPersistFile, "GetCurFile", &IPersistFile::GetCurFile, out>;

// Proxy for IPersistFile.
class PersistFileProxy final : public InterfaceProxy<IPersistFile> {
public:
    using InterfaceProxy::InterfaceProxy;
    HRESULT GetClassID(CLSID* clsid) override { return forward<FileClass>(clsid); }
    // With no arguments, only the HRESULT carries the answer.
    HRESULT IsDirty() override { return forward<FileDirty>(); }
    HRESULT Load(LPCOLESTR name, DWORD mode) override { return forward<FileLoad>(name, mode); }
    HRESULT Save(LPCOLESTR name, BOOL remember) override { return forward<FileSave>(name, remember); }
    HRESULT SaveCompleted(LPCOLESTR name) override { return forward<FileSaved>(name); }
    HRESULT GetCurFile(LPOLESTR* name) override { return forward<FileCurrent>(name); }
};

// Bits 0 to 8 belong to these nine tables. The OPC tables start at 16, so busNames leaves slots 9
// to 15 as empty strings.
constexpr InterfaceInfo kClassFactory = Describe<IClassFactory, ClassFactoryProxy, FactoryCreate, FactoryLock>::info("IClassFactory", 0);
constexpr InterfaceInfo kEnumString = EnumString::Table::info("IEnumString", 1);
constexpr InterfaceInfo kEnumUnknown = EnumUnknown::Table::info("IEnumUnknown", 2);
constexpr InterfaceInfo kContainer = Describe<IConnectionPointContainer, ContainerProxy, CpcEnum, CpcFind>::info("IConnectionPointContainer", 3);
constexpr InterfaceInfo kPoint = Describe<IConnectionPoint, PointProxy, CpInterface, CpContainer, CpAdvise, CpUnadvise, CpEnum>::info("IConnectionPoint", 4);
constexpr InterfaceInfo kEnumPoints = EnumPoints::Table::info("IEnumConnectionPoints", 5);
constexpr InterfaceInfo kEnumConnections = EnumConnections::Table::info("IEnumConnections", 6);
constexpr InterfaceInfo kPersist = Describe<IPersist, PersistProxy, PersistClass>::info("IPersist", 7);
constexpr InterfaceInfo kPersistFile =
    Describe<IPersistFile, PersistFileProxy, FileClass, FileDirty, FileLoad, FileSave, FileSaved, FileCurrent>::info("IPersistFile", 8);

// As with the OPC list, order is irrelevant because knownInterfaces sorts by bit.
constexpr const InterfaceInfo* kTables[] = {&kClassFactory, &kEnumString,       &kEnumUnknown, &kContainer,   &kPoint,
                                            &kEnumPoints,   &kEnumConnections, &kPersist,     &kPersistFile};

}  // namespace

std::span<const InterfaceInfo* const> standardInterfaceTables()
{
    return kTables;
}

// The merged list is built once, on the first call, from both files' tables and sorted by bit. It
// runs 0 to 8 and then 16 to 26, 20 entries in total.
std::span<const InterfaceInfo* const> knownInterfaces()
{
    static const std::vector<const InterfaceInfo*> all = [] {
        std::vector<const InterfaceInfo*> v(standardInterfaceTables().begin(), standardInterfaceTables().end());
        v.insert(v.end(), opcInterfaceTables().begin(), opcInterfaceTables().end());
        std::sort(v.begin(), v.end(), [](const InterfaceInfo* a, const InterfaceInfo* b) { return a->bit < b->bit; });
        return v;
    }();
    return all;
}

// Does a linear scan over the sorted list and returns the first table whose IID equals iid. An IID
// found in no table gives nullptr.
const InterfaceInfo* interfaceById(REFIID iid)
{
    for (const InterfaceInfo* info : knownInterfaces())
        if (*info->iid == iid)
            return info;
    return nullptr;
}

namespace {

// byBit holds full bus interface names indexed by bit. byName maps those names back to tables,
// with keys that view the strings in byBit.
struct BusNames {
    std::vector<std::string> byBit;
    std::unordered_map<std::string_view, const InterfaceInfo*> byName;
};

// Two passes are needed: byName's string_view keys are taken only after the first pass has
// finished resizing byBit, because a resize can move the strings they point into.
const BusNames& busNames()
{
    static const BusNames names = [] {
        BusNames n;
        for (const InterfaceInfo* info : knownInterfaces()) {
            // The vector grows to bit + 1 whenever a larger bit appears. For example, bit 26 makes
            // 27 slots.
            if (n.byBit.size() <= static_cast<std::size_t>(info->bit))
                n.byBit.resize(static_cast<std::size_t>(info->bit) + 1);
            n.byBit[static_cast<std::size_t>(info->bit)] = std::string(kInterfacePrefix) + info->name;
        }
        for (const InterfaceInfo* info : knownInterfaces())
            n.byName.emplace(n.byBit[static_cast<std::size_t>(info->bit)], info);
        return n;
    }();
    return names;
}

}  // namespace

// A null name gives nullptr. Otherwise the name must match exactly: "org.vorn.Com.IOPCServer"
// finds kServer, while "org.vorn.Com.IUnknown" is in no table and gives nullptr.
const InterfaceInfo* interfaceByBusName(const char* name)
{
    if (!name)
        return nullptr;
    const auto it = busNames().byName.find(name);
    return it == busNames().byName.end() ? nullptr : it->second;
}

// info must come from one of the tables, since its bit indexes byBit unchecked. The returned
// pointer lives as long as the static BusNames.
const char* busInterface(const InterfaceInfo& info)
{
    return busNames().byBit[static_cast<std::size_t>(info.bit)].c_str();
}

}  // namespace com::bus
