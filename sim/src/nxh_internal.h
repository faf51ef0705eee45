// nxh_internal.h - what the host layer's modules share among themselves (never included by tests
// or by driver code).
//
// One host lock guards all simulated-controller state. Every SDK call and every nxh_ function
// takes it on entry (NxhLock) and calls the helpers below with it held. Blocking helpers release
// it while they wait and hold it again when they return.
#ifndef NXH_INTERNAL_H
#define NXH_INTERNAL_H

#include <poll.h>
#include <pthread.h>
#include <semaphore.h>

#include <charconv>
#include <cstdarg>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "nx_sdk.h"
#include "nxh.h"

using NxhLock = std::unique_lock<std::mutex>;
std::mutex &nxh_mu();

// A host fault (not a controller behaviour): print and abort, so it never passes for module
// behaviour.
[[noreturn]] void nxh_fatal(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// printf into a std::string without the C library's snprintf family.
std::string nxh_fmt(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string nxh_vfmt(const char *fmt, va_list ap);

// Call-log text of the calls a running controller makes thousands of times a second (delays, the
// clock, semaphores, sockets, I/O reads, moves), put together without printf: in real time the
// formatting cost more than the calls themselves. nxh_cat("ticks=", 4) gives "ticks=4";
// nxh_hex{v} is written as "0x" and upper-case hex digits, as "0x%X" writes it.
struct nxh_hex {
    unsigned long long value;
};
inline void nxh_put(std::string &out, std::string_view text) { out.append(text); }
inline void nxh_put(std::string &out, const char *text) { out.append(text); }
inline void nxh_put(std::string &out, nxh_hex h) {
    char digits[20];
    auto end = std::to_chars(digits, digits + sizeof digits, h.value, 16).ptr;
    out += "0x";
    for (char *c = digits; c != end; c++) {
        out += (*c >= 'a' && *c <= 'f') ? static_cast<char>(*c - 'a' + 'A') : *c;
    }
}
template <class Int, std::enable_if_t<std::is_integral_v<Int> && !std::is_same_v<Int, char> && !std::is_same_v<Int, bool>, int> = 0>
void nxh_put(std::string &out, Int value) {
    char digits[24];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}
template <class... Parts> std::string nxh_cat(const Parts &...parts) {
    std::string out;
    (nxh_put(out, parts), ...);
    return out;
}

// A call's arguments as the call log keeps them: up to eight parts (texts, numbers, nxh_hex
// numbers) and then a shared text, written out only when the log is read. A running controller
// makes thousands of calls a second and the log is read seldom, so keeping the parts costs no
// allocation and no formatting. A text part keeps only its pointer: it must be a string literal.
// nxh_args{"sd=", 3, " len=", 10}.text() is "sd=3 len=10", as nxh_cat writes it.
class nxh_args {
  public:
    nxh_args() = default;
    // Text already written (the calls made seldom): kept as it is.
    nxh_args(const char *text) {
        if (*text != '\0') {
            text_ = std::make_shared<const std::string>(text);
        }
    }
    nxh_args(const std::string &text) {
        if (!text.empty()) {
            text_ = std::make_shared<const std::string>(text);
        }
    }
    // Text shared by many calls (an I/O batch read over and over).
    explicit nxh_args(std::shared_ptr<const std::string> text) : text_(std::move(text)) {}
    template <class... Parts, std::enable_if_t<(sizeof...(Parts) >= 2), int> = 0>
    nxh_args(const Parts &...parts) {
        static_assert(sizeof...(Parts) <= kParts, "at most kParts parts");
        (add(parts), ...);
    }
    // These arguments and then more text ("sd=3 (not open)").
    nxh_args operator+(std::string_view tail) const {
        nxh_args out = *this;
        out += tail;
        return out;
    }
    nxh_args &operator+=(std::string_view tail) {
        std::string joined = text_ ? *text_ : std::string();
        joined.append(tail);
        text_ = std::make_shared<const std::string>(std::move(joined));
        return *this;
    }
    std::string text() const {
        std::string out;
        for (int i = 0; i < n_; i++) {
            switch (kind_[i]) {
            case TEXT: nxh_put(out, part_[i].text); break;
            case INT: nxh_put(out, part_[i].i); break;
            case UINT: nxh_put(out, part_[i].u); break;
            case HEX: nxh_put(out, nxh_hex{part_[i].u}); break;
            }
        }
        if (text_) {
            out += *text_;
        }
        return out;
    }

  private:
    static constexpr int kParts = 8;
    enum kind : uint8_t { TEXT, INT, UINT, HEX };
    void add(const char *text) { push(TEXT).text = text; }
    void add(nxh_hex h) { push(HEX).u = h.value; }
    template <class Int, std::enable_if_t<std::is_integral_v<Int> && !std::is_same_v<Int, char> && !std::is_same_v<Int, bool>, int> = 0>
    void add(Int value) {
        if constexpr (std::is_signed_v<Int>) {
            push(INT).i = value;
        } else {
            push(UINT).u = value;
        }
    }
    union part {
        const char *text;
        long long i;
        unsigned long long u;
    };
    part &push(kind k) {
        kind_[n_] = k;
        return part_[n_++];
    }
    uint8_t n_ = 0;
    kind kind_[kParts] = {};
    part part_[kParts] = {};
    std::shared_ptr<const std::string> text_;
};

// ---- configuration and time (lock held) -----------------------------------------------------------
const nxh_config &nxh_config_ref();
int64_t nxh_now_us_locked();
// Deadline of a wait of n controller ticks from now: the n-th system tick after now, now being
// taken back by nxh_task_late_us where that still leaves the deadline ahead (nxh_delay_end_us).
int64_t nxh_deadline_after_ticks(int ticks);
// REALTIME: how late the host woke the calling task from its last wait, when that wait ended at
// its deadline and the task has not waited since; else 0 (always 0 in LOCKSTEP).
int64_t nxh_task_late_us();
constexpr int64_t NXH_NO_DEADLINE = -1;

// A REALTIME thread's sleep: the thread sleeps on its own semaphore with the host lock released,
// and whoever changes what it waits for (with the lock held) posts it. A post is counted, so none
// is lost between the release of the lock and the sleep; the sleeper looks again under the lock
// after every return, so a post it no longer needs costs one look. Unlike a condition variable
// on the host lock, a wake-up costs no extra system call to hand the lock back.
class nxh_wakeup {
  public:
    nxh_wakeup();
    ~nxh_wakeup();
    nxh_wakeup(const nxh_wakeup &) = delete;
    nxh_wakeup &operator=(const nxh_wakeup &) = delete;
    void post();
    // Sleep (lk released) until a post, or until host time deadline_us (NXH_NO_DEADLINE: none).
    void sleep(NxhLock &lk, int64_t deadline_us);

  private:
    sem_t sem_;
};

// ---- tasks ----------------------------------------------------------------------------------------
struct nxh_task;
nxh_task *nxh_self();        // the calling module task, or nullptr for other threads
int nxh_self_id();           // its id, 0 for other threads
int nxh_task_priority(const nxh_task *t);
int nxh_task_id(const nxh_task *t);
std::string nxh_task_name(const nxh_task *t);
// Called as a task ends for good (not when it parks at shutdown): the locks it holds are lost.
void nxh_sem_task_ended(nxh_task *t);
// REALTIME with rt_priorities in force: give the calling or a new thread its real-time priority.
bool nxh_rt_priorities_on();
// With them in force: keep a controller thread to the controller's CPU (nxh_rt_cpu).
void nxh_rt_place(pthread_attr_t *attr);
void nxh_rt_place(pthread_t thread);

// Entry check of an SDK call: with strict_delete, a deleted task ends here. In LOCKSTEP while a
// schedule is explored it is also a point where the caller may be preempted (explore.cpp).
void nxh_enter(NxhLock &lk);
// End the calling task at once (self-deletion, root exit). Never returns.
[[noreturn]] void nxh_task_exit_self(NxhLock &lk);

// ---- blocking ----------------------------------------------------------------------------------------
// A queue of tasks waiting for one kind of event (a semaphore, the clock, a skill queue).
struct nxh_waitq {
    std::vector<nxh_task *> waiters;
};
enum nxh_wake { NXH_WAKE_EVENT, NXH_WAKE_TIMEOUT };
// Block the calling task until nxh_wake_* picks it from q (q may be null: a plain delay) or the
// deadline passes. A task deleted while it waits never returns from here. Blocking from a thread
// that is not a module task aborts in LOCKSTEP (use nxh_run_as_task); in REALTIME it is allowed.
nxh_wake nxh_block(NxhLock &lk, nxh_waitq *q, int64_t deadline_us, const char *what);
// Wake the waiter with the best priority (lowest number, then longest waiting). Returns it, or
// nullptr when none waits.
nxh_task *nxh_wake_one(nxh_waitq &q);
void nxh_wake_all(nxh_waitq &q);
// Let tasks of equal priority run (a delay of 0 ticks).
void nxh_yield(NxhLock &lk);
// Wait until one of the descriptors is ready (poll events in fds[i].events; revents are filled
// in). The task gives up the run token while it waits. Ends the task if it is deleted meanwhile,
// before the caller can touch any descriptor.
void nxh_block_fds(NxhLock &lk, pollfd *fds, int nfds, const char *what);
// Wake the tasks that wait on fd, before it is closed (their wait then returns).
void nxh_wake_fd_waiters(int fd);

// ---- events of the models (lock held) ------------------------------------------------------------
// A model timer fires at its time (virtual in LOCKSTEP, wall clock in REALTIME) with the lock held.
int nxh_timer_add(int64_t at_us, std::function<void()> fn);
void nxh_timer_cancel(int id);
// Called on every interpolation tick, before the clock's waiters wake, in registration order.
void nxh_on_tick(std::function<void(uint64_t tick)> fn);
// A model's answer to "would the next tick change anything in you?". In REALTIME the clock stops
// ticking while no task waits on it and every such answer is false.
void nxh_on_tick_busy(std::function<bool()> busy);
// A model got work for the coming ticks (a move, a pending change): an idle clock ticks again.
void nxh_clock_wanted_locked();
uint64_t nxh_tick_count_locked();
uint64_t nxh_clock_ticks_handled_locked();
// How often nxClkAnnounce returned at once because its caller missed a tick (for nxh_counters).
uint64_t nxh_clock_overruns_locked();
// The calling task's first move since its last nxClkAnnounce: true, and *due_tick set to the
// tick its cycle's move was meant to reach the robot at (the tick after the one the cycle
// answers), once per cycle; false for a later move of the same cycle and for a task that never
// waited on the clock.
bool nxh_clock_cycle_move_locked(uint64_t *due_tick);
// The interpolation period in microseconds (0: no clock), fixed at boot from S1D 261 x S1D 262.
int64_t nxh_interp_period_us();
// Called once by nxh_init after the configuration is in place, per host module.
void nxh_params_init();
void nxh_model_init();
void nxh_files_init();
void nxh_files_shutdown();
// A descriptor nxClose is given that is no socket: true, and the file forgotten, when it is a
// file the module has open (the caller then closes it).
bool nxh_file_release(int fd);
// Interpolation period (ms) from the active parameters (S1D 261 x S1D 262).
double nxh_params_period_ms();

// ---- robot configuration, for the model (lock held) ------------------------------------------------
// The configured groups, in group-number order.
int nxh_group_count();
const nxh_group_desc &nxh_group(int grp);
int nxh_group_of_id(int grp_id); // group number of a controller group id, -1 when none
// Conversion factors the model needs for the speed-feedback registers and move checks.
double nxh_group_pulse_per_rad(int grp, int axis);  // 0 for a linear or missing axis
double nxh_group_pulse_per_m(int grp, int axis);    // 0 for a rotary or missing axis
int32_t nxh_group_max_increment(int grp, int axis); // pulses per interpolation period
int32_t nxh_prm_get_locked(int cls, int grp, int no, nxh_prm_which which);
// Speed-feedback register of axis k of group grp (its active S1C number), -1 when switched off.
int32_t nxh_group_speed_register(int grp, int axis);

// ---- I/O image (lock held) ------------------------------------------------------------------------
uint16_t nxh_io_get_locked(uint32_t addr);
void nxh_io_set_locked(uint32_t addr, uint16_t value);
// Model reaction to a module write (for example 11121 ends the job).
void nxh_model_on_write(uint32_t addr, uint16_t value);

// ---- fault injection (lock held) ------------------------------------------------------------------
struct nxh_match {
    void *entry = nullptr;
    NX_TASK_ARG arg2 = 0;
    int port = -1;
    std::string path;
    std::vector<uint32_t> addrs;
    std::vector<NX_GET_SYS_PRM_SEND_DATA> prms;
    int sem_ordinal = -1;
    int64_t size = -1;
    int grp_id = -1;
    int level = -1, opt = -1;
};
// The action of the first rule that matches this call (and counts the hit), or nothing.
std::optional<nxh_rule> nxh_inject_check(nxh_fn fn, const nxh_match &m);
// Whether any rule names fn: a call whose match is costly to gather (a batch of addresses)
// gathers it only then.
bool nxh_inject_armed(nxh_fn fn);

// ---- start-up and shutdown of the parts (host.cpp calls them) ------------------------------------
void nxh_sched_init();
void nxh_time_init();
void nxh_time_shutdown();
void nxh_sched_shutdown();
void nxh_net_shutdown();

// ---- scheduler and clock, between sched.cpp, time.cpp and module.cpp (lock held) ----------------
// Create a module task running body at priority prio; its id.
int nxh_spawn_locked(int prio, std::function<void()> body, const std::string &name);
bool nxh_task_ended_locked(int tid);
std::string nxh_task_dump_locked();        // every task and what it waits for, for a host fault
bool nxh_sched_quiet();                    // no module task can run now
void nxh_sched_wait_change(NxhLock &lk, int wall_ms);
int64_t nxh_sched_next_deadline();         // the earliest deadline of a waiting task, or none
void nxh_sched_fire_deadlines(int64_t now_us);
void nxh_clock_start_locked();             // the interpolation clock starts ticking

// ---- schedule explorer, between explore.cpp and sched.cpp (lock held) -----------------------------
// A preemption point of the running task (SDK calls, console lines, and in a module built with
// VELKOR_SCHED_POINTS every access to a shared driver word).
void nxh_explore_point_locked(NxhLock &lk);
nxh_task *nxh_sched_running_locked();      // LOCKSTEP: the token holder, or nullptr
void nxh_sched_settle_io_locked(NxhLock &lk);
std::vector<nxh_task *> nxh_sched_ready_locked();
void nxh_sched_preempt_locked(NxhLock &lk, nxh_task *self, nxh_task *next);
int64_t nxh_time_next_event_locked();     // LOCKSTEP: the next timed event, or INT64_MAX
void nxh_time_fire_next_locked();         // LOCKSTEP: move time to it and fire it

// ---- observation (lock held) ----------------------------------------------------------------------
// The entries an observation log keeps (nxh_config::log_limit): the configured number, else 10 000
// in REALTIME and every one (SIZE_MAX) in LOCKSTEP.
size_t nxh_log_limit();
// Drop the oldest entries of an observation log beyond nxh_log_limit.
template <class Log> void nxh_trim_log(Log &log) {
    const size_t limit = nxh_log_limit();
    while (log.size() > limit) {
        log.pop_front();
    }
}
void nxh_console_task_ended(int task);
void nxh_clock_task_ended(int task);
void nxh_log_call(nxh_fn fn, nxh_args args, long result);
void nxh_log_alarm(int no, const std::string &text, int sub_code);
void nxh_log_io_write(uint32_t addr, uint16_t value);
void nxh_log_move(const nxh_move_rec &rec);
std::string nxh_calls_tail_locked(size_t n); // the last n calls, for a host fault
void nxh_console_write(const char *text); // a piece of console output of the calling task
// After a console write: blocks the calling task while nxh_console_hold holds it at its line.
void nxh_console_hold_point(NxhLock &lk);

#endif // NXH_INTERNAL_H
