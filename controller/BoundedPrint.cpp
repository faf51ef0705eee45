/* BoundedPrint.cpp - older-controller addition: the module's own bounded formatted print (snprintf,
 * vsnprintf) and the formatter behind them.
 *
 * Contract.
 * - Purpose: the older controller's C library has no bounded formatter, so the module carries its
 *   own snprintf and vsnprintf under the standard names; every call of those names inside the
 *   module reaches these (the module is linked with -Bsymbolic-functions and compiled without the
 *   compiler's built-in versions). They format into the caller's buffer of `size` bytes, cut the
 *   text to fit, and, unlike the C library's, announce every cut on the console and report it by
 *   a negative result.
 * - Results of both: the full length of the formatted text when it fits in size - 1 characters and
 *   was formatted whole; otherwise the negative of that full length, with the notice. Both write
 *   exactly `size` bytes: the text, cut to at most size - 1 characters, then NUL bytes to the end.
 *   A size of 0 gets no byte at all (there is no room for a terminator), so every text counts as
 *   cut there: the notice, and the negated length (0 for an empty text). A format the formatter
 *   does not know (below) leaves `size` NUL bytes, prints nothing and returns -1.
 * - Scratch: each call formats into 1024 bytes on its own stack, so a text longer than 1023
 *   characters reaches neither the console nor the buffer beyond its first 1023 characters (its
 *   full length is still reported). The copy into the caller's buffer stops at the scratch's NUL,
 *   so it never reads past the scratch, whatever `size` the caller gives.
 * - The formatter is the module's own and imports nothing. It knows what the driver's format
 *   strings use and their near kin: the conversions d i u o x X c s f F e E g G and %%, the flags
 *   - + space # 0, a width and a precision (digits, or * from the arguments), and the length
 *   modifiers hh h l ll z j t. It formats them as the C standard describes and as the C library
 *   does: a NULL string prints "(null)" when the precision leaves room for it and nothing
 *   otherwise, and a floating-point value is expanded exactly from its binary value and rounded
 *   to nearest, ties to even. Anything else (%p, %n, %a, the L modifier, wide characters, a
 *   format that ends inside a conversion, a width or precision beyond INT_MAX, a text longer than
 *   INT_MAX) is a format it does not know. It writes at most 1023 characters and a NUL into the
 *   scratch and counts every character it would have written. Its arithmetic is 32-bit (64-bit
 *   values are divided in 16-bit pieces), so it needs no helper of the compiler's run-time
 *   library either. Its working storage (about 1.2 kB for a floating-point conversion) is on the
 *   stack of the calling task.
 * - Tasks, records, locks: none; the routines run in the caller's task and touch only the
 *   caller's buffer and their own stack.
 * - Settings: built only with VELKOR_OWN_SNPRINTF. The other builds use the C library's routines.
 * - Console: on a cut, "Logging.. Error vsnprintf:%d max:%d, anyway:\r\n" with the full length and
 *   `size`, then the formatted text (at most 1023 characters) with "%s", without a line end.
 * - Alarms, outputs: none.
 */
#include "velkor_config.h"
#include "nx_port.h"

#include <limits.h>

/* ---- private constants, records and prototypes ------------------------------------------------ */
#define PRINT_SCRATCH_SIZE 1024 /* bytes of the scratch each call formats into, NUL included */

#define BP_DEFAULT_PRECISION 6  /* digits after the point when a floating conversion names none */
/* A double holds at most 767 significant decimal digits; the expansion keeps a few more before it
 * drops the trailing zeros of its last group of four. */
#define BP_MAX_DIGITS 780
/* 16-bit limbs of the expansion's numbers: the largest is a fraction below 2^1074 times 10000. */
#define BP_BIG_LIMBS 70
#define BP_DOUBLE_MANTISSA_BITS 52
#define BP_DOUBLE_EXPONENT_BIAS 1075 /* value = mantissa * 2^(stored exponent - 1075) */

/* A fortified build would replace the calls of snprintf and vsnprintf across the module by the C
 * library's checked versions, around the routines below. */
#if defined(__USE_FORTIFY_LEVEL) && __USE_FORTIFY_LEVEL > 0
#error "the module defines its own snprintf and vsnprintf: build it without _FORTIFY_SOURCE"
#endif

/* Where the formatter's characters go: the first capacity - 1 are kept, all are counted. */
typedef struct {
    char *text;
    size_t capacity;
    unsigned long long length;
} BP_OUTPUT;

/* Length modifiers. */
typedef enum {
    BP_LENGTH_INT,
    BP_LENGTH_CHAR,      /* hh */
    BP_LENGTH_SHORT,     /* h */
    BP_LENGTH_LONG,      /* l */
    BP_LENGTH_LONG_LONG, /* ll */
    BP_LENGTH_SIZE,      /* z */
    BP_LENGTH_INTMAX,    /* j */
    BP_LENGTH_PTRDIFF    /* t */
} BP_LENGTH;

/* One conversion directive of a format: its flags, width, precision, length and conversion. */
typedef struct {
    BOOL left;      /* '-': pad on the right */
    BOOL plus;      /* '+': a sign also for positive values */
    BOOL space;     /* ' ': a blank in place of a plus sign */
    BOOL alternate; /* '#' */
    BOOL zero;      /* '0': pad numbers with zeros after the sign */
    int width;      /* least number of characters; 0 none */
    int precision;  /* -1 none */
    BP_LENGTH length;
    char conversion;
} BP_SPEC;

/* A non-negative whole number in 16-bit limbs, least significant first. */
typedef struct {
    unsigned int limb[BP_BIG_LIMBS];
    int used; /* limbs in use; 0 is the number 0 */
} BP_BIG;

/* The exact decimal expansion of a finite non-negative double: significant digits (values 0 to 9,
 * no leading or trailing zeros) and the power of ten of the first one. No digits is zero. */
typedef struct {
    char digit[BP_MAX_DIGITS];
    int count;
    int exponent;
} BP_DECIMAL;

static int prvFormat(char *scratch, size_t capacity, const char *format, va_list *args);
static BOOL prvParseSpec(const char **cursor, va_list *args, BP_SPEC *spec);
static BOOL prvParseNumber(const char **cursor, int *value);
static void prvPut(BP_OUTPUT *out, char c);
static void prvPutRepeated(BP_OUTPUT *out, char c, unsigned long long count);
static void prvPutPadding(BP_OUTPUT *out, const BP_SPEC *spec, unsigned long long bodyLength, BOOL before);
static void prvPutString(BP_OUTPUT *out, const BP_SPEC *spec, const char *text);
static void prvPutInteger(BP_OUTPUT *out, const BP_SPEC *spec, unsigned long long magnitude, BOOL negative);
static void prvPutFloat(BP_OUTPUT *out, const BP_SPEC *spec, double value);
static void prvPutFloatBody(BP_OUTPUT *out, const BP_SPEC *spec, const BP_DECIMAL *decimal);
static void prvPutFixed(BP_OUTPUT *out, const BP_DECIMAL *decimal, long long precision, BOOL point);
static void prvPutExponential(BP_OUTPUT *out, const BP_DECIMAL *decimal, long long precision, BOOL point,
                              BOOL upper);
static long long prvSignedArgument(va_list *args, BP_LENGTH length);
static unsigned long long prvUnsignedArgument(va_list *args, BP_LENGTH length);
static unsigned int prvDivide64(unsigned long long *value, unsigned int divisor);
static void prvExpand(unsigned long long mantissa, int binaryExponent, BP_DECIMAL *decimal);
static void prvRound(BP_DECIMAL *decimal, long long keep);
static int prvDigitAt(const BP_DECIMAL *decimal, int power);
static void prvBigSet(BP_BIG *big, unsigned long long value);
static void prvBigShiftLeft(BP_BIG *big, int bits);
static void prvBigSplit(BP_BIG *whole, int bits, BP_BIG *fraction);
static void prvBigMultiply(BP_BIG *big, unsigned int factor);
static unsigned int prvBigDivide(BP_BIG *big, unsigned int divisor);
static unsigned int prvBigTakeAbove(BP_BIG *big, int bits);
static void prvBigTrim(BP_BIG *big);
static void prvCopyBounded(char *buffer, size_t size, const char *scratch);

/* ------------------------------------------------------------------------------------------------
 * Formats into the scratch, announces a cut, then fills the caller's `size` bytes. `size` is a
 * size_t as in the C library's declaration, which every caller in the module compiles against. */
extern "C" int vsnprintf(char *buffer, size_t size, const char *format, va_list argList)
{
    char scratch[PRINT_SCRATCH_SIZE];
    va_list args;
    int len;
    int result;

    va_copy(args, argList);
    len = prvFormat(scratch, sizeof(scratch), format, &args);
    va_end(args);
    if (len < 0)
    {
        scratch[0] = '\0';
        prvCopyBounded(buffer, size, scratch);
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

    prvCopyBounded(buffer, size, scratch);
    return result;
}

/* ------------------------------------------------------------------------------------------------
 * Hands its arguments to vsnprintf, which formats straight into the caller's buffer: the bytes
 * and the result are those of vsnprintf, and the notice of a cut comes from there. */
extern "C" int snprintf(char *buffer, size_t size, const char *format, ...)
{
    va_list va;
    int result;

    va_start(va, format);
    result = vsnprintf(buffer, size, format, va);
    va_end(va);
    return result;
}

/* ---- private functions ------------------------------------------------------------------------ */

/* ------------------------------------------------------------------------------------------------
 * At most size - 1 characters of the scratch (up to its NUL), then NUL bytes up to `size`. The
 * scratch always holds a NUL within its 1024 bytes, so the read stops inside it. */
static void prvCopyBounded(char *buffer, size_t size, const char *scratch)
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

/* ------------------------------------------------------------------------------------------------
 * The formatter: formats `format` into scratch (at most capacity - 1 characters and a NUL) and
 * returns the full length, or -1 for a format it does not know (the scratch then holds what came
 * before the fault). */
static int prvFormat(char *scratch, size_t capacity, const char *format, va_list *args)
{
    BP_OUTPUT out;
    BP_SPEC spec;
    const char *cursor = format;
    BOOL known = TRUE;

    out.text = scratch;
    out.capacity = capacity;
    out.length = 0;

    while (known && *cursor != '\0')
    {
        if (*cursor != '%')
        {
            prvPut(&out, *cursor);
            cursor++;
            continue;
        }
        cursor++;
        if (!prvParseSpec(&cursor, args, &spec))
        {
            known = FALSE;
            break;
        }
        switch (spec.conversion)
        {
        case '%':
            prvPut(&out, '%');
            break;
        case 'd':
        case 'i':
        {
            long long value = prvSignedArgument(args, spec.length);
            unsigned long long magnitude =
                (value < 0) ? (unsigned long long)(-(value + 1)) + 1u : (unsigned long long)value;
            prvPutInteger(&out, &spec, magnitude, (value < 0) ? TRUE : FALSE);
            break;
        }
        case 'u':
        case 'o':
        case 'x':
        case 'X':
            prvPutInteger(&out, &spec, prvUnsignedArgument(args, spec.length), FALSE);
            break;
        case 'c':
        {
            char c = (char)(unsigned char)va_arg(*args, int);
            prvPutPadding(&out, &spec, 1, TRUE);
            prvPut(&out, c);
            prvPutPadding(&out, &spec, 1, FALSE);
            break;
        }
        case 's':
            prvPutString(&out, &spec, va_arg(*args, const char *));
            break;
        default: /* f F e E g G */
            prvPutFloat(&out, &spec, va_arg(*args, double));
            break;
        }
    }

    /* The scratch always ends in a NUL, behind the last character kept. */
    scratch[(out.length < capacity - 1) ? (size_t)out.length : capacity - 1] = '\0';
    if (!known || out.length > (unsigned long long)INT_MAX)
        return -1;
    return (int)out.length;
}

/* ------------------------------------------------------------------------------------------------
 * Reads one conversion directive after its '%': flags, width, precision, length modifier and
 * conversion. FALSE for anything the formatter does not know. */
static BOOL prvParseSpec(const char **cursor, va_list *args, BP_SPEC *spec)
{
    const char *c = *cursor;

    memset(spec, 0, sizeof(*spec));
    spec->precision = -1;
    spec->length = BP_LENGTH_INT;

    for (;; c++)
    {
        if (*c == '-')
            spec->left = TRUE;
        else if (*c == '+')
            spec->plus = TRUE;
        else if (*c == ' ')
            spec->space = TRUE;
        else if (*c == '#')
            spec->alternate = TRUE;
        else if (*c == '0')
            spec->zero = TRUE;
        else
            break;
    }

    if (*c == '*')
    {
        int width = va_arg(*args, int);
        c++;
        if (width < 0)
        {
            if (width == INT_MIN)
                return FALSE;
            spec->left = TRUE; /* a negative width from the arguments is a '-' flag */
            width = -width;
        }
        spec->width = width;
    }
    else if (!prvParseNumber(&c, &spec->width))
        return FALSE;

    if (*c == '.')
    {
        c++;
        if (*c == '*')
        {
            int precision = va_arg(*args, int);
            c++;
            spec->precision = (precision < 0) ? -1 : precision; /* negative: as if none */
        }
        else if (!prvParseNumber(&c, &spec->precision))
            return FALSE;
    }

    if (c[0] == 'h' && c[1] == 'h')
    {
        spec->length = BP_LENGTH_CHAR;
        c += 2;
    }
    else if (c[0] == 'l' && c[1] == 'l')
    {
        spec->length = BP_LENGTH_LONG_LONG;
        c += 2;
    }
    else if (*c == 'h' || *c == 'l' || *c == 'z' || *c == 'j' || *c == 't')
    {
        spec->length = (*c == 'h') ? BP_LENGTH_SHORT
                       : (*c == 'l') ? BP_LENGTH_LONG
                       : (*c == 'z') ? BP_LENGTH_SIZE
                       : (*c == 'j') ? BP_LENGTH_INTMAX
                                     : BP_LENGTH_PTRDIFF;
        c++;
    }

    spec->conversion = *c;
    switch (*c)
    {
    case 'd': case 'i': case 'u': case 'o': case 'x': case 'X':
        break;
    case '%': case 'c': case 's':
    case 'f': case 'F': case 'e': case 'E': case 'g': case 'G':
        /* a length modifier here would name a wide or long double argument */
        if (spec->length != BP_LENGTH_INT)
            return FALSE;
        break;
    default:
        return FALSE;
    }
    *cursor = c + 1;
    return TRUE;
}

/* ------------------------------------------------------------------------------------------------
 * Decimal digits at *cursor (none is 0); FALSE when they exceed INT_MAX. */
static BOOL prvParseNumber(const char **cursor, int *value)
{
    const char *c = *cursor;
    int number = 0;

    while (*c >= '0' && *c <= '9')
    {
        int digit = *c - '0';
        if (number > (INT_MAX - digit) / 10)
            return FALSE;
        number = number * 10 + digit;
        c++;
    }
    *value = number;
    *cursor = c;
    return TRUE;
}

/* ------------------------------------------------------------------------------------------------ */
static void prvPut(BP_OUTPUT *out, char c)
{
    if (out->length + 1 < out->capacity)
        out->text[out->length] = c;
    out->length++;
}

/* ------------------------------------------------------------------------------------------------
 * count times c: as many as still fit are written, all are counted. */
static void prvPutRepeated(BP_OUTPUT *out, char c, unsigned long long count)
{
    while (count > 0 && out->length + 1 < out->capacity)
    {
        out->text[out->length] = c;
        out->length++;
        count--;
    }
    out->length += count;
}

/* ------------------------------------------------------------------------------------------------
 * The blanks that widen a body of bodyLength characters to the width: before the body (before is
 * TRUE) unless it is left-aligned, else after it. */
static void prvPutPadding(BP_OUTPUT *out, const BP_SPEC *spec, unsigned long long bodyLength, BOOL before)
{
    if ((unsigned long long)spec->width > bodyLength && (spec->left ? !before : before))
        prvPutRepeated(out, ' ', (unsigned long long)spec->width - bodyLength);
}

/* ------------------------------------------------------------------------------------------------
 * %s: at most `precision` bytes of the text, which is read no further. */
static void prvPutString(BP_OUTPUT *out, const BP_SPEC *spec, const char *text)
{
    size_t length = 0;
    size_t i;

    if (text == NULL)
        text = (spec->precision < 0 || spec->precision >= 6) ? "(null)" : "";
    while (text[length] != '\0' && (spec->precision < 0 || length < (size_t)spec->precision))
        length++;

    prvPutPadding(out, spec, length, TRUE);
    for (i = 0; i < length; i++)
        prvPut(out, text[i]);
    prvPutPadding(out, spec, length, FALSE);
}

/* ------------------------------------------------------------------------------------------------
 * d i u o x X: sign or prefix, the zeros the precision (or the '0' flag) asks for, the digits. */
static void prvPutInteger(BP_OUTPUT *out, const BP_SPEC *spec, unsigned long long magnitude, BOOL negative)
{
    const char *digitChars = (spec->conversion == 'X') ? "0123456789ABCDEF" : "0123456789abcdef";
    unsigned int base = 10;
    char digits[24]; /* least significant first; 64 bits take 22 octal digits */
    int count = 0;
    char prefix[2] = {0, 0};
    int prefixLength = 0;
    unsigned long long zeros;
    unsigned long long bodyLength;
    BOOL isZero = (magnitude == 0) ? TRUE : FALSE;

    if (spec->conversion == 'o')
        base = 8;
    else if (spec->conversion == 'x' || spec->conversion == 'X')
        base = 16;

    while (magnitude != 0)
        digits[count++] = digitChars[prvDivide64(&magnitude, base)];
    if (isZero && spec->precision != 0)
        digits[count++] = '0'; /* a zero precision prints no digit for 0 */

    zeros = (spec->precision > count) ? (unsigned long long)(spec->precision - count) : 0u;
    /* '#' with o: the first digit is a 0 */
    if (spec->conversion == 'o' && spec->alternate && zeros == 0 && (count == 0 || digits[count - 1] != '0'))
        zeros = 1;

    if (spec->conversion == 'd' || spec->conversion == 'i')
    {
        if (negative)
            prefix[prefixLength++] = '-';
        else if (spec->plus)
            prefix[prefixLength++] = '+';
        else if (spec->space)
            prefix[prefixLength++] = ' ';
    }
    else if ((spec->conversion == 'x' || spec->conversion == 'X') && spec->alternate && !isZero)
    {
        prefix[prefixLength++] = '0';
        prefix[prefixLength++] = spec->conversion;
    }

    bodyLength = (unsigned long long)prefixLength + zeros + (unsigned long long)count;
    /* the '0' flag pads with zeros, unless a precision or '-' is given */
    if (spec->zero && !spec->left && spec->precision < 0 && (unsigned long long)spec->width > bodyLength)
    {
        zeros += (unsigned long long)spec->width - bodyLength;
        bodyLength = (unsigned long long)spec->width;
    }

    prvPutPadding(out, spec, bodyLength, TRUE);
    if (prefixLength > 0)
        prvPut(out, prefix[0]);
    if (prefixLength > 1)
        prvPut(out, prefix[1]);
    prvPutRepeated(out, '0', zeros);
    while (count > 0)
        prvPut(out, digits[--count]);
    prvPutPadding(out, spec, bodyLength, FALSE);
}

/* ------------------------------------------------------------------------------------------------
 * f F e E g G: the sign, then the body, padded with blanks or (with '0', finite values only) with
 * zeros after the sign. The body is first formatted into nothing to learn its length. */
static void prvPutFloat(BP_OUTPUT *out, const BP_SPEC *spec, double value)
{
    unsigned long long bits;
    unsigned long long mantissa;
    int storedExponent;
    BOOL negative;
    BOOL upper = (spec->conversion == 'F' || spec->conversion == 'E' || spec->conversion == 'G') ? TRUE : FALSE;
    char sign = '\0';
    const char *special = NULL;
    unsigned long long bodyLength;
    unsigned long long signLength;
    BP_DECIMAL decimal;
    BP_OUTPUT counter;

    memcpy(&bits, &value, sizeof(bits));
    negative = (bits >> 63) ? TRUE : FALSE;
    storedExponent = (int)((bits >> BP_DOUBLE_MANTISSA_BITS) & 0x7FFu);
    mantissa = bits & ((1ull << BP_DOUBLE_MANTISSA_BITS) - 1u);

    if (negative)
        sign = '-';
    else if (spec->plus)
        sign = '+';
    else if (spec->space)
        sign = ' ';
    signLength = (sign != '\0') ? 1u : 0u;

    if (storedExponent == 0x7FF)
    {
        /* infinite or not a number: no digits, padded with blanks whatever the flags */
        special = (mantissa == 0) ? (upper ? "INF" : "inf") : (upper ? "NAN" : "nan");
        prvPutPadding(out, spec, signLength + 3u, TRUE);
        if (sign != '\0')
            prvPut(out, sign);
        prvPut(out, special[0]);
        prvPut(out, special[1]);
        prvPut(out, special[2]);
        prvPutPadding(out, spec, signLength + 3u, FALSE);
        return;
    }

    if (storedExponent == 0)
        prvExpand(mantissa, 1 - BP_DOUBLE_EXPONENT_BIAS, &decimal); /* subnormal */
    else
        prvExpand(mantissa | (1ull << BP_DOUBLE_MANTISSA_BITS), storedExponent - BP_DOUBLE_EXPONENT_BIAS, &decimal);

    counter.text = NULL;
    counter.capacity = 0;
    counter.length = 0;
    prvPutFloatBody(&counter, spec, &decimal);
    bodyLength = signLength + counter.length;

    if (spec->zero && !spec->left)
    {
        if (sign != '\0')
            prvPut(out, sign);
        if ((unsigned long long)spec->width > bodyLength)
            prvPutRepeated(out, '0', (unsigned long long)spec->width - bodyLength);
    }
    else
    {
        prvPutPadding(out, spec, bodyLength, TRUE);
        if (sign != '\0')
            prvPut(out, sign);
    }
    prvPutFloatBody(out, spec, &decimal);
    prvPutPadding(out, spec, bodyLength, FALSE);
}

/* ------------------------------------------------------------------------------------------------
 * The digits of a floating conversion without its sign. The expansion is rounded on a copy, so a
 * second call with the same spec writes the same characters. Positions are reckoned in long long:
 * a precision may be as large as INT_MAX. */
static void prvPutFloatBody(BP_OUTPUT *out, const BP_SPEC *spec, const BP_DECIMAL *expansion)
{
    BP_DECIMAL decimal = *expansion;
    long long precision = (spec->precision < 0) ? BP_DEFAULT_PRECISION : spec->precision;
    BOOL upper = (spec->conversion == 'E' || spec->conversion == 'G') ? TRUE : FALSE;
    long long fractionDigits;
    int exponent;

    if (spec->conversion == 'f' || spec->conversion == 'F')
    {
        /* keep the digits down to 10^-precision */
        if (decimal.count > 0)
            prvRound(&decimal, decimal.exponent + precision + 1);
        prvPutFixed(out, &decimal, precision, (precision > 0 || spec->alternate) ? TRUE : FALSE);
        return;
    }
    if (spec->conversion == 'e' || spec->conversion == 'E')
    {
        prvRound(&decimal, precision + 1);
        prvPutExponential(out, &decimal, precision, (precision > 0 || spec->alternate) ? TRUE : FALSE, upper);
        return;
    }

    /* g G: `precision` significant digits, in the style the exponent calls for; without '#' the
     * trailing zeros of the fraction and a point with nothing behind it go. */
    if (precision == 0)
        precision = 1;
    prvRound(&decimal, precision);
    exponent = (decimal.count > 0) ? decimal.exponent : 0;
    if (exponent < precision && exponent >= -4)
    {
        fractionDigits = precision - 1 - exponent;
        if (!spec->alternate)
        {
            long long needed = (decimal.count > 0) ? (long long)decimal.count - 1 - decimal.exponent : 0;
            if (needed < 0)
                needed = 0;
            if (needed < fractionDigits)
                fractionDigits = needed;
        }
        prvPutFixed(out, &decimal, fractionDigits, (fractionDigits > 0 || spec->alternate) ? TRUE : FALSE);
    }
    else
    {
        fractionDigits = precision - 1;
        if (!spec->alternate && decimal.count - 1 < fractionDigits)
            fractionDigits = (decimal.count > 0) ? decimal.count - 1 : 0;
        prvPutExponential(out, &decimal, fractionDigits, (fractionDigits > 0 || spec->alternate) ? TRUE : FALSE,
                          upper);
    }
}

/* ------------------------------------------------------------------------------------------------
 * Fixed style: the whole part (at least one digit), then the point and `precision` digits. The
 * expansion is already rounded to them. */
static void prvPutFixed(BP_OUTPUT *out, const BP_DECIMAL *decimal, long long precision, BOOL point)
{
    long long power;
    int lastDigit = decimal->exponent - decimal->count + 1; /* power of the last significant digit */

    if (decimal->count == 0 || decimal->exponent < 0)
        prvPut(out, '0');
    else
    {
        for (power = decimal->exponent; power >= 0 && power >= lastDigit; power--)
            prvPut(out, (char)('0' + prvDigitAt(decimal, (int)power)));
        if (power >= 0)
            prvPutRepeated(out, '0', (unsigned long long)power + 1u);
    }
    if (point)
        prvPut(out, '.');
    for (power = -1; power >= -precision && decimal->count > 0 && power >= lastDigit; power--)
        prvPut(out, (char)('0' + prvDigitAt(decimal, (int)power)));
    prvPutRepeated(out, '0', (unsigned long long)(precision + power + 1));
}

/* ------------------------------------------------------------------------------------------------
 * Exponential style: one digit, the point and `precision` digits, then the exponent with its sign
 * and at least two digits. The expansion is already rounded to them. */
static void prvPutExponential(BP_OUTPUT *out, const BP_DECIMAL *decimal, long long precision, BOOL point,
                              BOOL upper)
{
    int exponent = (decimal->count > 0) ? decimal->exponent : 0;
    unsigned long long magnitude = (unsigned long long)((exponent < 0) ? -exponent : exponent);
    char digits[8];
    int count = 0;
    long long i;

    prvPut(out, (char)('0' + ((decimal->count > 0) ? decimal->digit[0] : 0)));
    if (point)
        prvPut(out, '.');
    for (i = 1; i <= precision && i < decimal->count; i++)
        prvPut(out, (char)('0' + decimal->digit[i]));
    if (i <= precision)
        prvPutRepeated(out, '0', (unsigned long long)(precision - i + 1));

    prvPut(out, upper ? 'E' : 'e');
    prvPut(out, (exponent < 0) ? '-' : '+');
    while (magnitude != 0)
        digits[count++] = (char)('0' + prvDivide64(&magnitude, 10));
    while (count < 2)
        digits[count++] = '0';
    while (count > 0)
        prvPut(out, digits[--count]);
}

/* ------------------------------------------------------------------------------------------------
 * The argument of a signed conversion, as its length modifier names it. */
static long long prvSignedArgument(va_list *args, BP_LENGTH length)
{
    switch (length)
    {
    case BP_LENGTH_CHAR:
        return (signed char)va_arg(*args, int);
    case BP_LENGTH_SHORT:
        return (short)va_arg(*args, int);
    case BP_LENGTH_LONG:
        return va_arg(*args, long);
    case BP_LENGTH_LONG_LONG:
        return va_arg(*args, long long);
    case BP_LENGTH_SIZE:
        return (ptrdiff_t)va_arg(*args, size_t); /* the signed type of size_t's width */
    case BP_LENGTH_INTMAX:
        return va_arg(*args, intmax_t);
    case BP_LENGTH_PTRDIFF:
        return va_arg(*args, ptrdiff_t);
    default:
        return va_arg(*args, int);
    }
}

/* ------------------------------------------------------------------------------------------------
 * The argument of an unsigned conversion, as its length modifier names it. */
static unsigned long long prvUnsignedArgument(va_list *args, BP_LENGTH length)
{
    switch (length)
    {
    case BP_LENGTH_CHAR:
        return (unsigned char)va_arg(*args, unsigned int);
    case BP_LENGTH_SHORT:
        return (unsigned short)va_arg(*args, unsigned int);
    case BP_LENGTH_LONG:
        return va_arg(*args, unsigned long);
    case BP_LENGTH_LONG_LONG:
        return va_arg(*args, unsigned long long);
    case BP_LENGTH_SIZE:
        return va_arg(*args, size_t);
    case BP_LENGTH_INTMAX:
        return va_arg(*args, uintmax_t);
    case BP_LENGTH_PTRDIFF:
        return (size_t)va_arg(*args, ptrdiff_t);
    default:
        return va_arg(*args, unsigned int);
    }
}

/* ------------------------------------------------------------------------------------------------
 * *value /= divisor (at most 65535), returning the remainder, in 16-bit steps of 32-bit
 * arithmetic. */
static unsigned int prvDivide64(unsigned long long *value, unsigned int divisor)
{
    unsigned long long quotient = 0;
    unsigned int remainder = 0;
    int shift;

    for (shift = 48; shift >= 0; shift -= 16)
    {
        unsigned int current = (remainder << 16) | (unsigned int)((*value >> shift) & 0xFFFFu);
        quotient |= (unsigned long long)(current / divisor) << shift;
        remainder = current % divisor;
    }
    *value = quotient;
    return remainder;
}

/* ------------------------------------------------------------------------------------------------
 * The exact decimal digits of mantissa * 2^binaryExponent (mantissa below 2^53). The whole part
 * is divided down in groups of four digits; the fraction, a number below 2^k over 2^k, is
 * multiplied by 10000 and the bits from k on give the next four digits, until it is 0. */
static void prvExpand(unsigned long long mantissa, int binaryExponent, BP_DECIMAL *decimal)
{
    BP_BIG whole;
    BP_BIG fraction;
    int fractionBits = (binaryExponent < 0) ? -binaryExponent : 0;
    int count = 0;
    int power;
    int i;

    decimal->count = 0;
    decimal->exponent = 0;
    if (mantissa == 0)
        return;

    prvBigSet(&whole, mantissa);
    fraction.used = 0;
    if (binaryExponent >= 0)
        prvBigShiftLeft(&whole, binaryExponent);
    else
        prvBigSplit(&whole, fractionBits, &fraction);

    /* the whole part, least significant digit first, then turned round */
    while (whole.used > 0)
    {
        unsigned int group = prvBigDivide(&whole, 10000);
        for (i = 0; i < 4 && count < BP_MAX_DIGITS; i++)
        {
            decimal->digit[count++] = (char)(group % 10);
            group /= 10;
        }
    }
    while (count > 0 && decimal->digit[count - 1] == 0)
        count--;
    for (i = 0; i < count / 2; i++)
    {
        char swap = decimal->digit[i];
        decimal->digit[i] = decimal->digit[count - 1 - i];
        decimal->digit[count - 1 - i] = swap;
    }
    decimal->exponent = count - 1;

    /* the fraction; its leading zeros count only in the exponent while no digit is kept */
    power = -1;
    while (fraction.used > 0)
    {
        unsigned int group;
        unsigned int scale;
        prvBigMultiply(&fraction, 10000);
        group = prvBigTakeAbove(&fraction, fractionBits);
        for (scale = 1000; scale > 0; scale /= 10)
        {
            char digit = (char)((group / scale) % 10);
            if (count == 0 && digit == 0)
            {
                power--;
                continue;
            }
            if (count == 0)
                decimal->exponent = power;
            if (count < BP_MAX_DIGITS)
                decimal->digit[count++] = digit;
            power--;
        }
    }

    while (count > 0 && decimal->digit[count - 1] == 0)
        count--;
    decimal->count = count;
}

/* ------------------------------------------------------------------------------------------------
 * Keeps the first `keep` significant digits, rounded to nearest on the exact value, ties to an
 * even last digit. A carry out of the first digit makes the number 1 at the next power of ten;
 * keep <= 0 may round to nothing (zero). */
static void prvRound(BP_DECIMAL *decimal, long long keep)
{
    BOOL up;
    int i;

    if (keep >= decimal->count)
        return;
    if (keep < 0)
    {
        decimal->count = 0; /* below half a unit of the last place kept */
        return;
    }

    if (decimal->digit[keep] > 5)
        up = TRUE;
    else if (decimal->digit[keep] < 5)
        up = FALSE;
    else if (keep + 1 < decimal->count)
        up = TRUE; /* more than half: digits follow, and the last one is not 0 */
    else
        up = (keep > 0 && (decimal->digit[keep - 1] & 1)) ? TRUE : FALSE; /* a tie */

    decimal->count = (int)keep;
    if (up)
    {
        i = (int)keep - 1;
        while (i >= 0 && decimal->digit[i] == 9)
            i--;
        if (i < 0)
        {
            decimal->digit[0] = 1;
            decimal->count = 1;
            decimal->exponent++;
        }
        else
        {
            decimal->digit[i]++;
            decimal->count = i + 1;
        }
    }
    while (decimal->count > 0 && decimal->digit[decimal->count - 1] == 0)
        decimal->count--;
}

/* ------------------------------------------------------------------------------------------------
 * The digit at 10^power of the (rounded) expansion; 0 outside its significant digits. */
static int prvDigitAt(const BP_DECIMAL *decimal, int power)
{
    int i = decimal->exponent - power;
    return (i >= 0 && i < decimal->count) ? decimal->digit[i] : 0;
}

/* ---- whole numbers in 16-bit limbs -------------------------------------------------------------- */

static void prvBigSet(BP_BIG *big, unsigned long long value)
{
    big->used = 0;
    while (value != 0)
    {
        big->limb[big->used++] = (unsigned int)(value & 0xFFFFu);
        value >>= 16;
    }
}

/* ------------------------------------------------------------------------------------------------ */
static void prvBigShiftLeft(BP_BIG *big, int bits)
{
    int limbs = bits / 16;
    int rest = bits % 16;
    unsigned int carry = 0;
    int i;

    if (big->used == 0)
        return;
    for (i = big->used - 1; i >= 0; i--)
        big->limb[i + limbs] = big->limb[i];
    for (i = 0; i < limbs; i++)
        big->limb[i] = 0;
    big->used += limbs;
    if (rest == 0)
        return;
    for (i = limbs; i < big->used; i++)
    {
        unsigned int shifted = (big->limb[i] << rest) | carry;
        big->limb[i] = shifted & 0xFFFFu;
        carry = shifted >> 16;
    }
    if (carry != 0)
        big->limb[big->used++] = carry;
}

/* ------------------------------------------------------------------------------------------------
 * Splits whole at bit `bits`: fraction gets the bits below it, whole keeps those from it on,
 * shifted down. */
static void prvBigSplit(BP_BIG *whole, int bits, BP_BIG *fraction)
{
    int limbs = bits / 16;
    int rest = bits % 16;
    int i;

    fraction->used = (whole->used < limbs + 1) ? whole->used : limbs + 1;
    for (i = 0; i < fraction->used; i++)
        fraction->limb[i] = whole->limb[i];
    if (fraction->used == limbs + 1)
        fraction->limb[limbs] &= (1u << rest) - 1u;
    prvBigTrim(fraction);

    for (i = 0; i + limbs < whole->used; i++)
    {
        unsigned int low = whole->limb[i + limbs] >> rest;
        unsigned int high = (i + limbs + 1 < whole->used) ? whole->limb[i + limbs + 1] : 0;
        whole->limb[i] = (low | (high << (16 - rest))) & 0xFFFFu;
    }
    whole->used = (whole->used > limbs) ? whole->used - limbs : 0;
    prvBigTrim(whole);
}

/* ------------------------------------------------------------------------------------------------
 * big *= factor (at most 10000). */
static void prvBigMultiply(BP_BIG *big, unsigned int factor)
{
    unsigned int carry = 0;
    int i;

    for (i = 0; i < big->used; i++)
    {
        unsigned int product = big->limb[i] * factor + carry;
        big->limb[i] = product & 0xFFFFu;
        carry = product >> 16;
    }
    while (carry != 0 && big->used < BP_BIG_LIMBS)
    {
        big->limb[big->used++] = carry & 0xFFFFu;
        carry >>= 16;
    }
}

/* ------------------------------------------------------------------------------------------------
 * big /= divisor (at most 10000), returning the remainder. */
static unsigned int prvBigDivide(BP_BIG *big, unsigned int divisor)
{
    unsigned int remainder = 0;
    int i;

    for (i = big->used - 1; i >= 0; i--)
    {
        unsigned int current = (remainder << 16) | big->limb[i];
        big->limb[i] = current / divisor;
        remainder = current % divisor;
    }
    prvBigTrim(big);
    return remainder;
}

/* ------------------------------------------------------------------------------------------------
 * Removes the bits from bit `bits` on and returns them; they lie in the two limbs from that bit
 * on (the callers keep them below 2^16 there). */
static unsigned int prvBigTakeAbove(BP_BIG *big, int bits)
{
    int first = bits / 16;
    int rest = bits % 16;
    unsigned int low;
    unsigned int high;
    unsigned int taken;

    if (first >= big->used)
        return 0;
    low = big->limb[first];
    high = (first + 1 < big->used) ? big->limb[first + 1] : 0;
    taken = ((high << 16) | low) >> rest;
    big->limb[first] = low & ((1u << rest) - 1u);
    big->used = first + 1;
    prvBigTrim(big);
    return taken;
}

/* ------------------------------------------------------------------------------------------------ */
static void prvBigTrim(BP_BIG *big)
{
    while (big->used > 0 && big->limb[big->used - 1] == 0)
        big->used--;
}
