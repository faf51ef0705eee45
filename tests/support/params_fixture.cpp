/*
 * Loads one module of a build profile onto a controller of that profile's family, and picks the
 * profiles that tests run on. start_module looks up the profile first, since its family goes into
 * the configuration, then starts the controller, applies the robot and loads the module last.
 */
#include "params_fixture.h"

void ParamsLibTest::start_lib(const std::string &profile, const std::string &robot,
                              const std::function<void(nxh_config &)> &tweak) {
    start_module(profile, robot, tweak, "params_lib.so");
}

void ParamsLibTest::start_module(const std::string &profile, const std::string &robot,
                                 const std::function<void(nxh_config &)> &tweak, const std::string &module_file) {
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
    // Replaces the default robot that start has applied.
    nxh_profile_apply(desc);
    ASSERT_TRUE(nxh_module_load(*profile_, profile_->module_dir + "/" + module_file));
}

std::vector<std::string> one_profile_per_family(const ProfilePredicate &pred) {
    std::vector<std::string> out;
    std::vector<nxh_family> seen;
    for (const auto &p : nxh_profiles()) {
        if (std::find(seen.begin(), seen.end(), p.family) == seen.end()) {
            // Marked before pred is asked: when pred refuses a family's first profile, the family
            // is left out and its later profiles are not tried.
            seen.push_back(p.family);
            if (!pred || pred(p)) {
                out.push_back(p.name);
            }
        }
    }
    return out;
}

std::string profile_of_family(nxh_family family) {
    for (const std::string &name : one_profile_per_family()) {
        if (nxh_profile_find(name)->family == family) {
            return name;
        }
    }
    return "";
}

std::string profile_test_name(const ::testing::TestParamInfo<std::string> &param) {
    return test_name_of(param.param);
}
