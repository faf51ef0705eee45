// KelbrinIndustrialIoAdapter: the one object of the node industrial_io_kelbrin_adapter.
//
// The node sits between ROS clients and the PC-side robot driver nodes:
//   - it serves the ROS-Industrial I/O services industrial_io_read and industrial_io_write and
//     maps each digital I/O point (type code, 1-based index) onto one controller I/O address,
//     which it reads or writes through the driver's read_single_io / write_single_io;
//   - it serves run_program, whose programs read or write an M register through the driver's
//     read_mregister / write_mregister, or set the wish to keep the robot enabled or switched off;
//   - it follows the driver's robot_status topic and, from every message, switches the robot on
//     through robot_enable (after a few held-back attempts, so a pending error status of the
//     robot is seen first) or keeps it off through robot_disable.
//
// Every outgoing call creates its own non-persistent client, checks once that the service exists
// (no waiting), calls it synchronously without a time-out and drops the client. All callbacks run
// one at a time on the single thread of ros::spin(), so the members need no lock.
//
// Log lines go through rosconsole under the package's logger "ros.kelbrin_ros_industrial_adapter".

#ifndef KELBRIN_ROS_INDUSTRIAL_ADAPTER_KELBRIN_ROS_INDUSTRIAL_ADAPTER_H
#define KELBRIN_ROS_INDUSTRIAL_ADAPTER_KELBRIN_ROS_INDUSTRIAL_ADAPTER_H

#include <cstdint>
#include <string>

#include <ros/ros.h>

#include <extra_industrial_msgs/RunProgram.h>
#include <industrial_msgs/IORead.h>
#include <industrial_msgs/IOWrite.h>
#include <industrial_msgs/RobotStatus.h>

class KelbrinIndustrialIoAdapter
{
public:
  // The I/O type codes of a ROS-Industrial I/O point that the node handles.
  static constexpr int32_t IO_TYPE_DIGITAL_INPUT = 1;
  static constexpr int32_t IO_TYPE_DIGITAL_OUTPUT = 2;

  // Status of one I/O result.
  static constexpr int32_t IO_STATUS_DONE = 1;
  static constexpr int32_t IO_STATUS_FAILED = 2;

  // Highest M register that read_mreg may read, and that write_mreg may write.
  static constexpr uint32_t MREG_READ_MAX = 999;
  static constexpr uint32_t MREG_WRITE_MAX = 559;

  // Maps the 1-based index of an I/O point onto a controller address: every run of 8 indices
  // fills the first 8 addresses of a block of 10 (index 1 -> base, 8 -> base + 7, 9 -> base + 10).
  // A negative index maps too (the division truncates toward zero, the remainder keeps the sign of
  // the index). Returns false, leaving `address` untouched, when the index is 0 or when the address
  // would not fit in a 32-bit signed integer; the computation itself never overflows.
  static bool ioIndexToAddress(int32_t base, int32_t index, int32_t& address);

  // Advertises the three services, reads control_on_startup and subscribes robot_status.
  KelbrinIndustrialIoAdapter();

  // Members are released in reverse order of declaration: the subscription first, then the
  // three servers, the node handle last.
  ~KelbrinIndustrialIoAdapter() = default;

  KelbrinIndustrialIoAdapter(const KelbrinIndustrialIoAdapter&) = delete;
  KelbrinIndustrialIoAdapter& operator=(const KelbrinIndustrialIoAdapter&) = delete;

  // Callback of robot_status: decides from one status message whether to enable, to disable or
  // to do nothing. Catches every std::exception and logs it.
  void robotStatusUpdate(const industrial_msgs::RobotStatus& status);

  // Calls the driver's robot_enable unless the robot is in error or the attempt is held back.
  // True only when the driver answered with success.
  bool robot_enable();

  // Calls the driver's robot_disable unless the node already took the robot to be off.
  // True when the robot is off (already, or after a successful call); false when the call was
  // not possible or the driver refused.
  bool robot_disable();

  // Handler of run_program. Always returns true; the outcome is in `result` and `success`.
  // An exception from the M-register calls leaves it, which fails the caller's call.
  bool runProgram(extra_industrial_msgs::RunProgram::Request& req,
                  extra_industrial_msgs::RunProgram::Response& res);

  // Reads M register `address` (0 to 999): its 16-bit value, or -1 for a rejected address.
  // Throws std::runtime_error when the driver's read does not succeed.
  int32_t readMRegister(int32_t address);

  // Writes M register `address` (0 to 559): true when the driver confirmed, false for a
  // rejected address. Throws std::runtime_error when the driver's write does not succeed.
  bool writeMRegister(int32_t address, uint16_t value);

  // Handlers of industrial_io_read and industrial_io_write: one digital point per request.
  // They fail the ROS call for more than one point, for index 0 and for a type code they do not
  // handle. Otherwise the one result carries the controller address and status 1 (done) or 2
  // (failed); a point whose index has no 32-bit address fails with address 0 and no driver call.
  bool ioRead(industrial_msgs::IORead::Request& req, industrial_msgs::IORead::Response& res);
  bool ioWrite(industrial_msgs::IOWrite::Request& req, industrial_msgs::IOWrite::Response& res);

  // Reads one digital signal: true when the driver's value is not 0.
  // Throws std::runtime_error when the read does not succeed.
  bool readDigitalIO(uint32_t address);

  // Writes one digital output. Throws std::runtime_error when the write does not succeed.
  void writeDigitalOutput(uint32_t address, bool value);

private:
  // What became of one outgoing service call.
  enum class CallOutcome
  {
    Missing,   // the service does not exist (logged)
    Failed,    // the call failed or its answer could not be read (logged)
    Answered,  // the driver answered; the caller looks at its success flag
  };

  // One outgoing call of service `name` with a fresh non-persistent client; logs the missing
  // service or the failed call with the resolved service name.
  template <class Service>
  CallOutcome callService(const std::string& name, Service& srv);

  // For the I/O and M-register operations: throws std::runtime_error unless the driver answered.
  static void throwUnlessAnswered(CallOutcome outcome);

  ros::NodeHandle node_handle;
  ros::ServiceServer io_read_server;
  ros::ServiceServer io_write_server;
  ros::ServiceServer run_program_server;
  ros::Subscriber robot_status_subscriber;

  // While true, robot_enable() makes no call. Every status message sets it anew.
  bool robot_in_error;
  // Enable attempts held back since start or since the last successful enable.
  int32_t enable_delay_count;
  // The node takes the robot to be switched off.
  bool robot_disabled;
  // 0: keep the robot enabled; any other value: leave it switched off.
  int32_t desired_state;
  // Controller addresses of digital input 1 and digital output 1.
  int32_t input_base_address;
  int32_t output_base_address;
};

#endif  // KELBRIN_ROS_INDUSTRIAL_ADAPTER_KELBRIN_ROS_INDUSTRIAL_ADAPTER_H
