// CSaslClient: set-up and new sessions (see sasl_client.h).
#include "mailserver/security/sasl/sasl_client.h"

#include <new>

#include "mailserver/security/sasl/sasl_client_mechanism.h"
#include "mailserver/security/sasl/sasl_library.h"
#include "shared/net/multiplexer/sasl_names.h"

namespace {

// Binds a client to the process-wide library on its first successful parameter check and hands out
// sessions that point back to that client.
bool IsEmptyText(const char* text) { return text == nullptr || *text == 0; }

}  // namespace

// The library is told before the client's memory goes.
CSaslClient::~CSaslClient() { GetSaslLibrary().ForgetClient(this); }

int32_t CSaslClient::Init(const char* serviceName, const char* address, int32_t port,
                          CLogFile* logFile) {
  // Checked before anything is stored, so a refused call leaves earlier values intact.
  if (IsEmptyText(serviceName) || IsEmptyText(address)) return kSaslBadParameter;
  log = logFile;
  service.AssignCString(serviceName);
  localAddress.AssignCString(address);
  localPort = port;
  // The library is set up once per client; later calls only refresh the values above.
  if (library != nullptr) return kSaslOk;
  library = &GetSaslLibrary();
  return library->SetUpClient(this, &setupCode);
}

std::unique_ptr<CSaslClientMechanism> CSaslClient::CreateMechanismClient(const char*) {
  return std::unique_ptr<CSaslClientMechanism>(new (std::nothrow)
                                                   CSaslLibraryClientMechanism(this));
}
