// industrial_io_kelbrin_adapter and kelbrin_io_simulation as real processes, started together by
// their launch file (adapter_node.test), and used from this test node the way a ROS user would.
//
// The adapter's log lines reach this node the way they reach any ROS tool: roscpp's rosconsole
// appender in the adapter publishes them on /rosout. Lines published before this node's
// subscription is connected are lost, so main() first asks the adapter for a harmless line until
// one arrives. A status message is never sent before the effect of the previous one was seen: the
// adapter keeps only the newest waiting one.
//
// The nodes keep their state for the whole run: the tests use addresses of their own and run in
// the order written.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include <ros/ros.h>
#include <rosgraph_msgs/Log.h>

#include <extra_industrial_msgs/RunProgram.h>
#include <industrial_msgs/IORead.h>
#include <industrial_msgs/IOWrite.h>
#include <industrial_msgs/RobotStatus.h>
#include <kelbrin_msgs/ReadSingleIO.h>
#include <std_srvs/SetBool.h>
#include <std_srvs/Trigger.h>

namespace
{

constexpr std::chrono::seconds DEADLINE(30);

// The lines that the adapter node publishes on /rosout.
class AdapterLog
{
public:
  AdapterLog() : adapter_(ros::names::resolve("industrial_io_kelbrin_adapter"))
  {
    subscriber_ = node_handle_.subscribe("/rosout", 100, &AdapterLog::onLine, this);
  }

  // Waits for `text` at `level` from the adapter, and returns whether it came. The lines before
  // it are dropped.
  bool waitFor(uint8_t level, const std::string& text) { return waitFor(level, text, DEADLINE, true); }

  // Makes sure the adapter's lines reach this node: asks for a line (an unknown program name,
  // which changes nothing) until one arrives.
  bool connect()
  {
    const auto deadline = std::chrono::steady_clock::now() + DEADLINE;
    while (std::chrono::steady_clock::now() < deadline)
    {
      extra_industrial_msgs::RunProgram srv;
      srv.request.program_name = "connect";
      if (ros::service::call("run_program", srv) &&
          waitFor(rosgraph_msgs::Log::WARN, "[IO Kelbrin adapter::runProgram] unexpected program name 'connect'",
                  std::chrono::milliseconds(200), false))
        return true;
    }
    return false;
  }

private:
  template <class Duration>
  bool waitFor(uint8_t level, const std::string& text, Duration patience, bool must_come)
  {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (true)
    {
      for (size_t i = 0; i < lines_.size(); ++i)
      {
        if (lines_[i].level == level && lines_[i].msg == text)
        {
          lines_.erase(lines_.begin(), lines_.begin() + static_cast<std::ptrdiff_t>(i) + 1);
          return true;
        }
      }
      if (changed_.wait_until(lock, deadline) == std::cv_status::timeout)
      {
        if (must_come)
          ADD_FAILURE() << "no line '" << text << "' from " << adapter_;
        return false;
      }
    }
  }

  void onLine(const rosgraph_msgs::Log& line)
  {
    if (line.name != adapter_)
      return;
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(line);
    changed_.notify_all();
  }

  const std::string adapter_;
  ros::NodeHandle node_handle_;
  ros::Subscriber subscriber_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<rosgraph_msgs::Log> lines_;
};

AdapterLog* adapter_log = nullptr;

template <class Service>
bool call(const std::string& name, Service& srv)
{
  return ros::service::call(name, srv);
}

industrial_msgs::IOReadReplyItem readPoint(int32_t type, int32_t index)
{
  industrial_msgs::IORead srv;
  srv.request.items.resize(1);
  srv.request.items[0].type = type;
  srv.request.items[0].index = index;
  EXPECT_TRUE(call("industrial_io_read", srv));
  EXPECT_EQ(1u, srv.response.items.size());
  return srv.response.items.empty() ? industrial_msgs::IOReadReplyItem() : srv.response.items[0];
}

industrial_msgs::IOWriteReplyItem writeOutput(int32_t index, int32_t value)
{
  industrial_msgs::IOWrite srv;
  srv.request.items.resize(1);
  srv.request.items[0].type = 2;
  srv.request.items[0].index = index;
  srv.request.items[0].value = value;
  EXPECT_TRUE(call("industrial_io_write", srv));
  EXPECT_EQ(1u, srv.response.items.size());
  return srv.response.items.empty() ? industrial_msgs::IOWriteReplyItem() : srv.response.items[0];
}

TEST(AdapterNode, EnablesTheRobotFromItsStatus)
{
  ros::NodeHandle node_handle;
  ros::Publisher status = node_handle.advertise<industrial_msgs::RobotStatus>("robot_status", 1);
  const auto deadline = std::chrono::steady_clock::now() + DEADLINE;
  while (status.getNumSubscribers() == 0 && std::chrono::steady_clock::now() < deadline)
    ros::WallDuration(0.01).sleep();
  ASSERT_GT(status.getNumSubscribers(), 0u);

  industrial_msgs::RobotStatus ready;
  ready.mode.val = 2;
  for (int i = 1; i <= 5; ++i)
  {
    status.publish(ready);
    ASSERT_TRUE(adapter_log->waitFor(rosgraph_msgs::Log::INFO, "[IO Kelbrin adapter]: delay reaction (" +
                                                                   std::to_string(i) +
                                                                   ") so we can detect the robot error status"));
  }
  status.publish(ready);
  EXPECT_TRUE(adapter_log->waitFor(rosgraph_msgs::Log::INFO, "[IO Kelbrin adapter]: robot_enable was called, robot ready"));
}

TEST(AdapterNode, IoGoesThroughToTheSimulation)
{
  const industrial_msgs::IOWriteReplyItem written = writeOutput(5, 1);
  EXPECT_EQ(2, written.type);
  EXPECT_EQ(10014, written.index);
  EXPECT_EQ(1, written.result);

  const industrial_msgs::IOReadReplyItem output = readPoint(2, 5);
  EXPECT_EQ(10014, output.index);
  EXPECT_EQ(1, output.result);
  EXPECT_EQ(1, output.value);
  // Input 5 is another signal.
  const industrial_msgs::IOReadReplyItem input = readPoint(1, 5);
  EXPECT_EQ(14, input.index);
  EXPECT_EQ(0, input.value);

  // In fail mode the point fails, but the ROS call still succeeds.
  std_srvs::SetBool fail_mode;
  ASSERT_TRUE(call("set_fail_mode", fail_mode));
  EXPECT_EQ(2, readPoint(2, 5).result);
  EXPECT_TRUE(adapter_log->waitFor(rosgraph_msgs::Log::ERROR, "[IO Kelbrin adapter]: Calling ROS service failed: " +
                                                                  ros::names::resolve("read_single_io")));
  ASSERT_TRUE(call("set_fail_mode", fail_mode));
  EXPECT_EQ(1, readPoint(2, 5).result);
}

TEST(AdapterNode, RunProgram)
{
  extra_industrial_msgs::RunProgram enable;
  enable.request.program_name = "robot_enable";
  ASSERT_TRUE(call("run_program", enable));
  EXPECT_EQ(0, enable.response.result);
  EXPECT_TRUE(enable.response.success);

  extra_industrial_msgs::RunProgram unknown;
  unknown.request.program_name = "start";
  ASSERT_TRUE(call("run_program", unknown));
  EXPECT_FALSE(unknown.response.success);
  EXPECT_TRUE(adapter_log->waitFor(rosgraph_msgs::Log::WARN,
                                   "[IO Kelbrin adapter::runProgram] unexpected program name 'start'"));

  // The simulation has no M registers: the caller's call fails.
  extra_industrial_msgs::RunProgram read;
  read.request.program_name = "read_mreg";
  read.request.int_params.resize(1);
  EXPECT_FALSE(call("run_program", read));
  EXPECT_TRUE(adapter_log->waitFor(rosgraph_msgs::Log::ERROR, "[IO Kelbrin adapter]: Service is not available: " +
                                                                  ros::names::resolve("read_mregister")));
}

// A client whose type has another md5 sum is refused before any handler runs.
TEST(AdapterNode, ClientsOfAnotherTypeAreRefused)
{
  std_srvs::Trigger trigger;
  EXPECT_FALSE(call("run_program", trigger));
  kelbrin_msgs::ReadSingleIO single;
  EXPECT_FALSE(call("industrial_io_read", single));
  std_srvs::SetBool set_bool;
  EXPECT_FALSE(call("industrial_io_write", set_bool));
  // roscpp in the adapter says why.
  EXPECT_TRUE(adapter_log->waitFor(rosgraph_msgs::Log::ERROR,
                                   "client wants service " + ros::names::resolve("industrial_io_write") +
                                       " to have md5sum 09fb03525b03e7ea1fd3992bafd87e16, but it has "
                                       "bd29f8232ebe2c1c87ae73b90d94cba0. Dropping connection."));

  // The adapter still serves clients of the right types.
  EXPECT_EQ(1, readPoint(2, 5).result);
}

}  // namespace

int main(int argc, char** argv)
{
  testing::InitGoogleTest(&argc, argv);
  ros::init(argc, argv, "adapter_node_test");
  ros::NodeHandle node_handle;
  ros::AsyncSpinner spinner(1);
  spinner.start();
  if (!ros::service::waitForService("industrial_io_read", ros::Duration(60)) ||
      !ros::service::waitForService("set_fail_mode", ros::Duration(60)))
    return 1;
  AdapterLog log;
  if (!log.connect())
    return 1;
  adapter_log = &log;
  return RUN_ALL_TESTS();
}
