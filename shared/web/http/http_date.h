// HTTP dates (RFC 9110 section 5.6.7): written in the preferred IMF-fixdate form, read in
// all three forms a recipient must accept.
//
// Interface:
//   AppendHTTPDate(time, out)  appends "Sun, 06 Nov 1994 08:49:37 GMT" (UTC); nothing
//       for a time of 0 or less;
//   ParseHTTPDate(text)        the time of an IMF-fixdate, an RFC 850 date
//       ("Sunday, 06-Nov-94 08:49:37 GMT") or an asctime date ("Sun Nov  6 08:49:37
//       1994"), surrounding blanks allowed, the text ending at its zero byte or at a CR
//       or LF; -1 for anything else.
//
// Security: the parsed texts come from request headers (If-Modified-Since, If-Range).
// The reader accepts only the fixed grammar, with every field range-checked; a text it
// does not recognise is -1, never a guess, so a garbled date can never make a
// conditional request succeed.
#ifndef SHARED_WEB_HTTP_HTTP_DATE_H
#define SHARED_WEB_HTTP_HTTP_DATE_H

#include "shared/base/time/time_value.h"

class CStr;

void AppendHTTPDate(TimeValue time, CStr& out);

TimeValue ParseHTTPDate(const char* text);

#endif  // SHARED_WEB_HTTP_HTTP_DATE_H
