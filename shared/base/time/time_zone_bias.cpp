// The zone bias from the platform's zone rules, and its text form.
#include "shared/base/time/time_zone_bias.h"

#include "shared/base/time/cached_clock.h"
#include "shared/platform/time_zone.h"

namespace {
constexpr int32_t kAmericasFirstBias = 180;  // UTC-3
constexpr int32_t kAmericasLastBias = 540;   // UTC-9
}  // namespace

int32_t GetTimeZoneBiasAt(TimeValue time) {
  int32_t offsetSeconds = 0;
  if (!LocalZoneOffsetAt(time, &offsetSeconds)) return 0;
  // The platform counts seconds east of UTC, so the sign flips: New York's winter offset of -18000
  // becomes 300.
  return -offsetSeconds / 60;
}

int32_t GetTimeZoneBias() { return GetTimeZoneBiasAt(ReadSystemClock()); }

int IsAmericasTimeZone() {
  const int32_t bias = GetTimeZoneBias();
  // Both ends count. Daylight time moves the bias, so a zone at 600 in winter and 540 in summer
  // changes its answer.
  return bias >= kAmericasFirstBias && bias <= kAmericasLastBias ? 1 : 0;
}

void AppendZoneOffset(int32_t bias, CStr& out) {
  // Widened before negating, since -INT32_MIN does not fit in 32 bits.
  const int64_t magnitude = bias < 0 ? -static_cast<int64_t>(bias) : bias;
  out.AppendChar(bias <= 0 ? '+' : '-');
  out.AppendFormat("%02ld%02ld", static_cast<long>(magnitude / 60),
                   static_cast<long>(magnitude % 60));
}

void AppendLocalZoneOffset(CStr& out) { AppendZoneOffset(GetTimeZoneBias(), out); }
