// The identities and wire layouts of the types the nodes use.
//
// ROS connects a client to a server only when both present the same md5 sum for the service, so
// every type must present exactly the sum that the deployed robot driver nodes and ROS clients
// use. The sums of our own message packages come from their definition texts (a changed field,
// type or constant changes them); RunProgram's comes from its hand-written header. The wire
// layouts check the field order and widths that the sums cannot show for RunProgram.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <ros/message_traits.h>
#include <ros/serialization.h>
#include <ros/service_traits.h>

#include <extra_industrial_msgs/RunProgram.h>
#include <industrial_msgs/IORead.h>
#include <industrial_msgs/IOWrite.h>
#include <industrial_msgs/RobotStatus.h>
#include <kelbrin_msgs/ReadMRegister.h>
#include <kelbrin_msgs/ReadSingleIO.h>
#include <kelbrin_msgs/WriteMRegister.h>
#include <kelbrin_msgs/WriteSingleIO.h>
#include <std_srvs/SetBool.h>
#include <std_srvs/Trigger.h>

namespace
{

// Checks that the service and message types present fixed names and md5 sums, and that they
// serialize to fixed sizes and byte orders. One table of expected identities serves both the C++
// traits, gathered by identityOf, and the Python modules, queried through a child process. The
// wire tests serialize small messages and compare them with sizes or bytes worked out by hand.
// Everything runs without a ROS master, because traits and serialization are plain library code.
struct ServiceIdentity
{
  std::string md5;
  std::string type;
  std::string request_type;
  std::string response_type;
  // What roscpp uses when a server is advertised with a handler taking (Request&, Response&):
  // the service traits of the request type.
  std::string md5_via_request;
  std::string type_via_request;
  // A response type has to lead back to the same service sum as the request type.
  std::string md5_via_response;
};

// Collects every route to a service's identity, so one loop can compare them all with a table row.
template <class Service>
ServiceIdentity identityOf()
{
  using Request = typename Service::Request;
  using Response = typename Service::Response;
  // The order must follow the fields of ServiceIdentity: all of them are strings, so a swapped
  // pair would still compile.
  return {ros::service_traits::md5sum<Service>(),
          ros::service_traits::datatype<Service>(),
          ros::message_traits::datatype<Request>(),
          ros::message_traits::datatype<Response>(),
          ros::service_traits::md5sum<Request>(),
          ros::service_traits::datatype<Request>(),
          ros::service_traits::md5sum<Response>()};
}

// One expected identity; the request and response names are derived from type by adding a suffix.
struct Published
{
  const char* type;
  const char* md5;
};

// The sums that the deployed nodes and clients use.
const std::vector<Published> kPublishedServices = {
    {"extra_industrial_msgs/RunProgram", "96eb68cb6241c29c6a3ca9ea93eed300"},
    {"kelbrin_msgs/ReadSingleIO", "46cc8843a2b05da36149122d04a523ad"},
    {"kelbrin_msgs/WriteSingleIO", "615ffdbac96f4fdce6e76dce79d5f3b5"},
    {"kelbrin_msgs/ReadMRegister", "a3d35ac86126c0934861b8c43f69c8b8"},
    {"kelbrin_msgs/WriteMRegister", "6b8bb3bb740ab645ad65c2abec91e614"},
    {"industrial_msgs/IORead", "bd2367f09cac2793dc06527f7bb59c8b"},
    {"industrial_msgs/IOWrite", "bd29f8232ebe2c1c87ae73b90d94cba0"},
    {"std_srvs/Trigger", "937c9679a518e3a18d831e57125ea522"},
    {"std_srvs/SetBool", "09fb03525b03e7ea1fd3992bafd87e16"},
};
// Kept out of the table because a message has no request or response half, and Python finds it
// under msg instead of srv.
const Published kPublishedRobotStatus = {"industrial_msgs/RobotStatus",
                                         "b733cb45a38101840b75c4c0d6093d19"};

TEST(ServiceTypes, EveryServicePresentsItsPublishedIdentity)
{
  // In the order of kPublishedServices.
  const std::vector<ServiceIdentity> actual = {
      identityOf<extra_industrial_msgs::RunProgram>(), identityOf<kelbrin_msgs::ReadSingleIO>(),
      identityOf<kelbrin_msgs::WriteSingleIO>(),       identityOf<kelbrin_msgs::ReadMRegister>(),
      identityOf<kelbrin_msgs::WriteMRegister>(),      identityOf<industrial_msgs::IORead>(),
      identityOf<industrial_msgs::IOWrite>(),          identityOf<std_srvs::Trigger>(),
      identityOf<std_srvs::SetBool>(),
  };
  // Has to be fatal, since the loop below indexes both lists with the same i.
  ASSERT_EQ(kPublishedServices.size(), actual.size());

  for (size_t i = 0; i < actual.size(); ++i)
  {
    const Published& row = kPublishedServices[i];
    const ServiceIdentity& id = actual[i];
    SCOPED_TRACE(row.type);
    EXPECT_EQ(row.md5, id.md5);
    EXPECT_EQ(row.type, id.type);
    EXPECT_EQ(std::string(row.type) + "Request", id.request_type);
    EXPECT_EQ(std::string(row.type) + "Response", id.response_type);
    EXPECT_EQ(row.md5, id.md5_via_request);
    EXPECT_EQ(row.type, id.type_via_request);
    EXPECT_EQ(row.md5, id.md5_via_response);
  }
}

TEST(ServiceTypes, RobotStatusPresentsItsPublishedIdentity)
{
  // The traits return C strings here. Without the std::string, EXPECT_EQ would compare two
  // pointers instead of the text.
  EXPECT_EQ(kPublishedRobotStatus.md5,
            std::string(ros::message_traits::md5sum<industrial_msgs::RobotStatus>()));
  EXPECT_EQ(kPublishedRobotStatus.type,
            std::string(ros::message_traits::datatype<industrial_msgs::RobotStatus>()));
}

// Python clients (rospy, the rosservice command) take the identities from the Python modules of
// the same packages; RunProgram's is declared by hand there too.
TEST(ServiceTypes, PythonModulesPresentTheSameIdentities)
{
  // The shell passes the program as one single-quoted word, so the Python text must not contain a
  // single quote. The words after it arrive in sys.argv[1:]: "srv:std_srvs/Trigger" imports
  // std_srvs.srv and looks up Trigger there.
  std::string command =
      "/usr/bin/python3 -c '"
      "import importlib, sys\n"
      "for kind, full in (a.split(\":\") for a in sys.argv[1:]):\n"
      "    pkg, name = full.split(\"/\")\n"
      "    c = getattr(importlib.import_module(pkg + \".\" + kind), name)\n"
      "    if kind == \"srv\":\n"
      "        print(c._type, c._md5sum, c._request_class._type, c._response_class._type)\n"
      "    else:\n"
      "        print(c._type, c._md5sum)\n"
      "'";
  std::string expected;
  for (const Published& row : kPublishedServices)
  {
    // Each row adds one argument and one expected line, in the same order, because the script
    // prints in argument order.
    command += std::string(" srv:") + row.type;
    expected += std::string(row.type) + " " + row.md5 + " " + row.type + "Request " + row.type +
                "Response\n";
  }
  command += std::string(" msg:") + kPublishedRobotStatus.type;
  expected += std::string(kPublishedRobotStatus.type) + " " + kPublishedRobotStatus.md5 + "\n";

  // Standard error is merged in so that a Python traceback appears in the failure message.
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  ASSERT_NE(nullptr, pipe);
  std::string output;
  char buffer[256];
  size_t n;
  // Reads to the end before pclose, so the child can finish writing its output.
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
    output.append(buffer, n);
  // pclose returns a wait status; 0 means a normal exit with code 0, while an uncaught Python
  // exception gives a nonzero one.
  EXPECT_EQ(0, pclose(pipe)) << output;
  EXPECT_EQ(expected, output);
}

// Serializes into a buffer of exactly the computed length, so the bytes returned are the message
// as sent, without spare room.
template <class M>
std::vector<uint8_t> wireBytes(const M& message)
{
  std::vector<uint8_t> bytes(ros::serialization::serializationLength(message));
  ros::serialization::OStream stream(bytes.data(), static_cast<uint32_t>(bytes.size()));
  ros::serialization::serialize(stream, message);
  return bytes;
}

// Little-endian helpers for building expected byte sequences.
void put32(std::vector<uint8_t>& out, uint32_t v)
{
  // Lowest byte first: 0x3fc00000 becomes 00 00 c0 3f.
  for (int i = 0; i < 4; ++i)
    out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A string travels as a 32-bit byte count and then its characters, with no terminator: "p" takes
// five bytes, 01 00 00 00 70.
void putString(std::vector<uint8_t>& out, const std::string& s)
{
  put32(out, static_cast<uint32_t>(s.size()));
  out.insert(out.end(), s.begin(), s.end());
}

TEST(ServiceTypes, WireSizesOfTheOwnTypes)
{
  using namespace ros::serialization;

  extra_industrial_msgs::RunProgram::Request run_request;
  run_request.program_name = "read_mreg";
  // Nine 4-byte counts, one for the name and eight for the lists, make 36; the letters of
  // "read_mreg" add 9.
  EXPECT_EQ(36u + 9u, serializationLength(run_request)) << "name, then eight empty lists";
  // A 4-byte result and a 1-byte success flag.
  EXPECT_EQ(5u, serializationLength(extra_industrial_msgs::RunProgram::Response()));

  extra_industrial_msgs::IntParam int_param;
  int_param.name = "a";
  // Name count 4, one letter, and a 4-byte value.
  EXPECT_EQ(9u, serializationLength(int_param));

  extra_industrial_msgs::Block7Param block;
  // The empty name costs its 4-byte count, and seven 8-byte numbers make 56. A variable-length
  // list would add another 4 for its own count.
  EXPECT_EQ(4u + 56u, serializationLength(block)) << "seven numbers with no count in front";

  extra_industrial_msgs::Block7ListParam block_list;
  block_list.values.resize(2);
  // Name count, list count, then two blocks back to back: 4 + 4 + 112 = 120.
  EXPECT_EQ(4u + 4u + 2u * 56u, serializationLength(block_list));

  extra_industrial_msgs::ByteParam byte_param;
  EXPECT_EQ(4u + 1u, serializationLength(byte_param));

  const std::string text = "hello";
  kelbrin_msgs::ReadSingleIO::Response read_io;
  read_io.message = text;
  EXPECT_EQ(4u, serializationLength(kelbrin_msgs::ReadSingleIO::Request()));
  // Message count 4, success 1 and value 4 make 9, so "hello" brings it to 14.
  EXPECT_EQ(9u + text.size(), serializationLength(read_io));

  kelbrin_msgs::WriteSingleIO::Response write_io;
  write_io.message = text;
  EXPECT_EQ(8u, serializationLength(kelbrin_msgs::WriteSingleIO::Request()));
  EXPECT_EQ(5u + text.size(), serializationLength(write_io));

  kelbrin_msgs::ReadMRegister::Response read_mreg;
  read_mreg.message = text;
  EXPECT_EQ(4u, serializationLength(kelbrin_msgs::ReadMRegister::Request()));
  // Two bytes less than the single I/O response, because a register value is 16 bits wide.
  EXPECT_EQ(7u + text.size(), serializationLength(read_mreg));

  kelbrin_msgs::WriteMRegister::Response write_mreg;
  write_mreg.message = text;
  // A 4-byte address and a 2-byte value, against 4 + 4 for a single I/O write.
  EXPECT_EQ(6u, serializationLength(kelbrin_msgs::WriteMRegister::Request()));
  EXPECT_EQ(5u + text.size(), serializationLength(write_mreg));
}

TEST(ServiceTypes, RunProgramRequestFieldOrderOnTheWire)
{
  extra_industrial_msgs::RunProgram::Request request;
  request.program_name = "p";
  extra_industrial_msgs::IntParam int_param;
  int_param.name = "i";
  int_param.value = -2;
  // One element in each of two lists, with different names and values, makes a swap of those lists
  // visible; empty lists all look alike on the wire.
  request.int_params.push_back(int_param);
  extra_industrial_msgs::FloatParam float_param;
  float_param.name = "f";
  float_param.value = 1.5f;  // 0x3fc00000
  request.float_params.push_back(float_param);

  std::vector<uint8_t> expected;
  putString(expected, "p");
  put32(expected, 0);  // byte_params
  put32(expected, 1);  // int_params: one element
  putString(expected, "i");
  // -2 in two's complement.
  put32(expected, 0xfffffffeu);
  put32(expected, 1);  // float_params: one element
  putString(expected, "f");
  put32(expected, 0x3fc00000u);
  // These five and the three lists above make up the eight; each empty one is just a zero count.
  for (int list = 0; list < 5; ++list)  // string, block7, record, block7 list, string list
    put32(expected, 0);

  EXPECT_EQ(expected, wireBytes(request));
}

TEST(ServiceTypes, ResponsesPutTheirFieldsInTheAgreedOrder)
{
  extra_industrial_msgs::RunProgram::Response run;
  run.result = -1;
  run.success = true;
  // -1 fills four bytes with 0xff, and the flag comes after the number.
  EXPECT_EQ((std::vector<uint8_t>{0xff, 0xff, 0xff, 0xff, 0x01}), wireBytes(run));

  kelbrin_msgs::ReadSingleIO::Response read_io;
  read_io.message = "ok";
  read_io.success = true;
  // Four different bytes, so the expected 4, 3, 2, 1 shows the byte order as well as the position.
  read_io.value = 0x01020304;
  EXPECT_EQ((std::vector<uint8_t>{2, 0, 0, 0, 'o', 'k', 1, 4, 3, 2, 1}), wireBytes(read_io));

  kelbrin_msgs::ReadMRegister::Response read_mreg;
  read_mreg.success = false;
  read_mreg.value = 0xbeef;
  // Four zeros for the empty message's count, one for success, then 0xbeef with its low byte
  // first.
  EXPECT_EQ((std::vector<uint8_t>{0, 0, 0, 0, 0, 0xef, 0xbe}), wireBytes(read_mreg));

  kelbrin_msgs::WriteMRegister::Request write_mreg;
  // 559 is 0x022f, hence 2f 02 00 00; 65535 is the largest value that the 16-bit field holds.
  write_mreg.address = 559;
  write_mreg.value = 65535;
  EXPECT_EQ((std::vector<uint8_t>{0x2f, 0x02, 0, 0, 0xff, 0xff}), wireBytes(write_mreg));
}

}  // namespace

int main(int argc, char** argv)
{
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
