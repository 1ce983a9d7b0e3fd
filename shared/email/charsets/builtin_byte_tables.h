// The data behind the single-byte code tables: the built-in 8-bit table of each
// character-set id, the override pairs of the ISO-8859 tables derived from them, and the
// repertoire of numeric character references decoded in single-byte text.
//
// Interface: BuiltinByteTable(id), DerivedTableBase(id), DerivedTableOf(baseId),
// DerivedTableOverrides(id), IsNumericReferenceCodePoint, ForEachNumericReferenceCodePoint.
//
// Where the built-in tables differ from the published code pages (stored text relies on
// these values, so they never change):
//   windows-1253  0xAA, 0xD2, 0xFF -> U+F8F9, U+F8FA, U+F8FB
//   windows-1255  0xCA -> U+05BA; 0xD9..0xDF -> U+F88D..U+F893; 0xFB, 0xFC, 0xFF ->
//                 U+F894, U+F895, U+F896
//   windows-1256  0x8A, 0x8F, 0x98, 0x9A, 0x9F stand for themselves; 0xAA, 0xC0, 0xFF ->
//                 U+F897, U+F898, U+F899
//   KOI8 (KOI8-U) 0xAE -> U+045E, 0xBE -> U+040E
//   windows-874   0xDB..0xDE -> U+F8C1..U+F8C4; 0xFC..0xFF -> U+F8C5..U+F8C8
//   windows-1257  0xA1, 0xA5 -> U+F8FC, U+F8FD
//   id 30         windows-1252 with twelve windows-1250 values
// and every byte that a code page leaves undefined stands for its own value.
#ifndef SHARED_EMAIL_CHARSETS_BUILTIN_BYTE_TABLES_H
#define SHARED_EMAIL_CHARSETS_BUILTIN_BYTE_TABLES_H

#include <cstdint>
#include <vector>

struct CodeTableOverride {
  uint8_t byte;
  uint16_t codePoint;
};

// The 256 code points of the id's built-in table, or null for an id without one (UTF-8,
// UCS-2, the double-byte and Japanese sets, 29, 31, the derived ids and ids out of range).
const uint32_t* BuiltinByteTable(int32_t id);
// For a derived id (5, 7, 9, 12, 15, 26) the id of its base table, else -1.
int32_t DerivedTableBase(int32_t id);
// For a base id (4, 6, 8, 10, 14, 25) the id derived from it, else -1.
int32_t DerivedTableOf(int32_t baseId);
// The (byte, code point) pairs that turn the base table into the derived one; for ids 12,
// 15 and 26 those that make bytes 0xA0 to 0xFF equal to ISO-8859-5, -2 and -4.
std::vector<CodeTableOverride> DerivedTableOverrides(int32_t id);
// Whether a numeric character reference to the code point is decoded in single-byte text.
bool IsNumericReferenceCodePoint(uint32_t codePoint);
void ForEachNumericReferenceCodePoint(void (*visit)(uint32_t codePoint, void* context),
                                      void* context);

#endif  // SHARED_EMAIL_CHARSETS_BUILTIN_BYTE_TABLES_H
