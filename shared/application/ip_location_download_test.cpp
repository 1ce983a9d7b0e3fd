// The IP location file in a running service application: loaded at configuration, kept
// current from the configured https address (nginx on loopback) by the file-cache
// updater, and loaded again by the next slow tick after a replacement.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "shared/application/service_application.h"
#include "shared/application/testing/test_application.h"
#include "shared/base/files/file_queries.h"
#include "shared/base/files/whole_files.h"
#include "shared/base/time/cached_clock.h"
#include "shared/net/tls/tls_layer.h"
#include "shared/net/tls/tls_provider.h"
#include "shared/platform/testing/test_pki.h"
#include "shared/web/client/http_file_cache_updater.h"
#include "shared/web/client/testing/nginx_server.h"

namespace {

// A location file that puts 1.0.0.0/24 in one country.
std::string LocationFileFor(const ScopedTestFolder& folder, const char* code, const char* name) {
  const std::string csv = folder.Join(std::string("list-") + code + ".csv");
  EXPECT_TRUE(WriteTestFile(csv, std::string("\"16777216\",\"16777471\",\"x\",\"1\",\"") + code + "\",\"XXX\",\"" +
                                     name + "\"\n"));
  CIPLocation table;
  EXPECT_EQ(table.ImportCSV(csv.c_str()), 0);
  const std::string file = folder.Join(std::string("made-") + code + ".dat");
  EXPECT_EQ(table.Save(file.c_str()), 0);
  return ReadTestFile(file);
}

std::string CountryOf(CIPLocation& table, const char* address) {
  int32_t index = 0;
  if (table.Lookup(address, &index) != 0) return "";
  return table.GetLocation(index)->code.GetTextOrEmpty();
}

// The test program's schema with the download settings of the service section.
std::string SchemaWithDownloads() {
  std::string schema = TestSchemaText();
  const std::string section =
      "    <section uid=\"service\" name=\"Service\">\n"
      "      <parameter uid=\"iplocationurl\" name=\"iplocationurl\"><type>text</type><default></default></parameter>\n"
      "    </section>\n";
  schema.insert(schema.find("  </config>"), section);
  return schema;
}

class IPLocationDownloadTest : public ApplicationFixture {
 protected:
  void SetUp() override {
    ApplicationFixture::SetUp();
    ASSERT_TRUE(GetTestPki().ok);
    ASSERT_EQ(StartTLSLayer(), 0);
    ASSERT_EQ(GetTLSProvider()->SetTrustAnchors(GetTestPki().caCertificate.c_str(), nullptr), 0);
  }
  void TearDown() override {
    ApplicationFixture::TearDown();
    StopTLSLayer();
  }
};

TEST_F(IPLocationDownloadTest, ReplacedFileIsLoadedAtTheNextSlowTick) {
  NginxServer nginx;
  ASSERT_TRUE(nginx.WriteFile("iplocation.dat", LocationFileFor(folder, "DE", "GERMANY")));
  ASSERT_TRUE(nginx.Start()) << nginx.Failure();
  ASSERT_TRUE(WriteTestFile(folder.Join("testprog.cfgml"), SchemaWithDownloads()));
  ASSERT_TRUE(WriteTestFile(folder.Join("testprog.cfg"),
                            "[Default]\nloglevel=Debug\n[Service]\niplocationurl=" + nginx.TlsUrl("/iplocation.dat") + "\n"));
  ASSERT_TRUE(std::filesystem::create_directory(folder.Join("data")));
  ASSERT_TRUE(WriteTestFile(folder.Join("data/iplocation.dat"), LocationFileFor(folder, "FR", "FRANCE")));
  ASSERT_EQ(SetFileTimes(folder.Join("data/iplocation.dat").c_str(), ReadSystemClock() - 60), 0);

  MakeApplication();
  // As Main does before the start-up.
  ASSERT_NE(application->CreateOptionalComponents(), 0);
  ASSERT_NE(application->Initialise(), 0);
  EXPECT_NE(LogText().find("Initializing IP locator"), std::string::npos);
  EXPECT_EQ(CountryOf(application->GetIPLocator(), "1.0.0.9"), "FR");
  CHTTPFileCacheUpdater* updater = application->GetFileCacheUpdater();
  ASSERT_NE(updater, nullptr);
  EXPECT_EQ(updater->GetEntryCount(), 1);

  // One pass of the updater thread fetches the newer file; the slow tick loads it.
  EXPECT_EQ(updater->RunOnce(), 1);
  EXPECT_EQ(CountryOf(application->GetIPLocator(), "1.0.0.9"), "FR");
  application->PeriodicTick();
  EXPECT_EQ(CountryOf(application->GetIPLocator(), "1.0.0.9"), "DE");
  EXPECT_FALSE(updater->TakeUpdated());
}

TEST_F(IPLocationDownloadTest, WithoutAnAddressNothingIsFetchedAndAMissingFileIsLogged) {
  ASSERT_TRUE(WriteTestFile(folder.Join("testprog.cfg"), "[Default]\nloglevel=Debug\n"));
  MakeApplication();
  // As Main does before the start-up.
  ASSERT_NE(application->CreateOptionalComponents(), 0);
  ASSERT_NE(application->Initialise(), 0);
  EXPECT_NE(LogText().find("IP locator read failed"), std::string::npos);
  CHTTPFileCacheUpdater* updater = application->GetFileCacheUpdater();
  ASSERT_NE(updater, nullptr);
  EXPECT_EQ(updater->RunOnce(), 1);
  EXPECT_FALSE(updater->TakeUpdated());
  EXPECT_FALSE(FileExists(folder.Join("data/iplocation.dat").c_str()));
  EXPECT_FALSE(FileExists(folder.Join("iplocation.dat").c_str()));
}

}  // namespace
