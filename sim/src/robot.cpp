// robot.cpp - the simulated robot: command and feedback pulses per group, increment moves,
// speed and the speed-feedback registers.
//
// How it works. Each configured group has a command position and a pending increment. An
// accepted increment move only adds to the pending increment; the next interpolation tick then
// runs, in this order and before any nxClkAnnounce waiter wakes:
//   1. execute: command += pending, pending = 0 (so a move accepted in cycle k shows in the
//      command position that cycle k+1 reads);
//   2. feedback: the command of fb_lag_ticks ticks ago, raised by the coupling of the group's
//      correction slots when coupling is on, plus the test's offsets;
//   3. speed per axis: (fb(t) - fb(t - P)) * 1000 / P pulses/s (P the period in ms), or the
//      test's override; the servo velocity table holds it in 0.1 pulse/s, one row per group
//      number, and for a group whose active speed-feedback switch (S1C 335) is 2 the value goes
//      to the group's M register pairs as the controller encodes it.
//
// The register encoding is chosen so that the module's reading gives exactly the speed back:
// the module combines a register pair into a 32-bit value v (two's complement), scales it to
// pulses/s (rotary v / 10000 * 0.0174533 * PtoR, linear v / 1000000 * PtoM, invalid axis v) and
// truncates. The host computes the same expression in the same order and picks the v nearest to
// the plain quotient for which the reading is exact.
//
// Move acceptance checks a bad group mask (-3), energy-saving mode (-20, and the controller
// starts to wake), an active PFL stop (-19) and a controller that is not ready to move (-1), in
// that order. These read the I/O image, so they hold in RAW mode too. Over-speed, pulses outside
// the axis mask and a second move for a group within one tick are counted; strict_moves turns
// them into -3. Missed ticks are counted too, from the robot's side: a task that waits on the
// clock and then moves meant its move for the tick after the one its wait answered, and every
// tick the move came after passed without the move that was due (count_missed_ticks).
#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <deque>

#include "model.h"
#include "nxh_internal.h"
#include "nxh_signals.h"

namespace {

using axes_t = std::array<int32_t, NX_MAX_AXES>;

struct group_state {
    axes_t cmd{}, pend{}, fb{}, fb_prev{}, off{};
    std::array<int64_t, NX_MAX_AXES> speed{}; // pulses per second
    axes_t ovr{};                             // INT32_MIN: no override
    std::deque<axes_t> hist;                  // command after each tick, oldest first
    int moves = 0;                            // accepted moves since the last tick
};

struct robot_state {
    std::vector<group_state> groups;
    int lag = 1;
    bool coupling = false;
    int drop = 0;
    bool changed = false; // a test changed the model since the last tick
    nxh_counters_rec counters;
    uint64_t overruns_at_reset = 0, ticks_at_reset = 0; // the clock's counts at nxh_counters_reset
    uint64_t judged_to = 0; // the last tick whose missing move has been counted, or that a move reached
};

robot_state r;

int32_t add32(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

int32_t clamp32(int64_t v) {
    return static_cast<int32_t>(std::max<int64_t>(INT32_MIN, std::min<int64_t>(INT32_MAX, v)));
}

group_state fresh_group(const axes_t &pos) {
    group_state s;
    s.cmd = s.fb = s.fb_prev = pos;
    s.ovr.fill(INT32_MIN);
    s.hist.assign(static_cast<size_t>(r.lag) + 1, pos);
    return s;
}

// The per-group state follows the configured groups (a test may apply another robot).
void ensure_groups() {
    size_t n = static_cast<size_t>(std::max(0, nxh_group_count()));
    while (r.groups.size() < n) {
        r.groups.push_back(fresh_group(axes_t{}));
    }
    r.groups.resize(n);
}

group_state &test_group(const char *what, int grp, int axis = 0) {
    ensure_groups();
    if (grp < 0 || grp >= static_cast<int>(r.groups.size()) || axis < 0 || axis >= NX_MAX_AXES) {
        nxh_fatal("%s: no group %d axis %d (the robot has %zu groups)", what, grp, axis, r.groups.size());
    }
    return r.groups[static_cast<size_t>(grp)];
}

int32_t rc(int grp, int no) { return nxh_prm_get_locked(NX_PRM_RCxG, grp + 1, no, NXH_PRM_ACTIVE); }

// Raw feedback from the position the module should see: the module subtracts, slot by slot,
// the source axis's pulses times 1000 / cr (in single precision, truncated) from the corrected
// axis. Adding the same amounts in reverse slot order undoes that exactly.
void couple(int grp, axes_t &p) {
    for (int slot = NX_MAX_AXES - 1; slot >= 0; slot--) {
        int32_t sa = rc(grp, 84 + slot), ca = rc(grp, 92 + slot), cr = rc(grp, 100 + slot);
        int src = sa - 1, dst = ca - 1;
        if (sa == 0 || cr == 0 || src < 0 || src >= NX_MAX_AXES || dst < 0 || dst >= NX_MAX_AXES ||
            src == dst) {
            continue;
        }
        float ratio = 1000.0f / static_cast<float>(cr);
        p[static_cast<size_t>(dst)] = add32(
            p[static_cast<size_t>(dst)], static_cast<int32_t>(static_cast<float>(p[static_cast<size_t>(src)]) * ratio));
    }
}

// The module's reading of a speed register value (see the file comment).
int64_t register_reading(int64_t v, double ptor, double ptom) {
    double d = static_cast<double>(static_cast<int32_t>(v));
    if (ptor > 0) {
        d = d / 10000.0 * 0.0174533 * ptor;
    } else {
        d = d / 1000000.0 * ptom;
    }
    return static_cast<int64_t>(std::trunc(d));
}

// The register value for a speed of pps pulses/s on an axis of a group.
int32_t speed_register_value(int grp, int axis, int32_t pps) {
    if (nxh_group_max_increment(grp, axis) == 0) {
        return pps; // an axis the module treats as invalid takes the value as it is
    }
    // The module keeps its factors in single precision.
    double ptor = static_cast<float>(nxh_group_pulse_per_rad(grp, axis));
    double ptom = static_cast<float>(nxh_group_pulse_per_m(grp, axis));
    double per_unit = ptor > 0 ? 0.0174533 * ptor / 10000.0 : ptom / 1000000.0;
    if (per_unit <= 0) {
        return 0; // no factor: the module reads 0 whatever the register holds
    }
    double exact = static_cast<double>(pps) / per_unit;
    int64_t centre = static_cast<int64_t>(std::llround(std::max(-2147483648.0, std::min(2147483647.0, exact))));
    int64_t best = centre;
    int64_t best_miss = INT64_MAX;
    double best_dist = 0;
    for (int64_t v = centre - 2; v <= centre + 2; v++) {
        if (v < INT32_MIN || v > INT32_MAX) {
            continue;
        }
        int64_t miss = std::llabs(register_reading(v, ptor, ptom) - pps);
        double dist = std::fabs(static_cast<double>(v) - exact);
        if (miss < best_miss || (miss == best_miss && dist < best_dist)) {
            best = v;
            best_miss = miss;
            best_dist = dist;
        }
    }
    return static_cast<int32_t>(best);
}

void publish_speed_registers(int grp, const group_state &s) {
    if (nxh_prm_get_locked(NX_PRM_S1CxG, grp + 1, 335, NXH_PRM_ACTIVE) != 2) {
        return;
    }
    for (int k = 0; k < NX_MAX_AXES; k++) {
        int32_t reg = nxh_group_speed_register(grp, k);
        if (reg < 0) {
            continue;
        }
        uint32_t v = static_cast<uint32_t>(speed_register_value(grp, k, clamp32(s.speed[static_cast<size_t>(k)])));
        uint32_t addr = 1000000u + static_cast<uint32_t>(reg);
        nxh_io_set_locked(addr, static_cast<uint16_t>(v & 0xFFFFu));
        nxh_io_set_locked(addr + 1, static_cast<uint16_t>(v >> 16));
    }
}

// True when the next tick would change something: a move to execute, feedback still trailing
// the command, a speed that is not yet back to 0, or a change by the test.
bool busy() {
    if (r.changed || r.groups.size() != static_cast<size_t>(std::max(0, nxh_group_count()))) {
        return true;
    }
    for (const group_state &s : r.groups) {
        for (size_t a = 0; a < NX_MAX_AXES; a++) {
            if (s.pend[a] != 0 || (s.ovr[a] == INT32_MIN && s.speed[a] != 0)) {
                return true;
            }
        }
        for (const axes_t &h : s.hist) {
            if (h != s.cmd) {
                return true;
            }
        }
    }
    return false;
}

// A change by the test shows at the next tick.
void changed() {
    r.changed = true;
    nxh_clock_wanted_locked();
}

void tick(uint64_t tick_no) {
    r.changed = false;
    ensure_groups();
    int64_t period_us = nxh_interp_period_us();
    bool moved = std::any_of(r.groups.begin(), r.groups.end(), [](const group_state &s) { return s.moves > 0; });
    if (moved) {
        r.counters.moved_ticks++;
        if (r.counters.first_moved_tick == 0) {
            r.counters.first_moved_tick = tick_no;
        }
        r.counters.last_moved_tick = tick_no;
    }
    for (size_t g = 0; g < r.groups.size(); g++) {
        group_state &s = r.groups[g];
        for (size_t a = 0; a < NX_MAX_AXES; a++) {
            s.cmd[a] = add32(s.cmd[a], s.pend[a]);
            s.pend[a] = 0;
        }
        s.moves = 0;
        s.hist.push_back(s.cmd);
        while (s.hist.size() > static_cast<size_t>(r.lag) + 1) {
            s.hist.pop_front();
        }
        axes_t raw = s.hist.front();
        if (r.coupling) {
            couple(static_cast<int>(g), raw);
        }
        for (size_t a = 0; a < NX_MAX_AXES; a++) {
            s.fb[a] = add32(raw[a], s.off[a]);
            if (s.ovr[a] != INT32_MIN) {
                s.speed[a] = s.ovr[a];
            } else if (period_us > 0) {
                s.speed[a] = (static_cast<int64_t>(s.fb[a]) - s.fb_prev[a]) * 1000000 / period_us;
            } else {
                s.speed[a] = 0;
            }
        }
        s.fb_prev = s.fb;
        publish_speed_registers(static_cast<int>(g), s);
    }
}

// ---- increment moves -----------------------------------------------------------------------------

bool io(uint32_t addr) { return nxh_io_get_locked(addr) != 0; }

bool ready_to_move() {
    for (uint32_t a = NXH_IN_ESTOP_EXTERNAL; a <= NXH_IN_ESTOP_CONTROLLER; a++) {
        if (!io(a)) {
            return false;
        }
    }
    for (uint32_t a = NXH_IN_ALARM_MAJOR; a <= NXH_IN_ERROR; a++) {
        if (io(a)) {
            return false;
        }
    }
    return io(NXH_IN_SERVO_ON) && !io(NXH_IN_HOLD) && io(NXH_IN_PLAY) && io(NXH_IN_REMOTE) &&
           io(NXH_IN_OPERATING);
}

bool pfl_enabled() {
    return nxh_prm_get_locked(NX_PRM_FD, 0, 327, NXH_PRM_ACTIVE) > 0 &&
           nxh_prm_get_locked(NX_PRM_S3D, 0, 353, NXH_PRM_ACTIVE) > 0;
}

int groups_addressable() {
    return std::min(static_cast<int>(r.groups.size()), NX_MAX_MOVE_GROUPS);
}

bool in_mask(uint32_t ctrl_grp, int g) { return (ctrl_grp >> g) & 1u; }

// Count the violations of a move that would be accepted; true when there is one. Each fault
// counts once: a pulse outside the axis mask is a mask violation, not also an over-speed.
bool count_violations(const NX_EXPOS_DATA &d) {
    bool over = false, outside = false, twice = false;
    for (int g = 0; g < groups_addressable(); g++) {
        if (!in_mask(d.ctrl_grp, g)) {
            continue;
        }
        const NX_GRP_POS_INFO &info = d.grp_pos_info[g];
        for (int a = 0; a < NX_MAX_AXES; a++) {
            int64_t pulses = info.pos[a];
            if (!((info.pos_tag.data[0] >> a) & 1u)) {
                outside = outside || pulses != 0;
            } else if (std::llabs(pulses) > nxh_group_max_increment(g, a)) {
                over = true;
            }
        }
        twice = twice || r.groups[static_cast<size_t>(g)].moves > 0;
    }
    r.counters.overspeed += over ? 1 : 0;
    r.counters.mask_violations += outside ? 1 : 0;
    r.counters.double_moves += twice ? 1 : 0;
    return over || outside || twice;
}

// A task that waits on the clock made its cycle's first move at tick now: it reaches the robot
// at tick now + 1, but was meant for tick due. Every tick from due to now therefore had no move
// while the task had one due; those that an earlier late move has not already counted (nor
// reached) are missed ticks. A cycle on time (now + 1 == due) counts none.
void count_missed_ticks(uint64_t due, uint64_t now) {
    const uint64_t from = std::max(due, r.judged_to + 1);
    if (now >= from) {
        r.counters.missed_ticks += now - from + 1;
    }
    r.judged_to = std::max(r.judged_to, now + 1);
}

int accept_result(const NX_EXPOS_DATA &d) {
    if (d.ctrl_grp >> groups_addressable() != 0) {
        return NX_MOVE_BAD_DATA;
    }
    if (io(NXH_IN_ECO)) {
        nxh_model_eco_wake();
        return NX_MOVE_ENERGY_SAVING;
    }
    if (pfl_enabled() && (io(NXH_IN_PFL_STOP) || io(NXH_IN_PFL_ESCAPE))) {
        return NX_MOVE_PFL_ACTIVE;
    }
    if (!ready_to_move()) {
        return NX_MOVE_NOT_READY;
    }
    if (count_violations(d) && nxh_config_ref().strict_moves) {
        return NX_MOVE_BAD_DATA;
    }
    return 0;
}

std::string describe(const NX_EXPOS_DATA &d) {
    // Built without printf: IncMoveTask makes a move every interpolation period.
    std::string out = nxh_cat("ctrl_grp=", nxh_hex{static_cast<unsigned>(d.ctrl_grp)});
    for (int g = 0; g < NX_MAX_MOVE_GROUPS; g++) {
        if (!in_mask(d.ctrl_grp, g)) {
            continue;
        }
        const NX_GRP_POS_INFO &info = d.grp_pos_info[g];
        nxh_put(out, " g");
        nxh_put(out, g);
        nxh_put(out, "=(");
        for (int a = 0; a < NX_MAX_AXES; a++) {
            nxh_put(out, a == 0 ? "" : ",");
            nxh_put(out, info.pos[a]);
        }
        out += nxh_cat(") mask=", nxh_hex{info.pos_tag.data[0]}, " tool=", unsigned{info.pos_tag.data[2]},
                       " frame=", nxh_hex{info.pos_tag.data[3]}, " user=", unsigned{info.pos_tag.data[4]});
    }
    return out;
}

int increment_move(nxh_fn fn, bool mei, int skill_id, NX_EXPOS_DATA *d) {
    NxhLock lk(nxh_mu());
    nxh_enter(lk);
    ensure_groups();
    std::string prefix = mei ? nxh_cat("skill=", skill_id, " ") : std::string();
    if (d == nullptr) {
        nxh_log_call(fn, prefix + "(no record)", NX_MOVE_BAD_DATA);
        return NX_MOVE_BAD_DATA;
    }
    std::string args = prefix + describe(*d);
    nxh_move_rec rec{};
    rec.tick = nxh_tick_count_locked();
    uint64_t due_tick;
    if (nxh_clock_cycle_move_locked(&due_tick)) {
        count_missed_ticks(due_tick, rec.tick);
    }
    rec.t_ms = static_cast<double>(nxh_now_us_locked()) / 1000.0;
    rec.mei = mei;
    rec.skill_id = mei ? skill_id : -1;
    rec.ctrl_grp = d->ctrl_grp;
    memcpy(rec.grp, d->grp_pos_info, sizeof(rec.grp));
    rec.executed = false;
    if (auto rule = nxh_inject_check(fn, nxh_match())) {
        rec.result = rule->result;
    } else {
        rec.result = accept_result(*d);
        if (rec.result == 0) {
            for (int g = 0; g < groups_addressable(); g++) {
                if (in_mask(d->ctrl_grp, g)) {
                    r.groups[static_cast<size_t>(g)].moves++;
                }
            }
            if (r.drop > 0) {
                r.drop--; // answered as done, never executed
            } else {
                for (int g = 0; g < groups_addressable(); g++) {
                    if (!in_mask(d->ctrl_grp, g)) {
                        continue;
                    }
                    group_state &s = r.groups[static_cast<size_t>(g)];
                    for (size_t a = 0; a < NX_MAX_AXES; a++) {
                        s.pend[a] = add32(s.pend[a], d->grp_pos_info[g].pos[a]);
                    }
                }
                rec.executed = true;
                nxh_clock_wanted_locked();
            }
        }
    }
    nxh_log_move(rec);
    nxh_log_call(fn, args, rec.result);
    return rec.result;
}

int read_position(nxh_fn fn, NX_CTRL_GRP_SEND_DATA *send, NX_PULSE_POS_RSP_DATA *rsp, bool feedback) {
    NxhLock lk(nxh_mu());
    nxh_enter(lk);
    if (send == nullptr || rsp == nullptr) {
        nxh_log_call(fn, "(no record)", -1);
        return -1;
    }
    nxh_args args{"id=", send->sCtrlGrp};
    nxh_match m;
    m.grp_id = send->sCtrlGrp;
    if (auto rule = nxh_inject_check(fn, m)) {
        nxh_log_call(fn, args, rule->result);
        return rule->result;
    }
    int g = nxh_group_of_id(send->sCtrlGrp);
    if (g < 0) {
        nxh_log_call(fn, args, -1);
        return -1;
    }
    ensure_groups();
    const group_state &s = r.groups[static_cast<size_t>(g)];
    const axes_t &pos = feedback ? s.fb : s.cmd;
    for (size_t a = 0; a < NX_MAX_AXES; a++) {
        rsp->lPos[a] = pos[a];
    }
    nxh_log_call(fn, args, 0);
    return 0;
}

} // namespace

// ---- internal API ----------------------------------------------------------------------------------

void nxh_robot_init() {
    r = robot_state();
    r.lag = std::max(0, nxh_config_ref().fb_lag_ticks);
    nxh_on_tick(tick);
    nxh_on_tick_busy(busy);
}

// ---- SDK calls --------------------------------------------------------------------------------------------

extern "C" int nxGetPulsePos(NX_CTRL_GRP_SEND_DATA *send, NX_PULSE_POS_RSP_DATA *rsp) {
    return read_position(NXH_FN_GET_PULSE_POS, send, rsp, false);
}

extern "C" int nxGetFBPulsePos(NX_CTRL_GRP_SEND_DATA *send, NX_PULSE_POS_RSP_DATA *rsp) {
    return read_position(NXH_FN_GET_FB_PULSE_POS, send, rsp, true);
}

extern "C" int nxSvsGetVelTrqFb(NX_GRP_AXES_T *velocity, NX_TRQ_CTL_VAL *torque) {
    NxhLock lk(nxh_mu());
    nxh_enter(lk);
    if (auto rule = nxh_inject_check(NXH_FN_SVS_GET_VEL_TRQ_FB, nxh_match())) {
        nxh_log_call(NXH_FN_SVS_GET_VEL_TRQ_FB, "", rule->result);
        return rule->result;
    }
    ensure_groups();
    if (velocity != nullptr) {
        memset(velocity, 0, sizeof(*velocity));
        for (size_t g = 0; g < r.groups.size() && g < NX_GRP_ROWS; g++) {
            for (size_t a = 0; a < NX_MAX_AXES; a++) {
                (*velocity)[g][a] = clamp32(r.groups[g].speed[a] * 10);
            }
        }
    }
    if (torque != nullptr) {
        memset(torque->data, 0, sizeof(torque->data)); // the simulated robot carries no load
    }
    nxh_log_call(NXH_FN_SVS_GET_VEL_TRQ_FB,
                 nxh_args{"velocity=", velocity ? "yes" : "no", " torque=", torque ? "yes" : "no"}, 0);
    return 0;
}

extern "C" int nxCtrlGrpId2GrpNo(NX_GRP_ID_TYPE grpId) {
    NxhLock lk(nxh_mu());
    nxh_enter(lk);
    nxh_args args{"id=", grpId};
    nxh_match m;
    m.grp_id = grpId;
    if (auto rule = nxh_inject_check(NXH_FN_CTRL_GRP_ID2GRP_NO, m)) {
        nxh_log_call(NXH_FN_CTRL_GRP_ID2GRP_NO, args, rule->result);
        return rule->result;
    }
    int g = nxh_group_of_id(grpId);
    nxh_log_call(NXH_FN_CTRL_GRP_ID2GRP_NO, args, g);
    return g;
}

extern "C" int nxExRcsIncrementMove(NX_EXPOS_DATA *moveData) {
    return increment_move(NXH_FN_EXRCS_INCMOVE, false, 0, moveData);
}

extern "C" int nxMeiIncrementMove(int skillId, NX_EXPOS_DATA *moveData) {
    return increment_move(NXH_FN_MEI_INCMOVE, true, skillId, moveData);
}

// ---- nxh.h: robot ----------------------------------------------------------------------------------------

void nxh_robot_set_pos(int grp, const int32_t pos[8]) {
    NxhLock lk(nxh_mu());
    group_state &s = test_group("nxh_robot_set_pos", grp);
    axes_t p;
    for (size_t a = 0; a < NX_MAX_AXES; a++) {
        p[a] = pos[a];
    }
    group_state fresh = fresh_group(p);
    fresh.pend = s.pend; // a move already accepted still runs at the next tick
    fresh.moves = s.moves;
    fresh.ovr = s.ovr;
    s = fresh;
    changed();
}

void nxh_robot_cmd(int grp, int32_t out[8]) {
    NxhLock lk(nxh_mu());
    const group_state &s = test_group("nxh_robot_cmd", grp);
    std::copy(s.cmd.begin(), s.cmd.end(), out);
}

void nxh_robot_fb(int grp, int32_t out[8]) {
    NxhLock lk(nxh_mu());
    const group_state &s = test_group("nxh_robot_fb", grp);
    std::copy(s.fb.begin(), s.fb.end(), out);
}

void nxh_robot_fb_offset(int grp, int axis, int32_t delta) {
    NxhLock lk(nxh_mu());
    group_state &s = test_group("nxh_robot_fb_offset", grp, axis);
    size_t a = static_cast<size_t>(axis);
    s.off[a] = add32(s.off[a], delta);
    // The offset shows at once; it is a displacement, not a motion, so it adds no speed.
    s.fb[a] = add32(s.fb[a], delta);
    s.fb_prev[a] = add32(s.fb_prev[a], delta);
    changed();
}

void nxh_robot_fb_lag(int ticks) {
    NxhLock lk(nxh_mu());
    if (ticks < 0) {
        nxh_fatal("nxh_robot_fb_lag: a lag of %d ticks", ticks);
    }
    r.lag = ticks;
    for (group_state &s : r.groups) {
        while (s.hist.size() > static_cast<size_t>(ticks) + 1) {
            s.hist.pop_front();
        }
        while (s.hist.size() < static_cast<size_t>(ticks) + 1) {
            s.hist.push_front(s.hist.front());
        }
    }
    changed();
}

void nxh_robot_speed_override(int grp, int axis, int32_t pulses_per_s) {
    NxhLock lk(nxh_mu());
    test_group("nxh_robot_speed_override", grp, axis).ovr[static_cast<size_t>(axis)] = pulses_per_s;
    changed();
}

void nxh_robot_coupling(bool on) {
    NxhLock lk(nxh_mu());
    r.coupling = on;
    changed();
}

void nxh_move_drop(int n) {
    NxhLock lk(nxh_mu());
    r.drop = std::max(0, n);
}

nxh_counters_rec nxh_counters() {
    NxhLock lk(nxh_mu());
    nxh_counters_rec c = r.counters;
    c.clock_overruns = nxh_clock_overruns_locked() - r.overruns_at_reset;
    c.clock_ticks = nxh_clock_ticks_handled_locked() - r.ticks_at_reset;
    return c;
}

void nxh_counters_reset() {
    NxhLock lk(nxh_mu());
    r.counters = nxh_counters_rec();
    r.overruns_at_reset = nxh_clock_overruns_locked();
    r.ticks_at_reset = nxh_clock_ticks_handled_locked();
}
