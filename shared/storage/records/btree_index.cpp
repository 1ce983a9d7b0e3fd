// CBTreeIndex: open, insert, update, lookups, range walks and write-back.
#include "shared/storage/records/btree_index.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "shared/base/files/file_handles.h"
#include "shared/storage/records/record_bytes.h"

namespace {

// No B-tree of at most 4096 x 8192 nodes with at least 3 children per inner node is
// deeper; a longer descent can only come from a cycle in damaged node files.
constexpr uint32_t kMaxDepth = 40;
// 4096 x 8192 = 33554432 nodes. Numbers run from 1 up to and including this value; 0 in a child
// slot means that there is no child.
constexpr uint32_t kMaxNodes = kBTreeNodeFiles * kBTreeNodesPerFile;

// Raises a node's pin count for the scope, so that the cache keeps it.
class NodePin {
 public:
  // The node must not be null. Pins are counted because they nest: SetInNode and InsertIntoNode
  // pin the same node one inside the other, and the inner release must not free it for the outer
  // scope.
  explicit NodePin(CBTreeNode* pinned) : node(pinned) { node->pinCount++; }
  ~NodePin() { node->pinCount--; }
  // A copy would lower the count a second time in its destructor.
  NodePin(const NodePin&) = delete;
  NodePin& operator=(const NodePin&) = delete;

 private:
  CBTreeNode* node;
};

}  // namespace

// With a limit of 512 the sweep starts once 511 nodes are cached. It drops what is not in use, so
// if everything is pinned or dirty the list grows past the limit. Callers must therefore pin any
// node they still need before fetching another one.
void CBTreeIndex::NodeCache::Add(CBTreeNode* node) {
  if (nodes.size() + 1 >= limit) {
    // Runs from the back, so that erasing an element does not shift those still to be visited.
    for (size_t i = nodes.size(); i-- > 0;) {
      if (nodes[i]->IsInUse()) continue;
      byNumber.erase(nodes[i]->number);
      delete nodes[i];
      nodes.erase(nodes.begin() + static_cast<ptrdiff_t>(i));
    }
  }
  nodes.push_back(node);
  byNumber[node->number] = node;
  node->cached = 1;
}

CBTreeNode* CBTreeIndex::NodeCache::Find(uint32_t number) const {
  auto it = byNumber.find(number);
  return it == byNumber.end() ? nullptr : it->second;
}

// Does not ask IsInUse, so unwritten changes must be flushed beforehand and outside pointers into
// the list reset, as Flush does with readRoot. The min keeps the resize from growing the list when
// first lies past its end.
void CBTreeIndex::NodeCache::DeleteFrom(size_t first) {
  for (size_t i = nodes.size(); i-- > first;) {
    byNumber.erase(nodes[i]->number);
    delete nodes[i];
  }
  nodes.resize(std::min(first, nodes.size()));
}

void CBTreeIndex::NodeCache::DeleteAll() { DeleteFrom(0); }

CBTreeIndex::CBTreeIndex() = default;

// The order matters: the nodes are written while the cache and the files still exist, then the
// files are closed, and the cached nodes are deleted last. Without a successful Open there is
// nothing to write back.
CBTreeIndex::~CBTreeIndex() {
  if (usable) {
    SortCache();
    Flush();
  }
  for (auto& file : nodeFiles) {
    if (file) file->Close();
  }
  for (auto& file : readNodeFiles) {
    if (file) file->Close();
  }
  nodeCache.DeleteAll();
  readCache.DeleteAll();
}

// The number is four hex digits: file 1, which begins with node 8193, ends in "nodeidx0001.bix".
std::string CBTreeIndex::NodeFilePath(uint32_t fileNumber) const {
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, "nodeidx%04x.bix", fileNumber);
  return folder + "/" + name + suffix;
}

// Node 1 is the root and so cannot be a child, and numbers from nextNode on have not been given
// out yet.
bool CBTreeIndex::ChildIsValid(uint32_t child) const {
  return child >= 2 && child < nextNode && child <= kMaxNodes;
}

int32_t CBTreeIndex::Open(const char* folderPath, const char* indexName, uint32_t keyBits,
                          uint32_t requestedOrder) {
  // The clamp keeps the shift between 32 and 63, as shifting a 64-bit value by 64 is undefined.
  // With 24 key bits the shift is 40, keyMask32 is 0xFFFFFF and the value has the low 40 bits.
  keyBits = std::clamp<uint32_t>(keyBits, 1, 32);
  shift = 64 - keyBits;
  keyMask32 = static_cast<uint32_t>((uint64_t{1} << keyBits) - 1);
  keyMask = uint64_t{keyMask32} << shift;
  valueMask = ~keyMask;
  nextNode = 0;
  order = requestedOrder;
  folder = folderPath != nullptr ? folderPath : ".";
  name = indexName != nullptr ? indexName : "";
  headerPath = folder + "/" + name + "idx.bih";

  int32_t result = 0;
  bool headerRead = false;
  CFileHandle header;
  if (header.Open(headerPath.c_str(), "rb+")) {
    result = kBTreeShortHeader;
    uint8_t bytes[12];
    if (std::fread(bytes, 1, 12, header.GetFile()) == 12) {
      nextNode = GetLe32(bytes);
      reserved = GetLe32(bytes + 4);
      const uint32_t storedOrder = GetLe32(bytes + 8);
      if (storedOrder != 0) order = storedOrder;
      result = 0;
      headerRead = true;
    }
  }
  if (order < kBTreeMinOrder || order > kBTreeMaxOrder || nextNode > kMaxNodes + 1) {
    // A header whose order or node count cannot be right: report it and touch nothing.
    return kBTreeShortHeader;
  }
  // Reached for a missing header as well as for a short one; "wb+" creates the first and truncates
  // the second. The result still tells them apart: 0 for missing, -7 for short.
  if (!headerRead) {
    if (header.Open(headerPath.c_str(), "wb+")) {
      uint8_t bytes[12];
      PutLe32(bytes, nextNode);
      PutLe32(bytes + 4, reserved);
      PutLe32(bytes + 8, order);
      if (std::fwrite(bytes, 1, 12, header.GetFile()) != 12) damaged = true;
    } else {
      damaged = true;
    }
  }
  if (!header.Close()) damaged = true;

  nodeFiles.clear();
  readNodeFiles.clear();
  nodeFiles.resize(kBTreeNodeFiles);
  readNodeFiles.resize(kBTreeNodeFiles);
  usable = true;
  root.reset();
  GetNode(nullptr, 1);  // reads the root when node file 0000 holds one
  readRoot = nullptr;
  return result;
}

// Keeps one node file open for writing at a time: moving to another one flushes and closes the
// previous. Null is returned only for a number out of range; a record whose file could not be
// opened is still returned, so success shows in the read or write that follows.
CBTreeNodeFile* CBTreeIndex::GetNodeFile(uint32_t n, bool create) {
  if (n == 0 || n > kMaxNodes) return nullptr;
  // Numbers start at 1, hence the subtraction: node 8192 is the last in file 0 and node 8193 the
  // first in file 1.
  const uint32_t fileNumber = (n - 1) / kBTreeNodesPerFile;
  auto& record = nodeFiles[fileNumber];
  if (!record) record = std::make_unique<CBTreeNodeFile>(this, order, NodeFilePath(fileNumber));
  if (currentNodeFile != nullptr && currentNodeFile != record.get()) {
    if (!currentNodeFile->Flush()) damaged = true;
    currentNodeFile->Close();
  }
  // "wb+" empties an existing file, so it is tried only after "rb+" has failed and only when the
  // caller is about to write.
  if (!record->IsOpen() && !record->Open("rb+") && create) record->Open("wb+");
  currentNodeFile = record.get();
  return record.get();
}

// The read-only counterpart of GetNodeFile. It has nothing to flush when it switches files, and it
// never creates one.
CBTreeNodeFile* CBTreeIndex::GetReadNodeFile(uint32_t n) {
  if (n == 0 || n > kMaxNodes) return nullptr;
  const uint32_t fileNumber = (n - 1) / kBTreeNodesPerFile;
  auto& record = readNodeFiles[fileNumber];
  if (!record) record = std::make_unique<CBTreeNodeFile>(this, order, NodeFilePath(fileNumber));
  if (currentReadNodeFile != nullptr && currentReadNodeFile != record.get()) {
    currentReadNodeFile->Close();
  }
  if (!record->IsOpen()) record->Open("rb");
  currentReadNodeFile = record.get();
  return record.get();
}

// The root is owned by its own pointer and stays out of nodeCache, so no sweep can drop it. For
// other numbers a miss may sweep the cache, so the parent passed in must be pinned.
CBTreeNode* CBTreeIndex::GetNode(CBTreeNode* parent, uint32_t n) {
  if (n == 1) {
    if (!root) {
      CBTreeNodeFile* file = GetNodeFile(1, false);
      if (file != nullptr) root.reset(file->ReadNode(nullptr, 1));
    }
    return root.get();
  }
  CBTreeNode* node = nodeCache.Find(n);
  if (node != nullptr) {
    // The stored pointer may be stale: the parent may have been dropped and read again at another
    // address, or a split may have moved this child to a new parent. A later split climbs through
    // this pointer.
    node->parent = parent;
    return node;
  }
  CBTreeNodeFile* file = GetNodeFile(n, false);
  node = file != nullptr ? file->ReadNode(parent, n) : nullptr;
  if (node != nullptr) nodeCache.Add(node);
  return node;
}

// Unlike GetNode, this puts node 1 into the cache like the others, and readRoot merely points to
// it there. The usable test comes first because the file list is empty before Open.
CBTreeNode* CBTreeIndex::GetReadNode(CBTreeNode* parent, uint32_t n) {
  if (!usable) return nullptr;
  CBTreeNode* node = readCache.Find(n);
  if (node != nullptr) {
    node->parent = parent;
    return node;
  }
  CBTreeNodeFile* file = GetReadNodeFile(n);
  node = file != nullptr ? file->ReadNode(parent, n) : nullptr;
  if (node != nullptr) {
    readCache.Add(node);
    if (n == 1) readRoot = node;
  }
  return node;
}

// Overwrites only the first 4 bytes; "rb+" leaves the reserved word and the order as they are.
// Close stands first in the return expression so that it also runs after a failed write.
bool CBTreeIndex::WriteNodeCount() {
  CFileHandle header;
  if (!header.Open(headerPath.c_str(), "rb+")) return false;
  uint8_t bytes[4];
  PutLe32(bytes, nextNode);
  bool written = std::fwrite(bytes, 1, 4, header.GetFile()) == 4 && std::fflush(header.GetFile()) == 0;
  return header.Close() && written;
}

// A slot serves two purposes: entry slot - 1 is the last one not above the key, and children[slot]
// covers the gap behind it. With keys 10 and 20, looking for 15 gives slot 1, so entry 10 does not
// match and the search goes on in child 1. The result 0 means not found, so a stored value of 0
// looks the same.
uint64_t CBTreeIndex::FindInNode(CBTreeNode* node, uint32_t key, bool readOnly, uint32_t depth) {
  if (depth > kMaxDepth) {
    damaged = true;
    return 0;
  }
  NodePin pin(node);
  const int32_t slot = node->FindSlot(key);
  if (slot < 0) return 0;
  if (slot >= 1 && node->KeyAt(slot - 1) == key) return ValueOf(node->entries[slot - 1]);
  const uint32_t child = node->children[slot];
  if (child == 0) return 0;
  CBTreeNode* next = readOnly ? GetReadNode(node, child) : GetNode(node, child);
  return next != nullptr ? FindInNode(next, key, readOnly, depth + 1) : 0;
}

// Walks the read-write nodes, so changes that have not been flushed are found too.
uint64_t CBTreeIndex::Find(uint32_t key) {
  if (!usable || !root) return 0;
  return FindInNode(root.get(), key, false, 0);
}

// Reads through the node files, so an inserted key becomes visible here only after Flush has
// written its node and emptied the read cache.
uint64_t CBTreeIndex::FindReadOnly(uint32_t key) {
  if (!usable) return 0;
  if (readRoot == nullptr) readRoot = GetReadNode(nullptr, 1);
  return readRoot != nullptr ? FindInNode(readRoot, key, true, 0) : 0;
}

// Returns 0 when the value was stored, or the existing nonzero value, which is left unchanged. A
// refused insertion also returns 0, so IsDamaged must be asked to tell the two apart.
uint64_t CBTreeIndex::Insert(uint32_t key, uint64_t value) {
  if (!usable) return 0;
  if (!root || root->count == 0) {
    if (GetNodeFile(1, true) == nullptr) damaged = true;
    if (!root) root = std::make_unique<CBTreeNode>(this, nullptr, 1);
    root->AppendFirstEntry(PackEntry(key, value));
    // The root has taken number 1, so the next free one is 2. The max keeps a higher count that
    // came from the header.
    nextNode = std::max<uint32_t>(nextNode, 2);
    return 0;
  }
  return SetInNode(root.get(), key, value, SetMode::kInsert, 0);
}

// Returns the value it replaced. A missing key is not added and gives 0.
uint64_t CBTreeIndex::Update(uint32_t key, uint64_t value) {
  if (!usable || !root) return 0;
  return SetInNode(root.get(), key, value, SetMode::kUpdate, 0);
}

uint64_t CBTreeIndex::SetInNode(CBTreeNode* node, uint32_t key, uint64_t value, SetMode mode,
                                uint32_t depth) {
  if (depth > kMaxDepth) {
    damaged = true;
    return 0;
  }
  NodePin pin(node);
  // An empty node below the root has no entries to search. The key goes into the parent, where it
  // falls into the same gap between neighbours, so the order holds.
  if (node->count == 0) {
    if (mode == SetMode::kUpdate || node->parent == nullptr) return 0;
    return InsertIntoNode(node->parent, key, value, 0);
  }
  const int32_t slot = node->FindSlot(key);
  if (slot >= 1 && node->KeyAt(slot - 1) == key) {
    uint64_t& entry = node->entries[slot - 1];
    const uint64_t old = ValueOf(entry);
    // An entry whose value is 0 counts as free, so an insertion may fill it.
    if (mode == SetMode::kInsert && old != 0) return old;
    // The key bits stay and only the value bits are replaced; the mask keeps a value that is too
    // wide from spilling into the key.
    entry = (entry & keyMask) | (value & valueMask);
    node->dirty = 1;
    return mode == SetMode::kUpdate ? old : 0;
  }
  const uint32_t child = node->children[slot];
  if (child != 0) {
    CBTreeNode* next = GetNode(node, child);
    if (next == nullptr) {
      // The subtree that must hold the key cannot be read: placing the key elsewhere
      // would break the order, so the insertion is refused.
      damaged = true;
      return 0;
    }
    return SetInNode(next, key, value, mode, depth + 1);
  }
  // There is no child in this gap, so the search has ended without the key: an update stops here,
  // while an insertion adds the key to this node.
  if (mode == SetMode::kUpdate) return 0;
  InsertIntoNode(node, key, value, 0);
  return 0;
}

// Adds an entry with the child to its right: 0 for a new key from SetInNode, the new right half
// when a split passes its middle entry up. A node is split as soon as it holds order - 1 entries,
// so it rests with at most order - 2.
uint64_t CBTreeIndex::InsertIntoNode(CBTreeNode* node, uint32_t key, uint64_t value,
                                     uint32_t rightChild) {
  NodePin pin(node);
  const int32_t slot = node->FindSlot(key);
  if (slot < 0) return 0;
  if (slot >= 1 && node->KeyAt(slot - 1) == key) return ValueOf(node->entries[slot - 1]);
  // Checked before the entry goes in, so that a refusal leaves this node unchanged. Two numbers
  // are asked for because splitting the root uses two.
  if (node->count + 1 >= order - 1 && nextNode + 2 > kMaxNodes) {
    damaged = true;  // no node numbers left for the split: the index is full
    return 0;
  }
  node->InsertEntry(static_cast<uint32_t>(slot), PackEntry(key, value), rightChild);
  if (node->count < order - 1) return 0;

  const uint32_t count = node->count;
  if (node->parent != nullptr) {
    // With order 6 the split comes at 5 entries and t is 3: entries 3 and 4 move to the new right
    // node with children 3 to 5, entry 2 goes up, and entries 0 and 1 stay with children 0 to 2.
    const uint32_t t = (order + 1) / 2;
    const uint32_t right = NewNode(node->parent, t, count - t, t, *node);
    // Must be read before the fill below clears its place.
    const uint64_t middle = node->entries[t - 1];
    node->count = t - 1;
    std::fill(node->children.get() + t, node->children.get() + order + 1, 0u);
    std::fill(node->entries.get() + t - 1, node->entries.get() + order, 0u);
    node->dirty = 1;
    // This node keeps its number as the left half, so the parent's link to it stays valid and only
    // the right half needs a new one. The parent may fill up in turn, which carries the split
    // towards the root.
    InsertIntoNode(node->parent, KeyOf(middle), ValueOf(middle), right);
  } else {
    // The root must remain node 1, so both halves move into new nodes and the tree grows by one
    // level. With order 6, h is 3: entries 0 and 1 go left, 3 and 4 go right, and entry 2 stays as
    // the root's only entry.
    const uint32_t h = order / 2;
    const uint32_t left = NewNode(node, 0, h - 1, 0, *node);
    const uint32_t right = NewNode(node, h, count - h, h, *node);
    const uint64_t middle = node->entries[h - 1];
    std::fill(node->children.get(), node->children.get() + order + 1, 0u);
    std::fill(node->entries.get(), node->entries.get() + order, 0u);
    node->entries[0] = middle;
    node->children[0] = left;
    node->children[1] = right;
    node->count = 1;
    node->dirty = 1;
  }
  return 0;
}

uint32_t CBTreeIndex::NewNode(CBTreeNode* parent, uint32_t firstEntry, uint32_t entryCount,
                              uint32_t firstChild, const CBTreeNode& source) {
  auto* node = new CBTreeNode(this, parent, nextNode);
  node->CopySlice(source, firstEntry, entryCount, firstChild);
  // Keeps the node cached until Flush has written it; otherwise adding the right half of a root
  // split could drop the left one.
  node->dirty = 1;
  nodeCache.Add(node);
  nextNode++;
  // The count reaches the header at once, long before Flush writes the node, so a later Open does
  // not give the same number out again.
  if (!WriteNodeCount()) damaged = true;
  return node->number;
}

bool CBTreeIndex::WriteNodeIfDirty(CBTreeNode& node) {
  if (!node.dirty) return true;
  CBTreeNodeFile* file = GetNodeFile(node.number, true);
  if (file == nullptr || !file->WriteNode(node)) return false;
  // Cleared only after a successful write, so that a failed node is tried again by the next Flush.
  node.dirty = 0;
  return true;
}

bool CBTreeIndex::Flush() {
  if (!usable) return false;
  // The cached read-only nodes may show the state before this write. readRoot points into that
  // cache and has to go with it.
  readCache.DeleteAll();
  readRoot = nullptr;
  bool written = true;
  if (root) {
    written = WriteNodeIfDirty(*root);
    // The write stands left of the &&, so one failure does not keep the remaining nodes from being
    // written.
    for (CBTreeNode* node : nodeCache.nodes) written = WriteNodeIfDirty(*node) && written;
    if (nodeCache.nodes.size() > kBTreeWriteCacheKeep) {
      // Drop the clean nodes past the first 384; a node whose write failed stays.
      std::vector<CBTreeNode*> kept(nodeCache.nodes.begin(),
                                    nodeCache.nodes.begin() + kBTreeWriteCacheKeep);
      for (size_t i = kBTreeWriteCacheKeep; i < nodeCache.nodes.size(); i++) {
        CBTreeNode* node = nodeCache.nodes[i];
        if (node->IsInUse()) {
          kept.push_back(node);
        } else {
          nodeCache.byNumber.erase(node->number);
          delete node;
        }
      }
      // Installs the list without the deleted nodes, whose pointers are still in the old one.
      nodeCache.nodes.swap(kept);
    }
    written = WriteNodeCount() && written;
  }
  if (currentNodeFile != nullptr) written = currentNodeFile->Flush() && written;
  if (!written) damaged = true;
  return written;
}

// In ascending order the nodes of one file lie together, so Flush opens each node file in one run
// instead of switching back and forth. The lookup map holds pointers, not positions, and stays
// valid.
void CBTreeIndex::SortCache() {
  std::sort(nodeCache.nodes.begin(), nodeCache.nodes.end(),
            [](const CBTreeNode* first, const CBTreeNode* second) { return first->number < second->number; });
}

// An estimate, not a measurement: order 100 with 10 cached nodes gives 1200 + 400 = 1600. The read
// cache is not counted.
uint32_t CBTreeIndex::GetMemoryUse() const {
  return 12 * order + 40 * static_cast<uint32_t>(nodeCache.nodes.size());
}

// Walks in key order: an entry first, then the child behind it. With keys 10, 20, 30 and the range
// 15 to 30 it starts at slot 1, skips 10, visits child 1, takes 20, visits child 2 and stops
// before 30.
void CBTreeIndex::CollectRange(CBTreeNode* node, uint32_t from, uint32_t to, bool readOnly,
                               std::vector<uint64_t>& values, uint32_t depth) {
  if (depth > kMaxDepth) {
    damaged = true;
    return;
  }
  NodePin pin(node);
  int32_t found = node->FindSlot(from);
  if (found < 0) return;
  uint32_t slot = static_cast<uint32_t>(found);
  for (;;) {
    // The first slot may stand behind an entry below from, which is why the key is compared again.
    if (slot >= 1 && node->KeyAt(slot - 1) >= from) values.push_back(ValueOf(node->entries[slot - 1]));
    const uint32_t child = node->children[slot];
    if (child != 0) {
      CBTreeNode* next = readOnly ? GetReadNode(node, child) : GetNode(node, child);
      // A child that cannot be read is passed over and the walk goes on, so the result then lacks
      // the values of that subtree.
      if (next != nullptr) CollectRange(next, from, to, readOnly, values, depth + 1);
    }
    if (slot + 1 > node->count) break;
    // When to is below from this test never stops the walk, which then runs to the end of the
    // node.
    if (to >= from && node->KeyAt(slot) >= to) break;
    slot++;
  }
}

std::unique_ptr<uint64_t[]> CBTreeIndex::Range(uint32_t from, uint32_t to, bool readOnly,
                                               uint32_t& count) {
  count = 0;
  CBTreeNode* start = nullptr;
  if (usable) {
    if (readOnly) {
      if (readRoot == nullptr) readRoot = GetReadNode(nullptr, 1);
      start = readRoot;
    } else {
      start = root.get();
    }
  }
  // A closed index, a missing root and an empty range look the same to the caller: null with count
  // 0.
  if (start == nullptr) return nullptr;
  std::vector<uint64_t> values;
  values.reserve(2);
  CollectRange(start, from, to, readOnly, values, 0);
  if (values.empty()) return nullptr;
  // The number of hits is known only after the walk, so they are gathered in a vector and then
  // copied into an array of exact size that the caller owns.
  auto result = std::make_unique<uint64_t[]>(values.size());
  std::copy(values.begin(), values.end(), result.get());
  count = static_cast<uint32_t>(values.size());
  return result;
}

std::unique_ptr<uint64_t[]> CBTreeIndex::FindRange(uint32_t from, uint32_t to, uint32_t& count) {
  return Range(from, to, false, count);
}

std::unique_ptr<uint64_t[]> CBTreeIndex::FindRangeReadOnly(uint32_t from, uint32_t to,
                                                           uint32_t& count) {
  return Range(from, to, true, count);
}

// Returns the number of <cnt> elements written, nested ones included. Children come through the
// read-only path, so the output shows what has been flushed, and the depth limit ends a cycle in
// the links.
uint32_t CBTreeIndex::WriteNodeXML(uint32_t depth, CBTreeNode* node, std::string& out) {
  if (node == nullptr || depth > kMaxDepth) return 0;
  NodePin pin(node);
  char text[128];
  std::snprintf(text, sizeof text, "<node ref=\"%lu\">", static_cast<unsigned long>(node->number));
  out += text;
  uint32_t written = 0;
  // Runs up to and including count, because a node has one more child than entries. The first
  // element therefore carries a child but no key.
  for (uint32_t i = 0; i <= node->count; i++) {
    const uint32_t child = node->children ? node->children[i] : 0;
    if (i == 0) {
      std::snprintf(text, sizeof text, "<cnt noderef=\"%lu\">", static_cast<unsigned long>(child));
    } else {
      const uint64_t entry = node->entries[i - 1];
      std::snprintf(text, sizeof text, "<cnt key=\"%lu\" ref=\"%lu\" noderef=\"%lu\">",
                    static_cast<unsigned long>(KeyOf(entry)),
                    static_cast<unsigned long>(static_cast<uint32_t>(ValueOf(entry))),
                    static_cast<unsigned long>(child));
    }
    out += text;
    written++;
    if (child != 0) written += WriteNodeXML(depth + 1, GetReadNode(node, child), out);
    out += "</cnt>";
  }
  out += "</node>";
  return written;
}
