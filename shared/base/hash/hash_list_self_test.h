// The hash-list self-test behind the command-line option "-testshash": a quick check on a
// live system that a case-insensitive hash list finds every key in any case, keeps its
// items in insertion order and stays consistent while items are taken out.
//
// Interface: HashListSelfTest() -> 1 when every check held, else 0.
#ifndef SHARED_BASE_HASH_HASH_LIST_SELF_TEST_H
#define SHARED_BASE_HASH_HASH_LIST_SELF_TEST_H

#include <cstdint>

int32_t HashListSelfTest();

#endif  // SHARED_BASE_HASH_HASH_LIST_SELF_TEST_H
