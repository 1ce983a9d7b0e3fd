// CCalDateTime against real calendars: every DATE and DATE-TIME value of the iCalendar
// files of evolution-data-server's tests and of python3-icalendar's tests, read by our
// parser and by python3-icalendar: the text formats back unchanged and the seconds agree.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "shared/base/calendar/cal_date_time.h"
#include "shared/base/strings/str.h"
#include "shared/base/testing/unpacked_test_files.h"
#include "shared/platform/testing/run_program.h"

namespace {

constexpr char kDateTimePython[] = "/usr/bin/python3";
constexpr char kDateTimeIcalendarTests[] = "/usr/lib/python3/dist-packages/icalendar/tests/";

// For each date or date-time value of the files' date properties (list values one by
// one): file name, the value text, its kind (date, utc, floating, or zoned when a TZID
// parameter names its zone) and its seconds since 1970 (floating and zoned values read
// as UTC wall-clock time).
constexpr char kDateTimeValuesScript[] = R"(
import sys, calendar, datetime
from icalendar.parser import Contentlines
from icalendar.prop import vDDDTypes
NAMES = {'DTSTART', 'DTEND', 'DUE', 'DTSTAMP', 'CREATED', 'LAST-MODIFIED', 'RECURRENCE-ID',
         'EXDATE', 'RDATE', 'COMPLETED'}
for path in sys.argv[1:]:
    text = open(path, 'rb').read().decode('utf-8', 'replace')
    for line in Contentlines.from_ical(text):
        if not line:
            continue
        try:
            name, params, value = line.parts()
        except ValueError:
            continue  # a line icalendar cannot read either
        if name.upper() not in NAMES:
            continue
        for part in value.split(','):
            parsed = vDDDTypes.from_ical(part)
            if isinstance(parsed, datetime.datetime):
                if parsed.tzinfo is not None:
                    kind, seconds = 'utc', int(parsed.timestamp())
                else:
                    kind = 'zoned' if 'TZID' in params else 'floating'
                    seconds = calendar.timegm(parsed.timetuple())
            elif isinstance(parsed, datetime.date):
                kind, seconds = 'date', calendar.timegm(parsed.timetuple())
            else:
                continue  # a period or a duration
            print('%s\t%s\t%s\t%d' % (path.rsplit('/', 1)[-1], part, kind, seconds))
)";

TEST(CalDateTimeOracle, RealCalendarValuesFormatBackAndAgreeWithIcalendar) {
  const std::vector<std::string> evolutionFiles =
      ListTestFiles(std::string(kEvolutionTestFiles) + "components", ".ics");
  const std::vector<std::string> icalendarFiles = ListTestFiles(kDateTimeIcalendarTests, ".ics");
  ASSERT_EQ(evolutionFiles.size(), 27u) << "run scripts/install-deps.sh";
  ASSERT_EQ(icalendarFiles.size(), 13u) << "run scripts/install-deps.sh";
  std::vector<std::string> arguments = {kDateTimePython, "-c", kDateTimeValuesScript};
  arguments.insert(arguments.end(), evolutionFiles.begin(), evolutionFiles.end());
  arguments.insert(arguments.end(), icalendarFiles.begin(), icalendarFiles.end());
  const ProgramRun oracle = RunProgram(arguments);
  ASSERT_EQ(oracle.exitCode, 0) << oracle.errors;

  std::istringstream lines(oracle.output);
  int32_t values = 0;
  int32_t kinds[4] = {0, 0, 0, 0};
  for (std::string line; std::getline(lines, line);) {
    SCOPED_TRACE(line);
    std::istringstream fields(line);
    std::string file, text, kind;
    int64_t seconds = 0;
    std::getline(fields, file, '\t');
    std::getline(fields, text, '\t');
    std::getline(fields, kind, '\t');
    fields >> seconds;
    ++values;
    CCalDateTime value;
    ASSERT_EQ(value.Parse(text.c_str()), 0);
    CStr formatted;
    value.Format(formatted);
    EXPECT_EQ(formatted.GetTextOrEmpty(), text);
    // Times before 1970 (the zone definitions' first changes) have no seconds here.
    EXPECT_EQ(value.ToTime(true), seconds < 0 ? -1 : seconds);
    EXPECT_EQ(value.IsUtc(), kind == "utc");
    EXPECT_EQ(value.IsDateOnly(), kind == "date");
    ++kinds[kind == "date" ? 0 : kind == "utc" ? 1 : kind == "floating" ? 2 : 3];
  }
  EXPECT_GT(values, 200);
  for (int32_t count : kinds) EXPECT_GT(count, 0);  // every kind of value was met
}

}  // namespace
