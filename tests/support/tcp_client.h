// tcp_client.h - a plain TCP client on loopback, as a PC would connect to the controller.
#ifndef TESTS_TCP_CLIENT_H
#define TESTS_TCP_CLIENT_H

#include <string>

class TcpClient {
  public:
    TcpClient() = default;
    ~TcpClient();
    TcpClient(const TcpClient &) = delete;
    TcpClient &operator=(const TcpClient &) = delete;

    bool connect_to(int port); // 127.0.0.1:port
    bool send_all(const std::string &bytes);
    bool readable() const;         // bytes (or the peer's close) are waiting
    std::string read_some();       // what is there now, without waiting; "" when none
    bool peer_closed() const;      // the controller closed the connection
    void close_now();
    int fd() const { return fd_; }

  private:
    int fd_ = -1;
};

#endif
