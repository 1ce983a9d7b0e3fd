// Tests of the reply check: only the reply to this query, whole and well formed, counts.
#include "shared/net/dns/dns_reply_check.h"

#include <gtest/gtest.h>

#include <string>

#include "shared/net/dns/dns_query.h"
#include "shared/net/dns/testing/dns_test_messages.h"

namespace {

// Feeds hand-made replies to CheckDNSReply and checks the verdict. MakeQuery produces a real query
// with the builder, TestReply derives a reply from it and alters chosen parts, and Check passes
// both on as raw bytes. The names given to MakeQuery must be ones the builder accepts, because its
// length is used without a test for -1.
std::string MakeQuery(const char* name, uint16_t type, bool recursion = true) {
  uint8_t buffer[kDNSQueryBufferSize];
  // The fixed ID lets the cases below name it outright: 0xBEEE is a mismatch by a single bit.
  const int32_t length = BuildDNSQuery(name, type, recursion, 0xBEEF, buffer, sizeof buffer);
  return std::string(reinterpret_cast<char*>(buffer), static_cast<size_t>(length));
}

DNSReplyCheck Check(const std::string& query, const std::string& reply, bool recursion = true) {
  return CheckDNSReply(reinterpret_cast<const uint8_t*>(query.data()),
                       static_cast<int32_t>(query.size()),
                       reinterpret_cast<const uint8_t*>(reply.data()),
                       static_cast<int32_t>(reply.size()), recursion);
}

TEST(DNSReplyCheck, TheMatchingReplyIsAccepted) {
  const std::string query = MakeQuery("Example.COM", kDNSTypeMX);
  const std::string reply =
      TestReply(query).Answer("example.com", kDNSTypeMX, 300, MXData(10, "mx.example.com")).Bytes();
  EXPECT_EQ(Check(query, reply), DNSReplyCheck::kAccepted);
  // The question may come back in another case (RFC 4343) and still match.
  std::string otherCase = reply;
  // Offset 13 is the first letter of the name: 12 header bytes and the label's length byte come
  // before it.
  otherCase[13] = 'e';
  EXPECT_EQ(Check(query, otherCase), DNSReplyCheck::kAccepted);
  // 0x83 sets the response, TC and RD bits; 0x80 in the second flags byte is RA.
  const std::string truncated = TestReply(query).Flags(0x83, 0x80).Bytes();
  EXPECT_EQ(Check(query, truncated), DNSReplyCheck::kTruncated);
}

TEST(DNSReplyCheck, ForgedAndMalformedRepliesAreRejected) {
  const std::string query = MakeQuery("example.com", kDNSTypeMX);
  const std::string mx = MXData(10, "mx.example.com");
  struct Case {
    const char* what;
    std::string reply;
  };
  // Each row spoils one aspect of a reply, so a failure points to one test in the check. The
  // record cut at 40 bytes keeps 11 after the 29 of header and question, too few for its owner
  // name and the 10 fixed bytes. The TXT string announces 9 bytes where 5 follow. The extra bytes
  // after the MX name and the A address leave those records within the message, so only the check
  // of data against type can catch them.
  const Case cases[] = {
      {"short", std::string("\xBE\xEF\x81", 3)},
      {"other ID", TestReply(query).Id(0xBEEE).Answer("example.com", kDNSTypeMX, 1, mx).Bytes()},
      {"not a response", TestReply(query).Flags(0x01, 0x80).Bytes()},
      {"other opcode", TestReply(query).Flags(0x81 | 0x10, 0x80).Bytes()},
      {"other name", TestReply(MakeQuery("example.org", kDNSTypeMX)).Id(0xBEEF).Bytes()},
      {"other type", TestReply(MakeQuery("example.com", kDNSTypeA)).Bytes()},
      {"no question", TestReply(query).QuestionCount(0).Bytes().substr(0, 12)},
      {"two questions", TestReply(query).QuestionCount(2).Bytes()},
      {"recursion not available", TestReply(query).Flags(0x81, 0x00).Bytes()},
      {"count beyond the message", TestReply(query).ClaimAnswers(3).Bytes()},
      {"record cut short",
       TestReply(query).Answer("example.com", kDNSTypeMX, 1, mx).Bytes().substr(0, 40)},
      {"MX data longer than its name",
       TestReply(query).Answer("example.com", kDNSTypeMX, 1, mx + "junk").Bytes()},
      {"TXT string past its record",
       TestReply(query).Answer("example.com", kDNSTypeTXT, 1, std::string("\x09short", 6)).Bytes()},
      {"A record of 5 bytes",
       TestReply(query).Answer("example.com", kDNSTypeA, 1, AData(1, 2, 3, 4) + "x").Bytes()},
      {"compression loop in an answer",
       TestReply(query).RawAnswer(std::string("\xC0\x20", 2), kDNSTypeMX, mx).Bytes()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Check(query, c.reply), DNSReplyCheck::kRejected) << c.what;
  }
  // Without RD in the query, RA is not asked for.
  const std::string iterative = MakeQuery("example.com", kDNSTypeNS, false);
  // 0x80 and 0x00 mean a response with RA clear. The table above has RA clear too and is rejected
  // there, because Check asks for recursion by default.
  EXPECT_EQ(Check(iterative, TestReply(iterative).Flags(0x80, 0x00).Bytes(), false),
            DNSReplyCheck::kAccepted);
}

}  // namespace
