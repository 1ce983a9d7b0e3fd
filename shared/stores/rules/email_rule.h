// CEmailRule: one e-mail rule of a mailbox as the mailbox keeps it: its name, unique id,
// target folder and changed mark, with the rest of its "rule" element kept as read so
// that a rule file written back loses nothing. CEmailRuleList owns the rules of a list;
// CEmailRuleWriter writes a rule's "rule" element.
//
// Interface: CEmailRule::LoadXml(element), SetNameAndId(name, folder), SetName,
// SetUniqueId, GetName, GetId, GetFolder, IsChanged, ClearChanged;
// CEmailRuleList::SetAt(index, rule) (-1 appends), DeleteAll, RemoveAt, GetCount, GetAt;
// CEmailRuleWriter::WriteRuleXml(rule, out).
//
// XML form: a "rule" element (integer attributes such as "pri" and "act", action child
// elements such as "folder") holding one "filter" element whose attributes "uid",
// "name" and "desc" name the rule and whose other attributes and children are its
// conditions. The writer sets "uid", "name" and "desc" of the filter and the "folder"
// child (removed when the folder is empty) and writes the element with everything else
// it held.
#ifndef SHARED_STORES_RULES_EMAIL_RULE_H
#define SHARED_STORES_RULES_EMAIL_RULE_H

#include <cstdint>
#include <memory>
#include <vector>

#include "shared/base/strings/str.h"
#include "shared/storage/xml/xml_node.h"

class CEmailRule {
 public:
  CEmailRule() = default;
  CEmailRule(const CEmailRule&) = delete;
  CEmailRule& operator=(const CEmailRule&) = delete;

  // Takes a "rule" element (detached from its document) and reads it; 0. Clears the
  // changed mark.
  int32_t LoadXml(std::unique_ptr<CXMLNode> element);
  // Name, a unique id made from the name, and the folder; does not mark the rule changed.
  void SetNameAndId(const char* name, const char* folder);
  // Replaces the name and marks the rule changed.
  void SetName(const char* name);
  // The id becomes the text with every run of characters unsafe for ids replaced by one
  // '_', followed by the time and a random number in lower-case hexadecimal; does not
  // mark the rule changed.
  void SetUniqueId(const char* text);

  const char* GetName() const { return name.GetTextOrEmpty(); }
  const char* GetId() const { return id.GetTextOrEmpty(); }
  const char* GetFolder() const { return folder.GetTextOrEmpty(); }
  bool IsChanged() const { return changed; }
  void ClearChanged() { changed = false; }

 private:
  friend class CEmailRuleWriter;

  CStr name;
  CStr id;
  CStr description;
  CStr folder;
  bool changed = false;
  // The element as read (or made here); the writer puts the fields above into it.
  std::unique_ptr<CXMLNode> element;
};

class CEmailRuleList {
 public:
  // Stores the rule at index (-1 or the count appends); answers the index, -1 when the
  // index lies beyond the end.
  int32_t SetAt(int32_t index, std::unique_ptr<CEmailRule> rule);
  void DeleteAll() { rules.clear(); }
  void RemoveAt(int32_t index);
  int32_t GetCount() const { return static_cast<int32_t>(rules.size()); }
  CEmailRule* GetAt(int32_t index) const { return rules[static_cast<size_t>(index)].get(); }

 private:
  std::vector<std::unique_ptr<CEmailRule>> rules;
};

class CEmailRuleWriter {
 public:
  // Appends the rule's "rule" element; clears the rule's changed mark.
  static void WriteRuleXml(CEmailRule& rule, CStr& out);
};

#endif  // SHARED_STORES_RULES_EMAIL_RULE_H
