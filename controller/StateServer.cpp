/* StateServer.cpp - state server: joint feedback and robot status for up to four clients on TCP
 * port 50241 (Ros_StateServer_).
 *
 * Contract.
 * - Records: the slots sdStateConnections[4] and tidStateSendState[4] of the Controller, and one
 *   end record per slot (RosTaskEnd, Controller.h). The connection-server task claims a free
 *   socket slot (only it stores a socket there) and stores the id of the send task it created; a
 *   closing caller (the connection-server task dropping a client, or a send task ending itself)
 *   takes the ids out. Every access is atomic: ROS_LOAD / ROS_STORE, and a compare-and-swap or
 *   exchange where an id or a socket is taken out, so two closers never both own the same task or
 *   socket. Each send task owns two SimpleMsg records (sendMsg, sendMsgFEx) on its stack for its
 *   whole life.
 * - Tasks: one send task per client, entry Ros_StateServer_SendState, priority argument 3, stack
 *   0, arguments the Controller's address, the slot index, the client's socket and the task's
 *   own end record (Controller.h), so a later client of the slot can change neither. It sends
 *   once per state period:
 *   one joint feedback per group, the multi-group feedback with two or more groups, then the
 *   robot status; then it sleeps the state period. It ends when a send fails, when its slot is
 *   closed for a newcomer, or when creating it failed.
 * - Ending: a send task is never deleted from outside while it runs. Each period it takes the
 *   queue lock to read the queue count for the status; deleted while holding it (or just after it
 *   was handed the lock) it would leave the lock taken for good. Closing a slot from outside takes
 *   the task id out of the slot (the task's sign to end) and closes the socket (which ends a send
 *   under way); at each end point (the top of a period, before and after each send) the task
 *   checks that its slot still names it, and otherwise reports that it has stopped and deletes
 *   itself. The close waits for that only when the task was in a send: the socket's number must
 *   not go to the next client while the task may still use it (Controller.h). A task that has
 *   not ended after ROS_TASK_END_WAIT_MS is deleted by its id, with a console line.
 * - A send task ending itself takes its slot only while the slot still names it, and frees the
 *   socket slot only while it still holds its own socket: a client accepted meanwhile can claim
 *   only a slot whose task id is already gone, so a closing client never deletes, disturbs or
 *   closes a newcomer's task or socket. A drop that finds a slot whose task is closing itself
 *   waits for that close instead of closing the socket itself.
 * - Locks: none. The send tasks read the status cache and the group data through the status and
 *   group operations, which access the shared fields atomically.
 * - Settings: VELKOR_STATE_PERIOD_MS (the pause after each period's messages).
 * - Console: "Starting new connection to the State Server\r\n",
 *   "Too many State server connections... not accepting last attempt.",
 *   "Too many State server connections... closing old connection.",
 *   "Starting State Server Send State task\r\n", "Controller number of group = %d\r\n",
 *   "Ros_SimpleMsg_JointFeedback returned a message size of 0\r\n",
 *   "StateServer Send failure.  Closing state server connection.\r\n",
 *   "State Server Send State task was terminated\r\n",
 *   "WARNING: tidStateSendState did not end within %d ms; deleting it\r\n".
 * - Outputs: 11125 set when a send task starts, recomputed (1 while any socket slot is in use)
 *   whenever a slot is closed.
 * - Alarms: 8004 "VELKOR FAILED TO CREATE TASK" sub-code 3 when a send task cannot be created.
 * - Results: Ros_StateServer_SendMsgToAllClient is TRUE only when every byte went out; a send
 *   that moved fewer bytes is repeated for the rest until all are sent or a send fails.
 */
#include "velkor_config.h"
#include "nx_port.h"
#include "StateServer.h"

#include "MotionServer.h"

/* ---- private records and prototypes ----------------------------------------------------------- */
/* The end records of the send tasks, one per task (Controller.h), and the record of each slot's
 * latest task. Only the connection-server task claims records and writes slotEnd. */
static RosTaskEnd sendTaskEnds[MAX_STATE_CONNECTIONS * ROS_TASK_END_RECORDS_PER_SLOT];
static RosTaskEnd *slotEnd[MAX_STATE_CONNECTIONS];

static void prvCloseOwnSlot(Controller *controller, int connectionIndex, RosTaskEnd *end,
                            int ownTid, int ownSd) __attribute__((noreturn));
static BOOL prvSendOwn(Controller *controller, int connectionIndex, RosTaskEnd *end, int ownTid,
                       SimpleMsg *sendMsg, int msgSize);
static void prvFreeSocketSlot(Controller *controller, int connectionIndex);
static void prvUpdateConnectedOutput(Controller *controller);

/* ------------------------------------------------------------------------------------------------
 * Takes the newcomer when a socket slot is free. With all four in use, a newcomer is refused
 * while motion is queued (or the queue state cannot be read); otherwise the client of slot 0 is
 * dropped and the newcomer takes its place. */
void Ros_StateServer_StartNewConnection(Controller *controller, int sd)
{
    int connectionIndex;
    int tid;
    int keepAlive = 1;
    RosTaskEnd *end;

    printf("Starting new connection to the State Server\r\n");

    for (;;)
    {
        for (connectionIndex = 0; connectionIndex < MAX_STATE_CONNECTIONS; connectionIndex++)
        {
            if (ROS_LOAD(controller->sdStateConnections[connectionIndex]) == NO_SOCKET)
            {
                ROS_STORE(controller->sdStateConnections[connectionIndex], sd);
                break;
            }
        }
        if (connectionIndex < MAX_STATE_CONNECTIONS)
            break;

        if (Ros_MotionServer_HasDataInQueue(controller) != 0)
        {
            puts("Too many State server connections... not accepting last attempt.");
            nxClose(sd);
            return;
        }
        puts("Too many State server connections... closing old connection.");
        Ros_StateServer_StopConnection(controller, 0);
    }

    nxSetsockopt(sd, NX_SOL_SOCKET, NX_SO_KEEPALIVE, (char *)&keepAlive, (int)sizeof(keepAlive));

    /* The task gets its socket and its own end record as arguments: a later client of the slot
     * can change neither. */
    end = Ros_Controller_TaskEndClaim(sendTaskEnds, MAX_STATE_CONNECTIONS * ROS_TASK_END_RECORDS_PER_SLOT,
                                      slotEnd, MAX_STATE_CONNECTIONS, "tidStateSendState");
    slotEnd[connectionIndex] = end;
    tid = nxCreateTask(ROS_TASK_PRIORITY_NORMAL, 0, Ros_StateServer_SendState,
                       (NX_TASK_ARG)controller, (NX_TASK_ARG)connectionIndex, (NX_TASK_ARG)sd,
                       (NX_TASK_ARG)end, 0, 0, 0, 0, 0, 0);
    /* The slot first: the task starts once its end record holds its id, and must then find that
     * id in its slot too, or it takes itself for dropped and ends without its client. */
    ROS_STORE_RELEASE(controller->tidStateSendState[connectionIndex], tid);
    Ros_Controller_TaskEndStarted(end, tid);

    if (tid != NO_TASK)
    {
        Ros_Controller_SetIOState(ROS_OUT_STATE_CONNECTED, TRUE);
    }
    else
    {
        nxSetAlarm(ROS_ALARM_TASK_CREATE, ROS_ALARM_TASK_CREATE_TEXT, ROS_TASK_SUBCODE_STATE_SEND);
        prvFreeSocketSlot(controller, connectionIndex); /* no task to end */
    }
}

/* ------------------------------------------------------------------------------------------------
 * Closes the slot from outside its send task (the connection-server task dropping a client): the
 * task id is taken out (the task ends at its next end point), the socket closed, output 11125
 * recomputed, and last, when the task was in a send, the task is awaited until it has ended
 * itself. A slot whose task is already closing it itself is left to that task, and its close
 * awaited. */
void Ros_StateServer_StopConnection(Controller *controller, int connectionIndex)
{
    RosTaskEnd *end = slotEnd[connectionIndex];
    int tid;
    BOOL bInSocketCall;

    Ros_Controller_TakeTaskSlot(&controller->tidStateSendState[connectionIndex], NO_TASK, &tid);
    if (tid == NO_TASK && ROS_LOAD(controller->sdStateConnections[connectionIndex]) != NO_SOCKET)
    {
        /* The send task took its own id: it is closing the slot itself, socket included. */
        Ros_Controller_AwaitTaskEnd(end, "tidStateSendState");
    }

    /* A task in a send is awaited (the close ends that send) before the socket's number may go
     * to the next client; any other task never touches the socket again. */
    bInSocketCall = tid != NO_TASK && Ros_Controller_TaskInSocketCall(end);
    prvFreeSocketSlot(controller, connectionIndex);
    if (bInSocketCall)
        Ros_Controller_AwaitTaskEnd(end, "tidStateSendState");
}

/* ------------------------------------------------------------------------------------------------
 * Task entry: publishes the feedback of every group and the robot status once per state period
 * until a send fails or the slot is closed for another client. */
void Ros_StateServer_SendState(NX_TASK_ARG controllerArg, NX_TASK_ARG connectionIndexArg,
                               NX_TASK_ARG sdArg, NX_TASK_ARG endArg, NX_TASK_ARG, NX_TASK_ARG,
                               NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG)
{
    Controller *controller = (Controller *)controllerArg;
    int connectionIndex = (int)connectionIndexArg;
    const int *tidSlot = &controller->tidStateSendState[connectionIndex];
    RosTaskEnd *end = (RosTaskEnd *)endArg;
    SimpleMsg sendMsg;
    SimpleMsg sendMsgFEx;
    int msgSize = 0;
    int fexMsgSize = 0;
    BOOL bOkToSendExFeedback;
    BOOL bSendFailed = FALSE;
    int groupNo;
    int ownSd = (int)sdArg;
    int ownTid = Ros_Controller_TaskEndOwnTid(end);

    printf("Starting State Server Send State task\r\n");
    printf("Controller number of group = %d\r\n", controller->numGroup);

    while (!bSendFailed)
    {
        Ros_Controller_TaskEndPoint(tidSlot, end, ownTid);

        Ros_SimpleMsg_JointFeedbackEx_Init(controller->numGroup, &sendMsgFEx);
        bOkToSendExFeedback = TRUE;

        for (groupNo = 0; groupNo < controller->numGroup; groupNo++)
        {
            msgSize = Ros_SimpleMsg_JointFeedback(controller->ctrlGroups[groupNo], &sendMsg);
            /* Copied whether or not the feedback was built; the flag below keeps a period with
             * a missing group from sending it. */
            fexMsgSize = Ros_SimpleMsg_JointFeedbackEx_Build(groupNo, &sendMsg, &sendMsgFEx);

            if (msgSize > 0)
            {
                bSendFailed = !prvSendOwn(controller, connectionIndex, end, ownTid,
                                          &sendMsg, msgSize);
                if (bSendFailed)
                    break;
            }
            else
            {
                printf("Ros_SimpleMsg_JointFeedback returned a message size of 0\r\n");
                bOkToSendExFeedback = FALSE;
            }
        }
        if (bSendFailed)
            break;

        if (controller->numGroup <= 1)
            bOkToSendExFeedback = FALSE;
        if (bOkToSendExFeedback &&
            !prvSendOwn(controller, connectionIndex, end, ownTid, &sendMsgFEx, fexMsgSize))
            break;

        /* Reads the queue count under the queue lock; no end point lies inside. */
        msgSize = Ros_Controller_StatusToMsg(controller, &sendMsg);
        if (msgSize > 0 &&
            !prvSendOwn(controller, connectionIndex, end, ownTid, &sendMsg, msgSize))
            break;

        Ros_Sleep((float)VELKOR_STATE_PERIOD_MS);
    }

    printf("State Server Send State task was terminated\r\n");
    prvCloseOwnSlot(controller, connectionIndex, end, ownTid, ownSd);
}

/* ------------------------------------------------------------------------------------------------
 * One message to the client of one slot. A send that moved only part of the message is
 * continued with the rest, so the client never sees a cut message followed by the next one. A
 * slot without a socket (its connection is being closed) fails without a call. */
BOOL Ros_StateServer_SendMsgToAllClient(Controller *controller, int connectionIndex,
                                        SimpleMsg *sendMsg, int msgSize)
{
    int sd = ROS_LOAD(controller->sdStateConnections[connectionIndex]);

    if (sd == NO_SOCKET || !Ros_Controller_SendAll(sd, (const char *)sendMsg, msgSize))
    {
        printf("StateServer Send failure.  Closing state server connection.\r\n");
        return FALSE;
    }
    return TRUE;
}

/* ------------------------------------------------------------------------------------------------
 * One message of the send task, counted as a call on its socket: the task ends instead, before
 * or after the send, when its slot no longer names it. While the call is counted and the slot
 * names the task, the slot's socket is the task's own (a closer awaits the task before the
 * socket's number may go to another client). */
static BOOL prvSendOwn(Controller *controller, int connectionIndex, RosTaskEnd *end, int ownTid,
                       SimpleMsg *sendMsg, int msgSize)
{
    const int *tidSlot = &controller->tidStateSendState[connectionIndex];
    BOOL bSent;

    Ros_Controller_TaskSocketCallBegin(tidSlot, end, ownTid);
    bSent = Ros_StateServer_SendMsgToAllClient(controller, connectionIndex, sendMsg, msgSize);
    Ros_Controller_TaskSocketCallEnd(tidSlot, end, ownTid);
    return bSent;
}

/* ------------------------------------------------------------------------------------------------
 * A send task closes its own slot, in this order: its task id is taken out (only while the slot
 * still names it), its own socket is freed and closed (only while the slot still holds it),
 * output 11125 is recomputed, and the task reports its end and deletes itself. When the id was
 * already taken, a close from outside is under way: the task just ends. */
static void prvCloseOwnSlot(Controller *controller, int connectionIndex, RosTaskEnd *end,
                            int ownTid, int ownSd)
{
    int tid;

    if (Ros_Controller_TakeTaskSlot(&controller->tidStateSendState[connectionIndex], ownTid, &tid))
    {
        Ros_Controller_ReleaseSocketSlot(&controller->sdStateConnections[connectionIndex], ownSd);
        prvUpdateConnectedOutput(controller);
    }
    Ros_Controller_EndTaskHere(end, ownTid);
}

/* ------------------------------------------------------------------------------------------------
 * Takes the socket out of a slot whose task is gone or ending (the caller took its id), closes it
 * and recomputes output 11125. */
static void prvFreeSocketSlot(Controller *controller, int connectionIndex)
{
    int sd = ROS_ATOMIC(__atomic_exchange_n(&controller->sdStateConnections[connectionIndex], NO_SOCKET,
                                            __ATOMIC_ACQ_REL));
    if (sd != NO_SOCKET)
        nxClose(sd);
    prvUpdateConnectedOutput(controller);
}

/* ------------------------------------------------------------------------------------------------
 * Output 11125: 1 while any socket slot is in use. */
static void prvUpdateConnectedOutput(Controller *controller)
{
    int i;
    BOOL bAnyConnected = FALSE;

    for (i = 0; i < MAX_STATE_CONNECTIONS; i++)
    {
        if (ROS_LOAD(controller->sdStateConnections[i]) != NO_SOCKET)
            bAnyConnected = TRUE;
    }
    Ros_Controller_SetIOState(ROS_OUT_STATE_CONNECTED, bAnyConnected);
}
