// params_read.cpp - the reads of the parameter store: the SDK's parameter and version calls, and
// the group data the controller model derives from the parameters.
//
// nxGetSystemPrm answers a batch of read records from the active values. It checks every record
// first; one bad record (an unknown kind, a number outside its class, a group outside a group
// class) fails the whole batch, and a failed batch fills every value with a poison pattern so a
// caller that uses values from a failed read shows at once. Groups of a group class that no
// control group uses read as 0 like every value nothing wrote, so probes for a second arm
// succeed on a one-arm controller.
//
// The group data (pulses per radian or metre, largest increment per period, speed-feedback
// registers) is computed from the active parameters with the same formulas and the same
// precision as the driver, so the model agrees with what the driver reads back.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "nxh_internal.h"
#include "params.h"

namespace {

constexpr int32_t kPoison = 0x7EADBEEF;

std::string g_version = "QVA3.10.00-00";

bool axis_exists(int grp, int axis) {
    return grp >= 0 && grp < nxh_group_count() && axis >= 0 && axis < 8;
}

int32_t active(int cls, int grp, int no) { return nxh_prm_get_locked(cls, grp, no, NXH_PRM_ACTIVE); }

// Gear numerator, denominator and encoder resolution of one axis.
void gear_of(int grp, int axis, double *gn, double *gd, double *er) {
    const nxh_numbering &nb = nxh_prm_numbering();
    *gn = active(NX_PRM_RCxG, grp + 1, nb.gear_num + axis);
    *gd = active(NX_PRM_RCxG, grp + 1, nb.gear_den + axis);
    *er = active(NX_PRM_SVxG, grp + 1, nb.enc_res + axis);
}

} // namespace

// ---- robot configuration for the model ---------------------------------------------------------
int nxh_group_count() { return static_cast<int>(nxh_robot_locked().groups.size()); }

const nxh_group_desc &nxh_group(int grp) {
    if (grp < 0 || grp >= nxh_group_count()) {
        nxh_fatal("no group %d (%d configured)", grp, nxh_group_count());
    }
    return nxh_robot_locked().groups[static_cast<size_t>(grp)];
}

int nxh_group_of_id(int grp_id) {
    for (int i = 0; i < nxh_group_count(); i++) {
        if (nxh_group(i).grp_id == grp_id) {
            return i;
        }
    }
    return -1;
}

// Pulses per radian as the driver computes them: gn / gd in single precision, then
// 1 / ((ratio / er) * 2 pi) in double precision, kept as a positive float.
double nxh_group_pulse_per_rad(int grp, int axis) {
    if (!axis_exists(grp, axis)) {
        return 0;
    }
    double gn, gd, er;
    gear_of(grp, axis, &gn, &gd, &er);
    if (gd == 0 || er == 0 || gd == gn) {
        return 0;
    }
    float ratio = static_cast<float>(gn) / static_cast<float>(gd);
    float ptor = static_cast<float>(1.0 / ((static_cast<double>(ratio) / er) * 2.0 * M_PI));
    return std::fabs(ptor);
}

// Pulses per metre as the driver computes them: er * 1e6 / gn for an axis whose gear numerator
// equals its denominator (or whose denominator is 0).
double nxh_group_pulse_per_m(int grp, int axis) {
    if (!axis_exists(grp, axis)) {
        return 0;
    }
    double gn, gd, er;
    gear_of(grp, axis, &gn, &gd, &er);
    if ((gd != 0 && gd != gn) || gn == 0 || er == 0) {
        return 0;
    }
    double metres_per_pulse = (static_cast<float>(gn) / 1000000.0) / static_cast<float>(er);
    return std::fabs(static_cast<float>(1.0 / metres_per_pulse));
}

// Largest increment per interpolation period: the maximum speed times the period (whole ms, the
// low 16 bits of S1D 261 x 262) times 0.001, truncated; the older controller's driver also
// scales it by the speed governor, so the host does too for that family.
int32_t nxh_group_max_increment(int grp, int axis) {
    if (!axis_exists(grp, axis)) {
        return 0;
    }
    int32_t speed = active(NX_PRM_RCxG, grp + 1, nxh_prm_numbering().max_speed + axis);
    int64_t product = static_cast<int64_t>(active(NX_PRM_S1D, 0, 261)) * active(NX_PRM_S1D, 0, 262);
    uint32_t period = static_cast<UINT16>(product);
    int32_t scaled = static_cast<int32_t>(static_cast<uint32_t>(speed) * period);
    uint32_t max_inc = static_cast<uint32_t>(static_cast<int64_t>(scaled * 0.001));
    if (nxh_config_ref().family == NXH_FAMILY_OLDER) {
        float gov = static_cast<float>(active(NX_PRM_RCxG, grp + 1, NXH_RC_GOVERNOR)) / 100.0f;
        max_inc = static_cast<uint32_t>(static_cast<int64_t>(max_inc * static_cast<double>(gov)));
    }
    return static_cast<int32_t>(max_inc);
}

int32_t nxh_group_speed_register(int grp, int axis) {
    if (!axis_exists(grp, axis) || active(NX_PRM_S1CxG, grp + 1, NXH_S1C_SPEED_SWITCH) != 2) {
        return -1;
    }
    return active(NX_PRM_S1CxG, grp + 1, nxh_prm_numbering().speed_reg + axis);
}

double nxh_params_period_ms() {
    return static_cast<double>(active(NX_PRM_S1D, 0, 261)) * active(NX_PRM_S1D, 0, 262);
}

// ---- SDK calls --------------------------------------------------------------------------------------
extern "C" int nxGetSystemPrm(NX_GET_SYS_PRM_SEND_DATA *req, LONG *values, int count) {
    NxhLock lk(nxh_mu());
    nxh_enter(lk);
    nxh_match m;
    std::string args = nxh_fmt("n=%d prms=", count);
    for (int i = 0; req != nullptr && i < count; i++) {
        m.prms.push_back(req[i]);
        args += nxh_fmt("%s%u/%u/%u", i == 0 ? "" : ",", req[i].PrmKind, req[i].PrmGrpNo, req[i].PrmNo);
    }
    auto fail = [&](int result) {
        for (int i = 0; values != nullptr && i < count; i++) {
            values[i] = kPoison;
        }
        nxh_log_call(NXH_FN_GET_SYS_PRM, args, result);
        return result;
    };
    if (req == nullptr || values == nullptr || count < 0) {
        return fail(-1);
    }
    if (auto rule = nxh_inject_check(NXH_FN_GET_SYS_PRM, m)) {
        if (rule->result != 0) {
            return fail(rule->result);
        }
    }
    for (int i = 0; i < count; i++) {
        int32_t v = 0;
        if (!nxh_prm_read_locked(req[i].PrmKind, req[i].PrmGrpNo, req[i].PrmNo, &v)) {
            return fail(-1);
        }
        values[i] = v;
    }
    nxh_log_call(NXH_FN_GET_SYS_PRM, args, 0);
    return 0;
}

void nxh_set_sys_version(const std::string &text) {
    NxhLock lk(nxh_mu());
    // 22 characters fill the field with no terminator, as the controller's record allows.
    if (text.size() > sizeof(NX_SYS_VERSION_NO_RSP_DATA::sys_version)) {
        nxh_fatal("version text \"%s\" does not fit 22 characters", text.c_str());
    }
    g_version = text;
}

extern "C" int nxGetSysVersionNo(NX_SYS_VERSION_NO_RSP_DATA *rsp) {
    NxhLock lk(nxh_mu());
    nxh_enter(lk);
    std::string args = "text=" + g_version;
    if (auto rule = nxh_inject_check(NXH_FN_GET_SYS_VERSION_NO, nxh_match())) {
        nxh_log_call(NXH_FN_GET_SYS_VERSION_NO, args, rule->result);
        return rule->result;
    }
    if (rsp == nullptr) {
        nxh_log_call(NXH_FN_GET_SYS_VERSION_NO, args, -1);
        return -1;
    }
    memset(rsp, 0, sizeof(*rsp));
    memcpy(rsp->sys_version, g_version.data(), g_version.size());
    // The reserved bytes are not text: a reader that runs past the field finds no terminator.
    memset(rsp->reserved, 0x7F, sizeof rsp->reserved);
    nxh_log_call(NXH_FN_GET_SYS_VERSION_NO, args, 0);
    return 0;
}
