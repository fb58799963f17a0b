/*
 * Helpers shared by the benchmark programs: steady-clock timing, core pinning and CPU time,
 * whole-block pipe transfers, nearest-rank statistics, a Report that counts impossible figures, a
 * forked child joined by pipes, argument parsing and plant variables. Every Report figure passes
 * through positive() or fail(), so one bad figure makes status() nonzero. A Child is started once;
 * closeControl and wait may follow in any order and more than once, since each closed descriptor
 * is set to -1.
 */
#include "tools/bench_common/bench_common.h"

#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "comm/model/vx_station.h"
#include "comm/model/vx_variable.h"
#include "comm/settings/vx_def.h"

namespace bench {

std::int64_t nowNs()
{
    // Counted from the steady clock's own epoch, so only differences between two calls mean
    // anything.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

double msSince(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

bool pinToCpu(int cpu)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    // A pid of 0 names the caller.
    return ::sched_setaffinity(0, sizeof set, &set) == 0;
}

double cpuSeconds()
{
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    // Seconds and microseconds are summed separately; a microsecond sum above one million still
    // comes out right once divided by 1e6.
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

namespace {

// The whole block, riding out interruptions and a full or empty non-blocking line.
template <typename Byte, typename Io>
bool transferAll(int fd, Byte* p, std::size_t count, short waitFor, Io io)
{
    while (count > 0) {
        // io is ::read or ::write and may move fewer than count bytes, so the loop advances p and
        // retries until the block is done.
        const ssize_t n = io(fd, p, count);
        if (n < 0 && errno == EINTR)
            continue;
        // Waits up to 1000 ms for the descriptor to become ready; poll's result is not looked at,
        // so a timeout just means another try.
        if (n < 0 && errno == EAGAIN) {
            pollfd w{fd, waitFor, 0};
            ::poll(&w, 1, 1000);
            continue;
        }
        // A read of 0 means the other end closed; that and any other error end the transfer with
        // false.
        if (n <= 0)
            return false;
        p += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

bool writeAll(int fd, const void* data, std::size_t count)
{
    return transferAll(fd, static_cast<const std::uint8_t*>(data), count, POLLOUT, ::write);
}

bool readAll(int fd, void* data, std::size_t count)
{
    return transferAll(fd, static_cast<std::uint8_t*>(data), count, POLLIN, ::read);
}

double percentile(const std::vector<double>& sorted, double q)
{
    // The rank is 1-based: with 10,000 samples and q = 0.99 it is 9,900, so index 9,899; with one
    // sample and q = 0.5, ceil gives 1 and index 0. The samples must not be empty.
    const auto rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(sorted.size())));
    return sorted[std::min(sorted.size() - 1, rank == 0 ? 0 : rank - 1)];
}

Summary summarize(std::vector<double>& samples)
{
    std::sort(samples.begin(), samples.end());
    double total = 0;
    for (double x : samples)
        total += x;
    // The median here is percentile 0.5, the lower middle of an even count: four samples give rank
    // 2, index 1, whereas median() takes index 2.
    return {percentile(samples, 0.5), percentile(samples, 0.99), samples.front(), samples.back(),
            total / static_cast<double>(samples.size())};
}

double median(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

double Report::positive(const char* what, double value)
{
    // Written so that not-a-number fails too.
    if (!(value > 0 && std::isfinite(value))) {
        char text[32];
        std::snprintf(text, sizeof text, "%g", value);
        // The value is still returned, so the caller prints it next to the fault.
        fail(std::string(what) + " is " + text + ", which cannot be");
    }
    return value;
}

Summary Report::summary(const char* what, std::vector<double>& samples)
{
    // Checked first because summarize reads front() and back().
    if (samples.empty()) {
        fail(std::string("no samples of ") + what);
        return {};
    }
    const Summary sum = summarize(samples);
    // Only the median is checked; p99, min, max and mean pass as they are.
    positive(what, sum.median);
    return sum;
}

double Report::median(const char* what, const std::vector<double>& samples)
{
    if (samples.empty()) {
        fail(std::string("no rounds of ") + what);
        return 0;
    }
    return positive(what, bench::median(samples));
}

void Report::fail(const std::string& why)
{
    ++faults_;
    std::fprintf(stderr, "%s: %s\n", program_.c_str(), why.c_str());
}

bool Child::start(bool withControl, const std::function<void(int control, int out)>& serve)
{
    int controlPipe[2] = {-1, -1};
    int resultsPipe[2];
    if ((withControl && ::pipe(controlPipe) != 0) || ::pipe(resultsPipe) != 0)
        return false;
    pid = ::fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        // Each side closes the pipe ends it does not use, so the child's read of control ends once
        // the parent closes its write end, and the parent's read of results ends once the child
        // exits.
        if (withControl)
            ::close(controlPipe[1]);
        ::close(resultsPipe[0]);
        // Without a control pipe, controlPipe[0] is still -1 and serve gets -1.
        serve(controlPipe[0], resultsPipe[1]);
        ::_exit(0);
    }
    if (withControl)
        ::close(controlPipe[0]);
    ::close(resultsPipe[1]);
    control = controlPipe[1];
    results = resultsPipe[0];
    return true;
}

void Child::closeControl()
{
    if (control >= 0)
        ::close(control);
    control = -1;
}

void Child::wait()
{
    // Control is closed first, so the child sees the end of its input and can finish before
    // waitpid blocks.
    closeControl();
    if (results >= 0)
        ::close(results);
    results = -1;
    int status = 0;
    if (pid > 0)
        ::waitpid(pid, &status, 0);
    pid = -1;
}

bool quickMode(int argc, char** argv)
{
    return std::find(argv + 1, argv + argc, std::string_view("--quick")) != argv + argc;
}

bool parseArguments(int argc, char** argv, std::initializer_list<IntOption> numbers,
                    std::initializer_list<FlagOption> flags, std::initializer_list<TextOption> texts)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Already read by quickMode; skipped here so every program accepts it.
        if (a == "--quick")
            continue;
        // Text options are searched before numbers and flags, so a name listed in both is taken as
        // text.
        const auto text = std::find_if(texts.begin(), texts.end(), [&](const TextOption& o) { return a == o.name; });
        if (text != texts.end()) {
            if (i + 1 >= argc)
                return false;
            *text->value = argv[++i];
            continue;
        }
        const auto number = std::find_if(numbers.begin(), numbers.end(), [&](const IntOption& o) { return a == o.name; });
        if (number != numbers.end()) {
            if (i + 1 >= argc)
                return false;
            char* end = nullptr;
            const long v = std::strtol(argv[++i], &end, 10);
            // Trailing characters, as in "10x", are refused, and so is any value below low.
            if (!end || *end || v < number->low)
                return false;
            *number->value = static_cast<int>(v);
            continue;
        }
        const auto flag = std::find_if(flags.begin(), flags.end(), [&](const FlagOption& o) { return a == o.name; });
        // An argument that matches no option refuses the whole command line.
        if (flag == flags.end())
            return false;
        *flag->value = flag->given;
    }
    return true;
}

void setCommDefaults(int commDelay)
{
    vx::ServerAddress = 126;
    vx::ConnectRate = 30000;
    vx::CommDelay = commDelay;
    vx::MaxPacketLen = 255;
    vx::MaxBadCommCount = 3;
}

vx::TVariable* addPolledVariable(vx::TStation* st, const std::string& name, int address)
{
    vx::TVariable* v = st->AddVariable();
    v->Name = name;
    v->CanonicalType = VT_I4;
    v->Zone = 3;
    v->Address = address;
    v->UpdatePeriod = 0;
    // Unlike addFixedVariable, this variable gets InitValue and SetActive and no Quality of its
    // own.
    v->InitValue();
    v->SetActive(true);
    return v;
}

vx::TVariable* addFixedVariable(vx::TStation* st, const std::string& name, int address)
{
    vx::TVariable* v = st->AddVariable();
    v->Name = name;
    v->CanonicalType = VT_I2;
    v->RequestedType = VT_I2;
    v->Address = address;
    // The remainder keeps the value small enough for a SHORT: address 12345 gives 345.
    v->Value.setI2(static_cast<SHORT>(address % 1000));
    v->Quality = vx::qGood;
    return v;
}

}  // namespace bench
