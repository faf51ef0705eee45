// nxsdk_family.cpp - the entry points whose form differs per controller family.
//
// Built once per family with that family's NX_SDK_FAMILY, so nxGetRtc has the family's return
// type (a float of milliseconds, or a whole number). The tick length itself is the host's.
#include "nx_sdk.h"

extern "C" double nxh_rtc_tick_ms(void);

#if NX_SDK_RTC_IS_FLOAT
extern "C" float nxGetRtc(void) { return static_cast<float>(nxh_rtc_tick_ms()); }
#else
extern "C" int nxGetRtc(void) { return static_cast<int>(nxh_rtc_tick_ms()); }
#endif

extern "C" int nxh_sdk_family(void) { return NX_SDK_FAMILY; }
