// writable_signals.h - the signals a client may write on the current controller family, as its
// driver build allows them: the bits of its three output ranges (the first eight addresses of
// each ten) and its M registers 0 to 559 (addresses 1000000 + n). For the tests and the benchmark
// that write every one of them.
#ifndef TESTS_WRITABLE_SIGNALS_H
#define TESTS_WRITABLE_SIGNALS_H

#include <cstddef>
#include <cstdint>
#include <vector>

struct WritableSignals {
    std::vector<uint32_t> bits;      // addresses
    std::vector<uint32_t> registers; // register numbers
    size_t size() const { return bits.size() + registers.size(); }
};

inline WritableSignals current_family_writable_signals() {
    WritableSignals out;
    const uint32_t ranges[][2] = {{10010, 15127}, {27010, 29567}, {60010, 60647}};
    for (const auto &range : ranges) {
        for (uint32_t a = range[0]; a <= range[1]; a++) {
            if (a % 10 < 8) {
                out.bits.push_back(a);
            }
        }
    }
    for (uint32_t m = 0; m <= 559; m++) {
        out.registers.push_back(m);
    }
    return out;
}

#endif
