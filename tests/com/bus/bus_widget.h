/*
 * Implements a COM test object that records a file name, keeps 64 variant slots that synchronous
 * OPC item reads and writes address by handle, hands out a fixed five-name enumerator, and owns
 * one shutdown connection point. A factory creates these objects and records each one. Save and
 * fire call back into whatever sinks are advised on the shutdown point, so tests can drive
 * callbacks both during and outside a pending call. The static alive counter lets tests confirm
 * that remote releases really destroy the object.
 */
#pragma once
// The server's object of the transport's tests and fuzz target: a file name, a store of values,
// names to browse, and a point where shutdown sinks connect; and the factory that makes it.
#include <cstring>
#include <string>
#include <vector>

#include "platform/com/connpoint.h"
#include "platform/com/enums.h"
#include "platform/com/opcda.h"
#include "platform/com/persist.h"
#include "platform/com/runtime.h"

namespace comtest {

inline constexpr CLSID CLSID_BusWidget = {0x7B2D4E61, 0x3C1A, 0x4F5B, {0x8D, 0x60, 0x1E, 0x8F, 0x55, 0x3B, 0xA2, 0x4C}};

class BusWidget : public com::ComObject<IPersistFile, IOPCSyncIO, IOPCBrowseServerAddressSpace, com::ConnectionPointContainer> {
public:
    // The constructor raises this count and the destructor lowers it, so tests can wait for zero
    // after the last release.
    static inline int alive = 0;

    // addConnectionPoint belongs to the base container, which is fully built before any member, so
    // binding the reference here is valid.
    BusWidget() : shutdown_(addConnectionPoint(IID_IOPCShutdown, com::ConnectionLimit::multiple)) { ++alive; }
    ~BusWidget() override { --alive; }

    std::u16string file = u"plant.cfg";
    // One default variant per valid handle; Read and Write reject any handle >= store.size() with
    // OPC_E_INVALIDHANDLE.
    std::vector<com::Variant> store = std::vector<com::Variant>(64);
    // What Save heard from the connected sinks while it ran.
    std::vector<std::u16string> heard;

    // Each connected sink's ShutdownRequest.
    void fire(const char16_t* reason)
    {
        // Sinks that do not answer to IOPCShutdown are skipped, and each request's result is
        // ignored, so one failing sink does not stop the rest.
        for (const auto& sink : shutdown_.sinks()) {
            com::ComPtr<IOPCShutdown> s;
            if (SUCCEEDED(sink.as(s)))
                s->ShutdownRequest(reason);
        }
    }

    HRESULT GetClassID(CLSID* clsid) override
    {
        if (!clsid)
            return E_POINTER;
        *clsid = CLSID_BusWidget;
        return S_OK;
    }
    HRESULT IsDirty() override { return S_FALSE; }
    HRESULT Load(LPCOLESTR name, DWORD) override
    {
        if (!name)
            return E_POINTER;
        file = name;
        return S_OK;
    }
    // Asks every connected sink that is also a string enumerator for its next name: a call
    // back into the client while the client waits for this one.
    HRESULT Save(LPCOLESTR, BOOL) override
    {
        // Skips sinks that are not string enumerators. Stops at the first Next that is not exactly
        // S_OK and returns that code, keeping whatever was already added to heard.
        for (const auto& sink : shutdown_.sinks()) {
            com::ComPtr<IEnumString> names;
            if (FAILED(sink.as(names)))
                continue;
            LPOLESTR s = nullptr;
            const HRESULT hr = names->Next(1, &s, nullptr);
            if (hr != S_OK)
                return hr;
            heard.emplace_back(s);
            // The string came from the task allocator and is no longer needed once it has been
            // copied into heard.
            CoTaskMemFree(s);
        }
        return S_OK;
    }
    HRESULT SaveCompleted(LPCOLESTR) override { return S_OK; }
    HRESULT GetCurFile(LPOLESTR* name) override
    {
        if (!name)
            return E_POINTER;
        *name = com::taskString(file);
        // taskString gives null when task memory runs out, and that is reported as E_OUTOFMEMORY.
        return *name ? S_OK : E_OUTOFMEMORY;
    }

    // Read and Write keep values by handle, 0..63.
    HRESULT Read(OPCDATASOURCE, DWORD count, OPCHANDLE* handles, OPCITEMSTATE** states, HRESULT** errors) override
    {
        // The out pointers are nulled before the arguments are checked, so every later failure
        // leaves the caller with null arrays.
        if (!states || !errors)
            return E_POINTER;
        *states = nullptr;
        *errors = nullptr;
        if (count == 0 || !handles)
            return E_INVALIDARG;
        // Both arrays come from the task allocator because the caller frees them with
        // CoTaskMemFree; if either allocation fails, both are freed and nothing is returned.
        auto* s = static_cast<OPCITEMSTATE*>(CoTaskMemAlloc(count * sizeof(OPCITEMSTATE)));
        auto* e = static_cast<HRESULT*>(CoTaskMemAlloc(count * sizeof(HRESULT)));
        if (!s || !e) {
            CoTaskMemFree(s);
            CoTaskMemFree(e);
            return E_OUTOFMEMORY;
        }
        // Zeroing leaves every vDataValue VT_EMPTY, which is a valid target for VariantCopy and
        // for the caller's VariantClear.
        std::memset(s, 0, count * sizeof(OPCITEMSTATE));
        HRESULT result = S_OK;
        for (DWORD i = 0; i < count; ++i) {
            // Fixed echoes that let a test check every field: handle 3 reads back with hClient
            // 1003.
            s[i].hClient = handles[i] + 1000;
            s[i].ftTimeStamp = FILETIME{0x89ABCDEF, 0x01D2A3B4};
            s[i].wQuality = OPC_QUALITY_GOOD;
            // An unknown handle leaves its slot empty. Any per-item error makes the overall result
            // S_FALSE, but the arrays are still returned.
            e[i] = handles[i] < store.size() ? VariantCopy(&s[i].vDataValue, store[handles[i]].get()) : OPC_E_INVALIDHANDLE;
            if (e[i] != S_OK)
                result = S_FALSE;
            // Out of memory discards the whole call: values already copied are cleared, both
            // arrays are freed, and the out pointers stay null.
            if (e[i] == E_OUTOFMEMORY) {
                for (DWORD k = 0; k < i; ++k)
                    VariantClear(&s[k].vDataValue);
                CoTaskMemFree(s);
                CoTaskMemFree(e);
                return E_OUTOFMEMORY;
            }
        }
        *states = s;
        *errors = e;
        return result;
    }
    HRESULT Write(DWORD count, OPCHANDLE* handles, VARIANT* values, HRESULT** errors) override
    {
        if (!errors)
            return E_POINTER;
        *errors = nullptr;
        if (count == 0 || !handles || !values)
            return E_INVALIDARG;
        auto* e = static_cast<HRESULT*>(CoTaskMemAlloc(count * sizeof(HRESULT)));
        if (!e)
            return E_OUTOFMEMORY;
        HRESULT result = S_OK;
        for (DWORD i = 0; i < count; ++i) {
            // Deep-copies each value into its slot, replacing the old one; per-item errors give
            // S_FALSE, as in Read.
            e[i] = handles[i] < store.size() ? VariantCopy(store[handles[i]].get(), &values[i]) : OPC_E_INVALIDHANDLE;
            if (e[i] != S_OK)
                result = S_FALSE;
        }
        *errors = e;
        return result;
    }

    HRESULT QueryOrganization(OPCNAMESPACETYPE* type) override
    {
        *type = OPC_NS_FLAT;
        return S_OK;
    }
    HRESULT ChangeBrowsePosition(OPCBROWSEDIRECTION, LPCWSTR) override { return E_NOTIMPL; }
    // Each call gets a fresh enumerator that starts at the first of five names, and the created
    // reference passes to the caller.
    HRESULT BrowseOPCItemIDs(OPCBROWSETYPE, LPCWSTR, VARTYPE, DWORD, IEnumString** e) override
    {
        if (!e)
            return E_POINTER;
        *e = com::makeCom<com::StringEnumerator>(std::vector<std::u16string>{u"a", u"b", u"c", u"d", u"e"}).detach();
        return S_OK;
    }
    HRESULT GetItemID(LPWSTR, LPWSTR*) override { return E_NOTIMPL; }
    HRESULT BrowseAccessPaths(LPCWSTR, IEnumString**) override { return E_NOTIMPL; }

protected:
    // Adds only IPersist beyond the listed interfaces, answered through the IPersistFile base.
    void* queryBase(REFIID riid) override { return riid == IID_IPersist ? static_cast<IPersist*>(this) : nullptr; }

private:
    com::ConnectionPoint& shutdown_;
};

// Makes widgets and remembers them (not owned), so that a test can act as the server.
class WidgetFactory : public com::ComObject<IClassFactory> {
public:
    WidgetFactory() : ComObject(com::notCounted) {}
    // Plain pointers that hold no reference; an entry is usable only while its widget is known to
    // be alive.
    std::vector<BusWidget*> made;
    // Net lock count: TRUE adds one and FALSE subtracts one, with no floor at zero.
    int locks = 0;

    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        auto widget = com::makeCom<BusWidget>();
        // Recorded before the query. The local pointer's reference ends on return, which leaves
        // the reference QueryInterface added for the caller.
        made.push_back(widget.get());
        return widget->QueryInterface(riid, ppv);
    }
    HRESULT LockServer(BOOL lock) override
    {
        locks += lock ? 1 : -1;
        return S_OK;
    }
};

}  // namespace comtest
