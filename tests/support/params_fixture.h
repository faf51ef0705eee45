// params_fixture.h - the robot parameter library of one build profile, loaded on a simulated
// controller, for calling its functions from tests; the build profiles a test runs on.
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
    const nxh_profile *profile_ = nullptr;
};

// The loaded module's function or variable `name`, as a pointer of the type T; fails the test and
// gives nullptr when the module does not export it.
template <class T> T module_symbol(const char *name) {
    void *p = nxh_module_symbol(name);
    EXPECT_NE(nullptr, p) << "the module exports no " << name;
    return reinterpret_cast<T>(p);
}

// The loaded module's function or variable `name`, with the type of its declaration in the
// module's header: a test calls it exactly as the header declares it.
#define MODULE_SYM(name) module_symbol<decltype(&name)>(#name)

// Which profiles a test runs on, picked by their settings (nxh_profile); no predicate takes all.
using ProfilePredicate = std::function<bool(const nxh_profile &)>;
// One profile per controller family (the first of each family in the profile table).
std::vector<std::string> one_profile_per_family(const ProfilePredicate &pred = {});
// The profile one_profile_per_family picks for the family; "" when this tree builds none of it.
std::string profile_of_family(nxh_family family);
// GoogleTest name of a profile ("current-1.9.12" -> "current_1_9_12").
std::string profile_test_name(const ::testing::TestParamInfo<std::string> &param);

#endif
