// bench_dbus: what calls from another process cost an OPC client, as a ratio to the same
// calls made in-process.
//
// Starts a bus of its own (dbus-daemon on a temporary configuration, never the user's session
// bus) and itself a second time as the server process ("--serve <address>"), which offers the
// server's class on that bus; this process is the client, which reaches the server over its
// peer connection. Both hold one station of 10,000 simulated variables. Reports, three runs
// each, beside the in-process figures:
//   - round trips per second of a synchronous cache read of 1 and of 1,000 items;
//   - item changes per second delivered to one subscribed client: one group of 10,000 active
//     items, every value changed at every pulse, the changes batched per group and pulse as
//     OnDataChange carries them;
//   - beside the one-item read, in the same run: an empty round trip over the peer connection
//     and a plain request and answer over a unix socketpair between two processes (the floor),
//     each with its context switches per call (both processes, all threads);
//   - the same three with both processes on one core, and the CPU time each call costs them;
//   - the bound of the 1,000-item read: its answer's item states written into a message with
//     the transport's wire code and read back, in this process, with no transport at all.
// With --quick: 1,000 variables, one short run of each.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "comm/channels/vx_comm.h"
#include "comm/model/vx_classes.h"
#include "comm/model/vx_station.h"
#include "comm/model/vx_variable.h"
#include "comm/settings/vx_def.h"
#include "opc/opc_globals.h"
#include "opc/opc_group.h"
#include "opc/opc_register.h"
#include "opc/opc_server.h"
#include "opc/opc_typelib.h"
#include "platform/clock.h"
#include "platform/com/alloc.h"
#include "platform/com/bus/dbus_names.h"
#include "platform/com/bus/dbus_transport.h"
#include "platform/com/bus/dbus_wire.h"
#include "platform/com/registry.h"
#include "platform/com/runtime.h"
#include "platform/text.h"
#include "tests/private_bus.h"
#include "tools/bench_common/bench_common.h"

namespace {

struct Sizes {
    int variables = 10000;
    int subscribed = 10000;
    int runs = 3;
    double seconds = 1.5;  // per measurement
};
constexpr Sizes kQuickSizes{1000, 1000, 1, 0.25};
// Both processes take them from their command line.
Sizes sizes;

constexpr DWORD kRate = 100;  // ms
// Pulses the server runs ahead of what the client has answered.
constexpr std::size_t kCallbackWindow = 4;

// --- the plant both processes hold

struct Plant {
    plat::ManualClock clock{46000.5};
    std::vector<vx::TVariable*> variables;
    std::unique_ptr<opc::TServer> registry;

    Plant()
    {
        plat::setClock(&clock);
        vx::Language = 1;
        vx::InitializeComm();
        vx::TStation* st = vx::StationList->AddStation();
        st->Name = "St";
        for (int i = 0; i < sizes.variables; ++i)
            variables.push_back(bench::addFixedVariable(st, "V" + std::to_string(i), i));
        registry = std::make_unique<opc::TServer>();
        opc::OPCRegistry = registry.get();
        opc::OPCLockGuard lock(opc::OPCLock);
        for (vx::TVariable* v : variables)
            registry->AddItem({v->GetFullName(), v->RequestedType, true, true, v});
        registry->SortItems();
    }
    ~Plant()
    {
        opc::OPCRegistry = nullptr;
        registry.reset();
        vx::FinalizeComm();
        plat::setClock(nullptr);
    }

    // Every value changes, then one pulse a period later.
    void changeAndPulse()
    {
        static SHORT round = 0;
        ++round;
        for (vx::TVariable* v : variables)
            v->Value.setI2(static_cast<SHORT>(round));
        clock.advanceMs(kRate);
        opc::PulseAllServers(false, clock.now());
    }
    // Whether some group has a client's sink to call.
    bool subscribed() const
    {
        for (opc::TDA2* s : registry->Servers)
            if (s)
                for (opc::TOPCGroup* g : s->Groups)
                    if (g && g->DataCallback)
                        return true;
        return false;
    }
};

IClassFactory* serverFactory()
{
    for (const auto& f : opc::ClassFactories())
        if (f.ClassID == CLSID_DA2)
            return f.Factory.get();
    return nullptr;
}

// --- the server process

int serve(const QString& address)
{
    Plant plant;
    com::ApartmentScope apartment;
    com::DBusTransport transport(address);
    if (!transport.connected() || FAILED(transport.registerClassObject(CLSID_DA2, serverFactory()))) {
        std::fprintf(stderr, "server: %s\n", qPrintable(transport.lastError()));
        return 1;
    }
    // Pulses as fast as a subscribed client takes the changes; idle otherwise, so that the
    // reads are measured against a server that waits for them.
    QTimer pump;
    QObject::connect(&pump, &QTimer::timeout, [&] {
        if (!plant.subscribed()) {
            pump.setInterval(20);
            return;
        }
        pump.setInterval(0);
        if (transport.callbacksInFlight() < kCallbackWindow)
            plant.changeAndPulse();
    });
    pump.start(20);
    std::printf("ready\n");
    std::fflush(stdout);
    return QCoreApplication::exec();
}

// --- the client's side

class CountingSink : public com::ComObject<IOPCDataCallback> {
public:
    long long values = 0;
    HRESULT OnDataChange(DWORD, OPCHANDLE, HRESULT, HRESULT, DWORD count, OPCHANDLE*, VARIANT*, WORD*, FILETIME*, HRESULT*) override
    {
        values += count;
        return S_OK;
    }
    HRESULT OnReadComplete(DWORD, OPCHANDLE, HRESULT, HRESULT, DWORD, OPCHANDLE*, VARIANT*, WORD*, FILETIME*, HRESULT*) override
    {
        return S_OK;
    }
    HRESULT OnWriteComplete(DWORD, OPCHANDLE, HRESULT, DWORD, OPCHANDLE*, HRESULT*) override { return S_OK; }
    HRESULT OnCancelComplete(DWORD, OPCHANDLE) override { return S_OK; }
};

struct Group {
    com::ComPtr<IOPCItemMgt> mgt;
    com::ComPtr<IOPCSyncIO> sync;
    std::vector<OPCHANDLE> handles;
    DWORD cookie = 0;
    com::ComPtr<IConnectionPoint> point;
};

bool makeGroup(IOPCServer* server, int items, Group& g)
{
    OPCHANDLE handle = 0;
    DWORD revised = 0;
    com::ComPtr<IUnknown> unk;
    if (FAILED(server->AddGroup(u"", TRUE, kRate, 1, nullptr, nullptr, 0, &handle, &revised, IID_IOPCItemMgt, unk.put())))
        return false;
    unk.as(g.mgt);
    unk.as(g.sync);
    std::vector<std::u16string> ids;
    for (int i = 0; i < items; ++i)
        ids.push_back(plat::utf8ToUtf16("St.V" + std::to_string(i)));
    std::vector<OPCITEMDEF> defs(static_cast<std::size_t>(items));
    for (int i = 0; i < items; ++i) {
        defs[i] = OPCITEMDEF{};
        defs[i].szItemID = ids[i].data();
        defs[i].bActive = TRUE;
        defs[i].hClient = static_cast<OPCHANDLE>(i);
    }
    OPCITEMRESULT* results = nullptr;
    HRESULT* errors = nullptr;
    if (g.mgt->AddItems(static_cast<DWORD>(items), defs.data(), &results, &errors) != S_OK)
        return false;
    for (int i = 0; i < items; ++i)
        g.handles.push_back(results[i].hServer);
    CoTaskMemFree(results);
    CoTaskMemFree(errors);
    return true;
}

// One synchronous cache read of the group's items, its answer freed.
bool readOnce(Group& g)
{
    const auto n = static_cast<DWORD>(g.handles.size());
    OPCITEMSTATE* states = nullptr;
    HRESULT* errors = nullptr;
    if (FAILED(g.sync->Read(OPC_DS_CACHE, n, g.handles.data(), &states, &errors)))
        return false;
    for (DWORD i = 0; i < n; ++i)
        VariantClear(&states[i].vDataValue);
    CoTaskMemFree(states);
    CoTaskMemFree(errors);
    return true;
}

// Synchronous cache reads of the group's items per second.
double readsPerSecond(Group& g)
{
    long long calls = 0;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < sizes.seconds * 1000) {
        if (!readOnce(g))
            return 0;
        ++calls;
    }
    return calls * 1000.0 / static_cast<double>(timer.elapsed());
}

bool subscribe(Group& g, CountingSink* sink)
{
    com::ComPtr<IConnectionPointContainer> cpc;
    if (FAILED(g.mgt.as(cpc)) || FAILED(cpc->FindConnectionPoint(IID_IOPCDataCallback, g.point.put())))
        return false;
    return SUCCEEDED(g.point->Advise(sink->unknown(), &g.cookie));
}

// Item changes per second reaching the sink while the server pulses (over the bus) or while
// this process pulses its own plant (in-process).
double changesPerSecond(CountingSink& sink, Plant* local)
{
    auto wait = [](int ms) {
        QEventLoop loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
    };
    if (!local)
        wait(300);  // the server gets going
    const long long before = sink.values;
    QElapsedTimer timer;
    timer.start();
    if (local) {
        while (timer.elapsed() < sizes.seconds * 1000)
            local->changeAndPulse();
    } else {
        wait(static_cast<int>(sizes.seconds * 1000));
    }
    return (sink.values - before) * 1000.0 / static_cast<double>(timer.elapsed());
}

struct Figures {
    double one = 0, thousand = 0, changes = 0;
};

// --- one call at a time, with what it costs both processes

// The voluntary and involuntary context switches of a process's threads so far, and the CPU
// time they took (seconds).
struct ProcessCost {
    long long switches = 0;
    double cpu = 0;
};

ProcessCost processCost(pid_t pid)
{
    ProcessCost c;
    const QString task = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString& thread : QDir(task).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        std::ifstream status((task + QLatin1Char('/') + thread + QStringLiteral("/status")).toStdString());
        for (std::string line; std::getline(status, line);)
            if (line.find("ctxt_switches:") != std::string::npos)
                c.switches += std::stoll(line.substr(line.find(':') + 1));
    }
    // Fields 14 and 15 of the process's stat: user and system time in clock ticks.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long long ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i >= 14)
            ticks += std::stoll(field);
    c.cpu = static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    return c;
}

struct Rate {
    double perSecond = 0;
    double switchesPerCall = 0;
    double cpuUsPerCall = 0;  // of both processes
};

// Calls one after the other for a while; other is the process answering them.
Rate callRate(const std::function<bool()>& call, pid_t other)
{
    const ProcessCost selfBefore = processCost(::getpid());
    const ProcessCost otherBefore = processCost(other);
    long long calls = 0;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < sizes.seconds * 1000) {
        if (!call())
            return {};
        ++calls;
    }
    const double elapsed = static_cast<double>(timer.elapsed());
    const ProcessCost selfAfter = processCost(::getpid());
    const ProcessCost otherAfter = processCost(other);
    Rate r;
    r.perSecond = static_cast<double>(calls) * 1000.0 / elapsed;
    r.switchesPerCall = static_cast<double>(selfAfter.switches - selfBefore.switches + otherAfter.switches - otherBefore.switches) /
                        static_cast<double>(calls);
    r.cpuUsPerCall = (selfAfter.cpu - selfBefore.cpu + otherAfter.cpu - otherBefore.cpu) * 1e6 / static_cast<double>(calls);
    return r;
}

// The floor: a request and its answer of 32 bytes each over a unix socketpair, to a child
// process that answers at once with plain system calls.
Rate socketpairRate()
{
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(sv[0]);
        char buffer[32];
        while (bench::readAll(sv[1], buffer, sizeof buffer) && bench::writeAll(sv[1], buffer, sizeof buffer)) {
        }
        ::_exit(0);
    }
    ::close(sv[1]);
    char buffer[32] = {};
    const Rate r = callRate([&] { return bench::writeAll(sv[0], buffer, sizeof buffer) && bench::readAll(sv[0], buffer, sizeof buffer); },
                            child);
    ::close(sv[0]);
    ::waitpid(child, nullptr, 0);
    return r;
}

// Both processes on the CPU this one runs on (true), or back on every CPU (false).
void shareOneCore(pid_t server, bool one)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (one) {
        CPU_SET(::sched_getcpu(), &set);
    } else {
        for (int cpu = 0; cpu < CPU_SETSIZE && cpu < static_cast<int>(::sysconf(_SC_NPROCESSORS_CONF)); ++cpu)
            CPU_SET(cpu, &set);
    }
    ::sched_setaffinity(0, sizeof set, &set);
    ::sched_setaffinity(server, sizeof set, &set);
}

// A one-item read, an empty round trip over the peer connection and the socketpair's request
// and answer, one after the other: runs of them all, so that they see the same machine.
struct Floor {
    Rate read, ping, pair;
};

std::vector<Floor> floors(com::DBusTransport& transport, const QString& busName, Group& one, pid_t server)
{
    auto read = [&] { return readOnce(one); };
    std::vector<Floor> runs;
    for (int r = 0; r < sizes.runs; ++r)
        runs.push_back({callRate(read, server), callRate([&] { return transport.ping(busName) == S_OK; }, server), socketpairRate()});
    return runs;
}

void floorRows(bench::Report& report, const char* title, const std::vector<Floor>& runs)
{
    std::printf("%s\n", title);
    if (runs.empty())
        report.fail(std::string("no rounds of ") + title);
    auto rates = [&](const char* what, Rate Floor::*field) {
        std::printf("  %-36s", what);
        for (const Floor& f : runs)
            std::printf("  %9.0f/s %4.1f cs %6.1f us", report.positive(what, (f.*field).perSecond), (f.*field).switchesPerCall,
                        (f.*field).cpuUsPerCall);
        std::printf("\n");
    };
    rates("synchronous read, 1 item", &Floor::read);
    rates("empty round trip, peer connection", &Floor::ping);
    rates("plain unix socketpair (the floor)", &Floor::pair);
    std::printf("  %-36s", "read / socketpair");
    for (const Floor& f : runs)
        std::printf("  %30.2f", f.pair.perSecond > 0 ? f.read.perSecond / f.pair.perSecond : 0.0);
    std::printf("\n");
}

// The message API's part of a read of items: their states written into an answer and read
// back as a client reads them, timed apart (microseconds per answer). The messages belong to
// a connection whose other end never answers: it is closed unflushed, as a flush would wait.
struct WireCost {
    double writeUs = 0, readUs = 0;
};

WireCost wireCost(int items)
{
    int sv[2];
    sd_bus* bus = nullptr;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        return {};
    WireCost cost;
    if (sd_bus_new(&bus) >= 0 && sd_bus_set_fd(bus, sv[0], sv[0]) >= 0 && sd_bus_start(bus) >= 0) {
        std::vector<OPCITEMSTATE> states(static_cast<std::size_t>(items));
        for (int i = 0; i < items; ++i) {
            states[i].hClient = static_cast<OPCHANDLE>(i);
            states[i].ftTimeStamp = com::dateTimeToUtcFileTime(46000.5);
            states[i].wQuality = OPC_QUALITY_GOOD;
            states[i].vDataValue.vt = VT_I2;
            states[i].vDataValue.iVal = static_cast<SHORT>(i % 1000);
        }
        std::vector<OPCITEMSTATE> read(states.size());
        com::bus::WireContext ctx;
        double writing = 0, reading = 0;
        long long answers = 0;
        QElapsedTimer timer, part;
        timer.start();
        bool good = true;
        while (good && timer.elapsed() < sizes.seconds * 1000) {
            sd_bus_message* m = nullptr;
            part.start();
            good = sd_bus_message_new_method_call(bus, &m, nullptr, "/", "org.vorn.Bench", "Read") >= 0 &&
                   SUCCEEDED(com::bus::encodeArray(m, com::bus::WireType::ItemState, states.data(), states.size(), ctx));
            writing += static_cast<double>(part.nsecsElapsed());
            good = good && sd_bus_message_seal(m, static_cast<std::uint64_t>(answers + 1), 0) >= 0 && sd_bus_message_rewind(m, 1) >= 0;
            std::size_t count = 0;
            part.start();
            std::memset(static_cast<void*>(read.data()), 0, read.size() * sizeof(OPCITEMSTATE));
            good = good && SUCCEEDED(com::bus::decodeArrayInto(m, com::bus::WireType::ItemState, read.data(), read.size(), count, ctx)) &&
                   count == read.size();
            com::bus::releaseArray(com::bus::WireType::ItemState, read.data(), count);
            reading += static_cast<double>(part.nsecsElapsed());
            sd_bus_message_unref(m);
            ++answers;
        }
        if (good && answers > 0)
            cost = {writing / 1000.0 / static_cast<double>(answers), reading / 1000.0 / static_cast<double>(answers)};
    }
    sd_bus_close_unref(bus);
    ::close(sv[1]);
    return cost;
}

bool measure(IOPCServer* server, Plant* local, std::vector<Figures>& runs)
{
    Group one, thousand, subscribed;
    if (!makeGroup(server, 1, one) || !makeGroup(server, 1000, thousand) || !makeGroup(server, sizes.subscribed, subscribed))
        return false;
    auto sink = com::makeCom<CountingSink>();
    for (int r = 0; r < sizes.runs; ++r) {
        Figures f;
        f.one = readsPerSecond(one);
        f.thousand = readsPerSecond(thousand);
        runs.push_back(f);
    }
    if (!subscribe(subscribed, sink.get()))
        return false;
    for (int r = 0; r < sizes.runs; ++r)
        runs[static_cast<std::size_t>(r)].changes = changesPerSecond(*sink.get(), local);
    subscribed.point->Unadvise(subscribed.cookie);
    return true;
}

void row(bench::Report& report, const char* what, const std::string& unit, const std::vector<Figures>& local,
         const std::vector<Figures>& bus, double Figures::*field)
{
    std::printf("%-34s %s\n", what, unit.c_str());
    for (int r = 0; r < sizes.runs; ++r) {
        const double a = report.positive(what, local[static_cast<std::size_t>(r)].*field);
        const double b = report.positive(what, bus[static_cast<std::size_t>(r)].*field);
        std::printf("  run %d: in-process %12.0f   bus %12.0f   in-process / bus %7.1f\n", r + 1, a, b, b > 0 ? a / b : 0.0);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const bool quick = bench::quickMode(argc, argv);
    if (quick)
        sizes = kQuickSizes;
    std::string serveAt;
    if (!bench::parseArguments(argc, argv, {}, {}, {{"--serve", &serveAt}})) {
        std::fprintf(stderr, "usage: bench_dbus [--quick]\n");
        return 2;
    }
    if (!serveAt.empty())
        return serve(QString::fromStdString(serveAt));

    const vxtest::PrivateBus privateBus;
    const QString address = privateBus.address();
    if (address.isEmpty()) {
        std::fprintf(stderr, "bench_dbus: cannot start dbus-daemon: %s\n", privateBus.error().c_str());
        return 1;
    }
    {
        std::ifstream loadavg("/proc/loadavg");
        std::string load;
        std::getline(loadavg, load);
        std::printf("bench_dbus: machine load (1, 5, 15 min, running/all, last pid): %s\n", load.c_str());
    }
    QProcess server;
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList serverArguments{QStringLiteral("--serve"), address};
    if (quick)
        serverArguments << QStringLiteral("--quick");
    server.start(QCoreApplication::applicationFilePath(), serverArguments);
    if (!server.waitForReadyRead(30000)) {
        std::fprintf(stderr, "bench_dbus: the server process did not start\n");
        return 1;
    }

    int result = 0;
    {
        Plant plant;
        com::ApartmentScope apartment;
        std::vector<Figures> local, bus;
        {
            auto object = com::makeCom<opc::TDA2>();
            com::ComPtr<IOPCServer> s;
            object.as(s);
            if (!measure(s.get(), &plant, local)) {
                std::fprintf(stderr, "bench_dbus: the calls in-process failed\n");
                result = 1;
            }
        }
        com::DBusTransport transport(address);
        com::setProcessTransport(&transport);
        com::installBusTransport();
        const std::string name = com::busNameForClass(CLSID_DA2);
        com::classesRoot().setValue(u"CLSID\\" + com::guidToWString(CLSID_DA2) + u"\\LocalServer32", com::kBusNameValue,
                                    std::u16string(name.begin(), name.end()));
        com::ComPtr<IOPCServer> remote;
        if (FAILED(CoCreateInstance(CLSID_DA2, nullptr, CLSCTX_LOCAL_SERVER, IID_IOPCServer, remote.putVoid())) ||
            !measure(remote.get(), nullptr, bus)) {
            std::fprintf(stderr, "bench_dbus: the calls over the bus failed\n");
            result = 1;
        }
        std::vector<Floor> spread, oneCore;
        Group one;
        const auto serverPid = static_cast<pid_t>(server.processId());
        if (result == 0 && makeGroup(remote.get(), 1, one)) {
            spread = floors(transport, QString::fromStdString(name), one, serverPid);
            shareOneCore(serverPid, true);
            oneCore = floors(transport, QString::fromStdString(name), one, serverPid);
            shareOneCore(serverPid, false);
        }
        std::vector<WireCost> wire;
        for (int r = 0; r < sizes.runs; ++r)
            wire.push_back(wireCost(1000));
        one = Group();
        remote = nullptr;
        com::setProcessTransport(nullptr);
        if (result == 0) {
            bench::Report report("bench_dbus");
            std::printf("bench_dbus: the OPC server over a private message bus (server in a process of its own) beside in-process\n");
            row(report, "synchronous read, 1 item", "(calls/s)", local, bus, &Figures::one);
            row(report, "synchronous read, 1,000 items", "(calls/s)", local, bus, &Figures::thousand);
            row(report, "data changes to one client",
                "(item changes/s, " + std::to_string(sizes.subscribed) + " items a pulse)", local, bus, &Figures::changes);
            floorRows(report, "one call after the other (calls/s, context switches and CPU time per call of both processes):",
                      spread);
            floorRows(report, "the same with both processes on one core:", oneCore);
            std::printf("the 1,000-item read's answer through the wire code alone, no transport (us per answer):\n");
            for (const WireCost& w : wire)
                std::printf("  writing %7.1f   reading %7.1f   so at most %6.0f calls/s\n", report.positive("writing the answer", w.writeUs),
                            report.positive("reading the answer", w.readUs), 1e6 / (w.writeUs + w.readUs));
            result = report.status();
        }
    }
    server.terminate();
    server.waitForFinished(5000);
    return result;
}
