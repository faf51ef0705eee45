// bench_stand_in - a stand-in for velkor_sim that velkor_bench can start but not measure: it
// lists one reference build, answers "ports" with a state port that accepts connections and
// motion and I/O ports that refuse them, and quits on "quit" or at the end of its console. A part
// run against it breaks off at once, without waiting on anything, so a test sees what velkor_bench
// makes of a run whose figures fail. With BENCH_STAND_IN_FAILS set in its environment it fails to
// start instead, as velkor_sim does when a port is taken.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

namespace {

// A loopback socket on a free port, listening or only bound (a connect to it is refused).
int open_port(bool listening, int *port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        (listening && listen(fd, 8) != 0) || getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
        return -1;
    }
    *port = ntohs(addr.sin_port);
    return fd;
}

} // namespace

int main(int argc, char **argv) {
    if (argc > 1 && std::strcmp(argv[1], "--list") == 0) {
        printf("  stand-in-1 stand-in controller, state period 4 ms (reference)\n");
        return 0;
    }
    if (getenv("BENCH_STAND_IN_FAILS") != nullptr) {
        printf("bench_stand_in: told to fail\n");
        return 3;
    }
    int state = 0, refused = 0;
    if (open_port(true, &state) < 0 || open_port(false, &refused) < 0) {
        perror("bench_stand_in");
        return 1;
    }
    setvbuf(stdout, nullptr, _IOLBF, 0);
    for (std::string line; std::getline(std::cin, line);) {
        if (line == "ports") {
            printf("ports: motion %d state %d io %d\n", refused, state, refused);
        } else if (line == "quit") {
            break;
        }
    }
    return 0;
}
