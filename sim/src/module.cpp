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

int nxh_spawn_locked(int prio, std::function<void()> body, const std::string &name);
void nxh_clock_start_locked();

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
            out.push_back(nxh_profile{s.name, static_cast<nxh_family>(s.family), s.module_dir, s.starts_job != 0});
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
