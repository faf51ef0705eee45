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
    struct Refusal {
        const char *name;
        std::function<std::string(const Where &)> message; // the refused start, from where A ended
        std::string answer;
        std::vector<int> names; // the groups the message names
        bool not_ready = false; // sent while the robot job has taken motion away
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // 0.01 rad (or m) from where group g stands.
    auto away = [](int g, const Where &at) { return at[static_cast<size_t>(g)] + 0.01 * pulses_per_unit(g); };
    const std::vector<Refusal> refusals = {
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
        // The second entry is never processed.
        {"MultiGroupFirstAway",
         [&](const Where &at) { return multi(0, {entry(0, 0.0f, away(0, at)), entry(1, 0.0f, at[1])}); }, "3/3011",
         {0, 1}},
        // The first entry was started by the message.
        {"MultiGroupSecondAway",
         [&](const Where &at) { return multi(0, {entry(0, 0.0f, at[0]), entry(1, 0.0f, away(1, at))}); }, "3/3011",
         {0, 1}},
        {"MultiGroupSecondTooFast",
         [&](const Where &at) {
             sm::JointTrajPtExEntry fast = entry(1, 0.0f, at[1]);
             fast.vel[0] = 1.0f; // the track allows 0.9998 m/s
             return multi(0, {entry(0, 0.0f, at[0]), fast});
         },
         "3/3013", {0, 1}},
        {"MultiGroupOnlyTheTrackAway", [&](const Where &at) { return multi(0, {entry(1, 0.0f, away(1, at))}); },
         "3/3011", {1}},
        {"MultiGroupNotReady", [&](const Where &at) { return both(0, 0.0f, at); }, "5/5010", {0, 1}, true},
    };

    const bool skillGate = has_skill_gate(GetParam());
    for (const Refusal &r : refusals) {
        if (r.not_ready && !skillGate) {
            continue;
        }
        SCOPED_TRACE(r.name);
        // The same start for every row: nothing moving, and A on both groups from where they
        // stand, 5000 pulses towards 0 (away from it at 0), run to its end.
        EXPECT_EQ("0/0", rs(command(sm::CMD_STOP_MOTION)));
        nxh_advance_ms(100);
        const Where from = where();
        Where aEnd{};
        for (size_t g = 0; g < kGroups; g++) {
            aEnd[g] = from[g] + (from[g] > 0 ? -5000 : 5000);
        }
        EXPECT_EQ("0/0", rs(send(both(0, 0.0f, from))));
        EXPECT_EQ("0/0", rs(send(both(1, 0.5f, aEnd))));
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
