// The CXStr self-test behind the command-line options "-testxstring" and "-testxstr": a
// quick check on a live system that the multibyte string class formats, joins paths,
// edits, compares, splits and encodes as its single-byte twin does, with bytes of the
// Windows-1252 code page (0x80 and up) passed through unchanged.
//
// Interface: CXStrSelfTest() -> 1 when every check held, else 0.
#ifndef SHARED_BASE_STRINGS_XSTR_SELF_TEST_H
#define SHARED_BASE_STRINGS_XSTR_SELF_TEST_H

#include <cstdint>

int32_t CXStrSelfTest();

#endif  // SHARED_BASE_STRINGS_XSTR_SELF_TEST_H
