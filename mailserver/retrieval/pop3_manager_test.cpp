// The downloader's manager on its own: accounts loaded from the shipped schema's
// settings, the order in which due accounts are queued, and who receives a downloaded
// message (catch-all domains, rewriting, routes, local recipients, sender), each message
// written as the connection writes it and read back from the In store. User accounts
// follow the user database: those there at the start, and a change in a sync's second.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include <string>
#include <vector>

#include "mailserver/app/local_destination_index.h"
#include "mailserver/retrieval/pop3_client.h"
#include "mailserver/retrieval/pop3_job.h"
#include "mailserver/retrieval/pop3_manager.h"
#include "mailserver/retrieval/wildcard_name_table.h"
#include "shared/app/components/service_result_codes.h"
#include "shared/app/config/config.h"
#include "shared/base/ciphers/installation_key_pair.h"
#include "shared/base/strings/xstr.h"
#include "shared/platform/testing/scoped_current_folder.h"
#include "shared/stores/testing/store_fixture.h"
#include "shared/base/time/cached_clock.h"
#include "shared/storage/xml/xml_document.h"
#include "shared/users/user.h"
#include "shared/users/user_database.h"

namespace {

TEST(WildcardNameTableTest, ExactNamesFirstThenWildcardsInTheirOrder) {
  CWildcardNameTable table(16);
  const auto targets = [](const char* text) {
    auto list = std::make_unique<CSZList>();
    list->Add(text);
    return list;
  };
  table.Add("*@example.org", targets("wild-first"));
  table.Add("Boss@Example.org", targets("exact"));
  table.Add("b*@example.org", targets("wild-second"));
  table.Add("sales", targets("plain"));
  const struct {
    const char* name;
    const char* target;  // null: no entry
  } cases[] = {
      {"boss@EXAMPLE.org", "exact"},        // exact beats an earlier wildcard, any case
      {"bob@example.org", "wild-first"},    // the first wildcard added wins
      {"ann@example.org", "wild-first"},
      {"sales", "plain"},
      {"salesman", nullptr},                // a plain pattern is no prefix
      {"ann@example.com", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    CWildcardNameEntry* entry = table.Find(c.name);
    if (c.target == nullptr) {
      EXPECT_EQ(entry, nullptr) << c.name;
    } else {
      ASSERT_NE(entry, nullptr) << c.name;
      EXPECT_STREQ(entry->targets->GetAt(0), c.target) << c.name;
    }
  }
  EXPECT_EQ(table.GetCount(), 4);
}

class POP3ManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterEmailObjectType();
    CStr error;
    ASSERT_EQ(schema.Load(QZV_BRINDLOWTARLEN_SCHEMA, &error), 0) << error.GetTextOrEmpty();
    index.SetPath(folder.Join("index.db").c_str());
    recv.SetNameAndFolder("Recv Store", folder.Join("recv").c_str(), 0, -1);
    in.SetNameAndFolder("In Store", folder.Join("in").c_str(), 0, -1);
    manager = std::make_unique<CPOP3Manager>();
    manager->SetContext(nullptr, &recv, &in, nullptr);
    manager->SetRecipientRegistry(&destinations);
  }

  void Configure(const std::string& settings) {
    config = std::make_unique<CConfig>();
    config->SetText(("[POP3Reader]\n" + settings).c_str());
    ASSERT_EQ(manager->Configure(*config, schema.root.get()), 1);
  }

  // The message as a POP3 connection hands it over: written into the manager's record.
  int32_t Deliver(const char* account, const std::string& message) {
    const std::string name = "POP3test" + std::to_string(++delivered);
    std::unique_ptr<CByteStream> stream = manager->GetStoreRecord(name.c_str());
    if (stream == nullptr) return -100;
    stream->Write(static_cast<int32_t>(message.size()), message.data());
    CPOP3Job job(manager.get(), account, nullptr);
    CEmlUIDMsg entry(nullptr);
    entry.SetUid(name.c_str());
    return job.DeliverMessage("INBOX", &entry, name.c_str(), stream, "", "");
  }

  // Recipients and sender of the e-mails in the In store, each "sender > r1, r2".
  std::vector<std::string> Arrived() {
    std::vector<std::string> found;
    CEmailStore reader("", 0, &index);
    reader.SetNameAndFolder("In Store", folder.Join("in").c_str(), 0, -1);
    for (auto email = reader.GetFirstEmail(); email != nullptr; email = reader.GetNextEmail()) {
      const char* sender = email->GetSenderAddress();
      std::string line = std::string(sender != nullptr ? sender : "") + " >";
      for (int32_t at = 0; at < email->GetRecipientCount(); at++) {
        line += std::string(at == 0 ? " " : ", ") + email->GetRecipient(at);
      }
      found.push_back(line);
    }
    return found;
  }

  ScopedTestFolder folder;
  ScopedCurrentFolder inFolder{folder.Path()};
  CXMLDocument schema;
  CEmailStoreIndex index;
  CEmailStore recv{"", 0, &index};
  CEmailStore in{"", 0, &index};
  CLocalDestinationIndex destinations;
  std::unique_ptr<CConfig> config;
  std::unique_ptr<CPOP3Manager> manager;
  int delivered = 0;
};

// One system account downloading for the addresses of example.org.
std::string CatchAll(const std::string& extra) {
  return "account0_enable=yes\naccount0_email=box@example.org\naccount0_radiocatchall=catchall\n"
         "account0_name=box\naccount0_server=pop.example.net\n" + extra;
}

TEST_F(POP3ManagerTest, RecipientsOfDownloadedMessages) {
  const std::string message =
      "Return-Path: <sender@far.test>\r\nFrom: Far <sender@far.test>\r\nTo: Ann <ann@example.org>\r\nX-Rcpt: <ann@example.org>\r\n"
      "Cc: bob@other.test; \"Doe, Jo\" <jo@example.org>\r\nBcc: hidden@example.org\r\nSubject: invoice 7\r\n\r\nbody\r\n";
  const struct {
    const char* settings;
    const char* arrived;  // null: no recipient, nothing arrives
  } cases[] = {
      // Only the catch-all domain's addresses of To, Cc and Bcc (in that order, by domain).
      {"account0_domain=example.org\n", "sender@far.test > ann@example.org, jo@example.org, hidden@example.org"},
      {"account0_domain=*\n",
       "sender@far.test > ann@example.org, jo@example.org, hidden@example.org, bob@other.test"},
      // The local part at another domain, by "*@" and by the template alike.
      {"account0_domain=example.org\naccount0_recipient=*@inside.test\n",
       "sender@far.test > ann@inside.test, jo@inside.test, hidden@inside.test"},
      {"account0_domain=example.org\naccount0_recipient=<localpart>@inside.test\n",
       "sender@far.test > ann@inside.test, jo@inside.test, hidden@inside.test"},
      // A recipient route replaces its candidate; a subject route adds for every candidate.
      {"account0_domain=example.org\naccount0_usetoccbcc=no\naccount0_headerfield=X-Rcpt\n"
       "account0_recipientroutes=ann@example.org:desk@inside.test\n",
       "sender@far.test > desk@inside.test"},
      {"account0_domain=example.org\naccount0_usetoccbcc=no\naccount0_headerfield=X-Rcpt\n"
       "account0_subjectroutes=invoice*:billing@inside.test\n",
       "sender@far.test > billing@inside.test"},
      // Only listed local recipients stay; none left: the unresolved address.
      {"account0_domain=example.org\naccount0_userrestrictrecipient=yes\n",
       "sender@far.test > jo@example.org"},
      {"account0_domain=example.org\naccount0_userrestrictrecipient=yes\naccount0_usetoccbcc=no\n"
       "account0_usedeliveredto=yes\naccount0_unresolvedforwardto=postmaster@inside.test\n",
       "sender@far.test > postmaster@inside.test"},
      {"account0_domain=nowhere.test\n", nullptr},
      // Forced sender; "NONE" is the null sender.
      {"account0_domain=example.org\naccount0_usetoccbcc=no\naccount0_headerfield=X-Rcpt\naccount0_sender=fixed@inside.test\n"
       "account0_senderforce=yes\n",
       "fixed@inside.test > ann@example.org"},
      {"account0_domain=example.org\naccount0_usetoccbcc=no\naccount0_headerfield=X-Rcpt\naccount0_sender=NONE\n"
       "account0_senderforce=yes\n",
       " > ann@example.org"},
  };
  destinations.Add("jo@example.org", kDestinationUser);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    for (const std::string& name : StoreFolderFiles(folder.Join("in"))) {
      std::filesystem::remove(folder.Join("in/" + name));
    }
    Configure(CatchAll(c.settings));
    ASSERT_NE(manager->FindAccount("box@example.org"), nullptr);
    const int32_t result = Deliver("box@example.org", message);
    if (c.arrived == nullptr) {
      EXPECT_EQ(result, kEmlNoLocalRecipient);
      EXPECT_TRUE(Arrived().empty());
    } else {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(Arrived(), std::vector<std::string>{c.arrived});
    }
    // Nothing is left behind in the Recv folder, delivered or not.
    EXPECT_TRUE(StoreFolderFiles(folder.Join("recv")).empty());
  }
}

TEST_F(POP3ManagerTest, SenderWithoutReturnPathOrFromAndTheFixedRecipient) {
  Configure(
      "account0_enable=yes\naccount0_email=me@example.org\naccount0_name=me\naccount0_server=pop.example.net\n"
      "account1_enable=yes\naccount1_email=team@example.org\naccount1_recipient=a@example.org, b@example.org\n"
      "account1_name=team\naccount1_server=pop.example.net\n");
  EXPECT_EQ(Deliver("me@example.org", "Subject: no sender\r\n\r\nbody\r\n"), 0);
  EXPECT_EQ(Deliver("team@example.org", "From: x@far.test\r\nTo: y@far.test\r\n\r\nbody\r\n"), 0);
  std::vector<std::string> arrived = Arrived();
  std::sort(arrived.begin(), arrived.end());
  EXPECT_EQ(arrived, (std::vector<std::string>{"POP3_me@example.org > me@example.org",
                                               "x@far.test > a@example.org, b@example.org"}));
}

TEST_F(POP3ManagerTest, AccountsFromTheSettings) {
  Configure(
      "port=995\n"
      "account0_enable=yes\naccount0_email=one@example.org\naccount0_name=one\naccount0_server=Pop.Example.net\n"
      "account0_useapop=yes\naccount0_password=secret\n"
      // The same login at the same server (any case) collapses into the first object.
      "account1_enable=yes\naccount1_email=again@example.org\naccount1_name=one\naccount1_server=pop.example.NET\n"
      "account2_enable=yes\naccount2_email=*@catch.test\naccount2_name=catch\naccount2_server=pop.gmail.com\n"
      "account2_useapop=yes\naccount2_port=110\naccount2_prot=imap\n"
      // Nothing at index 3: index 4 is never read.
      "account4_enable=yes\naccount4_email=late@example.org\naccount4_name=late\naccount4_server=x\n");
  ASSERT_EQ(manager->accounts.size(), 2u);
  CPOP3Account* first = manager->FindAccount("again@example.org");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->endpoint.port, 995);  // the reader's port stands in for 0
  EXPECT_EQ(first->login.mechanisms, 0);  // the later settings hold: no APOP
  CPOP3Account* catchAll = manager->FindAccount("*@catch.test");
  ASSERT_NE(catchAll, nullptr);
  EXPECT_TRUE(catchAll->catchAll);
  ASSERT_EQ(catchAll->domains.GetCount(), 1);
  EXPECT_STREQ(catchAll->domains.GetAt(0), "catch.test");
  EXPECT_EQ(catchAll->protocol, kImapProtocol);
  EXPECT_EQ(catchAll->login.mechanisms, 0);  // no APOP at the provider that refuses it
  EXPECT_EQ(manager->FindAccount("late@example.org"), nullptr);
}

TEST_F(POP3ManagerTest, AReloadMakesAnAccountDueOnlyWhenSomethingThatMattersChanged) {
  const std::string base =
      "account0_enable=yes\naccount0_email=me@example.org\naccount0_name=me\naccount0_server=pop.example.net\n";
  Configure(base);
  CPOP3Account* account = manager->FindAccount("me@example.org");
  ASSERT_NE(account, nullptr);
  EXPECT_EQ(account->lastCheck, 0);  // new: due at once
  account->MarkChecked(GetCachedTime(), false);  // its UID file now records the check
  Configure(base + "account0_schedule=5\naccount0_action=Delete\n");
  account = manager->FindAccount("me@example.org");
  EXPECT_GT(account->lastCheck, 0);
  EXPECT_EQ(account->checkInterval, 300);
  EXPECT_EQ(account->action, kAccountDelete);
  Configure(base + "account0_schedule=5\naccount0_action=Delete\naccount0_removeto=yes\n");
  EXPECT_EQ(manager->FindAccount("me@example.org")->lastCheck, 0);
}

TEST_F(POP3ManagerTest, DueAccountsAreQueuedOnePerOfferInOrder) {
  std::string settings;
  for (int at = 0; at < 3; at++) {
    const std::string n = std::to_string(at);
    settings += "account" + n + "_enable=yes\naccount" + n + "_email=u" + n + "@example.org\naccount" + n +
                "_name=u" + n + "\naccount" + n + "_server=pop.example.net\n";
  }
  Configure(settings);
  const TimeValue now = GetCachedTime();
  std::vector<std::string> queued;
  for (int offer = 0; offer < 4; offer++) {
    const bool did = manager->QueueNextDueAccount(now);
    EXPECT_EQ(did, offer < 3) << offer;
  }
  for (CEmlJob* job = manager->GetPOP3Client().GetJobList().pending.head; job != nullptr; job = job->next) {
    queued.push_back(job->accountUid.GetTextOrEmpty());
  }
  EXPECT_EQ(queued, (std::vector<std::string>{"u0@example.org", "u1@example.org", "u2@example.org"}));
  // Busy accounts are not queued again; an account removed while busy stays until its job ended.
  EXPECT_FALSE(manager->QueueNextDueAccount(now));
  EXPECT_TRUE(manager->FindAccount("u1@example.org")->IsBusy());
  Configure(settings.substr(0, settings.find("account1_")));
  EXPECT_TRUE(manager->FindAccount("u1@example.org")->removeMark);
  EXPECT_FALSE(manager->IsAccountActive("u1@example.org", nullptr));
}

TEST_F(POP3ManagerTest, AFailureAlertsOnceButIsLoggedEveryTime) {
  Configure("account0_enable=yes\naccount0_email=me@example.org\naccount0_name=me\naccount0_server=x\n");
  CPOP3Account* account = manager->FindAccount("me@example.org");
  ASSERT_NE(account, nullptr);
  manager->SendErrorAlerts(account, -27, "Authentication failed");
  EXPECT_FALSE(account->alertSent);  // no alerts asked for
  Configure(
      "erroradmin=yes\naccount0_enable=yes\naccount0_email=me@example.org\naccount0_name=me\naccount0_server=x\n");
  account = manager->FindAccount("me@example.org");
  account->busy = true;
  manager->SendErrorAlerts(account, -27, "Authentication failed");
  EXPECT_TRUE(account->alertSent);
  EXPECT_FALSE(account->busy);
  EXPECT_GT(account->lastCheck, 0);
}

// An account that exports every downloaded message into "out/" (and forwards it unless
// the extra settings say otherwise).
std::string Exporting(const std::string& extra) {
  return "account0_enable=yes\naccount0_email=me@example.org\naccount0_name=me\naccount0_server=x\n"
         "account0_outfile=yes\naccount0_outfilefolder=out\n" + extra;
}

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

TEST_F(POP3ManagerTest, ExportedMessagesAreNamedByTheirTemplate) {
  const struct {
    const char* settings;
    const char* subject;
    std::set<std::string> files;  // in "out/" after two deliveries
    size_t arrived;               // e-mails in the In store
  } cases[] = {
      {"account0_outfilename=<subject>\n", "Report", {"Report.eml", "Report(0).eml"}, 2},
      // An empty template gives the generic name; the Text format its own extension.
      {"account0_outfileformat=Text\n", "Report", {"email.txt", "email(0).txt"}, 2},
      // Cut to the longest name before the extension is added.
      {"account0_outfilename=<subject>-<sndr>\naccount0_outfilenamelen=3\n", "Report", {"Rep.eml", "Rep(0).eml"}, 2},
      // A subject can neither leave the folder nor name a sub-folder.
      {"account0_outfilename=<subject>\n", "../../escape", {".._.._escape.eml", ".._.._escape(0).eml"}, 2},
      // Exported only: nothing goes into the pipeline.
      {"account0_outfilename=<subject>\naccount0_outfwd=no\n", "Report", {"Report.eml", "Report(0).eml"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    std::filesystem::remove_all(folder.Join("out"));
    for (const std::string& name : StoreFolderFiles(folder.Join("in"))) {
      std::filesystem::remove(folder.Join("in/" + name));
    }
    Configure(Exporting(c.settings));
    const std::string message = std::string("From: a@far.test\r\nSubject: ") + c.subject + "\r\n\r\nthe body\r\n";
    EXPECT_EQ(Deliver("me@example.org", message), 0);
    EXPECT_EQ(Deliver("me@example.org", message), 0);
    EXPECT_EQ(StoreFolderFiles(folder.Join("out")), c.files);
    EXPECT_EQ(Arrived().size(), c.arrived);
    EXPECT_TRUE(StoreFolderFiles(folder.Join("recv")).empty());
  }
  EXPECT_FALSE(std::filesystem::exists(folder.Join("escape.eml")));
}

TEST_F(POP3ManagerTest, ExportFormats) {
  Configure(Exporting("account0_outfilename=whole\naccount0_outfileformat=EML\n"));
  const std::string message = "From: a@far.test\r\nSubject: Hello\r\n\r\nthe body\r\n";
  ASSERT_EQ(Deliver("me@example.org", message), 0);
  const std::string whole = ReadFile(folder.Join("out/whole.eml"));
  EXPECT_EQ(whole.rfind("X-Sender: a@far.test\r\nX-RcptTo: me@example.org\r\n", 0), 0u) << whole;
  EXPECT_NE(whole.find("Subject: Hello\r\n"), std::string::npos);
  EXPECT_NE(whole.find("the body"), std::string::npos);
  Configure(Exporting("account0_outfilename=summary\naccount0_outfileformat=Text\n"));
  ASSERT_EQ(Deliver("me@example.org", message), 0);
  const std::string summary = ReadFile(folder.Join("out/summary.txt"));
  EXPECT_EQ(summary.rfind("Subject: Hello\r\nFrom: a@far.test\r\nTo: me@example.org\r\n\r\n", 0), 0u) << summary;
  EXPECT_NE(summary.find("the body"), std::string::npos);
}

TEST_F(POP3ManagerTest, ExportedAttachmentsByNamePattern) {
  Configure(
      "account0_enable=yes\naccount0_email=me@example.org\naccount0_name=me\naccount0_server=x\n"
      "account0_outattachment=yes\naccount0_outattachmentfilefolder=att\n"
      "account0_outattachmentfilename=<subject>.<ext>\naccount0_outattachmentfilematches=*.pdf\n");
  const auto part = [](const char* name, const char* base64) {
    return std::string("--b\r\nContent-Type: application/octet-stream; name=\"") + name +
           "\"\r\nContent-Disposition: attachment; filename=\"" + name +
           "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + base64 + "\r\n";
  };
  const std::string message = "From: a@far.test\r\nSubject: Invoice\r\nMIME-Version: 1.0\r\n"
                              "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
                              "--b\r\nContent-Type: text/plain\r\n\r\nsee attached\r\n" +
                              part("one.pdf", "UERGMQ==") + part("two.pdf", "UERGMg==") +
                              part("notes.doc", "RE9D") + "--b--\r\n";
  ASSERT_EQ(Deliver("me@example.org", message), 0);
  EXPECT_EQ(StoreFolderFiles(folder.Join("att")), (std::set<std::string>{"Invoice.pdf", "Invoice(0).pdf"}));
  EXPECT_EQ(ReadFile(folder.Join("att/Invoice.pdf")), "PDF1");
  EXPECT_EQ(ReadFile(folder.Join("att/Invoice(0).pdf")), "PDF2");
  EXPECT_EQ(Arrived().size(), 1u);
}

TEST_F(POP3ManagerTest, AFailedExportKeepsTheMessageOnTheServer) {
  Configure(Exporting("account0_outfwd=no\n"));
  // The folder is gone and a file holds its name: nothing can be written there.
  std::filesystem::remove_all(folder.Join("out"));
  { std::ofstream blocker(folder.Join("out")); }
  EXPECT_EQ(Deliver("me@example.org", "From: a@far.test\r\nSubject: x\r\n\r\nbody\r\n"), kEmlStoreFailed);
  EXPECT_TRUE(Arrived().empty());
  // A folder that cannot be made keeps the account from downloading at all.
  Configure(Exporting(""));
  EXPECT_EQ(manager->FindAccount("me@example.org"), nullptr);
}

TEST_F(POP3ManagerTest, DownloadNowAndResetByAdminVerb) {
  Configure("account0_enable=yes\naccount0_email=me@example.org\naccount0_name=me\naccount0_server=pop.example.net\n");
  CPOP3Account* account = manager->FindAccount("me@example.org");
  ASSERT_NE(account, nullptr);
  account->lastCheck = 12345;
  CStr reply;
  EXPECT_EQ(manager->RequestDownload("nobody@example.org", reply), kServiceResultBadParameter);
  EXPECT_EQ(manager->RequestDownload(nullptr, reply), kServiceResultBadParameter);
  EXPECT_EQ(manager->RequestDownload("me@example.org", reply), kServiceResultSuccess);
  EXPECT_STREQ(reply.GetTextOrEmpty(), "<result>success</result>");
  EXPECT_EQ(account->lastCheck, 0);

  // A reset forgets the seen UIDs and deletes the cache files.
  account->uidCache.AddUid("uid-1", 100);
  account->uidCache.Save();
  CXStr path;
  BuildUidCachePath(kUidCacheFolder, "me", "pop.example.net", path);
  ASSERT_TRUE(std::filesystem::exists(path.GetTextOrEmpty()));
  EXPECT_EQ(manager->ResetAccount("me@example.org", nullptr, nullptr, reply), kServiceResultSuccess);
  EXPECT_EQ(account->uidCache.Find("uid-1"), nullptr);
  EXPECT_FALSE(std::filesystem::exists(path.GetTextOrEmpty()));

  // A login no account has: its files go, named only inside the cache folder.
  { std::ofstream(folder.Join("data/pop3/old@host.test.uid")) << "x"; }
  { std::ofstream(folder.Join("data/pop3/old@host.test.uid.new")) << "x"; }
  { std::ofstream(folder.Join("data/keep.uid")) << "x"; }
  EXPECT_EQ(manager->ResetAccount("nobody@example.org", "host.test", "old", reply), kServiceResultSuccess);
  EXPECT_FALSE(std::filesystem::exists(folder.Join("data/pop3/old@host.test.uid")));
  EXPECT_FALSE(std::filesystem::exists(folder.Join("data/pop3/old@host.test.uid.new")));
  EXPECT_EQ(manager->ResetAccount("nobody@example.org", "../../data", "keep", reply), kServiceResultSuccess);
  EXPECT_EQ(manager->ResetAccount("nobody@example.org", "x", "../keep", reply), kServiceResultSuccess);
  EXPECT_TRUE(std::filesystem::exists(folder.Join("data/keep.uid")));
  EXPECT_EQ(manager->ResetAccount("nobody@example.org", "host.test", nullptr, reply), kServiceResultBadParameter);
}

TimeValue fixedNow = 0;
TimeValue FixedClock() { return fixedNow; }

// The cached clock stopped at fixedNow and the key files in a folder, both put back at
// the end.
struct FixedClockAndKeys {
  explicit FixedClockAndKeys(const std::string& keyFolder) {
    SetCachedClockSource(FixedClock);
    SetCipherDataFolder(keyFolder.c_str());
  }
  ~FixedClockAndKeys() {
    SetCipherDataFolder(nullptr);
    SetCachedClockSource(nullptr);
  }
};

TEST_F(POP3ManagerTest, UserAccountsFollowTheUserDatabase) {
  fixedNow = 1700000000;
  FixedClockAndKeys fixed(folder.Join("data/"));
  // The cache reads its source every few calls; until then it answers the last value.
  for (int call = 0; call < 64 && GetCachedTime() != fixedNow; call++) {
  }
  ASSERT_EQ(GetCachedTime(), fixedNow);
  const std::string users = folder.Join("users");
  std::filesystem::create_directories(users);
  {
    // Written before the run: a database opened afresh has no change of its own yet.
    CUserDatabase earlier;
    ASSERT_EQ(earlier.Open(users.c_str(), "users"), 0);
    CUser user(&earlier);
    user.SetName("erin");
    user.SetEmail("erin@example.test");
    ASSERT_TRUE(earlier.AddUser(user, false));
    const char* const fields[][2] = {{"p3denable", "On"}, {"p3dprot", "POP3"},   {"p3dserver", "pop.far.test"},
                                     {"p3dport", "110"},  {"p3dname", "erin"},   {"p3dpassword", "pw"}};
    for (const auto& field : fields) user.SetField(field[0], field[1]);
    ASSERT_TRUE(earlier.SaveUserRecord(&user, true, true));
  }
  CUserDatabase database;
  ASSERT_EQ(database.Open(users.c_str(), "users"), 0);
  manager->SetUserDatabase(&database);
  Configure("userpop3readers=yes\n");

  EXPECT_TRUE(manager->UpdateUserAccounts(fixedNow));
  CPOP3Account* account = manager->FindAccount("erin@example.test");
  ASSERT_NE(account, nullptr);
  EXPECT_EQ(account->endpoint.port, 110);
  EXPECT_FALSE(manager->UpdateUserAccounts(fixedNow + 30));  // at most once a minute

  // The user changes the account in the very second of that sync.
  std::unique_ptr<CUser> user;
  ASSERT_EQ(database.FindUserByAlias("erin@example.test", user, true, false, 0), 0);
  user->SetField("p3dport", "1110");
  ASSERT_TRUE(database.SaveUserRecord(user.get(), true, true));
  EXPECT_TRUE(manager->UpdateUserAccounts(fixedNow + 61));
  EXPECT_EQ(manager->FindAccount("erin@example.test")->endpoint.port, 1110);
  // Nothing changed since: the next minute reads nothing.
  EXPECT_FALSE(manager->UpdateUserAccounts(fixedNow + 200));
  manager->SetUserDatabase(nullptr);
}

}  // namespace
