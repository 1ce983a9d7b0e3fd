// ResolveExchangeHost: the special values of a relay host setting. "..." is a field the
// settings page left unset (no host); "<exchange>" stands for the Exchange server on this
// computer: the address of the computer's full DNS name, the name itself when it does
// not resolve, the loopback address when the computer has no name. Any other text stays.
// Used by the smart host setting and by the relay connection test.
#ifndef MAILSERVER_SMTP_EXCHANGE_HOST_H
#define MAILSERVER_SMTP_EXCHANGE_HOST_H

#include "shared/base/strings/str.h"

inline constexpr char kNoRelayHost[] = "...";
inline constexpr char kExchangeRelayHost[] = "<exchange>";

// Answers whether the host was "<exchange>".
bool ResolveExchangeHost(CStr& host);

#endif  // MAILSERVER_SMTP_EXCHANGE_HOST_H
