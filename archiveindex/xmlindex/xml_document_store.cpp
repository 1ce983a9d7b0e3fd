// The XML document index's document store (see xml_document_store.h).
#include "archiveindex/xmlindex/xml_document_store.h"

#include <algorithm>

namespace {

constexpr uint32_t kDocumentStorePrealloc = 0x200000;

// Only the low half of an id reaches the B-tree: 0x123456789 is looked up as 0x23456789. The
// record itself keeps all 64 bits in its key.
uint32_t KeyOf(uint64_t recordId) { return static_cast<uint32_t>(recordId); }

}  // namespace

// Documents stored since the last flush are written here, while the records and the B-tree of the
// base class still exist. The result is dropped, so a caller that must know of a failed write
// calls Flush itself.
CXmlDocumentStore::~CXmlDocumentStore() {
  if (open) Flush();
}

int32_t CXmlDocumentStore::Open(const char* folder, const char* name, uint32_t blockSize, uint64_t capacity,
                                uint32_t /*flags: no record marker*/, uint32_t cacheEntries, uint32_t memory,
                                uint32_t /*keyBits: the record id's low 32 bits*/) {
  // Cleared first, so that an early return from a second Open leaves the store closed.
  open = false;
  const int32_t result = CKeyedRecordFile<CXmlIndexEntry>::Open(folder, name, blockSize, capacity, 0, cacheEntries,
                                                                memory, kDocumentStorePrealloc);
  // Only the B-tree answers -7, and then the records were not opened either.
  if (result == kBTreeShortHeader) return result;
  CreateFreeList();
  open = true;
  return result;
}

CXmlIndexEntry* CXmlDocumentStore::NewDocument() {
  CXmlIndexEntry* document = NewEntry();
  document->Reset();
  return document;
}

void CXmlDocumentStore::ReleaseDocument(CXmlIndexEntry*& document) {
  // A cached entry belongs to the cache and is left alone; an uncached one is given back. The
  // caller's pointer is cleared either way.
  if (document != nullptr && !document->cached) ReleaseEntry(document);
  document = nullptr;
}

int32_t CXmlDocumentStore::StoreDocument(CXmlIndexEntry*& document, uint64_t recordId) {
  if (!open || document == nullptr) return -1;
  // The full id goes into the record, since the B-tree keeps only its low half and DocumentFrom
  // needs the record to find its key again.
  document->key = recordId;
  document->dirty = 1;
  const uint32_t key = KeyOf(recordId);
  // Places count from 1, so position 0 marks an entry that was not stored before; StoreWithKey
  // then finds it a place and names it in the B-tree.
  if (document->position == 0) {
    if (StoreWithKey(document, key) == 0) return -1;
    document = nullptr;
    return 0;
  }
  // A stored document that was changed: written in its place at the next flush, or
  // moved to a larger one when it outgrew it.
  if (BlocksFor(document->StoredSize()) > document->allocatedBlocks) {
    // Kept because AllocatePosition changes the entry's block count, while the old place must be
    // freed with its old count.
    const uint64_t oldPosition = document->position;
    const uint32_t oldBlocks = document->allocatedBlocks;
    const uint64_t position = AllocatePosition(document);
    if (position == 0) {
      // Without a new place the document stays where it is, so its count must again describe the
      // blocks it really has.
      document->allocatedBlocks = oldBlocks;
      return -1;
    }
    // Freed only once the new place is certain: a full store loses nothing, and the new place
    // cannot overlap the old one.
    GetFreeList()->Add(oldPosition, oldBlocks);
    if (document->cached) {
      SetPosition(position, document, false);
    } else {
      document->TakePosition(position);
      GetCache().Add(document, false);
    }
    // Until this update the key still names the freed place. DocumentFrom relies on it too, to
    // tell the moved document from its old copy.
    GetIndex().Update(key, position);
  }
  document = nullptr;
  return 0;
}

CXmlIndexEntry* CXmlDocumentStore::LoadDocument(uint64_t recordId) {
  if (!open || recordId == 0) return nullptr;
  const uint64_t position = GetIndex().Find(KeyOf(recordId));
  if (position == 0) return nullptr;
  // A document stored since the last flush is only in the write cache.
  CXmlIndexEntry* document = GetEntry(position, true);
  return document != nullptr ? document : GetEntryShared(position);
}

CXmlIndexEntry* CXmlDocumentStore::LoadDocumentForUpdate(uint64_t recordId) {
  if (!open || recordId == 0) return nullptr;
  return GetByKey(KeyOf(recordId));
}

int32_t CXmlDocumentStore::DeleteDocument(uint64_t recordId) {
  if (!open || recordId == 0) return -1;
  const uint32_t key = KeyOf(recordId);
  const uint64_t position = GetIndex().Find(key);
  if (position == 0) return -1;
  // Fetched before the key is cleared, as DeleteEntry needs the entry. When the record cannot be
  // read the key is cleared all the same and the answer is -1.
  CXmlIndexEntry* document = GetEntry(position, false);
  GetIndex().Update(key, 0);
  if (document == nullptr) return -1;
  DeleteEntry(document);
  // The read side may still hold the document.
  ForgetShared();
  return 0;
}

CXmlIndexEntry* CXmlDocumentStore::DocumentFrom(uint64_t position) {
  while (open && position != 0 && position < GetNextPosition()) {
    CXmlIndexEntry* document = GetEntry(position, false);
    // A place counts only if the B-tree names it for the key found there, which passes over
    // deleted documents and the old copies of moved ones. After a document of 2 blocks at 3 the
    // walk tries 5.
    if (document != nullptr && GetIndex().Find(KeyOf(document->key)) == position) return document;
    // A deleted document, or a free place: the walk goes on after it.
    position += document != nullptr ? std::max<uint32_t>(document->allocatedBlocks, 1) : 1;
  }
  return nullptr;
}

CXmlIndexEntry* CXmlDocumentStore::FirstDocument() { return DocumentFrom(1); }

CXmlIndexEntry* CXmlDocumentStore::NextDocument(const CXmlIndexEntry* document) {
  if (document == nullptr || document->position == 0) return nullptr;
  return DocumentFrom(document->position + std::max<uint32_t>(document->allocatedBlocks, 1));
}

bool CXmlDocumentStore::Flush() {
  if (!open) return true;
  // Both writes run before their results are joined, so a failure in the records does not keep the
  // B-tree from being flushed.
  const bool recordsWritten = CEntryStore<CXmlIndexEntry>::Flush();
  const bool indexWritten = GetIndex().Flush();
  ForgetShared();
  return recordsWritten && indexWritten;
}

bool CXmlDocumentStore::Commit(int32_t mode, uint32_t limit) {
  if (!open) return true;
  const bool recordsWritten = CEntryStore<CXmlIndexEntry>::Commit(mode, limit);
  const bool indexWritten = GetIndex().Flush();
  ForgetShared();
  return recordsWritten && indexWritten;
}

int64_t CXmlDocumentStore::GetSizeKB() const {
  // Free places count too, as the size follows the next position: 6 with blocks of 8192 bytes
  // gives 48. Multiplying first keeps blocks smaller than 1024 bytes from counting as 0.
  return static_cast<int64_t>(GetNextPosition() * GetBlockSize() / 1024);
}

int64_t CXmlDocumentStore::GetMemoryUse() {
  return GetMemoryUsage() + static_cast<int64_t>(GetIndex().GetMemoryUse());
}
