/* debug.cpp - driver core: the debug broadcast (Ros_Debug_, Debug_Broadcast).
 *
 * Contract.
 * - Globals: ros_DebugSocket and ros_debug_destAddr1 (UDP builds), shared by every task that
 *   broadcasts. The first broadcast opens the socket and computes the destination; later ones
 *   reuse both.
 * - Tasks: none; every operation runs in its caller's task, formatting in a buffer on that task's
 *   stack.
 * - Locks and hand-shakes: no lock. The set-up is claimed with one atomic exchange of debugState
 *   (closed -> opening), so two tasks never set up at the same time; the one that claimed it
 *   fills the destination and then publishes it with a release store of "open". A sender that
 *   does not see "open" (acquire) sends nothing, so nobody reads a half-written destination.
 * - Settings: VELKOR_UDP_DEBUG (broadcast, or a console print in its place).
 * - Console: the message itself in the builds without the broadcast. Alarms, outputs: none.
 * - Results: none; failures go unreported. When the interface data cannot be read, nothing is sent
 *   and the next broadcast tries the set-up again (the socket, once open, is kept).
 */
#include "velkor_config.h"
#include "nx_port.h"
#include "debug.h"

#include "Controller.h"

/* ---- private constants and prototypes -------------------------------------------------------- */
#if VELKOR_UDP_DEBUG
#define DEBUG_NIC 1 /* the controller's network interface whose subnet gets the datagrams */

/* Set-up state of the broadcast. */
#define DEBUG_CLOSED 0  /* no destination yet: the next broadcast sets up */
#define DEBUG_OPENING 1 /* a task is setting up; others send nothing meanwhile */
#define DEBUG_OPEN 2    /* socket and destination are fixed */

int ros_DebugSocket = -1;
struct sockaddr_in ros_debug_destAddr1;
static int debugState = DEBUG_CLOSED;

static void prvDebugSend(const char *bytes, int len);

/* ------------------------------------------------------------------------------------------------
 * The destination is the interface address with every host bit set: the directed broadcast
 * address of its subnet, already in network byte order. */
void Ros_Debug_Init(void)
{
    int expected = DEBUG_CLOSED;
    int sd;
    int broadcastVal = 1;
    ULONG ip_be = 0;
    ULONG subnetmask_be = 0;
    ULONG gateway_be = 0;
    UCHAR mac[6];

    if (!ROS_ATOMIC(__atomic_compare_exchange_n(&debugState, &expected, DEBUG_OPENING, false,
                                                __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)))
        return; /* open already, or being set up by another task */

    sd = ROS_LOAD(ros_DebugSocket);
    if (sd < 0)
    {
        sd = nxSocket(AF_INET, SOCK_DGRAM, 0);
        if (sd >= 0)
            setsockopt(sd, NX_SOL_SOCKET, NX_SO_BROADCAST, &broadcastVal, sizeof(broadcastVal));
        ROS_STORE(ros_DebugSocket, sd);
    }

    if (sd < 0 || nxNICData(DEBUG_NIC, &ip_be, &subnetmask_be, mac, &gateway_be) != OK)
    {
        ROS_STORE_RELEASE(debugState, DEBUG_CLOSED);
        return;
    }

    memset(&ros_debug_destAddr1, 0, sizeof(ros_debug_destAddr1));
    ros_debug_destAddr1.sin_family = AF_INET;
    ros_debug_destAddr1.sin_port = htons(ROS_DEBUG_UDP_PORT);
    ros_debug_destAddr1.sin_addr.s_addr = ip_be | ~subnetmask_be;
    ROS_STORE_RELEASE(debugState, DEBUG_OPEN);
}

/* ------------------------------------------------------------------------------------------------
 * Bytes as they are, NULs included. */
void Debug_BroadcastBytes(const char *bytes, int len)
{
    prvDebugSend(bytes, len);
}
#endif /* VELKOR_UDP_DEBUG */

/* ------------------------------------------------------------------------------------------------
 * The text without its NUL; an empty text is an empty datagram. */
void Debug_BroadcastMsg(const char *fmt, ...)
{
    char text[ROS_DEBUG_MSG_SIZE];
    va_list va;

    memset(text, 0, sizeof(text));
    va_start(va, fmt);
    vsnprintf(text, sizeof(text), fmt, va);
    va_end(va);

#if VELKOR_UDP_DEBUG
    prvDebugSend(text, (int)strlen(text));
#else
    printf("%s", text);
#endif
}

/* ---- private functions ------------------------------------------------------------------------ */
#if VELKOR_UDP_DEBUG
/* ------------------------------------------------------------------------------------------------
 * One datagram to the destination, setting up first when there is none yet. */
static void prvDebugSend(const char *bytes, int len)
{
    if (ROS_LOAD_ACQUIRE(debugState) != DEBUG_OPEN)
        Ros_Debug_Init();
    if (ROS_LOAD_ACQUIRE(debugState) != DEBUG_OPEN)
        return;

    nxSendTo(ROS_LOAD(ros_DebugSocket), bytes, len, 0, (struct sockaddr *)&ros_debug_destAddr1,
             (int)sizeof(ros_debug_destAddr1));
}
#endif
