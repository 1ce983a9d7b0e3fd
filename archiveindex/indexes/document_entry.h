// CDocumentEntry: a record of the e-mail index's legacy store, the storage format of an
// earlier version whose e-mails are converted into the current index. Only the key and
// the content are used; the other fields are carried as they were read.
//
// Record, little-endian: u64 key; u32 value A; u32 values B and C; five arrays, each a
// u16 count n and n u32 values; the text, a u16 length t and t bytes; the content, a u32
// length n and n bytes in the CCompressedStr form. Stored size 36 + t + n + 4 x (the
// five counts); a cache charges 284 in place of 36.
//
// Security: the file may be damaged or foreign: every length is checked against the
// bytes left before anything is allocated for it.
#ifndef ARCHIVEINDEX_INDEXES_DOCUMENT_ENTRY_H
#define ARCHIVEINDEX_INDEXES_DOCUMENT_ENTRY_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "shared/storage/records/entry.h"

class CDocumentEntry : public CKeyEntry {
 public:
  bool Read(CBufferedFile& file) override;
  bool Write(CBufferedFile& file, uint32_t& size) override;
  void Reset() override;
  uint32_t StoredSize() const override { return 36 + VariableBytes(); }
  uint32_t Footprint() const override { return 284 + VariableBytes(); }

  uint32_t valueA = 0;
  uint32_t valueB = 0;
  uint32_t valueC = 0;
  std::array<std::vector<uint32_t>, 5> arrays;
  std::string text;
  std::string content;  // CCompressedStr bytes

 private:
  uint32_t VariableBytes() const;
};

#endif  // ARCHIVEINDEX_INDEXES_DOCUMENT_ENTRY_H
