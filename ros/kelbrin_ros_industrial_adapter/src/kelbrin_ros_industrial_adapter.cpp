// The adapter node's behaviour: enable logic from robot_status, the run_program programs and the
// ROS-Industrial I/O services, each on top of one synchronous call of a robot driver service.
//
// Enable logic. desired_state is the wish (0 keep enabled, else keep off), robot_disabled the
// node's belief about the robot, enable_delay_count the number of enable attempts held back and
// robot_in_error the gate of robot_enable(). A ready robot (remote mode, not e-stopped, not in
// error) that should be enabled and cannot move gets five held-back attempts, logged with the
// counts 1 to 5, before the sixth calls robot_enable, so that an error status following the ready
// one is seen before the robot is switched on. Only a successful enable resets the count. Tri-state fields count as true only when positive, so unknown (-1)
// counts as false.
//
// Failures of the driver calls: robot_enable and robot_disable log them and report false; the
// I/O and M-register operations log them and throw std::runtime_error. The I/O handlers turn the
// exception into status 2 of the point; run_program lets it fail the caller's call.

#include "kelbrin_ros_industrial_adapter/kelbrin_ros_industrial_adapter.h"

#include <exception>
#include <sstream>
#include <stdexcept>

#include <kelbrin_msgs/ReadMRegister.h>
#include <kelbrin_msgs/ReadSingleIO.h>
#include <kelbrin_msgs/WriteMRegister.h>
#include <kelbrin_msgs/WriteSingleIO.h>
#include <std_srvs/Trigger.h>

namespace
{
// The mode value of a robot in remote (automatic) mode, the only mode that counts as ready.
constexpr int8_t ROBOT_MODE_REMOTE = 2;

// How many enable attempts are held back before robot_enable is called.
constexpr int32_t ENABLE_HOLD_BACK = 5;

const char CONTROL_ON_STARTUP_PARAM[] = "/robot_description_manipulators/manipulator/control_on_startup";

// A parameter value as a log line names it: its text (a string in quotes) and its type.
std::string describeParam(XmlRpc::XmlRpcValue& value)
{
  std::ostringstream text;
  switch (value.getType())
  {
    case XmlRpc::XmlRpcValue::TypeString:
      text << "'" << static_cast<std::string&>(value) << "' (string)";
      break;
    case XmlRpc::XmlRpcValue::TypeInt:
      text << static_cast<int&>(value) << " (int)";
      break;
    case XmlRpc::XmlRpcValue::TypeDouble:
      text << static_cast<double&>(value) << " (double)";
      break;
    case XmlRpc::XmlRpcValue::TypeArray:
      text << value << " (list)";
      break;
    case XmlRpc::XmlRpcValue::TypeStruct:
      text << value << " (dictionary)";
      break;
    default:
      text << value;
      break;
  }
  return text.str();
}

// A tri-state value counts as true only when positive.
bool triStateTrue(int8_t value)
{
  return value > 0;
}
}  // namespace

bool KelbrinIndustrialIoAdapter::ioIndexToAddress(int32_t base, int32_t index, int32_t& address)
{
  if (index == 0)
    return false;
  // 64-bit arithmetic cannot overflow here: |n| <= 2^31, so |10 * (n / 8)| < 2^32.
  const int64_t n = static_cast<int64_t>(index) - 1;
  const int64_t wide = static_cast<int64_t>(base) + 10 * (n / 8) + (n % 8);
  if (wide < INT32_MIN || wide > INT32_MAX)
    return false;
  address = static_cast<int32_t>(wide);
  return true;
}

KelbrinIndustrialIoAdapter::KelbrinIndustrialIoAdapter()
  : node_handle("", ros::M_string())
  , robot_in_error(true)
  , enable_delay_count(0)
  , robot_disabled(true)
  , desired_state(0)
  , input_base_address(10)
  , output_base_address(10010)
{
  io_read_server = node_handle.advertiseService("industrial_io_read", &KelbrinIndustrialIoAdapter::ioRead, this);
  io_write_server = node_handle.advertiseService("industrial_io_write", &KelbrinIndustrialIoAdapter::ioWrite, this);
  run_program_server = node_handle.advertiseService("run_program", &KelbrinIndustrialIoAdapter::runProgram, this);

  // The parameter is absolute and global to the master. Absent, the robot is kept enabled. A
  // value that is not a bool (0, "false", a typo in a robot description) must never switch a
  // robot on: it is reported and taken as false.
  bool control_on_startup = true;
  if (ros::param::has(CONTROL_ON_STARTUP_PARAM))
  {
    XmlRpc::XmlRpcValue value;
    const bool read = ros::param::get(CONTROL_ON_STARTUP_PARAM, value);
    if (read && value.getType() == XmlRpc::XmlRpcValue::TypeBoolean)
    {
      control_on_startup = static_cast<bool>(value);
    }
    else
    {
      ROS_WARN("[IO Kelbrin adapter]: %s is not a bool: %s; taken as false, the robot stays off",
               CONTROL_ON_STARTUP_PARAM, read ? describeParam(value).c_str() : "it could not be read");
      control_on_startup = false;
    }
  }
  ROS_INFO("[IO Kelbrin adapter]: calling robot_enable on startup: %d", control_on_startup ? 1 : 0);
  desired_state = (control_on_startup ? 1 : 0) - 1;

  robot_status_subscriber =
      node_handle.subscribe("robot_status", 1, &KelbrinIndustrialIoAdapter::robotStatusUpdate, this);
}

template <class Service>
KelbrinIndustrialIoAdapter::CallOutcome KelbrinIndustrialIoAdapter::callService(const std::string& name,
                                                                                Service& srv)
{
  ros::ServiceClient client = node_handle.serviceClient<Service>(name, false, ros::M_string());
  if (!client.exists())
  {
    ROS_ERROR("[IO Kelbrin adapter]: Service is not available: %s", client.getService().c_str());
    return CallOutcome::Missing;
  }
  if (!client.call(srv))
  {
    ROS_ERROR("[IO Kelbrin adapter]: Calling ROS service failed: %s", client.getService().c_str());
    return CallOutcome::Failed;
  }
  return CallOutcome::Answered;
}

void KelbrinIndustrialIoAdapter::throwUnlessAnswered(CallOutcome outcome)
{
  if (outcome == CallOutcome::Missing)
    throw std::runtime_error("ROS service is not available");
  if (outcome == CallOutcome::Failed)
    throw std::runtime_error("Calling ROS service failed");
}

void KelbrinIndustrialIoAdapter::robotStatusUpdate(const industrial_msgs::RobotStatus& status)
{
  try
  {
    robot_in_error = triStateTrue(status.in_error.val);
    const bool remote_mode = status.mode.val == ROBOT_MODE_REMOTE;
    const bool ready = remote_mode && !triStateTrue(status.e_stopped.val) && !triStateTrue(status.in_error.val);
    if (!ready)
    {
      robot_in_error = true;
      ROS_DEBUG("[IO Kelbrin adapter]: Not calling robot_enable, robot is not ready; isRemoteMode: %d, inError: "
                "%d, errorCode: %d",
                remote_mode ? 1 : 0, triStateTrue(status.in_error.val) ? 1 : 0, status.error_code);
      return;
    }

    if (desired_state != 0)
    {
      if (!robot_disabled)
        robot_disable();
      return;
    }

    if (triStateTrue(status.motion_possible.val))
      return;
    if (!robot_enable())
      robot_in_error = true;
  }
  catch (const std::exception& e)
  {
    ROS_ERROR_STREAM("[IO Kelbrin adapter]: caught exception in robotStatusUpdate: " << e.what());
  }
}

bool KelbrinIndustrialIoAdapter::robot_enable()
{
  if (robot_in_error)
  {
    ROS_DEBUG("[IO Kelbrin adapter]: Not calling robot_enable, robot is in error");
    return false;
  }
  if (enable_delay_count < ENABLE_HOLD_BACK)
  {
    ++enable_delay_count;
    ROS_INFO("[IO Kelbrin adapter]: delay reaction (%d) so we can detect the robot error status", enable_delay_count);
    return false;
  }

  std_srvs::Trigger srv;
  if (callService("robot_enable", srv) != CallOutcome::Answered)
    return false;
  if (!srv.response.success)
  {
    ROS_ERROR_STREAM("[IO Kelbrin adapter]: robot_enable failed, message " << srv.response.message);
    return false;
  }
  ROS_INFO("[IO Kelbrin adapter]: robot_enable was called, robot ready");
  enable_delay_count = 0;
  robot_disabled = false;
  return true;
}

bool KelbrinIndustrialIoAdapter::robot_disable()
{
  if (robot_disabled)
  {
    ROS_INFO("[IO Kelbrin adapter]: robot_disable was already called");
    return true;
  }

  std_srvs::Trigger srv;
  if (callService("robot_disable", srv) != CallOutcome::Answered)
    return false;
  if (!srv.response.success)
  {
    ROS_ERROR_STREAM("[IO Kelbrin adapter]: robot_disable failed, message " << srv.response.message);
    return false;
  }
  robot_disabled = true;
  return true;
}

bool KelbrinIndustrialIoAdapter::runProgram(extra_industrial_msgs::RunProgram::Request& req,
                                            extra_industrial_msgs::RunProgram::Response& res)
{
  const std::string& name = req.program_name;
  res.success = true;

  // The M-register programs match anywhere in the name, the enable programs only exactly.
  if (name.find("read_mreg") != std::string::npos)
  {
    if (req.int_params.empty())
    {
      ROS_WARN("[IO Kelbrin adapter::runProgram] read_mreg: no index provided");
      res.success = false;
    }
    else
    {
      res.result = readMRegister(req.int_params[0].value);
      res.success = res.result != -1;
    }
  }
  else if (name.find("write_mreg") != std::string::npos)
  {
    if (req.int_params.empty())
    {
      ROS_WARN("[IO Kelbrin adapter::runProgram] write_mreg: index not provided");
      res.success = false;
    }
    else if (req.float_params.empty())
    {
      ROS_WARN("[IO Kelbrin adapter::runProgram] write_mreg: value not provided");
      res.success = false;
    }
    else
    {
      const float value = req.float_params[0].value;
      // Truncation toward zero is defined only for values inside the 32-bit range (NaN fails both
      // comparisons); anything else is refused rather than written as an arbitrary register value.
      if (!(value >= -2147483648.0f && value < 2147483648.0f))
      {
        ROS_WARN("[IO Kelbrin adapter::runProgram] write_mreg: value %.10g is not a number in the 32-bit integer range",
                 static_cast<double>(value));
        res.result = 0;
        res.success = false;
      }
      else
      {
        // The register keeps the low 16 bits, so -1.0 writes 65535 and 65536.0 writes 0.
        const uint16_t word = static_cast<uint16_t>(static_cast<uint32_t>(static_cast<int32_t>(value)) & 0xFFFFu);
        res.result = word;
        res.success = writeMRegister(req.int_params[0].value, word);
      }
    }
  }
  else if (name == "robot_enable")
  {
    ROS_INFO_STREAM("[IO Kelbrin adapter::runProgram] running '" << name << "'");
    desired_state = 0;
    robot_enable();
    res.result = desired_state;
  }
  else if (name == "robot_disable")
  {
    ROS_INFO_STREAM("[IO Kelbrin adapter::runProgram] running '" << name << "'");
    desired_state = 1;
    robot_disable();
    res.result = desired_state;
  }
  else
  {
    ROS_WARN_STREAM("[IO Kelbrin adapter::runProgram] unexpected program name '" << name << "'");
    res.success = false;
  }
  return true;
}

int32_t KelbrinIndustrialIoAdapter::readMRegister(int32_t address)
{
  // Tested as unsigned, so a negative address is rejected too.
  if (static_cast<uint32_t>(address) > MREG_READ_MAX)
    return -1;

  kelbrin_msgs::ReadMRegister srv;
  srv.request.address = static_cast<uint32_t>(address);
  throwUnlessAnswered(callService("read_mregister", srv));
  if (!srv.response.success)
  {
    ROS_ERROR_STREAM("[IO Kelbrin adapter]: Failed to read mregister. Address " << address << ", message "
                                                                                << srv.response.message);
    throw std::runtime_error("Failed to read mregister");
  }
  const int32_t value = srv.response.value;
  ROS_INFO("[IO Kelbrin adapter]: read %d from address %d", value, address);
  return value;
}

bool KelbrinIndustrialIoAdapter::writeMRegister(int32_t address, uint16_t value)
{
  if (static_cast<uint32_t>(address) > MREG_WRITE_MAX)
    return false;

  kelbrin_msgs::WriteMRegister srv;
  srv.request.address = static_cast<uint32_t>(address);
  srv.request.value = value;
  throwUnlessAnswered(callService("write_mregister", srv));
  if (!srv.response.success)
  {
    ROS_ERROR_STREAM("[IO Kelbrin adapter]: Failed to write mregister. Address "
                     << address << ", value " << static_cast<unsigned>(value) << ", message " << srv.response.message);
    throw std::runtime_error("Failed to write mregister");
  }
  ROS_INFO("[IO Kelbrin adapter]: wrote %d to address %d", static_cast<int>(value), address);
  return true;
}

bool KelbrinIndustrialIoAdapter::ioRead(industrial_msgs::IORead::Request& req, industrial_msgs::IORead::Response& res)
{
  if (req.items.size() > 1)
  {
    ROS_ERROR("[IO Kelbrin adapter]: Reading mulitple I/Os not supported. Please request only exactly one I/O per "
              "request.");
    return false;
  }
  if (req.items.empty())
    return true;

  const industrial_msgs::IOReadRequestItem& point = req.items[0];
  if (point.index == 0)
    return false;
  if (point.type != IO_TYPE_DIGITAL_INPUT && point.type != IO_TYPE_DIGITAL_OUTPUT)
  {
    ROS_ERROR("[IO Kelbrin adapter]: IoRead does not support requested type (%d)", point.type);
    return false;
  }

  industrial_msgs::IOReadReplyItem result;
  result.type = point.type;
  result.index = 0;
  result.result = IO_STATUS_FAILED;
  result.value = 0;
  const int32_t base = point.type == IO_TYPE_DIGITAL_OUTPUT ? output_base_address : input_base_address;
  int32_t address = 0;
  if (!ioIndexToAddress(base, point.index, address))
  {
    ROS_ERROR("[IO Kelbrin adapter]: I/O index %d has no controller address", point.index);
  }
  else
  {
    result.index = address;
    try
    {
      result.value = readDigitalIO(static_cast<uint32_t>(address)) ? 1 : 0;
      result.result = IO_STATUS_DONE;
    }
    catch (const std::exception&)
    {
      // readDigitalIO has logged the cause.
    }
  }
  res.items.assign(1, result);
  return true;
}

bool KelbrinIndustrialIoAdapter::ioWrite(industrial_msgs::IOWrite::Request& req, industrial_msgs::IOWrite::Response& res)
{
  if (req.items.size() > 1)
  {
    ROS_ERROR("[IO Kelbrin adapter]: Writing mulitple I/Os not supported. Please request only exactly one I/O per "
              "request.");
    return false;
  }
  if (req.items.empty())
    return true;

  const industrial_msgs::IOWriteRequestItem& point = req.items[0];
  if (point.index == 0)
    return false;
  if (point.type != IO_TYPE_DIGITAL_OUTPUT)
  {
    ROS_ERROR("[IO Kelbrin adapter]: IoWrite only supports digital outputs (%d). Requested type: %d",
              IO_TYPE_DIGITAL_OUTPUT, point.type);
    return false;
  }

  industrial_msgs::IOWriteReplyItem result;
  result.type = IO_TYPE_DIGITAL_OUTPUT;
  result.index = 0;
  result.result = IO_STATUS_FAILED;
  int32_t address = 0;
  if (!ioIndexToAddress(output_base_address, point.index, address))
  {
    ROS_ERROR("[IO Kelbrin adapter]: I/O index %d has no controller address", point.index);
  }
  else
  {
    result.index = address;
    try
    {
      writeDigitalOutput(static_cast<uint32_t>(address), point.value != 0);
      result.result = IO_STATUS_DONE;
    }
    catch (const std::exception&)
    {
      // writeDigitalOutput has logged the cause.
    }
  }
  res.items.assign(1, result);
  return true;
}

bool KelbrinIndustrialIoAdapter::readDigitalIO(uint32_t address)
{
  kelbrin_msgs::ReadSingleIO srv;
  srv.request.address = address;
  throwUnlessAnswered(callService("read_single_io", srv));
  if (!srv.response.success)
  {
    ROS_ERROR_STREAM("[IO Kelbrin adapter]: Failed to get digital IO. Address " << address << ", message "
                                                                                << srv.response.message);
    throw std::runtime_error("Failed to get digital IO");
  }
  const bool on = srv.response.value != 0;
  ROS_INFO("[IO Kelbrin adapter]: read %d from address %d", on ? 1 : 0, static_cast<int32_t>(address));
  return on;
}

void KelbrinIndustrialIoAdapter::writeDigitalOutput(uint32_t address, bool value)
{
  kelbrin_msgs::WriteSingleIO srv;
  srv.request.address = address;
  srv.request.value = value ? 1 : 0;
  throwUnlessAnswered(callService("write_single_io", srv));
  if (!srv.response.success)
  {
    ROS_ERROR_STREAM("[IO Kelbrin adapter]: Failed to set digital ouput. Address "
                     << address << ", value " << (value ? 1 : 0) << ", message " << srv.response.message);
    throw std::runtime_error("Failed to set digital output");
  }
  ROS_INFO("[IO Kelbrin adapter]: wrote %d to address %d", value ? 1 : 0, static_cast<int32_t>(address));
}
