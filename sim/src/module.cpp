// module.cpp - loading a driver module the way the controller does, and booting it.
//
// The controller's SDK differs per family in one way the linker sees: nxGetRtc answers a float
// on some families and an int on others. That entry point lives in a small per-family library
// (sdk/nxsdk_<family>.so), loaded with global binding before the module; every other SDK call
// comes from the host library itself. The module is then loaded with local binding, so its own
// definitions (the older build's snprintf, for one) serve it and nothing else, and its
// unresolved names bind to the SDK at once (RTLD_NOW), so a missing SDK call fails the load
// rather than the robot. Booting creates the root task, which calls nxUsrRoot(0, ..., 0).
// A module without an entry (the parameter library) can be loaded too; tests call into it.
#include <dlfcn.h>

#include <cstdio>

#include "nxh_internal.h"
#include "nxh_profiles_gen.h"

namespace {

using usr_root_fn = void (*)(int, int, int, int, int, int, int, int, int, int);
usr_root_fn g_usr_root = nullptr;
void *g_module = nullptr;

} // namespace

const std::vector<nxh_profile> &nxh_profiles() {
    static const std::vector<nxh_profile> profiles = [] {
        std::vector<nxh_profile> out;
        for (int i = 0; i < nxh_profile_seed_count; i++) {
            const nxh_profile_seed &s = nxh_profile_seeds[i];
            nxh_profile p;
            p.name = s.name;
            p.family = static_cast<nxh_family>(s.family);
            p.module_dir = s.module_dir;
            p.version_text = s.version_text;
            p.report_version = s.report_version != 0;
            p.state_period_ms = s.state_period_ms;
            p.start_init_ros_job = s.start_init_ros_job != 0;
            p.param_source = s.param_source;
            p.param_numbering = s.param_numbering;
            p.prm_drive_prefix = s.prm_drive_prefix;
            p.setup_validation = s.setup_validation;
            p.zorv_decision = s.zorv_decision;
            p.use_pfl = s.use_pfl != 0;
            p.num_status_inputs = s.num_status_inputs;
            p.start_delay_ms = s.start_delay_ms;
            p.exit_via_c_exit = s.exit_via_c_exit != 0;
            p.skill_gate = s.skill_gate != 0;
            p.own_snprintf = s.own_snprintf != 0;
            p.udp_debug = s.udp_debug != 0;
            p.max_groups = s.max_groups;
            p.group_id_map = s.group_id_map;
            p.group_id_scan_last = s.group_id_scan_last;
            p.velocity_source = s.velocity_source;
            p.servo_speed_max_group = s.servo_speed_max_group;
            p.gov_scaling = s.gov_scaling != 0;
            p.inc_move_call = s.inc_move_call;
            p.move_result_table = s.move_result_table;
            p.queue_lock_timeout_ticks = s.queue_lock_timeout_ticks;
            p.set_tool_no = s.set_tool_no != 0;
            out.push_back(p);
        }
        return out;
    }();
    return profiles;
}

const nxh_profile *nxh_profile_find(const std::string &name) {
    for (const auto &p : nxh_profiles()) {
        if (p.name == name) {
            return &p;
        }
    }
    return nullptr;
}

const char *nxh_reference_profile() { return nxh_reference_profile_name; }

const char *nxh_reference_build() { return nxh_reference_build_name; }

bool nxh_module_load(const nxh_profile &profile, const std::string &module_file) {
    std::string sdk = profile.module_dir + "/../../sdk/nxsdk_" + nxh_family_name(profile.family) + ".so";
    void *family = dlopen(sdk.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (family == nullptr) {
        fprintf(stderr, "cannot load the %s controller's SDK: %s\n", nxh_family_name(profile.family), dlerror());
        return false;
    }
    using family_fn = int (*)(void);
    auto family_of = reinterpret_cast<family_fn>(dlsym(family, "nxh_sdk_family"));
    if (family_of == nullptr || family_of() != profile.family) {
        fprintf(stderr, "%s is not the %s controller's SDK\n", sdk.c_str(), nxh_family_name(profile.family));
        return false;
    }
    void *module = dlopen(module_file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        fprintf(stderr, "cannot load module %s: %s\n", module_file.c_str(), dlerror());
        return false;
    }
    g_module = module;
    // A library module (robot_params) has no entry; only booting needs one.
    g_usr_root = reinterpret_cast<usr_root_fn>(dlsym(module, "nxUsrRoot"));
    return true;
}

void *nxh_module_symbol(const char *name) { return g_module != nullptr ? dlsym(g_module, name) : nullptr; }

void nxh_boot() {
    NxhLock lk(nxh_mu());
    if (g_usr_root == nullptr) {
        nxh_fatal("nxh_boot: no module with the entry nxUsrRoot is loaded");
    }
    nxh_clock_start_locked();
    usr_root_fn root = g_usr_root;
    nxh_spawn_locked(3, [root] { root(0, 0, 0, 0, 0, 0, 0, 0, 0, 0); }, "nxUsrRoot");
}

extern "C" void _nxExitUsrRoot(void) {
    NxhLock lk(nxh_mu());
    nxh_log_call(NXH_FN_EXIT_ROOT, "_nxExitUsrRoot", 0);
    nxh_task_exit_self(lk);
}
