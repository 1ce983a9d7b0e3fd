// Tests of the UID cache: its files, the journal, reconciling a server's list, expiry.
#include "mailserver/retrieval/eml_uid_cache.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shared/base/files/file_queries.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

// Runs a UID cache on files in a scoped test folder and compares both what it leaves in a server's
// list and the exact bytes it writes. A check builds a list and reconciles it: entries the cache
// knows drop out, and the rest is what would be downloaded. Delivered UIDs go in separately and
// reach a journal beside the cache file, which a save merges and removes. Times are passed in as
// fixed values, so the expected file text never depends on the clock.
constexpr TimeValue kNow = 1700000000;  // hour 472222
constexpr TimeValue kHour = 3600;

class UidCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file = folder.Join("alice@mail.example.uid");
    // Must be the name the cache itself derives, since tests read and plant this file directly.
    journal = file + ".new";
    cache.SetPaths(file.c_str());
  }

  // A server list of INBOX UIDs (or of the folder).
  static std::unique_ptr<CEmlUIDList> ServerList(const std::vector<std::string>& uids, const char* box = nullptr) {
    auto list = std::make_unique<CEmlUIDList>();
    for (const std::string& uid : uids) {
      auto* entry = new CEmlUIDMsg(box);
      entry->SetUid(uid.c_str());
      // Index -1 appends, and the list then owns the entry.
      list->SetAt(-1, entry);
    }
    return list;
  }
  static std::vector<std::string> Uids(const CEmlUIDList& list) {
    std::vector<std::string> uids;
    for (int32_t index = 0; index < list.count; ++index) uids.push_back(list.items[index]->uid.GetTextOrEmpty());
    return uids;
  }
  // What a check downloads: the reconciled list.
  std::vector<std::string> Check(const std::vector<std::string>& onServer, TimeValue now = kNow) {
    auto list = ServerList(onServer);
    // Reconciling edits the list in place; false and null mean that expired UIDs are not asked
    // for.
    EXPECT_EQ(cache.Reconcile(now, list.get(), false, nullptr), 0);
    return Uids(*list);
  }
  void Seen(const char* uid, TimeValue now = kNow) {
    CEmlUIDMsg entry(nullptr);
    entry.SetUid(uid);
    CStr key;
    // Goes through MakeKey so that the recorded key has the form a reconcile looks up: for the
    // INBOX, the bare UID.
    entry.MakeKey(key);
    cache.AddUid(key.GetTextOrEmpty(), now);
  }

  // Declared before the cache, so it is destroyed after it.
  ScopedTestFolder folder;
  std::string file;
  std::string journal;
  CEmlUIDCache cache;
};

TEST_F(UidCacheTest, FirstCheckRecordsEverythingAndDownloadsNothing) {
  EXPECT_TRUE(Check({"1", "2", "3"}).empty());
  // One version line, then key:time pairs without line breaks.
  EXPECT_EQ(ReadTestFile(file), "pop3uidfileversion=2\r\n1:34026654;2:34026654;3:34026654;");
  EXPECT_FALSE(FileExists(journal.c_str()));
  // The next check downloads only what is new.
  EXPECT_EQ(Check({"1", "2", "3", "4"}), std::vector<std::string>({"4"}));
}

TEST_F(UidCacheTest, DownloadAllAtStartTakesEverything) {
  // The second setting turns the first check from "record only" into "download all".
  cache.Configure(0, 1, 0);
  EXPECT_EQ(Check({"1", "2"}), std::vector<std::string>({"1", "2"}));
}

TEST_F(UidCacheTest, DeliveredUidsGoToTheJournalAndAreMergedOnce) {
  Check({"a"});
  Seen("b");
  Seen("c:d;e");  // stored with '_' in place of ':' and ';'
  EXPECT_EQ(ReadTestFile(journal), "b:34026654;c_d_e:34026654;");
  // A crash after the cache file was written but before the journal went: the journal
  // is merged a second time.
  const std::string journalCopy = ReadTestFile(journal);
  cache.Save();
  EXPECT_FALSE(FileExists(journal.c_str()));
  WriteTestFile(journal, journalCopy);
  // "c:d;e" has to match its stored form "c_d_e"; only "f" is new.
  EXPECT_EQ(Check({"a", "b", "c:d;e", "f"}), std::vector<std::string>({"f"}));
  const std::string text = ReadTestFile(file);
  // First and last position differ as soon as "b:" stands in the file twice.
  EXPECT_EQ(text.find("b:"), text.rfind("b:")) << text;
}

// A process killed between creating the journal and writing its first item leaves it
// empty: the cache stays in the version 2 format (keys compared exactly) all the same.
TEST_F(UidCacheTest, AnEmptyJournalLeftByACrashKeepsTheVersionLine) {
  cache.Configure(1, 1, 0);
  WriteTestFile(journal, "");
  EXPECT_EQ(Check({"a"}), std::vector<std::string>({"a"}));
  Seen("a");
  EXPECT_EQ(ReadTestFile(journal), "pop3uidfileversion=2\r\na:34026654;");
  // A second cache on the same paths starts without the first one's memory, as after a restart.
  CEmlUIDCache restarted;
  restarted.Configure(1, 1, 0);
  restarted.SetPaths(file.c_str());
  auto list = ServerList({"a", "A"});
  EXPECT_EQ(restarted.Reconcile(kNow, list.get(), false, nullptr), 0);
  EXPECT_EQ(Uids(*list), std::vector<std::string>({"A"}));
  // "A" was handed out for download but not added, so it is not in the file.
  EXPECT_EQ(ReadTestFile(file), "pop3uidfileversion=2\r\na:34026654;");
}

TEST_F(UidCacheTest, FolderAndInboxKeysDiffer) {
  CEmlUIDMsg inbox("inbox");
  inbox.SetUid("7");
  CEmlUIDMsg other("Archive");
  other.SetUid("7");
  CStr first;
  CStr second;
  inbox.MakeKey(first);
  other.MakeKey(second);
  EXPECT_STREQ(first.GetTextOrEmpty(), "7");
  EXPECT_STREQ(second.GetTextOrEmpty(), "Archive7");
}

TEST_F(UidCacheTest, OldFileIsReadIgnoringCaseAndWrittenBackWithoutVersion) {
  WriteTestFile(file, "AbC:34026654;");
  // "abc" matches the stored "AbC", because a file without a version line is compared ignoring
  // case.
  EXPECT_EQ(Check({"abc", "new"}), std::vector<std::string>({"new"}));
  EXPECT_EQ(cache.GetVersionState(), 1);
  cache.ForgetUid("abc");
  cache.Save();
  // Forgetting the only key leaves a single space, without a version line.
  EXPECT_EQ(ReadTestFile(file), " ");
}

TEST_F(UidCacheTest, VersionTwoKeysCompareExactly) {
  WriteTestFile(file, "pop3uidfileversion=2\r\nAbC:34026654;");
  // With the version line "abc" and "AbC" are two keys, so "abc" counts as new.
  EXPECT_EQ(Check({"abc", "AbC"}), std::vector<std::string>({"abc"}));
}

TEST_F(UidCacheTest, ForgottenUidLeavesTheFileAtTheNextSave) {
  Check({"1", "2"});
  Check({"1", "2"});  // loads the table
  cache.ForgetUid("1");
  cache.Save();
  EXPECT_EQ(ReadTestFile(file), "pop3uidfileversion=2\r\n2:34026654;");
}

TEST_F(UidCacheTest, PersistentCacheNeverReplacesItsFileByAnEmptyOne) {
  cache.Configure(1, 0, 0);
  Check({"1"});
  const std::string before = ReadTestFile(file);
  Check({"1"});
  // The table is now empty, yet with the first setting at 1 the save leaves the old bytes alone.
  cache.ForgetUid("1");
  cache.Save();
  EXPECT_EQ(ReadTestFile(file), before);
}

TEST_F(UidCacheTest, ExpiredUidsAreHandedBackForDeletion) {
  // The third setting is the age limit in seconds, here two days: "old" is three days old and
  // expires, "young" is one hour old and stays.
  cache.Configure(0, 0, 2 * 24 * 3600);
  Check({"old"}, kNow - 3 * 24 * kHour);
  Seen("young", kNow - kHour);
  cache.Save();
  auto list = ServerList({"old", "young", "new"});
  CEmlUIDList expired;
  EXPECT_EQ(cache.Reconcile(kNow, list.get(), true, &expired), 0);
  // "young" is in neither list: known, so not downloaded, and not yet expired.
  EXPECT_EQ(Uids(*list), std::vector<std::string>({"new"}));
  EXPECT_EQ(Uids(expired), std::vector<std::string>({"old"}));
}

TEST_F(UidCacheTest, TouchAndDeleteFiles) {
  cache.Touch();
  EXPECT_EQ(ReadTestFile(file), "\r\n");
  Check({"1"});
  Seen("2");
  cache.DeleteFiles();
  EXPECT_FALSE(FileExists(file.c_str()));
  EXPECT_FALSE(FileExists(journal.c_str()));
}

// Separators, colons and backslashes in either part become '_'. Dots survive inside a longer name,
// but a part that is just ".." becomes "__".
TEST(UidCachePathTest, UserAndServerCannotLeaveTheFolder) {
  struct Case {
    const char* user;
    const char* server;
    const char* path;
  };
  const Case cases[] = {
      {"alice", "mail.example", "data/pop3/alice@mail.example.uid"},
      {"dom\\alice:x", "../../etc/passwd", "data/pop3/dom_alice_x@.._.._etc_passwd.uid"},
      {"..", "..", "data/pop3/__@__.uid"},
      {"a/b", "host/../../x", "data/pop3/a_b@host_.._.._x.uid"},
  };
  for (const Case& item : cases) {
    CXStr path;
    BuildUidCachePath("data/pop3/", item.user, item.server, path);
    EXPECT_STREQ(path.GetTextOrEmpty(), item.path);
  }
}

}  // namespace
