// One client-side SASL exchange, base and library-run (see sasl_client_mechanism.h).
#include "mailserver/security/sasl/sasl_client_mechanism.h"

#include <cstdlib>
#include <cstring>

#include "mailserver/security/sasl/sasl_client.h"
#include "mailserver/security/sasl/sasl_library.h"
#include "shared/base/ciphers/cipher_buffer.h"
#include "shared/net/multiplexer/sasl_names.h"
#include "shared/net/socket/socket.h"

namespace {

// The library's "address;port" form.
CStr AddressAndPort(const char* address, int32_t port) {
  CStr text;
  text.Format("%s;%d", address, static_cast<int>(port));
  return text;
}

}  // namespace

CSaslClientMechanism::~CSaslClientMechanism() { FreeSecret(); }

int32_t CSaslClientMechanism::Start(const char*, const char*, int32_t) {
  stepCount = 0;
  return kSaslOk;
}

int32_t CSaslClientMechanism::FirstStep(CStr&) { return kSaslNotImplemented; }

int32_t CSaslClientMechanism::Step(const CStr*, CStr&) { return kSaslNotImplemented; }

const char* CSaslClientMechanism::GetName() const { return SaslMechanismName(GetMechanismBit()); }

void CSaslClientMechanism::FreeSecret() {
  if (secret == nullptr) return;
  WipeBytes(secret->data, secret->len);
  free(secret);
  secret = nullptr;
}

sasl_secret_t* CSaslClientMechanism::MakeSecret() {
  // A mechanism may keep the first secret it was given while it asks again: the one
  // made stays valid for the whole exchange.
  if (secret != nullptr) return secret;
  const size_t length = static_cast<size_t>(login.password.GetLength());
  if (length == 0) return nullptr;
  // The library reads the secret while the exchange runs and never frees it.
  secret = static_cast<sasl_secret_t*>(malloc(sizeof(sasl_secret_t) + length + 1));
  if (secret == nullptr) return nullptr;
  secret->len = length;
  memcpy(secret->data, login.password.GetTextOrEmpty(), length);
  secret->data[length] = 0;
  return secret;
}

CSaslClientConnection::~CSaslClientConnection() {
  if (connection == nullptr) return;
  sasl_dispose(&connection);
  CSaslLibrary::ConnectionClosed();
}

int32_t CSaslLibraryClientMechanism::Start(const char* serverName, const char* remoteAddress,
                                           int32_t remotePort) {
  stepCount = 0;
  if (library.connection != nullptr) return kSaslOk;
  if (client == nullptr || !client->HasLibrary()) {
    lastCode = SASL_NOTINIT;
    return kSaslError;
  }
  CSaslLibrary::FillClientConnectionCallbacks(this, library.callbacks);
  const CStr local = AddressAndPort(client->localAddress.GetTextOrEmpty(), client->localPort);
  // Without a known address the library is told none rather than a malformed one: it
  // refuses the whole exchange for an end that is not "address;port" (a host name).
  const bool hasLocal = IsDottedIPAddress(client->localAddress) != 0;
  const bool hasRemote = remoteAddress != nullptr && *remoteAddress != 0;
  const CStr remote = AddressAndPort(hasRemote ? remoteAddress : "", remotePort);
  lastCode = sasl_client_new(client->service.GetTextOrEmpty(), serverName,
                             hasLocal ? local.GetTextOrEmpty() : nullptr, hasRemote ? remote.GetTextOrEmpty() : nullptr,
                             library.callbacks, 0, &library.connection);
  if (lastCode != SASL_OK) {
    if (library.connection != nullptr) sasl_dispose(&library.connection);
    return kSaslError;
  }
  CSaslLibrary::ConnectionOpened();
  // SMTP speaks no security layer after AUTH: a mechanism that offers one (DIGEST-MD5)
  // must not wrap what follows. Whether a plain-text mechanism may be used is the
  // connection's choice (its TLS state), not the library's.
  sasl_security_properties_t properties = {};
  sasl_setprop(library.connection, SASL_SEC_PROPS, &properties);
  return kSaslOk;
}

int32_t CSaslLibraryClientMechanism::Finish(int code, const char* bytes, unsigned length,
                                            CStr& output) {
  lastCode = code;
  if (code != SASL_OK && code != SASL_CONTINUE) return kSaslError;
  if (bytes != nullptr && length > 0) output.AppendBytes(static_cast<int32_t>(length), bytes);
  return code == SASL_OK ? kSaslOk : kSaslContinue;
}

int32_t CSaslLibraryClientMechanism::FirstStep(CStr& output) {
  if (stepCount > 0) return kSaslError;  // the exchange has begun already
  stepCount++;
  if (library.connection == nullptr) {
    lastCode = SASL_NOTINIT;
    return kSaslError;
  }
  const char* mechanism = GetName();
  if (mechanism == nullptr) {
    lastCode = SASL_BADPARAM;
    return kSaslError;
  }
  const char* out = nullptr;
  unsigned outLength = 0;
  const char* chosen = nullptr;
  const int code =
      sasl_client_start(library.connection, mechanism, nullptr, &out, &outLength, &chosen);
  return Finish(code, out, outLength, output);
}

int32_t CSaslLibraryClientMechanism::Step(const CStr* input, CStr& output) {
  if (stepCount <= 0) return FirstStep(output);
  stepCount++;
  if (library.connection == nullptr) {
    lastCode = SASL_NOTINIT;
    return kSaslError;
  }
  const char* out = nullptr;
  unsigned outLength = 0;
  const int code = sasl_client_step(
      library.connection, input != nullptr ? input->GetTextOrEmpty() : nullptr,
      input != nullptr ? static_cast<unsigned>(input->GetLength()) : 0, nullptr, &out,
      &outLength);
  return Finish(code, out, outLength, output);
}
