/* ControllerStatus.cpp - driver core: controller status inputs, readiness and the robot status
 * message (Ros_Controller_).
 *
 * Contract.
 * - Records: writes the Controller's status fields: ioStatusAddr (once, at init), the status cache
 *   ioStatus, alarmCode, bRobotJobReady, and sets the PFL latch bPFLduringRosMove. Reads
 *   numGroup, ctrlGroups, bStopMotion, bPFLEnabled and bNxIncMoveError; with the skill gate also
 *   numRobot and the skill start flags bSkillStartReceived (written by the skill listeners).
 * - Tasks: none of its own. Ros_Controller_StatusUpdate runs in RosInitTask every 10 ms and, on
 *   demand, in the motion connection and increment-move tasks; nothing serialises these callers.
 *   Each compares its own fresh read with the shared cache, so a change may be handled by either
 *   or both, and a reaction (a queue clear, an alarm read) may run twice.
 * - Locks and hand-shakes: none held here. Every cache entry and flag is read and written whole
 *   with ROS_LOAD / ROS_STORE (independent values; no data is published behind them).
 *   Ros_MotionServer_ClearQ_All takes each group's queue lock itself.
 * - Settings: VELKOR_USE_PFL / VELKOR_NUM_STATUS_INPUTS (21 inputs with the PFL reaction, or 16
 *   without; without PFL, Ros_Controller_IsPflActive is always FALSE). VELKOR_SKILL_GATE: motion
 *   readiness also needs the robot job's start on every skill id in use (sub-code 5010 while one
 *   is missing).
 * - Console: "Robot job is ready for ROS commands.\r\n" on a rise of readiness seen by one update;
 *   "ERROR: Attempt to access invalid Group No. (%d) \r\n" for a bad group number.
 * - Alarms, outputs: none.
 * - Results: BOOL predicates from the cache and flags only (no controller call); the not-ready
 *   sub-codes 5000..5012; in-motion 1, 0 or -1.
 */
#include "velkor_config.h"
#include "nx_port.h"
#include "Controller.h"

#include "CtrlGroup.h"
#include "MotionServer.h"
#include "SimpleMessage.h"

/* ---- private constants and prototypes -------------------------------------------------------- */
/* Addresses of the status inputs in IoRobotStatusIndex order; the build polls the first
 * IO_ROBOTSTATUS_MAX of them (the five PFL inputs only with PFL). */
static const ULONG statusInputAddress[] = {
    50010, 50011, 50012, 50013, /* alarms: major, minor, system, user */
    50014,                      /* error */
    50054, 50053, 80011,        /* play, teach, remote */
    50070, 50071, 50073,        /* operating, hold, servo */
    80025, 80026, 80027,        /* e-stop circuits: external, pendant, controller */
    11120,                      /* the robot job waits for ROS commands */
    50727,                      /* energy-saving mode */
    81702, 81703,               /* PFL stop, escape */
    15120, 15124, 15125         /* PFL avoiding, avoiding joint, avoiding translation */
};
static_assert(IO_ROBOTSTATUS_MAX == VELKOR_NUM_STATUS_INPUTS, "status inputs of the build");
static_assert(IO_ROBOTSTATUS_MAX <= sizeof(statusInputAddress) / sizeof(statusInputAddress[0]),
              "an address for every polled status input");

#define IN_MOTION_TOLERANCE 30 /* pulses between feedback and command that still count as still */

/* The text of each SDK error number that Ros_Controller_ErrNo_ToString knows. */
typedef struct {
    int errNo;
    const char *text;
} ErrNoText;

static const ErrNoText errNoTexts[] = {
    {NX_ERR_IN_OPERATION, "Robot is in operation"},
    {NX_ERR_HOLD_PP, "In HOLD status (PP)"},
    {NX_ERR_HOLD_EXTERNAL, "In HOLD status (External)"},
    {NX_ERR_HOLD_COMMAND, "In HOLD status (Command)"},
    {NX_ERR_ALARM, "In ERROR/ALARM status"},
    {NX_ERR_SERVO_OFF, "In SERVO OFF status"},
    {NX_ERR_WRONG_MODE, "Wrong operation mode"},
    {NX_ERR_NO_HOME, "The home position is not registered"},
    {NX_ERR_ABSO_RANGE, "Out of range (ABSO data"},
    {NX_ERR_MASTER_JOB, "Cannot operate MASTER JOB"},
    {NX_ERR_JOB_IN_OTHER_TASK, "The JOB name is already registered in another task"},
    {NX_ERR_JOB_NOT_FOUND, "Specified JOB not found"},
    {NX_ERR_DATA_RANGE, "Over data range"},
};

static BOOL prvStatusIsSet(Controller *controller, int index);
static BOOL prvAnyAlarmIn(const USHORT ioStatus[IO_ROBOTSTATUS_MAX]);
#if VELKOR_SKILL_GATE
static BOOL prvSkillStartsReceived(Controller *controller);
#endif

/* ------------------------------------------------------------------------------------------------
 * The addresses never change after this; the cache is filled by the first read. */
void Ros_Controller_StatusInit(Controller *controller)
{
    int i;

    for (i = 0; i < IO_ROBOTSTATUS_MAX; i++)
        controller->ioStatusAddr[i].ulAddr = statusInputAddress[i];
    ROS_STORE(controller->alarmCode, 0);
}

/* ------------------------------------------------------------------------------------------------
 * All status inputs in one read. */
BOOL Ros_Controller_StatusRead(Controller *controller, USHORT ioStatus[IO_ROBOTSTATUS_MAX])
{
    return nxReadIO(controller->ioStatusAddr, ioStatus, IO_ROBOTSTATUS_MAX) == OK ? TRUE : FALSE;
}

/* ------------------------------------------------------------------------------------------------
 * Reads the inputs and reacts to each one that changed, in index order. The cache entry is
 * updated before its reaction runs, so a reaction sees the new values of the inputs up to its
 * own index and the previous values above it. */
BOOL Ros_Controller_StatusUpdate(Controller *controller)
{
    USHORT newStatus[IO_ROBOTSTATUS_MAX];
    BOOL prevReadyStatus;
    int i;

    prevReadyStatus = Ros_Controller_IsMotionReady(controller);

    if (!Ros_Controller_StatusRead(controller, newStatus))
        return FALSE;

    for (i = 0; i < IO_ROBOTSTATUS_MAX; i++)
    {
        if (ROS_LOAD(controller->ioStatus[i]) == newStatus[i])
            continue;
        ROS_STORE(controller->ioStatus[i], newStatus[i]);

        switch (i)
        {
        case IO_ROBOTSTATUS_ALARM_MAJOR:
        case IO_ROBOTSTATUS_ALARM_MINOR:
        case IO_ROBOTSTATUS_ALARM_SYSTEM:
        case IO_ROBOTSTATUS_ALARM_USER:
            if (prvAnyAlarmIn(newStatus))
            {
                ROS_STORE(controller->alarmCode, Ros_Controller_GetAlarmCode());
                Ros_MotionServer_ClearQ_All(controller);
            }
            else
                ROS_STORE(controller->alarmCode, 0);
            break;

        case IO_ROBOTSTATUS_PLAY:
        case IO_ROBOTSTATUS_TEACH:
        case IO_ROBOTSTATUS_REMOTE:
        case IO_ROBOTSTATUS_OPERATING:
        case IO_ROBOTSTATUS_SERVO:
            /* The raw servo input counts here, not energy-saving mode. */
            if (!(newStatus[IO_ROBOTSTATUS_REMOTE] == 1 && newStatus[IO_ROBOTSTATUS_PLAY] == 1 &&
                  newStatus[IO_ROBOTSTATUS_OPERATING] != 0 && newStatus[IO_ROBOTSTATUS_SERVO] != 0))
            {
                Ros_MotionServer_ClearQ_All(controller);
            }
            break;

        case IO_ROBOTSTATUS_WAITING_ROS:
            if (newStatus[IO_ROBOTSTATUS_WAITING_ROS] != 0)
                ROS_STORE(controller->bRobotJobReady, TRUE);
            else
            {
                ROS_STORE(controller->bRobotJobReady, FALSE);
                Ros_MotionServer_ClearQ_All(controller);
            }
            break;

#if VELKOR_USE_PFL
        case IO_ROBOTSTATUS_PFL_STOP:
        case IO_ROBOTSTATUS_PFL_ESCAPE:
        case IO_ROBOTSTATUS_PFL_AVOIDING:
            if (ROS_LOAD(controller->bPFLEnabled) && ROS_LOAD(controller->bRobotJobReady) &&
                Ros_Controller_IsPflActive(controller))
            {
                ROS_STORE(controller->bPFLduringRosMove, TRUE);
                Ros_MotionServer_ClearQ_All(controller);
            }
            break;
#endif

        default:
            /* error, hold, e-stop circuits, energy saving (and the other PFL inputs): the cache
             * is all they need */
            break;
        }
    }

    if (!prevReadyStatus && Ros_Controller_IsMotionReady(controller))
        printf("Robot job is ready for ROS commands.\r\n");

    return TRUE;
}

/* ------------------------------------------------------------------------------------------------
 * Any of the four alarm classes. */
BOOL Ros_Controller_IsAlarm(Controller *controller)
{
    return (prvStatusIsSet(controller, IO_ROBOTSTATUS_ALARM_MAJOR) ||
            prvStatusIsSet(controller, IO_ROBOTSTATUS_ALARM_MINOR) ||
            prvStatusIsSet(controller, IO_ROBOTSTATUS_ALARM_SYSTEM) ||
            prvStatusIsSet(controller, IO_ROBOTSTATUS_ALARM_USER))
               ? TRUE
               : FALSE;
}

/* ------------------------------------------------------------------------------------------------ */
BOOL Ros_Controller_IsError(Controller *controller)
{
    return prvStatusIsSet(controller, IO_ROBOTSTATUS_ERROR);
}

/* ------------------------------------------------------------------------------------------------ */
BOOL Ros_Controller_IsPlay(Controller *controller)
{
    return prvStatusIsSet(controller, IO_ROBOTSTATUS_PLAY);
}

/* ------------------------------------------------------------------------------------------------ */
BOOL Ros_Controller_IsTeach(Controller *controller)
{
    return prvStatusIsSet(controller, IO_ROBOTSTATUS_TEACH);
}

/* ------------------------------------------------------------------------------------------------ */
BOOL Ros_Controller_IsRemote(Controller *controller)
{
    return prvStatusIsSet(controller, IO_ROBOTSTATUS_REMOTE);
}

/* ------------------------------------------------------------------------------------------------ */
BOOL Ros_Controller_IsOperating(Controller *controller)
{
    return prvStatusIsSet(controller, IO_ROBOTSTATUS_OPERATING);
}

/* ------------------------------------------------------------------------------------------------ */
BOOL Ros_Controller_IsHold(Controller *controller)
{
    return prvStatusIsSet(controller, IO_ROBOTSTATUS_HOLD);
}

/* ------------------------------------------------------------------------------------------------
 * Energy-saving mode counts as servo off. */
BOOL Ros_Controller_IsServoOn(Controller *controller)
{
    return (prvStatusIsSet(controller, IO_ROBOTSTATUS_SERVO) &&
            !prvStatusIsSet(controller, IO_ROBOTSTATUS_INECOMODE))
               ? TRUE
               : FALSE;
}

/* ------------------------------------------------------------------------------------------------ */
BOOL Ros_Controller_IsEcoMode(Controller *controller)
{
    return prvStatusIsSet(controller, IO_ROBOTSTATUS_INECOMODE);
}

/* ------------------------------------------------------------------------------------------------
 * The inputs report closed stop circuits: any open circuit is an emergency stop. */
BOOL Ros_Controller_IsEStop(Controller *controller)
{
    return (prvStatusIsSet(controller, IO_ROBOTSTATUS_ESTOP_EX) &&
            prvStatusIsSet(controller, IO_ROBOTSTATUS_ESTOP_PP) &&
            prvStatusIsSet(controller, IO_ROBOTSTATUS_ESTOP_CTRL))
               ? FALSE
               : TRUE;
}

/* ------------------------------------------------------------------------------------------------ */
BOOL Ros_Controller_IsWaitingRos(Controller *controller)
{
    return prvStatusIsSet(controller, IO_ROBOTSTATUS_WAITING_ROS);
}

/* ------------------------------------------------------------------------------------------------
 * PFL counts only on a robot with PFL enabled; the latch keeps it active until the next
 * trajectory-mode start clears it. Avoiding counts together with one of its two kinds. */
BOOL Ros_Controller_IsPflActive(Controller *controller)
{
#if VELKOR_USE_PFL
    if (!ROS_LOAD(controller->bPFLEnabled))
        return FALSE;
    return (ROS_LOAD(controller->bPFLduringRosMove) ||
            prvStatusIsSet(controller, IO_ROBOTSTATUS_PFL_STOP) ||
            prvStatusIsSet(controller, IO_ROBOTSTATUS_PFL_ESCAPE) ||
            (prvStatusIsSet(controller, IO_ROBOTSTATUS_PFL_AVOIDING) &&
             (prvStatusIsSet(controller, IO_ROBOTSTATUS_PFL_AVOID_JOINT) ||
              prvStatusIsSet(controller, IO_ROBOTSTATUS_PFL_AVOID_TRANS))))
               ? TRUE
               : FALSE;
#else
    (void)controller;
    return FALSE;
#endif
}

/* ------------------------------------------------------------------------------------------------
 * Ready for motion commands: the job waits for them, runs in remote mode, and nothing blocks
 * motion. Servo power, play mode and alarms only decide the not-ready sub-code. With the skill
 * gate, the robot job must also have sent its start on every skill id in use; that is tested
 * last. */
BOOL Ros_Controller_IsMotionReady(Controller *controller)
{
    return (ROS_LOAD(controller->bRobotJobReady) && Ros_Controller_IsOperating(controller) &&
            Ros_Controller_IsRemote(controller) && !Ros_Controller_IsPflActive(controller) &&
            !ROS_LOAD(controller->bNxIncMoveError) && !ROS_LOAD(controller->bStopMotion)
#if VELKOR_SKILL_GATE
            && prvSkillStartsReceived(controller)
#endif
                )
               ? TRUE
               : FALSE;
}

/* ------------------------------------------------------------------------------------------------ */
BOOL Ros_Controller_IsValidGroupNo(Controller *controller, int groupNo)
{
    if (groupNo >= 0 && groupNo < controller->numGroup)
        return TRUE;
    printf("ERROR: Attempt to access invalid Group No. (%d) \r\n", groupNo);
    return FALSE;
}

/* ------------------------------------------------------------------------------------------------
 * The first reason in this order; 5000 when the robot is ready. 5010 covers what only the
 * readiness test itself checks (a stop request in progress, a job-ready flag that has not yet
 * followed input 14, and with the skill gate a missing start from the robot job). */
int Ros_Controller_GetNotReadySubcode(Controller *controller)
{
    if (Ros_Controller_IsAlarm(controller))
        return ROS_RESULT_NOT_READY_ALARM;
    if (Ros_Controller_IsError(controller))
        return ROS_RESULT_NOT_READY_ERROR;
    if (Ros_Controller_IsEStop(controller))
        return ROS_RESULT_NOT_READY_ESTOP;
    if (!Ros_Controller_IsPlay(controller))
        return ROS_RESULT_NOT_READY_NOT_PLAY;
    if (!Ros_Controller_IsRemote(controller))
        return ROS_RESULT_NOT_READY_NOT_REMOTE;
    if (!Ros_Controller_IsServoOn(controller))
        return ROS_RESULT_NOT_READY_SERVO_OFF;
    if (Ros_Controller_IsHold(controller))
        return ROS_RESULT_NOT_READY_HOLD;
    if (Ros_Controller_IsPflActive(controller))
        return ROS_RESULT_NOT_READY_PFL_ACTIVE;
    if (ROS_LOAD(controller->bNxIncMoveError))
        return ROS_RESULT_NOT_READY_INC_MOVE_ERROR;
    if (!Ros_Controller_IsOperating(controller))
        return ROS_RESULT_NOT_READY_NOT_STARTED;
    if (!Ros_Controller_IsWaitingRos(controller))
        return ROS_RESULT_NOT_READY_WAITING_ROS;
    if (!Ros_Controller_IsMotionReady(controller))
        return ROS_RESULT_NOT_READY_SKILLSEND;
    return ROS_RESULT_NOT_READY_UNSPECIFIED;
}

/* ------------------------------------------------------------------------------------------------
 * Queued motion counts as moving without a position read; otherwise an axis more than 30 pulses
 * away from its command position does. */
int Ros_Controller_IsInMotion(Controller *controller)
{
    LONG fbPulsePos[ROS_AXES_PER_GROUP];
    LONG cmdPulsePos[ROS_AXES_PER_GROUP];
    int queued;
    int grpNo;
    int axis;

    queued = Ros_MotionServer_HasDataInQueue(controller);
    if (queued == 1)
        return 1;
    if (queued == -1)
        return -1;

    for (grpNo = 0; grpNo < controller->numGroup; grpNo++)
    {
        CtrlGroup *ctrlGroup;

        if (!Ros_Controller_IsValidGroupNo(controller, grpNo))
            continue;
        ctrlGroup = controller->ctrlGroups[grpNo];

        /* A failed read leaves zeros, which the comparison takes as they are. */
        Ros_CtrlGroup_GetFBPulsePos(ctrlGroup, fbPulsePos);
        Ros_CtrlGroup_GetPulsePosCmd(ctrlGroup, cmdPulsePos);

        for (axis = 0; axis < ROS_AXES_PER_GROUP; axis++)
        {
            long long difference;

            if (ctrlGroup->axisType.type[axis] == AXIS_INVALID)
                continue;
            difference = (long long)fbPulsePos[axis] - (long long)cmdPulsePos[axis];
            if (difference > IN_MOTION_TOLERANCE || difference < -IN_MOTION_TOLERANCE)
                return 1;
        }
    }

    return 0;
}

/* ------------------------------------------------------------------------------------------------
 * The robot status topic, filled in this order of evaluation. */
int Ros_Controller_StatusToMsg(Controller *controller, SimpleMsg *sendMsg)
{
    SmBodyRobotStatus *status = &sendMsg->body.robotStatus;

    memset(sendMsg, 0, sizeof(SimpleMsg));

    sendMsg->prefix.length = SM_MSG_LENGTH(sizeof(SmBodyRobotStatus));
    sendMsg->header.msgType = ROS_MSG_ROBOT_STATUS;
    sendMsg->header.commType = ROS_COMM_TOPIC;
    sendMsg->header.replyType = ROS_REPLY_INVALID;

    status->drives_powered = Ros_Controller_IsServoOn(controller);
    status->e_stopped = Ros_Controller_IsEStop(controller);
    status->error_code = ROS_LOAD(controller->alarmCode);
    status->in_error = Ros_Controller_IsAlarm(controller);
    status->in_motion = Ros_Controller_IsInMotion(controller);
    status->mode = Ros_Controller_IsPlay(controller) ? 2 : 1;
    status->motion_possible = Ros_Controller_IsMotionReady(controller);

    return sendMsg->prefix.length + SM_PREFIX_SIZE;
}

/* ------------------------------------------------------------------------------------------------
 * The oldest active alarm's number, 0 when none is active, -1 when the read failed. */
int Ros_Controller_GetAlarmCode(void)
{
    NX_ALARM_CODE_RSP_DATA alarmData;

    memset(&alarmData, 0, sizeof(alarmData));
    if (nxGetAlarmCode(&alarmData) != OK)
        return -1;
    if (alarmData.usAlarmNum != 0)
        return (int)alarmData.AlarmData.usAlarmNo[0];
    return 0;
}

/* ------------------------------------------------------------------------------------------------
 * Copies the text with its NUL; a buffer too small for it gets the text cut and terminated. */
void Ros_Controller_ErrNo_ToString(int errNo, char *errMsg, int errMsgSize)
{
    const char *text = "Unspecified reason";
    size_t length;
    size_t i;

    if (errMsg == NULL || errMsgSize <= 0)
        return;

    for (i = 0; i < sizeof(errNoTexts) / sizeof(errNoTexts[0]); i++)
    {
        if (errNoTexts[i].errNo == errNo)
        {
            text = errNoTexts[i].text;
            break;
        }
    }

    length = strlen(text);
    if (length > (size_t)errMsgSize - 1)
        length = (size_t)errMsgSize - 1;
    memcpy(errMsg, text, length);
    errMsg[length] = '\0';
}

/* ---- private functions ------------------------------------------------------------------------ */

/* ------------------------------------------------------------------------------------------------
 * One cached input, read whole. */
static BOOL prvStatusIsSet(Controller *controller, int index)
{
    return ROS_LOAD(controller->ioStatus[index]) != 0 ? TRUE : FALSE;
}

/* ------------------------------------------------------------------------------------------------
 * Any alarm input in a fresh read. */
static BOOL prvAnyAlarmIn(const USHORT ioStatus[IO_ROBOTSTATUS_MAX])
{
    return (ioStatus[IO_ROBOTSTATUS_ALARM_MAJOR] != 0 || ioStatus[IO_ROBOTSTATUS_ALARM_MINOR] != 0 ||
            ioStatus[IO_ROBOTSTATUS_ALARM_SYSTEM] != 0 || ioStatus[IO_ROBOTSTATUS_ALARM_USER] != 0)
               ? TRUE
               : FALSE;
}

#if VELKOR_SKILL_GATE
/* ------------------------------------------------------------------------------------------------
 * The start flag of the first skill id, and of the second one too when more than one group was
 * created (numRobot is fixed at init, before any task reads it). */
static BOOL prvSkillStartsReceived(Controller *controller)
{
    if (!ROS_LOAD(controller->bSkillStartReceived[0]))
        return FALSE;
    if (controller->numRobot > 1 && !ROS_LOAD(controller->bSkillStartReceived[1]))
        return FALSE;
    return TRUE;
}
#endif
