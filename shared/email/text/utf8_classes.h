// Letters and digits among UTF-8 characters, as the archive index service needs them to
// cut summaries at word boundaries: a fixed, locale-free classification of the scripts
// that mail in the system's languages uses.
//
// Interface: Utf8CharLength, Utf8CodePoint, Utf8IsUpper, Utf8IsLower, Utf8IsAlpha,
// Utf8IsDigit, Utf8IsAlnum (each takes a pointer to the first byte of a character).
//
// A lead byte below 0xC0 is a one-byte character, 0xC0-0xDF starts two bytes, 0xE0 and
// above three; nothing is validated, but no byte past a text's terminator is read (a
// character cut by the end reads its missing bytes as zero bits).
#ifndef SHARED_EMAIL_TEXT_UTF8_CLASSES_H
#define SHARED_EMAIL_TEXT_UTF8_CLASSES_H

#include <cstdint>

int32_t Utf8CharLength(const char* character);
uint32_t Utf8CodePoint(const char* character);
bool Utf8IsUpper(const char* character);
bool Utf8IsLower(const char* character);
bool Utf8IsAlpha(const char* character);
bool Utf8IsDigit(const char* character);
bool Utf8IsAlnum(const char* character);

#endif  // SHARED_EMAIL_TEXT_UTF8_CLASSES_H
