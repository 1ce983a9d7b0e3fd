// Test helper: reading the question of a query and building DNS replies byte by byte,
// well formed or hostile, for the scripted servers of the DNS tests.
//
// Interface:
//   EncodeTestName("a.example.")       a name in wire form, without compression;
//   ReadTestQuestion(query)            ID, name (printable, with the final '.'), type;
//   TestReply(query)                   a reply echoing the query's ID and question, flags
//                                      QR, RD as asked, RA; Id(), Flags(), Answer(),
//                                      Authority(), Additional() (count raised, record
//                                      appended as given), Raw() (bytes appended without
//                                      counting), Bytes();
//   MXData(preference, name), TXTData({strings}), AData(a, b, c, d), NameData(name)
//                                      record data of the usual types.
#ifndef SHARED_NET_DNS_TESTING_DNS_TEST_MESSAGES_H
#define SHARED_NET_DNS_TESTING_DNS_TEST_MESSAGES_H

#include <cstdint>
#include <initializer_list>
#include <string>

#include "shared/base/strings/str.h"
#include "shared/net/dns/dns_name.h"
#include "shared/net/dns/dns_wire.h"

inline std::string EncodeTestName(const std::string& name) {
  std::string wire;
  size_t start = 0;
  while (start < name.size()) {
    size_t end = name.find('.', start);
    if (end == std::string::npos) end = name.size();
    if (end > start) {
      wire += static_cast<char>(end - start);
      wire += name.substr(start, end - start);
    }
    start = end + 1;
  }
  wire += '\0';
  return wire;
}

inline std::string WireUInt16(uint16_t value) {
  return std::string{static_cast<char>(value >> 8), static_cast<char>(value & 0xFF)};
}

inline std::string WireUInt32(uint32_t value) {
  return WireUInt16(static_cast<uint16_t>(value >> 16)) +
         WireUInt16(static_cast<uint16_t>(value & 0xFFFF));
}

struct TestQuestion {
  uint16_t id = 0;
  std::string name;
  uint16_t type = 0;
  int32_t end = 0;  // offset behind the question
};

inline TestQuestion ReadTestQuestion(const std::string& query) {
  TestQuestion question;
  const auto* bytes = reinterpret_cast<const uint8_t*>(query.data());
  const auto length = static_cast<int32_t>(query.size());
  if (length < kDNSHeaderSize) return question;
  question.id = ReadWireUInt16(bytes);
  CStr name;
  int32_t next = 0;
  if (!ReadDNSName(bytes, length, kDNSHeaderSize, &name, &next) || next + 4 > length) {
    return question;
  }
  question.name = name.GetTextOrEmpty();
  question.type = ReadWireUInt16(bytes + next);
  question.end = next + 4;
  return question;
}

class TestReply {
 public:
  explicit TestReply(const std::string& query) {
    const TestQuestion question = ReadTestQuestion(query);
    const bool recursion = query.size() > 2 && (query[2] & kDNSFlagRecursionDesired) != 0;
    header = WireUInt16(question.id);
    header += static_cast<char>(kDNSFlagResponse | (recursion ? kDNSFlagRecursionDesired : 0));
    header += static_cast<char>(kDNSFlagRecursionAvailable);
    counts[0] = 1;
    body = query.substr(kDNSHeaderSize, static_cast<size_t>(question.end - kDNSHeaderSize));
  }

  TestReply& Id(uint16_t id) {
    header.replace(0, 2, WireUInt16(id));
    return *this;
  }
  TestReply& Flags(uint8_t flags1, uint8_t flags2) {
    header[2] = static_cast<char>(flags1);
    header[3] = static_cast<char>(flags2);
    return *this;
  }
  TestReply& QuestionCount(uint16_t count) {
    counts[0] = count;
    return *this;
  }
  TestReply& Answer(const std::string& owner, uint16_t type, uint32_t ttl,
                    const std::string& data) {
    return Record(1, owner, type, ttl, data);
  }
  TestReply& Authority(const std::string& owner, uint16_t type, uint32_t ttl,
                       const std::string& data) {
    return Record(2, owner, type, ttl, data);
  }
  TestReply& Additional(const std::string& owner, uint16_t type, uint32_t ttl,
                        const std::string& data) {
    return Record(3, owner, type, ttl, data);
  }
  // An answer record whose owner is given in wire form as it is (pointers included).
  TestReply& RawAnswer(const std::string& ownerWire, uint16_t type, const std::string& data) {
    counts[1]++;
    body += ownerWire + WireUInt16(type) + WireUInt16(kDNSClassIN) + WireUInt32(300) +
            WireUInt16(static_cast<uint16_t>(data.size())) + data;
    return *this;
  }
  // Raises a count without adding a record.
  TestReply& ClaimAnswers(uint16_t extra) {
    counts[1] = static_cast<uint16_t>(counts[1] + extra);
    return *this;
  }
  TestReply& Raw(const std::string& bytes) {
    body += bytes;
    return *this;
  }

  std::string Bytes() const {
    std::string message = header;
    for (uint16_t count : counts) message += WireUInt16(count);
    return message + body;
  }
  // Offset of the question name, for compression pointers (0xC0 0x0C).
  static std::string PointerToQuestion() { return std::string("\xC0\x0C", 2); }

 private:
  TestReply& Record(int section, const std::string& owner, uint16_t type, uint32_t ttl,
                    const std::string& data) {
    counts[section]++;
    body += EncodeTestName(owner) + WireUInt16(type) + WireUInt16(kDNSClassIN) +
            WireUInt32(ttl) + WireUInt16(static_cast<uint16_t>(data.size())) + data;
    return *this;
  }

  std::string header;
  uint16_t counts[4] = {0, 0, 0, 0};
  std::string body;
};

inline std::string MXData(uint16_t preference, const std::string& name) {
  return WireUInt16(preference) + EncodeTestName(name);
}

inline std::string TXTData(std::initializer_list<std::string> strings) {
  std::string data;
  for (const std::string& text : strings) {
    data += static_cast<char>(text.size());
    data += text;
  }
  return data;
}

inline std::string AData(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  return std::string{static_cast<char>(a), static_cast<char>(b), static_cast<char>(c),
                     static_cast<char>(d)};
}

inline std::string NameData(const std::string& name) { return EncodeTestName(name); }

#endif  // SHARED_NET_DNS_TESTING_DNS_TEST_MESSAGES_H
