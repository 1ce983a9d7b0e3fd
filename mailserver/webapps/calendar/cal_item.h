// CCalItem: one calendar object as the calendar application keeps it: its main component
// (event, to-do, journal or note) and the components that came with it, read from
// iCalendar text (RFC 5545), edited through named accessors and written back.
//
// Interface:
//   core: Parse(text) -> 0 or -3; SetProperty(length, name, parameters, value, inAlarms,
//     addAlways, escape) -> changed (every setter goes through it; timing properties raise
//     SEQUENCE); AddProperty; FindProperty; RemoveProperty, RemoveNthProperty,
//     RemoveAllProperties, RemoveValueFromList; GetValue; GetPropertyParts;
//     GetPropertyList(index, inAlarms); GetKind; SetComponentName; IncrementSequence;
//     WriteText(out); CalSelfTestParse(path); UseZoneTable(table): the item reads with,
//     and parses into, a zone table the caller owns instead of one of its own;
//   times and recurrence: GetStart/GetEnd(component), GetStartFromText/GetEndFromText
//     (the text form's own values; null once converted), SetStart (EXDATEs follow the start:
//     each is matched as an instant, read in its own TZID, and moved to the occurrence of
//     the same count), SetEnd, GetDue, GetCompleted, GetDurationText, GetDuration,
//     IsAllDay, SetAllDay, SetDefaults, GetRecurrenceId, RemoveExDates / RemoveRDates
//     (mode 1 after DTSTART, 2 before, 3 all), IsRecurring, GetRule, SetRule, SetRecurrenceCount,
//     RemoveRecurrence, AddExDate, ExcludeOccurrence(n, add, all), AddOccurrence(start,
//     end) (restores an excluded occurrence, else adds an RDATE), InitIterator
//     (occurrences in DTSTART's own zone; exceptions are written in UTC);
//   text: GetDescription / GetSummary(charset) decode quoted-printable and TEXT escapes
//     into the item's scratch text (charset 1 Latin-1 or ASCII, 2 UTF-8), SetDescription,
//     GetCategories (cached), SetCategories, SetCategoriesText, AddCategory;
//     GetAttachments(list) (URL-decoded, "cid:" parts skipped), AddAttachment(url);
//   alarms: SetAlarmAction (1 EMAIL, 2 DISPLAY, 3 AUDIO, 4 PROCEDURE, else none),
//     ClearAlarms, Set/GetAlarmTrigger, GetAlarmTime, GetAlarmOffset, SetAlarmStart,
//     SetAlarmEnd, SetAlarmDuration;
//   status, class, priority and display: GetStatus/SetStatus, SetCompleted, IsCompleted,
//     Get/SetPercentComplete, Get/Set/ClearPriority, Get/SetClass, IsOpaque,
//     SetTransparent, Get/SetPosition (X-QZV-POS), Get/SetOrder (X-QZV-ORDER),
//     Get/SetColour (X-QZV-COLOR);
//   people and relations: GetContactName/Address, SetContact, Get/SetOrganizer,
//     attendees (GetAttendeeCount, GetAttendee, FindAttendee, AddAttendee, SetAttendees,
//     RemoveAttendee(s), SetAttendeeStatus) answering 0, -4 (no or bad address) or -6
//     (not found); Get/SetRelatedTo.
// Names carry their length; a trailing ":" is not part of a name, and names are compared
// over their length without regard to case unless an operation says otherwise.
//
// Security: the text comes from users and uploaded calendars; values set from users are
// escaped where the caller asks, and attendee addresses are checked before they are
// stored.
#ifndef MAILSERVER_WEBAPPS_CALENDAR_CAL_ITEM_H
#define MAILSERVER_WEBAPPS_CALENDAR_CAL_ITEM_H

#include <cstdint>
#include <memory>

#include "mailserver/webapps/calendar/cal_attendee.h"
#include "shared/base/calendar/cal_component.h"
#include "shared/base/calendar/cal_duration.h"
#include "shared/base/calendar/cal_recur_iterator.h"
#include "shared/base/calendar/calendar_date.h"
#include "shared/base/calendar/cal_time_zone_table.h"
#include "shared/base/colours/colour.h"
#include "shared/base/lists/extendible_list.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/str.h"
#include "shared/email/addresses/email_address.h"

class CCalItem {
 public:
  CCalItem() = default;
  virtual ~CCalItem();
  CCalItem(const CCalItem&) = delete;
  CCalItem& operator=(const CCalItem&) = delete;

  // Core.
  int32_t Parse(CStr& text);
  bool SetProperty(int32_t length, const char* name, const char* parameters, const char* value,
                   bool inAlarms, bool addAlways, bool escape);
  bool AddProperty(int32_t nameLength, const char* name, int32_t parametersLength,
                   const char* parameters, int32_t valueLength, const char* value);
  int32_t FindProperty(int32_t length, const char* name, const char* parameters,
                       const char* value, bool inAlarms);
  bool RemoveProperty(int32_t length, const char* name, const char* parameters,
                      const char* value, bool inAlarms);
  bool RemoveNthProperty(int32_t length, const char* name, int32_t n, bool inAlarms);
  bool RemoveAllProperties(int32_t length, const char* name, bool inAlarms);
  bool RemoveValueFromList(int32_t length, const char* name, const char* value);
  const char* GetValue(int32_t length, const char* name, bool inAlarms);
  bool GetPropertyParts(int32_t length, const char* name, CStr& value, CStr* parameters,
                        bool inAlarms, bool decode);
  CCalPropertyList* GetPropertyList(int32_t index, bool inAlarms);
  int32_t GetKind();
  bool SetComponentName(const char* name);
  bool IncrementSequence();
  void WriteText(CStr& out);
  CCalComponent* GetComponent(int32_t index) const;
  int32_t GetComponentCount() const { return components.count; }
  const CCalTimeZoneTable* GetZoneTable() const { return ownsZoneTable ? zoneTable.get() : sharedZoneTable; }
  // The item reads its times with a table the caller owns (and keeps beyond the item),
  // and Parse files the zones it reads there.
  void UseZoneTable(CCalTimeZoneTable* table);

  // Times, recurrence and exceptions.
  const CCalDateTime& GetStart(int32_t index);
  const CCalDateTime& GetEnd(int32_t index);
  const CCalDateTime* GetStartFromText();
  const CCalDateTime* GetEndFromText();
  bool SetStart(const CCalDateTime& value);
  bool SetEnd(const CCalDateTime& value);
  CCalDateTime GetDue();
  CCalDateTime GetCompleted();
  const char* GetDurationText();
  CCalDuration GetDuration();
  bool IsAllDay();
  bool SetAllDay(bool allDay);
  bool SetDefaults();
  bool GetRecurrenceId(CStr& out);
  bool RemoveExDates(int32_t mode);
  bool RemoveRDates(int32_t mode);
  bool IsRecurring();
  const char* GetRule(int32_t index);
  bool SetRule(const char* rrule, const char* rdate);
  bool SetRecurrenceCount(int32_t count);
  bool RemoveRecurrence();
  bool AddExDate(const char* value);
  bool ExcludeOccurrence(int32_t n, bool add, bool all);
  bool AddOccurrence(CCalendarDate& start, CCalendarDate& end);
  bool InitIterator(CCalRecurIterator& iterator, TimeValue startTime);

  // Text.
  const char* GetDescription(int32_t* charset);
  const char* GetSummary(int32_t* charset);
  bool SetDescription(const char* description);
  CSZList* GetCategories();
  bool SetCategories(const CSZList& list);
  bool SetCategoriesText(const char* text);
  bool AddCategory(const char* category);
  int32_t GetAttachments(CSZList& out);
  bool AddAttachment(const char* url);

  // Alarms: the first VALARM block of the main component.
  bool SetAlarmAction(int32_t action);
  bool ClearAlarms();
  bool SetAlarmTrigger(const char* trigger);
  const char* GetAlarmTrigger();
  bool GetAlarmTime(const CCalDateTime& start, const CCalDateTime& end, CCalDateTime& out);
  bool GetAlarmOffset(const CCalDateTime& start, const CCalDateTime& end, CCalDuration& out);
  bool SetAlarmStart(const CCalDateTime& value);
  bool SetAlarmEnd(const CCalDateTime& value);
  bool SetAlarmDuration(const char* duration);

  // Status, class, priority and display.
  const char* GetStatus();
  bool SetStatus(const char* text);
  bool SetCompleted();
  bool IsCompleted();
  int32_t GetPercentComplete();
  bool SetPercentComplete(long percent);
  int32_t GetPriority();
  bool SetPriority(long priority);
  bool ClearPriority();
  int32_t GetClass();
  bool SetClass(int32_t type);
  bool IsOpaque();
  bool SetTransparent(bool opaque);
  bool GetPosition(long& x, long& y);
  bool SetPosition(long x, long y);
  bool GetOrder(long& order);
  bool SetOrder(long order);
  bool GetColour(CColour& colour);
  bool SetColour(const CColour& colour);

  // People and relations.
  const char* GetContactName();
  const char* GetContactAddress();
  bool SetContact(const char* name, const char* address);
  bool SetOrganizer(CEmailAddress& address);
  bool GetOrganizer(CEmailAddress& out);
  int32_t GetAttendeeCount();
  int32_t GetAttendee(int32_t index, CCalAttendee& out);
  int32_t FindAttendee(const char* address, CCalAttendee& out);
  int32_t AddAttendee(CCalAttendee& attendee);
  int32_t SetAttendees(CExtendibleList<CCalAttendee>& list);
  int32_t RemoveAttendee(const char* address);
  int32_t RemoveAttendees();
  int32_t SetAttendeeStatus(CCalAttendee& attendee);
  bool GetRelatedTo(const char* type, CStr& out);
  bool SetRelatedTo(const char* type, const char* uid);

  CEmailAddress contact;
  CExtendibleList<CCalComponent> components;
  CStr text;
  std::unique_ptr<CSZList> categories;
  bool ownsZoneTable = true;
  std::unique_ptr<CCalTimeZoneTable> zoneTable;  // when ownsZoneTable
  CCalTimeZoneTable* sharedZoneTable = nullptr;   // the caller's, when not

 private:
  CCalComponent* MainComponent();
  int32_t FindAttendeeIndex(const char* address);
  bool SetNumber(int32_t length, const char* name, long value);
  const char* DecodeText(int32_t length, const char* name, int32_t* charset);
  bool StartIterator(CCalRecurIterator& iterator, const CCalDateTime& start);
  bool RemoveDates(int32_t length, const char* name, int32_t mode);
  void MoveExceptions(const CCalDateTime& oldStart, const CCalDateTime& newStart);
};

// Reads the file, appends trailing garbage, parses it and reads the summary: a check
// that the parser copes with text after the calendar. Answers Parse's result.
int32_t CalSelfTestParse(const char* path);

#endif  // MAILSERVER_WEBAPPS_CALENDAR_CAL_ITEM_H
