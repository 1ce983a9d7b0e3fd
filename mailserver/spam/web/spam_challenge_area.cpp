// The challenge page "vrfy" and the challenge e-mail's text (see spam_challenge_area.h).
#include "mailserver/spam/web/spam_challenge_area.h"

#include <strings.h>

#include <cstring>
#include <ctime>
#include <memory>

#include "mailserver/spam/spam_blocker.h"
#include "mailserver/spam/spam_html_tests.h"
#include "mailserver/spam/spam_notice_mail.h"
#include "shared/email/html/html_to_text.h"
#include "shared/email/message/email.h"
#include "shared/stores/email_store.h"
#include "shared/web/http/http_request.h"
#include "shared/web/http/http_status_text.h"
#include "shared/web/interface/http_interface.h"
#include "shared/web/interface/request_tags.h"
#include "shared/web/interface/text_with_code_table.h"
#include "shared/web/templates/server_template.h"
#include "shared/web/webui/web_ui_server.h"

namespace {

// Answers the sender's confirmation link and writes the challenge e-mail, with one shared writer
// for the e-mail tags of both templates. A request passes three gates in order: a usable setup, a
// well-formed token, and a lookup from token to challenge entry to stored e-mail. The lookup and
// any submitted code are reduced to one state number, and that number alone decides which blocks
// of the page template are shown. Either template pointer can be null, and the code that renders
// it or its caller checks for that. Registration links the area and the blocker in both
// directions.
constexpr int32_t kHTTPStatusBadRequest = 400;
constexpr int32_t kChallengeContentLimit = 65535;
constexpr char kFormBlock[] = "QZV_SPAM_CHALLENGE_VRFY_FORM";
constexpr char kAlreadyBlock[] = "QZV_SPAM_CHALLENGE_ALREADY";
constexpr char kSuccessBlock[] = "QZV_SPAM_CHALLENGE_SUCCESS";
constexpr char kNotAvailablePage[] = "<html><body><p>Sender verification is not available.</p></body></html>";
constexpr char kBadRequestPage[] = "<html><body><p>This link is not complete. Please use the whole link of the "
                                   "verification email.</p></body></html>";

const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }

// Whether the block that the tag opens is shown in the state.
bool BlockShown(const char* tag, int32_t state) {
  // A range, not two comparisons: a state of 1, which has no constant of its own, would show the
  // form as well.
  if (std::strcmp(tag, kFormBlock) == 0) return state >= kChallengeStateForm && state <= kChallengeStateWrongCode;
  if (std::strcmp(tag, kAlreadyBlock) == 0) return state == kChallengeStateUnknown;
  // The caller passes one of its three block names, so only the success block is left here.
  return state == kChallengeStateReleased;
}

// Handles the block tags: a hidden block's text is skipped up to its end tag.
bool HandleBlockTag(CTemplate& page, int32_t& index, const char* token, int32_t state) {
  // Each name is tried as a prefix and the rest of the token decides. After the ALREADY name,
  // "_END" is its end tag, nothing is its opening tag, and any other rest means a different tag,
  // so the search goes on.
  for (const char* block : {kFormBlock, kAlreadyBlock, kSuccessBlock}) {
    const size_t length = std::strlen(block);
    if (strncasecmp(token, block, length) != 0) continue;
    // Only a shown block's end tag is met here, because skipping a hidden block also passes its
    // end tag. It writes nothing.
    if (strcasecmp(token + length, "_END") == 0) return true;
    if (token[length] != 0) continue;
    if (BlockShown(block, state)) return true;
    const std::string end = std::string(block) + "_END";
    // A piece is literal text followed by its tag, as RenderEmail walks them. The hidden text is
    // therefore the literal parts after index up to and including that of the end tag, and moving
    // index onto the end tag's piece passes over them all.
    for (int32_t next = index + 1; next < page.GetPieceCount(); ++next) {
      if (strcasecmp(page.GetTagName(next), end.c_str()) == 0) {
        index = next;
        return true;
      }
    }
    // Without an end tag the rest of the page stays hidden instead of showing a block that does
    // not fit the state.
    index = page.GetPieceCount() - 1;
    return true;
  }
  return false;
}

// A date that is missing, cannot be broken down or does not fit the buffer (strftime returns 0)
// becomes a blank cell, never a half-written text.
void AppendDate(CEmail* email, CStr& out) {
  const int64_t seconds = email->GetDate(true);
  if (seconds <= 0) {
    out.Append("&nbsp;");
    return;
  }
  const std::time_t time = static_cast<std::time_t>(seconds);
  std::tm parts{};
  char text[64];
  if (gmtime_r(&time, &parts) == nullptr || std::strftime(text, sizeof text, "%d %b %Y %H:%M UTC", &parts) == 0) {
    out.Append("&nbsp;");
    return;
  }
  out.Append(text);
}

// The body as text, HTML-escaped, at most kChallengeContentLimit bytes of it.
void AppendContent(CEmail* email, CStr& out) {
  CStr html;
  CStr plain;
  int32_t level = 0;
  GetBodyTexts(email, html, plain, &level);
  // HTML is turned into text only when the e-mail has no plain body.
  if (plain.GetLength() == 0 && html.GetLength() > 0) {
    plain = html;
    HtmlToText(plain);
  }
  // The cut comes before the escaping, so it cannot split an entity such as "&lt;". The escaped
  // output may be longer than the limit.
  if (plain.GetLength() > kChallengeContentLimit) plain.KeepMid(0, kChallengeContentLimit);
  AppendHtmlValue(plain.GetTextOrEmpty(), out);
}

}  // namespace

CUserSpamChallengeArea::CUserSpamChallengeArea(CHTTPInterface* server, CSpamBlocker* blocker, CLogFile* log)
    : CWebUIArea(server, kSpamChallengeAreaName), blocker(blocker) {
  SetAccessLevel(kWebAccessPublic);
  // Any other page of the web UI comes first as its main page.
  sortOrder = kSpamChallengeSortOrder;
  // Without a server both templates stay null: HandleRequest then answers 501 and RenderEmail
  // writes nothing.
  if (server != nullptr) {
    pageTemplate = server->GetTemplate(kSpamChallengePageTemplate, log);
    emailTemplate = server->GetTemplate(kSpamChallengeEmailTemplate, log);
  }
}

// True means the token belongs to this family, not that something was written: an unknown
// QZV_EMAIL_ name is taken and leaves no text.
bool CUserSpamChallengeArea::WriteEmailTag(const char* token, CEmail* email, const char* challengeToken,
                                           const char* charset, CStr& out) {
  if (strncasecmp(token, "QZV_EMAIL_", 10) != 0 && strcasecmp(token, "QZV_CHALLENGE_URL") != 0) return false;
  if (strcasecmp(token, "QZV_CHALLENGE_URL") == 0) {
    // The link is the web UI's URL, given a final slash if it lacks one, then "vrfy?uid=" and the
    // token. It is escaped as a whole because it lands in HTML.
    CStr url(GetServer() != nullptr ? GetServer()->webUIURL.GetTextOrEmpty() : "");
    if (url.GetLength() > 0 && url.GetData()[url.GetLength() - 1] != '/') url.Append("/");
    url.Append(kSpamChallengeAreaName);
    url.Append("?uid=");
    url.Append(OrEmpty(challengeToken));
    AppendHtmlValue(url.GetTextOrEmpty(), out);
    return true;
  }
  const char* name = token + 10;
  // The token's tags are answered before the null check, since they need no e-mail.
  if (strcasecmp(name, "UID") == 0) {
    AppendHtmlValue(OrEmpty(challengeToken), out);
  } else if (strcasecmp(name, "SHORTCODE") == 0) {
    // E-mails are named by their token only.
  } else if (email == nullptr) {
    // No e-mail, no values.
  } else if (strcasecmp(name, "SUBJECT") == 0) {
    const char* subject = email->GetDecodedSubject();
    if (subject == nullptr || *subject == 0) {
      // Written without escaping because the text already holds its entities.
      out.Append("&lt;no subject&gt;");
    } else {
      AppendHtmlInPageCharset(subject, charset, out);
    }
  } else if (strcasecmp(name, "SENDER") == 0) {
    AppendHtmlValue(OrEmpty(email->GetFromAddressText()), out);
  } else if (strcasecmp(name, "RECIPIENT") == 0) {
    AppendHtmlValue(email->GetRecipientCount() > 0 ? OrEmpty(email->GetRecipient(0)) : "", out);
  } else if (strcasecmp(name, "DATE") == 0) {
    AppendDate(email, out);
  } else if (strcasecmp(name, "CONTENT") == 0) {
    AppendContent(email, out);
  }
  return true;
}

void CUserSpamChallengeArea::RenderEmail(CEmail* email, const char* token, CStr& out) {
  if (emailTemplate == nullptr) return;
  emailTemplate->ReloadIfChanged();
  for (int32_t index = 0; index < emailTemplate->GetPieceCount(); ++index) {
    emailTemplate->WriteLiteralPart(index, out);
    // The result is ignored: a tag that is no e-mail tag simply leaves nothing in the challenge
    // e-mail.
    WriteEmailTag(emailTemplate->GetTagName(index), email, token, kSpamNoticeCharset, out);
  }
}

int32_t CUserSpamChallengeArea::RenderPage(CWebRequestContext& ctx, int32_t state, CEmail* email, const char* token,
                                           CStr& out) {
  // The caller must have made sure that the page template exists, as HandleRequest does.
  pageTemplate->ReloadIfChanged();
  WalkPage(ctx, *pageTemplate, out, [&](CTemplate& page, int32_t& index, const char* tag, CStr& text) {
    // Block tags go first, since a hidden block has to move index before any tag inside it is
    // written.
    if (HandleBlockTag(page, index, tag, state)) return;
    WriteEmailTag(tag, email, token, GetCharsetName(), text);
  });
  return kHTTPStatusOK;
}

int32_t CUserSpamChallengeArea::HandleRequest(CWebRequestContext& ctx, CSZList&, const char*, CStr&, CStr& body) {
  CountAccess();
  CEmailStore* store = blocker != nullptr ? blocker->GetSpamStore() : nullptr;
  // A null blocker gives a null store, so the test ends before the blocker's settings are read.
  if (store == nullptr || pageTemplate == nullptr || blocker->GetSettings().webUiEnable == 0) {
    body.Append(kNotAvailablePage);
    return kHTTPStatusNotImplemented;
  }
  CHTTPRequest& request = *ctx.request;
  const char* token = request.GetQueryVar(3, "uid", true);
  if (token == nullptr) token = request.GetPostVar(3, "uid", true);
  if (!CSpamChallengeTokens::IsWellFormedToken(token)) {
    body.Append(kBadRequestPage);
    return kHTTPStatusBadRequest;
  }
  CSpamChallenge entry;
  std::unique_ptr<CEmail> email;
  // A challenge that is gone and a stored e-mail that is gone both leave email null, and so lead
  // to the same "unknown" page.
  if (blocker->FindChallenge(token, entry)) email = store->FindEmail(entry.emailId.c_str());
  int32_t state = email != nullptr ? kChallengeStateForm : kChallengeStateUnknown;
  // The preview returns before the submitted code is looked at, so a preview request never
  // releases anything.
  if (email != nullptr && request.GetQueryVar(12, "previewemail", false) != nullptr) {
    RenderEmail(email.get(), token, body);
    return kHTTPStatusOK;
  }
  const char* submit = request.GetPostVar(11, "submitparam", true);
  if (email != nullptr && submit != nullptr && *submit != 0) {
    // The image code answers only in a POST of the session that showed it.
    if (IsSessionPost(ctx) && CheckVerifyCode(ctx) != 0) {
      // The challenge was found above but may be used up by another request in between; the page
      // then reports it as unknown.
      state = blocker->AnswerChallenge(token) ? kChallengeStateReleased : kChallengeStateUnknown;
    } else {
      state = kChallengeStateWrongCode;
    }
  }
  return RenderPage(ctx, state, email.get(), token, body);
}

void RegisterSpamChallengeArea(CWebUIServer& server, CSpamBlocker& blocker) {
  auto area = std::make_unique<CUserSpamChallengeArea>(&server, &blocker, blocker.GetLog());
  // The server takes ownership and returns the area, which the blocker keeps only as a plain
  // pointer.
  blocker.SetChallengeArea(static_cast<CUserSpamChallengeArea*>(server.RegisterArea(std::move(area))));
}
