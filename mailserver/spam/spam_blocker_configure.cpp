// The spam blocker's configuration: every spamblocker setting (and the few of the
// smtpserver, proxy, directories and administrator sections it needs) turned into the
// values, lists, expression checks, agents and stores the spam check works with. A run
// replaces what the previous one built or keeps what exists; nothing is built twice.
#include <unistd.h>

#include <cstring>

#include "mailserver/app/email_processor_component.h"
#include "mailserver/smtp/dnsbl_checker.h"
#include "mailserver/spam/category_pattern_agent.h"
#include "mailserver/spam/ngram_pattern_agents.h"
#include "mailserver/spam/honeypot_hive.h"
#include "mailserver/spam/spam_action_matcher.h"
#include "mailserver/spam/spam_blocker.h"
#include "mailserver/spam/web/spam_challenge_area.h"
#include "mailserver/spam/web/user_spam_area.h"
#include "mailserver/spam/spam_url_downloader.h"
#include "shared/app/config/config.h"
#include "shared/app/config/log_settings_reader.h"
#include "shared/application/service_application.h"
#include "shared/base/files/disk_file.h"
#include "shared/base/lists/pattern_list.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/match_expr/match_expr.h"
#include "shared/base/threads/single_lock.h"
#include "shared/net/ip/ip_range_set.h"
#include "shared/storage/objects/object_queue.h"
#include "shared/stores/email_store.h"
#include "shared/users/user.h"
#include "shared/users/user_database.h"
#include "shared/web/client/http_file_cache_updater.h"

namespace {

// The edition that always takes the client IP from the Received headers.
constexpr char kPop3DownloaderEdition[] = "brindlowpop3downloader";
// This name is used both to look the account up and to create it. Changing it would leave an
// existing account behind and add a second one.
constexpr char kAdministratorUserName[] = "Administrator";
constexpr char kSpamStoreKey[] = "spam";
constexpr char kSpamStoreDisplayName[] = "Junk Store";
// Longest joined list that LogList writes whole. A longer one is cut to this length and gets "..."
// after it.
constexpr int32_t kSenderListLogLimit = 1024;
constexpr int32_t kSecondsPerHour = 3600;
constexpr int32_t kSecondsPerDay = 86400;

// The named checks: index into kSpamMatcherNames, key prefix, separator and fallback keys
// (option, list); Content and From have fallbacks of their own.
struct MatcherSetup {
  // Position in matchers and kSpamMatcherNames, and also in the kSetups table of ConfigureMatcher.
  // All of them must agree.
  int32_t index;
  // Middle part of the five newer keys: "url" with the suffix "expblk" gives
  // "spamblocker:urlexpblk".
  const char* prefix;
  // Handed to the matcher with both the newer keys and the older lists, so one check reads its
  // entries the same way from either source.
  char separator;
  // Null means that the check has no action option. Its older list, if it has one, is then read as
  // a block list.
  const char* optionKey;
  // Null means that there is no older list. With optionKey set this must be set as well, since
  // ConfigureMatcher then reads it without testing it.
  const char* listKey;
};
constexpr MatcherSetup kUrlCheck = {5, "url", '_', "spamblocker:disallowphrasesurlcheck", "spamblocker:disallowphrasesurl"};
// With neither fallback key, the image check exists just when the newer keys set it up.
constexpr MatcherSetup kImageCheck = {7, "img", '_', nullptr, nullptr};
constexpr MatcherSetup kContentCheck = {3, "cnt", '_', "spamblocker:disallowphrasescontentcheck",
                                        "spamblocker:disallowphrasescontent"};
constexpr MatcherSetup kSubjectCheck = {4, "sbj", '_', "spamblocker:disallowphrasessubjectcheck",
                                        "spamblocker:disallowphrasessubject"};
// The sender check has a list but no option, so entries from the older key block.
constexpr MatcherSetup kFromCheck = {6, "sndr", '~', nullptr, "spamblocker:disallowphrasessender"};
constexpr MatcherSetup kAttachmentCheck = {2, "atch", '~', "spamblocker:attachments", "spamblocker:attachmentmatches"};
constexpr MatcherSetup kMailerCheck = {0, "mlr", '_', "spamblocker:mailers", "spamblocker:disallowedmailers"};
constexpr MatcherSetup kHeaderCheck = {1, "hdr", '_', "spamblocker:headers", "spamblocker:disallowedheaders"};

// The category actions and the category each one is stored on.
struct CategoryAction {
  // Configuration key that holds the action. Its wording can differ from the category: the
  // "freestuffoffers" key acts on "Spam/Goods And Services/Software".
  const char* key;
  // Handed unchanged to SetCategoryAction, which finds the category by this text.
  const char* path;
};
constexpr CategoryAction kCategoryActions[] = {
    {"spamblocker:patternmatchactionpornography", "Spam/Adult/Pornography"},
    {"spamblocker:patternmatchactionasian", "Spam/Non English"},
    {"spamblocker:patternmatchactionbeauty", "Spam/Health And Beauty/Beauty"},
    {"spamblocker:patternmatchactioncompetitions", "Spam/Gambling And Competition"},
    {"spamblocker:patternmatchactioncreditfinanceloans", "Spam/Finance/Credit And Loans"},
    {"spamblocker:patternmatchactionfinancephishing", "Spam/Finance/Phishing"},
    {"spamblocker:patternmatchactionfinancepumpndump", "Spam/Finance/PumpNDump"},
    {"spamblocker:patternmatchactionfinancescams", "Spam/Finance/Scams"},
    {"spamblocker:patternmatchactionfinanceworkfromhome", "Spam/Finance/WorkFromHome"},
    {"spamblocker:patternmatchactionfreestuffoffers", "Spam/Goods And Services/Software"},
    {"spamblocker:patternmatchactionmoneymaking", "Spam/Finance"},
    {"spamblocker:patternmatchactionhealth", "Spam/Health And Beauty/Medical Insurance"},
    {"spamblocker:patternmatchactionbusinessmarketing", "Spam/Business And Marketing"},
    {"spamblocker:patternmatchactionsinglesdating", "Spam/Adult/Dating"},
    {"spamblocker:patternmatchactionpharmacological", "Spam/Health And Beauty/Pharmacy"},
    {"spamblocker:patternmatchactionrecruitment", "Spam/Self Improvement"},
    {"spamblocker:patternmatchactionprivacy", "Spam/Security And Privacy"},
    {"spamblocker:patternmatchactionsalessavings", "Spam/Goods And Services"},
};

// Honeypot table options: 1 mark, 2 block, 3 delete; anything else off.
int32_t HoneypotTableAction(int32_t option) {
  // The options lie one below the action values, so option 2 (block) becomes 3. This holds as long
  // as mark, block and delete stay consecutive action values starting at 2. An option of 0, 4 or a
  // negative number gives kSpamActionNone.
  return option >= 1 && option <= 3 ? option + 1 : kSpamActionNone;
}

// senderbayes / contentbayes levels 1 and 2 fix the threshold.
int32_t AgentThreshold(int32_t level, int32_t configured) {
  // Level 1 gives 49 and level 2 gives 55, whatever threshold the file names. With any other level
  // the configured number passes through unchanged.
  if (level == 1) return 49;
  if (level == 2) return 55;
  return configured;
}

// Reads the whole file, decodes the text in place and builds the expressions of the given kind
// from it. Null is returned when the file cannot be read or its text cannot be decoded, and
// LoadExpressionLists relies on that to keep the list it already has.
std::unique_ptr<CMatchExpr> ReadExpressionFile(int32_t kind, const char* path) {
  CDiskFile file(path);
  std::unique_ptr<CStr> text = file.ReadAll(0);  // "rb"
  if (text == nullptr || DecodeSpamExpressionText(*text) != 0) return nullptr;
  return BuildSpamExpressionList(kind, *text);
}

// Does nothing without a log or a list, so callers can pass the pointer of a list that was not
// configured.
void LogList(CLogFile* log, int32_t level, const char* format, const CPatternList* list) {
  if (log == nullptr || list == nullptr) return;
  CStr joined;
  // Join cannot be called through the const pointer, hence the cast. The caller's list is meant to
  // be read here, not changed.
  const_cast<CPatternList*>(list)->Join(joined, ",", false, false);
  // A joined text of 1024 passes whole. One of 1025 is cut to 1024 and becomes 1027 long with the
  // three dots.
  if (joined.GetLength() > kSenderListLogLimit) {
    CStr cut;
    cut.AppendBytes(kSenderListLogLimit, joined.GetTextOrEmpty());
    cut.AppendBytes(3, "...");
    joined = std::move(cut);
  }
  log->Printf(kLogKindMessage, level, format, joined.GetTextOrEmpty());
}

}  // namespace

// Hands the expression files over to the updater. Each slot is emptied by release, so a second
// call finds nothing left in it and adds no file twice. The configuration code goes on reaching
// the files through the plain pointers in expressionFiles.
void CSpamBlocker::SetFileCacheUpdater(CHTTPFileCacheUpdater* updater) {
  if (updater == nullptr) return;
  for (auto& owned : ownedExpressionFiles) {
    if (owned == nullptr) continue;
    std::unique_ptr<CHTTPFileCacheEntry> entry(owned.release());
    // The address of the unique_ptr is passed so that the updater can take the object out of it.
    // Whatever is still in entry is destroyed at the end of this pass.
    updater->AddEntry(&entry);
  }
}

// Runs the base configuration first and returns its result; the steps that follow do not alter it.
// The order matters in places: ConfigureSpamStore reads the spamaction flags that
// ConfigureHeadersAndForwarding tests, and the interval and proxy settings are read before
// ConfigureUpdateThread is called.
int32_t CSpamBlocker::Configure(CConfig& config, CXMLNode* root, const char* section) {
  const int32_t configured = CEmailProcess::Configure(config, root, section);
  LogSettings listLogSettings;
  ReadLogSettings(config, root, kSpamBlockerKeyName, listLogSettings, nullptr);
  // spamListLog is used without a null test, so it must exist before the first Configure.
  spamListLog->Configure(listLogSettings);
  ConfigureUpdates(config, root);
  LoadExpressionLists();
  ConfigureGeolocation(config, root);
  ConfigureHoneypot(config, root);
  ConfigureUrlDownloads(config, root);
  ConfigureBackscatter(config, root);
  ConfigureUrlHostLists(config, root);
  config.GetBool(root, "smtpserver:domainkeyenable", settings.domainKeyEnable, nullptr, -1, -1);
  config.GetBool(root, "smtpserver:spfenable", settings.spfEnable, nullptr, -1, -1);
  ConfigureMatcher(config, root, kUrlCheck.index);
  ConfigureMatcher(config, root, kImageCheck.index);
  config.GetEnum(root, "spamblocker:attachnamemissing", settings.attachNameMissing, nullptr, -1, -1);
  ConfigureMatcher(config, root, kContentCheck.index);
  ConfigureMatcher(config, root, kSubjectCheck.index);
  ConfigureMatcher(config, root, kFromCheck.index);
  ConfigureMatcher(config, root, kAttachmentCheck.index);
  ConfigureSpamStore(config, root);
  ConfigureHeadersAndForwarding(config, root);
  ConfigureTestOptions(config, root);
  ConfigureSenderLists(config, root);
  ConfigureThresholds(config, root);
  ConfigurePatternMatcher(config, root);
  // The setting is kept in seconds but configured in hours. Starting from the current value means
  // that hours converts back to the same setting if the read leaves it alone.
  long hours = settings.updateIntervalSeconds / kSecondsPerHour;
  config.GetLong(root, "spamblocker:updateinterval", hours, nullptr, -1, -1);
  // The interval is held between 1 hour and 8760 hours, which is 365 days. The clamp also keeps
  // the product inside 32 bits: 8760 * 3600 is 31,536,000. A value of 0 or below becomes 3600
  // seconds.
  settings.updateIntervalSeconds = static_cast<int32_t>(hours < 1 ? 1 : hours > 8760 ? 8760 : hours) * kSecondsPerHour;
  for (CSpamExpressionFile* file : expressionFiles) {
    // With updates switched off the files get neither a log nor an interval in this run.
    if (settings.updates == 0 || file == nullptr) continue;
    file->SetLog(GetLog());
    file->SetInterval(settings.updateIntervalSeconds);
  }
  config.GetEnum(root, "proxy:proxytype", settings.proxyType, nullptr, -1, -1);
  config.GetString(root, "proxy:proxyhost", settings.proxyHost, nullptr, -1, -1);
  config.GetInt(root, "proxy:proxyport", settings.proxyPort, nullptr, -1, -1);
  config.GetString(root, "proxy:proxyuser", settings.proxyUser, nullptr, -1, -1);
  config.GetEncrypted(root, "proxy:proxypass", settings.proxyPassword, nullptr, -1, -1);
  // Called after the update host, the interval and the proxy settings have been read, so that it
  // works with the values of this run and not those of the previous one.
  ConfigureUpdateThread();
  // There is no store when ConfigureSpamStore found nothing to be stored or no folder, hence the
  // test.
  if (spamStore != nullptr) spamStore->Configure(config, root, kSpamBlockerKeyName, nullptr);
  // Made once and kept by later runs. Without a user database there is no record, and a later run
  // can still make it once a database is there.
  if (userRecord == nullptr && userDatabase != nullptr) userRecord = std::make_unique<CUser>(userDatabase);
  ConfigureUserPages(config, root);
  return configured;
}

// Downloads only from a configured host, over https: there is no built-in update server.
void CSpamBlocker::ConfigureUpdates(CConfig& config, CXMLNode* root) {
  config.GetBool(root, "spamblocker:updates", settings.updates, nullptr, -1, -1);
  config.GetBool(root, "smtpserver:ipmime", settings.ipMime, nullptr, -1, -1);
  const CServiceApplication* application = GetOwner();
  // Without an owning application the name falls back to "DLL", so the comparison below has a text
  // to work on.
  const char* edition = application != nullptr ? application->GetExeName() : "DLL";
  // This comes after the ipmime key is read, so the file cannot switch it off for this edition.
  // GetClientIP then takes the originating IP of the message even for mail that arrived over SMTP.
  if (strcmp(edition, kPop3DownloaderEdition) == 0) settings.ipMime = 1;
  // Cleared on every run. If the key is removed or updates are switched off, the host of the
  // previous run does not remain in use.
  settings.updateHost.Empty();
  // A result of 0 means that the key was read. The port is looked up just in that case, as it has
  // no use without a host.
  if (settings.updates != 0 && config.GetString(root, "spamblocker:updatehost", settings.updateHost, nullptr, -1, -1) == 0) {
    settings.updateHost.Trim();
    config.GetInt(root, "spamblocker:updateport", settings.updatePort, nullptr, -1, -1);
  }
  for (CSpamExpressionFile* file : expressionFiles) {
    if (file == nullptr) continue;
    // With updates off the files are given an empty host in place of their old one, so a source
    // set by an earlier run is replaced.
    const char* host = settings.updates != 0 ? settings.updateHost.GetTextOrEmpty() : "";
    if (file->SetUpdateSource(host, settings.updatePort) != 0 && GetLog() != nullptr) {
      GetLog()->Printf(kLogKindConfig, kLogLevelCritical, "The update host %s gives no https address; nothing is fetched",
                       host);
    }
  }
  config.GetEnum(root, "spamblocker:disallowexpressionscontentcheck", settings.disallowExpressionsContentCheck, nullptr, -1, -1);
  config.GetEnum(root, "spamblocker:disallowexpressionssubjectcheck", settings.disallowExpressionsSubjectCheck, nullptr, -1, -1);
  config.GetEnum(root, "spamblocker:disallowexpressionsurlcheck", settings.disallowExpressionsUrlCheck, nullptr, -1, -1);
  config.GetEnum(root, "spamblocker:disallowexpressionsfromcheck", settings.disallowExpressionsFromCheck, nullptr, -1, -1);
}

// A list is read again after a fresh download, or while it does not exist.
void CSpamBlocker::LoadExpressionLists() {
  // kind is at once the position of the download object, of the finished list and of the local
  // file name, so the three arrays must keep the same order.
  for (int32_t kind = 0; kind < kSpamExpressionFileCount; kind++) {
    CSpamExpressionFile* file = expressionFiles[kind];
    // TakeNewData is asked before the list is tested, so a fresh download leads to a reload even
    // when a list is already in use.
    const bool fresh = file != nullptr && file->TakeNewData() != 0;
    if (!fresh && expressionLists[kind] != nullptr) continue;
    std::unique_ptr<CMatchExpr> list = ReadExpressionFile(kind, kSpamExpressionFiles[kind].localFile);
    // If a fresh file cannot be read or decoded, the list in use stays. An empty slot may be
    // assigned null, which changes nothing and lets the next run try the file again.
    if (list != nullptr || expressionLists[kind] == nullptr) expressionLists[kind] = std::move(list);
  }
}

void CSpamBlocker::ConfigureGeolocation(CConfig& config, CXMLNode* root) {
  config.GetBool(root, "spamblocker:geolocate", settings.geolocate, nullptr, -1, -1);
  // The country lists are dropped before the switch is looked at. With geolocation off no old list
  // remains, and with it on a key that was removed leaves its list empty.
  for (auto& list : senderCountries) list.reset();
  if (settings.geolocate != 0) {
    config.GetEnum(root, "spamblocker:geolocatesendermismatch", settings.geolocateSenderMismatch, nullptr, -1, -1);
    std::unique_ptr<CSZList> white;
    config.GetStringList(root, "spamblocker:geolocatewhiteip", white, nullptr, -1, -1);
    if (white != nullptr) geolocateWhiteIps = std::make_unique<CIPRangeSet>(*white);
    // The position stands for the action: 0 adds weight, 1 blocks and 2 deletes. The link lists in
    // urlCountries follow the same order.
    config.GetStringList(root, "spamblocker:geolocateweight", senderCountries[0], nullptr, -1, -1);
    config.GetStringList(root, "spamblocker:geolocateblk", senderCountries[1], nullptr, -1, -1);
    config.GetStringList(root, "spamblocker:geolocatedel", senderCountries[2], nullptr, -1, -1);
  }
  config.GetBool(root, "spamblocker:urlgeolocate", settings.urlGeolocate, nullptr, -1, -1);
  // The lists for links are emptied before the early return as well, so switching urlgeolocate off
  // also removes the lists and the white hosts of the previous run.
  for (auto& list : urlCountries) list.reset();
  urlWhiteHosts.reset();
  if (settings.urlGeolocate == 0) return;
  config.GetEnum(root, "spamblocker:urlgeolocatemismatch", settings.urlGeolocateMismatch, nullptr, -1, -1);
  config.GetEnum(root, "spamblocker:urlgeolocatefail", settings.urlGeolocateFail, nullptr, -1, -1);
  config.GetPatternList(root, "spamblocker:spamurlwhitehosts", urlWhiteHosts, nullptr, -1, -1);
  config.GetStringList(root, "spamblocker:urlgeolocateweight", urlCountries[0], nullptr, -1, -1);
  config.GetStringList(root, "spamblocker:urlgeolocateblk", urlCountries[1], nullptr, -1, -1);
  config.GetStringList(root, "spamblocker:urlgeolocatedel", urlCountries[2], nullptr, -1, -1);
}

// The honeypot's options and lists, and its two hives: made and loaded when it is switched
// on, kept (and the local one saved) on a reconfiguration, saved and freed when it is
// switched off.
void CSpamBlocker::ConfigureHoneypot(CConfig& config, CXMLNode* root) {
  config.GetBool(root, "spamblocker:honeypot", settings.honeypot, nullptr, -1, -1);
  // Both lists are emptied first, because the early return below must not leave them behind when
  // the honeypot is switched off.
  honeypotAddresses.reset();
  honeypotExcludedIps.reset();
  if (settings.honeypot == 0) {
    localHive.reset();
    globalHive.reset();
    return;
  }
  config.GetBool(root, "spamblocker:honeypotdelete", settings.honeypotDelete, nullptr, -1, -1);
  config.GetBool(root, "spamblocker:honeypotsent", settings.honeypotSent, nullptr, -1, -1);
  int32_t option = 0;
  const struct {
    const char* key;
    int32_t* action;
  } tables[] = {{"spamblocker:honeypotsbj", &settings.honeypotSubject},
                {"spamblocker:honeypotimg", &settings.honeypotImage},
                {"spamblocker:honeypotip", &settings.honeypotIp},
                {"spamblocker:honeypotcnt", &settings.honeypotContent}};
  for (const auto& table : tables) {
    // Set back to 0 for each table, so that a key missing from the file does not inherit the
    // option read for the table before it. An untouched 0 turns that table off.
    option = 0;
    config.GetEnum(root, table.key, option, nullptr, -1, -1);
    *table.action = HoneypotTableAction(option);
  }
  option = 0;
  config.GetEnum(root, "spamblocker:honeypotemail", option, nullptr, -1, -1);
  // The numbering differs from the table keys above: here 0 blocks and 1 deletes, so 0 does not
  // switch the test off.
  settings.honeypotEmail = option == 0 ? kSpamActionBlock : option == 1 ? kSpamActionDelete : option;
  config.GetPatternList(root, "spamblocker:honeypotaddresses", honeypotAddresses, nullptr, -1, -1);
  config.GetStringList(root, "spamblocker:honeypotexcludeips", honeypotExcludedIps, nullptr, -1, -1);
  // Comes last because SetUpHives copies honeypotExcludedIps, which has just been read.
  SetUpHives();
}

// Keeps both hives if they exist and makes them if not, then gives them the excluded IPs of this
// run. ConfigureHoneypot creates and frees the two together, so testing the local hive is enough
// to know about both.
void CSpamBlocker::SetUpHives() {
  CLogFile* log = GetLog();
  if (localHive != nullptr) {
    if (log != nullptr) log->Write(kLogKindMessage, kLogLevelVerbose, "Saving honeypot hive");
    localHive->Save(-1);
    // The outcome of the save is judged by whether unsaved tables remain, not by a return value.
    if (localHive->HasUnsavedTables() && log != nullptr) {
      log->Write(kLogKindError, kLogLevelCritical, "Failed to save the honeypot hive");
    }
  } else {
    localHive = std::make_unique<CHoneypotHive>();
    // The folder and threshold are set before Load, which needs to know where to read from. The
    // global hive below follows the same order.
    localHive->Configure(kLocalHiveFolder, -1);
    localHive->Load();
    globalHive = std::make_unique<CHoneypotHive>();
    globalHive->Configure(kGlobalHiveFolder, kGlobalHiveThreshold);
    globalHive->Load();
  }
  // Done on every run, for kept hives as well as for new ones, and after both exist.
  WireHiveCounters();
  for (CHoneypotHive* hive : {localHive.get(), globalHive.get()}) {
    // Each hive gets a list of its own, since SetExcludedIps is given the unique_ptr itself and
    // one list could not be handed over twice. With nothing configured the list is empty, which
    // replaces the exclusions of an earlier run.
    auto excluded = std::make_unique<CSZList>();
    for (int32_t i = 0; honeypotExcludedIps != nullptr && i < honeypotExcludedIps->GetCount(); i++) {
      if (const char* entry = honeypotExcludedIps->GetAt(i)) excluded->Add(entry);
    }
    hive->SetExcludedIps(excluded);
  }
}

void CSpamBlocker::ConfigureUrlDownloads(CConfig& config, CXMLNode* root) {
  config.GetBool(root, "spamblocker:spamurldownload", settings.spamUrlDownload, nullptr, -1, -1);
  if (settings.spamUrlDownload == 0) {
    // Switching downloads off frees the downloader together with its cache; switching them on
    // again starts with a new one.
    urlDownloader.reset();
    return;
  }
  config.GetBool(root, "spamblocker:spamurldownloadcontentphrase", settings.spamUrlDownloadContentPhrase, nullptr, -1, -1);
  config.GetEnum(root, "spamblocker:spamurldownloadfail", settings.spamUrlDownloadFail, nullptr, -1, -1);
  // Cache size and expiry are stored in bytes and seconds but configured in megabytes and days.
  // The current values are converted first so that they can serve as the starting point of the
  // reads.
  int32_t megabytes = static_cast<int32_t>(settings.spamUrlDownloadCacheBytes >> 20);
  int32_t days = static_cast<int32_t>(settings.spamUrlDownloadExpirySeconds / kSecondsPerDay);
  config.GetInt(root, "spamblocker:spamurldownloadcache", megabytes, nullptr, -1, -1);
  config.GetInt(root, "spamblocker:spamurldownloadexpiry", days, nullptr, -1, -1);
  // Negative sizes count as 0. The widening to 64 bits has to come before the shift: 4096
  // megabytes are 4,294,967,296 bytes, which no longer fit in 32 bits.
  settings.spamUrlDownloadCacheBytes = static_cast<int64_t>(megabytes < 0 ? 0 : megabytes) << 20;
  // A negative number of days becomes 0, and 7 days become 604,800 seconds.
  settings.spamUrlDownloadExpirySeconds = static_cast<int64_t>(days < 0 ? 0 : days) * kSecondsPerDay;
  // The downloader keeps its cache across reconfigurations.
  if (urlDownloader == nullptr) urlDownloader = std::make_unique<CSpamURLDownloader>();
  // SetCacheLimit takes megabytes, so the byte count is shifted back down. The limits are set on
  // each run because the downloader may be an older one that is being kept.
  urlDownloader->SetCacheLimit(static_cast<int32_t>(settings.spamUrlDownloadCacheBytes >> 20));
  urlDownloader->SetExpiry(settings.spamUrlDownloadExpirySeconds);
  urlDownloader->jobs.maxRetries = 1;
  urlDownloader->jobs.retryDelay = 0;
  std::unique_ptr<CSZList> allowed;
  config.GetStringList(root, "spamblocker:spamurldownloadallowed", allowed, nullptr, -1, -1);
  // The kept downloader still holds the endpoints of the last run. They are cleared so that an
  // entry taken out of the file is no longer allowed.
  urlDownloader->allowedEndpoints.Reset();
  for (int32_t i = 0; allowed != nullptr && i < allowed->GetCount(); i++) {
    if (const char* endpoint = allowed->GetAt(i)) urlDownloader->allowedEndpoints.Add(endpoint);
  }
}

void CSpamBlocker::ConfigureBackscatter(CConfig& config, CXMLNode* root) {
  config.GetBool(root, "spamblocker:spamndrenable", settings.spamNdrEnable, nullptr, -1, -1);
  if (settings.spamNdrEnable != 0) {
    config.GetBool(root, "spamblocker:spamndralias", settings.spamNdrAlias, nullptr, -1, -1);
    config.GetBool(root, "spamblocker:spamndrwild", settings.spamNdrWild, nullptr, -1, -1);
    config.GetBool(root, "spamblocker:spamndrsendernotwhitelisted", settings.spamNdrSenderNotWhitelisted, nullptr, -1, -1);
    // Emptied before reading so that addresses removed from the file do not stay listed for
    // CheckBackscatter.
    backscatterAddresses.reset();
    config.GetPatternList(root, "spamblocker:spamndraddresses", backscatterAddresses, nullptr, -1, -1);
    int32_t option = 0;
    config.GetEnum(root, "spamblocker:spamndraction", option, nullptr, -1, -1);
    // Option 0 blocks, 1 deletes and any other value means no action. As option starts at 0, a
    // missing key amounts to block.
    settings.spamNdrAction = option == 0 ? kSpamActionBlock : option == 1 ? kSpamActionDelete : kSpamActionNone;
  }
  config.GetString(root, "spamblocker:pdftotext", settings.pdfToTextProgram, nullptr, -1, -1);
  // X_OK asks whether the process may execute the file, judged by its real user ID. An empty path
  // fails this test, so it does not switch the conversion on.
  if (access(settings.pdfToTextProgram.GetTextOrEmpty(), X_OK) == 0) settings.pdfToText = 1;
}

// DNS lists of link hosts, by the action of their key.
void CSpamBlocker::ConfigureUrlHostLists(CConfig& config, CXMLNode* root) {
  const struct {
    const char* key;
    int32_t action;
  } keys[] = {{"spamblocker:dnsurlweight", kSpamActionWeight},
              {"spamblocker:dnsurlallow", kSpamActionAllow},
              {"spamblocker:dnsurlmark", kSpamActionMark},
              {"spamblocker:dnsurlblock", kSpamActionBlock},
              {"spamblocker:dnsurldelete", kSpamActionDelete}};
  // texts and keys run in parallel: the text at position i holds the lists for the action of
  // keys[i].
  CStr texts[5];
  bool any = false;
  for (int32_t i = 0; i < 5; i++) {
    config.GetString(root, keys[i].key, texts[i], nullptr, -1, -1);
    // Trimmed before the length is tested, so a value made up of blanks counts as not set.
    texts[i].Trim();
    any = any || texts[i].GetLength() > 0;
  }
  if (!any) {
    urlHostChecker.reset();
    return;
  }
  // An existing checker is emptied and filled again, not replaced. Without ClearLists the lists of
  // the previous run would remain beside the new ones.
  if (urlHostChecker == nullptr) {
    urlHostChecker = std::make_unique<CDNSBLChecker>(kUrlLookupWaitSeconds, 16);
  } else {
    urlHostChecker->ClearLists();
  }
  for (int32_t i = 0; i < 5; i++) {
    // Lists may be separated by a comma, blank, plus sign, bar, backslash or slash, so "a.example,
    // b.example" names two.
    std::unique_ptr<CSZList> zones = texts[i].Tokenize(", +|\\/", 8, nullptr, false, false, false);
    if (zones != nullptr) urlHostChecker->AddLists(zones.get(), keys[i].action, true);
  }
  // A text made of separators alone passes the earlier test but yields no list. The checker is
  // then freed, so that a null urlHostChecker means that there is nothing to ask.
  if (urlHostChecker->GetDomainLists().count + urlHostChecker->GetIPLists().count > 0) {
    urlHostChecker->SetupSURBLMulti();
  } else {
    urlHostChecker.reset();
  }
}

// Builds one named check from the newer keys, or failing that from the older ones. The new matcher
// is assembled aside and moved into its slot at the end, so the previous one stays in place until
// the outcome is known.
void CSpamBlocker::ConfigureMatcher(CConfig& config, CXMLNode* root, int32_t index) {
  // The order must follow the index field of each setup: kUrlCheck has index 5 and stands at
  // position 5. The url check would otherwise be built from the keys of another one.
  static const MatcherSetup* const kSetups[kSpamMatcherCount] = {&kMailerCheck, &kHeaderCheck, &kAttachmentCheck,
                                                                 &kContentCheck, &kSubjectCheck, &kUrlCheck,
                                                                 &kFromCheck, &kImageCheck};
  const MatcherSetup& setup = *kSetups[index];
  auto matcher = std::make_unique<CSpamActionMatcher>();
  CStr keys[5];
  const char* const suffixes[5] = {"expallow", "expweight", "expmrk", "expblk", "expdel"};
  // For the sender check the first key becomes "spamblocker:sndrexpallow". The order allow,
  // weight, mark, block, delete is the one in which Setup is handed the keys below.
  for (int32_t i = 0; i < 5; i++) keys[i].Format("spamblocker:%s%s", setup.prefix, suffixes[i]);
  // A nonzero answer means that the newer keys produced a matcher. The older keys are then not
  // read at all, so the two styles are not mixed within one check.
  if (matcher->Setup(kSpamMatcherNames[index], setup.separator, config, root, nullptr, keys[0].GetTextOrEmpty(),
                     keys[1].GetTextOrEmpty(), keys[2].GetTextOrEmpty(), keys[3].GetTextOrEmpty(),
                     keys[4].GetTextOrEmpty(), GetLog()) != 0) {
    matchers[index] = std::move(matcher);
    return;
  }
  // The older keys: one action option with one list.
  bool built = false;
  CStr errors;
  if (setup.optionKey != nullptr) {
    // Picks the setting that receives the option. The last arm serves the attachment check, the
    // one remaining setup with an option key; another setup with such a key needs an arm of its
    // own, or it would overwrite settings.attachments.
    int32_t* option = index == kUrlCheck.index       ? &settings.disallowPhrasesUrlCheck
                      : index == kContentCheck.index ? &settings.disallowPhrasesContentCheck
                      : index == kSubjectCheck.index ? &settings.disallowPhrasesSubjectCheck
                      : index == kMailerCheck.index  ? &settings.mailers
                      : index == kHeaderCheck.index  ? &settings.headers
                                                     : &settings.attachments;
    config.GetEnum(root, setup.optionKey, *option, nullptr, -1, -1);
    std::unique_ptr<CSZList> lines;
    config.GetStringList(root, setup.listKey, lines, nullptr, -1, -1);
    if (lines != nullptr && lines->GetCount() > 0) {
      // The one option decides which action the whole list gets. With any other value, such as
      // allow or off, the list is ignored and built stays false.
      switch (*option) {
        case kSpamActionWeight: built = matcher->SetWeightList(setup.separator, lines, errors) != 0; break;
        case kSpamActionMark: built = matcher->SetMarkList(setup.separator, lines, errors) != 0; break;
        case kSpamActionBlock: built = matcher->SetBlockList(setup.separator, lines, errors) != 0; break;
        case kSpamActionDelete: built = matcher->SetDeleteList(setup.separator, lines, errors) != 0; break;
        default: break;
      }
    }
  } else if (setup.listKey != nullptr) {
    std::unique_ptr<CSZList> lines;
    config.GetStringList(root, setup.listKey, lines, nullptr, -1, -1);
    if (lines != nullptr) built = matcher->SetBlockList(setup.separator, lines, errors) != 0;
  }
  // Content has two more older lists, one adding weight and one allowing. They join the list set
  // above on the same matcher, and any one of the three is enough to keep it.
  if (index == kContentCheck.index) {
    std::unique_ptr<CSZList> lines;
    config.GetStringList(root, "spamblocker:weightphrasescontent", lines, nullptr, -1, -1);
    if (lines != nullptr && matcher->SetWeightList(setup.separator, lines, errors) != 0) built = true;
    config.GetStringList(root, "spamblocker:allowphrasescontent", lines, nullptr, -1, -1);
    if (lines != nullptr && matcher->SetAllowList(setup.separator, lines, errors) != 0) built = true;
  }
  if (built) {
    matchers[index] = std::move(matcher);
  } else {
    // With nothing configured the slot is emptied, so a check that was removed from the file stops
    // working after the next run.
    matchers[index].reset();
  }
}

void CSpamBlocker::ConfigureSpamStore(CConfig& config, CXMLNode* root) {
  config.GetEnum(root, "spamblocker:activex", settings.activeX, nullptr, -1, -1);
  config.GetEnum(root, "spamblocker:tabletext", settings.tableText, nullptr, -1, -1);
  config.GetBool(root, "spamblocker:storemarked", settings.storeMarked, nullptr, -1, -1);
  config.GetFlags(root, "spamblocker:spamaction", settings.spamAction, nullptr, -1, -1);
  // A store is needed when spam is to be stored or when marked mail is. If neither is set, the
  // junk folder is not read and a store that is already open is left alone.
  if ((settings.spamAction & kSpamActionStoreBit) == 0 && settings.storeMarked == 0) return;
  CStr folder;
  config.GetString(root, "directories:junkmail", folder, nullptr, -1, -1);
  folder.Trim();
  // An open store is kept when the folder is unchanged or no longer given, so a reconfiguration
  // does not reopen it. The comparison is byte for byte: a different spelling of the same path
  // counts as a new folder.
  if (spamStore != nullptr && (folder.GetLength() == 0 || strcmp(folder.GetTextOrEmpty(), settings.junkFolder.GetTextOrEmpty()) == 0)) {
    return;
  }
  if (folder.GetLength() == 0) return;
  // The old store is closed before the new one is created, so the two are not open at the same
  // time.
  spamStore.reset();
  // Remembered for the comparison at the next run, which decides whether the store can be kept.
  settings.junkFolder = folder;
  auto store = std::make_unique<CEmailStore>(kSpamStoreKey, 1);
  store->SetNameAndFolder(kSpamStoreDisplayName, folder.GetTextOrEmpty(), 1, -1);
  // Open answers 0 when the store works; any other answer is the failure to report.
  if (store->Open() != kQueueOk && GetLog() != nullptr) {
    GetLog()->Printf(kLogKindError, kLogLevelCritical, "The spam store could not be opened on %s",
                     folder.GetTextOrEmpty());
  }
  spamStore = std::move(store);
}

void CSpamBlocker::ConfigureHeadersAndForwarding(CConfig& config, CXMLNode* root) {
  config.GetString(root, "spamblocker:markstring", settings.markString, nullptr, -1, -1);
  const struct {
    const char* key;
    CStr* value;
  } texts[] = {{"spamblocker:spamheader", &settings.spamHeader},
               {"spamblocker:spamheadervalue", &settings.spamHeaderValue},
               {"spamblocker:spamheaderreason", &settings.spamHeaderReason},
               {"spamblocker:spamheaderreasonvalue", &settings.spamHeaderReasonValue},
               {"spamblocker:spamheaderscore", &settings.spamHeaderScore},
               {"spamblocker:spamheaderscorevalue", &settings.spamHeaderScoreValue},
               {"spamblocker:spamheaderscoreext", &settings.spamHeaderScoreExt},
               {"spamblocker:spamheaderscoreextvalue", &settings.spamHeaderScoreExtValue},
               {"spamblocker:forwardto", &settings.forwardTo}};
  for (const auto& text : texts) config.GetString(root, text.key, *text.value, nullptr, -1, -1);
  // Trimmed before the length test, so an address of blanks counts as none.
  settings.forwardTo.Trim();
  // Relies on ConfigureSpamStore having read the spamaction flags earlier in the same run.
  const bool forwarding = (settings.spamAction & kSpamActionForwardBit) != 0;
  CLogFile* log = GetLog();
  if (settings.forwardTo.GetLength() > 0) {
    config.GetFlags(root, "spamblocker:forwardtypes", settings.forwardTypes, nullptr, -1, -1);
    // An address without the forward action, and the action without an address, are just logged.
    // Neither setting is changed here.
    if (!forwarding && log != nullptr) {
      log->Printf(kLogKindWarning, kLogLevelDebug,
                  "Spam forward address <%s> specified but forward option disabled, is this intentional?",
                  settings.forwardTo.GetTextOrEmpty());
    }
  } else if (forwarding && log != nullptr) {
    log->Write(kLogKindWarning, kLogLevelFull,
               "Spam forward option enabled but no address specified, forwarding disabled: is this intentional?");
  }
}

void CSpamBlocker::ConfigureTestOptions(CConfig& config, CXMLNode* root) {
  const struct {
    const char* key;
    int32_t* value;
    // True for a plain count, which is read with GetInt; false for an option, which is read with
    // GetEnum. The two maximum counts for the subject are the entries that set it.
    bool number;
  } options[] = {
      {"spamblocker:subjectspaces", &settings.subjectSpaces, false},
      {"spamblocker:maxsubjectspaces", &settings.maxSubjectSpaces, true},
      {"spamblocker:subjectnonalpha", &settings.subjectNonAlpha, false},
      {"spamblocker:maxsubjectnonalpha", &settings.maxSubjectNonAlpha, true},
      {"spamblocker:subjectpunct", &settings.subjectPunct, false},
      {"spamblocker:contentmissing", &settings.contentMissing, false},
      {"spamblocker:senderaddressvalid", &settings.senderAddressValid, false},
      {"spamblocker:senderaddressinvalidcharacters", &settings.senderAddressInvalidCharacters, false},
      {"spamblocker:senderisreplyto", &settings.senderIsReplyTo, false},
      {"spamblocker:senderdisclosed", &settings.senderDisclosed, false},
      {"spamblocker:senderblank", &settings.senderBlank, false},
      {"spamblocker:numericaladdresses", &settings.numericalAddresses, false},
      {"spamblocker:multiplesimilarrecipients", &settings.multipleSimilarRecipients, false},
      {"spamblocker:validrecipients", &settings.validRecipients, false},
      {"spamblocker:undisclosedrecipients", &settings.undisclosedRecipients, false},
      {"spamblocker:webpopups", &settings.webPopups, false},
      {"spamblocker:webiframes", &settings.webIframes, false},
      {"spamblocker:badhtml", &settings.badHtml, false},
      {"spamblocker:suspiciousurl", &settings.suspiciousUrl, false},
      {"spamblocker:nonmatchurl", &settings.nonMatchUrl, false},
      {"spamblocker:fonts", &settings.fonts, false},
      {"spamblocker:base64", &settings.base64, false},
      {"spamblocker:webbugs", &settings.webBugs, false},
      {"spamblocker:asciiartcontentcheck", &settings.asciiArtContentCheck, false},
      {"spamblocker:images", &settings.images, false},
      {"spamblocker:imageattachments", &settings.imageAttachments, false},
      {"spamblocker:imagetypes", &settings.imageTypes, false},
      {"spamblocker:imagemaps", &settings.imageMaps, false},
      {"spamblocker:imagepngonly", &settings.imagePngOnly, false},
      {"spamblocker:imagegifonly", &settings.imageGifOnly, false},
      {"spamblocker:imagejpgonly", &settings.imageJpgOnly, false},
      {"spamblocker:imagertfonly", &settings.imageRtfOnly, false},
      {"spamblocker:gappytext", &settings.gappyText, false},
      {"spamblocker:numbertext", &settings.numberText, false},
      {"spamblocker:hashbuster", &settings.hashBuster, false},
      {"spamblocker:comments", &settings.comments, false},
  };
  // The table holds pointers into settings, so each read writes straight to its field. A new test
  // option of this kind needs no more than a new row.
  for (const auto& option : options) {
    if (option.number) {
      config.GetInt(root, option.key, *option.value, nullptr, -1, -1);
    } else {
      config.GetEnum(root, option.key, *option.value, nullptr, -1, -1);
    }
  }
  ConfigureMatcher(config, root, kMailerCheck.index);
  ConfigureMatcher(config, root, kHeaderCheck.index);
  config.GetEnum(root, "spamblocker:headersus", settings.headersSus, nullptr, -1, -1);
}

// The smtpserver lists win; the spamblocker ones are read when the file does not set
// those.
void CSpamBlocker::ConfigureSenderLists(CConfig& config, CXMLNode* root) {
  CLogFile* log = GetLog();
  // A nonzero result means that the smtpserver key gave no value. The two sender lists below use
  // the same test before they turn to the spamblocker key.
  if (config.GetBool(root, "smtpserver:autoallowedfrom", settings.autoAllowedFrom, nullptr, -1, -1) != 0) {
    config.GetBool(root, "spamblocker:autoallowedfrom", settings.autoAllowedFrom, nullptr, -1, -1);
  }
  if (config.GetPatternList(root, "smtpserver:allowedfrom", allowedSenders, nullptr, -1, -1) != 0) {
    config.GetPatternList(root, "spamblocker:allowedfrom", allowedSenders, nullptr, -1, -1);
  }
  if (allowedSenders != nullptr) {
    LogList(log, kLogLevelFull, "Allowing emails from %s", allowedSenders.get());
    // Purging is on unless the file switches it off. The default is set again on every run, and
    // just when there is an allowed list to purge.
    settings.purgeAllowedSenders = 1;
    config.GetBool(root, "spamblocker:purgeallowedsenders", settings.purgeAllowedSenders, nullptr, -1, -1);
  }
  if (config.GetPatternList(root, "smtpserver:disallowedfrom", blockedSenders, nullptr, -1, -1) != 0) {
    config.GetPatternList(root, "spamblocker:disallowedfrom", blockedSenders, nullptr, -1, -1);
  }
  LogList(log, kLogLevelFull, "Disallowing emails from %s", blockedSenders.get());
  config.GetPatternList(root, "spamblocker:alwaysallowedip", alwaysAllowedIps, nullptr, -1, -1);
  LogList(log, kLogLevelFull, "Allowing emails from %s", alwaysAllowedIps.get());
  config.GetBool(root, "spamblocker:relayallowips", settings.relayAllowIps, nullptr, -1, -1);
  // Dropped before the switch is tested, so that turning relayallowips off also removes the relay
  // IPs that an earlier run let through.
  relayAllowedIps.reset();
  if (settings.relayAllowIps != 0) {
    config.GetPatternList(root, "smtpserver:allowedrelayip", relayAllowedIps, nullptr, -1, -1);
    LogList(log, kLogLevelFull, "Allowing emails from relay IPs %s", relayAllowedIps.get());
  }
  config.GetPatternList(root, "spamblocker:onlycheckrecipients", onlyCheckRecipients, nullptr, -1, -1);
  LogList(log, kLogLevelGeneral, "Only spam blocking for emails to %s", onlyCheckRecipients.get());
  config.GetPatternList(root, "spamblocker:ignorerecipients", ignoreRecipients, nullptr, -1, -1);
  LogList(log, kLogLevelGeneral, "NOT checking emails to %s", ignoreRecipients.get());
}

// Thresholds are kept in order mark <= pattern-match <= delete, whatever the file says.
void CSpamBlocker::ConfigureThresholds(CConfig& config, CXMLNode* root) {
  // The two size limits are configured in kilobytes and kept in bytes: 200 becomes 204,800.
  // Negative values become 0, and the 64-bit cast keeps the shift from overflowing.
  int32_t kilobytes = static_cast<int32_t>(settings.maxSizeBytes >> 10);
  config.GetInt(root, "spamblocker:maxsize", kilobytes, nullptr, -1, -1);
  settings.maxSizeBytes = static_cast<int64_t>(kilobytes < 0 ? 0 : kilobytes) << 10;
  kilobytes = static_cast<int32_t>(settings.maxUpToBytes >> 10);
  config.GetInt(root, "spamblocker:maxupto", kilobytes, nullptr, -1, -1);
  settings.maxUpToBytes = static_cast<int64_t>(kilobytes < 0 ? 0 : kilobytes) << 10;
  config.GetBool(root, "spamblocker:alert", settings.alert, nullptr, -1, -1);
  config.GetInt(root, "spamblocker:alertafter", settings.alertAfter, nullptr, -1, -1);
  config.GetInt(root, "spamblocker:spammarkthreshold", settings.spamMarkThreshold, nullptr, -1, -1);
  config.GetInt(root, "spamblocker:patternmatchthreshold", settings.patternMatchThreshold, nullptr, -1, -1);
  config.GetInt(root, "spamblocker:spamdeletethreshold", settings.spamDeleteThreshold, nullptr, -1, -1);
  // Pattern-match is lowered to delete first, and mark is then compared with the lowered value.
  // From mark 80, pattern-match 70 and delete 60 this gives 60 for all three. In the reverse order
  // mark would stop at 70, above a pattern-match of 60.
  if (settings.spamDeleteThreshold < settings.patternMatchThreshold) {
    settings.patternMatchThreshold = settings.spamDeleteThreshold;
  }
  if (settings.patternMatchThreshold < settings.spamMarkThreshold) {
    settings.spamMarkThreshold = settings.patternMatchThreshold;
  }
}

// Sets up the sender and content agents and then the category matchers. The agents depend on their
// own levels and are built even when patternmatchenable is off, because that switch is read after
// them.
void CSpamBlocker::ConfigurePatternMatcher(CConfig& config, CXMLNode* root) {
  {
    // The flag is cleared under the lock before anything is rebuilt, so code that tests it there
    // sees the matchers as not ready. The braces release the lock before the slow building starts.
    CSingleLock hold(&memberLock, 1);
    patternMatcherBuilt = 0;
  }
  config.GetEnum(root, "spamblocker:senderfrommatch", settings.senderFromMatch, nullptr, -1, -1);
  config.GetEnum(root, "spamblocker:senderfrommatchdomain", settings.senderFromMatchDomain, nullptr, -1, -1);
  config.GetEnum(root, "spamblocker:senderfrommatchint", settings.senderFromMatchInt, nullptr, -1, -1);
  config.GetEnum(root, "spamblocker:senderfrommatchdomainint", settings.senderFromMatchDomainInt, nullptr, -1, -1);
  config.GetEnum(root, "spamblocker:senderbayes", settings.senderBayes, nullptr, -1, -1);
  if (settings.senderBayes != 0) {
    config.GetInt(root, "spamblocker:senderbayesthreshold", settings.senderBayesThreshold, nullptr, -1, -1);
    // Applied after the read, so levels 1 and 2 override a threshold given in the file. It must
    // also come before BuildSenderAgents, so that the agents are built with the final value.
    settings.senderBayesThreshold = AgentThreshold(settings.senderBayes, settings.senderBayesThreshold);
    BuildSenderAgents();
    // The lock is taken after the build and held just to set the action. The agent may still be
    // missing at this point, hence the null test.
    CSingleLock hold(&memberLock, 1);
    if (senderSpamAgent != nullptr) senderSpamAgent->action = settings.senderBayes;
  }
  config.GetEnum(root, "spamblocker:contentbayes", settings.contentBayes, nullptr, -1, -1);
  if (settings.contentBayes != 0) {
    config.GetInt(root, "spamblocker:contentbayesthreshold", settings.contentBayesThreshold, nullptr, -1, -1);
    // Same order as for the sender: read the threshold, let the level override it, build, and then
    // set the action under the lock.
    settings.contentBayesThreshold = AgentThreshold(settings.contentBayes, settings.contentBayesThreshold);
    BuildContentAgents();
    CSingleLock hold(&memberLock, 1);
    if (contentSpamAgent != nullptr) contentSpamAgent->action = settings.contentBayes;
  }
  config.GetBool(root, "spamblocker:patternmatchenable", settings.patternMatchEnable, nullptr, -1, -1);
  // Leaves patternMatcherBuilt at 0, as cleared at the start, so switched-off category matching
  // counts as not built.
  if (settings.patternMatchEnable == 0) return;
  config.GetBool(root, "spamblocker:autoretrainjunk", settings.autoRetrainJunk, nullptr, -1, -1);
  config.GetBool(root, "spamblocker:autoretrainnonjunk", settings.autoRetrainNonJunk, nullptr, -1, -1);
  config.GetInt(root, "spamblocker:patternmatchwords", settings.patternMatchWords, nullptr, -1, -1);
  CLogFile* log = GetLog();
  if (log != nullptr) log->Write(kLogKindMessage, kLogLevelVerbose, "Building pattern matchers...");
  LoadPatternMatchers();
  for (const CategoryAction& category : kCategoryActions) {
    // Starts from 0 for each category, so that one action cannot carry over to the next.
    int32_t action = 0;
    // On a result of -2 the category is passed over and keeps the action it has; it is not reset
    // to 0.
    if (config.GetEnum(root, category.key, action, nullptr, -1, -1) == -2) continue;
    SetCategoryAction(category.path, action);
  }
  if (log != nullptr) log->Write(kLogKindMessage, kLogLevelVerbose, "Pattern matchers built.");
  CSingleLock hold(&memberLock, 1);
  // Raised last, after the matchers are loaded and the category actions are set, so that whoever
  // sees the flag under the lock finds the work complete.
  patternMatcherBuilt = 1;
}

void CSpamBlocker::ConfigureUserPages(CConfig& config, CXMLNode* root) {
  config.GetBool(root, "spamblocker:webuienable", settings.webUiEnable, nullptr, -1, -1);
  config.GetString(root, "spamblocker:webuiformat", settings.webUiFormat, nullptr, -1, -1);
  config.GetBool(root, "spamblocker:webuilog", settings.webUiLog, nullptr, -1, -1);
  config.GetBool(root, "spamblocker:webuiresendmarked", settings.webUiResendMarked, nullptr, -1, -1);
  config.GetBool(root, "spamblocker:challengeenable", settings.challengeEnable, nullptr, -1, -1);
  config.GetString(root, "spamblocker:challengesender", settings.challengeSender, nullptr, -1, -1);
  config.GetBool(root, "spamblocker:challengesenderdelete", settings.challengeSenderDelete, nullptr, -1, -1);
  config.GetBool(root, "spamblocker:challengeserver", settings.challengeServer, nullptr, -1, -1);
  config.GetString(root, "spamblocker:challengehost", settings.challengeHost, nullptr, -1, -1);
  config.GetInt(root, "spamblocker:challengeport", settings.challengePort, nullptr, -1, -1);
  config.GetString(root, "spamblocker:challengesubject", settings.challengeSubject, nullptr, -1, -1);
  // Called once the challenge sender, host and subject have been read, so that it sees the values
  // of this run.
  ResolveChallengeSender();
  config.GetEnum(root, "spamblocker:challengewhitelist", settings.challengeWhitelist, nullptr, -1, -1);
  config.GetBool(root, "spamblocker:webuialertusers", settings.webUiAlertUsers, nullptr, -1, -1);
  config.GetInt(root, "spamblocker:webuialertusersafter", settings.webUiAlertUsersAfter, nullptr, -1, -1);
  // Both alert times are configured in hours and kept in seconds, so 24 becomes 86,400. hours is
  // loaded from the current setting before each read, which keeps the first value from leaking
  // into the second.
  long hours = static_cast<long>(settings.webUiAlertUsersAgeSeconds / kSecondsPerHour);
  config.GetLong(root, "spamblocker:webuialertusersage", hours, nullptr, -1, -1);
  settings.webUiAlertUsersAgeSeconds = static_cast<int64_t>(hours) * kSecondsPerHour;
  hours = static_cast<long>(settings.webUiAlertIntervalSeconds / kSecondsPerHour);
  config.GetLong(root, "spamblocker:webuialertinterval", hours, nullptr, -1, -1);
  settings.webUiAlertIntervalSeconds = static_cast<int64_t>(hours) * kSecondsPerHour;
  // Done before the pages are registered, so that the administrator's account is already there
  // when they come into use.
  if (settings.webUiEnable != 0) AddAdministratorUser(config, root);
  // The flag keeps a reconfiguration from registering the same pages twice. If the web interface
  // is not there yet, it stays false and a later run can still register them.
  if (settings.webUiEnable != 0 && webInterface != nullptr && !userPagesRegistered) {
    RegisterUserSpamAreas(*webInterface, *this);
    userPagesRegistered = true;
  }
  // The challenge page joins the web UI only with the user pages, and only once.
  if (settings.webUiEnable != 0 && webInterface != nullptr && challengeArea == nullptr) {
    RegisterSpamChallengeArea(*webInterface, *this);
  }
}

// The user pages need a user "Administrator" for the administrator's own quarantine.
void CSpamBlocker::AddAdministratorUser(CConfig& config, CXMLNode* root) {
  CEmailProcessorComponent* processor = GetProcessor();
  const CSZList* addresses = processor != nullptr ? processor->GetAdminAddresses() : nullptr;
  // The account needs a database to live in and at least one address, because the first one
  // becomes its email address.
  if (userDatabase == nullptr || addresses == nullptr || addresses->GetCount() == 0) return;
  CStr password;
  config.GetEncrypted(root, "administrator:password", password, nullptr, -1, -1);
  // Without a configured password no account is made, so the administrator's quarantine is not
  // opened under an empty password.
  if (password.GetLength() == 0) return;
  std::unique_ptr<CUser> existing;
  // An account that already exists is left as it is. Addresses and password from the file go into
  // a new account and do not update this one.
  if (userDatabase->FindUser(kAdministratorUserName, existing, false) >= 0 && existing != nullptr) return;
  CUser user(userDatabase);
  user.SetEmail(addresses->GetAt(0));
  // Starts at 1 because address 0 is already the main one. With three addresses the account gets
  // one email address and two aliases.
  for (int32_t i = 1; i < addresses->GetCount(); i++) user.AddAlias(addresses->GetAt(i), false);
  user.SetName(kAdministratorUserName);
  user.SetPassword(password.GetTextOrEmpty());
  if (!userDatabase->AddUser(user, true) && GetLog() != nullptr) {
    GetLog()->Write(kLogKindError, kLogLevelCritical, "The user Administrator could not be added");
  }
}
