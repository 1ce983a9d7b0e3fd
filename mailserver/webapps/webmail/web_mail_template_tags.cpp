// The webmail pages' template tags (see web_mail_template_tags.h).
#include "mailserver/webapps/webmail/web_mail_template_tags.h"

#include <cstring>

#include "mailserver/webapps/webmail/web_mail_sharing.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/str.h"
#include "shared/stores/folders/data_acl.h"
#include "shared/stores/folders/mail_folder.h"
#include "shared/web/auth/user_lookup.h"
#include "shared/web/templates/template.h"

// The character after the name must end the token or open its options, so the name "QZV_A" matches
// "QZV_A" and "QZV_A[x]" but not "QZV_AB". Equality over the full length ensures that this
// character can be read.
bool IsWebMailTag(const char* token, const char* name) {
  if (token == nullptr) return false;
  const size_t length = std::strlen(name);
  return std::strncmp(token, name, length) == 0 && (token[length] == 0 || token[length] == '[');
}

std::unique_ptr<CSZList> WebMailTagOptions(CTemplate& page, int32_t index) {
  const char* raw = page.GetTokenOptionText(index);
  if (raw == nullptr) return nullptr;
  CStr text(raw);
  // The last bracket closes the options, so earlier ones stay in the text: "a[1],b]" gives "a[1]"
  // and "b". Without a bracket the whole text is split.
  const char* close = std::strrchr(text.GetTextOrEmpty(), ']');
  if (close != nullptr) text.KeepMid(0, static_cast<int32_t>(close - text.GetTextOrEmpty()));
  auto options = std::make_unique<CSZList>();
  text.TokenizeInto(*options, ",", "\"", true, true, true);
  return options;
}

// The level letter is the character right after '!' in the tag name. The user's ACL letters are
// turned into levels before the comparison, so the tag names a level, not an ACL right.
void WriteMissingRightText(CMailFolder* folder, CUserAccount* user, CTemplate& page, int32_t index, CStr& out) {
  const char* token = page.GetTagName(index);
  const char* letter = token != nullptr ? std::strchr(token, '!') : nullptr;
  if (letter == nullptr || letter[1] == 0 || folder == nullptr || user == nullptr || folder->GetACL() == nullptr) return;
  CStr rights;
  folder->GetACL()->GetRights(user->GetName(), rights);
  ACLToShareRights(rights);
  // A user with levels "wr" gets no text for 'w' but does for 'a'. Only the first option is
  // written, so a text containing a comma must be quoted.
  if (std::strchr(rights.GetTextOrEmpty(), letter[1]) != nullptr) return;
  std::unique_ptr<CSZList> options = WebMailTagOptions(page, index);
  if (options != nullptr && options->GetCount() > 0 && options->GetAt(0) != nullptr) out.Append(options->GetAt(0));
}
