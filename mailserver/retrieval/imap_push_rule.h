// CIMAPPushRule: one IMAP push account: the IMAP server and login it uploads to, the
// recipient patterns that select it, its folder maps, and its push store (the e-mails
// waiting for upload, one file each, in a folder named after the account).
//
// Interface: Configure(index, config, schema, defaults, log) -> 1 when a user name is
// set, else 0 (the account is then disabled); Matches(address); TargetFolder(e-mail,
// &folder); IsReady(); the fields below.
//
// Security: the password comes from the protected setting (stored encrypted, never
// shown); the store folder's last component is the account name made a safe file name,
// so a name holding "../" or '/' never names a folder outside the push store root.
// Without allowPlainLogin the password is never sent over a connection without TLS.
#ifndef MAILSERVER_RETRIEVAL_IMAP_PUSH_RULE_H
#define MAILSERVER_RETRIEVAL_IMAP_PUSH_RULE_H

#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "shared/base/lists/pattern_list.h"
#include "shared/base/strings/str.h"
#include "shared/net/multiplexer/host_port.h"
#include "shared/net/multiplexer/login_info.h"

class CConfig;
class CEmail;
class CEmailStore;
class CIMAPManager;
class CLogFile;
class CXMLNode;

// Folder-map entries hold a source pattern, this separator and the target folder.
inline constexpr char kFolderMapSeparator = ':';
inline constexpr char kPushFolderHeader[] = "X-QZV-Folder:";
inline constexpr char kPushFlagsHeader[] = "X-QZV-IMAPFlags:";
inline constexpr char kPushDateHeader[] = "X-QZV-IMAPDate:";

struct CIMAPFolderMap {
  CStr condition;  // empty for every map made from the settings
  CStr source;     // wildcard pattern; " + " joins patterns that must all match
  CStr target;
};

// The section-wide values that accounts fall back to.
struct CIMAPPushDefaults {
  CStr server;
  int32_t port = 143;
  int32_t sslPort = 993;
  CStr storeRoot;
};

class CIMAPPushRule {
 public:
  explicit CIMAPPushRule(CIMAPManager* owner);
  virtual ~CIMAPPushRule();
  CIMAPPushRule(const CIMAPPushRule&) = delete;
  CIMAPPushRule& operator=(const CIMAPPushRule&) = delete;

  int32_t Configure(int32_t index, CConfig& config, CXMLNode* schema, const CIMAPPushDefaults& defaults,
                    CLogFile* log);
  bool Matches(const char* address);
  // "INBOX" or the e-mail's folder header, then every folder map that matches in turn.
  void TargetFolder(CEmail& email, CStr& folder);
  bool IsReady() const { return enabled; }

  bool enabled = false;
  bool trafficLog = false;
  bool inUse = false;
  bool removeMark = false;
  CStr name;
  bool copy = false;
  std::unique_ptr<CPatternList> recipients;
  std::vector<CIMAPFolderMap> folderMaps;
  CLoginInfo login;
  CHostPort endpoint;
  bool allowPlainLogin = false;
  std::unique_ptr<CEmailStore> pushStore;
  CStr storeFolder;
  // Ids of the stored e-mails that a job is uploading: not handed out again until the
  // upload ends (confirmed: the file goes; failed: it stays for the next attempt).
  std::set<std::string> uploading;
  // Ids of the e-mails this run queued whose upload was not yet tried in vain: these go
  // up without first looking for them on the server.
  std::set<std::string> queuedHere;
  // Ids this run queued and no job has taken yet, oldest first: handed out by id, so
  // that the store's folder is walked only for the e-mails no list names.
  std::deque<std::string> waitingIds;
  // How many of the first waitingIds a job gave back (they go before the rest).
  size_t givenBack = 0;
  // Ids whose upload the server refused in a command joining several: each goes alone.
  std::set<std::string> uploadAlone;
  // The first of waitingIds was handed over and its commit was not done when a job last
  // asked: each pass of the client's loop looks again.
  bool awaitingCommit = false;
  int32_t jobs = 0;  // push jobs of the account queued or running
  int32_t unsyncedRemovals = 0;  // files removed since the store folder was last synced
  bool alertSent = false;
  CIMAPManager* manager;  // the owner
  // Ids of the stored e-mails handed out by the walk of the store's folder (left by an
  // earlier run, or given back by a broken-off upload): one handed over again later (its
  // Process copy outlived a kill) may be on the server already, so it is never counted in
  // queuedHere and is looked for there before its upload.
  std::set<std::string> leftByEarlierRun;
  // The folder may hold e-mails that no list names (left by an earlier run, or put there
  // before the account was set up again): the next ask for a waiting e-mail walks it
  // once. Every e-mail this run stores or gets back from a job is named in waitingIds, so
  // no walk parses the files of the e-mails being uploaded.
  bool storeUnwalked = true;
  // A walk is under way (it goes on where it stopped at the next ask), and the ids it
  // served: one served again means the store came round to the start.
  bool walkingStore = false;
  std::set<std::string> walkServed;

 private:
  bool OpenStore(const CIMAPPushDefaults& defaults, CLogFile* log);
};

#endif  // MAILSERVER_RETRIEVAL_IMAP_PUSH_RULE_H
