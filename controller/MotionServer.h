/* MotionServer.h - motion server: trajectory records, the increment queue and the motion hand-off
 * (Ros_MotionServer_).
 *
 * Contract.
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
 * - Results: the clear operations return TRUE when emptied and FALSE for a bad group or a lock
 *   time-out; the count returns the count or -1; the has-data test returns 1, 0 or -1.
 */
#ifndef MOTION_SERVER_H
#define MOTION_SERVER_H

#include "nx_sdk.h"

#include "Controller.h"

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

/* ---- motion hand-off (connection server) ------------------------------------------------------- */
/* Takes over a socket accepted on the motion port; returns at once. */
void Ros_MotionServer_StartNewConnection(Controller *controller, int sd);

/* ---- queue operations ------------------------------------------------------------------------- */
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

#ifdef __cplusplus
}
#endif

#endif /* MOTION_SERVER_H */
