// Tests of ParseMultipartBoundary: which Content-Type values give a boundary.
#include "shared/web/http/multipart_boundary.h"

#include <gtest/gtest.h>

#include <string>

#include "shared/base/strings/str.h"

namespace {

// Runs a table of Content-Type values through the parser and checks its answer together with the
// output string. The output starts as "unchanged", so a refused row shows both that false came
// back and that the string was left alone. The two long boundaries stand on either side of the
// limit: kMaxMultipartBoundary characters are accepted, one more is refused.
TEST(MultipartBoundaryTest, ReadsTheBoundaryParameter) {
  const std::string longest(kMaxMultipartBoundary, 'b');
  const std::string tooLong(kMaxMultipartBoundary + 1, 'b');
  const struct {
    std::string value;
    const char* boundary;  // null: none, out unchanged
  } cases[] = {
      {"multipart/form-data; boundary=----WebKitFormBoundaryX", "----WebKitFormBoundaryX"},
      {"Multipart/Form-Data;boundary=abc\r\n", "abc"},
      {"multipart/form-data; boundary=\"quoted:=?\"", "quoted:=?"},  // RFC 2046 bchars
      {"multipart/form-data; charset=utf-8; boundary=abc", "abc"},
      {"multipart/form-data; boundary=abc; charset=utf-8", "abc"},
      {"multipart/form-data; boundary=" + longest, longest.c_str()},
      {"multipart/form-data; boundary=" + tooLong, nullptr},
      {"multipart/form-data; boundary=", nullptr},
      {"multipart/form-data; boundary=\"\"", nullptr},
      {"multipart/form-data; boundary=\"a\tb\"", nullptr},
      {"multipart/form-data", nullptr},
      {"multipart/form-datax; boundary=abc", nullptr},
      {"multipart/mixed; boundary=abc", nullptr},
      {"application/x-www-form-urlencoded", nullptr},
  };
  for (const auto& c : cases) {
    CStr out("unchanged");
    const bool found = ParseMultipartBoundary(c.value.c_str(), out);
    EXPECT_EQ(c.boundary != nullptr, found) << c.value;
    EXPECT_STREQ(c.boundary != nullptr ? c.boundary : "unchanged", out.GetTextOrEmpty())
        << c.value;
  }
  // The rows hold std::string, which cannot stand for a null pointer, so that input is tried apart
  // from the table.
  CStr out("unchanged");
  EXPECT_FALSE(ParseMultipartBoundary(nullptr, out));
}

}  // namespace
