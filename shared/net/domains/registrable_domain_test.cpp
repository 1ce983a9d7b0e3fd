// Tests of the registrable-domain cut against the real suffix table.
#include "shared/net/domains/registrable_domain.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "shared/net/domains/second_level_suffixes.h"

namespace {

class RegistrableDomain : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(AddSecondLevelSuffixes(suffixes), kSecondLevelSuffixCount); }

  // The domain, or "<code>" for a failure.
  std::string Cut(const std::string& host) {
    char output[256];
    const int32_t result = CutHostToRegistrableDomain(
        suffixes, static_cast<int32_t>(host.size()), host.data(), sizeof output, output);
    return result == 0 ? std::string(output) : "<" + std::to_string(result) + ">";
  }

  CHashIndex<CNamedItem> suffixes{1024};
};

TEST_F(RegistrableDomain, CutsToTwoLabelsOrThreeUnderAListedSuffix) {
  struct Case {
    const char* host;
    const char* domain;
  };
  const Case cases[] = {
      {"www.example.com", "example.com"},
      {"a.b.mail.example.com", "example.com"},
      {"example.com", "example.com"},
      {"a.b.example.co.uk", "example.co.uk"},
      {"example.co.uk", "example.co.uk"},
      {"co.uk", "co.uk"},                      // two labels: the host itself
      {"WWW.Example.CO.UK", "Example.CO.UK"},  // found in any case, copied as given
      {"mail.host.id.au", "host.id.au"},       // listed twice, cut once
      {"x.y.lkd.co.im", "lkd.co.im"},          // "co.im" is listed itself
      {"mx.example.e164.arpa", "example.e164.arpa"},
      {"localhost", "<-1>"},
      {"", "<-1>"},
      {".com", "<-1>"},
      {".co.uk", "<-1>"},
      {"a..co.uk", "<-1>"},                    // an empty label is no label
      {"a..com", "<-1>"},
      {"example.", "example."},                // two labels, the second empty
  };
  for (const Case& c : cases) EXPECT_EQ(Cut(c.host), c.domain) << c.host;
}

TEST_F(RegistrableDomain, ReadsOnlyTheGivenLength) {
  const char host[] = "www.example.comXXXX";
  char output[64];
  ASSERT_EQ(CutHostToRegistrableDomain(suffixes, 15, host, sizeof output, output), 0);
  EXPECT_STREQ(output, "example.com");
  // A candidate far longer than any suffix is not looked up but still cut.
  const std::string label(5000, 'b');
  const std::string longHost = "a." + label + "." + label;
  std::string longOutput(longHost.size(), '#');
  ASSERT_EQ(CutHostToRegistrableDomain(suffixes, static_cast<int32_t>(longHost.size()),
                                       longHost.data(), static_cast<int32_t>(longOutput.size()),
                                       longOutput.data()),
            0);
  EXPECT_EQ(strlen(longOutput.c_str()), 2 * label.size() + 1);
}

TEST_F(RegistrableDomain, OutputMustHoldTheDomainAndItsZero) {
  const char host[] = "www.example.co.uk";
  const int32_t length = static_cast<int32_t>(strlen(host));
  char output[32];
  memset(output, '#', sizeof output);
  // "example.co.uk" is 13 bytes: 13 leaves no room for the zero.
  EXPECT_EQ(CutHostToRegistrableDomain(suffixes, length, host, 13, output), kDomainCutNoRoom);
  EXPECT_EQ(output[0], '#');  // untouched on failure
  EXPECT_EQ(CutHostToRegistrableDomain(suffixes, length, host, 14, output), 0);
  EXPECT_STREQ(output, "example.co.uk");
  EXPECT_EQ(CutHostToRegistrableDomain(suffixes, length, host, 14, nullptr), kDomainCutNoRoom);
  EXPECT_EQ(CutHostToRegistrableDomain(suffixes, 0, nullptr, 14, output), kDomainCutImpossible);
  EXPECT_EQ(CutHostToRegistrableDomain(suffixes, -5, host, 14, output), kDomainCutImpossible);
}

}  // namespace
