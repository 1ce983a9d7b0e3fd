// Tests of the date parsers: the free-form readers with their day-month-year rules and
// zone forms, ISO 8601, durations, and texts that must give 0 or must not harm.
#include "shared/base/time/date_parse.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "shared/base/time/date_self_test.h"
#include "shared/platform/testing/scoped_time_zone.h"

namespace {

constexpr TimeValue kSample = 1055876580;    // 2003-06-17 19:03:00 UTC
constexpr TimeValue kSampleDay = 1055808000; // 2003-06-17 00:00:00 UTC

struct ParseCase {
  const char* text;
  TimeValue expected;
};

TEST(ParseDateTime, ReadsTheCommonForms) {
  const ParseCase cases[] = {
      {"17-Jun-2003 19:03", kSample},
      {"2003/06/17 19:03", kSample},
      {"2003 06 17 19:03", kSample},
      {"date.2003-06-17T19:03", kSample},
      {"Thu, 17 Jun 03 19:03:00 GMT", kSample},
      {"19:03:00, Thu 06/17/2003", kSample},  // month first: 17 > 12, 2003 > 31
      {"19:03:00, Thu 06/17/03", kSample},    // day 6, month 17: swapped
      {"Thursday 17 June 2003 19:03:00", kSample},  // "rsday" counts for nothing
      {"Tue, 17 Jun 2003 19:03:00 +0200", kSample - 7200},
      {"Tue, 17 Jun 2003 19:03:00 -0530", kSample + 19800},  // 00:33 the next day
      {"17 Jun 2003 +0200", kSampleDay},  // a zone without a time is ignored
      {"2003    06/17   - 19:03", kSample},  // the lone "-" is a zone without digits
      {"Tue, 5 Mar 2040 12:00:00 +0000", 2214561600},  // past 2038
      {"1 Jan 1970 00:00:01", 1},  // 1970 is a full year, not years since 1900
      {"17 Jun 2003 19:03:00 +0200 (CEST)", kSample - 7200},
      {"US 17 Jun 2003 19:03", kSample},  // "US" changes nothing with a month name
  };
  for (const char* zone : {"Europe/Berlin", "America/New_York"}) {
    ScopedTimeZone scoped(zone);
    for (const ParseCase& c : cases) {
      EXPECT_EQ(ParseDateTime(c.text), c.expected) << zone << ": " << c.text;
    }
  }
}

TEST(ParseDateTime, AllSelfTestSamplesNameTheSameInstant) {
  for (const char* zone : {"Europe/Berlin", "America/New_York"}) {
    ScopedTimeZone scoped(zone);
    for (const char* text : kDateSamples) {
      EXPECT_EQ(ParseDateTime(text), kSample) << zone << ": " << text;
    }
  }
}

TEST(ParseDateTime, MonthFirstInTheAmericasOrAfterUs) {
  constexpr TimeValue kSixthOfMay = 1052179200;
  constexpr TimeValue kFifthOfJune = 1054771200;
  {
    ScopedTimeZone scoped("America/New_York");
    EXPECT_EQ(ParseDateTime("05/06/2003"), kSixthOfMay);
  }
  {
    ScopedTimeZone scoped("America/Sao_Paulo");  // UTC-3, the edge of the Americas
    EXPECT_EQ(ParseDateTime("05/06/2003"), kSixthOfMay);
  }
  {
    ScopedTimeZone scoped("Europe/Berlin");
    EXPECT_EQ(ParseDateTime("05/06/2003"), kFifthOfJune);
    EXPECT_EQ(ParseDateTime("US 05/06/2003"), kSixthOfMay);
    EXPECT_EQ(ParseDateTime("us05/06/2003"), kSixthOfMay);
  }
}

TEST(ParseDateTime, UnreadableTextsGiveZero) {
  ScopedTimeZone scoped("Europe/Berlin");
  for (const char* text : {static_cast<const char*>(nullptr), "", "   ", "---", "Tue", "Tue,",
                           "hello", "hello world", "Jun", "19:03", "31 Dec 1969 23:00",
                           "1 Jan 1960"}) {
    EXPECT_EQ(ParseDateTime(text), 0) << (text ? text : "(null)");
  }
}

TEST(ParseDateTime, HostileTextsNeitherOverflowNorStall) {
  ScopedTimeZone scoped("Europe/Berlin");
  // Saturated numbers, more numbers than pieces, absurd zones: some result, no fault.
  const char* texts[] = {
      "99999999999999999999 Jun 2003 19:03",
      "17 Jun 99999999999999999999 99999999999:99999999999:9999999999",
      "1-2-3-4-5-6-7-8-9-10-11-12-13 19:03",
      "17 Jun 2003 19:03 +99999999999;99999999999",
      "17 Jun 2003 19:03 -99999999999999",
      "2147483647/2147483647/2147483647 2147483647:2147483647:2147483647",
  };
  for (const char* text : texts) {
    const TimeValue value = ParseDateTime(text);
    EXPECT_GE(value, 0) << text;
    int32_t zone = 0;
    EXPECT_GE(ParseDateTimeWithZone(text, &zone), 0) << text;
  }
  std::string longText(200000, '1');
  longText += " Jun 2003";
  EXPECT_GE(ParseDateTime(longText.c_str()), 0);
  std::string manyPieces;
  for (int i = 0; i < 20000; ++i) manyPieces += "7-";
  EXPECT_GT(ParseDateTime(manyPieces.c_str()), 0);
}

struct ZoneCase {
  const char* text;
  TimeValue expected;
  int32_t zone;
};

TEST(ParseDateTimeWithZone, ZoneForms) {
  const ZoneCase cases[] = {
      {"Tue, 17 Jun 2003 19:03:00 +0200", kSample - 7200, 120},
      {"Tue, 17 Jun 2003 19:03:00 -0530", kSample + 19800, -330},
      {"2003-06-17 19:03:00 +02:00", kSample - 7200, 120},
      {"2003-06-17 19:03:00 -05:30", kSample + 19800, -330},
      {"17 Jun 2003 19:03:00+0200", kSample - 7200, 120},   // the sign inside the time
      {"17 Jun 2003 19:03:00-0430", kSample + 16200, -270},
      {"17 Jun 2003 19:03:00-05", kSample, 0},  // below 100: no offset
      {"17 Jun 2003 19:03:00 PDT", kSample + 25200, -420},
      {"17 Jun 2003 19:03:00 EST", kSample + 18000, -300},
      {"17 Jun 2003 19:03:00 UT", kSample, 0},
      {"17 Jun 2003 19:03:00 CEST", kSample, 0},  // not EST: a word of its own only
      {"17 Jun 2003 19:03:00 AEST", kSample, 0},
      {"17 Jun 2003 EST", kSampleDay, 0},  // no time, no zone
      {"2003-06-17", kSampleDay, 0},       // one piece of the form ????-??-??
      {"17/06/2003 19:03", kSample, 0},
      {"06/17/2003 19:03", kSample, 0},
      {"2003 17 06 19:03", kSample, 0},
      {"Sun, 05 Mar 2040 12:00:00 -0800", 2214590400, -480},
  };
  for (const char* zone : {"Europe/Berlin", "America/New_York"}) {
    ScopedTimeZone scoped(zone);
    for (const ZoneCase& c : cases) {
      int32_t minutes = 12345;
      EXPECT_EQ(ParseDateTimeWithZone(c.text, &minutes), c.expected) << zone << ": " << c.text;
      EXPECT_EQ(minutes, c.zone) << zone << ": " << c.text;
    }
  }
}

TEST(ParseDateTimeWithZone, RefusesSinglePiecesAndWordsWithoutNumbers) {
  for (const char* text : {"20030617", "2003-06", "Jun", "hello world", "", "   "}) {
    int32_t minutes = 7;
    EXPECT_EQ(ParseDateTimeWithZone(text, &minutes), 0) << text;
    EXPECT_EQ(minutes, 0) << text;
  }
  EXPECT_EQ(ParseDateTimeWithZone(nullptr, nullptr), 0);
  EXPECT_EQ(ParseDateTimeWithZone("17 Jun 2003 19:03", nullptr), kSample);
}

TEST(ParseDateTimeWithZone, DateWithoutYearIsTheMostRecentOne) {
  const time_t now = time(nullptr);
  struct tm today {};
  gmtime_r(&now, &today);
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Day 1 of this month: this year.
  std::string text = std::string("1 ") + kMonths[today.tm_mon];
  struct tm expected {};
  expected.tm_year = today.tm_year;
  expected.tm_mon = today.tm_mon;
  expected.tm_mday = 1;
  EXPECT_EQ(ParseDateTimeWithZone(text.c_str(), nullptr), timegm(&expected)) << text;
  // A month still to come was last year's.
  if (today.tm_mon < 11) {
    text = std::string("1 ") + kMonths[today.tm_mon + 1];
    expected.tm_year = today.tm_year - 1;
    expected.tm_mon = today.tm_mon + 1;
    EXPECT_EQ(ParseDateTimeWithZone(text.c_str(), nullptr), timegm(&expected)) << text;
  }
}

TEST(ParseIsoDateTime, ExtendedAndBasicForms) {
  const ParseCase cases[] = {
      {"2003-06-17T19:03:00Z", kSample},
      {"20030617T190300", kSample},
      {"2003-06-17T21:03:00+02:00", kSample},
      {"2003-06-17T13:33:00-05:30", kSample},
      {"2003-06-17T21:03:00+02", kSample},
      {"2003-06-17T21:03:00.250+02:00", kSample},  // a fraction does not hide the zone
      {"2003-06-17T19:03:00,5Z", kSample},
      {"03-06-17T19:03", kSample},  // year 3 is 2003
      {"2003-06-17T19:03", kSample},
      {"2003-06-17T", kSampleDay},
      {"2003-06-17T19", kSampleDay + 19 * 3600},
      {"2040-03-05T12:00:00Z", 2214561600},
      {"2004-02-31T00:00:00Z", 1078185600},  // rolls over to 2 March
      {"2003-06-17", 0},                    // no time: refused
      {"2003-06-17 19:03:00", 0},
      {"2003-6-17T19:03:00", 0},
      {"2003/06/17T19:03:00", 0},
      {"1969-12-31T23:59:59Z", 0},
      {"", 0},
      {nullptr, 0},
  };
  for (const ParseCase& c : cases) {
    EXPECT_EQ(ParseIsoDateTime(c.text), c.expected) << (c.text ? c.text : "(null)");
  }
}

TEST(ParseDuration, HoursMinutesSecondsAndHalves) {
  const struct {
    const char* text;
    int32_t expected;
  } cases[] = {
      {"2:30 PM", 52200}, {"12 PM", 43200}, {"12 AM", 0},      {"2:30 pm", 9000},
      {"1h30m", 5400},    {"1:02:03", 3723}, {"0.30", 1800},   {"90", 324000},
      {"", 0},            {"::", 0},         {"11:59 PM", 86340}, {"1;2;3", 3723},
      {"99999999999", INT32_MAX},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseDuration(c.text), c.expected) << c.text;
  EXPECT_EQ(ParseDuration(nullptr), 0);
}

}  // namespace
