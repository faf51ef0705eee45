/* Controller.h - driver core: the Controller record, start-up, status and readiness,
 * connection server (Ros_Controller_, Ros_Sleep, velkorAssert, Db_Print).
 *
 * Contract.
 * - One header for the five files of the driver core, each section naming the file that holds
 *   it: nxMain.cpp (the module entry and the start-up task RosInitTask), Controller.cpp
 *   (initialisation, output signals, utilities and the end of the state and I/O connection
 *   tasks), ControllerStatus.cpp (status inputs and readiness), ConnectionServer.cpp (the
 *   connection server) and SkillGate.cpp (the older controller's skill-command gate).
 * - Names across the driver: a function that other files call carries its component's prefix
 *   (Ros_Controller_, Ros_MotionServer_, ...) or the name the driver's interface gives it
 *   (RosInitTask, velkorAssert, Db_Print); a function private to its file is static and carries
 *   prv (prvTakeMailboxPoint); what the files of one component share only among themselves is
 *   declared in that component's private header (MotionServer_private.h).
 * - Records: Controller, the driver's one record of controller state. Exactly one exists, a local
 *   of the start-up task RosInitTask (nxMain.cpp), which zeroes it and has Ros_Controller_Init
 *   (Controller.cpp) fill it before any other driver task exists. Its address is the first
 *   argument of every task the driver creates (passed as an NX_TASK_ARG).
 * - Writers of the shared fields after start-up (no lock guards any of them):
 *   ioStatus, alarmCode, bRobotJobReady: every caller of Ros_Controller_StatusUpdate
 *   (ControllerStatus.cpp); bPFLduringRosMove: set by the status update and the increment-move
 *   task, cleared by the trajectory-mode start; bStopMotion: the motion stop; bNxIncMoveError:
 *   the increment-move task sets it, the trajectory-mode start clears it; the socket and task-id
 *   slots of a server belong to that server (StateServer, IoServer, MotionServer);
 *   bSkillStartReceived (older controller): entry i only by the skill listener of skill id
 *   ROS_SKILL_ID_FIRST + i (SkillGate.cpp); tidSkillListener: RosInitTask, once.
 *   Every access to one of these fields from more than one task goes through the macros
 *   ROS_LOAD / ROS_STORE (relaxed: an independent flag or cache entry) or ROS_LOAD_ACQUIRE /
 *   ROS_STORE_RELEASE (one task fills data, then sets the flag another task tests).
 * - Output signals: ROS_OUT_* below, written one at a time through Ros_Controller_SetIOState.
 * - Alarms: 8004 "VELKOR FAILED TO CREATE TASK" with the ROS_TASK_SUBCODE_* of the task that could
 *   not be created; 8000 "Velkor:..." from velkorAssert.
 * - Results: BOOL results are TRUE (1) or FALSE (0); STATUS results 0 on success.
 */
#ifndef CONTROLLER_H
#define CONTROLLER_H

#include "nx_sdk.h"

/* The group and message records are declared in CtrlGroup.h and SimpleMessage.h under these
 * struct tags; this header needs only pointers to them. */
struct CtrlGroup;
struct SimpleMsg;

#ifdef __cplusplus
extern "C" {
#endif

/* ---- shared-field access -------------------------------------------------------------------- */
/* Fields that several tasks read and write without a lock are accessed whole and atomically.
 * Relaxed: an independent flag, slot or cache entry. Release/acquire: the writer fills other data
 * first and then sets a flag; a reader that sees the flag (acquire) also sees that data. Every
 * other atomic operation on a shared word (exchange, compare-and-swap, add) is wrapped in
 * ROS_ATOMIC.
 *
 * A test build of the module made for the host's schedule explorer defines VELKOR_SCHED_POINTS:
 * there each of these accesses is first a point where the host may switch to another ready task,
 * so a test can run a hand-shake under every order of its steps. The modules the controller
 * loads never define it. */
#if defined(VELKOR_SCHED_POINTS)
#ifdef __cplusplus
extern "C"
#endif
void nxh_sched_point(void);
#define ROS_SHARED_POINT() nxh_sched_point()
#else
#define ROS_SHARED_POINT() ((void)0)
#endif
#define ROS_ATOMIC(op) (ROS_SHARED_POINT(), (op))
#define ROS_LOAD(x) ROS_ATOMIC(__atomic_load_n(&(x), __ATOMIC_RELAXED))
#define ROS_STORE(x, v) ROS_ATOMIC(__atomic_store_n(&(x), (v), __ATOMIC_RELAXED))
#define ROS_LOAD_ACQUIRE(x) ROS_ATOMIC(__atomic_load_n(&(x), __ATOMIC_ACQUIRE))
#define ROS_STORE_RELEASE(x, v) ROS_ATOMIC(__atomic_store_n(&(x), (v), __ATOMIC_RELEASE))

/* ---- sizes ----------------------------------------------------------------------------------- */
#define MAX_CONTROLLABLE_GROUPS VELKOR_MAX_GROUPS  /* groups the driver serves at most */
#define MAX_CTRL_GROUP_SLOTS VELKOR_CTRL_GROUP_SLOTS /* entries of ctrlGroups */
#define MAX_IO_CONNECTIONS 1
#define MAX_STATE_CONNECTIONS 4
#define MAX_MOTION_CONNECTIONS 1

/* TCP ports of the three servers. */
#define TCP_PORT_MOTION 50240
#define TCP_PORT_STATE 50241
#define TCP_PORT_IO 50242

/* What a task slot holds while it names no task (nxCreateTask gives it for a failed creation),
 * and a socket slot while it holds no socket. */
#define NO_TASK (-1)
#define NO_SOCKET (-1)

/* ---- the driver's tasks ---------------------------------------------------------------------- */
/* Priority arguments of nxCreateTask (the smaller runs first): IncMoveTask above every other
 * driver task; the start-up task, the connection server, the connection, send and add-to-queue
 * tasks and the skill listeners all at one priority below it. */
#define ROS_TASK_PRIORITY_INC_MOVE 1
#define ROS_TASK_PRIORITY_NORMAL 3

/* ---- status inputs (ControllerStatus.cpp) ---------------------------------------------------- */
/* Index of each polled status input in ioStatusAddr and ioStatus. The PFL inputs (16 to 20) exist
 * only in the builds with PFL; IO_ROBOTSTATUS_MAX is the number the build polls. */
typedef enum {
    IO_ROBOTSTATUS_ALARM_MAJOR = 0,
    IO_ROBOTSTATUS_ALARM_MINOR,
    IO_ROBOTSTATUS_ALARM_SYSTEM,
    IO_ROBOTSTATUS_ALARM_USER,
    IO_ROBOTSTATUS_ERROR,
    IO_ROBOTSTATUS_PLAY,
    IO_ROBOTSTATUS_TEACH,
    IO_ROBOTSTATUS_REMOTE,
    IO_ROBOTSTATUS_OPERATING,
    IO_ROBOTSTATUS_HOLD,
    IO_ROBOTSTATUS_SERVO,
    IO_ROBOTSTATUS_ESTOP_EX,
    IO_ROBOTSTATUS_ESTOP_PP,
    IO_ROBOTSTATUS_ESTOP_CTRL,
    IO_ROBOTSTATUS_WAITING_ROS,
    IO_ROBOTSTATUS_INECOMODE,
#if VELKOR_USE_PFL
    IO_ROBOTSTATUS_PFL_STOP,
    IO_ROBOTSTATUS_PFL_ESCAPE,
    IO_ROBOTSTATUS_PFL_AVOIDING,
    IO_ROBOTSTATUS_PFL_AVOID_JOINT,
    IO_ROBOTSTATUS_PFL_AVOID_TRANS,
#endif
    IO_ROBOTSTATUS_MAX
} IoRobotStatusIndex;

/* ---- output signals of the driver ---------------------------------------------------------------- */
#define ROS_OUT_JOB_WAITING 11120        /* set by the robot job; polled back as status input 14 */
#define ROS_OUT_TRAJ_MODE_STOPPED 11121  /* trajectory mode was stopped */
#define ROS_OUT_INITIALIZED 11122        /* the driver is initialised */
#define ROS_OUT_CONNECTION_SERVER 11123  /* the connection server is running */
#define ROS_OUT_MOTION_CONNECTED 11124   /* a motion client is connected */
#define ROS_OUT_STATE_CONNECTED 11125    /* at least one state client is connected */
#define ROS_OUT_IO_CONNECTED 11126       /* an I/O client connected */
#define ROS_OUT_FAILURE 11127            /* the driver failed */
#define ROS_OUT_FIRST_BLOCK_LO 11120     /* cleared at start-up: 11120..11127 ... */
#define ROS_OUT_FIRST_BLOCK_HI 11127
#define ROS_OUT_SECOND_BLOCK_LO 11130    /* ... and 11130..11137 */
#define ROS_OUT_SECOND_BLOCK_HI 11137

/* ---- alarms ------------------------------------------------------------------------------------- */
#define ROS_ALARM_TASK_CREATE 8004
#define ROS_ALARM_TASK_CREATE_TEXT "VELKOR FAILED TO CREATE TASK"
/* Sub-code of alarm 8004: which task could not be created. */
#define ROS_TASK_SUBCODE_INIT 1              /* RosInitTask */
#define ROS_TASK_SUBCODE_CONNECTION_SERVER 2 /* Ros_Controller_ConnectionServer_Start */
#define ROS_TASK_SUBCODE_STATE_SEND 3        /* a state client's send task */
#define ROS_TASK_SUBCODE_INC_MOVE 4          /* IncMoveTask */
#define ROS_TASK_SUBCODE_ADD_TO_INC_QUEUE 5  /* a group's add-to-queue task */
#define ROS_TASK_SUBCODE_MOTION_CONNECTION 6 /* the motion connection task */
#define ROS_TASK_SUBCODE_IO_CONNECTION 7     /* the I/O connection task */
#define ROS_ALARM_ASSERT 8000                /* velkorAssert */

/* Sub-code argument of velkorAssert. */
typedef enum {
    SUBCODE_INVALID_AXIS_TYPE = 0
} ROS_ASSERTION_CODE;

/* ---- the Controller record ----------------------------------------------------------------------- */
typedef struct Controller {
    UINT16 interpolPeriod;                       /* interpolation period, ms */
    int numGroup;                                /* groups served (clamped to MAX_CONTROLLABLE_GROUPS) */
    int numRobot;                                /* CtrlGroup records created at init */
    struct CtrlGroup *ctrlGroups[MAX_CTRL_GROUP_SLOTS]; /* slot g: group g, NULL from numGroup on */

    NX_IO_INFO ioStatusAddr[IO_ROBOTSTATUS_MAX]; /* addresses of the polled status inputs */
    USHORT ioStatus[IO_ROBOTSTATUS_MAX];         /* last values read (shared cache) */
    int alarmCode;                               /* active alarm; 0 none; -1 read failure */

    BOOL bRobotJobReady;                         /* the robot job waits for ROS commands */
    BOOL bStopMotion;                            /* a stop request is in progress */
    BOOL bPFLEnabled;                            /* the robot has PFL enabled */
    BOOL bPFLduringRosMove;                      /* PFL became active during a driver move (latched) */
    BOOL bNxIncMoveError;                        /* the increment-move call failed */

    int tidConnectionSrv;                        /* connection server task */
    int sdIoConnections[MAX_IO_CONNECTIONS];     /* I/O client socket; -1 free */
    int tidIoConnections[MAX_IO_CONNECTIONS];    /* I/O connection task; -1 none */
    int tidStateSendState[MAX_STATE_CONNECTIONS];  /* state send tasks; -1 none */
    int sdStateConnections[MAX_STATE_CONNECTIONS]; /* state client sockets; -1 free */
    int sdMotionConnections[MAX_MOTION_CONNECTIONS];  /* motion client socket; -1 free */
    int tidMotionConnections[MAX_MOTION_CONNECTIONS]; /* motion connection task; -1 none */
    int tidIncMoveThread;                        /* IncMoveTask; -1 none */

#if VELKOR_SKILL_GATE
    BOOL bSkillStartReceived[2];                 /* start flag per skill id (index: id - 4) */
    int tidSkillListener[2];                     /* skill listener tasks; -1 none */
    BOOL bIsZorvSystem;                          /* dual-arm system */
#endif
} Controller;

/* ---- module entry and start-up task (nxMain.cpp) --------------------------------------------- */
/* Task id of RosInitTask as nxUsrRoot got it; -1 when the creation failed. */
extern int RosInitTaskID;

/* Task entry of the start-up task; the ten arguments of nxUsrRoot are handed on and not used. */
void RosInitTask(NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG,
                 NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG);

/* ---- initialisation, signals and utilities (Controller.cpp) ----------------------------------- */
void reportVersionInfoToController(void);
BOOL Ros_Controller_Init(Controller *controller);
BOOL Ros_Controller_WaitInitReady(Controller *controller);
void Ros_Sleep(float milliseconds);
void velkorAssert(BOOL mustBeTrue, ROS_ASSERTION_CODE subCodeIfFalse, const char *msgFmtIfFalse, ...)
    __attribute__((format(__printf__, 3, 4)));
void Db_Print(const char *msgFormat, ...) __attribute__((format(__printf__, 1, 2)));
void Ros_Controller_SetIOState(ULONG signal, BOOL status);
BOOL Ros_Controller_GetIOState(ULONG signal);
/* Takes the task id out of a server's task slot and leaves -1 there. ownTid -1 takes whatever the
 * slot holds; any other id is taken only while the slot still holds exactly that id (compare and
 * swap), so a closing connection never takes a newcomer's task. FALSE when the slot names another
 * task (or none any more): the caller must leave the slot alone. *takenTid gets the id taken out,
 * -1 when the slot was already free. */
BOOL Ros_Controller_TakeTaskSlot(int *slot, int ownTid, int *takenTid);

/* ---- the end of a state or I/O connection task (Controller.cpp) ------------------------------
 * Such a task is not deleted from outside while it runs, short of the last resort of
 * Ros_Controller_AwaitTaskEnd (below): it could hold a queue lock, or have just been handed one,
 * and nobody would give it back. A closer takes the task's id out of its slot; the task sees at
 * its next end point (where it holds no lock) that its slot no longer names it, reports that it
 * has stopped and deletes itself. The closer then closes the socket,
 * which ends a receive or send under way. It waits for the task's end only when the task is in,
 * or entering, a call on that socket: otherwise the task never touches the socket again, and the
 * socket's number may go to the next client at once.
 *
 * A task's identity is fixed when it is created: its creator gives it its socket and an end
 * record of its own as task arguments, and stores its id in that record. The record is not given
 * to another task before this one has ended, so a task that was dropped before it first ran
 * still finds its own id there, sees that its slot no longer names it, and ends without touching
 * any socket. One record per task: */
typedef struct {
    int tid;         /* the task: set by its creator right after the creation, -1 before */
    BOOL bEnded;     /* set by that task as the last thing before it deletes itself */
    int socketCalls; /* calls on the task's socket under way (a balanced count) */
} RosTaskEnd;

/* End records a server keeps per slot: a slot's current task, and a dropped one on its way out. */
#define ROS_TASK_END_RECORDS_PER_SLOT 2

/* Longest wait of a closer for a task to end itself (state, I/O and motion servers); then the
 * task is deleted by its id, with a console line. Longer than a trajectory-mode start with all
 * its 5-second waits, or a cycle of IncMoveTask in which every queue lock times out. */
#define ROS_TASK_END_WAIT_MS 30000
/* Pause of a motion or I/O connection task between leaving its receive loop and closing its own
 * connection. */
#define ROS_OWN_CLOSE_DELAY_MS 50

/* The creator (the connection-server task, the only one that creates these tasks): an end record
 * for the next task, from records[count], reset. A record is free when it was never used
 * (zeroed), or its task has ended or was never created. When none is free, the creator waits for
 * the end of a dropped task: one whose record is not among the current[currentCount] records of
 * the slots' tasks (count must exceed currentCount); name is the slot's, for the console. After
 * nxCreateTask the creator stores the id into the task's slot first and then, with
 * Ros_Controller_TaskEndStarted, into the record. */
RosTaskEnd *Ros_Controller_TaskEndClaim(RosTaskEnd *records, int count, RosTaskEnd *const *current,
                                        int currentCount, const char *name);
void Ros_Controller_TaskEndStarted(RosTaskEnd *end, int tid);
/* The task: its own id, once its creator has stored it (the task yields until then). */
int Ros_Controller_TaskEndOwnTid(RosTaskEnd *end);
/* The task: an end point. Returns while *tidSlot still names ownTid; otherwise the task ends
 * here (Ros_Controller_EndTaskHere). */
void Ros_Controller_TaskEndPoint(const int *tidSlot, RosTaskEnd *end, int ownTid);
/* The task ends: it reports that it has stopped when the record is still its own (a task whose
 * deletion by id did not take effect finds a newer task's record and leaves it alone), then
 * deletes itself. Does not return. */
void Ros_Controller_EndTaskHere(RosTaskEnd *end, int ownTid) __attribute__((noreturn));
/* The task, around each call on its socket: Begin ends the task instead when its slot no longer
 * names it; End is an end point. Between them a closer does not let the socket's number go. */
void Ros_Controller_TaskSocketCallBegin(const int *tidSlot, RosTaskEnd *end, int ownTid);
void Ros_Controller_TaskSocketCallEnd(const int *tidSlot, RosTaskEnd *end, int ownTid);
/* A closer that has taken the task's id out of its slot: TRUE when the task is in (or entering) a
 * call on its socket, so the closer must close the socket and await the task's end before the
 * socket's number may go to another client. */
BOOL Ros_Controller_TaskInSocketCall(RosTaskEnd *end);
/* A closer: waits, one tick at a time, until the record's task has ended. After
 * ROS_TASK_END_WAIT_MS it prints "WARNING: %s did not end within %d ms; deleting it\r\n" with
 * name, deletes the task by its id (its record is then free) and gives FALSE. TRUE at once when
 * the record names no task. */
BOOL Ros_Controller_AwaitTaskEnd(RosTaskEnd *end, const char *name);
/* A task closing its own connection: frees the socket slot only while it still holds ownSd
 * (compare and swap) and then closes ownSd. FALSE, with nothing closed, when the slot holds
 * anything else: the socket was already closed by another task, and what the slot holds now
 * belongs to someone else. */
BOOL Ros_Controller_ReleaseSocketSlot(int *slot, int ownSd);
/* Sends length bytes on sd, continuing a send that moved only part of them, so a message never
 * goes out cut. FALSE when a send gives 0 or less (the connection must end). */
BOOL Ros_Controller_SendAll(int sd, const char *bytes, int length);

/* ---- connection server (ConnectionServer.cpp) ------------------------------------------------- */
int Ros_Controller_OpenSocket(int tcpPort);
/* Task entry: the first argument is the Controller's address. */
void Ros_Controller_ConnectionServer_Start(NX_TASK_ARG controllerArg, NX_TASK_ARG, NX_TASK_ARG,
                                           NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG,
                                           NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG);

#if VELKOR_SKILL_GATE
/* ---- skill-command gate (SkillGate.cpp; older controller only) -------------------------------- */
/* Skill ids of the robot job's skill-command channel: the first is always served, the second only
 * when more than one group was created. Index of a skill id in bSkillStartReceived and
 * tidSkillListener: the id minus ROS_SKILL_ID_FIRST. */
#define ROS_SKILL_ID_FIRST 4
#define ROS_SKILL_ID_SECOND 5
/* Task entry of the listener of one skill id: the first argument is the Controller's address, the
 * second the skill id; the others are 0. Runs for the life of the module. */
void Ros_Controller_ListenForSkill(NX_TASK_ARG controllerArg, NX_TASK_ARG skillIdArg, NX_TASK_ARG,
                                   NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG,
                                   NX_TASK_ARG, NX_TASK_ARG);
#endif

/* ---- status and readiness (ControllerStatus.cpp) ---------------------------------------------- */
void Ros_Controller_StatusInit(Controller *controller);
BOOL Ros_Controller_StatusRead(Controller *controller, USHORT ioStatus[IO_ROBOTSTATUS_MAX]);
BOOL Ros_Controller_StatusUpdate(Controller *controller);
BOOL Ros_Controller_IsAlarm(Controller *controller);
BOOL Ros_Controller_IsError(Controller *controller);
BOOL Ros_Controller_IsPlay(Controller *controller);
BOOL Ros_Controller_IsTeach(Controller *controller);
BOOL Ros_Controller_IsRemote(Controller *controller);
BOOL Ros_Controller_IsOperating(Controller *controller);
BOOL Ros_Controller_IsHold(Controller *controller);
BOOL Ros_Controller_IsServoOn(Controller *controller);
BOOL Ros_Controller_IsEcoMode(Controller *controller);
BOOL Ros_Controller_IsEStop(Controller *controller);
BOOL Ros_Controller_IsWaitingRos(Controller *controller);
BOOL Ros_Controller_IsPflActive(Controller *controller);
BOOL Ros_Controller_IsMotionReady(Controller *controller);
BOOL Ros_Controller_IsValidGroupNo(Controller *controller, int groupNo);
int Ros_Controller_GetNotReadySubcode(Controller *controller);
int Ros_Controller_IsInMotion(Controller *controller);
int Ros_Controller_StatusToMsg(Controller *controller, struct SimpleMsg *sendMsg);
int Ros_Controller_GetAlarmCode(void);
void Ros_Controller_ErrNo_ToString(int errNo, char *errMsg, int errMsgSize);

#ifdef __cplusplus
}
#endif

#endif /* CONTROLLER_H */
