// Reading a domain name out of a DNS message, compression pointers included, with every
// bound of the format enforced.
//
// Interface:
//   ReadDNSName(message, length, offset, out, &next)  true for a well-formed name; the
//       name is appended to out (when out is given) in printable form, and *next (when
//       given) gets the offset behind the name at its own place (its labels and the
//       closing zero, or up to and including its first pointer). False, with out left
//       partly filled, for a malformed name.
//
// Printable form: every label followed by '.', the root as an empty text. Inside a label
// the bytes " $ . ; @ \ get a backslash before them, and control bytes, blanks, DEL,
// bytes above 127 and ',' are written as a backslash and three decimal digits. A result
// therefore never holds a byte that the resolver's joined texts use as a separator (','
// and '\n') or a NUL, whatever a hostile server put into a label.
//
// Security: the message comes from the network. A name is refused when it runs past the
// message, uses the reserved label types (length bytes 0x40 to 0xBF), is longer than 255
// bytes in wire form (so at most 127 labels), or has a pointer that does not point before
// the start of the stretch it is read from: each jump therefore lands strictly earlier
// than the last, so pointer loops end at once and a name is read in at most a few
// hundred steps. The reader is iterative.
#ifndef SHARED_NET_DNS_DNS_NAME_H
#define SHARED_NET_DNS_DNS_NAME_H

#include <cstdint>

class CStr;

bool ReadDNSName(const uint8_t* message, int32_t length, int32_t offset, CStr* out,
                 int32_t* next);

#endif  // SHARED_NET_DNS_DNS_NAME_H
