// velkor_sim as a user runs it: real time, a real client, the operator's console, a clean stop.
// The waits here are bounds on how long to wait for a line or a reply, not timing checks.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nxh.h"
#include "sim_process.h"
#include "simple_message.h"
#include "tcp_client.h"

namespace {

// Connect to a port the driver has bound; it may not listen yet (the bind comes first), so try
// again for a while.
bool connect_when_listening(TcpClient &client, int port) {
    for (int i = 0; i < 500; i++) {
        if (client.connect_to(port)) {
            return true;
        }
        usleep(10000);
    }
    return false;
}

std::string temp_dir() {
    char tmpl[] = "/tmp/velkor_sim_test.XXXXXX";
    return mkdtemp(tmpl);
}

// The test module answers "hello" on its port with its tick count and the text: what came back
// within 5 s.
void say_hello(int port, std::string *reply) {
    TcpClient client;
    ASSERT_TRUE(connect_when_listening(client, port));
    ASSERT_TRUE(client.send_all("hello"));
    for (int i = 0; i < 500 && reply->find("hello") == std::string::npos; i++) {
        usleep(10000);
        *reply += client.read_some();
    }
}

// The motion port of a velkor_sim started with --port-base 0, asked on its console until the
// driver (or the test module) has opened it (the driver's start-up takes a 2.5 s alarm wait); -1
// when it never did.
int motion_port_of(SimProcess &sim) {
    std::string line;
    for (int i = 0; i < 200; i++) {
        if (!sim.say("ports") || !sim.wait_for("ports: motion ", &line, 10000, false)) {
            return -1;
        }
        int port = std::atoi(line.c_str() + std::string("ports: motion ").size());
        if (port > 0) {
            return port;
        }
        usleep(100000);
    }
    return -1;
}

// The three ports (motion, state, I/O) of a velkor_sim started with --port-base 0, asked until
// the driver has opened all of them; false when it never did.
bool all_ports_of(SimProcess &sim, int ports[3]) {
    std::string line;
    for (int i = 0; i < 200; i++) {
        if (!sim.say("ports") || !sim.wait_for("ports: motion ", &line, 10000, false)) {
            return false;
        }
        if (sscanf(line.c_str(), "ports: motion %d state %d io %d", &ports[0], &ports[1], &ports[2]) == 3) {
            return true;
        }
        usleep(100000);
    }
    return false;
}

// A ROS client's motion connection to velkor_sim, in real time.
struct RealMotionClient {
    TcpClient tcp;
    sm::Framer framer{sm::native_order()};

    // The reply to one request; result -1 when none came within 10 s.
    sm::MotionReply request(const std::string &bytes) {
        sm::MotionReply r;
        r.result = -1;
        sm::Message reply;
        if (tcp.send_all(bytes) && read_until(tcp, framer, [&] { return framer.next(&reply); })) {
            r = sm::motion_reply(reply);
        }
        return r;
    }
    sm::MotionReply command(int32_t code) {
        sm::MotionCtrl m;
        m.command = code;
        return request(sm::motion_ctrl_request(sm::native_order(), m));
    }
};

// Connects to the motion port of a velkor_sim started with --port-base 0 and starts trajectory
// mode as a ROS client does: a fatal failure unless the driver answers success.
void start_trajectory_mode(SimProcess &sim, RealMotionClient *motion) {
    int port = motion_port_of(sim);
    ASSERT_GT(port, 0) << sim.output();
    ASSERT_TRUE(connect_when_listening(motion->tcp, port));
    sm::MotionReply r = motion->command(sm::CMD_START_TRAJ_MODE);
    ASSERT_EQ(sm::RESULT_SUCCESS, r.result) << "subcode " << r.subcode << "\n" << sim.output();
}

} // namespace

TEST(VelkorSim, HelpListsItsOptions) {
    SimProcess sim({VELKOR_SIM_PATH}, {"--help"});
    std::string line;
    ASSERT_TRUE(sim.wait_for("--no-stdin", &line));
    for (const char *opt : {"--profile", "--module", "--robot", "--params", "--bind", "--port-base", "--tick-ms",
                            "--nic", "--drive-root", "--realtime"}) {
        EXPECT_NE(std::string::npos, sim.output().find(opt)) << opt;
    }
}

// The benchmark picks its builds from this list: each build with its family and state period,
// the reference build marked, and only that one.
TEST(VelkorSim, ListNamesEachBuildWithItsFamilyAndStatePeriod) {
    SimProcess sim({VELKOR_SIM_PATH}, {"--list"});
    std::string line;
    ASSERT_TRUE(sim.wait_for("robot configurations:", &line)) << sim.output();
    for (const nxh_profile &p : nxh_profiles()) {
        char expected[160];
        snprintf(expected, sizeof expected, "  %-20s %s controller, state period %d ms%s\n", p.name.c_str(),
                 nxh_family_name(p.family), p.state_period_ms,
                 p.name == nxh_reference_build() ? " (reference)" : "");
        EXPECT_NE(std::string::npos, sim.output().find(expected)) << expected << sim.output();
    }
    EXPECT_EQ(sim.output().find("(reference)"), sim.output().rfind("(reference)")) << sim.output();
}

TEST(VelkorSim, BootsAModuleServesAClientAndStopsOnSigterm) {
    const nxh_profile *ref = nxh_profile_find(nxh_reference_profile());
    ASSERT_NE(nullptr, ref);
    SimProcess sim({VELKOR_SIM_PATH}, {"--module", ref->module_dir + "/nxtest_module.so", "--port-base", "0", "--drive-root", temp_dir()});
    std::string line;
    ASSERT_TRUE(sim.wait_for("test module: listening", &line)) << sim.output();
    ASSERT_TRUE(sim.say("ports"));
    ASSERT_TRUE(sim.wait_for("ports: motion ", &line, 10000, false)) << sim.output();
    int port = std::atoi(line.c_str() + std::string("ports: motion ").size());
    ASSERT_GT(port, 0);

    std::string reply;
    ASSERT_NO_FATAL_FAILURE(say_hello(port, &reply));
    size_t colon = reply.find(':');
    ASSERT_NE(std::string::npos, colon) << reply;
    EXPECT_GT(colon, 0u) << "a tick count comes first: " << reply;
    EXPECT_EQ(colon, reply.find_first_not_of("0123456789")) << "a tick count comes first: " << reply;
    EXPECT_EQ(":hello", reply.substr(colon)) << reply;

    ASSERT_TRUE(sim.say("io 80011 0"));
    ASSERT_TRUE(sim.wait_for("80011 = 0", &line, 10000, false)) << sim.output();
    EXPECT_EQ(0, sim.terminate());
}

TEST(VelkorSim, RefusesAnUnknownProfile) {
    SimProcess sim({VELKOR_SIM_PATH}, {"--profile", "no-such-build", "--no-stdin"});
    EXPECT_EQ(2, sim.wait_exit());
}

// Every numeric option takes only a decimal number in its range: anything else ends the start with
// the usage status 2 and a line that names the option, never a start on another value or an
// abort.
TEST(VelkorSim, RefusesAnOptionValueThatIsNotANumberInItsRange) {
    const std::vector<std::vector<std::string>> rows = {
        {"--port-base", "abc"},  {"--port-base", ""},      {"--port-base", "-1"},    {"--port-base", "+50240"},
        {"--port-base", "0x1F"}, {"--port-base", "5e4"},   {"--port-base", "50240x"}, {"--port-base", "65534"},
        {"--port-base", "99999999999999999999"},            {"--port-base"},
        {"--tick-ms", "0"},      {"--tick-ms", "0.0"},     {"--tick-ms", "abc"},     {"--tick-ms", "-1"},
        {"--tick-ms", "1e3"},    {"--tick-ms", "0x1"},     {"--tick-ms", "nan"},     {"--tick-ms", "inf"},
        {"--tick-ms", "1001"},   {"--tick-ms", "1."},      {"--tick-ms", ".5"},      {"--tick-ms", "1,5"},
        {"--tick-ms"},
        {"--nic", "127.0.0.1/0"}, {"--nic", "127.0.0.1/33"}, {"--nic", "127.0.0.1/8x"}, {"--nic", "127.0.0.1/-8"},
        {"--nic", "127.0.0.1/0x8"}, {"--nic", "127.0.0.1/"}, {"--nic", "127.0.0.256/8"},
    };
    // Whether the start was refused so; a simulator that starts instead is stopped at once, and the
    // table stops at the first row that was not refused.
    auto refused = [](std::vector<std::string> args) {
        const std::string option = args.front();
        args.insert(args.begin(), {"--no-stdin", "--quiet", "--drive-root", temp_dir()});
        SimProcess sim({VELKOR_SIM_PATH}, args, nullptr, true);
        std::string shown, line;
        for (const auto &a : args) {
            shown += " '" + a + "'";
        }
        const int status = sim.wait_exit(10000);
        const bool named = sim.wait_for("velkor_sim: " + option, &line, 1000, false);
        EXPECT_EQ(2, status) << shown << "\n" << sim.output();
        EXPECT_TRUE(named) << shown << "\n" << sim.output();
        return status == 2 && named;
    };
    for (const auto &r : rows) {
        if (!refused(r)) {
            return;
        }
    }
    // A fraction of a millisecond is a tick only on the controllers that count in fractions.
    if (nxh_profile_find("older") != nullptr) {
        EXPECT_TRUE(refused({"--tick-ms", "0.5", "--profile", "older"}));
    }
}

// The driver itself in real time: its start-up, the state stream to two clients, an I/O read
// and write, and an operator's alarm showing in the status, then a clean stop. Run under the
// thread sanitizer too, where a data race between the driver's tasks fails the exit status.
TEST(VelkorSim, DriverServesStateAndIoToRealClients) {
    const nxh_profile *ref = nxh_profile_find(nxh_reference_profile());
    ASSERT_NE(nullptr, ref);
    SimProcess sim({VELKOR_SIM_PATH}, {"--port-base", "0", "--drive-root", temp_dir()});
    std::string line;
    ASSERT_TRUE(sim.wait_for("Controller connection server running", &line)) << sim.output();
    int ports[3];
    ASSERT_TRUE(all_ports_of(sim, ports)) << sim.output();
    const int state_port = ports[1], io_port = ports[2];

    const sm::Order order = sm::native_order();
    TcpClient state1, state2, io;
    ASSERT_TRUE(connect_when_listening(state1, state_port));
    ASSERT_TRUE(connect_when_listening(state2, state_port));
    ASSERT_TRUE(connect_when_listening(io, io_port));
    sm::Framer f1(order), f2(order), fio(order);
    std::vector<sm::Message> from1, from2;
    auto statuses = [](std::vector<sm::Message> &got, sm::Framer &f) {
        for (auto &m : f.take_all()) {
            got.push_back(m);
        }
        return std::count_if(got.begin(), got.end(), [](const sm::Message &m) { return m.type() == 13; });
    };
    // Several periods of joint feedback then status, to both clients.
    ASSERT_TRUE(read_until(state1, f1, [&] { return statuses(from1, f1) >= 3; })) << sim.output();
    ASSERT_TRUE(read_until(state2, f2, [&] { return statuses(from2, f2) >= 3; })) << sim.output();
    for (const auto *got : {&from1, &from2}) {
        ASSERT_EQ(15, got->front().type()) << got->front().describe();
        EXPECT_EQ(0, sm::joint_feedback(got->front()).group);
        sm::RobotStatus st = sm::robot_status(got->at(1));
        EXPECT_EQ(0, st.in_error);
    }

    // I/O: write an output and read it back.
    ASSERT_TRUE(io.send_all(sm::write_io_bit_request(order, 10010, 1)));
    sm::Message reply;
    ASSERT_TRUE(read_until(io, fio, [&] { return fio.next(&reply); })) << sim.output();
    EXPECT_EQ(0, sm::write_io_bit_reply(reply).result_code);
    ASSERT_TRUE(io.send_all(sm::read_io_bit_request(order, 10010)));
    ASSERT_TRUE(read_until(io, fio, [&] { return fio.next(&reply); })) << sim.output();
    EXPECT_EQ(1u, sm::read_io_bit_reply(reply).value);

    // An operator's alarm shows in the next statuses.
    ASSERT_TRUE(sim.say("alarm 4100"));
    from1.clear();
    bool in_error = false;
    ASSERT_TRUE(read_until(state1, f1, [&] {
        for (auto &m : f1.take_all()) {
            if (m.type() == 13 && sm::robot_status(m).in_error == 1) {
                in_error = true;
            }
        }
        return in_error;
    })) << sim.output();

    state2.close_now();
    EXPECT_EQ(0, sim.terminate()) << sim.output();
}

namespace {

// Command pulses of group 0 as the console's `pos 0` shows them.
bool command_pulses(SimProcess &sim, std::vector<long> *out) {
    std::string line;
    if (!sim.say("pos 0") || !sim.wait_for("group 0 command:", &line, 10000, false)) {
        return false;
    }
    out->clear();
    const char *p = line.c_str() + std::string("group 0 command:").size();
    char *end = nullptr;
    for (long v = strtol(p, &end, 10); end != p; v = strtol(p, &end, 10)) {
        out->push_back(v);
        p = end;
    }
    return true;
}

} // namespace

// A ROS client drives the robot in real time: it starts trajectory mode on the motion port,
// streams a trajectory of a few hundred points (resending each point the driver answers busy)
// and the simulated robot ends exactly on the last point's pulses. The last positions lie half a
// pulse beyond whole pulse counts, so the driver's conversion can only give those counts.
TEST(VelkorSim, ClientStreamsATrajectoryTheRobotFollowsInRealTime) {
    SimProcess sim({VELKOR_SIM_PATH}, {"--port-base", "0", "--drive-root", temp_dir(), "--quiet"});
    RealMotionClient motion;
    ASSERT_NO_FATAL_FAILURE(start_trajectory_mode(sim, &motion));

    // The default robot: six rotary axes of 8192 x 100 / (2 pi) pulses per radian.
    const double pulses_per_rad = 8192.0 * 100.0 / (2 * 3.14159265358979323846);
    const std::vector<long> target = {20000, -15000, 10000, 5000, -3000, 1000};
    const int points = 200;
    const double step_s = 0.02, total = (points - 1) * step_s;
    for (int k = 0; k < points; k++) {
        const double t = k * step_s;
        const double s = (1 - std::cos(3.14159265358979323846 * t / total)) / 2;
        const double ds = 3.14159265358979323846 / (2 * total) * std::sin(3.14159265358979323846 * t / total);
        sm::JointTrajPt p;
        p.sequence = k;
        p.valid_fields = sm::VALID_TIME | sm::VALID_POSITION | sm::VALID_VELOCITY;
        p.time = static_cast<float>(t);
        for (size_t a = 0; a < target.size(); a++) {
            const double end = (static_cast<double>(target[a]) + (target[a] > 0 ? 0.5 : -0.5)) / pulses_per_rad;
            p.pos[a] = static_cast<float>(k == points - 1 ? end : end * s);
            p.vel[a] = static_cast<float>(k == points - 1 ? 0.0 : end * ds);
        }
        for (int attempt = 0;; attempt++) {
            ASSERT_LT(attempt, 10000) << "point " << k << " stays busy";
            sm::MotionReply r = motion.request(sm::joint_traj_pt_request(sm::native_order(), p));
            ASSERT_NE(-1, r.result) << "no reply to point " << k << "\n" << sim.output();
            if (r.result == sm::RESULT_SUCCESS) {
                break;
            }
            ASSERT_EQ(sm::RESULT_BUSY, r.result) << "point " << k << " refused with " << r.subcode;
            usleep(2000);
        }
    }

    std::vector<long> pulses;
    for (int i = 0; i < 100; i++) {
        ASSERT_TRUE(command_pulses(sim, &pulses)) << sim.output();
        ASSERT_GE(pulses.size(), 6u) << sim.output();
        if (std::vector<long>(pulses.begin(), pulses.begin() + 6) == target) {
            break;
        }
        usleep(100000);
    }
    ASSERT_GE(pulses.size(), 6u);
    EXPECT_EQ(target, std::vector<long>(pulses.begin(), pulses.begin() + 6));
    motion.tcp.close_now();
    EXPECT_EQ(0, sim.terminate()) << sim.output();
}

// The older controller's build as a user runs it: after its start delay the driver waits for the
// robot job's "ROS-START" before motion is ready; the job sends it when trajectory mode starts,
// and the operator's console can withdraw and give it again by hand.
TEST(VelkorSim, OlderBuildMovesOnlyAfterTheJobsSkillStart) {
    if (nxh_profile_find("older") == nullptr) {
        GTEST_SKIP() << "the older controller's build is not in this tree";
    }
    SimProcess sim({VELKOR_SIM_PATH}, {"--profile", "older", "--port-base", "0", "--drive-root", temp_dir()});
    std::string line;
    ASSERT_TRUE(sim.wait_for("Controller connection server running", &line, 30000)) << sim.output();
    RealMotionClient motion;
    ASSERT_NO_FATAL_FAILURE(start_trajectory_mode(sim, &motion));
    EXPECT_EQ(sm::RESULT_SUCCESS, motion.command(sm::CMD_CHECK_MOTION_READY).result);

    // The listener takes a command within a few milliseconds: ask until the answer changes.
    auto ready_until = [&](int32_t result) {
        sm::MotionReply r;
        for (int i = 0; i < 500; i++) {
            r = motion.command(sm::CMD_CHECK_MOTION_READY);
            if (r.result == result) {
                break;
            }
            usleep(10000);
        }
        return r;
    };
    ASSERT_TRUE(sim.say("skill 4 ROS-STOP"));
    sm::MotionReply stopped = ready_until(sm::RESULT_FAILURE);
    EXPECT_EQ(sm::RESULT_FAILURE, stopped.result);
    EXPECT_EQ(sm::NOT_READY_SKILLSEND, stopped.subcode);

    ASSERT_TRUE(sim.say("skill 4 ROS-START"));
    EXPECT_EQ(sm::RESULT_SUCCESS, ready_until(sm::RESULT_SUCCESS).result);
    motion.tcp.close_now();
    EXPECT_EQ(0, sim.terminate()) << sim.output();
}

// The builds whose trajectory-mode start does not start the robot job need it running already,
// started by the operator. velkor_sim does that by default for them, once the driver is up; with
// --no-job-running the operator does it at the console (servo on, then job start). Either way a
// client's trajectory-mode start then succeeds.
struct JobRunningCase {
    const char *name;
    bool by_console;
};
void PrintTo(const JobRunningCase &c, std::ostream *os) { *os << c.name; }

class JobRunning : public ::testing::TestWithParam<JobRunningCase> {};

TEST_P(JobRunning, BuildWithoutJobStartGetsTheOperatorsJob) {
    const nxh_profile *profile = nullptr;
    for (const auto &p : nxh_profiles()) {
        if (!p.start_init_ros_job) {
            profile = nxh_profile_find(p.name);
            break;
        }
    }
    if (profile == nullptr) {
        GTEST_SKIP() << "no build in this tree leaves the robot job to the operator";
    }
    std::vector<std::string> args = {"--profile", profile->name, "--port-base", "0", "--drive-root", temp_dir()};
    if (GetParam().by_console) {
        args.push_back("--no-job-running");
    }
    SimProcess sim({VELKOR_SIM_PATH}, args);
    std::string line;
    ASSERT_TRUE(sim.wait_for("Controller connection server running", &line, 30000)) << sim.output();
    if (GetParam().by_console) {
        ASSERT_TRUE(sim.say("job start"));
        ASSERT_TRUE(sim.wait_for("cannot do 'job start': the controller refuses: servo off", &line)) << sim.output();
        ASSERT_TRUE(sim.say("servo on"));
        ASSERT_TRUE(sim.wait_for("servo power switching on", &line, 10000, false)) << sim.output();
        for (int i = 0; i < 100; i++) {
            ASSERT_TRUE(sim.say("io 50073"));
            ASSERT_TRUE(sim.wait_for("50073 = ", &line, 10000, false)) << sim.output();
            if (line == "50073 = 1") {
                break;
            }
            usleep(10000);
        }
        ASSERT_TRUE(sim.say("job start"));
        ASSERT_TRUE(sim.wait_for("robot job INIT_ROS started", &line, 10000, false)) << sim.output();
    } else {
        ASSERT_TRUE(sim.wait_for("started the robot job INIT_ROS", &line)) << sim.output();
    }
    ASSERT_TRUE(sim.wait_for("Robot job is ready for ROS commands.", &line)) << sim.output();

    RealMotionClient motion;
    ASSERT_NO_FATAL_FAILURE(start_trajectory_mode(sim, &motion));
    motion.tcp.close_now();
    EXPECT_EQ(0, sim.terminate()) << sim.output();
}

INSTANTIATE_TEST_SUITE_P(VelkorSim, JobRunning,
                         ::testing::Values(JobRunningCase{"ByDefault", false}, JobRunningCase{"AtTheConsole", true}),
                         [](const auto &row) { return std::string(row.param.name); });

namespace {

// A listening socket on addr:port (0: a free port), as another program holding a port; -1 when
// the port cannot be had.
int hold_port(const char *addr, int port) {
    int sd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, addr, &at.sin_addr);
    if (sd < 0 || bind(sd, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0 || listen(sd, 1) != 0) {
        if (sd >= 0) {
            close(sd);
        }
        return -1;
    }
    return sd;
}

int local_port(int sd) {
    sockaddr_in at{};
    socklen_t len = sizeof at;
    return getsockname(sd, reinterpret_cast<sockaddr *>(&at), &len) == 0 ? ntohs(at.sin_port) : -1;
}

struct PortTakenCase {
    const char *name;
    int offset; // the taken port is port base + offset
    const char *server;
};
void PrintTo(const PortTakenCase &c, std::ostream *os) { *os << c.name; }

} // namespace

// A port of the three that another program holds: the driver says what it says, and velkor_sim
// then names the server, the address, the port and the reason, says how to choose other ports,
// and exits with status 3 instead of running on with nothing listening. The ports lie on a
// loopback address of their own, where no other test's clients or servers take ports.
class PortTaken : public ::testing::TestWithParam<PortTakenCase> {};

TEST_P(PortTaken, NamesThePortAndExitsWithStatus3) {
    const char *addr = "127.0.94.22";
    const PortTakenCase &c = GetParam();
    // A free port to take whose two neighbours on the side of the other servers are free too.
    int holder = -1, base = -1;
    for (int attempt = 0; attempt < 50 && holder < 0; attempt++) {
        holder = hold_port(addr, 0);
        ASSERT_GE(holder, 0);
        base = local_port(holder) - c.offset;
        for (int k = 0; k < 3 && holder >= 0; k++) {
            int probe = k == c.offset ? -2 : hold_port(addr, base + k);
            if (probe == -1 || base <= 0) {
                close(holder);
                holder = -1;
            } else if (probe >= 0) {
                close(probe);
            }
        }
    }
    ASSERT_GE(holder, 0) << "no three free ports in a row";
    const int taken = base + c.offset;

    SimProcess sim({VELKOR_SIM_PATH},
                   {"--bind", addr, "--port-base", std::to_string(base), "--drive-root", temp_dir()}, nullptr, true);
    EXPECT_EQ(3, sim.wait_exit(60000)) << sim.output();
    std::string line;
    sim.wait_for("velkor_sim: stopping", &line, 1000);
    const std::string &out = sim.output();
    const size_t open_error = out.find("Error in Ros_Controller_OpenSocket");
    const size_t abort = out.find("Connection Server is aborting");
    const std::string says = std::string("velkor_sim: cannot open ") + c.server + ": bind to " + addr + ":" +
                             std::to_string(taken) + " failed: Address already in use";
    const size_t named = out.find(says);
    ASSERT_NE(std::string::npos, named) << says << "\n" << out;
    EXPECT_LT(open_error, abort) << out;
    EXPECT_LT(abort, named) << "the driver's own lines come first\n" << out;
    EXPECT_NE(std::string::npos, out.find("--port-base N", named)) << out;
    close(holder);
}

INSTANTIATE_TEST_SUITE_P(VelkorSim, PortTaken,
                         ::testing::Values(PortTakenCase{"Motion", 0, "the motion server's port"},
                                           PortTakenCase{"State", 1, "the state server's port"},
                                           PortTakenCase{"Io", 2, "the I/O server's port"}),
                         [](const auto &row) { return std::string(row.param.name); });

// The console's input ends (a pipe that ends, Ctrl-D): a last line without its line end still
// runs, velkor_sim says once that the console has closed and how to stop it, and goes on serving
// clients until a signal stops it cleanly.
TEST(VelkorSim, EndOfInputClosesTheConsoleAndKeepsServing) {
    const nxh_profile *ref = nxh_profile_find(nxh_reference_profile());
    ASSERT_NE(nullptr, ref);
    SimProcess sim({VELKOR_SIM_PATH}, {"--module", ref->module_dir + "/nxtest_module.so", "--port-base", "0",
                                       "--drive-root", temp_dir()});
    std::string line;
    ASSERT_TRUE(sim.wait_for("test module: listening", &line)) << sim.output();
    int port = motion_port_of(sim);
    ASSERT_GT(port, 0) << sim.output();

    ASSERT_TRUE(sim.type("io 10010 1"));
    sim.close_console();
    ASSERT_TRUE(sim.wait_for("10010 = 1", &line, 10000, false)) << sim.output();
    ASSERT_TRUE(sim.wait_for("velkor_sim: the console's input has ended", &line)) << sim.output();
    EXPECT_NE(std::string::npos, line.find("keeps serving")) << line;
    EXPECT_NE(std::string::npos, line.find("kill " + std::to_string(sim.pid()))) << line;

    std::string reply;
    ASSERT_NO_FATAL_FAILURE(say_hello(port, &reply));
    EXPECT_NE(std::string::npos, reply.find(":hello")) << reply;
    EXPECT_EQ(0, sim.terminate()) << sim.output();
    sim.wait_for("velkor_sim: stopping", &line, 1000);
    const std::string &out = sim.output();
    EXPECT_EQ(out.find("input has ended"), out.rfind("input has ended")) << "said once\n" << out;
}

// A typing mistake at the console never ends the simulator: each bad line - a group the robot
// does not have, a number that is not decimal, a word too many or too few, an empty, overlong or
// binary line - is refused with one line, and the simulator goes on serving its client and its
// console. An overlong line is refused as soon as it is too long, and the rest of it dropped, so
// that input without line ends cannot pile up.
TEST(VelkorSim, ConsoleRefusesBadLinesAndKeepsServing) {
    const nxh_profile *ref = nxh_profile_find(nxh_reference_profile());
    ASSERT_NE(nullptr, ref);
    SimProcess sim({VELKOR_SIM_PATH}, {"--module", ref->module_dir + "/nxtest_module.so", "--port-base", "0",
                                       "--drive-root", temp_dir()});
    std::string line;
    ASSERT_TRUE(sim.wait_for("test module: listening", &line)) << sim.output();
    const int port = motion_port_of(sim);
    ASSERT_GT(port, 0) << sim.output();

    const std::string bad[] = {"pos 1", "pos 0 0", "pos", "io 0x1F 1", "io 10010 010x", "io 1001000 1",
                               "alarm 0", "hold", "estop ext on", "", "   ", "skill 4 ROS-START", "frobnicate",
                               std::string("io 10010 \x01\xFF\0 1", 14)};
    for (const std::string &l : bad) {
        ASSERT_TRUE(sim.say(l)) << l;
    }
    // 100 000 characters without a line end: refused before the line has ended.
    ASSERT_TRUE(sim.type(std::string(100000, 'x')));
    ASSERT_TRUE(sim.wait_for("cannot do 'xxxx", &line, 10000, false)) << sim.output();
    ASSERT_TRUE(sim.type(std::string(100000, 'x') + "\nio 10010\n"));
    ASSERT_TRUE(sim.wait_for("10010 = ", &line, 10000, false)) << sim.output();
    EXPECT_EQ("10010 = 0", line);

    const std::string &out = sim.output();
    size_t refusals = 0;
    for (size_t at = out.find("\ncannot do '"); at != std::string::npos; at = out.find("\ncannot do '", at + 1)) {
        refusals++;
    }
    EXPECT_EQ(std::size(bad) + 1, refusals) << out;
    EXPECT_EQ(std::string::npos, out.find("fatal")) << out;

    std::string reply;
    ASSERT_NO_FATAL_FAILURE(say_hello(port, &reply));
    EXPECT_NE(std::string::npos, reply.find(":hello")) << reply;
    EXPECT_EQ(0, sim.terminate()) << sim.output();
}
