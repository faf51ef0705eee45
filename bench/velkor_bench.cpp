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
//      ticks at which the robot stood still inside the motion and those of them at which a move
//      was due and did not come (missed ticks, from the simulator's counters), beside a plain
//      4 ms tick thread;
//   4. stops: the same trajectory while velkor_sim is stopped (SIGSTOP) five times for 30 ms: the
//      ticks of the stops must show as missed ticks;
//   5. memory under connection churn: I/O clients that connect, read a signal and give way to
//      the next, one at a time, in rounds; RSS after each round, which must stay once the logs
//      are full;
//   6. memory of the I/O writes: one client writes every writable signal of the reference
//      family, round after round; the virtual size after the first round, and RSS, which must
//      stay once the write log is full;
//   7. load, without and with --realtime: the reference family's build with the shortest state
//      period (the 4 ms build), four state clients and a streaming motion client for a minute,
//      beside a plain 4 ms tick thread (real-time too in the second run, when allowed): missed
//      ticks, doubled ticks (two moves in one tick), still ticks, the state period each client
//      sees, CPU, and memory growth over the last quarter of the run (judged when the move log is
//      full by then).
// The table at the end gives each figure, its reference, their ratio and the target. A figure the
// simulator did not give, or with nothing to compare (an empty window), shows "no data", and the
// figures of a run that broke off fail. The exit status is the table's verdict (Table::print).
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench_options.h"
#include "bench_support.h"
#include "sim_process.h"
#include "simple_message.h"
#include "writable_signals.h"

using namespace bench;

namespace {

const sm::Order kOrder = sm::native_order();
constexpr double kTickMs = kMoveTickMs; // the interpolation period of the default robot

// The figures of the run, printed at the end.
Table table;

// ---- clients of the driver --------------------------------------------------------------------------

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
    bool stream(int count, std::vector<double> *accepted, Clock::time_point t0,
                const std::atomic<bool> *stop = nullptr) {
        for (int k = 0; k < count && (stop == nullptr || !*stop); k++) {
            const std::string bytes = sm::joint_traj_pt_request(kOrder, point_at(k));
            for (;;) {
                sm::MotionReply r;
                if (!request(bytes, &r)) {
                    fprintf(stderr, "velkor_bench: the motion connection broke off at point %d\n", k);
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
// message of every period. broke: its stream ended before it was asked to stop.
struct StateClient {
    std::vector<double> status_at_us;
    std::atomic<bool> broke{false};
    std::thread thread;
    void run(int port, const std::atomic<bool> &stop, Clock::time_point t0) {
        thread = std::thread([this, port, &stop, t0] {
            int fd = connect_to(port);
            if (fd < 0) {
                broke = true;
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
                    broke = true;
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

// What the simulator's counters say about the ticks of a motion: those between its first and its
// last move, those without a move (still), and those of them at which a move was due and did not
// come (missed). NAN when the counters are missing or nothing moved.
struct MotionTicks {
    double span = NAN, still = NAN, missed = NAN, doubled = NAN;
    explicit MotionTicks(const Counters &c) {
        if (!(c["moved_ticks"] > 0)) {
            return;
        }
        span = c["last_moved_tick"] - c["first_moved_tick"] + 1;
        still = span - c["moved_ticks"];
        missed = c["missed_ticks"];
        doubled = c["double_moves"];
    }
};

// ---- options -----------------------------------------------------------------------------------------

std::vector<std::string> sim_args(const Options &o, const std::string &profile, bool realtime) {
    std::vector<std::string> a = {"--profile", profile, "--port-base", "0", "--drive-root", o.drive_root, "--quiet"};
    if (realtime) {
        a.push_back("--realtime");
    }
    return a;
}

// The build of the reference family with the shortest state period: the state server's heaviest
// load, with everything else as in the reference build.
bool find_profiles(Options *o) {
    const std::vector<ProfileInfo> all = list_profiles(o->sim);
    auto ref = std::find_if(all.begin(), all.end(), [](const ProfileInfo &p) { return p.reference; });
    if (ref == all.end()) {
        fprintf(stderr, "velkor_bench: %s --list names no reference build\n", o->sim.c_str());
        return false;
    }
    o->reference = *ref;
    o->load = *ref;
    for (const ProfileInfo &p : all) {
        if (p.family == ref->family && p.state_period_ms < o->load.state_period_ms) {
            o->load = p;
        }
    }
    return true;
}

// ---- 1. idle ----------------------------------------------------------------------------------------

void bench_idle(const Options &o) {
    printf("idle: velkor_sim without clients for %d s, beside a plain 10 ms poll loop...\n", o.idle_s);
    fflush(stdout);
    Sim sim(o.sim, sim_args(o, o.reference.name, false));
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
    table.row("CPU idle, no client (% of a core)", s, r, true, "< 0.8 %", s < 0.8, 2);
}

// ---- 2. ping ----------------------------------------------------------------------------------------

void bench_ping(const Options &o, const int ports[3]) {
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
    close(echo);
    close(motion);
    waitpid(echo_pid, nullptr, 0);
    const size_t mark = table.mark();
    double p50 = percentile(sim_us, 0.5), r50 = percentile(ref_us, 0.5);
    double p99 = percentile(sim_us, 0.99), r99 = percentile(ref_us, 0.99);
    table.row("ping round trip p50 (us)", p50, r50, true, "-", -1);
    table.row("ping round trip p99 (us)", p99, r99, true, "ratio <= 1.5", p99 / r99 <= 1.5);
    if (!ok) {
        fprintf(stderr, "velkor_bench: a ping went unanswered\n");
        table.broke(mark, "a ping went unanswered");
    }
    sleep_ms(200); // the motion connection closes
}

// ---- 3. points, 4. stops ------------------------------------------------------------------------------

// A trajectory of seconds streamed 4 ms apart, while meanwhile (when given) runs beside it; the
// simulator's counters over it and the plain tick thread's view of the same time.
struct PointsRun {
    bool ok = false;    // trajectory mode started and every point was accepted
    bool reset = false; // the counters were zeroed at the start
    std::vector<double> accepted;
    Counters counters;
    size_t ref_ticks = 0, ref_missed = 0, ref_late_by_ms = 0;
};

PointsRun run_points(Sim &sim, int motion_port, int seconds, const std::function<void()> &meanwhile = nullptr) {
    PointsRun run;
    MotionClient motion;
    if (!start_motion(&motion, motion_port)) {
        return run;
    }
    run.reset = !sim.counters(true).values.empty();
    TickRef ref;
    ref.start(0);
    std::thread beside;
    if (meanwhile) {
        beside = std::thread(meanwhile);
    }
    run.ok = motion.stream(seconds * 250 + 1, &run.accepted, Clock::now());
    if (beside.joinable()) {
        beside.join();
    }
    motion.wait_until_still();
    ref.stop();
    run.counters = sim.counters();
    run.ref_ticks = ref.ticks();
    run.ref_missed = ref.missed();
    run.ref_late_by_ms = ref.late_by_ms();
    sm::MotionReply r;
    motion.command(sm::CMD_STOP_TRAJ_MODE, &r);
    sleep_ms(200);
    return run;
}

// The rows since mark fail when their run broke off or its counters counted from before it.
void broke_points(size_t mark, const PointsRun &run) {
    if (!run.ok) {
        table.broke(mark, "the motion stream broke off");
    } else if (!run.reset) {
        table.broke(mark, "the counters were not zeroed");
    }
}

void bench_points(const Options &o, Sim &sim) {
    printf("points: a trajectory of %d s streamed 4 ms apart...\n", o.points_s);
    fflush(stdout);
    const size_t mark = table.mark();
    PointsRun run = run_points(sim, sim.ports()[0], o.points_s);
    // Points after the first, over the time from the first to the last acceptance.
    const double rate = run.accepted.size() < 2 ? NAN
                                                : static_cast<double>(run.accepted.size() - 1) /
                                                      ((run.accepted.back() - run.accepted.front()) / 1e6);
    const MotionTicks t(run.counters);
    const double per_1000 = 1000.0 * t.still / t.span;
    table.row("points accepted per second, 4 ms apart", rate, 250.0, true, "250 +- 0.5 %",
              std::fabs(rate - 250.0) <= 1.25, 2);
    table.row("  ticks the robot stood still per 1000 ticks of motion", per_1000,
              1000.0 * static_cast<double>(run.ref_missed) / static_cast<double>(std::max<size_t>(1, run.ref_ticks)),
              false, "<= 1", per_1000 <= 1.0, 2);
    table.row("  of them missed: a move was due and did not come", 1000.0 * t.missed / t.span, NAN, false, "-", -1, 2);
    printf("  (%zu points, %.0f ticks of motion, %.0f still, %.0f missed; the reference tick thread missed %zu of %zu "
           "ticks, and woke 1 ms or more late %zu times)\n",
           run.accepted.size(), t.span, t.still, t.missed, run.ref_missed, run.ref_ticks, run.ref_late_by_ms);
    broke_points(mark, run);
}

// velkor_sim stopped five times for 30 ms while the robot moves, as a loaded machine or a debugger
// may hold a process: every tick that passes while it is stopped is a tick without its move, and
// the counters must show each as missed (at least the ticks the stop spanned, less the one the
// move made before it still reaches), and none that was not still.
void bench_stops(const Options &o, Sim &sim) {
    constexpr int kStops = 5;
    constexpr double kStopMs = 30;
    printf("stops: the trajectory again (%d s), velkor_sim stopped %d times for %.0f ms...\n", o.stops_s, kStops,
           kStopMs);
    fflush(stdout);
    std::vector<double> stopped_ms;
    const pid_t pid = sim.pid();
    const size_t mark = table.mark();
    PointsRun run = run_points(sim, sim.ports()[0], o.stops_s, [&] {
        sleep_ms(500);
        for (int i = 0; i < kStops; i++) {
            auto t0 = Clock::now();
            kill(pid, SIGSTOP);
            sleep_ms(kStopMs);
            kill(pid, SIGCONT);
            stopped_ms.push_back(since_us(t0) / 1000.0);
            sleep_ms(400);
        }
    });
    const MotionTicks t(run.counters);
    double spanned = 0, at_least = 0;
    for (double ms : stopped_ms) {
        spanned += std::floor(ms / kTickMs);
        at_least += std::floor(ms / kTickMs) - 1;
    }
    table.row("missed ticks, " + std::to_string(kStops) + " stops of 30 ms (ticks they spanned)", t.missed, spanned,
              false, ">= spanned - 1 per stop", t.missed >= at_least && t.missed <= t.still, 0);
    printf("  (%.0f ticks of motion, %.0f still, %.0f missed; stopped for", t.span, t.still, t.missed);
    for (double ms : stopped_ms) {
        printf(" %.1f", ms);
    }
    printf(" ms)\n");
    broke_points(mark, run);
}

// ---- 5. churn, 6. writes ------------------------------------------------------------------------------

// I/O clients one after another, in rounds. Each connects, reads a signal and stays until the next
// one has been answered: the newcomer takes the connection over (the driver drops the old client
// for it), as a client that reconnects does, and never waits for an old task that closes its
// connection itself after the client left (it pauses 50 ms first). The last client of a round
// leaves by itself. The memory is judged over the rounds that start after the logs are full.
void bench_churn(const Options &o, Sim &sim) {
    printf("memory: %d I/O clients connect, read a signal and give way to the next, in %d rounds...\n",
           o.churn * o.churn_rounds, o.churn_rounds);
    fflush(stdout);
    int failed = 0;
    const std::string read = sm::read_io_bit_request(kOrder, 10010);
    auto churn = [&](int n) {
        int old = -1;
        for (int i = 0; i < n; i++) {
            int fd = connect_to(sim.ports()[2]);
            if (fd < 0) {
                failed++;
                sleep_ms(1);
                continue;
            }
            timeval tv{2, 0};
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            sm::Message reply;
            if (!send_all(fd, read) || !recv_message(fd, kOrder, &reply)) {
                fprintf(stderr, "velkor_bench: I/O client %d got no reply\n", i);
                failed++;
            }
            if (old >= 0) {
                close(old);
            }
            old = fd;
        }
        if (old >= 0) {
            close(old);
        }
        sleep_ms(500);
    };
    std::vector<double> rss = {rss_mb(sim.pid())};
    printf("  RSS (MB) at the start and after each round: %.1f", rss.back());
    for (int r = 0; r < o.churn_rounds; r++) {
        churn(o.churn);
        rss.push_back(rss_mb(sim.pid()));
        printf(" %.1f", rss.back());
        fflush(stdout);
    }
    printf("\n");
    const size_t mark = table.mark();
    const int window = churn_window(o);
    const double growth = growth_over_last(rss, static_cast<size_t>(window));
    table.row("RSS growth over the last " + std::to_string(window * o.churn) + " of " +
                  std::to_string(o.churn * o.churn_rounds) + " connections (MB)",
              growth, NAN, false, "< 0.5 MB", growth < 0.5, 2);
    printf("  (the logs hold their %d entries after %d connections: the write log, one write per client, is "
           "the last to fill)\n",
           kLogEntries, kIoClientsUntilLogsFull);
    if (failed > 0) {
        table.broke(mark, std::to_string(failed) + " clients not served");
    }
}

// One client writes every writable signal, round after round. Before the simulator kept one
// write log for all signals, the first write of each signal reserved a log of 10 000 writes for
// it: 1.2 GB of virtual size after one round, and as much resident once full.
void bench_writes(const Options &o, Sim &sim) {
    const WritableSignals signals = current_family_writable_signals();
    printf("memory: one I/O client writes each of the %zu writable signals, %d times over...\n", signals.size(),
           o.write_rounds);
    fflush(stdout);
    const size_t mark = table.mark();
    int fd = connect_to(sim.ports()[2]);
    int refused = 0;
    auto write_one = [&](const std::string &request, bool bit) {
        sm::Message reply;
        if (fd < 0 || !send_all(fd, request) || !recv_message(fd, kOrder, &reply)) {
            refused++;
            return;
        }
        const sm::IoWriteReply r = bit ? sm::write_io_bit_reply(reply) : sm::write_mregister_reply(reply);
        refused += r.result_code == 0 ? 0 : 1;
    };
    // The client's task runs before the measurement starts.
    write_one(sm::write_io_bit_request(kOrder, signals.bits.front(), 0), true);
    const double vm0 = vm_mb(sim.pid());
    std::vector<double> rss = {rss_mb(sim.pid())}, vm = {vm0};
    for (int round = 1; round <= o.write_rounds; round++) {
        for (uint32_t a : signals.bits) {
            write_one(sm::write_io_bit_request(kOrder, a, 0), true); // 0: no output the model acts on
        }
        for (uint32_t m : signals.registers) {
            write_one(sm::write_mregister_request(kOrder, m, static_cast<uint32_t>(round)), false);
        }
        rss.push_back(rss_mb(sim.pid()));
        vm.push_back(vm_mb(sim.pid()));
    }
    if (fd >= 0) {
        close(fd);
    }
    printf("  virtual size (MB) at the start and after each round:");
    for (double v : vm) {
        printf(" %.1f", v);
    }
    printf("\n  RSS (MB) at the start and after each round:");
    for (double r : rss) {
        printf(" %.1f", r);
    }
    printf("\n");
    const double vm_growth = vm[1] - vm0;
    table.row("virtual size growth, one write to each of " + std::to_string(signals.size()) + " signals (MB)",
              vm_growth, NAN, false, "< 8 MB", vm_growth < 8, 1);
    const int window = write_window(o, signals.size());
    const double growth = growth_over_last(rss, static_cast<size_t>(window));
    table.row("RSS growth over the last " + std::to_string(window) + " of " + std::to_string(o.write_rounds) +
                  " rounds of writes (MB)",
              growth, NAN, false, "< 0.5 MB", growth < 0.5, 2);
    printf("  (the write log holds its %d writes, of all signals together, during round %d)\n", kLogEntries,
           o.write_rounds - window);
    if (refused > 0) {
        table.broke(mark, std::to_string(refused) + " writes not done");
    }
}

// ---- 7. load ------------------------------------------------------------------------------------------

void bench_load(const Options &o, bool realtime) {
    const char *how = realtime ? "with --realtime" : "without --realtime";
    const double period = o.load.state_period_ms;
    printf("load %s: %s (state period %.0f ms), 4 state clients and a streaming motion client for %d s...\n", how,
           o.load.name.c_str(), period, o.load_s);
    fflush(stdout);
    Sim sim(o.sim, sim_args(o, o.load.name, realtime));
    const int *ports = sim.ports();
    // The start-up lines came before the first answer to "ports".
    const bool rt_on = sim.output().find("real-time scheduling: ") != std::string::npos;
    MotionClient motion;
    bool stream_ok = start_motion(&motion, ports[0]);
    std::atomic<bool> stop{false};
    auto t0 = Clock::now();
    std::vector<StateClient> clients(4);
    for (auto &c : clients) {
        c.run(ports[1], stop, t0);
    }
    sleep_ms(200);
    const bool reset = !sim.counters(true).values.empty();
    TickRef ref;
    ref.start(realtime ? 20 : 0);
    CpuMeter cpu(sim.pid());
    double rss_start = rss_mb(sim.pid()), rss_late = NAN;
    std::vector<double> accepted;
    std::thread streamer([&] {
        if (stream_ok) {
            stream_ok = motion.stream(o.load_s * 250 + 1, &accepted, t0);
        }
    });
    // The move log (10 000 moves, 40 s of motion) is the last to fill.
    const double late_us = since_us(t0) + load_late_s(o) * 1e6;
    while (since_us(t0) < late_us) {
        sleep_ms(100);
    }
    rss_late = rss_mb(sim.pid());
    streamer.join();
    motion.wait_until_still();
    double load_cpu = cpu.percent();
    double rss_end = rss_mb(sim.pid());
    ref.stop();
    const Counters c = sim.counters();
    stop = true;
    for (auto &cl : clients) {
        cl.thread.join();
    }
    const double ref_missed = static_cast<double>(ref.missed());
    const MotionTicks t(c);
    std::string tag = realtime ? " (--realtime)" : "";
    if (realtime && !rt_on) {
        tag = " (--realtime not permitted)";
    }
    const size_t mark = table.mark();
    // Missed and doubled ticks have a target only with real-time priorities, and only when the
    // reference thread itself never missed a tick.
    const bool judged = realtime && rt_on && ref_missed == 0;
    table.row("missed ticks, a move due and not come" + tag, t.missed, ref_missed, false,
              realtime ? "0 if the reference missed 0" : "-", judged ? t.missed == 0 : -1, 0);
    table.row("doubled ticks, two moves in one tick" + tag, t.doubled, ref_missed, false,
              realtime ? "0 if the reference missed 0" : "-", judged ? t.doubled == 0 : -1, 0);
    // Shown without a target: the target for still ticks is the trajectory's alone (points).
    // Under this load a still tick mostly follows a wake-up that came a tick late, of the
    // streaming client or of the producer, and the missed ticks above judge the simulator's part.
    table.row("still ticks per 1000 ticks of motion" + tag, 1000.0 * t.still / t.span,
              1000.0 * ref_missed / std::max<double>(1.0, static_cast<double>(ref.ticks())), false, "-", -1, 2);
    if (!reset) {
        table.broke(mark, "the counters were not zeroed");
    }
    char target[32];
    snprintf(target, sizeof target, "%.0f +- 0.1 ms", period);
    for (size_t i = 0; i < clients.size(); i++) {
        const size_t client_mark = table.mark();
        std::vector<double> periods = clients[i].periods_ms(1e6);
        double p50 = percentile(periods, 0.5), p99 = percentile(periods, 0.99);
        table.row("state period p50, client " + std::to_string(i + 1) + " (ms)" + tag, p50, period, true, target,
                  std::fabs(p50 - period) <= 0.1, 3);
        table.row("state period p99, client " + std::to_string(i + 1) + " (ms)" + tag, p99, period, true, "-", -1, 3);
        if (clients[i].broke) {
            table.broke(client_mark, "its state stream broke off");
        }
    }
    table.row("CPU under load (% of a core)" + tag, load_cpu, NAN, false, "-", -1, 1);
    // A run too short for the move log to fill before its last quarter shows its growth without a
    // target: the log is still growing then, as it should.
    const double growth = growth_over_last({rss_late, rss_end}, 1);
    if (load_memory_judged(o)) {
        table.row("RSS growth over the last quarter (MB)" + tag, growth, NAN, false, "< 0.5 MB", growth < 0.5, 2);
    } else {
        table.row("RSS growth, last quarter, logs filling (MB)" + tag, growth, NAN, false, "-", -1, 2);
    }
    printf("  (%zu points accepted; %.0f ticks of motion, %.0f still, %.0f missed; RSS %.1f MB at the start, %.1f at "
           "three quarters, %.1f at the end; reference tick thread%s: %zu ticks, %zu missed, %zu woke 1 ms or more "
           "late, lateness p99 %.0f us)\n",
           accepted.size(), t.span, t.still, t.missed, rss_start, rss_late, rss_end,
           ref.fifo() ? " (SCHED_FIFO 20)" : "", ref.ticks(), ref.missed(), ref.late_by_ms(), ref.late_p99_us());
    if (!stream_ok) {
        table.broke(mark, "the motion stream broke off");
    }
    sm::MotionReply r;
    motion.command(sm::CMD_STOP_TRAJ_MODE, &r);
}

} // namespace

int main(int argc, char **argv) {
    Options o;
    const int status = parse_options(argc, argv, &o, stdout, stderr);
    if (status >= 0) {
        return status;
    }
    signal(SIGPIPE, SIG_IGN);
    try {
        if (!find_profiles(&o)) {
            return kUsage;
        }
        double load[3] = {0, 0, 0};
        getloadavg(load, 3);
        printf("velkor_bench: %s; %ld cores, load average %.2f at the start\n", o.sim.c_str(),
               sysconf(_SC_NPROCESSORS_ONLN), load[0]);
        fflush(stdout);
        if (o.part("idle")) {
            bench_idle(o);
        }
        if (o.part("ping") || o.part("points") || o.part("stops") || o.part("churn") || o.part("writes")) {
            Sim sim(o.sim, sim_args(o, o.reference.name, false), true);
            if (o.part("ping")) {
                bench_ping(o, sim.ports());
            }
            if (o.part("points")) {
                bench_points(o, sim);
            }
            if (o.part("stops")) {
                bench_stops(o, sim);
            }
            if (o.part("churn")) {
                bench_churn(o, sim);
            }
            if (o.part("writes")) {
                bench_writes(o, sim);
            }
        }
        if (o.part("load")) {
            bench_load(o, false);
        }
        if (o.part("load-rt")) {
            bench_load(o, true);
        }
        getloadavg(load, 3);
        printf("load average %.2f at the end\n", load[0]);
    } catch (const RunFailed &e) {
        fprintf(stderr, "velkor_bench: %s\n", e.what());
        return kUsage;
    }
    return table.print(stdout);
}
