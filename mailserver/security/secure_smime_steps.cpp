// The secure component's S/MIME steps on one e-mail: the certificate authority's answer,
// signing by rule, the per-recipient encryption walk, and inbound verification and
// decryption. Every failure is logged with the operation's error text and counted.
#include <cstdarg>
#include <cstring>
#include <memory>

#include "mailserver/app/email_processor.h"
#include "mailserver/app/ndr/ndr_email.h"
#include "mailserver/security/secure.h"
#include "mailserver/security/smime/secure_message.h"
#include "shared/app/config/config.h"
#include "shared/base/lists/pattern_list.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/time/cached_clock.h"
#include "shared/email/message/email.h"
#include "shared/email/message/message_id.h"
#include "shared/storage/logs/log_file.h"
#include "shared/storage/objects/qzml_header.h"
#include "shared/stores/email_store.h"

namespace {

// The system type of the report to the sender of recipients left without the e-mail.
constexpr char kEncryptionReportType[] = "encryptionndr";

// Answers of CSecureMime.
constexpr int32_t kAlreadyDone = 1;
// The same number as kNotEncrypted, so a -3 has a meaning only beside the call that gave it:
// kNotSigned is compared with the result of Verify, kNotEncrypted with that of Decrypt.
constexpr int32_t kNotSigned = -3;
constexpr int32_t kNotEncrypted = -3;
// VerifyMessage returns this number when the message could be read but PKCS7_verify did not accept
// it; a message it cannot read gets -9 instead.
constexpr int32_t kSignatureInvalid = -21;

}  // namespace

// The level is tested before the variable arguments are touched, so a message that is not kept
// costs no formatting. The caller's argument expressions are evaluated all the same.
void CSecure::Log(int32_t level, const char* format, ...) {
  CLogFile* log = GetLog();
  if (log == nullptr || !log->Passes(kLogKindMessage, level)) return;
  va_list arguments;
  va_start(arguments, format);
  log->PrintfV(kLogKindMessage, level, format, arguments);
  va_end(arguments);
}

// A rule list that is null is the off state of its step: ProcessSmime and EncryptionPolicy test
// the pointer and nothing else. Each family is switched by its own key, and its rules are read
// under the prefix.
void CSecure::ConfigureRules(CConfig& configuration, CXMLNode* schemaRoot) {
  const struct {
    const char* key;
    const char* prefix;
    std::unique_ptr<CSecureRuleList>* list;
  } families[] = {{"secure:sign", "secure:sign:", &signRules},
                  {"secure:encrypt", "secure:encrypt:", &encryptRules},
                  {"secure:decrypt", "secure:decrypt:", &decryptRules},
                  {"secure:verify", "secure:verify:", &verifyRules}};
  for (const auto& family : families) {
    int32_t on = 0;
    configuration.GetBool(schemaRoot, family.key, on, nullptr, -1, -1);
    if (on == 0) {
      family.list->reset();
      continue;
    }
    // An existing list is configured again in place, so a second run keeps the same object; only
    // switching the family off destroys it.
    if (*family.list == nullptr) *family.list = std::make_unique<CSecureRuleList>();
    (*family.list)->Configure(configuration, schemaRoot, family.prefix, GetLog());
    (*family.list)->SetLocalDomains(GetLocalDomains());
  }
}

// Returns false only when the encryption walk left no recipient: the e-mail is then deleted and
// the caller's pointer is null. Signing comes before encryption so that the encrypted copies are
// made from the signed content.
bool CSecure::ProcessSmime(CEmailStore* store, CEmail*& email, int32_t direction, const char* description) {
  CSecureMessage message(email);
  CStr error;
  // The authority's answer is taken only from the configured sender, and the store
  // imports it only for a request it sent and whose key it still holds.
  const CStr& authority = smime->GetCertStore().GetCertificateAuthoritySender();
  const char* sender = email->GetSenderAddress(true);
  // Without the length test, an unconfigured authority would equal a sender whose address is empty
  // text.
  if (authority.GetLength() > 0 && sender != nullptr && strcmp(authority.GetTextOrEmpty(), sender) == 0) {
    smime->ImportIssuedCertificate(message, error);
  }
  // Outbound is tested as a bit and inbound by equality, so a direction that carries any further
  // bit beside the inbound one skips both inbound steps.
  if ((direction & kEmailOutbound) != 0) {
    if (signRules != nullptr) SignOutbound(message, description);
    // After false, message still holds the address of the deleted e-mail. Its destructor touches
    // only its own copy and parse, but nothing else may use it before the return.
    if (!EncryptPerRecipient(store, email, description)) return false;
  }
  // Inbound checks run only when their setting is on: an administrator who left them off
  // expects inbound mail to pass unchanged.
  if (direction == kEmailInbound && verifyRules != nullptr) VerifyInbound(message, description);
  // Both inbound steps share one context, whose temporary copy is written once. Decryption
  // rewrites the e-mail, so the signature is checked while the e-mail is still as received.
  if (direction == kEmailInbound && decryptRules != nullptr) DecryptInbound(message, description);
  return true;
}

void CSecure::SignOutbound(CSecureMessage& message, const char* description) {
  int32_t index = -1;
  signRules->FindMatchingRule(message.GetEmail(), index);
  CStr error;
  const int32_t result = smime->Sign(message, error);
  // The result 1 is neither success nor failure, so no counter moves; the error text carries the
  // explanation for the log.
  if (result == kAlreadyDone) {
    Log(kLogLevelVerbose, "Signing %s, %s", description, error.GetTextOrEmpty());
  } else if (result == 0) {
    Count(kSign);
    Log(kLogLevelVerbose, "Signing %s SUCCESS", description);
  } else {
    Count(kSignFail);
    Log(kLogLevelVerbose, "Signing %s FAILED (%s)", description, error.GetTextOrEmpty());
    if (signRules->FailureAction(index) == 0) {
      Log(kLogLevelDebug, "Signing %s allowed (policy allows sign failures)", description);
    }
  }
}

// The rule is chosen by the e-mail, then its recipient list is asked about this one address. No
// further rule is tried when that list lacks the address. In that case ruleIndex holds a valid
// index although the answer is false, so use it only after true.
bool CSecure::EncryptionPolicy(CEmail& email, const char* recipient, int32_t& ruleIndex) {
  ruleIndex = -1;
  if (encryptRules == nullptr) return false;
  encryptRules->FindMatchingRule(&email, ruleIndex);
  if (ruleIndex < 0) return false;
  CPatternList* recipients = encryptRules->GetAt(ruleIndex)->recipientMatches.get();
  // A rule without a recipient list covers every recipient. FindText gives a position, so 0 is a
  // hit too.
  return recipients == nullptr || recipients->FindText(recipient) >= 0;
}

bool CSecure::EncryptPerRecipient(CEmailStore* store, CEmail*& email, const char* description) {
  if (email->IsEncrypted()) {
    Log(kLogLevelDebug, "Encryption %s Skipping (already encrypted)", description);
    return true;
  }
  // An e-mail that comes in without recipients must leave here, because the end of this method
  // deletes one whose recipient count is 0.
  if (encryptRules == nullptr || email->GetRecipientCount() == 0) return true;
  // A context of its own, not the one from ProcessSmime: that one may already hold a copy written
  // before signing, and GetCopyPath would not write it again.
  CSecureMessage message(email);
  bool changed = false;
  CSZList withheld;
  CSZList reasons;
  // The index moves only when a recipient stays. With a, b and c, removing a at 0 puts b at 0, and
  // a step forward would then skip b.
  for (int32_t index = 0; index < email->GetRecipientCount();) {
    CStr recipient;
    recipient.AssignCString(email->GetRecipient(index));
    int32_t ruleIndex = -1;
    if (!EncryptionPolicy(*email, recipient.GetTextOrEmpty(), ruleIndex)) {
      Log(kLogLevelDebug, "Encryption %s Skipping for <%s> (no policy match)", description,
          recipient.GetTextOrEmpty());
      index++;
      continue;
    }
    CLogFile* log = GetLog();
    if (log != nullptr && log->Passes(kLogKindMessage, kLogLevelDebug)) {
      Log(kLogLevelDebug, "Encryption %s for <%s> (policy match %s)", description, recipient.GetTextOrEmpty(),
          encryptRules->GetAt(ruleIndex)->GetName());
    } else {
      Log(kLogLevelFull, "Encryption %s for <%s>...", description, recipient.GetTextOrEmpty());
    }
    CStr reason;
    if (SendEncryptedCopy(store, message, recipient.GetTextOrEmpty(), description, reason)) {
      Count(kEncrypt);
      // The encrypted copy is on its way, so this recipient must not get the plain e-mail as well.
      email->RemoveRecipientAt(index);
      changed = true;
      continue;
    }
    Count(kEncryptFail);
    // A recipient without an encrypted copy keeps the plain e-mail only when the policy
    // allows it; otherwise it is taken out and the failure is logged.
    if (encryptRules->FailureAction(ruleIndex) == 0) {
      Log(kLogLevelFull, "Encryption %s for <%s> FAILED, sending unencrypted (policy allows encryption failures)",
          description, recipient.GetTextOrEmpty());
      index++;
      continue;
    }
    Log(kLogLevelVerbose, "Encryption %s for <%s> FAILED, recipient removed", description,
        recipient.GetTextOrEmpty());
    // The two lists are filled together: entry n of reasons explains entry n of withheld, and the
    // report expands them as pairs.
    withheld.Add(recipient.GetTextOrEmpty());
    reasons.Add(reason.GetTextOrEmpty());
    email->RemoveRecipientAt(index);
    changed = true;
  }
  if (changed) email->SetModified(1);
  // The report reads the sender and content of the e-mail, so it has to be made before the
  // deletion below.
  if (withheld.GetCount() > 0) ReportWithheld(store, *email, withheld, reasons);
  if (email->GetRecipientCount() > 0) return true;
  // The store needs the object to find what to delete, so it goes first. The pointer is a
  // reference to the caller's, and clearing it tells the caller that the e-mail is gone.
  if (store != nullptr) store->Delete(email);
  delete email;
  email = nullptr;
  return false;
}

bool CSecure::SendEncryptedCopy(CEmailStore* store, CSecureMessage& message, const char* recipient,
                                const char* description, CStr& reason) {
  CEmail& email = *message.GetEmail();
  // The default reason for the returns below that set no text of their own; a missing certificate
  // and a failed encryption replace it.
  reason.AssignCString("Could not store the encrypted copy");
  if (!smime->HasCertificate(recipient)) {
    reason.AssignCString("No certificate to encrypt for the recipient");
    Log(kLogLevelFull, "Encryption %s no certificate for <%s>", description, recipient);
    return false;
  }
  auto* processor = dynamic_cast<CEmailProcessor*>(GetProcessor());
  if (store == nullptr || processor == nullptr) return false;
  CStr copyId = GenerateMessageId(GetPrimaryDomain(), ReadSystemClock());
  copyId.AppendFormat("encrypt%s", recipient);
  // The id becomes a file name in the queue, and an address can hold characters unfit for one, so
  // it is cleaned after the recipient is appended.
  copyId.SanitizeFileName(true, true);
  CStr encrypted;
  CStr error;
  // Encryption runs before the queue file is created, so a failure here leaves no record to clean
  // up. The text it yields is a whole e-mail, outer headers included.
  if (smime->Encrypt(message, recipient, encrypted, error) != 0) {
    reason.Format("Encryption failed: %s", error.GetTextOrEmpty());
    Log(kLogLevelFull, "Encryption %s sending to <%s> FAILED (%s)", description, recipient, error.GetTextOrEmpty());
    return false;
  }
  std::unique_ptr<CFileStream> record = store->GetQueue().CreateItemFile(kQzmlEmailTypeWord, copyId.GetTextOrEmpty());
  if (record == nullptr) return false;
  record->Write(encrypted.GetLength(), encrypted.GetTextOrEmpty());
  auto copy = std::make_unique<CEmail>();
  copy->SetId(copyId.GetTextOrEmpty());
  copy->SetSender(email.GetSenderAddress(false));
  copy->AddRecipient(recipient);
  // Zero means success for these two calls, while ProcessDirect below reports success with a
  // nonzero value.
  if (copy->AttachWrittenStream(std::move(record)) != 0 || copy->WriteStoreFile() != 0) {
    store->MarkDeleted(copy.get());
    return false;
  }
  // From here the unique_ptr no longer owns the copy, and the delete below frees whatever pointer
  // is left; on null it does nothing. MarkDeleted needs the object, so it stays ahead of that
  // delete.
  CEmail* handed = copy.release();
  const bool stored = processor->ProcessDirect(store, handed, 0, 0) != 0;
  if (!stored && handed != nullptr) store->MarkDeleted(handed);
  delete handed;
  if (stored) Log(kLogLevelFull, "Encryption %s sending to <%s>", description, recipient);
  return stored;
}

void CSecure::ReportWithheld(CEmailStore* store, CEmail& email, const CSZList& recipients, const CSZList& reasons) {
  if (store == nullptr || !CNDREmail::MayReportOn(email)) return;
  const char* sender = email.GetSenderAddress(true);
  // Bounces and similar notices travel with an empty sender in SMTP, which leaves nobody to report
  // to.
  if (sender == nullptr || *sender == 0) return;
  std::unique_ptr<CNDREmail> report = ndrSettings.CreateNDR(GetPrimaryDomain(), kEncryptionReportType, &store->GetQueue(), nullptr);
  if (report == nullptr) return;
  report->AddRecipient(sender);
  report->ExpandWithPairs(GetPrimaryDomain(), email, recipients, reasons, report->GetAttachFlag());
  std::unique_ptr<CEmail> stored = report->WriteToStore();
  if (stored != nullptr) HandDirect(store, std::move(stored));
}

void CSecure::VerifyInbound(CSecureMessage& message, const char* description) {
  CStr error;
  const int32_t verified = smime->Verify(&message, error);
  if (verified == 0) {
    Count(kVerify);
    Log(kLogLevelVerbose, "Signature validation SUCCESS for %s", description);
    return;
  }
  // Counted before the causes are told apart, so an e-mail without a signature raises this counter
  // too, though it is logged only at debug level.
  Count(kVerifyFail);
  if (verified == kSignatureInvalid) {
    Log(kLogLevelVerbose, "Signature validation INVALID for %s (%s)", description, error.GetTextOrEmpty());
  } else if (verified == kNotSigned) {
    Log(kLogLevelDebug, "Signature validation NO SIGNATURE on %s", description);
  } else {
    Log(kLogLevelVerbose, "Signature validation FAILED for %s (%s)", description, error.GetTextOrEmpty());
  }
}

void CSecure::DecryptInbound(CSecureMessage& message, const char* description) {
  CEmail& email = *message.GetEmail();
  if (!email.IsEncrypted()) {
    Log(kLogLevelDebug, "Decryption %s Skipping (not encrypted)", description);
    return;
  }
  // DecryptMessage takes the key of recipient 0 and replaces the body for the whole e-mail, so a
  // second recipient would receive text opened with the first one's key. A count of 0 also ends
  // here, before recipient 0 is asked for.
  if (email.GetRecipientCount() != 1) {
    Log(kLogLevelDebug, "Decryption %s Skipping (multiple recipients)", description);
    return;
  }
  CStr error;
  const int32_t decrypted = smime->Decrypt(message, error);
  if (decrypted == 0) {
    Count(kDecrypt);
    Log(kLogLevelVerbose, "Decryption SUCCESS for %s", description);
  } else if (decrypted == kNotEncrypted) {
    Count(kDecryptFail);
    Log(kLogLevelDebug, "Decryption NOT ENCRYPTED on %s", description);
  } else {
    Count(kDecryptFail);
    Log(kLogLevelVerbose, "Decryption FAILED for %s (%s)", description, error.GetTextOrEmpty());
  }
}
