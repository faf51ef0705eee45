// The operator's console of velkor_sim: what a line sets on the controller and what it answers,
// and that a line the controller cannot carry out changes nothing and is said to be refused.
#include <cstring>
#include <string>
#include <vector>

#include "console.h"
#include "host_fixture.h"
#include "nxh_signals.h"

namespace {

std::string run(const std::string &line) {
    std::string out;
    EXPECT_TRUE(sim_console_command(line, &out)) << line;
    return out;
}

// The signals a console line can change, and a few plain ones near addresses that a number read
// in another base would reach (8 for 010, 31 for 0x1F).
const uint32_t kWatched[] = {NXH_IN_ALARM_MAJOR, NXH_IN_ALARM_MINOR, NXH_IN_ALARM_SYSTEM, NXH_IN_ALARM_USER,
                             NXH_IN_ERROR, NXH_IN_TEACH, NXH_IN_PLAY, NXH_IN_OPERATING, NXH_IN_HOLD,
                             NXH_IN_SERVO_ON, NXH_IN_ECO, NXH_IN_REMOTE, NXH_IN_ESTOP_EXTERNAL,
                             NXH_IN_ESTOP_PENDANT, NXH_IN_ESTOP_CONTROLLER, NXH_IN_PFL_STOP, NXH_IN_PFL_ESCAPE,
                             NXH_IN_PFL_AVOIDING, 8, 10, 31, 10010, 1000005, 1000008, 1000010};

std::vector<uint16_t> watched_signals() {
    std::vector<uint16_t> out;
    for (uint32_t a : kWatched) {
        out.push_back(nxh_io_get(a));
    }
    return out;
}

} // namespace

// A single-bit signal takes only 0 and 1 and an M register 0 to 65535; anything else is refused
// with a line that says why, and the signal keeps its value. Addresses and values are decimal:
// leading zeros too, so 010 is ten, never eight.
TEST_F(HostTest, ConsoleSetsASignalOnlyToAValueItCanHold) {
    start();
    nxh_io_set(10010, 1);
    nxh_io_set(1000005, 300);
    struct row {
        const char *line;
        uint32_t addr;
        uint16_t value; // afterwards
        const char *answer;
    } rows[] = {
        {"io 10010 0", 10010, 0, "10010 = 0\n"},
        {"io 10010 1", 10010, 1, "10010 = 1\n"},
        {"io 10010 5", 10010, 1, "cannot do 'io 10010 5': signal 10010 is a single bit: its value is 0 or 1\n"},
        {"io 10010 2", 10010, 1, "cannot do 'io 10010 2': signal 10010 is a single bit: its value is 0 or 1\n"},
        {"io 10010 -1", 10010, 1,
         "cannot do 'io 10010 -1': value '-1' is not a decimal number (digits 0 to 9 only)\n"},
        {"io 10010 on", 10010, 1,
         "cannot do 'io 10010 on': value 'on' is not a decimal number (digits 0 to 9 only)\n"},
        {"io 999999 7", 999999, 0, "cannot do 'io 999999 7': signal 999999 is a single bit: its value is 0 or 1\n"},
        {"io 10010", 10010, 1, "10010 = 1\n"},
        {"io 10010 0 1", 10010, 1, "cannot do 'io 10010 0 1': usage: io ADDR [VALUE]\n"},
        {"io 1000005 65535", 1000005, 65535, "1000005 = 65535\n"},
        {"io 1000005 65536", 1000005, 65535,
         "cannot do 'io 1000005 65536': M register 5 holds a value from 0 to 65535\n"},
        {"io 1000005 99999999999999999999", 1000005, 65535,
         "cannot do 'io 1000005 99999999999999999999': M register 5 holds a value from 0 to 65535\n"},
        {"io 1000005 010", 1000005, 10, "1000005 = 10\n"},
        {"io 1000005 0x10", 1000005, 10,
         "cannot do 'io 1000005 0x10': value '0x10' is not a decimal number (digits 0 to 9 only)\n"},
        {"io 1000005 +7", 1000005, 10,
         "cannot do 'io 1000005 +7': value '+7' is not a decimal number (digits 0 to 9 only)\n"},
        {"io 1000005 7abc", 1000005, 10,
         "cannot do 'io 1000005 7abc': value '7abc' is not a decimal number (digits 0 to 9 only)\n"},
        {"io 010 1", 10, 1, "10 = 1\n"},
        {"io 8", 8, 0, "8 = 0\n"},
        {"io 0x1F 1", 31, 0,
         "cannot do 'io 0x1F 1': signal address '0x1F' is not a decimal number (digits 0 to 9 only)\n"},
        {"io 1000000 5", 1000000, 5, "1000000 = 5\n"},
        {"io 1000999 6", 1000999, 6, "1000999 = 6\n"},
        {"io 1001000 1", 1001000, 0,
         "cannot do 'io 1001000 1': no signal 1001000: the bits lie below 1000000, the M registers at 1000000 to "
         "1000999\n"},
        {"io 4294967306 0", 10, 1,
         "cannot do 'io 4294967306 0': no signal 4294967306: the bits lie below 1000000, the M registers at 1000000 "
         "to 1000999\n"},
    };
    for (const auto &r : rows) {
        EXPECT_EQ(r.answer, run(r.line)) << r.line;
        EXPECT_EQ(r.value, nxh_io_get(r.addr)) << r.line;
    }
}

// Every command that changes the controller says in one line what it changed.
TEST_F(HostTest, ConsoleSaysWhatEachCommandChanged) {
    start();
    struct row {
        const char *line;
        const char *answer;
        uint32_t addr; // a signal the line sets ...
        uint16_t value; // ... to this
    } rows[] = {
        {"alarm 4100", "alarm 4100 raised (data 0, major)\n", NXH_IN_ALARM_MAJOR, 1},
        {"alarm 4200 7 minor", "alarm 4200 raised (data 7, minor)\n", NXH_IN_ALARM_MINOR, 1},
        {"alarm 4300 user", "alarm 4300 raised (data 0, user)\n", NXH_IN_ALARM_USER, 1},
        {"error 10 2", "error 10 raised (data 2)\n", NXH_IN_ERROR, 1},
        {"reset", "alarms and error reset\n", NXH_IN_ALARM_MAJOR, 0},
        {"estop pp open", "e-stop circuit pp open\n", NXH_IN_ESTOP_PENDANT, 0},
        {"estop pp close", "e-stop circuit pp closed\n", NXH_IN_ESTOP_PENDANT, 1},
        {"hold on", "hold on\n", NXH_IN_HOLD, 1},
        {"servo on", "cannot do 'servo on': the controller refuses: hold is on\n", NXH_IN_SERVO_ON, 0},
        {"hold off", "hold off\n", NXH_IN_HOLD, 0},
        {"remote off", "remote mode off\n", NXH_IN_REMOTE, 0},
        {"remote on", "remote mode on\n", NXH_IN_REMOTE, 1},
        {"mode teach", "teach mode\n", NXH_IN_TEACH, 1},
        {"mode play", "play mode\n", NXH_IN_PLAY, 1},
        {"eco on", "energy saving on\n", NXH_IN_ECO, 1},
        {"eco off", "energy saving off\n", NXH_IN_ECO, 0},
        {"pfl escape on", "PFL escape on\n", NXH_IN_PFL_ESCAPE, 1},
        {"pfl escape off", "PFL escape off\n", NXH_IN_PFL_ESCAPE, 0},
        {"job start",
         "cannot do 'job start': the controller refuses: servo off, or in energy saving (type: servo on)\n",
         NXH_IN_OPERATING, 0},
        {"servo on", "servo power switching on\n", NXH_IN_SERVO_ON, 0},
    };
    for (const auto &r : rows) {
        EXPECT_EQ(r.answer, run(r.line)) << r.line;
        EXPECT_EQ(r.value, nxh_io_get(r.addr)) << r.line;
    }
    nxh_advance_ms(200);
    ASSERT_EQ(1, nxh_io_get(NXH_IN_SERVO_ON));
    EXPECT_EQ("robot job INIT_ROS started\n", run("job start"));
    EXPECT_EQ(1, nxh_io_get(NXH_IN_OPERATING));
    EXPECT_EQ("robot job INIT_ROS stopped\n", run("job stop"));
    EXPECT_EQ(0, nxh_io_get(NXH_IN_OPERATING));
    EXPECT_EQ("servo power switching off\n", run("servo off"));
}

// A line the controller cannot carry out - a group, signal or value it does not have, a word too
// many or too few, a number that is not decimal, an empty, overlong or binary line - is refused
// with one line that quotes it and says why, changes nothing, and the console goes on.
TEST_F(HostTest, ConsoleRefusesALineItCannotCarryOutAndGoesOn) {
    start();
    nxh_io_set(10, 1);
    const std::string long_line = "io 10 " + std::string(SIM_CONSOLE_LINE_MAX, '0');
    struct row {
        std::string line;
        const char *answer;
    } rows[] = {
        {"pos 1", "cannot do 'pos 1': no group 1: the robot has group 0 only\n"},
        {"pos 99999999999999999999999",
         "cannot do 'pos 99999999999999999999999': no group 99999999999999999999999: the robot has group 0 only\n"},
        {"pos 0x0", "cannot do 'pos 0x0': group '0x0' is not a decimal number (digits 0 to 9 only)\n"},
        {"pos", "cannot do 'pos': usage: pos GROUP\n"},
        {"pos 0 1", "cannot do 'pos 0 1': usage: pos GROUP\n"},
        {"alarm 0", "cannot do 'alarm 0': alarm number 0 is out of range (1 to 65535)\n"},
        {"alarm 65536", "cannot do 'alarm 65536': alarm number 65536 is out of range (1 to 65535)\n"},
        {"alarm 4100 -1", "cannot do 'alarm 4100 -1': alarm data '-1' is not a decimal number (digits 0 to 9 only)\n"},
        {"alarm 4100 0 fatal", "cannot do 'alarm 4100 0 fatal': no alarm class 'fatal' (major, minor, system or user)\n"},
        {"alarm 4100 major 0", "cannot do 'alarm 4100 major 0': alarm data 'major' is not a decimal number (digits 0 to 9 "
                               "only)\n"},
        {"alarm 4100 0 major 1", "cannot do 'alarm 4100 0 major 1': usage: alarm NO [DATA] [major|minor|system|user]\n"},
        {"alarm", "cannot do 'alarm': usage: alarm NO [DATA] [major|minor|system|user]\n"},
        {"error 0x10", "cannot do 'error 0x10': error number '0x10' is not a decimal number (digits 0 to 9 only)\n"},
        {"error 10 65536", "cannot do 'error 10 65536': error data 65536 is out of range (0 to 65535)\n"},
        {"reset now", "cannot do 'reset now': usage: reset\n"},
        {"estop ext on", "cannot do 'estop ext on': 'on' is neither open nor close\n"},
        {"estop door open", "cannot do 'estop door open': no e-stop circuit 'door' (ext, pp or ctrl)\n"},
        {"estop open", "cannot do 'estop open': usage: estop ext|pp|ctrl open|close\n"},
        {"hold 1", "cannot do 'hold 1': '1' is neither on nor off\n"},
        {"hold on off", "cannot do 'hold on off': usage: hold on|off\n"},
        {"remote", "cannot do 'remote': usage: remote on|off\n"},
        {"mode auto", "cannot do 'mode auto': 'auto' is neither play nor teach\n"},
        {"eco yes", "cannot do 'eco yes': 'yes' is neither on nor off\n"},
        {"servo", "cannot do 'servo': usage: servo on|off\n"},
        {"pfl stop 1", "cannot do 'pfl stop 1': '1' is neither on nor off\n"},
        {"pfl halt on", "cannot do 'pfl halt on': no PFL input 'halt' (stop, escape or avoid)\n"},
        {"job run", "cannot do 'job run': 'run' is neither start nor stop\n"},
        {"skill 4 ROS-START",
         "cannot do 'skill 4 ROS-START': the current controller has no skill commands (the older controller's robot "
         "job sends them)\n"},
        {"counters zero", "cannot do 'counters zero': 'zero' is not reset\n"},
        {"ports 1", "cannot do 'ports 1': usage: ports\n"},
        {"quit now", "cannot do 'quit now': usage: quit\n"},
        {"frobnicate 1", "cannot do 'frobnicate 1': no command 'frobnicate' (type help)\n"},
        {"", "cannot do '': the line is empty (type help)\n"},
        {" \t ", "cannot do ' \\x09 ': the line is empty (type help)\n"},
        {long_line, ""}, // the answer quotes its first 60 characters
        {std::string("io 10\0 0", 8), "cannot do 'io 10\\x00 0': byte 0x00 at column 6 is not plain text\n"},
        {"hold \x01on", "cannot do 'hold \\x01on': byte 0x01 at column 6 is not plain text\n"},
        {"io 10 \xC3\xB8", "cannot do 'io 10 \\xC3\\xB8': byte 0xC3 at column 7 is not plain text\n"},
        {"io 10\n0", "cannot do 'io 10\\x0A0': byte 0x0A at column 6 is not plain text\n"},
    };
    const std::vector<uint16_t> before = watched_signals();
    for (const auto &r : rows) {
        const std::string answer = *r.answer != '\0' ? r.answer
                                                     : "cannot do '" + r.line.substr(0, 60) +
                                                           "...': the line is longer than 1000 characters, which no "
                                                           "command is\n";
        EXPECT_EQ(answer, run(r.line)) << r.line;
        EXPECT_EQ(before, watched_signals()) << "a refused line changed the controller: " << r.line;
    }
    // The console still carries out a good line, and a line end from another system is no part of it.
    EXPECT_EQ("10 = 0\n", run("io 10 0\r"));
}

// Until the driver has opened its ports, 'ports' says so instead of giving a number.
TEST_F(HostTest, ConsoleSaysThePortsAreNotOpenYet) {
    start();
    EXPECT_EQ("ports: motion (not open yet) state (not open yet) io (not open yet): the driver opens them once it has "
              "started\n",
              run("ports"));
}

// The older controller's robot job sends skill commands on id 4, and on 5 only for a second
// group; the text fits the skill record's text field or is refused.
TEST_F(HostTest, ConsoleSendsASkillCommandOnlyOnAnIdTheJobUses) {
    start([](nxh_config &cfg) { cfg.family = NXH_FAMILY_OLDER; });
    // What a listener of id 4 receives.
    auto received = [] {
        NX_SKILL_CMD_DATA rec{};
        EXPECT_EQ(0, nxh_run_as_task([&rec] { nxReceiveSkillCommand(4, &rec); }, 3, 10));
        EXPECT_EQ(0, rec.cmdClass);
        EXPECT_EQ(1, rec.kind);
        return std::string(rec.text, strnlen(rec.text, sizeof rec.text));
    };
    EXPECT_EQ("skill command ROS-STOP now sent on id 4\n", run("skill 4  ROS-STOP now "));
    EXPECT_EQ("ROS-STOP now", received());
    const std::string longest(NX_SKILL_TEXT_LEN, 'x');
    EXPECT_EQ("skill command " + longest + " sent on id 4\n", run("skill 4 " + longest));
    EXPECT_EQ(longest, received());
    struct row {
        std::string line;
        const char *answer;
    } rows[] = {
        {"skill 5 ROS-START", "cannot do 'skill 5 ROS-START': skill id 5 is out of range (4 to 4)\n"},
        {"skill 3 ROS-START", "cannot do 'skill 3 ROS-START': skill id 3 is out of range (4 to 4)\n"},
        {"skill 04x ROS-START", "cannot do 'skill 04x ROS-START': skill id '04x' is not a decimal number (digits 0 to 9 "
                                "only)\n"},
        {"skill 4", "cannot do 'skill 4': usage: skill ID TEXT\n"},
        {"skill 4 " + longest + "y", ""},
    };
    for (const auto &r : rows) {
        std::string answer = run(r.line);
        if (*r.answer != '\0') {
            EXPECT_EQ(r.answer, answer) << r.line;
        } else {
            EXPECT_NE(std::string::npos, answer.find("': a skill command's text holds at most 260 characters, this one 261"))
                << answer;
        }
    }
    // With a second group the job sends on id 5 too.
    nxh_robot_desc two;
    ASSERT_TRUE(nxh_robot_desc_named("two-groups", NXH_FAMILY_OLDER, &two));
    nxh_profile_apply(two);
    EXPECT_EQ("skill command ROS-START sent on id 5\n", run("skill 5 ROS-START"));
    EXPECT_EQ("cannot do 'skill 6 ROS-START': skill id 6 is out of range (4 to 5)\n", run("skill 6 ROS-START"));
}

// --list marks the reference build only where the tree holds it; a tree of other profiles names
// the one that starts by default and says that it is not the reference.
TEST(ConsoleProfileList, MarksOnlyTheReferenceBuildAsReference) {
    nxh_profile compact{};
    compact.name = "compact-1.9.12.2";
    compact.family = NXH_FAMILY_COMPACT;
    compact.state_period_ms = 5;
    nxh_profile current = compact;
    current.name = "current-1.9.12";
    current.family = NXH_FAMILY_CURRENT;
    current.state_period_ms = 25;

    const std::string alone = sim_profile_list({compact}, "current-1.9.12", "compact-1.9.12.2");
    EXPECT_EQ(std::string::npos, alone.find("(reference)")) << alone;
    EXPECT_NE(std::string::npos,
              alone.find("  compact-1.9.12.2     compact controller, state period 5 ms (default: the reference build "
                         "current-1.9.12 is not in this tree)\n"))
        << alone;

    const std::string both = sim_profile_list({compact, current}, "current-1.9.12", "current-1.9.12");
    EXPECT_NE(std::string::npos, both.find("  compact-1.9.12.2     compact controller, state period 5 ms\n")) << both;
    EXPECT_NE(std::string::npos, both.find("  current-1.9.12       current controller, state period 25 ms (reference)\n"))
        << both;
    EXPECT_NE(std::string::npos, both.find("robot configurations:\n  default\n")) << both;
}
