// One address: the lenient parser on the written forms the system meets, offsets and
// the cut-and-restore of local part and domain, validation, formatting, BATV and SRS.
#include "shared/email/addresses/email_address.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shared/email/testing/python_email_oracle.h"

namespace {

// The tests follow one address object from written text to parsed parts and back to formatted
// text. The constructor taking a text and a character set parses the text, while the one taking
// lengths stores its bytes unparsed, which the validation tests need. Local part, domain and whole
// address are views of one buffer that is cut and restored between calls, so several tests call
// the getters in turn on the same object. A group of quoted forms is also compared with Python's
// reading.
struct Parsed {
  std::string address;
  std::string name;  // decoded display name; "<none>" when there is none
};

Parsed ParseText(const char* text) {
  CEmailAddress address(text, nullptr);
  const char* name = address.GetDisplayName();
  const char* bare = address.GetAddress();
  return {bare != nullptr ? bare : "", name != nullptr ? name : "<none>"};
}

TEST(EmailAddress, ParsesTheWrittenForms) {
  struct Case {
    const char* text;
    const char* address;
    const char* name;
  };
  // A bare address is its own name, and a trailing comment keeps its parentheses. When quotes hold
  // words and an address but no brackets follow, the last word is the address and the whole quoted
  // text the name. A quote that is never closed stays in the name.
  const Case cases[] = {
      {"john@example.com", "john@example.com", "john@example.com"},
      {"  John Doe <john@example.com>", "john@example.com", "John Doe"},
      {"\"Doe, John\" <john@example.com>", "john@example.com", "Doe, John"},
      {"john@example.com (John Doe)", "john@example.com", "(John Doe)"},
      {"<john@example.com>", "john@example.com", "john@example.com"},
      {"<john@example.com> John", "john@example.com", "John"},
      {"'John' <john@example.com>", "john@example.com", "John"},
      {"\"john@example.com\"", "john@example.com", "john@example.com"},
      {"\"Mr John Doe john@example.com\"", "john@example.com", "Mr John Doe john@example.com"},
      {"\"John \\\"JD\\\" Doe\" <john@example.com>", "john@example.com", "John \"JD\" Doe"},
      {"John \"Doe <john@example.com>", "john@example.com", "John \"Doe"},
      {"John Doe john@example.com>", "john@example.com", "John Doe"},
      {"=?ISO-8859-1?Q?Andr=E9?= <andre@example.com>", "andre@example.com", "Andr\xE9"},
      // A quoted string with an '@' behind it is a local part; one with an angle address
      // further on stays the display name.
      {"\"john doe\"@example.org", "\"john doe\"@example.org", "<none>"},
      {" \"john doe\"@example.org> ", "\"john doe\"@example.org", "<none>"},
      {"\"john doe\"@example.org (John)", "\"john doe\"@example.org", "(John)"},
      {"\"a b\"@example.org <real@example.com>", "real@example.com", "a b"},
      {"<>", "", "<none>"},
      {"", "", "<none>"},
      {"   ", "", "<none>"},
  };
  for (const Case& c : cases) {
    const Parsed parsed = ParseText(c.text);
    EXPECT_EQ(parsed.address, c.address) << c.text;
    EXPECT_EQ(parsed.name, c.name) << c.text;
  }
}

// Quoted local parts beside quoted display names, as Python's email.utils reads them:
// the same address (quotes kept) and its domain, and the same name where Python finds one.
TEST(EmailAddress, QuotedLocalPartsAndQuotedNamesAgreeWithPython) {
  const std::vector<std::string> values = {
      "\"john doe\"@example.org",
      "\"john\"@example.org",
      "\"john  doe.\"@[192.0.2.1]",
      "<\"john doe\"@example.org>",
      "John <\"john doe\"@example.org>",
      "\"john doe\" <jd@example.org>",
      "\"Doe, John\" <john@example.com>",
      "\"john@example.com\"",
  };
  const std::vector<OracleLine> python = RunEmailOracleOnValues(values);
  ASSERT_EQ(python.size(), values.size()) << "python3 did not answer";
  for (size_t i = 0; i < values.size(); ++i) {
    SCOPED_TRACE(values[i]);
    // Each value holds exactly one address, and the line below reads element 0 without a further
    // check.
    ASSERT_EQ(python[i].addresses.size(), 1u);
    const auto& [name, address] = python[i].addresses[0];
    CEmailAddress parsed(values[i].c_str(), nullptr);
    EXPECT_EQ(std::string(parsed.GetAddress()), address);
    EXPECT_TRUE(parsed.IsValid(false));
    const char* domain = parsed.GetDomain();
    // The domain starts behind the last '@', since a quoted local part may hold one itself.
    EXPECT_EQ(std::string(domain != nullptr ? domain : "<none>"), address.substr(address.rfind('@') + 1));
    if (!name.empty()) EXPECT_STREQ(parsed.GetDisplayName(), name.c_str());
  }
}

TEST(EmailAddress, DecodedAndRawNames) {
  // The second argument is the character set of the decoded name. With UTF-8 the é stays the two
  // bytes C3 A9; with null, the ISO-8859-1 case in the table above gives the single byte E9.
  CEmailAddress address("=?UTF-8?Q?Andr=C3=A9?= <andre@example.com>", "UTF-8");
  EXPECT_STREQ(address.GetDisplayName(), "Andr\xC3\xA9");
  EXPECT_STREQ(address.GetRawDisplayName(), "=?UTF-8?Q?Andr=C3=A9?=");
  CXStr full;
  // False asks for the raw name, so the encoded word is written back unchanged inside quotes.
  address.FormatFull(full, false);
  EXPECT_STREQ(full.GetTextOrEmpty(), "\"=?UTF-8?Q?Andr=C3=A9?=\" <andre@example.com>");
}

TEST(EmailAddress, LocalPartAndDomainShareTheBuffer) {
  CEmailAddress address("mary.smith@mail.example.org", nullptr);
  // "mary.smith" is ten bytes long, so the '@' is at offset 10.
  EXPECT_EQ(address.GetAtOffset(), 10);
  // The order of these calls matters. Each getter may leave the shared buffer cut, and the next
  // must still see its own part whole; GetAddress comes last to show that every cut is undone.
  EXPECT_STREQ(address.GetLocalPart(), "mary.smith");
  EXPECT_STREQ(address.GetDomain(), "mail.example.org");
  EXPECT_STREQ(address.GetDomainName(), "mail.example");
  // The top-level domain keeps its dot, and the domain name above is the domain without it.
  EXPECT_STREQ(address.GetTopLevelDomain(), ".org");
  EXPECT_STREQ(address.GetAddress(), "mary.smith@mail.example.org");
  EXPECT_TRUE(address.IsValid(false));
  // The caller now owns the text and releases it with free. The object is left without an address.
  char* detached = address.DetachText();
  EXPECT_STREQ(detached, "mary.smith@mail.example.org");
  free(detached);
  EXPECT_EQ(address.GetAddress(), nullptr);
}

// An '@' at offset 254 is the last one recorded. At 255 the offset reads 0, which stands for no
// '@', so there is no domain and the address is invalid.
TEST(EmailAddress, OffsetsAreSingleBytes) {
  const std::string at254 = std::string(254, 'a') + "@example.com";
  CEmailAddress readable(at254.c_str(), nullptr);
  EXPECT_EQ(readable.GetAtOffset(), 254);
  EXPECT_STREQ(readable.GetDomain(), "example.com");
  const std::string at255 = std::string(255, 'a') + "@example.com";
  CEmailAddress tooLong(at255.c_str(), nullptr);
  EXPECT_EQ(tooLong.GetAtOffset(), 0);
  EXPECT_EQ(tooLong.GetDomain(), nullptr);
  EXPECT_FALSE(tooLong.IsValid(false));
}

TEST(EmailAddress, Validation) {
  struct Case {
    const char* text;
    bool object;  // CEmailAddress::IsValid on the bytes as stored
    bool asText;
    bool asStr;
  };
  const Case cases[] = {
      {"a@example.com", true, true, true},
      {"a@b.c", false, true, true},          // a three-character domain
      {"ab@", false, false, true},           // nothing after the '@'
      {"a@[192.168.0.1]", true, true, true},
      {"a@-example.com", false, false, false},
      {"a@example.com-", false, false, false},
      {"a@exa_mple.com", false, false, false},
      {".a@example.com", false, false, false},
      {"a.@example.com", false, false, false},
      {"a@b@example.com", false, false, false},
      {"a@exam\tple.com", false, false, false},
      {"a@", false, false, false},
      {"aexample.com", false, false, false},
  };
  for (const Case& c : cases) {
    // The counted constructor keeps the bytes as they are, so the parser cannot repair a bad form
    // before it is checked.
    CEmailAddress stored(static_cast<int32_t>(strlen(c.text)), c.text, 0, nullptr);
    EXPECT_EQ(stored.IsValid(false), c.object) << c.text;
    EXPECT_EQ(IsValidAddressText(c.text, false), c.asText) << c.text;
    EXPECT_EQ(IsValidAddressStr(CStr(c.text), false), c.asStr) << c.text;
  }
  // The flag decides whether the empty sender is valid. With it, "<>", "< >" and even a null text
  // pass; without it, an empty text fails.
  CEmailAddress nullSender("<>", nullptr);
  EXPECT_TRUE(nullSender.IsValid(true));
  EXPECT_FALSE(nullSender.IsValid(false));
  EXPECT_TRUE(IsValidAddressText("< >", true));
  EXPECT_TRUE(IsValidAddressText(nullptr, true));
  EXPECT_FALSE(IsValidAddressText("", false));
  EXPECT_TRUE(IsValidDomainPart(""));
  // A bracketed domain must be numeric, so the letter makes this one invalid.
  EXPECT_FALSE(IsValidDomainPart("[1.2.3.x]"));
}

TEST(EmailAddress, Formats) {
  CEmailAddress bare("john@example.com", nullptr);
  CXStr full;
  bare.FormatFull(full, true);
  // With no name given, the address stands in as its own display name and appears twice.
  EXPECT_STREQ(full.GetTextOrEmpty(), "\"john@example.com\" <john@example.com>");
  char* header = bare.FormatHeaderValue();
  // The header form also puts a backslash before '@', '.' and ',' inside the quoted name. The
  // result is a heap block that the caller frees.
  EXPECT_STREQ(header, "\"john\\@example\\.com\" <john@example.com>");
  free(header);

  CEmailAddress named("\"Doe, John\" <john@example.com>", nullptr);
  header = named.FormatHeaderValue();
  EXPECT_STREQ(header, "\"Doe\\, John\" <john@example.com>");
  free(header);

  CEmailAddress cleared;
  cleared.Set("x@example.com", nullptr);
  cleared.Clear();
  CXStr empty;
  cleared.FormatFull(empty, true);
  EXPECT_STREQ(empty.GetTextOrEmpty(), "<>");  // the text storage stays
  // Stored by length, the address gets no name, so the header value is only the bracketed address,
  // unlike the parsed one above.
  CEmailAddress noName(16, "john@example.com", 0, nullptr);
  header = noName.FormatHeaderValue();
  EXPECT_STREQ(header, "<john@example.com>");
  free(header);
  // A parsed "<>" formats as nothing, whereas the cleared address above formats as "<>".
  CEmailAddress nullSender("<>", nullptr);
  CXStr angle;
  nullSender.FormatFull(angle, true);
  EXPECT_STREQ(angle.GetTextOrEmpty(), "");

  // Leading blanks go, the escaped quotes lose their backslashes, and the text behind the closing
  // quote is dropped.
  CStr phrase("  \"a \\\"b\\\" c\" rest");
  UnquoteAddressPhrase(phrase);
  EXPECT_STREQ(phrase.GetData(), "a \"b\" c");
  // Two nested layers of quotes of different kinds come off in one call.
  CStr plain("'\"name\"'");
  UnquoteAddressPhrase(plain);
  EXPECT_STREQ(plain.GetData(), "name");
}

TEST(EmailAddress, BatvAndSrsLocalParts) {
  CEmailAddress batv("prvs=1234abcd=user@example.com", nullptr);
  // True strips the wrapping: prvs=1234abcd=user becomes user. The plain GetAddress below still
  // returns the full text, so unwrapping does not alter the buffer.
  EXPECT_STREQ(batv.GetLocalPart(true), "user");
  EXPECT_STREQ(batv.GetAddress(true), "user@example.com");
  EXPECT_STREQ(batv.GetAddress(), "prvs=1234abcd=user@example.com");
  CEmailAddress srs("SRS0=HHH=TT=orig.example=user@forwarder.example", nullptr);
  // The last field, user, is joined to the forwarder's domain; the original domain inside the
  // local part is not used.
  EXPECT_STREQ(srs.GetAddress(true), "user@forwarder.example");
  // The prefix matches in either case, and a single field behind it is enough. Text without a
  // known prefix comes back unchanged.
  EXPECT_STREQ(UnwrapBatvSrs("srs0=nothing"), "nothing");
  EXPECT_STREQ(UnwrapBatvSrs("PRVS=nothing"), "nothing");
  EXPECT_STREQ(UnwrapBatvSrs("plain"), "plain");
}

TEST(EmailAddress, CopiesAndSets) {
  CEmailAddress original("John <john@example.com>", nullptr);
  original.GetLocalPart();  // cut: the copy sees the whole address
  CEmailAddress copy(original);
  EXPECT_STREQ(copy.GetAddress(), "john@example.com");
  EXPECT_STREQ(copy.GetDisplayName(), "John");
  // A null text leaves the address alone and replaces only the raw name.
  copy.Set(nullptr, "Johnny");
  EXPECT_STREQ(copy.GetRawDisplayName(), "Johnny");
  EXPECT_STREQ(copy.GetDisplayName(), "John");  // the decoded name is not touched
  copy.Set("jd@example.org", "");
  EXPECT_STREQ(copy.GetDomain(), "example.org");
  char* heap = strdup("Mary <mary@example.net>");
  // The constructor takes over the heap block and clears the caller's pointer, so there is nothing
  // to free here.
  CEmailAddress owned(&heap, nullptr);
  EXPECT_EQ(heap, nullptr);
  EXPECT_STREQ(owned.GetAddress(), "mary@example.net");
  const char text[] = "a b c, d";
  // The comma is at index 5. A search starting at 6 walks back onto it, while one starting at 4 is
  // already in front of it and finds nothing.
  EXPECT_EQ(FindCharBackwards(text, text + 6, ","), text + 5);
  EXPECT_EQ(FindCharBackwards(text, text + 4, ","), nullptr);
}

}  // namespace
