// model.h - what the controller model's files (model, alarms, robot, skill) share. All of it
// runs with the host lock held.
#ifndef NXH_MODEL_H
#define NXH_MODEL_H

#include <string>

// Set-up, called by nxh_model_init.
void nxh_alarms_init();
void nxh_robot_init(); // also registers the robot's interpolation-tick hook
void nxh_skill_init();

// AUTO (true) or RAW model.
bool nxh_model_auto_on();
// A major alarm or an open e-stop circuit: in AUTO the servo goes off and the job stops.
void nxh_model_cascade();
// An increment move met energy-saving mode: in AUTO the controller wakes after eco_wake_ms.
void nxh_model_eco_wake();

// An alarm is active (of class major only, when asked), or, unless major_only, the error;
// in the active list or on the alarm inputs, which a test may set directly.
bool nxh_alarm_active(bool major_only);

// Queue a skill command as nxh_skill_send does (the robot job sends "ROS-START" this way).
void nxh_skill_send_locked(int skill_id, int cls, int kind, const std::string &text);

#endif // NXH_MODEL_H
