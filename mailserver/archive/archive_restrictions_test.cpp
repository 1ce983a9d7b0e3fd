// Archiving restrictions from their settings: the include and exclude lists of each
// pair, the folder test where an exclusion wins, the size window, the tests of one
// e-mail and the section written for the PST extractor.
#include "mailserver/archive/archive_restrictions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shared/app/config/config.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/storage/xml/xml_document.h"

namespace {

// Builds the smallest schema that Load can resolve its settings against: the ten lists with empty
// defaults, and the size window with defaults 0 and 4000000.
std::string ArchiverSchema() {
  std::string text = "<configdescriptor><config><section uid=\"archiver\" name=\"Archiver\">";
  for (const char* list : {"foldersinclude", "foldersexclude", "senderinclude", "senderexclude",
                           "recipientinclude", "recipientexclude", "subjectinclude", "subjectexclude",
                           "mailboxinclude", "mailboxexclude"}) {
    text += std::string("<parameter uid=\"") + list + "\" name=\"" + list +
            "\"><type>list</type><default></default></parameter>";
  }
  text += "<parameter uid=\"sizemin\" name=\"sizemin\"><type>number</type><default>0</default></parameter>";
  text += "<parameter uid=\"sizemax\" name=\"sizemax\"><type>number</type><default>4000000</default></parameter>";
  return text + "</section></config></configdescriptor>";
}

// Each test gets its own schema, configuration and restrictions, so settings never carry over from
// one test to another. Within a test they add up until they are set again.
class ArchiveRestrictionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string text = ArchiverSchema();
    CStr error;
    // An ASSERT, because every setting is looked up through this schema and no test could mean
    // anything without it.
    ASSERT_EQ(schema.Parse(static_cast<int32_t>(text.size()), text.c_str(), &error), 0)
        << error.GetTextOrEmpty();
  }
  // Changes the configuration alone; the restrictions keep their former lists until Load is
  // called.
  void Set(const char* name, const std::vector<const char*>& values) {
    CSZList list;
    for (const char* value : values) list.Add(value);
    ASSERT_GE(config.SetList(schema.root.get(), name, list, nullptr, -1, -1), 0);
  }
  // Passes no log, so a list that failed to build would show only through the expectations of the
  // test.
  void Load() { restrictions.Load(config, schema.root.get(), nullptr); }

  CXMLDocument schema;
  CConfig config;
  CArchiveRestrictions restrictions;
};

TEST_F(ArchiveRestrictionsTest, AnIncludeListDecidesAloneAndAnExcludeListRefusesWithoutOne) {
  Set("archiver:senderexclude", {"bob@example.org"});
  Load();
  EXPECT_FALSE(restrictions.IsSenderIncluded("bob@example.org"));
  EXPECT_TRUE(restrictions.IsSenderIncluded("ann@example.org"));
  EXPECT_TRUE(restrictions.IsSenderIncluded(""));

  // The exclude list from above is still set, so bob is now in both lists and passes by the
  // include list. Ann passed before and is now refused, because she matches no include line.
  Set("archiver:senderinclude", {"bob@example.org", "*@archive.example.org"});
  Load();
  EXPECT_TRUE(restrictions.IsSenderIncluded("bob@example.org"));
  EXPECT_TRUE(restrictions.IsSenderIncluded("x@archive.example.org"));
  EXPECT_FALSE(restrictions.IsSenderIncluded("ann@example.org"));
  // Recipients have no lists: everything passes.
  EXPECT_TRUE(restrictions.IsRecipientIncluded("ann@example.org"));
}

// The opposite rule to the sender pair: Inbox is in both lists and is refused. Drafts is in
// neither and fails for want of an include match, while an empty folder name passes.
TEST_F(ArchiveRestrictionsTest, FolderInBothListsIsNotImported) {
  Set("archiver:foldersinclude", {"Inbox", "Sent"});
  Set("archiver:foldersexclude", {"Inbox"});
  Load();
  EXPECT_FALSE(restrictions.IsFolderIncluded("Inbox"));
  EXPECT_TRUE(restrictions.IsFolderIncluded("Sent"));
  EXPECT_FALSE(restrictions.IsFolderIncluded("Drafts"));
  EXPECT_TRUE(restrictions.IsFolderIncluded(""));
}

TEST_F(ArchiveRestrictionsTest, SizeWindowAndTheTestsOfOneEmail) {
  struct Case {
    int32_t minimum;
    int32_t maximum;
    int64_t bytes;
    bool included;
  } sizes[] = {
      {1, 0, 1023, false}, {1, 0, 1024, true}, {0, 0, 1LL << 40, true}, {0, 10, 11 * 1024, false},
      {0, 10, 10 * 1024 + 1023, true},
  };
  CSZList none;
  for (const Case& c : sizes) {
    SCOPED_TRACE(c.bytes);
    // Written straight into the fields without Load, so all lists are still empty and the size
    // alone decides.
    restrictions.sizeMinimum = c.minimum;
    restrictions.sizeMaximum = c.maximum;
    EXPECT_EQ(restrictions.IsEmailIncluded(c.bytes, "a@b", none, "s"), c.included);
  }
  Set("archiver:recipientinclude", {"team@example.org"});
  Set("archiver:subjectexclude", {"newsletter"});
  // The e-mails below have 100 bytes, which count as 0 KB; only a minimum of 0 lets them reach the
  // recipient and subject tests.
  Set("archiver:sizemin", {"0"});
  Load();
  CSZList recipients;
  recipients.Add("other@example.org");
  EXPECT_FALSE(restrictions.IsEmailIncluded(100, "a@b", recipients, "hello"));
  // The first recipient still fails the include list; the second one alone carries the e-mail.
  recipients.Add("team@example.org");
  EXPECT_TRUE(restrictions.IsEmailIncluded(100, "a@b", recipients, "hello"));
  // The recipients pass here, so the refusal comes from the subject: a plain line also matches as
  // a word inside a longer text.
  EXPECT_FALSE(restrictions.IsEmailIncluded(100, "a@b", recipients, "Weekly newsletter"));
  // Without any recipient the recipient step passes.
  EXPECT_TRUE(restrictions.IsEmailIncluded(100, "a@b", none, "hello"));
}

TEST_F(ArchiveRestrictionsTest, ExtractorSectionListsEveryKeyInItsOrder) {
  Set("archiver:subjectinclude", {"alpha", "beta"});
  Set("archiver:mailboxexclude", {"old*"});
  Load();
  ScopedTestFolder folder;
  const std::string path = folder.Join("pst.cfg");
  // The file starts with a foreign section, to show that writing the restrictions keeps it.
  ASSERT_TRUE(WriteTestFile(path, "[Other]\nkeep=1\n"));
  ASSERT_EQ(restrictions.WriteRestrictionSection(path.c_str()), 0);
  const std::string text = ReadTestFile(path);
  EXPECT_NE(text.find("keep=1"), std::string::npos) << text;
  const std::vector<std::string> expected = {
      "subjectinclude=alpha,beta", "subjectexclude=", "foldersinclude=", "foldersexclude=",
      "recipientinclude=", "recipientexclude=", "senderinclude=", "senderexclude=",
      "mailboxinclude=", "mailboxexclude=old*", "sizemin=0", "sizemax=4000000"};
  size_t at = text.find("[Archiver]");
  ASSERT_NE(at, std::string::npos) << text;
  // Each search starts where the previous key was found, so a key written out of order is missed
  // even though it is in the file. After a miss the position stays, and the remaining keys are
  // still checked.
  for (const std::string& line : expected) {
    const size_t found = text.find(line, at);
    EXPECT_NE(found, std::string::npos) << line << " in\n" << text;
    if (found != std::string::npos) at = found;
  }
}

}  // namespace
