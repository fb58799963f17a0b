// peer_seeds DIR: writes the seeds of the peer fuzz target, each a whole session of a client
// as it sends it after connecting: the authentication lines (sd-bus names no user, so that the
// server takes it from any), then its calls, built with sd-bus and the transport's own
// encoding, addressed to the objects the fuzz target's server hands out in that order.
#include <systemd/sd-bus.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/com/bus/dbus_names.h"
#include "platform/com/bus/dbus_wire.h"
#include "platform/com/opcda.h"
#include "platform/com/persist.h"
#include "platform/com/safearray.h"
#include "tests/com/bus/bus_widget.h"

namespace {

constexpr char kClient[] = ":1.7";
constexpr char kItf[] = "org.vorn.Com.";

// One session: the calls it makes, each built on the client's connection.
struct Session {
    const char* name;
    std::function<void(sd_bus*)> calls;
};

sd_bus_message* call(sd_bus* bus, const std::string& path, const std::string& itf, const char* member)
{
    sd_bus_message* m = nullptr;
    sd_bus_message_new_method_call(bus, &m, nullptr, path.c_str(), (kItf + itf).c_str(), member);
    return m;
}

// A call that wants its answer (sd-bus sends one without a cookie as wanting none).
void send(sd_bus* bus, sd_bus_message* m)
{
    std::uint64_t cookie = 0;
    sd_bus_send(bus, m, &cookie);
    sd_bus_message_unref(m);
}

std::string iid(REFIID id)
{
    return com::guidToString(id);
}

// Attaching, the class object (/obj/1) and an object of the class (/obj/2) as riid.
void start(sd_bus* bus, REFIID riid)
{
    sd_bus_message* m = call(bus, "/", "IUnknown", "Attach");
    sd_bus_message_append(m, "s", kClient);
    send(bus, m);
    m = call(bus, com::classObjectPath(comtest::CLSID_BusWidget), "IUnknown", "GetClassObject");
    sd_bus_message_append(m, "s", iid(IID_IClassFactory).c_str());
    send(bus, m);
    m = call(bus, "/obj/1", "IClassFactory", "CreateInstance");
    sd_bus_message_append(m, "u(sot)s", 1u, "", "/", std::uint64_t(0), iid(riid).c_str());
    send(bus, m);
}

void release(sd_bus* bus, const char* path, std::uint32_t count)
{
    sd_bus_message* m = call(bus, path, "IUnknown", "Release");
    sd_bus_message_append(m, "u", count);
    sd_bus_send(bus, m, nullptr);
    sd_bus_message_unref(m);
}

// The bytes the client wrote: its authentication, then the messages.
std::string record(const Session& s)
{
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        return {};
    sd_bus* bus = nullptr;
    sd_bus_new(&bus);
    sd_bus_set_fd(bus, sv[0], sv[0]);
    sd_bus_negotiate_fds(bus, 0);
    sd_bus_start(bus);
    s.calls(bus);
    // The server's side of the authentication: the client offers no user, asks for none back.
    std::string bytes;
    char c = 0;
    while (sd_bus_process(bus, nullptr) > 0) {
    }
    while (bytes.find("BEGIN\r\n") == std::string::npos && ::read(sv[1], &c, 1) == 1)
        bytes += c;
    const char ok[] = "DATA\r\nOK 00112233445566778899aabbccddeeff\r\n";
    if (::write(sv[1], ok, sizeof ok - 1) != sizeof ok - 1)
        return {};
    sd_bus_flush(bus);
    sd_bus_close_unref(bus);
    char buffer[65536];
    for (ssize_t n; (n = ::read(sv[1], buffer, sizeof buffer)) > 0;)
        bytes.append(buffer, static_cast<std::size_t>(n));
    ::close(sv[1]);
    return bytes;
}

void appendVariants(sd_bus_message* m, const std::vector<com::Variant>& values)
{
    sd_bus_message_open_container(m, 'a', "(qv)");
    for (const com::Variant& v : values)
        com::bus::encodeVariant(m, *v.get());
    sd_bus_message_close_container(m);
}

const std::vector<Session> kSessions = {
    {"file",
     [](sd_bus* bus) {
         start(bus, IID_IPersistFile);
         send(bus, call(bus, "/obj/2", "IPersistFile", "GetCurFile"));
         sd_bus_message* m = call(bus, "/obj/2", "IPersistFile", "Load");
         sd_bus_message_append(m, "usu", 0u, "other.cfg", 0u);
         send(bus, m);
         send(bus, call(bus, "/obj/2", "IPersistFile", "IsDirty"));
         release(bus, "/obj/2", 1);
         release(bus, "/obj/1", 1);
     }},
    {"values",
     [](sd_bus* bus) {
         start(bus, IID_IOPCSyncIO);
         std::vector<com::Variant> values(5);
         values[0].setI4(-5);
         values[1].setString(std::u16string_view(u"Grüße ✓"));
         values[2].setBool(true);
         values[3].setR4(1.5f);
         const double a = 1.25, b = -2.5;
         SAFEARRAY* psa = SafeArrayCreateVector(VT_R8, 2, 2);
         static_cast<double*>(psa->pvData)[0] = a;
         static_cast<double*>(psa->pvData)[1] = b;
         values[4].setArray(psa);
         const std::uint32_t handles[] = {0, 1, 2, 3, 4};
         sd_bus_message* m = call(bus, "/obj/2", "IOPCSyncIO", "Write");
         sd_bus_message_append(m, "uu", 0u, 5u);
         sd_bus_message_append_array(m, 'u', handles, sizeof handles);
         appendVariants(m, values);
         send(bus, m);
         m = call(bus, "/obj/2", "IOPCSyncIO", "Read");
         sd_bus_message_append(m, "uiu", 0u, int(OPC_DS_CACHE), 5u);
         sd_bus_message_append_array(m, 'u', handles, sizeof handles);
         send(bus, m);
         release(bus, "/obj/2", 1);
     }},
    {"sinks",
     [](sd_bus* bus) {
         start(bus, IID_IConnectionPointContainer);
         sd_bus_message* m = call(bus, "/obj/2", "IConnectionPointContainer", "FindConnectionPoint");
         sd_bus_message_append(m, "us", 0u, iid(IID_IOPCShutdown).c_str());
         send(bus, m);
         // A sink that is a string enumerator too: Save asks it for a name (and gets no answer).
         m = call(bus, "/obj/3", "IConnectionPoint", "Advise");
         sd_bus_message_append(m, "u(sot)", 0u, kClient, "/sink", (std::uint64_t(1) << 1) | (std::uint64_t(1) << 26));
         send(bus, m);
         m = call(bus, "/obj/2", "IPersistFile", "Save");
         sd_bus_message_append(m, "usi", 1u, "", 0);
         send(bus, m);
         m = call(bus, "/obj/3", "IConnectionPoint", "Unadvise");
         sd_bus_message_append(m, "uu", 0u, 1u);
         send(bus, m);
     }},
    {"browse",
     [](sd_bus* bus) {
         start(bus, IID_IOPCBrowseServerAddressSpace);
         sd_bus_message* m = call(bus, "/obj/2", "IOPCBrowseServerAddressSpace", "BrowseOPCItemIDs");
         sd_bus_message_append(m, "uisqu", 0u, int(OPC_FLAT), "", 0, 0u);
         send(bus, m);
         m = call(bus, "/obj/3", "IEnumString", "Next");
         sd_bus_message_append(m, "uu", 0u, 2u);
         send(bus, m);
         send(bus, call(bus, "/obj/3", "IEnumString", "Clone"));
         m = call(bus, "/obj/3", "IEnumString", "Skip");
         sd_bus_message_append(m, "uu", 0u, 1u);
         send(bus, m);
         send(bus, call(bus, "/obj/3", "IEnumString", "Reset"));
     }},
    {"locks",
     [](sd_bus* bus) {
         start(bus, IID_IUnknown);
         sd_bus_message* m = call(bus, "/obj/1", "IClassFactory", "LockServer");
         sd_bus_message_append(m, "ui", 0u, 1);
         send(bus, m);
         send(bus, call(bus, "/", "IUnknown", "Ping"));
     }},
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: peer_seeds DIR\n");
        return 2;
    }
    for (const Session& s : kSessions) {
        const std::string bytes = record(s);
        std::ofstream(std::string(argv[1]) + "/" + s.name, std::ios::binary) << bytes;
        std::printf("%s: %zu bytes\n", s.name, bytes.size());
    }
    return 0;
}
