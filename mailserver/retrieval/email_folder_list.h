// CEmailFolder and CEmailFolderList: the folders an IMAP server listed, each with its
// name in wire form (sent back byte for byte) and its attribute word (imap_text.h).
//
// Interface: CEmailFolderList owns its folders; Find(name, &index) compares ignoring
// ASCII case; AddUnique(name, attributes) appends a folder not yet listed, else ORs the
// attributes into the listed one, and answers it; JoinNames(out, separator).
#ifndef MAILSERVER_RETRIEVAL_EMAIL_FOLDER_LIST_H
#define MAILSERVER_RETRIEVAL_EMAIL_FOLDER_LIST_H

#include <cstdint>

#include "shared/base/lists/extendible_list.h"
#include "shared/base/strings/str.h"
#include "shared/base/strings/xstr.h"

class CEmailFolder {
 public:
  CEmailFolder(const char* folderName, int32_t folderAttributes)
      : name(folderName), attributes(folderAttributes) {}
  virtual ~CEmailFolder() = default;

  CXStr name;
  int32_t attributes = 0;
};

class CEmailFolderList : public CExtendibleList<CEmailFolder> {
 public:
  ~CEmailFolderList() override { DeleteAll(); }

  CEmailFolder* Find(const char* folderName, int32_t* index = nullptr) const;
  CEmailFolder* AddUnique(const char* folderName, int32_t folderAttributes);
  void JoinNames(CStr& out, const char* separator) const;
};

#endif  // MAILSERVER_RETRIEVAL_EMAIL_FOLDER_LIST_H
