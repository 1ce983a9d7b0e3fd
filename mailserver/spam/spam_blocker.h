// CSpamBlocker: the spam filter's e-mail process and component ("spamblocker", "SPAM
// Blocker"). It owns what the filter works with: its settings, the sender lists, the
// named expression checks, the pattern-matcher agents, the IP reputation store and the
// one CSpamCheckResult that the spam check fills for each e-mail. Before the processor
// hands it an e-mail, the readiness check starts the DNS look-ups and downloads of the
// e-mail's links and holds the e-mail back until they are done, for at most 300 s.
//
// Interface:
//   CSpamBlocker() (start values, shared word sets, IP reputation store "data/isis");
//   SetHelpers(processStore, retrainStore);
//   IsReadyFor = PrepareUrlLookups(email) -> 1 ready, 0 hold back; ExtractLinks;
//   SpamTestLinks(slot, content, recipient, html, &linkedImages, result): the link tests;
//   IsAllowedSender(users, email, address, &autoAllowed, &index) -> 1 allowed;
//   CheckBackscatter(email, result), GetClientIP(email, notSMTP);
//   RecordAllowedRoutes(users, email);
//   AddTemplatedHeader, SetReasonHeader, SetActionHeader, SetScoreHeaders,
//   RemoveReasonHeader: the configurable spam headers;
//   the pattern matcher (spam_blocker_patterns.cpp): LoadPatternMatchers,
//   LoadCategoryAgent, LoadCategoryAgentFile, GetOrLoadCategory, LoadSubcategories,
//   SetFixedWeight, BuildSenderAgents, BuildContentAgents, ClassifyTokens;
//   Process (spam_check.cpp, spam_check_content.cpp): the spam check of one e-mail,
//     which leaves its verdict in GetResult() and the composed reason in
//     GetComposedReason() for the verdict stage; SetIPLocation(table) (not owned);
//   the verdict (spam_verdict.cpp): what Process does with the e-mail once checked;
//   the spam store (spam_store.cpp): AddToSpamStore, ForwardSpam, MarkSubject,
//     OnSpamStored (per-user counters);
//   the update thread (spam_blocker_updates.cpp): CollectAgentFiles, QueueAgentReload,
//     ApplyAgentUpdates (replaced agent files taken in on the processor's thread), Stop;
//   the quarantine (spam_quarantine.cpp): CSpamQuarantine for the store verbs,
//     ReleaseQuarantined, CountJunk (JUNKCOUNT), MergeHive (HIVEMERGE),
//     RegisterStatistics and the counters;
//   store upkeep (spam_store_report.cpp): UpdateQuarantineRows, LogSpamStoreTotals,
//     ReportMemory with AppendMemoryItem, the hive's bee counters;
//   accessors of the owned objects; GetInstance() the one blocker (or null).
//
// Shared word sets: the first blocker builds the known header names, the markup words
// and the English dictionary; the last one destroyed frees them.
//
// Security: every text that the checks see comes from mail; it is matched, counted and
// quoted into headers and logs, never run. The allowed-sender decision refuses a
// wildcard allowed entry for a local domain while purgeallowedsenders is on, because
// such senders are easily forged.
//
// Concurrency: PrepareUrlLookups and Process run on the processor's thread; the member
// lock guards the pattern-matcher agents, which the update thread loads and saves; it
// only queues the agent files it replaced, and the processor's thread reloads those
// agents (under the lock) before its next check.
#ifndef MAILSERVER_SPAM_SPAM_BLOCKER_H
#define MAILSERVER_SPAM_SPAM_BLOCKER_H

#include <array>
#include <atomic>
#include <functional>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mailserver/app/email_process.h"
#include "mailserver/app/spam_quarantine.h"
#include "mailserver/smtp/domain_suffix_list.h"
#include "mailserver/spam/spam_challenge_tokens.h"
#include "mailserver/spam/spam_check_result.h"
#include "mailserver/spam/spam_expression_file.h"
#include "mailserver/spam/spam_settings.h"
#include "shared/base/threads/critical_section.h"
#include "shared/base/time/time_value.h"

class CCategoryPatternAgent;
class CHTTPFileCacheUpdater;
class CHoneypotHive;
class CIPLocation;
class CIPRangeSet;
struct CSpamCheckState;
struct CSpamLinkTestInputs;
class CMatchExpr;
class CMimePart;
class CSpamExpressionFile;
class CUser;
class CUserSpamChallengeArea;
class CWebUIServer;
class CLocalDestinationIndex;
class CContentPatternAgent;
class CDNSBLChecker;
class CDirectoryScan;
class CEmailStore;
class CEnglishWordSet;
class CIPReputation;
class CPatternAgent;
class CPatternList;
class CPatternMatchUpdateThread;
class CPersonNameSet;
class CSenderPatternAgent;
class CSpamActionMatcher;
class CSpamURLDownloader;
class CStatCounter;
class CSZList;
class CTokenTable;
class CXSZList;
class CUserDatabase;
class CWordSet;
class CWebUIServer;
class CXSZList;

inline constexpr char kSpamBlockerKeyName[] = "spamblocker";
inline constexpr char kSpamBlockerDisplayName[] = "SPAM Blocker";
// An e-mail waits for its link look-ups and downloads at most this long.
inline constexpr int64_t kUrlLookupWaitSeconds = 300;
// The honeypot hives' folders; the global one, merged from other servers, hits at 4.
inline constexpr char kLocalHiveFolder[] = "data/hive";
inline constexpr char kGlobalHiveFolder[] = "data/hive/global";
inline constexpr int32_t kGlobalHiveThreshold = 4;
// The honeypot addresses' kind in the local destination index.
inline constexpr int32_t kDestinationHoneypot = 6;
// The hive is saved after this many idle rounds.
inline constexpr int32_t kHiveSaveIdleRounds = 200;
// The category loaders keep a category built from its folder only above this many
// documents.
inline constexpr int32_t kCategoryMinimumBuildDocuments = 50;
// Three 365-day years: training mail older than this is not counted for "Spam".
inline constexpr int64_t kSpamTrainingCutOffSeconds = 94608000;
// The names of the eight expression checks, in their order.
inline constexpr int32_t kSpamMatcherCount = 8;
extern const char* const kSpamMatcherNames[kSpamMatcherCount];

// The statistics counters, in the order they are registered.
enum : int32_t {
  kSpamCounterProcessed,
  kSpamCounterJunk,
  kSpamCounterJunkMarked,
  kSpamCounterJunkDeleted,
  kSpamCounterQuarReleased,
  kSpamCounterQuarDeleted,
  kSpamCounterHoneySubjectMatch,
  kSpamCounterHoneyImageMatch,
  kSpamCounterHoneyIpMatch,
  kSpamCounterHoneyContentMatch,
  kSpamCounterHoneyEmail,
  kSpamCounterHoneySubjectBees,
  kSpamCounterHoneyImageBees,
  kSpamCounterHoneyIpBees,
  kSpamCounterHoneyContentBees,
  kSpamCounterCount
};
extern const char* const kSpamCounterNames[kSpamCounterCount];

// The links of the e-mail's body (HTML, else plain text) into urls and their distinct
// host names into hosts (either may be null): 1.
int32_t ExtractEmailLinks(CEmail* email, CSZList* urls, CSZList* hosts);

// The shared word sets (null while no blocker exists).
const CWordSet* GetKnownHeaderNames();
const CWordSet* GetMarkupWords();
const CEnglishWordSet* GetEnglishDictionary();

class CSpamBlocker : public CEmailProcess, public CSpamQuarantine {
 public:
  CSpamBlocker();
  ~CSpamBlocker() override;

  static CSpamBlocker* GetInstance();

  // --- E-mail process ----------------------------------------------------------------
  int32_t IsReadyFor(CEmail& email) override { return PrepareUrlLookups(&email); }
  CEmail* Process(CEmailStore* store, CEmail* email) override;

  // --- Component -----------------------------------------------------------------------
  // spam_blocker_configure.cpp: every setting of the component; lists and matchers are
  // rebuilt on each run, agents, the spam store and the user record only when missing.
  int32_t Configure(CConfig& configuration, CXMLNode* schemaRoot, const char* section) override;
  // Hands the four expression-file entries to the application's updater.
  void SetFileCacheUpdater(CHTTPFileCacheUpdater* updater) override;
  std::unique_ptr<CLogFile> CreateLog() override;
  int32_t GetStoreCount() override;
  CEmailStore* GetStore(int32_t index) override;
  int64_t ReportMemory(CStr& items) override;
  void RegisterStatistics() override;
  // JUNKCOUNT and HIVEMERGE; any other verb is left to the next component (11).
  int32_t HandleCommand(const char* action, int32_t authenticated, CHTTPRequest* request,
                        CStr& reply) override;

  // --- Spam store (spam_store.cpp) --------------------------------------------------------
  // Moves the e-mail from its store into the spam store (copies it in test mode), marked
  // deleted there when asked: 0, -1 without a spam store, else the store's code. A
  // blocked e-mail the spam store refuses is set aside in the Error store, never dropped.
  int32_t AddToSpamStore(CEmailStore* store, CEmail* email, bool markDeleted);
  // Sends a copy of the e-mail to the forward address; the e-mail keeps its envelope.
  void ForwardSpam(CEmailStore* store, CEmail* email);
  // Puts the mark text, with its "<reason>" and "<weight>" filled, before the subject.
  void MarkSubject(CEmail* email, const char* reason, const char* weight);
  // Counts a stored spam for each local user it was meant for, alerting those whose new
  // spam reached the alert count (1 when an alert went out), and challenges its sender.
  int32_t OnSpamStored(CEmailStore* store, CEmail* email);

  // --- Quarantine (spam_quarantine.cpp) ---------------------------------------------------
  void AddQuarantineCount(int64_t delta) override;
  void ReportSpamList(const CSZList* ids) override;
  void ReleaseQuarantinedList(const CSZList* ids, bool markReleased) override;
  // Sends one quarantined e-mail on (or, for an e-mail whose marked copy was delivered,
  // only marks it deleted): 1.
  int32_t ReleaseQuarantined(const char* id, bool mark);
  // The JUNKCOUNT reply: 0, or 20 without a spam store.
  int32_t CountJunk(CHTTPRequest* request, CStr& reply);
  // HIVEMERGE: merges a hive folder below the local hive's folder into the local hive.
  int32_t MergeHive(CHTTPRequest* request, CStr& reply);
  void Count(int32_t counter, int32_t amount = 1);

  // --- Store upkeep and memory report (spam_store_report.cpp) ----------------------------
  // The rows of the spam store addressed to one of the addresses, matching the filter in
  // the fields (kSearch... bits) and older than the time (-1: any), become deleted;
  // nothing happens without addresses. 1.
  int32_t UpdateQuarantineRows(const char* filter, int32_t fields, TimeValue olderThan,
                               const CXSZList* addresses);
  // The spam store's totals line in the component log.
  void LogSpamStoreTotals();
  // Appends <item name=".." bytes=".."/> to text; answers bytes.
  static int64_t AppendMemoryItem(CStr& text, const char* name, int64_t bytes);

  // --- Challenges (spam_challenge.cpp) ------------------------------------------------------
  // Sends the sender of a stored spam a challenge whose link carries a new token: only
  // to an outside address that SPF or a DKIM signature aligned with its domain vouches
  // for, and at most kChallengeRateMax times a day to one address.
  void SendChallenge(CEmailStore* store, CEmail* email);
  // Whether an SPF pass for an address of that domain, or a verified DKIM signature of
  // that domain (or a parent domain of it), came with the e-mail.
  bool IsVouchedSender(CEmail* email, const char* address);
  // The domain of the e-mail's From address when IsVouchedSender vouches for it, else "".
  CStr VouchedFromDomain(CEmail* email);
  // The outstanding challenge of a token (nothing is used up).
  bool FindChallenge(const char* token, CSpamChallenge& entry);
  // Answers a challenge once: its sender is allowed (by challengewhitelist) and its one
  // e-mail released. False for a token that is not outstanding.
  bool AnswerChallenge(const char* token);
  void SetChallengeArea(CUserSpamChallengeArea* area) { challengeArea = area; }
  CUserSpamChallengeArea* GetChallengeArea() const { return challengeArea; }
  CSpamChallengeTokens& GetChallengeTokens() { return *challengeTokens; }
  // The web UI's URL that alerts and challenges link to ("" without a web UI).
  const char* GetWebInterfaceURL() const;
  // The challenge sender and the honeypot addresses are this server's own addresses.
  void RegisterDestinations(CLocalDestinationIndex& index) override;
  // The idle step: saves the honeypot hive every 200 idle rounds; 1 when saved.
  int32_t SaveHive(int32_t idleRounds);
  int32_t OnIdle(int32_t idlePasses) override;

  // --- User alerts (spam_user_alerts.cpp) ----------------------------------------------------
  // The digest of a user's quarantine for the alert e-mail: the number of e-mails listed
  // (the user pages render it; without a renderer the alert is plain text).
  using DigestRenderer =
      std::function<int32_t(CUser& user, CEmailStore* spamStore, int32_t count, int64_t ageSeconds, CStr& out)>;
  void SetDigestRenderer(DigestRenderer renderer) { digestRenderer = std::move(renderer); }
  // Alerts the first user whose oldest new spam is older than the alert age; at most one
  // scan each 10 seconds. 1 when an alert was sent.
  int32_t CheckSpamAlerts(CEmailStore* store);
  // Alerts one user of the spam waiting in the store (count -1: due by age). 1 when sent.
  int32_t SendSpamAlert(CEmailStore* store, CUser* user, int32_t now, int32_t count);

  void SetHelpers(CEmailStore* newProcessStore, CEmailStore* newRetrainStore);

  // --- Update thread (spam_blocker_updates.cpp) -------------------------------------------
  // Stops the update thread (a retraining or download in progress ends first).
  void Stop() override;
  // Under the member lock: the files of the tree's agents, NonSpam and nonspamcustom.
  void CollectAgentFiles(CXSZList& list);
  // Any thread: the agent file was replaced; the agent reading it is reloaded by
  // ApplyAgentUpdates.
  void QueueAgentReload(const char* path);
  // Processor's thread: reloads the agents whose files were replaced; how many.
  int32_t ApplyAgentUpdates();
  // The pattern-matchers-ready flag, read under the member lock.
  int32_t IsPatternMatcherReady();
  CPatternMatchUpdateThread* GetUpdateThread() const { return updateThread.get(); }
  void SetUserDatabase(CUserDatabase* database) { userDatabase = database; }
  // The web UI server the users' quarantine pages join once they are switched on.
  void SetWebInterface(CWebUIServer* server) { webInterface = server; }

  // --- Readiness and links (spam_blocker_url_lookups.cpp) ---------------------------------
  int32_t PrepareUrlLookups(CEmail* email);
  virtual int32_t ExtractLinks(CEmail* email, CSZList* urls, CSZList* hosts);
  // The link tests on a body text with this blocker's settings, checks and lists.
  void SpamTestLinks(CSpamTestSlot* slot, const CStr& content, const char* firstRecipientLocalPart, bool html,
                     int32_t* linkedImages, CSpamCheckResult* checkResult);
  // What the link tests need from this blocker's settings, lists and checks.
  CSpamLinkTestInputs MakeLinkTestInputs();

  // --- Backscatter and client IP (spam_blocker_backscatter.cpp) ----------------------------
  // Sets the configured action with its reason when the e-mail is a bounce or automatic
  // reply that this server's mail did not cause; else leaves the result alone.
  void CheckBackscatter(CEmail* email, CSpamCheckResult* result);
  // The envelope's client IP, or (with smtpserver:ipmime, or for mail that did not come
  // over SMTP) the originating IP of the Received lines, stored as the client IP.
  const char* GetClientIP(CEmail* email, bool notSMTP);

  // --- Senders (spam_blocker_senders.cpp) ------------------------------------------------
  int32_t IsAllowedSender(CUserDatabase* users, CEmail* email, const char* address,
                          int32_t* autoAllowed, int32_t* index);
  void RecordAllowedRoutes(CUserDatabase* users, CEmail* email);

  // --- Spam headers (spam_blocker_headers.cpp) --------------------------------------------
  void AddTemplatedHeader(CEmail* email, const CStr& header, const CStr& valueTemplate,
                          int32_t tagLength, const char* tag, const CStr& value);
  void SetReasonHeader(CEmail* email, const char* text);
  void SetActionHeader(CEmail* email, const char* word);
  void SetScoreHeaders(CEmail* email, int32_t score);
  void RemoveReasonHeader(CEmail* email);

  // --- Pattern matcher (spam_blocker_patterns.cpp) ----------------------------------------
  int32_t LoadPatternMatchers();
  std::unique_ptr<CCategoryPatternAgent> LoadCategoryAgent(const char* filePath, const char* name,
                                                           const char* trainingFolder, TimeValue cutOff);
  std::unique_ptr<CCategoryPatternAgent> LoadCategoryAgentFile(const char* filePath, const char* name);
  CCategoryPatternAgent* GetOrLoadCategory(CCategoryPatternAgent* parent, const char* filePath,
                                           const char* name);
  void LoadSubcategories(CCategoryPatternAgent* agent, CDirectoryScan& scan);
  void SetFixedWeight(CPatternAgent* agent, const char* token, int32_t weight);
  void ApplyFixedWeights(CPatternAgent* agent);
  void BuildSenderAgents();
  void BuildContentAgents();
  // The tree's percentage for a token table (-1 without a trained root), with the
  // deepest category and its action.
  float ClassifyTokens(const CTokenTable* tokens, CStr& category, int32_t& action);

  // --- Accessors -------------------------------------------------------------------------
  CSpamSettings& GetSettings() { return settings; }
  CSpamCheckResult& GetResult() { return result; }
  const CStr& GetComposedReason() const { return composedReason; }
  void SetIPLocation(CIPLocation* table) { ipLocation = table; }
  CIPLocation* GetIPLocation() const { return ipLocation; }
  CCriticalSection& GetMemberLock() { return memberLock; }
  CUserDatabase* GetUserDatabase() const { return userDatabase; }
  CEmailStore* GetProcessStore() const { return processStore; }
  CEmailStore* GetRetrainStore() const { return retrainStore; }
  CSpamActionMatcher* GetMatcher(int32_t index) const { return matchers[index].get(); }
  const CDomainSuffixList& GetCommonDomains() const { return commonDomains; }
  const CSZList* GetCountryCodes() const { return countryCodes.get(); }
  CPersonNameSet* GetPersonNames() const { return personNames.get(); }
  CCategoryPatternAgent* GetCategoryRoot() const { return categoryRoot.get(); }
  CCategoryPatternAgent* GetNonSpamAgent() const { return nonSpamAgent.get(); }
  CCategoryPatternAgent* GetNonSpamCustomAgent() const { return nonSpamCustomAgent.get(); }
  CSenderPatternAgent* GetSenderSpamAgent() const { return senderSpamAgent.get(); }
  CSenderPatternAgent* GetSenderNonSpamAgent() const { return senderNonSpamAgent.get(); }
  CContentPatternAgent* GetContentSpamAgent() const { return contentSpamAgent.get(); }
  CContentPatternAgent* GetContentNonSpamAgent() const { return contentNonSpamAgent.get(); }
  CIPReputation* GetIPReputation() const { return ipReputation.get(); }
  int32_t IsPatternMatcherBuilt() const { return patternMatcherBuilt; }
  // The downloaded expression list of a kind (kSpamExpression...), null while none.
  CMatchExpr* GetExpressionList(int32_t kind) const { return expressionLists[kind].get(); }
  CSpamExpressionFile* GetExpressionFile(int32_t kind) const { return expressionFiles[kind]; }
  const CPatternList* GetAllowedSenders() const { return allowedSenders.get(); }
  const CPatternList* GetBlockedSenders() const { return blockedSenders.get(); }
  const CPatternList* GetAlwaysAllowedIps() const { return alwaysAllowedIps.get(); }
  const CPatternList* GetRelayAllowedIps() const { return relayAllowedIps.get(); }
  const CPatternList* GetOnlyCheckRecipients() const { return onlyCheckRecipients.get(); }
  const CPatternList* GetIgnoreRecipients() const { return ignoreRecipients.get(); }
  const CPatternList* GetHoneypotAddresses() const { return honeypotAddresses.get(); }
  const CPatternList* GetBackscatterAddresses() const { return backscatterAddresses.get(); }
  const CPatternList* GetUrlWhiteHosts() const { return urlWhiteHosts.get(); }
  const CIPRangeSet* GetGeolocateWhiteIps() const { return geolocateWhiteIps.get(); }
  // Country lists: 0 weight, 1 block, 2 delete.
  const CSZList* GetSenderCountries(int32_t index) const { return senderCountries[index].get(); }
  const CSZList* GetUrlCountries(int32_t index) const { return urlCountries[index].get(); }
  const CSZList* GetHoneypotExcludedIps() const { return honeypotExcludedIps.get(); }
  // The hive this server trains ("data/hive") and the merged global one
  // ("data/hive/global"); null while the honeypot is off.
  CHoneypotHive* GetLocalHive() const { return localHive.get(); }
  CHoneypotHive* GetGlobalHive() const { return globalHive.get(); }
  CUser* GetUserRecord() const { return userRecord.get(); }
  CEmailStore* GetSpamStore() const { return spamStore.get(); }
  // Tests set a spam store of their own and the test mode, in which blocked and deleted
  // e-mails stay in their store.
  void SetSpamStore(std::unique_ptr<CEmailStore> store);
  void SetTestMode(bool on) { testMode = on; }

  // Lists and helpers that the configuration and tests set.
  void SetAllowedSenders(std::unique_ptr<CPatternList> list);
  void SetBlockedSenders(std::unique_ptr<CPatternList> list);
  void SetUrlHostChecker(std::unique_ptr<CDNSBLChecker> checker);
  void SetUrlDownloader(std::unique_ptr<CSpamURLDownloader> downloader);
  void SetExpressionList(int32_t kind, std::unique_ptr<CMatchExpr> list);
  void SetRecipientLists(std::unique_ptr<CPatternList> onlyCheck, std::unique_ptr<CPatternList> ignore);
  // Attaches an action to the category of that name (category_email_tokens.cpp).
  void SetCategoryAction(const char* name, int32_t action);
  CDNSBLChecker* GetUrlHostChecker() const { return urlHostChecker.get(); }
  CSpamURLDownloader* GetUrlDownloader() const { return urlDownloader.get(); }

 private:
  // Logs how many mails a category agent built from its training folder took in and how
  // many it passed over by age, and warns when it stays empty.
  void LogTraining(const CPatternAgent& agent, bool readable, int32_t documents);
  // Configuration steps (spam_blocker_configure.cpp).
  void ConfigureUpdates(CConfig& config, CXMLNode* root);
  void LoadExpressionLists();
  void ConfigureGeolocation(CConfig& config, CXMLNode* root);
  void ConfigureHoneypot(CConfig& config, CXMLNode* root);
  void SetUpHives();
  void ConfigureUrlDownloads(CConfig& config, CXMLNode* root);
  void ConfigureBackscatter(CConfig& config, CXMLNode* root);
  void ConfigureUrlHostLists(CConfig& config, CXMLNode* root);
  void ConfigureMatcher(CConfig& config, CXMLNode* root, int32_t index);
  void ConfigureSpamStore(CConfig& config, CXMLNode* root);
  void ConfigureHeadersAndForwarding(CConfig& config, CXMLNode* root);
  void ConfigureTestOptions(CConfig& config, CXMLNode* root);
  void ConfigureSenderLists(CConfig& config, CXMLNode* root);
  void ConfigureThresholds(CConfig& config, CXMLNode* root);
  void ConfigurePatternMatcher(CConfig& config, CXMLNode* root);
  void ConfigureUserPages(CConfig& config, CXMLNode* root);
  void AddAdministratorUser(CConfig& config, CXMLNode* root);
  // Fills in the challenge sender's placeholders and keeps mail to it only when it is
  // someone's real address (spam_challenge.cpp).
  void ResolveChallengeSender();
  void ConfigureUpdateThread();
  // One queued agent file taken in (spam_blocker_updates.cpp).
  bool ReloadAgent(const char* path);

  // Stages of the spam check (spam_check.cpp); a stage that consumed the e-mail answers
  // true, and Process then answers null.
  bool FeedHoneypot(CEmailStore* store, CEmail* email, CSpamCheckState& state);
  bool IsCheckedDirection(const CSpamCheckState& state) const;
  void FeedRetrainStore(CEmail* email);
  bool DeleteIfChallengeOnly(CEmailStore* store, CEmail* email, CSpamCheckState& state);
  void RecordIpCountry(CEmail* email, CSpamCheckState& state);
  void CheckFromAgainstSender(CEmail* email, CSpamCheckState& state);
  void CheckAllowedFrom(CEmail* email, CSpamCheckState& state);
  void CheckAllowedIps(CEmail* email, CSpamCheckState& state);
  void ApplyRecipientLists(CEmail* email, CSpamCheckState& state);
  bool MatchUserLists(int32_t kind, CEmail* email, const char* recipient, std::vector<std::string>& reasons);
  void SplitOffRecipients(CEmail* email, CSZList& group, const char* idSuffix);
  void CheckAllowedEnvelopeSender(CEmail* email, CSpamCheckState& state);
  void CheckHoneypotRecipients(CEmail* email, CSpamCheckState& state);
  void CheckSenderCountry(CEmail* email, CSpamCheckState& state);
  void CheckSmtpFindings(CEmail* email, CSpamCheckState& state);
  void CheckSender(CEmail* email, CSpamCheckState& state);
  void CheckRecipients(CEmail* email, CSpamCheckState& state);
  void CheckHeaders(CEmail* email, CSpamCheckState& state);
  void CheckSubject(CEmail* email, CSpamCheckState& state);
  // Runs a named check on a subject; answer 1 allows by expression.
  void MatchSubjectCheck(const CStr& subject, CSpamCheckState& state);
  void LogAllowed(CEmail* email, const CSpamCheckState& state, int32_t level, const char* because);
  void AllowByList(CEmail* email, CSpamCheckState& state, const CStr& reason, const char* report);
  // Content stages (spam_check_content.cpp).
  bool PassesContentGate(const CSpamCheckState& state);
  void CheckStructure(CEmail* email, CSpamCheckState& state);
  void FindBodyText(CEmail* email, CSpamCheckState& state);
  void CheckText(CEmail* email, CSpamCheckState& state);
  void CheckBase64Text(CSpamCheckState& state);
  void CheckContentPhrases(const CStr& text, CSpamCheckState& state);
  void CheckDownloadedLinks(CEmail* email, CSpamCheckState& state);
  void CheckAttachments(CEmail* email, CSpamCheckState& state);
  void CheckArchive(CMimePart* part, bool rar, CSpamCheckState& state);
  void CheckAttachedImages(CEmail* email, CSpamCheckState& state);
  void CheckAttachedEmails(CEmail* email, CSpamCheckState& state);
  void CheckContentlessAttachments(CSpamCheckState& state);
  void CheckLinkCountries(CEmail* email, CSpamCheckState& state);
  void CheckSpf(CEmail* email, CSpamCheckState& state);
  void CheckHive(CEmail* email, CSpamCheckState& state);
  void ScorePatterns(CEmail* email, CSpamCheckState& state);
  void TokenizeWords(const char* text, int32_t length, CTokenTable* table, bool withNames);

  // The verdict stage (spam_verdict.cpp): the checked e-mail is passed on, marked,
  // stored, forwarded, moved to the spam store or deleted; null when consumed.
  CEmail* ApplyVerdict(CEmailStore* store, CEmail* email, CSpamCheckState& state);
  CEmail* DisposeBlocked(CEmailStore* store, CEmail* email, const CSpamCheckState& state, int32_t action,
                         bool storeFlag);
  void LogSpamListLine(CEmail* email, const CSpamCheckState& state, const char* word);
  void LogPassed(CEmail* email, const CSpamCheckState& state, const CStr& reason);
  void CountClientIp(CEmail* email, const CSpamCheckState& state, bool spam);
  void SendSpamStoreAlertWhenDue(CEmailStore* store);
  // A blocked e-mail the spam store refused goes to the Error store (or stays where it
  // is without one); the administrators hear of the first refusal in a row.
  void SetAsideRefused(CEmailStore* store, CEmail* email, int32_t code);
  void LogSpamStoreFailure(int32_t code);
  // Gives the local hive the counters of the bees that training adds.
  void WireHiveCounters();

  // The first visit of the readiness check: starts the look-ups and downloads.
  int32_t StartUrlLookups(CEmail* email, TimeValue now);

  CSpamSettings settings;
  CDomainSuffixList commonDomains;
  std::unique_ptr<CDNSBLChecker> urlHostChecker;
  std::unique_ptr<CSZList> countryCodes;
  std::unique_ptr<CPatternList> allowedSenders;
  std::unique_ptr<CPatternList> blockedSenders;
  std::unique_ptr<CPatternList> urlWhiteHosts;  // spamurlwhitehosts
  std::unique_ptr<CPatternList> alwaysAllowedIps;
  std::unique_ptr<CPatternList> relayAllowedIps;
  std::unique_ptr<CPatternList> onlyCheckRecipients;
  std::unique_ptr<CPatternList> ignoreRecipients;
  std::unique_ptr<CPatternList> honeypotAddresses;
  std::unique_ptr<CSZList> honeypotExcludedIps;
  std::unique_ptr<CHoneypotHive> localHive;   // kept across reconfigurations
  std::unique_ptr<CHoneypotHive> globalHive;
  std::unique_ptr<CPatternList> backscatterAddresses;
  std::unique_ptr<CIPRangeSet> geolocateWhiteIps;
  std::array<std::unique_ptr<CSZList>, 3> senderCountries;
  std::array<std::unique_ptr<CSZList>, 3> urlCountries;
  // The entries belong to the updater once it has them, else to ownedExpressionFiles.
  std::array<std::unique_ptr<CSpamExpressionFile>, kSpamExpressionFileCount> ownedExpressionFiles;
  std::array<CSpamExpressionFile*, kSpamExpressionFileCount> expressionFiles{};
  std::array<std::unique_ptr<CMatchExpr>, kSpamExpressionFileCount> expressionLists;
  std::unique_ptr<CUser> userRecord;
  std::array<std::unique_ptr<CSpamActionMatcher>, kSpamMatcherCount> matchers;
  std::unique_ptr<CCategoryPatternAgent> categoryRoot;
  std::unique_ptr<CCategoryPatternAgent> nonSpamAgent;
  std::unique_ptr<CCategoryPatternAgent> nonSpamCustomAgent;
  std::unique_ptr<CSenderPatternAgent> senderSpamAgent;
  std::unique_ptr<CSenderPatternAgent> senderNonSpamAgent;
  std::unique_ptr<CContentPatternAgent> contentSpamAgent;
  std::unique_ptr<CContentPatternAgent> contentNonSpamAgent;
  std::unique_ptr<CPersonNameSet> personNames;
  // The training folders that LoadSubcategories has tried in the current
  // LoadPatternMatchers (without a trailing '/'): the category table does not train (and
  // warn about) them a second time.
  std::vector<std::string> walkedTrainingFolders;
  int32_t patternMatcherBuilt = 0;
  CEmailStore* processStore = nullptr;  // the application's
  CEmailStore* retrainStore = nullptr;  // the application's
  std::unique_ptr<CEmailStore> spamStore;
  std::unique_ptr<CLogFile> spamListLog;  // "SPAMList"
  bool testMode = false;
  bool spamStoreRefusing = false;  // the last blocked e-mail did not fit
  std::array<CStatCounter*, kSpamCounterCount> counters{};  // the statistics set's
  CUserDatabase* userDatabase = nullptr;
  CWebUIServer* webInterface = nullptr;  // not owned
  bool userPagesRegistered = false;
  std::unique_ptr<CIPReputation> ipReputation;
  std::unique_ptr<CSpamURLDownloader> urlDownloader;
  CSpamCheckResult result;
  CStr composedReason;
  CIPLocation* ipLocation = nullptr;  // the application's
  std::unique_ptr<CSpamChallengeTokens> challengeTokens;
  CUserSpamChallengeArea* challengeArea = nullptr;  // the web UI server's
  DigestRenderer digestRenderer;
  TimeValue lastAlertScan = 0;
  int32_t lastHiveSaveRound = 0;
  CCriticalSection memberLock;
  // Agent files the update thread replaced, guarded by memberLock; the flag spares the
  // processor's thread the lock while none is queued.
  std::vector<std::string> pendingAgentReloads;
  std::atomic<bool> agentReloadPending{false};
  // Made by Configure when updates are on; stopped before anything it uses goes.
  std::unique_ptr<CPatternMatchUpdateThread> updateThread;
};

#endif  // MAILSERVER_SPAM_SPAM_BLOCKER_H
