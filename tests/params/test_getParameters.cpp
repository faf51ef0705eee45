// test_getParameters.cpp - the parameter library's configuration and axis-data getters, for one
// build of every controller family.
//
// What is checked: which parameters each getter reads and in what batches (nxGetSystemPrm records
// in the SDK builds, saved parameter files in the file-based builds), that the values come from
// the family's parameter numbers and the right group, the answers and conversion factors, the
// interpolation period behind the one-time setup check, the gear and encoder cache, the guards
// (correction slots, zero numerators, 64-bit increments, groups outside the cache) and what every
// getter does with a read error.
//
// Values are set per axis so that each slot differs: a wrong number, offset or group shows as a
// wrong value. Read errors are injected at the SDK read in the SDK builds and at the save of the
// parameter file in the file-based builds.
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "SetupValidation.h"
#include "getParameters.h"
#include "params_fixture.h"

namespace {

// What differs between the families' builds of the library, as the profile's settings say.
struct Traits {
    // Settles how the tests watch and break reads: reads() takes whole batch texts when this is
    // set and file names otherwise, and fail_read() targets a record or a file save to match.
    bool sdk;              // nxGetSystemPrm; else *.PRM files through GP_fetchParams
    bool current_numbers;  // gear 1090.., encoder 30.., speed 1070.., limits 1030../1040..
    bool pfl;              // reads the PFL switches
    bool zorv_first_three; // dual-arm answer ignores the MF values
};

// Derives the expectations from the profile's settings instead of its name, so a profile added to
// the list needs no case here. The initializer is positional and must keep the order of the fields
// in Traits.
Traits traits_of(const nxh_profile &p) {
    return {p.param_source == NXH_PARAM_SOURCE_SDK, p.param_numbering == NXH_PARAM_NUMBERING_CURRENT, p.use_pfl,
            p.zorv_decision == NXH_ZORV_DECISION_FIRST_THREE};
}

// First numbers of the per-axis runs (RCxG unless noted).
struct Numbers {
    // The run is not always just the two groups of eight. With the current numbers it covers
    // 1090..1109, with numerators at 1090..1097 and denominators at 1100..1107. With the previous
    // numbers 972..979 and 980..987 sit back to back, which gives 16.
    int gear_first, gear_count; // one read: numerators, then denominators
    int gear_num, gear_den;
    int enc;                    // SVxG
    int speed, lim_max, lim_min;
};
// Both tables are filled by position, so a field added to or moved in Numbers has to be moved in
// both rows as well.
const Numbers kCurrentNumbers = {1090, 20, 1090, 1100, 30, 1070, 1030, 1040};
const Numbers kPreviousNumbers = {972, 16, 972, 980, 24, 956, 924, 932};

// The args text the host logs for one nxGetSystemPrm batch of consecutive numbers.
std::string prm_run(int kind, int grp, int first, int count) {
    // The result is compared as a whole string with the logged text, so separators and order
    // count. With RCxG printed as 17, prm_run(NX_PRM_RCxG, 2, 84, 24) gives "n=24
    // prms=17/2/84,17/2/85" and so on up to 17/2/107.
    std::string out = "n=" + std::to_string(count) + " prms=";
    for (int i = 0; i < count; i++) {
        out += (i ? "," : "") + std::to_string(kind) + "/" + std::to_string(grp) + "/" +
               std::to_string(first + i);
    }
    return out;
}

// A read to fail: the SDK record (kind, group, number) in the SDK builds; the nth save of a
// parameter file in the file-based builds.
struct ReadFault {
    // Used only by the SDK branch of fail_read(); the file name and save count below serve only
    // the other branch. A row fills in both halves so that one table works for both kinds of
    // build.
    int kind, grp, no;
    std::string file;
    int nth_save;
    // One failure by default, so a retry after it succeeds without clearing the rule. The period
    // test sets -1 to make the fault permanent.
    int times = 1;
};

// Shared by the per-family tests and the single-build ones. A test calls boot() first, because
// start_lib() provides the profile from which fam_ and nums_ are taken. It then sets parameters,
// calls mark(), runs getters through on_task() and compares reads().
class GetParametersBase : public ParamsLibTest {
  protected:
    // A fatal assertion in here only returns from boot() itself, which is why tests wrap the call
    // in ASSERT_NO_FATAL_FAILURE again. Otherwise they would go on with empty traits and numbers.
    void boot(const std::string &profile, const std::string &robot) {
        ASSERT_NO_FATAL_FAILURE(start_lib(profile, robot));
        fam_ = traits_of(*profile_);
        nums_ = fam_.current_numbers ? kCurrentNumbers : kPreviousNumbers;
    }
    // Run library code as a module task (a getter may wait or park).
    void on_task(const std::function<void()> &fn) { ASSERT_EQ(0, nxh_run_as_task(fn, 3, 5000)); }
    // Start counting reads here.
    void mark() {
        // The log is not cleared. The sequence number of the last call so far is remembered and
        // reads() skips everything up to it, so the counts that look at the whole log, as in the
        // PFL test, keep working.
        std::vector<nxh_call> all = nxh_calls_all();
        mark_ = all.empty() ? 0 : all.back().seq;
    }
    // Reads since mark(): each nxGetSystemPrm batch (SDK builds) or each saved file's name.
    std::vector<std::string> reads() const {
        std::vector<std::string> out;
        // Picks the one logged function that stands for a read in this build. A getter that used
        // the other route would therefore show up as missing reads.
        for (const nxh_call &c : nxh_calls(fam_.sdk ? NXH_FN_GET_SYS_PRM : NXH_FN_SAVE_FILE)) {
            if (c.seq <= mark_) {
                continue;
            }
            if (fam_.sdk) {
                out.push_back(c.args);
            } else {
                // Takes everything after the five characters of "name=", so the file name has to
                // be the last item in the logged text. If the marker is absent the whole text is
                // kept, and the failed comparison then shows what was logged.
                size_t at = c.args.find("name=");
                out.push_back(at == std::string::npos ? c.args : c.args.substr(at + 5));
            }
        }
        return out;
    }
    // Returns the rule's handle for nxh_rule_hits(), which tests use to prove that the fault was
    // met. A fault that matched nothing would otherwise look like a getter ignoring errors.
    int fail_read(const ReadFault &f) {
        nxh_rule r;
        r.times = f.times;
        r.result = -1;
        if (fam_.sdk) {
            r.fn = NXH_FN_GET_SYS_PRM;
            r.kind = f.kind;
            r.grp = f.grp;
            // Names one record, yet the whole batch containing it fails: a fault on S1D 306 makes
            // the single read of 305..307 fail. This lets a test place the fault in the middle or
            // at the end of a run.
            r.no_lo = r.no_hi = f.no;
        } else {
            r.fn = NXH_FN_SAVE_FILE;
            r.path = f.file;
            // Counts saves of this file from the moment the rule is injected, not from the start
            // of the test. That is why successive rows can each ask for save 1 or 2 although the
            // same file was saved before.
            r.nth = f.nth_save;
        }
        return nxh_inject(r);
    }
    // Per-axis values of group grp (1-based) at a run of the family's numbers.
    void set_axes(int cls, int grp, int first, const int32_t v[8]) {
        // Writes all eight slots, whatever number of axes the robot has, because the getters read
        // runs of eight. The group here is 1-based, so ctrlGrp 1 of a getter corresponds to grp 2.
        for (int k = 0; k < 8; k++) {
            nxh_prm_set(cls, grp, first + k, v[k]);
        }
    }
    Traits fam_{};
    Numbers nums_{};
    // Sequence number of the last call before mark(). It stays 0 until the first mark(), in which
    // case reads() also returns what was read during start-up.
    uint64_t mark_ = 0;
};

class GetParameters : public GetParametersBase, public ::testing::WithParamInterface<std::string> {
  protected:
    // Hides the two-argument boot() of the base, hence the qualified call. The profile comes from
    // the test parameter, and the tests name only the robot.
    void boot(const std::string &robot) { GetParametersBase::boot(GetParam(), robot); }
};

// For tests whose result does not depend on the family. It has no parameter, so a test passes a
// profile to the two-argument boot() itself.
class GetParametersReference : public GetParametersBase {};

// =====================================================================================================
// Which reads each getter makes
// =====================================================================================================
TEST_P(GetParameters, EachGetterReadsItsParametersInOneBatchPerRead) {
    ASSERT_NO_FATAL_FAILURE(boot("two-groups"));
    const Numbers &n = nums_;
    // The output variables live outside the table because its lambdas capture them by reference
    // and run later, in the loop. Their contents are not checked here; only the reads are.
    BOOL b = FALSE;
    TASK_QTY_INFO qty;
    INT32 a8[8], b8[8];
    FB_PULSE_CORRECTION_DATA corr;
    MAX_INCREMENT_INFO inc;
    JOINT_PULSE_LIMITS lim;
    JOINT_ANGULAR_VELOCITY_LIMITS vel;
    struct Row {
        const char *what;
        std::function<void()> call;
        std::vector<std::string> sdk;   // nxGetSystemPrm batches
        std::vector<std::string> files; // parameter files saved, in order
    };
    // Stays empty for builds without PFL, where the getter must answer without a read. The records
    // carry group 1 for FD and S3D 353, unlike the other S3D records in this table, which carry
    // group 0.
    std::vector<std::string> pfl_reads;
    if (fam_.pfl) {
        pfl_reads = {prm_run(NX_PRM_FD, 1, 327, 1), prm_run(NX_PRM_S3D, 1, 353, 1)};
    }
    // The order of the rows matters. No row before the last one uses the gear and encoder cache;
    // the two direct getters read the parameters without filling it. A cache user placed earlier
    // would take the gear and encoder reads away from the velocity row, which expects three.
    const std::vector<Row> rows = {
        {"groups", [&] { MODULE_SYM(GP_getNumberOfGroups)(); }, {prm_run(NX_PRM_S3D, 0, 0, 1)}, {"SD.PRM"}},
        {"axes of group 1", [&] { MODULE_SYM(GP_getNumberOfAxes)(1); }, {prm_run(NX_PRM_S3D, 0, 2, 1)}, {"SD.PRM"}},
        {"task quotas", [&] { MODULE_SYM(GP_getQtyOfAllowedTasks)(&qty); },
         {prm_run(NX_PRM_S1D, 0, 305, 3)}, {"SD.PRM"}},
        {"governor of group 1", [&] { MODULE_SYM(GP_getGovForIncMotion)(1); },
         {prm_run(NX_PRM_RCxG, 2, 147, 1)}, {"RC.PRM"}},
        {"B axis of group 1", [&] { MODULE_SYM(GP_isBaxisSlave)(1, &b); },
         {prm_run(NX_PRM_RCxG, 2, 0, 1)}, {"RC.PRM"}},
        {"dual arm", [&] { MODULE_SYM(GP_isZorvRobot)(&b); },
         {prm_run(NX_PRM_RCxG, 1, 0, 1), prm_run(NX_PRM_RCxG, 2, 0, 1), prm_run(NX_PRM_S3D, 0, 3, 1),
          prm_run(NX_PRM_MFxG, 3, 138, 1), prm_run(NX_PRM_MFxG, 4, 138, 1)},
         {"RC.PRM", "RC.PRM", "SD.PRM", "MF.PRM", "MF.PRM"}},
        {"shared base", [&] { MODULE_SYM(GP_isSharedBaseAxis)(&b); },
         {prm_run(NX_PRM_S3D, 0, 3, 1), prm_run(NX_PRM_S3D, 0, 4, 1), prm_run(NX_PRM_MFxG, 3, 138, 1),
          prm_run(NX_PRM_MFxG, 4, 138, 1)},
         {"SD.PRM", "SD.PRM", "MF.PRM", "MF.PRM"}},
        {"PFL", [&] { MODULE_SYM(GP_isPflEnabled)(&b); }, pfl_reads, {}},
        {"gear of group 1", [&] { MODULE_SYM(GP_getGbNumeratorAndDenominator)(1, a8, b8); },
         {prm_run(NX_PRM_RCxG, 2, n.gear_first, n.gear_count)}, {"RC.PRM"}},
        {"encoder of group 1", [&] { MODULE_SYM(GP_getEncoderResolution)(1, a8); },
         {prm_run(NX_PRM_SVxG, 2, n.enc, 8)}, {"SV.PRM"}},
        {"corrections of group 1", [&] { MODULE_SYM(GP_getFBPulseCorrection)(1, &corr); },
         {prm_run(NX_PRM_RCxG, 2, 84, 24)}, {"RC.PRM"}},
        {"maximum increments of group 1", [&] { MODULE_SYM(GP_getMaxIncPerIpCycle)(1, 4, &inc); },
         {prm_run(NX_PRM_RCxG, 2, n.speed, 8)}, {"RC.PRM"}},
        {"pulse limits of group 1", [&] { MODULE_SYM(GP_getJointPulseLimits)(1, &lim); },
         {prm_run(NX_PRM_RCxG, 2, n.lim_max, 8), prm_run(NX_PRM_RCxG, 2, n.lim_min, 8)},
         {"RC.PRM", "RC.PRM"}},
        // First use of group 1's cache row: speeds, then gear and encoder data.
        {"velocity limits of group 1", [&] { MODULE_SYM(GP_getJointVelocityLimits)(1, &vel); },
         {prm_run(NX_PRM_RCxG, 2, n.speed, 8), prm_run(NX_PRM_RCxG, 2, n.gear_first, n.gear_count),
          prm_run(NX_PRM_SVxG, 2, n.enc, 8)},
         {"RC.PRM", "RC.PRM", "SV.PRM"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // Marks again for each row, so a row is compared only with its own reads and not with
        // those of the rows before it.
        mark();
        ASSERT_NO_FATAL_FAILURE(on_task(row.call));
        EXPECT_EQ(fam_.sdk ? row.sdk : row.files, reads());
    }
}

TEST_P(GetParameters, SharedReadingPathSplitsABatchIntoRunsOnlyWhereItMust) {
    ASSERT_NO_FATAL_FAILURE(boot("two-groups"));
    nxh_prm_set(NX_PRM_RCxG, 1, 0, 82);
    nxh_prm_set(NX_PRM_RCxG, 1, 1, 150000);
    nxh_prm_set(NX_PRM_RCxG, 1, 2, -7);
    nxh_prm_set(NX_PRM_RCxG, 2, 2, 33);
    nxh_prm_set(NX_PRM_S3D, 0, 4, 5);
    // Three stretches: RC1G 0..2, S3D 4, RC2G 2 (same number, other group).
    NX_GET_SYS_PRM_SEND_DATA records[5] = {
        {NX_PRM_RCxG, 1, 0}, {NX_PRM_RCxG, 1, 1}, {NX_PRM_RCxG, 1, 2}, {NX_PRM_S3D, 0, 4}, {NX_PRM_RCxG, 2, 2}};
    // Zeros that differ from all five expected values, so a slot the batch reader skipped is
    // noticed. The -7 also shows that the sign survives the conversion from file text in the
    // file-based builds.
    LONG values[5] = {0, 0, 0, 0, 0};
    // Has room for the complete oversized run. If the length guard were missing, the test would
    // fail on the status and the read count instead of writing past the array.
    LONG too_many[GP_MAX_BATCH + 1];
    // The value -5 is neither the 0 of success nor the 1 of a read error, so a call that never ran
    // cannot pass for either. The same start value is used throughout these tests.
    STATUS r = -5, r_long = -5, r_empty = -5;
    mark();
    ASSERT_NO_FATAL_FAILURE(on_task([&] { r = MODULE_SYM(gp_readParameterBatch)(records, values, 5); }));
    EXPECT_EQ(0, r);
    const LONG expected[5] = {82, 150000, -7, 5, 33};
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(expected[i], values[i]) << i;
    }
    // The SDK builds send all five records in one call, although classes and groups are mixed,
    // because each record carries its own class, group and number.
    std::vector<std::string> sdk = {"n=5 prms=17/1/0,17/1/1,17/1/2,11/0/4,17/2/2"};
    // A saved file is read one run at a time, and a run ends when class or group changes. RC.PRM
    // is therefore saved twice, for RC1G 0..2 and again for RC2G 2, with SD.PRM for S3D 4 between
    // them.
    std::vector<std::string> files = {"RC.PRM", "SD.PRM", "RC.PRM"};
    EXPECT_EQ(fam_.sdk ? sdk : files, reads());

    // A run longer than the batch limit, or an empty one, is refused without a read.
    mark();
    ASSERT_NO_FATAL_FAILURE(on_task([&] {
        r_long = MODULE_SYM(gp_readParameterRun)(NX_PRM_RCxG, 1, 0, GP_MAX_BATCH + 1, too_many);
        r_empty = MODULE_SYM(gp_readParameterRun)(NX_PRM_RCxG, 1, 0, 0, too_many);
    }));
    EXPECT_EQ(1, r_long);
    EXPECT_EQ(1, r_empty);
    EXPECT_TRUE(reads().empty());
}

// =====================================================================================================
// Configuration answers
// =====================================================================================================
TEST_F(GetParametersReference, Dec2BinCountsEveryOneBitOfTheWord) {
    ASSERT_NO_FATAL_FAILURE(boot(one_profile_per_family().front(), "default"));
    auto dec2bin = MODULE_SYM(GP_dec2bin);
    ASSERT_NE(nullptr, dec2bin);
    const struct {
        // The negative rows rule out counting by a signed loop that stops at zero or below.
        // INT_MIN has only bit 31 set and gives 1, -2 has all but bit 0 and gives 31, and 0xB is
        // binary 1011 and gives 3.
        int num, ones;
    } rows[] = {{0, 0}, {1, 1}, {0xB, 3}, {-1, 32}, {INT_MIN, 1}, {INT_MAX, 31}, {-2, 31}, {0x40000001, 2}};
    for (const auto &r : rows) {
        EXPECT_EQ(r.ones, dec2bin(r.num)) << r.num;
    }
}

TEST_P(GetParameters, CountsQuotasGovernorAndModelAnswersComeFromTheParameters) {
    ASSERT_NO_FATAL_FAILURE(boot("two-groups"));
    nxh_prm_set(NX_PRM_S3D, 0, 0, 0x0B); // three groups
    nxh_prm_set(NX_PRM_S3D, 0, 2, 0x7F); // group 1 with seven axes
    nxh_prm_set(NX_PRM_S1D, 0, 305, 4);
    nxh_prm_set(NX_PRM_S1D, 0, 306, 5);
    nxh_prm_set(NX_PRM_S1D, 0, 307, 16);
    nxh_prm_set(NX_PRM_RCxG, 2, 147, 150);
    nxh_prm_set(NX_PRM_RCxG, 1, 0, 82); // group 0 has the B-axis-slave model, group 1 not
    int groups = 0, axes0 = 0, axes1 = 0;
    TASK_QTY_INFO qty = {0, 0, 0};
    float gov0 = 0, gov1 = 0;
    // Each answer starts as the opposite of what is expected, so a getter that returns 0 without
    // writing its answer fails the test.
    BOOL slave0 = FALSE, slave1 = TRUE;
    STATUS rq = -5, rs0 = -5, rs1 = -5;
    ASSERT_NO_FATAL_FAILURE(on_task([&] {
        groups = MODULE_SYM(GP_getNumberOfGroups)();
        axes0 = MODULE_SYM(GP_getNumberOfAxes)(0);
        axes1 = MODULE_SYM(GP_getNumberOfAxes)(1);
        rq = MODULE_SYM(GP_getQtyOfAllowedTasks)(&qty);
        gov0 = MODULE_SYM(GP_getGovForIncMotion)(0);
        gov1 = MODULE_SYM(GP_getGovForIncMotion)(1);
        rs0 = MODULE_SYM(GP_isBaxisSlave)(0, &slave0);
        rs1 = MODULE_SYM(GP_isBaxisSlave)(1, &slave1);
    }));
    EXPECT_EQ(3, groups);
    // Group 0's axis mask is not set above, so the 6 comes from the robot's own configuration.
    // Together with the 7 of group 1 it shows that the group selects the parameter: number 2 for
    // group 1.
    EXPECT_EQ(6, axes0);
    EXPECT_EQ(7, axes1);
    EXPECT_EQ(0, rq);
    EXPECT_EQ(4u, qty.qtyOfOutFiles);
    EXPECT_EQ(5u, qty.qtyOfHighPriorityTasks);
    EXPECT_EQ(16u, qty.qtyOfNormalPriorityTasks);
    EXPECT_FLOAT_EQ(1.0f, gov0);
    // The parameter is a percentage: 150 / 100 = 1.5. It was written to RC2G, so this also checks
    // the step from the 0-based ctrlGrp to the 1-based parameter group.
    EXPECT_FLOAT_EQ(1.5f, gov1);
    EXPECT_EQ(0, rs0);
    EXPECT_EQ(TRUE, slave0);
    EXPECT_EQ(0, rs1);
    EXPECT_EQ(FALSE, slave1);

    // A mask with the top bit set counts it; an empty mask is no group at all.
    const struct {
        int32_t mask;
        int groups;
    } masks[] = {{-1, 32}, {0, 0}};
    for (const auto &m : masks) {
        nxh_prm_set(NX_PRM_S3D, 0, 0, m.mask);
        ASSERT_NO_FATAL_FAILURE(on_task([&] { groups = MODULE_SYM(GP_getNumberOfGroups)(); }));
        EXPECT_EQ(m.groups, groups) << m.mask;
    }
}

TEST_P(GetParameters, DualArmAndSharedBaseDecisions) {
    ASSERT_NO_FATAL_FAILURE(boot("dual-arm"));
    // Each row changes the dual-arm configuration (both arms model 164, S3D 3 = 1, S3D 4 = 0,
    // MF 138 of groups 3 and 4 = 1); the older controller's build decides on the model codes and
    // S3D 3 alone.
    struct Change {
        int cls, grp, no;
        int32_t value;
    };
    // The dual-arm answer needs both models to be 164 and S3D 3 to be 1, plus both MF values of 1
    // where the build looks at them. The shared-base answer ignores the models but also needs S3D
    // 4 to be 1. Values of 2 or 3 do not count as 1, which the MF3G and S3D 3 rows check.
    const struct {
        const char *what;
        std::vector<Change> changes;
        bool zorv_all_five, zorv_first_three, shared_base;
    } rows[] = {
        {"as configured", {}, true, true, false},
        {"base shared", {{NX_PRM_S3D, 0, 4, 1}}, true, true, true},
        {"MF4G 138 = 0", {{NX_PRM_MFxG, 4, 138, 0}}, false, true, false},
        {"MF3G 138 = 2, base shared", {{NX_PRM_MFxG, 3, 138, 2}, {NX_PRM_S3D, 0, 4, 1}}, false, true, false},
        {"second arm another model", {{NX_PRM_RCxG, 2, 0, 165}}, false, false, false},
        {"first arm another model", {{NX_PRM_RCxG, 1, 0, 7}}, false, false, false},
        {"S3D 3 = 3, base shared", {{NX_PRM_S3D, 0, 3, 3}, {NX_PRM_S3D, 0, 4, 1}}, false, false, false},
    };
    // Taken before the first change and applied again at the start of each row. Without that,
    // changes would add up and a later row could give its answer for the reason of an earlier one.
    const nxh_robot_desc original = nxh_robot_current();
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        nxh_profile_apply(original);
        for (const Change &c : row.changes) {
            nxh_prm_set(c.cls, c.grp, c.no, c.value);
        }
        // 7 is neither TRUE nor FALSE, so an answer that was never written fails the comparison
        // whichever value is expected.
        BOOL zorv = 7, shared = 7;
        STATUS rz = -5, rb = -5;
        ASSERT_NO_FATAL_FAILURE(on_task([&] {
            rz = MODULE_SYM(GP_isZorvRobot)(&zorv);
            rb = MODULE_SYM(GP_isSharedBaseAxis)(&shared);
        }));
        EXPECT_EQ(0, rz);
        EXPECT_EQ(0, rb);
        bool expect_zorv = fam_.zorv_first_three ? row.zorv_first_three : row.zorv_all_five;
        EXPECT_EQ(expect_zorv ? TRUE : FALSE, zorv);
        EXPECT_EQ(row.shared_base ? TRUE : FALSE, shared);
    }
}

TEST_P(GetParameters, DualArmReadsStopAtTheFirstErrorAndKeepTheAnswer) {
    ASSERT_NO_FATAL_FAILURE(boot("dual-arm"));
    // The third of five reads (S3D 3, the first save of "SD.PRM") fails: nothing more is read.
    fail_read({NX_PRM_S3D, 0, 3, "SD.PRM", 1});
    BOOL zorv = 7;
    STATUS r = -5;
    mark();
    ASSERT_NO_FATAL_FAILURE(on_task([&] { r = MODULE_SYM(GP_isZorvRobot)(&zorv); }));
    EXPECT_EQ(1, r);
    EXPECT_EQ(7, zorv);
    // The failing read is logged too: RC1G 0, RC2G 0 and then S3D 3 make three. A getter that read
    // on after the error would show four or five.
    EXPECT_EQ(3u, reads().size());

    // The shared-base test fails at its second read (S3D 4, the second save of "SD.PRM").
    nxh_inject_clear();
    // The second save is needed because S3D 3 and S3D 4 are separate reads of the same file; a
    // fault on the first save would stop the getter one read too early.
    fail_read({NX_PRM_S3D, 0, 4, "SD.PRM", 2});
    BOOL shared = 7;
    mark();
    ASSERT_NO_FATAL_FAILURE(on_task([&] { r = MODULE_SYM(GP_isSharedBaseAxis)(&shared); }));
    EXPECT_EQ(1, r);
    EXPECT_EQ(7, shared);
    EXPECT_EQ(2u, reads().size());
}

TEST_P(GetParameters, PflNeedsBothSwitchesAndOnlyThePflBuildsReadThem) {
    ASSERT_NO_FATAL_FAILURE(boot("pfl"));
    const struct {
        const char *what;
        int32_t fd327, s3d353;
        // A switch counts as on when it is above zero, not merely nonzero: -1 turns PFL off, while
        // 3 and 2 together turn it on.
        bool pfl;
    } rows[] = {
        {"both on", 1, 1, true},   {"S3D 353 off", 1, 0, false}, {"FD 327 off", 0, 1, false},
        {"negative", -1, 1, false}, {"above one", 3, 2, true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        nxh_prm_set(NX_PRM_FD, 0, 327, row.fd327);
        nxh_prm_set(NX_PRM_S3D, 0, 353, row.s3d353);
        BOOL on = 7;
        STATUS r = -5;
        ASSERT_NO_FATAL_FAILURE(on_task([&] { r = MODULE_SYM(GP_isPflEnabled)(&on); }));
        EXPECT_EQ(0, r);
        // The conditional applies to the whole of fam_.pfl && row.pfl, so a build without PFL
        // expects FALSE in all the rows, including those with both switches on.
        EXPECT_EQ(fam_.pfl && row.pfl ? TRUE : FALSE, on);
    }
    if (!fam_.pfl) {
        // FALSE without reading anything.
        EXPECT_EQ(0u, nxh_calls(NXH_FN_GET_SYS_PRM).size() + nxh_calls(NXH_FN_SAVE_FILE).size());
        // The fault cases below have to stop here for these builds. With no read to fail, the rule
        // would never be hit and the getter would still return 0.
        return;
    }
    // A failed read of either switch returns 1 with the answer already cleared.
    const int switches[][2] = {{NX_PRM_FD, 327}, {NX_PRM_S3D, 353}};
    for (const auto &sw : switches) {
        SCOPED_TRACE(sw[1]);
        // Both switches are turned on again, since the last table row left 3 and 2 and this loop
        // must not depend on that. With both on, a FALSE answer can only come from the error.
        nxh_prm_set(NX_PRM_FD, 0, 327, 1);
        nxh_prm_set(NX_PRM_S3D, 0, 353, 1);
        nxh_inject_clear();
        // The fault names group 1 because that is the group in the getter's records, although the
        // values above are set under group 0. With group 0 here the rule would not match.
        int rule = fail_read({sw[0], 1, sw[1], "", 1});
        // Starts as TRUE so that the clearing is visible. This getter differs from the other
        // configuration getters, which leave the caller's answer alone when a read fails.
        BOOL on = TRUE;
        STATUS r = -5;
        ASSERT_NO_FATAL_FAILURE(on_task([&] { r = MODULE_SYM(GP_isPflEnabled)(&on); }));
        EXPECT_EQ(1, nxh_rule_hits(rule));
        EXPECT_EQ(1, r);
        EXPECT_EQ(FALSE, on);
    }
}

// =====================================================================================================
// Interpolation period
// =====================================================================================================
TEST_P(GetParameters, PeriodRunsTheSetupCheckOnceThenReadsTheTwoFactors) {
    ASSERT_NO_FATAL_FAILURE(boot("default"));
    // The library's own flag, reached by symbol. It must still be FALSE before the first call, or
    // the test would not see the setup check run at all.
    auto *validated = MODULE_SYM(gpSetupValidationHasBeenPerformed);
    ASSERT_NE(nullptr, validated);
    ASSERT_EQ(FALSE, *validated);
    // Both factors come from a single read: one batch of two records, or one save of the file that
    // holds them.
    const std::string factor_read = fam_.sdk ? prm_run(NX_PRM_S1D, 0, 261, 2) : "SD.PRM";
    UINT16 period = 0;
    STATUS r = -5;
    mark();
    ASSERT_NO_FATAL_FAILURE(on_task([&] { r = MODULE_SYM(GP_getInterpolationPeriod)(&period); }));
    EXPECT_EQ(0, r);
    EXPECT_EQ(4, period);
    EXPECT_EQ(TRUE, *validated);
    // The factors are read last, after whatever the setup check read.
    std::vector<std::string> first = reads();
    // Fatal on purpose, because back() on an empty vector is undefined.
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(factor_read, first.back());

    // Later calls read only the factors; the product keeps its low 16 bits.
    const struct {
        // 300 x 300 = 90000 does not fit 16 bits and leaves 90000 - 65536 = 24464. 256 x 256 =
        // 65536 leaves exactly 0, and the getter still returns 0 as its status, so a caller cannot
        // take success to mean a nonzero period.
        int32_t f261, f262;
        UINT16 period;
    } rows[] = {{300, 300, 90000 & 0xFFFF}, {2, 4, 8}, {256, 256, 0}, {65535, 1, 65535}};
    for (const auto &row : rows) {
        nxh_prm_set(NX_PRM_S1D, 0, 261, row.f261);
        nxh_prm_set(NX_PRM_S1D, 0, 262, row.f262);
        mark();
        ASSERT_NO_FATAL_FAILURE(on_task([&] { r = MODULE_SYM(GP_getInterpolationPeriod)(&period); }));
        EXPECT_EQ(0, r);
        EXPECT_EQ(row.period, period) << row.f261 << " x " << row.f262;
        EXPECT_EQ(std::vector<std::string>{factor_read}, reads());
    }
    EXPECT_EQ(0u, nxh_alarm_log().size());
}

TEST_P(GetParameters, PeriodReadErrorStillRunsTheSetupCheckFirst) {
    ASSERT_NO_FATAL_FAILURE(boot("default"));
    // Every read of the factors fails (in the file-based builds: every save of "SD.PRM").
    ReadFault fault{NX_PRM_S1D, 0, 261, "SD.PRM", 1};
    // A fault that fires once could be used up by the setup check, which runs first and may read
    // the same parameter or file. The getter's own read would then succeed.
    fault.times = -1;
    int rule = fail_read(fault);
    UINT16 period = 77;
    STATUS r = -5;
    ASSERT_NO_FATAL_FAILURE(on_task([&] { r = MODULE_SYM(GP_getInterpolationPeriod)(&period); }));
    // Only a lower bound, because the number of hits depends on how often the setup check itself
    // meets the failing read.
    EXPECT_GE(nxh_rule_hits(rule), 1);
    EXPECT_EQ(1, r);
    EXPECT_EQ(77, period);
    // The flag is set even though the period could not be read, so the setup check is not repeated
    // when the caller tries again.
    EXPECT_EQ(TRUE, *MODULE_SYM(gpSetupValidationHasBeenPerformed));
    for (const nxh_alarm_entry &a : nxh_alarm_log()) {
        EXPECT_NE(8003, a.no) << a.text; // the configuration passes the check
    }
}

// =====================================================================================================
// Axis data: values, numbers and groups
// =====================================================================================================
TEST_P(GetParameters, AxisDataComesFromTheFamilysNumbersOfTheRightGroup) {
    ASSERT_NO_FATAL_FAILURE(boot("two-groups"));
    // Group 2 (ctrlGrp 1) gets a value of its own in every slot; group 1 keeps the defaults.
    int32_t gn[8], gd[8], er[8], speed[8], lmax[8], lmin[8];
    // Each table starts from a different base and grows with the axis, so a shifted index, swapped
    // tables or a wrong group each give a value that differs from the expected one.
    for (int k = 0; k < 8; k++) {
        gn[k] = 11 + k;
        gd[k] = 21 + k;
        er[k] = 4096 + k;
        speed[k] = 100000 + 1000 * k;
        lmax[k] = 5000 + k;
        lmin[k] = -5000 - k;
        nxh_prm_set(NX_PRM_RCxG, 2, 84 + k, 8 - k);          // source axis
        nxh_prm_set(NX_PRM_RCxG, 2, 92 + k, k + 1);          // corrected axis
        nxh_prm_set(NX_PRM_RCxG, 2, 100 + k, 100 * (k + 1)); // divisor
    }
    set_axes(NX_PRM_RCxG, 2, nums_.gear_num, gn);
    set_axes(NX_PRM_RCxG, 2, nums_.gear_den, gd);
    set_axes(NX_PRM_SVxG, 2, nums_.enc, er);
    set_axes(NX_PRM_RCxG, 2, nums_.speed, speed);
    set_axes(NX_PRM_RCxG, 2, nums_.lim_max, lmax);
    set_axes(NX_PRM_RCxG, 2, nums_.lim_min, lmin);
    // Parameters 1098 and 1099 lie between the numerators (1090..1097) and the denominators
    // (1100..1107). A getter that took the denominators at offset 8 of the run instead of 10 would
    // return 999 for the first two axes. The previous numbers have no such gap.
    if (fam_.current_numbers) {
        // Read with the gear run but not part of it.
        nxh_prm_set(NX_PRM_RCxG, 2, 1098, 999);
        nxh_prm_set(NX_PRM_RCxG, 2, 1099, 999);
    }

    INT32 got_gn[8], got_gd[8], got_er[8];
    MAX_INCREMENT_INFO inc;
    JOINT_PULSE_LIMITS lim;
    FB_PULSE_CORRECTION_DATA corr;
    STATUS r[6] = {-5, -5, -5, -5, -5, -5};
    ASSERT_NO_FATAL_FAILURE(on_task([&] {
        r[0] = MODULE_SYM(GP_getGbNumeratorAndDenominator)(1, got_gn, got_gd);
        r[1] = MODULE_SYM(GP_getEncoderResolution)(1, got_er);
        r[2] = MODULE_SYM(GP_populateGearEncoderData)(1);
        r[3] = MODULE_SYM(GP_getMaxIncPerIpCycle)(1, 4, &inc);
        r[4] = MODULE_SYM(GP_getJointPulseLimits)(1, &lim);
        r[5] = MODULE_SYM(GP_getFBPulseCorrection)(1, &corr);
    }));
    for (STATUS s : r) {
        EXPECT_EQ(0, s);
    }
    // Each symbol is a pointer to a whole array, hence (*ready)[1] for the flag of ctrlGrp 1 and
    // (*cache_gn)[1][k] for its axis k.
    auto *ready = MODULE_SYM(GP_bGearDataReady);
    auto *cache_gn = MODULE_SYM(GP_gearNumerator);
    auto *cache_gd = MODULE_SYM(GP_gearDenominator);
    auto *cache_er = MODULE_SYM(GP_encoderResolution);
    EXPECT_EQ(FALSE, (*ready)[0]);
    EXPECT_EQ(TRUE, (*ready)[1]);
    for (int k = 0; k < 8; k++) {
        SCOPED_TRACE("axis " + std::to_string(k));
        EXPECT_EQ(gn[k], got_gn[k]);
        EXPECT_EQ(gd[k], got_gd[k]);
        EXPECT_EQ(er[k], got_er[k]);
        EXPECT_EQ(gn[k], (*cache_gn)[1][k]);
        EXPECT_EQ(gd[k], (*cache_gd)[1][k]);
        EXPECT_EQ(er[k], (*cache_er)[1][k]);
        EXPECT_EQ(0, (*cache_gn)[0][k]); // row 0 untouched
        // Speed times a period of 4 ms, divided by 1000. For axis 0 that is 100000 x 4 / 1000 =
        // 400, for axis 7 it is 107000 x 4 / 1000 = 428.
        EXPECT_EQ(static_cast<UINT32>(speed[k] * 4 / 1000), inc.maxIncrement[k]);
        EXPECT_EQ(lmax[k], lim.maxLimit[k]);
        EXPECT_EQ(lmin[k], lim.minLimit[k]);
        EXPECT_EQ(TRUE, corr.correction[k].bValid);
        // Axis numbers are 1-based in the parameters and 0-based in the result. Slot 0 holds
        // source 8 and gives 7, while the corrected axis 1 gives 0; the sources run downwards so
        // that swapped fields show.
        EXPECT_EQ(7 - k, corr.correction[k].ulSourceAxis);
        EXPECT_EQ(k, corr.correction[k].ulCorrectionAxis);
        EXPECT_FLOAT_EQ(1000.0f / static_cast<float>(100 * (k + 1)), corr.correction[k].fCorrectionRatio);
    }
    // The getters print nothing (the file reader prints only when it fails).
    EXPECT_TRUE(nxh_console_lines().empty());
}

TEST_P(GetParameters, ConversionFactorsAndAxisTypesPerAxisKind) {
    ASSERT_NO_FATAL_FAILURE(boot("default"));
    const double two_pi = 2.0 * M_PI;
    // An axis is rotary when its numerator is below its denominator and linear otherwise, equality
    // included. Rotary: resolution x denominator / (2 pi x numerator), so 1:100 with 8192 gives
    // about 130379.73 pulses per radian. Linear: resolution x 1e6 / numerator, so 20000 gives
    // 409600 pulses per metre, and the denominator plays no part. The factor of the other kind is
    // 0.
    const struct {
        const char *what;
        int32_t gn, gd, er;
        double ptor, ptom; // expected magnitudes, 0 exactly when 0
        AXIS_TYPE type;
    } rows[8] = {
        {"rotary 1:100", 1, 100, 8192, 8192.0 * 100 / two_pi, 0, AXIS_ROTATION},
        {"linear gn = gd", 20000, 20000, 8192, 0, 8192.0 * 1e6 / 20000, AXIS_LINEAR},
        {"denominator 0", 5, 0, 8192, 0, 8192.0 * 1e6 / 5, AXIS_LINEAR},
        {"no data", 0, 0, 0, 0, 0, AXIS_LINEAR},
        {"negative numerator", -1, 100, 8192, 8192.0 * 100 / two_pi, 0, AXIS_ROTATION},
        {"rotary numerator 0", 0, 100, 8192, 0, 0, AXIS_ROTATION},
        {"no encoder resolution", 3, 7, 0, 0, 0, AXIS_ROTATION},
        {"negative linear", -20000, -20000, 4096, 0, 4096.0 * 1e6 / 20000, AXIS_LINEAR},
    };
    int32_t gn[8], gd[8], er[8];
    for (int k = 0; k < 8; k++) {
        gn[k] = rows[k].gn;
        gd[k] = rows[k].gd;
        er[k] = rows[k].er;
    }
    set_axes(NX_PRM_RCxG, 1, nums_.gear_num, gn);
    set_axes(NX_PRM_RCxG, 1, nums_.gear_den, gd);
    set_axes(NX_PRM_SVxG, 1, nums_.enc, er);
    PULSE_TO_RAD ptor;
    PULSE_TO_METER ptom;
    AXIS_MOTION_TYPE type;
    STATUS r[3] = {-5, -5, -5};
    ASSERT_NO_FATAL_FAILURE(on_task([&] {
        r[0] = MODULE_SYM(GP_getPulseToRad)(0, &ptor);
        r[1] = MODULE_SYM(GP_getPulseToMeter)(0, &ptom);
        r[2] = MODULE_SYM(GP_getAxisMotionType)(0, &type);
    }));
    EXPECT_EQ(0, r[0]);
    EXPECT_EQ(0, r[1]);
    EXPECT_EQ(0, r[2]);
    for (int k = 0; k < 8; k++) {
        SCOPED_TRACE(rows[k].what);
        // A zero numerator would turn the division into infinity or NaN. This check names that
        // failure directly, before the comparisons below.
        EXPECT_TRUE(std::isfinite(ptor.PtoR[k]));
        EXPECT_TRUE(std::isfinite(ptom.PtoM[k]));
        // Zero is compared exactly, because the tolerance used for the other rows is relative and
        // means nothing at 0.
        if (rows[k].ptor == 0) {
            EXPECT_EQ(0.0f, ptor.PtoR[k]);
        } else {
            // The library keeps the factor in a float, so one part in a million is allowed: about
            // 0.13 for the 130379.73 of the first row.
            EXPECT_NEAR(rows[k].ptor, ptor.PtoR[k], rows[k].ptor * 1e-6);
        }
        if (rows[k].ptom == 0) {
            EXPECT_EQ(0.0f, ptom.PtoM[k]);
        } else {
            EXPECT_NEAR(rows[k].ptom, ptom.PtoM[k], rows[k].ptom * 1e-6);
        }
        EXPECT_EQ(rows[k].type, type.type[k]);
    }
    // The negative numerator gives exactly the factor of its absolute value.
    EXPECT_EQ(ptor.PtoR[0], ptor.PtoR[4]);
}

TEST_P(GetParameters, VelocityLimitsAreFormedInFloatingPoint) {
    ASSERT_NO_FATAL_FAILURE(boot("default"));
    // The limit is speed x 360 x numerator / (resolution x denominator). The first row gives
    // 250000 x 360 / (8192 x 100) = 109.86, cut to 109. A zero resolution or denominator gives 0,
    // and a result too large for INT32 is held at its maximum. Unlike the pulse factors, the sign
    // of the numerator is kept, so -109.86 becomes -109.
    const struct {
        const char *what;
        int32_t gn, gd, er, speed;
        INT32 limit; // degrees per second, truncated toward zero
    } rows[8] = {
        {"rotary 1:100", 1, 100, 8192, 250000, 109},       // 109.86
        {"linear", 20000, 20000, 8192, 409600, 18000},     // exact
        {"numerator below resolution", 3, 1, 4096, 1000, 263}, // 263.67; 0 in whole numbers
        {"no encoder resolution", 1, 100, 0, 250000, 0},
        {"denominator 0", 1, 0, 8192, 250000, 0},
        {"negative numerator", -1, 100, 8192, 250000, -109},
        {"numerator 0", 0, 100, 8192, 250000, 0},
        {"beyond INT32", 1000000, 1, 1, 2000000000, INT32_MAX},
    };
    int32_t gn[8], gd[8], er[8], speed[8];
    for (int k = 0; k < 8; k++) {
        gn[k] = rows[k].gn;
        gd[k] = rows[k].gd;
        er[k] = rows[k].er;
        speed[k] = rows[k].speed;
    }
    set_axes(NX_PRM_RCxG, 1, nums_.gear_num, gn);
    set_axes(NX_PRM_RCxG, 1, nums_.gear_den, gd);
    set_axes(NX_PRM_SVxG, 1, nums_.enc, er);
    set_axes(NX_PRM_RCxG, 1, nums_.speed, speed);
    JOINT_ANGULAR_VELOCITY_LIMITS vel;
    STATUS r = -5;
    ASSERT_NO_FATAL_FAILURE(on_task([&] { r = MODULE_SYM(GP_getJointVelocityLimits)(0, &vel); }));
    EXPECT_EQ(0, r);
    for (int k = 0; k < 8; k++) {
        EXPECT_EQ(rows[k].limit, vel.maxLimit[k]) << rows[k].what;
    }
}

TEST_P(GetParameters, MaximumIncrementIsSpeedTimesPeriodTruncatedIn64Bits) {
    ASSERT_NO_FATAL_FAILURE(boot("default"));
    // Covers truncation (1999 and 999), products beyond 32 bits, zero and a negative speed. Each
    // period row below lists its results in this order.
    const int32_t speed[8] = {250000, 1999, 2000000000, 0, -5000, INT32_MAX, 1, 999};
    set_axes(NX_PRM_RCxG, 1, nums_.speed, speed);
    // Results too large for the unsigned field are held at its maximum instead of wrapping:
    // 2000000000 x 65535 / 1000 is about 1.3e11, far above 4294967295.
    const UINT32 kMax = UINT32_MAX;
    const struct {
        // The period multiplies before the division by 1000. For speed 1999 and period 4 that is
        // 7996 / 1000 = 7, whereas dividing first would give 1 x 4 = 4.
        int period;
        UINT32 inc[8];
    } rows[] = {
        // 2e9 x 4 overflows 32 bits; a negative speed gives no increment rather than a huge one.
        {4, {1000, 7, 8000000, 0, 0, 8589934, 0, 3}},
        {1, {250, 1, 2000000, 0, 0, 2147483, 0, 0}},
        {65535, {16383750, 131004, kMax, 0, 0, kMax, 65, 65469}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE("period " + std::to_string(row.period));
        MAX_INCREMENT_INFO inc;
        STATUS r = -5;
        ASSERT_NO_FATAL_FAILURE(on_task([&] { r = MODULE_SYM(GP_getMaxIncPerIpCycle)(0, row.period, &inc); }));
        EXPECT_EQ(0, r);
        for (int k = 0; k < 8; k++) {
            EXPECT_EQ(row.inc[k], inc.maxIncrement[k]) << "speed " << speed[k];
        }
    }
}

TEST_P(GetParameters, CorrectionSlotIsValidOnlyWithBothAxesInRangeAndADivisor) {
    ASSERT_NO_FATAL_FAILURE(boot("default"));
    // The axes and the ratio are filled in for invalid slots too, so users must look at the valid
    // flag first. Axes are the parameter minus 1, and INT32_MIN wraps to INT32_MAX. The ratio is
    // 1000 / divisor, so 500 gives 2 and -250 gives -4. A divisor of 0 gives ratio 0 in place of a
    // division by zero.
    const struct {
        const char *what;
        int32_t sa, ca, cr;
        bool valid;
        INT32 source, corrected;
        float ratio;
    } rows[8] = {
        {"valid", 2, 3, 500, true, 1, 2, 2.0f},
        {"no source", 0, 0, 1000, false, -1, -1, 1.0f},
        {"source 9", 9, 1, 1000, false, 8, 0, 1.0f},
        {"corrected 9", 1, 9, 1000, false, 0, 8, 1.0f},
        {"divisor 0", 4, 5, 0, false, 3, 4, 0.0f},
        {"source INT32_MIN, corrected -1", INT32_MIN, -1, 3, false, INT32_MAX, -2, 1000.0f / 3.0f},
        {"negative divisor", 8, 1, -250, true, 7, 0, -4.0f},
        {"corrected 0", 1, 0, 3000, false, 0, -1, 1000.0f / 3000.0f},
    };
    for (int k = 0; k < 8; k++) {
        nxh_prm_set(NX_PRM_RCxG, 1, 84 + k, rows[k].sa);
        nxh_prm_set(NX_PRM_RCxG, 1, 92 + k, rows[k].ca);
        nxh_prm_set(NX_PRM_RCxG, 1, 100 + k, rows[k].cr);
    }
    FB_PULSE_CORRECTION_DATA corr;
    // The fill pattern makes sure that the expected zeros and FALSE flags were really written by
    // the getter and were not there by chance.
    memset(&corr, 0x5A, sizeof(corr));
    STATUS r = -5;
    ASSERT_NO_FATAL_FAILURE(on_task([&] { r = MODULE_SYM(GP_getFBPulseCorrection)(0, &corr); }));
    EXPECT_EQ(0, r);
    for (int k = 0; k < 8; k++) {
        SCOPED_TRACE(rows[k].what);
        EXPECT_EQ(rows[k].valid ? TRUE : FALSE, corr.correction[k].bValid);
        EXPECT_EQ(rows[k].source, corr.correction[k].ulSourceAxis);
        EXPECT_EQ(rows[k].corrected, corr.correction[k].ulCorrectionAxis);
        EXPECT_FLOAT_EQ(rows[k].ratio, corr.correction[k].fCorrectionRatio);
    }
}

// =====================================================================================================
// The gear and encoder cache
// =====================================================================================================
TEST_P(GetParameters, CacheIsFilledOnceAndRetriedAfterAFailedFill) {
    ASSERT_NO_FATAL_FAILURE(boot("default"));
    auto *ready = MODULE_SYM(GP_bGearDataReady);
    auto *cache_gn = MODULE_SYM(GP_gearNumerator);

    // The encoder read of the first fill fails: no answer, the row stays not ready, and the
    // numerators the attempt copied stay in it.
    int rule = fail_read({NX_PRM_SVxG, 1, nums_.enc, "SV.PRM", 1});
    PULSE_TO_RAD ptor;
    memset(&ptor, 0, sizeof(ptor));
    // A value no pulse factor can have, since the factors are formed from the numerator's absolute
    // value. Finding it again after the failed call proves that nothing was stored.
    ptor.PtoR[0] = -3.0f;
    STATUS r = -5;
    ASSERT_NO_FATAL_FAILURE(on_task([&] { r = MODULE_SYM(GP_getPulseToRad)(0, &ptor); }));
    EXPECT_EQ(1, nxh_rule_hits(rule));
    EXPECT_EQ(1, r);
    EXPECT_EQ(-3.0f, ptor.PtoR[0]);
    EXPECT_EQ(FALSE, (*ready)[0]);
    // A row can hold data while its flag is FALSE, so the flag and not the contents tells whether
    // the row may be used. Reading the arrays without checking it could mix new numerators with
    // old resolutions.
    EXPECT_EQ(1, (*cache_gn)[0][0]); // default rotary joint 1:100

    // The next cache user tries again and fills the row with two reads.
    mark();
    ASSERT_NO_FATAL_FAILURE(on_task([&] { r = MODULE_SYM(GP_getPulseToRad)(0, &ptor); }));
    EXPECT_EQ(0, r);
    EXPECT_EQ(TRUE, (*ready)[0]);
    // The gear run is read again even though its numerators were already copied; a failed fill is
    // not resumed halfway. The fault fires only once, so the rule need not be cleared first.
    EXPECT_EQ(2u, reads().size());
    const float first_ptor = ptor.PtoR[0];
    // Makes the later comparison meaningful: if the factor were 0, it would match whether or not
    // the row was read again.
    EXPECT_GT(first_ptor, 0.0f);

    // Every later cache user works from the row: a changed gear is not seen, and only the
    // velocity limits read their speeds.
    nxh_prm_set(NX_PRM_RCxG, 1, nums_.gear_num, 2);
    PULSE_TO_METER ptom;
    AXIS_MOTION_TYPE type;
    JOINT_ANGULAR_VELOCITY_LIMITS vel;
    STATUS rs[4] = {-5, -5, -5, -5};
    mark();
    ASSERT_NO_FATAL_FAILURE(on_task([&] {
        rs[0] = MODULE_SYM(GP_getPulseToRad)(0, &ptor);
        rs[1] = MODULE_SYM(GP_getPulseToMeter)(0, &ptom);
        rs[2] = MODULE_SYM(GP_getAxisMotionType)(0, &type);
        rs[3] = MODULE_SYM(GP_getJointVelocityLimits)(0, &vel);
    }));
    for (STATUS s : rs) {
        EXPECT_EQ(0, s);
    }
    // Had the gear been read again, the numerator 2 in place of 1 would have halved this factor.
    // Changed gear parameters therefore have no effect on a row once it is marked ready.
    EXPECT_EQ(first_ptor, ptor.PtoR[0]);
    std::vector<std::string> speed_only = {fam_.sdk ? prm_run(NX_PRM_RCxG, 1, nums_.speed, 8) : "RC.PRM"};
    EXPECT_EQ(speed_only, reads());
}

TEST_P(GetParameters, GroupsOutsideTheCacheAreRefusedWithoutAnyRead) {
    ASSERT_NO_FATAL_FAILURE(boot("default"));
    auto *ready = MODULE_SYM(GP_bGearDataReady);
    // 10 is the first index past the cache, and -1 the first below it. INT_MIN shows that the
    // range is checked before the index is changed or used.
    for (int grp : {-1, 10, 11, 1000, INT_MIN}) {
        SCOPED_TRACE("ctrlGrp " + std::to_string(grp));
        PULSE_TO_RAD ptor;
        PULSE_TO_METER ptom;
        AXIS_MOTION_TYPE type;
        JOINT_ANGULAR_VELOCITY_LIMITS vel;
        // A different fill for each output, so that a failure also tells which structure was
        // written.
        memset(&ptor, 0x11, sizeof(ptor));
        memset(&ptom, 0x22, sizeof(ptom));
        memset(&type, 0x33, sizeof(type));
        memset(&vel, 0x44, sizeof(vel));
        STATUS r[5] = {-5, -5, -5, -5, -5};
        mark();
        ASSERT_NO_FATAL_FAILURE(on_task([&] {
            r[0] = MODULE_SYM(GP_populateGearEncoderData)(grp);
            r[1] = MODULE_SYM(GP_getPulseToRad)(grp, &ptor);
            r[2] = MODULE_SYM(GP_getPulseToMeter)(grp, &ptom);
            r[3] = MODULE_SYM(GP_getAxisMotionType)(grp, &type);
            r[4] = MODULE_SYM(GP_getJointVelocityLimits)(grp, &vel);
        }));
        for (STATUS s : r) {
            EXPECT_EQ(1, s);
        }
        EXPECT_TRUE(reads().empty());
        const unsigned char *bytes[] = {reinterpret_cast<unsigned char *>(&ptor), reinterpret_cast<unsigned char *>(&ptom),
                                        reinterpret_cast<unsigned char *>(&type), reinterpret_cast<unsigned char *>(&vel)};
        const unsigned char fill[] = {0x11, 0x22, 0x33, 0x44};
        for (int i = 0; i < 4; i++) {
            EXPECT_EQ(fill[i], bytes[i][0]) << "output " << i << " written";
        }
    }
    // A refused group must not mark any row as ready, which would happen if an out-of-range index
    // were clipped or wrapped into the table.
    for (int g = 0; g < GP_CACHE_GROUPS; g++) {
        EXPECT_EQ(FALSE, (*ready)[g]);
    }
    // The last row is a cache row: ctrlGrp 9 is tried (the controller has no group 10).
    STATUS r9 = -5;
    mark();
    ASSERT_NO_FATAL_FAILURE(on_task([&] { r9 = MODULE_SYM(GP_populateGearEncoderData)(9); }));
    EXPECT_EQ(1, r9);
    // One read only: the gear read fails for the absent group and the encoder read is not
    // attempted. It also shows that 9 passed the range check, since the refused groups above
    // return the same 1 without a read.
    EXPECT_EQ(1u, reads().size());
}

// =====================================================================================================
// Read errors
// =====================================================================================================
TEST_P(GetParameters, AReadErrorGivesTheErrorValueAndLeavesTheOutputAlone) {
    ASSERT_NO_FATAL_FAILURE(boot("two-groups"));
    auto *ready = MODULE_SYM(GP_bGearDataReady);
    const Numbers &n = nums_;
    // Compares each byte with the fill pattern, so even a write to a single element or to padding
    // is seen. The fill given here must be the one the caller used in its memset.
    auto untouched = [](const void *p, size_t size, unsigned char fill) {
        const unsigned char *b = static_cast<const unsigned char *>(p);
        for (size_t i = 0; i < size; i++) {
            if (b[i] != fill) {
                return false;
            }
        }
        return true;
    };
    struct Row {
        const char *what;
        ReadFault fault;
        std::function<bool()> call; // true when the getter reported the error and wrote nothing
        // -1 switches the count off. Only the velocity row sets it, because there the number of
        // reads shows that the gear and encoder reads were not started.
        int reads = -1;             // reads the call makes, when that matters
    };
    // Read before any fault is injected. It is the value the maximum limit of axis 0 must show in
    // the row where only the second read fails.
    const int32_t max_limit0 = nxh_prm_get(NX_PRM_RCxG, 2, n.lim_max);
    // No row leaves group 1's cache row ready, and the later ones rely on that. If one filled it,
    // the following conversion rows would answer from the cache, never meet their fault and return
    // 0.
    const std::vector<Row> rows = {
        {"groups", {NX_PRM_S3D, 0, 0, "SD.PRM", 1}, [&] { return MODULE_SYM(GP_getNumberOfGroups)() == -1; }},
        {"axes", {NX_PRM_S3D, 0, 2, "SD.PRM", 1}, [&] { return MODULE_SYM(GP_getNumberOfAxes)(1) == -1; }},
        {"task quotas", {NX_PRM_S1D, 0, 306, "SD.PRM", 1},
         [&] {
             TASK_QTY_INFO q;
             memset(&q, 0x5A, sizeof(q));
             return MODULE_SYM(GP_getQtyOfAllowedTasks)(&q) == 1 && untouched(&q, sizeof(q), 0x5A);
         }},
        {"governor", {NX_PRM_RCxG, 2, 147, "RC.PRM", 1}, [&] { return MODULE_SYM(GP_getGovForIncMotion)(1) == -1.0f; }},
        {"B axis", {NX_PRM_RCxG, 2, 0, "RC.PRM", 1},
         [&] {
             BOOL b = 7;
             return MODULE_SYM(GP_isBaxisSlave)(1, &b) == 1 && b == 7;
         }},
        {"shared base, last read", {NX_PRM_MFxG, 4, 138, "MF.PRM", 2},
         [&] {
             BOOL b = 7;
             return MODULE_SYM(GP_isSharedBaseAxis)(&b) == 1 && b == 7;
         }},
        {"dual arm, last read", {NX_PRM_MFxG, 4, 138, "MF.PRM", 2},
         [&] {
             BOOL b = 7;
             return MODULE_SYM(GP_isZorvRobot)(&b) == 1 && b == 7;
         }},
        {"gear", {NX_PRM_RCxG, 2, n.gear_den + 7, "RC.PRM", 1},
         [&] {
             // The fault sits on the last denominator. Since the whole run is one read, the
             // numerators must stay untouched as well.
             INT32 a[8], b[8];
             memset(a, 0x5A, sizeof(a));
             memset(b, 0x5A, sizeof(b));
             return MODULE_SYM(GP_getGbNumeratorAndDenominator)(1, a, b) == 1 && untouched(a, sizeof(a), 0x5A) &&
                    untouched(b, sizeof(b), 0x5A);
         }},
        {"encoder", {NX_PRM_SVxG, 2, n.enc, "SV.PRM", 1},
         [&] {
             INT32 a[8];
             return MODULE_SYM(GP_getEncoderResolution)(1, a) == 1;
         }},
        {"pulse to radian, gear read", {NX_PRM_RCxG, 2, n.gear_num, "RC.PRM", 1},
         [&] {
             PULSE_TO_RAD p;
             memset(&p, 0x5A, sizeof(p));
             return MODULE_SYM(GP_getPulseToRad)(1, &p) == 1 && untouched(&p, sizeof(p), 0x5A) && !(*ready)[1];
         }},
        {"pulse to metre, encoder read", {NX_PRM_SVxG, 2, n.enc + 3, "SV.PRM", 1},
         [&] {
             // The gear read succeeds here and only the encoder read fails, so the numerators are
             // already in the cache row. The output must still be unwritten and the row not ready.
             PULSE_TO_METER p;
             memset(&p, 0x5A, sizeof(p));
             return MODULE_SYM(GP_getPulseToMeter)(1, &p) == 1 && untouched(&p, sizeof(p), 0x5A) && !(*ready)[1];
         }},
        {"axis types, encoder read", {NX_PRM_SVxG, 2, n.enc, "SV.PRM", 1},
         [&] {
             AXIS_MOTION_TYPE t;
             memset(&t, 0x5A, sizeof(t));
             return MODULE_SYM(GP_getAxisMotionType)(1, &t) == 1 && untouched(&t, sizeof(t), 0x5A) && !(*ready)[1];
         }},
        {"corrections", {NX_PRM_RCxG, 2, 100, "RC.PRM", 1},
         [&] {
             // The fault is on the first divisor, the third stretch of the run 84..107. As the run
             // is read in one piece, no slot may be partly filled with axes alone.
             FB_PULSE_CORRECTION_DATA c;
             memset(&c, 0x5A, sizeof(c));
             return MODULE_SYM(GP_getFBPulseCorrection)(1, &c) == 1 && untouched(&c, sizeof(c), 0x5A);
         }},
        {"maximum increments", {NX_PRM_RCxG, 2, n.speed, "RC.PRM", 1},
         [&] {
             MAX_INCREMENT_INFO m;
             memset(&m, 0x5A, sizeof(m));
             return MODULE_SYM(GP_getMaxIncPerIpCycle)(1, 4, &m) == 1 && untouched(&m, sizeof(m), 0x5A);
         }},
        // The maximum read fails: the minimum is not read and stays as it was.
        {"pulse limits, maximum", {NX_PRM_RCxG, 2, n.lim_max, "RC.PRM", 1},
         [&] {
             JOINT_PULSE_LIMITS l;
             memset(&l, 0x5A, sizeof(l));
             return MODULE_SYM(GP_getJointPulseLimits)(1, &l) == 1 && untouched(l.minLimit, sizeof(l.minLimit), 0x5A);
         }},
        // The minimum read fails: the maximum was already read straight into the record.
        {"pulse limits, minimum", {NX_PRM_RCxG, 2, n.lim_min, "RC.PRM", 2},
         [&] {
             // In the file-based builds both limits come from RC.PRM, so the fault waits for the
             // second save. A caller that gets 1 can thus hold new maximum limits beside old
             // minimum ones and must not use the record.
             JOINT_PULSE_LIMITS l;
             memset(&l, 0x5A, sizeof(l));
             return MODULE_SYM(GP_getJointPulseLimits)(1, &l) == 1 && l.maxLimit[0] == max_limit0;
         }},
        // The speed read fails before the cache is touched.
        {"velocity limits, speeds", {NX_PRM_RCxG, 2, n.speed, "RC.PRM", 1},
         [&] {
             JOINT_ANGULAR_VELOCITY_LIMITS v;
             memset(&v, 0x5A, sizeof(v));
             return MODULE_SYM(GP_getJointVelocityLimits)(1, &v) == 1 && untouched(&v, sizeof(v), 0x5A) && !(*ready)[1];
         },
         1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // Removes the previous row's rule. One that was not met would otherwise still be waiting
        // and could fail a read of this row.
        nxh_inject_clear();
        int rule = fail_read(row.fault);
        bool reported = false;
        // Placed after the injection and right before the call, so the count below covers only
        // what this getter reads.
        mark();
        ASSERT_NO_FATAL_FAILURE(on_task([&] { reported = row.call(); }));
        EXPECT_TRUE(reported);
        // Exactly one hit: none would mean that the getter read something other than the row
        // assumes, and its error would have another cause.
        EXPECT_EQ(1, nxh_rule_hits(rule)); // the fault was really met
        if (row.reads >= 0) {
            EXPECT_EQ(static_cast<size_t>(row.reads), reads().size());
        }
    }
}

// Runs each of the parameterized tests once per family's profile, with the test name built by
// profile_test_name. The Dec2Bin test uses the plain fixture and is not repeated.
INSTANTIATE_TEST_SUITE_P(Families, GetParameters, ::testing::ValuesIn(one_profile_per_family()),
                         profile_test_name);

} // namespace
