// CCharsetConverter: conversion of text between the 32 character sets of the e-mail model
// (charset_ids.h), through UCS-2 (16-bit little-endian units, no surrogate handling) as
// the pivot: single-byte sets through the code tables, GB2312, Big5, KS C 5601 and
// Shift_JIS through the double-byte table files of the code-table folder, JIS and EUC-JP
// through Shift_JIS and the Japanese converter. No platform conversion service is used.
//
// Interface: CCharsetConverter(sourceId, targetId, languageMode[, folder]);
// IsValidCharsetId, IsTableCharset, GetConversionRoute, Convert, ConvertString,
// ConvertByCodePage, ConvertBuffer, GetByteTable, GetCodeTablePath, LoadUcs2Table,
// LoadReverseTable, DecodeNumericEntity, the entity flag; GetGlobalCharsetConverter().
//
// Results: 0 converted (characters the target cannot hold are dropped); -1 JIS or EUC-JP
// output could not be made (the Shift_JIS step gave nothing); -3 a double-byte table file
// could not be opened (tried again on the next conversion); -4 the conversion is not
// allowed or an id is invalid. On any failure the caller's text stays as it was.
//
// Conversions of id 29 and from UCS-2 to UCS-2 have no path of their own (the general
// route would send them through UCS-2 without end); they are refused with -4.
//
// Thread safety: the tables are process-wide and built once (code_tables.h,
// double_byte_tables.h); a converter's recorded ids, mode and entity flag are atomics, so
// the global converter may serve several threads.
#ifndef SHARED_EMAIL_CHARSETS_CHARSET_CONVERTER_H
#define SHARED_EMAIL_CHARSETS_CHARSET_CONVERTER_H

#include <atomic>
#include <cstdint>

#include "shared/base/strings/str.h"
#include "shared/base/strings/xstr.h"
#include "shared/email/charsets/charset_ids.h"

inline constexpr char kCodeTableFolder[] = "./codetables";

class CCharsetConverter {
 public:
  CCharsetConverter(int32_t sourceId, int32_t targetId, int32_t languageMode,
                    const char* codeTableFolder = kCodeTableFolder);
  virtual ~CCharsetConverter();
  CCharsetConverter(const CCharsetConverter&) = delete;
  CCharsetConverter& operator=(const CCharsetConverter&) = delete;

  static bool IsValidCharsetId(int32_t id);
  static bool IsTableCharset(int32_t id);
  // 0 when the converter's language mode allows converting source to target, else -2.
  int32_t GetConversionRoute(int32_t sourceId, int32_t targetId) const;

  // A new zero-terminated malloc'ed buffer in *output (the caller frees it) and its
  // length in *outputLength on success; *output null and *outputLength 0 otherwise, and
  // for an empty input (result 0).
  int32_t Convert(int32_t sourceId, int32_t targetId, const char* input, int32_t length,
                  char** output, int32_t* outputLength);
  // Converts the string in place; on any result but 0 it is left unchanged.
  int32_t ConvertString(int32_t sourceId, int32_t targetId, CStr& text);
  int32_t ConvertByCodePage(int32_t sourceCodePage, int32_t targetId, CStr& text);
  // Sets language mode -1 and the ids, then Convert.
  int32_t ConvertBuffer(int32_t sourceId, int32_t targetId, const char* input,
                        int32_t length, char** output, int32_t* outputLength);

  // The 256 code points of the source id's code table; false when the source id is not a
  // table character set or has no built-in table.
  bool GetByteTable(int32_t map[256]) const;
  // The code-table folder with '/' separators and a trailing '/', then the file name; the
  // folder is created when it cannot be accessed.
  void GetCodeTablePath(const char* fileName, CXStr& path) const;
  // Loads the double-byte tables of id 17 to 20 from their file: 0, or -3.
  int32_t LoadUcs2Table(int32_t id);
  int32_t LoadReverseTable(int32_t id, const char* fileName);

  // "&#" and 1 to 5 decimal digits, or "&#x" and 1 to 4 hexadecimal digits, then ';':
  // the value and *consumed = the reference's length; 0 otherwise.
  static uint32_t DecodeNumericEntity(const char* text, const char* end, int32_t* consumed);

  void SetEntityMode(bool on) { entityMode.store(on); }
  bool GetEntityMode() const { return entityMode.load(); }
  void SetLanguageMode(int32_t mode) { languageMode.store(mode); }
  int32_t GetLanguageMode() const { return languageMode.load(); }
  void SetSourceId(int32_t id) { sourceId.store(id); }
  int32_t GetSourceId() const { return sourceId.load(); }
  int32_t GetTargetId() const { return targetId.load(); }
  const char* GetCodeTableFolder() const { return folder.GetTextOrEmpty(); }

 private:
  // The set's published table, loaded from this converter's folder when none is.
  const class CDoubleByteTable* DoubleByteTable(int32_t id) const;

  CStr folder;
  std::atomic<int32_t> languageMode;
  std::atomic<int32_t> sourceId;
  std::atomic<int32_t> targetId;
  std::atomic<bool> entityMode{true};
};

// The process's converter (language mode -1, source -1, target Default).
CCharsetConverter& GetGlobalCharsetConverter();

#endif  // SHARED_EMAIL_CHARSETS_CHARSET_CONVERTER_H
