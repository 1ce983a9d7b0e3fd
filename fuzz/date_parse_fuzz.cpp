// libFuzzer target: the date and time parsers that read texts from mail headers, web
// forms, HTTP headers and calendars: ParseDateTime, ParseDateTimeWithZone,
// ParseIsoDateTime, ParseDuration, ParseHTTPDate and CCalDateTime::Parse.
//
// Input: the text (up to 64 KB; a zero byte ends it, as it would a C text).
// Checks beyond "no crash and no sanitizer report" (a failed check aborts):
//   - a free-form date is never before 1970 (0 means "unreadable");
//   - a calendar date that parses formats back into a text that parses to the same date.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_check.h"
#include "shared/base/calendar/cal_date_time.h"
#include "shared/base/strings/str.h"
#include "shared/base/time/date_parse.h"
#include "shared/web/http/http_date.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const char* input = text.c_str();

  Check(ParseDateTime(input) >= 0, "a free-form date is not before 1970");
  int32_t zoneMinutes = 0;
  Check(ParseDateTimeWithZone(input, &zoneMinutes) >= 0, "a zoned date is not before 1970");
  ParseIsoDateTime(input);
  ParseDuration(input);
  ParseHTTPDate(input);

  CCalDateTime date;
  CStr formatted;
  if (date.Parse(input) == 0 && date.Format(formatted)) {
    CCalDateTime again;
    Check(again.Parse(formatted.GetTextOrEmpty()) == 0, "a formatted date parses");
    Check(again.ToTime(true) == date.ToTime(true), "a formatted date reads back the same");
  }
  return 0;
}
