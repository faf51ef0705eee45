// test_task_end.cpp - the end records of the state and I/O connection tasks through their whole
// life: the record of a task whose creation failed, the record of a task that never ends and is
// deleted after the closer's longest wait, and a claim that finds every record held by a task that
// has not ended. Each scenario goes on to the clients that come afterwards: they must be served.
//
// The hand-overs between tasks (a claim against a dropped task ending) run under explored
// schedules in the driver built for the explorer; the long wait runs in plain virtual time, at the
// controller's usual tick and at a longer one, so that a wait counted in ticks shows.
#include <algorithm>
#include <cmath>
#include <memory>

#include "handshake_fixture.h"
#include "host_fixture.h"
#include "simple_message.h"

namespace {

constexpr const char *kSendState = "Ros_StateServer_SendState";
constexpr const char *kIoTask = "Ros_IoServer_WaitForSimpleMsg";

class TaskEnd : public HandshakeTest {
  protected:
    // The reference build, the one made for the explorer or the plain one, on a tick of tick_ms.
    void boot_driver(bool explored, double tick_ms = 1) {
        auto tick = [tick_ms](nxh_config &cfg) { cfg.tick_ms = tick_ms; };
        if (explored) {
            start_sched_driver("default", tick);
        } else {
            start_driver(nxh_reference_profile(), "default", tick);
        }
        ASSERT_TRUE(boot());
        tick_ = tick_ms;
        // The send task sleeps the state period in whole ticks.
        period_ = static_cast<int>(profile_->state_period_ms / tick_ms) * tick_ms;
    }

    // n clients that connect in the instant t_ms.
    std::vector<StampedClient *> connect_at(int port, int n, double t_ms) {
        std::vector<StampedClient *> out;
        for (int i = 0; i < n; i++) {
            clients_.emplace_back(new StampedClient());
            out.push_back(clients_.back().get());
        }
        const int real_port = nxh_port(port);
        nxh_at_ms(t_ms, [out, real_port] {
            for (StampedClient *c : out) {
                c->tcp.connect_to(real_port);
            }
        });
        return out;
    }
    // Moves time by ms in larger steps (the clients' streams are drained on the way).
    void run(double ms) {
        const double until = nxh_now_ms() + ms;
        while (nxh_now_ms() < until) {
            nxh_advance_ms(std::min(50.0, until - nxh_now_ms()));
            for (auto &c : clients_) {
                c->drain();
            }
        }
    }
    // The first tick at or after t.
    double tick_at_or_after(double t) const { return std::ceil(t / tick_) * tick_; }

    // A tick half a state period after the last send of slot 0's current task (and after now), so
    // that newcomers arriving then drop it while it sleeps.
    double between_periods_of_slot0() const {
        double last_send = 0;
        const int slot0 = newest_task(kSendState, 0);
        for (const nxh_call &c : nxh_calls(NXH_FN_SEND)) {
            last_send = c.task == slot0 ? c.t_ms : last_send;
        }
        return std::max(tick_at_or_after(last_send + period_ / 2), tick_at_or_after(nxh_now_ms() + 1));
    }

    // When the connection server first waited a tick at or after t (-1: not yet).
    static double first_server_wait(double t) {
        const int server = nxh_task_find(nxh_module_symbol("Ros_Controller_ConnectionServer_Start"));
        for (const nxh_call &c : nxh_calls(NXH_FN_TASK_DELAY)) {
            if (c.task == server && c.t_ms >= t) {
                return c.t_ms;
            }
        }
        return -1;
    }

    // The newest live task of a slot (-1: none): its current one, where a dropped one still runs.
    static int newest_task(const char *entry, int slot) {
        std::vector<int> tasks = live_tasks(entry, slot);
        return tasks.empty() ? -1 : tasks.back();
    }
    // The one live task of a slot (a failure, and -1, when it has none or more).
    static int task_of(const char *entry, int slot) {
        std::vector<int> tasks = live_tasks(entry, slot);
        EXPECT_EQ(1u, tasks.size()) << entry << " slot " << slot << " is served by " << tasks.size() << " tasks";
        return tasks.size() == 1 ? tasks[0] : -1;
    }
    // The end record a task was created with (its fourth argument).
    static NX_TASK_ARG record_of(int tid) {
        nxh_task_info info;
        return nxh_task_info_of(tid, &info) ? info.args[3] : 0;
    }
    static std::string blocked_on(int tid) {
        nxh_task_info info;
        return nxh_task_info_of(tid, &info) ? info.blocked_on : "(no task)";
    }
    static bool gone(int tid) {
        nxh_task_info info;
        return !nxh_task_info_of(tid, &info) || info.state == NXH_TASK_ENDED;
    }
    // No task was deleted from outside since the calls' index from (a closer's long wait ran out).
    static void expect_no_deletion_from_outside(size_t from) {
        const auto deletions = nxh_calls(NXH_FN_DELETE_TASK);
        for (size_t i = from; i < deletions.size(); i++) {
            EXPECT_NE(std::string::npos, deletions[i].args.find("(self)"))
                << "deleted from outside at " << deletions[i].t_ms << " ms: " << deletions[i].args;
        }
        EXPECT_EQ(-1, nxh_console_find("did not end within"));
    }

    // A state client served by one task over [t0, t0 + window): whole periods of feedback and
    // status (one group), one status per period.
    void expect_served(const StampedClient &c, double t0, double window, const std::string &who) {
        EXPECT_FALSE(c.broken) << who << ": its stream did not frame";
        EXPECT_FALSE(c.tcp.peer_closed()) << who << " was closed";
        const size_t statuses = c.count(sm::ROBOT_STATUS, t0);
        const size_t due = static_cast<size_t>(window / period_);
        EXPECT_GE(statuses, due - 1) << who << ": " << c.types();
        EXPECT_LE(statuses, due + 1) << who << " gets its status too often: " << c.types();
        for (size_t i = 0; i < c.got.size(); i++) {
            if (c.got[i].second.type() != (i % 2 == 0 ? sm::JOINT_FEEDBACK : sm::ROBOT_STATUS)) {
                ADD_FAILURE() << who << " message " << i << " out of order: " << c.types();
                break;
            }
        }
    }
    // An I/O client gets its reply to one read request within max_ms.
    void expect_answered(StampedClient *c, double max_ms, const std::string &who) {
        nxh_io_set(10010, 1);
        const size_t before = c->got.size();
        EXPECT_TRUE(c->tcp.send_all(sm::read_io_bit_request(sm::native_order(), 10010))) << who;
        for (double t = 0; t < max_ms && c->got.size() == before; t += 1) {
            step(1);
        }
        ASSERT_EQ(before + 1, c->got.size()) << who << " got no reply within " << max_ms << " ms: " << c->types();
        const sm::Message &m = c->got.back().second;
        EXPECT_EQ(sm::READ_IO_BIT_REPLY, m.type()) << who;
        EXPECT_EQ(sm::IO_OK, sm::read_io_bit_reply(m).result_code) << who;
        EXPECT_EQ(1u, sm::read_io_bit_reply(m).value) << who;
    }

    // The next creation of a task of entry fails; a client connects for it and is closed.
    void fail_one_creation(const char *entry, int port) {
        const int rule = nxh_inject(failing_task(entry));
        StampedClient *refused = add(port);
        step(2);
        ASSERT_EQ(1, nxh_rule_hits(rule)) << "no creation failed";
        EXPECT_TRUE(refused->tcp.peer_closed()) << "the client without a task was not closed";
        nxh_inject_clear();
    }

    void state_all_records_in_use(bool creation_failed_first);
    void io_both_records_held(bool creation_failed_first);
    void state_task_that_never_ends(double tick_ms);
    void io_task_that_never_ends(double tick_ms);

    double tick_ = 1;
};

// ---- the state server ------------------------------------------------------------------------------

// Every record of the state server held by a task that has not ended, and a newcomer. Four clients
// read; a fifth drops slot 0's client and a sixth takes slot 1 after its client left, with the
// record that slot 0's first task had (a record goes to the next task once its task has ended).
// Then five newcomers connect in one instant, each dropping slot 0's task before it ran: the fifth
// finds every record held, by the live tasks of slots 1 to 3 (slot 1's is the first record) and by
// dropped tasks. Its claim must wait for a dropped task to end, not for a live slot's task (that
// would wait the closer's longest wait and then delete a task that serves its client).
//
// With creation_failed_first, the first send task could not be created: its record must be free
// again, or the last newcomer finds none to wait for.
void TaskEnd::state_all_records_in_use(bool creation_failed_first) {
    ASSERT_NO_FATAL_FAILURE(boot_driver(true));
    if (creation_failed_first) {
        ASSERT_NO_FATAL_FAILURE(fail_one_creation(kSendState, kStatePort));
    }
    StampedClient *four[4];
    for (StampedClient *&c : four) {
        c = add(kStatePort);
    }
    step(2 * period_);
    const NX_TASK_ARG first_record = record_of(task_of(kSendState, 0));

    StampedClient *fifth = add(kStatePort);
    step(2 * period_); // slot 0's first task ends at its next wake
    EXPECT_TRUE(four[0]->tcp.peer_closed());
    four[1]->tcp.close_now();
    ASSERT_TRUE(nxh_run_until([] { return live_tasks(kSendState, 1).empty(); }, 10 * period_))
        << "slot 1's task did not end after its client left";
    StampedClient *sixth = add(kStatePort);
    step(2 * period_);
    const int live[4] = {-1, task_of(kSendState, 1), task_of(kSendState, 2), task_of(kSendState, 3)};
    ASSERT_EQ(first_record, record_of(live[1])) << "set-up: slot 1's live task does not hold the first record";

    const double at = between_periods_of_slot0();
    std::vector<StampedClient *> newcomers = connect_at(kStatePort, 5, at);
    const size_t deletions = nxh_calls(NXH_FN_DELETE_TASK).size();
    nxh_explore(true);
    nxh_advance_ms(at - nxh_now_ms());
    step(3);
    nxh_explore(false);

    const double t0 = nxh_now_ms();
    const double window = 6 * period_;
    step(window);
    for (int slot = 1; slot < 4; slot++) {
        EXPECT_EQ(live[slot], task_of(kSendState, slot)) << "slot " << slot << " lost its task";
    }
    task_of(kSendState, 0);
    expect_served(*sixth, t0, window, "slot 1's client");
    expect_served(*four[2], t0, window, "slot 2's client");
    expect_served(*four[3], t0, window, "slot 3's client");
    expect_served(*newcomers[4], t0, window, "the last newcomer");
    EXPECT_TRUE(fifth->tcp.peer_closed());
    for (int i = 0; i < 4; i++) {
        EXPECT_TRUE(newcomers[static_cast<size_t>(i)]->tcp.peer_closed()) << "newcomer " << i << " was not closed";
    }
    expect_no_deletion_from_outside(deletions);
}

TEST_F(TaskEnd, StateRecordsAllInUseWaitForADroppedTaskNeverALiveOne) {
    ExploreOptions options;
    options.max_point_runs = 200;
    options.random_runs = 40;
    explore([this] { state_all_records_in_use(false); }, options);
}

TEST_F(TaskEnd, StateRecordOfAFailedCreationServesLaterClients) {
    ExploreOptions options;
    options.max_point_runs = 100;
    options.random_runs = 20;
    explore([this] { state_all_records_in_use(true); }, options);
}

// A dropped send task that never reaches an end point (held at a console line). Newcomers in one
// instant use up the free records, and the last one's claim waits for the held task's record: at
// exactly ROS_TASK_END_WAIT_MS after the wait began the task is deleted, with its warning, and its
// record serves that newcomer. Another such burst later must find every record usable again.
void TaskEnd::state_task_that_never_ends(double tick_ms) {
    ASSERT_NO_FATAL_FAILURE(boot_driver(false, tick_ms));
    StampedClient *four[4];
    for (StampedClient *&c : four) {
        c = add(kStatePort);
    }
    step(2 * period_);
    const int live[4] = {task_of(kSendState, 0), task_of(kSendState, 1), task_of(kSendState, 2),
                         task_of(kSendState, 3)};
    const NX_TASK_ARG held_record = record_of(live[0]);

    // Slot 0's task, the first to read the feedback in the next period, cannot read it, and its
    // console line about that holds it.
    nxh_inject(failing(NXH_FN_GET_FB_PULSE_POS, -1));
    nxh_console_hold("Ros_SimpleMsg_JointFeedback returned a message size of 0");
    step(period_ + tick_);
    ASSERT_EQ("console", blocked_on(live[0]));
    add(kStatePort); // drops slot 0's held task, which does not end
    step(2 * period_);
    ASSERT_FALSE(gone(live[0]));

    // Four newcomers in one instant: the last finds no free record.
    const double at = between_periods_of_slot0();
    std::vector<StampedClient *> burst = connect_at(kStatePort, 4, at);
    run(at - nxh_now_ms());
    const double wait_began = first_server_wait(at);
    ASSERT_EQ(at, wait_began) << "set-up: the last newcomer's claim did not start waiting at once";

    const std::string warning = "WARNING: tidStateSendState did not end within 30000 ms; deleting it\r";
    run(ROS_TASK_END_WAIT_MS - tick_);
    EXPECT_EQ(-1, nxh_console_find(warning)) << "the wait ended early";
    EXPECT_TRUE(burst[3]->got.empty()) << "the last newcomer was served while no record was free";
    nxh_advance_ms(tick_);
    const int line = nxh_console_find(warning);
    ASSERT_NE(-1, line) << "no warning " << ROS_TASK_END_WAIT_MS << " ms after the wait began";
    EXPECT_DOUBLE_EQ(wait_began + ROS_TASK_END_WAIT_MS, nxh_console_lines()[static_cast<size_t>(line)].t_ms);
    bool deleted = false;
    for (const nxh_call &c : nxh_calls(NXH_FN_DELETE_TASK)) {
        deleted = deleted || (c.args == "tid=" + std::to_string(live[0]) && c.result == 0 &&
                              c.t_ms == wait_began + ROS_TASK_END_WAIT_MS);
    }
    EXPECT_TRUE(deleted) << "the held task was not deleted with the warning";
    step(2 * period_);
    EXPECT_TRUE(gone(live[0]));
    EXPECT_EQ(held_record, record_of(task_of(kSendState, 0))) << "the deleted task's record did not serve the newcomer";
    EXPECT_FALSE(burst[3]->got.empty()) << "the last newcomer is not served";

    // The clients after it: another burst of four finds a free record for each newcomer only if
    // the deleted task's record is free again.
    nxh_console_release();
    const double again = between_periods_of_slot0();
    std::vector<StampedClient *> later = connect_at(kStatePort, 4, again);
    run(again - nxh_now_ms());
    step(2 * tick_);
    const double t0 = nxh_now_ms();
    const double window = 6 * period_;
    step(window);
    for (int slot = 1; slot < 4; slot++) {
        EXPECT_EQ(live[slot], task_of(kSendState, slot)) << "slot " << slot << " lost its task";
        expect_served(*four[slot], t0, window, "slot " + std::to_string(slot) + "'s client");
    }
    task_of(kSendState, 0);
    expect_served(*later[3], t0, window, "the last newcomer after the deletion");
    for (StampedClient *c : {burst[0], burst[1], burst[2], burst[3], later[0], later[1], later[2]}) {
        EXPECT_TRUE(c->tcp.peer_closed()) << "a dropped newcomer was not closed";
    }
    EXPECT_EQ(nxh_console_find(warning), nxh_console_find("did not end within")) << "a second wait ran out";
    EXPECT_EQ(-1, nxh_console_find("did not end within", line + 1)) << "a second wait ran out";
}

// ---- the I/O server --------------------------------------------------------------------------------

// Both records of the I/O server held by dropped tasks that have not ended, and a newcomer. A
// client leaves; while its task pauses before closing its connection, two newcomers connect in one
// instant: the first drops the old task and gets the other record, the second drops the first's
// task before it ran and finds both records held. It must be served once the old task has ended,
// by one task, and keep being answered.
//
// With creation_failed_first, the first connection task could not be created: its record must be
// free again, or the second newcomer finds none to wait for.
void TaskEnd::io_both_records_held(bool creation_failed_first) {
    ASSERT_NO_FATAL_FAILURE(boot_driver(true));
    if (creation_failed_first) {
        ASSERT_NO_FATAL_FAILURE(fail_one_creation(kIoTask, kIoPort));
    }
    StampedClient *old = add(kIoPort);
    step(1);
    ASSERT_NO_FATAL_FAILURE(expect_answered(old, 10, "the first client"));
    const int old_task = task_of(kIoTask, 0);
    old->tcp.close_now();
    step(10); // the old task pauses ROS_OWN_CLOSE_DELAY_MS before it closes its connection
    ASSERT_EQ("delay", blocked_on(old_task));

    const double at = nxh_now_ms() + 1;
    std::vector<StampedClient *> newcomers = connect_at(kIoPort, 2, at);
    const size_t deletions = nxh_calls(NXH_FN_DELETE_TASK).size();
    nxh_explore(true);
    nxh_advance_ms(1);
    nxh_io_set(10010, 1);
    EXPECT_TRUE(newcomers[1]->tcp.send_all(sm::read_io_bit_request(sm::native_order(), 10010)));
    step(3);
    nxh_explore(false);
    step(ROS_OWN_CLOSE_DELAY_MS);

    EXPECT_TRUE(gone(old_task));
    task_of(kIoTask, 0);
    ASSERT_EQ(1u, newcomers[1]->got.size()) << "replies to the newcomer: " << newcomers[1]->types();
    EXPECT_EQ(sm::IO_OK, sm::read_io_bit_reply(newcomers[1]->got[0].second).result_code);
    EXPECT_LE(newcomers[1]->got[0].first, at + ROS_OWN_CLOSE_DELAY_MS + 10) << "served long after the old task ended";
    step(200);
    ASSERT_NO_FATAL_FAILURE(expect_answered(newcomers[1], 10, "the newcomer, later"));
    EXPECT_FALSE(newcomers[1]->tcp.peer_closed());
    EXPECT_TRUE(newcomers[0]->tcp.peer_closed()) << "the first newcomer was not closed";
    expect_no_deletion_from_outside(deletions);
}

TEST_F(TaskEnd, IoRecordsAllInUseServeTheNewcomerOnceADroppedTaskEnds) {
    explore([this] { io_both_records_held(false); });
}

TEST_F(TaskEnd, IoRecordOfAFailedCreationServesLaterClients) {
    explore([this] { io_both_records_held(true); });
}

// A dropped connection task that never reaches an end point (held at a console line). A later
// client leaves, and while its task pauses before closing, a newcomer's claim finds both records
// held and waits for the held task's: at exactly ROS_TASK_END_WAIT_MS after the wait began the task
// is deleted, with its warning, and its record serves the newcomer. Two newcomers in one instant
// afterwards need both records again: the second must be served.
void TaskEnd::io_task_that_never_ends(double tick_ms) {
    ASSERT_NO_FATAL_FAILURE(boot_driver(false, tick_ms));
    StampedClient *first = add(kIoPort);
    step(tick_);
    ASSERT_NO_FATAL_FAILURE(expect_answered(first, 10, "the first client"));
    const int held = task_of(kIoTask, 0);
    const NX_TASK_ARG held_record = record_of(held);
    nxh_console_hold("Unknown Message Received");
    EXPECT_TRUE(first->tcp.send_all(sm::raw(sm::native_order(), 9999, sm::COMM_REQUEST, 0, {0, 0})));
    step(2 * tick_);
    ASSERT_EQ("console", blocked_on(held));

    StampedClient *second = add(kIoPort); // drops the held task, which does not end
    step(tick_);
    ASSERT_NO_FATAL_FAILURE(expect_answered(second, 10, "the second client"));
    ASSERT_FALSE(gone(held));
    second->tcp.close_now();
    step(2 * tick_); // its task pauses before it closes the connection

    const double at = tick_at_or_after(nxh_now_ms() + 1);
    StampedClient *third = connect_at(kIoPort, 1, at)[0];
    run(at - nxh_now_ms());
    ASSERT_EQ(at, first_server_wait(at)) << "set-up: the newcomer's claim did not start waiting at once";
    nxh_io_set(10010, 1);
    EXPECT_TRUE(third->tcp.send_all(sm::read_io_bit_request(sm::native_order(), 10010)));
    const std::string warning = "WARNING: tidIoConnections did not end within 30000 ms; deleting it\r";
    run(ROS_TASK_END_WAIT_MS - tick_);
    EXPECT_EQ(-1, nxh_console_find(warning)) << "the wait ended early";
    EXPECT_TRUE(third->got.empty()) << "the newcomer was answered while no record was free";
    nxh_advance_ms(tick_);
    const int line = nxh_console_find(warning);
    ASSERT_NE(-1, line) << "no warning " << ROS_TASK_END_WAIT_MS << " ms after the wait began";
    EXPECT_DOUBLE_EQ(at + ROS_TASK_END_WAIT_MS, nxh_console_lines()[static_cast<size_t>(line)].t_ms);
    bool deleted = false;
    for (const nxh_call &c : nxh_calls(NXH_FN_DELETE_TASK)) {
        deleted = deleted || (c.args == "tid=" + std::to_string(held) && c.result == 0 &&
                              c.t_ms == at + ROS_TASK_END_WAIT_MS);
    }
    EXPECT_TRUE(deleted) << "the held task was not deleted with the warning";
    step(2 * tick_);
    EXPECT_TRUE(gone(held));
    ASSERT_EQ(1u, third->got.size()) << "the newcomer is not answered";
    EXPECT_EQ(held_record, record_of(task_of(kIoTask, 0))) << "the deleted task's record did not serve the newcomer";

    // The clients after it: the first of two newcomers gets a free record, the second must wait
    // for the first's task, whose record is the other one.
    nxh_console_release();
    const double again = tick_at_or_after(nxh_now_ms() + 1);
    std::vector<StampedClient *> later = connect_at(kIoPort, 2, again);
    run(again - nxh_now_ms());
    step(2 * tick_);
    ASSERT_NO_FATAL_FAILURE(expect_answered(later[1], 20, "the last newcomer"));
    step(200);
    ASSERT_NO_FATAL_FAILURE(expect_answered(later[1], 20, "the last newcomer, later"));
    EXPECT_TRUE(later[0]->tcp.peer_closed());
    EXPECT_TRUE(third->tcp.peer_closed());
    task_of(kIoTask, 0);
    EXPECT_EQ(-1, nxh_console_find("did not end within", line + 1)) << "a second wait ran out";
}

// ---- the long wait at two tick lengths ------------------------------------------------------------------

class TaskEndExpiry : public TaskEnd, public ::testing::WithParamInterface<double> {};

TEST_P(TaskEndExpiry, StateTaskThatNeverEndsIsDeletedAfterTheWaitAndItsRecordServesLaterClients) {
    state_task_that_never_ends(GetParam());
}

TEST_P(TaskEndExpiry, IoTaskThatNeverEndsIsDeletedAfterTheWaitAndItsRecordServesLaterClients) {
    io_task_that_never_ends(GetParam());
}

std::string tick_name(const ::testing::TestParamInfo<double> &tick) {
    return "tick_" + std::to_string(static_cast<int>(tick.param)) + "ms";
}

INSTANTIATE_TEST_SUITE_P(Ticks, TaskEndExpiry, ::testing::Values(1.0, 4.0), tick_name);

} // namespace
