/* velkor_config.h - the build settings of one driver build, as the controller code reads them.
 *
 * Every controller source sees this file first (the build force-includes it). The values come
 * from the build profile (controller/build/<profile>.cmake) as compile definitions; this file
 * names the values of the enumerated settings, stops the build when a setting is missing (there
 * are no defaults: a forgotten setting must not silently take the reference family's value) and
 * checks related settings against each other and against the SDK family.
 *
 * Flags are 0 or 1 and are tested with #if. Enumerated settings hold one of the constants below,
 * e.g. #if VELKOR_PARAM_SOURCE == VELKOR_PARAM_SOURCE_PRM_FILES. Strings are C string literals.
 * Range lists are brace lists of inclusive {lo, hi} pairs, usable as an array initializer.
 *
 * Code that is compiled once for a whole family (VELKOR_FAMILY_OBJECTS defined) sees only the
 * family settings: the release settings (version text and whether it is reported, state period,
 * robot job start) are then poisoned, so such code cannot use them by mistake.
 */
#ifndef VELKOR_CONFIG_H
#define VELKOR_CONFIG_H

#include "nx_sdk.h"

/* ---- values of the enumerated settings ---------------------------------------------------- */
/* Where the controller parameters come from. */
#define VELKOR_PARAM_SOURCE_SDK 1               /* nxGetSystemPrm */
#define VELKOR_PARAM_SOURCE_PRM_FILES 2         /* *.PRM files through GP_fetchParams */
/* Which parameter numbers (gear, encoder, speed, limit, speed-feedback S1C) are read. */
#define VELKOR_PARAM_NUMBERING_CURRENT 1
#define VELKOR_PARAM_NUMBERING_PREVIOUS 2
/* Which setup checks run. */
#define VELKOR_SETUP_VALIDATION_FULL 1          /* including the PFL robot block */
#define VELKOR_SETUP_VALIDATION_NO_PFL 2
#define VELKOR_SETUP_VALIDATION_OLDER 3         /* no PFL block, extra older-controller checks */
/* How the dual-arm (zorv) test decides. */
#define VELKOR_ZORV_DECISION_ALL_FIVE 1
#define VELKOR_ZORV_DECISION_FIRST_THREE 2      /* the two MF values only have to be readable */
/* Group-id numbering of the SDK. */
#define VELKOR_GROUP_ID_MAP_STANDARD 1          /* R1-R8 0-7, B1-B8 8-15, S1-S24 16-39 */
#define VELKOR_GROUP_ID_MAP_POWERPC 2           /* R1-R4 0-3, B1-B4 4-7, S1-S3 8-10 */
/* Where joint speeds come from. */
#define VELKOR_VELOCITY_SOURCE_REGISTERS 1      /* speed-feedback M registers */
#define VELKOR_VELOCITY_SOURCE_SERVO 2          /* nxSvsGetVelTrqFb velocity x 0.1 */
/* Which increment-move call, and how often per cycle. */
#define VELKOR_INC_MOVE_CALL_EXRCS_ONCE 1       /* nxExRcsIncrementMove once */
#define VELKOR_INC_MOVE_CALL_MEI_TWICE 2        /* nxMeiIncrementMove (4, ...), then (5, 2) */
/* How an increment-move result is handled. */
#define VELKOR_MOVE_RESULT_TABLE_FULL 1         /* -3, -1/-19 with PFL, -20 retry, others */
#define VELKOR_MOVE_RESULT_TABLE_SHORT 2        /* -3 and any other */
#define VELKOR_MOVE_RESULT_TABLE_OLDER 3        /* per call: error flag, stop, print */

/* ---- how the compiler evaluates floating point ------------------------------------------------- */
/* The driver's single-precision values (the speed governor's factor, the gear ratio, the pulses of
 * a ROS value) are exact only when every operation is rounded to its own type, as on every
 * controller CPU; a compiler that keeps float expressions in a wider format (x87 without SSE2)
 * changes them in the last place. */
#if !defined(__FLT_EVAL_METHOD__) || __FLT_EVAL_METHOD__ != 0
#error "controller code needs floating-point operations evaluated in their own type (x86: -msse2 -mfpmath=sse)"
#endif

/* ---- every setting must be given ------------------------------------------------------------ */
#if !defined(NX_SDK_FAMILY)
#error "build setting NX_SDK_FAMILY is missing"
#endif
#if !defined(VELKOR_PARAM_SOURCE)
#error "build setting VELKOR_PARAM_SOURCE is missing"
#endif
#if !defined(VELKOR_PARAM_NUMBERING)
#error "build setting VELKOR_PARAM_NUMBERING is missing"
#endif
#if !defined(VELKOR_TRANSLATE_S1C_NUMBERS)
#error "build setting VELKOR_TRANSLATE_S1C_NUMBERS is missing"
#endif
#if !defined(VELKOR_HAS_FETCH_PARAMS)
#error "build setting VELKOR_HAS_FETCH_PARAMS is missing"
#endif
#if !defined(VELKOR_PRM_DRIVE_PREFIX)
#error "build setting VELKOR_PRM_DRIVE_PREFIX is missing"
#endif
#if !defined(VELKOR_SETUP_VALIDATION)
#error "build setting VELKOR_SETUP_VALIDATION is missing"
#endif
#if !defined(VELKOR_SETUP_CODE10_TEXT)
#error "build setting VELKOR_SETUP_CODE10_TEXT is missing"
#endif
#if !defined(VELKOR_READS_S3DS)
#error "build setting VELKOR_READS_S3DS is missing"
#endif
#if !defined(VELKOR_ZORV_DECISION)
#error "build setting VELKOR_ZORV_DECISION is missing"
#endif
#if !defined(VELKOR_USE_PFL)
#error "build setting VELKOR_USE_PFL is missing"
#endif
#if !defined(VELKOR_NUM_STATUS_INPUTS)
#error "build setting VELKOR_NUM_STATUS_INPUTS is missing"
#endif
#if !defined(VELKOR_RTC_IS_INTEGER)
#error "build setting VELKOR_RTC_IS_INTEGER is missing"
#endif
#if !defined(VELKOR_START_DELAY_MS)
#error "build setting VELKOR_START_DELAY_MS is missing"
#endif
#if !defined(VELKOR_EXIT_VIA_C_EXIT)
#error "build setting VELKOR_EXIT_VIA_C_EXIT is missing"
#endif
#if !defined(VELKOR_SKILL_GATE)
#error "build setting VELKOR_SKILL_GATE is missing"
#endif
#if !defined(VELKOR_ZORV_AT_INIT)
#error "build setting VELKOR_ZORV_AT_INIT is missing"
#endif
#if !defined(VELKOR_OWN_SNPRINTF)
#error "build setting VELKOR_OWN_SNPRINTF is missing"
#endif
#if !defined(VELKOR_UDP_DEBUG)
#error "build setting VELKOR_UDP_DEBUG is missing"
#endif
#if !defined(VELKOR_MAX_GROUPS)
#error "build setting VELKOR_MAX_GROUPS is missing"
#endif
#if !defined(VELKOR_CTRL_GROUP_SLOTS)
#error "build setting VELKOR_CTRL_GROUP_SLOTS is missing"
#endif
#if !defined(VELKOR_GROUP_ID_MAP)
#error "build setting VELKOR_GROUP_ID_MAP is missing"
#endif
#if !defined(VELKOR_GROUP_ID_SCAN_LAST)
#error "build setting VELKOR_GROUP_ID_SCAN_LAST is missing"
#endif
#if !defined(VELKOR_POSITION_READ_IDS)
#error "build setting VELKOR_POSITION_READ_IDS is missing"
#endif
#if !defined(VELKOR_VELOCITY_SOURCE)
#error "build setting VELKOR_VELOCITY_SOURCE is missing"
#endif
#if !defined(VELKOR_SERVO_SPEED_MAX_GROUP)
#error "build setting VELKOR_SERVO_SPEED_MAX_GROUP is missing"
#endif
#if !defined(VELKOR_SPEED_FB_ACTIVATION)
#error "build setting VELKOR_SPEED_FB_ACTIVATION is missing"
#endif
#if !defined(VELKOR_GOV_SCALING)
#error "build setting VELKOR_GOV_SCALING is missing"
#endif
#if !defined(VELKOR_INC_MOVE_CALL)
#error "build setting VELKOR_INC_MOVE_CALL is missing"
#endif
#if !defined(VELKOR_MOVE_RESULT_TABLE)
#error "build setting VELKOR_MOVE_RESULT_TABLE is missing"
#endif
#if !defined(VELKOR_QUEUE_LOCK_TIMEOUT_TICKS)
#error "build setting VELKOR_QUEUE_LOCK_TIMEOUT_TICKS is missing"
#endif
#if !defined(VELKOR_SET_TOOL_NO)
#error "build setting VELKOR_SET_TOOL_NO is missing"
#endif
#if !defined(VELKOR_WIRE_BIG_ENDIAN)
#error "build setting VELKOR_WIRE_BIG_ENDIAN is missing"
#endif
#if !defined(VELKOR_IO_READABLE_RANGES)
#error "build setting VELKOR_IO_READABLE_RANGES is missing"
#endif
#if !defined(VELKOR_IO_WRITABLE_RANGES)
#error "build setting VELKOR_IO_WRITABLE_RANGES is missing"
#endif

/* ---- values in range -------------------------------------------------------------------------- */
#define VELKOR_IS_FLAG_(x) ((x) == 0 || (x) == 1)
#if !VELKOR_IS_FLAG_(VELKOR_TRANSLATE_S1C_NUMBERS) || !VELKOR_IS_FLAG_(VELKOR_HAS_FETCH_PARAMS) || \
    !VELKOR_IS_FLAG_(VELKOR_READS_S3DS) || !VELKOR_IS_FLAG_(VELKOR_USE_PFL) ||                     \
    !VELKOR_IS_FLAG_(VELKOR_RTC_IS_INTEGER) || !VELKOR_IS_FLAG_(VELKOR_EXIT_VIA_C_EXIT) ||         \
    !VELKOR_IS_FLAG_(VELKOR_SKILL_GATE) || !VELKOR_IS_FLAG_(VELKOR_ZORV_AT_INIT) ||                \
    !VELKOR_IS_FLAG_(VELKOR_OWN_SNPRINTF) || !VELKOR_IS_FLAG_(VELKOR_UDP_DEBUG) ||                 \
    !VELKOR_IS_FLAG_(VELKOR_SPEED_FB_ACTIVATION) || !VELKOR_IS_FLAG_(VELKOR_GOV_SCALING) ||        \
    !VELKOR_IS_FLAG_(VELKOR_SET_TOOL_NO) || !VELKOR_IS_FLAG_(VELKOR_WIRE_BIG_ENDIAN)
#error "a flag build setting is neither 0 nor 1"
#endif
#if NX_SDK_FAMILY < NX_FAMILY_CURRENT || NX_SDK_FAMILY > NX_FAMILY_OLDER
#error "NX_SDK_FAMILY names no controller family"
#endif
#if VELKOR_PARAM_SOURCE != VELKOR_PARAM_SOURCE_SDK && VELKOR_PARAM_SOURCE != VELKOR_PARAM_SOURCE_PRM_FILES
#error "VELKOR_PARAM_SOURCE must be VELKOR_PARAM_SOURCE_SDK or _PRM_FILES"
#endif
#if VELKOR_PARAM_NUMBERING != VELKOR_PARAM_NUMBERING_CURRENT && \
    VELKOR_PARAM_NUMBERING != VELKOR_PARAM_NUMBERING_PREVIOUS
#error "VELKOR_PARAM_NUMBERING must be VELKOR_PARAM_NUMBERING_CURRENT or _PREVIOUS"
#endif
#if VELKOR_SETUP_VALIDATION < VELKOR_SETUP_VALIDATION_FULL || \
    VELKOR_SETUP_VALIDATION > VELKOR_SETUP_VALIDATION_OLDER
#error "VELKOR_SETUP_VALIDATION must be one of VELKOR_SETUP_VALIDATION_*"
#endif
#if VELKOR_ZORV_DECISION != VELKOR_ZORV_DECISION_ALL_FIVE && \
    VELKOR_ZORV_DECISION != VELKOR_ZORV_DECISION_FIRST_THREE
#error "VELKOR_ZORV_DECISION must be one of VELKOR_ZORV_DECISION_*"
#endif
#if VELKOR_GROUP_ID_MAP != VELKOR_GROUP_ID_MAP_STANDARD && VELKOR_GROUP_ID_MAP != VELKOR_GROUP_ID_MAP_POWERPC
#error "VELKOR_GROUP_ID_MAP must be one of VELKOR_GROUP_ID_MAP_*"
#endif
#if VELKOR_VELOCITY_SOURCE != VELKOR_VELOCITY_SOURCE_REGISTERS && \
    VELKOR_VELOCITY_SOURCE != VELKOR_VELOCITY_SOURCE_SERVO
#error "VELKOR_VELOCITY_SOURCE must be one of VELKOR_VELOCITY_SOURCE_*"
#endif
#if VELKOR_INC_MOVE_CALL != VELKOR_INC_MOVE_CALL_EXRCS_ONCE && VELKOR_INC_MOVE_CALL != VELKOR_INC_MOVE_CALL_MEI_TWICE
#error "VELKOR_INC_MOVE_CALL must be one of VELKOR_INC_MOVE_CALL_*"
#endif
#if VELKOR_MOVE_RESULT_TABLE < VELKOR_MOVE_RESULT_TABLE_FULL || \
    VELKOR_MOVE_RESULT_TABLE > VELKOR_MOVE_RESULT_TABLE_OLDER
#error "VELKOR_MOVE_RESULT_TABLE must be one of VELKOR_MOVE_RESULT_TABLE_*"
#endif
#if VELKOR_MAX_GROUPS < 1 || VELKOR_MAX_GROUPS > VELKOR_CTRL_GROUP_SLOTS
#error "VELKOR_MAX_GROUPS must lie between 1 and VELKOR_CTRL_GROUP_SLOTS"
#endif
#if VELKOR_QUEUE_LOCK_TIMEOUT_TICKS <= 0 || VELKOR_START_DELAY_MS < 0
#error "VELKOR_QUEUE_LOCK_TIMEOUT_TICKS must be positive and VELKOR_START_DELAY_MS not negative"
#endif
#if VELKOR_GROUP_ID_SCAN_LAST < 0 || VELKOR_GROUP_ID_SCAN_LAST >= NX_GRP_ID_COUNT
#error "VELKOR_GROUP_ID_SCAN_LAST must be a group id of the SDK"
#endif

/* ---- settings that belong together ------------------------------------------------------------ */
/* PFL: its five inputs follow the sixteen others, and only the SDK-read families have it. */
#if VELKOR_NUM_STATUS_INPUTS != (VELKOR_USE_PFL ? 21 : 16)
#error "VELKOR_NUM_STATUS_INPUTS must be 21 with PFL and 16 without"
#endif
#if VELKOR_USE_PFL && (VELKOR_PARAM_SOURCE != VELKOR_PARAM_SOURCE_SDK || \
                       VELKOR_PARAM_NUMBERING != VELKOR_PARAM_NUMBERING_CURRENT)
#error "PFL is read through nxGetSystemPrm with the current numbering"
#endif
#if VELKOR_USE_PFL != (VELKOR_MOVE_RESULT_TABLE == VELKOR_MOVE_RESULT_TABLE_FULL)
#error "the full increment-move result table (PFL, energy saving) goes with PFL support"
#endif
#if VELKOR_USE_PFL != (VELKOR_SETUP_VALIDATION == VELKOR_SETUP_VALIDATION_FULL)
#error "the PFL robot block of the setup validation goes with PFL support"
#endif
#if VELKOR_SETUP_VALIDATION == VELKOR_SETUP_VALIDATION_FULL && !NX_SDK_HAS_SYS_VERSION
#error "the PFL robot block needs nxGetSysVersionNo"
#endif

/* Parameter source and numbering. */
#if (VELKOR_PARAM_SOURCE == VELKOR_PARAM_SOURCE_SDK) != NX_SDK_HAS_SYSTEM_PRM
#error "parameters come from nxGetSystemPrm exactly when the family's SDK offers it"
#endif
#if VELKOR_HAS_FETCH_PARAMS != (VELKOR_PARAM_SOURCE == VELKOR_PARAM_SOURCE_PRM_FILES)
#error "GP_fetchParams is in the module exactly when parameters come from *.PRM files"
#endif
#if VELKOR_PARAM_SOURCE == VELKOR_PARAM_SOURCE_PRM_FILES && \
    VELKOR_PARAM_NUMBERING != VELKOR_PARAM_NUMBERING_PREVIOUS
#error "the *.PRM files carry the previous numbering"
#endif
#if VELKOR_TRANSLATE_S1C_NUMBERS != (VELKOR_PARAM_NUMBERING == VELKOR_PARAM_NUMBERING_CURRENT)
#error "S1C numbers are translated exactly with the current numbering"
#endif

/* Speed feedback: the registers are switched on through "SC.PRM"; without them, servo speed. */
#if VELKOR_SPEED_FB_ACTIVATION != (VELKOR_VELOCITY_SOURCE == VELKOR_VELOCITY_SOURCE_REGISTERS)
#error "speed-feedback activation goes with joint speeds from the registers"
#endif
#if VELKOR_SPEED_FB_ACTIVATION && !NX_SDK_HAS_FILE_EDIT
#error "speed-feedback activation needs the SDK's file calls (nxCreate, nxWrite, nxRename, nxLoadFile)"
#endif
#if VELKOR_VELOCITY_SOURCE == VELKOR_VELOCITY_SOURCE_REGISTERS && VELKOR_SERVO_SPEED_MAX_GROUP != -1
#error "VELKOR_SERVO_SPEED_MAX_GROUP is -1 when joint speeds come from the registers"
#endif
#if VELKOR_VELOCITY_SOURCE == VELKOR_VELOCITY_SOURCE_SERVO && \
    (VELKOR_SERVO_SPEED_MAX_GROUP < 0 || VELKOR_SERVO_SPEED_MAX_GROUP >= VELKOR_MAX_GROUPS)
#error "VELKOR_SERVO_SPEED_MAX_GROUP must be a group number below VELKOR_MAX_GROUPS"
#endif

/* Tick length type. */
#if VELKOR_RTC_IS_INTEGER == NX_SDK_RTC_IS_FLOAT
#error "VELKOR_RTC_IS_INTEGER must match the family's nxGetRtc result type"
#endif

/* Increment moves. */
#if VELKOR_INC_MOVE_CALL == VELKOR_INC_MOVE_CALL_EXRCS_ONCE && !NX_SDK_HAS_EXRCS_MOVE
#error "the family's SDK has no nxExRcsIncrementMove"
#endif
#if VELKOR_INC_MOVE_CALL == VELKOR_INC_MOVE_CALL_MEI_TWICE && \
    (!NX_SDK_HAS_MEI_MOVE || !VELKOR_SKILL_GATE || !VELKOR_ZORV_AT_INIT)
#error "nxMeiIncrementMove (skill ids 4 and 5, bIsZorvSystem) needs the skill gate and the dual-arm query"
#endif
#if (VELKOR_MOVE_RESULT_TABLE == VELKOR_MOVE_RESULT_TABLE_OLDER) != \
    (VELKOR_INC_MOVE_CALL == VELKOR_INC_MOVE_CALL_MEI_TWICE)
#error "the older result handling goes with nxMeiIncrementMove"
#endif

/* Older-controller additions. */
#if VELKOR_SKILL_GATE && !NX_SDK_HAS_SKILL
#error "the skill gate needs the SDK's skill-command calls"
#endif
#if VELKOR_OWN_SNPRINTF && !VELKOR_SKILL_GATE
#error "the module's own snprintf/vsnprintf belong to the older controller's build (with the skill gate)"
#endif
#if VELKOR_ZORV_AT_INIT && !VELKOR_SKILL_GATE
#error "bIsZorvSystem is one of the older controller's extra Controller fields (with the skill gate)"
#endif
#if VELKOR_READS_S3DS != (VELKOR_SETUP_VALIDATION == VELKOR_SETUP_VALIDATION_OLDER)
#error "the s3ds table is read exactly by the older setup checks"
#endif

/* Other SDK calls the settings depend on. */
#if VELKOR_UDP_DEBUG && !NX_SDK_HAS_UDP
#error "the UDP debug broadcast needs nxSendTo and nxNICData"
#endif
#if VELKOR_SET_TOOL_NO && !NX_SDK_HAS_SET_TOOL
#error "the family's SDK has no nxSetToolNo"
#endif
#if (VELKOR_GROUP_ID_MAP == VELKOR_GROUP_ID_MAP_POWERPC) != (NX_GRP_ID_B1 == 4)
#error "VELKOR_GROUP_ID_MAP does not match the SDK's group-id numbering"
#endif

/* String settings that must be empty or not, checked by the compiler. */
#ifdef __cplusplus
#define VELKOR_STATIC_ASSERT_(cond, text) static_assert(cond, text)
#else
#define VELKOR_STATIC_ASSERT_(cond, text) _Static_assert(cond, text)
#endif
VELKOR_STATIC_ASSERT_((sizeof(VELKOR_PRM_DRIVE_PREFIX) > 1) == (VELKOR_HAS_FETCH_PARAMS == 1),
                      "VELKOR_PRM_DRIVE_PREFIX is given exactly when *.PRM files are read");
VELKOR_STATIC_ASSERT_(sizeof(VELKOR_SETUP_CODE10_TEXT) > 1, "VELKOR_SETUP_CODE10_TEXT is empty");

/* ---- release settings ------------------------------------------------------------------------- */
#if defined(VELKOR_FAMILY_OBJECTS)
/* Family-wide code: no release setting may reach it. */
#if defined(VELKOR_VERSION_TEXT) || defined(VELKOR_REPORT_VERSION) || defined(VELKOR_STATE_PERIOD_MS) || \
    defined(VELKOR_START_INIT_ROS_JOB)
#error "code compiled once per family must not be given release settings"
#endif
#pragma GCC poison VELKOR_VERSION_TEXT VELKOR_REPORT_VERSION VELKOR_STATE_PERIOD_MS VELKOR_START_INIT_ROS_JOB
#else
#if !defined(VELKOR_VERSION_TEXT)
#error "build setting VELKOR_VERSION_TEXT is missing"
#endif
#if !defined(VELKOR_REPORT_VERSION)
#error "build setting VELKOR_REPORT_VERSION is missing"
#endif
#if !defined(VELKOR_STATE_PERIOD_MS)
#error "build setting VELKOR_STATE_PERIOD_MS is missing"
#endif
#if !defined(VELKOR_START_INIT_ROS_JOB)
#error "build setting VELKOR_START_INIT_ROS_JOB is missing"
#endif
#if !VELKOR_IS_FLAG_(VELKOR_REPORT_VERSION) || !VELKOR_IS_FLAG_(VELKOR_START_INIT_ROS_JOB)
#error "VELKOR_REPORT_VERSION and VELKOR_START_INIT_ROS_JOB are 0 or 1"
#endif
#if VELKOR_STATE_PERIOD_MS <= 0
#error "VELKOR_STATE_PERIOD_MS must be positive"
#endif
#if VELKOR_REPORT_VERSION && !NX_SDK_HAS_APP_INFO
#error "reporting the version needs nxApplicationInfoNotify"
#endif
VELKOR_STATIC_ASSERT_((sizeof(VELKOR_VERSION_TEXT) > 1) == (VELKOR_REPORT_VERSION == 1),
                      "VELKOR_VERSION_TEXT is given exactly when the version is reported");
#endif

#undef VELKOR_STATIC_ASSERT_

#endif /* VELKOR_CONFIG_H */
