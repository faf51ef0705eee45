// test_e2e.cpp - a PC client drives the simulated robot through whole trajectories on the motion
// port while a second client reads the state port, in virtual time: it starts trajectory mode,
// streams a few hundred points (resending a point the driver answers busy, as a ROS client does)
// and the robot must end exactly on the last point's pulses, for a six-axis arm (single-group
// points), a seven-axis arm (whose joint order differs from the controller's axis order), an arm
// with a linear track and a dual-arm robot with a waist (multi-group points), on one build of
// every controller family. On the older controller the simulated robot job sends "ROS-START" to
// the driver's skill listeners when it reaches its wait for ROS commands; one more case has the
// job send nothing and gives the skill commands by hand, around and in the middle of a
// trajectory. The PowerPC and older controllers have no parameter call in their SDK: there the
// driver took every conversion factor from the controller's *.PRM files.
//
// Besides the end pulses, each run checks the shape of every move call of the build, that the
// motion keeps the trajectory's timing, that the speeds the state port reported on the way (from
// the speed-feedback registers or from the servo feedback, as the build reads them) add up to
// each joint's way, and that it reports the robot at rest on the last point, ready for motion.
//
// Expected pulses come from the robot description alone: every axis's last position is chosen
// half a pulse inside a whole pulse count, so the driver's truncation can only give that count.
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "driver_fixture.h"
#include "simple_message.h"
#include "port_client.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kPoints = 300;       // points of a trajectory, the first one included
constexpr double kStepS = 0.010;   // time between two points
constexpr double kTotalS = kStepS * (kPoints - 1);
constexpr size_t kJoints = 8;
constexpr int kSkillFirst = 4, kSkillSecond = 5; // the older controller's skill ids
constexpr uint32_t kMotionConnected = 11124, kStateConnected = 11125, kJobWaitsForRos = 11120;
constexpr int32_t kResultTrue = 0, kResultFalse = 2; // answers of the readiness check

// Pulses per radian (rotary) or per metre (linear) of one axis of the description.
double pulses_per_unit(const nxh_axis_desc &a) {
    if (a.gear_num == a.gear_den) {
        return static_cast<double>(a.enc_res) * 1000000.0 / a.gear_num;
    }
    return static_cast<double>(a.enc_res) * a.gear_den / (2 * kPi * a.gear_num);
}

// ROS joint of each controller axis: a seven-axis arm has its elbow (ROS joint 2) as controller
// axis 6; every other group keeps the order.
std::vector<int> ros_joint_of_axis(const nxh_group_desc &g) {
    std::vector<int> joint(kJoints, -1);
    for (int a = 0; a < g.axes; a++) {
        joint[a] = a;
    }
    if (g.axes == 7) {
        joint[6] = 2;
        for (int a = 2; a < 6; a++) {
            joint[a] = a + 1;
        }
    }
    return joint;
}

// One group's trajectory: every axis moves from its start to its target along a half cosine in
// time T, starting and ending at rest.
struct GroupPlan {
    int32_t from[kJoints] = {};       // pulses at the start, controller axis order
    int32_t target[kJoints] = {};     // pulses at the end, controller axis order
    double start[kJoints] = {};       // radians or metres, ROS joint order
    double end[kJoints] = {};         // what the last point asks for, ROS joint order
    double at_target[kJoints] = {};   // the target pulses in ROS units, ROS joint order
    double pulse[kJoints] = {};       // one pulse in ROS units, ROS joint order (0: no joint)
    int joint[kJoints] = {};          // ROS joint of each controller axis (-1: no axis)

    void position(double t, double total, sm::Joints *pos, sm::Joints *vel) const {
        const double s = (1 - std::cos(kPi * t / total)) / 2;
        const double ds = kPi / (2 * total) * std::sin(kPi * t / total);
        pos->fill(0);
        vel->fill(0);
        for (size_t j = 0; j < kJoints; j++) {
            const double way = end[j] - start[j];
            (*pos)[j] = static_cast<float>(t >= total ? end[j] : start[j] + way * s);
            (*vel)[j] = static_cast<float>(t >= total ? 0.0 : way * ds);
        }
    }
};

// The plan of a group from the pulses `from` (nullptr: all 0) to the targets.
GroupPlan plan_for(const nxh_group_desc &g, const std::vector<int32_t> &targets, const int32_t *from = nullptr) {
    GroupPlan p;
    std::vector<int> joint = ros_joint_of_axis(g);
    for (size_t a = 0; a < kJoints; a++) {
        p.joint[a] = joint[a];
    }
    for (int a = 0; a < g.axes; a++) {
        const size_t j = static_cast<size_t>(joint[static_cast<size_t>(a)]);
        const double ppu = pulses_per_unit(g.axis[a]);
        const int32_t target = targets[static_cast<size_t>(a)];
        p.from[a] = from != nullptr ? from[a] : 0;
        p.target[a] = target;
        p.start[j] = p.from[a] / ppu;
        // Half a pulse further out than the target: truncation toward zero lands on it.
        const double half = target > 0 ? 0.5 : (target < 0 ? -0.5 : 0.0);
        p.end[j] = (target + half) / ppu;
        p.at_target[j] = target / ppu;
        p.pulse[j] = 1 / ppu;
    }
    return p;
}

class TrajectoryTest : public DriverTest {
  protected:
    // Boots the profile's driver on the robot with every group at 0 and connects a motion and a
    // state client. job_sends_start: the older controller's robot job sends "ROS-START" on each
    // skill id in use when it reaches its wait for ROS commands (other controllers have no skill
    // commands).
    void begin(const std::string &profile, const std::string &robot, bool job_sends_start) {
        ASSERT_NO_FATAL_FAILURE(start_driver(
            profile, robot, [=](nxh_config &cfg) { cfg.job_sends_skill_start = job_sends_start; }));
        ASSERT_TRUE(boot());
        const int32_t zero[8] = {};
        for (size_t g = 0; g < groups(); g++) {
            nxh_robot_set_pos(static_cast<int>(g), zero);
        }
        feedback_.assign(groups(), {});
        ASSERT_TRUE(motion_.connect(50240));
        ASSERT_TRUE(state_.connect(50241));
        ASSERT_TRUE(nxh_run_until(
            [] { return nxh_io_get(kMotionConnected) == 1 && nxh_io_get(kStateConnected) == 1; }, 100));
    }

    size_t groups() const { return nxh_robot_current().groups.size(); }
    // The build moves with nxMeiIncrementMove under the skill ids (else one nxExRcsIncrementMove).
    bool mei_moves() const { return profile_->inc_move_call == NXH_INC_MOVE_CALL_MEI_TWICE; }

    // Takes in what both ports delivered: motion replies stay framed for request(), the state
    // port's feedback and status messages are kept with their arrival time.
    void pump() {
        motion_.pull();
        sm::Message m;
        while (state_.next(&m)) {
            if (m.type() == sm::JOINT_FEEDBACK) {
                sm::JointFeedback f = sm::joint_feedback(m);
                ASSERT_GE(f.group, 0);
                ASSERT_LT(static_cast<size_t>(f.group), feedback_.size());
                feedback_[static_cast<size_t>(f.group)].emplace_back(nxh_now_ms(), f);
            } else if (m.type() == sm::ROBOT_STATUS) {
                statuses_.push_back(sm::robot_status(m));
            }
        }
    }

    // Lets time pass, taking in the state port on the way.
    void settle(double ms) {
        for (double t = 0; t < ms; t += 10) {
            nxh_advance_ms(10);
            pump();
        }
    }

    // Sends one request and waits for its reply.
    sm::MotionReply request(const std::string &bytes) {
        EXPECT_TRUE(motion_.tcp.send_all(bytes));
        sm::Message m;
        bool got = nxh_run_until(
            [&] {
                pump();
                return motion_.framer.next(&m);
            },
            10000);
        EXPECT_TRUE(got) << "no reply";
        return got ? sm::motion_reply(m) : sm::MotionReply{-1, -1, -1, -1, -1, {}};
    }

    sm::MotionReply command(int32_t cmd) {
        return request(sm::motion_ctrl_request(o_, sm::MotionCtrl{0, 0, cmd, {}}));
    }

    void start_traj_mode() {
        sm::MotionReply r = command(sm::CMD_START_TRAJ_MODE);
        ASSERT_EQ(sm::RESULT_SUCCESS, r.result) << "trajectory mode not started: " << r.subcode;
    }

    // The readiness check answers as given, and the next robot status the state port sends
    // says whether motion is possible.
    void expect_readiness(bool ready, int32_t subcode) {
        sm::MotionReply r = command(sm::CMD_CHECK_MOTION_READY);
        EXPECT_EQ(ready ? kResultTrue : kResultFalse, r.result);
        EXPECT_EQ(subcode, r.subcode);
        const size_t seen = statuses_.size();
        ASSERT_TRUE(nxh_run_until(
            [&] {
                pump();
                return statuses_.size() > seen;
            },
            200));
        EXPECT_EQ(ready ? 1 : 0, statuses_.back().motion_possible);
    }

    // Sends a point until the driver takes it; a busy answer is retried one period later.
    void stream(const std::string &bytes, int32_t sequence) {
        for (int attempt = 0; attempt < 1000; attempt++) {
            sm::MotionReply r = request(bytes);
            if (r.result == sm::RESULT_SUCCESS) {
                return;
            }
            ASSERT_EQ(sm::RESULT_BUSY, r.result) << "point " << sequence << " refused with " << r.subcode;
            nxh_advance_ms(4);
        }
        FAIL() << "point " << sequence << " was never taken";
    }

    // Streams a single-group trajectory, one point message per point.
    void stream_single(const GroupPlan &plan) {
        for (int k = 0; k < kPoints; k++) {
            sm::JointTrajPt p;
            p.group = 0;
            p.sequence = k;
            p.valid_fields = sm::VALID_TIME | sm::VALID_POSITION | sm::VALID_VELOCITY;
            p.time = static_cast<float>(k * kStepS);
            plan.position(k * kStepS, kTotalS, &p.pos, &p.vel);
            ASSERT_NO_FATAL_FAILURE(stream(sm::joint_traj_pt_request(o_, p), k));
        }
    }

    // The multi-group point of sequence k, every group in it.
    std::string multi_point(const std::vector<GroupPlan> &plans, int k) {
        std::vector<sm::JointTrajPtExEntry> entries(plans.size());
        for (size_t g = 0; g < plans.size(); g++) {
            entries[g].group = static_cast<int32_t>(g);
            entries[g].valid_fields = sm::VALID_TIME | sm::VALID_POSITION | sm::VALID_VELOCITY;
            entries[g].time = static_cast<float>(k * kStepS);
            plans[g].position(k * kStepS, kTotalS, &entries[g].pos, &entries[g].vel);
        }
        return sm::joint_traj_pt_ex_request(o_, k, entries);
    }

    // Streams the multi-group points of sequences first .. last - 1.
    void stream_multi(const std::vector<GroupPlan> &plans, int first = 0, int last = kPoints) {
        for (int k = first; k < last; k++) {
            ASSERT_NO_FATAL_FAILURE(stream(multi_point(plans, k), k));
        }
    }

    // Runs until the robot has stood still for a while, then compares every group with its plan:
    // the command pulses, the move calls, and what the state port reports at rest.
    void expect_robot_on(const std::vector<GroupPlan> &plans, bool dual_arm) {
        settle(3000);
        for (size_t g = 0; g < plans.size(); g++) {
            int32_t cmd[8];
            nxh_robot_cmd(static_cast<int>(g), cmd);
            EXPECT_EQ(std::vector<int32_t>(plans[g].target, plans[g].target + kJoints),
                      std::vector<int32_t>(cmd, cmd + kJoints))
                << "group " << g;
        }
        nxh_counters_rec c = nxh_counters();
        EXPECT_EQ(0u, c.overspeed);
        EXPECT_EQ(0u, c.mask_violations);
        EXPECT_EQ(0u, c.double_moves);
        expect_move_calls(dual_arm);
        expect_state_at_rest(plans);
    }

    // Every move call has the build's shape and succeeded: one nxExRcsIncrementMove for all
    // groups; or on the older controller nxMeiIncrementMove under the first skill id (group mask
    // 1, or 5 on a dual-arm system), followed in the same tick by one under the second skill id
    // (group mask 2) when the robot has more than one group.
    void expect_move_calls(bool dual_arm) {
        const std::vector<nxh_move_rec> log = nxh_move_log();
        ASSERT_FALSE(log.empty());
        const uint32_t all = (1u << groups()) - 1;
        size_t bad = 0;
        std::string first_bad;
        auto check = [&](bool ok, const nxh_move_rec &m, const char *what) {
            if (!ok && bad++ == 0) {
                first_bad = std::string(what) + " at " + std::to_string(m.t_ms) + " ms: " +
                            (m.mei ? "mei" : "exrcs") + " skill " + std::to_string(m.skill_id) + " ctrl_grp " +
                            std::to_string(m.ctrl_grp) + " result " + std::to_string(m.result);
            }
        };
        for (size_t i = 0; i < log.size(); i++) {
            const nxh_move_rec &m = log[i];
            check(m.result == 0, m, "failed move");
            if (!mei_moves()) {
                check(!m.mei && m.ctrl_grp == all, m, "one move for all groups");
                continue;
            }
            check(m.mei && m.skill_id == kSkillFirst && m.ctrl_grp == (dual_arm ? 5u : 1u), m,
                  "first skill id's move");
            if (groups() > 1) {
                if (i + 1 == log.size()) {
                    check(false, m, "first skill id's move without the second");
                    break;
                }
                const nxh_move_rec &n = log[++i];
                check(n.result == 0, n, "failed move");
                check(n.mei && n.skill_id == kSkillSecond && n.ctrl_grp == 2u && n.tick == m.tick, n,
                      "second skill id's move");
            }
        }
        EXPECT_EQ(0u, bad) << "move calls of another shape; the first: " << first_bad;
    }

    // Each group's last feedback carries the target pulses in ROS units and joint order, with
    // the speed valid and 0; the last status has the drives on and motion possible.
    void expect_state_at_rest(const std::vector<GroupPlan> &plans) {
        for (size_t g = 0; g < plans.size(); g++) {
            ASSERT_FALSE(feedback_[g].empty()) << "no feedback of group " << g;
            const sm::JointFeedback &f = feedback_[g].back().second;
            EXPECT_EQ(sm::VALID_POSITION | sm::VALID_VELOCITY, f.valid_fields) << "group " << g;
            for (size_t j = 0; j < kJoints; j++) {
                EXPECT_NEAR(plans[g].at_target[j], f.pos[j], plans[g].pulse[j] / 4) << "group " << g << " joint " << j;
                EXPECT_EQ(0.0f, f.vel[j]) << "group " << g << " joint " << j;
            }
        }
        ASSERT_FALSE(statuses_.empty());
        EXPECT_EQ(1, statuses_.back().drives_powered);
        EXPECT_EQ(1, statuses_.back().motion_possible);
    }

    // The motion keeps the trajectory's timing: group 0's axis with the longest way passes a
    // quarter and three quarters of it a third of the trajectory's time apart (half cosine). And
    // the speeds the state port reported, integrated over time, give every long way of the plan
    // in ROS units: a wrong scale, sign or joint order of the speed shows. The feedback samples
    // single interpolation periods, whose pulses vary with the streaming, so no single sample is
    // compared with the plan.
    void expect_timing_and_speed(const std::vector<GroupPlan> &plans) {
        size_t axis = 0;
        for (size_t a = 0; a < kJoints; a++) {
            if (std::abs(plans[0].target[a]) > std::abs(plans[0].target[axis])) {
                axis = a;
            }
        }
        const double way = std::abs(static_cast<double>(plans[0].target[axis]));
        double sum = 0, quarter = -1, three_quarters = -1;
        for (const nxh_move_rec &m : nxh_move_log()) {
            if ((m.ctrl_grp & 1u) == 0) {
                continue; // a move of other groups only (older controller: the second skill id)
            }
            sum += std::abs(static_cast<double>(m.grp[0].pos[axis]));
            if (quarter < 0 && sum >= way / 4) {
                quarter = m.t_ms;
            }
            if (three_quarters < 0 && sum >= way * 3 / 4) {
                three_quarters = m.t_ms;
            }
        }
        EXPECT_NEAR(kTotalS * 1000 / 3, three_quarters - quarter, nxh_interp_period_ms());

        for (size_t g = 0; g < plans.size(); g++) {
            const auto &fb = feedback_[g];
            for (size_t a = 0; a < kJoints; a++) {
                if (std::abs(plans[g].target[a] - plans[g].from[a]) < 10000) {
                    continue; // a short way: a few pulses of sampling error weigh too much on it
                }
                const size_t j = static_cast<size_t>(plans[g].joint[a]);
                double travelled = 0;
                for (size_t i = 1; i < fb.size(); i++) {
                    const double dt_s = (fb[i].first - fb[i - 1].first) / 1000;
                    travelled += (fb[i - 1].second.vel[j] + fb[i].second.vel[j]) / 2 * dt_s;
                }
                const double planned = plans[g].at_target[j] - plans[g].start[j];
                EXPECT_NEAR(planned, travelled, std::abs(planned) * 0.02) << "group " << g << " joint " << j;
            }
        }
    }

    PortClient motion_, state_;
    sm::Order o_ = sm::native_order();
    std::vector<std::vector<std::pair<double, sm::JointFeedback>>> feedback_; // per group: (ms, feedback)
    std::vector<sm::RobotStatus> statuses_;
};

class EndToEnd : public TrajectoryTest, public ::testing::WithParamInterface<std::string> {
  protected:
    void begin(const std::string &robot) {
        ASSERT_NO_FATAL_FAILURE(TrajectoryTest::begin(GetParam(), robot, true));
        ASSERT_NO_FATAL_FAILURE(start_traj_mode());
    }
};

} // namespace

// A six-axis arm, one point message per point.
TEST_P(EndToEnd, SixAxisArmEndsOnTheLastPoint) {
    ASSERT_NO_FATAL_FAILURE(begin("default"));
    const GroupPlan plan = plan_for(nxh_robot_current().groups[0], {39113, -20001, 15000, -7, 65432, -120000});
    ASSERT_NO_FATAL_FAILURE(stream_single(plan));
    expect_robot_on({plan}, false);
    expect_timing_and_speed({plan});
}

// A seven-axis arm: the elbow travels as ROS joint 2 and lands on controller axis 6.
TEST_P(EndToEnd, SevenAxisArmEndsOnTheLastPoint) {
    ASSERT_NO_FATAL_FAILURE(begin("seven-axis"));
    const GroupPlan plan =
        plan_for(nxh_robot_current().groups[0], {10001, 20002, -30003, 40004, -50005, 60006, 77777});
    ASSERT_NO_FATAL_FAILURE(stream_single(plan));
    expect_robot_on({plan}, false);
    expect_timing_and_speed({plan});
}

// An arm on a linear track, both groups in every multi-group point.
TEST_P(EndToEnd, ArmAndTrackEndOnTheLastPoint) {
    ASSERT_NO_FATAL_FAILURE(begin("two-groups"));
    const auto &groups = nxh_robot_current().groups;
    ASSERT_EQ(2u, groups.size());
    const std::vector<GroupPlan> plans = {plan_for(groups[0], {-39113, 20001, 1, -15000, 65432, 120000}),
                                          plan_for(groups[1], {204801})};
    ASSERT_NO_FATAL_FAILURE(stream_multi(plans));
    expect_robot_on(plans, false);
    expect_timing_and_speed(plans);
}

// Two seven-axis arms and a waist, all three groups in every multi-group point. The older
// controller moves the first arm and the waist under its first skill id and the second arm under
// its second.
TEST_P(EndToEnd, DualArmRobotEndsOnTheLastPoint) {
    ASSERT_NO_FATAL_FAILURE(begin("dual-arm"));
    const auto &groups = nxh_robot_current().groups;
    ASSERT_EQ(3u, groups.size());
    const std::vector<GroupPlan> plans = {
        plan_for(groups[0], {30001, -20002, 10003, -40004, 50005, -60006, 70007}),
        plan_for(groups[1], {-70007, 60006, -50005, 40004, -30003, 20002, -100001}),
        plan_for(groups[2], {-45678})};
    ASSERT_NO_FATAL_FAILURE(stream_multi(plans));
    expect_robot_on(plans, true);
    expect_timing_and_speed(plans);
}

INSTANTIATE_TEST_SUITE_P(Families, EndToEnd, ::testing::ValuesIn(one_profile_per_family()), profile_test_name);

// The older controller moves only while the robot job's "ROS-START" stands on the skill id of
// every group in use (4 and 5 with two groups). Trajectory-mode start brings up the servo and the
// job but answers not ready (5010) without them; the readiness check and the robot status follow
// each start. A "ROS-STOP" on the second id in the middle of a trajectory refuses the next point
// with 5010 and no move call follows; after a new "ROS-START" a trajectory from where the robot
// stands ends on the target.
TEST_F(TrajectoryTest, OlderMovesOnlyWhileTheJobsSkillStartsStand) {
    const std::string profile = profile_of_family(NXH_FAMILY_OLDER);
    if (profile.empty()) {
        GTEST_SKIP() << "no older-controller build in this tree";
    }
    ASSERT_NO_FATAL_FAILURE(begin(profile, "two-groups", false));
    const auto &groups = nxh_robot_current().groups;

    sm::MotionReply r = command(sm::CMD_START_TRAJ_MODE);
    EXPECT_EQ(sm::RESULT_NOT_READY, r.result);
    EXPECT_EQ(sm::NOT_READY_SKILLSEND, r.subcode);
    EXPECT_EQ(1, nxh_io_get(kJobWaitsForRos)) << "the job was started and waits for ROS commands";
    ASSERT_NO_FATAL_FAILURE(expect_readiness(false, sm::NOT_READY_SKILLSEND));

    nxh_skill_send(kSkillFirst, 0, 1, "ROS-START");
    ASSERT_TRUE(nxh_skill_wait_done(kSkillFirst, 100));
    ASSERT_NO_FATAL_FAILURE(expect_readiness(false, sm::NOT_READY_SKILLSEND)) << "the second group's id is missing";
    nxh_skill_send(kSkillSecond, 0, 1, "ROS-START");
    ASSERT_TRUE(nxh_skill_wait_done(kSkillSecond, 100));
    ASSERT_NO_FATAL_FAILURE(expect_readiness(true, 0));
    ASSERT_NO_FATAL_FAILURE(start_traj_mode());

    const std::vector<GroupPlan> plans = {plan_for(groups[0], {-39113, 20001, 1, -15000, 65432, 120000}),
                                          plan_for(groups[1], {204801})};
    ASSERT_NO_FATAL_FAILURE(stream_multi(plans, 0, kPoints / 2));

    nxh_skill_send(kSkillSecond, 0, 1, "ROS-STOP");
    ASSERT_TRUE(nxh_skill_wait_done(kSkillSecond, 100));
    const double stopped_at = nxh_now_ms();
    r = request(multi_point(plans, kPoints / 2));
    EXPECT_EQ(sm::RESULT_NOT_READY, r.result);
    EXPECT_EQ(sm::NOT_READY_SKILLSEND, r.subcode);
    EXPECT_GE(nxh_console_find("ERROR: Controller is not ready (code: 5010).  Can't process "
                               "ROS_MSG_KELB_JOINT_TRAJ_PT_FULL_EX.\r"),
              0);
    // The client gives the trajectory up, as a ROS client does after a refused point.
    EXPECT_EQ(sm::RESULT_SUCCESS, command(sm::CMD_STOP_MOTION).result);

    int32_t held[2][8];
    for (int g = 0; g < 2; g++) {
        nxh_robot_cmd(g, held[g]);
    }
    settle(500);
    for (int g = 0; g < 2; g++) {
        int32_t now[8];
        nxh_robot_cmd(g, now);
        EXPECT_EQ(std::vector<int32_t>(held[g], held[g] + 8), std::vector<int32_t>(now, now + 8)) << "group " << g;
    }
    EXPECT_NE(std::vector<int32_t>(plans[0].target, plans[0].target + 6), std::vector<int32_t>(held[0], held[0] + 6))
        << "the arm stopped on the way";
    size_t moves_after_stop = 0;
    for (const nxh_move_rec &m : nxh_move_log()) {
        moves_after_stop += m.t_ms > stopped_at ? 1 : 0;
    }
    EXPECT_EQ(0u, moves_after_stop) << "move calls after the job's stop";
    ASSERT_NO_FATAL_FAILURE(expect_readiness(false, sm::NOT_READY_SKILLSEND));

    nxh_skill_send(kSkillSecond, 0, 1, "ROS-START");
    ASSERT_TRUE(nxh_skill_wait_done(kSkillSecond, 100));
    ASSERT_NO_FATAL_FAILURE(expect_readiness(true, 0));
    ASSERT_NO_FATAL_FAILURE(start_traj_mode());
    const std::vector<GroupPlan> rest = {
        plan_for(groups[0], {-39113, 20001, 1, -15000, 65432, 120000}, held[0]),
        plan_for(groups[1], {204801}, held[1])};
    ASSERT_NO_FATAL_FAILURE(stream_multi(rest));
    expect_robot_on(rest, false);
}
