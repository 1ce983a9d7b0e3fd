// Byte and pattern searches, wildcard matching, counting and small text parsers.
//
// Interface: free functions over counted buffers (pointer and length) or zero-terminated
// texts; CStr's search members forward to them. Every match result is a pointer into the
// searched bytes, or null.
//
// "Ignoring case" means ASCII-only folding (A-Z/a-z); bytes from 0x80 up compare exactly.
// A byte belongs to a character set when strchr finds it there, so a zero byte belongs to
// every set. Null buffers, texts and patterns find nothing; an empty pattern is found
// nowhere in a counted buffer (the Mem* and Sunday* searches) and at the start of a
// zero-terminated text (StrFindNoCase*, as strstr does); the filler-skipping searches find
// an empty phrase nowhere.
//
// Implemented in str_search.cpp (searches, counting), wildcard_match.cpp and
// text_parsers.cpp (parsers, heap copies, cursors).
#ifndef SHARED_BASE_STRINGS_STR_SEARCH_H
#define SHARED_BASE_STRINGS_STR_SEARCH_H

#include <cstdint>

// --- Byte searches -----------------------------------------------------------------
char* MemChr(const char* buffer, int32_t count, char c);
char* MemChrLast(const char* buffer, int32_t count, char c);
char* MemChrNoCase(const char* buffer, int32_t count, char c);
char* StrChrNoCase(const char* text, char c);
char* StrFindLastChar(const char* text, char c);

// --- Pattern searches --------------------------------------------------------------
char* MemFind(const char* buffer, int32_t count, const char* pattern, int32_t patternLength);
char* MemFindNoCase(const char* buffer, int32_t count, const char* pattern,
                    int32_t patternLength);
char* StrFindNoCaseN(const char* text, const char* pattern, int32_t patternLength);
char* StrFindNoCaseForwarder(const char* text, const char* pattern);
// strstr, except that an empty text has no position (not even for an empty pattern).
char* StrFind(const char* text, const char* pattern);
char* MemFindLast(const char* buffer, int32_t count, const char* pattern, int32_t patternLength);
char* MemFindLastNoCase(const char* buffer, int32_t count, const char* pattern,
                        int32_t patternLength);

// Quick search (Sunday): `table` is a 256-entry shift table made for this pattern by the
// matching SundayShiftTable function (so it can serve many searches); a null table is
// built here.
void SundayShiftTable(const char* pattern, int32_t patternLength, int32_t* table);
void SundayShiftTableNoCase(const char* pattern, int32_t patternLength, int32_t* table);
char* SundayFind(const char* buffer, int32_t count, const char* pattern, int32_t patternLength,
                 const int32_t* table);
char* SundayFindNoCase(const char* buffer, int32_t count, const char* pattern,
                       int32_t patternLength, const int32_t* table);

// A hit counts when a delimiter byte, a zero byte or the buffer's edge lies on each side.
char* MemFindWord(const char* buffer, int32_t count, const char* word, int32_t wordLength,
                  bool caseSensitive, const char* delimiters);
char* StrFindIgnoringChars(const char* text, const char* phrase, const char* ignoreSet);
char* StrFindIgnoringCharsChecked(const char* text, const char* phrase, const char* ignoreSet);
char* StrFindTrimmedIgnoringChars(const char* text, const char* phrase, const char* ignoreSet);
char* FindHeaderBodySeparator(const char* buffer, int32_t count);

// --- Counting and classification ---------------------------------------------------
int32_t MemCountAnyOf(const char* buffer, int32_t count, const char* set, int32_t maximum);
int32_t StrCountAnyOf(const char* text, const char* set, int32_t maximum);
int32_t MemCountOccurrences(const char* buffer, int32_t count, const char* pattern,
                            int32_t patternLength, int32_t maximum);
bool StrHasDigit(const char* text);
// Bit 1: an ASCII letter occurs, bit 2: a digit, bit 4: any other byte.
int32_t StrCharClasses(const char* text);
bool IsAsciiAlnum(int c);
bool IsAsciiAlpha(int c);
int32_t StrCommonPrefixLength(const char* a, const char* b);
int32_t StrCommonPrefixLengthNoCase(const char* a, const char* b);

// --- Wildcard matching ("*" any run, "?" one byte) ---------------------------------
// In a pattern that holds a "?", "**" and "*?" stand for a literal "*" and "?". Matching
// takes at most pattern length x text length steps and constant stack.
bool WildcardMatch(const char* pattern, const char* text, bool caseSensitive);
bool WildcardMatchRecursive(const char* pattern, const char* text, bool caseSensitive);
bool WildcardMatchAll(const char* pattern, const char* text, bool caseSensitive);
bool WildcardMatchAny(const char* patterns, const char* text, const char* delimiters,
                      bool caseSensitive);

// --- Parsers -----------------------------------------------------------------------
bool ParseBool(const char* text);
uint32_t ParseHex32(const char* text);
int32_t ParseIntWithCommas(const char* text);
long ParseLongWithCommas(const char* text);
int32_t ParseFirstNumber(const char* text);
// A malloc'ed copy of the extension (after the last '.', a '#' ending the name) when it is
// at most 7 bytes long; null otherwise. The caller frees it.
char* StrDupExtension(const char* name);
// A malloc'ed copy of the text; null for a null text or when memory runs out.
char* StrDup(const char* text);
// `owned` (malloc'ed, or null) with `text` appended, reallocated: the answer replaces
// `owned`. A null `owned` gives a copy of `text`; a null `text` gives `owned` back. When
// memory runs out the answer is null and `owned` is left as it was, still the caller's.
char* StrDupAppend(char* owned, const char* text);

// --- Text cursors: move *cursor and return the new position -------------------------
char* StrSkipChars(const char** cursor, const char* set);
char* StrSkipPrefix(const char** cursor, int32_t count, const char* prefix, bool repeat);
char* StrSkipPrefixNoCase(const char** cursor, int32_t count, const char* prefix, bool repeat);
char* StrSkipToDelimiterOutsideQuotes(const char** cursor, const char* delimiters,
                                      const char* quotes);
char* StrSkipBracketed(const char** cursor, char open, char close);

#endif  // SHARED_BASE_STRINGS_STR_SEARCH_H
