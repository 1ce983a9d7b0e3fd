// CSpamChallengeTokens: the outstanding sender challenges of the spam blocker. Each
// challenged e-mail of the spam store gets one secret token, which travels only in the
// challenge e-mail; answering the challenge on the "vrfy" page with that token releases
// that one e-mail and allows its sender, once. The table also limits how often one
// address is challenged.
//
// Interface:
//   CSpamChallengeTokens(path)  the table's file (kSpamChallengeFile by default), read on
//       first use;
//   Issue(emailId, sender, now, &token) -> false when the random source or the file
//       failed (token emptied): a new token for that e-mail, saved before it is handed out;
//   Find(token, now, &entry) -> whether the token is outstanding (the entry copied);
//   Take(token, now, &entry) -> as Find, and the token is used up (saved at once);
//   IsWellFormedToken(text) -> kSpamChallengeTokenLength lower-case hex digits;
//   AllowChallengeTo(address, now) -> false when the address had kChallengeRateMax
//       challenges within the last kChallengeRateWindow seconds; true counts one.
//
// File: one line per token, "<token> <issued seconds> <e-mail id> <sender>", written whole
// through an atomic replacement with mode 0600; a malformed line is skipped on reading.
// Tokens expire kSpamChallengeLifetime seconds after they were issued.
//
// Security: a token is kSpamChallengeTokenBytes (128 bits) from the operating system's
// random source, so it cannot be guessed; a lookup compares the given token with every
// outstanding one in constant time and without stopping at a match, so the time taken
// tells nothing about the table. A token answers one release only.
//
// Concurrency: used on the main loop (the processor's pass and the web UI server).
#ifndef MAILSERVER_SPAM_SPAM_CHALLENGE_TOKENS_H
#define MAILSERVER_SPAM_SPAM_CHALLENGE_TOKENS_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "shared/base/strings/str.h"
#include "shared/base/time/time_value.h"

inline constexpr char kSpamChallengeFile[] = "data/spamchallenges.dat";
inline constexpr int32_t kSpamChallengeTokenBytes = 16;
inline constexpr int32_t kSpamChallengeTokenLength = 2 * kSpamChallengeTokenBytes;
// A challenge can be answered for 30 days.
inline constexpr TimeValue kSpamChallengeLifetime = TimeValue{30} * 86400;
// One address gets at most 3 challenges a day.
inline constexpr int32_t kChallengeRateMax = 3;
inline constexpr TimeValue kChallengeRateWindow = 86400;

struct CSpamChallenge {
  std::string token;
  TimeValue issued = 0;
  std::string emailId;
  std::string sender;
};

class CSpamChallengeTokens {
 public:
  explicit CSpamChallengeTokens(const char* path = kSpamChallengeFile) : path(path) {}

  bool Issue(const char* emailId, const char* sender, TimeValue now, CStr& token);
  bool Find(const char* token, TimeValue now, CSpamChallenge& entry);
  bool Take(const char* token, TimeValue now, CSpamChallenge& entry);
  static bool IsWellFormedToken(const char* text);
  bool AllowChallengeTo(const char* address, TimeValue now);

 private:
  void LoadOnce();
  bool Save();
  // Drops expired tokens; true when any went.
  bool DropExpired(TimeValue now);
  // The index of the outstanding token equal to the given one, else -1.
  int32_t IndexOf(const char* token) const;

  std::string path;
  bool loaded = false;
  std::vector<CSpamChallenge> entries;
  std::map<std::string, std::vector<TimeValue>> sentTo;  // lower-case address -> times
};

#endif  // MAILSERVER_SPAM_SPAM_CHALLENGE_TOKENS_H
