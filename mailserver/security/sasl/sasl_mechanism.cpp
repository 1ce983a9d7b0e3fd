// One server-side SASL exchange, base and library-run (see sasl_mechanism.h).
#include "mailserver/security/sasl/sasl_mechanism.h"

#include "mailserver/security/sasl/sasl_library.h"
#include "mailserver/security/sasl/sasl_server.h"
#include "shared/base/ciphers/cipher_buffer.h"
#include "shared/net/multiplexer/sasl_names.h"

namespace {

// Runs a server-side SASL exchange by passing the client's responses to the Cyrus SASL library and
// turning its codes into the server's own. Open must succeed before Step can do more than fail: it
// fills the callback table, creates the connection and rules out a security layer. Step then
// starts the mechanism on its first call and continues it on later ones, with stepCount telling
// the two apart. The connection is counted while open, so its destructor reports the close to
// CSaslLibrary.
const char* TextOrNull(const CStr& text) {
  return text.IsNotEmpty() ? text.GetTextOrEmpty() : nullptr;
}

}  // namespace

CSaslMechanism::~CSaslMechanism() {
  // Has to happen here, while the member still owns its buffer.
  WipeBytes(password.GetData(), static_cast<size_t>(password.GetLength()));
}

void CSaslMechanism::Begin(CSaslServer* owner) {
  // The first owner stays bound; a later call changes nothing.
  if (started) return;
  server = owner;
  started = true;
}

int32_t CSaslMechanism::Step(const CStr*, CStr&) { return kSaslUninitialized; }

CSaslServerConnection::~CSaslServerConnection() {
  if (connection == nullptr) return;
  // Disposal comes first, because ConnectionClosed may shut the whole library down.
  sasl_dispose(&connection);
  CSaslLibrary::ConnectionClosed();
}

bool CSaslLibraryMechanism::Open(CSaslServer* owner) {
  if (library.connection != nullptr) return true;
  CSaslLibrary::FillConnectionCallbacks(owner, library.callbacks);
  if (sasl_server_new(owner->GetService(), TextOrNull(owner->externalHost),
                      TextOrNull(owner->realm), nullptr, nullptr, library.callbacks,
                      SASL_SUCCESS_DATA, &library.connection) != SASL_OK) {
    // This connection was not yet counted, so it is disposed of without a call to
    // ConnectionClosed.
    if (library.connection != nullptr) sasl_dispose(&library.connection);
    return false;
  }
  CSaslLibrary::ConnectionOpened();
  // The SMTP server speaks no security layer after AUTH, so none may be negotiated (a
  // DIGEST-MD5 client would otherwise wrap what follows); whether plain-text mechanisms
  // may be used is decided by the server itself (FormatMechanisms).
  sasl_security_properties_t properties = {};
  properties.min_ssf = 0;
  properties.max_ssf = 0;
  properties.maxbufsize = 0;
  properties.security_flags = 0;
  sasl_setprop(library.connection, SASL_SEC_PROPS, &properties);
  return true;
}

int32_t CSaslLibraryMechanism::GetMechanismBit() const {
  return SaslMechanismFromName(mechanismName.GetTextOrEmpty());
}

int32_t CSaslLibraryMechanism::Step(const CStr* input, CStr& output) {
  if (library.connection == nullptr) {
    stepCount++;
    return kSaslError;
  }
  const char* serverOut = nullptr;
  unsigned serverOutLength = 0;
  // Null tells the library that no response was sent, while an empty input becomes a non-null
  // pointer with length 0.
  const char* clientIn = input != nullptr ? input->GetTextOrEmpty() : nullptr;
  const unsigned clientInLength = input != nullptr ? static_cast<unsigned>(input->GetLength()) : 0;
  int code;
  if (stepCount == 0) {
    code = sasl_server_start(library.connection, mechanismName.GetTextOrEmpty(), clientIn,
                             clientInLength, &serverOut, &serverOutLength);
  } else {
    code = sasl_server_step(library.connection, clientIn, clientInLength, &serverOut,
                            &serverOutLength);
  }
  stepCount++;
  if (code == SASL_OK) {
    const void* name = nullptr;
    if (sasl_getprop(library.connection, SASL_USERNAME, &name) == SASL_OK && name != nullptr) {
      userName.AssignCString(static_cast<const char*>(name));
    }
  } else if (code != SASL_CONTINUE) {
    return kSaslError;
  }
  // SASL_SUCCESS_DATA lets the last server data arrive together with success, so output may be
  // filled with kSaslOk as well as with kSaslContinue.
  if (serverOut != nullptr && serverOutLength > 0) {
    output.AppendBytes(static_cast<int32_t>(serverOutLength), serverOut);
  }
  return code == SASL_OK ? kSaslOk : kSaslContinue;
}
