// Periods, RDATE values and alarm triggers.
#include "shared/base/calendar/cal_period.h"

#include <cstring>
#include <string>

namespace {

// Reads a start with its end or duration, and turns a trigger into an alarm time. Each reader
// tries one form and falls back to another: a period tries an end before a duration, and an RDATE
// value a date-time before a period. CalParseTrigger picks a base time from the prefix, then moves
// it with AddDuration unless the trigger names its own time.
const char* SkipColonsAndBlanks(const char* text) {
  while (*text == ':' || *text == ' ' || *text == '\t') ++text;
  return text;
}

bool StartsWith(const char* text, const char* prefix) {
  return strncmp(text, prefix, strlen(prefix)) == 0;
}

}  // namespace

int32_t CCalPeriod::Parse(const char* text) {
  if (text == nullptr || *text == 0) return CCalDateTime::kParseFailed;
  const char* slash = strchr(text, '/');
  if (slash == nullptr) return 0;
  const std::string startText(text, static_cast<size_t>(slash - text));
  start.Parse(startText.c_str());
  if (start.IsNull()) return 0;
  const char* rest = slash + 1;
  if (end.Parse(rest) == 0 && !end.IsNull()) return 0;
  // Drops whatever the failed read left, since a null end marks a period with a duration.
  end = CCalDateTime();
  duration.Clear();
  if (duration.Parse(rest) != 0 || duration.ToSeconds() == 0) return CCalDateTime::kParseFailed;
  return 0;
}

int32_t CCalDateTimePeriod::Parse(const char* text) {
  // Success is judged by time being null or not, and the period's result is dropped, so callers
  // must look at the members.
  time.Parse(text);
  if (time.IsNull()) period.Parse(text);
  return 0;
}

int32_t CalParseTrigger(const char* text, const CCalDateTime& start, const CCalDateTime& end,
                        CCalDateTime& out) {
  out = start;
  if (text == nullptr || *text == 0) return 0;
  text = SkipColonsAndBlanks(text);
  if (StartsWith(text, ";RELATED=")) {
    text += 9;
    if (StartsWith(text, "START:")) {
      text += 6;
    } else if (StartsWith(text, "END:")) {
      text += 4;
      out = end;
    } else {
      // An unknown relation still counts as an alarm, at the start.
      return 1;
    }
    text = SkipColonsAndBlanks(text);
  } else if (StartsWith(text, ";VALUE=")) {
    text += 7;
    if (StartsWith(text, "DURATION:")) {
      text = SkipColonsAndBlanks(text + 9);
    } else if (StartsWith(text, "DATE-TIME:")) {
      // A time that cannot be read is no alarm time: the start is not passed off as one.
      if (out.Parse(SkipColonsAndBlanks(text + 10)) != 0) {
        out = start;
        return 0;
      }
      return 1;
    } else {
      return 1;
    }
  }
  CCalDuration duration;
  // Parse answers 0 for an empty text, so that case needs its own test.
  if (duration.Parse(text) != 0 || *text == 0) {
    out = start;
    return 0;
  }
  out.AddDuration(duration);
  return 1;
}
