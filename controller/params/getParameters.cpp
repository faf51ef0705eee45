/* getParameters.cpp - robot parameter library: configuration and axis-data getters, the shared reading path (GP_, gp_).
 *
 * Contract
 * - Owns the gear and encoder cache (GP_bGearDataReady, GP_gearNumerator, GP_gearDenominator,
 *   GP_encoderResolution: zero at load, one row per ctrlGrp 0 to 9, a row filled once and kept
 *   for the life of the module) and the reading path gp_readParameterRun/gp_readParameterBatch
 *   that every getter of the library reads through.
 * - Reading: the SDK builds read a batch with one nxGetSystemPrm call; the file-based builds
 *   read each stretch of consecutive numbers of one class and group with one GP_fetchParams call
 *   (tag "S1D"/"S3D" in "SD.PRM", "RC%dG" in "RC.PRM", "RO%dG" in "RO.PRM", "SV%dG" in
 *   "SV.PRM", "MF%dG" in "MF.PRM", %d being the controller's 1-based group number). A non-zero
 *   result of either is a read error. Values of a failed read are never used.
 * - Prints nothing and raises no alarm; only the setup check that GP_getInterpolationPeriod
 *   runs first (SetupValidation.cpp) does.
 * - Settings read: VELKOR_PARAM_SOURCE (where values come from), VELKOR_PARAM_NUMBERING (gear,
 *   encoder, speed and limit numbers), VELKOR_USE_PFL (whether the PFL flag is read at all),
 *   VELKOR_ZORV_DECISION (whether the dual-arm answer needs the two MF values to be 1).
 * - Results: STATUS getters 0 when every read succeeded, 1 on a read error (or a ctrlGrp
 *   outside the cache's 0 to 9 for the cache users); count getters the count or -1;
 *   GP_getGovForIncMotion the factor or -1.0. Outputs are written only after every read
 *   succeeded, except where a getter reads straight into the caller's arrays
 *   (GP_getEncoderResolution, GP_getJointPulseLimits) and GP_isPflEnabled, which clears its
 *   answer first.
 * - Guards: a rotary axis with gear numerator 0 gets 0 pulses per radian; a correction slot is
 *   valid only with source and corrected axis in 1 to 8 and a non-zero divisor (ratio 0 for a
 *   zero divisor); maximum increments are formed in 64 bits and kept within UINT32; velocity
 *   limits are formed in floating point and kept within INT32.
 */
#include "velkor_config.h"
#include "nx_port.h"
#include "getParameters.h"

#include "SetupValidation.h"
#if VELKOR_PARAM_SOURCE == VELKOR_PARAM_SOURCE_PRM_FILES
#include "fetchParams.h"
#endif

/* ---- private constants -------------------------------------------------------------------------- */
#define GP_PI 3.14159265358979323846

/* System parameters (S1D, S3D; PrmGrpNo 0 unless noted). */
#define GP_S3D_GROUP_MASK 0          /* S3D 0; the axis mask of group g is S3D g */
#define GP_S3D_DUAL_ARM 3
#define GP_S3D_SHARED_BASE 4
#define GP_S3D_PFL 353               /* read with PrmGrpNo 1 */
#define GP_S1D_PERIOD_FIRST 261      /* 261 x 262 = interpolation period in ms */
#define GP_S1D_TASK_QTY_FIRST 305    /* 305 to 307 */
#define GP_FD_PFL 327                /* read with PrmGrpNo 1 */
#define GP_MF_DUAL_ARM 138           /* MFxG 138 of groups 3 and 4 */

/* Group parameters with the same number in every build (RCxG). */
#define GP_RC_MODEL_CODE 0
#define GP_RC_GOVERNOR 147
#define GP_RC_CORRECTION_FIRST 84    /* 84-91 source axis, 92-99 corrected axis, 100-107 divisor */
#define GP_RC_CORRECTION_COUNT 24

#define GP_MODEL_BAXIS_SLAVE 82
#define GP_MODEL_ZORV_ARM 164

/* Per-axis runs whose numbers moved between the current and the previous numbering. The gear
 * numerators and denominators are read as one run; the denominators start at
 * GP_GEAR_DEN_OFFSET within it. */
#if VELKOR_PARAM_NUMBERING == VELKOR_PARAM_NUMBERING_CURRENT
#define GP_RC_GEAR_FIRST 1090
#define GP_GEAR_DEN_OFFSET 10
#define GP_GEAR_RUN 20
#define GP_SV_ENCODER_FIRST 30
#define GP_RC_MAX_SPEED_FIRST 1070
#define GP_RC_PULSE_MAX_FIRST 1030
#define GP_RC_PULSE_MIN_FIRST 1040
#else
#define GP_RC_GEAR_FIRST 972
#define GP_GEAR_DEN_OFFSET 8
#define GP_GEAR_RUN 16
#define GP_SV_ENCODER_FIRST 24
#define GP_RC_MAX_SPEED_FIRST 956
#define GP_RC_PULSE_MAX_FIRST 924
#define GP_RC_PULSE_MIN_FIRST 932
#endif

/* The dual-arm answer needs MFxG 138 of groups 3 and 4 to be 1, or only readable. */
#if VELKOR_ZORV_DECISION == VELKOR_ZORV_DECISION_ALL_FIVE
#define GP_ZORV_NEEDS_MF TRUE
#else
#define GP_ZORV_NEEDS_MF FALSE
#endif

/* Whether this build reads the PFL flag; without it the answer is always FALSE. */
#if VELKOR_USE_PFL
#define GP_READS_PFL TRUE
#else
#define GP_READS_PFL FALSE
#endif

#if VELKOR_PARAM_SOURCE == VELKOR_PARAM_SOURCE_PRM_FILES
/* Where one parameter class lives in the *.PRM files. A group class's tag is the prefix, the
 * controller's group number and "G" ("RC1G"); a system class's tag is the prefix itself. */
typedef struct {
    UINT32 prmKind;
    const char *tagPrefix;
    BOOL bGroupClass;
    const char *fileName;
} GP_PRM_FILE_SOURCE;

static const GP_PRM_FILE_SOURCE gpPrmFileSources[] = {
    {NX_PRM_S1D, "S1D", FALSE, "SD.PRM"},
    {NX_PRM_S3D, "S3D", FALSE, "SD.PRM"},
    {NX_PRM_SVxG, "SV", TRUE, "SV.PRM"},
    {NX_PRM_RCxG, "RC", TRUE, "RC.PRM"},
    {NX_PRM_ROxG, "RO", TRUE, "RO.PRM"},
    {NX_PRM_MFxG, "MF", TRUE, "MF.PRM"},
};
#define GP_PRM_FILE_SOURCE_COUNT ((int)(sizeof(gpPrmFileSources) / sizeof(gpPrmFileSources[0])))

#define GP_TAG_SIZE 24       /* "RC" + 10 digits + "G" + NUL fits with room */

static STATUS prvFetchStretch(UINT32 prmKind, UINT32 prmGrpNo, UINT32 firstPrmNo, int count,
                               LONG *values);
#endif

static BOOL prvIsCacheGroup(int ctrlGrp);
static STATUS prvReadParameter(UINT32 prmKind, UINT32 prmGrpNo, UINT32 prmNo, LONG *value);
static STATUS prvCopyGearRow(int ctrlGrp, INT32 *gn, INT32 *gd, INT32 *er);

/* ---- exported cache ------------------------------------------------------------------------------ */
BOOL GP_bGearDataReady[GP_CACHE_GROUPS];
INT32 GP_gearNumerator[GP_CACHE_GROUPS][GP_AXES_PER_GROUP];
INT32 GP_gearDenominator[GP_CACHE_GROUPS][GP_AXES_PER_GROUP];
INT32 GP_encoderResolution[GP_CACHE_GROUPS][GP_AXES_PER_GROUP];

/* ---- reading path --------------------------------------------------------------------------------- */
STATUS gp_readParameterRun(UINT32 prmKind, UINT32 prmGrpNo, UINT32 firstPrmNo, int count,
                           LONG *values)
{
    NX_GET_SYS_PRM_SEND_DATA records[GP_MAX_BATCH];
    int i;

    /* A run longer than the record array becomes an empty batch, which the batch read refuses
     * like a run of no values or no value array. */
    if (count > GP_MAX_BATCH)
        count = 0;
    for (i = 0; i < count; i++)
    {
        records[i].PrmKind = prmKind;
        records[i].PrmGrpNo = prmGrpNo;
        records[i].PrmNo = firstPrmNo + (UINT32)i;
    }
    return gp_readParameterBatch(records, values, count);
}

/* -------------------------------------------------------------------------------------------------- */
#if VELKOR_PARAM_SOURCE == VELKOR_PARAM_SOURCE_SDK
STATUS gp_readParameterBatch(NX_GET_SYS_PRM_SEND_DATA *records, LONG *values, int count)
{
    if (records == NULL || values == NULL || count < 1)
        return 1;
    return (nxGetSystemPrm(records, values, count) == 0) ? 0 : 1;
}
#else
STATUS gp_readParameterBatch(NX_GET_SYS_PRM_SEND_DATA *records, LONG *values, int count)
{
    int first;
    int next;

    if (records == NULL || values == NULL || count < 1)
        return 1;
    /* One file read per stretch of consecutive numbers of one class and group. */
    for (first = 0; first < count; first = next)
    {
        next = first + 1;
        while (next < count && records[next].PrmKind == records[first].PrmKind &&
               records[next].PrmGrpNo == records[first].PrmGrpNo &&
               records[next].PrmNo == records[first].PrmNo + (UINT32)(next - first))
        {
            next++;
        }
        if (prvFetchStretch(records[first].PrmKind, records[first].PrmGrpNo, records[first].PrmNo,
                             next - first, &values[first]) != 0)
        {
            return 1;
        }
    }
    return 0;
}
#endif

/* ---- configuration getters ---------------------------------------------------------------------- */
int GP_dec2bin(int num)
{
    UINT32 bits = (UINT32)num;
    int ones = 0;
    int i;

    for (i = 0; i < 32; i++)
        ones += (int)((bits >> i) & 1u);
    return ones;
}

/* -------------------------------------------------------------------------------------------------- */
int GP_getNumberOfGroups(void)
{
    LONG mask;

    if (prvReadParameter(NX_PRM_S3D, 0, GP_S3D_GROUP_MASK, &mask) != 0)
        return -1;
    return GP_dec2bin(mask);
}

/* -------------------------------------------------------------------------------------------------- */
int GP_getNumberOfAxes(int ctrlGrp)
{
    LONG mask;

    if (ctrlGrp < 0 || prvReadParameter(NX_PRM_S3D, 0, (UINT32)ctrlGrp + 1, &mask) != 0)
        return -1;
    return GP_dec2bin(mask);
}

/* -------------------------------------------------------------------------------------------------- */
STATUS GP_getInterpolationPeriod(UINT16 *periodInMilliseconds)
{
    LONG factors[2];

    /* The first call of the module's life validates the controller setup (and may not return). */
    GP_Controller_CheckSetup();

    if (gp_readParameterRun(NX_PRM_S1D, 0, GP_S1D_PERIOD_FIRST, 2, factors) != 0)
        return 1;
    /* Only the low 16 bits of the product are kept; unsigned arithmetic keeps them exact. */
    *periodInMilliseconds = (UINT16)((UINT32)factors[0] * (UINT32)factors[1]);
    return 0;
}

/* -------------------------------------------------------------------------------------------------- */
STATUS GP_getQtyOfAllowedTasks(TASK_QTY_INFO *taskInfo)
{
    LONG qty[3];

    if (gp_readParameterRun(NX_PRM_S1D, 0, GP_S1D_TASK_QTY_FIRST, 3, qty) != 0)
        return 1;
    taskInfo->qtyOfOutFiles = (UINT32)qty[0];
    taskInfo->qtyOfHighPriorityTasks = (UINT32)qty[1];
    taskInfo->qtyOfNormalPriorityTasks = (UINT32)qty[2];
    return 0;
}

/* -------------------------------------------------------------------------------------------------- */
float GP_getGovForIncMotion(int ctrlGrp)
{
    LONG governor;

    if (prvReadParameter(NX_PRM_RCxG, (UINT32)ctrlGrp + 1, GP_RC_GOVERNOR, &governor) != 0)
        return -1.0f;
    return (float)governor / 100.0f;
}

/* -------------------------------------------------------------------------------------------------- */
STATUS GP_isBaxisSlave(int ctrlGrp, BOOL *bBaxisIsSlave)
{
    LONG modelCode;

    if (prvReadParameter(NX_PRM_RCxG, (UINT32)ctrlGrp + 1, GP_RC_MODEL_CODE, &modelCode) != 0)
        return 1;
    *bBaxisIsSlave = (modelCode == GP_MODEL_BAXIS_SLAVE) ? TRUE : FALSE;
    return 0;
}

/* -------------------------------------------------------------------------------------------------- */
STATUS GP_isZorvRobot(BOOL *bIsZorv)
{
    LONG firstArm, secondArm, dualArm, mfGroup3, mfGroup4;
    BOOL bArms;
    BOOL bMf;

    if (prvReadParameter(NX_PRM_RCxG, 1, GP_RC_MODEL_CODE, &firstArm) != 0 ||
        prvReadParameter(NX_PRM_RCxG, 2, GP_RC_MODEL_CODE, &secondArm) != 0 ||
        prvReadParameter(NX_PRM_S3D, 0, GP_S3D_DUAL_ARM, &dualArm) != 0 ||
        prvReadParameter(NX_PRM_MFxG, 3, GP_MF_DUAL_ARM, &mfGroup3) != 0 ||
        prvReadParameter(NX_PRM_MFxG, 4, GP_MF_DUAL_ARM, &mfGroup4) != 0)
    {
        return 1;
    }
    bArms = (firstArm == GP_MODEL_ZORV_ARM && secondArm == GP_MODEL_ZORV_ARM && dualArm == 1);
    bMf = (mfGroup3 == 1 && mfGroup4 == 1);
    *bIsZorv = (bArms && (bMf || !GP_ZORV_NEEDS_MF)) ? TRUE : FALSE;
    return 0;
}

/* -------------------------------------------------------------------------------------------------- */
STATUS GP_isSharedBaseAxis(BOOL *bIsSharedBaseAxis)
{
    LONG dualArm, sharedBase, mfGroup3, mfGroup4;

    if (prvReadParameter(NX_PRM_S3D, 0, GP_S3D_DUAL_ARM, &dualArm) != 0 ||
        prvReadParameter(NX_PRM_S3D, 0, GP_S3D_SHARED_BASE, &sharedBase) != 0 ||
        prvReadParameter(NX_PRM_MFxG, 3, GP_MF_DUAL_ARM, &mfGroup3) != 0 ||
        prvReadParameter(NX_PRM_MFxG, 4, GP_MF_DUAL_ARM, &mfGroup4) != 0)
    {
        return 1;
    }
    *bIsSharedBaseAxis =
        (dualArm == 1 && sharedBase == 1 && mfGroup3 == 1 && mfGroup4 == 1) ? TRUE : FALSE;
    return 0;
}

/* -------------------------------------------------------------------------------------------------- */
STATUS GP_isPflEnabled(BOOL *bIsPflEnabled)
{
    LONG fdPfl, s3dPfl;

    *bIsPflEnabled = FALSE;
    if (!GP_READS_PFL)
        return 0;
    if (prvReadParameter(NX_PRM_FD, 1, GP_FD_PFL, &fdPfl) != 0)
        return 1;
    if (prvReadParameter(NX_PRM_S3D, 1, GP_S3D_PFL, &s3dPfl) != 0)
        return 1;
    *bIsPflEnabled = (fdPfl > 0 && s3dPfl > 0) ? TRUE : FALSE;
    return 0;
}

/* ---- axis conversion data and limits ---------------------------------------------------------------- */
STATUS GP_getGbNumeratorAndDenominator(int ctrlGrp, INT32 *gn, INT32 *gb)
{
    LONG gear[GP_GEAR_RUN];
    int axis;

    if (gp_readParameterRun(NX_PRM_RCxG, (UINT32)ctrlGrp + 1, GP_RC_GEAR_FIRST, GP_GEAR_RUN,
                            gear) != 0)
    {
        return 1;
    }
    for (axis = 0; axis < GP_AXES_PER_GROUP; axis++)
    {
        gn[axis] = gear[axis];
        gb[axis] = gear[GP_GEAR_DEN_OFFSET + axis];
    }
    return 0;
}

/* -------------------------------------------------------------------------------------------------- */
STATUS GP_getEncoderResolution(int ctrlGrp, INT32 *er)
{
    return gp_readParameterRun(NX_PRM_SVxG, (UINT32)ctrlGrp + 1, GP_SV_ENCODER_FIRST,
                               GP_AXES_PER_GROUP, er);
}

/* -------------------------------------------------------------------------------------------------- */
STATUS GP_populateGearEncoderData(int ctrlGrp)
{
    if (!prvIsCacheGroup(ctrlGrp))
        return 1;
    if (GP_getGbNumeratorAndDenominator(ctrlGrp, GP_gearNumerator[ctrlGrp],
                                        GP_gearDenominator[ctrlGrp]) != 0)
    {
        return 1;
    }
    if (GP_getEncoderResolution(ctrlGrp, GP_encoderResolution[ctrlGrp]) != 0)
        return 1;
    GP_bGearDataReady[ctrlGrp] = TRUE;
    return 0;
}

/* -------------------------------------------------------------------------------------------------- */
STATUS GP_getPulseToRad(int ctrlGrp, PULSE_TO_RAD *PulseToRad)
{
    INT32 gn[GP_AXES_PER_GROUP], gd[GP_AXES_PER_GROUP], er[GP_AXES_PER_GROUP];
    int axis;

    if (prvCopyGearRow(ctrlGrp, gn, gd, er) != 0)
        return 1;
    for (axis = 0; axis < GP_AXES_PER_GROUP; axis++)
    {
        float pulsesPerRad = 0.0f;

        /* Not rotary (gd = gn), no data, or a zero numerator that would divide by zero. */
        if (gd[axis] != 0 && er[axis] != 0 && gd[axis] != gn[axis] && gn[axis] != 0)
        {
            float ratio = (float)gn[axis] / (float)gd[axis];
            pulsesPerRad = (float)(1.0 / (((double)ratio / (double)er[axis]) * 2.0 * GP_PI));
            if (pulsesPerRad < 0.0f)
                pulsesPerRad = -pulsesPerRad;
        }
        PulseToRad->PtoR[axis] = pulsesPerRad;
    }
    return 0;
}

/* -------------------------------------------------------------------------------------------------- */
STATUS GP_getPulseToMeter(int ctrlGrp, PULSE_TO_METER *PulseToMeter)
{
    INT32 gn[GP_AXES_PER_GROUP], gd[GP_AXES_PER_GROUP], er[GP_AXES_PER_GROUP];
    int axis;

    if (prvCopyGearRow(ctrlGrp, gn, gd, er) != 0)
        return 1;
    for (axis = 0; axis < GP_AXES_PER_GROUP; axis++)
    {
        float pulsesPerMeter = 0.0f;
        BOOL bRotary = (gd[axis] != 0 && gd[axis] != gn[axis]);

        if (!bRotary && gn[axis] != 0 && er[axis] != 0)
        {
            double metersPerPulse =
                ((double)(float)gn[axis] / 1000000.0) / (double)(float)er[axis];
            pulsesPerMeter = (float)(1.0 / metersPerPulse);
            if (pulsesPerMeter < 0.0f)
                pulsesPerMeter = -pulsesPerMeter;
        }
        PulseToMeter->PtoM[axis] = pulsesPerMeter;
    }
    return 0;
}

/* -------------------------------------------------------------------------------------------------- */
STATUS GP_getAxisMotionType(int ctrlGrp, AXIS_MOTION_TYPE *axisType)
{
    INT32 gn[GP_AXES_PER_GROUP], gd[GP_AXES_PER_GROUP], er[GP_AXES_PER_GROUP];
    int axis;

    if (prvCopyGearRow(ctrlGrp, gn, gd, er) != 0)
        return 1;
    for (axis = 0; axis < GP_AXES_PER_GROUP; axis++)
    {
        axisType->type[axis] =
            (gn[axis] == gd[axis] || gd[axis] == 0) ? AXIS_LINEAR : AXIS_ROTATION;
    }
    return 0;
}

/* -------------------------------------------------------------------------------------------------- */
STATUS GP_getFBPulseCorrection(int ctrlGrp, FB_PULSE_CORRECTION_DATA *correctionData)
{
    LONG slots[GP_RC_CORRECTION_COUNT];
    int i;

    if (gp_readParameterRun(NX_PRM_RCxG, (UINT32)ctrlGrp + 1, GP_RC_CORRECTION_FIRST,
                            GP_RC_CORRECTION_COUNT, slots) != 0)
    {
        return 1;
    }
    for (i = 0; i < GP_AXES_PER_GROUP; i++)
    {
        LONG sourceAxis = slots[i];                         /* 1-based, 0 = none */
        LONG correctedAxis = slots[GP_AXES_PER_GROUP + i];  /* 1-based */
        LONG divisor = slots[2 * GP_AXES_PER_GROUP + i];
        FB_AXIS_CORRECTION *slot = &correctionData->correction[i];

        /* Only a slot whose two axes exist and whose divisor is usable may be applied: the
         * driver indexes its pulse arrays with these axes. */
        slot->bValid = (sourceAxis >= 1 && sourceAxis <= GP_AXES_PER_GROUP &&
                        correctedAxis >= 1 && correctedAxis <= GP_AXES_PER_GROUP && divisor != 0)
                           ? TRUE
                           : FALSE;
        /* 0-based; the subtraction wraps instead of overflowing for any value read. */
        slot->ulSourceAxis = (INT32)((UINT32)sourceAxis - 1u);
        slot->ulCorrectionAxis = (INT32)((UINT32)correctedAxis - 1u);
        slot->fCorrectionRatio = (divisor != 0) ? 1000.0f / (float)divisor : 0.0f;
    }
    return 0;
}

/* -------------------------------------------------------------------------------------------------- */
STATUS GP_getMaxIncPerIpCycle(int ctrlGrp, int interpolationPeriodInMilliseconds,
                              MAX_INCREMENT_INFO *mip)
{
    LONG maxSpeed[GP_AXES_PER_GROUP];
    int axis;

    if (gp_readParameterRun(NX_PRM_RCxG, (UINT32)ctrlGrp + 1, GP_RC_MAX_SPEED_FIRST,
                            GP_AXES_PER_GROUP, maxSpeed) != 0)
    {
        return 1;
    }
    for (axis = 0; axis < GP_AXES_PER_GROUP; axis++)
    {
        /* Pulses per second x milliseconds in 64 bits (exact in a double), then to pulses per
         * period, truncated toward zero and kept within what the record can hold. */
        int64_t product = (int64_t)maxSpeed[axis] * (int64_t)interpolationPeriodInMilliseconds;
        double increment = (double)product * 0.001;

        if (increment <= 0.0)
            mip->maxIncrement[axis] = 0;
        else if (increment >= 4294967295.0)
            mip->maxIncrement[axis] = 0xFFFFFFFFu;
        else
            mip->maxIncrement[axis] = (UINT32)increment;
    }
    return 0;
}

/* -------------------------------------------------------------------------------------------------- */
STATUS GP_getJointPulseLimits(int ctrlGrp, JOINT_PULSE_LIMITS *jointPulseLimits)
{
    if (gp_readParameterRun(NX_PRM_RCxG, (UINT32)ctrlGrp + 1, GP_RC_PULSE_MAX_FIRST,
                            GP_AXES_PER_GROUP, jointPulseLimits->maxLimit) != 0)
    {
        return 1;
    }
    if (gp_readParameterRun(NX_PRM_RCxG, (UINT32)ctrlGrp + 1, GP_RC_PULSE_MIN_FIRST,
                            GP_AXES_PER_GROUP, jointPulseLimits->minLimit) != 0)
    {
        return 1;
    }
    return 0;
}

/* -------------------------------------------------------------------------------------------------- */
STATUS GP_getJointVelocityLimits(int ctrlGrp, JOINT_ANGULAR_VELOCITY_LIMITS *jointVelocityLimits)
{
    LONG maxSpeed[GP_AXES_PER_GROUP];
    INT32 gn[GP_AXES_PER_GROUP], gd[GP_AXES_PER_GROUP], er[GP_AXES_PER_GROUP];
    int axis;

    if (!prvIsCacheGroup(ctrlGrp))
        return 1;
    if (gp_readParameterRun(NX_PRM_RCxG, (UINT32)ctrlGrp + 1, GP_RC_MAX_SPEED_FIRST,
                            GP_AXES_PER_GROUP, maxSpeed) != 0)
    {
        return 1;
    }
    if (prvCopyGearRow(ctrlGrp, gn, gd, er) != 0)
        return 1;
    for (axis = 0; axis < GP_AXES_PER_GROUP; axis++)
    {
        INT32 limit = 0;

        if (er[axis] != 0 && gd[axis] != 0)
        {
            /* Degrees per pulse: 360 degrees per er pulses, through the gear ratio gn / gd.
             * Formed in floating point so a numerator below the resolution does not give 0. */
            double axisResolution = 360.0 * (double)gn[axis] / ((double)er[axis] * (double)gd[axis]);
            double degreesPerSecond = (double)maxSpeed[axis] * axisResolution;

            if (degreesPerSecond >= 2147483647.0)
                limit = 2147483647;
            else if (degreesPerSecond <= -2147483648.0)
                limit = (INT32)(-2147483647 - 1);
            else
                limit = (INT32)degreesPerSecond;
        }
        jointVelocityLimits->maxLimit[axis] = limit;
    }
    return 0;
}

/* ---- private functions -------------------------------------------------------------------------- */
/* A ctrlGrp that has a row in the gear and encoder cache. */
static BOOL prvIsCacheGroup(int ctrlGrp)
{
    return (ctrlGrp >= 0 && ctrlGrp < GP_CACHE_GROUPS) ? TRUE : FALSE;
}

/* -------------------------------------------------------------------------------------------------- */
/* One parameter in a read of its own. */
static STATUS prvReadParameter(UINT32 prmKind, UINT32 prmGrpNo, UINT32 prmNo, LONG *value)
{
    return gp_readParameterRun(prmKind, prmGrpNo, prmNo, 1, value);
}

/* -------------------------------------------------------------------------------------------------- */
/* Copies the group's cache row, filling it first when it is still empty. */
static STATUS prvCopyGearRow(int ctrlGrp, INT32 *gn, INT32 *gd, INT32 *er)
{
    int axis;

    if (!prvIsCacheGroup(ctrlGrp))
        return 1;
    if (!GP_bGearDataReady[ctrlGrp] && GP_populateGearEncoderData(ctrlGrp) != 0)
        return 1;
    for (axis = 0; axis < GP_AXES_PER_GROUP; axis++)
    {
        gn[axis] = GP_gearNumerator[ctrlGrp][axis];
        gd[axis] = GP_gearDenominator[ctrlGrp][axis];
        er[axis] = GP_encoderResolution[ctrlGrp][axis];
    }
    return 0;
}

#if VELKOR_PARAM_SOURCE == VELKOR_PARAM_SOURCE_PRM_FILES
/* -------------------------------------------------------------------------------------------------- */
/* Reads count consecutive values of one class and group from its parameter file. */
static STATUS prvFetchStretch(UINT32 prmKind, UINT32 prmGrpNo, UINT32 firstPrmNo, int count,
                               LONG *values)
{
    char tag[GP_TAG_SIZE];
    int i;

    /* The reader takes a non-negative int for the first number. */
    if (firstPrmNo > 0x7FFFFFFFu)
        return 1;
    for (i = 0; i < GP_PRM_FILE_SOURCE_COUNT; i++)
    {
        const GP_PRM_FILE_SOURCE *source = &gpPrmFileSources[i];

        if (source->prmKind != prmKind)
            continue;
        if (source->bGroupClass)
            sprintf(tag, "%s%uG", source->tagPrefix, (unsigned int)prmGrpNo);
        else
            strcpy(tag, source->tagPrefix);
        return (GP_fetchParams(tag, (int)firstPrmNo, count, source->fileName, values) == 0) ? 0 : 1;
    }
    return 1; /* a class the parameter files do not carry */
}
#endif
