// net.cpp - the controller's socket calls on real Linux sockets.
//
// How it works. Every nx socket is a real descriptor, so real TCP clients can talk to the module.
// Blocking calls (select, accept, recv, send when the buffer is full) wait through nxh_block_fds,
// which gives up the run token and ends the task if it is deleted meanwhile.
//
// Differences from the controller that the host hides:
// - Option numbers: the controller uses the BSD values (level 0xFFFF, SO_KEEPALIVE 8,
//   SO_BROADCAST 0x20); they are translated to Linux's.
// - Ports: the controller ports 50240..50242 are bound at port_base + k, or on ephemeral ports
//   when port_base is 0 (tests run in parallel); nxh_port tells the real port. Listeners bind to
//   the configured address (loopback by default), not to every interface. The port stays
//   known until the listener is closed, so nxh_port never names a port nobody listens on.
// - A bind or listen that Linux refuses (the port taken, an address the machine lacks) is a
//   fault of the host's set-up, not of the module: it is kept for nxh_net_failures and
//   announced to the nxh_on_net_failure hook, so velkor_sim can name the port and stop. The
//   module still gets its -1, as it would on the controller. Injected failures are not kept.
// - A send to a client that has gone must return a failure, never raise SIGPIPE.
// - Closing a socket that another task waits on shuts it down first, so the waiter wakes; each
//   close bumps the descriptor's generation, and a waiter that finds its descriptor closed under
//   it fails without touching the number (a new client may already own it).
// - A call on a descriptor that is not an open socket of the module (negative, closed, never
//   opened) fails at once with -1, as on the controller. Linux would wait for ever in poll on a
//   negative descriptor, and could reach a descriptor of the host itself. nxClose, shared with
//   the files, closes only the module's open sockets and files.
#include <errno.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>

#include "nxh_internal.h"

namespace {

constexpr int kFirstPort = 50240;
constexpr int kPortCount = 3;

struct sock {
    int nexor_port = -1; // controller-side port of the listener it belongs to
};

std::map<int, sock> g_socks;
std::map<int, uint64_t> g_gen;   // descriptor -> close generation
struct bound_port {
    int sd;   // the listener's descriptor
    int real; // its real local port
};
std::map<int, bound_port> g_port_map; // controller port -> its listener
std::vector<nxh_net_failure> g_failures;
std::function<void()> g_on_failure;

int port_of(int sd) {
    auto it = g_socks.find(sd);
    return it != g_socks.end() ? it->second.nexor_port : -1;
}

// A socket the module opened (nxSocket, nxAccept) and has not closed.
bool is_open(int sd) { return sd >= 0 && g_socks.count(sd) != 0; }

// Translate the controller's socket-option numbers to Linux's.
void translate_option(int *level, int *opt) {
    if (*level == NX_SOL_SOCKET) {
        *level = SOL_SOCKET;
        if (*opt == NX_SO_KEEPALIVE) {
            *opt = SO_KEEPALIVE;
        } else if (*opt == NX_SO_BROADCAST) {
            *opt = SO_BROADCAST;
        }
    }
}

// Keep a bind or listen that Linux refused (errno err) on a socket asked for nexor_port, at
// address:port, and tell the hook.
void host_failure(const char *call, int nexor_port, const sockaddr_in &at, int err) {
    char ip[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &at.sin_addr, ip, sizeof ip);
    g_failures.push_back(nxh_net_failure{call, nexor_port, ip, ntohs(at.sin_port), err, nxh_self_id()});
    if (g_on_failure) {
        g_on_failure();
    }
}

bool ready_now(int fd, short events) {
    pollfd p{fd, events, 0};
    return poll(&p, 1, 0) > 0;
}

// Wait until fd is ready for events. False when the descriptor was closed while we waited.
bool wait_fd(NxhLock &lk, int fd, short events, const char *what) {
    if (ready_now(fd, events)) {
        return true;
    }
    uint64_t gen = g_gen[fd];
    pollfd p{fd, events, 0};
    nxh_block_fds(lk, &p, 1, what);
    return g_gen[fd] == gen;
}

int setsockopt_common(nxh_fn fn, int sd, int level, int opt, const void *val, socklen_t len) {
    nxh_match m;
    m.port = port_of(sd);
    m.level = level;
    m.opt = opt;
    std::string args = nxh_fmt("sd=%d level=%#x opt=%#x len=%u", sd, level, opt, static_cast<unsigned>(len));
    if (auto rule = nxh_inject_check(NXH_FN_SETSOCKOPT, m)) {
        nxh_log_call(fn, args, rule->result);
        return rule->result;
    }
    if (!is_open(sd)) {
        nxh_log_call(fn, args + " (not open)", -1);
        return -1;
    }
    translate_option(&level, &opt);
    int rc = ::setsockopt(sd, level, opt, val, len);
    nxh_log_call(fn, args, rc);
    return rc;
}

} // namespace

extern "C" int nxSocket(int domain, int type, int protocol) {
    NxhLock lk(nxh_mu());
    nxh_enter(lk);
    std::string args = nxh_fmt("domain=%d type=%d proto=%d", domain, type, protocol);
    nxh_match m;
    if (auto rule = nxh_inject_check(NXH_FN_SOCKET, m)) {
        nxh_log_call(NXH_FN_SOCKET, args, rule->result);
        return rule->result;
    }
    int sd = ::socket(domain, type | SOCK_CLOEXEC, protocol);
    if (sd >= 0) {
        g_socks[sd] = sock{};
    }
    nxh_log_call(NXH_FN_SOCKET, args, sd);
    return sd;
}

extern "C" int nxBind(int sd, struct sockaddr *addr, int addrLen) {
    NxhLock lk(nxh_mu());
    nxh_enter(lk);
    if (addr == nullptr || addrLen < static_cast<int>(sizeof(sockaddr_in)) || addr->sa_family != AF_INET) {
        nxh_log_call(NXH_FN_BIND, nxh_fmt("sd=%d (not an IPv4 address)", sd), -1);
        return -1;
    }
    sockaddr_in want;
    memcpy(&want, addr, sizeof want);
    int port = ntohs(want.sin_port);
    std::string args = nxh_fmt("sd=%d port=%d len=%d", sd, port, addrLen);
    nxh_match m;
    m.port = port;
    if (auto rule = nxh_inject_check(NXH_FN_BIND, m)) {
        nxh_log_call(NXH_FN_BIND, args, rule->result);
        return rule->result;
    }
    if (!is_open(sd)) {
        nxh_log_call(NXH_FN_BIND, args + " (not open)", -1);
        return -1;
    }
    const nxh_config &cfg = nxh_config_ref();
    sockaddr_in real = want;
    if (port >= kFirstPort && port < kFirstPort + kPortCount) {
        real.sin_port = htons(static_cast<uint16_t>(cfg.port_base == 0 ? 0 : cfg.port_base + port - kFirstPort));
    }
    if (want.sin_addr.s_addr == htonl(INADDR_ANY) && inet_pton(AF_INET, cfg.bind_addr.c_str(), &real.sin_addr) != 1) {
        nxh_fatal("bind address '%s' is not an IPv4 address", cfg.bind_addr.c_str());
    }
    int one = 1;
    ::setsockopt(sd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    int rc = ::bind(sd, reinterpret_cast<sockaddr *>(&real), sizeof real);
    if (rc == 0) {
        g_socks[sd].nexor_port = port;
        sockaddr_in bound;
        socklen_t len = sizeof bound;
        if (getsockname(sd, reinterpret_cast<sockaddr *>(&bound), &len) == 0) {
            g_port_map[port] = bound_port{sd, ntohs(bound.sin_port)};
        }
    } else {
        host_failure("bind", port, real, errno);
    }
    nxh_log_call(NXH_FN_BIND, args, rc);
    return rc;
}

extern "C" int nxListen(int sd, int backlog) {
    NxhLock lk(nxh_mu());
    nxh_enter(lk);
    std::string args = nxh_fmt("sd=%d backlog=%d", sd, backlog);
    nxh_match m;
    m.port = port_of(sd);
    if (auto rule = nxh_inject_check(NXH_FN_LISTEN, m)) {
        nxh_log_call(NXH_FN_LISTEN, args, rule->result);
        return rule->result;
    }
    if (!is_open(sd)) {
        nxh_log_call(NXH_FN_LISTEN, args + " (not open)", -1);
        return -1;
    }
    int rc = ::listen(sd, backlog);
    if (rc != 0) {
        int err = errno;
        sockaddr_in at{};
        socklen_t len = sizeof at;
        getsockname(sd, reinterpret_cast<sockaddr *>(&at), &len);
        host_failure("listen", m.port, at, err);
    }
    nxh_log_call(NXH_FN_LISTEN, args, rc);
    return rc;
}

extern "C" int nxSelect(int width, fd_set *readFds, fd_set *writeFds, fd_set *exceptFds,
                        struct timeval *timeout) {
    NxhLock lk(nxh_mu());
    nxh_enter(lk);
    nxh_args args{"width=", width, timeout == nullptr ? "" : " timeout"};
    nxh_match m;
    if (auto rule = nxh_inject_check(NXH_FN_SELECT, m)) {
        nxh_log_call(NXH_FN_SELECT, args, rule->result);
        return rule->result;
    }
    std::vector<pollfd> set;
    for (int fd = 0; fd < width && fd < FD_SETSIZE; fd++) {
        short ev = 0;
        if (readFds != nullptr && FD_ISSET(fd, readFds)) {
            ev |= POLLIN;
        }
        if (writeFds != nullptr && FD_ISSET(fd, writeFds)) {
            ev |= POLLOUT;
        }
        if (exceptFds != nullptr && FD_ISSET(fd, exceptFds)) {
            ev |= POLLPRI;
        }
        if (ev != 0) {
            if (!is_open(fd)) {
                nxh_log_call(NXH_FN_SELECT, args + nxh_fmt(" (%d not open)", fd), -1);
                return -1;
            }
            set.push_back(pollfd{fd, ev, 0});
        }
    }
    int n = ::poll(set.data(), set.size(), 0);
    bool zero_timeout = timeout != nullptr && timeout->tv_sec == 0 && timeout->tv_usec == 0;
    if (n == 0 && !zero_timeout) {
        // The controller's calls pass no time-out: wait until a descriptor is ready.
        nxh_block_fds(lk, set.data(), static_cast<int>(set.size()), "select");
        n = 0;
        for (const auto &p : set) {
            n += p.revents != 0 ? 1 : 0;
        }
    }
    if (n < 0) {
        nxh_log_call(NXH_FN_SELECT, args, -1);
        return -1;
    }
    int count = 0;
    for (const auto &p : set) {
        bool r = (p.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0;
        bool w = (p.revents & (POLLOUT | POLLERR)) != 0;
        bool e = (p.revents & POLLPRI) != 0;
        if (readFds != nullptr && FD_ISSET(p.fd, readFds) && !r) {
            FD_CLR(p.fd, readFds);
        }
        if (writeFds != nullptr && FD_ISSET(p.fd, writeFds) && !w) {
            FD_CLR(p.fd, writeFds);
        }
        if (exceptFds != nullptr && FD_ISSET(p.fd, exceptFds) && !e) {
            FD_CLR(p.fd, exceptFds);
        }
        count += (r && readFds != nullptr && FD_ISSET(p.fd, readFds)) + (w && writeFds != nullptr && FD_ISSET(p.fd, writeFds)) +
                 (e && exceptFds != nullptr && FD_ISSET(p.fd, exceptFds));
    }
    nxh_log_call(NXH_FN_SELECT, args, count);
    return count;
}

extern "C" int nxAccept(int sd, struct sockaddr *addr, int *addrLen) {
    NxhLock lk(nxh_mu());
    nxh_enter(lk);
    int port = port_of(sd);
    nxh_args args{"sd=", sd, " port=", port};
    nxh_match m;
    m.port = port;
    if (auto rule = nxh_inject_check(NXH_FN_ACCEPT, m)) {
        nxh_log_call(NXH_FN_ACCEPT, args, rule->result);
        return rule->result;
    }
    if (!is_open(sd)) {
        nxh_log_call(NXH_FN_ACCEPT, args + " (not open)", -1);
        return -1;
    }
    if (!wait_fd(lk, sd, POLLIN, "accept")) {
        nxh_log_call(NXH_FN_ACCEPT, args + " (closed while waiting)", -1);
        return -1;
    }
    sockaddr_in peer;
    socklen_t len = sizeof peer;
    int cd = ::accept4(sd, reinterpret_cast<sockaddr *>(&peer), &len, SOCK_CLOEXEC);
    if (cd >= 0) {
        g_socks[cd] = sock{port};
        if (addr != nullptr && addrLen != nullptr && *addrLen > 0) {
            size_t n = std::min(static_cast<size_t>(*addrLen), sizeof peer);
            memcpy(addr, &peer, n);
            *addrLen = static_cast<int>(n);
        }
    }
    nxh_log_call(NXH_FN_ACCEPT, args, cd);
    return cd;
}

extern "C" int nxRecv(int sd, char *buf, int len, int flags) {
    NxhLock lk(nxh_mu());
    nxh_enter(lk);
    nxh_args args{"sd=", sd, " len=", len, " flags=", flags};
    nxh_match m;
    m.port = port_of(sd);
    int limit = len;
    if (auto rule = nxh_inject_check(NXH_FN_RECV, m)) {
        if (rule->short_count < 0) {
            nxh_log_call(NXH_FN_RECV, args, rule->result);
            return rule->result;
        }
        limit = std::min(len, rule->short_count);
    }
    if (!is_open(sd)) {
        nxh_log_call(NXH_FN_RECV, args + " (not open)", -1);
        return -1;
    }
    if (!wait_fd(lk, sd, POLLIN, "recv")) {
        nxh_log_call(NXH_FN_RECV, args + " (closed while waiting)", -1);
        return -1;
    }
    ssize_t n = ::recv(sd, buf, static_cast<size_t>(std::max(limit, 0)), MSG_DONTWAIT);
    int result = n < 0 ? -1 : static_cast<int>(n);
    nxh_log_call(NXH_FN_RECV, args, result);
    return result;
}

extern "C" int nxSend(int sd, const char *buf, int len, int flags) {
    NxhLock lk(nxh_mu());
    nxh_enter(lk);
    nxh_args args{"sd=", sd, " len=", len, " flags=", flags};
    nxh_match m;
    m.port = port_of(sd);
    int want = len;
    if (auto rule = nxh_inject_check(NXH_FN_SEND, m)) {
        if (rule->short_count < 0) {
            nxh_log_call(NXH_FN_SEND, args, rule->result);
            return rule->result;
        }
        want = std::min(len, rule->short_count);
    }
    if (!is_open(sd)) {
        nxh_log_call(NXH_FN_SEND, args + " (not open)", -1);
        return -1;
    }
    int sent = 0;
    while (sent < want) {
        ssize_t n = ::send(sd, buf + sent, static_cast<size_t>(want - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<int>(n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (wait_fd(lk, sd, POLLOUT, "send")) {
                continue;
            }
        }
        break; // the peer has gone, or the socket was closed
    }
    int result = sent > 0 ? sent : -1;
    nxh_log_call(NXH_FN_SEND, args, result);
    return result;
}

extern "C" int nxSendTo(int sd, const char *buf, int len, int flags, struct sockaddr *to, int toLen) {
    NxhLock lk(nxh_mu());
    nxh_enter(lk);
    nxh_args args{"sd=", sd, " len=", len, " flags=", flags};
    if (to != nullptr && toLen >= static_cast<int>(sizeof(sockaddr_in))) {
        sockaddr_in dst;
        memcpy(&dst, to, sizeof dst);
        char ip[INET_ADDRSTRLEN] = "?";
        inet_ntop(AF_INET, &dst.sin_addr, ip, sizeof ip);
        args += nxh_fmt(" to=%s:%d", ip, ntohs(dst.sin_port));
    }
    nxh_match m;
    m.port = port_of(sd);
    if (auto rule = nxh_inject_check(NXH_FN_SENDTO, m)) {
        nxh_log_call(NXH_FN_SENDTO, args, rule->result);
        return rule->result;
    }
    if (!is_open(sd)) {
        nxh_log_call(NXH_FN_SENDTO, args + " (not open)", -1);
        return -1;
    }
    ssize_t n = ::sendto(sd, buf, static_cast<size_t>(std::max(len, 0)), MSG_NOSIGNAL | MSG_DONTWAIT, to,
                         static_cast<socklen_t>(toLen));
    int result = n < 0 ? -1 : static_cast<int>(n);
    nxh_log_call(NXH_FN_SENDTO, args, result);
    return result;
}

extern "C" int nxSetsockopt(int sd, int level, int optName, char *optVal, int optLen) {
    NxhLock lk(nxh_mu());
    nxh_enter(lk);
    return setsockopt_common(NXH_FN_SETSOCKOPT, sd, level, optName, optVal, static_cast<socklen_t>(optLen));
}

extern "C" int nxh_setsockopt(int sd, int level, int optName, const void *optVal, socklen_t optLen) {
    NxhLock lk(nxh_mu());
    nxh_enter(lk);
    return setsockopt_common(NXH_FN_SETSOCKOPT, sd, level, optName, optVal, optLen);
}

extern "C" int nxClose(int fd) {
    NxhLock lk(nxh_mu());
    nxh_enter(lk);
    nxh_args args{"fd=", fd};
    nxh_match m;
    m.port = port_of(fd);
    if (auto rule = nxh_inject_check(NXH_FN_CLOSE, m)) {
        nxh_log_call(NXH_FN_CLOSE, args, rule->result);
        return rule->result;
    }
    if (is_open(fd)) {
        // Wake any task that waits on this socket before the number can be reused.
        ::shutdown(fd, SHUT_RDWR);
        auto bound = g_port_map.find(g_socks[fd].nexor_port);
        if (bound != g_port_map.end() && bound->second.sd == fd) {
            g_port_map.erase(bound);
        }
        g_socks.erase(fd);
        g_gen[fd]++;
        nxh_wake_fd_waiters(fd);
    } else if (!nxh_file_release(fd)) {
        nxh_log_call(NXH_FN_CLOSE, args + " (not open)", -1);
        return -1;
    }
    int rc = ::close(fd);
    nxh_log_call(NXH_FN_CLOSE, args, rc);
    return rc;
}

extern "C" int nxNICData(int nic, ULONG *ipAddrBe, ULONG *subnetMaskBe, UCHAR macAddr[6], ULONG *gatewayBe) {
    NxhLock lk(nxh_mu());
    nxh_enter(lk);
    std::string args = nxh_fmt("nic=%d", nic);
    nxh_match m;
    if (auto rule = nxh_inject_check(NXH_FN_NIC_DATA, m)) {
        nxh_log_call(NXH_FN_NIC_DATA, args, rule->result);
        return rule->result;
    }
    if (nic != 1) {
        nxh_log_call(NXH_FN_NIC_DATA, args, -1);
        return -1;
    }
    const nxh_config &cfg = nxh_config_ref();
    in_addr ip{};
    if (cfg.nic_ip_be != 0) {
        ip.s_addr = cfg.nic_ip_be;
    } else if (inet_pton(AF_INET, cfg.bind_addr.c_str(), &ip) != 1) {
        ip.s_addr = htonl(INADDR_LOOPBACK);
    }
    if (ipAddrBe != nullptr) {
        *ipAddrBe = ip.s_addr;
    }
    if (subnetMaskBe != nullptr) {
        *subnetMaskBe = cfg.nic_mask_be != 0 ? cfg.nic_mask_be : htonl(0xFF000000u);
    }
    if (macAddr != nullptr) {
        const UCHAR mac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
        memcpy(macAddr, mac, sizeof mac);
    }
    if (gatewayBe != nullptr) {
        *gatewayBe = 0;
    }
    nxh_log_call(NXH_FN_NIC_DATA, args, 0);
    return 0;
}

int nxh_port(int nexor_port) {
    NxhLock lk(nxh_mu());
    auto it = g_port_map.find(nexor_port);
    return it != g_port_map.end() ? it->second.real : -1;
}

std::vector<nxh_net_failure> nxh_net_failures() {
    NxhLock lk(nxh_mu());
    return g_failures;
}

void nxh_on_net_failure(std::function<void()> fn) {
    NxhLock lk(nxh_mu());
    g_on_failure = std::move(fn);
}

void nxh_net_shutdown() {
    NxhLock lk(nxh_mu());
    for (auto &kv : g_socks) {
        ::shutdown(kv.first, SHUT_RDWR);
        ::close(kv.first);
    }
    g_socks.clear();
    g_port_map.clear();
}
