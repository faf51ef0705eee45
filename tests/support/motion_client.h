// motion_client.h - a PC client of the motion port on the simulated controller, in virtual time:
// requests that the driver answers with a motion reply, motion-control commands, and points sent
// again while the driver answers busy, as a ROS client sends them. Positions are given in pulses
// of axis 0 of a group and sent half a pulse further out, so the driver's truncation lands exactly
// on the pulse count meant.
#ifndef TESTS_MOTION_CLIENT_H
#define TESTS_MOTION_CLIENT_H

#include <string>
#include <vector>

#include "port_client.h"
#include "simple_message.h"

class MotionClient : public PortClient {
  public:
    // Connects, waits until the driver has taken the client (output 11124) and starts trajectory
    // mode; a fatal test failure when any of it fails.
    void open_in_trajectory_mode();
    // Sends one request and runs until its reply has come; a test failure when none came within
    // 30 s of virtual time.
    sm::MotionReply request(const std::string &bytes);
    sm::MotionReply command(int32_t cmd);
    // Sends a point message, again every interpolation period while the driver answers busy.
    sm::MotionReply send(const std::string &bytes);
    // Sends single-group points one after another; each must be taken (0/0).
    void stream(const std::vector<sm::JointTrajPt> &points);

    sm::Order order = sm::native_order();
};

// A point that moves axis 0 of group g: time, position and velocity valid.
sm::JointTrajPt point_at(int g, int32_t sequence, float time_s, double pulses);
// A motion reply as "result/subcode".
std::string result_text(const sm::MotionReply &r);
// Pulses per radian (rotary) or per metre (linear) of axis 0 of group g of the current robot.
double pulses_per_unit(int g);
// Axis 0 of group g at a pulse count, half a pulse further out, in ROS units.
float unit_of_pulses(int g, double pulses);
// Axis 0's command position of group g, in pulses.
int32_t axis0(int g);

#endif
