/* ConnectionServer.cpp - driver core: the connection server that accepts the clients of the three
 * TCP ports (Ros_Controller_OpenSocket, Ros_Controller_ConnectionServer_).
 *
 * Contract.
 * - Records: none of its own. The listening sockets, the read set and the peer address of the
 *   accepts are locals of the task. The Controller is only passed on to the servers; this file
 *   reads and writes none of its fields.
 * - Tasks: Ros_Controller_ConnectionServer_Start is the entry of the connection-server task,
 *   created once by RosInitTask (priority argument 3, stack 0, first argument the Controller's
 *   address). It lives until a listener cannot be opened or an accept fails, and is never
 *   restarted. The three hand-offs (Ros_MotionServer_StartNewConnection,
 *   Ros_StateServer_StartNewConnection, Ros_IoServer_StartNewConnection) run inside it, one after
 *   the other; each takes over the accepted socket whatever it decides (keep it or close it).
 * - Locks and hand-shakes: none.
 * - Settings: none; the ports are 50240 (motion), 50241 (state) and 50242 (I/O) in every build.
 * - Console: "Controller connection server running\r\n", "Error in Ros_Controller_OpenSocket\r\n",
 *   "Failed to set TCP_NODELAY.\r\n",
 *   "Error!?... Connection Server is aborting.  Reboot the controller.\r\n".
 * - Outputs: 11123 set when the task starts, cleared when it aborts.
 * - Results: Ros_Controller_OpenSocket gives the listening socket, -1 when no socket could be
 *   created, -2 when binding or listening failed.
 * - A select that wakes with nothing (a result of 0 or less) waits 10 ms before the next pass,
 *   so a misbehaving select cannot keep this priority-3 task spinning.
 */
#include "velkor_config.h"
#include "nx_port.h"
#include "Controller.h"

#include "IoServer.h"
#include "MotionServer.h"
#include "StateServer.h"

/* ---- private constants ------------------------------------------------------------------------ */
#define LISTEN_BACKLOG 5            /* pending clients per listener */
#define EMPTY_SELECT_PAUSE_MS 10    /* pause after a select that reported nothing */

typedef void (*StartNewConnectionFn)(Controller *controller, int sd);

static BOOL prvAcceptClient(Controller *controller, int sdListener,
                            struct sockaddr_in *clientSockAddr, int *sizeofSockAddr,
                            StartNewConnectionFn startNewConnection);

/* ------------------------------------------------------------------------------------------------
 * A listening TCP socket on every local address at tcpPort. -1 when no socket could be created
 * (nothing printed), -2 when binding or listening failed (the socket is closed again). */
int Ros_Controller_OpenSocket(int tcpPort)
{
    int sd;
    struct sockaddr_in serverSockAddr;

    sd = nxSocket(AF_INET, SOCK_STREAM, 0);
    if (sd < 0)
        return -1;

    memset(&serverSockAddr, 0, sizeof(serverSockAddr));
    serverSockAddr.sin_family = AF_INET;
    serverSockAddr.sin_port = htons((USHORT)tcpPort);
    serverSockAddr.sin_addr.s_addr = htonl(INADDR_ANY);

    if (nxBind(sd, (struct sockaddr *)&serverSockAddr, (int)sizeof(serverSockAddr)) >= 0 &&
        nxListen(sd, LISTEN_BACKLOG) >= 0)
        return sd;

    printf("Error in Ros_Controller_OpenSocket\r\n");
    nxClose(sd);
    return -2;
}

/* ------------------------------------------------------------------------------------------------
 * Task entry. Opens the listeners (motion, state, I/O: the first failure stops the opening) and
 * then accepts every arriving client, in the order motion, state, I/O within one pass. Returns,
 * and so ends the task, only when it aborts. */
void Ros_Controller_ConnectionServer_Start(NX_TASK_ARG controllerArg, NX_TASK_ARG, NX_TASK_ARG,
                                           NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG,
                                           NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG)
{
    Controller *controller = (Controller *)controllerArg;
    int sdMotionServer = -1;
    int sdStateServer = -1;
    int sdIoServer = -1;
    int sdMax;
    fd_set readFds; /* "fds" is the controller's FD parameter table */
    struct sockaddr_in clientSockAddr;
    int sizeofSockAddr;

    Ros_Controller_SetIOState(ROS_OUT_CONNECTION_SERVER, TRUE);
    printf("Controller connection server running\r\n");

    sdMotionServer = Ros_Controller_OpenSocket(TCP_PORT_MOTION);
    if (sdMotionServer < 0)
        goto abortServer;
    sdStateServer = Ros_Controller_OpenSocket(TCP_PORT_STATE);
    if (sdStateServer < 0)
        goto abortServer;
    sdIoServer = Ros_Controller_OpenSocket(TCP_PORT_IO);
    if (sdIoServer < 0)
        goto abortServer;

    sdMax = sdMotionServer;
    if (sdStateServer > sdMax)
        sdMax = sdStateServer;
    if (sdIoServer > sdMax)
        sdMax = sdIoServer;

    for (;;)
    {
        FD_ZERO(&readFds);
        FD_SET(sdMotionServer, &readFds);
        FD_SET(sdStateServer, &readFds);
        FD_SET(sdIoServer, &readFds);

        /* No time-out: the task sleeps here until a client arrives. */
        if (nxSelect(sdMax + 1, &readFds, NULL, NULL, NULL) <= 0)
        {
            Ros_Sleep(EMPTY_SELECT_PAUSE_MS);
            continue;
        }

        memset(&clientSockAddr, 0, sizeof(clientSockAddr));
        sizeofSockAddr = (int)sizeof(clientSockAddr);

        if (FD_ISSET(sdMotionServer, &readFds) &&
            !prvAcceptClient(controller, sdMotionServer, &clientSockAddr,
                             &sizeofSockAddr, Ros_MotionServer_StartNewConnection))
            goto abortServer;
        if (FD_ISSET(sdStateServer, &readFds) &&
            !prvAcceptClient(controller, sdStateServer, &clientSockAddr,
                             &sizeofSockAddr, Ros_StateServer_StartNewConnection))
            goto abortServer;
        if (FD_ISSET(sdIoServer, &readFds) &&
            !prvAcceptClient(controller, sdIoServer, &clientSockAddr, &sizeofSockAddr,
                             Ros_IoServer_StartNewConnection))
            goto abortServer;
    }

abortServer:
    printf("Error!?... Connection Server is aborting.  Reboot the controller.\r\n");
    if (sdIoServer >= 0)
        nxClose(sdIoServer);
    if (sdMotionServer >= 0)
        nxClose(sdMotionServer);
    if (sdStateServer >= 0)
        nxClose(sdStateServer);
    Ros_Controller_SetIOState(ROS_OUT_CONNECTION_SERVER, FALSE);
}

/* ------------------------------------------------------------------------------------------------
 * Accepts one client on sdListener, switches off its send delay and hands it to its server.
 * FALSE when the accept failed (the caller aborts); a socket whose TCP_NODELAY cannot be set is
 * handed over all the same. */
static BOOL prvAcceptClient(Controller *controller, int sdListener,
                            struct sockaddr_in *clientSockAddr, int *sizeofSockAddr,
                            StartNewConnectionFn startNewConnection)
{
    int sdAccepted;
    int useNoDelay = 1;

    sdAccepted = nxAccept(sdListener, (struct sockaddr *)clientSockAddr, sizeofSockAddr);
    if (sdAccepted < 0)
        return FALSE;

    if (setsockopt(sdAccepted, NX_IPPROTO_TCP, NX_TCP_NODELAY, (char *)&useNoDelay,
                   (socklen_t)sizeof(useNoDelay)) != 0)
        printf("Failed to set TCP_NODELAY.\r\n");

    startNewConnection(controller, sdAccepted);
    return TRUE;
}
