// test_tool_dh.cpp - tool selection (type 2018) and the DH-parameter query (type 2020) on the
// motion port: the checks and replies of a selection, what reaches the controller per build, a
// refused nxSetToolNo, the tool on the moves that follow, and the DH reply of one and two groups
// and of a group whose table cannot be read.
#include <cstring>
#include <memory>

#include "driver_fixture.h"
#include "simple_message.h"
#include "port_client.h"

namespace {

// Output signal that reads 1 once the client is connected and 0 again after the driver has ended
// the connection, so it shows the driver's own view of the link and not only the socket's.
constexpr uint32_t kMotionConnected = 11124;

// Tests call start_and_boot first, since it is what connects client_, and wrap it in
// ASSERT_NO_FATAL_FAILURE: a failed ASSERT inside a helper only returns from that helper, and the
// test would run on without a connection.
class ToolDhTest : public DriverTest {
  protected:
    void start_and_boot(const std::string &profile, const std::string &robot) {
        start_driver(profile, robot);
        ASSERT_TRUE(boot());
        ASSERT_EQ(1, nxh_io_get(11123)) << "the connection server does not run";
        ASSERT_TRUE(client_.connect(50240));
        nxh_quiesce();
        ASSERT_EQ(1, nxh_io_get(kMotionConnected));
    }
    std::vector<sm::Message> exchange(const std::string &bytes, double ms = 1) { return client_.exchange(bytes, ms); }
    // The function returns a value, so ASSERT macros cannot be used here. A wrong reply count is
    // recorded as a failure and a default reply is returned, which keeps got[0] from being read on
    // an empty vector.
    sm::MotionReply select(int32_t group, int32_t tool, int32_t sequence) {
        auto got = exchange(sm::select_tool_request(order_, sm::SelectTool{group, tool, sequence}));
        EXPECT_EQ(1u, got.size());
        if (got.size() != 1) {
            return sm::MotionReply{};
        }
        EXPECT_EQ(sm::MOTION_REPLY_BYTES, got[0].size());
        return sm::motion_reply(got[0]);
    }
    // Requests and replies use the group index, while nxh_tool is asked by the controller's group
    // id; this maps the first to the second.
    int grp_id(size_t g) { return nxh_robot_current().groups.at(g).grp_id; }
    // The link tables the parameter library builds, read on a module task.
    std::string dh_table(int g) {
        auto fn = MODULE_SYM(GP_getDhParameters);
        DH_PARAMETERS table;
        // The table is compared as raw bytes, so whatever the library does not write, padding
        // included, must have a known value.
        memset(&table, 0, sizeof table);
        // Starts as a failure, so a task that never runs the lambda cannot pass for a successful
        // read.
        int status = -1;
        EXPECT_EQ(0, nxh_run_as_task([&] { status = fn(g, &table); }, 3, 1000));
        EXPECT_EQ(0, status);
        return std::string(reinterpret_cast<const char *>(&table), sizeof table);
    }

    sm::Order order_ = sm::native_order();
    PortClient client_;
};

// ---- tool selection -----------------------------------------------------------------------------

struct Selection {
    int32_t group, tool;
    int32_t result, subcode;
};

class ToolSelection : public ToolDhTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(ToolSelection, ChecksGroupThenToolAndTellsTheControllerWhereTheBuildDoes) {
    ASSERT_NO_FATAL_FAILURE(start_and_boot(GetParam(), "two-groups"));
    const bool sdk_call = profile_->set_tool_no;
    const std::vector<Selection> rows = {
        {0, 0, sm::RESULT_SUCCESS, 0},
        {0, 63, sm::RESULT_SUCCESS, 0},
        {1, 17, sm::RESULT_SUCCESS, 0},
        {0, 64, sm::RESULT_INVALID, sm::INVALID_DATA_TOOLNO},
        {1, -1, sm::RESULT_INVALID, sm::INVALID_DATA_TOOLNO},
        {-1, 5, sm::RESULT_INVALID, sm::INVALID_GROUPNO},
        {2, 5, sm::RESULT_INVALID, sm::INVALID_GROUPNO},  // group = the number of groups
        {2, 64, sm::RESULT_INVALID, sm::INVALID_GROUPNO}, // the group is checked first
        {-7, -7, sm::RESULT_INVALID, sm::INVALID_GROUPNO},
    };
    int32_t sequence = 100;
    // What nxh_tool should report per group, with -1 until a tool has been set. On a build that
    // makes the SDK call, the first three rows lead to {0, -1}, {63, -1} and {63, 17}; the refused
    // rows after them must leave {63, 17} as it is.
    int expected_tool[2] = {-1, -1};
    for (const Selection &row : rows) {
        SCOPED_TRACE("group " + std::to_string(row.group) + " tool " + std::to_string(row.tool));
        // Counted anew for each row, so the check below sees only this row's call: one for a valid
        // selection on a build with the SDK call, otherwise none.
        const size_t calls_before = nxh_calls(NXH_FN_SET_TOOL_NO).size();
        sm::MotionReply r = select(row.group, row.tool, ++sequence);
        EXPECT_EQ(row.result, r.result);
        EXPECT_EQ(row.subcode, r.subcode);
        EXPECT_EQ(row.group, r.group) << "the request's group, also when it is invalid";
        EXPECT_EQ(sequence, r.sequence) << "the sequence is echoed";
        EXPECT_EQ(sm::SELECT_TOOL, r.command);

        const bool valid = row.result == sm::RESULT_SUCCESS;
        EXPECT_EQ(calls_before + (valid && sdk_call ? 1 : 0), nxh_calls(NXH_FN_SET_TOOL_NO).size());
        // The guard also keeps the index in range, because refused rows carry groups such as -7
        // and 2.
        if (valid) {
            expected_tool[row.group] = row.tool;
        }
        // Both groups are read after every row, so a tool set on the wrong group shows up as well.
        for (size_t g = 0; g < 2; g++) {
            EXPECT_EQ(sdk_call ? expected_tool[g] : -1, nxh_tool(grp_id(g))) << "group " << g;
        }
    }
    EXPECT_FALSE(client_.tcp.peer_closed());
}

INSTANTIATE_TEST_SUITE_P(Families, ToolSelection, ::testing::ValuesIn(one_profile_per_family()),
                         profile_test_name);

// A refusal of nxSetToolNo is printed with the SDK's text, and the selection stands: the reply is
// success, and the moves of the next trajectory carry the tool.
TEST_F(ToolDhTest, RefusedSetToolIsPrintedAndTheToolStillGoesOutWithTheMoves) {
    ASSERT_NO_FATAL_FAILURE(start_and_boot("current-1.9.12", "default"));
    nxh_rule refuse;
    refuse.fn = NXH_FN_SET_TOOL_NO;
    refuse.result = -1;
    refuse.err_no = 0x2070; // servo off
    nxh_inject(refuse);
    sm::MotionReply r = select(0, 7, 1);
    EXPECT_EQ(sm::RESULT_SUCCESS, r.result);
    EXPECT_EQ(0, r.subcode);
    const int line = nxh_console_find("Can't set tool number because: ");
    ASSERT_NE(-1, line);
    // The prefix and the carriage return alone make 32 characters, so a longer line proves that
    // some error text was added.
    EXPECT_GT(nxh_console_lines()[static_cast<size_t>(line)].text.size(),
              std::string("Can't set tool number because: \r").size())
        << "the SDK's error text follows";

    // Trajectory mode, then a short move of the first joint from where the robot stands.
    const int32_t zero[8] = {};
    nxh_robot_set_pos(0, zero);
    sm::MotionCtrl start{0, 1, sm::CMD_START_TRAJ_MODE, {}};
    auto got = exchange(sm::motion_ctrl_request(order_, start), 2000);
    ASSERT_EQ(1u, got.size());
    ASSERT_EQ(sm::RESULT_SUCCESS, sm::motion_reply(got[0]).result);
    sm::JointTrajPt p0;
    p0.group = 0;
    p0.sequence = 0;
    p0.valid_fields = 7;
    // The copy takes over group and valid_fields, so only the sequence, time and first joint
    // differ from p0.
    sm::JointTrajPt p1 = p0;
    p1.sequence = 1;
    p1.time = 0.2f;
    p1.pos[0] = 0.02f;
    // Moves logged before the trajectory are skipped by starting the loop below at this index.
    const size_t moves_before = nxh_move_log().size();
    got = exchange(sm::joint_traj_pt_request(order_, p0) + sm::joint_traj_pt_request(order_, p1), 400);
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ(sm::RESULT_SUCCESS, sm::motion_reply(got[0]).result);
    EXPECT_EQ(sm::RESULT_SUCCESS, sm::motion_reply(got[1]).result);

    size_t moving = 0;
    const auto log = nxh_move_log();
    for (size_t i = moves_before; i < log.size(); i++) {
        bool any = false;
        for (int32_t v : log[i].grp[0].pos) {
            any |= v != 0;
        }
        // Only increments that move an axis are checked for the tool, here the 7 selected above.
        if (any) {
            moving++;
            EXPECT_EQ(7, log[i].grp[0].pos_tag.data[2]) << "move " << i;
        }
    }
    // Without this, a trajectory that never moved would pass, as the loop would have checked
    // nothing.
    EXPECT_GT(moving, 10u);
    int32_t cmd[8];
    nxh_robot_cmd(0, cmd);
    EXPECT_NE(0, cmd[0]) << "the robot moved";
}

// ---- DH parameters ------------------------------------------------------------------------------

class DhReply : public ToolDhTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(DhReply, CarriesTheTableOfEachGroupAndZerosBehind) {
    ASSERT_NO_FATAL_FAILURE(start_and_boot("current-1.9.12", GetParam()));
    const size_t groups = nxh_robot_current().groups.size();
    auto got = exchange(sm::get_dh_parameters_request(order_));
    ASSERT_EQ(1u, got.size());
    const sm::Message &m = got[0];
    ASSERT_EQ(sm::DH_REPLY_BYTES, m.size());
    // The length field does not count its own 4 bytes: 12 bytes of header plus four tables of 128
    // bytes give 524, in a message of 528.
    EXPECT_EQ(524, m.length());
    EXPECT_EQ(sm::GET_DH_PARAMETERS, m.type());
    EXPECT_EQ(sm::COMM_REPLY, m.comm());
    EXPECT_EQ(sm::REPLY_SUCCESS, m.reply());
    for (size_t g = 0; g < groups; g++) {
        const std::string table = dh_table(static_cast<int>(g));
        // Rules out a match between two empty tables in the comparison that follows.
        EXPECT_NE(std::string(128, '\0'), table) << "group " << g << " has links";
        // Tables start after the 4-byte length and 12-byte header, so group 0 is at byte 16 and
        // group 1 at byte 144.
        EXPECT_EQ(sm::hex(table), sm::hex(m.bytes.substr(16 + 128 * g, 128))) << "group " << g;
    }
    // The unused tables begin at byte 144 with one group and at byte 272 with two.
    EXPECT_TRUE(m.zero_from(16 + 128 * groups));
    EXPECT_FALSE(client_.tcp.peer_closed());
}

INSTANTIATE_TEST_SUITE_P(Robots, DhReply, ::testing::Values("default", "two-groups"),
                         [](const ::testing::TestParamInfo<std::string> &p) {
                             // Test names may not contain a hyphen, so "two-groups" cannot serve
                             // as a name itself.
                             return p.param == "default" ? std::string("OneGroup")
                                                         : std::string("TwoGroups");
                         });

// The table of group 1 cannot be read: the connection ends and nothing is sent.
TEST_F(ToolDhTest, UnreadableTableEndsTheConnectionWithoutAReply) {
    // With two groups, the table of group 0 stays readable and the failure comes partway through
    // building the reply.
    ASSERT_NO_FATAL_FAILURE(start_and_boot("current-1.9.12", "two-groups"));
    nxh_rule fail;
    fail.fn = NXH_FN_GET_SYS_PRM;
    fail.kind = 17; // RCxG
    fail.grp = 2;   // the controller's numbering of group 1
    fail.result = -1;
    fail.times = -1;
    const int rule = nxh_inject(fail);
    auto got = exchange(sm::get_dh_parameters_request(order_), 200);
    // One hit shows that the read was reached and not tried again after it failed.
    EXPECT_EQ(1, nxh_rule_hits(rule));
    EXPECT_TRUE(got.empty());
    EXPECT_TRUE(client_.tcp.peer_closed());
    EXPECT_EQ(0, nxh_io_get(kMotionConnected));
}

} // namespace
