// Code tables and their cache (see code_tables.h).
#include "shared/email/charsets/code_tables.h"

#include <cstring>

namespace {

// Builds tables that map bytes to code points and back, and hands out shared pointers to them from
// one cache. A request goes through Get, which refuses ids without a table, and then Ensure, which
// fills the id's slot once, from a built-in table or from a base table plus overrides. The cache
// owns the tables, so callers must not delete them.
bool HasNoCodeTable(int32_t id) {
  return id == kCharsetUtf8 || id == kCharsetUcs2 ||
         (id >= kCharsetGb2312 && id <= kCharsetEucJp) || id == kCharsetChineseUcs2;
}

}  // namespace

CCodeTable::CCodeTable(const uint32_t* builtinTable) { Build(builtinTable); }

void CCodeTable::Build(const uint32_t* table) {
  builtin = table;
  if (table == nullptr) return;
  for (uint32_t byte = 0; byte < 256; ++byte) {
    // The mask keeps the index inside the 65,536 reverse cells.
    const uint32_t codePoint = table[byte] & 0xFFFF;
    // Byte 0 writes an all-zero cell, which reads the same as no mapping.
    reverse[codePoint] = CodeTableCell{{static_cast<uint8_t>(byte), 0, 0}};
    forward[byte] = MakeUcs2Char(codePoint);
  }
}

const CodeTableCell* CCodeTable::ForwardCell(uint32_t index) const {
  return index < 256 ? &forward[index] : nullptr;
}

const CodeTableCell* CCodeTable::ReverseCell(uint32_t codePoint) const {
  return codePoint < kUcs2CellCount ? &reverse[codePoint] : nullptr;
}

CLoadedCodeTable::CLoadedCodeTable(const CCodeTable& base,
                                   const std::vector<CodeTableOverride>& pairs) {
  // An empty base has no byte table; owned then keeps its zeros and only the pairs fill it.
  if (base.ByteTable() != nullptr) memcpy(owned, base.ByteTable(), sizeof(owned));
  // When two pairs name the same byte, the later one stands.
  for (const CodeTableOverride& pair : pairs) owned[pair.byte] = pair.codePoint;
  // Both directions come from the final table: a code point that a pair took away from
  // its byte must not encode to that byte any more (0xA9 is U+00A9 in windows-1250 but
  // U+0160 in ISO-8859-2, where U+00A9 has no byte).
  Build(owned);
}

// The callback captures nothing and gets the vector through the context pointer. Code points it is
// not called for keep their zero cells.
CEntityCodeTable::CEntityCodeTable() {
  ForEachNumericReferenceCodePoint(
      [](uint32_t codePoint, void* context) {
        (*static_cast<std::vector<CodeTableCell>*>(context))[codePoint] = MakeUcs2Char(codePoint);
      },
      &forward);
}

const CodeTableCell* CEntityCodeTable::ForwardCell(uint32_t index) const {
  return index < kUcs2CellCount ? &forward[index] : nullptr;
}

CCodeTableCache& CCodeTableCache::Instance() {
  static CCodeTableCache cache;
  return cache;
}

std::unique_ptr<CCodeTable> CCodeTableCache::CreateTable(int32_t id) {
  return std::make_unique<CCodeTable>(BuiltinByteTable(id));
}

std::unique_ptr<CLoadedCodeTable> CCodeTableCache::CreateDerivedTable(
    int32_t, const CCodeTable& base, const std::vector<CodeTableOverride>& pairs) {
  return std::make_unique<CLoadedCodeTable>(base, pairs);
}

const CCodeTable* CCodeTableCache::Ensure(int32_t id) {
  // Building a derived id calls Ensure for its base inside this call, which works because the base
  // has its own flag. A base chain that led back to the same id would wait on itself.
  std::call_once(built[id], [this, id] {
    const int32_t base = DerivedTableBase(id);
    if (base >= 0) {
      slots[id] = CreateDerivedTable(id, *Ensure(base), DerivedTableOverrides(id));
    } else {
      slots[id] = CreateTable(id);
    }
  });
  return slots[id].get();
}

// Asking for id 12 builds its base 10 on the way, and the second Ensure finds 12 already built.
// Asking for 10 builds 10, then 12 from it, and still returns the table of 10.
const CCodeTable* CCodeTableCache::Get(int32_t id) {
  if (id < 0 || id >= kCharsetCount || HasNoCodeTable(id)) return nullptr;
  const int32_t base = DerivedTableBase(id);
  const int32_t derived = base >= 0 ? id : DerivedTableOf(id);
  if (derived >= 0) {
    const CCodeTable* table = Ensure(id);
    Ensure(derived);
    return table;
  }
  return Ensure(id);
}

// Reads the slot without going through its once_flag, so call it only when no other thread may be
// filling that slot.
bool CCodeTableCache::IsBuilt(int32_t id) const {
  return id >= 0 && id < kCharsetCount && slots[id] != nullptr;
}

const CEntityCodeTable* CCodeTableCache::GetEntityTable() {
  std::call_once(entityBuilt, [this] { entity = CreateEntityCodeTable(); });
  return entity.get();
}

const CCodeTable* GetCodeTable(int32_t id) { return CCodeTableCache::Instance().Get(id); }

std::unique_ptr<CEntityCodeTable> CreateEntityCodeTable() {
  return std::make_unique<CEntityCodeTable>();
}

const CEntityCodeTable* GetEntityCodeTable() {
  return CCodeTableCache::Instance().GetEntityTable();
}
