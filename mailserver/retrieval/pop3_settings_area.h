// CPOP3SettingsArea: the web UI area "pop3reader", where a logged-in user edits the own
// download account (the "p3d..." fields of the user record that CPOP3Account reads):
// on or off, protocol, server, port, TLS, login name and password, IMAP folders, what
// happens to fetched mail, the schedule and a download at the next chance.
//
// Interface:
//   CPOP3SettingsArea(server, log)  the page "webui/pop3settings.tmpl" behind the web UI's
//                                   login (web_ui_user_page_area.h);
//   AcceptsUser(user)               only a user whose "p3denableui" field is on;
//   ApplyPagePost                   a non-empty posted "newp3dpassword" becomes the
//                                   account's password.
//
// Security: the stored password is never written into the page (the form has an empty
// password box, and an empty one keeps the stored password); "p3denableui", the
// administrator's switch, cannot be changed here. Every change needs a POST with the
// session's secure id.
#ifndef MAILSERVER_RETRIEVAL_POP3_SETTINGS_AREA_H
#define MAILSERVER_RETRIEVAL_POP3_SETTINGS_AREA_H

#include "shared/web/webui/web_ui_user_page_area.h"

inline constexpr char kPOP3SettingsAreaName[] = "pop3reader";
inline constexpr char kPOP3SettingsTemplate[] = "webui/pop3settings.tmpl";

class CPOP3SettingsArea : public CWebUIUserPageArea {
 public:
  CPOP3SettingsArea(CHTTPInterface* server, CLogFile* log);

  bool AcceptsUser(CUserAccount* user) override;

 protected:
  bool ApplyPagePost(CWebRequestContext& ctx, CUserAccount& user) override;
};

#endif  // MAILSERVER_RETRIEVAL_POP3_SETTINGS_AREA_H
