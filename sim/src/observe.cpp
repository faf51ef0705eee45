// observe.cpp - what the module did, kept for tests and the simulator's console.
//
// Every SDK call is logged with the virtual time and the calling task (virtual time keeps the last
// 100 000 calls), its arguments kept as parts and written out only when the log is read. Console
// output is split into lines per task (a test may hold the task that writes a given line there,
// as a slow console would); alarms the module raised, the module's I/O writes and its increment
// moves are kept in order. Everything here runs with the host lock held, except the nxh_
// readers, which take it.
//
// Virtual time keeps every entry of the logs other than the calls, unless the configuration sets
// log_limit. In REALTIME, where the simulator may run for hours, each of these logs, the calls
// included, is a ring of the last log_limit entries (nxh_log_limit), so the memory they take stops
// growing once they are full; the console's indexes then count from the oldest line still kept. A
// full ring reuses its slots: a new entry replaces the oldest one.
//
// The I/O writes of all signals share one ring, and nxh_io_history picks one signal's writes out
// of it: a client may write any of thousands of signals, and a ring per signal would hold up to
// log_limit writes of each of them.
#include <unistd.h>

#include <cmath>
#include <limits>
#include <map>
#include <vector>

#include "nxh_internal.h"

namespace {

constexpr size_t kCallRing = 100000;

// The last entries of a log, oldest first, in slots that are reused once there are limit of them.
template <class T> class ring {
  public:
    void push(T entry, size_t limit) {
        if (slots_.size() < limit) {
            if (slots_.empty() && limit != kUnbounded) {
                slots_.reserve(limit);
            }
            slots_.push_back(std::move(entry));
            return;
        }
        slots_[head_] = std::move(entry);
        head_ = (head_ + 1) % slots_.size();
    }
    size_t size() const { return slots_.size(); }
    const T &operator[](size_t i) const { return slots_[(head_ + i) % slots_.size()]; }
    std::vector<T> all() const {
        std::vector<T> out;
        out.reserve(slots_.size());
        for (size_t i = 0; i < slots_.size(); i++) {
            out.push_back((*this)[i]);
        }
        return out;
    }
    void clear() {
        slots_.clear();
        head_ = 0;
    }
    static constexpr size_t kUnbounded = std::numeric_limits<size_t>::max();

  private:
    std::vector<T> slots_;
    size_t head_ = 0; // the oldest entry once the ring is full
};

// A kept I/O write, with the signal it went to.
struct io_write_rec {
    uint32_t addr;
    nxh_io_write write;
};

// A kept call: its arguments are written out as text when somebody reads the log.
struct call_rec {
    uint64_t seq;
    double t_ms;
    int task;
    nxh_fn fn;
    nxh_args args;
    long result;
    nxh_call call() const { return nxh_call{seq, t_ms, task, fn, args.text(), result}; }
};

ring<call_rec> g_calls;
uint64_t g_call_seq = 0;
ring<nxh_console_line> g_console;
std::map<int, std::string> g_partial; // task id -> console text not yet ended by "\n"
ring<nxh_alarm_entry> g_alarms;
ring<io_write_rec> g_io_writes; // every signal's, in the order they were made
ring<nxh_move_rec> g_moves;
// nxh_console_hold: the text of the line to hold at, the task held there (0: none yet), and the
// queue it waits in.
std::string g_hold_text;
bool g_hold_armed = false;
int g_hold_task = 0;
nxh_waitq g_hold_q;

// Lets the held task go (lock held).
void release_hold_locked() {
    g_hold_armed = false;
    g_hold_task = 0;
    nxh_wake_all(g_hold_q);
}

const char *const kFnNames[] = {
    "nxCreateTask", "nxDeleteTask", "nxTaskDelay", "nxSemBCreate", "nxSemTake", "nxSemGive",
    "nxClkAnnounce", "nxSocket", "nxBind", "nxListen", "nxSelect", "nxAccept", "nxRecv", "nxSend",
    "nxSendTo", "nxSetsockopt", "nxClose", "nxNICData", "nxReadIO", "nxWriteIO", "nxSetAlarm",
    "nxGetAlarmStatus", "nxGetAlarmCode", "nxResetAlarm", "nxCancelError", "nxSetServoPower",
    "nxStartJob", "nxSetToolNo", "nxGetPulsePos", "nxGetFBPulsePos", "nxSvsGetVelTrqFb",
    "nxCtrlGrpId2GrpNo", "nxExRcsIncrementMove", "nxMeiIncrementMove", "nxGetSystemPrm",
    "nxGetSysVersionNo", "nxApplicationInfoNotify", "nxSaveFile", "nxLoadFile", "nxOpen",
    "nxCreate", "nxRead", "nxWrite", "nxLseek", "nxRename", "nxRemove", "nxMalloc", "nxFree",
    "nxReceiveSkillCommand", "nxEndSkillCommandProcess", "nxGetRtc", "exit"};
static_assert(sizeof kFnNames / sizeof kFnNames[0] == NXH_FN_COUNT, "a name for every function");

double now_ms() { return static_cast<double>(nxh_now_us_locked()) / 1000.0; }

// Add an entry to a log, which keeps nxh_log_limit entries.
template <class T> void keep(ring<T> &log, T entry) { log.push(std::move(entry), nxh_log_limit()); }

} // namespace

size_t nxh_log_limit() {
    const nxh_config &cfg = nxh_config_ref();
    if (cfg.log_limit != 0) {
        return cfg.log_limit;
    }
    return cfg.mode == NXH_REALTIME ? 10000 : ring<int>::kUnbounded;
}

const char *nxh_fn_name(nxh_fn fn) { return fn < NXH_FN_COUNT ? kFnNames[fn] : "?"; }

void nxh_log_call(nxh_fn fn, nxh_args args, long result) {
    // In real time no more calls than any other log's entries: 100 000 calls were most of a
    // long-running simulator's memory, and their text, replaced call by call, kept spreading its
    // heap by some 0.5 MB per 12 000 connections.
    g_calls.push(call_rec{++g_call_seq, now_ms(), nxh_self_id(), fn, std::move(args), result},
                 nxh_log_limit() == ring<call_rec>::kUnbounded ? kCallRing : nxh_log_limit());
}

std::string nxh_calls_tail_locked(size_t n) {
    std::string out;
    size_t from = g_calls.size() > n ? g_calls.size() - n : 0;
    for (size_t i = from; i < g_calls.size(); i++) {
        const call_rec &c = g_calls[i];
        out += nxh_fmt("  %10.3f ms task %d %s(%s) -> %ld\n", c.t_ms, c.task, nxh_fn_name(c.fn),
                       c.args.text().c_str(), c.result);
    }
    return out;
}

void nxh_console_write(const char *text) {
    int task = nxh_self_id();
    std::string &part = g_partial[task];
    for (const char *p = text; *p != '\0'; p++) {
        if (*p != '\n') {
            part += *p;
            continue;
        }
        keep(g_console, nxh_console_line{now_ms(), task, part});
        if (g_hold_armed && task != 0 && part.find(g_hold_text) != std::string::npos) {
            g_hold_armed = false;
            g_hold_task = task; // held in nxh_console_hold_point, once the text is written
        }
        if (nxh_config_ref().echo_console) {
            std::string line = part + "\n";
            // The console is the program's standard output; a short write is not worth failing on.
            if (write(STDOUT_FILENO, line.data(), line.size()) < 0) {
            }
        }
        part.clear();
    }
}

void nxh_console_hold_point(NxhLock &lk) {
    if (g_hold_task == 0 || g_hold_task != nxh_self_id()) {
        return;
    }
    while (g_hold_task != 0) {
        nxh_block(lk, &g_hold_q, NXH_NO_DEADLINE, "console");
    }
}

void nxh_log_alarm(int no, const std::string &text, int sub_code) {
    keep(g_alarms, nxh_alarm_entry{no, text, sub_code, nxh_self_id(), now_ms()});
    if (nxh_config_ref().echo_console) {
        std::string line = nxh_fmt("[controller] alarm %d [%d] %s\n", no, sub_code, text.c_str());
        if (write(STDOUT_FILENO, line.data(), line.size()) < 0) {
        }
    }
}

void nxh_log_io_write(uint32_t addr, uint16_t value) {
    keep(g_io_writes, io_write_rec{addr, nxh_io_write{now_ms(), value, nxh_self_id()}});
}

void nxh_log_move(const nxh_move_rec &rec) { keep(g_moves, rec); }

// An ended task's unfinished console line goes with it (its id never comes back).
void nxh_console_task_ended(int task) { g_partial.erase(task); }

std::vector<nxh_call> nxh_calls(nxh_fn fn) {
    NxhLock lk(nxh_mu());
    std::vector<nxh_call> out;
    for (size_t i = 0; i < g_calls.size(); i++) {
        if (g_calls[i].fn == fn) {
            out.push_back(g_calls[i].call());
        }
    }
    return out;
}

std::vector<nxh_call> nxh_calls_all() {
    NxhLock lk(nxh_mu());
    std::vector<nxh_call> out;
    out.reserve(g_calls.size());
    for (size_t i = 0; i < g_calls.size(); i++) {
        out.push_back(g_calls[i].call());
    }
    return out;
}

std::vector<nxh_console_line> nxh_console_lines() {
    NxhLock lk(nxh_mu());
    return g_console.all();
}

int nxh_console_find(const std::string &text, int from) {
    NxhLock lk(nxh_mu());
    for (size_t i = from > 0 ? static_cast<size_t>(from) : 0; i < g_console.size(); i++) {
        if (g_console[i].text.find(text) != std::string::npos) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

void nxh_console_hold(const std::string &text) {
    NxhLock lk(nxh_mu());
    g_hold_text = text;
    g_hold_armed = true;
}

void nxh_console_release() {
    NxhLock lk(nxh_mu());
    release_hold_locked();
}

void nxh_console_release_at(double t_ms) {
    NxhLock lk(nxh_mu());
    nxh_timer_add(static_cast<int64_t>(std::llround(t_ms * 1000.0)), [] { release_hold_locked(); });
}

void nxh_console_clear() {
    NxhLock lk(nxh_mu());
    g_console.clear();
}

std::vector<nxh_alarm_entry> nxh_alarm_log() {
    NxhLock lk(nxh_mu());
    return g_alarms.all();
}

std::vector<nxh_io_write> nxh_io_history(uint32_t addr) {
    NxhLock lk(nxh_mu());
    std::vector<nxh_io_write> out;
    for (size_t i = 0; i < g_io_writes.size(); i++) {
        if (g_io_writes[i].addr == addr) {
            out.push_back(g_io_writes[i].write);
        }
    }
    return out;
}

std::vector<nxh_move_rec> nxh_move_log() {
    NxhLock lk(nxh_mu());
    return g_moves.all();
}
