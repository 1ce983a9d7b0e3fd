// The web client's Digest answer: which challenges it answers and with what parameters
// (that the response itself is right is shown against lighttpd in the peers test).
#include "shared/web/client/web_client_digest.h"

#include <gtest/gtest.h>

#include <string>

#include "shared/base/strings/str.h"

namespace {

std::string Answer(const char* challenge, const char* password = "pw") {
  CStr out;
  if (!BuildDigestAuthorization(challenge, "alice", password, "GET", "/p?q=1", out)) return "(none)";
  return out.GetTextOrEmpty();
}

// The value of one parameter of an answer, "" when it has none.
std::string Parameter(const std::string& answer, const std::string& name) {
  const size_t start = answer.find(name + "=\"");
  if (start == std::string::npos) return "";
  const size_t value = start + name.size() + 2;
  return answer.substr(value, answer.find('"', value) - value);
}

TEST(WebClientDigestTest, AnswersWhatItCanMeet) {
  const struct {
    const char* challenge;
    bool answered;
    const char* qop;      // the qop sent ("" none)
    bool clientNonce;     // cnonce and nc sent
    const char* opaque;
  } kCases[] = {
      {"Digest realm=\"r\", nonce=\"n\", qop=\"auth\", opaque=\"o\"", true, "auth", true, "o"},
      // auth-int is not offered, but the list's text contains "auth".
      {"Digest realm=\"r\", nonce=\"n\", qop=\"auth-int\"", true, "auth", true, ""},
      {"Digest realm=\"r\", nonce=\"n\", algorithm=MD5", true, "", false, ""},
      {"Digest realm=\"r\", nonce=\"n\", algorithm=SHA-256, qop=\"auth\"", false, "", false, ""},
      {"Digest nonce=\"n\", qop=\"auth\"", false, "", false, ""},
      {"Digest realm=\"r\", qop=\"auth\"", false, "", false, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.challenge);
    const std::string answer = Answer(c.challenge);
    ASSERT_EQ(answer != "(none)", c.answered) << answer;
    if (!c.answered) continue;
    EXPECT_EQ(answer.rfind("Digest username=\"alice\",realm=\"r\",nonce=\"n\",uri=\"/p?q=1\"", 0), 0u) << answer;
    EXPECT_EQ(Parameter(answer, "qop"), c.qop);
    EXPECT_EQ(!Parameter(answer, "cnonce").empty(), c.clientNonce);
    EXPECT_EQ(Parameter(answer, "nc"), c.clientNonce ? "00000001" : "");
    EXPECT_EQ(Parameter(answer, "response").size(), 32u);
    EXPECT_EQ(Parameter(answer, "opaque"), c.opaque);
  }
  EXPECT_EQ(Answer("Digest realm=\"r\", nonce=\"n\"", ""), "(none)");
}

TEST(WebClientDigestTest, ClientNoncesAreRandomAndStaleIsRead) {
  CStr first;
  CStr second;
  ASSERT_TRUE(MakeDigestCnonce(first));
  ASSERT_TRUE(MakeDigestCnonce(second));
  EXPECT_EQ(first.GetLength(), 16);
  EXPECT_STRNE(first.GetTextOrEmpty(), second.GetTextOrEmpty());
  EXPECT_TRUE(DigestChallengeIsStale("Digest realm=\"r\", nonce=\"n\", stale=TRUE"));
  EXPECT_TRUE(DigestChallengeIsStale("Digest realm=\"r\", stale=\"true\", nonce=\"n\""));
  EXPECT_FALSE(DigestChallengeIsStale("Digest realm=\"r\", nonce=\"n\", stale=false"));
  EXPECT_FALSE(DigestChallengeIsStale("Digest realm=\"r\", nonce=\"n\""));
}

}  // namespace
