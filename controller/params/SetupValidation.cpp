/* SetupValidation - one-time controller setup check; owns ValidateKelbrin*, GP_Controller_CheckSetup.
 *
 * Contract:
 * - Records: gpSetupValidationHasBeenPerformed (FALSE at load, TRUE once a check has run to its
 *   end without stopping; while TRUE, GP_Controller_CheckSetup does nothing).
 * - Reads the controller's byte tables s1ds, s2cs, irs and fds (one byte per parameter number)
 *   and, in the older controller's checks, the word table s3ds. The PFL robot block reads the
 *   first robot's model code (RCxG 0 of group 1) through the library's reading path and the
 *   software version with nxGetSysVersionNo. The older controller's checks also ask
 *   GP_isZorvRobot and GP_isSharedBaseAxis.
 * - Check order: task and file quotas (S1D 305 to 308, 320); then the PFL robot block (builds
 *   with the full validation) or the older controller's extra settings (older build); then RS000
 *   and the S2C settings. The first failing check gives the code.
 * - Console lines: for a PFL robot on too old a software version,
 *   "Nexor and PFL incompatible with version: %s (Major %d, Minor %d)\r\n" and
 *   "Install software version QVA2.80 or later.\r\n" (or QVB2.30); when the model code cannot be
 *   read, "Could not read the robot model code; checking as model 0\r\n" and the check goes on as
 *   for model 0. The version text is copied into a terminated buffer before it is parsed or
 *   printed; a version that cannot be read has no prefix and fails the PFL robot without a line.
 * - Alarm 8003 with the code's text and the code's low byte as sub-code for every code but 0;
 *   then a wait, in steps of 2000 ms, until the minor- and user-alarm inputs (50011, 50013) both
 *   read other than 1 (a failed input read counts as still set). Codes 1, 2, 3 and 7 then let
 *   start-up go on; every other code parks the calling task for good (delays of 50000 ticks).
 * - Settings read: VELKOR_SETUP_VALIDATION (which checks run), VELKOR_SETUP_CODE10_TEXT (alarm
 *   text of code 10). The tick length from nxGetRtc may be float or whole milliseconds; a length
 *   that reads as 0 or less counts as 1 ms.
 */
#include "velkor_config.h"
#include "nx_port.h"
#include "SetupValidation.h"

#include "getParameters.h"

/* ---- private constants and prototypes ----------------------------------------------------------- */
#define GP_SETUP_ALARM_NO 8003
#define GP_SETUP_RESET_POLL_MS 2000.0f    /* wait between two looks at the alarm inputs */
#define GP_SETUP_PARK_TICKS 50000         /* one delay of the endless park loop */
#define GP_SETUP_IN_MINOR_ALARM 50011
#define GP_SETUP_IN_USER_ALARM 50013
#define GP_SETUP_PFL_ROBOT_MODEL 205
#define GP_SETUP_VERSION_NUMBER_CAP 99999 /* version numbers stop growing here */

/* What a code means to the operator and to start-up. */
typedef struct
{
    int code;
    const char *alarmText;
    BOOL bAllowInitializationToContinue;
} GP_SETUP_CODE_INFO;

static const GP_SETUP_CODE_INFO gpSetupCodeInfo[] = {
    {VELKOR_SETUP_RS0, "Config Err: Set RS000=2", TRUE},
    {VELKOR_SETUP_S2C541, "Config Err: Set S2C541=0", TRUE},
    {VELKOR_SETUP_S2C542, "Config Err: Set S2C542=0", TRUE},
    {VELKOR_SETUP_S2C1100, "Config Err: Set S2C1100=1", FALSE},
    {VELKOR_SETUP_S2C1103, "Config Err: Set S2C1103=2", FALSE},
    {VELKOR_SETUP_S2C1117, "Config Err: Set S2C1117=1", FALSE},
    {VELKOR_SETUP_S2C1119, "Config Err: Set S2C1119=0 or 2", TRUE},
    {VELKOR_SETUP_NotCompatibleWithPFL, "PFL invalid controller version", FALSE},
    {VELKOR_SETUP_NotCompatibleKWrobot, "Velkor not compatible with KW", FALSE},
    {VELKOR_SETUP_InvalidZorvConfiguration, VELKOR_SETUP_CODE10_TEXT, FALSE},
    {VELKOR_SETUP_NotCompatibleWithConveyorTracking, "KW/Convey trking not compatible", FALSE},
};
/* Every other non-zero code: a setting only the maker changes. */
static const GP_SETUP_CODE_INFO gpSetupCodeOther = {0, "Controller config invalid", FALSE};

#if VELKOR_SETUP_VALIDATION == VELKOR_SETUP_VALIDATION_FULL
/* Oldest software version of each line that supports the PFL robot. */
typedef struct
{
    const char *prefix;
    int major;
    int minor;
    const char *installText;
} GP_PFL_VERSION_FLOOR;

static const GP_PFL_VERSION_FLOOR gpPflVersionFloor[] = {
    {"QVA", 2, 80, "Install software version QVA2.80 or later.\r\n"},
    {"QVB", 2, 30, "Install software version QVB2.30 or later.\r\n"},
};

static VELKOR_SETUP_CODES prvCheckPflRobot(void);
static int prvReadVersionNumber(const char *text, int *position);
#endif

#if VELKOR_SETUP_VALIDATION == VELKOR_SETUP_VALIDATION_OLDER
static VELKOR_SETUP_CODES prvCheckOlderController(void);
#endif

static VELKOR_SETUP_CODES prvCheckTaskQuotas(void);
static VELKOR_SETUP_CODES prvCheckSystemSettings(void);
static const GP_SETUP_CODE_INFO *prvSetupCodeInfo(VELKOR_SETUP_CODES code);
static void prvWaitForAlarmReset(void);
static void prvParkForever(void);

BOOL gpSetupValidationHasBeenPerformed = FALSE;

/* ------------------------------------------------------------------------------------------------- */
VELKOR_SETUP_CODES ValidateKelbrinDriverSetupParameters(void)
{
    VELKOR_SETUP_CODES code = prvCheckTaskQuotas();

    if (code != VELKOR_SETUP_OK)
        return code;

#if VELKOR_SETUP_VALIDATION == VELKOR_SETUP_VALIDATION_FULL
    code = prvCheckPflRobot();
#elif VELKOR_SETUP_VALIDATION == VELKOR_SETUP_VALIDATION_OLDER
    code = prvCheckOlderController();
#endif
    if (code != VELKOR_SETUP_OK)
        return code;

    return prvCheckSystemSettings();
}

/* ------------------------------------------------------------------------------------------------- */
void GP_Controller_CheckSetup(void)
{
    VELKOR_SETUP_CODES parameterValidationCode;
    const GP_SETUP_CODE_INFO *info;
    BOOL bIsAlarm = FALSE;

    if (gpSetupValidationHasBeenPerformed)
        return;

    parameterValidationCode = ValidateKelbrinDriverSetupParameters();
    info = prvSetupCodeInfo(parameterValidationCode);

    if (info != NULL)
    {
        nxSetAlarm(GP_SETUP_ALARM_NO, info->alarmText, (UCHAR)((int)parameterValidationCode & 0xFF));
        bIsAlarm = TRUE;
    }

    if (bIsAlarm)
        prvWaitForAlarmReset();

    if (info != NULL && !info->bAllowInitializationToContinue)
        prvParkForever();

    gpSetupValidationHasBeenPerformed = TRUE;
}

/* ---- private functions ---------------------------------------------------------------------------- */
/* Task and file quotas and two system switches (S1D). */
static VELKOR_SETUP_CODES prvCheckTaskQuotas(void)
{
    if (s1ds[305] <= 2)
        return VELKOR_SETUP_ContactDorvaneKelbrin_3;
    if (s1ds[306] <= 2)
        return VELKOR_SETUP_ContactDorvaneKelbrin_4;
    if (s1ds[307] <= 14)
        return VELKOR_SETUP_ContactDorvaneKelbrin_5;
    if (s1ds[308] != 1)
        return VELKOR_SETUP_ContactDorvaneKelbrin_6;
    if (s1ds[320] != 1)
        return VELKOR_SETUP_ContactDorvaneKelbrin_7;
    return VELKOR_SETUP_OK;
}

/* ------------------------------------------------------------------------------------------------- */
/* RS000 and the S2C settings the driver's motion needs. */
static VELKOR_SETUP_CODES prvCheckSystemSettings(void)
{
    if (irs[0] != 2)
        return VELKOR_SETUP_RS0;
    if (s2cs[541] != 0)
        return VELKOR_SETUP_S2C541;
    if (s2cs[542] != 0)
        return VELKOR_SETUP_S2C542;
    if (s2cs[1100] != 1)
        return VELKOR_SETUP_S2C1100;
    if (s2cs[1103] != 2)
        return VELKOR_SETUP_S2C1103;
    if (s2cs[1119] != 0 && s2cs[1119] != 2)
        return VELKOR_SETUP_S2C1119;
    return VELKOR_SETUP_OK;
}

#if VELKOR_SETUP_VALIDATION == VELKOR_SETUP_VALIDATION_FULL
/* ------------------------------------------------------------------------------------------------- */
/* The PFL robot (model 205) needs a software version that supports PFL and no conveyor tracking. */
static VELKOR_SETUP_CODES prvCheckPflRobot(void)
{
    LONG modelCode = 0;
    NX_SYS_VERSION_NO_RSP_DATA versionData;
    char versionText[sizeof(versionData.sys_version) + 1];
    const GP_PFL_VERSION_FLOOR *versionFloor = NULL;
    int position = 3; /* the major number starts after the three-letter line prefix */
    int major, minor;
    unsigned int i;

    if (gp_readParameterRun(NX_PRM_RCxG, 1, 0, 1, &modelCode) != 0)
    {
        printf("Could not read the robot model code; checking as model 0\r\n");
        modelCode = 0;
    }
    if (modelCode != GP_SETUP_PFL_ROBOT_MODEL)
        return VELKOR_SETUP_OK;

    /* A failed read leaves the text empty: no known line, so PFL is refused. */
    memset(&versionData, 0, sizeof(versionData));
    if (nxGetSysVersionNo(&versionData) != 0)
        memset(&versionData, 0, sizeof(versionData));
    memcpy(versionText, versionData.sys_version, sizeof(versionData.sys_version));
    versionText[sizeof(versionData.sys_version)] = '\0';

    major = prvReadVersionNumber(versionText, &position);
    /* The minor number starts one character after the major number, if the text goes on. */
    if (versionText[position] != '\0')
        position++;
    minor = prvReadVersionNumber(versionText, &position);

    for (i = 0; i < sizeof(gpPflVersionFloor) / sizeof(gpPflVersionFloor[0]); i++)
    {
        if (strncmp(versionText, gpPflVersionFloor[i].prefix, 3) == 0)
        {
            versionFloor = &gpPflVersionFloor[i];
            break;
        }
    }
    if (versionFloor == NULL)
        return VELKOR_SETUP_NotCompatibleWithPFL;

    if (major < versionFloor->major || (major == versionFloor->major && minor < versionFloor->minor))
    {
        printf("Nexor and PFL incompatible with version: %s (Major %d, Minor %d)\r\n", versionText,
               major, minor);
        printf("%s", versionFloor->installText);
        return VELKOR_SETUP_NotCompatibleWithPFL;
    }

    if (fds[20] == 1)
        return VELKOR_SETUP_NotCompatibleWithConveyorTracking;
    return VELKOR_SETUP_OK;
}

/* ------------------------------------------------------------------------------------------------- */
/* The decimal number whose digits start at text[*position] (0 when there are none); *position is
 * left on the first character after it. Stops growing at a cap so long digit runs cannot overflow. */
static int prvReadVersionNumber(const char *text, int *position)
{
    int value = 0;

    while (text[*position] >= '0' && text[*position] <= '9')
    {
        if (value < GP_SETUP_VERSION_NUMBER_CAP)
            value = value * 10 + (text[*position] - '0');
        (*position)++;
    }
    return value;
}
#endif

#if VELKOR_SETUP_VALIDATION == VELKOR_SETUP_VALIDATION_OLDER
/* ------------------------------------------------------------------------------------------------- */
/* The older controller's extra settings, and no dual-arm robot on a shared base axis. */
static VELKOR_SETUP_CODES prvCheckOlderController(void)
{
    BOOL bIsZorv = FALSE;
    BOOL bIsSharedBaseAxis = FALSE;

    if (s1ds[229] != 0)
        return VELKOR_SETUP_ContactDorvaneKelbrin_1;
    if (s1ds[233] != 0)
        return VELKOR_SETUP_ContactDorvaneKelbrin_2;
    if (fds[81] != 1)
        return VELKOR_SETUP_ContactDorvaneKelbrin_9;
    if (fds[225] != 1)
        return VELKOR_SETUP_ContactDorvaneKelbrin_10;
    if (s3ds[257] != 16)
        return VELKOR_SETUP_ContactDorvaneKelbrin_11;
    if (s2cs[1117] != 1)
        return VELKOR_SETUP_S2C1117;
    if (GP_isZorvRobot(&bIsZorv) == 0 && GP_isSharedBaseAxis(&bIsSharedBaseAxis) == 0 && bIsZorv &&
        bIsSharedBaseAxis)
        return VELKOR_SETUP_InvalidZorvConfiguration;
    return VELKOR_SETUP_OK;
}
#endif

/* ------------------------------------------------------------------------------------------------- */
/* Alarm text and start-up rule of a failed check; NULL for code 0 (no alarm). */
static const GP_SETUP_CODE_INFO *prvSetupCodeInfo(VELKOR_SETUP_CODES code)
{
    unsigned int i;

    if (code == VELKOR_SETUP_OK)
        return NULL;
    for (i = 0; i < sizeof(gpSetupCodeInfo) / sizeof(gpSetupCodeInfo[0]); i++)
    {
        if (gpSetupCodeInfo[i].code == (int)code)
            return &gpSetupCodeInfo[i];
    }
    return &gpSetupCodeOther;
}

/* ------------------------------------------------------------------------------------------------- */
/* Waits, 2000 ms at a time and without limit, until neither the minor- nor the user-alarm input
 * reads 1: the operator has seen the alarm and reset it. */
static void prvWaitForAlarmReset(void)
{
    NX_IO_INFO alarmInputs[2];
    USHORT alarmValues[2];
    /* Float in some families, whole milliseconds in others; with a whole-number tick length the
     * float quotient truncates to the same whole-number division. */
    float tick = nxGetRtc();
    int waitTicks;

    if (tick <= 0.0f)
        tick = 1.0f;
    waitTicks = (int)(GP_SETUP_RESET_POLL_MS / tick);

    alarmInputs[0].ulAddr = GP_SETUP_IN_MINOR_ALARM;
    alarmInputs[1].ulAddr = GP_SETUP_IN_USER_ALARM;
    do
    {
        nxTaskDelay(waitTicks);
        if (nxReadIO(alarmInputs, alarmValues, 2) != 0)
        {
            /* Unknown state: look again after the next wait. */
            alarmValues[0] = 1;
            alarmValues[1] = 1;
        }
    } while (alarmValues[0] == 1 || alarmValues[1] == 1);
}

/* ------------------------------------------------------------------------------------------------- */
/* Start-up must not go on: keep the calling task here for good. */
static void prvParkForever(void)
{
    for (;;)
        nxTaskDelay(GP_SETUP_PARK_TICKS);
}
