// What the benchmark programs share: pinning to a core, clocks, statistics over samples, the
// checked report of figures, moving bytes over pipes, the simulator's child process, argument
// parsing with the quick mode and the plant's common settings and variables.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace vx {
class TStation;
class TVariable;
}  // namespace vx

namespace bench {

using Clock = std::chrono::steady_clock;

// Nanoseconds on the steady clock.
std::int64_t nowNs();

// Milliseconds on the steady clock since start.
double msSince(Clock::time_point start);

// Pins the calling process to one core; false if the system refused.
bool pinToCpu(int cpu);

// This process's user and system CPU time so far, in seconds.
double cpuSeconds();

// Whole blocks over a pipe or socket; false when the other end went or an error came.
bool writeAll(int fd, const void* data, std::size_t count);
bool readAll(int fd, void* data, std::size_t count);

// A vector as its count (64 bits) and then its elements.
template <typename T>
bool writeVector(int fd, const std::vector<T>& items)
{
    const std::uint64_t count = items.size();
    return writeAll(fd, &count, sizeof count) && writeAll(fd, items.data(), count * sizeof(T));
}

template <typename T>
std::vector<T> readVector(int fd)
{
    std::uint64_t count = 0;
    std::vector<T> items;
    if (readAll(fd, &count, sizeof count)) {
        items.resize(count);
        readAll(fd, items.data(), count * sizeof(T));
    }
    return items;
}

// Nearest rank over sorted samples.
double percentile(const std::vector<double>& sorted, double q);

struct Summary {
    double median = 0, p99 = 0, min = 0, max = 0, mean = 0;
};

// Sorts the samples (not empty) and sums them up.
Summary summarize(std::vector<double>& samples);

// The middle sample (the upper one of an even count); samples not empty.
double median(std::vector<double> samples);

// Where a benchmark's figures pass on their way out. A figure that cannot be (no samples, no
// rounds, a time, rate or count of zero or below, not a number) is named on standard error
// and makes status() 1, so that a benchmark that stopped measuring fails, also in the quick
// mode CI runs.
class Report {
public:
    explicit Report(std::string program) : program_(std::move(program)) {}

    // A time, a rate or a count of what was measured: above zero. Gives the value.
    double positive(const char* what, double value);
    // The samples sorted and summed up; none, or a median not above zero, is a fault (none
    // gives zeros).
    Summary summary(const char* what, std::vector<double>& samples);
    // The middle sample, above zero; none is a fault and gives zero.
    double median(const char* what, const std::vector<double>& samples);
    // A fault the program found itself.
    void fail(const std::string& why);

    // The program's exit status: 0 when every figure could be, else 1.
    int status() const { return faults_ == 0 ? 0 : 1; }

private:
    std::string program_;
    int faults_ = 0;
};

// The simulator in a child process of its own. `serve` runs in the child and never returns
// (it ends with _exit); it gets the read end of the control pipe (-1 without one) and the
// write end of the results pipe.
struct Child {
    pid_t pid = -1;
    int control = -1;  // write end; closing it tells the child to stop
    int results = -1;  // read end

    bool start(bool withControl, const std::function<void(int control, int out)>& serve);
    void closeControl();
    // Closes what is left open and waits for the child to end.
    void wait();
};

// "--name VALUE": a whole number not below `low`.
struct IntOption {
    const char* name;
    int* value;
    long low = 0;
};

// "--name" alone: sets the flag to `given`.
struct FlagOption {
    const char* name;
    bool* value;
    bool given;
};

// "--name VALUE": any text.
struct TextOption {
    const char* name;
    std::string* value;
};

// Whether "--quick" is among the arguments: the small sizes CI runs, a few seconds in all.
// A program takes its quick sizes from it before parsing, so that a size given on the
// command line still counts.
bool quickMode(int argc, char** argv);

// False on an unknown argument or a missing or bad value; "--quick" is known to every program.
bool parseArguments(int argc, char** argv, std::initializer_list<IntOption> numbers,
                    std::initializer_list<FlagOption> flags = {}, std::initializer_list<TextOption> texts = {});

// The channel settings every benchmark runs with; call after vx::InitializeComm().
void setCommDefaults(int commDelay);

// A four-byte variable in zone 3 that is read only when asked.
vx::TVariable* addPolledVariable(vx::TStation* st, const std::string& name, int address);

// A two-byte variable holding a good value of its own (address % 1000), never read.
vx::TVariable* addFixedVariable(vx::TStation* st, const std::string& name, int address);

}  // namespace bench
