// Tests of CXMLMergedDirList: overlay entries hide the root's, byte-order sorting,
// excludes, case-sensitive names, a missing overlay, nested folders, and links.
#include "shared/storage/dirlist/xml_merged_dir_list.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "shared/base/lists/xsz_list.h"
#include "shared/base/strings/str.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/storage/dirlist/testing/dir_list_test_support.h"

namespace {

using dir_list_test::Attribute;
using dir_list_test::AttributeOf;
using dir_list_test::Items;
using Strings = std::vector<std::string>;

std::string TextOf(const CStr& s) { return std::string(s.GetTextOrEmpty(), s.GetLength()); }

// Two neighbouring folders: a.htm and js/x.js exist in both, the other files in just one. The
// tests read from path and size which copy was listed.
class XMLMergedDirListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder.IsValid());
    root = folder.Join("webui/");
    overlay = folder.Join("mywebui/");
    // challenge/ exists in the root alone, while js/ is created in both, so folder items are
    // merged as well as files.
    std::filesystem::create_directories(root + "challenge");
    std::filesystem::create_directories(root + "js");
    std::filesystem::create_directories(overlay + "js");
    ASSERT_TRUE(WriteTestFile(root + "a.htm", "root a"));
    ASSERT_TRUE(WriteTestFile(root + "only-root.htm", "r"));
    ASSERT_TRUE(WriteTestFile(root + "B.htm", "bb"));
    ASSERT_TRUE(WriteTestFile(root + "challenge/c.htm", "c"));
    ASSERT_TRUE(WriteTestFile(root + "js/x.js", "root x"));
    // The copies differ in length, 17 bytes here against 6 in the root, so size alone shows which
    // was taken.
    ASSERT_TRUE(WriteTestFile(overlay + "a.htm", "overlay a, longer"));
    ASSERT_TRUE(WriteTestFile(overlay + "only-overlay.htm", "o"));
    ASSERT_TRUE(WriteTestFile(overlay + "js/x.js", "overlay x!"));
  }

  // The merged listing (flags 767 unless given) with the overlay and excludes.
  std::string List(const char* overlayFolder, const CXSZList* excludes = nullptr,
                   int32_t flags = kDirListAllAttributes) {
    CXMLMergedDirList list;
    if (list.Open(root.c_str(), flags, "*", "*", nullptr, 99) != 0) return "<open failed>";
    // Null leaves the overlay unset. The overlay and the excludes must be set before GetXML, which
    // does the walk.
    if (overlayFolder != nullptr) {
      EXPECT_EQ(list.SetOverlayFolder(overlayFolder), 0);
    }
    if (excludes != nullptr) {
      EXPECT_EQ(list.SetExcludes(excludes), 0);
    }
    CStr out;
    EXPECT_EQ(list.GetXML(out, false), 0);
    return TextOf(out);
  }

  ScopedTestFolder folder;
  std::string root;
  std::string overlay;
};

TEST_F(XMLMergedDirListTest, OverlayHidesTheRootAndItemsAreSortedByBytes) {
  Strings items = Items(List(overlay.c_str()));
  // "B.htm" comes first because 'B' is 0x42 and 'a' is 0x61. No item has an empty part: unlike the
  // plain listing, the merged one leaves out the walked folders themselves.
  EXPECT_EQ(AttributeOf(items, "part"),
            (Strings{"B.htm", "a.htm", "challenge/", "challenge/c.htm", "js/", "js/x.js",
                     "only-overlay.htm", "only-root.htm"}));
  EXPECT_EQ(AttributeOf(items, "path"),
            (Strings{root + "B.htm", overlay + "a.htm", root + "challenge/",
                     root + "challenge/c.htm", overlay + "js/", overlay + "js/x.js",
                     overlay + "only-overlay.htm", root + "only-root.htm"}));
  // 17 and 10 are the overlay's a.htm and js/x.js; the root's copies have 6 bytes each. Folders
  // report 0.
  EXPECT_EQ(AttributeOf(items, "size"), (Strings{"2", "17", "0", "1", "0", "10", "1", "1"}));
  EXPECT_EQ(AttributeOf(items, "name")[3], "c.htm");
  EXPECT_EQ(AttributeOf(items, "enable"), Strings(items.size(), "<none>"));
}

TEST_F(XMLMergedDirListTest, ExcludedPathsAreSwitchedOff) {
  // The same folder in the forms an administrator may write it.
  for (const std::string& form : {root + "challenge/", root + "challenge",
                                  "./" + root + "CHALLENGE\\"}) {
    SCOPED_TRACE(form);
    CXSZList excludes;
    // All three forms lead to the same key: the "./" and the last separator are removed, and the
    // lookup ignores case.
    excludes.AddCopy(form.c_str());
    excludes.AddCopy((root + "only-root.htm").c_str());
    Strings items = Items(List(overlay.c_str(), &excludes));
    // Excluded items stay in the list and are merely marked, so the count is still 8.
    ASSERT_EQ(items.size(), 8u);
    // challenge/ is off but challenge/c.htm is not: excluding a folder marks its own item and does
    // not extend to its contents.
    EXPECT_EQ(AttributeOf(items, "enable"),
              (Strings{"<none>", "<none>", "off", "<none>", "<none>", "<none>", "<none>", "off"}));
  }
}

TEST_F(XMLMergedDirListTest, WithoutOverlayTheRootIsListed) {
  CXMLMergedDirList list;
  ASSERT_EQ(list.Open(root.c_str(), kDirListFiles | kDirListRelativePath, "*", "*", nullptr, 99), 0);
  // Both failures leave the list without an overlay, and GetXML still succeeds with the root
  // alone.
  EXPECT_EQ(list.SetOverlayFolder(""), -1);
  EXPECT_EQ(list.SetOverlayFolder(folder.Join("no-such-folder").c_str()), -2);
  CStr out;
  ASSERT_EQ(list.GetXML(out, false), 0);
  // Without the folder bit challenge/ and js/ have no items, but the files inside them are still
  // found.
  EXPECT_EQ(AttributeOf(Items(TextOf(out)), "part"),
            (Strings{"B.htm", "a.htm", "challenge/c.htm", "js/x.js", "only-root.htm"}));
  // A second forced walk lists everything once more, not twice.
  CStr again;
  // The items table is dropped after writing, so the forced walk collects into a new one.
  ASSERT_EQ(list.GetXML(again, true), 0);
  EXPECT_EQ(TextOf(again), TextOf(out));
}

// Names on Linux differ by case: "A.htm" of the overlay does not hide "a.htm".
TEST_F(XMLMergedDirListTest, NamesThatDifferByCaseAreDifferentItems) {
  ASSERT_TRUE(WriteTestFile(overlay + "A.htm", "upper"));
  // The overlay now holds both A.htm and a.htm. The root's a.htm stays hidden, but by the
  // overlay's a.htm, the name with the same case.
  Strings items = Items(List(overlay.c_str(), nullptr, kDirListFiles | kDirListPath));
  EXPECT_EQ(AttributeOf(items, "path"),
            (Strings{overlay + "A.htm", root + "B.htm", overlay + "a.htm",
                     root + "challenge/c.htm", overlay + "js/x.js",
                     overlay + "only-overlay.htm", root + "only-root.htm"}));
}

// The merged list is flat: asking for nested folders must not leave elements open.
TEST_F(XMLMergedDirListTest, NestedFlagKeepsTheListWellFormed) {
  // Sets the nested bit together with folders, the combination that leaves elements open in the
  // plain listing.
  std::string listing = List(overlay.c_str(), nullptr,
                             kDirListFolders | kDirListFiles | kDirListNested | kDirListName);
  const std::string written = folder.Join("merged.xml");
  ASSERT_TRUE(WriteTestFile(written, "<dir>" + listing + "</dir>"));
  EXPECT_EQ(dir_list_test::XmlLintErrors(written), "");
  // Each item closes itself with "/>", so an end tag would mean that a folder had been nested.
  EXPECT_EQ(listing.find("</item>"), std::string::npos);
}

// An overlay inside the root (a misconfiguration, but a possible one): every listed
// path names the file that was found, whichever folder it came from.
TEST_F(XMLMergedDirListTest, OverlayInsideTheRootListsRealPaths) {
  // The root's walk reaches this folder too. There js/x.js counts as part of the overlay, the
  // longer path, so its relative path is "x.js"; that one was already collected and is not added
  // again.
  std::string inner = root + "js/";
  Strings items = Items(List(inner.c_str(), nullptr, kDirListFiles | kDirListPath |
                                                         kDirListRelativePath));
  for (const std::string& item : items) {
    // A wrong pairing of relative path and folder would give a path such as "webui/x.js", which
    // does not exist.
    EXPECT_TRUE(std::filesystem::exists(Attribute(item, "path"))) << item;
  }
  EXPECT_EQ(AttributeOf(items, "part"),
            (Strings{"B.htm", "a.htm", "challenge/c.htm", "only-root.htm", "x.js"}));
}

TEST_F(XMLMergedDirListTest, LinksAreListedOnlyInsideTheListedFolders) {
  std::string outside = folder.Join("outside.txt");
  ASSERT_TRUE(WriteTestFile(outside, "secret"));
  std::filesystem::create_symlink(outside, overlay + "secret.htm");
  // A link in the overlay to a file of the root: it is listed under its own name, next to
  // only-root.htm itself.
  std::filesystem::create_symlink(root + "only-root.htm", overlay + "linked.htm");
  // Leads to the folder that holds both trees and so contains this link again; a walk that entered
  // it would go round in circles.
  std::filesystem::create_symlink(folder.Path(), overlay + "up");
  Strings items = Items(List(overlay.c_str(), nullptr, kDirListFiles | kDirListRelativePath));
  // linked.htm is present, while secret.htm and everything below up/ are missing.
  EXPECT_EQ(AttributeOf(items, "part"),
            (Strings{"B.htm", "a.htm", "challenge/c.htm", "js/x.js", "linked.htm",
                     "only-overlay.htm", "only-root.htm"}));
}

}  // namespace
