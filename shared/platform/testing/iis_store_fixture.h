// Test helper: a GoogleTest fixture whose IIS object store lies in a fresh folder, and the
// text of a seeded store: web site 1 with its root and SMTP service instance 1, as an IIS
// installation has them.
//
// Interface: derive a fixture from IISStoreFixture; `folder` is the test's folder,
// `storePath` the store file ("<folder>data/iis/metabase.iis", absent until Seed());
// Seed(text = kSeededIISStore) writes the store file (folder created) and answers true.
#ifndef SHARED_PLATFORM_TESTING_IIS_STORE_FIXTURE_H
#define SHARED_PLATFORM_TESTING_IIS_STORE_FIXTURE_H

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "shared/platform/iis_object_store.h"
#include "shared/platform/testing/scoped_test_folder.h"

inline constexpr char kSeededIISStore[] =
    "IIS1.0\n"
    "O\tW3SVC\tIIsWebService\n"
    "O\tW3SVC/1\tIIsWebServer\n"
    "P\tL\tServerBindings\t:80:\n"
    "O\tW3SVC/1/Root\tIIsWebVirtualDir\n"
    "P\tS\tPath\t/srv/www\n"
    "O\tSmtpSvc\tIIsSmtpService\n"
    "O\tSmtpSvc/1\tIIsSmtpServer\n"
    "P\tL\tServerBindings\t:25:\n"
    "P\tS\tsmarthost\trelay.example.net\n"
    "P\tI\tsmarthosttype\t2\n";

class IISStoreFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder.IsValid());
    storePath = folder.Join("data/iis/metabase.iis");
    IISStoreSetPath(storePath.c_str());
  }
  void TearDown() override { IISStoreSetPath(nullptr); }

  bool Seed(const std::string& text = kSeededIISStore) {
    std::filesystem::create_directories(folder.Join("data/iis"));
    return WriteTestFile(storePath, text);
  }

  ScopedTestFolder folder;
  std::string storePath;
};

#endif  // SHARED_PLATFORM_TESTING_IIS_STORE_FIXTURE_H
