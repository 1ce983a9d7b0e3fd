// The entity an S/MIME signature covers (RFC 8551 3.1, RFC 1847): the message's MIME
// content as it will be sent, in canonical form, and safe for any mail transport.
//
// Interface:
//   SignedEntityOf(message) -> the first part of the multipart/signed that the message
//       becomes: its Content-* fields (a Content-Type of text/plain when it has none) and
//       its body, with every line end CR LF. Every leaf of it whose body is not 7-bit
//       safe (a byte above 127, a NUL, a line longer than 998 octets) while its transfer
//       encoding leaves it as it is (none, 7bit, 8bit, binary) is encoded first: text as
//       quoted-printable, anything else as base64; multiparts and attached messages are
//       walked part by part, and every other byte stays as it was.
//
// Why: a relay may cut long lines or turn 8-bit data into 7-bit on its way (SMTP lines
// end at 1000 octets, RFC 5321 4.5.3.1.6), and either breaks the signature; an encoded
// entity reaches the verifier byte for byte.
//
// Security: the message is hostile input; the walk is bounded in depth, and a multipart
// whose delimiters are missing or malformed is taken as far as its text goes.
#ifndef MAILSERVER_SECURITY_SMIME_SIGNED_ENTITY_H
#define MAILSERVER_SECURITY_SMIME_SIGNED_ENTITY_H

#include <string>

std::string SignedEntityOf(const std::string& message);

#endif  // MAILSERVER_SECURITY_SMIME_SIGNED_ENTITY_H
