// time.cpp - controller time: ticks, delays, semaphores, the interpolation clock and model timers.
//
// How it works. There is one time base in microseconds. In LOCKSTEP it is virtual: it moves only
// in nxh_advance_ms / nxh_run_until, which wait until every task is blocked (quiet), then jump to
// the next event (a task deadline, a model timer, an interpolation tick or the target) and handle
// it; code therefore takes no time and a 5 s wait of the module costs nothing. The one exception
// is the schedule explorer (explore.cpp): during those calls, a schedule may fire the next event
// due within 10 ms at a preemption point in the middle of a task's work
// (nxh_time_fire_next_locked), never past the target. In REALTIME it is
// CLOCK_MONOTONIC since nxh_init; a clock thread sleeps to the next tick or model timer and
// handles it, and tasks sleep on their own.
//
// Interpolation ticks fall at k * P, P = S1D 261 x S1D 262 ms from the parameters at boot. On a
// tick the models' tick hooks run first (moves are executed, feedback and speed follow), then the
// tasks waiting in nxClkAnnounce wake, each at most once per tick.
//
// In REALTIME the clock idles while nothing needs its ticks: after a tick at which no task waited
// in nxClkAnnounce, when none waits now and every model's hook reports that a tick would change
// nothing, it stops ticking and sleeps until a model timer or until it is wanted again. While it
// idles the tick number is derived from the monotonic clock (the ticks it skipped would have
// changed nothing). A task that starts to wait, or a model that gets work for the next tick (an
// accepted move, a job that is to end), wants it again (nxh_clock_wanted_locked). LOCKSTEP
// handles every tick: virtual ticks cost no wall time worth saving, and tests see every hook.
#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <map>
#include <thread>

#include "nxh_internal.h"

// A semaphore created full is a lock: the task that took it (or was handed it by a give) holds
// it until some task gives it. A holder that ends first leaves the lock taken for good; that is
// recorded (nxh_sem_losses) and, in REALTIME, written to the console as a warning.
struct nx_semaphore {
    int ordinal;
    bool full;
    bool lock = false;          // created full
    nxh_task *holder = nullptr; // the task that holds the lock; nullptr: free, or held by a test
    nxh_waitq q;
};

static void clock_start_locked();

namespace {

struct timer {
    int64_t at_us;
    std::function<void()> fn;
};

int64_t g_now_us = 0; // LOCKSTEP virtual time
// LOCKSTEP: the virtual time the test is moving to (nxh_advance_ms, nxh_run_until); time never
// moves past it, not even in the middle of a task's work (nxh_time_fire_next_locked).
int64_t g_limit_us = INT64_MIN;
int64_t g_start_ns = 0; // CLOCK_MONOTONIC at nxh_time_init: host time 0

int64_t monotonic_ns() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

std::map<int, timer> g_timers;
int g_next_timer = 1;
std::vector<std::function<void(uint64_t)>> g_tick_hooks;
std::vector<std::function<bool()>> g_tick_busy; // true: the next tick would change something
uint64_t g_ticks = 0;
uint64_t g_ticks_handled = 0; // ticks whose hooks ran
bool g_idle = false;          // REALTIME: the clock is not ticking (see the file comment)
int64_t g_period_us = 0;
bool g_clock_started = false;
nxh_waitq g_clock_q;
// A task that waits on the clock: the tick count when its last nxClkAnnounce returned, the tick
// that call answered (the first tick after the cycle before it, however late the task got to
// run), and whether the cycle has made its first move yet.
struct clock_cycle {
    uint64_t seen = 0;
    uint64_t answered = 0;
    bool moved = false;
};
std::map<int, clock_cycle> g_clock_seen; // by task id
uint64_t g_overruns = 0;
std::vector<std::unique_ptr<nx_semaphore>> g_sems;
std::vector<nxh_sem_loss> g_sem_losses;
std::thread g_rt_thread;
bool g_rt_stop = false;
nxh_wakeup g_rt_wake; // the REALTIME clock thread sleeps here

bool lockstep() { return nxh_config_ref().mode == NXH_LOCKSTEP; }

int64_t next_tick_at() {
    return g_period_us > 0 ? static_cast<int64_t>(g_ticks + 1) * g_period_us : INT64_MAX;
}

// REALTIME, idle: the tick number follows the monotonic clock.
void sync_idle_ticks() {
    if (g_idle && g_period_us > 0) {
        g_ticks = std::max(g_ticks, static_cast<uint64_t>(nxh_now_us_locked() / g_period_us));
    }
}

bool tick_wanted() {
    if (!g_clock_q.waiters.empty()) {
        return true;
    }
    return std::any_of(g_tick_busy.begin(), g_tick_busy.end(), [](const std::function<bool()> &busy) {
        return busy();
    });
}

int64_t next_timer_at() {
    int64_t next = INT64_MAX;
    for (auto &kv : g_timers) {
        next = std::min(next, kv.second.at_us);
    }
    return next;
}

// Handle everything due at or before now: model timers, then an interpolation tick, then task
// deadlines.
void fire_due(int64_t now) {
    for (;;) {
        auto due = g_timers.end();
        for (auto it = g_timers.begin(); it != g_timers.end(); ++it) {
            if (it->second.at_us <= now && (due == g_timers.end() || it->second.at_us < due->second.at_us)) {
                due = it;
            }
        }
        if (due == g_timers.end()) {
            break;
        }
        std::function<void()> fn = std::move(due->second.fn);
        g_timers.erase(due);
        fn();
    }
    while (!g_idle && g_period_us > 0 && next_tick_at() <= now) {
        g_ticks++;
        g_ticks_handled++;
        for (auto &hook : g_tick_hooks) {
            hook(g_ticks);
        }
        bool woke = !g_clock_q.waiters.empty();
        nxh_wake_all(g_clock_q);
        if (!lockstep() && !woke && !tick_wanted()) {
            g_idle = true; // ticks still due now are skipped too: they would change nothing
            sync_idle_ticks();
        }
    }
    if (lockstep()) {
        nxh_sched_fire_deadlines(now);
    }
}

void quiesce_locked(NxhLock &lk) {
    auto start = std::chrono::steady_clock::now();
    const auto limit = std::chrono::milliseconds(nxh_config_ref().quiesce_timeout_ms);
    while (!nxh_sched_quiet()) {
        if (std::chrono::steady_clock::now() - start > limit) {
            nxh_fatal("the controller tasks did not settle within %d ms of wall time at %.3f ms "
                      "(a busy loop?)\n%s\nlast calls:\n%s",
                      nxh_config_ref().quiesce_timeout_ms, static_cast<double>(g_now_us) / 1000.0,
                      nxh_task_dump_locked().c_str(), nxh_calls_tail_locked(30).c_str());
        }
        nxh_sched_wait_change(lk, 1);
    }
}

// LOCKSTEP: handle the next event if it lies at or before limit. False when none does.
bool step_locked(int64_t limit) {
    clock_start_locked(); // a test without a module gets its ticks from the parameters too
    int64_t next = std::min({nxh_sched_next_deadline(), next_timer_at(), next_tick_at()});
    if (next > limit) {
        return false;
    }
    g_now_us = std::max(g_now_us, next);
    fire_due(g_now_us);
    return true;
}

} // namespace

// LOCKSTEP, lock held, for the schedule explorer: the time of the next timed event (a task's
// deadline, a model timer, an interpolation tick), or INT64_MAX.
int64_t nxh_time_next_event_locked() {
    clock_start_locked();
    int64_t next = std::min({nxh_sched_next_deadline(), next_timer_at(), next_tick_at()});
    return next <= g_limit_us ? next : INT64_MAX;
}

// LOCKSTEP, lock held, from a running task: time moves to the next timed event and it fires, as a
// clock interrupt would in the middle of the task's work.
void nxh_time_fire_next_locked() {
    int64_t next = nxh_time_next_event_locked();
    if (next != INT64_MAX) {
        g_now_us = std::max(g_now_us, next);
        fire_due(g_now_us);
    }
}

namespace {

void rt_clock_main() {
    NxhLock lk(nxh_mu());
    while (!g_rt_stop) {
        int64_t next = std::min(g_idle ? INT64_MAX : next_tick_at(), next_timer_at());
        int64_t now = nxh_now_us_locked();
        if (next > now) {
            g_rt_wake.sleep(lk, next == INT64_MAX ? NXH_NO_DEADLINE : next);
            continue;
        }
        fire_due(now);
    }
}

void require_lockstep(const char *what) {
    if (!lockstep()) {
        nxh_fatal("%s needs LOCKSTEP time", what);
    }
}

} // namespace

// ---- internal API ----------------------------------------------------------------------------------

nxh_wakeup::nxh_wakeup() { sem_init(&sem_, 0, 0); }

nxh_wakeup::~nxh_wakeup() { sem_destroy(&sem_); }

void nxh_wakeup::post() { sem_post(&sem_); }

void nxh_wakeup::sleep(NxhLock &lk, int64_t deadline_us) {
    lk.unlock();
    if (deadline_us == NXH_NO_DEADLINE) {
        while (sem_wait(&sem_) != 0 && errno == EINTR) {
        }
    } else {
        // Host time counts from g_start_ns on the monotonic clock.
        const int64_t at_ns = g_start_ns + deadline_us * 1000;
        const timespec at{static_cast<time_t>(at_ns / 1000000000), static_cast<long>(at_ns % 1000000000)};
        while (sem_clockwait(&sem_, CLOCK_MONOTONIC, &at) != 0 && errno == EINTR) {
        }
    }
    lk.lock();
}

int64_t nxh_now_us_locked() {
    if (lockstep()) {
        return g_now_us;
    }
    return (monotonic_ns() - g_start_ns) / 1000;
}

// The controller's system ticks fall at k * tick_ms from time 0, and a wait of n ticks ends at
// the n-th of them after the call, as a tick-driven kernel counts it: not n tick lengths after
// the call. A task that waits one period per pass therefore keeps to the tick grid whatever its
// own run time (below a tick), instead of drifting by that run time each pass.
//
// In real time the host may wake a task late, which a controller never does: a periodic task
// woken a tick late would count its next wait from that tick and stay a tick behind for good
// (the producer then hands over its points a tick later than the robot takes them). So a task
// that the host woke late_us late from a wait that ended at its deadline counts its next wait
// from late_us earlier, where it would have called on the controller, as long as that leaves the
// end of the wait ahead of now: it sleeps less and is back on its grid, but a task the host held
// up for longer than its whole wait does not make up the lost passes in a burst.
int64_t nxh_delay_end_us(int64_t now_us, int64_t late_us, int ticks, double tick_ms) {
    if (tick_ms * 1e6 < 1.0) {
        // Shorter than a nanosecond (a test's degenerate tick): no grid to keep to.
        return now_us + static_cast<int64_t>(std::llround(static_cast<double>(ticks) * tick_ms * 1000.0));
    }
    const int64_t tick_ns = static_cast<int64_t>(tick_ms * 1e6 + 0.5); // positive: rounds as llround
    auto end_from = [&](int64_t from_us) {
        const int64_t passed = from_us * 1000 / tick_ns; // ticks at or before from_us
        const int64_t end_ns = (passed + ticks) * tick_ns;
        return (end_ns + 999) / 1000; // the first microsecond at or after that tick
    };
    const int64_t end_us = end_from(now_us);
    if (late_us > 0) {
        const int64_t on_time_end_us = end_from(now_us - late_us);
        if (on_time_end_us > now_us) {
            return on_time_end_us;
        }
    }
    return end_us;
}

int64_t nxh_deadline_after_ticks(int ticks) {
    return nxh_delay_end_us(nxh_now_us_locked(), nxh_task_late_us(), ticks, nxh_config_ref().tick_ms);
}

int nxh_timer_add(int64_t at_us, std::function<void()> fn) {
    int id = g_next_timer++;
    g_timers[id] = timer{at_us, std::move(fn)};
    g_rt_wake.post();
    return id;
}

void nxh_timer_cancel(int id) { g_timers.erase(id); }

void nxh_on_tick(std::function<void(uint64_t)> fn) { g_tick_hooks.push_back(std::move(fn)); }

uint64_t nxh_tick_count_locked() {
    sync_idle_ticks();
    return g_ticks;
}

void nxh_on_tick_busy(std::function<bool()> busy) { g_tick_busy.push_back(std::move(busy)); }

void nxh_clock_wanted_locked() {
    if (!g_idle) {
        return;
    }
    sync_idle_ticks();
    g_idle = false;
    g_rt_wake.post();
}

uint64_t nxh_clock_ticks_handled_locked() { return g_ticks_handled; }

int64_t nxh_interp_period_us() { return g_period_us; }

void nxh_time_init() { g_start_ns = monotonic_ns(); }

// Fix the interpolation period and start the clock: at boot, or when a test first moves time.
void nxh_clock_start_locked() { clock_start_locked(); }

static void clock_start_locked() {
    if (g_clock_started) {
        return;
    }
    g_clock_started = true;
    double period_ms = nxh_params_period_ms();
    g_period_us = period_ms > 0 ? static_cast<int64_t>(std::llround(period_ms * 1000.0)) : 0;
    if (lockstep()) {
        // Ticks fall at k * P of virtual time from now on.
        g_ticks = g_period_us > 0 ? static_cast<uint64_t>(g_now_us / g_period_us) : 0;
    } else {
        g_ticks = g_period_us > 0 ? static_cast<uint64_t>(nxh_now_us_locked() / g_period_us) : 0;
        g_idle = true; // nothing waits on a tick yet
        g_rt_stop = false;
        g_rt_thread = std::thread(rt_clock_main);
        if (nxh_rt_priorities_on()) {
            sched_param param{};
            param.sched_priority = nxh_rt_priority_clock();
            pthread_setschedparam(g_rt_thread.native_handle(), SCHED_FIFO, &param);
            nxh_rt_place(g_rt_thread.native_handle());
        }
    }
}

void nxh_time_shutdown() {
    {
        NxhLock lk(nxh_mu());
        g_rt_stop = true;
        g_rt_wake.post();
    }
    if (g_rt_thread.joinable()) {
        g_rt_thread.join();
    }
}

// The tick length nxGetRtc answers. A rule may make it answer another value (its result), for
// tests of callers that must survive a tick length of 0; the clock itself is not changed.
extern "C" double nxh_rtc_tick_ms() {
    NxhLock lk(nxh_mu());
    nxh_enter(lk);
    double tick = nxh_config_ref().tick_ms;
    if (auto rule = nxh_inject_check(NXH_FN_GET_RTC, nxh_match{})) {
        tick = rule->result;
    }
    nxh_log_call(NXH_FN_GET_RTC, "", static_cast<long>(tick));
    return tick;
}

// ---- nxh.h: time --------------------------------------------------------------------------------

double nxh_now_ms() {
    NxhLock lk(nxh_mu());
    return static_cast<double>(nxh_now_us_locked()) / 1000.0;
}

void nxh_quiesce() {
    require_lockstep("nxh_quiesce");
    NxhLock lk(nxh_mu());
    quiesce_locked(lk);
}

void nxh_advance_ms(double ms) {
    require_lockstep("nxh_advance_ms");
    NxhLock lk(nxh_mu());
    int64_t target = g_now_us + static_cast<int64_t>(std::llround(ms * 1000.0));
    g_limit_us = target;
    for (;;) {
        quiesce_locked(lk);
        if (!step_locked(target)) {
            break;
        }
    }
    g_now_us = std::max(g_now_us, target);
    quiesce_locked(lk);
    g_limit_us = INT64_MIN;
}

bool nxh_run_until(const std::function<bool()> &pred, double max_ms) {
    require_lockstep("nxh_run_until");
    int64_t limit;
    {
        NxhLock lk(nxh_mu());
        limit = g_now_us + static_cast<int64_t>(std::llround(max_ms * 1000.0));
        quiesce_locked(lk);
    }
    for (;;) {
        if (pred()) {
            return true;
        }
        NxhLock lk(nxh_mu());
        g_limit_us = limit;
        const bool stepped = step_locked(limit);
        if (!stepped) {
            g_now_us = std::max(g_now_us, limit);
        }
        quiesce_locked(lk);
        g_limit_us = INT64_MIN;
        if (!stepped) {
            lk.unlock();
            return pred();
        }
    }
}

void nxh_at_ms(double t_ms, std::function<void()> fn) {
    require_lockstep("nxh_at_ms");
    NxhLock lk(nxh_mu());
    nxh_timer_add(static_cast<int64_t>(std::llround(t_ms * 1000.0)), std::move(fn));
}

bool nxh_wait_until(const std::function<bool()> &pred, int max_wall_ms) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(max_wall_ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

uint64_t nxh_interp_tick_count() {
    NxhLock lk(nxh_mu());
    return nxh_tick_count_locked();
}

double nxh_interp_period_ms() {
    NxhLock lk(nxh_mu());
    return static_cast<double>(g_period_us) / 1000.0;
}

int nxh_run_as_task(const std::function<void()> &fn, int prio, double max_ms) {
    int tid;
    {
        NxhLock lk(nxh_mu());
        tid = nxh_spawn_locked(prio, fn, "nxh_run_as_task");
    }
    auto ended = [tid] {
        NxhLock lk(nxh_mu());
        return nxh_task_ended_locked(tid);
    };
    if (lockstep()) {
        return nxh_run_until(ended, max_ms) ? 0 : 1;
    }
    return nxh_wait_until(ended, static_cast<int>(max_ms)) ? 0 : 1;
}

uint64_t nxh_clock_overruns_locked() { return g_overruns; }

void nxh_clock_task_ended(int task) { g_clock_seen.erase(task); }

bool nxh_clock_cycle_move_locked(uint64_t *due_tick) {
    auto cycle = g_clock_seen.find(nxh_self_id());
    if (cycle == g_clock_seen.end() || cycle->second.moved) {
        return false;
    }
    cycle->second.moved = true;
    *due_tick = cycle->second.answered + 1;
    return true;
}

// ---- SDK calls: delays, clock, semaphores ---------------------------------------------------------

extern "C" int nxTaskDelay(int ticks) {
    NxhLock lk(nxh_mu());
    nxh_enter(lk);
    nxh_log_call(NXH_FN_TASK_DELAY, nxh_args{"ticks=", ticks}, 0);
    if (ticks <= 0) {
        nxh_yield(lk);
    } else {
        nxh_block(lk, nullptr, nxh_deadline_after_ticks(ticks), "delay");
    }
    return 0;
}

extern "C" int nxClkAnnounce(int clock) {
    NxhLock lk(nxh_mu());
    nxh_enter(lk);
    nxh_match m;
    if (auto rule = nxh_inject_check(NXH_FN_CLK_ANNOUNCE, m)) {
        nxh_log_call(NXH_FN_CLK_ANNOUNCE, nxh_args{"clock=", clock}, rule->result);
        return rule->result;
    }
    if (clock != 1) {
        nxh_log_call(NXH_FN_CLK_ANNOUNCE, nxh_args{"clock=", clock}, -1);
        return -1;
    }
    clock_start_locked(); // a test without a module gets its ticks from the parameters too
    nxh_clock_wanted_locked();
    int self = nxh_self_id();
    auto seen = g_clock_seen.find(self);
    uint64_t answered;
    if (seen != g_clock_seen.end() && g_ticks > seen->second.seen) {
        g_overruns++; // the caller was not waiting when the tick came: return at once
        answered = seen->second.seen + 1;
    } else {
        uint64_t wait_from = g_ticks;
        while (g_ticks <= wait_from) {
            nxh_block(lk, &g_clock_q, NXH_NO_DEADLINE, "clock");
        }
        answered = wait_from + 1; // later ticks may have passed before the task ran again
    }
    g_clock_seen[self] = clock_cycle{g_ticks, answered, false};
    nxh_log_call(NXH_FN_CLK_ANNOUNCE, nxh_args{"clock=", clock, " tick=", g_ticks}, 0);
    return 0;
}

extern "C" SEM_ID nxSemBCreate(int options, int initialState) {
    NxhLock lk(nxh_mu());
    nxh_enter(lk);
    nxh_match m;
    m.sem_ordinal = static_cast<int>(g_sems.size());
    std::string args = nxh_fmt("options=%d initial=%d ordinal=%d", options, initialState, m.sem_ordinal);
    if (auto rule = nxh_inject_check(NXH_FN_SEM_BCREATE, m)) {
        nxh_log_call(NXH_FN_SEM_BCREATE, args, 0);
        return nullptr;
    }
    g_sems.push_back(std::make_unique<nx_semaphore>());
    nx_semaphore *sem = g_sems.back().get();
    sem->ordinal = m.sem_ordinal;
    sem->full = initialState == SEM_FULL;
    sem->lock = sem->full;
    nxh_log_call(NXH_FN_SEM_BCREATE, args, 1);
    return sem;
}

extern "C" int nxSemTake(SEM_ID sem, int timeoutTicks) {
    NxhLock lk(nxh_mu());
    nxh_enter(lk);
    nxh_match m;
    m.sem_ordinal = sem != nullptr ? sem->ordinal : -1;
    nxh_args args{"ordinal=", m.sem_ordinal, " timeout=", timeoutTicks};
    if (auto rule = nxh_inject_check(NXH_FN_SEM_TAKE, m)) {
        nxh_log_call(NXH_FN_SEM_TAKE, args, rule->result);
        return rule->result;
    }
    int result = -1;
    if (sem == nullptr) {
        result = -1;
    } else if (sem->full) {
        sem->full = false;
        sem->holder = nxh_self();
        result = 0;
    } else if (timeoutTicks != 0) {
        int64_t deadline = timeoutTicks < 0 ? NXH_NO_DEADLINE : nxh_deadline_after_ticks(timeoutTicks);
        // A give hands the semaphore straight to the woken waiter (it holds it from then on).
        result = nxh_block(lk, &sem->q, deadline, "sem") == NXH_WAKE_EVENT ? 0 : -1;
    }
    nxh_log_call(NXH_FN_SEM_TAKE, args, result);
    return result;
}

static int sem_give_locked(SEM_ID sem) {
    if (sem == nullptr) {
        return -1;
    }
    sem->holder = nxh_wake_one(sem->q);
    if (sem->holder == nullptr) {
        sem->full = true;
    }
    return 0;
}

// A task ends (deleted, returned or deleted itself; not parked at shutdown): every lock it holds
// is lost.
void nxh_sem_task_ended(nxh_task *t) {
    for (auto &sem : g_sems) {
        if (!sem->lock || sem->holder != t) {
            continue;
        }
        sem->holder = nullptr;
        nxh_sem_loss loss{static_cast<double>(nxh_now_us_locked()) / 1000.0, nxh_task_id(t),
                          nxh_task_name(t), sem->ordinal};
        g_sem_losses.push_back(loss);
        if (!lockstep()) {
            std::string line = nxh_fmt("[controller] WARNING: task %d (%s) ended holding lock %d; "
                                       "nobody can take it any more\n",
                                       loss.task, loss.task_name.c_str(), loss.ordinal);
            int out = nxh_config_ref().echo_console ? STDOUT_FILENO : STDERR_FILENO;
            if (write(out, line.data(), line.size()) < 0) {
                // the record above is kept all the same
            }
        }
    }
}

extern "C" int nxSemGive(SEM_ID sem) {
    NxhLock lk(nxh_mu());
    nxh_enter(lk);
    nxh_match m;
    m.sem_ordinal = sem != nullptr ? sem->ordinal : -1;
    nxh_args args{"ordinal=", m.sem_ordinal};
    if (auto rule = nxh_inject_check(NXH_FN_SEM_GIVE, m)) {
        nxh_log_call(NXH_FN_SEM_GIVE, args, rule->result);
        return rule->result;
    }
    int result = sem_give_locked(sem);
    nxh_log_call(NXH_FN_SEM_GIVE, args, result);
    return result;
}

int nxh_sem_count() {
    NxhLock lk(nxh_mu());
    return static_cast<int>(g_sems.size());
}

void nxh_sem_hold(int ordinal) {
    NxhLock lk(nxh_mu());
    if (ordinal < 0 || ordinal >= static_cast<int>(g_sems.size())) {
        nxh_fatal("nxh_sem_hold: no semaphore %d", ordinal);
    }
    nx_semaphore *sem = g_sems[static_cast<size_t>(ordinal)].get();
    if (!sem->full) {
        nxh_fatal("nxh_sem_hold: semaphore %d is taken", ordinal);
    }
    sem->full = false;
    sem->holder = nullptr;
}

void nxh_sem_release(int ordinal) {
    NxhLock lk(nxh_mu());
    if (ordinal < 0 || ordinal >= static_cast<int>(g_sems.size())) {
        nxh_fatal("nxh_sem_release: no semaphore %d", ordinal);
    }
    sem_give_locked(g_sems[static_cast<size_t>(ordinal)].get());
}

std::vector<nxh_sem_loss> nxh_sem_losses() {
    NxhLock lk(nxh_mu());
    return g_sem_losses;
}

void nxh_sem_losses_clear() {
    NxhLock lk(nxh_mu());
    g_sem_losses.clear();
}
