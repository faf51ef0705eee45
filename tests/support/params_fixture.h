// params_fixture.h - the robot parameter library of one build profile, loaded on a simulated
// controller, for calling its functions from tests.
#ifndef TESTS_PARAMS_FIXTURE_H
#define TESTS_PARAMS_FIXTURE_H

#include <functional>
#include <string>
#include <vector>

#include "host_fixture.h"

class ParamsLibTest : public HostTest {
  protected:
    // Start a controller of the profile's family with the named robot and load the profile's
    // library (modules/<profile>/params_lib.so). tweak may change the configuration first.
    void start_lib(const std::string &profile, const std::string &robot = "default",
                   const std::function<void(nxh_config &)> &tweak = {});
    // The same with another module of the profile's folder (e.g. "velkor.so").
    void start_module(const std::string &profile, const std::string &robot,
                      const std::function<void(nxh_config &)> &tweak, const std::string &module_file);
    // A library function or variable by name; fails the test when the library lacks it.
    template <class T> T sym(const char *name) {
        void *p = nxh_module_symbol(name);
        EXPECT_NE(nullptr, p) << "the library exports no " << name;
        return reinterpret_cast<T>(p);
    }
    const nxh_profile *profile_ = nullptr;
};

// One profile per controller family, for tests whose behaviour differs by family.
std::vector<std::string> one_profile_per_family();
// GoogleTest name of a profile ("current-1.9.12" -> "current_1_9_12").
std::string profile_test_name(const ::testing::TestParamInfo<std::string> &param);

#endif
