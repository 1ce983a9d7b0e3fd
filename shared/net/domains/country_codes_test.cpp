// Tests of the country-code list: its content against the top-level-domain list, and the
// exact lookup the spam filter makes in it.
#include "shared/net/domains/country_codes.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "shared/base/strings/ascii_case.h"
#include "shared/net/domains/top_level_domains.h"

namespace {

// Guards the country-code table against slips by comparing it with itself, with the
// top-level-domain table and with fixed expectations. The first test checks the order and that the
// list repeats the table, the second the exact difference between the two tables, and the third
// the lookup.
TEST(CountryCodes, ListIsInOrderAndLowerCase) {
  const std::unique_ptr<CSZList> list = CountryCodeTLDList();
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->GetCount(), kCountryCodeCount);
  EXPECT_STREQ(list->GetAt(0), "ac");
  EXPECT_STREQ(list->GetAt(kCountryCodeCount - 1), "zw");
  for (int32_t index = 0; index < kCountryCodeCount; index++) {
    EXPECT_STREQ(list->GetAt(index), kCountryCodes[index]);
    if (index > 0) {
      // Strictly less, so a code entered twice fails as well as one out of order. The string on
      // the left makes this compare text and not pointers.
      EXPECT_LT(std::string(kCountryCodes[index - 1]), kCountryCodes[index]);
    }
  }
}

// The two lists of codes differ on purpose; a slip in either table shows up here.
TEST(CountryCodes, DiffersFromTheTopLevelCodesExactlyAsIntended) {
  std::set<std::string> topLevelCodes;
  // Entries 0 to 20 are left out; they would otherwise turn up in onlyTopLevel. Entries added or
  // removed before the codes move this start.
  for (int32_t index = 21; index < kTopLevelDomainCount; index++) {
    std::string code = kTopLevelDomains[index];
    // Sets compare byte for byte, so both sides must be in lower case.
    for (char& c : code) c = static_cast<char>(AsciiToLower(static_cast<unsigned char>(c)));
    topLevelCodes.insert(code);
  }
  const std::set<std::string> countryCodes(kCountryCodes, kCountryCodes + kCountryCodeCount);
  std::set<std::string> onlyTopLevel;
  std::set<std::string> onlyCountry;
  for (const std::string& code : topLevelCodes) {
    if (!countryCodes.count(code)) onlyTopLevel.insert(code);
  }
  for (const std::string& code : countryCodes) {
    if (!topLevelCodes.count(code)) onlyCountry.insert(code);
  }
  EXPECT_EQ(onlyTopLevel, (std::set<std::string>{"bl", "bq", "cw", "mf", "nz", "pt", "ss",
                                                 "sx", "uk", "us"}));
  EXPECT_EQ(onlyCountry, (std::set<std::string>{"am", "pm", "tz", "yu"}));
}

TEST(CountryCodes, ContainsExactIsCaseSensitive) {
  const std::unique_ptr<CSZList> list = CountryCodeTLDList();
  ASSERT_NE(list, nullptr);
  EXPECT_TRUE(list->ContainsExact("de"));
  EXPECT_TRUE(list->ContainsExact("yu"));
  EXPECT_FALSE(list->ContainsExact("DE"));
  EXPECT_FALSE(list->ContainsExact("uk"));
  // The start of a listed code such as "de" must not count as a match.
  EXPECT_FALSE(list->ContainsExact("d"));
  EXPECT_FALSE(list->ContainsExact(""));
  EXPECT_FALSE(list->ContainsExact(nullptr));
}

}  // namespace
