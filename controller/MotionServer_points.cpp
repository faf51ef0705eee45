/* MotionServer_points.cpp - motion server: trajectory-point messages and the point mailbox
 * (Ros_MotionServer_).
 *
 * Contract.
 * - Messages: ROS_MSG_JOINT_TRAJ_PT_FULL (one point of one group) and
 *   ROS_MSG_KELB_JOINT_TRAJ_PT_FULL_EX (one point for each of up to four groups). Every message
 *   is answered with a motion reply (Ros_SimpleMsg_MotionReply) built into replyMsg; when a
 *   handler builds it more than once, the last one goes back. The handlers always return 0.
 * - Acceptance of a point, in order: motion-ready (else NOT_READY with the readiness sub-code), a
 *   group that exists (3004), validFields with time, position and velocity (3015), and a time
 *   whose milliseconds are a finite int (3016; the single-group message also needs a time below
 *   MAX_TRAJECTORY_TIME_LENGTH). Then sequence 0 starts a trajectory, a sequence above 0 goes to
 *   the mailbox, and a negative one is 3005.
 * - Starting a trajectory (sequence 0) first ends the group's previous trajectory as a stop does
 *   (Ros_MotionServer_DiscardTrajectory: queue and mailbox emptied, and IncMoveTask's backlog
 *   dropped once the controller has executed its last move), so the command position read next is
 *   where the old trajectory left the robot. The point is then checked on local copies: finite
 *   positions whose pulse values stay inside 32 bits (3012), every one of the 8 axes within
 *   START_POS_TOLERANCE pulses of the command position (3011) and within its speed limit (3013).
 *   Only an accepted start changes the group's point state: under its queue lock it opens a new
 *   trajectory and sets the current point, the leftover time (0), q_time and prevPulsePos. A
 *   previous trajectory that cannot be ended, or a command position that cannot be read, answers
 *   ROS_RESULT_NX_FAILURE. A start refused before that (readiness, fields, time) still ends the
 *   group's open trajectory, so its later points are refused; a busy answer does not. A refused
 *   multi-group start ends the trajectory of every group the message names: in the validation
 *   pass as above, in the processing pass as a start ends the previous trajectory (queue, mailbox
 *   and backlog, awaited before the answer), also for the groups of entries before the refused
 *   one, which the message had started.
 * - Adding a point (sequence above 0) needs an open trajectory (3005), an empty mailbox (else
 *   BUSY: it holds a point, or the add-to-queue task is still working on the one it took), a time
 *   not before the previous point's (3016), valid positions (3012) and speeds on the group's axes
 *   (3013). It is written into the mailbox under the queue lock together with its trajectory id,
 *   then hasDataToProcess is set with ROS_STORE_RELEASE; the add-to-queue task
 *   (MotionServer_queue.cpp) takes it under the same lock and clears the flag when done.
 * - Records: reads the CtrlGroup's fixed fields (groupNo, numAxes, maxSpeed, bIsBaxisSlave);
 *   writes the point state and the mailbox as above; the group's MotionTrajectoryState (ids, and
 *   lastPointTime, which only the motion connection task uses).
 * - Tasks: none of its own; everything runs in the motion connection task. No lock is held
 *   while a position is read or a text printed.
 * - Settings: VELKOR_QUEUE_LOCK_TIMEOUT_TICKS.
 * - Console: the texts of the acceptance tests ("ERROR: Controller is not ready (code: %d).  Can't
 *   process ...", "ERROR: Validfields = %d\r\n", "ERROR: Trajectory time (%.4f) >
 *   MAX_TRAJECTORY_TIME_LENGTH (%.4f)\r\n", "ERROR: GroupNo %d is not valid\n"), the four lines of
 *   a start away from the command position, "ERROR: Invalid speed in message TrajPointFull data:
 *   ...", "ERROR: Ros_MotionServer_InitTrajPointFullEx returned %d\n",
 *   "ERROR: Ros_MotionServer_AddTrajPointFullEx returned %d\n", the limit's time line also for a
 *   time that is not a number or too large for an int of ms (on both messages), and a line for
 *   each rejection of our own (a negative time too large for an int of ms, a time before the
 *   previous point, a position out of range, a multi-group count that does not fit, a start whose
 *   previous trajectory could not be ended). No alarms, no outputs.
 */
#include "velkor_config.h"
#include "nx_port.h"

#include "MotionServer.h"
#include "MotionServer_private.h"

#include "Controller.h"
#include "CtrlGroup.h"
#include "SimpleMessage.h"

/* ---- private constants and prototypes ----------------------------------------------------------- */
#define MAX_TRAJECTORY_TIME_LENGTH 14400.0f /* seconds, single-group message only */
#define START_POS_TOLERANCE 30LL            /* pulses per axis */
#define REQUIRED_VALID_FIELDS (Valid_Time | Valid_Position | Valid_Velocity)

static BOOL prvTrajTimeToMs(float seconds, int *milliseconds);
static BOOL prvTrajTimeIsValid(float seconds, BOOL bLimited, int *milliseconds);
static int prvEndPreviousTrajectory(Controller *controller, int groupNo);
static void prvRefuseStart(int sequence, int groupNo);
static void prvRefuseStartEx(const SmBodyJointTrajPtFullEx *trajDataEx,
                             int numberOfValidGroups);
static void prvDiscardStartEx(Controller *controller, const SmBodyJointTrajPtFullEx *trajDataEx,
                              int numberOfValidGroups);
static BOOL prvCheckExEntries(Controller *controller, SimpleMsg *receiveMsg, SimpleMsg *replyMsg);
static BOOL prvProcessExEntry(Controller *controller, SimpleMsg *receiveMsg, int index,
                              SimpleMsg *replyMsg);
static BOOL prvIsFinite(float value);
static BOOL prvSpeedIsValid(float velocity, float limit);
static int prvCheckPositions(CtrlGroup *ctrlGroup, const JointMotionData *point,
                             LONG pulsePos[ROS_AXES_PER_GROUP]);
static void prvCopyExToFull(const SmBodyJointTrajPtExData *jointTrajDataEx,
                            int sequence, SmBodyJointTrajPtFull *jointTrajData);

/* ------------------------------------------------------------------------------------------------ */
int Ros_MotionServer_JointTrajDataProcess(Controller *controller, SimpleMsg *receiveMsg,
                                          SimpleMsg *replyMsg)
{
    SmBodyJointTrajPtFull *trajData = &receiveMsg->body.jointTrajData;
    int groupNo = trajData->groupNo;
    int timeMs;
    int ret;

    if (!Ros_Controller_IsMotionReady(controller))
    {
        int subcode = Ros_Controller_GetNotReadySubcode(controller);
        printf("ERROR: Controller is not ready (code: %d).  "
               "Can't process ROS_MSG_JOINT_TRAJ_PT_FULL.\r\n",
               subcode);
        prvRefuseStart(trajData->sequence, groupNo);
        Ros_SimpleMsg_MotionReply(receiveMsg, ROS_RESULT_NOT_READY, subcode, replyMsg, groupNo);
        return 0;
    }

    if (!Ros_Controller_IsValidGroupNo(controller, groupNo))
    {
        Ros_SimpleMsg_MotionReply(receiveMsg, ROS_RESULT_INVALID, ROS_RESULT_INVALID_GROUPNO,
                                  replyMsg, groupNo);
        return 0;
    }

    if ((trajData->validFields & REQUIRED_VALID_FIELDS) != REQUIRED_VALID_FIELDS)
    {
        printf("ERROR: Validfields = %d\r\n", (int)trajData->validFields);
        prvRefuseStart(trajData->sequence, groupNo);
        Ros_SimpleMsg_MotionReply(receiveMsg, ROS_RESULT_INVALID,
                                  ROS_RESULT_INVALID_DATA_INSUFFICIENT, replyMsg, groupNo);
        return 0;
    }

    if (!prvTrajTimeIsValid(trajData->time, TRUE, &timeMs))
    {
        prvRefuseStart(trajData->sequence, groupNo);
        Ros_SimpleMsg_MotionReply(receiveMsg, ROS_RESULT_INVALID, ROS_RESULT_INVALID_DATA_TIME,
                                  replyMsg, groupNo);
        return 0;
    }

    if (trajData->sequence == 0)
    {
        Ros_MotionServer_EnsureEcoModeIsDisabled(controller);
        ret = prvEndPreviousTrajectory(controller, groupNo);
        if (ret == 0)
            ret = Ros_MotionServer_InitTrajPointFull(controller->ctrlGroups[groupNo], trajData);
        if (ret == 0)
            Ros_SimpleMsg_MotionReply(receiveMsg, ROS_RESULT_SUCCESS, 0, replyMsg, groupNo);
        else if (ret == ROS_TRAJ_START_NX_FAILURE)
            Ros_SimpleMsg_MotionReply(receiveMsg, ROS_RESULT_NX_FAILURE, 0, replyMsg, groupNo);
        else
            Ros_SimpleMsg_MotionReply(receiveMsg, ROS_RESULT_INVALID, ret, replyMsg, groupNo);
    }
    else if (trajData->sequence > 0)
    {
        ret = Ros_MotionServer_AddTrajPointFull(controller->ctrlGroups[groupNo], trajData);
        if (ret == 0)
            Ros_SimpleMsg_MotionReply(receiveMsg, ROS_RESULT_SUCCESS, 0, replyMsg, groupNo);
        else if (ret == 1)
            Ros_SimpleMsg_MotionReply(receiveMsg, ROS_RESULT_BUSY, 0, replyMsg, groupNo);
        else
            Ros_SimpleMsg_MotionReply(receiveMsg, ROS_RESULT_INVALID, ret, replyMsg, groupNo);
    }
    else
    {
        Ros_SimpleMsg_MotionReply(receiveMsg, ROS_RESULT_INVALID, ROS_RESULT_INVALID_SEQUENCE,
                                  replyMsg, groupNo);
    }
    return 0;
}

/* ------------------------------------------------------------------------------------------------
 * Every entry is validated before any is processed; processing then stops at the first entry that
 * fails. Points that earlier entries stored stay; a start that fails ends the trajectory of every
 * group the message names. */
int Ros_MotionServer_JointTrajPtFullExProcess(Controller *controller, SimpleMsg *receiveMsg,
                                              SimpleMsg *replyMsg)
{
    SmBodyJointTrajPtFullEx *trajDataEx = &receiveMsg->body.jointTrajDataEx;
    int numberOfValidGroups = trajDataEx->numberOfValidGroups;
    int i;

    /* The count decides how much of the message is read: it must name 1 to 4 entries, and no
     * more than the controller has groups. */
    if (numberOfValidGroups < 1 || numberOfValidGroups > ROS_MSG_MAX_GROUPS)
    {
        printf("ERROR: Invalid number of groups (%d) in ROS_MSG_KELB_JOINT_TRAJ_PT_FULL_EX\r\n",
               numberOfValidGroups);
        Ros_SimpleMsg_MotionReply(receiveMsg, ROS_RESULT_INVALID,
                                  (numberOfValidGroups < 1) ? ROS_RESULT_INVALID_UNSPECIFIED
                                                            : ROS_RESULT_INVALID_MSGSIZE,
                                  replyMsg, 0);
        return 0;
    }

    if (!Ros_Controller_IsMotionReady(controller))
    {
        int subcode = Ros_Controller_GetNotReadySubcode(controller);
        printf("ERROR: Controller is not ready (code: %d).  "
               "Can't process ROS_MSG_KELB_JOINT_TRAJ_PT_FULL_EX.\r\n",
               subcode);
        prvRefuseStartEx(trajDataEx, numberOfValidGroups);
        for (i = 0; i < numberOfValidGroups; i++)
            Ros_SimpleMsg_MotionReply(receiveMsg, ROS_RESULT_NOT_READY, subcode, replyMsg,
                                      trajDataEx->jointTrajPtData[i].groupNo);
        return 0;
    }

    if (numberOfValidGroups > controller->numGroup)
    {
        printf(
            "ERROR: %d groups in ROS_MSG_KELB_JOINT_TRAJ_PT_FULL_EX, but the controller has %d\r\n",
            numberOfValidGroups, controller->numGroup);
        prvRefuseStartEx(trajDataEx, numberOfValidGroups);
        Ros_SimpleMsg_MotionReply(receiveMsg, ROS_RESULT_INVALID, ROS_RESULT_INVALID_GROUPNO,
                                  replyMsg,
                                  trajDataEx->jointTrajPtData[controller->numGroup].groupNo);
        return 0;
    }

    if (!prvCheckExEntries(controller, receiveMsg, replyMsg))
        return 0;
    for (i = 0; i < numberOfValidGroups; i++)
    {
        if (!prvProcessExEntry(controller, receiveMsg, i, replyMsg))
        {
            if (trajDataEx->sequence == 0)
                prvDiscardStartEx(controller, trajDataEx, numberOfValidGroups);
            return 0;
        }
    }
    return 0;
}

/* ------------------------------------------------------------------------------------------------
 * The start is checked on local copies; the group changes only when it is accepted. */
int Ros_MotionServer_InitTrajPointFull(CtrlGroup *ctrlGroup, SmBodyJointTrajPtFull *jointTrajData)
{
    MotionTrajectoryState *state = Ros_MotionServer_GetTrajectoryState(ctrlGroup->groupNo);
    JointMotionData startPoint;
    LONG requestedPos[ROS_AXES_PER_GROUP];
    LONG currentPos[ROS_AXES_PER_GROUP];
    LONG newPrevPulsePos[ROS_AXES_PER_GROUP];
    int ret;
    int axis;

    if (jointTrajData->groupNo != ctrlGroup->groupNo || state == NULL)
        return ROS_RESULT_INVALID_GROUPNO;

    Ros_MotionServer_ConvertToJointMotionData(jointTrajData, &startPoint);
    if (ctrlGroup->bIsBaxisSlave)
        Ros_MotionServer_ApplyBaxisRule(&startPoint);

    ret = prvCheckPositions(ctrlGroup, &startPoint, requestedPos);
    if (ret != 0)
    {
        Ros_MotionServer_EndTrajectory(ctrlGroup->groupNo);
        return ret;
    }

    /* A position that cannot be read says nothing about the point: the group stays as it was. */
    if (!Ros_CtrlGroup_GetPulsePosCmd(ctrlGroup, currentPos) ||
        !Ros_CtrlGroup_GetPulsePosCmd(ctrlGroup, newPrevPulsePos))
        return ROS_TRAJ_START_NX_FAILURE;

    for (axis = 0; axis < ROS_AXES_PER_GROUP; axis++)
    {
        long long offset = (long long)requestedPos[axis] - (long long)currentPos[axis];

        if (offset > START_POS_TOLERANCE || offset < -START_POS_TOLERANCE)
        {
            printf("ERROR: Trajectory start position doesn't match current position "
                   "(KELB joint order).\r\n");
            printf(" - Requested start: %ld, %ld, %ld, %ld, %ld, %ld, %ld, %ld\r\n",
                   (long)requestedPos[0], (long)requestedPos[1], (long)requestedPos[2],
                   (long)requestedPos[3], (long)requestedPos[4], (long)requestedPos[5],
                   (long)requestedPos[6], (long)requestedPos[7]);
            printf(" - Current pos: %ld, %ld, %ld, %ld, %ld, %ld, %ld, %ld\r\n",
                   (long)currentPos[0], (long)currentPos[1], (long)currentPos[2],
                   (long)currentPos[3], (long)currentPos[4], (long)currentPos[5],
                   (long)currentPos[6], (long)currentPos[7]);
            printf(" - ctrlGroup->prevPulsePos: %ld, %ld, %ld, %ld, %ld, %ld, %ld, %ld\r\n",
                   (long)newPrevPulsePos[0], (long)newPrevPulsePos[1], (long)newPrevPulsePos[2],
                   (long)newPrevPulsePos[3], (long)newPrevPulsePos[4], (long)newPrevPulsePos[5],
                   (long)newPrevPulsePos[6], (long)newPrevPulsePos[7]);
            Ros_MotionServer_EndTrajectory(ctrlGroup->groupNo);
            return ROS_RESULT_INVALID_DATA_START_POS;
        }
        if (!prvSpeedIsValid(startPoint.vel[axis], ctrlGroup->maxSpeed[axis]))
        {
            Ros_MotionServer_EndTrajectory(ctrlGroup->groupNo);
            return ROS_RESULT_INVALID_DATA_SPEED;
        }
    }

    if (nxSemTake(ctrlGroup->inc_q.q_lock, VELKOR_QUEUE_LOCK_TIMEOUT_TICKS) != OK)
    {
        printf("ERROR: Unable to start trajectory.  Queue is locked up!\r\n");
        return ROS_TRAJ_START_NX_FAILURE;
    }
    Ros_MotionServer_OpenTrajectory(ctrlGroup->groupNo);
    ctrlGroup->jointMotionData = startPoint;
    ctrlGroup->timeLeftover_ms = 0;
    ROS_STORE_RELEASE(ctrlGroup->q_time, (LONG)startPoint.time);
    memcpy(ctrlGroup->prevPulsePos, newPrevPulsePos, sizeof(ctrlGroup->prevPulsePos));
    nxSemGive(ctrlGroup->inc_q.q_lock);

    state->lastPointTime = startPoint.time;
    return 0;
}

/* ------------------------------------------------------------------------------------------------ */
int Ros_MotionServer_InitTrajPointFullEx(CtrlGroup *ctrlGroup,
                                         SmBodyJointTrajPtExData *jointTrajDataEx, int sequence)
{
    SmBodyJointTrajPtFull jointTrajData;

    prvCopyExToFull(jointTrajDataEx, sequence, &jointTrajData);
    return Ros_MotionServer_InitTrajPointFull(ctrlGroup, &jointTrajData);
}

/* ------------------------------------------------------------------------------------------------
 * The B-axis rule is not applied to the stored point; the add-to-queue task applies it when it
 * takes the point. The position test here looks at the point as the rule will make it. */
int Ros_MotionServer_AddTrajPointFull(CtrlGroup *ctrlGroup, SmBodyJointTrajPtFull *jointTrajData)
{
    MotionTrajectoryState *state = Ros_MotionServer_GetTrajectoryState(ctrlGroup->groupNo);
    JointMotionData point;
    JointMotionData asInterpolated;
    LONG pulsePos[ROS_AXES_PER_GROUP];
    UINT32 trajectoryId;
    int ret;
    int axis;

    if (state == NULL)
        return ROS_RESULT_INVALID_GROUPNO;

    trajectoryId = ROS_LOAD(state->trajectoryId);
    if ((trajectoryId & 1u) == 0)
    {
        printf("ERROR: Group %d has no trajectory started; sequence 0 starts one\r\n",
               ctrlGroup->groupNo);
        return ROS_RESULT_INVALID_SEQUENCE;
    }

    if (Ros_MotionServer_IsMailboxFull(ctrlGroup))
        return 1;

    Ros_MotionServer_ConvertToJointMotionData(jointTrajData, &point);

    if (point.time < state->lastPointTime)
    {
        printf("ERROR: Trajectory time (%d ms) is before the previous point's (%ld ms)\r\n",
               point.time, (long)state->lastPointTime);
        return ROS_RESULT_INVALID_DATA_TIME;
    }

    asInterpolated = point;
    if (ctrlGroup->bIsBaxisSlave)
        Ros_MotionServer_ApplyBaxisRule(&asInterpolated);
    ret = prvCheckPositions(ctrlGroup, &asInterpolated, pulsePos);
    if (ret != 0)
        return ret;

    for (axis = 0; axis < ctrlGroup->numAxes; axis++)
    {
        if (!prvSpeedIsValid(point.vel[axis], ctrlGroup->maxSpeed[axis]))
        {
            printf("ERROR: Invalid speed in message TrajPointFull data: \r\n"
                   "  axis: %d, speed: %f, limit: %f\r\n",
                   axis, (double)point.vel[axis], (double)ctrlGroup->maxSpeed[axis]);
            return ROS_RESULT_INVALID_DATA_SPEED;
        }
    }

    if (nxSemTake(ctrlGroup->inc_q.q_lock, VELKOR_QUEUE_LOCK_TIMEOUT_TICKS) != OK)
    {
        printf("ERROR: Unable to add point to queue.  Queue is locked up!\r\n");
        return 1;
    }
    /* A stop or a new start may have come in since the tests above. */
    if (ROS_LOAD(state->trajectoryId) != trajectoryId)
    {
        nxSemGive(ctrlGroup->inc_q.q_lock);
        return ROS_RESULT_INVALID_SEQUENCE;
    }
    if (ROS_LOAD_ACQUIRE(ctrlGroup->hasDataToProcess) || ROS_LOAD_ACQUIRE(state->bInterpolating))
    {
        nxSemGive(ctrlGroup->inc_q.q_lock);
        return 1;
    }
    ctrlGroup->jointMotionDataToProcess = point;
    state->mailboxTrajectoryId = trajectoryId;
    ROS_STORE_RELEASE(ctrlGroup->hasDataToProcess, TRUE);
    nxSemGive(ctrlGroup->inc_q.q_lock);

    state->lastPointTime = point.time;
    return 0;
}

/* ------------------------------------------------------------------------------------------------ */
int Ros_MotionServer_AddTrajPointFullEx(CtrlGroup *ctrlGroup,
                                        SmBodyJointTrajPtExData *jointTrajDataEx, int sequence)
{
    SmBodyJointTrajPtFull jointTrajData;

    prvCopyExToFull(jointTrajDataEx, sequence, &jointTrajData);
    return Ros_MotionServer_AddTrajPointFull(ctrlGroup, &jointTrajData);
}

/* ------------------------------------------------------------------------------------------------
 * A time whose milliseconds are not a finite int gives 0 here; the handlers refuse such a point
 * before it is converted. */
void Ros_MotionServer_ConvertToJointMotionData(SmBodyJointTrajPtFull *jointTrajData,
                                               JointMotionData *jointMotionData)
{
    int axis;

    memset(jointMotionData, 0, sizeof(JointMotionData));
    jointMotionData->flag = jointTrajData->validFields;
    prvTrajTimeToMs(jointTrajData->time, &jointMotionData->time);
    for (axis = 0; axis < ROS_AXES_PER_GROUP; axis++)
    {
        jointMotionData->pos[axis] = jointTrajData->pos[axis];
        jointMotionData->vel[axis] = jointTrajData->vel[axis];
        jointMotionData->acc[axis] = jointTrajData->acc[axis];
    }
}

/* ------------------------------------------------------------------------------------------------
 * A slave B axis follows the difference of joints 2 and 1. */
void Ros_MotionServer_ApplyBaxisRule(JointMotionData *point)
{
    point->pos[3] += point->pos[2] - point->pos[1];
    point->vel[3] += point->vel[2] - point->vel[1];
}

/* ---- private helpers ---------------------------------------------------------------------------- */
/* Seconds to whole milliseconds, truncated toward zero. The product is formed in double, where it
 * is exact for every float, so every build gets the same value (0.7 s as a float is 699 ms).
 * FALSE, with 0, when the result is not a finite int. */
static BOOL prvTrajTimeToMs(float seconds, int *milliseconds)
{
    double product = (double)seconds * MS_PER_SECOND;

    if (!(product > -2147483649.0 && product < 2147483648.0))
    {
        *milliseconds = 0;
        return FALSE;
    }
    *milliseconds = (int)product;
    return TRUE;
}

/* ------------------------------------------------------------------------------------------------
 * The time test of a point: the milliseconds must be a finite int and, with bLimited (the
 * single-group message), the time below MAX_TRAJECTORY_TIME_LENGTH. A time that is too large or
 * not a number prints the limit's line; only a negative time too large for the milliseconds gets
 * a line of its own. */
static BOOL prvTrajTimeIsValid(float seconds, BOOL bLimited, int *milliseconds)
{
    if (prvTrajTimeToMs(seconds, milliseconds) &&
        (!bLimited || seconds < MAX_TRAJECTORY_TIME_LENGTH))
        return TRUE;
    if (prvIsFinite(seconds) && seconds < 0.0f)
        printf("ERROR: Invalid trajectory time (%.4f)\r\n", (double)seconds);
    else
        printf("ERROR: Trajectory time (%.4f) > MAX_TRAJECTORY_TIME_LENGTH (%.4f)\r\n",
               (double)seconds, (double)MAX_TRAJECTORY_TIME_LENGTH);
    return FALSE;
}

/* ------------------------------------------------------------------------------------------------
 * A start first ends the group's previous trajectory as a stop ends it: nothing queued for it,
 * and nothing the controller has not executed of it, moves the robot afterwards. Only then is the
 * command position that the start is checked against read. 0, or ROS_TRAJ_START_NX_FAILURE when
 * the previous trajectory could not be ended. */
static int prvEndPreviousTrajectory(Controller *controller, int groupNo)
{
    return Ros_MotionServer_DiscardTrajectory(controller, groupNo) ? 0 : ROS_TRAJ_START_NX_FAILURE;
}

/* ------------------------------------------------------------------------------------------------
 * A start refused before it was made still ends the group's open trajectory: the client has
 * left it, so its later points are refused until a start is accepted. */
static void prvRefuseStart(int sequence, int groupNo)
{
    if (sequence == 0)
        Ros_MotionServer_EndTrajectory(groupNo);
}

/* ------------------------------------------------------------------------------------------------ */
static void prvRefuseStartEx(const SmBodyJointTrajPtFullEx *trajDataEx,
                             int numberOfValidGroups)
{
    int i;

    for (i = 0; i < numberOfValidGroups && i < ROS_MSG_MAX_GROUPS; i++)
        prvRefuseStart(trajDataEx->sequence, trajDataEx->jointTrajPtData[i].groupNo);
}

/* ------------------------------------------------------------------------------------------------
 * A multi-group start refused in the processing pass ends the trajectory of every group the
 * message names, as a start ends the previous one (queue, mailbox and IncMoveTask's backlog, and
 * the wait until IncMoveTask has dropped it): the groups of the entries after the refused one
 * were never reached, and those before it were started as part of a start the client has been
 * told failed. So no group the message names moves once the refusal is answered. The refused
 * entry's own start has ended its group already; ending it once more does no harm. */
static void prvDiscardStartEx(Controller *controller, const SmBodyJointTrajPtFullEx *trajDataEx,
                              int numberOfValidGroups)
{
    int i;

    for (i = 0; i < numberOfValidGroups && i < ROS_MSG_MAX_GROUPS; i++)
        (void)Ros_MotionServer_DiscardTrajectory(controller, trajDataEx->jointTrajPtData[i].groupNo);
}

/* ------------------------------------------------------------------------------------------------
 * The validation pass of a multi-group point: each entry's group, mailbox, fields and time, entry
 * by entry. FALSE, with the reply built, at the first entry that fails. A refused start ends the
 * open trajectory of every entry's group (prvRefuseStartEx); a busy mailbox leaves them open. */
static BOOL prvCheckExEntries(Controller *controller, SimpleMsg *receiveMsg, SimpleMsg *replyMsg)
{
    SmBodyJointTrajPtFullEx *trajDataEx = &receiveMsg->body.jointTrajDataEx;
    int numberOfValidGroups = trajDataEx->numberOfValidGroups;
    int timeMs;
    int i;

    for (i = 0; i < numberOfValidGroups; i++)
    {
        SmBodyJointTrajPtExData *entry = &trajDataEx->jointTrajPtData[i];
        int groupNo = entry->groupNo;

        if (!Ros_Controller_IsValidGroupNo(controller, groupNo))
        {
            printf("ERROR: GroupNo %d is not valid\n", groupNo);
            prvRefuseStartEx(trajDataEx, numberOfValidGroups);
            Ros_SimpleMsg_MotionReply(receiveMsg, ROS_RESULT_INVALID, ROS_RESULT_INVALID_GROUPNO,
                                      replyMsg, groupNo);
            return FALSE;
        }
        /* Busy asks the client to send the message again: the trajectory stays as it is. */
        if (Ros_MotionServer_IsMailboxFull(controller->ctrlGroups[groupNo]))
        {
            Ros_SimpleMsg_MotionReply(receiveMsg, ROS_RESULT_BUSY, 0, replyMsg, groupNo);
            return FALSE;
        }
        if ((entry->validFields & REQUIRED_VALID_FIELDS) != REQUIRED_VALID_FIELDS)
        {
            printf("ERROR: Validfields = %d\r\n", (int)entry->validFields);
            prvRefuseStartEx(trajDataEx, numberOfValidGroups);
            Ros_SimpleMsg_MotionReply(receiveMsg, ROS_RESULT_INVALID,
                                      ROS_RESULT_INVALID_DATA_INSUFFICIENT, replyMsg, groupNo);
            return FALSE;
        }
        if (!prvTrajTimeIsValid(entry->time, FALSE, &timeMs))
        {
            prvRefuseStartEx(trajDataEx, numberOfValidGroups);
            Ros_SimpleMsg_MotionReply(receiveMsg, ROS_RESULT_INVALID, ROS_RESULT_INVALID_DATA_TIME,
                                      replyMsg, groupNo);
            return FALSE;
        }
    }
    return TRUE;
}

/* ------------------------------------------------------------------------------------------------
 * The processing of entry index of a multi-group point, by the message's sequence: a start, the
 * next point, or a refused sequence. TRUE with the entry's success reply built; FALSE, with the
 * failure's reply built, when the processing stops here. */
static BOOL prvProcessExEntry(Controller *controller, SimpleMsg *receiveMsg, int index,
                              SimpleMsg *replyMsg)
{
    SmBodyJointTrajPtFullEx *trajDataEx = &receiveMsg->body.jointTrajDataEx;
    SmBodyJointTrajPtExData *entry = &trajDataEx->jointTrajPtData[index];
    CtrlGroup *ctrlGroup = controller->ctrlGroups[entry->groupNo];
    int sequence = trajDataEx->sequence;
    int ret;

    if (sequence == 0)
    {
        Ros_MotionServer_EnsureEcoModeIsDisabled(controller);
        ret = prvEndPreviousTrajectory(controller, entry->groupNo);
        if (ret == 0)
            ret = Ros_MotionServer_InitTrajPointFullEx(ctrlGroup, entry, sequence);
        if (ret != 0)
        {
            printf("ERROR: Ros_MotionServer_InitTrajPointFullEx returned %d\n", ret);
            Ros_SimpleMsg_MotionReply(
                receiveMsg,
                (ret == ROS_TRAJ_START_NX_FAILURE) ? ROS_RESULT_NX_FAILURE : ROS_RESULT_INVALID,
                (ret == ROS_TRAJ_START_NX_FAILURE) ? 0 : ret, replyMsg, entry->groupNo);
            return FALSE;
        }
    }
    else if (sequence > 0)
    {
        ret = Ros_MotionServer_AddTrajPointFullEx(ctrlGroup, entry, sequence);
        if (ret != 0)
        {
            printf("ERROR: Ros_MotionServer_AddTrajPointFullEx returned %d\n", ret);
            if (ret == 1)
                Ros_SimpleMsg_MotionReply(receiveMsg, ROS_RESULT_BUSY, 0, replyMsg,
                                          entry->groupNo);
            else
                Ros_SimpleMsg_MotionReply(receiveMsg, ROS_RESULT_INVALID, ret, replyMsg,
                                          entry->groupNo);
            return FALSE;
        }
    }
    else
    {
        Ros_SimpleMsg_MotionReply(receiveMsg, ROS_RESULT_INVALID, ROS_RESULT_INVALID_SEQUENCE,
                                  replyMsg, trajDataEx->jointTrajPtData[0].groupNo);
        return FALSE;
    }
    Ros_SimpleMsg_MotionReply(receiveMsg, ROS_RESULT_SUCCESS, 0, replyMsg, entry->groupNo);
    return TRUE;
}

/* ------------------------------------------------------------------------------------------------ */
static BOOL prvIsFinite(float value)
{
    /* NaN differs from itself; an infinity minus itself is NaN. */
    return (value == value && value - value == 0.0f) ? TRUE : FALSE;
}

/* ------------------------------------------------------------------------------------------------
 * The velocity truncated toward zero to a whole number must not exceed the limit: with a limit of
 * 2.5, 2.9 passes and 3.0 fails. A velocity that is not finite, or too large to truncate into an
 * int, fails. */
static BOOL prvSpeedIsValid(float velocity, float limit)
{
    int whole;

    if (!prvIsFinite(velocity) || velocity >= 2147483648.0f ||
        velocity <= -2147483648.0f)
        return FALSE;
    whole = (int)velocity;
    return ((float)(whole < 0 ? -whole : whole) <= limit) ? TRUE : FALSE;
}

/* ------------------------------------------------------------------------------------------------
 * 3012 when a position is not finite or its pulse value does not stay inside 32 bits; otherwise
 * 0, with the pulse values in pulsePos. The conversion saturates, so a value at either end of the
 * 32-bit range counts as out of range. */
static int prvCheckPositions(CtrlGroup *ctrlGroup, const JointMotionData *point,
                             LONG pulsePos[ROS_AXES_PER_GROUP])
{
    int axis;

    for (axis = 0; axis < ROS_AXES_PER_GROUP; axis++)
    {
        if (!prvIsFinite(point->pos[axis]))
        {
            printf("ERROR: Invalid position in message TrajPointFull data: axis: %d\r\n", axis);
            return ROS_RESULT_INVALID_DATA_POSITION;
        }
    }

    Ros_CtrlGroup_ConvertToKelbPos(ctrlGroup, point->pos, pulsePos);
    for (axis = 0; axis < ROS_AXES_PER_GROUP; axis++)
    {
        if (pulsePos[axis] == ROS_PULSE_MAX || pulsePos[axis] == ROS_PULSE_MIN)
        {
            printf("ERROR: Position out of range in message TrajPointFull data: axis: %d\r\n",
                   axis);
            return ROS_RESULT_INVALID_DATA_POSITION;
        }
    }
    return 0;
}


/* ------------------------------------------------------------------------------------------------ */
static void prvCopyExToFull(const SmBodyJointTrajPtExData *jointTrajDataEx,
                            int sequence, SmBodyJointTrajPtFull *jointTrajData)
{
    memset(jointTrajData, 0, sizeof(SmBodyJointTrajPtFull));
    jointTrajData->groupNo = jointTrajDataEx->groupNo;
    jointTrajData->sequence = sequence;
    jointTrajData->validFields = jointTrajDataEx->validFields;
    jointTrajData->time = jointTrajDataEx->time;
    memcpy(jointTrajData->pos, jointTrajDataEx->pos, sizeof(jointTrajData->pos));
    memcpy(jointTrajData->vel, jointTrajDataEx->vel, sizeof(jointTrajData->vel));
    memcpy(jointTrajData->acc, jointTrajDataEx->acc, sizeof(jointTrajData->acc));
}
