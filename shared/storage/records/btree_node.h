// One node of the disk-resident B-tree (CBTreeNode) and one of its node files
// (CBTreeNodeFile).
//
// Interface: CBTreeNode — IsInUse, AllocArrays, FindSlot, InsertEntry, AppendFirstEntry,
// CopySlice; CBTreeNodeFile — Open, Close, IsOpen, ReadNode, SeekNode, WriteNode, Flush.
//
// Node record on disk (little-endian), in a slot of 12 x order - 4 bytes:
//   u32 count, order x u32 child numbers (0 = none), count x u64 packed entries.
// A node in memory has room for one entry and one child more than a node at rest may
// hold, so that an insertion into a node stored full can still be split.
// ReadNode checks what it reads: a count above order - 1 is cut to order - 1 (as always);
// keys out of ascending order, a child number that no node has, or a record that ends
// early make the read fail (null, and the index is marked damaged).
#ifndef SHARED_STORAGE_RECORDS_BTREE_NODE_H
#define SHARED_STORAGE_RECORDS_BTREE_NODE_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "shared/base/files/file_handles.h"

class CBTreeIndex;

class CBTreeNode {
 public:
  CBTreeNode(CBTreeIndex* owner, CBTreeNode* parentNode, uint32_t nodeNumber);
  virtual ~CBTreeNode() = default;
  CBTreeNode(const CBTreeNode&) = delete;
  CBTreeNode& operator=(const CBTreeNode&) = delete;

  virtual int32_t IsInUse() const { return dirty ? 1 : pinCount; }
  void AllocArrays();
  // The number of entries whose key is <= key; -1 for a node without entries.
  int32_t FindSlot(uint32_t key) const;
  void InsertEntry(uint32_t slot, uint64_t entry, uint32_t rightChild);
  void AppendFirstEntry(uint64_t entry);
  // Takes entryCount entries from source starting at firstEntry, and the entryCount + 1
  // children starting at firstChild.
  void CopySlice(const CBTreeNode& source, uint32_t firstEntry, uint32_t entryCount,
                 uint32_t firstChild);
  uint32_t KeyAt(uint32_t slot) const;

  int32_t pinCount = 0;
  int32_t cached = 0;
  uint32_t number;
  uint32_t count = 0;
  std::unique_ptr<uint64_t[]> entries;   // order slots
  std::unique_ptr<uint32_t[]> children;  // order + 1 slots
  CBTreeNode* parent;
  CBTreeIndex* index;
  int32_t dirty = 0;
};

class CBTreeNodeFile {
 public:
  CBTreeNodeFile(CBTreeIndex* owner, uint32_t nodeOrder, std::string filePath);
  virtual ~CBTreeNodeFile() = default;

  bool IsOpen() const { return file.GetFile() != nullptr; }
  bool Open(const char* modeText);
  bool Close() { return file.Close(); }
  // Null when the file is closed, the seek fails or the record is damaged.
  CBTreeNode* ReadNode(CBTreeNode* parent, uint32_t n);
  bool SeekNode(uint32_t n);
  bool WriteNode(CBTreeNode& node);
  bool Flush();

 private:
  uint32_t order;
  std::string path;
  CFileHandle file;
  CBTreeIndex* index;
  std::vector<uint8_t> bytes;  // one node record on its way to or from the file
};

#endif  // SHARED_STORAGE_RECORDS_BTREE_NODE_H
