// CConfigParam: the schema's description of one setting, resolved for one request from
// the "<program>.cfgml" document: which INI section holds it, its parameter element and
// its shared definition under "types".
//
// Interface:
//   CConfigParam(root, name, sectionUid, flag)            resolves the setting name;
//   CConfigParam(root, pageNode, name, sectionUid, flag)  the same with a page element
//                                                          searched first;
//   GetAttribute, GetChildText, FindChildNode              answers from the page node
//                                                          (when asked), the parameter
//                                                          node, then the type node;
//   GetSectionName, GetParameterNode, GetTypeNode, IsKnown;
//   ExpandNameLists(words)                                 "$months$" and "$weekdays$";
//   SplitSettingName(name, sectionUid, &section, &parameter).
//
// Resolution: a name "<section uid>:<parameter uid>" is split at its first ':' (a name
// without ':' is both uids; with a separate section uid the whole name is the parameter
// uid). Under the root's first "config" element the first "section" whose uid equals the
// section uid exactly gives the section name (its "name" attribute) and, inside it, the
// first "parameter" whose uid equals the parameter uid. Independently, the first
// "parameter" under the root's first "types" element with that uid is the type node,
// which supplies what the parameter element lacks.
//
// The nodes are borrowed from the schema document, which outlives the object; a
// CConfigParam lives for one call.
#ifndef SHARED_APP_CONFIG_CONFIG_PARAM_H
#define SHARED_APP_CONFIG_CONFIG_PARAM_H

#include <cstdint>

#include "shared/app/config/ini_line.h"
#include "shared/base/strings/str.h"

class CXMLNode;
class CXSZList;

class CConfigParam {
 public:
  CConfigParam(CXMLNode* root, const char* name, const char* sectionUid, int32_t flag);
  CConfigParam(CXMLNode* root, CXMLNode* pageNode, const char* name, const char* sectionUid,
               int32_t flag);
  virtual ~CConfigParam();
  CConfigParam(const CConfigParam&) = delete;
  CConfigParam& operator=(const CConfigParam&) = delete;

  // The first non-null answer of the page node (only with pageFirst), the parameter node
  // and the type node; null when none has it. GetChildText answers null also for an
  // element whose text was never set.
  const char* GetAttribute(const char* attributeName, bool pageFirst = false) const;
  const char* GetChildText(const char* childName, bool pageFirst = false) const;
  CXMLNode* FindChildNode(const char* childName, bool pageFirst = false) const;

  // The "name" attribute of the matching section, or null when no section matched.
  const char* GetSectionName() const { return sectionName.get(); }
  CXMLNode* GetPageNode() const { return pageNode; }
  CXMLNode* GetParameterNode() const { return parameterNode; }
  CXMLNode* GetTypeNode() const { return typeNode; }
  int32_t GetFlag() const { return flag; }
  // Whether the schema describes the setting at all (a parameter or a type node).
  bool IsKnown() const { return parameterNode != nullptr || typeNode != nullptr; }

  // Each word that is exactly "$months$" is removed and the twelve month names are
  // appended at the end; each "$weekdays$" likewise with the seven weekday names. Words
  // are handled in list order, appended names included.
  static void ExpandNameLists(CXSZList& words);

  // The section and parameter uids of a setting name (see Resolution); false for a null
  // or empty name.
  static bool SplitSettingName(const char* name, const char* sectionUid, CStr& section,
                               CStr& parameter);

 private:
  void Resolve(CXMLNode* root, const char* name, const char* sectionUid);

  IniText sectionName;               // owned copy; null when no section matched
  CXMLNode* pageNode = nullptr;      // borrowed, may be null
  CXMLNode* parameterNode = nullptr; // borrowed, may be null
  CXMLNode* typeNode = nullptr;      // borrowed, may be null
  int32_t flag = 0;                  // kept for the page generator
};

#endif  // SHARED_APP_CONFIG_CONFIG_PARAM_H
