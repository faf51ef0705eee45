/* SimpleMessage.h - simple-message records, codes and shared builders (prefix Ros_SimpleMsg_).
 *
 * Everything velkor exchanges on its three TCP ports (motion 50240, state 50241, I/O 50242) is
 * one SimpleMsg: a 4-byte prefix (length), a 12-byte header and a body of at most 536 bytes.
 * Every field is a 32-bit signed or unsigned integer or a 32-bit IEEE-754 float; there is no
 * padding anywhere, and a record travels exactly as it lies in memory (native byte order:
 * little-endian on the i386 controllers, big-endian on the PowerPC controller; nothing is
 * swapped). The static_asserts at the end of this file pin every size and offset.
 *
 * length counts the bytes after the prefix: 12 header bytes plus the body bytes the message
 * uses. Builders return length + 4, the number of bytes to send. Receivers never read length;
 * they frame by the expected size of each type (the motion and I/O servers own those tables,
 * and their receive loops share the framing declared at the end of this header).
 *
 * Enumerations that travel in a field have a fixed 32-bit underlying type, so any value received
 * from the wire is a valid value of the field's type.
 *
 * CtrlGroup is only forward-declared here (struct CtrlGroup): CtrlGroup.h declares the record
 * with that tag, and this header stays free of the motion records. SimpleMsg carries the tag
 * struct SimpleMsg, so headers that only pass it on can forward-declare it the same way.
 */
#ifndef SIMPLE_MESSAGE_H
#define SIMPLE_MESSAGE_H

#include "nx_sdk.h"
#include "params/getDhParameters.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CtrlGroup CtrlGroup;

/* ---- sizes --------------------------------------------------------------------------------- */
#define ROS_MAX_JOINT 10         /* joint entries of pos, vel and acc in a message */
#define ROS_MSG_MAX_GROUPS 4     /* group entries of the multi-group messages */
#define SM_MIN_MSG_SIZE 16       /* prefix and header: the smallest message */
#define SM_MAX_MSG_SIZE 552      /* prefix, header and the largest body: one SimpleMsg */
#define SM_PREFIX_SIZE 4         /* the length word, not counted in length */
/* The length word of a message whose body takes bodyBytes bytes: the header and the body. */
#define SM_MSG_LENGTH(bodyBytes) ((INT32)(sizeof(SmHeader) + (bodyBytes)))
/* Bytes on the wire of a message whose body is one record of type body, prefix included. */
#define SM_MSG_SIZE(body) ((int)(SM_PREFIX_SIZE + SM_MSG_LENGTH(sizeof(body))))

/* ---- codes --------------------------------------------------------------------------------- */
/* Message types. */
typedef enum : INT32 {
    ROS_MSG_PING = 1,
    ROS_MSG_GET_VERSION = 2,
    ROS_MSG_ROBOT_STATUS = 13,
    ROS_MSG_JOINT_TRAJ_PT_FULL = 14,
    ROS_MSG_JOINT_FEEDBACK = 15,
    ROS_MSG_KELB_MOTION_CTRL = 2001,
    ROS_MSG_KELB_MOTION_REPLY = 2002,
    ROS_MSG_KELB_READ_IO_BIT = 2003,
    ROS_MSG_KELB_READ_IO_BIT_REPLY = 2004,
    ROS_MSG_KELB_WRITE_IO_BIT = 2005,
    ROS_MSG_KELB_WRITE_IO_BIT_REPLY = 2006,
    ROS_MSG_KELB_READ_IO_GROUP = 2007,
    ROS_MSG_KELB_READ_IO_GROUP_REPLY = 2008,
    ROS_MSG_KELB_WRITE_IO_GROUP = 2009,
    ROS_MSG_KELB_WRITE_IO_GROUP_REPLY = 2010,
    ROS_MSG_KELB_IOCTRL_REPLY = 2011, /* declared only: the I/O error reply goes out as 2002 */
    ROS_MSG_KELB_READ_MREGISTER = 2012,
    ROS_MSG_KELB_WRITE_MREGISTER = 2013,
    ROS_MSG_KELB_JOINT_TRAJ_PT_FULL_EX = 2016,
    ROS_MSG_KELB_JOINT_FEEDBACK_EX = 2017,
    ROS_MSG_KELB_SELECT_TOOL = 2018,
    ROS_MSG_KELB_GET_DH_PARAMETERS = 2020
} SmMsgType;

/* Communication types: what a message is. */
typedef enum : INT32 {
    ROS_COMM_INVALID = 0,
    ROS_COMM_TOPIC = 1,
    ROS_COMM_SERVICE_REQUEST = 2,
    ROS_COMM_SERVICE_REPLY = 3
} SmCommType;

/* Reply status in the header; 0 in topics and requests. */
typedef enum : INT32 {
    ROS_REPLY_INVALID = 0,
    ROS_REPLY_SUCCESS = 1,
    ROS_REPLY_FAILURE = 2
} SmReplyType;

/* Outcome in a motion reply and in the I/O error reply. Two pairs of names share a value. */
typedef enum : INT32 {
    ROS_RESULT_SUCCESS = 0,
    ROS_RESULT_TRUE = 0,
    ROS_RESULT_BUSY = 1,
    ROS_RESULT_FAILURE = 2,
    ROS_RESULT_FALSE = 2,
    ROS_RESULT_INVALID = 3,
    ROS_RESULT_ALARM = 4,
    ROS_RESULT_NOT_READY = 5,
    ROS_RESULT_NX_FAILURE = 6
} SmResultType;

/* Motion-control commands (motionCtrl.command). */
typedef enum : INT32 {
    ROS_CMD_CHECK_MOTION_READY = 200101,
    ROS_CMD_CHECK_QUEUE_CNT = 200102,
    ROS_CMD_STOP_MOTION = 200111,
    ROS_CMD_START_SERVOS = 200112,
    ROS_CMD_STOP_SERVOS = 200113,
    ROS_CMD_RESET_ALARM = 200114,
    ROS_CMD_START_TRAJ_MODE = 200121,
    ROS_CMD_STOP_TRAJ_MODE = 200122,
    ROS_CMD_DISCONNECT = 200130
} SmCommandType;

/* Sub-codes that go with ROS_RESULT_INVALID. The values jump from 3006 to 3010. */
typedef enum : INT32 {
    ROS_RESULT_INVALID_UNSPECIFIED = 3000,
    ROS_RESULT_INVALID_MSGSIZE = 3001,
    ROS_RESULT_INVALID_MSGHEADER = 3002,
    ROS_RESULT_INVALID_MSGTYPE = 3003,
    ROS_RESULT_INVALID_GROUPNO = 3004,
    ROS_RESULT_INVALID_SEQUENCE = 3005,
    ROS_RESULT_INVALID_COMMAND = 3006,
    ROS_RESULT_INVALID_DATA = 3010,
    ROS_RESULT_INVALID_DATA_START_POS = 3011,
    ROS_RESULT_INVALID_DATA_POSITION = 3012,
    ROS_RESULT_INVALID_DATA_SPEED = 3013,
    ROS_RESULT_INVALID_DATA_ACCEL = 3014,
    ROS_RESULT_INVALID_DATA_INSUFFICIENT = 3015,
    ROS_RESULT_INVALID_DATA_TIME = 3016,
    ROS_RESULT_INVALID_DATA_TOOLNO = 3017
} SmInvalidSubCode;

/* Sub-codes that go with ROS_RESULT_NOT_READY (Ros_Controller_GetNotReadySubcode). */
typedef enum : INT32 {
    ROS_RESULT_NOT_READY_UNSPECIFIED = 5000,
    ROS_RESULT_NOT_READY_ALARM = 5001,
    ROS_RESULT_NOT_READY_ERROR = 5002,
    ROS_RESULT_NOT_READY_ESTOP = 5003,
    ROS_RESULT_NOT_READY_NOT_PLAY = 5004,
    ROS_RESULT_NOT_READY_NOT_REMOTE = 5005,
    ROS_RESULT_NOT_READY_SERVO_OFF = 5006,
    ROS_RESULT_NOT_READY_HOLD = 5007,
    ROS_RESULT_NOT_READY_NOT_STARTED = 5008,
    ROS_RESULT_NOT_READY_WAITING_ROS = 5009,
    ROS_RESULT_NOT_READY_SKILLSEND = 5010,
    ROS_RESULT_NOT_READY_PFL_ACTIVE = 5011,
    ROS_RESULT_NOT_READY_INC_MOVE_ERROR = 5012
} SmNotReadySubCode;

/* Bits of validFields. */
typedef enum : INT32 {
    Valid_Time = 1,
    Valid_Position = 2,
    Valid_Velocity = 4,
    Valid_Acceleration = 8
} FlagsValidFields;

/* resultCode of the I/O replies. */
typedef enum : INT32 {
    IO_RESULT_OK = 0,
    IO_RESULT_READ_ADDRESS_INVALID = 1001,
    IO_RESULT_WRITE_ADDRESS_INVALID = 1002,
    IO_RESULT_WRITE_VALUE_INVALID = 1003,
    IO_RESULT_READ_API_ERROR = 1004,
    IO_RESULT_WRITE_API_ERROR = 1005
} IoResultCodes;

/* ---- prefix and header --------------------------------------------------------------------- */
typedef struct {
    INT32 length; /* bytes after the prefix: 12 header bytes plus the body bytes used */
} SmPrefix;

typedef struct {
    SmMsgType msgType;
    SmCommType commType;
    SmReplyType replyType; /* 0 in topics and requests */
} SmHeader;

/* ---- bodies (field comments give the offset from the start of the message) ------------------ */
/* Robot status (type 13), filled by Ros_Controller_StatusToMsg. */
typedef struct {
    INT32 drives_powered;  /* 16: servo power on (1) or off (0) */
    INT32 e_stopped;       /* 20 */
    INT32 error_code;      /* 24: active alarm number, 0 none, -1 unreadable */
    INT32 in_error;        /* 28 */
    INT32 in_motion;       /* 32: 1, 0, or -1 when a queue lock timed out */
    INT32 mode;            /* 36: 2 play, 1 otherwise */
    INT32 motion_possible; /* 40 */
} SmBodyRobotStatus;

/* One trajectory point (type 14). */
typedef struct {
    INT32 groupNo;                 /* 16: 0-based control group */
    INT32 sequence;                /* 20: point index; 0 starts a trajectory */
    FlagsValidFields validFields;  /* 24 */
    float time;                    /* 28: seconds on the trajectory's time axis */
    float pos[ROS_MAX_JOINT];      /* 32: ROS joint order, radians or metres */
    float vel[ROS_MAX_JOINT];      /* 72: rad/s or m/s */
    float acc[ROS_MAX_JOINT];      /* 112 */
} SmBodyJointTrajPtFull;

/* One group's feedback (type 15), built by Ros_SimpleMsg_JointFeedback. */
typedef struct {
    INT32 groupNo;                 /* 16 */
    FlagsValidFields validFields;  /* 20: Valid_Position, plus Valid_Velocity with speed */
    float time;                    /* 24: always 0 */
    float pos[ROS_MAX_JOINT];      /* 28: entries 8 and 9 always 0 */
    float vel[ROS_MAX_JOINT];      /* 68: all 0 without Valid_Velocity */
    float acc[ROS_MAX_JOINT];      /* 108: always 0 */
} SmBodyJointFeedback;

/* Motion-control command (type 2001). */
typedef struct {
    INT32 groupNo;                 /* 16 */
    INT32 sequence;                /* 20: echoed in the reply */
    SmCommandType command;         /* 24 */
    float data[ROS_MAX_JOINT];     /* 28: not read */
} SmBodyKelbMotionCtrl;

/* Motion reply (type 2002), built by Ros_SimpleMsg_MotionReply. */
typedef struct {
    INT32 groupNo;                 /* 16: group of the request, or -1 */
    INT32 sequence;                /* 20: sequence of the request, or -1 */
    INT32 command;                 /* 24: the request's command, or its message type */
    SmResultType result;           /* 28 */
    INT32 subcode;                 /* 32: an SmInvalidSubCode or SmNotReadySubCode value, or 0 */
    float data[ROS_MAX_JOINT];     /* 36: always 0 */
} SmBodyKelbMotionReply;

/* One group's entry of a multi-group point; offsets relative to the entry. */
typedef struct {
    INT32 groupNo;                 /* +0 */
    FlagsValidFields validFields;  /* +4 */
    float time;                    /* +8 */
    float pos[ROS_MAX_JOINT];      /* +12 */
    float vel[ROS_MAX_JOINT];      /* +52 */
    float acc[ROS_MAX_JOINT];      /* +92 */
} SmBodyJointTrajPtExData;

/* Multi-group point (type 2016): 24 + 132 x numberOfValidGroups bytes on the wire. */
typedef struct {
    INT32 numberOfValidGroups;     /* 16 */
    INT32 sequence;                /* 20 */
    SmBodyJointTrajPtExData jointTrajPtData[ROS_MSG_MAX_GROUPS]; /* 24 + 132 x k */
} SmBodyJointTrajPtFullEx;

/* Multi-group feedback (type 2017): always all four entries, unused ones zero. */
typedef struct {
    INT32 numberOfValidGroups;     /* 16 */
    SmBodyJointFeedback jointTrajPtData[ROS_MSG_MAX_GROUPS]; /* 20 + 132 x k */
} SmBodyJointFeedbackEx;

/* Tool selection (type 2018). The sequence comes last here, unlike every other request. */
typedef struct {
    INT32 groupNo;                 /* 16 */
    INT32 tool;                    /* 20 */
    INT32 sequence;                /* 24 */
} SmBodySelectTool;

/* DH-parameter reply (type 2020): one link table per group at 16 + 128 x g. */
typedef struct {
    DH_PARAMETERS dhParameters[ROS_MSG_MAX_GROUPS];
} SmBodyKelbGetDhParameters;

/* I/O bodies: every field 32-bit unsigned except resultCode. */
typedef struct {
    UINT32 ioAddress;              /* 16 */
} SmBodyKelbReadIOBit;

typedef struct {
    UINT32 value;                  /* 16 */
    IoResultCodes resultCode;      /* 20 */
} SmBodyKelbReadIOBitReply;

typedef struct {
    UINT32 ioAddress;              /* 16 */
    UINT32 ioValue;                /* 20 */
} SmBodyKelbWriteIOBit;

typedef struct {
    IoResultCodes resultCode;      /* 16 */
} SmBodyKelbWriteIOBitReply;

typedef struct {
    UINT32 ioAddress;              /* 16: a group number */
} SmBodyKelbReadIOGroup;

typedef struct {
    UINT32 value;                  /* 16 */
    IoResultCodes resultCode;      /* 20 */
} SmBodyKelbReadIOGroupReply;

typedef struct {
    UINT32 ioAddress;              /* 16: a group number */
    UINT32 ioValue;                /* 20 */
} SmBodyKelbWriteIOGroup;

typedef struct {
    IoResultCodes resultCode;      /* 16 */
} SmBodyKelbWriteIOGroupReply;

typedef struct {
    UINT32 registerNumber;         /* 16 */
} SmBodyKelbReadIOMRegister;

typedef struct {
    UINT32 value;                  /* 16 */
    IoResultCodes resultCode;      /* 20 */
} SmBodyKelbReadIOMRegisterReply;

typedef struct {
    UINT32 registerNumber;         /* 16 */
    UINT32 value;                  /* 20 */
} SmBodyKelbWriteIOMRegister;

typedef struct {
    IoResultCodes resultCode;      /* 16 */
} SmBodyKelbWriteIOMRegisterReply;

/* The I/O server's error reply body (sent as type 2002, see Ros_SimpleMsg_IoReply). */
typedef struct {
    SmResultType result;           /* 16 */
    INT32 subcode;                 /* 20 */
} SmBodyKelbIoCtrlReply;

/* ---- the message --------------------------------------------------------------------------- */
typedef union {
    SmBodyRobotStatus robotStatus;
    SmBodyJointTrajPtFull jointTrajData;
    SmBodyJointFeedback jointFeedback;
    SmBodyKelbMotionCtrl motionCtrl;
    SmBodyKelbMotionReply motionReply;
    SmBodyJointTrajPtFullEx jointTrajDataEx;
    SmBodyJointFeedbackEx jointFeedbackEx;
    SmBodySelectTool selectTool;
    SmBodyKelbReadIOBit readIOBit;
    SmBodyKelbReadIOBitReply readIOBitReply;
    SmBodyKelbWriteIOBit writeIOBit;
    SmBodyKelbWriteIOBitReply writeIOBitReply;
    SmBodyKelbReadIOGroup readIOGroup;
    SmBodyKelbReadIOGroupReply readIOGroupReply;
    SmBodyKelbWriteIOGroup writeIOGroup;
    SmBodyKelbWriteIOGroupReply writeIOGroupReply;
    SmBodyKelbIoCtrlReply ioCtrlReply;
    SmBodyKelbGetDhParameters dhParameters;
    SmBodyKelbReadIOMRegister readRegister;
    SmBodyKelbReadIOMRegisterReply readRegisterReply;
    SmBodyKelbWriteIOMRegister writeRegister;
    SmBodyKelbWriteIOMRegisterReply writeRegisterReply;
} SmBody;

typedef struct SimpleMsg {
    SmPrefix prefix; /* 0 */
    SmHeader header; /* 4 */
    SmBody body;     /* 16 */
} SimpleMsg;

/* ---- builders -----------------------------------------------------------------------------
 * Each fills a caller-owned SimpleMsg, zeroing all 552 bytes first unless said otherwise, and
 * returns the number of bytes to send (length + 4). None keeps state. */

/* One group's joint feedback (type 15, 148 bytes): feedback position in ROS units and joint
 * order, and the feedback speed with Valid_Velocity when the group can give one. Returns 0, and
 * the message is not to be sent, when the group's feedback position cannot be read. */
int Ros_SimpleMsg_JointFeedback(CtrlGroup *ctrlGroup, SimpleMsg *sendMsg);

/* Starts a multi-group feedback (type 2017) for numberOfGroups groups; its length is 544 for
 * any group count, so it always carries four entries. */
void Ros_SimpleMsg_JointFeedbackEx_Init(int numberOfGroups, SimpleMsg *sendMsg);

/* Copies the feedback body of src_msgFeedback into entry groupIndex (0..3) of
 * dst_msgExtendedFeedback, whatever the source holds. Zeroes nothing; an index outside 0..3
 * copies nothing. Returns the destination's length + 4 (548). */
int Ros_SimpleMsg_JointFeedbackEx_Build(int groupIndex, SimpleMsg *src_msgFeedback,
                                        SimpleMsg *dst_msgExtendedFeedback);

/* The motion reply (type 2002, 76 bytes) to receiveMsg: echoes the request's sequence and
 * command (or type), with result and subcode. ctrlGrp is the request's group number, or 0
 * where it has none. receiveMsg and replyMsg may be the same record. */
int Ros_SimpleMsg_MotionReply(SimpleMsg *receiveMsg, int result, int subcode, SimpleMsg *replyMsg,
                              int ctrlGrp);

/* The I/O server's reply to a message it cannot take: 76 bytes of type 2002 carrying the
 * ioCtrlReply layout (result at offset 16, subcode at 20, all else 0). */
int Ros_SimpleMsg_IoReply(int result, int subcode, SimpleMsg *replyMsg);

/* ---- framing a received byte stream (the motion and I/O receive loops) ---------------------
 * A receive loop cuts its client's byte stream into messages by the expected size of each type
 * (its port's table) and never reads the length word. The bytes live in the connection's
 * receiveMsg; the framing record says how many are held. Each pass of the loop:
 * 1. Ros_SimpleMsg_FrameNeedsRecv. FALSE: the bytes held from the last pass already form a whole
 *    message (or start with a type the port does not serve), and they are this pass's bytes.
 *    TRUE: receive behind the held bytes, into the room it names (zeroed), and hand a positive
 *    result to Ros_SimpleMsg_FrameReceived; 0 or less ends the connection.
 * 2. Ros_SimpleMsg_FrameCheck: a whole message of a served type at the front, or not. When not,
 *    the port answers with an INVALID reply and the bytes of the pass are dropped.
 * 3. Once a whole message has been answered, Ros_SimpleMsg_FrameHoldRest: the bytes behind it
 *    move to the front and are held for the next pass; beyond them the buffer reads 0.
 * So several whole messages of one receive are answered in order, the incomplete tail behind a
 * whole message is joined with the next receive, and a receive that starts with an incomplete
 * message (or fewer than 16 bytes) gets INVALID/3001 and is dropped. */

/* A port's size table: the bytes a message of receiveMsg's type takes, prefix included, given
 * that recvByteSize bytes are held; -1 for a type the port does not serve. */
typedef int (*SmExpectedSizeFn)(SimpleMsg *receiveMsg, int recvByteSize);

/* The framing record of one connection, kept by its receive task for the life of the
 * connection. */
typedef struct {
    SimpleMsg *receiveMsg;           /* the connection's receive buffer */
    SmExpectedSizeFn expectedSizeOf; /* the port's size table */
    int byteSize;                    /* bytes held in this pass */
    int expectedSize;                /* size of the message at the front; -1 while not known */
    int partialMsgByteCount;         /* bytes of the next message, held for the next pass */
    BOOL bSkipNetworkRecv;           /* those bytes need no receive (see step 1) */
} SmFrame;

/* What Ros_SimpleMsg_FrameCheck found at the front of the bytes held. */
typedef enum {
    SM_FRAME_SHORT,        /* fewer than 16 bytes, or fewer than the type's size: INVALID/3001 */
    SM_FRAME_UNKNOWN_TYPE, /* a type the port does not serve: INVALID/3003 */
    SM_FRAME_WHOLE         /* a whole message of expectedSize bytes */
} SmFrameResult;

/* A connection's framing starts with nothing held. */
void Ros_SimpleMsg_FrameInit(SmFrame *frame, SimpleMsg *receiveMsg,
                             SmExpectedSizeFn expectedSizeOf);
/* Step 1. TRUE when the pass needs a receive: *recvAt and *recvRoom name the room behind the held
 * bytes, up to the end of receiveMsg, and the room is zeroed. */
BOOL Ros_SimpleMsg_FrameNeedsRecv(SmFrame *frame, char **recvAt, int *recvRoom);
/* Step 1, after a receive that gave received (> 0) bytes: they join the held bytes. */
void Ros_SimpleMsg_FrameReceived(SmFrame *frame, int received);
/* Step 2. Sets expectedSize for a whole message. Passes "Unknown Data Received (%d bytes)\r\n" and
 * "MessageReceived(%d bytes): expectedSize=%d\r\n" to Db_Print for the short cases and prints
 * "Unknown Message Received (%d)\r\n" for an unknown type. */
SmFrameResult Ros_SimpleMsg_FrameCheck(SmFrame *frame);
/* Step 3, after SM_FRAME_WHOLE. With bDropRest the bytes behind the message are dropped instead.
 * Only bytes inside the buffer behind a message of at least 16 bytes are ever moved. */
void Ros_SimpleMsg_FrameHoldRest(SmFrame *frame, BOOL bDropRest);

#ifdef __cplusplus
}
#endif

/* ---- the layout, checked where the records are compiled ------------------------------------ */
#ifdef __cplusplus
static_assert(sizeof(float) == 4 && __FLT_MANT_DIG__ == 24 && sizeof(INT32) == 4 &&
                  sizeof(UINT32) == 4,
              "every message field is 32 bits, floats in IEEE-754 single precision");
static_assert(sizeof(SmMsgType) == 4 && sizeof(SmCommType) == 4 && sizeof(SmReplyType) == 4 &&
                  sizeof(SmResultType) == 4 && sizeof(SmCommandType) == 4 &&
                  sizeof(FlagsValidFields) == 4 && sizeof(IoResultCodes) == 4,
              "enumerations travel as 32-bit fields");
static_assert(sizeof(SmPrefix) == 4 && sizeof(SmHeader) == 12, "prefix 4 and header 12 bytes");
static_assert(sizeof(SmBodyRobotStatus) == 28, "robot status body is 28 bytes");
static_assert(sizeof(SmBodyJointTrajPtFull) == 136, "trajectory point body is 136 bytes");
static_assert(sizeof(SmBodyJointFeedback) == 132, "joint feedback body is 132 bytes");
static_assert(sizeof(SmBodyKelbMotionCtrl) == 52, "motion-control body is 52 bytes");
static_assert(sizeof(SmBodyKelbMotionReply) == 60, "motion reply body is 60 bytes");
static_assert(sizeof(SmBodyJointTrajPtExData) == 132, "multi-group point entry is 132 bytes");
static_assert(sizeof(SmBodyJointTrajPtFullEx) == 536, "multi-group point body is 536 bytes");
static_assert(sizeof(SmBodyJointFeedbackEx) == 532, "multi-group feedback body is 532 bytes");
static_assert(sizeof(SmBodySelectTool) == 12, "tool selection body is 12 bytes");
static_assert(sizeof(SmBodyKelbGetDhParameters) == 512, "DH-parameter body is 512 bytes");
static_assert(sizeof(SmBodyKelbReadIOBit) == 4 && sizeof(SmBodyKelbReadIOBitReply) == 8 &&
                  sizeof(SmBodyKelbWriteIOBit) == 8 && sizeof(SmBodyKelbWriteIOBitReply) == 4 &&
                  sizeof(SmBodyKelbReadIOGroup) == 4 && sizeof(SmBodyKelbReadIOGroupReply) == 8 &&
                  sizeof(SmBodyKelbWriteIOGroup) == 8 && sizeof(SmBodyKelbWriteIOGroupReply) == 4 &&
                  sizeof(SmBodyKelbReadIOMRegister) == 4 &&
                  sizeof(SmBodyKelbReadIOMRegisterReply) == 8 &&
                  sizeof(SmBodyKelbWriteIOMRegister) == 8 &&
                  sizeof(SmBodyKelbWriteIOMRegisterReply) == 4 && sizeof(SmBodyKelbIoCtrlReply) == 8,
              "I/O bodies are one or two words");
static_assert(sizeof(SmBody) == 536, "the body area is 536 bytes");
static_assert(sizeof(SimpleMsg) == SM_MAX_MSG_SIZE, "one SimpleMsg is 552 bytes");

static_assert(offsetof(SimpleMsg, prefix.length) == 0 && offsetof(SimpleMsg, header.msgType) == 4 &&
                  offsetof(SimpleMsg, header.commType) == 8 &&
                  offsetof(SimpleMsg, header.replyType) == 12 && offsetof(SimpleMsg, body) == 16,
              "prefix and header offsets");
static_assert(offsetof(SimpleMsg, body.robotStatus.drives_powered) == 16 &&
                  offsetof(SimpleMsg, body.robotStatus.e_stopped) == 20 &&
                  offsetof(SimpleMsg, body.robotStatus.error_code) == 24 &&
                  offsetof(SimpleMsg, body.robotStatus.in_error) == 28 &&
                  offsetof(SimpleMsg, body.robotStatus.in_motion) == 32 &&
                  offsetof(SimpleMsg, body.robotStatus.mode) == 36 &&
                  offsetof(SimpleMsg, body.robotStatus.motion_possible) == 40,
              "robot status offsets");
static_assert(offsetof(SimpleMsg, body.jointTrajData.groupNo) == 16 &&
                  offsetof(SimpleMsg, body.jointTrajData.sequence) == 20 &&
                  offsetof(SimpleMsg, body.jointTrajData.validFields) == 24 &&
                  offsetof(SimpleMsg, body.jointTrajData.time) == 28 &&
                  offsetof(SimpleMsg, body.jointTrajData.pos) == 32 &&
                  offsetof(SimpleMsg, body.jointTrajData.vel) == 72 &&
                  offsetof(SimpleMsg, body.jointTrajData.acc) == 112,
              "trajectory point offsets");
static_assert(offsetof(SimpleMsg, body.jointFeedback.groupNo) == 16 &&
                  offsetof(SimpleMsg, body.jointFeedback.validFields) == 20 &&
                  offsetof(SimpleMsg, body.jointFeedback.time) == 24 &&
                  offsetof(SimpleMsg, body.jointFeedback.pos) == 28 &&
                  offsetof(SimpleMsg, body.jointFeedback.vel) == 68 &&
                  offsetof(SimpleMsg, body.jointFeedback.acc) == 108,
              "joint feedback offsets");
static_assert(offsetof(SimpleMsg, body.motionCtrl.groupNo) == 16 &&
                  offsetof(SimpleMsg, body.motionCtrl.sequence) == 20 &&
                  offsetof(SimpleMsg, body.motionCtrl.command) == 24 &&
                  offsetof(SimpleMsg, body.motionCtrl.data) == 28,
              "motion-control offsets");
static_assert(offsetof(SimpleMsg, body.motionReply.groupNo) == 16 &&
                  offsetof(SimpleMsg, body.motionReply.sequence) == 20 &&
                  offsetof(SimpleMsg, body.motionReply.command) == 24 &&
                  offsetof(SimpleMsg, body.motionReply.result) == 28 &&
                  offsetof(SimpleMsg, body.motionReply.subcode) == 32 &&
                  offsetof(SimpleMsg, body.motionReply.data) == 36,
              "motion reply offsets");
static_assert(offsetof(SimpleMsg, body.jointTrajDataEx.numberOfValidGroups) == 16 &&
                  offsetof(SimpleMsg, body.jointTrajDataEx.sequence) == 20 &&
                  offsetof(SimpleMsg, body.jointTrajDataEx.jointTrajPtData[0]) == 24 &&
                  offsetof(SimpleMsg, body.jointTrajDataEx.jointTrajPtData[3]) == 24 + 3 * 132,
              "multi-group point offsets");
static_assert(offsetof(SmBodyJointTrajPtExData, groupNo) == 0 &&
                  offsetof(SmBodyJointTrajPtExData, validFields) == 4 &&
                  offsetof(SmBodyJointTrajPtExData, time) == 8 &&
                  offsetof(SmBodyJointTrajPtExData, pos) == 12 &&
                  offsetof(SmBodyJointTrajPtExData, vel) == 52 &&
                  offsetof(SmBodyJointTrajPtExData, acc) == 92,
              "multi-group point entry offsets");
static_assert(offsetof(SimpleMsg, body.jointFeedbackEx.numberOfValidGroups) == 16 &&
                  offsetof(SimpleMsg, body.jointFeedbackEx.jointTrajPtData[0]) == 20 &&
                  offsetof(SimpleMsg, body.jointFeedbackEx.jointTrajPtData[3]) == 20 + 3 * 132,
              "multi-group feedback offsets");
static_assert(offsetof(SimpleMsg, body.selectTool.groupNo) == 16 &&
                  offsetof(SimpleMsg, body.selectTool.tool) == 20 &&
                  offsetof(SimpleMsg, body.selectTool.sequence) == 24,
              "tool selection offsets");
static_assert(offsetof(SimpleMsg, body.dhParameters.dhParameters[1]) == 16 + 128 &&
                  offsetof(SimpleMsg, body.dhParameters.dhParameters[3].link[7].alpha) ==
                      16 + 3 * 128 + 7 * 16 + 12,
              "DH-parameter offsets");
static_assert(offsetof(SimpleMsg, body.readIOBitReply.value) == 16 &&
                  offsetof(SimpleMsg, body.readIOBitReply.resultCode) == 20 &&
                  offsetof(SimpleMsg, body.writeIOBit.ioValue) == 20 &&
                  offsetof(SimpleMsg, body.writeIOBitReply.resultCode) == 16 &&
                  offsetof(SimpleMsg, body.readIOGroupReply.resultCode) == 20 &&
                  offsetof(SimpleMsg, body.writeIOGroup.ioValue) == 20 &&
                  offsetof(SimpleMsg, body.writeIOGroupReply.resultCode) == 16 &&
                  offsetof(SimpleMsg, body.readRegister.registerNumber) == 16 &&
                  offsetof(SimpleMsg, body.readRegisterReply.resultCode) == 20 &&
                  offsetof(SimpleMsg, body.writeRegister.value) == 20 &&
                  offsetof(SimpleMsg, body.writeRegisterReply.resultCode) == 16 &&
                  offsetof(SimpleMsg, body.ioCtrlReply.result) == 16 &&
                  offsetof(SimpleMsg, body.ioCtrlReply.subcode) == 20,
              "I/O body offsets");

/* A module built for its own controller's CPU (VELKOR_CONTROLLER_CPU, set by the cross trees)
 * holds addresses in 32 bits and sends its words in the byte order its build setting names. */
#if defined(VELKOR_CONTROLLER_CPU)
static_assert(sizeof(void *) == 4, "the controllers are 32-bit");
static_assert((__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__) == (VELKOR_WIRE_BIG_ENDIAN == 1),
              "VELKOR_WIRE_BIG_ENDIAN names the byte order of the controller's CPU");
#endif
#endif

#endif /* SIMPLE_MESSAGE_H */
