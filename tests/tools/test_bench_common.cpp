// The benchmarks' shared report and arguments: CI trusts a benchmark's exit status to tell a
// program that stopped measuring, so a figure that cannot be must fail it.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "tools/bench_common/bench_common.h"

namespace {

// Each case runs one call on a fresh Report with stderr captured, so no status or output carries
// between cases; a non-empty message requires status 1 and a stderr line that starts with the
// program name and contains that message, while an empty one requires status 0 and silence.
TEST(BenchReport, AFigureThatCannotBeFailsTheProgramWithItsName)
{
    using limits = std::numeric_limits<double>;
    const struct {
        const char* name;
        void (*report)(bench::Report&);
        const char* message;  // empty: sound
    } cases[] = {
        {"a rate", [](bench::Report& r) { r.positive("requests per second", 2500); }, ""},
        {"a tiny time", [](bench::Report& r) { r.positive("tick", 1e-6); }, ""},
        {"zero", [](bench::Report& r) { r.positive("requests per second", 0); }, "requests per second is 0"},
        {"below zero", [](bench::Report& r) { r.positive("tick", -3); }, "tick is -3"},
        {"not a number", [](bench::Report& r) { r.positive("tick", limits::quiet_NaN()); }, "tick is nan"},
        {"endless", [](bench::Report& r) { r.positive("rate", limits::infinity()); }, "rate is inf"},
        {"samples", [](bench::Report& r) {
             // The samples are out of order, so summary must accept unsorted input.
             std::vector<double> us{3, 1, 2};
             r.summary("turnaround", us);
         }, ""},
        {"no samples", [](bench::Report& r) {
             std::vector<double> none;
             r.summary("turnaround", none);
         }, "no samples of turnaround"},
        {"samples of nothing", [](bench::Report& r) {
             // Samples that are all zero fail with the same kind of message as positive() given 0.
             std::vector<double> zeros{0, 0, 0};
             r.summary("turnaround", zeros);
         }, "turnaround is 0"},
        {"rounds", [](bench::Report& r) { r.median("ticks", {0.5, 0.25}); }, ""},
        {"no rounds", [](bench::Report& r) { r.median("ticks", {}); }, "no rounds of ticks"},
        {"a fault of its own", [](bench::Report& r) { r.fail("one connection: did not finish"); },
         "one connection: did not finish"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bench::Report report("bench_x");
        testing::internal::CaptureStderr();
        c.report(report);
        const std::string err = testing::internal::GetCapturedStderr();
        // Testing the first character tells a non-empty message from the empty one.
        if (*c.message) {
            EXPECT_EQ(report.status(), 1);
            EXPECT_TRUE(err.starts_with("bench_x: ")) << err;
            EXPECT_NE(err.find(c.message), std::string::npos) << err;
        } else {
            EXPECT_EQ(report.status(), 0);
            EXPECT_EQ(err, "");
        }
    }
}

// Traced: 4, 1, 3, 2 sort to 1, 2, 3, 4, so min 1, max 4, mean 10 / 4 = 2.5; the median of this
// even count is 2, the lower middle sample, not the average of the middle pair. The median of 5,
// 1, 3 is 3.
TEST(BenchReport, SoundFiguresPassThroughUnchanged)
{
    bench::Report report("bench_x");
    EXPECT_EQ(report.positive("rate", 42.5), 42.5);
    std::vector<double> us{4, 1, 3, 2};
    const bench::Summary sum = report.summary("turnaround", us);
    EXPECT_EQ(sum.min, 1);
    EXPECT_EQ(sum.max, 4);
    EXPECT_EQ(sum.median, 2);
    EXPECT_EQ(sum.mean, 2.5);
    EXPECT_EQ(report.median("ticks", {5, 1, 3}), 3);
    EXPECT_EQ(report.status(), 0);
}

TEST(BenchArguments, QuickModeAndOptions)
{
    // Builds a real argv: it prepends the program name and points into the copied args, which
    // outlive both calls. It returns the pair (quick mode, arguments accepted).
    const auto parse = [](std::vector<std::string> args, int& number, bool& flag, std::string& text) {
        args.insert(args.begin(), "bench_x");
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        const int argc = static_cast<int>(argv.size());
        return std::make_pair(bench::quickMode(argc, argv.data()),
                              bench::parseArguments(argc, argv.data(), {{"--rounds", &number, 1}},
                                                    {{"--no-timestamp", &flag, false}}, {{"--large", &text}}));
    };
    int rounds = 5;
    bool timestamp = true;
    std::string large;
    // One of each option kind plus --quick, which parseArguments must accept alongside its own
    // options.
    const std::vector<std::string> all{"--quick", "--rounds", "2", "--no-timestamp", "--large", "variables=10"};
    EXPECT_EQ(parse(all, rounds, timestamp, large), std::make_pair(true, true));
    EXPECT_EQ(rounds, 2);
    EXPECT_FALSE(timestamp);
    EXPECT_EQ(large, "variables=10");
    // With no arguments there is no quick mode, but the parse still succeeds.
    EXPECT_EQ(parse({}, rounds, timestamp, large), std::make_pair(false, true));

    // Rejected inputs: a missing number, 0 (below the 1 given for --rounds), trailing letters, a
    // missing text value, an unknown option and a stray positional word.
    for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
             {"--rounds"}, {"--rounds", "0"}, {"--rounds", "2x"}, {"--large"}, {"--fast"}, {"7"}}) {
        SCOPED_TRACE(bad.front());
        EXPECT_FALSE(parse(bad, rounds, timestamp, large).second);
    }
}

}  // namespace
