// CCalComponentText and CCalItemText: one component of a calendar (VEVENT, VTODO,
// VTIMEZONE, ...) as its raw lines, unfolded on first use with its VALARM lines set
// apart, and the property lookups on them; the component kinds and item type codes.
//
// Interface:
//   kinds: kCalEventKind ... kCalOtherKind; CalComponentKind(name) (over the keyword's
//     length, case ignored), CalFirstItemKind(text), CalComponentName(type code),
//     CalAppendComponentName(code, out), CalAppendUid(uid, number, out);
//   CCalComponentText: Prepare() (once, before the first lookup); GetProperty(length,
//     name, inAlarms) -> the text after the name or null; GetPropertyParts(length, name,
//     value, parameters, inAlarms, decode); ReadDateProperty(zones, length, name, out,
//     inAlarms); CollectValues(length, prefix, list); JoinValues(length, prefix, out,
//     separator); SetText(kind, length, buffer), SetTextFrom(text), AppendRawText(out);
//     IsOpaque, GetClass, GetAlarmAction, GetDescription, GetUid, IsRecurring,
//     GetDuration, GetIntValue; Lines() (the logical lines, for walking them);
//     alarmBlockStarts: the first alarm line of each VALARM block;
//   CCalItemText: reads DTSTART and DTEND into start and end when prepared;
//     SetTextInPlace(calendar, name, length, text) points into the calendar's text.
//
// Security: the text comes from uploads; lookups read inside the split lines only.
#ifndef SHARED_BASE_CALENDAR_CAL_COMPONENT_TEXT_H
#define SHARED_BASE_CALENDAR_CAL_COMPONENT_TEXT_H

#include <cstdint>
#include <memory>
#include <vector>

#include "shared/base/calendar/cal_date_time.h"
#include "shared/base/calendar/cal_duration.h"
#include "shared/base/calendar/cal_line_splitter.h"
#include "shared/base/lists/sz_list.h"

class CCalendar;
class CCalTimeZoneTable;
class CStr;

enum : int32_t {
  kCalEventKind = 1,
  kCalTodoKind = 2,
  kCalJournalKind = 4,
  kCalCardKind = 8,
  kCalNoteKind = 16,
  kCalFreeBusyKind = 256,
  kCalTimeZoneKind = 512,
  kCalOtherKind = 4096,
};

int32_t CalComponentKind(const char* name);
int32_t CalFirstItemKind(const char* text);
const char* CalComponentName(int32_t typeCode);
void CalAppendComponentName(int32_t typeCode, CStr& out);
void CalAppendUid(const char* uid, long number, CStr& out);

class CCalComponentText {
 public:
  CCalComponentText() = default;
  virtual ~CCalComponentText() = default;
  CCalComponentText(const CCalComponentText&) = delete;
  CCalComponentText& operator=(const CCalComponentText&) = delete;

  virtual const char* GetProperty(int32_t length, const char* name, bool inAlarms);
  const char* GetPropertyParts(int32_t length, const char* name, CStr& value, CStr* parameters,
                               bool inAlarms, bool decode);
  virtual int32_t ReadDateProperty(const CCalTimeZoneTable* zones, int32_t length,
                                   const char* name, CCalDateTime& out, bool inAlarms);
  virtual void Prepare();
  virtual void OnPrepared() {}

  int32_t CollectValues(int32_t length, const char* prefix, CSZList& list);
  int32_t JoinValues(int32_t length, const char* prefix, CStr& out, const char* separator);
  // Takes over a malloc'ed buffer of length bytes (zero-terminated).
  void SetText(int32_t newKind, int32_t length, char* buffer);
  int32_t SetTextFrom(CStr& text);
  void AppendRawText(CStr& out) const;

  int32_t IsOpaque();
  int32_t GetClass();
  int32_t GetAlarmAction();
  const char* GetDescription();
  const char* GetUid();
  bool IsRecurring();
  CCalDuration GetDuration();
  int32_t GetIntValue(int32_t length, const char* name, bool inAlarms);

  CCalLineSplitter* Lines();
  // Gives the lines an own copy of a text that lives in the calendar.
  void MakeOwnCopy();

  CCalDateTime start;
  CCalDateTime end;
  bool prepared = false;
  int32_t kind = kCalEventKind;
  std::unique_ptr<CCalLineSplitter> lines;
  std::unique_ptr<CSZList> alarmLines;
  // Where each VALARM block begins in alarmLines, so that an editor can keep the blocks
  // apart; lookups read all alarm lines as one.
  std::vector<int32_t> alarmBlockStarts;
  CCalendar* calendar = nullptr;  // borrowed: the calendar the text lives in
};

class CCalItemText : public CCalComponentText {
 public:
  void OnPrepared() override;
  int32_t SetTextInPlace(CCalendar* owner, const char* name, int32_t length, char* text);
};

#endif  // SHARED_BASE_CALENDAR_CAL_COMPONENT_TEXT_H
