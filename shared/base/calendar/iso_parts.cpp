// ParseIsoParts (see iso_parts.h).
#include "shared/base/calendar/iso_parts.h"

#include <cstdlib>
#include <ctime>

#include "shared/base/time/time_conversions.h"

// Reads a date text from left to right with one moving pointer, or takes it as a count of seconds
// when no '-' follows the leading number. ParseIsoParts first sets the 1970 defaults, so an early
// return leaves usable fields. ReadDecimal moves the pointer past each number, and the character
// it stops at picks the next step. Digits after the ninth are skipped, not added: "1234567890"
// gives 123456789, which keeps the value inside int32_t.
int32_t ReadDecimal(const char*& text) {
  int32_t value = 0;
  while (*text >= '0' && *text <= '9') {
    if (value < 100000000) value = value * 10 + (*text - '0');
    ++text;
  }
  return value;
}

int32_t ParseIsoParts(const char* text, int16_t& year, uint8_t& month, uint8_t& day,
                      uint8_t& hour, uint8_t& minute, uint8_t& second, uint8_t& utc) {
  year = 1970;
  month = 1;
  day = 1;
  hour = 0;
  minute = 0;
  second = 0;
  utc = 1;
  if (text == nullptr || *text == 0) return 0;
  char* end = nullptr;
  const long long leading = std::strtoll(text, &end, 10);
  const char* position = end;
  // strtoll takes a leading sign itself, so "-86400" ends at the zero and counts as seconds, while
  // "2012-03-14" stops at the first '-' with 2012 read.
  if (*position != '-') {
    TimeValue time = static_cast<TimeValue>(leading);
    struct tm fields {};
    if (UtcTimeOf(time) == nullptr) return 0;
    GmTimeInto(&time, &fields);
    year = static_cast<int16_t>(fields.tm_year + 1900);
    month = static_cast<uint8_t>(fields.tm_mon + 1);
    day = static_cast<uint8_t>(fields.tm_mday);
    hour = static_cast<uint8_t>(fields.tm_hour);
    minute = static_cast<uint8_t>(fields.tm_min);
    second = static_cast<uint8_t>(fields.tm_sec);
    return 1;
  }
  ++position;
  const int32_t readMonth = ReadDecimal(position);
  if (*position != '-') return 0;  // a year and a month only: the defaults
  ++position;
  const int32_t readDay = ReadDecimal(position);
  // Stored only now that the second '-' has been seen; "2012-03" has returned with the defaults
  // intact.
  year = static_cast<int16_t>(leading);
  month = static_cast<uint8_t>(readMonth);
  day = static_cast<uint8_t>(readDay);
  if (*position != ' ' && *position != 'T') {
    utc = *position == 'Z' ? 1 : 0;
    return 1;
  }
  ++position;
  const int32_t readHour = ReadDecimal(position);
  if (*position != ':') {
    utc = 0;
    return 1;
  }
  ++position;
  hour = static_cast<uint8_t>(readHour);
  minute = static_cast<uint8_t>(ReadDecimal(position));
  if (*position == ':') {
    ++position;
    second = static_cast<uint8_t>(ReadDecimal(position));
  }
  utc = *position == 'Z' ? 1 : 0;
  return 1;
}
