/* IoServer.cpp - I/O server: one client reads and writes I/O bits, I/O groups and M registers on
 * TCP port 50242 (Ros_IoServer_).
 *
 * Contract.
 * - Records: the slots sdIoConnections[0] and tidIoConnections[0] of the Controller (one client,
 *   so connectionIndex is always 0). The connection-server task stores a socket in a free slot
 *   and the id of the task it created; a closing caller (the connection-server task dropping the
 *   client, or the connection task ending itself) takes the ids out. Every access is atomic:
 *   ROS_LOAD / ROS_STORE, and a compare-and-swap or exchange where an id is taken out, so two
 *   closers never both own the same task or socket. The connection task owns receiveMsg and
 *   replyMsg (one SimpleMsg each) and the framing record of receiveMsg (SmFrame) on its stack for
 *   the life of its connection.
 * - Tasks: one connection task, entry Ros_IoServer_WaitForSimpleMsg, priority argument 3, stack 0,
 *   arguments the Controller's address, the slot index, the client's socket and the task's own
 *   end record (Controller.h), so a later client can change neither. It ends when a receive or
 *   a send fails or the dispatch returns non-zero (50 ms later it closes the connection itself),
 *   or when a newcomer drops its client.
 * - Ending: the connection task is never deleted from outside while it runs (it could hold a lock
 *   some handler or status read takes). Dropping the client from outside takes the task id out of
 *   the slot (the task's sign to end) and closes the socket (which ends a receive or send under
 *   way); at each end point (the top of a pass, before and after each receive and send, after the
 *   pause before its own close) the task checks that its slot still names it, and otherwise
 *   reports that it has stopped and deletes itself. The drop waits for that when the task was in
 *   a receive or send: the socket's number must not go to the next client while the task may
 *   still use it (Controller.h). A task that has not ended after ROS_TASK_END_WAIT_MS is deleted
 *   by its id, with a console line.
 * - Closing takes the task id out before it frees the socket slot, and the connection task ending
 *   itself takes the slot only while the slot still names it, and frees the socket slot only while
 *   it still holds the task's own socket (compare and swap), closing only that socket, and not at
 *   all once a closer has given up on the task (its record marked ended, its socket closed). A drop
 *   that finds the task closing the connection itself waits for that close instead of taking the
 *   socket. A client accepted meanwhile therefore finds the task slot free and gets its own task,
 *   and a closing task never deletes a newcomer's task or closes its socket. The task uses the
 *   socket it was started with; it never calls the SDK on an emptied slot.
 * - Replies go out whole: a send that moved only part of a reply is continued with the rest, and
 *   a send that fails ends the connection.
 * - Framing: the receiver never reads the length word. Each receive fills the buffer behind the
 *   bytes held from the last one; whole messages at the front are answered in order; the bytes of
 *   an incomplete message behind a complete one are held for the next receive; a receive that
 *   starts with an incomplete message (or fewer than 16 bytes) is answered INVALID/3001 and
 *   dropped; an unknown type is answered INVALID/3003. Every message is answered, whatever its
 *   commType, and a non-zero dispatch result ends the connection after its reply was sent. The
 *   holding, moving and size checks are the framing the motion port uses too
 *   (Ros_SimpleMsg_Frame*, SimpleMessage.h); answering every message and the reply before the
 *   end are this port's own.
 * - Locks: none. The handlers keep no state; the motion connection task calls the bit and group
 *   handlers with its own records.
 * - Settings: VELKOR_IO_READABLE_RANGES, VELKOR_IO_WRITABLE_RANGES (inclusive address ranges).
 * - Console: "Starting new connection to the IO Server\r\n",
 *   "IO server already connected... not accepting last attempt.",
 *   "IO server already connected... closing old connection.",
 *   "Creating new task: tidIoConnections (connectionIndex = %d)\n",
 *   "Could not create new task in the IO server.  Check robot parameters.",
 *   "Closing IO Server Connection\r\n", "IO Server Connection Closed\r\n",
 *   "WARNING: tidIoConnections did not end within %d ms; deleting it\r\n",
 *   "Unknown Message Received (%d)\r\n" (from the shared framing), "Invalid message type: %d\n";
 *   the framing lines go to Db_Print.
 * - Outputs: 11126 set when a connection task starts (never cleared here); 11127 set when the
 *   connection task cannot be created.
 * - Alarms: 8004 "VELKOR FAILED TO CREATE TASK" sub-code 7 when the connection task cannot be
 *   created.
 * - Results: the handlers return 0 and put the outcome in the reply: replyType 1 with resultCode
 *   0 on success, replyType 2 with 1001 (read address), 1002 (write address), 1003 (write value),
 *   1004 (read call) or 1005 (write call) otherwise.
 */
#include "velkor_config.h"
#include "nx_port.h"
#include "IoServer.h"

#include "MotionServer.h"

/* ---- private constants ------------------------------------------------------------------------ */
#define IO_BITS_PER_GROUP 8
#define IO_GROUP_ADDRESS_STEP 10    /* group g starts at address 10 x g */
#define IO_MAX_GROUP_NUMBER (0xFFFFFFFFu / IO_GROUP_ADDRESS_STEP) /* 10 x g still fits 32 bits */
#define IO_MREGISTER_BASE 1000000u  /* address of M register 0 */
#define IO_MAX_BIT_VALUE 1u
#define IO_MAX_GROUP_VALUE 0xFFu
#define IO_MAX_REGISTER_VALUE 0xFFFFu

/* Inclusive address ranges of this build. */
static const UINT32 ioReadableRanges[][2] = VELKOR_IO_READABLE_RANGES;
static const UINT32 ioWritableRanges[][2] = VELKOR_IO_WRITABLE_RANGES;
#define IO_RANGE_COUNT(ranges) ((int)(sizeof(ranges) / sizeof((ranges)[0])))


/* The end of the connection task of each slot. */
static RosTaskEnd connectionEnds[MAX_IO_CONNECTIONS * ROS_TASK_END_RECORDS_PER_SLOT];
static RosTaskEnd *slotEnd[MAX_IO_CONNECTIONS];

static void prvCloseOwnSlot(Controller *controller, int connectionIndex, RosTaskEnd *end,
                            int ownTid, int ownSd) __attribute__((noreturn));
static int prvExpectedSize(SimpleMsg *receiveMsg, int recvByteSize);
static int prvAnswerMessage(SmFrame *frame, SimpleMsg *replyMsg);
static BOOL prvAccessAddress(UINT32 address, IoAccessSize size, UINT32 *ioAddress);
static BOOL prvIsInRanges(UINT32 address, const UINT32 ranges[][2], int count);
static void prvReplyHeader(SimpleMsg *replyMsg, SmMsgType msgType, INT32 length,
                           int resultCode);
static UINT32 prvMapRegister(UINT32 registerNumber);
static int prvReadOne(UINT32 ioAddress, IoAccessSize size, USHORT *ioValue);
static int prvWriteOne(UINT32 ioAddress, UINT32 ioValue, IoAccessSize size);

/* ------------------------------------------------------------------------------------------------
 * Takes the newcomer when the slot is free. Otherwise the old client is dropped for it unless
 * motion is queued (or the queue state cannot be read); then the newcomer is refused. */
void Ros_IoServer_StartNewConnection(Controller *controller, int sd)
{
    int connectionIndex = 0;
    int tid;
    int keepAlive = 1;
    RosTaskEnd *end;

    printf("Starting new connection to the IO Server\r\n");

    while (ROS_LOAD(controller->sdIoConnections[connectionIndex]) != NO_SOCKET)
    {
        if (Ros_MotionServer_HasDataInQueue(controller) != 0)
        {
            puts("IO server already connected... not accepting last attempt.");
            nxClose(sd);
            return;
        }
        puts("IO server already connected... closing old connection.");
        Ros_IoServer_StopConnection(controller, connectionIndex);
    }
    ROS_STORE(controller->sdIoConnections[connectionIndex], sd);

    nxSetsockopt(sd, NX_SOL_SOCKET, NX_SO_KEEPALIVE, (char *)&keepAlive, (int)sizeof(keepAlive));

    if (ROS_LOAD(controller->tidIoConnections[connectionIndex]) != NO_TASK)
        return;

    printf("Creating new task: tidIoConnections (connectionIndex = %d)\n", connectionIndex);
    /* The task gets its socket and its own end record as arguments: a later client can change
     * neither. */
    end = Ros_Controller_TaskEndClaim(connectionEnds, MAX_IO_CONNECTIONS * ROS_TASK_END_RECORDS_PER_SLOT,
                                      slotEnd, MAX_IO_CONNECTIONS, "tidIoConnections");
    slotEnd[connectionIndex] = end;
    tid = nxCreateTask(ROS_TASK_PRIORITY_NORMAL, 0, Ros_IoServer_WaitForSimpleMsg,
                       (NX_TASK_ARG)controller, (NX_TASK_ARG)connectionIndex, (NX_TASK_ARG)sd,
                       (NX_TASK_ARG)end, 0, 0, 0, 0, 0, 0);
    /* The slot first: the task starts once its end record holds its id, and must then find that
     * id in its slot too, or it takes itself for dropped and ends without its client. */
    ROS_STORE_RELEASE(controller->tidIoConnections[connectionIndex], tid);
    Ros_Controller_TaskEndStarted(end, tid);

    if (tid != NO_TASK)
    {
        Ros_Controller_SetIOState(ROS_OUT_IO_CONNECTED, TRUE);
    }
    else
    {
        puts("Could not create new task in the IO server.  Check robot parameters.");
        nxClose(sd);
        ROS_STORE(controller->sdIoConnections[connectionIndex], NO_SOCKET);
        ROS_STORE(controller->tidIoConnections[connectionIndex], NO_TASK);
        Ros_Controller_SetIOState(ROS_OUT_FAILURE, TRUE);
        nxSetAlarm(ROS_ALARM_TASK_CREATE, ROS_ALARM_TASK_CREATE_TEXT,
                   ROS_TASK_SUBCODE_IO_CONNECTION);
    }
}

/* ------------------------------------------------------------------------------------------------
 * Closes the connection from outside its task (the connection-server task dropping the client):
 * the task id is taken out (the task ends at its next end point), the socket closed, and last,
 * when the task was in a receive or send, the task is awaited until it has ended itself. A
 * connection the task is already closing itself is left to it, and its close awaited. */
void Ros_IoServer_StopConnection(Controller *controller, int connectionIndex)
{
    RosTaskEnd *end = slotEnd[connectionIndex];
    int tid;
    int sd;
    BOOL bInSocketCall;

    Ros_Controller_TakeTaskSlot(&controller->tidIoConnections[connectionIndex], NO_TASK, &tid);
    if (tid == NO_TASK && ROS_LOAD(controller->sdIoConnections[connectionIndex]) != NO_SOCKET)
    {
        /* The connection task took its own id: it is closing the connection, socket included. */
        Ros_Controller_AwaitTaskEnd(end, "tidIoConnections");
        if (ROS_LOAD(controller->sdIoConnections[connectionIndex]) == NO_SOCKET)
            return;
    }

    /* A task in a receive or send is awaited (the close ends that call) before the socket's
     * number may go to the next client; any other task never touches the socket again. */
    bInSocketCall = tid != NO_TASK && Ros_Controller_TaskInSocketCall(end);
    printf("Closing IO Server Connection\r\n");
    sd = ROS_ATOMIC(__atomic_exchange_n(&controller->sdIoConnections[connectionIndex], NO_SOCKET,
                                        __ATOMIC_ACQ_REL));
    if (sd != NO_SOCKET)
        nxClose(sd);
    printf("IO Server Connection Closed\r\n");
    if (bInSocketCall)
        Ros_Controller_AwaitTaskEnd(end, "tidIoConnections");
}

/* ------------------------------------------------------------------------------------------------
 * Task entry: receives, frames and answers the client's messages until the connection ends. */
void Ros_IoServer_WaitForSimpleMsg(NX_TASK_ARG controllerArg, NX_TASK_ARG connectionIndexArg,
                                   NX_TASK_ARG sdArg, NX_TASK_ARG endArg, NX_TASK_ARG, NX_TASK_ARG,
                                   NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG)
{
    Controller *controller = (Controller *)controllerArg;
    int connectionIndex = (int)connectionIndexArg;
    const int *tidSlot = &controller->tidIoConnections[connectionIndex];
    RosTaskEnd *end = (RosTaskEnd *)endArg;
    SimpleMsg receiveMsg;
    SimpleMsg replyMsg;
    SmFrame frame;
    BOOL bDisconnect = FALSE;
    BOOL bSent;
    char *recvAt;
    int recvRoom;
    int ret;
    int ownSd = (int)sdArg;
    int ownTid = Ros_Controller_TaskEndOwnTid(end);

    Ros_SimpleMsg_FrameInit(&frame, &receiveMsg, prvExpectedSize);

    while (!bDisconnect)
    {
        Ros_Sleep(0); /* yields to other tasks before the next receive */
        Ros_Controller_TaskEndPoint(tidSlot, end, ownTid);

        if (Ros_SimpleMsg_FrameNeedsRecv(&frame, &recvAt, &recvRoom))
        {
            Ros_Controller_TaskSocketCallBegin(tidSlot, end, ownTid);
            ret = nxRecv(ownSd, recvAt, recvRoom, 0);
            Ros_Controller_TaskSocketCallEnd(tidSlot, end, ownTid);
            if (ret <= 0)
                break;
            Ros_SimpleMsg_FrameReceived(&frame, ret);
        }

        /* Unlike the motion port, a non-zero dispatch result ends the connection only after its
         * reply has gone out, and every message is answered, whatever its comm type. */
        if (prvAnswerMessage(&frame, &replyMsg) != 0)
            bDisconnect = TRUE;

        Ros_Controller_TaskSocketCallBegin(tidSlot, end, ownTid);
        bSent = Ros_Controller_SendAll(ownSd, (const char *)&replyMsg,
                                       replyMsg.prefix.length + SM_PREFIX_SIZE);
        Ros_Controller_TaskSocketCallEnd(tidSlot, end, ownTid);
        if (!bSent)
            break;
    }

    Ros_Sleep(ROS_OWN_CLOSE_DELAY_MS);
    Ros_Controller_TaskEndPoint(tidSlot, end, ownTid);
    prvCloseOwnSlot(controller, connectionIndex, end, ownTid, ownSd);
}

/* ------------------------------------------------------------------------------------------------
 * Expected size, prefix included, of each type the I/O port serves. */
int Ros_IoServer_GetExpectedByteSizeForMessageType(SimpleMsg *receiveMsg)
{
    switch (receiveMsg->header.msgType)
    {
    case ROS_MSG_KELB_READ_IO_BIT:
        return SM_MSG_SIZE(SmBodyKelbReadIOBit);
    case ROS_MSG_KELB_WRITE_IO_BIT:
        return SM_MSG_SIZE(SmBodyKelbWriteIOBit);
    case ROS_MSG_KELB_READ_IO_GROUP:
        return SM_MSG_SIZE(SmBodyKelbReadIOGroup);
    case ROS_MSG_KELB_WRITE_IO_GROUP:
        return SM_MSG_SIZE(SmBodyKelbWriteIOGroup);
    case ROS_MSG_KELB_READ_MREGISTER:
        return SM_MSG_SIZE(SmBodyKelbReadIOMRegister);
    case ROS_MSG_KELB_WRITE_MREGISTER:
        return SM_MSG_SIZE(SmBodyKelbWriteIOMRegister);
    default:
        return -1;
    }
}

/* ------------------------------------------------------------------------------------------------
 * Hands a whole message to its handler. A type without a handler gets INVALID/3003 and ends the
 * connection (the receive loop's size table lets none through). */
BOOL Ros_IoServer_SimpleMsgProcess(SimpleMsg *receiveMsg, SimpleMsg *replyMsg)
{
    switch (receiveMsg->header.msgType)
    {
    case ROS_MSG_KELB_READ_IO_BIT:
        return Ros_IoServer_ReadIOBit(receiveMsg, replyMsg);
    case ROS_MSG_KELB_WRITE_IO_BIT:
        return Ros_IoServer_WriteIOBit(receiveMsg, replyMsg);
    case ROS_MSG_KELB_READ_IO_GROUP:
        return Ros_IoServer_ReadIOGroup(receiveMsg, replyMsg);
    case ROS_MSG_KELB_WRITE_IO_GROUP:
        return Ros_IoServer_WriteIOGroup(receiveMsg, replyMsg);
    case ROS_MSG_KELB_READ_MREGISTER:
        return Ros_IoServer_ReadIORegister(receiveMsg, replyMsg);
    case ROS_MSG_KELB_WRITE_MREGISTER:
        return Ros_IoServer_WriteIORegister(receiveMsg, replyMsg);
    default:
        printf("Invalid message type: %d\n", (int)receiveMsg->header.msgType);
        Ros_SimpleMsg_IoReply(ROS_RESULT_INVALID, ROS_RESULT_INVALID_MSGTYPE, replyMsg);
        return -1;
    }
}

/* ------------------------------------------------------------------------------------------------
 * One signal read. The request is read before the reply is built, so the two records may be
 * the same. */
int Ros_IoServer_ReadIOBit(SimpleMsg *receiveMsg, SimpleMsg *replyMsg)
{
    USHORT ioValue = 0;
    int resultCode = prvReadOne(receiveMsg->body.readIOBit.ioAddress, IO_ACCESS_BIT, &ioValue);

    prvReplyHeader(replyMsg, ROS_MSG_KELB_READ_IO_BIT_REPLY,
                   SM_MSG_LENGTH(sizeof(SmBodyKelbReadIOBitReply)), resultCode);
    replyMsg->body.readIOBitReply.value = ioValue;
    replyMsg->body.readIOBitReply.resultCode = (IoResultCodes)resultCode;
    return 0;
}

/* ------------------------------------------------------------------------------------------------
 * One signal written, when both the address and the value pass. */
int Ros_IoServer_WriteIOBit(SimpleMsg *receiveMsg, SimpleMsg *replyMsg)
{
    int resultCode = prvWriteOne(receiveMsg->body.writeIOBit.ioAddress,
                                 receiveMsg->body.writeIOBit.ioValue, IO_ACCESS_BIT);

    prvReplyHeader(replyMsg, ROS_MSG_KELB_WRITE_IO_BIT_REPLY,
                   SM_MSG_LENGTH(sizeof(SmBodyKelbWriteIOBitReply)), resultCode);
    replyMsg->body.writeIOBitReply.resultCode = (IoResultCodes)resultCode;
    return 0;
}

/* ------------------------------------------------------------------------------------------------
 * The eight signals of group g (addresses 10g to 10g+7) in one read; bit i of the value is the
 * signal 10g+i. */
int Ros_IoServer_ReadIOGroup(SimpleMsg *receiveMsg, SimpleMsg *replyMsg)
{
    UINT32 groupNo = receiveMsg->body.readIOGroup.ioAddress;
    NX_IO_INFO ioReadInfo[IO_BITS_PER_GROUP];
    USHORT ioValues[IO_BITS_PER_GROUP];
    UINT32 value = 0;
    int resultCode = IO_RESULT_OK;
    int i;

    memset(ioValues, 0, sizeof(ioValues));
    if (!Ros_IoServer_IsValidReadAddress(groupNo, IO_ACCESS_GROUP))
    {
        resultCode = IO_RESULT_READ_ADDRESS_INVALID;
    }
    else
    {
        for (i = 0; i < IO_BITS_PER_GROUP; i++)
            ioReadInfo[i].ulAddr = groupNo * IO_GROUP_ADDRESS_STEP + (UINT32)i;
        if (nxReadIO(ioReadInfo, ioValues, IO_BITS_PER_GROUP) != 0)
            resultCode = IO_RESULT_READ_API_ERROR;
        for (i = 0; i < IO_BITS_PER_GROUP; i++)
            value |= (UINT32)ioValues[i] << i;
    }

    prvReplyHeader(replyMsg, ROS_MSG_KELB_READ_IO_GROUP_REPLY,
                   SM_MSG_LENGTH(sizeof(SmBodyKelbReadIOGroupReply)), resultCode);
    replyMsg->body.readIOGroupReply.value = value;
    replyMsg->body.readIOGroupReply.resultCode = (IoResultCodes)resultCode;
    return 0;
}

/* ------------------------------------------------------------------------------------------------
 * The eight signals of group g in one write: signal 10g+i takes bit i of the value. */
int Ros_IoServer_WriteIOGroup(SimpleMsg *receiveMsg, SimpleMsg *replyMsg)
{
    UINT32 groupNo = receiveMsg->body.writeIOGroup.ioAddress;
    UINT32 ioValue = receiveMsg->body.writeIOGroup.ioValue;
    BOOL bAddressOk = Ros_IoServer_IsValidWriteAddress(groupNo, IO_ACCESS_GROUP);
    BOOL bValueOk = Ros_IoServer_IsValidWriteValue(ioValue, IO_ACCESS_GROUP);
    NX_IO_DATA ioWriteData[IO_BITS_PER_GROUP];
    int resultCode = IO_RESULT_OK;
    int i;

    if (!bAddressOk)
    {
        resultCode = IO_RESULT_WRITE_ADDRESS_INVALID;
    }
    else if (!bValueOk)
    {
        resultCode = IO_RESULT_WRITE_VALUE_INVALID;
    }
    else
    {
        for (i = 0; i < IO_BITS_PER_GROUP; i++)
        {
            ioWriteData[i].ulAddr = groupNo * IO_GROUP_ADDRESS_STEP + (UINT32)i;
            ioWriteData[i].ulValue = (ioValue >> i) & 1u;
        }
        if (nxWriteIO(ioWriteData, IO_BITS_PER_GROUP) != 0)
            resultCode = IO_RESULT_WRITE_API_ERROR;
    }

    prvReplyHeader(replyMsg, ROS_MSG_KELB_WRITE_IO_GROUP_REPLY,
                   SM_MSG_LENGTH(sizeof(SmBodyKelbWriteIOGroupReply)), resultCode);
    replyMsg->body.writeIOGroupReply.resultCode = (IoResultCodes)resultCode;
    return 0;
}

/* ------------------------------------------------------------------------------------------------
 * One M register read; the reply keeps the request's type. */
int Ros_IoServer_ReadIORegister(SimpleMsg *receiveMsg, SimpleMsg *replyMsg)
{
    UINT32 ioAddress;
    USHORT ioValue = 0;
    int resultCode;

    receiveMsg->body.readRegister.registerNumber =
        prvMapRegister(receiveMsg->body.readRegister.registerNumber);
    ioAddress = receiveMsg->body.readRegister.registerNumber;
    resultCode = prvReadOne(ioAddress, IO_ACCESS_REGISTER, &ioValue);

    prvReplyHeader(replyMsg, ROS_MSG_KELB_READ_MREGISTER,
                   SM_MSG_LENGTH(sizeof(SmBodyKelbReadIOMRegisterReply)), resultCode);
    replyMsg->body.readRegisterReply.value = ioValue;
    replyMsg->body.readRegisterReply.resultCode = (IoResultCodes)resultCode;
    return 0;
}

/* ------------------------------------------------------------------------------------------------
 * One M register written, when both the address and the value pass; the reply keeps the
 * request's type. */
int Ros_IoServer_WriteIORegister(SimpleMsg *receiveMsg, SimpleMsg *replyMsg)
{
    UINT32 ioAddress;
    UINT32 value = receiveMsg->body.writeRegister.value;
    int resultCode;

    receiveMsg->body.writeRegister.registerNumber =
        prvMapRegister(receiveMsg->body.writeRegister.registerNumber);
    ioAddress = receiveMsg->body.writeRegister.registerNumber;
    resultCode = prvWriteOne(ioAddress, value, IO_ACCESS_REGISTER);

    prvReplyHeader(replyMsg, ROS_MSG_KELB_WRITE_MREGISTER,
                   SM_MSG_LENGTH(sizeof(SmBodyKelbWriteIOMRegisterReply)), resultCode);
    replyMsg->body.writeRegisterReply.resultCode = (IoResultCodes)resultCode;
    return 0;
}

/* ------------------------------------------------------------------------------------------------
 * address (a group number for IO_ACCESS_GROUP) lies in one of the build's readable ranges. */
BOOL Ros_IoServer_IsValidReadAddress(UINT32 address, IoAccessSize size)
{
    UINT32 ioAddress;

    return prvAccessAddress(address, size, &ioAddress) &&
           prvIsInRanges(ioAddress, ioReadableRanges, IO_RANGE_COUNT(ioReadableRanges));
}

/* ------------------------------------------------------------------------------------------------
 * address (a group number for IO_ACCESS_GROUP) lies in one of the build's writable ranges. */
BOOL Ros_IoServer_IsValidWriteAddress(UINT32 address, IoAccessSize size)
{
    UINT32 ioAddress;

    return prvAccessAddress(address, size, &ioAddress) &&
           prvIsInRanges(ioAddress, ioWritableRanges, IO_RANGE_COUNT(ioWritableRanges));
}

/* ------------------------------------------------------------------------------------------------
 * value fits the width of the target: a bit 0..1, a group 0..255, an M register 0..65535. Any
 * other kind of access passes. */
BOOL Ros_IoServer_IsValidWriteValue(UINT32 value, IoAccessSize size)
{
    switch (size)
    {
    case IO_ACCESS_BIT:
        return value <= IO_MAX_BIT_VALUE;
    case IO_ACCESS_GROUP:
        return value <= IO_MAX_GROUP_VALUE;
    case IO_ACCESS_REGISTER:
        return value <= IO_MAX_REGISTER_VALUE;
    default:
        return TRUE;
    }
}

/* ------------------------------------------------------------------------------------------------
 * The connection task closes its own connection, in this order: its task id is taken out (only
 * while the slot still names it), "Closing IO Server Connection", its own socket freed and closed
 * (only while the slot still holds it), "IO Server Connection Closed", and the task reports its
 * end and deletes itself. When the id was already taken, a close from outside is under way: the
 * task just ends. So does a task that a closer gave up on while its console line held it: the
 * closer deleted it by its id (the deletion did not take effect), marked its record ended and
 * closed its socket itself, so the socket's number may be a later client's by now, and the
 * record may have gone to a newer task. */
static void prvCloseOwnSlot(Controller *controller, int connectionIndex, RosTaskEnd *end,
                            int ownTid, int ownSd)
{
    int tid;

    if (Ros_Controller_TakeTaskSlot(&controller->tidIoConnections[connectionIndex], ownTid, &tid))
    {
        printf("Closing IO Server Connection\r\n");
        if (ROS_LOAD_ACQUIRE(end->tid) == ownTid && !ROS_LOAD_ACQUIRE(end->bEnded))
        {
            Ros_Controller_ReleaseSocketSlot(&controller->sdIoConnections[connectionIndex], ownSd);
            printf("IO Server Connection Closed\r\n");
        }
    }
    Ros_Controller_EndTaskHere(end, ownTid);
}

/* ------------------------------------------------------------------------------------------------
 * The port's size table as the framing asks for it: the size of an I/O message does not depend
 * on how many of its bytes are held. */
static int prvExpectedSize(SimpleMsg *receiveMsg, int recvByteSize)
{
    (void)recvByteSize;
    return Ros_IoServer_GetExpectedByteSizeForMessageType(receiveMsg);
}

/* ------------------------------------------------------------------------------------------------
 * Builds the reply to the bytes at the front of the frame: INVALID for bytes that are not a whole
 * message of a type this port serves (they are dropped), else the dispatch's reply, and then holds
 * the bytes behind the message for the next pass. The dispatch's result: non-zero ends the
 * connection once the reply has gone out. */
static int prvAnswerMessage(SmFrame *frame, SimpleMsg *replyMsg)
{
    SimpleMsg *receiveMsg = frame->receiveMsg;
    int ret;

    switch (Ros_SimpleMsg_FrameCheck(frame))
    {
    case SM_FRAME_SHORT:
        Ros_SimpleMsg_IoReply(ROS_RESULT_INVALID, ROS_RESULT_INVALID_MSGSIZE, replyMsg);
        return 0;
    case SM_FRAME_UNKNOWN_TYPE:
        Ros_SimpleMsg_IoReply(ROS_RESULT_INVALID, ROS_RESULT_INVALID_MSGTYPE, replyMsg);
        return 0;
    case SM_FRAME_WHOLE:
        break;
    }

    ret = Ros_IoServer_SimpleMsgProcess(receiveMsg, replyMsg);
    if (ret == 0)
        Ros_SimpleMsg_FrameHoldRest(frame, FALSE);
    return ret;
}

/* ------------------------------------------------------------------------------------------------
 * The signal address a check is made on: 10 x g for a group (FALSE when that leaves 32 bits);
 * bits and groups must end in a digit 0..7. */
static BOOL prvAccessAddress(UINT32 address, IoAccessSize size, UINT32 *ioAddress)
{
    if (size == IO_ACCESS_GROUP)
    {
        if (address > IO_MAX_GROUP_NUMBER)
            return FALSE;
        address *= IO_GROUP_ADDRESS_STEP;
    }
    if (size != IO_ACCESS_REGISTER && address % 10u >= IO_BITS_PER_GROUP)
        return FALSE;
    *ioAddress = address;
    return TRUE;
}

/* ------------------------------------------------------------------------------------------------
 * address lies in one of count inclusive ranges. */
static BOOL prvIsInRanges(UINT32 address, const UINT32 ranges[][2], int count)
{
    int i;

    for (i = 0; i < count; i++)
    {
        if (address >= ranges[i][0] && address <= ranges[i][1])
            return TRUE;
    }
    return FALSE;
}

/* ------------------------------------------------------------------------------------------------
 * Zeroes the whole reply and fills its header: replyType 1 on success, 2 otherwise. */
static void prvReplyHeader(SimpleMsg *replyMsg, SmMsgType msgType, INT32 length,
                           int resultCode)
{
    memset(replyMsg, 0, sizeof(SimpleMsg));
    replyMsg->prefix.length = length;
    replyMsg->header.msgType = msgType;
    replyMsg->header.commType = ROS_COMM_SERVICE_REPLY;
    replyMsg->header.replyType = (resultCode == IO_RESULT_OK) ? ROS_REPLY_SUCCESS : ROS_REPLY_FAILURE;
}

/* ------------------------------------------------------------------------------------------------
 * M register n is address 1000000 + n; a number of 1000000 or more is an address already. */
static UINT32 prvMapRegister(UINT32 registerNumber)
{
    if (registerNumber < IO_MREGISTER_BASE)
        return registerNumber + IO_MREGISTER_BASE;
    return registerNumber;
}

/* ------------------------------------------------------------------------------------------------
 * One signal or M register read after the address check: the result code of the reply. ioValue
 * is left as it is when nothing was read. */
static int prvReadOne(UINT32 ioAddress, IoAccessSize size, USHORT *ioValue)
{
    NX_IO_INFO ioReadInfo;

    if (!Ros_IoServer_IsValidReadAddress(ioAddress, size))
        return IO_RESULT_READ_ADDRESS_INVALID;
    ioReadInfo.ulAddr = ioAddress;
    if (nxReadIO(&ioReadInfo, ioValue, 1) != 0)
        return IO_RESULT_READ_API_ERROR;
    return IO_RESULT_OK;
}

/* ------------------------------------------------------------------------------------------------
 * One signal or M register written when both the address and the value pass: the result code of
 * the reply. */
static int prvWriteOne(UINT32 ioAddress, UINT32 ioValue, IoAccessSize size)
{
    NX_IO_DATA ioWriteData;

    if (!Ros_IoServer_IsValidWriteAddress(ioAddress, size))
        return IO_RESULT_WRITE_ADDRESS_INVALID;
    if (!Ros_IoServer_IsValidWriteValue(ioValue, size))
        return IO_RESULT_WRITE_VALUE_INVALID;
    ioWriteData.ulAddr = ioAddress;
    ioWriteData.ulValue = ioValue;
    if (nxWriteIO(&ioWriteData, 1) != 0)
        return IO_RESULT_WRITE_API_ERROR;
    return IO_RESULT_OK;
}
