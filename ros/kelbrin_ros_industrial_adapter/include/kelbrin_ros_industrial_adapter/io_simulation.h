// IoSimulation: the state and the service handlers of the kelbrin_io_simulation node.
//
// The node stands in for the robot driver nodes where no robot is connected. It answers their
// single-I/O services (read_single_io, write_single_io) from a table of simulated signal values,
// their enable service (robot_enable) with success, and offers set_fail_mode, which flips the
// node into a mode where both I/O services fail as ROS calls.
//
// The table maps a controller address to its value. It starts empty and only grows: a write
// stores any 32-bit value, a read of an address never written enters it with 0. The key is the
// request's unsigned 32-bit address taken as a signed 32-bit number; the mapping is one to one,
// so every address keeps an entry of its own.
//
// In fail mode the handlers still do their work (a read enters its address, a write stores its
// value) but return false, so roscpp fails the caller's call and the response never reaches it.
//
// All handlers run on the node's single spin thread, so the members need no lock. The node handle
// and the service servers belong to the program entry (kelbrin_io_simulation.cpp), not to this
// class.

#ifndef KELBRIN_ROS_INDUSTRIAL_ADAPTER_IO_SIMULATION_H
#define KELBRIN_ROS_INDUSTRIAL_ADAPTER_IO_SIMULATION_H

#include <cstdint>
#include <map>

#include <kelbrin_msgs/ReadSingleIO.h>
#include <kelbrin_msgs/WriteSingleIO.h>
#include <std_srvs/SetBool.h>
#include <std_srvs/Trigger.h>

class IoSimulation
{
public:
  IoSimulation() = default;

  // read_single_io: answers the stored value of the address (0 if never written), with success
  // unless in fail mode. Logs one Info line.
  bool ioRead(kelbrin_msgs::ReadSingleIO::Request& req, kelbrin_msgs::ReadSingleIO::Response& res);

  // write_single_io: stores the value for the address (in fail mode too), with success unless
  // in fail mode. Logs one Info line.
  bool ioWrite(kelbrin_msgs::WriteSingleIO::Request& req,
               kelbrin_msgs::WriteSingleIO::Response& res);

  // robot_enable: always succeeds; changes nothing and logs nothing.
  bool robotEnable(std_srvs::Trigger::Request& req, std_srvs::Trigger::Response& res);

  // set_fail_mode: flips fail mode whatever the request asks for, and always succeeds.
  bool setFailMode(std_srvs::SetBool::Request& req, std_srvs::SetBool::Response& res);

private:
  std::map<int32_t, int32_t> io_values;
  bool fail_mode = false;
};

#endif  // KELBRIN_ROS_INDUSTRIAL_ADAPTER_IO_SIMULATION_H
