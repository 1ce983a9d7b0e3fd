// A host name in the form a browser looks it up by, so that a name written in its own
// letters ("www.münchen.de", "WWW.MÜNCHEN.DE") and the same name in punycode
// ("www.xn--mnchen-3ya.de") are known for one name, and a look-alike of other letters
// ("pаypal.com" with a Cyrillic "а") for another.
//
// Interface: HostToAscii(utf8) -> the name's ASCII form (lower case), or "" when a browser
// refuses the name.
//
// Description: ICU's UTS #46 processing as the WHATWG URL rules ask for it: nontransitional
// ("ß" stays a letter of its own), the bidi and joiner rules checked, no check of hyphens
// or of DNS lengths, the ASCII rules of STD3 off.
//
// Security: for names from strangers' mail; time and output in proportion to the name.
#ifndef SHARED_PLATFORM_IDNA_HOST_H
#define SHARED_PLATFORM_IDNA_HOST_H

#include <string>
#include <string_view>

std::string HostToAscii(std::string_view utf8);

#endif  // SHARED_PLATFORM_IDNA_HOST_H
