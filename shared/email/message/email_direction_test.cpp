// Tests of the direction of a message relative to the local domains.
#include <gtest/gtest.h>

#include <string>

#include "shared/email/message/email.h"
#include "shared/email/message/testing/email_of.h"
#include "shared/email/message/testing/fixed_local_domains.h"

namespace {

// These two patterns decide what is local throughout; example.net and example.com lie outside.
// Recipients are added by AddRecipient, not taken from To lines, and the resulting direction bits
// are compared. The modified flag is cleared before the calls whose effect on it is checked,
// because ClassifyDirection only ever sets it.
const CFixedLocalDomains kLocal{"example.org", "*.example.org"};

TEST(EmailDirection, ClassifiesByFromAndRecipientDomains) {
  // A local author yields internal or outbound per recipient, any other or missing author inbound
  // or relayed. "postmaster" has no domain and so counts as local.
  const struct {
    const char* from;  // null: no From line
    std::initializer_list<const char*> recipients;
    int32_t expected;
  } kCases[] = {
      {nullptr, {}, kEmailInbound},
      {"ann@example.org", {"bob@EXAMPLE.org", "cy@example.net"}, kEmailInternal | kEmailOutbound},
      {"ann@mail.example.org", {"postmaster"}, kEmailInternal},
      {"ann@example.org", {"cy@example.net"}, kEmailOutbound},
      {"eve@example.net", {"bob@example.org"}, kEmailInbound},
      {"eve@example.net", {"cy@example.com", "bob@example.org"}, kEmailInbound | kEmailRelayed},
      {"eve@example.net", {"cy@example.com"}, kEmailRelayed},
      {nullptr, {"cy@example.com"}, kEmailRelayed},
  };
  for (const auto& c : kCases) {
    std::string header = c.from != nullptr ? std::string("From: ") + c.from + "\r\n" : "Subject: s\r\n";
    auto email = EmailOf(header + "\r\nbody\r\n");
    for (const char* recipient : c.recipients) email->AddRecipient(recipient);
    // Cleared after the recipients are added, so the flag seen below can come only from the
    // classification.
    email->SetModified(0);
    EXPECT_EQ(email->ClassifyDirection(&kLocal, false), c.expected) << header;
    EXPECT_EQ(email->GetDirection(), c.expected);
    EXPECT_EQ(email->IsModified(), 1);
  }
}

TEST(EmailDirection, StoredDirectionStaysUntilForced) {
  auto email = EmailOf("From: eve@example.net\r\n\r\nbody\r\n");
  email->AddRecipient("bob@example.org");
  // Even forced, a null domain list returns the stored direction, still 0 here.
  EXPECT_EQ(email->ClassifyDirection(nullptr, true), 0);  // no domains: nothing judged
  EXPECT_EQ(email->ClassifyDirection(&kLocal, false), kEmailInbound);
  email->AddRecipient("cy@example.com");
  email->SetModified(0);
  // The new outside recipient is ignored because a nonzero direction is stored; forcing then adds
  // the relayed bit.
  EXPECT_EQ(email->ClassifyDirection(&kLocal, false), kEmailInbound);
  EXPECT_EQ(email->ClassifyDirection(&kLocal, true), kEmailInbound | kEmailRelayed);
  EXPECT_EQ(email->IsModified(), 1);
  email->SetModified(0);
  email->ClassifyDirection(&kLocal, true);
  EXPECT_EQ(email->IsModified(), 0);  // unchanged: nothing to write back
}

TEST(EmailDirection, PairClassesAndTheirBits) {
  // Without domains the class is 1, although the same pair would be 4 under kLocal.
  EXPECT_EQ(ClassifyAddressPair(nullptr, "example.org", "example.org"), 1);
  EXPECT_EQ(ClassifyAddressPair(&kLocal, "example.net", "example.org"), 1);
  EXPECT_EQ(ClassifyAddressPair(&kLocal, "example.org", "example.net"), 2);
  EXPECT_EQ(ClassifyAddressPair(&kLocal, "example.net", "example.com"), 3);
  EXPECT_EQ(ClassifyAddressPair(&kLocal, "a.example.org", "example.org"), 4);
  CEmail email;
  // Classes 0 and 5 fall outside 1 to 4 and add nothing; the others accumulate their bits.
  for (int32_t pairClass : {0, 1, 3, 4, 5}) email.AddDirectionType(pairClass);
  EXPECT_EQ(email.GetDirection(), kEmailInbound | kEmailRelayed | kEmailInternal);
}

}  // namespace
