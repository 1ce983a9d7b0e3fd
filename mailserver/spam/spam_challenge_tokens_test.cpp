// The challenge token table: tokens are random, answer once, survive a restart, expire,
// refuse whatever was not issued, and the file holding them is the owner's alone; one
// address is challenged a limited number of times a day.
#include "mailserver/spam/spam_challenge_tokens.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <set>
#include <string>

#include "shared/platform/testing/scoped_test_folder.h"

namespace {

constexpr TimeValue kNow = 1800000000;

TEST(SpamChallengeTokensTest, TokensAnswerOnceAcrossRestartsUntilTheyExpire) {
  ScopedTestFolder folder;
  const std::string path = folder.Join("challenges.dat");
  CStr first;
  CStr second;
  {
    CSpamChallengeTokens tokens(path.c_str());
    ASSERT_TRUE(tokens.Issue("m1", "eve@outside.example", kNow, first));
    ASSERT_TRUE(tokens.Issue("m2", "ann@partner.example", kNow, second));
  }
  EXPECT_TRUE(CSpamChallengeTokens::IsWellFormedToken(first.GetTextOrEmpty())) << first.GetTextOrEmpty();
  EXPECT_STRNE(first.GetTextOrEmpty(), second.GetTextOrEmpty());
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // A restarted server knows the tokens; each answers once.
  CSpamChallengeTokens tokens(path.c_str());
  CSpamChallenge entry;
  ASSERT_TRUE(tokens.Find(first.GetTextOrEmpty(), kNow + 60, entry));
  EXPECT_EQ(entry.emailId, "m1");
  EXPECT_EQ(entry.sender, "eve@outside.example");
  ASSERT_TRUE(tokens.Take(first.GetTextOrEmpty(), kNow + 60, entry));
  EXPECT_FALSE(tokens.Take(first.GetTextOrEmpty(), kNow + 60, entry));
  EXPECT_FALSE(CSpamChallengeTokens(path.c_str()).Find(first.GetTextOrEmpty(), kNow + 60, entry));

  // Nothing that was not issued answers: a changed digit, other case, other lengths,
  // names of files or e-mails.
  std::string changed = second.GetTextOrEmpty();
  changed[5] = changed[5] == '0' ? '1' : '0';
  std::string upper = second.GetTextOrEmpty();
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string shorter = std::string(second.GetTextOrEmpty()).substr(1);
  for (const std::string& guess : {changed, upper, shorter, std::string(second.GetTextOrEmpty()) + "0",
                                   std::string("m2"), std::string("../m2"), std::string()}) {
    EXPECT_FALSE(tokens.Find(guess.c_str(), kNow, entry)) << guess;
  }
  EXPECT_FALSE(tokens.Find(nullptr, kNow, entry));

  // A month later the token is gone.
  EXPECT_TRUE(tokens.Find(second.GetTextOrEmpty(), kNow + kSpamChallengeLifetime, entry));
  EXPECT_FALSE(tokens.Find(second.GetTextOrEmpty(), kNow + kSpamChallengeLifetime + 1, entry));
}

TEST(SpamChallengeTokensTest, MalformedLinesAreSkippedAndIdsMustBePlainWords) {
  ScopedTestFolder folder;
  const std::string path = folder.Join("challenges.dat");
  const std::string good(kSpamChallengeTokenLength, 'a');
  std::ofstream(path) << "garbage\n" << std::string(kSpamChallengeTokenLength, 'g') << " 1800000000 m9 x@y.example\n"
                      << good << " 1800000000 m1 eve@outside.example\n";
  CSpamChallengeTokens tokens(path.c_str());
  CSpamChallenge entry;
  EXPECT_TRUE(tokens.Find(good.c_str(), kNow, entry));
  EXPECT_EQ(entry.emailId, "m1");
  CStr token;
  EXPECT_FALSE(tokens.Issue("m 2", "eve@outside.example", kNow, token));
  EXPECT_FALSE(tokens.Issue("m2", "eve@outside.example\nfake", kNow, token));
  EXPECT_FALSE(tokens.Issue("", "eve@outside.example", kNow, token));
  EXPECT_EQ(token.GetLength(), 0);
}

TEST(SpamChallengeTokensTest, AnAddressGetsAFewChallengesADay) {
  CSpamChallengeTokens tokens("unused");
  for (int i = 0; i < kChallengeRateMax; i++) EXPECT_TRUE(tokens.AllowChallengeTo("eve@outside.example", kNow + i)) << i;
  EXPECT_FALSE(tokens.AllowChallengeTo("EVE@Outside.example", kNow + 10));
  EXPECT_TRUE(tokens.AllowChallengeTo("ann@outside.example", kNow + 10));
  EXPECT_FALSE(tokens.AllowChallengeTo("", kNow + 10));
  EXPECT_TRUE(tokens.AllowChallengeTo("eve@outside.example", kNow + kChallengeRateWindow));
}

}  // namespace
