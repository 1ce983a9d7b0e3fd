// Matching replies to queries (see dns_reply_check.h).
#include "shared/net/dns/dns_reply_check.h"

#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/str.h"
#include "shared/net/dns/dns_name.h"
#include "shared/net/dns/dns_reply_reader.h"
#include "shared/net/dns/dns_wire.h"

namespace {

// Whether the reply's question section is the query's single question.
bool SameQuestion(const uint8_t* query, int32_t queryLength, const uint8_t* reply,
                  int32_t replyLength) {
  CStr queryName;
  CStr replyName;
  int32_t queryNext = 0;
  int32_t replyNext = 0;
  if (!ReadDNSName(query, queryLength, kDNSHeaderSize, &queryName, &queryNext) ||
      !ReadDNSName(reply, replyLength, kDNSHeaderSize, &replyName, &replyNext)) {
    return false;
  }
  // The names differ in length from message to message, so the 4 bytes of type and class behind
  // each one need their own bounds check before they are read below. For example.com the name ends
  // at offset 25 and the message must reach 29.
  if (queryNext + 4 > queryLength || replyNext + 4 > replyLength) return false;
  // The printable form is unambiguous, so comparing it with ASCII letters folded is
  // comparing the names as DNS does.
  if (CompareTextNoCase(queryName.GetTextOrEmpty(), replyName.GetTextOrEmpty()) != 0) {
    return false;
  }
  return ReadWireUInt16(query + queryNext) == ReadWireUInt16(reply + replyNext) &&
         ReadWireUInt16(query + queryNext + 2) == ReadWireUInt16(reply + replyNext + 2);
}

// Walks the records to the end and checks each one's data against its type. The loop also ends
// when Next answers -1, so only a final step of 0 counts as success.
bool AllRecordsWellFormed(const uint8_t* reply, int32_t replyLength) {
  CDNSReplyReader reader(reply, replyLength);
  if (!reader.Start()) return false;
  DNSRecord record;
  int step = 0;
  while ((step = reader.Next(&record)) == 1) {
    if (!ValidateRecordData(reply, replyLength, record)) return false;
  }
  return step == 0;
}

}  // namespace

DNSReplyCheck CheckDNSReply(const uint8_t* query, int32_t queryLength, const uint8_t* reply,
                            int32_t replyLength, bool requireRecursion) {
  DNSHeader queryHeader;
  DNSHeader replyHeader;
  if (!ReadDNSHeader(query, queryLength, &queryHeader) ||
      !ReadDNSHeader(reply, replyLength, &replyHeader)) {
    return DNSReplyCheck::kRejected;
  }
  // Of the first flags byte only the response bit and the opcode are compared; the other bits may
  // differ from the query's.
  if (replyHeader.id != queryHeader.id || (replyHeader.flags1 & kDNSFlagResponse) == 0 ||
      (replyHeader.flags1 & kDNSOpcodeMask) != (queryHeader.flags1 & kDNSOpcodeMask)) {
    return DNSReplyCheck::kRejected;
  }
  // SameQuestion looks at the first question alone, so the count has to be exactly 1 for the whole
  // section to match.
  if (replyHeader.questionCount != 1 || !SameQuestion(query, queryLength, reply, replyLength)) {
    return DNSReplyCheck::kRejected;
  }
  if (requireRecursion && (replyHeader.flags2 & kDNSFlagRecursionAvailable) == 0) {
    return DNSReplyCheck::kRejected;
  }
  // This comes after the ID and question tests, so a truncated message that belongs to another
  // query is still rejected, and before the record walk, which a cut-off record would fail.
  if (replyHeader.IsTruncated()) return DNSReplyCheck::kTruncated;
  return AllRecordsWellFormed(reply, replyLength) ? DNSReplyCheck::kAccepted
                                                  : DNSReplyCheck::kRejected;
}
