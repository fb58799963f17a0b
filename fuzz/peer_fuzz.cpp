// The server's end of a peer connection on any bytes a client process could send once it has
// connected: the authentication lines, then messages (attaching, asking for a class object,
// calls with their arguments, releases). Whatever comes, the server answers each call it can
// read with a result and refuses what is malformed, or closes the connection; and once the
// client's side is closed, everything the client held is released: no peer connection, no
// exported object, no object alive, no class lock, no task memory left behind.
//
// The seeds in corpus/peer/ are whole sessions of a client as it sent them after connecting,
// written by build-fuzz/fuzz/peer_seeds.
#include <QCoreApplication>
#include <QLoggingCategory>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "fuzz_check.h"
#include "platform/com/alloc.h"
#include "platform/com/bus/dbus_transport.h"
#include "tests/com/bus/bus_widget.h"

namespace {

// The server process's unique bus name; a client's own objects name the one it attached with.
const QString kServerName = QStringLiteral(":1.1");

void pump()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    // Outside any event loop Qt would keep what a closed connection left to delete.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Reads and drops what the server wrote; true once it closed its end.
bool drained(int fd)
{
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n > 0)
            continue;
        return n == 0 || errno != EAGAIN;
    }
}

void serve(const std::uint8_t* data, std::size_t size)
{
    const auto factory = com::makeCom<comtest::WidgetFactory>();
    com::DBusTransport server(com::DBusTransport::PeersOnly{kServerName});
    FUZZ_CHECK(server.registerClassObject(comtest::CLSID_BusWidget, factory.get(), false) == S_OK);
    int fds[2];
    FUZZ_CHECK(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) == 0);
    server.acceptPeer(fds[0]);
    // An input fits the socket's buffer; the client then stops sending.
    std::size_t sent = 0;
    while (sent < size) {
        const ssize_t n = ::send(fds[1], data + sent, size - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += static_cast<std::size_t>(n);
    }
    ::shutdown(fds[1], SHUT_WR);
    bool closed = false;
    for (int i = 0; i < 100000 && !closed; ++i) {
        pump();
        closed = drained(fds[1]);
    }
    FUZZ_CHECK(closed);
    ::close(fds[1]);
    // The server's end takes a few turns of the loop to wind down.
    for (int i = 0; i < 1000 && server.peerConnections() > 0; ++i)
        pump();
    FUZZ_CHECK(server.peerConnections() == 0);
    FUZZ_CHECK(server.exportedObjects() == 0);
    FUZZ_CHECK(comtest::BusWidget::alive == 0);
    FUZZ_CHECK(factory->locks == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static int argc = 1;
    static char name[] = "peer_fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    static const com::ApartmentScope apartment;
    // Each input's leaving would be logged.
    QLoggingCategory::setFilterRules(QStringLiteral("vx.com.dbus=false"));
    const std::size_t before = com::taskAllocStats().liveBlocks;
    serve(data, size);
    // What the connection's end left to the event loop.
    pump();
    FUZZ_CHECK(com::taskAllocStats().liveBlocks == before);
    return 0;
}
