// nxh.h - control and observation of the simulated controller (tests and velkor_sim).
//
// The driver module sees only nx_sdk.h. Tests and the simulator program drive the controller
// behind it through this API: they set it up, load and boot a module, move time, set inputs,
// parameters and faults, and read back everything the module did.
//
// Time modes:
// - NXH_LOCKSTEP (tests): virtual time that moves only in nxh_advance_ms / nxh_run_until; one
//   module task runs at a time, in priority order, so every run is the same.
// - NXH_REALTIME (velkor_sim): wall-clock time, tasks run freely, a clock thread ticks.
//
// Every function here is safe to call from the test thread; functions that change controller
// state take the host lock themselves.
#ifndef NXH_H
#define NXH_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "nx_sdk.h"

// ---- set-up ------------------------------------------------------------------------------------
enum nxh_mode { NXH_LOCKSTEP = 0, NXH_REALTIME = 1 };

enum nxh_family {
    NXH_FAMILY_CURRENT = NX_FAMILY_CURRENT,
    NXH_FAMILY_COMPACT = NX_FAMILY_COMPACT,
    NXH_FAMILY_PREVIOUS = NX_FAMILY_PREVIOUS,
    NXH_FAMILY_POWERPC = NX_FAMILY_POWERPC,
    NXH_FAMILY_OLDER = NX_FAMILY_OLDER,
};
const char *nxh_family_name(nxh_family family);

constexpr int NXH_NEVER = -1; // a model delay that never runs out

struct nxh_config {
    nxh_mode mode = NXH_LOCKSTEP;
    nxh_family family = NXH_FAMILY_CURRENT;
    double tick_ms = 1.0;           // what nxGetRtc answers
    std::string drive_root;         // empty: a fresh temporary folder, removed at shutdown
    bool usb_present = true;        // NXUSB0 drive plugged in
    std::string bind_addr = "127.0.0.1";
    int port_base = 0;              // 0: ephemeral ports (see nxh_port); else 50240 -> port_base
    uint32_t nic_ip_be = 0;         // 0: the bind address
    uint32_t nic_mask_be = 0;       // 0: 255.0.0.0
    bool echo_console = false;      // copy module console lines to stdout
    bool model_auto = true;         // inputs follow servo, job, alarm and e-stop rules
    bool strict_moves = false;      // over-speed, mask violations, double moves answer -3
    bool strict_delete = false;     // deleted tasks stop at any SDK call, not only blocking ones
    int quiesce_timeout_ms = 10000; // LOCKSTEP watchdog (wall clock)
    int servo_on_delay_ms = 100;
    int servo_off_delay_ms = 20;
    int job_ready_delay_ms = 100;   // NXH_NEVER: the job never signals ready
    int eco_wake_ms = 100;          // NXH_NEVER: energy-saving mode never ends by itself
    int fb_lag_ticks = 1;           // feedback trails the command by this many ticks
    bool job_sends_skill_start = false; // older controller: the job sends "ROS-START"
    bool skill_receive_blocks = true;   // nxReceiveSkillCommand waits for a command
    // Entries each observation log keeps (SDK calls, moves, console lines, alarms, job starts,
    // and the I/O writes, all signals in one log); older ones drop out. 0: the mode's own, 10 000
    // in REALTIME, and in LOCKSTEP every entry but the calls, of which the last 100 000.
    size_t log_limit = 0;
    // REALTIME: run the controller's tasks with real-time scheduling (SCHED_FIFO) in the
    // controller's priority order, the interpolation clock above them, all on one CPU as on the
    // controller's one processor (nxh_rt_cpu). When the process may not, they run as ordinary
    // threads (see nxh_rt_priorities_error).
    bool rt_priorities = false;
};

// Initialise the host for one controller. Call once per process, before anything else.
void nxh_init(const nxh_config &cfg);
// With rt_priorities: 0 when the tasks run with real-time scheduling, else the errno that
// refused it. -1 when it was not asked for.
int nxh_rt_priorities_error();
// With real-time scheduling in force: the CPU the controller's tasks and its clock keep to, the
// highest-numbered one the process may use (taskset chooses another); else -1. Priority order
// means what it does on the controller only on one processor: a task never runs while one of a
// lower priority number is ready.
int nxh_rt_cpu();
// The SCHED_FIFO priority of a task of controller priority prio (a lower prio runs first), and
// that of the interpolation clock, which is above every task.
int nxh_rt_priority_of(int prio);
int nxh_rt_priority_clock();
const nxh_config &nxh_cfg();
// Delete every task (cooperatively), join them, close what the host opened.
void nxh_shutdown();

// ---- modules and profiles -----------------------------------------------------------------------
// The values of the enumerated build settings, named as the settings name them
// (controller/build/velkor_config.h): VELKOR_<SETTING>_<VALUE> is NXH_<SETTING>_<VALUE> here.
enum nxh_param_source { NXH_PARAM_SOURCE_SDK, NXH_PARAM_SOURCE_PRM_FILES };
enum nxh_param_numbering { NXH_PARAM_NUMBERING_CURRENT, NXH_PARAM_NUMBERING_PREVIOUS };
enum nxh_setup_validation { NXH_SETUP_VALIDATION_FULL, NXH_SETUP_VALIDATION_NO_PFL, NXH_SETUP_VALIDATION_OLDER };
enum nxh_zorv_decision { NXH_ZORV_DECISION_ALL_FIVE, NXH_ZORV_DECISION_FIRST_THREE };
enum nxh_group_id_map { NXH_GROUP_ID_MAP_STANDARD, NXH_GROUP_ID_MAP_POWERPC };
enum nxh_velocity_source { NXH_VELOCITY_SOURCE_REGISTERS, NXH_VELOCITY_SOURCE_SERVO };
enum nxh_inc_move_call { NXH_INC_MOVE_CALL_EXRCS_ONCE, NXH_INC_MOVE_CALL_MEI_TWICE };
enum nxh_move_result_table { NXH_MOVE_RESULT_TABLE_FULL, NXH_MOVE_RESULT_TABLE_SHORT, NXH_MOVE_RESULT_TABLE_OLDER };

struct nxh_profile {
    std::string name;       // "current-1.9.12", ...
    nxh_family family;
    std::string module_dir; // folder with the profile's built modules
    // The profile's release fields (controller/build/<name>.cmake), as its modules were built.
    std::string version_text; // VELKOR_VERSION_TEXT
    bool report_version;      // VELKOR_REPORT_VERSION: application info "v" + version text is reported
    int state_period_ms;      // VELKOR_STATE_PERIOD_MS: the state server's period
    bool start_init_ros_job;  // VELKOR_START_INIT_ROS_JOB: trajectory-mode start also starts "INIT_ROS"
    // The family settings the tests read (controller/build/fam-<family>.cmake, where each is
    // explained), as the profile's modules were built.
    nxh_param_source param_source;           // VELKOR_PARAM_SOURCE: parameters from the SDK or *.PRM files
    nxh_param_numbering param_numbering;     // VELKOR_PARAM_NUMBERING
    std::string prm_drive_prefix;            // VELKOR_PRM_DRIVE_PREFIX: drive of the *.PRM files read
    nxh_setup_validation setup_validation;   // VELKOR_SETUP_VALIDATION: which setup checks run
    nxh_zorv_decision zorv_decision;         // VELKOR_ZORV_DECISION: how the dual-arm test decides
    bool use_pfl;                            // VELKOR_USE_PFL: PFL inputs, reaction and move results
    int num_status_inputs;                   // VELKOR_NUM_STATUS_INPUTS: status inputs polled in one read
    int start_delay_ms;                      // VELKOR_START_DELAY_MS: nxUsrRoot's wait before the init task
    bool exit_via_c_exit;                    // VELKOR_EXIT_VIA_C_EXIT: nxUsrRoot ends with exit(0)
    bool skill_gate;                         // VELKOR_SKILL_GATE: skill-command listeners gate readiness
    bool own_snprintf;                       // VELKOR_OWN_SNPRINTF: the module's own snprintf/vsnprintf
    bool udp_debug;                          // VELKOR_UDP_DEBUG: debug messages go out as UDP broadcasts
    int max_groups;                          // VELKOR_MAX_GROUPS: most control groups served
    nxh_group_id_map group_id_map;           // VELKOR_GROUP_ID_MAP: the SDK's group-id numbering
    int group_id_scan_last;                  // VELKOR_GROUP_ID_SCAN_LAST: last group id scanned
    nxh_velocity_source velocity_source;     // VELKOR_VELOCITY_SOURCE: where joint speeds come from
    int servo_speed_max_group;               // VELKOR_SERVO_SPEED_MAX_GROUP: last group with servo speed
    bool gov_scaling;                        // VELKOR_GOV_SCALING: maximum increments scaled by RC 147
    nxh_inc_move_call inc_move_call;         // VELKOR_INC_MOVE_CALL: which increment-move call
    nxh_move_result_table move_result_table; // VELKOR_MOVE_RESULT_TABLE: how a move result is handled
    int queue_lock_timeout_ticks;            // VELKOR_QUEUE_LOCK_TIMEOUT_TICKS: time-out of a queue lock
    bool set_tool_no;                        // VELKOR_SET_TOOL_NO: tool selection calls nxSetToolNo
};
// The build profiles known to this build tree (from the generated profile table).
const std::vector<nxh_profile> &nxh_profiles();
const nxh_profile *nxh_profile_find(const std::string &name);
// The profile that starts by default and that the tests take as their reference: the reference
// build when this tree holds it, else the first profile built.
const char *nxh_reference_profile();
// The name of the reference build (current-1.9.12 unless configured otherwise), whether this
// tree holds it or not.
const char *nxh_reference_build();
// Load the family's SDK entry points, then the module file (dlopen, local binding).
// Returns false with a message on stderr when a file is missing or a symbol cannot bind.
bool nxh_module_load(const nxh_profile &profile, const std::string &module_file);
// Address of a function or variable the loaded module exports, nullptr when it has none.
void *nxh_module_symbol(const char *name);
// Create the root task that calls the module's nxUsrRoot(0, ..., 0).
void nxh_boot();

// ---- time -----------------------------------------------------------------------------------------
// When a wait of ticks system ticks (tick_ms long) ends that a task calls at host time now_us,
// the host having woken it late_us late from its last wait: at the ticks-th tick after the
// call, the call counted from late_us earlier, where the task would have made it on the
// controller, unless that end has passed already.
int64_t nxh_delay_end_us(int64_t now_us, int64_t late_us, int ticks, double tick_ms);
double nxh_now_ms();
void nxh_quiesce();
void nxh_advance_ms(double ms);
// Advance one event at a time until pred() holds or max_ms of virtual time have passed.
bool nxh_run_until(const std::function<bool()> &pred, double max_ms);
// Run fn on the clock at virtual time t_ms, before the tasks due then run, so that something from
// outside (a client that connects, bytes it sends) meets them in the same instant. fn runs with
// the host lock held: it may use sockets, but must not call any nxh_ function.
void nxh_at_ms(double t_ms, std::function<void()> fn);
// REALTIME: poll pred() on the wall clock.
bool nxh_wait_until(const std::function<bool()> &pred, int max_wall_ms);
uint64_t nxh_interp_tick_count();
double nxh_interp_period_ms();
// Run fn as a module task (priority prio) and advance time until it returns.
// Returns 0 when it returned, 1 when it was still blocked after max_ms.
int nxh_run_as_task(const std::function<void()> &fn, int prio, double max_ms);

// ---- schedule exploration (LOCKSTEP) --------------------------------------------------------------
// While exploring is on, every SDK call of a module task, every console line and, in a module
// built with VELKOR_SCHED_POINTS, every access to a shared driver word is a preemption point. Its
// choices: hand the run token to another ready task (in id order), as a second core would; or,
// last, when a timed event is due within 10 ms, let time move on there as if the task were slow:
// the events fire until one readies a task of better priority, which then runs first. Only points that
// offer a choice count, numbered from 0 from the first nxh_explore(true), so a schedule replays
// exactly.
struct nxh_schedule {
    enum kind_t { NONE, AT_POINT, RANDOM } kind = NONE;
    uint64_t point = 0;  // AT_POINT: the point that takes ...
    unsigned pick = 0;   // ... this choice
    uint64_t seed = 0;   // RANDOM: each point takes a choice drawn from seed with a chance of 1
    unsigned one_in = 4; //   in one_in
};
// "point P.K", "random S/N" or "none", and back (false: not a schedule).
std::string nxh_schedule_text(const nxh_schedule &s);
bool nxh_schedule_parse(const std::string &text, nxh_schedule *out);
void nxh_schedule_set(const nxh_schedule &s); // may come before nxh_init
void nxh_explore(bool on);
struct nxh_explore_stats {
    uint64_t points = 0;             // preemption points met while exploring
    uint64_t preemptions = 0;        // of which the schedule took a choice
    std::vector<uint8_t> choices_at; // the choices of each point, for the first 65536 points
};
nxh_explore_stats nxh_explore_stats_get();

// ---- tasks ----------------------------------------------------------------------------------------
enum nxh_task_state { NXH_TASK_READY, NXH_TASK_RUNNING, NXH_TASK_BLOCKED, NXH_TASK_ENDED };
struct nxh_task_info {
    int id;
    std::string name; // entry symbol
    void *entry;
    int priority;
    nxh_task_state state;
    bool deleted;
    std::string blocked_on; // "delay", "sem", "clock", "recv", ... while blocked
    NX_TASK_ARG args[10];
};
std::vector<nxh_task_info> nxh_tasks();
int nxh_task_find(void *entry, int match_arg2 = 0, NX_TASK_ARG arg2 = 0); // live task id or -1
bool nxh_task_info_of(int tid, nxh_task_info *out);
std::string nxh_task_dump();

// ---- I/O ------------------------------------------------------------------------------------------
void nxh_io_set(uint32_t addr, uint16_t value);
uint16_t nxh_io_get(uint32_t addr);
struct nxh_io_write {
    double t_ms;
    uint16_t value;
    int task;
};
std::vector<nxh_io_write> nxh_io_history(uint32_t addr); // writes by the module, in order

// ---- alarms and errors ----------------------------------------------------------------------------
enum nxh_alarm_class { NXH_ALARM_MAJOR = 0, NXH_ALARM_MINOR = 1, NXH_ALARM_SYSTEM = 2, NXH_ALARM_USER = 3 };
void nxh_alarm_raise(int no, int data, nxh_alarm_class cls, bool sticky);
void nxh_error_raise(int no, int data);
void nxh_alarm_reset_all(); // the operator's reset: every alarm and the error go
struct nxh_alarm_entry {
    int no;
    std::string text;
    int sub_code;
    int task;
    double t_ms;
};
std::vector<nxh_alarm_entry> nxh_alarm_log(); // alarms raised by the module (nxSetAlarm)

// ---- controller model ---------------------------------------------------------------------------
void nxh_model_auto(bool on);
void nxh_eco(bool on);
void nxh_job_set(bool running, bool waiting);
// The operator starts the robot job "INIT_ROS" at the controller, as from the pendant: it runs
// and reaches its wait for ROS commands as after the module's nxStartJob, under the same
// refusals. Returns 0, or the controller's error number of the refusal (NX_ERR_...). It is not
// an SDK call: neither the call log nor nxh_job_log shows it.
int nxh_job_operator_start();
struct nxh_job_start {
    double t_ms;
    std::string name;
    int result;
};
std::vector<nxh_job_start> nxh_job_log();
void nxh_set_sys_version(const std::string &text);
struct nxh_app_info_rec {
    bool reported = false;
    std::string app, version, comment;
};
nxh_app_info_rec nxh_app_info();
int nxh_tool(int grp_id); // last nxSetToolNo for that id, -1 when none

// ---- robot: positions, moves, speed -------------------------------------------------------------
void nxh_robot_set_pos(int grp, const int32_t pos[8]); // command and feedback
void nxh_robot_cmd(int grp, int32_t out[8]);
void nxh_robot_fb(int grp, int32_t out[8]);
void nxh_robot_fb_offset(int grp, int axis, int32_t delta);
void nxh_robot_fb_lag(int ticks);
void nxh_robot_speed_override(int grp, int axis, int32_t pulses_per_s); // INT32_MIN: off
void nxh_robot_coupling(bool on);
void nxh_move_drop(int n); // the next n accepted moves answer 0 but do not execute
struct nxh_move_rec {
    uint64_t tick;
    double t_ms;
    bool mei;      // nxMeiIncrementMove
    int skill_id;  // its first argument
    uint32_t ctrl_grp;
    NX_GRP_POS_INFO grp[NX_MAX_MOVE_GROUPS];
    int result;
    bool executed;
};
std::vector<nxh_move_rec> nxh_move_log();
struct nxh_counters_rec {
    uint64_t overspeed = 0;       // |pos| above the group's maximum increment
    uint64_t mask_violations = 0; // pulses on an axis outside the tag's axis mask
    uint64_t double_moves = 0;    // more than one move for a group between two ticks
    uint64_t clock_overruns = 0;  // nxClkAnnounce returned late
    // Ticks at which no move reached the robot while a task that waits on the clock had one due:
    // the first move of its cycle came after the tick it was meant for (the tick after the one
    // its nxClkAnnounce answered), whatever held it up: a late wake-up, a task that ran late, a
    // burst of ticks from a clock that was itself held up (a stopped process). Each tick counts
    // once; a cycle that makes no move (nothing queued) counts none.
    uint64_t missed_ticks = 0;
    uint64_t clock_ticks = 0;     // interpolation ticks the clock handled (REALTIME: only those
                                  // that a task or the robot needed)
    uint64_t moved_ticks = 0;     // ticks that executed at least one accepted move
    uint64_t first_moved_tick = 0, last_moved_tick = 0; // tick numbers; 0: none yet
};
// Counted since the start or the last nxh_counters_reset.
nxh_counters_rec nxh_counters();
void nxh_counters_reset();

// ---- skill commands (older controller) -----------------------------------------------------------
void nxh_skill_send(int skill_id, int cls, int kind, const std::string &text);
bool nxh_skill_done(int skill_id); // the command sent last was closed by the module
bool nxh_skill_wait_done(int skill_id, double max_ms);

// ---- parameters -----------------------------------------------------------------------------------
// Classes: the SDK's PrmKind values, plus two classes that exist only as byte tables.
constexpr int NXH_CLASS_S2C = 100;
constexpr int NXH_CLASS_RS = 101;
enum nxh_prm_which { NXH_PRM_ACTIVE = 0, NXH_PRM_PENDING = 1 };

struct nxh_axis_desc {
    int32_t gear_num = 0, gear_den = 0, enc_res = 0; // gn, gd, er
    int32_t max_speed = 0;                           // pulses per second
    int32_t limit_max = 0, limit_min = 0;            // pulses
    int32_t corr_src = 0, corr_dst = 0, corr_ratio = 1000; // correction slot: sa, ca, cr
    int32_t speed_reg = -1;                          // speed-feedback register (-1: default)
};
struct nxh_group_desc {
    int grp_id = 0;           // controller group id in the family's numbering
    int axes = 6;             // number of axes (axis mask S3D g = (1 << axes) - 1)
    int32_t model_code = 7;   // RC 0
    nxh_axis_desc axis[8];
    int32_t dh_length[16] = {}; // RC 1..16
    int32_t dh_offset[8] = {};  // RO 30..37, thousandths of a degree
    int32_t speed_fb_switch = 2; // S1C 335
    int32_t governor = 100;      // RC 147
};
struct nxh_robot_desc {
    std::string name;
    std::vector<nxh_group_desc> groups;
    // system values written as given, after the group values: {class, group, number, value}
    struct extra { int cls, grp, no; int32_t value; };
    std::vector<extra> extras;
};
// The named robot configurations: "default" (one six-axis arm), "seven-axis", "two-groups",
// "pfl" (a PFL robot, model 205), "dual-arm" (older controller). Each is valid for every family.
std::vector<std::string> nxh_robot_names();
bool nxh_robot_desc_named(const std::string &name, nxh_family family, nxh_robot_desc *out);
void nxh_profile_default(nxh_robot_desc *out); // "default" for the configured family
void nxh_profile_apply(const nxh_robot_desc &desc); // replaces every class, active and stored
const nxh_robot_desc &nxh_robot_current();

void nxh_prm_set(int cls, int grp, int no, int32_t value); // active and pending value, table byte, stored file text
int32_t nxh_prm_get(int cls, int grp, int no, nxh_prm_which which = NXH_PRM_ACTIVE);
void nxh_prm_file_override(const std::string &name, const std::string &text); // what a save writes
std::string nxh_prm_file_stored(const std::string &name);
void nxh_prm_restart();                       // pending values become active (a controller restart)
bool nxh_prm_export(const std::string &dir);  // stored file texts to dir/*.PRM
bool nxh_prm_import(const std::string &dir);  // dir/*.PRM become the stored texts and active values
// The parameter-file names the controller keeps ("SC.PRM", "SD.PRM", ...).
std::vector<std::string> nxh_prm_file_names();

// ---- drives and files -----------------------------------------------------------------------------
std::string nxh_drive_root();
std::vector<std::string> nxh_drive_list(const std::string &drive); // "NXRAM1" or "NXUSB0"
bool nxh_file_read(const std::string &drive, const std::string &name, std::string *out);
bool nxh_file_write(const std::string &drive, const std::string &name, const std::string &text);
// The controller paths of the files the module holds open (opened or created and not yet closed),
// as it passed them, sorted; a file removed while open is still listed.
std::vector<std::string> nxh_files_open();

// ---- memory ---------------------------------------------------------------------------------------
size_t nxh_mem_live(); // blocks from nxMalloc not yet freed

// ---- sockets --------------------------------------------------------------------------------------
// The real local port of the module's listener on a controller port; -1 while none is bound (never
// bound, or closed again).
int nxh_port(int nexor_port);
// A bind or listen of a module's socket that Linux itself refused: the port taken by another
// program, an address this machine does not have, a privileged port. A failure made by an
// injection rule is not one of these.
struct nxh_net_failure {
    std::string call;  // "bind" or "listen"
    int nexor_port;    // the port as the module asked for it (50240..50242: a server's port)
    std::string addr;  // the address Linux was asked for ("127.0.0.1")
    int port;          // the port Linux was asked for (0: a free one)
    int err;           // the errno Linux gave
    int task;          // the task that called
};
std::vector<nxh_net_failure> nxh_net_failures(); // oldest first
// fn runs at each such failure, right after it, on the calling task's thread with the host lock
// held: it may only note it (velkor_sim writes a byte to a pipe), never call nxh. Empty: none.
void nxh_on_net_failure(std::function<void()> fn);

// ---- semaphores -----------------------------------------------------------------------------------
int nxh_sem_count();
void nxh_sem_hold(int ordinal);    // take it on the test's behalf (fails the test if not free)
void nxh_sem_release(int ordinal);
// A lock (a semaphore created full) whose holder ended before giving it back, or after a give
// had handed it over: nobody can take it any more. In REALTIME each is also written to the
// console as a warning; the test fixtures fail a test that leaves one behind.
struct nxh_sem_loss {
    double t_ms;
    int task;
    std::string task_name; // entry symbol
    int ordinal;
};
std::vector<nxh_sem_loss> nxh_sem_losses();
void nxh_sem_losses_clear();

// ---- fault injection ------------------------------------------------------------------------------
enum nxh_fn {
    NXH_FN_CREATE_TASK, NXH_FN_DELETE_TASK, NXH_FN_TASK_DELAY,
    NXH_FN_SEM_BCREATE, NXH_FN_SEM_TAKE, NXH_FN_SEM_GIVE, NXH_FN_CLK_ANNOUNCE,
    NXH_FN_SOCKET, NXH_FN_BIND, NXH_FN_LISTEN, NXH_FN_SELECT, NXH_FN_ACCEPT, NXH_FN_RECV,
    NXH_FN_SEND, NXH_FN_SENDTO, NXH_FN_SETSOCKOPT, NXH_FN_CLOSE, NXH_FN_NIC_DATA,
    NXH_FN_READ_IO, NXH_FN_WRITE_IO, NXH_FN_SET_ALARM, NXH_FN_GET_ALARM_STATUS,
    NXH_FN_GET_ALARM_CODE, NXH_FN_RESET_ALARM, NXH_FN_CANCEL_ERROR, NXH_FN_SET_SERVO_POWER,
    NXH_FN_START_JOB, NXH_FN_SET_TOOL_NO, NXH_FN_GET_PULSE_POS, NXH_FN_GET_FB_PULSE_POS,
    NXH_FN_SVS_GET_VEL_TRQ_FB, NXH_FN_CTRL_GRP_ID2GRP_NO, NXH_FN_EXRCS_INCMOVE,
    NXH_FN_MEI_INCMOVE, NXH_FN_GET_SYS_PRM, NXH_FN_GET_SYS_VERSION_NO, NXH_FN_APP_INFO_NOTIFY,
    NXH_FN_SAVE_FILE, NXH_FN_LOAD_FILE, NXH_FN_OPEN, NXH_FN_CREATE, NXH_FN_READ, NXH_FN_WRITE,
    NXH_FN_LSEEK, NXH_FN_RENAME, NXH_FN_REMOVE, NXH_FN_MALLOC, NXH_FN_FREE,
    NXH_FN_RECEIVE_SKILL, NXH_FN_END_SKILL, NXH_FN_GET_RTC, NXH_FN_EXIT_ROOT, NXH_FN_COUNT
};
const char *nxh_fn_name(nxh_fn fn);

// A rule: which calls it matches (-1, empty or nullptr: any) and what they do instead.
struct nxh_rule {
    nxh_fn fn = NXH_FN_COUNT;
    int nth = 1;     // fire from the nth matching call on (1 = the next one)
    int times = 1;   // how many calls it affects; -1 = every later matching call
    // matchers
    void *entry = nullptr; // nxCreateTask entry
    int match_arg2 = 0;
    NX_TASK_ARG arg2 = 0;  // nxCreateTask second argument (when match_arg2)
    int port = -1;         // sockets: the controller-side port (50240..50242) of the socket
    std::string path;      // files: the path or name as the module passed it
    int64_t addr_lo = -1, addr_hi = -1; // nxReadIO/nxWriteIO: any entry in range
    int kind = -1, grp = -1, no_lo = -1, no_hi = -1; // nxGetSystemPrm: any record in range
    int sem_ordinal = -1;
    int64_t size = -1;     // nxMalloc size
    int grp_id = -1;       // position reads
    int level = -1, opt = -1; // setsockopt
    // action
    int result = -1;       // the value returned
    int err_no = -1;       // written into NX_STD_RSP_DATA when >= 0
    int short_count = -1;  // nxSend/nxWrite/nxRecv: move only this many bytes, then answer that
    bool no_effect = false;// increment moves: answer result but do not execute
};
int nxh_inject(const nxh_rule &rule); // rule id
int nxh_rule_hits(int id);
void nxh_inject_clear();

// ---- observation ----------------------------------------------------------------------------------
struct nxh_call {
    uint64_t seq;
    double t_ms;
    int task;
    nxh_fn fn;
    std::string args; // "name=value" pairs
    long result;
};
std::vector<nxh_call> nxh_calls(nxh_fn fn); // kept calls of that function, oldest first
std::vector<nxh_call> nxh_calls_all();
struct nxh_console_line {
    double t_ms;
    int task;
    std::string text; // without the final "\n"; "\r" kept
};
std::vector<nxh_console_line> nxh_console_lines();
// Index of the first line at or after from that contains text, or -1.
int nxh_console_find(const std::string &text, int from = 0);
void nxh_console_clear();
// Hold the task that writes the next console line containing text, right after that line, until
// nxh_console_release (a console that blocks its writer, as a slow one does). The held task shows
// as blocked on "console".
void nxh_console_hold(const std::string &text);
void nxh_console_release();
// The same as an event at virtual time t_ms (as nxh_at_ms): the held task is ready in that instant
// before any task that a descriptor made ready in it, so it runs first and they join it.
void nxh_console_release_at(double t_ms);

#endif // NXH_H
