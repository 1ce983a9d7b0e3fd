// The archive client with the real archive index service: a client in a program folder
// that holds kovra finds and installs it (through the fallback service records), starts
// it, tests both ports, pushes its data folder through the admin port, queues files that
// kovra then moves into its queue, and stops it.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "mailserver/app/archive_client/archive_client.h"
#include "mailserver/app/archive_client/archive_jobs.h"
#include "shared/app/config/config.h"
#include "shared/base/files/file_queries.h"
#include "shared/base/lists/sz_list.h"
#include "shared/application/testing/program_under_test.h"
#include "shared/net/multiplexer/testing/multiplexer_fixtures.h"
#include "shared/platform/service_manager.h"
#include "shared/platform/testing/scoped_current_folder.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/storage/xml/xml_document.h"
#include "shared/web/admin/service_client.h"
#include "shared/web/client/http_client.h"
#include "shared/platform/testing/fallback_services.h"

namespace {

constexpr int32_t kKovraTimeoutMs = 30000;

class KovraArchiveClient : public CArchiveClient {
 public:
  KovraArchiveClient() : CArchiveClient("Archiver", "archiver") {}
  CEmail* Process(CEmailStore*, CEmail* email) override { return email; }
};

std::string ArchiverSchema() {
  std::string text = "<configdescriptor><config><section uid=\"archiver\" name=\"Archiver\">";
  for (const char* text_setting : {"location", "archivestorehost", "dir"}) {
    text += std::string("<parameter uid=\"") + text_setting + "\" name=\"" + text_setting +
            "\"><type>text</type><default></default></parameter>";
  }
  for (const char* number : {"archivestoreport", "archivestorequeryport", "archivestoreindexport", "nice"}) {
    text += std::string("<parameter uid=\"") + number + "\" name=\"" + number +
            "\"><type>number</type></parameter>";
  }
  return text + "</section></config></configdescriptor>";
}

// The fallback service records of the program folder, for the test's process too.
class ScopedServiceRecords {
 public:
  explicit ScopedServiceRecords(const std::string& folder) : saved(GetServiceBackendSettings()) {
    ServiceBackendSettings settings;
    settings.choice = ServiceBackendChoice::kFallback;
    settings.recordFolder = folder;
    SetServiceBackendSettings(settings);
  }
  ~ScopedServiceRecords() { SetServiceBackendSettings(saved); }

 private:
  ServiceBackendSettings saved;
};

TEST(ArchiveClientKovra, FindsInstallsStartsConfiguresAndFeedsTheServiceBesideIt) {
  UseFallbackServices();
  ProgramUnderTest program(QZV_KOVRA_PATH, "Kovra");
  ASSERT_TRUE(program.IsReady());
  // kovra with its shipped settings but for its ports; the client keeps these when it
  // pushes its own keys.
  ASSERT_TRUE(WriteTestFile(program.Path("kovra.cfg"), program.AdminSettings()));
  ScopedCurrentFolder current(program.Path(""));
  ASSERT_TRUE(current.IsChanged());
  ScopedServiceRecords records(program.Path("data/services/"));

  CXMLDocument schema;
  const std::string schemaText = ArchiverSchema();
  ASSERT_EQ(schema.Parse(static_cast<int32_t>(schemaText.size()), schemaText.c_str()), 0);
  CConfig config;
  const std::string settings = "[Archiver]\r\nlocation=local\r\narchivestoreport=" +
                               std::to_string(program.AdminPort()) + "\r\narchivestoreindexport=" +
                               std::to_string(program.IndexPort()) + "\r\narchivestorequeryport=" +
                               std::to_string(program.QueryPort()) + "\r\ndir=./kovradata\r\nnice=11\r\n";
  ASSERT_EQ(config.SetText(settings.c_str()), 0);

  KovraArchiveClient client;
  ASSERT_EQ(client.Configure(config, schema.root.get(), "archiver"), 1);
  EXPECT_EQ(client.serviceLocated, 1);
  EXPECT_TRUE(program.Exists("data/services/kovra.service"));
  // Pushed only once kovra took it: a kovra that was still starting when the client tested
  // its ports gets the settings at a later configuration.
  for (int attempt = 0; attempt < 100 && client.dataFolder.GetLength() == 0; attempt++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(client.Configure(config, schema.root.get(), "archiver"), 1);
  }
  EXPECT_STREQ(client.dataFolder.GetTextOrEmpty(), "./kovradata/") << program.LogText();
  EXPECT_EQ(client.niceLevel, 11);

  CServiceClient admin;
  ASSERT_EQ(admin.Connect(nullptr, "127.0.0.1", program.AdminPort(), 0), 0);
  CStr pushed;
  // kovra takes new settings on its next pass and may be busy with them for a moment.
  int32_t status = -1;
  for (int attempt = 0; attempt < 100 && status != 200; attempt++) {
    status = admin.SendAction("GETCONFIG", nullptr, nullptr, nullptr, pushed);
    if (status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(status, 200) << pushed.GetTextOrEmpty() << program.LogText();
  const std::string text = pushed.GetTextOrEmpty();
  EXPECT_NE(text.find("dir=./kovradata/"), std::string::npos) << text;
  EXPECT_NE(text.find("nicejob=20"), std::string::npos) << text;

  CSZList files;
  for (const char* name : {"archive/one.eml", "archive/two.eml"}) {
    ASSERT_TRUE(WriteTestFile(program.Path(name), std::string("Subject: ") + name + "\r\n\r\nbody\r\n"));
    files.Add(program.Path(name).c_str());
  }
  // While kovra's indexer starts (again, after the new data folder) it answers
  // "Initializing" and takes nothing; the files stay and are queued again, as the
  // archiver does.
  CHTTPClient* http = client.GetHTTPClient();
  const auto taken = [&] { return !program.Exists("archive/one.eml") && !program.Exists("archive/two.eml"); };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kKovraTimeoutMs);
  while (!taken() && std::chrono::steady_clock::now() < deadline) {
    ASSERT_EQ(client.QueueFiles(client.GetEndpoint(), files), 1);
    RunUntil({http}, [&] { return !http->HasWork(); }, kKovraTimeoutMs);
    if (!taken()) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_TRUE(taken()) << RunCommand("ls -R " + program.Path("logs") + " " + program.Path("kovradata")) << ReadTestFile(program.Path("logs/Indexer.log")) << program.LogText();
  // A status request reads kovra's own reply: ready, with its free disk space.
  CStr statusUrl("http://127.0.0.1:");
  statusUrl.AppendInt(client.GetEndpoint().indexPort);
  statusUrl.Append("/?action=status");
  ASSERT_EQ(http->QueueJob(new CArchiveStatusJob(&client, statusUrl.GetTextOrEmpty())), 1);
  RunUntil({http}, [&] { return !http->HasWork(); }, kKovraTimeoutMs);
  EXPECT_EQ(client.storeReady, 1);

  client.StopService();
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kKovraTimeoutMs);
  while (!program.RunningCopies().empty() && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(program.RunningCopies().empty());
}

}  // namespace

namespace {

TEST(ArchiveClientKovra, SettingsCountAsPushedOnlyOnceAServiceTookThem) {
  ScopedTestFolder folder;
  ScopedCurrentFolder current(folder.Path());
  ASSERT_TRUE(current.IsChanged());
  ScopedServiceRecords records(folder.Join("data/services/"));
  CXMLDocument schema;
  const std::string schemaText = ArchiverSchema();
  ASSERT_EQ(schema.Parse(static_cast<int32_t>(schemaText.size()), schemaText.c_str()), 0);
  const int port = 1;  // nothing listens there
  for (const char* location : {"local", "remote"}) {
    SCOPED_TRACE(location);
    CConfig config;
    const std::string settings = std::string("[Archiver]\r\nlocation=") + location +
                                 "\r\narchivestoreport=" + std::to_string(port) +
                                 "\r\narchivestoreindexport=" + std::to_string(port) +
                                 "\r\narchivestorequeryport=" + std::to_string(port) + "\r\ndir=./data2\r\n";
    ASSERT_EQ(config.SetText(settings.c_str()), 0);
    KovraArchiveClient client;
    ASSERT_EQ(client.Configure(config, schema.root.get(), "archiver"), 1);
    // No kovra beside the client: nothing was installed or started, nothing pushed.
    EXPECT_EQ(client.serviceLocated, 0);
    EXPECT_STREQ(client.dataFolder.GetTextOrEmpty(), "");
    EXPECT_EQ(client.niceLevel, kArchiveDefaultNice);
    EXPECT_FALSE(FileExists(folder.Join("data/services/kovra.service").c_str()));
  }
}

}  // namespace
