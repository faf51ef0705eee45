// driver_api.h - the driver's own declarations, for calling the functions of a loaded module with
// the driver's types.
//
// A test takes a driver function from the module it loaded by its name, with the type of its
// declaration in the driver's header: MODULE_SYM(Ros_MotionServer_GetQueueCnt) (params_fixture.h)
// is that function as a pointer of type decltype(&Ros_MotionServer_GetQueueCnt). When a header
// changes a signature, a test that still calls the function the old way no longer compiles.
//
// The driver's headers are written for one build: they read the settings of the build profile,
// which the build of a module gives them (controller/build/velkor_config.h). The tests are built
// once and load the modules of every profile, so they read the headers under settings of their
// own, which are given below for the headers only and taken away again afterwards. Compared
// under the settings of every profile, the headers differ in these places only:
//  - Which declarations exist: the skill gate's Ros_Controller_ListenForSkill and skill ids
//    (VELKOR_SKILL_GATE), the debug broadcast's Ros_Debug_Init, Debug_BroadcastBytes,
//    ros_DebugSocket and ros_debug_destAddr1 (VELKOR_UDP_DEBUG), and the PFL status-input
//    indices (VELKOR_USE_PFL). The settings here show all of them; a test calls such a function
//    only where the profile has it (the profile's settings are in its nxh_profile).
//  - The layout of the Controller record: its group slots (VELKOR_CTRL_GROUP_SLOTS), its status
//    inputs (IO_ROBOTSTATUS_MAX, with PFL or without) and the skill gate's fields. The record
//    seen here is the one of no profile. A test therefore holds a Controller only by the address
//    the module gave it (DriverTest::running_controller) or by room of its own that the driver's
//    Ros_Controller_Init fills (ControllerRoom), and passes that address on. It never reads,
//    writes or sizes the record: the record's fields and the sizes that vary are poisoned below,
//    so such a test does not compile.
// Every function declaration is the same in every profile, and so are the other records (CtrlGroup,
// SimpleMsg, the queue and trajectory-point records, the parameter library's records): what a
// test reads in those is what the module wrote.
#ifndef TESTS_DRIVER_API_H
#define TESTS_DRIVER_API_H

#include "nx_sdk.h"

// The settings the driver's headers read, for reading the headers only (see above).
#define VELKOR_CTRL_GROUP_SLOTS 32
#define VELKOR_USE_PFL 1
#define VELKOR_SKILL_GATE 1
#define VELKOR_UDP_DEBUG 1

#include "Controller.h"
#include "CtrlGroup.h"
#include "IoServer.h"
#include "MotionServer.h"
#include "SimpleMessage.h"
#include "StateServer.h"
#include "debug.h"
#include "params/SetupValidation.h"
#include "params/fetchParams.h"
#include "params/getDhParameters.h"
#include "params/getParameters.h"

#undef VELKOR_CTRL_GROUP_SLOTS
#undef VELKOR_USE_PFL
#undef VELKOR_SKILL_GATE
#undef VELKOR_UDP_DEBUG
#undef MAX_CONTROLLABLE_GROUPS
#undef MAX_CTRL_GROUP_SLOTS

// What differs between the profiles' Controller records, and the settings behind it: no test
// may use them (a profile's own values are in its nxh_profile).
#pragma GCC poison VELKOR_CTRL_GROUP_SLOTS VELKOR_USE_PFL VELKOR_SKILL_GATE VELKOR_UDP_DEBUG VELKOR_MAX_GROUPS
#pragma GCC poison MAX_CONTROLLABLE_GROUPS MAX_CTRL_GROUP_SLOTS IO_ROBOTSTATUS_MAX
#pragma GCC poison interpolPeriod numGroup numRobot ctrlGroups ioStatusAddr ioStatus alarmCode
#pragma GCC poison bRobotJobReady bStopMotion bPFLEnabled bPFLduringRosMove bNxIncMoveError
#pragma GCC poison tidConnectionSrv sdIoConnections tidIoConnections tidStateSendState sdStateConnections
#pragma GCC poison sdMotionConnections tidMotionConnections tidIncMoveThread bSkillStartReceived
#pragma GCC poison tidSkillListener bIsZorvSystem

#endif
