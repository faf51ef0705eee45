// robots.cpp - the named robot configurations the simulated controller can run.
//
// A configuration is a robot description: the control groups (controller group id, axes, model
// code, per-axis gear, encoder, speed and limit data, correction slots, DH data, speed-feedback
// switch and governor) plus the system values, which go into the store after the group values.
// The parameter store (params.cpp) writes a description at the family's parameter numbers.
//
// Every configuration passes the controller setup checks the driver makes at start-up, for every
// family: the task and file quotas, the system settings, the older controller's extra settings,
// and for the PFL robot a software version and settings that allow PFL. Group ids follow the
// family's numbering (the PowerPC controller numbers B1 from 4 and S1 from 8).
//
// Pure functions: no host lock, no controller state.
#include "nxh_internal.h"

namespace {

int id_robot(int n) { return n - 1; }
int id_base(nxh_family f, int n) { return (f == NXH_FAMILY_POWERPC ? 4 : 8) + n - 1; }

// A rotary joint: gear 1:100 and 8192 pulses per motor turn give about 130380 pulses per
// radian; 250000 pulses/s is 1000 pulses per 4 ms period; limits about +-pi.
nxh_axis_desc rotary_joint() {
    nxh_axis_desc a;
    a.gear_num = 1;
    a.gear_den = 100;
    a.enc_res = 8192;
    a.max_speed = 250000;
    a.limit_max = 409600;
    a.limit_min = -409600;
    return a;
}

// A linear axis (gear numerator equal to denominator): 20 mm per motor turn and 8192 pulses
// per turn give 409600 pulses per metre; 1 m/s; travel 0 to 4 m.
nxh_axis_desc linear_axis() {
    nxh_axis_desc a;
    a.gear_num = 20000;
    a.gear_den = 20000;
    a.enc_res = 8192;
    a.max_speed = 409600;
    a.limit_max = 1638400;
    a.limit_min = 0;
    return a;
}

// Standard six-axis arm (model 7): link lengths in micrometres, RC1 onwards.
nxh_group_desc six_axis_arm(int grp_id, int32_t model) {
    nxh_group_desc g;
    g.grp_id = grp_id;
    g.axes = 6;
    g.model_code = model;
    for (int k = 0; k < 6; k++) {
        g.axis[k] = rotary_joint();
    }
    const int32_t dh[12] = {150000, 450000, 600000, 0, 200000, 0, 0, 640000, 0, 0, 0, 100000};
    for (int k = 0; k < 12; k++) {
        g.dh_length[k] = dh[k];
    }
    return g;
}

// Seven-axis arm: the seven-axis link layout uses RC1 to RC11, RC13 and RC14.
nxh_group_desc seven_axis_arm(int grp_id, int32_t model) {
    nxh_group_desc g;
    g.grp_id = grp_id;
    g.axes = 7;
    g.model_code = model;
    for (int k = 0; k < 7; k++) {
        g.axis[k] = rotary_joint();
    }
    const int32_t dh[14] = {0, 540000, 0, 420000, 0, 0, 0, 400000, 0, 0, 0, 0, 0, 126000};
    for (int k = 0; k < 14; k++) {
        g.dh_length[k] = dh[k];
    }
    return g;
}

// A one-axis group (base or station). Its model code is one the DH query knows (a standard
// layout, all lengths 0), so a query over every group succeeds.
nxh_group_desc one_axis_group(int grp_id, const nxh_axis_desc &axis) {
    nxh_group_desc g;
    g.grp_id = grp_id;
    g.axes = 1;
    g.model_code = 7;
    g.axis[0] = axis;
    return g;
}

void sys(nxh_robot_desc *d, int cls, int grp, int no, int32_t value) {
    d->extras.push_back({cls, grp, no, value});
}

// System values every configuration starts from: a 4 ms interpolation period (4 x 1), task and
// file quotas above the driver's minimum, and the settings the setup checks ask for. The axis
// masks S3D 1..4 (S3D 3 and 4 double as the dual-arm and shared-base markers) come from the
// groups, so they are not listed here.
void system_values(nxh_robot_desc *d) {
    const int32_t s1d[][2] = {{261, 4}, {262, 1}, {305, 3}, {306, 3}, {307, 15},
                              {308, 1}, {320, 1}, {229, 0}, {233, 0}};
    for (const auto &v : s1d) {
        sys(d, NX_PRM_S1D, 0, v[0], v[1]);
    }
    const int32_t s2c[][2] = {{541, 0}, {542, 0}, {1100, 1}, {1103, 2}, {1117, 1}, {1119, 0}};
    for (const auto &v : s2c) {
        sys(d, NXH_CLASS_S2C, 0, v[0], v[1]);
    }
    sys(d, NXH_CLASS_RS, 0, 0, 2);
    const int32_t fd[][2] = {{20, 0}, {81, 1}, {225, 1}, {327, 0}};
    for (const auto &v : fd) {
        sys(d, NX_PRM_FD, 0, v[0], v[1]);
    }
    sys(d, NX_PRM_S3D, 0, 257, 16);
    sys(d, NX_PRM_S3D, 0, 353, 0);
}

} // namespace

std::vector<std::string> nxh_robot_names() {
    return {"default", "seven-axis", "two-groups", "pfl", "dual-arm"};
}

bool nxh_robot_desc_named(const std::string &name, nxh_family family, nxh_robot_desc *out) {
    nxh_robot_desc d;
    d.name = name;
    if (name == "default") {
        d.groups.push_back(six_axis_arm(id_robot(1), 7));
        system_values(&d);
    } else if (name == "seven-axis") {
        d.groups.push_back(seven_axis_arm(id_robot(1), 165));
        system_values(&d);
    } else if (name == "two-groups") {
        // An arm on a linear track: R1 and B1.
        d.groups.push_back(six_axis_arm(id_robot(1), 7));
        d.groups.push_back(one_axis_group(id_base(family, 1), linear_axis()));
        system_values(&d);
    } else if (name == "pfl") {
        // Model 205 with PFL switched on (FD 327 and S3D 353 above 0) and no conveyor
        // tracking (FD 20 = 0); the default software version already allows PFL.
        d.groups.push_back(six_axis_arm(id_robot(1), 205));
        system_values(&d);
        sys(&d, NX_PRM_FD, 0, 327, 1);
        sys(&d, NX_PRM_S3D, 0, 353, 1);
    } else if (name == "dual-arm") {
        // Two seven-axis arms (model 164 both) and a one-axis waist as the third group. The
        // waist's axis mask makes S3D 3 = 1, and MF 138 of groups 3 and 4 are 1: a dual-arm
        // system under every family's decision. S3D 4 stays 0, so the base is not shared and
        // the older controller's setup check passes. The older controller moves groups 0 and 2
        // under its first skill id (group mask 5) and group 1 under the second.
        d.groups.push_back(seven_axis_arm(id_robot(1), 164));
        d.groups.push_back(seven_axis_arm(id_robot(2), 164));
        d.groups.push_back(one_axis_group(id_base(family, 1), rotary_joint()));
        system_values(&d);
        sys(&d, NX_PRM_MFxG, 3, 138, 1);
        sys(&d, NX_PRM_MFxG, 4, 138, 1);
    } else {
        return false;
    }
    *out = d;
    return true;
}
