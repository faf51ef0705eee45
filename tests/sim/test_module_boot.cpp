// A module loads and boots on the simulated controller of every build profile: its nx calls bind,
// it runs tasks on the clock and serves a TCP client on loopback.
#include "host_fixture.h"
#include "tcp_client.h"

namespace {

std::vector<std::string> profile_names() {
    std::vector<std::string> out;
    for (const auto &p : nxh_profiles()) {
        out.push_back(p.name);
    }
    return out;
}

} // namespace

class ModuleBoot : public HostTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(ModuleBoot, ServesAClientOnTheMotionPort) {
    const nxh_profile *profile = nxh_profile_find(GetParam());
    ASSERT_NE(nullptr, profile);
    start([&](nxh_config &cfg) { cfg.family = profile->family; });
    ASSERT_TRUE(nxh_module_load(*profile, profile->module_dir + "/nxtest_module.so"));
    nxh_boot();
    ASSERT_TRUE(nxh_run_until([] { return nxh_console_find("test module: listening") >= 0; }, 20000));
    const uint64_t ticks_at_start = nxh_interp_tick_count();
    // The profile table carries the settings the module was built with: the start delay (the
    // older controller's module waits 10 s before it starts), the state period, the way the root
    // task leaves and (below) the time-out of its lock takes.
    double listening_at = nxh_console_lines()[static_cast<size_t>(nxh_console_find("listening"))].t_ms;
    EXPECT_EQ(static_cast<double>(profile->start_delay_ms), listening_at);
    EXPECT_GE(nxh_console_find("test module: state period " + std::to_string(profile->state_period_ms) + " ms,"), 0);

    // The root task left through the family's exit and is gone.
    auto roots = nxh_calls(NXH_FN_EXIT_ROOT);
    ASSERT_EQ(1u, roots.size());
    EXPECT_EQ(profile->exit_via_c_exit ? "exit status=0" : "_nxExitUsrRoot", roots[0].args);

    TcpClient client;
    ASSERT_TRUE(client.connect_to(nxh_port(50240)));
    nxh_advance_ms(40); // ten interpolation ticks of 4 ms
    ASSERT_TRUE(client.send_all("ping"));
    ASSERT_TRUE(nxh_run_until([&] { return client.readable(); }, 100));
    std::string reply = client.read_some();
    EXPECT_EQ(std::to_string(nxh_interp_tick_count() - ticks_at_start) + ":ping", reply);
    auto takes = nxh_calls(NXH_FN_SEM_TAKE);
    ASSERT_FALSE(takes.empty());
    for (const nxh_call &take : takes) {
        EXPECT_NE(std::string::npos, take.args.find(" timeout=" + std::to_string(profile->queue_lock_timeout_ticks)))
            << take.args;
    }

    client.close_now();
    ASSERT_TRUE(nxh_run_until([] { return nxh_console_find("test module: client gone") >= 0; }, 100));
    EXPECT_EQ(0u, nxh_calls(NXH_FN_SET_ALARM).size());
}

INSTANTIATE_TEST_SUITE_P(Profiles, ModuleBoot, ::testing::ValuesIn(profile_names()),
                         [](const ::testing::TestParamInfo<std::string> &param) {
                             return test_name_of(param.param);
                         });
