// Automatic-login tokens: what one carries, and the tokens that must decode to nothing: a
// changed byte anywhere, an expired one, one of another installation, malformed ones.
#include "shared/web/interface/login_token.h"

#include <gtest/gtest.h>

#include <string>

#include "shared/base/ciphers/testing/scoped_cipher_data_folder.h"
#include "shared/base/strings/base64.h"
#include "shared/base/strings/url_encode.h"

namespace {

constexpr TimeValue kNow = 1700000000;

std::string Token(const char* user, TimeValue now = kNow) {
  CStr token;
  EXPECT_TRUE(EncodeLoginToken(user, now, token));
  return token.GetTextOrEmpty();
}

// The user a token names at `now`, or "<refused>".
std::string Decoded(const std::string& token, TimeValue now = kNow) {
  CStr user;
  if (!DecodeLoginToken(token.c_str(), now, user)) {
    EXPECT_EQ(user.GetLength(), 0);
    return "<refused>";
  }
  return user.GetTextOrEmpty();
}

std::string UrlDecoded(std::string text) {
  text.resize(static_cast<size_t>(UrlDecodeBytes(static_cast<int32_t>(text.size()), text.data(), false)));
  return text;
}

class LoginTokenTest : public ::testing::Test {
 protected:
  ScopedCipherDataFolder keys;
};

TEST_F(LoginTokenTest, CarriesTheUserUntilItExpires) {
  const std::string token = Token("dirk@example.com");
  EXPECT_EQ(Decoded(token), "dirk@example.com");
  EXPECT_EQ(Decoded(token, kNow + kLoginTokenLifetimeSeconds - 1), "dirk@example.com");
  EXPECT_EQ(Decoded(token, kNow + kLoginTokenLifetimeSeconds), "<refused>");
  EXPECT_EQ(Decoded(token, kNow + 400 * 24 * 3600), "<refused>");
  // It stands in a URL as it is, and is also taken once a form or query decoded it,
  // "+" turned into a blank on the way.
  EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789%"),
            std::string::npos);
  std::string decoded = UrlDecoded(token);
  EXPECT_EQ(Decoded(decoded), "dirk@example.com");
  for (char& c : decoded) {
    if (c == '+') c = ' ';
  }
  EXPECT_EQ(Decoded(decoded), "dirk@example.com");
  // No password and nothing but the expiry and the name in the clear.
  char* bytes = nullptr;
  const int32_t count = Base64DecodeAlloc(UrlDecoded(token).c_str(), &bytes);
  const std::string text(bytes, static_cast<size_t>(count));
  free(bytes);
  EXPECT_EQ(text.rfind(std::to_string(kNow + kLoginTokenLifetimeSeconds) + ":dirk@example.com", 0), 0u);
  // Names with odd bytes come back as they were.
  EXPECT_EQ(Decoded(Token("domain\\user:x")), "domain\\user:x");
}

TEST_F(LoginTokenTest, EveryChangedCharacterIsRefused) {
  const std::string base64 = UrlDecoded(Token("dirk"));
  ASSERT_EQ(Decoded(base64), "dirk");
  for (size_t at = 0; at < base64.size(); ++at) {
    std::string changed = base64;
    changed[at] = changed[at] == 'A' ? 'B' : 'A';
    EXPECT_EQ(Decoded(changed), "<refused>") << "position " << at;
  }
  // The text "<expiry>:dirl" (15 bytes, 20 Base64 characters) with dirk's signature.
  CStr other;
  ASSERT_TRUE(EncodeLoginToken("dirl", kNow, other));
  const std::string forged = UrlDecoded(other.GetTextOrEmpty());
  ASSERT_NE(forged.substr(0, 20), base64.substr(0, 20));
  EXPECT_EQ(Decoded(forged.substr(0, 20) + base64.substr(20)), "<refused>");
}

TEST_F(LoginTokenTest, TokensOfAnotherInstallationAreRefused) {
  std::string foreign;
  {
    ScopedCipherDataFolder otherInstallation;
    foreign = Token("dirk");
    ASSERT_EQ(Decoded(foreign), "dirk");
  }
  EXPECT_EQ(Decoded(foreign), "<refused>");
  EXPECT_EQ(Decoded(Token("dirk")), "dirk");
}

TEST_F(LoginTokenTest, MalformedTokensAreRefused) {
  for (const char* token : {"", "ZGlyazpzZWNyZXQ=", "not a token", "%%%", "==="}) {
    SCOPED_TRACE(token);
    EXPECT_EQ(Decoded(token), "<refused>");
  }
  const std::string base64 = UrlDecoded(Token("dirk"));
  EXPECT_EQ(Decoded(base64.substr(0, base64.size() - 4)), "<refused>");
  EXPECT_EQ(Decoded(base64 + "AAAA"), "<refused>");
  EXPECT_EQ(Decoded(base64 + "\n"), "<refused>");
  CStr token;
  EXPECT_FALSE(EncodeLoginToken("", kNow, token));
  EXPECT_FALSE(EncodeLoginToken(nullptr, kNow, token));
  EXPECT_EQ(token.GetLength(), 0);
}

}  // namespace
