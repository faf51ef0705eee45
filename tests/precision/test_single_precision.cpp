// test_single_precision.cpp - the values the driver keeps in single precision are exact in every
// build tree, whatever the CPU and the compiler's floating-point code: the speed governor's
// factor, the pulses per radian and per metre, and the pulses of a ROS value. These checks run in
// every tree that make test runs, the thread-sanitizer tree included (label "precision").
//
// Expected factors are hex-float constants formed once in strict IEEE arithmetic, not recomputed
// here, so a tree whose own arithmetic is wider cannot agree with itself by mistake.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "driver_fixture.h"
#include "getParameters.h"

namespace {

// 0x1.fd4bbcp+16 = 130379.734375: the reference robot's 1:100 gear with 8192 pulses per
// revolution. Arithmetic that keeps the gear ratio in a wider format gives 0x1.fd4bbap+16.
constexpr float kReferencePulsesPerRad = 0x1.fd4bbcp+16f;

class SinglePrecisionTest : public DriverTest {};

} // namespace

// The older controller scales the maximum increments by RC 147 / 100 as a single-precision factor:
// 51 gives 0.51f, just below 0.51, so 1000 pulses x 0.51f is 509.99999... and truncates to 509.
TEST_F(SinglePrecisionTest, GovernorOf51Gives509) {
    if (nxh_profile_find("older") == nullptr) {
        GTEST_SKIP() << "no older build in this tree";
    }
    ASSERT_NO_FATAL_FAILURE(start_driver("older"));
    nxh_prm_set(NX_PRM_RCxG, 1, 147, 51);
    ASSERT_NE(nullptr, create_group(0));
    const int line = nxh_console_find("maxInc[0]");
    ASSERT_GE(line, 0);
    EXPECT_EQ("maxInc[0] (in kelbrin joint order): 509, 509, 509, 509, 509, 509, 0\r",
              nxh_console_lines()[static_cast<size_t>(line)].text);

    float factor = 0;
    ASSERT_EQ(0, nxh_run_as_task([&] { factor = MODULE_SYM(GP_getGovForIncMotion)(0); }, 3, 5000));
    EXPECT_EQ(0x1.051eb8p-1f, factor) << std::hexfloat << factor;
}

// Pulses per radian: the gear ratio kept in single precision, the rest formed in double and stored
// as a float. Pulses per metre: formed from the single-precision numerator and resolution (a
// numerator of 2^24 + 1 reads as 2^24). Bit for bit, in every family's library.
class SinglePrecisionFactors : public SinglePrecisionTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(SinglePrecisionFactors, PulseFactorsBitForBit) {
    ASSERT_NO_FATAL_FAILURE(start_lib(GetParam(), "two-groups"));
    const bool current = profile_->param_numbering == NXH_PARAM_NUMBERING_CURRENT;
    const int gear_num = current ? 1090 : 972, gear_den = current ? 1100 : 980, enc = current ? 30 : 24;
    const struct {
        int32_t gn, gd, er;
        float ptor;
    } rotary[8] = {
        {1, 100, 8192, kReferencePulsesPerRad}, {1, 100, 4096, 0x1.fd4bbcp+15f},  {1, 100, 10000, 0x1.36d97ap+17f},
        {1, 100, 131072, 0x1.fd4bbcp+20f},      {1, 100, 3000, 0x1.7504f8p+15f},  {1, 100, 1048576, 0x1.fd4bbcp+23f},
        {1, 81, 8192, 0x1.9c8794p+16f},         {-3, 341, 20000, 0x1.61551p+18f},
    };
    const struct {
        int32_t gn, er;
        float ptom;
    } linear[8] = {
        {20000, 8192, 0x1.9p+18f},   {16777217, 8192, 0x1.e848p+8f}, {12345, 4096, 0x1.44049p+18f},
        {-20000, 4096, 0x1.9p+17f},  {7, 65536, 0x1.170492p+33f},    {3, 16777217, 0x1.458556p+42f},
        {999, 8192, 0x1.f4802p+22f}, {123456789, 987654321, 0x1.e848p+22f},
    };
    for (int k = 0; k < 8; k++) {
        nxh_prm_set(NX_PRM_RCxG, 1, gear_num + k, rotary[k].gn);
        nxh_prm_set(NX_PRM_RCxG, 1, gear_den + k, rotary[k].gd);
        nxh_prm_set(NX_PRM_SVxG, 1, enc + k, rotary[k].er);
        nxh_prm_set(NX_PRM_RCxG, 2, gear_num + k, linear[k].gn);
        nxh_prm_set(NX_PRM_RCxG, 2, gear_den + k, linear[k].gn);
        nxh_prm_set(NX_PRM_SVxG, 2, enc + k, linear[k].er);
    }

    PULSE_TO_RAD ptor;
    PULSE_TO_METER ptom;
    STATUS r[2] = {-5, -5};
    ASSERT_EQ(0, nxh_run_as_task(
                     [&] {
                         r[0] = MODULE_SYM(GP_getPulseToRad)(0, &ptor);
                         r[1] = MODULE_SYM(GP_getPulseToMeter)(1, &ptom);
                     },
                     3, 5000));
    ASSERT_EQ(0, r[0]);
    ASSERT_EQ(0, r[1]);
    for (int k = 0; k < 8; k++) {
        EXPECT_EQ(rotary[k].ptor, ptor.PtoR[k]) << std::hexfloat << "gear " << rotary[k].gn << ":" << rotary[k].gd
                                                << ", resolution " << rotary[k].er << ": " << ptor.PtoR[k];
        EXPECT_EQ(linear[k].ptom, ptom.PtoM[k]) << std::hexfloat << "numerator " << linear[k].gn << ", resolution "
                                                << linear[k].er << ": " << ptom.PtoM[k];
    }
}

INSTANTIATE_TEST_SUITE_P(Families, SinglePrecisionFactors, ::testing::ValuesIn(one_profile_per_family()),
                         profile_test_name);

// What a client does when it starts a trajectory where the state stream says the robot is, and
// what the slave B-axis rule does with the command position: pulses to ROS and back. The product
// of the float value and its float factor is formed in single precision, so every pulse count
// whose float nearest to that product is the count itself comes back unchanged, and the others
// (where the float value's own rounding moved the product half a float step away) within one
// pulse. On the reference robot's factor that holds for every count up to 2^21 either way, about
// 16 rad. The six-axis arm and the seven-axis arm (whose conversion takes its own path, putting
// the seventh axis third in ROS order) are checked on every axis.
class SinglePrecisionRobots : public SinglePrecisionTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(SinglePrecisionRobots, PulsesSentOnTheStateStreamComeBackAsThemselves) {
    ASSERT_NO_FATAL_FAILURE(start_driver(nxh_reference_profile(), GetParam()));
    CtrlGroup *grp = create_group(0);
    ASSERT_NE(nullptr, grp);
    const int axes = nxh_robot_current().groups.at(0).axes;
    std::string factors = "pulse->unit[0]: ";
    for (int m = 0; m < axes; m++) {
        factors += "130379.7344\t";
    }
    ASSERT_GE(nxh_console_find(factors), 0) << "not the reference factor on every axis";
    auto to_ros = MODULE_SYM(Ros_CtrlGroup_ConvertToRosPos);
    auto to_pulses = MODULE_SYM(Ros_CtrlGroup_ConvertToKelbPos);

    // The ROS joint of each axis: the joint whose value is that axis's distinct count.
    LONG pulses[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    float ros[8];
    LONG back[8];
    int joint_of[8];
    for (int m = 0; m < axes; m++) {
        pulses[m] = 100000 * (m + 1);
    }
    to_ros(grp, pulses, ros);
    for (int m = 0; m < axes; m++) {
        joint_of[m] = -1;
        for (int j = 0; j < axes; j++) {
            if (std::lround(ros[j] * kReferencePulsesPerRad) == pulses[m]) {
                joint_of[m] = j;
            }
        }
        ASSERT_GE(joint_of[m], 0) << "axis " << m << " has no ROS joint";
    }

    constexpr LONG kRange = 1 << 21;
    long off_by_one = 0, not_back = 0, beyond_bound = 0;
    std::string first_fault;
    for (LONG start = -kRange; start <= kRange; start += axes) {
        for (int m = 0; m < axes; m++) {
            pulses[m] = std::min(start + m, kRange);
        }
        to_ros(grp, pulses, ros);
        to_pulses(grp, ros, back);
        for (int m = 0; m < axes; m++) {
            const LONG p = pulses[m];
            const float value = ros[joint_of[m]];
            // Exact: two floats multiply without rounding in a double.
            const double product = static_cast<double>(value) * static_cast<double>(kReferencePulsesPerRad);
            const float magnitude = std::fabs(static_cast<float>(p));
            const double half_step = (std::nextafter(magnitude, INFINITY) - magnitude) / 2.0;
            const bool nearest_is_p = std::fabs(product - static_cast<double>(p)) < half_step;
            if (back[m] != p) {
                off_by_one++;
            }
            if ((nearest_is_p && back[m] != p) || std::labs(static_cast<long>(back[m]) - p) > 1) {
                (nearest_is_p ? not_back : beyond_bound)++;
                if (first_fault.empty()) {
                    first_fault = "axis " + std::to_string(m) + ": " + std::to_string(p) + " -> " +
                                  std::to_string(value) + " rad -> " + std::to_string(back[m]);
                }
            }
        }
    }
    EXPECT_EQ(0, not_back) << "counts not given back, the first: " << first_fault;
    EXPECT_EQ(0, beyond_bound) << "counts more than one pulse away, the first: " << first_fault;
    // The float value's own rounding moves the product that far only rarely.
    EXPECT_LT(off_by_one, 2 * kRange / 100) << off_by_one << " of " << 2 * kRange + 1;
}

INSTANTIATE_TEST_SUITE_P(Robots, SinglePrecisionRobots, ::testing::Values("default", "seven-axis"),
                         [](const ::testing::TestParamInfo<std::string> &p) {
                             std::string name = p.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });
