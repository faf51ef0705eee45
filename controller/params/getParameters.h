/* getParameters.h - robot parameter library: configuration, axis data and speed-feedback getters (GP_, gp_).
 *
 * Declares the records and functions of the library's getters (getParameters.cpp and
 * speedFeedback.cpp), the exported gear and encoder cache, and the one reading path that every
 * getter of the library uses: gp_readParameterRun for a run of consecutive numbers of one class,
 * gp_readParameterBatch for any batch of read records. The build decides where that path reads
 * from (the SDK's parameter call, or the *.PRM files through GP_fetchParams); the getters do not.
 *
 * Group numbers: every function takes the control group as ctrlGrp, 0-based; the controller's
 * own group numbers (PrmGrpNo of a group class) are ctrlGrp + 1.
 *
 * Results: STATUS getters return 0 when every read succeeded and 1 otherwise; the count getters
 * return the count or -1; GP_getGovForIncMotion returns the factor or -1.0.
 *
 * The records do not depend on build settings, so host-side code can include this header too.
 */
#ifndef GET_PARAMETERS_H
#define GET_PARAMETERS_H

#include "nx_sdk.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- sizes ------------------------------------------------------------------------------------ */
#define GP_AXES_PER_GROUP 8   /* axis slots of every per-axis record, controller axis order */
#define GP_CACHE_GROUPS 10    /* rows of the gear and encoder cache: ctrlGrp 0 to 9 */
#define GP_MAX_BATCH 32       /* most read records one gp_readParameterRun call may ask for */

/* ---- configuration ---------------------------------------------------------------------------- */
typedef struct {
    UINT32 qtyOfOutFiles;            /* S1D 305 */
    UINT32 qtyOfHighPriorityTasks;   /* S1D 306 */
    UINT32 qtyOfNormalPriorityTasks; /* S1D 307 */
} TASK_QTY_INFO;

/* ---- axis conversion data and limits ---------------------------------------------------------- */
typedef struct {
    float PtoR[GP_AXES_PER_GROUP]; /* pulses per radian; 0 for axes that are not rotary */
} PULSE_TO_RAD;

typedef struct {
    float PtoM[GP_AXES_PER_GROUP]; /* pulses per metre; 0 for axes that are not linear */
} PULSE_TO_METER;

typedef enum {
    AXIS_ROTATION = 0,
    AXIS_LINEAR = 1,
    AXIS_INVALID = 2
} AXIS_TYPE;

typedef struct {
    AXIS_TYPE type[GP_AXES_PER_GROUP];
} AXIS_MOTION_TYPE;

typedef struct {
    BOOL bValid;             /* the slot holds a usable correction */
    INT32 ulSourceAxis;      /* 0-based axis whose feedback pulses cause the correction */
    INT32 ulCorrectionAxis;  /* 0-based axis whose feedback pulses are corrected */
    float fCorrectionRatio;  /* factor applied to the source axis's pulses */
} FB_AXIS_CORRECTION;

typedef struct {
    FB_AXIS_CORRECTION correction[GP_AXES_PER_GROUP];
} FB_PULSE_CORRECTION_DATA;

typedef struct {
    UINT32 maxIncrement[GP_AXES_PER_GROUP]; /* most pulses per interpolation cycle */
} MAX_INCREMENT_INFO;

typedef struct {
    INT32 maxLimit[GP_AXES_PER_GROUP];
    INT32 minLimit[GP_AXES_PER_GROUP];
} JOINT_PULSE_LIMITS;

typedef struct {
    INT32 maxLimit[GP_AXES_PER_GROUP]; /* degrees per second */
} JOINT_ANGULAR_VELOCITY_LIMITS;

/* ---- speed-feedback registers ----------------------------------------------------------------- */
typedef struct {
    BOOL bFeedbackSpeedEnabled; /* the group's switch (S1CxG 335) was 2 when the record was filled */
    UINT32 cioAddressForAxis[GP_AXES_PER_GROUP][2]; /* [k][0] low word, [k][1] high word register */
} JOINT_FEEDBACK_SPEED_ADDRESSES;

/* ---- gear and encoder cache (exported; zero at load, filled once per group) ------------------- */
extern BOOL GP_bGearDataReady[GP_CACHE_GROUPS];
extern INT32 GP_gearNumerator[GP_CACHE_GROUPS][GP_AXES_PER_GROUP];
extern INT32 GP_gearDenominator[GP_CACHE_GROUPS][GP_AXES_PER_GROUP];
extern INT32 GP_encoderResolution[GP_CACHE_GROUPS][GP_AXES_PER_GROUP];

/* ---- the reading path shared by every getter -------------------------------------------------- */
/* Reads count consecutive parameters firstPrmNo.. of class prmKind (NX_PRM_*), group prmGrpNo,
 * into values, in one read. 1 <= count <= GP_MAX_BATCH. Returns 0 when all were read, else 1. */
STATUS gp_readParameterRun(UINT32 prmKind, UINT32 prmGrpNo, UINT32 firstPrmNo, int count,
                           LONG *values);
/* Reads the parameters named by records[0..count-1] into values, in the same order. The SDK
 * builds make one nxGetSystemPrm call for the batch; the file-based builds make one
 * GP_fetchParams call per stretch of consecutive numbers of one class and group. Returns 0 when
 * all were read, else 1. */
STATUS gp_readParameterBatch(NX_GET_SYS_PRM_SEND_DATA *records, LONG *values, int count);

/* ---- configuration getters -------------------------------------------------------------------- */
int GP_dec2bin(int num);
int GP_getNumberOfGroups(void);
int GP_getNumberOfAxes(int ctrlGrp);
STATUS GP_getInterpolationPeriod(UINT16 *periodInMilliseconds);
STATUS GP_getQtyOfAllowedTasks(TASK_QTY_INFO *taskInfo);
float GP_getGovForIncMotion(int ctrlGrp);
STATUS GP_isBaxisSlave(int ctrlGrp, BOOL *bBaxisIsSlave);
STATUS GP_isZorvRobot(BOOL *bIsZorv);
STATUS GP_isSharedBaseAxis(BOOL *bIsSharedBaseAxis);
STATUS GP_isPflEnabled(BOOL *bIsPflEnabled);

/* ---- axis conversion data and limits ---------------------------------------------------------- */
STATUS GP_getGbNumeratorAndDenominator(int ctrlGrp, INT32 *gn, INT32 *gb);
STATUS GP_getEncoderResolution(int ctrlGrp, INT32 *er);
STATUS GP_populateGearEncoderData(int ctrlGrp);
STATUS GP_getPulseToRad(int ctrlGrp, PULSE_TO_RAD *PulseToRad);
STATUS GP_getPulseToMeter(int ctrlGrp, PULSE_TO_METER *PulseToMeter);
STATUS GP_getAxisMotionType(int ctrlGrp, AXIS_MOTION_TYPE *axisType);
STATUS GP_getFBPulseCorrection(int ctrlGrp, FB_PULSE_CORRECTION_DATA *correctionData);
STATUS GP_getMaxIncPerIpCycle(int ctrlGrp, int interpolationPeriodInMilliseconds,
                              MAX_INCREMENT_INFO *mip);
STATUS GP_getJointPulseLimits(int ctrlGrp, JOINT_PULSE_LIMITS *jointPulseLimits);
STATUS GP_getJointVelocityLimits(int ctrlGrp, JOINT_ANGULAR_VELOCITY_LIMITS *jointVelocityLimits);

/* ---- speed-feedback registers (speedFeedback.cpp) --------------------------------------------- */
int GP_translateS1cxgParameterFromHalcToQirn(int parameterNumber);
BOOL GP_activateSpeedFeedbackParameters(int ctrlGrp);
STATUS GP_getFeedbackSpeedMRegisterAddresses(int ctrlGrp, BOOL bActivateIfNotEnabled,
                                             BOOL bForceRebootAfterActivation,
                                             JOINT_FEEDBACK_SPEED_ADDRESSES *registerAddresses);

#ifdef __cplusplus
}
#endif

/* ---- layouts: the records and the cache are shared with the driver and exported by the
 * robot_params module, so they are the same on every build, 32-bit controllers included ------- */
#ifdef __cplusplus
static_assert(sizeof(AXIS_TYPE) == 4, "an axis type is one 32-bit word");
static_assert(sizeof(TASK_QTY_INFO) == 3 * 4, "task quotas are three 32-bit words");
static_assert(sizeof(PULSE_TO_RAD) == GP_AXES_PER_GROUP * 4 && sizeof(PULSE_TO_METER) == GP_AXES_PER_GROUP * 4 &&
                  sizeof(AXIS_MOTION_TYPE) == GP_AXES_PER_GROUP * 4 &&
                  sizeof(MAX_INCREMENT_INFO) == GP_AXES_PER_GROUP * 4 &&
                  sizeof(JOINT_ANGULAR_VELOCITY_LIMITS) == GP_AXES_PER_GROUP * 4 &&
                  sizeof(JOINT_PULSE_LIMITS) == 2 * GP_AXES_PER_GROUP * 4,
              "per-axis records hold one 32-bit word per axis slot");
static_assert(sizeof(FB_AXIS_CORRECTION) == 16 && offsetof(FB_AXIS_CORRECTION, ulSourceAxis) == 4 &&
                  offsetof(FB_AXIS_CORRECTION, ulCorrectionAxis) == 8 &&
                  offsetof(FB_AXIS_CORRECTION, fCorrectionRatio) == 12 &&
                  sizeof(FB_PULSE_CORRECTION_DATA) == GP_AXES_PER_GROUP * 16,
              "a correction slot is four 32-bit fields");
static_assert(sizeof(JOINT_FEEDBACK_SPEED_ADDRESSES) == 4 + GP_AXES_PER_GROUP * 2 * 4 &&
                  offsetof(JOINT_FEEDBACK_SPEED_ADDRESSES, cioAddressForAxis) == 4,
              "speed-feedback registers: the switch, then two 32-bit addresses per axis");
static_assert(sizeof(GP_bGearDataReady) == GP_CACHE_GROUPS * 4 &&
                  sizeof(GP_gearNumerator) == GP_CACHE_GROUPS * GP_AXES_PER_GROUP * 4 &&
                  sizeof(GP_gearDenominator) == sizeof(GP_gearNumerator) &&
                  sizeof(GP_encoderResolution) == sizeof(GP_gearNumerator),
              "the exported cache is 32-bit words, 10 groups of 8 axes");
#endif

#endif /* GET_PARAMETERS_H */
