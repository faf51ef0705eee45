/* getDhParameters - the DH link table of one control group; owns GP_getDhParameters and gp_ParseDh*.
 *
 * Contract:
 * - Records: fills the caller's DH_PARAMETERS; keeps no state between calls (every call reads the
 *   controller afresh).
 * - Reads RCxG 0 to 16 and ROxG 30 to 37 of the group, one run each, through the library's
 *   shared reading path (gp_readParameterRun), which picks the SDK or the *.PRM files per build.
 *   The tables are the same in every build.
 * - The robot model code RCxG 0 picks the layout: standard six-axis (7, 20, 82, 84, 86, 87, 88,
 *   200, 205; 36 with link 4 theta fixed at -90) or seven-axis (164, 165, 171).
 * - Units: every length and offset enters the table as its value / 1000 (offsets come in
 *   thousandths of a degree, so angles are degrees); the fixed angles 90 and -90 are degrees.
 * - Prints nothing, raises no alarm; settings read: none.
 * - Results: GP_getDhParameters 0 built, 1 read error (dh untouched), -1 model code without a
 *   layout (dh all zero). The builders write only the fields their layout lists and expect dh to
 *   be all zero on entry.
 */
#include "velkor_config.h"
#include "nx_port.h"
#include "getDhParameters.h"

#include "getParameters.h"

/* ---- private constants and prototypes ----------------------------------------------------------- */
#define GP_DH_STANDARD_LINKS 6
#define GP_DH_SEVEN_AXIS_LINKS 7

static float prvDhScaled(LONG value);

/* ------------------------------------------------------------------------------------------------- */
STATUS GP_getDhParameters(int ctrlGrp, DH_PARAMETERS *dh)
{
    LONG rcgValues[GP_DH_RC_COUNT];
    LONG rogValues[GP_DH_RO_COUNT];
    UINT32 prmGrpNo = (UINT32)(ctrlGrp + 1);

    if (gp_readParameterRun(NX_PRM_RCxG, prmGrpNo, 0, GP_DH_RC_COUNT, rcgValues) != 0)
        return 1;
    if (gp_readParameterRun(NX_PRM_ROxG, prmGrpNo, GP_DH_RO_FIRST, GP_DH_RO_COUNT, rogValues) != 0)
        return 1;

    memset(dh, 0, sizeof(DH_PARAMETERS));
    return gp_ParseDhParameters(ctrlGrp, rcgValues, rogValues, dh);
}

/* ------------------------------------------------------------------------------------------------- */
int gp_ParseDhParameters(int ctrlGrp, LONG *rcgValues, LONG *rogValues, DH_PARAMETERS *dh)
{
    switch (rcgValues[0])
    {
    case 7:
    case 20:
    case 82:
    case 84:
    case 86:
    case 87:
    case 88:
    case 200:
    case 205:
        gp_ParseDhParametersForStandardRobot(rcgValues, rogValues, dh);
        return 0;

    case 36:
        /* A standard arm whose fifth joint is mounted turned by a quarter turn. */
        gp_ParseDhParametersForStandardRobot(rcgValues, rogValues, dh);
        dh->link[4].theta = -90.0f;
        return 0;

    case 164:
    case 165:
    case 171:
        gp_ParseDhParametersFor7AxisRobot(ctrlGrp, rcgValues, rogValues, dh);
        return 0;

    default:
        return -1;
    }
}

/* ------------------------------------------------------------------------------------------------- */
void gp_ParseDhParametersForStandardRobot(LONG *rcgValues, LONG *rogValues, DH_PARAMETERS *dh)
{
    /* Twist of links 0 to 5, degrees. */
    static const float alphas[GP_DH_STANDARD_LINKS] = {90.0f, 0.0f, 90.0f, -90.0f, 90.0f, 0.0f};
    int i;

    for (i = 0; i < GP_DH_STANDARD_LINKS; i++)
    {
        DH_LINK *link = &dh->link[i];

        link->theta = (i == 1) ? 90.0f : 0.0f;
        link->theta += prvDhScaled(rogValues[i]);
        /* With the second link's angle at exactly zero the third link's offset does not apply. */
        if (i == 2 && dh->link[1].theta == 0.0f)
            link->theta = 0.0f;

        link->d = prvDhScaled(rcgValues[2 * i + 2]);
        link->a = prvDhScaled(rcgValues[2 * i + 1]);
        link->alpha = alphas[i];
    }
}

/* ------------------------------------------------------------------------------------------------- */
void gp_ParseDhParametersFor7AxisRobot(int ctrlGrp, LONG *rcgValues, LONG *rogValues,
                                       DH_PARAMETERS *dh)
{
    /* Twist of links 0 to 6, degrees (link 2 is overwritten below). */
    static const float alphas[GP_DH_SEVEN_AXIS_LINKS] = {90.0f, 0.0f, 90.0f, 90.0f, -90.0f, 90.0f, 0.0f};
    int i;

    (void)ctrlGrp; /* the group's values all come in rcgValues and rogValues */

    for (i = 0; i < GP_DH_SEVEN_AXIS_LINKS; i++)
        dh->link[i].theta = prvDhScaled(rogValues[i]);

    for (i = 0; i < GP_DH_SEVEN_AXIS_LINKS; i++)
    {
        DH_LINK *link = &dh->link[i];

        if (i == 1 || i == 3)
            link->theta += 90.0f;

        if (i == 0)
            link->d = prvDhScaled(rcgValues[2]);
        else if (i == 1)
            link->d = 0.0f;
        else if (i == 6)
            link->d = prvDhScaled(rcgValues[14]);
        else
            link->d = prvDhScaled(rcgValues[2 * i]);

        link->a = prvDhScaled(rcgValues[2 * i + 1]);
        link->alpha = alphas[i];
    }

    /* Link 2 of this layout has a fixed angle and twist; its offset RO32 does not apply. */
    dh->link[2].theta = -90.0f;
    dh->link[2].alpha = -90.0f;
}

/* ---- private functions ---------------------------------------------------------------------------- */
/* Value / 1000 as a float, computed in double so large values keep every digit a float holds. */
static float prvDhScaled(LONG value)
{
    return (float)((double)value / 1000.0);
}
