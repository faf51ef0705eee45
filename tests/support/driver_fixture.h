// driver_fixture.h - the velkor module of one build profile on a simulated controller.
#ifndef TESTS_DRIVER_FIXTURE_H
#define TESTS_DRIVER_FIXTURE_H

#include <functional>
#include <string>

#include "params_fixture.h"

class DriverTest : public ParamsLibTest {
  protected:
    // Start a controller of the profile's family with the named robot and load the profile's
    // driver module (modules/<profile>/velkor.so). tweak may change the configuration first.
    void start_driver(const std::string &profile, const std::string &robot = "default",
                      const std::function<void(nxh_config &)> &tweak = {});
    // Boot the module (nxUsrRoot) and run until the driver's start-up has finished: the
    // connection server runs (output 11123 set) or the start-up failed (11127 set), within
    // max_ms of virtual time. False when neither happened.
    bool boot(double max_ms = 20000);
};

// Every build profile of this tree, for tests that run on all of them.
std::vector<std::string> all_profiles();

#endif
