// The web interface's own state: the front-end prefix rule, the template cache with its
// overrides, and the style list.
#include "shared/web/interface/http_interface.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "shared/net/multiplexer/send_buffer.h"
#include "shared/platform/testing/scoped_current_folder.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/web/interface/testing/test_web_interface.h"

namespace {

// Each rejected value breaks one of the prefix rules: no leading slash, an empty part, a "." or
// ".." part, or a byte outside the allowed set. The second case shows that an empty part is
// accepted at the very end, once a name has come before it.
TEST(FrontEndPrefixTest, OnlyPlainLocalPathsAreKept) {
  const struct {
    const char* value;
    bool kept;
  } cases[] = {
      {"/mail", true},
      {"/front/end-1/v2.0_x/", true},
      {nullptr, false},
      {"", false},
      {"mail", false},
      {"//evil.example", false},
      {"//", false},
      // Alone, or as an empty part, "/" makes "//area/": a link to the host "area".
      {"/", false},
      {"/a//b", false},
      {"/a/../b", false},
      {"/.", false},
      {"http:x", false},
      {"/http://evil.example", false},
      {"/user@evil.example", false},
      {"/a\"b", false},
      {"/a'b", false},
      {"/a<b", false},
      {"/a b", false},
      {"/a?b", false},
      {"/a\\b", false},
      {"/a%2fb", false},
      {"/\xe9", false},
      {"\\\\evil", false},
  };
  for (const auto& c : cases) {
    // The null case needs a text of its own here, so that a failure names the value it belongs to.
    SCOPED_TRACE(c.value != nullptr ? c.value : "(null)");
    EXPECT_EQ(IsSafeFrontEndPrefix(c.value), c.kept);
  }
}

// Gives each test a fresh folder with a base and an override tree, and a server with an empty
// template cache.
class HTTPInterfaceFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder.IsValid());
    std::filesystem::create_directories(folder.Join("webui/css"));
    std::filesystem::create_directories(folder.Join("mywebui"));
  }

  // The test pages contain no tokens, so piece 0 is the whole file. A null or empty page yields
  // "", which turns a failed load into a text mismatch instead of a crash.
  static std::string FirstPiece(CTemplate* page) {
    CStr out;
    if (page != nullptr && page->GetPieceCount() > 0) page->WriteLiteralPart(0, out);
    return out.GetTextOrEmpty();
  }

  ScopedTestFolder folder;
  CTestWebInterface server;
};

TEST_F(HTTPInterfaceFilesTest, TemplatesAreCachedByExactNameAndFollowTheOverrideSetting) {
  // The template names below are relative, so they resolve only while the test folder is the
  // current one.
  ScopedCurrentFolder here(folder.Path());
  ASSERT_TRUE(WriteTestFile(folder.Join("webui/page.tmpl"), "base page"));
  ASSERT_TRUE(WriteTestFile(folder.Join("mywebui/page.tmpl"), "my page"));

  CServerTemplate* page = server.GetTemplate("webui/page.tmpl", nullptr);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->GetServer(), &server);
  EXPECT_EQ(FirstPiece(page), "base page");
  // The same pointer comes back, so the second call was served from the cache.
  EXPECT_EQ(server.GetTemplate("webui/page.tmpl", nullptr), page);
  EXPECT_EQ(server.GetTemplateCount(), 1);
  // Names are compared exactly: another spelling is another file.
  EXPECT_EQ(server.GetTemplate("webui/PAGE.tmpl", nullptr), nullptr);
  EXPECT_EQ(server.GetTemplate("webui/missing.tmpl", nullptr), nullptr);
  EXPECT_EQ(server.GetTemplate("", nullptr), nullptr);
  EXPECT_EQ(server.GetTemplate(nullptr, nullptr), nullptr);
  // Lookups that failed left no entry behind; a template enters the cache only after it has
  // loaded.
  EXPECT_EQ(server.GetTemplateCount(), 1);

  server.SetOverridesEnabled(1);
  EXPECT_EQ(page->GetOverridesEnabled(), 1);
  // The page pointer taken earlier is still good: changing the setting reads cached templates
  // again in place, which matters to areas that hold such pointers.
  EXPECT_EQ(FirstPiece(page), "my page");
  // A template loaded later gets the setting too.
  ASSERT_TRUE(WriteTestFile(folder.Join("webui/other.tmpl"), "base other"));
  ASSERT_TRUE(WriteTestFile(folder.Join("mywebui/other.tmpl"), "my other"));
  // This template is first loaded while overrides are on, so it takes the "mywebui" text straight
  // away.
  EXPECT_EQ(FirstPiece(server.GetTemplate("webui/other.tmpl", nullptr)), "my other");

  server.SetOverridesEnabled(0);
  EXPECT_EQ(FirstPiece(page), "base page");

  std::unique_ptr<CServerTemplate> own = server.CreateUncachedTemplate();
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->GetPieceCount(), 0);
  // Counts page.tmpl and other.tmpl; the uncached template belongs to the caller and is not in the
  // list.
  EXPECT_EQ(server.GetTemplateCount(), 2);
}

TEST_F(HTTPInterfaceFilesTest, StylesAreTheStyleSheetsOfTheFolderAfterDefault) {
  // "night.sky.css" checks that the name is cut at its last dot, "Zebra.css" that an upper-case
  // first letter is kept, and "notes.txt" that other file types are left out.
  for (const char* name : {"blue.css", "default.css", "night.sky.css", "Zebra.css", "notes.txt"}) {
    ASSERT_TRUE(WriteTestFile(folder.Join(std::string("webui/css/") + name), "body{}"));
  }
  // A folder whose name matches "*.css" must not become a style, since the scan asks for files
  // only.
  std::filesystem::create_directories(folder.Join("webui/css/folder.css"));
  server.ListStyles(folder.Join("webui").c_str(), 1);
  EXPECT_EQ(server.GetOverridesEnabled(), 1);
  std::string styles;
  for (int32_t i = 0; i < server.GetStyles().GetCount(); ++i) {
    styles += std::string(server.GetStyles().GetAt(i)) + ",";
  }
  // ListStyles does not sort, so this order after "Default" is the one in which the scan returns
  // the files.
  EXPECT_EQ(styles, "Default,Blue,Night.sky,Zebra,");

  // Listing again starts afresh; a missing folder leaves only the default.
  server.ListStyles(folder.Join("nothing/").c_str(), 0);
  EXPECT_EQ(server.GetStyles().GetCount(), 1);
  // Listing styles also sets the override flag, so the 0 passed here undoes the 1 of the first
  // call.
  EXPECT_EQ(server.GetOverridesEnabled(), 0);
}

}  // namespace
