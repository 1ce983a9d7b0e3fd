// The double-byte tables of GB2312, Big5, KS C 5601 and Shift_JIS, read from the text
// files of the code-table folder ("./codetables"), and the lead-byte tests of those sets.
//
// Interface: CDoubleByteTable (Forward, Reverse); LoadDoubleByteTable(id, path) reads one
// file and publishes it process-wide; CurrentDoubleByteTable(id) reads what is published;
// DoubleByteTableFileName(id); the byte tests IsDbcsLeadByte, IsShiftJisLeadByte,
// IsEucLeadByte, IsEucCharComplete, IsBig5PairValid and IsLeadByteOf(id, byte).
//
// File format: lines "X-Y", X the character's code (a single byte, or its two bytes read
// as a little-endian number, first byte low) and Y its UCS-2 code point, each a C integer
// literal; lines without '-' and values outside 0..65535 are skipped; at most 65,536
// lines of up to 99 characters are read.
//
// Thread safety: a table is built completely before it is published through an atomic
// pointer, and a replaced table is kept until exit, so a conversion that still reads the
// old one never reads freed memory. Loads are serialised by one lock per set; a failed
// load publishes nothing (the set reads as not loaded) and the next use tries again.
//
// Security: the files are the program's own data; every value is range-checked before it
// indexes a table, so a damaged file gives wrong characters, never a stray write.
#ifndef SHARED_EMAIL_CHARSETS_DOUBLE_BYTE_TABLES_H
#define SHARED_EMAIL_CHARSETS_DOUBLE_BYTE_TABLES_H

#include <cstdint>
#include <vector>

#include "shared/email/charsets/code_tables.h"

class CDoubleByteTable {
 public:
  // Indexed by the character's code.
  const CodeTableCell& Forward(uint32_t code) const { return forward[code & 0xFFFF]; }
  // Indexed by code point.
  const CodeTableCell& Reverse(uint32_t codePoint) const { return reverse[codePoint & 0xFFFF]; }

  // One line of a table file: the forward cell of the code and the reverse cell of the
  // code point (both below 65,536).
  void SetLine(uint32_t code, uint32_t codePoint, CodeTableCell reverseCell) {
    reverse[codePoint & 0xFFFF] = reverseCell;
    forward[code & 0xFFFF] = MakeUcs2Char(codePoint);
  }

 private:
  std::vector<CodeTableCell> forward = std::vector<CodeTableCell>(kUcs2CellCount);
  std::vector<CodeTableCell> reverse = std::vector<CodeTableCell>(kUcs2CellCount);
};

// The file of a double-byte set (17 to 20), else null.
const char* DoubleByteTableFileName(int32_t id);
// Reads the file into a new table of the set and publishes it; 0, or -3 when the file
// cannot be opened (the set is then unloaded until a later load succeeds).
int32_t LoadDoubleByteTable(int32_t id, const char* path);
// The published table of the set, or null when none is loaded.
const CDoubleByteTable* CurrentDoubleByteTable(int32_t id);
// The published table, loading it from path first when none is (one loader at a time).
// Null when the load failed.
const CDoubleByteTable* EnsureDoubleByteTable(int32_t id, const char* path);

bool IsDbcsLeadByte(uint8_t byte);       // 0x81 to 0xFE
bool IsShiftJisLeadByte(uint8_t byte);   // 0x81 to 0x9F and 0xE0 to 0xFC
bool IsEucLeadByte(uint8_t byte);        // 0xA1 to 0xFE
// A GB2312 pair: not a lead byte, or a lead byte with a second byte 0xA1 to 0xFE.
bool IsEucCharComplete(uint8_t first, uint8_t second);
// A Big5 pair: not a lead byte, or a lead byte with a second byte 0x40 to 0x7E or 0xA1
// to 0xFE.
bool IsBig5PairValid(uint8_t first, uint8_t second);
// The lead-byte test of a double-byte set (17 to 20): GB2312 and Big5 0xA1 to 0xFE,
// KS C 5601 0x81 to 0xFE, Shift_JIS 0x81 to 0x9F and 0xE0 to 0xFC.
bool IsLeadByteOf(int32_t id, uint8_t byte);

#endif  // SHARED_EMAIL_CHARSETS_DOUBLE_BYTE_TABLES_H
