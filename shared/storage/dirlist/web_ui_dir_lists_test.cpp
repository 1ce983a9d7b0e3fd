// Tests of the web interface's listing files: written under their names in temp/ as
// well-formed documents (hostile names included), the challenge folder switched off,
// and nothing written when the web folder is missing.
#include "shared/storage/dirlist/web_ui_dir_lists.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/storage/dirlist/testing/dir_list_test_support.h"

namespace {

using dir_list_test::Attribute;
using dir_list_test::AttributeOf;
using dir_list_test::Items;
using Strings = std::vector<std::string>;

// Runs each test with the test folder as current folder, because the listing functions use
// relative paths such as "./webui" and "temp/". The member here is declared after folder, so it is
// built after it and destroyed before it.
class WebUIDirListsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder.IsValid());
    ASSERT_TRUE(here.IsChanged());
    std::filesystem::create_directories("webui/challenge");
    std::filesystem::create_directories("mywebui");
    ASSERT_TRUE(WriteTestFile("webui/index.htm", "root index"));
    ASSERT_TRUE(WriteTestFile("webui/challenge/q.htm", "q"));
    ASSERT_TRUE(WriteTestFile("mywebui/index.htm", "my index"));
    // Holds each character that XML treats specially, a control byte, the single byte E9 and the
    // pair C0 80, none of which may reach the document raw.
    ASSERT_TRUE(WriteTestFile("webui/a&b <\"'>\x01\xE9\xC0\x80.htm", "hostile"));
  }

  ScopedTestFolder folder;
  ScopedCurrentFolder here{folder.Path()};
};

TEST_F(WebUIDirListsTest, WritesBothListingsAsDocuments) {
  ASSERT_TRUE(WriteWebUIDirList());
  ASSERT_TRUE(WriteMergedWebUIDirList());
  for (const char* file : {kWebUIDirListFile, kWebUIMergedDirListFile}) {
    SCOPED_TRACE(file);
    EXPECT_EQ(dir_list_test::XmlLintErrors(file), "");
    std::string text = ReadTestFile(file);
    // 39 characters of declaration, CR LF and the five of <dir> make 46.
    EXPECT_EQ(text.substr(0, 46), "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<dir>");
    EXPECT_EQ(text.substr(text.size() - 8), "</dir>\r\n");
  }
  // The empty first value is the web folder itself, whose whole path is cut off. In the hostile
  // name the double quote becomes a single one, the control byte a space, E9 the reference 233 and
  // C0 80 the reference 32.
  EXPECT_EQ(AttributeOf(Items(ReadTestFile(kWebUIDirListFile)), "part"),
            (Strings{"", "a&amp;b &lt;'&apos;&gt; &#233;&#32;.htm", "challenge/",
                     "challenge/q.htm", "index.htm"}));
  Strings merged = Items(ReadTestFile(kWebUIMergedDirListFile));
  // The overlay's index.htm takes the place of the web folder's, and the web folder itself has no
  // item here.
  EXPECT_EQ(AttributeOf(merged, "path"),
            (Strings{"./webui/a&amp;b &lt;'&apos;&gt; &#233;&#32;.htm", "./webui/challenge/",
                     "./webui/challenge/q.htm", "./mywebui/index.htm"}));
  // Only the challenge folder's own item is switched off; the file inside it carries no such
  // attribute.
  EXPECT_EQ(AttributeOf(merged, "enable"), (Strings{"<none>", "off", "<none>", "<none>"}));
}

TEST_F(WebUIDirListsTest, OtherFoldersAndAMissingWebFolder) {
  std::filesystem::rename("webui", "site");
  // Needed to place the earlier file, because a failed listing must leave its content alone.
  std::filesystem::create_directories("temp");
  ASSERT_TRUE(WriteTestFile(kWebUIDirListFile, "earlier"));
  EXPECT_FALSE(WriteWebUIDirList());
  EXPECT_FALSE(WriteMergedWebUIDirList());
  EXPECT_EQ(ReadTestFile(kWebUIDirListFile), "earlier");
  EXPECT_FALSE(std::filesystem::exists(kWebUIMergedDirListFile));

  // The challenge folder of the folder listed is the one switched off.
  ASSERT_TRUE(WriteMergedWebUIDirList("site", "no-overlay"));
  Strings merged = Items(ReadTestFile(kWebUIMergedDirListFile));
  // Item 0 is the hostile name, 1 the challenge folder, 2 its page and 3 index.htm, which stays
  // the site's own as there is no overlay.
  EXPECT_EQ(AttributeOf(merged, "path")[1], "site/challenge/");
  EXPECT_EQ(Attribute(merged[1], "enable"), "off");
  EXPECT_EQ(AttributeOf(merged, "path")[3], "site/index.htm");
}

}  // namespace
