// test_connection.cpp - the connection server: accepting on the three ports in one pass, the pause
// after a select that reports nothing, listeners that cannot be opened, a failed accept, and a
// client whose TCP_NODELAY cannot be set.
//
// To get several clients into one pass the test first makes one select report nothing: the
// server then sleeps 10 ms, the clients connect meanwhile, and the next select sees them all.
#include <memory>

#include "driver_fixture.h"
#include "simple_message.h"
#include "port_client.h"

namespace {

constexpr uint32_t kServerRunning = 11123;
constexpr const char *kAbortLine = "Error!?... Connection Server is aborting.  Reboot the controller.\r";

class ConnectionServerTest : public DriverTest {
  protected:
    void start_and_boot(const std::string &profile = "current-1.9.12") {
        start_driver(profile);
        ASSERT_TRUE(boot());
        ASSERT_EQ(1, nxh_io_get(kServerRunning));
    }

    PortClient *client(int port) {
        clients_.emplace_back(new PortClient());
        EXPECT_TRUE(clients_.back()->connect(port)) << port;
        return clients_.back().get();
    }

    nxh_rule rule(nxh_fn fn, int result, int port = -1) {
        nxh_rule r = failing(fn, result);
        r.port = port;
        return r;
    }

    // Brings the server out of its first select with a state client, and makes its next select
    // report nothing (result), `times` times: it is then asleep for 10 ms per empty select.
    void make_selects_empty(int result, int times) {
        nxh_rule empty = rule(NXH_FN_SELECT, result);
        empty.times = times;
        empty_rule_ = nxh_inject(empty);
        warm_up_ = client(50241);
        nxh_quiesce();
        ASSERT_EQ(1, nxh_rule_hits(empty_rule_));
    }

    void *entry() { return nxh_module_symbol("Ros_Controller_ConnectionServer_Start"); }
    bool server_ended() { return nxh_task_find(entry()) == -1; }
    std::vector<uint16_t> writes(uint32_t addr) {
        std::vector<uint16_t> out;
        for (const auto &w : nxh_io_history(addr)) {
            out.push_back(w.value);
        }
        return out;
    }
    // The ports, in order, of the accepts since call number `from`.
    std::vector<std::string> accepts_since(uint64_t from) {
        std::vector<std::string> out;
        for (const auto &c : nxh_calls(NXH_FN_ACCEPT)) {
            if (c.seq >= from) {
                out.push_back(c.args.substr(c.args.find("port=")) + (c.result >= 0 ? "" : " failed"));
            }
        }
        return out;
    }
    uint64_t next_seq() {
        auto all = nxh_calls_all();
        return all.empty() ? 0 : all.back().seq + 1;
    }

    std::vector<std::unique_ptr<PortClient>> clients_;
    PortClient *warm_up_ = nullptr;
    int empty_rule_ = -1;
};

// The robot-status messages a state client has now.
size_t status_messages(PortClient *c) {
    size_t n = 0;
    for (const auto &m : c->replies()) {
        n += m.type() == sm::ROBOT_STATUS ? 1 : 0;
    }
    return n;
}

TEST_F(ConnectionServerTest, ClientsOfAllThreePortsAreTakenInOnePassMotionStateIo) {
    start_and_boot();
    make_selects_empty(0, 1);
    const uint64_t from = next_seq();
    PortClient *io = client(50242);
    PortClient *state = client(50241);
    PortClient *motion = client(50240);
    nxh_advance_ms(10);

    auto selects = nxh_calls(NXH_FN_SELECT);
    std::vector<nxh_call> pass;
    for (const auto &s : selects) {
        if (s.seq >= from) {
            pass.push_back(s);
        }
    }
    ASSERT_GE(pass.size(), 1u);
    EXPECT_EQ(3, pass[0].result) << "one select sees all three";
    EXPECT_EQ((std::vector<std::string>{"port=50240", "port=50241", "port=50242"}), accepts_since(from));
    // Every accepted socket got TCP_NODELAY right after its accept.
    int no_delay = 0;
    for (const auto &c : nxh_calls(NXH_FN_SETSOCKOPT)) {
        no_delay += c.seq >= from && c.args.find("level=0x6 opt=0x1") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(3, no_delay);

    // The state and I/O clients went to their servers (the motion socket went to the motion
    // server's hand-off, which decides about it on its own).
    nxh_advance_ms(30);
    (void)motion;
    EXPECT_GE(status_messages(state), 1u);
    EXPECT_EQ(1, nxh_io_get(11126));
    EXPECT_FALSE(io->tcp.peer_closed());
}

TEST_F(ConnectionServerTest, ASelectThatReportsNothingWaits10MsBeforeTheNextPass) {
    for (int result : {0, -1}) {
        SCOPED_TRACE("select result " + std::to_string(result));
        if (result == 0) {
            start_and_boot();
        }
        nxh_inject_clear();
        const uint64_t from = next_seq();
        make_selects_empty(result, 3);
        nxh_advance_ms(40);
        std::vector<double> times;
        for (const auto &s : nxh_calls(NXH_FN_SELECT)) {
            if (s.seq >= from && s.result == result) {
                times.push_back(s.t_ms);
            }
        }
        ASSERT_EQ(3u, times.size());
        EXPECT_DOUBLE_EQ(times[0] + 10, times[1]);
        EXPECT_DOUBLE_EQ(times[1] + 10, times[2]);
        EXPECT_EQ(-1, nxh_console_find(kAbortLine));

        // The server still takes clients afterwards.
        PortClient *late = client(50242);
        nxh_advance_ms(1);
        EXPECT_FALSE(late->tcp.peer_closed());
        EXPECT_NE(-1, nxh_console_find("Starting new connection to the IO Server\r"));
    }
}

struct ListenerCase {
    const char *name;
    nxh_fn fn;
    int port;
    std::vector<int> binds;        // ports bound, in order
    bool open_error;               // "Error in Ros_Controller_OpenSocket" is printed
    std::vector<size_t> closes;    // the sockets closed, by creation index, in order
};

void PrintTo(const ListenerCase &c, std::ostream *os) { *os << c.name; }

class ListenerFailure : public ConnectionServerTest, public ::testing::WithParamInterface<ListenerCase> {};

TEST_P(ListenerFailure, EndsTheServerAndClosesWhatWasOpen) {
    const ListenerCase &c = GetParam();
    start_driver("current-1.9.12");
    nxh_inject(rule(c.fn, -1, c.port));
    nxh_boot();
    ASSERT_TRUE(nxh_run_until([] { return nxh_console_find(kAbortLine) >= 0; }, 20000));

    // Console: running, the open error where a socket existed, then the abort.
    const int running = nxh_console_find("Controller connection server running\r");
    const int error = nxh_console_find("Error in Ros_Controller_OpenSocket\r");
    ASSERT_GE(running, 0);
    if (c.open_error) {
        EXPECT_GT(error, running);
        EXPECT_GT(nxh_console_find(kAbortLine), error);
    } else {
        EXPECT_EQ(-1, error);
    }
    // 11123: cleared at start-up, set before any socket, cleared by the abort.
    EXPECT_EQ((std::vector<uint16_t>{0, 1, 0}), writes(kServerRunning));
    EXPECT_TRUE(server_ended());
    for (int port : {50240, 50241, 50242}) {
        EXPECT_EQ(-1, nxh_port(port)) << port << ": nothing listens there after the abort";
    }

    std::vector<int> bound;
    for (const auto &b : nxh_calls(NXH_FN_BIND)) {
        bound.push_back(std::stoi(b.args.substr(b.args.find("port=") + 5)));
    }
    EXPECT_EQ(c.binds, bound) << "a later port is not opened after a failure";
    std::vector<long> sockets;
    for (const auto &s : nxh_calls(NXH_FN_SOCKET)) {
        sockets.push_back(s.result);
    }
    std::vector<std::string> closes, expected;
    for (const auto &cl : nxh_calls(NXH_FN_CLOSE)) {
        closes.push_back(cl.args);
    }
    for (size_t i : c.closes) {
        ASSERT_LT(i, sockets.size());
        expected.push_back("fd=" + std::to_string(sockets[i]));
    }
    EXPECT_EQ(expected, closes) << "the failed socket first, then the listeners: I/O, motion, state";

    // The status poll goes on without servers.
    const size_t polls = nxh_calls(NXH_FN_READ_IO).size();
    nxh_advance_ms(50);
    EXPECT_GE(nxh_calls(NXH_FN_READ_IO).size(), polls + 5);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ListenerFailure,
    ::testing::Values(ListenerCase{"no_socket_for_the_motion_port", NXH_FN_SOCKET, -1, {}, false, {}},
                      ListenerCase{"the_state_port_cannot_be_bound", NXH_FN_BIND, 50241, {50240, 50241}, true, {1, 0}},
                      ListenerCase{"the_io_port_cannot_listen", NXH_FN_LISTEN, 50242, {50240, 50241, 50242}, true,
                                   {2, 0, 1}}),
    [](const ::testing::TestParamInfo<ListenerCase> &p) { return std::string(p.param.name); });

TEST_F(ConnectionServerTest, AFailedAcceptEndsTheServerButKeepsTheClientsTakenBefore) {
    start_and_boot();
    const int state_port = nxh_port(50241);
    ASSERT_GT(state_port, 0);
    make_selects_empty(0, 1);
    nxh_inject(rule(NXH_FN_ACCEPT, -1, 50242));
    const uint64_t from = next_seq();
    PortClient *state = client(50241);
    PortClient *io = client(50242);
    nxh_advance_ms(10);

    EXPECT_EQ((std::vector<std::string>{"port=50241", "port=50242 failed"}), accepts_since(from));
    EXPECT_NE(-1, nxh_console_find(kAbortLine));
    EXPECT_EQ(0, nxh_io_get(kServerRunning));
    EXPECT_TRUE(server_ended());
    int listener_closes = 0;
    for (const auto &c : nxh_calls(NXH_FN_CLOSE)) {
        listener_closes += c.seq >= from ? 1 : 0;
    }
    EXPECT_EQ(3, listener_closes);

    // The state client taken in that pass stays served; nobody can connect any more.
    status_messages(state);
    nxh_advance_ms(100);
    EXPECT_EQ(4u, status_messages(state));
    EXPECT_FALSE(state->tcp.peer_closed());
    EXPECT_EQ(0, nxh_io_get(11126)) << "the I/O client was never taken";
    (void)io;
    TcpClient late;
    EXPECT_FALSE(late.connect_to(state_port));
    EXPECT_EQ(-1, nxh_port(50241));
}

TEST_F(ConnectionServerTest, AClientWhoseNoDelayCannotBeSetIsHandedOverAnyway) {
    start_and_boot();
    nxh_rule no_delay = rule(NXH_FN_SETSOCKOPT, -1);
    no_delay.level = 6;
    no_delay.opt = 1;
    nxh_inject(no_delay);
    PortClient *state = client(50241);
    nxh_advance_ms(30);
    EXPECT_NE(-1, nxh_console_find("Failed to set TCP_NODELAY.\r"));
    EXPECT_GE(status_messages(state), 1u);
    EXPECT_EQ(1, nxh_io_get(kServerRunning));
}

} // namespace
