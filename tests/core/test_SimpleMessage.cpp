// Simple messages: the test codec against hand-made bytes in both byte orders, and the driver's
// builders (joint feedback, multi-group feedback, motion reply, I/O error reply) byte for byte,
// decoded by that codec in the order the module was built for.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "driver_fixture.h"
#include "simple_message.h"

namespace {

using sm::Order;

// Checks that depend on byte order loop over this pair, so a codec that only works in the host's
// own order fails in one of the two passes.
const Order kBothOrders[] = {Order::little, Order::big};

// Bytes from a hex text such as "10 00 00 00".
std::string bytes_of(const std::string &text) {
    std::string out;
    // The loop has no step of its own: a space advances the index by one and a byte by two, so the
    // double spaces between words in the fixtures do no harm. Each byte needs both of its digits.
    for (size_t i = 0; i < text.size();) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        // stoi yields 0 to 255 and the cast keeps the bit pattern, so "ff" becomes the byte 0xFF
        // even where char is signed. Text that is not hex makes stoi throw, which fails the test.
        out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
        i += 2;
    }
    return out;
}

// The same words with every 4-byte group reversed: the other byte order.
std::string swapped_words(const std::string &bytes) {
    std::string out = bytes;
    // Reversing whole words is enough because the fixtures consist of 4-byte fields only: 1a 27 00
    // 00 becomes 00 00 27 1a. A tail shorter than one word would be left as it is.
    for (size_t i = 0; i + 4 <= out.size(); i += 4) {
        std::swap(out[i], out[i + 3]);
        std::swap(out[i + 1], out[i + 2]);
    }
    return out;
}

// Ramps give each joint its own value, so a shifted index shows up. joints(1.0f, 0.5f) runs from
// 1.0 at index 0 to 5.5 at index 9.
sm::Joints joints(float first, float step) {
    sm::Joints j{};
    for (size_t i = 0; i < j.size(); ++i) {
        j[i] = first + step * static_cast<float>(i);
    }
    return j;
}

} // namespace

// ---- the codec ---------------------------------------------------------------------------------

TEST(SimpleMessageCodec, HandMadeBytesInBothOrders) {
    // Little-endian fixtures written out by hand; the big-endian ones reverse each word.
    struct row {
        const char *name;
        // A plain function pointer, so the lambdas in the table may not capture; each row writes
        // its arguments into its own lambda and leaves only the byte order open.
        std::string (*build)(Order);
        const char *little;
    } rows[] = {
        {"read I/O bit 10010", [](Order o) { return sm::read_io_bit_request(o, 10010); },
         "10 00 00 00  d3 07 00 00  02 00 00 00  00 00 00 00  1a 27 00 00"},
        {"write M register 1000559 = 0xFFFF",
         [](Order o) { return sm::write_mregister_request(o, 1000559, 0xFFFF); },
         "14 00 00 00  dd 07 00 00  02 00 00 00  00 00 00 00  6f 44 0f 00  ff ff 00 00"},
        {"select tool (group 1, tool 2, sequence -1)",
         [](Order o) { return sm::select_tool_request(o, {1, 2, -1}); },
         "18 00 00 00  e2 07 00 00  02 00 00 00  00 00 00 00  01 00 00 00  02 00 00 00  ff ff ff ff"},
        {"status topic", [](Order o) { return sm::robot_status_topic(o, {1, 0, -1, 1, 0, 2, 0}); },
         "28 00 00 00  0d 00 00 00  01 00 00 00  00 00 00 00  01 00 00 00  00 00 00 00  ff ff ff ff"
         "  01 00 00 00  00 00 00 00  02 00 00 00  00 00 00 00"},
    };
    // Comparing hex text instead of raw strings makes a failure print readable bytes. One fixture
    // serves both orders: the big-endian expectation is the little-endian text with its words
    // reversed.
    for (const auto &r : rows) {
        const std::string little = bytes_of(r.little);
        EXPECT_EQ(sm::hex(little), sm::hex(r.build(Order::little))) << r.name;
        EXPECT_EQ(sm::hex(swapped_words(little)), sm::hex(r.build(Order::big))) << r.name;
    }

    // Floats travel as IEEE-754 single words: 1.5 is 0x3fc00000, -2.0 is 0xc0000000.
    sm::MotionCtrl ctrl{0, 3, sm::CMD_STOP_MOTION, {}};
    // The first and last data entries bracket the array. Data starts at 28, after the 16-byte
    // header and three words for group, sequence and command, so data[9] lies at 28 + 36 = 64, the
    // last word of the 68-byte message.
    ctrl.data[0] = 1.5f;
    ctrl.data[9] = -2.0f;
    for (Order o : kBothOrders) {
        const std::string b = sm::motion_ctrl_request(o, ctrl);
        const bool little = o == Order::little;
        EXPECT_EQ(little ? "00 00 c0 3f" : "3f c0 00 00", sm::hex(b.substr(28, 4))) << sm::order_name(o);
        EXPECT_EQ(little ? "00 00 00 c0" : "c0 00 00 00", sm::hex(b.substr(64, 4))) << sm::order_name(o);
        EXPECT_EQ(little ? "af 0d 03 00" : "00 03 0d af", sm::hex(b.substr(24, 4))) << sm::order_name(o);
    }

    // Decoding reads the fixtures back to the same values in either order.
    const std::string status_le = bytes_of(rows[3].little);
    // Uses the status fixture, whose -1 and 2 each occur only once in the body, so a parser that
    // mixes up error_code or mode with a neighbour is caught.
    for (Order o : kBothOrders) {
        const std::string b = o == Order::little ? status_le : swapped_words(status_le);
        const sm::RobotStatus s = sm::robot_status(sm::decode(b, o));
        EXPECT_EQ(1, s.drives_powered);
        EXPECT_EQ(-1, s.error_code);
        EXPECT_EQ(2, s.mode);
        EXPECT_EQ(0, s.motion_possible);
    }
    // Read in the wrong order, the length word no longer counts the bytes.
    EXPECT_THROW(sm::decode(status_le, Order::big), sm::ParseError);
}

// Sizes here are literal byte counts, not values computed by the codec. A multi-group point takes
// 24 bytes plus 132 per entry: none gives 24, one gives 156, four give 552.
TEST(SimpleMessageCodec, RequestsHaveTheirSizesAndHeaders) {
    struct row {
        const char *name;
        std::string (*build)(Order);
        int32_t type;
        size_t size;
    } rows[] = {
        {"ping", sm::ping_request, sm::PING, 16},
        {"motion control", [](Order o) { return sm::motion_ctrl_request(o, {}); }, sm::MOTION_CTRL, 68},
        {"trajectory point", [](Order o) { return sm::joint_traj_pt_request(o, {}); },
         sm::JOINT_TRAJ_PT_FULL, 152},
        {"multi-group point, 0 groups", [](Order o) { return sm::joint_traj_pt_ex_request(o, 0, {}); },
         sm::JOINT_TRAJ_PT_FULL_EX, 24},
        {"multi-group point, 1 group",
         [](Order o) { return sm::joint_traj_pt_ex_request(o, 0, std::vector<sm::JointTrajPtExEntry>(1)); },
         sm::JOINT_TRAJ_PT_FULL_EX, 156},
        {"multi-group point, 4 groups",
         [](Order o) { return sm::joint_traj_pt_ex_request(o, 0, std::vector<sm::JointTrajPtExEntry>(4)); },
         sm::JOINT_TRAJ_PT_FULL_EX, 552},
        {"select tool", [](Order o) { return sm::select_tool_request(o, {}); }, sm::SELECT_TOOL, 28},
        {"DH parameters", sm::get_dh_parameters_request, sm::GET_DH_PARAMETERS, 16},
        {"read I/O bit", [](Order o) { return sm::read_io_bit_request(o, 1); }, sm::READ_IO_BIT, 20},
        {"write I/O bit", [](Order o) { return sm::write_io_bit_request(o, 1, 1); }, sm::WRITE_IO_BIT, 24},
        {"read I/O group", [](Order o) { return sm::read_io_group_request(o, 1); }, sm::READ_IO_GROUP, 20},
        {"write I/O group", [](Order o) { return sm::write_io_group_request(o, 1, 1); },
         sm::WRITE_IO_GROUP, 24},
        {"read M register", [](Order o) { return sm::read_mregister_request(o, 1); }, sm::READ_MREGISTER, 20},
        {"write M register", [](Order o) { return sm::write_mregister_request(o, 1, 1); },
         sm::WRITE_MREGISTER, 24},
    };
    // Each request goes through decode before it is checked, so the header accessors are tested
    // together with the builders.
    for (Order o : kBothOrders) {
        for (const auto &r : rows) {
            SCOPED_TRACE(std::string(r.name) + ", " + sm::order_name(o) + "-endian");
            const sm::Message m = sm::decode(r.build(o), o);
            EXPECT_EQ(r.size, m.size());
            // The length word leaves itself out: a 16-byte ping carries 12.
            EXPECT_EQ(static_cast<int32_t>(r.size - 4), m.length());
            EXPECT_EQ(r.type, m.type());
            EXPECT_EQ(sm::COMM_REQUEST, m.comm());
            EXPECT_EQ(sm::REPLY_INVALID, m.reply());
        }
    }
}

// Offsets are read with the raw i32 and f32 accessors first and only then through the parsers. A
// builder and a parser that shared the same wrong offset would pass a plain round trip but fail
// the raw reads.
TEST(SimpleMessageCodec, FieldsLandAtTheirOffsetsAndReadBack) {
    for (Order o : kBothOrders) {
        SCOPED_TRACE(sm::order_name(o));
        sm::JointTrajPt p;
        p.group = 3;
        p.sequence = 17;
        // These three flags add up to the 7 expected at offset 24. Acceleration is not flagged,
        // yet its values are still expected on the wire and after parsing: the flags do not filter
        // the arrays.
        p.valid_fields = sm::VALID_TIME | sm::VALID_POSITION | sm::VALID_VELOCITY;
        p.time = 0.25f;
        p.pos = joints(1.0f, 0.5f);
        p.vel = joints(-1.0f, 0.125f);
        p.acc = joints(100.0f, 1.0f);
        const sm::Message m = sm::decode(sm::joint_traj_pt_request(o, p), o);
        EXPECT_EQ(3, m.i32(16));
        EXPECT_EQ(17, m.i32(20));
        EXPECT_EQ(7, m.i32(24));
        EXPECT_EQ(0.25f, m.f32(28));
        EXPECT_EQ(1.0f, m.f32(32));
        // Position starts at 32 and holds ten floats, so index 9 sits at 68 with 1.0 + 0.5 * 9 =
        // 5.5. Velocity follows at 72 and acceleration at 112, whose last entry at 148 ends the
        // 152-byte message.
        EXPECT_EQ(5.5f, m.f32(32 + 4 * 9));
        EXPECT_EQ(-1.0f, m.f32(72));
        EXPECT_EQ(100.0f, m.f32(112));
        EXPECT_EQ(109.0f, m.f32(148));
        const sm::JointTrajPt back = sm::joint_traj_pt(m);
        EXPECT_EQ(p.pos, back.pos);
        EXPECT_EQ(p.vel, back.vel);
        EXPECT_EQ(p.acc, back.acc);
        EXPECT_EQ(p.time, back.time);

        // Tool selection: the sequence is the last word, behind the tool.
        const sm::Message t = sm::decode(sm::select_tool_request(o, {1, 5, 99}), o);
        // Tool at 20 and sequence at 24: this differs from the trajectory point, which has its
        // sequence at 20.
        EXPECT_EQ(5, t.i32(20));
        EXPECT_EQ(99, t.i32(24));
        EXPECT_EQ(99, sm::select_tool(t).sequence);

        // Multi-group point: entry k at 24 + 132 k, with its own field offsets.
        std::vector<sm::JointTrajPtExEntry> groups(3);
        // Values depend on k, so an entry read with the wrong stride gives another group's
        // numbers. Entry 2 gets time 2.5 and first position 20.
        for (size_t k = 0; k < groups.size(); ++k) {
            groups[k].group = static_cast<int32_t>(k);
            groups[k].valid_fields = sm::VALID_POSITION;
            groups[k].time = static_cast<float>(k) + 0.5f;
            groups[k].pos = joints(10.0f * static_cast<float>(k), 1.0f);
            groups[k].vel = joints(-10.0f * static_cast<float>(k), 1.0f);
            groups[k].acc = joints(7.0f, 0.0f);
        }
        const sm::Message x = sm::decode(sm::joint_traj_pt_ex_request(o, 41, groups), o);
        EXPECT_EQ(3, x.i32(16));
        EXPECT_EQ(41, x.i32(20));
        // Entry 2 begins at 24 + 264 = 288. Inside an entry the group is at 0, time at 8, position
        // at 12, velocity at 52 and acceleration at 92. The sequence belongs to the whole message,
        // at 20, and is not repeated per entry.
        EXPECT_EQ(2, x.i32(24 + 132 * 2));
        EXPECT_EQ(2.5f, x.f32(24 + 132 * 2 + 8));
        EXPECT_EQ(20.0f, x.f32(24 + 132 * 2 + 12));
        EXPECT_EQ(-20.0f, x.f32(24 + 132 * 2 + 52));
        EXPECT_EQ(7.0f, x.f32(24 + 132 * 2 + 92));
        const sm::JointTrajPtEx xb = sm::joint_traj_pt_ex(x);
        ASSERT_EQ(3u, xb.groups.size());
        EXPECT_EQ(groups[1].pos, xb.groups[1].pos);
        EXPECT_EQ(groups[2].vel, xb.groups[2].vel);

        // I/O requests: address then value, unsigned.
        const sm::Message w = sm::decode(sm::write_io_group_request(o, 0xFFFFFFFFu, 255), o);
        // An address with all bits set would come back as -1 from a signed field, so this pins the
        // unsigned type.
        EXPECT_EQ(0xFFFFFFFFu, sm::write_io_group(w).address);
        EXPECT_EQ(255u, sm::write_io_group(w).value);

        // Feedback topic round trip through the parser of the driver's type 15.
        sm::JointFeedback f;
        // The topic has no sequence word, so its arrays start 4 bytes earlier than in a trajectory
        // point: position at 28 and velocity at 68.
        f.group = 1;
        f.valid_fields = sm::VALID_POSITION | sm::VALID_VELOCITY;
        f.pos = joints(0.1f, 0.1f);
        f.vel = joints(-0.2f, 0.01f);
        const sm::Message fm = sm::decode(sm::joint_feedback_topic(o, f), o);
        // Compared with the stored float rather than a literal 0.4, because 0.1f + 0.1f * 3 need
        // not round to the same value as the literal.
        EXPECT_EQ(f.pos[3], fm.f32(28 + 12));
        EXPECT_EQ(f.vel[0], fm.f32(68));
        EXPECT_EQ(f.vel, sm::joint_feedback(fm).vel);
    }
}

TEST(SimpleMessageCodec, ParsersRefuseOtherTypesAndSizes) {
    // One order is enough here, since the refusals depend on type, direction and size and not on
    // how words are laid out.
    const Order o = Order::little;
    // Same type, other direction or size.
    EXPECT_THROW(sm::read_mregister_reply(sm::decode(sm::read_mregister_request(o, 3), o)), sm::ParseError);
    // A request and its reply share the type number, so the parser cannot rely on the type alone
    // to tell them apart.
    EXPECT_THROW(sm::write_mregister_reply(sm::decode(sm::write_mregister_request(o, 3, 1), o)),
                 sm::ParseError);
    EXPECT_THROW(sm::dh_parameters(sm::decode(sm::get_dh_parameters_request(o), o)), sm::ParseError);
    // A message of any type with n zero body words.
    auto words = [o](int32_t type, size_t n) {
        // The length word made by raw fits the body, so decode accepts the message and a throw
        // comes from the parser under test. The seven-word robot status below, which must not
        // throw, confirms that.
        return sm::decode(sm::raw(o, type, sm::COMM_TOPIC, sm::REPLY_INVALID, std::vector<uint32_t>(n)), o);
    };
    // Other type, right size.
    EXPECT_THROW(sm::read_io_group(sm::decode(sm::read_io_bit_request(o, 10), o)), sm::ParseError);
    // Fifteen body words make 16 + 60 = 76 bytes, the size of a motion reply, which leaves the
    // type as the reason to refuse.
    EXPECT_THROW(sm::motion_reply(words(sm::MOTION_CTRL, 15)), sm::ParseError);
    // Right type, a word too few or too many.
    EXPECT_NO_THROW(sm::robot_status(words(sm::ROBOT_STATUS, 7)));
    EXPECT_THROW(sm::robot_status(words(sm::ROBOT_STATUS, 6)), sm::ParseError);
    EXPECT_THROW(sm::robot_status(words(sm::ROBOT_STATUS, 8)), sm::ParseError);
    // A feedback entry is 33 words, or 132 bytes. Two entries are refused because this topic has
    // room for four whatever its count says, unlike the multi-group point, whose size follows its
    // count.
    EXPECT_THROW(sm::joint_feedback_ex(words(sm::JOINT_FEEDBACK_EX, 1 + 33 * 2)), sm::ParseError);
    // A multi-group point must carry exactly its count of entries, at most four.
    std::string five = sm::joint_traj_pt_ex_request(o, 0, std::vector<sm::JointTrajPtExEntry>(4));
    // Only the count word at 16 changes; the length word still fits the bytes, so decode passes
    // and the parser has to notice the count.
    sm::put_i32(five, 16, 5, o);
    EXPECT_THROW(sm::joint_traj_pt_ex(sm::decode(five, o)), sm::ParseError);
    std::string short_one = sm::joint_traj_pt_ex_request(o, 0, std::vector<sm::JointTrajPtExEntry>(2));
    // The message holds two entries, 288 bytes, while a count of 3 would need 24 + 396 = 420.
    sm::put_i32(short_one, 16, 3, o);
    EXPECT_THROW(sm::joint_traj_pt_ex(sm::decode(short_one, o)), sm::ParseError);
    // decode: the length word must count the bytes after it.
    std::string bad_length = sm::ping_request(o);
    // 16 is the total size of a ping; the right length word is 12, because it does not count
    // itself.
    sm::put_i32(bad_length, 0, 16, o);
    EXPECT_THROW(sm::decode(bad_length, o), sm::ParseError);
    // Twelve bytes cannot hold the four header words.
    EXPECT_THROW(sm::decode(std::string(12, '\0'), o), sm::ParseError);
}

TEST(SimpleMessageCodec, FramerCutsAStreamAtAnyBoundary) {
    for (Order o : kBothOrders) {
        SCOPED_TRACE(sm::order_name(o));
        sm::JointFeedback f;
        f.group = 2;
        f.pos = joints(1.0f, 1.0f);
        // Three different sizes, 44, 148 and 76 bytes, so that a framer which assumes a fixed
        // message size loses its place.
        const std::vector<std::string> parts = {
            sm::robot_status_topic(o, {1, 0, 0, 0, 0, 2, 1}),
            sm::joint_feedback_topic(o, f),
            sm::raw(o, sm::MOTION_REPLY, sm::COMM_REPLY, sm::REPLY_SUCCESS, std::vector<uint32_t>(15, 7)),
        };
        std::string stream;
        for (const auto &p : parts) {
            stream += p;
        }
        // Two chunks cut at every position, then one byte at a time.
        for (size_t cut = 0; cut <= stream.size(); ++cut) {
            // A fresh framer for each cut keeps leftovers of one round out of the next. The cuts
            // include 0 and the full 268 bytes, where one of the two chunks is empty.
            sm::Framer fr(o);
            fr.feed(stream.substr(0, cut));
            // Draining between the two chunks makes the framer hand out what is complete and keep
            // the rest; draining only at the end would never test that carry-over.
            std::vector<sm::Message> got = fr.take_all();
            fr.feed(stream.substr(cut));
            for (const auto &m : fr.take_all()) {
                got.push_back(m);
            }
            // ASSERT rather than EXPECT, because the loop below indexes got by the positions of
            // parts and would run past its end if a message were lost.
            ASSERT_EQ(parts.size(), got.size()) << "cut at " << cut;
            for (size_t i = 0; i < parts.size(); ++i) {
                EXPECT_EQ(parts[i], got[i].bytes) << "cut at " << cut;
            }
            EXPECT_EQ(0u, fr.pending_bytes());
        }
        sm::Framer bytewise(o);
        size_t whole = 0;
        for (char c : stream) {
            bytewise.feed(std::string(1, c));
            // Most single bytes complete nothing and add 0; the sum reaches 3 only if each message
            // is released once.
            whole += bytewise.take_all().size();
        }
        EXPECT_EQ(parts.size(), whole);

        // An incomplete tail is held, not returned.
        sm::Framer tail(o);
        // The first message is whole, while the second stops 48 bytes short of its 148. Exactly
        // those 100 bytes must stay pending.
        tail.feed(parts[0] + parts[1].substr(0, 100));
        EXPECT_EQ(1u, tail.take_all().size());
        EXPECT_EQ(100u, tail.pending_bytes());

        // A length word no sender can produce stops the framer.
        sm::Framer bad(o);
        std::string junk(16, '\0');
        // The largest message built here, a four-group point of 552 bytes, has the length word
        // 548, so 549 is one past the limit. The error is expected from next, not from feed.
        sm::put_i32(junk, 0, 549, o);
        bad.feed(junk);
        sm::Message m;
        EXPECT_THROW(bad.next(&m), sm::ParseError);
    }
}

// ---- the driver's builders ---------------------------------------------------------------------

namespace {

// One SimpleMsg, the driver's record, and its bytes as they lie in memory.
struct MsgBuf {
    SimpleMsg msg;
    // Reading any object through unsigned char is allowed by the language, so the record can be
    // inspected byte by byte without copying it.
    unsigned char *b() { return reinterpret_cast<unsigned char *>(&msg); }
    const unsigned char *b() const { return reinterpret_cast<const unsigned char *>(&msg); }
    // Tests fill the record with a non-zero pattern before calling a builder, so a zero found
    // afterwards was written by the builder.
    void fill(unsigned char v) { std::memset(&msg, v, sizeof msg); }
    void set(const std::string &bytes) { msg = simple_msg_of(bytes); }
    // The first n bytes as a message in the module's byte order.
    sm::Message message(size_t n) const {
        // The driver stores words as the machine holds them, so its output must be decoded in
        // native order. decode also demands that the length word fits n, which makes this call a
        // check in itself.
        return sm::decode(msg_bytes(msg, n), sm::native_order());
    }
    // Looks through to the end of the record, not just to the end of the message, so stale bytes
    // behind the sent part count as failures too.
    bool zero_from(size_t offset) const {
        for (size_t i = offset; i < sizeof msg; ++i) {
            if (b()[i] != 0) {
                return false;
            }
        }
        return true;
    }
};

class SimpleMsgBuilders : public DriverTest, public ::testing::WithParamInterface<std::string> {};

} // namespace

INSTANTIATE_TEST_SUITE_P(AllProfiles, SimpleMsgBuilders, ::testing::ValuesIn(all_profiles()),
                         profile_test_name);

// Besides the echoed fields, the test pins where they come from: requests without a known group
// and sequence get -1 for both, even when the caller passes a control group, as the unknown type
// does with group 2.
TEST_P(SimpleMsgBuilders, MotionReplyEchoesEachRequestKind) {
    start_driver(GetParam());
    auto reply_fn = MODULE_SYM(Ros_SimpleMsg_MotionReply);
    ASSERT_NE(nullptr, reply_fn);
    const Order o = sm::native_order();

    std::vector<sm::JointTrajPtExEntry> two(2);
    two[0].group = 0;
    two[1].group = 1;
    sm::JointTrajPt pt;
    pt.group = 2;
    pt.sequence = 42;
    struct row {
        const char *name;
        std::string request;
        // Arguments handed to the builder; the three fields below are what the reply must contain,
        // with command holding the request's type except for motion control, where it is the
        // command code.
        int ctrl_grp, result, subcode;
        int32_t group, sequence, command;
    } rows[] = {
        {"motion control", sm::motion_ctrl_request(o, {1, 7, sm::CMD_START_TRAJ_MODE, {}}), 1,
         sm::RESULT_SUCCESS, 0, 1, 7, sm::CMD_START_TRAJ_MODE},
        {"trajectory point", sm::joint_traj_pt_request(o, pt), 2, sm::RESULT_INVALID,
         sm::INVALID_DATA_POSITION, 2, 42, sm::JOINT_TRAJ_PT_FULL},
        {"multi-group point", sm::joint_traj_pt_ex_request(o, 9, two), 0, sm::RESULT_NOT_READY,
         sm::NOT_READY_SERVO_OFF, 0, 9, sm::JOINT_TRAJ_PT_FULL_EX},
        // The tool (5) sits where the other requests keep their sequence; the reply must not echo it.
        {"select tool", sm::select_tool_request(o, {3, 5, 11}), 3, sm::RESULT_SUCCESS, 0, 3, 11,
         sm::SELECT_TOOL},
        {"ping", sm::ping_request(o), 0, sm::RESULT_SUCCESS, 0, -1, -1, sm::PING},
        {"I/O bit read on the motion port", sm::read_io_bit_request(o, 10010), 0, sm::RESULT_INVALID,
         sm::INVALID_MSGTYPE, -1, -1, sm::READ_IO_BIT},
        {"unknown type", sm::raw(o, 9999, sm::COMM_REQUEST, 0, {1, 2, 3}), 2, sm::RESULT_INVALID,
         sm::INVALID_MSGTYPE, -1, -1, 9999},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        MsgBuf req, rep;
        req.set(r.request);
        rep.fill(0xA5); // whatever the buffer held before must not show
        // 76 bytes are the 16-byte header, five words of result data and ten floats.
        ASSERT_EQ(76, reply_fn(&req.msg, r.result, r.subcode, &rep.msg, r.ctrl_grp));
        const sm::Message m = rep.message(76);
        EXPECT_EQ(72, m.length());
        EXPECT_EQ(sm::MOTION_REPLY, m.type());
        EXPECT_EQ(sm::COMM_REPLY, m.comm());
        EXPECT_EQ(sm::REPLY_SUCCESS, m.reply()) << "the outcome travels in the body only";
        const sm::MotionReply mr = sm::motion_reply(m);
        EXPECT_EQ(r.group, mr.group);
        EXPECT_EQ(r.sequence, mr.sequence);
        EXPECT_EQ(r.command, mr.command);
        EXPECT_EQ(r.result, mr.result);
        EXPECT_EQ(r.subcode, mr.subcode);
        // The five words end at 16 + 20 = 36, where the data array begins.
        EXPECT_TRUE(rep.zero_from(36)) << "data and the rest of the record are zero";

        // Built over the request itself, the reply is the same.
        MsgBuf same;
        // With request and reply in the same storage, the builder has to take the type, group and
        // sequence out before it clears the record; clearing first would echo zeros.
        same.set(r.request);
        ASSERT_EQ(76, reply_fn(&same.msg, r.result, r.subcode, &same.msg, r.ctrl_grp));
        // The whole records are compared, although one started as the request and the other as a
        // 0xA5 pattern, so nothing of either beginning may survive.
        EXPECT_EQ(0, std::memcmp(same.b(), rep.b(), sizeof same.msg));
    }
}

TEST_P(SimpleMsgBuilders, IoErrorReplyIsAMotionSizedReplyWithTheIoLayout) {
    start_driver(GetParam());
    auto io_reply = MODULE_SYM(Ros_SimpleMsg_IoReply);
    ASSERT_NE(nullptr, io_reply);
    const struct {
        int result, subcode;
    } rows[] = {{sm::RESULT_INVALID, sm::INVALID_MSGTYPE}, {sm::RESULT_INVALID, sm::INVALID_MSGSIZE}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.subcode);
        MsgBuf rep;
        // The pattern makes the zero check at the end meaningful, since a fresh buffer might
        // happen to hold zeros.
        rep.fill(0x5A);
        ASSERT_EQ(76, io_reply(r.result, r.subcode, &rep.msg));
        const sm::Message m = rep.message(76);
        EXPECT_EQ(72, m.length());
        EXPECT_EQ(sm::MOTION_REPLY, m.type()) << "sent as 2002, not 2011";
        EXPECT_EQ(sm::COMM_REPLY, m.comm());
        EXPECT_EQ(sm::REPLY_SUCCESS, m.reply());
        // The same bytes are parsed twice, under the I/O layout here and the motion layout below,
        // because the message type does not tell which of the two was meant.
        const sm::IoCtrlReply ir = sm::io_ctrl_reply(m);
        EXPECT_EQ(r.result, ir.result);
        EXPECT_EQ(r.subcode, ir.subcode);
        // A reader taking it for a motion reply finds them in groupNo and sequence.
        EXPECT_EQ(r.result, sm::motion_reply(m).group);
        EXPECT_EQ(r.subcode, sm::motion_reply(m).sequence);
        // Result and subcode take the words at 16 and 20; everything from 24 on stays zero.
        EXPECT_TRUE(rep.zero_from(24));
    }
}

// The division of work matters to callers: init writes the header and count and clears the
// entries, and build then only copies one group's feedback into its slot. Init therefore has to
// come first.
TEST_P(SimpleMsgBuilders, MultiGroupFeedbackAlwaysCarriesFourEntries) {
    start_driver(GetParam());
    auto init = MODULE_SYM(Ros_SimpleMsg_JointFeedbackEx_Init);
    auto build = MODULE_SYM(Ros_SimpleMsg_JointFeedbackEx_Build);
    ASSERT_NE(nullptr, init);
    ASSERT_NE(nullptr, build);
    const Order o = sm::native_order();

    for (int count = 1; count <= 4; ++count) {
        MsgBuf ex;
        ex.fill(0xEE);
        init(count, &ex.msg);
        // 548 bytes are the header, the count word and four entries: 16 + 4 + 4 * 132. The size
        // stays the same for one group as for four.
        const sm::Message m = ex.message(548);
        EXPECT_EQ(544, m.length()) << count << " groups";
        EXPECT_EQ(sm::JOINT_FEEDBACK_EX, m.type());
        EXPECT_EQ(sm::COMM_TOPIC, m.comm());
        EXPECT_EQ(sm::REPLY_INVALID, m.reply());
        EXPECT_EQ(count, m.i32(16));
        EXPECT_TRUE(ex.zero_from(20));
    }

    // Two groups: entries 0 and 1 are the groups' feedback bodies byte for byte, 2 and 3 zero.
    MsgBuf ex, fb0, fb1;
    init(2, &ex.msg);
    sm::JointFeedback f0, f1;
    f0.group = 0;
    f0.valid_fields = sm::VALID_POSITION | sm::VALID_VELOCITY;
    f0.pos = joints(0.5f, 0.25f);
    f0.vel = joints(-3.0f, 0.5f);
    f1.group = 1;
    f1.valid_fields = sm::VALID_POSITION;
    f1.pos = joints(-1.0f, -0.125f);
    // Feedback made by the codec stands in for the driver's own single-group message, which keeps
    // this test free of any created group.
    fb0.set(sm::joint_feedback_topic(o, f0));
    fb1.set(sm::joint_feedback_topic(o, f1));
    EXPECT_EQ(548, build(0, &fb0.msg, &ex.msg));
    EXPECT_EQ(548, build(1, &fb1.msg, &ex.msg));
    // A single-group body starts at 16 and fills the remaining 132 of its 148 bytes, which is
    // exactly one entry. Entries start at 20, so group 1 goes to 152.
    EXPECT_EQ(0, std::memcmp(ex.b() + 20, fb0.b() + 16, 132));
    EXPECT_EQ(0, std::memcmp(ex.b() + 20 + 132, fb1.b() + 16, 132));
    const sm::JointFeedbackEx parsed = sm::joint_feedback_ex(ex.message(548));
    // The count is the 2 given to init; the build calls do not touch it.
    EXPECT_EQ(2, parsed.number_of_valid_groups);
    EXPECT_EQ(f0.vel, parsed.groups[0].vel);
    EXPECT_EQ(f1.pos, parsed.groups[1].pos);
    EXPECT_EQ(1, parsed.groups[1].group);
    EXPECT_TRUE(ex.zero_from(20 + 2 * 132));

    // The copy zeroes nothing around its entry, and an index outside 0..3 copies nothing.
    MsgBuf marked;
    marked.fill(0x11);
    // With no init, the length word is the 0x11 pattern. Getting that value plus 4 shows that the
    // returned size is read from the record, not computed, so build without init returns nonsense.
    EXPECT_EQ(0x11111111 + 4, build(2, &fb1.msg, &marked.msg));
    EXPECT_EQ(0, std::memcmp(marked.b() + 20 + 2 * 132, fb1.b() + 16, 132));
    // Entry 2 covers bytes 284 to 415; the bytes at 283 and 416 are its direct neighbours and must
    // keep the pattern.
    EXPECT_EQ(0x11, marked.b()[20 + 2 * 132 - 1]);
    EXPECT_EQ(0x11, marked.b()[20 + 3 * 132]);
    MsgBuf untouched;
    init(4, &untouched.msg);
    MsgBuf before = untouched;
    // A refused index cannot be told from the return value, which is still the 548 of the
    // initialised record; only the unchanged bytes show it.
    EXPECT_EQ(548, build(4, &fb0.msg, &untouched.msg));
    EXPECT_EQ(548, build(-1, &fb0.msg, &untouched.msg));
    EXPECT_EQ(0, std::memcmp(before.b(), untouched.b(), sizeof before.msg));
}

// ---- joint feedback of a created group ---------------------------------------------------------

namespace {

class JointFeedbackBuilder : public DriverTest, public ::testing::WithParamInterface<std::string> {
  protected:
    // Creates the robot's groups (handed back when the test ends); false when one cannot be built.
    bool create_groups(int count) {
        auto read_period = MODULE_SYM(GP_getInterpolationPeriod);
        // A missing symbol is reported as false, and the callers' ASSERT_TRUE then ends the test
        // before any group pointer is used.
        if (read_period == nullptr) {
            return false;
        }
        // The period as the driver's start-up reads it.
        UINT16 ms = 0;
        EXPECT_EQ(0, nxh_run_as_task([&] { EXPECT_EQ(0, read_period(&ms)); }, 3, 1000));
        // Slots start as null so that a group which fails to build is recognised by the check
        // below.
        groups_.assign(static_cast<size_t>(count), nullptr);
        for (int g = 0; g < count; ++g) {
            // Groups are made in index order and the second argument is true for the last one
            // only, so the count must be known before the first call.
            groups_[static_cast<size_t>(g)] = create_group(g, g == count - 1, static_cast<float>(ms));
        }
        for (size_t g = 0; g < groups_.size(); ++g) {
            if (groups_[g] == nullptr) {
                std::string console;
                // The driver's console text is added to the failure, as a null pointer alone does
                // not tell why the creation failed.
                for (const auto &line : nxh_console_lines()) {
                    console += line.text + "\n";
                }
                ADD_FAILURE() << "group " << g << " could not be created; console:\n" << console;
                return false;
            }
        }
        return true;
    }

    // Builds group g's feedback in a module task and, in the same task, what it must hold:
    // the group's own position and speed reads converted to ROS units and order.
    struct Built {
        // -1 tells a task that never ran from a builder that returned 0 because it had nothing to
        // send.
        int size = -1;
        MsgBuf msg;
        float pos[8] = {}, vel[8] = {};
        BOOL speed_ok = FALSE;
    };
    Built build(int g) {
        auto feedback = MODULE_SYM(Ros_SimpleMsg_JointFeedback);
        auto fb_pos = MODULE_SYM(Ros_CtrlGroup_GetFBPulsePos);
        auto fb_speed = MODULE_SYM(Ros_CtrlGroup_GetFBServoSpeed);
        auto to_ros = MODULE_SYM(Ros_CtrlGroup_ConvertToRosPos);
        Built out;
        // The builder must clear the record itself; any 0xC3 left over shows up in the zero
        // checks.
        out.msg.fill(0xC3);
        CtrlGroup *grp = groups_.at(static_cast<size_t>(g));
        EXPECT_EQ(0, nxh_run_as_task(
                         [&] {
                             out.size = feedback(grp, &out.msg.msg);
                             LONG pulses[8] = {}, speed[8] = {};
                             // If the read fails, pos keeps its zeros. The lambda writes into out
                             // by reference, which is sound because out is returned only after the
                             // task run.
                             if (fb_pos(grp, pulses)) {
                                 to_ros(grp, pulses, out.pos);
                             }
                             out.speed_ok = fb_speed(grp, speed);
                             if (out.speed_ok) {
                                 // Speeds go through the same conversion as positions, so scale
                                 // and axis order agree between the two arrays.
                                 to_ros(grp, speed, out.vel);
                             }
                         },
                         3, 1000));
        return out;
    }

    std::vector<CtrlGroup *> groups_;
};

} // namespace

INSTANTIATE_TEST_SUITE_P(OnePerFamily, JointFeedbackBuilder, ::testing::ValuesIn(one_profile_per_family()),
                         profile_test_name);

TEST_P(JointFeedbackBuilder, PositionAndSpeedInRosUnitsAndOrder) {
    start_driver(GetParam(), "two-groups");
    ASSERT_TRUE(create_groups(2));
    const int32_t pulses[8] = {1200, -3400, 5600, -7800, 9000, -11000, 0, 0};
    nxh_robot_set_pos(1, pulses);
    for (int a = 0; a < 6; ++a) {
        // Gives 2000, -4000, 6000, -8000, 10000 and -12000: each axis differs in size and
        // neighbours differ in sign, so swapped axes cannot pass unnoticed.
        nxh_robot_speed_override(1, a, 2000 * (a + 1) * (a % 2 == 0 ? 1 : -1));
    }
    nxh_advance_ms(10); // the speed shows after a few interpolation ticks

    const Built b = build(1);
    ASSERT_EQ(148, b.size);
    ASSERT_TRUE(b.speed_ok) << "the group should give a speed in this test";
    const sm::Message m = b.msg.message(148);
    EXPECT_EQ(144, m.length());
    EXPECT_EQ(sm::JOINT_FEEDBACK, m.type());
    EXPECT_EQ(sm::COMM_TOPIC, m.comm());
    EXPECT_EQ(sm::REPLY_INVALID, m.reply());
    const sm::JointFeedback f = sm::joint_feedback(m);
    EXPECT_EQ(1, f.group);
    EXPECT_EQ(sm::VALID_POSITION | sm::VALID_VELOCITY, f.valid_fields);
    EXPECT_EQ(0.0f, f.time);
    // Exact float comparison is fitting here, as both sides come from the same conversion of the
    // same readings.
    for (size_t j = 0; j < 8; ++j) {
        EXPECT_EQ(b.pos[j], f.pos[j]) << "pos " << j;
        EXPECT_EQ(b.vel[j], f.vel[j]) << "vel " << j;
    }
    // The conversion fills eight joints while the message has ten, so the last two must come from
    // the clearing of the record.
    for (size_t j = 8; j < 10; ++j) {
        EXPECT_EQ(0.0f, f.pos[j]) << "pos " << j;
        EXPECT_EQ(0.0f, f.vel[j]) << "vel " << j;
    }
    EXPECT_EQ(sm::Joints{}, f.acc);
    EXPECT_TRUE(b.msg.zero_from(148)) << "the whole record is zeroed";
    // The values are real ones: signs follow the pulses and speeds set above.
    EXPECT_GT(f.pos[0], 0.0f);
    // Without the sign checks, a build in which both sides were zero would satisfy the comparison
    // above.
    EXPECT_LT(f.pos[1], 0.0f);
    EXPECT_GT(f.vel[0], 0.0f);
    EXPECT_LT(f.vel[1], 0.0f);

    // The length word goes out exactly as the machine holds it: 144 = 0x90.
    const bool big = sm::native_order() == Order::big;
    EXPECT_EQ(big ? "00 00 00 90" : "90 00 00 00",
              sm::hex(msg_bytes(b.msg.msg, 4)));
}

TEST_P(JointFeedbackBuilder, SevenAxisRobotLeavesTheLastEntriesZero) {
    start_driver(GetParam(), "seven-axis");
    ASSERT_TRUE(create_groups(1));
    const int32_t pulses[8] = {1000, 2000, 3000, 4000, 5000, 6000, 7000, 0};
    nxh_robot_set_pos(0, pulses);
    nxh_advance_ms(10);

    const Built b = build(0);
    ASSERT_EQ(148, b.size);
    const sm::JointFeedback f = sm::joint_feedback(b.msg.message(148));
    // Covers joint 7 as well, which the expected values leave at zero for this robot.
    for (size_t j = 0; j < 8; ++j) {
        EXPECT_EQ(b.pos[j], f.pos[j]) << "pos " << j;
    }
    // The seventh controller axis is ROS joint 2; ROS joint 7 does not exist.
    EXPECT_NE(0.0f, f.pos[2]);
    // The seven pulses are all non-zero, so joints 2 and 6 must both be filled; a conversion that
    // kept only six axes would leave a gap.
    EXPECT_NE(0.0f, f.pos[6]);
    EXPECT_EQ(0.0f, f.pos[7]);
    EXPECT_EQ(0.0f, f.pos[8]);
    EXPECT_EQ(0.0f, f.pos[9]);
}

TEST_P(JointFeedbackBuilder, WithoutASpeedOnlyThePositionGoesOut) {
    start_driver(GetParam());
    ASSERT_TRUE(create_groups(1));
    const int32_t pulses[8] = {500, 600, 700, 800, 900, 1000, 0, 0};
    nxh_robot_set_pos(0, pulses);
    // A real speed is set first, so the zeros expected later must result from the failed read and
    // not from a robot at rest.
    nxh_robot_speed_override(0, 0, 5000);
    nxh_advance_ms(10);

    // Whichever way the build reads speeds (registers or servo feedback), the read fails.
    nxh_rule regs;
    regs.fn = NXH_FN_READ_IO;
    regs.times = -1;
    regs.result = -1;
    nxh_inject(regs);
    nxh_rule servo;
    servo.fn = NXH_FN_SVS_GET_VEL_TRQ_FB;
    servo.times = -1;
    servo.result = -1;
    nxh_inject(servo);

    const Built b = build(0);
    ASSERT_EQ(148, b.size) << "a speed that cannot be read is no failure";
    EXPECT_FALSE(b.speed_ok);
    const sm::JointFeedback f = sm::joint_feedback(b.msg.message(148));
    // The missing velocity flag is what tells a receiver that the zero velocities are no
    // measurement.
    EXPECT_EQ(sm::VALID_POSITION, f.valid_fields);
    EXPECT_EQ(sm::Joints{}, f.vel);
    EXPECT_NE(0.0f, f.pos[0]);
    // The last of the six axes still matches, so the failed speed read has not cut the position
    // short.
    EXPECT_EQ(b.pos[5], f.pos[5]);
}

TEST_P(JointFeedbackBuilder, NothingToSendWhenThePositionCannotBeRead) {
    start_driver(GetParam());
    ASSERT_TRUE(create_groups(1));
    nxh_rule rule;
    rule.fn = NXH_FN_GET_FB_PULSE_POS;
    rule.times = -1;
    rule.result = -1;
    nxh_inject(rule);

    // The fault is injected after the groups exist, so it hits the feedback read and not their
    // creation.
    const Built b = build(0);
    // 0 means there is no message to send, in contrast to a failed speed read, which still yields
    // 148 bytes.
    EXPECT_EQ(0, b.size);
    EXPECT_NE(-1, nxh_console_find("Failed to get pulse feedback position"));
}
