#pragma once
// The out-of-process half of the COM layer: objects of this process that other processes
// call, and proxies through which this process calls theirs.
//
// The session bus finds a server: a class's bus name (which the bus starts the program for,
// through its service file) answers a client once with the address of a socket in the user's
// runtime folder, where the client opens a private peer-to-peer D-Bus connection to that
// process. Every call, answer and callback between the two then travels on that connection,
// never through the bus daemon; the server takes connections only from processes of its own
// user. Both sides speak D-Bus with sd-bus on the thread that made the transport, the
// application's main thread, whose event loop watches the connections: no thread of its own.
//
// An object handed to another process is exported at "/obj/<n>" and counts the references
// each other process (by its unique bus name) holds; a proxy holds one remote reference and
// gives it back when its last local reference goes. A process that closes its peer
// connection, or leaves the bus, releases every reference and lock it held. A call waits for
// its answer in a local event loop, so that calls coming in meanwhile (the server calling the
// client back) are served. The server's calls to a client's sink (IOPCDataCallback,
// IOPCShutdown) are sent without waiting, with a time-out: the server ignores their results,
// and a client that does not answer in time gets no further callbacks until it answers again.
#include <QString>
#include <cstddef>
#include <memory>

#include "platform/com/unknown.h"

namespace com {

class DBusTransport {
public:
    // Connects to the bus at address (a D-Bus address); an empty address is the session bus.
    explicit DBusTransport(const QString& address = {});
    // No bus at all: serves only the peer connections handed to it (acceptPeer), as the
    // process of that unique name. For tests.
    struct PeersOnly {
        QString name;
    };
    explicit DBusTransport(const PeersOnly& peersOnly);
    // Releases every reference other processes held here; proxies still held in this process
    // fail their calls with RPC_E_DISCONNECTED from then on.
    ~DBusTransport();
    DBusTransport(const DBusTransport&) = delete;
    DBusTransport& operator=(const DBusTransport&) = delete;

    bool connected() const;
    QString uniqueName() const;
    // Why the connection failed.
    QString lastError() const;

    // Serves the class object at classObjectPath(clsid), under busNameForClass(clsid) when
    // ownBusName. Without object the runtime's class table gives it (CoRegisterClassObject).
    // CO_E_OBJISREG, and no log line, when the bus name belongs to another process; E_FAIL
    // without a connection or when the bus refuses the name.
    HRESULT registerClassObject(REFCLSID clsid, IUnknown* object, bool ownBusName = true);
    void revokeClassObject(REFCLSID clsid);
    // The class object of clsid from the process owning busName, which the bus starts when
    // none does. CO_E_SERVER_EXEC_FAILURE when it cannot be started or reached in time.
    HRESULT getClassObject(const QString& busName, REFCLSID clsid, REFIID riid, void** ppv);

    // Cuts the object off from every other process (CoDisconnectObject).
    void disconnectObject(IUnknown* object);

    // Time-outs in milliseconds: calls into other processes (25 s), callbacks into clients
    // (2 s), starting a server by activation (25 s).
    void setCallTimeout(int ms);
    void setCallbackTimeout(int ms);
    void setActivationTimeout(int ms);

    // "unix:path=…" of the socket where other processes open their peer connections to this
    // one, made at the first need; empty when it cannot be made (lastError says why).
    QString peerAddress();
    // Serves a connected socket (taken over) as a peer connection, as one coming to
    // peerAddress() is: refused unless the process at its other end is of this user.
    void acceptPeer(int fd);
    // An empty call to the process serving busName, over the peer connection a class object
    // of it came on: the floor under every call. RPC_S_SERVER_UNAVAILABLE without one.
    HRESULT ping(const QString& busName);
    // Open peer connections; connections refused for another user.
    std::size_t peerConnections() const;
    std::size_t refusedPeers() const;

    // Objects exported to other processes.
    std::size_t exportedObjects() const;
    // References the process with that unique name holds here.
    unsigned long referencesHeldBy(const QString& peer) const;
    // Remote objects this process holds proxies for.
    std::size_t proxyCount() const;
    // The peer did not answer a callback in time and gets none until it answers again.
    bool callbacksSuspended(const QString& peer) const;
    // Callbacks sent to the peer (to any peer when empty) and not yet answered.
    std::size_t callbacksInFlight(const QString& peer = {}) const;

    class Impl;

private:
    std::unique_ptr<Impl> d_;
};

// The transport of this process on the session bus, connected at the first use on the main
// thread of a Qt application; nullptr without one or without a bus. setProcessTransport puts
// another in its place (not owned; nullptr returns to the session bus).
DBusTransport* processTransport();
void setProcessTransport(DBusTransport* transport);

// Installs the bus as the runtime's transport to other processes (com::setOutOfProcess): class
// objects registered for a local server are offered through processTransport(), and a class
// of another program is reached through the bus name its class registration names. The
// program does this once at start, before it registers its class objects.
void installBusTransport();

}  // namespace com
