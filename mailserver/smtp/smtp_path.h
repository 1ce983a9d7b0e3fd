// The path argument of MAIL FROM and RCPT TO, parsed once at the edge (RFC 5321 4.1.2):
// "<" [source route ":"] mailbox ">", or a bare address as older clients send it.
//
// Interface:
//   ParseSMTPPath(text, mailbox) -> kSMTPPathOk with the mailbox (empty for "<>"),
//       kSMTPPathSyntax for a path that does not parse (an opening "<" without its ">",
//       a ">" without "<", a second "<", an unclosed quoted string), or
//       kSMTPPathQuotedLocalPart for a quoted local part that is no plain dot-string
//       ("a b"@example.org). The text is what follows "FROM:" or "TO:"; whatever follows
//       the path (ESMTP parameters) is not read. A source route is dropped, and a quoted
//       local part that is a plain dot-string is written without its quotes, which is
//       the same mailbox.
//
// Security: the mailbox handed on never holds a bracket, a quote or a blank, so no
// later line it is written into (the relay's RCPT TO, a log line) can be given a
// second path or a broken one. Quoted local parts are refused rather than accepted: the
// stores, the router and the relay key mail by the bare address text.
#ifndef MAILSERVER_SMTP_SMTP_PATH_H
#define MAILSERVER_SMTP_SMTP_PATH_H

#include <cstdint>

#include "shared/base/strings/str.h"

enum SMTPPathResult : int32_t {
  kSMTPPathOk = 0,
  kSMTPPathSyntax = 1,
  kSMTPPathQuotedLocalPart = 2,
};

SMTPPathResult ParseSMTPPath(const char* text, CStr& mailbox);

#endif  // MAILSERVER_SMTP_SMTP_PATH_H
