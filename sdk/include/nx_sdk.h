/* nx_sdk.h - the Nexor controller SDK as the driver module sees it.
 *
 * This is the API a driver module is compiled against: scalar types, SDK records, constants and
 * the prototypes of the nx calls, with C linkage. On a controller these declarations come with
 * the SDK; on our machines the calls are answered by the host layer (sim/), which stands in for
 * the controller's firmware. That is why this header lives in sdk/include/, apart from both: the
 * driver (controller/) compiles against it and the host layer implements it.
 *
 * The SDK differs per controller family. A driver build defines NX_SDK_FAMILY (one of the
 * NX_FAMILY_ values below); this header then declares only the calls that family's SDK offers
 * to the driver, with that family's group-id numbering and tick-length type. The host layer
 * defines NXH_HOST_BUILD instead and sees every declaration.
 *
 * Widths are fixed where the controller fixes them: LONG and BOOL are 32 bits on every build
 * (never C long), task arguments are pointer-wide so a record address fits.
 */
#ifndef NX_SDK_H
#define NX_SDK_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>

/* ---- controller families -------------------------------------------------------------------- */
#define NX_FAMILY_CURRENT 1
#define NX_FAMILY_COMPACT 2
#define NX_FAMILY_PREVIOUS 3
#define NX_FAMILY_POWERPC 4
#define NX_FAMILY_OLDER 5

#if defined(NXH_HOST_BUILD)
/* The host implements every call of every family. */
#define NX_SDK_ALL_CALLS 1
#elif !defined(NX_SDK_FAMILY)
#error "NX_SDK_FAMILY must name the controller family the module is built for"
#else
#define NX_SDK_ALL_CALLS 0
#endif

/* What each family's SDK offers. These are facts of the SDK, not driver settings. */
#if NX_SDK_ALL_CALLS
#define NX_SDK_HAS_SYSTEM_PRM 1     /* nxGetSystemPrm */
#define NX_SDK_HAS_SYS_VERSION 1    /* nxGetSysVersionNo */
#define NX_SDK_HAS_APP_INFO 1       /* nxApplicationInfoNotify */
#define NX_SDK_HAS_EXRCS_MOVE 1     /* nxExRcsIncrementMove */
#define NX_SDK_HAS_MEI_MOVE 1       /* nxMeiIncrementMove */
#define NX_SDK_HAS_SKILL 1          /* nxReceiveSkillCommand, nxEndSkillCommandProcess */
#define NX_SDK_HAS_SET_TOOL 1       /* nxSetToolNo */
#define NX_SDK_HAS_UDP 1            /* nxSendTo, nxNICData */
#define NX_SDK_HAS_FILE_EDIT 1      /* nxLoadFile, nxCreate, nxWrite, nxRename */
#define NX_SDK_HAS_LSEEK 1          /* nxLseek */
#elif NX_SDK_FAMILY == NX_FAMILY_CURRENT || NX_SDK_FAMILY == NX_FAMILY_COMPACT
#define NX_SDK_HAS_SYSTEM_PRM 1
#define NX_SDK_HAS_SYS_VERSION 1
#define NX_SDK_HAS_APP_INFO 1
#define NX_SDK_HAS_EXRCS_MOVE 1
#define NX_SDK_HAS_MEI_MOVE 0
#define NX_SDK_HAS_SKILL 0
#define NX_SDK_HAS_SET_TOOL 1
#define NX_SDK_HAS_UDP 1
#define NX_SDK_HAS_FILE_EDIT 1
#define NX_SDK_HAS_LSEEK 0
#define NX_SDK_RTC_IS_FLOAT 1
#elif NX_SDK_FAMILY == NX_FAMILY_PREVIOUS
#define NX_SDK_HAS_SYSTEM_PRM 1
#define NX_SDK_HAS_SYS_VERSION 0
#define NX_SDK_HAS_APP_INFO 1
#define NX_SDK_HAS_EXRCS_MOVE 1
#define NX_SDK_HAS_MEI_MOVE 0
#define NX_SDK_HAS_SKILL 0
#define NX_SDK_HAS_SET_TOOL 1
#define NX_SDK_HAS_UDP 0
#define NX_SDK_HAS_FILE_EDIT 1
#define NX_SDK_HAS_LSEEK 0
#define NX_SDK_RTC_IS_FLOAT 0
#elif NX_SDK_FAMILY == NX_FAMILY_POWERPC
#define NX_SDK_HAS_SYSTEM_PRM 0
#define NX_SDK_HAS_SYS_VERSION 0
#define NX_SDK_HAS_APP_INFO 0
#define NX_SDK_HAS_EXRCS_MOVE 1
#define NX_SDK_HAS_MEI_MOVE 0
#define NX_SDK_HAS_SKILL 0
#define NX_SDK_HAS_SET_TOOL 0
#define NX_SDK_HAS_UDP 0
#define NX_SDK_HAS_FILE_EDIT 0
#define NX_SDK_HAS_LSEEK 1
#define NX_SDK_RTC_IS_FLOAT 0
#elif NX_SDK_FAMILY == NX_FAMILY_OLDER
#define NX_SDK_HAS_SYSTEM_PRM 0
#define NX_SDK_HAS_SYS_VERSION 0
#define NX_SDK_HAS_APP_INFO 0
#define NX_SDK_HAS_EXRCS_MOVE 0
#define NX_SDK_HAS_MEI_MOVE 1
#define NX_SDK_HAS_SKILL 1
#define NX_SDK_HAS_SET_TOOL 1
#define NX_SDK_HAS_UDP 0
#define NX_SDK_HAS_FILE_EDIT 0
#define NX_SDK_HAS_LSEEK 1
#define NX_SDK_RTC_IS_FLOAT 0
#else
#error "unknown NX_SDK_FAMILY"
#endif

/* ---- scalar types ---------------------------------------------------------------------------- */
typedef int32_t BOOL;
typedef int32_t STATUS;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef int16_t SHORT;
typedef uint16_t USHORT;
typedef uint16_t UINT16;
typedef uint8_t UCHAR;
typedef int32_t INT32;
typedef uint32_t UINT32;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
#ifndef OK
#define OK 0
#endif
#ifndef ERROR
#define ERROR (-1)
#endif

/* A task argument is wide enough for a record address on every build. */
typedef intptr_t NX_TASK_ARG;
typedef void (*NX_TASK_ENTRY)(NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG,
                              NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG);

typedef struct nx_semaphore *SEM_ID;
#define SEM_EMPTY 0
#define SEM_FULL 1
#define SEM_Q_FIFO 0

/* ---- control-group ids -------------------------------------------------------------------- */
typedef int NX_GRP_ID_TYPE;
#define NX_GRP_ID_NONE (-1)
#if !NX_SDK_ALL_CALLS && NX_SDK_FAMILY == NX_FAMILY_POWERPC
/* R1..R4 = 0..3, B1..B4 = 4..7, S1..S3 = 8..10 */
#define NX_GRP_ID_R1 0
#define NX_GRP_ID_B1 4
#define NX_GRP_ID_S1 8
#define NX_GRP_ID_COUNT 11
#else
/* R1..R8 = 0..7, B1..B8 = 8..15, S1..S24 = 16..39 */
#define NX_GRP_ID_R1 0
#define NX_GRP_ID_B1 8
#define NX_GRP_ID_S1 16
#define NX_GRP_ID_COUNT 40
#endif
#define NX_MAX_AXES 8      /* pulse values per group */
#define NX_GRP_ROWS 40     /* rows of the servo-feedback tables */

/* ---- socket option numbers as the controller's socket library numbers them -------------- */
#define NX_SOL_SOCKET 0xFFFF
#define NX_SO_KEEPALIVE 0x0008
#define NX_SO_BROADCAST 0x0020
#define NX_IPPROTO_TCP 6
#define NX_TCP_NODELAY 1

/* ---- records ----------------------------------------------------------------------------------- */
typedef struct {
    UINT32 PrmKind; /* parameter class */
    UINT32 PrmGrpNo;
    UINT32 PrmNo;
} NX_GET_SYS_PRM_SEND_DATA;

/* Parameter classes (PrmKind). */
#define NX_PRM_S1CxG 0
#define NX_PRM_FD 7
#define NX_PRM_S1D 9
#define NX_PRM_S3D 11
#define NX_PRM_SVxG 14
#define NX_PRM_RCxG 17
#define NX_PRM_ROxG 18
#define NX_PRM_MFxG 21

typedef struct {
    char sys_version[22];
    char reserved[3];
} NX_SYS_VERSION_NO_RSP_DATA;

typedef struct {
    char AppName[32];
    char Version[32];
    char Comment[64];
    char reserved[32];
} NX_APPINFO_SEND_DATA;

typedef struct {
    USHORT err_no;
    USHORT reserved[3];
} NX_STD_RSP_DATA;

typedef struct {
    ULONG ulAddr;
} NX_IO_INFO;

typedef struct {
    ULONG ulAddr;
    ULONG ulValue;
} NX_IO_DATA;

typedef struct {
    SHORT sServoPower; /* 1 on, 0 off */
    SHORT reserved;
} NX_SERVO_POWER_SEND_DATA;

typedef struct {
    SHORT sTaskNo;
    char cJobName[33];
} NX_START_JOB_SEND_DATA;

typedef struct {
    SHORT sIsAlarm; /* bit value 2: an alarm is active; bit value 1: an error is active */
    SHORT reserved;
} NX_ALARM_STATUS_RSP_DATA;

#define NX_MAX_ALARMS 4
typedef struct {
    USHORT usErrorNo;
    USHORT usErrorData;
    USHORT usAlarmNum;
    struct {
        USHORT usAlarmNo[NX_MAX_ALARMS];
        USHORT usAlarmData[NX_MAX_ALARMS];
    } AlarmData;
} NX_ALARM_CODE_RSP_DATA;

typedef struct {
    SHORT sCtrlGrp; /* group id */
    SHORT reserved;
} NX_CTRL_GRP_SEND_DATA;

typedef struct {
    LONG lPos[NX_MAX_AXES];
} NX_PULSE_POS_RSP_DATA;

/* Servo feedback: velocity in 0.1 pulse/s, row = group number; torque row = group id. */
typedef LONG NX_GRP_AXES_T[NX_GRP_ROWS][NX_MAX_AXES];
#define TRQ_PERCENTAGE 0
#define TRQ_NEWTON_METER 1
typedef struct {
    INT32 unit;
    LONG data[NX_GRP_ROWS][NX_MAX_AXES]; /* 1e-6 N*m with TRQ_NEWTON_METER */
} NX_TRQ_CTL_VAL;

typedef struct {
    SHORT sRobotNo;
    SHORT sToolNo;
} NX_SET_TOOL_NO_SEND_DATA;

/* Increment move: tag byte 0 = axis mask, 2 = tool, 3 = frame, 4 = user. */
#define NX_MAX_MOVE_GROUPS 4
typedef struct {
    UCHAR data[8];
} NX_POS_TAG;
typedef struct {
    NX_POS_TAG pos_tag;
    LONG pos[NX_MAX_AXES];
} NX_GRP_POS_INFO;
typedef struct {
    UINT32 ctrl_grp;   /* bit g: group index g moves */
    UINT32 m_ctrl_grp;
    UINT32 s_ctrl_grp;
    NX_GRP_POS_INFO grp_pos_info[NX_MAX_MOVE_GROUPS];
    UINT32 ei_ctrl_grp;
} NX_EXPOS_DATA;
#define NX_MOVE_FRAME_PULSE 0x80

/* Skill command record: class at byte 0, kind at byte 4, text from byte 16. */
#define NX_SKILL_TEXT_LEN 260
typedef struct {
    INT32 cmdClass; /* 0 = a skill command */
    INT32 kind;     /* 1 = a text from the robot job, 2 = withdraw */
    UCHAR reserved[8];
    char text[NX_SKILL_TEXT_LEN];
} NX_SKILL_CMD_DATA;

/* ---- widths and layouts the driver relies on, on every build (32-bit controllers included) --- */
#ifdef __cplusplus
#define NX_STATIC_ASSERT(cond, text) static_assert(cond, text)
#else
#define NX_STATIC_ASSERT(cond, text) _Static_assert(cond, text)
#endif
NX_STATIC_ASSERT(sizeof(LONG) == 4 && sizeof(ULONG) == 4 && sizeof(BOOL) == 4 &&
                     sizeof(STATUS) == 4 && sizeof(INT32) == 4 && sizeof(UINT32) == 4,
                 "LONG, ULONG, BOOL, STATUS, INT32 and UINT32 are 32 bits, never C long");
NX_STATIC_ASSERT(sizeof(SHORT) == 2 && sizeof(USHORT) == 2 && sizeof(UINT16) == 2 &&
                     sizeof(UCHAR) == 1,
                 "SHORT and USHORT are 16 bits, UCHAR one byte");
NX_STATIC_ASSERT(sizeof(NX_TASK_ARG) == sizeof(void *), "a task argument holds a record address");
NX_STATIC_ASSERT(sizeof(NX_SKILL_CMD_DATA) == 276, "skill record is 276 bytes");
NX_STATIC_ASSERT(offsetof(NX_SKILL_CMD_DATA, cmdClass) == 0 && offsetof(NX_SKILL_CMD_DATA, kind) == 4 &&
                     offsetof(NX_SKILL_CMD_DATA, text) == 16,
                 "skill record: class at byte 0, kind at byte 4, text from byte 16");
NX_STATIC_ASSERT(sizeof(NX_GET_SYS_PRM_SEND_DATA) == 12 &&
                     offsetof(NX_GET_SYS_PRM_SEND_DATA, PrmKind) == 0 &&
                     offsetof(NX_GET_SYS_PRM_SEND_DATA, PrmGrpNo) == 4 &&
                     offsetof(NX_GET_SYS_PRM_SEND_DATA, PrmNo) == 8,
                 "parameter request is three words: class, group, number");
NX_STATIC_ASSERT(sizeof(((NX_SYS_VERSION_NO_RSP_DATA *)0)->sys_version) == 22 &&
                     offsetof(NX_SYS_VERSION_NO_RSP_DATA, reserved) == 22 &&
                     sizeof(NX_SYS_VERSION_NO_RSP_DATA) == 25,
                 "version answer: 22 characters of version text, then 3 reserved");
NX_STATIC_ASSERT(sizeof(NX_PULSE_POS_RSP_DATA) == 4 * NX_MAX_AXES,
                 "a pulse position is one 32-bit word per axis");
NX_STATIC_ASSERT(sizeof(NX_GRP_AXES_T) == 4 * NX_GRP_ROWS * NX_MAX_AXES,
                 "servo feedback velocities are 32-bit words");
#undef NX_STATIC_ASSERT

/* SDK error numbers returned in err_no. */
#define NX_ERR_IN_OPERATION 0x2010
#define NX_ERR_HOLD_PP 0x2030
#define NX_ERR_HOLD_EXTERNAL 0x2040
#define NX_ERR_HOLD_COMMAND 0x2050
#define NX_ERR_ALARM 0x2060
#define NX_ERR_SERVO_OFF 0x2070
#define NX_ERR_WRONG_MODE 0x2080
#define NX_ERR_FILE_BUSY 0x2090
#define NX_ERR_NO_HOME 0x3040
#define NX_ERR_ABSO_RANGE 0x3050
#define NX_ERR_MASTER_JOB 0x3400
#define NX_ERR_JOB_IN_OTHER_TASK 0x3410
#define NX_ERR_JOB_NOT_FOUND 0x4040
#define NX_ERR_DATA_RANGE 0x5200

/* Increment-move results. */
#define NX_MOVE_NOT_READY (-1)
#define NX_MOVE_BAD_DATA (-3)
#define NX_MOVE_PFL_ACTIVE (-19)
#define NX_MOVE_ENERGY_SAVING (-20)

/* ---- calls ------------------------------------------------------------------------------------- */
#ifdef __cplusplus
extern "C" {
#endif

/* module entry, defined by the driver module */
void nxUsrRoot(int arg1, int arg2, int arg3, int arg4, int arg5, int arg6, int arg7, int arg8,
               int arg9, int arg10);
void _nxExitUsrRoot(void);

/* tasks and time */
int nxCreateTask(int priority, int stackSize, NX_TASK_ENTRY entry, NX_TASK_ARG arg1,
                 NX_TASK_ARG arg2, NX_TASK_ARG arg3, NX_TASK_ARG arg4, NX_TASK_ARG arg5,
                 NX_TASK_ARG arg6, NX_TASK_ARG arg7, NX_TASK_ARG arg8, NX_TASK_ARG arg9,
                 NX_TASK_ARG arg10);
int nxDeleteTask(int tid);
int nxTaskDelay(int ticks);
#if !NX_SDK_ALL_CALLS
#if NX_SDK_RTC_IS_FLOAT
float nxGetRtc(void); /* milliseconds per tick */
#else
int nxGetRtc(void); /* milliseconds per tick */
#endif
#endif

/* locks and the interpolation clock */
SEM_ID nxSemBCreate(int options, int initialState);
int nxSemTake(SEM_ID sem, int timeoutTicks);
int nxSemGive(SEM_ID sem);
int nxClkAnnounce(int clock);

/* sockets: BSD semantics, negative on failure */
int nxSocket(int domain, int type, int protocol);
int nxBind(int sd, struct sockaddr *addr, int addrLen);
int nxListen(int sd, int backlog);
int nxSelect(int width, fd_set *readFds, fd_set *writeFds, fd_set *exceptFds,
             struct timeval *timeout);
int nxAccept(int sd, struct sockaddr *addr, int *addrLen);
int nxRecv(int sd, char *buf, int len, int flags);
int nxSend(int sd, const char *buf, int len, int flags);
int nxSetsockopt(int sd, int level, int optName, char *optVal, int optLen);
int nxClose(int fd);
#if NX_SDK_HAS_UDP
int nxSendTo(int sd, const char *buf, int len, int flags, struct sockaddr *to, int toLen);
int nxNICData(int nic, ULONG *ipAddrBe, ULONG *subnetMaskBe, UCHAR macAddr[6], ULONG *gatewayBe);
#endif

/* I/O */
int nxReadIO(NX_IO_INFO *addrs, USHORT *values, int count);
int nxWriteIO(NX_IO_DATA *data, int count);

/* alarms and errors */
int nxSetAlarm(SHORT alarmNo, const char *text, UCHAR subCode);
int nxGetAlarmStatus(NX_ALARM_STATUS_RSP_DATA *rsp);
int nxGetAlarmCode(NX_ALARM_CODE_RSP_DATA *rsp);
int nxResetAlarm(NX_STD_RSP_DATA *rsp);
int nxCancelError(NX_STD_RSP_DATA *rsp);

/* servo, job, tool */
int nxSetServoPower(NX_SERVO_POWER_SEND_DATA *send, NX_STD_RSP_DATA *rsp);
int nxStartJob(NX_START_JOB_SEND_DATA *send, NX_STD_RSP_DATA *rsp);
#if NX_SDK_HAS_SET_TOOL
int nxSetToolNo(NX_SET_TOOL_NO_SEND_DATA *send, NX_STD_RSP_DATA *rsp);
#endif

/* positions and feedback */
int nxGetPulsePos(NX_CTRL_GRP_SEND_DATA *send, NX_PULSE_POS_RSP_DATA *rsp);
int nxGetFBPulsePos(NX_CTRL_GRP_SEND_DATA *send, NX_PULSE_POS_RSP_DATA *rsp);
int nxSvsGetVelTrqFb(NX_GRP_AXES_T *velocity, NX_TRQ_CTL_VAL *torque);
int nxCtrlGrpId2GrpNo(NX_GRP_ID_TYPE grpId);

/* motion */
#if NX_SDK_HAS_EXRCS_MOVE
int nxExRcsIncrementMove(NX_EXPOS_DATA *moveData);
#endif
#if NX_SDK_HAS_MEI_MOVE
int nxMeiIncrementMove(int skillId, NX_EXPOS_DATA *moveData);
#endif

/* parameters and version */
#if NX_SDK_HAS_SYSTEM_PRM
int nxGetSystemPrm(NX_GET_SYS_PRM_SEND_DATA *req, LONG *values, int count);
#endif
#if NX_SDK_HAS_SYS_VERSION
int nxGetSysVersionNo(NX_SYS_VERSION_NO_RSP_DATA *rsp);
#endif
#if NX_SDK_HAS_APP_INFO
int nxApplicationInfoNotify(NX_APPINFO_SEND_DATA *send, NX_STD_RSP_DATA *rsp);
#endif

/* files on the controller drives ("NXRAM1:", "NXUSB0") */
int nxSaveFile(int dev, const char *dir, const char *name);
int nxOpen(const char *path, int flags, int mode);
int nxRead(int fd, char *buf, int count);
int nxRemove(const char *path);
#if NX_SDK_HAS_FILE_EDIT
int nxLoadFile(int dev, const char *dir, const char *name);
int nxCreate(const char *path, int mode);
int nxWrite(int fd, const char *buf, int count);
int nxRename(const char *oldPath, const char *newPath);
#endif
#if NX_SDK_HAS_LSEEK
int nxLseek(int fd, int offset, int whence);
#endif

/* memory */
void *nxMalloc(size_t size);
void nxFree(void *block);

/* skill commands */
#if NX_SDK_HAS_SKILL
int nxReceiveSkillCommand(int skillId, NX_SKILL_CMD_DATA *rec);
int nxEndSkillCommandProcess(int skillId, NX_SKILL_CMD_DATA *rec);
#endif

/* parameter tables exported by the controller: one byte per parameter number, except s3ds */
extern UCHAR *s1ds;
extern UCHAR *s2cs;
extern UCHAR *irs;
extern UCHAR *fds;
extern UINT32 *s3ds;

#ifdef __cplusplus
}
#endif

#endif /* NX_SDK_H */
