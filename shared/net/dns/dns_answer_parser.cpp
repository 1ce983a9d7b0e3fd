// Result texts from answer records (see dns_answer_parser.h).
#include "shared/net/dns/dns_answer_parser.h"

#include <cstring>

#include "shared/base/strings/str.h"
#include "shared/net/dns/dns_reply_reader.h"
#include "shared/net/dns/dns_results.h"
#include "shared/net/dns/dns_wire.h"

namespace {

// Turns a DNS reply into one result code, one text and one time to live. The header is judged
// first; then the records of the answer section are walked in order, those of the wanted type and
// class IN are appended to the caller's text, and the smallest TTL among the records taken is
// kept. A malformed record ends the walk with kDNSBadResponse.
constexpr char kSPFPrefix[] = "v=spf1 ";
constexpr int32_t kSPFPrefixLength = 7;

int ResponseCodeResult(int responseCode) {
  switch (responseCode) {
    case 0: return kDNSFound;
    case 3: return kDNSNameError;
    case 2:
    case 4:
    case 5: return kDNSServerFailure;
    default: return kDNSBadResponse;
  }
}

uint16_t RecordTypeOfKind(int kind) {
  switch (kind) {
    case kDNSKindMX: return kDNSTypeMX;
    case kDNSKindDKIMKey:
    case kDNSKindSPF:
    case kDNSKindTXT: return kDNSTypeTXT;
    case kDNSKindPTR: return kDNSTypePTR;
    case kDNSKindA: return kDNSTypeA;
    // An unknown kind gets type 0, so records of the ordinary types are all skipped and the result
    // is kDNSFound without text.
    default: return 0;
  }
}

// Appends the record's piece of the result; -1 on a malformed record or when the text
// cannot grow, 0 when the record adds nothing (an SPF-less TXT record, a PTR record
// holding the root name), 1 when it added.
int AppendRecord(const uint8_t* reply, int32_t length, const DNSRecord& record, int kind,
                 bool first, CStr& out) {
  // Comparing lengths afterwards is how a text that could not grow is noticed.
  const int32_t before = out.GetLength();
  const char* separator = first ? "" : ",";
  switch (kind) {
    case kDNSKindMX: {
      int32_t preference = 0;
      CStr exchange;
      if (!ReadMXRecord(reply, length, record, &preference, &exchange)) return -1;
      out.AppendFormat("%s%d:%s", separator, preference, exchange.GetTextOrEmpty());
      break;
    }
    case kDNSKindPTR: {
      CStr name;
      if (!ReadRecordName(reply, length, record, &name)) return -1;
      // The root name names no host: the record adds nothing, wherever it stands.
      if (name.GetLength() == 0) return 0;
      out.Append(separator);
      out.AppendCStr(name);
      break;
    }
    case kDNSKindA: {
      uint32_t address = 0;
      if (!ReadARecord(reply, record, &address)) return -1;
      out.Append(separator);
      out.AppendIPv4(address);
      break;
    }
    default: {
      CStr text;
      if (!ReadTXTStrings(reply, length, record, &text)) return -1;
      // The length is tested first so that memcmp does not read past a shorter text. The prefix
      // includes its blank, so a bare "v=spf1" of 6 bytes is not taken.
      if (kind == kDNSKindSPF &&
          (text.GetLength() < kSPFPrefixLength ||
           memcmp(text.GetTextOrEmpty(), kSPFPrefix, kSPFPrefixLength) != 0)) {
        return 0;
      }
      out.AppendCStr(text);
      // An empty record adds nothing here yet counts as taken, so its TTL counts too; the closing
      // test of the other kinds would call it a failure.
      if (out.GetLength() != before + text.GetLength()) return -1;
      return 1;
    }
  }
  // MX, PTR and A pieces have at least one character, so an unchanged length is a failure.
  return out.GetLength() > before ? 1 : -1;
}

}  // namespace

int ParseDNSAnswer(const uint8_t* reply, int32_t length, int kind, CStr& out,
                   int32_t* timeToLive) {
  CDNSReplyReader reader(reply, length);
  if (!reader.Start()) return kDNSBadResponse;
  const int responseCodeResult = ResponseCodeResult(reader.GetHeader().ResponseCode());
  // Tested before the answer count, so a name error without answers is reported as such and not as
  // an empty response.
  if (responseCodeResult != kDNSFound) return responseCodeResult;
  if (reader.GetHeader().answerCount == 0) return kDNSEmptyResponse;

  const uint16_t wantedType = RecordTypeOfKind(kind);
  bool anyTaken = false;
  int32_t smallestTimeToLive = 0;
  DNSRecord record;
  int step = 0;
  // The first record behind the answer section ends the walk, so later sections add nothing.
  while ((step = reader.Next(&record)) == 1 && reader.GetSection() == kDNSAnswerSection) {
    if (record.type != wantedType || record.recordClass != kDNSClassIN) continue;
    // "First" means that nothing was taken yet, so a skipped root name at the start leaves no
    // leading comma.
    const int added = AppendRecord(reply, length, record, kind, !anyTaken, out);
    if (added < 0) return kDNSBadResponse;
    if (added == 0) continue;
    const int32_t recordTimeToLive = RecordTimeToLive(record);
    if (!anyTaken || recordTimeToLive < smallestTimeToLive) smallestTimeToLive = recordTimeToLive;
    anyTaken = true;
  }
  if (step < 0) return kDNSBadResponse;
  if (anyTaken) *timeToLive = smallestTimeToLive;
  return kDNSFound;
}
