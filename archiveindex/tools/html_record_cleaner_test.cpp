// Turning crawled pages into document records: documents named by their base address are
// rejected, the title, link and text land in their elements, scripts and markup go, and
// in UTF-8 mode entities are decoded while bytes that are not valid UTF-8 become blanks;
// every record is well-formed XML (xmllint).
#include "archiveindex/tools/html_record_cleaner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shared/email/charsets/charset_ids.h"
#include "shared/platform/testing/run_program.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

std::string Between(const std::string& text, const std::string& open, const std::string& close) {
  const size_t start = text.find(open);
  if (start == std::string::npos) return "<missing " + open + ">";
  const size_t end = text.find(close, start + open.size());
  return text.substr(start + open.size(), end - start - open.size());
}

TEST(HtmlRecordCleaner, DocumentLinksAreRejectedInAnyCase) {
  for (const char* base : {"http://a.org/x.pdf", "http://a.org/x.DOC", "http://a.org/x.Xls", "http://a.org/x.ppt"}) {
    const std::string page = std::string("<html><head><base href=\"") + base + "\"><title>T</title></head></html>";
    CStr text(page.c_str());
    EXPECT_FALSE(CleanHtmlRecord(text, kCharsetWindows1252)) << base;
    EXPECT_EQ(std::string(text.GetTextOrEmpty()), page);
  }
  CStr page("<html><head><base href=\"http://a.org/pdf/index.html\"><title>T</title></head></html>");
  EXPECT_TRUE(CleanHtmlRecord(page, kCharsetWindows1252));
}

TEST(HtmlRecordCleaner, RecordsHoldTitleLinkAndTextAndParse) {
  struct Case {
    const char* name;
    std::string page;
    int32_t charset;
    std::string title;
    std::string link;
    std::vector<std::string> inText;
    std::vector<std::string> notInText;
  };
  const std::vector<Case> cases = {
      {"plain page",
       "<html><head><base href=\"http://a.org/?a=1&b=2\"><title>Weekly news</title></head>"
       "<body><p>First <b>bold</b> words</p></body></html>",
       kCharsetWindows1252, "Weekly news", "http://a.org/?a=1&amp;b=2", {"First bold words"}, {"<b>", "<p>"}},
      {"scripts are blanked",
       "<html><title>S</title><script>var x = \"<p>secret</p>\";</script><body>shown</body></html>",
       kCharsetWindows1252, "S", "", {"shown"}, {"secret", "var x"}},
      {"utf-8 entities are decoded, markup entities stay text",
       "<html><title>Caf&eacute; &lt;b&gt; &amp; co</title><body>a &lt; b &eacute;t&eacute; &amp; more</body></html>",
       kCharsetUtf8, "Caf\xc3\xa9 &lt;b&gt; &amp; co", "", {"a &lt; b \xc3\xa9t\xc3\xa9 &amp; more"}, {}},
      {"invalid utf-8 and control bytes become blanks",
       "<html><title>x\x01y</title><body>ok \xff\xfe bad \xc3 \xe2\x82\xac fine \x85 end\x02</body></html>",
       kCharsetUtf8, "x y", "", {"ok    bad   \xe2\x82\xac fine   end"}, {"\xff", "\x85", "\x01", "\x02"}},
      {"quotes and brackets are escaped",
       "<html><title>\"Q\" > R</title><body>1 &gt; 0</body></html>",
       kCharsetWindows1252, "&quot;Q&quot; &gt; R", "", {"1 &gt; 0"}, {}},
  };
  ScopedTestFolder folder;
  for (const Case& c : cases) {
    CStr text(c.page.c_str());
    ASSERT_TRUE(CleanHtmlRecord(text, c.charset)) << c.name;
    const std::string record = text.GetTextOrEmpty();
    EXPECT_EQ(record.rfind("<document>\n<item>\n<title>", 0), 0u) << c.name;
    EXPECT_EQ(Between(record, "<title>", "</title>"), c.title) << c.name;
    EXPECT_EQ(Between(record, "<description>", "</description>"), c.title) << c.name;
    EXPECT_EQ(Between(record, "<link>", "</link>"), c.link) << c.name;
    EXPECT_NE(record.find("<source>spider</source>"), std::string::npos) << c.name;
    const std::string contents = Between(record, "<contents>", "</contents>");
    for (const std::string& part : c.inText) EXPECT_NE(contents.find(part), std::string::npos) << c.name << ": " << contents;
    for (const std::string& part : c.notInText) EXPECT_EQ(contents.find(part), std::string::npos) << c.name << ": " << contents;
    const std::string path = folder.Join("record.xml");
    ASSERT_TRUE(WriteTestFile(path, std::string("<?xml version=\"1.0\" encoding=\"") + CharsetMimeName(c.charset) +
                                        "\" ?>\n" + record));
    const ProgramRun lint = RunProgram({"xmllint", "--noout", path});
    EXPECT_EQ(lint.exitCode, 0) << c.name << ": " << lint.errors << record;
  }
}

}  // namespace
