// Recurrence rules against real readers: the examples of RFC 5545 section 3.8.5.3, rules
// of week starts and week numbers, and a seeded random set of rules of every frequency
// read to the same values as python3-icalendar's vRecur reads them (and so does our
// Format output, in both). The iterator gives the occurrences the RFC lists for each of
// its examples, and the same first 200 occurrences as python3-dateutil's rrule: exactly
// for the RFC's examples and the week rules, and for the random rules except where a rule
// falls in one of the classes of difference listed below, each caused by a rule of this
// iterator that dateutil does not share.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "shared/base/calendar/cal_arithmetic.h"
#include "shared/base/calendar/cal_recur_iterator.h"
#include "shared/base/strings/str.h"
#include "shared/platform/testing/run_program.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

constexpr char kRecurPython[] = "/usr/bin/python3";
constexpr int32_t kCompared = 200;

// Each line of the file: start, tab, rule. Prints the first 200 occurrences up to the
// year 2099, dates as dates when the start is one, or "ERROR" and dateutil's complaint.
constexpr char kOccurrencesScript[] = R"(
import sys, itertools
from dateutil.rrule import rrulestr
for line in open(sys.argv[1]):
    start, rule = line.rstrip('\n').split('\t')
    date_only = len(start) == 8
    begin = start + 'T000000' if date_only else start
    try:
        out = []
        for when in itertools.islice(rrulestr('DTSTART:%s\nRRULE:%s' % (begin, rule)), 200):
            if when.year > 2099:
                break
            out.append(when.strftime('%Y%m%d' if date_only else '%Y%m%dT%H%M%S'))
        print(' '.join(out))
    except Exception as error:
        print('ERROR %s' % error)
)";

// Each line of the file: a rule. Prints its values as one canonical line: the parts in a
// fixed order, defaults filled in (INTERVAL 1, WKST MO), unknown parts left out.
constexpr char kRuleValuesScript[] = R"(
import sys, datetime
from icalendar.prop import vRecur
ORDER = ['FREQ', 'UNTIL', 'COUNT', 'INTERVAL', 'WKST', 'BYSECOND', 'BYMINUTE', 'BYHOUR',
         'BYDAY', 'BYMONTHDAY', 'BYYEARDAY', 'BYWEEKNO', 'BYMONTH', 'BYSETPOS']
def text(value):
    if isinstance(value, datetime.datetime):
        return value.strftime('%Y%m%dT%H%M%S') + ('Z' if value.tzinfo else '')
    if isinstance(value, datetime.date):
        return value.strftime('%Y%m%d')
    return str(value).lstrip('+')
for line in open(sys.argv[1]):
    try:
        rule = vRecur.from_ical(line.rstrip('\n'))
    except ValueError:
        print('ERROR')
        continue
    rule.setdefault('INTERVAL', [1])
    rule.setdefault('WKST', ['MO'])
    rule.setdefault('COUNT', [0])
    print(';'.join('%s=%s' % (key, ','.join(text(v) for v in rule[key]))
                   for key in ORDER if key in rule))
)";

// Our rule's values in the canonical line of kRuleValuesScript.
std::string CanonicalValues(const CCalRecurRule& rule) {
  std::string line = std::string("FREQ=") + CalFrequencyName(rule.frequency);
  if (!rule.until.IsNull()) {
    CStr until;
    rule.until.AppendValue(until);
    line += std::string(";UNTIL=") + until.GetTextOrEmpty();
  }
  line += ";COUNT=" + std::to_string(rule.count) + ";INTERVAL=" + std::to_string(rule.interval) +
          ";WKST=" + CalWeekdayName(rule.weekStart);
  const int32_t order[] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
  for (int32_t list : order) {
    if (!rule.HasList(list)) continue;
    line += std::string(";") + CCalRecurRule::ListName(list) + "=";
    for (int32_t i = 0; i < rule.ListLength(list); ++i) {
      if (i > 0) line += ",";
      const int32_t value = rule.List(list)[i];
      if (list != CCalRecurRule::kByDay) {
        line += std::to_string(value);
        continue;
      }
      if (CalDayCodePosition(value) != 0) line += std::to_string(CalDayCodePosition(value));
      line += CalWeekdayName(CalDayCodeWeekday(value));
    }
  }
  return line;
}

struct RecurCase {
  std::string start;
  std::string rule;
};

// An example of RFC 5545 section 3.8.5.3: its DTSTART, RRULE, EXDATE ("" for none) and
// the occurrences the RFC lists. The starts are read as floating times (the iterator does
// no zone arithmetic) and so are the UTC UNTILs. Listed occurrences are dates at the
// start's time of day, "YYYYMMDDTHHMMSS" times, or runs "first..last/step" (step "7d":
// every seventh day, "20m": every twentieth minute; none: every day). A rule with COUNT
// or UNTIL lists every occurrence; the others list the first ones.
struct RfcExample {
  const char* start;
  const char* rule;
  const char* exdate;
  const char* listed;
};

const RfcExample kRfcExamples[] = {
    {"19970902T090000", "FREQ=DAILY;COUNT=10", "", "19970902..19970911"},
    {"19970902T090000", "FREQ=DAILY;UNTIL=19971224T000000", "", "19970902..19971223"},
    {"19970902T090000", "FREQ=DAILY;INTERVAL=2", "", "19970902..19971203/2d"},
    {"19970902T090000", "FREQ=DAILY;INTERVAL=10;COUNT=5", "", "19970902 19970912 19970922 19971002 19971012"},
    {"19980101T090000", "FREQ=YEARLY;UNTIL=20000131T140000;BYMONTH=1;BYDAY=SU,MO,TU,WE,TH,FR,SA", "",
     "19980101..19980131 19990101..19990131 20000101..20000131"},
    {"19980101T090000", "FREQ=DAILY;UNTIL=20000131T140000;BYMONTH=1", "",
     "19980101..19980131 19990101..19990131 20000101..20000131"},
    {"19970902T090000", "FREQ=WEEKLY;COUNT=10", "", "19970902..19971104/7d"},
    {"19970902T090000", "FREQ=WEEKLY;UNTIL=19971224T000000", "", "19970902..19971223/7d"},
    {"19970902T090000", "FREQ=WEEKLY;INTERVAL=2;WKST=SU", "", "19970902..19980217/14d"},
    {"19970902T090000", "FREQ=WEEKLY;UNTIL=19971007T000000;WKST=SU;BYDAY=TU,TH", "",
     "19970902 19970904 19970909 19970911 19970916 19970918 19970923 19970925 19970930 19971002"},
    {"19970902T090000", "FREQ=WEEKLY;COUNT=10;WKST=SU;BYDAY=TU,TH", "",
     "19970902 19970904 19970909 19970911 19970916 19970918 19970923 19970925 19970930 19971002"},
    {"19970901T090000", "FREQ=WEEKLY;INTERVAL=2;UNTIL=19971224T000000;WKST=SU;BYDAY=MO,WE,FR", "",
     "19970901 19970903 19970905 19970915 19970917 19970919 19970929 19971001 19971003 19971013 19971015 "
     "19971017 19971027 19971029 19971031 19971110 19971112 19971114 19971124 19971126 19971128 19971208 "
     "19971210 19971212 19971222"},
    {"19970902T090000", "FREQ=WEEKLY;INTERVAL=2;COUNT=8;WKST=SU;BYDAY=TU,TH", "",
     "19970902 19970904 19970916 19970918 19970930 19971002 19971014 19971016"},
    {"19970905T090000", "FREQ=MONTHLY;COUNT=10;BYDAY=1FR", "",
     "19970905 19971003 19971107 19971205 19980102 19980206 19980306 19980403 19980501 19980605"},
    {"19970905T090000", "FREQ=MONTHLY;UNTIL=19971224T000000;BYDAY=1FR", "", "19970905 19971003 19971107 19971205"},
    {"19970907T090000", "FREQ=MONTHLY;INTERVAL=2;COUNT=10;BYDAY=1SU,-1SU", "",
     "19970907 19970928 19971102 19971130 19980104 19980125 19980301 19980329 19980503 19980531"},
    {"19970922T090000", "FREQ=MONTHLY;COUNT=6;BYDAY=-2MO", "",
     "19970922 19971020 19971117 19971222 19980119 19980216"},
    {"19970928T090000", "FREQ=MONTHLY;BYMONTHDAY=-3", "", "19970928 19971029 19971128 19971229 19980129 19980226"},
    {"19970902T090000", "FREQ=MONTHLY;COUNT=10;BYMONTHDAY=2,15", "",
     "19970902 19970915 19971002 19971015 19971102 19971115 19971202 19971215 19980102 19980115"},
    {"19970930T090000", "FREQ=MONTHLY;COUNT=10;BYMONTHDAY=1,-1", "",
     "19970930 19971001 19971031 19971101 19971130 19971201 19971231 19980101 19980131 19980201"},
    {"19970910T090000", "FREQ=MONTHLY;INTERVAL=18;COUNT=10;BYMONTHDAY=10,11,12,13,14,15", "",
     "19970910..19970915 19990310..19990313"},
    {"19970902T090000", "FREQ=MONTHLY;INTERVAL=2;BYDAY=TU", "",
     "19970902..19970930/7d 19971104..19971125/7d 19980106..19980127/7d 19980303..19980331/7d"},
    {"19970610T090000", "FREQ=YEARLY;COUNT=10;BYMONTH=6,7", "",
     "19970610 19970710 19980610 19980710 19990610 19990710 20000610 20000710 20010610 20010710"},
    {"19970310T090000", "FREQ=YEARLY;INTERVAL=2;COUNT=10;BYMONTH=1,2,3", "",
     "19970310 19990110 19990210 19990310 20010110 20010210 20010310 20030110 20030210 20030310"},
    {"19970101T090000", "FREQ=YEARLY;INTERVAL=3;COUNT=10;BYYEARDAY=1,100,200", "",
     "19970101 19970410 19970719 20000101 20000409 20000718 20030101 20030410 20030719 20060101"},
    {"19970519T090000", "FREQ=YEARLY;BYDAY=20MO", "", "19970519 19980518 19990517"},
    {"19970512T090000", "FREQ=YEARLY;BYWEEKNO=20;BYDAY=MO", "", "19970512 19980511 19990517"},
    {"19970313T090000", "FREQ=YEARLY;BYMONTH=3;BYDAY=TH", "",
     "19970313..19970327/7d 19980305..19980326/7d 19990304..19990325/7d"},
    {"19970605T090000", "FREQ=YEARLY;BYDAY=TH;BYMONTH=6,7,8", "",
     "19970605..19970828/7d 19980604..19980827/7d 19990603..19990826/7d"},
    {"19970902T090000", "FREQ=MONTHLY;BYDAY=FR;BYMONTHDAY=13", "19970902T090000",
     "19980213 19980313 19981113 19990813 20001013"},
    {"19970913T090000", "FREQ=MONTHLY;BYDAY=SA;BYMONTHDAY=7,8,9,10,11,12,13", "",
     "19970913 19971011 19971108 19971213 19980110 19980207 19980307 19980411 19980509 19980613"},
    {"19961105T090000", "FREQ=YEARLY;INTERVAL=4;BYMONTH=11;BYDAY=TU;BYMONTHDAY=2,3,4,5,6,7,8", "",
     "19961105 20001107 20041102"},
    {"19970904T090000", "FREQ=MONTHLY;COUNT=3;BYDAY=TU,WE,TH;BYSETPOS=3", "", "19970904 19971007 19971106"},
    {"19970929T090000", "FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-2", "",
     "19970929 19971030 19971127 19971230 19980129 19980226 19980330"},
    {"19970902T090000", "FREQ=HOURLY;INTERVAL=3;UNTIL=19970902T170000", "",
     "19970902T090000 19970902T120000 19970902T150000"},
    {"19970902T090000", "FREQ=MINUTELY;INTERVAL=15;COUNT=6", "", "19970902T090000..19970902T101500/15m"},
    {"19970902T090000", "FREQ=MINUTELY;INTERVAL=90;COUNT=4", "",
     "19970902T090000 19970902T103000 19970902T120000 19970902T133000"},
    {"19970902T090000", "FREQ=DAILY;BYHOUR=9,10,11,12,13,14,15,16;BYMINUTE=0,20,40", "",
     "19970902T090000..19970902T164000/20m 19970903T090000..19970903T164000/20m"},
    {"19970902T090000", "FREQ=MINUTELY;INTERVAL=20;BYHOUR=9,10,11,12,13,14,15,16", "",
     "19970902T090000..19970902T164000/20m 19970903T090000..19970903T164000/20m"},
    {"19970805T090000", "FREQ=WEEKLY;INTERVAL=2;COUNT=4;BYDAY=TU,SU;WKST=MO", "", "19970805 19970810 19970819 19970824"},
    {"19970805T090000", "FREQ=WEEKLY;INTERVAL=2;COUNT=4;BYDAY=TU,SU;WKST=SU", "", "19970805 19970817 19970819 19970831"},
    {"20070115T090000", "FREQ=MONTHLY;BYMONTHDAY=15,30;COUNT=5", "", "20070115 20070130 20070215 20070315 20070330"},
};

// Rules of week starts and week numbers beyond the RFC's: a weekly interval whose days
// straddle the week's start under either WKST, and BYWEEKNO counted from either end in
// years of 52 and 53 weeks, whose first and last weeks reach into the years beside them.
const RecurCase kWeekRules[] = {
    {"19970805T090000", "FREQ=WEEKLY;INTERVAL=2;COUNT=4;BYDAY=TU,SU"},
    {"20240101T090000", "FREQ=WEEKLY;INTERVAL=2;BYDAY=SA,SU"},
    {"20240101T090000", "FREQ=WEEKLY;INTERVAL=2;BYDAY=SA,SU;WKST=SU"},
    {"20240103T090000", "FREQ=WEEKLY;INTERVAL=3;BYDAY=MO,WE,SU;WKST=WE"},
    {"19970101T090000", "FREQ=YEARLY;BYWEEKNO=1;BYDAY=MO"},
    {"19970101T090000", "FREQ=YEARLY;BYWEEKNO=1;BYDAY=MO;WKST=SU"},
    {"19970101T090000", "FREQ=YEARLY;BYWEEKNO=-1;BYDAY=FR"},
    {"19970101T090000", "FREQ=YEARLY;BYWEEKNO=-1;BYDAY=FR;WKST=SU"},
    {"20150101T090000", "FREQ=YEARLY;BYWEEKNO=53;BYDAY=TH"},
    {"20150101T090000", "FREQ=YEARLY;BYWEEKNO=53;BYDAY=TH;WKST=SU"},
    {"19970101T090000", "FREQ=YEARLY;BYWEEKNO=20;BYDAY=MO;WKST=SU"},
    {"19970101T090000", "FREQ=YEARLY;INTERVAL=2;BYWEEKNO=1,-1;BYDAY=SU,SA"},
    {"19971229T090000", "FREQ=DAILY;BYWEEKNO=1,52;COUNT=30"},
};

// The occurrences an RFC example lists, expanded from its runs.
std::vector<std::string> ListedOccurrences(const RfcExample& example) {
  using namespace std::chrono;
  const std::string startTime = std::string(example.start).substr(8);
  auto read = [&](std::string text) {
    if (text.size() == 8) text += startTime;
    const year_month_day date{year(std::stoi(text.substr(0, 4))), month(std::stoi(text.substr(4, 2))),
                              day(std::stoi(text.substr(6, 2)))};
    return sys_days(date) + hours(std::stoi(text.substr(9, 2))) + minutes(std::stoi(text.substr(11, 2)));
  };
  auto write = [](sys_seconds when) {
    const sys_days dayPart = floor<days>(when);
    const year_month_day date(dayPart);
    const hh_mm_ss<seconds> time(when - dayPart);
    char text[64];
    snprintf(text, sizeof(text), "%04d%02u%02uT%02ld%02ld%02ld", static_cast<int>(date.year()),
             static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
             static_cast<long>(time.hours().count()), static_cast<long>(time.minutes().count()),
             static_cast<long>(time.seconds().count()));
    return std::string(text);
  };
  std::vector<std::string> out;
  std::istringstream items(example.listed);
  for (std::string item; items >> item;) {
    const size_t dots = item.find("..");
    if (dots == std::string::npos) {
      out.push_back(write(read(item)));
      continue;
    }
    const size_t slash = item.find('/');
    const std::string step = slash == std::string::npos ? "1d" : item.substr(slash + 1);
    const seconds stride = step.back() == 'm' ? seconds(minutes(std::stoi(step))) : seconds(days(std::stoi(step)));
    const sys_seconds last = read(item.substr(dots + 2, slash - dots - 2));
    for (sys_seconds when = read(item.substr(0, dots)); when <= last; when += stride) out.push_back(write(when));
  }
  return out;
}

// Random rules of every frequency with the BY lists that suit it, INTERVAL, COUNT or
// UNTIL, and starts from 1990 to 2090.
class RuleMaker {
 public:
  explicit RuleMaker(uint32_t seed) : random(seed) {}

  RecurCase Make(int32_t frequency) {
    const int32_t year = 1990 + Pick(101);
    const int32_t month = 1 + Pick(12);
    const int32_t day = 1 + Pick(month == 2 ? 28 : 30);
    const bool dateOnly = frequency >= kCalDaily && Pick(6) == 0;
    char start[32];
    if (dateOnly) {
      snprintf(start, sizeof(start), "%04d%02d%02d", year, month, day);
    } else {
      snprintf(start, sizeof(start), "%04d%02d%02dT%02d%02d%02d", year, month, day, Pick(24),
               Pick(4) * 15, frequency <= kCalMinutely ? Pick(60) : 0);
    }
    rule = std::string("FREQ=") + CalFrequencyName(frequency);
    const int32_t fineInterval = frequency <= kCalMinutely ? 1 + Pick(100) : 2 + Pick(3);
    if (Pick(5) < 2) rule += ";INTERVAL=" + std::to_string(fineInterval);
    switch (frequency) {
      case kCalSecondly:
        Maybe(2, "BYSECOND", 0, 59, 3);
        Maybe(3, "BYMINUTE", 0, 59, 3);
        break;
      case kCalMinutely:
        Maybe(2, "BYSECOND", 0, 59, 2);
        Maybe(2, "BYMINUTE", 0, 59, 4);
        Maybe(3, "BYHOUR", 0, 23, 3);
        break;
      case kCalHourly:
        Maybe(2, "BYMINUTE", 0, 59, 2);
        Maybe(2, "BYHOUR", 0, 23, 4);
        if (Pick(3) == 0) Days(0);
        break;
      case kCalDaily:
        if (!dateOnly) Maybe(2, "BYHOUR", 0, 23, 3);
        if (Pick(2) == 0) Days(0);
        Maybe(3, "BYMONTH", 1, 12, 3);
        Maybe(4, "BYMONTHDAY", -31, 31, 3);
        break;
      case kCalWeekly:
        if (Pick(4) != 0) Days(0);
        if (!dateOnly) Maybe(3, "BYHOUR", 0, 23, 2);
        Maybe(4, "BYMONTH", 1, 12, 3);
        rule += Pick(2) == 0 ? ";WKST=SU" : "";
        break;
      case kCalMonthly:
        switch (Pick(5)) {
          case 0: Days(0); break;
          case 1: Days(5); break;
          case 2: List("BYMONTHDAY", -31, 31, 3); break;
          case 3:
            Days(0);
            List("BYSETPOS", -5, 5, 2);
            break;
          default:
            Days(0);
            List("BYMONTHDAY", 1, 31, 8);
            break;
        }
        Maybe(4, "BYMONTH", 1, 12, 4);
        if (!dateOnly) Maybe(5, "BYHOUR", 0, 23, 2);
        break;
      default:
        switch (Pick(9)) {
          case 0: break;
          case 1: List("BYMONTH", 1, 12, 3); break;
          case 2: List("BYMONTHDAY", -31, 31, 3); break;
          case 3:
            List("BYMONTH", 1, 12, 3);
            List("BYMONTHDAY", -31, 31, 3);
            break;
          case 4: Days(53); break;
          case 5:
            List("BYMONTH", 1, 12, 3);
            Days(5);
            if (Pick(2) == 0) List("BYSETPOS", -3, 3, 2);
            break;
          case 6: List("BYYEARDAY", -366, 366, 3); break;
          case 7:
            List("BYWEEKNO", 1, 52, 2);
            Days(0);
            break;
          default:
            Days(0);
            List("BYMONTHDAY", -31, 31, 4);
            break;
        }
        if (!dateOnly) Maybe(5, "BYHOUR", 0, 23, 2);
        break;
    }
    const int32_t end = Pick(4);
    if (end <= 1 || frequency <= kCalMinutely) {
      rule += ";COUNT=" + std::to_string(1 + Pick(60));
    } else if (end == 2) {
      char until[32];
      snprintf(until, sizeof(until), dateOnly ? "%04d%02d%02d" : "%04d%02d%02dT120000",
               year + Pick(frequency == kCalYearly ? 40 : 4), 1 + Pick(12), 1 + Pick(28));
      rule += std::string(";UNTIL=") + until;
    }
    return {start, rule};
  }

 private:
  int32_t Pick(int32_t count) { return static_cast<int32_t>(random() % count); }

  // A list of 1 to `most` distinct values from low to high, leaving out 0.
  void List(const char* name, int32_t low, int32_t high, int32_t most) {
    std::map<int32_t, bool> values;
    const int32_t count = 1 + Pick(most);
    while (static_cast<int32_t>(values.size()) < count) {
      const int32_t value = low + Pick(high - low + 1);
      if (value != 0) values[value] = true;
    }
    rule += std::string(";") + name + "=";
    bool first = true;
    for (const auto& entry : values) {
      rule += (first ? "" : ",") + std::to_string(entry.first);
      first = false;
    }
  }

  void Maybe(int32_t odds, const char* name, int32_t low, int32_t high, int32_t most) {
    if (Pick(odds) == 0) List(name, low, high, most);
  }

  // One to three weekdays, each with a position up to `positions` either way (0: none).
  void Days(int32_t positions) {
    static const char* kNames[] = {"SU", "MO", "TU", "WE", "TH", "FR", "SA"};
    const int32_t count = 1 + Pick(3);
    rule += ";BYDAY=";
    for (int32_t i = 0; i < count; ++i) {
      if (i > 0) rule += ",";
      if (positions > 0 && Pick(2) == 0) {
        const int32_t position = 1 + Pick(positions);
        rule += (Pick(2) == 0 ? "-" : "") + std::to_string(position);
      }
      rule += kNames[Pick(7)];
    }
  }

  std::mt19937 random;
  std::string rule;
};

std::vector<std::string> Ours(const RecurCase& c) {
  CCalRecurRule rule;
  EXPECT_EQ(rule.Parse(c.rule.c_str()), 0);
  CCalDateTime start;
  EXPECT_EQ(start.Parse(c.start.c_str()), 0);
  CCalRecurIterator iterator;
  if (iterator.Init(rule, start) != 0) return {"rejected"};
  std::vector<std::string> texts;
  for (int32_t i = 0; i < kCompared; ++i) {
    const CCalDateTime next = iterator.Next();
    if (next.IsNull()) break;
    CStr out;
    next.AppendValue(out);
    texts.push_back(out.GetTextOrEmpty());
  }
  return texts;
}

bool StartsWith(const std::vector<std::string>& all, const std::vector<std::string>& part,
                size_t from = 0) {
  if (all.size() < part.size() + from) return false;
  for (size_t i = 0; i < part.size(); ++i) {
    if (all[i + from] != part[i]) return false;
  }
  return true;
}

// The class of difference that explains ours against dateutil's, "" when none does.
std::string ClassOfDifference(const RecurCase& c, const std::vector<std::string>& ours,
                              const std::vector<std::string>& theirs) {
  CCalRecurRule rule;
  rule.Parse(c.rule.c_str());
  auto has = [&](int32_t list) { return rule.HasList(list); };
  auto longer = [&](int32_t list) { return rule.ListLength(list) > 1; };
  const int32_t frequency = rule.frequency;
  // The start is the first occurrence even when the rule does not hold it (the first
  // answer of Next); the rest agrees.
  if (!ours.empty() && ours[0] == c.start && (theirs.empty() || theirs[0] != c.start)) {
    const std::vector<std::string> rest(ours.begin() + 1, ours.end());
    if (StartsWith(theirs, rest) && theirs.size() - rest.size() <= 1) return "start kept";
  }
  // dateutil takes a rule's plain BYDAY entries and its entries with a position together
  // as a filter that both must pass, so that "TU,-1TU" names the last Tuesday only and
  // "2SA,TH" nothing; here each entry names its days.
  bool plain = false;
  bool positioned = false;
  for (int32_t i = 0; i < rule.ListLength(CCalRecurRule::kByDay); ++i) {
    (CalDayCodePosition(rule.byDay[i]) == 0 ? plain : positioned) = true;
  }
  if (plain && positioned) return "dateutil: plain and positioned weekdays";
  // A rule that matches rarely at a fine frequency ends after a million rejected steps.
  if (frequency <= kCalHourly && ours.size() < theirs.size() && StartsWith(theirs, ours))
    return "rejected steps bound";
  // Lists of the frequency's own unit are walked in turn, INTERVAL ignored (the unit
  // steps, and IncrementMonth for BYMONTH).
  if (rule.interval > 1 &&
      ((frequency == kCalSecondly && has(CCalRecurRule::kBySecond)) ||
       (frequency == kCalMinutely && has(CCalRecurRule::kByMinute)) ||
       (frequency == kCalHourly && has(CCalRecurRule::kByHour)) ||
       (frequency == kCalMonthly && has(CCalRecurRule::kByMonth))))
    return "own unit walked";
  // A yearly BYMONTHDAY without BYMONTH stays in the start's month (the year table).
  if (frequency == kCalYearly && has(CCalRecurRule::kByMonthDay) && !has(CCalRecurRule::kByMonth) &&
      !has(CCalRecurRule::kByDay))
    return "yearly month days in the start's month";
  // BYSETPOS picks among the days of a month, not among the times of a day or the days of
  // a year, and only in monthly rules with BYDAY alone and yearly ones with BYMONTH and
  // BYDAY (NextMonth, the year table).
  if (has(CCalRecurRule::kBySetPos) &&
      (longer(CCalRecurRule::kByHour) || longer(CCalRecurRule::kByMinute) ||
       (frequency == kCalYearly && longer(CCalRecurRule::kByMonth)) ||
       !((frequency == kCalMonthly && has(CCalRecurRule::kByDay) &&
          !has(CCalRecurRule::kByMonthDay)) ||
         (frequency == kCalYearly && has(CCalRecurRule::kByMonth) &&
          has(CCalRecurRule::kByDay) && !has(CCalRecurRule::kByMonthDay)))))
    return "BYSETPOS within months";
  return "";
}

// The RFC's examples, then the week rules, then the random rules.
std::vector<RecurCase> RfcAndRandomCases() {
  std::vector<RecurCase> cases;
  for (const RfcExample& example : kRfcExamples) cases.push_back({example.start, example.rule});
  cases.insert(cases.end(), std::begin(kWeekRules), std::end(kWeekRules));
  RuleMaker maker(20261215);
  for (int32_t i = 0; i < 700; ++i) cases.push_back(maker.Make(i % 7));
  return cases;
}

TEST(CalRecurOracle, RulesReadAndFormatToIcalendarsValues) {
  const std::vector<RecurCase> cases = RfcAndRandomCases();
  std::vector<std::string> texts;
  for (const RecurCase& c : cases) texts.push_back(c.rule);
  // Parts of other writers and the signs and blanks RFC 5545 allows.
  texts.push_back("FREQ=YEARLY;BYMONTH=3;X-FOO=1;COUNT=3");
  texts.push_back("FREQ=MONTHLY;BYDAY=+1MO,-1FR;BYMONTHDAY=+5,-2;WKST=SU");
  texts.push_back("FREQ=DAILY;UNTIL=19971224T000000Z;X-NAME=a;INTERVAL=2");
  std::vector<std::string> ours;
  std::vector<std::string> formatted;
  for (const std::string& text : texts) {
    CCalRecurRule rule;
    ASSERT_EQ(rule.Parse(text.c_str()), 0) << text;
    ours.push_back(CanonicalValues(rule));
    CStr out;
    ASSERT_TRUE(rule.Format(out));
    formatted.push_back(out.GetTextOrEmpty());
    CCalRecurRule again;
    ASSERT_EQ(again.Parse(out.GetTextOrEmpty()), 0);
    EXPECT_EQ(CanonicalValues(again), ours.back()) << formatted.back();
  }
  ScopedTestFolder folder;
  std::string input;
  for (const std::string& text : texts) input += text + "\n";
  for (const std::string& text : formatted) input += text + "\n";
  WriteTestFile(folder.Join("rules"), input);
  const ProgramRun oracle = RunProgram({kRecurPython, "-c", kRuleValuesScript, folder.Join("rules")});
  ASSERT_EQ(oracle.exitCode, 0) << oracle.errors << " (run scripts/install-deps.sh)";
  std::istringstream lines(oracle.output);
  size_t refused = 0;
  for (size_t i = 0; i < 2 * texts.size(); ++i) {
    const size_t index = i % texts.size();
    SCOPED_TRACE(i < texts.size() ? texts[index] : formatted[index]);
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    // icalendar reads BYDAY positions of one digit only ("20MO" is refused there).
    if (line == "ERROR") {
      EXPECT_TRUE(std::regex_search(ours[index], std::regex("BYDAY=[^;]*[0-9][0-9][A-Z][A-Z]")));
      ++refused;
      continue;
    }
    EXPECT_EQ(ours[index], line);
  }
  EXPECT_LT(refused * 10, texts.size());
}

// Ours, less the RFC example's EXDATE.
std::vector<std::string> OursExcluding(const RecurCase& c, const std::string& exdate) {
  std::vector<std::string> ours = Ours(c);
  ours.erase(std::remove(ours.begin(), ours.end(), exdate), ours.end());
  return ours;
}

TEST(CalRecurOracle, RfcExamplesGiveTheOccurrencesTheRfcLists) {
  for (const RfcExample& example : kRfcExamples) {
    SCOPED_TRACE(std::string(example.start) + " " + example.rule);
    const std::vector<std::string> listed = ListedOccurrences(example);
    std::vector<std::string> ours = OursExcluding({example.start, example.rule}, example.exdate);
    const std::string rule = example.rule;
    const bool ends = rule.find("COUNT=") != std::string::npos || rule.find("UNTIL=") != std::string::npos;
    if (!ends && ours.size() > listed.size()) ours.resize(listed.size());
    EXPECT_EQ(ours, listed);
  }
}

TEST(CalRecurOracle, OccurrencesAgreeWithDateutil) {
  const std::vector<RecurCase> cases = RfcAndRandomCases();
  const size_t rfcCount = std::size(kRfcExamples);
  const size_t exactCount = rfcCount + std::size(kWeekRules);

  ScopedTestFolder folder;
  std::string input;
  for (const RecurCase& c : cases) input += c.start + "\t" + c.rule + "\n";
  WriteTestFile(folder.Join("rules"), input);
  const ProgramRun oracle = RunProgram({kRecurPython, "-c", kOccurrencesScript, folder.Join("rules")});
  ASSERT_EQ(oracle.exitCode, 0) << oracle.errors << " (run scripts/install-deps.sh)";

  std::istringstream lines(oracle.output);
  std::map<std::string, int32_t> classes;
  int32_t agreeing = 0;
  int32_t agreeingRfc = 0;
  for (size_t i = 0; i < cases.size(); ++i) {
    const RecurCase& c = cases[i];
    SCOPED_TRACE(c.start + " " + c.rule);
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    std::vector<std::string> theirs;
    std::istringstream words(line);
    for (std::string word; words >> word;) theirs.push_back(word);
    // dateutil refuses a rule whose interval never meets its lists; it is then one of the
    // classes below with an empty sequence.
    if (!theirs.empty() && theirs[0] == "ERROR") {
      EXPECT_NE(line.find("empty set"), std::string::npos) << line;
      theirs.clear();
    }
    const std::vector<std::string> ours = i < rfcCount ? OursExcluding(c, kRfcExamples[i].exdate) : Ours(c);
    // The RFC's examples and the week rules agree exactly, no class of difference aside.
    if (i < exactCount) {
      EXPECT_EQ(ours, theirs);
      agreeing += ours == theirs ? 1 : 0;
      agreeingRfc += i < rfcCount && ours == theirs ? 1 : 0;
      continue;
    }
    if (ours == theirs) {
      ++agreeing;
      continue;
    }
    const std::string difference = ClassOfDifference(c, ours, theirs);
    EXPECT_NE(difference, "") << "ours:   " << ::testing::PrintToString(ours)
                              << "\ntheirs: " << ::testing::PrintToString(theirs);
    ++classes[difference];
  }
  for (const auto& entry : classes) std::printf("%s: %d rules\n", entry.first.c_str(), entry.second);
  std::printf("agreeing: %d of %zu (%d of %zu examples)\n", agreeing, cases.size(), agreeingRfc,
              rfcCount);
  // The classes explain the exceptions, not the rule: most sequences agree exactly, or
  // after the kept start.
  EXPECT_GE((agreeing + classes["start kept"]) * 10, static_cast<int32_t>(cases.size()) * 8);
  EXPECT_EQ(agreeingRfc, static_cast<int32_t>(rfcCount));
}

}  // namespace

namespace {

// For every month of 1990-2099: the day of each weekday (1 = Sunday) at positions 1 to 5,
// -1 to -5 and 0 (as 1), or 0 where the month has no such day.
constexpr char kNthWeekdayScript[] = R"(
import calendar
out = []
for year in range(1990, 2100):
    for month in range(1, 13):
        days = [day for day, weekday in calendar.Calendar(6).itermonthdays2(year, month) if day]
        for weekday in range(1, 8):
            matching = [d for d in days if calendar.weekday(year, month, d) == (weekday + 5) % 7]
            for position in (1, 2, 3, 4, 5, -1, -2, -3, -4, -5, 0):
                index = position - 1 if position > 0 else (0 if position == 0 else position)
                ok = -len(matching) <= index < len(matching)
                out.append(str(matching[index] if ok else 0))
print(' '.join(out))
)";

TEST(CalRecurOracle, NthWeekdayOfMonthAgreesWithPythonsCalendar) {
  const ProgramRun oracle = RunProgram({kRecurPython, "-c", kNthWeekdayScript});
  ASSERT_EQ(oracle.exitCode, 0) << oracle.errors;
  std::istringstream expected(oracle.output);
  int32_t compared = 0;
  for (int32_t year = 1990; year < 2100; ++year) {
    for (int32_t month = 1; month <= 12; ++month) {
      CCalDateTime date;
      date.year = static_cast<int16_t>(year);
      date.month = static_cast<int8_t>(month);
      date.day = 15;
      const int32_t length = CalDaysInMonth(month, year);
      for (int32_t weekday = 1; weekday <= 7; ++weekday) {
        for (int32_t position : {1, 2, 3, 4, 5, -1, -2, -3, -4, -5, 0}) {
          int32_t day = 0;
          ASSERT_TRUE(expected >> day);
          int32_t ours = CalNthWeekdayOfMonth(weekday, position, date);
          if (ours < 1 || ours > length) ours = 0;  // a day the month lacks
          ASSERT_EQ(ours, day) << year << "-" << month << " " << weekday << " " << position;
          ++compared;
        }
      }
    }
  }
  EXPECT_EQ(compared, 110 * 12 * 7 * 11);
}

}  // namespace
