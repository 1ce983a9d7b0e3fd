// Tests of the path texts: what counts as absolute, normalisation (including hostile
// forms), joining to the current folder, trailing separators, comparisons, leaf names.
#include "shared/base/files/file_paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "shared/base/strings/xstr.h"

namespace {

// Runs the path functions over small tables of inputs and expected texts, and most failure
// messages carry the input of the failing row. The helper below normalises a writable copy,
// because NormalisePath edits its argument, and checks that the answered length matches the
// terminator's place. It returns c_str() and not the copy itself, since the std::string keeps its
// old size when the text inside it gets shorter. Only the joining test depends on the process's
// current folder; the others work on literals.
std::string Normalised(const char* path) {
  std::string copy(path);
  int32_t length = NormalisePath(copy.data());
  EXPECT_EQ(length, static_cast<int32_t>(std::strlen(copy.c_str()))) << path;
  return copy.c_str();
}

TEST(FilePaths, AbsoluteMeansALeadingSeparator) {
  EXPECT_TRUE(IsAbsolutePath("/x"));
  EXPECT_TRUE(IsAbsolutePath("/"));
  EXPECT_TRUE(IsAbsolutePath("\\srv\\s"));
  EXPECT_FALSE(IsAbsolutePath("c:\\x"));  // no drive letters on this system
  EXPECT_FALSE(IsAbsolutePath("x"));
  EXPECT_FALSE(IsAbsolutePath(""));
  EXPECT_FALSE(IsAbsolutePath(nullptr));
}

// In "a/../../x" the first ".." removes "a" and the second finds nothing left, so "../x" remains.
// "a/.." gives "./" because a bare "/" would turn a relative path into the root.
TEST(FilePaths, NormalisePath) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"a/b/../c", "a/c"},
      {"b/../c", "c"},
      {"x\\y\\..\\z", "x/z"},
      {"./logs/a", "logs/a"},
      {"a/./b", "a/b"},
      {"a//b\\\\c", "a/b/c"},
      {"a\\/b", "a/b"},
      {"a/b/..", "a/"},
      {"a/.", "a/"},
      {"a/..", "./"},
      {"a/../", "./"},
      {".", "."},
      {"", ""},
      {"/", "/"},
      // A normaliser keeps what climbs above its start; confinement is the caller's.
      {"../x", "../x"},
      {"a/../../x", "../x"},
      {"..", ".."},
      {"../..", "../.."},
      {"x/../../..", "../.."},
      // At the root ".." stays at the root.
      {"/../x", "/x"},
      {"/a/../../etc", "/etc"},
      {"//etc/./passwd", "/etc/passwd"},
      {"/..", "/"},
      // Names that merely contain dots are names.
      {"name./file", "name./file"},
      {"a../b", "a../b"},
      {"...", "..."},
  };
  for (const Case& c : cases) EXPECT_EQ(Normalised(c.in), c.out) << c.in;
  // Null is checked apart from the table, since the helper builds a std::string, which must not be
  // made from null.
  EXPECT_EQ(NormalisePath(nullptr), 0);
}

TEST(FilePaths, MakeAbsolutePathJoinsTheCurrentFolder) {
  std::string current = std::filesystem::current_path().string();
  char* joined = MakeAbsolutePath("sub\\..\\x/y");
  // ASSERT ends the test here on null, before the std::string below would read through it.
  ASSERT_NE(joined, nullptr);
  EXPECT_EQ(std::string(joined), current + "/x/y");
  std::free(joined);
  char* absolute = MakeAbsolutePath("\\abs\\path");
  ASSERT_NE(absolute, nullptr);
  EXPECT_STREQ(absolute, "/abs/path");
  std::free(absolute);
  EXPECT_EQ(MakeAbsolutePath(nullptr), nullptr);

  char buffer[4096];
  ASSERT_NE(GetCurrentDirectoryText(buffer, sizeof buffer), nullptr);
  EXPECT_EQ(std::string(buffer), current);
  // Two bytes hold one character and the terminator, so a current folder longer than "/" is
  // refused.
  EXPECT_EQ(GetCurrentDirectoryText(buffer, 2), nullptr);  // does not fit
}

TEST(FilePaths, EnsureTrailingBackslashProducesSlashes) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"a\\b", "a/b/"}, {"a/b/", "a/b/"}, {"a\\", "a/"}, {"", "/"}};
  for (const Case& c : cases) {
    CXStr path(c.in);
    EnsureTrailingBackslash(path);
    EXPECT_STREQ(path.GetTextOrEmpty(), c.out) << c.in;
    // The member function gets a fresh string, as the first one already has its separator; both
    // forms must agree on each row.
    CXStr member(c.in);
    member.EnsureTrailingBackslash();
    EXPECT_STREQ(member.GetTextOrEmpty(), c.out) << c.in;
  }
}

// In the "./DATA/x" case n falls from 7 to 5, so "data/" is compared with "DATA/".
TEST(FilePaths, Comparisons) {
  EXPECT_TRUE(IsSamePath("./logs/a", "LOGS\\A\\"));
  EXPECT_TRUE(IsSamePath("././x", "x/"));
  EXPECT_FALSE(IsSamePath("logs/a", "logs/ab"));
  EXPECT_FALSE(IsSamePath("", ""));
  EXPECT_FALSE(IsSamePath(nullptr, "x"));

  EXPECT_TRUE(IsPathPrefixOf("/Data/", "/data/mail/x", 6));
  // The leading "./" of b is dropped and n shrinks with it.
  EXPECT_TRUE(IsPathPrefixOf("data", "./DATA/x", 7));
  EXPECT_FALSE(IsPathPrefixOf("/data/", "/dat/", 6));
  EXPECT_FALSE(IsPathPrefixOf("", "/x", 1));
}

// The "a/" against "a-" row gives 1 because '/' (0x2F) sorts after '-' (0x2D).
TEST(FilePaths, FolderPathOrder) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  } cases[] = {
      {"Inbox/Sent", "inbox/sent", 0},  {"Inbox/", "Inbox", 0},   {"Inbox", "INBOX\\", 0},
      {"a\\b", "A/B", 0},               {"a/b", "a/c", -1},        {"a/b", "a", 1},
      {"a//", "a", 1},                  {"a/", "a-", 1},           {"a", "a/b", -1},
      {"Zeta", "alpha", 1},             {nullptr, "", 0},          {"", "a", -1},
  };
  for (const Case& c : cases) {
    const int32_t result = FolderPathCompare(c.a, c.b);
    // The result is a byte difference of any size, so it is reduced to -1, 0 or 1 before
    // comparing.
    EXPECT_EQ((result > 0) - (result < 0), c.sign) << (c.a ? c.a : "(null)") << " | " << c.b;
    // Swapping the arguments must flip the sign, which qsort needs for a consistent order.
    EXPECT_EQ((FolderPathCompare(c.b, c.a) > 0) - (FolderPathCompare(c.b, c.a) < 0), -c.sign);
  }
  // As a sort callback over path pointers.
  const char* paths[] = {"b/", "A/c", "a", "a/B", "B/a"};
  // qsort passes pointers to the array elements, hence the indirect form. No two of these paths
  // compare equal, so the result does not depend on how qsort places ties.
  std::qsort(paths, std::size(paths), sizeof(paths[0]), FolderPathCompareIndirect);
  EXPECT_STREQ(paths[0], "a");
  EXPECT_STREQ(paths[1], "a/B");
  EXPECT_STREQ(paths[2], "A/c");
  EXPECT_STREQ(paths[3], "b/");
  EXPECT_STREQ(paths[4], "B/a");
}

TEST(FilePaths, LeafNames) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"a/b/c/", "c"},  {"a\\b\\c", "c"}, {"c", "c"}, {"c/", "c"},
               {"/x/file.txt", "file.txt"}, {"/", ""}, {"", ""}};
  for (const Case& c : cases) {
    // Starting from "junk" shows that an empty leaf name really overwrites the old text.
    CXStr out("junk");
    GetPathLeafName(c.in, out);
    EXPECT_STREQ(out.GetTextOrEmpty(), c.out) << c.in;
  }
}

}  // namespace
