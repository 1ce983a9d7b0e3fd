// Tests of the e-mail and IMAP jobs: op walking with the manager's say, the op builders,
// UID-list lines, delivery and the dumps.
#include "mailserver/retrieval/imap_job.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "mailserver/retrieval/email_prot_client_manager.h"
#include "mailserver/retrieval/eml_uid_cache.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/streams/memory_stream.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

std::vector<int32_t> Verbs(const CIMAPJob& job) {
  std::vector<int32_t> verbs;
  for (int32_t index = 0; index < job.GetOpCount(); ++index) verbs.push_back(job.GetOp(index)->verb);
  return verbs;
}

TEST(ImapJobBuildersTest, FolderFetchGroupsHaveTheirShape) {
  CIMAPJob keep(nullptr, "a", nullptr);
  keep.AddFolderFetchOps("*", nullptr, kActionKeep, true, true);
  keep.AddClosingOp();
  // LIST, CAPABILITY, then five ops per folder, then LOGOUT.
  EXPECT_EQ(Verbs(keep), (std::vector<int32_t>{kImapList, kImapCapability, kImapSelect, kImapUid, kImapUid,
                                                kImapNextMessage, kImapNextFolder, kImapLogout}));
  EXPECT_STREQ(keep.GetOp(2)->Text(), kFolderListEntry);
  EXPECT_EQ(keep.GetOp(6)->successStep, -4);
  CIMAPJob remove(nullptr, "a", nullptr);
  remove.AddFolderFetchOps("Arch*", nullptr, kActionDelete, false, false);
  EXPECT_EQ(Verbs(remove), (std::vector<int32_t>{kImapList, kImapCapability, kImapSelect, kImapUid, kImapUid, kImapUid,
                                                  kImapNextMessage, kImapExpunge, kImapNextFolder}));
  EXPECT_STREQ(remove.GetOp(2)->Text(), "<FOLDERLISTENTRY>Arch*");
  EXPECT_STREQ(remove.GetOp(4)->Text(), "(BODY[])");
  EXPECT_EQ(remove.GetOp(6)->successStep, -2);
  EXPECT_EQ(remove.GetOp(8)->successStep, -6);
}

TEST(ImapJobBuildersTest, SelectOnceAndArgumentChecks) {
  CIMAPJob job(nullptr, "a", nullptr);
  job.AddSelectOp("INBOX", kNotifyNone, 1, 2, 0, 0);
  job.AddSelectOp("INBOX", kNotifyNone, 1, 2, 0, 0);
  EXPECT_EQ(Verbs(job), (std::vector<int32_t>{kImapCapability, kImapSelect}));
  EXPECT_EQ(job.AddStoreOp(nullptr, "FLAGS", "\\Seen", true, true, false, 0), kEmlMissingArgument);
  EXPECT_EQ(job.AddCopyOp("1:3", nullptr), kEmlMissingArgument);
  EXPECT_EQ(job.AddStoreOp("4", "FLAGS", "\\Seen", true, true, false, 0), 0);
  EXPECT_STREQ(job.LastOp()->Text2(), "+FLAGS.SILENT (\\Seen)");
  job.AddFetchOp("INBOX", "(FLAGS)", "1,2,", kNotifyNone);
  EXPECT_STREQ(job.LastOp()->Text(), "1,2 (FLAGS)");
  job.AddIdleOps(nullptr, kNotifyNone);
  job.SetCurrentOp(job.GetOpCount() - 2);
  EXPECT_TRUE(job.IsIdling());
  // At the point of idling, before the server took the IDLE, no DONE may follow.
  const std::vector<int32_t> beforeIdle = Verbs(job);
  job.ReplaceIdleOps();
  EXPECT_EQ(Verbs(job), std::vector<int32_t>(beforeIdle.begin(), beforeIdle.end() - 2));
  job.AddIdleOps(nullptr, kNotifyNone);
  job.SetCurrentOp(job.GetOpCount() - 2);
  job.idleStarted = true;  // as the connection sets it when it sends IDLE
  job.ReplaceIdleOps();
  EXPECT_EQ(Verbs(job), (std::vector<int32_t>{kImapDone}));
}

TEST(ImapJobBuildersTest, OpsAddedWhileRunningGoBeforeTheIdleOps) {
  CIMAPJob job(nullptr, "a", nullptr);
  job.AddSelectOp("INBOX", kNotifyNone, 1, 1, 0, 0);
  job.AddAppendOp("INBOX", nullptr, nullptr, 10, nullptr, kNotifyNone);
  job.AddIdleOps(nullptr, kNotifyNone);
  // Running: the CAPABILITY is out, the SELECT of INBOX still to come; the connection
  // has nothing selected yet.
  job.selectedFolder.Empty();
  job.SetCurrentOp(0);
  ASSERT_TRUE(job.AddOpsBeforeIdle([&] {
    job.AddSelectOp("INBOX", kNotifyNone, 1, 1, 0, 0);  // selected by then: no op
    job.AddAppendOp("INBOX", nullptr, nullptr, 10, nullptr, kNotifyNone);
    job.AddSelectOp("Archive", kNotifyNone, 1, 1, 0, 0);
    job.AddAppendOp("Archive", nullptr, nullptr, 10, nullptr, kNotifyNone);
  }));
  EXPECT_EQ(Verbs(job), (std::vector<int32_t>{kImapCapability, kImapSelect, kImapAppend, kImapAppend, kImapSelect,
                                               kImapAppend, kImapIdle, kImapDone}));
  EXPECT_STREQ(job.GetOp(4)->Text(), "Archive");
  // What the connection has selected stays its own: the SELECT of Archive is not skipped.
  EXPECT_STREQ(job.selectedFolder.GetTextOrEmpty(), "");
  job.SetCurrentOp(6);
  bool built = false;
  EXPECT_FALSE(job.AddOpsBeforeIdle([&] { built = true; }));
  EXPECT_FALSE(built);
}

TEST(ImapJobTest, UidLinesSkipDeletedMessagesAndReuseTheEntry) {
  CIMAPJob job(nullptr, "a", nullptr);
  auto lines = std::make_unique<CSZList>();
  for (const char* line : {"* 1 FETCH (UID 11 FLAGS (\\Seen))", "* 2 FETCH (UID 12 FLAGS (\\Deleted \\Seen))",
                           "* 3 FETCH (FLAGS () UID 13)", "* 4 FETCH (UID 14)", "junk", "* 5 FETCH (UID 15 FLAGS ())"}) {
    lines->Add(line);
  }
  job.LoadUidList(lines);
  EXPECT_EQ(lines, nullptr);
  ASSERT_EQ(job.uidList.count, 3);
  EXPECT_STREQ(job.uidList.items[0]->GetUid(), "11");
  EXPECT_STREQ(job.uidList.items[1]->GetUid(), "13");
  EXPECT_STREQ(job.uidList.items[2]->GetUid(), "15");
}

class RecordingManager : public CEmailProtClientManager {
 public:
  bool OnLeaveOp(const char*, const char*, CEmlJob*) override { return allowLeave; }
  void ReportJobError(const char*, const char*, CEmlJob*) override { ++errors; }
  void MarkAccountChecked(const char*, const char*, CEmlJob*) override { ++checked; }
  int32_t DeliverMessage(const char*, const char*, const char*, CEmlUIDMsg*, std::unique_ptr<CEmail>&, const char*,
                         const char*) override {
    return deliveryResult;
  }
  CEmlUIDCache* GetUidCache(const char*, const char*, const char*) override { return &cache; }

  bool allowLeave = true;
  int32_t errors = 0;
  int32_t checked = 0;
  int32_t deliveryResult = 0;
  CEmlUIDCache cache;
};

TEST(EmlJobTest, WalkingFollowsTheManager) {
  RecordingManager manager;
  CIMAPJob job(&manager, "acct", nullptr);
  EXPECT_EQ(job.Advance(kToLastOp), nullptr);  // no ops: index 0
  EXPECT_EQ(job.currentOp, 0);
  job.AddCreateOp("a");   // notify kind 2
  job.AddCopyOp("1", "b");  // notify kind 1
  job.AddClosingOp();
  job.Advance(1);
  EXPECT_EQ(manager.checked, 1);
  manager.allowLeave = false;
  job.Advance(1);
  EXPECT_EQ(job.currentOp, 2);  // refused: the refusal step (1) instead
  job.SetErrorOnCurrentOp(-1, "no", -1);
  EXPECT_EQ(manager.errors, 1);
  std::unique_ptr<CProtErrorList> failed = job.CollectErrors();
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->count, 1);
  CIMAPJob clean(nullptr, "a", nullptr);
  clean.AddClosingOp();
  EXPECT_EQ(clean.CollectErrors(), nullptr);
}

TEST(EmlJobTest, OnlyAcceptedMessagesCountAsSeen) {
  struct Case {
    int32_t result;
    bool seen;
  };
  // A storage error must leave the message to be fetched again.
  for (const Case item : {Case{-7, false}, Case{kEmlNoLocalRecipient, true}, Case{0, true}}) {
    ScopedTestFolder folder;
    RecordingManager manager;
    manager.cache.SetPaths(folder.Join("a.uid").c_str());
    manager.deliveryResult = item.result;
    CIMAPJob job(&manager, "acct", nullptr);
    CEmlUIDMsg entry(nullptr);
    entry.SetUid("5");
    std::unique_ptr<CByteStream> stream = std::make_unique<CMemoryStream>();
    EXPECT_EQ(job.DeliverMessage(nullptr, &entry, "r", stream, "", ""), item.result);
    EXPECT_EQ(ReadTestFile(folder.Join("a.uid.new")).find("5:") != std::string::npos, item.seen) << item.result;
  }
}

TEST(ImapJobTest, SavedMessagesAreNamedBySubjectAndStayInTheirFolder) {
  struct Case {
    const char* message;
    const char* uid;
    const char* file;  // the name expected in the folder
  };
  const Case cases[] = {
      {"Subject: Quarterly report\r\n\r\nbody\r\n", "17", "Quarterly_report_17.eml"},
      // Folded and encoded; the decoded text names the file.
      {"Subject: =?UTF-8?Q?caf=C3=A9?=\r\n tally\r\nFrom: a@b\r\n\r\nx\r\n", "3", "caf___tally_3.eml"},
      // Names from the server can never leave the folder.
      {"Subject: ../../etc/passwd\r\n\r\nx\r\n", "../9", ".._.._etc_passwd____9.eml"},
      {"From: a@b\r\n\r\nSubject: in the body\r\n", "4", "IMAPMSG_4.eml"},
  };
  for (const Case& item : cases) {
    ScopedTestFolder folder;
    CIMAPJob job(nullptr, "a", nullptr);
    CEmlOp op(kImapUid, 1, 1, kImapFetch, 0, "(BODY[])", kUidListEntry, folder.Path().c_str());
    CEmlUIDMsg entry(nullptr);
    entry.SetUid(item.uid);
    std::unique_ptr<CByteStream> stream = std::make_unique<CMemoryStream>();
    static_cast<CMemoryStream*>(stream.get())->Open(3);
    stream->Write(static_cast<int32_t>(strlen(item.message)), item.message);
    ASSERT_EQ(job.SaveMessageToFolder(&op, &entry, stream, "(\\Seen)", "01-Jan-2026 10:00:00 +0000"), 0)
        << item.file;
    EXPECT_EQ(stream, nullptr);
    std::vector<std::string> names;
    for (const auto& file : std::filesystem::directory_iterator(folder.Path())) {
      names.push_back(file.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{item.file});
    EXPECT_EQ(ReadTestFile(folder.Join(item.file)),
              std::string("X-QZV-IMAPFlags: (\\Seen)\r\nX-QZV-IMAPDate: 01-Jan-2026 10:00:00 +0000\r\n") +
                  item.message)
        << item.file;
  }
  // A folder that cannot be written is a storage error, so the message is not deleted.
  ScopedTestFolder folder;
  CIMAPJob job(nullptr, "a", nullptr);
  CEmlOp op(kImapUid, 1, 1, kImapFetch, 0, "(BODY[])", kUidListEntry, folder.Join("missing/deeper").c_str());
  CEmlUIDMsg entry(nullptr);
  entry.SetUid("5");
  std::unique_ptr<CByteStream> stream = std::make_unique<CMemoryStream>();
  EXPECT_NE(job.SaveMessageToFolder(&op, &entry, stream, "", ""), 0);
  std::unique_ptr<CByteStream> none;
  EXPECT_EQ(job.SaveMessageToFolder(&op, &entry, none, "", ""), kEmlMissingArgument);
}

TEST(EmlJobTest, DumpsMaskThePasswordAndShowEmptyKeys) {
  CIMAPJob job(nullptr, nullptr, nullptr);
  job.endpoint.Set("imap.example", 993, 1);
  job.login.Set(0, "alice", "hunter2", 0, nullptr);
  job.AddClosingOp();
  CStr text;
  job.DumpText(&text, true);
  CStr xml;
  job.DumpXml(&xml, true);
  EXPECT_EQ(std::string(text.GetTextOrEmpty()).rfind("Acc: Job: h:imap.example p:993", 0), 0u) << text.GetTextOrEmpty();
  for (const CStr* dump : {&text, &xml}) {
    EXPECT_EQ(dump->Find("hunter2"), nullptr);
    EXPECT_NE(dump->Find("********"), nullptr);
  }
  EXPECT_NE(xml.Find("<job type=\"imap\" accuid=\"\" jobuid=\"\""), nullptr) << xml.GetTextOrEmpty();
}

}  // namespace
