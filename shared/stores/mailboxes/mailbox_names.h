// Names in the mailbox store: folder names compared without regard to case (ASCII
// folding, as everywhere in the system), and the address parts that may name a mailbox
// directory.
//
// Interface: SameFolderName(a, b); IsSafeMailboxPart(part): false for an empty part, one
// holding '/', '\\', a zero or control byte, and for "." and "..".
//
// Security: domains and local parts come from SMTP envelopes and admin requests and
// become directory names below the mail root; a part that passes IsSafeMailboxPart is
// one plain directory name and can never climb out of the root.
#ifndef SHARED_STORES_MAILBOXES_MAILBOX_NAMES_H
#define SHARED_STORES_MAILBOXES_MAILBOX_NAMES_H

#include <cstdint>
#include <cstring>

#include "shared/base/strings/ascii_case.h"

inline bool SameFolderName(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return false;
  const size_t length = std::strlen(a);
  return length == std::strlen(b) && AsciiMemEqualNoCase(a, b, static_cast<int32_t>(length));
}

bool IsSafeMailboxPart(const char* part);

#endif  // SHARED_STORES_MAILBOXES_MAILBOX_NAMES_H
