/* MotionServer_commands.cpp - motion server: motion-control commands and trajectory mode
 * (Ros_MotionServer_).
 *
 * Contract.
 * - Records: owns no record. Reads the Controller's numGroup and ctrlGroups (fixed after start-up)
 *   and whether each group's mailbox is full (Ros_MotionServer_IsMailboxFull: the mailbox flag, or
 *   the add-to-queue task still working on the point it took). Writes the Controller flags
 *   bStopMotion (raised for the length of a stop), bPFLduringRosMove and bNxIncMoveError (both
 *   cleared by a trajectory-mode start), each with ROS_STORE, and each group's prevPulsePos when
 *   trajectory mode starts, under the group's q_lock like the rest of the group's point state.
 * - Tasks: none of its own. Every command runs in the motion connection task; StopMotion also runs
 *   in the increment-move task after a rejected increment, so two stops may overlap. Nothing locks
 *   bStopMotion.
 * - Stop hand-shake: a stop raises bStopMotion (the controller is then not motion-ready, so each
 *   add-to-queue task ends its point before its next step) and ends every group's trajectory
 *   (Ros_MotionServer_EndTrajectory: the producer appends an increment only while its point's
 *   trajectory is still the group's, checked under q_lock, so nothing more of the point is queued
 *   and later points of that trajectory are refused). It then waits for the mailboxes to empty
 *   (20 checks, each at least one tick apart), clears every queue and lowers the flag again.
 * - Waits: a command that waits blocks the receive task. Servo, energy-saving, alarm and
 *   readiness waits poll every 50 ms for at most 5000 ms; the status is refreshed with
 *   Ros_Controller_StatusUpdate before every decision. The energy-saving restart pauses 100 ms
 *   after its stop and after its start. Every such pause is Ros_MotionServer_ConnectionPause:
 *   the receive task ends there when its connection is closed from outside.
 * - Locks: a queue lock only while a trajectory-mode start writes that group's prevPulsePos, with
 *   VELKOR_QUEUE_LOCK_TIMEOUT_TICKS; the queue operations take their own.
 * - Settings: VELKOR_START_INIT_ROS_JOB (a trajectory-mode start also starts the robot job
 *   "INIT_ROS"), VELKOR_CTRL_GROUP_SLOTS (through MAX_CTRL_GROUP_SLOTS: the group slots whose
 *   command position a trajectory-mode start takes over), VELKOR_QUEUE_LOCK_TIMEOUT_TICKS. The
 *   readiness predicates carry the build's other differences (PFL, the older controller's skill
 *   start).
 * - Console: "WARNING: Message processing not stopped before clearing queue\r\n",
 *   "Setting servo power: %d\n", "%s %s\r\n" (a step's prefix and the SDK's error text) with the
 *   prefixes "Can't turn on servo because:", "Can't turn off servo because:",
 *   "Can't disable energy-savings mode because:" and "Can't start job because:";
 *   "Could not get alarm status\n", "Could not get alarm code\n",
 *   "Has alarm: %d[%d], resetting...\n", "Could not reset the alarm, failure code: %d\n",
 *   "Could not get error code\n", "Has error: %d[%d], resetting...\n",
 *   "Could not cancel the error, failure code: %d\n", "In StartTrajMode\r\n",
 *   "WARNING: StartTrajMode has data in queue\r\n",
 *   "WARNING: Group %d - command position not read; previous pulse position kept\r\n",
 *   "WARNING: Group %d - queue locked; previous pulse position kept\r\n",
 *   "Energy Saving Function is active. Clearing with automatic robot_enable.\n".
 * - Outputs: 11121 set to 1 when trajectory mode stops. Alarms: none.
 * - Results: BOOL TRUE/FALSE as each operation states; Ros_MotionServer_DisableEcoMode gives 0
 *   when the controller is out of energy-saving mode and 1 when it is not. The command handler
 *   builds the motion reply (result and sub-code) and returns 0, or 1 after a disconnect that
 *   stopped trajectory mode (no reply then: the connection ends).
 */
#include "velkor_config.h"
#include "nx_port.h"
#include "MotionServer.h"
#include "MotionServer_private.h"

#include "Controller.h"
#include "CtrlGroup.h"
#include "SimpleMessage.h"

/* ---- private constants ------------------------------------------------------------------------ */
#define STOP_CHECK_COUNT 20          /* mailbox checks of a stop */
#define STOP_CHECK_PERIOD_MS 1.0f    /* pause between two of them (at least one tick) */
#define STATE_WAIT_MAX_MS 5000       /* longest wait for servo, energy saving, alarm, readiness */
#define STATE_WAIT_PERIOD_MS 50      /* pause between two status checks of such a wait */
#define STATE_WAIT_CHECKS (STATE_WAIT_MAX_MS / STATE_WAIT_PERIOD_MS)
#define ECO_RESTART_PAUSE_MS 100     /* pause after each half of the energy-saving restart */
#define ERROR_TEXT_SIZE 64           /* buffer of an SDK error text, with its NUL */

#define SERVO_POWER_OFF 0
#define SERVO_POWER_ON 1

#define ECO_MODE_LEFT 0              /* DisableEcoMode: the controller is out of energy saving */
#define ECO_MODE_STILL_ON 1          /* ... it is not (or the request to leave it failed) */

#define ALARM_STATUS_ERROR_BIT 0x01  /* sIsAlarm: an error is active */
#define ALARM_STATUS_ALARM_BIT 0x02  /* sIsAlarm: an alarm is active */

#define START_JOB_TASK 0             /* the job task the robot job runs in */
#define START_JOB_NAME "INIT_ROS"    /* the robot job that waits for the driver */

/* ---- private prototypes ----------------------------------------------------------------------- */
static BOOL prvAnyMailboxFull(Controller *controller);
static void prvSleepAtLeastOneTick(float milliseconds);
static BOOL prvRequestServoPower(int servoOnOff, NX_STD_RSP_DATA *responseData);
static BOOL prvWaitForServo(Controller *controller, BOOL servoOn);
static BOOL prvWaitForAlarmClear(Controller *controller);
static void prvTakeOverCommandPositions(Controller *controller);
#if VELKOR_START_INIT_ROS_JOB
static BOOL prvStartRobotJob(void);
#endif
static BOOL prvGiveUpTrajMode(Controller *controller);

/* ------------------------------------------------------------------------------------------------
 * One motion-control request: carries out its command and builds the reply. Every reply echoes
 * the request's group number; a not-ready sub-code is taken after the command, from the status
 * as the command left it. */
int Ros_MotionServer_MotionCtrlProcess(Controller *controller, SimpleMsg *receiveMsg,
                                       SimpleMsg *replyMsg)
{
    int groupNo = receiveMsg->body.motionCtrl.groupNo;
    int count;

    switch (receiveMsg->body.motionCtrl.command)
    {
    case ROS_CMD_CHECK_MOTION_READY:
        if (Ros_Controller_IsMotionReady(controller))
            Ros_SimpleMsg_MotionReply(receiveMsg, ROS_RESULT_TRUE, 0, replyMsg, groupNo);
        else
            Ros_SimpleMsg_MotionReply(receiveMsg, ROS_RESULT_FALSE,
                                      Ros_Controller_GetNotReadySubcode(controller), replyMsg,
                                      groupNo);
        break;

    case ROS_CMD_CHECK_QUEUE_CNT:
        count = Ros_MotionServer_GetQueueCnt(controller, groupNo);
        if (count >= 0)
            Ros_SimpleMsg_MotionReply(receiveMsg, ROS_RESULT_SUCCESS, count, replyMsg, groupNo);
        else
            Ros_SimpleMsg_MotionReply(receiveMsg, ROS_RESULT_FAILURE, -1, replyMsg, groupNo);
        break;

    case ROS_CMD_STOP_MOTION:
        Ros_SimpleMsg_MotionReply(receiveMsg,
                                  Ros_MotionServer_StopMotion(controller) ? ROS_RESULT_SUCCESS
                                                                          : ROS_RESULT_FAILURE,
                                  0, replyMsg, groupNo);
        break;

    case ROS_CMD_START_SERVOS:
        Ros_SimpleMsg_MotionReply(receiveMsg,
                                  Ros_MotionServer_ServoPower(controller, SERVO_POWER_ON)
                                      ? ROS_RESULT_SUCCESS
                                      : ROS_RESULT_FAILURE,
                                  0, replyMsg, groupNo);
        break;

    case ROS_CMD_STOP_SERVOS:
        Ros_SimpleMsg_MotionReply(receiveMsg,
                                  Ros_MotionServer_ServoPower(controller, SERVO_POWER_OFF)
                                      ? ROS_RESULT_SUCCESS
                                      : ROS_RESULT_FAILURE,
                                  0, replyMsg, groupNo);
        break;

    case ROS_CMD_RESET_ALARM:
        Ros_SimpleMsg_MotionReply(receiveMsg,
                                  Ros_MotionServer_ResetAlarm(controller) ? ROS_RESULT_SUCCESS
                                                                          : ROS_RESULT_FAILURE,
                                  0, replyMsg, groupNo);
        break;

    case ROS_CMD_START_TRAJ_MODE:
        if (Ros_MotionServer_StartTrajMode(controller))
            Ros_SimpleMsg_MotionReply(receiveMsg, ROS_RESULT_SUCCESS, 0, replyMsg, groupNo);
        else
            Ros_SimpleMsg_MotionReply(receiveMsg, ROS_RESULT_NOT_READY,
                                      Ros_Controller_GetNotReadySubcode(controller), replyMsg,
                                      groupNo);
        break;

    case ROS_CMD_STOP_TRAJ_MODE:
        Ros_SimpleMsg_MotionReply(receiveMsg,
                                  Ros_MotionServer_StopTrajMode(controller) ? ROS_RESULT_SUCCESS
                                                                            : ROS_RESULT_FAILURE,
                                  0, replyMsg, groupNo);
        break;

    case ROS_CMD_DISCONNECT:
        /* A disconnect that stopped trajectory mode ends the connection without a reply. */
        if (Ros_MotionServer_StopTrajMode(controller))
            return 1;
        Ros_SimpleMsg_MotionReply(receiveMsg, ROS_RESULT_FAILURE, 0, replyMsg, groupNo);
        break;

    default:
        /* Every request gets an answer, also one this driver does not know. */
        Ros_SimpleMsg_MotionReply(receiveMsg, ROS_RESULT_INVALID, ROS_RESULT_INVALID_COMMAND,
                                  replyMsg, groupNo);
        break;
    }

    return 0;
}

/* ------------------------------------------------------------------------------------------------
 * Ends the streaming and empties every queue. The queues are cleared whether or not the mailboxes
 * emptied in time; TRUE only when they did and every clear succeeded. */
BOOL Ros_MotionServer_StopMotion(Controller *controller)
{
    BOOL bCleared;
    BOOL bStopped = FALSE;
    int groupNo;
    int checkCount;

    /* Not motion-ready from here on: each add-to-queue task ends its point at its next step. The
     * groups' trajectories end as well, so a producer already past its readiness test appends
     * nothing more of its point, and later points of the old trajectory are refused. */
    ROS_STORE(controller->bStopMotion, TRUE);
    for (groupNo = 0; groupNo < controller->numGroup; groupNo++)
        Ros_MotionServer_EndTrajectory(groupNo);

    for (checkCount = 0; checkCount < STOP_CHECK_COUNT; checkCount++)
    {
        if (!prvAnyMailboxFull(controller))
        {
            bStopped = TRUE;
            break;
        }
        prvSleepAtLeastOneTick(STOP_CHECK_PERIOD_MS);
    }

    bCleared = Ros_MotionServer_ClearQ_All(controller);

    ROS_STORE(controller->bStopMotion, FALSE);

    if (!bStopped)
        printf("WARNING: Message processing not stopped before clearing queue\r\n");

    return (bStopped && bCleared) ? TRUE : FALSE;
}

/* ------------------------------------------------------------------------------------------------
 * Switches the servo power and waits until the controller reports it. A servo-off request first
 * stops motion; a servo-on request first leaves energy-saving mode. */
BOOL Ros_MotionServer_ServoPower(Controller *controller, int servoOnOff)
{
    NX_STD_RSP_DATA responseData;
    BOOL bRequest = TRUE;

    if (servoOnOff == SERVO_POWER_OFF)
        Ros_MotionServer_StopMotion(controller); /* its result does not matter for the servo */

    if (servoOnOff == SERVO_POWER_ON && Ros_MotionServer_DisableEcoMode(controller) != ECO_MODE_LEFT)
        bRequest = FALSE;

    if (bRequest)
    {
        printf("Setting servo power: %d\n", servoOnOff);
        if (!prvRequestServoPower(servoOnOff, &responseData))
        {
            Ros_MotionServer_PrintError(responseData.err_no,
                                        servoOnOff == SERVO_POWER_ON
                                            ? "Can't turn on servo because:"
                                            : "Can't turn off servo because:");
        }
        else
            prvWaitForServo(controller, servoOnOff == SERVO_POWER_ON ? TRUE : FALSE);
    }

    Ros_Controller_StatusUpdate(controller);
    return (Ros_Controller_IsServoOn(controller) == servoOnOff) ? TRUE : FALSE;
}

/* ------------------------------------------------------------------------------------------------
 * Resets the active alarms and cancels the active error. Only a failed reset or cancel makes the
 * result FALSE; it does not wait for the alarm to clear. A status that cannot be read counts as
 * neither an alarm nor an error. */
BOOL Ros_MotionServer_ResetAlarm(Controller *controller)
{
    NX_ALARM_STATUS_RSP_DATA alarmStatus;
    NX_ALARM_CODE_RSP_DATA alarmCode;
    NX_STD_RSP_DATA responseData;
    BOOL bRet = TRUE;
    int i;

    memset(&alarmStatus, 0, sizeof(alarmStatus));
    if (nxGetAlarmStatus(&alarmStatus) != OK)
    {
        printf("Could not get alarm status\n");
        memset(&alarmStatus, 0, sizeof(alarmStatus)); /* whatever a failed call left in it */
    }

    if (alarmStatus.sIsAlarm & ALARM_STATUS_ALARM_BIT)
    {
        memset(&alarmCode, 0, sizeof(alarmCode));
        if (nxGetAlarmCode(&alarmCode) != OK)
            printf("Could not get alarm code\n");
        else
        {
            for (i = 0; i < (int)alarmCode.usAlarmNum && i < NX_MAX_ALARMS; i++)
                printf("Has alarm: %d[%d], resetting...\n", alarmCode.AlarmData.usAlarmNo[i],
                       alarmCode.AlarmData.usAlarmData[i]);
        }

        memset(&responseData, 0, sizeof(responseData));
        if (nxResetAlarm(&responseData) != OK)
        {
            printf("Could not reset the alarm, failure code: %d\n", responseData.err_no);
            bRet = FALSE;
        }
    }

    if (alarmStatus.sIsAlarm & ALARM_STATUS_ERROR_BIT)
    {
        memset(&alarmCode, 0, sizeof(alarmCode));
        if (nxGetAlarmCode(&alarmCode) != OK)
            printf("Could not get error code\n");
        else
            printf("Has error: %d[%d], resetting...\n", alarmCode.usErrorNo, alarmCode.usErrorData);

        memset(&responseData, 0, sizeof(responseData));
        if (nxCancelError(&responseData) != OK)
        {
            printf("Could not cancel the error, failure code: %d\n", responseData.err_no);
            bRet = FALSE;
        }
    }

    Ros_Controller_StatusUpdate(controller);
    return bRet;
}

/* ------------------------------------------------------------------------------------------------
 * Brings the controller into trajectory mode: errors and alarms reset, servo on, the queues
 * emptied, every group's previous pulses taken from its command position, the robot job started
 * (where the build does that) and readiness awaited. TRUE when the controller is motion-ready at
 * the end. It refuses to touch a controller whose job runs without being ready, or that is in
 * e-stop or hold, or not in remote mode. */
BOOL Ros_MotionServer_StartTrajMode(Controller *controller)
{
    NX_STD_RSP_DATA responseData;
    int checkCount;

    printf("In StartTrajMode\r\n");
    Ros_Controller_StatusUpdate(controller);

    ROS_STORE(controller->bPFLduringRosMove, FALSE);
    ROS_STORE(controller->bNxIncMoveError, FALSE);

    if (Ros_Controller_IsMotionReady(controller))
        return TRUE;

    if (Ros_Controller_IsOperating(controller))
        return FALSE;
    if (Ros_Controller_IsEStop(controller) || Ros_Controller_IsHold(controller) ||
        !Ros_Controller_IsRemote(controller))
        return FALSE;

    if (Ros_Controller_IsError(controller))
    {
        memset(&responseData, 0, sizeof(responseData));
        if (nxCancelError(&responseData) != OK)
            return prvGiveUpTrajMode(controller);
    }

    if (Ros_Controller_IsAlarm(controller))
    {
        memset(&responseData, 0, sizeof(responseData));
        if (nxResetAlarm(&responseData) != OK)
            return prvGiveUpTrajMode(controller);
        if (!prvWaitForAlarmClear(controller))
            return prvGiveUpTrajMode(controller);
    }

    if (!Ros_Controller_IsServoOn(controller))
    {
        if (Ros_MotionServer_DisableEcoMode(controller) != ECO_MODE_LEFT)
            return prvGiveUpTrajMode(controller);

        if (!prvRequestServoPower(SERVO_POWER_ON, &responseData))
        {
            Ros_MotionServer_PrintError(responseData.err_no, "Can't turn on servo because:");
            return prvGiveUpTrajMode(controller);
        }

        if (!prvWaitForServo(controller, TRUE))
            return prvGiveUpTrajMode(controller);
    }

    /* Increments of an earlier trajectory must not move the robot in the new one. */
    if (Ros_MotionServer_HasDataInQueue(controller) != 0)
    {
        Ros_MotionServer_ClearQ_All(controller);
        if (Ros_MotionServer_HasDataInQueue(controller) != 0)
            printf("WARNING: StartTrajMode has data in queue\r\n");
    }

    /* The next trajectory's increments are measured from where the robot is commanded now. */
    prvTakeOverCommandPositions(controller);

#if VELKOR_START_INIT_ROS_JOB
    if (!prvStartRobotJob())
        return prvGiveUpTrajMode(controller);
#endif

    for (checkCount = 0; checkCount < STATE_WAIT_CHECKS; checkCount++)
    {
        Ros_Controller_StatusUpdate(controller);
        if (Ros_Controller_IsMotionReady(controller))
            return TRUE;
        Ros_MotionServer_ConnectionPause(STATE_WAIT_PERIOD_MS);
    }

    return prvGiveUpTrajMode(controller);
}

/* ------------------------------------------------------------------------------------------------
 * Leaves trajectory mode: refused while increments are queued (or the queues cannot be read);
 * otherwise motion is stopped and the robot job is told through output 11121. */
BOOL Ros_MotionServer_StopTrajMode(Controller *controller)
{
    if (Ros_MotionServer_HasDataInQueue(controller) != 0)
        return FALSE;

    if (!Ros_MotionServer_StopMotion(controller))
        return FALSE;

    Ros_Controller_SetIOState(ROS_OUT_TRAJ_MODE_STOPPED, TRUE);
    return TRUE;
}

/* ------------------------------------------------------------------------------------------------
 * One console line: the step's prefix and the text of the SDK's error number. */
void Ros_MotionServer_PrintError(USHORT err_no, const char *msgPrefix)
{
    char errMsg[ERROR_TEXT_SIZE];

    memset(errMsg, 0, sizeof(errMsg));
    Ros_Controller_ErrNo_ToString(err_no, errMsg, ERROR_TEXT_SIZE);
    printf("%s %s\r\n", msgPrefix, errMsg);
}

/* ------------------------------------------------------------------------------------------------
 * A servo-off request is what ends energy-saving mode; then the mode is awaited. 0 when the
 * controller is out of it, 1 when it is still in it or the request failed. */
STATUS Ros_MotionServer_DisableEcoMode(Controller *controller)
{
    NX_STD_RSP_DATA responseData;
    int checkCount;

    if (Ros_Controller_IsEcoMode(controller))
    {
        if (!prvRequestServoPower(SERVO_POWER_OFF, &responseData))
        {
            Ros_MotionServer_PrintError(responseData.err_no,
                                        "Can't disable energy-savings mode because:");
            return ECO_MODE_STILL_ON;
        }

        for (checkCount = 0; checkCount < STATE_WAIT_CHECKS; checkCount++)
        {
            Ros_Controller_StatusUpdate(controller);
            if (!Ros_Controller_IsEcoMode(controller))
                break;
            Ros_MotionServer_ConnectionPause(STATE_WAIT_PERIOD_MS);
        }
    }

    return Ros_Controller_IsEcoMode(controller) ? ECO_MODE_STILL_ON : ECO_MODE_LEFT;
}

/* ------------------------------------------------------------------------------------------------
 * In energy-saving mode the robot job cannot go on; trajectory mode is stopped and started again,
 * which switches the servo back on. Neither result is used: the point that follows finds out
 * whether the controller is ready. */
void Ros_MotionServer_EnsureEcoModeIsDisabled(Controller *controller)
{
    if (!Ros_Controller_IsEcoMode(controller))
        return;

    printf("Energy Saving Function is active. Clearing with automatic robot_enable.\n");
    Ros_MotionServer_StopTrajMode(controller);
    Ros_MotionServer_ConnectionPause(ECO_RESTART_PAUSE_MS);
    Ros_MotionServer_StartTrajMode(controller);
    Ros_MotionServer_ConnectionPause(ECO_RESTART_PAUSE_MS);
}

/* ---- private functions ------------------------------------------------------------------------ */

/* ------------------------------------------------------------------------------------------------
 * Some group's mailbox still holds a point, or its add-to-queue task still works on one. */
static BOOL prvAnyMailboxFull(Controller *controller)
{
    int groupNo;

    for (groupNo = 0; groupNo < controller->numGroup; groupNo++)
    {
        if (Ros_MotionServer_IsMailboxFull(controller->ctrlGroups[groupNo]))
            return TRUE;
    }
    return FALSE;
}

/* ------------------------------------------------------------------------------------------------
 * Ros_Sleep waits whole ticks only, so a pause shorter than one tick would not wait at all; this
 * one waits for the time given but never less than one tick. */
static void prvSleepAtLeastOneTick(float milliseconds)
{
    float tickLength = (float)nxGetRtc();

    if (tickLength > milliseconds)
        milliseconds = tickLength;
    Ros_Sleep(milliseconds);
}

/* ------------------------------------------------------------------------------------------------
 * One servo-power request. TRUE when the controller took it: the call and the error number both
 * 0. The response record holds the error number either way. */
static BOOL prvRequestServoPower(int servoOnOff, NX_STD_RSP_DATA *responseData)
{
    NX_SERVO_POWER_SEND_DATA servoPowerData;
    int ret;

    memset(&servoPowerData, 0, sizeof(servoPowerData));
    memset(responseData, 0, sizeof(*responseData));
    servoPowerData.sServoPower = (SHORT)servoOnOff;

    ret = nxSetServoPower(&servoPowerData, responseData);
    return (ret == OK && responseData->err_no == 0) ? TRUE : FALSE;
}

/* ------------------------------------------------------------------------------------------------
 * Polls until the servo state equals servoOn, for at most the state wait. TRUE when it does. */
static BOOL prvWaitForServo(Controller *controller, BOOL servoOn)
{
    int checkCount;

    for (checkCount = 0; checkCount < STATE_WAIT_CHECKS; checkCount++)
    {
        Ros_Controller_StatusUpdate(controller);
        if (Ros_Controller_IsServoOn(controller) == servoOn)
            return TRUE;
        Ros_MotionServer_ConnectionPause(STATE_WAIT_PERIOD_MS);
    }
    return (Ros_Controller_IsServoOn(controller) == servoOn) ? TRUE : FALSE;
}

/* ------------------------------------------------------------------------------------------------
 * Polls until no alarm is active, for at most the state wait. TRUE when none is. */
static BOOL prvWaitForAlarmClear(Controller *controller)
{
    int checkCount;

    for (checkCount = 0; checkCount < STATE_WAIT_CHECKS; checkCount++)
    {
        Ros_Controller_StatusUpdate(controller);
        if (!Ros_Controller_IsAlarm(controller))
            return TRUE;
        Ros_MotionServer_ConnectionPause(STATE_WAIT_PERIOD_MS);
    }
    return Ros_Controller_IsAlarm(controller) ? FALSE : TRUE;
}

/* ------------------------------------------------------------------------------------------------
 * Every group slot that holds a group takes its command position as its previous pulses, under
 * the group's queue lock like the rest of its point state. A group whose position cannot be read,
 * or whose lock does not come free, keeps the pulses it had: zeros would make the next
 * trajectory's first increment a jump back to the origin. */
static void prvTakeOverCommandPositions(Controller *controller)
{
    LONG pulsePos[ROS_AXES_PER_GROUP];
    int slot;

    for (slot = 0; slot < MAX_CTRL_GROUP_SLOTS; slot++)
    {
        CtrlGroup *ctrlGroup = controller->ctrlGroups[slot];

        if (ctrlGroup == NULL)
            continue;

        if (!Ros_CtrlGroup_GetPulsePosCmd(ctrlGroup, pulsePos))
        {
            printf("WARNING: Group %d - command position not read; previous pulse position kept\r\n",
                   slot);
            continue;
        }
        if (nxSemTake(ctrlGroup->inc_q.q_lock, VELKOR_QUEUE_LOCK_TIMEOUT_TICKS) != OK)
        {
            printf("WARNING: Group %d - queue locked; previous pulse position kept\r\n", slot);
            continue;
        }
        memcpy(ctrlGroup->prevPulsePos, pulsePos, sizeof(ctrlGroup->prevPulsePos));
        nxSemGive(ctrlGroup->inc_q.q_lock);
    }
}

#if VELKOR_START_INIT_ROS_JOB
/* ------------------------------------------------------------------------------------------------
 * Starts the robot job that waits for the driver. TRUE when the controller took the request. */
static BOOL prvStartRobotJob(void)
{
    NX_START_JOB_SEND_DATA startJobData;
    NX_STD_RSP_DATA responseData;
    int ret;

    memset(&startJobData, 0, sizeof(startJobData));
    memset(&responseData, 0, sizeof(responseData));
    startJobData.sTaskNo = START_JOB_TASK;
    /* the name and its NUL; the rest of the zeroed record stays NUL (memcpy: strncpy is not among
     * the C-library calls every controller offers) */
    static_assert(sizeof(START_JOB_NAME) <= sizeof(startJobData.cJobName), "the job name fits its record");
    memcpy(startJobData.cJobName, START_JOB_NAME, sizeof(START_JOB_NAME));

    ret = nxStartJob(&startJobData, &responseData);
    if (ret != OK || responseData.err_no != 0)
    {
        Ros_MotionServer_PrintError(responseData.err_no, "Can't start job because:");
        return FALSE;
    }
    return TRUE;
}
#endif

/* ------------------------------------------------------------------------------------------------
 * The end of a trajectory-mode start that could not go on: whatever the controller reached is
 * what is reported. */
static BOOL prvGiveUpTrajMode(Controller *controller)
{
    Ros_Controller_StatusUpdate(controller);
    return Ros_Controller_IsMotionReady(controller);
}
