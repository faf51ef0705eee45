// sim_process.h - velkor_sim as a child process, the way an operator runs it: its console on a
// pipe, its output read line by line. The waits are bounds on how long to wait for a line, not
// timing checks.
#ifndef TESTS_SIM_PROCESS_H
#define TESTS_SIM_PROCESS_H

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

class SimProcess {
  public:
    // Starts command[0] with the rest of command, then args. command is the program, or an
    // emulator, its options and the program. in_child, when given, runs in the child just before
    // the program starts (the benchmark keeps the simulator off its client's core there). With
    // with_stderr its standard error is read too, interleaved with its output as written.
    SimProcess(const std::vector<std::string> &command, const std::vector<std::string> &args,
               const std::function<void()> &in_child = nullptr, bool with_stderr = false);
    ~SimProcess();
    SimProcess(const SimProcess &) = delete;
    SimProcess &operator=(const SimProcess &) = delete;

    // One line on the operator console. False when it could not be written whole.
    [[nodiscard]] bool say(const std::string &line);
    // Text on the console as it is, without a line end. False when it could not be written whole.
    [[nodiscard]] bool type(const std::string &text);
    // Close the console: the program's standard input ends.
    void close_console();
    // Output up to and including the first line that contains (or, with anywhere false, starts
    // with) text, within max_ms; the line goes to *line.
    bool wait_for(const std::string &text, std::string *line, int max_ms = 10000, bool anywhere = true);
    // Exit status after SIGTERM, or -1 when it did not stop within max_ms.
    int terminate(int max_ms = 10000);
    // Exit status (128 + signal when killed), or -1 when it is still running after max_ms.
    int wait_exit(int max_ms = 10000);
    // Every whole line read so far.
    const std::string &output() const { return all_; }
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
    int to_ = -1, from_ = -1;
    std::string buf_, all_;
};

// The command that starts a program of the build: the emulator words (space-separated, may be
// empty) followed by the program's path.
std::vector<std::string> program_command(const std::string &emulator, const std::string &program);

#endif
