// The registrable-domain cut (see registrable_domain.h).
//
// The host is scanned backwards for its last two full stops; the text behind the
// second-to-last one is the candidate, looked up in the suffix index through a
// zero-terminated copy (the host need not be terminated at `length`). No suffix is
// longer than kLongestSuffix bytes, so a longer candidate is not looked up at all and
// the copy lives on the stack.
#include "shared/net/domains/registrable_domain.h"

#include <cstring>

namespace {

constexpr int32_t kLongestSuffix = 63;

// Position of the last '.' in host[0, end), or -1.
int32_t LastFullStopBefore(const char* host, int32_t end) {
  for (int32_t position = end - 1; position >= 0; position--) {
    if (host[position] == '.') return position;
  }
  return -1;
}

bool IsListedSuffix(const CHashIndex<CNamedItem>& suffixes, const char* text,
                    int32_t length) {
  if (length > kLongestSuffix) return false;
  char key[kLongestSuffix + 1];
  memcpy(key, text, static_cast<size_t>(length));
  key[length] = 0;
  return suffixes.Find(key) != nullptr;
}

// Where the domain begins in host[0, length), or -1 when the host has no domain.
int32_t DomainStart(const CHashIndex<CNamedItem>& suffixes, const char* host,
                    int32_t length) {
  const int32_t last = LastFullStopBefore(host, length);
  if (last < 0) return -1;
  const int32_t secondLast = LastFullStopBefore(host, last);
  if (secondLast < 0) return 0;  // two labels: the host itself
  int32_t start = secondLast + 1;
  if (IsListedSuffix(suffixes, host + start, length - start)) {
    start = LastFullStopBefore(host, secondLast) + 1;
  }
  return start;
}

}  // namespace

int32_t CutHostToRegistrableDomain(const CHashIndex<CNamedItem>& suffixes, int32_t length,
                                   const char* host, int32_t outputSize, char* output) {
  if (output == nullptr) return kDomainCutNoRoom;
  if (host == nullptr || length <= 0) return kDomainCutImpossible;
  const int32_t start = DomainStart(suffixes, host, length);
  // A domain that begins with a full stop has an empty first label: ".com", "a..com".
  if (start < 0 || host[start] == '.') return kDomainCutImpossible;
  const int32_t domainLength = length - start;
  if (outputSize <= domainLength) return kDomainCutNoRoom;
  memcpy(output, host + start, static_cast<size_t>(domainLength));
  output[domainLength] = 0;
  return 0;
}
