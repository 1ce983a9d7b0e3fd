// CMailbox's e-mail rules "rules.dat": loading, saving, adding, renaming, deleting and
// finding rules by id (see mailbox.h).
#include <cstring>
#include <string>

#include "shared/base/files/atomic_file_writer.h"
#include "shared/storage/xml/xml_document.h"
#include "shared/stores/mailboxes/mailbox.h"

namespace {

// Keeps a mailbox's e-mail rules in memory and writes them back to one XML file. The list is
// loaded on first use: lookups and edits go through EnsureRuleList, which supplies an empty list
// when no file could be read. Edits only set rulesChanged; the file is written by SaveRules, which
// SaveFolders and CloseUnlocked call. The list owns its rules, so a pointer handed out lasts no
// longer than its entry.
constexpr char kRulesElement[] = "rules";
constexpr char kRuleElement[] = "rule";

bool IsBadRuleName(const char* name) { return name == nullptr || *name == 0 || strchr(name, '=') != nullptr; }

}  // namespace

void CMailbox::LoadRules() {
  if (rules) return;
  CXMLDocument document;
  std::string path = std::string(GetDirectory()) + kRulesFileName;
  if (document.Load(path.c_str()) != 0 || !document.root) return;
  const char* process = document.root->GetAttribute("process");
  // A file without the attribute counts as switched on; only an explicit value can turn processing
  // off.
  processRules = process == nullptr || document.root->GetAttributeBool("process");
  rules = std::make_unique<CEmailRuleList>();
  for (CXMLNode* element = document.root->FindChild(kRuleElement); element != nullptr;
       element = element->NextSibling(kRuleElement)) {
    auto rule = std::make_unique<CEmailRule>();
    rule->LoadXml(element);
    rules->SetAt(-1, std::move(rule));
  }
  rulesChanged = false;
}

CEmailRuleList* CMailbox::EnsureRuleList() {
  LoadRules();
  if (!rules) rules = std::make_unique<CEmailRuleList>();
  return rules.get();
}

CEmailRuleList* CMailbox::GetRules() { return EnsureRuleList(); }

void CMailbox::SaveRules() {
  if (!rules) return;
  // A rule can be edited through a pointer from FindRule or GetRules without rulesChanged being
  // set, so the rules' own flags are asked too.
  bool changed = rulesChanged;
  for (int32_t i = 0; i < rules->GetCount() && !changed; i++) changed = rules->GetAt(i)->IsChanged();
  if (!changed) return;
  CStr text;
  text.AppendFormat("<%s process=\"%ld\">\n", kRulesElement, processRules ? 1L : 0L);
  for (int32_t i = 0; i < rules->GetCount(); i++) CEmailRuleWriter::WriteRuleXml(*rules->GetAt(i), text);
  text.AppendFormat("</%s>\r\n", kRulesElement);
  std::string path = std::string(GetDirectory()) + kRulesFileName;
  // The flag is cleared only after a successful write, so an edit marked there stays pending when
  // the write fails.
  if (WriteFileAtomically(path.c_str(), text.GetTextOrEmpty(), static_cast<size_t>(text.GetLength()))) rulesChanged = false;
}

int32_t CMailbox::FindRuleIndex(const char* id) {
  CEmailRuleList* list = EnsureRuleList();
  for (int32_t i = 0; id != nullptr && i < list->GetCount(); i++) {
    if (strcmp(list->GetAt(i)->GetId(), id) == 0) return i;
  }
  return -1;
}

CEmailRule* CMailbox::FindRule(const char* id) {
  int32_t index = FindRuleIndex(id);
  return index >= 0 ? rules->GetAt(index) : nullptr;
}

int32_t CMailbox::AddRule(const char* name, const char* folder, CEmailRule** rule) {
  if (IsBadRuleName(name)) return kMailboxBadArgument;
  auto added = std::make_unique<CEmailRule>();
  added->SetNameAndId(name, "");
  added->folder.AssignCString(folder != nullptr ? folder : "");
  if (rule != nullptr) *rule = added.get();
  EnsureRuleList()->SetAt(-1, std::move(added));
  rulesChanged = true;
  return 0;
}

int32_t CMailbox::UpdateRule(const char* id, const char* newName) {
  if (IsBadRuleName(newName)) return kMailboxBadArgument;
  CEmailRule* rule = FindRule(id);
  if (rule == nullptr) return kMailboxNotFound;
  rule->SetName(newName);
  rule->SetUniqueId(newName);
  rulesChanged = true;
  return 0;
}

int32_t CMailbox::DeleteRule(const char* id) {
  if (id == nullptr || *id == 0) return kMailboxBadArgument;
  int32_t index = FindRuleIndex(id);
  if (index < 0) return kMailboxNotFound;
  rules->RemoveAt(index);
  // The removed rule can no longer report a change itself; without this flag SaveRules could find
  // nothing changed and leave the deleted rule in the file.
  rulesChanged = true;
  return 0;
}
