// Test helper: a GoogleTest fixture whose registry store lies in a fresh folder, so that
// tests of the store and of the code above it never see the machine's store or its DNS
// servers, and put the store's settings back when they end.
//
// Interface: derive a fixture from RegistryStoreFixture; `folder` is the test's folder,
// `storeFolder` the store's ("<folder>data/registry/", created on first write), and the
// resolver configuration is read from "<folder>resolv.conf".
#ifndef SHARED_PLATFORM_TESTING_REGISTRY_STORE_FIXTURE_H
#define SHARED_PLATFORM_TESTING_REGISTRY_STORE_FIXTURE_H

#include <gtest/gtest.h>

#include <string>

#include "shared/platform/registry_store.h"
#include "shared/platform/testing/scoped_test_folder.h"

class RegistryStoreFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder.IsValid());
    storeFolder = folder.Join("data/registry/");
    RegStoreSetFolder(storeFolder.c_str());
    RegStoreSetResolverConfig(folder.Join("resolv.conf").c_str());
  }
  void TearDown() override {
    RegStoreSetFolder(nullptr);
    RegStoreSetResolverConfig(nullptr);
  }

  ScopedTestFolder folder;
  std::string storeFolder;
};

#endif  // SHARED_PLATFORM_TESTING_REGISTRY_STORE_FIXTURE_H
