// test_debug.cpp - the debug broadcast: one UDP datagram per message to the directed broadcast
// address of interface 1 on port 21789 (received here on loopback), set up once on first use and
// again after a failed set-up; a console print in the builds without it.
//
// Several test processes may broadcast at the same time, and every socket bound to the port gets
// a copy of a broadcast, so each test marks its datagrams with a tag of its own and ignores the
// others.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "driver_fixture.h"

namespace {

constexpr int kDebugPort = 21789;

// A UDP socket on the debug port that receives the broadcasts of this machine.
class Listener {
  public:
    Listener() {
        sd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(sd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(kDebugPort);
        addr.sin_addr.s_addr = htonl(INADDR_ANY);
        ok_ = sd_ >= 0 && bind(sd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    }
    ~Listener() {
        if (sd_ >= 0) {
            close(sd_);
        }
    }
    bool ok() const { return ok_; }
    // The next datagram that starts with tag. The datagram was sent before this is called, so the
    // time-out only guards against a broken run.
    bool next(const std::string &tag, std::string *out) {
        for (;;) {
            pollfd p{sd_, POLLIN, 0};
            if (poll(&p, 1, 5000) != 1) {
                return false;
            }
            char buf[4096];
            ssize_t n = recv(sd_, buf, sizeof buf, 0);
            if (n < 0) {
                return false;
            }
            std::string d(buf, static_cast<size_t>(n));
            if (d.compare(0, tag.size(), tag) == 0) {
                *out = d;
                return true;
            }
        }
    }

  private:
    int sd_ = -1;
    bool ok_ = false;
};

class DebugBase : public DriverTest {
  protected:
    void SetUp() override { tag_ = "dbg" + std::to_string(getpid()) + ":"; }
    void send_msg(const char *fmt, const char *arg) {
        auto fn = MODULE_SYM(Debug_BroadcastMsg);
        ASSERT_EQ(0, nxh_run_as_task([&] { fn(fmt, arg); }, 3, 1000));
    }
    void send_bytes(const std::string &bytes) {
        auto fn = MODULE_SYM(Debug_BroadcastBytes);
        ASSERT_EQ(0, nxh_run_as_task([&] { fn(bytes.data(), static_cast<int>(bytes.size())); }, 3, 1000));
    }
    std::string tag_;
};

class DebugTest : public DebugBase, public ::testing::WithParamInterface<std::string> {};

// ---- the broadcast, or the console --------------------------------------------------------------------

TEST_P(DebugTest, MessagesGoOutAsTheBuildSays) {
    start_driver(GetParam());
    if (!profile_->udp_debug) {
        EXPECT_EQ(nullptr, nxh_module_symbol("Ros_Debug_Init"));
        EXPECT_EQ(nullptr, nxh_module_symbol("Debug_BroadcastBytes"));
        EXPECT_EQ(nullptr, nxh_module_symbol("ros_DebugSocket"));
        send_msg("debug line %s\r\n", "one");
        EXPECT_GE(nxh_console_find("debug line one\r"), 0);
        EXPECT_TRUE(nxh_calls(NXH_FN_SOCKET).empty());
        return;
    }
    Listener listener;
    ASSERT_TRUE(listener.ok());
    send_msg("%shello", tag_.c_str());
    send_msg("%sagain", tag_.c_str());
    std::string d;
    ASSERT_TRUE(listener.next(tag_, &d));
    EXPECT_EQ(tag_ + "hello", d);
    ASSERT_TRUE(listener.next(tag_, &d));
    EXPECT_EQ(tag_ + "again", d);

    // One socket, opened with the broadcast option; the destination is computed once.
    auto sockets = nxh_calls(NXH_FN_SOCKET);
    ASSERT_EQ(1u, sockets.size());
    EXPECT_EQ("domain=2 type=2 proto=0", sockets[0].args);
    auto opts = nxh_calls(NXH_FN_SETSOCKOPT);
    ASSERT_EQ(1u, opts.size());
    EXPECT_NE(std::string::npos, opts[0].args.find("level=0xffff opt=0x20 len=4")) << opts[0].args;
    EXPECT_EQ(1u, nxh_calls(NXH_FN_NIC_DATA).size());
    auto sends = nxh_calls(NXH_FN_SENDTO);
    ASSERT_EQ(2u, sends.size());
    for (const auto &s : sends) {
        EXPECT_NE(std::string::npos, s.args.find("flags=0 to=127.255.255.255:21789")) << s.args;
    }
    EXPECT_TRUE(nxh_console_lines().empty());
}

// The text is cut to 1023 characters; an empty text is an empty datagram; bytes go as they are,
// NULs included.
TEST_P(DebugTest, DatagramContents) {
    start_driver(GetParam());
    if (!profile_->udp_debug) {
        // The cut text loses its line end; the task's next message ends the line.
        const std::string long_text(1500, 'k');
        auto fn = MODULE_SYM(Debug_BroadcastMsg);
        ASSERT_EQ(0, nxh_run_as_task(
                         [&] {
                             fn("%s\r\n", long_text.c_str());
                             fn("\r\n");
                         },
                         3, 1000));
        auto lines = nxh_console_lines();
        if (profile_->own_snprintf) {
            // The older build's own vsnprintf announces the cut and prints its whole scratch text
            // (1023 characters) before the debug print prints the cut buffer after it.
            ASSERT_EQ(2u, lines.size());
            EXPECT_EQ("Logging.. Error vsnprintf:1502 max:1024, anyway:\r", lines[0].text);
            EXPECT_EQ(std::string(2046, 'k') + "\r", lines[1].text);
            return;
        }
        ASSERT_EQ(1u, lines.size());
        EXPECT_EQ(std::string(1023, 'k') + "\r", lines[0].text);
        return;
    }
    Listener listener;
    ASSERT_TRUE(listener.ok());
    std::string text = tag_;
    while (text.size() < 1500) {
        text += static_cast<char>('a' + text.size() % 26);
    }
    send_msg("%s", text.c_str());
    std::string d;
    ASSERT_TRUE(listener.next(tag_, &d));
    EXPECT_EQ(text.substr(0, 1023), d);

    send_msg("", "");
    auto sends = nxh_calls(NXH_FN_SENDTO);
    ASSERT_EQ(2u, sends.size());
    EXPECT_NE(std::string::npos, sends[1].args.find("len=0 ")) << sends[1].args;
    EXPECT_EQ(0, sends[1].result);

    const std::string bytes = tag_ + std::string("a\0b\0\0c", 6);
    send_bytes(bytes);
    ASSERT_TRUE(listener.next(tag_, &d));
    EXPECT_EQ(bytes, d);
}

INSTANTIATE_TEST_SUITE_P(Families, DebugTest, ::testing::ValuesIn(one_profile_per_family()), profile_test_name);

// ---- set-up failures and the destination ------------------------------------------------------------

// When the interface cannot be queried, nothing is sent; the next broadcast queries it again and
// keeps the socket it already has.
TEST_F(DebugBase, FailedSetUpSendsNothingAndIsRetried) {
    start_driver(nxh_reference_profile());
    Listener listener;
    ASSERT_TRUE(listener.ok());
    nxh_rule r;
    r.fn = NXH_FN_NIC_DATA;
    r.result = -1;
    nxh_inject(r);
    send_msg("%slost", tag_.c_str());
    EXPECT_TRUE(nxh_calls(NXH_FN_SENDTO).empty());
    send_msg("%sfound", tag_.c_str());
    std::string d;
    ASSERT_TRUE(listener.next(tag_, &d));
    EXPECT_EQ(tag_ + "found", d);
    EXPECT_EQ(1u, nxh_calls(NXH_FN_SOCKET).size());
    EXPECT_EQ(2u, nxh_calls(NXH_FN_NIC_DATA).size());
    EXPECT_EQ(1u, nxh_calls(NXH_FN_SENDTO).size());
}

// A socket that cannot be opened: nothing is sent, and the next broadcast opens one.
TEST_F(DebugBase, SocketThatCannotBeOpenedIsOpenedNextTime) {
    start_driver(nxh_reference_profile());
    Listener listener;
    ASSERT_TRUE(listener.ok());
    nxh_rule r;
    r.fn = NXH_FN_SOCKET;
    r.result = -1;
    nxh_inject(r);
    send_msg("%slost", tag_.c_str());
    EXPECT_TRUE(nxh_calls(NXH_FN_SENDTO).empty());
    EXPECT_TRUE(nxh_calls(NXH_FN_NIC_DATA).empty());
    send_msg("%sfound", tag_.c_str());
    std::string d;
    ASSERT_TRUE(listener.next(tag_, &d));
    EXPECT_EQ(tag_ + "found", d);
    EXPECT_EQ(2u, nxh_calls(NXH_FN_SOCKET).size());
}

struct MaskCase {
    const char *mask;
    const char *destination;
};

class DebugMaskTest : public DriverTest, public ::testing::WithParamInterface<MaskCase> {};

// The destination is the interface address with every host bit set.
TEST_P(DebugMaskTest, DestinationIsTheSubnetBroadcast) {
    start_driver(nxh_reference_profile(), "default", [](nxh_config &cfg) {
        in_addr a{};
        inet_pton(AF_INET, "127.0.0.1", &a);
        cfg.nic_ip_be = a.s_addr;
        inet_pton(AF_INET, GetParam().mask, &a);
        cfg.nic_mask_be = a.s_addr;
    });
    auto fn = MODULE_SYM(Debug_BroadcastMsg);
    ASSERT_EQ(0, nxh_run_as_task([&] { fn("%s", "x"); }, 3, 1000));
    auto sends = nxh_calls(NXH_FN_SENDTO);
    ASSERT_EQ(1u, sends.size());
    EXPECT_NE(std::string::npos, sends[0].args.find(std::string("to=") + GetParam().destination + ":21789"))
        << sends[0].args;
}

INSTANTIATE_TEST_SUITE_P(Masks, DebugMaskTest,
                         ::testing::Values(MaskCase{"255.255.255.0", "127.0.0.255"},
                                           MaskCase{"255.255.0.0", "127.0.255.255"},
                                           MaskCase{"255.0.0.0", "127.255.255.255"},
                                           MaskCase{"255.255.255.255", "127.0.0.1"}),
                         [](const ::testing::TestParamInfo<MaskCase> &param) {
                             return "mask_" + std::to_string(param.index);
                         });

} // namespace
