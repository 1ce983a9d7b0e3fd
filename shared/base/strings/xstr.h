// CXStr: the string of the multibyte text library, the type of paths, SQL text, record
// names and much of the storage layer; CXSZList (shared/base/lists/xsz_list.h) is its list
// and mb_functions.h holds the library's free text functions.
//
// Interface: construction (empty, with a capacity, from text, bytes, an adopted heap text,
// another CXStr or a CWideStr), assignment and ownership transfer, growth, appends and
// number formatting, cutting and in-place editing, comparison and lookup, tokenising and
// splitting into CXSZLists.
//
// The library's character searches and comparisons honour the ANSI code page. Ours is
// Windows-1252, a single-byte code page, so each of them is exactly its CStr-library twin,
// and CXStr is built on CStr's code: it derives from CStr privately, re-exports the members
// that behave the same with using-declarations and defines its own members where the two
// differ (AppendWithSeparator on an empty string, the argument order of ReplaceRange, the
// capacities of SetBytes and Take, Compare, the cutting members, ...). The base is private
// so that a CXStr is never passed where a CStr is expected: members of the same name do
// not always mean the same.
//
// Invariants (those of CBinStr, str.h): no buffer means data null, length 0, capacity 0
// and reads see ""; with a buffer data[length] == 0 after every operation; buffers come
// from the C heap (malloc/realloc/free) because they are handed to and taken from C texts
// and list slots.
//
// Failures: an append that cannot grow the buffer is dropped and the old length answered;
// SetBytes, Assign, Prepend, PrependBytes and ReplaceRange leave the string as it was when
// the buffer cannot grow. Nothing throws.
#ifndef SHARED_BASE_STRINGS_XSTR_H
#define SHARED_BASE_STRINGS_XSTR_H

#include <cstdarg>
#include <cstdint>
#include <memory>

#include "shared/base/strings/str.h"

class CWideStr;
class CXSZList;

class CXStr : private CStr {
 public:
  // A zero-terminated search with strstr's contract (StrFindExact, StrFindNoCaseForwarder2).
  using SearchRoutine = CStr::SearchRoutine;

  // --- Construction ------------------------------------------------------------------
  CXStr() = default;
  // CXStrWithCapacity: empty, with a buffer of `capacity` bytes (none for capacity <= 0).
  explicit CXStr(int32_t capacity);
  // CXStrFromBytes: a copy of `count` bytes, terminated (capacity count+1); null bytes
  // give the empty string without buffer.
  CXStr(int32_t count, const void* bytes);
  // CXStrFromText: a copy (capacity length+1, also for ""); null gives no buffer.
  explicit CXStr(const char* text);
  // CXStrAdopting: takes the malloc'ed *text (capacity length+1) and clears *text; a null
  // pointer or text gives the empty string.
  explicit CXStr(char** text);
  // CXStrCopy: a copy of other's bytes (capacity other.length+1).
  CXStr(const CXStr& other);
  CXStr(CXStr&& other) noexcept;
  // CXStrFromWide: SetText of the text's ANSI form (which the CWideStr converts anew).
  explicit CXStr(CWideStr& wide);
  CXStr& operator=(const CXStr& other);
  CXStr& operator=(CXStr&& other) noexcept;
  ~CXStr() override = default;

  // --- Reading -----------------------------------------------------------------------
  using CBinStr::GetCapacity;
  using CBinStr::GetData;  // the buffer pointer, null when there is none
  using CBinStr::GetLength;
  using CStr::GetTextOrEmpty;  // the text, "" when there is no buffer
  using CStr::IsNotEmpty;
  using CStr::LastChar;  // the last byte, 0 for an empty string
  char* Data() const { return data; }
  // Answers the data and sets *textLength (when given) to the length; when count >= 0 and
  // buffer is given, also copies at most min(count, length) bytes of the text into buffer
  // (which needs count+1 bytes) and terminates it.
  char* GetData(int32_t* textLength, int32_t count, char* buffer) const;

  // --- Assignment and ownership transfer -------------------------------------------------
  // count > 0 and bytes given: the content becomes the bytes (which may lie in this
  // string), growing the buffer to exactly count+1 bytes when it is smaller. Otherwise the
  // string is emptied, its buffer kept. Answers the data.
  char* SetBytes(int32_t count, const void* bytes);
  // SetBytes of the text; null empties.
  char* SetText(const char* text);
  // A copy of other's content; an empty other empties this string.
  void Assign(const CXStr& other);
  // Frees the buffer and takes the malloc'ed *text (capacity length+1), clearing *text; a
  // null pointer or text empties the string instead. Answers the data.
  char* Adopt(char** text);
  // Adopt of the pointer itself; null empties.
  char* AdoptText(char* text);
  // Frees the buffer and takes *text with capacity = length = strlen (the terminator lies
  // behind the counted capacity); clears *text. Answers the data.
  using CStr::AdoptBuffer;
  // When other holds text: frees this buffer and takes other's (capacity other.length+1),
  // leaving other without buffer. Otherwise empties this string.
  void Take(CXStr& other);
  // Length 0, first byte zeroed, buffer kept.
  using CStr::Empty;

  // --- Capacity ------------------------------------------------------------------------
  // Grows the buffer to exactly `size` bytes when size > 0 and larger than the capacity
  // (allocating when there is none); on failure the old buffer stays. Answers the capacity.
  int32_t Reserve2(int32_t size);
  // When capacity < count+4: Reserve2(count+16); with zeroFill clears the bytes from the
  // length to the capacity.
  using CStr::Reserve;

  // --- Appending (each answers the new length unless said otherwise) ------------------------
  // Growth: when length + n > capacity - 4 the capacity becomes capacity + max(2n,
  // min(capacity, 2 MB)) + 8; an append that still does not fit is dropped.
  using CStr::AppendBytes;
  int32_t Append(const char* text);  // null appends nothing
  int32_t AppendStr(const CXStr& other);
  using CStr::AppendChar;
  // Grows to exactly length+n+1 bytes, moves the text up and copies the bytes in front.
  using CStr::PrependBytes;
  int32_t Prepend(const char* text);
  // Joins with exactly one separator between the string and part: a leading separator
  // of part is dropped when the string ends with one, a separator is written when
  // neither has one. On an empty string no separator is written and part's leading
  // separator is dropped. With endWithSeparator, ends with a separator. A null part or a
  // count <= 0 does nothing at all.
  int32_t AppendWithSeparator(int32_t count, const char* part, bool endWithSeparator,
                              char separator);
  // Upper-case hexadecimal without leading zeros; 0 appends nothing.
  using CStr::AppendHex;
  using CStr::AppendHex64;
  using CStr::AppendInt64;
  using CStr::AppendLong;
  using CStr::AppendUInt64;
  // Appends the decimal form; answers the data.
  char* AppendInt(int32_t value);

  // --- Formatting (StrVFormatMb) --------------------------------------------------------
  // Format replaces the content (first guess 2*strlen(format)+256 bytes, then exactly the
  // needed size + 4); FormatV the same without the first guess; AppendFormat appends.
  using CStr::AppendFormat;
  using CStr::Format;
  using CStr::FormatV;
  // Sizes as "1,536MB", "512KB", "1KB": bytes counts units of `divisor` bytes (1 for
  // bytes, 1024 for kilobytes); unit is "KB", "MB" or "GB" (any other text counts as KB).
  // SetSizeInUnits empties the string first. Both answer the new length.
  int32_t AppendSizeInUnits(int64_t bytes, const char* unit, int32_t divisor);
  int32_t SetSizeInUnits(int64_t bytes, const char* unit, int32_t divisor);

  // --- Cutting (within the zero-terminated text) --------------------------------------------
  // Cut at the last c (c and the rest removed); false when the text holds none.
  bool TruncateAtLastChar(char c);
  // Cut at the last / first character of the text that belongs to set (removed with the
  // rest); false when there is none.
  bool CutAtLastAnyOf(const char* set);
  bool CutAtFirstAnyOf(const char* set);
  // As CutAtLastAnyOf (turns a file path into its folder); answers the new length.
  int32_t TruncateAtLastAnyOf(const char* set);
  // Keeps the text from `position` (a pointer into this string) on, moved to the front; a
  // position at or before the start changes nothing, one at or past the end empties the
  // string. Answers the new length.
  int32_t TruncateAtPtr(const char* position);
  // Separators made '/', then one trailing '/' (an empty text becomes "/"); the member
  // form of the path function of the same name (shared/base/files/file_paths.h).
  void EnsureTrailingBackslash();
  // Repeatedly cuts at the last separator that is neither the first byte nor the second
  // of two separators; true when something was cut ("x://h/a/b" becomes "x://h").
  using CStr::TruncateToRoot;
  // A part that begins with the separator first truncates to the root and is appended
  // whole; any other part is joined with AppendWithSeparator. Answers the new length.
  int32_t AppendPath(const char* part, char separator);
  // Keeps the text behind the last c that has more text behind it (moved to the front),
  // then cuts a trailing c: "a/b/c/" becomes "c". False (nothing changed) when there is
  // no such c.
  bool KeepAfterLastChar(char c);
  // When position <= length keeps min(length - position, count) bytes from position.
  using CStr::KeepMid;

  // --- Editing ---------------------------------------------------------------------------
  // Replaces `count` bytes at position by newCount bytes (growing when needed); the new
  // length.
  int32_t ReplaceRange(int32_t position, int32_t count, int32_t newCount, const void* bytes);
  // Removes the leading characters that belong to set; the new length.
  int32_t TrimLeftChars(const char* set);
  // Removes the case-insensitive count-byte prefix once or while it repeats; how often.
  using CStr::StripPrefixNoCase;
  // White space (TAB, LF, CR, space) off both ends; the new length.
  using CStr::Trim;
  // PathRemoveDotSegmentsMb on the text ("a/b/../c" becomes "a/c"); the new length.
  int32_t CollapseDotSegments();
  // memcmp of the last count bytes with bytes; -1 when the string is shorter than count
  // (a string without buffer is ""); a null bytes pointer answers 1 (0 when the string has
  // no buffer either).
  int CompareSuffix(int32_t count, const void* bytes) const;
  // Removes every case-insensitive occurrence of the count-byte pattern; the new length.
  using CStr::RemoveAllNoCase;
  // Replaces every occurrence of `from` (exact) by `to`; answers how many. The search
  // goes on behind each replaced occurrence, so replaced text is never searched again.
  using CStr::ReplaceAll;
  // The same with counted texts and a caller's search routine (StrFindExact when null).
  int32_t ReplaceAllBytes(int32_t fromLength, const char* from, int32_t toLength,
                          const char* to, SearchRoutine search);
  using CStr::RemoveBracketed;
  using CStr::RemoveSections;
  using CStr::SanitizeFileName;
  // With text: the string becomes text, in double quotes when it holds a space. Without:
  // the content is put in double quotes when it holds a space. The new length.
  int32_t QuoteIfSpaces(const char* text = nullptr);
  // In double quotes with CR, LF, TAB, '"' and '\' escaped when it holds any of them.
  using CStr::QuoteEscape;
  // In place: base64 (lines of 68 characters, CR LF behind each with crlf), its decoding,
  // and "%XX" for every byte that is not an ASCII letter or digit. The new length.
  using CStr::Base64Encode;
  int32_t Base64Decode();
  using CStr::UrlEncode;

  // --- Comparison and lookup --------------------------------------------------------------
  // strcmp(text, string): text first. A string without buffer reads as ""; a null text
  // sorts before any string (0 against a string without buffer).
  int Compare(const char* text) const;
  // The same ignoring ASCII case; a null text equals only a string without buffer.
  int CompareNoCase(const char* text) const;
  // Equal, or one of the two has exactly one extra final trailer byte; false when either
  // is empty.
  using CStr::EqualsWithOptionalTrailer;
  // Walk both texts skipping decimal digits / every byte that is no ASCII letter and
  // compare the rest upper-cased: 0 when equal, -1 when both texts are empty, else (text
  // byte - string byte) at the first difference.
  int CompareIgnoringDigits(const char* text) const;
  int CompareLettersOnly(const char* text) const;
  // Finds text; out receives the section around it, from behind the previous delimiter
  // (or the start) to before the next delimiter at or behind the match + count (or the
  // end). False (out unchanged) when text does not occur.
  bool GetSectionContaining(int32_t count, const char* text, const char* delimiters,
                            CXStr& out) const;
  // GetSectionContaining with CR and LF as delimiters.
  bool GetLineContaining(int32_t count, const char* text, CXStr& out) const;
  // The first (last) occurrence of text in the content, or null.
  using CStr::FindText;
  char* FindLast(const char* text) const;
  // Index of the first word equal to the string ignoring case; 0 when none.
  using CStr::IndexInWordList;
  // "All": 0xFFFFFF, "None": 0; otherwise bit i+1 for every word i that equals one of the
  // pieces between the bytes +,.-_|& ;:()" (ignoring case).
  using CStr::ParseWordFlags;

  // --- Splitting ------------------------------------------------------------------------
  // A new list of the given capacity filled by TokenizeInto; null for an empty string, no
  // delimiters, or when memory runs out.
  std::unique_ptr<CXSZList> Tokenize(const char* delimiters, int32_t capacity,
                                     const char* quotes, bool stripQuotes, bool sameQuoteOnly,
                                     bool keepEmpty) const;
  // Cuts the text at every delimiter byte outside quoted runs and appends the pieces to
  // list with AddCopy (empty ones only with keepEmpty). A quote byte opens a run that the
  // next unescaped quote byte (with sameQuoteOnly: the same byte) closes. With quotes and
  // stripQuotes, a piece in double quotes is unquoted (StrUnquoteUnescapeMb). Answers the
  // number of pieces added; 0 for an empty string, no delimiters or no list; -1 when
  // memory ran out (the pieces added before stay).
  int32_t TokenizeInto(CXSZList* list, const char* delimiters, const char* quotes,
                       bool stripQuotes, bool sameQuoteOnly, bool keepEmpty) const;
  // A new list of the pieces between occurrences of separator: empty inner pieces are
  // kept, an empty last piece is not. Null for an empty string or separator, or when
  // memory runs out.
  std::unique_ptr<CXSZList> SplitByString(const char* separator, int32_t capacity) const;
};

#endif  // SHARED_BASE_STRINGS_XSTR_H
