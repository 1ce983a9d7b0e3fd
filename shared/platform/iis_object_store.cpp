// The file-backed IIS object store: paths, the file's text form and the locked
// read-modify-write of a change (see iis_object_store.h).
#include "shared/platform/iis_object_store.h"

#include <cstring>
#include <mutex>
#include <string_view>

#include "shared/platform/file_system.h"
#include "shared/platform/store_file.h"

namespace {

// Keeps a tree of named objects in one text file and hands out objects that carry a cached copy of
// one node's properties. Binding and child lookup load the whole tree, find the node and move its
// properties into the new object; Get and Put then touch that cache alone. Changes go through
// ChangeTree, which locks, reloads the file, runs a callback on the fresh tree and replaces the
// file only if the callback answers kIISOk. An object from Create must go through SetInfo before a
// bind or GetObject can find it.
constexpr const char* kVersionLine = "IIS1.0";
constexpr const char* kLockFileName = "iis.lock";
constexpr const char* kAppCreate = "AppCreate";
constexpr const char* kAppRoot = "AppRoot";
constexpr const char* kAppRootPrefix = "/LM/";

// Guards storePath alone and is held just long enough to copy or assign it, never during file
// work.
std::mutex configurationLock;
std::string storePath = kIISStoreFile;
std::mutex writerLock;

// Answers a copy, because a reference would outlive the lock while IISStoreSetPath may assign the
// string in another thread.
std::string StorePath() {
  std::lock_guard<std::mutex> hold(configurationLock);
  return storePath;
}

// Keeps the last slash so that a file name can follow directly: "./data/iis/metabase.iis" gives
// "./data/iis/", and a bare "metabase.iis" gives "./".
std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

bool IsValidName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative and count as control bytes
    // below 0x20.
    auto byte = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7F) return false;
  }
  return true;
}

// --- The tree ------------------------------------------------------------------------

struct Node : StoreTreeNode<Node> {
  std::string className;
  // Names are unique ignoring case: ParsePropertyLine refuses a second one and SetProperty
  // replaces the value of the first.
  IISProperties properties;
};

// The pointer leads into the vector, so it is good only until a property is added or removed.
IISValue* FindProperty(IISProperties& properties, std::string_view name) {
  for (auto& [propertyName, value] : properties) {
    if (StoreNamesEqual(propertyName, name)) return &value;
  }
  return nullptr;
}

// An existing entry keeps its first spelling and its place: setting "SMARTHOST" over "smarthost"
// changes the value only.
void SetProperty(IISProperties& properties, std::string_view name, const IISValue& value) {
  if (IISValue* existing = FindProperty(properties, name)) {
    *existing = value;
  } else {
    properties.emplace_back(std::string(name), value);
  }
}

// --- The text form -------------------------------------------------------------------

char KindLetter(IISValueKind kind) {
  switch (kind) {
    case IISValueKind::kBoolean: return 'B';
    case IISValueKind::kInteger: return 'I';
    case IISValueKind::kText: return 'S';
    case IISValueKind::kTextList: return 'L';
    case IISValueKind::kOpaque: return 'X';
  }
  return 'S';
}

// Inverts KindLetter by trying each kind, so the letters stand in one place. A new kind has to
// join kKinds as well, or its lines would be written but refused on reading.
bool KindOfLetter(std::string_view letter, IISValueKind* kind) {
  static const IISValueKind kKinds[] = {IISValueKind::kBoolean, IISValueKind::kInteger,
                                        IISValueKind::kText, IISValueKind::kTextList,
                                        IISValueKind::kOpaque};
  for (IISValueKind candidate : kKinds) {
    if (letter.size() == 1 && letter[0] == KindLetter(candidate)) {
      *kind = candidate;
      return true;
    }
  }
  return false;
}

void AppendProperty(const std::string& name, const IISValue& value, std::string* out) {
  out->append("P\t");
  out->push_back(KindLetter(value.kind));
  out->push_back('\t');
  AppendStoreEscaped(name, out);
  switch (value.kind) {
    case IISValueKind::kBoolean:
      // Any nonzero number becomes 1, since the reader refuses a boolean field other than 0 or 1.
      out->append(value.number != 0 ? "\t1" : "\t0");
      break;
    case IISValueKind::kInteger:
      out->push_back('\t');
      out->append(std::to_string(value.number));
      break;
    case IISValueKind::kText:
    case IISValueKind::kOpaque:
      out->push_back('\t');
      AppendStoreEscaped(value.text, out);
      break;
    case IISValueKind::kTextList:
      // An empty list adds no field at all, while a list of one empty text adds one more tab; that
      // difference keeps the two apart in the file.
      for (const std::string& entry : value.texts) {
        out->push_back('\t');
        AppendStoreEscaped(entry, out);
      }
      break;
  }
  out->push_back('\n');
}

// Writes a node before its children, depth first, so its property lines directly follow its own
// "O" line. The root has an empty path and gets no "O" line; its properties come right after the
// version line, where the parser still has the root as its current node.
void AppendNode(const Node& node, const std::string& path, std::string* out) {
  if (!path.empty()) {
    out->append("O\t");
    // The path was escaped name by name on the way down; escaping it again here would change what
    // the reader gets back.
    out->append(path);
    out->push_back('\t');
    AppendStoreEscaped(node.className, out);
    out->push_back('\n');
  }
  for (const auto& [name, value] : node.properties) AppendProperty(name, value, out);
  for (const auto& child : node.children) {
    std::string childPath = path;
    if (!childPath.empty()) childPath.push_back('/');
    AppendStoreEscaped(child->name, &childPath);
    AppendNode(*child, childPath, out);
  }
}

std::string StoreText(const Node& root) {
  std::string text = kVersionLine;
  text.push_back('\n');
  AppendNode(root, std::string(), &text);
  return text;
}

bool ParseSignedDecimal(std::string_view text, int64_t* number) {
  bool negative = !text.empty() && text[0] == '-';
  if (negative) text.remove_prefix(1);
  uint64_t magnitude = 0;
  // The negative side reaches one further: "-9223372036854775808" has the magnitude 2^63, which no
  // int64_t holds as a positive number. That is why the sign is applied in unsigned arithmetic,
  // before the cast.
  const uint64_t limit = negative ? static_cast<uint64_t>(INT64_MAX) + 1 : INT64_MAX;
  if (!ParseStoreDecimal(text, limit, &magnitude)) return false;
  *number = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

// Walks the path from the root and creates what is missing, so a line for "W3SVC/1/Root" works
// without lines for its ancestors, which then have an empty class. A repeated path reaches the
// same node and replaces its class.
bool ParseObjectLine(const std::vector<std::string_view>& fields, Node* root, Node** current) {
  if (fields.size() != 3 || fields[1].empty()) return false;
  Node* node = root;
  std::string_view pathText = fields[1];
  for (;;) {
    size_t end = pathText.find('/');
    std::string name;
    // The check comes after unescaping, so a slash or control byte written as an escape is refused
    // too. A trailing slash leaves an empty last name, which fails here as well.
    if (!StoreUnescape(pathText.substr(0, end), &name) || !IsValidName(name)) return false;
    node = node->ChildOrNew(name);
    if (end == std::string_view::npos) break;
    pathText.remove_prefix(end + 1);
  }
  if (!StoreUnescape(fields[2], &node->className)) return false;
  *current = node;
  return true;
}

bool ParsePropertyLine(const std::vector<std::string_view>& fields, Node* node) {
  IISValue value;
  std::string name;
  if (fields.size() < 3 || !KindOfLetter(fields[1], &value.kind) ||
      !StoreUnescape(fields[2], &name) || name.empty() ||
      FindProperty(node->properties, name) != nullptr) {
    return false;
  }
  // A list takes every field from the fourth on, and three fields mean an empty list. The other
  // kinds need exactly four.
  if (value.kind == IISValueKind::kTextList) {
    for (size_t i = 3; i < fields.size(); ++i) {
      value.texts.emplace_back();
      if (!StoreUnescape(fields[i], &value.texts.back())) return false;
    }
  } else if (fields.size() != 4) {
    return false;
  } else if (value.kind == IISValueKind::kBoolean) {
    if (fields[3] != "0" && fields[3] != "1") return false;
    value.number = fields[3] == "1" ? 1 : 0;
  } else if (value.kind == IISValueKind::kInteger) {
    if (!ParseSignedDecimal(fields[3], &value.number)) return false;
  } else if (!StoreUnescape(fields[3], &value.text)) {
    return false;
  }
  node->properties.emplace_back(std::move(name), std::move(value));
  return true;
}

bool ParseStoreText(std::string_view text, Node* root) {
  // Carries over from line to line: each "P" line belongs to the latest "O" line, or to the root
  // before the first one.
  Node* current = root;
  return ParseStoreLines(text, "IIS1.", [&](const std::vector<std::string_view>& fields) {
    if (fields[0] == "O") return ParseObjectLine(fields, root, &current);
    return fields[0] == "P" && ParsePropertyLine(fields, current);
  });
}

// Reads the whole store; without its file there is no IIS.
uint32_t LoadTree(const std::string& path, Node* root) {
  std::string text;
  StoreFileStatus read = ReadStoreFile(path, &text);
  if (read == StoreFileStatus::kMissing) return kIISBadPathname;
  if (read != StoreFileStatus::kOk) return kIISStoreFailure;
  // After a failed parse the tree may be partly filled, so callers use it only on kIISOk.
  return ParseStoreText(text, root) ? kIISOk : kIISInvalidData;
}

// Runs change on the tree under the writer lock and writes the tree back when change
// answers kIISOk.
template <typename Change>
uint32_t ChangeTree(Change change) {
  // Copied once, so that lock, load and replacement concern the same file even if IISStoreSetPath
  // runs meanwhile.
  const std::string path = StorePath();
  const std::string folder = FolderOf(path);
  StoreWriterLock lock(writerLock, folder, kLockFileName);
  if (!lock.Held()) return kIISStoreFailure;
  Node root;
  // The load has to happen under the lock; a tree read earlier could miss another writer's change
  // and then overwrite it.
  uint32_t result = LoadTree(path, &root);
  if (result == kIISOk) result = change(&root);
  // A failed load ends here too, which is what keeps an unparsable file from being overwritten.
  if (result != kIISOk) return result;
  return ReplaceStoreFile(folder, path, StoreText(root)) ? kIISOk : kIISStoreFailure;
}

// Splits "IIS://LocalHost/a/b" into its elements.
bool SplitADsPath(const char* adsPath, std::vector<std::string>* elements) {
  if (adsPath == nullptr) return false;
  std::string_view rest(adsPath);
  const std::string_view prefix(kIISPathPrefix);
  if (rest.size() < prefix.size() - 1 || !StoreNamesEqual(rest.substr(0, prefix.size() - 1),
                                                      prefix.substr(0, prefix.size() - 1))) {
    return false;
  }
  rest.remove_prefix(prefix.size() - 1);
  if (!rest.empty() && rest[0] == '/') rest.remove_prefix(1);
  while (!rest.empty()) {
    size_t end = rest.find('/');
    std::string_view element = rest.substr(0, end);
    // Elements are taken as they stand, with no unescaping as in the file. The empty element in
    // "W3SVC//1" fails here.
    if (!IsValidName(element)) return false;
    elements->emplace_back(element);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
    if (rest.empty()) return false;  // "a/" names no object
  }
  return true;
}

// Joins the plain names without escapes, so the result is for callers and "AppRoot", not for the
// file.
std::string JoinPath(const std::vector<std::string>& path) {
  std::string text;
  for (const std::string& element : path) {
    if (!text.empty()) text.push_back('/');
    text.append(element);
  }
  return text;
}

}  // namespace

IISValue IISValue::Boolean(bool value) {
  IISValue result;
  result.kind = IISValueKind::kBoolean;
  result.number = value ? 1 : 0;
  return result;
}

IISValue IISValue::Integer(int64_t value) {
  IISValue result;
  result.kind = IISValueKind::kInteger;
  result.number = value;
  return result;
}

// Relies on kText being the default kind of a new IISValue.
IISValue IISValue::Text(std::string value) {
  IISValue result;
  result.text = std::move(value);
  return result;
}

IISValue IISValue::TextList(std::vector<std::string> values) {
  IISValue result;
  result.kind = IISValueKind::kTextList;
  result.texts = std::move(values);
  return result;
}

IISValue IISValue::Opaque(std::string bytes) {
  IISValue result;
  result.kind = IISValueKind::kOpaque;
  result.text = std::move(bytes);
  return result;
}

IISObject::IISObject(std::vector<std::string> path, std::string className,
                     IISProperties properties, bool created)
    : path(std::move(path)),
      className(std::move(className)),
      cache(std::move(properties)),
      created(created) {}

std::string IISObject::Path() const { return JoinPath(path); }

uint32_t IISObject::Get(const char* name, IISValue* value) const {
  if (name == nullptr || value == nullptr) return kIISPropertyNotFound;
  for (const auto& [propertyName, propertyValue] : cache) {
    if (StoreNamesEqual(propertyName, name)) {
      *value = propertyValue;
      return kIISOk;
    }
  }
  return kIISPropertyNotFound;
}

uint32_t IISObject::Put(const char* name, const IISValue& value) {
  if (name == nullptr || *name == 0) return kIISBadPathname;
  SetProperty(cache, name, value);
  // Each name is noted once, ignoring case. The value is not kept here: SetInfo fetches it from
  // the cache, so the last of several puts wins.
  for (const std::string& done : changed) {
    if (StoreNamesEqual(done, name)) return kIISOk;
  }
  changed.emplace_back(name);
  return kIISOk;
}

uint32_t IISObject::SetInfo() {
  // A newly created object is written even with no property put, since its node itself is the
  // change.
  if (!created && changed.empty()) return kIISOk;
  uint32_t result = ChangeTree([this](Node* root) {
    Node* node = nullptr;
    if (created) {
      // Create always appends a name, so the path has at least one element. The parent must
      // already be in the file: of two nested new objects, the outer one needs its SetInfo first.
      std::vector<std::string> parentPath(path.begin(), path.end() - 1);
      Node* parent = FindStoreNode(root, parentPath);
      if (parent == nullptr) return kIISPathNotFound;
      // Has to come before ChildOrNew, which would hand back an existing child and let this object
      // overwrite its class.
      if (parent->Child(path.back()) != nullptr) return kIISAlreadyExists;
      node = parent->ChildOrNew(path.back());
      node->className = className;
    } else {
      node = FindStoreNode(root, path);
      if (node == nullptr) return kIISPathNotFound;
    }
    // Copies only the names put, not the whole cache, whose other values may be older than the
    // file's.
    for (const std::string& name : changed) {
      IISValue value;
      if (Get(name.c_str(), &value) == kIISOk) SetProperty(node->properties, name, value);
    }
    return kIISOk;
  });
  // After a failure the pending names and the created mark stay, so a later SetInfo tries the same
  // change again.
  if (result == kIISOk) {
    created = false;
    changed.clear();
  }
  return result;
}

uint32_t IISObject::GetObject(const char* childClass, const char* name,
                              std::unique_ptr<IISObject>* child) {
  if (name == nullptr || !IsValidName(name) || child == nullptr) return kIISBadPathname;
  std::vector<std::string> childPath = path;
  childPath.emplace_back(name);
  Node root;
  uint32_t result = LoadTree(StorePath(), &root);
  if (result != kIISOk) return result;
  Node* node = FindStoreNode(&root, childPath);
  // A null class accepts any; a child of another class is answered like a missing one.
  if (node == nullptr || (childClass != nullptr && !StoreNamesEqual(node->className, childClass))) {
    return kIISPathNotFound;
  }
  // The last element takes the file's spelling, so asking for "webui" can give "WebUI"; the
  // elements before it stay as this object has them.
  childPath.back() = node->name;
  *child = std::make_unique<IISObject>(std::move(childPath), node->className,
                                       std::move(node->properties), false);
  return kIISOk;
}

// Reads no file: a missing parent or a name already taken shows only in the child's SetInfo.
uint32_t IISObject::Create(const char* childClass, const char* name,
                           std::unique_ptr<IISObject>* child) {
  if (name == nullptr || !IsValidName(name) || childClass == nullptr || child == nullptr) {
    return kIISBadPathname;
  }
  std::vector<std::string> childPath = path;
  childPath.emplace_back(name);
  *child = std::make_unique<IISObject>(std::move(childPath), childClass, IISProperties(), true);
  return kIISOk;
}

uint32_t IISObject::Delete(const char* childClass, const char* name) {
  if (name == nullptr || !IsValidName(name)) return kIISBadPathname;
  return ChangeTree([&](Node* root) {
    Node* parent = FindStoreNode(root, path);
    if (parent == nullptr) return kIISPathNotFound;
    for (auto it = parent->children.begin(); it != parent->children.end(); ++it) {
      if (StoreNamesEqual((*it)->name, name) &&
          (childClass == nullptr || StoreNamesEqual((*it)->className, childClass))) {
        // Erasing invalidates the iterator, so the loop must be left at once. Objects already
        // bound to the child live on, but their SetInfo then answers kIISPathNotFound.
        parent->children.erase(it);
        return kIISOk;
      }
    }
    return kIISPathNotFound;
  });
}

uint32_t IISObject::InvokeBoolMethod(const char* method, bool) {
  if (method == nullptr || !StoreNamesEqual(method, kAppCreate)) return kIISUnknownName;
  // In-process or pooled, the application is rooted at the object itself.
  const IISValue root = IISValue::Text(kAppRootPrefix + Path());
  // Bypasses the list of changed names: other pending puts stay pending. An object not yet written
  // has no node and gets kIISPathNotFound.
  uint32_t result = ChangeTree([&](Node* tree) {
    Node* node = FindStoreNode(tree, path);
    if (node == nullptr) return kIISPathNotFound;
    SetProperty(node->properties, kAppRoot, root);
    return kIISOk;
  });
  // The cache follows only after the file was written, so Get never shows an "AppRoot" that failed
  // to be stored.
  if (result == kIISOk) SetProperty(cache, kAppRoot, root);
  return result;
}

uint32_t IISBindObject(const char* adsPath, std::unique_ptr<IISObject>* object) {
  std::vector<std::string> elements;
  if (object == nullptr || !SplitADsPath(adsPath, &elements)) return kIISBadPathname;
  Node root;
  // Reading takes no writer lock; as writes replace the file whole, a load sees the state before
  // or after a change.
  uint32_t result = LoadTree(StorePath(), &root);
  if (result != kIISOk) return result;
  Node* node = FindStoreNode(&root, elements);
  if (node == nullptr) return kIISPathNotFound;
  *object = std::make_unique<IISObject>(std::move(elements), node->className,
                                        std::move(node->properties), false);
  return kIISOk;
}

// Concerns operations that start afterwards; a change already running keeps the path it copied.
void IISStoreSetPath(const char* path) {
  std::lock_guard<std::mutex> hold(configurationLock);
  storePath = path != nullptr && *path != 0 ? path : kIISStoreFile;
}

// Looks at existence only: a file that cannot be parsed still counts as present, and any failure
// of the stat counts as absent.
bool IISStorePresent() {
  FileStatus status;
  return FsStat(StorePath().c_str(), &status) == FsError::kNone;
}
