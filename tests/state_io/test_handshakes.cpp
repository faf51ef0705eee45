// test_handshakes.cpp - clients that arrive and leave at the same instant as the state and I/O
// servers' tasks run, under every schedule of their steps: a drop of a task that has not run yet,
// of one in a send or a receive, and of one that is closing its own connection; the task and
// socket slots' compare-and-swap takes and the end records behind them.
//
// Each scenario runs in the driver built for the schedule explorer (velkor_sim's host preempts at
// every SDK call, console line and shared-word access), once per preemption point and under
// random schedules (explore.h). Whatever the order, afterwards every client that is still
// connected is served by exactly one task, gets whole messages at its own rate, and every dropped
// client is closed.
#include <memory>

#include "driver_fixture.h"
#include "stamped_client.h"
#include "simple_message.h"

namespace {

constexpr int kStatePort = 50241;
constexpr int kIoPort = 50242;

using Client = StampedClient;

class Handshakes : public DriverTest {
  protected:
    void state_newcomers_at_a_tick(bool leave0);
    void io_newcomers_at_once(bool leave0);

    Client *add(int port) {
        clients_.emplace_back(new Client());
        EXPECT_TRUE(clients_.back()->connect(port));
        return clients_.back().get();
    }
    void step(double ms) {
        for (double t = 0; t < ms; t += 1) {
            nxh_advance_ms(1);
            for (auto &c : clients_) {
                c->drain();
            }
        }
    }
    // Live tasks of an entry serving a slot (their second argument).
    std::vector<int> live_tasks(const char *entry, int slot) {
        std::vector<int> out;
        void *e = nxh_module_symbol(entry);
        for (const auto &t : nxh_tasks()) {
            if (t.entry == e && t.args[1] == slot && t.state != NXH_TASK_ENDED && !t.deleted) {
                out.push_back(t.id);
            }
        }
        return out;
    }
    void boot_sched_driver() {
        start_sched_driver();
        ASSERT_TRUE(boot());
        period_ = profile_->state_period_ms;
    }
    // Every state slot is served by exactly one live send task.
    void expect_one_task_per_state_slot() {
        for (int slot = 0; slot < 4; slot++) {
            std::vector<int> tasks = live_tasks("Ros_StateServer_SendState", slot);
            ASSERT_EQ(1u, tasks.size()) << "slot " << slot << " is served by " << tasks.size() << " tasks";
        }
    }
    // A state client served by one task: whole periods of feedback and status, one per period.
    void expect_served_at_its_period(const Client &c, double t0, double window, const char *who) {
        EXPECT_FALSE(c.broken) << who << ": its stream did not frame";
        EXPECT_FALSE(c.tcp.peer_closed()) << who << " was closed";
        const size_t statuses = c.count(sm::ROBOT_STATUS, t0);
        const size_t due = static_cast<size_t>(window / period_);
        EXPECT_GE(statuses, due - 1) << who << ": " << c.types();
        EXPECT_LE(statuses, due + 1) << who << " gets its status too often (two tasks?): " << c.types();
        // One group: every period is a feedback, then the status.
        for (size_t i = 0; i < c.got.size(); i++) {
            EXPECT_EQ(i % 2 == 0 ? sm::JOINT_FEEDBACK : sm::ROBOT_STATUS, c.got[i].second.type())
                << who << " message " << i << ": " << c.types();
            if (testing::Test::HasFailure()) {
                break;
            }
        }
    }

    std::vector<std::unique_ptr<Client>> clients_;
    double period_ = 0;
};

// ---- the state server ------------------------------------------------------------------------------

// Four clients read; clients 4 and 5 connect in the same instant as the send tasks wake (the
// drop of slot 0 then meets its task before, in or after a send), and with leave0 client 0 has
// hung up just before (its task is closing the slot itself when the newcomers arrive).
void Handshakes::state_newcomers_at_a_tick(bool leave0) {
    ASSERT_NO_FATAL_FAILURE(boot_sched_driver());
    for (int i = 0; i < 4; i++) {
        add(kStatePort);
    }
    nxh_quiesce();
    step(2 * period_);
    ASSERT_NO_FATAL_FAILURE(expect_one_task_per_state_slot());

    // The send tasks started together, so they wake together: one period after their last status.
    const double tick = clients_[0]->got.back().first + period_;
    std::unique_ptr<Client> late4(new Client()), late5(new Client());
    Client *c4 = late4.get(), *c5 = late5.get();
    if (leave0) {
        clients_[0]->tcp.close_now();
    }
    const int port = nxh_port(kStatePort);
    nxh_at_ms(tick, [c4, c5, port] {
        c4->tcp.connect_to(port);
        c5->tcp.connect_to(port);
    });
    nxh_explore(true);
    nxh_advance_ms(tick - nxh_now_ms());
    step(1);
    nxh_explore(false);
    clients_.push_back(std::move(late4));
    clients_.push_back(std::move(late5));

    const double t0 = nxh_now_ms();
    const double window = 6 * period_;
    step(window);

    ASSERT_NO_FATAL_FAILURE(expect_one_task_per_state_slot());
    const char *names[] = {"client 0", "client 1", "client 2", "client 3", "client 4", "client 5"};
    for (int i = 1; i <= 3; i++) {
        expect_served_at_its_period(*clients_[static_cast<size_t>(i)], t0, window, names[i]);
    }
    expect_served_at_its_period(*c5, t0, window, "client 5, the last newcomer");
    // Client 4 took slot 0 first and was dropped for client 5; client 0 was dropped or left.
    EXPECT_TRUE(c4->tcp.peer_closed()) << "client 4 was not closed: " << c4->types();
    if (!leave0) {
        EXPECT_TRUE(clients_[0]->tcp.peer_closed()) << "client 0 was not closed";
    }
    EXPECT_EQ(1, nxh_io_get(11125));
}

TEST_F(Handshakes, TwoStateNewcomersAtATickAreEachServedByOneTask) {
    explore([this] { state_newcomers_at_a_tick(false); });
}

TEST_F(Handshakes, StateNewcomersWhileASlotClosesItselfAreEachServedByOneTask) {
    explore([this] { state_newcomers_at_a_tick(true); });
}

// ---- the I/O server ------------------------------------------------------------------------------------

// An I/O client is connected; two newcomers connect in the same instant. The one that is served
// sends a whole read request and the first 10 bytes of a second, then the rest: it gets exactly
// two replies, whole. With leave0 the first client hangs up just before, so its task is on its
// way to closing the connection itself when the newcomers arrive.
void Handshakes::io_newcomers_at_once(bool leave0) {
    ASSERT_NO_FATAL_FAILURE(boot_sched_driver());
    Client *old = add(kIoPort);
    nxh_quiesce();
    sm::Message reply;
    ASSERT_TRUE(old->request(sm::read_io_bit_request(sm::native_order(), 10010), &reply, 100));
    if (leave0) {
        old->tcp.close_now();
        step(ROS_OWN_CLOSE_DELAY_MS - 1); // the old task closes its connection in 1 ms
    }

    std::unique_ptr<Client> first(new Client()), second(new Client());
    Client *c1 = first.get(), *c2 = second.get();
    const int port = nxh_port(kIoPort);
    nxh_at_ms(nxh_now_ms() + 1, [c1, c2, port] {
        c1->tcp.connect_to(port);
        c2->tcp.connect_to(port);
    });
    nxh_explore(true);
    nxh_advance_ms(1);
    const std::string request = sm::read_io_bit_request(sm::native_order(), 10011);
    c2->tcp.send_all(request + request.substr(0, 10));
    step(2);
    c2->tcp.send_all(request.substr(10));
    step(2);
    nxh_explore(false);
    clients_.push_back(std::move(first));
    clients_.push_back(std::move(second));
    step(100);

    std::vector<int> tasks = live_tasks("Ros_IoServer_WaitForSimpleMsg", 0);
    ASSERT_EQ(1u, tasks.size()) << "the I/O slot is served by " << tasks.size() << " tasks";
    EXPECT_FALSE(c2->broken) << "the newcomer's replies did not frame: " << c2->types();
    ASSERT_EQ(2u, c2->got.size()) << "replies to the newcomer: " << c2->types();
    for (const auto &g : c2->got) {
        EXPECT_EQ(sm::READ_IO_BIT_REPLY, g.second.type());
        EXPECT_EQ(sm::IO_OK, sm::read_io_bit_reply(g.second).result_code);
    }
    EXPECT_FALSE(c2->tcp.peer_closed());
    EXPECT_TRUE(c1->tcp.peer_closed()) << "the first newcomer was not closed";
    if (!leave0) {
        EXPECT_TRUE(old->tcp.peer_closed()) << "the old client was not closed";
    }
}

TEST_F(Handshakes, TwoIoNewcomersAtOnceLeaveOneTaskOnTheConnection) {
    explore([this] { io_newcomers_at_once(false); });
}

TEST_F(Handshakes, IoNewcomersWhileTheOldTaskClosesItsConnectionLeaveOneTask) {
    explore([this] { io_newcomers_at_once(true); });
}

// ---- the slot takes ---------------------------------------------------------------------------------

// A closing task takes a task id or frees a socket slot only while the slot still holds its own;
// whatever else the slot holds belongs to a newer client and is left alone, socket unclosed.
TEST_F(Handshakes, SlotTakesTakeOnlyWhatIsStillTheirs) {
    start_driver(nxh_reference_profile());
    auto take = MODULE_SYM(Ros_Controller_TakeTaskSlot);
    auto release = MODULE_SYM(Ros_Controller_ReleaseSocketSlot);
    struct Row {
        const char *name;
        int slot, own;    // what the slot holds, the caller's own id or socket (-1: any, for a take)
        bool ok;          // the result
        int slot_after;   // what the slot holds afterwards
        int taken;        // the take: the id taken out
    };
    const Row takes[] = {
        {"own id", 41, 41, true, -1, 41},
        {"a newer task's id", 42, 41, false, 42, -1},
        {"no task any more", -1, 41, false, -1, -1},
        {"any id, by a closer from outside", 42, -1, true, -1, 42},
        {"any id of a free slot", -1, -1, true, -1, -1},
    };
    for (const Row &r : takes) {
        int slot = r.slot, taken = 99;
        BOOL ok = FALSE;
        ASSERT_EQ(0, nxh_run_as_task([&] { ok = take(&slot, r.own, &taken); }, 3, 10)) << r.name;
        EXPECT_EQ(r.ok, ok == TRUE) << r.name;
        EXPECT_EQ(r.slot_after, slot) << r.name;
        EXPECT_EQ(r.taken, taken) << r.name;
    }
    const Row releases[] = {
        {"own socket", 901, 901, true, -1, 0},
        {"a newer client's socket", 902, 901, false, 902, 0},
        {"a free slot", -1, 901, false, -1, 0},
        {"no own socket", 902, -1, false, 902, 0},
    };
    for (const Row &r : releases) {
        int slot = r.slot;
        BOOL ok = FALSE;
        const size_t closes = nxh_calls(NXH_FN_CLOSE).size();
        ASSERT_EQ(0, nxh_run_as_task([&] { ok = release(&slot, r.own); }, 3, 10)) << r.name;
        EXPECT_EQ(r.ok, ok == TRUE) << r.name;
        EXPECT_EQ(r.slot_after, slot) << r.name;
        std::vector<nxh_call> calls = nxh_calls(NXH_FN_CLOSE);
        ASSERT_EQ(closes + (r.ok ? 1 : 0), calls.size()) << r.name << ": only the own socket is closed";
        if (r.ok) {
            EXPECT_EQ("fd=" + std::to_string(r.own), calls.back().args.substr(0, calls.back().args.find(' ')))
                << r.name;
        }
    }
}

} // namespace
