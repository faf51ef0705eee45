// test_wire_order.cpp - the words on the wire, as a PC client on this machine sees them.
//
// A PC client built for this machine (x86-64) starts a velkor_sim, possibly one built for another
// CPU and running under an emulator, and talks to it over loopback TCP. The driver sends its
// records as they lie in its controller's memory, so the client must find every word, floats
// included, in the byte order it is told on the command line: the one the build's settings name
// (big-endian for the PowerPC build, little-endian for the i386 builds). The checks look at raw
// bytes where a value is known (header words, a reply's echo, the sign and exponent byte of a
// float) and decode the rest in that order: a word sent in the other order fails them, and so
// does a client that reads in its own machine's order.
//
//   test_wire_order [GoogleTest options] --order big|little -- COMMAND [ARGS...]
//
// COMMAND [ARGS...] starts velkor_sim (directly, or through a launcher that runs it under an
// emulator); the test adds --port-base 0 and --drive-root. The waits are bounds on how long to
// wait for a line or a message, not timing checks.
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "sim_process.h"
#include "simple_message.h"
#include "tcp_client.h"

namespace {

sm::Order g_order = sm::Order::little;
std::vector<std::string> g_command;

// Boot under an emulator takes seconds; these bound every wait generously.
constexpr int kBootMs = 120000;
constexpr int kReplyMs = 30000;

// Words in the given order, byte by byte, without the codec: the bytes the client must see.
std::string words(const std::vector<uint32_t> &values, sm::Order order) {
    std::string out;
    for (uint32_t v : values) {
        unsigned char b[4] = {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
                              static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
        if (order == sm::Order::little) {
            std::swap(b[0], b[3]);
            std::swap(b[1], b[2]);
        }
        out.append(reinterpret_cast<const char *>(b), 4);
    }
    return out;
}

// The byte of a 32-bit word that holds its sign and the top of a float's exponent.
unsigned char top_byte(const sm::Message &m, size_t offset, sm::Order order) {
    return static_cast<unsigned char>(m.bytes.at(order == sm::Order::big ? offset : offset + 3));
}

class WireTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/velkor_wire.XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        drive_root_ = tmpl;
        sim_.reset(new SimProcess(g_command, {"--port-base", "0", "--drive-root", drive_root_}));
        std::string line;
        ASSERT_TRUE(sim_->wait_for("Controller connection server running", &line, kBootMs)) << sim_->output();
        // The server announces itself, then opens its listeners: ask until all three have ports
        // (a port not open yet is said to be so, not given as a number).
        bool open = false;
        for (int i = 0; i < 1000 && !open; i++) {
            if (i > 0) {
                usleep(10000);
            }
            ASSERT_TRUE(sim_->say("ports"));
            ASSERT_TRUE(sim_->wait_for("ports: motion ", &line, kReplyMs, false)) << sim_->output();
            open = sscanf(line.c_str(), "ports: motion %d state %d io %d", &motion_port_, &state_port_, &io_port_) == 3;
        }
        ASSERT_TRUE(open) << sim_->output();
    }

    void TearDown() override {
        if (sim_) {
            EXPECT_EQ(0, sim_->terminate(kReplyMs)) << "velkor_sim does not stop cleanly:\n" << sim_->output();
        }
        if (!drive_root_.empty()) {
            std::string cmd = "rm -rf '" + drive_root_ + "'";
            EXPECT_EQ(0, system(cmd.c_str()));
        }
    }

    // Connects a client as a PC does: a listener that is bound but not yet listening refuses, so
    // try again for a while.
    bool connect(TcpClient &client, int port) {
        for (int i = 0; i < kReplyMs / 10; i++) {
            if (client.connect_to(port)) {
                return true;
            }
            usleep(10000);
        }
        return false;
    }

    // The next whole message from a client, framed in the order under test.
    bool next(TcpClient &client, sm::Framer &framer, sm::Message *out, int max_ms = kReplyMs) {
        return read_until(client, framer, [&] { return framer.next(out); }, max_ms);
    }

    // The next message of a type from a state client; the others of the stream are passed over.
    bool next_of_type(TcpClient &client, sm::Framer &framer, int32_t type, sm::Message *out) {
        for (int i = 0; i < 1000; i++) {
            if (!next(client, framer, out)) {
                return false;
            }
            if (out->type() == type) {
                return true;
            }
        }
        return false;
    }

    // One request on the motion port and its reply.
    sm::Message request(const std::string &bytes) {
        sm::Message reply;
        EXPECT_TRUE(motion_.send_all(bytes));
        EXPECT_TRUE(next(motion_, motion_framer_, &reply)) << "no reply:\n" << sim_->output();
        return reply;
    }

    std::string drive_root_;
    std::unique_ptr<SimProcess> sim_;
    int motion_port_ = 0, state_port_ = 0, io_port_ = 0;
    TcpClient motion_;
    sm::Framer motion_framer_{g_order};
};

} // namespace

// The state stream: each period a joint feedback (type 15) and the robot status (type 13), every
// header word in the build's order; the status fields decode to the small values they are, and an
// operator's alarm shows with its number (4100, 0x1004) in the build's order.
TEST_F(WireTest, StateStreamWordsAreInTheBuildsOrder) {
    TcpClient state;
    ASSERT_TRUE(connect(state, state_port_));
    sm::Framer framer(g_order);
    sm::Message fb, st;
    ASSERT_TRUE(next_of_type(state, framer, sm::JOINT_FEEDBACK, &fb)) << sim_->output();
    ASSERT_TRUE(next_of_type(state, framer, sm::ROBOT_STATUS, &st)) << sim_->output();

    // length 144 goes out as 00 00 00 90 big-endian, 90 00 00 00 little-endian.
    EXPECT_EQ(sm::hex(words({144, 15, sm::COMM_TOPIC, sm::REPLY_INVALID}, g_order)), sm::hex(fb.bytes.substr(0, 16)));
    EXPECT_EQ(sm::hex(words({40, 13, sm::COMM_TOPIC, sm::REPLY_INVALID}, g_order)), sm::hex(st.bytes.substr(0, 16)));

    const sm::JointFeedback f = sm::joint_feedback(fb);
    EXPECT_EQ(0, f.group);
    EXPECT_TRUE(f.valid_fields == sm::VALID_POSITION || f.valid_fields == (sm::VALID_POSITION | sm::VALID_VELOCITY))
        << f.valid_fields;
    EXPECT_EQ(0.0f, f.time);
    for (size_t j = 0; j < sm::JOINTS; j++) {
        EXPECT_TRUE(std::isfinite(f.pos[j]) && std::fabs(f.pos[j]) < 10.0f) << "pos " << j << " " << f.pos[j];
    }

    // The simulated controller starts in play mode with the servos off and no alarm.
    const sm::RobotStatus s = sm::robot_status(st);
    EXPECT_EQ(0, s.drives_powered);
    EXPECT_EQ(0, s.e_stopped);
    EXPECT_EQ(0, s.error_code);
    EXPECT_EQ(0, s.in_error);
    EXPECT_EQ(0, s.in_motion);
    EXPECT_EQ(2, s.mode);
    EXPECT_EQ(0, s.motion_possible);

    ASSERT_TRUE(sim_->say("alarm 4100"));
    // The status poll takes the alarm inputs and the alarm code one after the other, and the
    // state task may send in between: wait for a status that has both.
    sm::RobotStatus alarmed;
    for (int i = 0; i < 1000 && (alarmed.in_error == 0 || alarmed.error_code == 0); i++) {
        ASSERT_TRUE(next_of_type(state, framer, sm::ROBOT_STATUS, &st)) << sim_->output();
        alarmed = sm::robot_status(st);
    }
    EXPECT_EQ(1, alarmed.in_error);
    EXPECT_EQ(4100, alarmed.error_code);
    // error_code lies at offset 24, in_error at 28.
    EXPECT_EQ(sm::hex(words({4100, 1}, g_order)), sm::hex(st.bytes.substr(24, 8)));
}

// The motion server reads requests in the build's order and answers in it: a ping, and a
// motion-control request whose sequence and command come back in the reply.
TEST_F(WireTest, MotionRequestsAndRepliesAreInTheBuildsOrder) {
    ASSERT_TRUE(connect(motion_, motion_port_));

    const sm::Message pong = request(sm::ping_request(g_order));
    EXPECT_EQ(sm::hex(words({12, sm::PING, sm::COMM_REPLY, sm::REPLY_SUCCESS}, g_order)), sm::hex(pong.bytes));

    // A command the driver could not read would come back as INVALID with sub-code 3006.
    sm::MotionCtrl ready;
    ready.group = 0;
    ready.sequence = 0x01020304;
    ready.command = sm::CMD_CHECK_MOTION_READY;
    const sm::Message r1 = request(sm::motion_ctrl_request(g_order, ready));
    ASSERT_EQ(sm::MOTION_REPLY_BYTES, r1.size()) << r1.describe();
    EXPECT_EQ(sm::hex(words({72, sm::MOTION_REPLY, sm::COMM_REPLY, sm::REPLY_SUCCESS, 0, 0x01020304,
                             static_cast<uint32_t>(sm::CMD_CHECK_MOTION_READY)},
                            g_order)),
              sm::hex(r1.bytes.substr(0, 28)));
    const sm::MotionReply m1 = sm::motion_reply(r1);
    EXPECT_NE(sm::RESULT_INVALID, m1.result) << m1.subcode;

    sm::MotionCtrl start;
    start.sequence = 7;
    start.command = sm::CMD_START_TRAJ_MODE;
    const sm::MotionReply m2 = sm::motion_reply(request(sm::motion_ctrl_request(g_order, start)));
    EXPECT_EQ(7, m2.sequence);
    EXPECT_EQ(sm::CMD_START_TRAJ_MODE, m2.command);
    EXPECT_EQ(sm::RESULT_SUCCESS, m2.result) << "sub-code " << m2.subcode;
    EXPECT_EQ(0, m2.subcode);
}

// Floats both ways: the client sends a two-point trajectory whose times and positions are
// floats in the build's order; the robot moves there, and the joint feedback reports the new
// positions as floats in that order. 0.3 rad and -0.7 rad have the sign and exponent bytes 3E and
// BF, at the front of the word big-endian and at its end little-endian.
TEST_F(WireTest, TrajectoryFloatsTravelBothWays) {
    TcpClient state;
    ASSERT_TRUE(connect(state, state_port_));
    sm::Framer state_framer(g_order);
    sm::Message fb;
    ASSERT_TRUE(next_of_type(state, state_framer, sm::JOINT_FEEDBACK, &fb)) << sim_->output();
    const sm::JointFeedback at_start = sm::joint_feedback(fb);

    ASSERT_TRUE(connect(motion_, motion_port_));
    sm::MotionCtrl start;
    start.command = sm::CMD_START_TRAJ_MODE;
    const sm::MotionReply started = sm::motion_reply(request(sm::motion_ctrl_request(g_order, start)));
    ASSERT_EQ(sm::RESULT_SUCCESS, started.result) << "sub-code " << started.subcode;
    // Trajectory mode switched the servos on and made motion possible: the status says so with
    // words of value 1.
    sm::Message st;
    sm::RobotStatus status;
    for (int i = 0; i < 1000 && (status.drives_powered == 0 || status.motion_possible == 0); i++) {
        ASSERT_TRUE(next_of_type(state, state_framer, sm::ROBOT_STATUS, &st)) << sim_->output();
        status = sm::robot_status(st);
    }
    EXPECT_EQ(1, status.drives_powered);
    EXPECT_EQ(1, status.motion_possible);
    // drives_powered lies at offset 16, motion_possible at 40.
    EXPECT_EQ(sm::hex(words({1}, g_order)), sm::hex(st.bytes.substr(16, 4)));
    EXPECT_EQ(sm::hex(words({1}, g_order)), sm::hex(st.bytes.substr(40, 4)));

    sm::JointTrajPt p;
    p.group = 0;
    p.valid_fields = sm::VALID_TIME | sm::VALID_POSITION | sm::VALID_VELOCITY;
    for (int sequence = 0; sequence < 2; sequence++) {
        p.sequence = sequence;
        p.time = sequence == 0 ? 0.0f : 1.0f;
        p.pos = at_start.pos;
        if (sequence == 1) {
            p.pos[0] = 0.3f;
            p.pos[1] = -0.7f;
        }
        for (int attempt = 0;; attempt++) {
            ASSERT_LT(attempt, 1000) << "point " << sequence << " stays busy";
            const sm::MotionReply r = sm::motion_reply(request(sm::joint_traj_pt_request(g_order, p)));
            ASSERT_EQ(sequence, r.sequence);
            if (r.result == sm::RESULT_SUCCESS) {
                break;
            }
            ASSERT_EQ(sm::RESULT_BUSY, r.result) << "point " << sequence << " refused with " << r.subcode;
            usleep(10000);
        }
    }

    // The feedback reaches the last point (within a few pulses).
    bool arrived = false;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReplyMs);
    while (!arrived && std::chrono::steady_clock::now() < until) {
        ASSERT_TRUE(next_of_type(state, state_framer, sm::JOINT_FEEDBACK, &fb)) << sim_->output();
        const sm::JointFeedback f = sm::joint_feedback(fb);
        arrived = std::fabs(f.pos[0] - 0.3f) < 1e-4f && std::fabs(f.pos[1] + 0.7f) < 1e-4f;
    }
    ASSERT_TRUE(arrived) << "last feedback " << fb.describe() << ": pos " << sm::joint_feedback(fb).pos[0] << ", "
                         << sm::joint_feedback(fb).pos[1] << "\n"
                         << sim_->output();
    // pos starts at offset 28.
    EXPECT_EQ(0x3E, top_byte(fb, 28, g_order)) << sm::hex(fb.bytes.substr(28, 8));
    EXPECT_EQ(0xBF, top_byte(fb, 32, g_order)) << sm::hex(fb.bytes.substr(28, 8));
}

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    bool have_order = false;
    int i = 1;
    for (; i < argc; i++) {
        const std::string a = argv[i];
        if (a == "--") {
            i++;
            break;
        }
        if (a == "--order" && i + 1 < argc) {
            const std::string v = argv[++i];
            have_order = v == "big" || v == "little";
            g_order = v == "big" ? sm::Order::big : sm::Order::little;
        } else {
            have_order = false;
            break;
        }
    }
    for (; i < argc; i++) {
        g_command.push_back(argv[i]);
    }
    if (!have_order || g_command.empty()) {
        fprintf(stderr, "usage: %s [GoogleTest options] --order big|little -- COMMAND [ARGS...]\n", argv[0]);
        return 2;
    }
    return RUN_ALL_TESTS();
}
