// CCalRecurRule: reading and writing recurrence rules.
#include "shared/base/calendar/cal_recur_rule.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "shared/base/strings/str.h"

namespace {

// Indexed by the frequency constants, so the order must follow kCalSecondly (0) to kCalYearly (6).
constexpr const char* kFrequencyNames[] = {"SECONDLY", "MINUTELY", "HOURLY", "DAILY",
                                           "WEEKLY",   "MONTHLY",  "YEARLY"};
constexpr const char* kWeekdayNames[] = {"SU", "MO", "TU", "WE", "TH", "FR", "SA"};
// Both this table and kListRooms are indexed by kBySecond ... kBySetPos. BYMONTHDAY must also stay
// ahead of BYMONTH, because GetList takes the first name that is a prefix of its argument.
constexpr const char* kListNames[] = {"BYSECOND",  "BYMINUTE", "BYHOUR",
                                      "BYDAY",     "BYMONTHDAY", "BYYEARDAY",
                                      "BYWEEKNO",  "BYMONTH",  "BYSETPOS"};
// Each number must equal the length of the matching array in the class, since the readers and
// ListLength rely on it alone to stay within the array.
constexpr int32_t kListRooms[] = {61, 61, 25, 364, 32, 367, 54, 13, 367};

// A decimal number as atoi reads it, kept within 16 bits.
int16_t ReadShort(const char* text) {
  const long value = strtol(text, nullptr, 10);
  // The lower limit is -32767 rather than -32768 so that a caller can negate the result and still
  // fit 16 bits. "40000" gives 32767.
  return static_cast<int16_t>(value > 32767 ? 32767 : value < -32767 ? -32767 : value);
}

void ReadNumberList(const char* value, int16_t* list, int32_t room) {
  int32_t stored = 0;
  for (const char* item = value; stored < room;) {
    int32_t sign = 1;
    if (*item == '-' || *item == '+') sign = *item++ == '-' ? -1 : 1;
    list[stored++] = static_cast<int16_t>(sign * ReadShort(item));
    item = strchr(item, ',');
    if (item == nullptr) break;
    ++item;
  }
  // A list that fills its room has no marker, so whoever walks it must check the room as well.
  if (stored < room) list[stored] = CCalRecurRule::kListEnd;
}

void ReadDayList(const char* value, int16_t* list, int32_t room) {
  int32_t stored = 0;
  for (const char* item = value; stored < room;) {
    int32_t sign = 1;
    if (*item == '-' || *item == '+') sign = *item++ == '-' ? -1 : 1;
    char* after = nullptr;
    long position = strtol(item, &after, 10);
    // Without digits, as in "TU", strtol leaves after at item and the position is 0. A position
    // above 99 also becomes 0, which keeps the code small enough for 16 bits (at most 7 + 8 * 99 =
    // 799).
    if (after == item || position < 0 || position > 99) position = 0;
    item = after;
    if (*item == ' ') ++item;
    const int32_t weekday = CalWeekdayFromName(item);
    // "-1SU" has sign -1, position 1 and weekday 1, giving -(1 + 8) = -9; "2MO" gives 2 + 16 = 18.
    list[stored++] = static_cast<int16_t>(sign * (weekday + 8 * position));
    item = strchr(item, ',');
    if (item == nullptr) break;
    ++item;
  }
  if (stored < room) list[stored] = CCalRecurRule::kListEnd;
}

}  // namespace

void CCalRecurRule::Zero() { memset(static_cast<void*>(this), 0, sizeof(*this)); }

void CCalRecurRule::Clear() {
  frequency = kCalNoFrequency;
  until = CCalDateTime();
  count = 0;
  interval = 1;
  weekStart = kCalMonday;
  // Only the first slot is marked; the slots behind it keep whatever they held, so nothing may be
  // read past the marker.
  for (int32_t i = 0; i < kListCount; ++i) List(i)[0] = kListEnd;
}

int32_t CCalRecurRule::Parse(const char* text) {
  // Clearing comes before the check, so a failed parse leaves an empty rule and a reused object
  // carries nothing over.
  Clear();
  if (text == nullptr || *text == 0) return CCalDateTime::kParseFailed;
  const std::string copy(text);
  size_t begin = 0;
  while (begin <= copy.size()) {
    size_t stop = copy.find(';', begin);
    if (stop == std::string::npos) stop = copy.size();
    const std::string clause = copy.substr(begin, stop - begin);
    // Moving on before the clause is examined lets the continue below skip it without looping
    // forever. At the end of the text begin becomes size + 1, which ends the loop.
    begin = stop + 1;
    const size_t equals = clause.find('=');
    // Clauses we do not understand (X- parts, a name without value) are passed over, so
    // that what follows them still counts.
    if (equals == std::string::npos || equals == 0) continue;
    const std::string name = clause.substr(0, equals);
    // The clause is its own terminated copy, so a list reader searching for commas can't run into
    // the next clause.
    const char* value = clause.c_str() + equals + 1;
    if (name == "FREQ") {
      // An unknown frequency name leaves kCalNoFrequency in place, so a later FREQ can still set
      // it.
      if (frequency == kCalNoFrequency) frequency = CalFrequencyFromName(value);
    } else if (name == "COUNT") {
      count = atoi(value);
    } else if (name == "UNTIL") {
      until.Parse(value);
    } else if (name == "INTERVAL") {
      interval = ReadShort(value);
    } else if (name == "WKST") {
      weekStart = CalWeekdayFromName(value);
    } else if (name == "BYDAY") {
      ReadDayList(value, byDay, ListRoom(kByDay));
    } else {
      for (int32_t i = 0; i < kListCount; ++i) {
        // Names are compared whole here, so BYMONTH can't catch BYMONTHDAY. A repeated clause
        // overwrites the earlier list from its start.
        if (i != kByDay && name == kListNames[i]) ReadNumberList(value, List(i), ListRoom(i));
      }
    }
  }
  // Success doesn't mean that a FREQ was found; without one, Format returns false.
  return 0;
}

bool CCalRecurRule::Format(CStr& out) const {
  const char* name = CalFrequencyName(frequency);
  if (name == nullptr) {
    out.Empty();
    return false;
  }
  out.Append("FREQ=");
  out.Append(name);
  if (until.year != 0) {
    out.Append(";UNTIL=");
    until.Format(out);
  }
  if (count != 0) out.AppendFormat(";COUNT=%d", count);
  // Clear sets the interval to 1, so "FREQ=DAILY" is written back as "FREQ=DAILY;INTERVAL=1".
  if (interval != 0) out.AppendFormat(";INTERVAL=%d", interval);
  // The week start changes what other readers make of a weekly rule, so a rewritten rule
  // keeps it; Monday is the default of every reader.
  const char* weekStartName = CalWeekdayName(weekStart);
  if (weekStartName != nullptr && weekStart != kCalMonday) {
    out.Append(";WKST=");
    out.Append(weekStartName);
  }
  // Lists come out in index order, whatever their order in the parsed text.
  for (int32_t i = 0; i < kListCount; ++i) {
    if (!HasList(i)) continue;
    out.AppendFormat(";%s=", kListNames[i]);
    const int16_t* list = List(i);
    const int32_t length = ListLength(i);
    for (int32_t k = 0; k < length; ++k) {
      if (k > 0) out.AppendChar(',');
      if (i != kByDay) {
        out.AppendInt(list[k]);
        continue;
      }
      // Undoes the packing of ReadDayList: -9 splits into position -1 and weekday 1 and is written
      // "-1SU", while 3 has position 0 and is written "TU".
      const int32_t position = CalDayCodePosition(list[k]);
      if (position != 0) out.AppendInt(position);
      const char* weekday = CalWeekdayName(CalDayCodeWeekday(list[k]));
      out.Append(weekday != nullptr ? weekday : "");
    }
  }
  return true;
}

bool CCalRecurRule::HasList(int32_t index) const {
  return index >= 0 && index < kListCount && List(index)[0] != kListEnd;
}

int16_t* CCalRecurRule::GetList(const char* name) {
  for (int32_t i = 0; i < kListCount; ++i) {
    // Only the length of the table name is compared, so text may follow the name in the argument.
    // An unmatched name falls through to byDay, so the result is never null.
    if (strncmp(name, kListNames[i], strlen(kListNames[i])) == 0) return List(i);
  }
  return byDay;
}

int16_t* CCalRecurRule::List(int32_t index) {
  // Casting const away is sound because this overload is only reached through a non-const object.
  return const_cast<int16_t*>(static_cast<const CCalRecurRule*>(this)->List(index));
}

// An index outside the known range also yields bySetPos; HasList checks the range before it calls
// this.
const int16_t* CCalRecurRule::List(int32_t index) const {
  switch (index) {
    case kBySecond: return bySecond;
    case kByMinute: return byMinute;
    case kByHour: return byHour;
    case kByDay: return byDay;
    case kByMonthDay: return byMonthDay;
    case kByYearDay: return byYearDay;
    case kByWeekNo: return byWeekNo;
    case kByMonth: return byMonth;
    default: return bySetPos;
  }
}

// The index isn't checked here or in ListName, so callers must keep it from 0 to kListCount - 1.
int32_t CCalRecurRule::ListRoom(int32_t index) { return kListRooms[index]; }
const char* CCalRecurRule::ListName(int32_t index) { return kListNames[index]; }

int32_t CCalRecurRule::ListLength(int32_t index) const {
  const int16_t* list = List(index);
  const int32_t room = ListRoom(index);
  int32_t length = 0;
  while (length < room && list[length] != kListEnd) ++length;
  return length;
}

int32_t CalFrequencyFromName(const char* name) {
  for (int32_t i = 0; i < kCalNoFrequency; ++i) {
    // The whole value must match, so trailing characters make the frequency unknown.
    if (strcmp(name, kFrequencyNames[i]) == 0) return i;
  }
  return kCalNoFrequency;
}

const char* CalFrequencyName(int32_t frequency) {
  return frequency >= 0 && frequency < kCalNoFrequency ? kFrequencyNames[frequency] : nullptr;
}

int32_t CalWeekdayFromName(const char* name) {
  for (int32_t i = 0; i < 7; ++i) {
    // Two characters are enough, which ReadDayList needs: its item pointer still has the rest of
    // the list behind it, as in "MO,TU".
    if (strncmp(name, kWeekdayNames[i], 2) == 0) return i + 1;
  }
  return kCalNoWeekday;
}

const char* CalWeekdayName(int32_t weekday) {
  return weekday >= 1 && weekday <= 7 ? kWeekdayNames[weekday - 1] : nullptr;
}
