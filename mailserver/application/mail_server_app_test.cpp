// The mail server application in the test process, in a folder of its own: its stores
// from the settings, the recovery after an unclean end (the first e-mail of each store
// counted, and parked in the Error store with the reason, logged and reported when it was
// in work there at the unclean end before too; the rest of Out to Queue), the disk-space
// housekeeping (one check per file system, one alert e-mail while space stays short), and
// the users side of the destination index: the SMTP server's listed addresses made users
// once and unable to log in, and the index kept in step with user changes.
#include "mailserver/application/mail_server_app.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "mailserver/app/email_processor.h"
#include "mailserver/app/local_destination_index.h"
#include "mailserver/application/testing/user_destination.h"
#include "mailserver/smtp/smtp_sender.h"
#include "mailserver/smtp/smtp_server.h"
#include "shared/app/config/testing/capturing_log.h"
#include "shared/app/config/config.h"
#include "shared/base/time/cached_clock.h"
#include "shared/email/message/queued_email.h"
#include "shared/net/socket/testing/peer_process.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/storage/binstore/bin_store.h"
#include "shared/storage/objects/object_factory.h"
#include "shared/storage/xml/xml_document.h"
#include "shared/stores/email_store.h"
#include "shared/stores/testing/store_fixture.h"
#include "shared/users/user.h"
#include "shared/users/user_database.h"

namespace {

constexpr char kSchema[] = R"xml(<?xml version="1.0" encoding="ISO-8859-1"?>
<configdescriptor><config>
  <section uid="users" name="Users">
    <parameter uid="routesinexpire" name="routesinexpire"><type>number</type><default>30</default></parameter>
    <parameter uid="routesoutexpire" name="routesoutexpire"><type>number</type><default>0</default></parameter>
    <parameter uid="userimportremoveadditional" name="userimportremoveadditional"><type>flag</type><default>yes</default></parameter>
    <parameter uid="userimportschedulecsv" name="userimportschedulecsv"><type>flag</type><default>no</default></parameter>
    <parameter uid="userimportschedulecsvpath" name="userimportschedulecsvpath"><type>text</type><default></default></parameter>
    <parameter uid="userimportschedulecsvmins" name="userimportschedulecsvmins"><type>number</type><default>60</default></parameter>
  </section>
  <section uid="smtpserver" name="SMTPServer">
    <parameter uid="users" name="users"><type>list</type><default></default></parameter>
    <parameter uid="port" name="port"><type>number</type><default>25</default></parameter>
    <parameter uid="sslport" name="sslport"><type>number</type><default>465</default></parameter>
  </section>
  <section uid="smtpsender" name="SMTPSender">
    <parameter uid="mainswitch" name="mainswitch"><type>flag</type><default>yes</default></parameter>
  </section>
  <section uid="administrator" name="Administrator">
    <parameter uid="emailaddresslist" name="emailaddresslist"><type>text</type><default></default></parameter>
  </section>
</config></configdescriptor>
)xml";

// Keeps the application's log lines, the formatted ones included.
class CLoggedMailServerApp : public CMailServerApp {
 public:
  std::unique_ptr<CLogFile> CreateLog() override {
    auto made = std::make_unique<CCapturingFormatLog>();
    captured = made.get();
    return made;
  }
  size_t CountLines(const std::string& line) const {
    return captured == nullptr ? 0 : std::count(captured->lines.begin(), captured->lines.end(), line);
  }
  CCapturingFormatLog* captured = nullptr;
};

// A component that notes the order in which it hears of user changes.
class CUserChangeRecorder : public CAppComponent {
 public:
  CUserChangeRecorder(const char* name, std::vector<std::string>& heard)
      : CAppComponent(name, name), heard(heard) {}
  int32_t Configure(CConfig&, CXMLNode*, const char*) override { return 1; }
  void OnUserChanged(CUser* user, int32_t isNew) override {
    heard.push_back(std::string(GetKeyName()) + ":" + user->GetName() + ":" + std::to_string(isNew));
  }
  std::vector<std::string>& heard;
};

class MailServerAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterEmailObjectType();
    char current[PATH_MAX];
    ASSERT_NE(getcwd(current, sizeof current), nullptr);
    previous = current;
    ASSERT_EQ(chdir(root.Path().c_str()), 0);
    ASSERT_EQ(schema.Parse(static_cast<int32_t>(std::strlen(kSchema)), kSchema), 0);
    app = std::make_unique<CLoggedMailServerApp>();
    app->ResetLog();
    app->CreateComponents();
  }
  void TearDown() override {
    app->DeleteComponents();
    app.reset();
    RegisterQueuedEmailType(nullptr);
    EXPECT_EQ(chdir(previous.c_str()), 0);
  }

  void Configure(const char* settings) {
    CConfig config;
    config.SetText(settings);
    ASSERT_EQ(app->Configure(config, schema.root.get(), nullptr), 1);
    ASSERT_EQ(app->GetEmailProcessor()->Configure(config, schema.root.get(), nullptr), 1);
  }
  void Add(MailStore which, const std::string& id) {
    auto email = MakeTestEmail(id, "ann@example.org", {"bob@example.net"});
    ASSERT_EQ(app->GetMailStore(which).AddEmail(email.get()), 0);
  }
  std::set<std::string> Files(const char* folder) { return StoreFolderFiles(root.Join(folder)); }

  ScopedTestFolder root;
  std::string previous;
  CXMLDocument schema;
  std::unique_ptr<CLoggedMailServerApp> app;
};

// The first e-mail of Queue, In, Process and Out is the one in work at an unclean end. The
// first unclean end only counts it (and Out goes back to Queue); an e-mail in work in the
// same store at the next unclean end too is parked with the reason, named in the log and
// reported to the administrators in one alert; one that is in work in another store than
// at the unclean end before starts its count again.
TEST_F(MailServerAppTest, AnEmailInWorkInOneStoreAtTwoUncleanEndsIsParkedAndReported) {
  Configure("[Administrator]\nemailaddresslist=root@example.org, ops@example.org\n");
  Add(kQueueStore, "a");
  Add(kInStore, "b");
  Add(kProcessStore, "c");
  Add(kOutStore, "m");
  Add(kOutStore, "n");
  auto counted = [&](MailStore which, const char* id) {
    auto email = app->GetMailStore(which).FindEmail(id);
    if (email == nullptr) return std::string("missing");
    const char* store = email->GetProperty(kUncleanEndStoreProperty);
    const char* ends = email->GetProperty(kUncleanEndsProperty);
    return std::string(store != nullptr ? store : "") + ":" + (ends != nullptr ? ends : "");
  };

  app->CleanseStores();
  EXPECT_TRUE(Files("emailerror").empty());
  EXPECT_EQ(Files("emailqueue"),
            (std::set<std::string>{"Queue Store_a.qzml", "Queue Store_m.qzml", "Queue Store_n.qzml"}));
  EXPECT_TRUE(Files("emailout").empty());
  EXPECT_EQ(counted(kQueueStore, "a"), "Queue:1");
  EXPECT_EQ(counted(kInStore, "b"), "In:1");
  EXPECT_EQ(counted(kProcessStore, "c"), "Process:1");
  EXPECT_EQ(counted(kQueueStore, "m"), "Out:1");
  EXPECT_EQ(counted(kQueueStore, "n"), ":");
  EXPECT_EQ(app->CountLines("Email c from <ann@example.org> to <bob@example.net> was in work in the Process "
                            "store when the previous run ended uncleanly: it gets one more pass"),
            1u);

  // The relay takes m again, and b moves on into Process, behind c.
  auto m = app->GetMailStore(kQueueStore).FindEmail("m");
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(app->GetMailStore(kQueueStore).MoveTo(m.get(), &app->GetMailStore(kOutStore), 0), 0);
  auto b = app->GetMailStore(kInStore).FindEmail("b");
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(app->GetMailStore(kInStore).MoveTo(b.get(), &app->GetMailStore(kProcessStore), 0), 0);
  app->CleanseStores();
  EXPECT_EQ(Files("emailerror"), (std::set<std::string>{"Error Store_a.qzml", "Error Store_m.qzml"}));
  EXPECT_EQ(counted(kProcessStore, "b"), "Process:1");
  EXPECT_EQ(counted(kProcessStore, "c"), "Process:1");
  for (const char* id : {"a", "m"}) {
    auto parked = app->GetMailStore(kErrorStore).FindEmail(id);
    ASSERT_NE(parked, nullptr) << id;
    EXPECT_STREQ(parked->GetProperty(kErrorProperty), kUncleanEndReason);
    EXPECT_STREQ(parked->GetProperty(kUncleanEndsProperty), "2");
  }
  const std::string parkedA =
      "Email a from <ann@example.org> to <bob@example.net> was in work in the Queue store at 2 unclean ends in a "
      "row and was moved to the Error store: " + std::string(kUncleanEndReason);
  EXPECT_EQ(app->CountLines(parkedA), 1u);

  // One alert for both, from and to the administrators.
  std::vector<std::string> alerts;
  for (const std::string& name : Files("emailqueue")) {
    if (ReadTestFile(root.Join("emailqueue/" + name)).find("X-QZV-Type: ErrorAlert") != std::string::npos) {
      alerts.push_back(name.substr(name.find('_') + 1, name.rfind('.') - name.find('_') - 1));
    }
  }
  ASSERT_EQ(alerts.size(), 1u);
  auto alert = app->GetMailStore(kQueueStore).FindEmail(alerts[0].c_str());
  ASSERT_NE(alert, nullptr);
  EXPECT_STREQ(alert->GetProperty("systype"), "erroralert");
  EXPECT_STREQ(alert->GetSenderAddress(true), "root@example.org");
  EXPECT_EQ(alert->GetRecipientCount(), 2);
  EXPECT_NE(std::string(alert->GetSubject()).find(kUncleanEndAlertSubject), std::string::npos);
  const std::string body = ReadTestFile(root.Join("emailqueue/Queue Store_" + alerts[0] + ".qzml"));
  EXPECT_NE(body.find(parkedA), std::string::npos) << body;
  EXPECT_NE(body.find("Email m from <ann@example.org> to <bob@example.net> was in work in the Out store at 2"),
            std::string::npos)
      << body;

  app->RequeueStores();
  EXPECT_TRUE(Files("emailprocess").empty());
  EXPECT_EQ(Files("emailin").size(), 2u);
}

TEST_F(MailServerAppTest, ShortSpaceIsCheckedOncePerFileSystemAndAlertsOnce) {
  Configure("[Administrator]\nemailaddresslist=root@example.org, ops@example.org\n");
  std::set<uint64_t> devices;
  CStr alert;
  app->SetDiskLimits(LLONG_MAX / 2, 101);
  EXPECT_TRUE(app->CheckDiskSpace(app->GetMailStore(kInStore), devices, alert));
  // Every store lies in the same folder tree: the second one is not checked again.
  EXPECT_FALSE(app->CheckDiskSpace(app->GetMailStore(kQueueStore), devices, alert));
  EXPECT_NE(std::string(alert.GetTextOrEmpty()).find("Error disk space too low: "),
            std::string::npos);

  app->Housekeeping();
  app->Housekeeping();
  ASSERT_EQ(Files("emailqueue").size(), 1u);
  auto sent = app->GetMailStore(kQueueStore).GetFirstEmail();
  ASSERT_NE(sent, nullptr);
  EXPECT_EQ(sent->GetRecipientCount(), 2);
  EXPECT_STREQ(sent->GetProperty("systype"), "diskalert");
  EXPECT_NE(std::string(sent->GetSubject()).find("Alert: Disk space has reached"), std::string::npos);

  app->SetDiskLimits(0, 0);
  app->Housekeeping();
  app->SetDiskLimits(LLONG_MAX / 2, 101);
  app->Housekeeping();
  EXPECT_EQ(Files("emailqueue").size(), 2u);
}

// The relay works on the Sent and Error stores the admin pages list, and its pool joins
// the main loop only while the component is switched on.
TEST_F(MailServerAppTest, TheRelayHasItsStoresAndJoinsTheLoopOnlyWhenSwitchedOn) {
  CSMTPSender* sender = app->GetSMTPSender();
  ASSERT_NE(sender, nullptr);
  Configure("");
  EXPECT_EQ(sender->GetStore(1), &app->GetMailStore(kSentStore));
  EXPECT_EQ(sender->GetStore(0), &app->GetMailStore(kErrorStore));
  CMultiplexer* pool = sender;
  for (const bool on : {false, true, false}) {
    SCOPED_TRACE(on);
    CConfig config;
    config.SetText(on ? "[SMTPSender]\nmainswitch=yes\n" : "[SMTPSender]\nmainswitch=no\n");
    ASSERT_NE(sender->ConfigureComponent(config, schema.root.get()), 0);
    app->RegisterListeners();
    bool listed = false;
    for (int32_t index = 0; index < app->GetListenerCount(); index++) {
      listed = listed || app->GetListener(index) == pool;
    }
    EXPECT_EQ(listed, on);
    EXPECT_EQ(pool->IsEnabled() != 0, on);
  }
}

// The attachment store lives in the program folder from the start and keeps a content
// given to it; the SMTP server looks clients up in the application's location table.
TEST_F(MailServerAppTest, TheBinaryStoreAndTheLocationTableAreInPlace) {
  CBinStore* store = app->GetBinStore();
  ASSERT_NE(store, nullptr);
  EXPECT_TRUE(std::filesystem::is_directory(root.Join("data/binfile")));
  EXPECT_TRUE(std::filesystem::is_directory(root.Join("temp/binfile")));
  ASSERT_TRUE(WriteTestFile(root.Join("report.pdf"), "%PDF-1.4 content"));
  CStr key;
  ASSERT_EQ(store->AddFileCopy("report.pdf", root.Join("report.pdf").c_str(), "application/pdf", "", &key,
                               nullptr, nullptr, false),
            0);
  CXStr name;
  EXPECT_EQ(store->GetItemPath(key.GetTextOrEmpty(), &name, nullptr, nullptr), 0);
  EXPECT_STREQ(name.GetTextOrEmpty(), "report.pdf");
  EXPECT_EQ(app->GetSMTPServer()->GetIPLocation(), &app->GetIPLocator());
}

TEST_F(MailServerAppTest, RouteRetentionsReachTheUserDatabase) {
  ASSERT_NE(app->GetUserDatabase(), nullptr);
  Configure("");
  EXPECT_EQ(app->GetUserDatabase()->inboundRetentionDays, 30);
  EXPECT_EQ(app->GetUserDatabase()->outboundRetentionDays, 0);
  Configure("[Users]\nroutesinexpire=7\nroutesoutexpire=3\n");
  EXPECT_EQ(app->GetUserDatabase()->inboundRetentionDays, 7);
  EXPECT_EQ(app->GetUserDatabase()->outboundRetentionDays, 3);
}

TEST_F(MailServerAppTest, ListedAddressesBecomeUsersOnceThatCannotLogIn) {
  CUserDatabase* users = app->GetUserDatabase();
  ASSERT_NE(users, nullptr);
  CUser carol(users);
  carol.SetName("carol");
  carol.SetEmail("carol@example.org");
  carol.SetPassword("carols-own-passphrase");
  carol.AddAlias("*@owned.test", false);
  ASSERT_TRUE(users->AddUser(carol, true));
  CConfig config;
  // Ports of its own: the default 25 may be held by another test running at the same time.
  const std::string settings = "[SMTPServer]\nusers=ann@example.org, bob@example.org, dan@owned.test\nport=" +
                               std::to_string(FreeLoopbackPort()) + "\nsslport=" + std::to_string(FreeLoopbackPort()) +
                               "\n";
  config.SetText(settings.c_str());
  ASSERT_EQ(app->GetSMTPServer()->Configure(config, schema.root.get(), nullptr), 1);

  for (int round = 0; round < 2; round++) {
    app->RebuildDestinations();
    // Addresses that already are users, by name or by a pattern alias, are not added again.
    EXPECT_EQ(app->CountLines("Importing User list into Users"), static_cast<size_t>(round + 1));
    EXPECT_EQ(app->CountLines("Imported 2 Users"), 1u) << app->captured->Joined();
  }
  std::unique_ptr<CUser> dan;
  EXPECT_EQ(users->FindUser("dan@owned.test", dan, false), kUserNotFound);

  for (const char* name : {"ann@example.org", "bob@example.org"}) {
    std::unique_ptr<CUser> made;
    ASSERT_EQ(users->FindUser(name, made, true), 0) << name;
    EXPECT_STREQ(made->GetEmail(), name);
    EXPECT_NE(made->GetFlags() & kUserSpamReviewByUser, 0u);
    EXPECT_TRUE(made->GetFieldBool("userauditenable"));
    // No password at all: no guess, short or long, logs in.
    EXPECT_STREQ(made->GetPassword(), "");
    for (const char* guess : {"", "a1b2c3", "000000", "zzzzzz", "carols-own-passphrase"}) {
      CStr errorText;
      int32_t directoryCode = 0;
      EXPECT_NE(users->Authenticate(made.get(), guess, errorText, directoryCode), 0) << guess;
    }
  }

  CLocalDestinationIndex* index = app->GetDestinationIndex();
  for (const char* address : {"ann@example.org", "bob@example.org", "carol@example.org",
                              "anyone@owned.test"}) {
    EXPECT_TRUE(IsUserDestination(index, address)) << address;
  }
  EXPECT_EQ(index->Find("dan@example.org"), nullptr);
}

TEST_F(MailServerAppTest, UserChangesReachTheIndexAndTheComponentsLastFirst) {
  std::vector<std::string> heard;
  app->AddComponent(std::make_unique<CUserChangeRecorder>("first", heard));
  app->AddComponent(std::make_unique<CUserChangeRecorder>("second", heard));
  CUser eve(app->GetUserDatabase());
  eve.SetName("eve");
  eve.SetEmail("eve@example.org");
  eve.AddAlias("e.v@example.org", false);
  app->OnUserChanged(&eve, 1);
  EXPECT_NE(eve.GetFlags() & kUserSpamReviewByUser, 0u);
  EXPECT_TRUE(eve.GetFieldBool("userauditenable"));
  EXPECT_EQ(heard, (std::vector<std::string>{"second:eve:1", "first:eve:1"}));
  CLocalDestinationIndex* index = app->GetDestinationIndex();
  EXPECT_TRUE(IsUserDestination(index, "eve@example.org"));
  EXPECT_TRUE(IsUserDestination(index, "e.v@example.org"));

  // A change of a known user leaves its settings as they are.
  CUser frank(app->GetUserDatabase());
  frank.SetName("frank");
  app->OnUserChanged(&frank, 0);
  EXPECT_EQ(frank.GetFlags() & kUserSpamReviewByUser, 0u);
  EXPECT_EQ(heard.back(), "first:frank:0");

  app->OnUserDeleted(&eve);
  EXPECT_EQ(index->Find("eve@example.org"), nullptr);
  EXPECT_EQ(index->Find("e.v@example.org"), nullptr);
}

}  // namespace

namespace {

TimeValue scheduleNow = 0;
TimeValue ScheduleClock() { return scheduleNow; }
// Moves the test clock on; the cached clock reads its source only now and then, so it is
// read until it has seen the new time.
void AdvanceScheduleClock(TimeValue seconds) {
  scheduleNow += seconds;
  while (GetCachedTime() != scheduleNow) {
  }
}

// A scheduled CSV import waits until the file's size held still for one idle call: it
// runs on the second idle call after it came due, announces the users and makes their
// addresses local destinations.
TEST_F(MailServerAppTest, ScheduledCsvImportRunsOnTheSecondIdleCallAfterItIsDue) {
  const std::string path = root.Join("users.csv");
  WriteTestFile(path, "ann,pw,ann@example.test,Ann\r\n");
  Configure(("[Users]\nuserimportschedulecsv=1\nuserimportschedulecsvpath=" + path +
             "\nuserimportschedulecsvmins=5\nuserimportremoveadditional=0\n")
                .c_str());
  SetCachedClockSource(ScheduleClock);
  AdvanceScheduleClock(1000000);
  auto annExists = [&] {
    std::unique_ptr<CUser> ann;
    return app->GetUserDatabase()->FindUser("ann", ann, true) == 0;
  };
  app->ScheduledUserImport(8);  // not idle long enough
  app->ScheduledUserImport(9);  // due: the size is noted
  EXPECT_FALSE(annExists());
  app->ScheduledUserImport(10);  // the same size: imported
  EXPECT_TRUE(annExists());
  EXPECT_TRUE(IsUserDestination(app->GetDestinationIndex(), "ann@example.test"));

  // Not due again until the interval has passed.
  WriteTestFile(path, "bob,pw,bob@example.test,Bob\r\n");
  AdvanceScheduleClock(60);
  app->ScheduledUserImport(11);
  app->ScheduledUserImport(12);
  std::unique_ptr<CUser> bob;
  EXPECT_NE(app->GetUserDatabase()->FindUser("bob", bob, false), 0);
  AdvanceScheduleClock(5 * 60);
  app->ScheduledUserImport(13);
  app->ScheduledUserImport(14);
  EXPECT_EQ(app->GetUserDatabase()->FindUser("bob", bob, false), 0);
  SetCachedClockSource(nullptr);
}

// -install unpacks the antivirus signatures beside the program, -uninstall removes them;
// without a package the install leaves nothing behind.
TEST_F(MailServerAppTest, InstallUnpacksTheAntivirusSignaturesAndRemovalDeletesThem) {
  const std::string installed = root.Join("antivirus/clamav/installed/test.hdb");
  app->OnInstalled(nullptr);
  EXPECT_FALSE(std::filesystem::exists(installed));
  std::filesystem::create_directories(root.Join("staging"));
  std::filesystem::create_directories(root.Join("antivirus/clamav"));
  ASSERT_TRUE(WriteTestFile(root.Join("staging/test.hdb"), "44d88612fea8a8f36de82e1278abb02f:68:Test.Eicar\n"));
  ASSERT_EQ(std::system(("cd " + root.Join("staging") + " && zip -q ../antivirus/clamav/signatures.zip test.hdb").c_str()),
            0);
  app->InstallExtras(nullptr);
  EXPECT_EQ(ReadTestFile(installed), "44d88612fea8a8f36de82e1278abb02f:68:Test.Eicar\n");
  app->OnRemoved();
  EXPECT_FALSE(std::filesystem::exists(root.Join("antivirus/clamav/installed")));
}

}  // namespace
