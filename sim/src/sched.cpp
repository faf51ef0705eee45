// sched.cpp - controller tasks on POSIX threads: creation, deletion, the run token and every
// blocking wait.
//
// How it works. Each controller task is a pthread with a record in the task table. In REALTIME
// the threads run freely and a blocked task sleeps on its own semaphore with the host lock
// released (nxh_wakeup), or in poll for descriptors; with real-time priorities they run at
// SCHED_FIFO in the controller's priority order, all on one CPU (nxh_rt_cpu) as on the
// controller's one processor. In LOCKSTEP exactly one task holds the run token and runs module
// code; a task gives the token up whenever it blocks, and the token goes to the ready task with
// the lowest priority number, then to the one that became ready first. Time never moves while a
// task runs (time.cpp moves it only when every task is blocked, or at a preemption point where an
// explored schedule lets it: explore.cpp), so no preemption is needed and every run of the same
// schedule is the same.
//
// Deletion is cooperative: nxDeleteTask marks the task and wakes it; it ends at its current or
// next blocking call, before that call touches a semaphore or a descriptor. A task ends by
// pthread_exit, which unwinds its stack; module code is built with unwind tables for that. A
// task that ends while it holds a lock (time.cpp) is reported: nobody could take that lock again.
//
// Shutdown does not end the tasks: it stops them. A module's records may live on a task's stack
// (the driver's controller record does) and other tasks keep pointers to them, so no stack may
// go away while any task could still run. Every task parks at its next blocking call and stays
// there until the process ends.
//
// Hazards designed against: a deleted task must never touch a descriptor again (the number may
// already belong to a new client), so every wake-up tests the deleted flag first; a task that
// waits in poll has given up the token, and LOCKSTEP counts it as "not quiet" while one of its
// descriptors is ready, so bytes a client sent are always handled before time moves.
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>

#include "nxh_internal.h"

struct nxh_task {
    int id = 0;
    NX_TASK_ENTRY entry = nullptr;
    NX_TASK_ARG args[10] = {};
    int prio = 0;
    std::string name;
    nxh_task_state state = NXH_TASK_READY;
    bool deleted = false;
    bool has_token = false;     // LOCKSTEP: this task may run
    std::condition_variable cv; // wakes the task's thread: LOCKSTEP, and parked at shutdown
    nxh_wakeup wake;            // wakes the task's thread from a REALTIME wait
    int wake_fd = -1;           // eventfd, written on deletion (breaks a poll)
    bool wake_written = false;  // wake_fd holds a wake-up not yet taken back
    // while blocked
    nxh_waitq *waitq = nullptr;
    int64_t deadline_us = NXH_NO_DEADLINE;
    bool woken = false; // picked by an event (not timed out)
    // REALTIME: how much later than its deadline the host woke the task from its last wait, when
    // that wait ended at its deadline; 0 after any other wait (nxh_task_late_us)
    int64_t late_us = 0;
    const char *blocked_on = ""; // what it waits for (a string literal of the blocking call)
    std::vector<pollfd> io_fds; // polled descriptors, for LOCKSTEP quiescence
    std::vector<pollfd> poll_set; // the poll of the task's own thread (reused: no allocation per wait)
    bool in_io = false;
    bool io_back = false; // LOCKSTEP: back from poll, joining the ready queue with the others woken with it
    uint64_t ready_seq = 0;
    bool parked = false;        // stopped for good at shutdown
    std::function<void()> body; // nxh_run_as_task
};

namespace {

// In id order. Never destroyed: parked tasks still wait on their records while the process ends.
// Virtual time keeps the records of ended tasks for the tests; in REALTIME an ended task's
// record goes (a simulator that serves clients for hours creates tasks without end).
std::vector<std::unique_ptr<nxh_task>> &g_tasks = *new std::vector<std::unique_ptr<nxh_task>>;
int g_last_id = 0;
bool g_stopped = false;                         // shutdown: tasks park instead of ending
int g_rt_error = -1;                            // nxh_rt_priorities_error
int g_rt_cpu = -1;                              // nxh_rt_cpu
nxh_task *g_running = nullptr;                  // LOCKSTEP token holder
std::vector<nxh_task *> g_ready;                // LOCKSTEP ready tasks
uint64_t g_seq = 0;
std::condition_variable g_changed; // a task ended or the token went free
// Initial-exec: this library is loaded with the program, so its thread-local data sits at a fixed
// offset and reading it needs no call into the dynamic loader on every SDK call.
__attribute__((tls_model("initial-exec"))) thread_local nxh_task *t_self = nullptr;

bool lockstep() { return nxh_config_ref().mode == NXH_LOCKSTEP; }

nxh_task *task_by_id(int id) {
    auto it = std::lower_bound(g_tasks.begin(), g_tasks.end(), id,
                               [](const std::unique_ptr<nxh_task> &t, int want) { return t->id < want; });
    return it != g_tasks.end() && (*it)->id == id ? it->get() : nullptr;
}

void remove_from(std::vector<nxh_task *> &v, nxh_task *t) {
    v.erase(std::remove(v.begin(), v.end(), t), v.end());
}

// A task that waits in poll for a descriptor that is ready now: its wait is about to end.
bool io_ready(const nxh_task &t) {
    if (t.state != NXH_TASK_BLOCKED || !t.in_io) {
        return false;
    }
    std::vector<pollfd> set = t.io_fds;
    return poll(set.data(), set.size(), 0) != 0;
}

// LOCKSTEP: hand the token to the best ready task when nobody holds it.
void dispatch() {
    if (g_running == nullptr && !g_ready.empty()) {
        auto best = std::min_element(g_ready.begin(), g_ready.end(), [](nxh_task *a, nxh_task *b) {
            return a->prio != b->prio ? a->prio < b->prio : a->ready_seq < b->ready_seq;
        });
        nxh_task *t = *best;
        g_ready.erase(best);
        g_running = t;
        t->has_token = true;
        t->state = NXH_TASK_RUNNING;
        t->cv.notify_all();
    }
    if (g_running == nullptr) {
        g_changed.notify_all();
    }
}

void make_ready(nxh_task *t) {
    t->state = NXH_TASK_READY;
    if (lockstep()) {
        t->ready_seq = ++g_seq;
        g_ready.push_back(t);
        dispatch();
    } else {
        t->wake.post();
    }
}

// LOCKSTEP: a task back from its poll joins the ready queue together with every task whose
// descriptors are ready too (one event, a client's connect and another's bytes say, may wake
// several), in id order: which of them runs first must not depend on how fast the host's threads
// came back from their polls, or a schedule would not replay. The last of them to come back
// queues them all.
void join_ready_from_io(NxhLock &lk, nxh_task *self) {
    self->io_back = true;
    while (self->io_back) {
        const bool others = std::any_of(g_tasks.begin(), g_tasks.end(),
                                        [](const std::unique_ptr<nxh_task> &t) { return io_ready(*t); });
        if (!others) {
            for (auto &t : g_tasks) { // in id order
                if (t->io_back) {
                    t->io_back = false;
                    make_ready(t.get());
                }
            }
            g_changed.notify_all();
            break;
        }
        g_changed.wait_for(lk, std::chrono::microseconds(200));
    }
}

void release_token(nxh_task *t) {
    if (g_running == t) {
        g_running = nullptr;
    }
    t->has_token = false;
    dispatch();
}

[[noreturn]] void end_task(NxhLock &lk, nxh_task *t) {
    if (g_stopped) {
        // Shutdown: keep the stack; wait here for the end of the process.
        if (t->waitq != nullptr) {
            remove_from(t->waitq->waiters, t);
            t->waitq = nullptr;
        }
        remove_from(g_ready, t);
        t->state = NXH_TASK_BLOCKED;
        t->in_io = false;
        t->blocked_on = "shutdown";
        t->parked = true;
        release_token(t);
        g_changed.notify_all();
        for (;;) {
            t->cv.wait(lk);
        }
    }
    if (t->waitq != nullptr) {
        remove_from(t->waitq->waiters, t);
        t->waitq = nullptr;
    }
    remove_from(g_ready, t);
    nxh_sem_task_ended(t);
    t->state = NXH_TASK_ENDED;
    t->in_io = false;
    t->io_fds.clear();
    if (t->wake_fd >= 0) {
        close(t->wake_fd);
        t->wake_fd = -1;
    }
    release_token(t);
    g_changed.notify_all();
    nxh_console_task_ended(t->id);
    nxh_clock_task_ended(t->id);
    if (!lockstep()) {
        // Nothing refers to the record any more, and this thread does not touch it again.
        g_tasks.erase(std::find_if(g_tasks.begin(), g_tasks.end(),
                                   [t](const std::unique_ptr<nxh_task> &p) { return p.get() == t; }));
    }
    lk.unlock();
    pthread_exit(nullptr);
}

// LOCKSTEP: wait until the token comes back to t (or t is deleted, which ends it).
void wait_token(NxhLock &lk, nxh_task *t) {
    t->cv.wait(lk, [t] { return t->has_token || t->deleted; });
    if (t->deleted) {
        end_task(lk, t);
    }
}

nxh_task *require_self(const char *what) {
    nxh_task *self = t_self;
    if (self == nullptr) {
        nxh_fatal("%s called from a thread that is not a controller task "
                  "(tests run such calls with nxh_run_as_task)",
                  what);
    }
    return self;
}

void *task_main(void *arg) {
    auto *t = static_cast<nxh_task *>(arg);
    t_self = t;
    std::function<void()> body; // on this thread's stack: it outlives the task's record
    {
        NxhLock lk(nxh_mu());
        if (lockstep()) {
            wait_token(lk, t);
        } else if (t->deleted) {
            end_task(lk, t);
        }
        t->state = NXH_TASK_RUNNING;
        body = std::move(t->body);
    }
    if (body) {
        body();
    } else {
        t->entry(t->args[0], t->args[1], t->args[2], t->args[3], t->args[4], t->args[5],
                 t->args[6], t->args[7], t->args[8], t->args[9]);
    }
    NxhLock lk(nxh_mu());
    end_task(lk, t); // an entry that returns ends its task
}

std::string symbol_name(void *addr) {
    Dl_info info;
    if (dladdr(addr, &info) != 0 && info.dli_sname != nullptr) {
        return info.dli_sname;
    }
    return nxh_fmt("%p", addr);
}

// The controller gives a new socket the lowest free number, so a number a client just gave up
// goes to the next client at once; a task that still uses the old number then reaches the new
// client. Linux numbers descriptors the same way, but the host's own descriptors (each task's
// wake-up) would take the freed numbers first and hide that. They are moved above the numbers
// the module's sockets and files use, where the process's limit allows.
constexpr int kHostDescriptorBase = 512;

int host_descriptor(int fd) {
    if (fd < 0 || fd >= kHostDescriptorBase) {
        return fd;
    }
    int high = fcntl(fd, F_DUPFD_CLOEXEC, kHostDescriptorBase);
    if (high < 0) {
        return fd; // the limit is lower: keep the low number
    }
    close(fd);
    return high;
}

int create_locked(int prio, NX_TASK_ENTRY entry, const NX_TASK_ARG *args,
                  std::function<void()> body, const std::string &name) {
    auto t = std::make_unique<nxh_task>();
    t->id = ++g_last_id;
    t->entry = entry;
    if (args != nullptr) {
        memcpy(t->args, args, sizeof t->args);
    }
    t->prio = prio;
    t->name = name;
    t->body = std::move(body);
    t->deleted = g_stopped; // created during shutdown: it parks before it runs
    t->wake_fd = host_descriptor(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (t->wake_fd < 0) {
        nxh_fatal("eventfd: %s", strerror(errno));
    }
    nxh_task *raw = t.get();
    g_tasks.push_back(std::move(t));
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (nxh_rt_priorities_on()) {
        sched_param param{};
        param.sched_priority = nxh_rt_priority_of(prio);
        pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
        pthread_attr_setschedpolicy(&attr, SCHED_FIFO);
        pthread_attr_setschedparam(&attr, &param);
        nxh_rt_place(&attr);
    }
    pthread_t th;
    int rc = pthread_create(&th, &attr, task_main, raw);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        raw->state = NXH_TASK_ENDED;
        close(raw->wake_fd);
        raw->wake_fd = -1;
        return -1;
    }
    make_ready(raw);
    return raw->id;
}

} // namespace

// ---- internal API ------------------------------------------------------------------------------------

nxh_task *nxh_self() { return t_self; }
int nxh_self_id() { return t_self != nullptr ? t_self->id : 0; }
int nxh_task_priority(const nxh_task *t) { return t->prio; }
int nxh_task_id(const nxh_task *t) { return t->id; }
std::string nxh_task_name(const nxh_task *t) { return t->name; }

void nxh_enter(NxhLock &lk) {
    nxh_task *self = t_self;
    if (self != nullptr && self->deleted && nxh_config_ref().strict_delete) {
        end_task(lk, self);
    }
    nxh_explore_point_locked(lk);
}

void nxh_task_exit_self(NxhLock &lk) { end_task(lk, require_self("task exit")); }

nxh_wake nxh_block(NxhLock &lk, nxh_waitq *q, int64_t deadline_us, const char *what) {
    nxh_task *self = require_self(what);
    if (self->deleted) {
        end_task(lk, self);
    }
    if (q != nullptr) {
        q->waiters.push_back(self);
    }
    self->waitq = q;
    self->deadline_us = deadline_us;
    self->woken = false;
    self->late_us = 0;
    self->blocked_on = what;
    self->state = NXH_TASK_BLOCKED;
    if (lockstep()) {
        release_token(self);
        wait_token(lk, self);
    } else {
        while (!self->woken && !self->deleted) {
            if (deadline_us != NXH_NO_DEADLINE) {
                const int64_t now_us = nxh_now_us_locked();
                if (deadline_us <= now_us) {
                    self->late_us = now_us - deadline_us;
                    break;
                }
            }
            self->wake.sleep(lk, deadline_us);
        }
        if (self->deleted) {
            end_task(lk, self);
        }
    }
    if (self->waitq != nullptr) {
        remove_from(self->waitq->waiters, self);
        self->waitq = nullptr;
    }
    self->deadline_us = NXH_NO_DEADLINE;
    self->blocked_on = "";
    self->state = NXH_TASK_RUNNING;
    return self->woken ? NXH_WAKE_EVENT : NXH_WAKE_TIMEOUT;
}

nxh_task *nxh_wake_one(nxh_waitq &q) {
    if (q.waiters.empty()) {
        return nullptr;
    }
    // Best priority; among equals the one that has waited longest (front of the queue).
    auto best = q.waiters.begin();
    for (auto it = q.waiters.begin(); it != q.waiters.end(); ++it) {
        if ((*it)->prio < (*best)->prio) {
            best = it;
        }
    }
    nxh_task *t = *best;
    q.waiters.erase(best);
    t->waitq = nullptr;
    t->woken = true;
    make_ready(t);
    return t;
}

void nxh_wake_all(nxh_waitq &q) {
    while (nxh_wake_one(q) != nullptr) {
    }
}

// LOCKSTEP: a task whose deadline has come (called by the clock with the lock held).
void nxh_sched_timeout(nxh_task *t) {
    if (t->waitq != nullptr) {
        remove_from(t->waitq->waiters, t);
        t->waitq = nullptr;
    }
    t->deadline_us = NXH_NO_DEADLINE;
    t->woken = false;
    make_ready(t);
}

void nxh_yield(NxhLock &lk) {
    nxh_task *self = require_self("yield");
    if (self->deleted) {
        end_task(lk, self);
    }
    if (lockstep()) {
        g_running = nullptr;
        self->has_token = false;
        make_ready(self);
        wait_token(lk, self);
    } else {
        lk.unlock();
        sched_yield();
        lk.lock();
        if (self->deleted) {
            end_task(lk, self);
        }
    }
}

void nxh_block_fds(NxhLock &lk, pollfd *wanted, int nfds, const char *what) {
    nxh_task *self = require_self(what);
    if (self->deleted) {
        end_task(lk, self);
    }
    self->late_us = 0;
    self->deadline_us = NXH_NO_DEADLINE;
    std::vector<pollfd> &set = self->poll_set;
    set.assign(wanted, wanted + nfds);
    set.push_back(pollfd{self->wake_fd, POLLIN, 0});
    self->io_fds = set;
    self->in_io = true;
    self->blocked_on = what;
    self->state = NXH_TASK_BLOCKED;
    if (lockstep()) {
        release_token(self);
    }
    lk.unlock();
    int rc;
    do {
        for (auto &p : set) {
            p.revents = 0;
        }
        rc = poll(set.data(), set.size(), -1);
    } while (rc < 0 && errno == EINTR);
    lk.lock();
    self->in_io = false;
    self->io_fds.clear();
    if (rc < 0) {
        nxh_fatal("poll in %s: %s", what, strerror(errno));
    }
    if (self->deleted) {
        end_task(lk, self);
    }
    // Not deleted: a close of one of our descriptors may have written the wake-up descriptor
    // (nxh_wake_fd_waiters, lock held). Take that back, so the next wait blocks again.
    uint64_t pending;
    if (self->wake_written && read(self->wake_fd, &pending, sizeof pending) < 0 && errno != EAGAIN) {
        nxh_fatal("eventfd read: %s", strerror(errno));
    }
    self->wake_written = false;
    if (lockstep()) {
        join_ready_from_io(lk, self);
        g_changed.notify_all(); // a schedule explorer may be waiting for this task to be ready
        wait_token(lk, self);
    }
    self->blocked_on = "";
    self->state = NXH_TASK_RUNNING;
    for (int i = 0; i < nfds; i++) {
        wanted[i].revents = set[static_cast<size_t>(i)].revents;
    }
}

// A descriptor is about to be closed: wake every task that waits on it in poll. Linux does not
// wake a poll when a descriptor is closed, and its number may go to a new descriptor at once.
void nxh_wake_fd_waiters(int fd) {
    for (auto &t : g_tasks) {
        if (t->state != NXH_TASK_BLOCKED || !t->in_io) {
            continue;
        }
        for (size_t i = 0; i + 1 < t->io_fds.size(); i++) { // the last one is its own wake fd
            if (t->io_fds[i].fd == fd) {
                uint64_t one = 1;
                if (write(t->wake_fd, &one, sizeof one) < 0) {
                    nxh_fatal("eventfd write: %s", strerror(errno));
                }
                t->wake_written = true;
                break;
            }
        }
    }
}

// ---- for the schedule explorer (explore.cpp; lock held) ---------------------------------------------

nxh_task *nxh_sched_running_locked() { return lockstep() ? g_running : nullptr; }

// A task that waits in poll for a descriptor that is ready now is on its way to the ready queue;
// wait until it is there, so that which tasks are ready does not depend on how fast the host's
// threads run.
void nxh_sched_settle_io_locked(NxhLock &lk) {
    for (;;) {
        bool pending = std::any_of(g_tasks.begin(), g_tasks.end(),
                                   [](const std::unique_ptr<nxh_task> &t) { return io_ready(*t) || t->io_back; });
        if (!pending) {
            return;
        }
        g_changed.wait_for(lk, std::chrono::microseconds(200));
    }
}

// The ready tasks other than the running one, in id order.
std::vector<nxh_task *> nxh_sched_ready_locked() {
    std::vector<nxh_task *> out = g_ready;
    std::sort(out.begin(), out.end(), [](nxh_task *a, nxh_task *b) { return a->id < b->id; });
    return out;
}

// The running task self gives the token to next, a ready task, and waits until it gets it back
// (as any ready task does: by priority, then by when it became ready).
void nxh_sched_preempt_locked(NxhLock &lk, nxh_task *self, nxh_task *next) {
    remove_from(g_ready, next);
    self->has_token = false;
    self->state = NXH_TASK_READY;
    self->ready_seq = ++g_seq;
    g_ready.push_back(self);
    g_running = next;
    next->has_token = true;
    next->state = NXH_TASK_RUNNING;
    next->cv.notify_all();
    wait_token(lk, self);
    self->state = NXH_TASK_RUNNING;
}

// ---- for the clock (lock held) -----------------------------------------------------------------------

// LOCKSTEP: nothing runs, nothing is ready and no descriptor a task waits on is ready.
bool nxh_sched_quiet() {
    if (g_running != nullptr || !g_ready.empty()) {
        return false;
    }
    for (auto &t : g_tasks) {
        if (io_ready(*t) || t->io_back) {
            return false;
        }
        if (t->deleted && t->state != NXH_TASK_ENDED && !t->parked) {
            return false; // still on its way out (from a wait, or from the ready queue)
        }
    }
    return true;
}

// Wait (lock held) for a change of the run state, at most for the given wall time.
void nxh_sched_wait_change(NxhLock &lk, int wall_ms) {
    g_changed.wait_for(lk, std::chrono::milliseconds(wall_ms));
}

// The earliest deadline of a blocked task, or INT64_MAX.
int64_t nxh_sched_next_deadline() {
    int64_t next = INT64_MAX;
    for (auto &t : g_tasks) {
        if (t->state == NXH_TASK_BLOCKED && !t->in_io && t->deadline_us != NXH_NO_DEADLINE) {
            next = std::min(next, t->deadline_us);
        }
    }
    return next;
}

// Make every task whose deadline is at or before now ready, best priority first.
void nxh_sched_fire_deadlines(int64_t now_us) {
    std::vector<nxh_task *> due;
    for (auto &t : g_tasks) {
        if (t->state == NXH_TASK_BLOCKED && !t->in_io && t->deadline_us != NXH_NO_DEADLINE &&
            t->deadline_us <= now_us) {
            due.push_back(t.get());
        }
    }
    std::stable_sort(due.begin(), due.end(), [](nxh_task *a, nxh_task *b) {
        return a->prio != b->prio ? a->prio < b->prio : a->deadline_us < b->deadline_us;
    });
    for (nxh_task *t : due) {
        nxh_sched_timeout(t);
    }
}

std::string nxh_task_dump_locked() {
    static const char *const states[] = {"ready", "running", "blocked", "ended"};
    std::string out;
    for (auto &t : g_tasks) {
        if (t->state == NXH_TASK_ENDED) {
            continue;
        }
        out += nxh_fmt("  task %d %-40s prio %d %-8s%s%s", t->id, t->name.c_str(), t->prio,
                       states[t->state], t->deleted ? " deleted" : "",
                       t->has_token ? " has-token" : "");
        if (t->state == NXH_TASK_BLOCKED) {
            out += " on ";
            out += t->blocked_on;
            if (t->deadline_us != NXH_NO_DEADLINE) {
                out += nxh_fmt(" until %.3f ms", static_cast<double>(t->deadline_us) / 1000.0);
            }
        }
        out += "\n";
    }
    return out;
}

// ---- task creation for the host itself ------------------------------------------------------------

int nxh_spawn_locked(int prio, std::function<void()> body, const std::string &name) {
    return create_locked(prio, nullptr, nullptr, std::move(body), name);
}

bool nxh_task_ended_locked(int tid) {
    nxh_task *t = task_by_id(tid);
    return t == nullptr || t->state == NXH_TASK_ENDED;
}

// Real-time priorities: the clock at 20 (below the usual range of system daemons, above a
// process started with a plain chrt), a task of priority p at 19 - p, never below 1.
constexpr int kRtClockPriority = 20;

int nxh_rt_priority_clock() { return kRtClockPriority; }

int nxh_rt_priority_of(int prio) { return std::max(1, std::min(kRtClockPriority - 1, kRtClockPriority - 1 - prio)); }

int nxh_rt_priorities_error() { return g_rt_error; }

bool nxh_rt_priorities_on() { return g_rt_error == 0; }

int nxh_rt_cpu() { return g_rt_cpu; }

int64_t nxh_task_late_us() {
    const nxh_task *self = t_self;
    return self != nullptr ? self->late_us : 0; // only a real-time wait sets it
}

namespace {

void *rt_probe(void *) { return nullptr; }

cpu_set_t rt_cpu_set() {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(g_rt_cpu, &one);
    return one;
}

// The highest-numbered CPU this process may use, or -1.
int last_allowed_cpu() {
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
        return -1;
    }
    for (int cpu = CPU_SETSIZE - 1; cpu >= 0; cpu--) {
        if (CPU_ISSET(cpu, &allowed)) {
            return cpu;
        }
    }
    return -1;
}

} // namespace

void nxh_rt_place(pthread_attr_t *attr) {
    if (g_rt_cpu >= 0) {
        cpu_set_t one = rt_cpu_set();
        pthread_attr_setaffinity_np(attr, sizeof one, &one);
    }
}

void nxh_rt_place(pthread_t thread) {
    if (g_rt_cpu >= 0) {
        cpu_set_t one = rt_cpu_set();
        pthread_setaffinity_np(thread, sizeof one, &one);
    }
}

// With rt_priorities in REALTIME: find out once whether this process may create real-time
// threads (root, CAP_SYS_NICE or a real-time limit), by creating one, and choose the CPU the
// controller's threads keep to.
void nxh_sched_init() {
    const nxh_config &cfg = nxh_config_ref();
    g_rt_cpu = -1;
    if (cfg.mode != NXH_REALTIME || !cfg.rt_priorities) {
        g_rt_error = -1;
        return;
    }
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    sched_param param{};
    param.sched_priority = kRtClockPriority;
    pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
    pthread_attr_setschedpolicy(&attr, SCHED_FIFO);
    pthread_attr_setschedparam(&attr, &param);
    pthread_t th;
    int rc = pthread_create(&th, &attr, rt_probe, nullptr);
    pthread_attr_destroy(&attr);
    if (rc == 0) {
        pthread_join(th, nullptr);
        g_rt_cpu = last_allowed_cpu();
    }
    g_rt_error = rc;
}

// Stop every task: each parks at its next blocking call (or at once, when it waits now). Waits a
// bounded time until all have; a task that keeps running without blocking is reported.
void nxh_sched_shutdown() {
    NxhLock lk(nxh_mu());
    g_stopped = true;
    for (auto &t : g_tasks) {
        if (t->state != NXH_TASK_ENDED && !t->parked) {
            t->deleted = true;
            uint64_t one = 1;
            if (t->wake_fd >= 0 && write(t->wake_fd, &one, sizeof one) < 0) {
                // the poll wake-up is best effort; the flag alone stops the task at its next wait
            }
            t->cv.notify_all();
            t->wake.post();
        }
    }
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::any_of(g_tasks.begin(), g_tasks.end(), [](const std::unique_ptr<nxh_task> &t) {
        return t->state != NXH_TASK_ENDED && !t->parked;
    })) {
        if (g_changed.wait_until(lk, until) == std::cv_status::timeout) {
            fprintf(stderr, "nxh: tasks still running at shutdown:\n%s", nxh_task_dump_locked().c_str());
            break;
        }
    }
}

// ---- SDK calls ----------------------------------------------------------------------------------------

extern "C" int nxCreateTask(int priority, int stackSize, NX_TASK_ENTRY entry, NX_TASK_ARG arg1,
                            NX_TASK_ARG arg2, NX_TASK_ARG arg3, NX_TASK_ARG arg4, NX_TASK_ARG arg5,
                            NX_TASK_ARG arg6, NX_TASK_ARG arg7, NX_TASK_ARG arg8, NX_TASK_ARG arg9,
                            NX_TASK_ARG arg10) {
    NxhLock lk(nxh_mu());
    nxh_enter(lk);
    std::string name = symbol_name(reinterpret_cast<void *>(entry));
    std::string args = nxh_fmt("prio=%d stack=%d entry=%s arg1=%#lx arg2=%ld", priority, stackSize,
                               name.c_str(), static_cast<long>(arg1), static_cast<long>(arg2));
    nxh_match m;
    m.entry = reinterpret_cast<void *>(entry);
    m.arg2 = arg2;
    if (auto rule = nxh_inject_check(NXH_FN_CREATE_TASK, m)) {
        nxh_log_call(NXH_FN_CREATE_TASK, args, rule->result);
        return rule->result;
    }
    if (entry == nullptr) {
        nxh_log_call(NXH_FN_CREATE_TASK, args, -1);
        return -1;
    }
    const NX_TASK_ARG all[10] = {arg1, arg2, arg3, arg4, arg5, arg6, arg7, arg8, arg9, arg10};
    int id = create_locked(priority, entry, all, nullptr, name);
    nxh_log_call(NXH_FN_CREATE_TASK, args, id);
    return id;
}

extern "C" int nxDeleteTask(int tid) {
    NxhLock lk(nxh_mu());
    nxh_enter(lk);
    nxh_task *self = t_self;
    if (tid == 0 || (self != nullptr && tid == self->id)) {
        nxh_log_call(NXH_FN_DELETE_TASK, nxh_fmt("tid=%d (self)", tid), 0);
        end_task(lk, require_self("nxDeleteTask(self)"));
    }
    nxh_match m;
    if (auto rule = nxh_inject_check(NXH_FN_DELETE_TASK, m)) {
        nxh_log_call(NXH_FN_DELETE_TASK, nxh_fmt("tid=%d", tid), rule->result);
        return rule->result;
    }
    nxh_task *t = task_by_id(tid);
    if (t == nullptr || t->state == NXH_TASK_ENDED || t->deleted) {
        nxh_log_call(NXH_FN_DELETE_TASK, nxh_fmt("tid=%d", tid), -1);
        return -1;
    }
    t->deleted = true;
    remove_from(g_ready, t);
    // It leaves its wait queue now, so a give or a tick after this call cannot go to it.
    if (t->waitq != nullptr) {
        remove_from(t->waitq->waiters, t);
        t->waitq = nullptr;
    }
    uint64_t one = 1;
    if (write(t->wake_fd, &one, sizeof one) < 0) {
        nxh_fatal("eventfd write: %s", strerror(errno));
    }
    t->cv.notify_all();
    t->wake.post();
    nxh_log_call(NXH_FN_DELETE_TASK, nxh_args{"tid=", tid}, 0);
    return 0;
}

// ---- nxh.h: tasks ----------------------------------------------------------------------------------------

std::vector<nxh_task_info> nxh_tasks() {
    NxhLock lk(nxh_mu());
    std::vector<nxh_task_info> out;
    for (auto &t : g_tasks) {
        nxh_task_info info;
        info.id = t->id;
        info.name = t->name;
        info.entry = reinterpret_cast<void *>(t->entry);
        info.priority = t->prio;
        info.state = t->state;
        info.deleted = t->deleted;
        info.blocked_on = t->blocked_on;
        memcpy(info.args, t->args, sizeof info.args);
        out.push_back(info);
    }
    return out;
}

int nxh_task_find(void *entry, int match_arg2, NX_TASK_ARG arg2) {
    NxhLock lk(nxh_mu());
    for (auto &t : g_tasks) {
        if (t->state != NXH_TASK_ENDED && !t->deleted &&
            reinterpret_cast<void *>(t->entry) == entry && (!match_arg2 || t->args[1] == arg2)) {
            return t->id;
        }
    }
    return -1;
}

bool nxh_task_info_of(int tid, nxh_task_info *out) {
    for (const auto &info : nxh_tasks()) {
        if (info.id == tid) {
            *out = info;
            return true;
        }
    }
    return false;
}

std::string nxh_task_dump() {
    NxhLock lk(nxh_mu());
    return nxh_task_dump_locked();
}
