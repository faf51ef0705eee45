/* debug.h - driver core: the debug broadcast (Ros_Debug_, Debug_Broadcast).
 *
 * Contract.
 * - Builds with the UDP debug broadcast (VELKOR_UDP_DEBUG): each message goes as one UDP datagram
 *   to the directed broadcast address of the controller's network interface 1, port 21789. The
 *   socket is opened and the destination computed on first use; both are then kept for the life
 *   of the module. Nothing is reported: a datagram that cannot be sent is lost.
 * - Other builds: Debug_BroadcastMsg prints the formatted message on the controller console and
 *   sends nothing; the socket and the other two operations do not exist.
 * - No driver code calls these; they are there to be called wherever a message is wanted, from any
 *   task.
 */
#ifndef DEBUG_H
#define DEBUG_H

#include "nx_sdk.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ROS_DEBUG_UDP_PORT 21789 /* destination port of the broadcast */
#define ROS_DEBUG_MSG_SIZE 1024  /* text buffer of one message, with its NUL */

#if VELKOR_UDP_DEBUG
/* The broadcast socket; -1 until the first broadcast opens it. */
extern int ros_DebugSocket;
/* Where the datagrams go; all zero until the destination is known. */
extern struct sockaddr_in ros_debug_destAddr1;

/* Opens the broadcast socket (unless it is open) and computes the destination from the address
 * and mask of network interface 1. Until both have succeeded, broadcasts send nothing. */
void Ros_Debug_Init(void);
/* Sends len bytes as one datagram. */
void Debug_BroadcastBytes(const char *bytes, int len);
#endif

/* Formats a message (at most ROS_DEBUG_MSG_SIZE - 1 characters) and sends it as one datagram
 * without its NUL, or prints it on the console in the builds without the broadcast. */
void Debug_BroadcastMsg(const char *fmt, ...) __attribute__((format(__printf__, 1, 2)));

#ifdef __cplusplus
}
#endif

#endif /* DEBUG_H */
