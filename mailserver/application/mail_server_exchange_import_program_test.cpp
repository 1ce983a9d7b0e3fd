// The archiver's "exchange" source in the running mail server, archiving into the real
// kovra beside it. Exchange is forced present; its organisation is an Exchange 2003 tree
// served by slapd (the journal goes to journal@, jane@ has a mailbox), and the mailboxes
// of the Maildir++ stand-in (data/exchange/<domain>/<local>/) are filled by Dovecot's
// doveadm: the journal with journal reports made by Python's email package, jane's
// Inbox and a sub-folder with mail older than the journal and one newer message. Every
// journaled message and every older mailbox message is in kovra once, a journaled one
// with the envelope its report carried; the newer mailbox message is not archived.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "mailserver/application/testing/kovra_beside.h"
#include "mailserver/application/testing/kovra_program_test.h"
#include "mailserver/archive/archive_retrieval.h"
#include "mailserver/archive/import/testing/exchange_organisation.h"
#include "shared/platform/testing/run_program.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/platform/testing/test_pki.h"
#include "shared/platform/testing/text_scan.h"
#include "shared/stores/folders/testing/dovecot_peer.h"

namespace {

namespace fs = std::filesystem;

// The journal reports of the Exchange mailbox tests (mailserver/exchange/testdata), found
// from the source tree's MIME test data.
std::string JournalReportsScript() {
  return (fs::path(QZV_MIME_TESTDATA) / "../../../../mailserver/exchange/testdata/journal_reports.py")
      .lexically_normal()
      .string();
}

std::string MessageId(const std::string& message) {
  std::smatch found;
  static const std::regex id("(^|\n)Message-ID:[ \t]*<([^>\r\n]*)>", std::regex::icase);
  return std::regex_search(message, found, id) ? found[2].str() : "";
}

// An e-mail kovra holds: its envelope.
struct Envelope {
  std::string sender;
  int32_t recipients = 0;
};

class ExchangeImportProgramTest : public KovraProgramTest {
 protected:
  // The Exchange 2003 organisation of the importer's unit tests with envelope journaling on.
  bool StartOrganisation() { return organisation.Start() && organisation.SetHeuristics(512); }

  // A Dovecot Maildir++ that is the stand-in's mailbox <local>@example.test.
  std::unique_ptr<DovecotPeer> Mailbox(const std::string& local) {
    auto dovecot = std::make_unique<DovecotPeer>(base.Join("dovecot-" + local), false, "maildir");
    if (!dovecot->Problem().empty()) return dovecot;
    dovecot->Doveadm({"mailbox", "create", "INBOX"});
    fs::create_directories(program.Path("data/exchange/example.test"));
    fs::create_symlink(dovecot->MailFolder(), program.Path("data/exchange/example.test/" + local));
    return dovecot;
  }
  static void Save(const DovecotPeer& dovecot, const std::string& folder, const std::string& file) {
    dovecot.GiveToPeer(file);
    const ProgramRun run = dovecot.Doveadm({"save", "-m", folder}, false, 60000, file);
    ASSERT_EQ(run.exitCode, 0) << run.errors;
  }
  // Every file of a Maildir++ (its folders too) received `age` seconds earlier than now.
  static void MakeOlder(const std::string& maildir, int age) {
    const auto then = fs::file_time_type::clock::now() - std::chrono::seconds(age);
    for (const auto& entry : fs::recursive_directory_iterator(maildir)) {
      const std::string parent = entry.path().parent_path().filename().string();
      if (entry.is_regular_file() && (parent == "cur" || parent == "new")) fs::last_write_time(entry.path(), then);
    }
  }

  ScopedTestFolder base;
  ExchangeOrganisation organisation;
};

TEST_F(ExchangeImportProgramTest, JournalAndOlderMailboxMailAreArchivedOnce) {
  ASSERT_TRUE(StartOrganisation()) << organisation.Failure();
  const std::string made = base.Join("made/");
  fs::create_directories(made);
  const ProgramRun reports = RunProgram({"python3", JournalReportsScript(), made});
  ASSERT_EQ(reports.exitCode, 0) << reports.errors;

  std::unique_ptr<DovecotPeer> journal = Mailbox("journal");
  ASSERT_EQ(journal->Problem(), "");
  std::unique_ptr<DovecotPeer> jane = Mailbox("jane");
  ASSERT_EQ(jane->Problem(), "");
  ASSERT_EQ(jane->Doveadm({"mailbox", "create", "INBOX.Projects"}).exitCode, 0);

  // jane's older mail, then the journal, then jane's newer mail.
  std::set<std::string> older;
  for (const char* folder : {"INBOX", "INBOX.Projects", "INBOX"}) {
    const std::string id = "old" + std::to_string(older.size()) + "@outside.example";
    const std::string file = base.Join(id + ".eml");
    ASSERT_TRUE(WriteTestFile(file, "From: ann@outside.example\nTo: jane@example.test\nSubject: old mail\nMessage-ID: <" +
                                        id + ">\nDate: Tue, 15 Dec 2026 10:00:00 +0000\n\nBody.\n"));
    Save(*jane, folder, file);
    older.insert(id);
  }
  MakeOlder(jane->MailFolder(), 90000);
  std::map<std::string, std::string> senders;  // journaled Message-ID -> envelope sender
  std::istringstream names(ReadTestFile(made + "cases"));
  for (std::string name; std::getline(names, name);) {
    Save(*journal, "INBOX", made + name + ".eml");
    if (!fs::exists(made + name + ".expected")) continue;
    const std::string id = ReadTestFile(made + name + ".id");
    if (id.empty()) {
      older.insert(MessageId(ReadTestFile(made + name + ".expected")));  // an ordinary message
    } else {
      senders[id] = ReadTestFile(made + name + ".sender");
    }
  }
  ASSERT_GE(senders.size(), 3U);
  MakeOlder(journal->MailFolder(), 5000);
  const std::string newer = base.Join("newer.eml");
  ASSERT_TRUE(WriteTestFile(newer, "From: ann@outside.example\nTo: jane@example.test\nSubject: new mail\n"
                                   "Message-ID: <new@outside.example>\n\nBody.\n"));
  Save(*jane, "INBOX", newer);

  ASSERT_TRUE(WriteTestFile(
      program.Path("brindlowtarlen.cfg"),
      "[Default]\r\nExchangeForcePresent=yes\r\n[SMTPServer]\r\nport=" + std::to_string(program.SMTPPort()) +
          "\r\ndomains=example.test\r\n[SMTPSender]\r\nmainswitch=no\r\n" +
          ArchiverSettings(program, kovraAdminPort,
                           "loglevel=Debug\r\nlogflushsize=0\r\nnice=0\r\ncontinuous=yes\r\nradioexchange=exchange\r\n") +
          "[Users]\r\nuserimportmachine=" + organisation.Machine() + "\r\nuserimportadmin=" + kSlapdAdminDN +
          "\r\nuserimportadminpass=" + kSlapdAdminPassword + "\r\ndirectorytransport=starttls\r\ndirectorycafile=" +
          GetTestPki().caCertificate + "\r\n[Service]\r\nport=" + std::to_string(program.AdminPort()) +
          "\r\nhost=127.0.0.1\r\n"));
  StartProgram();

  // Every e-mail in kovra by its Message-ID, with its envelope.
  std::map<std::string, std::vector<Envelope>> archived;
  const auto fetchAll = [&] {
    archived.clear();
    const std::string reply = QueryEveryArchived();
    for (const std::string& result : StartTags(reply, "result")) {
      const std::string ref = TagAttribute(result, "ref");
      if (ref.empty()) continue;
      ArchivedEmail email;
      if (FetchArchivedEmail("127.0.0.1", program.QueryPort(), ref.c_str(), email) != 1) return false;
      const std::string stored(email.message.GetTextOrEmpty(), static_cast<size_t>(email.message.GetLength()));
      archived[MessageId(stored)].push_back({email.sender.GetTextOrEmpty(), email.recipients.GetCount()});
    }
    return archived.size() >= senders.size() + older.size();
  };
  EXPECT_TRUE(WaitFor(fetchAll, kIndexSeconds)) << archived.size() << " archived\n" << ArchiverLog();
  for (const auto& [id, sender] : senders) {
    ASSERT_EQ(archived[id].size(), 1U) << id;
    EXPECT_EQ(archived[id][0].sender, sender) << id;
    EXPECT_GT(archived[id][0].recipients, 0) << id;
  }
  for (const std::string& id : older) EXPECT_EQ(archived[id].size(), 1U) << id;
  EXPECT_EQ(archived.count("new@outside.example"), 0U);
  EXPECT_EQ(archived.size(), senders.size() + older.size());
}

}  // namespace
