// The simulated robot: increment moves and when they execute, positions, feedback, coupling,
// speed and the speed-feedback registers as the module reads them.
#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "host_fixture.h"

namespace {

using pulses = std::array<int32_t, 8>;

constexpr uint32_t SERVO = 50073, OPERATING = 50070, HOLD = 50071, PLAY = 50054, REMOTE = 80011;
constexpr uint32_t ECO = 50727, PFL_STOP = 81702, PFL_ESCAPE = 81703;

// A move record for the groups of ctrl_grp, every group with the same pulses and six axes.
NX_EXPOS_DATA move_of(uint32_t ctrl_grp, const pulses &pos, UCHAR mask = 0x3F) {
    NX_EXPOS_DATA d{};
    d.ctrl_grp = ctrl_grp;
    for (int g = 0; g < NX_MAX_MOVE_GROUPS; g++) {
        d.grp_pos_info[g].pos_tag.data[0] = mask;
        d.grp_pos_info[g].pos_tag.data[3] = NX_MOVE_FRAME_PULSE;
        for (int a = 0; a < 8; a++) {
            d.grp_pos_info[g].pos[a] = pos[static_cast<size_t>(a)];
        }
    }
    return d;
}

int move(uint32_t ctrl_grp, const pulses &pos, UCHAR mask = 0x3F) {
    NX_EXPOS_DATA d = move_of(ctrl_grp, pos, mask);
    return nxExRcsIncrementMove(&d);
}

pulses cmd(int grp) {
    pulses p;
    nxh_robot_cmd(grp, p.data());
    return p;
}

pulses fb(int grp) {
    pulses p;
    nxh_robot_fb(grp, p.data());
    return p;
}

pulses sdk_read(int (*read)(NX_CTRL_GRP_SEND_DATA *, NX_PULSE_POS_RSP_DATA *), int grp_id) {
    NX_CTRL_GRP_SEND_DATA send{};
    send.sCtrlGrp = static_cast<SHORT>(grp_id);
    NX_PULSE_POS_RSP_DATA rsp{};
    EXPECT_EQ(0, read(&send, &rsp));
    pulses p;
    for (size_t a = 0; a < 8; a++) {
        p[a] = rsp.lPos[a];
    }
    return p;
}

// RAW model with every input the moves need: the tests set single inputs on top.
void ready_raw() {
    nxh_model_auto(false);
    nxh_io_set(SERVO, 1);
    nxh_io_set(OPERATING, 1);
}

void use_robot(const char *name) {
    nxh_robot_desc desc;
    ASSERT_TRUE(nxh_robot_desc_named(name, nxh_cfg().family, &desc));
    nxh_profile_apply(desc);
}

// Time of the next interpolation tick is a multiple of 4 ms (the period of every robot here).
void to_next_tick() {
    double now = nxh_now_ms();
    nxh_advance_ms(4.0 * (std::floor(now / 4.0 + 1e-9) + 1) - now);
}

// The module's reading of a speed register pair (two's complement): pulses per second.
enum axis_kind { ROTARY, LINEAR, INVALID };
int32_t module_reads(uint32_t reg, axis_kind kind, float factor) {
    uint32_t raw = static_cast<uint32_t>(nxh_io_get(1000000 + reg + 1)) << 16 | nxh_io_get(1000000 + reg);
    double v = static_cast<double>(static_cast<int32_t>(raw));
    if (kind == ROTARY) {
        v = v / 10000.0 * 0.0174533 * factor;
    } else if (kind == LINEAR) {
        v = v / 1000000.0 * factor;
    }
    return static_cast<int32_t>(v);
}

// Pulses per radian and per metre from gear and encoder data, in the module's precision.
float pulses_per_rad(int32_t gn, int32_t gd, int32_t er) {
    float ratio = static_cast<float>(gn) / static_cast<float>(gd);
    return std::fabs(static_cast<float>(1.0 / ((static_cast<double>(ratio) / er) * 2.0 * M_PI)));
}

float pulses_per_m(int32_t gn, int32_t er) {
    return std::fabs(static_cast<float>(
        1.0 / ((static_cast<double>(static_cast<float>(gn)) / 1000000.0) / static_cast<float>(er))));
}

} // namespace

// ---- move acceptance ----------------------------------------------------------------------------------

namespace {

struct accept_row {
    const char *name;
    const char *robot;
    std::vector<std::pair<uint32_t, uint16_t>> inputs; // set on top of a ready controller
    uint32_t ctrl_grp;
    int result;
};

// Test names and failure messages show the row's name.
void PrintTo(const accept_row &row, std::ostream *os) { *os << row.name; }

class MoveAcceptance : public HostTest, public ::testing::WithParamInterface<accept_row> {};

// Rows with two causes pin the order of the checks.
const accept_row kAcceptRows[] = {
    {"ready", "default", {}, 1, 0},
    {"group bit beyond the robot", "default", {}, 3, NX_MOVE_BAD_DATA},
    {"group bit beyond the robot in eco", "default", {{ECO, 1}}, 2, NX_MOVE_BAD_DATA},
    {"energy saving", "default", {{ECO, 1}}, 1, NX_MOVE_ENERGY_SAVING},
    {"energy saving and PFL stop", "pfl", {{ECO, 1}, {PFL_STOP, 1}}, 1, NX_MOVE_ENERGY_SAVING},
    {"PFL stop", "pfl", {{PFL_STOP, 1}}, 1, NX_MOVE_PFL_ACTIVE},
    {"PFL escape", "pfl", {{PFL_ESCAPE, 1}}, 1, NX_MOVE_PFL_ACTIVE},
    {"PFL stop and servo off", "pfl", {{PFL_STOP, 1}, {SERVO, 0}}, 1, NX_MOVE_PFL_ACTIVE},
    {"PFL input without PFL", "default", {{PFL_STOP, 1}}, 1, 0},
    {"servo off", "default", {{SERVO, 0}}, 1, NX_MOVE_NOT_READY},
    {"hold", "default", {{HOLD, 1}}, 1, NX_MOVE_NOT_READY},
    {"pendant e-stop", "default", {{80026, 0}}, 1, NX_MOVE_NOT_READY},
    {"minor alarm", "default", {{50011, 1}}, 1, NX_MOVE_NOT_READY},
    {"error", "default", {{50014, 1}}, 1, NX_MOVE_NOT_READY},
    {"teach", "default", {{PLAY, 0}}, 1, NX_MOVE_NOT_READY},
    {"local", "default", {{REMOTE, 0}}, 1, NX_MOVE_NOT_READY},
    {"job not running", "default", {{OPERATING, 0}}, 1, NX_MOVE_NOT_READY},
};

} // namespace

TEST_P(MoveAcceptance, AnswersByControllerStateAndMovesOnlyWhenAccepted) {
    const accept_row &row = GetParam();
    start();
    use_robot(row.robot);
    ready_raw();
    for (const auto &in : row.inputs) {
        nxh_io_set(in.first, in.second);
    }
    const pulses pos = {10, -20, 30, 0, 0, 5, 0, 0};
    EXPECT_EQ(row.result, move(row.ctrl_grp, pos));
    to_next_tick();
    EXPECT_EQ(row.result == 0 ? pos : pulses{}, cmd(0));
    auto log = nxh_move_log();
    ASSERT_EQ(1u, log.size());
    EXPECT_EQ(row.result, log[0].result);
    EXPECT_EQ(row.result == 0, log[0].executed);
    EXPECT_EQ(NX_MOVE_FRAME_PULSE, log[0].grp[0].pos_tag.data[3]);
}

INSTANTIATE_TEST_SUITE_P(Robot, MoveAcceptance, ::testing::ValuesIn(kAcceptRows),
                         [](const auto &row) { return test_name_of(row.param.name); });

TEST_F(HostTest, EnergySavingEndsAfterItsWakeTime) {
    start([](nxh_config &c) { c.eco_wake_ms = 120; });
    NX_SERVO_POWER_SEND_DATA on{1, 0};
    NX_STD_RSP_DATA rsp{};
    ASSERT_EQ(0, nxSetServoPower(&on, &rsp));
    nxh_advance_ms(100);
    NX_START_JOB_SEND_DATA job{};
    strcpy(job.cJobName, "INIT_ROS");
    ASSERT_EQ(0, nxStartJob(&job, &rsp));
    nxh_advance_ms(100);
    nxh_eco(true);
    // The module retries every 50 ms with the same pulses, without waiting for the clock.
    const pulses pos = {7, 0, 0, 0, 0, 0, 0, 0};
    std::vector<int> results;
    for (int i = 0; i < 4; i++) {
        results.push_back(move(1, pos));
        nxh_advance_ms(50);
    }
    EXPECT_EQ((std::vector<int>{-20, -20, -20, 0}), results);
    EXPECT_EQ(pos, cmd(0)) << "only the accepted retry moves the robot";
}

TEST_F(HostTest, EnergySavingDoesNotWakeByItselfInRawMode) {
    start();
    ready_raw();
    nxh_io_set(ECO, 1);
    EXPECT_EQ(NX_MOVE_ENERGY_SAVING, move(1, pulses{}));
    nxh_advance_ms(1000);
    EXPECT_EQ(1, nxh_io_get(ECO));
}

// ---- execution and feedback ---------------------------------------------------------------------------

TEST_F(HostTest, MoveExecutesAtTheNextTickAndFeedbackTrails) {
    start();
    ready_raw();
    to_next_tick();
    uint64_t tick = nxh_interp_tick_count();
    ASSERT_EQ(0, move(1, {10, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(pulses{}, sdk_read(nxGetPulsePos, 0)) << "not before the tick";
    to_next_tick();
    EXPECT_EQ((pulses{10, 0, 0, 0, 0, 0, 0, 0}), sdk_read(nxGetPulsePos, 0));
    EXPECT_EQ(pulses{}, sdk_read(nxGetFBPulsePos, 0)) << "feedback trails by one tick";
    to_next_tick();
    EXPECT_EQ((pulses{10, 0, 0, 0, 0, 0, 0, 0}), sdk_read(nxGetFBPulsePos, 0));

    nxh_robot_fb_lag(0);
    ASSERT_EQ(0, move(1, {5, 1, 0, 0, 0, 0, 0, 0}));
    to_next_tick();
    EXPECT_EQ((pulses{15, 1, 0, 0, 0, 0, 0, 0}), fb(0));

    nxh_robot_fb_lag(3);
    ASSERT_EQ(0, move(1, {1, 0, 0, 0, 0, 0, 0, 0}));
    for (int i = 0; i < 3; i++) {
        to_next_tick();
        EXPECT_EQ(15, fb(0)[0]) << "tick " << i;
    }
    to_next_tick();
    EXPECT_EQ(16, fb(0)[0]);

    auto log = nxh_move_log();
    ASSERT_EQ(3u, log.size());
    EXPECT_EQ(tick, log[0].tick);
    EXPECT_EQ(tick + 2, log[1].tick);
}

// The counters a benchmark reads to find the ticks the robot stood still inside a motion: ticks
// that executed a move, the first and the last of them, and a reset that starts them afresh.
TEST_F(HostTest, CountersGiveTheTicksThatMovedAndStartAfresh) {
    start();
    ready_raw();
    to_next_tick();
    nxh_counters_reset();
    const uint64_t t0 = nxh_interp_tick_count();
    ASSERT_EQ(0, move(1, {1, 0, 0, 0, 0, 0, 0, 0}));
    to_next_tick(); // t0 + 1 moves
    to_next_tick(); // t0 + 2 stands still
    ASSERT_EQ(0, move(1, {1, 0, 0, 0, 0, 0, 0, 0}));
    ASSERT_EQ(0, move(1, {1, 0, 0, 0, 0, 0, 0, 0}));
    to_next_tick(); // t0 + 3 moves twice
    to_next_tick();
    nxh_counters_rec c = nxh_counters();
    EXPECT_EQ(2u, c.moved_ticks);
    EXPECT_EQ(t0 + 1, c.first_moved_tick);
    EXPECT_EQ(t0 + 3, c.last_moved_tick);
    EXPECT_EQ(1u, c.double_moves);
    EXPECT_EQ(4u, c.clock_ticks);

    nxh_counters_reset();
    c = nxh_counters();
    EXPECT_EQ(0u, c.moved_ticks);
    EXPECT_EQ(0u, c.first_moved_tick);
    EXPECT_EQ(0u, c.double_moves);
    EXPECT_EQ(0u, c.clock_ticks);
    ASSERT_EQ(0, move(1, {1, 0, 0, 0, 0, 0, 0, 0}));
    to_next_tick();
    c = nxh_counters();
    EXPECT_EQ(1u, c.moved_ticks);
    EXPECT_EQ(t0 + 5, c.first_moved_tick);
    EXPECT_EQ(1u, c.clock_ticks);
}

// Missed ticks are counted from the robot's side: a task that waits on the clock and then moves
// (as the driver's increment-move task does every tick it has an entry due) meant its move for
// the tick after the one its wait answered, and each tick the move came after is missed, once,
// whatever held the task up. A hold-up between the clock's answer and the move is what a stopped
// process does to the task (its ticks pass while it cannot run); a task that comes back to the
// clock late is the old overrun, which misses a tick only when its move then comes too late. A
// cycle with nothing to move counts nothing, though the robot stands still.
TEST_F(HostTest, MissedTicksCountEveryTickAMoveWasDueAndDidNotCome) {
    start(); // 4 ms interpolation period, 1 ms system ticks
    ready_raw();
    struct cycle {
        int hold_ms;  // between the clock's answer and the first move
        int moves;    // 0: nothing queued this cycle
        int late_ms;  // after the moves, before the next wait on the clock
    };
    struct scenario {
        const char *name;
        std::vector<cycle> cycles;
        uint64_t missed, still, overruns;
    };
    const scenario scenarios[] = {
        {"on time", {{0, 1, 0}, {0, 1, 0}, {0, 1, 0}, {0, 1, 0}}, 0, 0, 0},
        // Woken at tick T, moves after tick T + 7: ticks T + 1 to T + 7 stand still.
        {"held up 30 ms before its move", {{0, 1, 0}, {30, 1, 0}, {0, 1, 0}, {0, 1, 0}}, 7, 7, 1},
        {"held up 30 ms, two moves in its cycle", {{0, 1, 0}, {30, 2, 0}, {0, 1, 0}, {0, 1, 0}}, 7, 7, 1},
        // The second hold-up starts from a cycle the clock answered at once: its ticks count
        // from where the first one's stopped.
        {"held up 10 ms twice in a row", {{0, 1, 0}, {10, 1, 0}, {10, 1, 0}, {0, 1, 0}, {0, 1, 0}}, 4, 4, 2},
        {"back at the clock 10 ms late", {{0, 1, 10}, {0, 1, 0}, {0, 1, 0}}, 1, 1, 1},
        {"back at the clock 6 ms late, its move still in time", {{0, 1, 6}, {0, 1, 0}, {0, 1, 0}}, 0, 0, 1},
        {"nothing queued for two cycles", {{0, 1, 0}, {0, 0, 0}, {0, 0, 0}, {0, 1, 0}}, 0, 2, 0},
    };
    for (const scenario &sc : scenarios) {
        SCOPED_TRACE(sc.name);
        to_next_tick();
        nxh_counters_reset();
        ASSERT_EQ(0, nxh_run_as_task([&] {
                      for (const cycle &c : sc.cycles) {
                          ASSERT_EQ(0, nxClkAnnounce(1));
                          if (c.hold_ms > 0) {
                              nxTaskDelay(c.hold_ms);
                          }
                          for (int m = 0; m < c.moves; m++) {
                              ASSERT_EQ(0, move(1, {1, 0, 0, 0, 0, 0, 0, 0}));
                          }
                          if (c.late_ms > 0) {
                              nxTaskDelay(c.late_ms);
                          }
                      }
                  },
                  1, 1000));
        to_next_tick(); // the last move is executed
        const nxh_counters_rec c = nxh_counters();
        ASSERT_GT(c.moved_ticks, 0u);
        EXPECT_EQ(sc.missed, c.missed_ticks);
        EXPECT_EQ(sc.still, c.last_moved_tick - c.first_moved_tick + 1 - c.moved_ticks);
        EXPECT_EQ(sc.overruns, c.clock_overruns);
    }
}

TEST_F(HostTest, DroppedAndInjectedMovesAnswerWithoutMoving) {
    start();
    ready_raw();
    const pulses pos = {10, 0, 0, 0, 0, 0, 0, 0};
    std::vector<int> results;
    auto send = [&] {
        results.push_back(move(1, pos));
        to_next_tick();
    };
    nxh_move_drop(2);
    send();
    send();
    nxh_rule no_effect;
    no_effect.fn = NXH_FN_EXRCS_INCMOVE;
    no_effect.result = 0;
    no_effect.no_effect = true;
    nxh_inject(no_effect);
    send();
    send();
    nxh_rule refused;
    refused.fn = NXH_FN_EXRCS_INCMOVE;
    refused.result = NX_MOVE_NOT_READY;
    nxh_inject(refused);
    send();
    send();
    EXPECT_EQ((std::vector<int>{0, 0, 0, 0, -1, 0}), results);
    std::vector<bool> executed;
    for (const auto &rec : nxh_move_log()) {
        executed.push_back(rec.executed);
    }
    EXPECT_EQ((std::vector<bool>{false, false, false, true, false, true}), executed);
    EXPECT_EQ(20, cmd(0)[0]);
}

namespace {

struct strict_row {
    const char *name;
    bool strict;
    int result;
    uint64_t overspeed, mask, twice;
};

void PrintTo(const strict_row &row, std::ostream *os) { *os << row.name; }

class StrictMoves : public HostTest, public ::testing::WithParamInterface<strict_row> {};

// Each row sends: a move at the group's limit (1000 pulses per 4 ms), one pulse over it, one
// pulse on axis 6 outside the six-axis mask, and two moves in one tick.
const strict_row kStrictRows[] = {
    {"counted", false, 0, 1, 1, 1},
    {"refused", true, NX_MOVE_BAD_DATA, 1, 1, 1},
};

} // namespace

TEST_P(StrictMoves, OverdrivingIsCountedAndRefusedWhenStrict) {
    const strict_row &row = GetParam();
    start([&row](nxh_config &c) { c.strict_moves = row.strict; });
    ready_raw();
    EXPECT_EQ(0, move(1, {1000, -1000, 0, 0, 0, 0, 0, 0}));
    to_next_tick();
    EXPECT_EQ(row.result, move(1, {0, -1001, 0, 0, 0, 0, 0, 0}));
    to_next_tick();
    EXPECT_EQ(row.result, move(1, {0, 0, 0, 0, 0, 0, 1, 0}));
    to_next_tick();
    EXPECT_EQ(0, move(1, {1, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(row.result, move(1, {1, 0, 0, 0, 0, 0, 0, 0}));
    to_next_tick();
    nxh_counters_rec c = nxh_counters();
    EXPECT_EQ(row.overspeed, c.overspeed);
    EXPECT_EQ(row.mask, c.mask_violations);
    EXPECT_EQ(row.twice, c.double_moves);
    int32_t extra = row.strict ? 0 : 1;
    EXPECT_EQ((pulses{1001 + extra, -1000 - 1001 * extra, 0, 0, 0, 0, extra, 0}), cmd(0));
}

INSTANTIATE_TEST_SUITE_P(Robot, StrictMoves, ::testing::ValuesIn(kStrictRows),
                         [](const auto &row) { return test_name_of(row.param.name); });

TEST_F(HostTest, OlderControllerMovesEachGroupUnderItsSkillId) {
    start([](nxh_config &c) { c.family = NXH_FAMILY_OLDER; });
    use_robot("dual-arm");
    ready_raw();
    NX_EXPOS_DATA d = move_of(5, {3, 0, 0, 0, 0, 0, 0, 0}, 0x7F);
    d.grp_pos_info[1].pos[0] = 4;
    d.grp_pos_info[2].pos[0] = 5;
    ASSERT_EQ(0, nxMeiIncrementMove(4, &d));
    d.ctrl_grp = 2;
    ASSERT_EQ(0, nxMeiIncrementMove(5, &d));
    d.ctrl_grp = 8;
    EXPECT_EQ(NX_MOVE_BAD_DATA, nxMeiIncrementMove(5, &d)) << "no fourth group";
    to_next_tick();
    EXPECT_EQ(3, cmd(0)[0]);
    EXPECT_EQ(4, cmd(1)[0]);
    EXPECT_EQ(5, cmd(2)[0]);
    EXPECT_EQ(0u, nxh_counters().double_moves) << "the two calls address different groups";
    auto log = nxh_move_log();
    ASSERT_EQ(3u, log.size());
    EXPECT_TRUE(log[0].mei);
    EXPECT_EQ(4, log[0].skill_id);
    EXPECT_EQ(5u, log[0].ctrl_grp);
    EXPECT_EQ(5, log[1].skill_id);
}

// ---- positions and group ids -----------------------------------------------------------------------

TEST_F(HostTest, PositionReadsAndGroupNumbersFollowTheConfiguredIds) {
    start();
    use_robot("two-groups"); // R1 (id 0) and B1 (id 8)
    const int32_t r1[8] = {1, 2, 3, 4, 5, 6, 0, 0}, b1[8] = {-77, 0, 0, 0, 0, 0, 0, 0};
    nxh_robot_set_pos(0, r1);
    nxh_robot_set_pos(1, b1);
    EXPECT_EQ(pulses({1, 2, 3, 4, 5, 6, 0, 0}), sdk_read(nxGetFBPulsePos, 0));
    EXPECT_EQ(-77, sdk_read(nxGetPulsePos, 8)[0]);

    const std::pair<int, int> ids[] = {{0, 0}, {8, 1}, {1, -1}, {16, -1}, {-1, -1}, {39, -1}};
    for (const auto &id : ids) {
        EXPECT_EQ(id.second, nxCtrlGrpId2GrpNo(id.first)) << "id " << id.first;
    }

    NX_CTRL_GRP_SEND_DATA send{};
    send.sCtrlGrp = 1;
    NX_PULSE_POS_RSP_DATA rsp;
    memset(&rsp, 0x5A, sizeof rsp);
    EXPECT_EQ(-1, nxGetPulsePos(&send, &rsp));
    EXPECT_EQ(-1, nxGetFBPulsePos(&send, &rsp));
    EXPECT_EQ(0x5A5A5A5A, rsp.lPos[0]) << "an unknown id leaves the record";
}

TEST_F(HostTest, CouplingIsUndoneByTheModuleCorrection) {
    start();
    // Slot 0: axis 2 (1-based) drives axis 3 with ratio 1000 / 2000; slot 1: axis 3 drives
    // axis 4 with ratio 1000 / 1000, so slot 1 sees what slot 0 left.
    const int32_t slots[2][3] = {{2, 3, 2000}, {3, 4, 1000}};
    for (int s = 0; s < 2; s++) {
        nxh_prm_set(NX_PRM_RCxG, 1, 84 + s, slots[s][0]);
        nxh_prm_set(NX_PRM_RCxG, 1, 92 + s, slots[s][1]);
        nxh_prm_set(NX_PRM_RCxG, 1, 100 + s, slots[s][2]);
    }
    nxh_robot_coupling(true);
    nxh_robot_fb_lag(0);
    // The last non-zero row lies beyond 2^24 pulses, where the module's single precision rounds.
    const pulses positions[] = {
        {0, 101, 500, -7, 0, 0, 0, 0}, {0, -333, -1, 12345, 9, 0, 0, 0}, {0, 0, 16777217, 5, 0, 0, 0, 0}, {}};
    for (const pulses &want : positions) {
        nxh_robot_set_pos(0, want.data());
        to_next_tick();
        pulses p = fb(0);
        for (int s = 0; s < 2; s++) {
            int src = slots[s][0] - 1, dst = slots[s][1] - 1;
            float ratio = 1000.0f / static_cast<float>(slots[s][2]);
            p[static_cast<size_t>(dst)] -= static_cast<int32_t>(static_cast<float>(p[static_cast<size_t>(src)]) * ratio);
        }
        EXPECT_EQ(want, p) << "corrected feedback of command " << want[1] << "," << want[2];
    }
    nxh_robot_set_pos(0, positions[0].data());
    to_next_tick();
    EXPECT_EQ((pulses{0, 101, 550, 493, 0, 0, 0, 0}), fb(0)) << "raw feedback carries the coupling";
}

TEST_F(HostTest, FeedbackOffsetShowsAtOnceWithoutSpeed) {
    start();
    ready_raw();
    nxh_robot_fb_offset(0, 2, 31);
    EXPECT_EQ(31, fb(0)[2]);
    EXPECT_EQ(0, cmd(0)[2]);
    NX_GRP_AXES_T vel;
    for (int tick = 0; tick < 2; tick++) {
        to_next_tick();
        EXPECT_EQ(31, fb(0)[2]) << "the offset stays";
        ASSERT_EQ(0, nxSvsGetVelTrqFb(&vel, nullptr));
        EXPECT_EQ(0, vel[0][2]) << "tick " << tick;
    }
}

// ---- speed ---------------------------------------------------------------------------------------------

TEST_F(HostTest, SpeedComesFromFeedbackPerGroupRow) {
    start([](nxh_config &c) { c.family = NXH_FAMILY_POWERPC; });
    use_robot("two-groups"); // B1 is id 4 on this controller: the velocity row is still 1
    ready_raw();
    NX_EXPOS_DATA d = move_of(3, {1000, -500, 0, 0, 0, 0, 0, 0}, 0x3F);
    d.grp_pos_info[1].pos[0] = 3;
    d.grp_pos_info[1].pos[1] = 0;
    d.grp_pos_info[1].pos_tag.data[0] = 0x1;
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(0, nxExRcsIncrementMove(&d));
        to_next_tick();
    }
    NX_GRP_AXES_T vel;
    memset(vel, 0x5A, sizeof vel);
    NX_TRQ_CTL_VAL trq;
    trq.unit = TRQ_NEWTON_METER;
    ASSERT_EQ(0, nxSvsGetVelTrqFb(&vel, &trq));
    EXPECT_EQ(2500000, vel[0][0]) << "250000 pulses/s in 0.1 pulse/s";
    EXPECT_EQ(-1250000, vel[0][1]);
    EXPECT_EQ(7500, vel[1][0]);
    EXPECT_EQ(0, vel[4][0]) << "rows are group numbers, not ids";
    EXPECT_EQ(TRQ_NEWTON_METER, trq.unit);

    nxh_robot_speed_override(0, 0, -42);
    to_next_tick();
    ASSERT_EQ(0, nxSvsGetVelTrqFb(&vel, nullptr));
    EXPECT_EQ(-420, vel[0][0]);
    nxh_robot_speed_override(0, 0, INT32_MIN);
    to_next_tick();
    ASSERT_EQ(0, nxSvsGetVelTrqFb(&vel, nullptr));
    EXPECT_EQ(0, vel[0][0]) << "override off: the robot stands";
}

TEST_F(HostTest, SpeedRegistersReadBackExactly) {
    start();
    use_robot("two-groups"); // group 1 is a linear track
    const float ptor = pulses_per_rad(1, 100, 8192), ptom = pulses_per_m(20000, 8192);
    struct axis_case {
        int grp, axis;
        axis_kind kind;
        float factor;
    } axes[] = {{0, 0, ROTARY, ptor}, {0, 5, ROTARY, ptor}, {1, 0, LINEAR, ptom}, {0, 7, INVALID, 1}};
    const int32_t speeds[] = {0, 1, -1, 2, -2, 7, -7, 999, 4096, -65536, 123457, 250000, -250000, 5000000};
    for (int32_t speed : speeds) {
        for (const axis_case &a : axes) {
            nxh_robot_speed_override(a.grp, a.axis, speed);
        }
        to_next_tick();
        for (const axis_case &a : axes) {
            uint32_t reg = static_cast<uint32_t>(50 + 16 * a.grp + 2 * a.axis);
            EXPECT_EQ(speed, module_reads(reg, a.kind, a.factor))
                << "group " << a.grp << " axis " << a.axis << " speed " << speed;
        }
    }
    nxh_robot_speed_override(0, 0, -1);
    to_next_tick();
    EXPECT_EQ(0xFFFF, nxh_io_get(1000000 + 51)) << "a negative speed is a two's complement pair";
}

TEST_F(HostTest, SpeedRegistersStayUntouchedWithTheFunctionOff) {
    start();
    nxh_prm_set(NX_PRM_S1CxG, 1, 335, 0);
    nxh_robot_speed_override(0, 0, 250000);
    to_next_tick();
    EXPECT_EQ(0, nxh_io_get(1000050));
    EXPECT_EQ(0, nxh_io_get(1000051));
}
