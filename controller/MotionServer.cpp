/* MotionServer.cpp - motion server: the motion connection, its receive loop and dispatch, the end of
 * the pipeline tasks, tool selection and the DH reply (Ros_MotionServer_).
 *
 * Contract.
 * - Records: the Controller's motion slots sdMotionConnections[1] (the client's socket, -1 free),
 *   tidMotionConnections[1] (its receive task, -1 none) and tidIncMoveThread, and each group's
 *   tidAddToIncQueue (-1 none). Only this file writes them: the connection-server task when it
 *   takes or drops a client, a receive task when it closes its own connection. Every access is
 *   atomic (ROS_LOAD / ROS_STORE, an exchange where an id or a socket is taken out). One client
 *   at a time, so connectionIndex is always 0. A receive task owns receiveMsg and replyMsg (one
 *   SimpleMsg each) and the framing record of receiveMsg (SmFrame) on its stack for the life of
 *   its connection.
 * - Tasks created here: IncMoveTask (entry Ros_MotionServer_IncMoveLoopStart, priority 1), one
 *   add-to-queue task per group (Ros_MotionServer_AddToIncQueueProcess, priority 3, second
 *   argument the group number) and one receive task per client (Ros_MotionServer_WaitForSimpleMsg,
 *   priority 3, second argument the slot index); stack argument 0, first argument the
 *   Controller's address, the rest 0. Each is created only while its slot is -1, so a client gets
 *   the pipeline tasks a failed creation left missing. All of them live until the connection
 *   closes.
 * - Opening and closing are serialised: the connection-server task and a receive task closing its
 *   own connection take the slot claim (an atomic flag) for the whole change, so a client is
 *   never taken while the old one is half closed, and no close takes ids of a newer connection.
 *   A receive task that waits for the claim while its own end has been asked for ends at once.
 * - Ending tasks: no task of the motion server is deleted from outside while it runs. The close
 *   asks each task to end (end flag set with release) and waits until it reports that it has
 *   stopped (ended flag, acquire); the task reports and deletes itself at an end point where it
 *   holds no queue lock (Ros_MotionServer_TaskEndPoint for the pipeline tasks; the receive task
 *   checks before and after each receive and send, in every pause of a command that waits for
 *   the controller (Ros_MotionServer_ConnectionPause), and when it leaves its loop). A task that
 *   has not ended after ROS_TASK_END_WAIT_MS is deleted by the id the close took out of its slot,
 *   with a console line. Before the pipeline tasks are asked to end, and again after they ended,
 *   every queue and mailbox is cleared, so a later client never moves the robot with an old
 *   trajectory.
 * - Framing: the receiver never reads the length word. Each receive fills the buffer behind the
 *   bytes held from the last one; whole messages at the front are answered in order; the bytes of
 *   an incomplete message behind a complete one are held for the next receive; a receive that
 *   starts with an incomplete message (or fewer than 16 bytes) is answered INVALID/3001 and
 *   dropped; an unknown type INVALID/3003; a multi-group message whose group count is above 4
 *   INVALID/3001 and one whose count is negative INVALID/3000, its bytes dropped. A count of 0
 *   makes a message of the fixed words alone (24 bytes), which the handler answers INVALID/3000;
 *   the bytes behind it are kept like those behind any other message. A multi-group
 *   message received as exactly 552 bytes is one message whatever its count. A message with
 *   commType 3 is processed but not answered. A non-zero dispatch result ends the connection
 *   without a reply. The receive task takes the socket from its slot once per pass and leaves
 *   the loop when the slot is empty. The holding, moving and size checks are the framing the I/O
 *   port uses too (Ros_SimpleMsg_Frame*, SimpleMessage.h); the multi-group rules, the unanswered
 *   replies and the end without a reply are this port's own.
 * - Replies go out whole: a send that moved only part of a reply is continued with the rest, and
 *   a send that fails ends the connection.
 * - Replies: the reply buffer is zeroed when the task starts and before each dispatch; a handler
 *   that returns 0 without building a reply (no valid length) gets INVALID/3000 in its place, so
 *   no stale or unbuilt buffer is ever sent.
 * - Settings: VELKOR_SET_TOOL_NO (tool selection tells the controller).
 * - Console: "Starting new connection to the Motion Server\r\n",
 *   "Motion server already connected... not accepting last attempt.",
 *   "Motion server already connected... closing old connection.",
 *   "Creating new task: IncMoveTask",
 *   "Failed to create task for incremental-motion.  Check robot parameters.",
 *   "Creating new task: tidAddToIncQueue (groupNo = %d)\n",
 *   "Failed to create task for parsing motion increments.  Check robot parameters.",
 *   "Creating new task: tidMotionConnections (connectionIndex = %d)\n",
 *   "Could not create new task in the motion server.  Check robot parameters.",
 *   "Closing Motion Server Connection\r\n", "Motion Server Connection Closed\r\n",
 *   "Unknown Message Received (%d)\r\n" (from the shared framing), "Invalid message type: %d\n",
 *   "ERROR: Invalid number of groups (%d) in ROS_MSG_KELB_JOINT_TRAJ_PT_FULL_EX\r\n",
 *   "WARNING: %s did not end within %d ms; deleting it\r\n", and the SDK's error text when
 *   nxSetToolNo fails; the framing lines go to Db_Print.
 * - Outputs: 11124 set when a receive task starts, cleared when the connection closes; 11127 set
 *   when a task cannot be created.
 * - Alarms: 8004 "VELKOR FAILED TO CREATE TASK", sub-code 4 (IncMoveTask), 5 (an add-to-queue
 *   task) or 6 (the receive task).
 * - Results: the dispatch returns 0 when replyMsg holds the reply to send, non-zero to end the
 *   connection; the tool handler always 0; the DH handler 0 or the failing read's status.
 */
#include "velkor_config.h"
#include "nx_port.h"

#include "MotionServer.h"
#include "MotionServer_private.h"

#include "Controller.h"
#include "CtrlGroup.h"
#include "IoServer.h"
#include "SimpleMessage.h"
#include "params/getDhParameters.h"

/* ---- private constants ------------------------------------------------------------------------ */
#define MAX_TOOL_NO 63

/* A multi-group point: the fixed words, then one entry per group. */
#define TRAJ_PT_EX_FIXED_SIZE (SM_MIN_MSG_SIZE + 2 * (int)sizeof(INT32))
#define TRAJ_PT_EX_GROUP_SIZE ((int)sizeof(SmBodyJointTrajPtExData))
/* Bytes that must be held before the group count of a multi-group point can be read. */
#define TRAJ_PT_EX_COUNT_END (SM_MIN_MSG_SIZE + (int)sizeof(INT32))

/* The end hand-shake of one task. The closer clears bEnded, then sets bEndRequested; the task,
 * at an end point, sees the request, sets bEnded and deletes itself. */
typedef struct {
    BOOL bEndRequested;
    BOOL bEnded;
} TaskEndState;

/* One task a close waits for. */
typedef struct {
    int tid;
    TaskEndState *endState;
    const char *name;
} TaskToEnd;

static TaskEndState incMoveEnd;
static TaskEndState addToIncQueueEnd[MAX_CONTROLLABLE_GROUPS];
static TaskEndState connectionEnd[MAX_MOTION_CONNECTIONS];
/* 1 while a task opens or closes the motion connection. */
static int motionSlotClaim;

/* ---- private prototypes ------------------------------------------------------------------------- */
static BOOL prvClaimSlots(Controller *controller, int ownConnection);
static void prvReleaseSlots(void);
static void prvCloseConnection(Controller *controller, int connectionIndex,
                               BOOL bOwnConnection);
static BOOL prvCreatePipelineTasks(Controller *controller, int connectionIndex,
                                   int sd);
static void prvTaskCreateFailed(Controller *controller, int connectionIndex, int sd,
                                const char *text, int subCode);
static void prvResetTaskEnd(TaskEndState *endState);
static void prvRequestTaskEnd(TaskEndState *endState);
static void prvEndTaskHere(TaskEndState *endState) __attribute__((noreturn));
static void prvConnectionEndPoint(int connectionIndex);
static void prvAwaitTaskEnds(Controller *controller, TaskToEnd *tasks, int count);
static void prvPollSleep(Controller *controller);
static int prvAnswerMessage(Controller *controller, SmFrame *frame, SimpleMsg *replyMsg);
static int prvGroupCountSubcode(SimpleMsg *receiveMsg, int recvByteSize);
static BOOL prvReplyIsBuilt(SimpleMsg *replyMsg);

/* ------------------------------------------------------------------------------------------------
 * Takes a socket accepted on the motion port. Runs in the connection-server task. */
void Ros_MotionServer_StartNewConnection(Controller *controller, int sd)
{
    int connectionIndex = 0;
    int keepAlive = 1;
    int tid;

    printf("Starting new connection to the Motion Server\r\n");
    prvClaimSlots(controller, -1);

    /* One slot: a connected client is dropped for the newcomer, unless motion is still queued
     * (or the queues cannot be read), which keeps the old client and refuses the new one. */
    while (ROS_LOAD(controller->sdMotionConnections[connectionIndex]) != NO_SOCKET)
    {
        if (Ros_MotionServer_HasDataInQueue(controller) != 0)
        {
            puts("Motion server already connected... not accepting last attempt.");
            nxClose(sd);
            prvReleaseSlots();
            return;
        }
        puts("Motion server already connected... closing old connection.");
        prvCloseConnection(controller, connectionIndex, FALSE);
    }
    ROS_STORE(controller->sdMotionConnections[connectionIndex], sd);

    nxSetsockopt(sd, NX_SOL_SOCKET, NX_SO_KEEPALIVE, (char *)&keepAlive, (int)sizeof(keepAlive));

    if (!prvCreatePipelineTasks(controller, connectionIndex, sd))
    {
        prvReleaseSlots();
        return;
    }

    if (ROS_LOAD(controller->tidMotionConnections[connectionIndex]) != NO_TASK)
    {
        prvReleaseSlots();
        return;
    }

    printf("Creating new task: tidMotionConnections (connectionIndex = %d)\n", connectionIndex);
    prvResetTaskEnd(&connectionEnd[connectionIndex]);
    tid = nxCreateTask(ROS_TASK_PRIORITY_NORMAL, 0, Ros_MotionServer_WaitForSimpleMsg,
                       (NX_TASK_ARG)controller, (NX_TASK_ARG)connectionIndex, 0, 0, 0, 0, 0, 0, 0,
                       0);
    ROS_STORE_RELEASE(controller->tidMotionConnections[connectionIndex], tid);
    if (tid != NO_TASK)
        Ros_Controller_SetIOState(ROS_OUT_MOTION_CONNECTED, TRUE);
    else
        prvTaskCreateFailed(
            controller, connectionIndex, sd,
            "Could not create new task in the motion server.  Check robot parameters.",
            ROS_TASK_SUBCODE_MOTION_CONNECTION);
    prvReleaseSlots();
}

/* ------------------------------------------------------------------------------------------------
 * Closes the connection of slot connectionIndex from outside its receive task; that task ends at
 * its next end point (the close waits for it). A close already under way in another task is
 * awaited instead. */
void Ros_MotionServer_StopConnection(Controller *controller, int connectionIndex)
{
    if (connectionIndex < 0 || connectionIndex >= MAX_MOTION_CONNECTIONS)
        return;
    prvClaimSlots(controller, -1);
    prvCloseConnection(controller, connectionIndex, FALSE);
    prvReleaseSlots();
}

/* ------------------------------------------------------------------------------------------------
 * Expected size, prefix included, of each type the motion port serves. */
int Ros_MotionServer_GetExpectedByteSizeForMessageType(SimpleMsg *receiveMsg, int recvByteSize)
{
    int groupCount;

    switch (receiveMsg->header.msgType)
    {
    case ROS_MSG_PING:
        return SM_MIN_MSG_SIZE;
    case ROS_MSG_ROBOT_STATUS:
        return SM_MSG_SIZE(SmBodyRobotStatus);
    case ROS_MSG_JOINT_TRAJ_PT_FULL:
        return SM_MSG_SIZE(SmBodyJointTrajPtFull);
    case ROS_MSG_JOINT_FEEDBACK:
        return SM_MSG_SIZE(SmBodyJointFeedback);
    case ROS_MSG_KELB_MOTION_CTRL:
        return SM_MSG_SIZE(SmBodyKelbMotionCtrl);
    case ROS_MSG_KELB_MOTION_REPLY:
        return SM_MSG_SIZE(SmBodyKelbMotionReply);
    case ROS_MSG_KELB_READ_IO_BIT:
    case ROS_MSG_KELB_WRITE_IO_BIT:
    case ROS_MSG_KELB_READ_IO_GROUP:
    case ROS_MSG_KELB_WRITE_IO_GROUP:
        /* Served with the I/O server's handlers, so framed by its sizes. */
        return Ros_IoServer_GetExpectedByteSizeForMessageType(receiveMsg);
    case ROS_MSG_KELB_JOINT_TRAJ_PT_FULL_EX:
        /* Until the count has arrived, the largest message is expected. */
        if (recvByteSize < TRAJ_PT_EX_COUNT_END)
            return SM_MAX_MSG_SIZE;
        groupCount = receiveMsg->body.jointTrajDataEx.numberOfValidGroups;
        if (groupCount < 0 || groupCount > ROS_MSG_MAX_GROUPS)
            return -1;
        return TRAJ_PT_EX_FIXED_SIZE + TRAJ_PT_EX_GROUP_SIZE * groupCount;
    case ROS_MSG_KELB_JOINT_FEEDBACK_EX:
        return SM_MSG_SIZE(SmBodyJointFeedbackEx);
    case ROS_MSG_KELB_SELECT_TOOL:
        return SM_MSG_SIZE(SmBodySelectTool);
    case ROS_MSG_KELB_GET_DH_PARAMETERS:
        return SM_MIN_MSG_SIZE;
    default:
        return -1;
    }
}

/* ------------------------------------------------------------------------------------------------
 * Task entry: receives, frames and answers the client's messages until the connection ends. */
void Ros_MotionServer_WaitForSimpleMsg(NX_TASK_ARG controllerArg, NX_TASK_ARG connectionIndexArg,
                                       NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG,
                                       NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG)
{
    Controller *controller = (Controller *)controllerArg;
    int connectionIndex = (int)connectionIndexArg;
    SimpleMsg receiveMsg;
    SimpleMsg replyMsg;
    SmFrame frame;
    SmCommType commType;
    char *recvAt;
    int recvRoom;
    int sd;
    int ret;

    memset(&replyMsg, 0, sizeof(replyMsg));
    Ros_SimpleMsg_FrameInit(&frame, &receiveMsg, Ros_MotionServer_GetExpectedByteSizeForMessageType);

    for (;;)
    {
        Ros_Sleep(0); /* yields to other tasks before the next receive */
        prvConnectionEndPoint(connectionIndex);
        /* The socket of this pass, taken once: a slot emptied by a close is never passed on. */
        sd = ROS_LOAD(controller->sdMotionConnections[connectionIndex]);
        if (sd == NO_SOCKET)
            break;

        if (Ros_SimpleMsg_FrameNeedsRecv(&frame, &recvAt, &recvRoom))
        {
            ret = nxRecv(sd, recvAt, recvRoom, 0);
            prvConnectionEndPoint(connectionIndex);
            if (ret <= 0)
                break;
            Ros_SimpleMsg_FrameReceived(&frame, ret);
        }

        /* The comm type as received (0 where it was not), read before the bytes behind the
         * message move to the front. */
        commType = receiveMsg.header.commType;
        /* Unlike the I/O port, a non-zero dispatch result ends the connection without a reply. */
        if (prvAnswerMessage(controller, &frame, &replyMsg) != 0)
            break;
        /* Unlike the I/O port, a message that is itself a reply gets none. */
        if (commType == ROS_COMM_SERVICE_REPLY)
            continue;

        prvConnectionEndPoint(connectionIndex);
        /* The whole reply, or the connection ends: a cut reply would break the client's framing. */
        ret = Ros_Controller_SendAll(sd, (const char *)&replyMsg,
                                     replyMsg.prefix.length + SM_PREFIX_SIZE);
        prvConnectionEndPoint(connectionIndex);
        if (!ret)
            break;
    }

    Ros_Sleep(ROS_OWN_CLOSE_DELAY_MS);
    prvConnectionEndPoint(connectionIndex);
    /* A close by another task (a newcomer's drop) holds the claim and has asked this task to end:
     * then the claim is not given, and the task ends without touching the slots. */
    if (!prvClaimSlots(controller, connectionIndex))
        prvEndTaskHere(&connectionEnd[connectionIndex]);
    prvCloseConnection(controller, connectionIndex, TRUE);
}

/* ------------------------------------------------------------------------------------------------
 * Hands a whole message to its handler. */
BOOL Ros_MotionServer_SimpleMsgProcess(Controller *controller, SimpleMsg *receiveMsg,
                                       SimpleMsg *replyMsg)
{
    switch (receiveMsg->header.msgType)
    {
    case ROS_MSG_PING:
        memset(replyMsg, 0, sizeof(SimpleMsg));
        replyMsg->prefix.length = SM_MSG_LENGTH(0);
        replyMsg->header.msgType = ROS_MSG_PING;
        replyMsg->header.commType = ROS_COMM_SERVICE_REPLY;
        replyMsg->header.replyType = ROS_REPLY_SUCCESS;
        return 0;
    case ROS_MSG_JOINT_TRAJ_PT_FULL:
        return Ros_MotionServer_JointTrajDataProcess(controller, receiveMsg, replyMsg);
    case ROS_MSG_KELB_MOTION_CTRL:
        return Ros_MotionServer_MotionCtrlProcess(controller, receiveMsg, replyMsg);
    case ROS_MSG_KELB_READ_IO_BIT:
        return Ros_IoServer_ReadIOBit(receiveMsg, replyMsg);
    case ROS_MSG_KELB_WRITE_IO_BIT:
        return Ros_IoServer_WriteIOBit(receiveMsg, replyMsg);
    case ROS_MSG_KELB_READ_IO_GROUP:
        return Ros_IoServer_ReadIOGroup(receiveMsg, replyMsg);
    case ROS_MSG_KELB_WRITE_IO_GROUP:
        return Ros_IoServer_WriteIOGroup(receiveMsg, replyMsg);
    case ROS_MSG_KELB_JOINT_TRAJ_PT_FULL_EX:
        return Ros_MotionServer_JointTrajPtFullExProcess(controller, receiveMsg, replyMsg);
    case ROS_MSG_KELB_SELECT_TOOL:
        return Ros_MotionServer_SetSelectedTool(controller, receiveMsg, replyMsg);
    case ROS_MSG_KELB_GET_DH_PARAMETERS:
        return Ros_MotionServer_GetDhParameters(controller, replyMsg);
    default:
        printf("Invalid message type: %d\n", (int)receiveMsg->header.msgType);
        return -1;
    }
}

/* ------------------------------------------------------------------------------------------------
 * End point of a pipeline task: ends the task when its close has asked for it. */
void Ros_MotionServer_TaskEndPoint(Controller *controller, int task)
{
    TaskEndState *endState;

    (void)controller;
    if (task == ROS_MOTION_TASK_INC_MOVE)
        endState = &incMoveEnd;
    else if (task >= 0 && task < MAX_CONTROLLABLE_GROUPS)
        endState = &addToIncQueueEnd[task];
    else
        return;

    if (ROS_LOAD_ACQUIRE(endState->bEndRequested))
        prvEndTaskHere(endState);
}

/* ------------------------------------------------------------------------------------------------
 * A pause inside a command's wait, in the receive task (of slot 0, the only one). The task ends
 * here when its connection is being closed from outside; it holds no lock here. So a newcomer's
 * drop never waits out the rest of a trajectory-mode start's 5-second waits, with every port held
 * meanwhile. */
void Ros_MotionServer_ConnectionPause(float milliseconds)
{
    prvConnectionEndPoint(0);
    Ros_Sleep(milliseconds);
    prvConnectionEndPoint(0);
}

/* ------------------------------------------------------------------------------------------------
 * Stores the tool of one group. The group is checked against the groups created, the tool
 * against 0..63; nothing is stored on a bad value. */
int Ros_MotionServer_SetSelectedTool(Controller *controller, SimpleMsg *receiveMsg,
                                     SimpleMsg *replyMsg)
{
    int groupNo = receiveMsg->body.selectTool.groupNo;
    int tool = receiveMsg->body.selectTool.tool;
    CtrlGroup *ctrlGroup;
#if VELKOR_SET_TOOL_NO
    NX_SET_TOOL_NO_SEND_DATA toolData;
    NX_STD_RSP_DATA toolResponse;
    int ret;
#endif

    if (groupNo < 0 || groupNo >= controller->numRobot ||
        (ctrlGroup = controller->ctrlGroups[groupNo]) == NULL)
    {
        Ros_SimpleMsg_MotionReply(receiveMsg, ROS_RESULT_INVALID, ROS_RESULT_INVALID_GROUPNO,
                                  replyMsg, groupNo);
        return 0;
    }
    if (tool < 0 || tool > MAX_TOOL_NO)
    {
        Ros_SimpleMsg_MotionReply(receiveMsg, ROS_RESULT_INVALID, ROS_RESULT_INVALID_DATA_TOOLNO,
                                  replyMsg, groupNo);
        return 0;
    }

    /* The add-to-queue task reads it at the start of each segment. */
    ROS_STORE(ctrlGroup->tool, tool);

#if VELKOR_SET_TOOL_NO
    /* The tool also goes out with every increment, so a refusal here is reported and the
     * selection still stands. */
    memset(&toolData, 0, sizeof(toolData));
    memset(&toolResponse, 0, sizeof(toolResponse));
    toolData.sRobotNo = (SHORT)ctrlGroup->groupId;
    toolData.sToolNo = (SHORT)tool;
    ret = nxSetToolNo(&toolData, &toolResponse);
    if (ret != 0 || toolResponse.err_no != 0)
        Ros_MotionServer_PrintError(toolResponse.err_no, "Can't set tool number because:");
#endif

    Ros_SimpleMsg_MotionReply(receiveMsg, ROS_RESULT_SUCCESS, 0, replyMsg, groupNo);
    return 0;
}

/* ------------------------------------------------------------------------------------------------
 * The DH reply: a table per created group; groups that are not configured stay zero. */
int Ros_MotionServer_GetDhParameters(Controller *controller, SimpleMsg *replyMsg)
{
    int groupNo;
    STATUS status;

    memset(replyMsg, 0, sizeof(SimpleMsg));
    replyMsg->prefix.length = SM_MSG_LENGTH(sizeof(SmBodyKelbGetDhParameters));
    replyMsg->header.msgType = ROS_MSG_KELB_GET_DH_PARAMETERS;
    replyMsg->header.commType = ROS_COMM_SERVICE_REPLY;
    replyMsg->header.replyType = ROS_REPLY_SUCCESS;

    for (groupNo = 0; groupNo < controller->numGroup && groupNo < ROS_MSG_MAX_GROUPS; groupNo++)
    {
        if (controller->ctrlGroups[groupNo] == NULL)
            continue;
        status = GP_getDhParameters(groupNo, &replyMsg->body.dhParameters.dhParameters[groupNo]);
        if (status != OK)
            return status;
    }
    return 0;
}

/* ---- private helpers ---------------------------------------------------------------------------- */

/* ------------------------------------------------------------------------------------------------
 * Takes the slot claim, waiting one poll period at a time while another task holds it. A receive
 * task passes its slot index: it gets FALSE, without the claim, once its own end has been asked
 * for (the holder is closing its connection and waits for it). Others pass -1 and always get it. */
static BOOL prvClaimSlots(Controller *controller, int ownConnection)
{
    int expected;

    for (;;)
    {
        expected = 0;
        if (ROS_ATOMIC(__atomic_compare_exchange_n(&motionSlotClaim, &expected, 1, false, __ATOMIC_ACQUIRE,
                                                   __ATOMIC_RELAXED)))
            return TRUE;
        if (ownConnection >= 0 && ROS_LOAD_ACQUIRE(connectionEnd[ownConnection].bEndRequested))
            return FALSE;
        prvPollSleep(controller);
    }
}

/* ------------------------------------------------------------------------------------------------ */
static void prvReleaseSlots(void)
{
    ROS_ATOMIC(__atomic_store_n(&motionSlotClaim, 0, __ATOMIC_RELEASE));
}

/* ------------------------------------------------------------------------------------------------
 * Closes the connection of slot connectionIndex; the caller holds the slot claim. With
 * bOwnConnection the caller is that slot's receive task: it gives the claim back and deletes
 * itself last, so the call does not return. Otherwise the receive task is asked to end and
 * awaited with the pipeline tasks. Every task id is taken out of its slot (-1 left there) before
 * its task is asked to end. */
static void prvCloseConnection(Controller *controller, int connectionIndex,
                               BOOL bOwnConnection)
{
    TaskToEnd tasks[MAX_CONTROLLABLE_GROUPS + 2];
    int taskCount = 0;
    int sd;
    int tid;
    int groupNo;
    int i;
    BOOL bSlotInUse = FALSE;

    printf("Closing Motion Server Connection\r\n");

    /* The receive task is asked to end before its socket closes, so the receive that the close
     * wakes ends the task instead of reading the closed socket again. */
    if (!bOwnConnection)
    {
        tid = ROS_ATOMIC(__atomic_exchange_n(&controller->tidMotionConnections[connectionIndex], NO_TASK,
                                             __ATOMIC_ACQ_REL));
        if (tid != NO_TASK)
        {
            prvRequestTaskEnd(&connectionEnd[connectionIndex]);
            tasks[taskCount].tid = tid;
            tasks[taskCount].endState = &connectionEnd[connectionIndex];
            tasks[taskCount].name = "tidMotionConnections";
            taskCount++;
        }
    }

    sd = ROS_ATOMIC(__atomic_exchange_n(&controller->sdMotionConnections[connectionIndex], NO_SOCKET,
                                        __ATOMIC_ACQ_REL));
    if (sd != NO_SOCKET)
        nxClose(sd);

    for (i = 0; i < MAX_MOTION_CONNECTIONS; i++)
    {
        if (ROS_LOAD(controller->sdMotionConnections[i]) != NO_SOCKET)
            bSlotInUse = TRUE;
    }

    if (!bSlotInUse)
    {
        Ros_Controller_SetIOState(ROS_OUT_MOTION_CONNECTED, FALSE);

        /* Nothing queued is left to move, and the point being interpolated is given up. */
        Ros_MotionServer_ClearQ_All(controller);

        for (groupNo = 0; groupNo < controller->numGroup && groupNo < MAX_CONTROLLABLE_GROUPS;
             groupNo++)
        {
            CtrlGroup *ctrlGroup = controller->ctrlGroups[groupNo];
            if (ctrlGroup == NULL)
                continue;
            ROS_STORE(ctrlGroup->hasDataToProcess, FALSE);
            tid = ROS_ATOMIC(__atomic_exchange_n(&ctrlGroup->tidAddToIncQueue, NO_TASK, __ATOMIC_ACQ_REL));
            if (tid != NO_TASK)
            {
                prvRequestTaskEnd(&addToIncQueueEnd[groupNo]);
                tasks[taskCount].tid = tid;
                tasks[taskCount].endState = &addToIncQueueEnd[groupNo];
                tasks[taskCount].name = "tidAddToIncQueue";
                taskCount++;
            }
        }

        tid = ROS_ATOMIC(__atomic_exchange_n(&controller->tidIncMoveThread, NO_TASK, __ATOMIC_ACQ_REL));
        if (tid != NO_TASK)
        {
            prvRequestTaskEnd(&incMoveEnd);
            tasks[taskCount].tid = tid;
            tasks[taskCount].endState = &incMoveEnd;
            tasks[taskCount].name = "IncMoveTask";
            taskCount++;
        }

        prvAwaitTaskEnds(controller, tasks, taskCount);

        /* What a producer appended before it reached its end point goes too. */
        Ros_MotionServer_ClearQ_All(controller);
    }
    else
        prvAwaitTaskEnds(controller, tasks, taskCount);

    if (bOwnConnection)
        ROS_STORE(controller->tidMotionConnections[connectionIndex], NO_TASK);
    printf("Motion Server Connection Closed\r\n");

    if (bOwnConnection)
    {
        prvReleaseSlots();
        prvEndTaskHere(&connectionEnd[connectionIndex]);
    }
}

/* ------------------------------------------------------------------------------------------------
 * Creates IncMoveTask and each group's add-to-queue task where the slot is -1. FALSE after a
 * failed creation, which has closed sd and freed the socket slot; tasks created before it stay. */
static BOOL prvCreatePipelineTasks(Controller *controller, int connectionIndex,
                                   int sd)
{
    int tid;
    int groupNo;

    if (ROS_LOAD(controller->tidIncMoveThread) == NO_TASK)
    {
        puts("Creating new task: IncMoveTask");
        prvResetTaskEnd(&incMoveEnd);
        tid = nxCreateTask(ROS_TASK_PRIORITY_INC_MOVE, 0, Ros_MotionServer_IncMoveLoopStart,
                           (NX_TASK_ARG)controller, 0, 0, 0, 0, 0, 0, 0, 0, 0);
        ROS_STORE(controller->tidIncMoveThread, tid);
        if (tid == NO_TASK)
        {
            prvTaskCreateFailed(
                controller, connectionIndex, sd,
                "Failed to create task for incremental-motion.  Check robot parameters.",
                ROS_TASK_SUBCODE_INC_MOVE);
            return FALSE;
        }
    }

    for (groupNo = 0; groupNo < controller->numGroup && groupNo < MAX_CONTROLLABLE_GROUPS;
         groupNo++)
    {
        CtrlGroup *ctrlGroup = controller->ctrlGroups[groupNo];
        if (ctrlGroup == NULL || ROS_LOAD(ctrlGroup->tidAddToIncQueue) != NO_TASK)
            continue;

        printf("Creating new task: tidAddToIncQueue (groupNo = %d)\n", groupNo);
        prvResetTaskEnd(&addToIncQueueEnd[groupNo]);
        tid = nxCreateTask(ROS_TASK_PRIORITY_NORMAL, 0, Ros_MotionServer_AddToIncQueueProcess,
                           (NX_TASK_ARG)controller, (NX_TASK_ARG)groupNo, 0, 0, 0, 0, 0, 0, 0, 0);
        ROS_STORE(ctrlGroup->tidAddToIncQueue, tid);
        if (tid == NO_TASK)
        {
            prvTaskCreateFailed(
                controller, connectionIndex, sd,
                "Failed to create task for parsing motion increments.  Check robot parameters.",
                ROS_TASK_SUBCODE_ADD_TO_INC_QUEUE);
            return FALSE;
        }
    }
    return TRUE;
}

/* ------------------------------------------------------------------------------------------------
 * A task could not be created: the client goes, the driver is marked failed and the alarm
 * names the task. The failed task's slot was already left at -1 by its creation. */
static void prvTaskCreateFailed(Controller *controller, int connectionIndex, int sd,
                                const char *text, int subCode)
{
    puts(text);
    nxClose(sd);
    ROS_STORE(controller->sdMotionConnections[connectionIndex], NO_SOCKET);
    Ros_Controller_SetIOState(ROS_OUT_FAILURE, TRUE);
    nxSetAlarm(ROS_ALARM_TASK_CREATE, ROS_ALARM_TASK_CREATE_TEXT, (UCHAR)subCode);
}

/* ------------------------------------------------------------------------------------------------
 * A task about to be created starts with no end request. */
static void prvResetTaskEnd(TaskEndState *endState)
{
    ROS_STORE(endState->bEnded, FALSE);
    ROS_STORE_RELEASE(endState->bEndRequested, FALSE);
}

/* ------------------------------------------------------------------------------------------------ */
static void prvRequestTaskEnd(TaskEndState *endState)
{
    ROS_STORE(endState->bEnded, FALSE);
    ROS_STORE_RELEASE(endState->bEndRequested, TRUE);
}

/* ------------------------------------------------------------------------------------------------
 * The calling task reports that it has stopped and deletes itself. */
static void prvEndTaskHere(TaskEndState *endState)
{
    ROS_STORE_RELEASE(endState->bEnded, TRUE);
    for (;;)
        nxDeleteTask(0);
}

/* ------------------------------------------------------------------------------------------------
 * End point of a receive task: ends it when a close from outside has asked for it. */
static void prvConnectionEndPoint(int connectionIndex)
{
    if (ROS_LOAD_ACQUIRE(connectionEnd[connectionIndex].bEndRequested))
        prvEndTaskHere(&connectionEnd[connectionIndex]);
}

/* ------------------------------------------------------------------------------------------------
 * Waits until each task has ended itself, one poll period at a time, for at most
 * ROS_TASK_END_WAIT_MS. A task still running then is deleted by its id. The requests are withdrawn
 * afterwards, so a later task of the same slot starts clean. */
static void prvAwaitTaskEnds(Controller *controller, TaskToEnd *tasks, int count)
{
    int waited = 0;
    int i;
    BOOL bAllEnded;

    for (;;)
    {
        bAllEnded = TRUE;
        for (i = 0; i < count; i++)
        {
            if (!ROS_LOAD_ACQUIRE(tasks[i].endState->bEnded))
                bAllEnded = FALSE;
        }
        if (bAllEnded || waited >= ROS_TASK_END_WAIT_MS)
            break;
        prvPollSleep(controller);
        waited += controller->interpolPeriod > 0 ? controller->interpolPeriod : 1;
    }

    for (i = 0; i < count; i++)
    {
        if (!ROS_LOAD_ACQUIRE(tasks[i].endState->bEnded))
        {
            printf("WARNING: %s did not end within %d ms; deleting it\r\n", tasks[i].name,
                   ROS_TASK_END_WAIT_MS);
            nxDeleteTask(tasks[i].tid);
        }
        ROS_STORE(tasks[i].endState->bEndRequested, FALSE);
    }
}

/* ------------------------------------------------------------------------------------------------
 * One poll period of the waits for a task or the claim: an interpolation period (at least a
 * tick, so the other tasks run meanwhile). */
static void prvPollSleep(Controller *controller)
{
    if (controller->interpolPeriod > 0)
        Ros_Sleep((float)controller->interpolPeriod);
    else
        nxTaskDelay(1);
}

/* ------------------------------------------------------------------------------------------------
 * Builds the reply to the bytes at the front of the frame: INVALID for bytes that are not a whole
 * message of a type this port serves (they are dropped), else the dispatch's reply, and then holds
 * the bytes behind the message for the next pass. The dispatch's result: non-zero ends the
 * connection, and nothing is to be sent. */
static int prvAnswerMessage(Controller *controller, SmFrame *frame, SimpleMsg *replyMsg)
{
    SimpleMsg *receiveMsg = frame->receiveMsg;
    BOOL bWholeBuffer;
    int groupCountSubcode;
    int ret;

    /* Some handlers return 0 without building a reply (a command outside the command table, a
     * multi-group point without entries): a zeroed buffer is never taken for a reply. */
    memset(replyMsg, 0, sizeof(SimpleMsg));

    /* Only this port takes the multi-group point, whose size follows from its group count. No
     * size can be worked out from a count outside 0..4: the bytes held are dropped. */
    groupCountSubcode = prvGroupCountSubcode(receiveMsg, frame->byteSize);
    if (groupCountSubcode != 0)
    {
        printf("ERROR: Invalid number of groups (%d) in ROS_MSG_KELB_JOINT_TRAJ_PT_FULL_EX\r\n",
               (int)receiveMsg->body.jointTrajDataEx.numberOfValidGroups);
        Ros_SimpleMsg_MotionReply(receiveMsg, ROS_RESULT_INVALID, groupCountSubcode, replyMsg, 0);
        return 0;
    }

    switch (Ros_SimpleMsg_FrameCheck(frame))
    {
    case SM_FRAME_SHORT:
        Ros_SimpleMsg_MotionReply(receiveMsg, ROS_RESULT_INVALID, ROS_RESULT_INVALID_MSGSIZE,
                                  replyMsg, 0);
        return 0;
    case SM_FRAME_UNKNOWN_TYPE:
        Ros_SimpleMsg_MotionReply(receiveMsg, ROS_RESULT_INVALID, ROS_RESULT_INVALID_MSGTYPE,
                                  replyMsg, 0);
        return 0;
    case SM_FRAME_WHOLE:
        break;
    }

    ret = Ros_MotionServer_SimpleMsgProcess(controller, receiveMsg, replyMsg);
    if (ret != 0)
        return ret;
    if (!prvReplyIsBuilt(replyMsg))
        Ros_SimpleMsg_MotionReply(receiveMsg, ROS_RESULT_INVALID, ROS_RESULT_INVALID_UNSPECIFIED,
                                  replyMsg, 0);

    /* A multi-group point received as the whole 552 bytes is one message, whatever its count:
     * the bytes behind its groups are dropped. */
    bWholeBuffer = (receiveMsg->header.msgType == ROS_MSG_KELB_JOINT_TRAJ_PT_FULL_EX &&
                    frame->byteSize == SM_MAX_MSG_SIZE) ? TRUE : FALSE;
    Ros_SimpleMsg_FrameHoldRest(frame, bWholeBuffer);
    return 0;
}

/* ------------------------------------------------------------------------------------------------
 * The sub-code that refuses a multi-group point for its group count before its size is checked:
 * 3001 for a count above 4 (its size would exceed the largest message), 3000 for a negative count
 * (its size would be below a header's); 0 for a count of 0 to 4, for a count not received yet and
 * for other types. A count of 0 gives a whole message of its fixed words, which the handler
 * refuses; the bytes behind it are the next message. */
static int prvGroupCountSubcode(SimpleMsg *receiveMsg, int recvByteSize)
{
    INT32 groupCount;

    if (receiveMsg->header.msgType != ROS_MSG_KELB_JOINT_TRAJ_PT_FULL_EX ||
        recvByteSize < TRAJ_PT_EX_COUNT_END)
        return 0;
    groupCount = receiveMsg->body.jointTrajDataEx.numberOfValidGroups;
    if (groupCount > ROS_MSG_MAX_GROUPS)
        return ROS_RESULT_INVALID_MSGSIZE;
    if (groupCount < 0)
        return ROS_RESULT_INVALID_UNSPECIFIED;
    return 0;
}

/* ------------------------------------------------------------------------------------------------
 * A reply was built into the buffer: its length covers at least the header and fits the
 * buffer. */
static BOOL prvReplyIsBuilt(SimpleMsg *replyMsg)
{
    INT32 length = replyMsg->prefix.length;

    return length >= SM_MSG_LENGTH(0) &&
           length <= (INT32)(sizeof(SimpleMsg) - SM_PREFIX_SIZE);
}
