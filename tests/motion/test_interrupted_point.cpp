// test_interrupted_point.cpp - a trajectory point that the add-to-queue task cannot queue to its
// end. Whatever takes motion away in the middle of a point (the controller held, a PFL stop, the
// client's stop, a status change that empties the queues, the older controller's robot job
// withdrawing its start) or keeps the point's steps out of the queue (a queue lock that cannot be
// taken), the rest of the point is dropped and its trajectory is over: once the controller is
// ready again, the trajectory's next point is refused with the sequence sub-code, nothing of it
// moves the robot, and a fresh start from where the robot stands moves it.
//
// Each case runs on a simulated controller in virtual time with the default robot at 0 pulses; a
// PC client connects to the motion port and starts trajectory mode. The point moves joint 0 by
// 2000 pulses in 2 s: 500 steps, so the add-to-queue task fills the queue's 200 entries and then
// waits for room, one step per interpolation period, when the interruption comes.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "driver_fixture.h"
#include "motion_client.h"
#include "simple_message.h"

namespace {

constexpr uint32_t kHold = 50071, kPflStop = 81702;
constexpr int kSkillFirst = 4; // the older controller's first skill id
constexpr int32_t kPointEnd = 2000;

enum class Cause { Hold, PflStop, StopCommand, Alarm, RosStop, QueueLocked };

struct Interruption {
    const char *name;
    std::string profile;
    Cause cause;
};

void PrintTo(const Interruption &i, std::ostream *os) { *os << i.name; }

class InterruptedPoint : public DriverTest, public ::testing::WithParamInterface<Interruption> {
  protected:
    void SetUp() override {
        const Interruption &c = GetParam();
        const std::string robot = c.cause == Cause::PflStop ? "pfl" : "default";
        ASSERT_NO_FATAL_FAILURE(
            start_driver(c.profile, robot, [](nxh_config &cfg) { cfg.job_sends_skill_start = true; }));
        ASSERT_TRUE(boot());
        const int32_t zero[8] = {};
        nxh_robot_set_pos(0, zero);
        // The client connects half a period after an interpolation tick: its add-to-queue task
        // then puts each step behind the entry IncMoveTask took half a period before.
        period_ = nxh_interp_period_ms();
        ASSERT_GE(period_, 2);
        while (std::fmod(nxh_now_ms(), period_) != period_ / 2) {
            nxh_advance_ms(1);
        }
        ASSERT_NO_FATAL_FAILURE(client_.open_in_trajectory_mode());
        controller_ = running_controller();
    }

    // Takes motion away (or the queue lock) in the middle of the point, and gives it back.
    void interrupt(Cause cause) {
        switch (cause) {
        case Cause::Hold:
            nxh_io_set(kHold, 1);
            nxh_advance_ms(100);
            nxh_io_set(kHold, 0);
            break;
        case Cause::PflStop:
            nxh_io_set(kPflStop, 1);
            nxh_advance_ms(100);
            nxh_io_set(kPflStop, 0);
            break;
        case Cause::StopCommand:
            EXPECT_EQ("0/0", result_text(client_.command(sm::CMD_STOP_MOTION)));
            break;
        case Cause::Alarm:
            nxh_alarm_raise(1020, 5, NXH_ALARM_MINOR, true);
            nxh_advance_ms(100);
            nxh_alarm_reset_all();
            break;
        case Cause::RosStop:
            nxh_skill_send(kSkillFirst, 0, 1, "ROS-STOP");
            ASSERT_TRUE(nxh_skill_wait_done(kSkillFirst, 100));
            nxh_advance_ms(100);
            nxh_skill_send(kSkillFirst, 0, 1, "ROS-START");
            ASSERT_TRUE(nxh_skill_wait_done(kSkillFirst, 100));
            break;
        case Cause::QueueLocked: {
            // Held while a step of the point waits to be appended: IncMoveTask has just taken an
            // entry, and the add-to-queue task has not yet put the next step behind it.
            int ms = 0;
            while (queue_count(controller_, 0) == 200 && ms++ < 2 * period_) {
                nxh_advance_ms(1);
            }
            ASSERT_EQ(199, queue_count(controller_, 0)) << "no moment with room in the queue";
            const int lock = queue_locks().at(0);
            nxh_console_clear();
            nxh_sem_hold(lock);
            nxh_advance_ms(nxh_profile_find(GetParam().profile)->queue_lock_timeout_ticks + 100);
            nxh_sem_release(lock);
            EXPECT_NE(-1, nxh_console_find("ERROR: Unable to add point to queue.  Queue is locked up!\r"));
            break;
        }
        }
        if (::testing::Test::HasFatalFailure()) {
            return;
        }
        // Trajectory mode again, where the interruption ended it.
        EXPECT_EQ("0/0", result_text(client_.command(sm::CMD_START_TRAJ_MODE)));
    }

    MotionClient client_;
    Controller *controller_ = nullptr;
    double period_ = 0;
};

TEST_P(InterruptedPoint, EndsItsTrajectory) {
    ASSERT_NO_FATAL_FAILURE(client_.stream({point_at(0, 0, 0.0f, 0), point_at(0, 1, 2.0f, kPointEnd)}));
    nxh_advance_ms(300);
    ASSERT_EQ(200, queue_count(controller_, 0)) << "the point's steps do not wait for room";

    ASSERT_NO_FATAL_FAILURE(interrupt(GetParam().cause));
    nxh_advance_ms(1500); // whatever is left in the queue has moved the robot by now
    const int32_t stopped = axis0(0);
    EXPECT_LT(stopped, kPointEnd) << "the whole point was queued";

    EXPECT_EQ("3/3005", result_text(client_.send(sm::joint_traj_pt_request(
                            client_.order, point_at(0, 2, 3.0f, kPointEnd + 500)))))
        << "the trajectory's next point";
    nxh_advance_ms(1500);
    EXPECT_EQ(stopped, axis0(0)) << "the robot moved after the point was dropped";

    ASSERT_NO_FATAL_FAILURE(client_.stream({point_at(0, 0, 0.0f, stopped), point_at(0, 1, 0.2f, stopped - 100)}));
    nxh_advance_ms(500);
    EXPECT_EQ(stopped - 100, axis0(0)) << "a fresh start does not move the robot";
}

std::vector<Interruption> interruptions() {
    std::vector<Interruption> out;
    const std::string reference = nxh_reference_profile();
    out.push_back({"Hold", reference, Cause::Hold});
    out.push_back({"PflStop", reference, Cause::PflStop});
    out.push_back({"StopCommand", reference, Cause::StopCommand});
    out.push_back({"Alarm", reference, Cause::Alarm});
    out.push_back({"QueueLocked", reference, Cause::QueueLocked});
    const std::string older = profile_of_family(NXH_FAMILY_OLDER);
    if (!older.empty()) {
        out.push_back({"older_Hold", older, Cause::Hold});
        out.push_back({"older_StopCommand", older, Cause::StopCommand});
        out.push_back({"older_Alarm", older, Cause::Alarm});
        out.push_back({"older_RosStop", older, Cause::RosStop});
        out.push_back({"older_QueueLocked", older, Cause::QueueLocked});
    }
    return out;
}

INSTANTIATE_TEST_SUITE_P(Causes, InterruptedPoint, ::testing::ValuesIn(interruptions()),
                         [](const ::testing::TestParamInfo<Interruption> &i) { return std::string(i.param.name); });

} // namespace
