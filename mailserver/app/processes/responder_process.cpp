// CResponderProcess: configuration, the per-recipient decisions, the history of who was
// answered when, and the response e-mails.
#include "mailserver/app/processes/responder_process.h"

#include <strings.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "mailserver/app/process_domain_list.h"
#include "mailserver/app/processes/inline_content_type.h"
#include "shared/app/config/config.h"
#include "shared/base/files/atomic_file_writer.h"
#include "shared/base/files/whole_files.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/streams/memory_stream.h"
#include "shared/base/strings/escapes.h"
#include "shared/base/strings/utf8_text.h"
#include "shared/base/time/cached_clock.h"
#include "shared/base/time/date_parse.h"
#include "shared/base/tokens/token_table.h"
#include "shared/email/charsets/charset_label_text.h"
#include "shared/email/headers/encoded_words.h"
#include "shared/email/message/email.h"
#include "shared/email/mime/mime_entity.h"
#include "shared/storage/logs/log_file.h"
#include "shared/stores/email_store.h"
#include "shared/users/user.h"
#include "shared/users/user_database.h"
#include "shared/web/interface/form_text_charset.h"
#include "shared/web/webui/web_ui_server.h"
#include "shared/web/webui/web_ui_user_page_area.h"

namespace {

// Answers incoming e-mails for local users and for configured addresses, and decides whether the
// original is still delivered. Process lets system and automatic mail through untouched, then
// offers each recipient to the user responder and, if that one does not take it, to the system
// responder. Both ask ShouldRespond, which limits the answers per sender and responder address
// through the history table, and both build the reply in SendResponse. Configure loads the history
// and builds the responder index that these steps read; later Configure calls and Stop write the
// history to its file.
constexpr TimeValue kSecondsPerHour = 3600;
constexpr TimeValue kSecondsPerDay = 86400;
// The code page of texts written into the settings by hand, when they are not UTF-8.
constexpr char kSettingsCodePage[] = "windows-1252";

const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }

// Tries the word at each position of the text. strncasecmp stops at the terminating zero, so a
// word longer than the rest of the text simply does not match.
bool ContainsNoCaseText(const char* text, const char* word) {
  if (text == nullptr) return false;
  const size_t length = strlen(word);
  for (; *text != 0; text++) {
    if (strncasecmp(text, word, length) == 0) return true;
  }
  return false;
}

// The envelope sender, else the From address; null without either.
const char* ReplyAddress(CEmail& email) {
  // ShouldRespond builds its history key from this address and SendResponse mails to it. Both must
  // keep using the same choice, or the history would record someone other than the person
  // answered.
  const char* sender = email.GetSenderAddress();
  if (sender != nullptr && *sender != 0) return sender;
  CEmailAddress* from = email.GetFrom();
  const char* address = from != nullptr ? from->GetAddress() : nullptr;
  return address != nullptr && *address != 0 ? address : nullptr;
}

// Time 0 stands for "no date" here, as it does in the date window of the user responder.
void SetDateOrUnspecified(CStr& out, TimeValue time) {
  if (time == 0) {
    out.AssignCString("<unspecified>");
    return;
  }
  out.SetDate(time, true);
}

// Replaces "$name$" and "<name>" by the value, escaped for HTML when asked: the subject
// and the addresses come from the sender.
void ReplacePlaceholder(CStr& text, const char* name, const char* value, bool html) {
  // Declared outside the if because value may point into it until the last replacement below.
  CStr escaped;
  if (html) {
    escaped.AppendEscaped(static_cast<int32_t>(strlen(value)), value, kHtmlTextEscape);
    value = escaped.GetTextOrEmpty();
  }
  CStr dollar;
  dollar.AppendFormat("$%s$", name);
  CStr angle;
  angle.AppendFormat("<%s>", name);
  text.ReplaceAll(dollar.GetTextOrEmpty(), value);
  text.ReplaceAll(angle.GetTextOrEmpty(), value);
}

// A response text as UTF-8: the users' texts are UTF-8 already; a text of the settings
// that is not is read in the code page they were written in.
CStr TextAsUtf8(const CStr& text) {
  // Returned unchanged in two cases: when the text is well-formed UTF-8 already, and when the
  // conversion from the code page fails.
  if (IsWellFormedUtf8(text.GetTextOrEmpty(), text.GetLength())) return text;
  std::string utf8;
  if (!LabelledTextToUtf8(text.GetTextOrEmpty(), text.GetLength(), kSettingsCodePage, utf8)) return text;
  return CStr(static_cast<int32_t>(utf8.size()), utf8.data());
}

// One text part of a response: ASCII goes as it is; anything beyond as quoted-printable
// UTF-8 that names its charset, so every reader gets the characters that were typed.
void AppendTextPart(const char* type, const CStr& text, CStr& out) {
  // Both branches end the part's headers with the blank line and add no line break after the body.
  // In a multipart message the caller adds that break before the next boundary.
  if (!NeedsEncodedWords(text.GetTextOrEmpty())) {
    out.AppendFormat("Content-Type: %s\r\nContent-Transfer-Encoding: 7bit\r\n\r\n", type);
    out.AppendCStr(text);
    return;
  }
  out.AppendFormat("Content-Type: %s; charset=UTF-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n",
                   type);
  // The encoding works in place, so it is done on a copy and the caller's text stays readable.
  CStr encoded(text);
  encoded.QuotedPrintableEncode();
  out.AppendCStr(encoded);
}

}  // namespace

CResponderProcess::CResponderProcess() : CEmailProcess(kResponderDisplayName, kResponderKeyName), clock(ReadSystemClock) {
  directPath = 1;
}

CResponderProcess::~CResponderProcess() = default;

int32_t CResponderProcess::Configure(CConfig& configuration, CXMLNode* schemaRoot, const char* /*section*/) {
  // The section argument is ignored; the base class and the log are both configured under the
  // responder's own key name.
  const int32_t result = CEmailProcess::Configure(configuration, schemaRoot, kResponderKeyName);
  ConfigureLog(configuration, schemaRoot, kResponderKeyName);
  configuration.GetBool(schemaRoot, "responder:defaultsendtorecipient", defaultSendToRecipient, nullptr, -1, -1);
  configuration.GetBool(schemaRoot, "responder:userrespondersenable", userRespondersEnabled, nullptr, -1, -1);
  // The page is registered at most once, however often Configure runs, and only if a web interface
  // is set and user responders are enabled at that time.
  if (webInterface != nullptr && userRespondersEnabled != 0 && userRespondersPage == nullptr) {
    userRespondersPage = webInterface->RegisterArea(std::make_unique<CWebUIUserPageArea>(
        webInterface, kUserRespondersAreaName, kUserRespondersTemplate,
        std::initializer_list<const char*>{"respond", "respondsubj", "respondtext", "respondstart", "respondend",
                                           "responddate"},
        GetLog()));
  }
  configuration.GetBool(schemaRoot, "responder:defaultsendresponse", defaultSendResponse, nullptr, -1, -1);
  CStr plain;
  CStr html;
  configuration.GetString(schemaRoot, "responder:defaultresponse", plain, nullptr, -1, -1);
  configuration.GetString(schemaRoot, "responder:defaultresponsehtml", html, nullptr, -1, -1);
  // Starting from a fresh object keeps texts of the previous configuration from surviving when a
  // setting has since been removed.
  defaultResponse = CResponseText();
  defaultResponse.SetTexts(plain.GetLength() > 0 ? plain.GetTextOrEmpty() : nullptr,
                           html.GetLength() > 0 ? html.GetTextOrEmpty() : nullptr, kResponseLineWidth);
  configuration.GetString(schemaRoot, "responder:defaultresponsesubject", defaultResponse.subject, nullptr, -1, -1);
  // Must be read before the history is handled below, because WriteHistory derives its age limit
  // from the period.
  configuration.GetLong(schemaRoot, "responder:defaultresponseperiod", responsePeriod, nullptr, -1, -1);
  // A history in memory means this is a reconfiguration. The table is then newer than the file, so
  // it is written out; loading instead would lose the answers given since the last write.
  if (history != nullptr) {
    WriteHistory();
  } else {
    LoadHistory();
  }
  configuration.GetBool(schemaRoot, "responder:defaultreroute", defaultReroute, nullptr, -1, -1);
  configuration.GetString(schemaRoot, "responder:defaultdestination", defaultDestination, nullptr, -1, -1);
  defaultDestination.Trim();
  // The old responders are destroyed here. The pointer stays null when the settings define no
  // responder, and the other methods test for that.
  responderIndex.reset();
  for (int32_t index = 0;; index++) {
    auto responder = std::make_unique<CResponderDefinition>();
    if (responder->Configure(index, configuration, schemaRoot) != 1) break;
    // The rules get the local domains before the responder is moved into the index.
    for (auto& rule : responder->rules) rule->SetLocalDomains(GetLocalDomains());
    if (responderIndex == nullptr) responderIndex = std::make_unique<CResponderIndex>();
    responderIndex->Add(std::move(responder));
  }
  return result;
}

void CResponderProcess::LoadHistory() {
  // The table is created even if the file is missing or empty. Every sender then counts as new,
  // and the next Configure call sees that loading has been done.
  history = std::make_unique<CTokenTable>(kResponderHistoryBuckets);
  std::unique_ptr<CStr> text = ReadFileToStr(historyPath.c_str(), nullptr, nullptr, "rb");
  if (text != nullptr && text->GetLength() > 0) history->LoadFromText(std::move(text), false, -1, -1);
}

bool CResponderProcess::WriteHistory() {
  if (history == nullptr) return false;
  const TimeValue hour = Now() / kSecondsPerHour;
  // Entries older than two periods are of no use to ShouldRespond and are left out. With a period
  // of 24 at hour 490906 the limit is hour 490858, before masking. A limit that is not positive is
  // passed as -1.
  const TimeValue oldest = hour - 2 * static_cast<TimeValue>(responsePeriod);
  CStr text;
  history->WriteText(text, oldest > 0 ? static_cast<int32_t>(oldest & CTokenEntry::kCountMask) : -1, true);
  // An empty history leaves the file as it is: nothing in it is younger than two periods
  // either, and loading it costs nothing.
  if (text.GetLength() == 0) return true;
  return WriteFileAtomically(historyPath.c_str(), text.GetData(), static_cast<size_t>(text.GetLength()));
}

// Saves the answers given since the last reconfiguration, the other occasion on which the history
// is written.
void CResponderProcess::Stop() { WriteHistory(); }

void CResponderProcess::RegisterDestinations(CLocalDestinationIndex& index) {
  if (responderIndex == nullptr) return;
  for (int32_t i = 0; i < responderIndex->GetCount(); i++) {
    CResponderDefinition* responder = responderIndex->GetResponder(i);
    // Only enabled responders are registered as destinations, each under its key.
    if (responder->enabled != 0) index.Add(responder->GetKey(), kDestinationResponder);
  }
}

// The first test that applies supplies the reason, which completes the log line in Process. Null
// means the e-mail may be answered.
const char* CResponderProcess::DetectAutomatic(CEmail& email) {
  if (email.IsBounce(1) != 0) return "non delivery report";
  if (email.IsAutoGeneratedMail(7)) return "automatic response";
  if (email.IsAutoSubmittedGenerated()) return "automatically generated";
  if (email.IsAutoReplySubject() != 0) return "out of office response";
  return nullptr;
}

void CResponderProcess::RemoveRecipient(CEmail& email, int32_t& index) {
  // Copied first, because the address is taken out of the e-mail while it is still needed as the
  // argument.
  const CStr address(email.GetRecipient(index));
  email.RemoveAddressEverywhere(address.GetTextOrEmpty());
  // The next recipient moves into the freed position. Stepping back lets the loop in Process reach
  // it: after removing index 2 the index is 1, and the loop's increment makes it 2 again.
  index--;
}

// Takes the e-mail and returns it for further processing, or returns null after deleting it. The
// caller must go on with the returned pointer only.
CEmail* CResponderProcess::Process(CEmailStore* store, CEmail* email) {
  if (email == nullptr) return email;
  const char* systemType = email->GetProperty("systype");
  if (systemType != nullptr && *systemType != 0) return email;
  if (responderIndex == nullptr && (userRespondersEnabled == 0 || userDatabase == nullptr)) return email;
  CLogFile* log = GetLog();
  // Automatic mail is excluded before any recipient is looked at, so that two automatic systems do
  // not keep answering each other.
  if (const char* reason = DetectAutomatic(*email)) {
    if (log != nullptr) {
      log->Printf(kLogKindMessage, kLogLevelDebug, "Email '%s' not responded to, detected as %s",
                  email->GetDecodedSubject(), reason);
    }
    return email;
  }
  CSZList reroutes;
  bool applied = false;
  for (int32_t index = 0; index < email->GetRecipientCount(); index++) {
    // A nonzero result means the user's settings have decided this recipient, even if no response
    // was sent. The system responder is then skipped.
    if (ApplyUserResponder(store, *email, index, applied) != 0) continue;
    ApplySystemResponder(store, *email, index, applied, reroutes);
  }
  if (!applied) return email;
  // Reroute destinations are added only after the loop. Added earlier, they would raise the
  // recipient count and be offered to the responders themselves.
  for (int32_t i = 0; i < reroutes.GetCount(); i++) email->AddRecipient(reroutes.GetAt(i));
  if (reroutes.GetCount() > 0) email->SetModified(1);
  if (email->GetRecipientCount() > 0) return email;
  if (log != nullptr) {
    log->Printf(kLogKindWarning, kLogLevelDebug,
                "Email '%s' responded to and no further delivery configured, deleted", email->GetDecodedSubject());
  }
  // The store still needs the object to remove its entry, so the memory is released after the
  // store's Delete.
  if (store != nullptr) store->Delete(email);
  delete email;
  return nullptr;
}

// Returns 0 when the recipient is not a local user with an active responder, which leaves it to
// the system responder. Every other outcome returns 1, and applied is set only when the response
// step is reached.
int32_t CResponderProcess::ApplyUserResponder(CEmailStore* store, CEmail& email, int32_t& index, bool& applied) {
  if (userRespondersEnabled == 0 || userDatabase == nullptr) return 0;
  const CStr recipient(email.GetRecipient(index));
  const char* at = strrchr(recipient.GetTextOrEmpty(), '@');
  CProcessDomainList* domains = GetLocalDomains();
  // Foreign addresses and those without "@" are turned away here, before the user database is
  // searched.
  if (at == nullptr || domains == nullptr || domains->IsLocalDomain(at + 1) == 0) return 0;
  std::unique_ptr<CUser> user;
  if (userDatabase->FindUserByAlias(recipient.GetTextOrEmpty(), user, true, false, 0) != 0 || user == nullptr) {
    return 0;
  }
  const CStr respond(user->GetField("respond"));
  // Only the beginning of the field is compared, with case. "RespondDeliver" passes and, through
  // the "Deliver" test at the end, also keeps the recipient.
  if (strncmp(respond.GetTextOrEmpty(), "Respond", 7) != 0) return 0;
  CResponseText response;
  response.CopyFrom(defaultResponse);
  // The fields hold what the responder page's form posted (its charset, and references
  // for what it lacks); the response is made of the characters the user typed.
  const char* pageCharset = userRespondersPage != nullptr ? userRespondersPage->GetCharsetName() : "";
  CStr text;
  DecodePostedText(user->GetField("respondtext"), pageCharset, text);
  // Without a text of the user's own the default response copied above stays in place.
  if (text.GetLength() > 0) response.SetTexts(text.GetTextOrEmpty(), nullptr, kResponseLineWidth);
  DecodePostedText(user->GetField("respondsubj"), pageCharset, response.subject);
  // The web page stores a field with quotes or line breaks quoted; the text is unquoted
  // when the response is built, the subject here.
  response.subject.UnquoteUnescape();
  TimeValue start = ParseDateTime(user->GetField("respondstart"));
  TimeValue end = ParseDateTime(user->GetField("respondend"));
  // Dates given in reverse order are exchanged. An end of 0 is an open end and must not be swapped
  // with the start.
  if (end != 0 && end < start) std::swap(start, end);
  // Equal dates mean one whole day: start and end both 1767225600 give an end of 1767312000.
  if (end == start && start != 0) end = start + kSecondsPerDay;
  const TimeValue now = Now();
  // The window applies only when "responddate" is set, and a date of 0 leaves its side open.
  // Outside the window the e-mail is delivered as usual, with no response.
  if (user->GetFieldBool("responddate") && ((start != 0 && now < start) || (end != 0 && now > end))) return 1;
  // Comes after the window test because a positive answer is recorded in the history at once.
  if (ShouldRespond(email, recipient.GetTextOrEmpty()) == 0) return 1;
  applied = true;
  CStr label;
  label.AppendFormat("User Responder '%s'", user->GetName());
  SendResponse(store, email, response, recipient.GetTextOrEmpty(), 0, nullptr, start, end, label.GetTextOrEmpty());
  if (!ContainsNoCaseText(respond.GetTextOrEmpty(), "Deliver")) RemoveRecipient(email, index);
  return 1;
}

// Decides rerouting, response and further delivery for one recipient. The values start from the
// responder's settings and are replaced by those of matching rules. Setting applied means that a
// responder was responsible, not that a response went out.
void CResponderProcess::ApplySystemResponder(CEmailStore* store, CEmail& email, int32_t& index, bool& applied,
                                             CSZList& reroutes) {
  if (responderIndex == nullptr) return;
  const CStr recipient(email.GetRecipient(index));
  CResponderDefinition* responder = responderIndex->Find(recipient.GetTextOrEmpty());
  if (responder == nullptr || responder->enabled == 0) return;
  applied = true;
  int32_t reroute = responder->defaultReroute;
  int32_t sendResponse = responder->sendResponse;
  const char* destination = responder->defaultDestination.GetLength() > 0 ? responder->defaultDestination.GetTextOrEmpty()
                                                                           : defaultDestination.GetTextOrEmpty();
  CResponseText response;
  // The order matters: defaults first, then the responder, then matching rules, so that the more
  // specific source is copied last.
  response.CopyFrom(defaultResponse);
  response.CopyFrom(responder->response);
  TimeValue start = 0;
  TimeValue end = 0;
  bool ruleMatched = false;
  for (const auto& rule : responder->rules) {
    // Match returns 0 for a match. The loop does not stop there, so the last matching rule
    // decides: if rules 0 and 2 match, the reroute flag, send flag, destination and dates are
    // those of rule 2.
    if (rule->Match(&email, nullptr, nullptr) != 0) continue;
    reroute = rule->reroute;
    sendResponse = rule->sendResponse;
    response.CopyFrom(rule->response);
    destination = rule->destination.GetLength() > 0 ? rule->destination.GetTextOrEmpty()
                                                    : responder->defaultDestination.GetTextOrEmpty();
    start = rule->dateRange != nullptr ? rule->dateRange->start : 0;
    end = rule->dateRange != nullptr ? rule->dateRange->end : 0;
    ruleMatched = true;
  }
  // A responder that answers on rules only sends and reroutes nothing here, but its setting for
  // delivery to the recipient still holds.
  if (responder->respondOnRules != 0 && !ruleMatched) {
    if (responder->sendToRecipient == 0) RemoveRecipient(email, index);
    return;
  }
  // ShouldRespond must stay last in this condition. It records the sender as answered, which must
  // not happen when sending is off or there is no text to send.
  if (sendResponse != 0 && response.HasText() && ShouldRespond(email, recipient.GetTextOrEmpty()) != 0) {
    CStr label;
    label.AppendFormat("System Responder '%s'", responder->GetKey());
    SendResponse(store, email, response, recipient.GetTextOrEmpty(), reroute, destination, start, end,
                 label.GetTextOrEmpty());
  }
  if (responder->sendToRecipient == 0) RemoveRecipient(email, index);
  // Several recipients may lead to the same destination; comparing without case adds it to the
  // e-mail once.
  if (reroute != 0 && destination != nullptr && *destination != 0) reroutes.AddUnique(destination, CompareTextNoCase);
}

// Not a plain query: a result of 1 also stores the current hour for this sender and responder
// address. Call it once per intended response, since a second call within the period returns 0.
int32_t CResponderProcess::ShouldRespond(CEmail& email, const char* responderAddress) {
  if (history == nullptr) return 1;
  const char* sender = ReplyAddress(email);
  // Without a reply address there is nobody to answer, so nothing is recorded.
  if (sender == nullptr || responderAddress == nullptr) return 0;
  CStr key;
  key.AppendFormat("%s>%s", sender, responderAddress);
  // Masked like the counts in the table, so that the stored and the current hour can be compared.
  const uint32_t hour = static_cast<uint32_t>(Now() / kSecondsPerHour) & CTokenEntry::kCountMask;
  CTokenEntry* entry = history->Find(key.GetTextOrEmpty());
  if (entry == nullptr) {
    history->AddCount(key.GetTextOrEmpty(), static_cast<int32_t>(hour));
    return 1;
  }
  // The difference must exceed the period. With a period of 24, an answer given in hour 100 blocks
  // hours up to 124, and hour 125 is answered again.
  if (static_cast<long>(hour) - static_cast<long>(entry->GetCount()) > responsePeriod) {
    // The hour changes only when an answer is allowed, so refused e-mails do not prolong the
    // waiting time.
    entry->SetCount(hour);
    return 1;
  }
  if (CLogFile* log = GetLog()) {
    CStr when;
    when.SetDateTime(static_cast<TimeValue>(entry->GetCount()) * kSecondsPerHour, true, false);
    log->Printf(kLogKindMessage, kLogLevelDebug,
                "Email '%s' not responded to, <%s> already sent response to sender <%s> at %s",
                email.GetDecodedSubject(), responderAddress, sender, when.GetTextOrEmpty());
  }
  return 0;
}

void CResponderProcess::ExpandPlaceholders(CStr& text, CEmail& email, const char* recipient, int32_t reroute,
                                           const char* rerouteDestination, TimeValue startDate, TimeValue endDate,
                                           bool html) {
  ReplacePlaceholder(text, "recipient", OrEmpty(recipient), html);
  // Both the flag and a destination are needed, the same condition under which
  // ApplySystemResponder reroutes. Otherwise the text says "another address".
  const bool rerouted = reroute != 0 && rerouteDestination != nullptr && *rerouteDestination != 0;
  ReplacePlaceholder(text, "reroutedestination", rerouted ? rerouteDestination : "another address", html);
  ReplacePlaceholder(text, "subject", email.GetDecodedSubject(), html);
  CStr date;
  // The same string serves three dates in turn, so each must be inserted before the next one is
  // set.
  date.SetDate(email.GetDate(false), true);
  ReplacePlaceholder(text, "date", date.GetTextOrEmpty(), html);
  SetDateOrUnspecified(date, startDate);
  ReplacePlaceholder(text, "startdate", date.GetTextOrEmpty(), html);
  SetDateOrUnspecified(date, endDate);
  ReplacePlaceholder(text, "enddate", date.GetTextOrEmpty(), html);
}

// Builds the whole reply as raw message text, imports it into a new e-mail and hands that on. The
// text is a single plain part, or a multipart/alternative of plain and HTML when there is an HTML
// text.
void CResponderProcess::SendResponse(CEmailStore* store, CEmail& email, const CResponseText& response,
                                     const char* recipient, int32_t reroute, const char* rerouteDestination,
                                     TimeValue startDate, TimeValue endDate, const char* label) {
  CLogFile* log = GetLog();
  const char* address = ReplyAddress(email);
  if (address == nullptr) {
    if (log != nullptr) {
      log->Printf(kLogKindMessage, kLogLevelGeneral, "Email doesn't have sender or from address. Cannot send responder.");
    }
    return;
  }
  // Texts are UTF-8 from here on: the subject and the answered mail's subject in it go
  // out as encoded words, the text parts name their charset.
  CStr subject;
  if (response.subject.GetLength() > 0) {
    subject = TextAsUtf8(response.subject);
    ExpandPlaceholders(subject, email, recipient, reroute, rerouteDestination, startDate, endDate);
  } else {
    subject.AppendFormat("Re: %s", email.GetDecodedSubject());
  }
  // A header line ends at its first line break, whatever the subject held.
  subject.ReplaceAll("\r", " ");
  // Done after the placeholders are filled in, because their values can bring line breaks too.
  subject.ReplaceAll("\n", " ");
  CStr plain = TextAsUtf8(response.plainText);
  // Unquoting comes before the placeholders are filled in, so that backslashes or quotes in the
  // sender's subject are not taken for escapes.
  plain.UnquoteUnescape();
  ExpandPlaceholders(plain, email, recipient, reroute, rerouteDestination, startDate, endDate);

  CStr now;
  now.SetDateTime(Now(), true, true);
  CStr text;
  text.AppendFormat("From: <%s>\r\nTo: <%s>\r\nSubject: ", OrEmpty(recipient), address);
  AppendHeaderWords(subject.GetTextOrEmpty(), text);
  // The header block is left open here. The part added next supplies the content type and the
  // blank line that ends the headers.
  text.AppendFormat("\r\nDate: %s\r\nX-QZV-AutoGenerated: responder\r\nMIME-Version: 1.0\r\n", now.GetTextOrEmpty());
  if (response.htmlText.GetLength() == 0) {
    AppendTextPart("text/plain", plain, text);
  } else {
    CStr html = TextAsUtf8(response.htmlText);
    html.UnquoteUnescape();
    // Values are escaped for HTML in this part only; "<unspecified>" becomes "&lt;unspecified&gt;"
    // and shows as text.
    ExpandPlaceholders(html, email, recipient, reroute, rerouteDestination, startDate, endDate, true);
    CStr outer;
    CStr inner;
    long sequence = 0;
    // A boundary that occurs in a text would cut the message there. Each round takes two new
    // sequence numbers, 0 and 1, then 2 and 3, until neither boundary is found in either text.
    do {
      FormatMimeBoundary(outer, sequence++);
      FormatMimeBoundary(inner, sequence++);
    } while (strstr(plain.GetTextOrEmpty(), outer.GetTextOrEmpty()) != nullptr ||
             strstr(html.GetTextOrEmpty(), outer.GetTextOrEmpty()) != nullptr ||
             strstr(plain.GetTextOrEmpty(), inner.GetTextOrEmpty()) != nullptr ||
             strstr(html.GetTextOrEmpty(), inner.GetTextOrEmpty()) != nullptr);
    // The boundary goes on a line of its own: beside the type it passes 78 columns.
    text.AppendFormat("Content-Type: multipart/alternative;\r\n\tboundary=\"%s\"\r\n\r\n", outer.GetTextOrEmpty());
    text.AppendFormat("--%s\r\n", outer.GetTextOrEmpty());
    // The plain part stands first because readers prefer the last alternative they can show.
    AppendTextPart("text/plain", plain, text);
    text.Append("\r\n");
    std::vector<std::pair<const CTemplateInlineItem*, const char*>> images;
    for (const CTemplateInlineItem& item : response.GetInlineItems()) {
      // Items without a known type of their own are left out. If none remain, the HTML part needs
      // no multipart/related around it.
      if (const char* type = InlineContentType(item.name.GetTextOrEmpty())) images.emplace_back(&item, type);
    }
    if (images.empty()) {
      text.AppendFormat("--%s\r\n", outer.GetTextOrEmpty());
      AppendTextPart("text/html", html, text);
      text.Append("\r\n");
    } else {
      // The HTML and its images share the inner boundary, so together they form one alternative to
      // the plain text.
      text.AppendFormat("--%s\r\nContent-Type: multipart/related;\r\n\tboundary=\"%s\"\r\n\r\n", outer.GetTextOrEmpty(),
                        inner.GetTextOrEmpty());
      text.AppendFormat("--%s\r\n", inner.GetTextOrEmpty());
      AppendTextPart("text/html", html, text);
      text.Append("\r\n");
      for (const auto& [item, type] : images) {
        // The template keeps its images in base64 already; decoding and encoding again
        // gives the part its line breaks.
        CStr encoded(item->bytes);
        encoded.FromBase64();
        encoded.ToBase64(true);
        // The item's name doubles as the Content-ID, so HTML that refers to "cid:" and this name
        // finds the image.
        text.AppendFormat("--%s\r\nContent-Type: %s; name=\"%s\"\r\nContent-Transfer-Encoding: base64\r\n"
                          "Content-ID: <%s>\r\nContent-Disposition: inline; filename=\"%s\"\r\n\r\n",
                          inner.GetTextOrEmpty(), type, item->name.GetTextOrEmpty(), item->name.GetTextOrEmpty(),
                          item->name.GetTextOrEmpty());
        text.Append(encoded.GetTextOrEmpty());
        text.Append("\r\n");
      }
      // The inner multipart is closed before the outer one, whose end follows below.
      text.AppendFormat("--%s--\r\n", inner.GetTextOrEmpty());
    }
    text.AppendFormat("--%s--\r\n", outer.GetTextOrEmpty());
  }

  auto stream = std::make_unique<CMemoryStream>();
  stream->Write(text.GetLength(), text.GetData());
  // Rewound so that the import reads from the first byte.
  stream->Rewind();
  auto reply = std::make_unique<CEmail>();
  if (!reply->ImportRawMessage(0, text.GetLength(), std::move(stream))) return;
  reply->MarkAutoReplied();
  // The null envelope sender: no bounce ever comes back to a responder.
  reply->SetSender("");
  // The reply goes to the reply address alone, whatever recipients the import may have set.
  reply->ClearRecipients();
  reply->AddRecipient(address);
  reply->SetModified(1);
  if (log != nullptr) {
    // The detailed line appears only when debug messages pass the log's filter, though both
    // variants are logged at the general level.
    if (log->Passes(kLogKindMessage, kLogLevelDebug)) {
      log->Printf(kLogKindMessage, kLogLevelGeneral, "Sending responder for recipient '%s' to '%s' (%s matched)",
                  OrEmpty(recipient), address, OrEmpty(label));
    } else {
      log->Printf(kLogKindMessage, kLogLevelGeneral, "Sending responder to '%s'", address);
    }
  }
  // A nonzero result means the store did not take the reply, which is then destroyed here.
  // Otherwise HandDirect receives ownership, also when there is no store.
  if (store != nullptr && store->AddEmail(reply.get()) != 0) return;
  HandDirect(store, std::move(reply));
}
