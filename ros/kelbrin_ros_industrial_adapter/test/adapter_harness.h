// Test harness for KelbrinIndustrialIoAdapter run in-process against a real master.
//
// The adapter object lives in the test process and uses the global callback queue, which only the
// test thread spins (spinUntil). So the test decides when each status message and each service
// request is handled, one at a time, as ros::spin() would in the node. What the adapter calls is
// real ROS: a FakeDriver in the same process (its own callback queue and spinner thread, so it can
// answer while the adapter's callback waits for it), or kelbrin_io_simulation as another process.
//
// Status messages reach the adapter over an in-process connection. publishStatus() returns once
// the adapter's callback for the message has run: a probe subscription, made right after the
// adapter's, gets the same message queued behind the adapter's callback on the same FIFO queue.
//
// Log lines are caught by LogCapture (a rosconsole appender), with the package logger
// "ros.kelbrin_ros_industrial_adapter" at Debug. adapterLines() keeps only the adapter's lines.
//
// Waits have a generous deadline that matters only when the awaited thing never happens.

#ifndef KELBRIN_ROS_INDUSTRIAL_ADAPTER_TEST_ADAPTER_HARNESS_H
#define KELBRIN_ROS_INDUSTRIAL_ADAPTER_TEST_ADAPTER_HARNESS_H

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <ros/callback_queue.h>
#include <ros/ros.h>

#include <extra_industrial_msgs/RunProgram.h>
#include <industrial_msgs/IORead.h>
#include <industrial_msgs/IOWrite.h>
#include <industrial_msgs/RobotStatus.h>
#include <kelbrin_msgs/ReadMRegister.h>
#include <kelbrin_msgs/ReadSingleIO.h>
#include <kelbrin_msgs/WriteMRegister.h>
#include <kelbrin_msgs/WriteSingleIO.h>
#include <std_srvs/Trigger.h>

#include "kelbrin_ros_industrial_adapter/kelbrin_ros_industrial_adapter.h"
#include "log_capture.h"

// The six services of a robot driver node, answered from scripts and recorded.
//
// Each call is recorded as one text: "robot_enable", "robot_disable", "read_single_io 10",
// "write_single_io 10010 1", "read_mregister 5", "write_mregister 5 65535". Each service answers
// from its queue of scripted answers while there are any, then with its standing answer (success,
// empty message, value 0 unless set).
class FakeDriver
{
public:
  enum Service : unsigned
  {
    ROBOT_ENABLE = 1u << 0,
    ROBOT_DISABLE = 1u << 1,
    READ_SINGLE_IO = 1u << 2,
    WRITE_SINGLE_IO = 1u << 3,
    READ_MREGISTER = 1u << 4,
    WRITE_MREGISTER = 1u << 5,
    ALL = (1u << 6) - 1,
  };

  struct Answer
  {
    bool handled = true;  // false: the handler fails the ROS call
    bool success = true;
    std::string message;
    int32_t value = 0;  // read_single_io's value, or read_mregister's (taken as 16 bits)
  };

  // Advertises the chosen services in the node's namespace.
  explicit FakeDriver(unsigned services = ALL);
  ~FakeDriver();

  FakeDriver(const FakeDriver&) = delete;
  FakeDriver& operator=(const FakeDriver&) = delete;

  // `service` is the service's relative name, e.g. "robot_enable".
  void setAnswer(const std::string& service, const Answer& answer);
  void queueAnswer(const std::string& service, const Answer& answer);

  // The calls since the last takeCalls(), in order.
  std::vector<std::string> takeCalls();

private:
  Answer next(const std::string& service, const std::string& call);

  bool robotEnable(std_srvs::Trigger::Request& req, std_srvs::Trigger::Response& res);
  bool robotDisable(std_srvs::Trigger::Request& req, std_srvs::Trigger::Response& res);
  bool readSingleIo(kelbrin_msgs::ReadSingleIO::Request& req, kelbrin_msgs::ReadSingleIO::Response& res);
  bool writeSingleIo(kelbrin_msgs::WriteSingleIO::Request& req, kelbrin_msgs::WriteSingleIO::Response& res);
  bool readMRegister(kelbrin_msgs::ReadMRegister::Request& req, kelbrin_msgs::ReadMRegister::Response& res);
  bool writeMRegister(kelbrin_msgs::WriteMRegister::Request& req, kelbrin_msgs::WriteMRegister::Response& res);

  std::mutex mutex_;
  std::map<std::string, Answer> standing_;
  std::map<std::string, std::deque<Answer>> queued_;
  std::vector<std::string> calls_;

  ros::CallbackQueue queue_;
  ros::NodeHandle node_handle_;
  std::vector<ros::ServiceServer> servers_;
  ros::AsyncSpinner spinner_;
};

// Fixture base: one adapter per test, started by startAdapter() after the test has set what the
// constructor reads (the control_on_startup parameter).
class AdapterTest : public ::testing::Test
{
protected:
  static const char CONTROL_ON_STARTUP[];

  void SetUp() override;
  void TearDown() override;

  // Constructs the adapter, then the probe subscription (in that order, see above).
  void startAdapter();

  // Spins the global callback queue until done() holds; a test failure after the deadline.
  void spinUntil(const std::function<bool()>& done);

  // Calls `service` of the adapter from another thread while this thread runs its callbacks.
  // The result of ros::ServiceClient::call.
  template <class Service>
  bool callAdapter(const std::string& service, Service& srv);

  // Publishes one status message and returns once the adapter has handled it.
  void publishStatus(const industrial_msgs::RobotStatus& status);

  struct ProgramResult
  {
    bool called;  // the ROS call succeeded
    int32_t result;
    bool success;
  };
  ProgramResult runProgram(const std::string& name, const std::vector<int32_t>& ints = {},
                           const std::vector<float>& floats = {});

  // The adapter's log lines since the last call (lines of roscpp and others are dropped).
  std::vector<LogLine> adapterLines();

  ros::NodeHandle node_handle_;
  std::unique_ptr<KelbrinIndustrialIoAdapter> adapter_;

private:
  ros::Publisher status_publisher_;
  ros::Subscriber probe_subscriber_;
  unsigned statuses_seen_ = 0;
};

// A status message. Tri-states: 1 true, 0 false, -1 unknown. Mode 2 is remote (automatic).
industrial_msgs::RobotStatus robotStatus(int8_t mode, int8_t e_stopped, int8_t in_error, int8_t motion_possible,
                                         int32_t error_code = 0);

// The resolved name of a relative service name, as the adapter's Error lines carry it.
std::string resolved(const std::string& name);

// Log lines of the adapter: "[IO Kelbrin adapter]: " + text at the given level.
LogLine adapterDebug(const std::string& text);
LogLine adapterInfo(const std::string& text);
LogLine adapterWarn(const std::string& text);
LogLine adapterError(const std::string& text);
// Lines of the run_program handler: "[IO Kelbrin adapter::runProgram] " + text.
LogLine programInfo(const std::string& text);
LogLine programWarn(const std::string& text);

template <class Service>
bool AdapterTest::callAdapter(const std::string& service, Service& srv)
{
  ros::ServiceClient client = node_handle_.serviceClient<Service>(service);
  bool done = false;
  bool called = false;
  std::mutex mutex;
  std::thread caller([&] {
    const bool result = client.call(srv);
    std::lock_guard<std::mutex> lock(mutex);
    called = result;
    done = true;
  });
  spinUntil([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return done;
  });
  caller.join();
  return called;
}

#endif  // KELBRIN_ROS_INDUSTRIAL_ADAPTER_TEST_ADAPTER_HARNESS_H
