// Parsing and matching one address-list entry (see ip_range_pattern.h).
#include "shared/net/ip/ip_range_pattern.h"

#include <cstdlib>
#include <cstring>

#include "shared/base/strings/str_search.h"
#include "shared/net/ip/dotted_quad.h"

// Turns a list entry into four classified octets and tests addresses against them. Parse keeps one
// copy of the entry whole and lets SplitDottedQuad cut the other; ClassifyOctet then stores each
// part's kind, numbers and text. Matches runs later on that stored state, changes nothing, and
// stops at the first octet that fails. Octet texts point into the cut copy, so that copy and the
// octets have to be replaced together.
CIPRangePattern::~CIPRangePattern() { Reset(); }

void CIPRangePattern::Reset() {
  free(source);
  free(parts);
  source = nullptr;
  parts = nullptr;
  kinds = 0;
  for (CIPOctetPattern& octet : octets) octet = CIPOctetPattern();
}

uint32_t CIPRangePattern::Parse(const char* entry) {
  // This frees the old copies, so entry must not be the text this same pattern returned from
  // GetSource.
  Reset();
  if (entry == nullptr) return 0;
  source = strdup(entry);
  parts = strdup(entry);
  char* partTexts[4];
  if (source == nullptr || parts == nullptr) {
    Reset();  // no source left: the owning set sees the entry was lost
    return 0;
  }
  if (!SplitDottedQuad(parts, partTexts)) {
    // The whole copy is kept, so an entry with the wrong number of parts can still be shown by its
    // text.
    free(parts);
    parts = nullptr;
    return 0;
  }
  uint32_t parsedKinds = 0;
  for (int32_t index = 0; index < 4; index++) {
    // Octet 0 lands in the lowest byte: "10.0.*.1" gives 0x40, 0x40, 0x02 and 0x40 from low to
    // high, that is 0x40024040.
    parsedKinds |= ClassifyOctet(partTexts[index], octets[index]) << (8 * index);
  }
  kinds = parsedKinds;
  return kinds;
}

// Classifies one octet text (a part of `parts`, which may be cut further) into octet.
uint32_t CIPRangePattern::ClassifyOctet(char* part, CIPOctetPattern& octet) {
  const int32_t length = static_cast<int32_t>(strlen(part));
  if (const char* dash = strchr(part, '-')) {
    octet.low = LeadingOctetNumber(part);
    octet.high = LeadingOctetNumber(dash + 1);
    return kOctetRange;
  }
  if (part[0] == '*') {
    if (length == 1) return kOctetAny;
    octet.text = part + 1;
    octet.low = length - 1;
    return kOctetEndsWith;
  }
  if (strchr(part, '*') != nullptr) {
    if (part[length - 1] == '*') {
      // Cuts the star off in place: "1234*" becomes "1234" with a length of 4.
      part[length - 1] = 0;
      octet.text = part;
      octet.low = length - 1;
      return kOctetStartsWith;
    }
    octet.text = part;
    return kOctetWildcardStarInside;
  }
  octet.text = part;
  if (strchr(part, '?') != nullptr) return kOctetWildcardQuestion;
  octet.low = LeadingOctetNumber(part);
  return kOctetNumber;
}

bool CIPRangePattern::OctetMatches(int32_t index, const char* text, int32_t value) const {
  const CIPOctetPattern& octet = octets[index];
  switch (GetOctetKind(index)) {
    case kOctetAny:
      return true;
    case kOctetWildcardStarInside:
    case kOctetWildcardQuestion:
      return WildcardMatch(octet.text, text, true);
    case kOctetEndsWith: {
      const size_t length = strlen(text);
      const size_t tail = static_cast<size_t>(octet.low);
      // The star must stand for at least one character: "*5" matches 15 but not 5. The starts-with
      // test has no such rule, so "1*" matches 1 as well as 17.
      return length > tail && strcmp(text + length - tail, octet.text) == 0;
    }
    case kOctetStartsWith:
      return strncmp(text, octet.text, static_cast<size_t>(octet.low)) == 0;
    case kOctetRange:
      return value != kNoOctetNumber && octet.low != kNoOctetNumber &&
             octet.high != kNoOctetNumber && octet.low <= value && value <= octet.high;
    case kOctetNumber:
      // Without the first test, a pattern octet "abc" would match an address octet without digits,
      // since both hold kNoOctetNumber.
      return value != kNoOctetNumber && value == octet.low;
    default:
      return false;
  }
}

bool CIPRangePattern::Matches(const char* const octetTexts[4],
                              const int32_t octetValues[4]) const {
  if (kinds == 0) return false;
  for (int32_t index = 0; index < 4; index++) {
    if (!OctetMatches(index, octetTexts[index], octetValues[index])) return false;
  }
  return true;
}
