// stamped_client.h - a port client that keeps every message it received, each stamped with the
// virtual time (ms) at which the test took it in.
//
// A test that moves time 1 ms at a time and drains after each step gets exact stamps: every event
// of the controller lies on a whole tick, so a message is stamped with the tick it was sent at.
#ifndef TESTS_STAMPED_CLIENT_H
#define TESTS_STAMPED_CLIENT_H

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "port_client.h"

class StampedClient : public PortClient {
  public:
    using PortClient::PortClient;

    // Takes in every whole message that has arrived, stamped with the virtual time now, without
    // moving time. A byte stream that no longer frames (a cut or interleaved message) marks the
    // client broken; the controller's close of the connection marks it closed.
    void drain();
    // Messages of a type that arrived after `after` ms (all of them without it).
    size_t count(int32_t type, double after = -std::numeric_limits<double>::infinity()) const;
    // Arrival times of the messages of a type, oldest first.
    std::vector<double> arrivals(int32_t type) const;
    // Message types in order of arrival, as text ("15 13 15 13").
    std::string types() const;

    std::vector<std::pair<double, sm::Message>> got; // (arrival ms, message)
    bool broken = false;
    bool closed = false;
};

#endif
