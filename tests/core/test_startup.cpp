// test_startup.cpp - the driver's start-up in virtual time: the module entry and its start delay,
// the init sequence (console, outputs, application info, the alarm wait, group creation), the
// failures that stop it, the 10 ms status poll at several tick lengths, and the small utilities
// every task uses (Ros_Sleep, the single-signal read and write, the fatal check).
#include <cstring>

#include "driver_fixture.h"

namespace {

const char *const kInitLine = "Initializing controller\r";
const char *const kWaitLine = "Waiting for robot alarms to clear...";
const char *const kFailLine = "Failure to initialize controller\r";
const char *const kPollFailLine = "Failed to update controller status.  Check robot parameters.";
const char *const kTaskAlarmText = "VELKOR FAILED TO CREATE TASK";
const char *const kNoPeriodLine = "ERROR: Control group 0 not created: the interpolation period is 0.000 ms";

// From now on nxGetRtc answers a tick length of 0 (the clock itself keeps its ticks).
void tick_reads_zero() {
    nxh_rule r;
    r.fn = NXH_FN_GET_RTC;
    r.result = 0;
    r.times = -1;
    nxh_inject(r);
}

// "n=1 11120=0" -> {11120, 0}
std::pair<long, long> single_write(const std::string &args) {
    long addr = -1, value = -1;
    if (sscanf(args.c_str(), "n=1 %ld=%ld", &addr, &value) != 2) {
        ADD_FAILURE() << "not a single write: " << args;
    }
    return {addr, value};
}

int count_lines(const std::string &text) {
    int n = 0;
    for (const auto &line : nxh_console_lines()) {
        n += line.text == text;
    }
    return n;
}

class StartupTest : public DriverTest {
  protected:
    int init_task() { return nxh_task_find(nxh_module_symbol("RosInitTask")); }
    // The status reads (all polled inputs in one call) of one task, oldest first.
    std::vector<nxh_call> status_reads(int task) {
        const std::string head = "n=" + std::to_string(profile_->num_status_inputs) + " 50010,";
        std::vector<nxh_call> out;
        for (const auto &c : nxh_calls(NXH_FN_READ_IO)) {
            if (c.task == task && c.args.compare(0, head.size(), head) == 0) {
                out.push_back(c);
            }
        }
        return out;
    }
    std::vector<nxh_call> delays(int task) {
        std::vector<nxh_call> out;
        for (const auto &c : nxh_calls(NXH_FN_TASK_DELAY)) {
            if (c.task == task) {
                out.push_back(c);
            }
        }
        return out;
    }
    // Start the driver of the family's build on a controller whose tick is tick_ms; with
    // rtc_zero, nxGetRtc answers a tick length of 0 from the start. Skips the test when this tree
    // builds none of the family.
    void start_on_tick(nxh_family family, double tick_ms, bool rtc_zero) {
        const std::string profile = profile_of_family(family);
        if (profile.empty()) {
            GTEST_SKIP() << "no build of the " << nxh_family_name(family) << " family in this tree";
        }
        start_driver(profile, "default", [&](nxh_config &cfg) { cfg.tick_ms = tick_ms; });
        if (rtc_zero) {
            tick_reads_zero();
        }
    }
    // A robot of the given number of groups: the default arm, then one-axis groups.
    void use_groups(int count) {
        nxh_robot_desc desc;
        ASSERT_TRUE(nxh_robot_desc_named("default", profile_->family, &desc));
        nxh_robot_desc two;
        ASSERT_TRUE(nxh_robot_desc_named("two-groups", profile_->family, &two));
        const int first_station = profile_->group_id_map == NXH_GROUP_ID_MAP_POWERPC ? 8 : 16;
        for (int g = 1; g < count; g++) {
            nxh_group_desc extra = two.groups[1];
            extra.grp_id = g == 1 ? two.groups[1].grp_id : first_station + g - 2;
            desc.groups.push_back(extra);
        }
        nxh_profile_apply(desc);
    }
};

class StartupAllProfiles : public StartupTest, public ::testing::WithParamInterface<std::string> {};
class StartupPerFamily : public StartupTest, public ::testing::WithParamInterface<std::string> {};

// ---- a clean start ------------------------------------------------------------------------------------

TEST_P(StartupAllProfiles, CleanStart) {
    start_driver(GetParam());
    ASSERT_TRUE(boot());
    EXPECT_EQ(1, nxh_io_get(11122));
    EXPECT_EQ(0, nxh_io_get(11127));

    // Console: the init line, then the alarm wait once, and no failure.
    int init = nxh_console_find(kInitLine);
    ASSERT_GE(init, 0);
    EXPECT_GT(nxh_console_find(kWaitLine), init);
    EXPECT_EQ(1, count_lines(kWaitLine));
    EXPECT_EQ(-1, nxh_console_find(kFailLine));

    // Outputs: 11120..11127 and 11130..11137 cleared in ascending order, then 11122 set.
    auto writes = nxh_calls(NXH_FN_WRITE_IO);
    ASSERT_GE(writes.size(), 17u);
    std::vector<long> cleared;
    for (size_t i = 0; i < 16; i++) {
        auto w = single_write(writes[i].args);
        EXPECT_EQ(0, w.second) << writes[i].args;
        cleared.push_back(w.first);
    }
    std::vector<long> expected;
    for (long s = 11120; s <= 11127; s++) {
        expected.push_back(s);
    }
    for (long s = 11130; s <= 11137; s++) {
        expected.push_back(s);
    }
    EXPECT_EQ(expected, cleared);
    EXPECT_EQ(std::make_pair(11122L, 1L), single_write(writes[16].args));

    // Application information, in the builds that report it: "v" and the build's version text.
    nxh_app_info_rec app = nxh_app_info();
    if (!profile_->report_version) {
        EXPECT_FALSE(app.reported);
        EXPECT_TRUE(nxh_calls(NXH_FN_APP_INFO_NOTIFY).empty());
    } else {
        EXPECT_TRUE(app.reported);
        EXPECT_EQ("Velkor", app.app);
        EXPECT_EQ("v" + profile_->version_text, app.version);
        EXPECT_EQ("Kelbrin ROS-I driver", app.comment);
    }

    // The alarm wait: 2500 ms even without an alarm, before the groups are built.
    const int task = init_task();
    ASSERT_GT(task, 0);
    auto d = delays(task);
    ASSERT_FALSE(d.empty());
    EXPECT_EQ("ticks=2500", d[0].args);
    auto reads = status_reads(task);
    ASSERT_GE(reads.size(), 2u);
    EXPECT_DOUBLE_EQ(d[0].t_ms, reads[0].t_ms) << "first read of the cache before the wait";
    EXPECT_DOUBLE_EQ(d[0].t_ms + 2500, reads[1].t_ms);
    int group_line = nxh_console_find("axisType[0]: ");
    ASSERT_GE(group_line, 0);
    EXPECT_DOUBLE_EQ(d[0].t_ms + 2500, nxh_console_lines()[group_line].t_ms);
}

// After the init, the start-up task polls the status every 10 ms for as long as the module runs.
TEST_P(StartupAllProfiles, StatusPollRunsEvery10ms) {
    start_driver(GetParam());
    ASSERT_TRUE(boot());
    const int task = init_task();
    ASSERT_GT(task, 0);
    const size_t before = status_reads(task).size();
    nxh_advance_ms(1000);
    auto reads = status_reads(task);
    ASSERT_GE(reads.size(), before + 99);
    EXPECT_LE(reads.size(), before + 101);
    for (size_t i = before + 1; i < reads.size(); i++) {
        EXPECT_DOUBLE_EQ(10.0, reads[i].t_ms - reads[i - 1].t_ms) << i;
    }
    EXPECT_EQ(-1, nxh_console_find(kPollFailLine));
}

INSTANTIATE_TEST_SUITE_P(Profiles, StartupAllProfiles, ::testing::ValuesIn(all_profiles()), profile_test_name);

// ---- tick lengths -----------------------------------------------------------------------------------------

struct TickCase {
    nxh_family family;
    double tick_ms;
    int poll_ticks;        // the 10 ms poll
    int wait_ticks;        // the 2500 ms alarm wait
    bool rtc_zero = false; // nxGetRtc answers 0 from the start
};

std::string tick_case_name(const ::testing::TestParamInfo<TickCase> &info) {
    return test_name_of(std::string(nxh_family_name(info.param.family)) + "_tick_" +
                        std::to_string(static_cast<int>(info.param.tick_ms * 10)) + "_tenths" +
                        (info.param.rtc_zero ? "_read_as_0" : ""));
}

class StartupTicks : public StartupTest, public ::testing::WithParamInterface<TickCase> {};

// Waits are whole ticks, rounded down: the poll period is 10 ms only where 10 is a multiple of the
// tick length.
TEST_P(StartupTicks, WaitsRoundDownToWholeTicks) {
    const TickCase &c = GetParam();
    start_on_tick(c.family, c.tick_ms, c.rtc_zero);
    if (IsSkipped() || HasFatalFailure()) {
        return;
    }
    ASSERT_TRUE(boot());
    const int task = init_task();
    const size_t before = status_reads(task).size();
    nxh_advance_ms(500);
    auto d = delays(task);
    ASSERT_GE(d.size(), 2u);
    EXPECT_EQ("ticks=" + std::to_string(c.wait_ticks), d[0].args);
    EXPECT_EQ("ticks=" + std::to_string(c.poll_ticks), d.back().args);
    auto reads = status_reads(task);
    ASSERT_GE(reads.size(), before + 10);
    for (size_t i = before + 1; i < reads.size(); i++) {
        EXPECT_DOUBLE_EQ(c.poll_ticks * c.tick_ms, reads[i].t_ms - reads[i - 1].t_ms) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Ticks, StartupTicks,
                         ::testing::Values(TickCase{NXH_FAMILY_CURRENT, 1, 10, 2500},
                                           TickCase{NXH_FAMILY_CURRENT, 4, 2, 625},
                                           TickCase{NXH_FAMILY_CURRENT, 3, 3, 833},
                                           TickCase{NXH_FAMILY_COMPACT, 0.5, 20, 5000},
                                           TickCase{NXH_FAMILY_PREVIOUS, 4, 2, 625},
                                           TickCase{NXH_FAMILY_POWERPC, 2, 5, 1250},
                                           TickCase{NXH_FAMILY_OLDER, 3, 3, 833},
                                           TickCase{NXH_FAMILY_CURRENT, 1, 10, 2500, true},
                                           TickCase{NXH_FAMILY_OLDER, 1, 10, 2500, true}),
                         tick_case_name);

// ---- the module entry --------------------------------------------------------------------------------------

// The start-up task is created after the build's start delay, and the root task leaves the way
// the build says.
TEST_P(StartupPerFamily, EntryDelaysCreatesAndLeaves) {
    start_driver(GetParam());
    nxh_boot();
    ASSERT_TRUE(nxh_run_until([&] { return init_task() > 0; }, 20000));
    const double delay = profile_->start_delay_ms;
    std::vector<nxh_call> creates = nxh_calls(NXH_FN_CREATE_TASK);
    ASSERT_FALSE(creates.empty());
    EXPECT_NE(std::string::npos, creates[0].args.find("prio=3 stack=0 entry=RosInitTask")) << creates[0].args;
    EXPECT_DOUBLE_EQ(delay, creates[0].t_ms);
    auto root_delays = delays(creates[0].task);
    if (delay > 0) {
        ASSERT_EQ(1u, root_delays.size());
        EXPECT_EQ("ticks=10000", root_delays[0].args);
    } else {
        EXPECT_TRUE(root_delays.empty());
    }
    nxh_advance_ms(1);
    auto exits = nxh_calls(NXH_FN_EXIT_ROOT);
    ASSERT_EQ(1u, exits.size());
    EXPECT_EQ(creates[0].task, exits[0].task);
    EXPECT_EQ(profile_->exit_via_c_exit ? "exit status=0" : "_nxExitUsrRoot", exits[0].args);
    EXPECT_TRUE(nxh_alarm_log().empty());
}

// Sub-code 1: nothing runs, the failure output stays untouched, and the root task still leaves.
TEST_P(StartupPerFamily, InitTaskCannotBeCreated) {
    start_driver(GetParam());
    nxh_inject(failing_task("RosInitTask"));
    nxh_boot();
    nxh_advance_ms(profile_->start_delay_ms + 5000);
    auto alarms = nxh_alarm_log();
    ASSERT_EQ(1u, alarms.size());
    EXPECT_EQ(8004, alarms[0].no);
    EXPECT_EQ(kTaskAlarmText, alarms[0].text);
    EXPECT_EQ(1, alarms[0].sub_code);
    EXPECT_TRUE(nxh_calls(NXH_FN_WRITE_IO).empty());
    EXPECT_EQ(-1, nxh_console_find(kInitLine));
    EXPECT_EQ(1u, nxh_calls(NXH_FN_EXIT_ROOT).size());
}

// Sub-code 2: the driver is initialised but serves nobody; the status poll goes on.
TEST_P(StartupPerFamily, ConnectionServerCannotBeCreated) {
    start_driver(GetParam());
    nxh_inject(failing_task("Ros_Controller_ConnectionServer_Start"));
    nxh_boot();
    ASSERT_TRUE(nxh_run_until([] { return nxh_io_get(11122) == 1; }, 20000));
    nxh_advance_ms(1);
    auto alarms = nxh_alarm_log();
    ASSERT_EQ(1u, alarms.size());
    EXPECT_EQ(8004, alarms[0].no);
    EXPECT_EQ(kTaskAlarmText, alarms[0].text);
    EXPECT_EQ(2, alarms[0].sub_code);
    EXPECT_EQ(0, nxh_io_get(11127));
    EXPECT_EQ(1u, nxh_io_history(11127).size()) << "only the clear at init";
    EXPECT_EQ(1u, nxh_io_history(11123).size()) << "only the clear at init";
    EXPECT_EQ(-1, nxh_port(50241));
    const int task = init_task();
    const size_t before = status_reads(task).size();
    nxh_advance_ms(100);
    EXPECT_GE(status_reads(task).size(), before + 9);
}

// No group at all fails the init: no group is built, 11127 is set (twice: by the init and by the
// start-up task), 11122 never, and the start-up task deletes itself.
TEST_P(StartupPerFamily, NoGroupFailsTheInit) {
    start_driver(GetParam());
    nxh_prm_set(NX_PRM_S3D, 0, 0, 0); // the group mask
    ASSERT_TRUE(boot());
    nxh_advance_ms(100);
    EXPECT_EQ(1, nxh_io_get(11127));
    for (const auto &w : nxh_io_history(11122)) {
        EXPECT_EQ(0, w.value);
    }
    auto fails = nxh_io_history(11127);
    ASSERT_EQ(3u, fails.size());
    EXPECT_EQ(0, fails[0].value);
    EXPECT_EQ(1, fails[1].value);
    EXPECT_EQ(1, fails[2].value);
    EXPECT_GE(nxh_console_find(kFailLine), 0);
    EXPECT_EQ(-1, nxh_console_find("axisType["));
    EXPECT_EQ(-1, init_task()) << "the start-up task ends";
    bool deleted_itself = false;
    for (const auto &c : nxh_calls(NXH_FN_DELETE_TASK)) {
        deleted_itself |= c.args.rfind("tid=0", 0) == 0;
    }
    EXPECT_TRUE(deleted_itself);
    EXPECT_EQ(-1, nxh_port(50241)) << "no server runs";
    EXPECT_TRUE(nxh_alarm_log().empty());
}

// More groups than the build serves: a message, and only the first ones are built.
TEST_P(StartupPerFamily, ExtraGroupsAreNotServed) {
    start_driver(GetParam());
    use_groups(5);
    ASSERT_TRUE(boot());
    const int served = profile_->max_groups;
    EXPECT_GE(nxh_console_find("!!!---Detected 5 control groups.  Velkor will only control " +
                               std::to_string(served) + ".---!!!"),
              0);
    for (int g = 0; g < 5; g++) {
        const std::string line = "axisType[" + std::to_string(g) + "]: ";
        if (g < served) {
            EXPECT_GE(nxh_console_find(line), 0) << g;
        } else {
            EXPECT_EQ(-1, nxh_console_find(line)) << g;
        }
    }
    EXPECT_EQ(1, nxh_io_get(11122));
    EXPECT_EQ(0, nxh_io_get(11127));
}

INSTANTIATE_TEST_SUITE_P(Families, StartupPerFamily, ::testing::ValuesIn(one_profile_per_family()),
                         profile_test_name);

// ---- failures during the init --------------------------------------------------------------------------

// A group that cannot be built fails the init, but the groups after it are still built.
TEST_F(StartupTest, FailedGroupDoesNotStopTheOthers) {
    start_driver(nxh_reference_profile());
    use_groups(3);
    // Every group creates one queue lock; the second group's fails.
    nxh_rule r;
    r.fn = NXH_FN_SEM_BCREATE;
    r.nth = 2;
    r.result = 0;
    nxh_inject(r);
    ASSERT_TRUE(boot());
    nxh_advance_ms(100);
    EXPECT_GE(nxh_console_find("axisType[0]: "), 0);
    EXPECT_GE(nxh_console_find("axisType[2]: "), 0);
    EXPECT_EQ(1, nxh_io_get(11127));
    EXPECT_EQ(0, nxh_io_get(11122));
    EXPECT_GE(nxh_console_find(kFailLine), 0);
    EXPECT_EQ(-1, init_task());
    EXPECT_EQ(-1, nxh_port(50240));
}

// A PFL flag or an interpolation period that cannot be read fails the init: it still runs to its
// end, then 11127 is set, 11122 never, and the start-up task ends. Without a period no group can
// be built; without the PFL flag the groups are built all the same.
struct ReadFailureCase {
    const char *name;
    const char *profile;
    int kind; // the parameter class whose read fails
    const char *group_line; // what the init says about group 0
};

void PrintTo(const ReadFailureCase &c, std::ostream *os) { *os << c.name; }

class StartupReadFailure : public StartupTest, public ::testing::WithParamInterface<ReadFailureCase> {};

TEST_P(StartupReadFailure, FailsTheInit) {
    const ReadFailureCase &c = GetParam();
    if (nxh_profile_find(c.profile) == nullptr) {
        GTEST_SKIP() << "no build " << c.profile << " in this tree";
    }
    start_driver(c.profile);
    nxh_rule r;
    r.fn = NXH_FN_GET_SYS_PRM;
    r.kind = c.kind;
    r.result = -1;
    const int rule = nxh_inject(r);
    ASSERT_TRUE(boot());
    nxh_advance_ms(100);
    EXPECT_EQ(1, nxh_rule_hits(rule));
    EXPECT_EQ(1, nxh_io_get(11127));
    for (const auto &w : nxh_io_history(11122)) {
        EXPECT_EQ(0, w.value);
    }
    EXPECT_EQ(1, count_lines(kFailLine));
    EXPECT_GE(nxh_console_find(c.group_line), 0) << "the init goes on to its end";
    EXPECT_EQ(-1, init_task()) << "the start-up task ends";
    EXPECT_EQ(-1, nxh_port(50240)) << "no server runs";
}

// The same read fails when the driver fills a record that already holds a period from an earlier
// init: the groups are built with that period, so only the read's own result can fail the init.
TEST_P(StartupReadFailure, FailsTheInitOfARecordThatHoldsAPeriod) {
    const ReadFailureCase &c = GetParam();
    if (nxh_profile_find(c.profile) == nullptr) {
        GTEST_SKIP() << "no build " << c.profile << " in this tree";
    }
    start_driver(c.profile);
    ControllerRoom room;
    auto init = MODULE_SYM(Ros_Controller_Init);
    BOOL ok = -1;
    ASSERT_EQ(0, nxh_run_as_task([&] { ok = init(room.record()); }, 3, 20000));
    ASSERT_EQ(TRUE, ok) << "the first init";
    ASSERT_EQ(1, nxh_io_get(11122));

    nxh_console_clear();
    nxh_rule r;
    r.fn = NXH_FN_GET_SYS_PRM;
    r.kind = c.kind;
    r.result = -1;
    const int rule = nxh_inject(r);
    ok = -1;
    ASSERT_EQ(0, nxh_run_as_task([&] { ok = init(room.record()); }, 3, 20000));
    EXPECT_EQ(1, nxh_rule_hits(rule));
    EXPECT_EQ(FALSE, ok);
    EXPECT_GE(nxh_console_find("axisType[0]: "), 0) << "group 0 was built with the period it held";
    EXPECT_EQ(-1, nxh_console_find(kNoPeriodLine));
    EXPECT_EQ(1, count_lines(kFailLine));
    EXPECT_EQ(1, nxh_io_get(11127));
    EXPECT_EQ(0, nxh_io_get(11122));
}

INSTANTIATE_TEST_SUITE_P(Reads, StartupReadFailure,
                         ::testing::Values(ReadFailureCase{"pfl_flag", "current-1.9.12", NX_PRM_FD, "axisType[0]: "},
                                           ReadFailureCase{"interpolation_period", "current-1.9.12", NX_PRM_S1D,
                                                           kNoPeriodLine},
                                           ReadFailureCase{"interpolation_period_previous", "previous-1.9.12.1",
                                                           NX_PRM_S1D, kNoPeriodLine}),
                         [](const ::testing::TestParamInfo<ReadFailureCase> &p) { return std::string(p.param.name); });

// The command position of a group that cannot be read at init is no failure: the init succeeds.
TEST_F(StartupTest, UnreadCommandPositionStillInitialises) {
    start_driver(nxh_reference_profile());
    nxh_rule r;
    r.fn = NXH_FN_GET_PULSE_POS;
    r.result = -1;
    const int rule = nxh_inject(r);
    ASSERT_TRUE(boot());
    EXPECT_EQ(1, nxh_rule_hits(rule));
    EXPECT_EQ(1, count_lines("Failed to get pulse position (command): 4294967295"));
    EXPECT_EQ(1, nxh_io_get(11122));
    EXPECT_EQ(0, nxh_io_get(11127));
    EXPECT_EQ(-1, nxh_console_find(kFailLine));
    EXPECT_GE(nxh_port(50240), 0) << "the servers run";
}

// Speed feedback off on both groups of a current-generation controller: the start-up switches it
// on in both sections of "SC.PRM", and the last group then asks for the restart: one alarm 8001
// with sub-code 10, and the start-up task parks there for good, never initialised.
TEST_F(StartupTest, LastGroupAsksForTheRestart) {
    start_driver("current-1.9.12", "two-groups");
    ASSERT_EQ(2u, nxh_robot_current().groups.size());
    for (int grp = 1; grp <= 2; grp++) {
        nxh_prm_set(NX_PRM_S1CxG, grp, 335, 0);
    }
    nxh_boot();
    ASSERT_TRUE(nxh_run_until([] { return !nxh_alarm_log().empty(); }, 30000));
    nxh_advance_ms(60000);

    for (int grp = 1; grp <= 2; grp++) {
        EXPECT_EQ(2, nxh_prm_get(NX_PRM_S1CxG, grp, 335, NXH_PRM_PENDING)) << "group " << grp;
        for (int k = 0; k < 8; k++) {
            EXPECT_EQ(50 + 16 * (grp - 1) + 2 * k, nxh_prm_get(NX_PRM_S1CxG, grp, 1280 + k, NXH_PRM_PENDING))
                << "group " << grp << " axis " << k;
        }
    }
    auto alarms = nxh_alarm_log();
    ASSERT_EQ(1u, alarms.size());
    EXPECT_EQ(8001, alarms[0].no);
    EXPECT_EQ("Speed FB enabled, reboot now.", alarms[0].text);
    EXPECT_EQ(10, alarms[0].sub_code);
    EXPECT_EQ(2u, nxh_calls(NXH_FN_LOAD_FILE).size()) << "one edit per group";

    // Parked in the second group's creation: waits of 10000 ticks, nothing after them.
    const int task = init_task();
    ASSERT_GT(task, 0) << "the start-up task is still there";
    auto d = delays(task);
    ASSERT_GE(d.size(), 2u);
    EXPECT_EQ("ticks=10000", d.back().args);
    EXPECT_GE(d.back().t_ms, alarms[0].t_ms);
    EXPECT_EQ(-1, nxh_console_find("axisType[1]: ")) << "the last group is never finished";
    for (uint32_t out : {11122u, 11127u}) {
        for (const auto &w : nxh_io_history(out)) {
            EXPECT_EQ(0, w.value) << out;
        }
    }
    EXPECT_EQ(-1, nxh_port(50240));
}

// An alarm at start holds the init in its 2.5 s wait until the alarm is reset.
TEST_F(StartupTest, AlarmAtStartHoldsTheInit) {
    start_driver(nxh_reference_profile());
    nxh_alarm_raise(4100, 0, NXH_ALARM_MINOR, true);
    nxh_boot();
    nxh_advance_ms(9000);
    EXPECT_EQ(4, count_lines(kWaitLine)); // at 0, 2500, 5000 and 7500 ms
    EXPECT_EQ(-1, nxh_console_find("axisType[0]: "));
    EXPECT_EQ(0, nxh_io_get(11122));
    nxh_alarm_reset_all();
    ASSERT_TRUE(nxh_run_until([] { return nxh_io_get(11122) == 1; }, 5000));
    EXPECT_DOUBLE_EQ(10000.0, nxh_now_ms());
    EXPECT_EQ(4, count_lines(kWaitLine));
    EXPECT_EQ(0, nxh_io_get(11127));
}

// A poll that cannot read the inputs says so, and the next poll reads again.
TEST_F(StartupTest, FailedPollIsReportedAndRetried) {
    start_driver(nxh_reference_profile());
    ASSERT_TRUE(boot());
    nxh_rule r;
    r.fn = NXH_FN_READ_IO;
    r.addr_lo = r.addr_hi = 50010;
    r.result = -1;
    nxh_inject(r);
    nxh_advance_ms(25);
    EXPECT_EQ(1, count_lines(kPollFailLine));
    const int task = init_task();
    auto reads = status_reads(task);
    ASSERT_GE(reads.size(), 2u);
    EXPECT_EQ(0, reads.back().result);
}

// ---- utilities --------------------------------------------------------------------------------------------

struct SleepCase {
    nxh_family family;
    double tick_ms;
    float ms;
    int ticks;
    bool rtc_zero = false; // nxGetRtc answers 0
};


std::string sleep_case_name(const ::testing::TestParamInfo<SleepCase> &info) {
    return std::string(nxh_family_name(info.param.family)) + "_case_" + std::to_string(info.index);
}

class SleepTicks : public StartupTest, public ::testing::WithParamInterface<SleepCase> {};

// Ros_Sleep rounds down to whole ticks, so a time below one tick does not wait; a tick length
// that reads as 0 counts as 1 ms.
TEST_P(SleepTicks, SleepIsWholeTicks) {
    const SleepCase &c = GetParam();
    start_on_tick(c.family, c.tick_ms, c.rtc_zero);
    if (IsSkipped() || HasFatalFailure()) {
        return;
    }
    auto sleep = MODULE_SYM(Ros_Sleep);
    const double t0 = nxh_now_ms();
    ASSERT_EQ(0, nxh_run_as_task([&] { sleep(c.ms); }, 3, 100000));
    auto d = nxh_calls(NXH_FN_TASK_DELAY);
    ASSERT_EQ(1u, d.size());
    EXPECT_EQ("ticks=" + std::to_string(c.ticks), d[0].args);
    EXPECT_NEAR(c.ticks * c.tick_ms, nxh_now_ms() - t0, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Ticks, SleepTicks,
                         ::testing::Values(SleepCase{NXH_FAMILY_CURRENT, 1, 10, 10},
                                           SleepCase{NXH_FAMILY_CURRENT, 4, 10, 2},
                                           SleepCase{NXH_FAMILY_PREVIOUS, 3, 10, 3},
                                           SleepCase{NXH_FAMILY_OLDER, 4, 3.9f, 0},
                                           SleepCase{NXH_FAMILY_POWERPC, 1, 0.5f, 0},
                                           SleepCase{NXH_FAMILY_COMPACT, 0.25, 10, 40},
                                           SleepCase{NXH_FAMILY_CURRENT, 1, 0, 0},
                                           SleepCase{NXH_FAMILY_CURRENT, 1, 2500, 2500},
                                           // a tick length that reads as 0 counts as 1 ms
                                           SleepCase{NXH_FAMILY_CURRENT, 1, 10, 10, true},
                                           SleepCase{NXH_FAMILY_OLDER, 1, 10, 10, true},
                                           SleepCase{NXH_FAMILY_PREVIOUS, 1, 0.5f, 0, true},
                                           // too short for the controller's float: reads as 0
                                           SleepCase{NXH_FAMILY_COMPACT, 1e-300, 10, 10}),
                         sleep_case_name);

// One signal per write; a failed write or read is printed with the SDK's result, and a failed
// read gives FALSE whatever the signal holds.
TEST_F(StartupTest, SingleSignalReadAndWrite) {
    start_driver(nxh_reference_profile());
    auto set = MODULE_SYM(Ros_Controller_SetIOState);
    auto get = MODULE_SYM(Ros_Controller_GetIOState);
    auto read = [&](ULONG signal) {
        BOOL v = -1;
        EXPECT_EQ(0, nxh_run_as_task([&] { v = get(signal); }, 3, 1000));
        return v;
    };
    ASSERT_EQ(0, nxh_run_as_task([&] { set(11131, TRUE); }, 3, 1000));
    EXPECT_EQ(1, nxh_io_get(11131));
    auto w = nxh_calls(NXH_FN_WRITE_IO);
    ASSERT_EQ(1u, w.size());
    EXPECT_EQ("n=1 11131=1", w[0].args);
    EXPECT_EQ(TRUE, read(11131));
    nxh_io_set(20010, 0x8000); // any non-zero value
    EXPECT_EQ(TRUE, read(20010));
    EXPECT_EQ(FALSE, read(11132));

    nxh_rule r;
    r.fn = NXH_FN_READ_IO;
    r.result = -3;
    nxh_inject(r);
    EXPECT_EQ(FALSE, read(11131));
    EXPECT_GE(nxh_console_find("nxReadIO failure (-3)\r"), 0);

    r.fn = NXH_FN_WRITE_IO;
    r.result = -7;
    nxh_inject(r);
    ASSERT_EQ(0, nxh_run_as_task([&] { set(11131, FALSE); }, 3, 1000));
    EXPECT_GE(nxh_console_find("nxWriteIO failure (-7)\r"), 0);
    EXPECT_EQ(1, nxh_io_get(11131));
}

// The fatal check returns on a true condition; on a false one it marks the driver failed, raises
// alarm 8000 with "Velkor:" and the first 24 characters of the message and the sub-code, and
// repeats the message every 5 s without ever returning.
TEST_F(StartupTest, FatalCheck) {
    start_driver(nxh_reference_profile());
    auto check = MODULE_SYM(velkorAssert);
    ASSERT_EQ(0, nxh_run_as_task([&] { check(TRUE, SUBCODE_INVALID_AXIS_TYPE, "never %s", "shown"); }, 3, 1000));
    EXPECT_TRUE(nxh_calls(NXH_FN_WRITE_IO).empty());
    EXPECT_TRUE(nxh_alarm_log().empty());

    const double t0 = nxh_now_ms();
    EXPECT_EQ(1, nxh_run_as_task(
                     [&] { check(FALSE, SUBCODE_INVALID_AXIS_TYPE, "axis %d of group %s is odd", 7, "R1-long-name"); },
                     3, 12000));
    const std::string text = "Velkor:axis 7 of group R1-long-";
    ASSERT_EQ(31u, text.size());
    auto alarms = nxh_alarm_log();
    ASSERT_EQ(1u, alarms.size());
    EXPECT_EQ(8000, alarms[0].no);
    EXPECT_EQ(text, alarms[0].text);
    EXPECT_EQ(0, alarms[0].sub_code);
    auto w = nxh_calls(NXH_FN_WRITE_IO);
    ASSERT_EQ(2u, w.size());
    EXPECT_EQ("n=1 11127=1", w[0].args);
    EXPECT_EQ("n=1 11122=0", w[1].args);
    std::vector<double> prints;
    for (const auto &line : nxh_console_lines()) {
        if (line.text == text) {
            prints.push_back(line.t_ms - t0);
        }
    }
    EXPECT_EQ((std::vector<double>{0, 5000, 10000}), prints);
}

} // namespace
