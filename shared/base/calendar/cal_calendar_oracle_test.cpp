// Calendar documents against python3-icalendar: the iCalendar files of its own tests and
// of evolution-data-server's tests read to the same components (kinds and counts), the
// same header properties and the same SUMMARY, DESCRIPTION, LOCATION, DTSTART and DTEND
// of every item; TEXT values escaped here read back unchanged there, and its escapes read
// back unchanged here.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "shared/base/calendar/cal_calendar.h"
#include "shared/base/calendar/cal_time_zone.h"
#include "shared/base/calendar/cal_time_zone_table.h"
#include "shared/base/calendar/cal_value_text.h"
#include "shared/base/files/whole_files.h"
#include "shared/base/testing/unpacked_test_files.h"
#include "shared/platform/testing/run_program.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

constexpr char kCalendarPython[] = "/usr/bin/python3";
constexpr char kIcalendarTests[] = "/usr/lib/python3/dist-packages/icalendar/tests/";

// For each file: "F name", "H name value" per header property, "Z count" of distinct
// zones, then per item "I kind" and "P name value" for the properties compared (values
// with line breaks as "\n" and backslashes doubled, so that each fits one line).
constexpr char kDocumentScript[] = R"(
import sys
from icalendar.cal import Component
NAMES = ('SUMMARY', 'DESCRIPTION', 'LOCATION', 'DTSTART', 'DTEND')
def line(value):
    return value.replace('\\', '\\\\').replace('\r\n', '\n').replace('\n', '\\n')
def text(prop):
    if hasattr(prop, 'to_ical') and not isinstance(prop, str):
        return prop.to_ical().decode()
    return str(prop)
for path in sys.argv[1:]:
    print('F', path.rsplit('/', 1)[-1])
    try:
        top = Component.from_ical(open(path, 'rb').read().decode('utf-8', 'replace'))
    except ValueError:
        print('SKIP')  # a file icalendar cannot read
        continue
    components = top.subcomponents if top.name == 'VCALENDAR' else [top]
    if top.name == 'VCALENDAR':
        for name, value in top.property_items(recursive=False):
            if name not in ('BEGIN', 'END'):
                print('H', name, line(text(value)))
    zones = {str(c['TZID']) for c in components if c.name == 'VTIMEZONE'}
    print('Z', len(zones))
    for component in components:
        if component.name == 'VTIMEZONE':
            continue
        print('I', component.name)
        for name in NAMES:
            if name in component:
                value = component[name]
                if isinstance(value, list):
                    value = value[0]  # a property given twice: the first counts
                if name in ('DTSTART', 'DTEND'):
                    tzid = value.params.get('TZID', '')
                    print('P', name, line(value.to_ical().decode()), tzid)
                else:
                    print('P', name, line(str(value)))
)";

std::string OneLine(std::string value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\r' && i + 1 < value.size() && value[i + 1] == '\n') continue;
    if (value[i] == '\\') out += "\\\\";
    else if (value[i] == '\n') out += "\\n";
    else out += value[i];
  }
  return out;
}

// Our reading of a file in the lines of kDocumentScript.
std::string OurLines(const std::string& path) {
  std::unique_ptr<CStr> source = ReadFileToStr(path.c_str(), nullptr, nullptr, "rb");
  std::string out = "F " + path.substr(path.rfind('/') + 1) + "\n";
  CCalendar calendar;
  calendar.Parse(*source);
  if (calendar.HeaderLines() != nullptr) {
    for (int32_t i = 0; i < calendar.HeaderLines()->GetPartCount(); ++i) {
      const char* header = calendar.HeaderLines()->GetPartAt(i);
      const char* next = nullptr;
      const char* separator = CalFindSeparator(header, &next, nullptr);
      CStr value;
      CalSplitParameters(1, separator, value, nullptr, true);
      out += "H " + std::string(header, separator) + " " + OneLine(value.GetTextOrEmpty()) + "\n";
    }
  }
  int32_t zones = 0;
  if (calendar.GetZoneTable() != nullptr) {
    calendar.GetZoneTable()->ForEach([&](const CCalTimeZone&) { ++zones; });
  }
  out += "Z " + std::to_string(zones) + "\n";
  for (int32_t i = 0; i < calendar.GetItemCount(); ++i) {
    CCalItemText& item = *calendar.GetItem(i);
    item.Prepare();
    const CCalLineSplitter* lines = item.Lines();
    std::string kind = lines->GetPartAt(0) + 6;  // after "BEGIN:"
    out += "I " + kind + "\n";
    for (const char* name : {"SUMMARY", "DESCRIPTION", "LOCATION", "DTSTART", "DTEND"}) {
      CStr value;
      CStr parameters;
      const int32_t length = static_cast<int32_t>(strlen(name));
      // The property itself, not one whose name only begins the same way.
      int32_t index = -1;
      for (int32_t k = 0; k < lines->GetPartCount() && index < 0; ++k) {
        const char* line = lines->GetPartAt(k);
        if (strncasecmp(line, name, length) == 0 && (line[length] == ':' || line[length] == ';'))
          index = k;
      }
      if (index < 0) continue;
      CalSplitParameters(1, lines->GetPartAt(index) + length, value, &parameters, true);
      if (strcmp(name, "DTSTART") == 0 || strcmp(name, "DTEND") == 0) {
        const CCalDateTime& date = strcmp(name, "DTSTART") == 0 ? item.start : item.end;
        CStr text;
        date.AppendValue(text);
        // The TZID as written (python reads it from the parameter whatever its place).
        std::string tzid;
        const std::string params = parameters.GetTextOrEmpty();
        const size_t at = params.find("TZID=");
        if (at != std::string::npos) {
          tzid = params.substr(at + 5, params.find(';', at) - at - 5);
          if (tzid.size() >= 2 && tzid.front() == '"') tzid = tzid.substr(1, tzid.size() - 2);
        }
        out += std::string("P ") + name + " " + text.GetTextOrEmpty() + " " + tzid + "\n";
      } else {
        out += std::string("P ") + name + " " + OneLine(value.GetTextOrEmpty()) + "\n";
      }
    }
  }
  return out;
}

TEST(CalCalendarOracle, RealCalendarsReadAsIcalendarReadsThem) {
  std::vector<std::string> files = ListTestFiles(std::string(kEvolutionTestFiles) + "components", ".ics");
  const std::vector<std::string> icalendarFiles = ListTestFiles(kIcalendarTests, ".ics");
  ASSERT_EQ(files.size(), 27u) << "run scripts/install-deps.sh";
  ASSERT_EQ(icalendarFiles.size(), 13u) << "run scripts/install-deps.sh";
  files.insert(files.end(), icalendarFiles.begin(), icalendarFiles.end());
  std::vector<std::string> arguments = {kCalendarPython, "-c", kDocumentScript};
  arguments.insert(arguments.end(), files.begin(), files.end());
  const ProgramRun oracle = RunProgram(arguments);
  ASSERT_EQ(oracle.exitCode, 0) << oracle.errors;
  std::string ours;
  for (const std::string& file : files) ours += OurLines(file);
  // Compared file by file, so that a difference names its file.
  auto blocks = [](const std::string& text) {
    std::vector<std::vector<std::string>> all;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      while (!line.empty() && line.back() == ' ') line.pop_back();  // an empty TZID
      if (line.rfind("F ", 0) == 0) all.emplace_back();
      all.back().push_back(line);
    }
    // icalendar writes a calendar's own properties in an order of its choosing.
    for (auto& block : all) {
      auto first = std::find_if(block.begin(), block.end(),
                                [](const std::string& line) { return line.rfind("H ", 0) == 0; });
      auto last = std::find_if(first, block.end(),
                               [](const std::string& line) { return line.rfind("H ", 0) != 0; });
      std::sort(first, last);
    }
    return all;
  };
  const auto theirs = blocks(oracle.output);
  const auto mine = blocks(ours);
  ASSERT_EQ(theirs.size(), mine.size());
  int32_t compared = 0;
  int32_t skipped = 0;
  for (size_t i = 0; i < theirs.size(); ++i) {
    if (theirs[i].size() == 2 && theirs[i][1] == "SKIP") {
      ++skipped;
      continue;
    }
    // A calendar without components is refused here (Parse answers -3), so its own
    // properties are not read either.
    std::vector<std::string> expected = theirs[i];
    const bool components = std::any_of(expected.begin(), expected.end(), [](const std::string& line) {
      return line.rfind("I ", 0) == 0;
    });
    if (!components) {
      expected.erase(std::remove_if(expected.begin(), expected.end(),
                                    [](const std::string& line) { return line.rfind("H ", 0) == 0; }),
                     expected.end());
    }
    EXPECT_EQ(mine[i], expected);
    compared += static_cast<int32_t>(theirs[i].size());
  }
  EXPECT_LE(skipped, 3);
  EXPECT_GT(compared, 300);
}

TEST(CalCalendarOracle, EscapesRoundTripThroughIcalendar) {
  const std::vector<std::string> texts = {
      "back\\slash", "semi;colon", "com,ma", "line\nbreak", "crlf\r\nbreak", "\\n is no break",
      "\\,\\;", std::string(70, 'x') + "\xC3\xA6\xC3\xB8\xC3\xA5 " + std::string(80, 'y'),
      "a,b;c\\d\ne", "\xE2\x82\xAC" + std::string(74, 'z') + "\xE2\x82\xAC\xE2\x82\xAC",
  };
  std::string calendar = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n";
  for (const std::string& text : texts) {
    CStr escaped;
    CalEscape(text.c_str(), escaped);
    calendar += std::string("BEGIN:VEVENT\r\nSUMMARY:") + escaped.GetTextOrEmpty() + "\r\nEND:VEVENT\r\n";
  }
  calendar += "END:VCALENDAR\r\n";
  ScopedTestFolder folder;
  WriteTestFile(folder.Join("escaped.ics"), calendar);
  // Reads our file, then writes each text escaped its own way; both as hex of UTF-8.
  constexpr char kScript[] = R"(
import sys
from icalendar import Calendar
from icalendar.prop import vText
calendar = Calendar.from_ical(open(sys.argv[1], 'rb').read())
for event in calendar.walk('VEVENT'):
    text = str(event['SUMMARY'])
    print(text.encode('utf-8').hex())
    print(vText(text).to_ical().hex())
)";
  const ProgramRun oracle = RunProgram({kCalendarPython, "-c", kScript, folder.Join("escaped.ics")});
  ASSERT_EQ(oracle.exitCode, 0) << oracle.errors;
  std::istringstream lines(oracle.output);
  auto fromHex = [](const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
      bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return bytes;
  };
  auto withoutCr = [](std::string text) {
    for (size_t at = 0; (at = text.find("\r\n", at)) != std::string::npos;) text.erase(at, 1);
    return text;
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    std::string read;
    std::string theirEscapes;
    ASSERT_TRUE(std::getline(lines, read));
    ASSERT_TRUE(std::getline(lines, theirEscapes));
    // icalendar 4.0.3 decodes its escapes one kind after the other, so that a backslash
    // written before n, a comma or a semicolon comes back as a line break or is lost;
    // those texts round-trip here only (CalValueTextTest).
    if (std::regex_search(text, std::regex(R"(\\[nN,;])"))) continue;
    // Line breaks read as LF there and as CR LF here.
    EXPECT_EQ(fromHex(read), withoutCr(text));
    CStr back;
    CalUnescape(fromHex(theirEscapes).c_str(), back);
    EXPECT_EQ(withoutCr(back.GetTextOrEmpty()), withoutCr(text));
  }
}

}  // namespace
