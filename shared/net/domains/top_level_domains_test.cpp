// Tests of the top-level-domain list, IsTopLevelDomain and IsKnownTopLevelDomain.
#include "shared/net/domains/top_level_domains.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// Checks the order and spelling of the list, then the answers of both functions over tables of
// cases. The order is tested on its own because the generic-only search relies on it: a code among
// the first 21 entries would pass as generic.
TEST(TopLevelDomains, ListHoldsGenericDomainsThenCodes) {
  EXPECT_STREQ(kTopLevelDomains[0], "COM");
  EXPECT_STREQ(kTopLevelDomains[20], "TRAVEL");
  EXPECT_STREQ(kTopLevelDomains[21], "AC");
  EXPECT_STREQ(kTopLevelDomains[kTopLevelDomainCount - 1], "ZW");
  std::set<std::string> seen;
  for (int32_t index = 0; index < kTopLevelDomainCount; index++) {
    const std::string domain = kTopLevelDomains[index];
    // The insertion reports false for a domain that is already in the set, which exposes a
    // duplicate.
    EXPECT_TRUE(seen.insert(domain).second) << domain;
    // Holds in both directions: no generic name has two letters, and each later entry has exactly
    // two.
    EXPECT_EQ(domain.size() == 2, index >= 21) << domain;
    for (char c : domain) EXPECT_TRUE(c >= 'A' && c <= 'Z') << domain;
  }
}

TEST(TopLevelDomains, IsTopLevelDomainNeedsTheFullStopAndAListedName) {
  struct Case {
    const char* text;
    bool isTopLevel;
  };
  // The last case holds a byte outside ASCII, which must not be taken for the letter "o".
  const Case cases[] = {
      {".com", true},   {".COM", true},   {".CoM", true},     {".travel", true},
      {".uk", true},    {".us", true},    {".zw", true},      {".ac", true},
      {"com", false},   {".", false},     {"", false},        {".comx", false},
      {".zz", false},   {"..com", false}, {".com.", false},   {". com", false},
      {".yu", false},   {".tz", false},   {".example", false}, {".c\xF6m", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsTopLevelDomain(c.text), c.isTopLevel) << c.text;
  EXPECT_FALSE(IsTopLevelDomain(nullptr));
}

TEST(TopLevelDomains, KnownDomainsAreGenericUnlessCountryCodesAreAllowed) {
  struct Case {
    const char* text;
    bool generic;
    bool withCountryCodes;
  };
  // Country codes differ between the two columns; generic names and malformed texts give the same
  // answer in both.
  const Case cases[] = {
      {".com", true, true},  {".Museum", true, true}, {".travel", true, true},
      {".uk", false, true},  {".EU", false, true},    {".su", false, true},
      {".tp", false, true},  {".ac", false, true},    {".zz", false, false},
      {"com", false, false}, {"", false, false},      {".", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsKnownTopLevelDomain(c.text, false), c.generic) << c.text;
    EXPECT_EQ(IsKnownTopLevelDomain(c.text, true), c.withCountryCodes) << c.text;
  }
  EXPECT_FALSE(IsKnownTopLevelDomain(nullptr, true));
}

}  // namespace
