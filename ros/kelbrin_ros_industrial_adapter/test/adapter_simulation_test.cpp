// The adapter against kelbrin_io_simulation, which runs as its own process in the same namespace
// (adapter_simulation.test). The simulation keeps its signals for the whole run, so each test
// uses addresses of its own and leaves fail mode off.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <std_srvs/SetBool.h>

#include "adapter_harness.h"

namespace
{

// Sends I/O requests and robot status messages through the adapter and checks its replies and log
// lines while another process answers the calls behind them. SetUp waits for that process, starts
// the adapter and drops its startup lines. The read and write helpers then send one item per
// request, and a test compares everything logged since its previous adapterLines() call. Fail mode
// lives in the other process and outlasts a test, so flips have to come in pairs.
class AdapterSimulation : public AdapterTest
{
protected:
  void SetUp() override
  {
    AdapterTest::SetUp();
    // The simulation advertises this service last, so once it exists the other three do too. A
    // timeout ends SetUp here, and gtest then skips the test body.
    ASSERT_TRUE(ros::service::waitForService("set_fail_mode", ros::Duration(30)));
    startAdapter();
    // Drops the startup lines; otherwise the first comparison in a test would find them ahead of
    // its own.
    adapterLines();
  }

  industrial_msgs::IOReadReplyItem read(int32_t type, int32_t index)
  {
    industrial_msgs::IORead srv;
    industrial_msgs::IOReadRequestItem item;
    item.type = type;
    item.index = index;
    srv.request.items.push_back(item);
    EXPECT_TRUE(callAdapter("industrial_io_read", srv));
    EXPECT_EQ(1u, srv.response.items.size());
    // EXPECT_EQ does not stop the helper, so an empty reply must not be indexed. The default item
    // lets the caller's own checks go on.
    return srv.response.items.empty() ? industrial_msgs::IOReadReplyItem() : srv.response.items[0];
  }

  industrial_msgs::IOWriteReplyItem write(int32_t index, int32_t value)
  {
    industrial_msgs::IOWrite srv;
    industrial_msgs::IOWriteRequestItem item;
    item.type = 2;
    item.index = index;
    item.value = value;
    srv.request.items.push_back(item);
    EXPECT_TRUE(callAdapter("industrial_io_write", srv));
    EXPECT_EQ(1u, srv.response.items.size());
    return srv.response.items.empty() ? industrial_msgs::IOWriteReplyItem() : srv.response.items[0];
  }

  // The simulation node's own service: every call flips fail mode.
  void flipFailMode()
  {
    std_srvs::SetBool srv;
    // A failing ASSERT leaves only this helper; the calling test carries on.
    ASSERT_TRUE(ros::service::call("set_fail_mode", srv));
  }
};

TEST_F(AdapterSimulation, OutputsReadBackWhatWasWritten)
{
  const industrial_msgs::IOReadReplyItem fresh = read(1, 3);
  EXPECT_EQ(12, fresh.index);
  EXPECT_EQ(1, fresh.result);
  EXPECT_EQ(0, fresh.value);

  // The reply carries the resolved address in place of the requested index: for type 2, index 11
  // gives 10022 and index 12 gives 10023.
  const industrial_msgs::IOWriteReplyItem on = write(11, 5);
  EXPECT_EQ(2, on.type);
  EXPECT_EQ(10022, on.index);
  EXPECT_EQ(1, on.result);
  const industrial_msgs::IOReadReplyItem read_on = read(2, 11);
  EXPECT_EQ(10022, read_on.index);
  EXPECT_EQ(1, read_on.result);
  EXPECT_EQ(1, read_on.value);

  EXPECT_EQ(1, write(11, 0).result);
  EXPECT_EQ(0, read(2, 11).value);

  EXPECT_EQ((std::vector<LogLine>{adapterInfo("read 0 from address 12"), adapterInfo("wrote 1 to address 10022"),
                                  adapterInfo("read 1 from address 10022"), adapterInfo("wrote 0 to address 10022"),
                                  adapterInfo("read 0 from address 10022")}),
            adapterLines());
}

TEST_F(AdapterSimulation, FailModeFailsEveryPoint)
{
  flipFailMode();
  const industrial_msgs::IOReadReplyItem failed_read = read(2, 12);
  EXPECT_EQ(10023, failed_read.index);
  // Result 2 marks a failed point, where 1 marked success. The service call to the adapter still
  // succeeds, as read() checks.
  EXPECT_EQ(2, failed_read.result);
  EXPECT_EQ(0, failed_read.value);
  const industrial_msgs::IOWriteReplyItem failed_write = write(12, 1);
  EXPECT_EQ(10023, failed_write.index);
  EXPECT_EQ(2, failed_write.result);
  EXPECT_EQ((std::vector<LogLine>{adapterError("Calling ROS service failed: " + resolved("read_single_io")),
                                  adapterError("Calling ROS service failed: " + resolved("write_single_io"))}),
            adapterLines());

  // The simulation stored the write all the same.
  flipFailMode();
  const industrial_msgs::IOReadReplyItem after = read(2, 12);
  EXPECT_EQ(1, after.result);
  EXPECT_EQ(1, after.value);
}

TEST_F(AdapterSimulation, SimulationEnablesTheRobot)
{
  industrial_msgs::RobotStatus ready;
  ready.mode.val = 2;
  // Each of the first five ready messages only logs its count; the sixth, sent after the loop,
  // triggers the enable call.
  for (int i = 1; i <= 5; ++i)
  {
    publishStatus(ready);
    EXPECT_EQ(std::vector<LogLine>{adapterInfo("delay reaction (" + std::to_string(i) +
                                               ") so we can detect the robot error status")},
              adapterLines());
  }
  publishStatus(ready);
  EXPECT_EQ(std::vector<LogLine>{adapterInfo("robot_enable was called, robot ready")}, adapterLines());

  // The simulation serves neither robot_disable nor the M registers.
  const ProgramResult disable = runProgram("robot_disable");
  // The missing service shows only in the log here, while read_mreg below fails the call itself.
  EXPECT_TRUE(disable.called);
  EXPECT_TRUE(disable.success);
  const ProgramResult mreg = runProgram("read_mreg", {1});
  EXPECT_FALSE(mreg.called);
  EXPECT_EQ((std::vector<LogLine>{programInfo("running 'robot_disable'"),
                                  adapterError("Service is not available: " + resolved("robot_disable")),
                                  adapterError("Service is not available: " + resolved("read_mregister"))}),
            adapterLines());
}

}  // namespace
