#include "driver_fixture.h"

void DriverTest::start_driver(const std::string &profile, const std::string &robot,
                              const std::function<void(nxh_config &)> &tweak) {
    profile_ = nxh_profile_find(profile);
    ASSERT_NE(nullptr, profile_) << "no build profile " << profile << " in this tree";
    nxh_family family = profile_->family;
    start([&](nxh_config &cfg) {
        cfg.family = family;
        if (tweak) {
            tweak(cfg);
        }
    });
    nxh_robot_desc desc;
    ASSERT_TRUE(nxh_robot_desc_named(robot, family, &desc)) << "no robot configuration " << robot;
    nxh_profile_apply(desc);
    ASSERT_TRUE(nxh_module_load(*profile_, profile_->module_dir + "/velkor.so"));
}

bool DriverTest::boot(double max_ms) {
    nxh_boot();
    return nxh_run_until([] { return nxh_io_get(11123) == 1 || nxh_io_get(11127) == 1; }, max_ms);
}

std::vector<std::string> all_profiles() {
    std::vector<std::string> out;
    for (const auto &p : nxh_profiles()) {
        out.push_back(p.name);
    }
    return out;
}
