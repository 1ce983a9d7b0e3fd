// Durations and periods against python3-icalendar: RFC 5545's texts and a seeded random
// set read to the same values as vDuration and vPeriod read them, and our Format output
// reads back to those values in both.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "shared/base/calendar/cal_duration.h"
#include "shared/base/calendar/cal_period.h"
#include "shared/base/strings/str.h"
#include "shared/platform/testing/run_program.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

constexpr char kDurationPython[] = "/usr/bin/python3";

// Each line: "D" or "P", a tab and a value. Prints a duration's seconds; a period's start
// in seconds since 1970 and then its end in seconds or "+" and its duration in seconds.
constexpr char kDurationValuesScript[] = R"(
import sys, calendar, datetime
from icalendar.prop import vDuration, vPeriod
def seconds(when):
    return calendar.timegm(when.utctimetuple())
for line in open(sys.argv[1]):
    kind, text = line.rstrip('\n').split('\t')
    if kind == 'D':
        print(int(vDuration.from_ical(text).total_seconds()))
    else:
        start, other = vPeriod.from_ical(text)
        if isinstance(other, datetime.timedelta):
            print('%d +%d' % (seconds(start), int(other.total_seconds())))
        else:
            print('%d %d' % (seconds(start), seconds(other)))
)";

std::string Seconds(const CCalPeriod& period) {
  std::string text = std::to_string(period.start.ToTime(true)) + " ";
  if (!period.end.IsNull()) return text + std::to_string(period.end.ToTime(true));
  return text + "+" + std::to_string(period.duration.ToSeconds());
}

TEST(CalDurationOracle, DurationsAndPeriodsReadAsIcalendarReadsThem) {
  std::vector<std::string> durations = {"P15DT5H0M20S", "P7W", "-PT15M", "PT1H0M0S", "PT5M",
                                        "-P1W", "+P2DT3H", "P0D", "PT0S", "P"};
  std::vector<std::string> periods = {"19970101T180000Z/19970102T070000Z",
                                      "19970101T180000Z/PT5H30M", "20240301T090000/P1D",
                                      "20240301T090000Z/20240301T093000Z"};
  std::mt19937 random(20261215);
  auto pick = [&](int32_t count) { return static_cast<int32_t>(random() % count); };
  for (int32_t i = 0; i < 300; ++i) {
    std::string text = pick(3) == 0 ? "-P" : "P";
    if (pick(4) == 0) {
      text += std::to_string(pick(60)) + "W";
    } else {
      if (pick(2) == 0) text += std::to_string(pick(400)) + "D";
      if (pick(3) != 0) {
        text += "T";
        if (pick(2) == 0) text += std::to_string(pick(48)) + "H";
        if (pick(2) == 0) text += std::to_string(pick(120)) + "M";
        text += std::to_string(pick(100000)) + "S";
      }
    }
    durations.push_back(text);
    char start[20];
    snprintf(start, sizeof(start), "%04d%02d%02dT%02d%02d%02dZ", 1970 + pick(130), 1 + pick(12),
             1 + pick(28), pick(24), pick(60), pick(60));
    // A period's duration is positive and not zero.
    CCalDuration length;
    length.Parse(text.c_str());
    const std::string positive = text[0] == '-' ? text.substr(1) : text;
    periods.push_back(std::string(start) + "/" + (length.ToSeconds() == 0 ? "PT1S" : positive));
  }

  // Ours, and the Format output of each value to be read back in both.
  std::vector<std::string> ours;
  std::string input;
  auto addDuration = [&](const std::string& text, bool check) {
    CCalDuration duration;
    EXPECT_EQ(duration.Parse(text.c_str()), 0) << text;
    ours.push_back(std::to_string(duration.ToSeconds()));
    input += "D\t" + text + "\n";
    if (!check) return;
    CStr out;
    duration.Format(out);
    CCalDuration again;
    EXPECT_EQ(again.Parse(out.GetTextOrEmpty()), 0);
    EXPECT_EQ(again.ToSeconds(), duration.ToSeconds()) << text << " -> " << out.GetTextOrEmpty();
  };
  for (const std::string& text : durations) addDuration(text, true);
  for (const std::string& text : durations) {
    CCalDuration duration;
    duration.Parse(text.c_str());
    CStr out;
    duration.Format(out);
    addDuration(out.GetTextOrEmpty(), false);
  }
  for (const std::string& text : periods) {
    CCalPeriod period;
    EXPECT_EQ(period.Parse(text.c_str()), 0) << text;
    ours.push_back(Seconds(period));
    input += "P\t" + text + "\n";
    // Written back as start, "/", then the end or the duration.
    std::string written;
    CStr part;
    period.start.Format(part);
    written = std::string(part.GetTextOrEmpty()) + "/";
    part.Empty();
    if (!period.end.IsNull()) period.end.Format(part); else period.duration.Format(part);
    written += part.GetTextOrEmpty();
    CCalPeriod again;
    EXPECT_EQ(again.Parse(written.c_str()), 0);
    EXPECT_EQ(Seconds(again), ours.back()) << written;
    ours.push_back(ours.back());
    input += "P\t" + written + "\n";
  }

  ScopedTestFolder folder;
  WriteTestFile(folder.Join("values"), input);
  const ProgramRun oracle = RunProgram({kDurationPython, "-c", kDurationValuesScript, folder.Join("values")});
  ASSERT_EQ(oracle.exitCode, 0) << oracle.errors << " (run scripts/install-deps.sh)";
  std::istringstream lines(oracle.output);
  std::istringstream inputs(input);
  for (const std::string& value : ours) {
    std::string line;
    std::string given;
    ASSERT_TRUE(std::getline(lines, line));
    std::getline(inputs, given);
    EXPECT_EQ(value, line) << given;
  }
}

}  // namespace
