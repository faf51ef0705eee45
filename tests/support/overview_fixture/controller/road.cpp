/* road.cpp - a driver whose road is a task (Fx_Receive, created by Fx_Start) that calls Fx_Append
 * and nxFixtureMove. Fx_TestOnly is named only in comments, in texts and in its own definition, as
 * a function that only tests call would be. */
#include "nx_sdk.h"

void Fx_Start(void);
void Fx_Receive(void);
void Fx_Append(int value);
void Fx_TestOnly(int value);

static int fxCount;

void Fx_Start(void)
{
    nxFixtureCreateTask(Fx_Receive);
}

void Fx_Receive(void)
{
    /* Fx_TestOnly(1) would append as well. */
    Fx_Append(1); // not Fx_TestOnly(2)
    nxFixtureMove("Fx_TestOnly(3)", 'F');
}

void Fx_Append(int value)
{
    fxCount += value;
}

void Fx_TestOnly(int value)
{
    Fx_Append(value);
}
