// CArchiveEmailListComponent: the archive query list (see archive_email_list_component.h).
#include "mailserver/archive/web/archive_email_list_component.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "mailserver/archive/archive_retrieval.h"
#include "mailserver/archive/web/archive_web_area.h"
#include "shared/base/calendar/cal_arithmetic.h"
#include "shared/base/files/whole_files.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/utf8_text.h"
#include "shared/base/time/cached_clock.h"
#include "shared/email/addresses/email_address.h"
#include "shared/storage/logs/log_file.h"
#include "shared/storage/xml/xml_document.h"
#include "shared/storage/xml/xml_node.h"
#include "shared/web/archive/archive_protocol.h"
#include "shared/web/auth/user_lookup.h"
#include "shared/web/http/http_request.h"
#include "shared/web/interface/date_picker.h"
#include "shared/web/interface/form_text_charset.h"
#include "shared/web/interface/request_tags.h"
#include "shared/web/interface/text_with_code_table.h"
#include "shared/web/templates/template.h"

namespace {

// Turns posted actions into the search conditions, sort order and page position kept in query, and
// turns the reply of the resulting search into the HTML of the list. HandleAction changes query
// and, where a user is signed in, the user's saved fields; WantsSearch then decides whether there
// is anything to search for, and RenderBody uses up the reply or failure handed over before it.
// Each rendering leaves two things for later requests: total, which the paging actions calculate
// with, and the set of references that the results named. The conditions are held as UTF-8 and are
// converted to the page's charset only when written.
constexpr char kQueryTagPrefix[] = "QZV_ARCHIVE_QUERY_";
// The array's size counts its terminating zero, hence the minus one: 18 characters are skipped, so
// "QZV_ARCHIVE_QUERY_TEXT" leaves "TEXT" for WriteToken to compare.
constexpr int32_t kQueryTagPrefixLength = sizeof(kQueryTagPrefix) - 1;
constexpr char kBlanks[] = " \t\r\n";
constexpr char kUtf8[] = "UTF-8";
constexpr char kSortUp[] = "<img src=\"img/up.gif\" alt=\"Up\">";
constexpr char kSortDown[] = "<img src=\"img/down.gif\" alt=\"Down\">";
// What a failed search shows around its detail when the template names no text of its own.
constexpr char kSearchFailedStart[] = "<p id='searchfailed' class='error'>The search failed: ";
constexpr char kSearchFailedEnd[] = "</p>";
constexpr char kErrorTag[] = "error";
constexpr char kErrorTextAttribute[] = "text";

// A null text matches no prefix, so callers can pass a tag name or parameter without checking it
// first.
bool StartsWith(const char* text, const char* prefix) {
  return text != nullptr && std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// Null and empty count as the same value on both sides, so an unset condition equals a field that
// was never saved.
bool Equals(const CStr& value, const char* text) {
  return std::strcmp(value.GetTextOrEmpty(), text != nullptr ? text : "") == 0;
}

const char* PostVar(CWebRequestContext& ctx, const char* name) {
  return ctx.request->GetPostVar(static_cast<int32_t>(std::strlen(name)), name, true);
}

// Local midnight of a day given as texts (a missing value counts as 0).
TimeValue LocalMidnight(const char* day, const char* month, const char* year) {
  struct tm parts {};
  // struct tm counts months from 0 and years from 1900: "5", "3", "2024" gives day 5, month 2,
  // year 124. mktime carries a day beyond the month's end into the next month, so 31 April becomes
  // 1 May.
  parts.tm_mday = day != nullptr ? std::atoi(day) : 0;
  parts.tm_mon = (month != nullptr ? std::atoi(month) : 0) - 1;
  parts.tm_year = (year != nullptr ? std::atoi(year) : 0) - 1900;
  parts.tm_isdst = 0;
  return static_cast<TimeValue>(std::mktime(&parts));
}

// Changes the field on the account object only; the caller still has to call SaveUser. Null is
// stored as an empty text, which clears the field, and without a user the condition lives in the
// list alone.
void SetUserField(CUserAccount* user, const char* field, const char* value) {
  if (user != nullptr) user->SetField(field, value != nullptr ? value : "");
}

// Why the archive index service did not run the search: the detail of its "error"
// element (else that element's text), or the error of a reply whose status is "error";
// empty for a search it ran.
void ReadSearchFailure(CXMLNode& response, CStr& failure) {
  failure.Empty();
  CXMLNode* error = response.FindChild(kErrorTag);
  if (error != nullptr) {
    failure.AssignCString(error->GetTextOrEmpty());
    failure.TrimAny(kBlanks);
    if (failure.GetLength() == 0) failure.AssignCString(error->GetAttribute(kErrorTextAttribute));
    // The last resort keeps failure from staying empty, because ReadResults recognises a failed
    // search only by its length.
    if (failure.GetLength() == 0) failure.AssignCString(kArchiveStatusError);
    return;
  }
  const char* status = response.GetAttribute(kArchiveAttrStatus);
  if (status == nullptr || std::strcmp(status, kArchiveStatusError) != 0) return;
  const char* reason = response.GetAttribute(kArchiveAttrError);
  failure.AssignCString(reason != nullptr && *reason != '\0' ? reason : kArchiveStatusError);
}

}  // namespace

// Moves to the first of the month before stepping back, then puts the day back, limited to the
// length of the month reached. 31 March 2024 becomes 1 March, then 1 February, then 29 February.
TimeValue OneMonthBefore(TimeValue time) {
  const time_t moment = static_cast<time_t>(time);
  struct tm local {};
  localtime_r(&moment, &local);
  const int day = local.tm_mday;
  // Without this, 31 March less one month would be 31 February, which mktime turns into a day in
  // March again.
  local.tm_mday = 1;
  local.tm_mon -= 1;
  local.tm_isdst = -1;
  std::mktime(&local);  // normalises the month and the year
  const int last = CalDaysInMonth(local.tm_mon + 1, local.tm_year + 1900);
  local.tm_mday = day < last ? day : last;
  // Set again because the first mktime filled in the daylight saving state of the first of the
  // month, and the final day may lie on the other side of a clock change.
  local.tm_isdst = -1;
  return static_cast<TimeValue>(std::mktime(&local));
}

CArchiveEmailListComponent::CArchiveEmailListComponent(CArchiveWebArea* area, CTemplate* listTemplate)
    : CWebComponent(kArchiveListKey, false), owner(area) {
  SetTemplate(listTemplate);
  SetSizeState(kComponentSizeMax);
  query.sort.AssignCString(kArchiveListDefaultSort);
  query.batchLength = kArchiveListBatchLength;
  // The range only gives the date pickers something to show; a search is restricted to it, and
  // wanted because of it, only once dateFlag is set.
  query.dateMax = ReadSystemClock();
  query.dateMin = OneMonthBefore(query.dateMax);
}

// Repeats have no effect, since the set keeps each reference once. Nothing here removes one, so a
// reference from an earlier search stays allowed for as long as this list exists.
void CArchiveEmailListComponent::AllowReference(const char* reference) {
  if (reference != nullptr && *reference != '\0') references.insert(reference);
}

bool CArchiveEmailListComponent::IsReferenceAllowed(const char* reference) const {
  return reference != nullptr && references.count(reference) > 0;
}

// --- Actions ----------------------------------------------------------------------------------

bool CArchiveEmailListComponent::HandleAction(CWebRequestContext& ctx) {
  if (ctx.request == nullptr) return false;
  CUserAccount* user = ctx.GetCurrentUser();
  bool changed = false;
  if (user != nullptr) {
    const int32_t count = user->GetFieldInt("archiveviewlistcount");
    // A missing or zero preference leaves the current page length alone.
    if (count > 0 && count != query.batchLength) {
      query.batchLength = count;
      changed = true;
    }
  }
  const char* act = PostVar(ctx, "act");
  const char* prm = PostVar(ctx, "prm");
  if (act != nullptr && *act != '\0' && HandleActVariable(ctx, act, prm)) changed = true;
  if (ctx.request->HasPostVar(5, "query") != 0) {
    if (ApplyQueryForm(ctx, user)) changed = true;
  } else if (act == nullptr || std::strcmp(act, "batch") != 0) {
    if (LoadSavedConditions(user)) changed = true;
  }
  return changed;
}

// Returns true only where the list itself has to be shown anew. Resending and forwarding leave the
// list as it is and so return false even when they were carried out.
bool CArchiveEmailListComponent::HandleActVariable(CWebRequestContext& ctx, const char* act, const char* prm) {
  if (std::strcmp(act, "SZE") == 0) {
    const char* target = PostVar(ctx, "acomp");
    // Minimising the viewer brings the list back to full size, the reverse of what "view" does
    // below.
    if (target != nullptr && strcasecmp(target, kArchiveViewKey) == 0 && prm != nullptr && std::strcmp(prm, "min") == 0) {
      SetSizeState(kComponentSizeMax);
    }
    return false;
  }
  if (std::strcmp(act, "querysort") == 0) {
    SetSizeState(kComponentSizeMax);
    if (prm != nullptr && *prm != '\0') {
      const char* current = query.sort.GetTextOrEmpty();
      // strstr finds the field behind a leading minus too, so choosing the current field again
      // flips its direction: "-date" with prm "date" becomes "date", and the next click makes it
      // "-date". Another field replaces the order as given.
      if (std::strstr(current, prm) != nullptr) {
        CStr next(current[0] == '-' ? "" : "-");
        next.Append(prm);
        query.sort.TakeBuffer(next);
      } else {
        query.sort.AssignCString(prm);
      }
    } else {
      query.sort.AssignCString("");
    }
    return true;
  }
  if (std::strcmp(act, "view") == 0) {
    bool changed = false;
    if (!Equals(lastViewed, prm)) {
      lastViewed.AssignCString(prm != nullptr ? prm : "");
      changed = true;
    }
    // A minimised list wants no search and renders an empty body, so opening an e-mail does not
    // run the query again.
    if (GetSizeState() != kComponentSizeMin) {
      SetSizeState(kComponentSizeMin);
      changed = true;
    }
    return changed;
  }
  if (std::strcmp(act, "batch") == 0) {
    const char* step = prm != nullptr ? prm : "";
    if (std::strcmp(step, "next") == 0) {
      // total comes from the last rendering that was not minimised. With 25 rows to a page, a
      // total of 10 means that nothing can follow, so the position stays.
      if (total < query.batchLength) return false;
      query.batchStart += query.batchLength;
    } else if (std::strcmp(step, "prev") == 0) {
      // Never goes below 0: with a page length of 25, start 50 goes to 25, and start 10 goes to 0.
      query.batchStart = query.batchStart > query.batchLength ? query.batchStart - query.batchLength : 0;
    } else if (std::strcmp(step, "start") == 0) {
      query.batchStart = 0;
    } else if (std::strcmp(step, "end") == 0) {
      // The last page is counted back from the end and so is always full: a total of 60 with 25
      // rows to a page starts at 35, not at 50.
      query.batchStart = total > query.batchLength ? total - query.batchLength : 0;
    } else {
      return false;
    }
    return true;
  }
  if (std::strcmp(act, "fwdto") == 0 || std::strcmp(act, "resend") == 0) {
    const bool forward = act[0] == 'f';
    const char* address = forward ? PostVar(ctx, "addrfwd") : nullptr;
    // A forward needs a valid address before anything is collected; a resend passes null, which
    // marks it as going to the user.
    if (forward && (address == nullptr || !IsValidAddressText(address, false))) return false;
    CSZList selection;
    CollectSelection(ctx, prm, selection);
    owner->ResendOrForward(ctx, selection, address);
    return false;
  }
  if (std::strcmp(act, "query") == 0 && prm != nullptr) {
    // Saved as the form's conditions are, so that the next action keeps them.
    CUserAccount* user = ctx.GetCurrentUser();
    if (StartsWith(prm, "querysubject=")) {
      DecodePostedText(prm + std::strlen("querysubject="), PageCharset(), query.subject);
      // A subject link replaces the free text as well, both here and in the saved fields;
      // otherwise the old text would go on narrowing the new search. A sender link leaves the
      // other conditions in place.
      query.text.AssignCString("");
      SetUserField(user, "aqsubj", query.subject.GetTextOrEmpty());
      SetUserField(user, "aqtext", "");
    } else if (StartsWith(prm, "querysender=")) {
      DecodePostedText(prm + std::strlen("querysender="), PageCharset(), query.sender);
      SetUserField(user, "aqsndr", query.sender.GetTextOrEmpty());
    }
    if (user != nullptr) owner->SaveUser(user, true);
    // The position belonged to the previous result set, so a new condition starts again at the
    // first row.
    query.batchStart = 0;
    return true;
  }
  return false;
}

void CArchiveEmailListComponent::CollectSelection(CWebRequestContext& ctx, const char* prm, CSZList& selection) {
  // Any prm other than "selected" is itself the one reference; a null prm selects nothing.
  if (prm == nullptr || std::strcmp(prm, "selected") != 0) {
    if (prm != nullptr) selection.Add(prm);
    return;
  }
  CHTTPRequest* request = ctx.request;
  for (int32_t index = 0; index < request->GetPostVarCount(); index++) {
    const char* name = request->GetPostVarAt(index);
    // The prefix is compared without regard to case, and boxes with an empty value are passed
    // over, so the selection may end up empty.
    if (name == nullptr || strncasecmp(name, "chk", 3) != 0) continue;
    const char* value = request->GetPostValueAt(index);
    if (value != nullptr && *value != '\0') selection.Add(value);
  }
}

bool CArchiveEmailListComponent::TakePosted(CWebRequestContext& ctx, const char* variable, const char* field,
                                            CUserAccount* user, CStr& value) {
  const char* posted = PostVar(ctx, variable);
  CStr text;
  DecodePostedText(posted, PageCharset(), text);
  // Only a field that was really posted can count as unchanged. One missing from the request is
  // always taken over and reported as a change, even if the condition was empty already.
  if (posted != nullptr && Equals(value, text.GetTextOrEmpty())) return false;
  value.TakeBuffer(text);
  // Saved from value, because TakeBuffer has handed the decoded text over to it.
  SetUserField(user, field, value.GetTextOrEmpty());
  query.batchStart = 0;
  return true;
}

void CArchiveEmailListComponent::ReadSavedText(const char* saved, CStr& out) const {
  const char* text = saved != nullptr ? saved : "";
  // Plain ASCII is well-formed UTF-8 as well, so such texts are copied unchanged whichever way
  // they were saved.
  if (IsWellFormedUtf8(text, static_cast<int32_t>(std::strlen(text)))) {
    out.AssignCString(text);
  } else {
    DecodePostedText(text, PageCharset(), out);
  }
}

const char* CArchiveEmailListComponent::PageCharset() const {
  // The area's: the list reads its saved conditions before the area is set as its own.
  return owner != nullptr ? owner->GetCharsetName() : GetCharsetName();
}

bool CArchiveEmailListComponent::ApplyQueryForm(CWebRequestContext& ctx, CUserAccount* user) {
  SetSizeState(kComponentSizeMax);
  bool changed = false;
  // The |= matters: TakePosted stores and saves as it goes, and a short-circuiting || would skip
  // the remaining fields after the first change.
  changed |= TakePosted(ctx, "querytext", "aqtext", user, query.text);
  changed |= TakePosted(ctx, "querysubject", "aqsubj", user, query.subject);
  changed |= TakePosted(ctx, "queryrcpt", "aqrcpt", user, query.recipient);
  changed |= TakePosted(ctx, "querysender", "aqsndr", user, query.sender);
  const char* enable = PostVar(ctx, "dateEnable");
  if (enable != nullptr && *enable != '\0') {
    SetUserField(user, "aqdtenable", enable);
    static const char* const kStart[3][2] = {{"dateStartDay", "aqdtsday"}, {"dateStartMonth", "aqdtsmon"},
                                             {"dateStartYear", "aqdtsyr"}};
    static const char* const kEnd[3][2] = {{"dateEndDay", "aqdteday"}, {"dateEndMonth", "aqdtemon"},
                                           {"dateEndYear", "aqdteyr"}};
    const char* start[3];
    const char* end[3];
    // Each date part is saved as posted, while query gets the combined times. LoadSavedConditions
    // later rebuilds the same times from these six fields.
    for (int32_t part = 0; part < 3; part++) {
      start[part] = PostVar(ctx, kStart[part][0]);
      SetUserField(user, kStart[part][1], start[part]);
      end[part] = PostVar(ctx, kEnd[part][0]);
      SetUserField(user, kEnd[part][1], end[part]);
    }
    query.dateMin = LocalMidnight(start[0], start[1], start[2]);
    query.dateMax = LocalMidnight(end[0], end[1], end[2]);
    query.dateFlag = 1;
    query.batchStart = 0;
    changed = true;
  } else {
    SetUserField(user, "aqdtenable", "");
    query.dateFlag = 0;
  }
  changed |= TakePosted(ctx, "querysizemin", "aqszmin", user, query.sizeMinKB);
  changed |= TakePosted(ctx, "querysizemax", "aqszmax", user, query.sizeMaxKB);
  if (changed && user != nullptr) owner->SaveUser(user, true);
  return changed;
}

bool CArchiveEmailListComponent::LoadSavedConditions(CUserAccount* user) {
  if (user == nullptr) return false;
  bool changed = false;
  auto take = [&](const char* field, CStr& value) {
    CStr saved;
    ReadSavedText(user->GetField(field), saved);
    // An equal value returns before batchStart is touched, so reloading unchanged texts does not
    // lose the page the user is on.
    if (Equals(value, saved.GetTextOrEmpty())) return;
    value.TakeBuffer(saved);
    query.batchStart = 0;
    changed = true;
  };
  take("aqtext", query.text);
  take("aqsubj", query.subject);
  take("aqrcpt", query.recipient);
  take("aqsndr", query.sender);
  const char* startDay = user->GetField("aqdtsday");
  // Without a saved start day the whole saved range is ignored and the list keeps the one it has.
  // Each end is then replaced only if its year was saved too.
  if (startDay != nullptr && *startDay != '\0') {
    const char* startYear = user->GetField("aqdtsyr");
    if (startYear != nullptr && *startYear != '\0') query.dateMin = LocalMidnight(startDay, user->GetField("aqdtsmon"), startYear);
    const char* endYear = user->GetField("aqdteyr");
    if (endYear != nullptr && *endYear != '\0') {
      query.dateMax = LocalMidnight(user->GetField("aqdteday"), user->GetField("aqdtemon"), endYear);
    }
    changed = true;
  }
  const TimeValue now = ReadSystemClock();
  // Catches a time that was never set as well as the -1 that mktime returns for a date it can't
  // represent. The start then falls back to 365 days before now.
  if (query.dateMin < 1) query.dateMin = now - kArchiveListDefaultRangeSeconds;
  if (query.dateMax < 1) query.dateMax = now;
  const char* enabled = user->GetField("aqdtenable");
  if (enabled != nullptr && *enabled != '\0') {
    query.dateFlag = 1;
    query.batchStart = 0;
  } else {
    query.dateFlag = 0;
  }
  take("aqszmin", query.sizeMinKB);
  take("aqszmax", query.sizeMaxKB);
  return changed;
}

// --- Rendering --------------------------------------------------------------------------------

CXMLNode* CArchiveEmailListComponent::ReadResults(const CStr& reply, CXMLDocument& document, CStr& failure) {
  CStr error;
  if (document.Parse(reply.GetLength(), reply.GetTextOrEmpty(), &error) != 0 || document.root == nullptr) {
    if (CLogFile* log = owner->GetAreaLog()) {
      log->Printf(kLogKindWarning, kLogLevelGeneral, "Errorparsing XML response from Kvora Archvie Store '%s'",
                  error.GetTextOrEmpty());
    }
    CStr path(owner->GetTempFolder());
    path.Append(kArchiveInvalidReplyFile);
    // Keeps the unreadable reply in the area's temp folder for inspection; the "wb" mode makes
    // each such reply replace the one before.
    WriteFileData(path.GetTextOrEmpty(), reply.GetLength(), reply.GetTextOrEmpty(), "wb", 1, 0);
    return nullptr;
  }
  ReadSearchFailure(*document.root, failure);
  if (failure.GetLength() > 0) return nullptr;
  // The results element may be the root itself or lie deeper inside a wrapping element; both forms
  // are accepted.
  CXMLNode* results = document.root->IsNamed(kArchiveResultsTag)
                          ? document.root.get()
                          : document.root->FindChild(kArchiveResultsTag, CXMLNode::kFromFirstChild, CXMLNode::kSearchDepth);
  if (results == nullptr) return nullptr;
  total = results->GetAttributeInt("total");
  // "number" stands in when the reply gives no total or a total of 0. If both are 0 the function
  // returns null, and the page shows its "no results" text.
  if (total == 0) total = results->GetAttributeInt("number");
  for (CXMLNode* row = results->FindChild(kArchiveResultTag); row != nullptr;
       row = results->FindChild(kArchiveResultTag, row->NextSibling())) {
    // Done before any row is written, so every reference that the page is about to show is already
    // known to IsReferenceAllowed.
    AllowReference(row->GetAttribute(kArchiveAttrRef));
  }
  return total != 0 ? results : nullptr;
}

bool CArchiveEmailListComponent::WantsSearch() {
  if (GetSizeState() == kComponentSizeMin) return false;
  CStr* conditions[] = {&query.text, &query.subject, &query.recipient, &query.sender, &query.sizeMinKB,
                        &query.sizeMaxKB};
  bool anyCondition = query.dateFlag != 0;
  for (CStr* condition : conditions) {
    // Trims the condition itself, not a copy, so a text of blanks alone counts as unset and the
    // form shows the trimmed text. The loop doesn't stop at the first hit, because all six need
    // trimming.
    condition->TrimAny(kBlanks);
    if (condition->GetLength() > 0) anyCondition = true;
  }
  return anyCondition;
}

bool CArchiveEmailListComponent::RenderBody(CWebRequestContext& ctx, CStr& out) {
  if (GetSizeState() == kComponentSizeMin) return true;
  // The reply serves this rendering alone; the document may point into it. Its text
  // stays UTF-8, as kovra sends it: the rows go into the page's charset as they are
  // written.
  CStr reply;
  reply.TakeBuffer(searchReply);
  CStr failure;
  failure.TakeBuffer(searchFailure);
  // Declared after reply so that it is destroyed first, while the text it may point into still
  // exists.
  CXMLDocument document(1);
  CXMLNode* results = nullptr;
  total = 0;
  if (!WantsSearch()) {
    // With no condition set nothing was asked for, so a failure left from an earlier search must
    // not be shown.
    failure.Empty();
  } else if (failure.GetLength() == 0 && reply.GetLength() > 0) {
    results = ReadResults(reply, document, failure);
  }
  CTemplate* page = GetTemplate();
  if (page == nullptr) return true;
  page->ReloadIfChanged();
  // The template is a row of pieces, each a stretch of literal text followed by one tag; writing
  // both in turn keeps the page in template order.
  for (int32_t index = 0; index < page->GetPieceCount(); index++) {
    page->WriteLiteralPart(index, out);
    WriteToken(ctx, *page, index, results, failure, out);
  }
  return true;
}

// Tags are tried by prefix, from the list's own to the general ones. An unknown tag that begins
// with the query prefix writes nothing and never reaches the button or request tags at the end.
void CArchiveEmailListComponent::WriteToken(CWebRequestContext& ctx, CTemplate& page, int32_t index,
                                            CXMLNode* results, const CStr& failure, CStr& out) {
  const char* token = page.GetTagName(index);
  if (StartsWith(token, kQueryTagPrefix)) {
    const char* rest = token + kQueryTagPrefixLength;
    if (StartsWith(rest, "NORESULTS")) {
      if (results == nullptr) WriteNoResults(page, index, failure, out);
    } else if (StartsWith(rest, "RESULTS")) {
      std::unique_ptr<CSZList> options = page.GetTokenOptions(index, 1, nullptr);
      if (results == nullptr || options == nullptr) return;
      // The rows are written in UTF-8 (the row template's own text read in the page's
      // charset first) and go into the page's charset at once, what it lacks as
      // character references.
      ConvertEachToUtf8(*options, GetCharsetName());
      CStr rows;
      int32_t row = 0;
      for (CXMLNode* result = results->FindChild(kArchiveResultTag); result != nullptr;
           result = results->FindChild(kArchiveResultTag, result->NextSibling())) {
        // The row writer escapes every value, so a subject keeps its double quotes.
        page.RenderRowOptions(row++, *options, result, rows, nullptr);
      }
      ConvertToPageCharset(rows, kUtf8, GetCharsetName());
      out.AppendCStr(rows);
    } else if (StartsWith(rest, "HEADINGS")) {
      WriteHeadings(page, index, out);
    } else if (StartsWith(rest, "TEXT")) {
      AppendHtmlInPageCharset(query.text.GetTextOrEmpty(), GetCharsetName(), out);
    } else if (StartsWith(rest, "SUBJECT")) {
      AppendHtmlInPageCharset(query.subject.GetTextOrEmpty(), GetCharsetName(), out);
    } else if (StartsWith(rest, "RCPT")) {
      AppendHtmlInPageCharset(query.recipient.GetTextOrEmpty(), GetCharsetName(), out);
    } else if (StartsWith(rest, "SENDER")) {
      AppendHtmlInPageCharset(query.sender.GetTextOrEmpty(), GetCharsetName(), out);
    } else if (StartsWith(rest, "SIZEMIN")) {
      AppendHtmlInPageCharset(query.sizeMinKB.GetTextOrEmpty(), GetCharsetName(), out);
    } else if (StartsWith(rest, "SIZEMAX")) {
      AppendHtmlInPageCharset(query.sizeMaxKB.GetTextOrEmpty(), GetCharsetName(), out);
    }
    return;
  }
  if (StartsWith(token, "QZV_DATE_PICKERMIN") || StartsWith(token, "QZV_DATE_PICKERMAX")) {
    const time_t moment = static_cast<time_t>(token[17] == 'I' ? query.dateMin : query.dateMax);
    struct tm local {};
    localtime_r(&moment, &local);
    WriteDatePickerTable(GetKey(), local.tm_mday, local.tm_mon + 1, local.tm_year + 1900, &page, index, out,
                         UsesInlineScripts());
    return;
  }
  if (StartsWith(token, "QZV_EMAIL_LIST_CONTROLS")) {
    if (GetSizeState() == kComponentSizeMin || total == 0) return;
    std::unique_ptr<CSZList> texts = page.GetTokenOptions(index, -1, nullptr);
    // A total equal to the page length may only be the count of this page's rows, so it is passed
    // on as unknown (-1) with a following page assumed. Otherwise the sum decides: with 60 results
    // and 25 to a page, start 25 has more (50 < 60) and start 50 has none.
    if (total == query.batchLength) {
      WriteBatchNav(query.batchStart, query.batchLength, -1, true, texts.get(), out);
    } else {
      WriteBatchNav(query.batchStart, query.batchLength, total, query.batchStart + query.batchLength < total, texts.get(), out);
    }
    return;
  }
  if (StartsWith(token, "QVZ_ARCHIVE_QUERY_DATE_ENABLED")) {
    std::unique_ptr<CSZList> options = page.GetTokenOptions(index, 1, nullptr);
    if (query.dateFlag != 0 && options != nullptr) out.Append(options->GetAt(0));
    return;
  }
  if (StartsWith(token, "QZV_SAVELINKJS")) {
    BuildDirectURL(ctx, "save", "", out, false);
    return;
  }
  if (ResolveButtonTag(index, &page, out)) return;
  int32_t tokenIndex = index;
  ResolveRequestTags(ctx, token, &page, &tokenIndex, out);
}

void CArchiveEmailListComponent::WriteNoResults(CTemplate& page, int32_t index, const CStr& failure,
                                                CStr& out) const {
  std::unique_ptr<CSZList> options = page.GetTokenOptions(index, 1, nullptr);
  if (failure.GetLength() == 0) {
    if (options != nullptr) out.Append(options->GetAt(0));
    return;
  }
  // The template's own wording needs both halves, so with one or two options the built-in texts
  // surround the detail. The detail is escaped; the template's texts are written as they stand.
  const bool ownTexts = options != nullptr && options->GetCount() >= 3;
  out.Append(ownTexts ? options->GetAt(1) : kSearchFailedStart);
  AppendHtmlInPageCharset(failure.GetTextOrEmpty(), GetCharsetName(), out);
  out.Append(ownTexts ? options->GetAt(2) : kSearchFailedEnd);
}

void CArchiveEmailListComponent::WriteHeadings(CTemplate& page, int32_t index, CStr& out) const {
  std::unique_ptr<CSZList> options = page.GetTokenOptions(index, -1, nullptr);
  if (options == nullptr) return;
  for (int32_t at = 0; at < options->GetCount(); at++) {
    const char* option = options->GetAt(at);
    const char* sortMark = option != nullptr ? std::strstr(option, "SORT") : nullptr;
    // A sortable heading takes four options in a row: the mark with its field, the title, the
    // caption and the CSS class. "SORTdate" gives the field "date". An option without the mark, or
    // with fewer than three after it, is written as plain text.
    if (sortMark == nullptr || at + 3 >= options->GetCount()) {
      out.Append(option);
      continue;
    }
    WriteSortHeading(sortMark + 4, options->GetAt(at + 2), options->GetAt(at + 1), "querysort", options->GetAt(at + 3),
                     out);
    // Together with the loop's own step this moves on by four, past the whole group.
    at += 3;
  }
}

void CArchiveEmailListComponent::WriteSortHeading(const char* field, const char* caption, const char* title,
                                                  const char* action, const char* cssClass, CStr& out) const {
  out.Append("<div class=\"");
  AppendHtmlValue(cssClass, out);
  out.Append("\">");
  WriteActionLink(caption, action, field, out, title, "archivequerylstsortheading", false);
  // The arrow follows the link, whose text is escaped.
  if (Equals(query.sort, field)) {
    out.Append(kSortUp);
  } else if (query.sort.GetTextOrEmpty()[0] == '-' && std::strcmp(query.sort.GetTextOrEmpty() + 1, field) == 0) {
    out.Append(kSortDown);
  }
  out.Append("</div>");
}

// Leaves the sending to the area, which gets the reference as the request gave it, or null when
// there is no request.
bool CArchiveEmailListComponent::HandleDirectRequest(CWebRequestContext& ctx, CSendBuffer& response) {
  const char* reference = ctx.request != nullptr ? ctx.request->GetQueryVar(3, "ref", true) : nullptr;
  return owner->SendArchivedEmailDownload(ctx, downloadPrefix, reference, response);
}
