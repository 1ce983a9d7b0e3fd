// The four dot-separated parts of an IPv4 address text or address pattern, and the
// number at the start of each part.
//
// Interface: SplitDottedQuad cuts a writable text into its four parts in place;
// LeadingOctetNumber reads the decimal digits at the start of a part.
//
// Security: parts come from settings and from peers' address texts. Numbers of any
// length saturate instead of wrapping, so "4294967297" is never read as 1, and a part
// without a leading digit has no number at all (it is never read as 0).
#ifndef SHARED_NET_IP_DOTTED_QUAD_H
#define SHARED_NET_IP_DOTTED_QUAD_H

#include <cstdint>

inline constexpr int32_t kNoOctetNumber = -1;

// When text holds exactly three '.', writes a zero over each and points parts[0..3] at
// the four (possibly empty) parts; true. Otherwise false, and text and parts are
// untouched.
bool SplitDottedQuad(char* text, char* parts[4]);

// The value of the ASCII digits at the start of text, up to the first other byte,
// saturated at INT32_MAX; kNoOctetNumber when text is null or does not begin with a
// digit (no sign and no blanks are skipped).
int32_t LeadingOctetNumber(const char* text);

#endif  // SHARED_NET_IP_DOTTED_QUAD_H
