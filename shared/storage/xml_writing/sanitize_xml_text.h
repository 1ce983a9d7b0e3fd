// SanitizeXMLText: makes free text (a mail's HTML part, a title, a comment) fit to be
// placed into XML as it is, in place.
//
// Interface: SanitizeXMLText(text) -> 0.
//
// What it does, in this order: when the text holds a '<', everything before the first
// '<' goes; the backquote and the byte 0x92 (a typographic apostrophe in Windows-1252)
// become apostrophes; the control bytes XML does not allow (every byte from 1 to 31 but
// TAB, LF and CR) and the byte 0x91 become blanks; then every " & " becomes " &amp; ",
// every "&nbsp;" "&amp;nbsp;", the byte 0xA3 "&#163;" and the byte 0xB0 "&#176;".
//
// Security: this is a clean-up of text that is meant to keep its markup, not an escaper:
// markup and other '&'s pass unchanged. Text from outside that must not carry markup goes
// through the escaping appenders of CStr instead.
#ifndef SHARED_STORAGE_XML_WRITING_SANITIZE_XML_TEXT_H
#define SHARED_STORAGE_XML_WRITING_SANITIZE_XML_TEXT_H

#include <cstdint>

class CStr;

int32_t SanitizeXMLText(CStr& text);

#endif  // SHARED_STORAGE_XML_WRITING_SANITIZE_XML_TEXT_H
