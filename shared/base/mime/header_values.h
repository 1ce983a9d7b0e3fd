// Small helpers for header values: unfolding, and finding a value behind its name.
//
// Interface:
//   RemoveCrLfTab(text)                  removes every CR LF TAB in place, so that a
//                                        header line folded with a TAB is joined without
//                                        a blank; answers the new length;
//   FindValueAfterName(text, offset, name)  finds the name ignoring case, moves `offset`
//                                        bytes on from the hit, skips blanks and tabs and
//                                        answers that position; null when the name is
//                                        absent.
//
// Security: texts are header fields from mail. FindValueAfterName never moves outside the
// text: an offset that would pass its end stops at the end (an empty value), a negative
// one at its start.
#ifndef SHARED_BASE_MIME_HEADER_VALUES_H
#define SHARED_BASE_MIME_HEADER_VALUES_H

#include <cstdint>

class CStr;

int32_t RemoveCrLfTab(CStr& text);

// text and name are zero-terminated; a null text or name, or an empty name, finds
// nothing.
const char* FindValueAfterName(const char* text, int32_t offset, const char* name);

#endif  // SHARED_BASE_MIME_HEADER_VALUES_H
