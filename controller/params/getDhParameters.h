/* getDhParameters.h - the Denavit-Hartenberg link table of one control group.
 *
 * GP_getDhParameters reads the group's link lengths (RCxG 0 to 16, RC0 being the robot model
 * code) and angle offsets (ROxG 30 to 37, thousandths of a degree) and builds the table for the
 * model's link layout: a standard six-axis arm or a seven-axis arm. Angles are in degrees,
 * lengths are the controller's length values divided by 1000. The records do not depend on build
 * settings; DH_PARAMETERS travels as it lies in memory, so its size is fixed at 128 bytes.
 */
#ifndef GET_DH_PARAMETERS_H
#define GET_DH_PARAMETERS_H

#include "nx_sdk.h"

#ifdef __cplusplus
extern "C" {
#endif

#define GP_DH_LINK_COUNT 8    /* links in a table */
#define GP_DH_RC_COUNT 17     /* RCxG 0 to 16 */
#define GP_DH_RO_FIRST 30     /* first angle-offset parameter */
#define GP_DH_RO_COUNT 8      /* ROxG 30 to 37 */

/* One link. */
typedef struct {
    float theta; /* degrees */
    float d;     /* length value / 1000 */
    float a;     /* length value / 1000 */
    float alpha; /* degrees */
} DH_LINK;

/* Links 0 to 7; links a layout does not fill stay 0 in every field. */
typedef struct {
    DH_LINK link[GP_DH_LINK_COUNT];
} DH_PARAMETERS;

#ifdef __cplusplus
static_assert(sizeof(float) == 4, "DH values are 32-bit floats");
static_assert(sizeof(DH_LINK) == 16 && offsetof(DH_LINK, theta) == 0 && offsetof(DH_LINK, d) == 4 &&
                  offsetof(DH_LINK, a) == 8 && offsetof(DH_LINK, alpha) == 12,
              "a DH link is four floats: theta, d, a, alpha");
static_assert(sizeof(DH_PARAMETERS) == 128 && offsetof(DH_PARAMETERS, link[7]) == 7 * 16,
              "the DH table travels as 128 bytes, link l at 16 x l");
#endif

/* Reads the group's parameters and builds its table.
 * Result: 0 built; 1 read error (dh untouched); -1 model code without a layout (dh all zero). */
STATUS GP_getDhParameters(int ctrlGrp, DH_PARAMETERS *dh);

/* Builds the table for the model code rcgValues[0] into dh, which must be all zero on entry.
 * rcgValues holds RCxG 0 to 16, rogValues ROxG 30 to 37. Result: 0 built, -1 unknown model. */
int gp_ParseDhParameters(int ctrlGrp, LONG *rcgValues, LONG *rogValues, DH_PARAMETERS *dh);

/* Standard six-axis layout: fills links 0 to 5. */
void gp_ParseDhParametersForStandardRobot(LONG *rcgValues, LONG *rogValues, DH_PARAMETERS *dh);

/* Seven-axis layout: fills links 0 to 6. */
void gp_ParseDhParametersFor7AxisRobot(int ctrlGrp, LONG *rcgValues, LONG *rogValues,
                                       DH_PARAMETERS *dh);

#ifdef __cplusplus
}
#endif

#endif /* GET_DH_PARAMETERS_H */
