// The mailbox's e-mail rules, their list and their XML writer (see email_rule.h).
#include "shared/stores/rules/email_rule.h"

#include "shared/base/time/cached_clock.h"
#include "shared/platform/os_random.h"

namespace {

constexpr char kRuleElement[] = "rule";
constexpr char kFilterElement[] = "filter";
constexpr char kFolderElement[] = "folder";

// The blank, the ASCII punctuation, the pound sign and the accented Latin-1 letters.
bool IsUnsafeForId(unsigned char c) {
  if (c == ' ' || (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
      (c >= 0x7B && c <= 0x7E) || c == 0xA3) {
    return true;
  }
  return (c >= 0xC1 && c <= 0xC6) || (c >= 0xC8 && c <= 0xCB) || (c >= 0xD2 && c <= 0xD6) ||
         (c >= 0xD8 && c <= 0xDC) || (c >= 0xE0 && c <= 0xE6) || (c >= 0xE8 && c <= 0xEF) || c == 0xF0 ||
         (c >= 0xF2 && c <= 0xF6) || (c >= 0xF8 && c <= 0xFC);
}

const char* AttributeOrEmpty(const CXMLNode* node, const char* attribute) {
  const char* value = node != nullptr ? node->GetAttribute(attribute) : nullptr;
  return value != nullptr ? value : "";
}

}  // namespace

int32_t CEmailRule::LoadXml(std::unique_ptr<CXMLNode> ruleElement) {
  element = std::move(ruleElement);
  if (!element) return 0;
  CXMLNode* filter = element->FindChild(kFilterElement);
  id.AssignCString(AttributeOrEmpty(filter, "uid"));
  name.AssignCString(AttributeOrEmpty(filter, "name"));
  description.AssignCString(AttributeOrEmpty(filter, "desc"));
  const char* folderText = element->GetChildText(kFolderElement);
  folder.AssignCString(folderText != nullptr ? folderText : "");
  changed = false;
  return 0;
}

void CEmailRule::SetNameAndId(const char* ruleName, const char* folderText) {
  name.AssignCString(ruleName);
  SetUniqueId(ruleName);
  folder.AssignCString(folderText);
}

void CEmailRule::SetName(const char* ruleName) {
  name.AssignCString(ruleName);
  changed = true;
}

void CEmailRule::SetUniqueId(const char* text) {
  id.Empty();
  bool inRun = false;
  for (const char* p = text != nullptr ? text : ""; *p != 0; p++) {
    if (IsUnsafeForId(static_cast<unsigned char>(*p))) {
      if (!inRun) id.AppendChar('_');
      inRun = true;
    } else {
      id.AppendChar(*p);
      inRun = false;
    }
  }
  id.AppendFormat("%llx%x", static_cast<unsigned long long>(ReadSystemClock()), NonSecretRandom());
}

int32_t CEmailRuleList::SetAt(int32_t index, std::unique_ptr<CEmailRule> rule) {
  if (index < 0 || index == GetCount()) {
    rules.push_back(std::move(rule));
    return GetCount() - 1;
  }
  if (index > GetCount()) return -1;
  rules[static_cast<size_t>(index)] = std::move(rule);
  return index;
}

void CEmailRuleList::RemoveAt(int32_t index) {
  if (index >= 0 && index < GetCount()) rules.erase(rules.begin() + index);
}

void CEmailRuleWriter::WriteRuleXml(CEmailRule& rule, CStr& out) {
  if (!rule.element) rule.element = std::make_unique<CXMLNode>(kRuleElement, 0, 0);
  CXMLNode& element = *rule.element;
  CXMLNode* folder = element.FindChild(kFolderElement);
  if (rule.folder.GetLength() == 0) {
    if (folder != nullptr) element.DeleteChild(folder);
  } else if (folder != nullptr) {
    folder->SetText(rule.folder.GetTextOrEmpty());
  } else {
    element.AppendChild(std::make_unique<CXMLNode>(kFolderElement, rule.folder.GetTextOrEmpty(), 0, 0));
  }
  CXMLNode* filter = element.FindChild(kFilterElement);
  if (filter == nullptr) {
    element.AppendChild(std::make_unique<CXMLNode>(kFilterElement, 0, 0));
    filter = element.FindChild(kFilterElement);
  }
  filter->SetAttribute("uid", rule.id.GetTextOrEmpty());
  filter->SetAttribute("name", rule.name.GetTextOrEmpty());
  filter->SetAttribute("desc", rule.description.GetTextOrEmpty());
  element.Write(out, 1);
  out.Append("\r\n");
  rule.changed = false;
}
