#pragma once
// The inside of DBusTransport, shared by the file that keeps its connections, objects and
// references (dbus_transport.cpp) and the one that carries calls both ways (dbus_calls.cpp).
#include <QLoggingCategory>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "dbus_connection.h"
#include "dbus_listener.h"
#include "dbus_method.h"
#include "dbus_transport.h"
#include "platform/com/runtime.h"

Q_DECLARE_LOGGING_CATEGORY(lcBus)

namespace com {

// "org.vorn.Com.IUnknown": the messages about objects rather than their methods.
const char* unknownInterface();

// A time-out as sd-bus takes it: at least a millisecond, since 0 would mean its default.
inline std::uint64_t usOf(int ms)
{
    return std::uint64_t(std::max(ms, 1)) * 1000u;
}

using bus::InterfaceInfo;
using bus::InterfaceRef;
using bus::MethodInfo;
using bus::ParamInfo;
using bus::ProxyManager;
using bus::Shape;
using bus::WireType;

class DBusTransport::Impl {
public:
    struct Export {
        std::uint64_t id = 0;
        std::string path;
        ComPtr<IUnknown> object;  // the identity
        std::uint64_t mask = 0;
        std::map<std::string, ULONG, std::less<>> refs;  // per process holding some
    };
    struct ClassExport {
        CLSID clsid{};
        std::string busName;
        ComPtr<IUnknown> object;  // null: the runtime's class table answers
        bool ownsName = false;
    };
    // Another process on a peer connection: a client that connected to this one, or a server
    // this one connected to.
    struct Peer {
        std::string name;  // its unique bus name; empty until a client attached
        std::shared_ptr<bus::Connection> conn;
        pid_t pid = 0;  // a client's process, from its socket
        bool gone = false;
        bool stalled = false;
        bool probing = false;
        std::size_t inFlight = 0;
        std::vector<ComPtr<IClassFactory>> locks;  // LockServer(TRUE) calls not yet undone
    };

    Impl();
    ~Impl();

    // Marshalling for one message to or from a peer.
    class Marshaller final : public bus::InterfaceMarshaller {
    public:
        Marshaller(Impl& t, std::shared_ptr<Peer> peer) : t_(t), peer_(std::move(peer)) {}
        HRESULT marshal(IUnknown* object, InterfaceRef& ref) override { return t_.marshal(object, *peer_, ref); }
        HRESULT unmarshal(const InterfaceRef& ref, REFIID iid, void** object) override { return t_.unmarshal(ref, peer_, iid, object); }

    private:
        Impl& t_;
        const std::shared_ptr<Peer> peer_;
    };

    bool onOwnThread() const { return QThread::currentThread() == thread; }
    bool usable() const { return peersOnly || (session && session->open()); }

    // --- connections
    void connectSession(const std::string& address);
    void onSessionMessage(sd_bus_message* m);
    void answerPeerAddress(sd_bus_message* m);
    void acceptPeer(int fd);
    std::shared_ptr<Peer> watchPeer(std::shared_ptr<bus::Connection> conn);
    void onPeerMessage(const std::shared_ptr<Peer>& peer, sd_bus_message* m);
    void attach(const std::shared_ptr<Peer>& peer, sd_bus_message* m);
    std::shared_ptr<Peer> connectPeer(const std::string& owner, const std::string& address);
    // The peer that answered for busName before, while its connection lasts; null without one.
    std::shared_ptr<Peer> routedPeer(const std::string& busName) const;
    bool ensureListener();

    // --- exports
    Export* exportByPath(const char* path);
    Export& exportObject(const ComPtr<IUnknown>& identity);
    void dropExport(Export* e, std::vector<ComPtr<IUnknown>>& released);
    HRESULT marshal(IUnknown* object, const Peer& peer, InterfaceRef& ref);
    HRESULT unmarshal(const InterfaceRef& ref, const std::shared_ptr<Peer>& peer, REFIID iid, void** object);
    void releaseFromPeer(const char* path, const std::string& peer, ULONG count);
    void peerGone(std::shared_ptr<Peer> peer);  // a copy: it leaves the maps here
    void disconnectObject(IUnknown* object);

    // --- incoming calls
    void dispatch(const std::shared_ptr<Peer>& peer, sd_bus_message* m);
    void replyResult(const Peer& peer, sd_bus_message* m, HRESULT hr);
    void replyError(bus::Connection& conn, sd_bus_message* m, const char* name, const char* text);
    void serveClassObject(const std::shared_ptr<Peer>& peer, sd_bus_message* m);
    void serveCall(const std::shared_ptr<Peer>& peer, sd_bus_message* m, const InterfaceInfo& itf, const MethodInfo& method,
                   void* target);

    // --- outgoing calls
    HRESULT errorResult(sd_bus_message* reply, const Peer& peer);
    HRESULT callRemote(ProxyManager& pm, const InterfaceInfo& itf, const MethodInfo& m, void* const* args);
    HRESULT decodeReply(sd_bus_message* reply, const std::shared_ptr<Peer>& peer, const MethodInfo& m, void* const* args);
    HRESULT sendCallback(const std::shared_ptr<Peer>& peer, sd_bus_message* m);
    void probe(const std::shared_ptr<Peer>& peer);
    void sendRelease(Peer& peer, const std::string& path, ULONG count);
    ProxyManager* proxyFor(const std::shared_ptr<Peer>& peer, const std::string& path, std::uint64_t mask);
    void proxyGone(ProxyManager* pm);

    QThread* thread = nullptr;
    std::shared_ptr<bus::Connection> session;
    bool peersOnly = false;
    std::string ownName;
    std::string lastError;
    std::unique_ptr<bus::PeerListener> listener;
    std::size_t refused = 0;
    int callTimeout = 25000;
    int callbackTimeout = 2000;
    int activationTimeout = 25000;

    std::map<std::uint64_t, std::unique_ptr<Export>> exports;
    std::unordered_map<IUnknown*, Export*> byIdentity;
    std::uint64_t lastId = 0;
    std::map<std::string, ClassExport> classes;  // by object path
    std::map<std::string, ProxyManager*> proxies;  // by owner and path; not owned
    // Attached peers by name, and clients whose connection came but who did not attach yet.
    std::map<std::string, std::shared_ptr<Peer>, std::less<>> peers;
    std::vector<std::shared_ptr<Peer>> unattached;
    // The unique name that answered for a bus name, while its connection is open.
    std::map<std::string, std::string> routes;
};

namespace bus {

// Answered only by our proxies, with their manager: tells a proxy from a local object.
inline constexpr IID IID_IBusProxy = {0x6A1C3F52, 0x2D0B, 0x4E4B, {0x9C, 0x51, 0x0D, 0x7E, 0x44, 0x2A, 0x91, 0x3B}};

// The identity of an object of another process in this one: it holds the remote references
// this process received for it and makes the interface proxies the object answers.
class ProxyManager final : public IUnknown {
public:
    ProxyManager(DBusTransport::Impl* t, std::shared_ptr<DBusTransport::Impl::Peer> peer, std::string path, std::uint64_t mask)
        : transport(t), peer(std::move(peer)), path(std::move(path)), mask(mask)
    {
    }

    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        if (riid == IID_IUnknown || riid == IID_IBusProxy) {
            *ppv = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        const InterfaceInfo* info = interfaceById(riid);
        if (!info || !(mask & (std::uint64_t(1) << info->bit)))
            return E_NOINTERFACE;
        for (const auto& [i, part] : parts_)
            if (i == info) {
                *ppv = part->unknown();
                AddRef();
                return S_OK;
            }
        return orOutOfMemory([&] {
            parts_.emplace_back(info, info->makeProxy(*this, *this, *info));
            *ppv = parts_.back().second->unknown();
            AddRef();
            return S_OK;
        });
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override
    {
        const ULONG n = --refs_;
        if (n == 0) {
            if (transport)
                transport->proxyGone(this);
            delete this;
        }
        return n;
    }

    const std::string& owner() const { return peer->name; }

    DBusTransport::Impl* transport;
    const std::shared_ptr<DBusTransport::Impl::Peer> peer;
    const std::string path;
    std::uint64_t mask;
    ULONG remoteRefs = 0;

private:
    ~ProxyManager() = default;
    std::atomic<ULONG> refs_{0};
    std::vector<std::pair<const InterfaceInfo*, std::unique_ptr<ProxyPart>>> parts_;
};

}  // namespace bus

}  // namespace com
