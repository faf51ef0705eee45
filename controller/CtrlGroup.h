/* CtrlGroup.h - control groups: the CtrlGroup record, position and speed reads, unit and axis-order
 * conversion (Ros_CtrlGroup_).
 *
 * Contract.
 * - Records: CtrlGroup, one per control group the driver serves, allocated with nxMalloc by
 *   Ros_CtrlGroup_Create in the start-up task before any other driver task exists, and never
 *   freed after a successful creation.
 * - Fields fixed at creation (groupNo, numAxes, groupId, the conversion data, maxInc, maxSpeed,
 *   axisType, bIsBaxisSlave, speedFeedbackRegisterAddress) are only read afterwards, by any task.
 * - Fields the motion server owns after creation: tool, inc_q (under its q_lock), q_time,
 *   jointMotionData, jointMotionDataToProcess, hasDataToProcess (the mailbox flag: the mailbox is
 *   filled, then the flag set with ROS_STORE_RELEASE; readers test it with ROS_LOAD_ACQUIRE; it is
 *   cleared with ROS_STORE), tidAddToIncQueue, timeLeftover_ms and prevPulsePos (the start-up task
 *   fills prevPulsePos once before the servers start).
 * - Two axis orders: controller axis order (index 0..7 as the controller numbers the axes; every
 *   pulse array) and ROS joint order (messages, JointMotionData, maxSpeed). They differ for robot
 *   groups with 7 axes (controller axis 6 is ROS joint 2) and robot groups with at most 5 axes
 *   (axes that do not exist are skipped).
 * - Results: BOOL reads return TRUE on success; their out arrays are zeroed first and stay zero
 *   when the read fails.
 */
#ifndef CTRL_GROUP_H
#define CTRL_GROUP_H

#include "nx_sdk.h"

#include "MotionServer.h"
#include "params/getParameters.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- the CtrlGroup record ---------------------------------------------------------------------- */
typedef struct CtrlGroup {
    int groupNo;                                   /* 0-based group index */
    int numAxes;                                   /* axes of the group, 1..8 */
    NX_GRP_ID_TYPE groupId;                        /* the controller's id; -1 when none was found */
    PULSE_TO_RAD pulseToRad;                       /* pulses per radian, controller order */
    PULSE_TO_METER pulseToMeter;                   /* pulses per metre, controller order */
    FB_PULSE_CORRECTION_DATA correctionData;       /* feedback coupling corrections */
    MAX_INCREMENT_INFO maxInc;                     /* most pulses per interpolation period */
    float maxSpeed[ROS_AXES_PER_GROUP];            /* speed limit, ROS joint order, rad/s or m/s */
    int tool;                                      /* tool number; 0 at creation */
    Incremental_q inc_q;                           /* the group's increment queue */
    LONG q_time;                                   /* ms of the last increment taken */
    JointMotionData jointMotionData;               /* current trajectory point */
    JointMotionData jointMotionDataToProcess;      /* next point: one-slot mailbox */
    BOOL hasDataToProcess;                         /* the mailbox holds a point */
    int tidAddToIncQueue;                          /* add-to-queue task; -1 none */
    int timeLeftover_ms;                           /* part of a period left after the last point */
    LONG prevPulsePos[ROS_AXES_PER_GROUP];         /* command pulses of the last queued step */
    AXIS_MOTION_TYPE axisType;                     /* per axis rotation, linear or invalid */
    BOOL bIsBaxisSlave;                            /* 5 axes and the B axis is a slave axis */
    JOINT_FEEDBACK_SPEED_ADDRESSES speedFeedbackRegisterAddress; /* speed-feedback registers */
} CtrlGroup;

/* The range of a 32-bit pulse value. A conversion to pulses that does not fit gives the nearer of
 * the two. */
#define ROS_PULSE_MAX 2147483647
#define ROS_PULSE_MIN (-2147483647 - 1)

/* ---- operations -------------------------------------------------------------------------------- */
/* Builds group groupNo's record from the parameter library; interpolPeriod in ms. NULL when the
 * group cannot be built. */
CtrlGroup *Ros_CtrlGroup_Create(int groupNo, BOOL bIsLastGrpToInit, float interpolPeriod);
/* The controller's id of group groupNo, -1 when the scanned ids map none to it. */
NX_GRP_ID_TYPE Ros_CtrlGroup_FindGrpId(int groupNo);
/* Command position in pulses, controller order. */
BOOL Ros_CtrlGroup_GetPulsePosCmd(const CtrlGroup *ctrlGroup, LONG pulsePos[ROS_AXES_PER_GROUP]);
/* Feedback position in pulses with the coupling corrections applied, controller order. */
BOOL Ros_CtrlGroup_GetFBPulsePos(const CtrlGroup *ctrlGroup, LONG pulsePos[ROS_AXES_PER_GROUP]);
/* Feedback speed in pulses per second, controller order. */
BOOL Ros_CtrlGroup_GetFBServoSpeed(const CtrlGroup *ctrlGroup, LONG pulseSpeed[ROS_AXES_PER_GROUP]);
/* Torque feedback per axis in newton metres. */
BOOL Ros_CtrlGroup_GetTorque(const CtrlGroup *ctrlGroup, double torqueValues[ROS_AXES_PER_GROUP]);
/* Pulses (controller order) to radians or metres (ROS order). Writes only the joints the group's
 * order fills; the caller's other entries stay as they were. */
void Ros_CtrlGroup_ConvertToRosPos(const CtrlGroup *ctrlGroup, const LONG pulsePos[ROS_AXES_PER_GROUP],
                                   float rosPos[ROS_AXES_PER_GROUP]);
/* Radians or metres (ROS order) to pulses (controller order), truncated toward zero; all eight
 * pulse values are written. A value that is not finite or does not fit 32 bits saturates. */
void Ros_CtrlGroup_ConvertToKelbPos(const CtrlGroup *ctrlGroup, const float radPos[ROS_AXES_PER_GROUP],
                                    LONG pulsePos[ROS_AXES_PER_GROUP]);
/* Bit i set for each axis i that is not AXIS_INVALID. */
UCHAR Ros_CtrlGroup_GetAxisConfig(const CtrlGroup *ctrlGroup);
/* TRUE when the group is a robot arm (id R1 to R4). */
BOOL Ros_CtrlGroup_IsRobot(const CtrlGroup *ctrlGroup);

#ifdef __cplusplus
}
#endif

#endif /* CTRL_GROUP_H */
