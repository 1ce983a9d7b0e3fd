// The date picker: the day count of every month it offers against Python's calendar, the
// order of its cells by time zone, and its comments for a missing template or options.
#include "shared/web/interface/date_picker.h"

#include <gtest/gtest.h>

#include <string>

#include "shared/base/strings/str.h"
#include "shared/platform/testing/scoped_time_zone.h"
#include "shared/web/interface/testing/python_script.h"
#include "shared/web/templates/template.h"

namespace {

// Token 0 has exactly the 13 required options, with the prefix "start"; token 1 has only two and
// serves the test of missing options.
constexpr char kPickerPage[] =
    "<?QZV_EVENT_DATE_PICKER[start,Start date,a,b,c,d,e,f,g,h,i,j,k]?><?QZV_EVENT_DATE_PICKER[x,y]?>";

// The options of the select named name, as "1,2,...".
std::string OptionValues(const std::string& html, const std::string& name) {
  // The search begins at the select's name attribute and ends at the next closing tag, so the
  // options of the other selects stay out.
  const size_t start = html.find("name=\"" + name + "\"");
  const size_t end = html.find("</select>", start);
  std::string values;
  // When no further value is found, find returns npos, the largest size_t, which is never below
  // end, so the loop stops. The 7 used below is the length of the text searched for, quote
  // included.
  for (size_t at = html.find("value=\"", start); at < end; at = html.find("value=\"", at + 1)) {
    const size_t close = html.find('"', at + 7);
    values += (values.empty() ? "" : ",") + html.substr(at + 7, close - at - 7);
  }
  return values;
}

// Loads the page anew for each test. Picker always renders token 0 for the form "event" with
// inline handlers, the default of the last parameter.
class DatePickerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(page.LoadFromBuffer(kPickerPage, nullptr, "p"), 1); }

  std::string Picker(int32_t day, int32_t month, int32_t year) {
    CStr out;
    WriteDatePickerTable("event", day, month, year, &page, 0, out);
    return out.GetTextOrEmpty();
  }

  CTemplate page;
};

// Covers all 69 years from 1970 to 2038, so 828 months. Both sides build lines of the form "2024 2
// 29", and the two texts are compared once as a whole.
TEST_F(DatePickerTest, EveryMonthHasPythonsDayCount) {
  std::string expected;
  ASSERT_TRUE(RunPythonScript(
      "import calendar\n"
      "for year in range(1970, 2039):\n"
      "    for month in range(1, 13):\n"
      "        print(year, month, calendar.monthrange(year, month)[1])\n",
      {}, &expected))
      << expected;
  std::string actual;
  for (int32_t year = kDatePickerFirstYear; year <= kDatePickerLastYear; ++year) {
    for (int32_t month = 1; month <= 12; ++month) {
      const std::string days = OptionValues(Picker(1, month, year), "startDay");
      // The last option is the day count, as the list rises by one; the text after the last comma
      // is taken, or the whole text if there is no comma.
      const size_t comma = days.rfind(',');
      actual += std::to_string(year) + " " + std::to_string(month) + " " +
                days.substr(comma == std::string::npos ? 0 : comma + 1) + "\n";
      // A non-fatal failure, so that one bad month doesn't hide the others. It checks the start of
      // the list, which the day count alone doesn't show.
      if (!days.starts_with("1,2,3,")) ADD_FAILURE() << year << "-" << month << ": " << days;
    }
  }
  EXPECT_EQ(actual, expected);
}

TEST_F(DatePickerTest, SelectsTheDateAndOffersTheYearsAndMonths) {
  // 29 February exists only in leap years, so a selected 29 shows that the day list follows the
  // year as well as the month. The value 29 can't come from the month or year select.
  const std::string html = Picker(29, 2, 2024);
  EXPECT_NE(html.find("<option value=\"29\" selected>"), std::string::npos);
  EXPECT_NE(html.find("<option value=\"2\" selected>"), std::string::npos);
  EXPECT_NE(html.find("<option value=\"2024\" selected>"), std::string::npos);
  EXPECT_EQ(OptionValues(html, "startMonth"), "1,2,3,4,5,6,7,8,9,10,11,12");
  EXPECT_TRUE(OptionValues(html, "startYear").starts_with("1970,1971,"));
  EXPECT_TRUE(OptionValues(html, "startYear").ends_with(",2037,2038"));
  EXPECT_NE(html.find("title=\"Start date\" onchange=\"fnResetDays(document.frmevent.startDay,"
                      "document.frmevent.startMonth.value,document.frmevent.startYear.value); "
                      "fnResetEndDate(document.frmevent);\""),
            std::string::npos);
  // The day's handler has only the end date call, and its form is written without "document.".
  EXPECT_NE(html.find("name=\"startDay\" title=\"Start date\" onchange=\"fnResetEndDate(frmevent);\""),
            std::string::npos);
  EXPECT_NE(html.find("document.frmevent.startYear.value); fnResetEndDate(frmevent);\">"),
            std::string::npos);
}

TEST_F(DatePickerTest, MonthComesFirstOnlyInTheAmericas) {
  const struct {
    const char* zone;
    bool monthFirst;
  } cases[] = {{"America/New_York", true}, {"America/Los_Angeles", true}, {"Europe/Oslo", false},
               {"UTC", false}, {"Asia/Tokyo", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.zone);
    // The zone has to be set before Picker runs, since the order of the cells is chosen while
    // rendering; it is changed for one pass of the loop only.
    ScopedTimeZone zone(c.zone);
    const std::string html = Picker(3, 4, 2020);
    ASSERT_EQ(html.rfind("<TD><select id=\"", 0), 0u);
    // The first mention of the name must directly follow the opening of the first cell, so the
    // expected position is the length of that opening.
    EXPECT_EQ(html.find(c.monthFirst ? "startMonth" : "startDay"),
              std::string("<TD><select id=\"").size());
    const size_t second = html.find("</TD><TD><select id=\"");
    // The search starts at the second cell because the first may already mention the name: the
    // month's handler also contains startDay.
    EXPECT_EQ(html.find(c.monthFirst ? "startDay" : "startMonth", second),
              second + std::string("</TD><TD><select id=\"").size());
    EXPECT_NE(html.find("</TD><TD><select id=\"startYear\""), std::string::npos);
    EXPECT_TRUE(html.ends_with("</select>\r\n</TD>"));
  }
}

TEST_F(DatePickerTest, MissingTemplateOrOptionsWriteOnlyAComment) {
  CStr out;
  WriteDatePickerTable("event", 1, 1, 2020, nullptr, 0, out);
  EXPECT_STREQ(out.GetTextOrEmpty(),
               "<!-- QZV_EVENT_DATE_PICKER used in incorrect location, no options -->");
  out.Empty();
  // Index 1 picks the token with two options. Comparing the entire output shows that no table cell
  // is written after the comment.
  WriteDatePickerTable("event", 1, 1, 2020, &page, 1, out);
  EXPECT_STREQ(out.GetTextOrEmpty(),
               "<!-- Token: 'QZV_EVENT_DATE_PICKER[x,y]' is missing required options (13) -->");
}

}  // namespace
