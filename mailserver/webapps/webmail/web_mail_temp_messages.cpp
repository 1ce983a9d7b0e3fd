// The webmail user's temporary messages of a folder (see web_mail_temp_messages.h).
#include "mailserver/webapps/webmail/web_mail_temp_messages.h"

#include "mailserver/webapps/webmail/web_mail_area.h"
#include "mailserver/webapps/webmail/web_mailbox_component.h"
#include "shared/stores/email_store.h"
#include "shared/web/auth/web_session.h"

namespace {

void AppendHex(const char* text, CStr& out) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (const char* c = text != nullptr ? text : ""; *c != 0; c++) {
    const auto byte = static_cast<unsigned char>(*c);
    out.AppendChar(kDigits[byte >> 4]);
    out.AppendChar(kDigits[byte & 0x0F]);
  }
}

}  // namespace

void BuildTempMessagePrefix(const char* userName, const char* folderName, CStr& out) {
  // Hexadecimal digits pass every file-name sanitiser unchanged, and '_' (never a digit)
  // ends each part: no two users or folders share a prefix, and none is the start of
  // another's.
  out.Empty();
  AppendHex(userName, out);
  out.AppendChar('_');
  AppendHex(folderName, out);
  out.AppendChar('_');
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
