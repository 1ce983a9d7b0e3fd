// The pattern-list self-test of the mail server's "-testclasses" option: fixed lists of
// plain and wildcard entries, case-sensitive and not, searched with fixed texts the way
// the block lists and filter rules search them.
//
// Interface: PatternListSelfTest() -> 1 when every search found what it should, else 0.
#ifndef SHARED_BASE_LISTS_PATTERN_LIST_SELF_TEST_H
#define SHARED_BASE_LISTS_PATTERN_LIST_SELF_TEST_H

#include <cstdint>

int32_t PatternListSelfTest();

#endif  // SHARED_BASE_LISTS_PATTERN_LIST_SELF_TEST_H
