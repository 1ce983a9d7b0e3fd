// CPOP3Account: one download account of the POP3 downloader, POP3 or IMAP: where and as
// whom to log in, what to do with the messages on the server (keep, delete, expire), who
// receives what is downloaded (fixed recipient, catch-all domains, routes, rewriting,
// sender), when it is due, and its UID cache. System accounts load from the
// "pop3reader:account:*" settings, user accounts from a user's "p3d*" fields.
//
// Interface: LoadFromSettings(index, config, schema, default server, default port, log)
// and LoadFromUser(user, log) -> usable; LoadRoutes(text list, &table, &raw) -> changed;
// AddRecipientTo(email, address); IsBusy() (verified against the clients' jobs);
// MarkChecked(now, skipSave); GetInitialCheckTime(); ProtocolName(); the fields below.
//
// Security: the UID cache files are named through BuildUidCachePath, which makes the
// login user and the server (both editable by users) plain file names. The password is
// held for the login only: it is never logged. allowPlainLogin and allowUnverifiedPeer
// are the account's explicit consent to send its password over a connection without TLS
// and to accept a server whose certificate does not verify; both are off by default.
#ifndef MAILSERVER_RETRIEVAL_POP3_ACCOUNT_H
#define MAILSERVER_RETRIEVAL_POP3_ACCOUNT_H

#include <cstdint>
#include <memory>

#include "mailserver/retrieval/eml_uid_cache.h"
#include "mailserver/retrieval/wildcard_name_table.h"
#include "shared/base/lists/pattern_list.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/str.h"
#include "shared/base/time/time_value.h"
#include "shared/net/multiplexer/host_port.h"
#include "shared/net/multiplexer/login_info.h"

class CConfig;
class CEmail;
class CLogFile;
class CPOP3Manager;
class CUser;
class CXMLNode;

inline constexpr int32_t kPop3Protocol = 0;
inline constexpr int32_t kImapProtocol = 1;
inline constexpr int32_t kAccountKeep = 0;
inline constexpr int32_t kAccountDelete = 1;
inline constexpr int32_t kAccountExpire = 2;
// The login mechanism value of APOP.
inline constexpr int32_t kLoginApop = 64;
inline constexpr int32_t kRouteBuckets = 1024;
inline constexpr char kUidCacheFolder[] = "./data/pop3/";

class CPOP3Account {
 public:
  explicit CPOP3Account(CPOP3Manager* manager) : owner(manager) {}
  CPOP3Account(const CPOP3Account&) = delete;
  CPOP3Account& operator=(const CPOP3Account&) = delete;

  bool LoadFromSettings(int32_t index, CConfig& config, CXMLNode* schema, const char* defaultServer,
                        int32_t defaultPort, CLogFile* newLog);
  bool LoadFromUser(CUser& user, CLogFile* newLog);
  // Builds a table from "pattern:target,target" lines; true when the lines differ from raw
  // (raw then takes them).
  static bool LoadRoutes(std::unique_ptr<CSZList> lines, std::unique_ptr<CWildcardNameTable>& table,
                         std::unique_ptr<CSZList>& raw);
  void AddRecipientTo(CEmail& email, const char* address) const;

  bool IsBusy();
  void MarkChecked(TimeValue now, bool skipSave);
  TimeValue GetInitialCheckTime() const;
  // "POP3", "POP3 SSL", "IMAP" or "IMAP SSL", and the standard port of that.
  const char* ProtocolName() const;
  int32_t StandardPort() const;
  // "User" or "System".
  const char* LabelKind() const { return userAccount ? "User" : "System"; }
  // The account name of the label: the address of a user account, else the login user.
  const char* AccountName() const;

  CHostPort endpoint;
  int32_t protocol = kPop3Protocol;
  bool trafficLog = false;
  CStr label;
  bool alertSent = false;
  bool userAccount = false;
  CStr email;
  CStr sender;
  bool forceSender = false;
  CLoginInfo login;
  bool allowPlainLogin = false;
  CStr recipient;
  bool recipientSet = false;
  bool useDeliveredTo = false;
  bool useToCcBcc = true;
  bool collectHeaderFields = false;
  std::unique_ptr<CSZList> headerFields;
  int32_t action = kAccountKeep;
  bool removeMark = false;
  int32_t checkInterval = 86400;
  TimeValue lastCheck = 0;
  bool busy = false;
  bool restrictToLocal = false;
  bool catchAll = false;
  CStr unresolvedForward;
  CSZList domains;
  std::unique_ptr<CWildcardNameTable> recipientRoutes, subjectRoutes, senderRoutes;
  std::unique_ptr<CSZList> recipientRouteLines, subjectRouteLines, senderRouteLines;
  bool showDisplayNames = false;
  bool removeToCc = false;
  bool folderTag = false;
  CStr folderTagName;
  std::unique_ptr<CSZList> folders;
  CStr stripStart, stripEnd;
  // Export to files: the message (folder, name template, format, longest name) and its
  // attachments (folder, name template, longest name, name patterns).
  bool forwardIntoPipeline = true;
  bool exportMessage = false;
  CStr exportFolder, exportNameTemplate, exportFormat;
  int32_t exportNameLength = 256;
  bool exportAttachments = false;
  CStr attachmentFolder, attachmentNameTemplate;
  int32_t attachmentNameLength = 256;
  std::unique_ptr<CPatternList> attachmentPatterns;
  CLogFile* log = nullptr;  // not owned
  CEmlUIDCache uidCache;

 private:
  // The UID cache files of the login user at the server.
  void SetCachePaths();
  // Folder names: the first nine as given, the others trimmed; sorted, duplicates gone.
  static std::unique_ptr<CSZList> NormaliseFolders(std::unique_ptr<CSZList> list);
  bool SetFolders(std::unique_ptr<CSZList> list);
  // The export settings; false when an export folder is set but cannot be made.
  bool LoadExportSettings(int32_t index, CConfig& config, CXMLNode* schema);

  CPOP3Manager* owner;  // not owned: the manager owns the account
};

#endif  // MAILSERVER_RETRIEVAL_POP3_ACCOUNT_H
