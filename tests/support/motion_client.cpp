/*
 * Plays a motion client against the driver in virtual time. Each request goes through request,
 * which waits for one reply; send repeats it while the driver is busy, and stream sends points
 * through send. The free functions convert between pulses and ROS units for axis 0.
 */
#include "motion_client.h"

#include <gtest/gtest.h>

#include "nxh.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

} // namespace

void MotionClient::open_in_trajectory_mode() {
    ASSERT_TRUE(connect(50240));
    ASSERT_TRUE(nxh_run_until([] { return nxh_io_get(11124) == 1; }, 100)) << "the client was not taken";
    ASSERT_EQ("0/0", result_text(command(sm::CMD_START_TRAJ_MODE))) << "trajectory mode not started";
}

sm::MotionReply MotionClient::request(const std::string &bytes) {
    sm::Message m;
    bool got = PortClient::request(bytes, &m, 30000);
    EXPECT_TRUE(got) << "no reply";
    // Without a reply the caller gets result and subcode -1, which result_text shows as "-1/-1".
    return got ? sm::motion_reply(m) : sm::MotionReply{-1, -1, -1, -1, -1, {}};
}

sm::MotionReply MotionClient::command(int32_t cmd) {
    return request(sm::motion_ctrl_request(order, sm::MotionCtrl{0, 0, cmd, {}}));
}

sm::MotionReply MotionClient::send(const std::string &bytes) {
    for (;;) {
        sm::MotionReply r = request(bytes);
        if (r.result != sm::RESULT_BUSY) {
            return r;
        }
        // Lets virtual time pass before the retry, giving the driver a chance to take up work; the
        // loop has no retry limit of its own.
        nxh_advance_ms(nxh_interp_period_ms());
    }
}

void MotionClient::stream(const std::vector<sm::JointTrajPt> &points) {
    for (const sm::JointTrajPt &p : points) {
        // A refused point ends the stream, and the points after it are not sent.
        ASSERT_EQ("0/0", result_text(send(sm::joint_traj_pt_request(order, p)))) << "point " << p.sequence;
    }
}

sm::JointTrajPt point_at(int g, int32_t sequence, float time_s, double pulses) {
    sm::JointTrajPt p;
    p.group = g;
    p.sequence = sequence;
    p.valid_fields = sm::VALID_TIME | sm::VALID_POSITION | sm::VALID_VELOCITY;
    p.time = time_s;
    p.pos[0] = unit_of_pulses(g, pulses);
    return p;
}

std::string result_text(const sm::MotionReply &r) {
    return std::to_string(r.result) + "/" + std::to_string(r.subcode);
}

double pulses_per_unit(int g) {
    const nxh_axis_desc &a = nxh_robot_current().groups[static_cast<size_t>(g)].axis[0];
    // Equal gear numbers select the linear formula: enc_res 16384 with both at 10000 gives 1638400
    // pulses per metre.
    if (a.gear_num == a.gear_den) {
        return static_cast<double>(a.enc_res) * 1000000.0 / a.gear_num;
    }
    return static_cast<double>(a.enc_res) * a.gear_den / (2 * kPi * a.gear_num);
}

float unit_of_pulses(int g, double pulses) {
    // Away from zero on both sides: 100 becomes 100.5 and -100 becomes -100.5, which truncate back
    // to 100 and -100; 0 stays 0.
    const double half = pulses > 0 ? 0.5 : (pulses < 0 ? -0.5 : 0.0);
    return static_cast<float>((pulses + half) / pulses_per_unit(g));
}

int32_t axis0(int g) {
    int32_t pos[8];
    nxh_robot_cmd(g, pos);
    return pos[0];
}
