// CSaslServer: set-up, the password questions, the advertised list and new sessions (see
// sasl_server.h).
#include "mailserver/security/sasl/sasl_server.h"

#include <cstring>

#include "mailserver/security/sasl/sasl_builtin_mechanisms.h"
#include "mailserver/security/sasl/sasl_library.h"
#include "mailserver/security/sasl/sasl_mechanism.h"
#include "shared/base/ciphers/cipher_buffer.h"
#include "shared/base/strings/constant_time_equal.h"
#include "shared/net/multiplexer/login_info.h"
#include "shared/net/multiplexer/sasl_names.h"
#include "shared/storage/logs/log_file.h"
#include "shared/users/user.h"
#include "shared/users/user_database.h"
#include "shared/web/auth/user_lookup.h"

namespace {

// Holds one authenticator's settings and its two sources of users, and makes the advertised list
// and new sessions from them. Init has to store a database before CreateMechanism gives any
// session, and it also makes the library connection. Whether that connection exists then decides
// between sessions of the Cyrus library and the built-in classes. FormatMechanisms reads the
// library's list through a session that it leaves in the connection's cache, and the next
// CreateMechanism takes it from there. Both password methods look in the user table before they
// turn to the database.
std::unique_ptr<CSaslMechanism> CreateBuiltinMechanism(int32_t bit) {
  switch (bit) {
    case kSaslMechanismLogin: return std::make_unique<CSaslLoginMechanism>();
    case kSaslMechanismPlain: return std::make_unique<CSaslPlainMechanism>();
    case kSaslMechanismCramMd5: return std::make_unique<CSaslCramMd5Mechanism>();
    case kSaslMechanismNtlm: return std::make_unique<CSaslNtlmMechanism>();
    default: return nullptr;
  }
}

// The advertised order.
constexpr int32_t kAdvertisedOrder[] = {kSaslMechanismPlain, kSaslMechanismCramMd5,
                                        kSaslMechanismLogin, kSaslMechanismNtlm,
                                        kSaslMechanismDigestMd5};

bool IsEmpty(const char* text) { return text == nullptr || *text == 0; }

}  // namespace

CSaslLibraryConnection::CSaslLibraryConnection(CSaslServer* owner, int32_t mask)
    : server(owner), mechanisms(mask) {}

CSaslLibraryConnection::~CSaslLibraryConnection() = default;

CSaslServer::CSaslServer() = default;

CSaslServer::~CSaslServer() {
  // The cached library session goes first, before the table is wiped and the library forgets this
  // object. Left to the member's own destruction, it would outlive both steps.
  library.reset();
  ClearUserTable();
  GetSaslLibrary().Forget(this);
}

int32_t CSaslServer::Init(const char* applicationName, const char* serviceName,
                          const char* host, const char* realmName, const char* external,
                          CUserDatabase* database, CLogFile* logFile) {
  // These fields are stored before the database check, so a call that answers kSaslBadParameter
  // has still replaced them, while userDatabase keeps its earlier value.
  log = logFile;
  application.AssignCString(applicationName != nullptr ? applicationName : "");
  service.AssignCString(serviceName != nullptr ? serviceName : "");
  hostName.AssignCString(host != nullptr ? host : "");
  realm.AssignCString(realmName != nullptr ? realmName : "");
  externalHost.AssignCString(external != nullptr ? external : "");
  if (database == nullptr) return kSaslBadParameter;
  userDatabase = database;
  // A null library means a first call or a set-up that failed before, so each later Init tries the
  // set-up again.
  if (library == nullptr) {
    library = std::make_unique<CSaslLibraryConnection>(this, mechanisms);
    // Without the library the built-in mechanisms still let users log in.
    if (GetSaslLibrary().SetUpServer(this, &setupCode) != kSaslOk) library.reset();
  } else {
    // The connection holds a copy of the mask, so a change of mechanisms reaches it only through
    // another Init. FormatMechanisms and CreateMechanism read the server's own mask at once.
    library->mechanisms = mechanisms;
    library->cached.reset();  // opened with the old names and realm
  }
  return kSaslOk;
}

void CSaslServer::SetUserTable(std::unique_ptr<CSaslUserTable> table) {
  ClearUserTable();
  userTable = std::move(table);
}

void CSaslServer::ClearUserTable() {
  if (userTable == nullptr) return;
  // The passwords are overwritten in place while the strings still own their memory; destroying
  // the map alone would leave the bytes in freed memory.
  for (auto& entry : *userTable) WipeBytes(entry.second.data(), entry.second.size());
  userTable.reset();
}

int32_t CSaslServer::GetPassword(const char* user, CStr& out, bool useTable) {
  // An entry with an empty password counts as no entry, and the question goes on to the database.
  if (useTable && userTable != nullptr && !IsEmpty(user)) {
    const auto found = userTable->find(user);
    if (found != userTable->end() && !found->second.empty()) {
      out.SetBytes(static_cast<int32_t>(found->second.size()), found->second.data());
      return kSaslOk;
    }
  }
  if (userDatabase == nullptr || IsEmpty(user)) return kSaslUserNotFound;
  std::unique_ptr<CUser> record;
  if (userDatabase->FindUser(user, record, true) != 0 || record == nullptr) {
    return kSaslUserNotFound;
  }
  // An empty password is no secret, and a directory user's marker is none either: the
  // directory checks those passwords, so mechanisms that need the secret fail for them.
  const char* stored = record->GetPassword();
  if (IsEmpty(stored) || IsDirectoryPassword(stored)) return kSaslIncorrectPassword;
  out.AssignCString(stored);
  return kSaslOk;
}

// A table match accepts at once, but a mismatch is no refusal: the database is asked next. A user
// with Other-3 in the table and Wonder-1 in the database can log in with either, and a wrong
// password for a user of the table alone gives kSaslUserNotFound.
int32_t CSaslServer::CheckPassword(const char* user, const char* password) {
  if (userTable != nullptr && !IsEmpty(user) && !IsEmpty(password)) {
    const auto found = userTable->find(user);
    if (found != userTable->end() && !found->second.empty() &&
        ConstantTimeEqual(found->second.data(), found->second.size(), password,
                          strlen(password))) {
      return kSaslOk;
    }
  }
  if (userDatabase == nullptr || IsEmpty(user)) return kSaslUserNotFound;
  std::unique_ptr<CUser> record;
  if (userDatabase->FindUser(user, record, true) != 0 || record == nullptr) {
    return kSaslUserNotFound;
  }
  CStr errorText;
  int32_t directoryCode = 0;
  // Authenticate is used instead of a comparison with the stored text, because a directory user's
  // record holds only a marker. The error text and directory code are dropped here.
  return userDatabase->Authenticate(record.get(), password, errorText, directoryCode) == 0
             ? kSaslOk
             : kSaslIncorrectPassword;
}

bool CSaslServer::ListLibraryMechanisms(const char* prefix, const char* separator,
                                        const char* suffix, CStr& list) {
  // The caller has checked that library is not null. A session enters the cache only after Open
  // succeeded, so a failed open is tried again at the next call.
  if (library->cached == nullptr) {
    auto session = std::make_unique<CSaslLibraryMechanism>();
    if (!session->Open(this)) return false;
    library->cached = std::move(session);
  }
  const char* result = nullptr;
  unsigned length = 0;
  int count = 0;
  if (sasl_listmech(library->cached->GetConnection(), nullptr, prefix, separator, suffix,
                    &result, &length, &count) != SASL_OK ||
      result == nullptr) {
    return false;
  }
  // The text belongs to the library's connection, so it is copied before the session can move on
  // to an exchange.
  list.SetBytes(static_cast<int32_t>(length), result);
  return true;
}

// Appends to what out already holds, in the order of kAdvertisedOrder and not the library's. With
// "[", "," and "]" and PLAIN and CRAM-MD5 enabled, the loop leaves "[PLAIN,CRAM-MD5," and the last
// two steps make it "[PLAIN,CRAM-MD5]".
int32_t CSaslServer::FormatMechanisms(CStr* out, const char* prefix, const char* separator,
                                      const char* suffix, bool insecure) {
  if (out == nullptr) return kSaslBadParameter;
  const char* between = IsEmpty(separator) ? " " : separator;
  CStr offered;
  const bool withLibrary =
      library != nullptr && ListLibraryMechanisms(prefix, between, suffix, offered);
  if (prefix != nullptr) out->Append(prefix);
  for (int32_t bit : kAdvertisedOrder) {
    if ((mechanisms & bit) == 0) continue;
    if (insecure && (bit == kSaslMechanismPlain || bit == kSaslMechanismLogin)) continue;
    if (library == nullptr && bit == kSaslMechanismDigestMd5) continue;  // no built-in one
    const char* name = SaslMechanismName(bit);
    // When the library is set up but gives no list, nothing is advertised; the built-in mechanisms
    // stand in only for a null library.
    if (library != nullptr && (!withLibrary || offered.Find(name) == nullptr)) continue;
    out->Append(name);
    out->Append(between);
  }
  // The last separator goes (also one already in the output when nothing was added).
  const std::string text = out->GetTextOrEmpty();
  // With "250 AUTH" in out, a blank as prefix and separator and no mechanism enabled, the text is
  // "250 AUTH " here. The last blank is at 8, so the first 8 bytes stay.
  const size_t last = text.rfind(between);
  if (last != std::string::npos) out->SetBytes(static_cast<int32_t>(last), text.data());
  if (suffix != nullptr) out->Append(suffix);
  return kSaslOk;
}

std::unique_ptr<CSaslMechanism> CSaslServer::CreateMechanism(const char* name) {
  if (userDatabase == nullptr) return nullptr;
  const int32_t bit = SaslMechanismFromName(name);
  if (bit == 0 || (mechanisms & bit) == 0) return nullptr;
  std::unique_ptr<CSaslMechanism> session;
  if (library != nullptr) {
    // The move empties the cache, so an opened session serves one exchange and the next call opens
    // its own.
    std::unique_ptr<CSaslLibraryMechanism> libraryMechanism = std::move(library->cached);
    if (libraryMechanism == nullptr) {
      libraryMechanism = std::make_unique<CSaslLibraryMechanism>();
      libraryMechanism->Open(this);  // a failed open fails the first step
    }
    libraryMechanism->SetName(name);
    session = std::move(libraryMechanism);
  } else {
    session = CreateBuiltinMechanism(bit);
    // An enabled bit is not enough without the library: DIGEST-MD5, for one, has no built-in
    // class.
    if (session == nullptr) return nullptr;
  }
  session->Begin(this);
  return session;
}

void CSaslServer::Log(int32_t libraryLevel, const char* text) {
  WriteSaslLibraryLog(log, libraryLevel, text);
}
