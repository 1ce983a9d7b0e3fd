// The archiver's Maildir import in the running mail server, archiving into the real kovra
// beside it. A Maildir written by a private Dovecot (doveadm save, an IMAP session that
// takes the mail it sees from "new" into "cur", then more mail left in "new"), imported
// with "archiver:radioexchange" maildir and "archiver:maildirnew" on: every message is in
// kovra once, emlget gives the file's bytes with its line ends made CR LF (lines of dots
// unchanged; the import source header added where the importer found a sender), and
// neither "tmp" nor files beside the folders are taken. A Maildir of 3,000 messages
// imported while the mail server is killed (SIGKILL) 20 times: afterwards every message
// is in kovra once and every state file of the importer reads back whole. The server's
// own mailboxes ("brindlow"), filled before the start by the mailbox import from mbox
// files Python's mailbox.mbox wrote: every mail stored before the start time is in kovra
// once with its stored bytes, a mail delivered after it is not, and the start time stays
// through a second start.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "mailserver/application/mail_server_app.h"
#include "mailserver/application/testing/kovra_beside.h"
#include "mailserver/application/testing/kovra_program_test.h"
#include "mailserver/archive/archive_retrieval.h"
#include "mailserver/archive/import/mailbox_importer.h"
#include "mailserver/archive/import/mailbox_state.h"
#include "mailserver/archive/import/server_mailbox_importer.h"
#include "shared/application/testing/program_under_test.h"
#include "shared/platform/service_manager.h"
#include "shared/platform/testing/run_program.h"
#include "shared/platform/testing/text_scan.h"
#include "shared/stores/folders/testing/dovecot_peer.h"
#include "shared/stores/folders/testing/folder_messages.h"
#include "shared/stores/import/mbox_import.h"
#include "shared/stores/mailboxes/mail_root.h"
#include "shared/web/interface/testing/python_script.h"

namespace {

// A message named `name` (its subject, and its Message-ID with a domain), LF line ends,
// a line of two dots and a word with two dots in its body.
std::string Message(const std::string& name, const std::string& extraHeaders = "") {
  return extraHeaders + "From: ann@example.org\nTo: bob@site.example\nSubject: " + name + "\nMessage-ID: <" + name +
         "@site.example>\nDate: Tue, 15 Dec 2026 10:00:00 +0000\n\nFirst line.\n..\nsee a..b\nlast\n";
}

// Writes mbox files with Python's mailbox.mbox: argv[1] the folder, argv[2] the number
// of files, argv[3] the mails per file. File k holds "box<k> mail <n>" with its own
// Message-ID, a body with lines that begin "From "; the first mail of the first file
// carries an attachment above 200 KB.
constexpr char kWriteMboxes[] = R"PY(
import mailbox, sys
from email.message import EmailMessage
from email.utils import formatdate
folder, files, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
for k in range(files):
    box = mailbox.mbox("%s/box%d.mbox" % (folder, k))
    for n in range(count):
        m = EmailMessage()
        m["From"] = "Sender <sender%d@outside.example>" % n
        m["To"] = "user%d@site.example" % k
        m["Subject"] = "box%d mail %d" % (k, n)
        m["Date"] = formatdate(1767261600 + 60 * n)
        m["Message-ID"] = "<box%d-%d@outside.example>" % (k, n)
        m.set_content("Mail %d.\nFrom the start of a line.\n>From a quoted one.\n" % n)
        if k == 0 and n == 0:
            m.add_attachment(bytes(range(256)) * 1000, maintype="application", subtype="octet-stream",
                             filename="big.bin")
        box.add(m)
    box.close()
)PY";

class ArchiveImportProgramTest : public KovraProgramTest {
 protected:
  // The archiver imports the Maildirs below `folder`, with "new" and without pauses.
  void WriteSettings(const std::string& folder) {
    WriteSourceSettings("radioexchange=maildir\r\nmaildirnew=yes\r\nmaildirfolders=" + folder + "\r\n");
  }
  void WriteSourceSettings(const std::string& source) {
    ASSERT_TRUE(WriteTestFile(
        program.Path("brindlowtarlen.cfg"),
        "[SMTPServer]\r\nport=" + std::to_string(program.SMTPPort()) +
            "\r\ndomains=site.example\r\n[SMTPSender]\r\nmainswitch=no\r\n" +
            ArchiverSettings(program, kovraAdminPort, "nice=0\r\n" + source) + "[Service]\r\nport=" +
            std::to_string(program.AdminPort()) + "\r\nhost=127.0.0.1\r\n"));
  }

  // Every e-mail in kovra's index: its subject with the references of its records.
  std::map<std::string, std::vector<std::string>> Archived() {
    std::map<std::string, std::vector<std::string>> found;
    const std::string reply = QueryEveryArchived();
    for (const std::string& tag : StartTags(reply, "result")) {
      if (HasTagAttribute(tag, "subject") && HasTagAttribute(tag, "ref")) {
        found[TagAttribute(tag, "subject")].push_back(TagAttribute(tag, "ref"));
      }
    }
    return found;
  }

  // Waits until kovra holds every named message, then checks that each is there once.
  std::map<std::string, std::vector<std::string>> ExpectArchivedOnce(const std::set<std::string>& names) {
    std::map<std::string, std::vector<std::string>> archived;
    const auto allThere = [&] {
      archived = Archived();
      for (const std::string& name : names) {
        if (archived.count(name) == 0) return false;
      }
      return true;
    };
    EXPECT_TRUE(WaitFor(allThere, kIndexSeconds)) << ArchiverLog();
    size_t missing = 0;
    for (const std::string& name : names) {
      if (archived.count(name) == 0) {
        if (missing++ < 10) ADD_FAILURE() << name << " is not in kovra";
        continue;
      }
      EXPECT_EQ(archived[name].size(), 1U) << name;
    }
    EXPECT_EQ(missing, 0U);
    EXPECT_EQ(archived.size(), names.size()) << "kovra holds messages that were not in the Maildir";
    return archived;
  }

  // The e-mail kovra holds under the reference, its import source header line taken out
  // into `source` ("" without one).
  std::string FetchArchived(const std::string& ref, std::string* source) {
    ArchivedEmail email;
    source->clear();
    if (FetchArchivedEmail("127.0.0.1", program.QueryPort(), ref.c_str(), email) != 1) {
      ADD_FAILURE() << ref << " could not be fetched";
      return "";
    }
    const std::string stored(email.message.GetTextOrEmpty(), static_cast<size_t>(email.message.GetLength()));
    const std::regex sourceLine(std::string(kImportSourceHeader) + "[^\r]*\r\n");
    std::smatch found;
    if (!std::regex_search(stored, found, sourceLine)) return stored;
    *source = found.str();
    return found.prefix().str() + found.suffix().str();
  }
};

TEST_F(ArchiveImportProgramTest, MaildirWrittenByDovecot) {
  ScopedTestFolder base;
  DovecotPeer dovecot(base.Join("dovecot"), false, "maildir");
  ASSERT_EQ(dovecot.Problem(), "");
  ASSERT_EQ(dovecot.Doveadm({"mailbox", "create", "Sent", "Archive", "Archive.2024"}).exitCode, 0);
  std::map<std::string, std::string> written;
  auto save = [&](const std::string& folder, const std::string& name, const std::string& extra = "") {
    written[name] = Message(name, extra);
    const std::string path = base.Join(name + ".eml");
    ASSERT_TRUE(WriteTestFile(path, written[name]));
    dovecot.GiveToPeer(path);
    const ProgramRun run = dovecot.Doveadm({"save", "-m", folder}, false, 60000, path);
    ASSERT_EQ(run.exitCode, 0) << run.errors;
  };
  save("INBOX", "inbox-seen", "Return-Path: <ann@example.org>\nDelivered-To: bob@site.example\n");
  save("INBOX", "inbox-read");
  save("Sent", "sent-one");
  save("Archive.2024", "archive-2024");
  const ProgramRun session = RunProgram(
      {"sh", "-c",
       "printf 'a SELECT INBOX\\r\\nb SELECT Sent\\r\\nc SELECT Archive.2024\\r\\nd LOGOUT\\r\\n' | " +
           dovecot.ImapShellCommand()},
      60000);
  ASSERT_NE(session.output.find("d OK"), std::string::npos) << session.output << session.errors;
  save("INBOX", "inbox-new");
  save("Archive", "archive-new");
  // Neither a message being delivered (tmp) nor a file beside the folders is mail.
  const std::string maildir = dovecot.MailFolder();
  std::filesystem::create_directories(maildir + "/tmp");
  ASSERT_TRUE(WriteTestFile(maildir + "/tmp/1.partial", Message("tmp-never")));
  ASSERT_TRUE(WriteTestFile(maildir + "/stray", Message("root-never")));
  ASSERT_TRUE(std::filesystem::exists(maildir + "/new"));
  ASSERT_FALSE(std::filesystem::is_empty(maildir + "/cur"));

  WriteSettings(base.Join("dovecot/home"));
  StartProgram();
  std::set<std::string> names;
  for (const auto& entry : written) names.insert(entry.first);
  const std::map<std::string, std::vector<std::string>> archived = ExpectArchivedOnce(names);
  for (const auto& [name, message] : written) {
    if (archived.count(name) == 0) continue;
    std::string source;
    const std::string stored = FetchArchived(archived.at(name).front(), &source);
    // The import source header is there exactly where a sender was found.
    EXPECT_EQ(!source.empty(), name == "inbox-seen") << stored;
    if (!source.empty()) {
      EXPECT_NE(source.find(maildir), std::string::npos) << source;
    }
    EXPECT_EQ(stored, LineFeedsToCrLf(message)) << name;
  }
}

TEST_F(ArchiveImportProgramTest, EveryMessageOnceAcrossKills) {
  constexpr int kMessages = 3000;
  constexpr int kKills = 20;
  ScopedTestFolder base;
  // Inbox "cur" and "new", and two Maildir++ folders, one of them nested.
  const char* const folders[] = {"cur", "new", ".Sent/cur", ".INBOX.Archive/cur"};
  std::set<std::string> names;
  for (int number = 0; number < kMessages; number++) {
    const std::string name = "kill-" + std::to_string(number);
    const std::string folder = base.Join("mail/bob/Maildir/") + folders[number % 4] + "/";
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(WriteTestFile(folder + std::to_string(number) + ".M1P1.host", Message(name)));
    names.insert(name);
  }
  WriteSettings(base.Join("mail"));
  StartProgram();
  std::mt19937 random(136);
  for (int kill = 0; kill < kKills && !HasFatalFailure(); kill++) {
    // The importer begins 5 s after the start; the kill comes while it works.
    std::this_thread::sleep_for(std::chrono::milliseconds(5000 + random() % 4000));
    program.Signal(SIGKILL);
    ChildExit exit;
    ASSERT_TRUE(program.WaitForExit(&exit, 30000));
    StartProgram();
  }
  ASSERT_FALSE(HasFatalFailure());
  ExpectArchivedOnce(names);
  // The state file reads back whole: the time field and a "<folder>:<seconds>" line for
  // each folder (written once the last start finished the mailbox).
  const std::string stateFolder = program.Path("data/maildir");
  std::set<std::string> folderNames;
  const auto stateWhole = [&] {
    folderNames.clear();
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(stateFolder, error)) {
      const std::string content = ReadTestFile(entry.path());
      if (content.size() < 4) return false;
      const std::string text = content.substr(4);
      for (size_t start = 0; start < text.size();) {
        const size_t end = std::min(text.find('\n', start), text.size());
        const std::string line = text.substr(start, end - start);
        if (!std::regex_match(line, std::regex("[^:]+:[0-9]+"))) return false;
        folderNames.insert(line.substr(0, line.find(':')));
        start = end + 1;
      }
    }
    return !error;
  };
  EXPECT_TRUE(WaitFor([&] { return stateWhole() && folderNames.size() == 3; }, 60));
  EXPECT_EQ(folderNames, (std::set<std::string>{"Inbox", "Sent Items", "INBOX/Archive"}));
}

TEST_F(ArchiveImportProgramTest, ServerMailboxesFilledFromMboxFiles) {
  constexpr int kUsers = 5;
  constexpr int kPerUser = 100;
  ScopedTestFolder base;
  std::string output;
  ASSERT_TRUE(RunPythonScript(kWriteMboxes, {base.Path(), std::to_string(kUsers), std::to_string(kPerUser)}, &output))
      << output;
  const std::string rootFolder = program.Path(kDefaultMailRoot);
  auto deliver = [&](int user, const std::string& mbox) {
    CMboxImport source;
    ASSERT_EQ(source.Open(mbox.c_str()), 0);
    const std::string address = "user" + std::to_string(user) + "@site.example";
    ASSERT_GT(CMailRoot::DeliverToMailbox(rootFolder.c_str(), address.c_str(), source, 0, nullptr), 0);
  };
  for (int user = 0; user < kUsers; user++) deliver(user, base.Join("box" + std::to_string(user) + ".mbox"));
  // What the mailboxes hold, by subject.
  std::map<std::string, std::string> stored;
  {
    CMailRoot root;
    ASSERT_EQ(root.Open(rootFolder.c_str()), 0);
    for (int user = 0; user < kUsers; user++) {
      CMailbox* mailbox = root.FindMailbox(("user" + std::to_string(user) + "@site.example").c_str());
      ASSERT_NE(mailbox, nullptr);
      CMailFolder* inbox = mailbox->GetInbox();
      ASSERT_NE(inbox, nullptr);
      ASSERT_EQ(inbox->GetCount(), kPerUser);
      for (int32_t number = 1; number <= inbox->GetCount(); number++) {
        const std::string text = ReadBack(*inbox, inbox->GetUID(number));
        const size_t at = text.find("Subject: ");
        ASSERT_NE(at, std::string::npos) << text.substr(0, 200);
        stored[text.substr(at + 9, text.find('\r', at) - at - 9)] = text;
      }
    }
    root.CloseAll();
  }
  ASSERT_EQ(stored.size(), static_cast<size_t>(kUsers * kPerUser));
  ASSERT_GT(stored["box0 mail 0"].size(), 200000U);

  // Archiving of the mailboxes began at T, after those deliveries and before the start;
  // one more mail comes into an Inbox after T.
  const TimeValue startTime = std::time(nullptr) + 1;
  const std::string stateFolder = program.Path(std::string("data/") + kServerImportDataName + "/");
  {
    std::filesystem::create_directories(stateFolder);
    CMailboxState started;
    started.Load(stateFolder.c_str(), kServerImportStartedName);
    started.lastImportTime = startTime;
    ASSERT_TRUE(started.Save());
  }
  ASSERT_TRUE(WaitFor([&] { return std::time(nullptr) >= startTime; }, 10));
  ASSERT_TRUE(WriteTestFile(base.Join("late.mbox"), "From late@outside.example Thu Jan  1 10:00:00 2026\n"
                                                    "Subject: late mail\nMessage-ID: <late@outside.example>\n\n"
                                                    "After the start.\n"));
  deliver(0, base.Join("late.mbox"));

  WriteSourceSettings("radioexchange=brindlow\r\n");
  StartProgram();
  std::set<std::string> names;
  for (const auto& entry : stored) names.insert(entry.first);
  const std::map<std::string, std::vector<std::string>> archived = ExpectArchivedOnce(names);
  EXPECT_EQ(archived.count("late mail"), 0U) << "mail delivered after the start time was archived";
  int wrong = 0;
  for (const auto& [name, text] : stored) {
    if (archived.count(name) == 0 || wrong >= 5) continue;
    std::string source;
    const std::string fetched = FetchArchived(archived.at(name).front(), &source);
    EXPECT_NE(source.find("user"), std::string::npos) << name << ": the import source names the mailbox";
    if (fetched != text) {
      wrong++;
      ADD_FAILURE() << name << ": " << fetched.size() << " bytes for " << text.size() << "\n" << fetched.substr(0, 300);
    }
  }
  EXPECT_EQ(wrong, 0);

  // A second start configures the importer again: the start time stays.
  program.Signal(SIGTERM);
  ChildExit exit;
  ASSERT_TRUE(program.WaitForExit(&exit, 60000));
  StartProgram();
  CMailboxState started;
  ASSERT_EQ(started.Load(stateFolder.c_str(), kServerImportStartedName), 1);
  EXPECT_EQ(started.lastImportTime, startTime);
}

}  // namespace
