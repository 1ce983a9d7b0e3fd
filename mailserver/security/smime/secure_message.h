// CSecureMessage: the working context of the S/MIME operations on one e-mail: a copy of
// the whole e-mail in the program's temporary folder (made on first need) and, for the
// signature check, that copy read as an S/MIME PKCS #7 message with its detached content.
//
// Interface: CSecureMessage(email); GetEmail(); GetCopyPath(error) -> the copy's path, or
//   null with "Could not create temporary file" / "Could not write '<path>'";
//   GetSmime(&content, error) -> the parsed message (owned here) and its detached content,
//   or null.
//
// Security: the copy is created 0600 under a name nobody can predict (temp_names.h) and
// removed, with everything read from it, when the context goes; also after a failure.
#ifndef MAILSERVER_SECURITY_SMIME_SECURE_MESSAGE_H
#define MAILSERVER_SECURITY_SMIME_SECURE_MESSAGE_H

#include "shared/base/strings/str.h"
#include "shared/base/strings/xstr.h"

class CEmail;
struct bio_st;
struct pkcs7_st;

class CSecureMessage {
 public:
  explicit CSecureMessage(CEmail* email);
  ~CSecureMessage();
  CSecureMessage(const CSecureMessage&) = delete;
  CSecureMessage& operator=(const CSecureMessage&) = delete;

  CEmail* GetEmail() const { return email; }
  const char* GetCopyPath(CStr& error);
  pkcs7_st* GetSmime(bio_st** content, CStr& error);

 private:
  CEmail* email;  // borrowed; outlives the context
  CXStr copyPath;
  bio_st* file = nullptr;
  pkcs7_st* smime = nullptr;
  bio_st* detached = nullptr;
};

#endif  // MAILSERVER_SECURITY_SMIME_SECURE_MESSAGE_H
