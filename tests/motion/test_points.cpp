// test_points.cpp - the trajectory-point messages of the motion port: which points a group takes
// (readiness, group, fields, time, start position, speed, position range, sequence), the one-slot
// mailbox and its BUSY answer, what a start that is refused or cannot read the robot leaves
// behind, and the multi-group message.
//
// The driver is booted on a simulated controller and brought into trajectory mode with its own
// motion-control handler. The test then hands point messages to the driver's point handlers with
// the driver's Controller record (the first argument of the connection-server task) on a module
// task, as the receive loop would. No motion client is connected, so no add-to-queue task runs:
// a stored point stays in the mailbox until the test interpolates it with the driver's own
// Ros_MotionServer_JointTrajDataToIncQueue, and the queue counts show what it queued.
//
// The robot rests away from zero. Point positions are made from pulse values with the driver's own
// conversions (on a group record the test builds with Ros_CtrlGroup_Create), half a pulse inside,
// so each converts back to exactly the pulse value meant.
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "driver_fixture.h"
#include "simple_message.h"

namespace {

// The message handlers of the motion port share one signature.
using HandlerFn = decltype(&Ros_MotionServer_JointTrajDataProcess);

using Pulses = std::array<int32_t, 8>;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr uint32_t kWaitingRos = 11120, kRemote = 80011;
// Resting pulses of the axes of a group, controller order.
constexpr int32_t kRest[8] = {2000, -1500, 800, -400, 300, -700, 1200, 0};
// The named robots' rotary joints allow 1000 pulses per 4 ms at about 130380 pulses per radian:
// 1.917 rad/s. A linear axis allows 1638 pulses per 4 ms at 409600 pulses per metre: 0.9998 m/s.
constexpr float kRotaryLimitPasses = 1.99f, kRotaryLimitFails = 2.0f;

// What one handler call gave.
struct Outcome {
    int ret = -99;
    sm::MotionReply reply;
    bool replied = false;
};

// A time in seconds whose milliseconds truncate to ms (half a millisecond above it).
float sec(int ms) { return static_cast<float>((ms + 0.5) / 1000.0); }

std::string rs(int32_t result, int32_t subcode) { return std::to_string(result) + "/" + std::to_string(subcode); }
std::string rs(const Outcome &o) { return o.replied ? rs(o.reply.result, o.reply.subcode) : "no reply"; }

class PointsTest : public DriverTest {
  protected:
    void begin(const std::string &profile, const std::string &robot = "default") {
        ASSERT_NO_FATAL_FAILURE(boot_running(&controller_, profile, robot));

        const auto &groups = nxh_robot_current().groups;
        for (size_t g = 0; g < groups.size(); g++) {
            CtrlGroup *copy = create_group(static_cast<int>(g));
            ASSERT_NE(nullptr, copy);
            copies_.push_back(copy);
            Pulses rest{};
            for (int a = 0; a < groups[g].axes && a < 8; a++) {
                rest[static_cast<size_t>(a)] = kRest[a] + 100 * static_cast<int32_t>(g);
            }
            rest_.push_back(rest);
            nxh_robot_set_pos(static_cast<int>(g), rest.data());
        }
        nxh_console_clear();
    }

    void enter_traj_mode() {
        sm::MotionCtrl request;
        request.command = sm::CMD_START_TRAJ_MODE;
        Outcome o = handle(sm::motion_ctrl_request(o_, request), MODULE_SYM(Ros_MotionServer_MotionCtrlProcess), 30000);
        ASSERT_EQ(rs(sm::RESULT_SUCCESS, 0), rs(o)) << "trajectory mode not reached";
        nxh_console_clear();
    }

    // Hands a message to a handler of the driver on a module task.
    Outcome handle(const std::string &bytes, HandlerFn fn, double max_ms = 1000) {
        SimpleMsg in = simple_msg_of(bytes), out = simple_msg_filled(0xEE);
        Outcome o;
        EXPECT_EQ(0, nxh_run_as_task([&] { o.ret = fn(controller_, &in, &out); }, 3, max_ms));
        for (char b : msg_bytes(out)) {
            o.replied = o.replied || b != '\xEE';
        }
        if (o.replied) {
            const std::string raw = msg_bytes(out, sm::MOTION_REPLY_BYTES);
            try {
                o.reply = sm::motion_reply(sm::decode(raw, o_));
            } catch (const sm::ParseError &e) {
                ADD_FAILURE() << "not a motion reply: " << e.what() << " " << sm::hex(raw);
            }
        }
        return o;
    }
    Outcome point(const sm::JointTrajPt &p) {
        Outcome o = handle(sm::joint_traj_pt_request(o_, p), MODULE_SYM(Ros_MotionServer_JointTrajDataProcess));
        EXPECT_EQ(0, o.ret);
        EXPECT_EQ(p.sequence, o.reply.sequence);
        EXPECT_EQ(sm::JOINT_TRAJ_PT_FULL, o.reply.command);
        return o;
    }
    Outcome point_ex(int32_t sequence, const std::vector<sm::JointTrajPtExEntry> &entries) {
        return point_ex_raw(sm::joint_traj_pt_ex_request(o_, sequence, entries), sequence);
    }
    Outcome point_ex_raw(const std::string &bytes, int32_t sequence) {
        Outcome o = handle(bytes, MODULE_SYM(Ros_MotionServer_JointTrajPtFullExProcess));
        EXPECT_EQ(0, o.ret);
        EXPECT_EQ(sequence, o.reply.sequence);
        EXPECT_EQ(sm::JOINT_TRAJ_PT_FULL_EX, o.reply.command);
        return o;
    }

    // ROS positions of group g that convert to exactly these pulses.
    sm::Joints ros_of(int g, const Pulses &pulses) {
        return ros_positions_of(copies_[static_cast<size_t>(g)], pulses);
    }

    // A point of group g at its resting position, standing still.
    sm::JointTrajPt rest_point(int g, int32_t sequence, float time) {
        sm::JointTrajPt p;
        p.group = g;
        p.sequence = sequence;
        p.valid_fields = sm::VALID_TIME | sm::VALID_POSITION | sm::VALID_VELOCITY;
        p.time = time;
        p.pos = ros_of(g, rest_[static_cast<size_t>(g)]);
        return p;
    }
    sm::JointTrajPtExEntry rest_entry(int g, float time) {
        sm::JointTrajPt p = rest_point(g, 0, time);
        sm::JointTrajPtExEntry e;
        e.group = g;
        e.valid_fields = p.valid_fields;
        e.time = time;
        e.pos = p.pos;
        return e;
    }

    int queue_count(int g) { return DriverTest::queue_count(controller_, g); }
    int clear_all() {
        auto fn = MODULE_SYM(Ros_MotionServer_ClearQ_All);
        int result = -99;
        EXPECT_EQ(0, nxh_run_as_task([&] { result = fn(controller_); }, 3, 10000));
        return result;
    }
    // Interpolates group g's mailbox point into its queue, as its add-to-queue task would.
    void interpolate(int g) {
        auto fn = MODULE_SYM(Ros_MotionServer_JointTrajDataToIncQueue);
        EXPECT_EQ(0, nxh_run_as_task([&] { fn(controller_, g); }, 3, 10000));
    }

    // The console lines since the last clear, each checked to start with the expected text.
    static void expect_lines(const std::vector<std::string> &prefixes) {
        std::vector<nxh_console_line> lines = nxh_console_lines();
        std::string all;
        for (const auto &l : lines) {
            all += "[" + l.text + "]\n";
        }
        ASSERT_EQ(prefixes.size(), lines.size()) << all;
        for (size_t i = 0; i < lines.size(); i++) {
            EXPECT_EQ(0u, lines[i].text.rfind(prefixes[i], 0)) << "line " << i << ": " << all;
        }
    }
    static std::string joined(const Pulses &p) {
        std::string out;
        for (size_t a = 0; a < 8; a++) {
            out += (a == 0 ? "" : ", ") + std::to_string(p[a]);
        }
        return out;
    }

    Controller *controller_ = nullptr;
    std::vector<CtrlGroup *> copies_;
    std::vector<Pulses> rest_;
    const sm::Order o_ = sm::native_order();
};

// Profiles whose trajectory-mode start brings readiness by itself: one per family, without the
// builds whose readiness needs the skill gate (the older controller).
std::vector<std::string> ready_profiles() {
    return one_profile_per_family([](const nxh_profile &p) { return !p.skill_gate; });
}

} // namespace

// ---- readiness ----------------------------------------------------------------------------------

// Until the controller is motion-ready, both messages are answered NOT_READY with the first
// reason, before any other test of the message (here: a group that does not exist), and nothing
// reaches a group. The multi-group message prints its text once and answers for its last entry.
struct NotReadyCase {
    const char *name;
    bool trajMode;               // trajectory mode is reached first
    std::function<void()> setup; // then this changes the controller
    int32_t subcode;
};
void PrintTo(const NotReadyCase &c, std::ostream *os) { *os << c.name; }

class NotReady : public PointsTest, public ::testing::WithParamInterface<NotReadyCase> {};

TEST_P(NotReady, PointsAreRefusedWithTheReason) {
    ASSERT_NO_FATAL_FAILURE(begin(nxh_reference_profile(), "two-groups"));
    if (GetParam().trajMode) {
        ASSERT_NO_FATAL_FAILURE(enter_traj_mode());
    }
    GetParam().setup();
    nxh_advance_ms(20); // the status poll sees it
    nxh_console_clear();
    const std::string code = std::to_string(GetParam().subcode);

    for (int32_t group : {0, 7}) {
        SCOPED_TRACE(group);
        for (int32_t seq : {0, 3}) {
            sm::JointTrajPt p = rest_point(0, seq, 0.5f);
            p.group = group;
            Outcome o = point(p);
            EXPECT_EQ(rs(sm::RESULT_NOT_READY, GetParam().subcode), rs(o));
            EXPECT_EQ(group, o.reply.group);
        }
    }
    expect_lines(std::vector<std::string>(
        4, "ERROR: Controller is not ready (code: " + code + ").  Can't process ROS_MSG_JOINT_TRAJ_PT_FULL.\r"));

    nxh_console_clear();
    Outcome o = point_ex(1, {rest_entry(1, 0.5f), rest_entry(0, 0.5f)});
    EXPECT_EQ(rs(sm::RESULT_NOT_READY, GetParam().subcode), rs(o));
    EXPECT_EQ(0, o.reply.group) << "the last entry's group";
    expect_lines({"ERROR: Controller is not ready (code: " + code +
                  ").  Can't process ROS_MSG_KELB_JOINT_TRAJ_PT_FULL_EX.\r"});

    EXPECT_EQ(0, queue_count(0));
    EXPECT_EQ(0, queue_count(1));
}

const NotReadyCase kNotReadyCases[] = {
    {"ServoOffAfterBoot", false, [] {}, sm::NOT_READY_SERVO_OFF},
    {"Alarm", false, [] { nxh_alarm_raise(4100, 3, NXH_ALARM_MINOR, true); }, sm::NOT_READY_ALARM},
    {"NotRemote", true, [] { nxh_io_set(kRemote, 0); }, sm::NOT_READY_NOT_REMOTE},
    {"JobStoppedWaiting", true, [] { nxh_io_set(kWaitingRos, 0); }, sm::NOT_READY_WAITING_ROS},
};
INSTANTIATE_TEST_SUITE_P(Cases, NotReady, ::testing::ValuesIn(kNotReadyCases),
                         [](const ::testing::TestParamInfo<NotReadyCase> &i) { return std::string(i.param.name); });

// ---- starting a trajectory ------------------------------------------------------------------------

struct PointCase {
    std::string name;
    std::function<void(sm::JointTrajPt &)> change;
    int32_t result, subcode;
    std::vector<std::string> lines; // console lines, each given by its start
};

class Points : public PointsTest, public ::testing::WithParamInterface<std::string> {
  protected:
    void check(const PointCase &c, const sm::JointTrajPt &base) {
        SCOPED_TRACE(c.name);
        sm::JointTrajPt p = base;
        c.change(p);
        nxh_console_clear();
        Outcome o = point(p);
        EXPECT_EQ(rs(c.result, c.subcode), rs(o));
        EXPECT_EQ(p.group, o.reply.group);
        expect_lines(c.lines);
    }
};

// A point with sequence 0 starts a trajectory when every axis, also those the group does not have,
// lies within 30 pulses of the command position and within its speed limit (truncated to a whole
// number first), its positions are finite and inside 32 bits, and its time is a finite number of
// milliseconds below 14400 s. The tests run in the order readiness, group, fields, time, sequence.
TEST_P(Points, StartAcceptance) {
    ASSERT_NO_FATAL_FAILURE(begin(GetParam()));
    ASSERT_NO_FATAL_FAILURE(enter_traj_mode());
    const Pulses rest = rest_[0];
    const std::string fields3 = "ERROR: Validfields = 3\r";

    std::vector<PointCase> cases = {
        {"AtRest", [](sm::JointTrajPt &) {}, sm::RESULT_SUCCESS, 0, {}},
        {"WithAcceleration", [](sm::JointTrajPt &p) { p.valid_fields = 15; }, sm::RESULT_SUCCESS, 0, {}},
        {"NoVelocity", [](sm::JointTrajPt &p) { p.valid_fields = 3; }, sm::RESULT_INVALID,
         sm::INVALID_DATA_INSUFFICIENT, {fields3}},
        {"NoPosition", [](sm::JointTrajPt &p) { p.valid_fields = 5; }, sm::RESULT_INVALID,
         sm::INVALID_DATA_INSUFFICIENT, {"ERROR: Validfields = 5\r"}},
        {"NoTime", [](sm::JointTrajPt &p) { p.valid_fields = 6; }, sm::RESULT_INVALID,
         sm::INVALID_DATA_INSUFFICIENT, {"ERROR: Validfields = 6\r"}},
        {"TimeJustBelowLimit", [](sm::JointTrajPt &p) { p.time = 14399.99f; }, sm::RESULT_SUCCESS, 0, {}},
        {"NegativeTime", [](sm::JointTrajPt &p) { p.time = -2.5f; }, sm::RESULT_SUCCESS, 0, {}},
        {"TimeAtLimit", [](sm::JointTrajPt &p) { p.time = 14400.0f; }, sm::RESULT_INVALID, sm::INVALID_DATA_TIME,
         {"ERROR: Trajectory time (14400.0000) > MAX_TRAJECTORY_TIME_LENGTH (14400.0000)\r"}},
        // A time that is not a number prints the limit's line with what was received.
        {"TimeNaN", [](sm::JointTrajPt &p) { p.time = kNaN; }, sm::RESULT_INVALID, sm::INVALID_DATA_TIME,
         {"ERROR: Trajectory time (nan) > MAX_TRAJECTORY_TIME_LENGTH (14400.0000)\r"}},
        {"TimeMinusInfinity", [](sm::JointTrajPt &p) { p.time = -kInf; }, sm::RESULT_INVALID,
         sm::INVALID_DATA_TIME, {"ERROR: Trajectory time (-inf) > MAX_TRAJECTORY_TIME_LENGTH (14400.0000)\r"}},
        {"TimeBeyondIntMs", [](sm::JointTrajPt &p) { p.time = -3.0e6f; }, sm::RESULT_INVALID,
         sm::INVALID_DATA_TIME, {"ERROR: Invalid trajectory time"}},
        {"NoSuchGroup", [](sm::JointTrajPt &p) { p.group = 1; }, sm::RESULT_INVALID, sm::INVALID_GROUPNO,
         {"ERROR: Attempt to access invalid Group No. (1) \r"}},
        {"NegativeGroup", [](sm::JointTrajPt &p) { p.group = -1; }, sm::RESULT_INVALID, sm::INVALID_GROUPNO,
         {"ERROR: Attempt to access invalid Group No. (-1) \r"}},
        {"NegativeSequence", [](sm::JointTrajPt &p) { p.sequence = -1; }, sm::RESULT_INVALID,
         sm::INVALID_SEQUENCE, {}},
        {"NegativeSequenceWithoutVelocity", [](sm::JointTrajPt &p) { p.sequence = -1, p.valid_fields = 3; },
         sm::RESULT_INVALID, sm::INVALID_DATA_INSUFFICIENT, {fields3}},
        {"NegativeSequenceAtTimeLimit", [](sm::JointTrajPt &p) { p.sequence = -1, p.time = 14400.0f; },
         sm::RESULT_INVALID, sm::INVALID_DATA_TIME, {"ERROR: Trajectory time (14400.0000)"}},
        // Speeds: truncated to whole rad/s, then compared; no text on the start.
        {"SpeedBelowLimit", [](sm::JointTrajPt &p) { p.vel[0] = kRotaryLimitPasses; }, sm::RESULT_SUCCESS, 0, {}},
        {"NegativeSpeedBelowLimit", [](sm::JointTrajPt &p) { p.vel[5] = -kRotaryLimitPasses; }, sm::RESULT_SUCCESS,
         0, {}},
        {"SpeedAboveLimit", [](sm::JointTrajPt &p) { p.vel[0] = kRotaryLimitFails; }, sm::RESULT_INVALID,
         sm::INVALID_DATA_SPEED, {}},
        {"NegativeSpeedAboveLimit", [](sm::JointTrajPt &p) { p.vel[4] = -kRotaryLimitFails; }, sm::RESULT_INVALID,
         sm::INVALID_DATA_SPEED, {}},
        {"SpeedNaN", [](sm::JointTrajPt &p) { p.vel[1] = kNaN; }, sm::RESULT_INVALID, sm::INVALID_DATA_SPEED, {}},
        {"SpeedInfinite", [](sm::JointTrajPt &p) { p.vel[2] = kInf; }, sm::RESULT_INVALID, sm::INVALID_DATA_SPEED,
         {}},
        {"SpeedHuge", [](sm::JointTrajPt &p) { p.vel[3] = -1.0e30f; }, sm::RESULT_INVALID, sm::INVALID_DATA_SPEED,
         {}},
        // An axis the group does not have has no speed: below 1 passes, 1 fails.
        {"SpeedOfAbsentAxisBelowOne", [](sm::JointTrajPt &p) { p.vel[7] = 0.99f; }, sm::RESULT_SUCCESS, 0, {}},
        {"SpeedOfAbsentAxisOne", [](sm::JointTrajPt &p) { p.vel[7] = 1.0f; }, sm::RESULT_INVALID,
         sm::INVALID_DATA_SPEED, {}},
        // Joints 8 and 9 of the message are not used.
        {"UnusedJointsIgnored", [](sm::JointTrajPt &p) { p.pos[8] = kNaN, p.vel[9] = 1.0e30f; }, sm::RESULT_SUCCESS,
         0, {}},
        {"PositionNaN", [](sm::JointTrajPt &p) { p.pos[2] = kNaN; }, sm::RESULT_INVALID,
         sm::INVALID_DATA_POSITION, {"ERROR: Invalid position"}},
        {"PositionInfinite", [](sm::JointTrajPt &p) { p.pos[0] = -kInf; }, sm::RESULT_INVALID,
         sm::INVALID_DATA_POSITION, {"ERROR: Invalid position"}},
        {"PositionBeyond32Bits", [](sm::JointTrajPt &p) { p.pos[1] = 1.0e5f; }, sm::RESULT_INVALID,
         sm::INVALID_DATA_POSITION, {"ERROR: Position out of range"}},
        {"AbsentAxisPositionBeyond32Bits", [](sm::JointTrajPt &p) { p.pos[6] = -3.0e9f; }, sm::RESULT_INVALID,
         sm::INVALID_DATA_POSITION, {"ERROR: Position out of range"}},
    };

    // Every axis, also the two the six-axis arm does not have: 30 pulses away is taken, 31 is not.
    for (size_t a = 0; a < 8; a++) {
        for (int32_t off : {30, -30, 31, -31}) {
            Pulses want = rest;
            want[a] += off;
            sm::Joints pos = ros_of(0, want);
            PointCase c{"Axis" + std::to_string(a) + "Off" + std::to_string(off),
                        [pos](sm::JointTrajPt &p) { p.pos = pos; }, sm::RESULT_SUCCESS, 0, {}};
            if (off == 31 || off == -31) {
                c.result = sm::RESULT_INVALID;
                c.subcode = sm::INVALID_DATA_START_POS;
                c.lines = {"ERROR: Trajectory start position doesn't match current position (KELB joint order).\r",
                           " - Requested start: " + joined(want) + "\r", " - Current pos: " + joined(rest) + "\r",
                           " - ctrlGroup->prevPulsePos: " + joined(rest) + "\r"};
            }
            cases.push_back(c);
        }
    }

    for (const PointCase &c : cases) {
        check(c, rest_point(0, 0, 0.0f));
    }
    EXPECT_EQ(0, queue_count(0)) << "a start queues nothing";
}

// ---- adding points ----------------------------------------------------------------------------------

// A point with sequence above 0 goes into the mailbox of a group whose trajectory has started when
// its time is not before the previous point's (the same time is taken), its positions are finite
// and inside 32 bits and the group's own axes are within their speed limits; only those axes'
// speeds count here, and a speed that fails is printed.
TEST_P(Points, AddAcceptance) {
    ASSERT_NO_FATAL_FAILURE(begin(GetParam()));
    ASSERT_NO_FATAL_FAILURE(enter_traj_mode());
    const std::string speedText = "ERROR: Invalid speed in message TrajPointFull data: \r";

    std::vector<PointCase> cases = {
        {"Later", [](sm::JointTrajPt &) {}, sm::RESULT_SUCCESS, 0, {}},
        {"SameTimeAsStart", [](sm::JointTrajPt &p) { p.time = 0.1f; }, sm::RESULT_SUCCESS, 0, {}},
        {"BeforeStart", [](sm::JointTrajPt &p) { p.time = 0.096f; }, sm::RESULT_INVALID, sm::INVALID_DATA_TIME,
         {"ERROR: Trajectory time (96 ms) is before the previous point's (100 ms)\r"}},
        {"TimeAtLimit", [](sm::JointTrajPt &p) { p.time = 14400.0f; }, sm::RESULT_INVALID, sm::INVALID_DATA_TIME,
         {"ERROR: Trajectory time (14400.0000) > MAX_TRAJECTORY_TIME_LENGTH"}},
        {"TimeInfinite", [](sm::JointTrajPt &p) { p.time = kInf; }, sm::RESULT_INVALID, sm::INVALID_DATA_TIME,
         {"ERROR: Trajectory time (inf) > MAX_TRAJECTORY_TIME_LENGTH (14400.0000)\r"}},
        {"NoVelocity", [](sm::JointTrajPt &p) { p.valid_fields = 3; }, sm::RESULT_INVALID,
         sm::INVALID_DATA_INSUFFICIENT, {"ERROR: Validfields = 3\r"}},
        {"SpeedBelowLimit", [](sm::JointTrajPt &p) { p.vel[2] = -kRotaryLimitPasses; }, sm::RESULT_SUCCESS, 0, {}},
        {"SpeedAboveLimit", [](sm::JointTrajPt &p) { p.vel[2] = kRotaryLimitFails; }, sm::RESULT_INVALID,
         sm::INVALID_DATA_SPEED, {speedText, "  axis: 2, speed: 2.000000, limit: 1.9"}},
        {"SpeedNaN", [](sm::JointTrajPt &p) { p.vel[5] = kNaN; }, sm::RESULT_INVALID, sm::INVALID_DATA_SPEED,
         {speedText, "  axis: 5, speed: "}},
        {"SpeedOfAbsentAxisIgnored", [](sm::JointTrajPt &p) { p.vel[6] = 5.0f; }, sm::RESULT_SUCCESS, 0, {}},
        {"PositionNaN", [](sm::JointTrajPt &p) { p.pos[4] = kNaN; }, sm::RESULT_INVALID,
         sm::INVALID_DATA_POSITION, {"ERROR: Invalid position"}},
        {"PositionBeyond32Bits", [](sm::JointTrajPt &p) { p.pos[0] = -2.0e4f; }, sm::RESULT_INVALID,
         sm::INVALID_DATA_POSITION, {"ERROR: Position out of range"}},
        {"NegativeSequence", [](sm::JointTrajPt &p) { p.sequence = -3; }, sm::RESULT_INVALID,
         sm::INVALID_SEQUENCE, {}},
    };

    for (const PointCase &c : cases) {
        ASSERT_EQ(rs(sm::RESULT_SUCCESS, 0), rs(point(rest_point(0, 0, 0.1f))));
        sm::JointTrajPt p = rest_point(0, 1, 0.2f);
        p.pos[0] += 0.01f;
        check(c, p);
        // A point that was taken fills the mailbox; one that was refused leaves it empty.
        Outcome next = point(rest_point(0, 2, 0.3f));
        EXPECT_EQ(c.result == sm::RESULT_SUCCESS ? rs(sm::RESULT_BUSY, 0) : rs(sm::RESULT_SUCCESS, 0), rs(next))
            << c.name;
        ASSERT_EQ(TRUE, clear_all());
    }
}

INSTANTIATE_TEST_SUITE_P(Builds, Points, ::testing::ValuesIn(ready_profiles()), profile_test_name);

// While the mailbox holds a point, every further point with sequence above 0 is answered BUSY/0 and
// not stored; so is a multi-group start, while the single-group start is still taken. Once the
// point is interpolated, the mailbox takes the next one.
TEST_F(PointsTest, FullMailboxAnswersBusy) {
    ASSERT_NO_FATAL_FAILURE(begin(nxh_reference_profile()));
    ASSERT_NO_FATAL_FAILURE(enter_traj_mode());

    ASSERT_EQ(rs(sm::RESULT_SUCCESS, 0), rs(point(rest_point(0, 0, 0.0f))));
    ASSERT_EQ(rs(sm::RESULT_SUCCESS, 0), rs(point(rest_point(0, 1, sec(8)))));
    for (int32_t seq : {2, 1, 7}) {
        Outcome o = point(rest_point(0, seq, 0.4f));
        EXPECT_EQ(rs(sm::RESULT_BUSY, 0), rs(o));
        EXPECT_EQ(0, o.reply.group);
    }
    Outcome ex = point_ex(4, {rest_entry(0, 0.4f)});
    EXPECT_EQ(rs(sm::RESULT_BUSY, 0), rs(ex));
    EXPECT_EQ(rs(sm::RESULT_BUSY, 0), rs(point_ex(0, {rest_entry(0, 0.0f)}))) << "multi-group start";
    EXPECT_TRUE(nxh_console_lines().empty());

    // The point of 8 ms is the one in the mailbox: two steps of 4 ms.
    interpolate(0);
    EXPECT_EQ(2, queue_count(0));
    EXPECT_EQ(rs(sm::RESULT_SUCCESS, 0), rs(point(rest_point(0, 2, sec(16)))));
    interpolate(0);
    EXPECT_EQ(4, queue_count(0));

    // A single-group start is taken with the mailbox full; it ends the old trajectory first, so
    // the point left in the mailbox is dropped with the old queue, not interpolated from the new
    // start.
    ASSERT_EQ(rs(sm::RESULT_SUCCESS, 0), rs(point(rest_point(0, 3, 0.4f))));
    EXPECT_EQ(rs(sm::RESULT_SUCCESS, 0), rs(point(rest_point(0, 0, 0.0f))));
    interpolate(0);
    EXPECT_EQ(0, queue_count(0));
    EXPECT_EQ(rs(sm::RESULT_SUCCESS, 0), rs(point(rest_point(0, 1, sec(4))))) << "the mailbox is free again";
}

// A point with sequence above 0 needs a started trajectory: never started, after a queue clear,
// after a stop and after a rejected start it is refused with the sequence sub-code, and a new
// start opens the group again. A start ends the previous trajectory as a stop does before it is
// checked against the robot's position, so a rejected start has emptied the queue too.
TEST_F(PointsTest, PointsNeedAStartedTrajectory) {
    ASSERT_NO_FATAL_FAILURE(begin(nxh_reference_profile()));
    ASSERT_NO_FATAL_FAILURE(enter_traj_mode());
    const std::string noStart = "ERROR: Group 0 has no trajectory started; sequence 0 starts one\r";

    EXPECT_EQ(rs(sm::RESULT_INVALID, sm::INVALID_SEQUENCE), rs(point(rest_point(0, 1, 0.1f))));
    expect_lines({noStart});

    struct Ender {
        const char *name;
        std::function<void()> end;
    };
    Pulses away = rest_[0];
    away[3] += 31;
    const sm::Joints awayPos = ros_of(0, away);
    const std::vector<Ender> enders = {
        {"QueueClear", [&] { EXPECT_EQ(TRUE, clear_all()); }},
        {"StopMotion",
         [&] {
             sm::MotionCtrl stop;
             stop.command = sm::CMD_STOP_MOTION;
             EXPECT_EQ(rs(sm::RESULT_SUCCESS, 0),
                       rs(handle(sm::motion_ctrl_request(o_, stop), MODULE_SYM(Ros_MotionServer_MotionCtrlProcess))));
         }},
        {"RejectedStart",
         [&] {
             sm::JointTrajPt p = rest_point(0, 0, 0.0f);
             p.pos = awayPos;
             EXPECT_EQ(rs(sm::RESULT_INVALID, sm::INVALID_DATA_START_POS), rs(point(p)));
         }},
        {"StartTooFast",
         [&] {
             sm::JointTrajPt p = rest_point(0, 0, 0.0f);
             p.vel[1] = kRotaryLimitFails;
             EXPECT_EQ(rs(sm::RESULT_INVALID, sm::INVALID_DATA_SPEED), rs(point(p)));
         }},
    };
    for (const Ender &e : enders) {
        SCOPED_TRACE(e.name);
        ASSERT_EQ(rs(sm::RESULT_SUCCESS, 0), rs(point(rest_point(0, 0, 0.0f))));
        ASSERT_EQ(rs(sm::RESULT_SUCCESS, 0), rs(point(rest_point(0, 1, sec(20)))));
        interpolate(0);
        ASSERT_EQ(5, queue_count(0));
        e.end();
        EXPECT_EQ(0, queue_count(0));
        nxh_console_clear();
        EXPECT_EQ(rs(sm::RESULT_INVALID, sm::INVALID_SEQUENCE), rs(point(rest_point(0, 2, sec(40)))));
        expect_lines({noStart});
        EXPECT_EQ(rs(sm::RESULT_SUCCESS, 0), rs(point(rest_point(0, 0, sec(500)))));
        EXPECT_EQ(rs(sm::RESULT_SUCCESS, 0), rs(point(rest_point(0, 1, sec(520)))));
        EXPECT_EQ(TRUE, clear_all());
    }
}

// A start whose command position cannot be read answers NX_FAILURE. Like every start it has ended
// the previous trajectory first: its queue is empty and its next point is refused.
TEST_F(PointsTest, FailedPositionReadAtStartAnswersNxFailure) {
    ASSERT_NO_FATAL_FAILURE(begin(nxh_reference_profile()));
    ASSERT_NO_FATAL_FAILURE(enter_traj_mode());
    ASSERT_EQ(rs(sm::RESULT_SUCCESS, 0), rs(point(rest_point(0, 0, 0.0f))));
    ASSERT_EQ(rs(sm::RESULT_SUCCESS, 0), rs(point(rest_point(0, 1, sec(40)))));
    interpolate(0);
    ASSERT_EQ(10, queue_count(0));

    for (int nth : {1, 2}) {
        SCOPED_TRACE(nth);
        nxh_rule r;
        r.fn = NXH_FN_GET_PULSE_POS;
        r.nth = nth; // the first or the second of the start's two reads
        r.result = 5;
        int rule = nxh_inject(r);
        nxh_console_clear();
        Outcome o = point(rest_point(0, 0, sec(60)));
        EXPECT_EQ(rs(sm::RESULT_NX_FAILURE, 0), rs(o));
        EXPECT_EQ(1, nxh_rule_hits(rule));
        expect_lines({"Failed to get pulse position (command): 5"});
        nxh_inject_clear();
    }

    EXPECT_EQ(0, queue_count(0));
    EXPECT_EQ(rs(sm::RESULT_INVALID, sm::INVALID_SEQUENCE), rs(point(rest_point(0, 2, sec(80)))));
}

// A start whose previous trajectory cannot be ended (its queue lock is held past the clear's
// time-out) answers NX_FAILURE as soon as the clear gives up, and is not made: the lock is free
// again a moment later, when the start could have taken it, but the old trajectory is over and the
// new one never began.
TEST_F(PointsTest, AStartThatCannotEndThePreviousTrajectoryAnswersNxFailure) {
    ASSERT_NO_FATAL_FAILURE(begin(nxh_reference_profile()));
    ASSERT_NO_FATAL_FAILURE(enter_traj_mode());
    ASSERT_EQ(rs(sm::RESULT_SUCCESS, 0), rs(point(rest_point(0, 0, 0.0f))));
    ASSERT_EQ(rs(sm::RESULT_SUCCESS, 0), rs(point(rest_point(0, 1, sec(40)))));
    interpolate(0);
    ASSERT_EQ(10, queue_count(0));

    const std::vector<int> locks = queue_locks();
    ASSERT_FALSE(locks.empty());
    const double timeoutMs = profile_->queue_lock_timeout_ticks * nxh_cfg().tick_ms;
    nxh_sem_hold(locks[0]);
    nxh_console_clear();
    SimpleMsg in = simple_msg_of(sm::joint_traj_pt_request(o_, rest_point(0, 0, sec(60))));
    SimpleMsg out = simple_msg_filled(0);
    auto fn = MODULE_SYM(Ros_MotionServer_JointTrajDataProcess);
    bool done = false;
    EXPECT_EQ(0, nxh_run_as_task([&] { fn(controller_, &in, &out); done = true; }, 3, timeoutMs + 1))
        << "the start answers once the clear has given up on the lock";
    nxh_sem_release(locks[0]);
    ASSERT_TRUE(nxh_run_until([&] { return done; }, 3 * timeoutMs));
    const sm::MotionReply reply = sm::motion_reply(sm::decode(msg_bytes(out, sm::MOTION_REPLY_BYTES), o_));
    EXPECT_EQ(rs(sm::RESULT_NX_FAILURE, 0), rs(reply.result, reply.subcode));
    expect_lines({"ERROR: Unable to start trajectory.  Queue is locked up!"});
    EXPECT_EQ(rs(sm::RESULT_INVALID, sm::INVALID_SEQUENCE), rs(point(rest_point(0, 1, sec(80)))));
}

// ---- the multi-group message --------------------------------------------------------------------

// Every entry is checked (group, mailbox, fields, time) before any is processed; processing stops
// at the first entry that fails. Points earlier entries stored stay; a refused start leaves no
// group it names started. The count must name 1 to 4 entries, and no more than the groups the
// controller has. There is no time limit.
TEST_F(PointsTest, MultiGroupAcceptance) {
    ASSERT_NO_FATAL_FAILURE(begin(nxh_reference_profile(), "two-groups"));
    ASSERT_NO_FATAL_FAILURE(enter_traj_mode());
    auto start_both = [&](float t) {
        Outcome o = point_ex(0, {rest_entry(0, t), rest_entry(1, t)});
        EXPECT_EQ(rs(sm::RESULT_SUCCESS, 0), rs(o));
        EXPECT_EQ(1, o.reply.group) << "the last entry's reply goes back";
    };

    // Counts outside 1..4, patched into a message of one entry.
    for (int32_t count : {0, -2, 5, 100}) {
        SCOPED_TRACE(count);
        std::string bytes = sm::joint_traj_pt_ex_request(o_, 0, {rest_entry(0, 0.0f)});
        sm::put_i32(bytes, 16, count, o_);
        nxh_console_clear();
        Outcome o = point_ex_raw(bytes, 0);
        EXPECT_EQ(rs(sm::RESULT_INVALID, count < 1 ? sm::INVALID_UNSPECIFIED : sm::INVALID_MSGSIZE), rs(o));
        expect_lines({"ERROR: Invalid number of groups (" + std::to_string(count) + ")"});
    }
    {
        sm::JointTrajPtExEntry third = rest_entry(0, 0.0f);
        third.group = 1;
        Outcome o = point_ex(0, {rest_entry(0, 0.0f), rest_entry(1, 0.0f), third});
        EXPECT_EQ(rs(sm::RESULT_INVALID, sm::INVALID_GROUPNO), rs(o)) << "three entries, two groups";
        EXPECT_EQ(rs(sm::RESULT_INVALID, sm::INVALID_SEQUENCE), rs(point(rest_point(0, 1, 0.1f))))
            << "nothing was started";
    }

    // Validation: a bad second entry stops the message before the first is started.
    struct Bad {
        const char *name;
        std::function<void(sm::JointTrajPtExEntry &)> change;
        int32_t result, subcode;
        std::vector<std::string> lines;
    };
    const std::vector<Bad> bads = {
        {"NoSuchGroup", [](sm::JointTrajPtExEntry &e) { e.group = 2; }, sm::RESULT_INVALID, sm::INVALID_GROUPNO,
         {"ERROR: Attempt to access invalid Group No. (2) \r", "ERROR: GroupNo 2 is not valid"}},
        {"NoPosition", [](sm::JointTrajPtExEntry &e) { e.valid_fields = 5; }, sm::RESULT_INVALID,
         sm::INVALID_DATA_INSUFFICIENT, {"ERROR: Validfields = 5\r"}},
        {"TimeNaN", [](sm::JointTrajPtExEntry &e) { e.time = kNaN; }, sm::RESULT_INVALID, sm::INVALID_DATA_TIME,
         {"ERROR: Trajectory time (nan) > MAX_TRAJECTORY_TIME_LENGTH (14400.0000)\r"}},
    };
    for (const Bad &b : bads) {
        SCOPED_TRACE(b.name);
        sm::JointTrajPtExEntry second = rest_entry(1, 0.0f);
        b.change(second);
        nxh_console_clear();
        Outcome o = point_ex(0, {rest_entry(0, 0.0f), second});
        EXPECT_EQ(rs(b.result, b.subcode), rs(o));
        EXPECT_EQ(second.group, o.reply.group);
        expect_lines(b.lines);
        // Group 0 was not started: its points are still refused.
        nxh_console_clear();
        EXPECT_EQ(rs(sm::RESULT_INVALID, sm::INVALID_SEQUENCE), rs(point(rest_point(0, 1, 0.1f))));
    }

    // No time limit on this message.
    start_both(20000.0f);
    EXPECT_EQ(rs(sm::RESULT_SUCCESS, 0), rs(point_ex(1, {rest_entry(0, 20000.004f), rest_entry(1, 20000.004f)})));
    EXPECT_EQ(TRUE, clear_all());

    // Processing: group 1's speed fails after group 0's point was stored.
    start_both(0.0f);
    sm::JointTrajPtExEntry fast = rest_entry(1, 0.1f);
    fast.vel[0] = 1.0f; // the linear axis allows 0.9998 m/s
    nxh_console_clear();
    Outcome o = point_ex(1, {rest_entry(0, 0.1f), fast});
    EXPECT_EQ(rs(sm::RESULT_INVALID, sm::INVALID_DATA_SPEED), rs(o));
    EXPECT_EQ(1, o.reply.group);
    expect_lines({"ERROR: Invalid speed in message TrajPointFull data: \r", "  axis: 0, speed: 1.000000",
                  "ERROR: Ros_MotionServer_AddTrajPointFullEx returned 3013"});
    EXPECT_EQ(rs(sm::RESULT_BUSY, 0), rs(point(rest_point(0, 2, 0.2f)))) << "group 0's point stays stored";
    EXPECT_EQ(rs(sm::RESULT_SUCCESS, 0), rs(point(rest_point(1, 2, 0.2f)))) << "group 1 stored nothing";
    EXPECT_EQ(TRUE, clear_all());

    // A start whose second entry is away from the robot: the first group was started, but the
    // refused start ends the trajectory of both groups it names.
    sm::JointTrajPtExEntry away = rest_entry(1, 0.0f);
    Pulses p = rest_[1];
    p[0] -= 31;
    away.pos = ros_of(1, p);
    nxh_console_clear();
    o = point_ex(0, {rest_entry(0, 0.0f), away});
    EXPECT_EQ(rs(sm::RESULT_INVALID, sm::INVALID_DATA_START_POS), rs(o));
    EXPECT_EQ(1, o.reply.group);
    EXPECT_GE(nxh_console_find("ERROR: Ros_MotionServer_InitTrajPointFullEx returned 3011"), 0);
    EXPECT_EQ(rs(sm::RESULT_INVALID, sm::INVALID_SEQUENCE), rs(point(rest_point(0, 1, 0.1f))));
    EXPECT_EQ(rs(sm::RESULT_INVALID, sm::INVALID_SEQUENCE), rs(point(rest_point(1, 1, 0.1f))));
    EXPECT_EQ(TRUE, clear_all());

    // A negative sequence is answered for the first entry, without text.
    nxh_console_clear();
    o = point_ex(-1, {rest_entry(1, 0.0f), rest_entry(0, 0.0f)});
    EXPECT_EQ(rs(sm::RESULT_INVALID, sm::INVALID_SEQUENCE), rs(o));
    EXPECT_EQ(1, o.reply.group);
    EXPECT_TRUE(nxh_console_lines().empty());
    EXPECT_EQ(rs(sm::RESULT_INVALID, sm::INVALID_SEQUENCE), rs(point(rest_point(0, 1, 0.1f))))
        << "nothing was started";

    // Both stored; the reply is the last entry's.
    start_both(0.0f);
    o = point_ex(1, {rest_entry(1, 0.1f), rest_entry(0, 0.1f)});
    EXPECT_EQ(rs(sm::RESULT_SUCCESS, 0), rs(o));
    EXPECT_EQ(0, o.reply.group);
    EXPECT_EQ(rs(sm::RESULT_BUSY, 0), rs(point_ex(2, {rest_entry(0, 0.2f)})));
}

// ---- conversion ---------------------------------------------------------------------------------------

// The message point becomes the driver's point: validFields, the time in whole milliseconds
// (truncated; the product is formed exactly, so 0.7 s as a float is 699 ms), the first 8 of the 10
// joint values; a time that is not a finite int of milliseconds gives 0.
TEST_F(PointsTest, ConversionToTheDriversPoint) {
    ASSERT_NO_FATAL_FAILURE(begin(nxh_reference_profile()));
    auto convert = MODULE_SYM(Ros_MotionServer_ConvertToJointMotionData);
    const struct {
        float seconds;
        int32_t ms;
    } times[] = {{1.5f, 1500}, {0.0015f, 1}, {0.0009f, 0}, {0.7f, 699}, {-0.0025f, -2}, {2147483.5f, 2147483500},
                 {2.2e6f, 0}, {-2.2e6f, 0}, {kNaN, 0}, {kInf, 0}};
    for (const auto &t : times) {
        SCOPED_TRACE(t.seconds);
        sm::JointTrajPt p;
        p.valid_fields = 13;
        p.time = t.seconds;
        for (size_t j = 0; j < sm::JOINTS; j++) {
            p.pos[j] = 1.0f + j, p.vel[j] = 20.0f + j, p.acc[j] = -30.0f - j;
        }
        SimpleMsg in = simple_msg_of(sm::joint_traj_pt_request(o_, p));
        // The driver's point: flag, time, then pos, vel and acc of 8 joints, all 32-bit words.
        JointMotionData point;
        memset(&point, 0xEE, sizeof point);
        ASSERT_EQ(0, nxh_run_as_task([&] { convert(&in.body.jointTrajData, &point); }, 3, 100));
        const unsigned char *out = reinterpret_cast<const unsigned char *>(&point);
        auto word = [&](size_t i) {
            int32_t v;
            memcpy(&v, out + 4 * i, 4);
            return v;
        };
        auto real = [&](size_t i) {
            float v;
            memcpy(&v, out + 4 * i, 4);
            return v;
        };
        EXPECT_EQ(13, word(0));
        EXPECT_EQ(t.ms, word(1));
        for (size_t j = 0; j < 8; j++) {
            EXPECT_EQ(1.0f + j, real(2 + j));
            EXPECT_EQ(20.0f + j, real(10 + j));
            EXPECT_EQ(-30.0f - j, real(18 + j));
        }
    }
}
