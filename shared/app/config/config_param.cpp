// CConfigParam: resolving a setting name against the schema (see config_param.h).
#include "shared/app/config/config_param.h"

#include <cstring>

#include "shared/base/calendar/calendar_names.h"
#include "shared/base/lists/xsz_list.h"
#include "shared/storage/xml/xml_node.h"

namespace {

// The constructors do all the searching: Resolve splits the setting name into two uids, looks them
// up in two separate branches of the schema tree, and leaves borrowed node pointers plus one
// copied section name. The query methods then walk those pointers in a fixed order, where a null
// pointer just means one source fewer. ExpandNameLists uses none of this state and rewrites a
// caller's word list in place.
constexpr char kConfigElement[] = "config";
constexpr char kTypesElement[] = "types";
constexpr char kSectionElement[] = "section";
constexpr char kParameterElement[] = "parameter";
constexpr char kUidAttribute[] = "uid";
constexpr char kNameAttribute[] = "name";
constexpr char kMonthsWord[] = "$months$";
constexpr char kWeekdaysWord[] = "$weekdays$";

bool HasUid(const CXMLNode* node, const char* uid) {
  const char* nodeUid = node->GetAttribute(kUidAttribute);
  return nodeUid != nullptr && std::strcmp(nodeUid, uid) == 0;
}

// The first child element `elementName` of parent whose uid equals uid exactly, or null.
CXMLNode* FindWithUid(CXMLNode* parent, const char* elementName, const char* uid) {
  // Accepting null lets Resolve pass a FindChild result straight in, so a schema lacking "config"
  // or "types" ends as not found.
  if (parent == nullptr) return nullptr;
  for (CXMLNode* node = parent->FindChild(elementName); node != nullptr;
       node = node->NextSibling(elementName)) {
    if (HasUid(node, uid)) return node;
  }
  return nullptr;
}

}  // namespace

CConfigParam::CConfigParam(CXMLNode* root, const char* name, const char* sectionUid,
                           int32_t flag)
    : flag(flag) {
  Resolve(root, name, sectionUid);
}

CConfigParam::CConfigParam(CXMLNode* root, CXMLNode* pageNode, const char* name,
                           const char* sectionUid, int32_t flag)
    : pageNode(pageNode), flag(flag) {
  Resolve(root, name, sectionUid);
}

CConfigParam::~CConfigParam() = default;

bool CConfigParam::SplitSettingName(const char* name, const char* sectionUid, CStr& section,
                                    CStr& parameter) {
  // Returns before either output is touched, so section and parameter keep what they held.
  if (name == nullptr || *name == 0) return false;
  if (sectionUid != nullptr) {
    section.AssignCString(sectionUid);
    parameter.AssignCString(name);
    return true;
  }
  const char* colon = std::strchr(name, ':');
  if (colon == nullptr) {
    section.AssignCString(name);
    parameter.AssignCString(name);
    return true;
  }
  // For "smtp:port" colon - name is 4, giving "smtp" and "port". Later colons stay in the
  // parameter: "a:b:c" gives "a" and "b:c".
  section.SetBytes(static_cast<int32_t>(colon - name), name);
  parameter.AssignCString(colon + 1);
  return true;
}

void CConfigParam::Resolve(CXMLNode* root, const char* name, const char* sectionUid) {
  CStr section;
  CStr parameter;
  if (root == nullptr || !SplitSettingName(name, sectionUid, section, parameter)) return;
  CXMLNode* sectionNode =
      FindWithUid(root->FindChild(kConfigElement), kSectionElement, section.GetTextOrEmpty());
  if (sectionNode != nullptr) {
    sectionName = CopyIniText(sectionNode->GetAttribute(kNameAttribute));
    parameterNode = FindWithUid(sectionNode, kParameterElement, parameter.GetTextOrEmpty());
  }
  // Done outside the section test, so a setting whose section is unknown can still get its shared
  // definition.
  typeNode =
      FindWithUid(root->FindChild(kTypesElement), kParameterElement, parameter.GetTextOrEmpty());
}

const char* CConfigParam::GetAttribute(const char* attributeName, bool pageFirst) const {
  for (CXMLNode* node : {pageFirst ? pageNode : nullptr, parameterNode, typeNode}) {
    if (node == nullptr) continue;
    // Only null moves on to the next node. An attribute present with an empty value ends the
    // search and hides the one in the type node.
    if (const char* value = node->GetAttribute(attributeName)) return value;
  }
  return nullptr;
}

const char* CConfigParam::GetChildText(const char* childName, bool pageFirst) const {
  for (CXMLNode* node : {pageFirst ? pageNode : nullptr, parameterNode, typeNode}) {
    if (node == nullptr) continue;
    if (const char* text = node->GetChildText(childName)) return text;
  }
  return nullptr;
}

// A child without text is still found here, so this can answer from the parameter node where
// GetChildText goes on to the type node.
CXMLNode* CConfigParam::FindChildNode(const char* childName, bool pageFirst) const {
  for (CXMLNode* node : {pageFirst ? pageNode : nullptr, parameterNode, typeNode}) {
    if (node == nullptr) continue;
    if (CXMLNode* child = node->FindChild(childName)) return child;
  }
  return nullptr;
}

void CConfigParam::ExpandNameLists(CXSZList& words) {
  for (int32_t index = 0; index < words.GetCount();) {
    const char* word = words.GetAt(index);
    const bool months = word != nullptr && std::strcmp(word, kMonthsWord) == 0;
    const bool weekdays = word != nullptr && std::strcmp(word, kWeekdaysWord) == 0;
    if (!months && !weekdays) {
      ++index;
      continue;
    }
    // The index stays put, because the next word has moved into this place. Both flags were
    // settled earlier, so word is not read after its entry is gone.
    words.DeleteAt(index);
    if (months) {
      GetMonthNames(words);
    } else {
      GetWeekdayNames(words);
    }
  }
}
