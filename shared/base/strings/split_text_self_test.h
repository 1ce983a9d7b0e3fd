// The split-text self-test behind the command-line options "-teststringragged" and
// "-releasetest": fixed samples split in place (a query string at "=" and "&", header
// blocks at ":" and their line ends, with folded lines) and looked up by name, as the
// HTTP parser and the e-mail header code use them.
//
// Interface: SplitTextSelfTest() -> 1 when every check held, else 0.
#ifndef SHARED_BASE_STRINGS_SPLIT_TEXT_SELF_TEST_H
#define SHARED_BASE_STRINGS_SPLIT_TEXT_SELF_TEST_H

#include <cstdint>

int32_t SplitTextSelfTest();

#endif  // SHARED_BASE_STRINGS_SPLIT_TEXT_SELF_TEST_H
