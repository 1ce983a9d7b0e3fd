// CIPRangePattern: one entry of an IPv4 address list, an address or a pattern of four
// octets such as "192.168.1.*", "10.0.0.1-50", "10.*5.0.1?" or "172.1*.0.0".
//
// Interface: Parse (classifies the four octets, answers `kinds`), Matches (tests the
// octets of an address), IsPlainAddress, GetSource; the octet kinds below.
//
// Octet kinds, one byte of `kinds` each (octet 1 in the lowest byte), tested in this
// order when parsing: "-" makes a range, a leading "*" an any-octet or ends-with test,
// any other "*" a starts-with test (final "*") or a wildcard, a "?" a wildcard, anything
// else a plain number. `kinds` is 0 when the entry does not have exactly four
// dot-separated parts; such an entry never matches.
//
// Invariants: `source` is a malloc'ed copy of the entry (null for a null entry or when
// memory ran out); each octet's `text` points into `parts`, a second copy cut into the
// octet texts, so that texts are kept whole: an octet pattern such as "1234*" or "1???"
// keeps all its characters and matches no real octet, instead of being cut to three
// characters and matching 123 or 100-199.
//
// Security: entries come from settings and decide whether a peer may connect or relay.
// Numbers saturate (dotted_quad.h), so an octet range such as "1-4294967297" covers 1 to
// 255 of a real address and never wraps to "1-1"; a range or number without digits
// ("x-y", "abc") matches nothing, never octet 0; an address octet without digits matches
// no range and no number. Wildcard octets are matched by WildcardMatch, whose work is
// bounded by pattern length times text length.
#ifndef SHARED_NET_IP_IP_RANGE_PATTERN_H
#define SHARED_NET_IP_IP_RANGE_PATTERN_H

#include <cstdint>

enum : uint32_t {
  kOctetWildcardStarInside = 1,  // "*" neither first nor last: WildcardMatch(text)
  kOctetAny = 2,                 // "*" alone
  kOctetEndsWith = 4,            // "*" then text: longer than `low` and ends with text
  kOctetStartsWith = 8,          // text then a final "*": begins with text
  kOctetWildcardQuestion = 16,   // "?" without "*" or "-": WildcardMatch(text)
  kOctetRange = 32,              // "a-b": low <= value <= high
  kOctetNumber = 64,             // plain number: value == low
};

// `kinds` of an entry whose four octets are plain numbers.
inline constexpr uint32_t kPlainAddressKinds = 0x40404040;

struct CIPOctetPattern {
  int32_t low = 0;       // range start, number, or length of text (ends/starts-with)
  int32_t high = 0;      // range end
  const char* text = ""; // into the owning pattern's parts copy
};

class CIPRangePattern {
 public:
  CIPRangePattern() = default;
  virtual ~CIPRangePattern();
  CIPRangePattern(const CIPRangePattern&) = delete;
  CIPRangePattern& operator=(const CIPRangePattern&) = delete;

  // Keeps a copy of the entry and classifies its octets; answers kinds. A second call
  // replaces everything the first one set. Kinds is 0 when the entry is null, has not
  // exactly four parts, or its copies cannot be allocated (then GetSource is null too).
  uint32_t Parse(const char* entry);

  // Whether the four octets of an address match: octetTexts are the parts' texts,
  // octetValues their LeadingOctetNumber. False when kinds is 0.
  bool Matches(const char* const octetTexts[4], const int32_t octetValues[4]) const;

  uint32_t GetKinds() const { return kinds; }
  // Kind of octet 0..3 (a byte of kinds).
  uint32_t GetOctetKind(int32_t octet) const { return (kinds >> (8 * octet)) & 0xFF; }
  const CIPOctetPattern& GetOctet(int32_t octet) const { return octets[octet]; }
  bool IsPlainAddress() const { return kinds == kPlainAddressKinds; }
  // The entry as given; null for a null entry.
  const char* GetSource() const { return source; }

 private:
  void Reset();
  static uint32_t ClassifyOctet(char* part, CIPOctetPattern& octet);
  bool OctetMatches(int32_t octet, const char* text, int32_t value) const;

  uint32_t kinds = 0;
  CIPOctetPattern octets[4];
  char* source = nullptr;  // owned (malloc)
  char* parts = nullptr;   // owned (malloc): the copy the octet texts point into
};

#endif  // SHARED_NET_IP_IP_RANGE_PATTERN_H
