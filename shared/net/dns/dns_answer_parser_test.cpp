// Tests of the answer parser: the result text of every kind from the same kind of
// answers a server gives, response codes, and the smallest TTL.
#include "shared/net/dns/dns_answer_parser.h"

#include <gtest/gtest.h>

#include <string>

#include "shared/base/strings/str.h"
#include "shared/net/dns/dns_query.h"
#include "shared/net/dns/dns_results.h"
#include "shared/net/dns/testing/dns_test_messages.h"

namespace {

// Builds a query for example.com, lets the reply builder answer it with chosen records, and runs
// the parser on the resulting bytes. Each test then compares the result code, the joined text or
// the TTL. No network is involved, since the replies exist only in memory. The tests cover the
// order and joining of records, the filters by type and by SPF prefix, and replies that hold no
// usable answer.
std::string MakeQuery(uint16_t type) {
  uint8_t buffer[kDNSQueryBufferSize];
  const int32_t length = BuildDNSQuery("example.com", type, true, 7, buffer, sizeof buffer);
  return std::string(reinterpret_cast<char*>(buffer), static_cast<size_t>(length));
}

struct Parsed {
  int result;
  std::string text;
  int32_t ttl;
};

Parsed Parse(const std::string& reply, int kind) {
  CStr out;
  // The parser writes the TTL only when it took a record, so a -1 that is still there afterwards
  // shows that nothing was taken.
  int32_t ttl = -1;
  const int result = ParseDNSAnswer(reinterpret_cast<const uint8_t*>(reply.data()),
                                    static_cast<int32_t>(reply.size()), kind, out, &ttl);
  return {result, out.GetTextOrEmpty(), ttl};
}

// The CNAME between the two MX records has the smallest TTL of all, 5, so the expected 300 also
// proves that skipped records stay out of the minimum. The preferences 10 and 5 show that entries
// are not sorted.
TEST(DNSAnswerParser, MXEntriesKeepTheAnswerOrderAndTheSmallestTTL) {
  const std::string reply = TestReply(MakeQuery(kDNSTypeMX))
                                .Answer("example.com", kDNSTypeMX, 900, MXData(10, "b.example.com"))
                                .Answer("example.com", kDNSTypeCNAME, 5, NameData("x.example"))
                                .Answer("example.com", kDNSTypeMX, 300, MXData(5, "a.example.com"))
                                .Bytes();
  const Parsed parsed = Parse(reply, kDNSKindMX);
  EXPECT_EQ(parsed.result, kDNSFound);
  EXPECT_EQ(parsed.text, "10:b.example.com.,5:a.example.com.");
  EXPECT_EQ(parsed.ttl, 300) << "the CNAME's TTL does not count";
}

// The SPF record is split inside its text, right behind "v=spf1 ", so the prefix must be looked
// for after the strings are joined. The three kinds read the same reply, and only the SPF kind
// drops the second record.
TEST(DNSAnswerParser, TXTRecordsByKind) {
  const std::string reply =
      TestReply(MakeQuery(kDNSTypeTXT))
          .Answer("example.com", kDNSTypeTXT, 60, TXTData({"v=spf1 ", "ip4:192.0.2.0/24 -all"}))
          .Answer("example.com", kDNSTypeTXT, 60, TXTData({"google-site=abc", "", "def"}))
          .Bytes();
  EXPECT_EQ(Parse(reply, kDNSKindDKIMKey).text, "v=spf1 ip4:192.0.2.0/24 -allgoogle-site=abcdef")
      << "an empty character-string does not end the record";
  EXPECT_EQ(Parse(reply, kDNSKindTXT).text, "v=spf1 ip4:192.0.2.0/24 -allgoogle-site=abcdef");
  EXPECT_EQ(Parse(reply, kDNSKindSPF).text, "v=spf1 ip4:192.0.2.0/24 -all");
  // Six bytes, one fewer than the prefix the parser asks for.
  const std::string noSPF = TestReply(MakeQuery(kDNSTypeTXT))
                                .Answer("example.com", kDNSTypeTXT, 60, TXTData({"v=spf1"}))
                                .Bytes();
  const Parsed parsed = Parse(noSPF, kDNSKindSPF);
  EXPECT_EQ(parsed.result, kDNSFound);
  EXPECT_EQ(parsed.text, "") << "\"v=spf1\" without the blank is not taken";
  EXPECT_EQ(parsed.ttl, -1) << "nothing taken, TTL untouched";
}

TEST(DNSAnswerParser, PTRAndAddresses) {
  const std::string ptr = TestReply(MakeQuery(kDNSTypePTR))
                              .Answer("example.com", kDNSTypePTR, 60, NameData("a.example.net"))
                              .Answer("example.com", kDNSTypePTR, 60, NameData("b.example.net"))
                              .Bytes();
  EXPECT_EQ(Parse(ptr, kDNSKindPTR).text, "a.example.net.,b.example.net.");
  // A PTR record holding the root name names no host, first or later in the answer.
  const std::string rootFirst = TestReply(MakeQuery(kDNSTypePTR))
                                    .Answer("example.com", kDNSTypePTR, 5, NameData("."))
                                    .Answer("example.com", kDNSTypePTR, 60, NameData("a.example.net"))
                                    .Bytes();
  // The root name stands once before and once behind a real name, because a comma written too
  // early would show at the start of the text in one case and at its end in the other.
  const std::string rootLast = TestReply(MakeQuery(kDNSTypePTR))
                                   .Answer("example.com", kDNSTypePTR, 60, NameData("a.example.net"))
                                   .Answer("example.com", kDNSTypePTR, 5, NameData("."))
                                   .Bytes();
  for (const std::string* reply : {&rootFirst, &rootLast}) {
    const Parsed parsed = Parse(*reply, kDNSKindPTR);
    EXPECT_EQ(parsed.result, kDNSFound);
    EXPECT_EQ(parsed.text, "a.example.net.");
    // The root record has TTL 5, which would win the minimum if it were counted.
    EXPECT_EQ(parsed.ttl, 60) << "the skipped record's TTL does not count";
  }
  const std::string onlyRoot = TestReply(MakeQuery(kDNSTypePTR))
                                   .Answer("example.com", kDNSTypePTR, 60, NameData("."))
                                   .Bytes();
  EXPECT_EQ(Parse(onlyRoot, kDNSKindPTR).result, kDNSFound);
  // Nothing was added, yet the result stays kDNSFound, because the reply did hold an answer
  // record.
  EXPECT_EQ(Parse(onlyRoot, kDNSKindPTR).text, "");
  const std::string a = TestReply(MakeQuery(kDNSTypeA))
                            .Answer("example.com", kDNSTypeA, 60, AData(192, 0, 2, 1))
                            .Answer("example.com", kDNSTypeA, 60, AData(10, 0, 0, 255))
                            .Bytes();
  EXPECT_EQ(Parse(a, kDNSKindA).text, "192.0.2.1,10.0.0.255");
  // The A reply is read again as MX, so both of its records fail the type test.
  EXPECT_EQ(Parse(a, kDNSKindMX).text, "") << "records of another kind are skipped";
}

// The replies carry no answer records, so code 0 ends in kDNSEmptyResponse, while every other code
// listed must be reported before the answer count is looked at.
TEST(DNSAnswerParser, ResponseCodesAndEmptyAnswers) {
  const std::string query = MakeQuery(kDNSTypeA);
  const struct {
    uint8_t responseCode;
    int result;
  } cases[] = {{3, kDNSNameError}, {1, kDNSBadResponse}, {6, kDNSBadResponse},
               {15, kDNSBadResponse}, {2, kDNSServerFailure}, {4, kDNSServerFailure},
               {5, kDNSServerFailure}, {0, kDNSEmptyResponse}};
  for (const auto& c : cases) {
    // The low four bits of the second flag byte hold the response code.
    const std::string reply = TestReply(query).Flags(0x81, 0x80 | c.responseCode).Bytes();
    EXPECT_EQ(Parse(reply, kDNSKindA).result, c.result) << int{c.responseCode};
  }
  // The header promises one answer that the message does not contain. The count test passes, and
  // reading the record must then fail.
  const std::string malformed = TestReply(query).ClaimAnswers(1).Bytes();
  EXPECT_EQ(Parse(malformed, kDNSKindA).result, kDNSBadResponse);
}

}  // namespace
