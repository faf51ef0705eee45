/* SetupValidation.h - the one-time controller setup check run before the driver starts its groups.
 *
 * ValidateKelbrinDriverSetupParameters runs the checks and returns the first failing code;
 * GP_Controller_CheckSetup runs it once in the life of the module, raises alarm 8003 for a
 * failed check, waits for the operator's reset and parks the calling task when start-up must
 * not go on. The record and the enumeration do not depend on build settings.
 */
#ifndef SETUP_VALIDATION_H
#define SETUP_VALIDATION_H

#include "nx_sdk.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Result of the setup check: 0 when every check passed, else the code of the first failure. */
typedef enum {
    VELKOR_SETUP_OK = 0,
    VELKOR_SETUP_RS0 = 1,         /* RS000 is not 2 */
    VELKOR_SETUP_S2C541 = 2,      /* S2C541 is not 0 */
    VELKOR_SETUP_S2C542 = 3,      /* S2C542 is not 0 */
    VELKOR_SETUP_S2C1100 = 4,     /* S2C1100 is not 1 */
    VELKOR_SETUP_S2C1103 = 5,     /* S2C1103 is not 2 */
    VELKOR_SETUP_S2C1117 = 6,     /* S2C1117 is not 1 (older controller) */
    VELKOR_SETUP_S2C1119 = 7,     /* S2C1119 is neither 0 nor 2 */
    VELKOR_SETUP_NotCompatibleWithPFL = 8,  /* controller software too old for the PFL robot */
    VELKOR_SETUP_NotCompatibleKWrobot = 9,  /* no check produces it; it has an alarm text */
    VELKOR_SETUP_InvalidZorvConfiguration = 10, /* dual-arm robot with a shared base axis */
    VELKOR_SETUP_NotCompatibleWithConveyorTracking = 11, /* PFL robot with FD20 = 1 */
    /* Controller settings the operator has the maker change. */
    VELKOR_SETUP_ContactDorvaneKelbrin_1 = 100,
    VELKOR_SETUP_ContactDorvaneKelbrin_2 = 101,
    VELKOR_SETUP_ContactDorvaneKelbrin_3 = 102,
    VELKOR_SETUP_ContactDorvaneKelbrin_4 = 103,
    VELKOR_SETUP_ContactDorvaneKelbrin_5 = 104,
    VELKOR_SETUP_ContactDorvaneKelbrin_6 = 105,
    VELKOR_SETUP_ContactDorvaneKelbrin_7 = 106,
    VELKOR_SETUP_ContactDorvaneKelbrin_8 = 107,
    VELKOR_SETUP_ContactDorvaneKelbrin_9 = 108,
    VELKOR_SETUP_ContactDorvaneKelbrin_10 = 109,
    VELKOR_SETUP_ContactDorvaneKelbrin_11 = 110,
    VELKOR_SETUP_ContactDorvaneKelbrin_12 = 111
} VELKOR_SETUP_CODES;

/* FALSE at module load; TRUE once a check has run to its end without stopping start-up. */
extern BOOL gpSetupValidationHasBeenPerformed;

/* Runs every check of this build in order; returns the code of the first that fails, 0 when
 * all pass. Reads the controller's tables and parameters; raises nothing. */
VELKOR_SETUP_CODES ValidateKelbrinDriverSetupParameters(void);

/* Once per module life: validates, raises alarm 8003 for a failure, waits until the operator
 * has reset it, and parks the calling task for good when start-up must not go on. */
void GP_Controller_CheckSetup(void);

#ifdef __cplusplus
}
#endif

#endif /* SETUP_VALIDATION_H */
