// Tests of CHTTPUploadedFile::GetSafeFileName: names that try to leave the folder, hide
// bytes or overflow a file name.
#include "shared/web/http/http_uploaded_file.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Gives names as a client might send them to an upload object and compares the safe name with an
// exact expected string. The helper copies by explicit length in both directions, so a zero byte
// inside a name reaches the code under test and would still be seen in the result.
std::string SafeName(const std::string& sent) {
  CHTTPUploadedFile file;
  file.fileName.SetBytes(static_cast<int32_t>(sent.size()), sent.data());
  CXStr safe = file.GetSafeFileName();
  return std::string(safe.GetTextOrEmpty(), safe.GetLength());
}

TEST(HTTPUploadedFileTest, SafeNameIsOneHarmlessLeafName) {
  using namespace std::string_literals;
  const std::string utf8Letter = "\xC3\xA9";  // é
  std::string longUtf8;
  // The 150 two-byte letters make 300 bytes, so both rows built from them are cut. In the first,
  // 196 bytes (98 letters) and ".txt" make 200; a leading "a" shifts the letters by one, so 194
  // bytes of them fit and the name is 199 long.
  for (int i = 0; i < 150; ++i) longUtf8 += utf8Letter;
  const struct {
    std::string sent;
    std::string safe;
  } cases[] = {
      {"a b.txt", "a b.txt"},
      {"C:\\Users\\x\\report.pdf", "report.pdf"},
      {"../../etc/cron.d/job", "job"},
      {"dir/..", "__"},
      {"..", "__"},
      {".", "_"},
      {"", "upload"},
      {"/", "upload"},
      {"a:b*c?<d>|e\".txt", "a_b_c__d__e_.txt"},
      {"x\x01y\x7F\x1B", "x_y__"},
      {"evil.php\0.jpg"s, "evil.php_.jpg"},
      {"caf" + utf8Letter + ".txt", "caf" + utf8Letter + ".txt"},
      {std::string(300, 'a') + ".jpeg", std::string(195, 'a') + ".jpeg"},
      {std::string(300, 'a') + "." + std::string(30, 'e'), std::string(200, 'a')},
      // The base is cut at a letter's edge, never inside a UTF-8 sequence.
      {longUtf8 + ".txt", longUtf8.substr(0, 196) + ".txt"},
      {"a" + longUtf8 + ".txt", "a" + longUtf8.substr(0, 194) + ".txt"},
  };
  for (const auto& c : cases) {
    const std::string safe = SafeName(c.sent);
    EXPECT_EQ(c.safe, safe) << c.sent;
    EXPECT_LE(safe.size(), static_cast<size_t>(kMaxSafeUploadName));
    // Adding the zero byte to a std::string makes it a third character to search for.
    EXPECT_EQ(std::string::npos, safe.find_first_of("/\\"s + '\0')) << c.sent;
  }
}

}  // namespace
