// CStr: the system's length-counted, binary-safe byte string.
//
// Interface: CBinStr holds the storage (length, capacity, heap buffer); CStr carries the
// operations and is the string type of every interface in the system.
//
// Invariants:
//   - no buffer: data == nullptr, length == 0, capacity == 0;
//   - with a buffer: data[length] == 0 after every operation, so the data is always a
//     valid zero-terminated text (embedded zero bytes are allowed; length counts);
//   - capacity never exceeds the block; it is the size asked of the allocator, except
//     after an ownership transfer, which records the text's length there;
//   - buffers come from the C heap (malloc/realloc/free) because ownership crosses into
//     and out of the string: it adopts strdup'ed or malloc'ed blocks and hands out
//     malloc'ed copies that the receiver frees with free();
//   - lengths are 32-bit signed; an append that would pass INT32_MAX is dropped like a
//     failed reallocation and never wraps.
//
// Failures are reported by results: an append that cannot grow the buffer drops its
// bytes and returns the old length; the old buffer is never lost.
#ifndef SHARED_BASE_STRINGS_STR_H
#define SHARED_BASE_STRINGS_STR_H

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "shared/base/time/time_value.h"

#define QZV_PRINTF_FORMAT(formatIndex, firstArgument) \
  __attribute__((format(printf, formatIndex, firstArgument)))

class CBinStr {
 public:
  CBinStr() = default;
  // CBinStrWithCapacity: length 0, a buffer of `capacity` bytes whose first byte is zero.
  explicit CBinStr(int32_t capacity);
  // CBinStrFromBytes: a copy of `count` bytes in a buffer of count+1 bytes; count 0 still
  // allocates one byte.
  CBinStr(int32_t count, const void* bytes);
  // CBinStrFromText: null or empty text gives no buffer; otherwise a copy, capacity strlen+1.
  explicit CBinStr(const char* text);
  // CBinStrAdopting: takes the malloc'ed zero-terminated *text as its own and clears *text.
  explicit CBinStr(char** text);
  // CBinStrCopy: copies other's bytes into a buffer of other.length+1 bytes.
  CBinStr(const CBinStr& other);
  CBinStr(CBinStr&& other) noexcept;
  CBinStr& operator=(const CBinStr& other);
  CBinStr& operator=(CBinStr&& other) noexcept;
  virtual ~CBinStr();

  int32_t GetLength() const { return length; }
  int32_t GetCapacity() const { return capacity; }
  // May be null: a string without buffer has no data.
  char* GetData() const { return data; }

 protected:
  // Reallocates the block to exactly `size` bytes (allocating when there is none); on
  // failure the old block and capacity stay. Keeps data[length] == 0. Returns the capacity.
  int32_t ReallocateBlock(int64_t size);
  // Replaces the content by `count` bytes (which may lie inside this string's own buffer);
  // grows to exactly count+2 bytes when count >= capacity. Returns the new length.
  int32_t StoreBytes(int32_t count, const void* bytes);
  void FreeBuffer();

  int32_t length = 0;
  int32_t capacity = 0;
  char* data = nullptr;
};

class CStr : public CBinStr {
 public:
  CStr() = default;
  explicit CStr(int32_t capacity) : CBinStr(capacity) {}     // CStrWithCapacity
  CStr(int32_t count, const void* bytes) : CBinStr(count, bytes) {}  // CStrFromBytes
  explicit CStr(const char* text) : CBinStr(text) {}          // CStrFromText
  explicit CStr(char** text) : CBinStr(text) {}               // CStrAdopting
  CStr(const CStr& other) : CBinStr(other) {}                 // CStrCopy
  CStr(CStr&& other) noexcept : CBinStr(static_cast<CBinStr&&>(other)) {}
  CStr& operator=(const CStr& other);
  CStr& operator=(CStr&& other) noexcept;
  ~CStr() override = default;

  // --- Reading -----------------------------------------------------------------
  bool IsNotEmpty() const { return length > 0; }
  // The text, or an empty text when the string has no buffer: safe to hand to C routines.
  const char* GetTextOrEmpty() const { return data ? data : ""; }
  // Bytes from `position` (inside the buffer) to the end of the content.
  int32_t BytesFrom(const char* position) const {
    return static_cast<int32_t>(data + length - position);
  }
  // The last byte, or 0 when the string is empty.
  char LastChar() const { return (data && length > 0) ? data[length - 1] : 0; }

  // --- Assignment and ownership transfer -----------------------------------------
  int32_t SetBytes(int32_t count, const void* bytes);
  void AssignCString(const char* text);
  void Assign(const CStr& other);
  void Empty();
  // Frees the current buffer and takes *text (malloc'ed, zero-terminated, may be null):
  // length = capacity = strlen(text); *text is cleared. Returns the data.
  char* AdoptBuffer(char** text);
  char* AdoptCString(char** text) { return AdoptBuffer(text); }
  // Moves other's buffer in without copying; length = capacity = other.length.
  char* TakeBuffer(CStr& other);
  // Frees the current buffer and takes *buffer with the given capacity and length,
  // terminating it at length when length < capacity; clears *buffer.
  char* Adopt(int32_t newCapacity, int32_t newLength, char** buffer);
  // A malloc'ed copy of the bytes plus a terminating zero; the caller frees it.
  char* MallocCopy() const;

  // --- Capacity ------------------------------------------------------------------
  // Reallocates to exactly `size` bytes; on failure the old buffer and capacity stay.
  // Returns the capacity in force afterwards.
  int32_t Reallocate(int32_t size);
  void SetCapacity(int32_t count, bool zeroFill);
  void Reserve(int32_t count, bool zeroFill);

  // --- Appending and inserting (each returns the new length) --------------------
  int32_t AppendBytesUnchecked(int32_t count, const void* bytes);
  int32_t AppendBytes(int32_t count, const void* bytes);
  int32_t Append(const char* text);
  int32_t AppendCStr(const CStr& other);
  int32_t AppendChar(char c);
  int32_t AppendUpToChar(const char* text, char stop);
  int32_t PrependBytes(int32_t count, const void* bytes);
  int32_t ReplaceRange(int32_t oldCount, int32_t position, int32_t count, const void* bytes);

  int32_t AppendInt(int32_t value);
  int32_t AppendLong(long value);
  int32_t AppendInt64(int64_t value);
  int32_t AppendUInt64(uint64_t value);
  int32_t AppendHex(uint32_t value);
  int32_t AppendHex64(uint64_t value);
  int32_t AppendIPv4(uint32_t address);
  int32_t AppendOnOff(int flag);

  // --- Formatting (the engine is StrVFormat) -------------------------------------
  int32_t Format(const char* format, ...) QZV_PRINTF_FORMAT(2, 3);
  int32_t FormatV(const char* format, va_list arguments) QZV_PRINTF_FORMAT(2, 0);
  void AppendFormat(const char* format, ...) QZV_PRINTF_FORMAT(2, 3);

  // --- Splitting and cutting -----------------------------------------------------
  // position < length: a new string with the tail; this string is cut at position.
  // Otherwise a new empty string with capacity = length, this string unchanged.
  std::unique_ptr<CStr> SplitAt(int32_t position);
  // As SplitAt but a bare CBinStr; null (nothing changed) when position >= length.
  std::unique_ptr<CBinStr> SplitOffTail(int32_t position);
  int32_t KeepMid(int32_t position, int32_t count);
  char* KeepBetween(const char* startMarker, const char* endMarker, bool keepMarkers);
  // Cuts at the last byte that belongs to `set` (that byte and the rest removed), then
  // sets the length to that of the remaining zero-terminated text. Returns 0.
  int32_t CutAtLastAnyOf(const char* set);

  // --- Search (pointers into the string's bytes, or null) ------------------------
  char* Find(const char* text) const;
  char* FindText(const char* text) const;
  char* FindTextNoCase(const char* text) const;
  char* FindNoCase(const char* text) const;
  char* FindStr(const CStr& other) const;
  char* FindWord(const char* word, bool caseSensitive, const char* delimiters) const;
  // The blank line that ends the header block of a message held in the string
  // (FindHeaderBodySeparator over its bytes), or null when it holds none.
  char* FindHeaderEnd() const;
  bool EqualsWithOptionalTrailer(const char* text, char trailer) const;
  int32_t IndexInWordList(int32_t count, const char* const* words) const;
  uint32_t ParseWordFlags(int32_t count, const char* const* words) const;

  // --- Editing (case, replacement, trimming, splitting, quoting, regex) -----------
  // The buffer routines behind these members are declared in str_edit.h and
  // str_split.h. Every member edits the string's bytes in place and keeps
  // data[length] == 0; "ignoring case" folds ASCII letters only.

  // A zero-terminated search with strstr's contract (first occurrence of pattern in
  // text, or null): StrFindExact or StrFindNoCaseForwarder.
  using SearchRoutine = char* (*)(const char* text, const char* pattern);

  // Replace-all (StrReplaceAllInBuffer); each answers the number of replacements. The
  // old text is zero-terminated and searched up to the string's first zero byte.
  int32_t ReplaceAllBytesWithLength(int32_t oldLength, const char* oldText, int32_t newLength,
                                    const char* newText, SearchRoutine search);
  int32_t ReplaceAllWithLength(int32_t oldLength, const char* oldText, const char* newText,
                               SearchRoutine search);
  int32_t ReplaceAll(const char* oldText, const char* newText);
  int32_t ReplaceAllUsing(const char* oldText, const char* newText, SearchRoutine search);
  // Removes every case-insensitive occurrence of the count-byte pattern; the new length.
  int32_t RemoveAllNoCase(int32_t count, const char* pattern);
  // Append a text with every occurrence of the old text replaced by the new one; each
  // answers the number of bytes appended (0, and nothing appended, when the buffer
  // cannot grow).
  int32_t AppendReplacingAll(const char* text, const char* oldText, const char* newText);
  int32_t AppendReplacingAllBytes(const char* text, int32_t oldLength, const char* oldText,
                                  int32_t newLength, const char* newText);
  int32_t AppendReplacingAllInBytes(int32_t count, const char* bytes, int32_t oldLength,
                                    const char* oldText, int32_t newLength,
                                    const char* newText);

  // Regular expressions (CRegExp), searched up to the string's first zero byte.
  // RegexReplaceAll answers the number of replacements (0 and the string unchanged for
  // a pattern that does not compile or when memory runs out). RegexFind searches from
  // `from` (a position inside the string) or from the start; it answers the match and
  // sets *offset (from the string's start) and *matchLength, or null with both 0.
  int32_t RegexReplaceAll(const char* expression, const char* replacement, bool caseSensitive);
  char* RegexFind(const char* expression, int32_t* offset, int32_t* matchLength,
                  const char* from, bool caseSensitive) const;

  // Removal; each answers the new length, StripPrefixNoCase how often it removed.
  int32_t RemoveChars(const char* set);
  int32_t RemoveBracketed(char open, char close);
  // Removes the innermost sections from a start marker through the next end marker, or
  // overwrites them with `fill` when it is not 0.
  int32_t RemoveSections(int32_t startLength, const char* startMarker, int32_t endLength,
                         const char* endMarker, char fill, bool caseSensitive);
  int32_t StripPrefixNoCase(int32_t count, const char* prefix, bool repeat);

  // Trimming and collapsing; CollapseChars answers the data and leaves an empty string
  // alone.
  int32_t Trim();
  int32_t CollapseWhitespace();
  char* CollapseChars(const char* set, char c);
  int32_t KeepTextBytes();

  // Cut at the first / last byte that belongs to set (that byte removed); the answer is
  // that byte's place inside set, or null when the string holds none.
  const char* TruncateAtFirstAnyOf(const char* set);
  const char* TruncateAtLastAnyOf(const char* set);

  // Path joins with a caller's separator (str_path_join.cpp). TruncateToRoot answers
  // true when it cut something; the appends answer the new length.
  bool TruncateToRoot(char separator);
  int32_t AppendWithSeparator(int32_t count, const char* part, bool trailing, char separator);
  int32_t AppendPath(const char* part, char separator);

  // Inserts CR LF behind the last break byte of every line longer than width (width > 0;
  // the text stays as it is when memory runs out); the new length (str_wrap.cpp).
  int32_t WrapLinesCrlf(int32_t width, const char* breakSet);

  // Splitting into new lists of owned copies (str_split.cpp); null for an empty or null
  // separator or delimiter set, for an empty string (except SplitByStringNoCase, which
  // then gives one empty piece) and when memory runs out. The `class` keyword declares
  // the list class here; sz_list.h defines it.
  std::unique_ptr<class CSZList> SplitByString(const char* separator,
                                               int32_t initialCapacity) const;
  std::unique_ptr<CSZList> SplitByStringNoCase(const char* separator,
                                               int32_t initialCapacity) const;
  std::unique_ptr<CSZList> Tokenize(const char* delimiters, int32_t initialCapacity,
                                    const char* quotes, bool stripQuotes, bool matchedQuotes,
                                    bool keepEmpty) const;
  // Adds the pieces to list; answers how many were added, -1 when memory ran out (the
  // pieces added before stay). The new-list forms answer null for that.
  int32_t TokenizeInto(CSZList& list, const char* delimiters, const char* quotes,
                       bool stripQuotes, bool matchedQuotes, bool keepEmpty) const;

  // Quoting with backslash escapes; each answers the new length.
  int32_t QuoteEscape();
  int32_t UnquoteUnescape();
  int32_t QuoteIfSpaces(const char* text);

  // --- Encodings and escapes (URL, base64, quoted-printable, HTML, XML, RFC 2047) --
  // Each replaces or extends the content as its file says (url_encode.h, base64.h,
  // quoted_printable.h, escapes.h, mime_words.cpp, html_entities.h, mem_xor.h,
  // sanitize_file_name.cpp). The in-place encodings leave capacity = the new length (or
  // length+1 for UrlEncode) with the terminator in the block behind it.
  int32_t UrlEncode();
  int32_t Base64Encode(bool crlf);
  int32_t ToBase64(bool crlf);
  // stopPosition (may be null) receives the offset behind the last complete group read.
  int32_t Base64Decode(int32_t* stopPosition);
  int32_t FromBase64();
  // Returns the length of the last output line.
  int32_t QuotedPrintableEncode();
  // mode: an EscapeMode (escapes.h). Returns the new length.
  int32_t AppendEscaped(int32_t count, const void* bytes, int mode);
  // charsetOut (may be null) receives the charset name of the last decoded word.
  void DecodeMimeWords(CStr* charsetOut);
  // table: kHtmlLatin1Table or kHtmlFoldingTable (html_entities.h). Returns the length.
  int32_t DecodeHtmlLatinEntities(const unsigned char* table);
  void XorBytes(char key);
  void SanitizeFileName(bool alsoDot, bool strict);

  // --- XML tags and attributes ---------------------------------------------------
  // The appenders through which replies, listings and side files are written piece by
  // piece (str_xml.cpp). Lengths are byte counts of the texts that follow them; names
  // and prefixes come from code and are copied as given, values are escaped so that no
  // byte of them can end an attribute or element (all output of the escaped forms is
  // ASCII: bytes from 0x7F up become character references). A composite appender that
  // cannot store one of its fixed pieces takes its whole output back, so a reply never
  // holds half a tag (a value may come out shortened, never unclosed). Each answers the
  // new length.
  // <?xml version="1.0" encoding="<encoding>" ?> CR LF
  int32_t AppendXMLDeclaration(int32_t count, const char* encoding);
  // xmlns[:prefix]="uri" with a leading blank; no ":prefix" for an empty prefix.
  int32_t AppendXMLNamespace(const CStr& prefix, const CStr& uri);
  int32_t AppendXMLNamespaceText(int32_t prefixLength, const char* prefix, int32_t uriLength,
                                 const char* uri);
  // "<", prefix (as given, with its colon), name, and ">" unless leaveOpen.
  int32_t AppendXMLOpenTag(const CStr& prefix, int32_t count, const char* name,
                           bool leaveOpen);
  // "<" name, and ">" unless leaveOpen; answers the result of the last append.
  int32_t AppendTag(int32_t count, const char* name, bool leaveOpen);
  // "</" name ">" CR LF.
  int32_t AppendCloseTag(int32_t count, const char* name);
  // A blank, name="value" with the value by AppendAttrEscaped (an empty value for a null
  // value or a valueLength of 0).
  int32_t AppendXMLAttribute(int32_t count, const char* name, int32_t valueLength,
                             const char* value);
  // The attribute with the value in decimal ("%ld").
  int32_t AppendIntAttribute(int32_t count, const char* name, int64_t value);
  // The same two with a zero-terminated name and value (a null value: empty).
  int32_t AppendXMLAttribute(const char* name, const char* value);
  int32_t AppendIntAttribute(const char* name, int64_t value);
  // The value up to count bytes or its zero byte: '"' as an apostrophe, all else by
  // AppendEscaped kXmlEscapeUtf8.
  int32_t AppendAttrEscaped(int32_t count, const char* value);
  // The value up to count bytes or its zero byte by AppendEscaped kXmlEscapeUtf8;
  // nothing for a null or empty value.
  int32_t AppendAmpEscaped(int32_t count, const char* value);
  // Nothing without a name. With a value: <name>escaped value</name> CR LF; without (null,
  // empty or valueLength 0): <name/> without a line end.
  int32_t AppendXMLElement(int32_t count, const char* name, int32_t valueLength,
                           const char* value);
  // As AppendXMLElement with the prefix before the name in every tag.
  int32_t AppendXMLElementPrefixed(const CStr& prefix, int32_t count, const char* name,
                                   int32_t valueLength, const char* value);
  // Parser text from UTF-8 back to 8-bit (AppendEscaped kXmlUnescapeToLatin1).
  int32_t AppendXMLDecoded(int32_t count, const char* bytes);
  // The bytes unchanged.
  int32_t AppendXMLRaw(int32_t count, const char* bytes);
  // The last occurrence of the zero-terminated text in the string, or null (also for no
  // buffer and for a null or empty text).
  char* FindLastText(const char* text) const;

  // --- Generated texts: sizes, numbers, dates, random texts -----------------------
  // Implemented in shared/base/generated_text/; each answers the new length.
  // A count of `value` units of `scale` bytes (1: bytes, 1024: kilobytes) in the unit
  // "KB", "MB" or "GB" without a space: 1234567 bytes as "1,205KB", less than a unit in
  // the next smaller unit ("MB" as KB, "GB" as MB), less than a kilobyte as "1KB". Only
  // one thousands separator is written (1234567 units give "1234,567").
  int32_t AppendSizeInUnits(int32_t value, const char* unit, int32_t scale);
  int32_t AppendSizeInUnits64(uint64_t value, const char* unit, int32_t scale);
  int32_t SetSizeInUnits(int32_t value, const char* unit, int32_t scale);
  int32_t SetSizeInUnits64(uint64_t value, const char* unit, int32_t scale);
  // Decimal with the separator between groups of three digits: 1234567 as "1,234,567".
  int32_t AppendWithThousands(int32_t value, char separator);
  // Time of day "19:03:00" (local) or "19:03:00 GMT" (UTC); date "Tue, 17 Jun 2003";
  // date and time, the time with "+hhmm"/"-hhmm" of that date when local and withZone.
  // A time of 0 or less leaves the string unchanged.
  int32_t AppendTimeOfDay(TimeValue time, bool local);
  int32_t SetTimeOfDay(TimeValue time, bool local);
  int32_t AppendDate(TimeValue time, bool local);
  int32_t SetDate(TimeValue time, bool local);
  int32_t SetDateTime(TimeValue time, bool local, bool withZone);
  // n random characters from the operating system's random source: letters a-z,
  // digits 1-9 (never 0) or both (flags kRandomLetters | kRandomDigits), none of them in
  // excluded, and no word of the reject list inside; with both kinds each letter is
  // upper-cased with even odds (never into an excluded character). Empty (0) when
  // neither flag is given, every candidate character is excluded, or the random source
  // fails.
  static constexpr int32_t kRandomLetters = 1;
  static constexpr int32_t kRandomDigits = 2;
  int32_t SetRandomText(int32_t n, int32_t flags, const char* excluded);

  // --- File form: 4-byte little-endian length, then the bytes -------------------
  bool WriteToFile(FILE* stream) const;
  bool ReadFromFile(FILE* stream);

 private:
  // Grows the buffer for an append of `count` more bytes by the append growth rule;
  // returns false when the bytes cannot be stored.
  bool GrowForAppend(int32_t count);
};

// Copies bytes of a zero-terminated source until its zero or `count` bytes, then writes a
// zero; the destination needs count+1 bytes.
void StrCopyN(char* destination, const char* source, int32_t count);

// A new malloc'ed buffer of 2n+4 bytes (*size set to that) holding the bytes with a CR
// inserted before every bare LF, terminated. Returns the output length, 0 when the
// allocation fails (*output null).
int32_t LfToCrlfAlloc(int32_t count, const char* bytes, int32_t* size, char** output);

// The formatting engine behind CStr::Format: writes at most size-1 bytes and a zero, and
// returns the length the complete text needs (-1 when size is 0).
int StrVFormat(char* destination, size_t size, const char* format, va_list arguments)
    QZV_PRINTF_FORMAT(3, 0);

#endif  // SHARED_BASE_STRINGS_STR_H
