// test_getDhParameters.cpp - the DH link table of a control group, built from the controller's
// length (RCxG 0..16) and angle-offset (ROxG 30..37) parameters.
//
// The parameters below are chosen so every link field has a value of its own: RCn = n.25 after
// scaling and ROn offsets that differ per link, so a wrong index, a swapped d/a or a missing
// /1000 shows as a wrong number. All of them are exact in binary, so the tables compare exactly.
#include <cstring>

#include "getDhParameters.h"
#include "params_fixture.h"

namespace {

// RC0 (model code) is set per test; RC1..RC16 = n * 1000 + 250.
void fill_rc(LONG rc[GP_DH_RC_COUNT], LONG model) {
    rc[0] = model;
    for (int n = 1; n < GP_DH_RC_COUNT; n++) {
        rc[n] = n * 1000 + 250;
    }
}

// RO30..RO37 in thousandths of a degree.
const LONG kOffsets[GP_DH_RO_COUNT] = {1500, -2500, 3250, 4750, -5500, 6250, 7125, 8875};

struct Row {
    float theta, d, a, alpha;
};

// Standard six-axis layout for the values above.
const Row kStandard[8] = {
    {1.5f, 2.25f, 1.25f, 90.0f},    {87.5f, 4.25f, 3.25f, 0.0f},    {3.25f, 6.25f, 5.25f, 90.0f},
    {4.75f, 8.25f, 7.25f, -90.0f},  {-5.5f, 10.25f, 9.25f, 90.0f},  {6.25f, 12.25f, 11.25f, 0.0f},
    {0, 0, 0, 0},                   {0, 0, 0, 0},
};

// Seven-axis layout for the same values: link 1 has no d, link 2 is fixed at -90/-90 (RO32 is
// not used), link 6 takes d from RC14 and a from RC13.
const Row kSevenAxis[8] = {
    {1.5f, 2.25f, 1.25f, 90.0f},    {87.5f, 0.0f, 3.25f, 0.0f},     {-90.0f, 4.25f, 5.25f, -90.0f},
    {94.75f, 6.25f, 7.25f, 90.0f},  {-5.5f, 8.25f, 9.25f, -90.0f},  {6.25f, 10.25f, 11.25f, 90.0f},
    {7.125f, 14.25f, 13.25f, 0.0f}, {0, 0, 0, 0},
};

void expect_table(const Row expected[8], const DH_PARAMETERS &dh) {
    for (int i = 0; i < 8; i++) {
        SCOPED_TRACE("link " + std::to_string(i));
        EXPECT_EQ(expected[i].theta, dh.link[i].theta);
        EXPECT_EQ(expected[i].d, dh.link[i].d);
        EXPECT_EQ(expected[i].a, dh.link[i].a);
        EXPECT_EQ(expected[i].alpha, dh.link[i].alpha);
    }
}

bool all_zero(const DH_PARAMETERS &dh) {
    DH_PARAMETERS zero;
    memset(&zero, 0, sizeof(zero));
    return memcmp(&zero, &dh, sizeof(dh)) == 0;
}

// ---- the whole path, per family: controller parameters in, table out ------------------------------
class DhByFamily : public ParamsLibTest, public ::testing::WithParamInterface<std::string> {
  protected:
    // Write the test values into group grp (1-based) of the controller.
    void set_group(int grp, LONG model) {
        LONG rc[GP_DH_RC_COUNT];
        fill_rc(rc, model);
        for (int n = 0; n < GP_DH_RC_COUNT; n++) {
            nxh_prm_set(NX_PRM_RCxG, grp, n, rc[n]);
        }
        for (int k = 0; k < GP_DH_RO_COUNT; k++) {
            nxh_prm_set(NX_PRM_ROxG, grp, GP_DH_RO_FIRST + k, kOffsets[k]);
        }
    }
    STATUS get(int ctrlGrp, DH_PARAMETERS *dh) {
        auto fn = MODULE_SYM(GP_getDhParameters);
        STATUS result = -99;
        EXPECT_EQ(0, nxh_run_as_task([&] { result = fn(ctrlGrp, dh); }, 3, 5000));
        return result;
    }
    // Make the next read of one parameter class fail the way this family reads it.
    int fail_next_read(int kind, const char *file) {
        nxh_rule r;
        if (profile_->param_source == NXH_PARAM_SOURCE_PRM_FILES) {
            r.fn = NXH_FN_SAVE_FILE;
            r.path = file;
        } else {
            r.fn = NXH_FN_GET_SYS_PRM;
            r.kind = kind;
        }
        r.result = -1;
        return nxh_inject(r);
    }
};

TEST_P(DhByFamily, StandardArmTableFromTheControllersParameters) {
    start_lib(GetParam(), "default");
    set_group(1, 7);
    DH_PARAMETERS dh;
    memset(&dh, 0x5A, sizeof(dh)); // whatever the caller had: every field is written
    ASSERT_EQ(0, get(0, &dh));
    expect_table(kStandard, dh);
}

TEST_P(DhByFamily, SevenAxisArmTableFromTheControllersParameters) {
    start_lib(GetParam(), "seven-axis");
    set_group(1, 165);
    DH_PARAMETERS dh;
    ASSERT_EQ(0, get(0, &dh));
    expect_table(kSevenAxis, dh);
}

TEST_P(DhByFamily, EachGroupReadsItsOwnParameters) {
    start_lib(GetParam(), "two-groups");
    // Group 1 keeps the arm's configured values; group 2 gets the test values.
    set_group(2, 7);
    DH_PARAMETERS dh;
    ASSERT_EQ(0, get(1, &dh));
    expect_table(kStandard, dh);

    ASSERT_EQ(0, get(0, &dh));
    EXPECT_EQ(150.0f, dh.link[0].a); // the arm's RC1 = 150000
    EXPECT_EQ(450.0f, dh.link[0].d); // RC2
    EXPECT_EQ(90.0f, dh.link[1].theta);
}

TEST_P(DhByFamily, UnknownModelGivesMinusOneAndAnAllZeroTable) {
    start_lib(GetParam(), "default");
    set_group(1, 99);
    DH_PARAMETERS dh;
    memset(&dh, 0x5A, sizeof(dh));
    EXPECT_EQ(-1, get(0, &dh));
    EXPECT_TRUE(all_zero(dh));
}

TEST_P(DhByFamily, ReadErrorLeavesTheTableUntouched) {
    struct Case {
        const char *what;
        int kind;
        const char *file;
    };
    const Case cases[] = {{"lengths", NX_PRM_RCxG, "RC.PRM"}, {"angle offsets", NX_PRM_ROxG, "RO.PRM"}};
    start_lib(GetParam(), "default");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        nxh_inject_clear();
        int rule = fail_next_read(c.kind, c.file);
        DH_PARAMETERS dh, before;
        memset(&dh, 0x5A, sizeof(dh));
        before = dh;
        EXPECT_EQ(1, get(0, &dh));
        EXPECT_EQ(1, nxh_rule_hits(rule));
        EXPECT_EQ(0, memcmp(&before, &dh, sizeof(dh)));
    }
    // With the faults gone, the same call builds the table.
    nxh_inject_clear();
    DH_PARAMETERS dh;
    EXPECT_EQ(0, get(0, &dh));
}

INSTANTIATE_TEST_SUITE_P(Families, DhByFamily, ::testing::ValuesIn(one_profile_per_family()),
                         profile_test_name);

// ---- the layouts, straight from parameter values ----------------------------------------------------
class DhLayout : public ParamsLibTest {
  protected:
    void SetUp() override { start_lib(nxh_reference_profile()); }
    // Build the table for a model code from the test values (ro may be changed first).
    int parse(LONG model, DH_PARAMETERS *dh, const LONG *ro = kOffsets) {
        LONG rc[GP_DH_RC_COUNT], rov[GP_DH_RO_COUNT];
        fill_rc(rc, model);
        memcpy(rov, ro, sizeof(rov));
        memset(dh, 0, sizeof(*dh));
        return MODULE_SYM(gp_ParseDhParameters)(0, rc, rov, dh);
    }
};

TEST_F(DhLayout, ModelCodePicksTheLayout) {
    const LONG standard[] = {7, 20, 82, 84, 86, 87, 88, 200, 205};
    const LONG seven[] = {164, 165, 171};
    const LONG none[] = {0, 1, 6, 8, 35, 37, 163, 166, 170, 172, 204, 206, -7};
    DH_PARAMETERS dh;
    for (LONG m : standard) {
        SCOPED_TRACE("model " + std::to_string(m));
        ASSERT_EQ(0, parse(m, &dh));
        expect_table(kStandard, dh);
    }
    for (LONG m : seven) {
        SCOPED_TRACE("model " + std::to_string(m));
        ASSERT_EQ(0, parse(m, &dh));
        expect_table(kSevenAxis, dh);
    }
    for (LONG m : none) {
        SCOPED_TRACE("model " + std::to_string(m));
        EXPECT_EQ(-1, parse(m, &dh));
        EXPECT_TRUE(all_zero(dh));
    }
}

TEST_F(DhLayout, Model36IsStandardWithTheFifthJointTurned) {
    DH_PARAMETERS dh;
    ASSERT_EQ(0, parse(36, &dh));
    Row expected[8];
    memcpy(expected, kStandard, sizeof(expected));
    expected[4].theta = -90.0f; // whatever RO34 holds
    expect_table(expected, dh);
}

TEST_F(DhLayout, SecondLinkAtExactlyZeroDropsTheThirdLinksOffset) {
    struct Case {
        LONG ro31;
        float link1_theta, link2_theta;
    };
    // -90000 turns link 1's 90 degrees to exactly 0; one thousandth less does not.
    const Case cases[] = {{-90000, 0.0f, 0.0f}, {-89999, 90.0f - 89.999f, 3.25f}, {0, 90.0f, 3.25f}};
    for (const Case &c : cases) {
        SCOPED_TRACE("RO31 = " + std::to_string(c.ro31));
        LONG ro[GP_DH_RO_COUNT];
        memcpy(ro, kOffsets, sizeof(ro));
        ro[1] = c.ro31;
        DH_PARAMETERS dh;
        ASSERT_EQ(0, parse(7, &dh, ro));
        EXPECT_FLOAT_EQ(c.link1_theta, dh.link[1].theta);
        EXPECT_EQ(c.link2_theta, dh.link[2].theta);
        // In the seven-axis layout link 2 is fixed, whatever link 1 reads.
        ASSERT_EQ(0, parse(165, &dh, ro));
        EXPECT_EQ(-90.0f, dh.link[2].theta);
    }
}

TEST_F(DhLayout, LengthsAndAnglesScaleByOneThousandth) {
    struct Case {
        LONG raw;
        float scaled;
    };
    // Link 0's a is RC1 and its theta RO30, in every layout.
    const Case cases[] = {{150000, 150.0f}, {-2500, -2.5f}, {1, 0.001f}, {0, 0.0f}, {180000, 180.0f}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.raw);
        LONG rc[GP_DH_RC_COUNT], ro[GP_DH_RO_COUNT];
        fill_rc(rc, 7);
        memcpy(ro, kOffsets, sizeof(ro));
        rc[1] = c.raw;
        ro[0] = c.raw;
        DH_PARAMETERS dh;
        memset(&dh, 0, sizeof(dh));
        ASSERT_EQ(0, MODULE_SYM(gp_ParseDhParameters)(0, rc, ro, &dh));
        EXPECT_FLOAT_EQ(c.scaled, dh.link[0].a);
        EXPECT_FLOAT_EQ(c.scaled, dh.link[0].theta);
    }
}

} // namespace
