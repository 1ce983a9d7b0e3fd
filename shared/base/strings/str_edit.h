// In-place editing of byte buffers: case changes, byte and text replacement, removal,
// trimming and collapsing, cutting, dot-segment removal, quoting with backslash escapes,
// visual reversal of right-to-left text, and a few byte classifiers.
//
// Interface: free functions over a counted buffer (count, buffer) or a zero-terminated
// text. They change the bytes in place and answer the new length; none of them ever
// writes past the bytes it was given: a counted buffer gets a terminating zero behind
// its new length only when it shrank, a text keeps its own terminator. CStr's editing
// members (str.h) apply them to a string. Implemented in str_edit.cpp (case, bytes,
// cutting, classifiers), str_replace.cpp, str_remove.cpp, str_trim.cpp,
// str_path_join.cpp, str_quote_escape.cpp and str_bidi.cpp.
//
// Character sets are zero-terminated texts and a byte belongs to a set when strchr finds
// it there, so a zero byte inside a counted buffer belongs to every set; a null set holds
// nothing. "Ignoring case" and case changes fold ASCII letters only (the code page is
// Windows-1252, whose upper half the C locale leaves alone). Null buffers and texts are
// left alone and answer 0; negative counts count as 0.
//
// Security: these routines see header values, paths and bodies from the network; every
// one is bounded by the count or the terminator it is given. PathRemoveDotSegments
// normalises, it does not confine: see its comment.
#ifndef SHARED_BASE_STRINGS_STR_EDIT_H
#define SHARED_BASE_STRINGS_STR_EDIT_H

#include <cstdint>
#include <cstring>

#include "shared/base/strings/char_set.h"
#include "shared/base/strings/str.h"

// TAB, LF, CR and space.
bool IsSpaceChar(char c);

// --- Case (ASCII letters only; each answers the length) -----------------------------
int32_t MemToLower(int32_t count, char* buffer);
int32_t MemToUpper(int32_t count, char* buffer);
int32_t StrToLower(char* text);
int32_t StrToUpper(char* text);
// Upper-cases the first byte when it is a-z; with lowerRest lower-cases the rest.
int32_t StrCapitalize(char* text, bool lowerRest);
// Every byte from 0x80 up becomes 0x7F.
int32_t StrClampHighBytes(char* text);

// --- Byte replacement over count bytes (each answers the count) ---------------------
int32_t MemReplaceChar(int32_t count, char* buffer, char from, char to);
int32_t MemReplaceAnyOf(int32_t count, char* buffer, const char* set, char to);
// Every byte b (unsigned) with (low == -1 or b > low) and (high == -1 or b < high).
int32_t MemReplaceByteRange(int32_t count, char* buffer, int32_t low, int32_t high, char to);

// --- Text replacement -----------------------------------------------------------------
// strstr with the signature of CStr::SearchRoutine.
char* StrFindExact(const char* text, const char* pattern);

// The replace-all engine over a heap buffer (malloc'ed, zero-terminated at *length,
// *capacity bytes). Every occurrence of oldText (zero-terminated, oldLength bytes, found
// by `search` in the zero-terminated content) is replaced by the newLength bytes of
// newText; the search goes on behind each replaced occurrence, so a replacement is never
// searched again. A shorter or equal replacement works in place; for a longer one the
// block is first grown (realloc) to the size the result needs when it is too small.
// Answers the number of replacements; 0 with nothing changed for a null buffer, an
// empty oldText, or when the block cannot grow.
int32_t StrReplaceAllInBuffer(int32_t* length, char** buffer, int32_t* capacity,
                              int32_t oldLength, const char* oldText, int32_t newLength,
                              const char* newText, CStr::SearchRoutine search);

// --- Removal (each answers the new length) -------------------------------------------
int32_t MemRemoveChars(int32_t count, char* buffer, const char* set);
// At every occurrence of pattern (strstr) removes `count` bytes (at most up to the
// terminator); the next search starts one byte behind the occurrence.
int32_t StrRemoveOccurrences(char* text, int32_t count, const char* pattern);
// Each backspace (0x08) after the first byte removes itself and the byte kept before it.
int32_t MemApplyBackspaces(int32_t count, char* buffer);
// Cuts the first of the `count` suffixes (in list order, lengths[i] bytes each) that
// ends the text ignoring case, when at least two bytes stay before it.
int32_t StrRemoveSuffixNoCase(int32_t length, char* text, int32_t count,
                              const int32_t* lengths, const char* const* suffixes);

// --- Trimming and collapsing (each answers the new length) ---------------------------
// White space off both ends, the rest moved to the front.
int32_t MemTrimWhitespace(int32_t count, char* buffer);
// Members of set off both ends; a buffer that begins with a zero byte is left alone.
int32_t MemTrimChars(int32_t count, char* buffer, const char* set);
// Leading white space goes; every other run of white space becomes one space, or line
// breaks (LF) when it holds any: at most two, CR LF counting as one.
int32_t StrCollapseWhitespace(char* text);
// Every run of members of set, at the ends too, becomes the one byte c.
int32_t StrCollapseChars(char* text, const char* set, char c);
// Every run of members of set becomes "?" when one byte long, else "*".
int32_t MemCollapseToWildcards(int32_t count, char* buffer, const char* set);

// --- Cutting ---------------------------------------------------------------------------
// StrCutAtAnyOf flags: cut at the last member instead of the first; cut at the member
// instead of just behind it.
constexpr int32_t kCutAtLastMember = 1;
constexpr int32_t kCutBeforeMember = 2;
// Cuts the text behind (or at) its first (or last) member of set; the new length.
int32_t StrCutAtAnyOf(char* text, const char* set, int32_t flags);
// Cuts the text at its first member of set (the member removed); the new length.
int32_t StrCutAtAnyOf2(char* text, const char* set);
// The last byte of text that belongs to set, or null.
char* StrFindLastAnyOf(const char* text, const char* set);

// --- Paths -------------------------------------------------------------------------------
// Removes "./" segments (at the start or behind a '/'), then every "<segment>/../"
// together (a first segment without a slash; "/../" at the very start becomes "/"). A
// ".." segment is never taken away by a following "/../", so a path that climbs above
// its start keeps its leading "../". Answers the new length.
// This is a normaliser, not a guard: the result may still begin with "../", and nothing
// here knows about a root. Callers that must keep a path inside a folder canonicalise
// the joined path and compare it with the folder.
int32_t PathRemoveDotSegments(char* path);

// --- Quoting with backslash escapes ----------------------------------------------------
// When the count bytes of *text (malloc'ed) hold CR, LF, TAB, '"' or a backslash:
// reallocates *text to 2 * count + 16 bytes and rewrites it in double quotes, those
// bytes escaped as \r \n \t \" and a doubled backslash; answers the new length.
// Otherwise answers count and leaves *text alone. A text that already begins and ends
// with a quote is escaped like any other, so that unquoting gives it back unchanged.
// -1 (text untouched) when the block cannot grow.
int32_t StrQuoteEscapeAlloc(int32_t count, char** text);
// When the buffer holds at least 2 bytes and begins and ends with '"': removes every
// unescaped '"', turns \n \r \t into LF CR TAB and \x into x. Answers the new length,
// or count when the buffer is not quoted.
int32_t StrUnquoteUnescape(int32_t count, char* buffer);

// --- Right-to-left text --------------------------------------------------------------
// LF, CR, space and ! " ' ( ) , - . / : ; = { }
bool IsWordBreakChar(char c);
// Bytes from 0x80 up break; other bytes that are no word-break byte do not; a word-break
// byte does not break between two neighbours that are each a digit, an ASCII letter or
// a word-break byte other than '"'.
bool IsBidiBreak(char c, char before, char after);
// Reverses the text for right-to-left display: runs of non-break bytes keep their
// order, break bytes are reversed one by one with ( ) and { } swapped. The length.
int32_t StrReverseVisual(char* text);

// --- Small routines ----------------------------------------------------------------------
// Copies count bytes; from the first zero byte of the source on, the destination is
// zero-filled up to count instead.
void MemCopyZeroFill(char* destination, const char* source, int32_t count);
// 1 for a byte below 0x80; for a UTF-8 lead byte (2 to 6 bytes announced) the announced
// length when that many bytes follow that are all continuation bytes; else 0.
int32_t Utf8SequenceLength(const char* text);

#endif  // SHARED_BASE_STRINGS_STR_EDIT_H
