// test_commands.cpp - the motion-control commands of the motion port: each command's result and
// sub-code, the trajectory-mode start with its waits in virtual time, its refusals and the steps
// where it gives up, the trajectory-mode stop and output 11121, servo power, the alarm reset, the
// energy-saving restart and the motion stop, for the builds where they differ.
//
// The driver is booted on a simulated controller in AUTO mode: a servo-on request sets the servo
// input after servo_on_delay_ms, a job start sets "operating" at once and the job's "waiting for
// ROS" output after job_ready_delay_ms. Most requests are handed to the driver's own handler with
// the driver's Controller record (the first argument of the connection-server task) on a module
// task, so the time each command takes is measured exactly; the last group goes over a real
// motion connection, with streamed points: a stop during motion, a stop whose mailbox does not
// empty, and the order of replies and a disconnect.
#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "driver_fixture.h"
#include "simple_message.h"
#include "port_client.h"

namespace {

constexpr uint32_t kTrajModeStopped = 11121;
constexpr uint32_t kWaitingRos = 11120;
constexpr uint32_t kServo = 50073, kHold = 50071, kRemote = 80011, kEstopPp = 80026;
constexpr uint32_t kPflStop = 81702;
constexpr int kReadyDelayMs = 100; // the model's default servo and job-ready delays
constexpr int kServoDelayMs = 100;

// Builds that start the robot job "INIT_ROS" themselves (VELKOR_START_INIT_ROS_JOB).
bool starts_job(const std::string &profile) {
    const nxh_profile *p = nxh_profile_find(profile);
    return p != nullptr && p->start_init_ros_job;
}

// What one motion-control request gave.
struct Outcome {
    int ret = -99;        // the handler's result
    bool replied = false; // the handler built a reply
    sm::MotionReply reply;
    double took_ms = -1;
};

class CommandsTest : public DriverTest {
  protected:
    void begin(const std::string &profile, const std::string &robot = "default",
               const std::function<void(nxh_config &)> &tweak = {}) {
        ASSERT_NO_FATAL_FAILURE(boot_running(&controller_, profile, robot, tweak));
        stop_writes_at_boot_ = nxh_io_history(kTrajModeStopped).size(); // the start-up clears it
        nxh_console_clear();
    }

    // A motion-control request handed to the driver's handler on a module task.
    struct Pending {
        int32_t cmd = 0, group = 0, sequence = 0;
        SimpleMsg in, out;
        int ret = -99;
        double t0 = 0;
    };
    // Starts the handler and runs it for at most run_ms; see finish().
    std::unique_ptr<Pending> start_command(int32_t cmd, int32_t group, int32_t sequence, double run_ms,
                                           int *still_blocked) {
        std::unique_ptr<Pending> p(new Pending());
        p->cmd = cmd;
        p->group = group;
        p->sequence = sequence;
        sm::MotionCtrl request;
        request.group = group;
        request.sequence = sequence;
        request.command = cmd;
        request.data.fill(1.5f); // never read
        p->in = simple_msg_of(sm::motion_ctrl_request(o_, request));
        p->out = simple_msg_filled(0xEE);
        auto fn = MODULE_SYM(Ros_MotionServer_MotionCtrlProcess);
        Pending *raw = p.get();
        Controller *ctrl = controller_;
        p->t0 = nxh_now_ms();
        *still_blocked = nxh_run_as_task([raw, fn, ctrl] { raw->ret = fn(ctrl, &raw->in, &raw->out); }, 3, run_ms);
        return p;
    }
    // Runs a started handler to its end and reads what it built.
    Outcome finish(Pending &p, double max_ms = 30000) {
        EXPECT_TRUE(nxh_run_until([&] { return p.ret != -99; }, max_ms)) << "the command did not end";
        Outcome o;
        o.ret = p.ret;
        o.took_ms = nxh_now_ms() - p.t0;
        for (char b : msg_bytes(p.out)) {
            o.replied = o.replied || b != '\xEE';
        }
        if (!o.replied) {
            return o;
        }
        const std::string raw = msg_bytes(p.out, sm::MOTION_REPLY_BYTES);
        try {
            sm::Message m = sm::decode(raw, o_);
            EXPECT_EQ(sm::MOTION_REPLY, m.type());
            EXPECT_EQ(sm::COMM_REPLY, m.comm());
            EXPECT_EQ(sm::REPLY_SUCCESS, m.reply());
            o.reply = sm::motion_reply(m);
        } catch (const sm::ParseError &e) {
            ADD_FAILURE() << "not a motion reply: " << e.what() << " " << sm::hex(raw);
        }
        EXPECT_EQ(p.group, o.reply.group);
        EXPECT_EQ(p.sequence, o.reply.sequence);
        EXPECT_EQ(p.cmd, o.reply.command);
        for (float v : o.reply.data) {
            EXPECT_EQ(0.0f, v);
        }
        return o;
    }
    // Hands a request to the handler and runs it to its end.
    Outcome command(int32_t cmd, int32_t group = 0, int32_t sequence = 17, double max_ms = 30000) {
        int blocked = -1;
        std::unique_ptr<Pending> p = start_command(cmd, group, sequence, max_ms, &blocked);
        EXPECT_EQ(0, blocked) << "the command did not end";
        return finish(*p, 0);
    }

    // Result and sub-code of a reply, as "result/subcode".
    static std::string rs(const Outcome &o) {
        if (!o.replied) {
            return "no reply";
        }
        return std::to_string(o.reply.result) + "/" + std::to_string(o.reply.subcode);
    }
    static std::string rs(int32_t result, int32_t subcode) {
        return std::to_string(result) + "/" + std::to_string(subcode);
    }

    // Runs the driver's energy-saving check on a module task; took_ms gets the time it took.
    void ensure_eco_mode_disabled(double max_ms, double *took_ms) {
        auto fn = MODULE_SYM(Ros_MotionServer_EnsureEcoModeIsDisabled);
        const double t0 = nxh_now_ms();
        EXPECT_EQ(0, nxh_run_as_task([&] { fn(controller_); }, 3, max_ms)) << "the check did not end";
        *took_ms = nxh_now_ms() - t0;
    }

    // Trajectory mode started from a fresh controller; fails the test when it is not reached.
    void enter_traj_mode() {
        Outcome o = command(sm::CMD_START_TRAJ_MODE);
        ASSERT_EQ(rs(sm::RESULT_SUCCESS, 0), rs(o));
        nxh_console_clear();
    }

    // The calls of fn with their arguments, "args=result".
    static std::vector<std::string> calls(nxh_fn fn, uint64_t after_seq = 0) {
        std::vector<std::string> out;
        for (const nxh_call &c : nxh_calls(fn)) {
            if (c.seq > after_seq) {
                out.push_back(c.args + "=" + std::to_string(c.result));
            }
        }
        return out;
    }
    static uint64_t last_seq() {
        std::vector<nxh_call> all = nxh_calls_all();
        return all.empty() ? 0 : all.back().seq;
    }
    static bool has_line(const std::string &text) { return nxh_console_find(text) >= 0; }
    static int lines_with(const std::string &text) {
        int n = 0;
        for (int i = nxh_console_find(text); i >= 0; i = nxh_console_find(text, i + 1)) {
            n++;
        }
        return n;
    }
    // What the driver wrote to 11121 after its start-up.
    std::vector<uint16_t> stop_output_writes() const {
        std::vector<uint16_t> out;
        std::vector<nxh_io_write> all = nxh_io_history(kTrajModeStopped);
        for (size_t i = stop_writes_at_boot_; i < all.size(); i++) {
            out.push_back(all[i].value);
        }
        return out;
    }
    double lock_timeout_ms() const { return profile_->queue_lock_timeout_ticks * nxh_cfg().tick_ms; }

    Controller *controller_ = nullptr;
    size_t stop_writes_at_boot_ = 0;
    const sm::Order o_ = sm::native_order();
};

} // namespace

// ---- answers that need no controller change ---------------------------------------------------------

// The readiness check answers TRUE/0 or FALSE with the sub-code of the first reason (result 2,
// never NOT_READY), whatever group it names.
TEST_F(CommandsTest, MotionReadyCheckAnswersTrueOrFalseWithTheReason) {
    ASSERT_NO_FATAL_FAILURE(begin(nxh_reference_profile()));
    Outcome o = command(sm::CMD_CHECK_MOTION_READY);
    EXPECT_EQ(0, o.ret);
    EXPECT_EQ(rs(sm::RESULT_FAILURE, sm::NOT_READY_SERVO_OFF), rs(o)) << "servo off after boot";
    EXPECT_EQ(0.0, o.took_ms);

    nxh_alarm_raise(4100, 3, NXH_ALARM_MINOR, false);
    nxh_advance_ms(20);
    EXPECT_EQ(rs(sm::RESULT_FAILURE, sm::NOT_READY_ALARM), rs(command(sm::CMD_CHECK_MOTION_READY, 3)));
    nxh_alarm_reset_all();
    nxh_advance_ms(20);

    enter_traj_mode();
    EXPECT_EQ(rs(sm::RESULT_SUCCESS, 0), rs(command(sm::CMD_CHECK_MOTION_READY)));
    EXPECT_EQ(rs(sm::RESULT_SUCCESS, 0), rs(command(sm::CMD_CHECK_MOTION_READY, -5)));

    // The job stops waiting for ROS commands: not ready until a start brings it back.
    nxh_io_set(kWaitingRos, 0);
    nxh_advance_ms(20);
    EXPECT_EQ(rs(sm::RESULT_FAILURE, sm::NOT_READY_WAITING_ROS), rs(command(sm::CMD_CHECK_MOTION_READY)));
    EXPECT_EQ(1u, nxh_calls(NXH_FN_SET_SERVO_POWER).size()) << "only the start switched the servo";
}

// The queue count answers the entry count for a group that exists, FAILURE/-1 for a group number
// outside the groups (with the group-number text) and for a queue whose lock does not come free.
TEST_F(CommandsTest, QueueCountPerGroup) {
    ASSERT_NO_FATAL_FAILURE(begin(nxh_reference_profile(), "two-groups"));
    for (int g : {0, 1}) {
        Outcome o = command(sm::CMD_CHECK_QUEUE_CNT, g);
        EXPECT_EQ(rs(sm::RESULT_SUCCESS, 0), rs(o)) << "group " << g;
        EXPECT_EQ(0, o.ret);
    }
    ASSERT_NO_FATAL_FAILURE(queue_one_entry(controller_, 1));
    ASSERT_NO_FATAL_FAILURE(queue_one_entry(controller_, 1));
    ASSERT_NO_FATAL_FAILURE(queue_one_entry(controller_, 1));
    EXPECT_EQ(rs(sm::RESULT_SUCCESS, 3), rs(command(sm::CMD_CHECK_QUEUE_CNT, 1)));
    EXPECT_EQ(rs(sm::RESULT_SUCCESS, 0), rs(command(sm::CMD_CHECK_QUEUE_CNT, 0)));
    for (int g : {-1, 2, 4, 1000}) {
        nxh_console_clear();
        EXPECT_EQ(rs(sm::RESULT_FAILURE, -1), rs(command(sm::CMD_CHECK_QUEUE_CNT, g))) << "group " << g;
        EXPECT_TRUE(has_line("ERROR: Attempt to access invalid Group No. (" + std::to_string(g) + ") \r"));
    }
    std::vector<int> locks = queue_locks();
    ASSERT_EQ(2u, locks.size());
    nxh_sem_hold(locks[1]);
    Outcome o = command(sm::CMD_CHECK_QUEUE_CNT, 1);
    EXPECT_EQ(rs(sm::RESULT_FAILURE, -1), rs(o));
    EXPECT_DOUBLE_EQ(lock_timeout_ms(), o.took_ms);
    EXPECT_EQ(rs(sm::RESULT_SUCCESS, 0), rs(command(sm::CMD_CHECK_QUEUE_CNT, 0)));
    nxh_sem_release(locks[1]);
}

// A command the driver does not know is answered INVALID with the command sub-code; the request's
// group, sequence and command come back, and nothing is done.
TEST_F(CommandsTest, UnknownCommandIsAnsweredInvalid) {
    ASSERT_NO_FATAL_FAILURE(begin(nxh_reference_profile()));
    const uint64_t seq = last_seq();
    for (int32_t cmd : {0, -1, 200100, 200103, 200115, 200120, 200123, 200131, 2001, 0x7FFFFFFF}) {
        SCOPED_TRACE(cmd);
        Outcome o = command(cmd, 1, 99);
        EXPECT_EQ(0, o.ret);
        EXPECT_EQ(rs(sm::RESULT_INVALID, sm::INVALID_COMMAND), rs(o));
        EXPECT_EQ(0.0, o.took_ms);
    }
    for (nxh_fn fn : {NXH_FN_SET_SERVO_POWER, NXH_FN_START_JOB, NXH_FN_RESET_ALARM, NXH_FN_CANCEL_ERROR,
                      NXH_FN_WRITE_IO, NXH_FN_SEM_TAKE}) {
        EXPECT_TRUE(calls(fn, seq).empty()) << nxh_fn_name(fn);
    }
}

// ---- trajectory-mode start --------------------------------------------------------------------------

// From a fresh controller: servo on, queues looked at, every group's command position read, the
// job "INIT_ROS" started in task 0 where the build does that, and readiness awaited in 50 ms
// polls. The build without the job start waits for a job that someone else starts.
class StartTrajModePerBuild : public CommandsTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(StartTrajModePerBuild, ReachesReadinessWithTheBuildsSteps) {
    ASSERT_NO_FATAL_FAILURE(begin(GetParam(), "two-groups"));
    const uint64_t seq = last_seq();
    if (starts_job(GetParam())) {
        Outcome o = command(sm::CMD_START_TRAJ_MODE, 1, 4);
        EXPECT_EQ(0, o.ret);
        EXPECT_EQ(rs(sm::RESULT_SUCCESS, 0), rs(o));
        // Servo on after 100 ms (seen by the poll at 100), job ready 100 ms later.
        EXPECT_DOUBLE_EQ(kServoDelayMs + kReadyDelayMs, o.took_ms);
        EXPECT_EQ(std::vector<std::string>({"task=0 job=\"INIT_ROS\"=0"}), calls(NXH_FN_START_JOB, seq));
    } else {
        // The job is not started by the driver: it is still waited for, the full 5 s.
        Outcome o = command(sm::CMD_START_TRAJ_MODE, 1, 4);
        EXPECT_EQ(rs(sm::RESULT_NOT_READY, sm::NOT_READY_NOT_STARTED), rs(o));
        EXPECT_DOUBLE_EQ(kServoDelayMs + 5000, o.took_ms);
        EXPECT_TRUE(calls(NXH_FN_START_JOB, seq).empty());
    }
    EXPECT_EQ(std::vector<std::string>({"power=1=0"}), calls(NXH_FN_SET_SERVO_POWER, seq));
    EXPECT_EQ(1, lines_with("In StartTrajMode\r"));
    // Both groups' command positions were taken over.
    std::vector<std::string> reads = calls(NXH_FN_GET_PULSE_POS, seq);
    const auto &groups = nxh_robot_current().groups;
    for (size_t g = 0; g < groups.size(); g++) {
        EXPECT_EQ(1, std::count(reads.begin(), reads.end(), "id=" + std::to_string(groups[g].grp_id) + "=0"))
            << "group " << g;
    }
    EXPECT_TRUE(calls(NXH_FN_RESET_ALARM, seq).empty());
    EXPECT_TRUE(calls(NXH_FN_CANCEL_ERROR, seq).empty());
}

INSTANTIATE_TEST_SUITE_P(Builds, StartTrajModePerBuild,
                         ::testing::ValuesIn([] {
                             std::vector<std::string> out;
                             for (const std::string &p : all_profiles()) {
                                 if (!nxh_profile_find(p)->skill_gate) {
                                     out.push_back(p);
                                 }
                             }
                             return out;
                         }()),
                         profile_test_name);

// In the builds without the job start, a job that the robot's own program starts while the driver
// waits makes the start succeed at the next 50 ms poll.
class StartTrajModeWithoutJobStart : public CommandsTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(StartTrajModeWithoutJobStart, JobStartedElsewhereIsAwaited) {
    ASSERT_NO_FATAL_FAILURE(begin(GetParam()));
    int blocked = -1;
    std::unique_ptr<Pending> p = start_command(sm::CMD_START_TRAJ_MODE, 0, 1, 1020, &blocked);
    ASSERT_EQ(1, blocked);
    nxh_job_set(true, true); // 1020 ms after the start
    Outcome o = finish(*p);
    EXPECT_EQ(rs(sm::RESULT_SUCCESS, 0), rs(o));
    EXPECT_DOUBLE_EQ(kServoDelayMs + 950, o.took_ms) << "the poll 50 ms after the job started";
    EXPECT_TRUE(nxh_calls(NXH_FN_START_JOB).empty());
}

INSTANTIATE_TEST_SUITE_P(Builds, StartTrajModeWithoutJobStart,
                         ::testing::ValuesIn([] {
                             std::vector<std::string> out;
                             for (const std::string &p : all_profiles()) {
                                 if (!starts_job(p)) {
                                     out.push_back(p);
                                 }
                             }
                             return out;
                         }()),
                         profile_test_name);

// A start on a controller that is already ready answers at once without touching anything.
TEST_F(CommandsTest, StartWhenReadyAnswersAtOnce) {
    ASSERT_NO_FATAL_FAILURE(begin(nxh_reference_profile()));
    enter_traj_mode();
    const uint64_t seq = last_seq();
    Outcome o = command(sm::CMD_START_TRAJ_MODE);
    EXPECT_EQ(rs(sm::RESULT_SUCCESS, 0), rs(o));
    EXPECT_EQ(0.0, o.took_ms);
    EXPECT_TRUE(calls(NXH_FN_SET_SERVO_POWER, seq).empty());
    EXPECT_TRUE(calls(NXH_FN_START_JOB, seq).empty());
    EXPECT_TRUE(calls(NXH_FN_GET_PULSE_POS, seq).empty());
}

// The PFL latch blocks readiness after the PFL inputs have gone; a start clears it, and the
// controller is ready again at once.
TEST_F(CommandsTest, StartClearsThePflLatch) {
    ASSERT_NO_FATAL_FAILURE(begin("current-1.9.12", "pfl"));
    enter_traj_mode();
    nxh_io_set(kPflStop, 1);
    nxh_advance_ms(20);
    nxh_io_set(kPflStop, 0);
    nxh_advance_ms(20);
    EXPECT_EQ(rs(sm::RESULT_FAILURE, sm::NOT_READY_PFL_ACTIVE), rs(command(sm::CMD_CHECK_MOTION_READY)));
    Outcome o = command(sm::CMD_START_TRAJ_MODE);
    EXPECT_EQ(rs(sm::RESULT_SUCCESS, 0), rs(o));
    EXPECT_EQ(0.0, o.took_ms);
    EXPECT_EQ(rs(sm::RESULT_SUCCESS, 0), rs(command(sm::CMD_CHECK_MOTION_READY)));
}

// Where the start refuses or gives up: the reply is NOT_READY with the sub-code of the status the
// start left, after exactly the waits it made, and the steps behind the failing one never ran.
struct StartCase {
    const char *name;
    std::function<void(nxh_config &)> tweak; // before boot
    std::function<void()> setup;             // after boot, before the start
    int32_t subcode;
    double took_ms;
    std::vector<std::string> servo_calls; // nxSetServoPower as "power=p=result"
    int job_starts;                       // nxStartJob calls
    std::vector<std::string> lines;       // console lines that must be there
};

void PrintTo(const StartCase &c, std::ostream *os) { *os << c.name; }

class StartTrajModeFails : public CommandsTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(StartTrajModeFails, AnswersNotReadyAfterItsWaits) {
    const StartCase &c = GetParam();
    ASSERT_NO_FATAL_FAILURE(begin(nxh_reference_profile(), "default", c.tweak));
    if (c.setup) {
        c.setup();
    }
    nxh_console_clear();
    const uint64_t seq = last_seq();
    Outcome o = command(sm::CMD_START_TRAJ_MODE, 0, 3);
    EXPECT_EQ(0, o.ret);
    EXPECT_EQ(rs(sm::RESULT_NOT_READY, c.subcode), rs(o));
    EXPECT_DOUBLE_EQ(c.took_ms, o.took_ms);
    EXPECT_EQ(c.servo_calls, calls(NXH_FN_SET_SERVO_POWER, seq));
    EXPECT_EQ(c.job_starts, static_cast<int>(calls(NXH_FN_START_JOB, seq).size()));
    for (const std::string &line : c.lines) {
        EXPECT_TRUE(has_line(line)) << "missing console line: " << line;
    }
}

const StartCase kStartCases[] = {
    {"JobRunningButNotReady", {}, [] { nxh_job_set(true, false); }, sm::NOT_READY_SERVO_OFF, 0, {}, 0, {}},
    {"EStop", {}, [] { nxh_io_set(kEstopPp, 0); }, sm::NOT_READY_ESTOP, 0, {}, 0, {}},
    {"Hold", {}, [] { nxh_io_set(kHold, 1); }, sm::NOT_READY_SERVO_OFF, 0, {}, 0, {}},
    {"NotRemote", {}, [] { nxh_io_set(kRemote, 0); }, sm::NOT_READY_NOT_REMOTE, 0, {}, 0, {}},
    {"StickyAlarm",
     {},
     [] { nxh_alarm_raise(1020, 5, NXH_ALARM_MINOR, true); },
     sm::NOT_READY_ALARM,
     5000,
     {},
     0,
     {}},
    {"AlarmResetRefused",
     {},
     [] {
         nxh_alarm_raise(1020, 5, NXH_ALARM_MINOR, false);
         nxh_inject(failing(NXH_FN_RESET_ALARM, -1));
     },
     sm::NOT_READY_ALARM,
     0,
     {},
     0,
     {}},
    {"ErrorCancelRefused",
     {},
     [] {
         nxh_error_raise(3300, 2);
         nxh_inject(failing(NXH_FN_CANCEL_ERROR, -1));
     },
     sm::NOT_READY_ERROR,
     0,
     {},
     0,
     {}},
    {"ServoRefused",
     {},
     [] { nxh_inject(failing(NXH_FN_SET_SERVO_POWER, -1, 0x2070)); },
     sm::NOT_READY_SERVO_OFF,
     0,
     {"power=1=-1"},
     0,
     {"Can't turn on servo because: In SERVO OFF status\r"}},
    {"ServoErrorNumberAlone",
     {},
     [] { nxh_inject(failing(NXH_FN_SET_SERVO_POWER, 0, 0x2080)); },
     sm::NOT_READY_SERVO_OFF,
     0,
     {"power=1=0"},
     0,
     {"Can't turn on servo because: Wrong operation mode\r"}},
    {"ServoNeverOn",
     [](nxh_config &cfg) { cfg.servo_on_delay_ms = NXH_NEVER; },
     {},
     sm::NOT_READY_SERVO_OFF,
     5000,
     {"power=1=0"},
     0,
     {}},
    {"EcoModeNeverLeft",
     {},
     [] {
         nxh_io_set(kServo, 1);
         nxh_eco(true);
         nxh_inject(failing(NXH_FN_SET_SERVO_POWER, 0)); // taken, but nothing happens
     },
     sm::NOT_READY_SERVO_OFF,
     5000,
     {"power=0=0"},
     0,
     {}},
    {"EcoModeRequestRefused",
     {},
     [] {
         nxh_io_set(kServo, 1);
         nxh_eco(true);
         nxh_inject(failing(NXH_FN_SET_SERVO_POWER, -1, 0x2060));
     },
     sm::NOT_READY_SERVO_OFF,
     0,
     {"power=0=-1"},
     0,
     {"Can't disable energy-savings mode because: In ERROR/ALARM status\r"}},
    {"JobRefused",
     {},
     [] { nxh_inject(failing(NXH_FN_START_JOB, -1, 0x4040)); },
     sm::NOT_READY_NOT_STARTED,
     kServoDelayMs,
     {"power=1=0"},
     1,
     {"Can't start job because: Specified JOB not found\r"}},
    {"ReadinessNeverReached",
     [](nxh_config &cfg) { cfg.job_ready_delay_ms = NXH_NEVER; },
     {},
     sm::NOT_READY_WAITING_ROS,
     kServoDelayMs + 5000,
     {"power=1=0"},
     1,
     {}},
};

INSTANTIATE_TEST_SUITE_P(Cases, StartTrajModeFails, ::testing::ValuesIn(kStartCases),
                         [](const ::testing::TestParamInfo<StartCase> &i) { return std::string(i.param.name); });

// Alarms that clear and an error are reset on the way, and the start goes on; an alarm that clears
// only after 1 s is awaited in 50 ms polls.
TEST_F(CommandsTest, StartResetsErrorAndAlarmsOnTheWay) {
    ASSERT_NO_FATAL_FAILURE(begin(nxh_reference_profile()));
    nxh_error_raise(3300, 2);
    nxh_alarm_raise(1020, 5, NXH_ALARM_MINOR, false);
    nxh_advance_ms(20);
    const uint64_t seq = last_seq();
    Outcome o = command(sm::CMD_START_TRAJ_MODE);
    EXPECT_EQ(rs(sm::RESULT_SUCCESS, 0), rs(o));
    EXPECT_DOUBLE_EQ(kServoDelayMs + kReadyDelayMs, o.took_ms);
    EXPECT_EQ(1u, calls(NXH_FN_CANCEL_ERROR, seq).size());
    EXPECT_EQ(1u, calls(NXH_FN_RESET_ALARM, seq).size());

    // A sticky alarm that the operator clears after 975 ms: seen by the poll at 1000 ms.
    ASSERT_EQ(rs(sm::RESULT_SUCCESS, 0), rs(command(sm::CMD_STOP_TRAJ_MODE)));
    nxh_alarm_raise(1021, 0, NXH_ALARM_MINOR, true);
    nxh_advance_ms(20);
    int blocked = -1;
    std::unique_ptr<Pending> p = start_command(sm::CMD_START_TRAJ_MODE, 0, 1, 975, &blocked);
    ASSERT_EQ(1, blocked);
    nxh_alarm_reset_all(); // 975 ms after the start
    Outcome o2 = finish(*p);
    EXPECT_EQ(rs(sm::RESULT_SUCCESS, 0), rs(o2));
    // Alarm gone at the poll of 1000; the servo stayed on and the stopped job is started again.
    EXPECT_DOUBLE_EQ(1000 + kReadyDelayMs, o2.took_ms);
}

// Energy-saving mode with the servo input on counts as servo off: the start first asks for servo
// off, which ends energy saving at once, then for servo on, which finds the servo input still on;
// only the job is waited for.
TEST_F(CommandsTest, StartLeavesEnergySavingFirst) {
    ASSERT_NO_FATAL_FAILURE(begin(nxh_reference_profile()));
    ASSERT_EQ(rs(sm::RESULT_SUCCESS, 0), rs(command(sm::CMD_START_SERVOS)));
    nxh_eco(true);
    nxh_advance_ms(20);
    const uint64_t seq = last_seq();
    Outcome o = command(sm::CMD_START_TRAJ_MODE);
    EXPECT_EQ(rs(sm::RESULT_SUCCESS, 0), rs(o));
    EXPECT_EQ(std::vector<std::string>({"power=0=0", "power=1=0"}), calls(NXH_FN_SET_SERVO_POWER, seq));
    EXPECT_DOUBLE_EQ(kReadyDelayMs, o.took_ms);
}

// Increments left from before are cleared before the job is started; a queue that cannot be
// read is tried once more, reported, and the start goes on (that group keeps its previous pulses).
TEST_F(CommandsTest, StartClearsIncrementsLeftInTheQueues) {
    ASSERT_NO_FATAL_FAILURE(begin(nxh_reference_profile(), "two-groups"));
    ASSERT_NO_FATAL_FAILURE(queue_one_entry(controller_, 0));
    ASSERT_NO_FATAL_FAILURE(queue_one_entry(controller_, 1));
    Outcome o = command(sm::CMD_START_TRAJ_MODE);
    EXPECT_EQ(rs(sm::RESULT_SUCCESS, 0), rs(o));
    EXPECT_DOUBLE_EQ(kServoDelayMs + kReadyDelayMs, o.took_ms);
    EXPECT_FALSE(has_line("WARNING"));
    EXPECT_EQ(rs(sm::RESULT_SUCCESS, 0), rs(command(sm::CMD_CHECK_QUEUE_CNT, 0)));
    EXPECT_EQ(rs(sm::RESULT_SUCCESS, 0), rs(command(sm::CMD_CHECK_QUEUE_CNT, 1)));

    // Group 1's lock stays taken: the count, the clear, the second count and the position
    // hand-over each wait out the lock time-out; the start still reaches readiness.
    ASSERT_EQ(rs(sm::RESULT_SUCCESS, 0), rs(command(sm::CMD_STOP_TRAJ_MODE)));
    nxh_advance_ms(20);
    std::vector<int> locks = queue_locks();
    ASSERT_EQ(2u, locks.size());
    nxh_sem_hold(locks[1]);
    nxh_console_clear();
    o = command(sm::CMD_START_TRAJ_MODE, 0, 17, 60000);
    EXPECT_EQ(rs(sm::RESULT_SUCCESS, 0), rs(o));
    EXPECT_DOUBLE_EQ(4 * lock_timeout_ms() + kReadyDelayMs, o.took_ms);
    EXPECT_EQ(1, lines_with("WARNING: StartTrajMode has data in queue\r"));
    EXPECT_EQ(1, lines_with("WARNING: Group 1 - queue locked; previous pulse position kept\r"));
    EXPECT_EQ(0, lines_with("WARNING: Group 0"));
    nxh_sem_release(locks[1]);
}

// A command position that cannot be read keeps the group's previous pulses; the start says so for
// that group and goes on.
TEST_F(CommandsTest, StartGoesOnWhenAPositionReadFails) {
    ASSERT_NO_FATAL_FAILURE(begin(nxh_reference_profile(), "two-groups"));
    nxh_rule r = failing(NXH_FN_GET_PULSE_POS, -1);
    r.grp_id = nxh_robot_current().groups[1].grp_id;
    int rule = nxh_inject(r);
    Outcome o = command(sm::CMD_START_TRAJ_MODE);
    EXPECT_EQ(rs(sm::RESULT_SUCCESS, 0), rs(o));
    EXPECT_EQ(1, nxh_rule_hits(rule));
    EXPECT_EQ(1, lines_with("WARNING: Group 1 - command position not read; previous pulse position kept\r"));
    EXPECT_EQ(0, lines_with("WARNING: Group 0"));
}

// ---- trajectory-mode stop and disconnect --------------------------------------------------------

// The stop tells the job through 11121 (the job then ends); with a queue that cannot be read it is
// refused and 11121 is left alone. A disconnect does the same stop and then builds no reply.
TEST_F(CommandsTest, StopTrajModeSetsItsOutputUnlessQueuesMayHoldData) {
    ASSERT_NO_FATAL_FAILURE(begin(nxh_reference_profile(), "two-groups"));
    enter_traj_mode();
    std::vector<int> locks = queue_locks();
    ASSERT_EQ(2u, locks.size());

    // Increments queued for group 1: refused at once, and the queue is left alone.
    ASSERT_NO_FATAL_FAILURE(queue_one_entry(controller_, 1));
    for (int32_t cmd : {sm::CMD_STOP_TRAJ_MODE, sm::CMD_DISCONNECT}) {
        Outcome o = command(cmd);
        EXPECT_EQ(0, o.ret);
        EXPECT_EQ(rs(sm::RESULT_FAILURE, 0), rs(o));
        EXPECT_EQ(0.0, o.took_ms);
    }
    EXPECT_EQ(rs(sm::RESULT_SUCCESS, 1), rs(command(sm::CMD_CHECK_QUEUE_CNT, 1)));
    ASSERT_EQ(rs(sm::RESULT_SUCCESS, 0), rs(command(sm::CMD_STOP_MOTION)));

    // A queue that cannot be read counts as holding increments.
    nxh_sem_hold(locks[1]);
    for (int32_t cmd : {sm::CMD_STOP_TRAJ_MODE, sm::CMD_DISCONNECT}) {
        Outcome o = command(cmd);
        EXPECT_EQ(0, o.ret);
        EXPECT_EQ(rs(sm::RESULT_FAILURE, 0), rs(o));
        EXPECT_DOUBLE_EQ(lock_timeout_ms(), o.took_ms);
    }
    EXPECT_TRUE(stop_output_writes().empty());
    nxh_sem_release(locks[1]);
    EXPECT_EQ(rs(sm::RESULT_SUCCESS, 0), rs(command(sm::CMD_CHECK_MOTION_READY))) << "still in trajectory mode";

    Outcome o = command(sm::CMD_STOP_TRAJ_MODE);
    EXPECT_EQ(rs(sm::RESULT_SUCCESS, 0), rs(o));
    EXPECT_EQ(0.0, o.took_ms);
    EXPECT_EQ(std::vector<uint16_t>({1}), stop_output_writes());
    nxh_advance_ms(20);
    EXPECT_EQ(rs(sm::RESULT_FAILURE, sm::NOT_READY_NOT_STARTED), rs(command(sm::CMD_CHECK_MOTION_READY)))
        << "the job ended on 11121";

    // Start again (the job resets 11121), then leave with a disconnect.
    enter_traj_mode();
    Outcome d = command(sm::CMD_DISCONNECT);
    EXPECT_EQ(1, d.ret);
    EXPECT_FALSE(d.replied) << "a disconnect that stopped trajectory mode builds no reply";
    EXPECT_EQ(1, nxh_io_get(kTrajModeStopped));
}

// ---- servo power ------------------------------------------------------------------------------------

struct ServoCase {
    const char *name;
    std::function<void(nxh_config &)> tweak;
    std::function<void()> setup; // after boot
    int32_t cmd;
    int32_t result;
    double took_ms;
    std::vector<std::string> servo_calls;
    std::vector<std::string> lines;  // must be there
    std::vector<std::string> absent; // must not be there
};

void PrintTo(const ServoCase &c, std::ostream *os) { *os << c.name; }

class ServoPower : public CommandsTest, public ::testing::WithParamInterface<ServoCase> {};

TEST_P(ServoPower, AnswersWhetherTheServoReachedTheRequest) {
    const ServoCase &c = GetParam();
    ASSERT_NO_FATAL_FAILURE(begin(nxh_reference_profile(), "default", c.tweak));
    if (c.setup) {
        c.setup();
    }
    nxh_console_clear();
    const uint64_t seq = last_seq();
    Outcome o = command(c.cmd, 0, 8);
    EXPECT_EQ(0, o.ret);
    EXPECT_EQ(rs(c.result, 0), rs(o));
    EXPECT_DOUBLE_EQ(c.took_ms, o.took_ms);
    EXPECT_EQ(c.servo_calls, calls(NXH_FN_SET_SERVO_POWER, seq));
    for (const std::string &line : c.lines) {
        EXPECT_TRUE(has_line(line)) << "missing console line: " << line;
    }
    for (const std::string &line : c.absent) {
        EXPECT_FALSE(has_line(line)) << "unexpected console line: " << line;
    }
}

// The servo on, and then energy-saving mode, each seen by the status poll.
void servo_on_now() {
    nxh_model_auto(false);
    nxh_io_set(kServo, 1);
    nxh_model_auto(true);
    nxh_advance_ms(20);
}
void eco_now() {
    nxh_eco(true);
    nxh_advance_ms(20);
}

const ServoCase kServoCases[] = {
    {"OnFromOff", {}, {}, sm::CMD_START_SERVOS, sm::RESULT_SUCCESS, kServoDelayMs, {"power=1=0"},
     {"Setting servo power: 1"}, {}},
    {"OnRefusedInHold", {}, [] { nxh_io_set(kHold, 1); }, sm::CMD_START_SERVOS, sm::RESULT_FAILURE, 0,
     {"power=1 err_no=0x2030=-1"}, {"Can't turn on servo because: In HOLD status (PP)\r"}, {}},
    {"OnNeverReached", [](nxh_config &cfg) { cfg.servo_on_delay_ms = NXH_NEVER; }, {}, sm::CMD_START_SERVOS,
     sm::RESULT_FAILURE, 5000, {"power=1=0"}, {}, {}},
    // Energy saving ends with the servo-off request; the servo input never dropped, so the
    // servo-on request finds it on at once.
    {"OnOutOfEnergySaving", {}, [] { servo_on_now(); eco_now(); }, sm::CMD_START_SERVOS,
     sm::RESULT_SUCCESS, 0, {"power=0=0", "power=1=0"}, {"Setting servo power: 1"}, {}},
    {"OnWhenEnergySavingStays", {}, [] { servo_on_now(); eco_now(); nxh_inject(failing(NXH_FN_SET_SERVO_POWER, 0)); },
     sm::CMD_START_SERVOS, sm::RESULT_FAILURE, 5000, {"power=0=0"}, {}, {"Setting servo power"}},
    // The servo drops after 20 ms and is seen off by the poll at 50 ms.
    {"OffFromOn", {}, servo_on_now, sm::CMD_STOP_SERVOS, sm::RESULT_SUCCESS, 50, {"power=0=0"},
     {"Setting servo power: 0"}, {"WARNING"}},
    {"OffRefused", {}, [] { servo_on_now(); nxh_inject(failing(NXH_FN_SET_SERVO_POWER, -1, 0x2080)); },
     sm::CMD_STOP_SERVOS, sm::RESULT_FAILURE, 0, {"power=0=-1"},
     {"Can't turn off servo because: Wrong operation mode\r"}, {}},
    {"OffWhenAlreadyOff", {}, {}, sm::CMD_STOP_SERVOS, sm::RESULT_SUCCESS, 0, {"power=0=0"}, {}, {}},
};

INSTANTIATE_TEST_SUITE_P(Cases, ServoPower, ::testing::ValuesIn(kServoCases),
                         [](const ::testing::TestParamInfo<ServoCase> &i) { return std::string(i.param.name); });

// ---- alarm reset -----------------------------------------------------------------------------------

struct ResetCase {
    const char *name;
    std::function<void()> setup;
    int32_t result;
    int code_reads, resets, cancels;
    std::vector<std::string> lines;
};

void PrintTo(const ResetCase &c, std::ostream *os) { *os << c.name; }

class ResetAlarm : public CommandsTest, public ::testing::WithParamInterface<ResetCase> {};

TEST_P(ResetAlarm, ResetsWhatIsActive) {
    const ResetCase &c = GetParam();
    ASSERT_NO_FATAL_FAILURE(begin(nxh_reference_profile()));
    c.setup();
    nxh_advance_ms(20);
    nxh_console_clear();
    const uint64_t seq = last_seq();
    Outcome o = command(sm::CMD_RESET_ALARM, 0, 5);
    EXPECT_EQ(rs(c.result, 0), rs(o));
    EXPECT_EQ(0.0, o.took_ms) << "the reset does not wait for the alarm to clear";
    EXPECT_EQ(c.code_reads, static_cast<int>(calls(NXH_FN_GET_ALARM_CODE, seq).size()));
    EXPECT_EQ(c.resets, static_cast<int>(calls(NXH_FN_RESET_ALARM, seq).size()));
    EXPECT_EQ(c.cancels, static_cast<int>(calls(NXH_FN_CANCEL_ERROR, seq).size()));
    std::vector<std::string> got;
    for (const auto &l : nxh_console_lines()) {
        got.push_back(l.text);
    }
    EXPECT_EQ(c.lines, got);
}

const ResetCase kResetCases[] = {
    {"Nothing", [] {}, sm::RESULT_SUCCESS, 0, 0, 0, {}},
    {"TwoAlarms",
     [] {
         nxh_alarm_raise(4100, 3, NXH_ALARM_MINOR, false);
         nxh_alarm_raise(4200, 7, NXH_ALARM_USER, false);
     },
     sm::RESULT_SUCCESS, 1, 1, 0,
     {"Has alarm: 4100[3], resetting...", "Has alarm: 4200[7], resetting..."}},
    {"FiveAlarmsShowFour",
     [] {
         for (int i = 0; i < 5; i++) {
             nxh_alarm_raise(4100 + i, i, NXH_ALARM_MINOR, false);
         }
     },
     sm::RESULT_SUCCESS, 1, 1, 0,
     {"Has alarm: 4100[0], resetting...", "Has alarm: 4101[1], resetting...", "Has alarm: 4102[2], resetting...",
      "Has alarm: 4103[3], resetting..."}},
    {"Error", [] { nxh_error_raise(3300, 2); }, sm::RESULT_SUCCESS, 1, 0, 1, {"Has error: 3300[2], resetting..."}},
    {"AlarmAndError",
     [] {
         nxh_alarm_raise(4100, 3, NXH_ALARM_MINOR, false);
         nxh_error_raise(3300, 2);
     },
     sm::RESULT_SUCCESS, 2, 1, 1, {"Has alarm: 4100[3], resetting...", "Has error: 3300[2], resetting..."}},
    {"ResetRefused",
     [] {
         nxh_alarm_raise(4100, 3, NXH_ALARM_MINOR, false);
         nxh_inject(failing(NXH_FN_RESET_ALARM, -1, 0x2010));
     },
     sm::RESULT_FAILURE, 1, 1, 0,
     {"Has alarm: 4100[3], resetting...", "Could not reset the alarm, failure code: 8208"}},
    {"CancelRefused",
     [] {
         nxh_error_raise(3300, 2);
         nxh_inject(failing(NXH_FN_CANCEL_ERROR, -1, 0x2080));
     },
     sm::RESULT_FAILURE, 1, 0, 1,
     {"Has error: 3300[2], resetting...", "Could not cancel the error, failure code: 8320"}},
    {"CodeUnreadable",
     [] {
         nxh_alarm_raise(4100, 3, NXH_ALARM_MINOR, false);
         nxh_error_raise(3300, 2);
         nxh_rule r = failing(NXH_FN_GET_ALARM_CODE, -1);
         r.times = -1;
         nxh_inject(r);
     },
     sm::RESULT_SUCCESS, 2, 1, 1, {"Could not get alarm code", "Could not get error code"}},
    // A status that cannot be read counts as nothing active: no reset, no cancel.
    {"StatusUnreadable",
     [] {
         nxh_alarm_raise(4100, 3, NXH_ALARM_MINOR, false);
         nxh_error_raise(3300, 2);
         nxh_inject(failing(NXH_FN_GET_ALARM_STATUS, -1));
     },
     sm::RESULT_SUCCESS, 0, 0, 0, {"Could not get alarm status"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, ResetAlarm, ::testing::ValuesIn(kResetCases),
                         [](const ::testing::TestParamInfo<ResetCase> &i) { return std::string(i.param.name); });

// ---- motion stop and the energy-saving restart --------------------------------------------------

// With nothing streaming, the stop clears every queue at once and succeeds; a queue whose lock
// stays taken makes it fail after the lock time-out (the other queues are still cleared), without
// the mailbox warning.
TEST_F(CommandsTest, StopMotionClearsEveryQueue) {
    ASSERT_NO_FATAL_FAILURE(begin(nxh_reference_profile(), "two-groups"));
    std::vector<int> locks = queue_locks();
    ASSERT_EQ(2u, locks.size());
    uint64_t seq = last_seq();
    Outcome o = command(sm::CMD_STOP_MOTION);
    EXPECT_EQ(rs(sm::RESULT_SUCCESS, 0), rs(o));
    EXPECT_EQ(0.0, o.took_ms);
    EXPECT_EQ(2u, calls(NXH_FN_SEM_TAKE, seq).size());
    EXPECT_TRUE(calls(NXH_FN_TASK_DELAY, seq).empty()) << "empty mailboxes: no wait";

    nxh_sem_hold(locks[0]);
    seq = last_seq();
    o = command(sm::CMD_STOP_MOTION);
    EXPECT_EQ(rs(sm::RESULT_FAILURE, 0), rs(o));
    EXPECT_DOUBLE_EQ(lock_timeout_ms(), o.took_ms);
    EXPECT_EQ(std::vector<std::string>(
                  {"ordinal=" + std::to_string(locks[0]) + " timeout=" +
                       std::to_string(profile_->queue_lock_timeout_ticks) + "=-1",
                   "ordinal=" + std::to_string(locks[1]) + " timeout=" +
                       std::to_string(profile_->queue_lock_timeout_ticks) + "=0"}),
              calls(NXH_FN_SEM_TAKE, seq));
    EXPECT_FALSE(has_line("WARNING"));
    nxh_sem_release(locks[0]);
    EXPECT_EQ(rs(sm::RESULT_SUCCESS, 0), rs(command(sm::CMD_STOP_MOTION)));
}

// Outside energy-saving mode the restart does nothing; in it, trajectory mode is stopped (11121)
// and started again, with a 100 ms pause after each, and the controller is ready afterwards.
TEST_F(CommandsTest, EnergySavingRestart) {
    ASSERT_NO_FATAL_FAILURE(begin(nxh_reference_profile()));
    enter_traj_mode();
    const uint64_t seq = last_seq();
    double took = -1;
    ensure_eco_mode_disabled(1000, &took);
    EXPECT_EQ(0.0, took);
    EXPECT_EQ(seq, last_seq()) << "no controller call outside energy-saving mode";

    nxh_eco(true);
    nxh_advance_ms(20);
    ensure_eco_mode_disabled(20000, &took);
    EXPECT_EQ(1, lines_with("Energy Saving Function is active. Clearing with automatic robot_enable."));
    EXPECT_EQ(std::vector<uint16_t>({1}), stop_output_writes());
    EXPECT_EQ(std::vector<std::string>({"power=0=0", "power=1=0"}), calls(NXH_FN_SET_SERVO_POWER, seq));
    EXPECT_EQ(1u, calls(NXH_FN_START_JOB, seq).size());
    // 100 ms pause, the start (servo still on once energy saving is left; job ready after 100 ms
    // at the 50 ms poll), 100 ms pause.
    EXPECT_DOUBLE_EQ(100 + kReadyDelayMs + 100, took);
    EXPECT_EQ(rs(sm::RESULT_SUCCESS, 0), rs(command(sm::CMD_CHECK_MOTION_READY)));
}

// ---- over the motion connection ------------------------------------------------------------------

class CommandsOverTcp : public CommandsTest {
  protected:
    void connect() {
        ASSERT_TRUE(client_.connect(50240));
        nxh_quiesce();
        ASSERT_TRUE(nxh_run_until([] { return nxh_io_get(11124) == 1; }, 100)) << "the client was not taken";
    }
    std::vector<sm::Message> replies() { return client_.replies(); }
    // Sends bytes and runs until n replies have come (or max_ms passed).
    std::vector<sm::Message> exchange(const std::string &bytes, size_t n = 1, double max_ms = 30000) {
        EXPECT_TRUE(client_.tcp.send_all(bytes));
        std::vector<sm::Message> got;
        nxh_run_until(
            [&] {
                for (sm::Message &m : replies()) {
                    got.push_back(m);
                }
                return got.size() >= n;
            },
            max_ms);
        EXPECT_EQ(n, got.size());
        return got;
    }
    std::string ctrl(int32_t cmd, int32_t group = 0, int32_t sequence = 0) {
        return sm::motion_ctrl_request(o_, sm::MotionCtrl{group, sequence, cmd, {}});
    }
    using CommandsTest::rs;
    static std::string rs(const sm::Message &m) {
        sm::MotionReply r = sm::motion_reply(m);
        return rs(r.result, r.subcode);
    }
    // A point of group 0 with the first joint at j0 radians, at rest.
    std::string point(int32_t sequence, float time_s, float j0) {
        sm::JointTrajPt p;
        p.group = 0;
        p.sequence = sequence;
        p.valid_fields = sm::VALID_TIME | sm::VALID_POSITION | sm::VALID_VELOCITY;
        p.time = time_s;
        p.pos[0] = j0;
        return sm::joint_traj_pt_request(o_, p);
    }
    int32_t cmd_pulses_axis0() {
        int32_t pos[8];
        nxh_robot_cmd(0, pos);
        return pos[0];
    }
    int receive_task() { return nxh_task_find(nxh_module_symbol("Ros_MotionServer_WaitForSimpleMsg")); }

    PortClient client_;
};

// The connection waits for the start's reply (a ping sent meanwhile is answered after it), an
// unknown command is answered INVALID, and a disconnect that stops trajectory mode closes the
// connection without a reply.
TEST_F(CommandsOverTcp, RepliesInOrderAndDisconnectEndsTheConnection) {
    ASSERT_NO_FATAL_FAILURE(begin(nxh_reference_profile()));
    ASSERT_NO_FATAL_FAILURE(connect());
    const double t0 = nxh_now_ms();
    std::vector<sm::Message> got = exchange(ctrl(sm::CMD_START_TRAJ_MODE) + sm::ping_request(o_), 2);
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ(sm::MOTION_REPLY, got[0].type());
    EXPECT_EQ(rs(sm::RESULT_SUCCESS, 0), rs(got[0]));
    EXPECT_EQ(sm::PING, got[1].type());
    EXPECT_DOUBLE_EQ(kServoDelayMs + kReadyDelayMs, nxh_now_ms() - t0) << "both came once the start ended";

    got = exchange(ctrl(200199, 2, 9));
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(rs(sm::RESULT_INVALID, sm::INVALID_COMMAND), rs(got[0]));
    EXPECT_EQ(2, sm::motion_reply(got[0]).group);

    EXPECT_TRUE(client_.tcp.send_all(ctrl(sm::CMD_DISCONNECT)));
    ASSERT_TRUE(nxh_run_until([&] { return client_.tcp.peer_closed(); }, 1000));
    EXPECT_TRUE(replies().empty()) << "no reply to a disconnect that stopped trajectory mode";
    EXPECT_EQ(1, nxh_io_get(kTrajModeStopped));
}

// A stop in the middle of a trajectory: the robot stops where the stop found it, the queue is
// empty, the stopped trajectory's next point is refused, and a new trajectory from where the
// robot stands runs to its end.
TEST_F(CommandsOverTcp, StopDuringMotion) {
    ASSERT_NO_FATAL_FAILURE(begin(nxh_reference_profile()));
    const int32_t zero[8] = {};
    nxh_robot_set_pos(0, zero);
    ASSERT_NO_FATAL_FAILURE(connect());
    ASSERT_EQ(rs(sm::RESULT_SUCCESS, 0), rs(exchange(ctrl(sm::CMD_START_TRAJ_MODE))[0]));
    std::vector<sm::Message> got = exchange(point(0, 0.0f, 0.0f) + point(1, 2.0f, 0.5f), 2);
    ASSERT_EQ(2u, got.size());
    ASSERT_EQ(rs(sm::RESULT_SUCCESS, 0), rs(got[1]));
    nxh_advance_ms(500);
    ASSERT_GT(cmd_pulses_axis0(), 1000) << "the trajectory is under way";

    got = exchange(ctrl(sm::CMD_STOP_MOTION));
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(rs(sm::RESULT_SUCCESS, 0), rs(got[0]));
    EXPECT_EQ(rs(sm::RESULT_SUCCESS, 0), rs(exchange(ctrl(sm::CMD_CHECK_QUEUE_CNT))[0]));
    nxh_advance_ms(20);
    const int32_t stopped = cmd_pulses_axis0();
    nxh_advance_ms(2000);
    EXPECT_EQ(stopped, cmd_pulses_axis0()) << "nothing of the stopped trajectory moves the robot";
    EXPECT_FALSE(has_line("WARNING: Message processing not stopped"));

    got = exchange(point(2, 2.5f, 0.6f));
    EXPECT_EQ(rs(sm::RESULT_INVALID, sm::INVALID_SEQUENCE), rs(got[0]));

    // The robot is still motion-ready: a new trajectory starts where it stands.
    const float here = static_cast<float>(stopped / (8192.0 * 100.0 / (2 * 3.14159265358979)));
    got = exchange(point(0, 0.0f, here) + point(1, 1.0f, 0.25f), 2);
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ(rs(sm::RESULT_SUCCESS, 0), rs(got[0]));
    EXPECT_EQ(rs(sm::RESULT_SUCCESS, 0), rs(got[1]));
    nxh_advance_ms(1500);
    EXPECT_NEAR(0.25 * 8192.0 * 100.0 / (2 * 3.14159265358979), cmd_pulses_axis0(), 1.0);
}

// A stop whose mailbox does not empty (the group's queue lock is held, so the add-to-queue task
// cannot take the point) checks it 20 times one tick apart, even with a tick of 4 ms, warns, and
// still clears the queue once the lock is free; the point is never interpolated.
TEST_F(CommandsOverTcp, StopChecksTheMailboxOneTickApart) {
    ASSERT_NO_FATAL_FAILURE(begin(nxh_reference_profile(), "default", [](nxh_config &cfg) { cfg.tick_ms = 4; }));
    const int32_t zero[8] = {};
    nxh_robot_set_pos(0, zero);
    ASSERT_NO_FATAL_FAILURE(connect());
    ASSERT_EQ(rs(sm::RESULT_SUCCESS, 0), rs(exchange(ctrl(sm::CMD_START_TRAJ_MODE))[0]));
    ASSERT_EQ(rs(sm::RESULT_SUCCESS, 0), rs(exchange(point(0, 0.0f, 0.0f))[0]));
    std::vector<int> locks = queue_locks();
    ASSERT_EQ(1u, locks.size());
    // The point goes into the mailbox; the lock is taken before the add-to-queue task's next poll.
    ASSERT_TRUE(client_.tcp.send_all(point(1, 1.0f, 0.5f)));
    nxh_quiesce();
    nxh_sem_hold(locks[0]);
    std::vector<sm::Message> got = replies();
    ASSERT_EQ(1u, got.size());
    ASSERT_EQ(rs(sm::RESULT_SUCCESS, 0), rs(got[0]));
    nxh_advance_ms(40);

    const double t_stop = nxh_now_ms();
    EXPECT_TRUE(client_.tcp.send_all(ctrl(sm::CMD_STOP_MOTION)));
    nxh_advance_ms(200);
    EXPECT_TRUE(replies().empty()) << "the stop waits for the queue lock";
    nxh_sem_release(locks[0]);
    ASSERT_TRUE(nxh_run_until([&] { return !(got = replies()).empty(); }, 30000));
    EXPECT_EQ(rs(sm::RESULT_FAILURE, 0), rs(got[0]));
    EXPECT_EQ(1, lines_with("WARNING: Message processing not stopped before clearing queue\r"));

    std::vector<double> waits;
    for (const nxh_call &c : nxh_calls(NXH_FN_TASK_DELAY)) {
        if (c.task == receive_task() && c.t_ms >= t_stop && c.args != "ticks=0") {
            EXPECT_EQ("ticks=1", c.args);
            waits.push_back(c.t_ms - t_stop);
        }
    }
    ASSERT_EQ(20u, waits.size());
    for (size_t i = 0; i < waits.size(); i++) {
        EXPECT_DOUBLE_EQ(4.0 * i, waits[i]) << "check " << i;
    }

    nxh_advance_ms(2000);
    EXPECT_EQ(0, cmd_pulses_axis0()) << "the point behind the stop was never interpolated";
    EXPECT_EQ(rs(sm::RESULT_SUCCESS, 0), rs(exchange(ctrl(sm::CMD_CHECK_QUEUE_CNT))[0]));
}
