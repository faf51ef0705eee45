// host_only_import.cpp - a module that imports what no controller's C library offers: the host C
// library's checked formatter, as a fortified build would call it. The import check must refuse
// it for every controller family.
#include <stdarg.h>
#include <stddef.h>

extern "C" int __vsnprintf_chk(char *s, size_t maxlen, int flag, size_t slen, const char *format, va_list ap);

extern "C" int hostOnlyFormat(char *s, size_t size, const char *format, va_list ap)
{
    return __vsnprintf_chk(s, size, 0, size, format, ap);
}
