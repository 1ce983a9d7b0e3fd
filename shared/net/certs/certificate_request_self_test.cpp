// The "-requestcert" self test: a signed certificate request made and dropped.
#include "shared/net/certs/certificate_request_self_test.h"

#include <string>
#include <vector>

#include "shared/platform/cert_builder.h"

int32_t RunCertificateRequestSelfTest(FILE* out) {
  const std::vector<CertNameField> subject = {{"CN", kCertificateRequestTestName}};
  std::string request;
  CertBuildFailure failure;
  const bool made = BuildCertificateRequest(subject, kMinimumCertKeyBits, &request, &failure);
  // The request is encoded in one go; the steps reached are told as the test always told
  // them: the name encoding, then the signed request.
  if (failure.step != CertBuildStep::kName) {
    fprintf(out, "The first call to CryptEncodeObject succeeded. \n");
    fprintf(out, "The object is encoded. \n");
  }
  if (!made) {
    fprintf(out, "Last Error %ld\n", static_cast<long>(failure.code));
    fflush(out);
    return -1;
  }
  fprintf(out, "The size of the encoded certificate is set. \n");
  fprintf(out, "The message is encoded and signed. \n");
  fprintf(out, "\nMemory freed. Program ran without error. \n");
  fflush(out);
  return 0;
}
