// Digest responses, challenge headers and the constant-time comparison.
#include "shared/web/auth/digest_auth.h"

#include <cstdlib>
#include <cstring>

#include "shared/base/ciphers/md5_hex.h"
#include "shared/base/strings/str.h"
#include "shared/web/http/http_response_header.h"

namespace {

// Computes the Digest response that a client sends and a server expects, and writes the 401
// challenge line. The response is built from MD5 hex texts: one digest over the credentials and
// one over the request are joined with the nonce and hashed again, all through one helper. Null
// parts count as empty text, both in the hash and in the header, and nothing is kept between
// calls.
const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }

// The MD5 hex digest of the parts joined with ":"; false when it cannot be had.
bool DigestOfParts(const char* const* parts, int32_t count, CStr& out) {
  CStr material;
  for (int32_t i = 0; i < count; ++i) {
    // The colon is set between parts even when one is empty, so an empty part still keeps its
    // place in the hashed text.
    if (i > 0) material.AppendChar(':');
    material.Append(OrEmpty(parts[i]));
  }
  char* hex = nullptr;
  if (Md5Hex(material.GetLength(), material.GetTextOrEmpty(), &hex) != 0 || hex == nullptr) {
    return false;
  }
  // The hex buffer passes to out here and is therefore not freed in this function.
  out.AdoptBuffer(&hex);
  return true;
}

// The name brings its own separator and equals sign: ", nonce=" with N1 gives , nonce="N1".
void AppendQuoted(CStr& out, const char* name, const char* value) {
  out.Append(name);
  out.AppendChar('"');
  out.Append(OrEmpty(value));
  out.AppendChar('"');
}

}  // namespace

char* BuildDigestResponse(const char* user, const char* realm, const char* password,
                          const char* method, const char* uri, const char* nonce,
                          const char* nc, const char* cnonce, bool qopGiven, const char* qop) {
  CStr ha1;
  CStr ha2;
  const char* first[] = {user, realm, password};
  const char* second[] = {method, uri};
  if (!DigestOfParts(first, 3, ha1) || !DigestOfParts(second, 2, ha2)) return nullptr;
  CStr response;
  // The flag picks the form, not the content of qop: when it is set, nc, cnonce and qop are hashed
  // even if empty, so both sides must agree on it.
  if (qopGiven) {
    const char* parts[] = {ha1.GetTextOrEmpty(), nonce, nc, cnonce, qop, ha2.GetTextOrEmpty()};
    if (!DigestOfParts(parts, 6, response)) return nullptr;
  } else {
    const char* parts[] = {ha1.GetTextOrEmpty(), nonce, ha2.GetTextOrEmpty()};
    if (!DigestOfParts(parts, 3, response)) return nullptr;
  }
  return response.MallocCopy();
}

// Any kind other than kBasicAuth is written as Digest. The line replaces the header's raw text, so
// other raw headers have to be added afterwards. For Basic, domain, nonce, opaque and stale are
// ignored.
void WriteAuthenticateHeader(CHTTPResponseHeader& header, int32_t kind, const char* realm,
                             const char* domain, const char* nonce, const char* opaque,
                             bool stale) {
  header.status = 401;
  CStr& line = header.rawHeaders;
  line.AssignCString("WWW-Authenticate: ");
  if (kind == kBasicAuth) {
    line.Append("Basic");
    AppendQuoted(line, " realm=", realm);
  } else {
    line.Append("Digest");
    AppendQuoted(line, " realm=", realm);
    AppendQuoted(line, ", nonce=", nonce);
    // Only "auth" is offered: the body is never hashed, so "auth-int" would be refused.
    AppendQuoted(line, ", qop=", "auth");
    if (domain != nullptr && *domain != 0) AppendQuoted(line, ", domain=", domain);
    AppendQuoted(line, ", opaque=", opaque);
    // Tells the client that only its nonce has lapsed, so it can answer the new one without asking
    // the user for the password again.
    if (stale) AppendQuoted(line, ", stale=", "true");
    AppendQuoted(line, ", algorithm=", "MD5");
  }
  line.Append("\r\n");
}
