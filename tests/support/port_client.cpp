/*
 * Moves bytes from a TCP connection into a framer and hands back whole messages. Both replies and
 * next pull first, so a message that arrived in part stays in the framer for a later call, and
 * request repeats next until it succeeds or virtual time runs out.
 */
#include "port_client.h"

#include <gtest/gtest.h>

#include "nxh.h"

bool PortClient::connect(int controller_port) { return tcp.connect_to(nxh_port(controller_port)); }

void PortClient::pull() {
    for (std::string b = tcp.read_some(); !b.empty(); b = tcp.read_some()) {
        framer.feed(b);
    }
}

std::vector<sm::Message> PortClient::replies() {
    pull();
    return framer.take_all();
}

bool PortClient::next(sm::Message *out) {
    pull();
    return framer.next(out);
}

std::vector<sm::Message> PortClient::exchange(const std::string &bytes, double ms) {
    EXPECT_TRUE(tcp.send_all(bytes));
    nxh_advance_ms(ms);
    return replies();
}

bool PortClient::request(const std::string &bytes, sm::Message *reply, double max_ms) {
    EXPECT_TRUE(tcp.send_all(bytes));
    return nxh_run_until([&] { return next(reply); }, max_ms);
}
