#include "host_fixture.h"

void HostTest::start(const std::function<void(nxh_config &)> &tweak) {
    cfg_.mode = NXH_LOCKSTEP;
    cfg_.quiesce_timeout_ms = 20000;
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
