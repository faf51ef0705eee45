// test_motion_connection.cpp - the motion connection on port 50240: framing of the byte stream, the
// ping, messages that are replies themselves, the tasks a client gets (and what happens when one
// cannot be created), a newcomer while motion is queued or not, clients that go and come back,
// and how the connection's tasks end.
//
// Every scenario runs on a booted driver in virtual time. A client's bytes sent with one
// send_all arrive in one receive of the driver, so a byte stream of the table below is exactly
// what one receive holds.
#include <cmath>
#include <functional>
#include <memory>

#include "driver_fixture.h"
#include "simple_message.h"
#include "port_client.h"

namespace {

constexpr uint32_t kMotionConnected = 11124;
constexpr uint32_t kFailure = 11127;
constexpr int32_t kAnyResult = -999;  // a reply whose result the handler decides
constexpr int32_t kAnyCommand = -998; // a reply to bytes whose type word is not a message's

const char *kIncMove = "Ros_MotionServer_IncMoveLoopStart";
const char *kAddToQueue = "Ros_MotionServer_AddToIncQueueProcess";
const char *kReceive = "Ros_MotionServer_WaitForSimpleMsg";

// A reply the client expects: its type, and for a motion reply the command it echoes, the
// result and the sub-code.
struct Expect {
    int32_t type;
    int32_t command = 0;
    int32_t result = kAnyResult;
    int32_t subcode = 0;
};
Expect ping_reply() { return Expect{sm::PING}; }
Expect motion_reply(int32_t command, int32_t result, int32_t subcode = 0) {
    return Expect{sm::MOTION_REPLY, command, result, subcode};
}

class MotionConnectionTest : public DriverTest {
  protected:
    using Client = PortClient;

    void start_and_boot(const std::string &profile = "current-1.9.12",
                        const std::string &robot = "default",
                        const std::function<void(nxh_config &)> &tweak = {}) {
        start_driver(profile, robot, tweak);
        ASSERT_TRUE(boot());
        ASSERT_EQ(1, nxh_io_get(11123)) << "the connection server does not run";
        controller_ = running_controller();
        ASSERT_NE(nullptr, controller_);
    }

    // A client the driver has taken (or refused), without moving time.
    Client *connect() {
        clients_.emplace_back(new Client());
        EXPECT_TRUE(clients_.back()->connect(50240));
        nxh_quiesce();
        return clients_.back().get();
    }
    bool answers_ping(Client *c) {
        auto got = c->exchange(sm::ping_request(order_));
        return got.size() == 1 && got[0].type() == sm::PING;
    }
    // Closes the client and runs until the driver has closed its side.
    void hang_up(Client *c) {
        c->tcp.close_now();
        ASSERT_TRUE(nxh_run_until([] { return nxh_io_get(kMotionConnected) == 0; }, 1000));
        nxh_advance_ms(20);
    }

    void check(const std::vector<sm::Message> &got, const std::vector<Expect> &want) {
        ASSERT_EQ(want.size(), got.size());
        for (size_t i = 0; i < want.size(); i++) {
            SCOPED_TRACE("reply " + std::to_string(i) + ": " + got[i].describe());
            EXPECT_EQ(want[i].type, got[i].type());
            EXPECT_EQ(sm::COMM_REPLY, got[i].comm());
            EXPECT_EQ(sm::REPLY_SUCCESS, got[i].reply());
            if (want[i].type == sm::MOTION_REPLY) {
                sm::MotionReply r = sm::motion_reply(got[i]);
                if (want[i].command != kAnyCommand) {
                    EXPECT_EQ(want[i].command, r.command);
                }
                if (want[i].result != kAnyResult) {
                    EXPECT_EQ(want[i].result, r.result);
                    EXPECT_EQ(want[i].subcode, r.subcode);
                }
            } else if (want[i].type == sm::PING) {
                EXPECT_NO_THROW(sm::ping(got[i]));
            }
        }
    }

    // Live (not ended, not deleted) tasks with the given entry.
    std::vector<int> live(const char *entry) {
        std::vector<int> out;
        for (const auto &t : nxh_tasks()) {
            if (t.entry == nxh_module_symbol(entry) && t.state != NXH_TASK_ENDED && !t.deleted) {
                out.push_back(t.id);
            }
        }
        return out;
    }
    // A client in trajectory mode whose trajectory (joint 0 from 0 to 0.5 rad in 2 s) is under
    // way, with increments queued.
    Client *client_with_trajectory_under_way() {
        const int32_t zero[8] = {};
        nxh_robot_set_pos(0, zero);
        Client *c = connect();
        auto got = c->exchange(sm::motion_ctrl_request(order_, sm::MotionCtrl{0, 1, sm::CMD_START_TRAJ_MODE, {}}));
        EXPECT_TRUE(nxh_run_until([&] { return !(got = c->replies()).empty(); }, 3000));
        EXPECT_EQ(sm::RESULT_SUCCESS, got.empty() ? -1 : sm::motion_reply(got[0]).result);
        sm::JointTrajPt p0;
        p0.valid_fields = 7;
        sm::JointTrajPt p1 = p0;
        p1.sequence = 1;
        p1.time = 2.0f;
        p1.pos[0] = 0.5f;
        // A start waits for IncMoveTask's next tick before it answers.
        got = c->exchange(sm::joint_traj_pt_request(order_, p0) + sm::joint_traj_pt_request(order_, p1));
        EXPECT_TRUE(nxh_run_until(
            [&] {
                for (sm::Message &m : c->replies()) {
                    got.push_back(m);
                }
                return got.size() >= 2;
            },
            100));
        EXPECT_EQ(2u, got.size());
        EXPECT_EQ(sm::RESULT_SUCCESS, got.size() < 2 ? -1 : sm::motion_reply(got[1]).result);
        nxh_advance_ms(300);
        int32_t moving[8];
        nxh_robot_cmd(0, moving);
        EXPECT_GT(moving[0], 0) << "the trajectory is under way";
        EXPECT_GT(queue_count(controller_, 0), 0) << "increments are queued";
        return c;
    }
    // After a client with a trajectory has gone: the next client is served, and nothing of the
    // old trajectory moves the robot (its new IncMoveTask would drain any increment left queued,
    // since the controller is still motion-ready).
    void expect_the_next_client_moves_nothing() {
        int32_t stopped[8];
        nxh_robot_cmd(0, stopped);
        const size_t moves_at_close = nxh_move_log().size();
        Client *next = connect();
        ASSERT_TRUE(answers_ping(next));
        EXPECT_EQ(1, nxh_io_get(kMotionConnected));
        nxh_advance_ms(1000);
        int32_t later[8];
        nxh_robot_cmd(0, later);
        EXPECT_EQ(std::vector<int32_t>(stopped, stopped + 8), std::vector<int32_t>(later, later + 8));
        const auto log = nxh_move_log();
        for (size_t i = moves_at_close; i < log.size(); i++) {
            for (int32_t v : log[i].grp[0].pos) {
                EXPECT_EQ(0, v) << "move " << i << " at " << log[i].t_ms << " ms";
            }
        }
    }
    bool ended(int tid) {
        nxh_task_info info;
        return nxh_task_info_of(tid, &info) && info.state == NXH_TASK_ENDED;
    }
    std::vector<uint16_t> writes(uint32_t addr) {
        std::vector<uint16_t> out;
        for (const auto &w : nxh_io_history(addr)) {
            out.push_back(w.value);
        }
        return out;
    }
    // Task creations since call sequence `from`, as "entry arg2".
    std::vector<std::string> creations_since(uint64_t from) {
        std::vector<std::string> out;
        for (const auto &c : nxh_calls(NXH_FN_CREATE_TASK)) {
            if (c.seq >= from) {
                size_t e = c.args.find("entry=");
                std::string entry = c.args.substr(e + 6, c.args.find(' ', e) - e - 6);
                out.push_back(entry + " " + c.args.substr(c.args.find("arg2=") + 5));
            }
        }
        return out;
    }
    uint64_t next_seq() {
        auto all = nxh_calls_all();
        return all.empty() ? 0 : all.back().seq + 1;
    }
    // Every nxDeleteTask since `from` that named another task than the caller.
    std::vector<std::string> deletions_of_others(uint64_t from) {
        std::vector<std::string> out;
        for (const auto &c : nxh_calls(NXH_FN_DELETE_TASK)) {
            if (c.seq >= from && c.args.find("(self)") == std::string::npos) {
                out.push_back(c.args);
            }
        }
        return out;
    }

    sm::Order order_ = sm::native_order();
    Controller *controller_ = nullptr;
    std::vector<std::unique_ptr<Client>> clients_;
};

// ---- framing ------------------------------------------------------------------------------------

// A multi-group point of `count` groups with the given sequence, as a PC would send it.
std::string traj_ex(sm::Order o, int32_t count) {
    std::vector<sm::JointTrajPtExEntry> groups(static_cast<size_t>(count));
    for (int32_t g = 0; g < count; g++) {
        groups[static_cast<size_t>(g)].group = g;
        groups[static_cast<size_t>(g)].valid_fields = 7;
    }
    return sm::joint_traj_pt_ex_request(o, 1, groups);
}

// A multi-group point head with an arbitrary count word (the entries are not sent).
std::string traj_ex_head(sm::Order o, int32_t count) {
    return sm::raw(o, sm::JOINT_TRAJ_PT_FULL_EX, sm::COMM_REQUEST, 0,
                   {static_cast<uint32_t>(count), 1u});
}

std::string tool(sm::Order o, int32_t group, int32_t t, int32_t seq) {
    return sm::select_tool_request(o, sm::SelectTool{group, t, seq});
}

struct Step {
    std::string bytes;        // what one receive holds
    std::vector<Expect> want; // the replies, in order
};
struct FramingCase {
    const char *name;
    std::vector<Step> steps;
    bool closes; // the driver ends the connection after the last step
};

std::vector<FramingCase> framing_cases(sm::Order o) {
    const std::string ping = sm::ping_request(o);
    const std::string sel = tool(o, 0, 3, 7);
    const std::string dh = sm::get_dh_parameters_request(o);
    std::string full_ex = traj_ex(o, 1) + ping; // one group, then a ping inside the 552 bytes
    full_ex.resize(sm::MAX_BYTES, '\0');
    auto sized = [&](int32_t type, size_t bytes) {
        return sm::raw(o, type, sm::COMM_TOPIC, 0, std::vector<uint32_t>((bytes - 16) / 4, 0u));
    };
    const Expect tool_ok = motion_reply(sm::SELECT_TOOL, sm::RESULT_SUCCESS);
    return {
        {"OneWholePing", {{ping, {ping_reply()}}}, false},
        {"TwoWholeMessagesInOneReceive", {{ping + sel, {ping_reply(), tool_ok}}}, false},
        {"ThreeWholeMessagesInOneReceive", {{sel + ping + dh, {tool_ok, ping_reply(), Expect{sm::GET_DH_PARAMETERS}}}}, false},
        {"IncompleteTailIsJoinedWithTheNextReceive",
         {{ping + sel.substr(0, 20), {ping_reply()}}, {sel.substr(20), {tool_ok}}}, false},
        {"TailShorterThanAHeaderIsJoinedToo",
         {{ping + dh.substr(0, 5), {ping_reply()}}, {dh.substr(5), {Expect{sm::GET_DH_PARAMETERS}}}}, false},
        {"FewerThan16BytesAreRefusedAndDropped",
         {{ping.substr(0, 10), {motion_reply(kAnyCommand, sm::RESULT_INVALID, sm::INVALID_MSGSIZE)}},
          {ping, {ping_reply()}}}, false},
        {"IncompleteFrontMessageIsRefusedAndDropped",
         {{sel.substr(0, 20), {motion_reply(sm::SELECT_TOOL, sm::RESULT_INVALID, sm::INVALID_MSGSIZE)}},
          {sel.substr(20), {motion_reply(kAnyCommand, sm::RESULT_INVALID, sm::INVALID_MSGSIZE)}},
          {ping, {ping_reply()}}}, false},
        // The bit and group requests are served here too, each framed at its own size: a wrong
        // size would cut the message behind it.
        {"IoBitAndGroupRequestsAreFramedAtTheirSizes",
         {{sm::read_io_bit_request(o, 10010) + sm::write_io_bit_request(o, 10010, 1) +
               sm::read_io_group_request(o, 1001) + sm::write_io_group_request(o, 1001, 0xA5) + ping,
           {Expect{sm::READ_IO_BIT_REPLY}, Expect{sm::WRITE_IO_BIT_REPLY}, Expect{sm::READ_IO_GROUP_REPLY},
            Expect{sm::WRITE_IO_GROUP_REPLY}, ping_reply()}}},
         false},
        {"RegisterReadIsUnknownHere",
         {{sm::read_mregister_request(o, 5), {motion_reply(sm::READ_MREGISTER, sm::RESULT_INVALID, sm::INVALID_MSGTYPE)}},
          {ping, {ping_reply()}}}, false},
        {"VersionRequestIsUnknownHere",
         {{sm::raw(o, sm::GET_VERSION, sm::COMM_REQUEST, 0), {motion_reply(sm::GET_VERSION, sm::RESULT_INVALID, sm::INVALID_MSGTYPE)}}},
         false},
        {"GroupCountAbove4IsASizeErrorAndDropsTheRest",
         {{traj_ex_head(o, 5) + ping, {motion_reply(sm::JOINT_TRAJ_PT_FULL_EX, sm::RESULT_INVALID, sm::INVALID_MSGSIZE)}},
          {ping, {ping_reply()}}}, false},
        // A count of 0 makes a whole message of 24 bytes: what follows it is the next message.
        {"GroupCount0IsInvalidAndKeepsTheNextMessage",
         {{traj_ex_head(o, 0) + ping,
           {motion_reply(sm::JOINT_TRAJ_PT_FULL_EX, sm::RESULT_INVALID, sm::INVALID_UNSPECIFIED), ping_reply()}}},
         false},
        {"GroupCount0CutShortIsASizeError",
         {{traj_ex_head(o, 0).substr(0, 20), {motion_reply(sm::JOINT_TRAJ_PT_FULL_EX, sm::RESULT_INVALID, sm::INVALID_MSGSIZE)}},
          {ping, {ping_reply()}}}, false},
        {"GroupCount0BehindAWholeMessageWaitsForItsLastBytes",
         {{ping + traj_ex_head(o, 0).substr(0, 20), {ping_reply()}},
          {traj_ex_head(o, 0).substr(20) + ping,
           {motion_reply(sm::JOINT_TRAJ_PT_FULL_EX, sm::RESULT_INVALID, sm::INVALID_UNSPECIFIED), ping_reply()}}},
         false},
        {"NegativeGroupCountIsInvalid",
         {{traj_ex_head(o, -3) + sm::raw(o, 0, 0, 0, std::vector<uint32_t>(100, 0u)),
           {motion_reply(sm::JOINT_TRAJ_PT_FULL_EX, sm::RESULT_INVALID, sm::INVALID_UNSPECIFIED)}},
          {ping, {ping_reply()}}}, false},
        {"HugeGroupCountIsASizeError",
         {{traj_ex_head(o, 0x40000000), {motion_reply(sm::JOINT_TRAJ_PT_FULL_EX, sm::RESULT_INVALID, sm::INVALID_MSGSIZE)}}},
         false},
        {"BadGroupCountBehindAWholeMessage",
         {{ping + traj_ex_head(o, 7), {ping_reply(), motion_reply(sm::JOINT_TRAJ_PT_FULL_EX, sm::RESULT_INVALID, sm::INVALID_MSGSIZE)}}},
         false},
        {"MultiGroupPointOf552BytesIsOneMessage",
         {{full_ex, {motion_reply(sm::JOINT_TRAJ_PT_FULL_EX, kAnyResult)}}, {ping, {ping_reply()}}}, false},
        {"CompactMultiGroupPointKeepsTheNextMessage",
         {{traj_ex(o, 1) + ping, {motion_reply(sm::JOINT_TRAJ_PT_FULL_EX, kAnyResult), ping_reply()}}}, false},
        {"MultiGroupHeadWithoutItsCountWaitsForMore",
         {{ping + traj_ex(o, 2).substr(0, 18), {ping_reply()}},
          {traj_ex(o, 2).substr(18), {motion_reply(sm::JOINT_TRAJ_PT_FULL_EX, kAnyResult)}}}, false},
        {"ReplyCommTypeGetsNoReply",
         {{sm::raw(o, sm::PING, sm::COMM_REPLY, sm::REPLY_SUCCESS) + ping, {ping_reply()}},
          {sm::raw(o, sm::SELECT_TOOL, sm::COMM_REPLY, 0, {0u, 64u, 1u}), {}}},
         false},
        {"RobotStatusEndsTheConnection", {{sized(sm::ROBOT_STATUS, 44) + ping, {}}}, true},
        {"JointFeedbackEndsTheConnection", {{sized(sm::JOINT_FEEDBACK, 148), {}}}, true},
        {"MotionReplyEndsTheConnection", {{sized(sm::MOTION_REPLY, 76), {}}}, true},
        {"FeedbackExEndsTheConnection", {{sized(sm::JOINT_FEEDBACK_EX, 548), {}}}, true},
    };
}

class Framing : public MotionConnectionTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(Framing, OfTheByteStreamOnTheMotionPort) {
    ASSERT_NO_FATAL_FAILURE(start_and_boot(GetParam()));
    for (const FramingCase &c : framing_cases(order_)) {
        SCOPED_TRACE(c.name);
        Client *client = connect();
        ASSERT_EQ(1, nxh_io_get(kMotionConnected));
        for (size_t i = 0; i < c.steps.size(); i++) {
            SCOPED_TRACE("step " + std::to_string(i));
            check(client->exchange(c.steps[i].bytes), c.steps[i].want);
        }
        if (c.closes) {
            ASSERT_TRUE(nxh_run_until([&] { return client->tcp.peer_closed(); }, 200));
            EXPECT_EQ(0, nxh_io_get(kMotionConnected));
            EXPECT_TRUE(client->replies().empty()) << "nothing was sent before the close";
            // The connection's tasks end before the next client is taken.
            ASSERT_TRUE(nxh_run_until([&] { return live(kReceive).empty() && live(kIncMove).empty(); }, 200));
        } else {
            nxh_advance_ms(10);
            EXPECT_FALSE(client->tcp.peer_closed());
            EXPECT_TRUE(client->replies().empty()) << "no late reply";
            hang_up(client);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Families, Framing, ::testing::ValuesIn(one_profile_per_family()),
                         profile_test_name);

TEST_F(MotionConnectionTest, PingReplyIsTheBareHeader) {
    ASSERT_NO_FATAL_FAILURE(start_and_boot());
    Client *client = connect();
    // The first message of a connection: nothing built before it may leak into its reply.
    auto got = client->exchange(sm::ping_request(order_));
    ASSERT_EQ(1u, got.size());
    const sm::Message &m = got[0];
    EXPECT_EQ(16u, m.size());
    EXPECT_EQ(12, m.length());
    EXPECT_EQ(sm::PING, m.type());
    EXPECT_EQ(sm::COMM_REPLY, m.comm());
    EXPECT_EQ(sm::REPLY_SUCCESS, m.reply());
}

// The controller may send only part of a reply; the rest must follow before the next reply, or
// the client's stream loses its framing.
TEST_F(MotionConnectionTest, AReplySentInPartIsCompletedBeforeTheNext) {
    ASSERT_NO_FATAL_FAILURE(start_and_boot());
    Client *c = connect();
    nxh_rule partial;
    partial.fn = NXH_FN_SEND;
    partial.port = 50240;
    partial.short_count = 10;
    const int rule = nxh_inject(partial);
    const uint64_t from = next_seq();
    auto got = c->exchange(sm::ping_request(order_) + sm::ping_request(order_));
    ASSERT_EQ(1, nxh_rule_hits(rule));

    EXPECT_EQ(0u, c->framer.pending_bytes());
    check(got, {ping_reply(), ping_reply()});
    std::vector<std::string> sends;
    for (const auto &call : nxh_calls(NXH_FN_SEND)) {
        if (call.seq >= from) {
            sends.push_back(call.args.substr(call.args.find("len=")) + " -> " + std::to_string(call.result));
        }
    }
    EXPECT_EQ((std::vector<std::string>{"len=16 flags=0 -> 10", "len=6 flags=0 -> 6", "len=16 flags=0 -> 16"}), sends);
    EXPECT_FALSE(c->tcp.peer_closed());
}

// A message with comm type 3 is handled like any other, only its reply is not sent.
TEST_F(MotionConnectionTest, AMessageThatIsAReplyIsHandledButNotAnswered) {
    ASSERT_NO_FATAL_FAILURE(start_and_boot());
    Client *client = connect();
    check(client->exchange(sm::raw(order_, sm::SELECT_TOOL, sm::COMM_REPLY, 0, {0u, 5u, 9u})), {});
    EXPECT_EQ(5, nxh_tool(0)) << "the tool was selected";
    EXPECT_TRUE(answers_ping(client));
}

// ---- the connection's tasks ---------------------------------------------------------------------

TEST_F(MotionConnectionTest, AClientGetsThePipelineTasksAndItsReceiveTask) {
    ASSERT_NO_FATAL_FAILURE(start_and_boot("current-1.9.12", "two-groups"));
    const uint64_t from = next_seq();
    Client *client = connect();
    EXPECT_EQ((std::vector<std::string>{std::string(kIncMove) + " 0", std::string(kAddToQueue) + " 0",
                                        std::string(kAddToQueue) + " 1", std::string(kReceive) + " 0"}),
              creations_since(from));
    for (const auto &t : nxh_tasks()) {
        if (t.entry == nxh_module_symbol(kIncMove)) {
            EXPECT_EQ(1, t.priority);
        } else if (t.entry == nxh_module_symbol(kAddToQueue) || t.entry == nxh_module_symbol(kReceive)) {
            EXPECT_EQ(3, t.priority);
        }
    }
    EXPECT_EQ(1u, live(kIncMove).size());
    EXPECT_EQ(2u, live(kAddToQueue).size());
    EXPECT_EQ(1u, live(kReceive).size());
    EXPECT_EQ((std::vector<uint16_t>{0, 1}), writes(kMotionConnected));
    bool keep_alive = false;
    for (const auto &c : nxh_calls(NXH_FN_SETSOCKOPT)) {
        keep_alive |= c.seq >= from && c.args.find("level=0xffff opt=0x8") != std::string::npos;
    }
    EXPECT_TRUE(keep_alive);
    EXPECT_TRUE(answers_ping(client));
}

struct CreateFailure {
    const char *name;
    const char *entry;
    int arg2;             // -1: any
    int sub_code;
    const char *text;
    std::vector<std::string> left;  // entries (with arg2) of the tasks that stay
    std::vector<std::string> retry; // what the next client creates
};

void PrintTo(const CreateFailure &c, std::ostream *os) { *os << c.name; }

class TaskCreateFailure : public MotionConnectionTest,
                          public ::testing::WithParamInterface<CreateFailure> {};

TEST_P(TaskCreateFailure, ClosesTheClientRaises8004AndTheNextClientCreatesWhatIsMissing) {
    const CreateFailure &c = GetParam();
    ASSERT_NO_FATAL_FAILURE(start_and_boot("current-1.9.12", "two-groups"));
    nxh_rule rule;
    rule.fn = NXH_FN_CREATE_TASK;
    rule.entry = nxh_module_symbol(c.entry);
    ASSERT_NE(nullptr, rule.entry);
    if (c.arg2 >= 0) {
        rule.match_arg2 = 1;
        rule.arg2 = c.arg2;
    }
    rule.result = -1;
    nxh_inject(rule);

    Client *first = connect();
    ASSERT_TRUE(nxh_run_until([&] { return first->tcp.peer_closed(); }, 100));
    EXPECT_NE(-1, nxh_console_find(c.text));
    auto alarms = nxh_alarm_log();
    ASSERT_EQ(1u, alarms.size());
    EXPECT_EQ(8004, alarms[0].no);
    EXPECT_EQ("VELKOR FAILED TO CREATE TASK", alarms[0].text);
    EXPECT_EQ(c.sub_code, alarms[0].sub_code);
    EXPECT_EQ(1, nxh_io_get(kFailure));
    EXPECT_EQ(0, nxh_io_get(kMotionConnected));
    std::vector<std::string> left;
    for (const char *entry : {kIncMove, kAddToQueue, kReceive}) {
        for (const auto &t : nxh_tasks()) {
            if (t.entry == nxh_module_symbol(entry) && t.state != NXH_TASK_ENDED) {
                left.push_back(std::string(entry) + " " + std::to_string(t.args[1]));
            }
        }
    }
    EXPECT_EQ(c.left, left) << "tasks created before the failure stay";

    const uint64_t from = next_seq();
    Client *second = connect();
    EXPECT_EQ(c.retry, creations_since(from));
    EXPECT_EQ(1, nxh_io_get(kMotionConnected));
    EXPECT_TRUE(answers_ping(second));
    EXPECT_EQ(1u, nxh_alarm_log().size());
}

INSTANTIATE_TEST_SUITE_P(
    Tasks, TaskCreateFailure,
    ::testing::Values(
        CreateFailure{"IncMoveTask", kIncMove, -1, 4,
                      "Failed to create task for incremental-motion.  Check robot parameters.",
                      {},
                      {std::string(kIncMove) + " 0", std::string(kAddToQueue) + " 0",
                       std::string(kAddToQueue) + " 1", std::string(kReceive) + " 0"}},
        CreateFailure{"AddToQueueOfGroup1", kAddToQueue, 1, 5,
                      "Failed to create task for parsing motion increments.  Check robot parameters.",
                      {std::string(kIncMove) + " 0", std::string(kAddToQueue) + " 0"},
                      {std::string(kAddToQueue) + " 1", std::string(kReceive) + " 0"}},
        CreateFailure{"ReceiveTask", kReceive, -1, 6,
                      "Could not create new task in the motion server.  Check robot parameters.",
                      {std::string(kIncMove) + " 0", std::string(kAddToQueue) + " 0",
                       std::string(kAddToQueue) + " 1"},
                      {std::string(kReceive) + " 0"}}),
    [](const ::testing::TestParamInfo<CreateFailure> &p) { return std::string(p.param.name); });

// ---- a second client ----------------------------------------------------------------------------

TEST_F(MotionConnectionTest, NewcomerWithEmptyQueuesDropsTheOldClientAndGetsFreshTasks) {
    ASSERT_NO_FATAL_FAILURE(start_and_boot("current-1.9.12", "two-groups"));
    Client *first = connect();
    ASSERT_TRUE(answers_ping(first));
    std::vector<int> old_tasks = live(kIncMove);
    for (const char *entry : {kAddToQueue, kReceive}) {
        auto ids = live(entry);
        old_tasks.insert(old_tasks.end(), ids.begin(), ids.end());
    }
    ASSERT_EQ(4u, old_tasks.size());

    const uint64_t from = next_seq();
    Client *second = connect();
    nxh_advance_ms(10);
    EXPECT_TRUE(first->tcp.peer_closed());
    EXPECT_NE(-1, nxh_console_find("Motion server already connected... closing old connection."));
    EXPECT_EQ((std::vector<uint16_t>{0, 1, 0, 1}), writes(kMotionConnected));
    for (int tid : old_tasks) {
        EXPECT_TRUE(ended(tid)) << "task " << tid;
    }
    EXPECT_EQ(std::vector<std::string>{}, deletions_of_others(from))
        << "the old tasks ended themselves";
    EXPECT_EQ(1u, live(kIncMove).size());
    EXPECT_EQ(2u, live(kAddToQueue).size());
    EXPECT_EQ(1u, live(kReceive).size());
    EXPECT_TRUE(answers_ping(second));
}

TEST_F(MotionConnectionTest, NewcomerIsRefusedWhileMotionIsQueuedOrTheQueuesCannotBeRead) {
    ASSERT_NO_FATAL_FAILURE(start_and_boot("current-1.9.12", "two-groups"));
    Client *first = connect();
    ASSERT_TRUE(answers_ping(first));
    const std::vector<int> locks = queue_locks();
    ASSERT_EQ(2u, locks.size());

    // Entries queued in group 1 (not motion-ready, so nothing drains them).
    queue_one_entry(controller_, 1);
    Client *queued = connect();
    nxh_advance_ms(10);
    EXPECT_TRUE(queued->tcp.peer_closed());
    EXPECT_NE(-1, nxh_console_find("Motion server already connected... not accepting last attempt."));
    EXPECT_FALSE(first->tcp.peer_closed());
    EXPECT_TRUE(answers_ping(first));
    EXPECT_EQ(1, queue_count(controller_, 1)) << "the refusal leaves the queue alone";

    // A queue whose count cannot be read (its lock is held) refuses too, after the lock time-out.
    auto clear = MODULE_SYM(Ros_MotionServer_ClearQ);
    ASSERT_EQ(0, nxh_run_as_task([&] { clear(controller_, 1); }, 3, 100));
    nxh_sem_hold(locks[0]);
    Client *locked = connect();
    ASSERT_TRUE(nxh_run_until([&] { return locked->tcp.peer_closed(); }, 6000));
    nxh_sem_release(locks[0]);
    EXPECT_FALSE(first->tcp.peer_closed());
    EXPECT_TRUE(answers_ping(first));
    EXPECT_EQ((std::vector<uint16_t>{0, 1}), writes(kMotionConnected));
}

// A newcomer drops the old client while the old receive task sits in one of a trajectory-mode
// start's waits (each up to 5 s). The connection server must not be held for the rest of that
// wait: a state client that connects right behind the newcomer gets its first message within
// 100 ms, and the newcomer is served.
struct HeldStart {
    const char *name;
    std::function<void(nxh_config &)> tweak;
    std::function<void()> before;
};

void PrintTo(const HeldStart &h, std::ostream *os) { *os << h.name; }

class HandoverDuringStart : public MotionConnectionTest, public ::testing::WithParamInterface<HeldStart> {};

TEST_P(HandoverDuringStart, NeverHoldsTheConnectionServerForLong) {
    const HeldStart &h = GetParam();
    ASSERT_NO_FATAL_FAILURE(start_and_boot("current-1.9.12", "default", h.tweak));
    if (h.before) {
        h.before();
    }
    Client *old = connect();
    ASSERT_TRUE(old->tcp.send_all(sm::motion_ctrl_request(order_, sm::MotionCtrl{0, 1, sm::CMD_START_TRAJ_MODE, {}})));
    nxh_advance_ms(1000);
    ASSERT_TRUE(old->replies().empty()) << "the start still waits";
    const std::vector<int> old_receive = live(kReceive);
    ASSERT_EQ(1u, old_receive.size());

    Client *newcomer = connect();
    PortClient state;
    ASSERT_TRUE(state.connect(50241));
    const double connected = nxh_now_ms();
    size_t messages = 0;
    ASSERT_TRUE(nxh_run_until([&] {
        messages += state.replies().size();
        return messages > 0;
    }, 6000));
    EXPECT_LE(nxh_now_ms() - connected, 100) << "the state client waited for the old start";

    EXPECT_TRUE(ended(old_receive[0]));
    EXPECT_TRUE(answers_ping(newcomer));
    old->replies();
    EXPECT_TRUE(old->tcp.peer_closed());
    EXPECT_EQ(-1, nxh_console_find("did not end within"));
}

INSTANTIATE_TEST_SUITE_P(
    Waits, HandoverDuringStart,
    ::testing::Values(
        HeldStart{"AlarmThatNeverClears", {}, [] { nxh_alarm_raise(1020, 5, NXH_ALARM_MINOR, true); }},
        HeldStart{"EnergySavingNeverLeft", {},
                  [] {
                      nxh_io_set(50073, 1); // servo on
                      nxh_eco(true);
                      nxh_rule taken; // the request is taken, but nothing happens
                      taken.fn = NXH_FN_SET_SERVO_POWER;
                      taken.result = 0;
                      nxh_inject(taken);
                  }},
        HeldStart{"ServoNeverOn", [](nxh_config &cfg) { cfg.servo_on_delay_ms = NXH_NEVER; }, {}},
        HeldStart{"ReadinessNeverReached", [](nxh_config &cfg) { cfg.job_ready_delay_ms = NXH_NEVER; }, {}}),
    [](const ::testing::TestParamInfo<HeldStart> &p) { return std::string(p.param.name); });

// ---- clients that go --------------------------------------------------------------------------

struct Drop {
    const char *name;
    std::function<void(TcpClient &)> cause;
};

TEST_F(MotionConnectionTest, AfterEveryKindOfDropTheNextClientIsServedWithFreshTasks) {
    ASSERT_NO_FATAL_FAILURE(start_and_boot("current-1.9.12", "two-groups"));
    const sm::Order o = order_;
    auto inject = [](nxh_fn fn) {
        nxh_rule r;
        r.fn = fn;
        r.port = 50240;
        r.result = -1;
        nxh_inject(r);
    };
    const std::vector<Drop> drops = {
        {"ClientCloses", [](TcpClient &c) { c.close_now(); }},
        {"ReceiveFails", [&](TcpClient &c) { inject(NXH_FN_RECV); c.send_all(sm::ping_request(o)); }},
        {"SendFails", [&](TcpClient &c) { inject(NXH_FN_SEND); c.send_all(sm::ping_request(o)); }},
        {"DhReadFails", [&](TcpClient &c) {
             nxh_rule r;
             r.fn = NXH_FN_GET_SYS_PRM;
             r.result = -1;
             r.times = -1;
             nxh_inject(r);
             c.send_all(sm::get_dh_parameters_request(o));
         }},
    };
    for (const Drop &d : drops) {
        SCOPED_TRACE(d.name);
        Client *client = connect();
        ASSERT_TRUE(answers_ping(client));
        std::vector<int> old_tasks = live(kIncMove);
        for (const char *entry : {kAddToQueue, kReceive}) {
            auto ids = live(entry);
            old_tasks.insert(old_tasks.end(), ids.begin(), ids.end());
        }
        const uint64_t from = next_seq();
        const int closed_line = nxh_console_find("Motion Server Connection Closed\r") ;
        d.cause(client->tcp);
        ASSERT_TRUE(nxh_run_until([] { return nxh_io_get(kMotionConnected) == 0; }, 1000));
        nxh_advance_ms(20);
        nxh_inject_clear();
        client->replies(); // a reply sent before the drop is read first
        EXPECT_TRUE(client->tcp.peer_closed() || client->tcp.fd() < 0);
        EXPECT_NE(-1, nxh_console_find("Motion Server Connection Closed\r", closed_line + 1));
        for (int tid : old_tasks) {
            EXPECT_TRUE(ended(tid)) << "task " << tid;
        }
        EXPECT_EQ(std::vector<std::string>{}, deletions_of_others(from));
        EXPECT_TRUE(live(kIncMove).empty());
        EXPECT_TRUE(live(kAddToQueue).empty());
        EXPECT_TRUE(live(kReceive).empty());

        Client *next = connect();
        EXPECT_TRUE(answers_ping(next));
        EXPECT_EQ(1u, live(kIncMove).size());
        EXPECT_EQ(2u, live(kAddToQueue).size());
        EXPECT_EQ(1u, live(kReceive).size());
        hang_up(next);
    }
}

// A client that arrives while the last one's receive task closes its own connection (in its 50 ms
// pause, or while its tasks end) is taken once that close is done, and gets every task.
TEST_F(MotionConnectionTest, ANewcomerDuringTheOldConnectionsOwnCloseGetsItsReceiveTask) {
    ASSERT_NO_FATAL_FAILURE(start_and_boot("current-1.9.12", "two-groups"));
    for (double delay : {0.0, 1.0, 25.0, 49.0, 50.0, 51.0, 52.0, 54.0, 58.0, 70.0}) {
        SCOPED_TRACE("newcomer " + std::to_string(delay) + " ms after the hang-up");
        Client *old = connect();
        ASSERT_TRUE(answers_ping(old));
        old->tcp.close_now();
        nxh_advance_ms(delay);
        Client *next = connect();
        nxh_advance_ms(100);
        EXPECT_FALSE(next->tcp.peer_closed());
        EXPECT_TRUE(answers_ping(next));
        EXPECT_EQ(1, nxh_io_get(kMotionConnected));
        EXPECT_EQ(1u, live(kIncMove).size());
        EXPECT_EQ(2u, live(kAddToQueue).size());
        EXPECT_EQ(1u, live(kReceive).size());
        hang_up(next);
    }
}

// The same meeting under every order of the two tasks' steps: the newcomer arrives in the same
// instant as the old receive task ends its 50 ms pause after the hang-up and begins to close its own
// connection. Whichever takes the slot claim first, the old task ends by itself (at once when the
// newcomer's drop has asked for it, even while it waits for the claim), no task is deleted from
// outside, and the newcomer gets its own receive task and pipeline task and is answered: the
// connection server is never held for the 30 s a task is given to end. The newcomer is given 2 s,
// not a few periods: a schedule that lets time move on inside the tasks again and again makes the
// close itself take a few hundred ms, as slow tasks would.
TEST_F(MotionConnectionTest, ANewcomerAsTheOldConnectionClosesItselfIsServedUnderEverySchedule) {
    explore([this] {
        start_sched_driver();
        ASSERT_TRUE(boot());
        controller_ = running_controller();
        Client *old = connect();
        ASSERT_TRUE(answers_ping(old));
        const std::vector<int> oldReceive = live(kReceive);
        ASSERT_EQ(1u, oldReceive.size());

        clients_.emplace_back(new Client());
        Client *next = clients_.back().get();
        const int port = nxh_port(50240);
        const double hangUp = std::floor(nxh_now_ms()) + 10;
        nxh_at_ms(hangUp, [old] { old->tcp.close_now(); });
        nxh_at_ms(hangUp + ROS_OWN_CLOSE_DELAY_MS, [next, port] { next->tcp.connect_to(port); });
        nxh_advance_ms(hangUp + ROS_OWN_CLOSE_DELAY_MS - 1 - nxh_now_ms());
        const uint64_t from = next_seq();
        nxh_explore(true);
        const bool served = nxh_run_until(
            [&] { return ended(oldReceive[0]) && live(kReceive).size() == 1 && nxh_io_get(kMotionConnected) == 1; },
            2000);
        nxh_explore(false);
        ASSERT_TRUE(served) << "the newcomer has no receive task 2 s after it arrived";
        EXPECT_EQ(std::vector<std::string>{}, deletions_of_others(from));
        EXPECT_EQ(-1, nxh_console_find("did not end within"));
        EXPECT_TRUE(answers_ping(next));
        EXPECT_EQ(1u, live(kIncMove).size());
        EXPECT_EQ(1u, live(kAddToQueue).size());
        EXPECT_EQ(1u, live(kReceive).size());
    });
}

// When the connection closes, what was queued for the robot goes with it: nothing is left in a
// queue or a mailbox, and the queue locks are free (no task ended while holding one).
TEST_F(MotionConnectionTest, CloseClearsQueuesAndLeavesEveryQueueLockFree) {
    ASSERT_NO_FATAL_FAILURE(start_and_boot("current-1.9.12", "two-groups"));
    Client *client = connect();
    ASSERT_TRUE(answers_ping(client));
    queue_one_entry(controller_, 0);
    queue_one_entry(controller_, 1);
    queue_one_entry(controller_, 1);
    ASSERT_EQ(2, queue_count(controller_, 1));
    hang_up(client);
    EXPECT_EQ(0, queue_count(controller_, 0));
    EXPECT_EQ(0, queue_count(controller_, 1));
    for (int lock : queue_locks()) {
        nxh_sem_hold(lock); // fails the test when a lock was left taken
        nxh_sem_release(lock);
    }
}

// A client that leaves while its trajectory is under way takes the trajectory with it: the robot
// stops where it was, and a later client never moves the robot with it.
TEST_F(MotionConnectionTest, ALaterClientNeverMovesTheRobotWithAnOldTrajectory) {
    ASSERT_NO_FATAL_FAILURE(start_and_boot());
    Client *first = client_with_trajectory_under_way();
    ASSERT_FALSE(HasFailure());
    first->tcp.close_now();
    ASSERT_TRUE(nxh_run_until([&] { return live(kReceive).empty() && live(kIncMove).empty(); }, 1000));
    EXPECT_EQ(0, queue_count(controller_, 0));
    expect_the_next_client_moves_nothing();
}

// The close's first queue clear gives up on a lock held past the build's time-out while the client
// hangs up. The clear the close makes after the connection's tasks have ended empties the queue
// once the lock is free, so the next client's IncMoveTask finds nothing of the old trajectory.
TEST_F(MotionConnectionTest, TheCloseClearsAgainAQueueItsFirstClearCouldNotReach) {
    ASSERT_NO_FATAL_FAILURE(start_and_boot());
    Client *first = client_with_trajectory_under_way();
    ASSERT_FALSE(HasFailure());
    const int lock = queue_locks().at(0);
    nxh_sem_hold(lock);
    first->tcp.close_now();
    nxh_advance_ms(5000 + 100); // past the first clear's time-out
    ASSERT_FALSE(live(kReceive).empty()) << "the close still waits for the lock";
    nxh_sem_release(lock);
    ASSERT_TRUE(nxh_run_until([&] { return live(kReceive).empty() && live(kIncMove).empty(); }, 30000));
    EXPECT_EQ(0, queue_count(controller_, 0));
    nxh_advance_ms(10); // IncMoveTask's last move, made once the lock was free, is executed
    expect_the_next_client_moves_nothing();
}

} // namespace
