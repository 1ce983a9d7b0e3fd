// CPOP3SettingsArea: the users' download account page (see pop3_settings_area.h).
#include "mailserver/retrieval/pop3_settings_area.h"

#include "shared/web/auth/user_lookup.h"
#include "shared/web/http/http_request.h"
#include "shared/web/interface/web_request_context.h"

namespace {

// Puts a fixed list of download fields on a web page for the logged-in user, leaving the form
// handling to the base class. The password is kept out of that list and is taken from a separate
// form variable in ApplyPagePost.
constexpr char kNewPasswordVariable[] = "newp3dpassword";

}  // namespace

CPOP3SettingsArea::CPOP3SettingsArea(CHTTPInterface* server, CLogFile* log)
    : CWebUIUserPageArea(server, kPOP3SettingsAreaName, kPOP3SettingsTemplate,
                         {"p3denable", "p3dprot", "p3dserver", "p3dport", "p3dssl", "p3dname", "p3dfolders",
                          "p3daction", "p3dschedule", "p3dexpiretime", "p3ddownload"},
                         log) {}

// A null user is refused before the field is read.
bool CPOP3SettingsArea::AcceptsUser(CUserAccount* user) {
  return user != nullptr && user->GetFieldBool("p3denableui");
}

bool CPOP3SettingsArea::ApplyPagePost(CWebRequestContext& ctx, CUserAccount& user) {
  // sizeof counts the terminating zero, so one is taken off: 15 bytes give the name length 14.
  const char* posted = ctx.request->GetPostVar(static_cast<int32_t>(sizeof kNewPasswordVariable - 1),
                                               kNewPasswordVariable, true);
  // Taken as typed: blanks can belong to the remote mailbox's password.
  if (posted == nullptr || *posted == 0) return false;
  return user.SetField("p3dpassword", posted);
}
