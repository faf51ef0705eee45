// simple_message.cpp - the test-side simple-message codec.
//
// Words are assembled byte by byte in the requested order, so the codec works the same on any
// host. Parsers look up the expected size of the type they read (a table below per message and
// direction), refuse anything else with a ParseError naming the type and both sizes, and read
// each field at its fixed offset.
#include "simple_message.h"

#include <cstring>
#include <sstream>

namespace sm {

namespace {

// Offsets shared by several bodies.
constexpr size_t BODY = 16;
// Four bytes for each of 10 joints make 40, the distance between the pos, vel and acc arrays of a
// body.
constexpr size_t JOINT_BYTES = 4 * JOINTS;

// The header check comes first because type() reads bytes 4 to 7. The size compared is that of the
// bytes held, not the length word, which decode checks. Once this returns, the fixed offsets a
// parser reads lie inside the message.
void expect(const Message &m, int32_t type, size_t size, const char *what) {
    if (m.size() < HEADER_BYTES) {
        throw ParseError(std::string(what) + ": only " + std::to_string(m.size()) + " bytes");
    }
    if (m.type() != type) {
        throw ParseError(std::string(what) + ": type " + std::to_string(m.type()) + ", expected " +
                         std::to_string(type));
    }
    if (m.size() != size) {
        throw ParseError(std::string(what) + ": " + std::to_string(m.size()) + " bytes, expected " +
                         std::to_string(size));
    }
}

// Joint j lies at offset + 4 * j: in an array at 32, joint 9 is read at 68, and the next array
// starts at 72.
Joints joints_at(const Message &m, size_t offset) {
    Joints out{};
    for (size_t j = 0; j < JOINTS; ++j) {
        out[j] = m.f32(offset + 4 * j);
    }
    return out;
}

void put_joints(std::string &bytes, size_t offset, const Joints &v, Order order) {
    for (size_t j = 0; j < JOINTS; ++j) {
        put_f32(bytes, offset + 4 * j, v[j], order);
    }
}

// A message of `size` bytes with its prefix and header filled and a zero body.
std::string start(Order order, int32_t type, int32_t comm, int32_t reply, size_t size) {
    std::string bytes(size, '\0');
    // The length word leaves out its own 4 bytes, so a message of 20 bytes carries 16 here.
    put_i32(bytes, 0, static_cast<int32_t>(size - PREFIX_BYTES), order);
    put_i32(bytes, 4, type, order);
    put_i32(bytes, 8, comm, order);
    put_i32(bytes, 12, reply, order);
    return bytes;
}

// The joint-feedback layout (132 bytes) at `base`: a type-15 body or an entry of 2017.
JointFeedback feedback_at(const Message &m, size_t base) {
    // With base 16 this reads time at 24, pos at 28, vel at 68 and acc at 108, where
    // joint_feedback_topic puts them. The last array ends at base + 132. The caller checks type
    // and size beforehand.
    JointFeedback f;
    f.group = m.i32(base);
    f.valid_fields = m.i32(base + 4);
    f.time = m.f32(base + 8);
    f.pos = joints_at(m, base + 12);
    f.vel = joints_at(m, base + 12 + JOINT_BYTES);
    f.acc = joints_at(m, base + 12 + 2 * JOINT_BYTES);
    return f;
}

// The bit, group and register messages share their layouts and differ in type alone, so four
// helpers serve them all; `what` only names the message in a ParseError.
IoRead one_word_request(const Message &m, int32_t type, const char *what) {
    expect(m, type, IO_ONE_WORD_BYTES, what);
    return IoRead{m.u32(BODY)};
}

IoWrite two_word_request(const Message &m, int32_t type, const char *what) {
    expect(m, type, IO_TWO_WORD_BYTES, what);
    return IoWrite{m.u32(BODY), m.u32(BODY + 4)};
}

IoReadReply read_reply(const Message &m, int32_t type, const char *what) {
    expect(m, type, IO_TWO_WORD_BYTES, what);
    // A read reply has the value first and the result code second, in the 24 bytes that a write
    // request fills with address and value.
    return IoReadReply{m.u32(BODY), m.i32(BODY + 4)};
}

IoWriteReply write_reply(const Message &m, int32_t type, const char *what) {
    expect(m, type, IO_ONE_WORD_BYTES, what);
    return IoWriteReply{m.i32(BODY)};
}

std::string request(Order order, int32_t type, size_t size) {
    return start(order, type, COMM_REQUEST, REPLY_INVALID, size);
}

} // namespace

// ---- byte order and words ----------------------------------------------------------------------
Order native_order() {
    // The number 1 has its only set bit in the lowest byte, so the byte at the lowest address is 1
    // on a little-endian host and 0 on a big-endian one.
    const uint32_t probe = 1;
    unsigned char first;
    std::memcpy(&first, &probe, 1);
    return first == 1 ? Order::little : Order::big;
}

const char *order_name(Order order) { return order == Order::little ? "little" : "big"; }

uint32_t get_u32(const std::string &bytes, size_t offset, Order order) {
    // A word must lie wholly inside the bytes: in 20 bytes, offset 16 is the last one accepted and
    // 17 throws.
    if (offset + 4 > bytes.size()) {
        throw ParseError("word at " + std::to_string(offset) + " lies beyond " +
                         std::to_string(bytes.size()) + " bytes");
    }
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) {
        // Where char is signed, a byte such as 0x90 would widen to a negative number and set the
        // upper bits of the word. Going through unsigned char keeps it at 0x90.
        const uint32_t b = static_cast<unsigned char>(bytes[offset + i]);
        // The bytes 90 00 00 00 give 0x90 = 144 in little order, where byte 0 is shifted by 0, and
        // 0x90000000 in big order, where it is shifted by 24.
        v |= order == Order::little ? b << (8 * i) : b << (8 * (3 - i));
    }
    return v;
}

int32_t get_i32(const std::string &bytes, size_t offset, Order order) {
    return static_cast<int32_t>(get_u32(bytes, offset, order));
}

float get_f32(const std::string &bytes, size_t offset, Order order) {
    const uint32_t bits = get_u32(bytes, offset, order);
    float f;
    // memcpy carries the bit pattern over unchanged; a cast would convert the number, and a
    // pointer cast would break the aliasing rules.
    std::memcpy(&f, &bits, 4);
    return f;
}

void put_u32(std::string &bytes, size_t offset, uint32_t value, Order order) {
    // Writing past the end grows the buffer with zero bytes, where get_u32 would throw. The
    // builders here size their buffer first, so a wrong offset in one of them shows up as a
    // message of the wrong size.
    if (bytes.size() < offset + 4) {
        bytes.resize(offset + 4, '\0');
    }
    for (size_t i = 0; i < 4; ++i) {
        // The value 2002 is 0x7D2: little order stores d2 07 00 00 and big order 00 00 07 d2.
        const size_t shift = order == Order::little ? 8 * i : 8 * (3 - i);
        bytes[offset + i] = static_cast<char>((value >> shift) & 0xFF);
    }
}

void put_i32(std::string &bytes, size_t offset, int32_t value, Order order) {
    put_u32(bytes, offset, static_cast<uint32_t>(value), order);
}

void put_f32(std::string &bytes, size_t offset, float value, Order order) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    put_u32(bytes, offset, bits, order);
}

std::string hex(const std::string &bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (i != 0) {
            out += ' ';
        }
        // The high half comes first, so 0x0a prints as 0a and each byte takes two digits.
        out += digits[b >> 4];
        out += digits[b & 0xF];
    }
    return out;
}

// ---- messages ----------------------------------------------------------------------------------
int32_t Message::i32(size_t offset) const { return get_i32(bytes, offset, order); }
uint32_t Message::u32(size_t offset) const { return get_u32(bytes, offset, order); }
float Message::f32(size_t offset) const { return get_f32(bytes, offset, order); }

// An offset at or beyond the end leaves nothing to test and gives true, so a caller that needs the
// bytes to exist must check size() as well.
bool Message::zero_from(size_t offset) const {
    for (size_t i = offset; i < bytes.size(); ++i) {
        if (bytes[i] != '\0') {
            return false;
        }
    }
    return true;
}

std::string Message::describe() const {
    std::ostringstream out;
    // The header accessors throw ParseError on bytes that are too short. Testing the size first
    // lets a broken message be described too.
    if (size() < HEADER_BYTES) {
        out << size() << " bytes, no whole header";
    } else {
        out << "type " << type() << " comm " << comm() << " reply " << reply() << " length "
            << length() << " (" << size() << " bytes, " << order_name(order) << "-endian)";
    }
    return out.str();
}

Message decode(const std::string &bytes, Order order) {
    Message m{order, bytes};
    if (bytes.size() < HEADER_BYTES) {
        throw ParseError("a message has at least 16 bytes, got " + std::to_string(bytes.size()));
    }
    // The sizes must agree exactly: 24 bytes need a length word of 20. Bytes left over are refused
    // just as missing ones are, so a Message does not hold the start of the next one.
    if (m.length() < 0 || static_cast<size_t>(m.length()) + PREFIX_BYTES != bytes.size()) {
        throw ParseError("length word " + std::to_string(m.length()) + " does not count the " +
                         std::to_string(bytes.size() - PREFIX_BYTES) + " bytes after it");
    }
    return m;
}

// ---- parsing -----------------------------------------------------------------------------------
RobotStatus robot_status(const Message &m) {
    expect(m, ROBOT_STATUS, ROBOT_STATUS_BYTES, "robot status");
    RobotStatus s;
    // Seven words from 16 to 40 fill the 44 bytes. robot_status_topic lists its words in this same
    // order, so the two must change together.
    s.drives_powered = m.i32(16);
    s.e_stopped = m.i32(20);
    s.error_code = m.i32(24);
    s.in_error = m.i32(28);
    s.in_motion = m.i32(32);
    s.mode = m.i32(36);
    s.motion_possible = m.i32(40);
    return s;
}

JointTrajPt joint_traj_pt(const Message &m) {
    expect(m, JOINT_TRAJ_PT_FULL, JOINT_TRAJ_PT_BYTES, "trajectory point");
    JointTrajPt p;
    p.group = m.i32(16);
    p.sequence = m.i32(20);
    p.valid_fields = m.i32(24);
    p.time = m.f32(28);
    // Three arrays of 40 bytes start at 32, 72 and 112 and end at 152, the size checked above.
    p.pos = joints_at(m, 32);
    p.vel = joints_at(m, 72);
    p.acc = joints_at(m, 112);
    return p;
}

JointFeedback joint_feedback(const Message &m) {
    expect(m, JOINT_FEEDBACK, JOINT_FEEDBACK_BYTES, "joint feedback");
    return feedback_at(m, BODY);
}

JointFeedbackEx joint_feedback_ex(const Message &m) {
    expect(m, JOINT_FEEDBACK_EX, JOINT_FEEDBACK_EX_BYTES, "multi-group feedback");
    JointFeedbackEx f;
    // The count is passed on as sent, without a range check. The body has room for four entries
    // whatever the count says, so all four are read and the caller decides which ones matter.
    f.number_of_valid_groups = m.i32(16);
    for (size_t g = 0; g < GROUPS; ++g) {
        // Entries follow the count word at 20: group 1 starts at 152 and group 3 ends at 548.
        f.groups[g] = feedback_at(m, 20 + GROUP_ENTRY_BYTES * g);
    }
    return f;
}

JointTrajPtEx joint_traj_pt_ex(const Message &m) {
    if (m.size() < 24) {
        // Below 24 bytes the count and sequence words are not both there. This call cannot return:
        // the header, the type or the size fails, and the error names which.
        expect(m, JOINT_TRAJ_PT_FULL_EX, 24, "multi-group point");
    }
    const int32_t count = m.i32(16);
    // The count sets the expected size, so it is bounded before use; a negative one would turn
    // into a huge size_t in the cast below.
    if (count < 0 || count > static_cast<int32_t>(GROUPS)) {
        throw ParseError("multi-group point: " + std::to_string(count) + " groups");
    }
    // Two groups need 24 + 264 = 288 bytes. Four need 552, which is MAX_BYTES.
    expect(m, JOINT_TRAJ_PT_FULL_EX, joint_traj_pt_ex_bytes(static_cast<size_t>(count)),
           "multi-group point");
    JointTrajPtEx p;
    p.number_of_valid_groups = count;
    p.sequence = m.i32(20);
    for (int32_t g = 0; g < count; ++g) {
        // Entry 1 starts at 156, with its pos at 168, vel at 208 and acc at 248. The size check
        // above guarantees that count entries are present.
        const size_t base = 24 + GROUP_ENTRY_BYTES * static_cast<size_t>(g);
        JointTrajPtExEntry e;
        e.group = m.i32(base);
        e.valid_fields = m.i32(base + 4);
        e.time = m.f32(base + 8);
        e.pos = joints_at(m, base + 12);
        e.vel = joints_at(m, base + 52);
        e.acc = joints_at(m, base + 92);
        p.groups.push_back(e);
    }
    return p;
}

// Three words and one joint array: 28 + 40 = 68 bytes. motion_ctrl_request writes the same
// offsets.
MotionCtrl motion_ctrl(const Message &m) {
    expect(m, MOTION_CTRL, MOTION_CTRL_BYTES, "motion control");
    MotionCtrl c;
    c.group = m.i32(16);
    c.sequence = m.i32(20);
    c.command = m.i32(24);
    c.data = joints_at(m, 28);
    return c;
}

MotionReply motion_reply(const Message &m) {
    expect(m, MOTION_REPLY, MOTION_REPLY_BYTES, "motion reply");
    MotionReply r;
    r.group = m.i32(16);
    r.sequence = m.i32(20);
    r.command = m.i32(24);
    r.result = m.i32(28);
    r.subcode = m.i32(32);
    // Five words come before the array, so it starts at 36 and ends at 76.
    r.data = joints_at(m, 36);
    return r;
}

IoCtrlReply io_ctrl_reply(const Message &m) {
    // Type and size are those of motion_reply, so this check cannot tell the two apart. The caller
    // must know which server answered: here offset 16 holds the result, where motion_reply reads
    // the group.
    expect(m, MOTION_REPLY, MOTION_REPLY_BYTES, "I/O error reply");
    return IoCtrlReply{m.i32(16), m.i32(20)};
}

SelectTool select_tool(const Message &m) {
    expect(m, SELECT_TOOL, SELECT_TOOL_BYTES, "tool selection");
    // The sequence comes last here, at 24, while the trajectory point and motion control messages
    // have theirs at 20.
    return SelectTool{m.i32(16), m.i32(20), m.i32(24)};
}

void ping(const Message &m) { expect(m, PING, HEADER_BYTES, "ping"); }

void get_dh_parameters_request(const Message &m) {
    // Request and reply share type 2020, and the size separates them: 16 bytes for the request,
    // 528 for the reply.
    expect(m, GET_DH_PARAMETERS, HEADER_BYTES, "DH-parameter request");
}

DhParameters dh_parameters(const Message &m) {
    expect(m, GET_DH_PARAMETERS, DH_REPLY_BYTES, "DH-parameter reply");
    DhParameters p;
    for (size_t g = 0; g < GROUPS; ++g) {
        for (size_t l = 0; l < DH_LINKS; ++l) {
            // A link is four floats, 16 bytes, and eight links make the 128 bytes of a group.
            // Group 1, link 2 starts at 16 + 128 + 32 = 176; the last link starts at 512 and ends
            // at 528.
            const size_t base = BODY + 128 * g + 16 * l;
            p.groups[g][l] = DhLink{m.f32(base), m.f32(base + 4), m.f32(base + 8), m.f32(base + 12)};
        }
    }
    return p;
}

IoRead read_io_bit(const Message &m) { return one_word_request(m, READ_IO_BIT, "read I/O bit"); }
IoWrite write_io_bit(const Message &m) { return two_word_request(m, WRITE_IO_BIT, "write I/O bit"); }
IoRead read_io_group(const Message &m) {
    return one_word_request(m, READ_IO_GROUP, "read I/O group");
}
IoWrite write_io_group(const Message &m) {
    return two_word_request(m, WRITE_IO_GROUP, "write I/O group");
}
IoRead read_mregister(const Message &m) {
    return one_word_request(m, READ_MREGISTER, "read M register");
}
IoWrite write_mregister(const Message &m) {
    return two_word_request(m, WRITE_MREGISTER, "write M register");
}
IoReadReply read_io_bit_reply(const Message &m) {
    return read_reply(m, READ_IO_BIT_REPLY, "read I/O bit reply");
}
IoWriteReply write_io_bit_reply(const Message &m) {
    return write_reply(m, WRITE_IO_BIT_REPLY, "write I/O bit reply");
}
IoReadReply read_io_group_reply(const Message &m) {
    return read_reply(m, READ_IO_GROUP_REPLY, "read I/O group reply");
}
IoWriteReply write_io_group_reply(const Message &m) {
    return write_reply(m, WRITE_IO_GROUP_REPLY, "write I/O group reply");
}
IoReadReply read_mregister_reply(const Message &m) {
    // Requests and replies for registers carry the same type, so only the size tells them apart: a
    // read request has 20 bytes and its reply 24. Passing the request here throws.
    return read_reply(m, READ_MREGISTER, "read M register reply");
}
IoWriteReply write_mregister_reply(const Message &m) {
    // For a write the sizes are the other way round: 24 bytes for the request and 20 for the
    // reply.
    return write_reply(m, WRITE_MREGISTER, "write M register reply");
}

// ---- building ----------------------------------------------------------------------------------
std::string raw(Order order, int32_t type, int32_t comm, int32_t reply,
                const std::vector<uint32_t> &body_words) {
    // Type, codes and word count go in unchecked, so unknown types can be built too. A body of
    // more than 134 words exceeds 552 bytes, and Framer::next then throws on its length word.
    std::string bytes = start(order, type, comm, reply, HEADER_BYTES + 4 * body_words.size());
    for (size_t i = 0; i < body_words.size(); ++i) {
        put_u32(bytes, BODY + 4 * i, body_words[i], order);
    }
    return bytes;
}

std::string ping_request(Order order) { return request(order, PING, HEADER_BYTES); }

// The offsets mirror those in motion_ctrl. A change to one needs the same change in the other, or
// a message built here is read back wrongly.
std::string motion_ctrl_request(Order order, const MotionCtrl &m) {
    std::string bytes = request(order, MOTION_CTRL, MOTION_CTRL_BYTES);
    put_i32(bytes, 16, m.group, order);
    put_i32(bytes, 20, m.sequence, order);
    put_i32(bytes, 24, m.command, order);
    put_joints(bytes, 28, m.data, order);
    return bytes;
}

std::string joint_traj_pt_request(Order order, const JointTrajPt &p) {
    // The buffer gets its full size at once, and the length word is computed from it; the lines
    // below only overwrite zeros.
    std::string bytes = request(order, JOINT_TRAJ_PT_FULL, JOINT_TRAJ_PT_BYTES);
    put_i32(bytes, 16, p.group, order);
    put_i32(bytes, 20, p.sequence, order);
    put_i32(bytes, 24, p.valid_fields, order);
    put_f32(bytes, 28, p.time, order);
    put_joints(bytes, 32, p.pos, order);
    put_joints(bytes, 72, p.vel, order);
    put_joints(bytes, 112, p.acc, order);
    return bytes;
}

std::string joint_traj_pt_ex_request(Order order, int32_t sequence,
                                     const std::vector<JointTrajPtExEntry> &groups) {
    // The number of groups is not limited here. Five give 684 bytes, which joint_traj_pt_ex
    // refuses because of the count and Framer::next because of the length.
    std::string bytes =
        request(order, JOINT_TRAJ_PT_FULL_EX, joint_traj_pt_ex_bytes(groups.size()));
    put_i32(bytes, 16, static_cast<int32_t>(groups.size()), order);
    put_i32(bytes, 20, sequence, order);
    for (size_t g = 0; g < groups.size(); ++g) {
        const size_t base = 24 + GROUP_ENTRY_BYTES * g;
        // This is the group number the caller gave the entry, independent of its position g;
        // neither order nor duplicates are checked.
        put_i32(bytes, base, groups[g].group, order);
        put_i32(bytes, base + 4, groups[g].valid_fields, order);
        put_f32(bytes, base + 8, groups[g].time, order);
        put_joints(bytes, base + 12, groups[g].pos, order);
        put_joints(bytes, base + 52, groups[g].vel, order);
        put_joints(bytes, base + 92, groups[g].acc, order);
    }
    return bytes;
}

std::string select_tool_request(Order order, const SelectTool &s) {
    std::string bytes = request(order, SELECT_TOOL, SELECT_TOOL_BYTES);
    put_i32(bytes, 16, s.group, order);
    put_i32(bytes, 20, s.tool, order);
    // The sequence goes after the tool, at 24, to match select_tool.
    put_i32(bytes, 24, s.sequence, order);
    return bytes;
}

std::string get_dh_parameters_request(Order order) {
    return request(order, GET_DH_PARAMETERS, HEADER_BYTES);
}

std::string read_io_bit_request(Order order, uint32_t address) {
    // One body word makes the 20 bytes that read_io_bit expects. The other read requests below
    // differ only in type.
    return raw(order, READ_IO_BIT, COMM_REQUEST, REPLY_INVALID, {address});
}
std::string write_io_bit_request(Order order, uint32_t address, uint32_t value) {
    // The address goes before the value. Swapped words would still pass the type and size checks
    // of write_io_bit.
    return raw(order, WRITE_IO_BIT, COMM_REQUEST, REPLY_INVALID, {address, value});
}
std::string read_io_group_request(Order order, uint32_t group) {
    return raw(order, READ_IO_GROUP, COMM_REQUEST, REPLY_INVALID, {group});
}
std::string write_io_group_request(Order order, uint32_t group, uint32_t value) {
    return raw(order, WRITE_IO_GROUP, COMM_REQUEST, REPLY_INVALID, {group, value});
}
std::string read_mregister_request(Order order, uint32_t reg) {
    return raw(order, READ_MREGISTER, COMM_REQUEST, REPLY_INVALID, {reg});
}
std::string write_mregister_request(Order order, uint32_t reg, uint32_t value) {
    return raw(order, WRITE_MREGISTER, COMM_REQUEST, REPLY_INVALID, {reg, value});
}

std::string robot_status_topic(Order order, const RobotStatus &s) {
    // The casts keep the bits, so a field of -1 travels as ff ff ff ff and robot_status reads -1
    // again.
    return raw(order, ROBOT_STATUS, COMM_TOPIC, REPLY_INVALID,
               {static_cast<uint32_t>(s.drives_powered), static_cast<uint32_t>(s.e_stopped),
                static_cast<uint32_t>(s.error_code), static_cast<uint32_t>(s.in_error),
                static_cast<uint32_t>(s.in_motion), static_cast<uint32_t>(s.mode),
                static_cast<uint32_t>(s.motion_possible)});
}

std::string joint_feedback_topic(Order order, const JointFeedback &f) {
    // A topic is sent unasked, so the header has COMM_TOPIC where request() would put
    // COMM_REQUEST. The offsets below are those of feedback_at with base 16.
    std::string bytes = start(order, JOINT_FEEDBACK, COMM_TOPIC, REPLY_INVALID, JOINT_FEEDBACK_BYTES);
    put_i32(bytes, 16, f.group, order);
    put_i32(bytes, 20, f.valid_fields, order);
    put_f32(bytes, 24, f.time, order);
    put_joints(bytes, 28, f.pos, order);
    put_joints(bytes, 68, f.vel, order);
    put_joints(bytes, 108, f.acc, order);
    return bytes;
}

// ---- framing -----------------------------------------------------------------------------------
void Framer::feed(const std::string &bytes) { buf_ += bytes; }

// A result of false leaves buf_ untouched, so the same message is tried again after the next feed.
// *out is written only when a whole message is there.
bool Framer::next(Message *out) {
    if (buf_.size() < PREFIX_BYTES) {
        return false;
    }
    const int32_t length = get_i32(buf_, 0, order_);
    // The range is tested before waiting for the rest. In the wrong byte order a length of 20
    // reads as 0x14000000 = 335544320, and without this test the framer would wait for bytes that
    // do not come.
    if (length < static_cast<int32_t>(HEADER_BYTES - PREFIX_BYTES) ||
        length > static_cast<int32_t>(MAX_BYTES - PREFIX_BYTES)) {
        // The bytes stay in buf_, so every later call throws again: the stream has no marker from
        // which to find the next message start.
        throw ParseError("stream: length word " + std::to_string(length) + " (" +
                         order_name(order_) + "-endian) cannot start a message: " +
                         hex(buf_.substr(0, 16)));
    }
    const size_t whole = static_cast<size_t>(length) + PREFIX_BYTES;
    if (buf_.size() < whole) {
        return false;
    }
    *out = decode(buf_.substr(0, whole), order_);
    // Only the bytes of this message go. What follows, perhaps the start of another message, moves
    // to the front, where the next length word is expected.
    buf_.erase(0, whole);
    return true;
}

std::vector<Message> Framer::take_all() {
    std::vector<Message> out;
    Message m;
    // The loop ends at the first incomplete message, whose bytes stay in buf_. A ParseError from
    // next goes to the caller in place of the messages already taken.
    while (next(&m)) {
        out.push_back(m);
    }
    return out;
}

} // namespace sm
