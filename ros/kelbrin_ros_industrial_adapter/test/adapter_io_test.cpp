// industrial_io_read and industrial_io_write against a fake robot driver: the index to address
// mapping, the requests the adapter refuses, and driver failures turned into status 2.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "adapter_harness.h"

namespace
{

// Checks the adapter's I/O services from both ends at once: the reply a caller gets, the calls a
// FakeDriver recorded and the adapter's log lines are compared as exact lists. The fixture starts
// the adapter and empties its log; read() and write() then pack points into a request and send it
// through callAdapter(), which runs the adapter's callbacks on the test thread. One adapter serves
// all cases of a test, so adapterLines() and takeCalls() have to be drained between comparisons,
// or leftovers show up in the next one.
constexpr int32_t INPUT = 1;
constexpr int32_t OUTPUT = 2;
// Status codes in a reply item's result field. They are separate from the outcome of the ROS call:
// a point can come back FAILED while the call itself succeeds.
constexpr int32_t DONE = 1;
constexpr int32_t FAILED = 2;
constexpr int32_t I32_MAX = std::numeric_limits<int32_t>::max();
constexpr int32_t I32_MIN = std::numeric_limits<int32_t>::min();

// Leaves the driver to each test, because some cases choose which services exist.
class AdapterIo : public AdapterTest
{
protected:
  void SetUp() override
  {
    AdapterTest::SetUp();
    startAdapter();
    // Drops whatever the adapter logged while starting, so a test's first adapterLines() holds
    // only lines caused by its own requests.
    adapterLines();
  }

  // Outcome of one read request. When called is false the tests look at nothing else, since a
  // failed ROS call delivers no reply.
  struct Read
  {
    bool called;
    std::vector<industrial_msgs::IOReadReplyItem> items;
  };
  // Each pair is type, then index. The number of points is not checked here, so a test can send
  // none or two and see how the adapter reacts.
  Read read(const std::vector<std::pair<int32_t, int32_t>>& points)
  {
    industrial_msgs::IORead srv;
    for (const auto& point : points)
    {
      industrial_msgs::IOReadRequestItem item;
      item.type = point.first;
      item.index = point.second;
      srv.request.items.push_back(item);
    }
    const bool called = callAdapter("industrial_io_read", srv);
    return {called, srv.response.items};
  }

  struct Write
  {
    bool called;
    std::vector<industrial_msgs::IOWriteReplyItem> items;
  };
  // Takes whole request items, unlike read(), because a write point also carries a value; point()
  // builds them.
  Write write(const std::vector<industrial_msgs::IOWriteRequestItem>& points)
  {
    industrial_msgs::IOWrite srv;
    srv.request.items = points;
    const bool called = callAdapter("industrial_io_write", srv);
    return {called, srv.response.items};
  }
};

industrial_msgs::IOWriteRequestItem point(int32_t type, int32_t index, int32_t value)
{
  industrial_msgs::IOWriteRequestItem item;
  item.type = type;
  item.index = index;
  item.value = value;
  return item;
}

// The reply's index field carries the controller address, not the index that was asked for: input
// 1 comes back with index 10.
industrial_msgs::IOReadReplyItem readResult(int32_t type, int32_t address, int32_t status, int32_t value)
{
  industrial_msgs::IOReadReplyItem item;
  item.type = type;
  item.index = address;
  item.result = status;
  item.value = value;
  return item;
}

// The type is fixed to OUTPUT because a write request of another type fails as a whole and yields
// no reply item to compare.
industrial_msgs::IOWriteReplyItem writeResult(int32_t address, int32_t status)
{
  industrial_msgs::IOWriteReplyItem item;
  item.type = OUTPUT;
  item.index = address;
  item.result = status;
  return item;
}

// The line names the requested index, as there is no address to show. Reads and writes log the
// same text.
LogLine noAddress(int32_t index)
{
  return adapterError("I/O index " + std::to_string(index) + " has no controller address");
}

// Points come in groups of eight, and each group starts ten addresses after the one before. With
// offset = index - 1, the address is base + offset / 8 * 10 + offset % 8, where the base is 10 for
// inputs and 10010 for outputs. Input 9 has offset 8, so it is 10 + 10 + 0 = 20; output 65 has
// offset 64, so it is 10010 + 80 = 10090.
TEST_F(AdapterIo, ReadMapsTheIndexOntoAControllerAddress)
{
  struct Case
  {
    int32_t type;
    int32_t index;
    // What the driver answers. The reply and the log line reduce it to 0 or 1, so 7 and -1 both
    // come back as 1.
    int32_t driver_value;
    // The driver sees the address as unsigned, while the reply and the log line show it signed:
    // -2147483647 arrives there as 2147483649.
    std::string call;
    industrial_msgs::IOReadReplyItem result;
    std::string line;
  };
  // Division truncates toward zero for negative offsets too. Output -8 has offset -9, which gives
  // quotient -1 and remainder -1, so the address is 10010 - 10 - 1 = 9999. At the upper edge,
  // input 1717986912 has quotient 214748363 and remainder 7, which gives 2147483630 + 7 + 10 =
  // 2147483647.
  const std::vector<Case> cases = {
      {INPUT, 1, 0, "read_single_io 10", readResult(INPUT, 10, DONE, 0), "read 0 from address 10"},
      {OUTPUT, 1, 1, "read_single_io 10010", readResult(OUTPUT, 10010, DONE, 1), "read 1 from address 10010"},
      {INPUT, 8, 7, "read_single_io 17", readResult(INPUT, 17, DONE, 1), "read 1 from address 17"},
      {INPUT, 9, -1, "read_single_io 20", readResult(INPUT, 20, DONE, 1), "read 1 from address 20"},
      {INPUT, 17, 0, "read_single_io 30", readResult(INPUT, 30, DONE, 0), "read 0 from address 30"},
      {OUTPUT, 65, 1, "read_single_io 10090", readResult(OUTPUT, 10090, DONE, 1), "read 1 from address 10090"},
      // Negative indices count down from the base, the remainder keeping its sign.
      {INPUT, -1, 1, "read_single_io 8", readResult(INPUT, 8, DONE, 1), "read 1 from address 8"},
      {OUTPUT, -8, 0, "read_single_io 9999", readResult(OUTPUT, 9999, DONE, 0), "read 0 from address 9999"},
      // The last indices whose address still fits in 32 bits.
      {INPUT, 1717986912, 1, "read_single_io 2147483647", readResult(INPUT, I32_MAX, DONE, 1),
       "read 1 from address 2147483647"},
      {OUTPUT, 1717978912, 0, "read_single_io 2147483647", readResult(OUTPUT, I32_MAX, DONE, 0),
       "read 0 from address 2147483647"},
      {INPUT, -1717986926, 1, "read_single_io 2147483649", readResult(INPUT, -2147483647, DONE, 1),
       "read 1 from address -2147483647"},
  };

  FakeDriver driver;
  for (const Case& c : cases)
  {
    SCOPED_TRACE("type " + std::to_string(c.type) + " index " + std::to_string(c.index));
    FakeDriver::Answer answer;
    answer.value = c.driver_value;
    driver.setAnswer("read_single_io", answer);
    const Read r = read({{c.type, c.index}});
    EXPECT_TRUE(r.called);
    // Comparing whole lists also checks that exactly one item came back, and likewise one driver
    // call and one log line below.
    EXPECT_EQ(std::vector<industrial_msgs::IOReadReplyItem>{c.result}, r.items);
    EXPECT_EQ(std::vector<std::string>{c.call}, driver.takeCalls());
    EXPECT_EQ(std::vector<LogLine>{adapterInfo(c.line)}, adapterLines());
  }
}

// Any nonzero value is sent as 1, including negative ones, and the log line shows the value sent
// rather than the one requested.
TEST_F(AdapterIo, WriteSendsOneOrZeroToTheOutputAddress)
{
  struct Case
  {
    int32_t index;
    int32_t value;
    std::string call;
    int32_t address;
    std::string line;
  };
  // Addresses follow the same rule as for reads: output -9 has offset -10, quotient -1 and
  // remainder -2, so it lands on 10010 - 10 - 2 = 9998.
  const std::vector<Case> cases = {
      {17, 5, "write_single_io 10030 1", 10030, "wrote 1 to address 10030"},
      {1, 0, "write_single_io 10010 0", 10010, "wrote 0 to address 10010"},
      {1, -1, "write_single_io 10010 1", 10010, "wrote 1 to address 10010"},
      {8, 1, "write_single_io 10017 1", 10017, "wrote 1 to address 10017"},
      {9, I32_MIN, "write_single_io 10020 1", 10020, "wrote 1 to address 10020"},
      {-9, 1, "write_single_io 9998 1", 9998, "wrote 1 to address 9998"},
      {1717978912, 1, "write_single_io 2147483647 1", I32_MAX, "wrote 1 to address 2147483647"},
  };

  FakeDriver driver;
  for (const Case& c : cases)
  {
    SCOPED_TRACE("index " + std::to_string(c.index) + " value " + std::to_string(c.value));
    const Write w = write({point(OUTPUT, c.index, c.value)});
    EXPECT_TRUE(w.called);
    EXPECT_EQ(std::vector<industrial_msgs::IOWriteReplyItem>{writeResult(c.address, DONE)}, w.items);
    EXPECT_EQ(std::vector<std::string>{c.call}, driver.takeCalls());
    EXPECT_EQ(std::vector<LogLine>{adapterInfo(c.line)}, adapterLines());
  }
}

// An index whose address leaves the 32-bit range fails its point, without a driver call.
TEST_F(AdapterIo, IndexWithoutAddressFailsThePoint)
{
  struct Case
  {
    int32_t type;
    int32_t index;
  };
  // The first entry for each type and direction is one step past the last index that fits. Input
  // 1717986913 starts a new group at 2147483640 + 10 = 2147483650, above the maximum; input
  // -1717986927 gives -2147483660 + 10 = -2147483650, below the minimum. For I32_MIN even index -
  // 1 no longer fits in 32 bits.
  const std::vector<Case> cases = {
      {INPUT, 1717986913}, {INPUT, -1717986927}, {INPUT, I32_MAX},   {INPUT, I32_MIN},
      {OUTPUT, 1717978913}, {OUTPUT, I32_MAX}, {OUTPUT, I32_MIN},
  };

  FakeDriver driver;
  for (const Case& c : cases)
  {
    SCOPED_TRACE("type " + std::to_string(c.type) + " index " + std::to_string(c.index));
    const Read r = read({{c.type, c.index}});
    EXPECT_TRUE(r.called);
    // A point without an address reports address 0 and value 0 but keeps its type.
    EXPECT_EQ(std::vector<industrial_msgs::IOReadReplyItem>{readResult(c.type, 0, FAILED, 0)}, r.items);
    EXPECT_EQ(std::vector<LogLine>{noAddress(c.index)}, adapterLines());

    // Only outputs can be written, so input indices are tried with a read alone.
    if (c.type == OUTPUT)
    {
      const Write w = write({point(OUTPUT, c.index, 1)});
      EXPECT_TRUE(w.called);
      EXPECT_EQ(std::vector<industrial_msgs::IOWriteReplyItem>{writeResult(0, FAILED)}, w.items);
      EXPECT_EQ(std::vector<LogLine>{noAddress(c.index)}, adapterLines());
    }
    // The driver offers all its services here, so an empty list means that the adapter stopped
    // before calling, not that there was nothing to call.
    EXPECT_TRUE(driver.takeCalls().empty());
  }
}

// Requests the handlers refuse or answer without a driver call.
TEST_F(AdapterIo, RefusedAndEmptyRequests)
{
  FakeDriver driver;

  // Both points would be valid on their own, so their number is the only ground for the refusal.
  // Nothing is done for the first point either, as the driver check at the end shows.
  const Read two_reads = read({{INPUT, 1}, {INPUT, 2}});
  EXPECT_FALSE(two_reads.called);
  EXPECT_EQ(std::vector<LogLine>{adapterError(
                "Reading mulitple I/Os not supported. Please request only exactly one I/O per request.")},
            adapterLines());

  const Write two_writes = write({point(OUTPUT, 1, 1), point(OUTPUT, 2, 1)});
  EXPECT_FALSE(two_writes.called);
  EXPECT_EQ(std::vector<LogLine>{adapterError(
                "Writing mulitple I/Os not supported. Please request only exactly one I/O per request.")},
            adapterLines());

  // An empty request is no error: the call succeeds with an empty reply and logs nothing.
  const Read no_read = read({});
  EXPECT_TRUE(no_read.called);
  EXPECT_TRUE(no_read.items.empty());
  const Write no_write = write({});
  EXPECT_TRUE(no_write.called);
  EXPECT_TRUE(no_write.items.empty());
  EXPECT_TRUE(adapterLines().empty());

  // Index 0 is refused silently, before the type code is looked at.
  for (int32_t type : {INPUT, OUTPUT, 3})
  {
    // Type 3 shows the order of the checks: with index 0 it logs nothing, while with index 1 below
    // it gets an error line about the type.
    SCOPED_TRACE("index 0, type " + std::to_string(type));
    EXPECT_FALSE(read({{type, 0}}).called);
    EXPECT_FALSE(write({point(type, 0, 1)}).called);
    EXPECT_TRUE(adapterLines().empty());
  }

  for (int32_t type : {0, 3, -1, I32_MIN})
  {
    SCOPED_TRACE("read type " + std::to_string(type));
    EXPECT_FALSE(read({{type, 1}}).called);
    EXPECT_EQ(std::vector<LogLine>{adapterError("IoRead does not support requested type (" + std::to_string(type) +
                                                ")")},
              adapterLines());
  }
  // INPUT is refused here although reads accept it.
  for (int32_t type : {INPUT, 0, 3})
  {
    SCOPED_TRACE("write type " + std::to_string(type));
    EXPECT_FALSE(write({point(type, 1, 1)}).called);
    EXPECT_EQ(std::vector<LogLine>{adapterError("IoWrite only supports digital outputs (2). Requested type: " +
                                                std::to_string(type))},
              adapterLines());
  }
  // Calls pile up in the driver until they are taken, so this one check covers every request
  // above.
  EXPECT_TRUE(driver.takeCalls().empty());
}

// Whatever goes wrong with the driver call fails the point with status 2; the ROS call succeeds.
TEST_F(AdapterIo, DriverFailuresFailThePoint)
{
  struct Case
  {
    const char* what;
    unsigned services;
    // The fields are handled, success, message and value. The failing answers carry value 1 on
    // purpose: the reply must still say 0, so a failed read never passes on the driver's value.
    FakeDriver::Answer answer;
    std::string read_line;
    std::string write_line;
  };
  const std::vector<Case> cases = {
      {"driver refuses", FakeDriver::ALL, {true, false, "offline", 1},
       "Failed to get digital IO. Address 10, message offline",
       "Failed to set digital ouput. Address 10010, value 1, message offline"},
      {"call fails", FakeDriver::ALL, {false, true, "", 1}, "Calling ROS service failed: " + resolved("read_single_io"),
       "Calling ROS service failed: " + resolved("write_single_io")},
      {"services missing", 0, {}, "Service is not available: " + resolved("read_single_io"),
       "Service is not available: " + resolved("write_single_io")},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    // A fresh driver per case, destroyed at the end of the pass, so the services on offer are
    // exactly those the case names.
    FakeDriver driver(c.services);
    driver.setAnswer("read_single_io", c.answer);
    driver.setAnswer("write_single_io", c.answer);

    const Read r = read({{INPUT, 1}});
    EXPECT_TRUE(r.called);
    EXPECT_EQ(std::vector<industrial_msgs::IOReadReplyItem>{readResult(INPUT, 10, FAILED, 0)}, r.items);
    EXPECT_EQ(std::vector<LogLine>{adapterError(c.read_line)}, adapterLines());

    const Write w = write({point(OUTPUT, 1, 7)});
    EXPECT_TRUE(w.called);
    EXPECT_EQ(std::vector<industrial_msgs::IOWriteReplyItem>{writeResult(10010, FAILED)}, w.items);
    EXPECT_EQ(std::vector<LogLine>{adapterError(c.write_line)}, adapterLines());

    // A call that the handler fails is still recorded, so both cases with services expect the two
    // calls. The requested 7 has already become 1 in the write.
    const std::vector<std::string> calls =
        c.services ? std::vector<std::string>{"read_single_io 10", "write_single_io 10010 1"}
                   : std::vector<std::string>{};
    EXPECT_EQ(calls, driver.takeCalls());
  }

  // The failure message shows an address beyond the signed range as unsigned.
  FakeDriver driver;
  driver.setAnswer("read_single_io", {true, false, "no such signal", 0});
  driver.setAnswer("write_single_io", {true, false, "no such signal", 0});
  // The same address appears in two forms: signed in the reply's index and unsigned in the error
  // line.
  const Read r = read({{INPUT, -1717986926}});
  EXPECT_EQ(std::vector<industrial_msgs::IOReadReplyItem>{readResult(INPUT, -2147483647, FAILED, 0)}, r.items);
  const Write w = write({point(OUTPUT, -1, 0)});
  EXPECT_EQ(std::vector<industrial_msgs::IOWriteReplyItem>{writeResult(10008, FAILED)}, w.items);
  // The log was not drained between the two requests, so both lines are expected, in order. The
  // extra parentheses keep the macro from splitting the list at its comma.
  EXPECT_EQ((std::vector<LogLine>{
                adapterError("Failed to get digital IO. Address 2147483649, message no such signal"),
                adapterError("Failed to set digital ouput. Address 10008, value 0, message no such signal")}),
            adapterLines());
}

}  // namespace
