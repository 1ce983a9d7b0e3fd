// The mail root's reports: the status XML of the mailboxes, their memory, the folders
// other users share with a user, and mailbox events. See mail_root.h.
#include <string>

#include "shared/stores/mailboxes/mail_root.h"
#include "shared/users/user.h"
#include "shared/users/user_database.h"

namespace {

constexpr char kBoxElement[] = "box";
constexpr char kFolderElement[] = "folder";

// Writes one box element, its folders as children. The byte count comes from the caller, so the
// attribute and the caller's total use the same reading.
void AppendBoxXml(CMailbox& mailbox, int64_t bytes, CStr& out) {
  out.Append("<");
  out.Append(kBoxElement);
  out.AppendXMLAttribute("user", mailbox.GetLocalPart());
  out.AppendXMLAttribute("dom", mailbox.GetDomain());
  out.AppendIntAttribute("bytes", bytes);
  // Three states: "..." with the folder's name while compaction runs, otherwise "required" or
  // "done".
  if (mailbox.IsCompacting(nullptr)) {
    CStr name;
    mailbox.GetCompactingFolderName(name);
    out.AppendXMLAttribute("compact", "...");
    out.AppendXMLAttribute("compactfolder", name.GetTextOrEmpty());
  } else {
    out.AppendXMLAttribute("compact", mailbox.NeedsCompaction() ? "required" : "done");
  }
  CStr clients;
  // With no list the attribute is still written, as an empty string.
  if (std::unique_ptr<CSZList> names = mailbox.ListClientNames()) names->Join(clients, ",", false, false);
  out.AppendXMLAttribute("clients", clients.GetTextOrEmpty());
  std::unique_ptr<CSZList> folders = mailbox.ListFolderNames();
  if (!folders) {
    out.Append("/>");
    return;
  }
  out.Append(">");
  for (int32_t i = 0; i < folders->GetCount(); i++) {
    out.Append("<");
    out.Append(kFolderElement);
    // Folder names can hold markup; as an attribute, <b>"& comes out as &lt;b&gt;'&amp;, the
    // double quote turned into a single one.
    out.AppendXMLAttribute("name", folders->GetAt(i));
    out.Append("/>");
  }
  out.Append("</");
  out.Append(kBoxElement);
  out.Append(">\r\n");
}

}  // namespace

// The total is counted even when out is null, so a caller can ask for the memory alone. Before
// Open it covers just this object and the length of its root path.
int64_t CMailRoot::GetStatusXml(CStr* out) {
  std::lock_guard<std::recursive_mutex> guard(rootLock);
  int64_t total = static_cast<int64_t>(sizeof(CMailRoot)) + rootFolder.GetLength();
  if (!registry) return total;
  total += registry->MemoryUse();
  for (CMailbox* mailbox = registry->GetHead(); mailbox != nullptr; mailbox = mailbox->next) {
    const int64_t bytes = mailbox->GetMemoryUsage();
    total += bytes;
    if (out != nullptr) AppendBoxXml(*mailbox, bytes, *out);
  }
  return total;
}

// Both results are zeroed first, so a root that is not open reports 0 and 0. The count is the
// registry's, whatever the mailboxes have loaded.
void CMailRoot::GetOpenMailboxStats(int32_t& count, int64_t& bytes) {
  std::lock_guard<std::recursive_mutex> guard(rootLock);
  count = 0;
  bytes = 0;
  if (!registry) return;
  count = registry->GetCount();
  for (CMailbox* mailbox = registry->GetHead(); mailbox != nullptr; mailbox = mailbox->next) {
    bytes += mailbox->GetMemoryUsage();
  }
}

// Returns null, not an empty list, when nothing is shared. A right of 0 stands for 'l', so a
// folder granted only "r" is left out by default.
std::unique_ptr<std::vector<CSharedFolderEntry>> CMailRoot::FindSharedFoldersFor(CUserDatabase& users, CUser& user,
                                                                                 CMailbox* skip, char right) {
  std::lock_guard<std::recursive_mutex> guard(rootLock);
  std::unique_ptr<std::vector<CSharedFolderEntry>> found;
  if (!registry) return found;
  for (CMailbox* mailbox = registry->GetHead(); mailbox != nullptr; mailbox = mailbox->next) {
    if (mailbox == skip) continue;
    std::unique_ptr<CSZList> folders = mailbox->ListFoldersWithRight(user.GetName(), right != 0 ? right : 'l');
    if (!folders) continue;
    std::unique_ptr<CUser> owner;
    // A mailbox without a user account has no owner to name, so its folders are dropped. The
    // account is looked up only once a folder has matched.
    if (users.FindUserByEmail(mailbox->GetAddress().c_str(), owner, false) != 0 || !owner) continue;
    if (!found) found = std::make_unique<std::vector<CSharedFolderEntry>>();
    for (int32_t i = 0; i < folders->GetCount(); i++) {
      CSharedFolderEntry entry;
      entry.userName.AssignCString(owner->GetName());
      entry.address.AssignCString(owner->GetEmail());
      entry.folder.AssignCString(folders->GetAt(i));
      found->push_back(std::move(entry));
    }
  }
  return found;
}

// Answers 0 without a sink or a mailbox, otherwise what the sink returns. No lock is taken here.
int32_t CMailRoot::OnMailboxEvent(int32_t event, int32_t kind, CMailbox* mailbox, const char* data) {
  if (!eventSink || mailbox == nullptr) return 0;
  return eventSink(event, kind, mailbox->GetAddress().c_str(), mailbox, data);
}
