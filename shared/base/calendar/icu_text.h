// Texts into and out of the calendar library (ICU): the system's texts are bytes of the
// ANSI code page (Windows-1252); ICU's are UTF-16 strings.
//
// Interface:
//   ToUnicodeString(text, out) -> 1  out := the text read in the ANSI code page (a null
//     text counts as empty); always 1;
//   FromUnicodeStringLatin1(text, out)  out := the text as ISO-8859-1 bytes, the
//     content replaced; a character outside Latin-1 becomes the converter's substitution
//     byte (0x1A), one per character.
#ifndef SHARED_BASE_CALENDAR_ICU_TEXT_H
#define SHARED_BASE_CALENDAR_ICU_TEXT_H

#include <unicode/unistr.h>

#include <cstdint>

class CXStr;

int32_t ToUnicodeString(const char* text, icu::UnicodeString& out);

void FromUnicodeStringLatin1(const icu::UnicodeString& text, CXStr& out);

#endif  // SHARED_BASE_CALENDAR_ICU_TEXT_H
