/*
 * Runs a test scenario under a series of task schedules, each in a forked child, and stops at the
 * first one that fails. The run without preemption goes first; the ready-task counts it sends back
 * over a pipe are what point_schedules turns into schedules that preempt once, and seeded random
 * ones follow. What a child prints goes to a temporary file, and its exit status is the verdict.
 * With VELKOR_SCHEDULE set there is no child: that one schedule runs in the calling process.
 */
#include "explore.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <thread>
#include <vector>

#include "nxh.h"

namespace {

// Wall time a run may take before it counts as hung (the host's own watchdog fires much sooner).
constexpr int kRunLimitSeconds = 120;

struct RunResult {
    bool passed = false;
    uint64_t points = 0;
    // One byte per preemption point, in the order met: how many ready tasks could be picked there.
    std::vector<uint8_t> choices_at;
    std::string output; // what the run printed
    std::string how;    // how it failed
};

// A pipe may take only part of the data, so the rest is sent in further rounds. A size of 0 writes
// nothing and succeeds, as for a run that met no point.
bool write_all(int fd, const void *data, size_t size) {
    const char *p = static_cast<const char *>(data);
    while (size > 0) {
        ssize_t n = write(fd, p, size);
        if (n <= 0) {
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// On the pipe this returns only once every write end is closed, which normally means the child has
// ended.
std::string read_all(int fd) {
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) {
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

// Failures the running test has recorded so far. A child inherits those its parent recorded
// before the fork (say, a scenario that met too few points): only its own count against it.
int failures_so_far() {
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    int n = 0;
    for (int i = 0; info != nullptr && i < info->result()->total_part_count(); i++) {
        n += info->result()->GetTestPartResult(i).failed() ? 1 : 0;
    }
    return n;
}

// The child's side: run, then report the points it met on the pipe.
[[noreturn]] void child_run(const nxh_schedule &schedule, const std::function<void()> &scenario,
                            const std::function<void()> &finish, int report_fd, int out_fd) {
    dup2(out_fd, STDOUT_FILENO);
    dup2(out_fd, STDERR_FILENO);
    const int inherited = failures_so_far();
    nxh_schedule_set(schedule);
    scenario();
    // Comes before the failures are counted, so a failure that finish adds counts against this run
    // too.
    finish();
    nxh_explore_stats stats = nxh_explore_stats_get();
    // The report is the point count (8 bytes), the number of entries (8 bytes), then one byte per
    // entry; run_once takes it apart in this order.
    uint64_t n = stats.choices_at.size();
    bool ok = write_all(report_fd, &stats.points, sizeof stats.points) && write_all(report_fd, &n, sizeof n) &&
              write_all(report_fd, stats.choices_at.data(), stats.choices_at.size());
    // _exit does not flush stdio buffers, so text still held in them would be missing from the
    // run's output.
    fflush(stdout);
    fflush(stderr);
    // Exit status 3 means the report could not be written, 1 a failed check, 0 a pass. _exit also
    // keeps the child from returning into the test program it was forked from.
    _exit(!ok ? 3 : failures_so_far() > inherited ? 1 : 0);
}

RunResult run_once(const nxh_schedule &schedule, const std::function<void()> &scenario,
                   const std::function<void()> &finish) {
    RunResult result;
    int report[2];
    FILE *out = tmpfile();
    if (out == nullptr || pipe(report) != 0) {
        result.how = "no pipe or output file for the run";
        return result;
    }
    // Text still buffered at the fork would be copied into the child and show up in its output as
    // well.
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        close(report[0]);
        child_run(schedule, scenario, finish, report[1], fileno(out));
    }
    // The parent's copy of the write end must go, or read_all would never see the end of the pipe
    // and the join below would block for good.
    close(report[1]);
    if (pid < 0) {
        close(report[0]);
        fclose(out);
        result.how = "fork failed";
        return result;
    }
    // The report arrives as the child ends; a child that hangs is killed.
    std::string bytes;
    // A thread of its own drains the pipe while the loop below polls: a report larger than the
    // pipe holds would otherwise block the child in write until it was killed as hung.
    std::thread reader([&] { bytes = read_all(report[0]); });
    int status = 0;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kRunLimitSeconds);
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
            kill(pid, SIGKILL);
            // Collects the killed child, so that no zombie stays behind.
            waitpid(pid, &status, 0);
            result.how = "hung";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    reader.join();
    close(report[0]);
    // The child wrote through the same open file, so the shared offset stands behind its text;
    // reading has to start from the front again.
    rewind(out);
    result.output = read_all(fileno(out));
    fclose(out);
    // A child that crashed before reporting leaves this short, and the points stay 0.
    if (bytes.size() >= 2 * sizeof(uint64_t)) {
        uint64_t n = 0;
        memcpy(&result.points, bytes.data(), sizeof result.points);
        memcpy(&n, bytes.data() + sizeof(uint64_t), sizeof n);
        const char *at = bytes.data() + 2 * sizeof(uint64_t);
        // The count is capped by the bytes that came: a count of 8 with only 5 bytes behind it
        // gives 5 entries.
        result.choices_at.assign(at, at + std::min<size_t>(n, bytes.size() - 2 * sizeof(uint64_t)));
    }
    // A hung run keeps its own reason here; otherwise it would be named after the SIGKILL that
    // ended it.
    if (!result.how.empty()) {
        return result;
    }
    if (WIFSIGNALED(status)) {
        result.how = "ended by signal " + std::to_string(WTERMSIG(status));
    } else if (WEXITSTATUS(status) == 1) {
        result.how = "a check failed";
    } else if (WEXITSTATUS(status) != 0) {
        result.how = "exit status " + std::to_string(WEXITSTATUS(status));
    } else {
        result.passed = true;
    }
    return result;
}

// The schedules that preempt once: each (point, ready task) of the run without preemption, spread
// evenly when there are more than max.
std::vector<nxh_schedule> point_schedules(const RunResult &base, int max) {
    // Counts of 2, 0, 1 give the pairs (0,0), (0,1) and (2,0): a point with no other ready task
    // adds no schedule.
    std::vector<nxh_schedule> all;
    for (size_t p = 0; p < base.choices_at.size(); p++) {
        for (unsigned k = 0; k < base.choices_at[p]; k++) {
            nxh_schedule s;
            s.kind = nxh_schedule::AT_POINT;
            s.point = p;
            s.pick = k;
            all.push_back(s);
        }
    }
    // A max of 0 or less means no limit.
    if (max <= 0 || all.size() <= static_cast<size_t>(max)) {
        return all;
    }
    std::vector<nxh_schedule> some;
    for (int i = 0; i < max; i++) {
        // Integer steps over the whole list: 10 schedules with a max of 4 give the indices 0, 2, 5
        // and 7. As the list is longer than max here, no index comes twice.
        some.push_back(all[static_cast<size_t>(i) * all.size() / static_cast<size_t>(max)]);
    }
    return some;
}

} // namespace

ExploreSummary explore_schedules(const std::function<void()> &scenario, const std::function<void()> &finish,
                                 const ExploreOptions &options) {
    ExploreSummary summary;
    if (const char *replay = std::getenv("VELKOR_SCHEDULE")) {
        nxh_schedule s;
        if (!nxh_schedule_parse(replay, &s)) {
            ADD_FAILURE() << "VELKOR_SCHEDULE=\"" << replay << "\" is not a schedule";
            return summary;
        }
        printf("replaying schedule \"%s\" in this process\n", replay);
        nxh_schedule_set(s);
        // finish is not called: in the test's own process GoogleTest runs the fixture's TearDown
        // itself. Failed checks land directly in the test, so summary.failed stays empty.
        scenario();
        summary.runs = 1;
        summary.points = nxh_explore_stats_get().points;
        return summary;
    }

    // Fills the summary in either case; report_failure decides only whether the test fails as
    // well.
    auto failed = [&](const nxh_schedule &s, const RunResult &r) {
        summary.failed = nxh_schedule_text(s);
        summary.how = r.how;
        summary.output = r.output;
        if (!options.report_failure) {
            return;
        }
        ADD_FAILURE() << "schedule \"" << summary.failed << "\" failed (" << r.how << ") after " << summary.runs
                      << " runs; replay it with VELKOR_SCHEDULE=\"" << summary.failed << "\" and --gtest_filter"
                      << " on this test. Its output:\n"
                      << r.output;
    };

    nxh_schedule none;
    RunResult base = run_once(none, scenario, finish);
    summary.runs = 1;
    summary.points = base.points;
    if (!base.passed) {
        failed(none, base);
        return summary;
    }
    // Adds a failure but does not stop the exploring.
    if (base.points < options.min_points) {
        ADD_FAILURE() << "the scenario met " << base.points << " preemption points, fewer than "
                      << options.min_points << ": it explores next to nothing";
    }
    for (const nxh_schedule &s : point_schedules(base, options.max_point_runs)) {
        RunResult r = run_once(s, scenario, finish);
        summary.runs++;
        if (!r.passed) {
            failed(s, r);
            return summary;
        }
    }
    for (int i = 0; i < options.random_runs; i++) {
        nxh_schedule s;
        s.kind = nxh_schedule::RANDOM;
        // With first_seed 1 and 100 runs the seeds are 1 to 100, so a failing run can be repeated
        // from its schedule text.
        s.seed = options.first_seed + static_cast<uint64_t>(i);
        s.one_in = options.one_in;
        RunResult r = run_once(s, scenario, finish);
        summary.runs++;
        if (!r.passed) {
            failed(s, r);
            return summary;
        }
    }
    printf("explored %d schedules: each of the %llu preemption points of the run without preemption"
           " (at most %d runs), then %d random ones\n",
           summary.runs, static_cast<unsigned long long>(summary.points), options.max_point_runs,
           options.random_runs);
    return summary;
}

ExploreOptions explore_budget(ExploreOptions options) {
#if defined(VELKOR_TESTS_RUN_SLOWLY)
    // Kept at 1 or more, because point_schedules would take 0 as no limit: 1000 runs with a
    // divisor of 20 become 50, and 10 become 1 instead of 0. Random runs may drop to 0, which just
    // skips them.
    options.max_point_runs = std::max(options.max_point_runs / VELKOR_TESTS_RUN_SLOWLY, 1);
    options.random_runs /= VELKOR_TESTS_RUN_SLOWLY;
#endif
    return options;
}
