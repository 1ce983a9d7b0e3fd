// libFuzzer target: DNS replies as they come from the network: CheckDNSReply against a
// fixed query, CDNSReplyReader with the record readers, ReadDNSName at every offset,
// ParseDNSAnswer for every lookup kind, and AppendMXHosts on the MX text it gives.
//
// Input: byte 0 chooses the query type (MX, TXT, A or PTR) and whether recursion is
// required; byte 1 is an offset for ReadDNSName; the rest is the reply (up to 64 KB).
// Checks beyond "no crash and no sanitizer report" (a failed check aborts):
//   - every record the reader hands out lies inside the message;
//   - a name read ends inside the message;
//   - a reply that CheckDNSReply accepts parses without a malformed result.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/str.h"
#include "shared/net/dns/dns_answer_parser.h"
#include "shared/net/dns/dns_mx_list.h"
#include "shared/net/dns/dns_name.h"
#include "shared/net/dns/dns_reply_check.h"
#include "shared/net/dns/dns_reply_reader.h"
#include "shared/net/dns/dns_results.h"

namespace {

// A query for "example.com" of the given type, ID 0x1234, recursion desired.
std::vector<uint8_t> Query(uint8_t type) {
  std::vector<uint8_t> query = {0x12, 0x34, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0};
  for (const char* label : {"example", "com"}) {
    query.push_back(static_cast<uint8_t>(std::strlen(label)));
    query.insert(query.end(), label, label + std::strlen(label));
  }
  query.insert(query.end(), {0, 0, type, 0, 1});
  return query;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 65538) return 0;
  static const uint8_t kTypes[] = {15, 16, 1, 12};
  const std::vector<uint8_t> query = Query(kTypes[data[0] & 3]);
  const bool requireRecursion = (data[0] & 4) != 0;
  const uint8_t* reply = data + 2;
  const int32_t length = static_cast<int32_t>(size - 2);

  const DNSReplyCheck verdict = CheckDNSReply(query.data(), static_cast<int32_t>(query.size()),
                                              reply, length, requireRecursion);

  CDNSReplyReader reader(reply, length);
  if (reader.Start()) {
    DNSRecord record;
    int step = 0;
    while ((step = reader.Next(&record)) == 1) {
      Check(record.dataOffset >= 0 && record.dataLength >= 0 &&
                record.dataOffset + record.dataLength <= length,
            "a record lies inside the message");
      CStr text;
      int32_t preference = 0;
      uint32_t address = 0;
      ReadRecordName(reply, length, record, &text);
      ReadMXRecord(reply, length, record, &preference, &text);
      ReadTXTStrings(reply, length, record, &text);
      if (record.dataLength == 4) ReadARecord(reply, record, &address);
      ValidateRecordData(reply, length, record);
      RecordTimeToLive(record);
    }
  }

  CStr name;
  int32_t next = 0;
  if (ReadDNSName(reply, length, data[1], &name, &next)) {
    Check(next > data[1] && next <= length, "a name ends inside the message");
  }

  for (int kind : {kDNSKindMX, kDNSKindDKIMKey, kDNSKindPTR, kDNSKindA, kDNSKindSPF,
                   kDNSKindTXT}) {
    CStr out;
    int32_t timeToLive = -1;
    const int result = ParseDNSAnswer(reply, length, kind, out, &timeToLive);
    if (verdict == DNSReplyCheck::kAccepted && (reply[3] & 0x0F) == 0) {
      Check(result != -6, "an accepted reply is not malformed");
    }
    if (kind == kDNSKindMX && result == 0) {
      std::unique_ptr<CSZList> hosts;
      const int32_t added = AppendMXHosts(out.GetTextOrEmpty(), hosts);
      Check(added == (hosts != nullptr ? hosts->GetCount() : 0), "every host added is listed");
    }
  }
  return 0;
}
