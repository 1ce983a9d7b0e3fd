// Tests of the Maildir importer on a Maildir++ tree written by the test: which roots and
// folders it finds, the folder names it keeps times under, the message copy (line ends
// made CR LF, nothing else changed, also across a 1 MB chunk boundary) and the envelope
// taken from the header.
#include "mailserver/archive/import/maildir_importer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "mailserver/archive/import/testing/import_fixture.h"
#include "shared/base/files/directory_scan.h"
#include "shared/base/streams/memory_stream.h"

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

TEST(MaildirNamesTest, FoldersAndTheirNames) {
  struct Row {
    const char* folder;
    int32_t imported;       // without new
    int32_t importedNew;    // with new
    const char* name;
  };
  const std::vector<Row> rows = {
      {"cur/", 1, 1, "Inbox"},
      {"new/", 0, 1, "Inbox"},
      {"tmp/", 0, 0, "tmp"},
      {".Sent/cur/", 1, 1, "Sent Items"},
      {".Sent/", 0, 0, "Sent Items"},
      {".INBOX.Archive/cur/", 1, 1, "INBOX/Archive"},
      {".Drafts/new/", 0, 1, "Drafts"},
      {"Maildir/", 0, 0, "Inbox"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.folder);
    EXPECT_EQ(IsMaildirMessageFolder(row.folder, 0), row.imported);
    EXPECT_EQ(IsMaildirMessageFolder(row.folder, kMaildirImportNew), row.importedNew);
    CStr name(row.folder);
    MaildirFolderDisplayName(name);
    EXPECT_STREQ(name.GetTextOrEmpty(), row.name);
  }
}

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

TEST_F(MaildirImporterTest, LineEndsBecomeCrLfAcrossChunkBoundaries) {
  const std::string header = "Subject: Big\n\n";
  // The CR of a CR LF pair ends the first 1 MB chunk; its LF begins the next.
  std::string message = header + std::string(kImportBufferSize - header.size() - 1, 'a') + "\r\ntail\nend\n";
  const std::string path = Write("big", message);
  std::vector<char> buffer;
  CMemoryStream written;
  CStr sender;
  CStr recipients;
  ASSERT_EQ(CopyMaildirMessage(path.c_str(), &written, buffer, sender, recipients), 0);
  CStr text;
  written.Rewind();
  written.ReadAll(text);
  const std::string expected = "Subject: Big\r\n\r\n" + std::string(kImportBufferSize - header.size() - 1, 'a') +
                               "\r\ntail\r\nend\r\n";
  EXPECT_EQ(std::string(text.GetTextOrEmpty(), text.GetLength()), expected);
  EXPECT_EQ(CopyMaildirMessage(Write("empty", "").c_str(), &written, buffer, sender, recipients), -4);
  EXPECT_EQ(CopyMaildirMessage(root.Join("missing").c_str(), &written, buffer, sender, recipients), -9);
}

}  // namespace
