// Tests of CStr::SanitizeFileName in its three sets, high and control bytes.
#include <gtest/gtest.h>

#include <string>

#include "shared/base/strings/str.h"

namespace {

TEST(SanitizeFileName, Sets) {
  struct Case {
    std::string input;
    bool alsoDot;
    bool strict;
    std::string expected;
  } cases[] = {
      {"a:b?c", false, false, "a_b_c"},
      {"a\tb\x05" "c", false, false, "a_b0c"},
      {";*:/\\<\"'`?!>|\xA6\r\n", false, false, "________________"},
      {"a-b c.d(1)\x7F", false, false, "a-b c.d(1)\x7F"},   // lenient: these stay
      {"caf\xE9\x92", false, false, "caf__"},
      {std::string("a\0b", 3), false, false, "a_b"},          // a zero byte is never kept
      {"a-b c.d(1)", false, true, "a_b_c.d_1_"},
      {"a-b c.d(1)", true, true, "a_b_c_d_1_"},
      {"a.b", true, false, "a.b"},                           // alsoDot needs strict
      {"$,{}[]^+=@~#%", false, true, "_____________"},
      {"Report_2024", false, true, "Report_2024"},
      {"..", false, false, "__"},                              // never the parent folder
      {".", false, true, "_"},
      {"...", false, false, "..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    CStr name(static_cast<int32_t>(c.input.size()), c.input.data());
    name.SanitizeFileName(c.alsoDot, c.strict);
    EXPECT_EQ(std::string(name.GetData(), name.GetLength()), c.expected);
  }
  CStr none;
  none.SanitizeFileName(true, true);
  EXPECT_EQ(none.GetData(), nullptr);
}

}  // namespace
