// CUserSpamChallengeArea: the web UI area "vrfy", open without a login, where the sender
// of a challenged e-mail confirms that a person sent it: the link of the challenge e-mail
// carries the challenge's token; the page shows that e-mail and an image code, and the
// right code releases the e-mail and allows its sender (CSpamBlocker::AnswerChallenge).
// The area also writes the challenge e-mail's text.
//
// Interface:
//   CUserSpamChallengeArea(server, blocker, log)  public (access level 0), the page
//     template "webui/userspamchallenge.tmpl" and the e-mail template
//     "webui/userspamchallengeemail.tmpl" from the server's cache;
//   HandleRequest  501 without spam store, page template or enabled user pages; 400
//     without a well-formed token ("uid", query, else POST); with "previewemail" the
//     challenged e-mail through the e-mail template; otherwise the page in its state:
//     0 the form (a new image code), 2 a wrong code (the form again), 3 released, 4 the
//     token is not (or no longer) outstanding. All 200.
//   RenderPage(ctx, state, email, token, out) -> 200: the page template, with the blocks
//     QZV_SPAM_CHALLENGE_VRFY_FORM ... _END (states 0-2), QZV_SPAM_CHALLENGE_ALREADY ...
//     _END (state 4), QZV_SPAM_CHALLENGE_SUCCESS ... _END (state 3), the e-mail's tags
//     and the request's tags (QZV_VERIFYIMAGE among them);
//   RenderEmail(email, token, out): the e-mail template with the e-mail's tags;
//     nothing without the template.
//   E-mail tags: QZV_EMAIL_SUBJECT, QZV_EMAIL_SENDER, QZV_EMAIL_RECIPIENT (first
//     recipient), QZV_EMAIL_DATE, QZV_EMAIL_UID (the token), QZV_EMAIL_SHORTCODE (empty:
//     e-mails are named by token only), QZV_EMAIL_CONTENT (the text body, at most 64 KB),
//     QZV_CHALLENGE_URL (the web UI URL of this page with the token).
//   RegisterSpamChallengeArea(server, blocker)  creates the area on the server and gives
//     it to the blocker (the blocker's configuration does, once the user pages are on);
//     it sorts after every other page, so that it is the web UI's main page only when it
//     is the only one.
//
// Security: the page names an e-mail only by the token: no file name, uid or short code
// from the request reaches the spam store, so nothing but the challenged e-mail can be
// shown. Every text of the e-mail is HTML-escaped (the body is shown as text). The
// release needs a POST carrying the session's secure id and the image code of that
// session; the token is used up by it, so a second answer releases nothing.
//
// Ownership: the blocker is borrowed (it outlives the web UI server's requests);
// templates are the server's cache's.
#ifndef MAILSERVER_SPAM_WEB_SPAM_CHALLENGE_AREA_H
#define MAILSERVER_SPAM_WEB_SPAM_CHALLENGE_AREA_H

#include <cstdint>

#include "shared/web/webui/web_ui_area.h"

class CEmail;
class CLogFile;
class CServerTemplate;
class CSpamBlocker;
class CWebUIServer;

inline constexpr char kSpamChallengeAreaName[] = "vrfy";
inline constexpr char kSpamChallengePageTemplate[] = "webui/userspamchallenge.tmpl";
inline constexpr char kSpamChallengeEmailTemplate[] = "webui/userspamchallengeemail.tmpl";

inline constexpr int32_t kSpamChallengeSortOrder = 30000;

// The page's states.
inline constexpr int32_t kChallengeStateForm = 0;
inline constexpr int32_t kChallengeStateWrongCode = 2;
inline constexpr int32_t kChallengeStateReleased = 3;
inline constexpr int32_t kChallengeStateUnknown = 4;

class CUserSpamChallengeArea : public CWebUIArea {
 public:
  CUserSpamChallengeArea(CHTTPInterface* server, CSpamBlocker* blocker, CLogFile* log);

  int32_t HandleRequest(CWebRequestContext& ctx, CSZList& pathParts, const char* clientAddress, CStr& headers,
                        CStr& body) override;
  int32_t RenderPage(CWebRequestContext& ctx, int32_t state, CEmail* email, const char* token, CStr& out);
  void RenderEmail(CEmail* email, const char* token, CStr& out);

 private:
  // Writes an e-mail tag, header text in charset (the page's, or the challenge e-mail's);
  // false for any other token.
  bool WriteEmailTag(const char* token, CEmail* email, const char* challengeToken, const char* charset, CStr& out);

  CSpamBlocker* blocker;
  CServerTemplate* pageTemplate = nullptr;
  CServerTemplate* emailTemplate = nullptr;
};

void RegisterSpamChallengeArea(CWebUIServer& server, CSpamBlocker& blocker);

#endif  // MAILSERVER_SPAM_WEB_SPAM_CHALLENGE_AREA_H
