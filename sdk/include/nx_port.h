/* nx_port.h - what a driver source includes to reach the controller.
 *
 * Pulls in the SDK and the C-library headers the driver uses, then routes the few C-library
 * calls whose controller behaviour differs from a Linux process to the host layer:
 * - printf and puts write to the controller console, which the host keeps line by line (and a
 *   macro keeps the compiler from turning printf into putchar or puts behind our back);
 * - setsockopt takes the controller's socket-option numbers;
 * - exit ends the calling root task, not the whole controller.
 * Host-layer sources never include this file.
 */
#ifndef NX_PORT_H
#define NX_PORT_H

#include "nx_sdk.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

int nxh_printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
int nxh_puts(const char *text);
int nxh_setsockopt(int sd, int level, int optName, const void *optVal, socklen_t optLen);
void nxh_exit(int status) __attribute__((noreturn));

#ifdef __cplusplus
}
#endif

#define printf nxh_printf
#define puts nxh_puts
#define setsockopt nxh_setsockopt
#define exit nxh_exit

#endif /* NX_PORT_H */
