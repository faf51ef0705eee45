// explore.cpp - the schedule explorer: preemption points in virtual time.
//
// How it works. LOCKSTEP runs one module task at a time, and a task gives up the run token only
// when it blocks; so every run is the same, and a fault that needs another task to run between
// two steps of a hand-shake never shows. While exploring is on (nxh_explore), each SDK call of a
// module task, each console line and, in a module built with VELKOR_SCHED_POINTS, each access to
// a shared driver word is a preemption point: the schedule (nxh_schedule_set) may hand the token
// there to another ready task, as a second core or a task of higher priority would on a
// controller. The preempted task becomes ready again and runs when the scheduler picks it.
//
// A point may also let time move on there, in the middle of the task's work, as if the task were
// slow: the timed events (interpolation ticks, deadlines) due within 10 ms fire one by one, as
// the controller's clock interrupt would, until one makes a task of better priority ready, which
// then runs first. Virtual time otherwise moves only while every task waits, so without this a
// task's steps never straddle a tick.
//
// Only points that offer a choice are counted, from 0 at the start of exploring: the ready tasks
// in id order, then the next event when it is due within 10 ms. A task that waits in poll for a
// descriptor that is ready is first let into the ready queue. So a schedule names its choices by
// numbers that mean the same in every run of the same scenario, and replays exactly: "point P.K"
// takes choice K at point P, "random S/N" takes a choice at each point with a chance of 1 in N,
// drawn from seed S.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "nxh_internal.h"

namespace {

nxh_schedule g_schedule;
bool g_exploring = false;
nxh_explore_stats g_stats;
uint64_t g_rng = 0;
// VELKOR_EXPLORE_TRACE set: every point is written to standard error, for reading a replay.
const bool g_trace = std::getenv("VELKOR_EXPLORE_TRACE") != nullptr;

// Choices recorded per point: enough for any scenario worth exploring point by point.
constexpr size_t kRecordedPoints = 1u << 16;
// How soon the next timed event must be due for a point to offer it.
constexpr int64_t kClockAheadUs = 10000;

uint64_t next_random() {
    // splitmix64: small, and the same sequence on every host
    uint64_t z = (g_rng += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// The choice the schedule takes at this point (an index into its choices), or -1 to go on.
int choose(uint64_t point, size_t choices) {
    switch (g_schedule.kind) {
    case nxh_schedule::AT_POINT:
        return point == g_schedule.point && g_schedule.pick < choices ? static_cast<int>(g_schedule.pick) : -1;
    case nxh_schedule::RANDOM:
        if (g_schedule.one_in == 0 || next_random() % g_schedule.one_in != 0) {
            return -1;
        }
        return static_cast<int>(next_random() % choices);
    case nxh_schedule::NONE:
        break;
    }
    return -1;
}

} // namespace

void nxh_explore_point_locked(NxhLock &lk) {
    if (!g_exploring) {
        return;
    }
    nxh_task *self = nxh_self();
    if (self == nullptr || nxh_sched_running_locked() != self) {
        return;
    }
    nxh_sched_settle_io_locked(lk);
    std::vector<nxh_task *> ready = nxh_sched_ready_locked();
    // The last choice: the next timed event (a clock tick, a deadline) happens here, in the middle
    // of the task's work, as an interrupt would - when it is due soon.
    const bool clock_choice = nxh_time_next_event_locked() <= nxh_now_us_locked() + kClockAheadUs;
    const size_t choices = ready.size() + (clock_choice ? 1 : 0);
    if (choices == 0) {
        return;
    }
    const uint64_t point = g_stats.points++;
    if (g_stats.choices_at.size() < kRecordedPoints) {
        g_stats.choices_at.push_back(static_cast<uint8_t>(std::min<size_t>(choices, 255)));
    }
    const int pick = choose(point, choices);
    if (g_trace) {
        std::string line = nxh_fmt("explore: point %llu in task %d (%s), ready:", static_cast<unsigned long long>(point),
                                   nxh_task_id(self), nxh_task_name(self).c_str());
        for (size_t i = 0; i < ready.size(); i++) {
            line += nxh_fmt(" %zu=%d (%s)", i, nxh_task_id(ready[i]), nxh_task_name(ready[i]).c_str());
        }
        if (clock_choice) {
            line += nxh_fmt(" %zu=clock", ready.size());
        }
        fprintf(stderr, "%s%s\n", line.c_str(), pick >= 0 ? nxh_fmt(" -> %d", pick).c_str() : "");
    }
    if (pick < 0) {
        return;
    }
    g_stats.preemptions++;
    nxh_task *next = nullptr;
    if (static_cast<size_t>(pick) < ready.size()) {
        next = ready[static_cast<size_t>(pick)];
    } else {
        // The task is slow: time moves on, one event at a time, until an event makes a task of
        // better priority ready (it runs first, as on the controller) or none is due within
        // 10 ms of when the task got here.
        const int64_t until = nxh_now_us_locked() + kClockAheadUs;
        while (next == nullptr && nxh_time_next_event_locked() <= until) {
            nxh_time_fire_next_locked();
            for (nxh_task *t : nxh_sched_ready_locked()) {
                if (nxh_task_priority(t) < nxh_task_priority(self) &&
                    (next == nullptr || nxh_task_priority(t) < nxh_task_priority(next))) {
                    next = t;
                }
            }
        }
    }
    if (next != nullptr) {
        nxh_sched_preempt_locked(lk, self, next);
    }
}

// ---- nxh.h ----------------------------------------------------------------------------------------

std::string nxh_schedule_text(const nxh_schedule &s) {
    switch (s.kind) {
    case nxh_schedule::AT_POINT:
        return nxh_fmt("point %llu.%u", static_cast<unsigned long long>(s.point), s.pick);
    case nxh_schedule::RANDOM:
        return nxh_fmt("random %llu/%u", static_cast<unsigned long long>(s.seed), s.one_in);
    case nxh_schedule::NONE:
        break;
    }
    return "none";
}

bool nxh_schedule_parse(const std::string &text, nxh_schedule *out) {
    unsigned long long a = 0;
    unsigned b = 0;
    char tail = 0;
    nxh_schedule s;
    if (text == "none") {
        *out = s;
        return true;
    }
    if (sscanf(text.c_str(), "point %llu.%u%c", &a, &b, &tail) == 2) {
        s.kind = nxh_schedule::AT_POINT;
        s.point = a;
        s.pick = b;
    } else if (sscanf(text.c_str(), "random %llu/%u%c", &a, &b, &tail) == 2 && b > 0) {
        s.kind = nxh_schedule::RANDOM;
        s.seed = a;
        s.one_in = b;
    } else {
        return false;
    }
    *out = s;
    return true;
}

void nxh_schedule_set(const nxh_schedule &s) {
    NxhLock lk(nxh_mu());
    g_schedule = s;
    g_rng = s.seed;
}

void nxh_explore(bool on) {
    NxhLock lk(nxh_mu());
    g_exploring = on;
}

nxh_explore_stats nxh_explore_stats_get() {
    NxhLock lk(nxh_mu());
    return g_stats;
}

// A module built with VELKOR_SCHED_POINTS calls this before every access to a shared word.
extern "C" void nxh_sched_point(void) {
    NxhLock lk(nxh_mu());
    nxh_explore_point_locked(lk);
}
