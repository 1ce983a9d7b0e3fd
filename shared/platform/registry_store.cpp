// The file-backed registry store: path resolution, the store file's text form, and the
// locked read-modify-write of a change.
#include "shared/platform/registry_store.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string_view>

#include "shared/platform/iis_object_store.h"
#include "shared/platform/resolver_config.h"
#include "shared/platform/store_file.h"

namespace {

// Written as the first line of a store file. ParseStoreText asks for the shorter "Ver1.", so a
// change here has to keep that beginning or the store would refuse the files it writes itself.
constexpr const char* kVersionLine = "Ver1.0";
constexpr const char* kLockFileName = "registry.lock";

constexpr const char* kSoftwareKey = "SOFTWARE";
constexpr const char* kSystemKey = "SYSTEM";
constexpr const char* kNameServerValue = "NameServer";
// The one key of the system hive that answers: the TCP/IP parameters.
constexpr const char* kTcpipParameters[] = {"CurrentControlSet", "Services", "Tcpip", "Parameters"};
// IIS's service key, there while the IIS object store's file is (iis_object_store.h).
constexpr const char* kInetInfoService[] = {"CurrentControlSet", "Services", "InetInfo"};
// The keys of Windows itself below SOFTWARE: never found, never created.
constexpr const char* kWindowsOwnKeys[] = {
    "Classes", "Clients", "Microsoft", "ODBC", "Policies", "RegisteredApplications", "Wow6432Node"};

// --- Configuration -----------------------------------------------------------------

std::mutex configurationLock;
// Guarded by configurationLock. It ends in '/', because StoreFilePath puts the file name straight
// behind it; RegStoreSetFolder keeps this true.
std::string storeFolder = kRegistryFolder;
std::string resolverConfig = kResolverConfigPath;
// Serialises this process's writers; the lock file serialises processes.
std::mutex writerLock;

// Hands out a copy made under the lock, so a caller goes on with one folder even if
// RegStoreSetFolder runs meanwhile.
std::string StoreFolder() {
  std::lock_guard<std::mutex> hold(configurationLock);
  return storeFolder;
}

std::string ResolverConfig() {
  std::lock_guard<std::mutex> hold(configurationLock);
  return resolverConfig;
}

// --- Names and paths ---------------------------------------------------------------

// Appends the elements of subKey to path; false for an element that is too long.
bool AppendElements(const char* subKey, std::vector<std::string>* path) {
  // A null subKey adds nothing, which makes JoinedKey return a plain copy of the parent.
  if (subKey == nullptr) return true;
  std::string_view rest(subKey);
  while (!rest.empty()) {
    size_t end = rest.find('\\');
    std::string_view element = rest.substr(0, end);
    // The limit counts bytes: 255 pass, 256 are refused. Elements appended before the long one
    // stay in path, and JoinedKey then drops its whole copy.
    if (element.size() > kRegMaxKeyNameLength) return false;
    if (!element.empty()) path->emplace_back(element);
    // The last element has no separator behind it. Without this break, npos + 1 wraps to 0,
    // nothing would be removed and the loop would not end.
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return true;
}

// Where a key lies: the hive's root, the file-backed SOFTWARE tree (elements below
// SOFTWARE), the system hive's stand-in, or outside the store.
enum class Area { kHiveRoot, kSoftware, kSystem, kOutside };

bool IsWindowsOwnKey(std::string_view name) {
  for (const char* own : kWindowsOwnKeys) {
    if (StoreNamesEqual(name, own)) return true;
  }
  return false;
}

// Fills below with the path minus its first element: SOFTWARE\Vendor\Product gives {Vendor,
// Product}. For a hive's root it stays empty.
Area AreaOf(const RegKey& key, std::vector<std::string>* below) {
  below->clear();
  if (key.path.empty()) return Area::kHiveRoot;
  below->assign(key.path.begin() + 1, key.path.end());
  if (StoreNamesEqual(key.path[0], kSoftwareKey)) {
    // Only the first element below SOFTWARE is compared, so SOFTWARE\Microsoft\X is outside the
    // store while SOFTWARE\Vendor\Microsoft belongs to it.
    return !below->empty() && IsWindowsOwnKey((*below)[0]) ? Area::kOutside : Area::kSoftware;
  }
  if (key.hive == RegHive::kLocalMachine && StoreNamesEqual(key.path[0], kSystemKey)) {
    return Area::kSystem;
  }
  return Area::kOutside;
}

// True when below is a leading part of path, the empty and the full path included. For the four
// TCP/IP elements, {CurrentControlSet, Services} matches, but a fifth element after Parameters
// makes below too long.
bool IsOnPath(const std::vector<std::string>& below, const char* const* path, size_t length) {
  if (below.size() > length) return false;
  for (size_t i = 0; i < below.size(); ++i) {
    if (!StoreNamesEqual(below[i], path[i])) return false;
  }
  return true;
}

// True for SYSTEM itself, the keys on the way to the TCP/IP parameters, and IIS's service
// key while there is an IIS.
bool IsSystemKeyKnown(const std::vector<std::string>& below) {
  // Both paths share CurrentControlSet\Services, which the first test already accepts. So only
  // InetInfo itself depends on the IIS store, and IISStorePresent is asked for no other key.
  return IsOnPath(below, kTcpipParameters, std::size(kTcpipParameters)) ||
         (IsOnPath(below, kInetInfoService, std::size(kInetInfoService)) && IISStorePresent());
}

// --- The tree ------------------------------------------------------------------------

struct KeyNode : StoreTreeNode<KeyNode> {
  // Kept in the order in which the values were added, which is also their order in the file. No
  // two names are equal ignoring case: RegStoreSetValue replaces and ParseValueLine refuses a
  // repeated name.
  std::vector<RegValue> values;

  // The result points into values and is valid only until that vector grows.
  RegValue* Value(std::string_view valueName) {
    for (RegValue& value : values) {
      if (StoreNamesEqual(value.name, valueName)) return &value;
    }
    return nullptr;
  }
};

// --- The text form -------------------------------------------------------------------

uint64_t LittleEndian(const std::string& data) {
  uint64_t number = 0;
  // Runs from the last byte to the first, so the last one ends up highest: the bytes 01 02 00 00
  // give 0x0201, which is 513. Empty data gives 0.
  for (size_t i = data.size(); i > 0; --i) {
    // Without the cast, a byte from 0x80 up would be negative where char is signed and would set
    // all the higher bits.
    number = (number << 8) | static_cast<unsigned char>(data[i - 1]);
  }
  return number;
}

// The reverse of LittleEndian: 513 with count 4 gives 01 02 00 00. Bits beyond count bytes are
// dropped, so ParseValueLine limits the number first.
std::string LittleEndianBytes(uint64_t number, size_t count) {
  std::string bytes(count, 0);
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>((number >> (8 * i)) & 0xFF);
  return bytes;
}

// 0 stands for a type of free length. The answer also selects the text form of the data, a decimal
// number or escaped bytes, so writer and parser must both ask here.
size_t FixedSizeOf(uint32_t type) {
  if (type == kRegTypeDword) return 4;
  if (type == kRegTypeQword) return 8;
  return 0;
}

void AppendValueLine(const RegValue& value, std::string* out) {
  out->append("V\t");
  out->append(std::to_string(value.type));
  out->push_back('\t');
  AppendStoreEscaped(value.name, out);
  out->push_back('\t');
  if (FixedSizeOf(value.type) != 0) {
    // The number does not record how many bytes there were; reading restores the type's full size.
    // This relies on RegStoreSetValue accepting no other size.
    out->append(std::to_string(LittleEndian(value.data)));
  } else {
    AppendStoreEscaped(value.data, out);
  }
  out->push_back('\n');
}

void AppendNode(const KeyNode& node, const std::string& path, std::string* out) {
  // The root node stands for SOFTWARE itself and gets no key line. Its values therefore open the
  // file, where the parser's current node is still the root.
  if (!path.empty()) {
    out->append("K\t");
    out->append(path);
    out->push_back('\n');
  }
  // Values have to come before the children, since a value line belongs to the latest key line;
  // written later, they would be read back as a child's values.
  for (const RegValue& value : node.values) AppendValueLine(value, out);
  for (const auto& child : node.children) {
    std::string childPath = path;
    if (!childPath.empty()) childPath.push_back('\\');
    // Only the child's own name is escaped. The path in front is escaped already, and a second
    // pass would turn its '%' signs into "%25".
    AppendStoreEscaped(child->name, &childPath);
    AppendNode(*child, childPath, out);
  }
}

std::string StoreText(const KeyNode& root) {
  std::string text = kVersionLine;
  text.push_back('\n');
  AppendNode(root, std::string(), &text);
  return text;
}

// Walks from the root and adds the nodes that are not there yet, so a key line does not need its
// parents' lines before it. current moves only when the whole path is good.
bool ParseKeyLine(std::string_view pathText, KeyNode* root, KeyNode** current) {
  if (pathText.empty()) return false;
  KeyNode* node = root;
  for (;;) {
    size_t end = pathText.find('\\');
    std::string name;
    // The length is checked after unescaping, because an escaped byte takes three characters: a
    // name of 255 bytes may fill 765 in the file. The test for an empty name refuses doubled and
    // trailing backslashes, which RegStoreOpenKey would skip.
    if (!StoreUnescape(pathText.substr(0, end), &name) || name.empty() ||
        name.size() > kRegMaxKeyNameLength) {
      return false;
    }
    node = node->ChildOrNew(name);
    if (end == std::string_view::npos) break;
    pathText.remove_prefix(end + 1);
  }
  *current = node;
  return true;
}

bool ParseValueLine(const std::vector<std::string_view>& fields, KeyNode* node) {
  uint64_t type = 0;
  if (fields.size() != 4 || !ParseStoreDecimal(fields[1], UINT32_MAX, &type)) return false;
  RegValue value;
  value.type = static_cast<uint32_t>(type);
  // A name that occurs twice under one key, ignoring case, makes the file corrupt, as there would
  // be no telling which value counts.
  if (!StoreUnescape(fields[2], &value.name) || node->Value(value.name) != nullptr) return false;
  size_t fixedSize = FixedSizeOf(value.type);
  if (fixedSize != 0) {
    uint64_t number = 0;
    // A REG_DWORD of 4294967296 is refused here; LittleEndianBytes would cut it to 0.
    uint64_t limit = fixedSize == 4 ? UINT32_MAX : UINT64_MAX;
    if (!ParseStoreDecimal(fields[3], limit, &number)) return false;
    value.data = LittleEndianBytes(number, fixedSize);
  } else if (!StoreUnescape(fields[3], &value.data)) {
    return false;
  }
  node->values.push_back(std::move(value));
  return true;
}

bool ParseStoreText(std::string_view text, KeyNode* root) {
  // The node that receives value lines. The lambda holds it by reference, so a key line changes it
  // for the lines that follow.
  KeyNode* current = root;
  return ParseStoreLines(text, "Ver1.", [&](const std::vector<std::string_view>& fields) {
    if (fields[0] == "K" && fields.size() == 2) return ParseKeyLine(fields[1], root, &current);
    return fields[0] == "V" && ParseValueLine(fields, current);
  });
}

// --- Files ---------------------------------------------------------------------------

std::string StoreFilePath(const std::string& folder, RegHive hive) {
  return folder +
         (hive == RegHive::kLocalMachine ? "HKEY_LOCAL_MACHINE.reg" : "HKEY_CURRENT_USER.reg");
}

// Reads the SOFTWARE tree of a hive; a missing file is an empty tree.
RegStatus LoadTree(const std::string& folder, RegHive hive, KeyNode* root) {
  std::string text;
  StoreFileStatus read = ReadStoreFile(StoreFilePath(folder, hive), &text);
  // Reading nothing as an empty tree is what lets the first change create the file.
  if (read == StoreFileStatus::kMissing) return RegStatus::kOk;
  if (read != StoreFileStatus::kOk) return RegStatus::kIoError;
  // After kCorrupt, root may hold the part read before the bad line, so callers must return
  // without using it.
  return ParseStoreText(text, root) ? RegStatus::kOk : RegStatus::kCorrupt;
}

// Runs change on the hive's tree and writes the tree back when change answers kOk and
// reports that it changed something.
template <typename Change>
RegStatus ChangeTree(RegHive hive, Change change) {
  // Fetched once, so that the lock, the reading and the writing concern the same folder.
  std::string folder = StoreFolder();
  // The folder has to exist before the lock file can be made in it.
  if (!EnsureStoreFolder(folder)) return RegStatus::kIoError;
  StoreWriterLock lock(writerLock, folder, kLockFileName);
  if (!lock.Held()) return RegStatus::kIoError;
  KeyNode root;
  // Loaded only once the lock is held. Two writers starting from the same tree would otherwise
  // each write it back, and the later one would drop the earlier one's change.
  RegStatus status = LoadTree(folder, hive, &root);
  // This return keeps a corrupt store file from being overwritten.
  if (status != RegStatus::kOk) return status;
  bool changed = false;
  status = change(&root, &changed);
  if (status != RegStatus::kOk || !changed) return status;
  return ReplaceStoreFile(folder, StoreFilePath(folder, hive), StoreText(root)) ? RegStatus::kOk
                                                                               : RegStatus::kIoError;
}

// Whether a key exists (the store is read for keys below SOFTWARE).
RegStatus KeyExists(const RegKey& key) {
  std::vector<std::string> below;
  switch (AreaOf(key, &below)) {
    case Area::kHiveRoot:
      return RegStatus::kOk;
    case Area::kSystem:
      return IsSystemKeyKnown(below) ? RegStatus::kOk : RegStatus::kNotFound;
    case Area::kOutside:
      return RegStatus::kNotFound;
    case Area::kSoftware:
      break;
  }
  // SOFTWARE itself exists without any file, even while the store file is corrupt.
  if (below.empty()) return RegStatus::kOk;
  KeyNode root;
  RegStatus status = LoadTree(StoreFolder(), key.hive, &root);
  if (status != RegStatus::kOk) return status;
  return FindStoreNode(&root, below) != nullptr ? RegStatus::kOk : RegStatus::kNotFound;
}

// Only builds the path and does not ask whether the key exists. parent is copied, never changed,
// as it may be one of the shared root keys.
RegStatus JoinedKey(const RegKey* parent, const char* subKey, std::unique_ptr<RegKey>* key) {
  if (parent == nullptr || key == nullptr) return RegStatus::kInvalid;
  auto joined = std::make_unique<RegKey>(*parent);
  if (!AppendElements(subKey, &joined->path)) return RegStatus::kInvalid;
  *key = std::move(joined);
  return RegStatus::kOk;
}

void SystemValues(const std::vector<std::string>& below, std::vector<RegValue>* values) {
  // IsOnPath also accepts the keys on the way, so the length is compared as well. InetInfo has
  // three elements and gets no values this way.
  if (below.size() != std::size(kTcpipParameters) ||
      !IsOnPath(below, kTcpipParameters, std::size(kTcpipParameters))) {
    return;
  }
  std::vector<std::string> servers;
  // Read anew at each call, so an edited resolver configuration shows at once. Without servers
  // there is no NameServer value at all, not an empty one.
  if (!ReadResolverNameServers(ResolverConfig().c_str(), &servers) || servers.empty()) return;
  RegValue value;
  value.name = kNameServerValue;
  value.type = kRegTypeString;
  for (const std::string& server : servers) {
    if (!value.data.empty()) value.data.push_back(' ');
    value.data.append(server);
  }
  values->push_back(std::move(value));
}

}  // namespace

const RegKey* RegStoreRootKey(RegHive hive) {
  static const RegKey localMachine{RegHive::kLocalMachine, {}};
  static const RegKey currentUser{RegHive::kCurrentUser, {}};
  return hive == RegHive::kLocalMachine ? &localMachine : &currentUser;
}

RegStatus RegStoreOpenKey(const RegKey* parent, const char* subKey, std::unique_ptr<RegKey>* key) {
  std::unique_ptr<RegKey> joined;
  RegStatus status = JoinedKey(parent, subKey, &joined);
  if (status == RegStatus::kOk) status = KeyExists(*joined);
  // The handle carries just hive and path. Later reads and writes look the key up again, and a
  // failed open leaves *key alone.
  if (status == RegStatus::kOk) *key = std::move(joined);
  return status;
}

RegStatus RegStoreCreateKey(const RegKey* parent, const char* subKey,
                            std::unique_ptr<RegKey>* key) {
  std::unique_ptr<RegKey> joined;
  RegStatus status = JoinedKey(parent, subKey, &joined);
  if (status != RegStatus::kOk) return status;
  std::vector<std::string> below;
  Area area = AreaOf(*joined, &below);
  if (area == Area::kSoftware && !below.empty()) {
    // An existing key is returned without taking the writer lock or rewriting the file. If another
    // writer adds the key after this look, the walk in the change below meets its nodes.
    status = KeyExists(*joined);
    if (status == RegStatus::kNotFound) {
      status = ChangeTree(joined->hive, [&below](KeyNode* root, bool* changed) {
        KeyNode* node = root;
        for (const std::string& element : below) node = node->ChildOrNew(element);
        *changed = true;
        return RegStatus::kOk;
      });
    }
  } else {
    // Hive roots, SOFTWARE and the known SYSTEM keys can be "created" since they exist. Here a
    // missing key answers kDenied, where RegStoreOpenKey says kNotFound.
    status = KeyExists(*joined);
    if (status == RegStatus::kNotFound) status = RegStatus::kDenied;
  }
  if (status == RegStatus::kOk) *key = std::move(joined);
  return status;
}

RegStatus RegStoreReadValues(const RegKey* key, std::vector<RegValue>* values) {
  if (key == nullptr || values == nullptr) return RegStatus::kInvalid;
  values->clear();
  std::vector<std::string> below;
  switch (AreaOf(*key, &below)) {
    case Area::kHiveRoot:
      return RegStatus::kOk;
    case Area::kOutside:
      return RegStatus::kNotFound;
    case Area::kSystem:
      if (!IsSystemKeyKnown(below)) return RegStatus::kNotFound;
      SystemValues(below, values);
      return RegStatus::kOk;
    case Area::kSoftware:
      break;
  }
  KeyNode root;
  // No writer lock is taken: changes are renamed into place, so a reader gets the old file or the
  // new one, whole.
  RegStatus status = LoadTree(StoreFolder(), key->hive, &root);
  if (status != RegStatus::kOk) return status;
  KeyNode* node = FindStoreNode(&root, below);
  if (node == nullptr) return RegStatus::kNotFound;
  *values = std::move(node->values);
  return RegStatus::kOk;
}

RegStatus RegStoreSetValue(const RegKey* key, const char* name, uint32_t type, const void* bytes,
                           size_t count) {
  if (key == nullptr || (bytes == nullptr && count > 0)) return RegStatus::kInvalid;
  std::string valueName = name != nullptr ? name : "";
  size_t fixedSize = FixedSizeOf(type);
  if (valueName.size() > kRegMaxValueNameLength || (fixedSize != 0 && count != fixedSize)) {
    return RegStatus::kInvalid;
  }
  std::vector<std::string> below;
  Area area = AreaOf(*key, &below);
  // Outside the file-backed tree nothing is written: an existing key answers kDenied, a missing
  // one kNotFound.
  if (area != Area::kSoftware) {
    RegStatus exists = KeyExists(*key);
    return exists == RegStatus::kOk ? RegStatus::kDenied : exists;
  }
  std::string data(static_cast<const char*>(bytes), count);
  return ChangeTree(key->hive, [&](KeyNode* root, bool* changed) {
    // Looked up under the lock, in the tree just loaded. Setting a value does not create its key.
    KeyNode* node = FindStoreNode(root, below);
    if (node == nullptr) return RegStatus::kNotFound;
    RegValue* value = node->Value(valueName);
    if (value == nullptr) {
      node->values.push_back(RegValue{valueName, type, std::move(data)});
    } else {
      // A replaced value keeps its place and the spelling of its name; only type and data change.
      value->type = type;
      value->data = std::move(data);
    }
    *changed = true;
    return RegStatus::kOk;
  });
}

void RegStoreSetFolder(const char* folder) {
  std::lock_guard<std::mutex> hold(configurationLock);
  storeFolder = folder != nullptr && *folder != 0 ? folder : kRegistryFolder;
  for (char& c : storeFolder) {
    if (c == '\\') c = '/';
  }
  // back() needs a non-empty string, which the fallback to the default ensures. "data\reg" becomes
  // "data/reg/".
  if (storeFolder.back() != '/') storeFolder.push_back('/');
}

void RegStoreSetResolverConfig(const char* path) {
  std::lock_guard<std::mutex> hold(configurationLock);
  resolverConfig = path != nullptr && *path != 0 ? path : kResolverConfigPath;
}
