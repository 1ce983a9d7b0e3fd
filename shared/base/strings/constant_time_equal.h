// Comparison of secrets (passwords, tokens, challenge answers) in time that does not
// depend on where the texts first differ, so a peer cannot find a secret byte by byte by
// timing its guesses.
//
// Interface:
//   ConstantTimeEqual(a, aLength, b, bLength) -> true when both byte runs are equal.
//
// Security: the time depends only on the lengths; a length mismatch still walks the
// second run, so the answer's timing shows at most whether the lengths differ.
#ifndef SHARED_BASE_STRINGS_CONSTANT_TIME_EQUAL_H
#define SHARED_BASE_STRINGS_CONSTANT_TIME_EQUAL_H

#include <cstddef>

bool ConstantTimeEqual(const void* a, size_t aLength, const void* b, size_t bLength);

#endif  // SHARED_BASE_STRINGS_CONSTANT_TIME_EQUAL_H
