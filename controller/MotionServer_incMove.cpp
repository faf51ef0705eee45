/* MotionServer_incMove.cpp - motion server: the increment-move task IncMoveTask
 * (Ros_MotionServer_IncMoveLoopStart and its private prvIncMove* helpers).
 *
 * Contract.
 * - Purpose: the only place where the driver moves the robot's axes. On every tick of the
 *   interpolation clock the task takes one interpolation period's worth of pulses from each
 *   group's increment queue (merging the extra entry a trajectory point leaves), adds back pulses
 *   the controller did not execute in earlier cycles - never faster than they were first sent -
 *   and hands the pulses of all groups to the controller in one increment move.
 * - Records: the task's own state (IncMoveState below: the move record and the per-group
 *   positions, backlogs and speed limits) lives on the task's stack, zeroed when the task starts,
 *   so every motion connection starts with fresh state. It is sized for MAX_CONTROLLABLE_GROUPS
 *   groups of ROS_AXES_PER_GROUP axes.
 * - Shared fields: reads the Controller's numGroup, numRobot, interpolPeriod, ctrlGroups and
 *   bIsZorvSystem (fixed after start-up) and bStopMotion, bPFLEnabled (ROS_LOAD); sets
 *   bPFLduringRosMove and bNxIncMoveError (ROS_STORE, relaxed: independent flags). Per group it
 *   reads groupId, maxInc and axisType (fixed), takes entries from inc_q under q_lock (cnt is
 *   written with ROS_STORE, because the producer's full test reads it without the lock), and
 *   reads and writes q_time under q_lock with acquire/release atomics, because a trajectory start
 *   in the motion connection task also writes it.
 * - Task: entry Ros_MotionServer_IncMoveLoopStart, priority argument 1 (above every other driver
 *   task), stack 0, first argument the Controller's address. Created by the motion connection
 *   with the first client; it runs until the connection's close asks it to end. It then ends
 *   itself at Ros_MotionServer_TaskEndPoint right after a clock wait, where it holds no queue
 *   lock and has no cycle half done.
 * - Cycle: wait for the clock; idle while the controller is not motion-ready, or nothing is
 *   queued and no backlog is left, or a stop is in progress - an idle cycle drops the backlog and
 *   re-reads the positions, and makes no move call. Otherwise take and merge each group's entries,
 *   work out the catch-up, and move.
 * - Merging: the oldest entry is taken; every following entry is merged into the same cycle while
 *   its time lies within one interpolation period after the group's q_time (the time of the last
 *   entry consumed before this cycle) and it carries the same tool, frame and user tag.
 * - Catch-up: per group and axis the backlog is the pulses handed to the controller since the task
 *   was last idle, less the pulses the command position has moved since then. When the controller
 *   has left pulses unexecuted, the group skips its queue for a cycle while the pulses of the
 *   missed cycle are re-sent, each cycle at most at the magnitude they were first sent with.
 * - Position reads: a group whose command-position read fails in an active cycle keeps its
 *   previous position and backlog, and that cycle only the pulses taken from its queue go out for
 *   it (no catch-up); the pulses are added to the backlog, so the next good read settles the
 *   account. A group whose position has never been read, or whose last read in an idle cycle
 *   failed, takes the next good read as its starting point.
 * - Ended trajectories: every queue clear asks the task to drop the group's backlog. The task acts
 *   on the request right after its clock wait, when every move it made has been executed, and
 *   acknowledges it (discardDone), so a trajectory start that awaits it reads a final position.
 *   The group then takes the next good read as its starting point.
 * - Arithmetic: pulse sums, differences and magnitudes are 64-bit; only what goes into the move
 *   record is saturated to 32 bits, and what that leaves unsent stays in the backlog.
 * - Late moves: a cycle that waited past a clock tick before its move (a queue lock that timed
 *   out, energy-saving retries) makes its move after the tick it was meant for, and the
 *   controller executes it only at the next tick. The clock answers the next wait at once for a
 *   tick that passed while the task was not waiting, so after a late move the task waits for one
 *   more tick before it reads positions: the late pulses are not taken for lost ones and sent a
 *   second time in the same tick.
 * - Move call and result, by build setting:
 *   VELKOR_INC_MOVE_CALL_EXRCS_ONCE: nxExRcsIncrementMove once per cycle for all groups. After a
 *   non-zero result Ros_Controller_StatusUpdate runs first, then the result table
 *   (VELKOR_MOVE_RESULT_TABLE): FULL handles -3, -1 and -19 (PFL) and -20 (energy-saving mode:
 *   the same record again up to 100 times, 50 ms apart, without waiting for the clock) and any
 *   other result; SHORT handles -3 and any other result.
 *   VELKOR_INC_MOVE_CALL_MEI_TWICE: nxMeiIncrementMove with skill id ROS_SKILL_ID_FIRST and group
 *   mask 5 on a dual-arm system (else 1), then, when more than one group record exists, with
 *   ROS_SKILL_ID_SECOND and group mask 2 - also after a failed first call. Each failed call is
 *   handled on its own, without a status update.
 *   Every failure ends in the error stop: bNxIncMoveError set (the controller is not
 *   motion-ready until trajectory mode is started again), then Ros_MotionServer_StopMotion, which
 *   runs in this task and empties every queue and mailbox.
 * - Settings: VELKOR_INC_MOVE_CALL, VELKOR_MOVE_RESULT_TABLE, VELKOR_QUEUE_LOCK_TIMEOUT_TICKS (the
 *   queue-lock time-out; a time-out costs that group one cycle: it takes nothing, moves only
 *   catch-up pulses and keeps its tag), VELKOR_MAX_GROUPS (through MAX_CONTROLLABLE_GROUPS).
 * - Console: "IncMoveTask Started\r\n"; "ERROR: Can't get data from queue. Queue is locked
 *   up.\r\n"; "nxExRcsIncrementMove returned: %d (ctrl_grp = %d)\r\n" (-3);
 *   "nxExRcsIncrementMove returned UNREADY: %d (Could be PFL Active)\r\n" (-1 with PFL enabled
 *   and no emergency stop, hold, alarm or error); "nxExRcsIncrementMove returned PFL Active\r\n"
 *   (-19 with PFL enabled); "nxExRcsIncrementMove returned Eco mode enabled\r\n" (-20 after every
 *   retry); "nxExRcsIncrementMove returned: %d\r\n" (any other result);
 *   "nxMeiIncrementMove returned: %d (ctrl_grp = %d)\r\n" (-3) and
 *   "nxMeiIncrementMove returned: %d\r\n" (any other result). No alarms or outputs.
 * - Results: the task entry never returns; the task ends only at its end point.
 */
#include "velkor_config.h"
#include "nx_port.h"
#include "MotionServer.h"
#include "MotionServer_private.h"

#include "Controller.h"
#include "CtrlGroup.h"

/* ---- private constants ------------------------------------------------------------------------ */
#define INC_MOVE_CLOCK 1                   /* the interpolation clock nxClkAnnounce waits for */
#define INC_MOVE_TAG_AXIS_MASK 0           /* pos_tag bytes: axis mask, tool, frame, user */
#define INC_MOVE_TAG_TOOL 2
#define INC_MOVE_TAG_FRAME 3
#define INC_MOVE_TAG_USER 4

#if VELKOR_MOVE_RESULT_TABLE == VELKOR_MOVE_RESULT_TABLE_FULL
#define INC_MOVE_ECO_RETRY_SPAN_MS 5000    /* energy-saving retries: 100 of them ... */
#define INC_MOVE_ECO_RETRY_PAUSE_MS 50     /* ... 50 ms apart */
#endif

#if VELKOR_INC_MOVE_CALL == VELKOR_INC_MOVE_CALL_MEI_TWICE
/* Group masks of the two moves: the first skill id moves group 0 (with group 2 on a dual-arm
 * system), the second group 1. */
#define INC_MOVE_MEI_GROUPS_FIRST 0x1u
#define INC_MOVE_MEI_GROUPS_FIRST_DUAL_ARM 0x5u
#define INC_MOVE_MEI_GROUPS_SECOND 0x2u
#endif

static_assert(MAX_CONTROLLABLE_GROUPS <= NX_MAX_MOVE_GROUPS, "every group fits one move record");

/* ---- private record: the task's state, kept from cycle to cycle ------------------------------- */
/* Pulse sums, differences and magnitudes: 64 bits, so that they are defined for every increment
 * and position a 32-bit LONG can hold. Only what goes into the move record is saturated to 32
 * bits; what that leaves unsent stays in the backlog. */
typedef long long IncPulses;

typedef struct {
    NX_EXPOS_DATA moveData;                                          /* what the move call sends */
    LONG prevPulsePosData[MAX_CONTROLLABLE_GROUPS][ROS_AXES_PER_GROUP]; /* command pos, last read */
    BOOL prevPulsePosKnown[MAX_CONTROLLABLE_GROUPS];   /* the last read is a valid baseline */
    IncPulses toProcessPulses[MAX_CONTROLLABLE_GROUPS][ROS_AXES_PER_GROUP];  /* backlog */
    IncPulses newPulseInc[MAX_CONTROLLABLE_GROUPS][ROS_AXES_PER_GROUP];      /* taken this cycle */
    IncPulses maxSpeed[MAX_CONTROLLABLE_GROUPS][ROS_AXES_PER_GROUP];  /* |taken| of the last read */
    IncPulses maxSpeedRemain[MAX_CONTROLLABLE_GROUPS][ROS_AXES_PER_GROUP]; /* same, for the budget */
    IncPulses prevMaxSpeed[MAX_CONTROLLABLE_GROUPS][ROS_AXES_PER_GROUP]; /* limit for re-sent pulses */
    IncPulses prevMaxSpeedRemain[MAX_CONTROLLABLE_GROUPS][ROS_AXES_PER_GROUP]; /* catch-up budget */
    BOOL skipReadingQ[MAX_CONTROLLABLE_GROUPS];                      /* skip the queue next cycle */
    BOOL queueRead[MAX_CONTROLLABLE_GROUPS];                         /* the queue was read */
    UINT32 discardSeen[MAX_CONTROLLABLE_GROUPS];  /* the last backlog-drop request acted on */
    BOOL hasUnprocessedData;                                         /* a backlog is left */
    BOOL bMoveLate;                          /* this cycle waited past a tick before its move */
} IncMoveState;

static int prvIncMoveGroupCount(Controller *controller);
static BOOL prvIncMoveReadPos(Controller *controller, int groupNo,
                              LONG pulsePos[ROS_AXES_PER_GROUP]);
static void prvIncMoveStart(Controller *controller, IncMoveState *state);
static BOOL prvIncMoveIsIdle(Controller *controller, IncMoveState *state);
static void prvIncMoveIdle(Controller *controller, IncMoveState *state);
static void prvIncMoveDiscard(IncMoveState *state, int groupNo, BOOL bForce);
static void prvIncMoveTake(Controller *controller, IncMoveState *state, int groupNo);
static void prvIncMoveCatchUp(Controller *controller, IncMoveState *state, int groupNo);
static void prvIncMoveCarryBacklog(IncMoveState *state, int groupNo,
                                   const LONG pulsePosData[ROS_AXES_PER_GROUP]);
static void prvIncMoveCatchUpBudget(IncMoveState *state, int groupNo,
                                    const IncPulses processedPulses[ROS_AXES_PER_GROUP]);
static void prvIncMoveCatchUpPulses(Controller *controller, IncMoveState *state, int groupNo);
static void prvIncMoveSend(Controller *controller, IncMoveState *state);
static void prvIncMoveErrorStop(Controller *controller);
#if VELKOR_MOVE_RESULT_TABLE == VELKOR_MOVE_RESULT_TABLE_FULL
static int prvIncMoveEcoRetry(NX_EXPOS_DATA *moveData, BOOL *bMoveLate);
#endif
#if VELKOR_INC_MOVE_CALL == VELKOR_INC_MOVE_CALL_MEI_TWICE
static void prvIncMoveMei(Controller *controller, NX_EXPOS_DATA *moveData,
                          int skillId, UINT32 groups);
#endif
static IncPulses prvIncMoveAbs(IncPulses value);

/* ------------------------------------------------------------------------------------------------
 * Task entry. The state lives in this frame for the life of the task. */
void Ros_MotionServer_IncMoveLoopStart(NX_TASK_ARG controllerArg, NX_TASK_ARG, NX_TASK_ARG,
                                       NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG,
                                       NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG)
{
    Controller *controller = (Controller *)controllerArg;
    IncMoveState state;
    int numGroup;
    int groupNo;

    prvIncMoveStart(controller, &state);
    numGroup = prvIncMoveGroupCount(controller);

    for (;;)
    {
        nxClkAnnounce(INC_MOVE_CLOCK);
        Ros_MotionServer_TaskEndPoint(controller, ROS_MOTION_TASK_INC_MOVE);

        if (state.bMoveLate)
        {
            /* The last move went out after the tick it was meant for, so the controller executes
             * it at the next tick. A clock that passed a tick while the task was not waiting
             * answers the wait above at once: wait for one more tick, so that the positions read
             * below already include that move and it is not taken for a lost one. */
            state.bMoveLate = FALSE;
            nxClkAnnounce(INC_MOVE_CLOCK);
            Ros_MotionServer_TaskEndPoint(controller, ROS_MOTION_TASK_INC_MOVE);
        }

        /* Every move made so far has been executed: drop the backlog of each group whose queue
         * was cleared since, and tell a trajectory start waiting for it. */
        for (groupNo = 0; groupNo < numGroup; groupNo++)
            prvIncMoveDiscard(&state, groupNo, FALSE);

        if (prvIncMoveIsIdle(controller, &state))
        {
            prvIncMoveIdle(controller, &state);
            continue;
        }

        for (groupNo = 0; groupNo < numGroup; groupNo++)
            prvIncMoveTake(controller, &state, groupNo);

        state.hasUnprocessedData = FALSE;
        for (groupNo = 0; groupNo < numGroup; groupNo++)
            prvIncMoveCatchUp(controller, &state, groupNo);

        prvIncMoveSend(controller, &state);
    }
}

/* ---- private helpers ---------------------------------------------------------------------------- */
/* Groups the task serves: numGroup, which the start-up never lets exceed the task's arrays. */
static int prvIncMoveGroupCount(Controller *controller)
{
    int numGroup = controller->numGroup;

    if (numGroup > MAX_CONTROLLABLE_GROUPS)
        numGroup = MAX_CONTROLLABLE_GROUPS;
    return (numGroup > 0) ? numGroup : 0;
}

/* ------------------------------------------------------------------------------------------------
 * The group's command position as the controller holds it (no B-axis view: the queue's pulses
 * are the controller's own). pulsePos is written only when the read succeeded. */
static BOOL prvIncMoveReadPos(Controller *controller, int groupNo,
                              LONG pulsePos[ROS_AXES_PER_GROUP])
{
    NX_CTRL_GRP_SEND_DATA sendData;
    NX_PULSE_POS_RSP_DATA pulseData;
    int axis;

    memset(&sendData, 0, sizeof(sendData));
    memset(&pulseData, 0, sizeof(pulseData));
    sendData.sCtrlGrp = (SHORT)controller->ctrlGroups[groupNo]->groupId;
    if (nxGetPulsePos(&sendData, &pulseData) != 0)
        return FALSE;

    for (axis = 0; axis < ROS_AXES_PER_GROUP; axis++)
        pulsePos[axis] = pulseData.lPos[axis];
    return TRUE;
}

/* ------------------------------------------------------------------------------------------------
 * Zeroed state, the groups and their axis masks in the move record, and the start positions. */
static void prvIncMoveStart(Controller *controller, IncMoveState *state)
{
    int numGroup = prvIncMoveGroupCount(controller);
    int groupNo;

    memset(state, 0, sizeof(*state));
    printf("IncMoveTask Started\r\n");

    for (groupNo = 0; groupNo < numGroup; groupNo++)
    {
        NX_GRP_POS_INFO *posInfo = &state->moveData.grp_pos_info[groupNo];

        state->moveData.ctrl_grp |= (UINT32)1u << groupNo;
        posInfo->pos_tag.data[INC_MOVE_TAG_AXIS_MASK] =
            Ros_CtrlGroup_GetAxisConfig(controller->ctrlGroups[groupNo]);
        prvIncMoveDiscard(state, groupNo, TRUE);
        state->prevPulsePosKnown[groupNo] =
            prvIncMoveReadPos(controller, groupNo, state->prevPulsePosData[groupNo]);
    }
}

/* ------------------------------------------------------------------------------------------------
 * Idle when the controller is not motion-ready, when nothing is queued and no backlog is left,
 * or while a stop is in progress - tested in this order, so the queues are only looked at for a
 * motion-ready controller. A queue whose count cannot be read counts as holding data; its lock
 * was waited for until the time-out, so this cycle's move will be late. */
static BOOL prvIncMoveIsIdle(Controller *controller, IncMoveState *state)
{
    int hasData;

    if (!Ros_Controller_IsMotionReady(controller))
        return TRUE;
    hasData = Ros_MotionServer_HasDataInQueue(controller);
    if (hasData < 0)
        state->bMoveLate = TRUE;
    if (hasData == 0 && !state->hasUnprocessedData)
        return TRUE;
    return ROS_LOAD(controller->bStopMotion) ? TRUE : FALSE;
}

/* ------------------------------------------------------------------------------------------------
 * An idle cycle drops the backlog (pulses not executed before a stop are never re-sent) and
 * re-reads the positions. Tags, skip flags and speed records keep their values. */
static void prvIncMoveIdle(Controller *controller, IncMoveState *state)
{
    int numGroup = prvIncMoveGroupCount(controller);
    int groupNo;

    memset(state->toProcessPulses, 0, sizeof(state->toProcessPulses));
    state->hasUnprocessedData = FALSE;
    state->bMoveLate = FALSE; /* no move was made */
    /* A failed read leaves the position unknown: the moves made before the idle stretch may have
     * been executed since, so the old reading is no baseline; the next good read is. */
    for (groupNo = 0; groupNo < numGroup; groupNo++)
        state->prevPulsePosKnown[groupNo] =
            prvIncMoveReadPos(controller, groupNo, state->prevPulsePosData[groupNo]);
}

/* ------------------------------------------------------------------------------------------------
 * Acts on the group's latest request to drop its backlog (with bForce: takes it as acted on, for
 * a task that starts with no backlog) and acknowledges it. The group then starts afresh: no
 * backlog, no skipped queue, and the next good position read as its baseline. */
static void prvIncMoveDiscard(IncMoveState *state, int groupNo, BOOL bForce)
{
    MotionTrajectoryState *trajectory = Ros_MotionServer_GetTrajectoryState(groupNo);
    UINT32 request = ROS_LOAD_ACQUIRE(trajectory->discardRequest);
    int axis;

    if (!bForce && request == state->discardSeen[groupNo])
        return;
    for (axis = 0; axis < ROS_AXES_PER_GROUP; axis++)
        state->toProcessPulses[groupNo][axis] = 0;
    state->skipReadingQ[groupNo] = FALSE;
    state->prevPulsePosKnown[groupNo] = FALSE;
    state->discardSeen[groupNo] = request;
    ROS_STORE_RELEASE(trajectory->discardDone, request);
}

/* ------------------------------------------------------------------------------------------------
 * Takes this cycle's pulses of one group from its queue into the move record: the oldest entry,
 * and every following entry due within one interpolation period of the last time consumed that
 * carries the same tag. A skipped queue or a lock time-out leaves pos at 0 and the tag as it
 * was. */
static void prvIncMoveTake(Controller *controller, IncMoveState *state, int groupNo)
{
    CtrlGroup *ctrlGroup = controller->ctrlGroups[groupNo];
    Incremental_q *q = &ctrlGroup->inc_q;
    NX_GRP_POS_INFO *posInfo = &state->moveData.grp_pos_info[groupNo];
    UCHAR *tag = posInfo->pos_tag.data;
    LONG period = (LONG)controller->interpolPeriod;
    IncPulses *taken = state->newPulseInc[groupNo];
    const Incremental_data *entry;
    LONG qTime;
    LONG lastTime;
    int axis;

    state->queueRead[groupNo] = FALSE;
    memset(posInfo->pos, 0, sizeof(posInfo->pos));
    memset(taken, 0, sizeof(state->newPulseInc[groupNo]));

    if (state->skipReadingQ[groupNo])
    {
        state->skipReadingQ[groupNo] = FALSE;
        return;
    }

    if (nxSemTake(q->q_lock, VELKOR_QUEUE_LOCK_TIMEOUT_TICKS) != OK)
    {
        printf("ERROR: Can't get data from queue. Queue is locked up.\r\n");
        state->bMoveLate = TRUE;
        return;
    }

    if (q->cnt == 0)
    {
        tag[INC_MOVE_TAG_TOOL] = 0;
        tag[INC_MOVE_TAG_FRAME] = INC_FRAME_PULSE;
        tag[INC_MOVE_TAG_USER] = 0;
        nxSemGive(q->q_lock);
        return;
    }

    qTime = ROS_LOAD_ACQUIRE(ctrlGroup->q_time);

    /* The oldest entry goes out whatever its time, and sets the tag of the cycle. */
    entry = &q->data[q->idx];
    tag[INC_MOVE_TAG_TOOL] = entry->tool;
    tag[INC_MOVE_TAG_FRAME] = entry->frame;
    tag[INC_MOVE_TAG_USER] = entry->user;
    for (axis = 0; axis < ROS_AXES_PER_GROUP; axis++)
        taken[axis] = entry->inc[axis];
    lastTime = entry->time;
    state->queueRead[groupNo] = TRUE;
    q->idx = (q->idx + 1 < INC_Q_SIZE) ? q->idx + 1 : 0;
    ROS_STORE(q->cnt, q->cnt - 1);

    /* A trajectory point leaves one short step behind its last full one; taking it in the same
     * cycle keeps the robot on the interpolation grid. */
    while (q->cnt > 0)
    {
        entry = &q->data[q->idx];
        if (entry->time < qTime || entry->time - qTime > period ||
            entry->tool != tag[INC_MOVE_TAG_TOOL] || entry->frame != tag[INC_MOVE_TAG_FRAME] ||
            entry->user != tag[INC_MOVE_TAG_USER])
        {
            break;
        }
        for (axis = 0; axis < ROS_AXES_PER_GROUP; axis++)
            taken[axis] += entry->inc[axis];
        lastTime = entry->time;
        q->idx = (q->idx + 1 < INC_Q_SIZE) ? q->idx + 1 : 0;
        ROS_STORE(q->cnt, q->cnt - 1);
    }

    ROS_STORE_RELEASE(ctrlGroup->q_time, lastTime);
    nxSemGive(q->q_lock);

    for (axis = 0; axis < ROS_AXES_PER_GROUP; axis++)
        posInfo->pos[axis] = Ros_MotionServer_SaturatePulses(taken[axis]);
}

/* ------------------------------------------------------------------------------------------------
 * Settles one group's account with the controller and adds back what it has not executed:
 * backlog = pulses handed over - pulses the command position moved. When pulses are missing,
 * the group's queue is skipped while the old budget lasts, and each axis with a backlog sends at
 * most the magnitude at which its pulses were first sent. */
static void prvIncMoveCatchUp(Controller *controller, IncMoveState *state, int groupNo)
{
    LONG *pos = state->moveData.grp_pos_info[groupNo].pos;
    LONG *prevPos = state->prevPulsePosData[groupNo];
    IncPulses *toProcess = state->toProcessPulses[groupNo];
    IncPulses *newInc = state->newPulseInc[groupNo];
    IncPulses *maxSpeed = state->maxSpeed[groupNo];
    IncPulses *maxSpeedRemain = state->maxSpeedRemain[groupNo];
    IncPulses *prevMaxSpeed = state->prevMaxSpeed[groupNo];
    IncPulses *prevMaxSpeedRemain = state->prevMaxSpeedRemain[groupNo];
    LONG pulsePosData[ROS_AXES_PER_GROUP];
    IncPulses processedPulses[ROS_AXES_PER_GROUP];
    BOOL isMissingPulse = FALSE;
    BOOL readOk;
    int axis;

    for (axis = 0; axis < ROS_AXES_PER_GROUP; axis++)
    {
        if (state->queueRead[groupNo])
        {
            maxSpeed[axis] = prvIncMoveAbs(newInc[axis]);
            maxSpeedRemain[axis] = maxSpeed[axis];
        }
    }

    readOk = prvIncMoveReadPos(controller, groupNo, pulsePosData);
    if (!readOk || !state->prevPulsePosKnown[groupNo])
    {
        prvIncMoveCarryBacklog(state, groupNo, readOk ? pulsePosData : NULL);
        return;
    }

    for (axis = 0; axis < ROS_AXES_PER_GROUP; axis++)
    {
        processedPulses[axis] = (IncPulses)pulsePosData[axis] - prevPos[axis];
        prevPos[axis] = pulsePosData[axis];

        toProcess[axis] -= processedPulses[axis];
        if (toProcess[axis] != 0)
            isMissingPulse = TRUE;

        toProcess[axis] += newInc[axis];
        if (toProcess[axis] != 0)
            state->hasUnprocessedData = TRUE;
    }

    if (!isMissingPulse)
    {
        for (axis = 0; axis < ROS_AXES_PER_GROUP; axis++)
        {
            prevMaxSpeed[axis] = prvIncMoveAbs(pos[axis]);
            prevMaxSpeedRemain[axis] = prevMaxSpeed[axis];
        }
        return;
    }

    prvIncMoveCatchUpBudget(state, groupNo, processedPulses);
    prvIncMoveCatchUpPulses(controller, state, groupNo);
}

/* ------------------------------------------------------------------------------------------------
 * Without two good readings nothing can be told about what the controller executed: the queue's
 * pulses go out as taken and join the group's backlog, to be settled by the next good reading.
 * pulsePosData is that reading when this one was good but the first (it becomes the baseline,
 * and the backlog starts from it); NULL when the read failed (baseline and backlog stay). */
static void prvIncMoveCarryBacklog(IncMoveState *state, int groupNo,
                                   const LONG pulsePosData[ROS_AXES_PER_GROUP])
{
    LONG *prevPos = state->prevPulsePosData[groupNo];
    IncPulses *toProcess = state->toProcessPulses[groupNo];
    IncPulses *newInc = state->newPulseInc[groupNo];
    int axis;

    for (axis = 0; axis < ROS_AXES_PER_GROUP; axis++)
    {
        if (pulsePosData != NULL)
        {
            prevPos[axis] = pulsePosData[axis];
            toProcess[axis] = 0;
        }
        toProcess[axis] += newInc[axis];
        if (toProcess[axis] != 0)
            state->hasUnprocessedData = TRUE;
    }
    if (pulsePosData != NULL)
        state->prevPulsePosKnown[groupNo] = TRUE;
}

/* ------------------------------------------------------------------------------------------------
 * Pulses are missing: what the controller executed since the last reading (processedPulses)
 * comes off each axis's catch-up budget, and the group's queue is skipped next cycle while any
 * budget is left. Once it is used up, the pulses now behind were first sent at this cycle's
 * speed, which becomes the new limit and budget. */
static void prvIncMoveCatchUpBudget(IncMoveState *state, int groupNo,
                                    const IncPulses processedPulses[ROS_AXES_PER_GROUP])
{
    IncPulses *toProcess = state->toProcessPulses[groupNo];
    IncPulses *maxSpeed = state->maxSpeed[groupNo];
    IncPulses *maxSpeedRemain = state->maxSpeedRemain[groupNo];
    IncPulses *prevMaxSpeed = state->prevMaxSpeed[groupNo];
    IncPulses *prevMaxSpeedRemain = state->prevMaxSpeedRemain[groupNo];
    int axis;

    state->skipReadingQ[groupNo] = FALSE;
    for (axis = 0; axis < ROS_AXES_PER_GROUP; axis++)
    {
        if (toProcess[axis] == 0)
            prevMaxSpeedRemain[axis] = 0;
        else
            prevMaxSpeedRemain[axis] =
                prvIncMoveAbs(prevMaxSpeedRemain[axis]) - prvIncMoveAbs(processedPulses[axis]);
        if (prevMaxSpeedRemain[axis] > 0)
            state->skipReadingQ[groupNo] = TRUE;
    }

    if (!state->skipReadingQ[groupNo])
    {
        for (axis = 0; axis < ROS_AXES_PER_GROUP; axis++)
        {
            prevMaxSpeed[axis] = maxSpeed[axis];
            prevMaxSpeedRemain[axis] += maxSpeedRemain[axis];
        }
    }
}

/* ------------------------------------------------------------------------------------------------
 * What each axis with a backlog sends this cycle: its whole backlog, or at most the magnitude at
 * which its pulses were first sent (failing that this cycle's, then the queue's, then the group's
 * largest increment). Axes without a backlog keep the pulses taken from the queue. */
static void prvIncMoveCatchUpPulses(Controller *controller, IncMoveState *state, int groupNo)
{
    LONG *pos = state->moveData.grp_pos_info[groupNo].pos;
    IncPulses *toProcess = state->toProcessPulses[groupNo];
    IncPulses *newInc = state->newPulseInc[groupNo];
    IncPulses *maxSpeed = state->maxSpeed[groupNo];
    IncPulses *prevMaxSpeed = state->prevMaxSpeed[groupNo];
    int axis;

    for (axis = 0; axis < ROS_AXES_PER_GROUP; axis++)
    {
        IncPulses maxInc;

        if (toProcess[axis] == 0)
            continue;

        if (prevMaxSpeed[axis] > 0)
            maxInc = prevMaxSpeed[axis];
        else if (maxSpeed[axis] > 0)
            maxInc = maxSpeed[axis];
        else if (newInc[axis] != 0)
            maxInc = prvIncMoveAbs(newInc[axis]);
        else
            maxInc = (IncPulses)controller->ctrlGroups[groupNo]->maxInc.maxIncrement[axis];

        if (prvIncMoveAbs(toProcess[axis]) > maxInc)
            pos[axis] = Ros_MotionServer_SaturatePulses((toProcess[axis] > 0) ? maxInc : -maxInc);
        else
            pos[axis] = Ros_MotionServer_SaturatePulses(toProcess[axis]);
    }
}

#if VELKOR_INC_MOVE_CALL == VELKOR_INC_MOVE_CALL_EXRCS_ONCE
/* ------------------------------------------------------------------------------------------------
 * One move for all groups, then the build's result table. Every failure ends in the error
 * stop. */
static void prvIncMoveSend(Controller *controller, IncMoveState *state)
{
    NX_EXPOS_DATA *moveData = &state->moveData;
    int ret = nxExRcsIncrementMove(moveData);

    if (ret == 0)
        return;

    /* The predicates below must see the inputs as they are now, not as the last poll saw them. */
    Ros_Controller_StatusUpdate(controller);

    switch (ret)
    {
    case NX_MOVE_BAD_DATA:
        printf("nxExRcsIncrementMove returned: %d (ctrl_grp = %d)\r\n", ret, (int)moveData->ctrl_grp);
        break;

#if VELKOR_MOVE_RESULT_TABLE == VELKOR_MOVE_RESULT_TABLE_FULL
    case NX_MOVE_NOT_READY:
        if (!ROS_LOAD(controller->bPFLEnabled))
        {
            printf("nxExRcsIncrementMove returned: %d\r\n", ret);
        }
        else if (!Ros_Controller_IsEStop(controller) && !Ros_Controller_IsHold(controller) &&
                 !Ros_Controller_IsAlarm(controller) && !Ros_Controller_IsError(controller))
        {
            /* Not ready for no visible reason: on a PFL robot that is a collision stop. */
            printf("nxExRcsIncrementMove returned UNREADY: %d (Could be PFL Active)\r\n", ret);
            ROS_STORE(controller->bPFLduringRosMove, TRUE);
        }
        break;

    case NX_MOVE_PFL_ACTIVE:
        if (ROS_LOAD(controller->bPFLEnabled))
        {
            printf("nxExRcsIncrementMove returned PFL Active\r\n");
            ROS_STORE(controller->bPFLduringRosMove, TRUE);
        }
        else
        {
            printf("nxExRcsIncrementMove returned: %d\r\n", ret);
        }
        break;

    case NX_MOVE_ENERGY_SAVING:
        ret = prvIncMoveEcoRetry(moveData, &state->bMoveLate);
        if (ret == 0)
            return;
        if (ret == NX_MOVE_ENERGY_SAVING)
            printf("nxExRcsIncrementMove returned Eco mode enabled\r\n");
        break;
#endif

    default:
        printf("nxExRcsIncrementMove returned: %d\r\n", ret);
        break;
    }

    prvIncMoveErrorStop(controller);
}
#else
/* ------------------------------------------------------------------------------------------------
 * Two moves with the same record: the first skill id's groups, then - on a controller with more
 * than one group record - the second skill id's group, whatever the first move gave. */
static void prvIncMoveSend(Controller *controller, IncMoveState *state)
{
    prvIncMoveMei(controller, &state->moveData, ROS_SKILL_ID_FIRST,
                  controller->bIsZorvSystem ? INC_MOVE_MEI_GROUPS_FIRST_DUAL_ARM
                                                          : INC_MOVE_MEI_GROUPS_FIRST);
    if (controller->numRobot > 1)
        prvIncMoveMei(controller, &state->moveData, ROS_SKILL_ID_SECOND,
                      INC_MOVE_MEI_GROUPS_SECOND);
}

/* ------------------------------------------------------------------------------------------------
 * One move under one skill id; a failure is stopped first and reported after. */
static void prvIncMoveMei(Controller *controller, NX_EXPOS_DATA *moveData,
                          int skillId, UINT32 groups)
{
    int ret;

    moveData->ctrl_grp = groups;
    ret = nxMeiIncrementMove(skillId, moveData);
    if (ret == 0)
        return;

    prvIncMoveErrorStop(controller);
    if (ret == NX_MOVE_BAD_DATA)
        printf("nxMeiIncrementMove returned: %d (ctrl_grp = %d)\r\n", ret, (int)groups);
    else
        printf("nxMeiIncrementMove returned: %d\r\n", ret);
}
#endif

/* ------------------------------------------------------------------------------------------------
 * A failed move: the controller stays not motion-ready until trajectory mode is started again,
 * and every queue and mailbox is emptied. */
static void prvIncMoveErrorStop(Controller *controller)
{
    ROS_STORE(controller->bNxIncMoveError, TRUE);
    Ros_MotionServer_StopMotion(controller);
}

#if VELKOR_MOVE_RESULT_TABLE == VELKOR_MOVE_RESULT_TABLE_FULL
/* ------------------------------------------------------------------------------------------------
 * Energy-saving mode: the controller wakes on a move request. The unchanged record is sent again
 * until the result is no longer -20, at most 100 times and 50 ms apart, without waiting for the
 * clock. Returns the last result; *bMoveLate is set once a pause has passed. */
static int prvIncMoveEcoRetry(NX_EXPOS_DATA *moveData, BOOL *bMoveLate)
{
    int ret = NX_MOVE_ENERGY_SAVING;
    int checkCount;

    for (checkCount = 0; checkCount < INC_MOVE_ECO_RETRY_SPAN_MS;
         checkCount += INC_MOVE_ECO_RETRY_PAUSE_MS)
    {
        ret = nxExRcsIncrementMove(moveData);
        if (ret != NX_MOVE_ENERGY_SAVING)
            break;
        Ros_Sleep(INC_MOVE_ECO_RETRY_PAUSE_MS);
        *bMoveLate = TRUE;
    }
    return ret;
}
#endif

/* ------------------------------------------------------------------------------------------------ */
static IncPulses prvIncMoveAbs(IncPulses value)
{
    return (value < 0) ? -value : value;
}
