// test_fetchParams.cpp - the parameter-file reader of the builds that read *.PRM files.
//
// The files are the controller's own (rendered from its parameters) or texts a test tells the
// controller to save instead (nxh_prm_file_override). The synthetic files place their sections
// at chosen byte offsets, so the tag line, the line ends to pass and the target line each meet
// the 4000-byte chunk ends in every way; their values differ per parameter and in length, so a
// value from the wrong line or column shows.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "fetchParams.h"
#include "params_fixture.h"

namespace {

constexpr LONG kUntouched = 0x5A5A5A5A;

// Value of parameter n of a synthetic section: distinct, of varying length, some negative.
LONG value_of(LONG base, int n) { return (n % 3 == 1) ? -(base + 37 * n) : base + 37 * n * (n % 7); }

// A section: the header line "///<tag>" and `lines` data lines of ten values.
std::string section(const std::string &tag, int lines, LONG base) {
    std::string out = "///" + tag + "\r\n";
    for (int l = 0; l < lines; l++) {
        for (int c = 0; c < 10; c++) {
            out += std::to_string(value_of(base, l * 10 + c)) + (c == 9 ? "\r\n" : ",");
        }
    }
    return out;
}

// A comment line of exactly `length` bytes with its CR LF.
std::string comment(size_t length) { return "//" + std::string(length - 4, '-') + "\r\n"; }

std::vector<std::string> console() {
    std::vector<std::string> out;
    for (const auto &line : nxh_console_lines()) {
        out.push_back(line.text);
    }
    return out;
}

std::vector<std::string> file_based_profiles() {
    return one_profile_per_family([](const nxh_profile &p) { return p.param_source == NXH_PARAM_SOURCE_PRM_FILES; });
}

class FetchParamsTest : public ParamsLibTest, public ::testing::WithParamInterface<std::string> {
  protected:
    std::string prefix() const { return profile_->prm_drive_prefix; }

    // GP_fetchParams into a fresh array of `size` values (kUntouched where nothing was stored).
    STATUS fetch(const char *tag, int begin, int size, const char *file, std::vector<LONG> *out) {
        out->assign(static_cast<size_t>(size), kUntouched);
        return MODULE_SYM(GP_fetchParams)(tag, begin, size, file, out->data());
    }

    // The values a synthetic section with `base` holds from `begin` on.
    static std::vector<LONG> expected(LONG base, int begin, int size) {
        std::vector<LONG> out;
        for (int n = begin; n < begin + size; n++) {
            out.push_back(value_of(base, n));
        }
        return out;
    }

    // Every read so far closed its file and removed it, and raised no alarm.
    void expect_closed_and_removed_without_alarm() {
        EXPECT_TRUE(nxh_alarm_log().empty());
        EXPECT_TRUE(nxh_files_open().empty());
        EXPECT_TRUE(nxh_drive_list("NXRAM1").empty());
    }
};

// ---- the controller's own files ---------------------------------------------------------------------
TEST_P(FetchParamsTest, ReadsTheControllersFilesFromTheBuildsDrive) {
    start_lib(GetParam(), "two-groups");
    struct read {
        const char *tag;
        int begin, size;
        const char *file;
        int cls, grp;
    } reads[] = {
        {"S3D", 0, 1, "SD.PRM", NX_PRM_S3D, 0},      {"S3D", 1, 2, "SD.PRM", NX_PRM_S3D, 0},
        {"S1D", 261, 2, "SD.PRM", NX_PRM_S1D, 0},    {"S1D", 305, 3, "SD.PRM", NX_PRM_S1D, 0},
        {"RC1G", 0, 17, "RC.PRM", NX_PRM_RCxG, 1},   {"RC1G", 972, 16, "RC.PRM", NX_PRM_RCxG, 1},
        {"RC2G", 972, 16, "RC.PRM", NX_PRM_RCxG, 2}, {"RC2G", 84, 24, "RC.PRM", NX_PRM_RCxG, 2},
        {"RO1G", 30, 8, "RO.PRM", NX_PRM_ROxG, 1},   {"SV2G", 24, 8, "SV.PRM", NX_PRM_SVxG, 2},
        {"MF3G", 138, 1, "MF.PRM", NX_PRM_MFxG, 3},  {"MF4G", 138, 1, "MF.PRM", NX_PRM_MFxG, 4},
    };
    // Values of their own for every parameter read (the byte-table classes within a byte).
    for (const read &r : reads) {
        for (int n = r.begin; n < r.begin + r.size; n++) {
            bool byte = r.cls == NX_PRM_S1D;
            nxh_prm_set(r.cls, r.grp, n, byte ? 1 + n % 200 : value_of(1000 * r.grp + r.cls, n));
        }
    }
    for (const read &r : reads) {
        SCOPED_TRACE(std::string(r.tag) + " " + std::to_string(r.begin));
        size_t opens = nxh_calls(NXH_FN_OPEN).size();
        std::vector<LONG> got;
        ASSERT_EQ(0, fetch(r.tag, r.begin, r.size, r.file, &got));
        for (int i = 0; i < r.size; i++) {
            EXPECT_EQ(nxh_prm_get(r.cls, r.grp, r.begin + i), got[static_cast<size_t>(i)]) << "value " << i;
        }
        std::vector<nxh_call> open = nxh_calls(NXH_FN_OPEN);
        ASSERT_EQ(opens + 1, open.size());
        EXPECT_EQ("path=" + prefix() + "\\" + r.file + " flags=0 mode=0", open.back().args);
        expect_closed_and_removed_without_alarm();
    }
    EXPECT_TRUE(console().empty());
}

// ---- chunk boundaries -------------------------------------------------------------------------------
// The same two sections behind a first line of every length from 3900 to 4100 bytes: the tag
// line, the line ends passed and the target line fall on both sides of a chunk end.
TEST_P(FetchParamsTest, SectionsAtEveryOffsetAroundTheChunkEnd) {
    start_lib(GetParam());
    struct read {
        const char *tag;
        int begin, size;
        LONG base;
    } reads[] = {
        {"RC1G", 0, 1, 1000},    {"RC1G", 9, 1, 1000},   {"RC1G", 10, 1, 1000}, {"RC1G", 8, 5, 1000},
        {"RC1G", 261, 2, 1000},  {"RC1G", 972, 16, 1000}, {"RC1G", 1199, 1, 1000},
        {"RC2G", 0, 17, 777777}, {"RC2G", 924, 8, 777777}, {"RC2G", 1190, 10, 777777},
    };
    for (size_t first_line = 3900; first_line <= 4100; first_line++) {
        nxh_prm_file_override("RC.PRM",
                              comment(first_line) + section("RC1G", 120, 1000) + section("RC2G", 120, 777777));
        for (const read &r : reads) {
            std::vector<LONG> got;
            ASSERT_EQ(0, fetch(r.tag, r.begin, r.size, "RC.PRM", &got))
                << "first line " << first_line << " " << r.tag << " " << r.begin;
            ASSERT_EQ(expected(r.base, r.begin, r.size), got)
                << "first line " << first_line << " " << r.tag << " " << r.begin;
        }
    }
    expect_closed_and_removed_without_alarm();
}

// Named cases of the sweep above, and the chunk that holds no line feed at all.
TEST_P(FetchParamsTest, ChunkEndsMeetTheTagLineAndLongLines) {
    start_lib(GetParam());
    const std::string sec = section("RO1G", 10, 4242);
    struct row {
        const char *name;
        std::string text;
    } rows[] = {
        // The tag line's line feed is the chunk's last byte.
        {"tag line ends the chunk", comment(4000 - 9) + sec},
        // The tag line starts 5 bytes before the chunk end: it is read again whole.
        {"tag line cut by the chunk", comment(3995) + sec},
        // The file's first 4000 bytes hold no line feed; the tag text in them is not seen, the
        // section's own header is.
        {"chunk without a line feed",
         "//" + std::string(100, '-') + "RO1G" + std::string(4900, '-') + "\r\n" + sec},
        // Everything before the section in one line of 9000 bytes.
        {"two chunks without a line feed", std::string(9000, 'x') + "\r\n" + sec},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        nxh_prm_file_override("RO.PRM", r.text);
        std::vector<LONG> got;
        EXPECT_EQ(0, fetch("RO1G", 30, 8, "RO.PRM", &got));
        EXPECT_EQ(expected(4242, 30, 8), got);
    }
    expect_closed_and_removed_without_alarm();
}

// ---- what counts as the section ---------------------------------------------------------------------
TEST_P(FetchParamsTest, TheFirstLineHoldingTheTagTextStartsTheSection) {
    start_lib(GetParam());
    // Group 10's section is not group 1's: "RC10G" does not hold "RC1G".
    nxh_prm_file_override("RC.PRM", "//PARAMETER FILE RC.PRM\r\n" + section("RC10G", 120, 10) + section("RC1G", 120, 1));
    std::vector<LONG> got;
    EXPECT_EQ(0, fetch("RC1G", 972, 16, "RC.PRM", &got));
    EXPECT_EQ(expected(1, 972, 16), got);
    EXPECT_EQ(0, fetch("RC10G", 972, 16, "RC.PRM", &got));
    EXPECT_EQ(expected(10, 972, 16), got);

    // The tag inside a longer word of an earlier line is taken as the section start.
    nxh_prm_file_override("SV.PRM", "//see XSV1GX:\r\n1,2,3,4,5,6,7,8,9,10\r\n11,12,13,14,15,16,17,18,19,20\r\n" +
                                        section("SV1G", 10, 5));
    EXPECT_EQ(0, fetch("SV1G", 8, 4, "SV.PRM", &got));
    EXPECT_EQ((std::vector<LONG>{9, 10, 11, 12}), got);
    expect_closed_and_removed_without_alarm();
}

// How the target line is split: the first token ends only at a comma, later ones at any run of
// CR, LF, blank, comma and tab.
TEST_P(FetchParamsTest, TokensOfTheTargetLine) {
    start_lib(GetParam());
    struct row {
        const char *name;
        const char *lines; // data lines after the tag line
        int begin, size;
        std::vector<LONG> values;
    } rows[] = {
        {"blanks and tabs", "1, 2,\t3 ,4,5,6,7,8,9,10\r\n", 0, 4, {1, 2, 3, 4}},
        {"runs of separators", "1,2,3,4,5,6,7,8,9,10\r\n\r\n11,,12\r\n", 8, 4, {9, 10, 11, 12}},
        {"leading commas", ",,-4,5,6\r\n", 0, 3, {-4, 5, 6}},
        // Without a comma the first token runs on into the next line up to its first comma.
        {"target line without a comma", "0,0,0,0,0,0,0,0,0,0\r\n5\r\n6,7,8\r\n", 10, 2, {5, 7}},
        {"digits stop at the first other character", "12ab,34\r\n", 0, 2, {12, 34}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        nxh_prm_file_override("MF.PRM", std::string("///MF3G\r\n") + r.lines);
        std::vector<LONG> got;
        EXPECT_EQ(0, fetch("MF3G", r.begin, r.size, "MF.PRM", &got));
        EXPECT_EQ(r.values, got);
    }
    expect_closed_and_removed_without_alarm();
}

// A value beyond 32 bits reads as the nearest 32-bit value, as the controller's own integer read
// gives it: it never wraps into an unrelated number (4294967296 is not 0, -2147483649 is not
// 2147483647), and the values after it keep their columns.
TEST_P(FetchParamsTest, ValuesBeyond32BitsReadAsTheNearestLimit) {
    start_lib(GetParam());
    struct row {
        const char *token;
        LONG value;
    } rows[] = {
        {"2147483647", INT32_MAX},
        {"2147483648", INT32_MAX},
        {"4294967295", INT32_MAX},
        {"4294967296", INT32_MAX},
        {"6442450944", INT32_MAX}, // 1.5 x 2^32
        {"99999999999999999999999", INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"-2147483649", INT32_MIN},
        {"-4294967296", INT32_MIN},
        {"-4294967297", INT32_MIN},
        {"-99999999999999999999999", INT32_MIN},
        {"-7", -7},
    };
    // Two columns to skip in front, then the table: its first eight tokens fill the first line,
    // the rest and a last plain value run on into the second.
    std::string text = "///RC1G\r\n5,6";
    std::vector<LONG> want;
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); i++) {
        text += std::string(i == 8 ? "\r\n" : ",") + rows[i].token;
        want.push_back(rows[i].value);
    }
    text += ",13\r\n";
    want.push_back(13);
    nxh_prm_file_override("RC.PRM", text);
    std::vector<LONG> got;
    EXPECT_EQ(0, fetch("RC1G", 2, static_cast<int>(want.size()), "RC.PRM", &got)) << text;
    EXPECT_EQ(want, got) << text;
    expect_closed_and_removed_without_alarm();
}

// ---- failures ----------------------------------------------------------------------------------------
TEST_P(FetchParamsTest, FilesThatEndTooEarlyFailWithoutAnAlarm) {
    start_lib(GetParam());
    struct row {
        const char *name;
        std::string text;
        int begin, size;
        size_t stored; // values stored before the failure
    } rows[] = {
        {"no tag", comment(5000) + section("RC2G", 120, 3), 0, 1, 0},
        {"file ends before the target line", section("RC1G", 5, 3), 100, 1, 0},
        {"target line starts at the end of the file", section("RC1G", 5, 3), 50, 1, 0},
        {"values run out", section("RC1G", 120, 3), 1195, 10, 5},
        {"target line holds no value", section("RC1G", 5, 3) + ",,,,", 50, 1, 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        nxh_prm_file_override("RC.PRM", r.text);
        size_t removes = nxh_calls(NXH_FN_REMOVE).size();
        std::vector<LONG> got;
        EXPECT_EQ(1, fetch("RC1G", r.begin, r.size, "RC.PRM", &got));
        std::vector<LONG> want = expected(3, r.begin, static_cast<int>(r.stored));
        want.resize(static_cast<size_t>(r.size), kUntouched);
        EXPECT_EQ(want, got);
        EXPECT_EQ(removes + 1, nxh_calls(NXH_FN_REMOVE).size());
        expect_closed_and_removed_without_alarm();
        EXPECT_TRUE(console().empty());
    }
}

// Values that run out before `size` were stored fail the read, whichever token was the last; what
// was stored stays. A read that just gets its last value at the end of the file succeeds. Either
// way the file is closed and removed, without an alarm.
TEST_P(FetchParamsTest, ValuesRunningOutAtTheEndOfTheFile) {
    start_lib(GetParam());
    const std::string ten = "1,2,3,4,5,6,7,8,9,10\r\n";
    struct row {
        const char *name;
        std::string lines; // data lines after the tag line
        int begin, size;
        STATUS status;
        std::vector<LONG> stored;
    } rows[] = {
        {"one value short", ten, 0, 11, 1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {"the last value without a line end", "1,2,3", 0, 4, 1, {1, 2, 3}},
        {"just enough, the last without a line end", "1,2,3", 0, 3, 0, {1, 2, 3}},
        {"just enough on the next line", ten + "11,12\r\n", 8, 4, 0, {9, 10, 11, 12}},
        {"short on the next line", ten + "11,12\r\n", 8, 5, 1, {9, 10, 11, 12}},
        {"separators after the last value", "1,2,3,\r\n\r\n , \t\r\n", 1, 3, 1, {2, 3}},
        // The target line's first token is its only one.
        {"a target line of one value", ten + "-5\r\n", 10, 2, 1, {-5}},
        // The columns to skip use up the line: nothing stored.
        {"columns to skip run out", "1,2,3\r\n", 8, 1, 1, {}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        nxh_prm_file_override("MF.PRM", "///MF4G\r\n" + r.lines);
        size_t closes = nxh_calls(NXH_FN_CLOSE).size();
        size_t removes = nxh_calls(NXH_FN_REMOVE).size();
        std::vector<LONG> got;
        EXPECT_EQ(r.status, fetch("MF4G", r.begin, r.size, "MF.PRM", &got));
        std::vector<LONG> want = r.stored;
        want.resize(static_cast<size_t>(r.size), kUntouched);
        EXPECT_EQ(want, got);
        EXPECT_EQ(closes + 1, nxh_calls(NXH_FN_CLOSE).size());
        EXPECT_EQ(removes + 1, nxh_calls(NXH_FN_REMOVE).size());
        expect_closed_and_removed_without_alarm();
        EXPECT_TRUE(console().empty());
    }
}

TEST_P(FetchParamsTest, SaveOpenAndRemoveFailuresRaiseTheirAlarms) {
    start_lib(GetParam());
    const std::string path = prefix() + "\\RC.PRM";
    nxh_prm_file_override("RC.PRM", section("RC1G", 120, 8));
    struct row {
        const char *name;
        nxh_fn fn;
        int result;
        const char *tag;
        STATUS status;
        std::vector<std::string> console;
        int alarm; // 0: none
        const char *alarm_text;
        bool file_left;
        int begin = 972, size = 16;
    } rows[] = {
        {"save", NXH_FN_SAVE_FILE, 0x2090, "RC1G", 1, {"nxSaveFile failed: 0x2090"}, 8000,
         "Could not save PARAMETERS file", false},
        {"save with a negative code", NXH_FN_SAVE_FILE, -1, "RC1G", 1, {"nxSaveFile failed: 0xFFFFFFFF"}, 8000,
         "Could not save PARAMETERS file", false},
        {"open", NXH_FN_OPEN, -1, "RC1G", 1, {}, 8000, "Could not open PARAMETERS file", true},
        {"remove after the values", NXH_FN_REMOVE, -1, "RC1G", 0, {}, 8001, "Could not delete PARAMETERS file",
         true},
        {"remove after a missing tag", NXH_FN_REMOVE, -1, "RC7G", 1, {}, 0, "", true},
        {"remove after the values ran out", NXH_FN_REMOVE, -1, "RC1G", 1, {}, 0, "", true, 1195, 10},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        nxh_inject_clear();
        nxh_console_clear();
        std::remove((nxh_drive_root() + "/NXRAM1/RC.PRM").c_str());
        size_t alarms = nxh_alarm_log().size();
        size_t opens = nxh_calls(NXH_FN_OPEN).size();
        nxh_rule rule;
        rule.fn = r.fn;
        rule.result = r.result;
        nxh_inject(rule);

        std::vector<LONG> got;
        EXPECT_EQ(r.status, fetch(r.tag, r.begin, r.size, "RC.PRM", &got));
        if (r.status == 0) {
            EXPECT_EQ(expected(8, 972, 16), got);
        }
        EXPECT_EQ(r.console, console());
        std::vector<nxh_alarm_entry> log = nxh_alarm_log();
        ASSERT_EQ(alarms + (r.alarm != 0 ? 1 : 0), log.size());
        if (r.alarm != 0) {
            EXPECT_EQ(r.alarm, log.back().no);
            EXPECT_EQ(r.alarm_text, log.back().text);
            EXPECT_EQ(0, log.back().sub_code);
        }
        EXPECT_EQ(r.file_left ? std::vector<std::string>{"RC.PRM"} : std::vector<std::string>{},
                  nxh_drive_list("NXRAM1"));
        EXPECT_TRUE(nxh_files_open().empty()) << "a file left on the drive is still closed";
        EXPECT_EQ(opens + (r.fn == NXH_FN_SAVE_FILE ? 0 : 1), nxh_calls(NXH_FN_OPEN).size());
    }
}

// The path must fit its 100 bytes with the NUL: a longer file name is not opened at all.
TEST_P(FetchParamsTest, FileNamesUpToThePathsRoom) {
    start_lib(GetParam());
    size_t room = 99 - prefix().size() - 1; // longest file name
    nxh_rule saved; // the controller answers every save as done
    saved.fn = NXH_FN_SAVE_FILE;
    saved.result = 0;
    saved.times = -1;
    nxh_inject(saved);
    for (size_t length : {room, room + 1}) {
        SCOPED_TRACE(length);
        std::string name(length, 'N');
        size_t opens = nxh_calls(NXH_FN_OPEN).size();
        size_t alarms = nxh_alarm_log().size();
        std::vector<LONG> got;
        EXPECT_EQ(1, fetch("RC1G", 0, 1, name.c_str(), &got));
        std::vector<nxh_call> open = nxh_calls(NXH_FN_OPEN);
        if (length == room) {
            ASSERT_EQ(opens + 1, open.size());
            EXPECT_EQ("path=" + prefix() + "\\" + name + " flags=0 mode=0", open.back().args);
        } else {
            EXPECT_EQ(opens, open.size());
        }
        ASSERT_EQ(alarms + 1, nxh_alarm_log().size());
        EXPECT_EQ("Could not open PARAMETERS file", nxh_alarm_log().back().text);
    }
}

INSTANTIATE_TEST_SUITE_P(Families, FetchParamsTest, ::testing::ValuesIn(file_based_profiles()),
                         profile_test_name);

} // namespace
