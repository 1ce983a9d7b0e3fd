// The free-form date readers ParseDateTime and ParseDateTimeWithZone.
//
// Both share the preparation (trim, weekday, split into pieces), the choice of the time
// and zone pieces and the collection of numbers; they differ in the rules that turn the
// numbers into day, month and year and in the zone forms they understand.
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/ascii_case.h"
#include "shared/base/strings/str.h"
#include "shared/base/strings/str_edit.h"
#include "shared/base/strings/str_search.h"
#include "shared/base/time/cached_clock.h"
#include "shared/base/time/date_names.h"
#include "shared/base/time/date_parse.h"
#include "shared/base/time/leading_int.h"
#include "shared/base/time/time_conversions.h"
#include "shared/base/time/time_zone_bias.h"

namespace {

// Punctuation that never begins or ends a date: includes the pound sign 0xA3.
constexpr char kTrimSet[] = " -+=:;<>,.?/@#~'!\"\xA3$%^&*()\r\n\t";
constexpr char kPieceDelimiters[] = "/\\ .()T";
constexpr int32_t kWeekdays = 7;
// "????-??-??", spelled so that no "??-" trigraph can arise.
constexpr char kIsoDatePattern[] = "????" "-" "??" "-" "??";

struct ZoneName {
  const char* name;
  int32_t hours;
};
// In the order they are looked for.
constexpr ZoneName kZoneNames[] = {{"GMT", 0},  {"UT", 0},  {"EST", -5}, {"EDT", -4},
                                   {"CST", -6}, {"CDT", -5}, {"MST", -7}, {"MDT", -6},
                                   {"PST", -8}, {"PDT", -7}};

void TrimPunctuation(CStr& work) {
  if (work.GetLength() == 0) return;
  work.KeepMid(0, MemTrimChars(work.GetLength(), work.GetData(), kTrimSet));
}

// Copies and trims the text and drops a leading weekday abbreviation. False when the
// text is empty or nothing is left behind the weekday.
bool PrepareText(const char* text, CStr& work) {
  if (text == nullptr || *text == 0) return false;
  work.AssignCString(text);
  TrimPunctuation(work);
  if (work.GetLength() == 0) return false;
  for (int32_t day = 0; day < kWeekdays; ++day) {
    if (std::strncmp(work.GetData(), kEnglishWeekdayAbbreviations[day], 3) == 0) {
      work.KeepMid(3, work.GetLength());
      if (work.GetLength() == 0) return false;
      TrimPunctuation(work);
      break;
    }
  }
  return work.GetLength() > 0;
}

bool StartsWithUs(const CStr& work) {
  return work.GetLength() >= 2 && AsciiMemEqualNoCase(work.GetData(), "US", 2);
}

struct DatePieces {
  std::unique_ptr<CSZList> list;
  int32_t timeIndex = -1;
  int32_t zoneIndex = -1;

  int32_t Count() const { return list ? list->GetCount() : 0; }
  const char* At(int32_t index) const {
    const char* piece = list ? list->GetAt(index) : nullptr;
    return piece != nullptr ? piece : "";
  }
  const char* Time() const { return timeIndex >= 0 ? At(timeIndex) : nullptr; }
  const char* Zone() const { return zoneIndex >= 0 ? At(zoneIndex) : nullptr; }
};

void FindTimeAndZone(DatePieces& pieces) {
  for (int32_t i = 0; i < pieces.Count(); ++i) {
    if (pieces.timeIndex < 0 && std::strchr(pieces.At(i), ':') != nullptr) pieces.timeIndex = i;
  }
  for (int32_t i = 0; i < pieces.Count(); ++i) {
    const char first = pieces.At(i)[0];
    if (i != pieces.timeIndex && (first == '+' || first == '-')) pieces.zoneIndex = i;
  }
}

// The numbers of the date pieces and the month named among them. Only the first three
// numbers decide anything; the count says whether a third was there.
struct DateNumbers {
  int32_t first[3] = {0, 0, 0};
  int32_t count = 0;
  int32_t month = 0;

  // A, B, and C (the third number, or the fallback when there are fewer than three).
  int32_t A() const { return first[0]; }
  int32_t B() const { return first[1]; }
  int32_t C(int32_t fallback) const { return count >= 3 ? first[2] : fallback; }
};

void HandleRun(const char* run, int32_t runLength, DateNumbers& numbers) {
  const int32_t value = LeadingInt(run);
  if (value != 0) {
    if (numbers.count < 3) numbers.first[numbers.count] = value;
    ++numbers.count;
  } else if (numbers.month == 0) {
    numbers.month =
        FindMonthIndex(runLength, run, kEnglishMonthAbbreviations, kEnglishMonthNames);
  }
}

// Every piece but the time and zone pieces, split at '-': a run ends at '-', where
// LeadingInt stops too, and FindMonthIndex compares only runLength bytes.
DateNumbers CollectNumbers(const DatePieces& pieces) {
  DateNumbers numbers;
  for (int32_t i = 0; i < pieces.Count(); ++i) {
    if (i == pieces.timeIndex || i == pieces.zoneIndex) continue;
    const char* cursor = pieces.At(i);
    while (*cursor != 0) {
      const char* end = cursor;
      while (*end != 0 && *end != '-') ++end;
      if (end > cursor) HandleRun(cursor, static_cast<int32_t>(end - cursor), numbers);
      cursor = *end == '-' ? end + 1 : end;
    }
  }
  return numbers;
}

struct DayMonthYear {
  int64_t day = 0;
  int64_t month = 0;
  int64_t year = 0;
};

DayMonthYear Choose(int64_t day, int64_t month, int64_t year) { return {day, month, year}; }

// A month beyond 12 with a day that could be a month was read the wrong way round; a
// year from 1900 on is a full year, one below 70 a two-digit 20xx, and anything else is
// already counted from 1900 (99 is 1999, 103 is 2003).
void SwapAndCountYear(DayMonthYear& date) {
  if (date.month > 12 && date.day <= 12) std::swap(date.month, date.day);
  if (date.year >= 1900) {
    date.year -= 1900;
  } else if (date.year < 70) {
    date.year += 100;
  }
}

struct TimeOfDay {
  int64_t hour = 0;
  int64_t minute = 0;
  int64_t second = 0;
};

TimeOfDay ReadTimeOfDay(const char* piece) {
  TimeOfDay result;
  result.hour = LeadingInt(piece);
  const char* colon = std::strchr(piece, ':');
  if (colon == nullptr) return result;
  result.minute = LeadingInt(colon + 1);
  const char* next = std::strchr(colon + 1, ':');
  if (next != nullptr) result.second = LeadingInt(next + 1);
  return result;
}

struct tm UtcFieldsNow() {
  struct tm fields {};
  const TimeValue now = ReadSystemClock();
  GmTimeInto(&now, &fields);
  return fields;
}

TimeValue Assemble(struct tm& record, const DayMonthYear& date, const TimeOfDay& time,
                   int64_t zoneMinutesEast) {
  record.tm_hour = static_cast<int>(time.hour);
  record.tm_min = static_cast<int>(time.minute);
  record.tm_sec = static_cast<int>(time.second);
  record.tm_mday = static_cast<int>(date.day);
  record.tm_mon = static_cast<int>(date.month - 1);
  record.tm_year = static_cast<int>(date.year);
  const TimeValue result = NormaliseTmToTime(&record, -zoneMinutesEast * 60, 0);
  return result < 0 ? 0 : result;
}

bool SplitIntoPieces(const CStr& work, const char* delimiters, DatePieces& pieces) {
  pieces.list = work.Tokenize(delimiters, 0, nullptr, false, false, false);
  return pieces.Count() > 0;
}

// --- ParseDateTime --------------------------------------------------------------------

DayMonthYear ChooseDate(const DateNumbers& numbers, int32_t currentYear, bool usOrder) {
  const int64_t a = numbers.A();
  const int64_t b = numbers.B();
  const int64_t c = numbers.C(currentYear);
  if (numbers.month != 0) {
    const int64_t m = numbers.month;
    if (a <= 31 && b > 31) return Choose(a, m, b);
    if (a > 31 && b <= 31) return Choose(b, m, a);
    if (b <= currentYear - 100) return Choose(a, m, b);
    return Choose(b, m, a);
  }
  if (a > 12 && b <= 12 && c > 31) return Choose(a, b, c);
  if (a <= 12 && b > 12 && c > 31) return Choose(b, a, c);
  if (a > 31 && b <= 12 && c <= 30) return Choose(c, b, a);
  if (usOrder) return (c > 31 || a <= 31) ? Choose(b, a, c) : Choose(c, b, a);
  return (c > 31 || a <= 31) ? Choose(a, b, c) : Choose(b, c, a);
}

// "+hhmm" / "-hhmm"; minutes after a ';' when there is one.
int64_t ReadZonePiece(const char* piece) {
  const int64_t n = LeadingInt(piece);
  int64_t minutes = 0;
  if (const char* semicolon = std::strchr(piece, ';')) {
    minutes = LeadingInt(semicolon + 1);
  } else {
    const char* digits = piece;
    while (*digits == '+' || *digits == '-') ++digits;
    if (std::strlen(digits) >= 2) minutes = LeadingInt(digits + 2);
  }
  if (piece[0] == '-') minutes = -minutes;
  return n / 100 * 60 + minutes;
}

// --- ParseDateTimeWithZone --------------------------------------------------------------

DayMonthYear ChooseDateWithZone(const DateNumbers& numbers, const struct tm& now) {
  const int32_t currentYear = now.tm_year;
  const int64_t a = numbers.A();
  const int64_t b = numbers.B();
  const int64_t c = numbers.C(currentYear);
  if (numbers.month != 0) {
    const int64_t m = numbers.month;
    if (a <= 31 && b > 31) return Choose(a, m, b);
    if (a > 31 && b <= 31) return Choose(b, m, a);
    if (b > currentYear - 100) return Choose(b, m, a);
    if (b != 0) return Choose(a, m, b);
    // No year given: the most recent such month, so a month still to come this year
    // belongs to last year (a December date read in January).
    return Choose(a, m, m > now.tm_mon + 1 ? currentYear - 1 : currentYear);
  }
  if (a > 1969) return Choose(c, b, a);
  if (b > 1969) return Choose(c, a, b);
  if (c > 1969) return Choose(b, a, c);
  if (a <= 12 && b > 12 && c > 31) return Choose(b, a, c);
  if (a > 12 && b <= 12 && c > 31) return Choose(a, b, c);
  if (c > 12 && b > currentYear - 100 && a < 31) return Choose(c, b, a);
  if (c > 31 || a <= 31) return Choose(b, a, c);
  return Choose(c, b, a);
}

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The first zone name found in the text as a word of its own: "CEST" or "AEST" must not
// be read as EST.
bool FindZoneName(const char* text, int32_t* hours) {
  for (const ZoneName& zone : kZoneNames) {
    const size_t length = std::strlen(zone.name);
    for (const char* hit = std::strstr(text, zone.name); hit != nullptr;
         hit = std::strstr(hit + 1, zone.name)) {
      const bool startsWord = hit == text || !IsAsciiLetter(hit[-1]);
      const bool endsWord = !IsAsciiLetter(hit[length]);
      if (startsWord && endsWord) {
        *hours = zone.hours;
        return true;
      }
    }
  }
  return false;
}

// Hours and minutes east of UTC, the minutes in the direction of the hours.
int64_t ZoneFromPieces(const DatePieces& pieces, const char* text) {
  if (const char* zone = pieces.Zone()) {
    const int64_t n = LeadingInt(zone);
    if (const char* colon = std::strchr(zone, ':')) {
      int64_t minutes = LeadingInt(colon + 1);
      if (minutes < 0) minutes = -minutes;
      return n * 60 + (zone[0] == '-' ? -minutes : minutes);
    }
    return n / 100 * 60 + n % 100;
  }
  const char* colon = std::strchr(pieces.Time(), ':');
  const char* sign = std::strchr(colon + 1, '+');
  if (sign == nullptr) sign = std::strchr(colon + 1, '-');
  if (sign != nullptr && sign[1] != 0) {
    const int64_t value = LeadingInt(sign + 1);
    if (value >= 100) {
      const int64_t minutes = value / 100 * 60 + value % 100;
      return *sign == '-' ? -minutes : minutes;
    }
    return 0;
  }
  int32_t hours = 0;
  if (FindZoneName(text, &hours)) return hours * 60;
  return 0;
}

}  // namespace

TimeValue ParseDateTime(const char* text) {
  CStr work;
  if (!PrepareText(text, work)) return 0;
  bool usOrder = IsAmericasTimeZone() != 0;
  if (StartsWithUs(work)) {
    usOrder = true;
    work.KeepMid(2, work.GetLength());
  }
  DatePieces pieces;
  if (!SplitIntoPieces(work, kPieceDelimiters, pieces)) return 0;
  FindTimeAndZone(pieces);
  struct tm record = UtcFieldsNow();
  const DateNumbers numbers = CollectNumbers(pieces);
  if (numbers.count == 0) return 0;
  DayMonthYear date = ChooseDate(numbers, record.tm_year, usOrder);
  SwapAndCountYear(date);

  TimeOfDay time;
  int64_t zoneMinutes = 0;
  if (const char* timePiece = pieces.Time()) {
    time = ReadTimeOfDay(timePiece);
    if (const char* zone = pieces.Zone()) zoneMinutes = ReadZonePiece(zone);
  }
  return Assemble(record, date, time, zoneMinutes);
}

TimeValue ParseDateTimeWithZone(const char* text, int32_t* zoneMinutes) {
  if (zoneMinutes != nullptr) *zoneMinutes = 0;
  CStr work;
  if (!PrepareText(text, work)) return 0;
  if (StartsWithUs(work)) work.KeepMid(2, work.GetLength());
  DatePieces pieces;
  if (!SplitIntoPieces(work, kPieceDelimiters, pieces)) return 0;
  if (pieces.Count() == 1) {
    if (!WildcardMatchAll(kIsoDatePattern, work.GetTextOrEmpty(), true)) return 0;
    SplitIntoPieces(work, "-", pieces);
  }
  if (pieces.Count() < 2) return 0;
  FindTimeAndZone(pieces);
  struct tm record = UtcFieldsNow();
  const DateNumbers numbers = CollectNumbers(pieces);
  if (numbers.count == 0) return 0;
  DayMonthYear date = ChooseDateWithZone(numbers, record);
  SwapAndCountYear(date);

  TimeOfDay time;
  int64_t zone = 0;
  if (const char* timePiece = pieces.Time()) {
    time = ReadTimeOfDay(timePiece);
    zone = ZoneFromPieces(pieces, work.GetTextOrEmpty());
  }
  // Only "+hhhh:mm" with an absurd hour count can leave the range of the result.
  if (zone > INT32_MAX || zone < INT32_MIN) zone = 0;
  if (zoneMinutes != nullptr) *zoneMinutes = static_cast<int32_t>(zone);
  return Assemble(record, date, time, zone);
}
