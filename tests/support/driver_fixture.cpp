#include "driver_fixture.h"

void DriverTest::start_driver(const std::string &profile, const std::string &robot,
                              const std::function<void(nxh_config &)> &tweak) {
    start_module(profile, robot, tweak, "velkor.so");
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
