// Tests of the Maildir importer on a Maildir++ tree written by the test: which roots and
// folders it imports, the folder names it keeps times under, the messages as they reach
// the Input store with the envelope taken from the header, and that no message is lost
// when hand-overs or item creation fail. (The layout rules themselves are tested in
// shared/stores/import/maildir_layout_test.cpp.)
#include "mailserver/archive/import/maildir_importer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "mailserver/archive/import/testing/import_fixture.h"
#include "shared/base/time/cached_clock.h"

namespace {

class MaildirImporterTest : public ImportTestBase {
 protected:
  void SetUp() override {
    ImportTestBase::SetUp();
    Attach(importer);
  }

  void Configure(int32_t option) {
    auto folders = std::make_unique<CSZList>();
    folders->Add(root.Join("mail").c_str());
    importer.SetDirectories(kMaildirSourceName, folders, option);
  }

  CMaildirImporter importer;
};

TEST_F(MaildirImporterTest, ImportsTheMessageFoldersOfEveryRoot) {
  const std::string first =
      "Return-Path: <ann@outside.example>\nDelivered-To: bob@site.example\nSubject: One\n\n"
      "...\nLoading... see a..b\nlast line without end";
  Write("mail/site.example/bob/cur/1:2,S", first);
  Write("mail/site.example/bob/new/2", "Subject: Unseen\r\n\r\nNew.\r\n");
  Write("mail/site.example/bob/tmp/3", "Subject: Partial\r\n\r\nTmp.\r\n");
  Write("mail/site.example/bob/maildirsize", "1024S\n");
  Write("mail/site.example/bob/.Sent/cur/4", "Return-Path: <bob@site.example>\r\nX-Original-To: eve@outside.example\r\n"
                                             "Subject: Sent\r\n\r\nBody with Delivered-To: mallory@x.example\r\n");
  Write("mail/site.example/bob/.INBOX.Archive/cur/5", "Subject: Old\r\n\r\nOld.\r\n");
  Write("mail/site.example/carol/cur/6", "Return-Path: <dan@outside.example>\r\nDelivered-To: carol@site.example\r\n"
                                         "Subject: Carol\r\n\r\nHi.\r\n");
  Configure(0);
  RunPass(importer);
  EXPECT_EQ(importer.GetMailboxCount(), 2);
  std::vector<ImportedEmail> imported = Imported();
  std::vector<std::string> raws;
  for (const ImportedEmail& email : imported) raws.push_back(email.raw);
  std::sort(raws.begin(), raws.end());
  ASSERT_EQ(imported.size(), 4U);
  EXPECT_EQ(raws[0],
            "Return-Path: <ann@outside.example>\r\nDelivered-To: bob@site.example\r\nSubject: One\r\n\r\n"
            "...\r\nLoading... see a..b\r\nlast line without end");
  for (const ImportedEmail& email : imported) {
    SCOPED_TRACE(email.raw.substr(0, 60));
    if (email.raw.find("Subject: One") != std::string::npos) {
      EXPECT_EQ(email.sender, "ann@outside.example");
      EXPECT_EQ(email.recipients, std::vector<std::string>{"bob@site.example"});
      EXPECT_EQ(email.source, root.Join("mail/site.example/bob/"));
    } else if (email.raw.find("Subject: Sent") != std::string::npos) {
      // The header names the recipient; a header-like line of the body does not.
      EXPECT_EQ(email.recipients, std::vector<std::string>{"eve@outside.example"});
    } else if (email.raw.find("Subject: Old") != std::string::npos) {
      EXPECT_EQ(email.sender, "");
    }
  }
  // The folders' times are kept under the server's folder names.
  CMailboxState state;
  importer.LoadMailboxState(root.Join("mail/site.example/bob/").c_str(), state);
  for (const char* folder : {"Inbox", "Sent Items", "INBOX/Archive"}) EXPECT_GT(state.GetFolderTime(folder), 0) << folder;
}

// Every message reaches the Input store once things work again: after hand-overs that
// failed, after items that could not be made, and for the "new" folder, which shares
// its folder time with "cur".
TEST_F(MaildirImporterTest, FailuresLoseNoMail) {
  auto subjects = [this] {
    std::multiset<std::string> out;
    for (const ImportedEmail& email : Imported()) {
      const size_t at = email.raw.find("Subject: ");
      out.insert(email.raw.substr(at + 9, email.raw.find('\r', at) - at - 9));
    }
    return out;
  };
  auto message = [](const std::string& subject) { return "Subject: " + subject + "\r\n\r\nBody.\r\n"; };
  Write("mail/bob/cur/1:2,S", message("one"), 300);
  Write("mail/bob/cur/2:2,S", message("two"), 200);
  Write("mail/bob/new/3", message("three"), 100);
  Configure(kMaildirImportNew);
  importer.SetSchedule(1, 0, 0);
  importer.SetUp();
  int32_t visited = 0;
  auto step = [&] { ASSERT_EQ(importer.IterateMailboxesOnce(visited), 1); };

  // The Input store refuses: the finished items wait in the import store.
  target.refuseMoves = 1;
  step();
  EXPECT_TRUE(subjects().empty());
  target.refuseMoves = 0;
  step();  // the pass starts again; the waiting items go over first
  EXPECT_EQ(subjects(), (std::multiset<std::string>{"one", "two", "three"}));

  // No item can be made (the import store's folder is taken by a file): the folder's
  // progress stays before the first message that was not taken.
  // (The last walk is made 90 seconds old, so that the new files lie between it and now.)
  CMailboxState state;
  importer.LoadMailboxState(root.Join("mail/bob/").c_str(), state);
  state.SetFolderTime("Inbox", ReadSystemClock() - 90);
  ASSERT_TRUE(state.Save());
  Write("mail/bob/cur/4:2,S", message("four"), 60);
  Write("mail/bob/new/5", message("five"), 50);
  const std::string store = root.Join("archive/maildir");
  std::filesystem::rename(store, store + ".aside");
  ASSERT_TRUE(WriteTestFile(store, "in the way"));
  importer.GetImportStore()->GetQueue().Invalidate();
  AgeStateFiles(importer);
  step();
  step();
  EXPECT_EQ(subjects().size(), 3U);
  std::filesystem::remove(store);
  std::filesystem::rename(store + ".aside", store);
  importer.GetImportStore()->GetQueue().Invalidate();
  AgeStateFiles(importer);
  step();
  step();
  EXPECT_EQ(subjects(), (std::multiset<std::string>{"one", "two", "three", "four", "five"}));
}

}  // namespace
