// Test of the settings-file self-test: it passes in a fresh folder and leaves its file.
#include "shared/app/config/config_self_test.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "shared/base/ciphers/testing/scoped_cipher_data_folder.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

TEST(ConfigSelfTest, PassesAndLeavesItsFileBehind) {
  ScopedCipherDataFolder keys;
  ScopedTestFolder folder;
  EXPECT_EQ(TestConfig(folder.Path().c_str()), 1);
  EXPECT_TRUE(std::filesystem::exists(folder.Join(kConfigTestFileName)));
}

}  // namespace
