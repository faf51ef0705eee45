/* MotionServer_private.h - motion server: what its files share only among themselves
 * (Ros_MotionServer_).
 *
 * Contract.
 * - Included only by the motion server's own files (MotionServer*.cpp); the rest of the driver
 *   sees MotionServer.h alone. Nothing declared here is part of the motion server's interface.
 * - The trajectory bookkeeping (MotionTrajectoryState, one record per group, owned by
 *   MotionServer_queue.cpp): opened by a trajectory start (MotionServer_points.cpp), ended by
 *   every queue clear, by a stop (MotionServer_commands.cpp) and by the add-to-queue task, and
 *   read by IncMoveTask (MotionServer_incMove.cpp) for its backlog drops.
 * - The end points of the tasks (MotionServer.cpp): the pipeline tasks and the receive task end
 *   themselves there when the close of the connection has asked them to.
 * - Arithmetic both ends of the pipeline use: the seconds-to-milliseconds factor of point times,
 *   the 32-bit saturation of pulse counts, and the B-axis rule (MotionServer_points.cpp), which
 *   the interpolation applies to the point it takes and the point tests to the point they check.
 */
#ifndef MOTION_SERVER_PRIVATE_H
#define MOTION_SERVER_PRIVATE_H

#include "MotionServer.h"

#include "CtrlGroup.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- units ------------------------------------------------------------------------------------ */
#define MS_PER_SECOND 1000.0 /* point times: seconds in the messages, ms in the driver */

/* A pulse count formed in 64 bits (a difference or a sum of increments) as a 32-bit pulse value:
 * saturated to ROS_PULSE_MIN..ROS_PULSE_MAX. */
static inline LONG Ros_MotionServer_SaturatePulses(long long value)
{
    if (value > ROS_PULSE_MAX)
        return (LONG)ROS_PULSE_MAX;
    if (value < ROS_PULSE_MIN)
        return (LONG)ROS_PULSE_MIN;
    return (LONG)value;
}

/* ---- trajectory points (MotionServer_points.cpp) --------------------------------------------- */
/* The B-axis rule of a group whose B axis is a slave: joint 3 gets the difference of joints 2 and
 * 1 added, in position and velocity. Applied to a point where it is interpolated, and to a point
 * under test as the interpolation will see it. */
void Ros_MotionServer_ApplyBaxisRule(JointMotionData *point);

/* ---- trajectory bookkeeping (MotionServer_queue.cpp) ----------------------------------------- */
/* Result of Ros_MotionServer_InitTrajPointFull(Ex) when the start could not be made for a reason
 * of the controller (a command-position read or the queue lock failed): the reply is
 * ROS_RESULT_NX_FAILURE. The group's point state is left as it was; its previous trajectory has
 * ended, as before every start. */
#define ROS_TRAJ_START_NX_FAILURE (-1)

/* What ties a group's points to one trajectory; one record per group number. trajectoryId is
 * even while the group has no trajectory and odd while one is open. It only grows, through atomic
 * read-modify-write: an accepted start moves it to a new odd value, and every end of the open
 * trajectory to the next even value. A trajectory ends at every queue clear of the group (so at a
 * stop, at the status poll's clears and when the motion connection closes), at a rejected start,
 * and when the add-to-queue task could not queue a point completely. Points with sequence > 0
 * are taken only while a trajectory is open; each is tagged with its id, and the add-to-queue task
 * appends an increment only while that id is still the group's (checked under q_lock), so a
 * point that a stop or a new start overtook queues nothing more. Every queue clear also asks
 * IncMoveTask to drop the group's backlog (discardRequest); the task acts on the request right
 * after its next clock wait and acknowledges it in discardDone. */
typedef struct {
    UINT32 trajectoryId;        /* atomic read-modify-write only (see above) */
    UINT32 mailboxTrajectoryId; /* id of the point in the mailbox; under q_lock */
    BOOL bInterpolating;        /* the add-to-queue task holds a point taken from the mailbox */
    LONG lastPointTime;         /* ms of the last point accepted; motion connection task only */
    UINT32 discardRequest;      /* bumped by every queue clear (atomic, release) */
    UINT32 discardDone;         /* the last request IncMoveTask has acted on (release) */
} MotionTrajectoryState;

/* The record of group groupNo; NULL outside 0..MAX_CONTROLLABLE_GROUPS-1. */
MotionTrajectoryState *Ros_MotionServer_GetTrajectoryState(int groupNo);
/* Opens a new trajectory for group groupNo and returns its id. The caller holds the group's
 * q_lock and sets the group's point state in the same hold. */
UINT32 Ros_MotionServer_OpenTrajectory(int groupNo);
/* Ends the trajectory open for group groupNo, if any. Needs no lock. */
void Ros_MotionServer_EndTrajectory(int groupNo);
/* Ends group groupNo's trajectory as a stop does, before a new one starts or when a multi-group
 * start is refused: its queue and mailbox are cleared, and the call returns once IncMoveTask has
 * dropped the group's backlog after the tick that executed its last move, so the group no longer
 * moves and a command position read next is final. FALSE when the queue lock or IncMoveTask did
 * not answer in time (with a console line). Runs in the motion connection task. */
BOOL Ros_MotionServer_DiscardTrajectory(Controller *controller, int groupNo);
/* TRUE while the group's mailbox cannot take a point: it holds one, or the add-to-queue task is
 * still working on the one it took (also after a clear dropped the mailbox flag). */
BOOL Ros_MotionServer_IsMailboxFull(CtrlGroup *ctrlGroup);

/* ---- cooperative end of the tasks (MotionServer.cpp) ----------------------------------------- */
/* The task argument of Ros_MotionServer_TaskEndPoint for IncMoveTask; a group number 0.. names
 * that group's add-to-queue task. */
#define ROS_MOTION_TASK_INC_MOVE (-1)
/* An end point of a pipeline task. Call it only where the task holds no queue lock and leaves no
 * shared field half written: IncMoveTask after each nxClkAnnounce, an add-to-queue task after
 * each sleep of its mailbox loop and of its wait for queue space. When the connection's close has
 * asked the task to end, the task records that it has stopped and deletes itself here (the call
 * does not return); otherwise the call returns at once. */
void Ros_MotionServer_TaskEndPoint(Controller *controller, int task);
/* A pause of milliseconds inside a command that waits for the controller; call it only from the
 * receive task, where it holds no lock. When the connection is being closed from outside, the
 * receive task ends here (the call does not return). */
void Ros_MotionServer_ConnectionPause(float milliseconds);

#ifdef __cplusplus
}
#endif

#endif /* MOTION_SERVER_PRIVATE_H */
