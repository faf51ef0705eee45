// bench_support.cpp - what velkor_bench measures with (see bench_support.h).
#include "bench_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace bench {

// Takes the benchmark's measurements and turns them into a table with an exit status. A reading
// that cannot be had becomes NAN rather than 0; it passes through percentile, Counters and
// growth_over_last and ends in Table, where it fails its row. Sim and start_echo put the two ping
// servers in processes of their own, and Placement, worked out once per process on first use,
// keeps them off the core that ClientCore gives the pinging thread. TickRef gathers its samples in
// a thread, so they are to be read after stop().
double since_us(Clock::time_point t0) { return std::chrono::duration<double, std::micro>(Clock::now() - t0).count(); }

void sleep_ms(double ms) { std::this_thread::sleep_for(std::chrono::microseconds(static_cast<int64_t>(ms * 1000))); }

double percentile(std::vector<double> v, double p) {
    if (v.empty()) {
        return NAN;
    }
    std::sort(v.begin(), v.end());
    size_t k = static_cast<size_t>(std::ceil(p * static_cast<double>(v.size())));
    return v[std::min(v.size() - 1, k == 0 ? 0 : k - 1)];
}

// ---- a process's CPU time and memory -------------------------------------------------------------

double cpu_seconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The program name stands in parentheses and may itself hold spaces or a ")", so the fields
    // are counted from the last one. A process that is gone gives empty text and so NAN.
    size_t close = text.rfind(')');
    if (close == std::string::npos) {
        return NAN;
    }
    std::istringstream fields(text.substr(close + 2));
    std::string f;
    double utime = 0, stime = 0;
    // i follows the numbering of proc's stat fields: the text now starts at field 3, the state,
    // and fields 14 and 15 are user and system time in clock ticks.
    for (int i = 3; fields >> f; i++) {
        if (i == 14) {
            utime = std::stod(f);
        } else if (i == 15) {
            stime = std::stod(f);
            break;
        }
    }
    return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A size line of /proc/<pid>/status ("VmRSS:", "VmSize:"), in MB.
static double status_mb(pid_t pid, const std::string &key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        // True only when the line begins with key. stod then skips the blanks and stops before
        // "kB", and 1024 turns kB into MB.
        if (line.rfind(key, 0) == 0) {
            return std::stod(line.substr(key.size())) / 1024.0;
        }
    }
    return NAN;
}

double rss_mb(pid_t pid) { return status_mb(pid, "VmRSS:"); }

double vm_mb(pid_t pid) { return status_mb(pid, "VmSize:"); }

// ---- TCP -------------------------------------------------------------------------------------------

int connect_to(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    // Without this, Nagle's algorithm could hold a small request back until earlier data is
    // acknowledged, which would distort the round trips.
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

bool send_all(int fd, const std::string &bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        // send may take just part of the bytes, hence the loop. MSG_NOSIGNAL makes a closed peer
        // an error here instead of a SIGPIPE that ends the process.
        ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    return true;
}

bool recv_exact(int fd, char *buf, size_t len) {
    size_t got = 0;
    while (got < len) {
        ssize_t n = recv(fd, buf + got, len - got, 0);
        // 0 means the peer closed, a negative value an error or a receive timeout. What had
        // arrived by then stays in buf, but the caller is not told how much.
        if (n <= 0) {
            return false;
        }
        got += static_cast<size_t>(n);
    }
    return true;
}

bool recv_message(int fd, sm::Order order, sm::Message *out) {
    char prefix[4];
    if (!recv_exact(fd, prefix, sizeof prefix)) {
        return false;
    }
    std::string bytes(prefix, sizeof prefix);
    int32_t length = sm::get_i32(bytes, 0, order);
    // The length counts the bytes after its own word. It is checked while still signed, so that a
    // negative or huge value never becomes a buffer size; a length of 12 gives a buffer of 16
    // bytes, filled from offset 4.
    if (length < 12 || length > 548) {
        return false;
    }
    bytes.resize(4 + static_cast<size_t>(length));
    if (!recv_exact(fd, &bytes[4], static_cast<size_t>(length))) {
        return false;
    }
    *out = sm::decode(bytes, order);
    return true;
}

// ---- where the ping's two sides run ---------------------------------------------------------------

Placement::Placement() {
    cpu_set_t all;
    CPU_ZERO(&client);
    CPU_ZERO(&servers);
    // With a single core, or an unreadable mask, on stays false and neither side is pinned.
    if (sched_getaffinity(0, sizeof all, &all) != 0 || CPU_COUNT(&all) < 2) {
        return;
    }
    bool first = true;
    for (int cpu = 0; cpu < CPU_SETSIZE; cpu++) {
        if (CPU_ISSET(cpu, &all)) {
            // The first allowed core goes to the client and the rest to the servers: of cores 2, 3
            // and 5 the client gets 2. Starting from the allowed mask respects a run already
            // confined to some cores.
            CPU_SET(cpu, first ? &client : &servers);
            first = false;
        }
    }
    on = true;
}

// Pid 0 is the calling thread. Threads and programs it starts later inherit the mask, so this has
// to come before the server starts any.
void Placement::server() const {
    if (on) {
        sched_setaffinity(0, sizeof servers, &servers);
    }
}

const Placement &placement() {
    static const Placement p;
    return p;
}

ClientCore::ClientCore() {
    // placement() is called before this thread is narrowed to one core. On first use it reads the
    // thread's mask, and after the narrowing it would find one core and switch itself off.
    saved_ = pthread_getaffinity_np(pthread_self(), sizeof old_, &old_) == 0 && placement().on;
    if (saved_) {
        pthread_setaffinity_np(pthread_self(), sizeof placement().client, &placement().client);
    }
}

ClientCore::~ClientCore() {
    if (saved_) {
        pthread_setaffinity_np(pthread_self(), sizeof old_, &old_);
    }
}

// ---- velkor_sim as a child process ---------------------------------------------------------------

double Counters::operator[](const std::string &name) const {
    // find instead of the map's own [], which would insert a 0 for an unknown name.
    auto it = values.find(name);
    return it == values.end() ? NAN : it->second;
}

std::vector<ProfileInfo> list_profiles(const std::string &path) {
    SimProcess proc({path}, {"--list"});
    std::vector<ProfileInfo> out;
    std::string line;
    while (proc.wait_for(" state period ", &line, 10000)) {
        char name[128], family[64];
        int period = 0;
        // The widths leave room for the terminating zero in both arrays. A line that does not
        // yield all three fields is skipped.
        if (sscanf(line.c_str(), " %127s %63s controller, state period %d ms", name, family, &period) == 3) {
            out.push_back(ProfileInfo{name, family, period, line.find("(reference)") != std::string::npos});
        }
    }
    proc.wait_exit(5000);
    return out;
}

Sim::Sim(const std::string &path, const std::vector<std::string> &args, bool server)
    : proc_({path}, args, [server] {
          if (server) {
              placement().server();
          }
      }) {
    if (!await_ports()) {
        // What it said before it ended (a port it could not open, say), up to the end of its output.
        proc_.wait_for(std::string(1, '\0'), nullptr, 2000);
        // Throwing from the constructor means ~Sim does not run, so no "quit" is sent; the member
        // proc_ is still destroyed.
        throw RunFailed("velkor_sim did not start:\n" + proc_.output());
    }
}

Sim::~Sim() {
    if (proc_.say("quit")) {
        proc_.wait_exit(5000);
    }
}

bool Sim::await_ports() {
    int *out = ports_;
    std::string line;
    // Until the driver has opened its ports the answer names none that can be used (or says that
    // they are not open yet).
    for (int i = 0; i < 300; i++) {
        // Up to 300 tries with 50 ms between them, so a driver that answers but does not open its
        // ports is given at least 15 s. A console that fails to answer ends the wait at once.
        if (!proc_.say("ports") || !proc_.wait_for("ports:", &line, 10000, false)) {
            return false;
        }
        if (sscanf(line.c_str(), "ports: motion %d state %d io %d", &out[0], &out[1], &out[2]) == 3 && out[0] > 0 &&
            out[1] > 0 && out[2] > 0) {
            // A port number alone does not prove that anyone listens, so the state port is tried
            // with a connection that is closed again at once.
            int fd = connect_to(out[1]);
            if (fd >= 0) {
                close(fd);
                return true;
            }
        }
        sleep_ms(50);
    }
    return false;
}

Counters Sim::counters(bool reset) {
    Counters out;
    std::string line;
    if (!proc_.say(reset ? "counters reset" : "counters") || !proc_.wait_for("counters:", &line, 10000, false)) {
        fprintf(stderr, "velkor_bench: velkor_sim did not answer \"counters\"\n");
        return out;
    }
    // Skips the 9 characters of "counters:"; pairs of name and number follow, and reading stops at
    // the first pair that does not parse.
    std::istringstream words(line.substr(9));
    std::string name;
    double value;
    while (words >> name >> value) {
        out.values[name] = value;
    }
    return out;
}

// ---- reference programs ---------------------------------------------------------------------------

int start_echo(pid_t *pid) {
    int lfd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The port in addr is 0, so the kernel picks a free one and getsockname reads it back.
    // Listening before the fork lets the parent connect at once, even if the child has not reached
    // accept yet.
    if (bind(lfd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(lfd, 1) != 0 ||
        getsockname(lfd, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
        close(lfd);
        throw RunFailed(std::string("the echo could not listen: ") + strerror(errno));
    }
    *pid = fork();
    if (*pid == 0) {
        placement().server();
        int fd = accept(lfd, nullptr, nullptr);
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        char buf[4096];
        for (;;) {
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0 || send(fd, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n) {
                // _exit, not exit: the child holds a copy of the parent's stdio buffers, and
                // flushing them here would print their text twice.
                _exit(0);
            }
        }
    }
    close(lfd);
    return ntohs(addr.sin_port);
}

// Any earlier thread must have been stopped first: assigning to a std::thread that is still
// joinable ends the program.
void TickRef::start(int fifo_priority) {
    stop_ = false;
    late_us_.clear();
    thread_ = std::thread([this, fifo_priority] {
        if (fifo_priority > 0) {
            sched_param param{};
            param.sched_priority = fifo_priority;
            // The system may refuse real-time priority; the thread then carries on as an ordinary
            // one and fifo() tells which it was.
            fifo_ = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
        }
        timespec next;
        clock_gettime(CLOCK_MONOTONIC, &next);
        while (!stop_) {
            // The next wake-up is counted from the last grid point, not from now, so lateness does
            // not add up over the run.
            next.tv_nsec += kPeriodNs;
            if (next.tv_nsec >= 1000000000) {
                next.tv_nsec -= 1000000000;
                next.tv_sec++;
            }
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
            timespec now;
            clock_gettime(CLOCK_MONOTONIC, &now);
            double late = static_cast<double>(now.tv_sec - next.tv_sec) * 1e6 +
                          static_cast<double>(now.tv_nsec - next.tv_nsec) / 1e3;
            // Stored before the loop below reduces it, so the sample keeps the full lateness.
            late_us_.push_back(late);
            // A wake-up later than a whole period has missed that tick: keep to the grid.
            while (late >= kPeriodNs / 1000.0) {
                // Passes over grid points already gone. A wake-up 9 ms late moves next on by two
                // periods, leaving late at 1 ms, and the following sleep lasts about 3 ms instead
                // of returning at once.
                next.tv_nsec += kPeriodNs;
                if (next.tv_nsec >= 1000000000) {
                    next.tv_nsec -= 1000000000;
                    next.tv_sec++;
                }
                late -= kPeriodNs / 1000.0;
            }
        }
    });
}

void TickRef::stop() {
    // The thread notices this after its current sleep, normally within 4 ms. Once joined, late_us_
    // has no writer left and can be read without a lock.
    stop_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
}

size_t TickRef::missed() const {
    return static_cast<size_t>(
        std::count_if(late_us_.begin(), late_us_.end(), [](double l) { return l >= kPeriodNs / 1000.0; }));
}

size_t TickRef::late_by_ms() const {
    return static_cast<size_t>(std::count_if(late_us_.begin(), late_us_.end(), [](double l) { return l >= 1000.0; }));
}

// ---- memory windows -----------------------------------------------------------------------------

double growth_over_last(const std::vector<double> &levels, size_t window) {
    // n levels hold n - 1 steps, so the window must be smaller than n. For levels 50, 52, 53, 53.2
    // and a window of 2 the result is 53.2 - 52 = 1.2.
    if (window == 0 || window >= levels.size()) {
        return NAN;
    }
    return levels.back() - levels[levels.size() - 1 - window];
}

// ---- the table -----------------------------------------------------------------------------------

namespace {

std::string num(double v, int precision) {
    if (std::isnan(v)) {
        return "-";
    }
    char buf[32];
    snprintf(buf, sizeof buf, "%.*f", precision, v);
    return buf;
}

} // namespace

void Table::row(const std::string &figure, double value, double reference, bool ratio, const std::string &target,
                int met, int precision) {
    rows_.push_back(Row{figure, value, reference, ratio, target, met, precision, ""});
}

void Table::broke(size_t mark, const std::string &why) {
    // Runs to the end of the table, so it has to be called before rows of another run are added. A
    // second call replaces the reason given by the first.
    for (size_t i = mark; i < rows_.size(); i++) {
        rows_[i].broke = why;
    }
}

std::string Table::verdict(const Row &r) {
    // Comes first because a figure from a broken run proves nothing, even when its value meets the
    // target.
    if (!r.broke.empty()) {
        return r.met < 0 ? "(" + r.broke + ")" : "NO: " + r.broke;
    }
    if (std::isnan(r.value)) {
        return "no data";
    }
    if (r.met < 0) {
        return "";
    }
    return r.met ? "yes" : "NO";
}

// A row without a target passes as long as it has a value and its run did not break off.
bool Table::fails(const Row &r) { return !r.broke.empty() || std::isnan(r.value) || r.met == 0; }

int Table::print(FILE *out) const {
    fprintf(out, "\n%-58s %10s %10s %7s  %-26s %s\n", "figure", "value", "reference", "ratio", "target", "met");
    fprintf(out, "%s\n", std::string(120, '-').c_str());
    int targets = 0, met = 0, missing = 0, failing = 0;
    for (const Row &r : rows_) {
        std::string ratio = r.ratio && !std::isnan(r.value) && !std::isnan(r.reference) && r.reference != 0
                                ? num(r.value / r.reference, 2)
                                : "-";
        fprintf(out, "%-58s %10s %10s %7s  %-26s %s\n", r.figure.c_str(), num(r.value, r.precision).c_str(),
                num(r.reference, r.precision).c_str(), ratio.c_str(), r.target.c_str(), verdict(r).c_str());
        targets += r.met >= 0 ? 1 : 0;
        // Counts rows with a target only, while failing covers all rows. So "2 of 2 targets met"
        // can still end in FAILED when a row without a target has no data.
        met += r.met >= 0 && !fails(r) ? 1 : 0;
        missing += std::isnan(r.value) ? 1 : 0;
        failing += fails(r) ? 1 : 0;
    }
    fprintf(out, "%d of %d targets met", met, targets);
    if (missing > 0) {
        fprintf(out, ", %d figure%s without data", missing, missing == 1 ? "" : "s");
    }
    // An empty table has no failing row, yet it must not pass for a success.
    const int status = rows_.empty() || failing > 0 ? kNotMet : kAllMet;
    if (rows_.empty()) {
        fprintf(out, ": nothing was measured");
    }
    if (status == kAllMet) {
        fprintf(out, ": passed\n");
    } else {
        fprintf(out, ": FAILED (exit status %d)\n", status);
    }
    fflush(out);
    return status;
}

} // namespace bench
