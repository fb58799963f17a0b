// The transport's connections, objects and references: the session bus (names, activation, a
// process leaving), the peer connections and their attachment, the objects exported to
// other processes with the references each holds, the proxies of theirs, the messages about
// objects (Release, Ping, GetClassObject), the runtime's registrations and the process's
// transport.
#include <QCoreApplication>
#include <systemd/sd-bus.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <unistd.h>

#include "dbus_names.h"
#include "dbus_transport_impl.h"
#include "platform/com/registry.h"

// Every warning and info message in this file is logged under this category, so they can be
// filtered together.
Q_LOGGING_CATEGORY(lcBus, "vx.com.dbus")

namespace com {

const char* unknownInterface()
{
    // The name is built once and kept in a static, so the returned pointer stays valid for the
    // life of the process. PeerAddress, Attach, Release, Ping and GetClassObject messages all use
    // this as their interface.
    static const std::string name = std::string(kInterfacePrefix) + "IUnknown";
    return name.c_str();
}

namespace {

// Each exported object's path is this prefix plus a decimal id that is never zero, for example
// "/obj/7". exportByPath parses such paths back into ids.
constexpr char kObjectPrefix[] = "/obj/";
// dispatch sends GetClassObject on to serveClassObject only for paths under this prefix.
constexpr char kClassPrefix[] = "/class/";
// The bus daemon uses this text both as its bus name and as its interface name.
constexpr char kDaemon[] = "org.freedesktop.DBus";

std::string peerKey(const std::string& owner, const std::string& path)
{
    return owner + ' ' + path;
}

bool startsWith(const char* text, const char* prefix)
{
    // A null text never matches.
    return text && std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// A unique bus name: ":" and dot-separated parts.
bool isUniqueName(const char* name)
{
    // Well-known names also pass the validity check, so the leading ':' is what keeps them out.
    return name && name[0] == ':' && sd_bus_service_name_is_valid(name) > 0;
}

// Every Impl adds itself here while it exists, so objectDisconnected can reach all transports in
// the process.
std::vector<DBusTransport::Impl*> liveTransports;

}  // namespace

// ---------------------------------------------------------------------------------------
// Connections

DBusTransport::Impl::Impl() : thread(QThread::currentThread())
{
    // The constructor records the creating thread, and onOwnThread later checks calls against that
    // thread.
    liveTransports.push_back(this);
}

DBusTransport::Impl::~Impl()
{
    std::erase(liveTransports, this);
    // Proxies may outlive this transport, so each one loses its pointer to it. marshal then no
    // longer treats them as belonging to this transport.
    for (auto& [key, pm] : proxies)
        pm->transport = nullptr;
    proxies.clear();
    // Dropping the listener first means no new peer can connect while the existing peers are being
    // closed.
    listener.reset();
    // Released last: an object's end may reach back into this transport, which must not
    // find the maps half cleared.
    std::vector<ComPtr<IUnknown>> released;
    for (auto& [id, e] : exports)
        released.push_back(std::move(e->object));
    std::vector<ComPtr<IClassFactory>> locks;
    // Both attached peers and peers that have not yet sent Attach are closed.
    std::vector<std::shared_ptr<Peer>> all(unattached.begin(), unattached.end());
    for (auto& [name, p] : peers)
        all.push_back(p);
    for (auto& p : all) {
        p->gone = true;
        for (auto& f : p->locks)
            locks.push_back(std::move(f));
        p->locks.clear();
        // The handlers are cleared before closing, so closing cannot call peerGone or
        // onPeerMessage back into maps that are being torn down.
        p->conn->setReceiver({});
        p->conn->setClosedHandler({});
        p->conn->close("this process ends its transport");
    }
    exports.clear();
    byIdentity.clear();
    peers.clear();
    unattached.clear();
    // The class-factory locks that peers held are given back only after every map is empty.
    for (auto& f : locks)
        f->LockServer(FALSE);
    locks.clear();
    released.clear();
    classes.clear();
    // The session bus is closed last, after the peers it helped attach.
    if (session) {
        session->setReceiver({});
        session->setClosedHandler({});
        session->close("this process ends its transport");
    }
}

void DBusTransport::Impl::connectSession(const std::string& address)
{
    std::string chosen = address;
    // An empty address falls back to the environment. If both are empty, session stays null and
    // lastError says why.
    if (chosen.empty()) {
        const char* env = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        chosen = env ? env : "";
    }
    if (chosen.empty()) {
        lastError = "no session bus (DBUS_SESSION_BUS_ADDRESS is not set)";
        return;
    }
    session = bus::Connection::connect(chosen, true, &lastError);
    if (!session)
        return;
    // Waits for the bus's welcome; nothing else of ours runs on it yet.
    const char* name = nullptr;
    // A negative r is a negated errno. If the call succeeds but gives no name, EPROTO is reported
    // instead.
    if (const int r = sd_bus_get_unique_name(session->bus(), &name); r < 0 || !name) {
        lastError = std::string("the bus did not take the connection: ") + std::strerror(r < 0 ? -r : EPROTO);
        session->close(lastError);
        session = nullptr;
        return;
    }
    // ownName is the owner put into every reference this process exports, and the name it sends in
    // Attach.
    ownName = name;
    session->setReceiver([this](sd_bus_message* m) { onSessionMessage(m); });
    session->setClosedHandler([this] { qCWarning(lcBus, "the session bus went: %s", session->error().c_str()); });
    // A process leaving the bus: its unique name loses its owner. The match only asks the bus
    // for the signal, which then comes to onSessionMessage as every message nothing waits for.
    sd_bus_add_match_async(session->bus(), nullptr,
                           "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
                           "interface='org.freedesktop.DBus',member='NameOwnerChanged'",
                           [](sd_bus_message*, void*, sd_bus_error*) { return 0; }, nullptr, nullptr);
    session->process();
}

void DBusTransport::Impl::onSessionMessage(sd_bus_message* m)
{
    // Only the daemon's NameOwnerChanged signals and PeerAddress calls are handled here. Every
    // other method call gets an UnknownMethod error.
    if (sd_bus_message_is_signal(m, kDaemon, "NameOwnerChanged") > 0) {
        const char* sender = sd_bus_message_get_sender(m);
        const char *name = nullptr, *oldOwner = nullptr, *newOwner = nullptr;
        // The sender must be the daemon itself, so no other process can make a peer look as if it
        // has left. For example, name ":1.42", old owner ":1.42" and an empty new owner end the
        // peer ":1.42".
        if (!sender || std::strcmp(sender, kDaemon) != 0 || sd_bus_message_read(m, "sss", &name, &oldOwner, &newOwner) < 0)
            return;
        // A unique name is its own owner and has no new one when its process leaves.
        if (*newOwner == 0 && std::strcmp(name, oldOwner) == 0)
            if (const auto it = peers.find(std::string_view(name)); it != peers.end())
                peerGone(it->second);
        // Signals that fail the tests above are simply dropped.
        return;
    }
    if (sd_bus_message_is_method_call(m, nullptr, nullptr) <= 0)
        return;
    if (sd_bus_message_is_method_call(m, unknownInterface(), "PeerAddress") > 0)
        answerPeerAddress(m);
    else
        replyError(*session, m, SD_BUS_ERROR_UNKNOWN_METHOD, "calls go over a peer connection");
}

void DBusTransport::Impl::answerPeerAddress(sd_bus_message* m)
{
    // The path must be one that a registered class serves, for example a path built by
    // classObjectPath. The listener socket is only created once such a class is asked for.
    const char* path = sd_bus_message_get_path(m);
    HRESULT hr = S_OK;
    if (!path || !classes.count(path))
        hr = REGDB_E_CLASSNOTREG;
    else if (!ensureListener())
        hr = E_FAIL;
    sd_bus_message* reply = nullptr;
    if (sd_bus_message_new_method_return(m, &reply) < 0)
        return;
    const bus::Message hold(reply);
    // The reply is an HRESULT and an address. On failure the address is an empty string, so the
    // caller reads the HRESULT to learn why.
    if (sd_bus_message_append(reply, "is", hr, SUCCEEDED(hr) ? listener->address().c_str() : "") >= 0)
        session->send(reply);
}

bool DBusTransport::Impl::ensureListener()
{
    // A listener that failed earlier is left in place with an empty address, so a later call
    // builds a fresh one and tries again.
    if (listener && !listener->address().empty())
        return true;
    listener = std::make_unique<bus::PeerListener>([this](int fd) { acceptPeer(fd); });
    if (listener->address().empty()) {
        lastError = listener->error();
        qCWarning(lcBus, "no socket for peer connections: %s", lastError.c_str());
        return false;
    }
    qCInfo(lcBus, "peer connections at %s", listener->path().c_str());
    return true;
}

void DBusTransport::Impl::acceptPeer(int fd)
{
    // The process id is kept on the peer, so that attach can compare it with the pid the bus
    // reports for the claimed name.
    uid_t uid = 0;
    pid_t pid = 0;
    // Whatever rights the socket has, only this user's processes get in.
    if (!bus::peerCredentials(fd, uid, pid) || uid != ::geteuid()) {
        // The refused count is exposed through refusedPeers.
        ++refused;
        qCWarning(lcBus, "a peer connection from process %d of user %u refused: only this user's processes get in", static_cast<int>(pid),
                  static_cast<unsigned>(uid));
        ::close(fd);
        return;
    }
    std::string error;
    if (auto conn = bus::Connection::serve(fd, &error)) {
        const auto peer = watchPeer(std::move(conn));
        peer->pid = pid;
        // The peer stays unattached, with no name, until it sends an Attach call that is accepted.
        unattached.push_back(peer);
    } else {
        qCWarning(lcBus, "a peer connection could not be served: %s", error.c_str());
    }
}

std::shared_ptr<DBusTransport::Impl::Peer> DBusTransport::Impl::watchPeer(std::shared_ptr<bus::Connection> conn)
{
    // The Peer owns its connection. The connection's handlers hold only a weak pointer, because a
    // strong one would make a cycle that keeps both alive. Once the Peer is destroyed, messages
    // and closes reaching the handlers do nothing.
    auto peer = std::make_shared<Peer>();
    peer->conn = std::move(conn);
    const std::weak_ptr<Peer> weak = peer;
    peer->conn->setReceiver([this, weak](sd_bus_message* m) {
        if (const auto p = weak.lock())
            onPeerMessage(p, m);
    });
    peer->conn->setClosedHandler([this, weak] {
        if (const auto p = weak.lock())
            peerGone(p);
    });
    return peer;
}

void DBusTransport::Impl::onPeerMessage(const std::shared_ptr<Peer>& peer, sd_bus_message* m)
{
    // Signals (the connection's own end among them) and stray answers mean nothing here.
    if (peer->gone || sd_bus_message_is_method_call(m, nullptr, nullptr) <= 0)
        return;
    // An unattached peer may only send Attach. Any other call is answered with RPC_E_DISCONNECTED.
    if (peer->name.empty()) {
        if (sd_bus_message_is_method_call(m, unknownInterface(), "Attach") > 0)
            attach(peer, m);
        else
            replyResult(*peer, m, RPC_E_DISCONNECTED);
        return;
    }
    dispatch(peer, m);
}

void DBusTransport::Impl::attach(const std::shared_ptr<Peer>& peer, sd_bus_message* m)
{
    const char* name = nullptr;
    const char* refusal = nullptr;
    // The argument must be exactly one string holding a unique name. The name must not be this
    // process's own name, and must not already belong to an attached peer.
    if (strcmp(sd_bus_message_get_signature(m, 1), "s") != 0 || sd_bus_message_read_basic(m, 's', &name) <= 0 || !isUniqueName(name))
        refusal = "no unique bus name";
    else if (name == ownName || peers.count(std::string_view(name)))
        refusal = "a name already known";
    // When there is no session bus (a peers-only transport), the pid check is skipped and only the
    // name checks above apply.
    if (!refusal && session) {
        // The name must be that process's on the bus, whose leaving then ends the connection.
        sd_bus_message* q = nullptr;
        sd_bus_message_new_method_call(session->bus(), &q, kDaemon, "/org/freedesktop/DBus", kDaemon, "GetConnectionUnixProcessID");
        sd_bus_message_append_basic(q, 's', name);
        const bus::Message ask(q);
        // The same conditions are tested again after this blocking call, because the peer may have
        // ended or the name may have been taken while waiting.
        const bus::Message reply = session->call(q, usOf(callTimeout));
        std::uint32_t pid = 0;
        if (!reply || sd_bus_message_is_method_error(reply.get(), nullptr) || sd_bus_message_read_basic(reply.get(), 'u', &pid) <= 0 ||
            static_cast<pid_t>(pid) != peer->pid)
            refusal = "the name is not of the process on the connection";
        else if (peer->gone || peers.count(std::string_view(name)))
            refusal = "a name already known";
    }
    // Whether accepted or refused, the peer leaves the unattached list. A refused peer still gets
    // E_ACCESSDENIED before its connection is closed.
    std::erase(unattached, peer);
    if (refusal) {
        qCWarning(lcBus, "a peer connection of process %d refused: %s", static_cast<int>(peer->pid), refusal);
        replyResult(*peer, m, E_ACCESSDENIED);
        peer->gone = true;
        peer->conn->close(refusal);
        return;
    }
    // From here on the peer is looked up by the unique name it proved, and dispatch handles its
    // calls.
    peer->name = name;
    peers.emplace(peer->name, peer);
    replyResult(*peer, m, S_OK);
}

std::shared_ptr<DBusTransport::Impl::Peer> DBusTransport::Impl::connectPeer(const std::string& owner, const std::string& address)
{
    std::string error;
    // This is the calling side: it connects to the address that PeerAddress returned and names the
    // peer after the unique name that answered.
    auto conn = bus::Connection::connect(address, false, &error);
    if (!conn) {
        qCWarning(lcBus, "%s: no peer connection to %s: %s", owner.c_str(), address.c_str(), error.c_str());
        return nullptr;
    }
    auto peer = watchPeer(std::move(conn));
    peer->name = owner;
    sd_bus_message* m = nullptr;
    // Attach carries this process's own unique name, which the other side checks against the bus
    // before replying S_OK.
    sd_bus_message_new_method_call(peer->conn->bus(), &m, nullptr, "/", unknownInterface(), "Attach");
    sd_bus_message_append_basic(m, 's', ownName.c_str());
    const bus::Message attachMsg(m);
    const bus::Message reply = peer->conn->call(m, usOf(activationTimeout));
    std::int32_t hr = E_FAIL;
    // Anything except an int reply of exactly S_OK is a refusal. Error replies, missing replies
    // and other HRESULTs all count.
    if (!reply || sd_bus_message_is_method_error(reply.get(), nullptr) || sd_bus_message_read_basic(reply.get(), 'i', &hr) <= 0 ||
        hr != S_OK) {
        qCWarning(lcBus, "%s did not take the peer connection: %s (0x%08X)", owner.c_str(),
                  peer->conn->open() ? "refused" : peer->conn->error().c_str(), static_cast<unsigned>(hr));
        peer->gone = true;
        peer->conn->close("refused");
        return nullptr;
    }
    // The connection may close during the wait, and the closed handler then marks the peer gone.
    if (peer->gone)
        return nullptr;
    peers.emplace(owner, peer);
    return peer;
}

std::shared_ptr<DBusTransport::Impl::Peer> DBusTransport::Impl::routedPeer(const std::string& busName) const
{
    // routes maps a bus name that was asked for to the unique name of the process that answered. A
    // missing route or a peer that has since left gives null.
    const auto route = routes.find(busName);
    if (route == routes.end())
        return nullptr;
    const auto it = peers.find(route->second);
    return it == peers.end() ? nullptr : it->second;
}

// ---------------------------------------------------------------------------------------
// Exports and references

DBusTransport::Impl::Export* DBusTransport::Impl::exportByPath(const char* path)
{
    // Only paths of the form "/obj/<id>" name exports. For example "/obj/7" gives id 7.
    if (!startsWith(path, kObjectPrefix))
        return nullptr;
    const char* digits = path + std::strlen(kObjectPrefix);
    char* end = nullptr;
    errno = 0;
    const std::uint64_t id = std::strtoull(digits, &end, 10);
    // Overflow, no digits, trailing text and a leading zero are all refused. Refusing "/obj/07"
    // and "/obj/0" means each id has exactly one valid path.
    if (errno || end == digits || *end || *digits == '0')
        return nullptr;
    const auto it = exports.find(id);
    return it == exports.end() ? nullptr : it->second.get();
}

DBusTransport::Impl::Export& DBusTransport::Impl::exportObject(const ComPtr<IUnknown>& identity)
{
    // Exports are keyed by the IUnknown identity, so an object is exported once whichever of its
    // interfaces was passed.
    const auto it = byIdentity.find(identity.get());
    if (it != byIdentity.end())
        return *it->second;
    auto e = std::make_unique<Export>();
    e->id = ++lastId;
    e->path = kObjectPrefix + std::to_string(e->id);
    e->object = identity;
    // One mask bit is set for each known interface the object answers. For example, support for
    // the interfaces with bits 0 and 3 gives a mask of 9. Each interface obtained here is released
    // at once, so only the identity reference is kept.
    for (const InterfaceInfo* info : bus::knownInterfaces()) {
        void* p = nullptr;
        if (SUCCEEDED(identity->QueryInterface(*info->iid, &p)) && p) {
            e->mask |= std::uint64_t(1) << info->bit;
            static_cast<IUnknown*>(p)->Release();
        }
    }
    Export& ref = *e;
    byIdentity.emplace(identity.get(), e.get());
    exports.emplace(e->id, std::move(e));
    return ref;
}

void DBusTransport::Impl::dropExport(Export* e, std::vector<ComPtr<IUnknown>>& released)
{
    // The byIdentity entry must be erased while e->object still points at the object.
    // exports.erase destroys e, so it must come last.
    byIdentity.erase(e->object.get());
    // The object's last reference moves to the caller's vector, so its release happens only after
    // the maps are consistent again.
    released.push_back(std::move(e->object));
    exports.erase(e->id);
}

HRESULT DBusTransport::Impl::marshal(IUnknown* object, const Peer& peer, InterfaceRef& ref)
{
    ComPtr<IUnknown> identity;
    // Comparing identities makes different interface pointers on the same object map to one
    // export.
    if (const HRESULT hr = object->QueryInterface(IID_IUnknown, identity.putVoid()); FAILED(hr))
        return hr;
    ComPtr<IUnknown> probe;
    // A proxy that this transport made for this same peer goes back as that peer's own reference.
    // Nothing is exported for it and no count changes.
    if (SUCCEEDED(identity->QueryInterface(bus::IID_IBusProxy, probe.putVoid()))) {
        auto* pm = static_cast<ProxyManager*>(probe.get());
        // The receiver's own object goes back as its own reference.
        if (pm->transport == this && pm->peer.get() == &peer) {
            ref.owner = peer.name;
            ref.path = pm->path;
            ref.interfaces = pm->mask;
            return S_OK;
        }
    }
    return orOutOfMemory([&] {
        Export& e = exportObject(identity);
        ref.owner = ownName;
        ref.path = e.path;
        ref.interfaces = e.mask;
        // Each reference sent to a live peer adds one to that peer's count. Once the peer has
        // gone, an export that nobody holds is dropped again at once.
        if (!peer.gone) {
            ++e.refs[peer.name];
        } else if (e.refs.empty()) {
            std::vector<ComPtr<IUnknown>> released;
            dropExport(&e, released);
        }
        return S_OK;
    });
}

HRESULT DBusTransport::Impl::unmarshal(const InterfaceRef& ref, const std::shared_ptr<Peer>& peer, REFIID iid, void** object)
{
    *object = nullptr;
    // A reference naming this process is accepted only if the sender holds that export, so a
    // guessed path reaches nothing.
    if (ref.owner == ownName) {
        // One of ours coming back: only from a process that holds it.
        Export* e = exportByPath(ref.path.c_str());
        if (!e || !e->refs.count(peer->name))
            return E_INVALIDARG;
        return e->object->QueryInterface(iid, object);
    }
    // Only the sender's own objects travel.
    if (ref.owner != peer->name)
        return E_INVALIDARG;
    // Each reference received adds one to the proxy's remoteRefs, and those are given back
    // together when the proxy ends.
    return orOutOfMemory([&] {
        ComPtr<IUnknown> hold(proxyFor(peer, ref.path, ref.interfaces));
        return hold->QueryInterface(iid, object);
    });
}

ProxyManager* DBusTransport::Impl::proxyFor(const std::shared_ptr<Peer>& peer, const std::string& path, std::uint64_t mask)
{
    const std::string key = peerKey(peer->name, path);
    const auto it = proxies.find(key);
    ProxyManager* pm = nullptr;
    // There is one proxy per peer name and path. An entry left from a different Peer object is
    // replaced rather than reused. For example, receiving the same reference three times gives one
    // proxy with remoteRefs 3.
    if (it != proxies.end() && it->second->peer == peer) {
        pm = it->second;
    } else {
        pm = new ProxyManager(this, peer, path, mask);
        proxies[key] = pm;
    }
    ++pm->remoteRefs;
    return pm;
}

void DBusTransport::Impl::proxyGone(ProxyManager* pm)
{
    const auto it = proxies.find(peerKey(pm->owner(), pm->path));
    // The entry is erased only if it is still this proxy, since a newer proxy may have taken its
    // key.
    if (it != proxies.end() && it->second == pm)
        proxies.erase(it);
    // All references received are returned in one Release message, and only while the peer is
    // still connected.
    if (!pm->peer->gone && pm->remoteRefs > 0)
        sendRelease(*pm->peer, pm->path, pm->remoteRefs);
}

void DBusTransport::Impl::sendRelease(Peer& peer, const std::string& path, ULONG count)
{
    sd_bus_message* m = nullptr;
    if (sd_bus_message_new_method_call(peer.conn->bus(), &m, nullptr, path.c_str(), unknownInterface(), "Release") < 0)
        return;
    const bus::Message hold(m);
    const std::uint32_t n = count;
    sd_bus_message_append_basic(m, 'u', &n);
    // Release expects no reply, so dropping references never waits on the other process.
    sd_bus_message_set_expect_reply(m, 0);
    peer.conn->send(m);
}

void DBusTransport::Impl::releaseFromPeer(const char* path, const std::string& peer, ULONG count)
{
    Export* e = exportByPath(path);
    if (!e)
        return;
    const auto it = e->refs.find(peer);
    if (it == e->refs.end())
        return;
    // A process gives back no more than it holds.
    it->second -= std::min(it->second, count);
    if (it->second == 0)
        e->refs.erase(it);
    // An export is dropped once no process holds any reference to it.
    if (e->refs.empty()) {
        std::vector<ComPtr<IUnknown>> released;
        dropExport(e, released);
    }
}

void DBusTransport::Impl::peerGone(std::shared_ptr<Peer> peer)
{
    // The peer is marked gone and the connection closed on every call. The references and locks
    // below are dealt with only the first time, and only for a peer that had attached.
    const bool wasGone = std::exchange(peer->gone, true);
    std::erase(unattached, peer);
    if (const auto it = peers.find(peer->name); it != peers.end() && it->second == peer) {
        peers.erase(it);
        // Routes that led to this process are removed, so the next getClassObject asks the bus
        // again.
        std::erase_if(routes, [&](const auto& r) { return r.second == peer->name; });
    }
    peer->conn->close("the process left");
    if (wasGone || peer->name.empty())
        return;
    std::vector<ComPtr<IUnknown>> released;
    std::vector<Export*> empty;
    ULONG dropped = 0;
    // Emptied exports are collected first and dropped after the loop, because dropExport erases
    // from exports and would break the iteration.
    for (auto& [id, e] : exports) {
        const auto it = e->refs.find(peer->name);
        if (it == e->refs.end())
            continue;
        dropped += it->second;
        e->refs.erase(it);
        if (e->refs.empty())
            empty.push_back(e.get());
    }
    for (Export* e : empty)
        dropExport(e, released);
    std::vector<ComPtr<IClassFactory>> locks = std::move(peer->locks);
    peer->locks.clear();
    if (dropped > 0 || !locks.empty())
        qCInfo(lcBus, "%s left: %lu references and %zu locks released", peer->name.c_str(), static_cast<unsigned long>(dropped),
               locks.size());
    // Each class-factory lock the process still held is given back once here.
    for (auto& f : locks)
        f->LockServer(FALSE);
    // The objects go here, as if the process had released them.
}

// The export is dropped whatever references peers still hold. Their later calls to its path get
// RPC_E_DISCONNECTED from dispatch.
void DBusTransport::Impl::disconnectObject(IUnknown* object)
{
    ComPtr<IUnknown> identity;
    if (FAILED(object->QueryInterface(IID_IUnknown, identity.putVoid())))
        return;
    const auto it = byIdentity.find(identity.get());
    if (it == byIdentity.end())
        return;
    std::vector<ComPtr<IUnknown>> released;
    dropExport(it->second, released);
}

// ---------------------------------------------------------------------------------------
// Incoming messages

void DBusTransport::Impl::replyResult(const Peer& peer, sd_bus_message* m, HRESULT hr)
{
    // A caller that asked for no reply gets none. Otherwise the reply is one int32 holding the
    // HRESULT.
    if (sd_bus_message_get_expect_reply(m) <= 0)
        return;
    sd_bus_message* reply = nullptr;
    if (sd_bus_message_new_method_return(m, &reply) < 0)
        return;
    const bus::Message hold(reply);
    const std::int32_t result = hr;
    sd_bus_message_append_basic(reply, 'i', &result);
    peer.conn->send(reply);
}

void DBusTransport::Impl::replyError(bus::Connection& conn, sd_bus_message* m, const char* name, const char* text)
{
    // Like replyResult, but the reply is a D-Bus error with the given name and text.
    if (sd_bus_message_get_expect_reply(m) <= 0)
        return;
    sd_bus_message* reply = nullptr;
    if (sd_bus_message_new_method_errorf(m, &reply, name, "%s", text) < 0)
        return;
    const bus::Message hold(reply);
    conn.send(reply);
}

void DBusTransport::Impl::dispatch(const std::shared_ptr<Peer>& peer, sd_bus_message* m)
{
    const char* itf = sd_bus_message_get_interface(m);
    const char* member = sd_bus_message_get_member(m);
    const char* path = sd_bus_message_get_path(m);
    // Only interfaces under this transport's prefix are served. Everything else is an
    // UnknownInterface error.
    if (!startsWith(itf, kInterfacePrefix) || !member || !path) {
        replyError(*peer->conn, m, SD_BUS_ERROR_UNKNOWN_INTERFACE, "no such interface");
        return;
    }
    if (std::strcmp(itf, unknownInterface()) == 0) {
        const char* signature = sd_bus_message_get_signature(m, 1);
        // Release must carry exactly one uint32. A wrong signature falls through to
        // RPC_E_INVALIDMETHOD.
        if (std::strcmp(member, "Release") == 0 && std::strcmp(signature, "u") == 0) {
            std::uint32_t count = 0;
            sd_bus_message_read_basic(m, 'u', &count);
            releaseFromPeer(path, peer->name, count);
            replyResult(*peer, m, S_OK);
        } else if (std::strcmp(member, "Ping") == 0) {
            replyResult(*peer, m, S_OK);
        } else if (std::strcmp(member, "GetClassObject") == 0 && startsWith(path, kClassPrefix)) {
            serveClassObject(peer, m);
        } else {
            replyResult(*peer, m, RPC_E_INVALIDMETHOD);
        }
        return;
    }
    Export* e = exportByPath(path);
    // A process reaches only the objects it was handed.
    if (!e || !e->refs.count(peer->name)) {
        replyResult(*peer, m, RPC_E_DISCONNECTED);
        return;
    }
    const InterfaceInfo* info = bus::interfaceByBusName(itf);
    // The interface must be one the export's mask recorded when it was exported.
    if (!info || !(e->mask & (std::uint64_t(1) << info->bit))) {
        replyResult(*peer, m, E_NOINTERFACE);
        return;
    }
    const MethodInfo* method = nullptr;
    // The loop does not stop early, so if two methods share a name, the last one is used.
    for (const MethodInfo* candidate : info->methods)
        if (std::strcmp(member, candidate->name) == 0)
            method = candidate;
    if (!method) {
        replyResult(*peer, m, RPC_E_INVALIDMETHOD);
        return;
    }
    // Held through the call: a nested call may release the last reference meanwhile.
    const ComPtr<IUnknown> identity = e->object;
    void* target = nullptr;
    if (FAILED(identity->QueryInterface(*info->iid, &target)) || !target) {
        replyResult(*peer, m, E_NOINTERFACE);
        return;
    }
    serveCall(peer, m, *info, *method, target);
    // This releases the interface pointer obtained above. The identity reference is released when
    // identity goes out of scope.
    static_cast<IUnknown*>(target)->Release();
}

void DBusTransport::Impl::serveClassObject(const std::shared_ptr<Peer>& peer, sd_bus_message* m)
{
    const auto it = classes.find(sd_bus_message_get_path(m));
    const char* text = nullptr;
    std::optional<IID> iid;
    // The requested IID comes as one string argument. A malformed argument gives E_INVALIDARG even
    // before the class itself is looked up.
    if (std::strcmp(sd_bus_message_get_signature(m, 1), "s") == 0 && sd_bus_message_read_basic(m, 's', &text) > 0)
        iid = guidFromString(text);
    if (!iid) {
        replyResult(*peer, m, E_INVALIDARG);
        return;
    }
    if (it == classes.end()) {
        replyResult(*peer, m, REGDB_E_CLASSNOTREG);
        return;
    }
    ComPtr<IUnknown> object;
    // A class registered with an object hands out that object. One registered with none, as the
    // runtime's registrations are, is created through localClassObject.
    const HRESULT hr = it->second.object ? it->second.object->QueryInterface(*iid, object.putVoid())
                                         : localClassObject(it->second.clsid, *iid, object.putVoid());
    if (FAILED(hr)) {
        replyResult(*peer, m, hr);
        return;
    }
    InterfaceRef ref;
    Marshaller marshaller(*this, peer);
    if (const HRESULT mhr = marshaller.marshal(object.get(), ref); FAILED(mhr)) {
        replyResult(*peer, m, mhr);
        return;
    }
    sd_bus_message* reply = nullptr;
    if (sd_bus_message_new_method_return(m, &reply) < 0)
        return;
    const bus::Message hold(reply);
    // The reply's "i(sot)" signature is exactly the form getClassObject checks: the HRESULT
    // followed by owner, path and interface mask.
    if (sd_bus_message_append(reply, "i(sot)", S_OK, ref.owner.c_str(), ref.path.c_str(), ref.interfaces) >= 0)
        peer->conn->send(reply);
}

// ---------------------------------------------------------------------------------------
// DBusTransport

namespace {

// When set, replacement is returned by processTransport instead of the session transport.
DBusTransport* replacement = nullptr;
std::unique_ptr<DBusTransport> sessionTransport;
// The session transport is tried at most once. A failed attempt is not retried.
bool sessionTried = false;

// Each registration records one runtime registration cookie. Several cookies may share a class and
// a transport.
struct Registration {
    DWORD cookie;
    CLSID clsid;
    DBusTransport* transport;
};
std::vector<Registration> registrations;

bool onMainThread()
{
    // With no application object, no thread counts as the main thread.
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

}  // namespace

DBusTransport::DBusTransport(const QString& address) : d_(std::make_unique<Impl>())
{
    // An empty address means the session bus named in the environment.
    d_->connectSession(address.toStdString());
}

DBusTransport::DBusTransport(const PeersOnly& peersOnly) : d_(std::make_unique<Impl>())
{
    // A peers-only transport has no session bus. Its name is whatever the caller gives, and attach
    // skips the bus pid check.
    d_->peersOnly = true;
    d_->ownName = peersOnly.name.toStdString();
}

DBusTransport::~DBusTransport()
{
    // Runtime registrations served here end with it.
    std::erase_if(registrations, [this](const Registration& r) { return r.transport == this; });
    if (replacement == this)
        replacement = nullptr;
    d_.reset();
}

bool DBusTransport::connected() const
{
    return d_->usable();
}

QString DBusTransport::uniqueName() const
{
    return QString::fromStdString(d_->ownName);
}

QString DBusTransport::lastError() const
{
    return QString::fromStdString(d_->lastError);
}

HRESULT DBusTransport::registerClassObject(REFCLSID clsid, IUnknown* object, bool ownBusName)
{
    if (!connected())
        return E_FAIL;
    // Registering the same class again replaces its object but keeps ownsName, so the bus name is
    // requested only once.
    Impl::ClassExport& c = d_->classes[classObjectPath(clsid)];
    c.clsid = clsid;
    c.busName = busNameForClass(clsid);
    c.object = ComPtr<IUnknown>(object);
    if (ownBusName && !c.ownsName && d_->session) {
        // Asked of the bus before anything else is served, as at a program's start.
        const int r = sd_bus_request_name(d_->session->bus(), c.busName.c_str(), 0);
        d_->session->process();
        c.ownsName = r >= 0;
        if (!c.ownsName) {
            // What that means is the caller's to say: a second instance ends, a class goes on
            // without the bus.
            if (r == -EEXIST)
                return CO_E_OBJISREG;
            qCWarning(lcBus, "the bus name %s cannot be taken: %s", c.busName.c_str(), std::strerror(-r));
            return E_FAIL;
        }
    }
    return S_OK;
}

void DBusTransport::revokeClassObject(REFCLSID clsid)
{
    const auto it = d_->classes.find(classObjectPath(clsid));
    if (it == d_->classes.end())
        return;
    // The bus name is released only if this transport took it and the bus is still open.
    if (it->second.ownsName && d_->session && d_->session->open())
        sd_bus_release_name_async(d_->session->bus(), nullptr, it->second.busName.c_str(), nullptr, nullptr);
    d_->classes.erase(it);
}

HRESULT DBusTransport::getClassObject(const QString& busNameText, REFCLSID clsid, REFIID riid, void** ppv)
{
    if (!ppv)
        return E_INVALIDARG;
    *ppv = nullptr;
    if (!d_->onOwnThread())
        return RPC_E_WRONG_THREAD;
    if (!d_->session || !d_->session->open())
        return CO_E_SERVER_EXEC_FAILURE;
    const std::string busName = busNameText.toStdString();
    const std::string path = classObjectPath(clsid);
    // A bus name that was already routed reuses its peer connection without asking the bus again.
    std::shared_ptr<Impl::Peer> peer = d_->routedPeer(busName);
    if (!peer) {
        sd_bus_message* m = nullptr;
        // PeerAddress is sent to the bus name itself, so whichever process owns that name answers.
        if (sd_bus_message_new_method_call(d_->session->bus(), &m, busName.c_str(), path.c_str(), unknownInterface(), "PeerAddress") < 0)
            return CO_E_SERVER_EXEC_FAILURE;
        const bus::Message ask(m);
        const bus::Message reply = d_->session->call(m, usOf(d_->activationTimeout));
        const char* address = nullptr;
        std::int32_t hr = E_FAIL;
        if (!reply || sd_bus_message_is_method_error(reply.get(), nullptr)) {
            const sd_bus_error* e = reply ? sd_bus_message_get_error(reply.get()) : nullptr;
            qCWarning(lcBus, "%s: %s", busName.c_str(), e && e->message ? e->message : e && e->name ? e->name : "no answer");
            return CO_E_SERVER_EXEC_FAILURE;
        }
        if (sd_bus_message_read(reply.get(), "is", &hr, &address) < 0)
            return CO_E_SERVER_EXEC_FAILURE;
        if (FAILED(hr))
            return hr == E_FAIL ? CO_E_SERVER_EXEC_FAILURE : hr;
        // The sender of the reply is the owner's unique name, and it keys the peer and the route.
        const char* owner = sd_bus_message_get_sender(reply.get());
        if (!isUniqueName(owner))
            return CO_E_SERVER_EXEC_FAILURE;
        // One connection per process, whichever of its names led to it.
        if (const auto it = d_->peers.find(std::string_view(owner)); it != d_->peers.end())
            peer = it->second;
        else
            peer = d_->connectPeer(owner, address);
        if (!peer)
            return CO_E_SERVER_EXEC_FAILURE;
        d_->routes[busName] = owner;
    }
    sd_bus_message* m = nullptr;
    if (sd_bus_message_new_method_call(peer->conn->bus(), &m, nullptr, path.c_str(), unknownInterface(), "GetClassObject") < 0)
        return CO_E_SERVER_EXEC_FAILURE;
    const bus::Message ask(m);
    // The requested interface travels as text and is parsed back by serveClassObject.
    sd_bus_message_append_basic(m, 's', guidToString(riid).c_str());
    const bus::Message reply = peer->conn->call(m, usOf(d_->activationTimeout));
    std::int32_t hr = E_FAIL;
    if (!reply || sd_bus_message_is_method_error(reply.get(), nullptr) || sd_bus_message_read_basic(reply.get(), 'i', &hr) <= 0)
        return CO_E_SERVER_EXEC_FAILURE;
    if (FAILED(hr))
        return hr;
    // Reading the int moved past it, so decode starts at the (sot) reference that follows.
    if (std::strcmp(sd_bus_message_get_signature(reply.get(), 1), "i(sot)") != 0)
        return CO_E_SERVER_EXEC_FAILURE;
    Impl::Marshaller marshaller(*d_, peer);
    // The marshaller ties the decoded reference to this peer, so unmarshal checks it and builds a
    // proxy.
    bus::WireContext ctx{&marshaller, &riid};
    void* object = nullptr;
    if (const HRESULT dhr = bus::decode(reply.get(), WireType::Itf, &object, ctx); FAILED(dhr))
        return dhr;
    *ppv = object;
    return object ? S_OK : CO_E_SERVER_EXEC_FAILURE;
}

void DBusTransport::disconnectObject(IUnknown* object)
{
    if (object)
        d_->disconnectObject(object);
}

void DBusTransport::setCallTimeout(int ms)
{
    d_->callTimeout = ms;
}

void DBusTransport::setCallbackTimeout(int ms)
{
    d_->callbackTimeout = ms;
}

void DBusTransport::setActivationTimeout(int ms)
{
    d_->activationTimeout = ms;
}

QString DBusTransport::peerAddress()
{
    // The listener is created on first use. An empty string means it could not be.
    return d_->ensureListener() ? QString::fromStdString(d_->listener->address()) : QString();
}

void DBusTransport::acceptPeer(int fd)
{
    d_->acceptPeer(fd);
}

HRESULT DBusTransport::ping(const QString& busName)
{
    const std::shared_ptr<Impl::Peer> peer = d_->routedPeer(busName.toStdString());
    // Only bus names already routed by getClassObject can be pinged.
    if (!peer)
        return RPC_S_SERVER_UNAVAILABLE;
    sd_bus_message* m = nullptr;
    if (sd_bus_message_new_method_call(peer->conn->bus(), &m, nullptr, "/", unknownInterface(), "Ping") < 0)
        return E_OUTOFMEMORY;
    const bus::Message ask(m);
    const bus::Message reply = peer->conn->call(m, usOf(d_->callTimeout));
    return reply && !sd_bus_message_is_method_error(reply.get(), nullptr) ? S_OK : d_->errorResult(reply.get(), *peer);
}

std::size_t DBusTransport::peerConnections() const
{
    std::size_t n = 0;
    for (const auto& p : d_->unattached)
        n += p->conn->open();
    for (const auto& [name, p] : d_->peers)
        n += p->conn->open();
    return n;
}

std::size_t DBusTransport::refusedPeers() const
{
    return d_->refused;
}

std::size_t DBusTransport::exportedObjects() const
{
    return d_->exports.size();
}

unsigned long DBusTransport::referencesHeldBy(const QString& peer) const
{
    const std::string name = peer.toStdString();
    unsigned long n = 0;
    // This sums one process's counts across all exports.
    for (const auto& [id, e] : d_->exports)
        if (const auto it = e->refs.find(name); it != e->refs.end())
            n += it->second;
    return n;
}

std::size_t DBusTransport::proxyCount() const
{
    return d_->proxies.size();
}

bool DBusTransport::callbacksSuspended(const QString& peer) const
{
    const auto it = d_->peers.find(peer.toStdString());
    return it != d_->peers.end() && it->second->stalled;
}

std::size_t DBusTransport::callbacksInFlight(const QString& peer) const
{
    // An empty name sums over all attached peers. An unknown name gives 0.
    if (peer.isEmpty()) {
        std::size_t n = 0;
        for (const auto& [name, p] : d_->peers)
            n += p->inFlight;
        return n;
    }
    const auto it = d_->peers.find(peer.toStdString());
    return it == d_->peers.end() ? 0 : it->second->inFlight;
}

// ---------------------------------------------------------------------------------------
// The process's transport and the runtime's registrations

DBusTransport* processTransport()
{
    if (replacement)
        return replacement;
    // Threads other than the main one never create the transport. They get whatever already
    // exists, possibly null.
    if (sessionTransport || sessionTried || !onMainThread())
        return sessionTransport.get();
    sessionTried = true;
    auto t = std::make_unique<DBusTransport>();
    if (!t->connected()) {
        qCWarning(lcBus, "no session bus (%s): classes are served to this process only", qPrintable(t->lastError()));
        return nullptr;
    }
    sessionTransport = std::move(t);
    // Gone before the application object: its event loop watches the connections.
    qAddPostRoutine([] {
        std::erase_if(registrations, [](const Registration& r) { return r.transport == sessionTransport.get(); });
        sessionTransport.reset();
    });
    return sessionTransport.get();
}

void setProcessTransport(DBusTransport* transport)
{
    // Passing null returns processTransport to the session transport.
    replacement = transport;
}

namespace {

// The bus is the main thread's: what another thread asks for is done there, in order.
template <class F>
bool laterOnMainThread(F f)
{
    // Returns false when already on the main thread, so the caller goes on itself. Otherwise the
    // work is queued and the caller returns.
    if (onMainThread())
        return false;
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, std::move(f), Qt::QueuedConnection);
    return true;
}

void classRegistered(REFCLSID clsid, DWORD cookie)
{
    // The call re-enters itself on the main thread with the same clsid and cookie.
    if (laterOnMainThread([clsid, cookie] { classRegistered(clsid, cookie); }))
        return;
    DBusTransport* t = processTransport();
    if (!t)
        return;
    // The earliest registration of a class answers; the bus name is taken once.
    const bool first = std::none_of(registrations.begin(), registrations.end(),
                                    [&](const Registration& r) { return r.clsid == clsid && r.transport == t; });
    // Every cookie is recorded, so classRevoked can find it later, even when the class is already
    // served.
    registrations.push_back({cookie, clsid, t});
    if (!first)
        return;
    // A null object makes serveClassObject create instances through localClassObject.
    if (const HRESULT hr = t->registerClassObject(clsid, nullptr, true); FAILED(hr))
        qCWarning(lcBus, "%s is served to this process only%s", guidToString(clsid).c_str(),
                  hr == CO_E_OBJISREG ? ": another process owns its bus name" : "");
}

void classRevoked(DWORD cookie)
{
    if (laterOnMainThread([cookie] { classRevoked(cookie); }))
        return;
    const auto it = std::find_if(registrations.begin(), registrations.end(), [&](const Registration& r) { return r.cookie == cookie; });
    if (it == registrations.end())
        return;
    const Registration r = *it;
    registrations.erase(it);
    // The class stops being served only when its last cookie on that transport is revoked.
    const bool last = std::none_of(registrations.begin(), registrations.end(),
                                   [&](const Registration& o) { return o.clsid == r.clsid && o.transport == r.transport; });
    if (last)
        r.transport->revokeClassObject(r.clsid);
}

HRESULT classObjectOverBus(REFCLSID clsid, REFIID riid, void** ppv)
{
    // The bus name to ask for is a value under the class's LocalServer32 key. An empty or missing
    // value means the class is not served over the bus.
    const auto name = classesRoot().value(u"CLSID\\" + guidToWString(clsid) + u"\\LocalServer32", kBusNameValue);
    if (!name || name->empty())
        return REGDB_E_CLASSNOTREG;
    DBusTransport* t = processTransport();
    if (!t)
        return CO_E_SERVER_EXEC_FAILURE;
    return t->getClassObject(QString::fromStdU16String(*name), clsid, riid, ppv);
}

void objectDisconnected(IUnknown* object)
{
    // The captured reference keeps the object alive until the queued call runs.
    if (laterOnMainThread([hold = ComPtr<IUnknown>(object)] { objectDisconnected(hold.get()); }))
        return;
    // The loop iterates over a copy, because dropping an export may release objects whose end
    // changes the live list.
    for (DBusTransport::Impl* t : std::vector<DBusTransport::Impl*>(liveTransports))
        t->disconnectObject(object);
}

// This adapter passes the runtime's out-of-process hooks on to the functions above.
class BusOutOfProcess final : public OutOfProcess {
public:
    void classRegistered(REFCLSID clsid, DWORD cookie) override { com::classRegistered(clsid, cookie); }
    void classRevoked(DWORD cookie) override { com::classRevoked(cookie); }
    HRESULT classObject(REFCLSID clsid, REFIID riid, void** ppv) override { return classObjectOverBus(clsid, riid, ppv); }
    void objectDisconnected(IUnknown* object) override { com::objectDisconnected(object); }
};

}  // namespace

void installBusTransport()
{
    // The adapter is static, so it lives as long as the runtime may call it.
    static BusOutOfProcess transport;
    setOutOfProcess(&transport);
}

}  // namespace com
