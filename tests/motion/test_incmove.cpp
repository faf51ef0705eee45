// test_incmove.cpp - the increment-move task IncMoveTask: which queue entries each interpolation
// cycle takes and merges, the tags it sends, the catch-up of pulses the controller did not
// execute, failed command-position reads, pulse sums beyond 32 bits, the queue-lock time-out,
// idle cycles, and how each build makes the move call and handles a failed one.
//
// White-box: the driver is booted on a simulated controller without a motion client, so no other
// motion task runs. The test makes the controller motion-ready through its inputs (servo on, the
// robot job running and waiting for ROS; on the older controller also the job's skill starts),
// starts IncMoveTask itself with the driver's Controller record (the first argument of the
// connection-server task), and appends entries with the queue's own append operation. Time is
// virtual: a 4 ms interpolation period of 1 ms ticks. What the task sent is read from the
// simulated robot's move log, in cycles: the calls made after one clock tick.
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "driver_fixture.h"
// The backlog-drop request and its acknowledgement (Ros_MotionServer_GetTrajectoryState).
#include "MotionServer_private.h"

namespace {

constexpr uint32_t kServo = 50073, kHold = 50071;
constexpr uint32_t kEstopPp = 80026;
constexpr double kPeriodMs = 4;

// A queue entry: the driver's own record.
using Entry = Incremental_data;

Entry entry(int32_t time, int32_t inc0, int tool = 0, int frame = 0x80, int user = 0) {
    Entry e{};
    e.time = time;
    e.frame = static_cast<UCHAR>(frame);
    e.user = static_cast<UCHAR>(user);
    e.tool = static_cast<UCHAR>(tool);
    e.inc[0] = inc0;
    return e;
}

// Entries every period from 4 ms on, each moving axis 0 by the given pulses.
std::vector<Entry> on_grid(const std::vector<int32_t> &incs) {
    std::vector<Entry> out;
    for (size_t i = 0; i < incs.size(); i++) {
        out.push_back(entry(static_cast<int32_t>(4 * (i + 1)), incs[i]));
    }
    return out;
}

// The build moves with nxMeiIncrementMove under the skill ids (else one nxExRcsIncrementMove).
bool mei_moves(const nxh_profile &p) { return p.inc_move_call == NXH_INC_MOVE_CALL_MEI_TWICE; }

class IncMoveTest : public DriverTest {
  protected:
    // Boot the driver of the profile with the robot and make the controller motion-ready.
    void begin(const std::string &profile, const std::string &robot = "default",
               const std::function<void(nxh_config &)> &tweak = {}) {
        ASSERT_NO_FATAL_FAILURE(boot_running(&ctrl_, profile, robot, tweak));
        ASSERT_NO_FATAL_FAILURE(make_ready());
    }

    void make_ready() {
        nxh_io_set(kServo, 1);
        nxh_job_set(true, true);
        if (profile_->skill_gate) {
            nxh_skill_send(4, 0, 1, "ROS-START");
            nxh_skill_send(5, 0, 1, "ROS-START");
        }
        nxh_advance_ms(50); // the status poll sees the inputs
        ASSERT_TRUE(motion_ready()) << "the controller did not become motion-ready";
    }

    // Start IncMoveTask as the motion connection does: priority 1, the Controller as argument.
    void start_task() {
        auto entry_fn = MODULE_SYM(Ros_MotionServer_IncMoveLoopStart);
        int tid = -1;
        ASSERT_EQ(0, nxh_run_as_task(
                         [&] { tid = nxCreateTask(1, 0, entry_fn, nxh_arg(ctrl_), 0, 0, 0, 0, 0, 0, 0, 0, 0); },
                         3, 100));
        ASSERT_GE(tid, 0);
        ASSERT_GE(nxh_console_find("IncMoveTask Started\r"), 0);
        moves_from_ = nxh_move_log().size();
    }

    void append(int group, std::vector<Entry> entries) {
        auto fn = MODULE_SYM(Ros_MotionServer_AddPulseIncPointToQ);
        std::vector<int> ok;
        ASSERT_EQ(0, nxh_run_as_task(
                         [&] {
                             for (Entry &e : entries) {
                                 ok.push_back(fn(ctrl_, group, &e));
                             }
                         },
                         3, 100));
        for (size_t i = 0; i < ok.size(); i++) {
            EXPECT_EQ(1, ok[i]) << "append " << i << " to group " << group;
        }
    }

    // The move calls since the task started.
    std::vector<nxh_move_rec> moves() {
        std::vector<nxh_move_rec> all = nxh_move_log();
        return std::vector<nxh_move_rec>(all.begin() + static_cast<long>(moves_from_), all.end());
    }
    // The move calls grouped by the clock tick in which they were made.
    std::vector<std::vector<nxh_move_rec>> cycles() {
        std::vector<std::vector<nxh_move_rec>> out;
        for (const nxh_move_rec &m : moves()) {
            if (out.empty() || out.back().front().tick != m.tick) {
                out.emplace_back();
            }
            out.back().push_back(m);
        }
        return out;
    }
    // Advance until n cycles have made their calls (false when max_ms passed first).
    bool run_cycles(size_t n, double max_ms = 1000) {
        return nxh_run_until([&] { return cycles().size() >= n; }, max_ms);
    }
    // Axis 0 of group g of every cycle's first call.
    std::vector<int32_t> sent(int g = 0) {
        std::vector<int32_t> out;
        for (const auto &c : cycles()) {
            out.push_back(c.front().grp[g].pos[0]);
        }
        return out;
    }

    int32_t cmd(int g, int axis = 0) {
        int32_t pos[8];
        nxh_robot_cmd(g, pos);
        return pos[axis];
    }

    bool motion_ready() { return MODULE_SYM(Ros_Controller_IsMotionReady)(ctrl_) != 0; }
    bool pfl_active() { return MODULE_SYM(Ros_Controller_IsPflActive)(ctrl_) != 0; }
    int subcode() { return MODULE_SYM(Ros_Controller_GetNotReadySubcode)(ctrl_); }
    int queue_count(int g) { return DriverTest::queue_count(ctrl_, g); }

    // Console lines about failed moves.
    std::vector<std::string> move_lines() {
        std::vector<std::string> out;
        for (const auto &line : nxh_console_lines()) {
            if (line.text.find("IncrementMove returned") != std::string::npos) {
                out.push_back(line.text);
            }
        }
        return out;
    }

    // A move meets energy-saving mode (the controller wakes 100 ms later, and the retry that is
    // taken goes out late); clear_after_ms after the first failed move, a queue clear asks the
    // task to drop the group's backlog. When the task acknowledges, the position a trajectory
    // start reads must hold every move the controller took: the first one and the late one.
    // With explored, every schedule of the clear and what follows it up to the acknowledgement is
    // explored (explore.h).
    void late_move_and_drop(double clear_after_ms, bool explored = false) {
        const int32_t start = cmd(0);
        ASSERT_NO_FATAL_FAILURE(start_task());
        ASSERT_NO_FATAL_FAILURE(append(0, on_grid({5, 5, 5, 5, 5, 5, 5, 5})));
        ASSERT_TRUE(run_cycles(1));
        nxh_eco(true);
        nxh_advance_ms(clear_after_ms);

        auto clear = MODULE_SYM(Ros_MotionServer_ClearQ);
        const MotionTrajectoryState *trajectory = MODULE_SYM(Ros_MotionServer_GetTrajectoryState)(0);
        nxh_explore(explored);
        ASSERT_EQ(0, nxh_run_as_task([&] { clear(ctrl_, 0); }, 3, 100));
        const UINT32 request = trajectory->discardRequest;
        const bool acknowledged = nxh_run_until([&] { return trajectory->discardDone == request; }, 1000);
        nxh_explore(false);
        ASSERT_TRUE(acknowledged) << "never acknowledged";

        const std::vector<nxh_move_rec> made = moves();
        ASSERT_FALSE(made.empty());
        EXPECT_EQ(0, made.back().result) << "acknowledged before the retries ended";
        int32_t taken = 0;
        for (const nxh_move_rec &m : made) {
            taken += m.result == 0 ? m.grp[0].pos[0] : 0;
        }
        EXPECT_EQ(10, taken) << "the first move and the late one";
        EXPECT_EQ(start + taken, cmd(0)) << "acknowledged before the late move had executed";
    }

    Controller *ctrl_ = nullptr;
    size_t moves_from_ = 0;
};

// ---- merging -----------------------------------------------------------------------------------

struct SentCycle {
    int32_t pulses; // axis 0
    int32_t merged; // axis 1: every entry carries 1 there
    int tool, frame, user;
};
struct MergeCase {
    const char *name;
    std::vector<Entry> entries;
    std::vector<SentCycle> cycles;
};

Entry tagged(int32_t time, int32_t inc0, int tool, int frame = 0x80, int user = 0) {
    Entry e = entry(time, inc0, tool, frame, user);
    e.inc[1] = 1;
    return e;
}

void PrintTo(const MergeCase &c, std::ostream *os) { *os << c.name; }

class IncMoveMergeTest : public IncMoveTest, public ::testing::WithParamInterface<MergeCase> {};

// The group's last consumed time starts at 0. An entry is merged into the cycle when its time
// lies within one period after that time and it carries the cycle's tag.
TEST_P(IncMoveMergeTest, TakesEntriesDueInOnePeriodWithTheSameTag) {
    const MergeCase &c = GetParam();
    ASSERT_NO_FATAL_FAILURE(begin(nxh_reference_profile()));
    ASSERT_NO_FATAL_FAILURE(start_task());
    int32_t start = cmd(0);
    ASSERT_NO_FATAL_FAILURE(append(0, c.entries));

    // The cycles that take entries, then one that settles the last move, then idle.
    ASSERT_TRUE(run_cycles(c.cycles.size() + 1));
    nxh_advance_ms(10 * kPeriodMs);
    auto got = cycles();
    ASSERT_EQ(c.cycles.size() + 1, got.size()) << c.name;
    int32_t total = 0;
    for (size_t i = 0; i < c.cycles.size(); i++) {
        const NX_GRP_POS_INFO &g = got[i].front().grp[0];
        SCOPED_TRACE(std::string(c.name) + ", cycle " + std::to_string(i + 1));
        EXPECT_EQ(c.cycles[i].pulses, g.pos[0]);
        EXPECT_EQ(c.cycles[i].merged, g.pos[1]);
        EXPECT_EQ(c.cycles[i].tool, g.pos_tag.data[2]);
        EXPECT_EQ(c.cycles[i].frame, g.pos_tag.data[3]);
        EXPECT_EQ(c.cycles[i].user, g.pos_tag.data[4]);
        total += c.cycles[i].pulses;
    }
    // The settling cycle of an empty queue: nothing to send, the tag of an empty queue.
    const NX_GRP_POS_INFO &last = got.back().front().grp[0];
    EXPECT_EQ(0, last.pos[0]);
    EXPECT_EQ(0, last.pos_tag.data[2]);
    EXPECT_EQ(0x80, last.pos_tag.data[3]);
    EXPECT_EQ(0, last.pos_tag.data[4]);
    EXPECT_EQ(start + total, cmd(0));
}

INSTANTIATE_TEST_SUITE_P(
    Merge, IncMoveMergeTest,
    ::testing::Values(
        // A point at 10 ms and one at 20 ms interpolated on a 4 ms grid: the point's own short
        // step (10) goes out with the next grid step (12), keeping the robot on the grid.
        MergeCase{"grid",
                  {tagged(4, 4, 0), tagged(8, 8, 0), tagged(10, 10, 0), tagged(12, 12, 0), tagged(16, 16, 0)},
                  {{4, 1, 0, 0x80, 0}, {8, 1, 0, 0x80, 0}, {22, 2, 0, 0x80, 0}, {16, 1, 0, 0x80, 0}}},
        MergeCase{"same_tool_within_period", {tagged(2, 5, 3), tagged(4, 7, 3)}, {{12, 2, 3, 0x80, 0}}},
        MergeCase{"tool_change", {tagged(2, 5, 3), tagged(4, 7, 4)}, {{5, 1, 3, 0x80, 0}, {7, 1, 4, 0x80, 0}}},
        MergeCase{"frame_change", {tagged(2, 5, 3), tagged(4, 7, 3, 0x81)},
                  {{5, 1, 3, 0x80, 0}, {7, 1, 3, 0x81, 0}}},
        MergeCase{"user_change", {tagged(2, 5, 3, 0x80, 0), tagged(4, 7, 3, 0x80, 2)},
                  {{5, 1, 3, 0x80, 0}, {7, 1, 3, 0x80, 2}}},
        // 3 lies before the time consumed when its cycle starts (4): never merged, taken alone.
        MergeCase{"earlier_than_consumed", {tagged(4, 1, 0), tagged(8, 2, 0), tagged(3, 3, 0)},
                  {{1, 1, 0, 0x80, 0}, {2, 1, 0, 0x80, 0}, {3, 1, 0, 0x80, 0}}},
        // 13 lies 5 ms after the time consumed before its cycle (8): one past the period, so it
        // waits for the next cycle, unlike 12 in the grid row.
        MergeCase{"just_over_one_period", {tagged(4, 1, 0), tagged(8, 2, 0), tagged(10, 3, 0), tagged(13, 4, 0)},
                  {{1, 1, 0, 0x80, 0}, {2, 1, 0, 0x80, 0}, {3, 1, 0, 0x80, 0}, {4, 1, 0, 0x80, 0}}}),
    [](const ::testing::TestParamInfo<MergeCase> &p) { return std::string(p.param.name); });

// ---- catch-up -----------------------------------------------------------------------------------

struct CatchUpCase {
    const char *name;
    std::vector<int32_t> incs;        // axis-0 pulses of entries on the 4 ms grid
    std::vector<int> dropped;         // cycles (1-based) whose move the controller skips
    std::vector<int32_t> sent;        // axis 0 sent in each cycle until the task is idle
};

void PrintTo(const CatchUpCase &c, std::ostream *os) { *os << c.name; }

class IncMoveCatchUpTest : public IncMoveTest, public ::testing::WithParamInterface<CatchUpCase> {};

// Pulses the controller accepted but did not execute are sent again, never faster per cycle than
// they were first sent, while the group skips its queue; in the end the robot stands exactly
// where the entries lead.
TEST_P(IncMoveCatchUpTest, ResendsMissedPulsesAtTheirFirstSpeed) {
    const CatchUpCase &c = GetParam();
    ASSERT_NO_FATAL_FAILURE(begin(nxh_reference_profile()));
    ASSERT_NO_FATAL_FAILURE(start_task());
    int32_t start = cmd(0);
    ASSERT_NO_FATAL_FAILURE(append(0, on_grid(c.incs)));

    for (size_t cycle = 1; cycle <= c.sent.size(); cycle++) {
        bool drop = false;
        for (int d : c.dropped) {
            drop = drop || d == static_cast<int>(cycle);
        }
        if (drop) {
            nxh_move_drop(1);
        }
        ASSERT_TRUE(run_cycles(cycle)) << c.name << ": cycle " << cycle;
    }
    nxh_advance_ms(10 * kPeriodMs);
    EXPECT_EQ(c.sent, sent()) << c.name;
    int32_t total = 0;
    for (int32_t inc : c.incs) {
        total += inc;
    }
    EXPECT_EQ(start + total, cmd(0)) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    CatchUp, IncMoveCatchUpTest,
    ::testing::Values(
        // Cycle 1's move is lost: cycle 2 re-sends 10 and skips the queue for cycle 3, which
        // sends the rest of the backlog; the last cycle settles with 0.
        CatchUpCase{"one_lost", {10, 10, 10, 10}, {1}, {10, 10, 10, 10, 10, 0}},
        CatchUpCase{"one_lost_backwards", {-10, -10, -10, -10}, {1}, {-10, -10, -10, -10, -10, 0}},
        // The lost 20 goes out again at 20, then the 30 taken meanwhile at 30.
        CatchUpCase{"growing_steps", {10, 20, 30, 40}, {2}, {10, 20, 20, 30, 40, 0}},
        CatchUpCase{"two_lost_in_a_row", {10, 10, 10, 10}, {1, 2}, {10, 10, 10, 10, 10, 10, 0}},
        // The re-sent 10 of cycle 3 is lost too: the group keeps skipping its queue until both
        // lost steps are made up, and only then takes the 20.
        CatchUpCase{"lost_again_while_catching_up", {10, 10, 10, 20, 30}, {1, 3}, {10, 10, 10, 10, 10, 20, 30, 0}},
        CatchUpCase{"nothing_lost", {7, 8, 9}, {}, {7, 8, 9, 0}}),
    [](const ::testing::TestParamInfo<CatchUpCase> &p) { return std::string(p.param.name); });

// A backlog is dropped when the controller stops being motion-ready: pulses lost before the stop
// are not sent when motion resumes.
TEST_F(IncMoveTest, IdleCycleDropsTheBacklog) {
    ASSERT_NO_FATAL_FAILURE(begin(nxh_reference_profile()));
    ASSERT_NO_FATAL_FAILURE(start_task());
    int32_t start = cmd(0);
    ASSERT_NO_FATAL_FAILURE(append(0, on_grid({10})));
    nxh_move_drop(1);
    ASSERT_TRUE(run_cycles(1));
    // Before the next cycle the job stops waiting for ROS and a status update sees it: the task
    // goes idle with 10 pulses unexecuted.
    nxh_job_set(true, false);
    auto update = MODULE_SYM(Ros_Controller_StatusUpdate);
    ASSERT_EQ(0, nxh_run_as_task([&] { update(ctrl_); }, 3, 100));
    ASSERT_FALSE(motion_ready());
    nxh_advance_ms(50);
    ASSERT_EQ(1u, cycles().size());
    ASSERT_NO_FATAL_FAILURE(make_ready());
    ASSERT_NO_FATAL_FAILURE(append(0, {entry(8, 5), entry(12, 5)})); // the trajectory goes on
    ASSERT_TRUE(run_cycles(4));
    nxh_advance_ms(10 * kPeriodMs);
    EXPECT_EQ(std::vector<int32_t>({10, 5, 5, 0}), sent());
    EXPECT_EQ(start + 10, cmd(0));
}

// ---- command-position reads (issue 5, fault 5) --------------------------------------------------

// A failed read leaves the group's last position and backlog alone: that cycle sends only the
// queue's pulses, and the next good read settles both cycles. A read that gave zeros would make
// the far-off robot chase the origin.
TEST_F(IncMoveTest, FailedPositionReadKeepsPositionAndBacklog) {
    ASSERT_NO_FATAL_FAILURE(begin(nxh_reference_profile()));
    const int32_t far[8] = {100000, -50000, 0, 0, 0, 0, 0, 0};
    nxh_robot_set_pos(0, far);
    ASSERT_NO_FATAL_FAILURE(start_task());
    ASSERT_NO_FATAL_FAILURE(append(0, on_grid({10, 10, 10, 10})));
    ASSERT_TRUE(run_cycles(1));
    int rule = nxh_inject(failing(NXH_FN_GET_PULSE_POS, -1));
    ASSERT_TRUE(run_cycles(2));
    EXPECT_EQ(1, nxh_rule_hits(rule)) << "cycle 2's read failed";
    ASSERT_TRUE(run_cycles(5));
    nxh_advance_ms(10 * kPeriodMs);
    EXPECT_EQ(std::vector<int32_t>({10, 10, 10, 10, 0}), sent());
    for (const auto &c : cycles()) {
        EXPECT_EQ(0, c.front().grp[0].pos[1]) << "axis 1 has nothing to catch up";
    }
    EXPECT_EQ(100040, cmd(0));
    EXPECT_EQ(-50000, cmd(0, 1));
}

// The task's first read fails and the queue already holds entries: the first good read becomes
// the starting point instead of a position of zeros.
TEST_F(IncMoveTest, FirstGoodReadIsTheStartingPoint) {
    ASSERT_NO_FATAL_FAILURE(begin(nxh_reference_profile()));
    const int32_t far[8] = {100000, 0, 0, 0, 0, 0, 0, 0};
    nxh_robot_set_pos(0, far);
    ASSERT_NO_FATAL_FAILURE(append(0, on_grid({10, 10, 10})));
    int rule = nxh_inject(failing(NXH_FN_GET_PULSE_POS, -1));
    ASSERT_NO_FATAL_FAILURE(start_task());
    EXPECT_EQ(1, nxh_rule_hits(rule)) << "the task's first read failed";
    ASSERT_TRUE(run_cycles(4));
    nxh_advance_ms(10 * kPeriodMs);
    EXPECT_EQ(std::vector<int32_t>({10, 10, 10, 0}), sent());
    EXPECT_EQ(100030, cmd(0));
}

// A read that fails while the task is idle leaves the group's position unknown. Here the move of
// the last cycle before the idle stretch (the robot job's "ROS-STOP" on the older controller, which
// keeps what is queued) is executed meanwhile; every idle read fails. The first good read after
// the stretch is the new starting point, so that move is not taken for an unexecuted one and sent
// back.
TEST_F(IncMoveTest, FailedIdleReadsLeaveThePositionUnknown) {
    ASSERT_NO_FATAL_FAILURE(begin("older"));
    ASSERT_NO_FATAL_FAILURE(start_task());
    int32_t start = cmd(0);
    ASSERT_NO_FATAL_FAILURE(append(0, on_grid({10})));
    ASSERT_TRUE(run_cycles(1));

    nxh_rule fail = failing(NXH_FN_GET_PULSE_POS, -1);
    fail.times = -1;
    int rule = nxh_inject(fail);
    nxh_skill_send(4, 0, 1, "ROS-STOP");
    ASSERT_TRUE(nxh_run_until([&] { return !motion_ready(); }, 100));
    nxh_advance_ms(14 * kPeriodMs);
    EXPECT_GE(nxh_rule_hits(rule), 14) << "the idle reads failed";
    EXPECT_EQ(1u, cycles().size()) << "no move while idle";
    ASSERT_NO_FATAL_FAILURE(append(0, {entry(8, 5), entry(12, 5), entry(16, 5)}));

    // Reads work again from the moment the controller is ready, before the next cycle.
    nxh_skill_send(4, 0, 1, "ROS-START");
    ASSERT_TRUE(nxh_run_until([&] { return motion_ready(); }, 100));
    nxh_inject_clear();
    ASSERT_TRUE(run_cycles(5));
    nxh_advance_ms(10 * kPeriodMs);
    EXPECT_EQ(std::vector<int32_t>({10, 5, 5, 5, 0}), sent());
    EXPECT_EQ(start + 25, cmd(0));
}

// ---- extreme pulses (issue 21) -----------------------------------------------------------------

struct ExtremeCase {
    const char *name;
    int32_t start;              // axis 0's command position when the task starts
    std::vector<Entry> entries; // queued before the first cycle
    int lost;                   // the first n moves are accepted but never executed
    bool read_fails;            // cycle 2's position read fails
    std::vector<int32_t> sent;  // axis 0 sent in each cycle until the task is idle
    int32_t end;                // axis 0's command position at the end
};

void PrintTo(const ExtremeCase &c, std::ostream *os) { *os << c.name; }

class IncMoveExtremeTest : public IncMoveTest, public ::testing::WithParamInterface<ExtremeCase> {};

constexpr int32_t kTwoBillion = 2000000000;
constexpr int64_t kTwoBillions = int64_t{2} * kTwoBillion; // two steps: more than 32 bits hold

// Steps near the 32-bit limit: two of them add up to more than a 32-bit pulse count holds,
// whether taken together from the queue, handed over between two good reads, left unexecuted or
// executed between them. What the move record cannot carry in one cycle goes out in the next, and
// the robot ends exactly where the entries lead (its 32-bit position counter wraps like the
// controller's).
TEST_P(IncMoveExtremeTest, SumsBeyondThirtyTwoBitsArriveExactly) {
    const ExtremeCase &c = GetParam();
    ASSERT_NO_FATAL_FAILURE(begin(nxh_reference_profile()));
    const int32_t start[8] = {c.start, 0, 0, 0, 0, 0, 0, 0};
    nxh_robot_set_pos(0, start);
    ASSERT_NO_FATAL_FAILURE(start_task());
    ASSERT_NO_FATAL_FAILURE(append(0, c.entries));
    if (c.lost > 0) {
        nxh_move_drop(c.lost);
    }
    ASSERT_TRUE(run_cycles(1));
    int rule = c.read_fails ? nxh_inject(failing(NXH_FN_GET_PULSE_POS, -1)) : -1;
    ASSERT_TRUE(run_cycles(c.sent.size()));
    if (c.read_fails) {
        EXPECT_EQ(1, nxh_rule_hits(rule)) << "cycle 2's read failed";
    }
    nxh_advance_ms(10 * kPeriodMs);
    EXPECT_EQ(c.sent, sent()) << c.name;
    EXPECT_EQ(c.end, cmd(0)) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Extreme, IncMoveExtremeTest,
    ::testing::Values(
        // Cycle 3's read finds the robot 4e9 pulses on: both steps were executed, nothing is
        // missing.
        ExtremeCase{"failed_read_between_executed_steps", -kTwoBillion, on_grid({kTwoBillion, kTwoBillion}),
                    0, true, {kTwoBillion, kTwoBillion, 0}, kTwoBillion},
        // Neither step was executed: a backlog of 4e9, sent again at the steps' own 2e9.
        ExtremeCase{"failed_read_between_lost_steps", -kTwoBillion, on_grid({kTwoBillion, kTwoBillion}), 2,
                    true, {kTwoBillion, kTwoBillion, kTwoBillion, kTwoBillion, 0}, kTwoBillion},
        // Two entries in one cycle: the record carries the largest 32-bit value, the rest follows.
        ExtremeCase{"merged_steps", -kTwoBillion, {entry(2, kTwoBillion), entry(4, kTwoBillion)}, 0, false,
                    {INT32_MAX, static_cast<int32_t>(kTwoBillions - INT32_MAX), 0}, kTwoBillion},
        ExtremeCase{"merged_steps_backwards", kTwoBillion, {entry(2, -kTwoBillion), entry(4, -kTwoBillion)}, 0,
                    false, {INT32_MIN, static_cast<int32_t>(-kTwoBillions - INT32_MIN), 0}, -kTwoBillion}),
    [](const ::testing::TestParamInfo<ExtremeCase> &p) { return std::string(p.param.name); });

// ---- idle cycles --------------------------------------------------------------------------------

// No move call while nothing is queued, nor while entries wait on a controller that is not
// motion-ready; the entries go out once it is.
TEST_F(IncMoveTest, NoMoveCallWhenIdle) {
    ASSERT_NO_FATAL_FAILURE(begin(nxh_reference_profile()));
    ASSERT_NO_FATAL_FAILURE(start_task());
    nxh_advance_ms(200);
    EXPECT_TRUE(moves().empty());

    nxh_job_set(true, false);
    nxh_advance_ms(50);
    ASSERT_FALSE(motion_ready());
    ASSERT_NO_FATAL_FAILURE(append(0, on_grid({3, 4})));
    nxh_advance_ms(200);
    EXPECT_TRUE(moves().empty());

    nxh_job_set(true, true);
    ASSERT_TRUE(run_cycles(3));
    nxh_advance_ms(200);
    EXPECT_EQ(std::vector<int32_t>({3, 4, 0}), sent());
}

// ---- queue-lock time-out --------------------------------------------------------------------------

class IncMoveFamilyTest : public IncMoveTest, public ::testing::WithParamInterface<std::string> {};

// A group whose queue lock times out takes nothing that cycle and keeps its tag; the other group
// moves as usual, and the entries of the first go out in the next cycle.
TEST_P(IncMoveFamilyTest, QueueLockTimeOutCostsOneCycle) {
    ASSERT_NO_FATAL_FAILURE(begin(GetParam(), "two-groups"));
    int32_t start0 = cmd(0), start1 = cmd(1);
    // The queue locks are the first semaphores the start-up makes, one per group in group order.
    const std::vector<int> locks = queue_locks();
    ASSERT_GE(locks.size(), 2u);
    ASSERT_NO_FATAL_FAILURE(start_task());
    ASSERT_NO_FATAL_FAILURE(append(0, {entry(4, 1, 2)}));
    ASSERT_NO_FATAL_FAILURE(append(1, {entry(4, 5, 7)}));
    ASSERT_TRUE(run_cycles(1));

    // Before the next tick: group 1's next entry waits behind a lock the test holds.
    ASSERT_NO_FATAL_FAILURE(append(0, {entry(8, 2, 2)}));
    ASSERT_NO_FATAL_FAILURE(append(1, {entry(8, 6, 9)}));
    nxh_sem_hold(locks[1]);
    ASSERT_TRUE(run_cycles(2, 2 * profile_->queue_lock_timeout_ticks));
    nxh_sem_release(locks[1]);
    ASSERT_TRUE(run_cycles(4));
    nxh_advance_ms(10 * kPeriodMs);

    auto got = cycles();
    ASSERT_EQ(4u, got.size());
    const nxh_move_rec &late = got[1].front();
    // The cycle after cycle 1 waited the build's whole time-out for group 1's lock.
    EXPECT_DOUBLE_EQ(got[0].front().t_ms + kPeriodMs + profile_->queue_lock_timeout_ticks * nxh_cfg().tick_ms,
                     late.t_ms);
    EXPECT_GE(nxh_console_find("ERROR: Can't get data from queue. Queue is locked up.\r"), 0);
    EXPECT_EQ(2, late.grp[0].pos[0]);
    EXPECT_EQ(2, late.grp[0].pos_tag.data[2]);
    EXPECT_EQ(0, late.grp[1].pos[0]);
    EXPECT_EQ(7, late.grp[1].pos_tag.data[2]) << "a group that took nothing keeps its tag";
    const nxh_move_rec &next = got[2].front();
    EXPECT_EQ(0, next.grp[0].pos[0]);
    EXPECT_EQ(0, next.grp[0].pos_tag.data[2]);
    EXPECT_EQ(0x80, next.grp[0].pos_tag.data[3]);
    EXPECT_EQ(6, next.grp[1].pos[0]);
    EXPECT_EQ(9, next.grp[1].pos_tag.data[2]);
    EXPECT_EQ(0, got[3].front().grp[1].pos[0]);
    EXPECT_EQ(0u, nxh_counters().double_moves) << "the late move is not sent again in its tick";
    // The robot went without a move for every tick of the wait, and the clock counted each once.
    EXPECT_EQ(static_cast<uint64_t>(profile_->queue_lock_timeout_ticks * nxh_cfg().tick_ms / kPeriodMs),
              nxh_counters().missed_ticks);
    EXPECT_EQ(start0 + 3, cmd(0));
    EXPECT_EQ(start1 + 11, cmd(1));
}

// Group 0's lock is held until the has-data test has timed out on it: that counts as data, the
// cycle goes on and group 1's entry goes out with a late move. The next cycle reads positions
// only after the late move was executed, so nothing is sent twice.
TEST_F(IncMoveTest, UnreadableQueueCountCountsAsData) {
    ASSERT_NO_FATAL_FAILURE(begin(nxh_reference_profile(), "two-groups"));
    const std::vector<int> locks = queue_locks();
    ASSERT_GE(locks.size(), 2u);
    int32_t start1 = cmd(1);
    ASSERT_NO_FATAL_FAILURE(start_task());
    ASSERT_NO_FATAL_FAILURE(append(1, {entry(4, 5), entry(8, 5)}));
    nxh_sem_hold(locks[0]);
    double t0 = nxh_now_ms();
    double timeout_ms = profile_->queue_lock_timeout_ticks * nxh_cfg().tick_ms;
    const char *count_text = "ERROR: Unable to access queue count.  Queue is locked up!\r";
    ASSERT_TRUE(nxh_run_until([&] { return nxh_console_find(count_text) >= 0; }, 2 * timeout_ms));
    nxh_sem_release(locks[0]);
    ASSERT_TRUE(run_cycles(3));
    nxh_advance_ms(10 * kPeriodMs);

    EXPECT_GE(moves().front().t_ms - t0, timeout_ms);
    EXPECT_LT(nxh_console_find("ERROR: Can't get data from queue. Queue is locked up.\r"), 0)
        << "the take found the lock free";
    EXPECT_EQ(std::vector<int32_t>({5, 5, 0}), sent(1));
    EXPECT_EQ(0u, nxh_counters().double_moves);
    EXPECT_EQ(start1 + 10, cmd(1));
}

// ---- the move call of each build ----------------------------------------------------------------

// Every group's pulses go out in the same cycle: one call for all groups, or on the older
// controller one call per skill id with its groups, and the robot ends on the entries' sum.
TEST_P(IncMoveFamilyTest, MovesEveryGroupEachCycle) {
    ASSERT_NO_FATAL_FAILURE(begin(GetParam(), "two-groups"));
    int32_t start0[8], start1[8];
    nxh_robot_cmd(0, start0);
    nxh_robot_cmd(1, start1);
    ASSERT_NO_FATAL_FAILURE(start_task());
    std::vector<Entry> arm, track;
    for (int32_t t = 4; t <= 12; t += 4) {
        Entry e = entry(t, 1);
        for (int a = 0; a < 6; a++) {
            e.inc[a] = a + 1;
        }
        arm.push_back(e);
        track.push_back(entry(t, 7));
    }
    ASSERT_NO_FATAL_FAILURE(append(0, arm));
    ASSERT_NO_FATAL_FAILURE(append(1, track));
    ASSERT_TRUE(run_cycles(4));
    nxh_advance_ms(20 * kPeriodMs);

    auto got = cycles();
    ASSERT_EQ(4u, got.size()) << "three cycles with entries and one that settles";
    for (size_t i = 0; i < got.size(); i++) {
        SCOPED_TRACE("cycle " + std::to_string(i + 1));
        const auto &calls = got[i];
        if (mei_moves(*profile_)) {
            ASSERT_EQ(2u, calls.size());
            EXPECT_TRUE(calls[0].mei);
            EXPECT_EQ(4, calls[0].skill_id);
            EXPECT_EQ(1u, calls[0].ctrl_grp);
            EXPECT_EQ(5, calls[1].skill_id);
            EXPECT_EQ(2u, calls[1].ctrl_grp);
            EXPECT_EQ(0, memcmp(calls[0].grp, calls[1].grp, sizeof calls[0].grp)) << "the same record twice";
        } else {
            ASSERT_EQ(1u, calls.size());
            EXPECT_FALSE(calls[0].mei);
            EXPECT_EQ(3u, calls[0].ctrl_grp);
        }
        EXPECT_EQ(0x3F, calls[0].grp[0].pos_tag.data[0]) << "six axes";
        EXPECT_EQ(0x01, calls[0].grp[1].pos_tag.data[0]) << "one axis";
        for (const auto &call : calls) {
            EXPECT_EQ(0, call.result);
        }
        int32_t want = i < 3 ? 1 : 0;
        for (int a = 0; a < 6; a++) {
            EXPECT_EQ(want * (a + 1), calls[0].grp[0].pos[a]);
        }
        EXPECT_EQ(want * 7, calls[0].grp[1].pos[0]);
    }
    for (int a = 0; a < 6; a++) {
        EXPECT_EQ(start0[a] + 3 * (a + 1), cmd(0, a));
    }
    EXPECT_EQ(start1[0] + 21, cmd(1, 0));
}

INSTANTIATE_TEST_SUITE_P(Family, IncMoveFamilyTest, ::testing::ValuesIn(one_profile_per_family()),
                         profile_test_name);

// The older controller on a dual-arm system: the first skill id moves both arms' first and third
// groups (mask 5), the second skill id the second group.
TEST_F(IncMoveTest, OlderDualArmMovesUnderBothSkillIds) {
    ASSERT_NO_FATAL_FAILURE(begin("older", "dual-arm"));
    int32_t start[3];
    for (int g = 0; g < 3; g++) {
        start[g] = cmd(g);
    }
    ASSERT_NO_FATAL_FAILURE(start_task());
    for (int g = 0; g < 3; g++) {
        ASSERT_NO_FATAL_FAILURE(append(g, {entry(4, g + 1), entry(8, g + 1)}));
    }
    ASSERT_TRUE(run_cycles(3));
    nxh_advance_ms(10 * kPeriodMs);
    auto got = cycles();
    ASSERT_EQ(3u, got.size());
    for (const auto &calls : got) {
        ASSERT_EQ(2u, calls.size());
        EXPECT_EQ(4, calls[0].skill_id);
        EXPECT_EQ(5u, calls[0].ctrl_grp);
        EXPECT_EQ(5, calls[1].skill_id);
        EXPECT_EQ(2u, calls[1].ctrl_grp);
    }
    for (int g = 0; g < 3; g++) {
        EXPECT_EQ(start[g] + 2 * (g + 1), cmd(g)) << "group " << g;
    }
    EXPECT_EQ(0u, nxh_counters().double_moves);
}

// ---- failed moves ---------------------------------------------------------------------------------

enum class Cause { Inject, EstopOpen, HoldOn };

struct FailCase {
    const char *name;
    nxh_family family;        // the build family the row belongs to
    const char *robot;
    Cause cause;
    int result;               // injected into the first move call
    std::vector<std::string> lines; // console lines about the failure
    bool pfl_latched;         // the PFL latch is set afterwards
    int calls;                // move calls made in the failing cycle
};

std::vector<FailCase> fail_cases() {
    std::vector<FailCase> out;
    for (nxh_family f : {NXH_FAMILY_CURRENT, NXH_FAMILY_COMPACT}) {
        out.push_back({"bad_data", f, "pfl", Cause::Inject, -3,
                       {"nxExRcsIncrementMove returned: -3 (ctrl_grp = 1)\r"}, false, 1});
        out.push_back({"unready_pfl", f, "pfl", Cause::Inject, -1,
                       {"nxExRcsIncrementMove returned UNREADY: -1 (Could be PFL Active)\r"}, true, 1});
        out.push_back({"unready_pfl_estop", f, "pfl", Cause::EstopOpen, -1, {}, false, 1});
        out.push_back({"unready_pfl_hold", f, "pfl", Cause::HoldOn, -1, {}, false, 1});
        out.push_back({"unready_no_pfl", f, "default", Cause::Inject, -1,
                       {"nxExRcsIncrementMove returned: -1\r"}, false, 1});
        out.push_back({"pfl_active", f, "pfl", Cause::Inject, -19,
                       {"nxExRcsIncrementMove returned PFL Active\r"}, true, 1});
        out.push_back({"pfl_active_no_pfl", f, "default", Cause::Inject, -19,
                       {"nxExRcsIncrementMove returned: -19\r"}, false, 1});
        out.push_back({"other", f, "pfl", Cause::Inject, -7, {"nxExRcsIncrementMove returned: -7\r"}, false, 1});
    }
    for (nxh_family f : {NXH_FAMILY_PREVIOUS, NXH_FAMILY_POWERPC}) {
        out.push_back({"bad_data", f, "pfl", Cause::Inject, -3,
                       {"nxExRcsIncrementMove returned: -3 (ctrl_grp = 1)\r"}, false, 1});
        out.push_back({"unready", f, "pfl", Cause::Inject, -1, {"nxExRcsIncrementMove returned: -1\r"}, false, 1});
        out.push_back({"pfl_active", f, "pfl", Cause::Inject, -19, {"nxExRcsIncrementMove returned: -19\r"}, false, 1});
        out.push_back({"energy_saving_no_retry", f, "pfl", Cause::Inject, -20,
                       {"nxExRcsIncrementMove returned: -20\r"}, false, 1});
    }
    out.push_back({"bad_data", NXH_FAMILY_OLDER, "default", Cause::Inject, -3,
                   {"nxMeiIncrementMove returned: -3 (ctrl_grp = 1)\r"}, false, 1});
    out.push_back({"other", NXH_FAMILY_OLDER, "default", Cause::Inject, -1,
                   {"nxMeiIncrementMove returned: -1\r"}, false, 1});
    // The second skill id's move is still made after the first one failed.
    out.push_back({"first_of_two_fails", NXH_FAMILY_OLDER, "two-groups", Cause::Inject, -3,
                   {"nxMeiIncrementMove returned: -3 (ctrl_grp = 1)\r"}, false, 2});
    return out;
}

void PrintTo(const FailCase &c, std::ostream *os) { *os << nxh_family_name(c.family) << " " << c.name; }

class IncMoveFailTest : public IncMoveTest, public ::testing::WithParamInterface<FailCase> {};

// A failed move prints the build's text, sets the PFL latch where the row says, and stops: the
// queues are emptied and the controller stays not motion-ready, so no move follows.
TEST_P(IncMoveFailTest, ErrorStop) {
    const FailCase &c = GetParam();
    std::string profile = profile_of_family(c.family);
    if (profile.empty()) {
        GTEST_SKIP() << "no " << nxh_family_name(c.family) << " build in this tree";
    }
    ASSERT_NO_FATAL_FAILURE(begin(profile, c.robot));
    ASSERT_NO_FATAL_FAILURE(start_task());
    ASSERT_NO_FATAL_FAILURE(append(0, on_grid({1, 1, 1, 1, 1, 1, 1, 1, 1, 1})));
    ASSERT_TRUE(run_cycles(1));
    ASSERT_EQ(0, moves().back().result);
    size_t before = moves().size();

    nxh_fn fn = mei_moves(*profile_) ? NXH_FN_MEI_INCMOVE : NXH_FN_EXRCS_INCMOVE;
    switch (c.cause) {
    case Cause::Inject:
        nxh_inject(failing(fn, c.result));
        break;
    case Cause::EstopOpen:
        nxh_model_auto(false); // the circuit opens, nothing else changes
        nxh_io_set(kEstopPp, 0);
        break;
    case Cause::HoldOn:
        nxh_io_set(kHold, 1);
        break;
    }
    ASSERT_TRUE(nxh_run_until([&] { return moves().size() > before; }, 100));
    nxh_advance_ms(200);

    auto got = moves();
    ASSERT_EQ(before + static_cast<size_t>(c.calls), got.size()) << "no move after the failed cycle";
    EXPECT_EQ(c.result, got[before].result);
    for (size_t i = before + 1; i < got.size(); i++) {
        EXPECT_EQ(0, got[i].result) << "the second skill id's move";
        EXPECT_EQ(2u, got[i].ctrl_grp);
    }
    EXPECT_EQ(c.lines, move_lines());
    EXPECT_EQ(c.pfl_latched, pfl_active());
    EXPECT_FALSE(motion_ready());
    EXPECT_EQ(0, queue_count(0)) << "the stop empties the queues";
    if (c.cause == Cause::Inject) {
        EXPECT_EQ(c.pfl_latched ? 5011 : 5012, subcode());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Build, IncMoveFailTest, ::testing::ValuesIn(fail_cases()),
    [](const ::testing::TestParamInfo<FailCase> &p) {
        return std::string(nxh_family_name(p.param.family)) + "_" + p.param.name;
    });

// ---- energy-saving mode (builds with the full result table) ----------------------------------------

class IncMoveEcoTest : public IncMoveTest, public ::testing::WithParamInterface<std::string> {};

// The controller wakes 100 ms after a move met energy-saving mode. The same record is sent again
// at once and then every 50 ms without waiting for the clock; the third retry is taken, nothing
// is printed and motion goes on.
TEST_P(IncMoveEcoTest, RetryThatSucceeds) {
    ASSERT_NO_FATAL_FAILURE(begin(GetParam()));
    ASSERT_NO_FATAL_FAILURE(start_task());
    int32_t start = cmd(0);
    ASSERT_NO_FATAL_FAILURE(append(0, on_grid({1, 2, 3})));
    ASSERT_TRUE(run_cycles(1));
    nxh_eco(true);
    ASSERT_TRUE(nxh_run_until([&] { return moves().size() >= 7; }, 1000));
    nxh_advance_ms(10 * kPeriodMs);

    // Cycle 1, the energy-saving cycle's four calls, cycle 3 and the settling cycle.
    auto got = moves();
    ASSERT_EQ(7u, got.size());
    std::vector<int> results;
    std::vector<int32_t> pulses;
    for (const auto &m : got) {
        results.push_back(m.result);
        pulses.push_back(m.grp[0].pos[0]);
    }
    EXPECT_EQ(std::vector<int>({0, -20, -20, -20, 0, 0, 0}), results);
    EXPECT_EQ(std::vector<int32_t>({1, 2, 2, 2, 2, 3, 0}), pulses);
    for (size_t i = 2; i <= 4; i++) {
        EXPECT_EQ(0, memcmp(got[i].grp, got[1].grp, sizeof got[1].grp)) << "the same record again";
    }
    EXPECT_DOUBLE_EQ(got[1].t_ms, got[2].t_ms);
    EXPECT_DOUBLE_EQ(got[1].t_ms + 50, got[3].t_ms);
    EXPECT_DOUBLE_EQ(got[1].t_ms + 100, got[4].t_ms);
    EXPECT_TRUE(move_lines().empty());
    EXPECT_TRUE(motion_ready());
    EXPECT_EQ(0u, nxh_counters().double_moves) << "the late move is not sent again in its tick";
    EXPECT_EQ(start + 6, cmd(0));
}

// A queue clear during the retries (as a trajectory start makes one) asks the task to drop the
// group's backlog; a start then waits for the acknowledgement before it reads the position. The
// move finally taken went out late and executes only at the next tick, so the task waits one more
// tick before it acts on the request: when it acknowledges, every move it made has executed.
TEST_P(IncMoveEcoTest, ADropAskedForDuringTheRetriesIsAcknowledgedAfterTheLateMoveExecuted) {
    ASSERT_NO_FATAL_FAILURE(begin(GetParam()));
    late_move_and_drop(15 * kPeriodMs);
}

// The same under every schedule of the reference build's tasks (explore.h), the clear coming 1 ms
// before the retry that is taken, so that its steps and the late move's interleave.
TEST_F(IncMoveTest, ADropAskedForAsTheRetriesEndIsAcknowledgedAfterTheLateMoveUnderEverySchedule) {
    explore([this] {
        ASSERT_NO_FATAL_FAILURE(start_sched_driver());
        ASSERT_TRUE(boot());
        ctrl_ = running_controller();
        ASSERT_NE(nullptr, ctrl_);
        ASSERT_NO_FATAL_FAILURE(make_ready());
        late_move_and_drop(99, true);
    });
}

// A controller that never wakes: 100 retries 50 ms apart, then the text and the error stop.
TEST_P(IncMoveEcoTest, RetryThatNeverSucceeds) {
    ASSERT_NO_FATAL_FAILURE(begin(GetParam(), "default", [](nxh_config &cfg) { cfg.eco_wake_ms = NXH_NEVER; }));
    ASSERT_NO_FATAL_FAILURE(start_task());
    ASSERT_NO_FATAL_FAILURE(append(0, on_grid({1, 2, 3})));
    ASSERT_TRUE(run_cycles(1));
    nxh_eco(true);
    ASSERT_TRUE(nxh_run_until([&] { return !move_lines().empty(); }, 6000));
    nxh_advance_ms(200);

    auto got = moves();
    ASSERT_EQ(102u, got.size());
    for (size_t i = 1; i < got.size(); i++) {
        EXPECT_EQ(-20, got[i].result);
    }
    EXPECT_DOUBLE_EQ(got[1].t_ms + 99 * 50, got.back().t_ms);
    EXPECT_EQ(std::vector<std::string>({"nxExRcsIncrementMove returned Eco mode enabled\r"}), move_lines());
    EXPECT_FALSE(motion_ready());
    EXPECT_EQ(0, queue_count(0));
}

// A retry that fails otherwise ends the retries; its code is not printed, and the error stop
// follows.
TEST_P(IncMoveEcoTest, RetryThatFailsOtherwise) {
    ASSERT_NO_FATAL_FAILURE(begin(GetParam()));
    ASSERT_NO_FATAL_FAILURE(start_task());
    ASSERT_NO_FATAL_FAILURE(append(0, on_grid({1, 2, 3})));
    ASSERT_TRUE(run_cycles(1));
    nxh_inject(failing(NXH_FN_EXRCS_INCMOVE, -20));
    nxh_inject(failing(NXH_FN_EXRCS_INCMOVE, -3));
    ASSERT_TRUE(nxh_run_until([&] { return moves().size() >= 3; }, 100));
    nxh_advance_ms(200);

    auto got = moves();
    ASSERT_EQ(3u, got.size());
    EXPECT_EQ(-20, got[1].result);
    EXPECT_EQ(-3, got[2].result);
    EXPECT_DOUBLE_EQ(got[1].t_ms, got[2].t_ms);
    EXPECT_TRUE(move_lines().empty());
    EXPECT_FALSE(motion_ready());
    EXPECT_EQ(5012, subcode());
}

// The families with the energy-saving retry (the full result table), as far as this tree builds
// them.
std::vector<std::string> eco_profiles() {
    return one_profile_per_family(
        [](const nxh_profile &p) { return p.move_result_table == NXH_MOVE_RESULT_TABLE_FULL; });
}

INSTANTIATE_TEST_SUITE_P(Family, IncMoveEcoTest, ::testing::ValuesIn(eco_profiles()), profile_test_name);

} // namespace
