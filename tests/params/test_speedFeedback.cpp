// test_speedFeedback.cpp - the speed-feedback registers of a control group and the edit of the
// controller's "SC.PRM" that switches them on.
//
// The edit is checked byte for byte against the file the controller saved: the registers a
// test sets before the edit are two-digit numbers other than the ones the edit writes, and the
// switch goes from 0 to 2, so a correct edit keeps the file's length and changes exactly those
// ten values. Failures are made with fault injection and with files the controller is told to
// save instead of its own (nxh_prm_file_override).
#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "getParameters.h"
#include "params_fixture.h"

namespace {

constexpr int kSwitchPrm = 335;
constexpr const char *kFile = "SC.PRM";
constexpr const char *kRamFile = "NXRAM1:0\\SC.PRM";
constexpr const char *kRamSource = "NXRAM1:0\\SC_TEMP.PRM";
constexpr const char *kAttempt = "Attempting to activate Speed Feedback registers...";

bool current_numbering(const nxh_profile &p) { return p.param_numbering == NXH_PARAM_NUMBERING_CURRENT; }
bool has_registers(const nxh_profile &p) { return p.velocity_source == NXH_VELOCITY_SOURCE_REGISTERS; }

// S1C number of axis 0's register in the profile's numbering.
int first_register_prm(const nxh_profile &p) { return current_numbering(p) ? 1280 : 784; }

// Registers a test sets before an activation: two digits, none of them what the edit writes.
int32_t old_register(int ctrlGrp, int axis) { return 10 + 20 * ctrlGrp + axis; }
// What the activation writes.
int32_t new_register(int ctrlGrp, int axis) { return 50 + 16 * ctrlGrp + 2 * axis; }

std::string error_text(int code) {
    return "Failed to activate the Speed Feedback registers. Contact Dorvane, tell them your "
           "application and also error code '" +
           std::to_string(code) + "'.";
}

std::vector<std::string> console() {
    std::vector<std::string> out;
    for (const auto &line : nxh_console_lines()) {
        out.push_back(line.text);
    }
    return out;
}

std::vector<std::string> split(const std::string &text, const std::string &sep) {
    std::vector<std::string> out;
    size_t pos = 0;
    for (;;) {
        size_t hit = text.find(sep, pos);
        if (hit == std::string::npos) {
            out.push_back(text.substr(pos));
            return out;
        }
        out.push_back(text.substr(pos, hit - pos));
        pos = hit + sep.size();
    }
}

std::string join(const std::vector<std::string> &parts, const std::string &sep) {
    std::string out;
    for (size_t i = 0; i < parts.size(); i++) {
        out += (i == 0 ? "" : sep) + parts[i];
    }
    return out;
}

// Index of the line "///<tag>" in a file's CR LF lines.
size_t header_line(const std::vector<std::string> &lines, const std::string &tag) {
    auto it = std::find(lines.begin(), lines.end(), "///" + tag);
    EXPECT_NE(lines.end(), it) << "no section " << tag;
    return static_cast<size_t>(it - lines.begin());
}

// The file text with parameter `no` of section `tag` replaced by `value`.
std::string with_value(const std::string &text, const std::string &tag, int no, const std::string &value) {
    std::vector<std::string> lines = split(text, "\r\n");
    std::string &line = lines.at(header_line(lines, tag) + 1 + static_cast<size_t>(no / 10));
    std::vector<std::string> fields = split(line, ",");
    fields.at(static_cast<size_t>(no % 10)) = value;
    line = join(fields, ",");
    return join(lines, "\r\n");
}

// The file text as the activation of group ctrlGrp must leave it.
std::string activated(std::string text, const nxh_profile &p, int ctrlGrp) {
    std::string tag = "S1C" + std::to_string(ctrlGrp + 1) + "G";
    text = with_value(text, tag, kSwitchPrm, "2");
    for (int k = 0; k < 8; k++) {
        text = with_value(text, tag, first_register_prm(p) + k, std::to_string(new_register(ctrlGrp, k)));
    }
    return text;
}

// Byte offset of the start of data line `line` of section `tag`.
size_t data_line_offset(const std::string &text, const std::string &tag, int line) {
    std::vector<std::string> lines = split(text, "\r\n");
    size_t target = header_line(lines, tag) + 1 + static_cast<size_t>(line);
    size_t offset = 0;
    for (size_t i = 0; i < target; i++) {
        offset += lines[i].size() + 2;
    }
    return offset;
}

// A comment line inserted after the file's first line, `length` bytes with its CR LF.
std::string with_comment(const std::string &text, size_t length) {
    size_t first = text.find("\r\n") + 2;
    return text.substr(0, first) + "//" + std::string(length - 4, 'c') + "\r\n" + text.substr(first);
}

bool all_zero(const JOINT_FEEDBACK_SPEED_ADDRESSES &rec) {
    JOINT_FEEDBACK_SPEED_ADDRESSES zero;
    memset(&zero, 0, sizeof(zero));
    return memcmp(&zero, &rec, sizeof(rec)) == 0;
}

JOINT_FEEDBACK_SPEED_ADDRESSES garbage_record() {
    JOINT_FEEDBACK_SPEED_ADDRESSES rec;
    memset(&rec, 0xAB, sizeof(rec));
    return rec;
}

// Every descriptor the module handed to nxRead or nxWrite was one it had been given.
void expect_no_bad_descriptor() {
    for (nxh_fn fn : {NXH_FN_READ, NXH_FN_WRITE}) {
        for (const auto &c : nxh_calls(fn)) {
            EXPECT_EQ(std::string::npos, c.args.find("fd=-")) << nxh_fn_name(fn) << " " << c.args;
        }
    }
}

class SpeedFeedbackTest : public ParamsLibTest {
  protected:
    int groups() const { return static_cast<int>(nxh_robot_current().groups.size()); }

    // Every group's registers at old_register; its switch at `switch_value`.
    void set_groups(int32_t switch_value) {
        for (int g = 0; g < groups(); g++) {
            nxh_prm_set(NX_PRM_S1CxG, g + 1, kSwitchPrm, switch_value);
            for (int k = 0; k < 8; k++) {
                nxh_prm_set(NX_PRM_S1CxG, g + 1, first_register_prm(*profile_) + k, old_register(g, k));
            }
        }
    }

    // GP_getFeedbackSpeedMRegisterAddresses on a module task; the task must return.
    STATUS get(int ctrlGrp, BOOL activate, BOOL reboot, JOINT_FEEDBACK_SPEED_ADDRESSES *rec) {
        auto fn = MODULE_SYM(GP_getFeedbackSpeedMRegisterAddresses);
        STATUS st = -1;
        EXPECT_EQ(0, nxh_run_as_task([&] { st = fn(ctrlGrp, activate, reboot, rec); }, 3, 60000));
        return st;
    }

    void expect_registers(const JOINT_FEEDBACK_SPEED_ADDRESSES &rec, int ctrlGrp, bool edited) {
        for (int k = 0; k < 8; k++) {
            uint32_t reg = static_cast<uint32_t>(edited ? new_register(ctrlGrp, k) : old_register(ctrlGrp, k));
            EXPECT_EQ(1000000u + reg, rec.cioAddressForAxis[k][0]) << "axis " << k;
            EXPECT_EQ(1000001u + reg, rec.cioAddressForAxis[k][1]) << "axis " << k;
        }
    }
};

// ---- per family ---------------------------------------------------------------------------------------
class SpeedFeedbackByFamily : public SpeedFeedbackTest, public ::testing::WithParamInterface<std::string> {};

std::vector<std::string> families_with_registers() { return one_profile_per_family(has_registers); }

std::vector<std::string> families_without_registers() {
    return one_profile_per_family([](const nxh_profile &p) { return !has_registers(p); });
}

TEST_P(SpeedFeedbackByFamily, TranslatesPreviousNumbersWhereTheFamilyUsesTheCurrentOnes) {
    start_lib(GetParam());
    auto translate = MODULE_SYM(GP_translateS1cxgParameterFromHalcToQirn);
    bool translates = current_numbering(*profile_);
    struct row {
        int in, translated;
    } rows[] = {{0, 0}, {335, 335}, {399, 399}, {400, 800}, {407, 800}, {408, 810},
                {784, 1280}, {791, 1280}, {792, 1290}};
    for (const row &r : rows) {
        EXPECT_EQ(translates ? r.translated : r.in, translate(r.in)) << r.in;
    }
}

TEST_P(SpeedFeedbackByFamily, RecordFollowsTheSwitchWhenNoActivationIsNeededOrAsked) {
    start_lib(GetParam());
    struct row {
        int32_t switch_value;
        BOOL activate;
        bool enabled;
        const char *line;
    } rows[] = {
        {2, TRUE, true, "Speed Feedback registers enabled (OK)."},
        {2, FALSE, true, "Speed Feedback registers enabled (OK)."},
        {0, FALSE, false, "Speed Feedback registers NOT enabled."},
        {1, FALSE, false, "Speed Feedback registers NOT enabled."},
    };
    for (const row &r : rows) {
        SCOPED_TRACE("switch " + std::to_string(r.switch_value) + " activate " + std::to_string(r.activate));
        set_groups(r.switch_value);
        nxh_console_clear();
        size_t reads = nxh_calls(NXH_FN_GET_SYS_PRM).size();
        JOINT_FEEDBACK_SPEED_ADDRESSES rec = garbage_record();
        EXPECT_EQ(0, get(0, r.activate, TRUE, &rec));
        EXPECT_EQ(r.enabled ? TRUE : FALSE, rec.bFeedbackSpeedEnabled);
        if (r.enabled) {
            expect_registers(rec, 0, false);
        } else {
            EXPECT_TRUE(all_zero(rec));
        }
        EXPECT_EQ(std::vector<std::string>{r.line}, console());
        EXPECT_EQ(reads + 1, nxh_calls(NXH_FN_GET_SYS_PRM).size()) << "one read for the nine values";
    }
    EXPECT_TRUE(nxh_calls(NXH_FN_SAVE_FILE).empty());
    EXPECT_TRUE(nxh_alarm_log().empty());
}

TEST_P(SpeedFeedbackByFamily, ReadErrorGivesOneAndAnEmptyRecord) {
    start_lib(GetParam());
    set_groups(0);
    nxh_rule rule;
    rule.fn = NXH_FN_GET_SYS_PRM;
    rule.kind = NX_PRM_S1CxG;
    rule.result = -1;
    nxh_inject(rule);
    JOINT_FEEDBACK_SPEED_ADDRESSES rec = garbage_record();
    EXPECT_EQ(1, get(0, TRUE, TRUE, &rec));
    EXPECT_TRUE(all_zero(rec));
    EXPECT_TRUE(console().empty());
    EXPECT_TRUE(nxh_calls(NXH_FN_SAVE_FILE).empty());
}

// One group: the edit is the saved file with exactly the ten values changed; the controller
// keeps them pending, and they are the registers at the next start.
TEST_P(SpeedFeedbackByFamily, ActivationEditsTheSavedFileAndCountsAfterTheRestart) {
    start_lib(GetParam());
    set_groups(0);
    const std::string before = nxh_prm_file_stored(kFile);
    size_t memory = nxh_mem_live();

    JOINT_FEEDBACK_SPEED_ADDRESSES rec = garbage_record();
    EXPECT_EQ(0, get(0, TRUE, FALSE, &rec));
    EXPECT_FALSE(rec.bFeedbackSpeedEnabled);
    expect_registers(rec, 0, false);
    EXPECT_EQ(std::vector<std::string>{kAttempt}, console());

    const std::string after = nxh_prm_file_stored(kFile);
    EXPECT_EQ(before.size(), after.size());
    EXPECT_EQ(activated(before, *profile_, 0), after);
    ASSERT_EQ(1u, nxh_calls(NXH_FN_LOAD_FILE).size());
    EXPECT_EQ(0, nxh_calls(NXH_FN_LOAD_FILE)[0].result);
    EXPECT_TRUE(nxh_drive_list("NXRAM1").empty());
    EXPECT_TRUE(nxh_drive_list("NXUSB0").empty());
    EXPECT_TRUE(nxh_alarm_log().empty());
    EXPECT_EQ(memory, nxh_mem_live());

    // Pending until the controller restarts.
    EXPECT_EQ(0, nxh_prm_get(NX_PRM_S1CxG, 1, kSwitchPrm));
    EXPECT_EQ(2, nxh_prm_get(NX_PRM_S1CxG, 1, kSwitchPrm, NXH_PRM_PENDING));
    nxh_prm_restart();
    nxh_console_clear();
    rec = garbage_record();
    EXPECT_EQ(0, get(0, FALSE, FALSE, &rec));
    EXPECT_TRUE(rec.bFeedbackSpeedEnabled);
    expect_registers(rec, 0, true);
    EXPECT_EQ(std::vector<std::string>{"Speed Feedback registers enabled (OK)."}, console());
}

// Two groups as the driver calls them: the first without, the last with the restart request.
// The second save must already hold the first edit; only the last group raises 8001 and parks.
TEST_P(SpeedFeedbackByFamily, TwoGroupsKeepBothEditsAndOnlyTheLastGroupParks) {
    start_lib(GetParam(), "two-groups");
    ASSERT_EQ(2, groups());
    set_groups(0);
    const std::string before = nxh_prm_file_stored(kFile);
    auto fn = MODULE_SYM(GP_getFeedbackSpeedMRegisterAddresses);

    JOINT_FEEDBACK_SPEED_ADDRESSES first = garbage_record(), second = garbage_record();
    STATUS first_st = -1;
    bool second_returned = false;
    int parked = nxh_run_as_task(
        [&] {
            first_st = fn(0, TRUE, FALSE, &first);
            fn(1, TRUE, TRUE, &second);
            second_returned = true;
        },
        3, 35000);
    EXPECT_EQ(1, parked) << "the last group must not return";
    EXPECT_FALSE(second_returned);
    EXPECT_EQ(0, first_st);
    EXPECT_FALSE(first.bFeedbackSpeedEnabled);
    expect_registers(first, 0, false);

    EXPECT_EQ(activated(activated(before, *profile_, 0), *profile_, 1), nxh_prm_file_stored(kFile));
    EXPECT_EQ((std::vector<std::string>{kAttempt, kAttempt}), console());

    std::vector<nxh_alarm_entry> alarms = nxh_alarm_log();
    ASSERT_EQ(1u, alarms.size());
    EXPECT_EQ(8001, alarms[0].no);
    EXPECT_EQ("Speed FB enabled, reboot now.", alarms[0].text);
    EXPECT_EQ(10, alarms[0].sub_code);
    // Parked: waits of 10000 ticks, one after the other, from the alarm on.
    int waits = 0;
    for (const auto &c : nxh_calls(NXH_FN_TASK_DELAY)) {
        if (c.t_ms >= alarms[0].t_ms) {
            EXPECT_EQ("ticks=10000", c.args);
            waits++;
        }
    }
    EXPECT_GE(waits, 3);

    // The next start finds both groups switched on with the new registers.
    nxh_prm_restart();
    for (int g = 0; g < 2; g++) {
        JOINT_FEEDBACK_SPEED_ADDRESSES rec = garbage_record();
        EXPECT_EQ(0, get(g, TRUE, TRUE, &rec));
        EXPECT_TRUE(rec.bFeedbackSpeedEnabled);
        expect_registers(rec, g, true);
        if (g == 1) {
            EXPECT_EQ(1000066u, rec.cioAddressForAxis[0][0]);
            EXPECT_EQ(1000067u, rec.cioAddressForAxis[0][1]);
            EXPECT_EQ(1000080u, rec.cioAddressForAxis[7][0]);
        }
    }
    EXPECT_EQ(1u, nxh_alarm_log().size());
}

INSTANTIATE_TEST_SUITE_P(Families, SpeedFeedbackByFamily, ::testing::ValuesIn(families_with_registers()),
                         profile_test_name);

// ---- builds without registers ------------------------------------------------------------------------
class SpeedFeedbackUnavailable : public SpeedFeedbackTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(SpeedFeedbackUnavailable, ReportsTheRegistersUnavailableWithoutTouchingTheController) {
    start_lib(GetParam());
    set_groups(0);
    JOINT_FEEDBACK_SPEED_ADDRESSES rec = garbage_record();
    EXPECT_EQ(1, get(0, TRUE, TRUE, &rec));
    EXPECT_TRUE(all_zero(rec));
    EXPECT_EQ(std::vector<std::string>{"Speed Feedback registers not available on this controller model..."},
              console());

    auto activate = MODULE_SYM(GP_activateSpeedFeedbackParameters);
    BOOL result = TRUE;
    EXPECT_EQ(0, nxh_run_as_task([&] { result = activate(0); }, 3, 1000));
    EXPECT_EQ(FALSE, result);

    std::vector<nxh_call> calls = nxh_calls_all();
    EXPECT_TRUE(std::none_of(calls.begin(), calls.end(), [](const nxh_call &c) {
        return c.fn == NXH_FN_SAVE_FILE || c.fn == NXH_FN_OPEN || c.fn == NXH_FN_REMOVE ||
               c.fn == NXH_FN_SET_ALARM;
    }));
    auto translate = MODULE_SYM(GP_translateS1cxgParameterFromHalcToQirn);
    for (int n : {335, 400, 784, 791}) {
        EXPECT_EQ(n, translate(n));
    }
}

INSTANTIATE_TEST_SUITE_P(Families, SpeedFeedbackUnavailable, ::testing::ValuesIn(families_without_registers()),
                         profile_test_name);

// ---- a busy save ---------------------------------------------------------------------------------------
struct RetryRow {
    const char *name;
    const char *profile;
    double tick_ms;
    int busy_answers;  // saves answered 0x2090
    int ticks;         // the wait between the two saves
    bool accepted;     // the edit goes through
    bool rtc_zero;     // nxGetRtc answers 0: the wait counts a 1 ms tick
};

void PrintTo(const RetryRow &r, std::ostream *os) { *os << r.name; }

class SpeedFeedbackRetry : public SpeedFeedbackTest, public ::testing::WithParamInterface<RetryRow> {};

TEST_P(SpeedFeedbackRetry, BusySaveIsAskedOnceMoreAfterOneSecond) {
    const RetryRow &r = GetParam();
    start_lib(r.profile, "default", [&](nxh_config &cfg) { cfg.tick_ms = r.tick_ms; });
    set_groups(0);
    nxh_rule rule;
    rule.fn = NXH_FN_SAVE_FILE;
    rule.result = NX_ERR_FILE_BUSY;
    rule.times = r.busy_answers;
    nxh_inject(rule);
    if (r.rtc_zero) {
        nxh_rule rtc;
        rtc.fn = NXH_FN_GET_RTC;
        rtc.result = 0;
        rtc.times = -1;
        nxh_inject(rtc);
    }

    JOINT_FEEDBACK_SPEED_ADDRESSES rec;
    EXPECT_EQ(r.accepted ? 0 : 1, get(0, TRUE, FALSE, &rec));

    std::vector<nxh_call> saves = nxh_calls(NXH_FN_SAVE_FILE);
    ASSERT_EQ(2u, saves.size());
    EXPECT_NEAR(r.ticks * r.tick_ms, saves[1].t_ms - saves[0].t_ms, 1e-3);
    std::vector<nxh_call> waits = nxh_calls(NXH_FN_TASK_DELAY);
    ASSERT_EQ(1u, waits.size());
    EXPECT_EQ("ticks=" + std::to_string(r.ticks), waits[0].args);
    if (r.accepted) {
        EXPECT_EQ(std::vector<std::string>{kAttempt}, console());
        EXPECT_EQ(2, nxh_prm_get(NX_PRM_S1CxG, 1, kSwitchPrm, NXH_PRM_PENDING));
    } else {
        EXPECT_EQ((std::vector<std::string>{kAttempt, error_text(1)}), console());
    }
}

const RetryRow kRetryRows[] = {
    {"current_1ms", "current-1.9.12", 1.0, 1, 1000, true, false},
    {"current_4ms", "current-1.9.12", 4.0, 1, 250, true, false},
    {"current_0_3ms", "current-1.9.12", 0.3, 1, 3333, true, false},
    {"previous_1ms", "previous-1.9.12.1", 1.0, 1, 1000, true, false},
    {"previous_3ms", "previous-1.9.12.1", 3.0, 1, 333, true, false},
    {"busy_twice", "current-1.9.12", 1.0, 2, 1000, false, false},
    {"current_tick_reads_zero", "current-1.9.12", 1.0, 1, 1000, true, true},
    {"previous_tick_reads_zero", "previous-1.9.12.1", 1.0, 1, 1000, true, true},
};

INSTANTIATE_TEST_SUITE_P(Rows, SpeedFeedbackRetry, ::testing::ValuesIn(kRetryRows),
                         [](const ::testing::TestParamInfo<RetryRow> &p) { return std::string(p.param.name); });

// ---- failed activations ----------------------------------------------------------------------------------
enum class DebugCopy { NONE, EDITED };

struct FailureRow {
    const char *name;
    int code;
    std::vector<std::string> ram_files;  // left on the RAM drive
    DebugCopy usb;
    bool usb_present;
    // Makes the fault, given the file the controller would save.
    void (*setup)(const std::string &saved, const nxh_profile &p);
};

void PrintTo(const FailureRow &r, std::ostream *os) { *os << r.name; }

nxh_rule path_rule(nxh_fn fn, const char *path) {
    nxh_rule rule;
    rule.fn = fn;
    rule.path = path;
    rule.result = -1;
    return rule;
}

void refuse_load() {
    nxh_rule rule;
    rule.fn = NXH_FN_LOAD_FILE;
    rule.result = -1;
    nxh_inject(rule);
}

// A line of the register block (the first one, which holds register 0) with only nine values.
void nine_values_in_register_line(const std::string &saved, const nxh_profile &p) {
    std::vector<std::string> lines = split(saved, "\r\n");
    std::string &line = lines.at(header_line(lines, "S1C1G") + 1 + static_cast<size_t>(first_register_prm(p) / 10));
    line = line.substr(0, line.rfind(','));
    nxh_prm_file_override(kFile, join(lines, "\r\n"));
}

void nine_values_in_switch_line(const std::string &saved, const nxh_profile &) {
    std::vector<std::string> lines = split(saved, "\r\n");
    std::string &line = lines.at(header_line(lines, "S1C1G") + 1 + kSwitchPrm / 10);
    line = line.substr(line.find(',') + 1);
    nxh_prm_file_override(kFile, join(lines, "\r\n"));
}

// The group's section ends after data line 49, before the register lines; the next section
// follows at once.
void section_too_short(const std::string &saved, const nxh_profile &) {
    std::vector<std::string> lines = split(saved, "\r\n");
    size_t header = header_line(lines, "S1C1G");
    std::vector<std::string> data(lines.begin() + static_cast<long>(header) + 1,
                                  lines.begin() + static_cast<long>(header) + 131);
    std::vector<std::string> text(lines.begin(), lines.begin() + static_cast<long>(header) + 51);
    text.push_back("///S1C2G");
    text.insert(text.end(), data.begin(), data.end());
    text.push_back("");
    nxh_prm_file_override(kFile, join(text, "\r\n"));
}

const FailureRow kFailureRows[] = {
    {"rename", 1, {"SC.PRM"}, DebugCopy::NONE, true,
     [](const std::string &, const nxh_profile &) { nxh_inject(path_rule(NXH_FN_RENAME, kRamFile)); }},
    {"open_source", 2, {"SC_TEMP.PRM"}, DebugCopy::NONE, true,
     [](const std::string &, const nxh_profile &) { nxh_inject(path_rule(NXH_FN_OPEN, kRamSource)); }},
    {"create_target", 3, {}, DebugCopy::NONE, true,
     [](const std::string &, const nxh_profile &) { nxh_inject(path_rule(NXH_FN_CREATE, kRamFile)); }},
    {"no_memory", 4, {}, DebugCopy::NONE, true,
     [](const std::string &, const nxh_profile &) {
         nxh_rule rule;
         rule.fn = NXH_FN_MALLOC;
         rule.size = 50000;
         nxh_inject(rule);
     }},
    {"no_header", 5, {}, DebugCopy::NONE, true,
     [](const std::string &saved, const nxh_profile &) {
         std::string text = saved;
         text.replace(text.find("///S1C1G"), 8, "///S1C9G");
         nxh_prm_file_override(kFile, text);
     }},
    // Only group 10's header: the search must not take "///S1C1" for the group's header.
    {"only_group_10_header", 5, {}, DebugCopy::NONE, true,
     [](const std::string &saved, const nxh_profile &) {
         std::string text = saved;
         text.replace(text.find("///S1C1G"), 8, "///S1C10G");
         nxh_prm_file_override(kFile, text);
     }},
    {"register_line_nine_values", 5, {}, DebugCopy::NONE, true, nine_values_in_register_line},
    {"switch_line_nine_values", 5, {}, DebugCopy::NONE, true, nine_values_in_switch_line},
    {"section_too_short", 5, {}, DebugCopy::NONE, true, section_too_short},
    {"header_beyond_first_read", 5, {}, DebugCopy::NONE, true,
     [](const std::string &saved, const nxh_profile &) { nxh_prm_file_override(kFile, with_comment(saved, 50010)); }},
    // The last register line starts in the first 50000 bytes and ends after them.
    {"register_line_cut_by_first_read", 5, {}, DebugCopy::NONE, true,
     [](const std::string &saved, const nxh_profile &p) {
         size_t line = data_line_offset(saved, "S1C1G", (first_register_prm(p) + 7) / 10);
         nxh_prm_file_override(kFile, with_comment(saved, 50000 - line - 5));
     }},
    // The last line to rewrite ends with its CR as the 50000th byte: its LF is not in the read.
    {"line_break_cut_by_first_read", 5, {}, DebugCopy::NONE, true,
     [](const std::string &saved, const nxh_profile &p) {
         size_t next = data_line_offset(saved, "S1C1G", (first_register_prm(p) + 7) / 10 + 1);
         nxh_prm_file_override(kFile, with_comment(saved, 50000 - next + 1));
     }},
    {"short_first_write", 6, {}, DebugCopy::NONE, true,
     [](const std::string &, const nxh_profile &) {
         nxh_rule rule = path_rule(NXH_FN_WRITE, kRamFile);
         rule.short_count = 10;
         nxh_inject(rule);
     }},
    {"short_write_in_the_section", 6, {}, DebugCopy::NONE, true,
     [](const std::string &, const nxh_profile &) {
         nxh_rule rule = path_rule(NXH_FN_WRITE, kRamFile);
         rule.nth = 40;
         rule.short_count = 1;
         nxh_inject(rule);
     }},
    {"load_refused", 7, {}, DebugCopy::EDITED, true, [](const std::string &, const nxh_profile &) { refuse_load(); }},
    {"load_refused_without_usb", 7, {}, DebugCopy::NONE, false,
     [](const std::string &, const nxh_profile &) { refuse_load(); }},
    {"load_refused_copy_cannot_open", 7, {}, DebugCopy::NONE, true,
     [](const std::string &, const nxh_profile &) {
         refuse_load();
         nxh_rule rule = path_rule(NXH_FN_OPEN, kRamFile);
         nxh_inject(rule);
     }},
};

class SpeedFeedbackFailure : public SpeedFeedbackTest,
                             public ::testing::WithParamInterface<std::tuple<std::string, FailureRow>> {};

TEST_P(SpeedFeedbackFailure, FailsWithItsCodeAndChangesNothing) {
    const std::string &profile = std::get<0>(GetParam());
    const FailureRow &r = std::get<1>(GetParam());
    start_lib(profile, "default", [&](nxh_config &cfg) { cfg.usb_present = r.usb_present; });
    set_groups(0);
    r.setup(nxh_prm_file_stored(kFile), *profile_);
    const std::string saved = nxh_prm_file_stored(kFile);
    size_t memory = nxh_mem_live();

    JOINT_FEEDBACK_SPEED_ADDRESSES rec = garbage_record();
    EXPECT_EQ(1, get(0, TRUE, TRUE, &rec));
    EXPECT_FALSE(rec.bFeedbackSpeedEnabled);
    EXPECT_EQ((std::vector<std::string>{kAttempt, error_text(r.code)}), console());
    EXPECT_EQ(r.ram_files, nxh_drive_list("NXRAM1"));
    EXPECT_EQ(r.code == 7 ? 1u : 0u, nxh_calls(NXH_FN_LOAD_FILE).size());
    EXPECT_EQ(saved, nxh_prm_file_stored(kFile));
    EXPECT_EQ(0, nxh_prm_get(NX_PRM_S1CxG, 1, kSwitchPrm, NXH_PRM_PENDING));
    EXPECT_TRUE(nxh_alarm_log().empty());
    EXPECT_EQ(memory, nxh_mem_live());
    expect_no_bad_descriptor();
    if (r.usb == DebugCopy::EDITED) {
        std::string copy;
        ASSERT_TRUE(nxh_file_read("NXUSB0", "DebugSCPrm.txt", &copy));
        EXPECT_EQ(activated(saved, *profile_, 0), copy);
    } else if (r.usb_present) {
        EXPECT_TRUE(nxh_drive_list("NXUSB0").empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SpeedFeedbackFailure,
    ::testing::Combine(::testing::Values(std::string("current-1.9.12"), std::string("previous-1.9.12.1")),
                       ::testing::ValuesIn(kFailureRows)),
    [](const ::testing::TestParamInfo<std::tuple<std::string, FailureRow>> &p) {
        std::string profile = std::get<0>(p.param);
        return std::string(std::get<1>(p.param).name) + "_" + profile.substr(0, profile.find('-'));
    });

// ---- edges of the edit -----------------------------------------------------------------------------------
// What the edit must take: a last rewritten line whose CR LF ends exactly at byte 50000; copied
// lines with more or fewer than ten values, which it copies as they stand; and a rewritten line
// with more than ten values, which keeps the values behind the tenth. The controller's own check
// refuses a file whose lines do not hold ten values, so those edits come back as refused (code 7)
// with the edited file on the USB drive, to be compared there.
struct EdgeRow {
    const char *name;
    std::string (*make)(const std::string &saved, const nxh_profile &p);
    bool accepted;
};

void PrintTo(const EdgeRow &r, std::ostream *os) { *os << r.name; }

// The line of section S1C1G that holds parameter `no`, changed by `change`.
std::string with_line(const std::string &text, int no, void (*change)(std::string &line)) {
    std::vector<std::string> lines = split(text, "\r\n");
    change(lines.at(header_line(lines, "S1C1G") + 1 + static_cast<size_t>(no / 10)));
    return join(lines, "\r\n");
}

const EdgeRow kEdgeRows[] = {
    {"line_end_is_the_last_byte_read",
     [](const std::string &saved, const nxh_profile &p) {
         size_t next = data_line_offset(saved, "S1C1G", (first_register_prm(p) + 7) / 10 + 1);
         std::string text = with_comment(saved, 50000 - next);
         EXPECT_EQ("\r\n", text.substr(49998, 2)) << "the line break does not end at byte 50000";
         return text;
     },
     true},
    {"copied_lines_with_more_or_fewer_values",
     [](const std::string &saved, const nxh_profile &p) {
         std::string text = with_line(saved, 0, [](std::string &line) { line += ",7"; });
         text = with_line(text, kSwitchPrm + 10, [](std::string &line) { line = line.substr(line.find(',') + 1); });
         return with_line(text, first_register_prm(p) - 10, [](std::string &line) { line += ",-1,-2"; });
     },
     false},
    {"rewritten_line_with_more_values",
     [](const std::string &saved, const nxh_profile &p) {
         std::string text = with_line(saved, kSwitchPrm, [](std::string &line) { line += ",12"; });
         return with_line(text, first_register_prm(p), [](std::string &line) { line += ",99,98"; });
     },
     false},
};

class SpeedFeedbackEdge : public SpeedFeedbackTest,
                          public ::testing::WithParamInterface<std::tuple<std::string, EdgeRow>> {};

TEST_P(SpeedFeedbackEdge, TheEditTakesTheFileAsItStands) {
    const EdgeRow &r = std::get<1>(GetParam());
    start_lib(std::get<0>(GetParam()));
    set_groups(0);
    const std::string saved = r.make(nxh_prm_file_stored(kFile), *profile_);
    nxh_prm_file_override(kFile, saved);
    const std::string edited = activated(saved, *profile_, 0);

    JOINT_FEEDBACK_SPEED_ADDRESSES rec = garbage_record();
    EXPECT_EQ(r.accepted ? 0 : 1, get(0, TRUE, FALSE, &rec));
    ASSERT_EQ(1u, nxh_calls(NXH_FN_LOAD_FILE).size()) << "the edited file goes to the controller";
    if (r.accepted) {
        EXPECT_EQ(std::vector<std::string>{kAttempt}, console());
        EXPECT_EQ(edited, nxh_prm_file_stored(kFile));
        EXPECT_EQ(2, nxh_prm_get(NX_PRM_S1CxG, 1, kSwitchPrm, NXH_PRM_PENDING));
    } else {
        EXPECT_EQ((std::vector<std::string>{kAttempt, error_text(7)}), console());
        std::string copy;
        ASSERT_TRUE(nxh_file_read("NXUSB0", "DebugSCPrm.txt", &copy));
        EXPECT_EQ(edited, copy);
    }
    EXPECT_TRUE(nxh_drive_list("NXRAM1").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SpeedFeedbackEdge,
    ::testing::Combine(::testing::Values(std::string("current-1.9.12"), std::string("previous-1.9.12.1")),
                       ::testing::ValuesIn(kEdgeRows)),
    [](const ::testing::TestParamInfo<std::tuple<std::string, EdgeRow>> &p) {
        std::string profile = std::get<0>(p.param);
        return std::string(std::get<1>(p.param).name) + "_" + profile.substr(0, profile.find('-'));
    });

// ---- a file longer than the edit buffer -------------------------------------------------------------
// Four groups whose values are all ten digits long: the file is about 63000 bytes, group 2's
// section lies in the first 50000 and the rest must be copied through unchanged.
class SpeedFeedbackLongFile : public SpeedFeedbackTest {
  protected:
    void start_long() {
        start_lib("current-1.9.12");
        nxh_robot_desc desc = nxh_robot_current();
        for (int id = 1; id < 4; id++) {
            nxh_group_desc g = desc.groups[0];
            g.grp_id = id;
            desc.groups.push_back(g);
        }
        nxh_profile_apply(desc);
        ASSERT_EQ(4, groups());
        std::string text = nxh_prm_file_stored(kFile);
        for (int g = 1; g <= 4; g++) {
            std::string tag = "S1C" + std::to_string(g) + "G";
            std::vector<std::string> lines = split(text, "\r\n");
            size_t header = header_line(lines, tag);
            for (size_t i = 0; i < 130; i++) {
                std::vector<std::string> fields;
                for (int c = 0; c < 10; c++) {
                    fields.push_back(std::to_string(-1000000000 - g * 10000 - static_cast<int>(i) * 10 - c));
                }
                lines[header + 1 + i] = join(fields, ",");
            }
            text = join(lines, "\r\n");
        }
        text = with_value(text, "S1C2G", kSwitchPrm, "0");
        for (int k = 0; k < 8; k++) {
            text = with_value(text, "S1C2G", 1280 + k, std::to_string(old_register(1, k)));
        }
        ASSERT_GT(text.size(), 60000u);
        ASSERT_LT(data_line_offset(text, "S1C3G", 0), 50000u);
        nxh_prm_file_override(kFile, text);
    }
    BOOL activate_group_2() {
        auto activate = MODULE_SYM(GP_activateSpeedFeedbackParameters);
        BOOL result = -1;
        EXPECT_EQ(0, nxh_run_as_task([&] { result = activate(1); }, 3, 60000));
        return result;
    }
    size_t writes_of_the_new_file() {
        size_t n = 0;
        for (const auto &c : nxh_calls(NXH_FN_WRITE)) {
            n += c.args.find(std::string("path=") + kRamFile) != std::string::npos ? 1 : 0;
        }
        return n;
    }
};

TEST_F(SpeedFeedbackLongFile, TheRestBeyondTheBufferIsCopiedThrough) {
    start_long();
    const std::string before = nxh_prm_file_stored(kFile);
    EXPECT_EQ(TRUE, activate_group_2());
    EXPECT_EQ(activated(before, *profile_, 1), nxh_prm_file_stored(kFile));
    EXPECT_EQ(2, nxh_prm_get(NX_PRM_S1CxG, 2, kSwitchPrm, NXH_PRM_PENDING));
    EXPECT_EQ(-1000040000 - 1299, nxh_prm_get(NX_PRM_S1CxG, 4, 1299, NXH_PRM_PENDING));
}

// A fault in the copy of the rest never lets a cut file reach the controller: a read error of
// the second chunk and a short write of its copy both fail with code 6.
TEST_F(SpeedFeedbackLongFile, FaultsBeyondTheBufferFailWithoutLoading) {
    start_long();
    const std::string before = nxh_prm_file_stored(kFile);

    // A refused load first, to count the writes of a whole edit; the last one is the rest.
    refuse_load();
    EXPECT_EQ(FALSE, activate_group_2());
    size_t writes = writes_of_the_new_file();
    ASSERT_GT(writes, 2u);

    nxh_inject_clear();
    nxh_console_clear();
    nxh_rule rule = path_rule(NXH_FN_WRITE, kRamFile);
    rule.nth = static_cast<int>(writes);
    rule.short_count = 100;
    nxh_inject(rule);
    EXPECT_EQ(FALSE, activate_group_2());
    EXPECT_EQ(std::vector<std::string>{error_text(6)}, console());

    nxh_inject_clear();
    nxh_console_clear();
    nxh_rule read = path_rule(NXH_FN_READ, kRamSource);
    read.nth = 2;
    nxh_inject(read);
    EXPECT_EQ(FALSE, activate_group_2());
    EXPECT_EQ(std::vector<std::string>{error_text(6)}, console());

    EXPECT_EQ(1u, nxh_calls(NXH_FN_LOAD_FILE).size()) << "only the first, refused, edit was loaded";
    EXPECT_EQ(before, nxh_prm_file_stored(kFile));
    EXPECT_TRUE(nxh_drive_list("NXRAM1").empty());
}

} // namespace
