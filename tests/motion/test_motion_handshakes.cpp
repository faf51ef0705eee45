// test_motion_handshakes.cpp - the hand-shakes of the motion server's tasks under every schedule
// of their steps: a trajectory start's end of the previous trajectory against IncMoveTask (the
// backlog-drop request and its acknowledgement), the close of the motion connection against its
// pipeline tasks, and a point added while IncMoveTask's error stop ends its trajectory. (A
// newcomer's drop against the old receive task closing its own connection, the slot claim, is
// explored in test_motion_connection.cpp.)
//
// Each scenario runs in the driver built for the schedule explorer (explore.h): the client's
// message or its hang-up arrives in the same instant as (or just before) the other
// task's step, so the tasks of the hand-shake are ready together, and the scenario runs once per
// preemption point and under random schedules. Whatever the order, the robot ends exactly on the
// last point of the trajectory that was started last, nothing of an ended trajectory or
// connection moves it afterwards, no queue lock is left taken, and every client is served.
//
// Points move joint 0 of the default robot, given in pulses (motion_client.h).
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "driver_fixture.h"
#include "motion_client.h"
#include "simple_message.h"

namespace {

constexpr uint32_t kHold = 50071; // the controller's hold input

sm::JointTrajPt at(int32_t sequence, float time_s, double pulses) { return point_at(0, sequence, time_s, pulses); }
std::string rs(const sm::MotionReply &r) { return result_text(r); }
int32_t joint0() { return axis0(0); }

class MotionHandshakes : public DriverTest {
  protected:
    // The explorer's driver, the robot at 0, a motion client in trajectory mode. The scenario's
    // first trajectory A moves joint 0 by 2000 pulses in 2 s: several pulses every tick, and
    // still within the 30 pulses a start may lie off the robot's position when the driver takes
    // 10 ms longer than usual to handle it.
    void begin(const std::function<void(nxh_config &)> &tweak = {}) {
        ASSERT_NO_FATAL_FAILURE(start_sched_driver("default", tweak));
        ASSERT_TRUE(boot());
        const int32_t zero[8] = {};
        nxh_robot_set_pos(0, zero);
        ASSERT_NO_FATAL_FAILURE(client_->open_in_trajectory_mode());
        period_ = nxh_interp_period_ms();
        ASSERT_GT(period_, 0);
    }
    sm::MotionReply request(const std::string &bytes) { return client_->request(bytes); }
    void stream(const std::vector<sm::JointTrajPt> &points) { client_->stream(points); }
    // Virtual time of the next interpolation tick after now.
    double next_tick() const { return (std::floor(nxh_now_ms() / period_) + 1) * period_; }
    // Sends bytes so that they arrive in the same instant as the next interpolation tick, and
    // explores every order of what the driver's tasks then do, up to the reply.
    sm::MotionReply request_at_a_tick(const std::string &bytes) {
        const double tick = next_tick();
        PortClient *c = client_.get();
        nxh_at_ms(tick, [c, bytes] { c->tcp.send_all(bytes); });
        nxh_explore(true);
        sm::MotionReply reply = client_->request(""); // runs through the tick until the reply
        nxh_explore(false);
        return reply;
    }
    // Joint 0 moves by more than a few pulses per tick now.
    void expect_moving_fast() {
        const int32_t before = joint0();
        nxh_advance_ms(period_);
        ASSERT_GE(std::abs(joint0() - before), 3) << "A is not moving several pulses per tick";
    }
    // B starts where the robot stands and moves 1000 pulses back; the robot must end exactly on
    // B's last point and stay there.
    void start_b_and_expect_its_end(const std::function<sm::MotionReply(const std::string &)> &send_start) {
        const double bStart = joint0(), bEnd = bStart - 1000;
        ASSERT_EQ("0/0", rs(send_start(sm::joint_traj_pt_request(o_, at(0, 0.0f, bStart)))));
        ASSERT_NO_FATAL_FAILURE(stream({at(1, 0.3f, bEnd)}));
        nxh_advance_ms(400);
        EXPECT_EQ(static_cast<int32_t>(bEnd), joint0()) << "B did not end on its last point";
        nxh_advance_ms(300);
        EXPECT_EQ(static_cast<int32_t>(bEnd), joint0()) << "something of A moved the robot later";
    }

    std::unique_ptr<MotionClient> client_ = std::make_unique<MotionClient>();
    const sm::Order o_ = sm::native_order();
    double period_ = 0;
};

// A moves several pulses every tick; B's start arrives in the same instant as a tick. The start
// ends A: queue and mailbox cleared, IncMoveTask asked to drop A's backlog, and the start waits
// for its acknowledgement, which comes after a clock wait, when every move of A has executed.
TEST_F(MotionHandshakes, AStartAtATickEndsTheMovingTrajectoryAndEndsOnItsOwnLastPoint) {
    ExploreOptions options;
    options.random_runs = 60;
    explore(
        [this] {
            ASSERT_NO_FATAL_FAILURE(begin());
            ASSERT_NO_FATAL_FAILURE(stream({at(0, 0.0f, 0), at(1, 2.0f, 2000)}));
            nxh_advance_ms(500);
            ASSERT_NO_FATAL_FAILURE(expect_moving_fast());
            start_b_and_expect_its_end([this](const std::string &b) { return request_at_a_tick(b); });
        },
        options);
}

// The client hangs up while A moves; its receive task closes the connection 50 ms later, in the
// same instant as a tick. The close asks IncMoveTask, the add-to-queue task and the receive task
// to end, each at a point where it holds no queue lock, clears every queue before and after, and
// frees the slots; every order of the close's steps and the pipeline tasks' is explored, until
// the connection is closed. The robot stops, and the next client's trajectory moves it exactly
// from where it stands.
TEST_F(MotionHandshakes, AHangUpWhileMovingEndsEveryPipelineTaskAndLeavesNothingToMove) {
    explore([this] {
        ASSERT_NO_FATAL_FAILURE(begin());
        ASSERT_NO_FATAL_FAILURE(stream({at(0, 0.0f, 0), at(1, 2.0f, 2000)}));
        nxh_advance_ms(500);
        ASSERT_NO_FATAL_FAILURE(expect_moving_fast());

        // Hung up 2 ms after a tick: the close, 50 ms later, falls on a tick of the 4 ms clock.
        PortClient *c = client_.get();
        const double hangUp = next_tick() + 2;
        ASSERT_EQ(0, std::fmod(hangUp + ROS_OWN_CLOSE_DELAY_MS, period_)) << "the close is not on a tick";
        nxh_at_ms(hangUp, [c] { c->tcp.close_now(); });
        nxh_advance_ms(hangUp + ROS_OWN_CLOSE_DELAY_MS - 1 - nxh_now_ms());
        nxh_explore(true);
        const bool closed = nxh_run_until([] { return nxh_io_get(11124) == 0; }, 1000);
        nxh_explore(false);
        ASSERT_TRUE(closed) << "the connection was not closed";
        nxh_advance_ms(100);
        const char *entries[] = {"Ros_MotionServer_IncMoveLoopStart", "Ros_MotionServer_AddToIncQueueProcess",
                                 "Ros_MotionServer_WaitForSimpleMsg"};
        for (const char *entry : entries) {
            EXPECT_EQ(-1, nxh_task_find(nxh_module_symbol(entry))) << entry << " still runs";
        }
        const int32_t stopped = joint0();
        nxh_advance_ms(200);
        EXPECT_EQ(stopped, joint0()) << "the robot moved after the close";

        client_ = std::make_unique<MotionClient>();
        ASSERT_NO_FATAL_FAILURE(client_->open_in_trajectory_mode());
        start_b_and_expect_its_end([this](const std::string &b) { return request(b); });
    });
}

// The client's next point arrives half a period before a tick whose move the controller refuses
// (it is held): IncMoveTask's error stop then ends the trajectory and clears the queue. Wherever
// the tick comes in the point's handling (between its tests and the queue lock too), the point is
// answered (taken, refused as not ready, or refused because its trajectory has ended), no queue
// lock is left taken, and once the hold is gone a fresh trajectory moves the robot.
TEST_F(MotionHandshakes, APointAddedAsAStopEndsItsTrajectoryLeavesNoQueueLockTaken) {
    ExploreOptions options;
    options.random_runs = 40;
    explore(
        [this] {
            ASSERT_NO_FATAL_FAILURE(begin());
            ASSERT_NO_FATAL_FAILURE(stream({at(0, 0.0f, 0), at(1, 0.6f, 600)}));
            nxh_advance_ms(100);
            ASSERT_NO_FATAL_FAILURE(expect_moving_fast());

            const double arrival = next_tick() + period_ / 2;
            PortClient *c = client_.get();
            const std::string next = sm::joint_traj_pt_request(o_, at(2, 1.0f, 800));
            nxh_at_ms(arrival, [c, next] { c->tcp.send_all(next); });
            nxh_advance_ms(arrival - 1 - nxh_now_ms());
            nxh_io_set(kHold, 1); // the move of the tick after the arrival is refused
            nxh_explore(true);
            const sm::MotionReply answer = client_->request("");
            nxh_explore(false);
            EXPECT_TRUE(rs(answer) == "0/0" || rs(answer) == "3/3005" || answer.result == sm::RESULT_NOT_READY)
                << rs(answer);

            nxh_advance_ms(100);
            nxh_io_set(kHold, 0);
            ASSERT_EQ("0/0", rs(client_->command(sm::CMD_START_TRAJ_MODE)));
            const int32_t here = joint0();
            ASSERT_EQ("0/0", rs(request(sm::joint_traj_pt_request(o_, at(0, 0.0f, here)))));
            ASSERT_NO_FATAL_FAILURE(stream({at(1, 0.2f, here - 100)}));
            nxh_advance_ms(300);
            EXPECT_EQ(here - 100, joint0()) << "the fresh trajectory did not move the robot";
            EXPECT_EQ(-1, nxh_console_find("Queue is locked up"));
        },
        options);
}

} // namespace
