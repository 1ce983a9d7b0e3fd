// The folder list of an IMAP job.
#include "mailserver/retrieval/email_folder_list.h"

#include "shared/base/lists/sz_list.h"

// Searches, extends and joins a list of folders, with names compared without regard to case so
// that adding a listed name changes the folder already there.
CEmailFolder* CEmailFolderList::Find(const char* folderName, int32_t* index) const {
  if (folderName == nullptr) return nullptr;
  for (int32_t at = 0; at < count; ++at) {
    if (items[at] != nullptr && CompareTextNoCase(items[at]->name.GetTextOrEmpty(), folderName) == 0) {
      if (index != nullptr) *index = at;
      return items[at];
    }
  }
  return nullptr;
}

CEmailFolder* CEmailFolderList::AddUnique(const char* folderName, int32_t folderAttributes) {
  if (CEmailFolder* known = Find(folderName)) {
    // Attributes only accumulate: a folder held with 1 and listed again with 4 ends with 5.
    known->attributes |= folderAttributes;
    return known;
  }
  auto* folder = new CEmailFolder(folderName, folderAttributes);
  // The list owns the folder only once the append succeeds, so a refused one is deleted here.
  if (SetAt(-1, folder) < 0) {
    delete folder;
    return nullptr;
  }
  return folder;
}

void CEmailFolderList::JoinNames(CStr& out, const char* separator) const {
  for (int32_t at = 0; at < count; ++at) {
    out.Append(items[at]->name.GetTextOrEmpty());
    out.Append(separator);
  }
}
