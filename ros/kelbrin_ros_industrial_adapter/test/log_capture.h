// LogCapture: collects the lines that this process logs through rosconsole, for tests that check
// a log line as behaviour.
//
// It is one rosconsole appender per process, registered on first use and never removed:
// rosconsole keeps track of only the most recently registered appender for removal, and roscpp
// registers its own (the /rosout publisher) when a node starts, so removing ours could detach
// roscpp's. Tests clear() it where they start looking.
//
// The appender sees every line that passes its logger's level. The package logger
// "ros.kelbrin_ros_industrial_adapter" is at Info by default; setPackageLevel() lowers or raises
// it (for example to Debug to see the Debug lines, or to Warn to show that a line belongs to
// that logger).
//
// Do not list the loggers with ros::console::get_loggers in a test: with the Debian build of
// rosconsole and log4cxx, a level change after that call crashes the process.

#ifndef KELBRIN_ROS_INDUSTRIAL_ADAPTER_TEST_LOG_CAPTURE_H
#define KELBRIN_ROS_INDUSTRIAL_ADAPTER_TEST_LOG_CAPTURE_H

#include <mutex>
#include <string>
#include <vector>

#include <ros/console.h>

struct LogLine
{
  ros::console::Level level;
  std::string text;

  bool operator==(const LogLine& other) const
  {
    return level == other.level && text == other.text;
  }
};

// Prints a line as "[LEVEL] text" in test failure messages.
std::ostream& operator<<(std::ostream& out, const LogLine& line);

class LogCapture : public ros::console::LogAppender
{
public:
  static LogCapture& instance();

  void log(ros::console::Level level, const char* str, const char* file, const char* function,
           int line) override;

  void clear();
  std::vector<LogLine> lines() const;

  // Sets the level of the logger that the package's nodes log under.
  static void setPackageLevel(ros::console::Level level);

private:
  LogCapture() = default;

  mutable std::mutex mutex_;
  std::vector<LogLine> lines_;
};

#endif  // KELBRIN_ROS_INDUSTRIAL_ADAPTER_TEST_LOG_CAPTURE_H
