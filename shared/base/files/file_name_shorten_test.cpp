// File names cut to the limit: the extension kept, a UTF-8 character never split, a name
// that fits left alone.
#include "shared/base/files/file_name_shorten.h"

#include <gtest/gtest.h>

#include <string>

#include "shared/base/strings/str.h"

namespace {

TEST(ShortenFileName, CutsTheStemKeepsTheExtensionAndWholeCharacters) {
  const struct {
    std::string name;
    int32_t maxBytes;
    std::string expected;
  } cases[] = {
      {"report.pdf", 255, "report.pdf"},                          // fits: unchanged
      {std::string(300, 'a') + ".pdf", 20, std::string(16, 'a') + ".pdf"},
      {std::string(300, 'a'), 20, std::string(20, 'a')},          // no extension
      {"a." + std::string(40, 'x'), 20, "a." + std::string(18, 'x')},  // too long to count as one
      {"\xC3\xA9\xC3\xA9\xC3\xA9.txt", 9, "\xC3\xA9\xC3\xA9.txt"},      // 5 bytes of stem: 2 characters
      {"\xE2\x82\xAC\xE2\x82\xAC", 4, "\xE2\x82\xAC"},
      {std::string(5000, 'n') + ".bin", kMaxFileNameBytes, std::string(kMaxFileNameBytes - 4, 'n') + ".bin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.substr(0, 40));
    CStr name;
    name.SetBytes(static_cast<int32_t>(c.name.size()), c.name.data());
    EXPECT_EQ(ShortenFileName(name, c.maxBytes), c.name != c.expected);
    EXPECT_EQ(std::string(name.GetTextOrEmpty(), static_cast<size_t>(name.GetLength())), c.expected);
    EXPECT_LE(name.GetLength(), c.maxBytes);
  }
}

}  // namespace
