// B-tree nodes in memory and their records in the node files.
#include "shared/storage/records/btree_node.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "shared/platform/file_system.h"
#include "shared/storage/records/btree_index.h"
#include "shared/storage/records/record_bytes.h"

// Nodes keep packed entries in ascending key order beside one more child number than entries, and
// the node file moves them to and from fixed slots. A search uses FindSlot to choose the child to
// descend into; InsertEntry and CopySlice are the steps that grow and divide a node. Reads and
// writes both seek first and pass through one shared byte buffer, so a node file handles one
// record at a time. ReadNode hands its caller a node to own, and WriteNode leaves the node's dirty
// mark for the caller to clear.
CBTreeNode::CBTreeNode(CBTreeIndex* owner, CBTreeNode* parentNode, uint32_t nodeNumber)
    : number(nodeNumber), parent(parentNode), index(owner) {}

// New arrays are zeroed, so every child starts as 0, meaning none. Existing arrays are kept, which
// makes repeated calls harmless.
void CBTreeNode::AllocArrays() {
  const uint32_t order = index->GetOrder();
  if (!entries) entries = std::make_unique<uint64_t[]>(order);
  if (!children) children = std::make_unique<uint32_t[]>(order + 1);
}

uint32_t CBTreeNode::KeyAt(uint32_t slot) const { return index->KeyOf(entries[slot]); }

// A binary search whose result is also the index of the child to follow. With keys 10, 20, 30 and
// key 25, low goes from 1 to 2, then high drops to 2, and the answer is 2: the child between 20
// and 30. An equal key sits at the answer minus 1.
int32_t CBTreeNode::FindSlot(uint32_t key) const {
  if (count == 0) return -1;
  if (key < KeyAt(0)) return 0;
  uint32_t low = 1;
  uint32_t high = count;
  while (low < high) {
    // Rounds up, because low = middle would otherwise make no progress once high is low + 1.
    const uint32_t middle = (low + high + 1) / 2;
    if (key < KeyAt(middle - 1)) {
      high = middle - 1;
    } else {
      low = middle;
    }
  }
  return static_cast<int32_t>(low);
}

// Needs slot <= count and count <= order - 1 on entry, so that both shifted arrays stay within
// their room. The new child goes to the right of the new entry, and the child at slot stays on its
// left.
void CBTreeNode::InsertEntry(uint32_t slot, uint64_t entry, uint32_t rightChild) {
  AllocArrays();
  std::memmove(entries.get() + slot + 1, entries.get() + slot, (count - slot) * sizeof(uint64_t));
  entries[slot] = entry;
  std::memmove(children.get() + slot + 2, children.get() + slot + 1, (count - slot) * sizeof(uint32_t));
  children[slot + 1] = rightChild;
  count++;
  dirty = 1;
}

void CBTreeNode::AppendFirstEntry(uint64_t entry) {
  AllocArrays();
  entries[0] = entry;
  count = 1;
  dirty = 1;
}

// The source must be a different node, as memcpy allows no overlap. The dirty mark is left as it
// was.
void CBTreeNode::CopySlice(const CBTreeNode& source, uint32_t firstEntry, uint32_t entryCount,
                           uint32_t firstChild) {
  AllocArrays();
  count = entryCount;
  std::memcpy(&entries[0], &source.entries[firstEntry], entryCount * sizeof(uint64_t));
  std::memcpy(&children[0], &source.children[firstChild], (entryCount + 1) * sizeof(uint32_t));
}

CBTreeNodeFile::CBTreeNodeFile(CBTreeIndex* owner, uint32_t nodeOrder, std::string filePath)
    : order(nodeOrder), path(std::move(filePath)), index(owner) {}

bool CBTreeNodeFile::SeekNode(uint32_t n) {
  FILE* stream = file.GetFile();
  if (stream == nullptr || n == 0) return false;
  // Node numbers start at 1 and run on across files, so the remainder gives the slot within this
  // file. With order 8, node 3 starts at 2 x 92 = 184.
  const int64_t slot = (n - 1) % kBTreeNodesPerFile;
  const int64_t at = slot * (12 * int64_t{order} - 4);
  // fseek also ends a pending write, as the C library requires between writes and reads.
  file.SetDirty(false);
  return FsStreamSeek(stream, at, SEEK_SET);
}

bool CBTreeNodeFile::Open(const char* modeText) {
  if (!file.Open(path.c_str(), modeText)) return false;
  // Nodes are read and written whole, one call each: stdio's own buffer would only split
  // them into more system calls.
  setvbuf(file.GetFile(), nullptr, _IONBF, 0);
  return true;
}

CBTreeNode* CBTreeNodeFile::ReadNode(CBTreeNode* parent, uint32_t n) {
  if (!IsOpen() || !SeekNode(n)) return nullptr;
  const size_t slotBytes = 12 * size_t{order} - 4;
  if (bytes.size() < slotBytes) bytes.resize(slotBytes);
  // Asks for the whole slot but accepts less: the last record in a file ends after its entries,
  // not at the end of its slot.
  const size_t got = std::fread(bytes.data(), 1, slotBytes, file.GetFile());
  auto node = std::make_unique<CBTreeNode>(index, parent, n);
  node->AllocArrays();
  if (got < 4) {
    // Beyond the end of the file: an empty node. Only the root may be missing that way
    // (its file exists before its first write); a parent never names a missing child.
    if (n != 1) index->MarkDamaged();
    return node.release();
  }
  uint32_t count = GetLe32(bytes.data());
  if (count > order - 1) count = order - 1;
  if (got < 4 + 4 * size_t{order} + 8 * size_t{count}) {
    index->MarkDamaged();
    return nullptr;
  }
  // The array in memory has order + 1 places; the last one is not stored and stays 0.
  GetLeArray(node->children.get(), bytes.data() + 4, order);
  GetLeArray(node->entries.get(), bytes.data() + 4 + 4 * size_t{order}, count);
  for (uint32_t i = 0; i < order; i++) {
    if (node->children[i] != 0 && !index->ChildIsValid(node->children[i])) {
      index->MarkDamaged();
      return nullptr;
    }
  }
  for (uint32_t i = 1; i < count; i++) {
    // Equal keys are refused as well, since FindSlot relies on strictly ascending keys.
    if (node->KeyAt(i) <= node->KeyAt(i - 1)) {
      index->MarkDamaged();
      return nullptr;
    }
  }
  node->count = count;
  node->dirty = 0;
  return node.release();
}

bool CBTreeNodeFile::WriteNode(CBTreeNode& node) {
  if (!SeekNode(node.number)) return false;
  node.AllocArrays();
  // Clears what the arrays may still hold, so an empty node is stored without child numbers.
  if (node.count == 0) {
    std::memset(node.children.get(), 0, (order + 1) * sizeof(uint32_t));
    std::memset(node.entries.get(), 0, order * sizeof(uint64_t));
  }
  // A count of at most order - 1 just fits the slot: for order 8, 4 + 32 + 56 = 92 bytes. One
  // entry more would run into the next node.
  const size_t recordBytes = 4 + 4 * size_t{order} + 8 * size_t{node.count};
  if (bytes.size() < recordBytes) bytes.resize(recordBytes);
  PutLe32(&bytes[0], node.count);
  PutLeArray(&bytes[4], node.children.get(), order);
  PutLeArray(&bytes[4 + 4 * size_t{order}], node.entries.get(), node.count);
  file.SetDirty(true);
  return std::fwrite(bytes.data(), 1, recordBytes, file.GetFile()) == recordBytes;
}

bool CBTreeNodeFile::Flush() {
  if (!IsOpen() || !file.IsDirty()) return true;
  file.SetDirty(false);
  return std::fflush(file.GetFile()) == 0;
}
