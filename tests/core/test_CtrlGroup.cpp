// test_CtrlGroup.cpp - control groups: creation from the parameter library, the axis orders and
// unit conversions, position, speed and torque reads, for one build of every controller family.
//
// The groups are built by the module's own Ros_CtrlGroup_Create on a module task, on a simulated
// controller whose robot description the test chooses; the test calls the module's exported
// functions on the record.
//
// Expected values come from the robot description: per axis the gear numerator and denominator
// and the encoder resolution give the pulses per radian or per metre, and the maximum speed times
// the interpolation period tells whether the axis exists. Axes get different encoder resolutions
// and pulse values, so an axis taken from the wrong slot shows as a wrong value.
#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "driver_fixture.h"

namespace {

// The position and speed reads share one signature.
using PulseReadFn = decltype(&Ros_CtrlGroup_GetFBPulsePos);

constexpr double kPi = 3.14159265358979323846;
constexpr int kPeriodMs = 4; // the interpolation period of every named robot
constexpr float kUntouched = 12345.0f;

// ---- robot descriptions ------------------------------------------------------------------------
nxh_axis_desc rotary(int32_t enc_res = 8192, int32_t max_speed = 250000) {
    nxh_axis_desc a;
    a.gear_num = 1;
    a.gear_den = 100;
    a.enc_res = enc_res;
    a.max_speed = max_speed;
    a.limit_max = 409600;
    a.limit_min = -409600;
    return a;
}

nxh_axis_desc linear(int32_t enc_res = 8192, int32_t gear = 20000) {
    nxh_axis_desc a;
    a.gear_num = gear;
    a.gear_den = gear;
    a.enc_res = enc_res;
    a.max_speed = 409600;
    a.limit_max = 1638400;
    return a;
}

nxh_axis_desc absent() { return nxh_axis_desc(); } // no data, no speed: the axis does not exist

// Distinct encoder resolutions, so every rotary axis has its own pulses per radian.
const int32_t kEncoders[8] = {8192, 4096, 16384, 2048, 32768, 1024, 65536, 512};

nxh_group_desc group_of(int grp_id, int axes, const std::vector<nxh_axis_desc> &axis,
                        int32_t model = 7) {
    nxh_group_desc g;
    g.grp_id = grp_id;
    g.axes = axes;
    g.model_code = model;
    for (size_t k = 0; k < axis.size() && k < 8; k++) {
        g.axis[k] = axis[k];
    }
    return g;
}

// n rotary axes with distinct factors, the remaining slots absent.
std::vector<nxh_axis_desc> rotaries(int n) {
    std::vector<nxh_axis_desc> out;
    for (int k = 0; k < 8; k++) {
        out.push_back(k < n ? rotary(kEncoders[k]) : absent());
    }
    return out;
}

// Rotary axes with distinct factors in the slots whose bit is set in `present` (linear where the
// bit is set in `linear_bits` too), the other slots absent.
std::vector<nxh_axis_desc> axes_in(unsigned present, unsigned linear_bits = 0) {
    std::vector<nxh_axis_desc> out;
    for (unsigned k = 0; k < 8; k++) {
        bool here = (present >> k) & 1u;
        out.push_back(!here ? absent() : ((linear_bits >> k) & 1u) ? linear(kEncoders[k]) : rotary(kEncoders[k]));
    }
    return out;
}

// Group ids in the profile's numbering: R1-R8 0-7, B1-B8 8-15, S1-S24 16-39; on the PowerPC
// controller R1-R4 0-3, B1-B4 4-7, S1-S3 8-10.
int id_r(int n) { return n - 1; }
int id_b(const nxh_profile &p, int n) { return (p.group_id_map == NXH_GROUP_ID_MAP_POWERPC ? 4 : 8) + n - 1; }
int id_s(const nxh_profile &p, int n) { return (p.group_id_map == NXH_GROUP_ID_MAP_POWERPC ? 8 : 16) + n - 1; }

// ---- what the description means for the driver -------------------------------------------------
bool axis_exists(const nxh_axis_desc &a) {
    return static_cast<int64_t>(static_cast<double>(a.max_speed) * kPeriodMs * 0.001) != 0;
}
bool axis_linear(const nxh_axis_desc &a) { return a.gear_num == a.gear_den || a.gear_den == 0; }

double pulses_per_rad(const nxh_axis_desc &a) {
    if (a.gear_den == 0 || a.enc_res == 0 || a.gear_den == a.gear_num) {
        return 0;
    }
    return std::fabs(static_cast<double>(a.enc_res) * a.gear_den / (2 * kPi * a.gear_num));
}

double pulses_per_m(const nxh_axis_desc &a) {
    if (!axis_linear(a) || a.gear_num == 0 || a.enc_res == 0) {
        return 0;
    }
    return std::fabs(static_cast<double>(a.enc_res) * 1000000.0 / a.gear_num);
}

// Pulses per ROS unit as the conversions use it: 1 for an axis that does not exist.
double factor_of(const nxh_axis_desc &a) {
    if (!axis_exists(a)) {
        return 1.0;
    }
    return axis_linear(a) ? pulses_per_m(a) : pulses_per_rad(a);
}

void expect_close(double expected, double got, const std::string &what) {
    EXPECT_NEAR(expected, got, std::fabs(expected) * 2e-6 + 1e-9) << what;
}

bool servo_speed(const nxh_profile &p) { return p.velocity_source == NXH_VELOCITY_SOURCE_SERVO; }
bool register_speed(const nxh_profile &p) { return p.velocity_source == NXH_VELOCITY_SOURCE_REGISTERS; }
bool sdk_params(const nxh_profile &p) { return p.param_source == NXH_PARAM_SOURCE_SDK; }

// ---- the fixture ---------------------------------------------------------------------------------
class CtrlGroupBase : public DriverTest {
  protected:
    // Load the profile's module on a controller with the given control groups.
    void load(const std::string &profile, const std::vector<nxh_group_desc> &groups) {
        ASSERT_NO_FATAL_FAILURE(start_driver(profile));
        family_ = profile_->family;
        nxh_robot_desc desc;
        ASSERT_TRUE(nxh_robot_desc_named("default", family_, &desc));
        desc.name = "test";
        desc.groups = groups;
        nxh_profile_apply(desc);
    }
    void on_task(const std::function<void()> &fn) { ASSERT_EQ(0, nxh_run_as_task(fn, 3, 1000)); }
    CtrlGroup *create(int groupNo, bool last = false, float period = kPeriodMs) {
        return create_group(groupNo, last ? TRUE : FALSE, period);
    }
    std::vector<float> to_ros(const CtrlGroup *grp, const std::vector<LONG> &pulses) {
        std::vector<float> ros(8, kUntouched);
        MODULE_SYM(Ros_CtrlGroup_ConvertToRosPos)(grp, pulses.data(), ros.data());
        return ros;
    }
    std::vector<LONG> to_pulses(const CtrlGroup *grp, const std::vector<float> &ros) {
        std::vector<LONG> pulses(8, 777);
        MODULE_SYM(Ros_CtrlGroup_ConvertToKelbPos)(grp, ros.data(), pulses.data());
        return pulses;
    }
    // A position or speed read on a module task; the out array starts full of garbage.
    BOOL read(PulseReadFn fn, const CtrlGroup *grp, std::vector<LONG> *out) {
        out->assign(8, 0x5A5A5A5A);
        BOOL ok = -1;
        on_task([&] { ok = fn(grp, out->data()); });
        return ok;
    }
    // How many console lines from index from on contain text.
    int console_count(const std::string &text, int from = 0) {
        int n = 0;
        for (int i = nxh_console_find(text, from); i >= 0; i = nxh_console_find(text, i + 1)) {
            n++;
        }
        return n;
    }
    std::string console_line(int index) {
        return index < 0 ? std::string() : nxh_console_lines()[static_cast<size_t>(index)].text;
    }
    nxh_family family_ = NXH_FAMILY_CURRENT;
};

class CtrlGroupTest : public CtrlGroupBase, public ::testing::WithParamInterface<std::string> {};

const std::vector<LONG> kPulses = {1000, -2000, 3000, -4000, 5000, -6000, 7000, -8000};
const std::vector<LONG> kZeros(8, 0);

} // namespace

// =====================================================================================================
// Axis orders and unit conversion
// =====================================================================================================
namespace {

enum class Kind { ROBOT, BASE, STATION };

struct OrderCase {
    const char *name;
    Kind kind;
    int axes;                        // axis count of the group (axis mask)
    std::vector<nxh_axis_desc> axis; // slots 0..7
    std::vector<int> joint_from;     // ROS joint j holds controller axis joint_from[j]
    int32_t axis_mask = 0;           // the group's axis mask (S3D); 0: the first `axes` bits
};

std::vector<OrderCase> order_cases() {
    std::vector<nxh_axis_desc> gap5 = rotaries(6);
    gap5[3] = absent(); // five axes: 0, 1, 2, 4, 5
    std::vector<nxh_axis_desc> mixed6 = rotaries(6);
    mixed6[0] = linear(kEncoders[0]); // an arm on a built-in linear axis
    std::vector<nxh_axis_desc> gantry = {linear(8192), linear(4096, 10000), linear(16384, 40000),
                                         absent(), absent(), absent(), absent(), absent()};
    std::vector<nxh_axis_desc> track = {linear(), absent(), absent(), absent(),
                                        absent(), absent(), absent(), absent()};
    return {
        {"six_axis_robot", Kind::ROBOT, 6, rotaries(6), {0, 1, 2, 3, 4, 5, 6, 7}},
        {"seven_axis_robot", Kind::ROBOT, 7, rotaries(7), {0, 1, 6, 2, 3, 4, 5}},
        {"five_axis_robot_without_axis_3", Kind::ROBOT, 5, gap5, {0, 1, 2, 4, 5}},
        {"four_axis_robot", Kind::ROBOT, 4, rotaries(4), {0, 1, 2, 3}},
        {"three_axis_linear_robot", Kind::ROBOT, 3, gantry, {0, 1, 2}},
        {"six_axis_robot_with_linear_axis", Kind::ROBOT, 6, mixed6, {0, 1, 2, 3, 4, 5, 6, 7}},
        {"seven_axis_station", Kind::STATION, 7, rotaries(7), {0, 1, 2, 3, 4, 5, 6, 7}},
        {"linear_track", Kind::BASE, 1, track, {0, 1, 2, 3, 4, 5, 6, 7}},
        // Robots of at most 5 axes with runs of missing axes: the axes that exist are packed to
        // the front of the ROS order, however many are missing between them.
        {"five_axis_robot_without_axes_3_and_4", Kind::ROBOT, 5, axes_in(0x67), {0, 1, 2, 5, 6}, 0x67},
        {"five_axis_robot_without_axes_2_to_4", Kind::ROBOT, 5, axes_in(0xE3, 0x40), {0, 1, 5, 6, 7}, 0xE3},
        {"four_axis_robot_from_axis_2", Kind::ROBOT, 4, axes_in(0x3C), {2, 3, 4, 5}, 0x3C},
        {"two_axis_robot_on_axes_0_and_7", Kind::ROBOT, 2, axes_in(0x81), {0, 7}, 0x81},
        // The axes with data run out before the count: the joints after the last one are left
        // alone both ways.
        {"five_axes_counted_four_with_data", Kind::ROBOT, 5, axes_in(0x17), {0, 1, 2, 4}, 0x1F},
        {"five_axes_counted_three_with_data", Kind::ROBOT, 5, axes_in(0x83), {0, 1, 7}, 0x8F},
        // More axes have data than the count: the walk ends after the counted joints.
        {"four_axes_counted_six_with_data", Kind::ROBOT, 4, axes_in(0x3F), {0, 1, 2, 3}, 0x0F},
    };
}

void PrintTo(const OrderCase &c, std::ostream *os) { *os << c.name; }

class AxisOrder : public CtrlGroupBase,
                  public ::testing::WithParamInterface<std::tuple<std::string, OrderCase>> {};

} // namespace

TEST_P(AxisOrder, ConvertsBetweenControllerAxesAndRosJoints) {
    const OrderCase &c = std::get<1>(GetParam());
    const nxh_profile &prof = *nxh_profile_find(std::get<0>(GetParam()));
    int id = c.kind == Kind::ROBOT ? id_r(1) : c.kind == Kind::BASE ? id_b(prof, 1) : id_s(prof, 1);
    ASSERT_NO_FATAL_FAILURE(load(std::get<0>(GetParam()), {group_of(id, c.axes, c.axis)}));
    if (c.axis_mask != 0) {
        nxh_prm_set(NX_PRM_S3D, 0, 1, c.axis_mask);
    }
    CtrlGroup *grp = create(0);
    ASSERT_NE(nullptr, grp);
    ASSERT_EQ(c.axes, grp->numAxes);

    UCHAR mask = 0;
    for (int k = 0; k < 8; k++) {
        mask |= axis_exists(c.axis[static_cast<size_t>(k)]) ? static_cast<UCHAR>(1u << k) : 0;
    }
    EXPECT_EQ(mask, MODULE_SYM(Ros_CtrlGroup_GetAxisConfig)(grp));
    EXPECT_EQ(c.kind == Kind::ROBOT ? TRUE : FALSE, MODULE_SYM(Ros_CtrlGroup_IsRobot)(grp));

    // Pulses to ROS units: each joint from its axis, joints the order does not fill untouched.
    std::vector<float> ros = to_ros(grp, kPulses);
    for (size_t j = 0; j < 8; j++) {
        if (j < c.joint_from.size()) {
            size_t m = static_cast<size_t>(c.joint_from[j]);
            expect_close(kPulses[m] / factor_of(c.axis[m]), ros[j], "joint " + std::to_string(j));
        } else {
            EXPECT_EQ(kUntouched, ros[j]) << "joint " << j << " must not be written";
        }
    }

    // Back to pulses: every axis the order uses comes back (truncation may cost one pulse); the
    // axes it skips are 0.
    std::vector<float> filled = ros;
    for (size_t j = c.joint_from.size(); j < 8; j++) {
        filled[j] = 99.0f; // whatever the caller left there must not reach an axis
    }
    std::vector<LONG> back = to_pulses(grp, filled);
    for (size_t m = 0; m < 8; m++) {
        bool used =
            std::find(c.joint_from.begin(), c.joint_from.end(), static_cast<int>(m)) != c.joint_from.end();
        if (used) {
            EXPECT_LE(std::labs(static_cast<long>(back[m]) - kPulses[m]), 1) << "axis " << m;
        } else {
            EXPECT_EQ(0, back[m]) << "axis " << m << " is not part of the order";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Families, AxisOrder,
                         ::testing::Combine(::testing::ValuesIn(one_profile_per_family()),
                                            ::testing::ValuesIn(order_cases())),
                         [](const ::testing::TestParamInfo<AxisOrder::ParamType> &p) {
                             return profile_test_name({std::get<0>(p.param), p.index}) + "_" +
                                    std::get<1>(p.param).name;
                         });

// Larger round trips on the arm's real factors: radians and metres to pulses and back.
TEST_P(CtrlGroupTest, RoundTripsPulsesThroughRadiansAndMetres) {
    std::vector<nxh_axis_desc> axes = rotaries(6);
    axes[5] = linear(8192);
    ASSERT_NO_FATAL_FAILURE(load(GetParam(), {group_of(id_r(1), 6, axes)}));
    CtrlGroup *grp = create(0);
    ASSERT_NE(nullptr, grp);
    const std::vector<std::vector<LONG>> samples = {
        {0, 0, 0, 0, 0, 0, 0, 0},
        {1, -1, 2, -2, 3, -3, 0, 0},
        {409600, -409600, 204799, -1234567, 7654321, 1638400, 0, 0},
        {-123456789, 98765432, 55555555, -77777777, 11111111, -33333333, 5, -5},
    };
    for (const auto &p : samples) {
        std::vector<float> ros = to_ros(grp, p);
        std::vector<LONG> back = to_pulses(grp, ros);
        for (size_t m = 0; m < 8; m++) {
            // A float holds 24 bits: beyond that the round trip keeps the relative precision.
            double tolerance = std::max(1.0, std::fabs(static_cast<double>(p[m])) * 1.2e-7);
            EXPECT_LE(std::fabs(static_cast<double>(back[m]) - p[m]), tolerance)
                << "axis " << m << " of " << p[m];
        }
    }
    // One radian is the axis's pulses per radian; one metre its pulses per metre.
    std::vector<LONG> unit = to_pulses(grp, {1, 1, 1, 1, 1, 1, 1, 1});
    for (size_t m = 0; m < 6; m++) {
        EXPECT_LE(std::fabs(unit[m] - factor_of(axes[m])), 1.0) << "axis " << m;
    }
}

// A ROS value that is not a number, infinite, or too large for a 32-bit pulse count ends on the
// nearest limit instead of an undefined conversion.
TEST_P(CtrlGroupTest, ConversionToPulsesSaturates) {
    ASSERT_NO_FATAL_FAILURE(load(GetParam(), {group_of(id_r(1), 6, rotaries(6))}));
    CtrlGroup *grp = create(0);
    ASSERT_NE(nullptr, grp);
    const float nan = std::nanf("");
    const float inf = INFINITY;
    // Axes 0..5 are rotary (thousands of pulses per radian); 6 and 7 do not exist (factor 1).
    std::vector<LONG> got =
        to_pulses(grp, {nan, inf, -inf, 1e5f, -FLT_MAX, 2.0f, 2147483648.0f, -2147483648.0f});
    EXPECT_EQ(0, got[0]);
    EXPECT_EQ(INT32_MAX, got[1]);
    EXPECT_EQ(INT32_MIN, got[2]);
    EXPECT_EQ(INT32_MAX, got[3]);
    EXPECT_EQ(INT32_MIN, got[4]);
    EXPECT_LE(std::fabs(got[5] - 2 * factor_of(rotary(kEncoders[5]))), 1.0);
    EXPECT_EQ(INT32_MAX, got[6]);
    EXPECT_EQ(INT32_MIN, got[7]);

    got = to_pulses(grp, {0, 0, 0, 0, 0, 0, 2147483520.0f, -3e9f});
    EXPECT_EQ(2147483520, got[6]); // the largest float below 2^31 still fits
    EXPECT_EQ(INT32_MIN, got[7]);
}

// =====================================================================================================
// Creation: report, maximum speeds, governor, failures
// =====================================================================================================
namespace {

// Numbers of a report line after its colon, or "--" / "---" entries as NaN.
std::vector<double> report_values(const std::string &line) {
    std::vector<double> out;
    size_t at = line.find(": ");
    if (at == std::string::npos) {
        return out;
    }
    std::string rest = line.substr(at + 2);
    for (char &ch : rest) {
        if (ch == ',' || ch == '\t' || ch == ';' || ch == '\r') {
            ch = ' ';
        }
    }
    size_t pos = 0;
    while (pos < rest.size()) {
        while (pos < rest.size() && rest[pos] == ' ') {
            pos++;
        }
        size_t end = rest.find(' ', pos);
        std::string tok = rest.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        if (!tok.empty()) {
            bool dashes = tok.size() > 1 && tok[0] == '-' && tok[1] == '-';
            out.push_back(dashes ? NAN : std::atof(tok.c_str()));
        }
        pos = end == std::string::npos ? rest.size() : end;
    }
    return out;
}

} // namespace

TEST_P(CtrlGroupTest, ReportsAxisTypesFactorsAndSpeedLimitsInRosOrder) {
    // A seven-axis arm whose seventh axis is twice as fast: it shows third in ROS order.
    std::vector<nxh_axis_desc> axes = rotaries(7);
    axes[6].max_speed = 500000;
    ASSERT_NO_FATAL_FAILURE(load(GetParam(), {group_of(id_r(1), 7, axes)}));
    ASSERT_NE(nullptr, create(0));

    EXPECT_EQ("axisType[0]: Rot\tRot\tRot\tRot\tRot\tRot\tRot\t---\t;\r",
              console_line(nxh_console_find("axisType[0]: ")));
    std::vector<double> units = report_values(console_line(nxh_console_find("pulse->unit[0]: ")));
    ASSERT_EQ(8u, units.size());
    for (size_t k = 0; k < 7; k++) {
        EXPECT_NEAR(pulses_per_rad(axes[k]), units[k], pulses_per_rad(axes[k]) * 2e-6) << "axis " << k;
    }
    EXPECT_TRUE(std::isnan(units[7]));
    EXPECT_NE(std::string::npos, console_line(nxh_console_find("pulse->unit[0]: ")).find("\t--\t;\r"));

    // 250000 pulses/s at 4 ms is 1000 pulses per period.
    EXPECT_EQ("maxInc[0] (in kelbrin joint order): 1000, 1000, 1000, 1000, 1000, 1000, 2000\r",
              console_line(nxh_console_find("maxInc[0]")));
    std::vector<double> speeds =
        report_values(console_line(nxh_console_find("maxSpeed[0] (in ros joint order): ")));
    ASSERT_EQ(7u, speeds.size());
    const int from[7] = {0, 1, 6, 2, 3, 4, 5};
    for (size_t j = 0; j < 7; j++) {
        const nxh_axis_desc &a = axes[static_cast<size_t>(from[j])];
        double expected = (a.max_speed * kPeriodMs / 1000) * 1000.0 / kPeriodMs / pulses_per_rad(a);
        EXPECT_NEAR(expected, speeds[j], 2e-6 + expected * 2e-6) << "joint " << j;
    }
}

// The speed limit follows the period it is given: maxIncrement x 1000 / period.
TEST_P(CtrlGroupTest, SpeedLimitsFollowThePeriod) {
    ASSERT_NO_FATAL_FAILURE(load(GetParam(), {group_of(id_r(1), 6, rotaries(6))}));
    // At 8 ms the same 250000 pulses/s give 2000 pulses per period, and the same speed limit.
    ASSERT_NE(nullptr, create(0, false, 8.0f));
    EXPECT_EQ("maxInc[0] (in kelbrin joint order): 2000, 2000, 2000, 2000, 2000, 2000, 0\r",
              console_line(nxh_console_find("maxInc[0]")));
    std::vector<double> speeds = report_values(console_line(nxh_console_find("maxSpeed[0]")));
    ASSERT_EQ(7u, speeds.size());
    for (size_t j = 0; j < 6; j++) {
        double expected = 250000.0 / pulses_per_rad(rotary(kEncoders[j]));
        EXPECT_NEAR(expected, speeds[j], expected * 2e-6) << "joint " << j;
    }
    EXPECT_EQ(0.0, speeds[6]); // no axis 6: no speed
}

// Only the older controller scales the maximum increments by the speed governor (RC 147 / 100),
// after the axis types are settled; a governor that reads as -1.0 fails the group there.
TEST_P(CtrlGroupTest, GovernorScalesMaximumIncrementsOnlyOnTheOlderController) {
    const bool scales = nxh_profile_find(GetParam())->gov_scaling;
    struct Row {
        int32_t governor;
        bool created;
        const char *max_inc;
    };
    const char *unscaled = "1000, 1000, 1000, 1000, 1000, 1000, 0";
    const std::vector<Row> rows = {
        {100, true, unscaled},
        {150, true, scales ? "1500, 1500, 1500, 1500, 1500, 1500, 0" : unscaled},
        {33, true, scales ? "330, 330, 330, 330, 330, 330, 0" : unscaled},
        {0, true, scales ? "0, 0, 0, 0, 0, 0, 0" : unscaled},
        {-100, !scales, unscaled},
    };
    ASSERT_NO_FATAL_FAILURE(load(GetParam(), {group_of(id_r(1), 6, rotaries(6))}));
    for (const Row &row : rows) {
        SCOPED_TRACE("governor " + std::to_string(row.governor));
        nxh_prm_set(NX_PRM_RCxG, 1, 147, row.governor);
        nxh_console_clear();
        CtrlGroup *grp = create(0);
        EXPECT_EQ(row.created, grp != nullptr);
        EXPECT_EQ(std::string("maxInc[0] (in kelbrin joint order): ") + row.max_inc + "\r",
                  console_line(nxh_console_find("maxInc[0]")));
        if (grp != nullptr) {
            // An axis scaled to 0 pulses keeps its type: the mask is settled before scaling.
            EXPECT_EQ(0x3F, MODULE_SYM(Ros_CtrlGroup_GetAxisConfig)(grp));
        }
    }
}

// A group that cannot be built gives NULL: no axes; more than 8 axes, or no usable period (with a
// line that says why, before anything is allocated); no queue lock, or a parameter that cannot be
// read (after the report, and the record is freed).
TEST_P(CtrlGroupTest, GroupsThatCannotBeBuiltAreRefused) {
    ASSERT_NO_FATAL_FAILURE(load(GetParam(), {group_of(id_r(1), 6, rotaries(6))}));
    struct Row {
        const char *what;
        std::function<void()> arrange;
        float period;
        const char *line;    // the refusal, "" for none
        bool report;         // the creation report was printed
    };
    const std::vector<Row> rows = {
        {"no axes", [] { nxh_prm_set(NX_PRM_S3D, 0, 1, 0); }, kPeriodMs, "", false},
        {"nine axes", [] { nxh_prm_set(NX_PRM_S3D, 0, 1, 0x1FF); }, kPeriodMs,
         "ERROR: Control group 0 has 9 axes; at most 8 are supported\r", false},
        {"period 0", [] {}, 0.0f,
         "ERROR: Control group 0 not created: the interpolation period is 0.000 ms\r", false},
        {"negative period", [] {}, -4.0f,
         "ERROR: Control group 0 not created: the interpolation period is -4.000 ms\r", false},
        {"no queue lock",
         [] {
             nxh_rule r;
             r.fn = NXH_FN_SEM_BCREATE;
             nxh_inject(r);
         },
         kPeriodMs, "ERROR: Control group 0 not created: its queue lock could not be created\r", true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        nxh_inject_clear();
        nxh_prm_set(NX_PRM_S3D, 0, 1, 0x3F);
        row.arrange();
        nxh_console_clear();
        size_t live = nxh_mem_live();
        EXPECT_EQ(nullptr, create(0, false, row.period));
        EXPECT_EQ(live, nxh_mem_live()) << "the record is not left allocated";
        if (*row.line != '\0') {
            EXPECT_EQ(row.line, console_line(nxh_console_find("ERROR: Control group")));
        } else {
            EXPECT_EQ(-1, nxh_console_find("ERROR"));
        }
        EXPECT_EQ(row.report, nxh_console_find("maxSpeed[0]") >= 0);
    }

    // With everything in place again the same group is built.
    nxh_inject_clear();
    nxh_prm_set(NX_PRM_S3D, 0, 1, 0x3F);
    EXPECT_NE(nullptr, create(0));
}

// A parameter that cannot be read fails the group after every getter has run; in the SDK builds
// one failed read is enough, and the reads after it are still made.
TEST_P(CtrlGroupTest, AFailedParameterReadFailsTheGroupAfterTheReport) {
    ASSERT_NO_FATAL_FAILURE(load(GetParam(), {group_of(id_r(1), 6, rotaries(6))}));
    const bool sdk = sdk_params(*profile_);
    nxh_rule r;
    r.times = -1;
    if (sdk) {
        r.fn = NXH_FN_GET_SYS_PRM; // the correction slots RC 84..107 of group 1
        r.kind = NX_PRM_RCxG;
        r.grp = 1;
        r.no_lo = r.no_hi = 84;
    } else {
        r.fn = NXH_FN_SAVE_FILE; // every read of RC.PRM
        r.path = "RC.PRM";
    }
    int rule = nxh_inject(r);
    size_t live = nxh_mem_live();
    EXPECT_EQ(nullptr, create(0));
    EXPECT_GE(nxh_rule_hits(rule), 1);
    EXPECT_EQ(live, nxh_mem_live());
    EXPECT_GE(nxh_console_find("maxSpeed[0]"), 0) << "the report is printed all the same";
    if (sdk) {
        // The B-axis read (RC 0) comes after the corrections and is still made.
        bool model_read = false;
        for (const nxh_call &c : nxh_calls(NXH_FN_GET_SYS_PRM)) {
            model_read = model_read || c.args == "n=1 prms=17/1/0";
        }
        EXPECT_TRUE(model_read);
    }
}

class SdkBuild : public CtrlGroupBase, public ::testing::WithParamInterface<std::string> {};
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(SdkBuild); // a tree may hold file-based builds only

// Without memory for the record nothing is built or reported. (The SDK builds make no other
// allocation on the way; the file-based builds allocate while they read their parameters.)
TEST_P(SdkBuild, NoMemoryForTheRecordGivesNull) {
    ASSERT_NO_FATAL_FAILURE(load(GetParam(), {group_of(id_r(1), 6, rotaries(6))}));
    nxh_rule r;
    r.fn = NXH_FN_MALLOC;
    int rule = nxh_inject(r);
    EXPECT_EQ(nullptr, create(0));
    EXPECT_EQ(1, nxh_rule_hits(rule));
    EXPECT_EQ(-1, nxh_console_find("axisType[0]"));
}

INSTANTIATE_TEST_SUITE_P(Families, SdkBuild, ::testing::ValuesIn(one_profile_per_family(sdk_params)),
                         profile_test_name);

// =====================================================================================================
// Group ids
// =====================================================================================================

// The id scan covers R1 to S2 of the family's numbering, in ascending order; S3 is not scanned.
// The position reads accept R1-R4, B1-B4 and S1-S3 only (every id up to S3 in the PowerPC
// numbering). A group without id reads nothing and is no robot.
TEST_P(CtrlGroupTest, GroupIdsAreScannedAndCheckedPerFamily) {
    const nxh_profile &prof = *nxh_profile_find(GetParam());
    const bool ppc = prof.group_id_map == NXH_GROUP_ID_MAP_POWERPC;
    const int scan_last = prof.group_id_scan_last;
    const int s2 = id_s(prof, 2), s3 = id_s(prof, 3);
    ASSERT_NO_FATAL_FAILURE(load(GetParam(), {group_of(id_r(1), 6, rotaries(6)),
                                               group_of(s2, 1, {rotary()}),
                                               group_of(s3, 1, {rotary()}),
                                               group_of(4, 1, {rotary()})})); // R5, or B1 (PowerPC)
    auto find = MODULE_SYM(Ros_CtrlGroup_FindGrpId);
    int ids[5] = {};
    size_t before = nxh_calls(NXH_FN_CTRL_GRP_ID2GRP_NO).size();
    on_task([&] {
        for (int g = 0; g < 5; g++) {
            ids[g] = find(g);
        }
    });
    EXPECT_EQ(0, ids[0]);
    EXPECT_EQ(s2, ids[1]);
    EXPECT_EQ(-1, ids[2]);
    EXPECT_EQ(4, ids[3]);
    EXPECT_EQ(-1, ids[4]);
    // The scans of groups 2 and 4 each asked for ids 0..scan_last in ascending order, no more.
    std::vector<nxh_call> calls = nxh_calls(NXH_FN_CTRL_GRP_ID2GRP_NO);
    std::vector<std::string> asked;
    for (size_t i = before; i < calls.size(); i++) {
        asked.push_back(calls[i].args);
    }
    std::vector<std::string> expected;
    for (int g : {0, 1, 2, 3, 4}) {
        int last = g == 0 ? 0 : g == 1 ? s2 : g == 3 ? 4 : scan_last;
        for (int id = 0; id <= last; id++) {
            expected.push_back("id=" + std::to_string(id));
        }
    }
    EXPECT_EQ(expected, asked);

    CtrlGroup *s3_group = create(2);
    CtrlGroup *g4 = create(3);
    CtrlGroup *station = create(1);
    ASSERT_NE(nullptr, s3_group);
    ASSERT_NE(nullptr, g4);
    ASSERT_NE(nullptr, station);

    std::vector<LONG> pos;
    const std::pair<const char *, PulseReadFn> position_reads[] = {
        {"Ros_CtrlGroup_GetPulsePosCmd", MODULE_SYM(Ros_CtrlGroup_GetPulsePosCmd)},
        {"Ros_CtrlGroup_GetFBPulsePos", MODULE_SYM(Ros_CtrlGroup_GetFBPulsePos)}};
    for (const auto &[name, fn] : position_reads) {
        SCOPED_TRACE(name);
        nxh_console_clear();
        EXPECT_EQ(FALSE, read(fn, s3_group, &pos));
        EXPECT_EQ(kZeros, pos);
        int at = nxh_console_find("Failed to get pulse feedback position");
        EXPECT_GE(at, 0);
        EXPECT_EQ("Invalid groupId: -1", console_line(at + 1));

        nxh_console_clear();
        EXPECT_EQ(ppc ? TRUE : FALSE, read(fn, g4, &pos)) << "id 4";
        EXPECT_EQ(ppc ? 0 : 1, console_count("Invalid groupId: 4"));
        EXPECT_EQ(TRUE, read(fn, station, &pos)) << "S2";
    }
    auto is_robot = MODULE_SYM(Ros_CtrlGroup_IsRobot);
    EXPECT_EQ(FALSE, is_robot(s3_group));
    EXPECT_EQ(FALSE, is_robot(g4));
    EXPECT_EQ(FALSE, is_robot(station));

    // Torque: a row per group id; without an id there is no row, and the controller is not asked.
    auto torque = MODULE_SYM(Ros_CtrlGroup_GetTorque);
    std::vector<double> trq(8, 1.5);
    size_t svs = nxh_calls(NXH_FN_SVS_GET_VEL_TRQ_FB).size();
    BOOL ok = -1;
    on_task([&] { ok = torque(s3_group, trq.data()); });
    EXPECT_EQ(FALSE, ok);
    EXPECT_EQ(std::vector<double>(8, 0.0), trq);
    EXPECT_EQ(svs, nxh_calls(NXH_FN_SVS_GET_VEL_TRQ_FB).size());
    trq.assign(8, 1.5);
    on_task([&] { ok = torque(station, trq.data()); });
    EXPECT_EQ(TRUE, ok);
    EXPECT_EQ(std::vector<double>(8, 0.0), trq); // the simulated robot carries no load
}

// =====================================================================================================
// Positions
// =====================================================================================================
namespace {

struct Slot {
    int32_t src, dst, ratio; // 1-based source and corrected axis, ratio divisor (1000 = 1.0)
};

struct CorrectionCase {
    const char *name;
    std::vector<Slot> slots; // slots 0.. in order
    std::vector<LONG> pos;
    std::vector<LONG> fb; // the corrected feedback
};

const std::vector<CorrectionCase> kCorrections = {
    {"none", {}, {0, 101, 500, 1000, 0, 0, 0, 0}, {0, 101, 500, 1000, 0, 0, 0, 0}},
    {"half_of_axis_1_from_axis_2", {{2, 3, 2000}}, {0, 101, 500, 1000, 0, 0, 0, 0},
     {0, 101, 450, 1000, 0, 0, 0, 0}},
    {"negative_source_truncates_toward_zero", {{2, 3, 2000}}, {0, -101, 500, 0, 0, 0, 0, 0},
     {0, -101, 550, 0, 0, 0, 0, 0}},
    {"later_slot_sees_earlier_result", {{2, 3, 2000}, {3, 4, 1000}}, {0, 101, 500, 1000, 0, 0, 0, 0},
     {0, 101, 450, 550, 0, 0, 0, 0}},
    {"invalid_slot_is_skipped", {{0, 3, 1000}, {2, 3, 1000}}, {7, 101, 500, 0, 0, 0, 0, 0},
     {7, 101, 399, 0, 0, 0, 0, 0}},
    // Slots whose axes lie outside 0..7 are skipped, and the valid ones around them still apply.
    {"source_axis_9_is_skipped", {{9, 1, 1000}, {2, 3, 2000}}, {5, 101, 500, 0, 0, 0, 0, 0},
     {5, 101, 450, 0, 0, 0, 0, 0}},
    {"corrected_axis_9_is_skipped", {{1, 9, 1000}, {2, 3, 2000}}, {5, 101, 500, 0, 0, 0, 0, 0},
     {5, 101, 450, 0, 0, 0, 0, 0}},
    {"corrected_axis_0_is_skipped", {{1, 0, 1000}, {2, 3, 2000}}, {5, 101, 500, 0, 0, 0, 0, 0},
     {5, 101, 450, 0, 0, 0, 0, 0}},
    {"negative_source_axis_is_skipped", {{-3, 2, 1000}}, {5, 101, 500, 0, 0, 0, 0, 0},
     {5, 101, 500, 0, 0, 0, 0, 0}},
};

void PrintTo(const CorrectionCase &c, std::ostream *os) { *os << c.name; }

std::vector<nxh_axis_desc> with_slots(std::vector<nxh_axis_desc> axes, const std::vector<Slot> &slots) {
    for (size_t k = 0; k < slots.size(); k++) {
        axes[k].corr_src = slots[k].src;
        axes[k].corr_dst = slots[k].dst;
        axes[k].corr_ratio = slots[k].ratio;
    }
    return axes;
}

class Corrections : public CtrlGroupBase,
                    public ::testing::WithParamInterface<std::tuple<std::string, CorrectionCase>> {};

} // namespace

// The feedback position loses, slot by slot, the coupled share of the source axis; the command
// position is read as the controller gives it.
TEST_P(Corrections, AppliesToTheFeedbackPositionOnly) {
    const CorrectionCase &c = std::get<1>(GetParam());
    ASSERT_NO_FATAL_FAILURE(
        load(std::get<0>(GetParam()), {group_of(id_r(1), 6, with_slots(rotaries(6), c.slots))}));
    CtrlGroup *grp = create(0);
    ASSERT_NE(nullptr, grp);
    std::vector<int32_t> raw(c.pos.begin(), c.pos.end());
    nxh_robot_set_pos(0, raw.data());
    std::vector<LONG> got;
    EXPECT_EQ(TRUE, read(MODULE_SYM(Ros_CtrlGroup_GetFBPulsePos), grp, &got));
    EXPECT_EQ(c.fb, got);
    EXPECT_EQ(TRUE, read(MODULE_SYM(Ros_CtrlGroup_GetPulsePosCmd), grp, &got));
    EXPECT_EQ(c.pos, got);
}

INSTANTIATE_TEST_SUITE_P(Families, Corrections,
                         ::testing::Combine(::testing::ValuesIn(one_profile_per_family()),
                                            ::testing::ValuesIn(kCorrections)),
                         [](const ::testing::TestParamInfo<Corrections::ParamType> &p) {
                             return profile_test_name({std::get<0>(p.param), p.index}) + "_" +
                                    std::get<1>(p.param).name;
                         });

// A failed position read gives FALSE with the SDK's result in the text and a zeroed array.
TEST_P(CtrlGroupTest, FailedPositionReadsAreReportedWithZeroedPositions) {
    ASSERT_NO_FATAL_FAILURE(load(GetParam(), {group_of(id_r(1), 6, rotaries(6))}));
    CtrlGroup *grp = create(0);
    ASSERT_NE(nullptr, grp);
    const int32_t pos[8] = {11, 22, 33, 44, 55, 66, 0, 0};
    nxh_robot_set_pos(0, pos);
    struct Row {
        const char *name;
        PulseReadFn fn;
        nxh_fn sdk;
        const char *text;
    };
    for (const Row &row : {Row{"Ros_CtrlGroup_GetPulsePosCmd", MODULE_SYM(Ros_CtrlGroup_GetPulsePosCmd),
                               NXH_FN_GET_PULSE_POS, "Failed to get pulse position (command): 4294967295"},
                           Row{"Ros_CtrlGroup_GetFBPulsePos", MODULE_SYM(Ros_CtrlGroup_GetFBPulsePos),
                               NXH_FN_GET_FB_PULSE_POS, "Failed to get pulse feedback position: 4294967295"}}) {
        SCOPED_TRACE(row.name);
        nxh_rule r;
        r.fn = row.sdk;
        r.grp_id = 0;
        nxh_inject(r);
        nxh_console_clear();
        std::vector<LONG> got;
        EXPECT_EQ(FALSE, read(row.fn, grp, &got));
        EXPECT_EQ(kZeros, got);
        EXPECT_EQ(row.text, console_line(nxh_console_find(row.text)));
        EXPECT_EQ(TRUE, read(row.fn, grp, &got)) << "the next read works again";
        EXPECT_EQ(std::vector<LONG>(pos, pos + 8), got);
    }
}

// A five-axis arm whose B axis is a slave (model 82) reports its command position with the
// difference of joints 2 and 1 added to joint 3; no other group does, and the feedback never.
TEST_P(CtrlGroupTest, SlaveBAxisCompensatesTheCommandPosition) {
    ASSERT_NO_FATAL_FAILURE(load(GetParam(), {group_of(id_r(1), 5, rotaries(5), 82),
                                               group_of(id_r(2), 5, rotaries(5), 7),
                                               group_of(id_r(3), 6, rotaries(6), 82)}));
    const char *what[3] = {"five axes, model 82", "five axes, model 7", "six axes, model 82"};
    for (int g = 0; g < 3; g++) {
        SCOPED_TRACE(what[g]);
        CtrlGroup *grp = create(g);
        ASSERT_NE(nullptr, grp);
        std::vector<LONG> start = to_pulses(grp, {0.0f, 0.1f, 0.3f, 0.2f, 0.5f, 0.6f, 0, 0});
        std::vector<int32_t> raw(start.begin(), start.end());
        nxh_robot_set_pos(g, raw.data());

        std::vector<LONG> cmd, fb;
        EXPECT_EQ(TRUE, read(MODULE_SYM(Ros_CtrlGroup_GetPulsePosCmd), grp, &cmd));
        EXPECT_EQ(TRUE, read(MODULE_SYM(Ros_CtrlGroup_GetFBPulsePos), grp, &fb));
        EXPECT_EQ(start, fb);
        if (g != 0) {
            EXPECT_EQ(start, cmd);
            continue;
        }
        // Joint 3 reads 0.2 + 0.3 - 0.1 = 0.4 rad, truncated to whole pulses; the rest as read.
        std::vector<float> ros = to_ros(grp, start);
        ros[3] += ros[2] - ros[1];
        EXPECT_EQ(to_pulses(grp, ros), cmd);
        EXPECT_LE(std::fabs(cmd[3] - 0.4 * pulses_per_rad(rotary(kEncoders[3]))), 2.0);
        for (size_t m : {0u, 1u, 2u, 4u}) {
            EXPECT_LE(std::labs(static_cast<long>(cmd[m]) - start[m]), 1) << "axis " << m;
        }
    }
}

// =====================================================================================================
// Feedback speed
// =====================================================================================================
namespace {

// Speeds (pulses/s) that cover both signs, zero, the low register word with its top bit set and
// values beyond 16 bits.
const std::vector<int32_t> kSpeeds = {10000, -10000, 1, -250000, 250000, 123457};

} // namespace

// The speed the controller reports (speed-feedback registers or servo feedback, as the build has
// it) comes back exactly, negative speeds included, on rotary and linear axes alike.
TEST_P(CtrlGroupTest, SpeedFromTheControllersFeedback) {
    ASSERT_NO_FATAL_FAILURE(load(GetParam(), {group_of(id_r(1), 6, rotaries(6)),
                                               group_of(id_b(*nxh_profile_find(GetParam()), 1), 1, {linear()})}));
    CtrlGroup *arm = create(0);
    CtrlGroup *track = create(1);
    ASSERT_NE(nullptr, arm);
    ASSERT_NE(nullptr, track);
    for (int k = 0; k < 6; k++) {
        nxh_robot_speed_override(0, k, kSpeeds[static_cast<size_t>(k)]);
    }
    nxh_robot_speed_override(1, 0, -409600);
    nxh_advance_ms(kPeriodMs); // one interpolation tick publishes the speeds

    std::vector<LONG> got;
    EXPECT_EQ(TRUE, read(MODULE_SYM(Ros_CtrlGroup_GetFBServoSpeed), arm, &got));
    EXPECT_EQ(std::vector<LONG>({10000, -10000, 1, -250000, 250000, 123457, 0, 0}), got);
    EXPECT_EQ(TRUE, read(MODULE_SYM(Ros_CtrlGroup_GetFBServoSpeed), track, &got));
    EXPECT_EQ(std::vector<LONG>({-409600, 0, 0, 0, 0, 0, 0, 0}), got);
}

class RegisterSpeed : public CtrlGroupBase, public ::testing::WithParamInterface<std::string> {};
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(RegisterSpeed); // a tree may hold no build with them

// A register pair is one signed 32-bit value: low word plus high word shifted up by 16. Scaled to
// pulses/s it is truncated toward zero, and a result beyond 32 bits saturates.
TEST_P(RegisterSpeed, RegisterPairsAreSignedAndSaturate) {
    // Axis 0 is linear with 8192000000 pulses per metre (1 um/s is 8192 pulses/s); axes 6 and 7
    // do not exist, so their value is taken as it is.
    std::vector<nxh_axis_desc> axes = rotaries(6);
    axes[0] = linear(8192, 1);
    ASSERT_NO_FATAL_FAILURE(load(GetParam(), {group_of(id_r(1), 6, axes)}));
    CtrlGroup *grp = create(0);
    ASSERT_NE(nullptr, grp);
    // From here the controller stops publishing (switch off), so the test's words stay.
    nxh_prm_set(NX_PRM_S1CxG, 1, 335, 0);
    const double ptom = 8192000000.0;
    const uint32_t reg0 = 1000050; // group 0, axis 0 (low word; high word at +1)
    struct Row {
        uint16_t low, high;
        LONG linear;  // axis 0
        LONG invalid; // axis 7
    };
    auto scaled = [&](double v) {
        double d = std::trunc(v / 1000000.0 * ptom);
        return static_cast<LONG>(std::max<double>(INT32_MIN, std::min<double>(INT32_MAX, d)));
    };
    const std::vector<Row> rows = {
        {0x0001, 0x0000, scaled(1), 1},
        {0x8000, 0x0000, scaled(32768), 32768},   // top bit of the low word: still positive
        {0x0000, 0x0001, scaled(65536), 65536},
        {0xFFFF, 0xFFFF, scaled(-1), -1},         // two's complement
        {0x0000, 0xFFFF, scaled(-65536), -65536},
        {0x0000, 0x0004, scaled(262144), 262144}, // 2^31 pulses/s, at the edge of 32 bits
        {0xFFFF, 0x7FFF, INT32_MAX, INT32_MAX},
        {0x0000, 0x8000, INT32_MIN, INT32_MIN},
        {0x0000, 0xFFFC, scaled(-262144), -262144},
        {0x0000, 0x0008, INT32_MAX, 524288}, // twice the range: saturated
        {0x0000, 0xFFF8, INT32_MIN, -524288},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE("words " + std::to_string(row.low) + " " + std::to_string(row.high));
        nxh_io_set(reg0, row.low);
        nxh_io_set(reg0 + 1, row.high);
        nxh_io_set(reg0 + 14, row.low);
        nxh_io_set(reg0 + 15, row.high);
        std::vector<LONG> got;
        EXPECT_EQ(TRUE, read(MODULE_SYM(Ros_CtrlGroup_GetFBServoSpeed), grp, &got));
        EXPECT_EQ(row.linear, got[0]);
        EXPECT_EQ(row.invalid, got[7]);
    }
}

// The registers are read in one call, low and high word of each axis in turn; a failed read is
// reported and gives zeros. A group whose speed feedback is off reads nothing.
TEST_P(RegisterSpeed, ReadsAllRegistersOnceAndReportsFailure) {
    ASSERT_NO_FATAL_FAILURE(load(GetParam(), {group_of(id_r(1), 6, rotaries(6)),
                                               [] {
                                                   nxh_group_desc g = group_of(id_r(2), 6, rotaries(6));
                                                   g.speed_fb_switch = 0;
                                                   return g;
                                               }()}));
    CtrlGroup *on = create(0);
    CtrlGroup *off = create(1); // not the last group: switching the registers on asks for no restart
    ASSERT_NE(nullptr, on);
    ASSERT_NE(nullptr, off);

    std::vector<LONG> got;
    size_t reads = nxh_calls(NXH_FN_READ_IO).size();
    EXPECT_EQ(TRUE, read(MODULE_SYM(Ros_CtrlGroup_GetFBServoSpeed), on, &got));
    std::vector<nxh_call> calls = nxh_calls(NXH_FN_READ_IO);
    ASSERT_EQ(reads + 1, calls.size());
    std::string addrs = "n=16";
    for (int k = 0; k < 16; k++) {
        addrs += (k == 0 ? " " : ",") + std::to_string(1000050 + k); // low, high word of axis 0, ...
    }
    EXPECT_EQ(addrs, calls.back().args);

    nxh_rule r;
    r.fn = NXH_FN_READ_IO;
    r.addr_lo = 1000050;
    r.addr_hi = 1000065;
    r.result = 0x2010;
    nxh_inject(r);
    nxh_robot_speed_override(0, 0, 5000);
    nxh_advance_ms(kPeriodMs);
    EXPECT_EQ(FALSE, read(MODULE_SYM(Ros_CtrlGroup_GetFBServoSpeed), on, &got));
    EXPECT_EQ(kZeros, got);
    EXPECT_GE(nxh_console_find("Failed to get pulse feedback speed: 8208"), 0);

    nxh_console_clear();
    reads = nxh_calls(NXH_FN_READ_IO).size();
    EXPECT_EQ(FALSE, read(MODULE_SYM(Ros_CtrlGroup_GetFBServoSpeed), off, &got));
    EXPECT_EQ(kZeros, got);
    EXPECT_EQ(reads, nxh_calls(NXH_FN_READ_IO).size());
    EXPECT_EQ(-1, nxh_console_find("Failed to get pulse feedback speed"));
}

INSTANTIATE_TEST_SUITE_P(Families, RegisterSpeed,
                         ::testing::ValuesIn(one_profile_per_family(register_speed)),
                         profile_test_name);

class ServoSpeed : public CtrlGroupBase, public ::testing::WithParamInterface<std::string> {};
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ServoSpeed); // a tree may hold no build with it

// PowerPC and older builds: the servo feedback in 0.1 pulse/s, the row of the group number (not its
// id), with the coupling corrections applied as for the feedback position.
TEST_P(ServoSpeed, SpeedFromServoFeedbackOfTheGroupNumberWithCorrections) {
    const nxh_profile &prof = *nxh_profile_find(GetParam());
    ASSERT_NO_FATAL_FAILURE(load(GetParam(), {group_of(id_r(1), 6, rotaries(6)),
                                               group_of(id_b(prof, 1), 3,
                                                        with_slots(rotaries(3), {{2, 3, 2000}}))}));
    CtrlGroup *arm = create(0);
    CtrlGroup *base = create(1);
    ASSERT_NE(nullptr, arm);
    ASSERT_NE(nullptr, base);
    for (int k = 0; k < 6; k++) {
        nxh_robot_speed_override(0, k, kSpeeds[static_cast<size_t>(k)]);
    }
    nxh_robot_speed_override(1, 0, -7);
    nxh_robot_speed_override(1, 1, 1001);
    nxh_robot_speed_override(1, 2, 5000);
    nxh_advance_ms(kPeriodMs);

    std::vector<LONG> got;
    EXPECT_EQ(TRUE, read(MODULE_SYM(Ros_CtrlGroup_GetFBServoSpeed), arm, &got));
    EXPECT_EQ(std::vector<LONG>({10000, -10000, 1, -250000, 250000, 123457, 0, 0}), got);
    EXPECT_EQ(TRUE, read(MODULE_SYM(Ros_CtrlGroup_GetFBServoSpeed), base, &got));
    EXPECT_EQ(std::vector<LONG>({-7, 1001, 4500, 0, 0, 0, 0, 0}), got); // 5000 - trunc(500.5)

    nxh_rule r;
    r.fn = NXH_FN_SVS_GET_VEL_TRQ_FB;
    nxh_inject(r);
    nxh_console_clear();
    EXPECT_EQ(FALSE, read(MODULE_SYM(Ros_CtrlGroup_GetFBServoSpeed), arm, &got));
    EXPECT_EQ(kZeros, got);
    EXPECT_TRUE(nxh_console_lines().empty()) << "a failed servo read prints nothing";
}

// Group numbers above 2 (older) or 3 (PowerPC) have no servo speed: FALSE without a read.
TEST_P(ServoSpeed, GroupsAboveTheLastServoRowHaveNoSpeed) {
    const nxh_profile &prof = *nxh_profile_find(GetParam());
    const int last = prof.servo_speed_max_group;
    std::vector<nxh_group_desc> groups = {group_of(id_r(1), 6, rotaries(6))};
    for (int g = 1; g <= last + 1; g++) {
        groups.push_back(group_of(id_b(prof, g), 1, {rotary()}));
    }
    ASSERT_NO_FATAL_FAILURE(load(GetParam(), groups));
    CtrlGroup *in = create(last);
    CtrlGroup *beyond = create(last + 1);
    ASSERT_NE(nullptr, in);
    ASSERT_NE(nullptr, beyond);
    nxh_robot_speed_override(last, 0, 321);
    nxh_robot_speed_override(last + 1, 0, 654);
    nxh_advance_ms(kPeriodMs);

    std::vector<LONG> got;
    EXPECT_EQ(TRUE, read(MODULE_SYM(Ros_CtrlGroup_GetFBServoSpeed), in, &got));
    EXPECT_EQ(321, got[0]);
    size_t reads = nxh_calls(NXH_FN_SVS_GET_VEL_TRQ_FB).size();
    EXPECT_EQ(FALSE, read(MODULE_SYM(Ros_CtrlGroup_GetFBServoSpeed), beyond, &got));
    EXPECT_EQ(kZeros, got);
    EXPECT_EQ(reads, nxh_calls(NXH_FN_SVS_GET_VEL_TRQ_FB).size());
}

INSTANTIATE_TEST_SUITE_P(Families, ServoSpeed,
                         ::testing::ValuesIn(one_profile_per_family(servo_speed)), profile_test_name);

INSTANTIATE_TEST_SUITE_P(Families, CtrlGroupTest, ::testing::ValuesIn(one_profile_per_family()),
                         profile_test_name);
