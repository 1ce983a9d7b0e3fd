// CEmail: what the "Received:" trail of a message tells: how many hops, the first public
// address a message came from, the address a hop received it for; and removing hops.
// See email.h.
//
// Security: Received lines are written by any server on the way, including the sender's;
// the scans stay inside each line and take only what parses as an address.
#include <strings.h>

#include <cctype>
#include <cstring>

#include "shared/base/strings/str_search.h"
#include "shared/email/message/email.h"
#include "shared/net/ip/ipv4_text.h"
#include "shared/net/socket/socket.h"

namespace {

const char kReceived[] = "Received:";

bool IsReceivedLine(const char* line) {
  return line != nullptr && strncasecmp(line, kReceived, sizeof kReceived - 1) == 0;
}

// The first public dotted address behind the line's "from " (else "by "); null when
// the first dotted address there is private or local, or there is none.
bool FindPublicAddress(const char* line, CStr& found) {
  const char* p = std::strstr(line, "from ");
  if (p == nullptr) p = std::strstr(line, "by ");
  if (p == nullptr) return false;
  for (;;) {
    while (*p != 0 && !std::isdigit(static_cast<unsigned char>(*p))) ++p;
    if (*p == 0) return false;
    // The candidate ends at a blank, so it never runs on into a following "by ".
    CStr candidate(static_cast<int32_t>(std::strcspn(p, " \r\n\t>])")), p);
    int32_t dots = 0;
    for (int32_t i = 0; i < candidate.GetLength(); ++i) dots += candidate.GetData()[i] == '.';
    if (dots == 3 && IsDottedIPAddress(candidate)) {
      if (IsPrivateOrLocalAddress(candidate.GetTextOrEmpty())) return false;
      found = candidate;
      return true;
    }
    while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
  }
}

}  // namespace

int32_t CEmail::CountReceivedHeaders() {
  int32_t count = 0;
  for (int32_t i = 0; i < GetHeaderLineCount(); ++i) count += IsReceivedLine(GetHeaderLine(i));
  return count;
}

int32_t CEmail::RemoveReceivedHeaders(const char* pattern) {
  const bool all = pattern == nullptr || *pattern == 0;
  int32_t removed = 0;
  for (int32_t i = 0; i < GetHeaderLineCount(); ++i) {
    const char* line = GetHeaderLine(i);
    if (!IsReceivedLine(line) || (!all && !WildcardMatchAll(pattern, line, false))) continue;
    RemoveHeaderLineAt(i);
    ++removed;
  }
  return removed;
}

const char* CEmail::GetOriginatingIp() {
  if (originatingIp.GetLength() == 0) {
    for (int32_t i = 0; i < GetHeaderLineCount(); ++i) {
      const char* line = GetHeaderLine(i);
      if (IsReceivedLine(line) && FindPublicAddress(line, originatingIp)) break;
    }
  }
  return originatingIp.GetLength() > 0 ? originatingIp.GetTextOrEmpty() : nullptr;
}

const char* CEmail::GetReceivedForAddress(const char* pattern) {
  if (pattern != nullptr && *pattern != 0) {
    for (int32_t i = 0; i < GetHeaderLineCount(); ++i) {
      const char* line = GetHeaderLine(i);
      if (!IsReceivedLine(line)) continue;
      for (const char* p = std::strstr(line, "for "); p != nullptr; p = std::strstr(p, "for ")) {
        p += 4;
        p += std::strspn(p, " \r\n\t<");
        CStr text(static_cast<int32_t>(std::strcspn(p, " \r\n\t;:(){}[]<>")), p);
        CEmailAddress address(text.GetTextOrEmpty(), nullptr);
        const char* found = address.GetAddress();
        if (address.IsValid(false) && found != nullptr && WildcardMatchAll(pattern, found, false)) {
          // A later line's match replaces an earlier one.
          receivedFor = CStr(found);
          break;
        }
      }
    }
  }
  return receivedFor.GetLength() > 0 ? receivedFor.GetTextOrEmpty() : nullptr;
}
