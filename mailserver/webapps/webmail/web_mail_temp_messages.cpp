// The webmail user's temporary messages of a folder (see web_mail_temp_messages.h).
#include "mailserver/webapps/webmail/web_mail_temp_messages.h"

#include "mailserver/webapps/webmail/web_mail_area.h"
#include "mailserver/webapps/webmail/web_mailbox_component.h"
#include "shared/base/files/file_name_sanitise.h"
#include "shared/stores/email_store.h"
#include "shared/web/auth/web_session.h"

void BuildTempMessagePrefix(const char* userName, const char* folderName, CStr& out) {
  out.AssignCString(userName != nullptr ? userName : "");
  out.AppendChar('.');
  out.Append(folderName != nullptr ? folderName : "");
  out.AppendChar('.');
  out.ToBase64(false);
  SanitiseFileName(out, false, false);
}

void CWebMailboxComponent::DeleteTempMessages(CWebSession* session, const char* folderName) {
  auto* area = dynamic_cast<CWebMailArea*>(ownerArea);
  CUserAccount* user = session != nullptr ? session->GetUser() : nullptr;
  if (area == nullptr || area->GetTempStore() == nullptr || user == nullptr || *user->GetName() == 0) return;
  CStr pattern;
  BuildTempMessagePrefix(user->GetName(), folderName, pattern);
  pattern.AppendChar('*');
  area->GetTempStore()->RemoveMatching(pattern.GetTextOrEmpty());
}
