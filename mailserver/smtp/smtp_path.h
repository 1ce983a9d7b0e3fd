// The path argument of MAIL FROM and RCPT TO and the ESMTP parameters behind it, parsed
// once at the edge (RFC 5321 4.1.2): "<" [source route ":"] mailbox ">", or a bare
// address as older clients send it, then parameters "keyword[=value]" apart by blanks.
//
// Interface:
//   ParseSMTPPath(text, mailbox[, parameters]) -> kSMTPPathOk with the mailbox (empty
//       for "<>") and the text behind the path (its parameters), kSMTPPathSyntax for a
//       path that does not parse (an opening "<" without its ">", a ">" without "<", a
//       second "<", an unclosed quoted string), kSMTPPathQuotedLocalPart for a quoted
//       local part that is empty or holds a backslash (a quoted pair), "@", "<", ">",
//       "," or ":", or kSMTPPathBadBytes for a mailbox with a control character (C0,
//       DEL, C1) or bytes that are no well-formed UTF-8, kSMTPPathBlank for a blank in
//       the mailbox outside a quoted local part. The text is what follows "FROM:" or
//       "TO:". A source route is dropped, and a quoted local part that is a plain
//       dot-string is written without its quotes, which is the same mailbox; any other
//       ("john doe"@example.org) keeps its quotes, byte for byte as it came.
//   IsWithinMailboxLimits(mailbox, maxLocalPart) -> false for a local part over
//       maxLocalPart (kMaxLocalPartOctets, RFC 5321 4.5.3.1.1) or a domain over
//       kMaxDomainOctets (4.5.3.1.2), which a relay cannot be sure to carry.
//   IsWithinSenderLimits(mailbox) -> false for a domain over kMaxDomainOctets or a path
//       "<" mailbox ">" over kMaxPathOctets (4.5.3.1.3). A sender's local part may be
//       longer than a recipient's, as long as its path allows: RFC 5321 asks to accept
//       longer ones where possible, and mailing lists' bounce addresses (VERP) often are;
//       its path is bounded all the same, since a sender is where a bounce goes, as a
//       forward-path that the stores and every relay can carry.
//   IsIPv6AddressLiteral(domain) -> true for "[IPv6:" an IPv6 address "]" (RFC 5321
//       4.1.3).
//   IsValidSenderAddress(address) -> true for an address that the shared address check
//       takes (IsValidAddressText) and for one whose host is an IPv6 address literal
//       ("user@[IPv6:2001:db8::1]"), which that check (IPv4 literals only) does not know
//       and whose local part meets the same checks: every sender MAIL FROM takes is one
//       a bounce can be sent to.
//   ReadSMTPParameters(text, offered, parameters) -> kSMTPPathOk with each parameter
//       (keyword upper-cased, value as sent), kSMTPPathSyntax for a keyword or value
//       outside the grammar, or kSMTPPathUnknownParameter for a keyword that `offered`
//       (upper-case keywords, null-terminated) does not name (RFC 5321 4.1.1.11: 555).
//
// Security: the mailbox handed on never holds a bracket, a backslash or a control
// character, and quotes and blanks only as a quoted local part that opens it, so no later
// line it is written into (the relay's RCPT TO, a log line) can be given a second path
// or a broken one. What a quoted local part may hold is narrower than RFC 5321 allows:
// every reader of a stored address takes its first "@" for the start of the domain, and
// the recipient routes an e-mail stores are parted at "," and ":". A parameter the
// server did not offer is refused rather than ignored: the client would take it as
// honoured (SMTPUTF8, for one, promises to carry what it may not).
#ifndef MAILSERVER_SMTP_SMTP_PATH_H
#define MAILSERVER_SMTP_SMTP_PATH_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "shared/base/strings/str.h"

enum SMTPPathResult : int32_t {
  kSMTPPathOk = 0,
  kSMTPPathSyntax = 1,
  kSMTPPathQuotedLocalPart = 2,
  kSMTPPathBadBytes = 3,
  kSMTPPathUnknownParameter = 4,
  kSMTPPathBlank = 5,
};

inline constexpr size_t kMaxLocalPartOctets = 64;
inline constexpr size_t kMaxDomainOctets = 255;
inline constexpr size_t kMaxPathOctets = 256;

struct SMTPParameter {
  std::string keyword;  // upper case
  std::string value;    // empty when the keyword has none
};

SMTPPathResult ParseSMTPPath(const char* text, CStr& mailbox, CStr* parameters = nullptr);
bool IsWithinMailboxLimits(const char* mailbox, size_t maxLocalPart = kMaxLocalPartOctets);
bool IsWithinSenderLimits(const char* mailbox);
bool IsIPv6AddressLiteral(const char* domain);
bool IsValidSenderAddress(const char* address);
SMTPPathResult ReadSMTPParameters(const char* text, const char* const* offered, std::vector<SMTPParameter>& parameters);

#endif  // MAILSERVER_SMTP_SMTP_PATH_H
