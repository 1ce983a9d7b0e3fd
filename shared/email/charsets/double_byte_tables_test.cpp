// The double-byte tables: the shipped files of ./codetables round-trip against glibc's
// iconv, and the loader follows the file format's rules (pair checks, the Shift_JIS
// middle dot, skipped lines, a missing file that is retried on every use).
#include "shared/email/charsets/double_byte_tables.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "shared/email/charsets/charset_converter.h"
#include "shared/email/testing/convert_text.h"
#include "shared/email/testing/iconv_oracle.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

std::string CodeBytes(uint32_t code) {
  std::string bytes(1, static_cast<char>(code & 0xFF));
  if (code > 0xFF) bytes += static_cast<char>(code >> 8);
  return bytes;
}

// Restores the shipped table of a set after a test loaded one of its own.
void ReloadShipped(int32_t id) {
  CCharsetConverter shipped(kCharsetUnknown, kCharsetDefault, -1);
  ASSERT_EQ(shipped.LoadUcs2Table(id), 0);
}

struct ShippedSet {
  int32_t id;
  const char* iconvName;
};

class ShippedTables : public ::testing::TestWithParam<ShippedSet> {};

TEST_P(ShippedTables, RoundTripAgainstIconv) {
  const ShippedSet set = GetParam();
  std::ifstream file(std::string(kCodeTableFolder) + "/" + DoubleByteTableFileName(set.id));
  ASSERT_TRUE(file.good()) << "the build folder holds no codetables/";
  std::vector<uint32_t> codes;
  std::set<uint32_t> codePoints;
  std::string line;
  while (std::getline(file, line)) {
    const size_t dash = line.find('-');
    ASSERT_NE(dash, std::string::npos) << line;
    codes.push_back(std::stoul(line.substr(0, dash), nullptr, 0));
    codePoints.insert(std::stoul(line.substr(dash + 1), nullptr, 0));
  }
  ASSERT_GT(codes.size(), 9000u);

  CCharsetConverter converter(kCharsetUnknown, kCharsetDefault, -1);
  // Every code decodes as iconv decodes it, read as one text.
  std::string text;
  for (uint32_t code : codes) text += CodeBytes(code);
  const ConvertedText decoded = ConvertText(converter, set.id, kCharsetUcs2, text);
  ASSERT_EQ(decoded.result, 0);
  const std::optional<std::string> expected = IconvConvert(set.iconvName, "UCS-2LE", text);
  ASSERT_TRUE(expected.has_value());
  ASSERT_EQ(decoded.bytes.size(), expected->size());
  for (size_t i = 0; i < codes.size(); ++i) {
    ASSERT_EQ(decoded.bytes.substr(2 * i, 2), expected->substr(2 * i, 2)) << "code " << std::hex << codes[i];
  }

  // Every code point encodes as iconv encodes it, where the converter can read that code
  // back; otherwise into nothing or into a code that reads back as the same character.
  for (uint32_t codePoint : codePoints) {
    const ConvertedText encoded = ConvertText(converter, kCharsetUcs2, set.id, Ucs2Unit(codePoint));
    ASSERT_EQ(encoded.result, 0);
    const std::string preferred = IconvEncodeUnit(set.iconvName, codePoint).value_or("");
    const uint8_t first = preferred.empty() ? 0 : static_cast<uint8_t>(preferred[0]);
    const bool readable =
        preferred.size() == 1 ||
        (preferred.size() == 2 && IsLeadByteOf(set.id, first) &&
         (set.id != kCharsetGb2312 || IsEucCharComplete(first, preferred[1])) &&
         (set.id != kCharsetBig5 || IsBig5PairValid(first, preferred[1])));
    if (readable) {
      ASSERT_EQ(encoded.bytes, preferred) << "U+" << std::hex << codePoint;
    } else if (!encoded.bytes.empty()) {
      ASSERT_EQ(IconvConvert(set.iconvName, "UCS-2LE", encoded.bytes).value_or(""), Ucs2Unit(codePoint));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AllFour, ShippedTables,
                         ::testing::Values(ShippedSet{kCharsetGb2312, "CP936"},
                                           ShippedSet{kCharsetBig5, "CP950"},
                                           ShippedSet{kCharsetKorean, "CP949"},
                                           ShippedSet{kCharsetShiftJis, "CP932"}));

TEST(DoubleByteTableFiles, LinesFollowTheFormatRules) {
  ScopedTestFolder folder;
  ASSERT_TRUE(WriteTestFile(folder.Join("shiftjis_ucs2.tbl"),
                            "# a comment line without the separator\n"
                            "0x41-0x41\n"
                            "0x9F88-0x4E9C\n"
                            "0x5F88-0x30FB\n"   // the middle dot from any code: 0x81 0x45
                            "66-0102\n"         // decimal and octal literals
                            "0x1FFFF-0x41\n"    // out of range: skipped
                            "0x43-0x10000\n"));
  ASSERT_TRUE(WriteTestFile(folder.Join("chsimplified_ucs2.tbl"),
                            "0x41B0-0x4E00\n"    // lead 0xB0, second 0x41: forward only
                            "0xA1B0-0x554A\n"));
  CCharsetConverter converter(kCharsetUnknown, kCharsetDefault, -1, folder.Path().c_str());
  ASSERT_EQ(converter.LoadUcs2Table(kCharsetShiftJis), 0);
  ASSERT_EQ(converter.LoadUcs2Table(kCharsetGb2312), 0);

  EXPECT_EQ(ConvertText(converter, kCharsetUcs2, kCharsetShiftJis, Ucs2Unit(0x30FB)).bytes, "\x81\x45");
  EXPECT_EQ(ConvertText(converter, kCharsetShiftJis, kCharsetUcs2, "\x88\x9F" "AB").bytes,
            Ucs2Unit(0x4E9C) + Ucs2Unit(0x41) + Ucs2Unit(0x42));
  EXPECT_EQ(ConvertText(converter, kCharsetShiftJis, kCharsetUcs2, "C").bytes, "");  // no line kept
  EXPECT_EQ(ConvertText(converter, kCharsetGb2312, kCharsetUcs2, "\xB0\x41\xB0\xA1").bytes,
            Ucs2Unit(0x4E00) + Ucs2Unit(0x554A));
  EXPECT_EQ(ConvertText(converter, kCharsetUcs2, kCharsetGb2312, Ucs2Unit(0x4E00) + Ucs2Unit(0x554A)).bytes,
            "\xB0\xA1");
  ReloadShipped(kCharsetShiftJis);
  ReloadShipped(kCharsetGb2312);
}

TEST(DoubleByteTableFiles, AMissingFileFailsEveryConversionUntilItExists) {
  ScopedTestFolder folder;
  CCharsetConverter converter(kCharsetUnknown, kCharsetDefault, -1, folder.Join("tables").c_str());
  EXPECT_EQ(converter.LoadUcs2Table(kCharsetShiftJis), -3);
  CStr text("\x88\x9F");
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(converter.ConvertString(kCharsetShiftJis, kCharsetUtf8, text), -3);
    EXPECT_STREQ(text.GetData(), "\x88\x9F");
  }
  // The folder was made when it could not be accessed; a file put there is read next time.
  ASSERT_TRUE(WriteTestFile(folder.Join("tables/shiftjis_ucs2.tbl"), "0x9F88-0x4E9C\n"));
  EXPECT_EQ(converter.ConvertString(kCharsetShiftJis, kCharsetUtf8, text), 0);
  EXPECT_STREQ(text.GetData(), "\xE4\xBA\x9C");
  ReloadShipped(kCharsetShiftJis);
}

TEST(DoubleByteTableFiles, LeadByteTests) {
  EXPECT_TRUE(IsShiftJisLeadByte(0xFC));
  EXPECT_FALSE(IsShiftJisLeadByte(0xA0));
  EXPECT_TRUE(IsDbcsLeadByte(0x81));
  EXPECT_FALSE(IsEucLeadByte(0x81));
  EXPECT_TRUE(IsBig5PairValid(0xA4, 0x40));
  EXPECT_FALSE(IsBig5PairValid(0xA4, 0x80));
  EXPECT_TRUE(IsEucCharComplete(0x41, 0x00));
  EXPECT_FALSE(IsEucCharComplete(0xB0, 0x41));
}

}  // namespace
