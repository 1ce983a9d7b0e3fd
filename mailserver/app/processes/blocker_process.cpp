// CBlockerProcess: settings, the Blocked store, statistics, recipient removal, the
// notice, filing and the alert. The checks themselves are in blocker_process_checks.cpp.
#include "mailserver/app/processes/blocker_process.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "mailserver/app/ndr/ndr_email.h"
#include "mailserver/app/process_domain_list.h"
#include "mailserver/app/processes/blocker_verdict.h"
#include "mailserver/app/processes/store_alert.h"
#include "shared/app/config/config.h"
#include "shared/app/stats/stat_counter.h"
#include "shared/app/stats/statistics_set.h"
#include "shared/base/lists/pattern_list.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/match_expr/match_expr.h"
#include "shared/email/addresses/email_address.h"
#include "shared/email/addresses/email_address_list.h"
#include "shared/email/message/email.h"
#include "shared/stores/email_store.h"

namespace {

// Holds what surrounds the blocking checks: it reads the settings into lists and expressions,
// opens the Blocked store, and carries out a verdict once it is reached. The recipient methods
// take addresses out of an e-mail and collect them. SendNotice tells the chosen people about the
// removed ones, and FileBlocked either files a copy and lets the e-mail go on or moves it away
// altogether. Both read the removed addresses and the reason from the same verdict, and
// FileBlocked adds to that reason, so their order shows in the text.
constexpr int32_t kCompositeCounter = 4;
constexpr char kProcessedCounterName[] = "EmailBlockerProcessed";
constexpr char kBlockedCounterName[] = "EmailBlocked";
constexpr char kNoticeSystemType[] = "blockedalert";
// The log shows list settings at this level and above.
constexpr int32_t kListLogLevel = 3;

// The lines of a multi-line setting, empty ones left out; null when there are none.
std::unique_ptr<CSZList> SplitLines(const CStr& text) {
  auto lines = std::make_unique<CSZList>();
  const char* cursor = text.GetTextOrEmpty();
  while (*cursor != 0) {
    // Measures up to the next CR or LF. The text "a\r\n\r\nb" gives the entries "a" and "b", as
    // the run of line breaks is skipped in one go below.
    const size_t length = std::strcspn(cursor, "\r\n");
    if (length > 0) {
      CStr line;
      // The line is copied because the list takes a terminated string and the setting's text has
      // none at this point.
      line.SetBytes(static_cast<int32_t>(length), cursor);
      lines->Add(line.GetTextOrEmpty());
    }
    cursor += length;
    while (*cursor == '\r' || *cursor == '\n') ++cursor;
  }
  return lines->GetCount() > 0 ? std::move(lines) : nullptr;
}

// Gives the length in bytes, and 0 for a null list, which the loop condition tests before it
// touches the list.
int32_t LongestLine(const CSZList* lines) {
  int32_t longest = 0;
  for (int32_t i = 0; lines != nullptr && i < lines->GetCount(); ++i) {
    const char* line = lines->GetAt(i);
    if (line != nullptr) longest = std::max(longest, static_cast<int32_t>(std::strlen(line)));
  }
  return longest;
}

template <class List>
std::unique_ptr<List> MakeList(std::unique_ptr<CSZList> entries) {
  // An empty setting gives null instead of an empty list, so a list that exists has at least one
  // entry.
  if (entries == nullptr || entries->GetCount() == 0) return nullptr;
  auto list = std::make_unique<List>(entries->GetCount(), false);
  // TakeList works on a raw pointer passed by address, so the unique_ptr gives up its hold first;
  // otherwise the entries would have two owners.
  CSZList* handed = entries.release();
  list->TakeList(&handed);
  return list;
}

// "<a>, <b>, " or, with a display name, "\"Name\" <a>, ".
void AppendAddresses(CEmailAddressList& addresses, bool withNames, CStr& out) {
  for (int32_t i = 0; i < addresses.count; ++i) {
    const char* address = addresses.GetAddressAt(i);
    const char* name = withNames ? addresses.GetDisplayNameAt(i) : nullptr;
    if (name != nullptr && *name != 0) out.AppendFormat("\"%s\" ", name);
    // The separator follows the last address too, so the text ends in ", "; a null address prints
    // as "<>".
    out.AppendFormat("<%s>, ", address != nullptr ? address : "");
  }
}

bool IsPresent(const char* text) { return text != nullptr && *text != 0; }

}  // namespace

CBlockerProcess::CBlockerProcess(CEmailStoreIndex* index)
    : CEmailProcess(kBlockerDisplayName, kBlockerKeyName), storeIndex(index) {}

CBlockerProcess::~CBlockerProcess() = default;

// --- Configuration --------------------------------------------------------------------

int32_t CBlockerProcess::Configure(CConfig& configuration, CXMLNode* schemaRoot, const char* section) {
  CEmailProcess::Configure(configuration, schemaRoot, section != nullptr ? section : kBlockerKeyName);
  // The log has to be set up before ReadLists, ReadExpressions and ConfigureBlockedStore, which
  // report through it.
  ConfigureLog(configuration, schemaRoot, kBlockerKeyName);
  ndrSettings.Configure(configuration, schemaRoot, kBlockerKeyName);

  // Needed before ConfigureBlockedStore, which opens a store only if the filing flag is set in
  // action.
  configuration.GetFlags(schemaRoot, "blocker:action", action, nullptr, -1, -1);
  configuration.GetBool(schemaRoot, "blocker:adviseuser", adviseUser, nullptr, -1, -1);
  blockForward.Empty();
  configuration.GetString(schemaRoot, "blocker:blockforward", blockForward, nullptr, -1, -1);
  // A setting of blanks alone shrinks to nothing, and SendNotice then adds no forward address.
  blockForward.Trim();
  configuration.GetBool(schemaRoot, "blocker:autoallowfrom", autoAllowFrom, nullptr, -1, -1);
  configuration.GetEnum(schemaRoot, "blocker:senderaddressvalid", senderAddressValid, nullptr, -1, -1);
  configuration.GetEnum(schemaRoot, "blocker:senderdisclosed", senderDisclosed, nullptr, -1, -1);
  configuration.GetEnum(schemaRoot, "blocker:validrecipients", validRecipients, nullptr, -1, -1);
  configuration.GetEnum(schemaRoot, "blocker:undisclosedrecipients", undisclosedRecipients, nullptr, -1, -1);
  configuration.GetEnum(schemaRoot, "blocker:blockmultiplerecipients", blockMultipleRecipients, nullptr, -1,
                        -1);
  configuration.GetInt(schemaRoot, "blocker:multiplerecipients", multipleRecipients, nullptr, -1, -1);
  configuration.GetEnum(schemaRoot, "blocker:mailers", mailers, nullptr, -1, -1);
  configuration.GetEnum(schemaRoot, "blocker:attachments", attachments, nullptr, -1, -1);
  configuration.GetInt(schemaRoot, "blocker:checkmaxsize", checkMaxSize, nullptr, -1, -1);
  configuration.GetInt(schemaRoot, "blocker:checkmaxupto", checkMaxUpTo, nullptr, -1, -1);
  configuration.GetBool(schemaRoot, "blocker:alert", alert, nullptr, -1, -1);
  configuration.GetInt(schemaRoot, "blocker:alertafter", alertAfter, nullptr, -1, -1);

  ReadLists(configuration, schemaRoot);
  ReadExpressions(configuration, schemaRoot);
  ConfigureBlockedStore(configuration, schemaRoot);
  return 1;
}

// The level is tested first, so the list is joined only when the line will be written. The format
// must take exactly one string.
void CBlockerProcess::LogList(const char* format, CPatternList* list) {
  CLogFile* log = GetLog();
  if (list == nullptr || log == nullptr || !log->Passes(kLogKindConfig, kListLogLevel)) return;
  CStr joined;
  list->Join(joined, ",", false, false);
  log->Printf(kLogKindConfig, kListLogLevel, format, joined.GetTextOrEmpty());
}

void CBlockerProcess::ReadLists(CConfig& configuration, CXMLNode* schemaRoot) {
  configuration.GetPatternList(schemaRoot, "blocker:allowedfrom", allowedFrom, nullptr, -1, -1);
  configuration.GetPatternList(schemaRoot, "blocker:disallowedfrom", disallowedFrom, nullptr, -1, -1);
  configuration.GetPatternList(schemaRoot, "blocker:allowedrecipients", allowedRecipients, nullptr, -1, -1);
  configuration.GetPatternList(schemaRoot, "blocker:disallowedrecipients", disallowedRecipients, nullptr, -1,
                               -1);
  configuration.GetPatternList(schemaRoot, "blocker:attachmentmatches", attachmentMatches, nullptr, -1, -1);
  LogList("Allowing emails from %s", allowedFrom.get());
  LogList("Disallowing emails from %s", disallowedFrom.get());
  LogList("Allowing emails to %s", allowedRecipients.get());
  LogList("Disallowing emails to %s", disallowedRecipients.get());

  std::unique_ptr<CSZList> entries;
  configuration.GetStringList(schemaRoot, "blocker:disallowphrasessender", entries, nullptr, -1, -1);
  // Moving entries away leaves it null, so the same variable serves again for the mailer lists
  // below.
  senderPhrases = MakeList<CSubstringPatternList>(std::move(entries));

  // The mailer lists: comma-separated, a double-quoted entry may hold commas.
  CLogFile* log = GetLog();
  // The table holds the address of each member list, which lets one loop read both settings and
  // assign the results.
  const struct {
    const char* setting;
    std::unique_ptr<CSubstringPatternList>* list;
    const char* logFormat;
  } mailerLists[] = {{"blocker:disallowedmailers", &disallowedMailers, "Disallowing emails from mailers: %s"},
                     {"blocker:allowedmailers", &allowedMailers, "Allowing emails from mailers: %s"}};
  for (const auto& mailerList : mailerLists) {
    CStr text;
    configuration.GetString(schemaRoot, mailerList.setting, text, nullptr, -1, -1);
    // The setting is read twice: as plain text for the log line and as separate entries for
    // matching.
    configuration.GetStringList(schemaRoot, mailerList.setting, entries, nullptr, -1, -1);
    *mailerList.list = MakeList<CSubstringPatternList>(std::move(entries));
    if (text.GetLength() > 0 && log != nullptr) {
      log->Printf(kLogKindConfig, kLogLevelVerbose, mailerList.logFormat, text.GetTextOrEmpty());
    }
  }
}

void CBlockerProcess::ReadExpressions(CConfig& configuration, CXMLNode* schemaRoot) {
  // Ties each setting to the member it fills. The flag marks the three content settings, whose
  // line lengths count towards contentOverlap.
  const struct {
    const char* setting;
    std::unique_ptr<CMatchExpr>* expression;
    bool content;
  } settings[] = {{"blocker:disallowphrasessubject", &subjectDisallowed, false},
                  {"blocker:musthavephrasessubject", &subjectRequired, false},
                  {"blocker:allowphrasessubject", &subjectAllowed, false},
                  {"blocker:disallowphrasescontent", &contentDisallowed, true},
                  {"blocker:musthavephrasescontent", &contentRequired, true},
                  {"blocker:allowphrasescontent", &contentAllowed, true}};
  CLogFile* log = GetLog();
  for (const auto& setting : settings) {
    // Dropped before reading, so a setting that has since been emptied does not leave its old
    // expression in force when the loop moves on below.
    setting.expression->reset();
    CStr text;
    configuration.GetString(schemaRoot, setting.setting, text, nullptr, -1, -1);
    std::unique_ptr<CSZList> lines = SplitLines(text);
    if (lines == nullptr) continue;
    // Takes the longest line across the content settings: longest lines of 5, 12 and 8 bytes raise
    // the value to at least 12. Subject lines do not count.
    if (setting.content) contentOverlap = std::max(contentOverlap, LongestLine(lines.get()));
    auto expression = std::make_unique<CMatchExpr>();
    CStr errors;
    // Errors are logged but do not discard the expression; the terms that could be built are still
    // used.
    expression->Build('_', lines.get(), errors);
    if (errors.GetLength() > 0 && log != nullptr) {
      log->Printf(kLogKindError, kLogLevelGeneral, "Errors in %s: %s", setting.setting, errors.GetTextOrEmpty());
    }
    // An expression without any term is thrown away, so the member stays null as if the setting
    // were empty.
    if (expression->GetTermCount() > 0) *setting.expression = std::move(expression);
  }
}

// Ends with no store, with the store already open, or with a newly opened one. The folder is read
// only if filing is switched on, so switching it off and leaving the folder blank both close the
// store.
void CBlockerProcess::ConfigureBlockedStore(CConfig& configuration, CXMLNode* schemaRoot) {
  CStr folder;
  if ((action & kBlockerFileInStore) != 0) {
    configuration.GetString(schemaRoot, "directories:blockedmail", folder, nullptr, -1, -1);
    folder.Trim();
  }
  if (folder.GetLength() == 0) {
    blockedStore.reset();
    blockedFolder.Empty();
    return;
  }
  // An open store with an unchanged folder is kept as it is, so its own settings are read only
  // when it is opened.
  if (blockedStore != nullptr && std::strcmp(folder.GetTextOrEmpty(), blockedFolder.GetTextOrEmpty()) == 0) return;
  // Closes the old store before the new one is opened, so the two are not open side by side.
  blockedStore.reset();
  auto store = std::make_unique<CEmailStore>(kBlockedStoreKeyName, 1, storeIndex);
  store->SetNameAndFolder(kBlockedStoreDisplayName, folder.GetTextOrEmpty(), 1, -1);
  store->Configure(configuration, schemaRoot, kBlockerKeyName, "blocked");
  CLogFile* log = GetLog();
  // On failure the new store is destroyed on return and blockedStore stays null. The next
  // Configure then tries again even with the same folder, because the test above also asks for an
  // open store.
  if (store->GetState() == kEmailStoreFailed) {
    if (log != nullptr) {
      log->Printf(kLogKindError, kLogLevelCritical, "Blocked store could not be opened at '%s'",
                  folder.GetTextOrEmpty());
    }
    return;
  }
  blockedStore = std::move(store);
  blockedFolder = folder;
}

// --- Component ------------------------------------------------------------------------

void CBlockerProcess::RegisterStatistics() {
  CStatisticsSet* set = GetStatisticsSet();
  // Without a statistics set the counters stay as they are; Count accepts a null one.
  if (set == nullptr) return;
  set->GetCounter(kCompositeCounter, kProcessedCounterName, &processedCounter);
  set->GetCounter(kCompositeCounter, kBlockedCounterName, &blockedCounter);
}

void CBlockerProcess::Count(CStatCounter* counter) {
  if (counter != nullptr) counter->Add(1);
}

// Index 0 also gives null while filing is off or the store could not be opened.
CEmailStore* CBlockerProcess::GetStore(int32_t index) { return index == 0 ? blockedStore.get() : nullptr; }

int64_t CBlockerProcess::ReportMemory(CStr& items) {
  int64_t bytes = CEmailProcess::ReportMemory(items) + static_cast<int64_t>(sizeof(*this));
  // Adds the memory of the six expressions; those that are null add nothing.
  for (const auto* expression : {subjectDisallowed.get(), subjectRequired.get(), subjectAllowed.get(),
                                 contentDisallowed.get(), contentRequired.get(), contentAllowed.get()}) {
    if (expression != nullptr) bytes += expression->GetMemoryUsage();
  }
  return bytes;
}

// --- Recipients -------------------------------------------------------------------------

namespace {

// Takes the recipient out of To, Cc and the envelope; the To or Cc entry (with its
// display name) becomes the removed address, else one made from the text.
void RemoveRecipient(CEmail& email, int32_t index, CEmailAddressList& removed) {
  // Copied because the recipient's own text may go away with the removals below, which still need
  // it to compare.
  CStr text(email.GetRecipient(index));
  std::unique_ptr<CEmailAddress> address;
  const int32_t toIndex = email.IndexOfTo(text.GetTextOrEmpty());
  if (toIndex >= 0) {
    // The entry is taken out before RemoveAddressEverywhere runs; afterwards its display name
    // would be gone.
    address = email.TakeToAt(toIndex);
  } else {
    const int32_t ccIndex = email.IndexOfCc(text.GetTextOrEmpty());
    if (ccIndex >= 0) address = email.TakeCcAt(ccIndex);
  }
  // A recipient that stands only in the envelope, in neither To nor Cc, has no entry to take over.
  if (address == nullptr) address = std::make_unique<CEmailAddress>(text.GetTextOrEmpty(), nullptr);
  email.RemoveAddressEverywhere(text.GetTextOrEmpty());
  // The call above may already have removed the envelope recipient, so it is looked up again
  // first.
  if (email.FindRecipient(text.GetTextOrEmpty()) >= 0) email.RemoveRecipient(text.GetTextOrEmpty());
  // The list owns the address once Add succeeds; if it fails, the unique_ptr still frees it.
  if (removed.Add(address.get())) address.release();
}

}  // namespace

// Goes through the envelope from the end, so a removal shifts only entries already visited. The
// allowed list is asked first and wins: a recipient on both lists stays and is noted in
// allowedTexts. One on neither list stays without being noted. The result is the number of
// recipients left, and 0 means nobody remains to deliver to.
int32_t CBlockerProcess::RemoveDisallowedRecipients(CEmail& email, CPatternList* allowed, CPatternList* disallowed,
                                                    CEmailAddressList& removed, CSZList& allowedTexts) {
  for (int32_t index = email.GetRecipientCount() - 1; index >= 0; --index) {
    const char* recipient = email.GetRecipient(index);
    if (recipient == nullptr) continue;
    if (allowed != nullptr && allowed->FindText(recipient) >= 0) {
      allowedTexts.Add(recipient);
    } else if (disallowed != nullptr && disallowed->FindText(recipient) >= 0) {
      RemoveRecipient(email, index, removed);
    }
  }
  return email.GetRecipientCount();
}

// The counterpart that keeps only the recipients named in texts. The comparison is exact, letter
// case included, so the texts must be spelled as in the envelope. An empty list removes every
// recipient that has a text.
int32_t CBlockerProcess::RemoveRecipientsNotIn(CEmail& email, const CSZList& texts, CEmailAddressList& removed) {
  for (int32_t index = email.GetRecipientCount() - 1; index >= 0; --index) {
    const char* recipient = email.GetRecipient(index);
    if (recipient == nullptr) continue;
    bool kept = false;
    for (int32_t i = 0; i < texts.GetCount() && !kept; ++i) {
      const char* text = texts.GetAt(i);
      kept = text != nullptr && std::strcmp(text, recipient) == 0;
    }
    if (!kept) RemoveRecipient(email, index, removed);
  }
  return email.GetRecipientCount();
}

// --- Notice, filing, alert --------------------------------------------------------------

void CBlockerProcess::SendNotice(CEmailStore* store, CEmail& email, Verdict& verdict) {
  // There is something to tell only if recipients were removed, and the notice needs the store's
  // queue.
  if (verdict.removedBlocked.count + verdict.removedDisallowed.count == 0 || store == nullptr) return;
  if ((action & (kBlockerNotifySender | kBlockerNotifyAdministrators | kBlockerNotifyForward)) == 0) return;
  const CSZList* admins = GetAdminAddresses();
  const char* domain = GetPrimaryDomain();
  std::unique_ptr<CNDREmail> notice = ndrSettings.CreateNDR(domain, kNoticeSystemType, &store->GetQueue(), admins);
  CLogFile* log = GetLog();
  if (notice == nullptr) {
    if (log != nullptr) {
      log->Printf(kLogKindError, kLogLevelGeneral, "Blocker could not create the notice for '%s'", email.GetId());
    }
    return;
  }
  if ((action & kBlockerNotifySender) != 0) {
    const char* sender = email.GetReturnPath();
    // The sender is looked for in three places: the return path, then the From address, then the
    // sender address. The first that is not empty is used, and it gets a notice only if it is a
    // valid address; an invalid one does not lead on to the next.
    if (!IsPresent(sender)) sender = email.GetFromAddressText();
    if (!IsPresent(sender)) sender = email.GetSenderAddress(true);
    if (IsPresent(sender) && IsValidAddressText(sender, false)) notice->AddRecipient(sender);
  }
  if ((action & kBlockerNotifyAdministrators) != 0 && admins != nullptr) {
    for (int32_t i = 0; i < admins->GetCount(); ++i) {
      if (IsPresent(admins->GetAt(i))) notice->AddRecipient(admins->GetAt(i));
    }
  }
  if ((action & kBlockerNotifyForward) != 0 && blockForward.GetLength() > 0) {
    notice->AddRecipient(blockForward.GetTextOrEmpty());
  }
  // A notice without recipients is dropped with its unfinished record.
  if (notice->GetRecipientCount() == 0) return;
  // With advice switched off the tag is replaced by nothing, so that the raw tag does not show in
  // the notice.
  notice->ReplaceTag("<reason>", adviseUser != 0 ? verdict.reason.GetTextOrEmpty() : "");
  // Works on copies, so the verdict keeps its own lists, which FileBlocked reads as well. Blocked
  // recipients are listed ahead of the disallowed ones.
  CEmailAddressList listed;
  listed.AppendCopies(verdict.removedBlocked);
  listed.AppendCopies(verdict.removedDisallowed);
  notice->ExpandWithAddresses(domain, email, listed, notice->GetAttachFlag());
  std::unique_ptr<CEmail> stored = notice->WriteToStore();
  if (stored == nullptr) {
    if (log != nullptr) {
      log->Printf(kLogKindError, kLogLevelGeneral, "Blocker could not store the notice for '%s'", email.GetId());
    }
    return;
  }
  // WriteToStore gave a stored e-mail owned here; the move passes it on to the direct path.
  HandDirect(store, std::move(stored));
}

// Returns the e-mail if it goes on to its remaining recipients, or null if it was moved away.
// After null the object is deleted, so the caller must not touch its pointer again. The Blocked
// store has to be open when this is called.
CEmail* CBlockerProcess::FileBlocked(CEmailStore* store, CEmail* email, Verdict& verdict) {
  // The remaining recipients are set aside and the removed ones put in their place, so the filed
  // e-mail names those it was blocked for.
  std::unique_ptr<CSZList> setAside = email->TakeRecipientList();
  for (CEmailAddressList* list : {&verdict.removedBlocked, &verdict.removedDisallowed}) {
    for (int32_t i = 0; i < list->count; ++i) email->AddRecipient(list->GetAddressAt(i));
  }
  const struct {
    const char* title;
    CEmailAddressList* list;
  } parts[] = {{" (Blocked for recipients: ", &verdict.removedBlocked},
               {" (Disallowed recipients: ", &verdict.removedDisallowed}};
  // With two blocked recipients a and b this adds " (Blocked for recipients: <a>, <b>, )" to the
  // reason; an empty list adds nothing.
  for (const auto& part : parts) {
    if (part.list->count == 0) continue;
    verdict.reason.Append(part.title);
    AppendAddresses(*part.list, false, verdict.reason);
    verdict.reason.Append(")");
  }
  // Set ahead of filing or moving, so that the reason and the advice are on the e-mail when the
  // Blocked store receives it.
  email->SetProperty("reason", verdict.reason.GetTextOrEmpty());
  email->SetProperty("advice", verdict.advice.GetTextOrEmpty());
  CLogFile* log = GetLog();
  if (!verdict.RemovesEmail()) {
    email->SetModified(1);
    if (blockedStore->AddEmail(email) != 0 && log != nullptr) {
      log->Printf(kLogKindError, kLogLevelGeneral, "Blocker could not file a copy of '%s'", email->GetId());
    }
    // Swaps the recipients back after the copy is filed. Without this the e-mail would go on to
    // the very people it was blocked for. This happens even if filing the copy failed.
    email->ClearRecipients();
    if (setAside != nullptr) email->SetRecipientList(std::move(setAside));
    SendAlertWhenFull(store);
    return email;
  }
  if (store->MoveTo(email, blockedStore.get(), 1) != 0) {
    if (log != nullptr) {
      log->Printf(kLogKindError, kLogLevelGeneral, "Blocker could not move '%s' to the Blocked store",
                  email->GetId());
    }
    // Not kept anywhere else: the e-mail stays blocked and goes, as without a store.
    store->Delete(email);
  }
  // Both outcomes end here: the e-mail was moved or its record deleted, and the object in memory
  // is still this method's to free.
  delete email;
  SendAlertWhenFull(store);
  return nullptr;
}

// Tests for equality, so the alert goes out when the count reaches alertAfter and not again for
// each e-mail beyond it. With a value of 100 the e-mail that makes the count 100 sends it and the
// next one does not. If the store is partly emptied, it can be sent again. The count must already
// include the new e-mail, so this runs after filing.
void CBlockerProcess::SendAlertWhenFull(CEmailStore* store) {
  if (alert == 0 || blockedStore == nullptr || blockedStore->GetQueue().GetCount() != alertAfter) return;
  SendStoreAlert(*this, store, "Blocked store contains more than %ld blocked emails.",
                 "The Blocked store contains more than %ld suspect emails.", alertAfter, kBlockerKeyName,
                 kNoticeSystemType);
}
