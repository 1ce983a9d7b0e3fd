// The legacy per-hour rates spread over history slots.
#include "shared/app/stats/legacy_rate_history.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// A rate as a slot can use it: never negative, never more than a 32-bit slot holds (so
// that sums of a whole day's rates stay far inside 64 bits).
int64_t UsableRate(int64_t rate) { return std::clamp<int64_t>(rate, 0, INT32_MAX); }

int32_t ClampToSlot(int64_t value) {
  return static_cast<int32_t>(std::min<int64_t>(value, INT32_MAX));
}

}  // namespace

std::vector<int64_t> ParseLegacyRateList(const char* text) {
  std::vector<int64_t> rates;
  if (text == nullptr) return rates;
  const char* cursor = text;
  while (*cursor != 0) {
    const char* end = strchr(cursor, ',');
    if (end == nullptr) end = cursor + strlen(cursor);
    const char* first = cursor;
    while (first < end && (*first == ' ' || *first == '\t')) first++;
    if (first < end) {
      // strtoll stops at the comma by itself; out-of-range values saturate.
      rates.push_back(static_cast<int64_t>(strtoll(first, nullptr, 10)));
    }
    cursor = *end == ',' ? end + 1 : end;
  }
  return rates;
}

void FillSlotsFromRateGroups(const std::vector<int64_t>& rates, int32_t groupSize, int32_t divisor,
                             int32_t* slots, int32_t count) {
  if (slots == nullptr || count <= 0) return;
  std::fill(slots, slots + count, 0);
  if (groupSize <= 0 || divisor <= 0) return;
  int64_t next = static_cast<int64_t>(rates.size()) - 1;  // newest rate not yet used
  for (int32_t slot = count - 1; slot >= 0 && next >= 0; slot--) {
    int64_t sum = 0;
    for (int32_t taken = 0; taken < groupSize && next >= 0; taken++, next--) {
      sum += UsableRate(rates[static_cast<size_t>(next)]);
    }
    slots[slot] = ClampToSlot(sum / divisor);
  }
}

void FillMinuteSlotsFromRates(const std::vector<int64_t>& rates, int32_t slotSeconds,
                              int32_t* slots, int32_t count) {
  if (slots == nullptr || count <= 0) return;
  std::fill(slots, slots + count, 0);
  if (slotSeconds <= 0 || kLegacySampleSeconds % slotSeconds != 0) return;
  const int32_t slotsPerRate = kLegacySampleSeconds / slotSeconds;
  const int64_t usable =
      std::min<int64_t>(static_cast<int64_t>(rates.size()), count / slotsPerRate);
  // Oldest usable rate first, so that the carried fractions move towards the newest slot.
  int64_t carry = 0;
  int32_t slot = count - static_cast<int32_t>(usable) * slotsPerRate;
  for (int64_t index = static_cast<int64_t>(rates.size()) - usable;
       index < static_cast<int64_t>(rates.size()); index++) {
    const int64_t rate = UsableRate(rates[static_cast<size_t>(index)]);
    for (int32_t part = 0; part < slotsPerRate; part++) {
      const int64_t events = rate * slotSeconds + carry;
      slots[slot++] = ClampToSlot(events / 3600);
      carry = events % 3600;
    }
  }
}
