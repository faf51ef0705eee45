// model.cpp - the simulated controller behind the SDK: servo power, energy-saving mode, the
// robot job "INIT_ROS", the tool per group and the application info. The alarms and the error
// are in alarms.cpp, the robot's motion in robot.cpp, the skill channel in skill.cpp.
//
// How it works. The model keeps its state in the I/O image, where the module reads it: servo
// 50073, operating 50070, energy saving 50727, and the job's "waiting for ROS" output 11120.
//
// In AUTO mode (the default) the inputs follow the SDK calls: a servo-on request sets 50073
// after servo_on_delay_ms, a job start sets 50070 at once and 11120 after job_ready_delay_ms, and
// the job ends at the next interpolation tick after the module writes 11121 = 1, after a servo-off
// request, a major alarm or an open e-stop circuit. Delays are model timers, so in LOCKSTEP they
// fall on exact virtual times. In RAW mode the SDK calls answer 0 (or what an injection rule
// says) and change no input: only the test does. The test's own calls (nxh_alarm_raise,
// nxh_eco, ...) act in both modes.
//
// The refusals of servo-on and job start use the controller's error numbers, checked in a fixed
// order, so a test can predict the err_no the module will print.
#include <cstring>
#include <deque>
#include <map>
#include <set>

#include "model.h"
#include "nxh_internal.h"
#include "nxh_signals.h"

namespace {

struct model_state {
    bool auto_mode = true;
    int servo_timer = -1;
    int eco_timer = -1;
    int job_timer = -1;
    bool job_stop_pending = false; // the job ends at the next tick
    std::set<std::string> jobs{"INIT_ROS"};
    std::deque<nxh_job_start> job_log;
    nxh_app_info_rec app;
    std::map<int, int> tools; // group id -> tool
};

model_state g;

bool io(uint32_t addr) { return nxh_io_get_locked(addr) != 0; }
void set_io(uint32_t addr, bool on) { nxh_io_set_locked(addr, on ? 1 : 0); }
double now_ms() { return static_cast<double>(nxh_now_us_locked()) / 1000.0; }

bool estop_open() {
    for (uint32_t a = NXH_IN_ESTOP_EXTERNAL; a <= NXH_IN_ESTOP_CONTROLLER; a++) {
        if (!io(a)) {
            return true;
        }
    }
    return false;
}

void cancel(int &timer) {
    if (timer >= 0) {
        nxh_timer_cancel(timer);
        timer = -1;
    }
}

// Run fn after ms of controller time: at once for 0, never for NXH_NEVER (or any negative).
// A new schedule on the same slot replaces the old one.
void schedule(int &slot, int ms, std::function<void()> fn) {
    cancel(slot);
    if (ms < 0) {
        return;
    }
    if (ms == 0) {
        fn();
        return;
    }
    int *slot_ptr = &slot;
    slot = nxh_timer_add(nxh_now_us_locked() + static_cast<int64_t>(ms) * 1000,
                         [slot_ptr, fn] {
                             *slot_ptr = -1;
                             fn();
                         });
}

void end_job() {
    cancel(g.job_timer);
    g.job_stop_pending = false;
    set_io(NXH_OUT_JOB_WAITING, false);
    set_io(NXH_IN_OPERATING, false);
}

// The job ends at the next interpolation tick (at once on a controller without a clock).
void request_job_stop() {
    if (!io(NXH_IN_OPERATING) && g.job_timer < 0) {
        return;
    }
    cancel(g.job_timer); // a stopping job no longer reaches its wait for ROS commands
    if (nxh_params_period_ms() <= 0) {
        end_job();
    } else {
        g.job_stop_pending = true;
        nxh_clock_wanted_locked();
    }
}

void job_ready() {
    if (!io(NXH_IN_OPERATING)) {
        return;
    }
    set_io(NXH_OUT_JOB_WAITING, true);
    const nxh_config &cfg = nxh_config_ref();
    if (cfg.family == NXH_FAMILY_OLDER && cfg.job_sends_skill_start) {
        nxh_skill_send_locked(4, 0, 1, "ROS-START");
        if (nxh_group_count() >= 2) {
            nxh_skill_send_locked(5, 0, 1, "ROS-START");
        }
    }
}

void on_tick(uint64_t) {
    if (g.job_stop_pending) {
        end_job();
    }
}

void put_err(NX_STD_RSP_DATA *rsp, int err_no) {
    if (rsp != nullptr) {
        rsp->err_no = static_cast<USHORT>(err_no);
    }
}

// The answer of an injection rule for a call with a response record.
int injected(nxh_fn fn, const std::string &args, const nxh_rule &rule, NX_STD_RSP_DATA *rsp) {
    if (rule.err_no >= 0) {
        put_err(rsp, rule.err_no);
    }
    nxh_log_call(fn, args, rule.result);
    return rule.result;
}

// Copy a fixed-size text field that may lack its NUL.
std::string field(const char *text, size_t size) { return std::string(text, strnlen(text, size)); }

int servo_on_refusal() {
    if (nxh_alarm_active(false) || estop_open()) {
        return NX_ERR_ALARM;
    }
    if (io(NXH_IN_HOLD)) {
        return NX_ERR_HOLD_PP;
    }
    return 0;
}

// The job resets the stop flag when it starts, then reaches its wait for ROS commands.
void start_job() {
    g.job_stop_pending = false;
    set_io(NXH_IN_OPERATING, true);
    set_io(NXH_OUT_TRAJ_MODE_STOPPED, false);
    schedule(g.job_timer, nxh_config_ref().job_ready_delay_ms, job_ready);
}

int job_start_refusal(const std::string &name) {
    if (g.jobs.count(name) == 0) {
        return NX_ERR_JOB_NOT_FOUND;
    }
    if (!io(NXH_IN_PLAY) || !io(NXH_IN_REMOTE)) {
        return NX_ERR_WRONG_MODE;
    }
    if (nxh_alarm_active(false) || estop_open()) {
        return NX_ERR_ALARM;
    }
    if (io(NXH_IN_HOLD)) {
        return NX_ERR_HOLD_PP;
    }
    if (!io(NXH_IN_SERVO_ON) || io(NXH_IN_ECO)) {
        return NX_ERR_SERVO_OFF;
    }
    if (io(NXH_IN_OPERATING)) {
        return NX_ERR_IN_OPERATION;
    }
    return 0;
}

} // namespace

// ---- internal API ----------------------------------------------------------------------------------

void nxh_model_init() {
    NxhLock lk(nxh_mu());
    g = model_state();
    g.auto_mode = nxh_config_ref().model_auto;
    // A controller ready for a client: play and remote, e-stop circuits closed; the rest is 0.
    set_io(NXH_IN_PLAY, true);
    set_io(NXH_IN_TEACH, false);
    set_io(NXH_IN_REMOTE, true);
    for (uint32_t a = NXH_IN_ESTOP_EXTERNAL; a <= NXH_IN_ESTOP_CONTROLLER; a++) {
        set_io(a, true);
    }
    nxh_alarms_init();
    nxh_robot_init();
    nxh_skill_init();
    nxh_on_tick(on_tick);
    nxh_on_tick_busy([] { return g.job_stop_pending; });
}

bool nxh_model_auto_on() { return g.auto_mode; }

// A major alarm or an open e-stop circuit drops the servo power and stops the job.
void nxh_model_cascade() {
    if (!g.auto_mode || !(nxh_alarm_active(true) || estop_open())) {
        return;
    }
    cancel(g.servo_timer);
    set_io(NXH_IN_SERVO_ON, false);
    request_job_stop();
}

void nxh_model_on_write(uint32_t addr, uint16_t value) {
    if (!g.auto_mode) {
        return;
    }
    if (addr == NXH_OUT_TRAJ_MODE_STOPPED && value != 0) {
        request_job_stop();
    } else if ((addr >= NXH_IN_ESTOP_EXTERNAL && addr <= NXH_IN_ESTOP_CONTROLLER && value == 0) ||
               (addr == NXH_IN_ALARM_MAJOR && value != 0)) {
        nxh_model_cascade();
    }
}

// ---- nxh.h: controller model ------------------------------------------------------------------------

void nxh_model_auto(bool on) {
    NxhLock lk(nxh_mu());
    if (!on) {
        // RAW: nothing pending may change an input later.
        cancel(g.servo_timer);
        cancel(g.eco_timer);
        cancel(g.job_timer);
        g.job_stop_pending = false;
    }
    g.auto_mode = on;
}

void nxh_eco(bool on) {
    NxhLock lk(nxh_mu());
    if (!on) {
        cancel(g.eco_timer);
    }
    set_io(NXH_IN_ECO, on);
}

// An increment move met energy-saving mode: the controller wakes after eco_wake_ms.
void nxh_model_eco_wake() {
    if (!g.auto_mode || g.eco_timer >= 0) {
        return;
    }
    schedule(g.eco_timer, nxh_config_ref().eco_wake_ms, [] { set_io(NXH_IN_ECO, false); });
}

void nxh_job_set(bool running, bool waiting) {
    NxhLock lk(nxh_mu());
    cancel(g.job_timer);
    g.job_stop_pending = false;
    set_io(NXH_IN_OPERATING, running);
    set_io(NXH_OUT_JOB_WAITING, waiting);
}

int nxh_job_operator_start() {
    NxhLock lk(nxh_mu());
    int err = job_start_refusal("INIT_ROS");
    if (err == 0) {
        start_job();
    }
    return err;
}

std::vector<nxh_job_start> nxh_job_log() {
    NxhLock lk(nxh_mu());
    return std::vector<nxh_job_start>(g.job_log.begin(), g.job_log.end());
}

nxh_app_info_rec nxh_app_info() {
    NxhLock lk(nxh_mu());
    return g.app;
}

int nxh_tool(int grp_id) {
    NxhLock lk(nxh_mu());
    auto it = g.tools.find(grp_id);
    return it == g.tools.end() ? -1 : it->second;
}

// ---- SDK calls: servo, job, tool, application info ------------------------------------------------------

extern "C" int nxSetServoPower(NX_SERVO_POWER_SEND_DATA *send, NX_STD_RSP_DATA *rsp) {
    NxhLock lk(nxh_mu());
    nxh_enter(lk);
    int power = send != nullptr ? send->sServoPower : -1;
    std::string args = nxh_fmt("power=%d", power);
    if (auto rule = nxh_inject_check(NXH_FN_SET_SERVO_POWER, nxh_match())) {
        return injected(NXH_FN_SET_SERVO_POWER, args, *rule, rsp);
    }
    int err = 0;
    if (power != 0 && power != 1) {
        err = NX_ERR_DATA_RANGE;
    } else if (g.auto_mode && power == 1) {
        err = servo_on_refusal();
        if (err == 0) {
            schedule(g.servo_timer, nxh_config_ref().servo_on_delay_ms, [] {
                set_io(NXH_IN_SERVO_ON, true);
                set_io(NXH_IN_ECO, false);
            });
        }
    } else if (g.auto_mode) {
        // Servo off ends energy-saving mode at once; the power drops a little later.
        cancel(g.eco_timer);
        set_io(NXH_IN_ECO, false);
        schedule(g.servo_timer, nxh_config_ref().servo_off_delay_ms, [] { set_io(NXH_IN_SERVO_ON, false); });
        request_job_stop();
    }
    put_err(rsp, err);
    int result = err == 0 ? 0 : -1;
    nxh_log_call(NXH_FN_SET_SERVO_POWER, err == 0 ? args : args + nxh_fmt(" err_no=0x%X", err), result);
    return result;
}

extern "C" int nxStartJob(NX_START_JOB_SEND_DATA *send, NX_STD_RSP_DATA *rsp) {
    NxhLock lk(nxh_mu());
    nxh_enter(lk);
    std::string name = send != nullptr ? field(send->cJobName, sizeof(send->cJobName)) : "";
    int task = send != nullptr ? send->sTaskNo : -1;
    std::string args = nxh_fmt("task=%d job=\"%s\"", task, name.c_str());
    if (auto rule = nxh_inject_check(NXH_FN_START_JOB, nxh_match())) {
        g.job_log.push_back(nxh_job_start{now_ms(), name, rule->result});
        nxh_trim_log(g.job_log);
        return injected(NXH_FN_START_JOB, args, *rule, rsp);
    }
    int err = g.auto_mode ? job_start_refusal(name) : 0;
    if (err == 0 && g.auto_mode) {
        start_job();
    }
    put_err(rsp, err);
    int result = err == 0 ? 0 : -1;
    g.job_log.push_back(nxh_job_start{now_ms(), name, result});
    nxh_trim_log(g.job_log);
    nxh_log_call(NXH_FN_START_JOB, err == 0 ? args : args + nxh_fmt(" err_no=0x%X", err), result);
    return result;
}

extern "C" int nxSetToolNo(NX_SET_TOOL_NO_SEND_DATA *send, NX_STD_RSP_DATA *rsp) {
    NxhLock lk(nxh_mu());
    nxh_enter(lk);
    if (send == nullptr) {
        nxh_log_call(NXH_FN_SET_TOOL_NO, "(no record)", -1);
        return -1;
    }
    std::string args = nxh_fmt("robot=%d tool=%d", send->sRobotNo, send->sToolNo);
    nxh_match m;
    m.grp_id = send->sRobotNo;
    if (auto rule = nxh_inject_check(NXH_FN_SET_TOOL_NO, m)) {
        return injected(NXH_FN_SET_TOOL_NO, args, *rule, rsp);
    }
    g.tools[send->sRobotNo] = send->sToolNo;
    put_err(rsp, 0);
    nxh_log_call(NXH_FN_SET_TOOL_NO, args, 0);
    return 0;
}

extern "C" int nxApplicationInfoNotify(NX_APPINFO_SEND_DATA *send, NX_STD_RSP_DATA *rsp) {
    NxhLock lk(nxh_mu());
    nxh_enter(lk);
    if (send == nullptr) {
        nxh_log_call(NXH_FN_APP_INFO_NOTIFY, "(no record)", -1);
        return -1;
    }
    std::string app = field(send->AppName, sizeof(send->AppName));
    std::string version = field(send->Version, sizeof(send->Version));
    std::string comment = field(send->Comment, sizeof(send->Comment));
    std::string args =
        nxh_fmt("app=\"%s\" version=\"%s\" comment=\"%s\"", app.c_str(), version.c_str(), comment.c_str());
    if (auto rule = nxh_inject_check(NXH_FN_APP_INFO_NOTIFY, nxh_match())) {
        return injected(NXH_FN_APP_INFO_NOTIFY, args, *rule, rsp);
    }
    g.app.reported = true;
    g.app.app = app;
    g.app.version = version;
    g.app.comment = comment;
    put_err(rsp, 0);
    nxh_log_call(NXH_FN_APP_INFO_NOTIFY, args, 0);
    return 0;
}
