// CWebMailboxComponent: the mailbox, folder and message selection that every mailbox
// page shares, and DecodeFormValue (see web_mailbox_component.h).
#include "mailserver/webapps/webmail/web_mailbox_component.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "mailserver/webapps/webmail/web_mail_area.h"
#include "mailserver/webapps/webmail/web_mail_sharing.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/html_entities.h"
#include "shared/base/strings/url_encode.h"
#include "shared/stores/folders/mail_folder.h"
#include "shared/web/auth/web_session.h"
#include "shared/web/templates/template.h"

// Works on its own copy, and out is assigned even when the result is empty and false is returned.
// A null text is treated as empty.
bool DecodeFormValue(const char* text, CStr& out) {
  CStr value(text != nullptr ? text : "");
  // The second pass undoes a value that was encoded twice: "a%2520b" becomes "a%20b" and then "a
  // b".
  for (int pass = 0; pass < 2; ++pass) {
    if (value.GetData() != nullptr) UrlDecodeInPlace(value.GetData(), false);
    // A decoded zero ends the value: names are zero-terminated texts from here on.
    value = CStr(value.GetTextOrEmpty());
  }
  // Entities are decoded last, since their '&' and ';' may themselves have been URL-encoded:
  // "%26amp%3B" becomes "&amp;" and then "&".
  value.DecodeHtmlLatinEntities(kHtmlLatin1Table);
  out.AssignCString(value.GetTextOrEmpty());
  return out.GetLength() > 0;
}

CWebMailboxComponent::CWebMailboxComponent(const char* name, CWebMailBaseArea* owner)
    : CWebComponent(name, false), ownerArea(owner) {}

CWebMailboxComponent::~CWebMailboxComponent() {
  // The session's end: another user's mailbox is no longer held for this page.
  mailboxSession.Release(true);
}

// The UID has a meaning only within the selected folder, which is why SelectFolder clears it when
// the folder changes.
void CWebMailboxComponent::SelectMessage(uint32_t uid, const char* folder) {
  (void)folder;
  selectedMessage = uid;
}

void CWebMailboxComponent::ClearSelection() { selectedMessage = 0; }

CMailbox* CWebMailboxComponent::GetUserMailbox(CWebSession* session) {
  if (ownerArea == nullptr || session == nullptr) return nullptr;
  return ownerArea->FindUserMailbox(session->GetUser());
}

// An index is turned into a name before anything is compared or stored, so the selection does not
// shift when the folder list does.
int32_t CWebMailboxComponent::SelectFolder(CMailbox* mailbox, const char* text) {
  if (text == nullptr) return 0;
  CStr name(text);
  if (text[0] == '#' && mailbox != nullptr) {
    char* end = nullptr;
    const long index = std::strtol(text + 1, &end, 10);
    // "#" without digits, a negative index or one past INT32_MAX is not looked up; the text as
    // posted then serves as the name.
    const char* found = end != text + 1 && index >= 0 && index <= INT32_MAX
                            ? mailbox->GetFolderNameAt(static_cast<int32_t>(index))
                            : nullptr;
    // A deleted folder keeps its place with an empty name: it names nothing.
    if (found != nullptr && *found != 0) name.AssignCString(found);
  }
  // The resolved name is compared, so "#0" for the folder already selected returns 0 and keeps the
  // selected message.
  if (selectedFolder != nullptr &&
      CompareTextNoCase(selectedFolder->GetTextOrEmpty(), name.GetTextOrEmpty()) == 0) {
    return 0;
  }
  ClearSelection();
  selectedFolder = std::make_unique<CStr>(std::move(name));
  return 1;
}

// Resolves the stored name afresh on each call, which also moves or releases the hold in
// mailboxSession. A selection that no longer resolves gives null and does not fall back to the
// INBOX.
CMailFolder* CWebMailboxComponent::GetSelectedFolder(CUserAccount* user, CMailbox* mailbox,
                                                     bool& shared) {
  shared = false;
  if (selectedFolder != nullptr) {
    if (ownerArea == nullptr) return nullptr;
    // Without a user the name passed is empty, which GetSharedMailboxPath refuses for shared paths
    // while own folders still resolve.
    return GetSharedMailboxPath(*ownerArea, mailbox, selectedFolder->GetTextOrEmpty(),
                                &mailboxSession, user != nullptr ? user->GetName() : "",
                                kShareRightShow, shared);
  }
  if (mailbox == nullptr) return nullptr;
  CMailFolder* inbox = mailbox->GetInbox();
  // With no INBOX the selection stays empty, so the next call tries again.
  if (inbox != nullptr) selectedFolder = std::make_unique<CStr>(inbox->GetName());
  return inbox;
}

// The name is returned even if its folder no longer resolves. The text belongs to selectedFolder,
// so the pointer must not be used after the selection changes.
const char* CWebMailboxComponent::GetSelectedFolderName(CUserAccount* user, CMailbox* mailbox) {
  if (selectedFolder == nullptr) {
    bool shared = false;
    GetSelectedFolder(user, mailbox, shared);
  }
  return selectedFolder != nullptr ? selectedFolder->GetTextOrEmpty() : "";
}

bool CWebMailboxComponent::IsSizeMarker(const char* token) {
  static constexpr char kSizeMarkerPrefix[] = "QZV_COMP_SIZE_";
  return token != nullptr && std::strncmp(token, kSizeMarkerPrefix, sizeof kSizeMarkerPrefix - 1) == 0;
}

void CWebMailboxComponent::WriteSizeSection(CTemplate& page, CStr& out,
                                            const std::function<void(int32_t index)>& writeToken,
                                            const int32_t* hiddenUntil) {
  const int32_t size = GetSizeState();
  int32_t index = GetSectionStart(size);
  // The end is capped at the last piece: a section end of 9 in a template of 8 pieces stops at 7.
  const int32_t last = std::min(GetSectionEnd(size), page.GetPieceCount() - 1);
  // A section begins behind its start marker; without markers at the first piece.
  if (IsSizeMarker(page.GetTagName(index))) index++;
  for (; index <= last; index++) {
    // hiddenUntil is read again for each piece, so writeToken can change it during the loop: set
    // to 8 at piece 5, it drops the literals of 6 to 8. Their tokens are still offered, which lets
    // the writer handle the end tag.
    if (hiddenUntil == nullptr || index > *hiddenUntil) page.WriteLiteralPart(index, out);
    // The last piece gives only its literal part. With markers at 0 and 3, literals 1 to 3 are
    // written but only tokens 1 and 2 are offered.
    if (index < last && !IsSizeMarker(page.GetTagName(index))) writeToken(index);
  }
}
