// velkor_bench - how well velkor_sim keeps the controller's time in real time, measured beside
// plain reference programs that run at the same moment on the same machine, so that the noise of
// a shared machine shows in both and cancels in their ratio.
//
// It starts velkor_sim as a user does (its console on a pipe, free ports) and drives it with
// clients written for this program:
//   1. idle: CPU of a velkor_sim without clients, beside a plain process that wakes every 10 ms
//      (the driver's status poll, the one thing that must still wake);
//   2. ping: round trips of a ping on the motion port, beside a raw loopback TCP echo in a
//      process of its own, interleaved ten by ten; the pinging thread keeps to one core and both
//      servers to the others (see Placement);
//   3. points: a motion client streams a trajectory of points 4 ms apart (one per interpolation
//      period), resending a point answered busy after 1 ms; points accepted per second, and the
//      ticks at which the robot stood still inside the motion (from the simulator's counters),
//      beside a plain 4 ms tick thread;
//   4. memory under connection churn: I/O clients that connect, read a signal and leave, one at
//      a time, in rounds; RSS after each round, which must stay once the logs are full;
//   5. load, without and with --realtime: the 4 ms build, four state clients and a streaming
//      motion client for a minute, beside a plain 4 ms tick thread (real-time too in the second
//      run, when allowed): missed ticks (the increment-move task came back to the clock late),
//      doubled ticks (two moves in one tick), still ticks, the state period each client sees, CPU,
//      and memory growth over the last quarter of the run.
// The table at the end gives each figure, its reference, their ratio and the target.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sim_process.h"
#include "simple_message.h"

namespace {

using Clock = std::chrono::steady_clock;

double since_us(Clock::time_point t0) {
    return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

void sleep_ms(double ms) { std::this_thread::sleep_for(std::chrono::microseconds(static_cast<int64_t>(ms * 1000))); }

double percentile(std::vector<double> v, double p) {
    if (v.empty()) {
        return NAN;
    }
    std::sort(v.begin(), v.end());
    size_t k = static_cast<size_t>(std::ceil(p * static_cast<double>(v.size())));
    return v[std::min(v.size() - 1, k == 0 ? 0 : k - 1)];
}

// ---- a process's CPU time and resident memory --------------------------------------------------

double cpu_seconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t close = text.rfind(')');
    if (close == std::string::npos) {
        return NAN;
    }
    std::istringstream fields(text.substr(close + 2));
    std::string f;
    double utime = 0, stime = 0;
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

double rss_mb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stod(line.substr(6)) / 1024.0;
        }
    }
    return NAN;
}

// CPU of a process over a stretch of wall time, in % of one core.
struct CpuMeter {
    pid_t pid;
    double cpu0;
    Clock::time_point t0;
    explicit CpuMeter(pid_t p) : pid(p), cpu0(cpu_seconds(p)), t0(Clock::now()) {}
    double percent() const { return 100.0 * (cpu_seconds(pid) - cpu0) / (since_us(t0) / 1e6); }
};

// ---- TCP -----------------------------------------------------------------------------------------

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
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

bool send_all(int fd, const std::string &bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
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
        if (n <= 0) {
            return false;
        }
        got += static_cast<size_t>(n);
    }
    return true;
}

// One whole simple message (its length word frames it).
bool recv_message(int fd, sm::Order order, sm::Message *out) {
    char prefix[4];
    if (!recv_exact(fd, prefix, sizeof prefix)) {
        return false;
    }
    std::string bytes(prefix, sizeof prefix);
    int32_t length = sm::get_i32(bytes, 0, order);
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

// ---- where the ping's two sides run ------------------------------------------------------------------

// On a virtual machine a wake-up across cores costs some 40 us more than one on the same core,
// and where the scheduler puts a server beside its client is a lottery drawn per process: the
// same echo answered in 19 us in one run and in 66 us in the next. So that the two servers of
// the ping are compared, not their draws, the pinging thread keeps to one core and the echo and
// velkor_sim to all the others: every round trip of either crosses cores the same way.
struct Placement {
    bool on = false;
    cpu_set_t client, servers;
    Placement() {
        cpu_set_t all;
        CPU_ZERO(&client);
        CPU_ZERO(&servers);
        if (sched_getaffinity(0, sizeof all, &all) != 0 || CPU_COUNT(&all) < 2) {
            return;
        }
        bool first = true;
        for (int cpu = 0; cpu < CPU_SETSIZE; cpu++) {
            if (CPU_ISSET(cpu, &all)) {
                CPU_SET(cpu, first ? &client : &servers);
                first = false;
            }
        }
        on = true;
    }
    // In a child before it becomes a server.
    void server() const {
        if (on) {
            sched_setaffinity(0, sizeof servers, &servers);
        }
    }
};

const Placement &placement() {
    static const Placement p;
    return p;
}

// The calling thread keeps to the client's core while this lives.
class ClientCore {
  public:
    ClientCore() {
        saved_ = pthread_getaffinity_np(pthread_self(), sizeof old_, &old_) == 0 && placement().on;
        if (saved_) {
            pthread_setaffinity_np(pthread_self(), sizeof placement().client, &placement().client);
        }
    }
    ~ClientCore() {
        if (saved_) {
            pthread_setaffinity_np(pthread_self(), sizeof old_, &old_);
        }
    }
    ClientCore(const ClientCore &) = delete;
    ClientCore &operator=(const ClientCore &) = delete;

  private:
    cpu_set_t old_;
    bool saved_ = false;
};

// ---- velkor_sim as a child process ---------------------------------------------------------------

// The simulator as a user runs it (tests/support/sim_process), with what the benchmark asks of its
// console. It is asked to quit at the end, and killed only if it does not.
class Sim {
  public:
    // server: keep it off the ping client's core (Placement).
    Sim(const std::string &path, const std::vector<std::string> &args, bool server = false)
        : proc_({path}, args, [server] {
              if (server) {
                  placement().server();
              }
          }) {}
    ~Sim() {
        if (proc_.say("quit")) {
            proc_.wait_exit(5000);
        }
    }
    Sim(const Sim &) = delete;
    Sim &operator=(const Sim &) = delete;

    pid_t pid() const { return proc_.pid(); }
    const std::string &output() const { return proc_.output(); }

    // The real ports once the driver listens on them: {motion, state, io}.
    bool ports(int out[3]) {
        std::string line;
        for (int i = 0; i < 300; i++) {
            if (!proc_.say("ports") || !proc_.wait_for("ports: motion ", &line, 10000, false)) {
                return false;
            }
            if (sscanf(line.c_str(), "ports: motion %d state %d io %d", &out[0], &out[1], &out[2]) == 3 && out[0] > 0 &&
                out[1] > 0 && out[2] > 0) {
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

    // The console's counters, by name.
    std::map<std::string, double> counters(bool reset = false) {
        std::map<std::string, double> out;
        std::string line;
        if (!proc_.say(reset ? "counters reset" : "counters") || !proc_.wait_for("counters:", &line, 10000, false)) {
            return out;
        }
        std::istringstream words(line.substr(9));
        std::string name;
        double value;
        while (words >> name >> value) {
            out[name] = value;
        }
        return out;
    }

  private:
    SimProcess proc_;
};

// ---- reference programs ---------------------------------------------------------------------------

// A raw TCP echo on loopback in a process of its own: what a ping round trip costs without the
// simulator. Returns its port; the process ends when its client goes.
int start_echo(pid_t *pid) {
    int lfd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(lfd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(lfd, 1) != 0 ||
        getsockname(lfd, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
        perror("velkor_bench: echo");
        exit(1);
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
                _exit(0);
            }
        }
    }
    close(lfd);
    return ntohs(addr.sin_port);
}

// A plain thread that wakes on a 4 ms grid (absolute sleeps), as an interpolation clock would,
// and records how late each wake-up is.
class TickRef {
  public:
    // fifo_priority 0: an ordinary thread.
    void start(int fifo_priority) {
        stop_ = false;
        late_us_.clear();
        thread_ = std::thread([this, fifo_priority] {
            if (fifo_priority > 0) {
                sched_param param{};
                param.sched_priority = fifo_priority;
                fifo_ = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
            }
            timespec next;
            clock_gettime(CLOCK_MONOTONIC, &next);
            while (!stop_) {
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
                late_us_.push_back(late);
                // A wake-up later than a whole period has missed that tick: keep to the grid.
                while (late >= kPeriodNs / 1000.0) {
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
    void stop() {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    size_t ticks() const { return late_us_.size(); }
    // Wake-ups that came a whole period or more late: ticks the thread missed.
    size_t missed() const {
        return static_cast<size_t>(std::count_if(late_us_.begin(), late_us_.end(),
                                                 [](double l) { return l >= kPeriodNs / 1000.0; }));
    }
    double late_p99_us() const { return percentile(late_us_, 0.99); }
    // Wake-ups a controller tick (1 ms) or more late: a task that sleeps whole ticks loses one.
    size_t late_by_ms() const {
        return static_cast<size_t>(std::count_if(late_us_.begin(), late_us_.end(), [](double l) { return l >= 1000.0; }));
    }
    bool fifo() const { return fifo_; }

  private:
    static constexpr long kPeriodNs = 4000000;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::vector<double> late_us_;
    bool fifo_ = false;
};

// ---- clients of the driver --------------------------------------------------------------------------

const sm::Order kOrder = sm::native_order();

// The default robot's axes: 8192 x 100 pulses per turn; a smooth back-and-forth of axis 0 of
// 0.2 rad over 2 s, at rest at every even second.
constexpr double kAmplitude = 0.2, kCycleS = 2.0, kPi = 3.14159265358979323846;

sm::JointTrajPt point_at(int k) {
    // The driver truncates the time to whole milliseconds: half a millisecond on top keeps the
    // float's rounding from taking a point to the millisecond before.
    const double t = 0.004 * k, w = 2 * kPi / kCycleS;
    sm::JointTrajPt p;
    p.sequence = k;
    p.valid_fields = sm::VALID_TIME | sm::VALID_POSITION | sm::VALID_VELOCITY;
    p.time = static_cast<float>(t + 0.0005);
    p.pos[0] = static_cast<float>(kAmplitude * (1 - std::cos(w * t)) / 2);
    p.vel[0] = static_cast<float>(kAmplitude * w * std::sin(w * t) / 2);
    return p;
}

struct MotionClient {
    int fd = -1;
    ~MotionClient() {
        if (fd >= 0) {
            close(fd);
        }
    }
    bool request(const std::string &bytes, sm::MotionReply *reply) {
        sm::Message m;
        if (!send_all(fd, bytes) || !recv_message(fd, kOrder, &m)) {
            return false;
        }
        *reply = sm::motion_reply(m);
        return true;
    }
    bool command(int32_t code, sm::MotionReply *reply) {
        sm::MotionCtrl c;
        c.command = code;
        return request(sm::motion_ctrl_request(kOrder, c), reply);
    }
    // Streams points 0..count-1, each resent 1 ms after a busy answer. The times at which the
    // points were accepted go to accepted. False when the driver refused a point or went away.
    bool stream(int count, std::vector<double> *accepted, Clock::time_point t0, const std::atomic<bool> *stop = nullptr) {
        for (int k = 0; k < count && (stop == nullptr || !*stop); k++) {
            const std::string bytes = sm::joint_traj_pt_request(kOrder, point_at(k));
            for (;;) {
                sm::MotionReply r;
                if (!request(bytes, &r)) {
                    return false;
                }
                if (r.result == sm::RESULT_SUCCESS) {
                    accepted->push_back(since_us(t0));
                    break;
                }
                if (r.result != sm::RESULT_BUSY) {
                    fprintf(stderr, "velkor_bench: point %d refused: result %d sub-code %d\n", k, r.result, r.subcode);
                    return false;
                }
                sleep_ms(1);
            }
        }
        return true;
    }
    // Waits until the queue is empty and a few ticks more, so the last move has been executed.
    void wait_until_still() {
        sm::MotionReply r;
        for (int i = 0; i < 2000; i++) {
            if (!command(sm::CMD_CHECK_QUEUE_CNT, &r) || (r.result == sm::RESULT_SUCCESS && r.subcode == 0)) {
                break;
            }
            sleep_ms(2);
        }
        sleep_ms(50);
    }
};

bool start_motion(MotionClient *client, int port) {
    client->fd = connect_to(port);
    sm::MotionReply r;
    if (client->fd < 0 || !client->command(sm::CMD_START_TRAJ_MODE, &r)) {
        fprintf(stderr, "velkor_bench: no motion connection\n");
        return false;
    }
    if (r.result != sm::RESULT_SUCCESS) {
        fprintf(stderr, "velkor_bench: trajectory mode refused: result %d sub-code %d\n", r.result, r.subcode);
        return false;
    }
    return true;
}

// A state client: reads the stream and keeps the arrival time of each robot status, the last
// message of every period.
struct StateClient {
    std::vector<double> status_at_us;
    std::thread thread;
    void run(int port, const std::atomic<bool> &stop, Clock::time_point t0) {
        thread = std::thread([this, port, &stop, t0] {
            int fd = connect_to(port);
            if (fd < 0) {
                return;
            }
            timeval tv{0, 200000};
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            sm::Message m;
            while (!stop) {
                if (recv_message(fd, kOrder, &m)) {
                    if (m.type() == sm::ROBOT_STATUS) {
                        status_at_us.push_back(since_us(t0));
                    }
                } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
                    break;
                }
            }
            close(fd);
        });
    }
    // Periods between statuses that arrived after from_us, in ms.
    std::vector<double> periods_ms(double from_us) const {
        std::vector<double> out;
        for (size_t i = 1; i < status_at_us.size(); i++) {
            if (status_at_us[i - 1] >= from_us) {
                out.push_back((status_at_us[i] - status_at_us[i - 1]) / 1000.0);
            }
        }
        return out;
    }
};

// ---- the table -----------------------------------------------------------------------------------

struct Row {
    std::string figure;
    double value = NAN, reference = NAN;
    bool ratio = false; // print value / reference
    std::string target;
    int met = -1; // 1 met, 0 not met, -1 no target
    int precision = 1;
};

std::vector<Row> g_rows;

void row(const std::string &figure, double value, double reference, bool ratio, const std::string &target, int met,
         int precision = 1) {
    g_rows.push_back(Row{figure, value, reference, ratio, target, met, precision});
}

std::string num(double v, int precision) {
    if (std::isnan(v)) {
        return "-";
    }
    char buf[32];
    snprintf(buf, sizeof buf, "%.*f", precision, v);
    return buf;
}

void print_table() {
    printf("\n%-58s %10s %10s %7s  %-26s %s\n", "figure", "value", "reference", "ratio", "target", "met");
    printf("%s\n", std::string(120, '-').c_str());
    for (const Row &r : g_rows) {
        std::string ratio = r.ratio && !std::isnan(r.value) && !std::isnan(r.reference) && r.reference != 0
                                ? num(r.value / r.reference, 2)
                                : "-";
        printf("%-58s %10s %10s %7s  %-26s %s\n", r.figure.c_str(), num(r.value, r.precision).c_str(),
               num(r.reference, r.precision).c_str(), ratio.c_str(), r.target.c_str(),
               r.met < 0 ? "" : r.met ? "yes" : "NO");
    }
    fflush(stdout);
}

struct Options {
    std::string sim;
    std::string drive_root = "build/bench-drives";
    int idle_s = 30;
    int pings = 10000;
    int points_s = 10;
    int churn = 4000;      // connections per round
    int churn_rounds = 12; // memory levels out after about 40 000 connections
    int load_s = 60;
    bool quick = false;
    std::string only; // run one part only: idle, ping, points, churn, load, load-rt
    bool part(const char *name) const { return only.empty() || only == name; }
};

std::vector<std::string> sim_args(const Options &o, const std::string &profile, bool realtime) {
    std::vector<std::string> a = {"--profile", profile, "--port-base", "0", "--drive-root", o.drive_root, "--quiet"};
    if (realtime) {
        a.push_back("--realtime");
    }
    return a;
}

// ---- 1. idle ----------------------------------------------------------------------------------------

void bench_idle(const Options &o) {
    printf("idle: velkor_sim without clients for %d s, beside a plain 10 ms poll loop...\n", o.idle_s);
    fflush(stdout);
    Sim sim(o.sim, sim_args(o, "current-1.9.12", false));
    int ports[3];
    if (!sim.ports(ports)) {
        fprintf(stderr, "velkor_bench: velkor_sim did not start:\n%s", sim.output().c_str());
        exit(1);
    }
    sleep_ms(1000);
    pid_t poll_pid = fork();
    if (poll_pid == 0) {
        timespec next;
        clock_gettime(CLOCK_MONOTONIC, &next);
        for (;;) {
            next.tv_nsec += 10000000;
            if (next.tv_nsec >= 1000000000) {
                next.tv_nsec -= 1000000000;
                next.tv_sec++;
            }
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        }
    }
    CpuMeter sim_cpu(sim.pid()), ref_cpu(poll_pid);
    sleep_ms(o.idle_s * 1000.0);
    double s = sim_cpu.percent(), r = ref_cpu.percent();
    kill(poll_pid, SIGKILL);
    waitpid(poll_pid, nullptr, 0);
    row("CPU idle, no client (% of a core)", s, r, true, "< 0.8 %", s < 0.8, 2);
}

// ---- 2. ping, 3. points, 4. churn -------------------------------------------------------------------

void bench_ping_points_churn(const Options &o) {
    Sim sim(o.sim, sim_args(o, "current-1.9.12", false), true);
    int ports[3];
    if (!sim.ports(ports)) {
        fprintf(stderr, "velkor_bench: velkor_sim did not start:\n%s", sim.output().c_str());
        exit(1);
    }

    if (o.part("ping")) {
        printf("ping: %d round trips on the motion port and as many to a raw loopback echo...\n", o.pings);
        fflush(stdout);
        pid_t echo_pid;
        int echo_port = start_echo(&echo_pid);
        ClientCore core;
        int echo = connect_to(echo_port), motion = connect_to(ports[0]);
        const std::string ping = sm::ping_request(kOrder);
        std::vector<double> sim_us, ref_us;
        char buf[64];
        bool ok = echo >= 0 && motion >= 0;
        // Warm-up, not counted: the driver creates the motion connection's tasks as the client
        // connects, and the first round trips of both sides touch code and memory for the first
        // time.
        for (int i = 0; ok && i < 1000; i++) {
            ok = send_all(i % 2 == 0 ? motion : echo, ping) && recv_exact(i % 2 == 0 ? motion : echo, buf, ping.size());
        }
        for (int block = 0; ok && block < o.pings / 10; block++) {
            for (int which = 0; ok && which < 2; which++) {
                int fd = which == 0 ? motion : echo;
                for (int i = 0; ok && i < 10; i++) {
                    auto t0 = Clock::now();
                    ok = send_all(fd, ping) && recv_exact(fd, buf, ping.size());
                    (which == 0 ? sim_us : ref_us).push_back(since_us(t0));
                }
            }
        }
        if (!ok) {
            fprintf(stderr, "velkor_bench: a ping went unanswered\n");
        }
        close(echo);
        close(motion);
        waitpid(echo_pid, nullptr, 0);
        double p50 = percentile(sim_us, 0.5), r50 = percentile(ref_us, 0.5);
        double p99 = percentile(sim_us, 0.99), r99 = percentile(ref_us, 0.99);
        row("ping round trip p50 (us)", p50, r50, true, "-", -1);
        row("ping round trip p99 (us)", p99, r99, true, "ratio <= 1.5", p99 / r99 <= 1.5);
        sleep_ms(200); // the motion connection closes
    }

    if (o.part("points")) {
        printf("points: a trajectory of %d s streamed 4 ms apart...\n", o.points_s);
        fflush(stdout);
        MotionClient motion;
        if (!start_motion(&motion, ports[0])) {
            exit(1);
        }
        sim.counters(true);
        TickRef ref;
        ref.start(0);
        std::vector<double> accepted;
        const int count = o.points_s * 250 + 1;
        auto t0 = Clock::now();
        bool ok = motion.stream(count, &accepted, t0);
        motion.wait_until_still();
        ref.stop();
        auto c = sim.counters();
        if (!ok || accepted.size() < 2) {
            fprintf(stderr, "velkor_bench: the trajectory was not streamed\n");
            exit(1);
        }
        // Points after the first, over the time from the first to the last acceptance.
        double rate = static_cast<double>(accepted.size() - 1) / ((accepted.back() - accepted.front()) / 1e6);
        double span = c["last_moved_tick"] - c["first_moved_tick"] + 1;
        double still = span - c["moved_ticks"];
        double per_1000 = 1000.0 * still / span;
        row("points accepted per second, 4 ms apart", rate, 250.0, true, "250 +- 0.5 %",
            std::fabs(rate - 250.0) <= 1.25, 2);
        row("  ticks the robot stood still per 1000 ticks of motion", per_1000,
            1000.0 * static_cast<double>(ref.missed()) / static_cast<double>(std::max<size_t>(1, ref.ticks())), false,
            "<= 1", per_1000 <= 1.0, 2);
        printf("  (%zu points, %.0f ticks of motion, %.0f still; the reference tick thread missed %zu of %zu ticks, "
               "and woke 1 ms or more late %zu times)\n",
               accepted.size(), span, still, ref.missed(), ref.ticks(), ref.late_by_ms());
        sm::MotionReply r;
        motion.command(sm::CMD_STOP_TRAJ_MODE, &r);
    }

    if (o.part("churn")) {
        printf("memory: %d I/O clients connect, read a signal and leave, in %d rounds...\n", o.churn * o.churn_rounds,
               o.churn_rounds);
        fflush(stdout);
        // One client at a time.
        auto churn = [&](int n) {
            const std::string read = sm::read_io_bit_request(kOrder, 10010);
            for (int i = 0; i < n; i++) {
                int fd = connect_to(ports[2]);
                if (fd < 0) {
                    sleep_ms(1);
                    continue;
                }
                timeval tv{2, 0};
                setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
                sm::Message reply;
                if (!send_all(fd, read) || !recv_message(fd, kOrder, &reply)) {
                    fprintf(stderr, "velkor_bench: I/O client %d got no reply\n", i);
                }
                close(fd);
            }
            sleep_ms(500);
        };
        // The logs fill first (the console, five lines per client, last); then the memory must stay.
        std::vector<double> rss = {rss_mb(sim.pid())};
        printf("  RSS (MB) at the start and after each round: %.1f", rss.back());
        for (int r = 0; r < o.churn_rounds; r++) {
            churn(o.churn);
            rss.push_back(rss_mb(sim.pid()));
            printf(" %.1f", rss.back());
            fflush(stdout);
        }
        printf("\n");
        const int last = o.churn_rounds / 4;
        const double growth = rss.back() - rss[rss.size() - 1 - static_cast<size_t>(last)];
        row("RSS growth over the last " + std::to_string(last * o.churn) + " of " +
                std::to_string(o.churn * o.churn_rounds) + " connections (MB)",
            growth, NAN, false, "< 0.5 MB", growth < 0.5, 2);
        printf("  (the logs hold their 10 000 entries after about 2000 connections)\n");
    }
}

// ---- 5. load ------------------------------------------------------------------------------------------

void bench_load(const Options &o, bool realtime) {
    const char *how = realtime ? "with --realtime" : "without --realtime";
    printf("load %s: the 4 ms build, 4 state clients and a streaming motion client for %d s...\n", how, o.load_s);
    fflush(stdout);
    Sim sim(o.sim, sim_args(o, "current-1.9.12.1", realtime));
    int ports[3];
    if (!sim.ports(ports)) {
        fprintf(stderr, "velkor_bench: velkor_sim did not start:\n%s", sim.output().c_str());
        exit(1);
    }
    // The start-up lines came before the first answer to "ports".
    const bool rt_on = sim.output().find("real-time scheduling: ") != std::string::npos;
    MotionClient motion;
    if (!start_motion(&motion, ports[0])) {
        exit(1);
    }
    std::atomic<bool> stop{false};
    auto t0 = Clock::now();
    std::vector<StateClient> clients(4);
    for (auto &c : clients) {
        c.run(ports[1], stop, t0);
    }
    sleep_ms(200);
    sim.counters(true);
    TickRef ref;
    ref.start(realtime ? 20 : 0);
    CpuMeter cpu(sim.pid());
    double rss_start = rss_mb(sim.pid()), rss_late = NAN;
    std::atomic<bool> stream_stop{false};
    std::vector<double> accepted;
    bool stream_ok = true;
    std::thread streamer([&] { stream_ok = motion.stream(o.load_s * 250 + 1, &accepted, t0, &stream_stop); });
    // The move log (10 000 moves, 40 s of motion) is the last to fill.
    const double late_us = since_us(t0) + o.load_s * 750000.0;
    while (since_us(t0) < late_us) {
        sleep_ms(100);
    }
    rss_late = rss_mb(sim.pid());
    streamer.join();
    motion.wait_until_still();
    double load_cpu = cpu.percent();
    double rss_end = rss_mb(sim.pid());
    ref.stop();
    auto c = sim.counters();
    stop = true;
    for (auto &cl : clients) {
        cl.thread.join();
    }
    if (!stream_ok) {
        fprintf(stderr, "velkor_bench: the motion stream broke off\n");
    }
    const double ref_missed = static_cast<double>(ref.missed());
    const double span = c["last_moved_tick"] - c["first_moved_tick"] + 1;
    const double still = span - c["moved_ticks"];
    std::string tag = realtime ? " (--realtime)" : "";
    if (realtime && !rt_on) {
        tag = " (--realtime not permitted)";
    }
    // Missed and doubled ticks have a target only with real-time priorities, and only when the
    // reference thread itself never missed a tick.
    const bool judged = realtime && rt_on && ref_missed == 0;
    row("missed ticks, increment-move task late" + tag, c["clock_overruns"], ref_missed, false,
        realtime ? "0 if the reference missed 0" : "-", judged ? c["clock_overruns"] == 0 : -1, 0);
    row("doubled ticks, two moves in one tick" + tag, c["double_moves"], ref_missed, false,
        realtime ? "0 if the reference missed 0" : "-", judged ? c["double_moves"] == 0 : -1, 0);
    // Shown without a target: the target for still ticks is the trajectory's alone (points).
    // Under this load a still tick mostly follows a wake-up that came a tick late, of the
    // streaming client or of the producer, and the missed ticks above judge the simulator's part.
    row("still ticks per 1000 ticks of motion" + tag, 1000.0 * still / std::max(1.0, span),
        1000.0 * ref_missed / std::max<double>(1.0, static_cast<double>(ref.ticks())), false, "-", -1, 2);
    for (size_t i = 0; i < clients.size(); i++) {
        std::vector<double> periods = clients[i].periods_ms(1e6);
        double p50 = percentile(periods, 0.5), p99 = percentile(periods, 0.99);
        row("state period p50, client " + std::to_string(i + 1) + " (ms)" + tag, p50, 4.0, true, "4 +- 0.1 ms",
            std::fabs(p50 - 4.0) <= 0.1, 3);
        row("state period p99, client " + std::to_string(i + 1) + " (ms)" + tag, p99, 4.0, true, "-", -1, 3);
    }
    row("CPU under load (% of a core)" + tag, load_cpu, NAN, false, "-", -1, 1);
    row("RSS growth over the last quarter (MB)" + tag, rss_end - rss_late, NAN, false, "< 0.5 MB",
        rss_end - rss_late < 0.5, 2);
    printf("  (%zu points accepted; %.0f ticks of motion; RSS %.1f MB at the start, %.1f at three quarters, %.1f at the end;"
           " reference tick thread%s: %zu ticks, %zu missed, %zu woke 1 ms or more late, lateness p99 %.0f us)\n",
           accepted.size(), span, rss_start, rss_late, rss_end, ref.fifo() ? " (SCHED_FIFO 20)" : "", ref.ticks(),
           ref.missed(), ref.late_by_ms(), ref.late_p99_us());
    sm::MotionReply r;
    motion.command(sm::CMD_STOP_TRAJ_MODE, &r);
}

void usage() {
    printf("usage: velkor_bench --sim PATH [--quick] [--only PART] [--drive-root DIR]\n"
           "Measures velkor_sim in real time beside plain reference programs and prints a table.\n"
           "  --sim PATH        the velkor_sim to measure\n"
           "  --quick           shorter runs (5 s idle, 2000 pings, 4 s points, 3000 connections, 10 s load)\n"
           "  --drive-root DIR  folder for the simulator's drives (default build/bench-drives)\n"
           "  --only PART       run one part: idle, ping, points, churn (connections), load, load-rt\n"
           "                    (the load with --realtime)\n");
}

} // namespace

int main(int argc, char **argv) {
    Options o;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--sim" && i + 1 < argc) {
            o.sim = argv[++i];
        } else if (a == "--drive-root" && i + 1 < argc) {
            o.drive_root = argv[++i];
        } else if (a == "--only" && i + 1 < argc) {
            o.only = argv[++i];
        } else if (a == "--quick") {
            o.quick = true;
            o.idle_s = 5;
            o.pings = 2000;
            o.points_s = 4;
            o.churn = 1000;
            o.churn_rounds = 3;
            o.load_s = 10;
        } else {
            usage();
            return a == "--help" ? 0 : 2;
        }
    }
    if (o.sim.empty()) {
        usage();
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    printf("velkor_bench: %s; %ld cores, load average %.2f at the start\n", o.sim.c_str(), sysconf(_SC_NPROCESSORS_ONLN),
           load[0]);
    fflush(stdout);
    if (o.part("idle")) {
        bench_idle(o);
    }
    if (o.part("ping") || o.part("points") || o.part("churn")) {
        bench_ping_points_churn(o);
    }
    if (o.part("load")) {
        bench_load(o, false);
    }
    if (o.part("load-rt")) {
        bench_load(o, true);
    }
    getloadavg(load, 3);
    printf("load average %.2f at the end\n", load[0]);
    print_table();
    return 0;
}
