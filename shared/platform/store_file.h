// The pieces that the file-backed stand-ins (the registry store, the IIS object store)
// share: their line-oriented text form and the locked, whole-file rewrite of a change.
//
// Interface:
//   AppendStoreEscaped(bytes, &out)  every byte below 0x20, '%' and every byte from 0x7F
//       up as "%XX", so that a field holds no tab and no line break;
//   StoreUnescape(text, &out) -> false for a '%' not followed by two hex digits;
//   StoreFields(line)  the tab-separated fields of a line;
//   ParseStoreDecimal(text, limit, &number) -> false unless text is 1 to 20 digits with a
//       value up to limit;
//   StoreNamesEqual(a, b)  names compared ignoring ASCII case, as both stores match them;
//   StoreTreeNode<Node>  the name and children of a tree node (Child, ChildOrNew by name),
//       FindStoreNode(root, path) the node at a path below root or null;
//   ParseStoreLines(text, versionPrefix, visit) -> true when the first line begins with
//       versionPrefix (a later minor version stays readable) and visit(fields) accepted
//       every further non-empty line;
//   ReadStoreFile(path, &text) -> kOk, kMissing (text empty), kIoError;
//   EnsureStoreFolder(folder)  creates the folder (parents too) with mode 0700; true
//       when it is a folder afterwards;
//   StoreWriterLock(folder, lockName)  this process's writers of the store one at a time
//       and an exclusive lock on the lock file (file_lock.h) for the others; Held();
//   ReplaceStoreFile(folder, path, text)  under the lock: removes temporary files that an
//       earlier writer left behind, then writes text under a temporary name in the folder
//       and renames it over path (file_replacement.h); true when it is in place.
//
// Security: files are written with mode 0600 and folders made with 0700; a crash never
// leaves a torn file under its final name.
#ifndef SHARED_PLATFORM_STORE_FILE_H
#define SHARED_PLATFORM_STORE_FILE_H

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "shared/platform/file_lock.h"

enum class StoreFileStatus { kOk, kMissing, kIoError };

void AppendStoreEscaped(std::string_view bytes, std::string* out);
bool StoreUnescape(std::string_view text, std::string* out);
std::vector<std::string_view> StoreFields(std::string_view line);
bool ParseStoreDecimal(std::string_view text, uint64_t limit, uint64_t* number);

bool StoreNamesEqual(std::string_view a, std::string_view b);

template <typename Node>
struct StoreTreeNode {
  std::string name;
  std::vector<std::unique_ptr<Node>> children;

  Node* Child(std::string_view childName) const {
    for (const auto& child : children) {
      if (StoreNamesEqual(child->name, childName)) return child.get();
    }
    return nullptr;
  }
  Node* ChildOrNew(std::string_view childName) {
    if (Node* child = Child(childName)) return child;
    children.push_back(std::make_unique<Node>());
    children.back()->name.assign(childName);
    return children.back().get();
  }
};

template <typename Node>
Node* FindStoreNode(Node* root, const std::vector<std::string>& path) {
  Node* node = root;
  for (const std::string& element : path) {
    node = node->Child(element);
    if (node == nullptr) return nullptr;
  }
  return node;
}

bool ParseStoreLines(std::string_view text, std::string_view versionPrefix,
                     const std::function<bool(const std::vector<std::string_view>&)>& visit);

StoreFileStatus ReadStoreFile(const std::string& path, std::string* text);
bool EnsureStoreFolder(const std::string& folder);
bool ReplaceStoreFile(const std::string& folder, const std::string& path, const std::string& text);

class StoreWriterLock {
 public:
  // processLock: the store's own mutex, held as long as this object lives.
  StoreWriterLock(std::mutex& processLock, const std::string& folder, const char* lockName);
  StoreWriterLock(const StoreWriterLock&) = delete;
  StoreWriterLock& operator=(const StoreWriterLock&) = delete;
  bool Held() const { return held; }

 private:
  std::lock_guard<std::mutex> hold;
  FileLock lockFile;  // closing it releases the lock
  bool held = false;
};

#endif  // SHARED_PLATFORM_STORE_FILE_H
