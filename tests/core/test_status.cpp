// test_status.cpp - the controller status cache and readiness: what each status input does to the
// robot-status values and to the not-ready sub-code, which input changes clear the increment
// queues, the PFL latch, the alarm code, motion detection and the SDK error texts.
//
// White-box: a Controller is built by the driver's own Ros_Controller_Init in room the test owns
// (ControllerRoom) and handed to the exported operations; the test never looks inside it. The
// controller model runs in RAW mode, so only the test changes inputs.
#include <cstring>
#include <map>
#include <memory>

#include "driver_fixture.h"

namespace {

// Status inputs.
constexpr uint32_t kAlarmMajor = 50010, kAlarmMinor = 50011, kAlarmSystem = 50012, kAlarmUser = 50013;
constexpr uint32_t kError = 50014, kPlay = 50054, kTeach = 50053, kRemote = 80011;
constexpr uint32_t kOperating = 50070, kHold = 50071, kServo = 50073;
constexpr uint32_t kEstopEx = 80025, kEstopPp = 80026, kEstopCtrl = 80027;
constexpr uint32_t kWaitingRos = 11120, kEco = 50727;
constexpr uint32_t kPflStop = 81702, kPflEscape = 81703, kPflAvoiding = 15120, kPflAvoidJoint = 15124,
                   kPflAvoidTrans = 15125;
const char *const kReadyLine = "Robot job is ready for ROS commands.\r";

// The robot-status body as the driver fills it (native order: the record is read in memory).
struct RobotStatus {
    int32_t length, msgType, commType, replyType;
    int32_t drives_powered, e_stopped, error_code, in_error, in_motion, mode, motion_possible;
    int bytes; // the builder's result
};

class StatusTest : public DriverTest {
  protected:
    // A controller of the profile's family in RAW mode with play, remote, servo and a running job:
    // everything a motion client needs except the job's "waiting for ROS" output, which the
    // driver clears at init.
    void begin(const std::string &profile, const std::string &robot = "default") {
        start_driver(profile, robot, [](nxh_config &cfg) { cfg.model_auto = false; });
        nxh_io_set(kServo, 1);
        nxh_io_set(kOperating, 1);
    }

    // A Controller initialised by the driver, in room of its own. during_wait runs 1 s into
    // the init's alarm wait, while the init task sleeps.
    Controller *new_controller(const std::function<void()> &during_wait = {}) {
        rooms_.emplace_back(new ControllerRoom());
        Controller *ctrl = rooms_.back()->record();
        int ok = -1;
        auto init = MODULE_SYM(Ros_Controller_Init);
        if (during_wait) {
            EXPECT_EQ(1, nxh_run_as_task([&] { ok = init(ctrl); }, 3, 1000));
            during_wait();
            EXPECT_TRUE(nxh_run_until([&] { return ok != -1; }, 20000));
        } else {
            EXPECT_EQ(0, nxh_run_as_task([&] { ok = init(ctrl); }, 3, 20000));
        }
        EXPECT_EQ(1, ok) << "Ros_Controller_Init failed";
        return ctrl;
    }

    // A controller that is ready: the job now waits for ROS commands and one update saw it. On
    // the older controller the job has also said "ROS-START" to a skill listener of this record
    // (a listener left by an earlier record goes first, or it would take the command).
    Controller *ready_controller() {
        Controller *ctrl = new_controller();
        if (profile_->skill_gate) {
            auto listen = MODULE_SYM(Ros_Controller_ListenForSkill);
            if (listener_ > 0) {
                nxh_run_as_task([&] { nxDeleteTask(listener_); }, 3, 0);
            }
            nxh_run_as_task([&] {
                listener_ = nxCreateTask(3, 0, listen, reinterpret_cast<NX_TASK_ARG>(ctrl), 4, 0, 0, 0, 0, 0, 0, 0, 0);
            }, 3, 0);
            nxh_skill_send(4, 0, 1, "ROS-START");
            EXPECT_TRUE(nxh_skill_wait_done(4, 100));
        }
        nxh_io_set(kWaitingRos, 1);
        EXPECT_TRUE(update(ctrl));
        EXPECT_EQ(5000, subcode(ctrl));
        return ctrl;
    }

    int listener_ = -1; // older controller: the skill listener of the last ready record

    bool update(Controller *ctrl) {
        int ok = -1;
        auto fn = MODULE_SYM(Ros_Controller_StatusUpdate);
        EXPECT_EQ(0, nxh_run_as_task([&] { ok = fn(ctrl); }, 3, 20000));
        return ok == 1;
    }

    int subcode(Controller *ctrl) { return MODULE_SYM(Ros_Controller_GetNotReadySubcode)(ctrl); }
    int motion_ready(Controller *ctrl) { return MODULE_SYM(Ros_Controller_IsMotionReady)(ctrl); }
    int pfl_active(Controller *ctrl) { return MODULE_SYM(Ros_Controller_IsPflActive)(ctrl); }

    RobotStatus status_msg(Controller *ctrl) {
        SimpleMsg msg = simple_msg_filled(0xEE);
        RobotStatus st{};
        auto fn = MODULE_SYM(Ros_Controller_StatusToMsg);
        EXPECT_EQ(0, nxh_run_as_task([&] { st.bytes = fn(ctrl, &msg); }, 3, 20000));
        const std::string bytes = msg_bytes(msg);
        int32_t *fields[] = {&st.length, &st.msgType, &st.commType, &st.replyType, &st.drives_powered,
                             &st.e_stopped, &st.error_code, &st.in_error, &st.in_motion, &st.mode,
                             &st.motion_possible};
        for (size_t i = 0; i < sizeof fields / sizeof fields[0]; i++) {
            memcpy(fields[i], bytes.data() + 4 * i, 4);
        }
        for (size_t i = 44; i < bytes.size(); i++) {
            EXPECT_EQ(0, bytes[i]) << "byte " << i << " of the robot status message is not cleared";
        }
        return st;
    }

    size_t queue_locks_taken() { return nxh_calls(NXH_FN_SEM_TAKE).size(); }
    size_t ready_lines() {
        size_t n = 0;
        for (const auto &line : nxh_console_lines()) {
            n += line.text == kReadyLine;
        }
        return n;
    }

  private:
    std::vector<std::unique_ptr<ControllerRoom>> rooms_;
};

// ---- each input's effect on the status values and the sub-code -------------------------------------

struct InputCase {
    const char *what;
    std::vector<std::pair<uint32_t, uint16_t>> inputs; // changes from a ready controller
    int subcode;
    int drives_powered, e_stopped, in_error, mode, motion_possible;
    bool pfl_only; // the input exists only in the builds with PFL
};

const std::vector<InputCase> &input_cases() {
    static const std::vector<InputCase> cases = {
        {"nothing changed", {}, 5000, 1, 0, 0, 2, 1, false},
        {"major alarm", {{kAlarmMajor, 1}}, 5001, 1, 0, 1, 2, 1, false},
        {"user alarm", {{kAlarmUser, 1}}, 5001, 1, 0, 1, 2, 1, false},
        {"error", {{kError, 1}}, 5002, 1, 0, 0, 2, 1, false},
        {"pendant stop circuit open", {{kEstopPp, 0}}, 5003, 1, 1, 0, 2, 1, false},
        {"external stop circuit open", {{kEstopEx, 0}}, 5003, 1, 1, 0, 2, 1, false},
        {"stop circuit open with an error", {{kEstopCtrl, 0}, {kError, 1}}, 5002, 1, 1, 0, 2, 1, false},
        {"alarm, stop and servo off at once", {{kAlarmMinor, 1}, {kEstopPp, 0}, {kServo, 0}}, 5001, 0, 1, 1, 2, 1,
         false},
        {"teach mode", {{kPlay, 0}, {kTeach, 1}}, 5004, 1, 0, 0, 1, 1, false},
        {"not remote", {{kRemote, 0}}, 5005, 1, 0, 0, 2, 0, false},
        {"servo off", {{kServo, 0}}, 5006, 0, 0, 0, 2, 1, false},
        {"energy saving with servo on", {{kEco, 1}}, 5006, 0, 0, 0, 2, 1, false},
        {"hold", {{kHold, 1}}, 5007, 1, 0, 0, 2, 1, false},
        {"job not running", {{kOperating, 0}}, 5008, 1, 0, 0, 2, 0, false},
        {"job not waiting for ROS", {{kWaitingRos, 0}}, 5009, 1, 0, 0, 2, 0, false},
        {"teach input alone", {{kTeach, 1}}, 5000, 1, 0, 0, 2, 1, false},
        {"any non-zero value counts", {{kHold, 7}}, 5007, 1, 0, 0, 2, 1, false},
        {"PFL escape", {{kPflEscape, 1}}, 5011, 1, 0, 0, 2, 0, true},
        {"PFL avoiding with translation", {{kPflAvoiding, 1}, {kPflAvoidTrans, 1}}, 5011, 1, 0, 0, 2, 0, true},
        {"PFL avoiding alone", {{kPflAvoiding, 1}}, 5000, 1, 0, 0, 2, 1, true},
        {"PFL with servo off", {{kPflStop, 1}, {kServo, 0}}, 5006, 0, 0, 0, 2, 0, true},
    };
    return cases;
}

class StatusInputs : public StatusTest, public ::testing::WithParamInterface<std::string> {};

// Every row starts from a fresh ready controller, so a latch or a flag of one row cannot leak into
// the next. With the PFL robot the PFL rows apply; without PFL support the PFL inputs are not
// even read.
TEST_P(StatusInputs, EachInputGivesItsValuesAndSubcode) {
    const std::string robot = nxh_profile_find(GetParam())->use_pfl ? "pfl" : "default";
    begin(GetParam(), robot);
    const bool pfl = profile_->use_pfl;
    for (const auto &c : input_cases()) {
        if (c.pfl_only && !pfl) {
            continue;
        }
        SCOPED_TRACE(c.what);
        Controller *ctrl = ready_controller();
        std::map<uint32_t, uint16_t> saved;
        for (const auto &in : c.inputs) {
            saved[in.first] = nxh_io_get(in.first);
            nxh_io_set(in.first, in.second);
        }
        ASSERT_TRUE(update(ctrl));
        EXPECT_EQ(c.subcode, subcode(ctrl));
        RobotStatus st = status_msg(ctrl);
        EXPECT_EQ(44, st.bytes);
        EXPECT_EQ(40, st.length);
        EXPECT_EQ(13, st.msgType);
        EXPECT_EQ(1, st.commType);
        EXPECT_EQ(0, st.replyType);
        EXPECT_EQ(c.drives_powered, st.drives_powered);
        EXPECT_EQ(c.e_stopped, st.e_stopped);
        EXPECT_EQ(c.in_error, st.in_error);
        EXPECT_EQ(0, st.in_motion);
        EXPECT_EQ(c.mode, st.mode);
        EXPECT_EQ(c.motion_possible, st.motion_possible);
        EXPECT_EQ(c.motion_possible, motion_ready(ctrl));
        for (const auto &s : saved) {
            nxh_io_set(s.first, s.second);
        }
    }
}

// The PFL inputs of a build without PFL support are never polled, and a robot without PFL enabled
// ignores them in every build.
TEST_P(StatusInputs, PflInputsCountOnlyWithPflEnabled) {
    begin(GetParam());
    Controller *ctrl = ready_controller();
    const size_t inputs = static_cast<size_t>(profile_->num_status_inputs);
    auto reads = nxh_calls(NXH_FN_READ_IO);
    ASSERT_FALSE(reads.empty());
    EXPECT_EQ(0u, reads.back().args.find("n=" + std::to_string(inputs) + " 50010,")) << reads.back().args;
    for (uint32_t in : {kPflStop, kPflEscape, kPflAvoiding, kPflAvoidJoint}) {
        nxh_io_set(in, 1);
    }
    ASSERT_TRUE(update(ctrl));
    EXPECT_EQ(0, pfl_active(ctrl));
    EXPECT_EQ(5000, subcode(ctrl));
}

INSTANTIATE_TEST_SUITE_P(Families, StatusInputs, ::testing::ValuesIn(one_profile_per_family()),
                         profile_test_name);

// ---- readiness ---------------------------------------------------------------------------------------

// The job-ready flag follows only the changes an update sees: a job that reaches its wait while
// the driver is still starting (during its alarm wait) is already in the cache, so the flag stays
// FALSE and the robot is not ready (5010) although every input says it could be.
TEST_F(StatusTest, JobReadyFlagFollowsOnlySeenChanges) {
    begin(nxh_reference_profile());
    Controller *ctrl = new_controller([] { nxh_io_set(kWaitingRos, 1); });
    ASSERT_TRUE(update(ctrl));
    EXPECT_EQ(5010, subcode(ctrl));
    EXPECT_EQ(0, motion_ready(ctrl));
    EXPECT_EQ(1, MODULE_SYM(Ros_Controller_IsWaitingRos)(ctrl));
    EXPECT_EQ(0u, ready_lines());
    // The job leaves its wait and comes back: now the update sees the rise.
    nxh_io_set(kWaitingRos, 0);
    ASSERT_TRUE(update(ctrl));
    EXPECT_EQ(5009, subcode(ctrl));
    nxh_io_set(kWaitingRos, 1);
    ASSERT_TRUE(update(ctrl));
    EXPECT_EQ(5000, subcode(ctrl));
    EXPECT_EQ(1u, ready_lines());
}

// The readiness message comes once per rise that one update sees, not on every ready update.
TEST_F(StatusTest, ReadinessIsAnnouncedOncePerRise) {
    begin(nxh_reference_profile());
    Controller *ctrl = ready_controller();
    EXPECT_EQ(1u, ready_lines());
    ASSERT_TRUE(update(ctrl));
    ASSERT_TRUE(update(ctrl));
    EXPECT_EQ(1u, ready_lines());
    nxh_io_set(kRemote, 0);
    ASSERT_TRUE(update(ctrl));
    EXPECT_EQ(1u, ready_lines());
    nxh_io_set(kRemote, 1);
    ASSERT_TRUE(update(ctrl));
    EXPECT_EQ(2u, ready_lines());
    // A rise that needs no readiness term (servo power) announces nothing.
    nxh_io_set(kServo, 0);
    ASSERT_TRUE(update(ctrl));
    nxh_io_set(kServo, 1);
    ASSERT_TRUE(update(ctrl));
    EXPECT_EQ(2u, ready_lines());
}

// A failed read changes nothing: the cache keeps the old inputs and the update says so.
TEST_F(StatusTest, FailedReadLeavesTheCache) {
    begin(nxh_reference_profile());
    Controller *ctrl = ready_controller();
    nxh_io_set(kAlarmMajor, 1);
    nxh_io_set(kWaitingRos, 0);
    nxh_rule read_fails = failing(NXH_FN_READ_IO, -1);
    read_fails.addr_lo = read_fails.addr_hi = kAlarmMajor;
    nxh_inject(read_fails);
    size_t locks = queue_locks_taken();
    EXPECT_FALSE(update(ctrl));
    EXPECT_EQ(5000, subcode(ctrl));
    EXPECT_EQ(1, motion_ready(ctrl));
    EXPECT_EQ(locks, queue_locks_taken());
    EXPECT_TRUE(update(ctrl));
    EXPECT_EQ(5001, subcode(ctrl));
}

// ---- which changes clear the increment queues ----------------------------------------------------------

struct ClearCase {
    const char *what;
    std::vector<std::pair<uint32_t, uint16_t>> before; // applied and seen by one update first
    std::vector<std::pair<uint32_t, uint16_t>> change; // then these, seen by the update under test
    int clears;                                       // queue clears that update makes
};

TEST_F(StatusTest, QueueClearsFollowTheChangedInputs) {
    const std::vector<ClearCase> cases = {
        {"teach changes while remote, play, job and servo are on", {}, {{kTeach, 1}}, 0},
        {"servo falls", {}, {{kServo, 0}}, 1},
        {"servo rises while play is off", {{kPlay, 0}, {kServo, 0}}, {{kServo, 1}}, 1},
        {"play rises with everything else on", {{kPlay, 0}}, {{kPlay, 1}}, 0},
        {"remote reads 2, not 1", {}, {{kRemote, 2}}, 1},
        {"job stops", {}, {{kOperating, 0}}, 1},
        {"job leaves its wait for ROS", {}, {{kWaitingRos, 0}}, 1},
        {"job reaches its wait for ROS", {{kWaitingRos, 0}}, {{kWaitingRos, 1}}, 0},
        {"an alarm rises", {}, {{kAlarmSystem, 1}}, 1},
        {"two alarms rise in one update", {}, {{kAlarmMajor, 1}, {kAlarmUser, 1}}, 2},
        {"all alarms fall", {{kAlarmMajor, 1}, {kAlarmMinor, 1}}, {{kAlarmMajor, 0}, {kAlarmMinor, 0}}, 0},
        {"error, hold, stop circuit, energy saving", {}, {{kError, 1}, {kHold, 1}, {kEstopEx, 0}, {kEco, 1}}, 0},
        {"servo falls in energy saving only", {}, {{kEco, 1}}, 0},
    };
    begin(nxh_reference_profile(), "two-groups");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Controller *ctrl = ready_controller();
        std::map<uint32_t, uint16_t> saved;
        for (const auto *list : {&c.before, &c.change}) {
            for (const auto &in : *list) {
                saved.emplace(in.first, nxh_io_get(in.first));
            }
        }
        for (const auto &in : c.before) {
            nxh_io_set(in.first, in.second);
        }
        ASSERT_TRUE(update(ctrl));
        for (const auto &in : c.change) {
            nxh_io_set(in.first, in.second);
        }
        size_t locks = queue_locks_taken();
        ASSERT_TRUE(update(ctrl));
        // Each clear takes the queue lock of both groups once.
        EXPECT_EQ(static_cast<size_t>(2 * c.clears), queue_locks_taken() - locks);
        for (const auto &s : saved) {
            nxh_io_set(s.first, s.second);
        }
    }
}

// ---- the alarm code --------------------------------------------------------------------------------------

TEST_F(StatusTest, AlarmCodeFollowsTheAlarmInputs) {
    begin(nxh_reference_profile());
    Controller *ctrl = ready_controller();
    EXPECT_EQ(0, status_msg(ctrl).error_code);

    nxh_alarm_raise(4321, 3, NXH_ALARM_MINOR, true);
    nxh_alarm_raise(1234, 0, NXH_ALARM_USER, true);
    size_t reads = nxh_calls(NXH_FN_GET_ALARM_CODE).size();
    ASSERT_TRUE(update(ctrl));
    // Two alarm inputs changed: the code is read once for each; the oldest alarm is reported.
    EXPECT_EQ(reads + 2, nxh_calls(NXH_FN_GET_ALARM_CODE).size());
    RobotStatus st = status_msg(ctrl);
    EXPECT_EQ(4321, st.error_code);
    EXPECT_EQ(1, st.in_error);

    // Unchanged inputs: no new read, whatever the alarm list holds now.
    nxh_alarm_raise(999, 0, NXH_ALARM_MINOR, true);
    ASSERT_TRUE(update(ctrl));
    EXPECT_EQ(reads + 2, nxh_calls(NXH_FN_GET_ALARM_CODE).size());
    EXPECT_EQ(4321, status_msg(ctrl).error_code);

    nxh_alarm_reset_all();
    ASSERT_TRUE(update(ctrl));
    st = status_msg(ctrl);
    EXPECT_EQ(0, st.error_code);
    EXPECT_EQ(0, st.in_error);
    EXPECT_EQ(5000, subcode(ctrl));

    // An alarm whose number cannot be read is reported as -1.
    nxh_inject(failing(NXH_FN_GET_ALARM_CODE, -1));
    nxh_alarm_raise(555, 0, NXH_ALARM_MAJOR, true);
    ASSERT_TRUE(update(ctrl));
    EXPECT_EQ(-1, status_msg(ctrl).error_code);
}

TEST_F(StatusTest, GetAlarmCodeReportsTheOldestAlarm) {
    begin(nxh_reference_profile());
    auto fn = MODULE_SYM(Ros_Controller_GetAlarmCode);
    auto code = [&] {
        int c = -99;
        EXPECT_EQ(0, nxh_run_as_task([&] { c = fn(); }, 3, 1000));
        return c;
    };
    EXPECT_EQ(0, code());
    nxh_error_raise(0x2060, 0); // an error is no alarm
    EXPECT_EQ(0, code());
    nxh_alarm_raise(65000, 1, NXH_ALARM_SYSTEM, true); // above 32767: still positive
    nxh_alarm_raise(7, 0, NXH_ALARM_MINOR, true);
    EXPECT_EQ(65000, code());
    nxh_inject(failing(NXH_FN_GET_ALARM_CODE, 0x2060));
    EXPECT_EQ(-1, code());
}

// ---- PFL latch ----------------------------------------------------------------------------------------

struct PflCase {
    const char *what;
    std::vector<std::vector<std::pair<uint32_t, uint16_t>>> steps; // one update after each step
    bool job_ready;                                                // 11120 seen set first
    bool latched;                                                  // PFL active once all inputs fell
    int clears;                                                    // queue clears of the PFL steps
};

TEST_F(StatusTest, PflLatchRules) {
    const std::vector<PflCase> cases = {
        {"stop while the job waits for ROS", {{{kPflStop, 1}}}, true, true, 1},
        {"escape while the job waits for ROS", {{{kPflEscape, 1}}}, true, true, 1},
        {"stop while the job does not wait", {{{kPflStop, 1}}}, false, false, 0},
        {"avoiding and joint rise together", {{{kPflAvoiding, 1}, {kPflAvoidJoint, 1}}}, true, false, 0},
        {"joint first, avoiding next", {{{kPflAvoidJoint, 1}}, {{kPflAvoiding, 1}}}, true, true, 1},
        {"translation first, avoiding next", {{{kPflAvoidTrans, 1}}, {{kPflAvoiding, 1}}}, true, true, 1},
        {"avoiding first, joint next", {{{kPflAvoiding, 1}}, {{kPflAvoidJoint, 1}}}, true, false, 0},
    };
    begin(nxh_reference_profile(), "pfl");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Controller *ctrl = c.job_ready ? ready_controller() : new_controller();
        size_t locks = queue_locks_taken();
        for (const auto &step : c.steps) {
            for (const auto &in : step) {
                nxh_io_set(in.first, in.second);
            }
            ASSERT_TRUE(update(ctrl));
        }
        EXPECT_EQ(static_cast<size_t>(c.clears), queue_locks_taken() - locks);
        for (uint32_t in : {kPflStop, kPflEscape, kPflAvoiding, kPflAvoidJoint, kPflAvoidTrans}) {
            nxh_io_set(in, 0);
        }
        ASSERT_TRUE(update(ctrl));
        ASSERT_TRUE(update(ctrl));
        EXPECT_EQ(c.latched ? 1 : 0, pfl_active(ctrl));
        if (c.job_ready) {
            EXPECT_EQ(c.latched ? 5011 : 5000, subcode(ctrl));
        }
    }
}

// ---- motion detection -------------------------------------------------------------------------------------

TEST_F(StatusTest, InMotionComparesFeedbackWithCommand) {
    begin(nxh_reference_profile());
    Controller *ctrl = ready_controller();
    EXPECT_EQ(0, status_msg(ctrl).in_motion);
    nxh_robot_fb_offset(0, 4, 30);
    EXPECT_EQ(0, status_msg(ctrl).in_motion) << "30 pulses count as still";
    nxh_robot_fb_offset(0, 4, 1);
    EXPECT_EQ(1, status_msg(ctrl).in_motion);
    nxh_robot_fb_offset(0, 4, -62);
    EXPECT_EQ(1, status_msg(ctrl).in_motion) << "31 pulses behind the command";
    nxh_robot_fb_offset(0, 4, 31);
    EXPECT_EQ(0, status_msg(ctrl).in_motion);
    // The six-axis arm's seventh slot is no axis: its difference does not count.
    nxh_robot_fb_offset(0, 6, 100000);
    EXPECT_EQ(0, status_msg(ctrl).in_motion);
}

TEST_F(StatusTest, InMotionIsUnknownWhenAQueueIsLocked) {
    begin(nxh_reference_profile());
    Controller *ctrl = ready_controller();
    // The group's queue lock is the last semaphore the init created.
    nxh_sem_hold(nxh_sem_count() - 1);
    EXPECT_EQ(-1, status_msg(ctrl).in_motion);
    nxh_sem_release(nxh_sem_count() - 1);
    EXPECT_EQ(0, status_msg(ctrl).in_motion);
}

// ---- group numbers and error texts ------------------------------------------------------------------

TEST_F(StatusTest, ValidGroupNumbersLieBelowTheGroupCount) {
    begin(nxh_reference_profile(), "two-groups");
    Controller *ctrl = new_controller();
    auto fn = MODULE_SYM(Ros_Controller_IsValidGroupNo);
    const std::vector<std::pair<int, int>> cases = {{0, 1}, {1, 1}, {2, 0}, {-1, 0}, {1 << 30, 0}};
    for (const auto &c : cases) {
        int valid = -1;
        nxh_console_clear();
        ASSERT_EQ(0, nxh_run_as_task([&] { valid = fn(ctrl, c.first); }, 3, 1000));
        EXPECT_EQ(c.second, valid) << c.first;
        const std::string line = "ERROR: Attempt to access invalid Group No. (" + std::to_string(c.first) + ") \r";
        EXPECT_EQ(c.second ? -1 : 0, nxh_console_find(line)) << c.first;
    }
}

TEST_F(StatusTest, ErrorNumbersHaveTheirTexts) {
    begin(nxh_reference_profile());
    auto fn = MODULE_SYM(Ros_Controller_ErrNo_ToString);
    const std::vector<std::pair<int, std::string>> cases = {
        {0x2010, "Robot is in operation"},
        {0x2030, "In HOLD status (PP)"},
        {0x2040, "In HOLD status (External)"},
        {0x2050, "In HOLD status (Command)"},
        {0x2060, "In ERROR/ALARM status"},
        {0x2070, "In SERVO OFF status"},
        {0x2080, "Wrong operation mode"},
        {0x3040, "The home position is not registered"},
        {0x3050, "Out of range (ABSO data"},
        {0x3400, "Cannot operate MASTER JOB"},
        {0x3410, "The JOB name is already registered in another task"},
        {0x4040, "Specified JOB not found"},
        {0x5200, "Over data range"},
        {0, "Unspecified reason"},
        {0x2090, "Unspecified reason"},
        {-1, "Unspecified reason"},
    };
    for (const auto &c : cases) {
        char text[64];
        memset(text, 'x', sizeof text);
        fn(c.first, text, sizeof text);
        EXPECT_EQ(c.second, std::string(text)) << std::hex << c.first;
    }
    // A short buffer gets the start of the text, terminated, and nothing beyond its size.
    char small[8];
    memset(small, 'x', sizeof small);
    fn(0x2010, small, 5);
    EXPECT_EQ("Robo", std::string(small));
    EXPECT_EQ('x', small[5]);
}

} // namespace
