// CConfig: files, key names, and the reads and writes by INI section and key (see
// config.h). The schema-driven reads and writes are in config_typed_reads.cpp and
// config_typed_writes.cpp.
#include "shared/app/config/config.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "shared/app/config/config_value_text.h"
#include "shared/base/ciphers/encrypted_file.h"
#include "shared/base/ciphers/rsa_pair_cipher.h"
#include "shared/base/ciphers/rsa_text_form.h"
#include "shared/base/files/file_queries.h"
#include "shared/base/files/whole_files.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/str_edit.h"
#include "shared/base/strings/xstr.h"

namespace {

// Reads and writes settings by INI section and key on top of CIniFile, and adds key names built
// from the schema, word lists and values stored encrypted. A protected value is encrypted and then
// escaped when written, and unquoted and then decrypted when read; the two orders must stay mirror
// images. Protecting, masking and unmasking share one walk, ForEachProtectedKey, which resolves a
// schema name to its section and keys and calls back for each key. Most failures come back as
// negative codes, and a failed protected write leaves the stored value alone.
constexpr char kBackupSuffix[] = ".backup";
constexpr char kNameAttribute[] = "name";
constexpr char kNumberedAttribute[] = "numbered";
constexpr char kSubnumberedAttribute[] = "subnumbered";
constexpr char kSwitchedOn[] = "true";
// Widths of "%5d"-style conversions in key names are capped: names are short.
constexpr int32_t kMaxKeyFieldWidth = 32;

bool IsSwitchedOn(const char* attribute) {
  // Only the exact lower-case word counts: "TRUE", "1" and a missing attribute all mean off.
  return attribute != nullptr && std::strcmp(attribute, kSwitchedOn) == 0;
}

// Appends the name with each "%d"-style conversion ("%d", "%ld", "%i", with flags and a
// width) replaced by the next of the indexes (0 when they are used up) and "%%" by "%";
// every other byte, other '%' sequences included, is copied as it stands, so no name
// can make the formatter read anything but the indexes.
void FormatIndexedName(const char* name, const int32_t* indexes, int32_t indexCount,
                       CStr& out) {
  // Counts the conversions replaced so far. With the indexes 4 and 7, "Item%d_%03d" becomes
  // "Item4_007": the first conversion takes 4, the second takes 7 with flag '0' and width 3.
  int32_t used = 0;
  for (const char* scan = name; *scan != 0; ++scan) {
    if (*scan != '%') {
      out.AppendChar(*scan);
      continue;
    }
    if (scan[1] == '%') {
      out.AppendChar('%');
      ++scan;
      continue;
    }
    const char* cursor = scan + 1;
    char conversion[48] = "%";
    int32_t conversionLength = 1;
    // The test for zero is needed because strchr also finds the terminator of its list. At most
    // seven flags are taken, which keeps the text within the buffer.
    while (*cursor != 0 && std::strchr("-+ 0#", *cursor) != nullptr && conversionLength < 8) {
      conversion[conversionLength++] = *cursor++;
    }
    int32_t width = 0;
    while (*cursor >= '0' && *cursor <= '9') {
      // Stops growing at four digits, so a long run of digits cannot overflow; the value is cut to
      // 32 below anyway.
      if (width < 1000) width = width * 10 + (*cursor - '0');
      ++cursor;
    }
    while (*cursor == 'l' || *cursor == 'h') ++cursor;
    if (*cursor != 'd' && *cursor != 'i') {
      // Not an integer conversion: only the '%' is written and scan stays on it, so the following
      // characters are copied by the next rounds. "%s" therefore stays "%s".
      out.AppendChar('%');
      continue;
    }
    if (width > kMaxKeyFieldWidth) width = kMaxKeyFieldWidth;
    if (width > 0) {
      conversionLength += std::snprintf(conversion + conversionLength, 8, "%d", width);
    }
    // Any 'l' or 'h' was skipped and 'd' is always used, because the value passed is an int32_t
    // and a longer conversion would not match it.
    conversion[conversionLength++] = 'd';
    conversion[conversionLength] = 0;
    char number[64];
    const int32_t value = used < indexCount ? indexes[used] : 0;
    ++used;
    std::snprintf(number, sizeof number, conversion, value);
    out.Append(number);
    // Leaves scan on the conversion letter; the loop's own step then moves past it.
    scan = cursor;
  }
}

}  // namespace

// Settings files and their backups hold protected values (the administrator password
// among them): only the service's own account may read them.
CConfig::CConfig() { SetSaveMode(kConfigFileMode); }

// The other constructor runs first, so the restricted file mode is set before a path is known.
CConfig::CConfig(const char* path) : CConfig() { SetPath(path); }

CConfig::~CConfig() = default;

// Resolves a schema name to the section and key used in the file. A parameter without a section
// name falls back to the default section. If no key name can be formed, key stays empty, and users
// of a Setting have to check for that.
CConfig::Setting::Setting(CXMLNode* root, const char* name, const char* sectionUid, int32_t a,
                          int32_t b)
    : param(root, name, sectionUid, 0) {
  const char* sectionName = param.GetSectionName();
  section.AssignCString(sectionName != nullptr && *sectionName != 0 ? sectionName
                                                                    : kConfigDefaultSection);
  FormatKeyName(param, a, b, key);
}

// --- Files ------------------------------------------------------------------------------

int32_t CConfig::ReadFile() {
  const char* filePath = GetPath();
  if (filePath == nullptr || !FileExists(filePath)) return -3;
  // Checked before parsing, because encrypted bytes would otherwise be taken for INI lines. The
  // code -5 tells this case from a missing path or file, which gives -3.
  if (ProbeEncryptedFileKind(filePath) != 0) {
    Warn("the file is protected (encrypted) and is not read");
    return -5;
  }
  return CIniFile::ReadFile();
}

int32_t CConfig::Save(const char* targetPath) { return CIniFile::Save(targetPath); }

// A given path is used as it stands. Without one the suffix is added to the configuration's own
// path: "a.ini" is saved as "a.ini.backup".
int32_t CConfig::SaveBackup(const char* targetPath) {
  if (targetPath != nullptr && *targetPath != 0) return CIniFile::Save(targetPath);
  if (GetPath() == nullptr) return -3;
  CStr backup(GetPath());
  backup.Append(kBackupSuffix);
  return CIniFile::Save(backup.GetTextOrEmpty());
}

int32_t CConfig::TouchFile() {
  // The leading "::" selects the free function; without it the name would find this method.
  return GetPath() != nullptr && ::TouchFile(GetPath()) ? 0 : -3;
}

// --- Keys -------------------------------------------------------------------------------

bool CConfig::FormatKeyName(const CConfigParam& param, int32_t a, int32_t b, CStr& out) {
  // Emptied first, so each failure below leaves an empty key rather than an old one.
  out.Empty();
  const char* name = param.GetAttribute(kNameAttribute);
  if (name == nullptr || *name == 0) return false;
  if (!IsSwitchedOn(param.GetAttribute(kNumberedAttribute))) {
    // The name of a setting that is not numbered is copied unchanged, even if it contains a '%'.
    out.AssignCString(name);
    return true;
  }
  // A numbered name has to contain "%d" or "%ld"; otherwise all indexes would lead to the same
  // key.
  if (std::strstr(name, "%d") == nullptr && std::strstr(name, "%ld") == nullptr) return false;
  int32_t indexes[2] = {a < 0 ? 0 : a, b < 0 ? 0 : b};
  // The second index counts only for a subnumbered parameter with a real first index. With a = 2
  // and b = 3, "Acc%d_%d" becomes "Acc2_3" if subnumbered, and "Acc2_0" if not, because the
  // missing index is filled with 0.
  const bool twoIndexes = IsSwitchedOn(param.GetAttribute(kSubnumberedAttribute)) && a >= 0;
  FormatIndexedName(name, indexes, twoIndexes ? 2 : 1, out);
  return out.IsNotEmpty();
}

// --- Reads and writes by section and key --------------------------------------------------

namespace {

// The plain text of a protected value: its decryption when it is the cipher's text form
// and decrypts to a non-empty text, else the stored text itself.
void DecryptOrKeep(CStr& value) {
  // The prefix alone is no protected value, so the text must be longer than it.
  if (value.GetLength() <= kRsaTextPrefixLength ||
      std::strncmp(value.GetData(), kRsaTextPrefix, kRsaTextPrefixLength) != 0) {
    return;
  }
  // The result can be ignored, because a failed decryption leaves value as it was.
  DecryptProtectedValue(value);
}

}  // namespace

bool DecryptProtectedValue(CStr& value) {
  // Decrypts into a separate text, so value is replaced only on success. An empty result counts as
  // a failure.
  CStr plain;
  if (!UnprotectWithInstallationKey(value.GetLength(), value.GetData(), plain) ||
      plain.GetLength() == 0) {
    return false;
  }
  value = std::move(plain);
  return true;
}

int32_t CConfig::ReadString(const char* section, const char* lineKey, CStr& out,
                            const char* defaultText) {
  return CIniFile::GetString(section, lineKey, out, defaultText);
}

int32_t CConfig::ReadStringBuf(const char* section, const char* lineKey, CXStr& out,
                               const char* defaultText) {
  return CIniFile::GetStringBuf(section, lineKey, out, defaultText);
}

int32_t CConfig::ReadInt(const char* section, const char* lineKey, int32_t& out,
                         int32_t defaultValue) {
  return CIniFile::GetInt(section, lineKey, out, defaultValue);
}

int32_t CConfig::ReadLong(const char* section, const char* lineKey, long& out,
                          long defaultValue) {
  return CIniFile::GetLong(section, lineKey, out, defaultValue);
}

int32_t CConfig::ReadBool(const char* section, const char* lineKey, int32_t& out,
                          int32_t defaultValue) {
  return CIniFile::GetBool(section, lineKey, out, defaultValue);
}

int32_t CConfig::ReadEncrypted(const char* section, const char* lineKey, CStr& out,
                               const char* defaultText) {
  CStr value;
  const int32_t result = CIniFile::GetString(section, lineKey, value, defaultText);
  // With -2 the caller's out is not touched. On other codes out is still set, so it receives the
  // default text.
  if (result == -2) return -2;
  // Has to come before decryption, since WriteEncrypted escapes the text after encrypting it and
  // the prefix is only recognised in the unescaped form.
  value.UnquoteUnescape();
  DecryptOrKeep(value);
  out = std::move(value);
  return result;
}

int32_t CConfig::ReadEnumValue(const char* section, const char* lineKey, int32_t& out,
                               int32_t count, const char* const* words,
                               int32_t defaultValue) {
  CStr value;
  const int32_t result = CIniFile::GetString(section, lineKey, value, nullptr);
  if (result == -2) return -2;
  // The default stands in for a value that could not be read. A text that was read goes to the
  // word lookup, whatever it contains.
  out = result == 0 ? value.IndexInWordList(count, words) : defaultValue;
  return result;
}

int32_t CConfig::ReadFlagsValue(const char* section, const char* lineKey, int32_t& out,
                                int32_t count, const char* const* words,
                                int32_t defaultValue) {
  CStr value;
  const int32_t result = CIniFile::GetString(section, lineKey, value, nullptr);
  if (result == -2) return -2;
  out = result == 0 ? static_cast<int32_t>(value.ParseWordFlags(count, words)) : defaultValue;
  return result;
}

int32_t CConfig::ReadList(const char* section, const char* lineKey,
                          std::unique_ptr<CSZList>& out) {
  if (section == nullptr) return -2;
  CStr value;
  const int32_t result = CIniFile::GetString(section, lineKey, value, nullptr);
  // On any failure out keeps the list it had before.
  if (result != 0) return result;
  auto list = std::make_unique<CSZList>();
  SplitConfigList(value.GetTextOrEmpty(), *list);
  // A value without entries succeeds with a null list, so callers must test the pointer even when
  // the result is 0.
  out = list->GetCount() > 0 ? std::move(list) : nullptr;
  return 0;
}

int32_t CConfig::WriteString(const char* section, const char* lineKey, const char* value) {
  return CIniFile::SetString(section, lineKey, value);
}

int32_t CConfig::WriteStringBuf(const char* section, const char* lineKey, const CXStr& value) {
  return CIniFile::SetString(section, lineKey, value.GetTextOrEmpty());
}

int32_t CConfig::WriteInt(const char* section, const char* lineKey, int32_t value) {
  return CIniFile::SetInt(section, lineKey, value);
}

int32_t CConfig::WriteBool(const char* section, const char* lineKey, int32_t value) {
  // Any non-zero value is stored as 1.
  return CIniFile::SetBool(section, lineKey, value != 0 ? 1 : 0);
}

int32_t CConfig::WriteList(const char* section, const char* lineKey, const CSZList& list) {
  CStr joined;
  // A list that cannot be joined is reported before anything is written, so the old value stays.
  if (!JoinConfigList(list, false, joined)) return -3;
  return CIniFile::SetString(section, lineKey, joined.GetTextOrEmpty());
}

int32_t CConfig::ForEachProtectedKey(CXMLNode* root, const char* name,
                                     const std::function<bool(const char*, const char*)>& apply) {
  Setting setting(root, name, nullptr, -1, -1);
  // No key could be formed for this name, so there is nothing to visit.
  if (setting.key.GetLength() == 0) return 0;
  CStr first, second;
  // Formats the key for index 0 and index 1 to see whether the index matters. "Password%d" gives
  // "Password0" and "Password1" and is a family; a plain "Password" gives the same key twice and
  // is visited once.
  FormatKeyName(setting.param, 0, -1, first);
  FormatKeyName(setting.param, 1, -1, second);
  // A numbered family (the passwords of numbered accounts) is protected at every index.
  const bool family = std::strcmp(first.GetTextOrEmpty(), second.GetTextOrEmpty()) != 0;
  int32_t done = 0;
  // The whole range is tried and a gap does not end it, because accounts may be numbered with
  // holes.
  for (int32_t index = 0; index < (family ? kConfigProtectedFamilyScan : 1); index++) {
    if (family) FormatKeyName(setting.param, index, -1, setting.key);
    // The result tells whether at least one key was changed, not how many. A false from apply does
    // not stop the walk.
    if (apply(setting.Section(), setting.Key())) done = 1;
  }
  return done;
}

// Encrypts values that are still stored as plain text. Running it again changes nothing, because a
// value that decrypts to something else is skipped.
int32_t CConfig::ProtectSetting(CXMLNode* root, const char* name) {
  return ForEachProtectedKey(root, name, [this](const char* section, const char* lineKey) {
    CStr stored;
    if (CIniFile::GetString(section, lineKey, stored, nullptr) != 0) return false;
    stored.UnquoteUnescape();
    if (stored.GetLength() == 0) return false;
    // Works on a copy, because the comparison below needs the stored text too.
    CStr plain(stored);
    DecryptOrKeep(plain);
    // A value that decrypts is protected already.
    if (std::strcmp(plain.GetTextOrEmpty(), stored.GetTextOrEmpty()) != 0) return false;
    return WriteEncrypted(section, lineKey, plain.GetTextOrEmpty()) == 0;
  });
}

int32_t CConfig::MaskSetting(CXMLNode* root, const char* name) {
  return ForEachProtectedKey(root, name, [this](const char* section, const char* lineKey) {
    CStr stored;
    // An empty value is not masked, so a reader can still see that nothing is set. The mask
    // replaces the value in this object itself.
    if (CIniFile::GetString(section, lineKey, stored, nullptr) != 0 || stored.GetLength() == 0) {
      return false;
    }
    return CIniFile::SetString(section, lineKey, kMaskedSetting) == 0;
  });
}

// Reverses MaskSetting for settings that come back with the mask unchanged: the value is fetched
// from current under the same section and key. A value that differs from the mask was newly
// entered and is kept.
int32_t CConfig::KeepMaskedSetting(CXMLNode* root, const char* name, CConfig& current) {
  return ForEachProtectedKey(root, name, [this, &current](const char* section, const char* lineKey) {
    CStr shown;
    if (CIniFile::GetString(section, lineKey, shown, nullptr) != 0) return false;
    shown.UnquoteUnescape();
    if (std::strcmp(shown.GetTextOrEmpty(), kMaskedSetting) != 0) return false;
    CStr stored;
    // The stored text is carried over without unquoting or decrypting, so a protected value stays
    // encrypted on the way.
    current.CIniFile::GetString(section, lineKey, stored, nullptr);
    // If current has no value, null is passed instead of an empty text, as WriteEncrypted does for
    // an empty value.
    return CIniFile::SetString(section, lineKey,
                               stored.GetLength() > 0 ? stored.GetTextOrEmpty() : nullptr) == 0;
  });
}

int32_t CConfig::WriteEncrypted(const char* section, const char* lineKey, const char* value) {
  // An empty value is not encrypted, so no cipher text is stored for a setting that has no value.
  if (value == nullptr || *value == 0) return CIniFile::SetString(section, lineKey, nullptr);
  const size_t length = std::strlen(value);
  // Keeps the length well within 32 bits for the cast below.
  if (length >= INT32_MAX / 4) return -3;
  CStr encrypted;
  // If encryption fails the plain text is not written in its place; the caller gets -3 and the old
  // value remains.
  if (!ProtectWithInstallationKey(static_cast<int32_t>(length), value, encrypted)) return -3;
  CStr stored;
  if (!EscapeConfigValue(encrypted.GetTextOrEmpty(), stored)) return -3;
  return CIniFile::SetString(section, lineKey, stored.GetTextOrEmpty());
}
