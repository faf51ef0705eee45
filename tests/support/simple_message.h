// simple_message.h - a PC-side codec of the simple messages velkor exchanges, for tests.
//
// It knows the wire layout on its own, without the controller's headers, so it is an independent
// check of what the driver builds: every field is a 32-bit word at a fixed byte offset from the
// start of the message (prefix included), in an explicit byte order. It
// - builds the requests a PC sends on the motion, state and I/O ports (and any raw message);
// - parses every message type of the three ports from raw bytes, checking the type and the
//   exact size of that type and direction (ParseError says what is wrong);
// - frames a TCP byte stream into whole messages by their length words, as a PC client does.
//
// Byte order: the driver sends its records as they lie in memory. A module loaded into this test
// process was built for the same machine, so its messages are in native_order(); hand-made
// fixtures in both orders test the codec itself.
#ifndef TESTS_SIMPLE_MESSAGE_H
#define TESTS_SIMPLE_MESSAGE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace sm {

enum class Order { little, big };
Order native_order();
const char *order_name(Order order);

// ---- codes -------------------------------------------------------------------------------------
// Message types.
constexpr int32_t PING = 1;
constexpr int32_t GET_VERSION = 2;
constexpr int32_t ROBOT_STATUS = 13;
constexpr int32_t JOINT_TRAJ_PT_FULL = 14;
constexpr int32_t JOINT_FEEDBACK = 15;
constexpr int32_t MOTION_CTRL = 2001;
constexpr int32_t MOTION_REPLY = 2002;
constexpr int32_t READ_IO_BIT = 2003;
constexpr int32_t READ_IO_BIT_REPLY = 2004;
constexpr int32_t WRITE_IO_BIT = 2005;
constexpr int32_t WRITE_IO_BIT_REPLY = 2006;
constexpr int32_t READ_IO_GROUP = 2007;
constexpr int32_t READ_IO_GROUP_REPLY = 2008;
constexpr int32_t WRITE_IO_GROUP = 2009;
constexpr int32_t WRITE_IO_GROUP_REPLY = 2010;
constexpr int32_t IOCTRL_REPLY = 2011;
constexpr int32_t READ_MREGISTER = 2012;  // request and reply
constexpr int32_t WRITE_MREGISTER = 2013; // request and reply
constexpr int32_t JOINT_TRAJ_PT_FULL_EX = 2016;
constexpr int32_t JOINT_FEEDBACK_EX = 2017;
constexpr int32_t SELECT_TOOL = 2018;
constexpr int32_t GET_DH_PARAMETERS = 2020; // request and reply

// Communication types and reply types of the header.
constexpr int32_t COMM_INVALID = 0, COMM_TOPIC = 1, COMM_REQUEST = 2, COMM_REPLY = 3;
constexpr int32_t REPLY_INVALID = 0, REPLY_SUCCESS = 1, REPLY_FAILURE = 2;

// Results of a motion reply and of the I/O error reply.
constexpr int32_t RESULT_SUCCESS = 0, RESULT_BUSY = 1, RESULT_FAILURE = 2, RESULT_INVALID = 3,
                  RESULT_ALARM = 4, RESULT_NOT_READY = 5, RESULT_NX_FAILURE = 6;
// Sub-codes with RESULT_INVALID.
constexpr int32_t INVALID_UNSPECIFIED = 3000, INVALID_MSGSIZE = 3001, INVALID_MSGHEADER = 3002,
                  INVALID_MSGTYPE = 3003, INVALID_GROUPNO = 3004, INVALID_SEQUENCE = 3005,
                  INVALID_COMMAND = 3006, INVALID_DATA = 3010, INVALID_DATA_START_POS = 3011,
                  INVALID_DATA_POSITION = 3012, INVALID_DATA_SPEED = 3013,
                  INVALID_DATA_ACCEL = 3014, INVALID_DATA_INSUFFICIENT = 3015,
                  INVALID_DATA_TIME = 3016, INVALID_DATA_TOOLNO = 3017;
// Sub-codes with RESULT_NOT_READY.
constexpr int32_t NOT_READY_UNSPECIFIED = 5000, NOT_READY_ALARM = 5001, NOT_READY_ERROR = 5002,
                  NOT_READY_ESTOP = 5003, NOT_READY_NOT_PLAY = 5004, NOT_READY_NOT_REMOTE = 5005,
                  NOT_READY_SERVO_OFF = 5006, NOT_READY_HOLD = 5007,
                  NOT_READY_NOT_STARTED = 5008, NOT_READY_WAITING_ROS = 5009,
                  NOT_READY_SKILLSEND = 5010, NOT_READY_PFL_ACTIVE = 5011,
                  NOT_READY_INC_MOVE_ERROR = 5012;
// Motion-control commands.
constexpr int32_t CMD_CHECK_MOTION_READY = 200101, CMD_CHECK_QUEUE_CNT = 200102,
                  CMD_STOP_MOTION = 200111, CMD_START_SERVOS = 200112, CMD_STOP_SERVOS = 200113,
                  CMD_RESET_ALARM = 200114, CMD_START_TRAJ_MODE = 200121,
                  CMD_STOP_TRAJ_MODE = 200122, CMD_DISCONNECT = 200130;
// Bits of validFields.
constexpr int32_t VALID_TIME = 1, VALID_POSITION = 2, VALID_VELOCITY = 4, VALID_ACCELERATION = 8;
// resultCode of the I/O replies.
constexpr int32_t IO_OK = 0, IO_READ_ADDRESS_INVALID = 1001, IO_WRITE_ADDRESS_INVALID = 1002,
                  IO_WRITE_VALUE_INVALID = 1003, IO_READ_API_ERROR = 1004,
                  IO_WRITE_API_ERROR = 1005;

// ---- sizes (whole messages, prefix included) ---------------------------------------------------
constexpr size_t PREFIX_BYTES = 4;
constexpr size_t HEADER_BYTES = 16; // prefix and header
constexpr size_t MAX_BYTES = 552;   // the largest message
constexpr size_t JOINTS = 10;       // pos, vel and acc entries
constexpr size_t GROUPS = 4;        // entries of the multi-group bodies
constexpr size_t GROUP_ENTRY_BYTES = 132;
constexpr size_t DH_LINKS = 8;

constexpr size_t ROBOT_STATUS_BYTES = 44;
constexpr size_t JOINT_TRAJ_PT_BYTES = 152;
constexpr size_t JOINT_FEEDBACK_BYTES = 148;
constexpr size_t MOTION_CTRL_BYTES = 68;
constexpr size_t MOTION_REPLY_BYTES = 76;
constexpr size_t IO_ONE_WORD_BYTES = 20; // read requests, write replies
constexpr size_t IO_TWO_WORD_BYTES = 24; // write requests, read replies
constexpr size_t JOINT_FEEDBACK_EX_BYTES = 548;
constexpr size_t SELECT_TOOL_BYTES = 28;
constexpr size_t DH_REPLY_BYTES = 528;
constexpr size_t joint_traj_pt_ex_bytes(size_t groups) { return 24 + GROUP_ENTRY_BYTES * groups; }

// ---- words -------------------------------------------------------------------------------------
uint32_t get_u32(const std::string &bytes, size_t offset, Order order);
int32_t get_i32(const std::string &bytes, size_t offset, Order order);
float get_f32(const std::string &bytes, size_t offset, Order order);
void put_u32(std::string &bytes, size_t offset, uint32_t value, Order order);
void put_i32(std::string &bytes, size_t offset, int32_t value, Order order);
void put_f32(std::string &bytes, size_t offset, float value, Order order);
// "90 00 00 00 ..." for failure messages.
std::string hex(const std::string &bytes);

struct ParseError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One whole message as it travelled, with the order to read it in.
struct Message {
    Order order = Order::little;
    std::string bytes; // prefix included

    size_t size() const { return bytes.size(); }
    int32_t length() const { return i32(0); }
    int32_t type() const { return i32(4); }
    int32_t comm() const { return i32(8); }
    int32_t reply() const { return i32(12); }
    int32_t i32(size_t offset) const;
    uint32_t u32(size_t offset) const;
    float f32(size_t offset) const;
    // True when every byte from offset to the end is 0.
    bool zero_from(size_t offset) const;
    // "type 2002 comm 3 reply 1 length 72 (76 bytes)".
    std::string describe() const;
};

// Wraps raw bytes as a message. Throws ParseError when there are fewer than 16 bytes or the
// length word does not count the bytes after it.
Message decode(const std::string &bytes, Order order);

// ---- records -----------------------------------------------------------------------------------
using Joints = std::array<float, JOINTS>;

struct RobotStatus { // 13
    int32_t drives_powered = 0, e_stopped = 0, error_code = 0, in_error = 0, in_motion = 0,
            mode = 0, motion_possible = 0;
};
struct JointTrajPt { // 14
    int32_t group = 0, sequence = 0, valid_fields = 0;
    float time = 0;
    Joints pos{}, vel{}, acc{};
};
struct JointFeedback { // 15, and each entry of 2017
    int32_t group = 0, valid_fields = 0;
    float time = 0;
    Joints pos{}, vel{}, acc{};
};
struct JointFeedbackEx { // 2017
    int32_t number_of_valid_groups = 0;
    std::array<JointFeedback, GROUPS> groups{};
};
struct JointTrajPtExEntry { // an entry of 2016
    int32_t group = 0, valid_fields = 0;
    float time = 0;
    Joints pos{}, vel{}, acc{};
};
struct JointTrajPtEx { // 2016
    int32_t number_of_valid_groups = 0, sequence = 0;
    std::vector<JointTrajPtExEntry> groups; // the entries the message carries
};
struct MotionCtrl { // 2001
    int32_t group = 0, sequence = 0, command = 0;
    Joints data{};
};
struct MotionReply { // 2002 as a motion reply
    int32_t group = 0, sequence = 0, command = 0, result = 0, subcode = 0;
    Joints data{};
};
struct IoCtrlReply { // 2002 as the I/O server's error reply: result and sub-code in front
    int32_t result = 0, subcode = 0;
};
struct SelectTool { // 2018
    int32_t group = 0, tool = 0, sequence = 0;
};
struct IoRead { // 2003, 2007, 2012 requests
    uint32_t address = 0; // bit address, group number or register number
};
struct IoWrite { // 2005, 2009, 2013 requests
    uint32_t address = 0, value = 0;
};
struct IoReadReply { // 2004, 2008, 2012 replies
    uint32_t value = 0;
    int32_t result_code = 0;
};
struct IoWriteReply { // 2006, 2010, 2013 replies
    int32_t result_code = 0;
};
struct DhLink {
    float theta = 0, d = 0, a = 0, alpha = 0;
};
struct DhParameters { // 2020 reply
    std::array<std::array<DhLink, DH_LINKS>, GROUPS> groups{};
};

// ---- parsing: each checks the type and the exact size, then reads the fields ---------------------
RobotStatus robot_status(const Message &m);
JointTrajPt joint_traj_pt(const Message &m);
JointFeedback joint_feedback(const Message &m);
JointFeedbackEx joint_feedback_ex(const Message &m);
JointTrajPtEx joint_traj_pt_ex(const Message &m); // size 24 + 132 x count, count 0..4
MotionCtrl motion_ctrl(const Message &m);
MotionReply motion_reply(const Message &m);
IoCtrlReply io_ctrl_reply(const Message &m);
SelectTool select_tool(const Message &m);
void ping(const Message &m);              // 1, header only (request and reply)
void get_dh_parameters_request(const Message &m);
DhParameters dh_parameters(const Message &m);
IoRead read_io_bit(const Message &m);
IoWrite write_io_bit(const Message &m);
IoRead read_io_group(const Message &m);
IoWrite write_io_group(const Message &m);
IoRead read_mregister(const Message &m);
IoWrite write_mregister(const Message &m);
IoReadReply read_io_bit_reply(const Message &m);
IoWriteReply write_io_bit_reply(const Message &m);
IoReadReply read_io_group_reply(const Message &m);
IoWriteReply write_io_group_reply(const Message &m);
IoReadReply read_mregister_reply(const Message &m);
IoWriteReply write_mregister_reply(const Message &m);

// ---- building ----------------------------------------------------------------------------------
// Any message: header and body words as given, length = 12 + 4 x words.
std::string raw(Order order, int32_t type, int32_t comm, int32_t reply,
                const std::vector<uint32_t> &body_words = {});
// Requests, with comm type 2 and reply type 0.
std::string ping_request(Order order);
std::string motion_ctrl_request(Order order, const MotionCtrl &m);
std::string joint_traj_pt_request(Order order, const JointTrajPt &p);
// numberOfValidGroups = groups.size(); the message carries exactly those entries.
std::string joint_traj_pt_ex_request(Order order, int32_t sequence,
                                     const std::vector<JointTrajPtExEntry> &groups);
std::string select_tool_request(Order order, const SelectTool &s);
std::string get_dh_parameters_request(Order order);
std::string read_io_bit_request(Order order, uint32_t address);
std::string write_io_bit_request(Order order, uint32_t address, uint32_t value);
std::string read_io_group_request(Order order, uint32_t group);
std::string write_io_group_request(Order order, uint32_t group, uint32_t value);
std::string read_mregister_request(Order order, uint32_t reg);
std::string write_mregister_request(Order order, uint32_t reg, uint32_t value);
// What the driver sends on the state port, for tests that need a peer's view of it.
std::string robot_status_topic(Order order, const RobotStatus &s);
std::string joint_feedback_topic(Order order, const JointFeedback &f);

// ---- framing -----------------------------------------------------------------------------------
// Cuts a byte stream into messages by their length words. A length outside 12..548 cannot come
// from a sound sender and throws ParseError.
class Framer {
  public:
    explicit Framer(Order order) : order_(order) {}
    void feed(const std::string &bytes);
    // The next whole message; false while it is incomplete.
    bool next(Message *out);
    // Every whole message held now, oldest first.
    std::vector<Message> take_all();
    size_t pending_bytes() const { return buf_.size(); }

  private:
    Order order_;
    std::string buf_;
};

} // namespace sm

#endif
