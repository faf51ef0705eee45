/* SkillGate.cpp - older-controller addition: the skill-command gate (Ros_Controller_ListenForSkill).
 *
 * Contract.
 * - Purpose: on the older controller the robot job tells the driver through its skill-command
 *   channel whether ROS may move the robot: the text "ROS-START" allows motion, "ROS-STOP" (or a
 *   withdraw command) takes it back. Ros_Controller_IsMotionReady (ControllerStatus.cpp) requires
 *   the start flag of every skill id in use.
 * - Records: the Controller's start flags bSkillStartReceived. Entry i is written only by the
 *   listener of skill id ROS_SKILL_ID_FIRST + i (Ros_Controller_Init cleared both before any
 *   listener existed). Each listener owns one skill-command record (276 bytes, on its stack),
 *   zeroed once when the task starts and then filled by nxReceiveSkillCommand.
 * - Tasks: Ros_Controller_ListenForSkill, one per skill id in use, created by RosInitTask right
 *   after the connection server with priority argument 3 and stack argument 0; first argument the
 *   Controller's address, second the skill id. Runs for the life of the module and depends on no
 *   TCP connection: a flag keeps its value across clients and trajectory-mode starts.
 * - Locks and hand-shakes: none. Each flag is one aligned 32-bit word with one writer, stored and
 *   read whole with ROS_STORE / ROS_LOAD (relaxed: no data is published behind it); a reader that
 *   sees the old value for one more cycle is harmless.
 * - Settings: built only with VELKOR_SKILL_GATE.
 * - SDK calls: nxEndSkillCommandProcess closes the command held in the record, once before every
 *   receive (the first time with the zeroed record); nxReceiveSkillCommand fills the record with
 *   the next command. Neither result is examined: the record is handled with whatever it holds,
 *   so a receive that brings nothing new hands the previous command over once more.
 * - Console: "Ignoring command, because it's not a SKILL command\n" for a record whose class is
 *   not a skill command; "NX_SKILL_SEND(SL_ID=%d) - %s \n" for a text other than the two known
 *   ones; "Robot job is ready for ROS commands.\r\n" after every text command (known or not)
 *   that leaves the driver ready. A withdraw command prints nothing.
 * - Alarms, outputs: none. Results: the task never returns (except for a skill id that has no
 *   start flag, which no caller passes: that task ends at once without touching the record).
 */
#include "velkor_config.h"
#include "nx_port.h"
#include "Controller.h"

/* ---- private constants ------------------------------------------------------------------------ */
#define SKILL_CLASS_SKILL_COMMAND 0 /* command class of a skill command; others are ignored */
#define SKILL_KIND_SEND 1           /* a text sent by the robot job */
#define SKILL_KIND_WITHDRAW 2       /* the job withdraws its start */
#define SKILL_POLL_PAUSE_MS 4       /* pause between closing one command and receiving the next */
#define SKILL_ID_COUNT 2            /* skill ids with a start flag */

#define SKILL_TEXT_START "ROS-START"
#define SKILL_TEXT_STOP "ROS-STOP"

/* ------------------------------------------------------------------------------------------------
 * Listener of one skill id. The text of a command is copied out of the record and terminated
 * before it is compared or printed, so a record whose text runs to its last byte without a NUL
 * is read no further than the record itself; the record handed back to the SDK stays as it
 * came. */
void Ros_Controller_ListenForSkill(NX_TASK_ARG controllerArg, NX_TASK_ARG skillIdArg, NX_TASK_ARG,
                                   NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG,
                                   NX_TASK_ARG, NX_TASK_ARG)
{
    Controller *controller = (Controller *)controllerArg;
    int skillId = (int)skillIdArg;
    int index = skillId - ROS_SKILL_ID_FIRST;
    NX_SKILL_CMD_DATA skillCmd;
    char text[NX_SKILL_TEXT_LEN + 1];

    if (index < 0 || index >= SKILL_ID_COUNT)
        return;

    ROS_STORE(controller->bSkillStartReceived[index], FALSE);
    memset(&skillCmd, 0, sizeof(skillCmd));

    for (;;)
    {
        nxEndSkillCommandProcess(skillId, &skillCmd);
        Ros_Sleep(SKILL_POLL_PAUSE_MS);
        nxReceiveSkillCommand(skillId, &skillCmd);

        if (skillCmd.cmdClass != SKILL_CLASS_SKILL_COMMAND)
        {
            printf("Ignoring command, because it's not a SKILL command\n");
            continue;
        }

        if (skillCmd.kind == SKILL_KIND_SEND)
        {
            memcpy(text, skillCmd.text, NX_SKILL_TEXT_LEN);
            text[NX_SKILL_TEXT_LEN] = '\0';

            if (strcmp(text, SKILL_TEXT_START) == 0)
                ROS_STORE(controller->bSkillStartReceived[index], TRUE);
            else if (strcmp(text, SKILL_TEXT_STOP) == 0)
                ROS_STORE(controller->bSkillStartReceived[index], FALSE);
            else
                printf("NX_SKILL_SEND(SL_ID=%d) - %s \n", skillId, text);

            if (Ros_Controller_IsMotionReady(controller))
                printf("Robot job is ready for ROS commands.\r\n");
        }
        else if (skillCmd.kind == SKILL_KIND_WITHDRAW)
        {
            ROS_STORE(controller->bSkillStartReceived[index], FALSE);
        }
        /* Any other kind: nothing to do. */
    }
}
