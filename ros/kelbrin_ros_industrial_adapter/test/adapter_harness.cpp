// See adapter_harness.h.

#include "adapter_harness.h"

#include <chrono>

namespace
{

// Test support that stands between the tests and the running adapter: a fake robot driver offers
// the driver's services, and a gtest fixture feeds the adapter status messages and programs. The
// driver answers on its own spinner thread, while the fixture runs the global callback queue on
// the test thread, so driver state shared by the two is guarded by a mutex. A test starts the
// adapter first, then publishes a status or runs a program, and then takes the log lines and
// driver calls that caused. Taking them also empties the record, so each check sees only what is
// new since the last one.
const std::string ADAPTER_PREFIX = "[IO Kelbrin adapter]: ";
// Differs from the other prefix right after "adapter", where "::" replaces "]"; adapterLines()
// relies on the part they share.
const std::string PROGRAM_PREFIX = "[IO Kelbrin adapter::runProgram] ";

// Far beyond anything a working exchange on the loopback takes.
constexpr std::chrono::seconds DEADLINE(20);

}  // namespace

// ---------------------------------------------------------------------------------------------
// FakeDriver

FakeDriver::FakeDriver(unsigned services) : node_handle_(""), spinner_(1, &queue_)
{
  // Must come before the services are advertised, because each one is bound to the queue its node
  // handle has at that moment. On the global queue, a request made from inside an adapter callback
  // would wait for the very thread that is blocked on it.
  node_handle_.setCallbackQueue(&queue_);
  // A service whose bit is missing is never advertised, so callers find no such service at all,
  // unlike one that answers with a refusal.
  if (services & ROBOT_ENABLE)
    servers_.push_back(node_handle_.advertiseService("robot_enable", &FakeDriver::robotEnable, this));
  if (services & ROBOT_DISABLE)
    servers_.push_back(node_handle_.advertiseService("robot_disable", &FakeDriver::robotDisable, this));
  if (services & READ_SINGLE_IO)
    servers_.push_back(node_handle_.advertiseService("read_single_io", &FakeDriver::readSingleIo, this));
  if (services & WRITE_SINGLE_IO)
    servers_.push_back(node_handle_.advertiseService("write_single_io", &FakeDriver::writeSingleIo, this));
  if (services & READ_MREGISTER)
    servers_.push_back(node_handle_.advertiseService("read_mregister", &FakeDriver::readMRegister, this));
  if (services & WRITE_MREGISTER)
    servers_.push_back(node_handle_.advertiseService("write_mregister", &FakeDriver::writeMRegister, this));
  spinner_.start();
}

FakeDriver::~FakeDriver()
{
  // Withdraw the services while the spinner still runs, then stop it; stop() joins the thread, so
  // no handler touches the members during their destruction.
  for (ros::ServiceServer& server : servers_)
    server.shutdown();
  spinner_.stop();
}

// The standing answer is given again and again, whenever no queued answer is left for the service.
void FakeDriver::setAnswer(const std::string& service, const Answer& answer)
{
  std::lock_guard<std::mutex> lock(mutex_);
  standing_[service] = answer;
}

// A queued answer is used for one call, in the order queued, and takes precedence over the
// standing one.
void FakeDriver::queueAnswer(const std::string& service, const Answer& answer)
{
  std::lock_guard<std::mutex> lock(mutex_);
  queued_[service].push_back(answer);
}

std::vector<std::string> FakeDriver::takeCalls()
{
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> calls;
  calls.swap(calls_);
  return calls;
}

// Records the call even when the answer will be a refusal or a failure. With one refusal queued
// for robot_enable, the first call gets the refusal and the second gets the standing answer, which
// is a default Answer if none was set.
FakeDriver::Answer FakeDriver::next(const std::string& service, const std::string& call)
{
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.push_back(call);
  std::deque<Answer>& queue = queued_[service];
  if (queue.empty())
    return standing_[service];
  // Copied before pop_front() destroys the element; the handler then uses its copy without the
  // lock.
  const Answer answer = queue.front();
  queue.pop_front();
  return answer;
}

bool FakeDriver::robotEnable(std_srvs::Trigger::Request&, std_srvs::Trigger::Response& res)
{
  const Answer answer = next("robot_enable", "robot_enable");
  res.success = answer.success;
  res.message = answer.message;
  // Returning false makes the caller's service call itself fail, so success and message count only
  // when handled is true.
  return answer.handled;
}

bool FakeDriver::robotDisable(std_srvs::Trigger::Request&, std_srvs::Trigger::Response& res)
{
  const Answer answer = next("robot_disable", "robot_disable");
  res.success = answer.success;
  res.message = answer.message;
  return answer.handled;
}

bool FakeDriver::readSingleIo(kelbrin_msgs::ReadSingleIO::Request& req, kelbrin_msgs::ReadSingleIO::Response& res)
{
  // The argument becomes part of the recorded text: reading address 7 is listed as "read_single_io
  // 7".
  const Answer answer = next("read_single_io", "read_single_io " + std::to_string(req.address));
  res.success = answer.success;
  res.message = answer.message;
  res.value = answer.value;
  return answer.handled;
}

bool FakeDriver::writeSingleIo(kelbrin_msgs::WriteSingleIO::Request& req,
                               kelbrin_msgs::WriteSingleIO::Response& res)
{
  const Answer answer =
      next("write_single_io", "write_single_io " + std::to_string(req.address) + " " + std::to_string(req.value));
  res.success = answer.success;
  res.message = answer.message;
  return answer.handled;
}

bool FakeDriver::readMRegister(kelbrin_msgs::ReadMRegister::Request& req, kelbrin_msgs::ReadMRegister::Response& res)
{
  const Answer answer = next("read_mregister", "read_mregister " + std::to_string(req.address));
  res.success = answer.success;
  res.message = answer.message;
  // The register field has 16 bits, so whole numbers from 0 to 65535 pass unchanged and 65536
  // would arrive as 0.
  res.value = static_cast<uint16_t>(answer.value);
  return answer.handled;
}

bool FakeDriver::writeMRegister(kelbrin_msgs::WriteMRegister::Request& req,
                                kelbrin_msgs::WriteMRegister::Response& res)
{
  const Answer answer =
      next("write_mregister", "write_mregister " + std::to_string(req.address) + " " + std::to_string(req.value));
  res.success = answer.success;
  res.message = answer.message;
  return answer.handled;
}

// ---------------------------------------------------------------------------------------------
// AdapterTest

const char AdapterTest::CONTROL_ON_STARTUP[] = "/robot_description_manipulators/manipulator/control_on_startup";

void AdapterTest::SetUp()
{
  // The parameter server outlives a test, so a leftover value would decide how the next adapter
  // starts.
  ros::param::del(CONTROL_ON_STARTUP);
  LogCapture::setPackageLevel(ros::console::levels::Debug);
  status_publisher_ = node_handle_.advertise<industrial_msgs::RobotStatus>("robot_status", 10);
  LogCapture::instance().clear();
}

void AdapterTest::TearDown()
{
  probe_subscriber_.shutdown();
  adapter_.reset();
  status_publisher_.shutdown();
  // Nothing queued for this test's objects may run in the next one.
  ros::getGlobalCallbackQueue()->clear();
  ros::param::del(CONTROL_ON_STARTUP);
  LogCapture::setPackageLevel(ros::console::levels::Info);
}

void AdapterTest::startAdapter()
{
  probe_subscriber_.shutdown();
  // The old adapter must release the service names before the new one takes them.
  adapter_.reset();
  adapter_.reset(new KelbrinIndustrialIoAdapter());
  // Subscribed after the adapter is built: roscpp queues one topic's callbacks in subscription
  // order, so the count rises only after the adapter's own callback has run.
  probe_subscriber_ = node_handle_.subscribe<industrial_msgs::RobotStatus>(
      "robot_status", 10, [this](const industrial_msgs::RobotStatus::ConstPtr&) { ++statuses_seen_; });
}

// Runs the callbacks on the calling thread until done() holds, testing it before the clock. The
// deadline is checked only between rounds, so it can't interrupt a callback that blocks.
void AdapterTest::spinUntil(const std::function<bool()>& done)
{
  const auto deadline = std::chrono::steady_clock::now() + DEADLINE;
  ros::CallbackQueue* queue = ros::getGlobalCallbackQueue();
  while (!done())
  {
    if (std::chrono::steady_clock::now() > deadline)
    {
      // Not fatal: the test is marked failed, but the caller carries on after the wait.
      ADD_FAILURE() << "gave up waiting";
      return;
    }
    // The short wait avoids a busy loop on an empty queue and still lets done() be polled
    // regularly.
    queue->callAvailable(ros::WallDuration(0.01));
  }
}

void AdapterTest::publishStatus(const industrial_msgs::RobotStatus& status)
{
  // The publisher and the two subscriptions must be connected before the message goes out.
  spinUntil([this] { return status_publisher_.getNumSubscribers() > 0; });
  // The count runs on across adapter restarts, so the target is relative: with 4 seen, wait for
  // the 5th.
  const unsigned expected = statuses_seen_ + 1;
  status_publisher_.publish(status);
  spinUntil([&] { return statuses_seen_ >= expected; });
  EXPECT_EQ(expected, statuses_seen_) << "one message, one callback";
}

AdapterTest::ProgramResult AdapterTest::runProgram(const std::string& name, const std::vector<int32_t>& ints,
                                                   const std::vector<float>& floats)
{
  extra_industrial_msgs::RunProgram srv;
  srv.request.program_name = name;
  for (int32_t value : ints)
  {
    extra_industrial_msgs::IntParam param;
    param.name = "int";
    param.value = value;
    srv.request.int_params.push_back(param);
  }
  for (float value : floats)
  {
    extra_industrial_msgs::FloatParam param;
    param.name = "float";
    param.value = value;
    srv.request.float_params.push_back(param);
  }
  // Values the handler must overwrite where it sets them.
  srv.response.result = -12345;
  srv.response.success = false;
  const bool called = callAdapter("run_program", srv);
  // roscpp stores a message bool as uint8_t, which braces would reject as a narrowing conversion.
  return {called, srv.response.result, static_cast<bool>(srv.response.success)};
}

// Lines from other sources are dropped along with the rest, so a call whose result is ignored
// gives the next check a fresh start.
std::vector<LogLine> AdapterTest::adapterLines()
{
  std::vector<LogLine> all = LogCapture::instance().lines();
  LogCapture::instance().clear();
  std::vector<LogLine> mine;
  for (const LogLine& line : all)
  {
    // 19 is the length of "[IO Kelbrin adapter", which matches both prefixes; a shorter line
    // compares unequal.
    if (line.text.compare(0, 19, "[IO Kelbrin adapter") == 0)
      mine.push_back(line);
  }
  return mine;
}

// ---------------------------------------------------------------------------------------------

industrial_msgs::RobotStatus robotStatus(int8_t mode, int8_t e_stopped, int8_t in_error, int8_t motion_possible,
                                         int32_t error_code)
{
  industrial_msgs::RobotStatus status;
  status.mode.val = mode;
  status.e_stopped.val = e_stopped;
  status.in_error.val = in_error;
  status.motion_possible.val = motion_possible;
  // Fields the adapter does not read, set to values that would mislead if it did.
  status.drives_powered.val = 0;
  status.in_motion.val = 1;
  status.error_code = error_code;
  return status;
}

std::string resolved(const std::string& name)
{
  // In namespace /cell, "robot_enable" becomes "/cell/robot_enable", so expected error lines hold
  // in whatever namespace the test runs.
  return ros::names::resolve(name);
}

LogLine adapterDebug(const std::string& text)
{
  return {ros::console::levels::Debug, ADAPTER_PREFIX + text};
}

LogLine adapterInfo(const std::string& text)
{
  return {ros::console::levels::Info, ADAPTER_PREFIX + text};
}

LogLine adapterWarn(const std::string& text)
{
  return {ros::console::levels::Warn, ADAPTER_PREFIX + text};
}

LogLine adapterError(const std::string& text)
{
  return {ros::console::levels::Error, ADAPTER_PREFIX + text};
}

LogLine programInfo(const std::string& text)
{
  return {ros::console::levels::Info, PROGRAM_PREFIX + text};
}

LogLine programWarn(const std::string& text)
{
  return {ros::console::levels::Warn, PROGRAM_PREFIX + text};
}
