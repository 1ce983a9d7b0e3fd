// CCalDuration: reading, writing and measuring durations, and moving a date-time by one.
#include "shared/base/calendar/cal_duration.h"

#include <climits>

#include "shared/base/calendar/cal_date_time.h"
#include "shared/base/strings/str.h"

namespace {

// The decimal number at text (a digit), saturated at INT32_MAX.
int32_t ReadNumber(const char* text) {
  int64_t number = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    number = number * 10 + (*text - '0');
    // Capping after each digit keeps the next step, at most INT32_MAX * 10 + 9, well inside 64
    // bits however long the run of digits is.
    if (number > INT32_MAX) number = INT32_MAX;
  }
  return static_cast<int32_t>(number);
}

int32_t Clamp(int64_t value) {
  // The lower bound is -INT32_MAX, not INT32_MIN, so the result can change sign without
  // overflowing.
  return static_cast<int32_t>(value > INT32_MAX ? INT32_MAX : value < -INT32_MAX ? -INT32_MAX : value);
}

}  // namespace

// Scans once and only notes a failure, so units after a bad character are still stored: "P 1D"
// answers -3 with days at 1. The fields are not cleared first, and a unit whose field is already
// set is refused, so call Clear before reusing an object.
int32_t CCalDuration::Parse(const char* text) {
  if (text == nullptr || *text == 0) return 0;
  int32_t result = 0;
  bool begun = false;
  bool timePart = false;
  bool daySeen = false;
  bool weekSeen = false;
  bool pending = false;
  int32_t number = 0;
  for (int32_t i = 0; text[i] != 0; ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      if (pending && text[i - 1] >= '0' && text[i - 1] <= '9') continue;  // rest of a number
      if (!begun) {
        result = kParseFailed;
        continue;
      }
      number = ReadNumber(text + i);
      pending = true;
      continue;
    }
    // Stores the pending number into field when the unit is allowed there.
    auto store = [&](bool allowed, int32_t& field) {
      // The pending test refuses a unit with no number before it, as in "PD"; the field test
      // refuses a repeated unit unless the earlier one stored zero.
      if (!allowed || field != 0 || !pending) {
        result = kParseFailed;
        return false;
      }
      field = number;
      pending = false;
      return true;
    };
    switch (c) {
      case '-':
        if (i != 0 || begun) result = kParseFailed;
        negative = 1;
        break;
      case '+':  // RFC 5545 allows an explicit positive sign
        if (i != 0 || begun) result = kParseFailed;
        break;
      case 'P':
        if (i > 1) result = kParseFailed;
        begun = true;
        break;
      case 'T':
        timePart = true;
        break;
      case 'H':
        store(timePart && !weekSeen, hours);
        break;
      case 'M':
        store(timePart && !weekSeen, minutes);
        break;
      case 'S':
        store(timePart && !weekSeen, seconds);
        break;
      case 'W':
        // Set only once weeks are stored; from then on D, H, M and S are refused.
        if (store(!timePart && !daySeen, weeks)) weekSeen = true;
        break;
      case 'D':
        if (store(!timePart && !weekSeen, days)) daySeen = true;
        break;
      default:
        result = kParseFailed;
        break;
    }
  }
  if (pending) result = kParseFailed;  // a number without its unit
  return result;
}

void CCalDuration::Format(CStr& out) const {
  if (negative != 0) out.AppendChar('-');
  out.AppendChar('P');
  if (weeks != 0) out.AppendFormat("%dW", weeks);
  if (days != 0) out.AppendFormat("%dD", days);
  if (hours == 0 && minutes == 0 && seconds == 0) return;
  out.AppendChar('T');
  if (hours != 0) out.AppendFormat("%dH", hours);
  if (minutes != 0) out.AppendFormat("%dM", minutes);
  if (seconds != 0) out.AppendFormat("%dS", seconds);
}

int64_t CCalDuration::ToSeconds() const {
  // The 64-bit factors matter: 4000 weeks are 2,419,200,000 seconds, more than a signed 32-bit
  // number holds.
  const int64_t total = static_cast<int64_t>(seconds) + 60LL * minutes + 3600LL * hours +
                        86400LL * days + 604800LL * weeks;
  return negative != 0 ? -total : total;
}

// Compares field by field, not by length: one day and 24 hours differ, although ToSeconds gives
// 86400 for both.
bool CCalDuration::Equals(const CCalDuration& other) const {
  return days == other.days && weeks == other.weeks && hours == other.hours &&
         minutes == other.minutes && seconds == other.seconds;
}

void CCalDuration::FromDifference(const CCalDateTime& a, const CCalDateTime& b) {
  int64_t difference = b.ToTime(true) - a.ToTime(true);
  negative = difference < 0 ? 1 : 0;
  // The sign is taken off first so that every remainder below is positive. 700200 seconds give 1
  // week and leave 95400, then 1 day and 9000, then 2 hours and 1800, which is 30 minutes.
  if (difference < 0) difference = -difference;
  weeks = Clamp(difference / 604800);
  difference %= 604800;
  days = static_cast<int32_t>(difference / 86400);
  difference %= 86400;
  hours = static_cast<int32_t>(difference / 3600);
  difference %= 3600;
  minutes = static_cast<int32_t>(difference / 60);
  seconds = static_cast<int32_t>(difference % 60);
}

void CCalDateTime::AddDuration(const CCalDuration& duration) {
  const int32_t sign = duration.negative != 0 ? -1 : 1;
  // Weeks are folded into days in 64 bits and clamped before the sign is applied, so "-P1W" passes
  // -7 days and zeros for the rest.
  Adjust(sign * Clamp(duration.days + 7LL * duration.weeks), sign * duration.hours,
         sign * duration.minutes, sign * duration.seconds);
}
