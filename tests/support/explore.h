// explore.h - a scenario run under many task schedules, each in a process of its own.
//
// A hand-shake between the driver's tasks holds only if it holds in every order in which its
// steps may run. LOCKSTEP time runs one order; the host's schedule explorer (nxh_schedule_set,
// nxh_explore) can preempt the running task at any SDK call, console line or, in the module built
// for it (velkor_sched.so), any access to a shared driver word. explore_schedules runs a scenario
// once without preemption, then once per preemption point that run met (and per ready task
// there), then under seeded random preemptions. Each run is a fresh controller in a child
// process (a booted module lives as long as its process). The first failing run is reported
// with its output and its schedule; VELKOR_SCHEDULE="<schedule>" replays exactly that one in the
// test's own process (for a debugger).
#ifndef TESTS_EXPLORE_H
#define TESTS_EXPLORE_H

#include <cstdint>
#include <functional>
#include <string>

struct ExploreOptions {
    // One run per (point, ready task) of the run without preemption, at most this many (spread
    // evenly over the points when there are more).
    int max_point_runs = 1000;
    // Then this many runs with random preemptions, seeds first_seed, first_seed + 1, ...
    int random_runs = 100;
    uint64_t first_seed = 1;
    unsigned one_in = 3; // a point preempts with a chance of 1 in one_in
    // A scenario whose run without preemption meets fewer points than this explores next to
    // nothing, so no schedule could make a broken hand-shake fail: the test fails instead.
    uint64_t min_points = 10;
    // false: a failing schedule is not a test failure, only the summary names it (for the tests
    // that show the explorer finds a planted race).
    bool report_failure = true;
};

// What the runs met: for a test that wants to show its scenario is explored at all.
struct ExploreSummary {
    int runs = 0;
    uint64_t points = 0; // preemption points of the run without preemption
    std::string failed;  // the first failing schedule, "" when none failed
    std::string how;     // how it failed ("a check failed", "hung", ...)
    std::string output;  // what that run printed
};

// Runs the scenario under each schedule (see above). scenario starts the controller itself,
// turns exploring on (nxh_explore(true)) where the interleavings of interest begin, and checks
// with EXPECT/ASSERT; finish runs after it in the same process (the fixture's TearDown). A run
// fails on a failed check, a crash or a hang (the host's watchdog). Adds a test failure naming
// the first failing schedule (unless options.report_failure is false), or that the scenario met
// fewer than min_points points.
ExploreSummary explore_schedules(const std::function<void()> &scenario, const std::function<void()> &finish,
                                 const ExploreOptions &options = {});

// How many runs a test may afford in this tree: the options scaled down where the programs run
// slowly (VELKOR_TESTS_RUN_SLOWLY: under an emulator or a sanitizer). Point runs are then spread
// evenly over the points.
ExploreOptions explore_budget(ExploreOptions options);

#endif
