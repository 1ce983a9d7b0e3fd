// CUserSpamArea: the user's quarantine pages (see user_spam_area.h).
#include "mailserver/spam/web/user_spam_area.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "mailserver/spam/spam_blocker.h"
#include "mailserver/spam/spam_notice_mail.h"
#include "shared/email/headers/header_words.h"
#include "shared/email/html/html_body_content.h"
#include "shared/email/html/html_document.h"
#include "shared/email/message/email.h"
#include "shared/storage/logs/log_file.h"
#include "shared/stores/email_store.h"
#include "shared/stores/email_store_index_schema.h"
#include "shared/stores/email_store_search.h"
#include "shared/users/user.h"
#include "shared/users/user_database.h"
#include "shared/web/http/http_request.h"
#include "shared/web/interface/email_body_frame.h"
#include "shared/web/interface/form_text_charset.h"
#include "shared/web/interface/request_tags.h"
#include "shared/web/interface/text_with_code_table.h"
#include "shared/web/templates/server_template.h"
#include "shared/web/webui/web_ui_server.h"

namespace {

// Shows users their own quarantine: a list, single e-mails with a framed HTML preview, and the
// actions that send or delete held e-mails; the same list code also fills the alert digests.
// HandleRequest collects the user's addresses, parses the request into one action, applies it, and
// only then renders, so the page shows the result. That address list is the ownership rule: store
// searches, single views and changes are all limited by it, and an empty list means no rows.
// ParseActions must run before ApplyActions, because it drops changes that did not come from a
// form of the session. Templates are found on use under a lock, and the preview is a second
// instance of the same class.
constexpr int32_t kHTTPNotFound = 404;
constexpr int32_t kHTTPNotImplemented = 501;
constexpr char kNotFoundText[] =
    "<B>Email no longer found. It may have been deleted or release by another recipient or the Administrator</B>";
constexpr char kNoSubject[] = "&lt;no subject&gt;";
constexpr char kUtf8[] = "UTF-8";
constexpr char kEmptyCell[] = "&nbsp;";
// Serves as the query variable's name, the session variable's name and the value that switches
// deleted rows on.
constexpr char kShowDeleted[] = "showdeleted";
constexpr char kFormatVariable[] = "radFormat";
constexpr char kDefaultOrder[] = "-date";
constexpr int64_t kSecondsPerHour = 3600;
constexpr int64_t kSecondsPerDay = 24 * kSecondsPerHour;
constexpr char kFirstRowColour[] = "#E0EDFF";
constexpr char kOtherRowColour[] = "#FFFFFF";
constexpr char kOffPage[] =
    "<!DOCTYPE html><html lang=\"en\"><head><title>Not available</title></head>"
    "<body><p>The quarantine pages are switched off.</p></body></html>";
constexpr char kNoTemplatePage[] =
    "<!DOCTYPE html><html lang=\"en\"><head><title>Not available</title></head>"
    "<body><p>The quarantine page cannot be shown.</p></body></html>";

// Tags and buttons are compared by prefix, so a longer name matches too. Where one name begins
// another, the longer one has to be tested first. A null text matches nothing.
bool StartsNoCase(const char* text, const char* prefix) {
  return text != nullptr && strncasecmp(text, prefix, std::strlen(prefix)) == 0;
}

bool IsOn(const char* value) { return value != nullptr && strcasecmp(value, "on") == 0; }

const char* Query(CHTTPRequest& request, const char* name) {
  return request.GetQueryVar(static_cast<int32_t>(std::strlen(name)), name, true);
}

const char* Post(CHTTPRequest& request, const char* name) {
  return request.GetPostVar(static_cast<int32_t>(std::strlen(name)), name, true);
}

bool IsPost(CHTTPRequest& request) { return strcasecmp(request.GetMethod().GetTextOrEmpty(), "POST") == 0; }

// The id behind a check box name's prefix: after an optional "=", up to the next "=",
// with an encoded "." restored.
void AddCheckedId(const char* rest, CXSZList& selection) {
  // For "=12%2E5=on" the first "=" is dropped, the text ends at the next "=", and "12%2E5" becomes
  // "12.5".
  if (*rest == '=') rest++;
  const char* end = std::strchr(rest, '=');
  CStr id;
  id.SetBytes(static_cast<int32_t>(end != nullptr ? end - rest : std::strlen(rest)), rest);
  id.ReplaceAll("%2E", ".");
  id.ReplaceAll("%2e", ".");
  // An empty id is left out, so that a bare prefix selects nothing.
  if (id.GetLength() > 0) selection.AddCopy(id.GetTextOrEmpty());
}

// The action a button's value names (compared without case); -1 for none.
int32_t ButtonAction(const char* value) {
  if (value == nullptr) return -1;
  // Must stay before "DELE", which is a prefix of it: otherwise the button for everything would
  // act only on the selected rows.
  if (StartsNoCase(value, "DELETEALL")) return kQuarantineDeleteAll;
  if (StartsNoCase(value, "DELE")) return kQuarantineDelete;
  if (StartsNoCase(value, "SEND")) return kQuarantineSend;
  if (StartsNoCase(value, "REFRESH")) return kQuarantineRefresh;
  return -1;
}

// Writes one of the alternative texts that the template gives in its tag. A tag without options,
// or a choice outside them, writes nothing. With a number, each "%ld" in the text is replaced by
// it; the text itself is the template's and goes out unescaped.
void WriteOption(CTemplate& page, int32_t index, int32_t choice, CStr& out, const char* number) {
  std::unique_ptr<CSZList> options = page.GetTokenOptions(index, -1, nullptr);
  if (options == nullptr || choice < 0 || choice >= options->GetCount()) return;
  CStr text(options->GetAt(choice));
  if (number != nullptr) text.ReplaceAll("%ld", number);
  out.AppendCStr(text);
}

// A store's age setting in days. With options, what it means: the first ("%ld" the days)
// when the store deletes by age, the second when it does not (-1: never), so that a page
// never tells of a deletion after "0 days" that does not happen.
void WriteStoreAge(CTemplate& page, int32_t index, int64_t ageSeconds, CStr& out) {
  CStr days;
  // Whole days, rounded down: 129600 seconds are 1 day. Every negative age becomes -1.
  days.Format("%ld", static_cast<long>(ageSeconds < 0 ? -1 : ageSeconds / kSecondsPerDay));
  std::unique_ptr<CSZList> options = page.GetTokenOptions(index, -1, nullptr);
  if (options == nullptr || options->GetCount() == 0) {
    out.AppendCStr(days);
    return;
  }
  WriteOption(page, index, ageSeconds >= 0 ? 0 : 1, out, days.GetTextOrEmpty());
}

// Zero and negative times count as no date and give a blank cell.
void WriteDate(int64_t seconds, CStr& out) {
  if (seconds <= 0) {
    out.Append(kEmptyCell);
    return;
  }
  CStr date;
  date.SetDateTime(seconds, false, true);
  AppendHtmlValue(date.GetTextOrEmpty(), out);
}

// The plain body, escaped, in a block that keeps its lines.
void WritePlainBody(CEmail& email, CStr& out) {
  // The body is collected first and escaped as one text, so that markup in it is shown and not
  // interpreted.
  CHtmlDocument document;
  email.GetBodyPlain(document, nullptr, 0, nullptr);
  out.Append("<pre class=\"spambody\">");
  AppendHtmlValue(document.GetTextOrEmpty(), out);
  out.Append("</pre>");
}

// Compares without case. It decides which recipient of a row is the user's, and also keeps
// duplicates out of the address list.
bool IsOwnAddress(const CXSZList& addresses, const char* address) {
  for (int32_t i = 0; i < addresses.GetCount(); i++) {
    if (strcasecmp(addresses.GetAt(i), address) == 0) return true;
  }
  return false;
}

}  // namespace

void RegisterUserSpamAreas(CWebUIServer& server, CSpamBlocker& blocker) {
  // The renderer is set before the area is handed over, because the pointer is empty after the
  // move. The object itself does not move, so the "this" held by the renderer stays valid.
  auto area = std::make_unique<CUserSpamArea>(&server, kUserSpamAreaName, blocker, false);
  area->AddSubArea(std::make_unique<CUserSpamArea>(&server, kUserSpamPreviewAreaName, blocker, true));
  area->UseForAlertDigests();
  server.RegisterArea(std::move(area));
}

CUserSpamArea::CUserSpamArea(CHTTPInterface* server, const char* name, CSpamBlocker& blocker, bool preview)
    : CWebUIArea(server, name), blocker(blocker), preview(preview) {
  // The level is inherited: the web UI's login guards its main area and all below it.
  if (!preview) CreateStaticAreas();
}

CUserSpamArea::~CUserSpamArea() {
  // The renderer holds this object's pointer and must not outlive it. Only the area that set it
  // clears it, so the end of the preview area leaves the digests working.
  if (rendersAlerts) blocker.SetDigestRenderer(nullptr);
}

void CUserSpamArea::UseForAlertDigests() {
  rendersAlerts = true;
  blocker.SetDigestRenderer([this](CUser& user, CEmailStore* store, int32_t count, int64_t ageSeconds, CStr& out) {
    return RenderAlertDigest(user, store, count, ageSeconds, out);
  });
}

// Returns the number of rows written, or -1 when the template or the store is missing, so a caller
// can tell "nothing held" (0) from "could not render".
int32_t CUserSpamArea::RenderAlertDigest(CUser& user, CEmailStore* store, int32_t count, int64_t ageSeconds,
                                         CStr& out) {
  CTemplate* page = FindTemplate(kUserSpamAlertTemplate);
  if (page == nullptr || store == nullptr) return -1;
  // An alert answers no request: the user it goes to stands in for the logged-in one.
  CWebRequestContext ctx(nullptr, nullptr, &user);
  CXSZList addresses;
  CollectAddresses(user, addresses);
  // With neither request nor session in the context, the list shows active rows only, in the
  // default order and without a filter. The charset is that of the notice mail, not the web
  // page's.
  return RenderList(ctx, *page, *store, "", count, ageSeconds, addresses, kSpamNoticeCharset, out);
}

// Null when page logging is switched off, so every use has to check the pointer first.
CLogFile* CUserSpamArea::PageLog() const {
  return blocker.GetSettings().webUiLog != 0 ? blocker.GetLog() : nullptr;
}

CTemplate* CUserSpamArea::FindTemplate(const char* fileName) {
  // Held over the search and the adding together: two requests could otherwise both miss the
  // template and add it twice, or one could walk the list while the other changes it.
  std::lock_guard<std::mutex> hold(templateLock);
  for (CServerTemplate* cached : GetTemplates()) {
    if (std::strcmp(cached->GetFileName(), fileName) == 0) return cached;
  }
  // Templates are looked for on use: the web UI's folder is known only once it is set up,
  // and a folder restored later is found then.
  AddTemplate(fileName);
  // Searched again because AddTemplate may have added nothing. Null then means that the template
  // is not available, which callers must handle.
  for (CServerTemplate* cached : GetTemplates()) {
    if (std::strcmp(cached->GetFileName(), fileName) == 0) return cached;
  }
  return nullptr;
}

// Builds the list that stands for "this user" in every store call. Empty entries are left out and
// addresses that differ only in case are kept once. The main address comes last, so it is added
// only if no alias already equals it.
void CUserSpamArea::CollectAddresses(CUser& user, CXSZList& out) {
  for (int32_t kind : {1, 0}) {
    const CSZList* aliases = user.GetAliasList(kind);
    for (int32_t i = 0; aliases != nullptr && i < aliases->GetCount(); i++) {
      const char* alias = aliases->GetAt(i);
      if (alias != nullptr && *alias != 0 && !IsOwnAddress(out, alias)) out.AddCopy(alias);
    }
  }
  const char* email = user.GetEmail();
  if (email != nullptr && *email != 0 && !IsOwnAddress(out, email)) out.AddCopy(email);
}

// Several sources can name an action and a later one replaces an earlier one: first the buttons,
// then a check box that carries its own action, then the path and query. The session check comes
// after all of them, so that it judges the final action.
void CUserSpamArea::ParseActions(CWebRequestContext& ctx, CUserSpamActions& actions) {
  CHTTPRequest& request = *ctx.request;
  const bool post = IsPost(request);
  const char* date = post ? Post(request, "DATEEPOCH") : nullptr;
  // The posted date wins over the query's. With neither, the limit keeps its initial value.
  if (date == nullptr) date = Query(request, "date");
  if (date != nullptr && *date != 0) actions.dateLimit = std::strtoll(date, nullptr, 10);

  // 9 is the length of "DELETEALL". Its presence is enough; the value is not read.
  if ((post && request.HasPostVar(9, "DELETEALL") != 0) || Query(request, "DELETEALL") != nullptr) {
    actions.action = kQuarantineDeleteAll;
  } else if (post) {
    int32_t chosen = -1;
    // The first of these variables whose value names an action wins; the others are not looked at.
    for (const char* button : {"SUBMIT", "submitparam", "ajaxparam"}) {
      chosen = ButtonAction(Post(request, button));
      if (chosen >= 0) break;
    }
    // These two fields count only when no button named an action, and "sendselected" goes before
    // "deleteselected".
    if (chosen < 0) {
      const char* send = Post(request, "sendselected");
      const char* remove = Post(request, "deleteselected");
      if (send != nullptr && *send != 0) chosen = kQuarantineSend;
      else if (remove != nullptr && *remove != 0) chosen = kQuarantineDelete;
    }
    if (chosen >= 0) actions.action = chosen;
  }
  if (post) {
    for (int32_t i = 0; i < request.GetPostVarCount(); i++) {
      const char* variable = request.GetPostVarAt(i);
      if (variable == nullptr) continue;
      // Such a variable carries both an id and the action, so the scan ends with it. The offsets 7
      // and 9 are the lengths of "chksend" and "chkdelete"; a "check" variable adds an id only.
      if (StartsNoCase(variable, "chksend") || StartsNoCase(variable, "chkdelete")) {
        const bool send = StartsNoCase(variable, "chksend");
        AddCheckedId(variable + (send ? 7 : 9), actions.selection);
        actions.action = send ? kQuarantineSend : kQuarantineDelete;
        break;
      }
      if (StartsNoCase(variable, "check")) AddCheckedId(variable + 5, actions.selection);
    }
  }
  // The query's id joins the posted ones, so a link to one e-mail works without any form field.
  const char* uid = Query(request, "uid");
  if (uid != nullptr && *uid != 0) actions.selection.AddCopy(uid);

  // Path and query are searched as one text, "send" before "dele" before "show"; a match replaces
  // the action found so far.
  CStr target(request.GetPath().GetTextOrEmpty());
  const char* queryText = request.GetQueryString();
  if (queryText != nullptr && *queryText != 0) {
    target.AppendChar('?');
    target.Append(queryText);
  }
  const char* named = Query(request, "action");
  if (target.FindText("send") != nullptr || StartsNoCase(named, "send")) {
    actions.action = kQuarantineSend;
  } else if (target.FindText("dele") != nullptr) {
    actions.action = kQuarantineDelete;
  } else if (target.FindText("show") != nullptr) {
    actions.action = kQuarantineShow;
  }
  const bool changes = actions.action == kQuarantineSend || actions.action == kQuarantineDelete ||
                       actions.action == kQuarantineDeleteAll;
  if (changes && !IsSessionPost(ctx)) {
    // A link, a GET or another site's form: the list, unchanged.
    actions.refused = actions.action == kQuarantineDeleteAll || actions.selection.GetCount() > 0;
    actions.action = kQuarantineList;
    actions.selection.DeleteAll();
  }
  // Read after the session check, so a refused request, now turned into a plain list, cannot ask
  // for senders to be allowed.
  if (actions.action == kQuarantineSend) {
    actions.allowSenders = (post && (IsOn(Post(request, "whitelist")) || IsOn(Post(request, "whitelist2")))) ||
                           IsOn(Query(request, "white"));
  }
  actions.ajax = Query(request, "ajax") != nullptr;
}

// The order is query, posted field, session, the blocker's setting, and "text" last. A choice made
// in the request is kept in the session, so later pages follow it without repeating it. An empty
// choice falls through to the setting.
const char* CUserSpamArea::DisplayFormat(CWebRequestContext& ctx) {
  const char* chosen = ctx.request != nullptr ? Query(*ctx.request, kFormatVariable) : nullptr;
  if (chosen == nullptr && ctx.request != nullptr && IsPost(*ctx.request)) chosen = Post(*ctx.request, kFormatVariable);
  if (chosen != nullptr && ctx.session != nullptr) ctx.session->SetVar(kFormatVariable, chosen);
  if (chosen == nullptr && ctx.session != nullptr) chosen = ctx.session->GetVar(kFormatVariable);
  if (chosen == nullptr || *chosen == 0) chosen = blocker.GetSettings().webUiFormat.GetTextOrEmpty();
  return *chosen != 0 ? chosen : "text";
}

int32_t CUserSpamArea::HandleRequest(CWebRequestContext& ctx, CSZList& pathParts, const char*, CStr& headers, CStr& body) {
  CountAccess();
  if (NamesNoPage(pathParts, body)) return kHTTPNotFound;
  auto* user = dynamic_cast<CUser*>(ctx.GetCurrentUser());
  // The preview uses neither list template, so it does not look for them, and their absence does
  // not stop it.
  CTemplate* listPage = preview ? nullptr : FindTemplate(kUserSpamListTemplate);
  CTemplate* noScriptPage = preview ? nullptr : FindTemplate(kUserSpamListNoScriptTemplate);
  if (user == nullptr || ctx.request == nullptr || (!preview && listPage == nullptr && noScriptPage == nullptr)) {
    body.Append(kNoTemplatePage);
    return kHTTPNotImplemented;
  }
  if (blocker.GetSettings().webUiEnable == 0) {
    body.Append(kOffPage);
    return kHTTPNotFound;
  }
  CEmailStore* store = blocker.GetSpamStore();
  // Without a spam store the answer is an empty page with status 200, not an error.
  if (store == nullptr) return 200;
  CXSZList addresses;
  CollectAddresses(*user, addresses);
  // The preview leaves before the counter and the actions: loading a frame changes nothing in the
  // account or the quarantine.
  if (preview) return WritePreview(ctx, addresses, headers, body);
  // Either list template can stand in for the other. The one without scripts is preferred when the
  // session reports no JavaScript, and is used anyway when the other is missing.
  if (noScriptPage != nullptr && ctx.session != nullptr && ctx.session->javascript == 0) listPage = noScriptPage;
  if (listPage == nullptr) listPage = noScriptPage;

  // Visiting the page resets the count of new spam. The user is saved only when there was
  // something to reset, which spares a write on each page view.
  if (user->spamNew > 0) {
    user->spamNew = 0;
    user->SetModified(true);
    SaveUser(user, true);
  }
  CUserSpamActions actions;
  ParseActions(ctx, actions);
  // The rows keep their header text in UTF-8: so is the filter matched against them.
  CStr filter;
  if (IsPost(*ctx.request) && Post(*ctx.request, "filter") != nullptr) {
    DecodePostedText(Post(*ctx.request, "filter"), GetCharsetName(), filter);
  }
  filter.Trim();
  // A filter without a wildcard is made to match anywhere: "invoice" becomes "*invoice*", while
  // "inv*" stays as typed. An empty filter is not wrapped and remains empty.
  if (filter.GetLength() > 0 && filter.FindText("*") == nullptr) {
    CStr wrapped("*");
    wrapped.AppendCStr(filter);
    wrapped.AppendChar('*');
    filter.TakeBuffer(wrapped);
  }
  ApplyActions(*user, actions, addresses, filter, *store, body);
  // The action has been carried out by now; a script's request gets an empty answer in place of
  // the list.
  if (actions.ajax) {
    body.Empty();
    return 200;
  }
  // Only the first selected id is shown. The search is limited to the user's addresses, so another
  // user's e-mail is reported as not found; a missing template gives the same text.
  if (actions.action == kQuarantineShow && actions.selection.GetCount() > 0) {
    CTemplate* view = FindTemplate(kUserSpamEmailTemplate);
    CXStr recipient;
    std::unique_ptr<CEmail> email =
        store->FindEmailForRecipients(std::strtoll(actions.selection.GetAt(0), nullptr, 10), &addresses, recipient);
    if (email == nullptr || view == nullptr) {
      body.Append(kNotFoundText);
      return 200;
    }
    if (CLogFile* log = PageLog(); log != nullptr && log->Passes(kLogKindMessage, kLogLevelDebug)) {
      log->Printf(kLogKindMessage, kLogLevelDebug, "User '%s' viewed email '%s'", user->GetName(),
                  email->GetSubject() != nullptr ? email->GetSubject() : "");
    }
    view->ReloadIfChanged();
    RenderEmail(ctx, *view, actions.selection.GetAt(0), *email, recipient.GetTextOrEmpty(), body);
    return 200;
  }
  listPage->ReloadIfChanged();
  // Count and age are 0 because only an alert has them.
  RenderList(ctx, *listPage, *store, filter.GetTextOrEmpty(), 0, 0, addresses, GetCharsetName(), body);
  return 200;
}

// Carries out what ParseActions left. Send and delete work on chosen ids, while deleting
// everything works through the filter, the date limit and the addresses. Other actions change
// nothing.
void CUserSpamArea::ApplyActions(CUser& user, CUserSpamActions& actions,
                                 const CXSZList& addresses, const CStr& filter, CEmailStore& store, CStr& body) {
  CLogFile* log = PageLog();
  if (actions.refused && log != nullptr) {
    log->Printf(kLogKindWarning, kLogLevelFull,
                "User %s asked to change their quarantine without a form of this session; nothing changed",
                user.GetName());
  }
  if (addresses.GetCount() == 0) return;  // a user without an address owns no row
  CXSZList ids;
  if (actions.action == kQuarantineSend || actions.action == kQuarantineDelete) {
    // A copy, so that the store's ownership filter works on ids while the selection stays as it
    // was asked for. A nonzero result from that filter, or an empty selection, ends the action
    // before anything changes.
    ids.AddAll(&actions.selection);
    if (ids.GetCount() == 0 || store.FilterIdsByRecipients(ids, &addresses) != 0) return;
  }
  switch (actions.action) {
    case kQuarantineDelete: {
      LogUserAction(user, "deleted", ids);
      CSZList list;
      for (int32_t i = 0; i < ids.GetCount(); i++) list.Add(ids.GetAt(i));
      blocker.ReportSpamList(&list);
      if (log != nullptr) blocker.LogSpamStoreTotals();
      break;
    }
    case kQuarantineDeleteAll:
      // An empty filter is passed as null. The address list goes along, so that "all" means all of
      // this user's rows.
      blocker.UpdateQuarantineRows(filter.GetLength() > 0 ? filter.GetTextOrEmpty() : nullptr, kUserSpamFilterFields,
                                   actions.dateLimit, &addresses);
      if (log != nullptr) {
        blocker.LogSpamStoreTotals();
        log->Printf(kLogKindMessage, kLogLevelDebug, "User %s deleted all email in their quarantine", user.GetName());
      }
      body.Append("<!--Emptying emails: All-->");
      break;
    case kQuarantineSend: {
      // Has to come before the release: the senders are read from the e-mails in the store, looked
      // up by these ids.
      if (actions.allowSenders) AllowSenders(user, store, ids);
      LogUserAction(user, actions.allowSenders ? "whitelisted and sent" : "sent", ids);
      CSZList list;
      for (int32_t i = 0; i < ids.GetCount(); i++) list.Add(ids.GetAt(i));
      blocker.ReleaseQuarantinedList(&list, false);
      if (log != nullptr) blocker.LogSpamStoreTotals();
      CXStr joined;
      // Lists the ids as requested, not those left after the ownership filter. They come from the
      // request, so they are escaped before they go into the page.
      actions.selection.Join(joined, ",", false, false);
      body.Append("<!--Sending emails:");
      AppendHtmlValue(joined.GetTextOrEmpty(), body);
      body.Append("-->");
      break;
    }
    default:
      break;
  }
}

// Works on a copy of the user's list and replaces the whole list at the end, so the current one is
// never seen half changed.
void CUserSpamArea::AllowSenders(CUser& user, CEmailStore& store, const CXSZList& ids) {
  auto allowed = std::make_unique<CSZList>();
  if (const CSZList* current = user.GetAddressList(kWhiteList)) {
    for (int32_t i = 0; i < current->GetCount(); i++) allowed->Add(current->GetAt(i));
  }
  bool added = false;
  for (int32_t i = 0; i < ids.GetCount(); i++) {
    std::unique_ptr<CEmail> email = store.FindEmail(ids.GetAt(i));
    const char* sender = email != nullptr ? email->GetSenderAddress(true) : nullptr;
    // E-mails that are gone or have no sender are passed over. The search also covers senders
    // added earlier in this loop, so two e-mails from one sender, in whatever case, add one entry.
    if (sender == nullptr || *sender == 0 || allowed->Find(sender, strcasecmp) >= 0) continue;
    allowed->Add(sender);
    added = true;
  }
  // The list is written at once; the save commits it.
  if (added && user.ReplaceAddressList(kWhiteList, std::move(allowed))) SaveUser(&user, true);
}

void CUserSpamArea::LogUserAction(CUser& user, const char* verb, CXSZList& ids) {
  CLogFile* log = PageLog();
  // Tested first so that the ids are not joined for a message that would not be logged.
  if (log == nullptr || !log->Passes(kLogKindMessage, kLogLevelDebug)) return;
  CXStr joined;
  ids.Join(joined, ",", false, false);
  log->Printf(kLogKindMessage, kLogLevelDebug, "User %s %s email from their quarantine (%s)", user.GetName(), verb,
              joined.GetTextOrEmpty());
}

// --- The list -----------------------------------------------------------------------------

int32_t CUserSpamArea::RenderList(CWebRequestContext& ctx, CTemplate& page, CEmailStore& store, const char* filter,
                                  int32_t count, int64_t ageSeconds, const CXSZList& addresses, const char* charset,
                                  CStr& out) {
  bool showDeleted = false;
  if (ctx.session != nullptr) {
    const char* asked = ctx.request != nullptr ? Query(*ctx.request, kShowDeleted) : nullptr;
    // Only the exact value switches deleted rows on; any other value stores "off". Without the
    // variable the session's earlier choice stays, so it survives sorting and filtering.
    if (asked != nullptr) ctx.session->SetVar(kShowDeleted, std::strcmp(asked, kShowDeleted) == 0 ? kShowDeleted : "off");
    const char* kept = ctx.session->GetVar(kShowDeleted);
    showDeleted = kept != nullptr && std::strcmp(kept, kShowDeleted) == 0;
  }
  const char* sort = ctx.request != nullptr ? Query(*ctx.request, "sort") : nullptr;
  int32_t listed = 0;
  // The output may already hold text, such as the remarks of ApplyActions. Remembering where this
  // page starts keeps the replacement at the end away from it.
  const size_t start = static_cast<size_t>(out.GetLength());
  WalkPage(ctx, page, out, [&](CTemplate& walked, int32_t& index, const char* token, CStr& text) {
    if (StartsNoCase(token, "QZV_SPAMFILTER")) {
      AppendHtmlInPageCharset(filter, charset, text);
    } else if (StartsNoCase(token, "QZV_ALERT_TRIGGER")) {
      if (count == -1 || listed < count - 1) {
        CStr hours;
        // Whole hours, rounded down: 7200 seconds give 2. Below one hour the number would be 0, so
        // the tag's third text is used in place of its second.
        hours.Format("%ld", static_cast<long>(ageSeconds / kSecondsPerHour));
        WriteOption(walked, index, ageSeconds < kSecondsPerHour ? 2 : 1, text, hours.GetTextOrEmpty());
      } else {
        // The total is not known until the list is written, so a marker goes in here and is
        // replaced after the walk.
        WriteOption(walked, index, 0, text, "<NSPAMCOUNT>");
      }
    } else if (StartsNoCase(token, "QZV_ADVANCED")) {
      if (auto* user = dynamic_cast<CUser*>(ctx.GetCurrentUser()); user != nullptr && user->GetFieldBool("spamadv")) {
        WriteOption(walked, index, 0, text, nullptr);
      }
    } else if (StartsNoCase(token, "QZV_SPAMPURGE")) {
      WriteStoreAge(walked, index, store.GetPurgeAge(), text);
    } else if (StartsNoCase(token, "QZV_SPAMREAP")) {
      WriteStoreAge(walked, index, store.GetReapAge(), text);
    } else if (StartsNoCase(token, "QZV_PASSEMAIL")) {
      ResolvePassEmailTag(ctx, walked, index, text);
    } else if (StartsNoCase(token, "QZV_SPAMLIST")) {
      std::unique_ptr<CSZList> parts = walked.GetTokenOptions(index, -1, nullptr);
      // The last option is the text for an empty list and the ones before it make up a row: with
      // options A, B and C, each row is A then B, and C appears only when there are no rows.
      if (parts == nullptr || parts->GetCount() == 0) return;
      std::unique_ptr<CEmailStoreIndexResult> rows;
      // A user without an address owns no row: an empty list must never mean "all".
      const int32_t found =
          addresses.GetCount() == 0
              ? -1
              : store.SearchIndex(showDeleted ? kIndexActiveOrDeleted : kEmailRowActive, rows, &addresses,
                                  kUserSpamListMaxRows, 0, filter, kUserSpamFilterFields,
                                  sort != nullptr && *sort != 0 ? sort : kDefaultOrder);
      // Covers a failed search, no result and a user without addresses alike: all show the text
      // for an empty list.
      if (found != 0 || rows == nullptr) {
        text.Append(parts->GetAt(parts->GetCount() - 1));
        return;
      }
      rows->ResolveColumns();
      // The rows are written in UTF-8 and go into the page's charset at once: the row
      // template's own text is read in that charset first.
      ConvertEachToUtf8(*parts, charset);
      CStr list;
      bool shaded = false;
      while (rows->Next() == 0) {
        // Stops one short of the end, because the last option is not part of a row.
        for (int32_t part = 0; part + 1 < parts->GetCount(); part++) {
          WriteRowPart(parts->GetAt(part), *rows, addresses, shaded, list);
        }
        listed++;
      }
      ConvertToPageCharset(list, kUtf8, charset);
      text.AppendCStr(list);
    }
  });
  CStr number;
  number.Format("%ld", static_cast<long>(listed));
  // Only the part written by this call is copied, has its markers replaced and is put back behind
  // the untouched beginning. E-mail text in the rows is escaped, so its "<" does not form a
  // marker.
  CStr written(out.GetTextOrEmpty() + start);
  written.ReplaceAll("<NSPAMCOUNT>", number.GetTextOrEmpty());
  out.SetBytes(static_cast<int32_t>(start), out.GetTextOrEmpty());
  out.AppendCStr(written);
  return listed;
}

// A part is either literal row text, copied as it is, or a QZV_EMAIL_ tag filled from the current
// row.
void CUserSpamArea::WriteRowPart(const char* part, CEmailStoreIndexResult& row, const CXSZList& addresses,
                                 bool& shaded, CStr& out) {
  if (!StartsNoCase(part, "QZV_EMAIL_")) {
    out.Append(part);
    return;
  }
  const char* name = part + 10;
  CXStr value;
  // Returns a pointer into the one shared buffer, valid only until the next call, so a value must
  // be used or parsed before another column is read. A column the index lacks (negative number)
  // reads as empty.
  const auto column = [&](int32_t index) {
    value.Empty();
    if (index >= 0) row.GetColumnText(index, value);
    return value.GetTextOrEmpty();
  };
  // The fallback is written unescaped because the callers' texts are ready for HTML; only the
  // row's own value is escaped.
  const auto plain = [](const char* text, const char* otherwise, CStr& to) {
    if (text == nullptr || *text == 0) to.Append(otherwise);
    else AppendHtmlValue(text, to);
  };
  if (strcasecmp(name, "SELECTOR") == 0) {
    out.Append("<INPUT TYPE=CHECKBOX NAME='");
    AppendHtmlValue(column(row.uidColumn), out);
    out.Append("'>");
  } else if (strcasecmp(name, "BGCOLOR") == 0) {
    // The flag belongs to the caller and lives across rows, so the colours alternate from row to
    // row. It flips at each use of the tag: a row template that used it twice would get both
    // colours in one row.
    out.Append(shaded ? kOtherRowColour : kFirstRowColour);
    shaded = !shaded;
  } else if (strcasecmp(name, "SUBJECT") == 0) {
    // Rows of earlier versions hold the encoded words' own bytes: the decoder reads both.
    plain(HeaderTextToUtf8(column(row.subjectColumn), nullptr).c_str(), kNoSubject, out);
  } else if (strcasecmp(name, "CNT") == 0) {
    plain(column(row.countryColumn), "zz", out);
  } else if (strcasecmp(name, "UID") == 0) {
    AppendHtmlValue(column(row.uidColumn), out);
  } else if (strcasecmp(name, "SENDER") == 0) {
    plain(row.GetSender(), kEmptyCell, out);
  } else if (strcasecmp(name, "RECIPIENT") == 0) {
    // Shows the first recipient that is one of the user's addresses and never names the others:
    // for "a,b" where only b is the user's, the cell holds b.
    const char* found = nullptr;
    std::unique_ptr<CSZList> recipients = CStr(row.GetRcpt()).SplitByString(",", 4);
    for (int32_t i = 0; recipients != nullptr && i < recipients->GetCount() && found == nullptr; i++) {
      if (IsOwnAddress(addresses, recipients->GetAt(i))) found = recipients->GetAt(i);
    }
    plain(found, kEmptyCell, out);
  } else if (strcasecmp(name, "DATE") == 0 || strcasecmp(name, "UTC") == 0) {
    int64_t seconds = std::strtoll(column(row.dateEmailColumn), nullptr, 10);
    // Falls back to the row's other date column when the e-mail's date is missing or not positive.
    // The first value is already a number, so reusing the buffer does no harm.
    if (seconds <= 0) seconds = std::strtoll(column(row.dateColumn), nullptr, 10);
    if (strcasecmp(name, "UTC") == 0) {
      out.AppendFormat("%lld", static_cast<long long>(seconds));
    } else {
      WriteDate(seconds, out);
    }
  } else if (strcasecmp(name, "FLAGS") == 0) {
    AppendHtmlValue(column(row.flagsColumn), out);
  } else if (strcasecmp(name, "MATCH") == 0) {
    AppendHtmlValue(column(row.matchColumn), out);
  } else if (strcasecmp(name, "REASON") == 0) {
    AppendHtmlValue(column(row.reasonColumn), out);
  } else {
    // An unknown name is written out as it stands, which makes a misspelt tag visible in the page.
    out.Append(part);
  }
}

// --- One e-mail -------------------------------------------------------------------------------

void CUserSpamArea::RenderEmail(CWebRequestContext& ctx, CTemplate& page, const char* uid, CEmail& email,
                                const char* recipient, CStr& out) {
  // Fills the page for one e-mail that the caller has already found among the user's own; no
  // ownership is checked here. Tags not listed write nothing.
  WalkPage(ctx, page, out, [&](CTemplate& walked, int32_t& index, const char* token, CStr& text) {
    if (StartsNoCase(token, "QZV_EMAIL_SUBJECT")) {
      CStr subject(email.GetDecodedSubject());
      // One line of text; its quotes stay, as the escaping below makes them text.
      for (const char* blankOut : {"\r", "\t", "\n"}) subject.ReplaceAll(blankOut, " ");
      if (subject.GetLength() == 0) text.Append(kNoSubject);
      else AppendHtmlInPageCharset(subject.GetTextOrEmpty(), GetCharsetName(), text);
    } else if (StartsNoCase(token, "QZV_EMAIL_UID")) {
      AppendHtmlValue(uid, text);
    } else if (StartsNoCase(token, "QZV_EMAIL_SENDER")) {
      AppendHtmlValue(email.GetSenderAddress(true), text);
    } else if (StartsNoCase(token, "QZV_EMAIL_RECIPIENT")) {
      AppendHtmlValue(recipient, text);
    } else if (StartsNoCase(token, "QZV_EMAIL_DATE")) {
      WriteDate(email.GetDate(true), text);
    } else if (StartsNoCase(token, "QZV_EMAIL_UTC")) {
      text.AppendFormat("%lld", static_cast<long long>(email.GetDate(true)));
    } else if (StartsNoCase(token, "QZV_EMAIL_CONTENT")) {
      // Every format other than "html", unknown ones included, shows the plain body.
      if (strcasecmp(DisplayFormat(ctx), "html") != 0) {
        WritePlainBody(email, text);
        return;
      }
      // The HTML is its own document in a frame that may run nothing (WritePreview).
      // Below the area's own path: the request's could name another host ("///host/").
      CStr source(GetAreaPath());
      source.Append(kUserSpamPreviewAreaName);
      source.Append("?uid=");
      // The id came with the request and is encoded for use in a URL. The frame sends its own
      // request, so WritePreview looks the e-mail up again and repeats the ownership check.
      AppendUrlValue(uid, source);
      WriteEmailBodyFrame(source.GetTextOrEmpty(), "spambody", text);
    } else if (StartsNoCase(token, "QZV_PASSEMAIL")) {
      ResolvePassEmailTag(ctx, walked, index, text);
    }
  });
}

// Relies on HandleRequest having checked the request and the spam store for null.
int32_t CUserSpamArea::WritePreview(CWebRequestContext& ctx, const CXSZList& addresses, CStr& headers, CStr& body) {
  const char* uid = Query(*ctx.request, "uid");
  CXStr recipient;
  std::unique_ptr<CEmail> email;
  // Without an id or an address no search is made, and the e-mail counts as not found.
  if (uid != nullptr && *uid != 0 && addresses.GetCount() > 0) {
    email = blocker.GetSpamStore()->FindEmailForRecipients(std::strtoll(uid, nullptr, 10), &addresses, recipient);
  }
  CStr html;
  if (email == nullptr) {
    html.Append(kNotFoundText);
  } else if (ReadSafeHtmlBody(*email, html)) {
    CutToHtmlBody(html);
  } else {
    WritePlainBody(*email, html);
  }
  // All three cases leave through the same writer, which also receives the headers, so the "not
  // found" text is framed just like an e-mail.
  WriteEmailBodyDocument(html, headers, body);
  return 200;
}

// Picks the tag's second text when the query asks to resend the password, else the first, also
// without a request. The result is true in every case.
bool CUserSpamArea::ResolvePassEmailTag(CWebRequestContext& ctx, CTemplate& page, int32_t index, CStr& out) {
  const char* path = ctx.request != nullptr ? ctx.request->GetQueryString() : nullptr;
  const bool resend = path != nullptr && std::strstr(path, "action=resendpassword") != nullptr;
  WriteOption(page, index, resend ? 1 : 0, out, nullptr);
  return true;
}
