// bench_options.h - velkor_bench's command line: its parts, how long each runs (in full and with
// --quick), and the windows over which its memory figures are judged.
#ifndef BENCH_OPTIONS_H
#define BENCH_OPTIONS_H

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_support.h"

namespace bench {

// Exit status of a command line that is refused, or of a run that could not be made.
constexpr int kUsage = 2;

// What velkor_sim keeps in real time, as far as the memory figures need it: each observation log
// is a ring of 10 000 entries. Of the logs an I/O client adds to, the write log fills last: the
// driver writes one output (its "I/O connected" signal) per client, where the console gets five
// lines and the call log more. The robot makes a move every 4 ms while it moves.
constexpr int kLogEntries = 10000;
constexpr int kIoClientsUntilLogsFull = kLogEntries;
constexpr double kMoveTickMs = 4.0;

struct Options {
    std::string sim;
    std::string drive_root = "build/bench-drives";
    int idle_s = 30;
    int pings = 10000;
    int points_s = 10;
    int stops_s = 4;       // the trajectory during which velkor_sim is stopped
    int churn = 2000;      // I/O connections per round
    int churn_rounds = 10; // the logs are full after five rounds; five are judged
    int write_rounds = 6;  // writes of every writable signal
    int load_s = 60;
    bool quick = false;
    std::string only; // one part only (parts()), or every part
    bool part(const char *name) const { return only.empty() || only == name; }
    // From velkor_sim --list.
    ProfileInfo reference, load;
};

// The parts, in the order they run: name and what it measures.
struct Part {
    const char *name, *what;
};
const std::vector<Part> &parts();

// Reads the command line into *o. Returns -1 when the benchmark is to run, otherwise the status to
// end with: 0 after --help (usage printed to out), kUsage for a line it refuses (the reason and the
// usage printed to err).
int parse_options(int argc, const char *const *argv, Options *o, FILE *out, FILE *err);

// ---- memory windows: the rounds or the time after the logs are full ----------------------------

// The churn's rounds judged: those that start once the logs are full. 0: none.
int churn_window(const Options &o);
// The rounds of writes judged: those after the round during which the write log of signals
// writes each filled. 0: none.
int write_window(const Options &o, size_t signals);
// The second of the load run from which its memory is judged (three quarters of the run), and
// whether the move log is full by then; when it is not, the load's memory figure has no target.
double load_late_s(const Options &o);
bool load_memory_judged(const Options &o);

} // namespace bench

#endif
