// The blocking web client's answer to a Digest challenge.
#include "shared/web/client/web_client_digest.h"

#include <cstdlib>
#include <cstring>

#include "shared/base/strings/ascii_case.h"
#include "shared/base/strings/str.h"
#include "shared/platform/os_random.h"
#include "shared/web/auth/auth_header_params.h"
#include "shared/web/auth/digest_auth.h"

namespace {

// Turns a server's Digest challenge into the Authorization value that answers it.
// BuildDigestAuthorization parses the challenge, takes a client nonce from MakeDigestCnonce if a
// qop is present, has the response computed, and only then writes the parameters one by one.
// DigestChallengeIsStale reads the same kind of text to tell whether another answer is worthwhile.
void AppendParameter(CStr& out, const char* name, const char* value) {
  // "Digest " is 7 characters, so a longer text already holds a parameter and needs a comma.
  if (out.GetLength() > 7) out.AppendChar(',');
  out.Append(name);
  out.Append("=\"");
  out.Append(value);
  out.AppendChar('"');
}

}  // namespace

bool MakeDigestCnonce(CStr& out) {
  unsigned char bytes[12];
  out.Empty();
  if (!FillRandomBytes(bytes, sizeof bytes)) return false;
  out.SetBytes(static_cast<int32_t>(sizeof bytes), bytes);
  out.ToBase64(false);
  // Twelve bytes make 16 Base64 characters without padding; the cut drops a line end, if there is
  // one.
  out.TruncateAtFirstAnyOf("=\r\n");
  return out.GetLength() > 0;
}

bool DigestChallengeIsStale(const char* challenge) {
  if (challenge == nullptr) return false;
  CAuthHeaderParams parameters;
  parameters.Parse(challenge);
  CStr stale;
  // The 6 is the length of "stale=". Comparing 5 characters takes in the terminator, so "trueish"
  // does not match.
  return parameters.Get(6, "stale=", stale) && AsciiStrEqualNoCaseN(stale.GetTextOrEmpty(), "true", 5);
}

bool BuildDigestAuthorization(const char* challenge, const char* user, const char* password,
                              const char* method, const char* uri, CStr& out) {
  out.Empty();
  if (challenge == nullptr || user == nullptr || *user == 0 || password == nullptr || *password == 0) return false;
  CAuthHeaderParams parameters;
  parameters.Parse(challenge);
  CStr realm;
  CStr nonce;
  CStr opaque;
  CStr qop;
  CStr algorithm;
  // The opaque value is optional (RFC 2617 3.2.1): servers such as lighttpd send none,
  // and a challenge without it is still one to answer.
  if (!parameters.Get(6, "realm=", realm) || !parameters.Get(6, "nonce=", nonce)) return false;
  const bool hasOpaque = parameters.Get(7, "opaque=", opaque) != 0;
  // The response is an MD5 digest; a challenge for another algorithm cannot be met.
  if (parameters.Get(10, "algorithm=", algorithm) && !AsciiStrEqualNoCaseN(algorithm.GetTextOrEmpty(), "MD5", 4)) {
    return false;
  }
  const bool qopGiven = parameters.Get(4, "qop=", qop) != 0;
  const bool sendQop = qopGiven && qop.FindTextNoCase("auth") != nullptr;
  CStr cnonce;
  // Without random bytes there is no answer at all, rather than one with an empty nonce.
  if (qopGiven && !MakeDigestCnonce(cnonce)) return false;
  // The count and nonce hashed here must equal the nc and cnonce written below, or the server
  // computes a different response.
  char* response = BuildDigestResponse(user, realm.GetTextOrEmpty(), password, method, uri, nonce.GetTextOrEmpty(),
                                       "00000001", cnonce.GetTextOrEmpty(), sendQop, "auth");
  // The last failure exit; nothing has been appended yet, so out is still empty.
  if (response == nullptr) return false;
  out.Append("Digest ");
  AppendParameter(out, "username", user);
  AppendParameter(out, "realm", realm.GetTextOrEmpty());
  AppendParameter(out, "nonce", nonce.GetTextOrEmpty());
  AppendParameter(out, "uri", uri);
  if (qopGiven) {
    AppendParameter(out, "cnonce", cnonce.GetTextOrEmpty());
    if (sendQop) AppendParameter(out, "qop", "auth");
    AppendParameter(out, "nc", "00000001");
  }
  AppendParameter(out, "response", response);
  if (hasOpaque) AppendParameter(out, "opaque", opaque.GetTextOrEmpty());
  free(response);
  return true;
}
