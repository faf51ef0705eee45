// nxh_profiles_gen.h - the build profiles of this build tree, as the build writes them
// (generated/nxh_profiles_gen.cpp, by velkor_write_profile_table in cmake/VelkorProfiles.cmake):
// name, controller family, the folder of its modules and the profile's release fields.
#ifndef NXH_PROFILES_GEN_H
#define NXH_PROFILES_GEN_H

struct nxh_profile_seed {
    const char *name;
    int family; // NX_FAMILY_ value
    const char *module_dir;
    // The release fields, in the order the build writes them.
    const char *version_text;   // VELKOR_VERSION_TEXT
    int report_version;         // VELKOR_REPORT_VERSION
    int state_period_ms;        // VELKOR_STATE_PERIOD_MS
    int start_init_ros_job;     // VELKOR_START_INIT_ROS_JOB
};

extern const nxh_profile_seed nxh_profile_seeds[];
extern const int nxh_profile_seed_count;
extern const char *const nxh_reference_profile_name;

#endif // NXH_PROFILES_GEN_H
