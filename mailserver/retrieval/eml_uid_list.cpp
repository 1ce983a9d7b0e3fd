// Message entries of the mail protocol jobs and their cache keys.
#include "mailserver/retrieval/eml_uid_list.h"

#include "shared/base/strings/ascii_case.h"

CEmlUIDMsg::CEmlUIDMsg(const char* folderName) {
  if (folderName != nullptr && !AsciiStrEqualNoCaseN(folderName, "INBOX", 6)) {
    folder.AssignCString(folderName);
  }
}

void CEmlUIDMsg::MakeKey(CStr& out) const {
  out.Empty();
  out.AppendCStr(folder);
  out.AppendCStr(uid);
}
