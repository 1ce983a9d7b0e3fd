// The request resolver of the web areas (CWebArea::ResolveRequestTags): the template tags
// that need the request, its session or its user: the component form, request and
// session variables, the user's name, fields, selects and date picker, the web UI's URLs,
// style sheets, tabs to other areas and the verification image. This header tells the
// tags and declares the writers that request_tags.cpp, user_tags.cpp and area_tabs.cpp
// share.
//
// Tags (after ResolveCommonTags; by prefix, case-sensitive unless marked, in table order
// so that a longer name is tried before a name it begins with):
//   QZV_COMPONENTS_START / _END   the component form (secureid, acomp, act, prm, dirty),
//                                posting to the area's own path (AppendFormAction);
//   QZV_COMP_<name>   the session's component of that name (found or created) renders
//       itself; not handled when the area does not accept the user or has no such one;
//   QZV_REQUESTVAR_<name>[cond], QZV_HTTPHDR_<name>[cond], QZV_POSTVAR_<name>[cond],
//   QZV_ANYVAR_<name>[cond] (POST, else GET, else the session's variable): the value
//       through WriteConditionalValue;
//   QZV_BROWSEROFFSETHOURS, QZV_BROWSEROFFSETTZ ("+hhmm"/"-hhmm"), QZV_BROWSEROFFSET;
//   QZV_AUTOREFRESH, QZV_LOGOUT_URL, QZV_SECUREID, QZV_CHARSET, QZV_STYLE;
//   QZV_USER_NAME, QZV_DISPLAY_NAME, QZV_USER_LOGIN (the automatic-login token),
//   QZV_USER_DATE_PICKER(setuserdate<field>,...)[13 options],
//   QZV_USER_FIELD(<field>)[raw], QZV_USER_TOGGLE(<field>)[x,on,off],
//   QZV_USER_SELECT(<field>,<options>), QZV_USER_LIST(<field>,<attributes>),
//   QZV_USER_EMAIL, QZV_USER_PASSWORDHIDDEN, QZV_USER_PASSWORDSHOW, QZV_USER_PASSWORD;
//   QZV_URL_PORT, QZV_URL_SERVER, QZV_URL, QZV_WEBUI_PROTOCOL, QZV_WEBUI_HOST,
//   QZV_WEBUI_PORT, QZV_PREFIX, QZV_THIS_URL, QZV_ADMIN_EMAIL, QZV_ADMIN_NAME,
//   QZV_PASSWORDERROR[msg1,msg2,...], QZV_VERIFYIMAGE; QZV_LOGOUT_URL, QZV_THIS_URL and
//   the verification image's URL name the area's own path (CWebArea::GetAreaPath),
//   never the request's;
//   without regard to case: QZV_MENU_TAB[...], QZV_MENU_TABLI[...], QZV_AREA_TAB[...],
//   QZV_OUTPUT_ENCODING, QZV_XMLVERSION_HEADER, and a token "xml ..." (written back as
//   "<?xml ...?>").
// A tag whose request, session or user is missing writes nothing and is handled.
// QZV_USER_SELECT's options are "QZV_STYLES" (the server's style list) or a list split at
// "," and "]" (a leading "[" and a closing ")" are dropped; double quotes protect a
// delimiter); "!" marks the option chosen when the user has no value.
//
// Security: every value that comes from the request, the session, a user record or a
// setting is HTML-escaped ('&', '<', '>', '"', "'") where it is written; only
// QZV_USER_FIELD writes one as it stands, and only with the option "raw". Texts of the
// template itself (the alternatives of a condition, tab titles, toggle texts) are the
// administrator's and are written as they are. Pages write a session's form token
// (PageSessionToken), never a logged-in session's id; tokens and style names that go
// into URLs are URL-encoded. No tag writes a stored password: the password tags write
// kWebPasswordPlaceholder (or, for a directory user, which directory checks it), and
// QZV_USER_FIELD(p) writes the placeholder too. The login token is signed and expires
// (login_token.h). The verification code comes from the operating system's random
// source, and the session QZV_VERIFYIMAGE makes for a visitor counts against the session
// table's cap on sessions without a user.
#ifndef SHARED_WEB_INTERFACE_REQUEST_TAGS_H
#define SHARED_WEB_INTERFACE_REQUEST_TAGS_H

#include <cstdint>

#include "shared/base/strings/str.h"

class CTemplate;
class CUserAccount;
class CWebArea;
class CWebSession;
class CWebRequestContext;

// Letters and digits of a verification code, without the easily confused i, l, 1, o, 0.
inline constexpr char kVerificationCodeAlphabet[] = "abcdefghjkmnpqrstuvwxyz23456789";
inline constexpr int32_t kVerificationCodeLength = 6;

// A new verification code from the operating system's random source; false (code
// emptied) when the source failed.
bool MakeVerificationCode(CStr& code);

// One tag being resolved.
struct CRequestTagCall {
  CWebArea& area;
  CWebRequestContext& ctx;
  const char* token;  // the whole token
  const char* rest;   // the token behind the tag's name
  CTemplate* page;    // may be null
  int32_t tokenIndex;
  CStr& out;
};

// The text HTML-escaped ('&', '<', '>', '"', "'"); nothing for null.
void AppendHtmlValue(const char* text, CStr& out);
// What a page writes for its session in forms and links ("secureid"): the session's form
// token; for a visitor's session without a login (the verification image's), which no
// cookie carries, its id. Never a logged-in session's id, so that no page, URL, log or
// Referer hands a login on.
const CStr& PageSessionToken(const CWebSession& session);
// The text URL-encoded (every byte but letters and digits as %XX).
void AppendUrlValue(const char* text, CStr& out);
// The text as the inside of a script string literal of either quote: every ASCII byte but
// letters, digits, the blank and "_-.,:/" as "\xHH"; bytes from 0x80 up unchanged (they
// keep the page's charset). The result holds nothing HTML or a script gives meaning to,
// so it serves in a script block and in an event-handler attribute alike.
void AppendScriptValue(const char* text, CStr& out);

// The user tags (user_tags.cpp); each writes nothing without a current user.
void WriteUserName(CRequestTagCall& call);
void WriteDisplayName(CRequestTagCall& call);
void WriteUserLogin(CRequestTagCall& call);
void WriteUserDatePicker(CRequestTagCall& call);
void WriteUserField(CRequestTagCall& call);
void WriteUserToggle(CRequestTagCall& call);
void WriteUserSelect(CRequestTagCall& call);
void WriteUserList(CRequestTagCall& call);
void WriteUserEmail(CRequestTagCall& call);
void WriteUserPassword(CRequestTagCall& call);
void WriteStyle(CRequestTagCall& call);

// The tabs (area_tabs.cpp).
void WriteAreaTab(CRequestTagCall& call);
void WriteMenuTab(CRequestTagCall& call);

#endif  // SHARED_WEB_INTERFACE_REQUEST_TAGS_H
