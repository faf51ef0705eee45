/* lost_update_module.cpp - a module with a lost update planted in it, for the tests that show the
 * host's schedule explorer finds a race.
 *
 * Built for the explorer (velkor_add_sched_module). A starter task creates two racer tasks; each
 * adds one to the shared counter luCounter in three steps: it reads the counter, passes a
 * preemption point, and writes back what it read plus one. Run one after the other the racers
 * leave 2. When the first is preempted at its point and the second runs in between, both write
 * 1: an increment is lost. The point between the read and the write is
 * - Lu_StartAcrossCall: an SDK call (the tick length, nxGetRtc), read with plain accesses;
 * - Lu_StartAcrossSharedWord: the store of the shared word itself, made with the driver's own
 *   ROS_LOAD / ROS_STORE (Controller.h), which call the host only in a module built with
 *   VELKOR_SCHED_POINTS. No SDK call lies between that read and that write.
 */
#include "velkor_config.h"
#include "nx_port.h"
#include "Controller.h"

extern "C" {
int luCounter; /* what the racers add to; the test reads it by its name */
void Lu_StartAcrossCall(void);
void Lu_StartAcrossSharedWord(void);
/* The racers: exported, so that the explorer's trace names them. */
void Lu_AddAcrossCall(NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG,
                      NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG);
void Lu_AddAcrossSharedWord(NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG,
                            NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG);
}

void Lu_AddAcrossCall(NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG,
                      NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG)
{
    int seen = luCounter;
    (void)nxGetRtc();
    luCounter = seen + 1;
}

void Lu_AddAcrossSharedWord(NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG,
                            NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG)
{
    int seen = ROS_LOAD(luCounter);
    ROS_STORE(luCounter, seen + 1);
}

/* The two racers, at the starter's priority: without preemption the first runs to its end before
 * the second starts. */
static void Lu_Start(NX_TASK_ENTRY racer)
{
    nxCreateTask(ROS_TASK_PRIORITY_NORMAL, 0, racer, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    nxCreateTask(ROS_TASK_PRIORITY_NORMAL, 0, racer, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
}

void Lu_StartAcrossCall(void) { Lu_Start(Lu_AddAcrossCall); }

void Lu_StartAcrossSharedWord(void) { Lu_Start(Lu_AddAcrossSharedWord); }
