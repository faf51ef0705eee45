# VelkorSettings.cmake - the list of build settings a profile must give.
#
# Every setting a build profile (controller/build/*.cmake) may set is declared here once, with
#   - its scope:  RELEASE  set by a leaf profile, differs between releases of one family;
#                 FAMILY   set by a family base, the same for every release of the family;
#                 BUILD    set by a family base, read by CMake only (not a compile definition);
#   - its kind:   FLAG (0/1), INT, STRING (becomes a C string literal), ENUM (one of the listed
#                 names; becomes the constant <SETTING>_<NAME> that velkor_config.h defines),
#                 RANGES (inclusive lo-hi pairs; becomes a brace list {{lo,hi},...}) or NAME (one
#                 of the family names VELKOR_FAMILY_NAMES below, kept as it is).
# The profile loader (VelkorProfiles.cmake) refuses a profile that misses a setting, sets one
# the list does not know, or gives a value of the wrong kind. controller/build/velkor_config.h
# repeats the check on the compiler side and checks related settings against each other.

include_guard(GLOBAL)

set_property(GLOBAL PROPERTY VELKOR_SETTINGS "")

# velkor_setting(<name> <scope> <kind> [enum values...])
function(velkor_setting name scope kind)
  if(NOT scope MATCHES "^(RELEASE|FAMILY|BUILD)$")
    message(FATAL_ERROR "setting ${name}: unknown scope '${scope}'")
  endif()
  if(NOT kind MATCHES "^(FLAG|INT|STRING|ENUM|RANGES|NAME)$")
    message(FATAL_ERROR "setting ${name}: unknown kind '${kind}'")
  endif()
  if(kind STREQUAL "ENUM" AND ARGC LESS 4)
    message(FATAL_ERROR "setting ${name}: an ENUM needs its value names")
  endif()
  set_property(GLOBAL APPEND PROPERTY VELKOR_SETTINGS ${name})
  set_property(GLOBAL PROPERTY VELKOR_SETTING_SCOPE_${name} ${scope})
  set_property(GLOBAL PROPERTY VELKOR_SETTING_KIND_${name} ${kind})
  set_property(GLOBAL PROPERTY VELKOR_SETTING_VALUES_${name} "${ARGN}")
endfunction()

# ---- release fields (leaf profiles) -----------------------------------------------------------
velkor_setting(VELKOR_VERSION_TEXT          RELEASE STRING)
velkor_setting(VELKOR_REPORT_VERSION        RELEASE FLAG)
velkor_setting(VELKOR_STATE_PERIOD_MS       RELEASE INT)
velkor_setting(VELKOR_START_INIT_ROS_JOB    RELEASE FLAG)

# ---- what CMake needs to know about the family (family bases) ----------------------------------
velkor_setting(VELKOR_FAMILY                BUILD   NAME)
velkor_setting(VELKOR_HAS_ROBOT_PARAMS      BUILD   FLAG)
velkor_setting(VELKOR_CPU                   BUILD   ENUM i686 powerpc)

# ---- family settings (family bases) ------------------------------------------------------------
velkor_setting(NX_SDK_FAMILY                FAMILY  INT)
# controller parameters
velkor_setting(VELKOR_PARAM_SOURCE          FAMILY  ENUM SDK PRM_FILES)
velkor_setting(VELKOR_PARAM_NUMBERING       FAMILY  ENUM CURRENT PREVIOUS)
velkor_setting(VELKOR_TRANSLATE_S1C_NUMBERS FAMILY  FLAG)
velkor_setting(VELKOR_HAS_FETCH_PARAMS      FAMILY  FLAG)
velkor_setting(VELKOR_PRM_DRIVE_PREFIX      FAMILY  STRING)
velkor_setting(VELKOR_SETUP_VALIDATION      FAMILY  ENUM FULL NO_PFL OLDER)
velkor_setting(VELKOR_SETUP_CODE10_TEXT     FAMILY  STRING)
velkor_setting(VELKOR_READS_S3DS            FAMILY  FLAG)
velkor_setting(VELKOR_ZORV_DECISION         FAMILY  ENUM ALL_FIVE FIRST_THREE)
# controller status and start-up
velkor_setting(VELKOR_USE_PFL               FAMILY  FLAG)
velkor_setting(VELKOR_NUM_STATUS_INPUTS     FAMILY  INT)
velkor_setting(VELKOR_RTC_IS_INTEGER        FAMILY  FLAG)
velkor_setting(VELKOR_START_DELAY_MS        FAMILY  INT)
velkor_setting(VELKOR_EXIT_VIA_C_EXIT       FAMILY  FLAG)
velkor_setting(VELKOR_SKILL_GATE            FAMILY  FLAG)
velkor_setting(VELKOR_ZORV_AT_INIT          FAMILY  FLAG)
velkor_setting(VELKOR_OWN_SNPRINTF          FAMILY  FLAG)
velkor_setting(VELKOR_UDP_DEBUG             FAMILY  FLAG)
# control groups
velkor_setting(VELKOR_MAX_GROUPS            FAMILY  INT)
velkor_setting(VELKOR_CTRL_GROUP_SLOTS      FAMILY  INT)
velkor_setting(VELKOR_GROUP_ID_MAP          FAMILY  ENUM STANDARD POWERPC)
velkor_setting(VELKOR_GROUP_ID_SCAN_LAST    FAMILY  INT)
velkor_setting(VELKOR_POSITION_READ_IDS     FAMILY  RANGES)
velkor_setting(VELKOR_VELOCITY_SOURCE       FAMILY  ENUM REGISTERS SERVO)
velkor_setting(VELKOR_SERVO_SPEED_MAX_GROUP FAMILY  INT)
velkor_setting(VELKOR_SPEED_FB_ACTIVATION   FAMILY  FLAG)
velkor_setting(VELKOR_GOV_SCALING           FAMILY  FLAG)
# motion
velkor_setting(VELKOR_INC_MOVE_CALL         FAMILY  ENUM EXRCS_ONCE MEI_TWICE)
velkor_setting(VELKOR_MOVE_RESULT_TABLE     FAMILY  ENUM FULL SHORT OLDER)
velkor_setting(VELKOR_QUEUE_LOCK_TIMEOUT_TICKS FAMILY INT)
velkor_setting(VELKOR_SET_TOOL_NO           FAMILY  FLAG)
# messages and I/O
velkor_setting(VELKOR_WIRE_BIG_ENDIAN       FAMILY  FLAG)
velkor_setting(VELKOR_IO_READABLE_RANGES    FAMILY  RANGES)
velkor_setting(VELKOR_IO_WRITABLE_RANGES    FAMILY  RANGES)

# The five controller families and the NX_SDK_FAMILY number of each (sdk/include/nx_sdk.h).
set(VELKOR_FAMILY_NAMES current compact previous powerpc older)
set(VELKOR_FAMILY_ID_current 1)
set(VELKOR_FAMILY_ID_compact 2)
set(VELKOR_FAMILY_ID_previous 3)
set(VELKOR_FAMILY_ID_powerpc 4)
set(VELKOR_FAMILY_ID_older 5)
