// Filing a correspondent in a mailbox's address book (see web_mail_address_book.h).
#include "mailserver/webapps/webmail/web_mail_address_book.h"

#include "shared/base/strings/str_edit.h"
#include "shared/base/strings/str_search.h"
#include "shared/stores/mailboxes/mailbox.h"

namespace {

constexpr char kNameRuns[] = "^_#*-~=\\'\"";

// Every occurrence of pattern (any case) replaced by replacement.
void ReplaceNoCase(CStr& text, const char* pattern, const char* replacement) {
  text.ReplaceAllUsing(pattern, replacement, StrFindNoCaseForwarder);
}

}  // namespace

int32_t UpdateAddressBookContact(CMailbox* mailbox, const char* name, const char* address) {
  // The address is the entry's key, so a missing one ends the call with -1 before the book is
  // touched. A null name is accepted and handled as an empty one, which leaves an existing entry's
  // name as it is.
  if (mailbox == nullptr || address == nullptr || *address == 0) return -1;
  CStr cleanName(name != nullptr ? name : "");
  ReplaceNoCase(cleanName, "<script", " ");
  ReplaceNoCase(cleanName, "</script", " ");
  if (cleanName.GetData() != nullptr) {
    // The collapse edits the character buffer in place, hence the null check before it and the
    // string built anew from the shortened text after it. "O'Brien ~*x" becomes "O-Brien -x".
    StrCollapseChars(cleanName.GetData(), kNameRuns, '-');
    cleanName = CStr(cleanName.GetTextOrEmpty());
  }
  CStr cleanAddress(address);
  ReplaceNoCase(cleanAddress, "<script ", "<");
  ReplaceNoCase(cleanAddress, "</script", "<");
  return mailbox->SetContactName(cleanName.GetTextOrEmpty(), cleanAddress.GetTextOrEmpty());
}
