// Code tables of the single-byte character sets and their process-wide cache.
//
// Interface: CCodeTableBase (ForwardCell, ReverseCell), CCodeTable (from an id's built-in
// table), CLoadedCodeTable (a copy of another table with override pairs applied),
// CEntityCodeTable (the repertoire of numeric character references); GetCodeTable(id),
// GetEntityCodeTable(), CCodeTableCache::CreateTable / CreateDerivedTable,
// CreateEntityCodeTable, MakeUcs2Char, CodeTableCell helpers.
//
// Cells are 3 bytes. A forward cell (byte to Unicode) holds the code point low byte
// first and a zero; a reverse cell (Unicode to byte) holds the first byte, the second
// byte (0 for a single byte) and a zero; a first byte of 0 means "no mapping". Encoding
// is one indexed read of the 65,536 reverse cells, so no search is ever made.
//
// Thread safety: every table is built exactly once (std::call_once per id) and only read
// afterwards, so conversions on several threads may ask for the same table at the same
// time.
#ifndef SHARED_EMAIL_CHARSETS_CODE_TABLES_H
#define SHARED_EMAIL_CHARSETS_CODE_TABLES_H

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "shared/email/charsets/builtin_byte_tables.h"
#include "shared/email/charsets/charset_ids.h"

struct CodeTableCell {
  uint8_t bytes[3];
  uint16_t CodePoint() const { return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8)); }
};

inline constexpr int32_t kUcs2CellCount = 65536;

// The two-byte little-endian form of a code point.
inline CodeTableCell MakeUcs2Char(uint32_t codePoint) {
  return CodeTableCell{{static_cast<uint8_t>(codePoint & 0xFF),
                        static_cast<uint8_t>((codePoint >> 8) & 0xFF), 0}};
}

class CCodeTableBase {
 public:
  virtual ~CCodeTableBase() = default;
  // The forward cell of an index (a byte, or a code point for the entity table); null
  // outside the table.
  virtual const CodeTableCell* ForwardCell(uint32_t index) const = 0;
  // The reverse cell of a code point; null when the table has no reverse direction.
  virtual const CodeTableCell* ReverseCell(uint32_t codePoint) const = 0;
};

class CCodeTable : public CCodeTableBase {
 public:
  // Built from the 256 code points of a built-in table (not owned); null gives an empty
  // table (every byte reads as U+0000, nothing encodes).
  explicit CCodeTable(const uint32_t* builtinTable);
  const CodeTableCell* ForwardCell(uint32_t index) const override;
  const CodeTableCell* ReverseCell(uint32_t codePoint) const override;
  // The 256 code points behind the table, null for an empty table.
  virtual const uint32_t* ByteTable() const { return builtin; }

 protected:
  CCodeTable() = default;
  // Fills both directions from the table: ascending bytes, so a later byte with the same
  // code point wins the reverse cell.
  void Build(const uint32_t* table);

  std::vector<CodeTableCell> reverse = std::vector<CodeTableCell>(kUcs2CellCount);
  const uint32_t* builtin = nullptr;
  CodeTableCell forward[256] = {};
};

class CLoadedCodeTable : public CCodeTable {
 public:
  // The base's byte table with the pairs applied in order, and both directions built
  // from the result, so that every reverse cell leads to a byte that stands for its code
  // point.
  CLoadedCodeTable(const CCodeTable& base, const std::vector<CodeTableOverride>& pairs);
  const uint32_t* ByteTable() const override { return owned; }

 private:
  uint32_t owned[256] = {};
};

class CEntityCodeTable : public CCodeTableBase {
 public:
  CEntityCodeTable();
  const CodeTableCell* ForwardCell(uint32_t index) const override;
  const CodeTableCell* ReverseCell(uint32_t) const override { return nullptr; }

 private:
  std::vector<CodeTableCell> forward = std::vector<CodeTableCell>(kUcs2CellCount);
};

// The process-wide cache: one slot per character-set id and one for the entity table,
// each filled once on first use and kept until exit.
class CCodeTableCache {
 public:
  static CCodeTableCache& Instance();
  // The id's table (see GetCodeTable).
  const CCodeTable* Get(int32_t id);
  const CEntityCodeTable* GetEntityTable();
  // Whether the id's slot is filled (for tests of the lazy build).
  bool IsBuilt(int32_t id) const;

  static std::unique_ptr<CCodeTable> CreateTable(int32_t id);
  static std::unique_ptr<CLoadedCodeTable> CreateDerivedTable(
      int32_t id, const CCodeTable& base, const std::vector<CodeTableOverride>& pairs);

 private:
  CCodeTableCache() = default;
  const CCodeTable* Ensure(int32_t id);

  std::once_flag built[kCharsetCount];
  std::unique_ptr<CCodeTable> slots[kCharsetCount];
  std::once_flag entityBuilt;
  std::unique_ptr<CEntityCodeTable> entity;
};

// The cached code table of the id, created on first use; null for ids without one (2, 3,
// 17 to 22, 29) and ids outside 0 to 31. Asking for a derived id or its base creates both.
const CCodeTable* GetCodeTable(int32_t id);
std::unique_ptr<CEntityCodeTable> CreateEntityCodeTable();
const CEntityCodeTable* GetEntityCodeTable();

#endif  // SHARED_EMAIL_CHARSETS_CODE_TABLES_H
