// The PST scan address map: which lines of addrmap.dat count, and the rewriting of whole
// addresses in the header block only.
#include "mailserver/archive/pst_address_map.h"

#include <gtest/gtest.h>

#include <string>

#include "shared/platform/testing/scoped_current_folder.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

// Runs the map against a real file in a temporary folder. The map's paths are relative, so the
// fixture makes that folder the current one. LoadMap writes the file and loads it, and Applied
// passes a message through Apply and returns the result for comparison.
class PSTAddressMapTest : public ::testing::Test {
 protected:
  // If the folder change failed, the map file would be written under the real working directory.
  void SetUp() override { ASSERT_TRUE(current.IsChanged()); }
  void LoadMap(const std::string& text) {
    ASSERT_EQ(map.Load(), 1);  // makes the folder
    ASSERT_TRUE(WriteTestFile(kPSTAddressMapFile, text));
    ASSERT_EQ(map.Load(), 1);
  }
  std::string Applied(const std::string& message) {
    CStr text(static_cast<int32_t>(message.size()), message.data());
    map.Apply(text);
    return std::string(text.GetTextOrEmpty(), static_cast<size_t>(text.GetLength()));
  }

  // Declared before current, which is built from its path and so must also be destroyed first.
  ScopedTestFolder folder;
  ScopedCurrentFolder current{folder.Path()};
  CPSTAddressMap map;
};

TEST_F(PSTAddressMapTest, FirstValidTargetWinsSelfMapsAndArrowlessLinesAreIgnored) {
  // The lines mix CR LF and LF endings, and junk@ appears twice: its first value is no valid
  // address, so the second replaces it.
  LoadMap(
      "old@example.org->new@example.org\r\n"
      "old@example.org->later@example.org\n"
      "same@example.org->same@example.org\n"
      "empty@example.org->\n"
      "junk@example.org->not an address\n"
      "junk@example.org->fixed@example.org\n"
      "no arrow here\n");
  EXPECT_TRUE(map.Contains("OLD@example.org"));
  EXPECT_FALSE(map.Contains("same@example.org"));
  // The address is in the table, but Contains also asks for a value that is not empty.
  EXPECT_FALSE(map.Contains("empty@example.org"));
  EXPECT_FALSE(map.Contains("no arrow here"));
  EXPECT_EQ(Applied("From: <old@example.org>\r\nTo: junk@example.org\r\n\r\nbody\r\n"),
            "From: <new@example.org>\r\nTo: fixed@example.org\r\n\r\nbody\r\n");
}

TEST_F(PSTAddressMapTest, RewritesWholeAddressesInTheHeaderBlockOnly) {
  LoadMap("bob@x.org->robert@x.org\n");
  EXPECT_EQ(Applied("To: jimbob@x.org, \"Bob\" <BOB@x.org>;bob@x.org.uk\r\n\r\nbob@x.org\r\n"),
            "To: jimbob@x.org, \"Bob\" <robert@x.org>;bob@x.org.uk\r\n\r\nbob@x.org\r\n");
  // Without a blank line after the headers the whole text is rewritten.
  EXPECT_EQ(Applied("To: bob@x.org\r\nbody bob@x.org"), "To: robert@x.org\r\nbody robert@x.org");
  // The blank line is two bare LFs at offset 7, so the headers end at 9 and the body stays.
  EXPECT_EQ(Applied("To: a@b\n\nbob@x.org"), "To: a@b\n\nbob@x.org");
}

TEST_F(PSTAddressMapTest, MissingFileMeansNoRewriting) {
  ASSERT_EQ(map.Load(), 1);
  // Load answers 1 with or without a file; IsLoaded tells the two apart.
  EXPECT_FALSE(map.IsLoaded());
  EXPECT_EQ(Applied("To: bob@x.org\r\n\r\n"), "To: bob@x.org\r\n\r\n");
}

}  // namespace
