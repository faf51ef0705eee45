/* sched_point_missing.cpp - a module built for the schedule explorer with one access to a shared
 * word that bypasses the macros of Controller.h, as a driver file that used the compiler's atomic
 * builtin directly would: the explorer could never preempt there. The check of the explorer's
 * modules (check_sched_points.sh) must refuse it, naming that function and no other. */
#include "velkor_config.h"
#include "nx_port.h"
#include "Controller.h"

extern "C" {
int spFlag;
int Sp_MacroLoad(void);
int Sp_RawLoad(void);
}

int Sp_MacroLoad(void) { return ROS_LOAD(spFlag); }

int Sp_RawLoad(void) { return __atomic_load_n(&spFlag, __ATOMIC_RELAXED); }
