// CCalendarDate against outside implementations: python3-icu (the same ICU release)
// formats and parses the same instants with the same patterns, locales and zones, and
// python3-dateutil's relativedelta measures the same differences.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "shared/base/calendar/calendar_date.h"
#include "shared/base/calendar/testing/scoped_calendar_defaults.h"
#include "shared/base/strings/xstr.h"
#include "shared/platform/testing/run_program.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

// Debian's interpreter, whose modules scripts/install-deps.sh installs (a python3 found
// first on PATH may be another one without them).
constexpr char kCalendarDatePython[] = "/usr/bin/python3";

// Reads "locale zone" and a file of "kind<TAB>instant<TAB>pattern" lines; answers each
// with its line and the text's ISO-8859-1 bytes in hexadecimal (ICU's converter, so the
// substitution byte is ICU's) and, for "parse", the instant ICU parses that text back to.
constexpr char kIcuScript[] = R"(
import sys, icu
locale = icu.Locale(sys.argv[1])
zone = icu.TimeZone.createTimeZone(sys.argv[2])
styles = {
    'date': icu.DateFormat.createDateInstance(icu.DateFormat.kShort, locale),
    'time': icu.DateFormat.createTimeInstance(icu.DateFormat.kShort, locale),
    'datetime': icu.DateFormat.createDateTimeInstance(icu.DateFormat.kShort,
                                                      icu.DateFormat.kMedium, locale),
}
for line in open(sys.argv[3], encoding='latin-1'):
    kind, instant, pattern = line.rstrip('\n').split('\t')
    fmt = styles.get(kind) or icu.SimpleDateFormat(pattern, locale)
    fmt.setTimeZone(zone)
    text = fmt.format(float(instant))
    parsed = ''
    if kind == 'parse':
        parsed = '%d' % fmt.parse(text)
    print('%s\t%s\t%s\t%s\t%s' % (kind, instant, pattern,
          icu.UnicodeString(text).encode('iso-8859-1').hex(), parsed))
)";

// Reads lines of two instants (seconds, UTC) and prints relativedelta(first, second).
constexpr char kRelativeDeltaScript[] = R"(
import sys, datetime
from dateutil.relativedelta import relativedelta
def at(seconds):
    return datetime.datetime(1970, 1, 1) + datetime.timedelta(seconds=int(seconds))
for line in open(sys.argv[1]):
    first, second = line.split()
    d = relativedelta(at(first), at(second))
    print(d.years, d.months, d.days, d.hours, d.minutes, d.seconds)
)";

std::string Hex(const CXStr& text) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (int32_t i = 0; i < text.GetLength(); ++i) {
    const unsigned char byte = static_cast<unsigned char>(text.GetTextOrEmpty()[i]);
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  return hex;
}

std::string FromHex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return bytes;
}

// The same text with the seconds of its time cut, as the short date-time forms show it.
std::string WithoutSeconds(const std::string& text) {
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos || text.find(':') == colon) return text;
  size_t end = colon + 1;
  while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
  return text.substr(0, colon) + text.substr(end);
}

// Instants around the daylight-saving changes of both zones, past 2038, before 1970, and
// a spread of others.
std::vector<TimeValue> TestInstants() {
  std::vector<TimeValue> instants = {0,          1331683200, 1332637200, 1332640800,
                                     1351386000, 1331442000, 1352008800, 2147483648,
                                     4102444799, -86400 * 400, 1709208000};
  std::mt19937_64 random(20121403);
  std::uniform_int_distribution<TimeValue> spread(-2000000000, 4200000000);
  for (int i = 0; i < 40; ++i) instants.push_back(spread(random));
  return instants;
}

const char* const kFormatPatterns[] = {
    "yyyy-MM-dd'T'HH:mm:ss", "EEEE d. MMMM yyyy", "EEE, d MMM yyyy HH:mm:ss zzz",
    "LLLL LLL ccc cccc",     "h:mm a",            "QQQQ w D F G",
    "yy-M-d H:m:s.SSS",      "zzzz VVVV xxx",
};
// Patterns whose texts say exactly which second they mean, so a parse must find it again.
const char* const kParsePatterns[] = {
    "yyyy-MM-dd HH:mm:ss", "d MMMM yyyy HH:mm:ss", "EEE, dd MMM yyyy hh:mm:ss a",
    "dd.MM.yyyy HH:mm:ss zzz",
};

TEST(CalendarDateOracle, FormatsAndParsesLikePythonIcu) {
  ScopedTestFolder folder;
  const std::vector<TimeValue> instants = TestInstants();
  for (const char* locale : {"en_US", "de_DE", "nb_NO"}) {
    for (const char* zone : {"Europe/Oslo", "America/New_York"}) {
      SCOPED_TRACE(std::string(locale) + " " + zone);
      std::string cases;
      for (TimeValue instant : instants) {
        const std::string at = std::to_string(instant);
        for (const char* kind : {"date", "time", "datetime"}) cases += std::string(kind) + "\t" + at + "\t-\n";
        for (const char* pattern : kFormatPatterns) cases += "format\t" + at + "\t" + pattern + "\n";
        for (const char* pattern : kParsePatterns) cases += "parse\t" + at + "\t" + pattern + "\n";
      }
      const std::string casesPath = folder.Join("cases.txt");
      ASSERT_TRUE(WriteTestFile(casesPath, cases));
      const ProgramRun oracle = RunProgram({kCalendarDatePython, "-c", kIcuScript, locale, zone, casesPath});
      ASSERT_EQ(oracle.exitCode, 0) << oracle.errors;

      ScopedCalendarDefaults defaults(locale, zone);
      std::istringstream lines(oracle.output);
      std::string line;
      int32_t compared = 0;
      while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string kind, instantText, pattern, hex, parsed;
        std::getline(fields, kind, '\t');
        std::getline(fields, instantText, '\t');
        std::getline(fields, pattern, '\t');
        std::getline(fields, hex, '\t');
        std::getline(fields, parsed, '\t');
        SCOPED_TRACE(line);
        CCalendarDate date;
        date.SetUnixTimeLocal(std::stoll(instantText));
        CXStr text;
        std::string expected = FromHex(hex);
        if (kind == "date") {
          ASSERT_EQ(date.FormatDateShort(text), 1);
        } else if (kind == "time") {
          ASSERT_EQ(date.FormatTimeShort(text), 1);
        } else if (kind == "datetime") {
          ASSERT_EQ(date.FormatDateTimeShort(text), 1);
          expected = WithoutSeconds(expected);
        } else {
          ASSERT_EQ(date.FormatWithPattern(text, pattern.c_str()), 1);
        }
        EXPECT_EQ(Hex(text), Hex(CXStr(expected.c_str())));
        if (kind == "parse") {
          CCalendarDate back;
          EXPECT_EQ(back.ParseWithPattern(expected.c_str(), pattern.c_str()), 1);
          EXPECT_EQ(back.GetUnixTime(false), std::stoll(parsed));
        }
        ++compared;
      }
      EXPECT_EQ(compared, static_cast<int32_t>(instants.size() * (3 + std::size(kFormatPatterns) +
                                                                  std::size(kParsePatterns))));
    }
  }
}

TEST(CalendarDateOracle, DifferenceAgreesWithRelativeDelta) {
  ScopedCalendarDefaults defaults("en_US", "UTC");
  // Days up to 28: at month ends the two pin differently (ICU after each field, dateutil
  // once for years and months together); those cases are in the edge-case table.
  std::mt19937_64 random(1331683200);
  std::uniform_int_distribution<int32_t> year(1971, 2100), month(0, 11), day(1, 28), hour(0, 23),
      minute(0, 59);
  std::vector<std::pair<TimeValue, TimeValue>> pairs;
  std::string input;
  for (int i = 0; i < 1000; ++i) {
    TimeValue instants[2];
    for (TimeValue& instant : instants) {
      CCalendarDate date;
      date.ToUtc();
      date.SetDate(static_cast<uint16_t>(year(random)), static_cast<uint16_t>(month(random)),
                   static_cast<uint16_t>(day(random)));
      date.SetHour(static_cast<uint16_t>(hour(random)));
      date.SetMinute(static_cast<uint16_t>(minute(random)));
      date.SetSecond(static_cast<uint16_t>(minute(random)));
      instant = date.GetUnixTime(true);
    }
    pairs.emplace_back(instants[0], instants[1]);
    input += std::to_string(instants[0]) + " " + std::to_string(instants[1]) + "\n";
  }
  ScopedTestFolder folder;
  const std::string path = folder.Join("pairs.txt");
  ASSERT_TRUE(WriteTestFile(path, input));
  const ProgramRun oracle = RunProgram({kCalendarDatePython, "-c", kRelativeDeltaScript, path});
  ASSERT_EQ(oracle.exitCode, 0) << oracle.errors;
  std::istringstream lines(oracle.output);
  size_t index = 0;
  for (std::string line; std::getline(lines, line); ++index) {
    ASSERT_LT(index, pairs.size());
    CCalendarDate first;
    first.SetUnixTimeUtc(pairs[index].first);
    CCalendarDate second;
    second.SetUnixTimeUtc(pairs[index].second);
    const CDuration d = first.Difference(second);
    std::ostringstream got;
    got << d.years << " " << d.months << " " << d.days << " " << d.hours << " " << d.minutes
        << " " << d.seconds;
    EXPECT_EQ(got.str(), line) << pairs[index].first << " - " << pairs[index].second;
  }
  EXPECT_EQ(index, pairs.size());
}

}  // namespace
