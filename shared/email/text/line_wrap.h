// Wrapping of long text lines to a width, used when plain text becomes an HTML body for
// display.
//
// Interface: WrapLongLines(heap text, width), WrapLongLines(CStr, width) (the string's
// own form), WrapLineSegment.
//
// The text is split at every CR and LF and empty pieces are dropped, so blank lines
// disappear; every line ends with CR LF. A line longer than the width is cut at blanks,
// TABs, CR, LF and '>' where it can, and a word longer than the width is cut into pieces
// of the width. A text that is well-formed UTF-8 is measured in characters and cut only
// between them (a line of 25 ideographs is 25 wide, and no cut splits a character's
// bytes); any other text in bytes. A width below 1 leaves the text as it is (result 1):
// nothing could ever fit, and cutting into empty pieces would never end.
#ifndef SHARED_EMAIL_TEXT_LINE_WRAP_H
#define SHARED_EMAIL_TEXT_LINE_WRAP_H

#include <cstdint>

#include "shared/base/strings/str.h"

// Replaces the malloc'ed *text by the wrapped text; 1 when no line needed a break, else 0.
int32_t WrapLongLines(char** text, int32_t width);
// Wraps the string in place; 1 for a string without text.
int32_t WrapLongLines(CStr& text, int32_t width);
// Appends the segment [start, cursor) of a text measured in bytes to output at column
// `column`; clears *fits when it does not fit; the new column.
int32_t WrapLineSegment(CStr& output, const char* cursor, const char* start, int32_t column,
                        int32_t width, int32_t* fits);

#endif  // SHARED_EMAIL_TEXT_LINE_WRAP_H
