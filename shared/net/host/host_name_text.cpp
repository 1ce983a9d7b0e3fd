// The plain host-name test (see host_name_text.h).
#include "shared/net/host/host_name_text.h"

// Judges the length first, then each byte by fixed ASCII ranges, so the locale has no say; the
// order of dots and hyphens is not checked.
bool IsHostNameText(std::string_view text) {
  if (text.empty() || text.size() > kMaxHostNameLength) return false;
  for (char c : text) {
    const bool letterOrDigit = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                               (c >= '0' && c <= '9');
    if (!letterOrDigit && c != '-' && c != '.') return false;
  }
  return true;
}
