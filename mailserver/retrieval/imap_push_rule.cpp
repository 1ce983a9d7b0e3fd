// CIMAPPushRule (see imap_push_rule.h): an account from its settings, recipient matching
// and the target folder of an e-mail.
#include "mailserver/retrieval/imap_push_rule.h"

#include <cstring>
#include <string>

#include "shared/app/config/config.h"
#include "shared/base/files/directories.h"
#include "shared/base/files/file_queries.h"
#include "shared/base/files/process_helpers.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/str_search.h"
#include "shared/email/message/email.h"
#include "shared/storage/logs/log_file.h"
#include "shared/stores/email_store.h"
#include "shared/stores/folders/folder_export_names.h"

namespace {

// Turns one indexed set of account settings into a push account, then answers which recipients it
// serves and which IMAP folder an e-mail goes to. Configure fills the recipient patterns, folder
// maps, login and endpoint, and finishes by opening the account's own store folder. A failure
// along the way clears the enabled flag, which Matches checks first, so a disabled account takes
// no recipients. TargetFolder reads only the folder maps and the e-mail's header.
constexpr char kPushStoreKey[] = "imappush";
// A folder just made is given a moment before the store opens it.
constexpr int32_t kCreatedFolderPauseMs = 50;

// The key is the same for each account, for example "imappush:account:imapname"; the index passed
// beside it picks the account.
std::string AccountKey(const char* key) { return std::string("imappush:account:") + key; }

}  // namespace

CIMAPPushRule::CIMAPPushRule(CIMAPManager* owner) : manager(owner) {}

CIMAPPushRule::~CIMAPPushRule() = default;

// Returns 0 only when the user name is missing, and then login, endpoint and store keep what they
// held before. Other failures clear enabled but still return 1, so callers must look at enabled as
// well.
int32_t CIMAPPushRule::Configure(int32_t index, CConfig& config, CXMLNode* schema,
                                 const CIMAPPushDefaults& defaults, CLogFile* log) {
  const auto text = [&](const char* key, CStr& out) {
    out.Empty();
    config.GetString(schema, AccountKey(key).c_str(), out, nullptr, index, -1);
  };
  const auto flag = [&](const char* key) {
    int32_t value = 0;
    config.GetBool(schema, AccountKey(key).c_str(), value, nullptr, index, -1);
    return value != 0;
  };
  text("imapname", name);
  enabled = flag("imapenable");
  copy = flag("imapcopy");
  alertSent = false;

  recipients.reset();
  config.GetPatternList(schema, AccountKey("imaprecipients").c_str(), recipients, nullptr, index, -1);
  if (recipients == nullptr || recipients->GetCount() == 0) {
    if (log != nullptr) {
      log->Printf(kLogKindConfig, kLogLevelCritical, "%s recipient matches not configured, disabling",
                  name.GetTextOrEmpty());
    }
    // No return here: the rest is still read and the store still opened, though the account stays
    // disabled.
    enabled = false;
  }

  folderMaps.clear();
  std::unique_ptr<CSZList> maps;
  config.GetStringList(schema, AccountKey("imapfoldermap").c_str(), maps, nullptr, index, -1);
  for (int32_t entry = 0; maps != nullptr && entry < maps->GetCount(); entry++) {
    const char* value = maps->GetAt(entry);
    // Splits at the first separator: "Lists*:Archive" gives source "Lists*" and target "Archive".
    // An entry without one is skipped.
    const char* separator = value != nullptr ? std::strchr(value, kFolderMapSeparator) : nullptr;
    if (separator == nullptr) continue;
    CIMAPFolderMap map;
    map.source.SetBytes(static_cast<int32_t>(separator - value), value);
    map.target.AssignCString(separator + 1);
    folderMaps.push_back(std::move(map));
  }

  CStr user;
  text("imapusername", user);
  if (user.GetLength() == 0) {
    if (log != nullptr) {
      log->Printf(kLogKindConfig, kLogLevelCritical, "%s no username configured, disabling", name.GetTextOrEmpty());
    }
    enabled = false;
    return 0;
  }
  CStr password, server;
  config.GetEncrypted(schema, AccountKey("imappassword").c_str(), password, nullptr, index, -1);
  text("imapserver", server);
  if (server.GetLength() == 0) server = defaults.server;
  login.Set(kSaslMechanismLogin, user.GetTextOrEmpty(), password.GetTextOrEmpty(), 0, nullptr);
  const bool tls = flag("imapssl");
  int32_t port = 0;
  config.GetInt(schema, AccountKey("imapport").c_str(), port, nullptr, index, -1);
  // Both 0 and -1 count as unset, so the default follows the imapssl setting.
  if (port == 0 || port == -1) port = tls ? defaults.sslPort : defaults.port;
  endpoint.Set(server.GetTextOrEmpty(), port, tls ? 1 : 0);
  endpoint.SetAllowUnverifiedPeer(flag("allowunverified") ? 1 : 0);
  allowPlainLogin = flag("allowplainlogin");
  // Can only clear enabled, so an account disabled earlier is not switched on again by a store
  // that opens.
  if (!OpenStore(defaults, log)) enabled = false;
  return 1;
}

bool CIMAPPushRule::OpenStore(const CIMAPPushDefaults& defaults, CLogFile* log) {
  const std::string safeName = SafeFileNameComponent(name.GetTextOrEmpty());
  std::string root = defaults.storeRoot.GetTextOrEmpty();
  for (char& c : root) {
    if (c == '\\') c = '/';
  }
  if (!root.empty() && root.back() != '/') root += '/';
  // "." and ".." would put the store in the root itself or in its parent folder.
  if (safeName.empty() || safeName == "." || safeName == "..") {
    if (log != nullptr) {
      log->Printf(kLogKindConfig, kLogLevelCritical, "'%s' is no account name for a push store, disabling",
                  name.GetTextOrEmpty());
    }
    return false;
  }
  // With root "push" and the name "main" this is "push/main/".
  const std::string folder = root + safeName + "/";
  if (!IsDirectoryPath(folder.c_str())) {
    if (!CreateDirectoryPath(folder.c_str(), kPrivateFolderMode)) {
      if (log != nullptr) {
        log->Printf(kLogKindError, kLogLevelCritical, "%s push store '%s' could not be created, disabling",
                    name.GetTextOrEmpty(), folder.c_str());
      }
      return false;
    }
    SleepMs(kCreatedFolderPauseMs);
  }
  // An account configured again keeps its store while the folder stays the same: jobs
  // may still be uploading from it.
  if (pushStore != nullptr && std::strcmp(storeFolder.GetTextOrEmpty(), folder.c_str()) == 0) return true;
  // Opened through a local pointer first, so a failed Open leaves the previous store and its
  // bookkeeping in place.
  auto store = std::make_unique<CEmailStore>(kPushStoreKey, 0);
  store->SetNameAndFolder(safeName.c_str(), folder.c_str(), 0, -1);
  if (store->Open() != 0) return false;
  pushStore = std::move(store);
  storeFolder.AssignCString(folder.c_str());
  // This state belongs to the store just replaced, so it restarts with the new one; the early
  // return above keeps it for an unchanged folder.
  uploading.clear();
  waitingIds.clear();
  givenBack = 0;
  uploadAlone.clear();
  storeUnwalked = true;
  walkingStore = false;
  return true;
}

bool CIMAPPushRule::Matches(const char* address) {
  if (!enabled || address == nullptr || *address == 0 || recipients == nullptr) return false;
  // FindText gives a position, so 0, the first pattern, is a match too.
  return recipients->FindText(address) >= 0;
}

void CIMAPPushRule::TargetFolder(CEmail& email, CStr& folder) {
  folder.AssignCString("INBOX");
  // sizeof counts the terminating null, hence the minus one.
  const char* header = email.FindHeaderValue(sizeof kPushFolderHeader - 1, kPushFolderHeader);
  if (header != nullptr) {
    CStr value(header);
    value.Trim();
    // A header holding only blanks leaves INBOX in place.
    if (value.GetLength() > 0) folder = value;
  }
  for (const CIMAPFolderMap& map : folderMaps) {
    if (map.target.GetLength() == 0 || map.condition.GetLength() > 0) continue;
    // Each map tests the folder as earlier maps left it, so their order matters: "Lists*:Archive"
    // followed by "Archive:Old" takes "Lists/dev" to "Old".
    if (WildcardMatchAll(map.source.GetTextOrEmpty(), folder.GetTextOrEmpty(), false)) folder = map.target;
  }
}
