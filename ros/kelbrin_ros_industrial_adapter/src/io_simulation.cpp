// The handlers of the kelbrin_io_simulation node (see io_simulation.h for the behaviour).
//
// Log lines go through rosconsole's default logger of this package,
// "ros.kelbrin_ros_industrial_adapter", like every line of the package's nodes.

#include "kelbrin_ros_industrial_adapter/io_simulation.h"

#include <cstdint>
#include <limits>

#include <ros/console.h>

namespace
{

// The table key of an address: its 32 bits read as a signed number (two's complement), computed
// without relying on how the compiler converts out-of-range unsigned values.
int32_t addressKey(uint32_t address)
{
  constexpr uint32_t kSignBit = 0x80000000u;
  if (address < kSignBit)
    return static_cast<int32_t>(address);
  return static_cast<int32_t>(address - kSignBit) + std::numeric_limits<int32_t>::min();
}

}  // namespace

bool IoSimulation::ioRead(kelbrin_msgs::ReadSingleIO::Request& req,
                          kelbrin_msgs::ReadSingleIO::Response& res)
{
  // operator[] enters an address read for the first time with 0.
  res.value = io_values[addressKey(req.address)];
  res.success = !fail_mode;

  ROS_INFO_STREAM("kelbrin_io_simulation: ioRead address '" << req.address << "', value '"
                                                            << res.value << "', success: "
                                                            << (fail_mode ? 0 : 1));
  return !fail_mode;
}

bool IoSimulation::ioWrite(kelbrin_msgs::WriteSingleIO::Request& req,
                           kelbrin_msgs::WriteSingleIO::Response& res)
{
  ROS_INFO_STREAM("kelbrin_io_simulation: ioWrite address '" << req.address << "', value '"
                                                             << req.value << "', success: "
                                                             << (fail_mode ? 0 : 1));

  // Stored in fail mode too: only the caller's view of the call fails.
  io_values[addressKey(req.address)] = req.value;
  res.success = !fail_mode;
  return !fail_mode;
}

bool IoSimulation::robotEnable(std_srvs::Trigger::Request&, std_srvs::Trigger::Response& res)
{
  res.success = true;
  return true;
}

bool IoSimulation::setFailMode(std_srvs::SetBool::Request&, std_srvs::SetBool::Response& res)
{
  // The request's data is deliberately not read: every call switches the mode over.
  fail_mode = !fail_mode;
  res.success = true;
  return true;
}
