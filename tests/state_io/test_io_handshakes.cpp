// test_io_handshakes.cpp - I/O clients that arrive and leave at the same instant as the I/O
// server's connection task runs, under every schedule of their steps: a drop of a task that has
// not run yet, of one parked in its receive, of one in the middle of a request (in its receive,
// between receive and reply, in its send), of one that is closing its own connection, and of one
// that was dropped while held between its receive and its reply and then runs on; and a task
// closing its own connection that a drop gave up on after its 30 s.
//
// The I/O server has one slot, so every newcomer drops the client before it, and a closed
// socket's number goes to the next client accepted (as on the controller): the second of two
// newcomers at once gets the number of the client dropped for the first. A dropped task that
// still touched its socket would therefore reach that newcomer. Each scenario runs in the driver
// built for the schedule explorer (explore.h); whatever the order, afterwards the one client
// still connected is served by exactly one task and gets exactly the whole replies to its own
// requests, also 200 ms later, and every dropped client is closed and got nothing it did not ask
// for. Clients act in nxh_at_ms events, at ticks, so the tasks they wake join the ready queue in
// the same order in every run and a schedule replays exactly.
#include <fcntl.h>
#include <functional>
#include <unistd.h>

#include "handshake_fixture.h"
#include "simple_message.h"

namespace {

using Client = StampedClient;

// What the old client's task is doing when the newcomers arrive.
enum class OldTask {
    parked,    // waits in its receive
    receiving, // its client sends a request in the same instant: its receive returns with it
    replying,  // held between its receive and its reply, it goes on in the same instant and runs
               // first, the connection server joining it: the drop meets it before, in or after
               // its send
    replying_in_parts, // the same, its reply going out in two sends
    closing,   // its client hung up: the task closes the connection itself in the same instant
};

class Handshakes : public HandshakeTest {
  protected:
    void io_newcomers_at_once(OldTask old);
    void dropped_task_runs_on();

    std::vector<int> io_tasks() { return live_tasks("Ros_IoServer_WaitForSimpleMsg", 0); }
    // The newcomer that stays gets exactly the replies to its reads of 10011, 10012, ..., whole
    // and in order (their values alternate), and nothing else; it is still connected.
    void expect_served(const Client &c, size_t replies) {
        EXPECT_FALSE(c.broken) << "the newcomer's replies did not frame: " << c.types();
        EXPECT_FALSE(c.tcp.peer_closed()) << "the newcomer was closed";
        ASSERT_EQ(replies, c.got.size()) << "replies to the newcomer: " << c.types();
        for (size_t i = 0; i < replies; i++) {
            const sm::Message &m = c.got[i].second;
            ASSERT_EQ(sm::READ_IO_BIT_REPLY, m.type()) << "reply " << i << ": " << c.types();
            EXPECT_EQ(sm::IO_OK, sm::read_io_bit_reply(m).result_code) << "reply " << i;
            EXPECT_EQ(i % 2 == 0 ? 1u : 0u, sm::read_io_bit_reply(m).value) << "reply " << i;
        }
    }
    // The newcomer's read of 10011 + i.
    static std::string read_request(int i) { return sm::read_io_bit_request(sm::native_order(), 10011 + i); }
    // A served request 200 ms after the scenario: the task that serves the slot still answers.
    void expect_answered_later(Client *c, size_t before) {
        step(200);
        at_next_ms([c, before] { c->tcp.send_all(read_request(static_cast<int>(before))); }, 5);
        expect_served(*c, before + 1);
    }
    // Connects a client whose socket on the controller gets the number n, free now: the test's
    // sockets take numbers from the same table as the controller's, so n is kept taken while the
    // client's own socket is made, and then freed for the controller's accept. Runs in an
    // nxh_at_ms event, which holds the controller's tasks off until it has returned.
    static void connect_for_number(Client *c, int port, int n) {
        const int keep = fcntl(n, F_GETFD) == -1 ? dup2(STDERR_FILENO, n) : -1;
        c->tcp.connect_to(port);
        if (keep == n) {
            close(keep);
        }
    }
    // fn in an event at the next tick, then `ms` of time moved on.
    void at_next_ms(std::function<void()> fn, double ms = 1) {
        nxh_at_ms(nxh_now_ms() + 1, std::move(fn));
        step(ms);
    }
    // The values the newcomer reads: 10011 + i holds 1 for an even i.
    static void set_values() {
        for (int i = 0; i < 4; i++) {
            nxh_io_set(static_cast<uint32_t>(10011 + i), i % 2 == 0 ? 1 : 0);
        }
    }
    // The accepted socket number of each I/O client, in order.
    static std::vector<int> io_accepts() {
        std::vector<int> out;
        for (const auto &call : nxh_calls(NXH_FN_ACCEPT)) {
            if (call.args.find("port=50242") != std::string::npos && call.result >= 0) {
                out.push_back(call.result);
            }
        }
        return out;
    }
};

// ---- two newcomers at once -----------------------------------------------------------------------

// An I/O client is connected; two newcomers connect in the same instant, while the old client's
// task does what `old` says. The one that is served sends a whole read request and the first 10
// bytes of a second, then the rest, and 200 ms later a third: it gets exactly three replies,
// whole. The old client's own request is a group read, or a message of a type the port does not
// serve (answered 3003), so a reply to it in a newcomer's stream shows.
void Handshakes::io_newcomers_at_once(OldTask old) {
    ASSERT_NO_FATAL_FAILURE(boot_sched_driver());
    set_values();
    Client *first = add(kIoPort);
    nxh_quiesce();
    sm::Message reply;
    ASSERT_TRUE(first->request(sm::read_io_bit_request(sm::native_order(), 10010), &reply, 100));
    const bool replying = old == OldTask::replying || old == OldTask::replying_in_parts;
    if (old == OldTask::closing) {
        first->tcp.close_now();
        step(ROS_OWN_CLOSE_DELAY_MS - 1); // the old task closes its connection in 1 ms
    }
    if (replying) {
        nxh_console_hold("Unknown Message Received");
        first->tcp.send_all(sm::raw(sm::native_order(), 9999, sm::COMM_REQUEST, sm::REPLY_INVALID, {0}));
        step(1);
        nxh_task_info info;
        ASSERT_TRUE(nxh_task_info_of(io_tasks().at(0), &info));
        ASSERT_EQ("console", info.blocked_on) << "the old task is held between its receive and its reply";
        nxh_console_release_at(nxh_now_ms() + 1);
    }
    if (old == OldTask::replying_in_parts) {
        nxh_rule partial;
        partial.fn = NXH_FN_SEND;
        partial.port = kIoPort;
        partial.short_count = 10;
        nxh_inject(partial);
    }

    Client *c1 = later(), *c2 = later();
    const int port = nxh_port(kIoPort);
    const bool asks = old == OldTask::receiving;
    nxh_at_ms(nxh_now_ms() + 1, [first, c1, c2, port, asks] {
        if (asks) {
            first->tcp.send_all(sm::read_io_group_request(sm::native_order(), 1001));
        }
        c1->tcp.connect_to(port);
        c2->tcp.connect_to(port);
    });
    nxh_explore(true);
    step(1);
    at_next_ms([c2] { c2->tcp.send_all(read_request(0) + read_request(1).substr(0, 10)); }, 2);
    at_next_ms([c2] { c2->tcp.send_all(read_request(1).substr(10)); }, 2);
    nxh_explore(false);
    step(2);

    std::vector<int> tasks = io_tasks();
    ASSERT_EQ(1u, tasks.size()) << "the I/O slot is served by " << tasks.size() << " tasks";
    ASSERT_NO_FATAL_FAILURE(expect_served(*c2, 2));
    ASSERT_NO_FATAL_FAILURE(expect_answered_later(c2, 2));
    EXPECT_EQ(tasks, io_tasks()) << "the task that serves the slot changed";
    EXPECT_TRUE(c1->tcp.peer_closed()) << "the first newcomer was not closed";
    EXPECT_TRUE(c1->got.empty()) << "the first newcomer asked nothing and got: " << c1->types();
    if (old != OldTask::closing) {
        EXPECT_TRUE(first->tcp.peer_closed()) << "the old client was not closed";
        EXPECT_FALSE(first->broken) << "the old client's stream did not frame";
        // Its request was answered before the drop, or not at all.
        EXPECT_LE(first->got.size(), asks || replying ? 1u : 0u) << "the old client got: " << first->types();
        for (const auto &g : first->got) {
            EXPECT_EQ(replying ? sm::MOTION_REPLY : sm::READ_IO_GROUP_REPLY, g.second.type());
        }
    }
    EXPECT_EQ(-1, nxh_console_find("did not end within")) << "a task was deleted from outside";
}

TEST_F(Handshakes, TwoIoNewcomersAtOnceLeaveOneTaskOnTheConnection) {
    explore([this] { io_newcomers_at_once(OldTask::parked); });
}

TEST_F(Handshakes, TwoIoNewcomersAsARequestArrivesLeaveOneTaskOnTheConnection) {
    explore([this] { io_newcomers_at_once(OldTask::receiving); });
}

TEST_F(Handshakes, TwoIoNewcomersAsTheOldTaskRepliesLeaveOneTaskOnTheConnection) {
    explore([this] { io_newcomers_at_once(OldTask::replying); });
}

TEST_F(Handshakes, TwoIoNewcomersAsAReplyGoesOutInPartsLeaveOneTaskOnTheConnection) {
    explore([this] { io_newcomers_at_once(OldTask::replying_in_parts); });
}

TEST_F(Handshakes, IoNewcomersWhileTheOldTaskClosesItsConnectionLeaveOneTask) {
    explore([this] { io_newcomers_at_once(OldTask::closing); });
}

// ---- a dropped task that still runs ---------------------------------------------------------------

// The old client sends a message of a type the port does not serve; its task's console line about
// it holds the task between its receive and its reply. A newcomer arrives: the drop does not wait
// for the held task (it is in no call on its socket), and the newcomer is served by its own task
// meanwhile. It leaves, and the next client gets the socket number the old client had and is
// served too. Then the old task is let go: it must end without its reply and without touching the
// slot, so the client gets only its own replies, from its own task, and the old task ends by
// itself.
void Handshakes::dropped_task_runs_on() {
    ASSERT_NO_FATAL_FAILURE(boot_sched_driver());
    set_values();
    Client *old = add(kIoPort);
    nxh_quiesce();
    sm::Message reply;
    ASSERT_TRUE(old->request(sm::read_io_bit_request(sm::native_order(), 10010), &reply, 100));
    const int old_task = io_tasks().at(0);
    nxh_console_hold("Unknown Message Received");
    old->tcp.send_all(sm::raw(sm::native_order(), 9999, sm::COMM_REQUEST, sm::REPLY_INVALID, {0}));
    step(1);
    nxh_task_info info;
    ASSERT_TRUE(nxh_task_info_of(old_task, &info));
    ASSERT_EQ("console", info.blocked_on) << "the old task is held between its receive and its reply";
    const size_t deletions_before = nxh_calls(NXH_FN_DELETE_TASK).size();

    nxh_explore(true);
    Client *passing = later(), *next = later();
    const int port = nxh_port(kIoPort), number = io_accepts().at(0);
    at_next_ms([passing, port] { passing->tcp.connect_to(port); });
    at_next_ms([passing] { passing->tcp.send_all(read_request(0)); }, 2);
    EXPECT_EQ(1u, passing->got.size()) << "the newcomer is served: " << passing->types();
    EXPECT_EQ(2u, io_tasks().size()) << "the old task runs on beside the newcomer's";
    at_next_ms([passing] { passing->tcp.close_now(); }, ROS_OWN_CLOSE_DELAY_MS + 5);
    at_next_ms([next, port, number] { connect_for_number(next, port, number); });
    at_next_ms([next] { next->tcp.send_all(read_request(0) + read_request(1)); }, 2);
    nxh_console_release();
    step(1);
    at_next_ms([next] { next->tcp.send_all(read_request(2)); }, 2);
    nxh_explore(false);

    std::vector<int> accepts = io_accepts();
    ASSERT_EQ(3u, accepts.size());
    ASSERT_EQ(accepts[0], accepts[2]) << "the next client has the old client's socket number";
    ASSERT_NO_FATAL_FAILURE(expect_served(*next, 3));
    ASSERT_NO_FATAL_FAILURE(expect_answered_later(next, 3));
    ASSERT_EQ(1u, io_tasks().size());
    EXPECT_NE(old_task, io_tasks()[0]);
    EXPECT_TRUE(old->tcp.peer_closed());
    EXPECT_TRUE(old->got.empty()) << "the old client got: " << old->types();
    const auto deletions = nxh_calls(NXH_FN_DELETE_TASK);
    for (size_t i = deletions_before; i < deletions.size(); i++) {
        EXPECT_NE(std::string::npos, deletions[i].args.find("(self)")) << "deleted from outside: " << deletions[i].args;
    }
}

TEST_F(Handshakes, ADroppedIoTaskThatStillRunsLeavesTheNewcomerAlone) {
    explore([this] { dropped_task_runs_on(); });
}

// ---- a closing task given up on -------------------------------------------------------------------

// A client leaves and its task is held at its console line while it closes the connection itself.
// A newcomer drops it: the drop waits for that close, and after its 30 s deletes the task by id,
// which here does not take effect; it then closes the old socket and serves the newcomer. A next
// client gets the old socket's number and drops the newcomer. When the old task goes on, the
// number it closes is no longer its own: it must leave it alone, whether or not its end record
// went to another task meanwhile (with `own_record_kept` the old task had the second record,
// because the task before it was still ending when it started, so the later tasks take the
// first one again and its record stays as it was).
class ClosingTaskGivenUp : public Handshakes, public ::testing::WithParamInterface<bool> {};

TEST_P(ClosingTaskGivenUp, NeverClosesTheSocketOfALaterClient) {
    const bool own_record_kept = GetParam();
    ASSERT_NO_FATAL_FAILURE(boot_sched_driver());
    set_values();
    sm::Message reply;
    if (own_record_kept) {
        // A client whose task is held between its receive and its reply when the next arrives.
        Client *before = add(kIoPort);
        nxh_quiesce();
        nxh_console_hold("Unknown Message Received");
        before->tcp.send_all(sm::raw(sm::native_order(), 9999, sm::COMM_REQUEST, sm::REPLY_INVALID, {0}));
        step(1);
    }
    Client *old = add(kIoPort);
    nxh_quiesce();
    nxh_console_release();
    step(1);
    ASSERT_TRUE(old->request(read_request(0), &reply, 10));
    ASSERT_EQ(1u, io_tasks().size());
    const int old_task = io_tasks()[0];
    const int old_number = io_accepts().back();

    nxh_console_hold("Closing IO Server Connection");
    old->tcp.close_now();
    step(ROS_OWN_CLOSE_DELAY_MS + 5);
    nxh_task_info info;
    ASSERT_TRUE(nxh_task_info_of(old_task, &info));
    ASSERT_EQ("console", info.blocked_on) << "the old task is held in its own close";
    nxh_rule no_delete;
    no_delete.fn = NXH_FN_DELETE_TASK;
    no_delete.result = -1;
    const int rule = nxh_inject(no_delete);
    Client *newcomer = add(kIoPort);
    step(ROS_TASK_END_WAIT_MS + 10);
    ASSERT_EQ(1, nxh_rule_hits(rule)) << "the drop gave up on the old task";
    ASSERT_TRUE(newcomer->request(read_request(0), &reply, 10)) << "the newcomer is served";
    nxh_task_info served;
    ASSERT_TRUE(nxh_task_info_of(io_tasks().back(), &served));
    ASSERT_EQ(!own_record_kept, served.args[3] == info.args[3]) << "the newcomer's task has the old task's end record";

    Client *next = later();
    const int port = nxh_port(kIoPort);
    at_next_ms([next, port, old_number] { connect_for_number(next, port, old_number); }, 5);
    ASSERT_EQ(old_number, io_accepts().back()) << "the next client has the old client's socket number";
    nxh_console_release();
    step(5);

    EXPECT_TRUE(newcomer->tcp.peer_closed()) << "the newcomer was dropped for the next client";
    EXPECT_FALSE(next->tcp.peer_closed()) << "the old task closed the next client's socket";
    at_next_ms([next] { next->tcp.send_all(read_request(0)); }, 5);
    ASSERT_NO_FATAL_FAILURE(expect_served(*next, 1));
    EXPECT_EQ(1u, io_tasks().size());
}

INSTANTIATE_TEST_SUITE_P(Records, ClosingTaskGivenUp, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &p) {
                             return std::string(p.param ? "own_record_kept" : "own_record_reused");
                         });

} // namespace
