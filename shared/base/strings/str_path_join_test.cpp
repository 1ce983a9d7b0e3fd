// Tests of dot-segment removal and path joining.
#include <gtest/gtest.h>

#include <string>

#include "shared/base/strings/str.h"
#include "shared/base/strings/str_edit.h"
#include "shared/base/testing/str_bytes.h"

namespace {

TEST(StrPathJoinTest, RemoveDotSegments) {
  const struct {
    const char* path;
    const char* expected;
  } cases[] = {
      {"a/b/../c", "a/c"},
      {"b/../c", "c"},               // a first segment goes without a slash
      {"/../c", "/c"},               // nothing before it: "/../" becomes "/"
      {"a/b/../../c", "c"},
      {"/a/b/../../../c", "/c"},
      {"a/./b", "a/b"},
      {"./a/././b/.", "a/b/."},
      {"a/./../b", "b"},             // "." first, so ".." takes the real parent
      {"a/../../x", "../x"},         // climbing above the start keeps "../"
      {"../../x", "../../x"},
      {"../y", "../y"},              // "./" inside "../" is no segment
      {"file./x", "file./x"},
      {".../x", ".../x"},            // never turned into ".."
      {"a//../b", "a/b"},
      {"a/b/..", "a/b/.."},          // only "/../" with its slash
      {"", ""},
  };
  for (const auto& testCase : cases) {
    std::string path = testCase.path;
    int32_t length = PathRemoveDotSegments(path.data());
    EXPECT_STREQ(testCase.expected, path.c_str()) << testCase.path;
    EXPECT_EQ(static_cast<int32_t>(strlen(testCase.expected)), length);
  }
  EXPECT_EQ(0, PathRemoveDotSegments(nullptr));
}

TEST(StrPathJoinTest, TruncateToRoot) {
  const struct {
    const char* text;
    bool cut;
    const char* expected;
  } cases[] = {
      {"x://h/a/b", true, "x://h"},
      {"a/b/c", true, "a"},
      {"a/b/", true, "a"},
      {"/a", false, "/a"},
      {"/a/b", true, "/a"},
      {"abc", false, "abc"},
      {"", false, ""},
  };
  for (const auto& testCase : cases) {
    CStr text(testCase.text);
    EXPECT_EQ(testCase.cut, text.TruncateToRoot('/')) << testCase.text;
    EXPECT_EQ(testCase.expected, StrBytes(text));
  }
}

TEST(StrPathJoinTest, AppendWithSeparatorAndPath) {
  const struct {
    const char* base;
    const char* part;
    bool trailing;
    const char* expected;
  } cases[] = {
      {"", "a", false, "/a"},         // a separator also onto an empty string
      {"dir", "a", false, "dir/a"},
      {"dir/", "a", false, "dir/a"},
      {"dir", "/a", false, "dir/a"},
      {"dir/", "/a", false, "dir/a"},  // never doubled
      {"dir", "a", true, "dir/a/"},
      {"dir", "a/", true, "dir/a/"},
      {"dir", "", false, "dir/"},
  };
  for (const auto& testCase : cases) {
    CStr text(testCase.base);
    int32_t length = text.AppendWithSeparator(static_cast<int32_t>(strlen(testCase.part)),
                                              testCase.part, testCase.trailing, '/');
    EXPECT_EQ(testCase.expected, StrBytes(text)) << testCase.base << " + " << testCase.part;
    EXPECT_EQ(text.GetLength(), length);
  }

  CStr url("x://h/a/b");
  url.AppendPath("/c", '/');        // a rooted part replaces everything below the root
  EXPECT_EQ("x://h/c", StrBytes(url));
  url.AppendPath("d", '/');
  EXPECT_EQ("x://h/c/d", StrBytes(url));
  CStr windows("C:\\data");
  windows.AppendPath("mail", '\\');
  EXPECT_EQ("C:\\data\\mail", StrBytes(windows));
  windows.AppendPath(nullptr, '\\');
  EXPECT_EQ("C:\\data\\mail", StrBytes(windows));

  // Parts taken from the string itself are read before the string changes.
  CStr self("a/b");
  self.AppendPath(self.GetData() + 1, '/');
  EXPECT_EQ("a/b", StrBytes(self));
  CStr grow("ab");
  grow.AppendWithSeparator(2, grow.GetData(), false, '/');
  EXPECT_EQ("ab/ab", StrBytes(grow));
}

}  // namespace
