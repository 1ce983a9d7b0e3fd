// CCensorProcess (see censor_process.h): settings, the Censored store, the subject and
// content checks with hiding, filing and the alert.
#include "mailserver/app/processes/censor_process.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "mailserver/app/email_processor.h"
#include "mailserver/app/process_domain_list.h"
#include "mailserver/app/processes/store_alert.h"
#include "shared/app/config/config.h"
#include "shared/app/config/log_settings_reader.h"
#include "shared/app/stats/stat_counter.h"
#include "shared/app/stats/statistics_set.h"
#include "shared/base/lists/pattern_list.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/regex/reg_exp.h"
#include "shared/email/addresses/email_address.h"
#include "shared/email/message/email.h"
#include "shared/email/mime/content_edit.h"
#include "shared/email/mime/mime_part.h"
#include "shared/stores/email_store.h"

namespace {

// Searches the subject and text parts of an e-mail for disallowed phrases and, as the action flags
// say, marks the subject, hides the phrase, blocks the e-mail or files it. Configure reads the
// settings and opens the Censored store. Process first lets through mail that is exempt by
// direction, size or sender, then has the subject and, unless that blocked, the content checked.
// Both checks write to one Outcome, from which the counters, the filing and the return value
// follow. A null return means that the e-mail object has been deleted, so the caller must not use
// its pointer again.
constexpr int32_t kCompositeCounter = 4;
constexpr char kProcessedCounterName[] = "EmailCensorProcessed";
constexpr char kCensoredCounterName[] = "EmailCensored";
constexpr char kMarkedCounterName[] = "EmailCensoredMarked";
constexpr char kAlertSystemType[] = "junkalert";

// A list entry as a case-insensitive regular expression: '*' at either end goes, inner
// '*' matches any text and '?' one character or none; every other character stands for
// itself. False when nothing is left to match.
bool CompilePhrase(const char* entry, CRegExp& expression) {
  // A null entry is treated as an empty one and ends in false below, so callers can pass list
  // entries unchecked.
  const char* start = entry != nullptr ? entry : "";
  const char* end = start + std::strlen(start);
  while (start < end && *start == '*') ++start;
  while (end > start && end[-1] == '*') --end;
  // An entry such as "*" or "***" has no text left. Compiled, it would give an empty expression,
  // which matches without covering any characters.
  if (start == end) return false;
  // For example "*fr?e*mon.y*" becomes "fr.?e.*mon\.y": the outer stars are dropped, the inner
  // wildcards are translated and the dot is escaped.
  CStr pattern;
  for (const char* cursor = start; cursor < end; ++cursor) {
    if (*cursor == '*') {
      pattern.Append(".*");
    } else if (*cursor == '?') {
      pattern.Append(".?");
    } else {
      if (std::strchr("\\.^$|()[]+{}", *cursor) != nullptr) pattern.AppendChar('\\');
      pattern.AppendChar(*cursor);
    }
  }
  expression.SetCaseSensitive(false);
  return expression.RegComp(pattern.GetTextOrEmpty()) != nullptr;
}

// A match of a phrase in a part's decoded text.
struct Hit {
  // Counted from the start of the part's text, not of the window it was found in, so hits of
  // different windows can be sorted and replaced together.
  int32_t offset;
  int32_t length;
};

// Every match of the expression in the buffer is recorded and overwritten with '_', so a
// later search does not find it again. False when there was none.
bool RecordMatches(CRegExp& expression, CStr& buffer, int32_t base, std::vector<Hit>& hits) {
  bool any = false;
  char* text = buffer.GetData();
  int32_t from = 0;
  while (from < buffer.GetLength()) {
    const int32_t at = expression.RegFindFrom(text, from);
    const int32_t length = expression.GetMatchLength();
    // A match without length would leave from where it is and repeat for ever, so it ends the
    // search like no match does.
    if (at < 0 || length <= 0) break;
    hits.push_back({base + at, length});
    // The same number of characters is written back, so the buffer keeps its length and the
    // offsets already recorded stay right.
    std::memset(text + at, '_', static_cast<size_t>(length));
    any = true;
    from = at + length;
  }
  return any;
}

// Every match in the text is replaced by the replacement, in one pass; false when there
// was none.
bool ReplaceMatches(CRegExp& expression, CStr& text, const CStr& replacement) {
  // The result is built in a second string while the search runs over the unchanged original.
  // Inserted replacements are therefore not searched, and start stays valid until the assignment
  // at the end.
  CStr replaced;
  int32_t from = 0;
  bool any = false;
  const char* start = text.GetTextOrEmpty();
  for (int32_t at; from < text.GetLength() && (at = expression.RegFindFrom(start, from)) >= 0;) {
    const int32_t length = expression.GetMatchLength();
    if (length <= 0) break;
    // Copies the text between the last match and this one. In "a bad day" with the phrase "bad"
    // the match is at 2 with length 3, so "a " is copied, the replacement follows and the search
    // goes on at 5.
    replaced.AppendBytes(at - from, start + from);
    replaced.AppendCStr(replacement);
    from = at + length;
    any = true;
  }
  if (!any) return false;
  replaced.AppendBytes(text.GetLength() - from, start + from);
  text = replaced;
  return true;
}

}  // namespace

// What the checks found out about one e-mail. More than one flag can be set, as with mark and
// block together, while word and reason hold whatever was written last.
struct CCensorProcess::Outcome {
  bool blocked = false;
  bool marked = false;
  bool hidden = false;
  // The value of the property filed with the e-mail. The default stands when the subject had a
  // phrase hidden and neither marking nor blocking is on.
  const char* word = "censored";
  CStr reason;
};

// The index is kept as a plain pointer and used only when a Censored store is opened, so it must
// still be valid at each later Configure.
CCensorProcess::CCensorProcess(CEmailStoreIndex* index)
    : CEmailProcess(kCensorDisplayName, kCensorKeyName), storeIndex(index) {}

CCensorProcess::~CCensorProcess() = default;

// --- Configuration --------------------------------------------------------------------

int32_t CCensorProcess::Configure(CConfig& configuration, CXMLNode* schemaRoot, const char* section) {
  CEmailProcess::Configure(configuration, schemaRoot, section != nullptr ? section : kCensorKeyName);
  CLogFile* log = GetLog();
  if (log != nullptr) {
    LogSettings settings;
    settings.level = log->level;
    ReadLogSettings(configuration, schemaRoot, kCensorKeyName, settings, nullptr);
    log->Configure(settings);
  }
  configuration.GetFlags(schemaRoot, "censor:censoraction", action, nullptr, -1, -1);
  configuration.GetFlags(schemaRoot, "censor:censortypes", directions, nullptr, -1, -1);
  configuration.GetString(schemaRoot, "censor:markstring", markText, nullptr, -1, -1);
  // Emptied first so that the text of an earlier configuration can't linger. An empty setting also
  // ends up with the default, so phrases can't be configured to vanish without a trace.
  hideText.Empty();
  configuration.GetString(schemaRoot, "censor:hidestring", hideText, nullptr, -1, -1);
  if (hideText.GetLength() == 0) hideText.AssignCString(kCensorDefaultHideText);
  // In KB of the whole e-mail, and the limit itself is already too large: with 32, a message of
  // 32768 bytes goes through unchecked. maxUpTo below is in KB too, but limits how much of a
  // single text part is searched.
  configuration.GetInt(schemaRoot, "censor:maxsize", maxSize, nullptr, -1, -1);
  configuration.GetInt(schemaRoot, "censor:maxupto", maxUpTo, nullptr, -1, -1);
  configuration.GetBool(schemaRoot, "censor:alert", alert, nullptr, -1, -1);
  configuration.GetInt(schemaRoot, "censor:alertafter", alertAfter, nullptr, -1, -1);

  configuration.GetPatternList(schemaRoot, "censor:allowedfrom", allowedFrom, nullptr, -1, -1);
  if (allowedFrom != nullptr && log != nullptr && log->Passes(kLogKindConfig, kLogLevelGeneral)) {
    CStr joined;
    allowedFrom->Join(joined, ",", false, false);
    log->Printf(kLogKindConfig, kLogLevelGeneral, "Allowing emails from %s", joined.GetTextOrEmpty());
  }
  // No overlap is collected here because the subject is searched in one piece and not in windows.
  subjectPhrases = ReadPhraseList(configuration, schemaRoot, "censor:disallowphrasessubject", nullptr);
  contentPhrases = ReadPhraseList(configuration, schemaRoot, "censor:disallowphrasescontent", &contentOverlap);
  ConfigureCensoredStore(configuration, schemaRoot);
  return 1;
}

std::unique_ptr<CSubstringPatternList> CCensorProcess::ReadPhraseList(CConfig& configuration,
                                                                      CXMLNode* schemaRoot, const char* name,
                                                                      int32_t* overlap) {
  std::unique_ptr<CSZList> entries;
  configuration.GetStringList(schemaRoot, name, entries, nullptr, -1, -1);
  // No entries gives a null list, which the checks take as nothing to search for.
  if (entries == nullptr || entries->GetCount() == 0) return nullptr;
  for (int32_t i = 0; overlap != nullptr && i < entries->GetCount(); ++i) {
    const char* entry = entries->GetAt(i);
    // Starts from the present value, so the overlap grows with the longest entry and does not
    // shrink on a later Configure. The length is that of the entry as written, wildcards included.
    if (entry != nullptr) *overlap = std::max(*overlap, static_cast<int32_t>(std::strlen(entry)));
  }
  auto list = std::make_unique<CSubstringPatternList>(entries->GetCount(), false);
  // Ownership is given up before the hand-over, so the list is not deleted a second time when
  // entries goes out of scope.
  CSZList* handed = entries.release();
  list->TakeList(&handed);
  return list;
}

void CCensorProcess::ConfigureCensoredStore(CConfig& configuration, CXMLNode* schemaRoot) {
  CStr folder;
  configuration.GetString(schemaRoot, "directories:censoredmail", folder, nullptr, -1, -1);
  folder.Trim();
  // Without a folder there is no store. Filing then has no effect: blocked mail is deleted and
  // other mail goes on.
  if (folder.GetLength() == 0) {
    censoredStore.reset();
    censoredFolder.Empty();
    return;
  }
  // An open store on an unchanged folder is kept. The return comes before the store's own
  // Configure, so its other settings are not read again.
  if (censoredStore != nullptr && std::strcmp(folder.GetTextOrEmpty(), censoredFolder.GetTextOrEmpty()) == 0) {
    return;
  }
  censoredStore.reset();
  auto store = std::make_unique<CEmailStore>(kCensoredStoreKeyName, 1, storeIndex);
  store->SetNameAndFolder(kCensoredStoreDisplayName, folder.GetTextOrEmpty(), 1, -1);
  store->Configure(configuration, schemaRoot, kCensorKeyName, "censored");
  // censoredStore was reset above and stays null here. A later Configure with the same folder
  // therefore does not take the early return and tries to open it again.
  if (store->GetState() == kEmailStoreFailed) {
    if (CLogFile* log = GetLog()) {
      log->Printf(kLogKindError, kLogLevelCritical, "Censored store could not be opened at '%s'",
                  folder.GetTextOrEmpty());
    }
    return;
  }
  censoredStore = std::move(store);
  censoredFolder = folder;
}

// --- Component ------------------------------------------------------------------------

void CCensorProcess::RegisterStatistics() {
  CStatisticsSet* set = GetStatisticsSet();
  if (set == nullptr) return;
  set->GetCounter(kCompositeCounter, kProcessedCounterName, &processedCounter);
  set->GetCounter(kCompositeCounter, kCensoredCounterName, &censoredCounter);
  set->GetCounter(kCompositeCounter, kMarkedCounterName, &markedCounter);
}

void CCensorProcess::Count(CStatCounter* counter) {
  // Counters are null until RegisterStatistics has obtained them, and stay so when there is no
  // statistics set.
  if (counter != nullptr) counter->Add(1);
}

CEmailStore* CCensorProcess::GetStore(int32_t index) { return index == 0 ? censoredStore.get() : nullptr; }

int64_t CCensorProcess::ReportMemory(CStr& items) {
  return CEmailProcess::ReportMemory(items) + static_cast<int64_t>(sizeof(*this));
}

// --- Checks -----------------------------------------------------------------------------

CEmail* CCensorProcess::Process(CEmailStore* store, CEmail* email) {
  if (email == nullptr) return nullptr;
  // The lowest bit is dropped and the others move down to line up with the result of
  // ClassifyDirection; a setting of 6 becomes the mask 3. A mask of 0 switches the direction test
  // off, so mail of any direction is checked.
  const int32_t enabled = directions >> 1;
  if (enabled != 0 && (email->ClassifyDirection(GetLocalDomains(), false) & enabled) == 0) return email;
  CLogFile* log = GetLog();
  // Copied before the checks, because marking and hiding change the subject while the log lines
  // are meant to show it as it arrived.
  const CStr subject(email->GetSubject() != nullptr ? email->GetSubject() : "");
  // Widened to 64 bits before multiplying, so a large setting in KB can't overflow. Mail skipped
  // here still counts as processed, unlike mail left out by its direction.
  if (email->GetSize() >= static_cast<int64_t>(maxSize) * 1024) {
    if (log != nullptr) {
      log->Printf(kLogKindMessage, kLogLevelFull,
                  "Censor didn't check '%s' (%s) as it is over the maximum size for Censoring",
                  subject.GetTextOrEmpty(), email->GetId());
    }
    Count(processedCounter);
    return email;
  }
  CEmailAddress* from = email->GetFrom();
  const char* fromAddress = from != nullptr ? from->GetAddress() : nullptr;
  if (allowedFrom != nullptr && fromAddress != nullptr && *fromAddress != 0 &&
      allowedFrom->FindText(fromAddress) >= 0) {
    Count(processedCounter);
    return email;
  }

  Outcome outcome;
  CheckSubject(*email, outcome);
  // A blocked subject ends the checks. The content is then neither searched nor edited, and the
  // reason remains the one from the subject.
  if (!outcome.blocked) CheckContent(*email, outcome);

  const bool file = (action & kCensorFileInStore) != 0 && (outcome.blocked || outcome.marked || outcome.hidden);
  // An e-mail that is both marked and blocked is counted here and again among the censored ones
  // below.
  if (outcome.marked || outcome.hidden) Count(markedCounter);
  if (outcome.blocked) {
    Count(censoredCounter);
    if (log != nullptr) {
      log->Printf(kLogKindMessage, kLogLevelFull, "Censor blocked '%s' (%s) because %s", subject.GetTextOrEmpty(),
                  email->GetId(), outcome.reason.GetTextOrEmpty());
    }
  } else if (log != nullptr) {
    log->Printf(kLogKindMessage, kLogLevelFull, "Censor allowed '%s' (%s)", subject.GetTextOrEmpty(), email->GetId());
  }
  if (file) {
    // Set before filing, so that the filed e-mail carries the reason and the word. Mail that is
    // not to be filed gets neither property.
    email->SetProperty("reason", outcome.reason.GetTextOrEmpty());
    email->SetProperty(kCensorKeyName, outcome.word);
  }
  CEmail* result = email;
  // Filing needs the action flag, an open Censored store and a source store. If one is missing, a
  // blocked e-mail is deleted below and one that was only marked or hidden goes on.
  if (file && censoredStore != nullptr && store != nullptr) {
    result = File(store, email, outcome);
  } else if (outcome.blocked) {
    if (store != nullptr) store->Delete(email);
    delete email;
    result = nullptr;
  }
  Count(processedCounter);
  return result;
}

void CCensorProcess::MarkSubject(CEmail& email) {
  // With an empty mark text the subject stays as it is, but the callers still record the e-mail as
  // marked.
  if (markText.GetLength() > 0) email.AddSubjectPrefix(markText.GetTextOrEmpty());
}

void CCensorProcess::CheckSubject(CEmail& email, Outcome& outcome) {
  // The content phrases stand in when there is no subject list, so a single list can serve for
  // both checks.
  CSubstringPatternList* phrases = subjectPhrases != nullptr ? subjectPhrases.get() : contentPhrases.get();
  const char* subject = email.GetSubject();
  if (phrases == nullptr || subject == nullptr || *subject == 0) return;
  int32_t found = -1;
  if ((action & kCensorHide) != 0) {
    // One replacing pass per entry: a hide text that holds a phrase is not hidden again.
    CStr copy(subject);
    for (int32_t index = 0; index < phrases->GetCount(); ++index) {
      CRegExp expression;
      if (CompilePhrase(phrases->GetAt(index), expression) && ReplaceMatches(expression, copy, hideText)) {
        // Later entries overwrite earlier ones, so when several phrases were hidden the reason
        // names the last of them in list order.
        found = index;
      }
    }
    if (found >= 0) {
      email.SetSubject(copy.GetTextOrEmpty());
      outcome.hidden = true;
    }
  } else {
    found = phrases->FindTextInside(subject);
  }
  if (found < 0) return;
  outcome.reason.Format("the disallowed phrase '%s' was found in the subject", phrases->GetAt(found));
  // Marking comes after hiding. The other way round, SetSubject would write back the copy taken
  // before the prefix was added and the mark would be lost.
  if ((action & kCensorMark) != 0) {
    MarkSubject(email);
    outcome.word = "marked";
    outcome.marked = true;
  }
  if ((action & kCensorBlock) != 0) {
    outcome.word = "blocked";
    outcome.blocked = true;
  }
}

void CCensorProcess::CheckContent(CEmail& email, Outcome& outcome) {
  if (contentPhrases == nullptr) return;
  // The e-mail is passed twice because it is itself the root of its part tree. Hiding happens
  // during this search, so the edits are already made when the flags are set below.
  const int32_t found = HidePhrases(email, email);
  if (found < 0) return;
  CStr reason;
  reason.Format("the disallowed phrase '%s' was found in the contents", contentPhrases->GetAt(found));
  // A subject that was marked already does not get a second prefix. If marking is the only action,
  // the reason from the subject then stays too.
  if ((action & kCensorMark) != 0 && !outcome.marked) {
    MarkSubject(email);
    outcome.word = "marked";
    outcome.marked = true;
    outcome.reason = reason;
  }
  if ((action & kCensorBlock) != 0) {
    outcome.word = "blocked";
    outcome.blocked = true;
    outcome.reason = reason;
  }
  // Comes last, so with block and hide together the word is "censored" here; File sets it back to
  // "blocked" for mail that is moved to the store.
  if ((action & kCensorHide) != 0) {
    outcome.word = "censored";
    outcome.reason = reason;
    outcome.hidden = true;
  }
}

int32_t CCensorProcess::HidePhrases(CEmail& email, CMimeEntity& entity) {
  if (entity.IsMultipartAlternative()) {
    CMimePart* first = entity.GetFirstSubPart(kWalkMessages);
    CMimePart* second = first != nullptr ? entity.GetNextSubPart(first, kWalkMessages) : nullptr;
    const int32_t firstFound = first != nullptr ? HidePhrases(email, *first) : -1;
    const int32_t secondFound = second != nullptr ? HidePhrases(email, *second) : -1;
    // Both versions have been searched by now, even if the first had a match, so that hiding takes
    // place in both. The phrase of the first is preferred for the reason.
    return firstFound >= 0 ? firstFound : secondFound;
  }
  if (entity.IsMultipart(kWalkMessages)) {
    int32_t last = -1;
    for (CMimePart* part = entity.GetFirstSubPart(kWalkMessages); part != nullptr;
         part = entity.GetNextSubPart(part, kWalkMessages)) {
      const int32_t found = HidePhrases(email, *part);
      // The walk goes on after a match so that phrases in later parts are hidden as well. The last
      // part with a match supplies the reason.
      if (found >= 0) last = found;
    }
    return last;
  }
  if (entity.IsTextPlain() || entity.IsTextHtml()) return SearchTextPart(entity);
  return -1;
}

int32_t CCensorProcess::SearchTextPart(CMimeEntity& part) {
  const bool encoded = part.IsBase64() || part.IsQuotedPrintable();
  CStr decoded;
  if (encoded && part.DecodeContentTo(decoded) == 0) return -1;
  const bool hide = (action & kCensorHide) != 0;
  const int64_t limit = static_cast<int64_t>(maxUpTo) * 1024;
  std::vector<Hit> hits;
  int32_t found = -1;
  int64_t scanned = 0;
  int32_t offset = 0;
  // The limit is tested before a window is read, so the last window may reach past it. Characters
  // in an overlap are counted again each time they are read.
  while (scanned < limit) {
    std::unique_ptr<CStr> window;
    if (encoded) {
      if (offset >= decoded.GetLength()) break;
      const int32_t length = std::min(kCensorContentWindow, decoded.GetLength() - offset);
      window = std::make_unique<CStr>(length, decoded.GetTextOrEmpty() + offset);
    } else {
      window = part.ReadContent(offset, kCensorContentWindow);
    }
    if (window == nullptr || window->GetLength() == 0) break;
    // Matches hidden in the window before are not found again in the overlap.
    for (const Hit& hit : hits) {
      // The hit is clipped to this window. For a window that starts at 1000, a hit at 990 with
      // length 20 covers the positions 0 to 9.
      const int32_t start = std::max(hit.offset, offset) - offset;
      const int32_t end = std::min(hit.offset + hit.length, offset + window->GetLength()) - offset;
      if (start < end) std::memset(window->GetData() + start, '_', static_cast<size_t>(end - start));
    }
    bool stop = false;
    for (;;) {
      const int32_t index = contentPhrases->FindInside(window->GetLength(), window->GetTextOrEmpty());
      if (index < 0) break;
      found = index;
      // Only ends the walk after this window. When hiding is on too, the remaining phrases in the
      // window are still recorded first.
      if ((action & kCensorBlock) != 0) stop = true;
      CRegExp expression;
      if (!hide || !CompilePhrase(contentPhrases->GetAt(index), expression) ||
          !RecordMatches(expression, *window, offset, hits)) {
        break;
      }
    }
    const int32_t length = window->GetLength();
    scanned += length;
    // A window shorter than asked for was the last one of the text.
    if (stop || length < kCensorContentWindow) break;
    const int32_t step = length - contentOverlap;
    // The next window starts contentOverlap characters before the end of this one, so a phrase cut
    // by the border is seen whole. If the overlap is as long as the window the step would not be
    // positive, and moving on by the full length keeps the loop advancing.
    offset += step > 0 ? step : length;
  }
  if (hits.empty()) return found;
  // Hits were recorded phrase by phrase within a window, so they are not in text order, which the
  // rebuilding below depends on.
  std::sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.offset < b.offset; });
  if (!encoded) {
    // Recorded after the search: content reads show the edits already made.
    for (const Hit& hit : hits) {
      auto* edit = new CContentEdit(hideText.GetTextOrEmpty(), hit.offset, hit.length);
      part.AddContentEdit(&edit);
    }
    return found;
  }
  // The hits are positions in the decoded text and don't fit the encoded content. The whole text
  // is rebuilt with the replacements, encoded again and put in place of the old content as a
  // single edit.
  CStr edited;
  int32_t from = 0;
  for (const Hit& hit : hits) {
    // A hit that begins inside the stretch just replaced is skipped; the length of the text to
    // copy before it would be negative.
    if (hit.offset < from) continue;
    edited.AppendBytes(hit.offset - from, decoded.GetTextOrEmpty() + from);
    edited.AppendCStr(hideText);
    from = hit.offset + hit.length;
  }
  // The rest is taken from the full decoded text, so what lies beyond the search limit is kept
  // unchanged.
  edited.AppendBytes(decoded.GetLength() - from, decoded.GetTextOrEmpty() + from);
  if (part.IsBase64()) {
    edited.Base64Encode(true);
  } else {
    edited.QuotedPrintableEncode();
  }
  auto* edit = new CContentEdit(edited.GetTextOrEmpty(), 0, part.GetContentLength());
  part.AddContentEdit(&edit);
  return found;
}

// --- Filing and the alert -------------------------------------------------------------------

CEmail* CCensorProcess::File(CEmailStore* store, CEmail* email, const Outcome& outcome) {
  CLogFile* log = GetLog();
  // Mail that was only marked or hidden is copied to the store and goes on itself, even when the
  // copy could not be filed.
  if (!outcome.blocked) {
    email->SetModified(1);
    if (censoredStore->AddEmail(email) != 0 && log != nullptr) {
      log->Printf(kLogKindError, kLogLevelGeneral, "Censor could not file a copy of '%s'", email->GetId());
    }
    SendAlertWhenFull(store);
    return email;
  }
  email->SetProperty(kCensorKeyName, "blocked");
  if (store->MoveTo(email, censoredStore.get(), 1) != 0) {
    if (log != nullptr) {
      log->Printf(kLogKindError, kLogLevelGeneral, "Censor could not move '%s' to the Censored store",
                  email->GetId());
    }
    // The e-mail could not be moved, but it is blocked, so it is removed from the source store and
    // not left there to be delivered.
    store->Delete(email);
  }
  delete email;
  // Called after the filing so that the count includes this e-mail.
  SendAlertWhenFull(store);
  return nullptr;
}

void CCensorProcess::SendAlertWhenFull(CEmailStore* store) {
  // Tests for the exact count, so one alert goes out as the store reaches alertAfter and not one
  // for each further e-mail. With 2, the second filed e-mail raises it and the third does not; if
  // the store is emptied, it can be raised again.
  if (alert == 0 || censoredStore == nullptr || censoredStore->GetQueue().GetCount() != alertAfter) return;
  SendStoreAlert(*this, store, "Censored store contains more than %ld censored emails.",
                 "The Censor store contains more than %ld censored emails.", alertAfter, kCensorKeyName,
                 kAlertSystemType);
}
