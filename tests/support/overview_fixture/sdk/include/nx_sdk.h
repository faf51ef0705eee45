/* nx_sdk.h - the SDK calls of the overview check's test driver. */
int nxFixtureCreateTask(void (*entry)(void));
int nxFixtureMove(const char *text, char tag);
