// The per-e-mail context of the S/MIME operations: the temporary copy and its parse.
#include "mailserver/security/smime/secure_message.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pkcs7.h>

#include "shared/base/files/file_delete.h"
#include "shared/base/files/temp_names.h"
#include "shared/email/message/email.h"

CSecureMessage::CSecureMessage(CEmail* message) : email(message) {}

CSecureMessage::~CSecureMessage() {
  // OpenSSL's free functions accept null, so an unused context needs no tests. The file is closed
  // before its path is deleted.
  PKCS7_free(smime);
  BIO_free(detached);
  BIO_free(file);
  if (copyPath.GetLength() > 0) DeleteFileIfExists(copyPath.GetTextOrEmpty());
}

const char* CSecureMessage::GetCopyPath(CStr& error) {
  // Changes made to the e-mail after the copy was written do not reach it; they need a new
  // context.
  if (copyPath.GetLength() > 0) return copyPath.GetTextOrEmpty();
  if (!EnsureProgramTempFolder() || !MakeTempFileNameStr(copyPath, nullptr)) {
    copyPath.Empty();
    error.AssignCString("Could not create temporary file");
    return nullptr;
  }
  if (!email->SaveAsEmlFile(copyPath.GetTextOrEmpty())) {
    error.Format("Could not write '%s'", copyPath.GetTextOrEmpty());
    return nullptr;
  }
  return copyPath.GetTextOrEmpty();
}

pkcs7_st* CSecureMessage::GetSmime(bio_st** content, CStr& error) {
  if (smime == nullptr) {
    const char* path = GetCopyPath(error);
    if (path == nullptr) return nullptr;
    if (file == nullptr) file = BIO_new_file(path, "rb");
    if (file != nullptr) smime = SMIME_read_PKCS7(file, &detached);
    // A failed parse would otherwise stay in the thread's error queue and show up as the cause of
    // a later failure.
    ERR_clear_error();
  }
  // Null unless the message is multipart/signed. The caller borrows it, as the destructor frees
  // it.
  if (content != nullptr) *content = detached;
  return smime;
}
