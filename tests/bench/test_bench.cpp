// velkor_bench's verdict without measuring anything: the table's exit status from its rows, a
// memory window with nothing in it, the sizes of the full and the quick run, and the command lines
// it refuses. Nothing here times anything; the program itself runs only where it refuses its
// command line or where its simulator is a stand-in that serves nothing (bench_stand_in).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bench_options.h"
#include "bench_support.h"
#include "sim_process.h"
#include "writable_signals.h"

using namespace bench;

namespace {

// What a function wrote to a FILE, as text.
class Captured {
  public:
    Captured() : file_(open_memstream(&buf_, &size_)) {}
    ~Captured() {
        fclose(file_);
        free(buf_);
    }
    Captured(const Captured &) = delete;
    Captured &operator=(const Captured &) = delete;
    FILE *file() { return file_; }
    std::string text() {
        fflush(file_);
        return std::string(buf_, size_);
    }

  private:
    char *buf_ = nullptr;
    size_t size_ = 0;
    FILE *file_;
};

// A row as a test writes it: figure, value, target met (1, 0, or -1 for no target), and the reason
// its run broke off (empty: it did not).
struct RowCase {
    const char *figure;
    double value;
    int met;
    const char *broke;
};

struct VerdictCase {
    const char *name;
    std::vector<RowCase> rows;
    int status;
    const char *summary;   // the line under the table, from its start
    const char *last_mark; // what the last row's last column says
};

int print_rows(const std::vector<RowCase> &rows, std::string *out) {
    Table table;
    for (const RowCase &r : rows) {
        const size_t mark = table.mark();
        table.row(r.figure, r.value, NAN, false, r.met < 0 ? "-" : "< 1", r.met);
        if (*r.broke != '\0') {
            table.broke(mark, r.broke);
        }
    }
    Captured captured;
    const int status = table.print(captured.file());
    *out = captured.text();
    return status;
}

// The line from_end lines before the last one of text.
std::string last_line(const std::string &text, size_t from_end) {
    std::vector<std::string> lines;
    for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) {
        lines.push_back(text.substr(at, nl - at));
    }
    return from_end < lines.size() ? lines[lines.size() - 1 - from_end] : "";
}

std::vector<std::string> args_of(const std::vector<const char *> &words) {
    return std::vector<std::string>(words.begin(), words.end());
}

int parse(const std::vector<const char *> &words, Options *o, std::string *out, std::string *err) {
    std::vector<const char *> argv = {"velkor_bench"};
    argv.insert(argv.end(), words.begin(), words.end());
    Captured o_out, o_err;
    const int status = parse_options(static_cast<int>(argv.size()), argv.data(), o, o_out.file(), o_err.file());
    *out = o_out.text();
    *err = o_err.text();
    return status;
}

} // namespace

// The exit status is 0 only when there are figures, every one of them has data and every target
// is met; the line under the table says so.
TEST(BenchVerdict, ExitStatusFollowsTheRows) {
    const VerdictCase cases[] = {
        {"every target met", {{"a", 0.5, 1, ""}, {"shown", 3, -1, ""}}, 0, "1 of 1 targets met: passed", ""},
        {"a target missed",
         {{"a", 0.5, 1, ""}, {"b", 2, 0, ""}},
         1,
         "1 of 2 targets met: FAILED (exit status 1)",
         "NO"},
        {"a target without data, whose comparison came out met",
         {{"a", 0.5, 1, ""}, {"b", NAN, 1, ""}},
         1,
         "1 of 2 targets met, 1 figure without data: FAILED",
         "no data"},
        {"a figure without target and without data",
         {{"a", 0.5, 1, ""}, {"shown", NAN, -1, ""}},
         1,
         "1 of 1 targets met, 1 figure without data: FAILED",
         "no data"},
        {"a run that broke off",
         {{"a", 0.5, 1, "the stream broke off"}},
         1,
         "0 of 1 targets met: FAILED",
         "NO: the stream broke off"},
        {"a figure without target of a run that broke off",
         {{"a", 0.5, 1, ""}, {"shown", 3, -1, "it broke"}},
         1,
         "1 of 1 targets met: FAILED",
         "(it broke)"},
        {"nothing measured", {}, 1, "0 of 0 targets met: nothing was measured: FAILED", ""},
    };
    for (const VerdictCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::string text;
        EXPECT_EQ(print_rows(c.rows, &text), c.status) << text;
        EXPECT_EQ(last_line(text, 0).rfind(c.summary, 0), 0u) << text;
        if (!c.rows.empty()) {
            const std::string row = last_line(text, 1);
            EXPECT_EQ(row.substr(row.size() - std::string(c.last_mark).size()), c.last_mark) << text;
        }
    }
}

// A memory figure whose window holds nothing has no data: it is never its last level compared
// with itself, and it fails the run.
TEST(BenchVerdict, AnEmptyWindowHasNoData) {
    const std::vector<double> levels = {4.0, 6.5, 7.0, 7.25};
    EXPECT_DOUBLE_EQ(growth_over_last(levels, 1), 0.25);
    EXPECT_DOUBLE_EQ(growth_over_last(levels, 3), 3.25);
    EXPECT_TRUE(std::isnan(growth_over_last(levels, 0)));
    EXPECT_TRUE(std::isnan(growth_over_last(levels, 4)));
    EXPECT_TRUE(std::isnan(growth_over_last({}, 0)));

    const double growth = growth_over_last(levels, 0);
    Table table;
    table.row("RSS growth over the last 0 rounds (MB)", growth, NAN, false, "< 0.5 MB", growth < 0.5, 2);
    Captured captured;
    EXPECT_EQ(table.print(captured.file()), Table::kNotMet);
    EXPECT_NE(captured.text().find("no data"), std::string::npos) << captured.text();
}

// The full run and --quick judge each memory figure over a window that starts once the
// simulator's logs are full and holds at least one round; the load's memory is judged in the full
// run, whose last quarter starts after its move log is full. An earlier --quick (3 rounds of 1000
// connections) had none.
TEST(BenchVerdict, FullAndQuickRunsJudgeMemoryOnceTheLogsAreFull) {
    // velkor_sim's logs keep 10 000 entries; the driver writes one output per I/O client, so the
    // write log is full after 10 000 clients, or 10 000 writes of signals.
    constexpr int kFull = 10000;
    const size_t signals = current_family_writable_signals().size();
    for (bool quick : {false, true}) {
        SCOPED_TRACE(quick ? "--quick" : "full");
        Options o;
        std::string out, err;
        ASSERT_EQ(
            parse(quick ? std::vector<const char *>{"--sim", "x", "--quick"} : std::vector<const char *>{"--sim", "x"},
                  &o, &out, &err),
            -1);
        const int churn = churn_window(o);
        EXPECT_GE(churn, 1);
        EXPECT_GE((o.churn_rounds - churn) * o.churn, kFull);
        const int writes = write_window(o, signals);
        EXPECT_GE(writes, 1);
        EXPECT_GE(static_cast<size_t>(o.write_rounds - writes) * signals, static_cast<size_t>(kFull));
        EXPECT_EQ(load_memory_judged(o), !quick);
    }
    Options old;
    old.churn = 1000;
    old.churn_rounds = 3;
    EXPECT_EQ(churn_window(old), 0);
    old.write_rounds = 2;
    EXPECT_EQ(write_window(old, signals), 0);
    old.load_s = 53; // its last quarter starts at 39.75 s, before 10 000 moves of 4 ms
    EXPECT_FALSE(load_memory_judged(old));
}

// A command line it cannot run is refused with the reason and the usage status; a part is named
// as one of the parts, which the refusal lists.
TEST(BenchCommandLine, RefusesWhatItCannotRun) {
    const struct {
        std::vector<const char *> words;
        int status;
        const char *says; // on standard error; on standard output for status 0
    } cases[] = {
        {{"--sim", "x", "--only", "pints"},
         kUsage,
         "no part \"pints\"; the parts are idle, ping, points, stops, churn, writes, load, load-rt"},
        {{"--sim", "x", "--only", ""}, kUsage, "no part \"\""},
        {{"--sim", "x", "--only"}, kUsage, "--only needs a value"},
        {{"--sim"}, kUsage, "--sim needs a value"},
        {{"--quick"}, kUsage, "--sim PATH is needed"},
        {{"--sim", "x", "--qick"}, kUsage, "unknown option \"--qick\""},
        {{"--help"}, 0, "--only PART"},
        {{"--sim", "x", "--only", "load-rt"}, -1, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.says);
        Options o;
        std::string out, err;
        EXPECT_EQ(parse(c.words, &o, &out, &err), c.status);
        const std::string &said = c.status == 0 ? out : err;
        EXPECT_NE(said.find(c.says), std::string::npos) << said;
        if (c.status == kUsage) {
            EXPECT_NE(err.find("usage: velkor_bench"), std::string::npos) << err;
        }
    }
}

// The program itself: a misspelt part ends it with the usage status before anything runs, a run
// whose figures fail (against a simulator that serves nothing) ends with status 1 after its table,
// and a simulator that does not start ends it with status 2 and no table.
TEST(BenchCommandLine, ProgramExitsWithTheVerdict) {
    {
        SimProcess bench({VELKOR_BENCH_PATH}, args_of({"--sim", BENCH_STAND_IN_PATH, "--only", "pints"}), nullptr,
                         true);
        std::string line;
        EXPECT_TRUE(bench.wait_for("no part \"pints\"", &line));
        EXPECT_EQ(bench.wait_exit(), kUsage);
        EXPECT_EQ(bench.output().find("targets met"), std::string::npos) << bench.output();
    }
    {
        SimProcess bench({VELKOR_BENCH_PATH}, args_of({"--sim", BENCH_STAND_IN_PATH, "--only", "writes", "--quick"}),
                         nullptr, true);
        std::string line;
        EXPECT_TRUE(bench.wait_for("targets met", &line)) << bench.output();
        EXPECT_EQ(line, "0 of 2 targets met: FAILED (exit status 1)");
        EXPECT_EQ(bench.wait_exit(), Table::kNotMet);
        EXPECT_NE(bench.output().find("writes not done"), std::string::npos) << bench.output();
    }
    {
        setenv("BENCH_STAND_IN_FAILS", "1", 1);
        SimProcess bench({VELKOR_BENCH_PATH}, args_of({"--sim", BENCH_STAND_IN_PATH, "--only", "writes", "--quick"}),
                         nullptr, true);
        unsetenv("BENCH_STAND_IN_FAILS");
        EXPECT_TRUE(bench.wait_for("told to fail", nullptr)) << bench.output();
        EXPECT_EQ(bench.wait_exit(), kUsage);
        EXPECT_NE(bench.output().find("velkor_sim did not start:\nbench_stand_in: told to fail"), std::string::npos)
            << bench.output();
        EXPECT_EQ(bench.output().find("targets met"), std::string::npos) << bench.output();
    }
}
