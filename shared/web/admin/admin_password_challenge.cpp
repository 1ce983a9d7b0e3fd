// The admin endpoint's single-use password challenge (see admin_password_challenge.h).
#include "shared/web/admin/admin_password_challenge.h"

#include "shared/base/ciphers/random_hex.h"
#include "shared/base/strings/constant_time_equal.h"

// Keeps one random text at a time and accepts it back once, behind the password. Issue repeats the
// outstanding text without renewing its time, so clients asking within the same minute share it,
// and Check by any of them uses it up for the others.
const CStr& CAdminPasswordChallenge::Issue(TimeValue now) {
  if (challenge.IsNotEmpty() && now - issued <= kAdminChallengeLifetime && now >= issued) {
    return challenge;
  }
  if (!RandomHexText(kAdminChallengeRandomBytes, challenge)) return challenge;
  issued = now;
  return challenge;
}

int32_t CAdminPasswordChallenge::Check(const char* plain, int32_t plainLength,
                                       const char* password, int32_t passwordLength,
                                       TimeValue now) {
  // The length test comes first because the compare reads passwordLength bytes of plain. A wrong
  // password returns here and leaves the challenge outstanding.
  if (plain == nullptr || plainLength < passwordLength || passwordLength <= 0 ||
      !ConstantTimeEqual(plain, static_cast<size_t>(passwordLength), password,
                         static_cast<size_t>(passwordLength))) {
    return kAdminChallengeBadPassword;
  }
  // A clock set back before issued counts as expired.
  const bool fresh = challenge.IsNotEmpty() && now >= issued &&
                     now - issued <= kAdminChallengeLifetime;
  const bool matches = ConstantTimeEqual(plain + passwordLength,
                                         static_cast<size_t>(plainLength - passwordLength),
                                         challenge.GetTextOrEmpty(),
                                         static_cast<size_t>(challenge.GetLength()));
  challenge.Empty();
  return fresh && matches ? kAdminChallengeOk : kAdminChallengeBadToken;
}
