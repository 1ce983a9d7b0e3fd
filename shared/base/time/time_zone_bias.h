// The local time-zone bias and its "+hhmm" text form.
//
// Interface:
//   GetTimeZoneBiasAt(time)  UTC minus local time in minutes (positive west of Greenwich)
//                            in force at that instant, daylight time included;
//   GetTimeZoneBias()        the same for now;
//   IsAmericasTimeZone()     1 when the bias now lies in 180..540 (UTC-3 to UTC-9), else 0;
//   AppendZoneOffset(bias, out)   '+' when bias <= 0, else '-', then hhmm of |bias|;
//   AppendLocalZoneOffset(out)    AppendZoneOffset(GetTimeZoneBias(), out).
//
// The bias is asked of the zone rules for every call and for the instant concerned, never
// cached: a bias read once would be an hour off after every daylight-saving change, and
// the bias of now is the wrong one for a time on the other side of such a change. A zone
// the system cannot read counts as UTC (bias 0).
#ifndef SHARED_BASE_TIME_TIME_ZONE_BIAS_H
#define SHARED_BASE_TIME_TIME_ZONE_BIAS_H

#include <cstdint>

#include "shared/base/strings/str.h"
#include "shared/base/time/time_value.h"

int32_t GetTimeZoneBiasAt(TimeValue time);

int32_t GetTimeZoneBias();

int IsAmericasTimeZone();

void AppendZoneOffset(int32_t bias, CStr& out);

void AppendLocalZoneOffset(CStr& out);

#endif  // SHARED_BASE_TIME_TIME_ZONE_BIAS_H
