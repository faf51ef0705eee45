// run_program's M-register programs and its program names, against a fake robot driver.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "adapter_harness.h"

namespace
{

// Runs programs by name through the adapter's run_program service and checks the result, the
// success flag, the log lines and the register calls that reached a FakeDriver. The fixture starts
// the adapter and discards its startup lines, so each comparison sees only what its own request
// caused. Two kinds of failure are kept apart: bad input leaves the ROS call successful with
// success false, whereas a failed register call makes the ROS call itself fail. Each loop drains
// adapterLines() before its next program, because one adapter serves the whole test.
class AdapterRunProgram : public AdapterTest
{
protected:
  void SetUp() override
  {
    AdapterTest::SetUp();
    startAdapter();
    adapterLines();
  }
};

// The text does not say register: it has the same form as the line for a single I/O read.
LogLine registerRead(int value, int address)
{
  return adapterInfo("read " + std::to_string(value) + " from address " + std::to_string(address));
}

LogLine registerWritten(int value, int address)
{
  return adapterInfo("wrote " + std::to_string(value) + " to address " + std::to_string(address));
}

// The caller passes the number as the adapter prints it, which is the float's real value rather
// than the literal: 1e20f is stored as about 1.00000002e+20.
LogLine valueRefused(const std::string& printed)
{
  return programWarn("write_mreg: value " + printed + " is not a number in the 32-bit integer range");
}

// Every outcome that leaves the ROS call successful. The driver answers every read with 1234.
TEST_F(AdapterRunProgram, ProgramsAndTheirResults)
{
  // One program and everything it should cause. Empty calls means that the driver was not reached;
  // empty lines means that the adapter stayed silent, as it does for an address out of range.
  struct Case
  {
    std::string name;
    std::vector<int32_t> ints;
    std::vector<float> floats;
    std::vector<std::string> calls;
    int32_t result;
    bool success;
    std::vector<LogLine> lines;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Reads accept addresses 0 to 999 and answer -1 outside them; writes accept 0 to 559 and outside
  // them answer the truncated value, so 7.9 gives 7. A name containing both programs runs the
  // read. A write answers the 16 bits it sent: -1 becomes 65535, 65536 becomes 0, and 2147483520
  // (0x7fffff80) keeps 0xff80, which is 65408. The pair 900 and 1e20 is wrong in both parts and
  // gets the value warning, which shows that the value is checked first.
  const std::vector<Case> cases = {
      // Reads: the name matches anywhere, element 0 of int_params is the address.
      {"read_mreg", {5}, {}, {"read_mregister 5"}, 1234, true, {registerRead(1234, 5)}},
      {"read_mregister", {999, 3}, {2.5f}, {"read_mregister 999"}, 1234, true, {registerRead(1234, 999)}},
      {"my_read_mreg_program", {0}, {}, {"read_mregister 0"}, 1234, true, {registerRead(1234, 0)}},
      {"write_mreg_or_read_mreg", {7}, {1.0f}, {"read_mregister 7"}, 1234, true, {registerRead(1234, 7)}},
      {"read_mreg", {1000}, {}, {}, -1, false, {}},
      {"read_mreg", {-1}, {}, {}, -1, false, {}},
      {"read_mreg", {std::numeric_limits<int32_t>::min()}, {}, {}, -1, false, {}},
      {"read_mreg", {}, {1.0f}, {}, 0, false, {programWarn("read_mreg: no index provided")}},

      // Writes: the float is truncated toward zero and its low 16 bits are written.
      {"write_mreg", {559}, {3.9f}, {"write_mregister 559 3"}, 3, true, {registerWritten(3, 559)}},
      {"write_mregister", {0}, {-0.5f}, {"write_mregister 0 0"}, 0, true, {registerWritten(0, 0)}},
      {"write_mreg", {1, 9}, {-1.0f, 5.0f}, {"write_mregister 1 65535"}, 65535, true, {registerWritten(65535, 1)}},
      {"write_mreg", {2}, {65535.0f}, {"write_mregister 2 65535"}, 65535, true, {registerWritten(65535, 2)}},
      {"write_mreg", {3}, {65536.0f}, {"write_mregister 3 0"}, 0, true, {registerWritten(0, 3)}},
      {"write_mreg", {4}, {-65537.0f}, {"write_mregister 4 65535"}, 65535, true, {registerWritten(65535, 4)}},
      // The largest float below 2^31 (0x7fffff80) and -2^31 are still in range.
      {"write_mreg", {5}, {2147483520.0f}, {"write_mregister 5 65408"}, 65408, true, {registerWritten(65408, 5)}},
      {"write_mreg", {6}, {-2147483648.0f}, {"write_mregister 6 0"}, 0, true, {registerWritten(0, 6)}},
      {"write_mreg", {560}, {7.0f}, {}, 7, false, {}},
      {"write_mreg", {-1}, {7.9f}, {}, 7, false, {}},
      {"write_mreg", {}, {7.0f}, {}, 0, false, {programWarn("write_mreg: index not provided")}},
      {"write_mreg", {1}, {}, {}, 0, false, {programWarn("write_mreg: value not provided")}},

      // Values with no 32-bit integer are refused before the address is looked at.
      {"write_mreg", {1}, {nan}, {}, 0, false, {valueRefused("nan")}},
      {"write_mreg", {1}, {inf}, {}, 0, false, {valueRefused("inf")}},
      {"write_mreg", {1}, {-inf}, {}, 0, false, {valueRefused("-inf")}},
      {"write_mreg", {1}, {2147483648.0f}, {}, 0, false, {valueRefused("2147483648")}},
      {"write_mreg", {1}, {-2147483904.0f}, {}, 0, false, {valueRefused("-2147483904")}},
      {"write_mreg", {900}, {1e20f}, {}, 0, false, {valueRefused("1.00000002e+20")}},

      // The enable programs match only exactly.
      {"Robot_enable", {}, {}, {}, 0, false, {programWarn("unexpected program name 'Robot_enable'")}},
      {"robot_enable ", {}, {}, {}, 0, false, {programWarn("unexpected program name 'robot_enable '")}},
      {"robot_disabled", {}, {}, {}, 0, false, {programWarn("unexpected program name 'robot_disabled'")}},
      {"", {}, {}, {}, 0, false, {programWarn("unexpected program name ''")}},
      {"read_mre", {1}, {}, {}, 0, false, {programWarn("unexpected program name 'read_mre'")}},
  };

  FakeDriver driver;
  FakeDriver::Answer register_value;
  // 1234 differs from 0 and -1, the results of reads that never reach the driver, so a matching
  // result must have come from the register.
  register_value.value = 1234;
  driver.setAnswer("read_mregister", register_value);

  for (const Case& c : cases)
  {
    // Names the case in a failure message; the quotes make a trailing space or an empty name
    // visible.
    SCOPED_TRACE("'" + c.name + "' ints " + ::testing::PrintToString(c.ints) + " floats " +
                 ::testing::PrintToString(c.floats));
    const ProgramResult r = runProgram(c.name, c.ints, c.floats);
    EXPECT_TRUE(r.called);
    EXPECT_EQ(c.result, r.result);
    // Success is checked apart from the result, because the number alone is ambiguous: a write of
    // 0 succeeds with result 0, and a missing index also gives 0.
    EXPECT_EQ(c.success, r.success);
    EXPECT_EQ(c.lines, adapterLines());
    EXPECT_EQ(c.calls, driver.takeCalls());
  }
}

// A read answers the register's full 16-bit range.
TEST_F(AdapterRunProgram, ReadAnswersTheRegisterValue)
{
  FakeDriver driver;
  // 32768 and 65535 have the top bit set and would turn negative if the register were taken as a
  // signed 16-bit number on the way.
  for (int32_t value : {0, 1, 32767, 32768, 65535})
  {
    FakeDriver::Answer answer;
    answer.value = value;
    driver.setAnswer("read_mregister", answer);
    const ProgramResult r = runProgram("read_mreg", {42});
    EXPECT_TRUE(r.called);
    EXPECT_TRUE(r.success);
    EXPECT_EQ(value, r.result);
    EXPECT_EQ(std::vector<LogLine>{registerRead(value, 42)}, adapterLines());
  }
}

// A register call that cannot be made or that the driver refuses fails the caller's ROS call,
// after the adapter's Error line.
TEST_F(AdapterRunProgram, FailedRegisterCallsFailTheCall)
{
  struct Case
  {
    const char* what;
    // Leaving out a single service shows that the error names the one the program needs, while the
    // others remain available.
    unsigned services;
    FakeDriver::Answer answer;
    const char* program;
    std::vector<float> floats;
    std::vector<std::string> calls;
    std::string line;
  };
  // The expected calls tell the failures apart: a refusal or a failed handler is recorded by the
  // driver, a missing service is not. The refused write sends -1 as 65535, and its error line
  // shows that converted value.
  const std::vector<Case> cases = {
      {"read: driver refuses", FakeDriver::ALL, {true, false, "no such register", 0}, "read_mreg", {},
       {"read_mregister 12"}, "Failed to read mregister. Address 12, message no such register"},
      {"read: call fails", FakeDriver::ALL, {false, true, "", 0}, "read_mreg", {}, {"read_mregister 12"},
       "Calling ROS service failed: " + resolved("read_mregister")},
      {"read: service missing", FakeDriver::ALL & ~FakeDriver::READ_MREGISTER, {}, "read_mreg", {}, {},
       "Service is not available: " + resolved("read_mregister")},
      {"write: driver refuses", FakeDriver::ALL, {true, false, "locked", 0}, "write_mreg", {-1.0f},
       {"write_mregister 12 65535"}, "Failed to write mregister. Address 12, value 65535, message locked"},
      {"write: call fails", FakeDriver::ALL, {false, true, "", 0}, "write_mreg", {1.0f}, {"write_mregister 12 1"},
       "Calling ROS service failed: " + resolved("write_mregister")},
      {"write: service missing", FakeDriver::ALL & ~FakeDriver::WRITE_MREGISTER, {}, "write_mreg", {1.0f}, {},
       "Service is not available: " + resolved("write_mregister")},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    FakeDriver driver(c.services);
    // Both services get the case's answer, although the program uses just one of them; the list of
    // calls proves which.
    driver.setAnswer("read_mregister", c.answer);
    driver.setAnswer("write_mregister", c.answer);
    // Address 12 is valid for reads and writes, so the driver is the only cause of failure.
    const ProgramResult r = runProgram(c.program, {12}, c.floats);
    // Unlike a failed I/O point, which comes back as a status in a successful call, a failed
    // register access has no reply, so result and success are not looked at.
    EXPECT_FALSE(r.called);
    EXPECT_EQ(std::vector<LogLine>{adapterError(c.line)}, adapterLines());
    EXPECT_EQ(c.calls, driver.takeCalls());
  }

  // The node keeps nothing from a failed call.
  FakeDriver driver;
  // The same adapter, after six failures and with a new driver, must reach the service again.
  const ProgramResult r = runProgram("read_mreg", {12});
  EXPECT_TRUE(r.called);
  EXPECT_TRUE(r.success);
  EXPECT_EQ(std::vector<std::string>{"read_mregister 12"}, driver.takeCalls());
}

}  // namespace
