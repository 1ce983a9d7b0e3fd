// Walking the records of a DNS reply (see dns_reply_reader.h).
#include "shared/net/dns/dns_reply_reader.h"

#include <cstring>

#include "shared/base/strings/str.h"
#include "shared/net/dns/dns_name.h"

namespace {

// Steps through a DNS reply record by record and decodes the data of the types handled here. Start
// has to succeed before Next is called; it reads the section counts and leaves the position at the
// first record. Next proves that a record lies within the message and reports its offsets, and the
// reading functions rely on those offsets, so they should be given records that Next filled in.
// ValidateRecordData runs the same functions with their results discarded.
constexpr int32_t kRecordFixedSize = 10;  // type, class, TTL, RDLENGTH
constexpr int32_t kQuestionFixedSize = 4;  // type, class

int32_t SectionCount(const DNSHeader& header, int section) {
  switch (section) {
    case kDNSAnswerSection: return header.answerCount;
    case kDNSAuthoritySection: return header.authorityCount;
    case kDNSAdditionalSection: return header.additionalCount;
    default: return 0;
  }
}

// The end of the record's data; every reader below stays before it.
int32_t DataEnd(const DNSRecord& record) { return record.dataOffset + record.dataLength; }

}  // namespace

bool CDNSReplyReader::Start() {
  // Set before anything is read, so that after an early return below Next answers -1 rather than
  // walking from a half-set position.
  failed = true;
  if (!ReadDNSHeader(message, length, &header)) return false;
  position = kDNSHeaderSize;
  for (int32_t index = 0; index < header.questionCount; index++) {
    int32_t next = 0;
    // The null output means the name is only stepped over; what counts is the offset behind it.
    if (!ReadDNSName(message, length, position, nullptr, &next)) return false;
    if (next + kQuestionFixedSize > length) return false;
    position = next + kQuestionFixedSize;
  }
  section = kDNSAnswerSection;
  leftInSection = SectionCount(header, section);
  failed = false;
  return true;
}

int CDNSReplyReader::Next(DNSRecord* record) {
  if (failed) return -1;
  // A loop rather than a single test, because sections may be empty: with counts 0, 0 and 2 it
  // moves from the answers straight to the additional records. At the end nothing changes, so
  // further calls answer 0 again.
  while (leftInSection == 0) {
    if (section == kDNSAdditionalSection) return 0;
    section++;
    leftInSection = SectionCount(header, section);
  }
  int32_t next = 0;
  if (!ReadDNSName(message, length, position, nullptr, &next) ||
      next + kRecordFixedSize > length) {
    failed = true;
    return -1;
  }
  const uint8_t* fixed = message + next;
  // RDLENGTH sits at offset 8, behind type (2), class (2) and TTL (4).
  const int32_t dataLength = ReadWireUInt16(fixed + 8);
  const int32_t dataOffset = next + kRecordFixedSize;
  if (dataOffset + dataLength > length) {
    failed = true;
    return -1;
  }
  // The record is filled in only after both bounds checks, so on 0 or -1 the caller's record keeps
  // its earlier contents.
  record->nameOffset = position;
  record->type = ReadWireUInt16(fixed);
  record->recordClass = ReadWireUInt16(fixed + 2);
  record->ttl = ReadWireUInt32(fixed + 4);
  record->dataOffset = dataOffset;
  record->dataLength = dataLength;
  position = dataOffset + dataLength;
  // The section is not advanced here even when this was its last record; the next call does that,
  // which keeps GetSection() right for the record just returned.
  leftInSection--;
  return 1;
}

int32_t RecordTimeToLive(const DNSRecord& record) {
  // 0x7FFFFFFF is kept as it is, while 0x80000000 becomes 0.
  return record.ttl > 0x7FFFFFFFu ? 0 : static_cast<int32_t>(record.ttl);
}

bool ReadRecordName(const uint8_t* message, int32_t length, const DNSRecord& record,
                    CStr* out) {
  int32_t next = 0;
  // The name may point back into the message, but its own bytes must fill the record.
  if (!ReadDNSName(message, length, record.dataOffset, out, &next)) return false;
  return next == DataEnd(record);
}

bool ReadMXRecord(const uint8_t* message, int32_t length, const DNSRecord& record,
                  int32_t* preference, CStr* exchange) {
  // Two bytes of preference and at least one for the name, the root's single zero.
  if (record.dataLength < 3) return false;
  *preference = ReadWireUInt16(message + record.dataOffset);
  int32_t next = 0;
  if (!ReadDNSName(message, length, record.dataOffset + 2, exchange, &next)) return false;
  return next == DataEnd(record);
}

bool ReadTXTStrings(const uint8_t* message, int32_t length, const DNSRecord& record,
                    CStr* out) {
  (void)length;
  const int32_t end = DataEnd(record);
  int32_t position = record.dataOffset;
  // The record's length, not an empty string, ends the list: an empty character-string
  // in the middle is legal and must not cut off the strings behind it.
  while (position < end) {
    const int32_t stringLength = message[position];
    // With 6 bytes of data and a first length byte of 9, the string would end at 10, past the
    // record, and is refused.
    if (position + 1 + stringLength > end) return false;
    if (out != nullptr && stringLength > 0) {
      // Strings are added behind whatever out already holds, so success is judged by growth. On
      // failure the strings added before stay in out.
      const int32_t before = out->GetLength();
      if (out->AppendBytes(stringLength, message + position + 1) != before + stringLength) {
        return false;
      }
    }
    position += 1 + stringLength;
  }
  return true;
}

bool ReadARecord(const uint8_t* message, const DNSRecord& record, uint32_t* address) {
  // Checked before the copy, which takes exactly 4 bytes whatever the record says.
  if (record.dataLength != 4) return false;
  memcpy(address, message + record.dataOffset, 4);
  return true;
}

bool ValidateRecordData(const uint8_t* message, int32_t length, const DNSRecord& record) {
  int32_t preference = 0;
  uint32_t address = 0;
  switch (record.type) {
    case kDNSTypeNS:
    case kDNSTypeCNAME:
    case kDNSTypePTR:
      return ReadRecordName(message, length, record, nullptr);
    case kDNSTypeMX:
      return ReadMXRecord(message, length, record, &preference, nullptr);
    case kDNSTypeTXT:
      return ReadTXTStrings(message, length, record, nullptr);
    case kDNSTypeA:
      // The 4-byte form is demanded only in class IN; an A record of another class passes
      // unchecked.
      return record.recordClass != kDNSClassIN || ReadARecord(message, record, &address);
    default:
      return true;
  }
}
