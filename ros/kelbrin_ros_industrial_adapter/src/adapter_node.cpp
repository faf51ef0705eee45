// Program entry of the node industrial_io_kelbrin_adapter: one adapter object serves the node's
// whole ROS interface until ROS shuts down (Ctrl-C is handled by roscpp).

#include <ros/ros.h>

#include "kelbrin_ros_industrial_adapter/kelbrin_ros_industrial_adapter.h"

int main(int argc, char** argv)
{
  ros::init(argc, argv, "industrial_io_kelbrin_adapter");
  KelbrinIndustrialIoAdapter adapter;
  ros::spin();
  return 0;
}
