// The fixed parts of the DNS message format (RFC 1035 section 4.1): header layout, flag
// bits, record types and size limits, and reading 16- and 32-bit fields in network order.
//
// Interface:
//   kDNS... constants           offsets, flags, types, limits;
//   ReadWireUInt16/32(bytes)    a field in network order;
//   DNSHeader, ReadDNSHeader(message, length, &header)  the 12-byte header; false when
//                               the message is shorter than a header.
#ifndef SHARED_NET_DNS_DNS_WIRE_H
#define SHARED_NET_DNS_DNS_WIRE_H

#include <cstdint>

inline constexpr int kDNSPort = 53;
inline constexpr int32_t kDNSHeaderSize = 12;
// The largest message: the 2-byte length prefix of TCP cannot announce more.
inline constexpr int32_t kDNSMaxMessageSize = 65535;
// RFC 1035 limits: a label of at most 63 bytes, a name of at most 255 bytes in wire form
// (length bytes and the closing zero included), so at most 127 labels.
inline constexpr int32_t kDNSMaxLabelLength = 63;
inline constexpr int32_t kDNSMaxNameWireLength = 255;
inline constexpr int32_t kDNSMaxLabels = 127;

// Flags byte 1 (offset 2) and byte 2 (offset 3).
inline constexpr uint8_t kDNSFlagResponse = 0x80;      // QR
inline constexpr uint8_t kDNSOpcodeMask = 0x78;
inline constexpr uint8_t kDNSFlagTruncated = 0x02;     // TC
inline constexpr uint8_t kDNSFlagRecursionDesired = 0x01;
inline constexpr uint8_t kDNSFlagRecursionAvailable = 0x80;
inline constexpr uint8_t kDNSResponseCodeMask = 0x0F;

inline constexpr uint16_t kDNSTypeA = 1;
inline constexpr uint16_t kDNSTypeNS = 2;
inline constexpr uint16_t kDNSTypeCNAME = 5;
inline constexpr uint16_t kDNSTypeSOA = 6;
inline constexpr uint16_t kDNSTypePTR = 12;
inline constexpr uint16_t kDNSTypeMX = 15;
inline constexpr uint16_t kDNSTypeTXT = 16;
inline constexpr uint16_t kDNSClassIN = 1;

inline uint16_t ReadWireUInt16(const uint8_t* bytes) {
  return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
}

inline uint32_t ReadWireUInt32(const uint8_t* bytes) {
  return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) |
         uint32_t{bytes[3]};
}

struct DNSHeader {
  uint16_t id = 0;
  uint8_t flags1 = 0;
  uint8_t flags2 = 0;
  uint16_t questionCount = 0;
  uint16_t answerCount = 0;
  uint16_t authorityCount = 0;
  uint16_t additionalCount = 0;

  int ResponseCode() const { return flags2 & kDNSResponseCodeMask; }
  bool IsTruncated() const { return (flags1 & kDNSFlagTruncated) != 0; }
};

inline bool ReadDNSHeader(const uint8_t* message, int32_t length, DNSHeader* header) {
  if (message == nullptr || length < kDNSHeaderSize) return false;
  header->id = ReadWireUInt16(message);
  header->flags1 = message[2];
  header->flags2 = message[3];
  header->questionCount = ReadWireUInt16(message + 4);
  header->answerCount = ReadWireUInt16(message + 6);
  header->authorityCount = ReadWireUInt16(message + 8);
  header->additionalCount = ReadWireUInt16(message + 10);
  return true;
}

#endif  // SHARED_NET_DNS_DNS_WIRE_H
