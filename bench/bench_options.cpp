// bench_options.cpp - velkor_bench's command line and memory windows (see bench_options.h).
#include "bench_options.h"

#include <algorithm>

namespace bench {

// Turns the command line into an Options and works out from it over which stretch of a run the
// memory figures can be judged. The table of parts feeds the help text, the check of --only and
// the message that refuses an unknown part, so these agree. parse_options writes into the caller's
// Options as it reads, so a refused line can leave it partly filled. The window functions read
// counts that --quick lowers and so belong after parsing.
const std::vector<Part> &parts() {
    static const std::vector<Part> all = {
        {"idle", "CPU without clients"},
        {"ping", "round trips on the motion port"},
        {"points", "a trajectory streamed 4 ms apart"},
        {"stops", "the trajectory while velkor_sim is stopped now and then"},
        {"churn", "memory while I/O clients come and go"},
        {"writes", "memory while every writable signal is written"},
        {"load", "state clients and a motion stream on the 4 ms build"},
        {"load-rt", "the load with --realtime"},
    };
    return all;
}

namespace {

const char kUsageLine[] = "usage: velkor_bench --sim PATH [--quick] [--only PART] [--drive-root DIR]\n";

void usage(FILE *to) {
    fprintf(to, "%s", kUsageLine);
    fprintf(to, "Measures velkor_sim in real time beside plain reference programs and prints a table.\n"
                "Exit status: 0 every target met, 1 a target missed or a figure without data, 2 a\n"
                "command line refused or a run that could not be made.\n"
                "  --sim PATH        the velkor_sim to measure\n"
                "  --quick           shorter runs (5 s idle, 2000 pings, 4 s points, 12 000\n"
                "                    connections, 3 rounds of writes, 10 s load)\n"
                "  --drive-root DIR  folder for the simulator's drives (default build/bench-drives)\n"
                "  --only PART       run one part:\n");
    for (const Part &p : parts()) {
        fprintf(to, "                      %-8s %s\n", p.name, p.what);
    }
}

std::string part_names() {
    std::string out;
    for (const Part &p : parts()) {
        out += (out.empty() ? "" : ", ") + std::string(p.name);
    }
    return out;
}

int refuse(FILE *err, const std::string &why) {
    fprintf(err, "velkor_bench: %s\n%s(velkor_bench --help says more)\n", why.c_str(), kUsageLine);
    return kUsage;
}

} // namespace

int parse_options(int argc, const char *const *argv, Options *o, FILE *out, FILE *err) {
    // Options apply from left to right, so a repeated one overrides the earlier. The word after a
    // valued option is taken as it stands: "--sim --quick" makes "--quick" the path.
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        const bool valued = a == "--sim" || a == "--drive-root" || a == "--only";
        if (valued && i + 1 >= argc) {
            return refuse(err, a + " needs a value");
        }
        if (a == "--sim") {
            o->sim = argv[++i];
        } else if (a == "--drive-root") {
            o->drive_root = argv[++i];
        } else if (a == "--only") {
            o->only = argv[++i];
            const auto &all = parts();
            if (std::none_of(all.begin(), all.end(), [&](const Part &p) { return o->only == p.name; })) {
                return refuse(err, "no part \"" + o->only + "\"; the parts are " + part_names());
            }
        } else if (a == "--quick") {
            o->quick = true;
            o->idle_s = 5;
            o->pings = 2000;
            o->points_s = 4;
            o->churn = 2000;
            o->churn_rounds = 6;
            o->write_rounds = 3;
            o->load_s = 10;
        } else if (a == "--help" || a == "-h") {
            usage(out);
            return 0;
        } else {
            return refuse(err, "unknown option \"" + a + "\"");
        }
    }
    if (o->sim.empty()) {
        return refuse(err, "--sim PATH is needed");
    }
    return -1;
}

int churn_window(const Options &o) {
    // Rounds up, since a round that fills the logs partway cannot be judged: 10000 entries at 2000
    // connections take 5 rounds, leaving 5 of 10, or 1 of the 6 with --quick. With no connections
    // every round counts as filling, which also avoids a division by zero.
    const int filling = o.churn > 0 ? (kIoClientsUntilLogsFull + o.churn - 1) / o.churn : o.churn_rounds;
    return std::max(0, o.churn_rounds - filling);
}

int write_window(const Options &o, size_t signals) {
    if (signals == 0) {
        return 0;
    }
    // With 3000 signals the log fills during round 4, so 2 of 6 rounds are left; the 3 rounds of
    // --quick would leave none.
    const int filling = static_cast<int>((kLogEntries + signals - 1) / signals);
    return std::max(0, o.write_rounds - filling);
}

double load_late_s(const Options &o) { return 0.75 * o.load_s; }

// The log takes 10000 * 4 ms = 40 s to fill. A 60 s run is judged from 45 s and qualifies; the 10
// s of --quick starts at 7.5 s and does not.
bool load_memory_judged(const Options &o) { return load_late_s(o) > kLogEntries * kMoveTickMs / 1000.0; }

} // namespace bench
