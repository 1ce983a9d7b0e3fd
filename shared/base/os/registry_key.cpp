// CRegistryKey and the registry path lookups, over the platform's registry store.
#include "shared/base/os/registry_key.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "shared/base/lists/sz_list.h"
#include "shared/base/os/wow64.h"
#include "shared/base/strings/str.h"

namespace {

// Opens registry keys one level at a time and turns stored values into text. Open sets the access
// mask and tries the machine's hive, then the user's; OpenSubKey is the step that opens, walks and
// writes go through, and it leaves the attempt to TryOpen. Reads end in QueryValue, to which the
// path functions hand the last element of their path. The access mask is the shared state: it
// decides whether keys may be created and values written.
constexpr const char* kMachineSoftware = "SOFTWARE";
constexpr const char* kUserSoftware = "Software";
constexpr const char* kMachineSystem = "SYSTEM";

void LogLine(CStr* log, const char* text) {
  if (log != nullptr) log->Append(text);
}

// The value's text when it is one that QueryValue hands out: a non-empty REG_SZ (up to
// its first zero byte) or a REG_DWORD as a signed decimal number.
bool ValueText(const RegValue& value, CStr* text, CStr* log) {
  if (value.type == kRegTypeString) {
    // WriteString stores no terminator, so the search for a zero byte has to stop at the data's
    // size. The five bytes "ab\0cd" give "ab".
    size_t textLength = strnlen(value.data.data(), value.data.size());
    if (textLength == 0) return false;
    text->SetBytes(static_cast<int32_t>(textLength), value.data.data());
    if (log != nullptr) {
      log->Append("ReadKey REG_SZ:");
      log->AppendCStr(*text);
      log->AppendChar('\n');
    }
    return true;
  }
  // A REG_DWORD that is not four bytes long drops through to the "Unhandled" line and counts as
  // not found.
  if (value.type == kRegTypeDword && value.data.size() == 4) {
    uint32_t number = 0;
    // The bytes are stored lowest first and are folded in from the last: 05 00 00 00 gives 5.
    // Without the unsigned cast a byte such as 0xFF could be sign-extended and set all higher
    // bits.
    for (int i = 3; i >= 0; --i) number = (number << 8) | static_cast<unsigned char>(value.data[i]);
    // The step through int32_t makes 0xFFFFFFFF print as -1; where long has 64 bits, a direct cast
    // would print 4294967295.
    text->Format("%ld", static_cast<long>(static_cast<int32_t>(number)));
    if (log != nullptr) {
      log->Append("ReadKey REG_DWORD:");
      log->AppendCStr(*text);
      log->AppendChar('\n');
    }
    return true;
  }
  if (log != nullptr) log->AppendFormat("ReadKey %ld: Unhandled\n", static_cast<long>(value.type));
  return false;
}

// The elements of a registry path: split at '\\' except inside double quotes, empty
// elements dropped.
bool SplitRegistryPath(const char* path, CSZList* elements) {
  // A missing path is not an error here but leaves the list empty, so callers test the count as
  // well.
  if (path == nullptr || *path == 0) return true;
  return CStr(path).TokenizeInto(*elements, "\\", "\"", false, false, false) >= 0;
}

// Opens the root (HKEY_LOCAL_MACHINE\SOFTWARE or \SYSTEM), then the first `count`
// elements in turn; the last key opened, or null when one of them failed.
std::unique_ptr<RegKey> WalkPath(CRegistryKey* registryKey, bool underSoftware,
                                 const CSZList& elements, int32_t count, CStr* log) {
  std::unique_ptr<RegKey> current =
      registryKey->OpenSubKey(RegStoreRootKey(RegHive::kLocalMachine),
                              underSoftware ? kMachineSoftware : kMachineSystem, false, log);
  for (int32_t i = 0; i < count && current != nullptr; ++i) {
    // The child is opened before the assignment releases its parent, so the parent is alive for
    // the whole call. With create false a walk never adds keys, whatever the access.
    current = registryKey->OpenSubKey(current.get(), elements.GetAt(i), false, log);
  }
  return current;
}

}  // namespace

CRegistryKey::~CRegistryKey() = default;

// Only the key is dropped; the access mask stays as the last Open set it.
int32_t CRegistryKey::Close() {
  key.reset();
  return 1;
}

// The mask affects only the trace text, as the store calls take none. ":FAILURE" reports the
// opening alone: it is logged even when the key is then created and returned.
std::unique_ptr<RegKey> CRegistryKey::TryOpen(const RegKey* parent, const char* subKey, bool create,
                                              uint32_t mask, CStr* log) {
  if (log != nullptr) {
    log->Append("OpenKey ");
    log->Append(subKey);
    if ((mask & kRegistryView64) != 0) log->Append("64bit");
  }
  std::unique_ptr<RegKey> opened;
  if (RegStoreOpenKey(parent, subKey, &opened) == RegStatus::kOk) {
    LogLine(log, ":SUCCESS\n");
    return opened;
  }
  LogLine(log, ":FAILURE\n");
  if (create && !IsQueryOnly() && RegStoreCreateKey(parent, subKey, &opened) == RegStatus::kOk) {
    return opened;
  }
  return nullptr;
}

std::unique_ptr<RegKey> CRegistryKey::OpenSubKey(const RegKey* parent, const char* subKey,
                                                 bool create, CStr* log) {
  // A closed object passes its null key down to here, so reads of a subkey and writes fail instead
  // of reaching the store.
  if (parent == nullptr) return nullptr;
  uint32_t mask = access;
  std::unique_ptr<RegKey> opened = TryOpen(parent, subKey, create, mask, log);
  // When the 64-bit view was asked for from the start, a second try would only repeat the first.
  if (opened != nullptr || (mask & kRegistryView64) != 0) return opened;
  // A 32-bit process under WOW64 looks in the 64-bit view too. The store has one view
  // and IsWow64 reports no WOW64 here, so this only keeps the rule in one place.
  int32_t underWow64 = 0;
  if (IsWow64(&underWow64) == 0 && underWow64 != 0) {
    opened = TryOpen(parent, subKey, create, mask | kRegistryView64, log);
  }
  return opened;
}

// The top key must exist already. The levels below ask for creation, but TryOpen refuses it to a
// query-only object, so one path serves both modes. Without a sub the result is the key called
// name.
std::unique_ptr<RegKey> CRegistryKey::OpenUnder(RegHive hive, const char* topKey, const char* name,
                                                const char* sub, CStr* log) {
  std::unique_ptr<RegKey> software = OpenSubKey(RegStoreRootKey(hive), topKey, false, log);
  if (software == nullptr) return nullptr;
  std::unique_ptr<RegKey> named = OpenSubKey(software.get(), name, true, log);
  if (named == nullptr || sub == nullptr || *sub == 0) return named;
  return OpenSubKey(named.get(), sub, true, log);
}

int32_t CRegistryKey::Open(const char* name, const char* sub, uint32_t flags, CStr* log) {
  // The mask is set before any key is opened because OpenSubKey and TryOpen read it. Both flags
  // together give 0xF003F | 0x100 = 0xF013F; no flags give 1, which is query-only.
  access = (flags & kRegistryOpenFullAccess) != 0 ? kRegistryAccessFull : kRegistryAccessQuery;
  if ((flags & kRegistryOpenView64) != 0) access |= kRegistryView64;
  // Open re-targets the object: a key held from before is let go, not leaked.
  key.reset();
  // No name means success with no key held, so a return of 1 does not prove that GetKey is
  // non-null.
  if (name == nullptr || *name == 0) return 1;
  key = OpenUnder(RegHive::kLocalMachine, kMachineSoftware, name, sub, log);
  // The user's hive is tried when any level under the machine failed; with full access this
  // includes a key that could not be created there.
  if (key == nullptr) key = OpenUnder(RegHive::kCurrentUser, kUserSoftware, name, sub, log);
  return key != nullptr ? 1 : 0;
}

int32_t CRegistryKey::WriteString(const RegKey* parent, const char* subKey, const char* valueName,
                                  const char* text) {
  // A read-only key cannot be written, as a handle opened for queries cannot.
  if (text == nullptr || IsQueryOnly()) return 0;
  // Missing subkeys are created on the way. A null subKey writes into the parent itself.
  std::unique_ptr<RegKey> target = OpenSubKey(parent, subKey, true, nullptr);
  if (target == nullptr) return 0;
  return RegStoreSetValue(target.get(), valueName, kRegTypeString, text, strlen(text)) ==
                 RegStatus::kOk
             ? 1
             : 0;
}

int32_t CRegistryKey::WriteValue(const char* subKey, const char* valueName, const char* text) {
  if (IsQueryOnly()) return 0;
  return WriteString(key.get(), subKey, valueName, text);
}

int32_t CRegistryKey::ReadValue(const char* subKey, const char* valueName, char** text, CStr* log) {
  return QueryValue(key.get(), subKey, valueName, text, log);
}

// Returns 1 only with a text the caller must free. The out pointer is cleared before anything can
// fail, so freeing it after a 0 is harmless.
int32_t CRegistryKey::QueryValue(const RegKey* parent, const char* subKey, const char* valueName,
                                 char** text, CStr* log) {
  if (text == nullptr) return 0;
  *text = nullptr;
  std::unique_ptr<RegKey> opened;
  const RegKey* target = parent;
  if (subKey != nullptr && *subKey != 0) {
    // Opened without creation even under full access, so a read leaves the store as it was. The
    // local owner keeps the key alive while target borrows it.
    opened = OpenSubKey(parent, subKey, false, log);
    target = opened.get();
  }
  if (target == nullptr) return 0;
  std::vector<RegValue> values;
  if (RegStoreReadValues(target, &values) != RegStatus::kOk) return 0;
  if (!values.empty() && log != nullptr) {
    log->Append("ReadKey ");
    log->AppendInt(static_cast<int32_t>(values.size()));
    log->AppendChar('\n');
  }
  // A null name asks for the key's default value, whose name is empty.
  const char* wanted = valueName != nullptr ? valueName : "";
  for (const RegValue& value : values) {
    if (log != nullptr) {
      log->Append("ReadKey Cmp:");
      log->AppendBytes(static_cast<int32_t>(value.name.size()), value.name.data());
      log->AppendChar('\n');
    }
    if (CompareTextNoCase(wanted, value.name.c_str()) != 0) continue;
    CStr found;
    // The first name that matches decides: if its type or content cannot be given as text, the
    // search ends with 0 and looks at no further values.
    if (!ValueText(value, &found, log)) return 0;
    *text = found.MallocCopy();
    return *text != nullptr ? 1 : 0;
  }
  return 0;
}

int32_t RegistryReadPathString(CRegistryKey* registryKey, bool underSoftware, const char* path,
                               const char* valueName, char** text, CStr* log) {
  if (text == nullptr) return 0;
  *text = nullptr;
  // A fresh object has full access, but the lookups below pass create as false and so add nothing.
  CRegistryKey fresh;
  if (registryKey == nullptr) registryKey = &fresh;
  CSZList elements;
  if (!SplitRegistryPath(path, &elements) || elements.GetCount() == 0) return 0;
  int32_t last = elements.GetCount() - 1;
  // For "A\B\C" last is 2: the walk opens A and B, and QueryValue opens C and reads from it. With
  // one element the walk stops at the root key.
  std::unique_ptr<RegKey> holder = WalkPath(registryKey, underSoftware, elements, last, log);
  if (holder == nullptr) return 0;
  return registryKey->QueryValue(holder.get(), elements.GetAt(last), valueName, text, log);
}

int32_t RegistryReadPathInt(CRegistryKey* registryKey, bool underSoftware, const char* path,
                            const char* valueName, int32_t* number, CStr* log) {
  char* text = nullptr;
  int32_t found = RegistryReadPathString(registryKey, underSoftware, path, valueName, &text, log);
  // atoi takes the leading digits, so "42abc" gives 42, and a text without any gives 0 while still
  // counting as found.
  if (found != 0 && number != nullptr) *number = atoi(text);
  free(text);
  return found;
}

int32_t RegistryPathExists(CRegistryKey* registryKey, bool underSoftware, const char* path,
                           CStr* log) {
  CRegistryKey fresh;
  if (registryKey == nullptr) registryKey = &fresh;
  CSZList elements;
  // An empty path answers 0, although the root it would stand for may exist.
  if (!SplitRegistryPath(path, &elements) || elements.GetCount() == 0) return 0;
  return WalkPath(registryKey, underSoftware, elements, elements.GetCount(), log) != nullptr ? 1
                                                                                             : 0;
}
