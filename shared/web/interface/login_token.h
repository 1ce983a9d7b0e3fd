// The automatic-login token of the web interface: a text that a page hands to its user
// (QZV_USER_LOGIN) and that the login accepts in place of a name and password
// ("QZV_AUTOLOGIN").
//
// Interface:
//   EncodeLoginToken(userName, now, token) -> false (token emptied) when the
//     installation's key pair cannot sign; the token names the user and expires
//     kLoginTokenLifetimeSeconds after now; it is Base64 and URL-encoded, so it can
//     stand in a link or a form field as it is;
//   DecodeLoginToken(token, now, userName) -> true with the user's name for a token this
//     installation made that has not expired at now; false (userName emptied) for
//     anything else. The token may come URL-encoded or decoded (a form field or a query
//     variable), with "+" turned into a blank on the way.
//
// Form: Base64 of "<expiry>:<user name>" followed by the RSA signature
// (installation_signature.h) over a label, a zero byte and that text; expiry is decimal
// seconds since 1970.
//
// Security: the token holds no password; it is a bearer credential for one user until it
// expires, so it is signed with the installation's private key: a changed byte, an
// expired token and one signed by another installation all decode to nothing. Only the
// canonical Base64 of the signed bytes is accepted, so no two texts stand for one token.
#ifndef SHARED_WEB_INTERFACE_LOGIN_TOKEN_H
#define SHARED_WEB_INTERFACE_LOGIN_TOKEN_H

#include <cstdint>

#include "shared/base/strings/str.h"
#include "shared/base/time/time_value.h"

inline constexpr int64_t kLoginTokenLifetimeSeconds = 14 * 24 * 3600;

bool EncodeLoginToken(const char* userName, TimeValue now, CStr& token);

bool DecodeLoginToken(const char* token, TimeValue now, CStr& userName);

#endif  // SHARED_WEB_INTERFACE_LOGIN_TOKEN_H
