// The folder message tester of folder searches (see search_message.h).
#include "shared/stores/search/search_message.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "shared/base/strings/quoted_printable.h"
#include "shared/base/strings/str_search.h"
#include "shared/base/time/cached_clock.h"
#include "shared/base/time/date_parse.h"
#include "shared/email/html/html_document.h"
#include "shared/email/message/email.h"
#include "shared/storage/records/record_stores.h"
#include "shared/stores/email_store.h"
#include "shared/stores/folders/mail_folder.h"
#include "shared/stores/folders/sequence_set.h"

namespace {

// Answers search criteria for one folder message at a time. MatchCriterion switches on the term's
// code: flags, size, UID and arrival time come from the folder or the first record, header keys go
// through LoadHeaders, and body keys through LoadBody, which builds on the same header text.
// Headers, raw text and decoded body are kept for later criteria until Reset drops them. Reset has
// to run before the first criterion of each message, and SetFolder before the first message of a
// folder.
constexpr TimeValue kSecondsPerDay = 86400;

// Takes a counted buffer, so the header block can be searched without the body that follows it in
// the same text.
bool Contains(const char* buffer, int32_t length, const char* text) {
  if (buffer == nullptr || length <= 0) return false;
  return MemFindNoCase(buffer, length, text, static_cast<int32_t>(strlen(text))) != nullptr;
}

// Compares only as many characters as the prefix has, so "text/plain; charset=utf-8" still counts
// as "text/plain".
bool StartsWithNoCase(const char* text, const char* prefix) {
  return strncasecmp(text, prefix, strlen(prefix)) == 0;
}

}  // namespace

CSearchMessage::CSearchMessage(const char* keyText, CEmailStore* emailStore) : store(emailStore) {
  key.AssignCString(keyText);
}

// The caches don't record which message they belong to; without this call LoadHeaders and
// BodyContains would answer for the previous message.
void CSearchMessage::Reset(int32_t messageNumber, CMailFolderMessage* first) {
  number = messageNumber;
  firstRecord = first;
  headers.reset();
  body.reset();
  text.Empty();
  headerLength = 0;
}

void CSearchMessage::LoadHeaders() {
  if (headers || firstRecord == nullptr) return;
  headers = firstRecord->GetHeaderBlock(text);
  std::string_view whole(text.GetTextOrEmpty(), static_cast<size_t>(text.GetLength()));
  size_t end = whole.find("\r\n\r\n");
  // The length keeps the last header line's CR LF but not the blank line: in "A: b\r\n\r\nxy" the
  // match is at 4, so it is 6 and the body starts at 8. With no blank line the whole text is
  // header.
  headerLength = end == std::string_view::npos ? text.GetLength() : static_cast<int32_t>(end + 2);
}

bool CSearchMessage::HeaderContains(const char* name, const char* search) {
  LoadHeaders();
  if (!headers) return false;
  const char* value = headers->GetValue(static_cast<int32_t>(strlen(name)), name);
  if (value == nullptr || *value == 0) return false;
  return StrFindNoCaseForwarder(value, search) != nullptr;
}

TimeValue CSearchMessage::GetDate() {
  LoadHeaders();
  const char* value = headers ? headers->GetValue(5, "Date:") : nullptr;
  // Also taken when the header block could not be read.
  if (value == nullptr) return ReadSystemClock();
  while (*value == ' ' || *value == '\t' || *value == '\r' || *value == '\n') value++;
  return ParseDateTime(value);
}

void CSearchMessage::LoadBody() {
  // Set before any early return, so a failed load leaves an empty body that matches nothing and is
  // not tried again for this message.
  body = std::make_unique<CStr>();
  LoadHeaders();
  if (!headers) return;
  const char* type = headers->GetValue(13, "Content-Type:");
  // A message without Content-Type is plain text (RFC 2045).
  if (type == nullptr || StartsWithNoCase(type, "text/plain") || StartsWithNoCase(type, "text/html")) {
    // The header block ends with the CR LF of its last line; the blank line follows.
    int32_t bodyStart = headerLength + 2 <= text.GetLength() ? headerLength + 2 : text.GetLength();
    // An HTML part is copied with its markup, so its tags are searched too.
    body->AppendBytes(text.GetLength() - bodyStart, text.GetTextOrEmpty() + bodyStart);
    const char* encoding = headers->GetValue(26, "Content-Transfer-Encoding:");
    if (encoding != nullptr && StartsWithNoCase(encoding, "base64")) {
      body->Base64Decode(nullptr);
    } else if (encoding != nullptr && StartsWithNoCase(encoding, "quoted-printable") && body->GetLength() > 0) {
      CStr decoded;
      CQuotedPrintable().Decode(body->GetLength(), body->GetTextOrEmpty(), decoded);
      // Encodings other than these two leave the copied bytes as they are.
      body->Assign(decoded);
    }
    return;
  }
  if (folder == nullptr || firstRecord == nullptr) return;
  std::unique_ptr<CEmail> email = folder->LoadEmail(store, key.GetTextOrEmpty(),
                                                    static_cast<int32_t>(folder->GetUID(number)), firstRecord, "text/");
  if (!email) return;
  CHtmlDocument document;
  if (email->GetBodyPlain(document, nullptr, 0, nullptr) == 0) body->Assign(document);
  if (store != nullptr) {
    email->ReleaseFile();
    store->Delete(email.get());
  }
}

bool CSearchMessage::BodyContains(const char* search) {
  if (!body) LoadBody();
  return Contains(body->GetTextOrEmpty(), body->GetLength(), search);
}

// The cached maximum outlives Reset; only SetFolder makes it be read again.
bool CSearchMessage::MatchUID(const char* set) {
  if (folder == nullptr) return false;
  // '*' is the highest UID in the folder, read once per folder, not once per message.
  if (!maxUIDKnown) {
    maxUID = folder->GetMaxUID();
    maxUIDKnown = true;
  }
  return IsInSequenceSet(set, maxUID, folder->GetUID(number));
}

int32_t CSearchMessage::MatchCriterion(const CSearchTerm& term) {
  const char* search = term.text.GetTextOrEmpty();
  uint8_t flags = 0;
  // Without a folder the flags stay 0, so the negated keys ('a', 'd', 'e') match.
  if (folder != nullptr) folder->GetFlags(number, flags);
  auto flag = [flags](uint8_t bit) { return (flags & bit) != 0; };
  const TimeValue arrival = firstRecord != nullptr ? static_cast<TimeValue>(firstRecord->word) : 0;
  switch (term.code) {
    case '2': return HeaderContains("To:", search);
    case '4': return HeaderContains("From:", search);
    case 'C': return HeaderContains("Cc:", search);
    case '-': return HeaderContains("Bcc:", search);
    case 'S': return HeaderContains("Subject:", search);
    case 'H': {
      CStr name(search);
      // HeaderContains wants the colon: the argument "X-Tag" is looked up as "X-Tag:".
      name.AppendChar(':');
      return HeaderContains(name.GetTextOrEmpty(), term.secondText.GetTextOrEmpty());
    }
    case 'T':
      LoadHeaders();
      // The header test comes first and spares loading the body when it succeeds. It stops at
      // headerLength, so a still encoded body is never searched.
      return Contains(text.GetTextOrEmpty(), headerLength, search) || BodyContains(search);
    case 'B': return BodyContains(search);
    case '<':
    case '>': {
      uint32_t size = 0;
      if (folder != nullptr) folder->GetSize(number, size);
      uint64_t limit = static_cast<uint64_t>(term.number);
      // Compared in 64 bits, so a limit above the 32-bit range is not cut down.
      return term.code == '<' ? size < limit : size > limit;
    }
    // Division reduces both times to day numbers: arrival 200000 gives 2, as does any time from
    // 172800 to 259199, which is 3-Jan-1970.
    case '@': return arrival / kSecondsPerDay == term.number / kSecondsPerDay;
    case '[': return arrival < term.number;
    case ']': return arrival > term.number;
    case '=': return GetDate() / kSecondsPerDay == term.number / kSecondsPerDay;
    case '{': return GetDate() < term.number;
    case '}': return GetDate() > term.number;
    case 'A': return flag(kFlagAnswered);
    case 'a': return !flag(kFlagAnswered);
    case 'D': return flag(kFlagDeleted);
    case 'd': return !flag(kFlagDeleted);
    case 'E': return flag(kFlagSeen);
    case 'e': return !flag(kFlagSeen);
    case 'F': return flag(kFlagFlagged);
    case 'f': return !flag(kFlagFlagged);
    case 'G': return flag(kFlagDraft);
    case 'g': return !flag(kFlagDraft);
    case 'R': return flag(kFlagRecent);
    case 'O': return !flag(kFlagRecent);
    case 'N': return flag(kFlagRecent) && !flag(kFlagSeen);
    case 'K': return 0;
    case 'U': return MatchUID(search);
    default: return 1;
  }
}
