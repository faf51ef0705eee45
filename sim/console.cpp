// console.cpp - the operator's actions on the simulated controller, one command per line.
//
// These are what a person at the controller would do: raise and reset alarms, open an e-stop
// circuit, hold, switch mode or servo power, and so on. Each acts on the controller model through
// nxh.h, exactly as a test would.
//
// A typing mistake never reaches the model, and never ends the simulator: every word of a line is
// checked before anything acts. A line that names a group, a signal or a value the controller
// does not have, has a word too many or too few, or holds a byte that is not plain text is
// refused with one line that quotes it and says why. Numbers are decimal, as the controller's
// operator writes them: digits only, leading zeros included (010 is ten); a sign, a base prefix
// or anything after the digits is refused. A command that changes the controller says in one line
// what it changed.
#include "console.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <vector>

#include "nxh_signals.h"

namespace {

using words_t = std::vector<std::string>;

words_t words(const std::string &line) {
    std::istringstream in(line);
    words_t out;
    std::string w;
    while (in >> w) {
        out.push_back(w);
    }
    return out;
}

// Text as a refusal quotes it: a byte that is not plain text as \xNN, and at most 60 characters,
// so that the refusal stays one short line whatever was typed.
std::string shown(const std::string &text) {
    std::string out;
    for (unsigned char c : text) {
        if (out.size() >= 60) {
            return out + "...";
        }
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

// A whole decimal number from lo to hi; what names it in the refusal, which goes to *why. A
// number of more than 18 digits counts as INT64_MAX, out of every range but one that ends there
// (a caller that says itself what the range is).
bool decimal(const std::string &text, const std::string &what, int64_t lo, int64_t hi, int64_t *v,
             std::string *why) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
        *why = what + " '" + shown(text) + "' is not a decimal number (digits 0 to 9 only)";
        return false;
    }
    size_t first = text.find_first_not_of('0');
    std::string digits = first == std::string::npos ? "0" : text.substr(first);
    int64_t n = digits.size() <= 18 ? std::stoll(digits) : INT64_MAX;
    if (n < lo || n > hi) {
        *why = what + " " + shown(text) + " is out of range (" + std::to_string(lo) + " to " + std::to_string(hi) + ")";
        return false;
    }
    *v = n;
    return true;
}

// A word of two: first gives true, second false.
bool either(const std::string &w, const char *first, const char *second, bool *v, std::string *why) {
    if (w != first && w != second) {
        *why = "'" + shown(w) + "' is neither " + first + " nor " + second;
        return false;
    }
    *v = w == first;
    return true;
}

// The controller's signals below address 1000000 are single bits; from there on lie its 1000
// M registers, which hold 16-bit values.
constexpr int64_t kFirstRegister = 1000000;
constexpr int64_t kRegisters = 1000;

bool io_cmd(const words_t &w, const std::string &, std::string *say) {
    int64_t addr = 0;
    if (!decimal(w[1], "signal address", 0, INT64_MAX, &addr, say)) {
        return false;
    }
    if (addr >= kFirstRegister + kRegisters) {
        *say = "no signal " + shown(w[1]) + ": the bits lie below 1000000, the M registers at 1000000 to " +
               std::to_string(kFirstRegister + kRegisters - 1);
        return false;
    }
    const bool bit = addr < kFirstRegister;
    if (w.size() == 3) {
        int64_t v = 0;
        if (!decimal(w[2], "value", 0, INT64_MAX, &v, say)) {
            return false;
        }
        if (v > (bit ? 1 : 0xFFFF)) {
            *say = bit ? "signal " + std::to_string(addr) + " is a single bit: its value is 0 or 1"
                       : "M register " + std::to_string(addr - kFirstRegister) + " holds a value from 0 to 65535";
            return false;
        }
        nxh_io_set(static_cast<uint32_t>(addr), static_cast<uint16_t>(v));
    }
    *say = std::to_string(addr) + " = " + std::to_string(nxh_io_get(static_cast<uint32_t>(addr)));
    return true;
}

const char *const kAlarmClasses[] = {"major", "minor", "system", "user"}; // by nxh_alarm_class

bool alarm_cmd(const words_t &w, const std::string &, std::string *say) {
    int64_t no = 0, data = 0;
    int cls = NXH_ALARM_MAJOR;
    if (!decimal(w[1], "alarm number", 1, 65535, &no, say)) {
        return false;
    }
    // DATA is a number, the class a word: alarm NO [DATA] [CLASS].
    const bool has_class = w.size() == 4 || (w.size() == 3 && isalpha(static_cast<unsigned char>(w[2][0])));
    if (w.size() == 4 || (w.size() == 3 && !has_class)) {
        if (!decimal(w[2], "alarm data", 0, 65535, &data, say)) {
            return false;
        }
    }
    if (has_class) {
        const std::string &name = w.back();
        for (cls = NXH_ALARM_MAJOR; cls <= NXH_ALARM_USER && name != kAlarmClasses[cls]; cls++) {
        }
        if (cls > NXH_ALARM_USER) {
            *say = "no alarm class '" + shown(name) + "' (major, minor, system or user)";
            return false;
        }
    }
    nxh_alarm_raise(static_cast<int>(no), static_cast<int>(data), static_cast<nxh_alarm_class>(cls), false);
    *say = "alarm " + std::to_string(no) + " raised (data " + std::to_string(data) + ", " + kAlarmClasses[cls] + ")";
    return true;
}

bool error_cmd(const words_t &w, const std::string &, std::string *say) {
    int64_t no = 0, data = 0;
    if (!decimal(w[1], "error number", 1, 65535, &no, say) ||
        (w.size() == 3 && !decimal(w[2], "error data", 0, 65535, &data, say))) {
        return false;
    }
    nxh_error_raise(static_cast<int>(no), static_cast<int>(data));
    *say = "error " + std::to_string(no) + " raised (data " + std::to_string(data) + ")";
    return true;
}

bool reset_cmd(const words_t &, const std::string &, std::string *say) {
    nxh_alarm_reset_all();
    *say = "alarms and error reset";
    return true;
}

// An input that a word names, set to 1 or 0.
struct named_input {
    const char *name;
    uint32_t addr;
};

bool set_named(const named_input *inputs, size_t n, const char *kind, const std::string &which, bool on,
               std::string *say) {
    for (size_t i = 0; i < n; i++) {
        if (which == inputs[i].name) {
            nxh_io_set(inputs[i].addr, on ? 1 : 0);
            return true;
        }
    }
    *say = std::string("no ") + kind + " '" + shown(which) + "' (";
    for (size_t i = 0; i < n; i++) {
        *say += std::string(i == 0 ? "" : i + 1 == n ? " or " : ", ") + inputs[i].name;
    }
    *say += ")";
    return false;
}

bool estop_cmd(const words_t &w, const std::string &, std::string *say) {
    static const named_input circuits[] = {
        {"ext", NXH_IN_ESTOP_EXTERNAL}, {"pp", NXH_IN_ESTOP_PENDANT}, {"ctrl", NXH_IN_ESTOP_CONTROLLER}};
    bool open = false;
    if (!either(w[2], "open", "close", &open, say) || !set_named(circuits, 3, "e-stop circuit", w[1], !open, say)) {
        return false;
    }
    *say = "e-stop circuit " + w[1] + (open ? " open" : " closed");
    return true;
}

bool pfl_cmd(const words_t &w, const std::string &, std::string *say) {
    static const named_input inputs[] = {
        {"stop", NXH_IN_PFL_STOP}, {"escape", NXH_IN_PFL_ESCAPE}, {"avoid", NXH_IN_PFL_AVOIDING}};
    bool on = false;
    if (!either(w[2], "on", "off", &on, say) || !set_named(inputs, 3, "PFL input", w[1], on, say)) {
        return false;
    }
    *say = "PFL " + w[1] + (on ? " on" : " off");
    return true;
}

bool hold_cmd(const words_t &w, const std::string &, std::string *say) {
    bool on = false;
    if (!either(w[1], "on", "off", &on, say)) {
        return false;
    }
    nxh_io_set(NXH_IN_HOLD, on ? 1 : 0);
    *say = on ? "hold on" : "hold off";
    return true;
}

bool remote_cmd(const words_t &w, const std::string &, std::string *say) {
    bool on = false;
    if (!either(w[1], "on", "off", &on, say)) {
        return false;
    }
    nxh_io_set(NXH_IN_REMOTE, on ? 1 : 0);
    *say = on ? "remote mode on" : "remote mode off";
    return true;
}

bool mode_cmd(const words_t &w, const std::string &, std::string *say) {
    bool play = false;
    if (!either(w[1], "play", "teach", &play, say)) {
        return false;
    }
    nxh_io_set(NXH_IN_PLAY, play ? 1 : 0);
    nxh_io_set(NXH_IN_TEACH, play ? 0 : 1);
    *say = play ? "play mode" : "teach mode";
    return true;
}

bool eco_cmd(const words_t &w, const std::string &, std::string *say) {
    bool on = false;
    if (!either(w[1], "on", "off", &on, say)) {
        return false;
    }
    nxh_eco(on);
    *say = on ? "energy saving on" : "energy saving off";
    return true;
}

// Why the controller refuses servo power or a job start, as the pendant would say it.
std::string refusal(int err) {
    switch (err) {
    case NX_ERR_JOB_NOT_FOUND: return "no job INIT_ROS";
    case NX_ERR_WRONG_MODE: return "not in play and remote mode";
    case NX_ERR_ALARM: return "an alarm, error or open e-stop circuit";
    case NX_ERR_HOLD_PP: return "hold is on";
    case NX_ERR_SERVO_OFF: return "servo off, or in energy saving (type: servo on)";
    case NX_ERR_IN_OPERATION: return "the job is running already";
    default: return "error " + std::to_string(err);
    }
}

bool servo_cmd(const words_t &w, const std::string &, std::string *say) {
    bool on = false;
    if (!either(w[1], "on", "off", &on, say)) {
        return false;
    }
    NX_SERVO_POWER_SEND_DATA send{};
    NX_STD_RSP_DATA rsp{};
    send.sServoPower = on ? 1 : 0;
    int rc = nxSetServoPower(&send, &rsp);
    if (rc != 0 || rsp.err_no != 0) {
        *say = "the controller refuses: " + refusal(rsp.err_no != 0 ? rsp.err_no : rc);
        return false;
    }
    *say = on ? "servo power switching on" : "servo power switching off";
    return true;
}

bool job_cmd(const words_t &w, const std::string &, std::string *say) {
    bool start = false;
    if (!either(w[1], "start", "stop", &start, say)) {
        return false;
    }
    if (!start) {
        nxh_job_set(false, false);
        *say = "robot job INIT_ROS stopped";
        return true;
    }
    int err = nxh_job_operator_start();
    if (err != 0) {
        *say = "the controller refuses: " + refusal(err);
        return false;
    }
    *say = "robot job INIT_ROS started";
    return true;
}

// Words of the controller's robot configuration: its groups, counted from 0.
std::string groups_text(size_t n) {
    return n == 0 ? "the robot has no group"
                  : n == 1 ? "the robot has group 0 only" : "the robot has groups 0 to " + std::to_string(n - 1);
}

bool skill_cmd(const words_t &w, const std::string &line, std::string *say) {
    if (nxh_cfg().family != NXH_FAMILY_OLDER) {
        *say = std::string("the ") + nxh_family_name(nxh_cfg().family) +
               " controller has no skill commands (the older controller's robot job sends them)";
        return false;
    }
    // The robot job sends skill commands on id 4, and on 5 for a second group.
    const int64_t last_id = nxh_robot_current().groups.size() >= 2 ? 5 : 4;
    int64_t id = 0;
    if (!decimal(w[1], "skill id", 4, last_id, &id, say)) {
        return false;
    }
    size_t at = line.find(w[1], line.find(w[0]) + w[0].size()) + w[1].size();
    std::string text = line.substr(line.find_first_not_of(" \t", at));
    text.erase(text.find_last_not_of(" \t\r") + 1); // a line end is not part of the command
    if (text.size() > NX_SKILL_TEXT_LEN) {
        *say = "a skill command's text holds at most " + std::to_string(NX_SKILL_TEXT_LEN) + " characters, this one " +
               std::to_string(text.size());
        return false;
    }
    nxh_skill_send(static_cast<int>(id), 0, 1, text);
    *say = "skill command " + text + " sent on id " + std::to_string(id);
    return true;
}

bool pos_cmd(const words_t &w, const std::string &, std::string *say) {
    const size_t n = nxh_robot_current().groups.size();
    int64_t grp = 0;
    if (!decimal(w[1], "group", 0, INT64_MAX, &grp, say)) {
        return false;
    }
    if (static_cast<uint64_t>(grp) >= n) {
        *say = "no group " + shown(w[1]) + ": " + groups_text(n);
        return false;
    }
    int32_t cmd[8];
    int32_t fb[8];
    nxh_robot_cmd(static_cast<int>(grp), cmd);
    nxh_robot_fb(static_cast<int>(grp), fb);
    std::ostringstream out;
    out << "group " << grp << " command:";
    for (int32_t v : cmd) {
        out << ' ' << v;
    }
    out << "\ngroup " << grp << " feedback:";
    for (int32_t v : fb) {
        out << ' ' << v;
    }
    *say = out.str();
    return true;
}

// The real ports of the three servers; a port the driver has not opened yet is said to be so.
// The line starts "ports: motion " in either case, so that a program that asks until all three
// are numbers finds it.
bool ports_cmd(const words_t &, const std::string &, std::string *say) {
    static const struct {
        const char *name;
        int port;
    } servers[] = {{"motion", 50240}, {"state", 50241}, {"io", 50242}};
    *say = "ports:";
    bool all = true;
    for (const auto &s : servers) {
        int real = nxh_port(s.port);
        all = all && real > 0;
        *say += std::string(" ") + s.name + " " + (real > 0 ? std::to_string(real) : "(not open yet)");
    }
    if (!all) {
        *say += ": the driver opens them once it has started";
    }
    return true;
}

bool tasks_cmd(const words_t &, const std::string &, std::string *say) {
    *say = nxh_task_dump();
    if (!say->empty() && say->back() == '\n') {
        say->pop_back();
    }
    return true;
}

bool counters_cmd(const words_t &w, const std::string &, std::string *say) {
    if (w.size() == 2 && w[1] != "reset") {
        *say = "'" + shown(w[1]) + "' is not reset";
        return false;
    }
    if (w.size() == 2) {
        nxh_counters_reset();
    }
    nxh_counters_rec c = nxh_counters();
    std::ostringstream text;
    text << "counters: tick " << nxh_interp_tick_count() << " clock_ticks " << c.clock_ticks << " clock_overruns "
         << c.clock_overruns << " missed_ticks " << c.missed_ticks << " moved_ticks " << c.moved_ticks
         << " first_moved_tick " << c.first_moved_tick << " last_moved_tick " << c.last_moved_tick << " double_moves "
         << c.double_moves << " overspeed " << c.overspeed << " mask_violations " << c.mask_violations;
    *say = text.str();
    return true;
}

bool help_cmd(const words_t &, const std::string &, std::string *say) {
    *say = sim_console_help();
    say->pop_back();
    return true;
}

struct command {
    const char *name;
    size_t min_words, max_words; // words after the name
    const char *usage;
    bool (*run)(const words_t &w, const std::string &line, std::string *say); // nullptr: quit
};

const command kCommands[] = {
    {"io", 1, 2, "io ADDR [VALUE]", io_cmd},
    {"alarm", 1, 3, "alarm NO [DATA] [major|minor|system|user]", alarm_cmd},
    {"error", 1, 2, "error NO [DATA]", error_cmd},
    {"reset", 0, 0, "reset", reset_cmd},
    {"estop", 2, 2, "estop ext|pp|ctrl open|close", estop_cmd},
    {"hold", 1, 1, "hold on|off", hold_cmd},
    {"remote", 1, 1, "remote on|off", remote_cmd},
    {"mode", 1, 1, "mode play|teach", mode_cmd},
    {"eco", 1, 1, "eco on|off", eco_cmd},
    {"servo", 1, 1, "servo on|off", servo_cmd},
    {"pfl", 2, 2, "pfl stop|escape|avoid on|off", pfl_cmd},
    {"job", 1, 1, "job start|stop", job_cmd},
    {"skill", 2, SIZE_MAX, "skill ID TEXT", skill_cmd},
    {"pos", 1, 1, "pos GROUP", pos_cmd},
    {"ports", 0, 0, "ports", ports_cmd},
    {"tasks", 0, 0, "tasks", tasks_cmd},
    {"counters", 0, 1, "counters [reset]", counters_cmd},
    {"help", 0, 0, "help", help_cmd},
    {"quit", 0, 0, "quit", nullptr},
    {"exit", 0, 0, "exit", nullptr},
};

// Why a line is no command at all, or "" when it may be one.
std::string unfit(const std::string &line) {
    if (line.size() > SIM_CONSOLE_LINE_MAX) {
        return "the line is longer than " + std::to_string(SIM_CONSOLE_LINE_MAX) + " characters, which no command is";
    }
    for (size_t i = 0; i < line.size(); i++) {
        unsigned char c = static_cast<unsigned char>(line[i]);
        if ((c < 0x20 && c != '\t' && c != '\r') || c >= 0x7F) {
            char text[80];
            snprintf(text, sizeof text, "byte 0x%02X at column %zu is not plain text", c, i + 1);
            return text;
        }
    }
    return "";
}

} // namespace

const char *sim_console_help() {
    return "commands (numbers in decimal):\n"
           "  io ADDR [VALUE]                     read or set a controller signal: a bit below address\n"
           "                                      1000000 (0 or 1), M register n at 1000000 + n, n from\n"
           "                                      0 to 999 (0 to 65535)\n"
           "  alarm NO [DATA] [major|minor|system|user]   raise an alarm (NO 1 to 65535, DATA 0 to 65535)\n"
           "  error NO [DATA]                     raise an error (the same ranges)\n"
           "  reset                               the operator's reset: alarms and error go\n"
           "  estop ext|pp|ctrl open|close        open or close an e-stop circuit\n"
           "  hold on|off  remote on|off  mode play|teach  eco on|off  servo on|off\n"
           "  pfl stop|escape|avoid on|off        PFL inputs\n"
           "  job start|stop                      start the robot job INIT_ROS (servo on first), or end it\n"
           "  skill ID TEXT                       the robot job sends a skill command (older controller;\n"
           "                                      ID 4, or 5 with a second group)\n"
           "  pos GROUP                           command and feedback pulses of a group (from 0)\n"
           "  ports                               the real ports of the motion, state and I/O servers\n"
           "  tasks                               the controller's tasks\n"
           "  counters [reset]                    the clock's and the robot's counters (or zero them)\n"
           "  help, quit\n"
           "A command that changes the controller says so in one line; a line that cannot be carried\n"
           "out changes nothing and is answered with one line that says why.\n";
}

bool sim_console_command(const std::string &line, std::string *out) {
    auto refuse = [out, &line](const std::string &why) { *out += "cannot do '" + shown(line) + "': " + why + "\n"; };
    std::string why = unfit(line);
    if (!why.empty()) {
        refuse(why);
        return true;
    }
    const words_t w = words(line);
    if (w.empty()) {
        refuse("the line is empty (type help)");
        return true;
    }
    const command *cmd = nullptr;
    for (const command &c : kCommands) {
        if (w[0] == c.name) {
            cmd = &c;
        }
    }
    if (cmd == nullptr) {
        refuse("no command '" + shown(w[0]) + "' (type help)");
        return true;
    }
    if (w.size() - 1 < cmd->min_words || w.size() - 1 > cmd->max_words) {
        refuse(std::string("usage: ") + cmd->usage);
        return true;
    }
    if (cmd->run == nullptr) {
        return false;
    }
    std::string say;
    if (cmd->run(w, line, &say)) {
        *out += say + "\n";
    } else {
        refuse(say);
    }
    return true;
}

std::string sim_profile_list(const std::vector<nxh_profile> &profiles, const std::string &reference,
                             const std::string &default_profile) {
    std::string out = "build profiles:\n";
    for (const nxh_profile &p : profiles) {
        char row[160];
        snprintf(row, sizeof row, "  %-20s %s controller, state period %d ms", p.name.c_str(),
                 nxh_family_name(p.family), p.state_period_ms);
        out += row;
        if (p.name == reference) {
            out += " (reference)";
        } else if (p.name == default_profile) {
            out += " (default: the reference build " + reference + " is not in this tree)";
        }
        out += "\n";
    }
    out += "robot configurations:\n";
    for (const std::string &r : nxh_robot_names()) {
        out += "  " + r + "\n";
    }
    return out;
}
