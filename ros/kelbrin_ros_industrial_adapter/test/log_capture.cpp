// See log_capture.h.

#include "log_capture.h"

#include <ostream>

namespace
{

const char* levelName(ros::console::Level level)
{
  switch (level)
  {
    case ros::console::levels::Debug:
      return "DEBUG";
    case ros::console::levels::Info:
      return "INFO";
    case ros::console::levels::Warn:
      return "WARN";
    case ros::console::levels::Error:
      return "ERROR";
    case ros::console::levels::Fatal:
      return "FATAL";
    default:
      return "?";
  }
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const LogLine& line)
{
  return out << "[" << levelName(line.level) << "] " << line.text;
}

LogCapture& LogCapture::instance()
{
  // Deliberately never destroyed: rosconsole may still log through it while the process exits.
  static LogCapture* capture = [] {
    ros::console::initialize();
    auto* created = new LogCapture();
    ros::console::register_appender(created);
    return created;
  }();
  return *capture;
}

void LogCapture::log(ros::console::Level level, const char* str, const char*, const char*, int)
{
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.push_back({level, str});
}

void LogCapture::clear()
{
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.clear();
}

std::vector<LogLine> LogCapture::lines() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

void LogCapture::setPackageLevel(ros::console::Level level)
{
  ros::console::initialize();  // levels cannot be set before rosconsole has set itself up
  // Spelled out rather than taken from ROSCONSOLE_DEFAULT_NAME: the name is part of what the
  // tests check.
  ros::console::set_logger_level("ros.kelbrin_ros_industrial_adapter", level);
  ros::console::notifyLoggerLevelsChanged();
}
