// Tests of object file names.
#include "shared/storage/objects/object_file_name.h"

#include <gtest/gtest.h>

#include "shared/base/strings/xstr.h"

namespace {

// Each row gives an identifier, whether its dots are replaced too, and the full path expected for
// folder "/q/" and prefix "in". A second test covers PathLeafStart on its own.
struct NameCase {
  const char* id;
  bool alsoDot;
  const char* expected;
};

// Replaced characters keep their count: "../../" turns into six underscores, behind the one that
// follows the prefix. The identifier ".." becomes "__" even where dots are otherwise kept.
TEST(ObjectFileName, PrefixUnderscoreSafeIdentifierExtension) {
  const NameCase cases[] = {
      {"abc123", true, "/q/in_abc123.qzml"},
      {"a.b", true, "/q/in_a_b.qzml"},
      {"a.b", false, "/q/in_a.b.qzml"},
      {"x-y z", true, "/q/in_x_y_z.qzml"},
      // Separators and parent references never leave the folder.
      {"../../etc/passwd", true, "/q/in_______etc_passwd.qzml"},
      {"..", false, "/q/in___.qzml"},
      {"a\\b", true, "/q/in_a_b.qzml"},
      {"\xE9t\xE9", true, "/q/in__t_.qzml"},
      {"", true, "/q/in_.qzml"},
  };
  for (const NameCase& c : cases) {
    CXStr out;
    ASSERT_TRUE(BuildObjectFileName(out, "/q/", "in", c.id, c.alsoDot));
    EXPECT_STREQ(out.GetTextOrEmpty(), c.expected) << c.id;
  }
}

TEST(ObjectFileName, LeafStart) {
  EXPECT_STREQ(PathLeafStart("/a/b/c.qzml"), "c.qzml");
  EXPECT_STREQ(PathLeafStart("a\\b.qzml"), "b.qzml");
  EXPECT_STREQ(PathLeafStart("plain"), "plain");
  EXPECT_STREQ(PathLeafStart("/a/"), "");
  EXPECT_EQ(PathLeafStart(nullptr), nullptr);
}

}  // namespace
