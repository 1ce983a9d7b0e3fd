// Cutting files into records: the record tags (names shortened, case, other tags with
// the same beginning), the declaration each record gets, and control characters cleaned
// outside CDATA even when a marker is cut between two pieces.
#include "archiveindex/xmlindex/xml_record_scan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Checks the record scanning functions on short literal texts, with tables of cases for record
// starts and declarations. The names and the default declaration below are shared by the tests.
// The cleaning test passes two pieces through one cleaner, because the state carried from the
// first decides how the second is read.
const std::vector<std::string> kNames = {"item", "document", "book", "file", "product"};
const std::string kDefault = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n";

TEST(XmlRecordScan, FindsRecordTagsByTheirNamesBeginnings) {
  struct Case {
    std::string text;
    int32_t name;
    size_t at;
  };
  // at counts from the start of the text: in the books case the declaration takes 21 bytes and
  // <books> 7, so <BOOK> is at 28.
  const Case cases[] = {
      {"<items><item a=\"1\">x</item></items>", 0, 7},
      {"<doc>x</doc>", 1, 0},
      {"<ITEM>x</ITEM>", 0, 0},
      {"<?xml version=\"1.0\"?><books><BOOK>", 2, 28},
      {"<items><itemize>", -1, 0},
      {"<< <item>", 0, 3},
      {"<item", -1, 0},  // the tag name goes on past the data read so far
  };
  for (const Case& c : cases) {
    size_t at = 0;
    size_t tagLength = 0;
    EXPECT_EQ(FindRecordStart(c.text.data(), c.text.size(), kNames, at, tagLength), c.name) << c.text;
    // Without a match FindRecordStart leaves at untouched, so there is no offset to compare.
    if (c.name >= 0) {
      EXPECT_EQ(at, c.at) << c.text;
    }
  }
  const std::string text = "<item><itemx/></itemx></ITEM \r\n\t>rest";
  // </itemx> is passed over because an x follows the name; the result lies just before "rest".
  EXPECT_EQ(FindRecordEnd(text.data(), text.size(), 5, "item", 4), static_cast<int64_t>(text.size() - 4));
  // Five bytes less also cuts off the '>', so the end tag is incomplete.
  EXPECT_EQ(FindRecordEnd(text.data(), text.size() - 5, 5, "item", 4), -1);
}

TEST(XmlRecordScan, RepairsTheDeclarationFromTheFirstPiece) {
  struct Case {
    std::string piece;
    std::string expected;
  };
  // 0x93 changes the declaration only where the piece has one that names no encoding; 0x80 is
  // outside the ranges and leaves the default.
  const Case cases[] = {
      {"<items><item>\x93quoted\x94</item></items>", kDefault},
      {"<?xml version=\"1.0\"?><item>\x93</item>", "<?xml version=\"1.0\" encoding=\"windows-1252\"?>"},
      {"<?xml version=\"1.0\" standalone=\"yes\"?><item>\x9F</item>",
       "<?xml version=\"1.0\" encoding=\"windows-1252\" standalone=\"yes\"?>"},
      {"<?xml version=\"1.0\"?><item>\x80</item>", kDefault},
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?><item>\xE2\x80\x93</item>",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"},
      {"<?XML version=\"1.0\" <item>", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BuildRecordDeclaration(c.piece.data(), c.piece.size(), kDefault), c.expected) << c.piece;
  }
  EXPECT_EQ(TextDeclaration("<?Xml version=\"1.0\"?><item/>", kDefault), "<?Xml version=\"1.0\"?>");
  EXPECT_EQ(TextDeclaration("<item/>", kDefault), kDefault);
}

TEST(XmlRecordScan, CleansControlCharactersOutsideCDataAcrossPieces) {
  std::string first = "<a>\x01\t<![CDA";
  std::string second = "TA[\x02]]\x03]]]>\x04<![CDATA[\x05";
  CControlCleaner cleaner;
  cleaner.Clean(first.data(), first.size());
  // The first piece ends with six marker bytes matched, and "TA[" completes the nine. The 0x03
  // after "]]" breaks that end marker, so 0x04 is the first control byte outside.
  cleaner.Clean(second.data(), second.size());
  EXPECT_EQ(first, "<a>  <![CDA");
  EXPECT_EQ(second, "TA[\x02]]\x03]]]> <![CDATA[\x05");
  EXPECT_EQ(CollapseBlanksOutsideCData("<a>  x\r\n\ty <![CDATA[ a   b ]]>  </a>"), "<a> x y <![CDATA[ a   b ]]> </a>");
}

}  // namespace
