// test_e2e.cpp - a PC client drives the simulated robot through whole trajectories on the motion
// port, in virtual time: it starts trajectory mode, streams a few hundred points (resending a
// point the driver answers busy, as a ROS client does) and the robot must end exactly on the last
// point's pulses, for a six-axis arm (single-group points), a seven-axis arm (whose joint order
// differs from the controller's axis order) and an arm with a linear track (multi-group points),
// on one build of every controller family that runs motion without the skill gate.
//
// Expected pulses come from the robot description alone: every axis's last position is chosen
// half a pulse inside a whole pulse count, so the driver's truncation can only give that count.
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "driver_fixture.h"
#include "simple_message.h"
#include "tcp_client.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kPoints = 300;       // points of a trajectory, the first one included
constexpr double kStepS = 0.010;   // time between two points
constexpr size_t kJoints = 8;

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

// One group's trajectory: every axis moves from 0 to its target along a half cosine in time T,
// starting and ending at rest.
struct GroupPlan {
    int32_t target[kJoints] = {};     // pulses, controller axis order
    double end[kJoints] = {};         // radians or metres, ROS joint order
    void position(double t, double total, sm::Joints *pos, sm::Joints *vel) const {
        const double s = (1 - std::cos(kPi * t / total)) / 2;
        const double ds = kPi / (2 * total) * std::sin(kPi * t / total);
        pos->fill(0);
        vel->fill(0);
        for (size_t j = 0; j < kJoints; j++) {
            (*pos)[j] = static_cast<float>(t >= total ? end[j] : end[j] * s);
            (*vel)[j] = static_cast<float>(t >= total ? 0.0 : end[j] * ds);
        }
    }
};

GroupPlan plan_for(const nxh_group_desc &g, const std::vector<int32_t> &targets) {
    GroupPlan p;
    std::vector<int> joint = ros_joint_of_axis(g);
    for (int a = 0; a < g.axes; a++) {
        const int32_t target = targets[static_cast<size_t>(a)];
        p.target[a] = target;
        // Half a pulse further out than the target: truncation toward zero lands on it.
        const double half = target > 0 ? 0.5 : (target < 0 ? -0.5 : 0.0);
        p.end[joint[static_cast<size_t>(a)]] = (target + half) / pulses_per_unit(g.axis[a]);
    }
    return p;
}

class EndToEnd : public DriverTest, public ::testing::WithParamInterface<std::string> {
  protected:
    void begin(const std::string &robot) {
        ASSERT_NO_FATAL_FAILURE(start_driver(GetParam(), robot));
        ASSERT_TRUE(boot());
        const int32_t zero[8] = {};
        for (size_t g = 0; g < nxh_robot_current().groups.size(); g++) {
            nxh_robot_set_pos(static_cast<int>(g), zero);
        }
        ASSERT_TRUE(client_.connect_to(nxh_port(50240)));
        ASSERT_TRUE(nxh_run_until([] { return nxh_io_get(11124) == 1; }, 100));
        sm::MotionReply r = request(sm::motion_ctrl_request(o_, sm::MotionCtrl{0, 0, sm::CMD_START_TRAJ_MODE, {}}));
        ASSERT_EQ(sm::RESULT_SUCCESS, r.result) << "trajectory mode not started: " << r.subcode;
    }

    // Sends one request and waits for its reply.
    sm::MotionReply request(const std::string &bytes) {
        EXPECT_TRUE(client_.send_all(bytes));
        sm::Message m;
        bool got = nxh_run_until(
            [&] {
                for (std::string b = client_.read_some(); !b.empty(); b = client_.read_some()) {
                    framer_.feed(b);
                }
                return framer_.next(&m);
            },
            10000);
        EXPECT_TRUE(got) << "no reply";
        return got ? sm::motion_reply(m) : sm::MotionReply{-1, -1, -1, -1, -1, {}};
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

    // Runs until the robot has stood still for a while, then compares every group with its plan.
    void expect_robot_on(const std::vector<GroupPlan> &plans) {
        nxh_advance_ms(3000);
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
        // The motion keeps the trajectory's timing: group 0's axis with the longest way passes a
        // quarter and three quarters of it a third of the trajectory's time apart (half cosine).
        size_t axis = 0;
        for (size_t a = 0; a < kJoints; a++) {
            if (std::abs(plans[0].target[a]) > std::abs(plans[0].target[axis])) {
                axis = a;
            }
        }
        const double way = std::abs(static_cast<double>(plans[0].target[axis]));
        double sum = 0, quarter = -1, three_quarters = -1;
        for (const nxh_move_rec &m : nxh_move_log()) {
            EXPECT_EQ(0, m.result) << "move at " << m.t_ms << " ms";
            sum += std::abs(static_cast<double>(m.grp[0].pos[axis]));
            if (quarter < 0 && sum >= way / 4) {
                quarter = m.t_ms;
            }
            if (three_quarters < 0 && sum >= way * 3 / 4) {
                three_quarters = m.t_ms;
            }
        }
        EXPECT_NEAR(kStepS * (kPoints - 1) * 1000 / 3, three_quarters - quarter, nxh_interp_period_ms());
    }

    // Streams a single-group trajectory, one point message per point.
    void stream_single(const GroupPlan &plan) {
        const double total = kStepS * (kPoints - 1);
        for (int k = 0; k < kPoints; k++) {
            sm::JointTrajPt p;
            p.group = 0;
            p.sequence = k;
            p.valid_fields = sm::VALID_TIME | sm::VALID_POSITION | sm::VALID_VELOCITY;
            p.time = static_cast<float>(k * kStepS);
            plan.position(k * kStepS, total, &p.pos, &p.vel);
            ASSERT_NO_FATAL_FAILURE(stream(sm::joint_traj_pt_request(o_, p), k));
        }
    }

    TcpClient client_;
    sm::Order o_ = sm::native_order();
    sm::Framer framer_{sm::native_order()};
};

} // namespace

// A six-axis arm, one point message per point.
TEST_P(EndToEnd, SixAxisArmEndsOnTheLastPoint) {
    ASSERT_NO_FATAL_FAILURE(begin("default"));
    const GroupPlan plan = plan_for(nxh_robot_current().groups[0], {39113, -20001, 15000, -7, 65432, -120000});
    ASSERT_NO_FATAL_FAILURE(stream_single(plan));
    expect_robot_on({plan});
}

// A seven-axis arm: the elbow travels as ROS joint 2 and lands on controller axis 6.
TEST_P(EndToEnd, SevenAxisArmEndsOnTheLastPoint) {
    ASSERT_NO_FATAL_FAILURE(begin("seven-axis"));
    const GroupPlan plan =
        plan_for(nxh_robot_current().groups[0], {10001, 20002, -30003, 40004, -50005, 60006, 77777});
    ASSERT_NO_FATAL_FAILURE(stream_single(plan));
    expect_robot_on({plan});
}

// An arm on a linear track, both groups in every multi-group point.
TEST_P(EndToEnd, ArmAndTrackEndOnTheLastPoint) {
    ASSERT_NO_FATAL_FAILURE(begin("two-groups"));
    const auto &groups = nxh_robot_current().groups;
    ASSERT_EQ(2u, groups.size());
    const std::vector<GroupPlan> plans = {plan_for(groups[0], {-39113, 20001, 1, -15000, 65432, 120000}),
                                          plan_for(groups[1], {204801})};
    const double total = kStepS * (kPoints - 1);
    for (int k = 0; k < kPoints; k++) {
        std::vector<sm::JointTrajPtExEntry> entries(2);
        for (int g = 0; g < 2; g++) {
            entries[g].group = g;
            entries[g].valid_fields = sm::VALID_TIME | sm::VALID_POSITION | sm::VALID_VELOCITY;
            entries[g].time = static_cast<float>(k * kStepS);
            plans[g].position(k * kStepS, total, &entries[g].pos, &entries[g].vel);
        }
        ASSERT_NO_FATAL_FAILURE(stream(sm::joint_traj_pt_ex_request(o_, k, entries), k));
    }
    expect_robot_on(plans);
}

INSTANTIATE_TEST_SUITE_P(Families, EndToEnd,
                         ::testing::ValuesIn([] {
                             std::vector<std::string> out;
                             for (const std::string &p : one_profile_per_family()) {
                                 if (nxh_profile_find(p)->family != NXH_FAMILY_OLDER) {
                                     out.push_back(p);
                                 }
                             }
                             return out;
                         }()),
                         profile_test_name);
