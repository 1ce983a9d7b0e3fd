// CDkimVerifyEngine: checks the DKIM-Signature headers of one message. It parses each
// signature, fetches the signer's key record through the caller's lookup callback,
// hashes headers and body in each signature's canonical form, verifies the RSA
// signatures (OpenSSL EVP, RSA-SHA256 and RSA-SHA1), matches verified signing domains
// with the author (From) domain and, when asked, consults the author domain's ADSP
// record.
//
// Interface: reached through the DkimEngineVerify* entry points (dkim_engine.h).
//   Init(options); Process/ProcessFinal (CDkimEngineBase); GetResults() -> overall status;
//   GetDetails(&count, &details, policyBuffer); AuthorDomain().
//
// Pending DNS: a callback that answers "not there yet" marks the lookup pending; the
// signature keeps hashing meanwhile, so the message never has to be fed again, and
// GetResults answers DKIM_SELECTOR_DNS_TEMP_FAILURE (key) or DKIM_ADSP_TEMP_FAILURE
// (policy) until the answer is there.
//
// Security: signature tags, key records and policy records come from strangers; at most
// ten signatures are examined and key records are cached per message, so one message
// costs at most ten key lookups. A From header that a signature leaves uncovered fails
// it (a reader may be shown that From), so a message signed only so is no neutral one.
//
// Standards: RFC 6376 (DKIM), RFC 5617 (ADSP), RFC 8301 (algorithms).
#ifndef MAILSERVER_SECURITY_DKIMSIGN_DKIM_VERIFY_ENGINE_H
#define MAILSERVER_SECURITY_DKIMSIGN_DKIM_VERIFY_ENGINE_H

#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mailserver/security/dkimsign/dkim_engine.h"
#include "mailserver/security/dkimsign/dkim_engine_base.h"

inline constexpr size_t kDkimMaxSignatures = 10;

struct DkimEvpDelete {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

// The digest of a hash choice: 1 SHA-1, anything else SHA-256.
const EVP_MD* DkimDigest(int hashAlgorithm);

struct DkimKeyRecord {
  std::string domain;
  std::string selector;
  std::string granularity = "*";
  bool sha1Allowed = true;
  bool sha256Allowed = true;
  std::unique_ptr<EVP_PKEY, DkimEvpDelete> publicKey;
  bool testing = false;
  bool strict = false;
  int status = DKIM_SELECTOR_DNS_TEMP_FAILURE;
};

struct DkimSignatureInfo {
  std::string header;
  std::string domain;
  std::string selector;
  std::string signature;  // decoded b=
  std::string bodyHash;   // decoded bh=
  std::string identityLocal;
  std::string identityDomain;
  std::string canonicalData;
  std::vector<std::string> signedHeaders;
  uint64_t bodyLengthLimit = UINT64_MAX;
  int headerForm = kDkimCanonSimple;
  int bodyForm = kDkimCanonSimple;
  bool hasExpiry = false;
  uint64_t expiry = 0;
  uint64_t bodyBytesHashed = 0;
  uint64_t extraBytes = 0;
  std::unique_ptr<EVP_MD_CTX, DkimEvpDelete> headerDigest;
  std::unique_ptr<EVP_MD_CTX, DkimEvpDelete> bodyDigest;
  DkimKeyRecord* key = nullptr;
  int status = 0;
  bool keyLookupNeeded = false;
  bool hashingStarted = false;
  int hashAlgorithm = 2;  // 1 SHA-1, 2 SHA-256
  int32_t emptyLinesPending = 0;
  bool save = false;
  bool versionOne = false;
};

class CDkimVerifyEngine : public CDkimEngineBase {
 public:
  void Init(const DkimVerifyOptions& options) { this->options = options; }
  int GetResults();
  void GetDetails(int32_t* count, DkimSignatureDetail** details, char* policyBuffer);
  const std::string& AuthorDomain() const { return authorDomain; }

 protected:
  int ProcessHeaders() override;
  int ProcessBody(const char* line, int32_t length, bool endOfData) override;

 private:
  int ParseSignature(DkimSignatureInfo& signature);
  DkimKeyRecord* GetKey(DkimSignatureInfo& signature);
  void LookupKey(DkimKeyRecord& key);
  int CheckKey(DkimSignatureInfo& signature);
  void StartHashing(DkimSignatureInfo& signature);
  void HashSignatureData(DkimSignatureInfo& signature, const char* data, size_t length,
                         bool body);
  void FinishSignature(DkimSignatureInfo& signature);
  bool RetryPendingKeys();
  int CheckPolicy();
  int OverallResult() const;

  DkimVerifyOptions options{};
  std::vector<DkimSignatureInfo> signatures;
  std::vector<std::unique_ptr<DkimKeyRecord>> keys;
  bool keyLookupPending = false;
  bool policyLookupPending = false;
  bool finished = false;
  std::string authorDomain;
  std::string policyRecord;
  int policy = 1;
  int32_t verifiedCount = 0;
  int32_t testingFailedCount = 0;
  int32_t failedCount = 0;
  std::vector<std::string> verifiedDomains;
  std::vector<DkimSignatureDetail> details;
  std::string scratch;
};

#endif  // MAILSERVER_SECURITY_DKIMSIGN_DKIM_VERIFY_ENGINE_H
