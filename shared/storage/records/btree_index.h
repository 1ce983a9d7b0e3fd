// CBTreeIndex: a disk-resident B-tree from 32-bit keys to values, packed into 64-bit
// entries (the key in the top keyBits bits, the value below). One header file
// "<folder>/<name>idx.bih" and up to 4096 node files "<folder>/<name>nodeidx%04x.bix" of
// 8192 node slots each; node 1 is the root. Keys are never deleted.
//
// Interface: Open, Insert, Update, Find, FindReadOnly, FindRange, FindRangeReadOnly,
// Flush, SortCache, IsCacheFull, GetMemoryUse, WriteNodeXML, IsDamaged; PackEntry,
// KeyOf, ValueOf.
//
// Header (12 bytes, little-endian): u32 nextNode (0 while empty, then 1 + nodes), u32
// reserved, u32 order (a nonzero stored order wins over the requested one).
//
// Two access paths share the files: the read-write path (root owned here, write-back
// cache of nodes, one open node file) and the read-only path (its own cache and files).
// Nodes on the path of an operation are pinned, so the cache never drops them; dirty
// nodes stay cached until Flush writes them.
//
// Damage: every node read is checked (node_file), descents are bounded in depth (no
// B-tree of at most 2^25 nodes is deeper), and an insertion whose path cannot be read is
// refused rather than placed where it would break the order. IsDamaged reports that a
// read or a write failed since Open.
#ifndef SHARED_STORAGE_RECORDS_BTREE_INDEX_H
#define SHARED_STORAGE_RECORDS_BTREE_INDEX_H

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "shared/storage/records/btree_node.h"

inline constexpr uint32_t kBTreeNodesPerFile = 8192;
inline constexpr uint32_t kBTreeNodeFiles = 4096;
inline constexpr uint32_t kBTreeWriteCacheLimit = 512;
inline constexpr uint32_t kBTreeWriteCacheKeep = 384;
inline constexpr uint32_t kBTreeReadCacheLimit = 128;
inline constexpr uint32_t kBTreeMinOrder = 4;
inline constexpr uint32_t kBTreeMaxOrder = 65536;
inline constexpr int32_t kBTreeShortHeader = -7;

class CBTreeIndex {
 public:
  CBTreeIndex();
  virtual ~CBTreeIndex();
  CBTreeIndex(const CBTreeIndex&) = delete;
  CBTreeIndex& operator=(const CBTreeIndex&) = delete;

  // 0, or -7 when the header was short (it has been rewritten) or unusable (an order
  // below 4 or above 65536; the index then stays closed and its files untouched).
  int32_t Open(const char* folder, const char* name, uint32_t keyBits, uint32_t requestedOrder);
  uint64_t Insert(uint32_t key, uint64_t value);
  uint64_t Update(uint32_t key, uint64_t value);
  uint64_t Find(uint32_t key);
  uint64_t FindReadOnly(uint32_t key);
  // Values of keys from <= k < to in ascending key order (to < from: every key >= from);
  // null with count 0 when there is nothing.
  std::unique_ptr<uint64_t[]> FindRange(uint32_t from, uint32_t to, uint32_t& count);
  std::unique_ptr<uint64_t[]> FindRangeReadOnly(uint32_t from, uint32_t to, uint32_t& count);
  // Writes back dirty nodes and trims the cache; false when a write failed (the nodes
  // that could not be written stay cached and dirty).
  bool Flush();
  void SortCache();
  bool IsCacheFull() const { return nodeCache.nodes.size() > kBTreeWriteCacheLimit; }
  uint32_t GetMemoryUse() const;
  uint32_t WriteNodeXML(uint32_t depth, CBTreeNode* node, std::string& out);
  CBTreeNode* GetReadRoot() { return GetReadNode(nullptr, 1); }
  bool IsDamaged() const { return damaged; }

  uint64_t PackEntry(uint32_t key, uint64_t value) const {
    return (uint64_t{key & keyMask32} << shift) + (value & valueMask);
  }
  uint32_t KeyOf(uint64_t entry) const { return static_cast<uint32_t>((entry & keyMask) >> shift); }
  uint64_t ValueOf(uint64_t entry) const { return entry & valueMask; }
  uint32_t GetOrder() const { return order; }
  uint32_t GetNextNode() const { return nextNode; }
  void MarkDamaged() { damaged = true; }

 private:
  // A list of nodes with a soft limit: adding past it first drops every node not in use.
  struct NodeCache {
    std::vector<CBTreeNode*> nodes;
    std::unordered_map<uint32_t, CBTreeNode*> byNumber;
    uint32_t limit;
    explicit NodeCache(uint32_t cacheLimit) : limit(cacheLimit) {}
    void Add(CBTreeNode* node);
    CBTreeNode* Find(uint32_t number) const;
    void DeleteFrom(size_t first);  // deletes nodes[first ...], the root never among them
    void DeleteAll();
  };
  enum class SetMode { kInsert, kUpdate };

  uint64_t SetInNode(CBTreeNode* node, uint32_t key, uint64_t value, SetMode mode, uint32_t depth);
  uint64_t InsertIntoNode(CBTreeNode* node, uint32_t key, uint64_t value, uint32_t rightChild);
  uint32_t NewNode(CBTreeNode* parent, uint32_t firstEntry, uint32_t entryCount,
                   uint32_t firstChild, const CBTreeNode& source);
  CBTreeNode* GetNode(CBTreeNode* parent, uint32_t n);
  CBTreeNode* GetReadNode(CBTreeNode* parent, uint32_t n);
  CBTreeNodeFile* GetNodeFile(uint32_t n, bool create);
  CBTreeNodeFile* GetReadNodeFile(uint32_t n);
  bool WriteNodeIfDirty(CBTreeNode& node);
  bool WriteNodeCount();
  uint64_t FindInNode(CBTreeNode* node, uint32_t key, bool readOnly, uint32_t depth);
  void CollectRange(CBTreeNode* node, uint32_t from, uint32_t to, bool readOnly,
                    std::vector<uint64_t>& values, uint32_t depth);
  std::unique_ptr<uint64_t[]> Range(uint32_t from, uint32_t to, bool readOnly, uint32_t& count);
  bool ChildIsValid(uint32_t child) const;
  std::string NodeFilePath(uint32_t fileNumber) const;

  friend class CBTreeNodeFile;

  bool usable = false;
  bool damaged = false;
  uint32_t order = 0;
  std::unique_ptr<CBTreeNode> root;
  CBTreeNode* readRoot = nullptr;
  std::string folder;
  std::string name;
  std::string headerPath;
  uint32_t nextNode = 0;
  uint32_t reserved = 0;
  CBTreeNodeFile* currentNodeFile = nullptr;
  NodeCache nodeCache{kBTreeWriteCacheLimit};
  std::vector<std::unique_ptr<CBTreeNodeFile>> nodeFiles;
  CBTreeNodeFile* currentReadNodeFile = nullptr;
  NodeCache readCache{kBTreeReadCacheLimit};
  std::vector<std::unique_ptr<CBTreeNodeFile>> readNodeFiles;
  uint32_t shift = 32;
  uint32_t keyMask32 = 0;
  uint64_t keyMask = 0;
  uint64_t valueMask = 0;
};

#endif  // SHARED_STORAGE_RECORDS_BTREE_INDEX_H
