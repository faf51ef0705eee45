/*
 * Brings a simulated controller up for a test and takes it down again, and offers small helpers
 * for injected call failures, test names and logged semaphore calls. TearDown reads the semaphore
 * losses before the shutdown, and does nothing when start never finished.
 */
#include "host_fixture.h"

#include <cctype>
#include <cstdio>

void HostTest::start(const std::function<void(nxh_config &)> &tweak) {
    cfg_.mode = NXH_LOCKSTEP;
    cfg_.quiesce_timeout_ms = 20000;
    // Runs after the defaults, so it can override them, and before nxh_init, which takes the
    // result.
    if (tweak) {
        tweak(cfg_);
    }
    nxh_init(cfg_);
    nxh_robot_desc desc;
    nxh_profile_default(&desc);
    nxh_profile_apply(desc);
    started_ = true;
}

void HostTest::TearDown() {
    if (started_) {
        // A task that ended holding a lock leaves it taken for good: a fault whatever the test.
        for (const nxh_sem_loss &loss : nxh_sem_losses()) {
            ADD_FAILURE() << "task " << loss.task << " (" << loss.task_name << ") ended holding lock "
                          << loss.ordinal << " at " << loss.t_ms << " ms";
        }
        nxh_shutdown();
    }
}

nxh_rule failing(nxh_fn fn, int result, int err_no) {
    nxh_rule r;
    r.fn = fn;
    r.result = result;
    r.err_no = err_no;
    return r;
}

nxh_rule failing_task(const char *entry_symbol) {
    nxh_rule r = failing(NXH_FN_CREATE_TASK, -1);
    // The symbol is looked up at once, so the module must already be loaded.
    r.entry = nxh_module_symbol(entry_symbol);
    EXPECT_NE(nullptr, r.entry) << entry_symbol;
    return r;
}

std::string test_name_of(const std::string &text) {
    std::string out = text;
    for (char &c : out) {
        // The cast matters: isalnum is undefined for a negative char.
        if (!isalnum(static_cast<unsigned char>(c))) {
            c = '_';
        }
    }
    return out;
}

int sem_ordinal(const nxh_call &call) {
    int ordinal = -1;
    size_t at = call.args.find("ordinal=");
    if (at != std::string::npos) {
        std::sscanf(call.args.c_str() + at, "ordinal=%d", &ordinal);
    }
    return ordinal;
}
