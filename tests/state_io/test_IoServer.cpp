// test_IoServer.cpp - the I/O server on port 50242: the address and value checks of every build,
// requests at each family's range edges over TCP, the handlers' replies and result codes 1001 to
// 1005, the framing of the byte stream, a second client, a client that leaves, a connection task
// that cannot be created, and a closing task that must leave a newcomer alone.
//
// The readable and writable ranges below are the ones each controller family documents; the test
// holds them on its own, so a wrong build setting shows as well as a wrong check.
#include <algorithm>
#include <memory>

#include "driver_fixture.h"
#include "simple_message.h"
#include "port_client.h"

namespace {

// The tests expect 11126 to be 1 once a client has been taken and to stay 1 after that client is
// gone, so it does not tell whether a connection is open now. 11127 is expected to be 1 after a
// connection task could not be created.
constexpr uint32_t kIoConnected = 11126;
constexpr uint32_t kFailure = 11127;
constexpr IoAccessSize kBit = IO_ACCESS_BIT, kGroup = IO_ACCESS_GROUP, kRegister = IO_ACCESS_REGISTER;

using Range = std::pair<uint32_t, uint32_t>;

// Both ends of a range are inclusive, and each end is a bit address: {10, 5127} runs from group 1
// (10 to 17) to group 512 (5120 to 5127). The M register range must stay the last entry of each
// list, because signal_ranges() drops the last entry without looking at it.
std::vector<Range> readable_ranges(nxh_family f) {
    switch (f) {
    case NXH_FAMILY_CURRENT:
        return {{10, 5127}, {10010, 15127}, {20010, 25127}, {27010, 29567}, {30010, 35127},
                {37010, 39567}, {40010, 42567}, {50010, 55127}, {60010, 60647}, {70010, 79997},
                {80010, 85127}, {87010, 87207}, {1000000, 1000999}};
    case NXH_FAMILY_COMPACT:
        return {{10, 5127}, {10010, 15127}, {20010, 21287}, {27010, 29567}, {30010, 31287},
                {37010, 39567}, {40010, 42567}, {50010, 55127}, {60010, 60647}, {70010, 79997},
                {80010, 85127}, {87010, 87207}, {1000000, 1000999}};
    case NXH_FAMILY_PREVIOUS:
        return {{10, 5127}, {10010, 15127}, {20010, 25127}, {27010, 29567}, {30010, 35127},
                {37010, 39567}, {40010, 41607}, {50010, 53007}, {60010, 60647}, {70010, 79997},
                {80010, 82007}, {82010, 82207}, {1000000, 1000999}};
    case NXH_FAMILY_OLDER:
        return {{10, 2567}, {10010, 12567}, {20010, 22567}, {25010, 27567}, {30010, 32567},
                {35010, 37567}, {40010, 41607}, {50010, 52007}, {60010, 60647}, {70010, 79997},
                {80010, 80647}, {82010, 82207}, {1000000, 1000999}};
    case NXH_FAMILY_POWERPC:
        return {{10, 1287}, {10010, 11287}, {20010, 21287}, {25010, 26287}, {30010, 31287},
                {35010, 36287}, {40010, 41607}, {50010, 52007}, {60010, 60647}, {70010, 79997},
                {80010, 80647}, {82010, 82207}, {1000000, 1000999}};
    }
    return {};
}

// Three of the families share the default list; the other two have shorter output ranges and start
// their second range at 25010 instead of 27010. As in readable_ranges(), the M registers must come
// last. They end at 1000559 here, while reading goes on to 1000999.
std::vector<Range> writable_ranges(nxh_family f) {
    switch (f) {
    case NXH_FAMILY_OLDER:
        return {{10010, 12567}, {25010, 27567}, {60010, 60647}, {1000000, 1000559}};
    case NXH_FAMILY_POWERPC:
        return {{10010, 11287}, {25010, 26287}, {60010, 60647}, {1000000, 1000559}};
    default:
        return {{10010, 15127}, {27010, 29567}, {60010, 60647}, {1000000, 1000559}};
    }
}

// Compares against the ends only and knows nothing of the digit rule: 10018 counts as inside
// {10010, 15127} although no such bit exists. Callers therefore ask only about signal addresses
// whose last digit is 0 to 7, such as 15127 + 3 = 15130 or 10010 - 3 = 10007.
bool in_ranges(const std::vector<Range> &ranges, uint32_t a) {
    for (const auto &r : ranges) {
        if (a >= r.first && a <= r.second) {
            return true;
        }
    }
    return false;
}

// The signal ranges only (M registers are checked on their own).
std::vector<Range> signal_ranges(std::vector<Range> ranges) {
    // The list came in by value, so dropping its last entry leaves the caller's list whole. This
    // relies on the M registers being the last entry.
    ranges.pop_back();
    return ranges;
}

// Shared ground for the tests of this server. A test starts the driver, connects clients and
// compares replies, console lines, signals and the calls logged for the connection tasks. Time
// moves only where a test moves it, which lets delays be checked to the exact millisecond.
class IoServerTest : public DriverTest {
  protected:
    // A failed ASSERT leaves only this helper, not the test that called it, so the test body still
    // runs on after a boot that failed. Signal 11123 must already be 1 here, since a client that
    // connects earlier would find no server to take it.
    void start_and_boot(const std::string &profile) {
        start_driver(profile);
        ASSERT_TRUE(boot());
        ASSERT_EQ(1, nxh_io_get(11123)) << "the connection server does not run";
    }

    // A client; connect() lets the driver take it without moving time.
    using Client = PortClient;
    // The fixture keeps ownership. The returned pointer stays good when more clients are added,
    // because the vector moves the unique_ptrs and not the clients. nxh_quiesce() lets the
    // driver's tasks act on the new connection before the test goes on.
    Client *connect() {
        clients_.emplace_back(new Client());
        EXPECT_TRUE(clients_.back()->connect(50242));
        nxh_quiesce();
        return clients_.back().get();
    }
    // For requests that must give exactly one reply. With none, the expectation fails and an empty
    // message is returned, so got[0] is not read from an empty vector and the caller's own checks
    // can still run.
    sm::Message one_reply(Client *c, const std::string &request) {
        auto got = c->exchange(request);
        EXPECT_EQ(1u, got.size());
        return got.empty() ? sm::Message{} : got[0];
    }

    int io_task() { return nxh_task_find(nxh_module_symbol("Ros_IoServer_WaitForSimpleMsg")); }
    // Ended tasks stay in the list of nxh_tasks(), so they are filtered out by state. The tests
    // use the size of the result to show that just one connection is being served after a
    // takeover.
    std::vector<int> io_tasks() {
        std::vector<int> out;
        for (const auto &t : nxh_tasks()) {
            if (t.entry == nxh_module_symbol("Ros_IoServer_WaitForSimpleMsg") && t.state != NXH_TASK_ENDED) {
                out.push_back(t.id);
            }
        }
        return out;
    }
    // An id the harness no longer knows counts as gone. The order of the two conditions matters:
    // info is filled only when the lookup succeeds, so its state may be read only after that.
    bool task_gone(int tid) {
        nxh_task_info info;
        return !nxh_task_info_of(tid, &info) || info.state == NXH_TASK_ENDED;
    }
    // Counts console lines, not occurrences: each search starts one line behind the last hit, so a
    // line that holds the text twice counts once. A negative index ends the loop. Tests take the
    // difference of two counts, as earlier connections have left lines of their own.
    int lines_with(const std::string &text) {
        int n = 0;
        for (int i = nxh_console_find(text); i >= 0; i = nxh_console_find(text, i + 1)) {
            n++;
        }
        return n;
    }
    // Calls of fn made by the I/O connection tasks (the status poll reads inputs as well).
    std::vector<nxh_call> server_calls(nxh_fn fn) {
        // The ids are collected without regard to the task's state, so calls of a connection that
        // has since ended are still found. The result therefore grows over the whole test, and a
        // check of a single request has to compare the counts before and after it.
        std::vector<int> ids;
        for (const auto &t : nxh_tasks()) {
            if (t.entry == nxh_module_symbol("Ros_IoServer_WaitForSimpleMsg")) {
                ids.push_back(t.id);
            }
        }
        std::vector<nxh_call> out;
        for (const auto &call : nxh_calls(fn)) {
            if (std::find(ids.begin(), ids.end(), call.task) != ids.end()) {
                out.push_back(call);
            }
        }
        return out;
    }
    size_t io_calls(nxh_fn fn) { return server_calls(fn).size(); }

    // Clients live until the fixture goes, also those the driver has already dropped, so a test
    // can still ask an old client whether its peer closed the connection.
    std::vector<std::unique_ptr<Client>> clients_;
    // One byte order serves for building requests and for decoding replies; mixing two would turn
    // every number in a message around.
    const sm::Order o_ = sm::native_order();
};

// A read reply with its code, value and header; a write reply with its code.
void expect_read_reply(const sm::Message &m, int32_t type, int32_t code, uint32_t value, const std::string &what) {
    // The trace adds the request and the decoded reply to any failure below. Type and size are
    // asserted first because the words at offsets 16 and 20 exist only in a reply of that length.
    SCOPED_TRACE(what + ": " + m.describe());
    ASSERT_EQ(type, m.type());
    ASSERT_EQ(sm::IO_TWO_WORD_BYTES, m.size());
    EXPECT_EQ(sm::COMM_REPLY, m.comm());
    // The reply code in the header follows from the result code in the body, so a handler that
    // reports an error in the body but success in the header fails here.
    EXPECT_EQ(code == sm::IO_OK ? sm::REPLY_SUCCESS : sm::REPLY_FAILURE, m.reply());
    // A read reply carries the value at 16 and the result code at 20, whereas a write reply has
    // its result code at 16. Failed reads are expected to carry the value 0.
    EXPECT_EQ(code, m.i32(20));
    EXPECT_EQ(value, m.u32(16));
}
void expect_write_reply(const sm::Message &m, int32_t type, int32_t code, const std::string &what) {
    // A write reply has a single body word, the result code at offset 16, and no value. The size
    // check comes first so that a reply in the longer read format is not mistaken for one.
    SCOPED_TRACE(what + ": " + m.describe());
    ASSERT_EQ(type, m.type());
    ASSERT_EQ(sm::IO_ONE_WORD_BYTES, m.size());
    EXPECT_EQ(sm::COMM_REPLY, m.comm());
    EXPECT_EQ(code == sm::IO_OK ? sm::REPLY_SUCCESS : sm::REPLY_FAILURE, m.reply());
    EXPECT_EQ(code, m.i32(16));
}
void expect_invalid_reply(const sm::Message &m, int32_t subcode) {
    // This answer has the motion reply format, even on the I/O port. Its header says success
    // although the result word at 16 says invalid, so a client has to look at the body; the
    // subcode at 20 tells a bad size from a bad type, and the rest must be zero.
    SCOPED_TRACE(m.describe());
    ASSERT_EQ(sm::MOTION_REPLY, m.type());
    ASSERT_EQ(sm::MOTION_REPLY_BYTES, m.size());
    EXPECT_EQ(sm::COMM_REPLY, m.comm());
    EXPECT_EQ(sm::REPLY_SUCCESS, m.reply());
    EXPECT_EQ(sm::RESULT_INVALID, m.i32(16));
    EXPECT_EQ(subcode, m.i32(20));
    EXPECT_TRUE(m.zero_from(24));
}

// ---- the checks of every build (no controller start needed) -----------------------------------------

class IoChecks : public IoServerTest, public ::testing::WithParamInterface<std::string> {};

// Calls the three check functions of the loaded module directly, with no connection or request
// between. The expected answers come from the tables above, chosen by the family of the profile,
// so the module's own limits are not used to judge themselves.
TEST_P(IoChecks, RangesDigitsAndValueWidthsOfTheBuild) {
    start_driver(GetParam());
    const nxh_family f = profile_->family;
    auto readable = MODULE_SYM(Ros_IoServer_IsValidReadAddress);
    auto writable = MODULE_SYM(Ros_IoServer_IsValidWriteAddress);
    auto value_ok = MODULE_SYM(Ros_IoServer_IsValidWriteValue);
    const auto reads = readable_ranges(f);
    const auto writes = writable_ranges(f);

    // Bits: both ends of every signal range, the digits 8 and 9 behind the end, and the nearest
    // bit addresses outside (which may open the next range).
    for (const auto &[ranges, check, name] :
         {std::make_tuple(signal_ranges(reads), readable, "read"), std::make_tuple(signal_ranges(writes), writable, "write")}) {
        // With {10010, 15127}, bits 10010 and 15127 pass, 15128 and 15129 fail on their digit, and
        // 15130 and 10007 are the nearest real bit addresses outside. As groups, 1001 and 1512
        // pass and 1513 fails, its first bit being 15130.
        for (const auto &r : ranges) {
            const std::string at = std::string(name) + " " + std::to_string(r.first) + "-" + std::to_string(r.second);
            EXPECT_TRUE(check(r.first, kBit)) << at;
            EXPECT_TRUE(check(r.second, kBit)) << at;
            EXPECT_FALSE(check(r.second + 1, kBit)) << at << ": digit 8";
            EXPECT_FALSE(check(r.second + 2, kBit)) << at << ": digit 9";
            // The expected answer is looked up rather than fixed at false, because ranges can
            // touch: in the list that holds {80010, 82007} and {82010, 82207}, 82007 + 3 is 82010,
            // a valid bit.
            EXPECT_EQ(in_ranges(ranges, r.second + 3), check(r.second + 3, kBit) != 0) << at;
            // The addresses are unsigned, so a range that started below 3 would wrap to a huge
            // number when 3 is taken off.
            if (r.first >= 10) {
                EXPECT_EQ(in_ranges(ranges, r.first - 3), check(r.first - 3, kBit) != 0) << at;
            }
            // Groups are named by their number: the group of each end, and the next one out.
            EXPECT_TRUE(check(r.first / 10, kGroup)) << at;
            EXPECT_TRUE(check(r.second / 10, kGroup)) << at;
            // The next group is judged by its first bit: after 82007 comes group 8201, which
            // starts at 82010 and is valid where that range exists.
            EXPECT_EQ(in_ranges(ranges, (r.second / 10 + 1) * 10), check(r.second / 10 + 1, kGroup) != 0) << at;
        }
    }
    // M registers 0..999 readable, 0..559 writable, given as addresses; no digit rule for them.
    EXPECT_TRUE(readable(1000000, kRegister));
    EXPECT_TRUE(readable(1000008, kRegister));
    // The same number that passes as a register must fail as a bit, so the access size is part of
    // the decision and not just the address.
    EXPECT_FALSE(readable(1000008, kBit));
    EXPECT_TRUE(readable(1000999, kRegister));
    EXPECT_FALSE(readable(1001000, kRegister));
    EXPECT_FALSE(readable(999999, kRegister));
    EXPECT_TRUE(writable(1000559, kRegister));
    EXPECT_FALSE(writable(1000560, kRegister));
    // A group number whose first address would leave 32 bits is no group: 10 x 429496731 wraps to
    // 14 and 10 x 429497731 to 10014, both valid bits in every build.
    ASSERT_TRUE(readable(14, kBit));
    ASSERT_TRUE(writable(10014, kBit));
    EXPECT_FALSE(readable(429496731, kGroup));
    EXPECT_FALSE(writable(429497731, kGroup));
    // Here ten times the number wraps to 4294967286, which lies outside all the ranges anyway. The
    // two checks before it are the ones that would catch a multiplication without an overflow
    // test.
    EXPECT_FALSE(readable(0xFFFFFFFFu, kGroup));

    // Value widths.
    const struct {
        IoAccessSize size;
        uint32_t value;
        bool ok;
    } values[] = {{kBit, 0, true},          {kBit, 1, true},          {kBit, 2, false},
                  {kGroup, 255, true},      {kGroup, 256, false},     {kRegister, 65535, true},
                  {kRegister, 65536, false}, {kRegister, 0xFFFFFFFFu, false},
                  {static_cast<IoAccessSize>(3), 0xFFFFFFFFu, true}};
    // The widths are 1, 8 and 16 bits, each tried with its largest value and the next one up. The
    // size cast from 3 must pass even with 0xFFFFFFFF, so the value check alone does not refuse
    // it.
    for (const auto &v : values) {
        EXPECT_EQ(v.ok, value_ok(v.value, v.size) != 0) << "kind " << v.size << " value " << v.value;
    }
}

// Runs for each profile, since these checks need neither a boot nor a client; the edges over TCP
// below run for one profile of each family.
INSTANTIATE_TEST_SUITE_P(Profiles, IoChecks, ::testing::ValuesIn(all_profiles()), profile_test_name);

TEST_F(IoServerTest, ATypeWithoutHandlerGetsInvalidAndEndsTheConnection) {
    // Over TCP this type gets the same answer and the connection stays, as the framing test shows.
    // Calling the processing function directly reaches its own branch for a type without a
    // handler, which reports the failure through its return value too.
    start_driver("current-1.9.12");
    auto process = MODULE_SYM(Ros_IoServer_SimpleMsgProcess);
    SimpleMsg request = simple_msg_of(sm::raw(o_, sm::READ_IO_BIT_REPLY, sm::COMM_REQUEST, 0, {10010, 0}));
    // The reply buffer starts out full of 0x55, so any byte the function does not write shows up,
    // both in the 76 bytes of the reply and in the zero tail checked behind them.
    SimpleMsg replied = simple_msg_filled(0x55);
    int ret = 0;
    ASSERT_EQ(0, nxh_run_as_task([&] { ret = process(&request, &replied); }, 3, 10));
    EXPECT_NE(0, ret);
    const std::string reply = msg_bytes(replied);
    expect_invalid_reply(sm::decode(reply.substr(0, 76), o_), sm::INVALID_MSGTYPE);
    EXPECT_EQ(std::string(sm::MAX_BYTES - 76, '\0'), reply.substr(76));
    EXPECT_NE(-1, nxh_console_find("Invalid message type: 2004"));
}

// ---- each family's range edges over TCP ---------------------------------------------------------------

class IoEdges : public IoServerTest, public ::testing::WithParamInterface<std::string> {};

// Sends the edge addresses as real requests on one connection. Results are checked at both ends:
// the reply the client gets, and the signal or the call log on the controller side.
TEST_P(IoEdges, ReadsAndWritesAtTheEdgesOfEveryRange) {
    start_and_boot(GetParam());
    const nxh_family f = profile_->family;
    Client *c = connect();

    for (const auto &r : signal_ranges(readable_ranges(f))) {
        for (uint32_t a : {r.first, r.second}) {
            // The signal is set to 1 first, so a reply that merely carries a zeroed value cannot
            // pass for a successful read.
            nxh_io_set(a, 1);
            expect_read_reply(one_reply(c, sm::read_io_bit_request(o_, a)), sm::READ_IO_BIT_REPLY, sm::IO_OK, 1,
                              "read " + std::to_string(a));
        }
        // Counted after the two valid reads of this range, so any further read call must come from
        // the request for the outside address.
        const size_t reads = io_calls(NXH_FN_READ_IO);
        const uint32_t outside = r.second + 3;
        if (!in_ranges(readable_ranges(f), outside)) {
            // The outside signal really is 1. The 0 expected in the reply thus shows that the
            // value was withheld and not just read from an idle signal.
            nxh_io_set(outside, 1);
            expect_read_reply(one_reply(c, sm::read_io_bit_request(o_, outside)), sm::READ_IO_BIT_REPLY,
                              sm::IO_READ_ADDRESS_INVALID, 0, "read " + std::to_string(outside));
            EXPECT_EQ(reads, io_calls(NXH_FN_READ_IO)) << "no read of an address outside the ranges";
        }
    }
    for (const auto &r : signal_ranges(writable_ranges(f))) {
        for (uint32_t a : {r.first, r.second}) {
            expect_write_reply(one_reply(c, sm::write_io_bit_request(o_, a, 1)), sm::WRITE_IO_BIT_REPLY, sm::IO_OK,
                               "write " + std::to_string(a));
            EXPECT_EQ(1, nxh_io_get(a)) << a;
        }
        for (uint32_t a : {r.first - 3, r.second + 3}) {
            if (!in_ranges(writable_ranges(f), a)) {
                expect_write_reply(one_reply(c, sm::write_io_bit_request(o_, a, 1)), sm::WRITE_IO_BIT_REPLY,
                                   sm::IO_WRITE_ADDRESS_INVALID, "write " + std::to_string(a));
                // An empty history is stronger than a value of 0, as it also rules out a write
                // that was undone. The read loop may have set the same address through
                // nxh_io_set(), such as 15130 in the first family, so this counts on such sets
                // leaving no entry.
                EXPECT_EQ(0u, nxh_io_history(a).size()) << a;
            }
        }
    }
    // M registers: 0..999 readable, 0..559 writable.
    nxh_io_set(1000999, 4321);
    // Register requests carry the register number, and the server adds the base: 999 reads address
    // 1000999, and 559 writes 1000559.
    expect_read_reply(one_reply(c, sm::read_mregister_request(o_, 999)), sm::READ_MREGISTER, sm::IO_OK, 4321, "M999");
    expect_read_reply(one_reply(c, sm::read_mregister_request(o_, 1000)), sm::READ_MREGISTER,
                      sm::IO_READ_ADDRESS_INVALID, 0, "M1000");
    expect_write_reply(one_reply(c, sm::write_mregister_request(o_, 559, 7)), sm::WRITE_MREGISTER, sm::IO_OK, "M559");
    EXPECT_EQ(7, nxh_io_get(1000559));
    expect_write_reply(one_reply(c, sm::write_mregister_request(o_, 560, 7)), sm::WRITE_MREGISTER,
                       sm::IO_WRITE_ADDRESS_INVALID, "M560");
}

INSTANTIATE_TEST_SUITE_P(Families, IoEdges, ::testing::ValuesIn(one_profile_per_family()), profile_test_name);

// ---- the handlers -----------------------------------------------------------------------------------------

TEST_F(IoServerTest, HandlersAnswerWithTheirValuesAndResultCodes) {
    start_and_boot("current-1.9.12");
    Client *c = connect();
    // Signals 10..17 hold 0b10110010 (bit i is address 10 + i), 5120..5127 hold 0b00000101.
    for (int i = 0; i < 8; i++) {
        // 0xB2 sets 11, 14, 15 and 17, and 0x05 sets 5120 and 5122. Neither pattern is symmetric,
        // so a group packed in the wrong bit order shows: 0xB2 would come back as 0x4D.
        nxh_io_set(10 + i, (0xB2 >> i) & 1);
        nxh_io_set(5120 + i, (0x05 >> i) & 1);
    }
    nxh_io_set(10017, 1);
    nxh_io_set(1000005, 1234);
    nxh_io_set(1000999, 99);

    // Each row is judged twice, by the reply and by the read call behind it. A group must be read
    // in one call with eight addresses, not in eight calls. A register may be named by number or
    // by address: 5 gives 1000005, while 1000999 is used as it is.
    struct Read {
        const char *what;
        std::string request;
        int32_t type, code;
        uint32_t value;
        const char *read_args; // the nxReadIO call it makes ("" none)
    } reads[] = {
        {"bit 10017", sm::read_io_bit_request(o_, 10017), sm::READ_IO_BIT_REPLY, sm::IO_OK, 1, "n=1 10017"},
        {"bit 10018", sm::read_io_bit_request(o_, 10018), sm::READ_IO_BIT_REPLY, sm::IO_READ_ADDRESS_INVALID, 0, ""},
        {"group 1", sm::read_io_group_request(o_, 1), sm::READ_IO_GROUP_REPLY, sm::IO_OK, 0xB2,
         "n=8 10,11,12,13,14,15,16,17"},
        {"group 512", sm::read_io_group_request(o_, 512), sm::READ_IO_GROUP_REPLY, sm::IO_OK, 0x05,
         "n=8 5120,5121,5122,5123,5124,5125,5126,5127"},
        {"group 513", sm::read_io_group_request(o_, 513), sm::READ_IO_GROUP_REPLY, sm::IO_READ_ADDRESS_INVALID, 0, ""},
        {"group 429496731 (wraps to 14)", sm::read_io_group_request(o_, 429496731), sm::READ_IO_GROUP_REPLY,
         sm::IO_READ_ADDRESS_INVALID, 0, ""},
        {"M5", sm::read_mregister_request(o_, 5), sm::READ_MREGISTER, sm::IO_OK, 1234, "n=1 1000005"},
        {"M by address 1000999", sm::read_mregister_request(o_, 1000999), sm::READ_MREGISTER, sm::IO_OK, 99,
         "n=1 1000999"},
        {"M999999", sm::read_mregister_request(o_, 999999), sm::READ_MREGISTER, sm::IO_READ_ADDRESS_INVALID, 0, ""},
    };
    for (const auto &r : reads) {
        // The log holds the calls of earlier rows too, so only the growth counts: by one for a
        // valid request, by none for a refused one.
        const size_t before = io_calls(NXH_FN_READ_IO);
        expect_read_reply(one_reply(c, r.request), r.type, r.code, r.value, r.what);
        auto calls = server_calls(NXH_FN_READ_IO);
        if (std::string(r.read_args).empty()) {
            EXPECT_EQ(before, calls.size()) << r.what;
        } else {
            // Asserted rather than expected, because calls.back() must not be used on an empty
            // list and would otherwise show the call of an earlier row.
            ASSERT_EQ(before + 1, calls.size()) << r.what;
            EXPECT_EQ(r.read_args, calls.back().args) << r.what;
        }
    }

    // Bit 10 with value 2 breaks both rules and must give the address error, which fixes the order
    // of the checks: address first, then value. Group 1001 with 0xA5 (10100101) sets 10010, 10012,
    // 10015 and 10017 and clears the other four in the same call.
    struct Write {
        const char *what;
        std::string request;
        int32_t type, code;
        const char *write_args; // the nxWriteIO call it makes ("" none)
    } writes[] = {
        {"bit 10010 = 1", sm::write_io_bit_request(o_, 10010, 1), sm::WRITE_IO_BIT_REPLY, sm::IO_OK, "n=1 10010=1"},
        {"bit 10011 = 2", sm::write_io_bit_request(o_, 10011, 2), sm::WRITE_IO_BIT_REPLY, sm::IO_WRITE_VALUE_INVALID, ""},
        {"bit 10 = 2 (bad address and value)", sm::write_io_bit_request(o_, 10, 2), sm::WRITE_IO_BIT_REPLY,
         sm::IO_WRITE_ADDRESS_INVALID, ""},
        {"group 1001 = 0xA5", sm::write_io_group_request(o_, 1001, 0xA5), sm::WRITE_IO_GROUP_REPLY, sm::IO_OK,
         "n=8 10010=1 10011=0 10012=1 10013=0 10014=0 10015=1 10016=0 10017=1"},
        {"group 1002 = 256", sm::write_io_group_request(o_, 1002, 256), sm::WRITE_IO_GROUP_REPLY,
         sm::IO_WRITE_VALUE_INVALID, ""},
        {"group 429497731 (wraps to 10014)", sm::write_io_group_request(o_, 429497731, 1), sm::WRITE_IO_GROUP_REPLY,
         sm::IO_WRITE_ADDRESS_INVALID, ""},
        {"M0 = 65535", sm::write_mregister_request(o_, 0, 65535), sm::WRITE_MREGISTER, sm::IO_OK, "n=1 1000000=65535"},
        {"M0 = 65536", sm::write_mregister_request(o_, 0, 65536), sm::WRITE_MREGISTER, sm::IO_WRITE_VALUE_INVALID, ""},
        {"M560 = 1", sm::write_mregister_request(o_, 560, 1), sm::WRITE_MREGISTER, sm::IO_WRITE_ADDRESS_INVALID, ""},
    };
    for (const auto &w : writes) {
        // Refused writes must not reach the controller at all, so the count has to stay put for
        // them, whatever the reply says.
        const size_t before = io_calls(NXH_FN_WRITE_IO);
        expect_write_reply(one_reply(c, w.request), w.type, w.code, w.what);
        auto calls = server_calls(NXH_FN_WRITE_IO);
        if (std::string(w.write_args).empty()) {
            EXPECT_EQ(before, calls.size()) << w.what;
        } else {
            ASSERT_EQ(before + 1, calls.size()) << w.what;
            EXPECT_EQ(w.write_args, calls.back().args) << w.what;
        }
    }
}

TEST_F(IoServerTest, FailedSdkCallsGive1004And1005) {
    start_and_boot("current-1.9.12");
    Client *c = connect();
    // Starts at 1 because the bit and group writes below try to set it to 0; a write that got
    // through in spite of the reported failure would show at the end.
    nxh_io_set(10012, 1);
    const struct {
        const char *what;
        nxh_fn fn;
        std::string request;
        bool read;
        int32_t type, code;
    } cases[] = {
        {"bit read", NXH_FN_READ_IO, sm::read_io_bit_request(o_, 10012), true, sm::READ_IO_BIT_REPLY,
         sm::IO_READ_API_ERROR},
        {"group read", NXH_FN_READ_IO, sm::read_io_group_request(o_, 1001), true, sm::READ_IO_GROUP_REPLY,
         sm::IO_READ_API_ERROR},
        {"register read", NXH_FN_READ_IO, sm::read_mregister_request(o_, 12), true, sm::READ_MREGISTER,
         sm::IO_READ_API_ERROR},
        {"bit write", NXH_FN_WRITE_IO, sm::write_io_bit_request(o_, 10012, 0), false, sm::WRITE_IO_BIT_REPLY,
         sm::IO_WRITE_API_ERROR},
        {"group write", NXH_FN_WRITE_IO, sm::write_io_group_request(o_, 1001, 0), false, sm::WRITE_IO_GROUP_REPLY,
         sm::IO_WRITE_API_ERROR},
        {"register write", NXH_FN_WRITE_IO, sm::write_mregister_request(o_, 12, 3), false, sm::WRITE_MREGISTER,
         sm::IO_WRITE_API_ERROR},
    };
    for (const auto &k : cases) {
        // The limits span the addresses of all the cases, from 10010, the first bit of group 1001,
        // up to 1000012, which is M12.
        nxh_rule fail;
        fail.fn = k.fn;
        fail.result = -1;
        fail.addr_lo = 10010;
        fail.addr_hi = 1000012;
        int rule = nxh_inject(fail);
        sm::Message m = one_reply(c, k.request);
        // One hit proves that the injected failure was met, so the error code in the reply has the
        // cause this case is about.
        EXPECT_EQ(1, nxh_rule_hits(rule)) << k.what;
        if (k.read) {
            expect_read_reply(m, k.type, k.code, 0, k.what);
        } else {
            expect_write_reply(m, k.type, k.code, k.what);
        }
        // Cleared after each case, so the next one starts with its own rule alone and its hit
        // count is not shared.
        nxh_inject_clear();
    }
    EXPECT_EQ(1, nxh_io_get(10012)) << "the failed writes changed nothing";
    EXPECT_FALSE(c->tcp.peer_closed()) << "failures are answered, the connection stays";
}

// ---- framing ------------------------------------------------------------------------------------------------

TEST_F(IoServerTest, TheByteStreamIsFramedByTheSizeOfEachType) {
    start_and_boot("current-1.9.12");
    for (int i = 0; i < 28; i++) {
        // Steps through the signals eight at a time and skips the digits 8 and 9: i = 7 gives
        // 10017, i = 8 gives 10020 and i = 27 gives 10043. All are 1, so the reads below expect 1;
        // the write goes to 10050, outside this set, and disturbs none of them.
        nxh_io_set(10010 + 10 * (i / 8) + i % 8, 1);
    }
    const std::string r1 = sm::read_io_bit_request(o_, 10010);
    const std::string r2 = sm::read_io_bit_request(o_, 10013);
    const std::string w = sm::write_io_bit_request(o_, 10050, 0);
    const std::string reply_type = sm::raw(o_, sm::READ_IO_BIT_REPLY, sm::COMM_REQUEST, 0, {10010, 0});
    std::string as_reply = r1;
    // Overwrites the comm type at offset 8 only, leaving a valid read request that is marked as a
    // reply.
    sm::put_i32(as_reply, 8, sm::COMM_REPLY, o_);
    std::string many;
    for (int i = 0; i < 28; i++) {
        many += sm::read_io_bit_request(o_, 10010 + 10 * (i / 8) + i % 8);
    }

    // One reply: 'R' a read reply (value 1, code 0), 'W' a write reply, 'S' INVALID/3001,
    // 'T' INVALID/3003.
    const struct {
        const char *what;
        std::vector<std::string> sends; // each send is answered before the next goes
        std::vector<std::string> answers; // replies after each send
        int receives;                    // receives the driver makes for the whole case
    } cases[] = {
        {"two requests in one send", {r1 + w}, {"RW"}, 1},
        {"a request and the front of the next", {r1 + r2.substr(0, 10), r2.substr(10)}, {"R", "R"}, 2},
        {"a request, then a header-long front of a write", {r1 + w.substr(0, 18), w.substr(18)}, {"R", "W"}, 2},
        {"ten bytes", {r1.substr(0, 10)}, {"S"}, 1},
        {"a request cut short at the front", {r1.substr(0, 18), r1.substr(18)}, {"S", "S"}, 2},
        {"a reply type", {reply_type}, {"T"}, 1},
        {"an unknown type behind a request", {r1 + reply_type}, {"RT"}, 1},
        {"comm type 3 is answered too", {as_reply}, {"R"}, 1},
        {"28 requests: 552 bytes, then the rest", {many}, {std::string(28, 'R')}, 2},
    };
    // The table shows two treatments of an incomplete message. A fragment behind a whole request
    // is kept, and the next send completes it. A fragment at the front of a receive is answered as
    // a size error at once, so a request cut after 18 bytes gives two errors, one for each part.
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        // Each case gets a connection of its own, so bytes left over from one case cannot shift
        // the framing of the next. The receive count is read only after the driver has had its
        // turn with the new client.
        Client *c = connect();
        const size_t receives_before = io_calls(NXH_FN_RECV);
        for (size_t i = 0; i < k.sends.size(); i++) {
            auto got = c->exchange(k.sends[i]);
            // The count is asserted because the loop below uses the same index for the replies and
            // the expected letters.
            ASSERT_EQ(k.answers[i].size(), got.size()) << "send " << i;
            for (size_t j = 0; j < got.size(); j++) {
                switch (k.answers[i][j]) {
                case 'R':
                    expect_read_reply(got[j], sm::READ_IO_BIT_REPLY, sm::IO_OK, 1, "reply " + std::to_string(j));
                    break;
                case 'W':
                    expect_write_reply(got[j], sm::WRITE_IO_BIT_REPLY, sm::IO_OK, "reply " + std::to_string(j));
                    break;
                case 'S':
                    expect_invalid_reply(got[j], sm::INVALID_MSGSIZE);
                    break;
                case 'T':
                    expect_invalid_reply(got[j], sm::INVALID_MSGTYPE);
                    break;
                }
            }
        }
        // Compared before the fresh request below, which needs a receive of its own. Two requests
        // in one send must cost one receive, so the server has to work through what it holds
        // before it waits again.
        EXPECT_EQ(static_cast<size_t>(k.receives), io_calls(NXH_FN_RECV) - receives_before)
            << "receives that returned (the next one waits)";
        // The connection stays and serves a fresh request.
        expect_read_reply(one_reply(c, r1), sm::READ_IO_BIT_REPLY, sm::IO_OK, 1, "after the case");
    }
}

// ---- clients --------------------------------------------------------------------------------------------

TEST_F(IoServerTest, ASecondClientTakesOverWhenNoMotionIsQueued) {
    start_and_boot("current-1.9.12");
    Client *first = connect();
    nxh_advance_ms(1);
    // The id is kept to tell the tasks apart later: the old one must be gone, and the one left
    // must have another id.
    const int first_task = io_task();
    ASSERT_GT(first_task, 0);
    EXPECT_EQ(1, nxh_io_get(kIoConnected));

    Client *second = connect();
    nxh_advance_ms(1);
    EXPECT_NE(-1, nxh_console_find("IO server already connected... closing old connection."));
    EXPECT_TRUE(first->tcp.peer_closed());
    EXPECT_TRUE(task_gone(first_task));
    ASSERT_EQ(1u, io_tasks().size());
    EXPECT_NE(first_task, io_tasks()[0]);
    expect_write_reply(one_reply(second, sm::write_io_bit_request(o_, 10010, 1)), sm::WRITE_IO_BIT_REPLY, sm::IO_OK,
                       "the newcomer");
    // 11126: cleared at start-up, then only set.
    const auto history = nxh_io_history(kIoConnected);
    // The 0 is from start-up, and the two 1s are from the first and the second client. Dropping
    // the first connection must not add a 0 between them.
    ASSERT_EQ(3u, history.size());
    EXPECT_EQ(0, history[0].value);
    EXPECT_EQ(1, history[1].value);
    EXPECT_EQ(1, history[2].value);
    EXPECT_EQ(1, nxh_io_get(kIoConnected));
}

TEST_F(IoServerTest, ASecondClientIsRefusedWhileTheQueueStateIsUnknown) {
    start_and_boot("current-1.9.12");
    Client *first = connect();
    nxh_advance_ms(1);
    const int first_task = io_task();

    // Put in place only after the first client is served. While taking a semaphore fails, the
    // driver cannot find out whether motion is queued, and it must then keep the connection it
    // has. The rule is removed again before the first client is put to use.
    nxh_rule locked;
    locked.fn = NXH_FN_SEM_TAKE;
    locked.times = -1;
    locked.result = -1;
    nxh_inject(locked);
    Client *second = connect();
    nxh_advance_ms(1);
    nxh_inject_clear();

    EXPECT_NE(-1, nxh_console_find("IO server already connected... not accepting last attempt."));
    // The second client's connect() succeeds all the same; the refusal shows only in the server
    // closing that connection afterwards.
    EXPECT_TRUE(second->tcp.peer_closed());
    EXPECT_EQ(first_task, io_task());
    nxh_io_set(10010, 1);
    expect_read_reply(one_reply(first, sm::read_io_bit_request(o_, 10010)), sm::READ_IO_BIT_REPLY, sm::IO_OK, 1,
                      "the first client");
}

TEST_F(IoServerTest, AClientThatLeavesIsClosed50MsLaterAnd11126StaysSet) {
    start_and_boot("current-1.9.12");
    Client *c = connect();
    nxh_advance_ms(1);
    const int task = io_task();
    c->tcp.close_now();
    nxh_quiesce();
    // Taken after the driver has seen the client leave but before time moves, so it is the start
    // of the 50 ms wait. Simulated time allows the exact comparison below.
    const double left = nxh_now_ms();
    ASSERT_TRUE(nxh_run_until([] { return nxh_console_find("IO Server Connection Closed\r") >= 0; }, 200));
    const auto lines = nxh_console_lines();
    const int closing = nxh_console_find("Closing IO Server Connection\r");
    ASSERT_GE(closing, 0);
    EXPECT_DOUBLE_EQ(left + 50, lines[closing].t_ms);
    EXPECT_TRUE(task_gone(task));
    EXPECT_EQ(1, nxh_io_get(kIoConnected));

    Client *next = connect();
    nxh_io_set(10010, 1);
    expect_read_reply(one_reply(next, sm::read_io_bit_request(o_, 10010)), sm::READ_IO_BIT_REPLY, sm::IO_OK, 1,
                      "the next client");
    // The new client has a task to itself, with none left over from the connection that closed.
    EXPECT_EQ(1u, io_tasks().size());
}

TEST_F(IoServerTest, AReplyThatCannotBeSentEndsTheConnection) {
    start_and_boot("current-1.9.12");
    Client *c = connect();
    nxh_advance_ms(1);
    const int task = io_task();
    nxh_rule fail;
    fail.fn = NXH_FN_SEND;
    fail.port = 50242;
    fail.result = -1;
    nxh_inject(fail);
    EXPECT_EQ(0u, c->exchange(sm::read_io_bit_request(o_, 10010)).size());
    // Long enough to run past the 50 ms wait, so the closing lines and the end of the task can be
    // checked right after it.
    nxh_advance_ms(100);
    auto sends = server_calls(NXH_FN_SEND);
    // A single send shows that the failed reply is not tried again and that nothing more is sent
    // on this connection.
    ASSERT_EQ(1u, sends.size());
    const int closing = nxh_console_find("Closing IO Server Connection\r");
    ASSERT_GE(closing, 0);
    EXPECT_DOUBLE_EQ(sends[0].t_ms + 50, nxh_console_lines()[closing].t_ms) << "the task waits 50 ms first";
    // The search starts at the closing line, so the line that reports the end must come at or
    // after it.
    EXPECT_NE(-1, nxh_console_find("IO Server Connection Closed\r", closing));
    EXPECT_TRUE(task_gone(task));
    EXPECT_TRUE(c->tcp.peer_closed());
}

// The controller may send only part of a reply; the rest must follow before the next reply, or
// the client's stream loses its framing.
TEST_F(IoServerTest, AReplySentInPartIsCompletedBeforeTheNext) {
    start_and_boot("current-1.9.12");
    Client *c = connect();
    nxh_advance_ms(1);
    nxh_io_set(10010, 1);
    nxh_rule partial;
    partial.fn = NXH_FN_SEND;
    partial.port = 50242;
    partial.short_count = 10;
    const int rule = nxh_inject(partial);
    // Both requests go out together, so the second reply is due right behind the shortened one.
    // Signal 10010 is 1 and 10011 was not set, which makes the two replies differ and a swap
    // visible.
    auto got = c->exchange(sm::read_io_bit_request(o_, 10010) + sm::read_io_bit_request(o_, 10011));
    ASSERT_EQ(1, nxh_rule_hits(rule));

    // No bytes may be left in the client's framer; a remainder would mean that a reply was cut
    // short or doubled.
    EXPECT_EQ(0u, c->framer.pending_bytes());
    ASSERT_EQ(2u, got.size());
    expect_read_reply(got[0], sm::READ_IO_BIT_REPLY, sm::IO_OK, 1, "the reply sent in part");
    expect_read_reply(got[1], sm::READ_IO_BIT_REPLY, sm::IO_OK, 0, "the next reply");
    std::vector<std::string> sends;
    for (const auto &call : server_calls(NXH_FN_SEND)) {
        sends.push_back(call.args.substr(call.args.find("len=")) + " -> " + std::to_string(call.result));
    }
    // Of the first 24 bytes 10 are taken, the next send carries the other 14, and only then does
    // the second reply follow with its 24. The strings are cut at "len=" so that whatever comes
    // before it in the logged arguments does not matter.
    EXPECT_EQ((std::vector<std::string>{"len=24 flags=0 -> 10", "len=14 flags=0 -> 14", "len=24 flags=0 -> 24"}), sends);
    EXPECT_FALSE(c->tcp.peer_closed());
}

TEST_F(IoServerTest, AConnectionTaskThatCannotBeCreatedRaisesAlarm8004SubCode7) {
    start_and_boot("current-1.9.12");
    nxh_rule fail;
    fail.fn = NXH_FN_CREATE_TASK;
    // Limits the failure to the connection task of this server, so the creation of other tasks is
    // left alone.
    fail.entry = nxh_module_symbol("Ros_IoServer_WaitForSimpleMsg");
    fail.result = -1;
    nxh_inject(fail);
    Client *refused = connect();
    nxh_advance_ms(1);

    EXPECT_NE(-1, nxh_console_find("Could not create new task in the IO server.  Check robot parameters."));
    auto alarms = nxh_alarm_log();
    ASSERT_EQ(1u, alarms.size());
    EXPECT_EQ(8004, alarms[0].no);
    EXPECT_EQ("VELKOR FAILED TO CREATE TASK", alarms[0].text);
    EXPECT_EQ(7, alarms[0].sub_code);
    EXPECT_EQ(1, nxh_io_get(kFailure));
    // The connected signal must still be 0: it may be set only once a task serves the client, not
    // when the connection is accepted.
    EXPECT_EQ(0, nxh_io_get(kIoConnected));
    EXPECT_TRUE(refused->tcp.peer_closed());

    // The rule has not been cleared, so this counts on it being used up by the first failure. The
    // server must go on accepting clients after the alarm.
    Client *next = connect();
    nxh_io_set(10010, 1);
    expect_read_reply(one_reply(next, sm::read_io_bit_request(o_, 10010)), sm::READ_IO_BIT_REPLY, sm::IO_OK, 1,
                      "the next client");
    EXPECT_EQ(1, nxh_io_get(kIoConnected));
}

// A client leaves, and its connection task is held at its console line while it closes the
// connection itself; meanwhile a newcomer arrives and the old connection is dropped for it. The
// drop must leave that close to the old task (and wait for it), and the old task must close only
// its own socket, never the newcomer's. When the old task stays held longer than the drop waits,
// it is deleted by its id, and that deletion may not take effect (here it fails): the old task
// must then end without touching the newcomer's socket or task.
TEST_F(IoServerTest, AClosingConnectionTaskLeavesTheNewcomerAlone) {
    start_and_boot("current-1.9.12");
    const struct {
        const char *what;
        double held_ms;
        bool deletion_fails;
    } cases[] = {
        {"held 10 ms", 10, false},
        {"held past the drop's wait, deletion fails", 30010, true},
    };
    // Both cases run on the same driver, one after the other. Each must therefore end with its
    // connections closed and its rules gone, and the line count is taken anew in each.
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        nxh_inject_clear();
        Client *first = connect();
        nxh_advance_ms(1);
        const int old_task = io_task();
        ASSERT_GT(old_task, 0);
        const int lines_before = lines_with("Closing IO Server Connection\r");
        // Set before the client leaves, so the old task is certain to stop at this line in the
        // middle of its close.
        nxh_console_hold("Closing IO Server Connection");
        first->tcp.close_now();
        nxh_advance_ms(60); // past the old task's 50 ms: it closes, and its console line holds it
        nxh_task_info info;
        ASSERT_TRUE(nxh_task_info_of(old_task, &info));
        // Makes sure the situation is the intended one; if the old task were not held here, the
        // checks below could pass without testing anything.
        ASSERT_EQ("console", info.blocked_on);

        int rule = -1;
        if (k.deletion_fails) {
            nxh_rule no_delete;
            no_delete.fn = NXH_FN_DELETE_TASK;
            no_delete.result = -1;
            rule = nxh_inject(no_delete);
        }
        Client *second = connect();
        // 10 ms is well within the drop's wait, so the old task finishes its close by itself.
        // 30010 ms is 10 ms beyond the 30000 ms limit, so the drop gives up waiting and tries the
        // deletion.
        nxh_advance_ms(k.held_ms);
        nxh_console_release();
        nxh_advance_ms(5);

        // Holds in the second case too, where the deletion failed: once released, the old task has
        // to end by itself.
        EXPECT_TRUE(task_gone(old_task));
        ASSERT_EQ(1u, io_tasks().size());
        const int new_task = io_tasks()[0];
        EXPECT_NE(old_task, new_task);
        if (k.deletion_fails) {
            EXPECT_NE(-1, nxh_console_find("WARNING: tidIoConnections did not end within 30000 ms; deleting it\r"));
            EXPECT_EQ(1, nxh_rule_hits(rule)) << "only the drop tried to delete a task";
            // Here the line is expected twice, once from the held task and once more after the
            // wait ran out. In the other case a second line would mean that the connection was
            // closed by both sides.
            EXPECT_EQ(2, lines_with("Closing IO Server Connection\r") - lines_before);
        } else {
            EXPECT_EQ(1, lines_with("Closing IO Server Connection\r") - lines_before)
                << "only the old task closed its connection";
        }
        nxh_io_set(10010, 1);
        expect_read_reply(one_reply(second, sm::read_io_bit_request(o_, 10010)), sm::READ_IO_BIT_REPLY, sm::IO_OK,
                          1, "the newcomer");
        // Checked after the old task has ended, when a close of the wrong socket or the end of the
        // wrong task would have taken effect.
        EXPECT_FALSE(second->tcp.peer_closed());
        EXPECT_FALSE(task_gone(new_task));
        second->tcp.close_now();
        // Runs past the 50 ms wait of the leaving newcomer, so the next case starts without a
        // connection. That close prints the same console text again, hence the further release
        // behind it.
        nxh_advance_ms(60);
        nxh_console_release();
    }
}

} // namespace
