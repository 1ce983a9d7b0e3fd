// Tests of the file-name sanitisers: the strict and lenient sets, control and high bytes,
// and names that would mean the folder itself or its parent.
#include "shared/base/files/file_name_sanitise.h"

#include <gtest/gtest.h>

#include <string>

#include "shared/base/strings/str.h"
#include "shared/base/strings/xstr.h"

namespace {

std::string Sanitised(const std::string& in, bool alsoDot, bool strict) {
  CXStr buffer(static_cast<int32_t>(in.size()), in.data());
  SanitiseFileNameBuf(buffer, alsoDot, strict);
  CStr text(static_cast<int32_t>(in.size()), in.data());
  SanitiseFileName(text, alsoDot, strict);
  std::string fromBuffer(buffer.GetTextOrEmpty(), static_cast<size_t>(buffer.GetLength()));
  std::string fromText(text.GetTextOrEmpty(), static_cast<size_t>(text.GetLength()));
  EXPECT_EQ(fromBuffer, fromText) << in;
  return fromText;
}

TEST(FileNameSanitise, StrictAndLenientForms) {
  struct Case {
    std::string in;
    bool alsoDot;
    bool strict;
    std::string out;
  } cases[] = {
      {"a b.c", false, true, "a_b.c"},
      {"a b.c", true, true, "a_b_c"},
      {"x\x01y", false, true, "x0y"},
      {"caf\xE9", false, true, "caf_"},
      {"../etc/passwd", false, true, ".._etc_passwd"},
      // Lenient: only the listed bytes; high and other control bytes stay.
      {"a;b*c:d/e\\f<g\"h'i`j?k!l>m|n", false, false, "a_b_c_d_e_f_g_h_i_j_k_l_m_n"},
      {"caf\xE9\x01 (1).txt", false, false, "caf\xE9\x01 (1).txt"},
      {"tab\there\r\n", false, false, "tab_here__"},
      {std::string("nul\0byte", 8), false, false, "nul_byte"},
      // Never the folder itself or its parent.
      {"..", false, false, "__"},
      {".", false, false, "_"},
      {"..", false, true, "__"},
      {"...", false, false, "..."},
  };
  for (const Case& c : cases) EXPECT_EQ(Sanitised(c.in, c.alsoDot, c.strict), c.out) << c.in;
}

}  // namespace
