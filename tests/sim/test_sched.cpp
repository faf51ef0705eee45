// Tasks and time of the simulated controller: exact virtual times, priority order, deletion.
#include <dirent.h>
#include <linux/capability.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "host_fixture.h"
#include "tcp_client.h"

// The console of the controller, as the module's printf reaches it (nx_port.h).
extern "C" int nxh_printf(const char *fmt, ...);

namespace {

std::vector<std::string> g_trace;

struct waker {
    const char *name;
    int ticks;
};

void DelayThenTrace(NX_TASK_ARG a, NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG,
                    NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG) {
    auto *w = reinterpret_cast<waker *>(a);
    nxTaskDelay(w->ticks);
    g_trace.push_back(w->name);
}

void YieldTwice(NX_TASK_ARG a, NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG,
                NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG) {
    auto *name = reinterpret_cast<const char *>(a);
    for (int i = 0; i < 2; i++) {
        g_trace.push_back(name);
        nxTaskDelay(0);
    }
}

void BlockForever(NX_TASK_ARG a, NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG,
                  NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG) {
    nxTaskDelay(static_cast<int>(a));
    g_trace.push_back("woke");
}

// A listener of the controller's motion port (50240, wherever the host bound it), taking a
// backlog of n clients; -1 when it could not be opened.
int motion_port_listener(int backlog) {
    int listener = nxSocket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(50240);
    if (nxBind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || nxListen(listener, backlog) != 0) {
        return -1;
    }
    return listener;
}

} // namespace

// A delay of n ticks ends exactly n * tick later; 0 ticks yields without time passing.
struct DelayCase {
    double tick_ms;
    int ticks;
    double expect_ms;
};
class DelayTest : public HostTest, public ::testing::WithParamInterface<DelayCase> {};

TEST_P(DelayTest, EndsAfterExactTicks) {
    const DelayCase c = GetParam();
    start([&](nxh_config &cfg) { cfg.tick_ms = c.tick_ms; });
    double woke = -1;
    ASSERT_EQ(0, nxh_run_as_task([&] {
                  nxTaskDelay(c.ticks);
                  woke = nxh_now_ms();
              },
              3, 100000));
    EXPECT_DOUBLE_EQ(c.expect_ms, woke);
}

INSTANTIATE_TEST_SUITE_P(Ticks, DelayTest,
                         ::testing::Values(DelayCase{1, 10, 10}, DelayCase{4, 3, 12}, DelayCase{0.5, 5, 2.5},
                                           DelayCase{4, 0, 0}, DelayCase{1, -3, 0}, DelayCase{1, 5000, 5000}));

// Waits count the controller's system ticks (k * tick from time 0): a delay or a semaphore
// time-out of n ticks that starts between two ticks ends on the n-th tick after the call, not n
// tick lengths after it, so a task that waits one period per pass does not drift by its own run
// time.
struct OffGridCase {
    double tick_ms;
    double start_ms; // when the wait starts
    int ticks;
    bool semaphore; // a time-out of nxSemTake instead of nxTaskDelay
    double expect_ms;
};
class OffGridWait : public HostTest, public ::testing::WithParamInterface<OffGridCase> {};

TEST_P(OffGridWait, EndsOnTheNthTickAfterTheCall) {
    const OffGridCase c = GetParam();
    start([&](nxh_config &cfg) { cfg.tick_ms = c.tick_ms; });
    SEM_ID sem = nullptr;
    nxh_run_as_task([&] { sem = nxSemBCreate(SEM_Q_FIFO, SEM_EMPTY); }, 3, 0);
    nxh_advance_ms(c.start_ms);
    ASSERT_DOUBLE_EQ(c.start_ms, nxh_now_ms());
    double woke = -1;
    int result = 99;
    ASSERT_EQ(0, nxh_run_as_task([&] {
                  result = c.semaphore ? nxSemTake(sem, c.ticks) : nxTaskDelay(c.ticks);
                  woke = nxh_now_ms();
              },
              3, 100000));
    EXPECT_EQ(c.semaphore ? -1 : 0, result);
    EXPECT_DOUBLE_EQ(c.expect_ms, woke);
}

INSTANTIATE_TEST_SUITE_P(Ticks, OffGridWait,
                         ::testing::Values(OffGridCase{1, 0.3, 10, false, 10}, OffGridCase{4, 5.5, 3, false, 16},
                                           OffGridCase{4, 7.999, 1, false, 8}, OffGridCase{0.5, 0.2, 1, false, 0.5},
                                           OffGridCase{0.25, 1.1, 4, false, 2}, OffGridCase{4, 5.5, 1000, true, 4004},
                                           OffGridCase{1, 2.75, 2, true, 4}));

// In real time the host may wake a task late, which a controller never does. The task's next
// wait then counts from where it would have called on the controller (late_us earlier), so a
// periodic task stays on its grid instead of falling a tick behind for good; a lateness that
// leaves no wait at all changes nothing, so a long hold-up is never made up in a burst.
TEST(DelayEnd, CountsFromWhereTheTaskWouldHaveCalled) {
    struct Case {
        int64_t now_us, late_us;
        int ticks;
        double tick_ms;
        int64_t expect_us;
    } cases[] = {
        {1000, 0, 4, 1.0, 5000},      // on time: the 4th tick after the call
        {1300, 0, 4, 1.0, 5000},      // its own run time below a tick changes nothing
        {2100, 1100, 4, 1.0, 5000},   // woken 1.1 ms late at 1000: still the tick at 5000
        {4900, 3900, 4, 1.0, 5000},   // 3.9 ms late: a wait of 0.1 ms brings it back
        {5200, 4200, 4, 1.0, 9000},   // later than its whole wait: counted from now
        {20000, 19000, 4, 1.0, 24000},// held up for 19 ms: no burst of passes to catch up
        {2100, 1100, 0, 1.0, 2000},   // a wait of 0 ticks ends at once, late or not
        {10500, 2500, 1, 4.0, 12000}, // 4 ms ticks: counted from 8000, the tick at 12000
        {10500, 0, 1, 4.0, 12000},
        {9000, 1500, 1, 4.0, 12000},  // counted from 7500: the tick at 8000 has passed
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.expect_us, nxh_delay_end_us(c.now_us, c.late_us, c.ticks, c.tick_ms))
            << "now " << c.now_us << " late " << c.late_us << " ticks " << c.ticks << " tick " << c.tick_ms;
    }
}

TEST_F(HostTest, TasksWokenAtOneInstantRunByPriorityThenOrder) {
    start();
    waker a{"a3", 10}, b{"b1", 10}, c{"c3", 10}, d{"d1-later", 11};
    nxh_run_as_task([&] {
        nxCreateTask(3, 0, DelayThenTrace, NXH_ARG1(&a));
        nxCreateTask(1, 0, DelayThenTrace, NXH_ARG1(&d));
        nxCreateTask(3, 0, DelayThenTrace, NXH_ARG1(&c));
        nxCreateTask(1, 0, DelayThenTrace, NXH_ARG1(&b));
    }, 3, 0);
    nxh_advance_ms(20);
    EXPECT_EQ((std::vector<std::string>{"b1", "a3", "c3", "d1-later"}), g_trace);
}

TEST_F(HostTest, ZeroTickDelayLetsEqualPriorityTasksTakeTurns) {
    start();
    nxh_run_as_task([&] {
        nxCreateTask(3, 0, YieldTwice, NXH_ARG1("x"));
        nxCreateTask(3, 0, YieldTwice, NXH_ARG1("y"));
    }, 3, 0);
    nxh_advance_ms(1);
    EXPECT_EQ((std::vector<std::string>{"x", "y", "x", "y"}), g_trace);
    EXPECT_DOUBLE_EQ(1, nxh_now_ms());
}

TEST_F(HostTest, SemaphoreTimesOutAfterExactTicksOrIsHandedOverOnGive) {
    start([](nxh_config &cfg) { cfg.tick_ms = 4; });
    SEM_ID sem = nullptr;
    int first = 99, second = 99;
    double first_at = -1, second_at = -1;
    nxh_run_as_task([&] { sem = nxSemBCreate(SEM_Q_FIFO, SEM_FULL); }, 3, 0);
    nxh_sem_hold(0);
    nxh_run_as_task([&] {
        first = nxSemTake(sem, 1000);
        first_at = nxh_now_ms();
        second = nxSemTake(sem, 1000);
        second_at = nxh_now_ms();
    }, 3, 0);
    nxh_advance_ms(4000);
    EXPECT_EQ(-1, first);
    EXPECT_DOUBLE_EQ(4000, first_at);
    nxh_advance_ms(1000);
    nxh_sem_release(0);
    nxh_advance_ms(1);
    EXPECT_EQ(0, second);
    EXPECT_DOUBLE_EQ(5000, second_at);
    // The give went to the waiter: the semaphore is still taken.
    int again = 99;
    nxh_run_as_task([&] { again = nxSemTake(sem, 0); }, 3, 1);
    EXPECT_EQ(-1, again);
    // The waiter ended with it, so the lock is lost (and reported: see the next test).
    EXPECT_EQ(1u, nxh_sem_losses().size());
    nxh_sem_losses_clear();
}

// A lock (a semaphore created full) whose holder ends before giving it back can never be taken
// again. The host reports every such loss, also when the lock was only just handed over by a give
// and its new holder is deleted before it runs; a signal (created empty) that a task consumed is
// no loss.
TEST_F(HostTest, ALockIsLostWhenItsHolderEndsWithoutGivingIt) {
    start();
    struct Case {
        const char *name;
        int initial;       // SEM_FULL: a lock; SEM_EMPTY: a signal given once by the test
        bool gives_back;   // the holder gives it before it ends
        bool deleted_when; // the holder is deleted right after the give that hands it over
        size_t losses;
    } cases[] = {
        {"holder returns with it", SEM_FULL, false, false, 1},
        {"holder gives it back first", SEM_FULL, true, false, 0},
        {"holder deleted right after it was handed over", SEM_FULL, false, true, 1},
        {"a consumed signal", SEM_EMPTY, false, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SEM_ID sem = nullptr;
        nxh_run_as_task([&] { sem = nxSemBCreate(SEM_Q_FIFO, c.initial); }, 3, 0);
        const int ordinal = nxh_sem_count() - 1;
        if (c.initial == SEM_FULL) {
            nxh_sem_hold(ordinal); // the holder-to-be waits for it
        }
        struct Args {
            SEM_ID sem;
            bool gives_back;
            int took = 99;
        } shared{sem, c.gives_back};
        int holder = -1;
        nxh_run_as_task([&] {
            holder = nxCreateTask(3, 0, [](NX_TASK_ARG a, NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG,
                                           NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG) {
                auto *args = reinterpret_cast<Args *>(a);
                args->took = nxSemTake(args->sem, -1);
                if (args->gives_back) {
                    nxSemGive(args->sem);
                }
            }, NXH_ARG1(&shared));
        }, 3, 0);
        nxh_advance_ms(1);
        nxh_task_info info;
        ASSERT_TRUE(nxh_task_info_of(holder, &info));
        ASSERT_EQ("sem", info.blocked_on);
        // The give hands it over; with deleted_when, the new holder is deleted before it runs.
        nxh_run_as_task([&] {
            nxh_sem_release(ordinal);
            if (c.deleted_when) {
                nxDeleteTask(holder);
            }
        }, 3, 0);
        nxh_advance_ms(1);
        ASSERT_TRUE(nxh_task_info_of(holder, &info));
        EXPECT_EQ(NXH_TASK_ENDED, info.state);
        EXPECT_EQ(c.deleted_when ? 99 : 0, shared.took);
        auto losses = nxh_sem_losses();
        ASSERT_EQ(c.losses, losses.size());
        if (!losses.empty()) {
            EXPECT_EQ(holder, losses[0].task);
            EXPECT_EQ(ordinal, losses[0].ordinal);
        }
        nxh_sem_losses_clear();
    }
}

TEST_F(HostTest, ClockReturnsOncePerInterpolationTick) {
    start(); // default robot: 4 ms interpolation period
    std::vector<uint64_t> ticks;
    std::vector<double> times;
    nxh_run_as_task([&] {
        for (int i = 0; i < 4; i++) {
            EXPECT_EQ(0, nxClkAnnounce(1));
            ticks.push_back(nxh_interp_tick_count());
            times.push_back(nxh_now_ms());
        }
    }, 1, 100);
    EXPECT_EQ((std::vector<uint64_t>{1, 2, 3, 4}), ticks);
    EXPECT_EQ((std::vector<double>{4, 8, 12, 16}), times);
    EXPECT_EQ(0u, nxh_counters().clock_overruns);
    int bad = 0;
    nxh_run_as_task([&] { bad = nxClkAnnounce(2); }, 1, 0);
    EXPECT_EQ(-1, bad);
}

TEST_F(HostTest, ClockCallerThatMissedATickReturnsAtOnceAndIsCounted) {
    start();
    std::vector<double> times;
    nxh_run_as_task([&] {
        nxClkAnnounce(1);
        times.push_back(nxh_now_ms());
        nxTaskDelay(10); // misses the ticks at 8 and 12 ms
        nxClkAnnounce(1);
        times.push_back(nxh_now_ms());
        nxClkAnnounce(1);
        times.push_back(nxh_now_ms());
    }, 1, 100);
    EXPECT_EQ((std::vector<double>{4, 14, 16}), times);
    EXPECT_EQ(1u, nxh_counters().clock_overruns);
}

TEST_F(HostTest, DeleteOfUnknownIdFailsAndSelfDeleteNeverReturns) {
    start();
    int bad = 0, unknown = 0;
    bool after_self_delete = false;
    nxh_run_as_task([&] {
        bad = nxDeleteTask(-1);
        unknown = nxDeleteTask(9999);
    }, 3, 0);
    EXPECT_EQ(-1, bad);
    EXPECT_EQ(-1, unknown);
    EXPECT_EQ(0, nxh_run_as_task([&] {
                  nxDeleteTask(0);
                  after_self_delete = true;
              }, 3, 0));
    EXPECT_FALSE(after_self_delete);
}

TEST_F(HostTest, DeletedDelayingTaskEndsWithoutWaking) {
    start();
    int tid = -1;
    nxh_run_as_task([&] { tid = nxCreateTask(3, 0, BlockForever, NXH_ARG1(100000)); }, 3, 0);
    nxh_advance_ms(10);
    int rc = 99;
    nxh_run_as_task([&] { rc = nxDeleteTask(tid); }, 3, 0);
    nxh_advance_ms(200000);
    EXPECT_EQ(0, rc);
    EXPECT_TRUE(g_trace.empty());
    nxh_task_info info;
    ASSERT_TRUE(nxh_task_info_of(tid, &info));
    EXPECT_EQ(NXH_TASK_ENDED, info.state);
}

TEST_F(HostTest, DeletedTaskInSemaphoreWaitNeverTakesIt) {
    start();
    SEM_ID sem = nullptr;
    nxh_run_as_task([&] { sem = nxSemBCreate(SEM_Q_FIFO, SEM_EMPTY); }, 3, 0);
    bool took = false;
    int waiter = -1;
    nxh_run_as_task([&] {
        waiter = nxCreateTask(3, 0, [](NX_TASK_ARG s, NX_TASK_ARG f, NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG,
                                       NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG) {
            nxSemTake(reinterpret_cast<SEM_ID>(s), -1);
            *reinterpret_cast<bool *>(f) = true;
        }, reinterpret_cast<NX_TASK_ARG>(sem), reinterpret_cast<NX_TASK_ARG>(&took), 0, 0, 0, 0, 0, 0, 0, 0);
    }, 3, 0);
    nxh_advance_ms(5);
    nxh_run_as_task([&] {
        nxDeleteTask(waiter);
        nxSemGive(sem);
    }, 3, 0);
    nxh_advance_ms(5);
    EXPECT_FALSE(took);
    int rc = 99;
    nxh_run_as_task([&] { rc = nxSemTake(sem, 0); }, 3, 0);
    EXPECT_EQ(0, rc) << "the give must not have gone to the deleted waiter";
}

TEST_F(HostTest, DeletedReceiverNeverReadsItsSocketAgain) {
    start();
    // A client on a socket the controller accepted: sv[0] the controller's end, sv[1] the client.
    const int listener = motion_port_listener(1);
    ASSERT_GE(listener, 0);
    TcpClient client;
    ASSERT_TRUE(client.connect_to(nxh_port(50240)));
    int sv[2] = {-1, client.fd()};
    nxh_run_as_task([&] { sv[0] = nxAccept(listener, nullptr, nullptr); }, 3, 100);
    ASSERT_GE(sv[0], 0);
    int got = 99;
    int receiver = -1;
    nxh_run_as_task([&] {
        receiver = nxCreateTask(3, 0, [](NX_TASK_ARG fd, NX_TASK_ARG out, NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG,
                                         NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG) {
            char buf[8];
            *reinterpret_cast<int *>(out) = nxRecv(static_cast<int>(fd), buf, sizeof buf, 0);
        }, sv[0], reinterpret_cast<NX_TASK_ARG>(&got), 0, 0, 0, 0, 0, 0, 0, 0);
    }, 3, 0);
    nxh_advance_ms(5);
    nxh_run_as_task([&] { nxDeleteTask(receiver); }, 3, 0);
    ASSERT_EQ(3, write(sv[1], "abc", 3));
    nxh_advance_ms(5);
    EXPECT_EQ(99, got);
    char buf[8];
    EXPECT_EQ(3, recv(sv[0], buf, sizeof buf, MSG_DONTWAIT)) << "the bytes must still be unread";
}

// Six tasks wait in a receive; one event sends to each, the last created first and the first
// created last, 5 ms of wall time apart, so their threads come back from their polls in about the
// reverse order and wait for the host's lock meanwhile. They run in id order all the same: a
// schedule that counts its choices from such an instant must find the same task running in every
// run.
TEST_F(HostTest, TasksWokenByOneEventRunInIdOrderWhateverOrderTheirThreadsWake) {
    start();
    constexpr int kTasks = 6;
    const int listener = motion_port_listener(kTasks);
    ASSERT_GE(listener, 0);
    std::vector<std::unique_ptr<TcpClient>> clients;
    std::vector<int> sds;
    static const char *const names[kTasks] = {"0", "1", "2", "3", "4", "5"};
    for (int i = 0; i < kTasks; i++) {
        clients.emplace_back(new TcpClient());
        ASSERT_TRUE(clients.back()->connect_to(nxh_port(50240)));
        nxh_run_as_task([&] { sds.push_back(nxAccept(listener, nullptr, nullptr)); }, 3, 100);
        ASSERT_GE(sds.back(), 0);
    }
    nxh_run_as_task([&] {
        for (int i = 0; i < kTasks; i++) {
            nxCreateTask(3, 0, [](NX_TASK_ARG fd, NX_TASK_ARG name, NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG,
                                  NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG) {
                char buf[8];
                if (nxRecv(static_cast<int>(fd), buf, sizeof buf, 0) > 0) {
                    g_trace.push_back(reinterpret_cast<const char *>(name));
                }
            }, sds[static_cast<size_t>(i)], nxh_arg(names[i]), 0, 0, 0, 0, 0, 0, 0, 0);
        }
    }, 3, 0);
    nxh_advance_ms(1);
    ASSERT_TRUE(g_trace.empty());
    nxh_at_ms(nxh_now_ms() + 1, [&] {
        for (int i = kTasks - 1; i >= 0; i--) {
            clients[static_cast<size_t>(i)]->send_all("x");
            usleep(5000);
        }
    });
    nxh_advance_ms(1);
    EXPECT_EQ((std::vector<std::string>(names, names + kTasks)), g_trace);
}

// A task held by its console line and let go by an event runs in that instant first: a task
// that a descriptor readied in the same instant joins it (here one of a lower id, which would
// otherwise run first).
TEST_F(HostTest, AConsoleLineLetGoAtAnInstantRunsItsWriterFirstThere) {
    start();
    const int listener = motion_port_listener(1);
    ASSERT_GE(listener, 0);
    TcpClient client;
    ASSERT_TRUE(client.connect_to(nxh_port(50240)));
    int sd = -1;
    nxh_run_as_task([&] { sd = nxAccept(listener, nullptr, nullptr); }, 3, 100);
    ASSERT_GE(sd, 0);
    nxh_console_hold("held line");
    nxh_run_as_task([&] {
        nxCreateTask(3, 0, [](NX_TASK_ARG fd, NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG,
                              NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG) {
            char buf[8];
            if (nxRecv(static_cast<int>(fd), buf, sizeof buf, 0) > 0) {
                g_trace.push_back("receiver at " + std::to_string(nxh_now_ms()));
            }
        }, sd, 0, 0, 0, 0, 0, 0, 0, 0, 0);
        nxCreateTask(3, 0, [](NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG,
                              NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG) {
            nxh_printf("held line\n");
            g_trace.push_back("writer at " + std::to_string(nxh_now_ms()));
        }, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    }, 3, 0);
    nxh_advance_ms(3);
    ASSERT_TRUE(g_trace.empty()) << "the writer is held, the receiver waits";
    const double at = nxh_now_ms() + 2;
    nxh_console_release_at(at);
    nxh_at_ms(at, [&] { client.send_all("x"); });
    nxh_advance_ms(1);
    EXPECT_TRUE(g_trace.empty()) << "let go before its instant";
    nxh_advance_ms(1);
    EXPECT_EQ((std::vector<std::string>{"writer at " + std::to_string(at), "receiver at " + std::to_string(at)}),
              g_trace);
}

TEST_F(HostTest, TaskCreationReportsIdsAndPriorities) {
    start();
    int t1 = 0, t2 = 0;
    nxh_run_as_task([&] {
        t1 = nxCreateTask(1, 0, BlockForever, NXH_ARG1(1000));
        t2 = nxCreateTask(3, 0, BlockForever, NXH_ARG1(1000));
    }, 3, 0);
    EXPECT_GT(t1, 0);
    EXPECT_EQ(t1 + 1, t2);
    nxh_task_info info;
    ASSERT_TRUE(nxh_task_info_of(t1, &info));
    EXPECT_EQ(1, info.priority);
    EXPECT_EQ("delay", info.blocked_on);
    EXPECT_EQ(t1, nxh_task_find(reinterpret_cast<void *>(&BlockForever)));
}

// In real time the interpolation clock handles a tick only while something needs it: a task
// waiting in nxClkAnnounce, or a move the robot still has to execute and feed back. Idle, it
// handles none, yet the tick numbers go on with the monotonic clock, a waiter still returns on
// the tick after its call, and a move made while it idled is executed and fed back. The waits
// below are bounds on wall time, not timing checks.
TEST_F(HostTest, RealTimeClockIdlesWhileNothingNeedsItsTicks) {
    start([](nxh_config &cfg) {
        cfg.mode = NXH_REALTIME;
        cfg.model_auto = false;
    });
    const double period = 4.0; // the default robot's interpolation period
    // A task's first call waits for the next tick; a later one returns at once when the task
    // came back after a tick had passed (a slow machine), but never twice for one tick. The call
    // log gives the tick each call returned on.
    auto announce = [&](std::vector<uint64_t> *ticks) {
        const uint64_t before = nxh_interp_tick_count();
        const size_t logged = nxh_calls(NXH_FN_CLK_ANNOUNCE).size();
        ASSERT_EQ(0, nxh_run_as_task([] {
                      for (int i = 0; i < 3; i++) {
                          nxClkAnnounce(1);
                      }
                  },
                  1, 10000));
        auto calls = nxh_calls(NXH_FN_CLK_ANNOUNCE);
        ASSERT_EQ(logged + 3, calls.size());
        for (size_t i = logged; i < calls.size(); i++) {
            ASSERT_EQ(0, calls[i].result);
            size_t at = calls[i].args.find("tick=");
            ASSERT_NE(std::string::npos, at) << calls[i].args;
            uint64_t tick = std::stoull(calls[i].args.substr(at + 5));
            EXPECT_GT(tick, ticks->empty() ? before : ticks->back());
            EXPECT_GE(calls[i].t_ms, static_cast<double>(tick) * period);
            ticks->push_back(tick);
        }
    };
    std::vector<uint64_t> first;
    announce(&first);
    ASSERT_EQ(3u, first.size());

    // Nobody waits now: after the next tick the clock stops handling ticks.
    uint64_t handled = nxh_counters().clock_ticks;
    for (int i = 0; i < 250; i++) {
        usleep(20000);
        uint64_t now = nxh_counters().clock_ticks;
        if (now == handled) {
            break;
        }
        handled = now;
    }
    usleep(100000);
    EXPECT_EQ(handled, nxh_counters().clock_ticks);
    EXPECT_GE(nxh_interp_tick_count(), first.back() + static_cast<uint64_t>(120 / period) - 1);

    std::vector<uint64_t> again;
    announce(&again);
    ASSERT_EQ(3u, again.size());
    EXPECT_GT(again.front(), first.back());
    EXPECT_GT(nxh_counters().clock_ticks, handled);

    // A move made while the clock idles runs at the next tick, and feedback follows it.
    usleep(50000);
    nxh_io_set(50073, 1); // servo on
    nxh_io_set(50070, 1); // operating
    NX_EXPOS_DATA d{};
    d.ctrl_grp = 1;
    d.grp_pos_info[0].pos_tag.data[0] = 0x3F;
    d.grp_pos_info[0].pos_tag.data[3] = NX_MOVE_FRAME_PULSE;
    d.grp_pos_info[0].pos[0] = 25;
    int result = -1;
    ASSERT_EQ(0, nxh_run_as_task([&] { result = nxExRcsIncrementMove(&d); }, 1, 10000));
    ASSERT_EQ(0, result);
    EXPECT_TRUE(nxh_wait_until([] {
        int32_t fb[8];
        nxh_robot_fb(0, fb);
        return fb[0] == 25;
    }, 10000));
}

extern "C" int nxh_puts(const char *text);

// In real time the observation logs are rings of the last log_limit entries, and an ended
// task's record goes, so a simulator serving clients for hours stops growing once the rings are
// full. (Virtual-time tests keep every entry: the other tests here read them.)
TEST_F(HostTest, RealTimeLogsAreRingsAndEndedTasksLeaveNothing) {
    start([](nxh_config &cfg) {
        cfg.mode = NXH_REALTIME;
        cfg.model_auto = false;
        cfg.log_limit = 8;
    });
    for (int i = 0; i < 20; i++) {
        ASSERT_EQ(0, nxh_run_as_task([i] {
                      nxh_puts(("line " + std::to_string(i)).c_str());
                      nxSetAlarm(static_cast<SHORT>(8000 + i), "ALARM", 0);
                      NX_IO_DATA io{11120, static_cast<ULONG>(i)};
                      nxWriteIO(&io, 1);
                      NX_EXPOS_DATA move{};
                      move.ctrl_grp = 1;
                      nxExRcsIncrementMove(&move); // refused (the servo is off), and logged
                      NX_START_JOB_SEND_DATA job{};
                      NX_STD_RSP_DATA rsp{};
                      nxStartJob(&job, &rsp);
                  },
                  3, 10000));
    }
    auto lines = nxh_console_lines();
    ASSERT_EQ(8u, lines.size());
    EXPECT_EQ("line 12", lines.front().text);
    EXPECT_EQ("line 19", lines.back().text);
    auto alarms = nxh_alarm_log();
    ASSERT_EQ(8u, alarms.size());
    EXPECT_EQ(8012, alarms.front().no);
    auto writes = nxh_io_history(11120);
    ASSERT_EQ(8u, writes.size());
    EXPECT_EQ(19, writes.back().value);
    EXPECT_EQ(8u, nxh_move_log().size());
    EXPECT_EQ(8u, nxh_job_log().size());
    auto calls = nxh_calls_all();
    ASSERT_EQ(8u, calls.size());
    EXPECT_EQ(NXH_FN_START_JOB, calls.back().fn);
    for (const nxh_task_info &t : nxh_tasks()) {
        EXPECT_NE(NXH_TASK_ENDED, t.state) << t.id << " " << t.name;
    }
    EXPECT_TRUE(nxh_tasks().empty());
}

// With rt_priorities in real time each controller task runs first-in-first-out, a lower task
// priority number at a higher real-time priority, the clock above all; a process that may not
// use real-time scheduling runs its tasks as ordinary threads and says why.
struct SchedSeen {
    int policy = -1;
    int priority = -1;
    cpu_set_t cpus;
};

SchedSeen sched_of_task(int prio) {
    SchedSeen seen;
    EXPECT_EQ(0, nxh_run_as_task([&] {
                  sched_param param{};
                  pthread_getschedparam(pthread_self(), &seen.policy, &param);
                  seen.priority = param.sched_priority;
                  sched_getaffinity(0, sizeof seen.cpus, &seen.cpus);
                  nxTaskDelay(1); // it runs and waits like any task
              },
              prio, 10000));
    return seen;
}

// The CPUs every real-time thread of this process (tasks, the clock) may run on, one set per
// thread.
std::vector<cpu_set_t> cpus_of_fifo_threads() {
    std::vector<cpu_set_t> out;
    std::unique_ptr<DIR, int (*)(DIR *)> dir(opendir("/proc/self/task"), closedir);
    while (dirent *e = dir ? readdir(dir.get()) : nullptr) {
        pid_t tid = std::atoi(e->d_name);
        cpu_set_t cpus;
        if (tid > 0 && sched_getscheduler(tid) == SCHED_FIFO && sched_getaffinity(tid, sizeof cpus, &cpus) == 0) {
            out.push_back(cpus);
        }
    }
    return out;
}

class RtPriorities : public HostTest {
  protected:
    void start_rt() {
        start([](nxh_config &cfg) {
            cfg.mode = NXH_REALTIME;
            cfg.rt_priorities = true;
        });
    }
};

TEST_F(RtPriorities, TasksRunInTheControllersPriorityOrder) {
    start_rt();
    if (nxh_rt_priorities_error() != 0) {
        GTEST_SKIP() << "this process may not use real-time scheduling: " << strerror(nxh_rt_priorities_error());
    }
    SchedSeen first = sched_of_task(1), normal = sched_of_task(3), low = sched_of_task(40);
    EXPECT_EQ(SCHED_FIFO, first.policy);
    EXPECT_EQ(SCHED_FIFO, normal.policy);
    EXPECT_EQ(SCHED_FIFO, low.policy);
    EXPECT_EQ(nxh_rt_priority_of(1), first.priority);
    EXPECT_GT(first.priority, normal.priority);
    EXPECT_GE(normal.priority, low.priority);
    EXPECT_GE(low.priority, 1);
    EXPECT_GT(nxh_rt_priority_clock(), first.priority);

    // All of them on one CPU, the last the process may use, as the controller has one processor:
    // on several, a task would run beside a ready task of a lower priority number.
    cpu_set_t allowed;
    ASSERT_EQ(0, sched_getaffinity(0, sizeof allowed, &allowed));
    int last = CPU_SETSIZE - 1;
    while (last >= 0 && !CPU_ISSET(last, &allowed)) {
        last--;
    }
    ASSERT_EQ(last, nxh_rt_cpu());
    for (const SchedSeen &seen : {first, normal, low}) {
        EXPECT_EQ(1, CPU_COUNT(&seen.cpus));
        EXPECT_TRUE(CPU_ISSET(last, &seen.cpus));
    }
    // A booted module: the clock starts from the booting thread, which is no task.
    const nxh_profile *ref = nxh_profile_find(nxh_reference_profile());
    ASSERT_NE(nullptr, ref);
    ASSERT_TRUE(nxh_module_load(*ref, ref->module_dir + "/nxtest_module.so"));
    nxh_boot();
    for (int i = 0; i < 2000 && nxh_console_find("test module: listening") < 0; i++) {
        usleep(10000);
    }
    ASSERT_GE(nxh_console_find("test module: listening"), 0);
    std::vector<cpu_set_t> fifo = cpus_of_fifo_threads();
    EXPECT_FALSE(fifo.empty()) << "the interpolation clock runs at a real-time priority";
    for (const cpu_set_t &cpus : fifo) {
        EXPECT_EQ(1, CPU_COUNT(&cpus));
        EXPECT_TRUE(CPU_ISSET(last, &cpus));
    }
}

TEST_F(RtPriorities, ProcessThatMayNotFallsBackToOrdinaryThreads) {
    // Take the permission away: no real-time limit, and no CAP_SYS_NICE in the effective set.
    rlimit none{0, 0};
    ASSERT_EQ(0, setrlimit(RLIMIT_RTPRIO, &none));
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct caps[2] = {};
    ASSERT_EQ(0, syscall(SYS_capget, &header, caps));
    caps[CAP_SYS_NICE / 32].effective &= ~(1u << (CAP_SYS_NICE % 32));
    ASSERT_EQ(0, syscall(SYS_capset, &header, caps));

    start_rt();
    EXPECT_EQ(EPERM, nxh_rt_priorities_error());
    EXPECT_EQ(-1, nxh_rt_cpu());
    SchedSeen seen = sched_of_task(1);
    EXPECT_EQ(SCHED_OTHER, seen.policy);
}

TEST_F(HostTest, RealTimePrioritiesAreOnlyUsedWhenAsked) {
    start([](nxh_config &cfg) { cfg.mode = NXH_REALTIME; });
    EXPECT_EQ(-1, nxh_rt_priorities_error());
    EXPECT_EQ(-1, nxh_rt_cpu());
    EXPECT_EQ(SCHED_OTHER, sched_of_task(1).policy);
}
