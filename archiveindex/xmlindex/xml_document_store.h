// CXmlDocumentStore: the XML document index's store of documents ("<dir>data/", name
// "xml"): CXmlIndexEntry records in an entry store with a free list (the places of
// deleted documents are used again), found by the low 32 bits of their record id
// through a B-tree of their own. Files: "xmlidx.bih", "xmlnodeidx%04x.bix" (B-tree),
// "xmldata.bih", "xmlentrydata%04x.bid" and "xmlfree.dat" (records).
//
// Interface:
//   Open(folder, name, blockSize, capacity, flags, cacheEntries, memory, keyBits) -> 0,
//     or the open result of the B-tree or the records (a B-tree that cannot be opened
//     leaves the store closed: IsOpen);
//   NewDocument() -> an empty entry the caller fills and hands to StoreDocument(entry,
//     recordId) -> 0 (the store has it, the caller's pointer is cleared) or -1 (full;
//     the entry stays the caller's, to give back with ReleaseDocument);
//   LoadDocument(recordId) (for reading) and LoadDocumentForUpdate(recordId) (its
//     changes are written by StoreDocument or the next flush) -> the entry, or null;
//     both stay the store's and are valid until the next call into the store;
//   DeleteDocument(recordId) -> 0, or -1 when there is no such document;
//   FirstDocument(), NextDocument(document): the stored documents in store order;
//   Flush() and Commit() -> false when something could not be written; NeedsFlush;
//   GetRecordCount (now), GetSavedRecordCount (as of the last header write), GetSizeKB,
//   GetMemoryUse.
//
// Durability: a flush or commit writes the records first and the B-tree that names them
// after, so the B-tree never points at a record that is not on disk.
#ifndef ARCHIVEINDEX_XMLINDEX_XML_DOCUMENT_STORE_H
#define ARCHIVEINDEX_XMLINDEX_XML_DOCUMENT_STORE_H

#include <cstdint>

#include "archiveindex/xmlindex/xml_index_entry.h"
#include "shared/storage/records/keyed_record_file.h"

class CXmlDocumentStore : public CKeyedRecordFile<CXmlIndexEntry> {
 public:
  CXmlDocumentStore() = default;
  ~CXmlDocumentStore() override;

  int32_t Open(const char* folder, const char* name, uint32_t blockSize, uint64_t capacity, uint32_t flags,
               uint32_t cacheEntries, uint32_t memory, uint32_t keyBits);
  bool IsOpen() const { return open; }
  CXmlIndexEntry* NewDocument();
  void ReleaseDocument(CXmlIndexEntry*& document);
  int32_t StoreDocument(CXmlIndexEntry*& document, uint64_t recordId);
  CXmlIndexEntry* LoadDocument(uint64_t recordId);
  CXmlIndexEntry* LoadDocumentForUpdate(uint64_t recordId);
  int32_t DeleteDocument(uint64_t recordId);
  CXmlIndexEntry* FirstDocument();
  CXmlIndexEntry* NextDocument(const CXmlIndexEntry* document);
  bool Flush() override;
  bool Commit(int32_t mode, uint32_t limit) override;
  uint32_t GetRecordCount() const { return GetEntryCount(); }
  uint32_t GetSavedRecordCount() const { return GetSavedEntryCount(); }
  int64_t GetSizeKB() const;
  int64_t GetMemoryUse();

 private:
  // The document stored at or after `position` whose key the B-tree names there.
  CXmlIndexEntry* DocumentFrom(uint64_t position);

  bool open = false;
};

#endif  // ARCHIVEINDEX_XMLINDEX_XML_DOCUMENT_STORE_H
