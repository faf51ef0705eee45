// test_trajectory_lifecycle.cpp - how trajectories begin and end on a real motion connection, and
// that nothing of an ended trajectory moves the robot: a start while the previous trajectory still
// creeps towards its end, points at the far ends of the pulse range, and the way back to motion
// after the controller refused an increment move. Refused starts, and starts on two groups, are
// tested in test_trajectory_start.cpp.
//
// The reference build is booted on a simulated controller in virtual time with the default robot
// at 0 pulses; a PC client connects to the motion port and starts trajectory mode. Points move
// joint 0 only. Positions are given in pulses and sent half a pulse further out, so the driver's
// truncation lands exactly on the pulse count meant.
#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "driver_fixture.h"
#include "simple_message.h"
#include "motion_client.h"

namespace {

class TrajectoryLifecycle : public DriverTest {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_driver(nxh_reference_profile()));
        ASSERT_TRUE(boot());
        const int32_t zero[8] = {};
        nxh_robot_set_pos(0, zero);
        ASSERT_NO_FATAL_FAILURE(client_.open_in_trajectory_mode());
    }

    sm::MotionReply request(const std::string &bytes) { return client_.request(bytes); }
    sm::MotionReply command(int32_t cmd) { return client_.command(cmd); }
    bool answers_ping() {
        sm::Message m;
        return client_.PortClient::request(sm::ping_request(o_), &m, 1000) && m.type() == sm::PING;
    }
    static sm::JointTrajPt at(int32_t sequence, float time_s, double pulses) {
        return point_at(0, sequence, time_s, pulses);
    }
    sm::MotionReply send(const sm::JointTrajPt &p) { return client_.send(sm::joint_traj_pt_request(o_, p)); }
    void stream(const std::vector<sm::JointTrajPt> &points) { client_.stream(points); }

    static std::string rs(const sm::MotionReply &r) { return result_text(r); }
    static int32_t joint0() { return axis0(0); }

    MotionClient client_;
    const sm::Order o_ = sm::native_order();
};

} // namespace

// Trajectory A creeps its last 20 pulses over 3 s. During the creep, trajectory B starts at A's
// end and moves 0.1 rad back. The start ends A first - its queued increments and what the
// controller has not executed of it go - and measures B from where the robot then stands, so the
// robot ends exactly on B's last point and stays there.
TEST_F(TrajectoryLifecycle, StartDuringTheLastCreepEndsOnTheNewLastPoint) {
    const double creepFrom = 10000, aEnd = 10020;
    ASSERT_NO_FATAL_FAILURE(stream({at(0, 0.0f, 0), at(1, 0.5f, creepFrom), at(2, 3.5f, aEnd)}));
    nxh_advance_ms(1500);
    const int32_t creeping = joint0();
    ASSERT_GT(creeping, creepFrom);
    ASSERT_LT(creeping, aEnd) << "A is still creeping";

    const double bEnd = aEnd - std::floor(0.1 * pulses_per_unit(0));
    ASSERT_NO_FATAL_FAILURE(stream({at(0, 0.0f, aEnd), at(1, 1.0f, bEnd)}));
    nxh_advance_ms(3000);
    EXPECT_EQ(static_cast<int32_t>(bEnd), joint0());
    nxh_advance_ms(3000);
    EXPECT_EQ(static_cast<int32_t>(bEnd), joint0()) << "nothing of A moves the robot later";
}

// Points at the far ends of the pulse range are accepted, and the jump between them does not fit
// one 32-bit increment: it is cut at the 32-bit limit, and the driver goes on running and answering
// (on the sanitizer build, an overflow there would end the process).
TEST_F(TrajectoryLifecycle, ExtremePositionsLeaveTheDriverRunning) {
    const size_t movesBefore = nxh_move_log().size();
    ASSERT_NO_FATAL_FAILURE(stream({at(0, 0.0f, 0), at(1, 0.004f, 16000 * pulses_per_unit(0)),
                                    at(2, 0.008f, -16000 * pulses_per_unit(0))}));
    nxh_advance_ms(200);
    EXPECT_TRUE(answers_ping());
    EXPECT_EQ("0/0", rs(command(sm::CMD_CHECK_MOTION_READY)));

    std::vector<int32_t> sent;
    const std::vector<nxh_move_rec> log = nxh_move_log();
    for (size_t i = movesBefore; i < log.size(); i++) {
        if (log[i].grp[0].pos[0] != 0) {
            sent.push_back(log[i].grp[0].pos[0]);
        }
    }
    ASSERT_EQ(2u, sent.size());
    EXPECT_NEAR(16000 * pulses_per_unit(0), sent[0], 1000.0);
    EXPECT_EQ(INT32_MIN, sent[1]);
    EXPECT_EQ(static_cast<int64_t>(sent[0]) + INT32_MIN, joint0());
}

// A rejected increment move stops motion until trajectory mode is started again: the start clears
// the failed-move flag, and a trajectory then moves the robot to its end.
TEST_F(TrajectoryLifecycle, TrajectoryModeStartRecoversFromAFailedMove) {
    nxh_rule reject;
    reject.fn = NXH_FN_EXRCS_INCMOVE;
    reject.result = -3;
    const int rule = nxh_inject(reject);
    ASSERT_NO_FATAL_FAILURE(stream({at(0, 0.0f, 0), at(1, 0.5f, 4000)}));
    nxh_advance_ms(600);
    ASSERT_EQ(1, nxh_rule_hits(rule));
    EXPECT_EQ("2/5012", rs(command(sm::CMD_CHECK_MOTION_READY)));
    EXPECT_EQ("5/5012", rs(send(at(0, 0.0f, joint0()))));

    EXPECT_EQ("0/0", rs(command(sm::CMD_START_TRAJ_MODE)));
    EXPECT_EQ("0/0", rs(command(sm::CMD_CHECK_MOTION_READY)));
    const double from = joint0();
    ASSERT_NO_FATAL_FAILURE(stream({at(0, 0.0f, from), at(1, 0.5f, from + 6000)}));
    nxh_advance_ms(1000);
    EXPECT_EQ(static_cast<int32_t>(from + 6000), joint0());
}
