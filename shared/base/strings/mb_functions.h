// The free text functions of the multibyte text library (CXStr, CXSZList): buffer and text
// searches, editing, parsers, encodings, and the validators of IPv4 patterns, e-mail
// addresses, domain names and names.
//
// Interface: the *Mb functions and their companions below. With our single-byte ANSI code
// page (Windows-1252) a multibyte-aware routine behaves exactly as its CStr-library twin,
// so each one that has a twin forwards to it (str_search.h, str_edit.h, str_split.h,
// base64.h, url_encode.h, html_entities.h, hash_key.h): see there for the rules on null
// arguments, character sets (strchr membership) and ASCII-only case folding. The functions
// without a twin are implemented in mb_functions.cpp and address_checks.cpp.
//
// Security: the validators judge addresses, domain names and IPv4 patterns that arrive
// from the network and from settings; each reads no further than the count it is given
// (or a text's terminator) and reports the offending piece instead of trusting it.
#ifndef SHARED_BASE_STRINGS_MB_FUNCTIONS_H
#define SHARED_BASE_STRINGS_MB_FUNCTIONS_H

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "shared/base/hash/hash_key.h"
#include "shared/base/strings/base64.h"
#include "shared/base/strings/html_entities.h"
#include "shared/base/strings/str.h"
#include "shared/base/strings/str_edit.h"
#include "shared/base/strings/str_search.h"
#include "shared/base/strings/str_split.h"
#include "shared/base/strings/url_encode.h"

class CXSZList;

// --- Memory ------------------------------------------------------------------------------
inline void* MallocForwarder(size_t size) { return std::malloc(size); }
inline void* MemMoveForwarder(void* destination, const void* source, size_t count) {
  return std::memmove(destination, source, count);
}
// memcpy that answers count.
inline int32_t MemCopyReturnLength(void* destination, const void* source, int32_t count) {
  if (count > 0) std::memcpy(destination, source, static_cast<size_t>(count));
  return count;
}
inline void* MemFill(void* destination, int c, size_t count) {
  return std::memset(destination, c, count);
}
// 0 when the count bytes are equal, -1 when a sorts first, 1 otherwise (unsigned bytes).
int MemCompare(const void* a, const void* b, size_t count);

// --- Byte replacement, removal, trimming and case ---------------------------------------
inline int32_t MemReplaceByteRangeMb(int32_t count, char* buffer, int32_t above, int32_t below,
                                     char replacement) {
  return MemReplaceByteRange(count, buffer, above, below, replacement);
}
// Replaces every byte `from` by `to`; answers the buffer (null for a null buffer).
char* MemReplaceCharChecked(int32_t count, char* buffer, char from, char to);
inline int32_t MemReplaceAnyOfMb(int32_t count, char* buffer, const char* set, char c) {
  return MemReplaceAnyOf(count, buffer, set, c);
}
inline int32_t MemRemoveCharsMb(int32_t count, char* buffer, const char* set) {
  return MemRemoveChars(count, buffer, set);
}
// Members of set off both ends; the new length.
inline int32_t MemTrimCharsMb(int32_t count, char* buffer, const char* set) {
  return MemTrimChars(count, buffer, set);
}
inline int32_t MemTrimWhitespaceMb(int32_t count, char* buffer) {
  return MemTrimWhitespace(count, buffer);
}
inline int32_t MemToLower2(int32_t count, char* buffer) { return MemToLower(count, buffer); }
inline int32_t MemToUpper2(int32_t count, char* buffer) { return MemToUpper(count, buffer); }
// Upper-cases a first letter a-z; with lowerRest lower-cases the rest. The length.
inline int32_t StrCapitalizeMb(char* text, bool lowerRest) {
  return StrCapitalize(text, lowerRest);
}

// --- Byte searches ---------------------------------------------------------------------
inline char* MemChrNoCaseMb(const char* buffer, int32_t count, char c) {
  return MemChrNoCase(buffer, count, c);
}
inline char* MemChrNoCase2(const char* buffer, int32_t count, char c) {
  return MemChrNoCase(buffer, count, c);
}
inline char* StrChrNoCaseMb(const char* text, char c) { return StrChrNoCase(text, c); }
// The last c among the count bytes (never the byte behind them).
inline char* MemChrLastMb(const char* buffer, int32_t count, char c) {
  return MemChrLast(buffer, count, c);
}

// --- Pattern searches ------------------------------------------------------------------
inline char* MemFindMb(const char* buffer, int32_t count, const char* pattern,
                       int32_t patternLength) {
  return MemFind(buffer, count, pattern, patternLength);
}
inline char* MemFindLastMb(const char* buffer, int32_t count, const char* pattern,
                           int32_t patternLength) {
  return MemFindLast(buffer, count, pattern, patternLength);
}
inline char* MemFindNoCaseMb(const char* buffer, int32_t count, const char* pattern,
                             int32_t patternLength) {
  return MemFindNoCase(buffer, count, pattern, patternLength);
}
inline char* MemFindNoCaseMbForwarder(const char* buffer, int32_t count, const char* pattern,
                                      int32_t patternLength) {
  return MemFindNoCase(buffer, count, pattern, patternLength);
}
inline char* MemFindLastNoCaseMb(const char* buffer, int32_t count, const char* pattern,
                                 int32_t patternLength) {
  return MemFindLastNoCase(buffer, count, pattern, patternLength);
}
// Zero-terminated case-insensitive searches (strstr's contract); StrFindNoCaseMb compares
// the first patternLength bytes of pattern.
inline char* StrFindNoCase(const char* text, const char* pattern) {
  return StrFindNoCaseForwarder(text, pattern);
}
inline char* StrFindNoCaseForwarder2(const char* text, const char* pattern) {
  return StrFindNoCaseForwarder(text, pattern);
}
inline char* StrFindNoCaseMb(const char* text, const char* pattern, int32_t patternLength) {
  return StrFindNoCaseN(text, pattern, patternLength);
}
// Quick search; shifts is a 256-entry table from SundayShiftTable(NoCase) or null.
inline char* SundayFindWide(const char* text, int32_t count, const char* pattern,
                            int32_t patternLength, const int32_t* shifts) {
  return SundayFind(text, count, pattern, patternLength, shifts);
}
inline char* SundayFindWideNoCase(const char* text, int32_t count, const char* pattern,
                                  int32_t patternLength, const int32_t* shifts) {
  return SundayFindNoCase(text, count, pattern, patternLength, shifts);
}

// --- Counting -----------------------------------------------------------------------------
inline int32_t MemCountAnyOfMb(const char* buffer, int32_t count, const char* set,
                               int32_t maximum) {
  return MemCountAnyOf(buffer, count, set, maximum);
}
// Note the order: the pattern's length comes before the pattern.
inline int32_t MemCountOccurrencesMb(const char* buffer, int32_t count, int32_t patternLength,
                                     const char* pattern, int32_t maximum) {
  return MemCountOccurrences(buffer, count, pattern, patternLength, maximum);
}

// --- Text editing -----------------------------------------------------------------------
inline int32_t StrRemoveOccurrencesMb(char* text, int32_t count, const char* pattern) {
  return StrRemoveOccurrences(text, count, pattern);
}
inline int32_t StrCutAtAnyOfMb(char* text, const char* set, int32_t flags) {
  return StrCutAtAnyOf(text, set, flags);
}
inline char* StrFindLastAnyOfMb(const char* text, const char* set) {
  return StrFindLastAnyOf(text, set);
}
inline char* StrTokRMb(char* text, const char* delimiters, char** context) {
  return StrTokR(text, delimiters, context);
}
inline int32_t StrCollapseWhitespaceMb(char* text) { return StrCollapseWhitespace(text); }
inline int32_t StrCollapseCharsMb(char* text, const char* set, char c) {
  return StrCollapseChars(text, set, c);
}
inline int32_t StrQuoteEscapeAllocMb(int32_t count, char** text) {
  return StrQuoteEscapeAlloc(count, text);
}
inline int32_t StrUnquoteUnescapeMb(int32_t count, char* buffer) {
  return StrUnquoteUnescape(count, buffer);
}
inline int32_t PathRemoveDotSegmentsMb(char* path) { return PathRemoveDotSegments(path); }

// --- Cursors ------------------------------------------------------------------------------
// Past the first count bytes of prefix, ignoring case, once or while they repeat.
inline char* StrSkipPrefixMb(const char** cursor, int32_t count, const char* prefix,
                             bool repeat) {
  return StrSkipPrefixNoCase(cursor, count, prefix, repeat);
}
inline char* StrSkipCharsMb(const char** cursor, const char* set) {
  return StrSkipChars(cursor, set);
}
inline char* StrSkipToDelimiterOutsideQuotesMb(const char** cursor, const char* delimiters,
                                               const char* quotes) {
  return StrSkipToDelimiterOutsideQuotes(cursor, delimiters, quotes);
}

// --- Parsers, extensions, classes -------------------------------------------------------
inline char* StrDupExtensionMb(const char* name) { return StrDupExtension(name); }
inline bool ParseBoolMb(const char* text) { return ParseBool(text); }
inline int32_t StrCharClassesMb(const char* text) { return StrCharClasses(text); }
// Optional '-', then decimal digits among which ',' is skipped; stops at any other byte;
// 0 for null or empty. Saturates at the type's limits.
inline int32_t ParseIntMb(const char* text) { return ParseIntWithCommas(text); }
inline long ParseLongMb(const char* text) { return ParseLongWithCommas(text); }
// Up to 8 hexadecimal digits of either case.
inline uint32_t ParseHex32Mb(const char* text) { return ParseHex32(text); }
// True when count > 0, the first count bytes of a and b are equal ignoring ASCII case, and
// a continues with c or ends there.
bool StrMatchesPrefixThen(const char* a, const char* b, int32_t count, char c);
// Compares dotted numbers ("1.2.10") part by part: (number of b) - (number of a) at the
// first difference; when the shared parts are equal the text with more parts is greater
// (positive when b has more); 0 when equal. Null reads as "".
int32_t CompareDottedNumbers(const char* a, const char* b);

// --- Wildcards, entities, encodings ---------------------------------------------------------
inline bool WildcardMatchMb(const char* pattern, const char* text, bool caseSensitive) {
  return WildcardMatch(pattern, text, caseSensitive);
}
inline bool WildcardMatchRecursiveMb(const char* pattern, const char* text, bool caseSensitive) {
  return WildcardMatchRecursive(pattern, text, caseSensitive);
}
inline bool WildcardMatchAllMb(const char* pattern, const char* text, bool caseSensitive) {
  return WildcardMatchAll(pattern, text, caseSensitive);
}
inline int32_t HtmlDecodeLatinEntitiesMb(int32_t count, char* buffer,
                                         const unsigned char* table) {
  return HtmlDecodeLatinEntities(count, buffer, table);
}
inline int32_t Base64EncodeLinesMb(const char* bytes, int32_t count, char** output, bool crlf) {
  return Base64EncodeLines(bytes, count, output, crlf);
}
inline int32_t Base64DecodeAllocMb(const char* text, char** output) {
  return Base64DecodeAlloc(text, output);
}
inline int32_t Base64DecodeExMb(const char* text, char** output, int32_t* stopPosition) {
  return Base64DecodeEx(text, output, stopPosition);
}
inline char* UrlEncodeAllocMb(int32_t count, const char* bytes) {
  return UrlEncodeAlloc(count, bytes);
}
// Note the order: buffer first, then its length.
inline int32_t UrlDecodeBytesMb(char* buffer, int32_t count, bool plusAsSpace) {
  return UrlDecodeBytes(count, buffer, plusAsSpace);
}

// --- Formatting -----------------------------------------------------------------------------
inline int StrVFormatMb(char* destination, size_t size, const char* format, va_list arguments)
    QZV_PRINTF_FORMAT(3, 0);
inline int StrVFormatMb(char* destination, size_t size, const char* format, va_list arguments) {
  return StrVFormat(destination, size, format, arguments);
}

// --- Splitting ------------------------------------------------------------------------------
// Adds every non-empty piece between occurrences of separator (exact), the last one
// included, to list; false for a null or empty text or separator, a null list, or when
// memory ran out.
bool SplitStringIntoMb(const char* text, const char* separator, CXSZList* list);

// --- Address and name validation ------------------------------------------------------------
// Verdicts: 0 valid; 1 empty or (IPv4) invalid; 2 (IPv4) more than four parts, (address)
// invalid domain; 3 invalid. On a fault *position and *length (each optional) receive the
// offset and length of the offending piece.

// Checks one IPv4-pattern part at *cursor and leaves *cursor at its end (the '.' or the
// terminator): every byte must belong to allowed (which holds the digits and any of '*'
// and '-' the caller accepts); a lone '*' matches; otherwise each number (a '-' starts the
// next one and must follow a digit) must lie in 0 to 255.
bool IPv4PatternPartMatches(const char** cursor, const char* allowed);
// 0 for exactly four good parts; 1 for a bad part (reported) or fewer than four parts
// (the whole text reported); 2 for more than four parts.
int32_t IPv4PatternMatch(const char* text, const char* allowed, int32_t* position,
                         int32_t* length);
// The domain of an address: 1 when empty; "[...]" must be 9 to 17 bytes long (else 3,
// position 1) and holds an IPv4 pattern (its verdict, the position counted from the
// '['); anything else goes to CheckDomainName.
int32_t CheckEmailDomainLiteral(int32_t count, const char* domain, const char* allowed,
                                int32_t* position, int32_t* length);
// 0 or 3: 1 to 255 bytes, each an ASCII letter or digit, one of ".-_" or in allowed, and
// no label of 64 bytes or more.
int32_t CheckDomainName(int32_t count, const char* name, const char* allowed,
                        int32_t* position, int32_t* length);
// A whole address "local@domain": 1 when empty; 3 for a bad local-part byte or no '@';
// 2 when the domain is invalid (its position counted from the address start); else 0. A
// local part in double quotes may hold any byte but must end with its quote.
int32_t CheckEmailLocalPart(int32_t count, const char* address, const char* allowed,
                            int32_t* position, int32_t* length);
// 0 or 3: 1 to 255 bytes, each an ASCII letter or digit, one of \ / " _ - . or in allowed.
int32_t CheckNameCharacters(int32_t count, const char* name, const char* allowed,
                            int32_t* position, int32_t* length);

#endif  // SHARED_BASE_STRINGS_MB_FUNCTIONS_H
