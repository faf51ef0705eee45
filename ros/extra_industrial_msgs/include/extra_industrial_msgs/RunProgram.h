// The service type extra_industrial_msgs/RunProgram, declared by hand.
//
// Nodes and clients already in the field identify this service by an md5 sum that no definition
// text of ours reproduces. So the request and the response are generated as ordinary messages
// (msg/RunProgramRequest.msg, msg/RunProgramResponse.msg) and this header binds them into a
// service exactly as the message generator lays a service out: a struct with the Request and
// Response types, and the service traits (md5 sum and data type) for the service and for both
// halves. The traits below carry the identity that the deployed nodes use.

#ifndef EXTRA_INDUSTRIAL_MSGS_MESSAGE_RUNPROGRAM_H
#define EXTRA_INDUSTRIAL_MSGS_MESSAGE_RUNPROGRAM_H

#include <ros/service_traits.h>

#include <extra_industrial_msgs/RunProgramRequest.h>
#include <extra_industrial_msgs/RunProgramResponse.h>

namespace extra_industrial_msgs
{

struct RunProgram
{
  typedef RunProgramRequest Request;
  typedef RunProgramResponse Response;
  Request request;
  Response response;

  typedef Request RequestType;
  typedef Response ResponseType;
};  // struct RunProgram

}  // namespace extra_industrial_msgs

namespace ros
{
namespace service_traits
{

template <>
struct MD5Sum< ::extra_industrial_msgs::RunProgram>
{
  static const char* value()
  {
    return "96eb68cb6241c29c6a3ca9ea93eed300";
  }

  static const char* value(const ::extra_industrial_msgs::RunProgram&)
  {
    return value();
  }
};

template <>
struct DataType< ::extra_industrial_msgs::RunProgram>
{
  static const char* value()
  {
    return "extra_industrial_msgs/RunProgram";
  }

  static const char* value(const ::extra_industrial_msgs::RunProgram&)
  {
    return value();
  }
};

// roscpp looks the service identity up through the request and response types too (when a
// server is advertised with a handler, or a call is made with a request and a response), so
// both halves answer with the service's own md5 sum and data type.
template <>
struct MD5Sum< ::extra_industrial_msgs::RunProgramRequest>
{
  static const char* value()
  {
    return MD5Sum< ::extra_industrial_msgs::RunProgram>::value();
  }

  static const char* value(const ::extra_industrial_msgs::RunProgramRequest&)
  {
    return value();
  }
};

template <>
struct DataType< ::extra_industrial_msgs::RunProgramRequest>
{
  static const char* value()
  {
    return DataType< ::extra_industrial_msgs::RunProgram>::value();
  }

  static const char* value(const ::extra_industrial_msgs::RunProgramRequest&)
  {
    return value();
  }
};

template <>
struct MD5Sum< ::extra_industrial_msgs::RunProgramResponse>
{
  static const char* value()
  {
    return MD5Sum< ::extra_industrial_msgs::RunProgram>::value();
  }

  static const char* value(const ::extra_industrial_msgs::RunProgramResponse&)
  {
    return value();
  }
};

template <>
struct DataType< ::extra_industrial_msgs::RunProgramResponse>
{
  static const char* value()
  {
    return DataType< ::extra_industrial_msgs::RunProgram>::value();
  }

  static const char* value(const ::extra_industrial_msgs::RunProgramResponse&)
  {
    return value();
  }
};

}  // namespace service_traits
}  // namespace ros

#endif  // EXTRA_INDUSTRIAL_MSGS_MESSAGE_RUNPROGRAM_H
