// CSaslServer: the server side of SMTP AUTH. It advertises the enabled mechanisms, opens
// one mechanism session per AUTH exchange, and answers the SASL library's password
// questions from the user database and from a small table of extra users.
//
// Interface (CSaslServer):
//   mechanisms                 the mask of enabled mechanisms (login_info.h bits; 7 =
//                              PLAIN, CRAM-MD5 and LOGIN), set before Init;
//   Init(application, service, hostName, realm, externalHost, userDatabase, log)
//                              -> 0, or kSaslBadParameter without a user database; sets
//                              the library up for the process the first time (its code
//                              is kept in setupCode, which never changes the result);
//   SetUserTable(table), ClearUserTable()   the extra users (name -> clear password);
//   GetPassword(user, out, useTable) -> 0 with the clear password, kSaslUserNotFound, or
//                              kSaslIncorrectPassword when the user has no password that
//                              may be handed out (empty, or checked by a directory);
//   CheckPassword(user, password) -> 0, kSaslUserNotFound or kSaslIncorrectPassword;
//   FormatMechanisms(out, prefix, separator, suffix, insecure) -> 0 or kSaslBadParameter;
//                              PLAIN and LOGIN are left out when insecure is set;
//   CreateMechanism(name) -> a new session the caller deletes, or null (mechanism not
//                              enabled, no user database, or unknown name);
//   Log(libraryLevel, text)    a library message into the log.
//
// The mechanisms are run by the Cyrus SASL 2 library, which loads its own plug-ins;
// only the mechanisms whose bit is in the mask and that the library offers are
// advertised or started. Password lookups of the library's mechanisms reach this object
// through the auxiliary-property plug-in "saslqzv" (sasl_library.h), and plain-text
// password checks through the password-check callback.
//
// Security: a clear password leaves the user database only as the plug-in's answer to
// the library, and every copy made here is wiped after use. Passwords, decoded responses
// and the user table are never logged. Table passwords are compared in constant time.
// Challenges and nonces come from the library, or from the operating system's random
// source for the built-in mechanisms (sasl_builtin_mechanisms.h), which CreateMechanism
// makes when the library could not be set up (library is null).
//
// Concurrency: one thread (the SMTP server's); no lock.
#ifndef MAILSERVER_SECURITY_SASL_SASL_SERVER_H
#define MAILSERVER_SECURITY_SASL_SASL_SERVER_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "shared/base/strings/str.h"

class CLogFile;
class CSaslLibraryMechanism;
class CSaslMechanism;
class CUserDatabase;

// The user table: user name -> clear password.
using CSaslUserTable = std::map<std::string, std::string>;

class CSaslServer;

// The authenticator's tie to the library: the mask it was set up with and one library
// session opened ahead (by FormatMechanisms), kept for the next CreateMechanism.
class CSaslLibraryConnection {
 public:
  explicit CSaslLibraryConnection(CSaslServer* server, int32_t mask);
  ~CSaslLibraryConnection();

  std::unique_ptr<CSaslLibraryMechanism> cached;
  CSaslServer* server;
  int32_t mechanisms;
};

class CSaslServer {
 public:
  CSaslServer();
  ~CSaslServer();
  CSaslServer(const CSaslServer&) = delete;
  CSaslServer& operator=(const CSaslServer&) = delete;

  int32_t Init(const char* application, const char* service, const char* hostName,
               const char* realm, const char* externalHost, CUserDatabase* database,
               CLogFile* logFile);
  void SetUserTable(std::unique_ptr<CSaslUserTable> table);
  void ClearUserTable();
  int32_t GetPassword(const char* user, CStr& out, bool useTable);
  int32_t CheckPassword(const char* user, const char* password);
  int32_t FormatMechanisms(CStr* out, const char* prefix, const char* separator,
                           const char* suffix, bool insecure);
  std::unique_ptr<CSaslMechanism> CreateMechanism(const char* name);
  void Log(int32_t libraryLevel, const char* text);

  const char* GetService() const { return service.GetTextOrEmpty(); }
  const char* GetRealm() const { return realm.GetTextOrEmpty(); }
  const char* GetExternalHost() const { return externalHost.GetTextOrEmpty(); }
  CSaslLibraryConnection* GetLibraryConnection() { return library.get(); }

  CUserDatabase* userDatabase = nullptr;
  CLogFile* log = nullptr;
  int32_t mechanisms = 7;
  CStr service;
  CStr application;
  CStr realm;
  CStr hostName;
  CStr externalHost;
  std::unique_ptr<CSaslUserTable> userTable;
  std::unique_ptr<CSaslLibraryConnection> library;
  int32_t setupCode = 0;

 private:
  // The library's mechanism list of a (cached) library session; false when none opens.
  bool ListLibraryMechanisms(const char* prefix, const char* separator, const char* suffix,
                             CStr& list);
};

#endif  // MAILSERVER_SECURITY_SASL_SASL_SERVER_H
