// Sizes and numbers for people: CStr::AppendSizeInUnits(64), SetSizeInUnits(64) ("1,205KB",
// "500KB", "1KB") and AppendWithThousands ("1,234,567").
//
// A size counts units of `scale` bytes and is shown in the given unit; less than one unit
// is shown in the next smaller unit, and less than a kilobyte as "1KB", so that a small
// file never shows as nothing.
#include <cstring>
#include <type_traits>

#include "shared/base/strings/str.h"

namespace {

constexpr int64_t kKilobyte = 1024;
constexpr int64_t kMegabyte = 0x100000;
constexpr int64_t kGigabyte = 0x40000000;

bool IsUnit(const char* unit, const char* name) {
  return unit != nullptr && std::strcmp(unit, name) == 0;
}

template <typename Count>
void AppendCount(CStr& out, Count value) {
  if constexpr (std::is_signed_v<Count>) {
    out.AppendInt64(value);
  } else {
    out.AppendUInt64(value);
  }
}

// value / (unitBytes / scale); the value itself when the unit is smaller than the scale.
template <typename Count>
Count InUnits(Count value, int64_t unitBytes, int32_t scale) {
  const Count unitSize = static_cast<Count>(unitBytes / scale);
  return unitSize == 0 ? value : value / unitSize;
}

template <typename Count>
int32_t AppendSize(CStr& out, Count value, const char* unit, int32_t scale) {
  // A scale of 0 would divide by zero; a negative one means nothing.
  if (scale <= 0) scale = 1;
  const bool megabytes = IsUnit(unit, "MB");
  const bool gigabytes = IsUnit(unit, "GB");
  const char* unitText = unit != nullptr ? unit : "";
  const Count units =
      InUnits(value, gigabytes ? kGigabyte : megabytes ? kMegabyte : kKilobyte, scale);
  if (units >= 1000) {
    AppendCount(out, static_cast<Count>(units / 1000));
    out.AppendChar(',');
    out.AppendFormat("%03d", static_cast<int>(units % 1000));
    return out.Append(unitText);
  }
  if (units < 1) {
    if (megabytes) {
      AppendCount(out, InUnits(value, kKilobyte, scale));
      return out.Append("KB");
    }
    if (gigabytes) {
      AppendCount(out, InUnits(value, kMegabyte, scale));
      return out.Append("MB");
    }
    out.AppendChar('1');
    return out.Append(unitText);
  }
  AppendCount(out, units);
  return out.Append(unitText);
}

}  // namespace

int32_t CStr::AppendSizeInUnits(int32_t value, const char* unit, int32_t scale) {
  return AppendSize<int32_t>(*this, value, unit, scale);
}

int32_t CStr::AppendSizeInUnits64(uint64_t value, const char* unit, int32_t scale) {
  return AppendSize<uint64_t>(*this, value, unit, scale);
}

int32_t CStr::SetSizeInUnits(int32_t value, const char* unit, int32_t scale) {
  Empty();
  return AppendSizeInUnits(value, unit, scale);
}

int32_t CStr::SetSizeInUnits64(uint64_t value, const char* unit, int32_t scale) {
  Empty();
  return AppendSizeInUnits64(value, unit, scale);
}

int32_t CStr::AppendWithThousands(int32_t value, char separator) {
  // Digits are written backwards into a buffer that holds the longest form,
  // "-2,147,483,648".
  char digits[16];
  char* cursor = digits + sizeof(digits);
  uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  int32_t written = 0;
  do {
    if (written > 0 && written % 3 == 0) *--cursor = separator;
    *--cursor = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
    ++written;
  } while (magnitude != 0);
  if (value < 0) *--cursor = '-';
  return AppendBytes(static_cast<int32_t>(digits + sizeof(digits) - cursor), cursor);
}
