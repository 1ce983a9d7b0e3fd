// The Authorization value with which the blocking web client answers a Digest challenge
// (RFC 2617, MD5, qop "auth").
//
// Interface:
//   BuildDigestAuthorization(challenge, user, password, method, uri, out) -> true with
//       out = 'Digest username="..",realm="..",nonce="..",uri="..",[cnonce="..",
//       qop="auth",nc="00000001",]response=".."[,opaque=".."]' for the challenge text
//       (the WWW-Authenticate value; opaque only when it has one); false, out empty,
//       without user or password, when the challenge lacks realm or nonce, or names an
//       algorithm other than MD5.
//       The bracketed part only when the challenge has a qop; qop "auth" is sent when the
//       challenge's qop list contains "auth", else it is left out.
//   DigestChallengeIsStale(challenge) -> true when it says stale=true: the nonce expired
//       but the credentials were right, so answering again with them makes sense.
//   MakeDigestCnonce(out)  16 characters of Base64 over 12 bytes of the operating
//       system's random source; false when the source fails.
//
// Security: a client nonce that an observer could predict would let a replayed
// response pass, so it never comes from the clock or rand().
#ifndef SHARED_WEB_CLIENT_WEB_CLIENT_DIGEST_H
#define SHARED_WEB_CLIENT_WEB_CLIENT_DIGEST_H

class CStr;

bool BuildDigestAuthorization(const char* challenge, const char* user, const char* password,
                              const char* method, const char* uri, CStr& out);

bool DigestChallengeIsStale(const char* challenge);

bool MakeDigestCnonce(CStr& out);

#endif  // SHARED_WEB_CLIENT_WEB_CLIENT_DIGEST_H
