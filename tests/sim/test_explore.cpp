// test_explore.cpp - the schedule explorer explores: it finds a race planted in a module, at the
// one schedule that makes it happen, and that schedule replays it.
//
// The module (support/lost_update_module.cpp, built for the explorer) runs two racer tasks that
// each read a shared counter, pass one preemption point and write back what they read plus one.
// Without preemption they leave 2. The explorer runs the scenario without preemption, then once
// per choice of every point of that run, in order; the first schedule that fails is the one that
// hands the token to the second racer at the first racer's point between its read and its write,
// and nothing else can lose an increment. Points that offer a choice are counted from where the
// test turns exploring on: the starter's second task creation is point 0 (at its first, no other
// task is ready), the first racer's points follow; the second racer's offer none. All of it
// happens in one instant, before the test lets time move, so no point offers the clock.
//
// So these tests fail when the host never preempts, and the shared-word case also when the host
// ignores the module's shared-word points or the module is built without them. The scenario has
// a handful of schedules, within the budget of every tree.
#include <gtest/gtest-spi.h>

#include <cstdlib>

#include "explore.h"
#include "params_fixture.h"

namespace {

const char *const kLost = "an increment was lost";

class PlantedRace : public ParamsLibTest {
  protected:
    // Loads the module and runs the starter of one pair of racers, exploring, until both racers
    // have ended; the counter must be 2.
    void race(const char *starter) {
        ASSERT_NO_FATAL_FAILURE(start_module(nxh_reference_profile(), "default", {}, "lost_update.so"));
        auto start = module_symbol<void (*)()>(starter);
        const int *counter = module_symbol<const int *>("luCounter");
        ASSERT_TRUE(start != nullptr && counter != nullptr);
        nxh_explore(true);
        ASSERT_EQ(0, nxh_run_as_task([start] { start(); }, 3, 100)) << "the starter did not end";
        nxh_quiesce();
        nxh_explore(false);
        EXPECT_EQ(2, *counter) << kLost;
    }

    // The explorer finds the lost update first at the schedule `at` (the run without preemption,
    // run first, passes), and VELKOR_SCHEDULE replays exactly that schedule in this process, where
    // the increment is lost again.
    void expect_found_at(const char *starter, const std::string &at) {
        auto scenario = [this, starter] { race(starter); };
        ExploreOptions options;
        options.min_points = 2;
        options.report_failure = false;
        const ExploreSummary found = explore_schedules(scenario, [this] { TearDown(); }, explore_budget(options));
        EXPECT_EQ(at, found.failed) << "the first failing schedule, after " << found.runs << " runs of "
                                    << found.points << " points";
        EXPECT_EQ("a check failed", found.how);
        EXPECT_NE(std::string::npos, found.output.find(kLost)) << found.output;

        setenv("VELKOR_SCHEDULE", at.c_str(), 1);
        EXPECT_NONFATAL_FAILURE(explore_schedules(scenario, [] {}, options), kLost);
        unsetenv("VELKOR_SCHEDULE");
    }
};

// The racers' point is the SDK call between their read and their write: the first racer's call
// is point 1, and its one choice is the second racer.
TEST_F(PlantedRace, FoundAtTheSdkCallBetweenTheReadAndTheWrite) {
    expect_found_at("Lu_StartAcrossCall", "point 1.0");
}

// The racers' point is the store of the shared word after its load: the first racer's load is
// point 1 (preempted there, the other racer runs before the read: nothing is lost), its store
// point 2.
TEST_F(PlantedRace, FoundAtTheSharedWordStoreAfterItsLoad) {
    expect_found_at("Lu_StartAcrossSharedWord", "point 2.0");
}

} // namespace
