// Parameters of the simulated controller: where each family keeps the values, the named robot
// configurations against the driver's start-up checks, the parameter files as the file reader
// sees them, the checks of a parameter read, and the life of an edited file (load, pending,
// restart, export and import).
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "host_fixture.h"

namespace {

// Checks parameter values along several paths that must agree: the SDK read, the byte tables, the
// test getters and the saved text files. The file tests share one route: saved() writes a file to
// the RAM drive and reads it back, lines_of() splits it, edit() changes a value, text_of()
// rebuilds it and nxLoadFile() takes it in. A loaded value is at first pending and reaches the SDK
// read and the byte tables with nxh_prm_restart(). The tests on this array run once per family,
// the others on the configuration that start() gives without arguments.
const nxh_family kFamilies[] = {NXH_FAMILY_CURRENT, NXH_FAMILY_COMPACT, NXH_FAMILY_PREVIOUS,
                                NXH_FAMILY_POWERPC, NXH_FAMILY_OLDER};

// Picks the column of parameter numbers to use, for example 1070 or 956 for the first axis's
// maximum speed, and also gates the version check in setup_code().
bool current_numbering(nxh_family f) { return f == NXH_FAMILY_CURRENT || f == NXH_FAMILY_COMPACT; }

// One value read through the SDK, as the driver's getters read it.
int32_t read_prm(int kind, int grp, int no) {
    NX_GET_SYS_PRM_SEND_DATA rec = {static_cast<UINT32>(kind), static_cast<UINT32>(grp),
                                    static_cast<UINT32>(no)};
    LONG v = 0;
    // EXPECT rather than ASSERT, because ASSERT can only return from a void function. After a
    // failed read the caller goes on with whatever the call left in v, and the test is already
    // marked as failed.
    EXPECT_EQ(0, nxGetSystemPrm(&rec, &v, 1)) << kind << "/" << grp << "/" << no;
    return v;
}

// Counts groups or axes in a mask: 0x3F gives 6. The cast makes the sign bit count like any other
// bit.
int bits(int32_t mask) { return __builtin_popcount(static_cast<uint32_t>(mask)); }

// The save replaces any copy already on the RAM drive, and the new copy stays there, so a later
// nxLoadFile() of the same name reads it unless the test writes another text first.
std::string saved(const std::string &name) {
    EXPECT_EQ(0, nxSaveFile(1, "", name.c_str())) << name;
    std::string text;
    EXPECT_TRUE(nxh_file_read("NXRAM1", name, &text)) << name;
    return text;
}

// Splits at CR LF only, so a lone line feed stays inside its line. A final line end adds no empty
// line, which makes text_of() the exact inverse for a text that ends in CR LF.
std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t eol = text.find("\r\n", pos);
        if (eol == std::string::npos) {
            // A last line without its end is kept, though text_of() would then add the missing
            // end.
            out.push_back(text.substr(pos));
            break;
        }
        out.push_back(text.substr(pos, eol - pos));
        pos = eol + 2;
    }
    return out;
}

std::string text_of(const std::vector<std::string> &lines) {
    std::string out;
    for (const std::string &l : lines) {
        out += l + "\r\n";
    }
    return out;
}

// Yields one field more than there are commas: "1,,2" gives three with an empty middle one, and an
// empty line gives one empty field.
std::vector<std::string> fields(const std::string &line) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t comma = line.find(',', start);
        out.push_back(line.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) {
            return out;
        }
        start = comma + 1;
    }
}

// Inverse of fields(), so edit() changes one value and leaves the rest of the line byte for byte
// as it was.
std::string joined(const std::vector<std::string> &f) {
    std::string out;
    for (size_t i = 0; i < f.size(); i++) {
        out += (i ? "," : "") + f[i];
    }
    return out;
}

// Index of the header line of a section, or -1.
int header_line(const std::vector<std::string> &lines, const std::string &tag) {
    for (size_t i = 0; i < lines.size(); i++) {
        if (lines[i] == "///" + tag) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Set parameter no of a section inside a file's lines, as an editor of the file would.
void edit(std::vector<std::string> *lines, const std::string &tag, int no, const std::string &value) {
    int h = header_line(*lines, tag);
    // A failed ASSERT here returns from edit() alone. The calling test runs on with its lines
    // unchanged.
    ASSERT_GE(h, 0) << tag;
    std::string &line = (*lines)[static_cast<size_t>(h + 1 + no / 10)];
    std::vector<std::string> f = fields(line);
    ASSERT_EQ(10u, f.size());
    f[static_cast<size_t>(no % 10)] = value;
    line = joined(f);
}

// Looks the robot up for the family of the running configuration, so the simulator has to be
// started with that family first.
nxh_robot_desc named(const std::string &name) {
    nxh_robot_desc d;
    EXPECT_TRUE(nxh_robot_desc_named(name, nxh_cfg().family, &d)) << name;
    return d;
}

// With first_three_only the two MF values are still read but no longer decide the result.
// setup_code() can leave them out because it combines this with is_shared_base(), which requires
// the same two values.
bool is_dual_arm(bool first_three_only) {
    bool arms = read_prm(NX_PRM_RCxG, 1, 0) == 164 && read_prm(NX_PRM_RCxG, 2, 0) == 164 &&
                read_prm(NX_PRM_S3D, 0, 3) == 1;
    bool mf = read_prm(NX_PRM_MFxG, 3, 138) == 1 && read_prm(NX_PRM_MFxG, 4, 138) == 1;
    return arms && (first_three_only || mf);
}

// Overlaps with is_dual_arm(): both need parameter 3 of S3D and the MF switches of groups 3 and 4
// to be 1. The two can therefore be true together, which setup_code() reports as 10 on the older
// family.
bool is_shared_base() {
    return read_prm(NX_PRM_S3D, 0, 3) == 1 && read_prm(NX_PRM_S3D, 0, 4) == 1 &&
           read_prm(NX_PRM_MFxG, 3, 138) == 1 && read_prm(NX_PRM_MFxG, 4, 138) == 1;
}

// The first start-up setting check that fails (0: all pass), reading what the driver reads: the
// byte tables, the model code and the version text.
int setup_code(nxh_family f) {
    // The order of the checks matters because the first failure decides the code, and the codes
    // themselves are not in numeric order. The default robot has 3 here, the smallest value that
    // passes.
    if (s1ds[305] <= 2) return 102;
    if (s1ds[306] <= 2) return 103;
    if (s1ds[307] <= 14) return 104;
    if (s1ds[308] != 1) return 105;
    if (s1ds[320] != 1) return 106;
    // Only group 1's model code is looked at. A robot with another model there skips the version
    // check and the fds[20] check altogether.
    if (current_numbering(f) && read_prm(NX_PRM_RCxG, 1, 0) == 205) {
        NX_SYS_VERSION_NO_RSP_DATA v;
        EXPECT_EQ(0, nxGetSysVersionNo(&v));
        // For "QVA3.10.00-00" the prefix is "QVA", strtol stops at the first dot with major 3, and
        // the minor number is read from just after that dot as 10.
        std::string prefix(v.sys_version, 3);
        char *end = nullptr;
        long major = strtol(v.sys_version + 3, &end, 10);
        long minor = strtol(end + 1, nullptr, 10);
        // The needed minor number counts only for major version 2: "QVB2.29" fails because 29 is
        // below 30, while any major from 3 up passes whatever its prefix. An unknown prefix asks
        // for 1000, which in practice refuses its major version 2.
        long need = prefix == "QVA" ? 80 : prefix == "QVB" ? 30 : 1000;
        if (major < 2 || (major == 2 && minor < need)) return 8;
        if (fds[20] == 1) return 11;
    }
    // These run before the checks common to all families, so on the older family a robot that
    // breaks both kinds reports the family's own code.
    if (f == NXH_FAMILY_OLDER) {
        if (s1ds[229] != 0) return 100;
        if (s1ds[233] != 0) return 101;
        if (fds[81] != 1) return 108;
        if (fds[225] != 1) return 109;
        if (s3ds[257] != 16) return 110;
        if (s2cs[1117] != 1) return 6;
        if (is_dual_arm(true) && is_shared_base()) return 10;
    }
    if (irs[0] != 2) return 1;
    if (s2cs[541] != 0) return 2;
    if (s2cs[542] != 0) return 3;
    if (s2cs[1100] != 1) return 4;
    if (s2cs[1103] != 2) return 5;
    // Two values are accepted here, 0 and 2, while the neighbouring checks each demand a single
    // one.
    if (s2cs[1119] != 0 && s2cs[1119] != 2) return 7;
    return 0;
}

class ParamsByFamily : public HostTest, public ::testing::WithParamInterface<nxh_family> {
  protected:
    // Starts the simulator with the family under test before the body runs, so the TEST_P bodies
    // apply robots and read values without calling start() themselves.
    void SetUp() override {
        nxh_family family = GetParam();
        start([family](nxh_config &c) { c.family = family; });
    }
};

// The text becomes part of the test's name, so each family must give a different one made of
// letters, digits and underscores, as GoogleTest demands.
std::string family_name(const ::testing::TestParamInfo<nxh_family> &info) {
    return nxh_family_name(info.param);
}

INSTANTIATE_TEST_SUITE_P(Families, ParamsByFamily, ::testing::ValuesIn(kFamilies), family_name);

} // namespace

using ParamsTest = HostTest;

// Each row gives a value's number in both numberings. The value must be found at the number of the
// family under test and must be absent from the other one.
TEST_P(ParamsByFamily, DefaultRobotValuesSitAtTheFamilysNumbers) {
    struct row {
        const char *what;
        int cls, current_no, previous_no;
        int32_t value;
    } rows[] = {
        {"gear numerator, axis 0", NX_PRM_RCxG, 1090, 972, 1},
        {"gear numerator, axis 6 (no axis)", NX_PRM_RCxG, 1096, 978, 0},
        {"gear denominator, axis 5", NX_PRM_RCxG, 1105, 985, 100},
        {"encoder resolution, axis 0", NX_PRM_SVxG, 30, 24, 8192},
        {"encoder resolution, axis 5", NX_PRM_SVxG, 35, 29, 8192},
        {"maximum speed, axis 0", NX_PRM_RCxG, 1070, 956, 250000},
        {"maximum speed, axis 7 (no axis)", NX_PRM_RCxG, 1077, 963, 0},
        {"upper pulse limit, axis 0", NX_PRM_RCxG, 1030, 924, 409600},
        {"lower pulse limit, axis 5", NX_PRM_RCxG, 1045, 937, -409600},
        {"speed register, axis 0", NX_PRM_S1CxG, 1280, 784, 50},
        {"speed register, axis 7", NX_PRM_S1CxG, 1287, 791, 64},
        {"speed-feedback switch", NX_PRM_S1CxG, 335, 335, 2},
        {"model code", NX_PRM_RCxG, 0, 0, 7},
        {"governor", NX_PRM_RCxG, 147, 147, 100},
        {"correction ratio divisor, slot 7", NX_PRM_RCxG, 107, 107, 1000},
        {"second link length", NX_PRM_RCxG, 2, 2, 450000},
    };
    bool current = current_numbering(GetParam());
    for (const row &r : rows) {
        int here = current ? r.current_no : r.previous_no;
        int other = current ? r.previous_no : r.current_no;
        EXPECT_EQ(r.value, read_prm(r.cls, 1, here)) << r.what;
        // Rows whose number is the same in both numberings, such as 335, have no second place to
        // check. For the rest the other number must still be readable and give 0, so a value
        // stored under both numbers would be noticed.
        if (other != here) {
            EXPECT_EQ(0, read_prm(r.cls, 1, other)) << r.what << " at the other numbering";
        }
    }
    // The system values: a 4 ms interpolation period, one group of six axes.
    EXPECT_EQ(4, read_prm(NX_PRM_S1D, 0, 261) * read_prm(NX_PRM_S1D, 0, 262));
    EXPECT_EQ(1, read_prm(NX_PRM_S3D, 0, 0));
    EXPECT_EQ(0x3F, read_prm(NX_PRM_S3D, 0, 1));
}

// Applies each named robot in turn and holds it against the start-up checks first, then group by
// group against the limits the driver works with. The robots replace one another within one
// started simulator.
TEST_P(ParamsByFamily, EveryNamedRobotPassesTheStartupChecks) {
    nxh_family f = GetParam();
    bool powerpc = f == NXH_FAMILY_POWERPC;
    for (const std::string &name : nxh_robot_names()) {
        SCOPED_TRACE(name);
        nxh_robot_desc d = named(name);
        nxh_profile_apply(d);
        EXPECT_EQ(0, setup_code(f));

        size_t n = d.groups.size();
        ASSERT_GE(n, 1u);
        EXPECT_LE(n, f == NXH_FAMILY_OLDER ? 3u : 4u);
        // The first S3D parameter is a mask with one bit per group, so three groups must give
        // three set bits.
        EXPECT_EQ(static_cast<int>(n), bits(read_prm(NX_PRM_S3D, 0, 0)));
        // The interpolation period in ms is the product of two parameters, 4 times 1 for the
        // default robot.
        int32_t period = read_prm(NX_PRM_S1D, 0, 261) * read_prm(NX_PRM_S1D, 0, 262);
        int speed_no = current_numbering(f) ? 1070 : 956;
        int reg_no = current_numbering(f) ? 1280 : 784;
        const int dh_models[] = {7, 20, 82, 84, 86, 87, 88, 200, 205, 36, 164, 165, 171};
        for (size_t i = 0; i < n; i++) {
            const nxh_group_desc &g = d.groups[i];
            // Parameters number the groups from 1, while d.groups and the result of
            // nxCtrlGrpId2GrpNo() below count from 0.
            int gn = static_cast<int>(i) + 1;
            SCOPED_TRACE("group " + std::to_string(gn));
            EXPECT_EQ(g.axes, bits(read_prm(NX_PRM_S3D, 0, gn)));
            // The driver finds the id by scanning ids 0..17 (0..9 on the PowerPC controller),
            // and reads positions only for R1..R4, B1..B4, S1..S3.
            bool readable = powerpc ? g.grp_id <= 10
                                    : (g.grp_id <= 3 || (g.grp_id >= 8 && g.grp_id <= 11) ||
                                       (g.grp_id >= 16 && g.grp_id <= 18));
            // Both conditions are needed. Id 18 is among the readable ones but lies past the end
            // of the scan, and so does id 10 on the PowerPC controller, so a robot using either
            // must fail here.
            EXPECT_TRUE(readable && g.grp_id <= (powerpc ? 9 : 17)) << "id " << g.grp_id;
            EXPECT_EQ(static_cast<int>(i), nxCtrlGrpId2GrpNo(g.grp_id));
            int32_t model = read_prm(NX_PRM_RCxG, gn, 0);
            EXPECT_NE(std::end(dh_models), std::find(std::begin(dh_models), std::end(dh_models), model));
            EXPECT_EQ(2, read_prm(NX_PRM_S1CxG, gn, 335));
            EXPECT_GT(read_prm(NX_PRM_RCxG, gn, 147), 0);
            for (int k = 0; k < 8; k++) {
                // Every group has a block of 16 registers, two per axis: group 1 runs from 50 to
                // 64 and group 2 from 66 to 80, so no two groups share a register. All eight axes
                // are checked, also those the group does not have.
                EXPECT_EQ(50 + 16 * gn - 16 + 2 * k, read_prm(NX_PRM_S1CxG, gn, reg_no + k)) << "axis " << k;
                // Must be non-zero even in slots without an axis, since it serves as a divisor.
                EXPECT_NE(0, read_prm(NX_PRM_RCxG, gn, 100 + k)) << "correction divisor " << k;
                // Distance per interpolation tick: 250000 * 4 / 1000 = 1000. The product is formed
                // in 64 bits so that a high speed cannot overflow, and the division truncates, so
                // a very low speed would give 0.
                int64_t max_inc = static_cast<int64_t>(read_prm(NX_PRM_RCxG, gn, speed_no + k)) * period / 1000;
                // Holds in both directions: an axis the group has must be able to move, and a slot
                // without an axis must have a maximum increment of 0.
                EXPECT_EQ(k < g.axes, max_inc > 0) << "maximum increment of axis " << k;
            }
        }
        for (size_t i = 0; i < n; i++) {
            for (size_t j = 0; j < i; j++) {
                // Each pair is compared once. With a shared id the lookup from id to group number
                // could give only one of the two groups.
                EXPECT_NE(d.groups[i].grp_id, d.groups[j].grp_id);
            }
        }
        // The group argument 1 has no effect in these two classes, because a system class ignores
        // the group.
        bool pfl = read_prm(NX_PRM_FD, 1, 327) > 0 && read_prm(NX_PRM_S3D, 1, 353) > 0;
        // An equality of two conditions, so the robot "pfl" must have these settings and no other
        // named robot may have them. The dual-arm line below works the same way.
        EXPECT_EQ(name == "pfl", pfl);
        EXPECT_EQ(name == "dual-arm", is_dual_arm(false));
        EXPECT_FALSE(is_shared_base());
        if (name == "dual-arm") {
            EXPECT_GE(n, 3u) << "group mask 5 moves groups 0 and 2";
        }
    }
}

// Reads each saved file in the way the driver's file reader does and compares every value in it
// with the simulator's own getter, for every named robot.
TEST_P(ParamsByFamily, ParameterFilesServeTheTagReader) {
    // A section of the file reader starts at the first line that contains its tag anywhere, and
    // parameter n is then value n % 10 on the (n / 10 + 1)-th line after it.
    for (const std::string &name : nxh_robot_names()) {
        SCOPED_TRACE(name);
        nxh_profile_apply(named(name));
        // Sections the driver's readers look for: every configured group, RC of groups 1 and 2
        // and MF of groups 3 and 4 even on one arm.
        int groups = static_cast<int>(nxh_robot_current().groups.size());
        std::map<std::string, std::vector<std::string>> required = {
            {"SD.PRM", {"S1D", "S3D"}}, {"MF.PRM", {"MF3G", "MF4G"}}, {"FD.PRM", {"FDS"}}};
        // Runs to group 2 at least, so a one-group robot must still have the section RC2G.
        for (int g = 1; g <= std::max(groups, 2); g++) {
            required["RC.PRM"].push_back("RC" + std::to_string(g) + "G");
        }
        for (int g = 1; g <= groups; g++) {
            required["SC.PRM"].push_back("S1C" + std::to_string(g) + "G");
            required["RO.PRM"].push_back("RO" + std::to_string(g) + "G");
            required["SV.PRM"].push_back("SV" + std::to_string(g) + "G");
        }
        for (const std::string &file : nxh_prm_file_names()) {
            SCOPED_TRACE(file);
            std::string text = saved(file);
            std::vector<std::string> lines = lines_of(text);
            EXPECT_EQ("//PARAMETER FILE " + file, lines[0]);
            EXPECT_EQ("\r\n", text.substr(text.size() - 2));
            for (size_t i = 0; i < text.size(); i++) {
                if (text[i] == '\n' || text[i] == '\r') {
                    // Each line feed must follow a carriage return and each carriage return must
                    // precede a line feed. For a line feed the comparison starts one byte earlier,
                    // for a carriage return at the byte itself.
                    ASSERT_TRUE(text.compare(i - (text[i] == '\n'), 2, "\r\n") == 0) << "byte " << i;
                }
            }
            std::vector<std::string> tags;
            for (size_t i = 0; i < lines.size(); i++) {
                if (lines[i].compare(0, 3, "///") == 0) {
                    tags.push_back(lines[i].substr(3));
                }
            }
            // A file without an entry in the map gets an empty list here and so has no required
            // sections.
            for (const std::string &req : required[file]) {
                EXPECT_NE(tags.end(), std::find(tags.begin(), tags.end(), req)) << req;
            }
            for (const std::string &tag : tags) {
                SCOPED_TRACE(tag);
                size_t hit = text.find(tag);
                // Steps back to the start of the line that holds the first hit. If the tag already
                // appeared in the title line, rfind would find nothing, the sum would wrap round
                // to 1, and the comparison below would fail as intended.
                size_t header_start = text.rfind("\r\n", hit) + 2;
                ASSERT_EQ("///" + tag, lines_of(text.substr(header_start))[0]) << "first hit off its header";
                // Unique tag text matters because the reader matches a tag anywhere in a line, so
                // one tag contained in another could send it to the wrong section.
                ASSERT_EQ(std::string::npos, text.find(tag, hit + 1)) << "tag text appears twice";
                // Which class and group the tag names.
                int cls = -1, grp = 0;
                if (tag == "S1D") cls = NX_PRM_S1D;
                else if (tag == "S3D") cls = NX_PRM_S3D;
                else if (tag == "FDS") cls = NX_PRM_FD;
                else {
                    const struct { const char *prefix; int cls; } group_tags[] = {
                        {"S1C", NX_PRM_S1CxG}, {"RC", NX_PRM_RCxG}, {"RO", NX_PRM_ROxG},
                        {"SV", NX_PRM_SVxG}, {"MF", NX_PRM_MFxG}};
                    for (const auto &gt : group_tags) {
                        size_t len = strlen(gt.prefix);
                        if (tag.compare(0, len, gt.prefix) == 0 && tag.back() == 'G') {
                            cls = gt.cls;
                            // atoi stops at the closing G: for "S1C2G" it reads "2G" and gives 2.
                            grp = atoi(tag.c_str() + len);
                        }
                    }
                }
                // The start value is -1 and not 0 because 0 is itself a valid class number, as the
                // read of {0, 1, 1299} in the test below shows.
                ASSERT_GE(cls, 0) << "unexpected section";
                int h = header_line(lines, tag);
                int n = 0;
                for (size_t li = static_cast<size_t>(h) + 1; li < lines.size() && lines[li].compare(0, 3, "///") != 0; li++) {
                    std::vector<std::string> f = fields(lines[li]);
                    ASSERT_EQ(10u, f.size()) << "line " << li;
                    for (const std::string &v : f) {
                        // n runs on over the line ends, so the first value of the fourth line is
                        // parameter 30. This pins the position of every value, not just its
                        // presence.
                        ASSERT_EQ(nxh_prm_get(cls, grp, n), atoi(v.c_str())) << "parameter " << n;
                        n++;
                    }
                }
                // The highest number the driver reads in each class.
                const std::map<int, int> highest = {
                    {NX_PRM_S1CxG, 1287}, {NX_PRM_RCxG, 1109}, {NX_PRM_ROxG, 37}, {NX_PRM_SVxG, 37},
                    {NX_PRM_MFxG, 138},   {NX_PRM_S1D, 320},   {NX_PRM_S3D, 353}, {NX_PRM_FD, 327}};
                // n is now the number of values, one more than the last parameter number. Reaching
                // 1287 therefore takes at least 1288 values, which in full lines of ten means
                // 1290.
                EXPECT_GT(n, highest.at(cls)) << "section ends before the numbers the driver reads";
            }
        }
    }
}

TEST_F(ParamsTest, ParameterReadChecksEveryRecord) {
    start();
    // What a failed read leaves in each output value. It differs from the 12345 the buffers start
    // with, so the test can tell a poisoned buffer from one that was not touched.
    const int32_t poison = 0x7EADBEEF;
    struct row {
        const char *what;
        std::vector<NX_GET_SYS_PRM_SEND_DATA> recs;
        int result;
        std::vector<LONG> values; // when the read succeeds
    } rows[] = {
        {"one batch of a system class", {{9, 0, 261}, {9, 0, 262}}, 0, {4, 1}},
        {"a system class ignores the group", {{11, 5, 0}, {7, 1, 327}}, 0, {1, 0}},
        {"an unconfigured group reads 0", {{17, 2, 0}, {17, 8, 1090}}, 0, {0, 0}},
        {"the last number of a class", {{17, 1, 1199}, {0, 1, 1299}}, 0, {0, 0}},
        {"MF has groups 1 to 4", {{21, 4, 138}}, 0, {0}},
        {"MF has no group 5", {{21, 5, 138}}, -1, {}},
        {"group 0 of a group class", {{17, 0, 0}}, -1, {}},
        {"group 9 of a group class", {{17, 9, 0}}, -1, {}},
        {"a number past the class", {{17, 1, 1200}}, -1, {}},
        {"no such kind", {{5, 0, 0}}, -1, {}},
        {"S2C is a table only", {{static_cast<UINT32>(NXH_CLASS_S2C), 0, 541}}, -1, {}},
        {"one bad record fails the batch", {{9, 0, 261}, {17, 1, 5000}, {9, 0, 262}}, -1, {}},
    };
    for (row &r : rows) {
        std::vector<LONG> values(r.recs.size(), 12345);
        int n = static_cast<int>(r.recs.size());
        EXPECT_EQ(r.result, nxGetSystemPrm(r.recs.data(), values.data(), n)) << r.what;
        if (r.result == 0) {
            EXPECT_EQ(r.values, values) << r.what;
        } else {
            // The whole batch is poisoned, including values whose own records were valid and came
            // before the bad one.
            EXPECT_EQ(std::vector<LONG>(r.recs.size(), poison), values) << r.what;
        }
    }
    std::vector<nxh_call> calls = nxh_calls(NXH_FN_GET_SYS_PRM);
    // Each row makes exactly one logged call, refused ones included, and this also requires that
    // start() logged none.
    ASSERT_EQ(sizeof(rows) / sizeof(rows[0]), calls.size());
    EXPECT_NE(std::string::npos, calls.back().args.find("9/0/261,17/1/5000,9/0/262")) << calls.back().args;
    EXPECT_EQ(-1, calls.back().result);

    // An injected read error answers the rule's result and poisons the batch too.
    nxh_rule rule;
    rule.fn = NXH_FN_GET_SYS_PRM;
    rule.kind = NX_PRM_RCxG;
    // The rule covers a range of numbers. The batch "hit" straddles its lower edge: 83 lies
    // outside and 84 inside, and one match is enough to fail both values.
    rule.no_lo = 84;
    rule.no_hi = 107;
    rule.result = -5;
    nxh_inject(rule);
    NX_GET_SYS_PRM_SEND_DATA ok[2] = {{17, 1, 0}, {17, 1, 147}};
    NX_GET_SYS_PRM_SEND_DATA hit[2] = {{17, 1, 83}, {17, 1, 84}};
    LONG v[2] = {};
    EXPECT_EQ(0, nxGetSystemPrm(ok, v, 2));
    EXPECT_EQ(-5, nxGetSystemPrm(hit, v, 2));
    EXPECT_EQ(poison, v[0]);
    EXPECT_EQ(poison, v[1]);
}

TEST_F(ParamsTest, ByteTablesMirrorTheActiveValues) {
    start();
    struct row {
        int cls, no;
        int32_t value;
        uint32_t table; // what the table shows
    } rows[] = {
        {NX_PRM_S1D, 305, 0x1234, 0x34},
        {NXH_CLASS_S2C, 1119, 2, 2},
        {NXH_CLASS_RS, 0, 258, 2},
        {NX_PRM_FD, 20, 1, 1},
        {NX_PRM_S3D, 257, 0x12345678, 0x12345678},
    };
    for (const row &r : rows) {
        nxh_prm_set(r.cls, 0, r.no, r.value);
        EXPECT_EQ(r.value, nxh_prm_get(r.cls, 0, r.no)) << r.cls;
    }
    // The table shows the low byte of 0x1234. In the same way 258, which is 0x102, appears as 2 in
    // irs, while s3ds holds full 32-bit values.
    EXPECT_EQ(0x34, s1ds[305]);
    EXPECT_EQ(0x1234, read_prm(NX_PRM_S1D, 0, 305)) << "the SDK read sees the whole value";
    EXPECT_EQ(2, s2cs[1119]);
    EXPECT_EQ(2, irs[0]);
    EXPECT_EQ(1, fds[20]);
    EXPECT_EQ(0x12345678u, s3ds[257]);

    // A loaded file changes the tables only when its values become active.
    std::vector<std::string> lines = lines_of(saved("FD.PRM"));
    edit(&lines, "FDS", 81, "0");
    ASSERT_TRUE(nxh_file_write("NXRAM1", "FD.PRM", text_of(lines)));
    ASSERT_EQ(0, nxLoadFile(1, "", "FD.PRM"));
    EXPECT_EQ(1, fds[81]);
    nxh_prm_restart();
    EXPECT_EQ(0, fds[81]);
    // The value 1 was set before the file was saved, so the loaded text carries it too and the
    // restart brings it back unchanged.
    EXPECT_EQ(1, fds[20]) << "values outside the load stay";

    // A new robot replaces every value, tables included.
    nxh_robot_desc d;
    // The default robot also discards what the test set above: fds[20] returns to 0 and fds[81],
    // loaded as 0, is 1 again.
    nxh_profile_default(&d);
    nxh_profile_apply(d);
    EXPECT_EQ(3, s1ds[305]);
    EXPECT_EQ(0, fds[20]);
    EXPECT_EQ(1, fds[81]);
    EXPECT_EQ(16u, s3ds[257]);
}

TEST_F(ParamsTest, EditedFilesStayPendingAndBuildOnEachOther) {
    start();
    nxh_robot_desc d;
    ASSERT_TRUE(nxh_robot_desc_named("two-groups", NXH_FAMILY_CURRENT, &d));
    nxh_profile_apply(d);
    // The default is already 2, so both switches are cleared first. Otherwise an edit to 2 could
    // not be told from no edit at all.
    nxh_prm_set(NX_PRM_S1CxG, 1, 335, 0);
    nxh_prm_set(NX_PRM_S1CxG, 2, 335, 0);

    // First edit: group 1's switch and registers.
    std::vector<std::string> lines = lines_of(saved("SC.PRM"));
    std::vector<std::string> before = lines;
    EXPECT_EQ("0", fields(lines[static_cast<size_t>(header_line(lines, "S1C1G") + 1 + 33)])[5]);
    edit(&lines, "S1C1G", 335, "2");
    edit(&lines, "S1C1G", 1280, "90");
    ASSERT_TRUE(nxh_file_write("NXRAM1", "SC.PRM", text_of(lines)));
    ASSERT_EQ(0, nxLoadFile(1, "", "SC.PRM"));
    EXPECT_EQ(0, nxh_prm_get(NX_PRM_S1CxG, 1, 335, NXH_PRM_ACTIVE));
    EXPECT_EQ(2, nxh_prm_get(NX_PRM_S1CxG, 1, 335, NXH_PRM_PENDING));
    EXPECT_EQ(90, nxh_prm_get(NX_PRM_S1CxG, 1, 1280, NXH_PRM_PENDING));
    EXPECT_EQ(0, read_prm(NX_PRM_S1CxG, 1, 335)) << "the driver reads active values";
    // The controller keeps the loaded text itself, and that text is what the next save writes.
    EXPECT_EQ(text_of(lines), nxh_prm_file_stored("SC.PRM"));

    // Second edit: the save must already hold the first one.
    nxh_file_write("NXRAM1", "SC.PRM", "stale");
    std::vector<std::string> second = lines_of(saved("SC.PRM"));
    EXPECT_EQ(lines, second);
    // This text still holds the first edit, so loading it keeps group 1's switch while adding
    // group 2's. Built from a file without the first edit, it would undo it.
    edit(&second, "S1C2G", 335, "2");
    ASSERT_TRUE(nxh_file_write("NXRAM1", "SC.PRM", text_of(second)));
    ASSERT_EQ(0, nxLoadFile(1, "", "SC.PRM"));
    EXPECT_EQ(2, nxh_prm_get(NX_PRM_S1CxG, 1, 335, NXH_PRM_PENDING));
    EXPECT_EQ(2, nxh_prm_get(NX_PRM_S1CxG, 2, 335, NXH_PRM_PENDING));

    // The one restart makes both edits active, since the second load left the first one's pending
    // values in place.
    nxh_prm_restart();
    EXPECT_EQ(2, read_prm(NX_PRM_S1CxG, 1, 335));
    EXPECT_EQ(2, read_prm(NX_PRM_S1CxG, 2, 335));
    EXPECT_EQ(90, read_prm(NX_PRM_S1CxG, 1, 1280));
    EXPECT_EQ(66, read_prm(NX_PRM_S1CxG, 2, 1280)) << "values the edits did not touch stay";

    // A test setter after a load patches the kept text in place.
    nxh_prm_set(NX_PRM_S1CxG, 2, 1281, 77);
    edit(&second, "S1C2G", 1281, "77");
    EXPECT_EQ(text_of(second), nxh_prm_file_stored("SC.PRM"));
    // The setter changes the pending value as well as the active one, so a later restart does not
    // undo it.
    EXPECT_EQ(77, nxh_prm_get(NX_PRM_S1CxG, 2, 1281, NXH_PRM_PENDING));
}

TEST_F(ParamsTest, LoadRefusesMalformedFiles) {
    start();
    const std::string good = saved("SC.PRM");
    std::vector<std::string> lines = lines_of(good);
    size_t first = static_cast<size_t>(header_line(lines, "S1C1G")) + 1;
    size_t switch_line = first + 33;
    // Each helper works on a fresh copy of the good lines, so every refused text differs from a
    // loadable one by a single fault.
    auto with_line = [&](size_t i, const std::string &text) {
        std::vector<std::string> l = lines;
        l[i] = text;
        return text_of(l);
    };
    auto without_line = [&](size_t i) {
        std::vector<std::string> l = lines;
        l.erase(l.begin() + static_cast<long>(i));
        return text_of(l);
    };
    auto plus_line = [&](size_t i, const std::string &text) {
        std::vector<std::string> l = lines;
        l.insert(l.begin() + static_cast<long>(i), text);
        return text_of(l);
    };
    std::string lf_only;
    for (const std::string &l : lines) {
        lf_only += l + "\n";
    }
    std::string twice = good + "///S1C1G\r\n";
    // The class has numbers 0 to 1299, which is 130 lines of ten. The repeated section is
    // complete, so its being there twice is the only reason to refuse the file.
    for (size_t i = first; i < first + 130; i++) {
        twice += lines[i] + "\r\n";
    }
    struct row {
        const char *what;
        std::string text;
    } refused[] = {
        {"line feeds only", lf_only},
        {"last line without its end", good.substr(0, good.size() - 2)},
        {"a carriage return inside a line", with_line(switch_line, "0,0,0,0,0,2\r,0,0,0,0")},
        {"a section the controller does not have", with_line(first - 1, "///S1C2G")},
        {"a section twice", twice},
        {"nine values", with_line(switch_line, "0,0,0,0,0,2,0,0,0")},
        {"eleven values", with_line(switch_line, "0,0,0,0,0,2,0,0,0,0,0")},
        {"an empty value", with_line(switch_line, "0,0,0,0,0,,0,0,0,0")},
        {"a value that is no number", with_line(switch_line, "0,0,0,0,0,2x,0,0,0,0")},
        {"a value beyond 32 bits", with_line(switch_line, "0,0,0,0,0,2147483648,0,0,0,0")},
        {"an empty line in a section", plus_line(switch_line, "")},
        {"a line too many", plus_line(switch_line, "0,0,0,0,0,0,0,0,0,0")},
        {"a line too few", without_line(switch_line)},
        {"no section at all", "//PARAMETER FILE SC.PRM\r\n"},
    };
    for (const row &r : refused) {
        ASSERT_TRUE(nxh_file_write("NXRAM1", "SC.PRM", r.text));
        EXPECT_EQ(-1, nxLoadFile(1, "", "SC.PRM")) << r.what;
        // A refused load leaves the stored text as it was, so a following save still writes the
        // good file.
        EXPECT_EQ(good, nxh_prm_file_stored("SC.PRM")) << r.what;
    }
    EXPECT_EQ(2, nxh_prm_get(NX_PRM_S1CxG, 1, 335, NXH_PRM_PENDING));

    // Free text before the first section, blanks around values and signs are fine.
    std::vector<std::string> l = lines;
    l.insert(l.begin() + 1, "any text, even 1,2,3");
    // The line inserted above moved everything after the title down by one, hence the + 1. The
    // field " +7 " is read as 7 and "-0" as 0.
    l[switch_line + 1] = "0,0,0,0,0, +7 ,0,0,0,-0";
    ASSERT_TRUE(nxh_file_write("NXRAM1", "SC.PRM", text_of(l)));
    EXPECT_EQ(0, nxLoadFile(1, "", "SC.PRM"));
    EXPECT_EQ(7, nxh_prm_get(NX_PRM_S1CxG, 1, 335, NXH_PRM_PENDING));
    EXPECT_EQ(text_of(l), nxh_prm_file_stored("SC.PRM")) << "the file is kept as it came";
    EXPECT_EQ(text_of(l), saved("SC.PRM"));

    // The call itself: only device 1, its top folder, a file of the controller that is there.
    EXPECT_EQ(-1, nxLoadFile(0, "", "SC.PRM"));
    EXPECT_EQ(-1, nxLoadFile(1, "X", "SC.PRM"));
    EXPECT_EQ(-1, nxLoadFile(1, "", "XX.PRM"));
    // Removes the RAM drive's copy only. The controller still has this parameter file, so its
    // absence from the drive is the one reason for the load to fail.
    nxRemove("NXRAM1:0\\RC.PRM");
    EXPECT_EQ(-1, nxLoadFile(1, "", "RC.PRM")) << "not on the RAM drive";
}

TEST_F(ParamsTest, OverriddenFileIsWhatSavesWrite) {
    start();
    // The override takes text that a load would refuse, here a section for group 10 with only two
    // values. This lets a test feed a file reader odd input while the parameter values stay sound.
    nxh_prm_file_override("RC.PRM", "///RC10G\r\n1,2\r\n");
    EXPECT_EQ("///RC10G\r\n1,2\r\n", saved("RC.PRM"));
    EXPECT_EQ("///RC10G\r\n1,2\r\n", saved("RC.PRM")) << "every later save too";
    EXPECT_EQ(7, read_prm(NX_PRM_RCxG, 1, 0)) << "the values stay";
    nxh_prm_set(NX_PRM_RCxG, 1, 0, 20);
    // In contrast to a loaded file, an overriding text is not patched by the setter, so text and
    // values may differ from here on.
    EXPECT_EQ("///RC10G\r\n1,2\r\n", nxh_prm_file_stored("RC.PRM"));
    EXPECT_EQ(20, read_prm(NX_PRM_RCxG, 1, 0));
}

TEST_F(ParamsTest, ExportAndImportCarryTheControllersFiles) {
    start();
    std::string dir = nxh_drive_root() + "/export";
    std::vector<std::string> lines = lines_of(saved("RC.PRM"));
    edit(&lines, "RC1G", 0, "164");
    ASSERT_TRUE(nxh_file_write("NXRAM1", "RC.PRM", text_of(lines)));
    ASSERT_EQ(0, nxLoadFile(1, "", "RC.PRM"));
    // The load above was not followed by a restart, so model code 164 is still pending. The export
    // must carry it all the same, because it writes the stored files.
    ASSERT_TRUE(nxh_prm_export(dir));

    // Changes made after the export, in one edited file and one untouched one. The import has to
    // undo both.
    nxh_prm_set(NX_PRM_RCxG, 1, 1, 999);
    nxh_prm_set(NX_PRM_S1D, 0, 305, 9);
    ASSERT_TRUE(nxh_prm_import(dir));
    EXPECT_EQ(164, read_prm(NX_PRM_RCxG, 1, 0)) << "an imported file is active at once";
    EXPECT_EQ(150000, read_prm(NX_PRM_RCxG, 1, 1));
    EXPECT_EQ(3, read_prm(NX_PRM_S1D, 0, 305));
    EXPECT_EQ(3, s1ds[305]);
    EXPECT_EQ(text_of(lines), nxh_prm_file_stored("RC.PRM"));

    // A folder with one bad file changes nothing; a folder without files is refused.
    std::string bad = nxh_drive_root() + "/bad";
    // Starts from a complete, valid export so that just one file in the folder is bad. Its RC.PRM
    // holds 164, so the 20 set next would be lost if the import applied the good files before it
    // met the bad one.
    ASSERT_TRUE(nxh_prm_export(bad));
    nxh_prm_set(NX_PRM_RCxG, 1, 0, 20);
    FILE *f = fopen((bad + "/SV.PRM").c_str(), "w");
    ASSERT_NE(nullptr, f);
    // Bad in two ways that a load refuses: bare line feeds and a line with fewer than ten values.
    fputs("///SV1G\n1,2,3\n", f);
    fclose(f);
    EXPECT_FALSE(nxh_prm_import(bad));
    EXPECT_EQ(20, read_prm(NX_PRM_RCxG, 1, 0));
    std::string empty = nxh_drive_root() + "/empty";
    // The export serves to create the folder. Removing its files then leaves a folder that exists
    // but is empty.
    ASSERT_TRUE(nxh_prm_export(empty));
    for (const std::string &name : nxh_prm_file_names()) {
        unlink((empty + "/" + name).c_str());
    }
    EXPECT_FALSE(nxh_prm_import(empty));
}

TEST_F(ParamsTest, VersionTextFillsItsFieldAndNothingElse) {
    start();
    NX_SYS_VERSION_NO_RSP_DATA v;
    // The filler shows which bytes the call writes, since one it left alone would still read 'x'.
    memset(&v, 'x', sizeof(v));
    ASSERT_EQ(0, nxGetSysVersionNo(&v));
    EXPECT_STREQ("QVA3.10.00-00", v.sys_version);
    nxh_set_sys_version("QVB2.29");
    memset(&v, 'x', sizeof(v));
    ASSERT_EQ(0, nxGetSysVersionNo(&v));
    EXPECT_STREQ("QVB2.29", v.sys_version);
    EXPECT_EQ(std::string(sizeof(v.reserved), '\x7F'), std::string(v.reserved, sizeof(v.reserved)))
        << "the reserved bytes hold no terminator";
    // 22 characters take the whole field, with no terminator in it.
    nxh_set_sys_version("QVA2.79.00-00-ABCDEFGH");
    ASSERT_EQ(0, nxGetSysVersionNo(&v));
    // The length is given because the field holds no terminator here, and a plain string
    // comparison would read on into the reserved bytes.
    EXPECT_EQ("QVA2.79.00-00-ABCDEFGH", std::string(v.sys_version, sizeof(v.sys_version)));

    nxh_rule rule;
    rule.fn = NXH_FN_GET_SYS_VERSION_NO;
    rule.result = -1;
    // Unlike a failed parameter read, which poisons its output, a failed version read must write
    // nothing, so the filler has to survive.
    nxh_inject(rule);
    memset(&v, 'x', sizeof(v));
    EXPECT_EQ(-1, nxGetSysVersionNo(&v));
    EXPECT_EQ('x', v.sys_version[0]) << "a failed call leaves the record alone";
}
