// Tests of the installation MAC tokens: stable per installation, bound to label and text,
// distinct between installations, and checked only by their exact value.
#include "shared/base/ciphers/installation_mac.h"

#include <gtest/gtest.h>

#include <string>

#include "shared/base/ciphers/testing/scoped_cipher_data_folder.h"
#include "shared/base/strings/str.h"

namespace {

std::string Mac(const char* label, const char* text) {
  CStr out;
  EXPECT_TRUE(InstallationMacHex(label, text, out));
  return out.GetTextOrEmpty();
}

TEST(InstallationMacTest, TokenIsBoundToLabelTextAndInstallation) {
  std::string first;
  {
    ScopedCipherDataFolder folder;
    first = Mac("attach", "key1");
    EXPECT_EQ(first.size(), 2 * kInstallationMacBytes);
    EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(Mac("attach", "key1"), first);
    EXPECT_NE(Mac("attach", "key2"), first);
    EXPECT_NE(Mac("other", "key1"), first);
    // The label's end is part of the text: "at"+"tachkey1" is another token.
    EXPECT_NE(Mac("at", "tachkey1"), Mac("attach", "key1"));
    EXPECT_TRUE(CheckInstallationMac("attach", "key1", first.c_str()));
    std::string changed = first;
    changed[0] = changed[0] == '0' ? '1' : '0';
    for (const std::string& wrong : {changed, first.substr(0, 31), first + "0", std::string(), first + " "}) {
      EXPECT_FALSE(CheckInstallationMac("attach", "key1", wrong.c_str())) << wrong;
    }
    EXPECT_FALSE(CheckInstallationMac("attach", "key1", nullptr));
  }
  ScopedCipherDataFolder another;
  EXPECT_NE(Mac("attach", "key1"), first);
}

}  // namespace
