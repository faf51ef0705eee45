/* test_module.cpp - a small module that starts the way a driver module does, for testing the
 * host layer and the build profiles.
 *
 * Built per profile with the driver's settings and flags. nxUsrRoot waits the profile's start
 * delay, creates the server task and leaves as the profile says (root exit, or the C library's
 * exit). The server listens on the motion port and gives each client an echo task: every
 * received chunk goes back prefixed with the number of interpolation ticks the module has
 * counted, so a test sees sockets, tasks, a semaphore and the clock working together.
 */
#include "velkor_config.h"
#include "nx_port.h"

static SEM_ID tickLock;
static int tickCount;

static void Tm_Sleep(float milliseconds) { nxTaskDelay((int)(milliseconds / nxGetRtc())); }

static void Tm_TickTask(NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG,
                        NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG)
{
    for (;;)
    {
        nxClkAnnounce(1);
        nxSemTake(tickLock, VELKOR_QUEUE_LOCK_TIMEOUT_TICKS);
        tickCount++;
        nxSemGive(tickLock);
    }
}

static void Tm_EchoTask(NX_TASK_ARG sd, NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG,
                        NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG)
{
    char in[64];
    char out[96];
    for (;;)
    {
        int n = nxRecv((int)sd, in, (int)sizeof(in), 0);
        if (n <= 0)
            break;
        nxSemTake(tickLock, VELKOR_QUEUE_LOCK_TIMEOUT_TICKS);
        int ticks = tickCount;
        nxSemGive(tickLock);
        int len = sprintf(out, "%d:", ticks);
        memcpy(out + len, in, (size_t)n);
        if (nxSend((int)sd, out, len + n, 0) <= 0)
            break;
    }
    printf("test module: client gone\r\n");
    nxClose((int)sd);
}

static void Tm_ServerTask(NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG,
                          NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG, NX_TASK_ARG)
{
    struct sockaddr_in addr;
    int one = 1;
    int sd = nxSocket(AF_INET, SOCK_STREAM, 0);
    memset(&addr, 0, sizeof(addr));
    addr.sin_family = AF_INET;
    addr.sin_port = htons(50240);
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    if (sd < 0 || nxBind(sd, (struct sockaddr *)&addr, sizeof(addr)) < 0 || nxListen(sd, 5) < 0)
    {
        puts("test module: cannot listen");
        return;
    }
    printf("test module: listening\r\n");
    for (;;)
    {
        fd_set readFds;
        FD_ZERO(&readFds);
        FD_SET(sd, &readFds);
        if (nxSelect(sd + 1, &readFds, NULL, NULL, NULL) <= 0)
            continue;
        struct sockaddr_in peer;
        int peerLen = sizeof(peer);
        int cd = nxAccept(sd, (struct sockaddr *)&peer, &peerLen);
        if (cd < 0)
            break;
        if (setsockopt(cd, NX_IPPROTO_TCP, NX_TCP_NODELAY, &one, sizeof(one)) != 0)
            puts("test module: no TCP_NODELAY");
        nxSetsockopt(cd, NX_SOL_SOCKET, NX_SO_KEEPALIVE, (char *)&one, sizeof(one));
        if (nxCreateTask(3, 0, Tm_EchoTask, cd, 0, 0, 0, 0, 0, 0, 0, 0, 0) == -1)
            nxClose(cd);
    }
    nxClose(sd);
}

extern "C" void nxUsrRoot(int, int, int, int, int, int, int, int, int, int)
{
    char text[64];
    if (VELKOR_START_DELAY_MS > 0)
        Tm_Sleep(VELKOR_START_DELAY_MS);
    sprintf(text, "state period %d ms", VELKOR_STATE_PERIOD_MS);
    printf("test module: %s, rtc %d\r\n", text, (int)nxGetRtc());
    tickLock = nxSemBCreate(SEM_Q_FIFO, SEM_FULL);
    nxCreateTask(1, 0, Tm_TickTask, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    if (nxCreateTask(3, 0, Tm_ServerTask, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0) == -1)
        nxSetAlarm(8004, "TEST MODULE TASK FAILED", 1);
#if VELKOR_EXIT_VIA_C_EXIT
    exit(0);
#else
    _nxExitUsrRoot();
#endif
}
