// test_handshakes.cpp - state clients that arrive and leave at the same instant as the state
// server's send tasks run, under every schedule of their steps: a drop of a task that has not run
// yet, of one in or between its sends, and of one that is closing its own connection; the task
// and socket slots' compare-and-swap takes and the end records behind them. The I/O server's
// scenarios are in test_io_handshakes.cpp.
//
// Each scenario runs in the driver built for the schedule explorer (velkor_sim's host preempts at
// every SDK call, console line and shared-word access), once per preemption point and under
// random schedules (explore.h). Whatever the order, afterwards every client that is still
// connected is served by exactly one task, gets whole messages at its own rate, and every dropped
// client is closed.
#include "handshake_fixture.h"
#include "simple_message.h"

namespace {

using Client = StampedClient;

class Handshakes : public HandshakeTest {
  protected:
    void state_newcomers_at_a_tick(bool leave0, const std::string &robot = "default", double apart_ms = 0);

    // Every state slot is served by exactly one live send task.
    void expect_one_task_per_state_slot() {
        for (int slot = 0; slot < 4; slot++) {
            std::vector<int> tasks = live_tasks("Ros_StateServer_SendState", slot);
            ASSERT_EQ(1u, tasks.size()) << "slot " << slot << " is served by " << tasks.size() << " tasks";
        }
    }
    // A state client served by one task: whole periods, one per period. A period is each group's
    // feedback in group order, the multi-group feedback with two or more groups, then the status.
    void expect_served_at_its_period(const Client &c, double t0, double window, const char *who) {
        EXPECT_FALSE(c.broken) << who << ": its stream did not frame";
        EXPECT_FALSE(c.tcp.peer_closed()) << who << " was closed";
        const size_t statuses = c.count(sm::ROBOT_STATUS, t0);
        const size_t due = static_cast<size_t>(window / period_);
        EXPECT_GE(statuses, due - 1) << who << ": " << c.types();
        EXPECT_LE(statuses, due + 1) << who << " gets its status too often (two tasks?): " << c.types();
        const int groups = static_cast<int>(nxh_robot_current().groups.size());
        std::vector<int32_t> period;
        for (int g = 0; g < groups; g++) {
            period.push_back(sm::JOINT_FEEDBACK);
        }
        if (groups > 1) {
            period.push_back(sm::JOINT_FEEDBACK_EX);
        }
        period.push_back(sm::ROBOT_STATUS);
        for (size_t i = 0; i < c.got.size(); i++) {
            const size_t k = i % period.size();
            const sm::Message &m = c.got[i].second;
            EXPECT_EQ(period[k], m.type()) << who << " message " << i << ": " << c.types();
            if (m.type() == sm::JOINT_FEEDBACK) {
                EXPECT_EQ(static_cast<int>(k), sm::joint_feedback(m).group) << who << " message " << i;
            }
            if (testing::Test::HasFailure()) {
                break;
            }
        }
    }
};

// ---- the state server ------------------------------------------------------------------------------

// Four clients read; clients 4 and 5 connect in the same instant as the send tasks wake (the
// drop of slot 0 then meets its task before, in or between its sends), and with leave0 client 0
// has hung up just before (its task is closing the slot itself when the newcomers arrive). On a
// robot of two or more groups a period has a send more: the multi-group feedback. With apart_ms
// the four clients connect that far apart, so slot 0's task wakes alone with the newcomers and
// every point explored lies in its period or the drop.
void Handshakes::state_newcomers_at_a_tick(bool leave0, const std::string &robot, double apart_ms) {
    ASSERT_NO_FATAL_FAILURE(boot_sched_driver(robot));
    for (int i = 0; i < 4; i++) {
        add(kStatePort);
        nxh_quiesce();
        step(apart_ms);
    }
    step(2 * period_);
    ASSERT_NO_FATAL_FAILURE(expect_one_task_per_state_slot());

    // Slot 0's task wakes one period after its last status (with the others, unless apart).
    const double tick = clients_[0]->got.back().first + period_;
    Client *c4 = later(), *c5 = later();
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

// Two groups: feedback of group 0, of group 1, the multi-group feedback, the status. A dropped
// task that wrote any of them into the newcomer's stream (a send not counted as a call on its
// socket) shows as a message out of place, a second status in a period or a cut message.
TEST_F(Handshakes, TwoStateNewcomersAtATickOnATwoGroupRobotAreEachServedByOneTask) {
    explore([this] { state_newcomers_at_a_tick(false, "two-groups", 5); });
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
