// The address parts that may name a mailbox directory.
#include "shared/stores/mailboxes/mailbox_names.h"

bool IsSafeMailboxPart(const char* part) {
  if (part == nullptr || *part == 0) return false;
  if (std::strcmp(part, ".") == 0 || std::strcmp(part, "..") == 0) return false;
  for (const unsigned char* at = reinterpret_cast<const unsigned char*>(part); *at != 0; at++) {
    if (*at == '/' || *at == '\\' || *at < 0x20 || *at == 0x7F) return false;
  }
  return true;
}
