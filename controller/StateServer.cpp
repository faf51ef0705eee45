/* StateServer.cpp - state server: joint feedback and robot status for up to four clients on TCP
 * port 50241 (Ros_StateServer_).
 *
 * Contract.
 * - Records: the slots sdStateConnections[4] and tidStateSendState[4] of the Controller. The
 *   connection-server task claims a free socket slot (only it stores a socket there) and stores
 *   the id of the send task it created; a closing caller (the connection-server task dropping a
 *   client, or a send task ending itself) takes the ids out. Every access is atomic: ROS_LOAD /
 *   ROS_STORE, and a compare-and-swap or exchange where an id is taken out of a slot, so two
 *   closers never both own the same task or socket. Each send task owns two SimpleMsg records
 *   (sendMsg, sendMsgFEx) on its stack for its whole life.
 * - Tasks: one send task per client, entry Ros_StateServer_SendState, priority argument 3, stack
 *   0, arguments the Controller's address and the slot index. It sends once per state period:
 *   one joint feedback per group, the multi-group feedback with two or more groups, then the
 *   robot status; then it sleeps the state period. It ends when a send fails, when its slot is
 *   closed for a newcomer, or when creating it failed.
 * - Closing a slot takes the task id out before it frees the socket slot, and a send task ending
 *   itself takes its slot only while the slot still names it: a client accepted meanwhile can
 *   claim only a slot whose task id is already gone, so a closing client never deletes or
 *   disturbs a newcomer's task. A send task whose slot no longer names it ends without touching
 *   the slot (this can happen only when its own deletion has not taken effect yet).
 * - Locks: none. The send tasks read the status cache and the group data through the status and
 *   group operations, which access the shared fields atomically.
 * - Settings: VELKOR_STATE_PERIOD_MS (the pause after each period's messages).
 * - Console: "Starting new connection to the State Server\r\n",
 *   "Too many State server connections... not accepting last attempt.",
 *   "Too many State server connections... closing old connection.",
 *   "Starting State Server Send State task\r\n", "Controller number of group = %d\r\n",
 *   "Ros_SimpleMsg_JointFeedback returned a message size of 0\r\n",
 *   "StateServer Send failure.  Closing state server connection.\r\n",
 *   "State Server Send State task was terminated\r\n".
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

/* ---- private constants ------------------------------------------------------------------------ */
#define STATE_TASK_PRIORITY 3
#define NO_TASK (-1)
#define NO_SOCKET (-1)

static BOOL Ros_StateServer_CloseSlot(Controller *controller, int connectionIndex, int ownTid);

/* ------------------------------------------------------------------------------------------------
 * Takes the newcomer when a socket slot is free. With all four in use, a newcomer is refused
 * while motion is queued (or the queue state cannot be read); otherwise the client of slot 0 is
 * dropped and the newcomer takes its place. */
void Ros_StateServer_StartNewConnection(Controller *controller, int sd)
{
    int connectionIndex;
    int tid;
    int keepAlive = 1;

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

    tid = nxCreateTask(STATE_TASK_PRIORITY, 0, Ros_StateServer_SendState,
                       (NX_TASK_ARG)controller, (NX_TASK_ARG)connectionIndex, 0, 0, 0, 0, 0, 0, 0,
                       0);
    ROS_STORE_RELEASE(controller->tidStateSendState[connectionIndex], tid);

    if (tid != NO_TASK)
    {
        Ros_Controller_SetIOState(ROS_OUT_STATE_CONNECTED, TRUE);
    }
    else
    {
        nxSetAlarm(ROS_ALARM_TASK_CREATE, ROS_ALARM_TASK_CREATE_TEXT, ROS_TASK_SUBCODE_STATE_SEND);
        Ros_StateServer_StopConnection(controller, connectionIndex);
    }
}

/* ------------------------------------------------------------------------------------------------
 * Closes the slot whatever task it names. Called from the connection-server task (a dropped
 * client, a failed task creation); the send tasks end through Ros_StateServer_CloseSlot with
 * their own id. */
void Ros_StateServer_StopConnection(Controller *controller, int connectionIndex)
{
    Ros_StateServer_CloseSlot(controller, connectionIndex, NO_TASK);
}

/* ------------------------------------------------------------------------------------------------
 * Task entry: publishes the feedback of every group and the robot status once per state period
 * until a send fails or the slot is handed to another client. */
void Ros_StateServer_SendState(NX_TASK_ARG controllerArg, NX_TASK_ARG connectionIndexArg,
                               NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG,
                               NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG)
{
    Controller *controller = (Controller *)controllerArg;
    int connectionIndex = (int)connectionIndexArg;
    SimpleMsg sendMsg;
    SimpleMsg sendMsgFEx;
    int msgSize = 0;
    int fexMsgSize = 0;
    BOOL bOkToSendExFeedback;
    BOOL bSendFailed = FALSE;
    int groupNo;
    /* The creator stores the task id right after the creation, before an equal-priority task
     * such as this one runs; read it again later if it was not there yet. */
    int ownTid = ROS_LOAD_ACQUIRE(controller->tidStateSendState[connectionIndex]);

    printf("Starting State Server Send State task\r\n");
    printf("Controller number of group = %d\r\n", controller->numGroup);

    while (!bSendFailed)
    {
        if (ownTid == NO_TASK)
            ownTid = ROS_LOAD_ACQUIRE(controller->tidStateSendState[connectionIndex]);
        else if (ROS_LOAD(controller->tidStateSendState[connectionIndex]) != ownTid)
            break; /* the slot was closed for another client: it is not ours to use any more */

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
                if (!Ros_StateServer_SendMsgToAllClient(controller, connectionIndex, &sendMsg,
                                                        msgSize))
                {
                    bSendFailed = TRUE;
                    break;
                }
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
            !Ros_StateServer_SendMsgToAllClient(controller, connectionIndex, &sendMsgFEx,
                                                fexMsgSize))
            break;

        msgSize = Ros_Controller_StatusToMsg(controller, &sendMsg);
        if (msgSize > 0 &&
            !Ros_StateServer_SendMsgToAllClient(controller, connectionIndex, &sendMsg, msgSize))
            break;

        Ros_Sleep((float)VELKOR_STATE_PERIOD_MS);
    }

    printf("State Server Send State task was terminated\r\n");
    Ros_StateServer_CloseSlot(controller, connectionIndex, ownTid);
    /* Reached only when the slot was no longer this task's: the task ends by returning. */
}

/* ------------------------------------------------------------------------------------------------
 * One message to the client of one slot. A send that moved only part of the message is
 * continued with the rest, so the client never sees a cut message followed by the next one. */
BOOL Ros_StateServer_SendMsgToAllClient(Controller *controller, int connectionIndex,
                                        SimpleMsg *sendMsg, int msgSize)
{
    int sd = ROS_LOAD(controller->sdStateConnections[connectionIndex]);
    const char *bytes = (const char *)sendMsg;
    int sent = 0;
    int ret;

    while (sent < msgSize)
    {
        ret = nxSend(sd, bytes + sent, msgSize - sent, 0);
        if (ret <= 0)
        {
            printf("StateServer Send failure.  Closing state server connection.\r\n");
            return FALSE;
        }
        sent += ret;
    }
    return TRUE;
}

/* ------------------------------------------------------------------------------------------------
 * Closes one slot in this order: its task id is taken out (compared with ownTid, Ros_Controller_TakeTaskSlot), then
 * its socket is taken out and closed, output 11125 is recomputed, and last the task is deleted,
 * which ends the caller when the caller is that task. FALSE, with nothing touched, when the slot
 * no longer names ownTid. */
static BOOL Ros_StateServer_CloseSlot(Controller *controller, int connectionIndex, int ownTid)
{
    int tid;
    int sd;
    int i;
    BOOL bAnyConnected = FALSE;

    if (!Ros_Controller_TakeTaskSlot(&controller->tidStateSendState[connectionIndex], ownTid,
                                      &tid))
        return FALSE;

    sd = __atomic_exchange_n(&controller->sdStateConnections[connectionIndex], NO_SOCKET,
                             __ATOMIC_ACQ_REL);
    if (sd != NO_SOCKET)
        nxClose(sd);

    for (i = 0; i < MAX_STATE_CONNECTIONS; i++)
    {
        if (ROS_LOAD(controller->sdStateConnections[i]) != NO_SOCKET)
            bAnyConnected = TRUE;
    }
    Ros_Controller_SetIOState(ROS_OUT_STATE_CONNECTED, bAnyConnected);

    if (tid != NO_TASK)
        nxDeleteTask(tid);
    return TRUE;
}
