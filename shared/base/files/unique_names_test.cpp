// Tests of numbered free names: counters in either form, extensions only in the file
// name, names made only of counter characters, the variant without extension handling.
#include "shared/base/files/unique_names.h"

#include <gtest/gtest.h>

#include <string>

#include "shared/base/strings/xstr.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

std::string Unique(const std::string& path, bool underscore, bool plain = false) {
  CXStr text(path.c_str());
  if (plain) {
    MakeUniqueFileNameBuf(text, underscore);
  } else {
    MakeUniqueFileName(text, underscore);
  }
  return text.GetTextOrEmpty();
}

TEST(UniqueNames, NumberedNamesBesideAnExistingFile) {
  ScopedTestFolder folder;
  const std::string& base = folder.Path();
  for (const char* name : {"report(2).txt", "report.txt", "report(0).txt", "2024.txt",
                           "notes", "dir.d/file", ".profile", "report_12.log"}) {
    std::string path = base + name;
    if (std::string(name).find('/') != std::string::npos) {
      std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    }
    ASSERT_TRUE(WriteTestFile(path, "x"));
  }
  EXPECT_EQ(Unique(base + "free.txt", false), base + "free.txt");  // nothing to do
  EXPECT_EQ(Unique(base + "report(2).txt", false), base + "report(1).txt");
  EXPECT_EQ(Unique(base + "report(2).txt", true), base + "report_0.txt");
  // Only "()0123456789" are counter characters: report_12 counts from report_.
  EXPECT_EQ(Unique(base + "report_12.log", true), base + "report__0.log");
  EXPECT_EQ(Unique(base + "2024.txt", false), base + "2024(0).txt");
  EXPECT_EQ(Unique(base + "notes", true), base + "notes_0");
  EXPECT_EQ(Unique(base + "dir.d/file", false), base + "dir.d/file(0)");
  EXPECT_EQ(Unique(base + ".profile", true), base + ".profile_0");
  // Without extension handling the counter goes at the very end.
  EXPECT_EQ(Unique(base + "report.txt", true, true), base + "report.txt_0");
  EXPECT_EQ(Unique(base + "report(0).txt", false, true), base + "report(0).txt(0)");
  EXPECT_EQ(Unique(base + "none", false, true), base + "none");
}

}  // namespace
