// CSecure: the e-mail process "secure" ("Secure"). On the processor's regular road it
// DKIM-signs outbound e-mails with the configured selectors, last of its steps, and it
// answers the admin verb SECUREDKIM with the DNS records to publish for a selector.
//
// Interface:
//   Configure(configuration, schema, section) -> 1: the log from the section "secure",
//     the S/MIME facade and its certificate store (created on the first call) with the
//     certificate authority "secure:cahost" / "secure:casender", "secure:dkimenable", then the DKIM signer (created on the first call) and its
//     selectors;
//   Process(store, e-mail) -> the e-mail, or null when it was replaced by encrypted
//     copies: the certificate authority's answer mail (from the configured sender) is
//     imported; outbound (direction bit 2 against the processor's local domains) it is
//     S/MIME-signed when "secure:sign" is on, then split into one encrypted copy per
//     recipient that a rule of "secure:encrypt" selects (copies go the direct path into
//     the queue); inbound only, its signature is checked ("secure:verify") and, with a
//     single recipient, it is decrypted ("secure:decrypt"); last, outbound with DKIM on, signed by CDkimSigner::SignEmail;
//     every step logged and counted; a recipient left without the e-mail because its
//     copy could not be made (failure action not 0) is reported to the sender;
//   RegisterStatistics: the ten counters EmailSecureProcessed, EmailSecureDKIM,
//     EmailSecureSign, EmailSecureSignFail, EmailSecureVerify, EmailSecureVerifyFail,
//     EmailSecureEncrypt, EmailSecureEncryptFail, EmailSecureDecrypt,
//     EmailSecureDecryptFail (composite);
//   HandleCommand: "SECUREDKIM..." with the request values domain, selector, hash, notes,
//     service, testing, sub, gran and sp appends the selector's "selector" element (key
//     pair made when missing) and answers 0; 7 when domain, selector or hash cannot name
//     a key file; every other "SECURE..." verb goes, without "SECURE", to the certificate
//     store (CERTLIST ...) and answers 0; 11 for every other verb;
//   GetDkimSigner() (null before the first Configure).
//
// Its priority stays the base default 5 and it takes no e-mails made inside the system.
//
// Security: SECUREDKIM reaches the key files; the admin endpoint admits only the
// administrator, and the names from the request are checked (IsDkimDnsName) before a
// path is built from them.
#ifndef MAILSERVER_SECURITY_SECURE_H
#define MAILSERVER_SECURITY_SECURE_H

#include <array>
#include <cstdint>
#include <memory>

#include "mailserver/app/email_process.h"
#include "mailserver/app/ndr/ndr_settings.h"
#include "mailserver/security/dkim_signer.h"
#include "mailserver/security/secure_mime.h"
#include "mailserver/security/secure_rule.h"

class CSZList;
class CSecureMessage;
class CStatCounter;

inline constexpr char kSecureKey[] = "secure";
inline constexpr char kSecureName[] = "Secure";

class CSecure : public CEmailProcess {
 public:
  // The counters, in their registration order.
  enum Counter { kProcessed, kDKIM, kSign, kSignFail, kVerify, kVerifyFail, kEncrypt,
                 kEncryptFail, kDecrypt, kDecryptFail, kCounterCount };

  CSecure();
  ~CSecure() override;

  CEmail* Process(CEmailStore* store, CEmail* email) override;
  int32_t Configure(CConfig& configuration, CXMLNode* schemaRoot, const char* section) override;
  void RegisterStatistics() override;
  int32_t HandleCommand(const char* action, int32_t authenticated, CHTTPRequest* request,
                        CStr& reply) override;
  int64_t ReportMemory(CStr& items) override;

  CDkimSigner* GetDkimSigner() const { return dkimSigner.get(); }
  CSecureMime* GetSecureMime() const { return smime.get(); }

 private:
  void Count(Counter counter);
  void DescribeEmail(CEmail& email, CStr& out);
  void Log(int32_t level, const char* format, ...) __attribute__((format(printf, 3, 4)));
  void ConfigureRules(CConfig& configuration, CXMLNode* schemaRoot);
  // The S/MIME steps (secure_smime_steps.cpp); false when the e-mail left the chain.
  bool ProcessSmime(CEmailStore* store, CEmail*& email, int32_t direction, const char* description);
  void SignOutbound(CSecureMessage& message, const char* description);
  bool EncryptPerRecipient(CEmailStore* store, CEmail*& email, const char* description);
  bool EncryptionPolicy(CEmail& email, const char* recipient, int32_t& ruleIndex);
  bool SendEncryptedCopy(CEmailStore* store, CSecureMessage& message, const char* recipient,
                         const char* description, CStr& reason);
  void ReportWithheld(CEmailStore* store, CEmail& email, const CSZList& recipients, const CSZList& reasons);
  void VerifyInbound(CSecureMessage& message, const char* description);
  void DecryptInbound(CSecureMessage& message, const char* description);
  int32_t HandleDkimCommand(CHTTPRequest* request, CStr& reply);

  int32_t dkimEnable = 0;
  std::unique_ptr<CDkimSigner> dkimSigner;
  std::unique_ptr<CSecureMime> smime;
  std::unique_ptr<CSecureRuleList> signRules;
  std::unique_ptr<CSecureRuleList> encryptRules;
  std::unique_ptr<CSecureRuleList> decryptRules;
  std::unique_ptr<CSecureRuleList> verifyRules;
  CNDRSettings ndrSettings;
  std::array<CStatCounter*, kCounterCount> counters{};
};

#endif  // MAILSERVER_SECURITY_SECURE_H
