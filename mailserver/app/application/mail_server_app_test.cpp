// The mail server application in the test process, in a folder of its own: its stores
// from the settings, the recovery after an unclean end (first e-mail of each store to the
// Error store with the reason, the rest of Out to Queue) and the disk-space housekeeping
// (one check per file system, one alert e-mail while space stays short).
#include "mailserver/app/application/mail_server_app.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>

#include "mailserver/app/email_processor.h"
#include "shared/app/config/config.h"
#include "shared/email/message/queued_email.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/storage/objects/object_factory.h"
#include "shared/storage/xml/xml_document.h"
#include "shared/stores/email_store.h"
#include "shared/stores/testing/store_fixture.h"
#include "shared/users/user_database.h"

namespace {

// The route retention test relies on the defaults 30 and 0 given here: with empty settings they
// are the values it expects in the user database.
constexpr char kSchema[] = R"xml(<?xml version="1.0" encoding="ISO-8859-1"?>
<configdescriptor><config>
  <section uid="users" name="Users">
    <parameter uid="routesinexpire" name="routesinexpire"><type>number</type><default>30</default></parameter>
    <parameter uid="routesoutexpire" name="routesoutexpire"><type>number</type><default>0</default></parameter>
  </section>
  <section uid="administrator" name="Administrator">
    <parameter uid="emailaddresslist" name="emailaddresslist"><type>text</type><default></default></parameter>
  </section>
</config></configdescriptor>
)xml";

// Each test runs with a temporary folder as its working directory, and the file checks look for
// the store folders beneath that same root.
class MailServerAppTest : public ::testing::Test {
 protected:
  // CreateComponents must run before a test calls Configure, because GetEmailProcessor() is null
  // until then and the helper calls through it.
  void SetUp() override {
    RegisterEmailObjectType();
    char current[PATH_MAX];
    ASSERT_NE(getcwd(current, sizeof current), nullptr);
    // The old working directory has to be read before the change, since TearDown returns to it
    // while root still exists.
    previous = current;
    ASSERT_EQ(chdir(root.Path().c_str()), 0);
    // The parsed schema is a member because Configure passes its root node on after SetUp has
    // returned.
    ASSERT_EQ(schema.Parse(static_cast<int32_t>(std::strlen(kSchema)), kSchema), 0);
    app = std::make_unique<CMailServerApp>();
    app->ResetLog();
    app->CreateComponents();
  }
  void TearDown() override {
    // Deleting the components also commits and closes the user database, so this comes before the
    // application object goes.
    app->DeleteComponents();
    app.reset();
    RegisterQueuedEmailType(nullptr);
    EXPECT_EQ(chdir(previous.c_str()), 0);
  }

  // The application is configured before the e-mail processor, both from the same text. A failed
  // assertion leaves only this helper, not the calling test.
  void Configure(const char* settings) {
    CConfig config;
    config.SetText(settings);
    ASSERT_EQ(app->Configure(config, schema.root.get(), nullptr), 1);
    ASSERT_EQ(app->GetEmailProcessor()->Configure(config, schema.root.get(), nullptr), 1);
  }
  // The id ends up in the stored file's name, for example "Error Store_a.qzml" for "a", which is
  // how the tests recognise an e-mail after a move.
  void Add(MailStore which, const std::string& id) {
    auto email = MakeTestEmail(id, "ann@example.org", {"bob@example.net"});
    ASSERT_EQ(app->GetMailStore(which).AddEmail(email.get()), 0);
  }
  // A set makes the comparison independent of the order in which the folder lists its files.
  std::set<std::string> Files(const char* folder) { return StoreFolderFiles(root.Join(folder)); }

  // Members are destroyed in reverse order, so the folder outlives the schema and the application
  // declared after it.
  ScopedTestFolder root;
  std::string previous;
  CXMLDocument schema;
  std::unique_ptr<CMailServerApp> app;
};

TEST_F(MailServerAppTest, CleansingMovesEachStoresFirstEmailToErrorAndTheRestOfOutToQueue) {
  Configure("");
  Add(kOutStore, "a");
  Add(kOutStore, "b");
  Add(kInStore, "c");
  // The first e-mail of Out, "a", goes to Error and the remaining "b" to Queue; "c" is the first
  // and only one of In and goes to Error too.
  app->CleanseStores();
  EXPECT_EQ(Files("emailerror"), (std::set<std::string>{"Error Store_a.qzml", "Error Store_c.qzml"}));
  EXPECT_EQ(Files("emailqueue"), std::set<std::string>{"Queue Store_b.qzml"});
  EXPECT_TRUE(Files("emailout").empty());
  auto a = app->GetMailStore(kErrorStore).FindEmail("a");
  ASSERT_NE(a, nullptr);
  EXPECT_STREQ(a->GetProperty(kErrorProperty), kUncleanEndReason);

  // In is empty by now because "c" was moved to Error, so the first e-mail found there after the
  // requeue can only be "d".
  Add(kProcessStore, "d");
  app->RequeueStores();
  EXPECT_TRUE(Files("emailprocess").empty());
  auto requeued = app->GetMailStore(kInStore).GetFirstEmail();
  ASSERT_NE(requeued, nullptr);
  EXPECT_STREQ(requeued->GetId(), "d");
}

TEST_F(MailServerAppTest, ShortSpaceIsCheckedOncePerFileSystemAndAlertsOnce) {
  Configure("[Administrator]\nemailaddresslist=root@example.org, ops@example.org\n");
  std::set<uint64_t> devices;
  CStr alert;
  // These limits make any disk count as short of space, so the test need not fill one.
  app->SetDiskLimits(LLONG_MAX / 2, 101);
  // The set remembers the file systems already checked. The false result of the next call
  // therefore means "already done", not "enough space".
  EXPECT_TRUE(app->CheckDiskSpace(app->GetMailStore(kInStore), devices, alert));
  // Every store lies in the same folder tree: the second one is not checked again.
  EXPECT_FALSE(app->CheckDiskSpace(app->GetMailStore(kQueueStore), devices, alert));
  EXPECT_NE(std::string(alert.GetTextOrEmpty()).find("Error disk space too low: "),
            std::string::npos);

  // The second run finds space still short but must add nothing, hence one file in the queue after
  // two runs.
  app->Housekeeping();
  app->Housekeeping();
  ASSERT_EQ(Files("emailqueue").size(), 1u);
  auto sent = app->GetMailStore(kQueueStore).GetFirstEmail();
  ASSERT_NE(sent, nullptr);
  EXPECT_EQ(sent->GetRecipientCount(), 2);
  EXPECT_STREQ(sent->GetProperty("systype"), "diskalert");
  EXPECT_NE(std::string(sent->GetSubject()).find("Alert: Disk space has reached"), std::string::npos);

  // A run with enough space ends the shortage, so the next short one counts as new and alerts
  // again: one e-mail from before plus one makes two.
  app->SetDiskLimits(0, 0);
  app->Housekeeping();
  app->SetDiskLimits(LLONG_MAX / 2, 101);
  app->Housekeeping();
  EXPECT_EQ(Files("emailqueue").size(), 2u);
}

TEST_F(MailServerAppTest, RouteRetentionsReachTheUserDatabase) {
  ASSERT_NE(app->GetUserDatabase(), nullptr);
  // The application's own Configure only returns 1, so the retentions arrive through the e-mail
  // processor, which was given the database in CreateComponents.
  Configure("");
  EXPECT_EQ(app->GetUserDatabase()->inboundRetentionDays, 30);
  EXPECT_EQ(app->GetUserDatabase()->outboundRetentionDays, 0);
  // A second configuration replaces the values of the first: 30 and 0 become 7 and 3.
  Configure("[Users]\nroutesinexpire=7\nroutesoutexpire=3\n");
  EXPECT_EQ(app->GetUserDatabase()->inboundRetentionDays, 7);
  EXPECT_EQ(app->GetUserDatabase()->outboundRetentionDays, 3);
}

}  // namespace
