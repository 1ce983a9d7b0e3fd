// CUserDatabase: every user account, its addresses, aliases, white and black lists and
// the route statistics in one SQLite file ("<folder>/<name>.db", the mail server's
// data/users/email.db).
//
// Interface:
//   the file: Open (a new file takes the users of the legacy user store in the same
//     folder under the same name, user_migration.cpp), BeginTransaction,
//     CommitTransaction, CommitIfDue (the idle timer's call), Vacuum, CountFlaggedUsers,
//     MigrateEntry;
//   addresses and records (user_records.cpp): GetAddressId, GetDomainId,
//     LoadCustomFields, SaveUser, SaveUserRecord, AddUser, AddUserAndRelease, the
//     deactivations, the alias and white/black list operations;
//   lookups (user_lookups.cpp): FetchUser, FindUserById, FindUserByEmail,
//     FindUserByAlias, GetUserIdByName, FindAliasOwner, FindUser, the query openers and
//     CloseQuery; DomainLogonToEmail;
//   route statistics (route_statistics.cpp): UpdateRoute, ClearRouteFlags, HasSentTo,
//     HasRoute, ListRoutes, Maintain, PruneInboundRoutes, PruneOutboundRoutes,
//     PruneRoutes;
//   logins (user_login.cpp): Authenticate, CheckADPassword, CheckLDAPPassword,
//     PasswordMatches, FormatLoginError, and the servers' CUserLookup (FindUser,
//     Authenticate on a CUserAccount); SetLDAPTransport.
// Answers: 0 success, -1 bad argument, -3 not found, -7 file not usable, -10 database
// error, unless a comment says true/false. Logins add -4 wrong or missing password, -5
// directory admin logon failed, -6 other Active Directory failure, -11 LDAP bind failed.
//
// Schema: tabEA (addresses, lower-cased, reference-counted by triggers), tabDom,
// tabUsers, tabFields (custom-field blobs), tabUAlias (kinds 1 primary, 2 alias, 4 spam
// alias), tabUEA (1 white, 2 black), tabRouteStats. Besides the indexes of the columns,
// the name is indexed without case (logins look names up that way) and the wildcard
// addresses have a partial index, so that an alias lookup reads the exact row and the
// few patterns, never every address. Conditions on the kind and flag columns (nAFlag,
// nUEAFlag, nRFlags) are written with a unary "+": their indexes hold a handful of
// distinct values, and a planner without statistics that picked one of them would read
// every alias or route row of that kind in place of the user's or the address's own.
//
// Durability: writes run in the connection's batch (one EXCLUSIVE transaction). The batch
// commits after kUserBatchSeconds, on CommitIfDue from the owner's idle timer, on
// CommitTransaction and when the object goes; callers that change users on someone's
// behalf pass commit = true.
//
// Security: passwords are stored encrypted with the installation key pair (the cipher
// text of CRsaPairCipher); directory markers stay as they are. Every value from outside
// is bound, never written into SQL text. A login is accepted only on a non-empty password:
// a local one equal (compared in constant time) to the stored one, a directory user's
// one only when the directory accepts it at that moment; a directory marker is never a
// password, and a directory password is never stored.
//
// Concurrency: no lock of its own; the owner uses it from one thread.
#ifndef SHARED_USERS_USER_DATABASE_H
#define SHARED_USERS_USER_DATABASE_H

#include <cstdint>
#include <memory>

#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/str.h"
#include "shared/base/threads/lock_holder.h"
#include "shared/base/time/time_value.h"
#include "shared/storage/sql/sql_column.h"
#include "shared/storage/sql/sql_database.h"
#include "shared/storage/sql/sql_statement.h"
#include "shared/storage/sql/sql_table.h"
#include "shared/storage/sql/sql_trigger.h"
#include "shared/web/auth/user_lookup.h"

class CLegacyUserEntry;
class CLogFile;
class CUser;
class CUserQuery;
class CXSZList;

inline constexpr int32_t kUserBadArgument = -1;
inline constexpr int32_t kUserNotFound = -3;
inline constexpr int32_t kUserFileUnusable = -7;
inline constexpr int32_t kUserDatabaseError = -10;
// Login results.
inline constexpr int32_t kLoginDirectoryError = -1;
inline constexpr int32_t kLoginWrongPassword = -4;
inline constexpr int32_t kLoginDirectoryAdminFailed = -5;
inline constexpr int32_t kLoginActiveDirectoryError = -6;
inline constexpr int32_t kLoginLDAPBindFailed = -11;

inline constexpr int32_t kUserBusyTimeoutMs = 2000;
// The longest a user write waits in the open batch before it is committed.
inline constexpr int32_t kUserBatchSeconds = 2;

// The condition that marks a stored address as a wildcard pattern ("*", "?" or the " + "
// of a conjunction); the partial index of patterns and the pattern lookups share it word
// for word, as the engine requires.
inline constexpr char kWildcardAddressGlob[] = " GLOB '*[*? ]*'";

// tabUAlias kinds.
inline constexpr int32_t kAliasPrimary = 1;
inline constexpr int32_t kAliasPlain = 2;
inline constexpr int32_t kAliasSpam = 4;

class CUserDatabase : public CLockHolder, public CUserLookup {
 public:
  CUserDatabase();
  ~CUserDatabase() override;

  // --- The file -----------------------------------------------------------------------
  int32_t Open(const char* folder, const char* name);
  const CStr& GetPath() const { return path; }
  int32_t BeginTransaction();
  int32_t CommitTransaction() override;
  // Commits the open batch when it is older than kUserBatchSeconds; the owner calls it
  // from its idle timer so that a lone write is not left uncommitted.
  int32_t CommitIfDue();
  int32_t Vacuum();
  int32_t CountFlaggedUsers();
  // Copies one legacy user with its addresses, lists and custom fields; false when its
  // user row could not be written (its password is never stored in clear).
  bool MigrateEntry(CLegacyUserEntry& entry, bool commit);
  void SetADImportSource(const char* domain, const char* machine, int32_t port, const char* admin,
                         const char* password);
  // The Active Directory the import reads (the Exchange integration's directory too).
  const char* GetADImportDomain() const { return adDomain.GetTextOrEmpty(); }
  const char* GetADImportMachine() const { return adMachine.GetTextOrEmpty(); }
  void SetLDAPImportSource(const char* baseDn, const char* machine, int32_t port, const char* admin,
                           const char* password);
  // kLDAPPlain, kLDAPStartTLS or kLDAPS (ldap_client.h) and the CA file that verifies the
  // directory (empty: the system's trust store).
  void SetLDAPTransport(int32_t transport, const char* caFile);
  int32_t GetLDAPTransport() const { return ldapTransport; }
  const char* GetLDAPCAFile() const { return ldapCAFile.GetTextOrEmpty(); }
  CSQLDatabase& GetConnection() { return connection; }

  // --- Addresses and records (user_records.cpp) ---------------------------------------
  bool GetAddressId(const char* address, int64_t& id);
  bool GetDomainId(const char* domain, int64_t& id);
  int32_t LoadCustomFields(int64_t fieldsId, CXSZList& list);
  bool SaveUser(int64_t rowId, CUser& user, bool commit, bool stamp);
  bool SaveUserRecord(CUser* user, bool commit, bool stamp);
  bool AddUser(CUser& user, bool commit);
  bool AddUserAndRelease(CUser** user, bool commit);
  bool DeactivateUserById(int64_t rowId, bool commit);
  bool DeactivateUser(CUser* user, bool commit);
  bool DeactivateUserByName(const char* name, bool commit);
  bool DeactivateUsers(const CSZList* names, const CSZList* otherNames, int32_t& count,
                       bool commit);
  int32_t AddAlias(int64_t userId, const char* address, bool spam);
  int32_t DeleteAliases(int64_t userId, bool aliases, bool spamAliases);
  int32_t GetAliasList(int64_t userId, std::unique_ptr<CSZList>& list, bool onlyActive,
                       bool aliases, bool spamAliases);
  int32_t GetAddressList(int64_t userId, int32_t kind, std::unique_ptr<CSZList>& list);
  int32_t DeleteAddressList(int64_t userId, int32_t kind);
  int32_t ReplaceAddressList(int64_t userId, int32_t kind, std::unique_ptr<CSZList>& oldList,
                             CSZList* newList);
  // The stored form of a clear password, and back.
  static bool EncryptPassword(const char* clear, CStr& stored);
  static bool DecryptPassword(const char* stored, CStr& clear);

  // --- Lookups (user_lookups.cpp) -----------------------------------------------------
  int32_t FetchUser(CUserQuery& query, std::unique_ptr<CUser>& user);
  int32_t FindUserById(int64_t id, std::unique_ptr<CUser>& user, bool activeOnly);
  int32_t FindUserByEmail(const char* address, std::unique_ptr<CUser>& user, bool activeOnly);
  int32_t FindUserByAlias(const char* address, std::unique_ptr<CUser>& user, bool activeOnly,
                          bool withSpamAliases, int32_t flagMask);
  int32_t GetUserIdByName(const char* name, int64_t& id);
  int32_t FindAliasOwner(const char* address, CStr& matched, int32_t& kind);
  int32_t FindUser(const char* login, std::unique_ptr<CUser>& user, bool activeOnly);
  int32_t QueryExternalAccountUsers(std::unique_ptr<CUserQuery>& query, TimeValue modifiedAfter);
  int32_t QueryUsersByList(std::unique_ptr<CUserQuery>& query, int32_t kind, const char* sender,
                           const char* secondSender, const char* recipient);
  int32_t QuerySpamAlertDue(std::unique_ptr<CUserQuery>& query, TimeValue before,
                            TimeValue alertBefore);
  int32_t QueryUsers(std::unique_ptr<CUserQuery>& query, const char* address, bool activeOnly);
  void CloseQuery(std::unique_ptr<CUserQuery>& query);

  // --- Logins (user_login.cpp) ---------------------------------------------------------
  // directoryCode: the Active Directory result of the AD path, else 0.
  int32_t Authenticate(CUser* user, const char* password, CStr& errorText,
                       int32_t& directoryCode);
  int32_t CheckADPassword(CUser* user, const char* password, CStr& errorText,
                          int32_t& directoryCode);
  int32_t CheckLDAPPassword(CUser* user, const char* password, CStr& errorText);
  // Both non-empty, neither a directory marker, and equal byte for byte.
  static bool PasswordMatches(const char* given, const char* stored);
  // Appends the text of a login result.
  void FormatLoginError(int32_t result, int32_t directoryCode, const char* detail,
                        CStr& out) const override;
  // CUserLookup: the servers' logins. FindUser finds active users only.
  std::unique_ptr<CUserAccount> FindUser(const char* login, int32_t flag) override;
  int32_t Authenticate(CUserAccount& user, const char* password, CStr& errorText,
                       int32_t& detail) override;
  bool SaveUserRecord(CUserAccount* user, bool commit, bool stamp) override;

  // --- Route statistics (route_statistics.cpp) ----------------------------------------
  int32_t UpdateRoute(bool replace, const char* sender, const char* recipient, int64_t size,
                      int32_t routeFlags);
  int32_t ClearRouteFlags(const char* sender, const char* recipient, int32_t routeFlags);
  bool HasSentTo(const char* address);
  bool HasRoute(const char* sender, const char* recipient);
  int32_t ListRoutes(CSZList* senders, CSZList* recipients);
  bool Maintain(TimeValue now);
  int32_t PruneInboundRoutes(TimeValue now, int32_t count);
  int32_t PruneOutboundRoutes(TimeValue now, int32_t count);
  int32_t PruneRoutes(CLogFile* log);

  // Settings and state (public as the owner fills them on every configuration).
  int32_t inboundRetentionDays = 30;
  int32_t outboundRetentionDays = 0;
  TimeValue lastMaintenance = 0;
  TimeValue lastUserChange = 0;
  TimeValue lastRouteChange = 0;

  // Schema descriptors (the queries name their tables and columns through them).
  CSQLTable tabEA, tabDom, tabUsers, tabFields, tabUAlias, tabUEA, tabRouteStats;
  CSQLColumn uidEA, idDom, szEAEmail, nEARefs, nEALastUsed;
  CSQLColumn uidDom, szDom;
  CSQLColumn uidU, szUName, szUPass, szUDisp, nUIP, nULastlogin, idUEA, nUFlags, idUFields,
      nUSpamcount, nUSpamnew, nUSpamDate, nUSpamAlert, nUMBoxQuota, nUExtAcc, nUMod;
  CSQLColumn uidF, acBlob;
  CSQLColumn idUAUser, idUAEMail, nAFlag;
  CSQLColumn idUEAUser, idUEAEMail, nUEAFlag, nUEALastUsed;
  CSQLColumn routeRowId, idRFrom, idRTo, nRCount, nRLastUsed, nRSize, nRFlags;

 private:
  void BuildSchema();
  int32_t CreateSchema();
  // The new file with its schema and the legacy store's users (user_migration.cpp).
  int32_t CreateFile(const char* folder, const char* name);
  bool MigrateUser(CLegacyUserEntry& entry);
  // The entry's lines that are no account key, each followed by a line feed.
  static bool BuildCustomBlob(const CLegacyUserEntry& entry, CStr& blob);
  void PrepareRouteStatements();
  // 0 pruned, -3 nothing old enough (or pruning off: 0), -10 failure.
  int32_t PruneDirection(CSQLStatement& candidates, int32_t retentionDays, TimeValue now,
                         int32_t count);
  // A route's address text: trimmed, cut at the first blank, tab, line end or quote
  // behind a quoted local part ("john doe"@example.org keeps its quotes).
  static void CleanRouteAddress(const char* text, CStr& out);
  // The id of an existing address row; 0 when there is none.
  int64_t FindAddressId(const char* lowered);
  void Touched() { lastUserChange = ReadNow(); }
  static TimeValue ReadNow();

  CSQLDatabase connection;
  CStr path;
  CStr adDomain, adMachine, adAdmin, adPassword;
  int32_t adPort = 0;
  CStr ldapBaseDn, ldapMachine, ldapAdmin, ldapPassword;
  int32_t ldapPort = 389;
  int32_t ldapTransport = 0;
  CStr ldapCAFile;
  CSQLTrigger triggers[9];
  CSQLStatement routeDelete, outboundCandidates, inboundCandidates;
};

// "domain\user" (leading "\\" skipped; else "domain/user") becomes "user@domain"; any
// other text is copied as it is.
void DomainLogonToEmail(const char* login, CStr& out);

#endif  // SHARED_USERS_USER_DATABASE_H
