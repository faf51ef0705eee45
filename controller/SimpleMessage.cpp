/* SimpleMessage.cpp - builders of the messages that several servers send, and the framing that
 * the motion and I/O receive loops share (prefix Ros_SimpleMsg_).
 *
 * Contract.
 * - Records: owns none. Every builder fills a SimpleMsg that its caller owns: the state tasks'
 *   own buffers, the motion and I/O connection tasks' reply buffers. The framing works on the
 *   SmFrame record and the receive buffer of the connection task that calls it. No function
 *   keeps state of its own, so any task may call any of them at any time.
 * - Tasks, locks, flags: none. The joint-feedback builder reads a group's conversion data, which
 *   is fixed once the group has been created, and reads positions and speeds through CtrlGroup.
 * - Settings: none. Records travel in the build's own byte order; nothing is swapped here.
 * - Console: "Unknown Message Received (%d)\r\n" from the framing check; its other lines go to
 *   Db_Print. A feedback position that cannot be read is reported by the CtrlGroup read itself.
 *   No alarms or outputs.
 * - Results: the builders give the number of bytes to send (length + 4); the joint feedback gives
 *   0 when the group's feedback position cannot be read, and that message is not to be sent.
 */
#include "velkor_config.h"
#include "nx_port.h"
#include "SimpleMessage.h"

#include "Controller.h"
#include "CtrlGroup.h"

/* ---- private prototypes --------------------------------------------------------------------- */
static void prvStartMessage(SimpleMsg *msg, SmMsgType msgType, SmCommType commType,
                            SmReplyType replyType, INT32 bodySize);

/* ------------------------------------------------------------------------------------------------
 * One group's feedback: position always (or no message at all), speed when the group has one. */
int Ros_SimpleMsg_JointFeedback(CtrlGroup *ctrlGroup, SimpleMsg *sendMsg)
{
    LONG pulsePos[ROS_AXES_PER_GROUP];
    LONG pulseSpeed[ROS_AXES_PER_GROUP];
    SmBodyJointFeedback *body = &sendMsg->body.jointFeedback;

    prvStartMessage(sendMsg, ROS_MSG_JOINT_FEEDBACK, ROS_COMM_TOPIC, ROS_REPLY_INVALID,
                    (INT32)sizeof(SmBodyJointFeedback));
    body->groupNo = ctrlGroup->groupNo;
    body->validFields = Valid_Position;

    if (Ros_CtrlGroup_GetFBPulsePos(ctrlGroup, pulsePos) != TRUE)
        return 0;
    /* Entries the group's joint order does not fill (8 and 9 always) stay 0. */
    Ros_CtrlGroup_ConvertToRosPos(ctrlGroup, pulsePos, body->pos);

    /* Pulses per second convert with the same factors as pulses, into rad/s or m/s. */
    if (Ros_CtrlGroup_GetFBServoSpeed(ctrlGroup, pulseSpeed) == TRUE)
    {
        Ros_CtrlGroup_ConvertToRosPos(ctrlGroup, pulseSpeed, body->vel);
        body->validFields = (FlagsValidFields)(Valid_Position | Valid_Velocity);
    }

    return sendMsg->prefix.length + SM_PREFIX_SIZE;
}

/* ------------------------------------------------------------------------------------------------
 * The multi-group feedback always declares the full body, so all four entries go out. */
void Ros_SimpleMsg_JointFeedbackEx_Init(int numberOfGroups, SimpleMsg *sendMsg)
{
    prvStartMessage(sendMsg, ROS_MSG_KELB_JOINT_FEEDBACK_EX, ROS_COMM_TOPIC, ROS_REPLY_INVALID,
                    (INT32)sizeof(SmBodyJointFeedbackEx));
    sendMsg->body.jointFeedbackEx.numberOfValidGroups = numberOfGroups;
}

/* ------------------------------------------------------------------------------------------------
 * Copies whatever the source's feedback body holds, also after a failed feedback build. */
int Ros_SimpleMsg_JointFeedbackEx_Build(int groupIndex, SimpleMsg *src_msgFeedback,
                                        SimpleMsg *dst_msgExtendedFeedback)
{
    if (groupIndex >= 0 && groupIndex < ROS_MSG_MAX_GROUPS)
    {
        memcpy(&dst_msgExtendedFeedback->body.jointFeedbackEx.jointTrajPtData[groupIndex],
               &src_msgFeedback->body.jointFeedback, sizeof(SmBodyJointFeedback));
    }
    return dst_msgExtendedFeedback->prefix.length + SM_PREFIX_SIZE;
}

/* ------------------------------------------------------------------------------------------------
 * The request's sequence and command are read before the reply is zeroed, so a caller may
 * build the reply over the request itself. */
int Ros_SimpleMsg_MotionReply(SimpleMsg *receiveMsg, int result, int subcode, SimpleMsg *replyMsg,
                              int ctrlGrp)
{
    INT32 groupNo = ctrlGrp;
    INT32 sequence;
    INT32 command;

    switch (receiveMsg->header.msgType)
    {
    case ROS_MSG_KELB_MOTION_CTRL:
        sequence = receiveMsg->body.motionCtrl.sequence;
        command = receiveMsg->body.motionCtrl.command;
        break;
    case ROS_MSG_JOINT_TRAJ_PT_FULL:
        sequence = receiveMsg->body.jointTrajData.sequence;
        command = ROS_MSG_JOINT_TRAJ_PT_FULL;
        break;
    case ROS_MSG_KELB_JOINT_TRAJ_PT_FULL_EX:
        sequence = receiveMsg->body.jointTrajDataEx.sequence;
        command = ROS_MSG_KELB_JOINT_TRAJ_PT_FULL_EX;
        break;
    case ROS_MSG_KELB_SELECT_TOOL:
        sequence = receiveMsg->body.selectTool.sequence; /* last word of this body */
        command = ROS_MSG_KELB_SELECT_TOOL;
        break;
    default:
        groupNo = -1;
        sequence = -1;
        command = receiveMsg->header.msgType;
        break;
    }

    /* The outcome travels in the body; the header says only that this is a valid reply. */
    prvStartMessage(replyMsg, ROS_MSG_KELB_MOTION_REPLY, ROS_COMM_SERVICE_REPLY,
                    ROS_REPLY_SUCCESS, (INT32)sizeof(SmBodyKelbMotionReply));
    replyMsg->body.motionReply.groupNo = groupNo;
    replyMsg->body.motionReply.sequence = sequence;
    replyMsg->body.motionReply.command = command;
    replyMsg->body.motionReply.result = (SmResultType)result;
    replyMsg->body.motionReply.subcode = subcode;

    return replyMsg->prefix.length + SM_PREFIX_SIZE;
}

/* ------------------------------------------------------------------------------------------------
 * Sized as a motion reply (type 2002, 76 bytes), laid out as an I/O-control reply: a reader that
 * takes it for a motion reply finds the result in groupNo and the sub-code in sequence. */
int Ros_SimpleMsg_IoReply(int result, int subcode, SimpleMsg *replyMsg)
{
    prvStartMessage(replyMsg, ROS_MSG_KELB_MOTION_REPLY, ROS_COMM_SERVICE_REPLY,
                    ROS_REPLY_SUCCESS, (INT32)sizeof(SmBodyKelbMotionReply));
    replyMsg->body.ioCtrlReply.result = (SmResultType)result;
    replyMsg->body.ioCtrlReply.subcode = subcode;

    return replyMsg->prefix.length + SM_PREFIX_SIZE;
}

/* ------------------------------------------------------------------------------------------------ */
void Ros_SimpleMsg_FrameInit(SmFrame *frame, SimpleMsg *receiveMsg,
                             SmExpectedSizeFn expectedSizeOf)
{
    frame->receiveMsg = receiveMsg;
    frame->expectedSizeOf = expectedSizeOf;
    frame->byteSize = 0;
    frame->expectedSize = -1;
    frame->partialMsgByteCount = 0;
    frame->bSkipNetworkRecv = FALSE;
}

/* ------------------------------------------------------------------------------------------------
 * The receive goes behind the bytes held, so that the new bytes follow them. */
BOOL Ros_SimpleMsg_FrameNeedsRecv(SmFrame *frame, char **recvAt, int *recvRoom)
{
    char *bytes = (char *)frame->receiveMsg;

    if (frame->bSkipNetworkRecv)
    {
        frame->byteSize = frame->partialMsgByteCount;
        frame->partialMsgByteCount = 0;
        frame->bSkipNetworkRecv = FALSE;
        return FALSE;
    }
    *recvAt = bytes + frame->partialMsgByteCount;
    *recvRoom = (int)sizeof(SimpleMsg) - frame->partialMsgByteCount;
    memset(*recvAt, 0, (size_t)*recvRoom);
    return TRUE;
}

/* ------------------------------------------------------------------------------------------------ */
void Ros_SimpleMsg_FrameReceived(SmFrame *frame, int received)
{
    frame->byteSize = frame->partialMsgByteCount + received;
    frame->partialMsgByteCount = 0;
}

/* ------------------------------------------------------------------------------------------------
 * The type is looked at only once a header's worth of bytes is held. */
SmFrameResult Ros_SimpleMsg_FrameCheck(SmFrame *frame)
{
    SimpleMsg *receiveMsg = frame->receiveMsg;

    frame->expectedSize = -1;
    if (frame->byteSize < SM_MIN_MSG_SIZE)
    {
        Db_Print("Unknown Data Received (%d bytes)\r\n", frame->byteSize);
        return SM_FRAME_SHORT;
    }
    frame->expectedSize = frame->expectedSizeOf(receiveMsg, frame->byteSize);
    if (frame->expectedSize == -1)
    {
        printf("Unknown Message Received (%d)\r\n", (int)receiveMsg->header.msgType);
        return SM_FRAME_UNKNOWN_TYPE;
    }
    if (frame->byteSize < frame->expectedSize)
    {
        Db_Print("MessageReceived(%d bytes): expectedSize=%d\r\n", frame->byteSize,
                 frame->expectedSize);
        return SM_FRAME_SHORT;
    }
    return SM_FRAME_WHOLE;
}

/* ------------------------------------------------------------------------------------------------
 * Whether the held bytes need a receive is worked out from them at once: a whole message, or one
 * of a type the port does not serve (answered without a receive), skips it. With fewer than 16
 * bytes held, the next receive brings more behind them. */
void Ros_SimpleMsg_FrameHoldRest(SmFrame *frame, BOOL bDropRest)
{
    char *bytes = (char *)frame->receiveMsg;
    int byteSize = frame->byteSize;
    int expectedSize = frame->expectedSize;
    int partialMsgByteCount;
    int nextSize;

    if (bDropRest || byteSize <= expectedSize || expectedSize < SM_MIN_MSG_SIZE ||
        byteSize > (int)sizeof(SimpleMsg))
        return;

    partialMsgByteCount = byteSize - expectedSize;
    Db_Print("MessageReceived(%d bytes): expectedSize=%d, processing rest of bytes "
             "(%d, %d, %d)\r\n",
             byteSize, expectedSize, (int)sizeof(SimpleMsg), expectedSize, partialMsgByteCount);
    memmove(bytes, bytes + expectedSize, (size_t)partialMsgByteCount);
    memset(bytes + partialMsgByteCount, 0, sizeof(SimpleMsg) - (size_t)partialMsgByteCount);
    frame->partialMsgByteCount = partialMsgByteCount;
    if (partialMsgByteCount >= SM_MIN_MSG_SIZE)
    {
        nextSize = frame->expectedSizeOf(frame->receiveMsg, partialMsgByteCount);
        frame->bSkipNetworkRecv = (partialMsgByteCount >= nextSize) ? TRUE : FALSE;
    }
}

/* ------------------------------------------------------------------------------------------------
 * Zeroes all of msg and fills its prefix and header for a body of bodySize bytes. */
static void prvStartMessage(SimpleMsg *msg, SmMsgType msgType, SmCommType commType,
                            SmReplyType replyType, INT32 bodySize)
{
    memset(msg, 0, sizeof(SimpleMsg));
    msg->prefix.length = SM_MSG_LENGTH(bodySize);
    msg->header.msgType = msgType;
    msg->header.commType = commType;
    msg->header.replyType = replyType;
}
