// Registry access for the rest of the system: product settings under
// HKEY_LOCAL_MACHINE\SOFTWARE with HKEY_CURRENT_USER\Software as the fall-back, values
// read as text, and the lookup of backslash paths under SOFTWARE or SYSTEM.
//
// Interface (CRegistryKey):
//   Open(name, sub, flags, log)    name\sub under the machine's SOFTWARE, else under the
//       user's Software; flags kRegistryOpenFullAccess creates missing keys (without it
//       the key is read-only and nothing is ever created), kRegistryOpenView64 asks for
//       the 64-bit view; 1 when a key is held;
//   Close()                        lets the key go; 1;
//   OpenSubKey(parent, subKey, create, log)  a key below parent (created when asked and
//       the access allows), null when there is none;
//   WriteString(parent, subKey, valueName, text), WriteValue(subKey, valueName, text)
//       store a REG_SZ value (the text's bytes, no terminator); 1/0;
//   QueryValue(parent, subKey, valueName, &text, log), ReadValue(subKey, valueName,
//       &text, log)  a REG_SZ (non-empty) or REG_DWORD ("%ld") value as a new malloc'ed
//       text the caller frees; value names match ignoring case; 1/0.
// Free functions RegistryReadPathString, RegistryReadPathInt and RegistryPathExists walk
// a backslash path under HKEY_LOCAL_MACHINE\SOFTWARE (underSoftware) or \SYSTEM.
//
// A log, when given, receives trace lines that say why a lookup failed: "OpenKey <name>"
// ("64bit" added in the 64-bit view) then ":SUCCESS\n" or ":FAILURE\n"; "ReadKey <count>",
// "ReadKey Cmp:<name>", "ReadKey REG_SZ:<text>", "ReadKey REG_DWORD:<number>" and
// "ReadKey <type>: Unhandled", each ended by a line feed.
//
// The keys live in the registry store of the platform layer (registry_store.h): keys of
// other Windows software answer "not found", the machine's DNS servers answer from the
// resolver configuration, and both registry views are the one store, so the 64-bit retry
// of a 32-bit process under WOW64 never happens here (IsWow64 reports no WOW64).
//
// Security: values are untrusted text; the caller checks what it reads.
#ifndef SHARED_BASE_OS_REGISTRY_KEY_H
#define SHARED_BASE_OS_REGISTRY_KEY_H

#include <cstdint>
#include <memory>

#include "shared/platform/registry_store.h"

class CStr;

// Access masks of the key.
inline constexpr uint32_t kRegistryAccessFull = 0xF003F;
inline constexpr uint32_t kRegistryAccessQuery = 1;  // query values only
inline constexpr uint32_t kRegistryView64 = 0x100;

// Flags of CRegistryKey::Open.
inline constexpr uint32_t kRegistryOpenFullAccess = 0x2;
inline constexpr uint32_t kRegistryOpenView64 = 0x8;

class CRegistryKey {
 public:
  CRegistryKey() = default;
  virtual ~CRegistryKey();
  CRegistryKey(const CRegistryKey&) = delete;
  CRegistryKey& operator=(const CRegistryKey&) = delete;

  int32_t Open(const char* name, const char* sub, uint32_t flags, CStr* log);
  int32_t Close();
  std::unique_ptr<RegKey> OpenSubKey(const RegKey* parent, const char* subKey, bool create,
                                     CStr* log);
  int32_t WriteString(const RegKey* parent, const char* subKey, const char* valueName,
                      const char* text);
  int32_t WriteValue(const char* subKey, const char* valueName, const char* text);
  int32_t ReadValue(const char* subKey, const char* valueName, char** text, CStr* log);
  int32_t QueryValue(const RegKey* parent, const char* subKey, const char* valueName, char** text,
                     CStr* log);

  const RegKey* GetKey() const { return key.get(); }
  uint32_t GetAccess() const { return access; }

 private:
  bool IsQueryOnly() const { return (access & ~kRegistryView64) == kRegistryAccessQuery; }
  std::unique_ptr<RegKey> TryOpen(const RegKey* parent, const char* subKey, bool create,
                                  uint32_t mask, CStr* log);
  // name, then sub, under root\topKey; the last key opened, or null.
  std::unique_ptr<RegKey> OpenUnder(RegHive hive, const char* topKey, const char* name,
                                    const char* sub, CStr* log);

  std::unique_ptr<RegKey> key;  // the key opened by Open
  uint32_t access = kRegistryAccessFull;
};

// registryKey: the key whose access and view the walk uses; null uses a fresh one.
int32_t RegistryReadPathString(CRegistryKey* registryKey, bool underSoftware, const char* path,
                               const char* valueName, char** text, CStr* log);
// The text found through atoi; number is untouched when nothing was found.
int32_t RegistryReadPathInt(CRegistryKey* registryKey, bool underSoftware, const char* path,
                            const char* valueName, int32_t* number, CStr* log);
int32_t RegistryPathExists(CRegistryKey* registryKey, bool underSoftware, const char* path,
                           CStr* log);

#endif  // SHARED_BASE_OS_REGISTRY_KEY_H
