// Entry of the adapter's rostest gtests: the test process is a ROS node (in the namespace that
// the .test file gives it) that hosts the adapter under test and the fakes it talks to.

#include <gtest/gtest.h>

#include <ros/ros.h>

int main(int argc, char** argv)
{
  testing::InitGoogleTest(&argc, argv);
  ros::init(argc, argv, "adapter_test");
  // Keeps the node started for the whole run, whatever the tests create and drop.
  ros::NodeHandle node_handle;
  return RUN_ALL_TESTS();
}
