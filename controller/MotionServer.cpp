/* MotionServer.cpp - motion server: the motion hand-off and the increment-queue operations
 * (Ros_MotionServer_).
 *
 * Contract.
 * - Records: the queues live in the CtrlGroup records (inc_q, MotionServer.h); this file clears and
 *   counts them. It reads the Controller's numGroup and ctrlGroups, which are fixed after start-up.
 * - Shared fields: a clear sets the group's hasDataToProcess to FALSE (ROS_STORE) before it takes
 *   the lock, whatever the lock does; cnt is written under q_lock with ROS_STORE, because the
 *   producer's full test reads it without the lock.
 * - Tasks: none of its own; the operations run in their callers' tasks: the status poll (clear
 *   all), the state tasks and the connection-server task (has-data, through the in-motion test
 *   and the start-connection routines), and the motion server's tasks.
 * - Locks: one queue lock at a time, taken with the build's time-out and given back on the same
 *   path; no lock is held while another is taken.
 * - Settings: VELKOR_QUEUE_LOCK_TIMEOUT_TICKS (ticks a queue lock is waited for).
 * - Motion hand-off: the motion port does not serve clients yet. Every socket the connection
 *   server hands over is closed at once, so a motion client sees its connection end and no
 *   motion task is created; the motion server's own connection handling takes this place.
 * - Console: "ERROR: Unable to access queue count.  Queue is locked up!\r\n" for a count that timed
 *   out; a bad group number prints the text of Ros_Controller_IsValidGroupNo. No alarms or outputs.
 * - Results: TRUE/FALSE for the clears, the count or -1, and 1/0/-1 for the has-data test.
 */
#include "velkor_config.h"
#include "nx_port.h"

#include "MotionServer.h"

#include "Controller.h"
#include "CtrlGroup.h"

/* ---- private prototypes ------------------------------------------------------------------------- */
static CtrlGroup *Ros_MotionServer_QueueGroup(Controller *controller, int groupNo);

/* ------------------------------------------------------------------------------------------------ */
void Ros_MotionServer_StartNewConnection(Controller *controller, int sd)
{
    (void)controller;
    /* Stand-in until motion connections are served: the client is let go at once. */
    nxClose(sd);
}

/* ------------------------------------------------------------------------------------------------ */
BOOL Ros_MotionServer_ClearQ(Controller *controller, int groupNo)
{
    CtrlGroup *ctrlGroup = Ros_MotionServer_QueueGroup(controller, groupNo);

    if (ctrlGroup == NULL)
        return FALSE;

    /* A point waiting in the mailbox is dropped even when the queue itself cannot be reached. */
    ROS_STORE(ctrlGroup->hasDataToProcess, FALSE);

    if (nxSemTake(ctrlGroup->inc_q.q_lock, VELKOR_QUEUE_LOCK_TIMEOUT_TICKS) != OK)
        return FALSE;
    ROS_STORE(ctrlGroup->inc_q.cnt, 0);
    nxSemGive(ctrlGroup->inc_q.q_lock);
    return TRUE;
}

/* ------------------------------------------------------------------------------------------------ */
BOOL Ros_MotionServer_ClearQ_All(Controller *controller)
{
    BOOL bRet = TRUE;
    int groupNo;

    for (groupNo = 0; groupNo < controller->numGroup; groupNo++)
    {
        if (!Ros_MotionServer_ClearQ(controller, groupNo))
            bRet = FALSE;
    }
    return bRet;
}

/* ------------------------------------------------------------------------------------------------ */
int Ros_MotionServer_GetQueueCnt(Controller *controller, int groupNo)
{
    CtrlGroup *ctrlGroup = Ros_MotionServer_QueueGroup(controller, groupNo);
    LONG count;

    if (ctrlGroup == NULL)
        return -1;

    if (nxSemTake(ctrlGroup->inc_q.q_lock, VELKOR_QUEUE_LOCK_TIMEOUT_TICKS) != OK)
    {
        printf("ERROR: Unable to access queue count.  Queue is locked up!\r\n");
        return -1;
    }
    count = ROS_LOAD(ctrlGroup->inc_q.cnt);
    nxSemGive(ctrlGroup->inc_q.q_lock);
    return (int)count;
}

/* ------------------------------------------------------------------------------------------------ */
int Ros_MotionServer_HasDataInQueue(Controller *controller)
{
    int groupNo;

    for (groupNo = 0; groupNo < controller->numGroup; groupNo++)
    {
        int count = Ros_MotionServer_GetQueueCnt(controller, groupNo);
        if (count > 0)
            return 1;
        if (count == -1)
            return -1;
    }
    return 0;
}

/* ---- private helpers ---------------------------------------------------------------------------- */
/* The group whose queue an operation works on; NULL (with the group-number text) when there is
 * none. */
static CtrlGroup *Ros_MotionServer_QueueGroup(Controller *controller, int groupNo)
{
    if (!Ros_Controller_IsValidGroupNo(controller, groupNo))
        return NULL;
    return controller->ctrlGroups[groupNo];
}
