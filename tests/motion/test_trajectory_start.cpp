// test_trajectory_start.cpp - what a trajectory start does to the trajectories the groups have
// open, on a real motion connection to a controller with two groups: a refused start ends the open
// trajectory of every group its message names, and of no other, whatever refused it and whichever
// entry of a multi-group message the refusal came from; an accepted multi-group start ends each
// group's previous trajectory before it measures the new one.
//
// Each build runs on a simulated controller in virtual time with the robot "two-groups" (an arm,
// group 0, and a linear track, group 1), both at 0 pulses; a PC client connects to the motion port
// and starts trajectory mode. Points move axis 0 of each group. Positions are given in pulses and
// sent half a pulse further out, so the driver's truncation lands exactly on the pulse count meant.
// The older controller's robot job sends its skill starts when it waits for ROS commands.
#include <algorithm>
#include <cstdlib>
#include <array>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "driver_fixture.h"
#include "motion_client.h"
#include "simple_message.h"

namespace {

constexpr int kGroups = 2;
constexpr int kSkillFirst = 4; // the older controller's first skill id
constexpr int32_t kFields = sm::VALID_TIME | sm::VALID_POSITION | sm::VALID_VELOCITY;

// Axis 0's command position of each group.
using Where = std::array<int32_t, kGroups>;

class TrajectoryStartTest : public DriverTest, public ::testing::WithParamInterface<std::string> {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(
            start_driver(GetParam(), "two-groups", [](nxh_config &cfg) { cfg.job_sends_skill_start = true; }));
        ASSERT_TRUE(boot());
        const int32_t zero[8] = {};
        for (int g = 0; g < kGroups; g++) {
            nxh_robot_set_pos(g, zero);
        }
        ASSERT_NO_FATAL_FAILURE(client_.open_in_trajectory_mode());
    }

    sm::MotionReply request(const std::string &bytes) { return client_.request(bytes); }
    sm::MotionReply command(int32_t cmd) { return client_.command(cmd); }
    sm::MotionReply send(const std::string &bytes) { return client_.send(bytes); }

    static sm::JointTrajPt point(int g, int32_t sequence, float time_s, double pulses) {
        return point_at(g, sequence, time_s, pulses);
    }
    static sm::JointTrajPtExEntry entry(int g, float time_s, double pulses) {
        sm::JointTrajPtExEntry e;
        e.group = g;
        e.valid_fields = kFields;
        e.time = time_s;
        e.pos[0] = unit_of_pulses(g, pulses);
        return e;
    }
    std::string single(const sm::JointTrajPt &p) const { return sm::joint_traj_pt_request(o_, p); }
    std::string multi(int32_t sequence, const std::vector<sm::JointTrajPtExEntry> &entries) const {
        return sm::joint_traj_pt_ex_request(o_, sequence, entries);
    }
    // One multi-group point with both groups at the same time.
    std::string both(int32_t sequence, float time_s, const Where &at) const {
        return multi(sequence, {entry(0, time_s, at[0]), entry(1, time_s, at[1])});
    }

    static std::string rs(const sm::MotionReply &r) { return result_text(r); }
    static Where where() {
        Where w{};
        for (int g = 0; g < kGroups; g++) {
            int32_t pos[8];
            nxh_robot_cmd(g, pos);
            w[static_cast<size_t>(g)] = pos[0];
        }
        return w;
    }
    static std::string str(const Where &w) { return std::to_string(w[0]) + ", " + std::to_string(w[1]); }

    // Stops whatever moves, then starts a trajectory A on both groups from where they stand,
    // `pulses` towards 0 (away from it at 0) in `seconds`; gives where A ends, and where it began.
    Where start_a(int32_t pulses, float seconds, Where *from) {
        EXPECT_EQ("0/0", rs(command(sm::CMD_STOP_MOTION)));
        nxh_advance_ms(100);
        *from = where();
        Where end{};
        for (size_t g = 0; g < kGroups; g++) {
            end[g] = (*from)[g] + ((*from)[g] > 0 ? -pulses : pulses);
        }
        EXPECT_EQ("0/0", rs(send(both(0, 0.0f, *from))));
        EXPECT_EQ("0/0", rs(send(both(1, seconds, end))));
        return end;
    }

    // A refused start: its message (built from where the groups stand), the answer it gets, and
    // the groups it names.
    struct Refusal {
        const char *name;
        std::function<std::string(const Where &)> message;
        std::string answer;
        std::vector<int> names;
        bool not_ready = false; // sent while the robot job has taken motion away
    };
    // 0.01 rad (or m) from where group g stands.
    static double away(int g, const Where &at) { return at[static_cast<size_t>(g)] + 0.01 * pulses_per_unit(g); }
    // Multi-group starts refused in the processing pass, after the validation pass let them through.
    std::vector<Refusal> refused_in_processing() const {
        return {
            // The second entry is never processed.
            {"MultiGroupFirstEntryAway",
             [this](const Where &at) { return multi(0, {entry(0, 0.0f, away(0, at)), entry(1, 0.0f, at[1])}); },
             "3/3011", {0, 1}},
            // The first entry was started by the message, from where group 0 stands.
            {"MultiGroupSecondEntryAway",
             [this](const Where &at) { return multi(0, {entry(0, 0.0f, at[0]), entry(1, 0.0f, away(1, at))}); },
             "3/3011", {0, 1}},
            {"MultiGroupSecondEntryTooFast",
             [this](const Where &at) {
                 sm::JointTrajPtExEntry fast = entry(1, 0.0f, at[1]);
                 fast.vel[0] = 1.0f; // the track allows 0.9998 m/s
                 return multi(0, {entry(0, 0.0f, at[0]), fast});
             },
             "3/3013", {0, 1}},
            {"MultiGroupOnlyTheTrackNamed",
             [this](const Where &at) { return multi(0, {entry(1, 0.0f, away(1, at))}); }, "3/3011", {1}},
        };
    }

    MotionClient client_;
    const sm::Order o_ = sm::native_order();
};

// The builds the tests run on: the reference build, and the older controller's build, whose robot
// job can take motion away ("ROS-STOP") without the queues being emptied.
std::vector<std::string> start_profiles() {
    std::vector<std::string> out = {nxh_reference_profile()};
    const std::string older = profile_of_family(NXH_FAMILY_OLDER);
    if (!older.empty() && older != out[0]) {
        out.push_back(older);
    }
    return out;
}

bool has_skill_gate(const std::string &profile) { return profile == profile_of_family(NXH_FAMILY_OLDER); }

} // namespace

// A start refused for any reason ends the open trajectory of every group its message names: the
// next point of that trajectory is refused with the sequence sub-code, and the group does not move.
// A group the message does not name keeps its trajectory, and its next point moves it. On a
// multi-group message this holds for the entries before the refused one (started by the message)
// and after it (never processed) alike. Not ready is tested where readiness can go without the
// queues being emptied: the older controller's job stop.
//
// Each row starts from the same state: motion stopped, the positions read afresh, and a new
// two-group trajectory run to its end and checked; so a row that fails cannot knock over the next.
TEST_P(TrajectoryStartTest, RefusedStartEndsTheOpenTrajectory) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<Refusal> refusals = {
        {"Fields",
         [&](const Where &at) {
             sm::JointTrajPt p = point(0, 0, 0.0f, at[0]);
             p.valid_fields = 3;
             return single(p);
         },
         "3/3015", {0}},
        {"TimeAtLimit", [&](const Where &at) { return single(point(0, 0, 14400.0f, at[0])); }, "3/3016", {0}},
        {"TimeNaN", [&](const Where &at) { return single(point(1, 0, nan, at[1])); }, "3/3016", {1}},
        {"StartAway", [&](const Where &at) { return single(point(0, 0, 0.0f, away(0, at))); }, "3/3011", {0}},
        {"NotReady", [&](const Where &at) { return single(point(0, 0, 0.0f, at[0])); }, "5/5010", {0}, true},
        {"MultiGroupFields",
         [&](const Where &at) {
             sm::JointTrajPtExEntry bad = entry(1, 0.0f, at[1]);
             bad.valid_fields = 3;
             return multi(0, {entry(0, 0.0f, at[0]), bad});
         },
         "3/3015", {0, 1}},
        // The refused entry names a group the controller does not have.
        {"MultiGroupNoSuchGroup",
         [&](const Where &at) {
             sm::JointTrajPtExEntry none = entry(1, 0.0f, at[1]);
             none.group = 3;
             return multi(0, {entry(0, 0.0f, at[0]), none});
         },
         "3/3004", {0}},
        {"MultiGroupMoreEntriesThanGroups",
         [&](const Where &at) {
             sm::JointTrajPtExEntry third = entry(1, 0.0f, at[1]);
             third.group = 2;
             return multi(0, {entry(0, 0.0f, at[0]), entry(1, 0.0f, at[1]), third});
         },
         "3/3004", {0, 1}},
        {"MultiGroupTimeNaN",
         [&](const Where &at) { return multi(0, {entry(0, nan, at[0]), entry(1, 0.0f, at[1])}); }, "3/3016", {0, 1}},
        {"MultiGroupNotReady", [&](const Where &at) { return both(0, 0.0f, at); }, "5/5010", {0, 1}, true},
    };
    for (const Refusal &r : refused_in_processing()) {
        refusals.push_back(r);
    }

    const bool skillGate = has_skill_gate(GetParam());
    for (const Refusal &r : refusals) {
        if (r.not_ready && !skillGate) {
            continue;
        }
        SCOPED_TRACE(r.name);
        // The same start for every row: nothing moving, and A on both groups from where they
        // stand, 5000 pulses towards 0 (away from it at 0), run to its end.
        Where from{};
        const Where aEnd = start_a(5000, 0.5f, &from);
        nxh_advance_ms(1000);
        if (where() != aEnd) {
            ADD_FAILURE() << "A did not end where it should: " << str(where()) << " instead of " << str(aEnd);
            continue;
        }

        if (r.not_ready) {
            nxh_skill_send(kSkillFirst, 0, 1, "ROS-STOP");
            EXPECT_TRUE(nxh_skill_wait_done(kSkillFirst, 100));
        }
        EXPECT_EQ(r.answer, rs(request(r.message(aEnd))));
        if (r.not_ready) {
            nxh_skill_send(kSkillFirst, 0, 1, "ROS-START");
            EXPECT_TRUE(nxh_skill_wait_done(kSkillFirst, 100));
            EXPECT_EQ("0/0", rs(command(sm::CMD_CHECK_MOTION_READY))) << "ready again";
        }

        // A's next point for each group: refused where the message named the group.
        Where expected = aEnd;
        for (int g = 0; g < kGroups; g++) {
            const bool named = std::find(r.names.begin(), r.names.end(), g) != r.names.end();
            const double next = aEnd[static_cast<size_t>(g)] + 3000;
            EXPECT_EQ(named ? "3/3005" : "0/0", rs(send(single(point(g, 1, 1.0f, next))))) << "group " << g;
            if (!named) {
                expected[static_cast<size_t>(g)] = static_cast<int32_t>(next);
            }
        }
        nxh_advance_ms(1000);
        EXPECT_EQ(str(expected), str(where()));
    }
}

// A multi-group start refused while it is processed stops at once every group its message names:
// what is queued of the trajectory each group follows, what waits in its mailbox and what the
// controller has not executed of it all go before the refusal is answered, so no named group
// moves after its client has the refusal. A group the message does not name moves on to its end.
//
// Each row starts both groups on a trajectory A of 1000 pulses over 2 s; the refusal is sent as
// soon as the mailboxes take it, while A still moves and close to 200 of its steps are queued.
TEST_P(TrajectoryStartTest, ARefusedMultiGroupStartStopsTheGroupsItNamesBeforeItsAnswer) {
    const double period = nxh_interp_period_ms();
    for (const Refusal &r : refused_in_processing()) {
        SCOPED_TRACE(r.name);
        Where from{};
        const Where aEnd = start_a(1000, 2.0f, &from);

        // Built afresh each time the mailboxes are busy, from where the groups are: a start entry
        // that is to be accepted lies within a few pulses of where its group will have stopped.
        sm::MotionReply reply = request(r.message(where()));
        while (reply.result == sm::RESULT_BUSY) {
            nxh_advance_ms(period);
            reply = request(r.message(where()));
        }
        const Where answered = where();
        EXPECT_EQ(r.answer, rs(reply));
        for (size_t g = 0; g < kGroups; g++) {
            ASSERT_NE(aEnd[g], answered[g]) << "A had ended before the refusal; group " << g;
            ASSERT_NE(from[g], answered[g]) << "A had not moved before the refusal; group " << g;
        }

        // Every tick from the answer on: a named group stands where it was when the answer came.
        auto named = [&r](size_t g) {
            return std::find(r.names.begin(), r.names.end(), static_cast<int>(g)) != r.names.end();
        };
        bool moved = false;
        for (int tick = 1; tick <= 100 && !moved; tick++) {
            nxh_advance_ms(period);
            const Where now = where();
            for (size_t g = 0; g < kGroups; g++) {
                if (named(g) && now[g] != answered[g]) {
                    ADD_FAILURE() << "group " << g << " moved " << tick << " ticks after the refusal: " << answered[g]
                                  << " -> " << now[g];
                    moved = true;
                }
            }
        }
        Where expected = answered;
        for (size_t g = 0; g < kGroups; g++) {
            if (!named(g)) {
                expected[g] = aEnd[g];
            }
        }
        nxh_advance_ms(2000);
        EXPECT_EQ(str(expected), str(where())) << "a group the message does not name ends A";
    }
}

// A start that cannot end the trajectory its group follows answers NX_FAILURE with sub-code 0, on
// both message types: when the group's queue lock cannot be taken within the build's time-out,
// and when IncMoveTask does not drop the group's backlog within 5 s. Either way the trajectory is
// over: its next point is refused, and the pulses the controller had not executed of it are never
// sent again, also when the queue itself could not be reached. A fresh start then moves the group.
TEST_P(TrajectoryStartTest, AStartThatCannotEndThePreviousTrajectoryAnswersNxFailure) {
    enum Cause { QueueLocked, IncMoveTaskStuck };
    struct Row {
        const char *name;
        Cause cause;
        bool multi; // the start is a multi-group message naming both groups (else one point of group 0)
        std::vector<std::string> lines;
    };
    const std::string locked = "ERROR: Unable to start trajectory.  Queue is locked up!\r";
    const std::string stuck = "ERROR: Unable to start trajectory.  IncMoveTask did not stop the last one!\r";
    const std::string exFailed = "ERROR: Ros_MotionServer_InitTrajPointFullEx returned -1";
    const std::vector<Row> rows = {
        {"QueueLockedSinglePoint", QueueLocked, false, {locked}},
        {"QueueLockedMultiGroup", QueueLocked, true, {locked, exFailed}},
        {"IncMoveTaskStuckSinglePoint", IncMoveTaskStuck, false, {stuck}},
        {"IncMoveTaskStuckMultiGroup", IncMoveTaskStuck, true, {stuck, exFailed}},
    };
    const double period = nxh_interp_period_ms();
    const std::vector<int> locks = queue_locks();
    ASSERT_EQ(static_cast<size_t>(kGroups), locks.size());
    const char *incMoveHeld = "ERROR: Can't get data from queue. Queue is locked up.";

    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ("0/0", rs(command(sm::CMD_STOP_MOTION)));
        nxh_advance_ms(100);
        const Where from = where();
        const int32_t aEnd = from[0] + (from[0] > 0 ? -300 : 300);

        if (r.cause == QueueLocked) {
            // A, 300 pulses in 0.1 s, ending at 5000 pulses/s: its last step is some 20 pulses.
            // The controller executes none of the moves from that step on, so IncMoveTask holds
            // the step as its backlog with the queue empty, and sends it again every tick.
            sm::JointTrajPt last = point(0, 1, 0.1f, aEnd);
            last.vel[0] = static_cast<float>((aEnd > from[0] ? 5000 : -5000) / pulses_per_unit(0));
            ASSERT_NO_FATAL_FAILURE(client_.stream({point(0, 0, 0.0f, from[0]), last}));
            Controller *controller = running_controller();
            for (int ms = 0; ms < 100 && queue_count(controller, 0) < 2; ms++) {
                nxh_advance_ms(1);
            }
            for (int tick = 0; tick < 100 && queue_count(controller, 0) > 1; tick++) {
                nxh_advance_ms(period);
            }
            ASSERT_EQ(1, queue_count(controller, 0));
            nxh_move_drop(1 << 30);
            nxh_advance_ms(5 * period);
            ASSERT_EQ(0, queue_count(controller, 0));
            ASSERT_GE(std::abs(aEnd - where()[0]), 10) << "the last step is not held back";
            nxh_sem_hold(locks[0]);
        } else {
            // A, 300 pulses in 0.4 s, all of it queued; IncMoveTask then waits in vain for group
            // 1's lock and is held at the line it prints.
            ASSERT_NO_FATAL_FAILURE(client_.stream({point(0, 0, 0.0f, from[0]), point(0, 1, 0.4f, aEnd)}));
            nxh_advance_ms(2 * period);
            nxh_console_clear();
            nxh_console_hold(incMoveHeld);
            nxh_sem_hold(locks[1]);
            ASSERT_TRUE(nxh_run_until([&] { return nxh_console_find(incMoveHeld) >= 0; }, 6000));
            nxh_sem_release(locks[1]);
        }

        const Where before = where();
        nxh_console_clear();
        const std::string start = r.multi ? both(0, 0.0f, before) : single(point(0, 0, 0.0f, before[0]));
        EXPECT_EQ("6/0", rs(request(start)));
        for (const std::string &line : r.lines) {
            EXPECT_NE(-1, nxh_console_find(line)) << line;
        }

        if (r.cause == QueueLocked) {
            nxh_sem_release(locks[0]);
            nxh_advance_ms(5 * period); // IncMoveTask's cycles after the answer; no move is executed yet
            nxh_move_drop(0);
            nxh_advance_ms(500);
            EXPECT_EQ(str(before), str(where())) << "pulses of the ended trajectory were sent again";
        } else {
            nxh_console_release();
            nxh_advance_ms(1000);
        }
        EXPECT_EQ("3/3005", rs(send(single(point(0, 2, 1.0f, aEnd + 100))))) << "A's next point";

        // A fresh start from where the group stands moves it.
        const Where here = where();
        EXPECT_EQ("0/0", rs(send(single(point(0, 0, 0.0f, here[0])))));
        EXPECT_EQ("0/0", rs(send(single(point(0, 1, 0.2f, here[0] + 100)))));
        nxh_advance_ms(500);
        EXPECT_EQ(here[0] + 100, where()[0]);
    }
}

// Trajectory A, on both groups, creeps its last 20 pulses over 3 s. During the creep, B starts
// with a multi-group point at A's end and moves both groups back. The start ends A first, for
// each group it names: what is queued of A and what the controller has not executed of it go. So
// both groups end exactly on B's last point and stay there.
TEST_P(TrajectoryStartTest, MultiGroupStartDuringTheLastCreepEndsOnTheNewLastPoint) {
    const Where creepFrom = {10000, 10000}, aEnd = {10020, 10020}, bEnd = {2000, 6000};
    ASSERT_EQ("0/0", rs(send(both(0, 0.0f, {0, 0}))));
    ASSERT_EQ("0/0", rs(send(both(1, 0.5f, creepFrom))));
    ASSERT_EQ("0/0", rs(send(both(2, 3.5f, aEnd))));
    nxh_advance_ms(1500);
    const Where creeping = where();
    for (size_t g = 0; g < kGroups; g++) {
        ASSERT_GT(creeping[g], creepFrom[g]) << "group " << g;
        ASSERT_LT(creeping[g], aEnd[g]) << "group " << g << " is still creeping";
    }

    ASSERT_EQ("0/0", rs(send(both(0, 0.0f, aEnd))));
    ASSERT_EQ("0/0", rs(send(both(1, 1.0f, bEnd))));
    nxh_advance_ms(3000);
    EXPECT_EQ(str(bEnd), str(where()));
    nxh_advance_ms(3000);
    EXPECT_EQ(str(bEnd), str(where())) << "nothing of A moves the robot later";
}

INSTANTIATE_TEST_SUITE_P(Builds, TrajectoryStartTest, ::testing::ValuesIn(start_profiles()), profile_test_name);
