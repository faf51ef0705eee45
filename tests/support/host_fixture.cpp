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
        nxh_shutdown();
    }
}
