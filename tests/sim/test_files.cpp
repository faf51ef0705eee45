// Drives and files of the simulated controller: which paths name which file, the file calls'
// answers, faults by path, and the edit of a parameter file through the drive as the driver
// makes it.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "host_fixture.h"

namespace {

// Write a text through the SDK; the descriptor is closed again.
int create_with(const char *path, const std::string &text) {
    // The answer is nxWrite's count, or nxCreate's negative result when the create fails, so a
    // caller sees a refused path as -1 and a short write as a smaller number than the text's size.
    int fd = nxCreate(path, 1);
    if (fd < 0) {
        return fd;
    }
    int n = nxWrite(fd, text.data(), static_cast<int>(text.size()));
    nxClose(fd);
    return n;
}

// Reads in pieces of 64 bytes until nxRead answers 0 or less. A read error therefore looks like a
// shorter file, while a failed open gives a marker text that no test expects as content.
std::string read_all(const char *path) {
    int fd = nxOpen(path, 0, 0);
    if (fd < 0) {
        return "<open failed>";
    }
    std::string out;
    char buf[64];
    int n;
    while ((n = nxRead(fd, buf, sizeof(buf))) > 0) {
        out.append(buf, static_cast<size_t>(n));
    }
    nxClose(fd);
    return out;
}

// The tests compare the whole vector, so an extra file, a missing one or another order of names
// fails them.
std::vector<std::string> list(const char *drive) { return nxh_drive_list(drive); }

} // namespace

using FilesTest = HostTest;

// Each file's content is the very path it was created with, so reading it back shows which
// spelling of the path wrote it.
TEST_F(FilesTest, PathsNameOneFileOnOneDrive) {
    start();
    struct row {
        const char *path;
        const char *drive; // where the file lands, nullptr: the call fails
        const char *name;
    } rows[] = {
        {"NXRAM1:0\\A.TXT", "NXRAM1", "A.TXT"},
        {"NXRAM1:\\B.TXT", "NXRAM1", "B.TXT"},
        {"NXUSB0\\C.TXT", "NXUSB0", "C.TXT"},
        {"C:\\D.TXT", nullptr, nullptr},
        {"NXRAM1\\E.TXT", nullptr, nullptr},
        {"NXUSB0:\\F.TXT", nullptr, nullptr},
        {"G.TXT", nullptr, nullptr},
        {"NXRAM1:0\\SUB\\H.TXT", nullptr, nullptr},
        {"NXRAM1:0\\", nullptr, nullptr},
        {"NXRAM1:0\\..", nullptr, nullptr},
        {"NXRAM1:0\\x/../I.TXT", nullptr, nullptr},
    };
    for (const row &r : rows) {
        int n = create_with(r.path, r.path);
        // A refused path has to fail for create and open alike. Such a row has no file to read, so
        // the loop goes on to the next one.
        if (r.drive == nullptr) {
            EXPECT_EQ(-1, n) << r.path;
            EXPECT_EQ(-1, nxOpen(r.path, 0, 0)) << r.path;
            continue;
        }
        EXPECT_EQ(static_cast<int>(strlen(r.path)), n) << r.path;
        std::string text;
        EXPECT_TRUE(nxh_file_read(r.drive, r.name, &text)) << r.path;
        EXPECT_EQ(r.path, text);
    }
    // The full listings also show that the refused rows left nothing behind, such as an E.TXT on
    // the RAM drive or an F.TXT on the USB drive.
    EXPECT_EQ((std::vector<std::string>{"A.TXT", "B.TXT"}), list("NXRAM1"));
    EXPECT_EQ(std::vector<std::string>{"C.TXT"}, list("NXUSB0"));
    // Both names of the RAM drive reach the same file.
    EXPECT_EQ("NXRAM1:0\\A.TXT", read_all("NXRAM1:\\A.TXT"));
    EXPECT_EQ("NXRAM1:\\B.TXT", read_all("NXRAM1:0\\B.TXT"));
}

TEST_F(FilesTest, FileCallsAnswerLikeTheController) {
    start();
    EXPECT_EQ(-1, nxOpen("NXRAM1:0\\MISSING.PRM", 0, 0));
    EXPECT_EQ(-1, nxRemove("NXRAM1:0\\MISSING.PRM"));

    // Create truncates; reads and relative seeks move through the file.
    ASSERT_EQ(11, create_with("NXRAM1:0\\F.TXT", "hello world"));
    // Three bytes go over eleven. If create kept the old content, the read below would give "abclo
    // world" instead of "abc".
    ASSERT_EQ(3, create_with("NXRAM1:0\\F.TXT", "abc"));
    EXPECT_EQ("abc", read_all("NXRAM1:0\\F.TXT"));
    ASSERT_EQ(11, create_with("NXRAM1:0\\F.TXT", "hello world"));
    EXPECT_TRUE(nxh_files_open().empty());
    int fd = nxOpen("NXRAM1:0\\F.TXT", 0, 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(std::vector<std::string>{"NXRAM1:0\\F.TXT"}, nxh_files_open());
    char buf[16] = {};
    EXPECT_EQ(8, nxRead(fd, buf, 8));
    // Mode 1 seeks from the current position: 8 bytes were read, so -5 leads to 3. From there 11 -
    // 3 = 8 bytes remain, which is why the next read asks for 16 and gets 8.
    EXPECT_EQ(3, nxLseek(fd, -5, 1));
    EXPECT_EQ(8, nxRead(fd, buf, 16));
    EXPECT_EQ("lo world", std::string(buf, 8));
    EXPECT_EQ(0, nxRead(fd, buf, 16)) << "end of file";
    EXPECT_EQ(-1, nxWrite(fd, "x", 1)) << "opened for reading only";
    // A file removed while open stays open until it is closed.
    int second = nxCreate("NXRAM1:\\H.TXT", 1);
    ASSERT_GE(second, 0);
    EXPECT_EQ(0, nxRemove("NXRAM1:\\H.TXT"));
    // The list holds each path as it was spelled at the open, and the removed file stays in it
    // until its descriptor is closed.
    EXPECT_EQ((std::vector<std::string>{"NXRAM1:0\\F.TXT", "NXRAM1:\\H.TXT"}), nxh_files_open());
    nxClose(second);
    nxClose(fd);
    EXPECT_TRUE(nxh_files_open().empty());
    EXPECT_EQ(-1, nxRead(fd, buf, 1)) << "closed descriptor";

    // Rename: within one drive, from an existing file, never over another one.
    ASSERT_EQ(3, create_with("NXRAM1:0\\G.TXT", "ggg"));
    // The order matters: the refused renames come first and must leave F.TXT in place, because the
    // last row renames it. That row also mixes the two spellings of the RAM drive, which count as
    // one drive.
    struct row {
        const char *from, *to;
        int result;
    } renames[] = {
        {"NXRAM1:0\\NONE.TXT", "NXRAM1:0\\X.TXT", -1},
        {"NXRAM1:0\\F.TXT", "NXRAM1:0\\G.TXT", -1},
        {"NXRAM1:0\\F.TXT", "NXUSB0\\F.TXT", -1},
        {"NXRAM1:0\\F.TXT", "F2.TXT", -1},
        {"NXRAM1:\\F.TXT", "NXRAM1:0\\F2.TXT", 0},
    };
    for (const row &r : renames) {
        EXPECT_EQ(r.result, nxRename(r.from, r.to)) << r.from << " -> " << r.to;
    }
    EXPECT_EQ((std::vector<std::string>{"F2.TXT", "G.TXT"}), list("NXRAM1"));
    EXPECT_EQ("hello world", read_all("NXRAM1:0\\F2.TXT"));
    EXPECT_EQ("ggg", read_all("NXRAM1:0\\G.TXT"));
    EXPECT_TRUE(list("NXUSB0").empty());

    EXPECT_EQ(0, nxRemove("NXRAM1:\\G.TXT"));
    EXPECT_EQ(std::vector<std::string>{"F2.TXT"}, list("NXRAM1"));
}

TEST_F(FilesTest, AnUnpluggedUsbDriveHasNoFiles) {
    start([](nxh_config &c) { c.usb_present = false; });
    EXPECT_EQ(-1, nxCreate("NXUSB0\\DebugSCPrm.txt", 1));
    // The host's own write works without the drive plugged in. The file therefore exists, and the
    // failures below come from the missing drive, not from a missing file.
    ASSERT_TRUE(nxh_file_write("NXUSB0", "OLD.TXT", "x"));
    EXPECT_EQ(-1, nxOpen("NXUSB0\\OLD.TXT", 0, 0));
    EXPECT_EQ(-1, nxRemove("NXUSB0\\OLD.TXT"));
    EXPECT_EQ(1, create_with("NXRAM1:0\\R.TXT", "r")) << "the RAM drive works on";
}

TEST_F(FilesTest, SaveWritesTheStoredTextToTheRamDrive) {
    start();
    // Each row spoils one argument of the call that works, nxSaveFile(1, "", name): the device,
    // the directory or the name.
    struct row {
        int dev;
        const char *dir, *name;
        int result;
    } rows[] = {
        {0, "", "SC.PRM", -1}, {2, "", "SC.PRM", -1}, {1, "A", "SC.PRM", -1},
        {1, nullptr, "SC.PRM", -1}, {1, "", "XX.PRM", -1}, {1, "", nullptr, -1},
    };
    for (const row &r : rows) {
        EXPECT_EQ(r.result, nxSaveFile(r.dev, r.dir, r.name)) << r.dev << " " << (r.dir ? r.dir : "null");
    }
    EXPECT_TRUE(list("NXRAM1").empty());
    for (const std::string &name : nxh_prm_file_names()) {
        EXPECT_EQ(0, nxSaveFile(1, "", name.c_str())) << name;
        std::string text;
        ASSERT_TRUE(nxh_file_read("NXRAM1", name, &text));
        EXPECT_EQ(nxh_prm_file_stored(name), text) << name;
    }
    // Equal counts show that each save made one file under its own name and nothing besides.
    EXPECT_EQ(nxh_prm_file_names().size(), list("NXRAM1").size());
}

TEST_F(FilesTest, FaultsPickFileCallsByPath) {
    start();
    // A failed open of one path only.
    nxh_rule open_rule;
    open_rule.fn = NXH_FN_OPEN;
    open_rule.path = "NXRAM1:0\\SC_TEMP.PRM";
    // With -1 the rule stays in force for every matching call. It matches opens only, so the
    // create of the same path below still succeeds.
    open_rule.times = -1;
    nxh_inject(open_rule);
    ASSERT_EQ(2, create_with("NXRAM1:0\\SC_TEMP.PRM", "ab"));
    ASSERT_EQ(2, create_with("NXRAM1:0\\OTHER.PRM", "cd"));
    EXPECT_EQ(-1, nxOpen("NXRAM1:0\\SC_TEMP.PRM", 0, 0));
    EXPECT_EQ("cd", read_all("NXRAM1:0\\OTHER.PRM"));

    // A short write to one file: only that many bytes land, and that is the answer.
    nxh_rule write_rule;
    write_rule.fn = NXH_FN_WRITE;
    write_rule.path = "NXRAM1:0\\SC.PRM";
    write_rule.short_count = 3;
    int id = nxh_inject(write_rule);
    EXPECT_EQ(6, create_with("NXRAM1:0\\X.PRM", "abcdef"));
    EXPECT_EQ(3, create_with("NXRAM1:0\\SC.PRM", "abcdef"));
    // The write to X.PRM went through in full and did not count as a hit, so the rule was still
    // there for SC.PRM.
    EXPECT_EQ(1, nxh_rule_hits(id));
    EXPECT_EQ("abc", read_all("NXRAM1:0\\SC.PRM"));
    EXPECT_EQ(6, create_with("NXRAM1:0\\SC.PRM", "abcdef")) << "the rule was for one call";

    // A read rule follows its file, not a descriptor number that was reused.
    nxh_rule read_rule;
    read_rule.fn = NXH_FN_READ;
    read_rule.path = "NXRAM1:0\\X.PRM";
    read_rule.result = -1;
    read_rule.times = -1;
    nxh_inject(read_rule);
    int fd = nxOpen("NXRAM1:0\\X.PRM", 0, 0);
    char buf[8];
    EXPECT_EQ(-1, nxRead(fd, buf, 8));
    nxClose(fd);
    // POSIX hands out the lowest free descriptor, so this open gets the number just closed. A rule
    // tied to the number would answer -1 below, where /dev/null gives 0 for end of file.
    int other = open("/dev/null", O_RDONLY);
    ASSERT_EQ(fd, other) << "the number is reused";
    EXPECT_EQ(0, nxRead(other, buf, 8));
    close(other);
    int fd2 = nxOpen("NXRAM1:\\SC.PRM", 0, 0);
    ASSERT_EQ(fd, fd2) << "the number is reused";
    EXPECT_EQ(6, nxRead(fd2, buf, 8));
    nxClose(fd2);

    // A save answered "busy" once, then done.
    nxh_rule save_rule;
    save_rule.fn = NXH_FN_SAVE_FILE;
    // The rule names the bare file, as nxSaveFile itself does, not a path with a drive.
    save_rule.path = "SC.PRM";
    save_rule.result = NX_ERR_FILE_BUSY;
    nxh_inject(save_rule);
    EXPECT_EQ(0, nxSaveFile(1, "", "RC.PRM"));
    EXPECT_EQ(NX_ERR_FILE_BUSY, nxSaveFile(1, "", "SC.PRM"));
    EXPECT_EQ("abcdef", read_all("NXRAM1:0\\SC.PRM")) << "a refused save writes nothing";
    EXPECT_EQ(0, nxSaveFile(1, "", "SC.PRM"));

    // The refused save is recorded too: RC.PRM, then SC.PRM busy, then SC.PRM done, so index 1 is
    // the busy one.
    std::vector<nxh_call> saves = nxh_calls(NXH_FN_SAVE_FILE);
    ASSERT_EQ(3u, saves.size());
    EXPECT_NE(std::string::npos, saves[1].args.find("name=SC.PRM")) << saves[1].args;
    EXPECT_EQ(NX_ERR_FILE_BUSY, saves[1].result);
}

TEST_F(FilesTest, SpeedFeedbackEditThroughTheDrive) {
    // The driver's activation: save, rename, read the saved copy, write the edited file, load.
    start();
    nxh_prm_set(NX_PRM_S1CxG, 1, 335, 0);
    nxRemove("NXRAM1:0\\SC.PRM");
    // A rename never replaces an existing file, so a leftover copy under this name would make the
    // rename below fail.
    nxRemove("NXRAM1:0\\SC_TEMP.PRM");
    ASSERT_EQ(0, nxSaveFile(1, "", "SC.PRM"));
    ASSERT_EQ(0, nxRename("NXRAM1:0\\SC.PRM", "NXRAM1:0\\SC_TEMP.PRM"));
    std::string text = read_all("NXRAM1:0\\SC_TEMP.PRM");
    size_t header = text.find("///S1C1G");
    ASSERT_NE(std::string::npos, header);
    // Data line 33, value 5: the switch.
    size_t line = text.find("\r\n", header) + 2;
    for (int i = 0; i < 33; i++) {
        line = text.find("\r\n", line) + 2;
    }
    size_t field = line;
    // Five commas passed leave the position on the first character of value 5.
    for (int i = 0; i < 5; i++) {
        field = text.find(',', field) + 1;
    }
    ASSERT_EQ('0', text[field]);
    std::string edited = text;
    edited[field] = '2';
    ASSERT_EQ(static_cast<int>(edited.size()), create_with("NXRAM1:0\\SC.PRM", edited));
    ASSERT_EQ(0, nxLoadFile(1, "", "SC.PRM"));
    // Loading does not switch the running value: the active one stays 0 and the new 2 waits as
    // pending.
    EXPECT_EQ(0, nxh_prm_get(NX_PRM_S1CxG, 1, 335, NXH_PRM_ACTIVE));
    EXPECT_EQ(2, nxh_prm_get(NX_PRM_S1CxG, 1, 335, NXH_PRM_PENDING));
    EXPECT_EQ(edited, nxh_prm_file_stored("SC.PRM"));
    nxRemove("NXRAM1:0\\SC.PRM");
    nxRemove("NXRAM1:0\\SC_TEMP.PRM");
    EXPECT_TRUE(list("NXRAM1").empty());

    // A refused edit leaves the controller's parameters and its stored text alone.
    std::string broken = edited;
    broken.erase(field + 1, 2); // one value less on that line
    ASSERT_EQ(static_cast<int>(broken.size()), create_with("NXRAM1:0\\SC.PRM", broken));
    EXPECT_EQ(-1, nxLoadFile(1, "", "SC.PRM"));
    // The stored text is still that of the good load above, not the one from before the test's
    // edit.
    EXPECT_EQ(edited, nxh_prm_file_stored("SC.PRM"));
}

TEST_F(FilesTest, TemporaryDrivesGoAwayAtShutdown) {
    start();
    // The root is asked for while the host still runs, because the check after the shutdown needs
    // the path.
    std::string root = nxh_drive_root();
    ASSERT_EQ(1, create_with("NXUSB0\\U.TXT", "u"));
    // This proves the drive is a real directory under the root, which gives the check that it is
    // gone its meaning.
    ASSERT_EQ(0, access((root + "/NXUSB0/U.TXT").c_str(), F_OK));
    nxh_shutdown();
    started_ = false;
    EXPECT_NE(0, access(root.c_str(), F_OK));
}

TEST_F(FilesTest, AGivenDriveRootIsKept) {
    char tmpl[] = "/tmp/nxh-root-test-XXXXXX";
    // mkdtemp writes the chosen name into its argument, so the template has to be a writable
    // array.
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    std::string root = std::string(tmpl) + "/drives";
    start([&](nxh_config &c) { c.drive_root = root; });
    EXPECT_EQ(root, nxh_drive_root());
    ASSERT_EQ(1, create_with("NXRAM1:0\\K.TXT", "k"));
    nxh_shutdown();
    started_ = false;
    EXPECT_EQ(0, access((root + "/NXRAM1/K.TXT").c_str(), F_OK));
    // rmdir removes only empty directories, so the order runs from the file outwards: the drives,
    // their root, then the temporary directory.
    unlink((root + "/NXRAM1/K.TXT").c_str());
    rmdir((root + "/NXRAM1").c_str());
    rmdir((root + "/NXUSB0").c_str());
    rmdir(root.c_str());
    rmdir(tmpl);
}
