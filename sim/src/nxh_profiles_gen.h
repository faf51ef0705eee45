// nxh_profiles_gen.h - the build profiles of this build tree, as the build writes them
// (generated/nxh_profiles_gen.cpp): name, controller family and the folder of its modules.
#ifndef NXH_PROFILES_GEN_H
#define NXH_PROFILES_GEN_H

struct nxh_profile_seed {
    const char *name;
    int family; // NX_FAMILY_ value
    const char *module_dir;
};

extern const nxh_profile_seed nxh_profile_seeds[];
extern const int nxh_profile_seed_count;
extern const char *const nxh_reference_profile_name;

#endif // NXH_PROFILES_GEN_H
