// CHostPort: change-tracking setters.
#include "shared/net/multiplexer/host_port.h"

#include <cstring>

namespace {

// Replaces text by value (null: empty) and answers whether the bytes differed.
bool ReplaceText(CStr& text, const char* value) {
  const char* newText = value != nullptr ? value : "";
  const int32_t newLength = static_cast<int32_t>(strlen(newText));
  // The lengths are compared first, so memcmp never reads past the end of the shorter text.
  if (newLength == text.GetLength() &&
      memcmp(text.GetTextOrEmpty(), newText, static_cast<size_t>(newLength)) == 0) {
    return false;
  }
  text.AssignCString(newText);
  return true;
}

}  // namespace

int32_t CHostPort::Set(const char* newHost, int32_t newPort, int32_t newSsl) {
  // Runs before the other comparisons, so the host is stored whatever the port and flag say.
  bool differs = ReplaceText(host, newHost);
  if (port != newPort || ssl != newSsl) differs = true;
  port = newPort;
  ssl = newSsl;
  if (!differs) return 0;
  changed = 1;
  return 1;
}

int32_t CHostPort::SetBindHost(const char* newBindHost) {
  if (ReplaceText(bindHost, newBindHost)) changed = 1;
  return changed;
}

int32_t CHostPort::CopyFrom(const CHostPort& other) {
  const int32_t result = Set(other.host.GetTextOrEmpty(), other.port, other.ssl);
  SetBindHost(other.bindHost.GetTextOrEmpty());
  SetAllowUnverifiedPeer(other.allowUnverifiedPeer);
  // A flag still set from before also gives 1: copying an identical endpoint answers 0 only once
  // the owner has cleared it.
  return changed ? 1 : result;
}

int32_t CHostPort::SetAllowUnverifiedPeer(int32_t allow) {
  // Any non-zero value is stored as 1, so passing 2 after 1 is no change.
  const int32_t value = allow ? 1 : 0;
  if (value != allowUnverifiedPeer) {
    allowUnverifiedPeer = value;
    changed = 1;
  }
  return changed;
}
