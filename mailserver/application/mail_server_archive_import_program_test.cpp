// The archiver's Maildir import in the running mail server, archiving into the real kovra
// beside it. A Maildir written by a private Dovecot (doveadm save, an IMAP session that
// takes the mail it sees from "new" into "cur", then more mail left in "new"), imported
// with "archiver:radioexchange" maildir and "archiver:maildirnew" on: every message is in
// kovra once, emlget gives the file's bytes with its line ends made CR LF (lines of dots
// unchanged; the import source header added where the importer found a sender), and
// neither "tmp" nor files beside the folders are taken. A Maildir of 3,000 messages
// imported while the mail server is killed (SIGKILL) 20 times: afterwards every message
// is in kovra once and every state file of the importer reads back whole.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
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
#include "shared/application/testing/program_under_test.h"
#include "shared/platform/service_manager.h"
#include "shared/platform/testing/run_program.h"
#include "shared/stores/folders/testing/dovecot_peer.h"

namespace {

constexpr int kIndexSeconds = 300;

// A message named `name` (its subject, and its Message-ID with a domain), LF line ends,
// a line of two dots and a word with two dots in its body.
std::string Message(const std::string& name, const std::string& extraHeaders = "") {
  return extraHeaders + "From: ann@example.org\nTo: bob@site.example\nSubject: " + name + "\nMessage-ID: <" + name +
         "@site.example>\nDate: Tue, 15 Dec 2026 10:00:00 +0000\n\nFirst line.\n..\nsee a..b\nlast\n";
}

class ArchiveImportProgramTest : public KovraProgramTest {
 protected:
  // The archiver imports the Maildirs below `folder`, with "new" and without pauses.
  void WriteSettings(const std::string& folder) {
    ASSERT_TRUE(WriteTestFile(
        program.Path("brindlowtarlen.cfg"),
        "[SMTPServer]\r\nport=" + std::to_string(program.SMTPPort()) +
            "\r\ndomains=site.example\r\n[SMTPSender]\r\nmainswitch=no\r\n" +
            ArchiverSettings(program, kovraAdminPort,
                             "nice=0\r\nradioexchange=maildir\r\nmaildirnew=yes\r\nmaildirfolders=" + folder + "\r\n") +
            "[Service]\r\nport=" + std::to_string(program.AdminPort()) + "\r\nhost=127.0.0.1\r\n"));
  }

  // Every e-mail in kovra's index: its subject with the references of its records.
  std::map<std::string, std::vector<std::string>> Archived() {
    std::map<std::string, std::vector<std::string>> found;
    const std::string reply = QueryEveryArchived();
    const std::regex result("<result [^>]*>");
    const std::regex subject(" subject=\"([^\"]*)\"");
    const std::regex ref(" ref=\"([^\"]*)\"");
    for (std::sregex_iterator it(reply.begin(), reply.end(), result), end; it != end; ++it) {
      const std::string tag = it->str();
      std::smatch subjectMatch;
      std::smatch refMatch;
      if (std::regex_search(tag, subjectMatch, subject) && std::regex_search(tag, refMatch, ref)) {
        found[subjectMatch[1].str()].push_back(refMatch[1].str());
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
    ArchivedEmail email;
    ASSERT_EQ(FetchArchivedEmail("127.0.0.1", program.QueryPort(), archived.at(name).front().c_str(), email), 1)
        << name;
    std::string stored(email.message.GetTextOrEmpty(), static_cast<size_t>(email.message.GetLength()));
    // The import source header is there exactly where a sender was found.
    const std::regex sourceLine(std::string(kImportSourceHeader) + "[^\r]*\r\n");
    std::smatch source;
    const bool hasSource = std::regex_search(stored, source, sourceLine);
    EXPECT_EQ(hasSource, name == "inbox-seen") << stored;
    if (hasSource) {
      EXPECT_NE(source.str().find(maildir), std::string::npos) << source.str();
      stored = source.prefix().str() + source.suffix().str();
    }
    EXPECT_EQ(stored, WithCrLf(message)) << name;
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

}  // namespace
