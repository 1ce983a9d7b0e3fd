// The e-mail processor's component side against a real user database: its settings,
// the routes it records for each e-mail with their flags, its counters, the one-time
// import of the legacy outbound-recipient file and its three admin verbs.
#include "mailserver/app/email_processor_component.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "shared/app/components/service_result_codes.h"
#include "shared/app/config/config.h"
#include "shared/app/stats/statistics_set.h"
#include "shared/base/ciphers/encrypted_file.h"
#include "shared/base/ciphers/xor_cipher.h"
#include "shared/base/streams/memory_stream.h"
#include "shared/email/message/email.h"
#include "shared/storage/xml/xml_document.h"
#include "shared/users/testing/user_database_fixture.h"
#include "shared/web/http/http_request.h"

namespace {

// Declares just the settings these tests put in their configuration texts. The default of each one
// is empty, so a test that leaves a setting out runs with no value for it.
constexpr char kSchema[] = R"xml(<?xml version="1.0" encoding="ISO-8859-1"?>
<configdescriptor><config>
  <section uid="smtpserver" name="SMTPServer">
    <parameter uid="domains" name="domains"><type>text</type><default></default></parameter>
    <parameter uid="domainprimary" name="domainprimary"><type>text</type><default></default></parameter>
  </section>
  <section uid="administrator" name="Administrator">
    <parameter uid="emailaddresslist" name="emailaddresslist"><type>text</type><default></default></parameter>
  </section>
</config></configdescriptor>
)xml";

// Prints one "sender|recipient|flags" line for each recorded route. The address table is joined
// twice, once for each end of the route, and ordering by rowid makes the expected texts depend on
// the order in which the routes were recorded.
constexpr char kRoutes[] =
    "SELECT f.szEAEmail, t.szEAEmail, nRFlags FROM tabRouteStats, tabEA f, tabEA t "
    "WHERE f.uidEA=idRFrom AND t.uidEA=idRTo ORDER BY tabRouteStats.rowid;";

class EmailProcessorComponentTest : public UserDatabaseFixture {
 protected:
  // The base class goes first because the lines below need its folder and its open database. The
  // data folder keeps its trailing slash, since the tests append file names to it directly.
  void SetUp() override {
    UserDatabaseFixture::SetUp();
    ASSERT_EQ(schema.Parse(static_cast<int32_t>(std::strlen(kSchema)), kSchema), 0);
    dataFolder = folder.Join("data/");
    processor.SetDataFolder(dataFolder.c_str());
    processor.SetUserDatabase(db.get());
  }

  // Each call starts from a fresh CConfig, so a setting given in an earlier call does not carry
  // over to the next one.
  void Configure(const char* settings) {
    CConfig config;
    config.SetText(settings);
    ASSERT_EQ(processor.Configure(config, schema.root.get(), nullptr), 1);
  }

  // Every header in `headers` must end in CRLF: the "\r\n" added here then forms the blank line
  // that separates headers from body. The envelope sender and recipients are set apart from the
  // headers, so a test can make the From address differ from the sender.
  static std::unique_ptr<CEmail> Email(const std::string& sender, const std::string& headers,
                                       std::initializer_list<const char*> recipients) {
    const std::string message = headers + "\r\nbody\r\n";
    auto stream = std::make_unique<CMemoryStream>();
    stream->Write(static_cast<int32_t>(message.size()), message.data());
    stream->Rewind();
    auto email = std::make_unique<CEmail>();
    email->AttachMessage(std::move(stream));
    email->SetSender(sender.c_str());
    for (const char* recipient : recipients) email->AddRecipient(recipient);
    return email;
  }

  // Writes a file in the container form that the processor reads. It creates the folder itself
  // because callers use it before, or without, the Configure call that would do so.
  void WriteObfuscated(const std::string& name, const char* text) {
    std::filesystem::create_directories(dataFolder);
    ASSERT_GT(CEncryptedFile((dataFolder + name).c_str(), std::make_unique<CXorCipher>())
                  .Write(CStr(text), "w"),
              0);
  }

  // Sends one verb as an authenticated request. `query` is appended right after the action, so it
  // has to begin with "&". The action is passed twice, in the URL and as the argument of
  // HandleCommand.
  int32_t Run(const char* action, const std::string& query = "", const std::string& body = "",
              CStr* reply = nullptr) {
    const std::string head = "POST /service?action=" + std::string(action) + query +
                             " HTTP/1.1\r\nHost: x\r\n\r\n";
    // The text is a fixture member, so the pointer handed to the request stays valid while the
    // command runs. The head's size tells Load where the body begins.
    text.AssignCString((head + body).c_str());
    request.Load(0, "127.0.0.1", static_cast<int32_t>(head.size()), &text, nullptr);
    CStr ignored;
    return processor.HandleCommand(action, 1, &request, reply != nullptr ? *reply : ignored);
  }

  CXMLDocument schema;
  std::string dataFolder;
  CEmailProcessorComponent processor;
  CStr text;
  CHTTPRequest request;
};

constexpr char kDomains[] = "[SMTPServer]\ndomains=site.example, *.corp.example\n";

TEST_F(EmailProcessorComponentTest, ReadsDomainsPrimaryAndAdministrators) {
  EXPECT_STREQ(processor.GetPrimaryDomain(), "not specified");
  EXPECT_EQ(processor.IsLocalAddress("a@site.example"), 0);
  Configure(
      "[SMTPServer]\ndomains=site.example other.example\ndomainprimary=OTHER.example\n"
      "[Administrator]\nemailaddresslist=boss@site.example, ops@site.example\n");
  // The primary domain is matched without regard to case and comes back as "other.example", the
  // spelling in the domain list.
  EXPECT_STREQ(processor.GetPrimaryDomain(), "other.example");
  EXPECT_EQ(processor.IsLocalAddress("\"Ann\" <ann@Site.Example>"), 1);
  EXPECT_EQ(processor.IsLocalAddress("ann@elsewhere.example"), 0);
  // A bare domain is not an address, so it is not local even though it is in the list.
  EXPECT_EQ(processor.IsLocalAddress("site.example"), 0);
  ASSERT_NE(processor.GetAdminAddresses(), nullptr);
  ASSERT_EQ(processor.GetAdminAddresses()->GetCount(), 2);
  EXPECT_STREQ(processor.GetAdminAddresses()->GetAt(1), "ops@site.example");
  EXPECT_TRUE(std::filesystem::is_directory(dataFolder));

  // Without domains no primary domain is chosen and none is local.
  Configure("[SMTPServer]\ndomainprimary=site.example\n");
  // Null here differs from the "not specified" returned before the first Configure, so a caller
  // has to expect both.
  EXPECT_EQ(processor.GetPrimaryDomain(), nullptr);
  EXPECT_EQ(processor.IsLocalAddress("ann@site.example"), 0);
}

TEST_F(EmailProcessorComponentTest, OutboundRecipientIsDecidedForEachRecipient) {
  Configure(kDomains);
  // The remote recipient comes first: the local one after it is no outbound recipient.
  auto email = Email("me@site.example", "From: Me <boss@site.example>\r\nSubject: plans\r\n",
                     {"far@away.example", "you@dept.corp.example", "<Odd (x)>"});
  EXPECT_EQ(processor.ClassifyDirection(*email), 1);
  // Envelope sender and From address differ, so each usable recipient gets two routes, the
  // envelope sender's first. 257 is 1 + 256, a local sender to an outbound recipient; 3 is 1 + 2,
  // local at both ends. The malformed third recipient leaves no route, yet the call still returns
  // 1.
  EXPECT_EQ(Shell(kRoutes),
            "me@site.example|far@away.example|257\n"
            "boss@site.example|far@away.example|257\n"
            "me@site.example|you@dept.corp.example|3\n"
            "boss@site.example|you@dept.corp.example|3\n");
}

TEST_F(EmailProcessorComponentTest, AutomaticMailAndRemoteSendersMakeNoOutboundRecipients) {
  Configure(kDomains);
  // The first three cases keep flag 1 but lose 256, because the subject or the Auto-Submitted
  // header marks them as bounces or automatic mail. An empty envelope sender is recorded under a
  // placeholder address with flags 0, and the local From address adds no route of its own.
  const struct {
    const char* sender;
    const char* headers;
    const char* routes;
  } cases[] = {
      {"me@site.example", "From: me@site.example\r\nSubject: Undeliverable: plans\r\n",
       "me@site.example|far@away.example|1\n"},
      {"me@site.example", "From: me@site.example\r\nAuto-Submitted: auto-replied\r\n",
       "me@site.example|far@away.example|1\n"},
      {"me@site.example", "From: me@site.example\r\nSubject: Out of Office: away\r\n",
       "me@site.example|far@away.example|1\n"},
      // A From that equals the envelope sender but for case is one route, not two.
      {"me@site.example", "From: ME@Site.example\r\nSubject: hello\r\n",
       "me@site.example|far@away.example|257\n"},
      {"", "From: me@site.example\r\nSubject: hello\r\n",
       "unknown@routes.placeholder.invalid|far@away.example|0\n"},
      {"them@away.example", "From: them@away.example\r\nSubject: hello\r\n",
       "them@away.example|far@away.example|0\n"},
  };
  for (const auto& item : cases) {
    // The processor only borrows the database, so it is given the pointer again after the
    // reopening. Emptying the route table lets each case compare against the table's whole
    // content.
    Reopen();
    Shell("DELETE FROM tabRouteStats;");
    processor.SetUserDatabase(db.get());
    auto email = Email(item.sender, item.headers, {"far@away.example"});
    processor.ClassifyDirection(*email);
    EXPECT_EQ(Shell(kRoutes), item.routes) << item.headers;
  }
}

TEST_F(EmailProcessorComponentTest, CountsEachDirectionBit) {
  CStatisticsSet set;
  ASSERT_EQ(set.Open(folder.Join("stats/").c_str(), "email"), 0);
  // The set has to be in place before RegisterStatistics, which creates the counters in it.
  processor.SetStatisticsSet(&set);
  processor.RegisterStatistics();
  auto email = Email("me@site.example", "From: me@site.example\r\nSubject: " +
                                            std::string(3000, 'x') + "\r\n",
                     {"far@away.example"});
  // Two direction bits on one e-mail raise both pairs of counters but "EmailProcessed" only once.
  email->SetDirection(kEmailInbound | kEmailOutbound);
  processor.CountEmail(*email);
  auto relayed = Email("a@b.example", "Subject: x\r\n", {"c@d.example"});
  relayed->SetDirection(kEmailRelayed);
  processor.CountEmail(*relayed);
  const struct {
    const char* name;
    int32_t value;
  } expected[] = {{"EmailProcessed", 2}, {"EmailIn", 1},      {"EmailInKBytes", 2},
                  {"EmailOut", 1},       {"EmailOutKBytes", 2}, {"EmailInternal", 0},
                  {"EmailInternalKBytes", 0}, {"EmailRelay", 1}};
  for (const auto& item : expected) {
    CStatCounter* counter = set.FindCounter(item.name);
    ASSERT_NE(counter, nullptr) << item.name;
    EXPECT_EQ(counter->Get(), item.value) << item.name;
  }
}

TEST_F(EmailProcessorComponentTest, ImportsTheLegacyRecipientFileOnceIntoTheDatabase) {
  // Without a user database the file waits.
  WriteObfuscated(kOutboundRecipientsImportFile, "a@far.example:1;B@far.example:3");
  processor.SetUserDatabase(nullptr);
  Configure(kDomains);
  EXPECT_TRUE(std::filesystem::exists(dataFolder + "XXR.dat"));

  processor.SetUserDatabase(db.get());
  // The import runs inside Configure, so the database must be set before this call.
  Configure(kDomains);
  EXPECT_FALSE(std::filesystem::exists(dataFolder + "XXR.dat"));
  EXPECT_TRUE(std::filesystem::exists(dataFolder + "XXR.dat.bak"));
  // Addresses are stored in lower case, and the numbers after the colons have no influence on the
  // flags: ":1" and ":3" both end up as 257.
  EXPECT_EQ(Shell("SELECT t.szEAEmail, nRFlags FROM tabRouteStats, tabEA t WHERE "
                  "t.uidEA=idRTo ORDER BY t.szEAEmail;"),
            "a@far.example|257\nb@far.example|257\n");

  // A file without the container header imports nothing and is still set aside, beside
  // the earlier backup.
  std::filesystem::create_directories(dataFolder);
  WriteTestFile(dataFolder + "XXR.dat", "c@far.example:1");
  Configure(kDomains);
  EXPECT_FALSE(std::filesystem::exists(dataFolder + "XXR.dat"));
  EXPECT_TRUE(std::filesystem::exists(dataFolder + "XXR.dat(0).bak"));
  // Still the two routes of the first import: the headerless file added none.
  EXPECT_EQ(Shell("SELECT count(*) FROM tabRouteStats;"), "2\n");
}

TEST_F(EmailProcessorComponentTest, DomainIndexVerb) {
  CStr reply;
  EXPECT_EQ(Run("GETDOMAININDEX", "", "", &reply), kServiceResultFileNotFound);
  WriteObfuscated(kDomainIndexFile, "site.example;other.example");
  const std::string path = dataFolder + kDomainIndexFile;
  // Dating the file one hour back gives the comparisons below a known age. The negative values are
  // seconds before now: a copy 60 seconds old is newer than the file, one 7200 seconds old is not.
  std::filesystem::last_write_time(
      path, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  EXPECT_EQ(Run("getdomainindex", "", "", &reply), kServiceResultSuccess);
  EXPECT_STREQ(reply.GetTextOrEmpty(), "site.example;other.example");
  // A copy from a minute ago is current; one from two hours ago is not.
  reply.Empty();
  EXPECT_EQ(Run("GETDOMAININDEX", "&ifmodifiedsince=-60", "", &reply), kServiceResultNotModified);
  EXPECT_EQ(reply.GetLength(), 0);
  EXPECT_EQ(Run("GETDOMAININDEX", "&ifmodifiedsince=-7200", "", &reply), kServiceResultSuccess);
  // A file that does not decipher is not handed out.
  WriteTestFile(path, "plain text");
  EXPECT_EQ(Run("GETDOMAININDEX"), kServiceResultFileNotFound);
  EXPECT_EQ(Run("GETSOMETHINGELSE"), kServiceResultMethodNotFound);
}

TEST_F(EmailProcessorComponentTest, OutboundRecipientVerbs) {
  CStr reply;
  // An empty list is answered as not found, not as a success with an empty reply.
  EXPECT_EQ(Run("GETOUTBOUNDRECIPIENTS", "", "", &reply), kServiceResultFileNotFound);
  // Entries come from both the query and the body lines, which may end in CRLF or LF. "+" adds and
  // "-" removes; an entry with neither sign is skipped without failing the request.
  EXPECT_EQ(Run("SETOUTBOUNDRECIPIENTS", "&+one@far.example&ignored@far.example",
                "+two@far.example\r\n+three@far.example\njunk\n"),
            kServiceResultSuccess);
  EXPECT_EQ(Run("GETOUTBOUNDRECIPIENTS", "", "", &reply), kServiceResultSuccess);
  // ":1;" stands between the addresses, so the last one has no ":1" after it.
  EXPECT_STREQ(reply.GetTextOrEmpty(), "one@far.example:1;two@far.example:1;three@far.example");

  // A message's route to the same address loses its mark too.
  db->UpdateRoute(false, "me@site.example", "two@far.example", 10, 257);
  EXPECT_EQ(Run("SETOUTBOUNDRECIPIENTS", "&-one@far.example", "-two@far.example\r\n"),
            kServiceResultSuccess);
  reply.Empty();
  EXPECT_EQ(Run("GETOUTBOUNDRECIPIENTS", "", "", &reply), kServiceResultSuccess);
  EXPECT_STREQ(reply.GetTextOrEmpty(), "three@far.example");
  EXPECT_EQ(Shell("SELECT count(*) FROM tabRouteStats WHERE nRFlags=1;"), "3\n");

  processor.SetUserDatabase(nullptr);
  EXPECT_EQ(Run("GETOUTBOUNDRECIPIENTS"), kServiceResultFileNotFound);
  // Without a database the verb still reports success, although nothing is recorded.
  EXPECT_EQ(Run("SETOUTBOUNDRECIPIENTS", "&+four@far.example"), kServiceResultSuccess);
}

}  // namespace
