// The X.500 name strings of certificate subjects ("CN=mail.example.org,O=Example"), read
// the way CryptoAPI's CertStrToName reads its X.500 form, into the fields the certificate
// builder encodes.
//
// Interface:
//   ParseX500NameText(text, &fields)  true with the fields in the order written; false
//       for a key without '=', an empty key, an unterminated quote or text after a
//       closing quote.
//
// Syntax: relative distinguished names separated by ',' or ';'; "key=value" with blanks
// around keys and unquoted values trimmed; a value in double quotes may hold separators
// and doubled quotes ("" for one quote). Keys are CryptoAPI's (CN, O, OU, L, S or ST, C,
// E, STREET, T, G, I, SN, DC, SERIALNUMBER), any name OpenSSL knows, or a dotted
// identifier, also in the form "OID.2.5.4.3".
#ifndef SHARED_NET_CERTS_X500_NAME_TEXT_H
#define SHARED_NET_CERTS_X500_NAME_TEXT_H

#include <vector>

#include "shared/platform/cert_builder.h"

bool ParseX500NameText(const char* text, std::vector<CertNameField>* fields);

#endif  // SHARED_NET_CERTS_X500_NAME_TEXT_H
