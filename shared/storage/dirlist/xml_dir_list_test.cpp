// Tests of CXMLDirList: the exact listing of a small tree, the flag bits, depth limits,
// patterns, Open's errors, re-walking, hostile file names and symbolic links.
#include "shared/storage/dirlist/xml_dir_list.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "shared/base/strings/str.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/storage/dirlist/testing/dir_list_test_support.h"

namespace {

using dir_list_test::Attribute;
using dir_list_test::AttributeOf;
using dir_list_test::Items;
using Strings = std::vector<std::string>;

// Stamped on all files and folders of the fixture's tree, so that mutc can be written out as fixed
// text in the expected listing.
constexpr int64_t kTime = 1000000000;

// Copies by the stored length instead of stopping at a zero byte, so a stray NUL in the output
// would show up in a comparison.
std::string Text(const CStr& s) { return std::string(s.GetTextOrEmpty(), s.GetLength()); }

// googletest builds a new fixture for each test, so a test may add files, links or a fifo under
// root without disturbing the others. List is the short way to one listing; tests that need
// several calls on one object create their own CXMLDirList.
class XMLDirListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes googletest skip the test body, so no test runs on a
    // half-built tree.
    ASSERT_TRUE(folder.IsValid());
    // The trailing '/' lets the tests form paths by plain concatenation, and it is also how the
    // walked folder's own path appears in the listing.
    root = folder.Join("web/");
    std::filesystem::create_directories(root + "sub/deeper");
    ASSERT_TRUE(WriteTestFile(root + "a.htm", "aaa"));
    ASSERT_TRUE(WriteTestFile(root + "B.txt", "bbbbb"));
    ASSERT_TRUE(WriteTestFile(root + "noext", "n"));
    ASSERT_TRUE(WriteTestFile(root + "sub/c.css", "cc"));
    ASSERT_TRUE(WriteTestFile(root + "sub/deeper/d.js", "dddd"));
    // The times are set after all the writes, because creating an entry in a folder updates that
    // folder's modification time. The empty string at the end stamps root itself.
    for (const char* path : {"a.htm", "B.txt", "noext", "sub/c.css", "sub/deeper/d.js",
                             "sub/deeper", "sub", ""}) {
      ASSERT_TRUE(dir_list_test::SetTime(root + path, kTime));
    }
  }

  // The listing of root with the given settings; "<open failed>" when Open fails.
  std::string List(int32_t flags, const char* folderPattern = "*",
                   const char* filePatterns = "*", const char* excludes = nullptr,
                   int32_t depthLimit = kDirListDefaultDepthLimit) {
    // A new object for each call, so the listing kept by an earlier one cannot be returned here.
    CXMLDirList list;
    if (list.Open(root.c_str(), flags, folderPattern, filePatterns, excludes, depthLimit) != 0) {
      return "<open failed>";
    }
    CStr out;
    // EXPECT instead of ASSERT, because googletest's ASSERT macros can be used only in functions
    // that return void.
    EXPECT_EQ(list.GetXML(out, false), 0);
    return Text(out);
  }

  // Tests put what must stay out of the walk, such as outside/ and listing.xml, next to web/
  // through this folder.
  ScopedTestFolder folder;
  std::string root;
};

TEST_F(XMLDirListTest, ListsEveryItemWithAllAttributesInListingOrder) {
  // The common tail of the items: mutc is the last attribute, and "/>" closes the element because
  // the nested flag is not part of kDirListAllAttributes.
  const std::string t = "mutc=\"1000000000\"/>";
  // Shows the listing order: names compare ignoring case (B.txt stands between a.htm and noext),
  // and a folder's items follow it directly. Folders have size 0 and no ext attribute, while a
  // file without an extension still has an empty one.
  const std::string expected =
      "<item type=\"dir\" size=\"0\" path=\"" + root + "\" part=\"\" name=\"web\" " + t +
      "<item type=\"file\" size=\"3\" ext=\"htm\" path=\"" + root + "a.htm\" part=\"a.htm\" name=\"a.htm\" " + t +
      "<item type=\"file\" size=\"5\" ext=\"txt\" path=\"" + root + "B.txt\" part=\"B.txt\" name=\"B.txt\" " + t +
      "<item type=\"file\" size=\"1\" ext=\"\" path=\"" + root + "noext\" part=\"noext\" name=\"noext\" " + t +
      "<item type=\"dir\" size=\"0\" path=\"" + root + "sub/\" part=\"sub/\" name=\"sub\" " + t +
      "<item type=\"file\" size=\"2\" ext=\"css\" path=\"" + root + "sub/c.css\" part=\"sub/c.css\" name=\"c.css\" " + t +
      "<item type=\"dir\" size=\"0\" path=\"" + root + "sub/deeper/\" part=\"sub/deeper/\" name=\"deeper\" " + t +
      "<item type=\"file\" size=\"4\" ext=\"js\" path=\"" + root + "sub/deeper/d.js\" part=\"sub/deeper/d.js\" name=\"d.js\" " + t;
  EXPECT_EQ(List(kDirListAllAttributes), expected);
}

TEST_F(XMLDirListTest, FlagsChooseItemsAndAttributes) {
  struct Case {
    int32_t flags;
    std::string expected;
  };
  // Each attribute depends on its own bit. In the second case the file size bit is set, but only
  // folders are listed, and their size has a separate bit, so no size appears. In the nested case
  // the two inner end tags and the outer one each bring their own CR LF.
  const Case cases[] = {
      {kDirListFiles | kDirListName,
       "<item type=\"file\" name=\"a.htm\"/><item type=\"file\" name=\"B.txt\"/>"
       "<item type=\"file\" name=\"noext\"/><item type=\"file\" name=\"c.css\"/>"
       "<item type=\"file\" name=\"d.js\"/>"},
      {kDirListFolders | kDirListRelativePath | kDirListFileSize,
       "<item type=\"dir\" part=\"\"/><item type=\"dir\" part=\"sub/\"/>"
       "<item type=\"dir\" part=\"sub/deeper/\"/>"},
      {kDirListFolders | kDirListFiles | kDirListNested | kDirListName,
       "<item type=\"dir\" name=\"web\"><item type=\"file\" name=\"a.htm\"/>"
       "<item type=\"file\" name=\"B.txt\"/><item type=\"file\" name=\"noext\"/>"
       "<item type=\"dir\" name=\"sub\"><item type=\"file\" name=\"c.css\"/>"
       "<item type=\"dir\" name=\"deeper\"><item type=\"file\" name=\"d.js\"/></item>\r\n"
       "</item>\r\n</item>\r\n"},
      // Nesting without folders written leaves no stray end tags.
      {kDirListFiles | kDirListNested | kDirListExtension,
       "<item type=\"file\" ext=\"htm\"/><item type=\"file\" ext=\"txt\"/>"
       "<item type=\"file\" ext=\"\"/><item type=\"file\" ext=\"css\"/>"
       "<item type=\"file\" ext=\"js\"/>"},
      {0, ""},
  };
  for (const Case& c : cases) {
    // Names the failing case by its flags in decimal: files with names, 0x2 + 0x20, shows as 34.
    SCOPED_TRACE(c.flags);
    EXPECT_EQ(List(c.flags), c.expected);
  }
}

TEST_F(XMLDirListTest, AbsolutePathsAndTheRelativePartOfARelativeRoot) {
  // "./web" below is found only while the test folder is the current folder.
  ScopedCurrentFolder here(folder.Path());
  ASSERT_TRUE(here.IsChanged());
  CXMLDirList list;
  // With both path bits set there is still a single path attribute, and it holds the absolute
  // form. The folder bit is missing and "*.css" matches one file of the five, so exactly one item
  // is expected.
  ASSERT_EQ(list.Open("./web", kDirListFiles | kDirListPath | kDirListAbsolutePath |
                                   kDirListRelativePath, "*", "*.css", nullptr, 99), 0);
  CStr out;
  list.GetXML(out, false);
  char resolved[kFsPathMax];
  // The expected path is resolved too, since the test folder may itself be reached through a link.
  // The result has no trailing '/', hence the "/sub/c.css" added to it.
  ASSERT_TRUE(FsResolvePath(root.c_str(), resolved));
  EXPECT_EQ(Text(out), "<item type=\"file\" path=\"" + std::string(resolved) +
                           "/sub/c.css\" part=\"sub/c.css\"/>");
}

TEST_F(XMLDirListTest, DepthLimitStopsTheWalk) {
  const int32_t flags = kDirListFolders | kDirListFiles | kDirListRelativePath;
  // With limit 1 web/ (depth 0) is entered, but sub/ (depth 1) is not, and it is not reported
  // either. With limit 2 sub/ and its file appear, while sub/deeper/ at depth 2 is missing.
  EXPECT_EQ(AttributeOf(Items(List(flags, "*", "*", nullptr, 1)), "part"),
            (Strings{"", "a.htm", "B.txt", "noext"}));
  EXPECT_EQ(AttributeOf(Items(List(flags, "*", "*", nullptr, 2)), "part"),
            (Strings{"", "a.htm", "B.txt", "noext", "sub/", "sub/c.css"}));
  // At limit 0 even the walked folder is at the limit, so its own item is missing as well.
  EXPECT_EQ(List(flags, "*", "*", nullptr, 0), "");
}

TEST_F(XMLDirListTest, PatternsChooseFilesAndFolders) {
  // A name with a comma, which an unquoted pattern list would split in two.
  ASSERT_TRUE(WriteTestFile(root + "x,y.htm", "q"));
  const int32_t flags = kDirListFolders | kDirListFiles | kDirListRelativePath;
  struct Case {
    const char* folderPattern;
    const char* files;
    const char* excludes;
    Strings parts;
  };
  const Case cases[] = {
      {"", "*.htm,*.JS", nullptr, {"a.htm", "sub/deeper/d.js", "x,y.htm"}},
      {"", "*.htm", "\"*x,y*\"", {"a.htm"}},
      {"", "*.htm", "*x,y*", {"a.htm", "x,y.htm"}},  // "*x" and "y*" match neither
      {"", "\"*x,y.htm\"", nullptr, {"x,y.htm"}},
      {"", "*", "*", {}},
      {"", nullptr, nullptr, {}},
      {"*sub/", nullptr, nullptr, {"sub/"}},
      {nullptr, "*/sub/*", "*.js", {"sub/c.css"}},
  };
  for (const Case& c : cases) {
    // The null pattern needs its own text, because a std::string must not be built from a null
    // pointer.
    SCOPED_TRACE(std::string(c.files ? c.files : "(null)"));
    EXPECT_EQ(AttributeOf(Items(List(flags, c.folderPattern, c.files, c.excludes)), "part"),
              c.parts);
  }
}

TEST_F(XMLDirListTest, OpenErrorsAndWalkingAgain) {
  CXMLDirList list;
  CStr out;
  EXPECT_EQ(list.GetXML(out, false), -1);
  EXPECT_EQ(list.Open(nullptr, 767, "*", "*", nullptr, 99), -1);
  EXPECT_EQ(list.Open("", 767, "*", "*", nullptr, 99), -1);
  EXPECT_EQ(list.Open(folder.Join("missing").c_str(), 767, "*", "*", nullptr, 99), -2);
  EXPECT_EQ(list.Open((root + "a.htm").c_str(), 767, "*", "*", nullptr, 99), -2);
  // The failed calls above leave nothing to walk, so GetXML still reports -1 and appends nothing
  // to out.
  EXPECT_EQ(list.GetXML(out, false), -1);
  EXPECT_EQ(out.GetLength(), 0);

  ASSERT_EQ(list.Open(root.c_str(), kDirListFiles | kDirListName, "", "*.htm", nullptr, 99), 0);
  ASSERT_EQ(list.GetXML(out, false), 0);
  const std::string first = Text(out);
  // Added after the first walk, so its presence tells a kept listing from a new one.
  ASSERT_TRUE(WriteTestFile(root + "new.htm", "n"));
  // A separate string for each call, because GetXML appends to what the string already holds.
  CStr again;
  list.GetXML(again, false);
  EXPECT_EQ(Text(again), first);  // the listing is kept
  CStr forced;
  list.GetXML(forced, true);
  // a.htm appears once: the forced walk starts with a new output and does not add to the old one.
  EXPECT_EQ(AttributeOf(Items(Text(forced)), "name"), (Strings{"a.htm", "new.htm"}));
}

// Every byte a Linux file name may hold (all but '/' and NUL) in names, including
// broken and overlong UTF-8, gives a listing that xmllint accepts, one item per file.
TEST_F(XMLDirListTest, HostileNamesGiveWellFormedXml) {
  std::string hostile = folder.Join("hostile/");
  std::filesystem::create_directories(hostile);
  // Markup characters, white space that XML parsers normalise in attributes, text that already
  // looks escaped, broken UTF-8, and U+FFFE, which XML 1.0 does not allow. "..." is an ordinary
  // name, unlike "." and "..".
  std::vector<std::string> names = {"a&b", "<tag>", "q\"uote", "apo's", "tab\there",
                                    "line\nbreak", "cr\rlf", "\xE9t\xE9", "\xC3\xA9t\xC3\xA9",
                                    "\xC0\x80zero", "\xED\xA0\x80surrogate", "\xEF\xBF\xBE",
                                    "]]>", "&amp;", "\x7F\x80\x81\x9F\xFF", "..."};
  std::string controls;
  // The 31 control bytes go into one file name; neither NUL nor '/' is among them.
  for (int c = 1; c < 32; ++c) controls += static_cast<char>(c);
  names.push_back(controls);
  std::string high;
  for (int c = 0x80; c < 0x100; ++c) high += static_cast<char>(c);
  // The first half holds 0x80 to 0xBF, which are continuation bytes without a lead byte; the
  // second holds 0xC0 to 0xFF, where no continuation byte follows. So neither name contains a
  // valid UTF-8 sequence.
  names.push_back(high.substr(0, 64));
  names.push_back(high.substr(64));
  for (const std::string& name : names) {
    ASSERT_TRUE(WriteTestFile(hostile + name, "x")) << name;
    // The same bytes go into a folder name, so folder items pass through the escaping too.
    std::filesystem::create_directories(hostile + "dir " + name);
  }
  CXMLDirList list;
  ASSERT_EQ(list.Open(hostile.c_str(), kDirListAllAttributes | kDirListAbsolutePath, "*", "*",
                      nullptr, 99), 0);
  // The listing has no enclosing element, and a document needs exactly one, so it is put between
  // <dir> tags. GetXML appends after the opening tag.
  CStr document("<dir>");
  list.GetXML(document, false);
  document.Append("</dir>");
  const std::string written = folder.Join("listing.xml");
  ASSERT_TRUE(WriteTestFile(written, Text(document)));
  EXPECT_EQ(dir_list_test::XmlLintErrors(written), "");
  // One file and one folder for each name, plus the walked folder: 19 names give 39 items.
  EXPECT_EQ(Items(Text(document)).size(), 2 * names.size() + 1);
  // Counted a second time by a real XML parser, which does not depend on the test's own splitting
  // into items.
  EXPECT_EQ(RunCommand("xmllint --xpath 'count(//item[@type=\"file\"])' '" + written + "'"),
            std::to_string(names.size()) + "\n");
}

// Links never take the walk out of the folder: a link is listed only when it leads to
// a regular file inside the folder; fifos are passed over.
TEST_F(XMLDirListTest, SymbolicLinksStayInsideTheFolder) {
  std::string outside = folder.Join("outside/");
  std::filesystem::create_directories(outside + "tree");
  ASSERT_TRUE(WriteTestFile(outside + "secret.txt", "secret"));
  ASSERT_TRUE(WriteTestFile(outside + "tree/inner.txt", "inner"));
  namespace fs = std::filesystem;
  fs::create_symlink(outside + "secret.txt", root + "to-secret.txt");
  fs::create_symlink(outside + "tree", root + "to-tree");
  // A relative target is resolved from the folder that holds the link, here web/, so this one
  // leads to outside/secret.txt.
  fs::create_symlink("../" + std::string("outside/secret.txt"), root + "relative-out.txt");
  fs::create_symlink("a.htm", root + "to-a.htm");
  // Leads to a folder inside the tree, yet it is not entered; otherwise the contents of sub/ would
  // be listed twice.
  fs::create_symlink("sub", root + "to-sub");
  fs::create_symlink("missing", root + "dangling");
  // Opening a fifo for reading normally blocks until a writer comes, so a walk that opened this
  // one could hang.
  ASSERT_EQ(mkfifo((root + "fifo").c_str(), 0600), 0);

  std::string listing = List(kDirListFolders | kDirListFiles | kDirListRelativePath |
                             kDirListFileSize);
  EXPECT_EQ(AttributeOf(Items(listing), "part"),
            (Strings{"", "a.htm", "B.txt", "noext", "sub/", "sub/c.css", "sub/deeper/",
                     "sub/deeper/d.js", "to-a.htm"}));
  // The last item is to-a.htm, and its size is that of the file it leads to: 3 bytes, not the 5
  // bytes of the link text "a.htm".
  EXPECT_EQ(Attribute(Items(listing).back(), "size"), "3");
  EXPECT_EQ(listing.find("secret"), std::string::npos);
  EXPECT_EQ(listing.find("inner"), std::string::npos);
}

}  // namespace
