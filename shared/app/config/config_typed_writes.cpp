// CConfig: the schema-driven writes (see config.h). A value is compared with what a read
// of the setting would give without the key, so that the file keeps only values that
// differ from their defaults.
#include <cstdio>
#include <cstring>

#include "shared/app/config/config.h"
#include "shared/app/config/config_value_text.h"
#include "shared/base/lists/sz_list.h"

namespace {

constexpr char kTypeElement[] = "type";
constexpr char kDefaultElement[] = "default";

// The types whose empty value means something of its own ("text", "flag", "flags").
bool IsTextType(const char* type) {
  if (type == nullptr) return false;
  CStr word(type);
  word.Trim();
  for (const char* textType : {"text", "flag", "flags"}) {
    if (CompareTextNoCase(word.GetTextOrEmpty(), textType) == 0) return true;
  }
  return false;
}

}  // namespace

void CConfig::AbsentValue(const Setting& setting, const CStr& ownDefault, CStr& out) {
  const CIniSection* own = Find(setting.Section());
  const CIniSection* fallback = GetDefaultSection();
  const CIniLine* line =
      fallback != nullptr && fallback != own ? fallback->FindLine(setting.Key()) : nullptr;
  if (line != nullptr) {
    out.AssignCString(line->GetValueText() != nullptr ? line->GetValueText() : "");
  } else {
    out.Assign(ownDefault);
  }
  out.Trim();
}

int32_t CConfig::StoreOrDelete(const Setting& setting, const char* value, const CStr& stored,
                               const CStr& absentValue, bool textType) {
  const char* given = value != nullptr ? value : "";
  const bool isDefault = std::strcmp(given, absentValue.GetTextOrEmpty()) == 0;
  if (isDefault || (!textType && *given == 0)) {
    // Every line with the key goes: a duplicate left behind would still be read.
    CIniSection* section = Find(setting.Section());
    while (CIniFile::DeleteKey(setting.Section(), setting.Key()) == 0 && section != nullptr &&
           section->FindLine(setting.Key()) != nullptr) {
    }
    return 1;
  }
  return CIniFile::SetString(setting.Section(), setting.Key(), stored.GetTextOrEmpty()) == 0
             ? 0
             : -2;
}

int32_t CConfig::SetString(CXMLNode* root, const char* name, const char* value,
                           const char* sectionUid, int32_t a, int32_t b) {
  Setting setting(root, name, sectionUid, a, b);
  // The section is made in memory even when the write is refused; without lines it is
  // not written.
  if (GetOrCreateSection(setting.Section()) == nullptr) return -2;
  if (setting.key.GetLength() == 0) return -2;
  CStr stored;
  if (!EscapeConfigValue(value, stored)) return -2;
  CStr ownDefault;
  TextDefault(setting.param, ownDefault, a, b, 0);
  CStr absent;
  AbsentValue(setting, ownDefault, absent);
  absent.UnquoteUnescape();
  const bool textType = IsTextType(setting.param.GetChildText(kTypeElement));
  return StoreOrDelete(setting, value, stored, absent, textType) == 0 ? 0 : -2;
}

int32_t CConfig::SetInt(CXMLNode* root, const char* name, int32_t value,
                        const char* sectionUid, int32_t a, int32_t b) {
  Setting setting(root, name, sectionUid, a, b);
  if (GetOrCreateSection(setting.Section()) == nullptr) return -2;
  if (setting.key.GetLength() == 0) return -2;
  char number[16];
  std::snprintf(number, sizeof number, "%d", value);
  CStr stored(number);
  CStr ownDefault;
  TextDefault(setting.param, ownDefault, a, b, 0);
  CStr absent;
  AbsentValue(setting, ownDefault, absent);
  absent.UnquoteUnescape();
  return StoreOrDelete(setting, number, stored, absent, false) >= 0 ? 0 : -2;
}

int32_t CConfig::SetList(CXMLNode* root, const char* name, const CSZList& list,
                         const char* sectionUid, int32_t a, int32_t b) {
  Setting setting(root, name, sectionUid, a, b);
  if (GetOrCreateSection(setting.Section()) == nullptr) return -2;
  if (setting.key.GetLength() == 0) return -2;
  CStr joined;
  if (!JoinConfigList(list, true, joined)) return -2;
  // Lists are compared in their stored form, as GetStringList reads them.
  CStr ownDefault(setting.param.GetChildText(kDefaultElement));
  ownDefault.RemoveChars("\r\n");
  CStr absent;
  AbsentValue(setting, ownDefault, absent);
  joined.Trim();
  return StoreOrDelete(setting, joined.GetTextOrEmpty(), joined, absent, true) >= 0 ? 0 : -2;
}
