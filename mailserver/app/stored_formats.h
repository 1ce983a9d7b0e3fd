// Stored-format constants of the mail server application and pipeline: values that files on disk and peers
// depend on and that this code base chose once. Never edit a value that has shipped.
#ifndef MAILSERVER_APP_STORED_FORMATS_H
#define MAILSERVER_APP_STORED_FORMATS_H

#include <cstdint>

// The byte that scrambles a member's address inside the per-member group addresses
// ("grp-<scrambled>-<group>"): addresses handed out keep working only while it stays.
inline constexpr uint8_t kGroupAddressScrambleByte = 0x5A;

#endif  // MAILSERVER_APP_STORED_FORMATS_H
