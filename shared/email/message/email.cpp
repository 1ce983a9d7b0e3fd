// CEmail: identity, envelope and named properties. See email.h.
#include "shared/email/message/email.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "shared/base/time/date_parse.h"
#include "shared/email/headers/header_words.h"

namespace {

// A header value from behind its colon: leading blanks, TAB, CR and LF skipped, the
// line break at its end dropped.
CStr HeaderValueText(const char* value) {
  CStr text;
  if (value == nullptr) return text;
  // The blanks skipped here can include a fold, so a value that starts on a continuation line is
  // still found. For " Hi\r\n" one byte is skipped, four remain, and the loop below cuts them to
  // "Hi". Line breaks inside the value stay.
  value += std::strspn(value, " \t\r\n");
  size_t length = std::strlen(value);
  while (length > 0 && (value[length - 1] == '\r' || value[length - 1] == '\n')) --length;
  text.SetBytes(static_cast<int32_t>(length), value);
  return text;
}

// The string becomes a copy of text (empty for null).
void Assign(CStr& out, const char* text) {
  // The old text goes before the new one is read, so text must not point into out.
  out.Empty();
  if (text != nullptr) out.Append(text);
}

// The charset the sender wrote the body in: the top entity's, else that of the first part
// (depth first) that names one. Raw 8-bit header text is most likely in it too.
const char* FirstNamedCharset(CMimeEntity* entity) {
  if (entity == nullptr) return nullptr;
  // An empty charset counts as none, so the search goes on into the parts.
  const char* charset = entity->GetCharset();
  if (charset != nullptr && *charset != 0) return charset;
  for (int32_t i = 0; i < entity->GetSubPartCount(); i++) {
    // The recursion finishes one part's whole subtree before it looks at the next sibling; a null
    // part ends at the check on top.
    if (const char* found = FirstNamedCharset(entity->GetSubPartAt(i))) return found;
  }
  return nullptr;
}

}  // namespace

void ReplaceIdCharacters(CStr& id) {
  static const char kReplaced[] = "@:!<>/\\|\xa3\"$%^&*()}{][;'~#,.?";
  for (int32_t i = 0; i < id.GetLength(); ++i) {
    // Unsigned matters for the range test below: as a signed char, a byte from 0x80 up would be
    // negative, compare below 0x20 and be replaced. As it is, 0xA3 is the one high byte that
    // changes. The length stays the same: "a.b@c" becomes "a_b_c".
    const unsigned char c = static_cast<unsigned char>(id.GetData()[i]);
    // Control bytes too: the envelope cannot hold them, so the identifier would change
    // when its record is read back.
    if (c < 0x20 || c == 0x7F || std::strchr(kReplaced, c) != nullptr) id.GetData()[i] = '_';
  }
}

CEmail::CEmail() { SetRawContent(0); }

CEmail::~CEmail() {
  // The MIME tree reads through the stream: it goes first, the stream after it.
  DeleteSubParts();
  SetStream(nullptr);
}

void CEmail::SetId(const char* text) {
  SetModified(1);
  Assign(id, text);
}

int32_t CEmail::GetMessageSize() const {
  const CFileTextSpan* raw = GetRawSource();
  return raw != nullptr ? raw->GetLength() : 0;
}

void CEmail::SetSender(const char* text) {
  SetModified(1);
  // The address object is made once and parsed into again, so a pointer from GetSender survives
  // later calls of this method.
  if (!sender) sender = std::make_unique<CEmailAddress>();
  sender->Parse(text, nullptr);
}

const char* CEmail::GetSenderAddress(bool unwrap) {
  return sender ? sender->GetAddress(unwrap) : nullptr;
}

const char* CEmail::GetSenderDomain() { return sender ? sender->GetDomain() : nullptr; }

void CEmail::SetHeloAndTime(const char* text, int64_t time) {
  SetModified(1);
  Assign(helo, text);
  receiveDate = time != 0 ? time : static_cast<int64_t>(std::time(nullptr));
}

void CEmail::SetClientIp(const char* text) { Assign(clientIp, text); }

// Adding and removing recipients here leaves the modified flag alone, unlike SetSender and
// SetProperty.
bool CEmail::AddRecipient(const char* text) {
  if (text == nullptr || *text == 0 || FindRecipient(text) >= 0) return false;
  recipients.emplace_back(text);
  return true;
}

const char* CEmail::GetRecipient(int32_t index) const {
  if (index < 0 || index >= GetRecipientCount()) return nullptr;
  return recipients[static_cast<size_t>(index)].GetTextOrEmpty();
}

int32_t CEmail::FindRecipient(const char* text) const {
  if (text == nullptr) return -1;
  for (size_t i = 0; i < recipients.size(); ++i) {
    if (strcasecmp(recipients[i].GetTextOrEmpty(), text) == 0) return static_cast<int32_t>(i);
  }
  return -1;
}

void CEmail::RemoveRecipientAt(int32_t index) {
  // RemoveRecipient passes on the -1 of a failed FindRecipient, and this check turns it into a
  // no-op.
  if (index < 0 || index >= GetRecipientCount()) return;
  // Later entries move down by one, so a loop that removes while counting upwards would skip the
  // entry after each removed one.
  recipients.erase(recipients.begin() + index);
}

void CEmail::SetProperty(const char* name, const char* value) {
  if (name == nullptr) return;
  SetModified(1);
  // The length counts the terminating zero, which makes strncasecmp match whole names: "foo"
  // against "foobar" differs at the fourth byte, zero against "b".
  int32_t index = properties.FindIndex(std::strlen(name) + 1, name, strncasecmp);
  if (index >= 0) {
    properties.SetAt(index, name, value);
  } else {
    properties.Append(name, value);
  }
}

// Null means the property was never set; a property set to an empty value gives "".
const char* CEmail::GetProperty(const char* name) const {
  if (name == nullptr) return nullptr;
  CNameValuePair* pair = properties.Find(name, strcasecmp);
  return pair != nullptr ? pair->value.GetTextOrEmpty() : nullptr;
}

int32_t CEmail::GetSystemType() const {
  // The position in this table is the result less one: "deliveryndr" at index 4 gives 5.
  // Reordering the entries or inserting one in the middle would change the numbers callers see.
  // The comparison below is exact, including case.
  static const char* const kSystemTypes[] = {"sendalert",  "junkalert",     "blockedalert",
                                             "virusalert", "deliveryndr",   "auditemail",
                                             "calendaralarm", "challenge",  "archive"};
  const char* value = GetProperty("systype");
  if (value == nullptr) return 0;
  for (size_t i = 0; i < sizeof kSystemTypes / sizeof kSystemTypes[0]; ++i) {
    if (std::strcmp(value, kSystemTypes[i]) == 0) return static_cast<int32_t>(i) + 1;
  }
  return 0;
}

CEmailAddress* CEmail::GetFrom() {
  // Once an address exists, parsed or put there by SetFrom, the header is not consulted again. A
  // message without the line caches nothing, so the next call searches again.
  if (from) return from.get();
  static const char kFrom[] = "From:";
  const char* value = FindHeaderValue(sizeof kFrom - 1, kFrom);
  if (value == nullptr) return nullptr;
  CStr text = HeaderValueText(value);
  from = std::make_unique<CEmailAddress>(text.GetTextOrEmpty(), nullptr);
  return from.get();
}

const char* CEmail::GetFromDisplayName() {
  CEmailAddress* address = GetFrom();
  return address != nullptr ? address->GetRawDisplayName() : nullptr;
}

// The subject as UTF-8 text, read as every header reader reads it (header_words.h); raw
// 8-bit text is taken to be in the body's charset.
const char* CEmail::GetDecodedSubject() {
  if (!subjectDecoded) {
    // Set before the work, so that a message without a subject caches its "" too. SetSubject
    // clears the flag to force a new decoding.
    subjectDecoded = true;
    const char* subject = GetSubject();
    decodedSubject.AssignCString(HeaderTextToUtf8(subject != nullptr ? subject : "", FirstNamedCharset(this)).c_str());
  }
  return decodedSubject.GetTextOrEmpty();
}

void CEmail::LoadRecipientRoutes() {
  // After the first load the vector is the working copy and the property only its saved form. A
  // value put into "rcptroutes" directly after that is not seen by the route methods, and the next
  // save overwrites it.
  if (routesLoaded) return;
  routesLoaded = true;
  const char* list = GetProperty("rcptroutes");
  while (list != nullptr && *list != 0) {
    // Empty pieces are dropped: "a:s:25:0,,b:t:26:1" gives lengths 8, 0 and 8, hence two entries.
    size_t length = std::strcspn(list, ",");
    if (length > 0) routes.emplace_back(static_cast<int32_t>(length), list);
    list += length;
    if (*list == ',') ++list;
  }
}

void CEmail::SaveRecipientRoutes() {
  // Entries are joined without escaping, so none may contain a comma. SetProperty also marks the
  // e-mail modified, even when AddRecipientRoute kept the existing entry.
  CStr joined;
  for (size_t i = 0; i < routes.size(); ++i) {
    if (i > 0) joined.AppendChar(',');
    joined.Append(routes[i].GetTextOrEmpty());
  }
  SetProperty("rcptroutes", joined.GetTextOrEmpty());
}

bool CEmail::AddRecipientRoute(const char* recipient, const char* server, int64_t port,
                               int64_t option, bool keepExisting) {
  if (recipient == nullptr) return false;
  LoadRecipientRoutes();
  const size_t length = std::strlen(recipient);
  bool appended = false;
  auto existing = routes.begin();
  while (existing != routes.end() &&
         std::strncmp(existing->GetTextOrEmpty(), recipient, length) != 0) {
    ++existing;
  }
  if (existing == routes.end() || !keepExisting) {
    // A replaced entry is not rewritten in place: it is erased here and the new one goes to the
    // end, where it takes precedence in FindRecipientRoute.
    if (existing != routes.end()) routes.erase(existing);
    CStr entry;
    entry.AppendFormat("%s:%s:%lld:%lld", recipient, server != nullptr ? server : "",
                       static_cast<long long>(port), static_cast<long long>(option));
    routes.push_back(entry);
    appended = true;
  }
  SaveRecipientRoutes();
  return appended;
}

bool CEmail::FindRecipientRoute(const char* recipient, CStr& server, int64_t& port,
                                int64_t& option) {
  if (recipient == nullptr) return false;
  LoadRecipientRoutes();
  bool found = false;
  // There is no early exit, so each later match overwrites server, port, option and the result; a
  // last match with an empty server gives false. The outputs keep their old values when nothing
  // matches.
  for (const CStr& entry : routes) {
    const char* text = entry.GetTextOrEmpty();
    const char* colon = std::strchr(text, ':');
    if (colon == nullptr) continue;
    const size_t length = static_cast<size_t>(colon - text);
    if (strncasecmp(text, recipient, length) != 0) continue;
    const char* serverStart = colon + 1;
    const char* serverEnd = std::strchr(serverStart, ':');
    size_t serverLength = serverEnd != nullptr ? static_cast<size_t>(serverEnd - serverStart)
                                               : std::strlen(serverStart);
    server = CStr(static_cast<int32_t>(serverLength), serverStart);
    port = 25;
    option = 0;
    if (serverEnd != nullptr) {
      // atoll stops at the next colon. "a:mx:2525:1" gives server "mx", port 2525 and option 1,
      // while "a:mx" keeps the defaults set above.
      port = std::atoll(serverEnd + 1);
      const char* optionStart = std::strchr(serverEnd + 1, ':');
      if (optionStart != nullptr) option = std::atoll(optionStart + 1);
    }
    found = server.GetLength() > 0;
  }
  return found;
}

const char* CEmail::GetFromAddressText() {
  CEmailAddress* address = GetFrom();
  return address != nullptr ? address->GetAddress() : nullptr;
}

void CEmail::SetFrom(const char* text) {
  SetModified(1);
  if (!from) from = std::make_unique<CEmailAddress>();
  from->Parse(text, nullptr);
  fromEdited = true;
}

CStr CEmail::BracketedHeaderValue(const char* name) {
  CStr text;
  const char* value = FindHeaderValue(static_cast<int32_t>(std::strlen(name)), name);
  if (value == nullptr) return text;
  // For " <id@h> (x)\r\n" this skips the blank and "<", the line then measures 9 bytes, and the
  // ">" at index 4 cuts the copy to "id@h". Without any ">" the rest of the line is kept.
  value += std::strspn(value, " \t\r\n<>");
  size_t length = std::strcspn(value, "\r\n");
  // The copy ends before the last '>' of the line.
  for (size_t i = length; i > 0; --i) {
    if (value[i - 1] == '>') {
      length = i - 1;
      break;
    }
  }
  text.SetBytes(static_cast<int32_t>(length), value);
  return text;
}

const char* CEmail::GetMessageId() {
  // Either flag keeps the header from being read: one after the first look, even if that found
  // nothing, the other after SetMessageId.
  if (!messageIdRead && !messageIdSet) {
    messageIdRead = true;
    messageId = BracketedHeaderValue("Message-ID:");
  }
  return messageId.GetLength() > 0 ? messageId.GetTextOrEmpty() : nullptr;
}

bool CEmail::SetMessageId(const char* text) {
  // Reading first loads the header's value, so the comparison is with what the message has now. An
  // equal value returns early and leaves the header line in place; null and "" are the same wish
  // for no identifier.
  const char* current = GetMessageId();
  const char* wanted = text != nullptr ? text : "";
  if (std::strcmp(current != nullptr ? current : "", wanted) == 0) return false;
  Assign(messageId, wanted);
  messageIdSet = true;
  RemoveHeader("Message-ID:");
  return true;
}

const char* CEmail::GetReturnPath() {
  if (!returnPathRead && !returnPathEdited) {
    returnPathRead = true;
    returnPath = BracketedHeaderValue("Return-Path:");
  }
  return returnPath.GetLength() > 0 ? returnPath.GetTextOrEmpty() : nullptr;
}

void CEmail::SetReturnPath(const char* text) {
  Assign(returnPath, text);
  // With this flag an empty path stays empty: GetReturnPath then answers null instead of falling
  // back to the header line.
  returnPathEdited = true;
}

const char* CEmail::GetReplyTo() {
  if (!replyTo) {
    static const char kReplyTo[] = "Reply-To:";
    const char* value = FindHeaderValue(sizeof kReplyTo - 1, kReplyTo);
    // Nothing is cached here, so a message without the line is searched again on the next call.
    if (value == nullptr) return nullptr;
    CStr text = HeaderValueText(value);
    replyTo = std::make_unique<CEmailAddress>(text.GetTextOrEmpty(), nullptr);
  }
  return replyTo->GetAddress();
}

void CEmail::SetReplyTo(const char* text) {
  replyToEdited = true;
  replyTo = std::make_unique<CEmailAddress>();
  replyTo->Parse(text, nullptr);
}

CEmailAddressList* CEmail::ParseAddressHeader(std::unique_ptr<CEmailAddressList>& list,
                                              const char* name) {
  // A list already in the slot wins over the header, which keeps edits from being lost to a new
  // parse. On null the slot stays empty, and AddToText and AddCcText rely on that to make a new
  // list.
  if (list) return list.get();
  const char* value = FindHeaderValue(static_cast<int32_t>(std::strlen(name)), name);
  if (value == nullptr) return nullptr;
  CStr text = HeaderValueText(value);
  list = std::make_unique<CEmailAddressList>();
  list->Parse(text.GetData());
  return list.get();
}

int32_t CEmail::GetToCount() {
  CEmailAddressList* list = ParseAddressHeader(toList, "To:");
  return list != nullptr ? list->count : 0;
}

CEmailAddress* CEmail::GetToAddress(int32_t index) {
  CEmailAddressList* list = ParseAddressHeader(toList, "To:");
  // The list keeps ownership of the address; an index outside the list gives null.
  return list != nullptr && index >= 0 && index < list->count ? list->items[index] : nullptr;
}

int32_t CEmail::GetCcCount() {
  CEmailAddressList* list = ParseAddressHeader(ccList, "Cc:");
  return list != nullptr ? list->count : 0;
}

CEmailAddress* CEmail::GetCcAddress(int32_t index) {
  CEmailAddressList* list = ParseAddressHeader(ccList, "Cc:");
  return list != nullptr && index >= 0 && index < list->count ? list->items[index] : nullptr;
}

void CEmail::AddToText(const char* text) {
  // Parsing comes first because the edited list stands for the whole header: with "To: a" present,
  // adding b must give a and b, not b alone.
  if (!ParseAddressHeader(toList, "To:")) toList = std::make_unique<CEmailAddressList>();
  toList->AddText(text);
  toEdited = true;
}

void CEmail::AddCcText(const char* text) {
  if (!ParseAddressHeader(ccList, "Cc:")) ccList = std::make_unique<CEmailAddressList>();
  ccList->AddText(text);
  ccEdited = true;
}

const char* CEmail::GetSubject() {
  // The edited flag separates a subject set to "" from one not read yet; without it the header's
  // subject would come back.
  if (!subjectEdited && subject.GetLength() == 0) {
    static const char kSubject[] = "Subject:";
    const char* value = FindHeaderValue(sizeof kSubject - 1, kSubject);
    if (value == nullptr) return nullptr;
    subject = HeaderValueText(value);
  }
  return subject.GetTextOrEmpty();
}

void CEmail::SetSubject(const char* text) {
  Assign(subject, text);
  subjectEdited = true;
  subjectDecoded = false;
}

int64_t CEmail::GetDate(bool useReceived) {
  // Zero means not read yet or not parsed, and -1 means the message has no usable date. The -1 is
  // cached, while a failed parse leaves 0, so a later call with useReceived can still try the
  // Received lines.
  if (date != 0) return date;
  date = -1;
  if (GetHeaderLineCount() <= 0) return date;
  static const char kDate[] = "Date:";
  if (const char* value = FindHeaderValue(sizeof kDate - 1, kDate)) {
    CStr text = HeaderValueText(value);
    // A value of four bytes or fewer is not parsed and keeps the -1, which also rules out the
    // Received fallback below.
    if (text.GetLength() > 4) date = ParseDateTime(text.GetTextOrEmpty());
  }
  if (date != 0 || !useReceived) return date;
  // A Date line that does not parse: the earliest date a receiving server stamped.
  int64_t earliest = 0;
  for (int32_t i = 0; i < GetHeaderLineCount(); ++i) {
    const char* line = GetHeaderLine(i);
    if (line == nullptr || strncasecmp(line, "Received:", 9) != 0) continue;
    // The date is taken from behind the first ";" that follows "by ": "Received: from a by b; Tue,
    // ..." leaves "Tue, ..." to parse. A line lacking either mark is passed over.
    const char* by = std::strstr(line, "by ");
    const char* semicolon = by != nullptr ? std::strchr(by, ';') : nullptr;
    if (semicolon == nullptr) continue;
    const char* stamp = semicolon + std::strspn(semicolon, " \t\r\n;_-");
    const int64_t value = ParseDateTime(stamp);
    // Stamps that do not parse give 0 and are ignored; 300, 100 and 200 leave 100.
    if (value != 0 && (earliest == 0 || value < earliest)) earliest = value;
  }
  if (earliest != 0 && earliest != -1) date = earliest;
  return date;
}

void CEmail::SetDate(int64_t time) {
  // The comparison is with the cached date, not the header: before GetDate has run, the header's
  // own time counts as a change, and 0 does nothing.
  if (time == date) return;
  date = time;
  dateEdited = true;
  // An explicit date is an edit and may replace the message's Date line, which a mere creation
  // stamp may not.
  dateStamped = false;
}
