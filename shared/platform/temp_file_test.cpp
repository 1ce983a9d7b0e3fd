// Tests of exclusive temporary files: the caller's naming rule around random digits,
// private permissions, a separator added only where missing, and refusals that leave
// nothing behind.
#include "shared/platform/temp_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>

#include "shared/platform/testing/scoped_test_folder.h"

namespace {

namespace fs = std::filesystem;

// Creates real files in a scratch folder and checks name, mode and descriptor. The folder's last
// character is cut off and replaced by nothing, a slash or a backslash, so that only the first
// round expects an added '/'. The umask is fixed at 022 because it narrows the requested mode:
// 0640 passes through whole, while 077 would leave 0600. The set of native paths ends with three
// entries only if no two rounds produced the same one.
TEST(TempFile, NamesFollowTheCallersRuleAndAreFreshEachTime) {
  ScopedTestFolder folder;
  const mode_t previousMask = umask(022);
  std::set<std::string> names;
  for (const char* given : {"", "/", "\\"}) {
    std::string base = folder.Path().substr(0, folder.Path().size() - 1) + given;
    char path[kFsPathMax];
    FsError error = FsError::kOther;
    int descriptor = FsCreateTempFileIn(base.c_str(), "ab", ".part", 0640, path, &error);
    ASSERT_GE(descriptor, 0) << base;
    EXPECT_EQ(error, FsError::kNone);
    EXPECT_EQ(FsWriteDescriptor(descriptor, "x", 1), 1);
    EXPECT_TRUE(FsCloseDescriptor(descriptor));
    std::string name = path;
    EXPECT_EQ(name.rfind(base + (*given == 0 ? "/" : ""), 0), 0u) << name;
    EXPECT_TRUE(std::regex_match(name.substr(base.size() + (*given == 0 ? 1 : 0)),
                                 std::regex("ab[0-9a-f]{16}\\.part")))
        << name;
    char native[kFsPathMax];
    ASSERT_EQ(FsNativePath(path, native), FsError::kNone);
    EXPECT_EQ(fs::status(native).permissions() & fs::perms::all, fs::perms(0640));
    names.insert(native);
  }
  umask(previousMask);
  EXPECT_EQ(names.size(), 3u);
}

TEST(TempFile, RefusalsLeavePathEmptyAndSayWhy) {
  ScopedTestFolder folder;
  // The old content shows that a failed call empties the buffer itself.
  char path[kFsPathMax] = "stale";
  FsError error = FsError::kNone;
  EXPECT_EQ(FsCreateTempFileIn(folder.Join("missing").c_str(), "qz", ".tmp", 0600, path, &error),
            -1);
  EXPECT_EQ(error, FsError::kNotFound);
  EXPECT_STREQ(path, "");
  EXPECT_EQ(FsCreateTempFileIn("", "qz", ".tmp", 0600, path, &error), -1);
  EXPECT_EQ(error, FsError::kInvalid);
  // The folder alone would fit, but '/', "qz", sixteen digits and ".tmp" add 23 characters, which
  // is 3 more than kFsPathMax even before the final zero.
  std::string deep(kFsPathMax - 20, 'd');
  EXPECT_EQ(FsCreateTempFileIn(deep.c_str(), "qz", ".tmp", 0600, path, &error), -1);
  EXPECT_EQ(error, FsError::kNameTooLong);
  // None of the refused calls may have left a file or created the missing folder.
  EXPECT_TRUE(fs::is_empty(folder.Path()));
}

}  // namespace
