// tcp_client.h - a plain TCP client on loopback, as a PC would connect to the controller.
#ifndef TESTS_TCP_CLIENT_H
#define TESTS_TCP_CLIENT_H

#include <functional>
#include <string>

#include "simple_message.h"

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

// For a client of velkor_sim in real time: feeds what arrives to the framer until done() holds or
// max_ms pass on the wall clock (false then). done() is asked first, so what the framer holds
// already counts; while nothing arrives it waits a millisecond before reading again.
bool read_until(TcpClient &client, sm::Framer &framer, const std::function<bool()> &done,
                int max_ms = 10000);

#endif
