// nxh_profiles_gen.h - the build profiles of this build tree, as the build writes them
// (generated/nxh_profiles_gen.cpp): name, controller family, the folder of its modules, and
// whether its driver starts the robot job at a trajectory-mode start.
#ifndef NXH_PROFILES_GEN_H
#define NXH_PROFILES_GEN_H

struct nxh_profile_seed {
    const char *name;
    int family; // NX_FAMILY_ value
    const char *module_dir;
    int starts_job; // 1: the driver starts "INIT_ROS"; 0: the operator must have started it
};

extern const nxh_profile_seed nxh_profile_seeds[];
extern const int nxh_profile_seed_count;
extern const char *const nxh_reference_profile_name;

#endif // NXH_PROFILES_GEN_H
