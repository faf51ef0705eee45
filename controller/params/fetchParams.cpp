/* fetchParams.cpp - parameter-file reader of the file-based builds: GP_fetchParams (GP_).
 *
 * Contract.
 * - GP_fetchParams(tag, begin, size, FILE_NAME, pArray) has the controller save FILE_NAME to its
 *   RAM drive (nxSaveFile with 1 and an empty folder), opens it as
 *   VELKOR_PRM_DRIVE_PREFIX "\" FILE_NAME and reads it in chunks of 4000 bytes. The first line
 *   that contains `tag` anywhere (a plain substring match, so a longer word that holds the tag
 *   counts too) starts the section. Parameter n of the section is value n % 10 of the
 *   (n / 10 + 1)-th line after the tag line; `size` values are read from `begin` on and flow on
 *   into the following lines. Once opened, the file is closed and removed again in every case
 *   (a removal that fails leaves it on the drive).
 * - Arguments outside what a getter passes (a NULL text or array, `begin` < 0, `size` < 1) give 1
 *   at once, with no SDK call. A path that does not fit its 100 bytes is not opened: it counts as
 *   a file that cannot be opened.
 * - Records: none. Working storage lives on the caller's stack: a 4001-byte chunk and a
 *   100-byte path.
 * - Console: "nxSaveFile failed: 0x%X\n" with the save's result.
 * - Alarms, sub-code 0: 8000 "Could not save PARAMETERS file", 8000 "Could not open PARAMETERS
 *   file", and 8001 "Could not delete PARAMETERS file" when the removal after a completed search
 *   fails. A file without the tag, or one that ends too early, fails without an alarm.
 * - Settings: VELKOR_PRM_DRIVE_PREFIX ("NXRAM1:0" or "NXRAM1:"); the file is built only with
 *   VELKOR_HAS_FETCH_PARAMS.
 * - Result: 0 when all `size` values were stored, 1 otherwise. Values stored before a failure
 *   stay in pArray. Nothing is waited for or retried.
 *
 * How the chunks are read. Every read fills par_buff afresh and puts a NUL behind the bytes it
 * got, so searches never run past them.
 * 1. While looking for the tag, each chunk is trimmed to whole lines: the bytes after its last
 *    line feed are cleared and the file is moved back by their number, so the cut line is read
 *    again whole at the start of the next chunk. A chunk without any line feed is cleared whole
 *    and skipped.
 * 2. The line ends after the tag hit are then counted. When the chunk holds no further line
 *    feed, the file is moved back to the first byte after the last line end passed and read
 *    again from there (untrimmed); that re-read counts no line end.
 * 3. The target line is read as a fresh chunk from its first byte and split into tokens: the
 *    first token ends at a comma (leading commas skipped); every later token is separated by
 *    any run of CR, LF, blank, comma and tab, so values run on across line ends.
 */
#include "velkor_config.h"
#include "nx_port.h"
#include "fetchParams.h"

#if !VELKOR_HAS_FETCH_PARAMS
#error "the parameter-file reader belongs only to the builds that read *.PRM files"
#endif

/* ---- private constants and helpers ------------------------------------------------------------ */
#define FP_CHUNK_SIZE 4000     /* bytes per read */
#define FP_PATH_SIZE 100       /* room for the path and its NUL */
#define FP_SAVE_DEVICE 1       /* nxSaveFile: the RAM drive */
#define FP_SEEK_FROM_HERE 1    /* nxLseek: relative to the current position */
#define FP_ALARM_FILE 8000     /* the file cannot be saved or opened */
#define FP_ALARM_DELETE 8001   /* the file cannot be removed */
#define FP_VALUE_MIN (-2147483647L - 1L)
#define FP_VALUE_MAX 2147483647L

static const char gpFirstSeparators[] = ",";
static const char gpLaterSeparators[] = "\r\n ,\t";

static int prvSaveAndOpen(const char *FILE_NAME, char file_path[FP_PATH_SIZE]);
static char *prvFindTagLine(int fd, char *par_buff, const char *tag, int *amountRead);
static char *prvPassLineEnds(int fd, char *par_buff, char *ptrStartOfLine,
                             int lineNumberToStartLooking, int *amountRead);
static int prvStoreValues(char *par_buff, int digit, int size, LONG *pArray);
static int prvReadChunk(int fd, char *par_buff);
static LONG prvTokenValue(const char *token);
static STATUS prvGiveUp(int fd, const char *file_path);

/* ---- GP_fetchParams ---------------------------------------------------------------------------- */
STATUS GP_fetchParams(const char *tag, int begin, int size, const char *FILE_NAME, LONG *pArray)
{
    char par_buff[FP_CHUNK_SIZE + 1];
    char file_path[FP_PATH_SIZE];
    int amountRead;
    int digit;
    int lineNumberToStartLooking;
    char *ptrStartOfLine;
    int rewindAmount;
    int gp_parameters;
    int fd;

    if (tag == NULL || FILE_NAME == NULL || pArray == NULL || begin < 0 || size < 1)
        return 1;

    /* 1. where the values lie */
    digit = begin % 10;
    lineNumberToStartLooking = (begin <= 9) ? 1 : (begin - digit) / 10 + 1;

    /* 2. and 3. the controller writes the file to its RAM drive, and it is opened */
    fd = prvSaveAndOpen(FILE_NAME, file_path);
    if (fd == -1)
        return 1;

    /* 4. find the first line that holds the tag, one trimmed chunk at a time */
    ptrStartOfLine = prvFindTagLine(fd, par_buff, tag, &amountRead);
    if (ptrStartOfLine == NULL)
        return prvGiveUp(fd, file_path);

    /* 5. pass the line ends down to the target line, re-reading when a chunk runs out */
    ptrStartOfLine = prvPassLineEnds(fd, par_buff, ptrStartOfLine, lineNumberToStartLooking,
                                     &amountRead);
    if (ptrStartOfLine == NULL)
        return prvGiveUp(fd, file_path);

    /* 6. read the target line as a fresh chunk from its first byte */
    rewindAmount = (int)(ptrStartOfLine - par_buff) - amountRead;
    nxLseek(fd, rewindAmount, FP_SEEK_FROM_HERE);
    amountRead = prvReadChunk(fd, par_buff);
    if (amountRead <= 0)
        return prvGiveUp(fd, file_path);

    /* 7. skip `digit` tokens, then store `size` values */
    gp_parameters = prvStoreValues(par_buff, digit, size, pArray);
    if (gp_parameters == -1)
        return prvGiveUp(fd, file_path);

    /* 8. close and delete the file */
    nxClose(fd);
    if (nxRemove(file_path) != 0)
        nxSetAlarm(FP_ALARM_DELETE, "Could not delete PARAMETERS file", 0);
    return (gp_parameters == size) ? 0 : 1;
}

/* ---- private helpers --------------------------------------------------------------------------- */

/* Steps 2 and 3: the controller saves FILE_NAME to its RAM drive, and the saved file is opened
 * through file_path (zeroed, then the drive, "\" and the name). The descriptor; -1, with the
 * console line and the alarm, when the save or the open failed. A path that does not fit could
 * name no file we saved: it counts as a file that cannot be opened. */
static int prvSaveAndOpen(const char *FILE_NAME, char file_path[FP_PATH_SIZE])
{
    int saveResult;
    int fd = -1;

    saveResult = nxSaveFile(FP_SAVE_DEVICE, "", FILE_NAME);
    if (saveResult != 0)
    {
        printf("nxSaveFile failed: 0x%X\n", (unsigned int)saveResult);
        nxSetAlarm(FP_ALARM_FILE, "Could not save PARAMETERS file", 0);
        return -1;
    }

    memset(file_path, 0, FP_PATH_SIZE);
    if (strlen(VELKOR_PRM_DRIVE_PREFIX) + 1 + strlen(FILE_NAME) < FP_PATH_SIZE)
    {
        strcat(file_path, VELKOR_PRM_DRIVE_PREFIX);
        strcat(file_path, "\\");
        strcat(file_path, FILE_NAME);
        fd = nxOpen(file_path, 0, 0);
    }
    if (fd == -1)
        nxSetAlarm(FP_ALARM_FILE, "Could not open PARAMETERS file", 0);
    return fd;
}

/* ------------------------------------------------------------------------------------------------ */
/* Step 4: reads trimmed chunks until one holds the tag. Each chunk is cut back to its last line
 * feed (the cut line is read again at the start of the next chunk; a chunk without a line feed is
 * skipped whole), and *amountRead is its trimmed size. The tag's first hit in par_buff; NULL when
 * the file ended first. */
static char *prvFindTagLine(int fd, char *par_buff, const char *tag, int *amountRead)
{
    char *ptrStartOfLine = NULL;
    int bytesRead;
    int lastLineFeed;
    int rewindAmount;

    while (ptrStartOfLine == NULL)
    {
        bytesRead = prvReadChunk(fd, par_buff);
        if (bytesRead <= 0)
            return NULL;

        lastLineFeed = bytesRead - 1;
        while (lastLineFeed >= 0 && par_buff[lastLineFeed] != '\n')
        {
            par_buff[lastLineFeed] = '\0';
            lastLineFeed--;
        }
        if (lastLineFeed >= 0 && lastLineFeed < bytesRead - 1)
        {
            rewindAmount = lastLineFeed - bytesRead + 1;
            nxLseek(fd, rewindAmount, FP_SEEK_FROM_HERE);
        }
        *amountRead = lastLineFeed + 1;

        ptrStartOfLine = strstr(par_buff, tag);
    }
    return ptrStartOfLine;
}

/* ------------------------------------------------------------------------------------------------ */
/* Step 5: passes lineNumberToStartLooking line ends from ptrStartOfLine on. When the chunk holds
 * no further line feed, the file is moved back to the first byte after the last line end passed
 * (ptrLocationOfTheEndOfTheLastLine, which keeps its place in par_buff across the re-read) and
 * read again untrimmed; that counts no line end. The start of the target line in par_buff, with
 * *amountRead the size of the chunk that holds it; NULL when the file ended first. */
static char *prvPassLineEnds(int fd, char *par_buff, char *ptrStartOfLine,
                             int lineNumberToStartLooking, int *amountRead)
{
    char *ptrLocationOfTheEndOfTheLastLine = par_buff;
    int lineEndsPassed = 0;
    int rewindAmount;

    while (lineEndsPassed < lineNumberToStartLooking)
    {
        char *lineFeed = strchr(ptrStartOfLine, '\n');
        if (lineFeed != NULL)
        {
            ptrStartOfLine = lineFeed + 1;
            ptrLocationOfTheEndOfTheLastLine = lineFeed + 1;
            lineEndsPassed++;
            continue;
        }
        rewindAmount = (int)(ptrLocationOfTheEndOfTheLastLine - par_buff) - *amountRead;
        nxLseek(fd, rewindAmount, FP_SEEK_FROM_HERE);
        *amountRead = prvReadChunk(fd, par_buff);
        if (*amountRead <= 0)
            return NULL;
        ptrStartOfLine = par_buff;
    }
    return ptrStartOfLine;
}

/* ------------------------------------------------------------------------------------------------ */
/* Step 7: splits the target line (and what follows it in the chunk) into tokens, skips `digit`
 * of them and stores the next `size` values into pArray. The first token ends at a comma; later
 * ones are separated by any run of CR, LF, blank, comma and tab. The number of values stored (0
 * when the chunk yields no token at all); -1 when the tokens ran out before `size` were stored. */
static int prvStoreValues(char *par_buff, int digit, int size, LONG *pArray)
{
    int base = 0;
    int GP_index = 0;
    int gp_parameters = 0;
    char *cursor;
    char *token;

    /* strtok_r keeps its position in cursor, so no state is shared between tasks */
    token = strtok_r(par_buff, gpFirstSeparators, &cursor);
    while (token != NULL)
    {
        LONG value = prvTokenValue(token);
        if (base == digit)
        {
            pArray[GP_index] = value;
            GP_index++;
            gp_parameters++;
        }
        else
            base++;
        if (GP_index == size)
            break;
        token = strtok_r(NULL, gpLaterSeparators, &cursor);
        if (token == NULL)
            return -1;
    }
    return gp_parameters;
}

/* ------------------------------------------------------------------------------------------------ */

/* Reads up to one chunk into par_buff and puts a NUL behind what was read (at the start when
 * nothing was). Returns the read's result. */
static int prvReadChunk(int fd, char *par_buff)
{
    int bytesRead = nxRead(fd, par_buff, FP_CHUNK_SIZE);
    par_buff[(bytesRead > 0) ? bytesRead : 0] = '\0';
    return bytesRead;
}

/* ------------------------------------------------------------------------------------------------ */
/* A token read as a signed decimal integer: leading white space skipped, reading stops at the
 * first character that cannot continue the number. A token without a number reads as 0; a number
 * beyond 32 bits reads as the nearest 32-bit value. */
static LONG prvTokenValue(const char *token)
{
    long value = strtol(token, NULL, 10);
    if (value < FP_VALUE_MIN)
        value = FP_VALUE_MIN;
    if (value > FP_VALUE_MAX)
        value = FP_VALUE_MAX;
    return (LONG)value;
}

/* ------------------------------------------------------------------------------------------------ */
/* The file ended or the values ran out: close and remove it (a failed removal raises nothing
 * here) and fail. */
static STATUS prvGiveUp(int fd, const char *file_path)
{
    nxClose(fd);
    nxRemove(file_path);
    return 1;
}
