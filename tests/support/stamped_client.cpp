/*
 * drain() appends each framed message to got with its arrival time; the queries scan that list
 * from the front, so they miss whatever came in since the last drain().
 */
#include "stamped_client.h"

#include "nxh.h"

void StampedClient::drain() {
    try {
        sm::Message m;
        while (next(&m)) {
            got.emplace_back(nxh_now_ms(), m);
        }
    } catch (const std::exception &) {
        broken = true; // every byte was read; the framer holds them from the bad length word on
    }
    // Once true it stays true, whatever later calls find.
    closed = closed || tcp.peer_closed();
}

size_t StampedClient::count(int32_t type, double after) const {
    size_t n = 0;
    for (const auto &g : got) {
        // Strictly later: a message stamped exactly `after` is not counted.
        n += g.second.type() == type && g.first > after ? 1 : 0;
    }
    return n;
}

std::vector<double> StampedClient::arrivals(int32_t type) const {
    std::vector<double> out;
    for (const auto &g : got) {
        if (g.second.type() == type) {
            out.push_back(g.first);
        }
    }
    return out;
}

std::string StampedClient::types() const {
    std::string out;
    for (const auto &g : got) {
        out += (out.empty() ? "" : " ") + std::to_string(g.second.type());
    }
    return out;
}
