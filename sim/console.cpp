// console.cpp - the operator's actions on the simulated controller, one command per line.
//
// These are what a person at the controller would do: raise and reset alarms, open an e-stop
// circuit, hold, switch mode or servo power, and so on. Each acts on the controller model through
// nxh.h, exactly as a test would.
#include "console.h"

#include <cstdint>
#include <sstream>
#include <vector>

#include "nxh.h"
#include "nxh_signals.h"

namespace {

std::vector<std::string> words(const std::string &line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    std::string w;
    while (in >> w) {
        out.push_back(w);
    }
    return out;
}

bool parse_int(const std::string &s, long *v) {
    try {
        size_t used = 0;
        *v = std::stol(s, &used, 0);
        return used == s.size();
    } catch (...) {
        return false;
    }
}

bool on_off(const std::string &s, bool *v) {
    if (s == "on" || s == "close" || s == "1") {
        *v = true;
        return true;
    }
    if (s == "off" || s == "open" || s == "0") {
        *v = false;
        return true;
    }
    return false;
}

std::string positions(int grp) {
    int32_t cmd[8];
    int32_t fb[8];
    nxh_robot_cmd(grp, cmd);
    nxh_robot_fb(grp, fb);
    std::ostringstream out;
    out << "group " << grp << " command:";
    for (int32_t v : cmd) {
        out << ' ' << v;
    }
    out << "\ngroup " << grp << " feedback:";
    for (int32_t v : fb) {
        out << ' ' << v;
    }
    out << '\n';
    return out.str();
}

// The controller's signals below address 1000000 are single bits; from there on the M registers
// hold 16-bit values.
constexpr long kFirstRegister = 1000000;

// Set a signal from the console: a bit takes 0 or 1, a register 0 to 65535. The refusal to print,
// or "" when the value was set.
std::string set_signal(long addr, const std::string &text) {
    long v = 0;
    bool bit = addr < kFirstRegister;
    if (!parse_int(text, &v) || v < 0 || v > (bit ? 1 : 0xFFFF)) {
        return bit ? "signal " + std::to_string(addr) + " is a single bit: its value is 0 or 1"
                   : "M register " + std::to_string(addr - kFirstRegister) + " holds a value from 0 to 65535";
    }
    nxh_io_set(static_cast<uint32_t>(addr), static_cast<uint16_t>(v));
    return "";
}

// Why the controller refuses to start a job, as the pendant would say it.
const char *job_refusal(int err) {
    switch (err) {
    case NX_ERR_JOB_NOT_FOUND: return "no job INIT_ROS";
    case NX_ERR_WRONG_MODE: return "not in play and remote mode";
    case NX_ERR_ALARM: return "an alarm, error or open e-stop circuit";
    case NX_ERR_HOLD_PP: return "hold is on";
    case NX_ERR_SERVO_OFF: return "servo off, or in energy saving (type: servo on)";
    case NX_ERR_IN_OPERATION: return "the job is running already";
    default: return "refused";
    }
}

} // namespace

const char *sim_console_help() {
    return "commands:\n"
           "  io ADDR [VALUE]                     read or set a controller signal (a bit below address\n"
           "                                      1000000: 0 or 1; M register 1000000 + n: 0 to 65535)\n"
           "  alarm NO [DATA] [major|minor|system|user]   raise an alarm\n"
           "  error NO [DATA]                     raise an error\n"
           "  reset                               the operator's reset: alarms and error go\n"
           "  estop ext|pp|ctrl open|close        open or close an e-stop circuit\n"
           "  hold on|off  remote on|off  mode play|teach  eco on|off  servo on|off\n"
           "  pfl stop|escape|avoid on|off        PFL inputs\n"
           "  job start|stop                      start the robot job INIT_ROS (servo on first), or end it\n"
           "  skill ID TEXT                       the robot job sends a skill command\n"
           "  pos GROUP                           command and feedback pulses of a group\n"
           "  ports                               the real ports of the motion, state and I/O servers\n"
           "  tasks                               the controller's tasks\n"
           "  counters [reset]                    the clock's and the robot's counters (or zero them)\n"
           "  help, quit\n";
}

bool sim_console_command(const std::string &line, std::string *out) {
    std::vector<std::string> w = words(line);
    if (w.empty()) {
        return true;
    }
    const std::string &cmd = w[0];
    long a = 0;
    long b = 0;
    bool flag = false;
    auto bad = [out, &line] { *out += "cannot do '" + line + "' (type help)\n"; };
    if (cmd == "quit" || cmd == "exit") {
        return false;
    }
    if (cmd == "help") {
        *out += sim_console_help();
    } else if (cmd == "io" && (w.size() == 2 || w.size() == 3) && parse_int(w[1], &a) && a >= 0 &&
               static_cast<unsigned long long>(a) <= UINT32_MAX) {
        std::string refused = w.size() == 3 ? set_signal(a, w[2]) : "";
        if (!refused.empty()) {
            *out += "cannot do '" + line + "': " + refused + "\n";
            return true;
        }
        *out += std::to_string(a) + " = " + std::to_string(nxh_io_get(static_cast<uint32_t>(a))) + "\n";
    } else if (cmd == "alarm" && w.size() >= 2 && parse_int(w[1], &a)) {
        nxh_alarm_class cls = NXH_ALARM_MAJOR;
        size_t next = 2;
        if (w.size() > next && parse_int(w[next], &b)) {
            next++;
        } else {
            b = 0;
        }
        if (w.size() > next) {
            const std::string &c = w[next];
            if (c == "minor") {
                cls = NXH_ALARM_MINOR;
            } else if (c == "system") {
                cls = NXH_ALARM_SYSTEM;
            } else if (c == "user") {
                cls = NXH_ALARM_USER;
            } else if (c != "major") {
                bad();
                return true;
            }
        }
        nxh_alarm_raise(static_cast<int>(a), static_cast<int>(b), cls, false);
    } else if (cmd == "error" && w.size() >= 2 && parse_int(w[1], &a)) {
        if (w.size() < 3 || !parse_int(w[2], &b)) {
            b = 0;
        }
        nxh_error_raise(static_cast<int>(a), static_cast<int>(b));
    } else if (cmd == "reset") {
        nxh_alarm_reset_all();
    } else if (cmd == "estop" && w.size() == 3 && on_off(w[2], &flag)) {
        uint32_t addr = w[1] == "ext"    ? NXH_IN_ESTOP_EXTERNAL
                        : w[1] == "pp"   ? NXH_IN_ESTOP_PENDANT
                        : w[1] == "ctrl" ? NXH_IN_ESTOP_CONTROLLER
                                         : 0;
        if (addr == 0) {
            bad();
        } else {
            nxh_io_set(addr, flag ? 1 : 0);
        }
    } else if (cmd == "hold" && w.size() == 2 && on_off(w[1], &flag)) {
        nxh_io_set(NXH_IN_HOLD, flag ? 1 : 0);
    } else if (cmd == "remote" && w.size() == 2 && on_off(w[1], &flag)) {
        nxh_io_set(NXH_IN_REMOTE, flag ? 1 : 0);
    } else if (cmd == "mode" && w.size() == 2 && (w[1] == "play" || w[1] == "teach")) {
        nxh_io_set(NXH_IN_PLAY, w[1] == "play" ? 1 : 0);
        nxh_io_set(NXH_IN_TEACH, w[1] == "teach" ? 1 : 0);
    } else if (cmd == "eco" && w.size() == 2 && on_off(w[1], &flag)) {
        nxh_eco(flag);
    } else if (cmd == "servo" && w.size() == 2 && on_off(w[1], &flag)) {
        NX_SERVO_POWER_SEND_DATA send{};
        NX_STD_RSP_DATA rsp{};
        send.sServoPower = flag ? 1 : 0;
        int rc = nxSetServoPower(&send, &rsp);
        if (rc != 0 || rsp.err_no != 0) {
            *out += "servo refused: result " + std::to_string(rc) + ", error " + std::to_string(rsp.err_no) + "\n";
        }
    } else if (cmd == "pfl" && w.size() == 3 && on_off(w[2], &flag)) {
        uint32_t addr = w[1] == "stop"     ? NXH_IN_PFL_STOP
                        : w[1] == "escape" ? NXH_IN_PFL_ESCAPE
                        : w[1] == "avoid"  ? NXH_IN_PFL_AVOIDING
                                           : 0;
        if (addr == 0) {
            bad();
        } else {
            nxh_io_set(addr, flag ? 1 : 0);
        }
    } else if (cmd == "job" && w.size() == 2 && w[1] == "stop") {
        nxh_job_set(false, false);
    } else if (cmd == "job" && w.size() == 2 && w[1] == "start") {
        int err = nxh_job_operator_start();
        if (err != 0) {
            *out += "job start refused: " + std::string(job_refusal(err)) + "\n";
        }
    } else if (cmd == "skill" && w.size() >= 3 && parse_int(w[1], &a)) {
        std::string text = line.substr(line.find(w[2], line.find(w[1]) + w[1].size()));
        text.erase(text.find_last_not_of(" \t\r") + 1); // a line end is not part of the command
        nxh_skill_send(static_cast<int>(a), 0, 1, text);
    } else if (cmd == "pos" && w.size() == 2 && parse_int(w[1], &a) && a >= 0) {
        *out += positions(static_cast<int>(a));
    } else if (cmd == "ports") {
        *out += "ports: motion " + std::to_string(nxh_port(50240)) + " state " + std::to_string(nxh_port(50241)) +
                " io " + std::to_string(nxh_port(50242)) + "\n";
    } else if (cmd == "tasks") {
        *out += nxh_task_dump();
    } else if (cmd == "counters" && (w.size() == 1 || (w.size() == 2 && w[1] == "reset"))) {
        if (w.size() == 2) {
            nxh_counters_reset();
        }
        nxh_counters_rec c = nxh_counters();
        std::ostringstream text;
        text << "counters: tick " << nxh_interp_tick_count() << " clock_ticks " << c.clock_ticks << " clock_overruns "
             << c.clock_overruns << " missed_ticks " << c.missed_ticks << " moved_ticks " << c.moved_ticks
             << " first_moved_tick " << c.first_moved_tick
             << " last_moved_tick " << c.last_moved_tick << " double_moves " << c.double_moves << " overspeed "
             << c.overspeed << " mask_violations " << c.mask_violations << "\n";
        *out += text.str();
    } else {
        bad();
    }
    return true;
}
