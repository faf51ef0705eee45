// test_StateServer.cpp - the state server on port 50241 with real TCP clients: the messages of one
// period per group count, the period of every build, four clients and a fifth, clients that go
// away, partial and failed sends, a send task that cannot be created, and a closing task that
// must leave a newcomer's slot alone.
//
// Every client's bytes are cut into messages by their length words (the test codec) and stamped
// with the virtual time at which they arrived; time moves 1 ms at a time, so a stamp is exact.
#include <memory>
#include <tuple>

#include "driver_fixture.h"
#include "simple_message.h"
#include "stamped_client.h"

namespace {

constexpr uint32_t kStateConnected = 11125;
constexpr uint32_t kFailure = 11127;
constexpr uint32_t kServoInput = 50073;

using Client = StampedClient;

// The state period of a build, in ms: its VELKOR_STATE_PERIOD_MS.
double period_of(const std::string &profile) {
    const nxh_profile *p = nxh_profile_find(profile);
    return p == nullptr ? -1 : p->state_period_ms;
}

// A robot of n groups: the default arm, then one-axis linear groups on the next base ids (R1, B1,
// B2, B3), so every family's setup checks accept it.
nxh_robot_desc robot_of_groups(nxh_family family, int n) {
    nxh_robot_desc two;
    EXPECT_TRUE(nxh_robot_desc_named("two-groups", family, &two));
    nxh_robot_desc d = two;
    d.groups.resize(1);
    for (int g = 1; g < n; g++) {
        nxh_group_desc base = two.groups[1];
        base.grp_id = two.groups[1].grp_id + (g - 1);
        d.groups.push_back(base);
    }
    return d;
}

class StateServerTest : public DriverTest {
  protected:
    void start_and_boot(const std::string &profile, const std::string &robot = "default") {
        start_driver(profile, robot);
        ASSERT_TRUE(boot());
        ASSERT_EQ(1, nxh_io_get(11123)) << "the connection server does not run";
    }

    // Connects a new client and lets the driver take it, without moving time.
    Client *connect() {
        clients_.emplace_back(new Client());
        Client *c = clients_.back().get();
        EXPECT_TRUE(c->connect(50241));
        nxh_quiesce();
        drain_all();
        return c;
    }

    // Moves time 1 ms at a time, collecting what every client received. Every event of the
    // controller lies on a whole tick (1 ms), so a message is stamped with its sending time.
    void step(double ms) {
        for (double t = 0; t < ms; t += 1) {
            nxh_advance_ms(1);
            drain_all();
        }
    }
    void drain_all() {
        for (auto &c : clients_) {
            const bool framed = !c->broken;
            c->drain();
            EXPECT_FALSE(framed && c->broken) << "a client's stream stopped framing: " << c->types();
        }
    }

    void *sym_entry(const char *name) { return nxh_module_symbol(name); }
    int send_task_of(int slot) {
        return nxh_task_find(sym_entry("Ros_StateServer_SendState"), 1, static_cast<NX_TASK_ARG>(slot));
    }
    // Every live send task of a slot, oldest first.
    std::vector<int> send_tasks_of(int slot) {
        std::vector<int> out;
        void *entry = sym_entry("Ros_StateServer_SendState");
        for (const auto &t : nxh_tasks()) {
            if (t.entry == entry && t.args[1] == slot && t.state != NXH_TASK_ENDED) {
                out.push_back(t.id);
            }
        }
        return out;
    }
    bool task_gone(int tid) {
        nxh_task_info info;
        return !nxh_task_info_of(tid, &info) || info.state == NXH_TASK_ENDED;
    }
    std::vector<uint16_t> writes(uint32_t addr) {
        std::vector<uint16_t> out;
        for (const auto &w : nxh_io_history(addr)) {
            out.push_back(w.value);
        }
        return out;
    }
    int lines_with(const std::string &text) {
        int n = 0;
        for (int i = nxh_console_find(text); i >= 0; i = nxh_console_find(text, i + 1)) {
            n++;
        }
        return n;
    }

    std::vector<std::unique_ptr<Client>> clients_;
};

// The messages of complete periods: each period ends with the robot status.
std::vector<std::vector<sm::Message>> periods_of(const Client &c) {
    std::vector<std::vector<sm::Message>> out(1);
    for (const auto &g : c.got) {
        out.back().push_back(g.second);
        if (g.second.type() == sm::ROBOT_STATUS) {
            out.emplace_back();
        }
    }
    out.pop_back();
    return out;
}

// ---- the period of every build ------------------------------------------------------------------

class StatePeriod : public StateServerTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(StatePeriod, OneGroupSendsFeedbackAndStatusEveryPeriod) {
    const std::string profile = GetParam();
    const double period = period_of(profile);
    ASSERT_GT(period, 0) << "no build profile " << profile;
    start_and_boot(profile);
    Client *c = connect();
    step(6 * period + 1);

    auto periods = periods_of(*c);
    ASSERT_GE(periods.size(), 6u) << profile;
    for (const auto &p : periods) {
        ASSERT_EQ(2u, p.size()) << profile << ": one group gives feedback and status only";
        EXPECT_EQ(sm::JOINT_FEEDBACK, p[0].type());
        EXPECT_EQ(sm::JOINT_FEEDBACK_BYTES, p[0].size());
        EXPECT_EQ(0, sm::joint_feedback(p[0]).group);
        EXPECT_EQ(sm::COMM_TOPIC, p[0].comm());
        EXPECT_EQ(sm::ROBOT_STATUS, p[1].type());
        EXPECT_EQ(sm::ROBOT_STATUS_BYTES, p[1].size());
    }
    auto times = c->arrivals(sm::ROBOT_STATUS);
    for (size_t i = 1; i < times.size(); i++) {
        EXPECT_DOUBLE_EQ(period, times[i] - times[i - 1]) << profile << " period " << i;
    }
    EXPECT_EQ(0u, c->count(sm::JOINT_FEEDBACK_EX));
}

INSTANTIATE_TEST_SUITE_P(Profiles, StatePeriod, ::testing::ValuesIn(all_profiles()), profile_test_name);

// ---- the messages per group count ---------------------------------------------------------------

using GroupsParam = std::tuple<std::string, int>; // profile, groups of the robot

class StateGroups : public StateServerTest, public ::testing::WithParamInterface<GroupsParam> {};

TEST_P(StateGroups, EachGroupThenTheMultiGroupFeedbackThenTheStatus) {
    const std::string profile = std::get<0>(GetParam());
    const int groups = std::get<1>(GetParam());
    start_driver(profile);
    const nxh_family family = profile_->family;
    nxh_profile_apply(robot_of_groups(family, groups));
    ASSERT_TRUE(boot());
    const int served = std::min(groups, profile_->max_groups);
    Client *c = connect();
    step(3 * period_of(profile) + 1);

    auto periods = periods_of(*c);
    ASSERT_GE(periods.size(), 3u);
    for (const auto &p : periods) {
        ASSERT_EQ(static_cast<size_t>(served + 2), p.size());
        for (int g = 0; g < served; g++) {
            ASSERT_EQ(sm::JOINT_FEEDBACK, p[g].type());
            EXPECT_EQ(g, sm::joint_feedback(p[g]).group);
        }
        const sm::Message &ex = p[served];
        ASSERT_EQ(sm::JOINT_FEEDBACK_EX, ex.type());
        ASSERT_EQ(sm::JOINT_FEEDBACK_EX_BYTES, ex.size());
        EXPECT_EQ(sm::COMM_TOPIC, ex.comm());
        EXPECT_EQ(served, sm::joint_feedback_ex(ex).number_of_valid_groups);
        // Entry g is group g's feedback body, byte for byte; the unused entries are zero.
        for (int g = 0; g < served; g++) {
            EXPECT_EQ(sm::hex(p[g].bytes.substr(16, 132)), sm::hex(ex.bytes.substr(20 + 132 * g, 132)))
                << "entry " << g;
        }
        EXPECT_TRUE(ex.zero_from(20 + 132 * static_cast<size_t>(served)));
        EXPECT_EQ(sm::ROBOT_STATUS, p[served + 1].type());
    }
}

std::string groups_test_name(const ::testing::TestParamInfo<GroupsParam> &param) {
    return profile_test_name(::testing::TestParamInfo<std::string>(std::get<0>(param.param), param.index)) +
           "_" + std::to_string(std::get<1>(param.param)) + "_groups";
}

INSTANTIATE_TEST_SUITE_P(Families, StateGroups,
                         ::testing::Combine(::testing::ValuesIn(one_profile_per_family()),
                                            ::testing::Values(2, 3, 4, 5)),
                         groups_test_name);

TEST_F(StateServerTest, AGroupWhoseFeedbackCannotBeReadLeavesOutItsMessages) {
    start_and_boot("current-1.9.12", "two-groups");
    const int grp1_id = nxh_robot_current().groups[1].grp_id;
    Client *c = connect();
    step(30);
    ASSERT_EQ(4u, periods_of(*c).at(0).size());

    c->got.clear();
    nxh_rule fail;
    fail.fn = NXH_FN_GET_FB_PULSE_POS;
    fail.grp_id = grp1_id;
    fail.result = -1;
    int rule = nxh_inject(fail);
    step(profile_->state_period_ms);
    ASSERT_EQ(1, nxh_rule_hits(rule));
    step(profile_->state_period_ms);

    auto periods = periods_of(*c);
    ASSERT_GE(periods.size(), 2u);
    // The period with the failed read: group 0's feedback and the status, no multi-group message.
    ASSERT_EQ(2u, periods[0].size());
    EXPECT_EQ(sm::JOINT_FEEDBACK, periods[0][0].type());
    EXPECT_EQ(0, sm::joint_feedback(periods[0][0]).group);
    EXPECT_EQ(sm::ROBOT_STATUS, periods[0][1].type());
    EXPECT_EQ(1, lines_with("Ros_SimpleMsg_JointFeedback returned a message size of 0\r"));
    // The next period is whole again.
    EXPECT_EQ(4u, periods[1].size());
}

TEST_F(StateServerTest, TheStatusFollowsTheControllerInputs) {
    start_driver("current-1.9.12", "default", [](nxh_config &cfg) { cfg.model_auto = false; });
    ASSERT_TRUE(boot());
    Client *c = connect();
    for (uint16_t servo : {1, 0, 1}) {
        nxh_io_set(kServoInput, servo);
        c->got.clear();
        step(10 + profile_->state_period_ms); // one status poll, then at most one period
        ASSERT_GE(c->count(sm::ROBOT_STATUS), 1u);
        EXPECT_EQ(servo, sm::robot_status(c->got.back().second).drives_powered);
    }
}

// ---- four clients and a fifth ---------------------------------------------------------------------

TEST_F(StateServerTest, AFifthClientTakesTheFirstSlotWhenNoMotionIsQueued) {
    start_and_boot("current-1.9.12");
    std::vector<Client *> four;
    for (int i = 0; i < 4; i++) {
        four.push_back(connect());
    }
    step(30);
    const int first_task = send_task_of(0);
    ASSERT_GT(first_task, 0);
    for (Client *c : four) {
        EXPECT_GE(c->count(sm::ROBOT_STATUS), 1u);
    }

    Client *fifth = connect();
    step(60);
    EXPECT_NE(-1, nxh_console_find("Too many State server connections... closing old connection."));
    EXPECT_TRUE(four[0]->closed) << "the client of slot 0 is dropped";
    EXPECT_TRUE(task_gone(first_task));
    EXPECT_NE(first_task, send_task_of(0)) << "the newcomer has a send task of its own in slot 0";
    EXPECT_GE(fifth->count(sm::ROBOT_STATUS), 2u);
    for (int i = 1; i < 4; i++) {
        four[i]->got.clear();
    }
    step(50);
    for (int i = 1; i < 4; i++) {
        EXPECT_FALSE(four[i]->closed);
        EXPECT_EQ(2u, four[i]->count(sm::ROBOT_STATUS)) << "client " << i;
    }
    // Output 11125 stayed on: cleared at start-up, then only set.
    auto w = writes(kStateConnected);
    ASSERT_FALSE(w.empty());
    EXPECT_EQ(0, w.front());
    for (size_t i = 1; i < w.size(); i++) {
        EXPECT_EQ(1, w[i]) << "write " << i;
    }
    // Every client cost one accept and one TCP_NODELAY, and got keep-alive.
    int accepts = 0;
    for (const auto &call : nxh_calls(NXH_FN_ACCEPT)) {
        accepts += call.args.find("port=50241") != std::string::npos && call.result >= 0 ? 1 : 0;
    }
    EXPECT_EQ(5, accepts);
    int no_delay = 0, keep_alive = 0;
    for (const auto &call : nxh_calls(NXH_FN_SETSOCKOPT)) {
        no_delay += call.args.find("level=0x6 opt=0x1") != std::string::npos ? 1 : 0;
        keep_alive += call.args.find("level=0xffff opt=0x8") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(5, no_delay);
    EXPECT_EQ(5, keep_alive);
}

TEST_F(StateServerTest, AFifthClientIsRefusedWhileTheQueueStateIsUnknown) {
    start_and_boot("current-1.9.12");
    std::vector<Client *> four;
    for (int i = 0; i < 4; i++) {
        four.push_back(connect());
    }
    step(30);
    std::vector<int> tasks;
    for (int slot = 0; slot < 4; slot++) {
        tasks.push_back(send_task_of(slot));
    }

    // Every queue lock times out: the queue state cannot be read.
    nxh_rule locked;
    locked.fn = NXH_FN_SEM_TAKE;
    locked.times = -1;
    locked.result = -1;
    nxh_inject(locked);
    Client *fifth = connect();
    step(5);
    nxh_inject_clear();
    EXPECT_NE(-1, nxh_console_find("Too many State server connections... not accepting last attempt."));
    EXPECT_TRUE(fifth->closed);
    EXPECT_EQ(0u, fifth->got.size());

    for (Client *c : four) {
        c->got.clear();
    }
    step(50);
    for (int slot = 0; slot < 4; slot++) {
        EXPECT_EQ(tasks[slot], send_task_of(slot)) << "slot " << slot;
        EXPECT_FALSE(four[slot]->closed);
        EXPECT_EQ(2u, four[slot]->count(sm::ROBOT_STATUS)) << "slot " << slot;
    }
}

// Each period the send tasks take the queue lock to read the queue count for the status. Here the
// connection server, dropping slot 0 for a fifth client, gives the lock straight to slot 0's send
// task, which waits for it: the drop must not end that task before it has given the lock back.
// Otherwise the lock is gone for good: every status then waits out the lock time-out and reports
// the motion state unknown, and every newcomer is refused.
TEST_F(StateServerTest, ADroppedSendTaskNeverTakesTheQueueLockWithIt) {
    start_and_boot("current-1.9.12");
    std::vector<int> locks;
    for (const nxh_call &c : nxh_calls(NXH_FN_SEM_BCREATE)) {
        locks.push_back(std::stoi(c.args.substr(c.args.find("ordinal=") + 8)));
    }
    ASSERT_EQ(1u, locks.size()) << "one group, one queue lock";
    // Four clients 5 ms apart: slot k publishes at 5k ms into every 25 ms period.
    std::vector<Client *> four;
    for (int i = 0; i < 4; i++) {
        four.push_back(connect());
        step(5);
    }
    const double start = nxh_now_ms() - 20; // slot 0's first period
    step(21); // 16 ms into slot 0's second period: slot 3 has just published, slot 0 is next
    ASSERT_DOUBLE_EQ(start + 25 + 16, nxh_now_ms());
    const int old_task = send_task_of(0);

    // The lock is held elsewhere: the fifth client's hand-off waits for it, then slot 0's task.
    nxh_sem_hold(locks[0]);
    Client *fifth = connect();
    step(10);
    nxh_task_info info;
    ASSERT_TRUE(nxh_task_info_of(old_task, &info));
    ASSERT_EQ("sem", info.blocked_on) << "slot 0's task waits for the lock behind the hand-off";
    nxh_sem_release(locks[0]); // to the hand-off, which gives it on to slot 0's task
    for (Client *c : four) {
        c->got.clear();
    }
    step(200);

    EXPECT_NE(-1, nxh_console_find("Too many State server connections... closing old connection."));
    EXPECT_TRUE(four[0]->closed);
    EXPECT_TRUE(task_gone(old_task));
    EXPECT_EQ(-1, nxh_console_find("Queue is locked up!"));
    EXPECT_TRUE(nxh_sem_losses().empty()) << "the dropped task ended holding the queue lock";
    // Every status reports the queues as read (nothing in motion), every period.
    EXPECT_GE(fifth->count(sm::ROBOT_STATUS), 8u);
    for (const auto &g : fifth->got) {
        if (g.second.type() == sm::ROBOT_STATUS) {
            EXPECT_EQ(0, sm::robot_status(g.second).in_motion) << "at " << g.first << " ms";
        }
    }
    for (int i = 1; i < 4; i++) {
        EXPECT_EQ(8u, four[i]->count(sm::ROBOT_STATUS)) << "client " << i;
    }
    // The lock is free, and a sixth client still takes slot 0.
    Client *sixth = connect();
    step(30);
    EXPECT_TRUE(fifth->closed);
    EXPECT_GE(sixth->count(sm::ROBOT_STATUS), 1u);
}

// ---- clients that go away, partial and failed sends --------------------------------------------------

TEST_F(StateServerTest, TheOnlyClientLeavesAndItsSlotIsFreedForTheNext) {
    start_and_boot("current-1.9.12");
    Client *c = connect();
    step(30);
    const int task = send_task_of(0);
    ASSERT_GT(task, 0);
    ASSERT_EQ(1, nxh_io_get(kStateConnected));

    c->tcp.close_now();
    step(100);
    int failure = nxh_console_find("StateServer Send failure.  Closing state server connection.\r");
    ASSERT_NE(-1, failure);
    EXPECT_NE(-1, nxh_console_find("State Server Send State task was terminated\r", failure + 1));
    EXPECT_TRUE(task_gone(task));
    EXPECT_EQ(0, nxh_io_get(kStateConnected));

    Client *next = connect();
    step(30);
    EXPECT_GE(next->count(sm::ROBOT_STATUS), 1u);
    EXPECT_EQ(1, nxh_io_get(kStateConnected));
    EXPECT_GT(send_task_of(0), 0) << "the freed slot 0 is taken again";
}

TEST_F(StateServerTest, ASendThatMovesPartOfAMessageIsCompleted) {
    start_and_boot("current-1.9.12");
    Client *c = connect();
    step(30);

    nxh_rule partial;
    partial.fn = NXH_FN_SEND;
    partial.port = 50241;
    partial.short_count = 10;
    int rule = nxh_inject(partial);
    step(60);
    ASSERT_EQ(1, nxh_rule_hits(rule));

    // Every message arrived whole and in order: the stream frames cleanly.
    EXPECT_EQ(0u, c->framer.pending_bytes());
    auto periods = periods_of(*c);
    ASSERT_GE(periods.size(), 3u);
    for (const auto &p : periods) {
        ASSERT_EQ(2u, p.size());
        EXPECT_EQ(sm::JOINT_FEEDBACK, p[0].type());
        EXPECT_NO_THROW(sm::joint_feedback(p[0]));
        EXPECT_NO_THROW(sm::robot_status(p[1]));
    }
    // The cut send was followed by one for the rest.
    auto sends = nxh_calls(NXH_FN_SEND);
    bool continued = false;
    for (size_t i = 0; i + 1 < sends.size(); i++) {
        if (sends[i].args.find("len=148") != std::string::npos && sends[i].result == 10) {
            continued = sends[i + 1].args.find("len=138") != std::string::npos && sends[i + 1].result == 138;
        }
    }
    EXPECT_TRUE(continued);
    EXPECT_EQ(-1, nxh_console_find("StateServer Send failure"));
}

TEST_F(StateServerTest, AClientThatVanishesMidSendEndsItsTask) {
    start_and_boot("current-1.9.12");
    Client *c = connect();
    step(30);
    const int task = send_task_of(0);
    c->got.clear();

    // The next message goes out in part, then the peer is gone.
    nxh_rule partial;
    partial.fn = NXH_FN_SEND;
    partial.port = 50241;
    partial.short_count = 50;
    nxh_inject(partial);
    nxh_rule gone;
    gone.fn = NXH_FN_SEND;
    gone.port = 50241;
    gone.result = -1;
    nxh_inject(gone);
    step(30);

    EXPECT_EQ(0u, c->got.size());
    EXPECT_EQ(50u, c->framer.pending_bytes()) << "the first 50 bytes of the cut message arrived";
    auto sends = nxh_calls(NXH_FN_SEND);
    ASSERT_FALSE(sends.empty());
    EXPECT_EQ(-1, sends.back().result) << "nothing more was sent after the failed send";
    EXPECT_TRUE(c->closed);
    EXPECT_NE(-1, nxh_console_find("StateServer Send failure.  Closing state server connection.\r"));
    EXPECT_NE(-1, nxh_console_find("State Server Send State task was terminated\r"));
    EXPECT_TRUE(task_gone(task));
    EXPECT_EQ(0, nxh_io_get(kStateConnected));
}

TEST_F(StateServerTest, DataFromAClientIsNeverReadAndPublishingGoesOn) {
    start_and_boot("current-1.9.12");
    Client *c = connect();
    step(30);
    ASSERT_TRUE(c->tcp.send_all(sm::ping_request(sm::native_order()) + std::string(100, 'x')));
    c->got.clear();
    step(100);
    EXPECT_EQ(4u, c->count(sm::ROBOT_STATUS));
    EXPECT_FALSE(c->closed);
    for (const auto &call : nxh_calls(NXH_FN_RECV)) {
        ADD_FAILURE() << "the state server received: " << call.args;
    }
}

TEST_F(StateServerTest, ASendTaskThatCannotBeCreatedRaisesAlarm8004SubCode3) {
    start_and_boot("current-1.9.12");
    nxh_rule fail;
    fail.fn = NXH_FN_CREATE_TASK;
    fail.entry = sym_entry("Ros_StateServer_SendState");
    fail.result = -1;
    nxh_inject(fail);
    Client *refused = connect();
    step(10);

    auto alarms = nxh_alarm_log();
    ASSERT_EQ(1u, alarms.size());
    EXPECT_EQ(8004, alarms[0].no);
    EXPECT_EQ("VELKOR FAILED TO CREATE TASK", alarms[0].text);
    EXPECT_EQ(3, alarms[0].sub_code);
    EXPECT_TRUE(refused->closed);
    EXPECT_EQ(0, nxh_io_get(kStateConnected));
    EXPECT_EQ(0, nxh_io_get(kFailure)) << "a state task failure does not mark the driver failed";
    for (uint16_t v : writes(kStateConnected)) {
        EXPECT_EQ(0, v) << "11125 is never set for a client without a task";
    }

    Client *next = connect();
    step(30);
    EXPECT_GE(next->count(sm::ROBOT_STATUS), 1u);
    EXPECT_EQ(1, nxh_io_get(kStateConnected));
}

// ---- a closing task and a newcomer --------------------------------------------------------------------

// The drop of a client whose send task is not in a send does not wait for that task: it ends
// itself at its next end point, while the newcomer's task already runs in slot 0. Held at a
// console line meanwhile, the old task must then leave slot 0 to the newcomer: no messages on the
// newcomer's socket, no close of its socket, no deletion of its task (nor of itself by anyone).
TEST_F(StateServerTest, ADroppedSendTaskThatStillRunsLeavesTheNewcomerAlone) {
    start_and_boot("current-1.9.12");
    std::vector<Client *> four;
    for (int i = 0; i < 4; i++) {
        four.push_back(connect());
    }
    step(30);
    const int old_task = send_task_of(0);

    // Slot 0's task, the first to read the feedback in the next period, cannot read it, and its
    // console line about that holds it.
    nxh_rule no_feedback;
    no_feedback.fn = NXH_FN_GET_FB_PULSE_POS;
    no_feedback.result = -1;
    nxh_inject(no_feedback);
    nxh_console_hold("Ros_SimpleMsg_JointFeedback returned a message size of 0");
    step(25);
    nxh_task_info info;
    ASSERT_TRUE(nxh_task_info_of(old_task, &info));
    ASSERT_EQ("console", info.blocked_on);

    const auto deletions_before = nxh_calls(NXH_FN_DELETE_TASK).size();
    Client *fifth = connect();
    EXPECT_TRUE(four[0]->closed);
    auto slot0 = send_tasks_of(0);
    ASSERT_EQ(2u, slot0.size()) << "the old task still runs beside the newcomer's";
    ASSERT_EQ(old_task, slot0[0]);
    const int new_task = slot0[1];

    step(100);
    nxh_console_release();
    fifth->got.clear();
    step(250);
    // One status per period: only the newcomer's own task writes to its socket.
    EXPECT_EQ(10u, fifth->count(sm::ROBOT_STATUS));
    EXPECT_FALSE(fifth->closed);
    EXPECT_TRUE(task_gone(old_task)) << "the old task ended by itself";
    EXPECT_FALSE(task_gone(new_task));
    EXPECT_EQ(1, nxh_io_get(kStateConnected));
    const auto deletions = nxh_calls(NXH_FN_DELETE_TASK);
    for (size_t i = deletions_before; i < deletions.size(); i++) {
        EXPECT_NE(std::string::npos, deletions[i].args.find("(self)")) << "deleted from outside: " << deletions[i].args;
    }
}

} // namespace
