/* Controller.cpp - driver core: initialisation of the Controller record, output signals and the
 * small utilities every task uses (Ros_Controller_, Ros_Sleep, velkorAssert, Db_Print).
 *
 * Contract.
 * - Records: fills the Controller that RosInitTask (nxMain.cpp) owns. Ros_Controller_Init runs in
 *   the start-up task before any other driver task exists, so it writes every field plainly; from
 *   the first task creation on, the fields belong to the writers that Controller.h lists.
 * - Tasks: none of its own. Ros_Controller_Init and Ros_Controller_WaitInitReady run in
 *   RosInitTask; Ros_Sleep, Ros_Controller_SetIOState and Db_Print run in any task.
 * - The end hand-shake of the state and I/O connection tasks (RosTaskEnd, Controller.h): each
 *   task has an end record of its own, given to it at its creation and not given to another task
 *   before it has ended; a closer takes the task id out of the slot (sequentially consistent);
 *   the task sees that at an end point where it holds no lock, sets bEnded (release) and deletes
 *   itself. A task counts its calls on its socket (sequentially consistent) and checks its slot
 *   after counting, so a closer that finds no call counted knows the task will not touch the
 *   socket again; otherwise it waits for bEnded (acquire). After ROS_TASK_END_WAIT_MS the closer
 *   deletes the task by id and prints "WARNING: %s did not end within %d ms; deleting it\r\n".
 * - Locks: none. The status cache filled here by the first reads is shared only
 *   after the connection server task has been created (task creation orders these writes before
 *   everything the new task does).
 * - Settings: VELKOR_REPORT_VERSION and VELKOR_VERSION_TEXT (the application info),
 *   VELKOR_MAX_GROUPS (groups served), VELKOR_CTRL_GROUP_SLOTS (ctrlGroups slots),
 *   VELKOR_ZORV_AT_INIT and VELKOR_SKILL_GATE (the older controller's extra fields).
 * - Console: "Initializing controller\r\n", "System has PFL Enabled\r\n",
 *   "Waiting for robot alarms to clear...", "!!!---Detected %d control groups.  Velkor will only
 *   control %d.---!!!\n", "Failure to initialize controller\r\n", "nxWriteIO failure (%d)\r\n",
 *   "nxReadIO failure (%d)\r\n"; velkorAssert prints its alarm text every 5 s.
 * - Outputs: 11120..11127 and 11130..11137 cleared at init; 11122 set on success, 11127 on failure.
 *   velkorAssert sets 11127 and clears 11122.
 * - Alarms: 8000 "Velkor:<message>" from velkorAssert.
 * - Results: BOOL, TRUE on success. A tick length that reads as 0 counts as 1 ms.
 */
#include "velkor_config.h"
#include "nx_port.h"
#include "Controller.h"

#include "CtrlGroup.h"
#include "params/getParameters.h"

/* ---- private constants ------------------------------------------------------------------------ */
#define MAX_MSG_LEN 32                 /* alarm text of velkorAssert, with its NUL */
#define ALARM_WAIT_MS 2500             /* pause between two alarm checks at start-up */
#define ASSERT_REPEAT_MS 5000          /* pause between two prints of a failed assertion */

/* ---- private prototypes ------------------------------------------------------------------------ */
static void prvClearDriverOutputs(void);
static BOOL prvCountGroups(Controller *controller);
static BOOL prvCreateGroups(Controller *controller);
static void prvFreeServerSlots(Controller *controller);
static void prvTaskEndReset(RosTaskEnd *end);

/* ------------------------------------------------------------------------------------------------
 * Reports the driver's name, version and purpose to the controller (builds that report them). */
void reportVersionInfoToController(void)
{
#if VELKOR_REPORT_VERSION
    NX_APPINFO_SEND_DATA appInfo;
    NX_STD_RSP_DATA response;

    memset(&appInfo, 0, sizeof(appInfo));
    memset(&response, 0, sizeof(response));
    snprintf(appInfo.AppName, sizeof(appInfo.AppName), "%s", "Velkor");
    snprintf(appInfo.Version, sizeof(appInfo.Version), "v%s", VELKOR_VERSION_TEXT);
    snprintf(appInfo.Comment, sizeof(appInfo.Comment), "%s", "Kelbrin ROS-I driver");
    nxApplicationInfoNotify(&appInfo, &response);
#endif
}

/* ------------------------------------------------------------------------------------------------
 * Fills the record in a fixed order. A failed step marks the result and every later step still
 * runs, so the console and the outputs show the whole start-up. */
BOOL Ros_Controller_Init(Controller *controller)
{
    BOOL bInitOk;

    printf("Initializing controller\r\n");

    reportVersionInfoToController();
    prvClearDriverOutputs();

    bInitOk = TRUE;
    controller->bRobotJobReady = FALSE;
    controller->bStopMotion = FALSE;

    if (GP_isPflEnabled(&controller->bPFLEnabled) != OK)
        bInitOk = FALSE;
    if (controller->bPFLEnabled)
        printf("System has PFL Enabled\r\n");

    controller->bPFLduringRosMove = FALSE;
    controller->bNxIncMoveError = FALSE;

    /* The first read fills the cache; the status poll then reacts only to changes from here. */
    Ros_Controller_StatusInit(controller);
    Ros_Controller_StatusRead(controller, controller->ioStatus);

    Ros_Controller_WaitInitReady(controller);

#if VELKOR_ZORV_AT_INIT
    if (GP_isZorvRobot(&controller->bIsZorvSystem) != OK)
        bInitOk = FALSE;
#endif

    /* The first period read also runs the setup validation, which may hold start-up here. */
    if (GP_getInterpolationPeriod(&controller->interpolPeriod) != OK)
        bInitOk = FALSE;

    if (!prvCountGroups(controller))
        bInitOk = FALSE;
    if (!prvCreateGroups(controller))
        bInitOk = FALSE;
    prvFreeServerSlots(controller);

    if (bInitOk)
        Ros_Controller_SetIOState(ROS_OUT_INITIALIZED, TRUE);
    else
    {
        Ros_Controller_SetIOState(ROS_OUT_FAILURE, TRUE);
        printf("Failure to initialize controller\r\n");
    }

    return bInitOk;
}

/* ------------------------------------------------------------------------------------------------
 * Waits at least once, and then for as long as an alarm input is set. No time limit. */
BOOL Ros_Controller_WaitInitReady(Controller *controller)
{
    do
    {
        puts("Waiting for robot alarms to clear...");
        Ros_Sleep(ALARM_WAIT_MS);
        Ros_Controller_StatusRead(controller, controller->ioStatus);
    } while (Ros_Controller_IsAlarm(controller));

    return TRUE;
}

/* ------------------------------------------------------------------------------------------------
 * Whole ticks only: a time shorter than one tick does not wait. A tick length that reads as 0
 * (or as nonsense) counts as 1 ms, so the division always has a meaning. */
void Ros_Sleep(float milliseconds)
{
    float tickLength = (float)nxGetRtc();
    float ticks;
    int delay = 0;

    if (!(tickLength > 0.0f))
        tickLength = 1.0f;
    ticks = milliseconds / tickLength;
    if (ticks >= 2147483648.0f)
        delay = 0x7FFFFFFF;
    else if (ticks >= 1.0f)
        delay = (int)ticks; /* truncation toward zero */

    nxTaskDelay(delay);
}

/* ------------------------------------------------------------------------------------------------
 * Fatal check: on a false condition the driver is marked failed, alarm 8000 carries the first
 * characters of the message, and the calling task repeats the message for ever. */
void velkorAssert(BOOL mustBeTrue, ROS_ASSERTION_CODE subCodeIfFalse, const char *msgFmtIfFalse, ...)
{
    char msg[MAX_MSG_LEN];
    char subMsg[MAX_MSG_LEN];
    va_list va;

    if (mustBeTrue)
        return;

    memset(msg, 0, sizeof(msg));
    memset(subMsg, 0, sizeof(subMsg));
    va_start(va, msgFmtIfFalse);
    vsnprintf(subMsg, sizeof(subMsg), msgFmtIfFalse, va);
    va_end(va);
    /* Both texts are cut to 31 characters, so at most the first 24 of the message reach the
     * alarm; the older build's own routines report each cut on the console. */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-truncation" /* the cut is the point */
    snprintf(msg, sizeof(msg), "Velkor:%s", subMsg);
#pragma GCC diagnostic pop

    Ros_Controller_SetIOState(ROS_OUT_FAILURE, TRUE);
    Ros_Controller_SetIOState(ROS_OUT_INITIALIZED, FALSE);

    nxSetAlarm(ROS_ALARM_ASSERT, msg, (UCHAR)((unsigned)subCodeIfFalse & 0xFFu));

    for (;;)
    {
        puts(msg);
        Ros_Sleep(ASSERT_REPEAT_MS);
    }
}

/* ------------------------------------------------------------------------------------------------
 * Debug print hook of the receive loops: the message is discarded. */
void Db_Print(const char *msgFormat, ...)
{
    (void)msgFormat;
}

/* ------------------------------------------------------------------------------------------------
 * One signal, one write. A failed write is printed; the caller is not told. */
void Ros_Controller_SetIOState(ULONG signal, BOOL status)
{
    NX_IO_DATA ioData;
    int result;

    ioData.ulAddr = signal;
    ioData.ulValue = (ULONG)status;
    result = nxWriteIO(&ioData, 1);
    if (result != OK)
        printf("nxWriteIO failure (%d)\r\n", result);
}

/* ------------------------------------------------------------------------------------------------
 * TRUE when the signal reads non-zero. A failed read is printed and gives FALSE: nothing was
 * read, so nothing is claimed to be set. */
BOOL Ros_Controller_GetIOState(ULONG signal)
{
    NX_IO_INFO ioInfo;
    USHORT value = 0;
    int result;

    ioInfo.ulAddr = signal;
    result = nxReadIO(&ioInfo, &value, 1);
    if (result != OK)
    {
        printf("nxReadIO failure (%d)\r\n", result);
        return FALSE;
    }
    return value != 0 ? TRUE : FALSE;
}

/* ------------------------------------------------------------------------------------------------
 * Task slots of the servers: see Controller.h. */
BOOL Ros_Controller_TakeTaskSlot(int *slot, int ownTid, int *takenTid)
{
    int current = ROS_LOAD(*slot);

    *takenTid = -1;
    for (;;)
    {
        if (ownTid != NO_TASK && current != ownTid)
            return FALSE;
        if (current == NO_TASK)
            return TRUE;
        /* Sequentially consistent: a closer that takes the id and then reads whether the task is
         * in a socket call, and the task that counts its call and then reads its slot, never
         * both miss each other (Ros_Controller_TaskSocketCallBegin). */
        if (ROS_ATOMIC(__atomic_compare_exchange_n(slot, &current, NO_TASK, false,
                                                   __ATOMIC_SEQ_CST, __ATOMIC_RELAXED)))
        {
            *takenTid = current;
            return TRUE;
        }
    }
}

/* ------------------------------------------------------------------------------------------------
 * The end of a connection task: see Controller.h. Only the connection-server task claims
 * records, so no two claims race; a record's task writes bEnded and socketCalls, nothing else. */
RosTaskEnd *Ros_Controller_TaskEndClaim(RosTaskEnd *records, int count, RosTaskEnd *const *current,
                                        int currentCount, const char *name)
{
    RosTaskEnd *dropped = NULL;
    int tid;
    int i;
    int j;

    for (;;)
    {
        for (i = 0; i < count; i++)
        {
            /* Free: never used (records start zeroed, and no task has id 0, which names the
             * caller in nxDeleteTask), its creation failed, or its task has ended. */
            tid = ROS_LOAD_ACQUIRE(records[i].tid);
            if (tid == 0 || tid == NO_TASK || ROS_LOAD_ACQUIRE(records[i].bEnded))
            {
                prvTaskEndReset(&records[i]);
                return &records[i];
            }
        }
        /* Every record belongs to a task that has not ended: wait for a dropped one. It ends at
         * its next end point, or is deleted after ROS_TASK_END_WAIT_MS. */
        for (i = 0; i < count && dropped == NULL; i++)
        {
            for (j = 0; j < currentCount && current[j] != &records[i]; j++)
                ;
            if (j == currentCount)
                dropped = &records[i];
        }
        Ros_Controller_AwaitTaskEnd(dropped, name); /* count > currentCount: never NULL */
        dropped = NULL;
    }
}

/* ------------------------------------------------------------------------------------------------ */
void Ros_Controller_TaskEndStarted(RosTaskEnd *end, int tid)
{
    ROS_STORE_RELEASE(end->tid, tid);
}

/* ------------------------------------------------------------------------------------------------
 * The creator stores the id right after the creation, into the task's slot and then here, before
 * an equal-priority task such as this one normally runs; until then the task yields. Where tasks
 * run at the same time on several cores, the task may come here first: the order of the two
 * stores then means that once it has its id, its slot holds it too, unless it was dropped since.
 * The record is the task's own for its whole life, so no later client's task can change it. */
int Ros_Controller_TaskEndOwnTid(RosTaskEnd *end)
{
    int tid;

    while ((tid = ROS_LOAD_ACQUIRE(end->tid)) == NO_TASK)
        Ros_Sleep(0);
    return tid;
}

/* ------------------------------------------------------------------------------------------------ */
void Ros_Controller_TaskEndPoint(const int *tidSlot, RosTaskEnd *end, int ownTid)
{
    if (ROS_ATOMIC(__atomic_load_n(tidSlot, __ATOMIC_ACQUIRE)) != ownTid)
        Ros_Controller_EndTaskHere(end, ownTid);
}

/* ------------------------------------------------------------------------------------------------ */
void Ros_Controller_EndTaskHere(RosTaskEnd *end, int ownTid)
{
    if (ROS_LOAD_ACQUIRE(end->tid) == ownTid)
        ROS_STORE_RELEASE(end->bEnded, TRUE);
    for (;;)
        nxDeleteTask(0);
}

/* ------------------------------------------------------------------------------------------------ */
void Ros_Controller_TaskSocketCallBegin(const int *tidSlot, RosTaskEnd *end, int ownTid)
{
    ROS_ATOMIC(__atomic_add_fetch(&end->socketCalls, 1, __ATOMIC_SEQ_CST));
    if (ROS_ATOMIC(__atomic_load_n(tidSlot, __ATOMIC_SEQ_CST)) != ownTid)
    {
        ROS_ATOMIC(__atomic_sub_fetch(&end->socketCalls, 1, __ATOMIC_SEQ_CST));
        Ros_Controller_EndTaskHere(end, ownTid);
    }
}

/* ------------------------------------------------------------------------------------------------ */
void Ros_Controller_TaskSocketCallEnd(const int *tidSlot, RosTaskEnd *end, int ownTid)
{
    ROS_ATOMIC(__atomic_sub_fetch(&end->socketCalls, 1, __ATOMIC_SEQ_CST));
    Ros_Controller_TaskEndPoint(tidSlot, end, ownTid);
}

/* ------------------------------------------------------------------------------------------------ */
BOOL Ros_Controller_TaskInSocketCall(RosTaskEnd *end)
{
    return ROS_ATOMIC(__atomic_load_n(&end->socketCalls, __ATOMIC_SEQ_CST)) > 0 ? TRUE : FALSE;
}

/* ------------------------------------------------------------------------------------------------ */
BOOL Ros_Controller_AwaitTaskEnd(RosTaskEnd *end, const char *name)
{
    int tid = ROS_LOAD_ACQUIRE(end->tid);
    int tickMs = nxGetRtc();
    int waited = 0;

    if (tid == NO_TASK)
        return TRUE;
    if (tickMs <= 0)
        tickMs = 1;
    /* Polled every tick: a task woken by the close of its socket ends within one. */
    while (!ROS_LOAD_ACQUIRE(end->bEnded))
    {
        if (waited >= ROS_TASK_END_WAIT_MS)
        {
            printf("WARNING: %s did not end within %d ms; deleting it\r\n", name,
                   ROS_TASK_END_WAIT_MS);
            nxDeleteTask(tid);
            ROS_STORE_RELEASE(end->bEnded, TRUE); /* gone: the record may serve another task */
            return FALSE;
        }
        nxTaskDelay(1);
        waited += tickMs;
    }
    return TRUE;
}

/* ------------------------------------------------------------------------------------------------ */
BOOL Ros_Controller_ReleaseSocketSlot(int *slot, int ownSd)
{
    int expected = ownSd;

    if (ownSd == NO_SOCKET ||
        !ROS_ATOMIC(__atomic_compare_exchange_n(slot, &expected, NO_SOCKET, false,
                                                __ATOMIC_ACQ_REL, __ATOMIC_RELAXED)))
        return FALSE;
    nxClose(ownSd);
    return TRUE;
}

/* ------------------------------------------------------------------------------------------------ */
BOOL Ros_Controller_SendAll(int sd, const char *bytes, int length)
{
    int sent = 0;
    int ret;

    while (sent < length)
    {
        ret = nxSend(sd, bytes + sent, length - sent, 0);
        if (ret <= 0)
            return FALSE;
        sent += ret;
    }
    return TRUE;
}

/* ---- private helpers ---------------------------------------------------------------------------- */
/* Every output of the driver's two blocks, 11120..11127 and 11130..11137, is cleared, in
 * ascending order. */
static void prvClearDriverOutputs(void)
{
    int i;

    for (i = ROS_OUT_FIRST_BLOCK_LO; i <= ROS_OUT_FIRST_BLOCK_HI; i++)
        Ros_Controller_SetIOState((ULONG)i, FALSE);
    for (i = ROS_OUT_SECOND_BLOCK_LO; i <= ROS_OUT_SECOND_BLOCK_HI; i++)
        Ros_Controller_SetIOState((ULONG)i, FALSE);
}

/* ------------------------------------------------------------------------------------------------
 * numGroup from the controller's group count: none is a failure (FALSE, 0 groups), more than the
 * driver serves are cut to MAX_CONTROLLABLE_GROUPS with a console line. */
static BOOL prvCountGroups(Controller *controller)
{
    int groupCount = GP_getNumberOfGroups();

    controller->numGroup = groupCount;
    if (groupCount < 1)
    {
        controller->numGroup = 0;
        return FALSE;
    }
    if (groupCount > MAX_CONTROLLABLE_GROUPS)
    {
        printf("!!!---Detected %d control groups.  Velkor will only control %d.---!!!\n",
               groupCount, MAX_CONTROLLABLE_GROUPS);
        controller->numGroup = MAX_CONTROLLABLE_GROUPS;
    }
    return TRUE;
}

/* ------------------------------------------------------------------------------------------------
 * Every slot of ctrlGroups: groups 0..numGroup-1 created in order (the last one told so), each
 * with its command position as its previous pulses, the other slots NULL. numRobot counts the
 * groups created; FALSE when any could not be, and the next ones are still tried. */
static BOOL prvCreateGroups(Controller *controller)
{
    BOOL bCreated = TRUE;
    int grpNo;

    controller->numRobot = 0;
    for (grpNo = 0; grpNo < MAX_CTRL_GROUP_SLOTS; grpNo++)
    {
        CtrlGroup *ctrlGroup = NULL;
        if (grpNo < controller->numGroup)
        {
            ctrlGroup = Ros_CtrlGroup_Create(grpNo, grpNo == controller->numGroup - 1,
                                             (float)controller->interpolPeriod);
            if (ctrlGroup != NULL)
            {
                /* On a failed read the start position stays all zero. */
                Ros_CtrlGroup_GetPulsePosCmd(ctrlGroup, ctrlGroup->prevPulsePos);
                controller->numRobot++;
            }
            else
                bCreated = FALSE;
        }
        controller->ctrlGroups[grpNo] = ctrlGroup;
    }
    return bCreated;
}

/* ------------------------------------------------------------------------------------------------
 * No server has a client or a task yet: every socket and task slot is free (and, with the skill
 * gate, no skill start has come in and no listener exists). */
static void prvFreeServerSlots(Controller *controller)
{
    int i;

    controller->tidConnectionSrv = NO_TASK;
    for (i = 0; i < MAX_IO_CONNECTIONS; i++)
    {
        controller->sdIoConnections[i] = NO_SOCKET;
        controller->tidIoConnections[i] = NO_TASK;
    }
    for (i = 0; i < MAX_STATE_CONNECTIONS; i++)
    {
        controller->sdStateConnections[i] = NO_SOCKET;
        controller->tidStateSendState[i] = NO_TASK;
    }
    for (i = 0; i < MAX_MOTION_CONNECTIONS; i++)
    {
        controller->sdMotionConnections[i] = NO_SOCKET;
        controller->tidMotionConnections[i] = NO_TASK;
    }
    controller->tidIncMoveThread = NO_TASK;
#if VELKOR_SKILL_GATE
    for (i = 0; i < 2; i++)
    {
        controller->bSkillStartReceived[i] = FALSE;
        controller->tidSkillListener[i] = NO_TASK;
    }
#endif
}

/* ------------------------------------------------------------------------------------------------
 * A claimed end record, ready for its next task: no id yet, not ended, no socket call. */
static void prvTaskEndReset(RosTaskEnd *end)
{
    ROS_STORE(end->bEnded, FALSE);
    ROS_STORE(end->socketCalls, 0);
    ROS_STORE_RELEASE(end->tid, NO_TASK);
}
