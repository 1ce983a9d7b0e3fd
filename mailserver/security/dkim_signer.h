// CDkimSigner: the secure component's DKIM signer. It keeps the configured selectors
// ("secure:dkimselector:*", one numbered family per selector), creates and keeps their
// RSA key pairs as PEM files, signs outbound e-mails with the DKIM engine under the
// selector that matches the sender, and gives the DNS records an administrator publishes
// for a selector.
//
// Interface:
//   CDkimSigner: Configure(configuration, schema, section) -> 1 (rebuilds the selector
//     list); SignEmail(e-mail, headerOut, log) -> 0 signed (the DKIM-Signature header is
//     added to the e-mail and copied to headerOut), -2 no selector for the sender, -1 the
//     engine failed (the e-mail is unchanged); GetOrCreateKeyPair(domain, selector, hash,
//     privateOut, publicOut) -> 0 or -9; BuildDnsRecords(...); WriteDnsInfoXml(...)
//     appends the "selector" element to the reply; SetKeyFolder (tests).
//   CDkimSelectorList: Configure, FindForEmail(e-mail, &selector) and Find(domain, name,
//     &selector) -> 0 or -2, kept sorted by CompareSelectors (domain ascending, then the
//     longer granularity pattern first, so that "sales*" is tried before the catch-all).
//   CDkimSelector::MatchesAddress(address): the domain equal (without regard to case) and
//     the granularity pattern empty, "*", or matching the local part.
//   IsDkimDnsName(text, maximum): the checks a domain or selector passes before it
//     becomes part of a path.
//   TestDkimSigning(folder, result): the "-testemailsecure" self-test (see below).
//
// Key files: <key folder><domain>/<selector><hash>.priv.pem (PKCS #1 RSA private key,
// unencrypted) and .pub.pem (the SubjectPublicKeyInfo public key that p= publishes), with
// the key folder "./data/certs/dkim/". New keys are RSA 2048 bits (RFC 8301); an existing
// key file of any size is used as it is and never replaced: a private key whose public
// file is missing gets its public file made from it.
//
// Security: the private keys are the domain's signing secret: their folders are made
// 0700 and their files 0600, written whole to a temporary name and renamed, so a crash
// leaves no key file or a whole one. Domain, selector and hash texts become parts of
// those paths, from the settings and from admin requests: a domain must be a DNS name of
// letters, digits, "-" and "_" in dot-separated labels of 1 to 63 characters (at most
// 253 in all), a selector the same with at most 63 characters, a hash text "sha1",
// "sha256" or empty; anything else is refused before a path is built.
//
// Standards: RFC 6376 (signatures and key records), RFC 5617 (ADSP records), RFC 8301.
#ifndef MAILSERVER_SECURITY_DKIM_SIGNER_H
#define MAILSERVER_SECURITY_DKIM_SIGNER_H

#include <cstdint>
#include <memory>
#include <vector>

#include "shared/base/strings/str.h"

class CConfig;
class CEmail;
class CLogFile;
class CXMLNode;
class CDkimSigner;

// The key folder below the program folder, which is the current folder of the running
// program.
inline constexpr char kDkimKeyFolder[] = "data/certs/dkim/";
// The self-test's folder below the program folder.
inline constexpr char kDkimSelfTestFolder[] = "data/dkimtest/";
inline constexpr int32_t kDkimKeyBits = 2048;
inline constexpr int32_t kDkimKeyFileError = -9;
inline constexpr int32_t kDkimNoSelector = -2;
inline constexpr int32_t kDkimSignFailed = -1;
inline constexpr int32_t kDkimMaxDomainLength = 253;
inline constexpr int32_t kDkimMaxSelectorLength = 63;

bool IsDkimDnsName(const char* text, int32_t maximum);
// "sha1", "sha256" or empty: the hash texts that may name a key file.
bool IsDkimHashText(const char* text);

class CDkimSelector {
 public:
  bool MatchesAddress(const char* address) const;
  // A pattern other than empty or "*" picks senders and signs with their address as i=.
  bool HasGranularity() const;

  int32_t canonicalization = 0x00030003;  // header form << 16 | body form
  int32_t hash = 2;                       // 1 SHA-1, 2 SHA-256
  CStr domain;
  CStr name;
  CStr granularity;
  CStr privateKey;  // PEM
};

class CDkimSelectorList {
 public:
  int32_t Configure(CDkimSigner& signer, CConfig& configuration, CXMLNode* schemaRoot,
                    CLogFile* log);
  int32_t FindForEmail(CEmail& email, CDkimSelector** selector);
  int32_t Find(const char* domain, const char* name, CDkimSelector** selector);
  void Sort();
  void Add(std::unique_ptr<CDkimSelector> selector) {
    selectors.push_back(std::move(selector));
    sorted = false;
  }
  static bool CompareSelectors(const std::unique_ptr<CDkimSelector>& a,
                               const std::unique_ptr<CDkimSelector>& b);
  int32_t GetCount() const { return static_cast<int32_t>(selectors.size()); }
  CDkimSelector* GetAt(int32_t index) const { return selectors[static_cast<size_t>(index)].get(); }

 private:
  std::vector<std::unique_ptr<CDkimSelector>> selectors;
  bool sorted = true;
};

class CDkimSigner {
 public:
  CDkimSigner();
  virtual ~CDkimSigner();

  virtual int32_t Configure(CConfig& configuration, CXMLNode* schemaRoot, const char* section);
  // The log that Configure reports left-out selectors to (borrowed; may be null).
  void SetLog(CLogFile* value) { log = value; }
  int32_t SignEmail(CEmail& email, CStr& headerOut, CLogFile* log);
  int32_t GetOrCreateKeyPair(const char* domain, const char* selector, const char* hash,
                             CStr& privateKey, CStr& publicKey);
  static void BuildDnsRecords(const char* domain, const char* selector, const char* publicKey,
                              const char* hash, const char* notes, const char* policy,
                              bool allServices, bool testing, bool subdomains,
                              const char* granularity, CStr& name, CStr& record,
                              CStr& policyName, CStr& policyRecord);
  void WriteDnsInfoXml(const char* domain, const char* selector, const char* hash,
                       const char* notes, const char* policy, bool allServices, bool testing,
                       bool subdomains, const char* granularity, CStr& reply);

  void SetKeyFolder(const char* folder);
  const char* GetKeyFolder() const { return keyFolder.GetTextOrEmpty(); }
  CDkimSelectorList& GetSelectors() { return selectors; }

 private:
  CStr keyFolder;
  int32_t keySize = kDkimKeyBits;
  CDkimSelectorList selectors;
  CLogFile* log = nullptr;
};

// The self-test: installs a fixed test key pair in the key folder under the selector
// "testsel" of "example.test", configures that selector, signs the fixed message
// "<folder>/unsigned.eml" (written first when missing) and writes the signed message to
// "<folder>/signed.eml". 0 when it was signed; result says what happened.
int32_t TestDkimSigning(CDkimSigner& signer, const char* folder, CStr& result);

#endif  // MAILSERVER_SECURITY_DKIM_SIGNER_H
