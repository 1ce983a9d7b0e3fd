// Test helper: the parts of S/MIME e-mails that outside tools take apart or put
// together: base64 lines, enveloped data as a mail entity, a detached signature as
// multipart/signed, and the signed bytes, signature and enveloped DER of an e-mail.
#ifndef MAILSERVER_SECURITY_TESTING_SMIME_MAIL_PARTS_H
#define MAILSERVER_SECURITY_TESTING_SMIME_MAIL_PARTS_H

#include <string>

#include "shared/base/strings/str.h"

inline std::string SmimeBytesOf(const CStr& text) {
  return std::string(text.GetTextOrEmpty(), static_cast<size_t>(text.GetLength()));
}

inline std::string Base64Lines(const std::string& bytes) {
  CStr text;
  text.AppendBytes(static_cast<int32_t>(bytes.size()), bytes.data());
  text.Base64Encode(true);
  return SmimeBytesOf(text);
}

inline std::string FromBase64(const std::string& text) {
  CStr bytes;
  bytes.AssignCString(text.c_str());
  bytes.FromBase64();
  return SmimeBytesOf(bytes);
}

// DER enveloped data as the S/MIME entity a mail client sends.
inline std::string EnvelopedEntity(const std::string& der) {
  return "MIME-Version: 1.0\r\nContent-Disposition: attachment; filename=\"smime.p7m\"\r\n"
         "Content-Type: application/pkcs7-mime; smime-type=enveloped-data; name=\"smime.p7m\"\r\n"
         "Content-Transfer-Encoding: base64\r\n\r\n" + Base64Lines(der);
}

// A detached DER signature of an entity, put together as multipart/signed.
inline std::string SignedEntity(const std::string& entity, const std::string& der) {
  return "MIME-Version: 1.0\r\nContent-Type: multipart/signed; protocol=\"application/pkcs7-signature\";"
         " micalg=sha-256; boundary=\"sig\"\r\n\r\n--sig\r\n" + entity +
         "\r\n--sig\r\nContent-Type: application/pkcs7-signature; name=\"smime.p7s\"\r\n"
         "Content-Transfer-Encoding: base64\r\n\r\n" + Base64Lines(der) + "\r\n--sig--\r\n";
}

// The signed bytes and the DER signature of a multipart/signed e-mail.
inline void SignedParts(const std::string& mail, std::string& data, std::string& signature) {
  size_t at = mail.find("boundary=") + 9;
  if (mail[at] == '"') at++;
  const std::string boundary = "--" + mail.substr(at, mail.find_first_of("\";\r\n", at) - at);
  const size_t first = mail.find(boundary + "\r\n") + boundary.size() + 2;
  const size_t second = mail.find("\r\n" + boundary, first);
  data = mail.substr(first, second - first);
  const size_t body = mail.find("\r\n\r\n", second + 2) + 4;
  signature = FromBase64(mail.substr(body, mail.find("\r\n" + boundary, body) - body));
}

// The DER of an enveloped-data e-mail's base64 body.
inline std::string EnvelopedDer(const std::string& mail) {
  return FromBase64(mail.substr(mail.find("\r\n\r\n") + 4));
}

#endif  // MAILSERVER_SECURITY_TESTING_SMIME_MAIL_PARTS_H
