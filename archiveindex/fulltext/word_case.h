// UTF-8 characters of index terms: how long a character is, where a word may be cut, and
// Unicode simple case mapping (ICU) for lower-casing a term and telling whether it begins
// with a capital. The keyword index's word filter counts and cuts terms by characters, so
// that a cut never splits one.
//
// Interface: Utf8SequenceLength(lead) -> 1 to 4; Utf8CutLength(text, maxBytes) -> the
// largest length up to maxBytes that ends on a character boundary; Utf8CharCount(text,
// length); Utf8CharOffset(text, length, n) -> the byte offset of character n (length
// when the text is shorter); Utf8StartsUpper(text, length); Utf8LowerSimple(text,
// length, out, capacity) -> the length written.
//
// Security: the texts are tokens of indexed documents and queries. Nothing reads past
// `length`; a byte that does not start a well-formed character counts as a character of
// its own and is copied unchanged; Utf8LowerSimple never writes past `capacity` (a
// character that does not fit ends the copy).
#ifndef ARCHIVEINDEX_FULLTEXT_WORD_CASE_H
#define ARCHIVEINDEX_FULLTEXT_WORD_CASE_H

#include <cstdint>

int32_t Utf8SequenceLength(unsigned char lead);
int32_t Utf8CutLength(const char* text, int32_t maxBytes);
int32_t Utf8CharCount(const char* text, int32_t length);
int32_t Utf8CharOffset(const char* text, int32_t length, int32_t n);
bool Utf8StartsUpper(const char* text, int32_t length);
int32_t Utf8LowerSimple(const char* text, int32_t length, char* out, int32_t capacity);

#endif  // ARCHIVEINDEX_FULLTEXT_WORD_CASE_H
