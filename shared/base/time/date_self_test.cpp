// TestDateFormats: every sample names 2003-06-17 19:03:00 UTC.
#include "shared/base/time/date_self_test.h"

#include "shared/base/strings/str.h"
#include "shared/base/time/date_format.h"
#include "shared/base/time/date_parse.h"
#include "shared/base/time/date_time.h"

// The date is a Tuesday, yet several samples say "Thu": the parser drops a leading weekday without
// comparing it to the date. In "06/17/03" the numbers are 6, 17 and 3; where the day is taken
// first, month 17 is swapped with day 6, so both orders give 17 June. A new sample must name the
// same instant and raise kDateSampleCount.
const char* const kDateSamples[kDateSampleCount] = {
    "date.2003-06-17T19:03",
    "17-Jun-2003 19:03",
    "2003 06 17 19:03",
    "2003/06/17 19:03",
    "2003-06-17 19:03",
    "2003    06/17   - 19:03",
    "Thu, 17 Jun 03 19:03:00 GMT",
    "Thursday 17 Jun 03 19:03:00",
    "Thursday 17 June 03 19:03:00",
    "Thursday 17 June 2003 19:03:00",
    "19:03:00, Thu 06/17/2003",
    "19:03:00, Thu 06/17/03",
    "19:03:00, Thu 2003/06/17",
};

namespace {
constexpr TimeValue kSampleTime = 1055876580;  // 2003-06-17 19:03:00 UTC
}  // namespace

void TestDateFormats(CStr& report) {
  // With local false the fields are in UTC, so the formatted lines do not depend on the machine's
  // time zone.
  const CDateTime sample(kSampleTime, false);
  for (const char* pattern : {"%DOW, %DD %MOY %YYYY %hh:%mm:%ss", "%M/%D/%YY %h:%mm %A"}) {
    report.Append(pattern);
    report.Append(" -> ");
    FormatDatePattern(pattern, sample, nullptr, nullptr, report);
    report.Append("\n");
  }
  for (const char* text : kDateSamples) {
    const TimeValue parsed = ParseDateTime(text);
    report.Append(text);
    report.Append(" -> ");
    // ParseDateTime answers 0 for a text it cannot read, which is reported as a plain "0" instead
    // of as a date in 1970.
    if (parsed > 0) {
      char iso[kDateTimeTextSize];
      CDateTime(parsed, false).FormatIso(iso);
      report.Append(iso);
    } else {
      report.Append("0");
    }
    report.Append("\n");
  }
}
