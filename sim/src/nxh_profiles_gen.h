// nxh_profiles_gen.h - the build profiles of this build tree, as the build writes them
// (generated/nxh_profiles_gen.cpp, by velkor_write_profile_table in cmake/VelkorProfiles.cmake):
// name, controller family, the folder of its modules, the profile's release fields and the
// family settings the tests read.
#ifndef NXH_PROFILES_GEN_H
#define NXH_PROFILES_GEN_H

#include "nxh.h"

struct nxh_profile_seed {
    const char *name;
    int family; // NX_FAMILY_ value
    const char *module_dir;
    // The release fields, then the family settings, in the order the build writes them.
    const char *version_text;   // VELKOR_VERSION_TEXT
    int report_version;         // VELKOR_REPORT_VERSION
    int state_period_ms;        // VELKOR_STATE_PERIOD_MS
    int start_init_ros_job;     // VELKOR_START_INIT_ROS_JOB
    nxh_param_source param_source;             // VELKOR_PARAM_SOURCE
    nxh_param_numbering param_numbering;       // VELKOR_PARAM_NUMBERING
    const char *prm_drive_prefix;              // VELKOR_PRM_DRIVE_PREFIX
    nxh_setup_validation setup_validation;     // VELKOR_SETUP_VALIDATION
    nxh_zorv_decision zorv_decision;           // VELKOR_ZORV_DECISION
    int use_pfl;                               // VELKOR_USE_PFL
    int num_status_inputs;                     // VELKOR_NUM_STATUS_INPUTS
    int start_delay_ms;                        // VELKOR_START_DELAY_MS
    int exit_via_c_exit;                       // VELKOR_EXIT_VIA_C_EXIT
    int skill_gate;                            // VELKOR_SKILL_GATE
    int own_snprintf;                          // VELKOR_OWN_SNPRINTF
    int udp_debug;                             // VELKOR_UDP_DEBUG
    int max_groups;                            // VELKOR_MAX_GROUPS
    nxh_group_id_map group_id_map;             // VELKOR_GROUP_ID_MAP
    int group_id_scan_last;                    // VELKOR_GROUP_ID_SCAN_LAST
    nxh_velocity_source velocity_source;       // VELKOR_VELOCITY_SOURCE
    int servo_speed_max_group;                 // VELKOR_SERVO_SPEED_MAX_GROUP
    int gov_scaling;                           // VELKOR_GOV_SCALING
    nxh_inc_move_call inc_move_call;           // VELKOR_INC_MOVE_CALL
    nxh_move_result_table move_result_table;   // VELKOR_MOVE_RESULT_TABLE
    int queue_lock_timeout_ticks;              // VELKOR_QUEUE_LOCK_TIMEOUT_TICKS
    int set_tool_no;                           // VELKOR_SET_TOOL_NO
};

extern const nxh_profile_seed nxh_profile_seeds[];
extern const int nxh_profile_seed_count;
extern const char *const nxh_reference_build_name;   // the reference build, whether built or not
extern const char *const nxh_reference_profile_name; // the one that starts by default (nxh.h)

#endif // NXH_PROFILES_GEN_H
