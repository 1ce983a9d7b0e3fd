// Tests of the validators of IPv4 patterns, e-mail addresses, domain names and names,
// with the hostile inputs they must refuse: empty texts, over-long names and labels,
// malformed literals and stray bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "shared/base/strings/mb_functions.h"

namespace {

// Runs tables of inputs through the address and name validators and compares the result code and,
// where given, the position and length of the offending span. Ipv4, Address and Domain wrap one
// call each and return a Verdict, which ExpectVerdict compares with the expected one. The
// validators taking a count are called directly where their parameters differ or null pointers are
// passed. Zero stands for acceptance in every table, while the non-zero codes differ by validator
// and by the kind of error.
constexpr char kPatternChars[] = "0123456789*-";

struct Verdict {
  int32_t result;
  int32_t position;
  int32_t length;
};

Verdict Ipv4(const char* text) {
  // The fields start at -9, which no table expects, so an output the validator forgot to set fails
  // the comparison instead of passing as 0.
  Verdict v{-9, -9, -9};
  v.result = IPv4PatternMatch(text, kPatternChars, &v.position, &v.length);
  return v;
}

Verdict Address(const std::string& address, const char* allowed = kPatternChars) {
  Verdict v{-9, -9, -9};
  // Size and data are passed separately so that a zero byte inside the address is seen as input
  // and not as its end.
  v.result = CheckEmailLocalPart(static_cast<int32_t>(address.size()), address.data(), allowed,
                                 &v.position, &v.length);
  return v;
}

Verdict Domain(const std::string& name, const char* allowed = nullptr) {
  Verdict v{-9, -9, -9};
  v.result = CheckDomainName(static_cast<int32_t>(name.size()), name.data(), allowed,
                             &v.position, &v.length);
  return v;
}

// A negative expected position or length switches that one comparison off; the result code is
// compared every time. The input is printed on failure because all rows share these lines.
void ExpectVerdict(const Verdict& actual, const Verdict& expected, const std::string& input) {
  EXPECT_EQ(actual.result, expected.result) << input;
  if (expected.position >= 0) {
    EXPECT_EQ(actual.position, expected.position) << input;
  }
  if (expected.length >= 0) {
    EXPECT_EQ(actual.length, expected.length) << input;
  }
}

TEST(IPv4PatternMatch, Verdicts) {
  struct Case {
    const char* text;
    Verdict expected;  // position/length -1: not checked
  };
  const Case cases[] = {
      {"10.0.*.1", {0, 0, 0}},
      {"192.168.1-20.255", {0, 0, 0}},
      {"10.0.300.1", {1, 5, 3}},
      {"1.2.3.4.5", {2, 8, 1}},
      {"1.2.3.4.", {2, 8, 0}},
      {"1.2.3", {1, 0, 5}},
      {"", {1, 0, 0}},
      {"1..3.4", {1, 2, 0}},
      {"1.-2.3.4", {1, 2, 2}},   // a '-' must follow a digit
      {"1.2-.3.4", {1, 2, 2}},   // and a range needs its upper end
      {"1.2*.3.4", {1, 2, 2}},   // '*' only alone
      {"1.a.3.4", {1, 2, 1}},    // not in the allowed set
      {"1.2.3.256", {1, 6, 3}},
      {"1.2.3.00255", {0, 0, 0}},
  };
  for (const Case& c : cases) ExpectVerdict(Ipv4(c.text), c.expected, c.text);
  EXPECT_EQ(IPv4PatternMatch("1.2.*.4", "0123456789", nullptr, nullptr), 1);  // '*' not allowed
  // Null text is refused with the same code as an incomplete pattern, and null outputs must be
  // tolerated.
  EXPECT_EQ(IPv4PatternMatch(nullptr, kPatternChars, nullptr, nullptr), 1);
}

TEST(IPv4PatternPartMatches, LeavesTheCursorAtTheEndOfThePart) {
  const char* cursor = "12-40.7";
  EXPECT_TRUE(IPv4PatternPartMatches(&cursor, kPatternChars));
  EXPECT_STREQ(cursor, ".7");
  // Even a refused part is consumed up to its dot, so the cursor marks where the bad part ends.
  cursor = "9x9.1";
  EXPECT_FALSE(IPv4PatternPartMatches(&cursor, kPatternChars));
  EXPECT_STREQ(cursor, ".1");
}

TEST(CheckEmailLocalPart, Verdicts) {
  struct Case {
    std::string address;
    Verdict expected;
  };
  const Case cases[] = {
      {"a@[1.2.3.4]", {0, 0, 0}},
      {"a b@example.com", {3, 1, 1}},
      {"first.last+tag@example.com", {0, 0, 0}},
      {"!#$%&'*+-/=?^_`{|}~@x.y", {0, 0, 0}},
      {"\"any thing @ all\"@example.com", {0, 0, 0}},
      {"\"unterminated@example.com", {3, 0, -1}},
      {"", {1, 0, 0}},
      {"no-at-sign", {3, 0, 10}},
      {"@example.com", {3, 0, 1}},
      {"a@", {2, 2, -1}},                 // an empty domain is an invalid one
      {"a@exa mple.com", {2, 5, 1}},      // the domain's position counted from the address
      {"a@[1.2.3]", {2, -1, -1}},
      {"a@[1.2.3.4", {2, 3, -1}},         // a literal must end with ']'
      {"a@[1.2.3.400]", {2, 9, 3}},
      {std::string("a\0b@x.y", 7), {3, 1, 1}},
  };
  for (const Case& c : cases) ExpectVerdict(Address(c.address), c.expected, c.address);
  EXPECT_EQ(Address("a~b@x.y", "").result, 0);
  EXPECT_EQ(Address("a<b@x.y", "").result, 3);
  EXPECT_EQ(Address("a<b@x.y", "<").result, 0);  // the caller's extra characters
}

TEST(CheckEmailDomainLiteral, LengthsAndShift) {
  struct Case {
    const char* domain;
    int32_t result;
    int32_t position;
  };
  const Case cases[] = {
      {"[1.2.3.4]", 0, 0},           {"[255.255.255.255]", 0, 0},
      {"[1.2.3.4.5]", 2, 9},         {"[1.2.3.]", 3, 1},  // 8 bytes: too short
      {"[255.255.255.2555]", 3, 1},  // 18 bytes: too long
      {"[1.2.3.4x", 3, 1},           {"example.org", 0, 0},
      {"", 1, 0},
  };
  for (const Case& c : cases) {
    int32_t position = -9;
    int32_t length = -9;
    EXPECT_EQ(CheckEmailDomainLiteral(static_cast<int32_t>(strlen(c.domain)), c.domain,
                                      kPatternChars, &position, &length),
              c.result)
        << c.domain;
    EXPECT_EQ(position, c.position) << c.domain;
  }
}

TEST(CheckDomainName, HostileInputs) {
  const std::string label63(63, 'a');
  const std::string label64(64, 'a');
  // One "a" and 127 times ".a" make exactly 255 bytes, so the total length is at its limit while
  // each label stays short.
  std::string name255;
  while (name255.size() < 255) name255 += name255.empty() ? "a" : ".a";
  struct Case {
    std::string name;
    Verdict expected;
  };
  // Both limits are tested on each side: 63 and 64 for a label, 255 and 256 for the name. An
  // over-long label is reported from its own start, so behind "x." it is at position 2, and an
  // over-long name as a whole from 0.
  const Case cases[] = {
      {"mail.example.com", {0, 0, 0}},
      {"under_score-and-dash.example", {0, 0, 0}},
      {"", {3, 0, 0}},
      {name255, {0, 0, 0}},
      {name255 + "a", {3, 0, 256}},
      {label63 + ".com", {0, 0, 0}},
      {label63 + "." + label63, {0, 0, 0}},
      {label64 + ".com", {3, 0, 64}},
      {"x." + label64 + ".com", {3, 2, 64}},
      {"x." + label64, {3, 2, 64}},  // the last label too
      {"bad!char.com", {3, 3, 1}},
      {std::string("nul\0.com", 8), {3, 3, 1}},
      {"high\xe9.com", {3, 4, 1}},
  };
  for (const Case& c : cases) ExpectVerdict(Domain(c.name), c.expected, c.name);
  EXPECT_EQ(Domain("a+b.com", "+").result, 0);
  EXPECT_EQ(CheckDomainName(3, nullptr, nullptr, nullptr, nullptr), 3);
}

TEST(CheckNameCharacters, Verdicts) {
  struct Case {
    std::string name;
    const char* allowed;
    Verdict expected;
  };
  // Slashes, quotes, dots, underscores and dashes pass without an extra set, but a blank passes
  // only when the caller lists it.
  const Case cases[] = {
      {"Folder\\Sub/\"name\"_x-1.txt", nullptr, {0, 0, 0}},
      {"with space", nullptr, {3, 4, 1}},
      {"with space", " ", {0, 0, 0}},
      {"", nullptr, {3, 0, 0}},
      {std::string(255, 'n'), nullptr, {0, 0, 0}},
      {std::string(256, 'n'), nullptr, {3, 0, 256}},
  };
  for (const Case& c : cases) {
    Verdict v{-9, -9, -9};
    v.result = CheckNameCharacters(static_cast<int32_t>(c.name.size()), c.name.data(),
                                   c.allowed, &v.position, &v.length);
    ExpectVerdict(v, c.expected, c.name);
  }
}

}  // namespace
