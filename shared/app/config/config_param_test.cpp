// Tests of CConfigParam and CConfig::FormatKeyName: resolving setting names against a
// schema (first match wins, shared type definitions, page nodes), key names of numbered
// settings, and the expansion of month and weekday words.
#include "shared/app/config/config_param.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "shared/app/config/config.h"
#include "shared/base/calendar/testing/scoped_calendar_defaults.h"
#include "shared/base/lists/xsz_list.h"
#include "shared/storage/xml/xml_document.h"

namespace {

// Checks how setting names become schema nodes, which node answers a query, and how numbered key
// names and word lists come out. The fixture parses this schema before each of its tests, and the
// CConfigParam objects borrow nodes from it, so the document must outlive them. The second "port"
// and the second "smtp" section make a lookup that goes past the first match show up as a wrong
// name. The key name test builds a small schema for each case instead, and the word list test
// needs none.
constexpr char kParamSchema[] = R"(<configdescriptor>
  <types>
    <parameter uid="level" name="loglevel" numbered="true"><default>4</default></parameter>
    <parameter uid="onlytype" name="typekey"><type>text</type></parameter>
  </types>
  <config>
    <section uid="smtp" name="SMTP">
      <parameter uid="port" name="port"><default>25</default></parameter>
      <parameter uid="port" name="second"/>
      <parameter uid="level"/>
      <parameter uid="a:b" name="colonkey"/>
    </section>
    <section uid="smtp" name="Shadowed"><parameter uid="other" name="other"/></section>
    <section uid="pop" name="POP"><parameter uid="pop" name="popkey"/></section>
  </config>
</configdescriptor>)";

class ConfigParamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no test works on a tree that
    // failed to parse.
    ASSERT_EQ(schema.Parse(static_cast<int32_t>(std::strlen(kParamSchema)), kParamSchema), 0);
  }
  CXMLNode* Root() { return schema.root.get(); }
  CXMLDocument schema;
};

// Gives a missing answer a printable form, so the case table can tell it from an empty string;
// building a std::string from null would be undefined.
std::string Text(const char* text) { return text != nullptr ? text : "(null)"; }

TEST_F(ConfigParamTest, ResolvesSectionParameterAndTypeDefinition) {
  // The key column is the "name" attribute and defaultText the "default" child. For "smtp:level"
  // the parameter element has neither, so both answers, "loglevel" and "4", come from the type
  // node with the same uid.
  struct Case {
    const char* name;
    const char* sectionUid;
    const char* section;
    const char* key;
    const char* defaultText;
  } cases[] = {
      {"smtp:port", nullptr, "SMTP", "port", "25"},   // first parameter with the uid wins
      {"smtp:level", nullptr, "SMTP", "loglevel", "4"},  // the rest from the type
      {"smtp:other", nullptr, "SMTP", "(null)", "(null)"},  // first section only
      {"pop", nullptr, "POP", "popkey", "(null)"},     // no ':': both uids
      {"a:b", "smtp", "SMTP", "colonkey", "(null)"},   // separate section uid
      {"nosection:onlytype", nullptr, "(null)", "typekey", "(null)"},
      {"smtp:missing", nullptr, "SMTP", "(null)", "(null)"},
  };
  for (const Case& c : cases) {
    CConfigParam param(Root(), c.name, c.sectionUid, 0);
    EXPECT_EQ(Text(param.GetSectionName()), c.section) << c.name;
    EXPECT_EQ(Text(param.GetAttribute("name")), c.key) << c.name;
    EXPECT_EQ(Text(param.GetChildText("default")), c.defaultText) << c.name;
  }
  CConfigParam unknown(Root(), "nothing:here", nullptr, 0);
  EXPECT_FALSE(unknown.IsKnown());
  // The two passes take the two early exits of Resolve: an empty name with a valid root, then a
  // valid name with a null root. Both leave the nodes null.
  for (CXMLNode* root : {Root(), static_cast<CXMLNode*>(nullptr)}) {
    CConfigParam empty(root, root != nullptr ? "" : "smtp:port", nullptr, 0);
    EXPECT_FALSE(empty.IsKnown());
    EXPECT_EQ(empty.GetSectionName(), nullptr);
  }
}

TEST_F(ConfigParamTest, PageNodeAnswersFirstOnlyWhenAsked) {
  const char page[] = "<page name=\"frompage\"><default>9</default></page>";
  CXMLDocument pageDocument;
  ASSERT_EQ(pageDocument.Parse(static_cast<int32_t>(std::strlen(page)), page), 0);
  // The page node is borrowed too, so pageDocument is declared before param and destroyed after
  // it.
  CConfigParam param(Root(), pageDocument.root.get(), "smtp:port", nullptr, 3);
  EXPECT_STREQ(param.GetAttribute("name", true), "frompage");
  EXPECT_STREQ(param.GetAttribute("name", false), "port");
  EXPECT_STREQ(param.GetChildText("default", true), "9");
  EXPECT_NE(param.FindChildNode("default", false), nullptr);
  EXPECT_EQ(param.GetFlag(), 3);
}

TEST(ConfigKeyName, NumberedNamesAreFormattedOnlyWithTheIndexes) {
  // The index b counts only with subnumbered="true": "r%d" with 2 and 7 gives "r2". A negative
  // index is written as 0, so 2 and -1 give "c2_0". In the "x%s..." case the first %d takes 1,
  // "%%" becomes one percent sign, and "%05d" finds no index left and prints 00000 although b is
  // 2.
  struct Case {
    const char* attributes;
    int32_t a;
    int32_t b;
    const char* key;
    bool hasKey;
  } cases[] = {
      {R"(name="plain")", 5, 5, "plain", true},
      {R"(name="r%d" numbered="True")", 2, 0, "r%d", true},  // only exactly "true"
      {R"(name="r%d" numbered="true")", 2, 7, "r2", true},
      {R"(name="r%d" numbered="true")", -1, -1, "r0", true},
      {R"(name="c%d_%d" numbered="true" subnumbered="true")", 2, -1, "c2_0", true},
      {R"(name="c%d_%d" numbered="true" subnumbered="true")", -1, 3, "c0_0", true},
      {R"(name="c%ld.%03d" numbered="true" subnumbered="true")", 4, 5, "c4.005", true},
      {R"(name="nopattern" numbered="true")", 1, 1, "", false},
      {R"(name="" numbered="true")", 1, 1, "", false},
      // Anything but a "%d"-style conversion is text, so no name can read memory.
      // (the indexes run out: 0; a width is capped).
      {R"(name="x%s%n%p%d%%%05d" numbered="true")", 1, 2, "x%s%n%p1%00000", true},
      {R"(name="w%d.%999999999999d" numbered="true")", 7, 0,
       "w7.                               0", true},
  };
  for (const Case& c : cases) {
    std::string xml = std::string("<configdescriptor><config><section uid=\"s\" name=\"S\">"
                                  "<parameter uid=\"p\" ") +
                      c.attributes + "/></section></config></configdescriptor>";
    CXMLDocument schema;
    ASSERT_EQ(schema.Parse(static_cast<int32_t>(xml.size()), xml.c_str()), 0);
    CConfigParam param(schema.root.get(), "s:p", nullptr, 0);
    // A new key for each case starts empty, so the cases without a key also show that no text was
    // left in it.
    CStr key;
    EXPECT_EQ(CConfig::FormatKeyName(param, c.a, c.b, key), c.hasKey) << c.attributes;
    EXPECT_STREQ(key.GetTextOrEmpty(), c.key) << c.attributes;
  }
}

TEST(ConfigParamNameLists, MonthAndWeekdayWordsMoveBehindTheOtherWords) {
  ScopedCalendarDefaults defaults("en_US", "UTC");  // the names are the locale's
  CXSZList words;
  for (const char* word : {"a", "$weekdays$", "b", "$months$", "$Months$"}) words.AddCopy(word);
  // The weekday word goes first, leaving a, b, $months$, $Months$ and seven names. Then the month
  // word goes and twelve names follow. Places 0 to 2 hold the plain words, 3 to 9 the weekdays and
  // 10 to 21 the months.
  CConfigParam::ExpandNameLists(words);
  ASSERT_EQ(words.GetCount(), 3 + 7 + 12);
  EXPECT_STREQ(words.GetAt(0), "a");
  EXPECT_STREQ(words.GetAt(1), "b");
  EXPECT_STREQ(words.GetAt(2), "$Months$");  // only the exact word is expanded
  EXPECT_STREQ(words.GetAt(3), "Sunday");
  EXPECT_STREQ(words.GetAt(10), "January");
  EXPECT_STREQ(words.GetAt(21), "December");
}

}  // namespace
