/* MotionServer_queue.cpp - motion server: interpolation of trajectory points into pulse increments,
 * the add-to-queue tasks and the increment queues (Ros_MotionServer_).
 *
 * Contract.
 * - Records: the queues live in the CtrlGroup records (inc_q, MotionServer.h); this file appends
 *   to them, clears and counts them. It owns the per-group MotionTrajectoryState records (a static
 *   array indexed by group number) and reads the Controller's numGroup, ctrlGroups and
 *   interpolPeriod, which are fixed after start-up.
 * - Shared fields and who writes them:
 *   - inc_q.cnt, idx, data: under q_lock; cnt is always written with ROS_STORE because the
 *     producer's test for a full queue reads it without the lock (ROS_LOAD).
 *   - hasDataToProcess (the mailbox flag): set by the motion connection task
 *     (MotionServer_points.cpp) with ROS_STORE_RELEASE after the mailbox is filled; cleared here by
 *     the add-to-queue task (ROS_STORE_RELEASE, after it is done with the point) and by every
 *     queue clear (ROS_STORE); read with ROS_LOAD_ACQUIRE.
 *   - The mailbox (jointMotionDataToProcess, mailboxTrajectoryId) is written and taken only under
 *     q_lock, so a clear that drops the flag while the producer copies the point cannot let a new
 *     point be written over it.
 *   - bInterpolating: set under q_lock when the producer takes a point, cleared (release) after it
 *     has cleared the mailbox flag. While it is set the mailbox takes no new point, so the
 *     producer's final clear of the flag never drops a point accepted after a stop.
 *   - The group's point state (jointMotionData, timeLeftover_ms, prevPulsePos) is read and
 *     written under q_lock: by a trajectory start (MotionServer_points.cpp) and here, where the
 *     producer works on local copies and writes them back with each increment it appends, in the
 *     same hold of the lock and only while the point's trajectory is still the group's.
 *   - trajectoryId: atomic compare-and-swap only (open, end); see MotionServer_private.h.
 *   - discardRequest: bumped (atomic, release) by every clear after the queue itself, so that
 *     IncMoveTask, acting on it after a clock wait, drops the group's backlog and can no longer
 *     take an entry of the ended trajectory; discardDone is IncMoveTask's acknowledgement, which a
 *     trajectory start (Ros_MotionServer_DiscardTrajectory) awaits before it reads the position.
 * - Tasks: Ros_MotionServer_AddToIncQueueProcess, one per group, priority 3, created by the
 *   motion connection (MotionServer.cpp) with the Controller and the group number. It polls the
 *   mailbox once per interpolation period and ends itself at Ros_MotionServer_TaskEndPoint when
 *   the connection closes (after each sleep, where it holds no lock). The queue operations run in
 *   their callers' tasks: the status poll (clear all), the state tasks and the connection-server
 *   task (has-data), IncMoveTask (has-data; clear through the stop) and the motion connection.
 * - Locks: one queue lock at a time, taken with VELKOR_QUEUE_LOCK_TIMEOUT_TICKS and given back on
 *   the same path; no path holds two locks.
 * - Arithmetic: point times are ints of ms; differences and the step clock are formed in 64 bits,
 *   and an increment that does not fit 32 bits saturates. A point whose time equals the previous
 *   point's queues nothing (the warning below); an exact hit of the point by the last step leaves
 *   no leftover time.
 * - Settings: VELKOR_QUEUE_LOCK_TIMEOUT_TICKS.
 * - Console: "Warning: Group %d - Time difference between endTrajData (%d) and startTrajData (%d)
 *   is 0 or less.\r\n", "ERROR: Unable to add point to queue.  Queue is locked up!\r\n" (also when
 *   the mailbox cannot be taken), "ERROR: Unable to access queue count.  Queue is locked up!\r\n",
 *   "ERROR: Unable to start trajectory.  Queue is locked up!\r\n" and "ERROR: Unable to start
 *   trajectory.  IncMoveTask did not stop the last one!\r\n" (a start that could not end the
 *   previous trajectory); a bad group number prints the text of Ros_Controller_IsValidGroupNo. No alarms or outputs.
 * - Results: TRUE/FALSE for the append and the clears, the count or -1, and 1/0/-1 for the
 *   has-data test.
 */
#include "velkor_config.h"
#include "nx_port.h"

#include "MotionServer.h"
#include "MotionServer_private.h"

#include "Controller.h"
#include "CtrlGroup.h"

/* ---- private constants and prototypes ----------------------------------------------------------- */
/* Longest wait of a trajectory start for IncMoveTask to drop the previous trajectory's backlog. */
#define DISCARD_WAIT_MS 5000

/* What the producer writes back into the group with an increment it appends. */
typedef struct {
    UINT32 trajectoryId;                /* appended only while this is the group's trajectory */
    const JointMotionData *curTrajData; /* the point reached by the increment */
    const LONG *newPulsePos;            /* its pulse position */
    int timeLeftover_ms;                /* the leftover time after it */
} StepCommit;

static MotionTrajectoryState trajectoryStates[MAX_CONTROLLABLE_GROUPS];

static CtrlGroup *prvQueueGroup(Controller *controller, int groupNo);
static BOOL prvTakeMailboxPoint(CtrlGroup *ctrlGroup, MotionTrajectoryState *state,
                                JointMotionData *endTrajData,
                                JointMotionData *curTrajData, int *timeLeftover_ms,
                                LONG prevPulsePos[ROS_AXES_PER_GROUP],
                                UINT32 *trajectoryId);
static void prvReleaseMailbox(CtrlGroup *ctrlGroup, MotionTrajectoryState *state);
static void prvCubicCoefficients(const CtrlGroup *ctrlGroup, int groupNo,
                                 const JointMotionData *startTrajData,
                                 const JointMotionData *endTrajData,
                                 float accCoef1[ROS_AXES_PER_GROUP],
                                 float accCoef2[ROS_AXES_PER_GROUP]);
static void prvPointOnCubic(const CtrlGroup *ctrlGroup, const JointMotionData *startTrajData,
                            const float accCoef1[ROS_AXES_PER_GROUP],
                            const float accCoef2[ROS_AXES_PER_GROUP], float t,
                            JointMotionData *curTrajData);
static void prvStepIncrements(const CtrlGroup *ctrlGroup,
                              const LONG newPulsePos[ROS_AXES_PER_GROUP],
                              const LONG prevPulsePos[ROS_AXES_PER_GROUP],
                              LONG inc[ROS_AXES_PER_GROUP]);
static BOOL prvAppendToQ(Controller *controller, int groupNo, CtrlGroup *ctrlGroup,
                         const Incremental_data *dataToAdd, const StepCommit *commit);

/* ------------------------------------------------------------------------------------------------
 * Task entry. A point left in the mailbox by an earlier connection is dropped at the start. */
void Ros_MotionServer_AddToIncQueueProcess(NX_TASK_ARG controllerArg, NX_TASK_ARG groupNoArg,
                                           NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG,
                                           NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG)
{
    Controller *controller = (Controller *)controllerArg;
    int groupNo = (int)groupNoArg;
    CtrlGroup *ctrlGroup = controller->ctrlGroups[groupNo];
    MotionTrajectoryState *state = Ros_MotionServer_GetTrajectoryState(groupNo);
    float interpolPeriod = (float)controller->interpolPeriod;

    ROS_STORE(ctrlGroup->hasDataToProcess, FALSE);
    /* A task of an earlier connection may have been ended while it held a point. */
    ROS_STORE_RELEASE(state->bInterpolating, FALSE);

    for (;;)
    {
        if (ROS_LOAD_ACQUIRE(ctrlGroup->hasDataToProcess))
            Ros_MotionServer_JointTrajDataToIncQueue(controller, groupNo);

        Ros_Sleep(interpolPeriod);
        Ros_MotionServer_TaskEndPoint(controller, groupNo);
    }
}

/* ------------------------------------------------------------------------------------------------
 * Interpolates from the group's current point to the mailbox point with the cubic
 *   p(t) = ps + vs*t + accCoef1*t^2/2 + accCoef2*t^3/6,
 * which meets position and velocity at both ends, sampled on the interpolation-period grid. The
 * first step of a point uses up the time left over from the previous point, so the steps stay on
 * the grid; the last step lands on the point itself. Each step becomes one queue entry holding the
 * pulses from the previous step. Then the mailbox is emptied. */
void Ros_MotionServer_JointTrajDataToIncQueue(Controller *controller, int groupNo)
{
    CtrlGroup *ctrlGroup = prvQueueGroup(controller, groupNo);
    MotionTrajectoryState *state = Ros_MotionServer_GetTrajectoryState(groupNo);
    JointMotionData startTrajData;
    JointMotionData curTrajData;
    JointMotionData endTrajData;
    LONG prevPulsePos[ROS_AXES_PER_GROUP];
    LONG newPulsePos[ROS_AXES_PER_GROUP];
    float accCoef1[ROS_AXES_PER_GROUP];
    float accCoef2[ROS_AXES_PER_GROUP];
    Incremental_data incData;
    StepCommit commit;
    UINT32 trajectoryId;
    int timeLeftover_ms;
    int interpolPeriod;
    long long calculationTime_ms;
    long long timeInc_ms;
    BOOL bQueuedToEnd = TRUE;

    if (ctrlGroup == NULL || state == NULL)
        return;
    if (!prvTakeMailboxPoint(ctrlGroup, state, &endTrajData, &curTrajData, &timeLeftover_ms,
                             prevPulsePos, &trajectoryId))
        return;

    interpolPeriod = (int)controller->interpolPeriod;
    startTrajData = curTrajData;
    if (ctrlGroup->bIsBaxisSlave)
        Ros_MotionServer_ApplyBaxisRule(&endTrajData);

    memset(&incData, 0, sizeof(incData));
    incData.frame = INC_FRAME_PULSE;
    incData.tool = (UCHAR)ROS_LOAD(ctrlGroup->tool);
    prvCubicCoefficients(ctrlGroup, groupNo, &startTrajData, &endTrajData, accCoef1, accCoef2);

    calculationTime_ms = startTrajData.time;
    timeInc_ms = (timeLeftover_ms != 0) ? timeLeftover_ms : interpolPeriod;

    commit.trajectoryId = trajectoryId;
    commit.curTrajData = &curTrajData;
    commit.newPulsePos = newPulsePos;

    while (curTrajData.time < endTrajData.time && Ros_Controller_IsMotionReady(controller))
    {
        calculationTime_ms += timeInc_ms;

        if (calculationTime_ms < endTrajData.time)
        {
            curTrajData.time = (int)calculationTime_ms;
            prvPointOnCubic(ctrlGroup, &startTrajData, accCoef1, accCoef2,
                            (float)((double)(calculationTime_ms - startTrajData.time) /
                                    MS_PER_SECOND),
                            &curTrajData);
            /* The shortened first step has used up the leftover. */
            if (timeInc_ms < interpolPeriod)
            {
                timeInc_ms = interpolPeriod;
                timeLeftover_ms = 0;
            }
        }
        else
        {
            /* The last step of the point reaches it exactly, with its own time; the part of the
             * period beyond it starts the next point. */
            curTrajData = endTrajData;
            timeLeftover_ms = (int)(calculationTime_ms - endTrajData.time);
        }

        Ros_CtrlGroup_ConvertToKelbPos(ctrlGroup, curTrajData.pos, newPulsePos);
        incData.time = curTrajData.time;
        prvStepIncrements(ctrlGroup, newPulsePos, prevPulsePos, incData.inc);

        commit.timeLeftover_ms = timeLeftover_ms;
        if (!prvAppendToQ(controller, groupNo, ctrlGroup, &incData, &commit))
        {
            bQueuedToEnd = FALSE;
            break;
        }

        memcpy(prevPulsePos, newPulsePos, sizeof(prevPulsePos));
    }

    /* A point that was not queued to its end (not motion-ready, or the append gave up) breaks its
     * trajectory: later points would start from a position the robot never reaches. Only this
     * point's trajectory is ended; one started meanwhile stays open. */
    if (!bQueuedToEnd || curTrajData.time < endTrajData.time)
    {
        ROS_ATOMIC(__atomic_compare_exchange_n(&state->trajectoryId, &trajectoryId, trajectoryId + 1u, false,
                                               __ATOMIC_RELAXED, __ATOMIC_RELAXED));
    }

    prvReleaseMailbox(ctrlGroup, state);
}

/* ------------------------------------------------------------------------------------------------ */
BOOL Ros_MotionServer_AddPulseIncPointToQ(Controller *controller, int groupNo,
                                          Incremental_data *dataToAdd)
{
    CtrlGroup *ctrlGroup = prvQueueGroup(controller, groupNo);

    if (ctrlGroup == NULL)
        return FALSE;
    return prvAppendToQ(controller, groupNo, ctrlGroup, dataToAdd, NULL);
}

/* ------------------------------------------------------------------------------------------------
 * The clear ends the group's trajectory first: a point being interpolated then appends nothing
 * more, also when the lock below cannot be had. Last it asks IncMoveTask to drop the group's
 * backlog, whatever the lock did. */
BOOL Ros_MotionServer_ClearQ(Controller *controller, int groupNo)
{
    CtrlGroup *ctrlGroup = prvQueueGroup(controller, groupNo);
    BOOL bCleared;

    if (ctrlGroup == NULL)
        return FALSE;

    Ros_MotionServer_EndTrajectory(groupNo);
    /* A point waiting in the mailbox is dropped even when the queue itself cannot be reached. */
    ROS_STORE(ctrlGroup->hasDataToProcess, FALSE);

    bCleared = (nxSemTake(ctrlGroup->inc_q.q_lock, VELKOR_QUEUE_LOCK_TIMEOUT_TICKS) == OK);
    if (bCleared)
    {
        ROS_STORE(ctrlGroup->inc_q.cnt, 0);
        nxSemGive(ctrlGroup->inc_q.q_lock);
    }

    /* Pulses the controller has not executed yet belong to the trajectory that ended: IncMoveTask
     * drops them after its next clock wait. Asked only now, so that a cycle acting on the request
     * can no longer take an entry of that trajectory. */
    ROS_ATOMIC(__atomic_add_fetch(&trajectoryStates[groupNo].discardRequest, 1u, __ATOMIC_RELEASE));
    return bCleared;
}

/* ------------------------------------------------------------------------------------------------
 * The wait is polled once per interpolation period; IncMoveTask acts on the request after its
 * next clock wait, or one tick later when its last move went out late. */
BOOL Ros_MotionServer_DiscardTrajectory(Controller *controller, int groupNo)
{
    MotionTrajectoryState *state;
    UINT32 request;
    int waited_ms;

    if (!Ros_MotionServer_ClearQ(controller, groupNo))
    {
        printf("ERROR: Unable to start trajectory.  Queue is locked up!\r\n");
        return FALSE;
    }
    state = &trajectoryStates[groupNo];
    request = ROS_LOAD(state->discardRequest);

    for (waited_ms = 0;; waited_ms += controller->interpolPeriod)
    {
        /* Without IncMoveTask no move can be pending. */
        if (ROS_LOAD(controller->tidIncMoveThread) < 0)
            return TRUE;
        if ((INT32)(ROS_LOAD_ACQUIRE(state->discardDone) - request) >= 0)
            return TRUE;
        if (waited_ms >= DISCARD_WAIT_MS)
        {
            printf("ERROR: Unable to start trajectory.  IncMoveTask did not stop the last one!\r\n");
            return FALSE;
        }
        Ros_Sleep((float)controller->interpolPeriod);
    }
}

/* ------------------------------------------------------------------------------------------------ */
BOOL Ros_MotionServer_ClearQ_All(Controller *controller)
{
    BOOL bRet = TRUE;
    int groupNo;

    for (groupNo = 0; groupNo < controller->numGroup; groupNo++)
    {
        if (!Ros_MotionServer_ClearQ(controller, groupNo))
            bRet = FALSE;
    }
    return bRet;
}

/* ------------------------------------------------------------------------------------------------ */
int Ros_MotionServer_GetQueueCnt(Controller *controller, int groupNo)
{
    CtrlGroup *ctrlGroup = prvQueueGroup(controller, groupNo);
    LONG count;

    if (ctrlGroup == NULL)
        return -1;

    if (nxSemTake(ctrlGroup->inc_q.q_lock, VELKOR_QUEUE_LOCK_TIMEOUT_TICKS) != OK)
    {
        printf("ERROR: Unable to access queue count.  Queue is locked up!\r\n");
        return -1;
    }
    count = ROS_LOAD(ctrlGroup->inc_q.cnt);
    nxSemGive(ctrlGroup->inc_q.q_lock);
    return (int)count;
}

/* ------------------------------------------------------------------------------------------------ */
int Ros_MotionServer_HasDataInQueue(Controller *controller)
{
    int groupNo;

    for (groupNo = 0; groupNo < controller->numGroup; groupNo++)
    {
        int count = Ros_MotionServer_GetQueueCnt(controller, groupNo);
        if (count > 0)
            return 1;
        if (count == -1)
            return -1;
    }
    return 0;
}

/* ------------------------------------------------------------------------------------------------ */
MotionTrajectoryState *Ros_MotionServer_GetTrajectoryState(int groupNo)
{
    if (groupNo < 0 || groupNo >= MAX_CONTROLLABLE_GROUPS)
        return NULL;
    return &trajectoryStates[groupNo];
}

/* ------------------------------------------------------------------------------------------------
 * From an even id (no trajectory) to the next odd one, from an odd id to the odd one after it. */
UINT32 Ros_MotionServer_OpenTrajectory(int groupNo)
{
    MotionTrajectoryState *state = Ros_MotionServer_GetTrajectoryState(groupNo);
    UINT32 id;
    UINT32 next;

    if (state == NULL)
        return 0;
    id = ROS_LOAD(state->trajectoryId);
    do
    {
        next = (id & 1u) ? id + 2u : id + 1u;
    } while (!ROS_ATOMIC(__atomic_compare_exchange_n(&state->trajectoryId, &id, next, false, __ATOMIC_RELAXED,
                                                     __ATOMIC_RELAXED)));
    return next;
}

/* ------------------------------------------------------------------------------------------------ */
void Ros_MotionServer_EndTrajectory(int groupNo)
{
    MotionTrajectoryState *state = Ros_MotionServer_GetTrajectoryState(groupNo);
    UINT32 id;

    if (state == NULL)
        return;
    id = ROS_LOAD(state->trajectoryId);
    while ((id & 1u) != 0 &&
           !ROS_ATOMIC(__atomic_compare_exchange_n(&state->trajectoryId, &id, id + 1u, false,
                                                   __ATOMIC_RELAXED, __ATOMIC_RELAXED)))
    {
    }
}

/* ------------------------------------------------------------------------------------------------ */
BOOL Ros_MotionServer_IsMailboxFull(CtrlGroup *ctrlGroup)
{
    MotionTrajectoryState *state = Ros_MotionServer_GetTrajectoryState(ctrlGroup->groupNo);

    if (ROS_LOAD_ACQUIRE(ctrlGroup->hasDataToProcess))
        return TRUE;
    return (state != NULL && ROS_LOAD_ACQUIRE(state->bInterpolating)) ? TRUE : FALSE;
}

/* ---- private helpers ---------------------------------------------------------------------------- */
/* The group whose queue an operation works on; NULL (with the group-number text) when there is
 * none. */
static CtrlGroup *prvQueueGroup(Controller *controller, int groupNo)
{
    if (!Ros_Controller_IsValidGroupNo(controller, groupNo))
        return NULL;
    return controller->ctrlGroups[groupNo];
}

/* ------------------------------------------------------------------------------------------------
 * Takes the mailbox point and the group's point state in one hold of the queue lock. FALSE when
 * there is nothing to interpolate: the lock timed out (the mailbox stays full and is tried again
 * next period), a clear emptied the mailbox meanwhile, the point is already being interpolated,
 * or it belongs to a trajectory that has ended (the point is dropped and the mailbox emptied). */
static BOOL prvTakeMailboxPoint(CtrlGroup *ctrlGroup, MotionTrajectoryState *state,
                                JointMotionData *endTrajData,
                                JointMotionData *curTrajData, int *timeLeftover_ms,
                                LONG prevPulsePos[ROS_AXES_PER_GROUP],
                                UINT32 *trajectoryId)
{
    BOOL bCurrent;

    if (nxSemTake(ctrlGroup->inc_q.q_lock, VELKOR_QUEUE_LOCK_TIMEOUT_TICKS) != OK)
    {
        printf("ERROR: Unable to add point to queue.  Queue is locked up!\r\n");
        return FALSE;
    }
    /* Emptied by a clear meanwhile, or already taken (the point is interpolated only once). */
    if (!ROS_LOAD_ACQUIRE(ctrlGroup->hasDataToProcess) || ROS_LOAD(state->bInterpolating))
    {
        nxSemGive(ctrlGroup->inc_q.q_lock);
        return FALSE;
    }

    ROS_STORE(state->bInterpolating, TRUE);
    *endTrajData = ctrlGroup->jointMotionDataToProcess;
    *trajectoryId = state->mailboxTrajectoryId;
    *curTrajData = ctrlGroup->jointMotionData;
    *timeLeftover_ms = ctrlGroup->timeLeftover_ms;
    memcpy(prevPulsePos, ctrlGroup->prevPulsePos, sizeof(LONG) * ROS_AXES_PER_GROUP);
    bCurrent = (*trajectoryId == ROS_LOAD(state->trajectoryId)) ? TRUE : FALSE;
    nxSemGive(ctrlGroup->inc_q.q_lock);

    if (!bCurrent)
        prvReleaseMailbox(ctrlGroup, state);
    return bCurrent;
}

/* ------------------------------------------------------------------------------------------------
 * The producer is done with the point: the mailbox is emptied, then opened for the next point. */
static void prvReleaseMailbox(CtrlGroup *ctrlGroup, MotionTrajectoryState *state)
{
    ROS_STORE_RELEASE(ctrlGroup->hasDataToProcess, FALSE);
    ROS_STORE_RELEASE(state->bInterpolating, FALSE);
}

/* ------------------------------------------------------------------------------------------------
 * The coefficients of the segment's cubic, from the start point to the end point over the time
 * between them: with T that time in seconds, accCoef1 = 6(pe - ps)/T^2 - 2(ve + 2vs)/T and
 * accCoef2 = -12(pe - ps)/T^3 + 6(ve + vs)/T^2 per axis of the group. When T is 0 or less they
 * stay 0 (with the warning), and the steps hold the start position. */
static void prvCubicCoefficients(const CtrlGroup *ctrlGroup, int groupNo,
                                 const JointMotionData *startTrajData,
                                 const JointMotionData *endTrajData,
                                 float accCoef1[ROS_AXES_PER_GROUP],
                                 float accCoef2[ROS_AXES_PER_GROUP])
{
    float interval;
    int axis;

    memset(accCoef1, 0, sizeof(float) * ROS_AXES_PER_GROUP);
    memset(accCoef2, 0, sizeof(float) * ROS_AXES_PER_GROUP);

    interval = (float)((double)((long long)endTrajData->time - startTrajData->time) /
                       MS_PER_SECOND);
    if (!(interval > 0.0f))
    {
        printf("Warning: Group %d - Time difference between endTrajData (%d) and "
               "startTrajData (%d) is 0 or less.\r\n",
               groupNo, endTrajData->time, startTrajData->time);
        return;
    }

    for (axis = 0; axis < ctrlGroup->numAxes; axis++)
    {
        float ps = startTrajData->pos[axis], vs = startTrajData->vel[axis];
        float pe = endTrajData->pos[axis], ve = endTrajData->vel[axis];
        accCoef1[axis] = 6 * (pe - ps) / (interval * interval) - 2 * (ve + 2 * vs) / interval;
        accCoef2[axis] = -12 * (pe - ps) / (interval * interval * interval) +
                         6 * (ve + vs) / (interval * interval);
    }
}

/* ------------------------------------------------------------------------------------------------
 * Position and velocity on the cubic t seconds after the start point, per axis of the group:
 * p(t) = ps + vs*t + accCoef1*t^2/2 + accCoef2*t^3/6 and its derivative. */
static void prvPointOnCubic(const CtrlGroup *ctrlGroup, const JointMotionData *startTrajData,
                            const float accCoef1[ROS_AXES_PER_GROUP],
                            const float accCoef2[ROS_AXES_PER_GROUP], float t,
                            JointMotionData *curTrajData)
{
    int axis;

    for (axis = 0; axis < ctrlGroup->numAxes; axis++)
    {
        curTrajData->pos[axis] = startTrajData->pos[axis] + startTrajData->vel[axis] * t +
                                 accCoef1[axis] * t * t / 2 + accCoef2[axis] * t * t * t / 6;
        curTrajData->vel[axis] =
            startTrajData->vel[axis] + accCoef1[axis] * t + accCoef2[axis] * t * t / 2;
    }
}

/* ------------------------------------------------------------------------------------------------
 * The pulses of one step per axis: from the previous step's position to this one's, 0 on an axis
 * the group does not have. */
static void prvStepIncrements(const CtrlGroup *ctrlGroup,
                              const LONG newPulsePos[ROS_AXES_PER_GROUP],
                              const LONG prevPulsePos[ROS_AXES_PER_GROUP],
                              LONG inc[ROS_AXES_PER_GROUP])
{
    int axis;

    for (axis = 0; axis < ROS_AXES_PER_GROUP; axis++)
    {
        if (ctrlGroup->axisType.type[axis] == AXIS_INVALID)
            inc[axis] = 0;
        else
            inc[axis] = Ros_MotionServer_SaturatePulses((long long)newPulsePos[axis] -
                                                        (long long)prevPulsePos[axis]);
    }
}

/* ------------------------------------------------------------------------------------------------
 * Appends one entry at (idx + cnt), wrapped into the ring. While the queue is full it waits one
 * interpolation period at a time, and gives up when the controller is no longer motion-ready.
 * With commit, the entry is appended only while commit's trajectory is still the group's, and the
 * point state it reaches is written back in the same hold of the lock. */
static BOOL prvAppendToQ(Controller *controller, int groupNo, CtrlGroup *ctrlGroup,
                         const Incremental_data *dataToAdd, const StepCommit *commit)
{
    Incremental_q *q = &ctrlGroup->inc_q;
    MotionTrajectoryState *state = Ros_MotionServer_GetTrajectoryState(groupNo);
    LONG index;

    while (ROS_LOAD(q->cnt) >= INC_Q_SIZE)
    {
        Ros_Sleep((float)controller->interpolPeriod);
        Ros_MotionServer_TaskEndPoint(controller, groupNo);
        if (!Ros_Controller_IsMotionReady(controller))
            return FALSE;
    }

    if (nxSemTake(q->q_lock, VELKOR_QUEUE_LOCK_TIMEOUT_TICKS) != OK)
    {
        printf("ERROR: Unable to add point to queue.  Queue is locked up!\r\n");
        return FALSE;
    }

    if (commit != NULL && (state == NULL || commit->trajectoryId != ROS_LOAD(state->trajectoryId)))
    {
        nxSemGive(q->q_lock);
        return FALSE;
    }

    index = q->idx + q->cnt;
    if (index >= INC_Q_SIZE)
        index -= INC_Q_SIZE;
    else if (index < 0)
        index += INC_Q_SIZE;
    q->data[index] = *dataToAdd;
    ROS_STORE(q->cnt, q->cnt + 1);

    if (commit != NULL)
    {
        ctrlGroup->jointMotionData = *commit->curTrajData;
        ctrlGroup->timeLeftover_ms = commit->timeLeftover_ms;
        memcpy(ctrlGroup->prevPulsePos, commit->newPulsePos, sizeof(ctrlGroup->prevPulsePos));
    }

    nxSemGive(q->q_lock);
    return TRUE;
}
