/* CtrlGroup.cpp - control groups and unit conversion (Ros_CtrlGroup_).
 *
 * Contract.
 * - Records: builds the CtrlGroup records (CtrlGroup.h) from the robot parameter library. Each is
 *   built once, in the start-up task, before any other driver task exists; a record that cannot
 *   be completed is freed at once and NULL returned. The fields written here are not changed
 *   afterwards, so the reads and conversions below run from any task without a lock: they read
 *   only those fields and write only the caller's arrays.
 * - Tasks and locks: none of its own. Creation makes the group's queue lock (nxSemBCreate, full).
 * - Settings: VELKOR_GROUP_ID_SCAN_LAST (last id of the group-id scan), VELKOR_POSITION_READ_IDS
 *   (ids the position reads accept), VELKOR_VELOCITY_SOURCE (speed from the speed-feedback
 *   registers or from the servo feedback), VELKOR_SERVO_SPEED_MAX_GROUP (highest group number
 *   with a servo-feedback speed), VELKOR_GOV_SCALING (maximum increments scaled by the speed
 *   governor at creation).
 * - Console: the creation report of every group ("axisType[%d]: ", "pulse->unit[%d]: ",
 *   "maxInc[%d] ...", "maxSpeed[%d] ..."), a line for each reason a group is refused, and the
 *   texts of failed position and register-speed reads. No alarms, no outputs.
 * - Arithmetic guards: a group has at most 8 axes and a positive interpolation period, or it is
 *   not built; corrections are applied only for valid slots whose axes lie in 0..7; a register
 *   pair is one signed 32-bit value; every conversion to a 32-bit pulse value saturates (a value
 *   that is not a number gives 0).
 * - Results: BOOL TRUE on success; out arrays of the reads are zeroed first.
 */
#include "velkor_config.h"
#include "nx_port.h"

#include "CtrlGroup.h"

#include "params/getParameters.h"

/* ---- private constants and prototypes ----------------------------------------------------------- */
#define ROBOT_ID_LAST 3 /* R1..R4 are the ids 0..3 in every numbering */
#define RAD_PER_DEGREE 0.0174533 /* as the register speed scaling uses it */

static LONG prvSaturateToLong(double value);
static BOOL prvIsReadableId(NX_GRP_ID_TYPE groupId);
static BOOL prvReadPulses(const CtrlGroup *ctrlGroup,
                          int (*readFn)(NX_CTRL_GRP_SEND_DATA *, NX_PULSE_POS_RSP_DATA *),
                          const char *failFormat, LONG pulsePos[ROS_AXES_PER_GROUP]);
static float prvUnitFactor(const CtrlGroup *ctrlGroup, int axis);
static LONG prvToPulses(float rosValue, float factor);
static int prvMapJoints(const CtrlGroup *ctrlGroup, int axisOf[ROS_AXES_PER_GROUP],
                        float factorOf[ROS_AXES_PER_GROUP]);
static void prvApplyCorrections(const CtrlGroup *ctrlGroup, LONG pulses[ROS_AXES_PER_GROUP]);
static BOOL prvReadParameters(CtrlGroup *ctrlGroup, float interpolPeriod, BOOL *bIsBaxisSlave);
#if VELKOR_GOV_SCALING
static BOOL prvScaleByGovernor(CtrlGroup *ctrlGroup);
#endif
static void prvSetMaxSpeeds(CtrlGroup *ctrlGroup, float interpolPeriod);
static void prvPrintReport(const CtrlGroup *ctrlGroup);

/* Group ids whose positions the controller can read: inclusive {first, last} pairs. */
static const int positionReadIds[][2] = VELKOR_POSITION_READ_IDS;

/* ------------------------------------------------------------------------------------------------
 * A group that cannot be completed is freed again after its report, so the console shows all that
 * could be read. */
CtrlGroup *Ros_CtrlGroup_Create(int groupNo, BOOL bIsLastGrpToInit, float interpolPeriod)
{
    CtrlGroup *ctrlGroup;
    BOOL bInitOk;
    BOOL bIsBaxisSlave = FALSE;
    int numAxes;
    int i;

    numAxes = GP_getNumberOfAxes(groupNo);
    if (numAxes <= 0)
        return NULL;

    /* Every per-axis array holds 8 axes, and the speed limits divide by the period. */
    if (numAxes > ROS_AXES_PER_GROUP)
    {
        printf("ERROR: Control group %d has %d axes; at most %d are supported\r\n", groupNo, numAxes,
               ROS_AXES_PER_GROUP);
        return NULL;
    }
    if (!(interpolPeriod > 0.0f))
    {
        printf("ERROR: Control group %d not created: the interpolation period is %.3f ms\r\n", groupNo,
               (double)interpolPeriod);
        return NULL;
    }

    ctrlGroup = (CtrlGroup *)nxMalloc(sizeof(CtrlGroup));
    if (ctrlGroup == NULL)
        return NULL;
    memset(ctrlGroup, 0, sizeof(CtrlGroup));

    ctrlGroup->groupNo = groupNo;
    ctrlGroup->numAxes = numAxes;
    ctrlGroup->groupId = Ros_CtrlGroup_FindGrpId(groupNo);
    ctrlGroup->tool = 0;

    bInitOk = prvReadParameters(ctrlGroup, interpolPeriod, &bIsBaxisSlave);

    /* Without the registers the group still works, only without a feedback speed. */
    if (GP_getFeedbackSpeedMRegisterAddresses(groupNo, TRUE, bIsLastGrpToInit,
                                              &ctrlGroup->speedFeedbackRegisterAddress) != OK)
        ctrlGroup->speedFeedbackRegisterAddress.bFeedbackSpeedEnabled = FALSE;

    ctrlGroup->bIsBaxisSlave = (numAxes == 5 && bIsBaxisSlave) ? TRUE : FALSE;

    for (i = 0; i < ROS_AXES_PER_GROUP; i++)
    {
        if (ctrlGroup->maxInc.maxIncrement[i] == 0)
            ctrlGroup->axisType.type[i] = AXIS_INVALID;
    }

    ctrlGroup->inc_q.q_lock = nxSemBCreate(0, SEM_FULL);
    if (ctrlGroup->inc_q.q_lock == NULL)
    {
        printf("ERROR: Control group %d not created: its queue lock could not be created\r\n", groupNo);
        bInitOk = FALSE;
    }

#if VELKOR_GOV_SCALING
    /* After the axis types are settled: an axis the governor scales to 0 keeps its type. */
    if (!prvScaleByGovernor(ctrlGroup))
        bInitOk = FALSE;
#endif

    prvSetMaxSpeeds(ctrlGroup, interpolPeriod);

    prvPrintReport(ctrlGroup);

    ctrlGroup->tidAddToIncQueue = NO_TASK;

    if (!bInitOk)
    {
        nxFree(ctrlGroup);
        return NULL;
    }
    return ctrlGroup;
}

/* ------------------------------------------------------------------------------------------------ */
NX_GRP_ID_TYPE Ros_CtrlGroup_FindGrpId(int groupNo)
{
    NX_GRP_ID_TYPE grpId;

    for (grpId = 0; grpId <= VELKOR_GROUP_ID_SCAN_LAST; grpId++)
    {
        if (nxCtrlGrpId2GrpNo(grpId) == groupNo)
            return grpId;
    }
    return NX_GRP_ID_NONE;
}

/* ------------------------------------------------------------------------------------------------ */
BOOL Ros_CtrlGroup_GetPulsePosCmd(const CtrlGroup *ctrlGroup, LONG pulsePos[ROS_AXES_PER_GROUP])
{
    if (!prvReadPulses(ctrlGroup, nxGetPulsePos, "Failed to get pulse position (command): %u\n",
                       pulsePos))
        return FALSE;

    /* A slave B axis: the command position is reported with the difference of joints 2 and 1
     * added to joint 3, in ROS units, then truncated back to whole pulses. */
    if (ctrlGroup->bIsBaxisSlave)
    {
        float rosPos[ROS_AXES_PER_GROUP];
        memset(rosPos, 0, sizeof(rosPos));
        Ros_CtrlGroup_ConvertToRosPos(ctrlGroup, pulsePos, rosPos);
        rosPos[3] += rosPos[2] - rosPos[1];
        Ros_CtrlGroup_ConvertToKelbPos(ctrlGroup, rosPos, pulsePos);
    }
    return TRUE;
}

/* ------------------------------------------------------------------------------------------------ */
BOOL Ros_CtrlGroup_GetFBPulsePos(const CtrlGroup *ctrlGroup, LONG pulsePos[ROS_AXES_PER_GROUP])
{
    if (!prvReadPulses(ctrlGroup, nxGetFBPulsePos, "Failed to get pulse feedback position: %u\n",
                       pulsePos))
        return FALSE;
    prvApplyCorrections(ctrlGroup, pulsePos);
    return TRUE;
}

/* ------------------------------------------------------------------------------------------------ */
#if VELKOR_VELOCITY_SOURCE == VELKOR_VELOCITY_SOURCE_REGISTERS
/* From the speed-feedback registers: per axis a low and a high 16-bit word that together hold a
 * signed 32-bit speed, in 0.0001 degree/s on a rotation axis and in micrometres/s on a linear
 * axis. No coupling correction applies to them. */
BOOL Ros_CtrlGroup_GetFBServoSpeed(const CtrlGroup *ctrlGroup, LONG pulseSpeed[ROS_AXES_PER_GROUP])
{
    NX_IO_INFO registerInfo[ROS_AXES_PER_GROUP * 2];
    USHORT registerValues[ROS_AXES_PER_GROUP * 2];
    int status;
    int i;

    memset(pulseSpeed, 0, sizeof(LONG) * ROS_AXES_PER_GROUP);
    if (!ctrlGroup->speedFeedbackRegisterAddress.bFeedbackSpeedEnabled)
        return FALSE;

    for (i = 0; i < ROS_AXES_PER_GROUP; i++)
    {
        registerInfo[i * 2].ulAddr = ctrlGroup->speedFeedbackRegisterAddress.cioAddressForAxis[i][0];
        registerInfo[i * 2 + 1].ulAddr = ctrlGroup->speedFeedbackRegisterAddress.cioAddressForAxis[i][1];
    }
    memset(registerValues, 0, sizeof(registerValues));
    status = nxReadIO(registerInfo, registerValues, ROS_AXES_PER_GROUP * 2);
    if (status != 0)
    {
        printf("Failed to get pulse feedback speed: %u\n", (unsigned int)status);
        return FALSE;
    }

    for (i = 0; i < ROS_AXES_PER_GROUP; i++)
    {
        ULONG word = ((ULONG)registerValues[i * 2 + 1] << 16) | (ULONG)registerValues[i * 2];
        /* Two's complement without relying on the implementation's unsigned-to-signed cast. */
        double value = (word & 0x80000000u) ? -(double)(~word) - 1.0 : (double)word;

        if (ctrlGroup->axisType.type[i] == AXIS_ROTATION)
            value = value / 10000.0 * RAD_PER_DEGREE * (double)ctrlGroup->pulseToRad.PtoR[i];
        else if (ctrlGroup->axisType.type[i] == AXIS_LINEAR)
            value = value / 1000000.0 * (double)ctrlGroup->pulseToMeter.PtoM[i];
        pulseSpeed[i] = prvSaturateToLong(value);
    }
    return TRUE;
}
#else
/* From the servo feedback: the velocity table holds 0.1 pulse/s per group number (not id); the
 * coupling corrections apply as for the feedback position. */
BOOL Ros_CtrlGroup_GetFBServoSpeed(const CtrlGroup *ctrlGroup, LONG pulseSpeed[ROS_AXES_PER_GROUP])
{
    NX_GRP_AXES_T velocity;
    LONG speed[ROS_AXES_PER_GROUP];
    int i;

    memset(pulseSpeed, 0, sizeof(LONG) * ROS_AXES_PER_GROUP);
    if (ctrlGroup->groupNo < 0 || ctrlGroup->groupNo > VELKOR_SERVO_SPEED_MAX_GROUP)
        return FALSE;

    memset(&velocity, 0, sizeof(velocity));
    if (nxSvsGetVelTrqFb(&velocity, NULL) != 0)
        return FALSE;

    for (i = 0; i < ROS_AXES_PER_GROUP; i++)
        speed[i] = prvSaturateToLong((double)velocity[ctrlGroup->groupNo][i] * 0.1);
    prvApplyCorrections(ctrlGroup, speed);
    for (i = 0; i < ROS_AXES_PER_GROUP; i++)
        pulseSpeed[i] = speed[i];
    return TRUE;
}
#endif

/* ------------------------------------------------------------------------------------------------ */
BOOL Ros_CtrlGroup_GetTorque(const CtrlGroup *ctrlGroup, double torqueValues[ROS_AXES_PER_GROUP])
{
    NX_GRP_AXES_T velocity;
    NX_TRQ_CTL_VAL torque;
    int i;

    memset(torqueValues, 0, sizeof(double) * ROS_AXES_PER_GROUP);
    /* The torque table has a row per group id; a group without one has no torque. */
    if (ctrlGroup->groupId < 0 || ctrlGroup->groupId >= NX_GRP_ROWS)
        return FALSE;

    memset(&velocity, 0, sizeof(velocity));
    memset(&torque, 0, sizeof(torque));
    torque.unit = TRQ_NEWTON_METER;
    if (nxSvsGetVelTrqFb(&velocity, &torque) != 0)
        return FALSE;

    for (i = 0; i < ROS_AXES_PER_GROUP; i++)
        torqueValues[i] = (double)torque.data[ctrlGroup->groupId][i] * 0.000001;
    return TRUE;
}

/* ------------------------------------------------------------------------------------------------ */
void Ros_CtrlGroup_ConvertToRosPos(const CtrlGroup *ctrlGroup, const LONG pulsePos[ROS_AXES_PER_GROUP],
                                   float rosPos[ROS_AXES_PER_GROUP])
{
    int axisOf[ROS_AXES_PER_GROUP];
    float factorOf[ROS_AXES_PER_GROUP];
    int numJoints = prvMapJoints(ctrlGroup, axisOf, factorOf);
    int joint;

    /* Only the joints the group maps are written; the caller's other entries stay. */
    for (joint = 0; joint < numJoints; joint++)
        rosPos[joint] = (float)((double)pulsePos[axisOf[joint]] / (double)factorOf[joint]);
}

/* ------------------------------------------------------------------------------------------------ */
void Ros_CtrlGroup_ConvertToKelbPos(const CtrlGroup *ctrlGroup, const float radPos[ROS_AXES_PER_GROUP],
                                    LONG pulsePos[ROS_AXES_PER_GROUP])
{
    int axisOf[ROS_AXES_PER_GROUP];
    float factorOf[ROS_AXES_PER_GROUP];
    int numJoints = prvMapJoints(ctrlGroup, axisOf, factorOf);
    int joint;

    /* Axes no joint maps to stay 0. */
    memset(pulsePos, 0, sizeof(LONG) * ROS_AXES_PER_GROUP);
    for (joint = 0; joint < numJoints; joint++)
        pulsePos[axisOf[joint]] = prvToPulses(radPos[joint], factorOf[joint]);
}

/* ------------------------------------------------------------------------------------------------ */
UCHAR Ros_CtrlGroup_GetAxisConfig(const CtrlGroup *ctrlGroup)
{
    UCHAR axisConfig = 0;
    int i;

    for (i = 0; i < ROS_AXES_PER_GROUP; i++)
    {
        if (ctrlGroup->axisType.type[i] != AXIS_INVALID)
            axisConfig |= (UCHAR)(1u << i);
    }
    return axisConfig;
}

/* ------------------------------------------------------------------------------------------------ */
BOOL Ros_CtrlGroup_IsRobot(const CtrlGroup *ctrlGroup)
{
    return ((unsigned int)ctrlGroup->groupId <= ROBOT_ID_LAST) ? TRUE : FALSE;
}

/* ---- private helpers ---------------------------------------------------------------------------- */
/* Truncates toward zero to a 32-bit value; out of range gives the nearest limit, NaN gives 0. */
static LONG prvSaturateToLong(double value)
{
    if (value != value)
        return 0;
    if (value >= (double)ROS_PULSE_MAX)
        return (LONG)ROS_PULSE_MAX;
    if (value <= (double)ROS_PULSE_MIN)
        return (LONG)ROS_PULSE_MIN;
    return (LONG)value;
}

/* ------------------------------------------------------------------------------------------------ */
static BOOL prvIsReadableId(NX_GRP_ID_TYPE groupId)
{
    unsigned int i;

    for (i = 0; i < sizeof(positionReadIds) / sizeof(positionReadIds[0]); i++)
    {
        if (groupId >= positionReadIds[i][0] && groupId <= positionReadIds[i][1])
            return TRUE;
    }
    return FALSE;
}

/* ------------------------------------------------------------------------------------------------
 * One position read (command or feedback) of a group: zeroes pulsePos first; FALSE with the
 * group-id text when the id cannot be read, or with failFormat and the SDK's result when the read
 * fails. */
static BOOL prvReadPulses(const CtrlGroup *ctrlGroup,
                          int (*readFn)(NX_CTRL_GRP_SEND_DATA *, NX_PULSE_POS_RSP_DATA *),
                          const char *failFormat, LONG pulsePos[ROS_AXES_PER_GROUP])
{
    NX_CTRL_GRP_SEND_DATA sendData;
    NX_PULSE_POS_RSP_DATA pulseData;
    int status;
    int i;

    memset(pulsePos, 0, sizeof(LONG) * ROS_AXES_PER_GROUP);
    if (!prvIsReadableId(ctrlGroup->groupId))
    {
        printf("Failed to get pulse feedback position\nInvalid groupId: %d\n", ctrlGroup->groupId);
        return FALSE;
    }

    memset(&sendData, 0, sizeof(sendData));
    memset(&pulseData, 0, sizeof(pulseData));
    sendData.sCtrlGrp = (SHORT)ctrlGroup->groupId;
    status = readFn(&sendData, &pulseData);
    if (status != 0)
    {
        printf(failFormat, (unsigned int)status);
        return FALSE;
    }

    for (i = 0; i < ROS_AXES_PER_GROUP; i++)
        pulsePos[i] = pulseData.lPos[i];
    return TRUE;
}

/* ------------------------------------------------------------------------------------------------ */
/* Pulses per ROS unit of one controller axis: per radian, per metre, or 1 for an invalid axis. */
static float prvUnitFactor(const CtrlGroup *ctrlGroup, int axis)
{
    switch (ctrlGroup->axisType.type[axis])
    {
    case AXIS_ROTATION:
        return ctrlGroup->pulseToRad.PtoR[axis];
    case AXIS_LINEAR:
        return ctrlGroup->pulseToMeter.PtoM[axis];
    default:
        return 1.0f;
    }
}

/* ------------------------------------------------------------------------------------------------ */
/* One ROS value in pulses: the value times its factor as a single-precision product, truncated
 * toward zero (and saturated). Formed in single precision, the product of a value the state stream
 * sent and its factor rounds back to the pulse count it came from. */
static LONG prvToPulses(float rosValue, float factor)
{
    float pulses = rosValue * factor;
    return prvSaturateToLong((double)pulses);
}

/* ------------------------------------------------------------------------------------------------
 * The ROS joint order of the group, for both conversions: for each ROS joint in turn, the
 * controller axis it is (axisOf) and that axis's pulses per ROS unit (factorOf). Returns the
 * number of joints mapped; entries from there on are not set.
 * - A 7-axis robot: the controller's seventh axis is the arm's third joint, and every factor is
 *   the axis's pulses per radian whatever its type.
 * - A robot with at most 5 axes: axes that do not exist are skipped, so the joints are packed to
 *   the front; the walk ends after numAxes joints or when it runs out of axes.
 * - Any other group: joint i is axis i, for all 8. */
static int prvMapJoints(const CtrlGroup *ctrlGroup, int axisOf[ROS_AXES_PER_GROUP],
                        float factorOf[ROS_AXES_PER_GROUP])
{
    static const int sevenAxisOrder[7] = {0, 1, 6, 2, 3, 4, 5};
    int joint;
    int axis;

    if (ctrlGroup->numAxes == 7 && Ros_CtrlGroup_IsRobot(ctrlGroup))
    {
        for (joint = 0; joint < 7; joint++)
        {
            axisOf[joint] = sevenAxisOrder[joint];
            factorOf[joint] = ctrlGroup->pulseToRad.PtoR[sevenAxisOrder[joint]];
        }
        return 7;
    }

    if (ctrlGroup->numAxes <= 5 && Ros_CtrlGroup_IsRobot(ctrlGroup))
    {
        axis = 0;
        for (joint = 0; joint < ctrlGroup->numAxes; joint++)
        {
            while (axis < ROS_AXES_PER_GROUP && ctrlGroup->axisType.type[axis] == AXIS_INVALID)
                axis++;
            if (axis >= ROS_AXES_PER_GROUP)
                break;
            axisOf[joint] = axis;
            factorOf[joint] = prvUnitFactor(ctrlGroup, axis);
            axis++;
        }
        return joint;
    }

    for (joint = 0; joint < ROS_AXES_PER_GROUP; joint++)
    {
        axisOf[joint] = joint;
        factorOf[joint] = prvUnitFactor(ctrlGroup, joint);
    }
    return ROS_AXES_PER_GROUP;
}

/* ------------------------------------------------------------------------------------------------ */
/* Removes the coupling of the group's axes from pulse values, slot by slot in slot order, so a
 * later slot sees the result of an earlier one. The product is formed in single precision and
 * truncated; the subtraction wraps like the controller's 32-bit pulse counters. */
static void prvApplyCorrections(const CtrlGroup *ctrlGroup, LONG pulses[ROS_AXES_PER_GROUP])
{
    int i;

    for (i = 0; i < ROS_AXES_PER_GROUP; i++)
    {
        const FB_AXIS_CORRECTION *corr = &ctrlGroup->correctionData.correction[i];
        INT32 src = corr->ulSourceAxis;
        INT32 dst = corr->ulCorrectionAxis;
        float amount;

        if (!corr->bValid)
            continue;
        if (src < 0 || src >= ROS_AXES_PER_GROUP || dst < 0 || dst >= ROS_AXES_PER_GROUP)
            continue;
        amount = (float)pulses[src] * corr->fCorrectionRatio;
        pulses[dst] = (LONG)((ULONG)pulses[dst] - (ULONG)prvSaturateToLong((double)amount));
    }
}

/* ------------------------------------------------------------------------------------------------
 * The group's data from the parameter library, in a fixed order: axis types, pulse factors,
 * coupling corrections, the largest increment per period (of the period in whole ms) and whether
 * the B axis is a slave (into *bIsBaxisSlave). Every read runs even after one failed; FALSE when
 * any did. */
static BOOL prvReadParameters(CtrlGroup *ctrlGroup, float interpolPeriod, BOOL *bIsBaxisSlave)
{
    int groupNo = ctrlGroup->groupNo;
    BOOL bReadOk = TRUE;

    if (GP_getAxisMotionType(groupNo, &ctrlGroup->axisType) != OK)
        bReadOk = FALSE;
    if (GP_getPulseToRad(groupNo, &ctrlGroup->pulseToRad) != OK)
        bReadOk = FALSE;
    if (GP_getPulseToMeter(groupNo, &ctrlGroup->pulseToMeter) != OK)
        bReadOk = FALSE;
    if (GP_getFBPulseCorrection(groupNo, &ctrlGroup->correctionData) != OK)
        bReadOk = FALSE;
    if (GP_getMaxIncPerIpCycle(groupNo, (int)interpolPeriod, &ctrlGroup->maxInc) != OK)
        bReadOk = FALSE;
    if (GP_isBaxisSlave(groupNo, bIsBaxisSlave) != OK)
        bReadOk = FALSE;
    return bReadOk;
}

#if VELKOR_GOV_SCALING
/* ------------------------------------------------------------------------------------------------
 * The governor limits the increments of this controller: each largest increment times the
 * group's governor factor, truncated toward zero (and kept inside 32 bits). FALSE, with nothing
 * scaled, when the factor cannot be read. */
static BOOL prvScaleByGovernor(CtrlGroup *ctrlGroup)
{
    float factor = GP_getGovForIncMotion(ctrlGroup->groupNo);
    int i;

    if (factor == -1.0f)
        return FALSE;
    for (i = 0; i < ROS_AXES_PER_GROUP; i++)
    {
        double scaled = (double)ctrlGroup->maxInc.maxIncrement[i] * (double)factor;
        if (!(scaled > 0.0))
            ctrlGroup->maxInc.maxIncrement[i] = 0;
        else if (scaled >= 4294967295.0)
            ctrlGroup->maxInc.maxIncrement[i] = 0xFFFFFFFFu;
        else
            ctrlGroup->maxInc.maxIncrement[i] = (UINT32)scaled;
    }
    return TRUE;
}
#endif

/* ------------------------------------------------------------------------------------------------
 * The speed limit of every joint: the largest increment per period as pulses per second, in ROS
 * units and joint order. */
static void prvSetMaxSpeeds(CtrlGroup *ctrlGroup, float interpolPeriod)
{
    LONG maxSpeedPulses[ROS_AXES_PER_GROUP];
    int i;

    for (i = 0; i < ROS_AXES_PER_GROUP; i++)
    {
        double pulsesPerSecond = (double)ctrlGroup->maxInc.maxIncrement[i] * 1000.0 / (double)interpolPeriod;
        maxSpeedPulses[i] = prvSaturateToLong(pulsesPerSecond);
    }
    Ros_CtrlGroup_ConvertToRosPos(ctrlGroup, maxSpeedPulses, ctrlGroup->maxSpeed);
}

/* ------------------------------------------------------------------------------------------------ */
static void prvPrintReport(const CtrlGroup *ctrlGroup)
{
    int i;
    const UINT32 *maxInc = ctrlGroup->maxInc.maxIncrement;
    const float *maxSpeed = ctrlGroup->maxSpeed;

    printf("axisType[%d]: ", ctrlGroup->groupNo);
    for (i = 0; i < ROS_AXES_PER_GROUP; i++)
    {
        if (ctrlGroup->axisType.type[i] == AXIS_LINEAR)
            printf("Lin\t");
        else if (ctrlGroup->axisType.type[i] == AXIS_ROTATION)
            printf("Rot\t");
        else
            printf("---\t");
    }
    printf(";\r\n");

    printf("pulse->unit[%d]: ", ctrlGroup->groupNo);
    for (i = 0; i < ROS_AXES_PER_GROUP; i++)
    {
        if (ctrlGroup->axisType.type[i] == AXIS_LINEAR)
            printf("%.4f\t", (double)ctrlGroup->pulseToMeter.PtoM[i]);
        else if (ctrlGroup->axisType.type[i] == AXIS_ROTATION)
            printf("%.4f\t", (double)ctrlGroup->pulseToRad.PtoR[i]);
        else
            printf("--\t");
    }
    printf(";\r\n");

    printf("maxInc[%d] (in kelbrin joint order): %d, %d, %d, %d, %d, %d, %d\r\n",
           ctrlGroup->groupNo, (int)maxInc[0], (int)maxInc[1], (int)maxInc[2], (int)maxInc[3],
           (int)maxInc[4], (int)maxInc[5], (int)maxInc[6]);
    printf("maxSpeed[%d] (in ros joint order): %.6f, %.6f, %.6f, %.6f, %.6f, %.6f, %.6f\r\n",
           ctrlGroup->groupNo, (double)maxSpeed[0], (double)maxSpeed[1], (double)maxSpeed[2],
           (double)maxSpeed[3], (double)maxSpeed[4], (double)maxSpeed[5], (double)maxSpeed[6]);
}
