// Folder sharing in webmail: shared paths, the shared-folder listing of the webmail area
// and the sharing levels (see web_mail_sharing.h).
#include "mailserver/webapps/webmail/web_mail_sharing.h"

#include <cstring>
#include <memory>

#include "mailserver/webapps/webmail/web_mail_area.h"
#include "mailserver/webapps/webmail/web_mailbox_component.h"
#include "shared/base/lists/sz_list.h"
#include "shared/stores/folders/data_acl.h"
#include "shared/stores/folders/mail_folder.h"
#include "shared/stores/mailboxes/mail_root.h"
#include "shared/users/user.h"
#include "shared/users/user_database.h"

namespace {

// sizeof also counts the terminating zero, so one is taken off: "Other Users/" gives 12.
constexpr size_t kOtherUsersPrefixLength = sizeof kOtherUsersPrefix - 1;

// The levels in the order they are tested, each with its letter.
struct ShareLevel {
  char level;
  const char* letters;
};
// The order runs from the widest level to the narrowest, and each set of letters includes those of
// the next. SetFolderShareRights stops at the first match and so depends on this order.
constexpr ShareLevel kShareLevels[] = {
    {'a', kShareLettersAdminister},
    {'w', kShareLettersWrite},
    {'r', kShareLettersRead},
};

}  // namespace

// An own path goes straight to the user's mailbox. A shared path is split into owner and folder,
// and the folder is returned only once the owner's ACL has granted the right.
CMailFolder* GetSharedMailboxPath(CWebMailBaseArea& area, CMailbox* mailbox, const char* path,
                                  CMailboxSession* session, const char* userName, char right,
                                  bool& shared) {
  shared = false;
  if (path == nullptr) return nullptr;
  if (std::strncmp(path, kOtherUsersPrefix, kOtherUsersPrefixLength) != 0) {
    if (session != nullptr) session->Release(false);
    return mailbox != nullptr ? mailbox->GetFolder(path) : nullptr;
  }
  // Set before the checks, so a caller that gets null can still tell a refused shared path from a
  // missing own folder.
  shared = true;
  const char* rest = path + kOtherUsersPrefixLength;
  const char* slash = std::strchr(rest, '/');
  // The first slash ends the owner: "Other Users/bob/Work/Plans" gives "bob" and "Work/Plans".
  // "Other Users/bob", "Other Users//Work" and "Other Users/bob/" all stop here.
  if (slash == nullptr || slash == rest || slash[1] == 0) return nullptr;
  CMailRoot* root = area.GetMailRoot();
  CUserDatabase* users = area.GetUserDatabase();
  if (root == nullptr || users == nullptr || userName == nullptr || *userName == 0) return nullptr;
  const CStr ownerName(static_cast<int32_t>(slash - rest), rest);
  std::unique_ptr<CUser> owner;
  if (users->FindUser(ownerName.GetTextOrEmpty(), owner, false) != 0 || owner == nullptr ||
      *owner->GetEmail() == 0) {
    return nullptr;
  }
  CMailbox* ownerMailbox = root->FindMailbox(owner->GetEmail());
  CMailFolder* folder = ownerMailbox != nullptr ? ownerMailbox->GetFolder(slash + 1) : nullptr;
  // Only a result of exactly 1 grants access; a folder without an ACL is refused.
  if (folder == nullptr || folder->GetACL() == nullptr || folder->GetACL()->HasRight(userName, right) != 1) {
    return nullptr;
  }
  // The hold moves only after the right is confirmed, so a refused path leaves the session as it
  // was. The previous hold is released before the owner's mailbox is attached.
  if (session != nullptr) {
    session->Release(false);
    session->Attach(kWebMailSessionClient, ownerMailbox);
  }
  return folder;
}

// The user's own folders come first and the shared ones are appended. Null is returned only for a
// null mailbox; if the shares cannot be looked up, the own names are still returned.
std::unique_ptr<CSZList> CWebMailArea::ListSharedFolders(CMailbox* mailbox, CUserAccount* user, char right,
                                                         bool withParents) {
  if (mailbox == nullptr) return nullptr;
  std::unique_ptr<CSZList> names = mailbox->ListFolderNames();
  if (names == nullptr) names = std::make_unique<CSZList>();
  std::unique_ptr<CUser> holder;
  CUser* record = GetDatabaseUser(user, holder);
  if (record == nullptr || mailRoot == nullptr || userDatabase == nullptr) return names;
  auto shares = mailRoot->FindSharedFoldersFor(*userDatabase, *record, mailbox, right);
  if (shares == nullptr) return names;
  const CStr parent(kOtherUsersNamespace);
  for (const CSharedFolderEntry& entry : *shares) {
    CStr ownerPath(kOtherUsersPrefix);
    ownerPath.AppendCStr(entry.userName);
    if (withParents) {
      // Owners repeat in the entries, so parents are added uniquely: bob sharing Work and Plans
      // gives "Other Users/bob" once, followed by its two folder paths.
      names->AddUnique(parent.GetTextOrEmpty(), CompareTextExact);
      names->AddUnique(ownerPath.GetTextOrEmpty(), CompareTextExact);
    }
    ownerPath.AppendChar('/');
    ownerPath.AppendCStr(entry.folder);
    names->Add(ownerPath.GetTextOrEmpty());
  }
  return names;
}

// Each level is tested separately, so wider rights yield several letters: "wiptelrs" becomes "wr",
// "lrs" becomes "r", and "lr" becomes an empty text. The input is replaced only after the loop
// because every pass reads it.
void ACLToShareRights(CStr& letters) {
  CStr levels;
  for (const ShareLevel& level : kShareLevels) {
    if (RightsContainAll(letters.GetTextOrEmpty(), level.letters) == 1) levels.AppendChar(level.level);
  }
  letters = std::move(levels);
}

void SetFolderShareRights(CMailFolder* folder, const char* userName, const char* levels) {
  if (folder == nullptr || userName == nullptr || *userName == 0 || levels == nullptr) return;
  CStr letters;
  for (const ShareLevel& level : kShareLevels) {
    // The table's order decides, not the order in levels: "rw" takes the write letters, which
    // already include the read ones.
    if (std::strchr(levels, level.level) != nullptr) {
      RightsAddLetters(letters, level.letters);
      break;
    }
  }
  CDataACL* acl = folder->GetACL();
  // Without a known level nothing is updated, so an empty levels text does not remove an existing
  // entry.
  if (letters.GetLength() == 0 || acl == nullptr) return;
  acl->Update(userName, letters.GetTextOrEmpty());
  acl->Save();
}
