// Tests of the allow/deny decision: agreement with Python's ipaddress on a table of
// list combinations (testdata/gen_ip_list_vectors.py), the hand-over of the caller's
// lists, reconfiguring and the memory estimate.
#include "shared/net/ip/ip_access_list.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "shared/base/lists/sz_list.h"
#include "shared/net/ip/testdata/ip_list_vectors.h"

namespace {

// A new list of the blank-separated entries; null for a null text.
CSZList* NewList(const char* entries) {
  // Null and "" mean different things here: null gives no list at all, while "" gives a list
  // without entries, which Configure still turns into a set.
  if (entries == nullptr) return nullptr;
  CSZList* list = new CSZList();
  std::istringstream stream(entries);
  for (std::string entry; stream >> entry;) list->Add(entry.c_str());
  return list;
}

// Configures access from three texts and checks the hand-over on the way: every list must be taken
// whole, and each local pointer must be null afterwards, so nothing is left here to delete.
void Configure(CIPAccessList& access, const char* allowOnly, const char* deny,
               const char* exceptions) {
  CSZList* allowList = NewList(allowOnly);
  CSZList* denyList = NewList(deny);
  CSZList* exceptionList = NewList(exceptions);
  EXPECT_TRUE(access.Configure(&allowList, &denyList, &exceptionList));
  EXPECT_EQ(allowList, nullptr);
  EXPECT_EQ(denyList, nullptr);
  EXPECT_EQ(exceptionList, nullptr);
}

// Keeps an absent list ("none") apart from an empty one ("[]") in failure messages.
std::string Name(const char* list) { return list == nullptr ? "none" : "[" + std::string(list) + "]"; }

TEST(IPAccessList, AgreesWithPythonIpaddress) {
  for (const AccessVector& v : IPAccessVectors()) {
    SCOPED_TRACE("allow " + Name(v.allowOnly) + " deny " + Name(v.deny) + " except " +
                 Name(v.exceptions) + " address " + v.address);
    CIPAccessList access;
    Configure(access, v.allowOnly, v.deny, v.exceptions);
    // Starting from the opposite of the expected value makes the test fail if IsAllowed leaves the
    // flag unwritten.
    bool explicitMatch = !v.explicitMatch;
    EXPECT_EQ(access.IsAllowed(v.address, &explicitMatch), v.allowed);
    EXPECT_EQ(explicitMatch, v.explicitMatch);
  }
}

TEST(IPAccessList, EmptyAllowOnlyListRefusesEveryAddress) {
  CIPAccessList access;
  Configure(access, "", nullptr, "10.0.0.1");
  for (const char* address : {"10.0.0.1", "127.0.0.1", "0.0.0.0", "255.255.255.255"}) {
    EXPECT_FALSE(access.IsAllowed(address, nullptr)) << address;
  }
}

TEST(IPAccessList, ReconfiguringReplacesEveryList) {
  CIPAccessList access;
  Configure(access, nullptr, "10.*.*.*", nullptr);
  EXPECT_FALSE(access.IsAllowed("10.1.1.1", nullptr));
  // A list not given again is gone, not kept from before.
  Configure(access, nullptr, nullptr, nullptr);
  // Set to true beforehand, so the check for false below proves that the flag was written.
  bool explicitMatch = true;
  EXPECT_TRUE(access.IsAllowed("10.1.1.1", &explicitMatch));
  EXPECT_FALSE(explicitMatch);
  Configure(access, "192.168.*.*", nullptr, nullptr);
  // The deny list is gone by now; the refusal comes from the address not being in the allowed-only
  // list.
  EXPECT_FALSE(access.IsAllowed("10.1.1.1", nullptr));
  access.Clear();
  EXPECT_TRUE(access.IsAllowed("10.1.1.1", nullptr));
  EXPECT_EQ(access.GetMemoryUsage(), 12);
}

TEST(IPAccessList, NullPointersLeaveListsAbsent) {
  CIPAccessList access;
  CSZList* deny = NewList("10.0.0.1");
  EXPECT_TRUE(access.Configure(nullptr, &deny, nullptr));
  EXPECT_EQ(deny, nullptr);
  // Only the deny list was handed over, so it alone decides: the named address is refused and its
  // neighbour passes.
  EXPECT_FALSE(access.IsAllowed("10.0.0.1", nullptr));
  EXPECT_TRUE(access.IsAllowed("10.0.0.2", nullptr));
  EXPECT_TRUE(access.IsAllowed(nullptr, nullptr));  // no allow-only list: nothing names it
}

TEST(IPAccessList, MemoryUsageAddsTheSetsThatExist) {
  // The exceptions text is empty rather than null, so its set exists and adds its 16 bytes; the
  // absent allowed-only list adds nothing.
  CIPAccessList access;
  Configure(access, nullptr, "10.0.0.1 1.2.3.*", "");
  // 12 + deny (16 + 68 + 67) + exceptions (16)
  EXPECT_EQ(access.GetMemoryUsage(), 12 + (16 + 68 + 67) + 16);
}

}  // namespace
