// CAdminPasswordChallenge: the challenge of the admin endpoint's password scheme for
// clients that speak HTTP/1.0 (and so cannot do Digest): GETENCRYPT hands out the
// challenge; the client sends its password followed by the challenge, encrypted with
// the installation's public key, as the "password" parameter.
//
// Interface:
//   Issue(now) -> the challenge: the one outstanding, or a fresh one when there is none
//       or it is older than kAdminChallengeLifetime; empty when the random source fails.
//   Check(plain, plainLength, password, passwordLength, now) -> kAdminChallengeOk,
//       kAdminChallengeBadPassword or kAdminChallengeBadToken: the first passwordLength
//       bytes must be the password and the rest the outstanding, unexpired challenge.
//       Every check that gets as far as the challenge uses it up, right or wrong.
//   Forget(): no challenge outstanding.
//
// Security: the challenge is 128 bits from the operating system's random source, lives
// one use and at most a minute, so a captured password parameter cannot be replayed;
// both parts are compared in constant time. A check never accepts without an
// outstanding challenge.
#ifndef SHARED_WEB_ADMIN_ADMIN_PASSWORD_CHALLENGE_H
#define SHARED_WEB_ADMIN_ADMIN_PASSWORD_CHALLENGE_H

#include <cstdint>

#include "shared/base/strings/str.h"
#include "shared/base/time/time_value.h"

inline constexpr int32_t kAdminChallengeOk = 0;
inline constexpr int32_t kAdminChallengeBadPassword = 1;
inline constexpr int32_t kAdminChallengeBadToken = 2;

// Seconds a challenge may wait for its one use.
inline constexpr TimeValue kAdminChallengeLifetime = 60;
inline constexpr int32_t kAdminChallengeRandomBytes = 16;

class CAdminPasswordChallenge {
 public:
  const CStr& Issue(TimeValue now);
  int32_t Check(const char* plain, int32_t plainLength, const char* password,
                int32_t passwordLength, TimeValue now);
  void Forget() { challenge.Empty(); }
  bool IsOutstanding() const { return challenge.IsNotEmpty(); }

 private:
  CStr challenge;  // lower-case hex; empty when none is outstanding
  TimeValue issued = 0;
};

#endif  // SHARED_WEB_ADMIN_ADMIN_PASSWORD_CHALLENGE_H
