// test_older_handshakes.cpp - the older controller's build under every schedule of its tasks: the
// robot job's "ROS-STOP", handled by the skill listener, against IncMoveTask's cycle, which moves
// each group under its skill id (nxMeiIncrementMove once per tick with one group, twice with two).
//
// Each scenario runs the older build's driver made for the schedule explorer (explore.h) with a
// motion client in trajectory mode; every group has a short trajectory queued to its end and
// moves a few pulses each tick when the job's "ROS-STOP" comes. Whatever the order of the tasks'
// steps:
// - once the listener has closed the job's "ROS-STOP" (the job's command completes), no cycle of
//   IncMoveTask that begins after that moves the robot: only a cycle already under way may still
//   make its moves;
// - a cycle that moves, moves every group: under both skill ids, or under none;
// - what was queued stays queued, and after the job's "ROS-START" every group ends exactly on its
//   trajectory's last point.
//
// Points move joint 0 of each group, given in pulses (motion_client.h).
#include <cmath>
#include <string>
#include <vector>

#include "driver_fixture.h"
#include "motion_client.h"
#include "simple_message.h"

namespace {

constexpr double kEnd = 200;        // pulses: every group's last point, 0.2 s after its first
constexpr double kMostPerCycle = 4; // pulses a group moves in one 4 ms cycle towards kEnd

class OlderHandshakes : public DriverTest {
  protected:
    // The older build's explorer driver on the robot, every group at 0 and moving towards kEnd,
    // its whole trajectory queued; the robot job sent its "ROS-START" on every skill id in use.
    void begin(const std::string &robot) {
        const std::string older = profile_of_family(NXH_FAMILY_OLDER);
        ASSERT_FALSE(older.empty()) << "this tree builds no older controller";
        ASSERT_NO_FATAL_FAILURE(start_module(older, robot, [](nxh_config &cfg) { cfg.job_sends_skill_start = true; },
                                             "velkor_sched.so"));
        ASSERT_TRUE(boot());
        groups_ = static_cast<int>(nxh_robot_current().groups.size());
        const int32_t zero[8] = {};
        for (int g = 0; g < groups_; g++) {
            nxh_robot_set_pos(g, zero);
        }
        ASSERT_NO_FATAL_FAILURE(client_.open_in_trajectory_mode());
        for (int g = 0; g < groups_; g++) {
            ASSERT_NO_FATAL_FAILURE(client_.stream({point_at(g, 0, 0.0f, 0), point_at(g, 1, 0.2f, kEnd)}));
        }
        nxh_advance_ms(40);
        for (int g = 0; g < groups_; g++) {
            ASSERT_GT(axis0(g), 0) << "group " << g << " does not move";
            ASSERT_LT(axis0(g), kEnd - 50) << "group " << g << " is nearly done";
        }
        period_ = nxh_interp_period_ms();
    }

    // The skill id whose listener takes the stop: the last one in use.
    int last_skill_id() const { return groups_ > 1 ? 5 : 4; }

    static int inc_move_task() {
        const int tid = nxh_task_find(nxh_module_symbol("Ros_MotionServer_IncMoveLoopStart"));
        EXPECT_GT(tid, 0) << "IncMoveTask does not run";
        return tid;
    }

    // Runs, exploring, until the listener has closed the job's last command on skill id (and
    // waits for the next one); then one more period passes.
    void explore_until_closed(int id) {
        const bool closed = nxh_run_until([id] { return nxh_skill_done(id); }, 100);
        nxh_explore(false);
        ASSERT_TRUE(closed) << "the job's command on skill id " << id << " was not closed";
        nxh_advance_ms(period_);
    }

    // No move after the first cycle of IncMoveTask that began (its clock wait returned) after the
    // listener closed the job's "ROS-STOP".
    void expect_no_cycle_after_the_close_moves(int id) {
        const int incMove = inc_move_task();
        const std::string stop = "id=" + std::to_string(id) + " class=0 kind=1 text=\"ROS-STOP\"";
        uint64_t closed = 0, cycle = 0;
        for (const nxh_call &c : nxh_calls_all()) {
            if (closed == 0 && c.fn == NXH_FN_END_SKILL && c.args.find(stop) != std::string::npos) {
                closed = c.seq;
            } else if (closed != 0 && cycle == 0 && c.fn == NXH_FN_CLK_ANNOUNCE && c.task == incMove) {
                cycle = c.seq;
            } else if (cycle != 0 && c.fn == NXH_FN_MEI_INCMOVE) {
                ADD_FAILURE() << "a cycle that began after the job's stop was closed moved: " << c.args;
            }
        }
        ASSERT_NE(0u, closed) << "the stop was never closed";
        ASSERT_NE(0u, cycle) << "IncMoveTask never began a cycle after the close";
    }

    // Each cycle of IncMoveTask (from one return of its clock wait to the next) moves under every
    // skill id in use, in order, or makes no move.
    void expect_every_group_moved_in_each_cycle() {
        const int incMove = inc_move_task();
        const std::vector<int> all = groups_ > 1 ? std::vector<int>{4, 5} : std::vector<int>{4};
        std::vector<int> ids;
        bool inCycle = false;
        for (const nxh_call &c : nxh_calls_all()) {
            if (c.fn == NXH_FN_CLK_ANNOUNCE && c.task == incMove) {
                EXPECT_TRUE(ids.empty() || ids == all)
                    << "skill ids moved in the cycle before " << c.t_ms << " ms: " << testing::PrintToString(ids);
                ids.clear();
                inCycle = true;
            } else if (inCycle && c.fn == NXH_FN_MEI_INCMOVE) {
                ids.push_back(std::stoi(c.args.substr(c.args.find("skill=") + 6)));
            }
        }
        EXPECT_TRUE(ids.empty() || ids == all) << "skill ids moved in the last cycle: " << testing::PrintToString(ids);
    }

    // The robot stands while stopped; after the job's "ROS-START" every group runs to its last
    // point. A cycle that overran a tick (time moved on inside it) makes its moves late; the next
    // cycle, answered at once, takes them for unexecuted ones and holds back as many pulses of its
    // own, and the stop then drops what it held back: the groups may end short by up to one
    // cycle's pulses. Without an overrun nothing queued is lost.
    void expect_stopped_then_resumed_to_the_end(int id) {
        std::vector<int32_t> stopped;
        for (int g = 0; g < groups_; g++) {
            stopped.push_back(axis0(g));
        }
        nxh_advance_ms(50);
        for (int g = 0; g < groups_; g++) {
            EXPECT_EQ(stopped[static_cast<size_t>(g)], axis0(g)) << "group " << g << " moved while stopped";
        }
        const bool overran = nxh_counters().clock_overruns > 0;
        nxh_skill_send(id, 0, 1, "ROS-START");
        nxh_advance_ms(300);
        for (int g = 0; g < groups_; g++) {
            if (overran) {
                EXPECT_NEAR(kEnd, axis0(g), kMostPerCycle) << "group " << g << " after an overrun";
            } else {
                EXPECT_EQ(static_cast<int32_t>(kEnd), axis0(g)) << "group " << g << " did not end on its last point";
            }
        }
        expect_every_group_moved_in_each_cycle();
    }

    int groups_ = 0;
    double period_ = 0;
    MotionClient client_;
};

class OlderJobStop : public OlderHandshakes, public ::testing::WithParamInterface<std::string> {};

// The job's "ROS-STOP" arrives 1 ms after a tick (a task of the test sends it), while IncMoveTask
// waits for the next one, and the listener runs alone: each schedule lets the next tick come at
// another of its steps, and a cycle of IncMoveTask runs there. The stop's close must come after
// the gate is shut.
TEST_P(OlderJobStop, NoCycleBegunAfterTheStopClosedMoves) {
    ExploreOptions options;
    options.min_points = 5;
    options.random_runs = 20;
    explore(
        [this] {
            ASSERT_NO_FATAL_FAILURE(begin(GetParam()));
            const int id = last_skill_id();
            nxh_advance_ms((std::floor(nxh_now_ms() / period_) + 1) * period_ - nxh_now_ms());
            nxh_explore(true);
            ASSERT_EQ(0, nxh_run_as_task(
                             [id] {
                                 nxTaskDelay(1);
                                 nxh_skill_send(id, 0, 1, "ROS-STOP");
                             },
                             0, 100));
            ASSERT_NO_FATAL_FAILURE(explore_until_closed(id));
            ASSERT_NO_FATAL_FAILURE(expect_no_cycle_after_the_close_moves(id));
            expect_stopped_then_resumed_to_the_end(id);
        },
        options);
}

INSTANTIATE_TEST_SUITE_P(Robots, OlderJobStop, ::testing::Values("default", "two-groups"),
                         [](const ::testing::TestParamInfo<std::string> &p) { return test_name_of(p.param); });

// Two groups: the job's "ROS-STOP" arrives in the same instant as a tick (a task of the test,
// above IncMoveTask, waits for the tick and sends it), so IncMoveTask's cycle and the listener
// are ready together and the listener's steps land between any two of the cycle's, the two moves
// included. The cycle under way makes both moves or none.
TEST_F(OlderHandshakes, AJobStopAtATickLeavesNoCycleWithOneGroupMoved) {
    ExploreOptions options;
    options.max_point_runs = 40;
    options.random_runs = 20;
    explore(
        [this] {
            ASSERT_NO_FATAL_FAILURE(begin("two-groups"));
            const int id = last_skill_id();
            nxh_advance_ms((std::floor(nxh_now_ms() / period_) + 1) * period_ - 0.5 - nxh_now_ms());
            nxh_explore(true);
            ASSERT_EQ(0, nxh_run_as_task(
                             [id] {
                                 nxClkAnnounce(1);
                                 nxh_skill_send(id, 0, 1, "ROS-STOP");
                             },
                             0, 100));
            ASSERT_NO_FATAL_FAILURE(explore_until_closed(id));
            ASSERT_NO_FATAL_FAILURE(expect_no_cycle_after_the_close_moves(id));
            expect_stopped_then_resumed_to_the_end(id);
        },
        options);
}

} // namespace
