// The S/MIME facade: the certificate folders, the store loaded from them, and the
// checks that come before each S/MIME operation.
#include "mailserver/security/secure_mime.h"

#include "mailserver/security/smime/secure_message.h"
#include "shared/base/files/directories.h"
#include "shared/email/message/email.h"
#include "shared/email/mime/mime_match.h"

// Each operation first looks at the signed or encrypted state of the e-mail, answers with a code
// of its own where that state rules the operation out, and otherwise returns the store's answer
// unchanged. The constructor creates the folders before Load reads two of them. Load's result is
// not looked at; its messages stay in loadErrors, so construction goes on with whatever was
// loaded.
CSecureMime::CSecureMime() : certStore(std::make_unique<CSecureCertStore>()) {
  inFolder.AssignCString(kSecureCertsInFolder);
  trustedFolder.AssignCString(kSecureCertsTrustedFolder);
  for (const char* folder : {kSecureCertsInFolder, kSecureCertsTrustedFolder, kSecureCertsKeyFolder}) {
    CreateDirectoryPath(folder, kPrivateFolderMode);
  }
  certStore->Load(inFolder.GetTextOrEmpty(), trustedFolder.GetTextOrEmpty(), false, loadErrors);
}

CSecureMime::~CSecureMime() = default;

int32_t CSecureMime::Sign(CSecureMessage& message, CStr& error) {
  // An encrypted e-mail is turned down as well, under the same text, so signing has to come before
  // encryption.
  if (message.GetEmail()->IsSignedOrEncrypted()) {
    error.AssignCString("Already signed");
    return 1;
  }
  return certStore->SignMessage(message, error);
}

bool CSecureMime::HasCertificate(const char* address) {
  CStr error;
  // The error text is dropped: an answer other than 0 reads as "no certificate", whatever the
  // cause.
  return certStore->FindCertificate(false, address, nullptr, error) == 0;
}

int32_t CSecureMime::Encrypt(CSecureMessage& message, const char* address, CStr& output, CStr& error) {
  if (message.GetEmail()->IsEncrypted()) {
    error.AssignCString("Already encrypted");
    return 1;
  }
  return certStore->EncryptMessage(message, address, output, error);
}

int32_t CSecureMime::Decrypt(CSecureMessage& message, CStr& error) {
  if (!message.GetEmail()->IsEncrypted()) {
    error.AssignCString("Not encrypted");
    return -3;
  }
  return certStore->DecryptMessage(message, error);
}

int32_t CSecureMime::Verify(CSecureMessage* message, CStr& error) {
  if (message == nullptr) return -4;
  CEmail& email = *message->GetEmail();
  if (!email.IsSigned()) return -3;
  const char* type = email.GetSignatureContentType();
  // RFC 8551 writes "application/pkcs7-signature", older signers the "x-" form.
  if (type != nullptr && ContainsNoCase(type, "pkcs7-signature")) return certStore->VerifyMessage(*message, error);
  // Kept apart from -4 so that a caller can tell a PGP signature from an unknown or absent type.
  if (type != nullptr && ContainsNoCase(type, "application/pgp-signature")) return -5;
  return -4;
}

int32_t CSecureMime::ImportIssuedCertificate(CSecureMessage& message, CStr& error) {
  return certStore->ImportIssuedCertificate(*message.GetEmail(), error);
}
