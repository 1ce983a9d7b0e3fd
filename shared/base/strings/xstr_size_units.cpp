// CXStr::AppendSizeInUnits and SetSizeInUnits: sizes for people ("1,536MB", "512KB").
//
// A size below one unit is shown in the next smaller unit ("MB" as KB, "GB" as MB), and a
// size below one kilobyte as "1KB", so that a file is never shown as zero kilobytes. The
// divisor says in which unit the count is given (1: bytes, 1024: kilobytes); each unit
// size is divided by it, and a unit smaller than the divisor counts the value as it is.
#include <cstring>

#include "shared/base/strings/xstr.h"

namespace {

constexpr int64_t kKilobyte = 1024;
constexpr int64_t kMegabyte = 1048576;
constexpr int64_t kGigabyte = 1073741824;

bool IsUnit(const char* unit, const char* name) {
  return unit != nullptr && strcmp(unit, name) == 0;
}

// A count of `divisor`-byte units divided by the unit size; the count itself when the unit
// is smaller than the divisor.
int64_t InUnits(int64_t count, int64_t unitSize, int32_t divisor) {
  int64_t scaled = unitSize / divisor;
  return scaled == 0 ? count : count / scaled;
}

}  // namespace

int32_t CXStr::AppendSizeInUnits(int64_t bytes, const char* unit, int32_t divisor) {
  if (divisor <= 0) divisor = 1;
  if (unit == nullptr) unit = "KB";
  const bool megabytes = IsUnit(unit, "MB");
  const bool gigabytes = IsUnit(unit, "GB");
  const int64_t unitSize = gigabytes ? kGigabyte : megabytes ? kMegabyte : kKilobyte;
  const int64_t value = InUnits(bytes, unitSize, divisor);
  if (value >= 1000) {
    AppendInt64(value / 1000);
    AppendChar(',');
    const int64_t rest = value % 1000;
    AppendChar(static_cast<char>('0' + rest / 100));
    AppendChar(static_cast<char>('0' + rest / 10 % 10));
    AppendChar(static_cast<char>('0' + rest % 10));
  } else if (value == 0 && megabytes) {
    AppendInt64(InUnits(bytes, kKilobyte, divisor));
    unit = "KB";
  } else if (value == 0 && gigabytes) {
    AppendInt64(InUnits(bytes, kMegabyte, divisor));
    unit = "MB";
  } else if (value == 0) {
    AppendChar('1');
  } else {
    AppendInt64(value);
  }
  return Append(unit);
}

int32_t CXStr::SetSizeInUnits(int64_t bytes, const char* unit, int32_t divisor) {
  Empty();
  return AppendSizeInUnits(bytes, unit, divisor);
}
