// The local destination index: registration counts per address, exact entries before
// wildcard entries, and the listing order.
#include "mailserver/app/local_destination_index.h"

#include <gtest/gtest.h>

#include <string>

#include "shared/base/hash/hash_key.h"
#include "shared/base/strings/str.h"

namespace {

// Both spellings reach one entry, which keeps the kind of its first registration, so two removals
// are needed before the address is gone.
TEST(LocalDestinationIndex, RegistrationsUnderOtherKindsAreCountedAndReleasedOneByOne) {
  CLocalDestinationIndex index;
  index.Add("Sales@Example.com", kDestinationRoute);
  index.Add("sales@example.com", kDestinationUser);
  ASSERT_EQ(index.GetCount(), 1);
  CLocalDestination* entry = index.Find("SALES@example.COM");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->kind, kDestinationRoute);
  EXPECT_EQ(entry->referenceCount, 2);
  EXPECT_STREQ(entry->key, "sales@example.com");
  // Lowers the count from 2 to 1, so the entry still answers; the next removal deletes it.
  index.Remove("sales@example.com");
  EXPECT_NE(index.Find("sales@example.com"), nullptr);
  index.Remove("sales@example.com");
  EXPECT_EQ(index.Find("sales@example.com"), nullptr);
  EXPECT_EQ(index.GetCount(), 0);

  // The same kind twice is one registration.
  index.Add("bob@example.com", kDestinationUser);
  // The entry already has this kind, so its count stays 1 and the single removal below is enough.
  index.Add("bob@example.com", kDestinationUser);
  index.Remove("bob@example.com");
  EXPECT_EQ(index.Find("bob@example.com"), nullptr);

  // Nothing to register or release.
  index.Add(nullptr, kDestinationUser);
  index.Add("", kDestinationUser);
  index.Remove("nobody@example.com");
  index.Remove(nullptr);
  EXPECT_EQ(index.GetCount(), 0);
  // An empty address is refused before the wildcard list is searched.
  EXPECT_EQ(index.Find(""), nullptr);
}

TEST(LocalDestinationIndex, WildcardEntriesAnswerAfterExactOnes) {
  CLocalDestinationIndex index;
  index.Add("*@Example.com", kDestinationRoute);
  index.Add("boss@example.com", kDestinationResponder);
  ASSERT_EQ(index.GetCount(), 2);
  ASSERT_NE(index.Find("Anyone@EXAMPLE.com"), nullptr);
  EXPECT_EQ(index.Find("Anyone@EXAMPLE.com")->kind, kDestinationRoute);
  // The pattern was added first and matches this address too, but the buckets are searched before
  // the wildcard list.
  EXPECT_EQ(index.Find("BOSS@example.com")->kind, kDestinationResponder);
  EXPECT_EQ(index.Find("anyone@example.org"), nullptr);

  // Deleting an address the pattern covers leaves the pattern registered.
  index.Add("user@example.com", kDestinationUser);
  index.Remove("user@example.com");
  // The first removal deleted the exact entry; this one finds nothing stored under that text and
  // must leave the pattern's registration alone.
  index.Remove("user@example.com");
  ASSERT_NE(index.Find("user@example.com"), nullptr);
  EXPECT_EQ(index.Find("user@example.com")->kind, kDestinationRoute);

  // A pattern is released under its own text.
  index.Remove("*@EXAMPLE.COM");
  EXPECT_EQ(index.Find("anyone@example.com"), nullptr);
  EXPECT_EQ(index.GetCount(), 1);
  index.Clear();
  EXPECT_EQ(index.GetCount(), 0);
  EXPECT_EQ(index.Find("boss@example.com"), nullptr);
}

// The pattern added first must still be listed after the bucket entries, and patterns keep their
// own insertion order.
TEST(LocalDestinationIndex, ListsBucketsInOrderThenPatterns) {
  CLocalDestinationIndex index;
  index.Add("?ales@example.com", kDestinationRoute);
  // Two addresses in one bucket keep their insertion order.
  const char* first = "a@x.com";
  std::string second;
  for (int n = 0; n < 100000 && second.empty(); n++) {
    std::string candidate = "b" + std::to_string(n) + "@x.com";
    // Uses the table's bucket count and ignores case, so that equal results mean a shared bucket.
    if (HashKeyText(candidate.c_str(), false, kDestinationBuckets) ==
        HashKeyText(first, false, kDestinationBuckets)) {
      second = candidate;
    }
  }
  ASSERT_FALSE(second.empty());
  // The "b" address goes in before the "a" address, so a listing sorted by text would fail the
  // comparison below.
  index.Add(second.c_str(), kDestinationUser);
  index.Add(first, kDestinationUser);
  index.Add("*@y.com", kDestinationGroup);
  CStr listed;
  index.ListAddresses(listed, ";");
  EXPECT_STREQ(listed.GetTextOrEmpty(), (second + ";a@x.com;?ales@example.com;*@y.com;").c_str());
}

// Numbers below, between and above the named kinds are tried as literals, so renumbering a
// constant fails here; 0, 6 and -1 take the default branch.
TEST(LocalDestinationIndex, TypeNames) {
  const struct {
    int32_t kind;
    const char* name;
  } cases[] = {{0, "User"},      {1, "User"},      {2, "Group"},
               {3, "Route"},     {4, "Responder"}, {5, "Challenge sender"},
               {6, "User"},      {-1, "User"}};
  for (const auto& item : cases) {
    EXPECT_STREQ(CLocalDestinationIndex::TypeName(item.kind), item.name) << item.kind;
  }
}

}  // namespace
