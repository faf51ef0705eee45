/*
 * Wraps one blocking loopback socket, whose descriptor fd_ is -1 while there is none. Sending may
 * block, reading does not; read_until() builds a bounded wait out of such reads, passing the bytes
 * to the framer until the caller's condition holds.
 */
#include "tcp_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

TcpClient::~TcpClient() { close_now(); }

bool TcpClient::connect_to(int port) {
    close_now();
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        return false;
    }
    sockaddr_in addr;
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        close_now();
        return false;
    }
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return true;
}

bool TcpClient::send_all(const std::string &bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        // send() may take only part of the bytes, so done marks where the next call resumes;
        // MSG_NOSIGNAL turns a closed peer into a false result instead of a SIGPIPE.
        ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool TcpClient::readable() const {
    pollfd p{fd_, POLLIN, 0};
    return fd_ >= 0 && ::poll(&p, 1, 0) > 0;
}

std::string TcpClient::read_some() {
    char buf[4096];
    ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
    // No data, an error and the peer's close all give ""; peer_closed() tells the close apart.
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

bool TcpClient::peer_closed() const {
    char c;
    // A result of 0 means end of stream; MSG_PEEK leaves a waiting byte for read_some().
    return readable() && ::recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

void TcpClient::close_now() {
    if (fd_ >= 0) {
        ::close(fd_);
        // Makes a repeated call, such as the destructor's, do nothing.
        fd_ = -1;
    }
}

bool read_until(TcpClient &client, sm::Framer &framer, const std::function<bool()> &done, int max_ms) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(max_ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) {
            return false;
        }
        std::string got = client.read_some();
        if (got.empty()) {
            usleep(1000);
        }
        framer.feed(got);
    }
    return true;
}
