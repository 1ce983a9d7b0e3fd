// The directory client's value forms through the Windows-1252 code page, and the texts of
// its errors.
#include "shared/users/adsi_values.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>

#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/str.h"
#include "shared/users/adsi_client.h"
#include "shared/users/adsi_directory.h"

namespace {

// Checks that texts pass through Windows-1252 into a VARIANT and back, that lists enter as UTF-8
// but leave in the code page, and that the error helpers write the expected texts. No directory
// server is needed: the put helpers get null objects, and the client serves only to build an
// array. Several outputs start with old content, which shows whether a call clears, extends or
// leaves them.
TEST(ADSIValues, TextsPassTheAnsiCodePageBothWays) {
  // 0x80 is the euro sign and 0x92 the right quote in Windows-1252.
  const char ansi[] = "Caf\xe9 \x80 it\x92s";
  const BSTR wide = AnsiToBSTR(ansi, -1);
  ASSERT_TRUE(wide.has_value());
  EXPECT_EQ(*wide, u"Caf\u00e9 \u20ac it\u2019s");
  EXPECT_EQ(*AnsiToBSTR(ansi, 4), u"Caf\u00e9");
  EXPECT_FALSE(AnsiToBSTR(nullptr, -1).has_value());
  VARIANT variant;
  StrToVariant(CStr(ansi), variant);
  EXPECT_EQ(variant.type, VARIANT::kBSTR);
  CStr back("stale");
  VariantBSTRToStr(variant, back);
  EXPECT_STREQ(back.GetTextOrEmpty(), ansi);
  // back still holds the earlier text here, so the empty result proves that a null BSTR clears it.
  VARIANT null;
  null.type = VARIANT::kBSTR;
  VariantBSTRToStr(null, back);
  EXPECT_STREQ(back.GetTextOrEmpty(), "");
  // A character the code page lacks becomes '?'.
  char* narrowed = WideToAnsiAlloc(u"\u20ac \u4e2d");
  EXPECT_STREQ(narrowed, "\x80 ?");
  std::free(narrowed);
  EXPECT_EQ(WideToAnsiAlloc(nullptr), nullptr);
  EXPECT_EQ(TestADSIStrings(), 0);
}

TEST(ADSIValues, ListsGoInAsUtf8AndComeOutInTheCodePage) {
  CADSIClient client;
  CSZList list;
  list.Add("plain");
  list.Add("Caf\xc3\xa9");  // UTF-8
  VARIANT array;
  ASSERT_EQ(ListToVariantArray(&list, array, client), kADsOk);
  ASSERT_EQ(array.items.size(), 2u);
  EXPECT_EQ(*array.items[1].text, u"Caf\u00e9");
  VARIANT nullItem;
  nullItem.type = VARIANT::kBSTR;
  array.items.push_back(nullItem);
  CSZList out;
  out.Add("kept");
  VariantArrayToList(array, out);
  // Four entries: "kept", the two texts and the null item. The accented letter entered as two
  // UTF-8 bytes, was one UTF-16 unit in the array, and leaves as the single byte 0xE9.
  ASSERT_EQ(out.GetCount(), 4);
  EXPECT_STREQ(out.GetAt(2), "Caf\xe9");
  EXPECT_STREQ(out.GetAt(3), "");
  // An empty or missing list leaves the variant as it was.
  VARIANT untouched;
  untouched.type = VARIANT::kI4;
  untouched.number = 7;
  CSZList empty;
  EXPECT_EQ(ListToVariantArray(&empty, untouched, client), kADsOk);
  EXPECT_EQ(ListToVariantArray(nullptr, untouched, client), kADsOk);
  EXPECT_EQ(untouched.type, VARIANT::kI4);
  EXPECT_EQ(untouched.number, 7);
}

TEST(ADSIValues, ErrorTexts) {
  struct Case {
    uint32_t code;
    const char* text;
  } cases[] = {
      {0x80072030, "There is no such object on the server."},
      // A bit of 0x5000 is set: the ADSI table is asked, and misses.
      {0x80071392, "Unknown"},
      {0x80072098, "Insufficient access rights to perform the operation."},
      {0x8007052E, "Invalid login username or password"},
      {0x80070005, "Error -2147024891"},
  };
  // The last case shows a code printed as a signed number: 0x80070005 is -2147024891 in 32 bits.
  for (const Case& c : cases) {
    CStr out;
    EXPECT_STREQ(ADSIErrorMessage(c.code, out), c.text) << std::hex << c.code;
  }
  CStr detail;
  // A null object gives kADsBadParameter, 0x80005008. The second message follows the first without
  // a separator because both are appended.
  PutADsFieldText(nullptr, "cn", "x", detail);
  PutADsFieldLong(nullptr, "port", 25, detail);
  EXPECT_STREQ(detail.GetTextOrEmpty(),
               "Failed to put field cn: x 0x80005008Failed to put field port: 25 0x80005008");
  detail.Empty();
  FormatComError(0, detail);
  EXPECT_STREQ(detail.GetTextOrEmpty(), "");
  // Facility 0 ends after the first line, without the directory's details.
  FormatComError(0x80004005, detail);
  EXPECT_STREQ(detail.GetTextOrEmpty(), "An error occurred 0x80004005\n");
  detail.Empty();
  // Facility 7 adds the directory's details. Only the provider is compared, as it is a fixed text
  // whatever error the thread last recorded.
  FormatComError(0x80072030, detail);
  EXPECT_NE(detail.Find("Provider: LDAP Provider\n"), nullptr) << detail.GetTextOrEmpty();
  CStr system("untouched");
  // errno is set directly before each call so that nothing in between can change it; 0 must leave
  // the output alone.
  errno = 0;
  FormatErrorCode(system);
  EXPECT_STREQ(system.GetTextOrEmpty(), "untouched");
  errno = ENOENT;
  FormatErrorCode(system);
  EXPECT_STREQ(system.GetTextOrEmpty(), "No such file or directory");
}

}  // namespace
