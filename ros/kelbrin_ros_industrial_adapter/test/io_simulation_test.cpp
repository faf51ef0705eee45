// IoSimulation's handlers called in-process, with the node's log lines caught by a rosconsole
// appender. The same handlers as a real node over a real master: io_simulation_node_test.cpp.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kelbrin_ros_industrial_adapter/io_simulation.h"
#include "log_capture.h"

namespace
{

using ros::console::levels::Info;

// Calls the simulation's handlers directly and checks their return value, their response and the
// line they log. Each helper builds a request, calls one handler and hands back what a test needs.
// Log lines gather in a process-wide LogCapture, so SetUp empties it and takeLines() empties it
// again after each look. The simulation object belongs to the fixture, which gtest builds anew for
// each test, so values and fail mode never carry over and tests may reuse addresses.
class IoSimulationTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    LogCapture::setPackageLevel(Info);
    LogCapture::instance().clear();
  }

  // The level is process-wide too, so a test that raises it must not leave it raised for the next
  // one.
  void TearDown() override { LogCapture::setPackageLevel(Info); }

  struct ReadResult
  {
    // What the handler returned. roscpp turns false into a failed call without a response, but
    // called directly the response can still be inspected.
    bool handled;
    bool success;
    int32_t value;
    std::string message;
  };

  ReadResult read(uint32_t address)
  {
    kelbrin_msgs::ReadSingleIO::Request req;
    kelbrin_msgs::ReadSingleIO::Response res;
    req.address = address;
    // With this start value, a 0 in the result proves that the handler assigned it.
    res.value = -12345;  // must be overwritten
    const bool handled = sim.ioRead(req, res);
    return {handled, static_cast<bool>(res.success), res.value, res.message};
  }

  // Returns the handler's result; *success receives the response's flag.
  bool write(uint32_t address, int32_t value, bool* success = nullptr)
  {
    kelbrin_msgs::WriteSingleIO::Request req;
    kelbrin_msgs::WriteSingleIO::Response res;
    req.address = address;
    req.value = value;
    const bool handled = sim.ioWrite(req, res);
    EXPECT_TRUE(res.message.empty());
    if (success)
      *success = res.success;
    return handled;
  }

  void flipFailMode(bool data)
  {
    std_srvs::SetBool::Request req;
    std_srvs::SetBool::Response res;
    req.data = data;
    EXPECT_TRUE(sim.setFailMode(req, res));
    EXPECT_TRUE(res.success);
    EXPECT_TRUE(res.message.empty());
  }

  // Hands over the captured lines and forgets them, so the next call returns only what was logged
  // in between.
  std::vector<LogLine> takeLines()
  {
    std::vector<LogLine> lines = LogCapture::instance().lines();
    LogCapture::instance().clear();
    return lines;
  }

  IoSimulation sim;
};

TEST_F(IoSimulationTest, ReadOfAnUnwrittenAddressAnswersZero)
{
  const ReadResult r = read(12);
  EXPECT_TRUE(r.handled);
  EXPECT_TRUE(r.success);
  EXPECT_EQ(0, r.value);
  EXPECT_TRUE(r.message.empty());
  // Comparing the whole vector also shows that one call logs exactly one line.
  EXPECT_EQ((std::vector<LogLine>{
                {Info, "kelbrin_io_simulation: ioRead address '12', value '0', success: 1"}}),
            takeLines());
}

TEST_F(IoSimulationTest, WriteThenReadAnswersTheWrittenValue)
{
  bool success = false;
  EXPECT_TRUE(write(10010, 7, &success));
  EXPECT_TRUE(success);
  EXPECT_EQ((std::vector<LogLine>{
                {Info, "kelbrin_io_simulation: ioWrite address '10010', value '7', success: 1"}}),
            takeLines());

  const ReadResult r = read(10010);
  EXPECT_TRUE(r.success);
  EXPECT_EQ(7, r.value);
  EXPECT_EQ((std::vector<LogLine>{
                {Info, "kelbrin_io_simulation: ioRead address '10010', value '7', success: 1"}}),
            takeLines());

  // A later write replaces the value.
  write(10010, 0);
  EXPECT_EQ(0, read(10010).value);
}

TEST_F(IoSimulationTest, EveryAddressKeepsItsOwnEntryAndIsLoggedUnsigned)
{
  // Addresses around the sign bit of a 32-bit number: if two of them shared a key, one value
  // would overwrite another.
  struct Case
  {
    uint32_t address;
    int32_t value;
  };
  const std::vector<Case> cases = {
      {0u, 1},
      {1u, 2},
      {0x7fffffffu, 3},
      {0x80000000u, -4},
      {0xfffffffeu, 2147483647},
      {0xffffffffu, -5},
  };
  // All writes come before the first read; reading each value straight after its write would not
  // notice a later write landing on the same entry.
  for (const Case& c : cases)
    write(c.address, c.value);
  for (const Case& c : cases)
    EXPECT_EQ(c.value, read(c.address).value) << "address " << c.address;

  // Drops the twelve lines of the two loops, six writes and six reads.
  takeLines();
  // The smallest int32_t is written as a subtraction because 2147483648 does not fit an int. The
  // address has all bits set and must appear as 4294967295, not as -1.
  write(0xffffffffu, -2147483647 - 1);
  read(0xffffffffu);
  EXPECT_EQ(
      (std::vector<LogLine>{
          {Info,
           "kelbrin_io_simulation: ioWrite address '4294967295', value '-2147483648', success: 1"},
          {Info,
           "kelbrin_io_simulation: ioRead address '4294967295', value '-2147483648', success: 1"}}),
      takeLines());
}

TEST_F(IoSimulationTest, FailModeFailsBothCallsButStillStoresWrites)
{
  // A new simulation starts with fail mode off, so this single flip turns it on.
  flipFailMode(false);  // the request's data does not matter
  EXPECT_TRUE(takeLines().empty()) << "set_fail_mode logs nothing";

  const ReadResult before = read(10011);
  EXPECT_FALSE(before.handled);
  EXPECT_FALSE(before.success);
  EXPECT_EQ(0, before.value);

  // Starts as true so that the false below can only come from the response.
  bool success = true;
  EXPECT_FALSE(write(10011, 9, &success));
  EXPECT_FALSE(success);

  EXPECT_EQ((std::vector<LogLine>{
                {Info, "kelbrin_io_simulation: ioRead address '10011', value '0', success: 0"},
                {Info, "kelbrin_io_simulation: ioWrite address '10011', value '9', success: 0"}}),
            takeLines());

  // Still in fail mode, the read answers the stored value, but fails.
  const ReadResult failed = read(10011);
  EXPECT_FALSE(failed.handled);
  EXPECT_EQ(9, failed.value);

  flipFailMode(true);
  const ReadResult after = read(10011);
  EXPECT_TRUE(after.handled);
  EXPECT_TRUE(after.success);
  EXPECT_EQ(9, after.value);
}

TEST_F(IoSimulationTest, EverySetFailModeCallFlipsWhateverItAsks)
{
  // Off to on and back to off; the later flip with false then turns it on again.
  flipFailMode(true);
  flipFailMode(true);
  EXPECT_TRUE(read(1).handled) << "two calls asking for true leave fail mode off";
  flipFailMode(false);
  EXPECT_FALSE(read(1).handled) << "a call asking for false switches fail mode on";
}

TEST_F(IoSimulationTest, RobotEnableAlwaysSucceedsSilently)
{
  for (int round = 0; round < 2; ++round)
  {
    SCOPED_TRACE(round == 0 ? "normal mode" : "fail mode");
    std_srvs::Trigger::Request req;
    std_srvs::Trigger::Response res;
    EXPECT_TRUE(sim.robotEnable(req, res));
    EXPECT_TRUE(res.success);
    EXPECT_TRUE(res.message.empty());
    EXPECT_TRUE(takeLines().empty());
    // Puts the second round into fail mode; the flip at the end of that round restores normal mode
    // before the read below.
    flipFailMode(true);
  }
  // robot_enable changed no I/O state.
  EXPECT_EQ(0, read(10010).value);
}

TEST_F(IoSimulationTest, LinesGoToThePackageLogger)
{
  // At Warn this logger drops Info lines, whereas a line logged under another name would still be
  // captured.
  LogCapture::setPackageLevel(ros::console::levels::Warn);
  read(10);
  write(10, 1);
  EXPECT_TRUE(takeLines().empty()) << "the lines do not come from the package's logger";

  // Shows that the silence came from the level and not from a capture that had stopped working.
  LogCapture::setPackageLevel(Info);
  read(10);
  EXPECT_EQ(1u, takeLines().size());
}

}  // namespace

// No ros::init is needed: the handlers are plain member calls, and LogCapture initializes
// rosconsole itself.
int main(int argc, char** argv)
{
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
