// Tests of address lists: agreement with Python's ipaddress on a table of lists and
// addresses (testdata/gen_ip_list_vectors.py), the plain-text mode, address texts that
// are not real addresses, and the memory estimate.
#include "shared/net/ip/ip_range_set.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "shared/base/lists/sz_list.h"
#include "shared/net/ip/testdata/ip_list_vectors.h"

namespace {

std::vector<std::string> SplitEntries(const char* entries) {
  std::vector<std::string> result;
  std::istringstream stream(entries);
  for (std::string entry; stream >> entry;) result.push_back(entry);
  return result;
}

// A set built from the array constructor.
class EntrySet {
 public:
  explicit EntrySet(std::vector<std::string> entryTexts) : texts(std::move(entryTexts)) {
    for (const std::string& text : texts) pointers.push_back(text.c_str());
    set = std::make_unique<CIPRangeSet>(static_cast<int32_t>(pointers.size()),
                                        pointers.data());
  }
  const CIPRangeSet& operator*() const { return *set; }
  const CIPRangeSet* operator->() const { return set.get(); }

 private:
  std::vector<std::string> texts;
  std::vector<const char*> pointers;
  std::unique_ptr<CIPRangeSet> set;
};

TEST(IPRangeSet, AgreesWithPythonIpaddress) {
  for (const SetVector& v : IPSetVectors()) {
    SCOPED_TRACE(std::string("[") + v.entries + "] " + v.address);
    EntrySet set(SplitEntries(v.entries));
    EXPECT_EQ(set->Find(v.address), v.index);
  }
}

TEST(IPRangeSet, ListAndArrayConstructionAgree) {
  CSZList list;
  for (const char* entry : {"10.0.0.*", "10.0.0.1", "192.168.1-5.*"}) list.Add(entry);
  list.Add(nullptr);  // an empty slot never matches
  const CIPRangeSet set(list);
  EXPECT_EQ(set.GetCount(), 4);
  EXPECT_TRUE(set.UsesPatterns());
  EXPECT_TRUE(set.IsComplete());
  EXPECT_EQ(set.Find("10.0.0.1"), 0);
  EXPECT_EQ(set.Find("192.168.3.200"), 2);
  EXPECT_EQ(set.Find("192.168.6.1"), -1);
}

TEST(IPRangeSet, PlainListComparesTextsExactly) {
  EntrySet set({"10.0.0.1", "192.168.0.1"});
  EXPECT_FALSE(set->UsesPatterns());
  EXPECT_EQ(set->Find("192.168.0.1"), 1);
  for (const char* address : {"010.0.0.1", "10.0.0.01", "10.0.0.1 ", " 10.0.0.1", "10.0.0.1.",
                              "", "10.0.0.1\n"}) {
    EXPECT_EQ(set->Find(address), -1) << address;
  }
  EXPECT_EQ(set->Find(nullptr), -1);
}

// Addresses a socket never produces: the pattern search reads each part's leading digits
// and text and must neither match on a part without digits nor overflow on long ones.
TEST(IPRangeSet, PatternSearchOnTextsThatAreNotAddresses) {
  EntrySet set({"10.0.0.0", "10.0.0.1-50", "9.*.*.*", "8.8.8.1*"});
  ASSERT_TRUE(set->UsesPatterns());
  struct Case {
    const char* address;
    int32_t index;
  };
  const Case cases[] = {
      {"10.0.0.x", -1},            // no digits: neither the number 0 nor a range
      {"10.0.0.", -1},
      {"10.0.0.-1", -1},
      {"10.0.0.4294967297", -1},   // saturates, never wraps to 1
      {"10.0.0.010", 1},           // by value, as the list compares in this mode
      {"10.0.0.7abc", 1},          // leading digits
      {"10.0.0.0", 0},
      {"9.a.b.c", 2},
      {"9.0.0", -1},               // not four parts
      {"9.0.0.0.0", -1},
      {"8.8.8.1xyz", 3},
  };
  for (const Case& c : cases) EXPECT_EQ(set->Find(c.address), c.index) << c.address;
}

TEST(IPRangeSet, LongAddressTextIsSearchedWhole) {
  // Octet texts longer than the inline copy go through the heap copy; matching stays
  // linear in the text.
  const std::string digits(1 << 20, '1');
  EntrySet set({"1.2.3.4", "1.2.3.*5", "1.2.3.1*5"});
  EXPECT_EQ(set->Find(("1.2.3." + digits + "5").c_str()), 1);
  EntrySet insideOnly({"1.2.3.1*5"});
  EXPECT_EQ(insideOnly->Find(("1.2.3." + digits + "5").c_str()), 0);
  EXPECT_EQ(insideOnly->Find(("1.2.3." + digits + "6").c_str()), -1);
  EXPECT_EQ(set->Find(("1.2.3." + digits).c_str()), -1);
}

TEST(IPRangeSet, EmptyAndNullEntryLists) {
  const CIPRangeSet empty(0, nullptr);
  EXPECT_EQ(empty.GetCount(), 0);
  EXPECT_FALSE(empty.UsesPatterns());
  EXPECT_EQ(empty.Find("10.0.0.1"), -1);
  EXPECT_EQ(empty.GetMemoryUsage(), 16);
  const CIPRangeSet negative(-3, nullptr);
  EXPECT_EQ(negative.GetCount(), 0);
  const char* withNull[] = {nullptr, "10.0.0.*"};
  const CIPRangeSet set(2, withNull);
  EXPECT_EQ(set.Find("10.0.0.9"), 1);
  EXPECT_EQ(set.GetPattern(0)->GetSource(), nullptr);
  EXPECT_EQ(set.GetPattern(2), nullptr);
}

TEST(IPRangeSet, MemoryUsageCountsEveryEntryAndItsText) {
  EntrySet set({"10.0.0.1", "192.168.*.*", "1.2"});
  EXPECT_EQ(set->GetMemoryUsage(), 16 + (60 + 8) + (60 + 11) + (60 + 3));
}

}  // namespace
