/* MotionServer.h - motion server: the motion connection on TCP port 50240, trajectory points, the
 * increment queue, the increment-move task and the motion commands (Ros_MotionServer_).
 *
 * Contract.
 * - One component in several files: MotionServer.cpp (connection, receive loop, dispatch, tool
 *   selection, DH reply, and the cooperative end of the pipeline tasks), MotionServer_points.cpp
 *   (trajectory-point messages and the point mailbox), MotionServer_queue.cpp (interpolation, the
 *   add-to-queue tasks and the increment queue), MotionServer_incMove.cpp (IncMoveTask) and
 *   MotionServer_commands.cpp (motion-control commands and trajectory mode). What these files
 *   share only among themselves (the trajectory bookkeeping, the end points of the tasks) is in
 *   MotionServer_private.h, which no other file includes; this header is what the rest of the
 *   driver sees.
 * - Records: JointMotionData (one trajectory point in ROS units and joint order),
 *   Incremental_data (one queued pulse increment of one interpolation period) and Incremental_q
 *   (a group's ring of INC_Q_SIZE increments). Every CtrlGroup embeds two JointMotionData and one
 *   Incremental_q; Ros_CtrlGroup_Create zeroes them and creates the queue lock.
 * - The ring: entries are appended at (idx + cnt) wrapped into 0..INC_Q_SIZE-1, the consumer takes
 *   the entry at idx, advances idx (wrapping) and decrements cnt; a clear sets cnt to 0 and leaves
 *   idx. q_lock (a binary semaphore created full) guards cnt, idx and data. The only access
 *   without it is the producer's test for a full queue, so cnt is always written with ROS_STORE
 *   (under the lock) and read with ROS_LOAD where the lock is not held.
 * - Lock time-outs: every nxSemTake on a queue lock waits at most VELKOR_QUEUE_LOCK_TIMEOUT_TICKS.
 *   No path holds two queue locks at once.
 * - Tasks: per motion client one receive task (Ros_MotionServer_WaitForSimpleMsg, priority 3);
 *   while a client is connected one IncMoveTask (Ros_MotionServer_IncMoveLoopStart, priority 1)
 *   and one add-to-queue task per group (Ros_MotionServer_AddToIncQueueProcess, priority 3).
 *   The close of the connection asks the pipeline tasks to end, and each ends itself at an end
 *   point where it holds no queue lock; only one that has not ended after ROS_TASK_END_WAIT_MS is
 *   deleted from outside, by its id.
 * - Handlers called by the dispatch build their reply into replyMsg and return 0, or return
 *   non-zero to end the connection (nothing is sent then).
 * - Results: the clear operations return TRUE when emptied and FALSE for a bad group or a lock
 *   time-out; the count returns the count or -1; the has-data test returns 1, 0 or -1.
 */
#ifndef MOTION_SERVER_H
#define MOTION_SERVER_H

#include "nx_sdk.h"

#include "Controller.h"
#include "SimpleMessage.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- sizes ----------------------------------------------------------------------------------- */
#define ROS_AXES_PER_GROUP NX_MAX_AXES /* axis slots of every per-group array */
#define INC_Q_SIZE 200                 /* entries of a group's increment queue */
#define INC_FRAME_PULSE 0x80           /* frame tag of every increment: plain pulses */

/* ---- records ----------------------------------------------------------------------------------- */
/* One trajectory point: ROS joint order, radians or metres, time in ms from the trajectory's
 * time origin. */
typedef struct {
    int flag;                      /* validFields bits of the message that carried the point */
    int time;                      /* ms */
    float pos[ROS_AXES_PER_GROUP]; /* rad or m */
    float vel[ROS_AXES_PER_GROUP]; /* rad/s or m/s */
    float acc[ROS_AXES_PER_GROUP]; /* carried along, never used for motion */
} JointMotionData;

/* One queue entry: the pulses one group moves in one interpolation period. */
typedef struct {
    LONG time;                    /* trajectory time in ms at the end of this step */
    UCHAR frame;                  /* always INC_FRAME_PULSE */
    UCHAR user;                   /* user frame, always 0 */
    UCHAR tool;                   /* the group's tool when the point was taken */
    LONG inc[ROS_AXES_PER_GROUP]; /* pulses per axis, controller axis order */
} Incremental_data;

/* A group's increment queue. */
typedef struct {
    SEM_ID q_lock;                      /* guards cnt, idx and data */
    LONG cnt;                           /* entries held, 0..INC_Q_SIZE */
    LONG idx;                           /* index of the oldest entry, 0..INC_Q_SIZE-1 */
    Incremental_data data[INC_Q_SIZE];  /* ring storage */
} Incremental_q;

/* ---- connection, receive loop and dispatch (MotionServer.cpp) ------------------------------- */
/* Takes over a socket accepted on the motion port (connection-server task): starts the pipeline
 * tasks that are missing and the client's receive task, drops the old client for it when no
 * motion is queued, or refuses it. */
void Ros_MotionServer_StartNewConnection(Controller *controller, int sd);
/* Closes the connection of slot connectionIndex: the socket, output 11124, the pipeline tasks
 * (asked to end, then every queue and mailbox cleared) and last the receive task, so a call from
 * that task does not return. */
void Ros_MotionServer_StopConnection(Controller *controller, int connectionIndex);
/* Bytes a message of receiveMsg's type takes on the motion port, prefix included; recvByteSize is
 * the number of bytes held (the multi-group count is read only when it was received). -1 for a
 * type the port does not serve, or a multi-group count outside 1..4. */
int Ros_MotionServer_GetExpectedByteSizeForMessageType(SimpleMsg *receiveMsg, int recvByteSize);
/* Task entry of the receive task: the first argument is the Controller's address, the second the
 * slot index. */
void Ros_MotionServer_WaitForSimpleMsg(NX_TASK_ARG controllerArg, NX_TASK_ARG connectionIndexArg,
                                       NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG,
                                       NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG);
/* Dispatch by type. 0: replyMsg holds the reply to send. Non-zero: the connection ends and nothing
 * is sent. */
BOOL Ros_MotionServer_SimpleMsgProcess(Controller *controller, SimpleMsg *receiveMsg,
                                       SimpleMsg *replyMsg);

/* ---- tool selection and DH reply (MotionServer.cpp) ------------------------------------------ */
/* ROS_MSG_KELB_SELECT_TOOL: stores the tool of the request's group and tells the controller;
 * always 0. */
int Ros_MotionServer_SetSelectedTool(Controller *controller, SimpleMsg *receiveMsg,
                                     SimpleMsg *replyMsg);
/* ROS_MSG_KELB_GET_DH_PARAMETERS: the link tables of every group; 0, or the status of the first
 * table that could not be read (the connection then ends without a reply). */
int Ros_MotionServer_GetDhParameters(Controller *controller, SimpleMsg *replyMsg);

/* ---- trajectory points (MotionServer_points.cpp) --------------------------------------------- */
/* ROS_MSG_JOINT_TRAJ_PT_FULL and ROS_MSG_KELB_JOINT_TRAJ_PT_FULL_EX; always 0, the reply built. */
int Ros_MotionServer_JointTrajDataProcess(Controller *controller, SimpleMsg *receiveMsg,
                                          SimpleMsg *replyMsg);
int Ros_MotionServer_JointTrajPtFullExProcess(Controller *controller, SimpleMsg *receiveMsg,
                                              SimpleMsg *replyMsg);
/* Starts a trajectory (sequence 0): 0, an SmInvalidSubCode value, or -1 when the start could not
 * be made for a reason of the controller (a command-position read or the queue lock failed). */
int Ros_MotionServer_InitTrajPointFull(CtrlGroup *ctrlGroup, SmBodyJointTrajPtFull *jointTrajData);
int Ros_MotionServer_InitTrajPointFullEx(CtrlGroup *ctrlGroup,
                                         SmBodyJointTrajPtExData *jointTrajDataEx, int sequence);
/* Puts the next point into the mailbox (sequence above 0): 0 stored, 1 mailbox full, else an
 * SmInvalidSubCode value. */
int Ros_MotionServer_AddTrajPointFull(CtrlGroup *ctrlGroup, SmBodyJointTrajPtFull *jointTrajData);
int Ros_MotionServer_AddTrajPointFullEx(CtrlGroup *ctrlGroup,
                                        SmBodyJointTrajPtExData *jointTrajDataEx, int sequence);
/* Message point (seconds, 10 joints) to driver point (ms, 8 joints). */
void Ros_MotionServer_ConvertToJointMotionData(SmBodyJointTrajPtFull *jointTrajData,
                                               JointMotionData *jointMotionData);

/* ---- interpolation and the increment queue (MotionServer_queue.cpp) -------------------------- */
/* Task entry of a group's add-to-queue task: the first argument is the Controller's address, the
 * second the group number. */
void Ros_MotionServer_AddToIncQueueProcess(NX_TASK_ARG controllerArg, NX_TASK_ARG groupNoArg,
                                           NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG,
                                           NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG);
/* Interpolates group groupNo's mailbox point into its queue. */
void Ros_MotionServer_JointTrajDataToIncQueue(Controller *controller, int groupNo);
/* Appends one entry; FALSE when it gave up (not motion-ready while full, or a lock time-out). */
BOOL Ros_MotionServer_AddPulseIncPointToQ(Controller *controller, int groupNo,
                                          Incremental_data *dataToAdd);
/* Empties group groupNo's queue and drops its pending mailbox point. FALSE for a bad group number
 * or when the queue lock was not free in time. */
BOOL Ros_MotionServer_ClearQ(Controller *controller, int groupNo);
/* Clears the queue of every group 0..numGroup-1, also after a failure; TRUE when all succeeded
 * (and when there are no groups). */
BOOL Ros_MotionServer_ClearQ_All(Controller *controller);
/* Entries held in group groupNo's queue; -1 for a bad group number or a lock time-out. */
int Ros_MotionServer_GetQueueCnt(Controller *controller, int groupNo);
/* Over the groups in order: 1 at the first group holding entries, -1 at the first count that
 * could not be read, 0 when neither happened. */
int Ros_MotionServer_HasDataInQueue(Controller *controller);

/* ---- increment-move task (MotionServer_incMove.cpp) ------------------------------------------ */
/* Task entry of IncMoveTask: the first argument is the Controller's address. */
void Ros_MotionServer_IncMoveLoopStart(NX_TASK_ARG controllerArg, NX_TASK_ARG, NX_TASK_ARG,
                                       NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG,
                                       NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG);

/* ---- motion-control commands and trajectory mode (MotionServer_commands.cpp) ----------------- */
/* ROS_MSG_KELB_MOTION_CTRL: 1 after a successful ROS_CMD_DISCONNECT (the connection ends), else 0
 * with the reply built. */
int Ros_MotionServer_MotionCtrlProcess(Controller *controller, SimpleMsg *receiveMsg,
                                       SimpleMsg *replyMsg);
BOOL Ros_MotionServer_StopMotion(Controller *controller);
BOOL Ros_MotionServer_ServoPower(Controller *controller, int servoOnOff);
BOOL Ros_MotionServer_ResetAlarm(Controller *controller);
BOOL Ros_MotionServer_StartTrajMode(Controller *controller);
BOOL Ros_MotionServer_StopTrajMode(Controller *controller);
/* Prints msgPrefix and the text of SDK error number err_no. */
void Ros_MotionServer_PrintError(USHORT err_no, const char *msgPrefix);
/* 0 when the controller is not (any more) in energy-saving mode; 1 when it still is or the request
 * to leave it failed. */
STATUS Ros_MotionServer_DisableEcoMode(Controller *controller);
void Ros_MotionServer_EnsureEcoModeIsDisabled(Controller *controller);

#ifdef __cplusplus
}
#endif

#endif /* MOTION_SERVER_H */
