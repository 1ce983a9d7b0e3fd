// Tests of calendar documents, component texts and property value text.
#include "shared/base/calendar/cal_calendar.h"

#include <gtest/gtest.h>

#include <string>

#include "shared/base/calendar/cal_time_zone.h"
#include "shared/base/calendar/cal_time_zone_table.h"
#include "shared/base/calendar/cal_value_text.h"
#include "shared/base/lists/sz_list.h"

namespace {

// Feeds small documents to CCalendar::Parse and checks the result code, the items, their
// properties and the zones, then tests the value-text helpers directly on short strings. The small
// functions ahead of the tests turn results into std::string, with "(null)" for a missing
// property. The calendars are local to each test, and items are read while their calendar lives,
// except for one taken out with TakeItem.
int32_t ParseText(CCalendar& calendar, const char* text) {
  CStr source(text);
  return calendar.Parse(source);
}

// The name is passed with its colon, as in "SUMMARY:", and has to match the start of the line
// literally. The "(null)" keeps a missing property apart from an empty one and avoids building a
// std::string from a null pointer.
std::string Value(CCalComponentText& item, const char* name, bool inAlarms = false) {
  const char* value = item.GetProperty(static_cast<int32_t>(strlen(name)), name, inAlarms);
  return value != nullptr ? value : "(null)";
}

// Here the name comes without a colon, so parameters may follow it, and the value is unescaped.
// When the property is missing, the caller's parameters string stays as it was.
std::string Decoded(CCalComponentText& item, const char* name, std::string* parameters = nullptr) {
  CStr value;
  CStr params;
  if (item.GetPropertyParts(static_cast<int32_t>(strlen(name)), name, value, &params, false,
                            true) == nullptr) {
    return "(null)";
  }
  if (parameters != nullptr) *parameters = params.GetTextOrEmpty();
  return value.GetTextOrEmpty();
}

std::string Text(const CCalDateTime& value) {
  CStr out;
  value.Format(out);
  return out.GetTextOrEmpty();
}

TEST(CalCalendarTest, FindsComponentsHeaderLinesAndAlarms) {
  CCalendar calendar;
  // The result is 0 although the VJOURNAL is never ended, because one complete component is
  // enough.
  ASSERT_EQ(ParseText(calendar,
                      "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//x//y\r\n"
                      "BEGIN:VEVENT\r\nUID:1\r\nSUMMARY:Team\r\n meeting\r\n"
                      "DTSTART:20240301T090000Z\r\nDTEND;VALUE=DATE:20240302\r\n"
                      "TRANSP:OPAQUE\r\nCLASS:confidential\r\nDURATION:PT1H\r\n"
                      "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT15M\r\nEND:VALARM\r\n"
                      "END:VEVENT\r\n"
                      "BEGIN:VTODO\r\nUID:2\r\nRRULE:FREQ=DAILY\r\nCLASS:PUBLIC\r\nEND:VTODO\r\n"
                      "BEGIN:VJOURNAL\r\nUID:3\r\n"  // never ended: skipped
                      "END:VCALENDAR\r\n"),
            0);
  ASSERT_NE(calendar.HeaderLines(), nullptr);
  ASSERT_EQ(calendar.HeaderLines()->GetPartCount(), 2);
  EXPECT_STREQ(calendar.HeaderLines()->GetPartAt(0), "VERSION:2.0");
  // The VEVENT and the VTODO count; the VALARM is part of the VEVENT, whose end marker comes after
  // it.
  ASSERT_EQ(calendar.GetItemCount(), 2);
  CCalItemText& event = *calendar.GetItem(0);
  CStr raw;
  event.AppendRawText(raw);
  EXPECT_EQ(std::string(raw.GetTextOrEmpty()).rfind("BEGIN:VEVENT", 0), 0u);
  EXPECT_EQ(event.kind, kCalEventKind);
  EXPECT_EQ(Value(event, "SUMMARY:"), "Teammeeting");  // the fold's one blank goes
  // An alarm's properties are hidden from a plain lookup and appear only when alarms are asked
  // for.
  EXPECT_EQ(Value(event, "ACTION:"), "(null)");
  EXPECT_EQ(Value(event, "ACTION:", true), "DISPLAY");
  EXPECT_EQ(event.GetAlarmAction(), 2);
  EXPECT_EQ(Text(event.start), "20240301T090000Z");
  EXPECT_EQ(Text(event.end), "20240302");
  EXPECT_EQ(event.IsOpaque(), 1);
  EXPECT_EQ(event.GetClass(), 2);  // compared case-sensitively
  EXPECT_EQ(event.GetDuration().ToSeconds(), 3600);
  EXPECT_STREQ(event.GetUid(), "1");
  EXPECT_FALSE(event.IsRecurring());
  CCalItemText& todo = *calendar.GetItem(1);
  EXPECT_EQ(todo.kind, kCalTodoKind);
  EXPECT_TRUE(todo.IsRecurring());
  EXPECT_EQ(todo.GetClass(), 1);
  EXPECT_EQ(todo.GetAlarmAction(), 0);

  std::unique_ptr<CCalItemText> taken = calendar.TakeItem(0);
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(calendar.GetItemCount(), 1);
  CCalendar().Parse(*std::make_unique<CStr>("x"));  // another calendar's life is its own
  EXPECT_EQ(Value(*taken, "SUMMARY:"), "Teammeeting");
  EXPECT_EQ(calendar.TakeItem(5), nullptr);
}

TEST(CalCalendarTest, DocumentsWithoutCalendarOrComponents) {
  // In order: a calendar with no component, one whose component never ends, a component without a
  // calendar around it, bare property lines read as an event, the same with stray END: lines to
  // cut off, and an empty text.
  const struct {
    const char* text;
    int32_t result;
    int32_t items;
    int32_t kind;
    const char* summary;
  } cases[] = {
      {"BEGIN:VCALENDAR\r\nEND:VCALENDAR", -3, 0, 0, nullptr},
      {"BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nSUMMARY:x\r\n", -3, 0, 0, nullptr},
      {"BEGIN:VTODO\r\nSUMMARY:Alone\r\nEND:VTODO\r\n", 0, 1, kCalTodoKind, "Alone"},
      {"SUMMARY:Plain\r\nLOCATION:Here\r\n", 0, 1, kCalEventKind, "Plain"},
      {"SUMMARY:Cut\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n", 0, 1, kCalEventKind, "Cut"},
      {"", -3, 0, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    CCalendar calendar;
    EXPECT_EQ(ParseText(calendar, c.text), c.result);
    ASSERT_EQ(calendar.GetItemCount(), c.items);
    // With no items GetItem(0) is null, so there is nothing further to compare.
    if (c.items == 0) continue;
    EXPECT_EQ(calendar.GetItem(0)->kind, c.kind);
    EXPECT_EQ(Value(*calendar.GetItem(0), "SUMMARY:"), c.summary);
  }
  // The VTIMEZONE and the unknown X-Y are passed over until a kind of item turns up, and no END:
  // lines are needed.
  EXPECT_EQ(CalFirstItemKind("BEGIN:VCALENDAR\nBEGIN:VTIMEZONE\nBEGIN:X-Y\nBEGIN:VTODO\n"),
            kCalTodoKind);
  EXPECT_EQ(CalFirstItemKind("BEGIN:VCALENDAR\n"), kCalOtherKind);
  EXPECT_EQ(CalFirstItemKind(nullptr), kCalOtherKind);
  // The kind is matched by prefix and without regard to case, so "veventx" still counts as an
  // event.
  EXPECT_EQ(CalComponentKind("veventx"), kCalEventKind);
  EXPECT_EQ(CalComponentKind("VALARM"), kCalOtherKind);
  EXPECT_STREQ(CalComponentName(5), "VTODO");
  EXPECT_STREQ(CalComponentName(99), "VEVENT");
  CStr uid;
  // Both calls append to the same string, which is why the expected text runs together as "VNOTE"
  // followed by "UID:abc-42".
  CalAppendComponentName(13, uid);
  CalAppendUid("abc-", 42, uid);
  EXPECT_STREQ(uid.GetTextOrEmpty(), "VNOTEUID:abc-42");
}

TEST(CalCalendarTest, ReadsParametersEscapesAndQuotedPrintable) {
  CCalendar calendar;
  ASSERT_EQ(ParseText(calendar,
                      "BEGIN:VCALENDAR\r\nBEGIN:VTIMEZONE\r\nTZID:Test/Plus One\r\n"
                      "BEGIN:STANDARD\r\nDTSTART:19700101T000000\r\nTZOFFSETFROM:+0100\r\n"
                      "TZOFFSETTO:+0100\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n"
                      "BEGIN:VEVENT\r\n"
                      "DTSTART;TZID=\"Test/Plus One\":20240301T090000\r\n"
                      "DTEND;VALUE=DATE-TIME;TZID=Test/Plus One:20240301T100000\r\n"
                      "SUMMARY;LANGUAGE=en:a\\, b\\; c\\\\d\\nnext\r\n"
                      "DESCRIPTION;ENCODING=QUOTED-PRINTABLE:first=\r\nsecond\r\n"
                      "X-ONE:1\r\nX-ONE:22\r\nPRIORITY:7\r\n"
                      "END:VEVENT\r\nEND:VCALENDAR\r\n"),
            0);
  ASSERT_EQ(calendar.GetItemCount(), 1);
  CCalItemText& event = *calendar.GetItem(0);
  event.Prepare();  // reads DTSTART and DTEND
  ASSERT_NE(event.start.zone, nullptr);
  EXPECT_STREQ(event.start.zone->GetName(), "Test/Plus One");
  EXPECT_EQ(Text(event.start), "TZID=Test/Plus One:20240301T090000");
  // CCalComponent::ReadDateProperty differs: it searches the parameters for TZID= wherever it
  // stands.
  EXPECT_EQ(event.end.zone, nullptr);  // TZID not first: the zone is not read
  std::string parameters;
  EXPECT_EQ(Decoded(event, "SUMMARY", &parameters), "a, b; c\\d\r\nnext");
  EXPECT_EQ(parameters, "LANGUAGE=en");
  // The parameter belongs to the name here because the lookup compares the line's text up to the
  // colon. The trailing "=" joins the two lines.
  EXPECT_EQ(Value(event, "DESCRIPTION;ENCODING=QUOTED-PRINTABLE:"), "firstsecond");
  // The length counts the colon: "PRIORITY:" is 9 characters, "X-ONE:" is 6.
  EXPECT_EQ(event.GetIntValue(9, "PRIORITY:", false), 7);
  CSZList values;
  EXPECT_EQ(event.CollectValues(6, "X-ONE:", values), 2);
  EXPECT_STREQ(values.GetAt(1), "22");
  CStr joined;
  // The separator follows each value, the last one included, so 1 and 22 give "1;22;".
  EXPECT_EQ(event.JoinValues(6, "X-ONE:", joined, ";"), 2);
  EXPECT_STREQ(joined.GetTextOrEmpty(), "1;22;");
  // Zone names are found regardless of case.
  const CCalTimeZone* zone = calendar.FindZone("test/plus one");
  ASSERT_NE(zone, nullptr);
  EXPECT_EQ(zone->GetUtcOffset(event.start, nullptr), 3600);
  // JST is not defined in this document, so the calendar's table misses and the time-zone database
  // answers.
  EXPECT_EQ(calendar.FindZone("JST")->GetUtcOffset(event.start, nullptr), 9 * 3600);
}

TEST(CalValueTextTest, SeparatorsParametersAndDates) {
  const char* next = nullptr;
  const char* separator = nullptr;
  const char* text = "TZID=\"a:b;c\";X=1:value";
  // The colon at offset 7 and the semicolon at offset 9 are inside quotes, so the first separator
  // is the semicolon at offset 12.
  EXPECT_EQ(CalFindSeparator(text, &next, &separator), text + 12);
  EXPECT_EQ(*separator, ';');
  EXPECT_STREQ(CalFindValue(text), "value");
  EXPECT_EQ(CalFindValue("no separator"), nullptr);
  CSZList pieces;
  // The list splits at both ";" and ":" outside quotes, and the quotes stay on the piece.
  EXPECT_EQ(CalSplitValueList("a;\"b:c\":d", pieces), 3);
  EXPECT_STREQ(pieces.GetAt(1), "\"b:c\"");
  EXPECT_STREQ(CalFindUnescaped("a\\,b,c", ',', '\\'), ",c");
  // A miss gives the end of the string, not null.
  EXPECT_STREQ(CalFindUnescaped("a\\,b", ',', '\\'), "");

  const struct {
    const char* text;
    const char* value;
    const char* parameters;
  } splits[] = {
      {";X=1;Y=\"p:q\":v\\,w", "v,w", "X=1;Y=\"p:q\""},
      {":plain", "plain", ""},
      {";NOCOLON", "NOCOLON", "(unset)"},
      {"bare", "bare", "(unset)"},
  };
  for (const auto& c : splits) {
    CStr value;
    // The preset text shows whether the call wrote the parameters: without a colon they are left
    // untouched, while ":plain" sets them to empty.
    CStr parameters("(unset)");
    CalSplitParameters(1, c.text, value, &parameters, true);
    EXPECT_STREQ(value.GetTextOrEmpty(), c.value) << c.text;
    EXPECT_STREQ(parameters.GetTextOrEmpty(), c.parameters) << c.text;
  }

  CCalDateTime date;
  // No zone table is passed, yet CST resolves with its quotes removed; its offset here is 8 hours,
  // or 28800 seconds.
  EXPECT_TRUE(CalReadDateText(nullptr, ";TZID=\"CST\":20240301T090000", date));
  ASSERT_NE(date.zone, nullptr);
  EXPECT_EQ(date.zone->GetUtcOffset(date, nullptr), 8 * 3600);
  EXPECT_FALSE(CalReadDateText(nullptr, "20240301", date));
  CCalDateTime utc;
  CalReadDateValue(nullptr, "", "20240301T090000Z", utc);
  EXPECT_TRUE(utc.IsUtc());
  // A UTC time has no zone either, so a null zone alone does not tell it from a time without one;
  // IsUtc does.
  EXPECT_EQ(utc.zone, nullptr);
}

// Escapes both ways as RFC 5545 writes them, so that a text survives a round trip
// whatever it holds; folds never split a UTF-8 character.
TEST(CalValueTextTest, EscapesAndFoldsRoundTrip) {
  const struct {
    const char* text;
    const char* escaped;
  } cases[] = {
      {"a,b;c\\d", "a\\,b\\;c\\\\d"},
      {"line\r\nnext\nlast", "line\\nnext\\nlast"},
      {"back\\nslash", "back\\\\nslash"},
      {"\\,", "\\\\\\,"},
  };
  for (const auto& c : cases) {
    CStr escaped;
    CalEscape(c.text, escaped);
    EXPECT_STREQ(escaped.GetTextOrEmpty(), c.escaped);
    CStr back;
    CalUnescape(escaped.GetTextOrEmpty(), back);
    std::string expected = c.text;
    // Unescaping writes each break as CR LF, so a lone LF in the expected text gets a CR:
    // "next\nlast" becomes "next\r\nlast".
    for (size_t at = 0; (at = expected.find('\n', at)) != std::string::npos; at += 2) {
      if (at == 0 || expected[at - 1] != '\r') expected.insert(at++, "\r");
    }
    EXPECT_EQ(back.GetTextOrEmpty(), expected);
  }
  std::string long_text;
  // 40 characters of two bytes make 80 bytes, above RFC 5545's 75-octet line limit, so a fold must
  // appear.
  for (int32_t i = 0; i < 40; ++i) long_text += "\xC3\xA6";  // æ, two bytes each
  CStr folded;
  CalEscape(long_text.c_str(), folded);
  const std::string written = folded.GetTextOrEmpty();
  const size_t fold = written.find("\r\n\t");
  ASSERT_NE(fold, std::string::npos);
  // Characters start at even offsets, so an odd one would mean a split character.
  EXPECT_EQ(fold % 2, 0u);  // between characters
  CStr unfolded;
  CalUnescape(written.c_str(), unfolded);
  EXPECT_EQ(unfolded.GetTextOrEmpty(), long_text);
  CStr kept;
  // An unknown escape and a lone backslash at the end both come back unchanged.
  CalUnescape("a\\xb\\", kept);
  EXPECT_STREQ(kept.GetTextOrEmpty(), "a\\xb\\");
}

}  // namespace
