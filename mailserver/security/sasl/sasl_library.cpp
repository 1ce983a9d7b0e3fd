// The process-wide SASL library set-up, its callbacks and the "saslqzv" plug-in (see
// sasl_library.h).
#include "mailserver/security/sasl/sasl_library.h"

#include <sasl/saslplug.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "mailserver/security/sasl/sasl_client.h"
#include "mailserver/security/sasl/sasl_client_mechanism.h"
#include "mailserver/security/sasl/sasl_server.h"
#include "shared/base/ciphers/cipher_buffer.h"
#include "shared/base/files/directories.h"
#include "shared/base/files/file_queries.h"
#include "shared/net/multiplexer/sasl_names.h"
#include "shared/storage/logs/log_file.h"

namespace {

// Connects the Cyrus SASL library to the mail server's authenticators through callback tables with
// context pointers. SetUpServer and SetUpClient initialise their side with process-wide tables
// whose context is the library object; the Fill methods build per-connection tables whose context
// is one authenticator or client session. For a stored password the library calls AuxpropLookup,
// which gets from the connection to its authenticator by way of the option callback. Callers pair
// ConnectionOpened with ConnectionClosed, since that count decides whether the destructor or the
// last close runs sasl_done.
constexpr int kAuxpropVersion = SASL_AUXPROP_PLUG_VERSION;  // 8
constexpr const char* kPasswordProperty = "userPassword";
constexpr const char* kSecretNotFoundMessage = "no secret in database";
// Has to spell the same path as kSaslConfigFolder, or the library would read a folder other than
// the one EnsureConfigFolder makes.
char configFolder[] = "./sasl";

// Kept outside the library object, whose destructor may run before the last connection
// is closed: open library connections, and whether the shutdown waits for them.
std::atomic<int> openConnections{0};
std::atomic<bool> shutdownPending{false};

// --- Callbacks -------------------------------------------------------------------------

// The connection callbacks carry the authenticator; the process-wide ones the library
// object, whose current authenticator answers.
CSaslServer* ServerOfGlobal(void* context) {
  return context != nullptr ? static_cast<CSaslLibrary*>(context)->GetContext() : nullptr;
}

int CheckPassword(CSaslServer* server, const char* user, const char* pass, unsigned length) {
  if (server == nullptr || user == nullptr || pass == nullptr) return SASL_BADPARAM;
  // The copy is bounded by length and gives the authenticator a terminated string whether or not
  // the library's buffer has one; it is wiped before its memory is released.
  std::string password(pass, length);
  const int32_t result = server->CheckPassword(user, password.c_str());
  WipeBytes(password.data(), password.size());
  return result == kSaslOk ? SASL_OK : SASL_BADAUTH;
}

int ConnectionCheckPassword(sasl_conn_t*, void* context, const char* user, const char* pass,
                            unsigned length, struct propctx*) {
  return CheckPassword(static_cast<CSaslServer*>(context), user, pass, length);
}

int GlobalCheckPassword(sasl_conn_t*, void* context, const char* user, const char* pass,
                        unsigned length, struct propctx*) {
  return CheckPassword(ServerOfGlobal(context), user, pass, length);
}

int AnswerOption(CSaslServer* server, const char* pluginName, const char* option,
                 const char** result, unsigned* length) {
  if (server == nullptr) return SASL_FAIL;
  // An option left unanswered is answered empty: plug-ins read the answer of a call that
  // succeeded without setting it first (the NTLM plug-in takes a stray pointer for the
  // name of a server to hand the login to).
  const char* answer = nullptr;
  // Only a question without a plug-in name gets a value, "saslqzv" with length 7. The same option
  // asked by a named plug-in gets null and length 0, still with SASL_OK.
  if (pluginName == nullptr && option != nullptr && strcmp(option, "auxprop_plugin") == 0) {
    answer = kSaslAuxpropName;
  }
  if (result != nullptr) *result = answer;
  if (length != nullptr) *length = answer != nullptr ? static_cast<unsigned>(strlen(answer)) : 0;
  return SASL_OK;
}

int ConnectionOption(void* context, const char* pluginName, const char* option,
                     const char** result, unsigned* length) {
  return AnswerOption(static_cast<CSaslServer*>(context), pluginName, option, result, length);
}

int GlobalOption(void* context, const char* pluginName, const char* option, const char** result,
                 unsigned* length) {
  return AnswerOption(ServerOfGlobal(context), pluginName, option, result, length);
}

int ConfigPath(void*, char** path) {
  *path = configFolder;
  return SASL_OK;
}

int GlobalLog(void* context, int level, const char* message) {
  CSaslServer* server = ServerOfGlobal(context);
  if (server != nullptr) server->Log(level, message);
  return SASL_OK;
}

int ConnectionLog(void* context, int level, const char* message) {
  if (message != nullptr && strcmp(message, kSecretNotFoundMessage) == 0) return SASL_OK;
  if (context != nullptr) static_cast<CSaslServer*>(context)->Log(level, message);
  return SASL_OK;
}

int CanonUser(sasl_conn_t*, void*, const char* in, unsigned inLength, unsigned, const char*,
              char* out, unsigned outMax, unsigned* outLength) {
  if (in == nullptr || out == nullptr || outMax == 0) return SASL_BADPARAM;
  // The result is always terminated and cut when it does not fit: with outMax 5, a name of 4 bytes
  // stays whole, while one of 5 keeps its first 4.
  const unsigned length = inLength < outMax ? inLength : outMax - 1;
  memcpy(out, in, length);
  out[length] = 0;
  if (outLength != nullptr) *outLength = length;
  return SASL_OK;
}

using CallbackProc = int (*)();

// The table holds one generic function type, and the library takes the real signature from the
// entry's id. The compiler cannot check that pair, so a function under the wrong id would get the
// wrong arguments.
template <class F>
CallbackProc AsProc(F* function) {
  return reinterpret_cast<CallbackProc>(function);
}

// --- Client callbacks ------------------------------------------------------------------

// The process-wide client table only stands in while the library is set up: every
// session brings its own user, name and password (FillClientConnectionCallbacks).
int GlobalClientSimple(void*, int, const char** result, unsigned* length) {
  if (result != nullptr) *result = nullptr;
  if (length != nullptr) *length = 0;
  return SASL_OK;
}

// The realm question has a shape of its own: the offered realms, then the answer.
int GlobalClientRealm(void*, int, const char**, const char** result) {
  if (result != nullptr) *result = nullptr;
  return SASL_OK;
}

int GlobalClientSecret(sasl_conn_t*, void*, int, sasl_secret_t** secret) {
  if (secret != nullptr) *secret = nullptr;
  return SASL_OK;
}

int GlobalClientLog(void* context, int level, const char* message) {
  CSaslClient* client =
      context != nullptr ? static_cast<CSaslLibrary*>(context)->GetClientContext() : nullptr;
  if (client != nullptr) WriteSaslLibraryLog(client->log, level, message);
  return SASL_OK;
}

CSaslClientMechanism* SessionOf(void* context) {
  return static_cast<CSaslClientMechanism*>(context);
}

// Tells its two questions apart by id and answers from the session's login record. A missing value
// is still a success, with a null result and length 0.
int ClientSimple(void* context, int id, const char** result, unsigned* length) {
  CSaslClientMechanism* session = SessionOf(context);
  if (session == nullptr || result == nullptr) return SASL_BADPARAM;
  const char* value = nullptr;
  if (id == SASL_CB_USER) {
    // No user: the library acts as the authenticated identity itself.
    value = session->login.userName.IsNotEmpty() ? session->login.userName.GetTextOrEmpty()
                                                 : nullptr;
  } else if (id == SASL_CB_AUTHNAME) {
    value = session->login.GetAuthenticationId();
  } else {
    return SASL_BADPARAM;
  }
  *result = value;
  if (length != nullptr) *length = value != nullptr ? static_cast<unsigned>(strlen(value)) : 0;
  return SASL_OK;
}

int ClientSecret(sasl_conn_t*, void* context, int id, sasl_secret_t** secret) {
  CSaslClientMechanism* session = SessionOf(context);
  if (session == nullptr || id != SASL_CB_PASS || secret == nullptr) return SASL_BADPARAM;
  sasl_secret_t* made = session->MakeSecret();
  if (made == nullptr) return SASL_BADPARAM;
  *secret = made;
  return SASL_OK;
}

int ClientLog(void* context, int level, const char* message) {
  if (message != nullptr && strcmp(message, kSecretNotFoundMessage) == 0) return SASL_OK;
  CSaslClientMechanism* session = SessionOf(context);
  if (session != nullptr && session->client != nullptr) {
    WriteSaslLibraryLog(session->client->log, level, message);
  }
  return SASL_OK;
}

// --- The auxiliary-property plug-in ----------------------------------------------------

// The authenticator of the connection a lookup runs for: its option callback's context.
CSaslServer* ServerOfConnection(const sasl_utils_t* utils) {
  if (utils == nullptr || utils->getcallback == nullptr || utils->conn == nullptr) {
    return GetSaslLibrary().GetContext();
  }
  sasl_callback_ft proc = nullptr;
  void* context = nullptr;
  // The context is cast to an authenticator only when the function found is ConnectionOption. The
  // process-wide option callback carries the CSaslLibrary object instead, and the cast would then
  // read the wrong type.
  if (utils->getcallback(utils->conn, SASL_CB_GETOPT, &proc, &context) == SASL_OK &&
      reinterpret_cast<CallbackProc>(proc) == AsProc(&ConnectionOption)) {
    return static_cast<CSaslServer*>(context);
  }
  return GetSaslLibrary().GetContext();
}

// The password of the user part of `user`: the name as given, else the name without the
// "@realm" that the library appends to names without a realm.
int32_t LookUpPassword(CSaslServer* server, sasl_server_params_t* params, const std::string& user,
                       CStr& password) {
  const bool useTable = strcmp(server->GetService(), "smtp") == 0;
  int32_t result = server->GetPassword(user.c_str(), password, useTable);
  const size_t at = user.rfind('@');
  if (result != kSaslUserNotFound || at == std::string::npos) return result;
  const char* realm = params->user_realm != nullptr && *params->user_realm != 0
                          ? params->user_realm
                          : params->serverFQDN;
  // With the realm "hq", "ann@hq" is tried whole and then as "ann", while "ann@lab" keeps its
  // not-found result, so a name from another realm does not match the local user "ann".
  if (realm == nullptr || user.compare(at + 1, std::string::npos, realm) != 0) return result;
  return server->GetPassword(user.substr(0, at).c_str(), password, useTable);
}

int AuxpropLookup(void*, sasl_server_params_t* params, unsigned flags, const char* user,
                  unsigned userLength) {
  if (params == nullptr || user == nullptr) return SASL_BADPARAM;
  CSaslServer* server = ServerOfConnection(params->utils);
  if (server == nullptr) return SASL_NOUSER;
  const std::string name(user, userLength);
  const struct propval* requested = params->utils->prop_get(params->propctx);
  if (requested == nullptr) return SASL_NOMEM;
  int failure = SASL_OK;
  bool found = false;
  bool missing = false;
  for (const struct propval* property = requested; property->name != nullptr; property++) {
    const char* realName = property->name;
    // A leading '*' marks a property of the authentication identity. With SASL_AUXPROP_AUTHZID the
    // starred ones are skipped; without it the plain ones are, and "*userPassword" is compared as
    // "userPassword".
    if ((flags & SASL_AUXPROP_AUTHZID) != 0) {
      if (realName[0] == '*') continue;
    } else {
      if (realName[0] != '*') continue;
      realName++;
    }
    if (strcmp(realName, kPasswordProperty) != 0) break;  // nothing else is kept here
    // A value already present is kept unless one of these flags asks for a new one. The old value
    // is erased before the lookup, so a failed lookup leaves the property empty.
    if (property->values != nullptr) {
      if ((flags & (SASL_AUXPROP_OVERRIDE | SASL_AUXPROP_VERIFY_AGAINST_HASH)) == 0) continue;
      params->utils->prop_erase(params->propctx, property->name);
    }
    CStr password;
    if (LookUpPassword(server, params, name, password) == kSaslOk) {
      const int set = params->utils->prop_set(params->propctx, property->name,
                                              password.GetTextOrEmpty(), password.GetLength());
      // Wiped before the result of prop_set is looked at, so that the failing path clears this
      // copy too.
      WipeBytes(password.GetData(), static_cast<size_t>(password.GetLength()));
      if (set != SASL_OK) {
        failure = set;
        break;
      }
      found = true;
    } else {
      missing = true;
    }
  }
  if (failure != SASL_OK) return failure;
  // SASL_NOUSER means that a password was looked up and none was found. A request whose values
  // were all kept as they were is a success.
  return missing && !found ? SASL_NOUSER : SASL_OK;
}

int AuxpropStore(void*, sasl_server_params_t*, struct propctx* context, const char* user,
                 unsigned) {
  if (context == nullptr) return SASL_OK;
  if (user == nullptr) return SASL_BADPARAM;
  return SASL_OK;  // passwords are changed in the user database, never through the library
}

char auxpropName[] = "saslqzv";
// The entries are positional and must keep the order of sasl_auxprop_plug_t. The global context is
// null, so a lookup finds its authenticator through params.
sasl_auxprop_plug_t auxpropPlugin = {0, 0, nullptr, nullptr, &AuxpropLookup, auxpropName,
                                     &AuxpropStore};

int AuxpropInit(const sasl_utils_t*, int maxVersion, int* outVersion,
                sasl_auxprop_plug_t** plugin, const char*) {
  // The library passes the highest interface version it supports. With 4 offered and 8 needed the
  // plug-in refuses and leaves outVersion and plugin unset.
  if (maxVersion < kAuxpropVersion) {
    CSaslServer* server = GetSaslLibrary().GetContext();
    if (server != nullptr && server->log != nullptr) {
      server->log->Printf(kLogKindError, kLogLevelCritical,
                          "SASL Brindlow AuxProp plugin version incorrect %ld<%ld",
                          static_cast<long>(maxVersion), static_cast<long>(kAuxpropVersion));
    }
    return SASL_BADVERS;
  }
  *outVersion = kAuxpropVersion;
  *plugin = &auxpropPlugin;
  return SASL_OK;
}

}  // namespace

CSaslLibrary::~CSaslLibrary() {
  // Cleared before sasl_done, whose process-wide callbacks hold this object and could otherwise
  // still reach an authenticator or client.
  context = nullptr;
  clientContext = nullptr;
  if (!serverReady && !clientReady) return;
  if (openConnections.load() == 0) {
    sasl_done();
  } else {
    shutdownPending = true;
  }
}

void CSaslLibrary::ConnectionOpened() { openConnections++; }

void CSaslLibrary::ConnectionClosed() {
  // With two connections open at exit, the first close brings the count to 1 and does nothing; the
  // second brings it to 0 and shuts the library down. The exchange clears the flag so that this
  // happens once. Call it after sasl_dispose, or the shutdown could come before the disposal.
  if (--openConnections == 0 && shutdownPending.exchange(false)) sasl_done();
}

CSaslLibrary& GetSaslLibrary() {
  // Built on the first call, once even when threads race for it, and destroyed at exit. Static
  // objects built earlier are destroyed after it and may still hold connections then.
  static CSaslLibrary library;
  return library;
}

void CSaslLibrary::Forget(CSaslServer* server) {
  // After SetUpServer for A and then for B, Forget(A) leaves B in place, while Forget(B) leaves
  // null and does not go back to A.
  if (context == server) context = nullptr;
}

// The connection callbacks cast their context back without a check, so it must be the
// authenticator itself. The table must live as long as the connection opened with it, because the
// library keeps the pointer.
void CSaslLibrary::FillConnectionCallbacks(CSaslServer* server, sasl_callback_t* table) {
  const sasl_callback_t callbacks[] = {
      {SASL_CB_CANON_USER, AsProc(&CanonUser), server},
      {SASL_CB_LOG, AsProc(&ConnectionLog), server},
      {SASL_CB_GETOPT, AsProc(&ConnectionOption), server},
      {SASL_CB_SERVER_USERDB_CHECKPASS, AsProc(&ConnectionCheckPassword), server},
      {SASL_CB_LIST_END, nullptr, nullptr}};
  static_assert(sizeof(callbacks) / sizeof(callbacks[0]) <= kSaslConnectionCallbackCount);
  memcpy(table, callbacks, sizeof(callbacks));
}

namespace {

void EnsureConfigFolder() {
  if (IsDirectoryPath(kSaslConfigFolder)) return;
  CreateDirectoryPath(kSaslConfigFolder);  // owner-only by default
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

}  // namespace

void WriteSaslLibraryLog(CLogFile* log, int32_t libraryLevel, const char* text) {
  if (log == nullptr || text == nullptr || *text == 0) return;
  // These start values serve the levels without a case of their own, SASL_LOG_DEBUG among them. A
  // warning, by contrast, becomes kind warning at verbose level.
  int32_t kind = kLogKindMessage;
  int32_t level = kLogLevelDebug;
  switch (libraryLevel) {
    case SASL_LOG_NONE: level = kLogLevelOff; break;
    case SASL_LOG_ERR:
    case SASL_LOG_FAIL: kind = kLogKindError; level = kLogLevelCritical; break;
    case SASL_LOG_WARN: kind = kLogKindWarning; level = kLogLevelVerbose; break;
    case SASL_LOG_NOTE: level = kLogLevelFull; break;
    default: break;
  }
  log->Write(kind, level, text);
}

void FormatSaslVersion(CStr& out) {
  const char* implementation = nullptr;
  const char* version = nullptr;
  int major = 0, minor = 0, step = 0, patch = 0;
  sasl_version_info(&implementation, &version, &major, &minor, &step, &patch);
  out.Format("SASL %s %s (%ld.%ld.%ld.%ld)", implementation != nullptr ? implementation : "",
             version != nullptr ? version : "", static_cast<long>(major),
             static_cast<long>(minor), static_cast<long>(step), static_cast<long>(patch));
}

void CSaslLibrary::ForgetClient(CSaslClient* client) {
  if (clientContext == client) clientContext = nullptr;
}

// ClientSimple stands under two ids and relies on the id it is passed. The context of each entry
// must be the session, which the callbacks cast back without a check.
void CSaslLibrary::FillClientConnectionCallbacks(CSaslClientMechanism* session,
                                                 sasl_callback_t* table) {
  const sasl_callback_t callbacks[] = {
      {SASL_CB_PASS, AsProc(&ClientSecret), session},
      {SASL_CB_USER, AsProc(&ClientSimple), session},
      {SASL_CB_AUTHNAME, AsProc(&ClientSimple), session},
      {SASL_CB_CANON_USER, AsProc(&CanonUser), session},
      {SASL_CB_LOG, AsProc(&ClientLog), session},
      {SASL_CB_LIST_END, nullptr, nullptr}};
  static_assert(sizeof(callbacks) / sizeof(callbacks[0]) <= kSaslConnectionCallbackCount);
  memcpy(table, callbacks, sizeof(callbacks));
}

int32_t CSaslLibrary::SetUpClient(CSaslClient* client, int32_t* libraryCode) {
  // The first client keeps this place until ForgetClient clears it, and the next SetUpClient call
  // then fills it. On the server side the latest caller takes the place instead.
  if (clientContext == nullptr) clientContext = client;
  if (!clientReady) {
    EnsureConfigFolder();
    const sasl_callback_t callbacks[] = {
        {SASL_CB_GETREALM, AsProc(&GlobalClientRealm), this},
        {SASL_CB_USER, AsProc(&GlobalClientSimple), this},
        {SASL_CB_AUTHNAME, AsProc(&GlobalClientSimple), this},
        {SASL_CB_PASS, AsProc(&GlobalClientSecret), this},
        {SASL_CB_LOG, AsProc(&GlobalClientLog), this},
        {SASL_CB_LIST_END, nullptr, nullptr}};
    static_assert(sizeof(callbacks) <= sizeof(clientCallbacks));
    // Copied into the object because the library keeps the pointer it is given, and the local
    // array is gone when the block ends.
    memcpy(clientCallbacks, callbacks, sizeof(callbacks));
    clientCode = sasl_client_init(clientCallbacks);
    // A failed call leaves clientReady false, so the next SetUpClient tries again. After a
    // success, later calls skip this block and report the stored code.
    clientReady = clientCode == SASL_OK;
  }
  if (libraryCode != nullptr) *libraryCode = clientCode;
  CStr line;
  FormatSaslVersion(line);
  WriteSaslLibraryLog(client->log, SASL_LOG_DEBUG, line.GetTextOrEmpty());
  return clientReady ? kSaslOk : kSaslError;
}

int32_t CSaslLibrary::SetUpServer(CSaslServer* server, int32_t* libraryCode) {
  // Set before sasl_server_init, since the process-wide callbacks look here for the authenticator
  // that logs and answers options.
  context = server;
  int32_t result = kSaslOk;
  if (!serverReady) {
    EnsureConfigFolder();
    const sasl_callback_t callbacks[] = {
        {SASL_CB_SERVER_USERDB_CHECKPASS, AsProc(&GlobalCheckPassword), this},
        {SASL_CB_GETOPT, AsProc(&GlobalOption), this},
        {SASL_CB_GETCONFPATH, AsProc(&ConfigPath), this},
        {SASL_CB_LOG, AsProc(&GlobalLog), this},
        {SASL_CB_LIST_END, nullptr, nullptr}};
    static_assert(sizeof(callbacks) <= sizeof(serverCallbacks));
    memcpy(serverCallbacks, callbacks, sizeof(callbacks));
    serverApplication.AssignCString(server->application.GetTextOrEmpty());
    serverCode = sasl_server_init(serverCallbacks, serverApplication.GetTextOrEmpty());
    if (serverCode == SASL_OK) {
      // Initialisation counts as done before the plug-in is registered. A failed registration
      // shows only in *libraryCode, and later calls repeat that stored code without registering
      // again.
      serverReady = true;
      serverCode = sasl_auxprop_add_plugin(kSaslAuxpropName, &AuxpropInit);
    }
  }
  if (!serverReady) result = kSaslError;
  if (libraryCode != nullptr) *libraryCode = serverCode;

  CStr line;
  FormatSaslVersion(line);
  server->Log(SASL_LOG_DEBUG, line.GetTextOrEmpty());
  return result;
}
