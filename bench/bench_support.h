// bench_support.h - what velkor_bench measures with: clocks and percentiles, a process's CPU and
// memory from /proc, TCP helpers, where the ping's two sides run, velkor_sim as a child process
// and its console, the plain reference programs, memory windows, and the table of figures with
// its verdict.
#ifndef BENCH_SUPPORT_H
#define BENCH_SUPPORT_H

#include <pthread.h>
#include <sched.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "sim_process.h"
#include "simple_message.h"

namespace bench {

using Clock = std::chrono::steady_clock;

double since_us(Clock::time_point t0);
void sleep_ms(double ms);
// The p-quantile (0..1) of v, NAN for no values.
double percentile(std::vector<double> v, double p);

// ---- a process's CPU time and memory -------------------------------------------------------------

double cpu_seconds(pid_t pid);
double rss_mb(pid_t pid); // resident size
double vm_mb(pid_t pid);  // virtual size

// CPU of a process over a stretch of wall time, in % of one core.
struct CpuMeter {
    pid_t pid;
    double cpu0;
    Clock::time_point t0;
    explicit CpuMeter(pid_t p) : pid(p), cpu0(cpu_seconds(p)), t0(Clock::now()) {}
    double percent() const { return 100.0 * (cpu_seconds(pid) - cpu0) / (since_us(t0) / 1e6); }
};

// ---- TCP -------------------------------------------------------------------------------------------

int connect_to(int port); // loopback, TCP_NODELAY; -1 when refused
bool send_all(int fd, const std::string &bytes);
bool recv_exact(int fd, char *buf, size_t len);
// One whole simple message (its length word frames it).
bool recv_message(int fd, sm::Order order, sm::Message *out);

// ---- where the ping's two sides run ---------------------------------------------------------------

// On a virtual machine a wake-up across cores costs some 40 us more than one on the same core,
// and where the scheduler puts a server beside its client is a lottery drawn per process: the
// same echo answered in 19 us in one run and in 66 us in the next. So that the two servers of
// the ping are compared, not their draws, the pinging thread keeps to one core and the echo and
// velkor_sim to all the others: every round trip of either crosses cores the same way.
struct Placement {
    bool on = false;
    cpu_set_t client, servers;
    Placement();
    // In a child before it becomes a server.
    void server() const;
};
const Placement &placement();

// The calling thread keeps to the client's core while this lives.
class ClientCore {
  public:
    ClientCore();
    ~ClientCore();
    ClientCore(const ClientCore &) = delete;
    ClientCore &operator=(const ClientCore &) = delete;

  private:
    cpu_set_t old_;
    bool saved_ = false;
};

// ---- velkor_sim as a child process ---------------------------------------------------------------

// The console's counters (its command "counters"), by name. A name the console did not give
// (it did not answer, or gave no such counter) reads NAN, so that a figure made from it shows as
// missing instead of as 0.
struct Counters {
    std::map<std::string, double> values;
    double operator[](const std::string &name) const;
};

// A build profile as velkor_sim --list names it.
struct ProfileInfo {
    std::string name, family;
    int state_period_ms = 0;
    bool reference = false;
};
// The profiles of the velkor_sim at path; empty when it does not list them.
std::vector<ProfileInfo> list_profiles(const std::string &path);

// The benchmark cannot run: a program it needs did not start. main says why and ends with the
// status of a run that failed.
struct RunFailed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The simulator as a user runs it (tests/support/sim_process), with what the benchmark asks of its
// console. It is asked to quit at the end, and killed only if it does not.
class Sim {
  public:
    // Starts velkor_sim and waits until the driver listens on its ports; throws RunFailed, with
    // the simulator's output, when it does not. server: keep it off the ping client's core
    // (Placement).
    Sim(const std::string &path, const std::vector<std::string> &args, bool server = false);
    ~Sim();
    Sim(const Sim &) = delete;
    Sim &operator=(const Sim &) = delete;

    pid_t pid() const { return proc_.pid(); }
    const std::string &output() const { return proc_.output(); }
    // The real ports the driver listens on: {motion, state, io}.
    const int *ports() const { return ports_; }
    // The console's counters, after zeroing them when reset.
    Counters counters(bool reset = false);

  private:
    // Asks the console for the ports until the driver listens on them.
    bool await_ports();
    SimProcess proc_;
    int ports_[3] = {0, 0, 0};
};

// ---- reference programs ---------------------------------------------------------------------------

// A raw TCP echo on loopback in a process of its own: what a ping round trip costs without the
// simulator. Returns its port (throws RunFailed when it cannot listen); the process ends
// when its client goes.
int start_echo(pid_t *pid);

// A plain thread that wakes on a 4 ms grid (absolute sleeps), as an interpolation clock would,
// and records how late each wake-up is.
class TickRef {
  public:
    // fifo_priority 0: an ordinary thread.
    void start(int fifo_priority);
    void stop();
    size_t ticks() const { return late_us_.size(); }
    // Wake-ups that came a whole period or more late: ticks the thread missed.
    size_t missed() const;
    double late_p99_us() const { return percentile(late_us_, 0.99); }
    // Wake-ups a controller tick (1 ms) or more late: a task that sleeps whole ticks loses one.
    size_t late_by_ms() const;
    bool fifo() const { return fifo_; }

  private:
    static constexpr long kPeriodNs = 4000000;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::vector<double> late_us_;
    bool fifo_ = false;
};

// ---- memory windows -----------------------------------------------------------------------------

// What the last `window` steps of a series of levels added (its last level less the one `window`
// steps before it); NAN when the window is empty or reaches back before the series, so that a
// figure with nothing to compare shows as missing instead of as a level compared with itself.
double growth_over_last(const std::vector<double> &levels, size_t window);

// ---- the table -----------------------------------------------------------------------------------

// The figures of a run, each with its reference and target, and the verdict over them.
class Table {
  public:
    // Exit status: every target met and every figure given, a target not met or a figure missing.
    static constexpr int kAllMet = 0, kNotMet = 1;

    // A figure with its reference and target. met: 1 met, 0 not met, -1 no target. A figure whose
    // value is missing (NAN: it was not measured) prints "no data" and fails, with a target or
    // without; a figure of a run that broke off (broke) prints why and fails, whatever its value.
    void row(const std::string &figure, double value, double reference, bool ratio, const std::string &target, int met,
             int precision = 1);
    // The number of rows so far: a mark for broke().
    size_t mark() const { return rows_.size(); }
    // The rows added since mark come from a run that broke off (why): each of them fails.
    void broke(size_t mark, const std::string &why);
    // Prints the table and a summary line to out; the exit status (kAllMet only when there are
    // figures, every one of them is given and every target is met).
    int print(FILE *out) const;

  private:
    struct Row {
        std::string figure;
        double value = NAN, reference = NAN;
        bool ratio = false; // print value / reference
        std::string target;
        int met = -1; // 1 met, 0 not met, -1 no target
        int precision = 1;
        std::string broke; // the run it comes from broke off: why
    };
    // The last column: whether the target was met, and why not when the figure cannot be judged.
    static std::string verdict(const Row &r);
    static bool fails(const Row &r);
    std::vector<Row> rows_;
};

} // namespace bench

#endif
