// The spam blocker component: construction with its start values and shared word sets,
// its component side and the spam headers of each e-mail it processes.
#include "mailserver/spam/spam_blocker.h"

#include "mailserver/smtp/dnsbl_checker.h"
#include "mailserver/spam/category_pattern_agent.h"
#include "mailserver/spam/honeypot_hive.h"
#include "mailserver/spam/ngram_pattern_agents.h"
#include "mailserver/spam/pattern_match_update_thread.h"
#include "mailserver/spam/spam_action_matcher.h"
#include "mailserver/spam/spam_url_downloader.h"
#include "mailserver/spam/spam_word_lists.h"
#include "shared/base/match_expr/match_expr.h"
#include "shared/net/ip/ip_range_set.h"
#include "shared/users/user.h"
#include "shared/app/config/config.h"
#include "shared/base/lists/pattern_list.h"
#include "shared/base/threads/single_lock.h"
#include "shared/base/tokens/token_table.h"
#include "shared/email/message/email.h"
#include "shared/email/text/word_set.h"
#include "shared/net/domains/country_codes.h"
#include "shared/net/ip/ip_reputation.h"
#include "shared/storage/logs/locked_log_file.h"
#include "shared/storage/logs/log_file.h"
#include "shared/stores/email_store.h"

// Builds and takes down the spam blocker and hands out the word sets that all blockers share. The
// constructor takes a share in those sets, creates the matchers and expression files, opens the IP
// reputation store and publishes the object as the current instance; the destructor ends the
// update thread first and then gives the rest back. The setters between them move lists and
// helpers into the blocker, which frees what it held before. The names below are looked up by
// matcher index, so their order has to stay in step with that of the matchers.
const char* const kSpamMatcherNames[kSpamMatcherCount] = {
    "Mailer", "Header", "Attachment", "Content", "Subject", "URL", "From", "Hosted Image"};

namespace {

// The one blocker, for the spam filter's pages and commands.
CSpamBlocker* instance = nullptr;

// The word sets shared by every blocker, built by the first and freed by the last.
int32_t sharedSetUsers = 0;
std::unique_ptr<CWordSet> knownHeaderNames;
std::unique_ptr<CWordSet> markupWords;
std::unique_ptr<CEnglishWordSet> englishDictionary;

class CListWordSet : public CWordSet {
 public:
  explicit CListWordSet(CWordList words) : CWordSet(256) { AddAll(words); }
};

// Only the step from 0 to 1 builds the sets; later blockers just raise the count.
void AcquireSharedWordSets() {
  if (sharedSetUsers++ > 0) return;
  knownHeaderNames = std::make_unique<CListWordSet>(kKnownHeaderNames);
  markupWords = std::make_unique<CListWordSet>(kMarkupWords);
  englishDictionary = std::make_unique<CEnglishWordSet>();
  englishDictionary->AddAcronyms();
  englishDictionary->AddBrandAcronyms();
}

// Each call must pair with one acquire. With two blockers the first release leaves the count at 1
// and keeps the sets; the second frees them.
void ReleaseSharedWordSets() {
  if (--sharedSetUsers > 0) return;
  knownHeaderNames.reset();
  markupWords.reset();
  englishDictionary.reset();
}

}  // namespace

// The pointer from this getter and the two below is borrowed and ends with the last blocker, so
// callers should not keep it beyond that.
const CWordSet* GetKnownHeaderNames() { return knownHeaderNames.get(); }
const CWordSet* GetMarkupWords() { return markupWords.get(); }
const CEnglishWordSet* GetEnglishDictionary() { return englishDictionary.get(); }

CSpamBlocker::CSpamBlocker()
    : CEmailProcess(kSpamBlockerDisplayName, kSpamBlockerKeyName),
      countryCodes(CountryCodeTLDList()),
      personNames(std::make_unique<CPersonNameSet>()),
      spamListLog(std::make_unique<CLogFile>("SPAMList", false, false, false)),
      ipReputation(std::make_unique<CIPReputation>()),
      challengeTokens(std::make_unique<CSpamChallengeTokens>()) {
  AcquireSharedWordSets();
  for (int32_t i = 0; i < kSpamMatcherCount; i++) matchers[i] = std::make_unique<CSpamActionMatcher>();
  for (int32_t i = 0; i < kSpamExpressionFileCount; i++) {
    ownedExpressionFiles[i] = std::make_unique<CSpamExpressionFile>(i);
    // A plain pointer is kept beside the owner because ownership can pass to the updater, while
    // GetExpressionFile goes on using this array.
    expressionFiles[i] = ownedExpressionFiles[i].get();
  }
  ipReputation->Open(kIPRepSpamFilterFolder, kIPRepSpamFilterPrefix, kIPRepSpamFilterLimit);
  // The newest blocker becomes the instance, and only once its parts are set up.
  instance = this;
}

CSpamBlocker::~CSpamBlocker() {
  // The thread reads the agents, the stores and the log: it ends before they go.
  updateThread.reset();
  {
    // The flag is changed under the lock that guards the agents. The inner block releases it
    // before the member lock itself is destroyed.
    CSingleLock hold(&memberLock, 1);
    patternMatcherBuilt = 0;
  }
  // A blocker made later may have taken the place, and its entry must survive this one's end.
  if (instance == this) instance = nullptr;
  // Runs before the members are destroyed, so no member's destructor may rely on the shared sets.
  ReleaseSharedWordSets();
}

CSpamBlocker* CSpamBlocker::GetInstance() { return instance; }

// Both stores are borrowed and belong to the application.
void CSpamBlocker::SetHelpers(CEmailStore* newProcessStore, CEmailStore* newRetrainStore) {
  processStore = newProcessStore;
  retrainStore = newRetrainStore;
}

void CSpamBlocker::SetAllowedSenders(std::unique_ptr<CPatternList> list) { allowedSenders = std::move(list); }
void CSpamBlocker::SetBlockedSenders(std::unique_ptr<CPatternList> list) { blockedSenders = std::move(list); }
void CSpamBlocker::SetUrlHostChecker(std::unique_ptr<CDNSBLChecker> checker) { urlHostChecker = std::move(checker); }
void CSpamBlocker::SetUrlDownloader(std::unique_ptr<CSpamURLDownloader> downloader) {
  urlDownloader = std::move(downloader);
}

// The kind indexes the array unchecked and must lie from 0 to kSpamExpressionFileCount - 1. A null
// list clears the entry.
void CSpamBlocker::SetExpressionList(int32_t kind, std::unique_ptr<CMatchExpr> list) {
  expressionLists[kind] = std::move(list);
}

// Replaces both lists in one call; passing null for one removes it rather than keeping the old
// one.
void CSpamBlocker::SetRecipientLists(std::unique_ptr<CPatternList> onlyCheck, std::unique_ptr<CPatternList> ignore) {
  onlyCheckRecipients = std::move(onlyCheck);
  ignoreRecipients = std::move(ignore);
}

std::unique_ptr<CLogFile> CSpamBlocker::CreateLog() {
  // The retraining thread writes to this log too.
  return std::make_unique<CLockedLogFile>(GetDisplayName(), false, true);
}

int32_t CSpamBlocker::GetStoreCount() { return spamStore != nullptr ? 1 : 0; }

// The index is ignored because there is at most one store. The answer is null exactly when
// GetStoreCount says 0.
CEmailStore* CSpamBlocker::GetStore(int32_t /*index*/) { return spamStore.get(); }
