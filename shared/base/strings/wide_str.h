// CWideStr: a UTF-16 text received from a platform interface (directory service,
// certificates) together with its conversion to the ANSI code page, which the rest of the
// system works with; plus the two code-page conversion functions.
//
// Interface:
//   CWideStr(), CWideStr(text) (CWideStrFromWide), CWideStr(n, text) (CWideStrFromWideN),
//   SetWide, CompareNoCaseN, GetMultiByte, ToMultiByte; MultiByteToWideAcp and
//   WideToMultiByteAcp (the calling conventions of MultiByteToWideChar and
//   WideCharToMultiByte with CP_ACP, see shared/platform/code_page.h); UTF8ToWide.
//
// Invariants: `wide` is a malloc'ed zero-terminated copy or null; wideLength (0 when wide
// is null) never exceeds the copy's length. `ansi` is the malloc'ed, zero-terminated result
// of the last conversion, or null with ansiLength 0. Every conversion request converts anew;
// the pointer it returns stays valid until the next conversion, SetWide or destruction.
//
// Wide text is char16_t (UTF-16) on every platform, never the 32-bit wchar_t of Linux.
#ifndef SHARED_BASE_STRINGS_WIDE_STR_H
#define SHARED_BASE_STRINGS_WIDE_STR_H

#include <cstdint>

class CWideStr {
 public:
  CWideStr() = default;
  // CWideStrFromWide: a copy of text (null gives an empty string); no ANSI form.
  explicit CWideStr(const char16_t* text);
  // CWideStrFromWideN: a copy of the whole text, of which only the first min(count, its
  // length) characters count (a negative count counts as 0); no ANSI form.
  CWideStr(int32_t count, const char16_t* text);
  CWideStr(const CWideStr&) = delete;
  CWideStr& operator=(const CWideStr&) = delete;
  virtual ~CWideStr();

  const char16_t* GetWide() const { return wide; }
  int32_t GetWideLength() const { return wideLength; }

  // Replaces the text by a copy of text and drops the ANSI form.
  void SetWide(const char16_t* text);

  // Compares the first min(wideLength, count) characters with other, ignoring the case of
  // ASCII letters only (as the C library does in the C locale), stopping at a zero in
  // other. Negative, 0 or positive like wcsnicmp. When one side is null: -1 if only other
  // is null, 1 if only this text is null, 0 if both are.
  int CompareNoCaseN(const char16_t* other, int32_t count) const;

  // Converts the counted text to the ANSI code page (freeing the previous form), sets
  // *length (when given) to ansiLength and, when count >= 0 and buffer is given, copies at
  // most min(count, ansiLength) bytes into buffer and terminates it (buffer needs count+1
  // bytes). Returns the ANSI form, or null when the conversion gave nothing.
  const char* GetMultiByte(int32_t* length, int32_t count, char* buffer);
  const char* ToMultiByte() { return GetMultiByte(nullptr, -1, nullptr); }

 private:
  void FreeAnsi();

  char16_t* wide = nullptr;
  int32_t wideLength = 0;
  char* ansi = nullptr;
  int32_t ansiLength = 0;
};

// MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, ...): the platform's result. The code page is
// single-byte, so precomposition changes nothing.
int32_t MultiByteToWideAcp(const char* text, int32_t bytes, char16_t* wideBuffer,
                           int32_t wideChars);

// WideCharToMultiByte(CP_ACP, 0, ..., no default character): the platform's result.
int32_t WideToMultiByteAcp(const char16_t* wide, int32_t wideChars, char* buffer, int32_t bytes);

// A UTF-8 text as a new zero-terminated wide text (malloc'ed; the caller frees it), or
// null for a null or empty text or when memory runs out. A malformed sequence becomes
// U+FFFD, never a character the bytes did not spell.
char16_t* UTF8ToWide(const char* text);

#endif  // SHARED_BASE_STRINGS_WIDE_STR_H
