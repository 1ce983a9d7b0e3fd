// Tests of the importers of other mail servers' folders (hMailServer, MDaemon, IMail) on
// trees written by the test: which folders are mailboxes, which files are messages, the
// envelope each layout gives, and the IMail .mbx splitting (date window, a separator cut
// by the 1 MB chunk boundary, bytes before the first separator), also on a .mbx file
// written by Python's mailbox.mbox, checked against what mailbox.mbox reads from it, and
// hMailServer and MDaemon trees laid out from Python's test_email messages.
#include "mailserver/archive/import/file_store_importer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "mailserver/archive/import/hmail_importer.h"
#include "mailserver/archive/import/imail_importer.h"
#include "mailserver/archive/import/mdaemon_importer.h"
#include "mailserver/archive/import/testing/import_fixture.h"
#include "shared/stores/folders/testing/folder_messages.h"
#include "shared/stores/import/testing/python_mbox.h"

namespace {

class FileStoreImporterTest : public ImportTestBase {
 protected:
  void Configure(CFileStoreImporter& importer, const char* name, const std::string& folder) {
    Attach(importer);
    auto folders = std::make_unique<CSZList>();
    folders->Add(root.Join(folder).c_str());
    importer.SetDirectories(name, folders, 0);
  }

  std::vector<std::string> Subjects() {
    std::vector<std::string> subjects;
    for (const ImportedEmail& email : Imported()) {
      const size_t at = email.raw.find("Subject: ");
      subjects.push_back(at == std::string::npos ? email.raw : email.raw.substr(at + 9, email.raw.find('\r', at) - at - 9));
    }
    std::sort(subjects.begin(), subjects.end());
    return subjects;
  }
};

TEST_F(FileStoreImporterTest, HMailAccountsAndTheirMessages) {
  Write("hm/site.example/bob/4A/one.eml",
        "Return-Path: <ann@outside.example>\r\nSubject: One\r\n\r\nBody.\r\n");
  Write("hm/site.example/bob/4B/two.HMA", "Subject: Two\r\n\r\nBody.\r\n");
  // A file two levels below the data folder makes no mailbox of the data folder.
  Write("hm/site.example/stray.eml", "Subject: Stray\r\n\r\nBody.\r\n");
  CHMailImporter importer;
  Configure(importer, "hmail", "hm");
  RunPass(importer);
  EXPECT_EQ(importer.GetMailboxCount(), 1);
  EXPECT_EQ(Subjects(), (std::vector<std::string>{"One", "Two"}));
  for (const ImportedEmail& email : Imported()) {
    if (email.raw.find("One") == std::string::npos) continue;
    EXPECT_EQ(email.sender, "ann@outside.example");
    EXPECT_EQ(email.recipients, std::vector<std::string>{"bob@site.example"});
  }
}

TEST_F(FileStoreImporterTest, MDaemonMailboxesNeedTheirMarkerFile) {
  Write("md/bob/hiworld.mrk", "");
  Write("md/bob/md50001.msg", "X-Actual-From: ann@outside.example\r\nX-MDaemon-Deliver-To: bob@site.example\r\n"
                              "Subject: Inbox\r\n\r\nBody.\r\n");
  Write("md/bob/Projects.IMAP/md50002.msg", "X-Actual-From: ann@outside.example\r\nX-Rcpt-To: bob@site.example\r\n"
                                            "Subject: Projects\r\n\r\nBody.\r\n");
  Write("md/bob/notes.txt", "Subject: Notes\r\n\r\nBody.\r\n");
  Write("md/loose/md50003.msg", "Subject: Loose\r\n\r\nBody.\r\n");
  CMDaemonImporter importer;
  Configure(importer, "mdaemon", "md");
  RunPass(importer);
  EXPECT_EQ(importer.GetMailboxCount(), 1);
  EXPECT_EQ(Subjects(), (std::vector<std::string>{"Inbox", "Projects"}));
  for (const ImportedEmail& email : Imported()) {
    EXPECT_EQ(email.sender, "ann@outside.example");
    EXPECT_EQ(email.recipients, std::vector<std::string>{"bob@site.example"});
  }
  // The IMAP folder is restricted and timed under its own name.
  EXPECT_NE(std::find(target.foldersAsked.begin(), target.foldersAsked.end(), "Projects/"), target.foldersAsked.end());
}

// The envelope comes from the header block only, with CR LF or LF line ends: a body that
// quotes an envelope header gives nothing.
TEST_F(FileStoreImporterTest, EnvelopeFromTheHeaderBlockOnly) {
  struct Row {
    const char* lineEnd;
    const char* sender;  // in the header, or "" for none
  };
  const Row rows[] = {{"\r\n", "ann@outside.example"}, {"\n", "ann@outside.example"}, {"\n", ""}, {"\r\n", ""}};
  int number = 0;
  for (const Row& row : rows) {
    const std::string end = row.lineEnd;
    const std::string subject = "Quoting" + std::to_string(number);
    const std::string header = *row.sender != 0 ? "Return-Path: <" + std::string(row.sender) + ">" + end +
                                                      "X-Actual-From: " + row.sender + end
                                                : "";
    const std::string body = "Return-Path: <mallory@x.example>" + end + "X-Actual-From: mallory@x.example" + end +
                             "X-MDaemon-Deliver-To: mallory@x.example" + end;
    const std::string message = header + "Subject: " + subject + end + end + body;
    Write("hm/site.example/bob/4A/" + std::to_string(number) + ".eml", message);
    Write("md/bob/md5000" + std::to_string(number) + ".msg", message);
    number++;
  }
  Write("md/bob/hiworld.mrk", "");
  CHMailImporter hmail;
  Configure(hmail, "hmail", "hm");
  RunPass(hmail);
  CMDaemonImporter mdaemon;
  Configure(mdaemon, "mdaemon", "md");
  RunPass(mdaemon);
  const std::vector<ImportedEmail> imported = Imported();
  ASSERT_EQ(imported.size(), 2 * std::size(rows));
  for (const ImportedEmail& email : imported) {
    SCOPED_TRACE(email.raw.substr(0, 80));
    const size_t at = email.raw.find("Subject: Quoting");
    ASSERT_NE(at, std::string::npos);
    const Row& row = rows[email.raw[at + 16] - '0'];
    EXPECT_EQ(email.sender, row.sender);
    for (const std::string& recipient : email.recipients) EXPECT_NE(recipient, "mallory@x.example");
  }
}

// hMailServer and MDaemon trees laid out as those servers keep them, from real mails
// (Python's test_email set): two domains of two accounts each with .eml and .hma files
// in two-letter folders (hMail); accounts with their .mrk file, .msg files and an
// Inbox.IMAP and Projects.IMAP folder (MDaemon). Every mail is archived once, byte for
// byte, with the envelope its headers and folders give, also when its body quotes a
// "Return-Path:" or "X-Actual-From:" line and its header has none.
TEST_F(FileStoreImporterTest, HMailAndMDaemonLayoutsOfRealMails) {
  const std::vector<std::string> corpus = PythonCorpusMessages();
  ASSERT_GE(corpus.size(), 40u) << "libpython3.11-testsuite is not installed";
  const char* const domains[] = {"a.example", "b.example"};
  const char* const accounts[] = {"ann", "bob"};
  const char* const mdaemonFolders[] = {"", "Inbox.IMAP/", "Projects.IMAP/"};
  const std::string quoted = "Return-Path: <mallory@x.example>\r\nX-Actual-From: mallory@x.example\r\n"
                             "X-MDaemon-Deliver-To: mallory@x.example\r\n";
  struct Expected {
    std::string sender;
    std::string recipient;
    int seen = 0;
  };
  std::map<std::string, Expected> hmail;
  std::map<std::string, Expected> mdaemon;
  // The sender the corpus message's own header gives ("" for none), as hMail reads it.
  auto headerReturnPath = [](const std::string& message) {
    std::string header = "\r\n" + message.substr(0, message.find("\r\n\r\n"));
    std::string lower = header;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const size_t at = lower.find("\r\nreturn-path:");
    if (at == std::string::npos) return std::string();
    std::string value = header.substr(at + 14, header.find("\r\n", at + 2) - at - 14);
    value.erase(0, value.find_first_not_of(" <"));
    return value.substr(0, value.find('>'));
  };
  for (size_t n = 0; n < corpus.size(); n++) {
    const std::string domain = domains[n % 2];
    const std::string account = accounts[(n / 2) % 2];
    const std::string unique = "X-Corpus: " + std::to_string(n) + "\r\n";
    // Every third mail has no envelope header and a body that quotes them.
    const bool quoting = n % 3 == 0;
    const std::string sender = "sender" + std::to_string(n) + "@outside.example";
    const std::string body = quoting ? quoted : "";
    const std::string hm =
        (quoting ? "" : "Return-Path: <" + sender + ">\r\n") + unique + corpus[n] + body;
    char folder[3];
    std::snprintf(folder, sizeof folder, "%02X", static_cast<unsigned>(n * 37 % 256));
    Write("hm/" + domain + "/" + account + "/" + folder + "/{" + std::to_string(n) + "}." + (n % 4 == 1 ? "hma" : "eml"), hm);
    // Without a sender no envelope is set: the recipient goes with it.
    const std::string hmailSender = quoting ? headerReturnPath(corpus[n]) : sender;
    hmail[hm] = Expected{hmailSender, hmailSender.empty() ? "" : account + "@" + domain};
    const std::string md = (quoting ? "" : "X-Actual-From: " + sender + "\r\nX-MDaemon-Deliver-To: " + account +
                                               "@" + domain + "\r\n") +
                           unique + corpus[n] + body;
    Write("md/" + domain + "/" + account + "/" + mdaemonFolders[n % 3] + "md5" + std::to_string(1000 + n) + ".msg", md);
    mdaemon[md] = Expected{quoting ? "" : sender, quoting ? "" : account + "@" + domain};
  }
  for (const char* domain : domains) {
    for (const char* account : accounts) Write("md/" + std::string(domain) + "/" + account + "/hiworld.mrk", "");
  }
  CHMailImporter hmailImporter;
  Configure(hmailImporter, "hmail", "hm");
  RunPass(hmailImporter);
  EXPECT_EQ(hmailImporter.GetMailboxCount(), 4);
  const std::vector<ImportedEmail> fromHMail = Imported();
  std::filesystem::remove_all(target.inputFolder);
  std::filesystem::create_directories(target.inputFolder);
  CMDaemonImporter mdaemonImporter;
  Configure(mdaemonImporter, "mdaemon", "md");
  RunPass(mdaemonImporter);
  EXPECT_EQ(mdaemonImporter.GetMailboxCount(), 4);
  const std::vector<ImportedEmail> fromMDaemon = Imported();
  for (auto [imported, expected, name] : {std::tuple(&fromHMail, &hmail, "hMail"), std::tuple(&fromMDaemon, &mdaemon, "MDaemon")}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(imported->size(), expected->size());
    for (const ImportedEmail& email : *imported) {
      auto found = expected->find(email.raw);
      if (found == expected->end()) {
        ADD_FAILURE() << "not laid out: " << email.raw.substr(0, 80);
        continue;
      }
      SCOPED_TRACE(email.raw.substr(0, 80));
      found->second.seen++;
      EXPECT_EQ(email.sender, found->second.sender);
      const std::vector<std::string> recipients =
          found->second.recipient.empty() ? std::vector<std::string>{} : std::vector<std::string>{found->second.recipient};
      EXPECT_EQ(email.recipients, recipients);
    }
    for (const auto& [raw, entry] : *expected) EXPECT_EQ(entry.seen, 1) << raw.substr(0, 80);
  }
}

TEST_F(FileStoreImporterTest, IMailFilesAreSplitIntoMessages) {
  const std::string first = "Delivered-To: bob@site.example\r\nSubject: First\r\n\r\nBody one.\r\n";
  // A body that puts the next separator's "\nFrom " across the first 1 MB boundary.
  const std::string separator = "From ann@outside.example Mon Jan 05 10:00:00 2026\r\n";
  const std::string bigHead = "Subject: Big\r\n\r\n";
  const size_t prefix = std::string("junk\r\n").size() + separator.size() + first.size() + separator.size();
  const std::string bigBody = std::string(kImportBufferSize - prefix - bigHead.size() - 3, 'b') + "\r\n";
  const std::string big = bigHead + bigBody;
  const std::string undated = "Subject: Undated\r\n\r\nBody.\r\n";
  const std::string late = "Subject: Late\r\n\r\nBody.\r\n";
  Write("im/bob/main.mbx", "junk\r\n" + separator + first + separator + big + "From ann no date here\r\n" + undated +
                               "From eve@outside.example Mon Feb 01 10:00:00 2027\r\n" + late);
  Write("im/bob/Sent.mbx", "From bob@site.example Tue Jan 06 10:00:00 2026\r\nSubject: Sent\r\n\r\nBody.\r\n");
  Write("im/bob/Empty.mbx", "no separator at all\r\n");
  Write("im/bob/notes.txt", "From x@y Mon Jan 05 10:00:00 2026\r\nSubject: Notes\r\n\r\n");
  CIMailImporter importer;
  Configure(importer, "imail", "im");
  // Mail dated from 2027 on lies past the start time.
  importer.SetStartTime(1798761600);
  RunPass(importer);
  EXPECT_EQ(importer.GetMailboxCount(), 1);
  EXPECT_EQ(Subjects(), (std::vector<std::string>{"Big", "First", "Sent", "Undated"}));
  for (const ImportedEmail& email : Imported()) {
    if (email.raw.find("Subject: First") != std::string::npos) {
      EXPECT_EQ(email.raw, first);
      EXPECT_EQ(email.sender, "ann@outside.example");
      EXPECT_EQ(email.recipients, std::vector<std::string>{"bob@site.example"});
    }
    if (email.raw.find("Subject: Big") != std::string::npos) {
      EXPECT_EQ(email.raw, big);
    }
  }
  for (const char* folder : {"main", "Sent", "Empty"}) {
    EXPECT_NE(std::find(target.foldersAsked.begin(), target.foldersAsked.end(), folder), target.foldersAsked.end())
        << folder;
  }
}

// A .mbx file written by Python's mailbox.mbox (3,000 mails, separators across the 1 MB
// pieces, the last mail without a final line feed): the mails dated before the start time
// are archived once each, every one as get_bytes gives it (plus the empty line that the
// writer puts before the next separator), and none of the later ones.
TEST_F(FileStoreImporterTest, IMailReadsWhatPythonsMailboxWrote) {
  constexpr int64_t kFirstDate = 1767261600;
  std::vector<PythonMboxMessage> written;
  ASSERT_EQ(WritePythonMbox(root.Join("im/bob/main.mbx"), 3000, kFirstDate, written), "");
  // The mail of 2,000 minutes on lies at or after the start time.
  const int64_t start = kFirstDate + 60 * 2000;
  std::map<std::string, int> expected;
  for (const PythonMboxMessage& message : written) {
    if (message.date < start) expected[message.bytes]++;
  }
  CIMailImporter importer;
  Configure(importer, "imail", "im");
  importer.SetStartTime(start);
  RunPass(importer);
  std::map<std::string, int> archived;
  int unknown = 0;
  for (const ImportedEmail& email : Imported()) {
    std::string raw = email.raw;
    if (expected.count(raw) == 0 && !raw.empty() && raw.back() == '\n') raw.pop_back();
    archived[raw]++;
    if (expected.count(raw) == 0 && unknown++ < 5) ADD_FAILURE() << "not listed by mailbox.mbox: " << raw.substr(0, 80);
  }
  EXPECT_EQ(unknown, 0);
  EXPECT_EQ(archived.size(), expected.size());
  EXPECT_TRUE(archived == expected) << "some mails were archived more or less often than mailbox.mbox lists them";
}

// The import store filling up in the middle of an .mbx file keeps the mailbox's progress:
// the next pass takes the messages from where the last finished pass left off, never the
// whole file again.
TEST_F(FileStoreImporterTest, IMailKeepsItsProgressWhenTheStoreFills) {
  auto message = [](const std::string& subject, const std::string& date) {
    return "From ann@outside.example " + date + "\r\nSubject: " + subject + "\r\n\r\nBody.\r\n";
  };
  std::string mbx = message("A", "Mon Jan 05 10:00:00 2026") + message("B", "Tue Jan 06 10:00:00 2026");
  Write("im/bob/main.mbx", mbx);
  auto pass = [&](int32_t itemLimit) {
    CIMailImporter importer;
    importer.itemLimit = itemLimit;
    Configure(importer, "imail", "im");
    AgeStateFiles(importer);
    RunPass(importer);
  };
  pass(kImportItemLimit);
  // Later mail; the Input store refuses it, so that the import store fills after one.
  mbx += message("C", "Fri Jan 01 10:00:00 2027") + message("D", "Sat Jan 02 10:00:00 2027") +
         message("E", "Sun Jan 03 10:00:00 2027");
  Write("im/bob/main.mbx", mbx);
  target.refuseMoves = 1;
  pass(1);
  target.refuseMoves = 0;
  pass(kImportItemLimit);
  std::map<std::string, int> counts;
  for (const std::string& subject : Subjects()) counts[subject]++;
  // C waited in the import store and is taken once more; the Input store's receiver keeps
  // one copy per Message-ID.
  EXPECT_EQ(counts["A"], 1);
  EXPECT_EQ(counts["B"], 1);
  for (const char* later : {"C", "D", "E"}) EXPECT_GE(counts[later], 1) << later;
}

}  // namespace
