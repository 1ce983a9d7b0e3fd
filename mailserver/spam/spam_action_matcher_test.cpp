// Tests of the named expression checks: list precedence, reports, the strongest action
// and set-up from the settings.
#include "mailserver/spam/spam_action_matcher.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "mailserver/spam/spam_check_result.h"
#include "shared/app/config/config.h"
#include "shared/base/lists/sz_list.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/storage/logs/log_file.h"
#include "shared/storage/xml/xml_document.h"

namespace {

// Checks the matcher through its public methods, with lists built in memory and, for Setup, with a
// small schema and settings text. Lines makes the list object that the setters consume, and Fill
// uses it to set any choice of the five lists on one matcher. The tests then compare the answers
// of Match, the report and value strings, the cached strongest action and the log file written to
// a scoped test folder.
std::unique_ptr<CSZList> Lines(std::initializer_list<const char*> texts) {
  auto list = std::make_unique<CSZList>();
  for (const char* text : texts) list->Add(text);
  return list;
}

// A matcher named Subject with one term per list, each list's term given.
CSpamActionMatcher& Fill(CSpamActionMatcher& matcher, const char* allow, const char* weight,
                         const char* mark, const char* block, const char* del) {
  CStr errors;
  std::unique_ptr<CSZList> lines;
  // Each setter leaves lines null, so it is refilled for the next list. A null argument skips its
  // list and keeps the one set before, which lets a test call Fill repeatedly on one matcher.
  if (allow) (lines = Lines({allow}), matcher.SetAllowList('_', lines, errors));
  if (weight) (lines = Lines({weight}), matcher.SetWeightList('_', lines, errors));
  if (mark) (lines = Lines({mark}), matcher.SetMarkList('_', lines, errors));
  if (block) (lines = Lines({block}), matcher.SetBlockList('_', lines, errors));
  if (del) (lines = Lines({del}), matcher.SetDeleteList('_', lines, errors));
  // All the setters share this string, so a complaint about any of the terms should show up here.
  EXPECT_STREQ(errors.GetTextOrEmpty(), "");
  return matcher;
}

TEST(SpamActionMatcherTest, FirstMatchingListInPrecedenceDecides) {
  struct Row {
    const char* text;
    int32_t result;
  };
  CSpamActionMatcher matcher;
  // The stars let a term stand anywhere in the text, so one row can hit several lists and show
  // which is asked first.
  Fill(matcher, "*friend*", "*cheap*", "*offer*", "*viagra*", "*casino*");
  const Row rows[] = {
      {"casino for my friend", kSpamStateAllowed},   // allow beats delete
      {"casino offer", kSpamStateDeleted},
      {"viagra offer", kSpamStateBlocked},          // block beats mark
      {"special offer", kSpamStateMarked},
      {"cheap watches", kSpamStateWeighted},
      {"hello", 0},
      {"", 0},
  };
  for (const Row& row : rows) EXPECT_EQ(matcher.Match(CStr(row.text), nullptr, nullptr, nullptr), row.result) << row.text;
  // The row with "" goes through the CStr overload; this call gives the pointer overload a null
  // text.
  EXPECT_EQ(matcher.Match(0, nullptr, nullptr, nullptr, nullptr), 0);
}

TEST(SpamActionMatcherTest, ReportsNameTheTermAndTheShortenedText) {
  CSpamActionMatcher matcher;
  CStr errors;
  // A plain term without stars is found inside a longer text as well, as the next match shows.
  auto lines = Lines({"viagra"});
  matcher.SetBlockList('_', lines, errors);
  // The setter took the lines and freed them.
  EXPECT_EQ(lines, nullptr);
  // The matcher has no name until Setup; a report shows what it has.
  CStr report, value;
  EXPECT_EQ(matcher.Match(CStr("cheap viagra\r\nnow"), &report, nullptr, nullptr), kSpamStateBlocked);
  // CR and LF each become one blank, hence the two blanks before "now".
  EXPECT_STREQ(report.GetTextOrEmpty(), " check blocked (matched on 'viagra' for 'cheap viagra  now')");

  // 7 characters plus 193 make 200, well over the limit of 120, so the value below is 120
  // characters and the dots, 123 in all.
  std::string longText = "viagra " + std::string(193, 'x');  // 200 characters
  EXPECT_EQ(matcher.Match(CStr(longText.c_str()), &report, &value, nullptr), kSpamStateBlocked);
  // The report string is reused from the match above and holds only the new text, since
  // BuildReport assigns before it appends.
  EXPECT_STREQ(report.GetTextOrEmpty(), " check blocked (matched on 'viagra')");
  EXPECT_EQ(std::string(value.GetTextOrEmpty()), longText.substr(0, 120) + "...");

  // A weight hit leaves report and value untouched and logs nothing even at debug level.
  CSpamActionMatcher weighted;
  Fill(weighted, nullptr, "*cheap*", nullptr, nullptr, nullptr);
  ScopedTestFolder folder;
  CLogFile log(folder.Join("spam").c_str(), true, false, false);
  // At this level the log would take the report of any other action, so an empty file shows that
  // the weight hit wrote none.
  log.level = kLogLevelDebug;
  report.AssignCString("before");
  EXPECT_EQ(weighted.Match(CStr("cheap"), &report, &value, &log), kSpamStateWeighted);
  EXPECT_STREQ(report.GetTextOrEmpty(), "before");
  // Flushed before the size is read, or a line still in memory would go unnoticed.
  log.Flush(true);
  EXPECT_EQ(log.GetFileSize(), 0);
  // Only a weight list that does not match: no result, report untouched.
  EXPECT_EQ(weighted.Match(CStr("dear"), &report, nullptr, &log), 0);
  EXPECT_STREQ(report.GetTextOrEmpty(), "before");
}

TEST(SpamActionMatcherTest, StrongestActionIsCachedUntilAListIsReplaced) {
  CSpamActionMatcher matcher;
  EXPECT_EQ(matcher.GetStrongestAction(), 0);
  Fill(matcher, nullptr, nullptr, "*offer*", nullptr, nullptr);
  EXPECT_EQ(matcher.GetStrongestAction(), kSpamActionMark);
  // The mark list from the first Fill is still set, and Mark is already cached. Getting Delete
  // proves both the reset and the precedence.
  Fill(matcher, nullptr, nullptr, nullptr, nullptr, "*casino*");
  EXPECT_EQ(matcher.GetStrongestAction(), kSpamActionDelete);
  EXPECT_FALSE(matcher.HasAllowList());
  Fill(matcher, "*friend*", nullptr, nullptr, nullptr, nullptr);
  EXPECT_TRUE(matcher.HasAllowList());
  // Allow wins although the delete and mark lists still have terms.
  EXPECT_EQ(matcher.GetStrongestAction(), kSpamActionAllow);
  EXPECT_GT(matcher.GetMemoryUsage(), static_cast<int64_t>(sizeof(matcher)));
}

// Declares three of the five keys that the test passes to Setup; subjweight and subjdelete are
// absent.
constexpr char kSchema[] = R"xml(<?xml version="1.0" encoding="ISO-8859-1"?>
<configdescriptor><config>
  <section uid="spamblocker" name="SpamBlocker">
    <parameter uid="subjallow" name="subjallow"><type>list</type></parameter>
    <parameter uid="subjblock" name="subjblock"><type>list</type></parameter>
    <parameter uid="subjmark" name="subjmark"><type>list</type></parameter>
  </section>
</config></configdescriptor>
)xml";

TEST(SpamActionMatcherTest, SetupReadsEachListAndLogsRejectedLines) {
  CXMLDocument schema;
  ASSERT_EQ(schema.Parse(static_cast<int32_t>(std::strlen(kSchema)), kSchema), 0);
  ScopedTestFolder folder;
  CLogFile log(folder.Join("spam").c_str(), true, false, false);
  CConfig config;
  // The comma separates two entries: a good term and an expression with an unclosed bracket, which
  // the build rejects.
  config.SetText("[SpamBlocker]\nsubjblock=viagra,reg([unclosed)\nsubjmark=\n");
  CSpamActionMatcher matcher;
  // The block list keeps its good line; the other lists are absent: nothing built cleanly.
  EXPECT_EQ(matcher.Setup("Subject", '_', config, schema.root.get(), "spamblocker", "subjallow",
                          "subjweight", "subjmark", "subjblock", "subjdelete", &log),
            0);
  EXPECT_EQ(matcher.Match(CStr("buy viagra"), nullptr, nullptr, nullptr), kSpamStateBlocked);
  // Brings the warning to the file before it is read back.
  log.Flush(true);
  CStr path;
  log.GetFilePath(-1, path);
  auto written = log.ReadBack(-1, nullptr);
  // Stops the test here, because the next line dereferences the pointer.
  ASSERT_NE(written, nullptr);
  EXPECT_NE(written->Find("Error setting up Subject check: "), nullptr) << written->GetTextOrEmpty();

  // One clean list is enough for the answer 1, even with the other four absent.
  config.SetText("[SpamBlocker]\nsubjallow=friend\n");
  CSpamActionMatcher clean;
  EXPECT_EQ(clean.Setup("Subject", '_', config, schema.root.get(), "spamblocker", "subjallow",
                        "subjweight", "subjmark", "subjblock", "subjdelete", &log),
            1);
  EXPECT_STREQ(clean.GetName(), "Subject");
}

}  // namespace
