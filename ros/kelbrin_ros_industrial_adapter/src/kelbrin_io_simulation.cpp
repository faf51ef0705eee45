// kelbrin_io_simulation: stands in for the robot driver nodes' single-I/O and enable services
// where no robot is connected, so that industrial_io_kelbrin_adapter runs unchanged against it.
//
// Serves, in the node's namespace: read_single_io, write_single_io (kelbrin_msgs), robot_enable
// (std_srvs/Trigger) and set_fail_mode (std_srvs/SetBool). The behaviour is in IoSimulation;
// this entry only wires it to ROS and spins one thread until ROS shuts down.

#include <ros/ros.h>

#include "kelbrin_ros_industrial_adapter/io_simulation.h"

int main(int argc, char** argv)
{
  ros::init(argc, argv, "kelbrin_io_simulation");

  IoSimulation simulation;
  ros::NodeHandle node_handle("");

  // Declared in advertising order, so they are released in the reverse order before the handle.
  ros::ServiceServer read_server =
      node_handle.advertiseService("read_single_io", &IoSimulation::ioRead, &simulation);
  ros::ServiceServer write_server =
      node_handle.advertiseService("write_single_io", &IoSimulation::ioWrite, &simulation);
  ros::ServiceServer enable_server =
      node_handle.advertiseService("robot_enable", &IoSimulation::robotEnable, &simulation);
  ros::ServiceServer fail_mode_server =
      node_handle.advertiseService("set_fail_mode", &IoSimulation::setFailMode, &simulation);

  ros::spin();
  return 0;
}
