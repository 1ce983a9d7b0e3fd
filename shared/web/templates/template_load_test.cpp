// Loading templates from files: includes, "my" overrides, reloading after an edit, and
// the names an include may not reach.
#include "shared/web/templates/template.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "shared/app/config/testing/capturing_log.h"
#include "shared/platform/testing/file_open_watch.h"
#include "shared/platform/testing/scoped_current_folder.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

namespace fs = std::filesystem;

// Pieces and tokens written back as the text they came from, tokens between "<?" and
// "?>" (the final " " token left out).
std::string Walk(CTemplate& parsed) {
  // Loads templates from files in a test folder that is also the current folder, and compares the
  // result by turning the parsed pieces and tokens back into one text. The fixture makes the
  // folders and writes the files. The tests go through joined includes, refused names, the nesting
  // limit, overrides, reloading and failed loads, and read a capturing log where the reason for a
  // refusal matters.
  std::string text;
  for (int32_t index = 0; index < parsed.GetPieceCount(); index++) {
    CStr out;
    parsed.WriteLiteralPart(index, out);
    text.append(out.GetTextOrEmpty(), out.GetLength());
    // The token of the last piece is skipped, but a " " token left in the middle by an include is
    // written, and shows as "<? ?>" in the expected texts.
    if (index + 1 < parsed.GetPieceCount()) text += std::string("<?") + parsed.GetTagName(index) + "?>";
  }
  return text;
}

// Tests can use relative paths such as webui/page.tmpl for loading, because the current folder is
// the test folder while a test runs.
class TemplateFiles : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder.IsValid());
    ASSERT_TRUE(current.IsChanged());
    fs::create_directories(folder.Join("webui"));
  }
  void Write(const std::string& relative, const std::string& text) {
    // Makes missing parent folders, so a test can write straight to mywebui or reports/templates.
    fs::create_directories(fs::path(folder.Join(relative)).parent_path());
    ASSERT_TRUE(WriteTestFile(folder.Join(relative), text));
  }

  ScopedTestFolder folder;
  // Must stay declared after folder, whose path it takes: members are built in this order and
  // destroyed in reverse.
  ScopedCurrentFolder current{folder.Path()};
};

TEST_F(TemplateFiles, IncludesJoinThePiecesAroundTheirTag) {
  Write("webui/page.tmpl",
        "head<?QZV_TMPL_INCLUDE[part.inc]?>tail<?T2?>end<?QZV_TMPL_INCLUDE[plain.inc]?>!");
  Write("webui/part.inc", "P1<?INNER?>P2<?QZV_TMPL_INCLUDE[sub/deep.inc]?>P3");
  Write("webui/sub/deep.inc", "D1<?DEEP?>D2");
  Write("webui/plain.inc", "no tags");
  CTemplate page;
  ASSERT_EQ(page.Load("webui/page.tmpl", nullptr), 1);
  // The text before an include tag and the start of the included file form one piece, as in
  // "headP1". Each included file ends with a " " token, so "D2" and "P3" are followed by "<? ?>"
  // before the including text goes on.
  EXPECT_EQ(Walk(page), "headP1<?INNER?>P2D1<?DEEP?>D2<? ?>P3<? ?>tail<?T2?>endno tags<? ?>!");
  // Every piece has a token after it, the last one the closing " ", so the counts must match
  // however the includes nest.
  EXPECT_EQ(page.GetTokenCount(), page.GetPieceCount());
  EXPECT_STREQ(page.GetTagName(page.GetTokenCount() - 1), " ");
}

TEST_F(TemplateFiles, MissingIncludeLeavesACommentAndStaysPaired) {
  Write("webui/page.tmpl", "a<?QZV_TMPL_INCLUDE[gone.inc]?>b<?T?>c");
  CCapturingFormatLog log;
  CTemplate page;
  ASSERT_EQ(page.Load("webui/page.tmpl", &log), 1);
  // The refused tag becomes a " " token, and the comment begins the piece after it. The path shown
  // is the template's folder plus the name as written in the tag.
  EXPECT_EQ(Walk(page), "a<? ?><!-- Couldn't open file: webui/gone.inc -->b<?T?>c");
  EXPECT_EQ(page.GetTokenCount(), page.GetPieceCount());
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0],
            "Template 'webui/page.tmpl': include 'gone.inc' not read: no such file");
}

// Names that lead away from the template's folder, and includes that would never end:
// each is refused with a log line and a comment, and nothing outside is opened.
TEST_F(TemplateFiles, IncludesStayInsideTheTemplatesFolder) {
  const std::string secret = "SECRET-OUTSIDE";
  Write("outside/secret.txt", secret);
  fs::create_symlink(folder.Join("outside/secret.txt"), folder.Join("webui/link.inc"));
  // A link to a folder: the name linked/secret.txt has only plain parts, and still ends up
  // outside.
  fs::create_symlink(folder.Join("outside"), folder.Join("webui/linked"));
  Write("webui/self.inc", "S<?QZV_TMPL_INCLUDE[self.inc]?>");
  // a.inc and b.inc include each other, so the loop shows only at the second level.
  Write("webui/a.inc", "A<?QZV_TMPL_INCLUDE[b.inc]?>");
  Write("webui/b.inc", "B<?QZV_TMPL_INCLUDE[a.inc]?>");
  // The name to include, the text that still appears before the refusal, and a part of the log
  // line's reason.
  struct Case {
    std::string name;
    std::string expected;
    std::string reason;
  } cases[] = {
      {"../outside/secret.txt", "", "not a plain name below the template's folder"},
      {folder.Join("outside/secret.txt"), "", "not a plain name below the template's folder"},
      {"./link.inc", "", "not a plain name below the template's folder"},
      {"link.inc", "", "it leads outside the template's folder"},
      {"linked/secret.txt", "", "it leads outside the template's folder"},
      {"self.inc", "S", "it is already being included"},
      {"a.inc", "AB", "it is already being included"},
  };
  for (const Case& item : cases) {
    Write("webui/page.tmpl", "[<?QZV_TMPL_INCLUDE[" + item.name + "]?>]");
    // Set up before the load, so that an open of the outside file during loading would be
    // recorded, even if its text never reached the template.
    FileOpenWatch watch(folder.Join("outside"));
    ASSERT_TRUE(watch.IsValid());
    CCapturingFormatLog log;
    CTemplate page;
    ASSERT_EQ(page.Load("webui/page.tmpl", &log), 1) << item.name;
    EXPECT_TRUE(watch.OpenedNames().empty()) << item.name;
    const std::string text = Walk(page);
    EXPECT_EQ(text.find(secret), std::string::npos) << item.name;
    EXPECT_NE(text.find("<!-- Couldn't open file: webui/"), std::string::npos) << item.name;
    // Position 1 skips the "[" of the page. For a.inc the text begins "[AB": both files are
    // expanded once, and the second a.inc is refused.
    EXPECT_EQ(text.substr(1, item.expected.size()), item.expected) << item.name;
    // One line per case, also for the loops: the refusal happens once, at the innermost include.
    ASSERT_EQ(log.lines.size(), 1u) << item.name;
    EXPECT_NE(log.lines[0].find(item.reason), std::string::npos) << log.lines[0];
  }
}

TEST_F(TemplateFiles, IncludesNestSixteenDeep) {
  // Level 17 exists on disk, so its refusal must come from the depth and not from a missing file.
  for (int level = 1; level <= 17; level++) {
    Write("webui/level" + std::to_string(level) + ".inc",
          "L" + std::to_string(level) + "<?QZV_TMPL_INCLUDE[level" + std::to_string(level + 1) +
              ".inc]?>");
  }
  Write("webui/page.tmpl", "<?QZV_TMPL_INCLUDE[level1.inc]?>");
  CCapturingFormatLog log;
  CTemplate page;
  ASSERT_EQ(page.Load("webui/page.tmpl", &log), 1);
  const std::string text = Walk(page);
  EXPECT_NE(text.find("L16<? ?><!-- Couldn't open file: webui/level17.inc -->"), std::string::npos)
      << text;
  // The search is case-sensitive, so "level17.inc" in the comment does not match; "L17" could come
  // only from the file's content.
  EXPECT_EQ(text.find("L17"), std::string::npos);
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_NE(log.lines[0].find("'level17.inc' not read: includes nest too deep"), std::string::npos);
}

TEST_F(TemplateFiles, OverridesFromMyFolderForTheTemplateAndItsIncludes) {
  Write("webui/page.tmpl", "shipped<?QZV_TMPL_INCLUDE[part.inc]?>");
  Write("webui/part.inc", "-shipped part");
  Write("mywebui/part.inc", "-my part");
  CTemplate withOverrides(1);
  // The leading "./" does not hide that the template is in webui: the override path comes out as
  // for the plain form.
  ASSERT_EQ(withOverrides.Load("./webui/page.tmpl", nullptr), 1);
  EXPECT_STREQ(withOverrides.GetOverridePath(), "mywebui/page.tmpl");
  // mywebui holds no page.tmpl, so the page itself is the shipped one while its include comes from
  // mywebui. The two are looked up separately, which is also why IsLoadedFromOverride gives 0.
  EXPECT_EQ(Walk(withOverrides), "shipped-my part<? ?>");
  EXPECT_EQ(withOverrides.IsLoadedFromOverride(), 0);

  CTemplate without(0);
  ASSERT_EQ(without.Load("webui/page.tmpl", nullptr), 1);
  EXPECT_STREQ(without.GetOverridePath(), "");
  EXPECT_EQ(Walk(without), "shipped-shipped part<? ?>");

  // an override only for templates of the web interface's folder
  Write("reports/templates/r.tmpl", "report");
  CTemplate report(1);
  ASSERT_EQ(report.Load("reports/templates/r.tmpl", nullptr), 1);
  // The override path stays empty here although overrides are switched on.
  EXPECT_STREQ(report.GetOverridePath(), "");
}

TEST_F(TemplateFiles, ReloadFollowsTheOverrideAndEditsOfTheSameSize) {
  Write("webui/page.tmpl", "shipped");
  CTemplate page(1);
  ASSERT_EQ(page.Load("webui/page.tmpl", nullptr), 1);
  EXPECT_EQ(page.NeedsReload(), 0);
  EXPECT_EQ(page.ReloadIfChanged(), 0);

  // the override appears: read from it; it goes: back to the shipped file
  Write("mywebui/page.tmpl", "override");
  // Asking does not use up the change: ReloadIfChanged still finds it afterwards.
  EXPECT_EQ(page.NeedsReload(), 1);
  ASSERT_EQ(page.ReloadIfChanged(), 1);
  EXPECT_EQ(Walk(page), "override");
  EXPECT_EQ(page.IsLoadedFromOverride(), 1);
  fs::remove(folder.Join("mywebui/page.tmpl"));
  // Removing the override counts as a change as well, although the shipped file was not touched.
  ASSERT_EQ(page.ReloadIfChanged(), 1);
  EXPECT_EQ(Walk(page), "shipped");
  EXPECT_EQ(page.IsLoadedFromOverride(), 0);

  // an edit of the same size within the same second is seen by its nanoseconds
  const fs::path path = folder.Join("webui/page.tmpl");
  const auto stamp = fs::last_write_time(path);
  Write("webui/page.tmpl", "SHIPPED");
  // "SHIPPED" has the same 7 bytes as "shipped", so one nanosecond in the time is the whole
  // difference a reload can go by.
  fs::last_write_time(path, stamp + std::chrono::nanoseconds(1));
  ASSERT_EQ(page.ReloadIfChanged(), 1);
  EXPECT_EQ(Walk(page), "SHIPPED");
  // and an edit that keeps the time but not the size by its size
  Write("webui/page.tmpl", "shipped again");
  // Puts back the exact time of the previous load, which leaves the size, 13 bytes against 7, as
  // the sign of an edit.
  fs::last_write_time(path, stamp + std::chrono::nanoseconds(1));
  ASSERT_EQ(page.ReloadIfChanged(), 1);
  EXPECT_EQ(Walk(page), "shipped again");
  EXPECT_EQ(page.ReloadIfChanged(), 0);

  // a file that goes leaves an empty template until it is back
  fs::remove(path);
  // 0 does not mean that nothing happened: the pieces are gone, as the next check shows.
  EXPECT_EQ(page.ReloadIfChanged(), 0);
  EXPECT_EQ(page.GetPieceCount(), 0);
  Write("webui/page.tmpl", "back");
  ASSERT_EQ(page.ReloadIfChanged(), 1);
  EXPECT_EQ(Walk(page), "back");
}

TEST_F(TemplateFiles, LoadFailuresAreLoggedAndLeaveTheTemplateAsItWas) {
  CCapturingFormatLog log;
  CTemplate page;
  EXPECT_EQ(page.Load("", &log), 0);
  EXPECT_EQ(page.Load(nullptr, &log), 0);
  EXPECT_EQ(page.Load("webui/none.tmpl", &log), 0);
  Write("webui/empty.tmpl", "");
  // An empty file is a failed load and is logged like a missing one.
  EXPECT_EQ(page.Load("webui/empty.tmpl", &log), 0);
  EXPECT_EQ(page.GetPieceCount(), 0);
  // Two lines for four failures: the empty and the null path are refused without a log line.
  EXPECT_EQ(log.Joined(),
            "Couldn't load template 'webui/none.tmpl'\n"
            "Couldn't load template 'webui/empty.tmpl'\n");
  // loading again replaces what was there instead of adding to it
  Write("webui/page.tmpl", "a<?T?>b");
  ASSERT_EQ(page.Load("webui/page.tmpl", &log), 1);
  // Loaded twice on purpose; pieces added to the old ones would show the text doubled.
  ASSERT_EQ(page.Load("webui/page.tmpl", &log), 1);
  EXPECT_EQ(Walk(page), "a<?T?>b");
}

}  // namespace
