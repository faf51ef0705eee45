/* speedFeedback.cpp - speed-feedback registers and the "SC.PRM" edit that switches them on (GP_).
 *
 * Contract.
 * - GP_translateS1cxgParameterFromHalcToQirn maps an S1CxG number of the previous numbering to
 *   the current one (with VELKOR_TRANSLATE_S1C_NUMBERS; else the number is used as given).
 * - GP_getFeedbackSpeedMRegisterAddresses fills the caller's JOINT_FEEDBACK_SPEED_ADDRESSES of one
 *   group from S1CxG 335 (the switch, 2 = on) and the eight register numbers R(k) at
 *   translate(784) + k: the low word of axis k is M register R(k) at I/O address
 *   1000000 + R(k), the high word the next one. A group whose switch is off is switched on
 *   through GP_activateSpeedFeedbackParameters when the caller asks for it; the caller may also
 *   demand the controller's restart, which raises alarm 8001 "Speed FB enabled, reboot now."
 *   (sub-code 10) and parks the calling task for good.
 * - GP_activateSpeedFeedbackParameters has the controller save "SC.PRM" to its RAM drive,
 *   rewrites the group's S1CxG section (switch 2, registers 50 + 16 * ctrlGrp + 2k) into a new
 *   "NXRAM1:0\SC.PRM", has the controller load it and removes its files again. The new values
 *   take effect at the controller's next start. A refused file is copied to
 *   "NXUSB0\DebugSCPrm.txt" for the service engineer.
 * - Console lines (each ending in a line feed): "Speed Feedback registers enabled (OK).",
 *   "Speed Feedback registers NOT enabled.", "Attempting to activate Speed Feedback
 *   registers...", "Speed Feedback registers not available on this controller model..." and
 *   the activation's error texts 1 to 7 ("Failed to activate the Speed Feedback registers.
 *   Contact Dorvane, tell them your application and also error code 'n'.").
 * - Settings: VELKOR_TRANSLATE_S1C_NUMBERS, VELKOR_SPEED_FB_ACTIVATION (the builds without it
 *   have no registers: the activation fails at once and the getter reports them unavailable).
 * - Results: the getter returns 0 when the record is valid, 1 on a read error or a failed
 *   activation; the activation returns TRUE exactly when the controller accepted the file.
 *
 * The edit works on the bytes of one read of up to 50000 bytes and never looks past them. The
 * group's header line and every data line down to the last rewritten one must lie there, each
 * ending in a line break within those bytes (a break that ends the read in a CR may go on with a
 * LF not read, so it does not count). A line the edit rewrites must hold at least ten values; the
 * values behind the tenth stay as they are. The lines it copies are copied as they stand, but
 * none of them may be a section header ("///"): the section would end before a line to rewrite.
 * Otherwise the edit fails with error 5 before anything is written. Line breaks from the header on
 * are written as CR LF (a run of CR and LF counts as one). Every write is checked: a short one
 * fails the edit with error 6, and the controller is never asked to load an incomplete file.
 * Waits are in ticks of the length nxGetRtc reports; a length of 0 counts as 1 ms.
 */
#include "velkor_config.h"
#include "nx_port.h"
#include "getParameters.h"

#include <limits.h>

/* ---- private constants and helpers ------------------------------------------------------------ */
#define SF_SWITCH_PRM 335            /* S1CxG: the speed-feedback switch */
#define SF_FIRST_REGISTER_PRM 784    /* S1CxG: register number of axis 0 (previous numbering) */
#define SF_SWITCH_ON 2
#define SF_M_REGISTER_IO_BASE 1000000u /* I/O address of M register 0 */
#define SF_REBOOT_ALARM 8001
#define SF_REBOOT_ALARM_SUB_CODE 10
#define SF_PARK_TICKS 10000

#if VELKOR_SPEED_FB_ACTIVATION
#define SF_FILE_NAME "SC.PRM"
#define SF_FILE_PATH "NXRAM1:0\\SC.PRM"
#define SF_SOURCE_PATH "NXRAM1:0\\SC_TEMP.PRM"
#define SF_DEBUG_COPY_PATH "NXUSB0\\DebugSCPrm.txt"
#define SF_RAM_DRIVE 1               /* nxSaveFile / nxLoadFile: the RAM drive */
#define SF_BUFFER_SIZE 50000
#define SF_SAVE_RETRY_MS 1000
#define SF_VALUES_PER_LINE 10
#define SF_HEADER_MARK "///"         /* a section header line begins with it */
#define SF_NUMBER_TEXT_SIZE 16

/* Error codes of the activation, printed in its failure text. */
#define SF_ERR_RENAME 1
#define SF_ERR_OPEN_SOURCE 2
#define SF_ERR_CREATE 3
#define SF_ERR_NO_MEMORY 4
#define SF_ERR_SECTION 5
#define SF_ERR_WRITE 6
#define SF_ERR_REFUSED 7

/* What the edit puts into the group's section. */
typedef struct {
    int ctrlGrp;
    int switchPrm;        /* parameter that becomes SF_SWITCH_ON */
    int firstRegisterPrm; /* parameters firstRegisterPrm .. + 7 get the register numbers */
} SF_EDIT;

/* Where the edit's lines lie in the bytes read. */
typedef struct {
    int header;    /* first byte of the section header */
    int lastLine;  /* number of the last data line that is rewritten */
    int tail;      /* first byte after the line break of that line */
} SF_SECTION;

static void prvPrintActivationError(int code);
static int prvTicksForMs(int ms);
static int prvRegisterNumber(int ctrlGrp, int axis);
static BOOL prvFindSection(const char *text, int length, const SF_EDIT *edit, SF_SECTION *section);
static BOOL prvNextLine(const char *text, int length, int pos, int *end, int *next);
static int prvFindText(const char *text, int length, const char *wanted);
static BOOL prvIsLineBreak(char c);
static BOOL prvIsRewrittenLine(int lineNo, const SF_EDIT *edit);
static BOOL prvWriteEditedFile(int fdSource, int fdTarget, char *buffer, int bytesRead,
                               const SF_EDIT *edit, const SF_SECTION *section);
static BOOL prvWriteDataLine(int fd, const char *line, int length, int lineNo, const SF_EDIT *edit);
static BOOL prvWriteAll(int fd, const char *data, int length);
static void prvCopyToDebugFile(char *buffer);
#endif

/* ---- GP_translateS1cxgParameterFromHalcToQirn ------------------------------------------------- */
int GP_translateS1cxgParameterFromHalcToQirn(int parameterNumber)
{
#if VELKOR_TRANSLATE_S1C_NUMBERS
    if (parameterNumber > 399)
    {
        /* blocks of eight numbers from 400 on move to blocks of ten from 800 on; numbers too
         * large for the result keep the largest int */
        long long translated = ((long long)parameterNumber - 400) / 8 * 10 + 800;
        return (translated > INT_MAX) ? INT_MAX : (int)translated;
    }
#endif
    return parameterNumber;
}

/* ---- GP_activateSpeedFeedbackParameters ------------------------------------------------------- */
BOOL GP_activateSpeedFeedbackParameters(int ctrlGrp)
{
#if VELKOR_SPEED_FB_ACTIVATION
    SF_EDIT edit;
    SF_SECTION section;
    char *buffer;
    int fdSource, fdTarget;
    int bytesRead;
    BOOL result;

    edit.ctrlGrp = ctrlGrp;
    edit.switchPrm = GP_translateS1cxgParameterFromHalcToQirn(SF_SWITCH_PRM);
    edit.firstRegisterPrm = GP_translateS1cxgParameterFromHalcToQirn(SF_FIRST_REGISTER_PRM);

    /* leftovers of an earlier run */
    nxRemove(SF_FILE_PATH);
    nxRemove(SF_SOURCE_PATH);

    /* the controller's current file; a busy answer is tried once more a second later, and a
     * save that still fails shows up as a failed rename */
    if (nxSaveFile(SF_RAM_DRIVE, "", SF_FILE_NAME) == NX_ERR_FILE_BUSY)
    {
        nxTaskDelay(prvTicksForMs(SF_SAVE_RETRY_MS));
        nxSaveFile(SF_RAM_DRIVE, "", SF_FILE_NAME);
    }

    if (nxRename(SF_FILE_PATH, SF_SOURCE_PATH) == -1)
    {
        prvPrintActivationError(SF_ERR_RENAME);
        return FALSE;
    }
    nxRemove(SF_FILE_PATH);

    fdSource = nxOpen(SF_SOURCE_PATH, 0, 0);
    if (fdSource < 0)
    {
        prvPrintActivationError(SF_ERR_OPEN_SOURCE);
        return FALSE;
    }
    fdTarget = nxCreate(SF_FILE_PATH, 1);
    if (fdTarget < 0)
    {
        nxClose(fdSource);
        nxRemove(SF_SOURCE_PATH);
        prvPrintActivationError(SF_ERR_CREATE);
        return FALSE;
    }
    buffer = (char *)nxMalloc(SF_BUFFER_SIZE);
    if (buffer == NULL)
    {
        nxClose(fdSource);
        nxClose(fdTarget);
        nxRemove(SF_FILE_PATH);
        nxRemove(SF_SOURCE_PATH);
        prvPrintActivationError(SF_ERR_NO_MEMORY);
        return FALSE;
    }

    result = TRUE;
    memset(buffer, 0, SF_BUFFER_SIZE);
    bytesRead = nxRead(fdSource, buffer, SF_BUFFER_SIZE);
    if (bytesRead < 0)
        bytesRead = 0;

    if (!prvFindSection(buffer, bytesRead, &edit, &section))
    {
        result = FALSE;
        nxClose(fdSource);
        nxClose(fdTarget);
        prvPrintActivationError(SF_ERR_SECTION);
    }
    else if (!prvWriteEditedFile(fdSource, fdTarget, buffer, bytesRead, &edit, &section))
    {
        result = FALSE;
        nxClose(fdSource);
        nxClose(fdTarget);
        prvPrintActivationError(SF_ERR_WRITE);
    }
    else
    {
        nxClose(fdSource);
        nxClose(fdTarget);
        result = (nxLoadFile(SF_RAM_DRIVE, "", SF_FILE_NAME) == 0) ? TRUE : FALSE;
        if (!result)
        {
            prvPrintActivationError(SF_ERR_REFUSED);
            prvCopyToDebugFile(buffer);
        }
    }

    nxRemove(SF_FILE_PATH);
    nxRemove(SF_SOURCE_PATH);
    nxFree(buffer);
    return result;
#else
    (void)ctrlGrp;
    return FALSE;
#endif
}

/* ---- GP_getFeedbackSpeedMRegisterAddresses ---------------------------------------------------- */
STATUS GP_getFeedbackSpeedMRegisterAddresses(int ctrlGrp, BOOL bActivateIfNotEnabled,
                                             BOOL bForceRebootAfterActivation,
                                             JOINT_FEEDBACK_SPEED_ADDRESSES *registerAddresses)
{
#if VELKOR_SPEED_FB_ACTIVATION
    NX_GET_SYS_PRM_SEND_DATA records[GP_AXES_PER_GROUP + 1];
    LONG values[GP_AXES_PER_GROUP + 1];
    int firstRegisterPrm = GP_translateS1cxgParameterFromHalcToQirn(SF_FIRST_REGISTER_PRM);
    int axis;

    memset(registerAddresses, 0, sizeof(*registerAddresses));

    /* the eight register numbers, then the switch, in one read */
    for (axis = 0; axis < GP_AXES_PER_GROUP; axis++)
    {
        records[axis].PrmKind = NX_PRM_S1CxG;
        records[axis].PrmGrpNo = (UINT32)ctrlGrp + 1u;
        records[axis].PrmNo = (UINT32)(firstRegisterPrm + axis);
    }
    records[GP_AXES_PER_GROUP].PrmKind = NX_PRM_S1CxG;
    records[GP_AXES_PER_GROUP].PrmGrpNo = (UINT32)ctrlGrp + 1u;
    records[GP_AXES_PER_GROUP].PrmNo = (UINT32)GP_translateS1cxgParameterFromHalcToQirn(SF_SWITCH_PRM);
    if (gp_readParameterBatch(records, values, GP_AXES_PER_GROUP + 1) != 0)
        return 1;

    registerAddresses->bFeedbackSpeedEnabled = (values[GP_AXES_PER_GROUP] == SF_SWITCH_ON) ? TRUE : FALSE;
    if (registerAddresses->bFeedbackSpeedEnabled)
    {
        puts("Speed Feedback registers enabled (OK).");
    }
    else if (!bActivateIfNotEnabled)
    {
        puts("Speed Feedback registers NOT enabled.");
        return 0;
    }
    else
    {
        puts("Attempting to activate Speed Feedback registers...");
        if (!GP_activateSpeedFeedbackParameters(ctrlGrp))
            return 1;
        if (bForceRebootAfterActivation)
        {
            /* the new values count only after a restart: stop start-up here for good */
            nxSetAlarm(SF_REBOOT_ALARM, "Speed FB enabled, reboot now.", SF_REBOOT_ALARM_SUB_CODE);
            for (;;)
                nxTaskDelay(SF_PARK_TICKS);
        }
        /* without the restart the record keeps the registers read before the edit */
    }

    for (axis = 0; axis < GP_AXES_PER_GROUP; axis++)
    {
        registerAddresses->cioAddressForAxis[axis][0] = (UINT32)values[axis] + SF_M_REGISTER_IO_BASE;
        registerAddresses->cioAddressForAxis[axis][1] = (UINT32)values[axis] + SF_M_REGISTER_IO_BASE + 1u;
    }
    return 0;
#else
    (void)ctrlGrp;
    (void)bActivateIfNotEnabled;
    (void)bForceRebootAfterActivation;
    memset(registerAddresses, 0, sizeof(*registerAddresses));
    puts("Speed Feedback registers not available on this controller model...");
    return 1;
#endif
}

#if VELKOR_SPEED_FB_ACTIVATION
/* ---- private helpers --------------------------------------------------------------------------- */

/* Prints the activation's failure text with its code. */
static void prvPrintActivationError(int code)
{
    printf("Failed to activate the Speed Feedback registers. Contact Dorvane, tell them your "
           "application and also error code '%d'.\n",
           code);
}

/* ------------------------------------------------------------------------------------------------ */
/* Milliseconds as whole controller ticks. The tick length is a float or a whole number,
 * depending on the SDK; either way the division drops the fraction. A length that reads as 0
 * (or less) counts as 1 ms. */
static int prvTicksForMs(int ms)
{
    float tickMs = nxGetRtc();
    if (tickMs <= 0.0f)
        tickMs = 1.0f;
    return (int)((float)ms / tickMs);
}

/* ------------------------------------------------------------------------------------------------ */
/* The register number the activation gives the low word of an axis: group 0 uses 50 to 65,
 * group 1 66 to 81, and so on. */
static int prvRegisterNumber(int ctrlGrp, int axis)
{
    return (ctrlGrp * GP_AXES_PER_GROUP + axis + 25) * 2;
}

/* ------------------------------------------------------------------------------------------------ */
/* Finds the group's section header ("///S1C<ctrlGrp + 1>G") in the bytes read and checks that
 * every data line down to the last one the edit rewrites lies there, complete, that the lines to
 * rewrite hold at least ten values and that no line before them is the next section's header.
 * FALSE when it does not. */
static BOOL prvFindSection(const char *text, int length, const SF_EDIT *edit, SF_SECTION *section)
{
    char header[32];
    int lineNo, pos, end, next, i, commas;

    sprintf(header, "///S1C%ldG", (long)edit->ctrlGrp + 1);
    section->header = prvFindText(text, length, header);
    if (section->header < 0)
        return FALSE;
    section->lastLine = (edit->firstRegisterPrm + GP_AXES_PER_GROUP - 1) / SF_VALUES_PER_LINE;
    if (edit->switchPrm / SF_VALUES_PER_LINE > section->lastLine)
        section->lastLine = edit->switchPrm / SF_VALUES_PER_LINE;

    if (!prvNextLine(text, length, section->header, &end, &next))
        return FALSE;
    for (lineNo = 0; lineNo <= section->lastLine; lineNo++)
    {
        pos = next;
        if (!prvNextLine(text, length, pos, &end, &next))
            return FALSE;
        /* the next section's header means this section ends too early */
        if (end - pos >= (int)strlen(SF_HEADER_MARK) &&
            memcmp(text + pos, SF_HEADER_MARK, strlen(SF_HEADER_MARK)) == 0)
            return FALSE;
        if (!prvIsRewrittenLine(lineNo, edit))
            continue;
        commas = 0;
        for (i = pos; i < end; i++)
            commas += (text[i] == ',') ? 1 : 0;
        if (commas < SF_VALUES_PER_LINE - 1)
            return FALSE;
    }
    section->tail = next;
    return TRUE;
}

/* ------------------------------------------------------------------------------------------------ */
/* The line that starts at pos: *end is its first CR or LF, *next the first byte after the run
 * of CR and LF behind it. FALSE when the line does not end within the bytes read, or when its
 * line break reaches the end of a full buffer with a CR (its LF may follow in bytes not read).
 * A break that ends a full buffer with its LF is complete: the bytes not read are copied after
 * it as they are. */
static BOOL prvNextLine(const char *text, int length, int pos, int *end, int *next)
{
    int i = pos;
    while (i < length && !prvIsLineBreak(text[i]))
        i++;
    if (i >= length)
        return FALSE;
    *end = i;
    while (i < length && prvIsLineBreak(text[i]))
        i++;
    if (i == length && length == SF_BUFFER_SIZE && text[length - 1] == '\r')
        return FALSE;
    *next = i;
    return TRUE;
}

/* ------------------------------------------------------------------------------------------------ */
/* Offset of the first occurrence of wanted in text[0 .. length), or -1. */
static int prvFindText(const char *text, int length, const char *wanted)
{
    int wantedLength = (int)strlen(wanted);
    int pos;
    for (pos = 0; pos + wantedLength <= length; pos++)
    {
        if (memcmp(text + pos, wanted, (size_t)wantedLength) == 0)
            return pos;
    }
    return -1;
}

/* ------------------------------------------------------------------------------------------------ */
static BOOL prvIsLineBreak(char c)
{
    return (c == '\r' || c == '\n') ? TRUE : FALSE;
}

/* ------------------------------------------------------------------------------------------------ */
/* TRUE for the data lines the edit rewrites: the switch's line and the lines of the eight
 * register numbers (two when the block crosses a line end). */
static BOOL prvIsRewrittenLine(int lineNo, const SF_EDIT *edit)
{
    return (lineNo == edit->switchPrm / SF_VALUES_PER_LINE ||
            (lineNo >= edit->firstRegisterPrm / SF_VALUES_PER_LINE &&
             lineNo <= (edit->firstRegisterPrm + GP_AXES_PER_GROUP - 1) / SF_VALUES_PER_LINE))
               ? TRUE
               : FALSE;
}

/* ------------------------------------------------------------------------------------------------ */
/* Writes the new file: the bytes before the section unchanged, the header line, the data lines
 * down to the last rewritten one (each followed by CR LF), the rest of the bytes read, and then
 * the rest of the source in chunks through the buffer. FALSE at the first write that falls
 * short, or when the source cannot be read to its end. */
static BOOL prvWriteEditedFile(int fdSource, int fdTarget, char *buffer, int bytesRead,
                               const SF_EDIT *edit, const SF_SECTION *section)
{
    int lineNo, pos, end, next, chunk;

    if (!prvWriteAll(fdTarget, buffer, section->header))
        return FALSE;
    prvNextLine(buffer, bytesRead, section->header, &end, &next);
    if (!prvWriteAll(fdTarget, buffer + section->header, end - section->header) ||
        !prvWriteAll(fdTarget, "\r\n", 2))
    {
        return FALSE;
    }
    for (lineNo = 0; lineNo <= section->lastLine; lineNo++)
    {
        pos = next;
        prvNextLine(buffer, bytesRead, pos, &end, &next);
        if (prvIsRewrittenLine(lineNo, edit))
        {
            if (!prvWriteDataLine(fdTarget, buffer + pos, end - pos, lineNo, edit))
                return FALSE;
        }
        else if (!prvWriteAll(fdTarget, buffer + pos, end - pos))
            return FALSE;
        if (!prvWriteAll(fdTarget, "\r\n", 2))
            return FALSE;
    }
    if (!prvWriteAll(fdTarget, buffer + section->tail, bytesRead - section->tail))
        return FALSE;

    /* the file beyond the first read, unchanged */
    for (;;)
    {
        chunk = nxRead(fdSource, buffer, SF_BUFFER_SIZE);
        if (chunk == 0)
            return TRUE;
        if (chunk < 0 || !prvWriteAll(fdTarget, buffer, chunk))
            return FALSE;
    }
}

/* ------------------------------------------------------------------------------------------------ */
/* Writes a data line the edit rewrites (without its line break): its comma-separated values are
 * copied byte for byte, except the switch, which becomes 2, and the eight register numbers, which
 * become the activation's numbers; values behind the tenth are copied too. */
static BOOL prvWriteDataLine(int fd, const char *line, int length, int lineNo, const SF_EDIT *edit)
{
    char number[SF_NUMBER_TEXT_SIZE];
    int copiedUpTo = 0; /* bytes of the line already written */
    int fieldStart = 0;
    int column, fieldEnd, prmNo;
    BOOL replace;

    for (column = 0; column < SF_VALUES_PER_LINE; column++)
    {
        fieldEnd = fieldStart;
        while (fieldEnd < length && line[fieldEnd] != ',')
            fieldEnd++;
        prmNo = lineNo * SF_VALUES_PER_LINE + column;
        replace = TRUE;
        if (prmNo == edit->switchPrm)
            sprintf(number, "%d", SF_SWITCH_ON);
        else if (prmNo >= edit->firstRegisterPrm &&
                 prmNo < edit->firstRegisterPrm + GP_AXES_PER_GROUP)
            sprintf(number, "%d", prvRegisterNumber(edit->ctrlGrp, prmNo - edit->firstRegisterPrm));
        else
            replace = FALSE;
        if (replace)
        {
            if (!prvWriteAll(fd, line + copiedUpTo, fieldStart - copiedUpTo) ||
                !prvWriteAll(fd, number, (int)strlen(number)))
            {
                return FALSE;
            }
            copiedUpTo = fieldEnd;
        }
        fieldStart = fieldEnd + 1;
    }
    return prvWriteAll(fd, line + copiedUpTo, length - copiedUpTo);
}

/* ------------------------------------------------------------------------------------------------ */
/* Writes length bytes; TRUE only when all of them were written. Nothing to write is no call. */
static BOOL prvWriteAll(int fd, const char *data, int length)
{
    if (length <= 0)
        return TRUE;
    return (nxWrite(fd, data, length) == length) ? TRUE : FALSE;
}

/* ------------------------------------------------------------------------------------------------ */
/* Copies the refused "SC.PRM" to the USB drive through the buffer. Skipped when either file
 * cannot be opened (no USB stick, say); the copy stops at the first short write. */
static void prvCopyToDebugFile(char *buffer)
{
    int fdFrom, fdTo, chunk;

    fdFrom = nxOpen(SF_FILE_PATH, 0, 0);
    if (fdFrom < 0)
        return;
    fdTo = nxCreate(SF_DEBUG_COPY_PATH, 1);
    if (fdTo >= 0)
    {
        for (;;)
        {
            chunk = nxRead(fdFrom, buffer, SF_BUFFER_SIZE);
            if (chunk <= 0 || !prvWriteAll(fdTo, buffer, chunk))
                break;
        }
        nxClose(fdTo);
    }
    nxClose(fdFrom);
}
#endif
