// CTLSCredential: a listener's certificate from the store, made into server settings.
#include "shared/net/tls/tls_credential.h"

#include "shared/net/certs/certificate_store.h"

int32_t CTLSCredential::Load(const char* name, uint32_t* status, const char* keyFile) {
  (void)keyFile;
  if (status != nullptr) *status = 0;
  if (name == nullptr || *name == 0) return kTLSCredentialNoName;
  std::unique_ptr<StoredCertificate> certificate;
  if (FindCertificateByName(name, &certificate) != 0) return kTLSCredentialNotFound;
  TlsCredentialProblem problem = TlsCredentialProblem::kNone;
  std::unique_ptr<TlsContext> serverContext = TlsContext::CreateServer(*certificate, &problem);
  if (!serverContext) {
    if (status != nullptr) {
      *status = problem == TlsCredentialProblem::kNoPrivateKey ? kTLSStatusNoCredentials
                                                               : kTLSStatusInternalError;
    }
    return kTLSCredentialUnusable;
  }
  context = std::move(serverContext);
  certificateName.SetText(name);
  return 0;
}
