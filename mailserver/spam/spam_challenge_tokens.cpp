// The spam blocker's outstanding challenge tokens (see spam_challenge_tokens.h).
#include "mailserver/spam/spam_challenge_tokens.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <sstream>

#include "shared/base/ciphers/random_hex.h"
#include "shared/base/files/atomic_file_writer.h"
#include "shared/base/files/whole_files.h"
#include "shared/base/strings/constant_time_equal.h"

namespace {

// Keeps challenge tokens in a vector mirrored by a text file, and recent challenge times per
// address in a map that lives only in memory. Issue, Find and Take each load the file on first use
// and drop expired entries before they touch the table. Issue and Take change the vector first,
// then rewrite the file, and undo the change in memory if that fails.
constexpr uint32_t kSecretFileMode = 0600;

// Fields in the file are separated by blanks, so an e-mail id or sender that is empty or holds a
// space or control character would break its line. Bytes above 0x7f pass.
bool IsPlainWord(const std::string& text) {
  if (text.empty()) return false;
  return std::none_of(text.begin(), text.end(),
                      [](unsigned char c) { return c <= ' ' || c == 0x7f; });
}

}  // namespace

bool CSpamChallengeTokens::IsWellFormedToken(const char* text) {
  if (text == nullptr || std::strlen(text) != static_cast<size_t>(kSpamChallengeTokenLength)) return false;
  for (const char* c = text; *c != 0; ++c) {
    if (!((*c >= '0' && *c <= '9') || (*c >= 'a' && *c <= 'f'))) return false;
  }
  return true;
}

void CSpamChallengeTokens::LoadOnce() {
  if (loaded) return;
  // Set before reading, so a missing or unreadable file leaves an empty table and is not tried
  // again.
  loaded = true;
  std::unique_ptr<CStr> text = ReadFileToStr(path.c_str(), nullptr, nullptr, "rb");
  if (text == nullptr) return;
  std::istringstream lines(std::string(text->GetTextOrEmpty(), static_cast<size_t>(text->GetLength())));
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    CSpamChallenge entry;
    long long issued = 0;
    if (!(fields >> entry.token >> issued >> entry.emailId >> entry.sender)) continue;
    if (!IsWellFormedToken(entry.token.c_str()) || !IsPlainWord(entry.emailId) || !IsPlainWord(entry.sender)) continue;
    entry.issued = static_cast<TimeValue>(issued);
    entries.push_back(std::move(entry));
  }
}

bool CSpamChallengeTokens::Save() {
  std::string text;
  for (const CSpamChallenge& entry : entries) {
    text += entry.token + " " + std::to_string(static_cast<long long>(entry.issued)) + " " + entry.emailId + " " +
            entry.sender + "\n";
  }
  CAtomicFileWriter writer;
  if (!writer.Begin(path.c_str(), kSecretFileMode)) return false;
  // An empty table still commits an empty file, which is how the last token gets struck.
  if (!text.empty() && !writer.Write(text.data(), text.size())) return false;
  return writer.Commit();
}

bool CSpamChallengeTokens::DropExpired(TimeValue now) {
  const size_t before = entries.size();
  std::erase_if(entries, [now](const CSpamChallenge& entry) {
    // An entry aged exactly 2592000 seconds is kept; one second more drops it. The second test
    // drops entries dated more than 30 days ahead, as after a clock change.
    return now - entry.issued > kSpamChallengeLifetime || entry.issued > now + kSpamChallengeLifetime;
  });
  return entries.size() != before;
}

int32_t CSpamChallengeTokens::IndexOf(const char* token) const {
  if (!IsWellFormedToken(token)) return -1;
  int32_t found = -1;
  for (size_t i = 0; i < entries.size(); ++i) {
    const std::string& known = entries[i].token;
    // Every entry is compared, so the time does not depend on where (or whether) it matches.
    const bool equal = ConstantTimeEqual(known.data(), known.size(), token, std::strlen(token));
    if (equal) found = static_cast<int32_t>(i);
  }
  return found;
}

bool CSpamChallengeTokens::Issue(const char* emailId, const char* sender, TimeValue now, CStr& token) {
  token.Empty();
  if (!IsPlainWord(emailId != nullptr ? emailId : "") || !IsPlainWord(sender != nullptr ? sender : "")) return false;
  LoadOnce();
  DropExpired(now);
  CStr made;
  if (!RandomHexText(kSpamChallengeTokenBytes, made)) return false;
  entries.push_back({made.GetTextOrEmpty(), now, emailId, sender});
  if (!Save()) {
    entries.pop_back();
    return false;
  }
  token = made;
  return true;
}

bool CSpamChallengeTokens::Find(const char* token, TimeValue now, CSpamChallenge& entry) {
  LoadOnce();
  // The result can be ignored: expired entries left in the file are dropped again after the next
  // load.
  if (DropExpired(now)) Save();
  const int32_t index = IndexOf(token);
  if (index < 0) return false;
  entry = entries[static_cast<size_t>(index)];
  return true;
}

bool CSpamChallengeTokens::Take(const char* token, TimeValue now, CSpamChallenge& entry) {
  if (!Find(token, now, entry)) return false;
  // Find has just matched this token and the table has not changed since, so the index cannot be
  // -1.
  entries.erase(entries.begin() + IndexOf(token));
  // A token that cannot be struck from the file must not release anything: it would
  // answer again after a restart.
  if (!Save()) {
    entries.push_back(entry);
    return false;
  }
  return true;
}

bool CSpamChallengeTokens::AllowChallengeTo(const char* address, TimeValue now) {
  if (address == nullptr || *address == 0) return false;
  std::string key(address);
  std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
  // Addresses whose window has passed are forgotten, so the map stays small.
  std::erase_if(sentTo, [now](const auto& item) {
    return item.second.empty() || now - item.second.back() >= kChallengeRateWindow;
  });
  std::vector<TimeValue>& times = sentTo[key];
  // With challenges at 0, 100 and 200, a fourth at 86399 is refused, but at 86400 the first has
  // aged out and it is allowed. Refused attempts are not recorded, so they do not lengthen the
  // wait.
  std::erase_if(times, [now](TimeValue sent) { return now - sent >= kChallengeRateWindow || sent > now; });
  if (static_cast<int32_t>(times.size()) >= kChallengeRateMax) return false;
  times.push_back(now);
  return true;
}
