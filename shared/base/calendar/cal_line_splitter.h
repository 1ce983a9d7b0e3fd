// CCalLineSplitter: the logical lines of an iCalendar or vCalendar text (RFC 5545 section
// 3.1), unfolded in place: a line break followed by a blank or a tab joins the lines
// (the break and that one character removed), and in a line whose first physical line
// says QUOTED-PRINTABLE (vCalendar 1.0) a physical line ending in "=" is joined to the
// next one with the "=" removed.
//
// Interface: PointInto(text, length) splits a text that the calendar owns (never freed
// here); AdoptText (CSplitText) takes one over; Split(...) cuts the current text into its
// logical lines (the arguments are not used: the delimiters are CR and LF); then the
// CSplitText part operations (GetPartCount, GetPartAt, FindPart, ...).
//
// Security: the text comes from uploads; the split writes only inside its length.
#ifndef SHARED_BASE_CALENDAR_CAL_LINE_SPLITTER_H
#define SHARED_BASE_CALENDAR_CAL_LINE_SPLITTER_H

#include <cstdint>

#include "shared/base/strings/split_text.h"

class CCalLineSplitter : public CSplitText {
 public:
  void PointInto(char* text, int32_t count) { UseForeignBuffer(count, text); }
  int32_t Split(const char* keySeparator, const char* delimiters,
                const char* continuation) override;
  int32_t SplitLines() { return Split(nullptr, nullptr, nullptr); }
};

#endif  // SHARED_BASE_CALENDAR_CAL_LINE_SPLITTER_H
