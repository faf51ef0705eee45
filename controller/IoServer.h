/* IoServer.h - I/O server: one client reads and writes I/O bits, I/O groups and M registers on TCP
 * port 50242 (Ros_IoServer_).
 *
 * Contract.
 * - Owns at run time the Controller slots sdIoConnections[1] (the client's socket, -1 free) and
 *   tidIoConnections[1] (its connection task, -1 none); the connection-server task and the
 *   connection task write them, always atomically (see IoServer.cpp).
 * - One connection task (entry Ros_IoServer_WaitForSimpleMsg, priority argument 3, arguments:
 *   the Controller's address, the slot index 0, the client's socket and the task's own end
 *   record) frames the byte stream by the size table of
 *   Ros_IoServer_GetExpectedByteSizeForMessageType and answers every message.
 * - The six handlers keep no state and work only on the caller's two records, so the motion
 *   connection task may call the bit and group handlers at the same time. Each builds its whole
 *   reply and returns 0.
 * - Addresses: an I/O address is one signal (last decimal digit 0..7 for bits and groups); I/O
 *   group g covers addresses 10g..10g+7; M register n is address 1000000 + n (a number of
 *   1000000 or more is taken as the address itself). Reads and writes are checked against the
 *   build's readable and writable ranges (VELKOR_IO_READABLE_RANGES, VELKOR_IO_WRITABLE_RANGES)
 *   and written values against the width of their target.
 */
#ifndef IO_SERVER_H
#define IO_SERVER_H

#include "nx_sdk.h"

#include "Controller.h"
#include "SimpleMessage.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The kind of access an address check is made for. */
typedef enum {
    IO_ACCESS_BIT = 0,      /* one signal */
    IO_ACCESS_GROUP = 1,    /* eight signals; the address given is the group number */
    IO_ACCESS_REGISTER = 2  /* one M register (address 1000000 and up) */
} IoAccessSize;

/* Takes over a socket accepted on the I/O port (connection-server task): stores it in the slot and
 * starts its connection task, drops the old client for it when no motion is queued, or closes
 * it. */
void Ros_IoServer_StartNewConnection(Controller *controller, int sd);

/* Closes the connection of slot connectionIndex from outside its connection task: task id (the
 * task ends itself at its next end point), socket, and last of all, when the task was in a
 * receive or send, waits until it has ended (it is deleted by its id only when it has not after
 * ROS_TASK_END_WAIT_MS). Output 11126 is left as it is. */
void Ros_IoServer_StopConnection(Controller *controller, int connectionIndex);

/* Task entry of the connection task: the Controller's address, the slot index, the client's
 * socket and the task's own end record (RosTaskEnd), fixed when the task is created. */
void Ros_IoServer_WaitForSimpleMsg(NX_TASK_ARG controllerArg, NX_TASK_ARG connectionIndexArg,
                                   NX_TASK_ARG sdArg, NX_TASK_ARG endArg, NX_TASK_ARG, NX_TASK_ARG,
                                   NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG);

/* Bytes a message of receiveMsg's type takes on the I/O port, prefix included; -1 for a type the
 * port does not serve. The motion port frames the bit and group requests it serves by it too. */
int Ros_IoServer_GetExpectedByteSizeForMessageType(SimpleMsg *receiveMsg);

/* Dispatch by type. 0: replyMsg holds the reply and the connection goes on. Non-zero (a type
 * without a handler): replyMsg holds an INVALID/3003 reply, and the connection ends after it. */
BOOL Ros_IoServer_SimpleMsgProcess(SimpleMsg *receiveMsg, SimpleMsg *replyMsg);

/* The handlers; each returns 0. The register handlers map a register number of 999999 or less to
 * its address in receiveMsg itself. */
int Ros_IoServer_ReadIOBit(SimpleMsg *receiveMsg, SimpleMsg *replyMsg);
int Ros_IoServer_WriteIOBit(SimpleMsg *receiveMsg, SimpleMsg *replyMsg);
int Ros_IoServer_ReadIOGroup(SimpleMsg *receiveMsg, SimpleMsg *replyMsg);
int Ros_IoServer_WriteIOGroup(SimpleMsg *receiveMsg, SimpleMsg *replyMsg);
int Ros_IoServer_ReadIORegister(SimpleMsg *receiveMsg, SimpleMsg *replyMsg);
int Ros_IoServer_WriteIORegister(SimpleMsg *receiveMsg, SimpleMsg *replyMsg);

/* The checks. For IO_ACCESS_GROUP, address is the group number; a group number whose first
 * address does not fit 32 bits is invalid. */
BOOL Ros_IoServer_IsValidReadAddress(UINT32 address, IoAccessSize size);
BOOL Ros_IoServer_IsValidWriteAddress(UINT32 address, IoAccessSize size);
BOOL Ros_IoServer_IsValidWriteValue(UINT32 value, IoAccessSize size);

#ifdef __cplusplus
}
#endif

#endif /* IO_SERVER_H */
