// nxh_signals.h - the controller's signal addresses that the simulated controller reads and
// writes, named once for the host layer and velkor_sim.
//
// They are the controller's addresses, not a choice of the host: the driver reads and writes the
// same numbers (controller/Controller.h, ControllerStatus.cpp), and the host includes no driver
// header, so each side names them on its own. The model keeps the controller's state in these
// inputs (io.cpp), where the driver reads it; the outputs are what the driver or the robot job
// writes and the model or velkor_sim watches.
#ifndef NXH_SIGNALS_H
#define NXH_SIGNALS_H

#include <cstdint>

// ---- inputs: the controller's state -------------------------------------------------------------
// One input per alarm class, 1 while an alarm of that class is up: NXH_IN_ALARM_MAJOR plus the
// class (nxh_alarm_class). The error follows them.
constexpr uint32_t NXH_IN_ALARM_MAJOR = 50010;
constexpr uint32_t NXH_IN_ALARM_MINOR = 50011;
constexpr uint32_t NXH_IN_ALARM_SYSTEM = 50012;
constexpr uint32_t NXH_IN_ALARM_USER = 50013;
constexpr uint32_t NXH_IN_ERROR = 50014;

constexpr uint32_t NXH_IN_TEACH = 50053;     // teach mode
constexpr uint32_t NXH_IN_PLAY = 50054;      // play mode
constexpr uint32_t NXH_IN_OPERATING = 50070; // the robot job runs
constexpr uint32_t NXH_IN_HOLD = 50071;      // hold
constexpr uint32_t NXH_IN_SERVO_ON = 50073;  // servo power is on
constexpr uint32_t NXH_IN_ECO = 50727;       // energy-saving mode
constexpr uint32_t NXH_IN_REMOTE = 80011;    // remote mode

// The e-stop circuits, 1 while closed, in this order without a gap.
constexpr uint32_t NXH_IN_ESTOP_EXTERNAL = 80025;
constexpr uint32_t NXH_IN_ESTOP_PENDANT = 80026;
constexpr uint32_t NXH_IN_ESTOP_CONTROLLER = 80027;

// PFL (a robot that stops on contact).
constexpr uint32_t NXH_IN_PFL_STOP = 81702;
constexpr uint32_t NXH_IN_PFL_ESCAPE = 81703;
constexpr uint32_t NXH_IN_PFL_AVOIDING = 15120;

static_assert(NXH_IN_ALARM_MINOR == NXH_IN_ALARM_MAJOR + 1 && NXH_IN_ALARM_SYSTEM == NXH_IN_ALARM_MAJOR + 2 &&
                  NXH_IN_ALARM_USER == NXH_IN_ALARM_MAJOR + 3 && NXH_IN_ERROR == NXH_IN_ALARM_MAJOR + 4,
              "the alarm inputs by class, then the error");
static_assert(NXH_IN_ESTOP_PENDANT == NXH_IN_ESTOP_EXTERNAL + 1 && NXH_IN_ESTOP_CONTROLLER == NXH_IN_ESTOP_EXTERNAL + 2,
              "the e-stop circuits without a gap");

// ---- outputs: written by the robot job or the driver ---------------------------------------------
constexpr uint32_t NXH_OUT_JOB_WAITING = 11120;       // the robot job waits for ROS commands
constexpr uint32_t NXH_OUT_TRAJ_MODE_STOPPED = 11121; // the driver stopped trajectory mode: the job ends
constexpr uint32_t NXH_OUT_DRIVER_STARTED = 11122;    // the driver has started
constexpr uint32_t NXH_OUT_DRIVER_FAILED = 11127;     // the driver failed

#endif // NXH_SIGNALS_H
