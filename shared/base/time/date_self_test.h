// TestDateFormats: the date self-test of the command line's test mode.
//
// Interface: TestDateFormats(report) formats a fixed time with two patterns and parses
// the thirteen sample texts below, appending one line per result ("text -> ISO date" or
// "text -> 0") to report. The results are for a person to read; nothing is checked.
#ifndef SHARED_BASE_TIME_DATE_SELF_TEST_H
#define SHARED_BASE_TIME_DATE_SELF_TEST_H

#include <cstdint>

class CStr;

inline constexpr int32_t kDateSampleCount = 13;
extern const char* const kDateSamples[kDateSampleCount];

void TestDateFormats(CStr& report);

#endif  // SHARED_BASE_TIME_DATE_SELF_TEST_H
