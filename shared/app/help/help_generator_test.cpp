/*
 * Runs the help generator against real files in a scratch folder and checks the pages it leaves
 * behind. The fixture lays out a program folder beside a documentation tree, parses one schema
 * held in a string and makes the program folder the current one, which has to happen before a
 * generator is used because its paths are relative. The tests then call Generate, or a single
 * resource or contents method, and read the results back from "hlp/" as text. The word-splitting
 * test needs none of this and works on a keyword index alone.
 */
#include "shared/app/help/help_generator.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "shared/app/help/help_keyword_index.h"
#include "shared/base/strings/str.h"
#include "shared/platform/testing/scoped_current_folder.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/storage/xml/xml_document.h"

namespace {

// A schema with the wizard's sheets and pages, the hiding rules, numbered names, a page
// reached twice and hostile names and texts.
constexpr char kSchema[] = R"(<?xml version="1.0"?>
<configdescriptor>
  <types>
    <parameter uid="level" name="level">
      <type>enum</type><default>Full</default><allowed>Off,Full</allowed>
      <description>How much the log keeps.</description>
    </parameter>
  </types>
  <wizard>
    <sheet name="General">
      <description>Settings you will use more than any other: mailboxes and logging.</description>
      <page name="Logging" uid="general:logging">
        <description>Where the log goes.</description>
        <parameter uid="default:level"/>
        <parameter name="heading" control="statictext"><description>static</description></parameter>
        <parameter name="switch" control="flagswitch"/>
        <parameter name="hiddenhere" hide="puid==prog"/>
        <parameter name="hiddenelsewhere" hide="puid!=other"/>
        <parameter name="shownhere" hide="puid==other"/>
        <parameter name="shownforcase" hide="puid!=PROG"/>
        <parameter name="shownplain" hide="someone"/>
        <parameter name="server%ld" numbered="true"><description>A server.</description></parameter>
        <parameter name="user%dname%d" subnumbered="1"/>
        <parameter name="&lt;script&gt;alert(1)&lt;/script&gt;">
          <description>Text with &lt;b&gt;markup&lt;/b&gt; &amp; "quotes"</description>
          <default>&lt;none&gt;</default>
        </parameter>
        <parameter name="rules" control="expeditor"/>
        <parameter name="actions">
          <menu>
            <option menu="Open entry" entryviewer="viewer1"><description>Opens it</description>
              <option menu="Sub item"><hint>A sub item</hint></option>
            </option>
          </menu>
        </parameter>
      </page>
      <page name="Logging" uid="general:logging"/>
    </sheet>
  </wizard>
  <sheet name="../../Evil &lt;x&gt;">
    <page name="p/../q"><description>No uid here.</description></page>
  </sheet>
  <entryviewer uid="viewer1">
    <sheet name="viewer"><page name="Entry" uid="viewer:entry"><description>The entry page.</description></page></sheet>
  </entryviewer>
  <config>
    <section uid="default" name="Default">
      <description>Settings of every part.</description>
      <parameter uid="level" seealso="other default:level"/>
      <parameter uid="other" name="other"><type>number</type><minimum>1</minimum><maximum>9</maximum></parameter>
    </section>
    <section uid="gone" name="Gone" hide="puid==prog"/>
  </config>
</configdescriptor>
)";

// Standard input is process-wide state, as is the current folder, so both are changed in SetUp and
// put back in TearDown; otherwise a later test in the same process would inherit them.
class HelpGeneratorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without a terminal a missing file is reported and skipped; the test must not ask.
    savedInput = dup(STDIN_FILENO);
    // After dup2, descriptor 0 refers to the null device by itself, so the extra descriptor can be
    // closed at once. The null device is not a terminal, which is what keeps the generator from
    // asking.
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, STDIN_FILENO);
    close(null);
    // No "hlp" folder is made under products/prog, so the tests that call Generate also depend on
    // the run creating it.
    std::filesystem::create_directories(base.Join("products/prog"));
    std::filesystem::create_directories(base.Join("shared/docs/hlp"));
    std::filesystem::create_directories(base.Join("products/docs/hlp"));
    WriteTestFile(base.Join("shared/docs/hlp/style.css"), "body { margin: 0 }\n");
    // The file name is the uid "general:logging" of the Logging page with its colon turned into an
    // underscore; that is how the page finds its screenshot.
    WriteTestFile(base.Join("shared/docs/hlp/general_logging.png"), "png");
    WriteTestFile(base.Join("products/docs/hlp/product.gif"), "gif");
    // The size leaves out the literal's closing zero byte. When this assertion fails the test body
    // is skipped, but TearDown still runs; it copes because resetting an empty pointer does
    // nothing and the input was saved already.
    ASSERT_EQ(schema.Parse(sizeof kSchema - 1, kSchema), 0);
    // From products/prog, "../../shared/docs/" leads to the shared tree made above and
    // "../docs/hlp/" to products/docs/hlp.
    current = std::make_unique<ScopedCurrentFolder>(base.Join("products/prog"));
  }
  void TearDown() override {
    // The program folder is left here, before the scratch folder that contains it is destroyed
    // with the fixture.
    current.reset();
    // Descriptor 0 gets the original input back first; only then can the saved duplicate be closed
    // without losing it.
    dup2(savedInput, STDIN_FILENO);
    close(savedInput);
  }

  // Names are relative to "hlp/", unlike those given to Exists.
  std::string Page(const std::string& name) const {
    return ReadTestFile(base.Join("products/prog/hlp/" + name));
  }
  // Names are relative to the program folder, so a page needs its "hlp/" prefix here; this also
  // lets a test look for files beside "hlp/", such as the archive.
  bool Exists(const std::string& name) const {
    return std::filesystem::exists(base.Join("products/prog/" + name));
  }

  // Declared before the current-folder guard, so it is destroyed after it.
  ScopedTestFolder base;
  CXMLDocument schema{0, 0};
  std::unique_ptr<ScopedCurrentFolder> current;
  int savedInput = -1;
};

// One run covers the administration page of a sheet and the configuration page of a section, since
// both draw on the same parameters.
TEST_F(HelpGeneratorTest, ParametersFollowTheHidingRulesAndShowPlaceholders) {
  CHelpGenerator generator(schema.root.get(), "prog", "Maker", true, nullptr);
  ASSERT_EQ(generator.Generate("https://example.org", "prog", "Product", nullptr, false), 0);
  // The file name joins the sheet name "General" and the page name "Logging".
  const std::string page = Page("admin-General-Logging.html");
  ASSERT_FALSE(page.empty());
  struct Case {
    const char* name;
    bool shown;
  };
  // Each name is enclosed in ">" and "<" so that it matches only as displayed text between tags.
  // The anchor before it, NAME="level", has quotes around the name and does not count.
  const Case cases[] = {
      {">level<", true},            // resolved through the section and its type
      {">heading<", false},         // static text
      {">switch<", false},          // flag switch
      {">hiddenhere<", false},      // "==" names this program
      {">hiddenelsewhere<", false}, // "!=" names another program
      {">shownhere<", true},        // "==" names another program
      {">shownforcase<", true},     // program names compare without case
      {">shownplain<", true},       // not a program condition
  };
  // Every row is checked even after one fails, and the name is printed to tell which rule broke.
  for (const Case& c : cases) {
    EXPECT_EQ(page.find(c.name) != std::string::npos, c.shown) << c.name;
  }
  // "server%ld" is marked as numbered, so its placeholder becomes an italic x. "user%dname%d" is
  // sub-numbered and gets x for the first placeholder and y for the second. The final "<" shows
  // that nothing is left over after the name.
  EXPECT_NE(page.find(">server<I>x</I><"), std::string::npos);
  EXPECT_NE(page.find(">user<I>x</I>name<I>y</I><"), std::string::npos);
  // The type's description, options and default come with the resolved parameter.
  EXPECT_NE(page.find("How much the log keeps."), std::string::npos);
  // The schema writes "Off,Full"; the page puts a space after the comma.
  EXPECT_NE(page.find("Off, Full"), std::string::npos);
  // The expression table, the menu with its sub-menu and the page its viewer opens.
  EXPECT_NE(page.find("Case insensitive wild match"), std::string::npos);
  // Spaces in a menu label become non-breaking ones, so a search for the plain label would fail.
  EXPECT_NE(page.find("Open&nbsp;entry"), std::string::npos);
  EXPECT_NE(page.find("Submenu options:"), std::string::npos);
  // This text belongs to the page under the "viewer1" entry viewer. Finding it in the Logging page
  // shows that the page a menu option opens is written in place.
  EXPECT_NE(page.find("The entry page."), std::string::npos);
  // The screenshot named after the page's uid, copied from the documentation tree.
  EXPECT_NE(page.find("SRC=\"shared/general_logging.png\""), std::string::npos);
  EXPECT_TRUE(Exists("hlp/shared/general_logging.png"));

  const std::string section = Page("config-Default.html");
  EXPECT_NE(section.find("<H1>[Default]</H1>"), std::string::npos);
  EXPECT_NE(section.find("Range:</B></TD><TD>1 - 9"), std::string::npos);
  // The see-also list is "other default:level". The first entry names no section and takes that of
  // the page, uid "default"; the second brings its own. Both links use the section's name,
  // "Default", for the file.
  EXPECT_NE(section.find("HREF=\"config-Default.html#other\""), std::string::npos);
  EXPECT_NE(section.find("HREF=\"config-Default.html#level\""), std::string::npos);
  // The section is hidden from "prog", so it must have neither a page nor a line in the index; a
  // line alone would be a dead link.
  EXPECT_FALSE(Exists("hlp/config-Gone.html"));
  EXPECT_EQ(Page("config-index.html").find("Gone"), std::string::npos);
}

TEST_F(HelpGeneratorTest, HostileNamesAndTextsStayInsideTheHelpAndAreEscaped) {
  CHelpGenerator generator(schema.root.get(), "prog", "Maker", true, nullptr);
  ASSERT_EQ(generator.Generate("https://example.org", "prog", "Product", nullptr, false), 0);
  // Dots, slashes, the space and the angle brackets are dropped, so "../../Evil <x>" becomes
  // "Evilx", and the page name "p/../q" becomes "pq".
  EXPECT_TRUE(Exists("hlp/admin-Evilx.html"));
  EXPECT_TRUE(Exists("hlp/admin-Evilx-pq.html"));
  // Two levels above products/prog is the scratch folder itself, where "../../Evil" would lead if
  // it were followed from the program folder.
  EXPECT_FALSE(std::filesystem::exists(base.Join("Evil")));
  const std::string page = Page("admin-General-Logging.html");
  // The XML parser has already turned the schema's entities back into plain characters, so the
  // page is correct only if the generator escapes them again. The name, the description and the
  // default value are written by different calls and are checked one by one.
  EXPECT_EQ(page.find("<script>"), std::string::npos);
  EXPECT_NE(page.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
  EXPECT_NE(page.find("&lt;b&gt;markup&lt;/b&gt; &amp; &quot;quotes&quot;"), std::string::npos);
  EXPECT_NE(page.find("Default:</B></TD><TD>&lt;none&gt;"), std::string::npos);
  // A page without uid is written without a screenshot.
  EXPECT_EQ(Page("admin-Evilx-pq.html").find("<IMG"), std::string::npos);
}

TEST_F(HelpGeneratorTest, CompiledHelpListsEachPageOnceAndIndexesNoStopWord) {
  CHelpGenerator generator(schema.root.get(), "prog", "Maker", true, nullptr);
  ASSERT_EQ(generator.Generate("https://example.org", "prog", "Product", nullptr, true), 0);
  const std::string toc = Page("Table of Contents.hhc");
  size_t listed = 0;
  // The quotes belong to the search text, so a longer file name that merely contains this one is
  // not counted. The schema holds the Logging page twice under the same uid, and one entry is
  // expected for both.
  for (size_t at = toc.find("\"admin-General-Logging.html\""); at != std::string::npos;
       at = toc.find("\"admin-General-Logging.html\"", at + 1)) {
    listed++;
  }
  EXPECT_EQ(listed, 1u);
  EXPECT_NE(toc.find("\"config-Default.html\""), std::string::npos);
  // The project file takes its name from the path argument, "prog", and uses CR LF line ends.
  EXPECT_NE(Page("prog.hhp").find("Compiled file=prog.chm\r\n"), std::string::npos);
  EXPECT_NE(Page("default.htm").find("<CENTER>Welcome</CENTER>"), std::string::npos);
  EXPECT_TRUE(Exists("hlp/prog.chm2web"));

  const CHelpKeywordIndex& index = generator.GetKeywordIndex();
  // "mailboxes" stands in the sheet's description right after a colon and a space; "level" is the
  // name of a parameter.
  EXPECT_TRUE(index.Contains("mailboxes"));
  EXPECT_TRUE(index.Contains("level"));
  // The words come from the sheet's description except where they are stop words, and the expected
  // result is asked of IsStopWord itself. "you" and "Settings" are not on the list and must be
  // indexed; the other five must be absent.
  for (const char* stop : {"you", "will", "use", "more", "than", "any", "Settings"}) {
    EXPECT_EQ(index.Contains(stop), !CHelpKeywordIndex::IsStopWord(stop)) << stop;
  }
  const std::string keywords = Page("Index.hhk");
  EXPECT_NE(keywords.find("value=\"mailboxes\""), std::string::npos);
  EXPECT_EQ(keywords.find("value=\"will\""), std::string::npos);

  // Compile packs the "hlp/" folder as it stands, so it has to follow Generate.
  ASSERT_EQ(generator.Compile("prog"), 0);
  EXPECT_TRUE(Exists("prog.zip"));
  // The listing must show the folder prefix, so that unpacking gives back "hlp/". This check needs
  // the unzip command on the machine.
  EXPECT_NE(RunCommand("unzip -l " + base.Join("products/prog/prog.zip")).find(
                "hlp/admin-General-Logging.html"),
            std::string::npos);
}

TEST_F(HelpGeneratorTest, KeywordSplittingDropsSeparatorsAndStopWordsOfAnyCase) {
  CHelpKeywordIndex index;
  // The bytes 0xA3 and 0xAC stand between letters without spaces, so they alone must split the
  // text into "it", "pound" and "not". Each escape ends where it should because p and n are not
  // hexadecimal digits.
  index.AddIndexEntries("Page", "page.html",
                        "Use the (relay) server: 25 ports, just \"Than\" it\xA3pound\xACnot.");
  for (const char* word : {"the", "relay", "server", "ports", "it", "pound", "not"}) {
    EXPECT_TRUE(index.Contains(word)) << word;
  }
  // "Use", "just" and "Than" are stop words in whatever case, "25" consists of separators, and the
  // last two still carry punctuation that the split removes.
  for (const char* word : {"Use", "just", "Than", "25", "(relay)", "server:"}) {
    EXPECT_FALSE(index.Contains(word)) << word;
  }
}

TEST_F(HelpGeneratorTest, ResourcesAreCopiedOnlyWhenMissingOrOlder) {
  {
    // The first run starts without copies in "hlp/shared/", so it has to fetch them, from the
    // shared tree as well as from the product's own.
    CHelpGenerator first(schema.root.get(), "prog", "Maker", true, nullptr);
    ASSERT_EQ(first.Generate("https://example.org", "prog", "Product", nullptr, false), 0);
    EXPECT_GT(first.GetCopyCount(), 0);
    EXPECT_TRUE(Exists("hlp/shared/style.css"));
    EXPECT_TRUE(Exists("hlp/shared/product.gif"));
    EXPECT_NE(Page("admin-index.html").find("href=\"shared/style.css\""), std::string::npos);
  }
  {
    CHelpGenerator second(schema.root.get(), "prog", "Maker", true, nullptr);
    ASSERT_EQ(second.Generate("https://example.org", "prog", "Product", nullptr, false), 0);
    // The pages are written anew, but the count covers copied resources only, and those are all
    // present and not older.
    EXPECT_EQ(second.GetCopyCount(), 0);
  }
  // A newer shared copy replaces the earlier one; a local copy that is not older is used
  // where it is.
  const auto later = std::filesystem::last_write_time(base.Join("shared/docs/hlp/style.css")) +
                     std::chrono::seconds(10);
  // Writing the file changes its time, so the chosen time is set afterwards. Explicit times ten
  // seconds apart keep the comparison independent of how finely the file system records them.
  WriteTestFile(base.Join("shared/docs/hlp/style.css"), "body { margin: 1px }\n");
  std::filesystem::last_write_time(base.Join("shared/docs/hlp/style.css"), later);
  // This copy lies in "hlp/" itself rather than "hlp/shared/" and is made newer than the one in
  // the documentation tree.
  WriteTestFile(base.Join("products/prog/hlp/general_logging.png"), "local");
  std::filesystem::last_write_time(base.Join("products/prog/hlp/general_logging.png"),
                                   later + std::chrono::seconds(10));
  CHelpGenerator third(schema.root.get(), "prog", "Maker", true, nullptr);
  ASSERT_EQ(third.Generate("https://example.org", "prog", "Product", nullptr, false), 0);
  // Only the style sheet is fetched again; the screenshot is served by the local copy and the
  // other resources have not changed.
  EXPECT_EQ(third.GetCopyCount(), 1);
  EXPECT_EQ(ReadTestFile(base.Join("products/prog/hlp/shared/style.css")), "body { margin: 1px }\n");
  // A local copy is linked without the "shared/" prefix.
  EXPECT_NE(Page("admin-General-Logging.html").find("SRC=\"general_logging.png\""),
            std::string::npos);
}

TEST_F(HelpGeneratorTest, PageImagesAreFetchedButNeverOutsideTheHelpFolder) {
  std::filesystem::create_directories(base.Join("shared/docs/hlp/pics"));
  WriteTestFile(base.Join("shared/docs/hlp/pics/one.gif"), "one");
  WriteTestFile(base.Join("shared/docs/escape.gif"), "escape");
  std::filesystem::create_directories(base.Join("products/prog/hlp"));
  // The three images differ in form as well as in target: an upper-case tag with double quotes, a
  // lower-case one with another attribute first and single quotes, and one whose file does not
  // exist.
  WriteTestFile(base.Join("products/prog/hlp/running.html"),
                "<html><IMG SRC=\"../pics/one.gif\"><img alt=x src='x/../../../escape.gif'>"
                "<img src=\"absent.gif\"></html>");
  CHelpGenerator generator(schema.root.get(), "prog", "Maker", true, nullptr);
  generator.CopyPageImages("hlp/running.html");
  // The leading "../" is dropped and the rest of the path kept, so the copy lands in "hlp/pics/"
  // and its subfolder is created on the way.
  EXPECT_EQ(ReadTestFile(base.Join("products/prog/hlp/pics/one.gif")), "one");
  // Followed from products/prog/hlp, "x/../../../" climbs to products, so this is where a copy
  // would land if the name were used as written.
  EXPECT_FALSE(std::filesystem::exists(base.Join("products/escape.gif")));
  EXPECT_FALSE(std::filesystem::exists(base.Join("products/prog/escape.gif")));
  // "absent.gif" is missing, but without a terminal nobody can answer Cancel, so the run goes on.
  EXPECT_FALSE(generator.IsCancelled());
  // A hand-written topic page found in hlp/ is linked from the contents.
  CStr toc;
  generator.AddTocPage(toc, "running.html");
  EXPECT_STREQ(toc.GetTextOrEmpty(), "<param name=\"Local\" value=\"running.html\">\r\n");
  CStr missing;
  // The name leads out of "hlp/" and no such file exists, so the contents must stay empty. A fresh
  // string is used because the earlier one already holds an entry.
  generator.AddTocPage(missing, "../outside.html");
  EXPECT_FALSE(missing.IsNotEmpty());
}

}  // namespace
