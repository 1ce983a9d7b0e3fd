// Address lists: the list parser on the usual broken forms, the owning operations,
// extraction from running text, and agreement with Python's email.utils.getaddresses on
// RFC 5322 appendix A and on the From/To lines of Python's test_email messages.
#include "shared/email/addresses/email_address_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "shared/base/strings/ascii_case.h"
#include "shared/email/testing/python_email_oracle.h"

namespace {

// The list tests turn each list into a vector of plain address strings, so one comparison checks
// order, spelling, duplicates and count together. Literal texts exercise the parser, the owning
// operations and the scan of running text. The last two tests feed the same header values to
// Python and to Parse, and filter Python's answers by CEmailAddress::IsValid and a case-folded set
// before comparing. Parse cuts its input in place, so texts reach it as writable std::string
// copies.
std::vector<std::string> Addresses(CEmailAddressList& list) {
  std::vector<std::string> addresses;
  // Each item must have an address here, since a std::string cannot be built from a null pointer.
  for (int32_t index = 0; index < list.count; ++index) addresses.push_back(list.GetAddressAt(index));
  return addresses;
}

// Parsing works on a copy because Parse writes into its buffer. The result holds copied strings,
// as the list deletes its items on return.
std::vector<std::string> ParseList(const std::string& text) {
  std::string writable = text;
  CEmailAddressList list;
  list.Parse(writable.data());
  return Addresses(list);
}

const std::vector<std::string> kThree = {"a@example.com", "b@example.org", "c@example.net"};

TEST(EmailAddressList, ParsesTheUsualForms) {
  EXPECT_EQ(ParseList("a@example.com b@example.org c@example.net"), kThree);
  EXPECT_EQ(ParseList("a@example.com, b@example.org,c@example.net"), kThree);
  // This and the next two lines put a surplus bracket at either end of the list, or leave out the
  // outermost pair. None of this may cost an address or leak a bracket into one.
  EXPECT_EQ(ParseList("<<a@example.com>, <b@example.org>, <c@example.net>"), kThree);
  EXPECT_EQ(ParseList("<a@example.com>, <b@example.org>, <c@example.net>>"), kThree);
  EXPECT_EQ(ParseList("a@example.com>, <b@example.org>, <c@example.net"), kThree);
  EXPECT_EQ(ParseList("A <a@example.com>; B <b@example.org>;C <c@example.net>"), kThree);
  // The second address differs only in case, so the first spelling stays alone, and the empty
  // entries between the commas add nothing.
  EXPECT_EQ(ParseList("a@example.com, A@EXAMPLE.COM, ,,"), std::vector<std::string>{"a@example.com"});
  EXPECT_EQ(ParseList(""), std::vector<std::string>{});
  // The first entry has no '@' and the second has a one-character domain. Parse drops both without
  // a sign to the caller.
  EXPECT_EQ(ParseList("not an address, x@y"), std::vector<std::string>{});

  // The comma inside the quotes must not split the list, or the count would not be 2. The raw
  // name, too, comes without its quotes.
  std::string text = "\"Doe, John\" <a@example.com>, \"Smith\" <b@example.org>";
  CEmailAddressList list;
  list.Parse(text.data());
  ASSERT_EQ(list.count, 2);
  EXPECT_STREQ(list.GetDisplayNameAt(0), "Doe, John");
  EXPECT_STREQ(list.GetRawDisplayNameAt(1), "Smith");

  // Here blanks alone separate the entries, and the first has lost its '<'. The list still holds
  // two items from the parse before, so a count of three also shows that Parse empties it first.
  std::string quoted = "\"Ann\" a@example.com> \"Bob\" <b@example.org> \"Cy\" <c@example.net>";
  list.Parse(quoted.data());
  EXPECT_EQ(Addresses(list), kThree);
  EXPECT_STREQ(list.GetDisplayNameAt(0), "Ann");
  EXPECT_STREQ(list.GetDisplayNameAt(2), "Cy");
  CXStr full;
  EXPECT_EQ(list.FormatFull(full, true), 3);
  EXPECT_STREQ(full.GetTextOrEmpty(),
               "\"Ann\" <a@example.com>, \"Bob\" <b@example.org>, \"Cy\" <c@example.net>");
  CXStr bare;
  EXPECT_EQ(list.FormatAddresses(bare), 3);
  EXPECT_STREQ(bare.GetTextOrEmpty(), "a@example.com, b@example.org, c@example.net");

  // A null text still empties the list, after which index 0 is out of range and gives null.
  list.Parse(nullptr);
  EXPECT_EQ(list.count, 0);
  EXPECT_EQ(list.GetAddressAt(0), nullptr);
}

// The refused addresses are stack objects. That works only because a refused add leaves the
// address with the caller; a list that kept one would later delete it.
TEST(EmailAddressList, OwnershipAndEditing) {
  CEmailAddressList list;
  auto* valid = new CEmailAddress("a@example.com", nullptr);
  EXPECT_TRUE(list.Add(valid));
  CEmailAddress invalid("nobody", nullptr);
  EXPECT_FALSE(list.Add(&invalid));  // stays with the caller
  CEmailAddress duplicate("A@Example.com", nullptr);
  EXPECT_FALSE(list.AddUnique(&duplicate));
  EXPECT_TRUE(list.AddText("a@example.com"));  // not unique: a second entry
  EXPECT_FALSE(list.AddUniqueText("a@example.com"));
  EXPECT_FALSE(list.AddText("<>"));
  // AddCopy does not look for duplicates. With the added object and the text entry, this makes
  // three items for one address.
  EXPECT_TRUE(list.AddCopy(duplicate));
  EXPECT_EQ(list.count, 3);
  // The searched text is parsed first, so its display name and brackets do not matter. The first
  // of the three matches is reported.
  EXPECT_EQ(list.IndexOf("Someone <A@EXAMPLE.COM>"), 0);
  EXPECT_EQ(list.IndexOf("b@example.com"), -1);
  EXPECT_TRUE(list.ContainsText("a@EXAMPLE.com"));

  CSZList texts;
  texts.Add("b@example.org");
  texts.Add("bad");
  CEmailAddressList other;
  EXPECT_TRUE(other.AddUniqueTexts(texts));
  EXPECT_TRUE(other.AddTexts(texts));
  EXPECT_EQ(other.count, 2);
  other.AddText("c@example.net");
  // The source holds b, b and c. The first b and c move over, making 3 + 2 = 5, and the repeated b
  // does not stay behind in the source.
  list.MoveUniqueFrom(other);
  EXPECT_EQ(other.count, 0);
  EXPECT_EQ(Addresses(list), (std::vector<std::string>{"a@example.com", "a@example.com",
                                                       "A@Example.com", "b@example.org",
                                                       "c@example.net"}));
  CEmailAddressList remove;
  remove.AddText("a@example.com");
  EXPECT_EQ(list.RemoveAddressesIn(remove), 3);
  EXPECT_EQ(list.count, 2);

  // TakeAt passes ownership to the caller, hence the delete below.
  CEmailAddress* taken = list.TakeAt(0);
  ASSERT_NE(taken, nullptr);
  EXPECT_STREQ(taken->GetAddress(), "b@example.org");
  delete taken;
  EXPECT_EQ(list.TakeAt(5), nullptr);
  EXPECT_FALSE(list.DeleteAt(3));
  EXPECT_TRUE(list.DeleteAtChecked(0));
  EXPECT_EQ(list.count, 0);

  CEmailAddressList copies;
  copies.AddText("x@example.com");
  copies.AddText("y@example.com");
  CEmailAddressList copied(copies);
  CEmailAddressList assigned;
  assigned = copies;
  // The addresses are already present, so this adds nothing and the two copies still match.
  // AppendCopies below does not check and doubles the list to four.
  assigned.AppendUniqueCopies(copies);
  EXPECT_EQ(Addresses(copied), Addresses(assigned));
  assigned.AppendCopies(copies);
  EXPECT_EQ(assigned.count, 4);
  assigned.RemoveAll();
  EXPECT_EQ(assigned.count, 0);
}

// The end is the string's own terminator position, and the scan limit is far above these texts, so
// only maxCount can stop a call early.
int32_t Extract(std::string& text, CEmailAddressList& list, int32_t maxCount = 100) {
  return ExtractAddressesFromText(text.data(), text.data() + text.size(), maxCount, 1048576, list);
}

TEST(EmailAddressList, ExtractsAddressesFromRunningText) {
  std::string text =
      "Write to john@example.com or see http://host.example/~x@y.com, or "
      "<mary@example.org>; nobody@example.invalid and trail@example. and "
      "jo@example.co.uk and again JOHN@example.com (a@b).";
  const std::string original = text;
  CEmailAddressList list;
  // The piece of the URL, the .invalid name, the domain ending in a dot and a@b add nothing, and
  // the upper-case JOHN repeats the first address.
  EXPECT_EQ(Extract(text, list), 3);
  EXPECT_EQ(Addresses(list),
            (std::vector<std::string>{"john@example.com", "mary@example.org", "jo@example.co.uk"}));
  EXPECT_EQ(text, original);

  CEmailAddressList limited;
  std::string again = original;
  EXPECT_EQ(Extract(again, limited, 1), 1);
  // The byte at the end is put back after the call.
  std::string cut = "a@example.com is here";
  CEmailAddressList first;
  // The address is 13 bytes long, so the end lies on the blank behind it, in the middle of the
  // string.
  EXPECT_EQ(ExtractAddressesFromText(cut.data(), cut.data() + 13, 10, 1000, first), 1);
  EXPECT_EQ(cut, "a@example.com is here");
}

// Addresses Python finds that this system's rules accept, in order and unique.
std::vector<std::string> PythonAddresses(const OracleLine& line) {
  std::vector<std::string> addresses;
  std::set<std::string> seen;
  for (const auto& [name, address] : line.addresses) {
    CEmailAddress probe(static_cast<int32_t>(address.size()), address.data(), 0, nullptr);
    std::string folded = address;
    // Only the key is folded. The vector keeps Python's spelling, because the comparison with the
    // list is exact.
    for (char& c : folded) c = static_cast<char>(AsciiToLower(static_cast<unsigned char>(c)));
    if (probe.IsValid(false) && seen.insert(folded).second) addresses.push_back(address);
  }
  return addresses;
}

TEST(EmailAddressList, Rfc5322AppendixAAgreesWithPython) {
  const std::vector<std::string> values = {
      "John Doe <jdoe@machine.example>",
      "Mary Smith <mary@example.net>",
      "\"Joe Q. Public\" <john.q.public@example.com>",
      "Mary Smith <mary@x.test>, jdoe@example.org, Who? <one@y.test>",
      "<boss@nil.test>, \"Giant; \\\"Big\\\" Box\" <sysservices@example.net>",
      "Pete <pete@silly.example>",
      "\"Mary Smith: Personal Account\" <smith@home.example>",
      "Jane Brown <j-brown@other.example>",
      "Michael Jones <mjones@machine.example>",
      "A Group:Ed Jones <c@a.test>,joe@where.test,John <jdoe@one.test>;",
      "Undisclosed recipients:;",
      "Bob <bob@x.example>",
      "Bob <bob@x.example>, Ann Lee <ann@y.example>,carol@z.example",
      "Bob <bob@x.example> Ann <ann@y.example>",
      "Ann O'Neil <ann@y.example>; Dr. Who <who@z.example>",
      // A display name that looks like an address names nobody.
      "\"bob@example.test\" <poster@outside.test>",
      "\"carol@example.test\" <list@outside.test>, \"Dan (dan@x.example)\" <d@y.example>",
  };
  const std::vector<OracleLine> python = RunEmailOracleOnValues(values);
  ASSERT_EQ(python.size(), values.size()) << "python3 did not answer";
  for (size_t i = 0; i < values.size(); ++i) {
    EXPECT_EQ(ParseList(values[i]), PythonAddresses(python[i])) << values[i];
    // Display names, quoted or not, as Python reads them.
    std::string writable = values[i];
    CEmailAddressList list;
    list.Parse(writable.data());
    // Names are paired by index, which holds only while neither side has dropped an earlier
    // address. The smaller count keeps the index inside both lists.
    const int32_t named = std::min<int32_t>(list.count, static_cast<int32_t>(python[i].addresses.size()));
    for (int32_t index = 0; index < named; ++index) {
      const std::string& name = python[i].addresses[index].first;
      // Python gives an empty name where there is none, while a bare address here serves as its
      // own display name, so empty ones are not compared.
      if (!name.empty()) EXPECT_EQ(list.GetDisplayNameAt(index), name) << values[i];
    }
  }
}

TEST(EmailAddressList, TestEmailFromAndToLinesAgreeWithPython) {
  const std::vector<OracleLine> python = RunEmailOracleOnMessages(kPythonEmailTestData);
  ASSERT_GT(python.size(), 80u) << "test_email data missing: run scripts/install-deps.sh";
  int compared = 0;
  for (const OracleLine& line : python) {
    if (line.raw.find('@') == std::string::npos) continue;  // subjects and empty lists
    EXPECT_EQ(ParseList(line.raw), PythonAddresses(line)) << line.raw;
    ++compared;
  }
  // Without this floor the test would pass even if the filter above skipped every line.
  EXPECT_GT(compared, 60);
}

}  // namespace
