// CSaslLibrary: the process's one set-up of the Cyrus SASL 2 library for the server side
// and for the client side, the callbacks that bind the library to the authenticators,
// and the system's own auxiliary-property plug-in "saslqzv" that answers the library's
// password lookups from an authenticator's user database and user table.
//
// Interface:
//   GetSaslLibrary()                     the process-wide object (shut down at exit);
//   SetUpServer(server) -> 0 or kSaslError; the library's code in *libraryCode. The first
//       call initialises the library (sasl_server_init) with the server's application
//       name and registers "saslqzv"; every call logs the library's version at debug
//       level to the server's log;
//   Forget(server)                       an authenticator that goes away is no longer
//       the context of the process-wide callbacks;
//   FillConnectionCallbacks(server, table)  the per-connection callbacks (8 entries);
//   SetUpClient(client) -> 0 or kSaslError; the library's code in *libraryCode. The
//       first call initialises the client side (sasl_client_init); every call logs the
//       library's version at debug level to the client's log;
//   ForgetClient(client), FillClientConnectionCallbacks(session, table)  the same for
//       the client side: the session's login record answers the library's questions;
//   ConnectionOpened(), ConnectionClosed()  count the open library connections (both
//       sides);
//   WriteSaslLibraryLog(log, libraryLevel, text)  a library message into a log, its
//       level mapped to a log kind and level (nothing without a log or text);
//   FormatSaslVersion(out)  "SASL <implementation> <version> (major.minor.step.patch)".
//
// Shutdown: the library is shut down (sasl_done) when the object goes at program end, or,
// when library connections are still open then (objects destroyed after it), when the
// last of them is closed, so that no connection is disposed of after the shutdown.
//
// Paths: the library reads its configuration "<application>.conf" from the folder
// "sasl" in the program folder (made owner-only when missing), not from the system's
// folder, so the administrator of the system's SASL set-up cannot change how mail logins
// work. The mechanism plug-ins come from Debian's plug-in folder, where the library
// looks by itself.
//
// Options: only "auxprop_plugin" is answered ("saslqzv"), so no other password store of
// the system is asked.
//
// Contexts: each library connection carries its own authenticator in its callbacks, and
// the plug-in finds it through the connection, so an exchange never reaches an
// authenticator other than the one that opened it. The process-wide callbacks (used
// while the library is being set up) take the most recent authenticator, cleared by
// Forget.
#ifndef MAILSERVER_SECURITY_SASL_SASL_LIBRARY_H
#define MAILSERVER_SECURITY_SASL_SASL_LIBRARY_H

#include <sasl/sasl.h>

#include <cstdint>

#include "shared/base/strings/str.h"

class CLogFile;
class CSaslClient;
class CSaslClientMechanism;
class CSaslServer;

inline constexpr const char* kSaslConfigFolder = "./sasl";
inline constexpr const char* kSaslAuxpropName = "saslqzv";
inline constexpr int kSaslConnectionCallbackCount = 8;

class CSaslLibrary {
 public:
  CSaslLibrary() = default;
  ~CSaslLibrary();
  CSaslLibrary(const CSaslLibrary&) = delete;
  CSaslLibrary& operator=(const CSaslLibrary&) = delete;

  int32_t SetUpServer(CSaslServer* server, int32_t* libraryCode);
  void Forget(CSaslServer* server);
  static void FillConnectionCallbacks(CSaslServer* server, sasl_callback_t* table);
  int32_t SetUpClient(CSaslClient* client, int32_t* libraryCode);
  void ForgetClient(CSaslClient* client);
  static void FillClientConnectionCallbacks(CSaslClientMechanism* session,
                                            sasl_callback_t* table);
  static void ConnectionOpened();
  static void ConnectionClosed();

  CSaslServer* GetContext() const { return context; }
  CSaslClient* GetClientContext() const { return clientContext; }

 private:
  bool serverReady = false;
  int serverCode = 0;
  CSaslServer* context = nullptr;
  sasl_callback_t serverCallbacks[6] = {};
  // The library keeps the application name it was set up with (it does not copy it), so
  // the name lives here, as long as the library, not in the first authenticator.
  CStr serverApplication;
  bool clientReady = false;
  int clientCode = 0;
  CSaslClient* clientContext = nullptr;
  sasl_callback_t clientCallbacks[6] = {};
};

void WriteSaslLibraryLog(CLogFile* log, int32_t libraryLevel, const char* text);
void FormatSaslVersion(CStr& out);

CSaslLibrary& GetSaslLibrary();

#endif  // MAILSERVER_SECURITY_SASL_SASL_LIBRARY_H
