// The request resolver of the web areas: the table of request tags and the tags of the
// request, its session and the web UI (see request_tags.h).
#include "shared/web/interface/request_tags.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/ascii_case.h"
#include "shared/base/strings/escapes.h"
#include "shared/base/strings/hex_digits.h"
#include "shared/base/strings/str_search.h"
#include "shared/base/strings/url_encode.h"
#include "shared/base/time/cached_clock.h"
#include "shared/platform/os_random.h"
#include "shared/web/client/http_url.h"
#include "shared/web/http/http_request.h"
#include "shared/web/interface/common_tags.h"
#include "shared/web/interface/http_interface.h"
#include "shared/web/interface/web_area.h"
#include "shared/web/interface/web_component.h"
#include "shared/web/templates/template.h"

namespace {

// WriteVerifyImage stores the code it makes under this session variable, so a change of the name
// must reach whatever compares the visitor's answer.
constexpr char kVerificationCodeVariable[] = "vrfycode";
// QZV_COMP_<name>: the session's component of that name renders itself.
constexpr char kComponentTag[] = "QZV_COMP_";
constexpr int32_t kVerifyImageWidth = 120;
constexpr int32_t kVerifyImageHeight = 32;

// Request, session and server may each be null here, so a writer tests what it gets before using
// it and writes nothing, or a default, without it.
CHTTPRequest* RequestOf(CRequestTagCall& call) { return call.ctx.request; }
CWebSession* SessionOf(CRequestTagCall& call) { return call.ctx.session; }
CHTTPInterface* ServerOf(CRequestTagCall& call) { return call.area.GetServer(); }

// The path the page's links name: the area's own, never the request's, which "///host/"
// would make the address of another host.
CStr AreaPath(CRequestTagCall& call) { return call.area.GetAreaPath(); }

// Without a server nothing is appended, and the path that follows then starts the link by itself.
void AppendFrontEndPrefix(CRequestTagCall& call) {
  if (CHTTPInterface* server = ServerOf(call))
    AppendHtmlValue(server->GetFrontEndPrefix().GetTextOrEmpty(), call.out);
}

// The session must not be null: it is dereferenced without a test, which is why WriteLogoutUrl
// returns early when there is none.
void AppendSessionTokenForUrl(CRequestTagCall& call) {
  AppendUrlValue(PageSessionToken(*SessionOf(call)).GetTextOrEmpty(), call.out);
}

}  // namespace

// Defined outside the unnamed namespace because the header declares it for other files; the
// namespace is closed above and reopened below for that reason.
const CStr& PageSessionToken(const CWebSession& session) {
  return session.GetUser() != nullptr ? session.GetFormToken() : session.GetIdText();
}

namespace {

// --- The component form ----------------------------------------------------------------

void WriteComponentsStart(CRequestTagCall& call) {
  // The form stays open when this returns. The template places the components next and then the
  // end tag, whose writer closes it.
  CStr& out = call.out;
  out.Append("<form method=\"POST\" action=\"");
  call.area.AppendFormAction(out);
  out.Append("\" name=\"frmcomps\" id=\"frmcomps\"");
  // Both variants post as multipart/form-data; a nonzero formsAcceptUtf8 adds the request that the
  // browser send UTF-8.
  out.Append(call.area.formsAcceptUtf8 != 0
                 ? " enctype=\"multipart/form-data\" accept-charset=\"UTF-8\">\r\n"
                 : " enctype=\"multipart/form-data\">\r\n");
  // The field is written even without a session, with an empty value, so the form has the same set
  // of fields in both cases.
  out.Append("<INPUT TYPE=HIDDEN NAME=\"secureid\" VALUE=\"");
  if (SessionOf(call) != nullptr)
    AppendHtmlValue(PageSessionToken(*SessionOf(call)).GetTextOrEmpty(), out);
  out.Append("\">\r\n");
  out.Append("<INPUT TYPE=HIDDEN NAME=\"acomp\" VALUE=\"\">\r\n");
  out.Append("<INPUT TYPE=HIDDEN NAME=\"act\" VALUE=\"\">\r\n");
  out.Append("<INPUT TYPE=HIDDEN NAME=\"prm\" VALUE=\"\">\r\n");
  out.Append("<INPUT TYPE=HIDDEN NAME=\"dirty\" VALUE=\"\">\r\n");
}

void WriteComponentsEnd(CRequestTagCall& call) { call.out.Append("</form>"); }

// --- Variables -------------------------------------------------------------------------

// The variable name at the start of a tag's conditional text.
int32_t VariableNameLength(const char* condition) {
  // The name ends at the first operator character: "lang=de?on:off" gives 4. Without an operator
  // the whole text counts as the name, so plain "lang" gives 4 too.
  return static_cast<int32_t>(strcspn(condition, "=!><"));
}

void WriteRequestVar(CRequestTagCall& call) {
  if (RequestOf(call) == nullptr) return;
  // The name is passed with its length because call.rest runs on into the condition. A variable
  // that is not found may come back as null, which WriteConditionalValue accepts.
  const char* value = RequestOf(call)->GetQueryVar(VariableNameLength(call.rest), call.rest, true);
  CWebArea::WriteConditionalValue(call.rest, value, call.out);
}

void WriteHeaderVar(CRequestTagCall& call) {
  if (RequestOf(call) == nullptr) return;
  const char* value = RequestOf(call)->GetHeader(VariableNameLength(call.rest), call.rest);
  CWebArea::WriteConditionalValue(call.rest, value, call.out);
}

void WritePostVar(CRequestTagCall& call) {
  if (RequestOf(call) == nullptr) return;
  const char* value = RequestOf(call)->GetPostVar(VariableNameLength(call.rest), call.rest, true);
  CWebArea::WriteConditionalValue(call.rest, value, call.out);
}

// Unlike the three writers above, this one goes on without a request: the session is still asked,
// and the condition is evaluated even when no source had a value.
void WriteAnyVar(CRequestTagCall& call) {
  const int32_t length = VariableNameLength(call.rest);
  const char* value = nullptr;
  if (CHTTPRequest* request = RequestOf(call)) {
    value = request->GetPostVar(length, call.rest, true);
    // The test is for null, not for empty text, so an empty posted value that is not null still
    // hides a query or session variable of the same name.
    if (value == nullptr) value = request->GetQueryVar(length, call.rest, true);
  }
  if (value == nullptr && SessionOf(call) != nullptr) {
    // GetVar takes no length, so the name is copied to cut off the condition behind it.
    const CStr name(length, call.rest);
    value = SessionOf(call)->GetVar(name.GetTextOrEmpty());
  }
  CWebArea::WriteConditionalValue(call.rest, value, call.out);
}

// --- The session -----------------------------------------------------------------------

void WriteBrowserOffsetHours(CRequestTagCall& call) {
  if (SessionOf(call) == nullptr) return;
  // The offset is in seconds, and std::lround rounds halves away from zero: 19800 (5.5 hours)
  // writes 6, and -12600 (-3.5 hours) writes -4. Where the minutes matter, the "+hhmm" form below
  // keeps them.
  call.out.AppendLong(std::lround(SessionOf(call)->browserTimeOffset / 3600.0));
}

void WriteBrowserOffsetZone(CRequestTagCall& call) {
  if (SessionOf(call) == nullptr) return;
  const int64_t offset = SessionOf(call)->browserTimeOffset;
  // The sign is written separately, so hours and minutes come from the magnitude: 19800 gives
  // "+0530" and -12600 gives "-0330". Dividing the negative number itself would put a minus sign
  // into both parts. Seconds short of a full minute are dropped.
  const int64_t magnitude = offset < 0 ? -offset : offset;
  call.out.AppendFormat("%c%02lld%02lld", offset > 0 ? '+' : '-',
                        static_cast<long long>(magnitude / 3600),
                        static_cast<long long>(magnitude % 3600 / 60));
}

void WriteBrowserOffset(CRequestTagCall& call) {
  if (SessionOf(call) != nullptr) call.out.AppendInt(SessionOf(call)->browserTimeOffset);
}

void WriteAutoRefresh(CRequestTagCall& call) {
  if (ServerOf(call) != nullptr) call.out.AppendInt(ServerOf(call)->autoRefresh);
}

// Builds prefix, area path and query in that order. The ampersand is written as an entity because
// the address lands in HTML, and the token is URL-encoded because it is a query value.
void WriteLogoutUrl(CRequestTagCall& call) {
  if (SessionOf(call) == nullptr) return;
  AppendFrontEndPrefix(call);
  AppendHtmlValue(AreaPath(call).GetTextOrEmpty(), call.out);
  call.out.Append("?action=logout&amp;secureid=");
  AppendSessionTokenForUrl(call);
}

// The same token as in the logout link, but HTML-escaped rather than URL-encoded, since here it is
// written as plain page text or a field's value.
void WriteSecureId(CRequestTagCall& call) {
  if (SessionOf(call) != nullptr)
    AppendHtmlValue(PageSessionToken(*SessionOf(call)).GetTextOrEmpty(), call.out);
}

void WriteCharset(CRequestTagCall& call) { AppendHtmlValue(call.area.GetCharsetName(), call.out); }

// --- The web UI's addresses ------------------------------------------------------------

const char* WebUIURL(CRequestTagCall& call) {
  // Yields an empty string instead of null when there is no server, so callers can look at the
  // first character directly.
  return ServerOf(call) != nullptr ? ServerOf(call)->webUIURL.GetTextOrEmpty() : "";
}

void WriteUrlPort(CRequestTagCall& call) {
  int32_t port = 80;
  // An empty address is not parsed at all, which leaves the default of 80 in place.
  if (*WebUIURL(call) != 0) ParseHTTPURLHost(WebUIURL(call), nullptr, nullptr, &port);
  call.out.AppendInt(port);
}

void WriteUrlServer(CRequestTagCall& call) {
  const char* host = nullptr;
  int32_t hostLength = 0;
  ParseHTTPURLHost(WebUIURL(call), &host, &hostLength, nullptr);
  // The parser reports the host as a pointer and a length, so it is copied to get a
  // zero-terminated text. The temporary copy lives until the end of the statement, long enough for
  // the escaping.
  if (host != nullptr && hostLength > 0)
    AppendHtmlValue(CStr(hostLength, host).GetTextOrEmpty(), call.out);
}

void WriteUrl(CRequestTagCall& call) { AppendHtmlValue(WebUIURL(call), call.out); }

void WriteWebUIProtocol(CRequestTagCall& call) { call.out.Append("http"); }

void WriteWebUIHost(CRequestTagCall& call) {
  const char* host = ServerOf(call) != nullptr ? ServerOf(call)->GetHost() : "";
  // A missing server and an empty host both end up as the loopback address, so a link built from
  // this tag has a host part.
  AppendHtmlValue(*host != 0 ? host : "127.0.0.1", call.out);
}

// The colon is written together with the number, so a template can put this tag straight behind
// the host: port 8080 gives ":8080", while port 80, the HTTP default, gives nothing.
void WriteWebUIPort(CRequestTagCall& call) {
  if (ServerOf(call) == nullptr || ServerOf(call)->GetPort() == 80) return;
  call.out.AppendChar(':');
  call.out.AppendInt(ServerOf(call)->GetPort());
}

void WritePrefix(CRequestTagCall& call) { AppendFrontEndPrefix(call); }

void WriteThisUrl(CRequestTagCall& call) { AppendHtmlValue(AreaPath(call).GetTextOrEmpty(), call.out); }

// The administrator's address is shown to a logged-in user; a visitor's page gets nothing in its
// place. The name below follows the same rule.
void WriteAdminEmail(CRequestTagCall& call) {
  if (call.ctx.GetCurrentUser() != nullptr && ServerOf(call) != nullptr) {
    AppendHtmlValue(ServerOf(call)->adminEmail.GetTextOrEmpty(), call.out);
  }
}

void WriteAdminName(CRequestTagCall& call) {
  if (call.ctx.GetCurrentUser() != nullptr && ServerOf(call) != nullptr) {
    AppendHtmlValue(ServerOf(call)->adminName.GetTextOrEmpty(), call.out);
  }
}

void WritePasswordError(CRequestTagCall& call) {
  std::unique_ptr<CSZList> messages = ParseTokenOptions(call.token);
  const int32_t number = call.area.passwordError;
  if (messages == nullptr || messages->GetCount() < 2) return;
  // passwordError counts from 1 and the list from 0: with [short,mismatch] the value 2 writes
  // "mismatch". Zero or a number beyond the list writes nothing, and so does a list of fewer than
  // two messages.
  if (number >= 1 && number <= messages->GetCount()) call.out.Append(messages->GetAt(number - 1));
}

// --- The verification image --------------------------------------------------------------

// A number for the image URL, which only keeps browsers from showing a cached image.
void AppendCacheBreaker(CStr& out) {
  uint32_t random = 0;
  FillRandomBytes(&random, sizeof random);
  // The result of the random call can go unchecked because nothing is protected by this number,
  // and the clock value behind it changes between page views as well.
  out.AppendFormat("%x%llx", random, static_cast<unsigned long long>(ReadSystemClock()));
}

// Makes sure there is a session, stores a new code in it, and then writes a hidden token field and
// an image whose address carries the same token. The token is what ties the later image request
// and the posted form to the stored code; the markup written here does not contain the code
// itself.
void WriteVerifyImage(CRequestTagCall& call) {
  CWebSession* session = SessionOf(call);
  if (session == nullptr) {
    CHTTPInterface* server = ServerOf(call);
    if (server == nullptr) return;
    CHTTPRequest* request = RequestOf(call);
    session = server->CreateSession(
        nullptr, request != nullptr ? request->GetPeerAddress().GetTextOrEmpty() : "");
    if (session == nullptr) return;
    // Kept in the context so that tags resolved later with it, such as QZV_SECUREID, write the
    // token of this same session.
    call.ctx.session = session;
  }
  CStr code;
  // Nothing has been written yet, so a failing random source leaves no half-finished markup
  // behind. A session made just above stays in the context.
  if (!MakeVerificationCode(code)) return;
  session->SetVar(kVerificationCodeVariable, code.GetTextOrEmpty());
  CStr& out = call.out;
  out.Append("<input type=\"hidden\" name=\"secureid\" value=\"");
  AppendHtmlValue(PageSessionToken(*session).GetTextOrEmpty(), out);
  out.Append("\"/>");
  out.AppendFormat("<img width=\"%ld\" height=\"%ld\" alt=\"Verification code\" src=\"",
                   static_cast<long>(kVerifyImageWidth), static_cast<long>(kVerifyImageHeight));
  CHTTPInterface* server = ServerOf(call);
  // Without a front-end prefix the address starts at "?", and the browser resolves it against the
  // page's own address. With a prefix, the prefix and the area's path are spelled out.
  if (server != nullptr && server->GetFrontEndPrefix().IsNotEmpty()) {
    AppendFrontEndPrefix(call);
    AppendHtmlValue(AreaPath(call).GetTextOrEmpty(), out);
  }
  out.Append("?secureid=");
  AppendUrlValue(PageSessionToken(*session).GetTextOrEmpty(), out);
  out.Append("&amp;type=direct&amp;rand=");
  AppendCacheBreaker(out);
  out.Append("&amp;vrfyimg=");
  AppendCacheBreaker(out);
  out.Append(".png\"/>");
}

// --- Charset and XML ----------------------------------------------------------------------

void WriteXmlVersionHeader(CRequestTagCall& call) {
  call.out.Append("<?xml version=\"1.0\" encoding=\"");
  AppendHtmlValue(call.area.GetCharsetName(), call.out);
  call.out.Append("\" ?>");
}

void WriteProcessingInstruction(CRequestTagCall& call) {
  call.out.Append("<?");
  // The token still includes its leading "xml ", so a token reading xml version="1.0" comes out as
  // a complete declaration. It is the template's own text and is therefore not escaped.
  call.out.Append(call.token);
  call.out.Append("?>");
}

struct RequestTag {
  // A prefix, not a full name: whatever follows it in the token reaches the writer as call.rest.
  // QZV_MENU_TABLI[...] thus has no entry of its own; it matches QZV_MENU_TAB, and its rest begins
  // with "LI".
  const char* name;
  bool anyCase;
  // Called without a null test, so an entry needs a writer. It reports nothing back: a matched tag
  // counts as handled even when its writer wrote nothing.
  void (*write)(CRequestTagCall& call);
};

// Tested in this order: a name comes before every name it begins with.
constexpr RequestTag kRequestTags[] = {
    {"QZV_COMPONENTS_START", false, WriteComponentsStart},
    {"QZV_COMPONENTS_END", false, WriteComponentsEnd},
    {"QZV_REQUESTVAR_", false, WriteRequestVar},
    {"QZV_HTTPHDR_", false, WriteHeaderVar},
    {"QZV_POSTVAR_", false, WritePostVar},
    {"QZV_ANYVAR_", false, WriteAnyVar},
    {"QZV_BROWSEROFFSETHOURS", false, WriteBrowserOffsetHours},
    {"QZV_BROWSEROFFSETTZ", false, WriteBrowserOffsetZone},
    {"QZV_BROWSEROFFSET", false, WriteBrowserOffset},
    {"QZV_AUTOREFRESH", false, WriteAutoRefresh},
    {"QZV_LOGOUT_URL", false, WriteLogoutUrl},
    {"QZV_SECUREID", false, WriteSecureId},
    {"QZV_CHARSET", false, WriteCharset},
    {"QZV_STYLE", false, WriteStyle},
    {"QZV_USER_NAME", false, WriteUserName},
    {"QZV_DISPLAY_NAME", false, WriteDisplayName},
    {"QZV_USER_LOGIN", false, WriteUserLogin},
    {"QZV_USER_DATE_PICKER", false, WriteUserDatePicker},
    {"QZV_USER_FIELD", false, WriteUserField},
    {"QZV_USER_TOGGLE", false, WriteUserToggle},
    {"QZV_USER_SELECT", false, WriteUserSelect},
    {"QZV_USER_LIST", false, WriteUserList},
    {"QZV_USER_EMAIL", false, WriteUserEmail},
    {"QZV_USER_PASSWORDHIDDEN", false, WriteUserPassword},
    {"QZV_USER_PASSWORDSHOW", false, WriteUserPassword},
    {"QZV_USER_PASSWORD", false, WriteUserPassword},
    {"QZV_URL_PORT", false, WriteUrlPort},
    {"QZV_URL_SERVER", false, WriteUrlServer},
    {"QZV_URL", false, WriteUrl},
    {"QZV_WEBUI_PROTOCOL", false, WriteWebUIProtocol},
    {"QZV_WEBUI_HOST", false, WriteWebUIHost},
    {"QZV_WEBUI_PORT", false, WriteWebUIPort},
    {"QZV_PREFIX", false, WritePrefix},
    {"QZV_THIS_URL", false, WriteThisUrl},
    {"QZV_ADMIN_EMAIL", false, WriteAdminEmail},
    {"QZV_ADMIN_NAME", false, WriteAdminName},
    {"QZV_PASSWORDERROR", false, WritePasswordError},
    {"QZV_VERIFYIMAGE", false, WriteVerifyImage},
    {"QZV_MENU_TAB", true, WriteMenuTab},
    {"QZV_AREA_TAB", true, WriteAreaTab},
    {"QZV_OUTPUT_ENCODING", true, WriteCharset},
    {"QZV_XMLVERSION_HEADER", true, WriteXmlVersionHeader},
    {"xml ", true, WriteProcessingInstruction},
};

// The length is that of the tag's name, which makes this a prefix test. In the case-sensitive
// branch strncmp stops at the token's zero byte, so a token shorter than the name does not match.
bool TagMatches(const RequestTag& tag, const char* token, size_t length) {
  return tag.anyCase ? AsciiStrEqualNoCaseN(token, tag.name, static_cast<int32_t>(length))
                     : strncmp(token, tag.name, length) == 0;
}

}  // namespace

void AppendHtmlValue(const char* text, CStr& out) {
  if (text != nullptr) out.AppendEscaped(static_cast<int32_t>(strlen(text)), text, kHtmlTextEscape);
}

void AppendUrlValue(const char* text, CStr& out) {
  if (text == nullptr || *text == 0) return;
  char* encoded = UrlEncodeAlloc(static_cast<int32_t>(strlen(text)), text);
  if (encoded != nullptr) out.Append(encoded);
  // The encoded text belongs to the caller and is released here; free accepts the null of a failed
  // encoding.
  free(encoded);
}

void AppendScriptValue(const char* text, CStr& out) {
  if (text == nullptr) return;
  // Read as unsigned bytes, because where char is signed a byte from 0x80 up would be negative and
  // fail the first test below. The loop ends before the zero byte, which strchr would otherwise
  // find in its list.
  for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text); *c != 0; ++c) {
    if (*c >= 0x80 || IsAsciiAlnum(*c) || strchr(" _-.,:/", *c) != nullptr) {
      out.AppendChar(static_cast<char>(*c));
    } else {
      // For "<" (0x3C) the shift gives 3 and the low half gives C, hence \x3C. The array has no
      // terminating zero, so it is appended by length.
      const char escaped[4] = {'\\', 'x', UpperHexDigit(*c >> 4), UpperHexDigit(*c)};
      out.AppendBytes(4, escaped);
    }
  }
}

bool MakeVerificationCode(CStr& code) {
  code.Empty();
  // The subtraction drops the literal's zero byte, which leaves 31 symbols. The limit below is
  // then 256 / 31 * 31 = 248, so bytes 248 to 255 are drawn again; kept, they would favour the
  // first eight symbols.
  constexpr uint32_t kAlphabetSize = sizeof kVerificationCodeAlphabet - 1;
  // Bytes at or above the largest multiple of the alphabet's size are drawn again, so
  // that every symbol is equally likely.
  constexpr uint32_t kLimit = 256 / kAlphabetSize * kAlphabetSize;
  // One batch of 16 bytes usually fills the six places; another is drawn if too many bytes were
  // rejected.
  while (code.GetLength() < kVerificationCodeLength) {
    unsigned char bytes[16];
    if (!FillRandomBytes(bytes, sizeof bytes)) {
      // Symbols from an earlier batch are dropped too, so a caller does not get a shortened code.
      code.Empty();
      return false;
    }
    for (unsigned char byte : bytes) {
      if (byte >= kLimit || code.GetLength() >= kVerificationCodeLength) continue;
      // Byte 40, for example, leaves 9 when divided by 31, which picks "k".
      code.AppendChar(kVerificationCodeAlphabet[byte % kAlphabetSize]);
    }
  }
  return true;
}

// Returns 1 when the token was handled and 0 when it was not. Common tags come first, then
// components, then the table, so a name known to an earlier stage hides the same name in a later
// one.
int32_t CWebArea::ResolveRequestTags(CWebRequestContext& ctx, const char* token, CTemplate* page,
                                     int32_t* tokenIndex, CStr& out) {
  if (token == nullptr) return 0;
  if (ResolveCommonTags(token, out)) return 1;
  // Components stay out of the table because they can decline a token, which a table writer
  // cannot. The underscore at the end of the prefix keeps QZV_COMPONENTS_START from matching here.
  if (strncmp(token, kComponentTag, strlen(kComponentTag)) == 0) {
    // Checked before the lookup, since looking a component up may create it in the session.
    if (!AcceptsUser(ctx.GetCurrentUser())) return 0;
    CWebComponent* component = FindComponent(ctx, token + strlen(kComponentTag));
    if (component == nullptr) return 0;
    component->Render(ctx, out);
    return 1;
  }
  for (const RequestTag& tag : kRequestTags) {
    const size_t length = strlen(tag.name);
    if (!TagMatches(tag, token, length)) continue;
    // For "QZV_POSTVAR_lang" the name is 12 characters long, so rest points at "lang". An index of
    // -1 stands for a caller that passed none.
    CRequestTagCall call{
        *this, ctx, token, token + length, page, tokenIndex != nullptr ? *tokenIndex : -1, out};
    tag.write(call);
    // The first match ends the search, which is why the order of the table matters.
    return 1;
  }
  return 0;
}

void CWebArea::WriteConditionalValue(const char* condition, const char* value, CStr& out) {
  // The last "?" and the last ":" are taken, so the compared text may contain either character,
  // but the text after the colon cannot contain a colon. Without both, in that order, the value
  // itself is written, escaped.
  const char* question = condition != nullptr ? strrchr(condition, '?') : nullptr;
  const char* colon = condition != nullptr ? strrchr(condition, ':') : nullptr;
  if (question == nullptr || colon == nullptr || colon < question) {
    AppendHtmlValue(value, out);
    return;
  }
  const CStr onMatch(static_cast<int32_t>(colon - question - 1), question + 1);
  const char* otherwise = colon + 1;
  const char* notEqual = strstr(condition, "!=");
  const char* equal = strchr(condition, '=');
  // "!=" is tested first because it contains the "=" of the other branch. The operator must stand
  // before the "?", so one inside the alternatives is not mistaken for it.
  if (notEqual != nullptr && notEqual < question) {
    const char* comparand = notEqual + 2;
    const size_t length = static_cast<size_t>(question - comparand);
    // The value only has to begin with the compared text: for "lang!=de?x:y" both "de" and "de-AT"
    // write "y". A null value counts as different and writes "x".
    const bool begins = value != nullptr && strncmp(value, comparand, length) == 0;
    out.Append(begins ? otherwise : onMatch.GetTextOrEmpty());
  } else if (equal != nullptr && equal < question) {
    const char* comparand = equal + 1;
    const size_t length = static_cast<size_t>(question - comparand);
    // The same prefix test with the alternatives swapped. An empty comparand, as in
    // "lang=?on:off", matches whatever value is present, so it tells a variable that exists from a
    // null one.
    const bool begins = value != nullptr && strncmp(value, comparand, length) == 0;
    out.Append(begins ? onMatch.GetTextOrEmpty() : otherwise);
  }
}
