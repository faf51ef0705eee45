"""The service type extra_industrial_msgs/RunProgram for Python clients (rospy, rosservice).

Declared by hand for the same reason as the C++ header include/extra_industrial_msgs/RunProgram.h:
the md5 sum that deployed nodes use for this service comes from no definition text we have. The
request and the response are the generated messages RunProgramRequest and RunProgramResponse; this
class binds them into a service the way generated service modules do, under the service's md5 sum
and type name.
"""

from extra_industrial_msgs.msg import RunProgramRequest, RunProgramResponse

__all__ = ['RunProgram', 'RunProgramRequest', 'RunProgramResponse']


class RunProgram(object):
    _type = 'extra_industrial_msgs/RunProgram'
    _md5sum = '96eb68cb6241c29c6a3ca9ea93eed300'
    _request_class = RunProgramRequest
    _response_class = RunProgramResponse
