// CCalendar: finding the components of a calendar document.
#include "shared/base/calendar/cal_calendar.h"

#include <cstring>
#include <string>

#include "shared/base/calendar/cal_time_zone.h"
#include "shared/base/calendar/cal_time_zone_table.h"
#include "shared/base/strings/str_search.h"

namespace {

// Cuts a calendar text into components by plain searches for BEGIN: and END: markers. Parse keeps
// its own copy of the text and writes terminators into it, so the header lines and the items point
// into that one buffer instead of holding copies. AddComponent sorts the finds: a VTIMEZONE is
// copied into a zone table, everything else becomes an item. TakeItem and TakeZoneTable let
// results outlive the calendar.
bool IsBreak(char c) { return c == '\r' || c == '\n'; }

char* FindNoCase(char* text, const char* pattern) {
  return StrFindNoCaseN(text, pattern, static_cast<int32_t>(strlen(pattern)));
}

}  // namespace

CCalendar::CCalendar() = default;
CCalendar::~CCalendar() = default;

CCalItemText* CCalendar::GetItem(int32_t index) const {
  return index >= 0 && index < GetItemCount() ? items[static_cast<size_t>(index)].get() : nullptr;
}

int32_t CCalendar::Parse(CStr& source) {
  // Items and header go first because they point into the text emptied next. The zones are not
  // cleared, so those of an earlier Parse stay available.
  items.clear();
  header.reset();
  text.Empty();
  text.AppendBytes(source.GetLength(), source.GetTextOrEmpty());
  source.Empty();
  int32_t result = -3;
  char* const base = const_cast<char*>(text.GetTextOrEmpty());
  if (text.GetLength() == 0) return result;
  char* const end = base + text.GetLength();

  char* calendarStart = FindNoCase(base, "BEGIN:VCALENDAR");
  if (calendarStart != nullptr) {
    char* scan = calendarStart + 15;
    while (scan < end && IsBreak(*scan)) ++scan;
    char* begin = FindNoCase(scan, "BEGIN:");
    if (begin == nullptr) return result;
    char* headerEnd = begin;
    while (headerEnd > scan && IsBreak(headerEnd[-1])) --headerEnd;
    if (headerEnd > scan) {
      // The header lines end where the first component's line begins; the break before it
      // becomes their end.
      header = std::make_unique<CCalLineSplitter>();
      *headerEnd = 0;
      header->PointInto(scan, static_cast<int32_t>(headerEnd - scan));
      header->SplitLines();
    }
    while (begin != nullptr) {
      char* nameEnd = begin + 6;
      while (nameEnd < end && !IsBreak(*nameEnd)) ++nameEnd;
      // The name runs to the line break, so "BEGIN:VEVENT" gives "VEVENT" and the end marker
      // "END:VEVENT". Nested components such as a VALARM lie before that marker and stay inside
      // the item.
      const std::string name(begin + 6, static_cast<size_t>(nameEnd - begin - 6));
      const std::string endMarker = "END:" + name;
      char* after = nameEnd;
      while (after < end && IsBreak(*after)) ++after;
      char* found = name.empty() ? nullptr : strstr(after, endMarker.c_str());
      // Without its end marker only this BEGIN line is passed over; the search resumes on the next
      // line, so complete components further on are still found.
      if (found == nullptr) {
        begin = after < end ? FindNoCase(after, "BEGIN:") : nullptr;
        continue;
      }
      result = 0;
      char* componentEnd = found + endMarker.size();
      // Noted before the terminator is written: at the end of the text, componentEnd + 1 would lie
      // beyond the buffer. Elsewhere the search must start one past the new terminator, which
      // would otherwise stop it at once.
      const bool atEnd = componentEnd >= end;
      *componentEnd = 0;
      AddComponent(name.c_str(), static_cast<int32_t>(componentEnd - begin), begin);
      begin = atEnd ? nullptr : FindNoCase(componentEnd + 1, "BEGIN:");
    }
    return result;
  }

  char* begin = FindNoCase(base, "BEGIN:");
  if (begin != nullptr) {
    char* nameEnd = begin + 6;
    while (nameEnd < end && !IsBreak(*nameEnd)) ++nameEnd;
    if (nameEnd < end) {
      const std::string name(begin + 6, static_cast<size_t>(nameEnd - begin - 6));
      char* found = name.empty() ? nullptr : strstr(nameEnd, ("END:" + name).c_str());
      if (found != nullptr) {
        char* componentEnd = found + 4 + name.size();
        *componentEnd = 0;
        // The component starts at base, not at begin, so lines ahead of BEGIN: are kept.
        AddComponent(name.c_str(), static_cast<int32_t>(componentEnd - base), base);
        return 0;
      }
    }
  }
  // No component: what follows the last "END:" lines is cut off and the rest is one event.
  int32_t length = text.GetLength();
  // Each pass cuts at the last remaining "\nEND:".
  // "SUMMARY:Cut\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n" shrinks to length 24, then 12, leaving
  // "SUMMARY:Cut\r". A length of 0 adds no item, yet Parse still returns 0.
  for (;;) {
    char* last = nullptr;
    for (char* scan = strstr(base, "\nEND:"); scan != nullptr && scan < base + length;
         scan = strstr(scan + 1, "\nEND:")) {
      last = scan;
    }
    if (last == nullptr) break;
    *last = 0;
    length = static_cast<int32_t>(last - base);
  }
  AddComponent("VEVENT", length, base);
  return 0;
}

void CCalendar::AddComponent(const char* name, int32_t length, char* componentText) {
  if (name == nullptr) return;
  if (strcmp(name, "VTIMEZONE") == 0) {
    auto component = std::make_unique<CCalComponentText>();
    // A zone gets its own copy because its table may outlive this calendar's text.
    char* copy = static_cast<char*>(malloc(static_cast<size_t>(length) + 1));
    if (copy == nullptr) return;
    memcpy(copy, componentText, static_cast<size_t>(length));
    copy[length] = 0;
    component->SetText(kCalTimeZoneKind, length, copy);
    const char* tzid = component->GetProperty(5, "TZID:", false);
    if (tzid == nullptr || *tzid == 0) return;
    CCalTimeZoneTable* table = EnsureZoneTable();
    CCalTimeZone* existing = table->Find(tzid);
    // A repeated TZID updates the zone already in the table, so the later definition wins without
    // a second entry.
    if (existing != nullptr) {
      existing->SetFromComponent(std::move(component));
      return;
    }
    auto zone = std::make_unique<CCalTimeZone>(tzid);
    zone->SetFromComponent(std::move(component));
    table->Add(std::move(zone));
    return;
  }
  if (length <= 0 || componentText == nullptr) return;
  auto item = std::make_unique<CCalItemText>();
  item->SetTextInPlace(this, name, length, componentText);
  items.push_back(std::move(item));
}

// Later items move down one index.
std::unique_ptr<CCalItemText> CCalendar::TakeItem(int32_t index) {
  if (index < 0 || index >= GetItemCount()) return nullptr;
  std::unique_ptr<CCalItemText> item = std::move(items[static_cast<size_t>(index)]);
  items.erase(items.begin() + index);
  item->Prepare();
  item->MakeOwnCopy();
  return item;
}

std::unique_ptr<CCalTimeZoneTable> CCalendar::TakeZoneTable() { return std::move(zones); }

CCalTimeZoneTable* CCalendar::EnsureZoneTable() {
  // The caller's table takes precedence; otherwise one is created on first need, so GetZoneTable
  // may give null before that.
  if (sharedZones != nullptr) return sharedZones;
  if (!zones) zones = std::make_unique<CCalTimeZoneTable>();
  return zones.get();
}

const CCalTimeZone* CCalendar::FindZone(const char* tzid) const {
  if (const CCalTimeZoneTable* table = GetZoneTable()) {
    const CCalTimeZone* zone = table->Find(tzid);
    if (zone != nullptr) return zone;
  }
  // The database's own calendar stops here, as falling back would send the lookup to the database
  // again.
  if (this == CCalTimeZoneDB::GetCalendar()) return nullptr;
  return CalFindDatabaseZone(tzid);
}
