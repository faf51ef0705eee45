// kelbrin_io_simulation as a real process (started by io_simulation_node.test), called over a real
// master from this test node, the way the adapter node and ROS users call it.
//
// The simulation node keeps its state for the whole run, so each test uses addresses of its own
// and leaves fail mode off when it ends.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/wait.h>
#include <vector>

#include <ros/ros.h>

#include <kelbrin_msgs/ReadMRegister.h>
#include <kelbrin_msgs/ReadSingleIO.h>
#include <kelbrin_msgs/WriteMRegister.h>
#include <kelbrin_msgs/WriteSingleIO.h>
#include <std_srvs/SetBool.h>
#include <std_srvs/Trigger.h>

namespace
{

// A new client for every call, as the adapter node makes them.
template <class Service>
bool callService(const std::string& name, Service& service)
{
  ros::NodeHandle node_handle;
  ros::ServiceClient client = node_handle.serviceClient<Service>(name);
  return client.call(service);
}

struct Read
{
  bool called;
  bool success;
  int32_t value;
};

Read readIo(uint32_t address)
{
  kelbrin_msgs::ReadSingleIO srv;
  srv.request.address = address;
  const bool called = callService("read_single_io", srv);
  return {called, static_cast<bool>(srv.response.success), srv.response.value};
}

bool writeIo(uint32_t address, int32_t value)
{
  kelbrin_msgs::WriteSingleIO srv;
  srv.request.address = address;
  srv.request.value = value;
  const bool called = callService("write_single_io", srv);
  return called && srv.response.success;
}

void flipFailMode(bool data)
{
  std_srvs::SetBool srv;
  srv.request.data = data;
  ASSERT_TRUE(callService("set_fail_mode", srv));
  EXPECT_TRUE(srv.response.success);
}

TEST(IoSimulationNode, ReadsAnswerWhatWasWritten)
{
  const Read fresh = readIo(20);
  EXPECT_TRUE(fresh.called);
  EXPECT_TRUE(fresh.success);
  EXPECT_EQ(0, fresh.value);

  EXPECT_TRUE(writeIo(10010, 7));
  const Read written = readIo(10010);
  EXPECT_TRUE(written.success);
  EXPECT_EQ(7, written.value);

  // The all-ones address and its neighbour across the sign bit keep separate values.
  EXPECT_TRUE(writeIo(0xffffffffu, -5));
  EXPECT_TRUE(writeIo(0x7fffffffu, 11));
  EXPECT_EQ(-5, readIo(0xffffffffu).value);
  EXPECT_EQ(11, readIo(0x7fffffffu).value);
}

TEST(IoSimulationNode, FailModeFailsTheCallsAndKeepsWrites)
{
  flipFailMode(false);

  // The call itself fails: the caller gets no response.
  kelbrin_msgs::ReadSingleIO read;
  read.request.address = 10020;
  EXPECT_FALSE(callService("read_single_io", read));
  kelbrin_msgs::WriteSingleIO write;
  write.request.address = 10020;
  write.request.value = 1;
  EXPECT_FALSE(callService("write_single_io", write));

  // robot_enable answers in fail mode too.
  std_srvs::Trigger enable;
  EXPECT_TRUE(callService("robot_enable", enable));
  EXPECT_TRUE(enable.response.success);
  EXPECT_TRUE(enable.response.message.empty());

  flipFailMode(false);
  const Read after = readIo(10020);
  EXPECT_TRUE(after.called);
  EXPECT_EQ(1, after.value) << "the write made in fail mode was stored";

  // Two calls asking for true leave fail mode where it was (off).
  flipFailMode(true);
  flipFailMode(true);
  EXPECT_TRUE(readIo(10020).called);
}

TEST(IoSimulationNode, ServesOnlyItsFourServices)
{
  for (const char* name : {"read_single_io", "write_single_io", "robot_enable", "set_fail_mode"})
    EXPECT_TRUE(ros::service::exists(name, false)) << name;
  for (const char* name : {"robot_disable", "read_mregister", "write_mregister"})
    EXPECT_FALSE(ros::service::exists(name, false)) << name;

  std_srvs::Trigger disable;
  EXPECT_FALSE(callService("robot_disable", disable));
}

TEST(IoSimulationNode, RefusesAClientWithAnotherMd5Sum)
{
  ros::NodeHandle node_handle;
  const uint32_t address = 10030;

  // A request laid out exactly like write_single_io's, but presented under other sums: one made
  // up, and the sum of another of the driver's types with the same request width.
  const std::vector<std::string> other_sums = {
      "0123456789abcdef0123456789abcdef",
      ros::service_traits::md5sum<kelbrin_msgs::WriteMRegister>(),
  };
  for (const std::string& md5 : other_sums)
  {
    SCOPED_TRACE(md5);
    ros::ServiceClientOptions options("write_single_io", md5, false, ros::M_string());
    ros::ServiceClient client = node_handle.serviceClient(options);
    kelbrin_msgs::WriteSingleIO::Request req;
    kelbrin_msgs::WriteSingleIO::Response res;
    req.address = address;
    req.value = 5;
    EXPECT_FALSE(client.call(req, res, md5));
  }
  EXPECT_EQ(0, readIo(address).value) << "the refused writes never reached the handler";

  // A client generated from another type is refused the same way.
  kelbrin_msgs::ReadMRegister wrong_type;
  wrong_type.request.address = address;
  EXPECT_FALSE(callService("read_single_io", wrong_type));

  // The server is still there for clients of the right type.
  EXPECT_TRUE(writeIo(address, 5));
  EXPECT_EQ(5, readIo(address).value);
}

struct CommandResult
{
  int exit_code;
  std::string output;  // standard output and standard error
};

CommandResult runCommand(const std::string& command)
{
  CommandResult result{-1, ""};
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe)
    return result;
  char buffer[256];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
    result.output.append(buffer, n);
  const int status = pclose(pipe);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// What a user sees with the command-line tool. It is handed absolute names: a relative name
// would resolve against the tool's own namespace, not this node's.
CommandResult rosservice(const std::string& verb, const std::string& service,
                         const std::string& args = "")
{
  std::string command = "/usr/bin/rosservice " + verb + " " + ros::names::resolve(service);
  if (!args.empty())
    command += " '" + args + "'";
  return runCommand(command);
}

TEST(IoSimulationNode, UsersViewThroughTheCommandLineTool)
{
  EXPECT_EQ("kelbrin_msgs/ReadSingleIO\n", rosservice("type", "read_single_io").output);

  CommandResult write = rosservice("call", "write_single_io", "{address: 10040, value: 3}");
  EXPECT_EQ(0, write.exit_code) << write.output;
  EXPECT_EQ("message: ''\nsuccess: True\n", write.output);

  CommandResult read = rosservice("call", "read_single_io", "{address: 10040}");
  EXPECT_EQ(0, read.exit_code) << read.output;
  EXPECT_EQ("message: ''\nsuccess: True\nvalue: 3\n", read.output);

  CommandResult fail_on = rosservice("call", "set_fail_mode", "{data: true}");
  EXPECT_EQ("success: True\nmessage: ''\n", fail_on.output);
  CommandResult failed = rosservice("call", "read_single_io", "{address: 10040}");
  EXPECT_NE(0, failed.exit_code) << "a read in fail mode is an error for the user: " << failed.output;
  EXPECT_EQ(std::string::npos, failed.output.find("value:")) << failed.output;
  rosservice("call", "set_fail_mode", "{data: true}");
  EXPECT_TRUE(readIo(10040).success);
}

}  // namespace

int main(int argc, char** argv)
{
  testing::InitGoogleTest(&argc, argv);
  ros::init(argc, argv, "io_simulation_node_test");
  ros::NodeHandle node_handle;

  // The node under test starts beside this one; wait (without a limit: rostest's time-limit ends
  // a run that never gets there) until it serves. It advertises its services in this order.
  for (const char* name : {"read_single_io", "write_single_io", "robot_enable", "set_fail_mode"})
    ros::service::waitForService(name);

  return RUN_ALL_TESTS();
}
