// E-mail searches against notmuch (Xapian): the messages of Python's test_email set
// (libpython3.11-testsuite) are indexed by the e-mail index and by `notmuch new`, and every
// sender, recipient, date-range and subject search finds the same Message-IDs on both.
// Messages without a Message-ID are left out (each side makes its own).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "archiveindex/indexes/email_index.h"
#include "archiveindex/testing/email_search.h"
#include "shared/email/message/queued_email.h"
#include "shared/email/mime/mime_entity.h"
#include "shared/email/testing/python_email_oracle.h"
#include "shared/platform/testing/run_program.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

using IdSet = std::set<std::string>;

// Gives the same message files to both sides: SetUp copies each one into a maildir for notmuch
// and, renamed to .eml, into the e-mail index. The test then phrases each search twice, runs it on
// both and compares the Message-ID sets after cutting both down to `comparable`, which SetUp fills
// from notmuch's full listing.
class EmailIndexNotmuchTest : public ::testing::Test {
 protected:
  // The index widens date searches to local day edges through localtime_r and mktime, so the zone
  // must be UTC for the epoch values in the test to fall on those edges.
  static void SetUpTestSuite() { setenv("TZ", "UTC", 1), tzset(); }
  void SetUp() override {
    RegisterEmailObjectType();
    CMimeEntity::SetArchiveAttachmentRules(true);  // as kovra indexes
    std::filesystem::create_directories(folder.Join("maildir/cur"));
    ASSERT_EQ(index.Open("emlindexer", folder.Join("emlindex").c_str(), 0x8000000), 0);
    // With the error code, a missing folder yields an empty listing instead of an exception;
    // `added` then stays 0 and the test's first assertion names the missing package.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(kPythonEmailTestData, error)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("msg_", 0) != 0 || entry.path().extension() != ".txt") continue;
      std::filesystem::copy_file(entry.path(), folder.Join("maildir/cur/" + name));
      // The index takes a message file by its extension.
      const std::string copy = folder.Join(name + ".eml");
      std::filesystem::copy_file(entry.path(), copy);
      index.AddFile(copy.c_str(), nullptr, nullptr);
      added++;
    }
    index.Commit();
    config = folder.Join("notmuch-config");
    // Empty exclude_tags keeps notmuch from hiding messages by tag, and synchronize_flags=false
    // keeps maildir flags from becoming tags.
    ASSERT_TRUE(WriteTestFile(config, "[database]\npath=" + folder.Join("maildir") +
                                          "\n[new]\ntags=\n[search]\nexclude_tags=\n"
                                          "[maildir]\nsynchronize_flags=false\n"));
    const ProgramRun run = Notmuch({"new", "--quiet"});
    ASSERT_EQ(run.exitCode, 0) << "notmuch is missing or failed: " << run.errors;
    // notmuch names a message without a Message-ID "notmuch-sha1-...".
    for (const std::string& id : NotmuchIds("*")) {
      if (id.rfind("notmuch-sha1-", 0) != 0) comparable.insert(id);
    }
  }

  // Needs `config` to be written first; naming it on each call keeps a user's own notmuch settings
  // and mail out of the test.
  ProgramRun Notmuch(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"notmuch", "--config=" + config});
    return RunProgram(arguments);
  }

  IdSet NotmuchIds(const std::string& query) {
    const ProgramRun run = Notmuch({"search", "--output=messages", "--exclude=false", query});
    IdSet ids;
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);) {
      // Drops the "id:" prefix, so "id:a@b" becomes "a@b", the bare form compared with the index's
      // ids.
      if (line.rfind("id:", 0) == 0) ids.insert(line.substr(3));
    }
    return ids;
  }

  // The Message-IDs of every e-mail a search request finds.
  IdSet IndexIds(const std::string& query) {
    // The batch length far exceeds the message set, so the reply holds all matches and not just a
    // first page.
    const std::string reply = RunEmailSearch(index, "batchlength=100000&" + query);
    EXPECT_EQ(reply.rfind("error", 0), std::string::npos) << query << ": " << reply;
    return FoundMessageIds(index, reply);
  }

  IdSet Comparable(const IdSet& ids) {
    IdSet kept;
    // set_intersection needs both inputs sorted alike, which two IdSets are.
    std::set_intersection(ids.begin(), ids.end(), comparable.begin(), comparable.end(),
                          std::inserter(kept, kept.begin()));
    return kept;
  }

  // Declared before `index`, so that it is destroyed after it: the index's files lie in this
  // folder.
  ScopedTestFolder folder;
  CEmailIndex index;
  std::string config;
  IdSet comparable;
  int added = 0;
};

TEST_F(EmailIndexNotmuchTest, SearchesFindTheSameMessagesAsNotmuch) {
  ASSERT_GE(added, 40) << "libpython3.11-testsuite is missing";
  ASSERT_GE(comparable.size(), 10u);
  struct Search {
    std::string ours;
    std::string theirs;
  };
  std::vector<Search> searches;
  // The index matches "sndr" against uidFrom, not uidSndr, so the addresses are taken through
  // uidFrom and compared with notmuch's "from:".
  for (const std::string& sender : ColumnOf(index, "SELECT DISTINCT a.szAddress FROM tabEmail e JOIN "
                                          "tabEmailAddress a ON a.uid=e.uidFrom")) {
    searches.push_back({"sndr=" + sender, "from:" + sender});
  }
  for (const std::string& recipient :
       ColumnOf(index, "SELECT DISTINCT a.szAddress FROM tabRcptAddr r JOIN tabEmailAddress a ON "
              "a.uid=r.uidAddr WHERE r.nAFlag & 6")) {
    // The mask 6 joins the To flag (4) and the Cc flag (2), since notmuch's "to:" covers Cc
    // recipients too.
    searches.push_back({"rcpt=" + recipient, "to:" + recipient});
  }
  // Whole days in UTC: 2001, March 2001, 1 to 10 September 2002, 2003 and after.
  constexpr int64_t kDay = 86400;
  // Each pair holds the midnights that start the first and the last day, hence the "- kDay" after
  // the start of the next period.
  const std::pair<int64_t, int64_t> days[] = {{978307200, 1009843200 - kDay},
                                             {983404800, 986083200 - kDay},
                                             {1030838400, 1030838400 + 9 * kDay},
                                             {1041379200, 1893456000}};
  for (const auto& [first, last] : days) {
    // The index extends the second value to 23:59:59 of its day by itself; notmuch takes exact
    // seconds, so it gets that end spelled out. For March 2001, 985996800 + 86399 = 986083199.
    searches.push_back({"date=" + std::to_string(first) + "-" + std::to_string(last),
                        "date:@" + std::to_string(first) + "..@" + std::to_string(last + kDay - 1)});
  }
  for (const char* word : {"test", "message", "hello", "digest", "mime", "encoded", "subject"}) {
    searches.push_back({std::string("subject=") + word, std::string("subject:") + word});
  }
  size_t found = 0;
  for (const Search& search : searches) {
    const IdSet theirs = Comparable(NotmuchIds(search.theirs));
    EXPECT_EQ(Comparable(IndexIds(search.ours)), theirs) << search.ours << " / " << search.theirs;
    // Counts hits per search, so a message found by its sender and by its subject adds two.
    found += theirs.size();
  }
  // No empty comparison: together the searches find each message about twice or more.
  EXPECT_GE(found, 2 * comparable.size());
}

}  // namespace
