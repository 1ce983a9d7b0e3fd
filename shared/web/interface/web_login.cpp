// CWebArea: how a request is tied to its session, the login by credentials or token, the
// session cookie, logout and the login page (see web_area.h).
//
// Security: the password is read from the POST body only and never written anywhere; a
// failed login is logged once with the peer, the user name (cut at control bytes and
// bounded) and the directory's reason, and counted by the server's login guard. The
// login page writes request values HTML-escaped.
#include <cstring>

#include "shared/base/strings/ascii_case.h"
#include "shared/base/strings/constant_time_equal.h"
#include "shared/base/strings/str_search.h"
#include "shared/base/time/cached_clock.h"
#include "shared/net/multiplexer/send_buffer.h"
#include "shared/storage/logs/log_file.h"
#include "shared/web/auth/http_authenticator.h"
#include "shared/web/auth/user_lookup.h"
#include "shared/web/client/http_url.h"
#include "shared/web/http/http_request.h"
#include "shared/web/http/http_status_text.h"
#include "shared/web/interface/http_interface.h"
#include "shared/web/interface/login_token.h"
#include "shared/web/interface/request_tags.h"
#include "shared/web/interface/web_area.h"
#include "shared/web/templates/template.h"

namespace {

constexpr char kSessionIdName[] = "secureid";
constexpr char kUserVar[] = "QZV_USER";
constexpr char kPasswordVar[] = "QZV_PASS";
constexpr char kTokenVar[] = "QZV_AUTOLOGIN";
constexpr char kKeepVar[] = "QZV_LOGINKEEP";
constexpr char kJavascriptVar[] = "javascript";
constexpr char kActionVar[] = "actionvar";
constexpr char kReadviseAction[] = "readviseemail";
// What a user name may fill of a log line.
constexpr int32_t kMaxLoggedUserName = 128;
// A session could not be made (no random key); the page shows the unknown-error text.
constexpr int32_t kLoginNoSession = -1;

int32_t Length(const char* text) { return static_cast<int32_t>(strlen(text)); }

// The variable (POST, else GET), decoded; null when the request has neither.
const char* PostElseQueryVar(CHTTPRequest& request, const char* name) {
  const char* value = request.GetPostVar(Length(name), name, true);
  return value != nullptr ? value : request.GetQueryVar(Length(name), name, true);
}

// The user name as a log line may show it: cut at the first control byte, bounded.
CStr LoggableName(const char* name) {
  CStr text(name != nullptr ? name : "");
  for (int32_t index = 0; index < text.GetLength(); ++index) {
    if (static_cast<unsigned char>(text.GetData()[index]) < 0x20) {
      text.KeepMid(0, index);
      break;
    }
  }
  if (text.GetLength() > kMaxLoggedUserName) text.KeepMid(0, kMaxLoggedUserName);
  return text;
}

// A wrong password that upper-casing its first letter leaves unchanged may have been
// typed with caps lock on; an empty one was not typed at all.
int32_t WrongPasswordCode(const char* password) {
  const unsigned char first = password != nullptr ? static_cast<unsigned char>(password[0]) : 0;
  return first == 0 || AsciiToUpper(first) != first ? kWebLoginWrongPassword
                                                    : kWebLoginWrongPasswordCaps;
}

const char* LoginMessage(int32_t code) {
  switch (code) {
    case kWebLoginWrongPasswordCaps:
      return "The password specified is incorrect. Is capslock on?";
    case kWebLoginWrongPassword:
      return "The password specified is incorrect.";
    case kWebLoginUnknownUser:
      return "The user specified does not exist.";
    case kWebLoginExpired:
      return "The session is invalid or has expired.";
    case kWebLoginNoCredentials:
      return "";
    default:
      return "An unknown error ocurred with the login.";
  }
}

// The option of QZV_LOGIN_ERROR that shows a code; -1 for none.
int32_t LoginErrorOption(int32_t code) {
  switch (code) {
    case kWebLoginUnknownUser:
      return 0;
    case kWebLoginWrongPassword:
      return 1;
    case kWebLoginExpired:
      return 2;
    case kWebLoginReadvised:
      return 3;
    case kWebLoginNotAvailable:
      return 4;
    case kWebLoginWrongPasswordCaps:
      return 5;
    case kWebLoginNoCredentials:
      return -1;
    default:
      return 7;
  }
}

bool TagIs(const char* token, const char* tag) { return strncmp(token, tag, strlen(tag)) == 0; }

// Whether the origin "http(s)://host[:port]" names exactly this authority (ignoring
// case); false for any other origin ("null" among them).
bool OriginAuthorityIs(const char* origin, const char* authority, size_t authorityLength) {
  const char* rest = nullptr;
  if (AsciiStrEqualNoCaseN(origin, "http://", 7)) rest = origin + 7;
  if (AsciiStrEqualNoCaseN(origin, "https://", 8)) rest = origin + 8;
  if (rest == nullptr || authorityLength == 0) return false;
  const size_t length = strcspn(rest, "/");
  return length == authorityLength &&
         AsciiMemEqualNoCase(rest, authority, static_cast<int32_t>(length));
}

// Whether a browser tells that a page of another site sent the request: "Sec-Fetch-Site"
// other than "same-origin" or "none" (typed or bookmarked), or an "Origin" that is
// neither the request's own host nor the host of the web UI's address (a front-end
// server may forward under another name). Clients that are no browser send neither.
bool ComesFromAnotherSite(CHTTPRequest& request, const char* webUIURL) {
  const char* site = request.GetHeader(15, "Sec-Fetch-Site:");
  if (site != nullptr && strcmp(site, "same-origin") != 0 && strcmp(site, "none") != 0) return true;
  const char* origin = request.GetHeader(7, "Origin:");
  if (origin == nullptr) return false;
  const char* host = request.GetHeader(5, "Host:");
  if (host != nullptr && OriginAuthorityIs(origin, host, strlen(host))) return false;
  if (webUIURL == nullptr || *webUIURL == 0) return true;
  const char* urlHost = nullptr;
  int32_t hostLength = 0;
  int32_t port = 0;
  const bool tls = ParseHTTPURLHost(webUIURL, &urlHost, &hostLength, &port) == 1;
  if (urlHost == nullptr || hostLength <= 0) return true;
  // The address's authority as a browser writes it: the port only when it is not the
  // scheme's own.
  CStr authority(hostLength, urlHost);
  if (port != (tls ? 443 : 80)) authority.AppendFormat(":%d", static_cast<int>(port));
  return !OriginAuthorityIs(origin, authority.GetTextOrEmpty(), static_cast<size_t>(authority.GetLength()));
}

bool SameText(const CStr& a, const CStr& b) {
  return a.GetLength() > 0 &&
         ConstantTimeEqual(a.GetData(), static_cast<size_t>(a.GetLength()), b.GetData(),
                           static_cast<size_t>(b.GetLength()));
}

// Whether a "secureid" value shows that the request comes from the session: its form
// token, which the session's pages write, or its id itself, which only the session's
// holder knows (compared in constant time).
bool NamesSession(const char* value, const CWebSession& session) {
  CStr named;
  SessionIdOfValue(value, named);
  return SameText(named, session.GetFormToken()) || SameText(named, session.GetIdText());
}

}  // namespace

// --- Sessions and logins -----------------------------------------------------------------

CWebSession* CWebArea::FindRequestSession(CHTTPRequest& request) {
  if (server == nullptr) return nullptr;
  const bool touch = !IsAutomaticRefresh(request);
  CStr id;
  CWebSession* session = nullptr;
  if (request.GetCookie(Length(kSessionIdName), kSessionIdName, id)) {
    CStr cut;
    SessionIdOfValue(id.GetTextOrEmpty(), cut);
    session = server->FindSession(cut.GetTextOrEmpty(), touch);
  }
  if (session == nullptr) {
    const char* variable = PostElseQueryVar(request, kSessionIdName);
    if (variable != nullptr) {
      SessionIdOfValue(variable, id);
      session = server->FindSession(id.GetTextOrEmpty(), touch);
    }
  }
  return session;
}

int32_t CWebArea::FindSessionOrLogin(const char* clientAddress, CHTTPRequest& request,
                                     CWebSession** session, bool* loggedIn) {
  *session = nullptr;
  if (loggedIn != nullptr) *loggedIn = false;
  if (server == nullptr) return kWebLoginNoCredentials;
  if (clientAddress == nullptr) clientAddress = request.GetPeerAddress().GetTextOrEmpty();
  CWebSession* carried = FindRequestSession(request);

  // Credentials: a name with the password of the POST body, else the signed token.
  CStr userName(PostElseQueryVar(request, kUserVar));
  userName.Trim();
  CStr password;
  bool byToken = false;
  if (userName.GetLength() > 0) {
    password.AssignCString(request.GetPostVar(Length(kPasswordVar), kPasswordVar, true));
    password.Trim();
  } else if (const char* token = PostElseQueryVar(request, kTokenVar)) {
    byToken = DecodeLoginToken(token, ReadSystemClock(), userName);
  }
  if (userName.GetLength() == 0) {
    if (carried == nullptr) return kWebLoginNoCredentials;
    if (carried->GetUser() != nullptr) SaveUser(carried->GetUser(), false);
    *session = carried;
    return kWebLoginOk;
  }
  if (server->GetLoginGuard().IsBlocked(clientAddress, ReadSystemClock())) return kWebLoginBlocked;
  // A form of another site would log the browser in as whoever that site chose. (Signed
  // tokens come in links of mails that any site may show, and name their own user.)
  if (!byToken && ComesFromAnotherSite(request, server->webUIURL.GetTextOrEmpty())) {
    if (CLogFile* log = GetServerLog()) {
      log->Printf(kLogKindWarning, kLogLevelVerbose,
                  "User '%s' login via HTTP refused: the form came from another site (%s)",
                  LoggableName(userName.GetTextOrEmpty()).GetTextOrEmpty(), clientAddress);
    }
    return kWebLoginForeignSite;
  }

  const int32_t code = Login(clientAddress, request, userName,
                             byToken ? nullptr : password.GetTextOrEmpty(), session);
  if (code != kWebLoginOk) return code;
  // A login never continues the session the request came with: an id planted in the
  // browser before the login must not become a logged-in one.
  if (carried != nullptr && carried != *session) server->DeleteSession(&carried);
  if (loggedIn != nullptr) *loggedIn = true;
  return kWebLoginOk;
}

int32_t CWebArea::Login(const char* clientAddress, CHTTPRequest& request, const CStr& userName,
                        const char* password, CWebSession** session) {
  CUserLookup* users = server->GetAuthenticator().GetUserLookup();
  std::unique_ptr<CUserAccount> user =
      users != nullptr ? users->FindUser(userName.GetTextOrEmpty(), 0) : nullptr;
  if (user == nullptr) {
    // The page answers as for a wrong password, so that it tells nobody which users
    // exist; the log keeps the difference.
    return LoginFailed(clientAddress, userName.GetTextOrEmpty(), "user not found",
                       WrongPasswordCode(password));
  }
  // A token holds no password: its signature stands for it.
  if (password != nullptr) {
    CStr errorText;
    int32_t detail = 0;
    const int32_t result = users->Authenticate(*user, password, errorText, detail);
    if (result != 0) {
      CStr reason;
      users->FormatLoginError(result, detail, errorText.GetTextOrEmpty(), reason);
      return LoginFailed(clientAddress, userName.GetTextOrEmpty(), reason.GetTextOrEmpty(),
                         WrongPasswordCode(password));
    }
  }
  const char* javascript = PostElseQueryVar(request, kJavascriptVar);
  const char* keep = PostElseQueryVar(request, kKeepVar);
  user->SetIPText(clientAddress);
  user->SetLastLogin(ReadSystemClock());
  users->SaveUserRecord(user.get(), false, false);
  CLogFile* log = GetServerLog();
  if (log != nullptr) {
    log->Printf(kLogKindMessage, kLogLevelVerbose, "User %s logged in via HTTP",
                LoggableName(user->GetName()).GetTextOrEmpty());
  }
  *session = server->CreateSession(std::move(user), clientAddress);
  if (*session == nullptr) return kLoginNoSession;
  (*session)->keepLoggedIn = keep != nullptr && *keep != 0 ? 1 : 0;
  (*session)->javascript = javascript == nullptr || ParseBool(javascript) ? 1 : 0;
  return kWebLoginOk;
}

int32_t CWebArea::LoginFailed(const char* clientAddress, const char* userName, const char* reason,
                              int32_t code) {
  const TimeValue now = ReadSystemClock();
  server->OnLoginFailed();
  const bool blocked = server->GetLoginGuard().RecordFailure(clientAddress, now);
  CLogFile* log = GetServerLog();
  if (log == nullptr) return code;
  log->Printf(kLogKindWarning, kLogLevelVerbose, "User '%s' attempted to log in via HTTP: %s (%s)",
              LoggableName(userName).GetTextOrEmpty(), reason, clientAddress);
  if (blocked) {
    log->Printf(kLogKindWarning, kLogLevelGeneral,
                "%s blocked for %d minutes after %d failed logins via HTTP", clientAddress,
                CAdminLoginGuard::kBlockSeconds / 60, CAdminLoginGuard::kMaxFailures);
  }
  return code;
}

CStr CWebArea::GetPostedUserName(CHTTPRequest& request) {
  const char* value = request.GetQueryVar(Length(kUserVar), kUserVar, true);
  if (value == nullptr) value = request.GetPostVar(Length(kUserVar), kUserVar, true);
  CStr name;
  for (const char* cursor = value != nullptr ? value : ""; *cursor != 0; ++cursor) {
    if (strchr("<>'\"", *cursor) == nullptr) name.AppendChar(*cursor);
  }
  name.Trim();
  return name;
}

bool CWebArea::IsSessionPost(CWebRequestContext& ctx) {
  if (ctx.session == nullptr || ctx.request == nullptr) return false;
  CHTTPRequest& request = *ctx.request;
  return strcmp(request.GetMethod().GetTextOrEmpty(), "POST") == 0 &&
         NamesSession(request.GetPostVar(Length(kSessionIdName), kSessionIdName, true),
                      *ctx.session);
}

void CWebArea::SetSessionCookie(CWebRequestContext& ctx, CWebSession* session) {
  CStr& headers = ctx.responseHeaders;
  headers.Append("Set-Cookie: secureid=");
  if (session != nullptr) {
    headers.AppendCStr(session->GetIdText());
  } else {
    headers.Append("; Max-Age=0");
  }
  headers.Append("; Path=/; HttpOnly; SameSite=Strict");
  if (ctx.request != nullptr && ctx.request->IsTLS()) headers.Append("; Secure");
  headers.Append("\r\n");
}

void CWebArea::Logout(CWebRequestContext& ctx) {
  CWebSession* session = FindRequestSession(*ctx.request);
  if (session == nullptr) return;
  // A cookie travels with any request the browser makes, also one a foreign page
  // started; only a page of this session knows its id.
  if (!NamesSession(PostElseQueryVar(*ctx.request, kSessionIdName), *session)) return;
  if (ctx.session == session) ctx.session = nullptr;
  server->DeleteSession(&session);
  SetSessionCookie(ctx, nullptr);
}

// --- The login page ----------------------------------------------------------------------

int32_t CWebArea::HandleLogin(CWebRequestContext& ctx, int32_t code, CSZList& pathParts,
                              const char* clientAddress, CSendBuffer& response) {
  (void)pathParts;
  (void)clientAddress;
  ctx.responseHeaders.Append(kWebLoginPagePolicy);
  CTemplate* page = GetLoginTemplate();
  if (page == nullptr) {
    WriteBuiltInLoginPage(ctx, code, response);
  } else {
    WriteTemplateLoginPage(ctx, *page, code, response);
  }
  return kHTTPStatusUnauthorized;
}

void CWebArea::WriteTemplateLoginPage(CWebRequestContext& ctx, CTemplate& page, int32_t code,
                                      CSendBuffer& response) {
  CHTTPRequest& request = *ctx.request;
  page.ReloadIfChanged();
  const char* action = request.GetPostVar(Length(kActionVar), kActionVar, true);
  if (action != nullptr && strcmp(action, kReadviseAction) == 0) {
    const CStr userName = GetPostedUserName(request);
    CLogFile* log = GetServerLog();
    if (log != nullptr) {
      log->Printf(kLogKindMessage, kLogLevelVerbose, "User %s requested a password readvisal",
                  LoggableName(userName.GetTextOrEmpty()).GetTextOrEmpty());
    }
    // The login page is the answer: what the operation writes (the default writes a 501
    // head) is dropped, so that the response holds one head.
    CSendBuffer scratch(0);
    code = ReadvisePassword(userName.GetTextOrEmpty(), scratch);
  }
  CStr body;
  const CStr path(request.GetPath());
  for (int32_t index = 0; index < page.GetPieceCount(); ++index) {
    page.WriteLiteralPart(index, body);
    const char* token = page.GetTagName(index);
    if (ResolveRequestTags(ctx, token, &page, &index, body) != 0) continue;
    if (ResolveLoginTag(ctx, page, index, code, body)) continue;
    ResolveTag(path.GetTextOrEmpty(), &page, index, body);
  }
  WritePageHead(response, &request, kHTTPStatusOK, body.GetLength(), "text/html",
                ctx.responseHeaders.GetTextOrEmpty());
  response.AppendCStr(body);
}

bool CWebArea::ResolveLoginTag(CWebRequestContext& ctx, CTemplate& page, int32_t tokenIndex,
                               int32_t code, CStr& out) {
  const char* token = page.GetTagName(tokenIndex);
  if (TagIs(token, "QZV_LOGIN_USER")) {
    out.Append("<input type='TEXT' name='QZV_USER' value='");
    AppendHtmlValue(GetPostedUserName(*ctx.request).GetTextOrEmpty(), out);
    out.Append("'>");
  } else if (TagIs(token, "QZV_LOGIN_PASS")) {
    out.Append("<input type='PASSWORD' name='QZV_PASS'>");
  } else if (TagIs(token, "QZV_LOGIN_URL")) {
    AppendFormAction(out);
  } else if (TagIs(token, "QZV_LOGIN_SUBMIT")) {
    std::unique_ptr<CSZList> options = page.GetTokenOptions(tokenIndex, -1, nullptr);
    out.Append("<INPUT TYPE='SUBMIT' NAME='QZV_LOGIN' VALUE='");
    if (options != nullptr && options->GetCount() > 0) out.Append(options->GetAt(0));
    out.Append("'>");
  } else if (TagIs(token, "QZV_LOGIN_ERROR")) {
    std::unique_ptr<CSZList> options = page.GetTokenOptions(tokenIndex, -1, nullptr);
    const int32_t option = LoginErrorOption(code);
    if (options != nullptr && option >= 0 && option < options->GetCount()) {
      out.Append(options->GetAt(option));
    }
  } else {
    return false;
  }
  return true;
}

void CWebArea::WriteBuiltInLoginPage(CWebRequestContext& ctx, int32_t code,
                                     CSendBuffer& response) {
  CHTTPRequest& request = *ctx.request;
  CStr path;
  AppendFormAction(path);
  CStr body;
  body.Append("<HTML><HEAD><TITLE>Login</TITLE></HEAD><BODY><!--No template specified-->");
  body.Append(LoginMessage(code));
  body.AppendFormat("<FORM ACTION='%s' METHOD=POST>\r\n", path.GetTextOrEmpty());
  body.Append("Username: <INPUT TYPE=TEXT NAME='QZV_USER'><BR>\r\n");
  body.Append("Password: <INPUT TYPE=PASSWORD NAME='QZV_PASS'><BR>\r\n");
  body.AppendFormat("<INPUT TYPE=HIDDEN NAME=URL VALUE='%s'><BR>\r\n", path.GetTextOrEmpty());
  body.Append("<INPUT TYPE=SUBMIT NAME=LOGIN><BR>\r\n");
  body.Append("</FORM></BODY></HTML>\r\n");
  WritePageHead(response, &request, kHTTPStatusUnauthorized, body.GetLength(), "text/html",
                ctx.responseHeaders.GetTextOrEmpty());
  response.AppendCStr(body);
}
