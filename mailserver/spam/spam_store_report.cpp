// Upkeep of the spam store for the quarantine pages (rows a user empties, the totals line
// after each change), the spam blocker's memory report, and the statistics counters of
// the bees that training adds to the local honeypot hive.
#include <initializer_list>

#include "mailserver/spam/category_pattern_agent.h"
#include "mailserver/spam/honeypot_hive.h"
#include "mailserver/spam/ngram_pattern_agents.h"
#include "mailserver/smtp/dnsbl_checker.h"
#include "mailserver/spam/spam_action_matcher.h"
#include "mailserver/spam/spam_blocker.h"
#include "mailserver/spam/spam_url_downloader.h"
#include "shared/base/lists/pattern_list.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/match_expr/match_expr.h"
#include "shared/base/threads/single_lock.h"
#include "shared/email/text/word_set.h"
#include "shared/net/ip/ip_range_set.h"
#include "shared/net/ip/ip_reputation.h"
#include "shared/storage/logs/log_file.h"
#include "shared/stores/email_store.h"

namespace {

// A list's memory: its texts and the slot of each.
int64_t ListBytes(const CSZList* list) {
  // A missing list counts as 0, so callers can pass the pointer of an optional list untested. Two
  // texts of 22 and 17 characters give 39 + 2 * 8 = 55.
  return list != nullptr ? list->TotalTextLength() + 8 * static_cast<int64_t>(list->GetCount()) : 0;
}

// The item names of the eight expression checks, in the order of kSpamMatcherNames.
const char* const kMatcherItemNames[kSpamMatcherCount] = {
    "MailerMatcher", "HeaderMatcher", "AttachmentMatcher", "ContentMatcher",
    "SubjectMatcher", "URLMatcher",   "FromMatcher",       "ImageHostMatcher"};

// The expression files' item names, by kind (kSpamExpression...).
const char* const kCachedFileItemNames[kSpamExpressionFileCount] = {
    "cachedfileContentExpressions", "cachedfileSubjectExpressions", "cachedfileSenderExpressions",
    "cachedfileURLExpressions"};
// The same four kinds, seen through the pointers in use rather than the owned entries. The "Ptr"
// in the names keeps the two sets of items apart in one report.
const char* const kCachedFilePointerItemNames[kSpamExpressionFileCount] = {
    "cachedfilePtrContentExpressions", "cachedfilePtrSubjectExpressions", "cachedfilePtrSenderExpressions",
    "cachedfilePtrURLExpressions"};

}  // namespace

// The answer is 1 on both paths, so a caller cannot tell from it whether a row was changed.
int32_t CSpamBlocker::UpdateQuarantineRows(const char* filter, int32_t fields, TimeValue olderThan,
                                           const CXSZList* addresses) {
  // Without addresses the store would take the change as "empty everything".
  if (spamStore == nullptr || addresses == nullptr || addresses->GetCount() == 0) return 1;
  spamStore->MarkMatchingDeleted(filter, fields, olderThan, addresses, nullptr);
  return 1;
}

// Both pointers are tested first because the log is handed on as a reference; without a store or a
// log nothing is written.
void CSpamBlocker::LogSpamStoreTotals() {
  if (spamStore != nullptr && GetLog() != nullptr) spamStore->LogTotals(*GetLog());
}

// Returns the bytes it was given, so a caller can write the item and add to its sum in one
// expression. An item whose return value is not added is shown in the report but not counted.
int64_t CSpamBlocker::AppendMemoryItem(CStr& text, const char* name, int64_t bytes) {
  text.Append("<item");
  text.AppendXMLAttribute("name", name);
  CStr number;
  // The cast makes the argument match %lld whatever type int64_t is on the platform.
  number.Format("%lld", static_cast<long long>(bytes));
  text.AppendXMLAttribute("bytes", number.GetTextOrEmpty());
  text.Append("/>");
  return bytes;
}

// Appends the items to the text and returns the total, which is not the sum of the items: the
// object itself, most pattern agents and several lists are counted without an item, and an
// expression file may be shown twice but counted once. A part that is not set up is a null pointer
// and gets no item.
int64_t CSpamBlocker::ReportMemory(CStr& items) {
  int64_t bytes = CEmailProcess::ReportMemory(items) + static_cast<int64_t>(sizeof(*this));
  // The order of this table is the order of the items in the report, which the tests compare.
  const struct {
    const char* name;
    const CPatternList* list;
  } lists[] = {{"AllowedSenders", allowedSenders.get()},         {"BlockedSenders", blockedSenders.get()},
               {"AlwaysAllowedIPs", alwaysAllowedIps.get()},     {"RelayAllowedIPs", relayAllowedIps.get()},
               {"OnlyCheckRecipients", onlyCheckRecipients.get()}, {"DontCheckRecipients", ignoreRecipients.get()}};
  for (const auto& entry : lists) {
    if (entry.list != nullptr) bytes += AppendMemoryItem(items, entry.name, ListBytes(entry.list));
  }
  for (int32_t i = 0; i < kSpamMatcherCount; i++) {
    if (matchers[i] != nullptr) bytes += AppendMemoryItem(items, kMatcherItemNames[i], matchers[i]->GetMemoryUsage());
  }
  if (personNames != nullptr) bytes += AppendMemoryItem(items, "NameStopList", personNames->MemoryUse());
  if (ipReputation != nullptr) {
    bytes += AppendMemoryItem(items, "IPCounter",
                              static_cast<int64_t>(sizeof(CIPReputation)) + ipReputation->GetLoadedBytes());
  }
  if (spamListLog != nullptr) bytes += AppendMemoryItem(items, "Spamlistlog", spamListLog->GetMemoryUsage());
  // Two loops rather than one, so that the items of the owned files all come before those of the
  // pointers in use.
  for (int32_t kind = 0; kind < kSpamExpressionFileCount; kind++) {
    if (ownedExpressionFiles[kind] != nullptr) {
      bytes += AppendMemoryItem(items, kCachedFileItemNames[kind], ownedExpressionFiles[kind]->GetMemoryUsage());
    }
  }
  for (int32_t kind = 0; kind < kSpamExpressionFileCount; kind++) {
    if (expressionFiles[kind] == nullptr) continue;
    // The item is written in either case; only its share in the total depends on the owner. A file
    // of 500 bytes that is both owned and in use appears twice but adds 500; if the one in use is
    // another of 700 bytes, both count and add 1200.
    const int64_t fileBytes =
        AppendMemoryItem(items, kCachedFilePointerItemNames[kind], expressionFiles[kind]->GetMemoryUsage());
    // While the blocker still owns the entry, its owning item above counted it already.
    if (expressionFiles[kind] != ownedExpressionFiles[kind].get()) bytes += fileBytes;
  }
  if (localHive != nullptr) bytes += AppendMemoryItem(items, "HoneyChecker", localHive->GetMemoryUsage());
  if (globalHive != nullptr) bytes += AppendMemoryItem(items, "HoneyCheckerGlobal", globalHive->GetMemoryUsage());
  {
    // Held up to the closing brace, so that no code that takes this lock can replace an agent
    // between its null test and the call on it. The downloader and the parts after it are read
    // with the lock released.
    CSingleLock hold(&memberLock, 1);
    if (nonSpamCustomAgent != nullptr) {
      bytes += AppendMemoryItem(items, "CustomNonSpam", nonSpamCustomAgent->GetMemoryUsage());
    }
    // These agents add to the total without an item of their own. The list holds plain pointers;
    // the members keep the ownership.
    for (const CPatternAgent* agent :
         std::initializer_list<const CPatternAgent*>{categoryRoot.get(), nonSpamAgent.get(), senderSpamAgent.get(),
                                                     senderNonSpamAgent.get(), contentSpamAgent.get(),
                                                     contentNonSpamAgent.get()}) {
      if (agent != nullptr) bytes += agent->GetMemoryUsage();
    }
  }
  if (urlDownloader != nullptr) bytes += urlDownloader->ReportMemory(items);
  // The result is a member held by value, so this item is present in every report.
  bytes += AppendMemoryItem(items, "SPAMResult", result.GetMemoryUsage());
  if (urlHostChecker != nullptr) bytes += AppendMemoryItem(items, "DNSURLLookup", urlHostChecker->GetMemoryUsage());
  // From here on the sizes go into the total only, with no item to show them.
  for (const auto& list : expressionLists) {
    if (list != nullptr) bytes += list->GetMemoryUsage();
  }
  bytes += ListBytes(honeypotAddresses.get()) + ListBytes(urlWhiteHosts.get());
  for (int32_t i = 0; i < 3; i++) bytes += ListBytes(senderCountries[i].get()) + ListBytes(urlCountries[i].get());
  if (geolocateWhiteIps != nullptr) bytes += geolocateWhiteIps->GetMemoryUsage();
  return bytes;
}

// Without a local hive the call does nothing, so it has effect only once the hive exists. The
// counters go in by position (IP, subject, image, content) and come from one array, so two that
// are swapped would still compile and credit bees to the wrong statistic.
void CSpamBlocker::WireHiveCounters() {
  if (localHive == nullptr) return;
  localHive->SetNewBeeCounters(counters[kSpamCounterHoneyIpBees], counters[kSpamCounterHoneySubjectBees],
                               counters[kSpamCounterHoneyImageBees], counters[kSpamCounterHoneyContentBees]);
}
