/* StateServer.h - state server: joint feedback and robot status for up to four clients on TCP
 * port 50241 (Ros_StateServer_).
 *
 * Contract.
 * - Owns at run time the Controller slots sdStateConnections[4] (client sockets, -1 free) and
 *   tidStateSendState[4] (send tasks, -1 none); the connection-server task and the send tasks
 *   write them, always through ROS_LOAD / ROS_STORE and the atomic take of StateServer.cpp.
 * - One send task per client (entry Ros_StateServer_SendState, priority argument 3, arguments:
 *   the Controller's address, the slot index, the client's socket and the task's own end record).
 *   It publishes once per state period and lives exactly as long as its connection.
 * - The traffic goes one way: the server never reads what a client sends.
 */
#ifndef STATE_SERVER_H
#define STATE_SERVER_H

#include "nx_sdk.h"

#include "Controller.h"
#include "SimpleMessage.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Takes over a socket accepted on the state port (connection-server task): stores it in a free
 * slot and starts its send task, drops the client of slot 0 for it when all four are in use and
 * no motion is queued, or closes it. */
void Ros_StateServer_StartNewConnection(Controller *controller, int sd);

/* Closes slot connectionIndex from outside its send task: its task id (the task ends itself at
 * its next end point), its socket, output 11125, and last of all, when the task was in a send,
 * waits until it has ended (it is deleted by its id only when it has not after
 * ROS_TASK_END_WAIT_MS). */
void Ros_StateServer_StopConnection(Controller *controller, int connectionIndex);

/* Task entry of a send task: the Controller's address, the slot index, the client's socket and
 * the task's own end record (RosTaskEnd), fixed when the task is created. */
void Ros_StateServer_SendState(NX_TASK_ARG controllerArg, NX_TASK_ARG connectionIndexArg,
                               NX_TASK_ARG sdArg, NX_TASK_ARG endArg, NX_TASK_ARG, NX_TASK_ARG,
                               NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG);

/* Sends msgSize bytes of sendMsg to the client of slot connectionIndex (only that client). TRUE
 * when every byte went out; FALSE, with the failure printed, otherwise. */
BOOL Ros_StateServer_SendMsgToAllClient(Controller *controller, int connectionIndex,
                                        SimpleMsg *sendMsg, int msgSize);

#ifdef __cplusplus
}
#endif

#endif /* STATE_SERVER_H */
