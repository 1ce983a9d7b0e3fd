// Turning the per-hour rates of a legacy statistics file into the slot values of the
// minute, hour and day histories.
//
// Interface:
//   ParseLegacyRateList(text)                      the comma-separated rates, oldest
//                                                  first (empty pieces skipped);
//   FillSlotsFromRateGroups(rates, group, divisor, slots, count)  hour and day slots;
//   FillMinuteSlotsFromRates(rates, slots, count)                 minute slots.
//
// The legacy file sampled a per-hour rate every 600 seconds. An hour slot is the sum of
// 6 such rates divided by 6, a day slot the sum of 144 rates divided by 6; the newest
// group fills the last slot (count - 1), the next older one the slot before it, and so
// on until the rates or the slots run out (a last, partial group still counts). A minute
// slot of 300 s holds half of one sample's 600 s: rate x 300 / 3600 events, with the
// fractions carried from older slots to newer ones so that no event is lost to
// rounding; the last 144 rates fill the 288 slots from slot 287 backwards.
//
// Untrusted input: rates come from a file; a negative rate reads as 0 and sums are kept
// in 64 bits and stored no larger than INT32_MAX, so no slot wraps.
#ifndef SHARED_APP_STATS_LEGACY_RATE_HISTORY_H
#define SHARED_APP_STATS_LEGACY_RATE_HISTORY_H

#include <cstdint>
#include <vector>

// Seconds between two samples of the legacy file.
inline constexpr int32_t kLegacySampleSeconds = 600;

std::vector<int64_t> ParseLegacyRateList(const char* text);

// slots[0 .. count-1] are zeroed first.
void FillSlotsFromRateGroups(const std::vector<int64_t>& rates, int32_t groupSize, int32_t divisor,
                             int32_t* slots, int32_t count);

// slots[0 .. count-1] are zeroed first; each slot covers slotSeconds (300).
void FillMinuteSlotsFromRates(const std::vector<int64_t>& rates, int32_t slotSeconds,
                              int32_t* slots, int32_t count);

#endif  // SHARED_APP_STATS_LEGACY_RATE_HISTORY_H
