/* BoundedPrint.cpp - older-controller addition: the module's own bounded formatted print (snprintf,
 * vsnprintf).
 *
 * Contract.
 * - Purpose: the older controller's module carries its own snprintf and vsnprintf under the
 *   standard names; every call of those names inside the module reaches these (the module is
 *   linked with -Bsymbolic-functions and compiled without the compiler's built-in versions). They
 *   format into the caller's buffer of `size` bytes, cut the text to fit, and, unlike the C
 *   library's, announce every cut on the console and report it by a negative result.
 * - Results of both: the full length of the formatted text when it fits in size - 1 characters and
 *   was formatted whole; otherwise the negative of that full length. Both write exactly `size`
 *   bytes: the text, cut to at most size - 1 characters, then NUL bytes to the end. Special cases:
 *   size 0 returns 0 at once and writes nothing (there is no byte for a terminator); a format the
 *   C library cannot format (an encoding error) leaves `size` NUL bytes and returns -1.
 * - Scratch: each call formats into 1024 bytes on its own stack, so a text longer than 1023
 *   characters reaches neither the console nor the buffer beyond its first 1023 characters (its
 *   full length is still reported). The copy into the caller's buffer stops at the scratch's NUL,
 *   so it never reads past the scratch, whatever `size` the caller gives.
 * - The formatter: the scratch is filled by the C library's bounded formatter under its
 *   fortified name __vsnprintf_chk (flag 0, object size = the scratch's size, so its own check
 *   never fires). Any call named vsnprintf or snprintf made from inside this module binds to the
 *   routines below, so the formatter must be reached under another name, and it must be bounded:
 *   vsprintf would write past the scratch for a long text. The fortified entry is an export of the
 *   C library itself, formats exactly like its vsnprintf, and calls nothing of this module.
 * - Tasks, records, locks: none; the routines run in the caller's task and touch only the
 *   caller's buffer and their own stack.
 * - Settings: built only with VELKOR_OWN_SNPRINTF. The other builds use the C library's routines.
 * - Console: on a cut, "Logging.. Error vsnprintf:%d max:%d, anyway:\r\n" with the full length and
 *   `size`, then the formatted text (at most 1023 characters) with "%s", without a line end.
 * - Alarms, outputs: none.
 */
#include "velkor_config.h"
#include "nx_port.h"

/* ---- private constants and prototypes -------------------------------------------------------- */
#define PRINT_SCRATCH_SIZE 1024 /* bytes of the scratch each call formats into, NUL included */

/* A fortified build would replace the calls of snprintf and vsnprintf across the module by the C
 * library's checked versions, around the routines below. */
#if defined(__USE_FORTIFY_LEVEL) && __USE_FORTIFY_LEVEL > 0
#error "the module defines its own snprintf and vsnprintf: build it without _FORTIFY_SOURCE"
#endif

extern "C" int __vsnprintf_chk(char *s, size_t maxlen, int flag, size_t slen, const char *format,
                               va_list ap);

static void copyBounded(char *buffer, size_t size, const char *scratch);

/* ------------------------------------------------------------------------------------------------
 * Formats into the scratch, announces a cut, then fills the caller's `size` bytes. `size` is a
 * size_t as in the C library's declaration, which every caller in the module compiles against. */
extern "C" int vsnprintf(char *buffer, size_t size, const char *format, va_list argList)
{
    char scratch[PRINT_SCRATCH_SIZE];
    int len;
    int result;

    if (size == 0)
        return 0;

    len = __vsnprintf_chk(scratch, sizeof(scratch), 0, sizeof(scratch), format, argList);
    if (len < 0)
    {
        scratch[0] = '\0';
        copyBounded(buffer, size, scratch);
        return -1;
    }

    /* Cut when the caller's buffer lacks room, or when the scratch could not hold it all. */
    if ((size_t)len >= size || len >= PRINT_SCRATCH_SIZE)
    {
        printf("Logging.. Error vsnprintf:%d max:%d, anyway:\r\n", len, (int)size);
        printf("%s", scratch);
        result = -len;
    }
    else
        result = len;

    copyBounded(buffer, size, scratch);
    return result;
}

/* ------------------------------------------------------------------------------------------------
 * Hands its arguments to vsnprintf, which formats straight into the caller's buffer: the bytes
 * and the result are those of vsnprintf, and the notice of a cut comes from there. */
extern "C" int snprintf(char *buffer, size_t size, const char *format, ...)
{
    va_list va;
    int result;

    if (size == 0)
        return 0;

    va_start(va, format);
    result = vsnprintf(buffer, size, format, va);
    va_end(va);
    return result;
}

/* ---- private functions ------------------------------------------------------------------------ */

/* ------------------------------------------------------------------------------------------------
 * At most size - 1 characters of the scratch (up to its NUL), then NUL bytes up to `size`. The
 * scratch always holds a NUL within its 1024 bytes, so the read stops inside it. */
static void copyBounded(char *buffer, size_t size, const char *scratch)
{
    size_t i = 0;

    while (i + 1 < size && scratch[i] != '\0')
    {
        buffer[i] = scratch[i];
        i++;
    }
    while (i < size)
    {
        buffer[i] = '\0';
        i++;
    }
}
