// The registry stand-in: a file-backed store of hierarchical keys with typed values, in
// place of the Windows registry (RegOpenKeyEx, RegCreateKeyEx, RegEnumValue,
// RegSetValueEx, RegCloseKey).
//
// Interface:
//   RegStoreRootKey(hive)                     the predefined key of a hive (never freed);
//   RegStoreOpenKey(parent, subKey, &key)     an existing key below parent;
//   RegStoreCreateKey(parent, subKey, &key)   the same, creating the missing keys;
//   RegStoreReadValues(key, &values)          the key's values in their order;
//   RegStoreSetValue(key, name, type, bytes, count)  adds or replaces a value;
//   RegStoreSetFolder(folder), RegStoreSetResolverConfig(path)  where the store and the
//       resolver configuration live (null restores the defaults).
//   A key handle is a RegKey owned by the caller (std::unique_ptr); closing it is
//   letting it go.
//
// What the store holds: under each hive (HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER) only the
// "SOFTWARE" key is backed by a file, kRegistryFolder + "HKEY_LOCAL_MACHINE.reg" or
// "HKEY_CURRENT_USER.reg". The keys of Windows itself below it (Microsoft, Classes,
// Policies, Wow6432Node ...) and every other top-level key of a hive answer "not found"
// and are never created, with two exceptions: the key
// HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services\Tcpip\Parameters exists and has
// the value "NameServer" (REG_SZ): the DNS servers of the resolver configuration,
// separated by blanks, while it names any; and IIS's service key
// HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services\InetInfo exists (without values)
// while the IIS object store's file does (iis_object_store.h).
// Windows' 32-bit and 64-bit views are one and the same store. Key and value names are
// matched ignoring ASCII case and keep the case they were created with; key names are at
// most kRegMaxKeyNameLength bytes and never contain '\\', which separates them in paths
// (empty path elements are skipped).
//
// The file: a version line "Ver1.0", then one line per key, "K", a tab and its path below
// SOFTWARE, each followed by the lines of its values, "V", the type number, the name and
// the data, separated by tabs (values of SOFTWARE itself come before the first key).
// Names and data are written with every byte below 0x20, '%' and every byte from 0x7F up
// as "%XX"; the data of REG_DWORD and REG_QWORD values as their decimal number.
//
// Every change is written as a whole new file under a temporary name in the store's
// folder and renamed into place (file_replacement.h), under an exclusive lock on
// "registry.lock" there (file_lock.h), so that two processes sharing the program folder
// do not lose each other's changes and a crash never leaves a half-written store;
// leftovers of such a crash are removed by the next writer. A store file that cannot be parsed answers
// kCorrupt and is never overwritten.
//
// Security: the store files and the lock are created with mode 0600 and the folders
// with 0700. Values are untrusted bytes on the way in and out: nothing is interpreted.
#ifndef SHARED_PLATFORM_REGISTRY_STORE_H
#define SHARED_PLATFORM_REGISTRY_STORE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

inline constexpr const char* kRegistryFolder = "./data/registry/";
inline constexpr size_t kRegMaxKeyNameLength = 255;
inline constexpr size_t kRegMaxValueNameLength = 16383;

// Value types, numbered as the Windows registry numbers them.
inline constexpr uint32_t kRegTypeString = 1;       // REG_SZ: the text's bytes
inline constexpr uint32_t kRegTypeBinary = 3;       // REG_BINARY
inline constexpr uint32_t kRegTypeDword = 4;        // REG_DWORD: 4 bytes, little-endian
inline constexpr uint32_t kRegTypeMultiString = 7;  // REG_MULTI_SZ: texts each ended by 0
inline constexpr uint32_t kRegTypeQword = 11;       // REG_QWORD: 8 bytes, little-endian

enum class RegHive : uint8_t { kLocalMachine, kCurrentUser };

enum class RegStatus : int32_t {
  kOk = 0,
  kNotFound,  // no such key, or a key outside the store
  kDenied,    // a key that the store may not create or change
  kInvalid,   // a null key, a bad name, data that does not fit its type
  kCorrupt,   // the store file cannot be parsed (and is left alone)
  kIoError,   // the store could not be read or written
};

struct RegKey {
  RegHive hive = RegHive::kLocalMachine;
  std::vector<std::string> path;  // the key names from the hive's root down
};

struct RegValue {
  std::string name;  // empty: the key's default value
  uint32_t type = kRegTypeString;
  std::string data;  // the bytes, in the Windows registry's layout for the type
};

const RegKey* RegStoreRootKey(RegHive hive);

// A null or empty subKey opens parent itself (a new handle).
RegStatus RegStoreOpenKey(const RegKey* parent, const char* subKey, std::unique_ptr<RegKey>* key);
RegStatus RegStoreCreateKey(const RegKey* parent, const char* subKey, std::unique_ptr<RegKey>* key);

RegStatus RegStoreReadValues(const RegKey* key, std::vector<RegValue>* values);

// name null or "": the default value. REG_DWORD needs 4 bytes and REG_QWORD 8.
RegStatus RegStoreSetValue(const RegKey* key, const char* name, uint32_t type, const void* bytes,
                           size_t count);

void RegStoreSetFolder(const char* folder);
void RegStoreSetResolverConfig(const char* path);

#endif  // SHARED_PLATFORM_REGISTRY_STORE_H
