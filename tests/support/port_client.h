// port_client.h - a PC client of one of the driver's ports on the simulated controller: a TCP
// connection on loopback and the framer that cuts what arrives into whole messages.
//
// Time is the controller's virtual time: nothing here waits on the wall clock. Receiving takes
// what has arrived so far; exchange and request move virtual time while the driver answers.
#ifndef TESTS_PORT_CLIENT_H
#define TESTS_PORT_CLIENT_H

#include <string>
#include <vector>

#include "simple_message.h"
#include "tcp_client.h"

class PortClient {
  public:
    explicit PortClient(sm::Order order = sm::native_order()) : framer(order) {}
    // Connects to a controller port (50240 motion, 50241 state, 50242 I/O) where the simulated
    // controller bound it; the driver takes the client when its tasks next run.
    bool connect(int controller_port);
    // Feeds every byte that has arrived to the framer, without moving time.
    void pull();
    // Every whole message that has arrived, oldest first, without moving time.
    std::vector<sm::Message> replies();
    // The next whole message that has arrived; false when none has, without moving time.
    bool next(sm::Message *out);
    // Sends bytes, moves time by ms, and gives every whole message that has arrived.
    std::vector<sm::Message> exchange(const std::string &bytes, double ms = 1);
    // Sends bytes and runs until the next whole message has arrived, at most max_ms of virtual
    // time; false when none came.
    bool request(const std::string &bytes, sm::Message *reply, double max_ms);

    TcpClient tcp;
    sm::Framer framer;
};

#endif
