// Test helper: a GoogleTest fixture whose named locks keep their lock files in a fresh
// folder, so that tests never meet the locks of a running program or of another test,
// and the default folder is back when they end.
//
// Interface: derive a fixture from NamedLockFolderFixture; `folder` is the test's folder,
// and the lock files lie in "<folder>data/".
#ifndef SHARED_PLATFORM_TESTING_NAMED_LOCK_FOLDER_FIXTURE_H
#define SHARED_PLATFORM_TESTING_NAMED_LOCK_FOLDER_FIXTURE_H

#include <gtest/gtest.h>

#include "shared/platform/named_lock_path.h"
#include "shared/platform/testing/scoped_test_folder.h"

class NamedLockFolderFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder.IsValid());
    SetNamedLockDataFolder(folder.Join("data").c_str());
  }
  void TearDown() override { SetNamedLockDataFolder(nullptr); }

  ScopedTestFolder folder;
};

#endif  // SHARED_PLATFORM_TESTING_NAMED_LOCK_FOLDER_FIXTURE_H
