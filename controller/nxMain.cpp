/* nxMain.cpp - driver core: the module entry and the start-up task (nxUsrRoot, RosInitTask).
 *
 * Contract.
 * - Records: the driver's one Controller, ros_controller, a local of RosInitTask. The task zeroes
 *   it, lets Ros_Controller_Init fill it, and never returns after a successful init, so the record
 *   lives as long as the module. Its address is the first argument of the connection server task
 *   (and of the skill listeners).
 * - Globals: RosInitTaskID, written once by nxUsrRoot; nothing reads it.
 * - Tasks: nxUsrRoot runs in the controller's root task and returns at once (after the build's
 *   start delay). RosInitTask: created by nxUsrRoot with priority argument 3 and stack argument
 *   0; after init it creates the connection server (priority argument 3), with the skill gate
 *   the skill listener of the first skill id and, when more than one group was created, of the
 *   second (priority argument 3, for the life of the module), and then polls the controller
 *   status every 10 ms for the life of the module. A failed init deletes it.
 * - Locks and hand-shakes: none. The record is complete before the connection server task is
 *   created; the status poll shares the cache through the atomic accesses of ControllerStatus.cpp.
 * - Settings: VELKOR_START_DELAY_MS (wait before the start-up task is created),
 *   VELKOR_EXIT_VIA_C_EXIT (how the root task leaves), VELKOR_SKILL_GATE (the skill listeners).
 * - Console: "Failed to update controller status.  Check robot parameters." when a poll cannot
 *   read the status inputs.
 * - Alarms: 8004 "VELKOR FAILED TO CREATE TASK" with sub-code 1 (RosInitTask) or 2 (connection
 *   server). A skill listener that cannot be created raises nothing: its slot keeps -1, its start
 *   flag stays FALSE and the driver is never ready for motion. Outputs: 11127 set again when the
 *   init fails.
 */
#include "velkor_config.h"
#include "nx_port.h"
#include "Controller.h"

/* ---- private constants ------------------------------------------------------------------------ */
#define STATUS_POLL_PERIOD_MS 10 /* pause between two status updates of the start-up task */

int RosInitTaskID = NO_TASK;

/* ------------------------------------------------------------------------------------------------
 * Module entry: creates the start-up task with the controller's ten arguments and leaves. */
extern "C" void nxUsrRoot(int arg1, int arg2, int arg3, int arg4, int arg5, int arg6, int arg7,
                          int arg8, int arg9, int arg10)
{
    if (VELKOR_START_DELAY_MS > 0)
        Ros_Sleep(VELKOR_START_DELAY_MS);

    RosInitTaskID = nxCreateTask(ROS_TASK_PRIORITY_NORMAL, 0, RosInitTask, arg1, arg2, arg3, arg4,
                                 arg5, arg6, arg7, arg8, arg9, arg10);
    if (RosInitTaskID == NO_TASK)
        nxSetAlarm(ROS_ALARM_TASK_CREATE, ROS_ALARM_TASK_CREATE_TEXT, ROS_TASK_SUBCODE_INIT);

#if VELKOR_EXIT_VIA_C_EXIT
    exit(0);
#else
    _nxExitUsrRoot();
#endif
}

/* ------------------------------------------------------------------------------------------------
 * Start-up task: init, connection server, then the status poll for ever. */
void RosInitTask(NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG,
                 NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG)
{
    Controller ros_controller;
    int tid;

    /* Every field starts defined, also those that the init leaves to their owners. */
    memset(&ros_controller, 0, sizeof(ros_controller));

    if (!Ros_Controller_Init(&ros_controller))
    {
        Ros_Controller_SetIOState(ROS_OUT_FAILURE, TRUE);
        nxDeleteTask(0);
        return;
    }

    tid = nxCreateTask(ROS_TASK_PRIORITY_NORMAL, 0, Ros_Controller_ConnectionServer_Start,
                       (NX_TASK_ARG)&ros_controller, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    ROS_STORE(ros_controller.tidConnectionSrv, tid);
    if (tid == NO_TASK)
    {
        nxSetAlarm(ROS_ALARM_TASK_CREATE, ROS_ALARM_TASK_CREATE_TEXT,
                   ROS_TASK_SUBCODE_CONNECTION_SERVER);
    }

#if VELKOR_SKILL_GATE
    tid = nxCreateTask(ROS_TASK_PRIORITY_NORMAL, 0, Ros_Controller_ListenForSkill,
                       (NX_TASK_ARG)&ros_controller, (NX_TASK_ARG)ROS_SKILL_ID_FIRST, 0, 0, 0, 0, 0,
                       0, 0, 0);
    ROS_STORE(ros_controller.tidSkillListener[0], tid);
    tid = NO_TASK;
    if (ros_controller.numRobot > 1)
    {
        tid = nxCreateTask(ROS_TASK_PRIORITY_NORMAL, 0, Ros_Controller_ListenForSkill,
                           (NX_TASK_ARG)&ros_controller, (NX_TASK_ARG)ROS_SKILL_ID_SECOND, 0, 0, 0,
                           0, 0, 0, 0, 0);
    }
    ROS_STORE(ros_controller.tidSkillListener[1], tid);
#endif

    for (;;)
    {
        if (!Ros_Controller_StatusUpdate(&ros_controller))
            puts("Failed to update controller status.  Check robot parameters.");
        Ros_Sleep(STATUS_POLL_PERIOD_MS);
    }
}
