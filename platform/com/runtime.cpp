/*
 * Keeps per-thread apartment state, a process-wide class-object table guarded by tableMutex, and
 * an atomic server-process count whose drop to 0 fires a hook. Registration appends entries tagged
 * with the registering thread and a rising cookie. Activation takes the first entry that serves
 * the class and context, and falls back to the installed transport for local-server requests.
 * Revocation, by cookie or by a thread's last CoUninitialize, removes entries under the lock,
 * tells the transport, and releases the class objects only after the lock is dropped. Hooks are
 * copied under hookMutex and called outside it.
 */
#include "runtime.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// inits counts the accepted initialisations of this thread; model keeps only the
// apartment-threaded bit, so other flag bits never cause RPC_E_CHANGED_MODE.
struct Apartment {
    ULONG inits = 0;
    DWORD model = 0;
};
thread_local Apartment apartment;

bool initialised()
{
    return apartment.inits > 0;
}

struct ClassEntry {
    CLSID clsid;
    com::ComPtr<IUnknown> object;
    DWORD context;
    DWORD flags;
    DWORD cookie;
    std::thread::id owner;
    bool suspended;
    bool used;  // a single-use object that was handed out

    // Example: a REGCLS_MULTIPLEUSE entry registered for CLSCTX_LOCAL_SERVER (0x4) widens to 0x5,
    // so a CLSCTX_INPROC_SERVER (0x1) request matches it; CLSCTX_REMOTE_SERVER bits are masked out
    // and never match.
    bool serves(REFCLSID id, DWORD wanted) const
    {
        if (clsid != id || suspended || used)
            return false;
        DWORD ctx = context;
        if ((flags & REGCLS_MULTIPLEUSE) && (ctx & CLSCTX_LOCAL_SERVER))
            ctx |= CLSCTX_INPROC_SERVER;
        return (ctx & wanted & (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER)) != 0;
    }
};

// Declared before the class table: objects it still holds at exit report to them when freed.
std::mutex hookMutex;
std::function<void()> lastReferenceHook;
std::function<void(IUnknown*)> disconnectHook;
std::atomic<ULONG> serverCount{0};
std::atomic<com::OutOfProcess*> outOfProcess{nullptr};

std::mutex tableMutex;
std::vector<ClassEntry> classTable;
DWORD lastCookie = 0;

ULONG addServerReference()
{
    return ++serverCount;
}

// The compare-exchange loop decrements only from a nonzero value, so only the caller whose own
// decrement reached 0 runs the hook. The hook is copied under hookMutex and called outside it, so
// it may replace hooks itself.
ULONG releaseServerReference()
{
    ULONG now = serverCount.load();
    do {
        if (now == 0)
            return 0;  // unbalanced release: the count never wraps
    } while (!serverCount.compare_exchange_weak(now, now - 1));
    if (now - 1 == 0) {
        std::function<void()> hook;
        {
            std::lock_guard lock(hookMutex);
            hook = lastReferenceHook;
        }
        if (hook)
            hook();
    }
    return now - 1;
}

}  // namespace

HRESULT CoInitializeEx(void* pvReserved, DWORD dwCoInit)
{
    if (pvReserved)
        return E_INVALIDARG;
    // COINIT_MULTITHREADED | COINIT_DISABLE_OLE1DDE (0x4) gives model 0, the same as plain 0x0.
    const DWORD model = dwCoInit & COINIT_APARTMENTTHREADED;
    if (apartment.inits > 0) {
        if (apartment.model != model)
            return RPC_E_CHANGED_MODE;
        ++apartment.inits;
        return S_FALSE;
    }
    apartment.inits = 1;
    apartment.model = model;
    return S_OK;
}

HRESULT CoInitialize(void* pvReserved)
{
    return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED);
}

void CoUninitialize()
{
    // A call with no initialisation left is ignored; only the call that brings the count to 0
    // revokes.
    if (apartment.inits == 0 || --apartment.inits > 0)
        return;
    std::vector<com::ComPtr<IUnknown>> revoked;
    std::vector<DWORD> cookies;
    {
        std::lock_guard lock(tableMutex);
        const auto self = std::this_thread::get_id();
        for (auto& e : classTable)
            if (e.owner == self) {
                // Moved out so that erase_if below does not release the object while tableMutex is
                // held.
                revoked.push_back(std::move(e.object));
                cookies.push_back(e.cookie);
            }
        std::erase_if(classTable, [&](const ClassEntry& e) { return e.owner == self; });
    }
    if (com::OutOfProcess* t = outOfProcess.load())
        for (const DWORD cookie : cookies)
            t->classRevoked(cookie);
    // Released here, outside the lock, since a class object's destructor may call back in.
}

HRESULT CoRegisterClassObject(REFCLSID rclsid, IUnknown* pUnk, DWORD dwClsContext, DWORD flags, DWORD* lpdwRegister)
{
    if (!lpdwRegister)
        return E_INVALIDARG;
    *lpdwRegister = 0;
    if (!pUnk)
        return E_INVALIDARG;
    if (!initialised())
        return CO_E_NOTINITIALIZED;
    HRESULT hr = S_OK;
    {
        std::lock_guard lock(tableMutex);
        hr = com::orOutOfMemory([&] {
            // The cookie is committed only after push_back returns, so if it throws, lastCookie
            // and *lpdwRegister keep their earlier values.
            const DWORD cookie = lastCookie + 1;
            classTable.push_back(ClassEntry{rclsid, com::ComPtr<IUnknown>(pUnk), dwClsContext, flags, cookie,
                                            std::this_thread::get_id(), (flags & REGCLS_SUSPENDED) != 0, false});
            lastCookie = cookie;
            *lpdwRegister = cookie;
            return S_OK;
        });
    }
    // Other processes reach a local server's class object through the transport, when there is one.
    if (com::OutOfProcess* t = outOfProcess.load(); t && SUCCEEDED(hr) && (dwClsContext & CLSCTX_LOCAL_SERVER))
        t->classRegistered(rclsid, *lpdwRegister);
    return hr;
}

HRESULT CoRevokeClassObject(DWORD dwRegister)
{
    com::ComPtr<IUnknown> object;
    {
        std::lock_guard lock(tableMutex);
        // Found by cookie alone: any thread may revoke any registration, not only its owner.
        const auto it = std::find_if(classTable.begin(), classTable.end(), [&](const ClassEntry& e) { return e.cookie == dwRegister; });
        if (it == classTable.end())
            return E_INVALIDARG;
        object = std::move(it->object);
        classTable.erase(it);
    }
    if (com::OutOfProcess* t = outOfProcess.load())
        t->classRevoked(dwRegister);
    return S_OK;
}

// Resumes the suspended entries of every thread at once.
HRESULT CoResumeClassObjects()
{
    std::lock_guard lock(tableMutex);
    for (auto& e : classTable)
        e.suspended = false;
    return S_OK;
}

namespace {

HRESULT tableClassObject(REFCLSID rclsid, DWORD dwClsContext, REFIID riid, void** ppv)
{
    com::ComPtr<IUnknown> object;
    {
        std::lock_guard lock(tableMutex);
        const auto it = std::find_if(classTable.begin(), classTable.end(), [&](const ClassEntry& e) { return e.serves(rclsid, dwClsContext); });
        if (it == classTable.end())
            return REGDB_E_CLASSNOTREG;
        object = it->object;
        // A single-use entry is marked under the same lock as its lookup, so two concurrent
        // activations cannot both receive it. The local reference keeps the object alive for
        // QueryInterface even if it is revoked meanwhile.
        if ((it->flags & (REGCLS_MULTIPLEUSE | REGCLS_MULTI_SEPARATE)) == 0)
            it->used = true;
    }
    return object->QueryInterface(riid, ppv);
}

}  // namespace

HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, COSERVERINFO*, REFIID riid, void** ppv)
{
    if (!ppv)
        return E_INVALIDARG;
    *ppv = nullptr;
    if (!initialised())
        return CO_E_NOTINITIALIZED;
    // The transport is tried only when no entry serves the class, not when QueryInterface on a
    // found object fails.
    const HRESULT hr = tableClassObject(rclsid, dwClsContext, riid, ppv);
    // A class of another program is reached through the transport.
    if (com::OutOfProcess* t = outOfProcess.load(); t && hr == REGDB_E_CLASSNOTREG && (dwClsContext & CLSCTX_LOCAL_SERVER))
        return t->classObject(rclsid, riid, ppv);
    return hr;
}

HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    com::ComPtr<IClassFactory> factory;
    // The class object must offer IClassFactory, or its QueryInterface error is returned.
    const HRESULT hr = CoGetClassObject(rclsid, dwClsContext, nullptr, IID_IClassFactory, factory.putVoid());
    if (FAILED(hr))
        return hr;
    return factory->CreateInstance(pUnkOuter, riid, ppv);
}

ULONG CoAddRefServerProcess()
{
    return addServerReference();
}

ULONG CoReleaseServerProcess()
{
    return releaseServerReference();
}

HRESULT CoDisconnectObject(IUnknown* pUnk, DWORD)
{
    if (!pUnk)
        return E_INVALIDARG;
    // Other processes lose their references now; those may have been the last ones, and the
    // hook still needs the object.
    const com::ComPtr<IUnknown> hold(pUnk);
    if (com::OutOfProcess* t = outOfProcess.load())
        t->objectDisconnected(pUnk);
    std::function<void(IUnknown*)> hook;
    {
        std::lock_guard lock(hookMutex);
        hook = disconnectHook;
    }
    if (hook)
        hook(pUnk);
    return S_OK;
}

namespace com {

void setOutOfProcess(OutOfProcess* transport)
{
    outOfProcess.store(transport);
}

HRESULT localClassObject(REFCLSID clsid, REFIID riid, void** ppv)
{
    *ppv = nullptr;
    // Unlike CoGetClassObject, this does not require the calling thread to be initialised, so the
    // transport may call it from its own threads.
    return tableClassObject(clsid, CLSCTX_LOCAL_SERVER, riid, ppv);
}

void serverObjectCreated() noexcept
{
    addServerReference();
}

// May run the last-reference hook on the calling thread when this was the last reference.
void serverObjectDestroyed() noexcept
{
    releaseServerReference();
}

ULONG serverProcessCount()
{
    return serverCount.load();
}

void setLastServerReferenceHook(std::function<void()> hook)
{
    std::lock_guard lock(hookMutex);
    lastReferenceHook = std::move(hook);
}

void setDisconnectHook(std::function<void(IUnknown*)> hook)
{
    std::lock_guard lock(hookMutex);
    disconnectHook = std::move(hook);
}

}  // namespace com
