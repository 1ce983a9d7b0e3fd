// FuzzyListSelfTest: the common-phrase self-test of the command line's test mode.
//
// Interface: FuzzyListSelfTest(report) runs FindCommonPhrases over the eight sample
// subject lines below (phrases of at least 4 bytes, found in more than 4 of them) and
// appends one line with the number found, then one line per phrase found ("<count>
// '<phrase>'"), to report. It answers that number; the lines are for a person to read.
#ifndef SHARED_BASE_LISTS_FUZZY_LIST_SELF_TEST_H
#define SHARED_BASE_LISTS_FUZZY_LIST_SELF_TEST_H

#include <cstdint>

class CStr;

inline constexpr int32_t kFuzzySampleCount = 8;
extern const char* const kFuzzySamples[kFuzzySampleCount];

int32_t FuzzyListSelfTest(CStr& report);

#endif  // SHARED_BASE_LISTS_FUZZY_LIST_SELF_TEST_H
