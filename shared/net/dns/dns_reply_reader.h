// Walking the records of a DNS reply, and reading the record data the resolver uses.
//
// Interface:
//   DNSRecord                 one resource record: owner name offset, type, class, TTL
//                             and where its data lies in the message;
//   CDNSReplyReader(message, length)
//     Start()                 reads the header and steps over the question section;
//                             false when the message is too short or a question is
//                             malformed;
//     Next(&record)           the next record, answers first, then authority, then
//                             additional: 1 read, 0 no more records, -1 malformed (the
//                             reader then stays at -1);
//     GetHeader(), GetSection() of the record read last, GetQuestionOffset();
//   ReadRecordName(message, length, record, out)     the one name that is the data of an
//                             NS, CNAME or PTR record;
//   ReadMXRecord(message, length, record, &preference, exchange)
//   ReadTXTStrings(message, length, record, out)     the character-strings of a TXT record
//                             joined without separator;
//   ReadARecord(record, message, &address)           the 4-byte address (network order);
//   ValidateRecordData(message, length, record)      the checks above for the types the
//                             resolver reads, true for other types.
// Each answers false for data that does not fit its record exactly.
//
// Security: the message comes from the network. Counts are only believed as far as the
// message holds records: a count beyond the message ends in -1 at the first record that
// is missing, never in a read past the end. Record data is read in place within its
// RDLENGTH; names inside it are read with the bounded reader of dns_name.h and must end
// inside the record.
#ifndef SHARED_NET_DNS_DNS_REPLY_READER_H
#define SHARED_NET_DNS_DNS_REPLY_READER_H

#include <cstdint>

#include "shared/net/dns/dns_wire.h"

class CStr;

inline constexpr int kDNSAnswerSection = 0;
inline constexpr int kDNSAuthoritySection = 1;
inline constexpr int kDNSAdditionalSection = 2;

struct DNSRecord {
  int32_t nameOffset = 0;
  uint16_t type = 0;
  uint16_t recordClass = 0;
  uint32_t ttl = 0;
  int32_t dataOffset = 0;
  int32_t dataLength = 0;
};

class CDNSReplyReader {
 public:
  CDNSReplyReader(const uint8_t* replyMessage, int32_t replyLength)
      : message(replyMessage), length(replyLength) {}

  bool Start();
  int Next(DNSRecord* record);

  const DNSHeader& GetHeader() const { return header; }
  int GetSection() const { return section; }
  int32_t GetQuestionOffset() const { return kDNSHeaderSize; }

 private:
  const uint8_t* message;
  int32_t length;
  DNSHeader header;
  int32_t position = 0;
  int section = kDNSAnswerSection;
  int32_t leftInSection = 0;
  bool failed = false;
};

// A record's TTL as the resolver keeps it: values with the top bit set count as 0
// (RFC 2181 section 8), so that a time to live always fits an int32_t.
int32_t RecordTimeToLive(const DNSRecord& record);

bool ReadRecordName(const uint8_t* message, int32_t length, const DNSRecord& record,
                    CStr* out);
bool ReadMXRecord(const uint8_t* message, int32_t length, const DNSRecord& record,
                  int32_t* preference, CStr* exchange);
bool ReadTXTStrings(const uint8_t* message, int32_t length, const DNSRecord& record,
                    CStr* out);
bool ReadARecord(const uint8_t* message, const DNSRecord& record, uint32_t* address);
bool ValidateRecordData(const uint8_t* message, int32_t length, const DNSRecord& record);

#endif  // SHARED_NET_DNS_DNS_REPLY_READER_H
