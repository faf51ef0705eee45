// host.cpp - the host layer's set-up and shutdown, its one lock, and the controller's console
// and memory calls.
//
// nxh_init fixes the configuration and lets every host module initialise itself; nxh_shutdown
// ends every task and releases what the host opened. The console keeps the module's output line
// by line, per task, so tests can look for exact lines; with echo on it also goes to stdout the
// way the controller console would show it. Memory from nxMalloc is filled with 0xA5 so a caller
// that forgets to zero a block shows, and live blocks are counted so leaks show.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <unordered_set>

#include "nxh_internal.h"

namespace {

std::mutex g_mu;
nxh_config g_cfg;
bool g_initialised = false;
// Live blocks of nxMalloc. Never destroyed: a module keeps its blocks for as long as it is
// loaded, which is to the end of the process, and the set must still reach them then.
std::unordered_set<void *> &g_blocks = *new std::unordered_set<void *>;

} // namespace

std::mutex &nxh_mu() { return g_mu; }

const nxh_config &nxh_config_ref() { return g_cfg; }
const nxh_config &nxh_cfg() { return g_cfg; }

std::string nxh_vfmt(const char *fmt, va_list ap) {
    char *text = nullptr;
    int n = vasprintf(&text, fmt, ap);
    if (n < 0) {
        return std::string();
    }
    std::string out(text, static_cast<size_t>(n));
    free(text);
    return out;
}

std::string nxh_fmt(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string out = nxh_vfmt(fmt, ap);
    va_end(ap);
    return out;
}

void nxh_fatal(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string msg = nxh_vfmt(fmt, ap);
    va_end(ap);
    fprintf(stderr, "nxh: fatal: %s\n", msg.c_str());
    fflush(stderr);
    abort();
}

const char *nxh_family_name(nxh_family family) {
    switch (family) {
    case NXH_FAMILY_CURRENT: return "current";
    case NXH_FAMILY_COMPACT: return "compact";
    case NXH_FAMILY_PREVIOUS: return "previous";
    case NXH_FAMILY_POWERPC: return "powerpc";
    case NXH_FAMILY_OLDER: return "older";
    }
    return "unknown";
}

void nxh_init(const nxh_config &cfg) {
    if (g_initialised) {
        nxh_fatal("nxh_init called twice: each controller runs in a process of its own");
    }
    // A socket must never land on descriptors 0..2 (CI runs without standard input).
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) < 0) {
            int nfd = open("/dev/null", O_RDWR);
            if (nfd >= 0 && nfd != fd) {
                dup2(nfd, fd);
                close(nfd);
            }
        }
    }
    {
        NxhLock lk(g_mu);
        g_cfg = cfg;
        if (g_cfg.tick_ms <= 0) {
            nxh_fatal("tick length must be positive (got %g ms)", g_cfg.tick_ms);
        }
        if (g_cfg.family != NXH_FAMILY_CURRENT && g_cfg.family != NXH_FAMILY_COMPACT &&
            g_cfg.tick_ms != static_cast<double>(static_cast<int>(g_cfg.tick_ms))) {
            nxh_fatal("the %s controller counts ticks in whole milliseconds (got %g)",
                      nxh_family_name(g_cfg.family), g_cfg.tick_ms);
        }
        g_initialised = true;
    }
    nxh_sched_init();
    nxh_time_init();
    nxh_files_init();
    nxh_params_init();
    nxh_model_init();
}

void nxh_shutdown() {
    if (!g_initialised) {
        return;
    }
    nxh_sched_shutdown();
    nxh_time_shutdown();
    nxh_net_shutdown();
    nxh_files_shutdown();
    fflush(stdout);
}

// ---- console ---------------------------------------------------------------------------------------

extern "C" int nxh_printf(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string text = nxh_vfmt(fmt, ap);
    va_end(ap);
    NxhLock lk(g_mu);
    nxh_explore_point_locked(lk); // a console line may block its writer on the controller
    nxh_console_write(text.c_str());
    nxh_console_hold_point(lk);
    return static_cast<int>(text.size());
}

extern "C" int nxh_puts(const char *text) {
    std::string line = std::string(text) + "\n";
    NxhLock lk(g_mu);
    nxh_explore_point_locked(lk);
    nxh_console_write(line.c_str());
    nxh_console_hold_point(lk);
    return static_cast<int>(line.size());
}

extern "C" void nxh_exit(int status) {
    NxhLock lk(g_mu);
    if (nxh_self() == nullptr) {
        nxh_fatal("exit(%d) from a thread that is not a controller task", status);
    }
    nxh_log_call(NXH_FN_EXIT_ROOT, nxh_fmt("exit status=%d", status), 0);
    nxh_task_exit_self(lk);
}

// ---- memory ----------------------------------------------------------------------------------------

extern "C" void *nxMalloc(size_t size) {
    NxhLock lk(g_mu);
    nxh_enter(lk);
    nxh_match m;
    m.size = static_cast<int64_t>(size);
    if (auto rule = nxh_inject_check(NXH_FN_MALLOC, m)) {
        nxh_log_call(NXH_FN_MALLOC, nxh_fmt("size=%zu", size), 0);
        return nullptr;
    }
    void *block = malloc(size == 0 ? 1 : size);
    if (block != nullptr) {
        memset(block, 0xA5, size);
        g_blocks.insert(block);
    }
    nxh_log_call(NXH_FN_MALLOC, nxh_fmt("size=%zu", size), block != nullptr ? 1 : 0);
    return block;
}

extern "C" void nxFree(void *block) {
    NxhLock lk(g_mu);
    nxh_enter(lk);
    nxh_log_call(NXH_FN_FREE, "", 0);
    if (block == nullptr) {
        return;
    }
    if (g_blocks.erase(block) == 0) {
        nxh_fatal("nxFree of a block nxMalloc did not give (%p)", block);
    }
    free(block);
}

size_t nxh_mem_live() {
    NxhLock lk(g_mu);
    return g_blocks.size();
}
