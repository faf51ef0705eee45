// test_SetupValidation.cpp - the controller setup check the driver runs once before it builds its
// control groups: which settings each family checks and in what order, the PFL robot's software
// version, alarm 8003 with its texts and sub-codes, the wait for the operator's reset in 2000 ms
// steps of virtual time, the parking of start-up, and the once-only flag.
//
// Every named robot configuration passes every check; each case breaks one or more settings from
// there with nxh_prm_set on the tables the check reads.
#include <atomic>
#include <cstring>

#include "SetupValidation.h"
#include "params_fixture.h"

namespace {

// Major 3 with minor 10 lies above the QVA2.80 minimum, so "pfl" rows that use this version get
// past the version check and reach the conveyor-tracking check behind it.
const char *const kGoodVersion = "QVA3.10.00-00";

// One parameter write, given as class, group, number and value in the order nxh_prm_set takes
// them.
struct Change {
    int cls, grp, no;
    int32_t value;
};

// Shared steps for the setup tests. validate() runs the bare checks to their end and returns the
// code. launch_check() starts the full procedure, which may still be waiting when it returns;
// run_until_done() then carries that same task further, so a test can change alarms or inputs
// between the two.
class SetupTest : public ParamsLibTest {
  protected:
    // The library starts first and the changes follow, so they land on top of the tables of the
    // named robot. Settings that must be in the configuration before the start go through tweak.
    void begin(const std::string &profile, const std::string &robot, const std::vector<Change> &changes,
               const std::string &version = kGoodVersion,
               const std::function<void(nxh_config &)> &tweak = {}) {
        start_lib(profile, robot, tweak);
        apply(changes, version);
    }
    // Writes the changes in list order and undoes nothing from an earlier call. A test that loops
    // over rows has to restore the robot's settings itself before it calls this again.
    void apply(const std::vector<Change> &changes, const std::string &version) {
        for (const Change &c : changes) {
            nxh_prm_set(c.cls, c.grp, c.no, c.value);
        }
        nxh_set_sys_version(version);
    }
    // Calls the check function directly, past the once-only flag, the alarm and the wait. The code
    // starts at -1, which no row expects, so a task that never got to its result cannot pass for
    // 0, "all settings right".
    int validate() {
        auto fn = MODULE_SYM(ValidateKelbrinDriverSetupParameters);
        int code = -1;
        EXPECT_EQ(0, nxh_run_as_task([&] { code = fn(); }, 3, 1000));
        return code;
    }
    // Start GP_Controller_CheckSetup on a task; returns nxh_run_as_task's result.
    int launch_check(double max_ms) {
        // A result of 0 means the check returned within max_ms, 1 that it is still waiting. The
        // task can outlive this call, so the lambda holds fn by value and reports through the
        // member done_, not through a local. done_ is cleared first, or a second launch would look
        // finished at once.
        auto fn = MODULE_SYM(GP_Controller_CheckSetup);
        done_ = false;
        return nxh_run_as_task([this, fn] {
            fn();
            done_ = true;
        }, 3, max_ms);
    }
    // The time allowed counts from this call, not from the launch: after launch_check(5000), a
    // budget of 2000 reaches the look at 6000 ms.
    bool run_until_done(double max_ms) {
        return nxh_run_until([this] { return done_.load(); }, max_ms);
    }
    // Reads the module's own variable afresh at each call, so a test can follow it from before the
    // check to after the wait.
    BOOL flag() { return *MODULE_SYM(gpSetupValidationHasBeenPerformed); }
    // Delays the check asked for with this many ticks.
    static size_t delays_of(int ticks) {
        // The whole argument text is compared, so a count for 500 ticks does not take in the
        // parking delays of 50000.
        size_t n = 0;
        for (const nxh_call &c : nxh_calls(NXH_FN_TASK_DELAY)) {
            n += c.args == "ticks=" + std::to_string(ticks) ? 1 : 0;
        }
        return n;
    }
    // Returns the lines since the last nxh_console_clear. Their "\r" stays in the text, so
    // expected lines need it too.
    static std::vector<std::string> console() {
        std::vector<std::string> out;
        for (const nxh_console_line &l : nxh_console_lines()) {
            out.push_back(l.text);
        }
        return out;
    }
    // Written on the launched task and read by the condition in run_until_done, hence atomic.
    std::atomic<bool> done_{false};
};

// ---- which checks run, and their order, per family ---------------------------------------------------
struct ValidateRow {
    // Goes into SCOPED_TRACE, so a failure inside the loop names its row.
    const char *what;
    const char *robot;
    std::vector<Change> changes;
    const char *version;
    int full, no_pfl, older; // expected code per kind of setup checks (the profile's setup_validation)
};

// A row that breaks two settings proves the order, since the code belongs to whichever check comes
// first. "S2C1117 before RS000" gives 6 on the older kind, but 1 on the other two, which do not
// look at S2C1117 and go on to RS000. A row of three zeros with a changed setting shows that the
// value is accepted or not looked at for that robot.
const ValidateRow kValidateRows[] = {
    {"all settings right", "default", {}, kGoodVersion, 0, 0, 0},
    {"S1D305 = 2", "default", {{NX_PRM_S1D, 0, 305, 2}}, kGoodVersion, 102, 102, 102},
    {"S1D305 = 3 passes", "default", {{NX_PRM_S1D, 0, 305, 3}}, kGoodVersion, 0, 0, 0},
    {"S1D306 = 0", "default", {{NX_PRM_S1D, 0, 306, 0}}, kGoodVersion, 103, 103, 103},
    {"S1D307 = 14", "default", {{NX_PRM_S1D, 0, 307, 14}}, kGoodVersion, 104, 104, 104},
    {"S1D307 = 15 passes", "default", {{NX_PRM_S1D, 0, 307, 15}}, kGoodVersion, 0, 0, 0},
    {"S1D308 = 2", "default", {{NX_PRM_S1D, 0, 308, 2}}, kGoodVersion, 105, 105, 105},
    {"S1D320 = 0", "default", {{NX_PRM_S1D, 0, 320, 0}}, kGoodVersion, 106, 106, 106},
    {"RS000 = 0", "default", {{NXH_CLASS_RS, 0, 0, 0}}, kGoodVersion, 1, 1, 1},
    {"RS000 = 3", "default", {{NXH_CLASS_RS, 0, 0, 3}}, kGoodVersion, 1, 1, 1},
    {"S2C541 = 1", "default", {{NXH_CLASS_S2C, 0, 541, 1}}, kGoodVersion, 2, 2, 2},
    {"S2C542 = 1", "default", {{NXH_CLASS_S2C, 0, 542, 1}}, kGoodVersion, 3, 3, 3},
    {"S2C1100 = 2", "default", {{NXH_CLASS_S2C, 0, 1100, 2}}, kGoodVersion, 4, 4, 4},
    {"S2C1103 = 1", "default", {{NXH_CLASS_S2C, 0, 1103, 1}}, kGoodVersion, 5, 5, 5},
    {"S2C1119 = 1", "default", {{NXH_CLASS_S2C, 0, 1119, 1}}, kGoodVersion, 7, 7, 7},
    {"S2C1119 = 2 passes", "default", {{NXH_CLASS_S2C, 0, 1119, 2}}, kGoodVersion, 0, 0, 0},
    {"S2C1119 = 3", "default", {{NXH_CLASS_S2C, 0, 1119, 3}}, kGoodVersion, 7, 7, 7},
    {"quota before system settings", "default", {{NX_PRM_S1D, 0, 305, 2}, {NXH_CLASS_RS, 0, 0, 0}},
     kGoodVersion, 102, 102, 102},
    {"RS000 before S2C1100", "default", {{NXH_CLASS_RS, 0, 0, 0}, {NXH_CLASS_S2C, 0, 1100, 0}},
     kGoodVersion, 1, 1, 1},
    // The PFL robot block: only the builds with PFL have it.
    {"PFL robot on an old version", "pfl", {}, "QVA2.79.00-00", 8, 0, 0},
    {"PFL robot with conveyor tracking", "pfl", {{NX_PRM_FD, 0, 20, 1}}, kGoodVersion, 11, 0, 0},
    {"PFL block before system settings", "pfl", {{NX_PRM_FD, 0, 20, 1}, {NXH_CLASS_RS, 0, 0, 0}},
     kGoodVersion, 11, 1, 1},
    {"quota before PFL block", "pfl", {{NX_PRM_S1D, 0, 305, 2}}, "QVA2.79.00-00", 102, 102, 102},
    {"conveyor tracking on another robot", "default", {{NX_PRM_FD, 0, 20, 1}}, kGoodVersion, 0, 0, 0},
    {"old version on another robot", "default", {}, "QVA1.00.00-00", 0, 0, 0},
    // The older controller's extra settings.
    {"S1D229 = 1", "default", {{NX_PRM_S1D, 0, 229, 1}}, kGoodVersion, 0, 0, 100},
    {"S1D233 = 1", "default", {{NX_PRM_S1D, 0, 233, 1}}, kGoodVersion, 0, 0, 101},
    {"FD81 = 0", "default", {{NX_PRM_FD, 0, 81, 0}}, kGoodVersion, 0, 0, 108},
    {"FD225 = 2", "default", {{NX_PRM_FD, 0, 225, 2}}, kGoodVersion, 0, 0, 109},
    {"S3D257 = 15", "default", {{NX_PRM_S3D, 0, 257, 15}}, kGoodVersion, 0, 0, 110},
    // A whole word: its low byte alone would read 16.
    {"S3D257 = 272", "default", {{NX_PRM_S3D, 0, 257, 272}}, kGoodVersion, 0, 0, 110},
    {"S2C1117 = 0", "default", {{NXH_CLASS_S2C, 0, 1117, 0}}, kGoodVersion, 0, 0, 6},
    {"S1D229 before S2C1117", "default", {{NX_PRM_S1D, 0, 229, 1}, {NXH_CLASS_S2C, 0, 1117, 0}},
     kGoodVersion, 0, 0, 100},
    {"FD225 before S3D257", "default", {{NX_PRM_FD, 0, 225, 0}, {NX_PRM_S3D, 0, 257, 0}}, kGoodVersion,
     0, 0, 109},
    {"S2C1117 before RS000", "default", {{NXH_CLASS_S2C, 0, 1117, 0}, {NXH_CLASS_RS, 0, 0, 0}},
     kGoodVersion, 1, 1, 6},
    {"quota before the older settings", "default", {{NX_PRM_S1D, 0, 307, 0}, {NX_PRM_S1D, 0, 229, 1}},
     kGoodVersion, 104, 104, 104},
    {"dual-arm robot", "dual-arm", {}, kGoodVersion, 0, 0, 0},
    {"dual-arm robot on a shared base", "dual-arm", {{NX_PRM_S3D, 0, 4, 1}}, kGoodVersion, 0, 0, 10},
    {"shared base before RS000", "dual-arm", {{NX_PRM_S3D, 0, 4, 1}, {NXH_CLASS_RS, 0, 0, 0}},
     kGoodVersion, 1, 1, 10},
    {"S2C1117 before the shared base", "dual-arm", {{NX_PRM_S3D, 0, 4, 1}, {NXH_CLASS_S2C, 0, 1117, 0}},
     kGoodVersion, 0, 0, 6},
    {"shared base without a dual-arm robot", "dual-arm",
     {{NX_PRM_S3D, 0, 4, 1}, {NX_PRM_RCxG, 2, 0, 165}}, kGoodVersion, 0, 0, 0},
};

class SetupByFamily : public SetupTest, public ::testing::WithParamInterface<std::string> {};

// One library start serves all rows, so what separates them is the fresh robot description applied
// at the top of the loop.
TEST_P(SetupByFamily, FirstFailingCheckGivesTheCode) {
    start_lib(GetParam());
    const nxh_setup_validation kind = profile_->setup_validation;
    for (const ValidateRow &row : kValidateRows) {
        SCOPED_TRACE(row.what);
        nxh_robot_desc desc;
        ASSERT_TRUE(nxh_robot_desc_named(row.robot, profile_->family, &desc));
        // Puts the robot's own settings back before the row's changes. Without it the RS000 = 0 of
        // one row would still stand in the later ones and turn their codes into 1.
        nxh_profile_apply(desc);
        apply(row.changes, row.version);
        // Any kind other than the two named here falls through to the older column, so a new kind
        // needs its own column and branch.
        int expected = kind == NXH_SETUP_VALIDATION_FULL     ? row.full
                       : kind == NXH_SETUP_VALIDATION_NO_PFL ? row.no_pfl
                                                             : row.older;
        EXPECT_EQ(expected, validate());
    }
    // Validating alone raises nothing.
    EXPECT_TRUE(nxh_alarm_log().empty());
}

// Covers the path without a fault, where the check must neither wait nor look at the alarm inputs,
// and then the effect of the flag on a second call.
TEST_P(SetupByFamily, RightSettingsPassOnceAndTheFlagEndsFurtherChecks) {
    start_lib(GetParam());
    EXPECT_FALSE(flag());
    double t0 = nxh_now_ms();
    ASSERT_EQ(0, launch_check(1));
    // The clock is virtual, so exact equality is a fair test: a single delay of one tick would
    // already move it.
    EXPECT_EQ(t0, nxh_now_ms()); // no wait at all
    EXPECT_TRUE(flag());
    EXPECT_TRUE(nxh_alarm_log().empty());
    EXPECT_TRUE(nxh_calls(NXH_FN_TASK_DELAY).empty());
    EXPECT_TRUE(nxh_calls(NXH_FN_READ_IO).empty());

    // Broken now, but the check has run: a second call reads and raises nothing.
    nxh_prm_set(NXH_CLASS_RS, 0, 0, 0);
    // Counted after the setting is broken, so that a call logged by the test's own write could not
    // be mistaken for one made by the second check.
    size_t calls_before = nxh_calls_all().size();
    ASSERT_EQ(0, launch_check(1));
    EXPECT_EQ(calls_before, nxh_calls_all().size());
    EXPECT_TRUE(nxh_alarm_log().empty());
    EXPECT_EQ(1, validate()); // the setting is wrong; only the flag skips the check
}

INSTANTIATE_TEST_SUITE_P(Families, SetupByFamily, ::testing::ValuesIn(one_profile_per_family()),
                         profile_test_name);

// ---- the PFL robot's software version --------------------------------------------------------------
struct VersionRow {
    const char *version;
    int code;
    std::vector<std::string> lines; // console lines ("\r" kept, "\n" not)
};

// Builds the expected console line. The numbers are passed in apart from the text because they are
// what the check should have parsed: "QVA2.8" must show Minor 8, not 80, and "QVA2" Minor 0.
std::string too_old(const char *version, int major, int minor) {
    return "Nexor and PFL incompatible with version: " + std::string(version) + " (Major " +
           std::to_string(major) + ", Minor " + std::to_string(minor) + ")\r";
}
// The minimum depends on the letter after "QV": 2.80 for A and 2.30 for B, so 2.79 is refused as
// QVA and accepted as QVB.
const char *const kInstallA = "Install software version QVA2.80 or later.\r";
const char *const kInstallB = "Install software version QVB2.30 or later.\r";

// The rows sit on both sides of each limit. Major is compared before minor: QVA3.00 passes
// although its minor 0 is below 80, while QVA1.99 fails although 99 is above it. QVA10.01 shows
// that a major of two digits is read as a number.
TEST_F(SetupTest, PflRobotNeedsASoftwareVersionThatSupportsIt) {
    const VersionRow rows[] = {
        {"QVA2.79.00-00", 8, {too_old("QVA2.79.00-00", 2, 79), kInstallA}},
        {"QVA2.80.00-00", 0, {}},
        {"QVA3.00.00-00", 0, {}},
        {"QVA3.05.00-00", 0, {}},
        {"QVA10.01.00-00", 0, {}},
        {"QVA1.99.00-00", 8, {too_old("QVA1.99.00-00", 1, 99), kInstallA}},
        {"QVA2.8", 8, {too_old("QVA2.8", 2, 8), kInstallA}},
        {"QVA2", 8, {too_old("QVA2", 2, 0), kInstallA}},
        {"QVB2.29.00-00", 8, {too_old("QVB2.29.00-00", 2, 29), kInstallB}},
        {"QVB2.30.00-00", 0, {}},
        {"QVB2.79.00-00", 0, {}},
        {"QVB1.50.00-00", 8, {too_old("QVB1.50.00-00", 1, 50), kInstallB}},
        // 21 characters: printed whole.
        {"QVA2.79.00-00-ABCDEFG", 8, {too_old("QVA2.79.00-00-ABCDEFG", 2, 79), kInstallA}},
        // 22 characters fill the field without a terminator: read and printed as those 22.
        {"QVA2.79.00-00-ABCDEFGH", 8, {too_old("QVA2.79.00-00-ABCDEFGH", 2, 79), kInstallA}},
        // Other lines are refused without a message.
        {"QVC3.10.00-00", 8, {}},
        {"qva3.10.00-00", 8, {}},
        {"", 8, {}},
    };
    begin(nxh_reference_profile(), "pfl", {});
    for (const VersionRow &row : rows) {
        SCOPED_TRACE(row.version);
        // The console lines pile up over the loop; without the clear a row would also see the
        // messages of the rows before it.
        nxh_console_clear();
        nxh_set_sys_version(row.version);
        EXPECT_EQ(row.code, validate());
        // Compares the full list, so accepted versions and the refused other lines must print
        // nothing at all.
        EXPECT_EQ(row.lines, console());
    }
}

// The version set here is a good one and would pass, so code 8 can come only from the failed read.
TEST_F(SetupTest, FailedVersionReadRefusesThePflRobotSilently) {
    begin(nxh_reference_profile(), "pfl", {});
    nxh_rule r;
    r.fn = NXH_FN_GET_SYS_VERSION_NO;
    r.result = -1;
    int rule = nxh_inject(r);
    EXPECT_EQ(8, validate());
    // Shows that the injected failure was really met, and that 8 has no other source.
    EXPECT_EQ(1, nxh_rule_hits(rule));
    EXPECT_TRUE(console().empty());
}

TEST_F(SetupTest, FailedModelCodeReadChecksAsModelZeroAndSaysSo) {
    // A PFL robot that would fail the PFL block: read as model 0 it skips it, and the checks
    // after the block still run.
    begin(nxh_reference_profile(), "pfl", {{NX_PRM_FD, 0, 20, 1}}, "QVA2.00.00-00");
    nxh_rule r;
    r.fn = NXH_FN_GET_SYS_PRM;
    r.kind = NX_PRM_RCxG;
    // With -1 the rule stays in force for the whole test, so the second validate() below reads the
    // model code as failed too.
    r.times = -1;
    r.result = -1;
    nxh_inject(r);
    const std::vector<std::string> line = {"Could not read the robot model code; checking as model 0\r"};
    // Read properly, this robot would give 8 for version 2.00, and 11 for conveyor tracking if the
    // version were right. 0 shows that neither check ran.
    EXPECT_EQ(0, validate());
    EXPECT_EQ(line, console());
    EXPECT_TRUE(nxh_calls(NXH_FN_GET_SYS_VERSION_NO).empty());

    nxh_console_clear();
    // Breaks a setting that is checked after the PFL block, to show that the failed read skips
    // that block alone and does not end the validation.
    nxh_prm_set(NXH_CLASS_RS, 0, 0, 0);
    EXPECT_EQ(1, validate());
    EXPECT_EQ(line, console());
}

// The old version would be refused on a PFL robot. The empty call list shows that it is not even
// read here, rather than read and ignored.
TEST_F(SetupTest, OtherRobotsNeverAskForTheVersion) {
    begin(nxh_reference_profile(), "default", {}, "QVA1.00.00-00");
    EXPECT_EQ(0, validate());
    EXPECT_TRUE(nxh_calls(NXH_FN_GET_SYS_VERSION_NO).empty());
    EXPECT_TRUE(console().empty());
}

// ---- alarm, wait for the reset, and what start-up does then -------------------------------------------
struct CheckCase {
    const char *name;
    const char *profile;
    const char *robot;
    std::vector<Change> changes;
    const char *version;
    int code;
    const char *text;
    // True where start-up must stay stopped even after the operator's reset; false where the reset
    // lets the check finish and set the flag.
    bool parks;
};

// Codes 1, 2, 3 and 7 let start-up go on after the reset; the other codes listed here park it.
// Codes from 100 up share one alarm text, so the sub-code alone tells them apart.
const CheckCase kCheckCases[] = {
    {"rs000", "current-1.9.12", "default", {{NXH_CLASS_RS, 0, 0, 0}}, kGoodVersion, 1,
     "Config Err: Set RS000=2", false},
    {"s2c541", "current-1.9.12", "default", {{NXH_CLASS_S2C, 0, 541, 1}}, kGoodVersion, 2,
     "Config Err: Set S2C541=0", false},
    {"s2c542", "compact-1.9.12", "default", {{NXH_CLASS_S2C, 0, 542, 1}}, kGoodVersion, 3,
     "Config Err: Set S2C542=0", false},
    {"s2c1100", "current-1.9.12", "default", {{NXH_CLASS_S2C, 0, 1100, 0}}, kGoodVersion, 4,
     "Config Err: Set S2C1100=1", true},
    {"s2c1103", "current-1.9.12", "default", {{NXH_CLASS_S2C, 0, 1103, 0}}, kGoodVersion, 5,
     "Config Err: Set S2C1103=2", true},
    {"s2c1119", "powerpc", "default", {{NXH_CLASS_S2C, 0, 1119, 1}}, kGoodVersion, 7,
     "Config Err: Set S2C1119=0 or 2", false},
    {"pfl_version", "current-1.9.12", "pfl", {}, "QVB2.10.00-00", 8, "PFL invalid controller version", true},
    {"pfl_conveyor", "compact-1.9.12", "pfl", {{NX_PRM_FD, 0, 20, 1}}, kGoodVersion, 11,
     "KW/Convey trking not compatible", true},
    {"s1d305", "current-1.9.12", "default", {{NX_PRM_S1D, 0, 305, 0}}, kGoodVersion, 102,
     "Controller config invalid", true},
    {"s1d306", "previous-1.9.12.1", "default", {{NX_PRM_S1D, 0, 306, 1}}, kGoodVersion, 103,
     "Controller config invalid", true},
    {"s1d307", "current-1.9.12", "default", {{NX_PRM_S1D, 0, 307, 10}}, kGoodVersion, 104,
     "Controller config invalid", true},
    {"s1d308", "powerpc", "default", {{NX_PRM_S1D, 0, 308, 0}}, kGoodVersion, 105,
     "Controller config invalid", true},
    {"s1d320", "current-1.9.12", "default", {{NX_PRM_S1D, 0, 320, 0}}, kGoodVersion, 106,
     "Controller config invalid", true},
    {"previous_rs000", "previous-1.9.12.1", "default", {{NXH_CLASS_RS, 0, 0, 1}}, kGoodVersion, 1,
     "Config Err: Set RS000=2", false},
    {"older_rs000", "older", "default", {{NXH_CLASS_RS, 0, 0, 0}}, kGoodVersion, 1,
     "Config Err: Set RS000=2", false},
    {"older_s2c1117", "older", "default", {{NXH_CLASS_S2C, 0, 1117, 0}}, kGoodVersion, 6,
     "Config Err: Set S2C1117=1", true},
    {"older_shared_waist", "older", "dual-arm", {{NX_PRM_S3D, 0, 4, 1}}, kGoodVersion, 10,
     "Velkor: Reconfigure waist axis", true},
    {"older_s1d229", "older", "default", {{NX_PRM_S1D, 0, 229, 1}}, kGoodVersion, 100,
     "Controller config invalid", true},
    {"older_s1d233", "older", "default", {{NX_PRM_S1D, 0, 233, 1}}, kGoodVersion, 101,
     "Controller config invalid", true},
    {"older_fd81", "older", "default", {{NX_PRM_FD, 0, 81, 0}}, kGoodVersion, 108,
     "Controller config invalid", true},
    {"older_fd225", "older", "default", {{NX_PRM_FD, 0, 225, 0}}, kGoodVersion, 109,
     "Controller config invalid", true},
    {"older_s3d257", "older", "default", {{NX_PRM_S3D, 0, 257, 17}}, kGoodVersion, 110,
     "Controller config invalid", true},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// CheckCase. Without it a failure would print the struct as raw bytes.
void PrintTo(const CheckCase &c, std::ostream *os) { *os << c.name; }

class SetupCheck : public SetupTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(SetupCheck, RaisesTheAlarmWaitsForTheResetThenGoesOnOrParks) {
    const CheckCase &c = GetParam();
    // Looked up before begin(), so that a tree built without this profile skips the case instead
    // of failing at the start of the library.
    if (nxh_profile_find(c.profile) == nullptr) {
        GTEST_SKIP() << "profile " << c.profile << " is not built in this tree";
    }
    begin(c.profile, c.robot, c.changes, c.version);

    // The alarm goes up at once; the check then looks at the alarm inputs every 2000 ms.
    ASSERT_EQ(1, launch_check(5000));
    std::vector<nxh_alarm_entry> alarms = nxh_alarm_log();
    ASSERT_EQ(1u, alarms.size());
    EXPECT_EQ(8003, alarms[0].no);
    EXPECT_EQ(c.text, alarms[0].text);
    EXPECT_EQ(c.code, alarms[0].sub_code);
    // Times are measured from the alarm's own stamp, which keeps them independent of how long the
    // library start took.
    double t_alarm = alarms[0].t_ms;
    std::vector<nxh_call> reads = nxh_calls(NXH_FN_READ_IO);
    // The launch stopped at 5000 ms, between the looks at 4000 and 6000, so exactly two have
    // happened.
    ASSERT_EQ(2u, reads.size());
    EXPECT_EQ(t_alarm + 2000, reads[0].t_ms);
    EXPECT_EQ(t_alarm + 4000, reads[1].t_ms);
    // Both alarm inputs are fetched by a single call, so the number of calls equals the number of
    // looks.
    EXPECT_EQ("n=2 50011,50013", reads[0].args);
    // The flag must stay false while the alarm stands: it marks a finished check, not one that has
    // begun.
    EXPECT_FALSE(flag());

    // The operator resets the alarm; the next look, at 6000 ms, sees it gone.
    nxh_alarm_reset_all();
    if (!c.parks) {
        // About 1000 ms remain until the third look, so a budget of 2000 covers it but not a
        // fourth one at 8000 ms.
        ASSERT_TRUE(run_until_done(2000));
        EXPECT_EQ(t_alarm + 6000, nxh_now_ms());
        EXPECT_EQ(3u, nxh_calls(NXH_FN_READ_IO).size());
        EXPECT_TRUE(flag());
        // Done for the life of the module: a second call does nothing.
        size_t calls_before = nxh_calls_all().size();
        // The faulty setting is still in the tables. Without the flag this call would raise the
        // alarm again and come back waiting with 1.
        ASSERT_EQ(0, launch_check(1));
        EXPECT_EQ(calls_before, nxh_calls_all().size());
        EXPECT_EQ(1u, nxh_alarm_log().size());
        return;
    }
    // Start-up must not go on: the task stays in delays of 50000 ticks for good.
    EXPECT_FALSE(run_until_done(600 * 1000.0));
    EXPECT_FALSE(flag());
    // The third look saw the reset and ended the wait. More reads would mean that the task is
    // still polling instead of parked.
    EXPECT_EQ(3u, nxh_calls(NXH_FN_READ_IO).size());
    EXPECT_EQ(1u, nxh_alarm_log().size());
    // Parking begins some 1000 ms into this run, which leaves about 599000 ms: eleven whole delays
    // of 50000 ms and a twelfth under way. The bound of 11 leaves a little room.
    EXPECT_GE(delays_of(50000), 11u); // one per 50 s over the ten minutes
    std::vector<nxh_call> delays = nxh_calls(NXH_FN_TASK_DELAY);
    ASSERT_FALSE(delays.empty());
    EXPECT_EQ("ticks=50000", delays.back().args);
    // The delay count alone would not show that the task still exists, so the task list is
    // searched for one that is blocked in a delay at this moment.
    bool blocked_in_delay = false;
    for (const nxh_task_info &t : nxh_tasks()) {
        blocked_in_delay |= t.name == "nxh_run_as_task" && t.state == NXH_TASK_BLOCKED && t.blocked_on == "delay";
    }
    EXPECT_TRUE(blocked_in_delay) << nxh_task_dump();
}

// The case names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Codes, SetupCheck, ::testing::ValuesIn(kCheckCases),
                         [](const ::testing::TestParamInfo<CheckCase> &p) { return std::string(p.param.name); });

// ---- the wait itself -------------------------------------------------------------------------------------
struct WaitCase {
    const char *name;
    const char *profile;
    // Put into the configuration before the library starts. In the rows where the clock call
    // answers 0 it is 1.0, so the counted ticks and the real ones have the same length.
    double tick_ms;
    int ticks;     // per 2000 ms look
    bool rtc_zero; // nxGetRtc answers 0: the wait counts 1 ms ticks
};

// Float tick lengths give 2000 / tick truncated; whole-number ones the whole-number quotient.
const WaitCase kWaitCases[] = {
    {"current_1ms", "current-1.9.12", 1.0, 2000, false},   {"current_half_ms", "current-1.9.12", 0.5, 4000, false},
    {"current_4ms", "current-1.9.12", 4.0, 500, false},    {"current_3ms", "current-1.9.12", 3.0, 666, false},
    {"compact_2_5ms", "compact-1.9.12", 2.5, 800, false},  {"previous_3ms", "previous-1.9.12.1", 3.0, 666, false},
    {"powerpc_7ms", "powerpc", 7.0, 285, false},           {"older_4ms", "older", 4.0, 500, false},
    {"current_tick_reads_zero", "current-1.9.12", 1.0, 2000, true},
    {"older_tick_reads_zero", "older", 1.0, 2000, true},
};

void PrintTo(const WaitCase &w, std::ostream *os) { *os << w.name; }

class SetupWait : public SetupTest, public ::testing::WithParamInterface<WaitCase> {};

// Checks the conversion of 2000 ms into ticks. The quotient is cut off, not rounded: 3 ms ticks
// give 666 and a look every 1998 ms, 7 ms ticks give 285 and a look every 1995 ms.
TEST_P(SetupWait, EachLookComesAfter2000MsInTicksOfTheController) {
    const WaitCase &w = GetParam();
    if (nxh_profile_find(w.profile) == nullptr) {
        GTEST_SKIP() << "profile " << w.profile << " is not built in this tree";
    }
    // RS000 is the setting broken here because its alarm does not park start-up, so the test can
    // end with the check finished and the flag set.
    begin(w.profile, "default", {{NXH_CLASS_RS, 0, 0, 0}}, kGoodVersion,
          [&](nxh_config &cfg) { cfg.tick_ms = w.tick_ms; });
    if (w.rtc_zero) {
        nxh_rule rtc;
        rtc.fn = NXH_FN_GET_RTC;
        rtc.result = 0;
        // The failing answer has to hold for all reads, or a later one could give the real tick
        // length again.
        rtc.times = -1;
        nxh_inject(rtc);
    }
    // The real length of one wait after truncation; the budgets and expected times below build on
    // it instead of on a flat 2000.
    double step = w.ticks * w.tick_ms;
    // Stops midway between the third look and the fourth. With 3 ms ticks that is 6993 ms, after
    // the looks at 1998, 3996 and 5994 and before the one at 7992.
    ASSERT_EQ(1, launch_check(3 * step + step / 2));
    double t_alarm = nxh_alarm_log().at(0).t_ms;
    std::vector<nxh_call> reads = nxh_calls(NXH_FN_READ_IO);
    ASSERT_EQ(3u, reads.size());
    for (size_t i = 0; i < reads.size(); i++) {
        EXPECT_DOUBLE_EQ(t_alarm + step * static_cast<double>(i + 1), reads[i].t_ms);
    }
    EXPECT_EQ(4u, delays_of(w.ticks)); // the fourth wait is under way
    nxh_alarm_reset_all();
    // Half a step is left of the fourth wait, so one step is enough for it to end and too short
    // for a fifth look.
    ASSERT_TRUE(run_until_done(step));
    EXPECT_TRUE(flag());
}

INSTANTIATE_TEST_SUITE_P(TickLengths, SetupWait, ::testing::ValuesIn(kWaitCases),
                         [](const ::testing::TestParamInfo<WaitCase> &p) { return std::string(p.param.name); });

TEST_F(SetupTest, WaitGoesOnWhileEitherAlarmInputReadsOne) {
    begin(nxh_reference_profile(), "default", {{NXH_CLASS_RS, 0, 0, 0}});
    // Stops before the first look at 2000 ms, so the inputs can be set by hand before the check
    // has read them once.
    ASSERT_EQ(1, launch_check(1000));
    // Clears the alarm first, so that from here on the two inputs follow the values written below.
    nxh_alarm_reset_all();
    // Each state is held over two looks; only both inputs off ends the wait.
    const std::pair<uint16_t, uint16_t> held[] = {{0, 1}, {1, 0}, {1, 1}};
    for (const auto &h : held) {
        SCOPED_TRACE(std::to_string(h.first) + "/" + std::to_string(h.second));
        nxh_io_set(50011, h.first);
        nxh_io_set(50013, h.second);
        EXPECT_FALSE(run_until_done(4000));
    }
    EXPECT_FALSE(flag());
    nxh_io_set(50011, 0);
    nxh_io_set(50013, 0);
    // The launch and three holds add up to 13000 ms, so the next look, at 14000, falls well within
    // this budget.
    EXPECT_TRUE(run_until_done(2000));
    EXPECT_TRUE(flag());
}

// Were a failed read taken as "inputs off", the wait would end at the first look, 1000 ms after
// the reset, instead of at the third.
TEST_F(SetupTest, FailedInputReadCountsAsStillSet) {
    begin(nxh_reference_profile(), "default", {{NXH_CLASS_S2C, 0, 541, 2}});
    ASSERT_EQ(1, launch_check(1000));
    nxh_alarm_reset_all();
    nxh_rule r;
    r.fn = NXH_FN_READ_IO;
    // Two failures use up the first two looks; the third read goes through to the real inputs,
    // which the reset has already turned off.
    r.times = 2;
    r.result = -1;
    int rule = nxh_inject(r);
    // The reset comes 1000 ms after the launch, so the look at 6000 ms lies 5000 ms after this
    // moment.
    double t_reset = nxh_now_ms();
    ASSERT_TRUE(run_until_done(10000));
    EXPECT_EQ(2, nxh_rule_hits(rule));
    // Looks at 2000 and 4000 ms failed; the one at 6000 ms saw the inputs off.
    EXPECT_EQ(t_reset + 5000, nxh_now_ms());
    EXPECT_TRUE(flag());
}

} // namespace
