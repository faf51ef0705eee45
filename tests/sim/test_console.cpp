// The operator's console of velkor_sim: what a line sets on the controller and what it answers.
#include <string>

#include "console.h"
#include "host_fixture.h"

namespace {

std::string run(const std::string &line) {
    std::string out;
    EXPECT_TRUE(sim_console_command(line, &out)) << line;
    return out;
}

} // namespace

// A single-bit signal takes only 0 and 1 and an M register 0 to 65535; anything else is refused
// with a line that says why, and the signal keeps its value.
TEST_F(HostTest, ConsoleSetsASignalOnlyToAValueItCanHold) {
    start();
    nxh_io_set(10010, 1);
    nxh_io_set(1000005, 300);
    struct row {
        const char *line;
        uint32_t addr;
        uint16_t value; // afterwards
        const char *answer;
    } rows[] = {
        {"io 10010 0", 10010, 0, "10010 = 0\n"},
        {"io 10010 1", 10010, 1, "10010 = 1\n"},
        {"io 10010 5", 10010, 1, "cannot do 'io 10010 5': signal 10010 is a single bit: its value is 0 or 1\n"},
        {"io 10010 2", 10010, 1, "cannot do 'io 10010 2': signal 10010 is a single bit: its value is 0 or 1\n"},
        {"io 10010 -1", 10010, 1, "cannot do 'io 10010 -1': signal 10010 is a single bit: its value is 0 or 1\n"},
        {"io 10010 on", 10010, 1, "cannot do 'io 10010 on': signal 10010 is a single bit: its value is 0 or 1\n"},
        {"io 999999 7", 999999, 0, "cannot do 'io 999999 7': signal 999999 is a single bit: its value is 0 or 1\n"},
        {"io 10010", 10010, 1, "10010 = 1\n"},
        {"io 10010 0 1", 10010, 1, "cannot do 'io 10010 0 1' (type help)\n"},
        {"io 1000005 65535", 1000005, 65535, "1000005 = 65535\n"},
        {"io 1000005 65536", 1000005, 65535,
         "cannot do 'io 1000005 65536': M register 5 holds a value from 0 to 65535\n"},
        {"io 1000000 5", 1000000, 5, "1000000 = 5\n"},
    };
    for (const auto &r : rows) {
        EXPECT_EQ(r.answer, run(r.line)) << r.line;
        EXPECT_EQ(r.value, nxh_io_get(r.addr)) << r.line;
    }
}
