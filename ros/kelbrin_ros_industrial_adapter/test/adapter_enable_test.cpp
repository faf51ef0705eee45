// The adapter's enable logic: scripted sequences of robot_status messages and run_program's
// enable programs, against a fake robot driver. Each step states the adapter's log lines and the
// driver calls it must cause, and nothing else.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "adapter_harness.h"

namespace
{

struct Step
{
  const char* what;
  industrial_msgs::RobotStatus status;
  std::vector<LogLine> lines;
  std::vector<std::string> calls;
};

// A robot that is ready (remote mode, not e-stopped, not in error) and cannot move.
const industrial_msgs::RobotStatus READY = robotStatus(2, 0, 0, 0);
// Ready and able to move: nothing to enable.
const industrial_msgs::RobotStatus MOVING = robotStatus(2, 0, 0, 1);

LogLine notReady(int remote, int in_error, int error_code)
{
  return adapterDebug("Not calling robot_enable, robot is not ready; isRemoteMode: " + std::to_string(remote) +
                      ", inError: " + std::to_string(in_error) + ", errorCode: " + std::to_string(error_code));
}

LogLine heldBack(int count)
{
  return adapterInfo("delay reaction (" + std::to_string(count) + ") so we can detect the robot error status");
}

const LogLine ENABLED = adapterInfo("robot_enable was called, robot ready");
const LogLine IN_ERROR = adapterDebug("Not calling robot_enable, robot is in error");
const LogLine ALREADY_DISABLED = adapterInfo("robot_disable was already called");
const LogLine RUNNING_ENABLE = programInfo("running 'robot_enable'");
const LogLine RUNNING_DISABLE = programInfo("running 'robot_disable'");

class AdapterEnable : public AdapterTest
{
protected:
  void play(const std::vector<Step>& script)
  {
    for (const Step& step : script)
    {
      SCOPED_TRACE(step.what);
      publishStatus(step.status);
      EXPECT_EQ(step.lines, adapterLines());
      EXPECT_EQ(step.calls, driver->takeCalls());
    }
  }

  // Runs an enable program and checks its response: result 0 or 1, success true whatever the
  // attempt did.
  void program(const std::string& name, const std::vector<LogLine>& lines, const std::vector<std::string>& calls)
  {
    SCOPED_TRACE("run_program " + name);
    const ProgramResult r = runProgram(name);
    EXPECT_TRUE(r.called);
    EXPECT_EQ(name == "robot_enable" ? 0 : 1, r.result);
    EXPECT_TRUE(r.success);
    EXPECT_EQ(lines, adapterLines());
    EXPECT_EQ(calls, driver->takeCalls());
  }

  void SetUp() override
  {
    AdapterTest::SetUp();
    driver.reset(new FakeDriver());
  }

  std::unique_ptr<FakeDriver> driver;
};

// control_on_startup is read once, from the master. Only the bool true, or no parameter at all,
// lets the status messages enable the robot; any other value is reported and keeps it off.
TEST_F(AdapterEnable, OnlyTrueOrNoParameterEnablesTheRobotOnStartup)
{
  auto list = [] {
    XmlRpc::XmlRpcValue value;
    value[0] = true;
    return value;
  };
  struct Case
  {
    const char* what;
    bool set;
    XmlRpc::XmlRpcValue value;
    std::string warning;  // what the Warn line names as the value; empty: no Warn line
    int reported;
  };
  const std::vector<Case> cases = {
      {"absent", false, XmlRpc::XmlRpcValue(), "", 1},
      {"true", true, XmlRpc::XmlRpcValue(true), "", 1},
      {"false", true, XmlRpc::XmlRpcValue(false), "", 0},
      {"int 0", true, XmlRpc::XmlRpcValue(0), "0 (int)", 0},
      {"int 1", true, XmlRpc::XmlRpcValue(1), "1 (int)", 0},
      {"string false", true, XmlRpc::XmlRpcValue(std::string("false")), "'false' (string)", 0},
      {"string true", true, XmlRpc::XmlRpcValue(std::string("true")), "'true' (string)", 0},
      {"double", true, XmlRpc::XmlRpcValue(1.5), "1.5 (double)", 0},
      {"list", true, list(), "{1} (list)", 0},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    ros::param::del(CONTROL_ON_STARTUP);
    if (c.set)
      ros::param::set(CONTROL_ON_STARTUP, c.value);
    startAdapter();
    std::vector<LogLine> startup;
    if (!c.warning.empty())
      startup.push_back(adapterWarn(std::string(CONTROL_ON_STARTUP) + " is not a bool: " + c.warning +
                                    "; taken as false, the robot stays off"));
    startup.push_back(adapterInfo("calling robot_enable on startup: " + std::to_string(c.reported)));
    EXPECT_EQ(startup, adapterLines());

    // More ready messages than the hold-back: the robot is enabled only where it is to be.
    for (int i = 0; i < 7; ++i)
      publishStatus(READY);
    adapterLines();
    EXPECT_EQ(c.reported ? std::vector<std::string>{"robot_enable"} : std::vector<std::string>{},
              driver->takeCalls());
    adapter_.reset();
  }
}

TEST_F(AdapterEnable, ReadyRobotIsEnabledAfterFiveHeldBackAttempts)
{
  driver->queueAnswer("robot_enable", {true, false, "servo alarm", 0});
  startAdapter();
  adapterLines();

  play({
      {"manual mode is not ready", robotStatus(1, 0, 0, 0), {notReady(0, 0, 0)}, {}},
      {"a robot that can move needs nothing", MOVING, {}, {}},
      {"unknown tri-states count as false", robotStatus(2, -1, -1, -1), {heldBack(1)}, {}},
      {"second attempt", READY, {heldBack(2)}, {}},
      {"e-stopped alone prints inError 0", robotStatus(2, 1, 0, 0, 17), {notReady(1, 0, 17)}, {}},
      {"in error", robotStatus(2, 0, 1, 0, 4711), {notReady(1, 1, 4711)}, {}},
      {"unknown mode is not ready", robotStatus(-1, 0, 0, 0, -3), {notReady(0, 0, -3)}, {}},
      {"not-ready messages left the count alone", READY, {heldBack(3)}, {}},
      {"a robot that can move leaves the count alone", MOVING, {}, {}},
      {"fourth attempt", READY, {heldBack(4)}, {}},
      {"fifth attempt", READY, {heldBack(5)}, {}},
      {"sixth attempt calls the driver, which refuses",
       READY,
       {adapterError("robot_enable failed, message servo alarm")},
       {"robot_enable"}},
      {"after a refusal the next attempt calls at once", READY, {ENABLED}, {"robot_enable"}},
      {"enabled and able to move", MOVING, {}, {}},
      {"a success reset the count", READY, {heldBack(1)}, {}},
  });
}

TEST_F(AdapterEnable, EnableProgramIsGatedByTheLastStatus)
{
  startAdapter();
  adapterLines();

  play({{"not ready", robotStatus(2, 1, 0, 0), {notReady(1, 0, 0)}, {}}});
  program("robot_enable", {RUNNING_ENABLE, IN_ERROR}, {});

  // A held-back attempt from a status message also closes the gate until the next message.
  play({{"held back", READY, {heldBack(1)}, {}}});
  program("robot_enable", {RUNNING_ENABLE, IN_ERROR}, {});

  // A ready robot that can move opens it: the program's attempt counts like any other.
  play({{"ready and able to move", MOVING, {}, {}}});
  program("robot_enable", {RUNNING_ENABLE, heldBack(2)}, {});

  play({
      {"third", READY, {heldBack(3)}, {}},
      {"fourth", READY, {heldBack(4)}, {}},
      {"fifth", READY, {heldBack(5)}, {}},
      {"enable", READY, {ENABLED}, {"robot_enable"}},
  });
}

TEST_F(AdapterEnable, RobotStaysOffUntilTheEnableProgram)
{
  ros::param::set(CONTROL_ON_STARTUP, false);
  startAdapter();
  EXPECT_EQ(std::vector<LogLine>{adapterInfo("calling robot_enable on startup: 0")}, adapterLines());

  // More ready messages than the hold-back: no attempt is made and none is counted.
  for (int i = 0; i < 7; ++i)
    play({{"ready while the robot is to stay off", READY, {}, {}}});
  program("robot_disable", {RUNNING_DISABLE, ALREADY_DISABLED}, {});

  program("robot_enable", {RUNNING_ENABLE, heldBack(1)}, {});
  play({
      {"second", READY, {heldBack(2)}, {}},
      {"third", READY, {heldBack(3)}, {}},
      {"fourth", READY, {heldBack(4)}, {}},
      {"fifth", READY, {heldBack(5)}, {}},
      {"enable", READY, {ENABLED}, {"robot_enable"}},
  });

  // Switching off: the driver refuses the program's attempt, so the next ready status tries
  // again; once it succeeded, nothing more is called.
  driver->queueAnswer("robot_disable", {true, false, "busy", 0});
  program("robot_disable", {RUNNING_DISABLE, adapterError("robot_disable failed, message busy")}, {"robot_disable"});
  play({
      {"not ready: no disable either", robotStatus(1, 0, 0, 0), {notReady(0, 0, 0)}, {}},
      {"ready: disable again", READY, {}, {"robot_disable"}},
      {"off now", READY, {}, {}},
      {"off and able to move", MOVING, {}, {}},
  });
  program("robot_disable", {RUNNING_DISABLE, ALREADY_DISABLED}, {});
}

// robot_disable() answers whether the robot is off: already, or after a successful call.
TEST_F(AdapterEnable, RobotDisableReportsWhetherTheRobotIsOff)
{
  startAdapter();
  adapterLines();
  EXPECT_TRUE(adapter_->robot_disable());
  EXPECT_EQ(std::vector<LogLine>{ALREADY_DISABLED}, adapterLines());
  EXPECT_TRUE(driver->takeCalls().empty());

  for (int i = 1; i <= 6; ++i)
    publishStatus(READY);
  EXPECT_EQ(ENABLED, adapterLines().back());
  EXPECT_EQ(std::vector<std::string>{"robot_enable"}, driver->takeCalls());

  driver->queueAnswer("robot_disable", {true, false, "busy", 0});
  EXPECT_FALSE(adapter_->robot_disable());
  EXPECT_EQ(std::vector<LogLine>{adapterError("robot_disable failed, message busy")}, adapterLines());
  EXPECT_TRUE(adapter_->robot_disable());
  EXPECT_TRUE(adapterLines().empty());
  EXPECT_EQ((std::vector<std::string>{"robot_disable", "robot_disable"}), driver->takeCalls());

  EXPECT_TRUE(adapter_->robot_disable());
  EXPECT_EQ(std::vector<LogLine>{ALREADY_DISABLED}, adapterLines());
  EXPECT_TRUE(driver->takeCalls().empty());
}

// Enable and disable calls that cannot be made or fail: logged, nothing of the node's state
// changes, and the next chance tries again.
TEST_F(AdapterEnable, FailedDriverCallsAreLoggedAndRetried)
{
  struct Case
  {
    const char* what;
    unsigned missing;            // services the driver does not offer
    FakeDriver::Answer answer;   // the answer when it does
    std::string enable_failure;  // the adapter's Error line, for robot_enable
    std::string disable_failure;
  };
  const std::vector<Case> cases = {
      {"service missing", FakeDriver::ROBOT_ENABLE | FakeDriver::ROBOT_DISABLE, {},
       "Service is not available: " + resolved("robot_enable"),
       "Service is not available: " + resolved("robot_disable")},
      {"call fails", 0, {false, true, "", 0}, "Calling ROS service failed: " + resolved("robot_enable"),
       "Calling ROS service failed: " + resolved("robot_disable")},
      {"driver refuses", 0, {true, false, "no servo", 0}, "robot_enable failed, message no servo",
       "robot_disable failed, message no servo"},
  };
  // Each part below brings the driver it needs.
  driver.reset();

  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    const std::string enable_call = (c.missing & FakeDriver::ROBOT_ENABLE) ? "" : "robot_enable";
    const std::string disable_call = (c.missing & FakeDriver::ROBOT_DISABLE) ? "" : "robot_disable";
    auto calls = [](const std::string& call) {
      return call.empty() ? std::vector<std::string>{} : std::vector<std::string>{call};
    };

    adapter_.reset();
    startAdapter();
    adapterLines();
    {
      FakeDriver failing(FakeDriver::ALL & ~c.missing);
      failing.setAnswer("robot_enable", c.answer);
      for (int i = 1; i <= 5; ++i)
      {
        publishStatus(READY);
        EXPECT_EQ(std::vector<LogLine>{heldBack(i)}, adapterLines());
      }
      EXPECT_TRUE(failing.takeCalls().empty());
      for (int i = 0; i < 2; ++i)
      {
        publishStatus(READY);
        EXPECT_EQ(std::vector<LogLine>{adapterError(c.enable_failure)}, adapterLines());
        EXPECT_EQ(calls(enable_call), failing.takeCalls());
      }
      // The robot is still taken to be off: disabling needs no call.
      const ProgramResult r = runProgram("robot_disable");
      EXPECT_TRUE(r.called && r.success);
      EXPECT_EQ((std::vector<LogLine>{RUNNING_DISABLE, ALREADY_DISABLED}), adapterLines());
      EXPECT_TRUE(failing.takeCalls().empty());
    }

    // Enable through a working driver, then switch off through the failing one.
    adapter_.reset();
    startAdapter();
    adapterLines();
    {
      FakeDriver working;
      for (int i = 1; i <= 6; ++i)
        publishStatus(READY);
      EXPECT_EQ(ENABLED, adapterLines().back());
      EXPECT_EQ(std::vector<std::string>{"robot_enable"}, working.takeCalls());
    }
    {
      FakeDriver failing(FakeDriver::ALL & ~c.missing);
      failing.setAnswer("robot_disable", c.answer);
      const ProgramResult r = runProgram("robot_disable");
      EXPECT_TRUE(r.called);
      EXPECT_EQ(1, r.result);
      EXPECT_TRUE(r.success);
      EXPECT_EQ((std::vector<LogLine>{RUNNING_DISABLE, adapterError(c.disable_failure)}), adapterLines());
      EXPECT_EQ(calls(disable_call), failing.takeCalls());

      publishStatus(READY);
      EXPECT_EQ(std::vector<LogLine>{adapterError(c.disable_failure)}, adapterLines());
      EXPECT_EQ(calls(disable_call), failing.takeCalls());

      EXPECT_FALSE(adapter_->robot_disable()) << "the robot is not known to be off";
      EXPECT_EQ(std::vector<LogLine>{adapterError(c.disable_failure)}, adapterLines());
      EXPECT_EQ(calls(disable_call), failing.takeCalls());
    }
  }
}

}  // namespace
