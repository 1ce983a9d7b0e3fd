// CXmlIndexEntry: one stored document of the XML document index, a record of the
// document store (CXmlDocumentStore): the document's XML text kept compressed, its
// size, date and time of day, and extra fields such as its summaries.
//
// Interface: SetText(text, length) (compressed at once), GetText() (a new CStr with the
// decompressed text), GetStoredText(); SetField(name, value), GetField(name),
// GetFields(); GetXml() (the text parsed, on first use, and kept); the record fields
// `reserved`, `size`, `date`, `time`; GetRecordId() (the key); the record-engine
// operations Read, Write, StoredSize, Footprint, Reset.
//
// Stored record (after the u64 key, the record id), every integer 32-bit little-endian:
//   reserved, stored text length n, size, date (time_t), time (seconds since midnight),
//   n bytes of text in the CCompressedStr form of kind 1 (zlib), field count m, then m
//   times: length k and k bytes "<name>: <value>".
// Lengths read from disk are checked against the bytes left in the file before anything
// is allocated; a record whose text or fields cannot be read whole fails its read.
//
// Fields are found by name as a prefix of their text, without case (so "indexsummary"
// finds "indexsummary2sentence: ..."); setting a field replaces the first one found.
#ifndef ARCHIVEINDEX_XMLINDEX_XML_INDEX_ENTRY_H
#define ARCHIVEINDEX_XMLINDEX_XML_INDEX_ENTRY_H

#include <cstdint>
#include <memory>
#include <vector>

#include "shared/base/compression/compressed_str.h"
#include "shared/base/strings/str.h"
#include "shared/storage/records/entry.h"

class CXMLDocument;

inline constexpr char kXmlFieldSeparator[] = ": ";

class CXmlIndexEntry : public CKeyEntry {
 public:
  CXmlIndexEntry();
  ~CXmlIndexEntry() override;

  bool Read(CBufferedFile& file) override;
  bool Write(CBufferedFile& file, uint32_t& size) override;
  uint32_t StoredSize() const override;
  uint32_t Footprint() const override;
  void Reset() override;

  // 0, or the compression's code (the text is then kept as it is).
  int32_t SetText(const char* text, int32_t length);
  std::unique_ptr<CStr> GetText() const;
  const CStr& GetStoredText() const { return text; }
  void SetField(const char* name, const char* value);
  // The value of the first field whose text begins with `name` (no case), or null.
  const char* GetField(const char* name) const;
  const std::vector<CStr>& GetFields() const { return fields; }
  // The parsed text, or null when it is not XML.
  CXMLDocument* GetXml();
  uint64_t GetRecordId() const { return key; }

  uint32_t reserved = 0;
  int32_t size = 0;  // of the document text after blank collapsing
  int32_t date = 0;
  int32_t time = 0;

 private:
  void ClearPayload();

  CCompressedStr text;
  std::vector<CStr> fields;
  uint32_t fieldBytes = 0;  // the stored bytes of the fields, lengths included
  std::unique_ptr<CXMLDocument> xml;
};

#endif  // ARCHIVEINDEX_XMLINDEX_XML_INDEX_ENTRY_H
