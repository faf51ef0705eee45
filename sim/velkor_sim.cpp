// velkor_sim - a simulated robot controller that loads a driver module and runs it in real time.
//
// It sets up the controller (parameters of a named robot or from *.PRM files, drives, I/O),
// loads the profile's module as the controller would, boots it, and then reads operator commands
// from standard input until Ctrl-C, SIGTERM or "quit". At the end of the input the console
// closes and the simulator keeps serving until a signal. Console lines of the module go to
// standard output as the controller's console would show them.
//
// A port that Linux refuses to open (taken by another program, or an address this machine does
// not have) leaves the driver without a server: the simulator names the address, the port and
// the reason after the driver's own lines, says how to choose others, and exits with status 3.
//
// In the builds whose trajectory-mode start does not start the robot job, the controller's
// operator starts it before a ROS client connects; by default (--job-running) the simulator does
// the same for them once the driver has started: servo on, then the job.
#include <errno.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "console.h"
#include "nxh.h"
#include "nxh_signals.h"

namespace {

// The console loop's wake-up: a signal writes 's' into it, a port the host could not open 'p'.
int g_wake_pipe[2] = {-1, -1};
constexpr char WAKE_SIGNAL = 's', WAKE_PORT_FAILURE = 'p';

// Exit statuses besides 0 (stopped) and 1 (the module could not be loaded).
constexpr int EXIT_BAD_OPTIONS = 2, EXIT_PORT_FAILURE = 3;

void wake_console(char why) {
    if (write(g_wake_pipe[1], &why, 1) < 0) {
        // nothing more can be done from a signal handler or under the host lock
    }
}

void on_signal(int) { wake_console(WAKE_SIGNAL); }

struct options {
    std::string profile;
    std::string module;
    std::string robot = "default";
    std::string params;
    bool persist = false;
    bool use_stdin = true;
    bool list_profiles = false;
    int job_running = -1; // -1: as the build needs it
    nxh_config cfg;
};

// The builds whose driver leaves the robot job to the operator, "a, b" (empty when none).
std::string builds_without_job_start() {
    std::string out;
    for (const auto &p : nxh_profiles()) {
        if (!p.start_init_ros_job) {
            out += (out.empty() ? "" : ", ") + p.name;
        }
    }
    return out;
}

// The default profile as --help names it: the reference build, or the profile that stands in for
// it in a tree that lacks it.
std::string default_profile_text() {
    std::string def = nxh_reference_profile();
    return def == nxh_reference_build() ? def
                                        : def + "; the reference build " + nxh_reference_build() +
                                              " is not in this tree";
}

void usage(FILE *to) {
    fprintf(to,
            "usage: velkor_sim [options]\n"
            "Runs a simulated robot controller with a driver module, in real time.\n\n"
            "  --profile NAME      build profile whose module runs (default: %s)\n"
            "  --module FILE       load this module instead of the profile's velkor.so\n"
            "  --robot NAME        robot configuration (default: default; see --list)\n"
            "  --params DIR        then load the controller parameters from DIR/*.PRM\n"
            "  --persist           write the parameter files back to --params DIR at exit\n"
            "  --drive-root DIR    folder of the controller drives NXRAM1, NXUSB0 (default: ./nxdrives)\n"
            "  --bind ADDR         address the ports listen on (default: 127.0.0.1)\n"
            "  --port-base N       port of the motion server; state and I/O follow: 1 to 65533\n"
            "                      (default: 50240; 0: free ports, see the console command 'ports')\n"
            "  --tick-ms MS        controller tick length in ms, above 0 and at most 1000, in decimal\n"
            "                      (default: 1; a fraction such as 0.5 only for the current and\n"
            "                      compact controllers, the others count whole milliseconds)\n"
            "  --nic IP/BITS       address and mask bits (1 to 32) of the controller's network\n"
            "                      interface, e.g. 127.0.0.1/8\n"
            "  --realtime          run the controller's tasks with real-time scheduling in the\n"
            "                      controller's priority order, on one CPU as on the controller\n"
            "                      (the last one taskset allows; needs root or an rtprio limit)\n"
            "  --job-running       once the driver has started, do what the operator does before a\n"
            "                      ROS client connects: servo on, then start the robot job INIT_ROS;\n"
            "                      the default for the builds whose trajectory-mode start does not\n"
            "                      start the job (%s)\n"
            "  --no-job-running    leave the job to the client's trajectory-mode start, or to the\n"
            "                      console's 'job start'\n"
            "  --quiet             do not echo the module's console lines\n"
            "  --no-stdin          no control console (for unattended runs)\n"
            "  --list              list the build profiles, the reference build marked (reference)\n"
            "                      (in a tree without it, the default profile marked as such), and\n"
            "                      the robot configurations\n"
            "  --help              this text\n\n"
            "Numbers are decimal; an option whose value is not a number in its range is refused.\n"
            "Exit status: 0 when stopped (Ctrl-C, SIGTERM, quit), 1 when the module cannot be loaded,\n"
            "2 for bad options, 3 when a port cannot be opened.\n\n%s",
            default_profile_text().c_str(),
            builds_without_job_start().empty() ? "none in this build" : builds_without_job_start().c_str(),
            sim_console_help());
}

// A whole decimal number from lo to hi: digits only (leading zeros are decimal too), no sign, no
// base prefix, nothing after the digits.
bool whole_number(const std::string &text, long lo, long hi, long *v) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    size_t first = text.find_first_not_of('0');
    std::string digits = first == std::string::npos ? "0" : text.substr(first);
    if (digits.size() > 9) {
        return false;
    }
    *v = std::stol(digits);
    return *v >= lo && *v <= hi;
}

// A tick length in ms: a decimal number with an optional fraction, above 0 and at most 1000.
bool tick_length(const std::string &text, double *v) {
    size_t dot = text.find('.');
    std::string whole = text.substr(0, dot), fraction = dot == std::string::npos ? "" : text.substr(dot + 1);
    if (whole.empty() || whole.size() > 4 || whole.find_first_not_of("0123456789") != std::string::npos ||
        (dot != std::string::npos && (fraction.empty() || fraction.size() > 6 ||
                                      fraction.find_first_not_of("0123456789") != std::string::npos))) {
        return false;
    }
    *v = std::stod(text);
    return *v > 0 && *v <= 1000;
}

bool parse_nic(const std::string &text, nxh_config *cfg) {
    size_t slash = text.find('/');
    std::string ip = text.substr(0, slash);
    in_addr addr{};
    if (inet_pton(AF_INET, ip.c_str(), &addr) != 1) {
        return false;
    }
    cfg->nic_ip_be = addr.s_addr;
    if (slash != std::string::npos) {
        long bits = 0;
        if (!whole_number(text.substr(slash + 1), 1, 32, &bits)) {
            return false;
        }
        cfg->nic_mask_be = htonl(bits == 32 ? 0xFFFFFFFFu : ~((1u << (32 - bits)) - 1));
    }
    return true;
}

bool parse_args(int argc, char **argv, options *o) {
    o->cfg.mode = NXH_REALTIME;
    o->cfg.port_base = 50240;
    o->cfg.echo_console = true;
    o->cfg.drive_root = "nxdrives";
    o->cfg.job_sends_skill_start = true;
    o->profile = nxh_reference_profile();
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        auto value = [&](std::string *out) {
            if (i + 1 >= argc) {
                fprintf(stderr, "velkor_sim: %s needs a value\n", a.c_str());
                return false;
            }
            *out = argv[++i];
            return true;
        };
        std::string v;
        if (a == "--help" || a == "-h") {
            usage(stdout);
            exit(0);
        } else if (a == "--profile") {
            if (!value(&o->profile)) return false;
        } else if (a == "--module") {
            if (!value(&o->module)) return false;
        } else if (a == "--robot") {
            if (!value(&o->robot)) return false;
        } else if (a == "--params") {
            if (!value(&o->params)) return false;
        } else if (a == "--persist") {
            o->persist = true;
        } else if (a == "--drive-root") {
            if (!value(&o->cfg.drive_root)) return false;
        } else if (a == "--bind") {
            if (!value(&o->cfg.bind_addr)) return false;
        } else if (a == "--port-base") {
            long port = 0;
            if (!value(&v)) return false;
            if (!whole_number(v, 0, 65533, &port)) {
                fprintf(stderr, "velkor_sim: --port-base takes a whole number from 0 to 65533 (got '%s')\n",
                        v.c_str());
                return false;
            }
            o->cfg.port_base = static_cast<int>(port);
        } else if (a == "--tick-ms") {
            if (!value(&v)) return false;
            if (!tick_length(v, &o->cfg.tick_ms)) {
                fprintf(stderr, "velkor_sim: --tick-ms takes a decimal number of ms above 0 and at most 1000, "
                                "such as 1 or 0.5 (got '%s')\n",
                        v.c_str());
                return false;
            }
        } else if (a == "--nic") {
            if (!value(&v)) return false;
            if (!parse_nic(v, &o->cfg)) {
                fprintf(stderr, "velkor_sim: --nic takes IP/BITS, an IPv4 address and 1 to 32 mask bits, e.g. "
                                "127.0.0.1/8 (got '%s')\n",
                        v.c_str());
                return false;
            }
        } else if (a == "--job-running") {
            o->job_running = 1;
        } else if (a == "--no-job-running") {
            o->job_running = 0;
        } else if (a == "--realtime") {
            o->cfg.rt_priorities = true;
        } else if (a == "--quiet") {
            o->cfg.echo_console = false;
        } else if (a == "--echo") {
            o->cfg.echo_console = true;
        } else if (a == "--no-stdin") {
            o->use_stdin = false;
        } else if (a == "--list") {
            o->list_profiles = true;
        } else {
            fprintf(stderr, "velkor_sim: unknown option %s (see --help)\n", a.c_str());
            return false;
        }
    }
    if (o->persist && o->params.empty()) {
        fprintf(stderr, "velkor_sim: --persist needs --params DIR\n");
        return false;
    }
    return true;
}

// The operator's start of the robot job: wait until the driver has started (it clears the job's
// outputs on its way), switch the servo on, then start the job, as at the pendant.
void operator_starts_job(const std::atomic<bool> &stopping) {
    auto wait = [&stopping](const std::function<bool()> &done) {
        while (!stopping && !done()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return !stopping;
    };
    if (!wait([] { return nxh_io_get(NXH_OUT_DRIVER_STARTED) != 0 || nxh_io_get(NXH_OUT_DRIVER_FAILED) != 0; })) {
        return;
    }
    if (nxh_io_get(NXH_OUT_DRIVER_STARTED) == 0) {
        printf("velkor_sim: the driver did not start; the robot job stays stopped\n");
        fflush(stdout);
        return;
    }
    // The console's own lines are shown only when the job did not start: they say why.
    std::string out;
    if (nxh_io_get(NXH_IN_SERVO_ON) == 0) {
        sim_console_command("servo on", &out);
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        if (!wait([&until] {
                return nxh_io_get(NXH_IN_SERVO_ON) != 0 || std::chrono::steady_clock::now() > until;
            })) {
            return;
        }
    }
    sim_console_command("job start", &out);
    const bool started = nxh_io_get(NXH_IN_OPERATING) != 0;
    printf("%svelkor_sim: %s\n", started ? "" : out.c_str(),
           started ? "the operator has switched the servo on and started the robot job INIT_ROS"
                   : "the robot job INIT_ROS could not be started (the console's 'job start' tries again)");
    fflush(stdout);
}

// Ctrl-C and SIGTERM end the console loop through the wake-up pipe; a client that leaves never
// ends the program.
bool catch_signals() {
    if (pipe(g_wake_pipe) != 0) {
        perror("velkor_sim: pipe");
        return false;
    }
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
    return true;
}

// The robot configuration gives the groups and their ids; parameter files, when given, then
// replace the values (they carry no group ids of their own).
bool set_up_robot(const options &o, const nxh_profile &profile) {
    nxh_robot_desc desc;
    if (!nxh_robot_desc_named(o.robot, profile.family, &desc)) {
        fprintf(stderr, "velkor_sim: no robot configuration '%s' (see --list)\n", o.robot.c_str());
        return false;
    }
    nxh_profile_apply(desc);
    if (!o.params.empty() && !nxh_prm_import(o.params)) {
        fprintf(stderr, "velkor_sim: cannot load the parameter files in %s\n", o.params.c_str());
        return false;
    }
    return true;
}

// With --realtime: which scheduling the controller's tasks got.
void report_realtime(const nxh_config &cfg) {
    if (!cfg.rt_priorities) {
        return;
    }
    int err = nxh_rt_priorities_error();
    if (err == 0) {
        printf("velkor_sim: real-time scheduling: the interpolation clock runs at SCHED_FIFO %d, a task of "
               "priority p at %d - p, all on CPU %d as on the controller's one processor\n",
               nxh_rt_priority_clock(), nxh_rt_priority_clock() - 1, nxh_rt_cpu());
    } else {
        printf("velkor_sim: real-time scheduling not permitted (%s); the controller's tasks run as ordinary "
               "threads\n",
               strerror(err));
    }
}

// Loads and boots the module; starts the operator's job start where the build needs it or the
// user asked for it. False when the module could not be loaded.
bool boot_module(const options &o, const nxh_profile &profile, const std::string &module,
                 const std::atomic<bool> &stopping, std::thread *operator_thread) {
    if (!nxh_module_load(profile, module)) {
        return false;
    }
    if (o.cfg.port_base != 0) {
        printf("velkor_sim: loaded %s; ports %d (motion), %d (state), %d (I/O) on %s\n", module.c_str(),
               o.cfg.port_base, o.cfg.port_base + 1, o.cfg.port_base + 2, o.cfg.bind_addr.c_str());
    } else {
        printf("velkor_sim: loaded %s; free ports on %s (console command: ports)\n", module.c_str(),
               o.cfg.bind_addr.c_str());
    }
    fflush(stdout);
    nxh_boot();
    if (o.job_running < 0 ? !profile.start_init_ros_job : o.job_running == 1) {
        printf("velkor_sim: %s\n", o.job_running < 0 ? "this build's trajectory-mode start does not start the robot "
                                                       "job: the operator starts it once the driver has started "
                                                       "(--no-job-running: leave it stopped)"
                                                     : "the operator starts the robot job once the driver has "
                                                       "started (--job-running)");
        fflush(stdout);
        *operator_thread = std::thread(operator_starts_job, std::cref(stopping));
    }
    return true;
}

// What the console has read of lines not yet carried out. A line longer than any command is
// carried out (and so refused) as soon as it is too long, and the rest of it up to its end is
// dropped, so that input without line ends cannot grow the simulator's memory.
struct console_input {
    std::string pending;
    bool dropping = false; // the rest of a long line that was refused
};

// Carry out the whole console lines read (the last one also without its line end when last is
// set). False when one asked to quit.
bool run_lines(console_input *in, bool last) {
    std::string &pending = in->pending;
    bool quit = false;
    while (!quit) {
        size_t nl = pending.find('\n');
        if (in->dropping) {
            if (nl == std::string::npos) {
                pending.clear();
                break;
            }
            pending.erase(0, nl + 1);
            in->dropping = false;
            continue;
        }
        std::string line;
        if (nl != std::string::npos) {
            line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
        } else if (pending.size() > SIM_CONSOLE_LINE_MAX || (last && !pending.empty())) {
            line.swap(pending);
            in->dropping = !last;
        } else {
            break;
        }
        std::string out;
        quit = !sim_console_command(line, &out);
        fputs(out.c_str(), stdout);
        fflush(stdout);
    }
    return !quit;
}

enum class console_end { stop, port_failure };

// The operator's panel: console commands from standard input, one per line, until a signal,
// "quit" or a port the host could not open. At the end of the input the console closes, with a
// word that the simulator keeps serving, and only a signal or a port failure ends the loop.
console_end run_console(bool use_stdin) {
    console_input input;
    bool in_open = use_stdin;
    for (;;) {
        pollfd waits[2] = {{g_wake_pipe[0], POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        int n = poll(waits, in_open ? 2 : 1, -1);
        if (n < 0) {
            continue;
        }
        if (waits[0].revents != 0) {
            char why = WAKE_SIGNAL;
            if (read(g_wake_pipe[0], &why, 1) != 1) {
                why = WAKE_SIGNAL;
            }
            return why == WAKE_PORT_FAILURE ? console_end::port_failure : console_end::stop;
        }
        if (!in_open || waits[1].revents == 0) {
            continue;
        }
        char buf[512];
        ssize_t got = read(STDIN_FILENO, buf, sizeof buf);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (got > 0) {
            input.pending.append(buf, static_cast<size_t>(got));
        }
        if (!run_lines(&input, got <= 0)) {
            return console_end::stop;
        }
        if (got <= 0) {
            in_open = false;
            printf("velkor_sim: the console's input has ended, so the console is closed; the simulator keeps "
                   "serving until Ctrl-C or SIGTERM (kill %d)\n",
                   static_cast<int>(getpid()));
            fflush(stdout);
        }
    }
}

// The first port the host could not open, on standard error: which, where and why, and how to
// choose others. The driver's own lines about it come first: its task ends once it has given up
// (a module that goes on trying gets three seconds, then this is said anyway).
void report_port_failure() {
    std::vector<nxh_net_failure> failures = nxh_net_failures();
    if (failures.empty()) {
        return;
    }
    const nxh_net_failure &f = failures.front();
    nxh_wait_until(
        [&f] {
            nxh_task_info info;
            return !nxh_task_info_of(f.task, &info) || info.state == NXH_TASK_ENDED;
        },
        3000);
    const char *server = f.nexor_port == 50240   ? "the motion server's port"
                         : f.nexor_port == 50241 ? "the state server's port"
                         : f.nexor_port == 50242 ? "the I/O server's port"
                                                 : "a port";
    fprintf(stderr, "velkor_sim: cannot open %s: %s %s:%d failed: %s\n", server,
            f.call == "bind" ? "bind to" : "listen on", f.addr.c_str(), f.port, strerror(f.err));
    if (f.err == EADDRINUSE) {
        int lo = 0, hi = -1;
        std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
        range >> lo >> hi;
        fprintf(stderr, "velkor_sim: another program holds port %d", f.port);
        if (f.port >= lo && f.port <= hi) {
            fprintf(stderr, ", or Linux has lent it to an outgoing connection (it lies in Linux's range for those, "
                            "%d to %d)", lo, hi);
        }
        fprintf(stderr, "; ss -tanp 'sport = :%d' shows who\n", f.port);
    }
    fprintf(stderr, "velkor_sim: choose other ports with --port-base N (the ports N, N+1 and N+2; 0: free ones, "
                    "which the console command 'ports' shows) or another address with --bind ADDR\n");
    fflush(stderr);
}

} // namespace

int main(int argc, char **argv) {
    // The controller's tasks are threads that come and go with the clients, and they allocate
    // under the host's one lock anyway: one malloc arena lets each reuse what ended ones freed,
    // where an arena per thread would each keep growing by what its tasks left behind.
    mallopt(M_ARENA_MAX, 1);
    options o;
    if (!parse_args(argc, argv, &o)) {
        return EXIT_BAD_OPTIONS;
    }
    if (o.list_profiles) {
        fputs(sim_profile_list(nxh_profiles(), nxh_reference_build(), nxh_reference_profile()).c_str(), stdout);
        return 0;
    }
    const nxh_profile *profile = nxh_profile_find(o.profile);
    if (profile == nullptr) {
        fprintf(stderr, "velkor_sim: no build profile '%s' in this build (see --list)\n", o.profile.c_str());
        return EXIT_BAD_OPTIONS;
    }
    if (profile->family != NXH_FAMILY_CURRENT && profile->family != NXH_FAMILY_COMPACT &&
        o.cfg.tick_ms != static_cast<double>(static_cast<int>(o.cfg.tick_ms))) {
        fprintf(stderr, "velkor_sim: --tick-ms: the %s controller counts ticks in whole milliseconds (got %g)\n",
                nxh_family_name(profile->family), o.cfg.tick_ms);
        return EXIT_BAD_OPTIONS;
    }
    std::string module = o.module.empty() ? profile->module_dir + "/velkor.so" : o.module;
    bool have_module = access(module.c_str(), R_OK) == 0;
    if (!have_module && !o.module.empty()) {
        fprintf(stderr, "velkor_sim: cannot read module %s\n", module.c_str());
        return EXIT_BAD_OPTIONS;
    }
    o.cfg.family = profile->family;
    mkdir(o.cfg.drive_root.c_str(), 0755);
    if (!catch_signals()) {
        return 1;
    }

    nxh_init(o.cfg);
    nxh_on_net_failure([] { wake_console(WAKE_PORT_FAILURE); });
    if (!set_up_robot(o, *profile)) {
        nxh_shutdown();
        return EXIT_BAD_OPTIONS;
    }
    printf("velkor_sim: %s controller, profile %s, robot %s%s%s\n", nxh_family_name(profile->family),
           profile->name.c_str(), o.robot.c_str(), o.params.empty() ? "" : ", parameters from ",
           o.params.c_str());
    report_realtime(o.cfg);

    std::atomic<bool> stopping{false};
    std::thread operator_thread;
    if (!have_module) {
        printf("velkor_sim: no driver module built for profile %s yet (%s); the controller runs without one\n",
               profile->name.c_str(), module.c_str());
    } else if (!boot_module(o, *profile, module, stopping, &operator_thread)) {
        nxh_shutdown();
        return 1;
    }
    fflush(stdout);

    console_end end = run_console(o.use_stdin);
    if (end == console_end::port_failure) {
        report_port_failure();
    }

    printf("velkor_sim: stopping\n");
    fflush(stdout);
    stopping = true;
    if (operator_thread.joinable()) {
        operator_thread.join();
    }
    if (o.persist && !nxh_prm_export(o.params)) {
        fprintf(stderr, "velkor_sim: cannot write the parameter files to %s\n", o.params.c_str());
    }
    nxh_shutdown();
    return end == console_end::port_failure ? EXIT_PORT_FAILURE : 0;
}
