// host_only_import.cpp - a module that imports what no controller's C library offers: the host C
// library's checked formatter, as a fortified build would call it, and a weak reference to a host
// thread call, as the C++ library's thread support makes one. A loader may leave a weak reference
// unresolved, but the module still looks the name up. The import check must refuse both for every
// controller family.
#include <stdarg.h>
#include <stddef.h>

extern "C" int __vsnprintf_chk(char *s, size_t maxlen, int flag, size_t slen, const char *format, va_list ap);
extern "C" int pthread_key_create(unsigned *key, void (*destructor)(void *)) __attribute__((weak));

extern "C" int hostOnlyFormat(char *s, size_t size, const char *format, va_list ap)
{
    return __vsnprintf_chk(s, size, 0, size, format, ap);
}

extern "C" int hostOnlyKey(unsigned *key)
{
    return (pthread_key_create != NULL) ? pthread_key_create(key, NULL) : -1;
}
