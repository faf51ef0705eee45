// sim_process.cpp - velkor_sim as a child process: fork, pipes for its console and output, and
// bounded waits with poll.
#include "sim_process.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>


// With an empty command or a failed pipe the object stays at pid_, to_ and from_ of -1: say and
// wait_for then return false and the destructor does nothing.
SimProcess::SimProcess(const std::vector<std::string> &command, const std::vector<std::string> &args,
                       const std::function<void()> &in_child, bool with_stderr) {
    int in[2], out[2];
    if (command.empty() || pipe(in) != 0) {
        return;
    }
    if (pipe(out) != 0) {
        close(in[0]);
        close(in[1]);
        return;
    }
    pid_ = fork();
    if (pid_ == 0) {
        if (in_child) {
            in_child();
        }
        dup2(in[0], 0);
        dup2(out[1], 1);
        if (with_stderr) {
            dup2(out[1], 2);
        }
        // While the child holds a copy of the console's write end, close_console in the parent
        // cannot give the program an end of input.
        close(in[1]);
        close(out[0]);
        std::vector<char *> argv;
        for (const auto &a : command) {
            argv.push_back(const_cast<char *>(a.c_str()));
        }
        for (const auto &a : args) {
            argv.push_back(const_cast<char *>(a.c_str()));
        }
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and stdio buffers copied
        // from the parent, and wait_exit reports 127.
        _exit(127);
    }
    close(in[0]);
    // With the parent's write end closed, read in wait_for can return 0 once the program's side is
    // gone.
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
}

SimProcess::~SimProcess() {
    // pid_ is -1 once wait_exit has reaped the child, so a number the system may have reused is
    // not signalled.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (to_ >= 0) {
        close(to_);
    }
    if (from_ >= 0) {
        close(from_);
    }
}

bool SimProcess::say(const std::string &line) { return type(line + "\n"); }

bool SimProcess::type(const std::string &text) {
    return to_ >= 0 && write(to_, text.c_str(), text.size()) == static_cast<ssize_t>(text.size());
}

void SimProcess::close_console() {
    if (to_ >= 0) {
        close(to_);
        to_ = -1;
    }
}

bool SimProcess::wait_for(const std::string &text, std::string *line, int max_ms, bool anywhere) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(max_ms);
    for (;;) {
        size_t nl;
        while ((nl = buf_.find('\n')) != std::string::npos) {
            std::string l = buf_.substr(0, nl);
            // Lines are consumed whether they match or not, so the next call searches only what
            // follows; output() still has them.
            buf_.erase(0, nl + 1);
            all_ += l + "\n";
            size_t at = l.find(text);
            if (at != std::string::npos && (anywhere || at == 0)) {
                if (line != nullptr) {
                    *line = l;
                }
                return true;
            }
        }
        // The time left is worked out again each round, so output that does not match cannot
        // stretch the wait beyond max_ms.
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count());
        if (left <= 0 || from_ < 0) {
            return false;
        }
        pollfd p{from_, POLLIN, 0};
        if (poll(&p, 1, left) <= 0) {
            return false;
        }
        char chunk[1024];
        ssize_t n = read(from_, chunk, sizeof chunk);
        // The output has ended or failed. A last line without a line end stays in buf_ and is not
        // matched.
        if (n <= 0) {
            return false;
        }
        buf_.append(chunk, static_cast<size_t>(n));
    }
}

int SimProcess::terminate(int max_ms) {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
    }
    return wait_exit(max_ms);
}

int SimProcess::wait_exit(int max_ms) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(max_ms);
    while (pid_ > 0 && std::chrono::steady_clock::now() < until) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            // An exit with 3 gives 3; an end by SIGTERM, signal 15, gives 143.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        usleep(10000);
    }
    return -1;
}

std::vector<std::string> program_command(const std::string &emulator, const std::string &program) {
    std::vector<std::string> out;
    std::istringstream words(emulator);
    for (std::string w; words >> w;) {
        out.push_back(w);
    }
    out.push_back(program);
    return out;
}
