// test_skill_gate.cpp - the older controller's skill-command gate: motion readiness needs the robot
// job's "ROS-START" on every skill id in use, what each kind of skill command does to the start
// flags and the console, how the listener closes each command before it receives the next, and
// the listeners that the start-up task creates (and the simulated robot job that feeds them).
//
// White-box cases build a Controller with the driver's own Ros_Controller_Init in room the test
// owns (ControllerRoom), with the controller model in RAW mode and every input set for motion, and run the
// listeners on it as tasks; the Controller stays opaque. End-to-end cases boot the module and
// reach the start-up task's Controller through the first argument of its listener tasks.
#include <cstring>
#include <memory>

#include "driver_fixture.h"

namespace {

const char *const kProfile = "older";
constexpr uint32_t kServo = 50073, kOperating = 50070, kWaitingRos = 11120;
constexpr int kReady = 5000, kSkillMissing = 5010;
const char *const kReadyLine = "Robot job is ready for ROS commands.\r";
const char *const kIgnoreLine = "Ignoring command, because it's not a SKILL command";

// One skill command as the robot job sends it.
struct Cmd {
    int id;
    int cls;  // 0: a skill command
    int kind; // 1: a text, 2: withdraw
    std::string text;
};
Cmd skill_start(int id) { return {id, 0, 1, "ROS-START"}; }
Cmd skill_stop(int id) { return {id, 0, 1, "ROS-STOP"}; }
Cmd skill_withdraw(int id) { return {id, 0, 2, ""}; }

// The robot description with `count` groups: the default arm, then copies of the second group of
// "two-groups" (one robot, then stations).
nxh_robot_desc robot_with_groups(int count) {
    nxh_robot_desc desc;
    nxh_robot_desc two;
    EXPECT_TRUE(nxh_robot_desc_named("default", NXH_FAMILY_OLDER, &desc));
    EXPECT_TRUE(nxh_robot_desc_named("two-groups", NXH_FAMILY_OLDER, &two));
    for (int g = 1; g < count; g++) {
        nxh_group_desc extra = two.groups[1];
        extra.grp_id = g == 1 ? two.groups[1].grp_id : 16 + g - 2;
        desc.groups.push_back(extra);
    }
    return desc;
}

size_t count_lines(const std::string &text) {
    size_t n = 0;
    for (const auto &line : nxh_console_lines()) {
        n += line.text == text;
    }
    return n;
}

class SkillGateTest : public DriverTest {
  protected:
    // A Controller of the older build with `groups` groups, initialised by the driver, with every
    // input in place for motion and one status update that saw the job waiting: only the skill
    // gate can still hold it back.
    Controller *gated_controller(int groups) {
        start_driver(kProfile, "default", [](nxh_config &cfg) { cfg.model_auto = false; });
        nxh_profile_apply(robot_with_groups(groups));
        nxh_io_set(kServo, 1);
        nxh_io_set(kOperating, 1);
        room_.reset(new ControllerRoom());
        Controller *ctrl = room_->record();
        int ok = -1;
        auto init = MODULE_SYM(Ros_Controller_Init);
        EXPECT_EQ(0, nxh_run_as_task([&] { ok = init(ctrl); }, 3, 20000));
        EXPECT_EQ(1, ok) << "Ros_Controller_Init failed";
        nxh_io_set(kWaitingRos, 1);
        auto update = MODULE_SYM(Ros_Controller_StatusUpdate);
        EXPECT_EQ(0, nxh_run_as_task([&] { ok = update(ctrl); }, 3, 1000));
        EXPECT_EQ(1, ok);
        return ctrl;
    }

    // Runs the listener of one skill id on the Controller; it waits in its first receive.
    void listen(Controller *ctrl, int id) {
        auto fn = MODULE_SYM(Ros_Controller_ListenForSkill);
        EXPECT_EQ(1, nxh_run_as_task([=] { fn(nxh_arg(ctrl), id, 0, 0, 0, 0, 0, 0, 0, 0); }, 3, 20))
            << "the listener of skill id " << id << " returned";
    }

    // Sends the command and runs until the listener has closed it.
    void send(const Cmd &c) {
        nxh_skill_send(c.id, c.cls, c.kind, c.text);
        EXPECT_TRUE(nxh_skill_wait_done(c.id, 100))
            << "skill id " << c.id << " did not close \"" << c.text << "\"";
    }

    int subcode(Controller *ctrl) { return MODULE_SYM(Ros_Controller_GetNotReadySubcode)(ctrl); }
    int ready(Controller *ctrl) { return MODULE_SYM(Ros_Controller_IsMotionReady)(ctrl); }

  private:
    std::unique_ptr<ControllerRoom> room_;
};

// ---- the gate: commands received and groups -> readiness --------------------------------------------

struct GateCase {
    const char *name;
    int groups;
    std::vector<Cmd> commands;
    int subcode; // 5000: ready
};

const GateCase kGateCases[] = {
    {"one_group_nothing_received", 1, {}, kSkillMissing},
    {"one_group_start", 1, {skill_start(4)}, kReady},
    {"one_group_start_twice", 1, {skill_start(4), skill_start(4)}, kReady},
    {"one_group_start_then_stop", 1, {skill_start(4), skill_stop(4)}, kSkillMissing},
    {"one_group_start_then_withdraw", 1, {skill_start(4), skill_withdraw(4)}, kSkillMissing},
    {"one_group_withdraw_then_start", 1, {skill_start(4), skill_withdraw(4), skill_start(4)}, kReady},
    {"trailing_blank_is_not_start", 1, {{4, 0, 1, "ROS-START "}}, kSkillMissing},
    {"lower_case_is_not_start", 1, {{4, 0, 1, "ros-start"}}, kSkillMissing},
    {"prefix_is_not_start", 1, {{4, 0, 1, "ROS-STAR"}}, kSkillMissing},
    {"start_in_another_class_is_ignored", 1, {{4, 1, 1, "ROS-START"}}, kSkillMissing},
    {"withdraw_in_another_class_is_ignored", 1, {skill_start(4), {4, 3, 2, ""}}, kReady},
    {"stop_of_another_kind_is_ignored", 1, {skill_start(4), {4, 0, 3, "ROS-STOP"}}, kReady},
    {"unknown_text_keeps_the_start", 1, {skill_start(4), {4, 0, 1, "HELLO"}}, kReady},
    {"one_group_start_on_second_id_only", 1, {skill_start(5)}, kSkillMissing},
    {"one_group_second_id_plays_no_part", 1, {skill_start(4), skill_start(5), skill_stop(5)}, kReady},
    {"two_groups_first_id_only", 2, {skill_start(4)}, kSkillMissing},
    {"two_groups_second_id_only", 2, {skill_start(5)}, kSkillMissing},
    {"two_groups_both", 2, {skill_start(4), skill_start(5)}, kReady},
    {"two_groups_stop_on_first", 2, {skill_start(4), skill_start(5), skill_stop(4)}, kSkillMissing},
    {"two_groups_withdraw_on_second", 2, {skill_start(4), skill_start(5), skill_withdraw(5)}, kSkillMissing},
    {"two_groups_second_restarted", 2, {skill_start(5), skill_start(4), skill_stop(5), skill_start(5)}, kReady},
    {"three_groups_first_id_only", 3, {skill_start(4)}, kSkillMissing},
    {"three_groups_both", 3, {skill_start(4), skill_start(5)}, kReady},
};

void PrintTo(const GateCase &c, std::ostream *os) { *os << c.name; }

class SkillGate : public SkillGateTest, public ::testing::WithParamInterface<GateCase> {};

// The listeners run for the ids that readiness needs (4, and 5 with more than one group) and for
// every id the row sends to.
TEST_P(SkillGate, ReadinessFollowsTheStartFlags) {
    const GateCase &c = GetParam();
    Controller *ctrl = gated_controller(c.groups);
    ASSERT_EQ(kSkillMissing, subcode(ctrl)) << "a fresh Controller has no start flag";
    ASSERT_EQ(0, ready(ctrl));
    bool second = c.groups > 1;
    for (const Cmd &cmd : c.commands) {
        second |= cmd.id == 5;
    }
    listen(ctrl, 4);
    if (second) {
        listen(ctrl, 5);
    }
    for (const Cmd &cmd : c.commands) {
        send(cmd);
    }
    EXPECT_EQ(c.subcode, subcode(ctrl));
    EXPECT_EQ(c.subcode == kReady ? 1 : 0, ready(ctrl));
}

INSTANTIATE_TEST_SUITE_P(Rows, SkillGate, ::testing::ValuesIn(kGateCases),
                         [](const ::testing::TestParamInfo<GateCase> &row) {
                             return std::string(row.param.name);
                         });

// ---- one listener: console lines and the closing of each command ------------------------------------

// What each command prints: unknown texts with the skill id, the ready line after every text that
// leaves the driver ready (unknown ones included), nothing for a withdraw, the "Ignoring" line for
// another class even while ready.
TEST_F(SkillGateTest, ConsoleLinesOfEachCommand) {
    Controller *ctrl = gated_controller(1);
    listen(ctrl, 4);
    listen(ctrl, 5);
    nxh_console_clear();

    struct Step {
        Cmd cmd;
        std::vector<std::string> lines;
        int subcode;
    };
    const Step steps[] = {
        {{4, 0, 1, "ROS-START "}, {"NX_SKILL_SEND(SL_ID=4) - ROS-START  "}, kSkillMissing},
        {skill_start(4), {kReadyLine}, kReady},
        {skill_start(4), {kReadyLine}, kReady},
        {{4, 0, 1, "hello"}, {"NX_SKILL_SEND(SL_ID=4) - hello ", kReadyLine}, kReady},
        {skill_stop(5), {kReadyLine}, kReady}, // the second id is not needed with one group
        {{5, 0, 1, "job text"}, {"NX_SKILL_SEND(SL_ID=5) - job text ", kReadyLine}, kReady},
        {{4, 1, 1, "ROS-STOP"}, {kIgnoreLine}, kReady},
        {{4, 0, 9, "ROS-STOP"}, {}, kReady},
        {skill_withdraw(4), {}, kSkillMissing},
        {{4, 0, 1, "ros-start"}, {"NX_SKILL_SEND(SL_ID=4) - ros-start "}, kSkillMissing},
        {skill_stop(4), {}, kSkillMissing},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE("id " + std::to_string(s.cmd.id) + " class " + std::to_string(s.cmd.cls) + " kind " +
                     std::to_string(s.cmd.kind) + " \"" + s.cmd.text + "\"");
        const size_t before = nxh_console_lines().size();
        send(s.cmd);
        auto lines = nxh_console_lines();
        std::vector<std::string> printed;
        for (size_t i = before; i < lines.size(); i++) {
            printed.push_back(lines[i].text);
        }
        EXPECT_EQ(s.lines, printed);
        EXPECT_EQ(s.subcode, subcode(ctrl));
    }
}

// The listener closes the command in its record before each receive, the very first time with the
// zeroed record, and pauses 4 ms in between; the record it closes is the one it received.
TEST_F(SkillGateTest, ClosesEachCommandBeforeTheNextReceive) {
    Controller *ctrl = gated_controller(1);
    listen(ctrl, 4);
    send(skill_start(4));
    send({4, 1, 2, "other"});

    int task = -1;
    std::vector<std::string> seq; // "end <args>", "delay <args>", "receive <args>"
    for (const auto &c : nxh_calls_all()) {
        if (c.fn == NXH_FN_END_SKILL && task == -1) {
            task = c.task;
        }
        if (c.task != task) {
            continue;
        }
        if (c.fn == NXH_FN_END_SKILL) {
            seq.push_back("end " + c.args);
        } else if (c.fn == NXH_FN_TASK_DELAY) {
            seq.push_back("delay " + c.args);
        } else if (c.fn == NXH_FN_RECEIVE_SKILL) {
            seq.push_back("receive " + c.args);
        }
    }
    const std::string started = "id=4 class=0 kind=1 text=\"ROS-START\"";
    const std::string other = "id=4 class=1 kind=2 text=\"other\"";
    ASSERT_EQ(8u, seq.size()) << testing::PrintToString(seq);
    EXPECT_EQ("end id=4 class=0 kind=0 text=\"\" bytes=", seq[0]);
    EXPECT_EQ("delay ticks=4", seq[1]);
    EXPECT_EQ("receive " + started, seq[2]);
    EXPECT_EQ(0u, seq[3].rfind("end " + started + " bytes=", 0)) << seq[3];
    EXPECT_EQ("delay ticks=4", seq[4]);
    EXPECT_EQ("receive " + other, seq[5]);
    EXPECT_EQ(0u, seq[6].rfind("end " + other + " bytes=", 0)) << seq[6];
    EXPECT_EQ("delay ticks=4", seq[7]);
}

// A text that fills the record's text field is compared and printed no further than the record:
// the unknown-text line carries exactly what the record held.
TEST_F(SkillGateTest, LongTextStaysInsideTheRecord) {
    Controller *ctrl = gated_controller(1);
    listen(ctrl, 4);
    send(skill_start(4));
    std::string text = "ROS-START";
    while (text.size() < 300) {
        text += static_cast<char>('a' + text.size() % 26);
    }
    nxh_console_clear();
    send({4, 0, 1, text});

    auto receives = nxh_calls(NXH_FN_RECEIVE_SKILL);
    ASSERT_FALSE(receives.empty());
    const std::string &args = receives.back().args;
    const size_t open = args.find("text=\"");
    ASSERT_NE(std::string::npos, open) << args;
    const std::string held = args.substr(open + 6, args.size() - open - 7);
    ASSERT_GE(held.size(), 259u);
    ASSERT_EQ(text.substr(0, held.size()), held);

    auto lines = nxh_console_lines();
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ("NX_SKILL_SEND(SL_ID=4) - " + held + " ", lines[0].text);
    EXPECT_EQ(kReadyLine, lines[1].text);
    EXPECT_EQ(kReady, subcode(ctrl)) << "an unknown text keeps the start";
}

// ---- the booted module ---------------------------------------------------------------------------------

class SkillGateBoot : public SkillGateTest {
  protected:
    // The older build booted on a robot with `groups` groups; the simulated robot job sends
    // "ROS-START" when it reaches its wait for ROS commands.
    void boot_older(int groups, const std::function<void()> &before_boot = {}) {
        start_driver(kProfile, "default", [](nxh_config &cfg) { cfg.job_sends_skill_start = true; });
        nxh_profile_apply(robot_with_groups(groups));
        if (before_boot) {
            before_boot();
        }
        ASSERT_TRUE(boot());
        ASSERT_EQ(1, nxh_io_get(11122));
    }

    std::vector<nxh_task_info> listeners() {
        std::vector<nxh_task_info> out;
        for (const auto &t : nxh_tasks()) {
            if (t.name == "Ros_Controller_ListenForSkill" && t.state != NXH_TASK_ENDED) {
                out.push_back(t);
            }
        }
        return out;
    }

    // Servo on, then the robot job "INIT_ROS", as a motion client's trajectory-mode start would.
    void start_robot_job() {
        NX_SERVO_POWER_SEND_DATA on{1, 0};
        NX_STD_RSP_DATA rsp{};
        ASSERT_EQ(0, nxSetServoPower(&on, &rsp));
        nxh_advance_ms(200);
        NX_START_JOB_SEND_DATA job{};
        strcpy(job.cJobName, "INIT_ROS");
        ASSERT_EQ(0, nxStartJob(&job, &rsp));
    }
};

struct BootCase {
    int groups;
    std::vector<int> ids; // skill ids with a listener
};

void PrintTo(const BootCase &c, std::ostream *os) { *os << c.groups << " groups"; }

class SkillGateBootGroups : public SkillGateBoot, public ::testing::WithParamInterface<BootCase> {};

// The start-up task creates one listener per skill id in use right after the connection server,
// with the Controller and the skill id as arguments; the driver becomes ready once the robot job
// has sent "ROS-START" on each of them, and a "ROS-STOP" on any of them takes it back.
TEST_P(SkillGateBootGroups, ListenersGateTheStartedJob) {
    const BootCase &c = GetParam();
    boot_older(c.groups);

    auto creates = nxh_calls(NXH_FN_CREATE_TASK);
    ASSERT_GE(creates.size(), 2 + c.ids.size());
    EXPECT_NE(std::string::npos, creates[1].args.find("entry=Ros_Controller_ConnectionServer_Start"));
    auto running = listeners();
    ASSERT_EQ(c.ids.size(), running.size());
    for (size_t i = 0; i < c.ids.size(); i++) {
        const auto &call = creates[2 + i];
        EXPECT_EQ(0u, call.args.rfind("prio=3 stack=0 entry=Ros_Controller_ListenForSkill ", 0)) << call.args;
        EXPECT_NE(std::string::npos, call.args.find(" arg2=" + std::to_string(c.ids[i]))) << call.args;
        EXPECT_EQ(running[i].id, call.result);
        EXPECT_EQ(c.ids[i], running[i].args[1]);
        EXPECT_EQ(running[0].args[0], running[i].args[0]) << "every listener gets the same Controller";
        for (int a = 2; a < 10; a++) {
            EXPECT_EQ(0, running[i].args[a]) << "argument " << a + 1;
        }
    }
    EXPECT_TRUE(nxh_alarm_log().empty());

    Controller *ctrl = reinterpret_cast<Controller *>(running[0].args[0]);
    start_robot_job();
    ASSERT_TRUE(nxh_run_until([&] { return subcode(ctrl) == kReady; }, 1000)) << subcode(ctrl);
    for (int id : c.ids) {
        EXPECT_TRUE(nxh_skill_done(id)) << "skill id " << id;
    }
    EXPECT_GE(count_lines(kReadyLine), 1u) << "readiness is announced";

    nxh_skill_send(c.ids.back(), 0, 1, "ROS-STOP");
    ASSERT_TRUE(nxh_skill_wait_done(c.ids.back(), 100));
    EXPECT_EQ(kSkillMissing, subcode(ctrl));
    nxh_advance_ms(100);
    EXPECT_EQ(kSkillMissing, subcode(ctrl)) << "nothing else restores the flag";

    const size_t before = nxh_console_lines().size();
    nxh_skill_send(c.ids.back(), 0, 1, "ROS-START");
    ASSERT_TRUE(nxh_skill_wait_done(c.ids.back(), 100));
    nxh_advance_ms(100);
    EXPECT_EQ(kReady, subcode(ctrl));
    auto lines = nxh_console_lines();
    std::vector<int> announced_by;
    for (size_t i = before; i < lines.size(); i++) {
        if (lines[i].text == kReadyLine) {
            announced_by.push_back(lines[i].task);
        }
    }
    EXPECT_EQ(std::vector<int>{running.back().id}, announced_by)
        << "the listener announces the regained readiness, the status poll does not repeat it";
}

INSTANTIATE_TEST_SUITE_P(Groups, SkillGateBootGroups,
                         ::testing::Values(BootCase{1, {4}}, BootCase{2, {4, 5}}, BootCase{3, {4, 5}}),
                         [](const ::testing::TestParamInfo<BootCase> &row) {
                             return std::to_string(row.param.groups) + "_groups";
                         });

// A listener that cannot be created raises no alarm and stops nothing else, but its start flag
// never comes: the driver stays not ready with sub-code 5010 although the job sent its starts.
TEST_F(SkillGateBoot, MissingListenerKeepsTheDriverNotReady) {
    boot_older(2, [] {
        nxh_rule r;
        r.fn = NXH_FN_CREATE_TASK;
        r.entry = nxh_module_symbol("Ros_Controller_ListenForSkill");
        r.match_arg2 = 1;
        r.arg2 = 5;
        r.result = -1;
        nxh_inject(r);
    });
    EXPECT_TRUE(nxh_alarm_log().empty());
    EXPECT_EQ(1, nxh_io_get(11123)) << "the connection server runs";
    EXPECT_EQ(0, nxh_io_get(11127));
    auto running = listeners();
    ASSERT_EQ(1u, running.size());
    EXPECT_EQ(4, running[0].args[1]);

    Controller *ctrl = reinterpret_cast<Controller *>(running[0].args[0]);
    start_robot_job();
    nxh_advance_ms(1000);
    EXPECT_TRUE(nxh_skill_done(4));
    EXPECT_FALSE(nxh_skill_done(5)) << "nobody receives on skill id 5";
    EXPECT_EQ(1, nxh_io_get(kWaitingRos));
    EXPECT_EQ(kSkillMissing, subcode(ctrl));
    EXPECT_EQ(0u, count_lines(kReadyLine));
}

} // namespace
