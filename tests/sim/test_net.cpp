// Sockets of the simulated controller: option numbers, closed peers, closing under a waiter,
// port mapping.
#include <errno.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "host_fixture.h"
#include "tcp_client.h"

extern "C" int nxh_setsockopt(int sd, int level, int optName, const void *optVal, socklen_t optLen);

namespace {

int listen_on(int port) {
    int sd = nxSocket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    if (sd < 0 || nxBind(sd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || nxListen(sd, 5) != 0) {
        return -1;
    }
    return sd;
}

int option(int sd, int level, int opt) {
    int v = 0;
    socklen_t len = sizeof v;
    getsockopt(sd, level, opt, &v, &len);
    return v;
}

} // namespace

TEST_F(HostTest, ControllerOptionNumbersReachTheLinuxOptions) {
    start();
    struct row {
        const char *name;
        int type, level, opt;
        bool via_nx;
        int linux_level, linux_opt;
    } rows[] = {
        {"keep-alive", SOCK_STREAM, NX_SOL_SOCKET, NX_SO_KEEPALIVE, true, SOL_SOCKET, SO_KEEPALIVE},
        {"broadcast", SOCK_DGRAM, NX_SOL_SOCKET, NX_SO_BROADCAST, false, SOL_SOCKET, SO_BROADCAST},
        {"no-delay", SOCK_STREAM, NX_IPPROTO_TCP, NX_TCP_NODELAY, false, IPPROTO_TCP, TCP_NODELAY},
    };
    for (const auto &r : rows) {
        int sd = nxSocket(AF_INET, r.type, 0);
        ASSERT_GE(sd, 3) << r.name;
        int one = 1;
        int rc = r.via_nx ? nxSetsockopt(sd, r.level, r.opt, reinterpret_cast<char *>(&one), 4)
                          : nxh_setsockopt(sd, r.level, r.opt, &one, 4);
        EXPECT_EQ(0, rc) << r.name;
        EXPECT_NE(0, option(sd, r.linux_level, r.linux_opt)) << r.name;
        nxClose(sd);
    }
}

TEST_F(HostTest, ControllerPortsAreMappedAndReachable) {
    start(); // port_base 0: ephemeral ports
    int sd = listen_on(50241);
    ASSERT_GE(sd, 0);
    int port = nxh_port(50241);
    EXPECT_GT(port, 0);
    EXPECT_NE(50241, port);
    EXPECT_EQ(-1, nxh_port(50240));
    TcpClient client;
    ASSERT_TRUE(client.connect_to(port));
    int cd = -1;
    nxh_run_as_task([&] { cd = nxAccept(sd, nullptr, nullptr); }, 3, 100);
    EXPECT_GE(cd, 0);
    nxClose(cd);
    EXPECT_EQ(port, nxh_port(50241)) << "closing a client leaves the listener";
    nxClose(sd);
    EXPECT_EQ(-1, nxh_port(50241)) << "nothing listens there any more";
}

// A bind or listen that Linux refuses is kept with the address, the port and the reason, and
// announced once as it happens; a failure that an injection rule makes is not the host's and is
// neither. The module gets -1 either way.
TEST_F(HostTest, SocketFailuresOfTheHostAreReportedButInjectedOnesAreNot) {
    // Another program's listener on the port the state server is to have.
    int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof at;
    ASSERT_EQ(0, ::bind(holder, reinterpret_cast<sockaddr *>(&at), sizeof at));
    ASSERT_EQ(0, ::listen(holder, 1));
    ASSERT_EQ(0, getsockname(holder, reinterpret_cast<sockaddr *>(&at), &len));
    const int taken = ntohs(at.sin_port);
    start([taken](nxh_config &c) { c.port_base = taken - 1; });
    int announced = 0;
    nxh_on_net_failure([&announced] { announced++; });

    struct row {
        const char *name;
        int type;
        int port;       // -1: the socket is not bound
        nxh_fn injected; // NXH_FN_COUNT: none
        const char *call; // the failure kept, nullptr: none
        int err;
    } rows[] = {
        {"the state port is taken", SOCK_STREAM, 50241, NXH_FN_COUNT, "bind", EADDRINUSE},
        {"an injected bind failure", SOCK_STREAM, 50240, NXH_FN_BIND, nullptr, 0},
        {"an injected listen failure", SOCK_STREAM, -1, NXH_FN_LISTEN, nullptr, 0},
        {"a datagram socket cannot listen", SOCK_DGRAM, 0, NXH_FN_COUNT, "listen", EOPNOTSUPP},
    };
    size_t kept = 0;
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        int sd = nxSocket(AF_INET, r.type, 0);
        ASSERT_GE(sd, 0);
        if (r.injected != NXH_FN_COUNT) {
            nxh_inject(failing(r.injected, -1));
        }
        sockaddr_in want{};
        want.sin_family = AF_INET;
        want.sin_port = htons(static_cast<uint16_t>(r.port));
        want.sin_addr.s_addr = htonl(INADDR_ANY);
        int rc = r.port < 0 ? 0 : nxBind(sd, reinterpret_cast<sockaddr *>(&want), sizeof want);
        if (rc == 0) {
            rc = nxListen(sd, 1);
        }
        EXPECT_EQ(-1, rc);
        std::vector<nxh_net_failure> failures = nxh_net_failures();
        if (r.call != nullptr) {
            kept++;
            ASSERT_EQ(kept, failures.size());
            const nxh_net_failure &f = failures.back();
            EXPECT_EQ(r.call, f.call);
            EXPECT_EQ(r.port, f.nexor_port);
            EXPECT_EQ("127.0.0.1", f.addr) << "the configured address, not the module's any-address";
            len = sizeof at;
            getsockname(sd, reinterpret_cast<sockaddr *>(&at), &len);
            EXPECT_EQ(r.port == 50241 ? taken : ntohs(at.sin_port), f.port);
            EXPECT_EQ(r.err, f.err) << strerror(f.err);
        }
        EXPECT_EQ(kept, failures.size());
        EXPECT_EQ(static_cast<int>(kept), announced);
        nxh_inject_clear();
        nxClose(sd);
    }
    EXPECT_EQ(-1, nxh_port(50241)) << "the state port was never bound";
    nxh_on_net_failure(nullptr);
    ::close(holder);
}

TEST_F(HostTest, SendToAGoneClientFailsWithoutSignal) {
    start();
    int sd = listen_on(50242);
    TcpClient client;
    ASSERT_TRUE(client.connect_to(nxh_port(50242)));
    int cd = -1;
    nxh_run_as_task([&] { cd = nxAccept(sd, nullptr, nullptr); }, 3, 100);
    ASSERT_GE(cd, 0);
    client.close_now();
    int last = 1;
    // The first sends may still be queued; a later one must fail, and the process must live. The
    // client's reset reaches the controller's socket when the kernel delivers it, which on a loaded
    // machine may take a while of wall time, while virtual time costs none: so each send that still
    // went through waits a wall-clock millisecond, for up to 5 s, before the next.
    nxh_run_as_task([&] {
        for (int i = 0; i < 5000 && last > 0; i++) {
            last = nxSend(cd, "0123456789", 10, 0);
            if (last > 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            nxTaskDelay(1);
        }
    }, 3, 10000);
    EXPECT_LE(last, 0);
}

TEST_F(HostTest, CloseWakesATaskWaitingInRecvWhichThenFails) {
    start();
    int sd = listen_on(50240);
    TcpClient client;
    ASSERT_TRUE(client.connect_to(nxh_port(50240)));
    int cd = -1;
    nxh_run_as_task([&] { cd = nxAccept(sd, nullptr, nullptr); }, 3, 100);
    ASSERT_GE(cd, 0);
    int got = 99;
    nxh_run_as_task([&] {
        nxCreateTask(3, 0, [](NX_TASK_ARG fd, NX_TASK_ARG out, NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG,
                              NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG) {
            char buf[16];
            *reinterpret_cast<int *>(out) = nxRecv(static_cast<int>(fd), buf, sizeof buf, 0);
        }, cd, reinterpret_cast<NX_TASK_ARG>(&got), 0, 0, 0, 0, 0, 0, 0, 0);
    }, 3, 0);
    nxh_advance_ms(10);
    EXPECT_EQ(99, got) << "nothing was sent, the receiver must still wait";
    nxh_run_as_task([&] { nxClose(cd); }, 3, 0);
    nxh_advance_ms(1);
    EXPECT_EQ(-1, got);
    EXPECT_TRUE(client.peer_closed());
}

// The close that woke a waiting task leaves nothing behind: the task's next wait, on another
// connection that has sent nothing, waits again instead of coming back at once with nothing.
TEST_F(HostTest, AfterACloseWokeATaskItsNextWaitBlocksAgain) {
    start();
    int sd = listen_on(50240);
    TcpClient first_client, second_client;
    int first = -1, second = -1;
    ASSERT_TRUE(first_client.connect_to(nxh_port(50240)));
    nxh_run_as_task([&] { first = nxAccept(sd, nullptr, nullptr); }, 3, 100);
    ASSERT_TRUE(second_client.connect_to(nxh_port(50240)));
    nxh_run_as_task([&] { second = nxAccept(sd, nullptr, nullptr); }, 3, 100);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    int got[2] = {99, 99};
    nxh_run_as_task([&] {
        nxCreateTask(3, 0, [](NX_TASK_ARG a, NX_TASK_ARG b, NX_TASK_ARG out, NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG,
                              NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG) {
            char buf[16];
            int *results = reinterpret_cast<int *>(out);
            results[0] = nxRecv(static_cast<int>(a), buf, sizeof buf, 0);
            results[1] = nxRecv(static_cast<int>(b), buf, sizeof buf, 0);
        }, first, second, reinterpret_cast<NX_TASK_ARG>(got), 0, 0, 0, 0, 0, 0, 0);
    }, 3, 0);
    nxh_advance_ms(10);
    nxh_run_as_task([&] { nxClose(first); }, 3, 0);
    nxh_advance_ms(10);
    EXPECT_EQ(-1, got[0]);
    EXPECT_EQ(99, got[1]) << "nothing was sent on the second connection, the receiver must still wait";
    ASSERT_TRUE(second_client.send_all("ping"));
    ASSERT_TRUE(nxh_run_until([&] { return got[1] != 99; }, 10));
    EXPECT_EQ(4, got[1]);
}

TEST_F(HostTest, SelectWaitsForAClientWithoutTimeout) {
    start();
    int sd = listen_on(50240);
    int n = 99;
    bool selected = false;
    nxh_run_as_task([&] {
        nxCreateTask(3, 0, [](NX_TASK_ARG s, NX_TASK_ARG out, NX_TASK_ARG done, NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG,
                              NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG) {
            fd_set readable;
            FD_ZERO(&readable);
            FD_SET(static_cast<int>(s), &readable);
            *reinterpret_cast<int *>(out) = nxSelect(static_cast<int>(s) + 1, &readable, nullptr, nullptr, nullptr);
            *reinterpret_cast<bool *>(done) = FD_ISSET(static_cast<int>(s), &readable);
        }, sd, reinterpret_cast<NX_TASK_ARG>(&n), reinterpret_cast<NX_TASK_ARG>(&selected), 0, 0, 0, 0, 0, 0, 0);
    }, 3, 0);
    nxh_advance_ms(1000);
    EXPECT_EQ(99, n);
    TcpClient client;
    ASSERT_TRUE(client.connect_to(nxh_port(50240)));
    ASSERT_TRUE(nxh_run_until([&] { return n != 99; }, 10));
    EXPECT_EQ(1, n);
    EXPECT_TRUE(selected);
}

// A socket call on a descriptor that is not an open socket of the module fails at once, in no
// virtual time: a negative one, a socket already closed, and a number the module never opened
// (here the test client's own descriptor, which must stay open).
TEST_F(HostTest, CallsOnADescriptorThatIsNotOpenFailAtOnce) {
    start();
    int listener = listen_on(50240);
    ASSERT_GE(listener, 0);
    TcpClient client;
    ASSERT_TRUE(client.connect_to(nxh_port(50240)));
    int closed = -1;
    nxh_run_as_task([&] {
        closed = nxAccept(listener, nullptr, nullptr);
        nxClose(closed);
    }, 3, 100);
    ASSERT_GE(closed, 0);
    struct row {
        const char *name;
        int fd;
    } rows[] = {{"negative", -1}, {"closed", closed}, {"never opened", client.fd()}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        const double t0 = nxh_now_ms();
        std::vector<int> results;
        ASSERT_EQ(0, nxh_run_as_task([&] {
            char buf[16] = {};
            int one = 1;
            fd_set set;
            FD_ZERO(&set);
            if (r.fd >= 0) {
                FD_SET(r.fd, &set);
            }
            results.push_back(nxRecv(r.fd, buf, sizeof buf, 0));
            results.push_back(nxSend(r.fd, buf, sizeof buf, 0));
            results.push_back(nxSetsockopt(r.fd, NX_SOL_SOCKET, NX_SO_KEEPALIVE, reinterpret_cast<char *>(&one), 4));
            results.push_back(nxAccept(r.fd, nullptr, nullptr));
            results.push_back(r.fd >= 0 ? nxSelect(r.fd + 1, &set, nullptr, nullptr, nullptr) : -1);
            results.push_back(nxClose(r.fd));
        }, 3, 1000));
        EXPECT_EQ(std::vector<int>(6, -1), results);
        EXPECT_DOUBLE_EQ(t0, nxh_now_ms());
    }
    EXPECT_TRUE(client.send_all("still open"));
}

TEST_F(HostTest, NetworkInterfaceOneIsTheConfiguredAddress) {
    start();
    ULONG ip = 0, mask = 0, gw = 1;
    UCHAR mac[6];
    EXPECT_EQ(0, nxNICData(1, &ip, &mask, mac, &gw));
    EXPECT_EQ(htonl(INADDR_LOOPBACK), ip);
    EXPECT_EQ(htonl(0xFF000000u), mask);
    EXPECT_EQ(-1, nxNICData(2, &ip, &mask, mac, &gw));
}

// The controller gives a new socket the lowest free number, so the number a client gave up goes to
// the next client at once, and a task that still used the old number would reach the new client.
// The host keeps that: the descriptors of its own (each task's wake-up, made when the task is
// created) never take a number a module's socket could get.
TEST_F(HostTest, AClosedSocketsNumberGoesToTheNextAcceptedClient) {
    start();
    int listener = listen_on(50240);
    ASSERT_GE(listener, 0);
    // Both clients first: their own descriptors live in this process too.
    TcpClient first, second;
    ASSERT_TRUE(first.connect_to(nxh_port(50240)));
    ASSERT_TRUE(second.connect_to(nxh_port(50240)));
    int given_up = -1;
    nxh_run_as_task([&] {
        given_up = nxAccept(listener, nullptr, nullptr);
        nxClose(given_up);
    }, 3, 100);
    ASSERT_GE(given_up, 0);
    // Tasks made while the number is free: one that still runs when the next client is taken, and
    // the one that takes it.
    EXPECT_EQ(1, nxh_run_as_task([] { nxTaskDelay(100); }, 3, 1));
    int next = -1;
    nxh_run_as_task([&] { next = nxAccept(listener, nullptr, nullptr); }, 3, 10);
    EXPECT_EQ(given_up, next);
    nxh_advance_ms(100);
}
