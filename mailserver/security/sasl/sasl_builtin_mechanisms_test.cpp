// Tests of the authenticator's own mechanisms (the library connection dropped after
// Init): LOGIN and PLAIN exchanges as tables, CRAM-MD5 with digests made by OpenSSL's
// HMAC and a precomputed key state, and the NTLM negotiate/challenge half.
#include "mailserver/security/sasl/sasl_builtin_mechanisms.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "mailserver/security/sasl/sasl_server.h"
#include "shared/base/ciphers/hmac_md5.h"
#include "mailserver/security/testing/openssl_hmac_md5.h"
#include "shared/net/multiplexer/login_info.h"
#include "shared/net/multiplexer/sasl_names.h"
#include "shared/platform/testing/scoped_current_folder.h"
#include "shared/users/testing/user_database_fixture.h"

namespace {

// Drives the server-side mechanisms step by step against a temporary user database and compares
// result codes and output bytes. The fixture creates the users, initialises the server and then
// drops its library, so sessions come from the built-in classes. Run feeds a list of inputs to one
// session for the table-driven cases, while the CRAM-MD5 test steps its sessions itself because
// each digest depends on the challenge just received. Negotiate and Le32 build and read the
// little-endian NTLM messages.
class SaslBuiltinTest : public UserDatabaseFixture {
 protected:
  void SetUp() override {
    UserDatabaseFixture::SetUp();
    MakeUser("alice", "alice@example.test", "Wonder-1");
    MakeUser("empty", "empty@example.test", "");
    server.mechanisms = kSaslMechanismPlain | kSaslMechanismCramMd5 | kSaslMechanismLogin |
                        kSaslMechanismNtlm;
    ASSERT_EQ(server.Init("SMTPServer", "smtp", "mail.example.test", "EXAMPLE",
                          "mx.example.test", db.get(), nullptr),
              0);
    server.library.reset();  // as when the library cannot be set up
  }

  // Runs the steps (an empty text is no input) and answers each result and output.
  std::vector<std::pair<int32_t, std::string>> Run(const char* mechanism,
                                                    const std::vector<std::string>& inputs,
                                                    std::string* user = nullptr) {
    // One session serves all the inputs, so what a step remembers, such as the LOGIN user name,
    // reaches the next one.
    std::unique_ptr<CSaslMechanism> session = server.CreateMechanism(mechanism);
    EXPECT_NE(session, nullptr) << mechanism;
    std::vector<std::pair<int32_t, std::string>> results;
    if (session == nullptr) return results;
    for (const std::string& input : inputs) {
      CStr in(static_cast<int32_t>(input.size()), input.data());
      // Step appends to its output, so a fresh string per step keeps the recorded outputs apart.
      CStr out;
      const int32_t result = session->Step(input.empty() ? nullptr : &in, out);
      // The explicit length keeps NUL bytes, which the NTLM challenge contains; the null check
      // covers a step that wrote nothing.
      results.emplace_back(result, std::string(out.GetData() ? out.GetData() : "", out.GetLength()));
    }
    if (user != nullptr) *user = session->userName.GetTextOrEmpty();
    return results;
  }

  ScopedCurrentFolder current{folder.Path()};
  CSaslServer server;
};

using Steps = std::vector<std::pair<int32_t, std::string>>;

TEST_F(SaslBuiltinTest, LoginAndPlainExchanges) {
  using std::string_literals::operator""s;
  // In the rows, -2 means the exchange goes on and 0 that the login succeeded. A LOGIN that starts
  // with "alice" skips the "Username:" prompt. The PLAIN row with "admin" shows that the first
  // identity is ignored and that blanks, tabs and line ends around the name and password do no
  // harm. A step after a finished exchange gives -1, and so does an empty password, which is not
  // reported as an incorrect one.
  const struct {
    const char* mechanism;
    std::vector<std::string> inputs;
    Steps expected;
  } cases[] = {
      {"LOGIN", {"", "alice", "Wonder-1"}, {{-2, "Username:"}, {-2, "Password:"}, {0, ""}}},
      {"LOGIN", {"alice", "Wonder-1", "x"}, {{-2, "Password:"}, {0, ""}, {-1, ""}}},
      {"LOGIN", {"alice", "wonder-1"}, {{-2, "Password:"}, {kSaslIncorrectPassword, ""}}},
      {"LOGIN", {"nobody", "Wonder-1"}, {{-2, "Password:"}, {kSaslUserNotFound, ""}}},
      {"LOGIN", {"", "alice", ""}, {{-2, "Username:"}, {-2, "Password:"}, {-1, ""}}},
      {"PLAIN", {"\0alice\0Wonder-1"s}, {{0, ""}}},
      {"PLAIN", {"", "admin\0 alice\r\n\0Wonder-1\t"s, "x"}, {{-2, ""}, {0, ""}, {-1, ""}}},
      {"PLAIN", {"\0alice\0"s}, {{-1, ""}}},
      {"PLAIN", {"\0alice\0wonder-1"s}, {{kSaslIncorrectPassword, ""}}},
      {"PLAIN", {"alice"}, {{-1, ""}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Run(c.mechanism, c.inputs), c.expected) << c.mechanism << " " << c.inputs[0];
  }
  std::string user;
  // The session must expose the trimmed name, not the bytes the client sent.
  Run("PLAIN", {"\0 alice \0Wonder-1"s}, &user);
  EXPECT_EQ(user, "alice");
}

TEST_F(SaslBuiltinTest, CramMd5ChallengeAndDigests) {
  std::unique_ptr<CSaslMechanism> first = server.CreateMechanism("CRAM-MD5");
  CStr challenge;
  ASSERT_EQ(first->Step(nullptr, challenge), kSaslContinue);
  // The host part is the fifth argument of Init, "mx.example.test", not the third,
  // "mail.example.test".
  EXPECT_TRUE(std::regex_match(challenge.GetTextOrEmpty(),
                               std::regex(R"(<[0-9]+\.[0-9]{1,15}@mx\.example\.test>)")))
      << challenge.GetTextOrEmpty();

  // A user whose precomputed state belongs to another password: the field wins.
  CHmacMd5Key fieldKey;
  fieldKey.SetKey(7, "Field-9");
  unsigned char state[kHmacMd5StateSize];
  fieldKey.Export(state);
  // The key state is binary and may hold NULs, hence the explicit length; its 32 bytes become 44
  // base64 characters.
  CStr encoded(static_cast<int32_t>(sizeof state), state);
  encoded.Base64Encode(false);
  auto bob = MakeUser("bob", "bob@example.test", "Wonder-1");
  bob->SetField(kCramMd5PrecomputeField, encoded.GetTextOrEmpty());
  bob->SetModified(true);
  // The session finds bob through the database, so the field has to be saved before the cases run.
  ASSERT_TRUE(db->SaveUserRecord(bob.get(), false, false));

  // Text after a blank behind the digest is ignored, but upper-case hex digits do not match. The
  // user with an empty password is refused even though the digest for the empty key is computed
  // correctly.
  const struct {
    const char* user;
    std::string key;
    std::string suffix;
    bool upper;
    int32_t result;
  } cases[] = {
      {"alice", "Wonder-1", "", false, kSaslOk},
      {"alice", "Wonder-1", " and more", false, kSaslOk},
      {"alice", "Wonder-1", "", true, kSaslIncorrectPassword},
      {"alice", "wonder-1", "", false, kSaslIncorrectPassword},
      {"bob", "Field-9", "", false, kSaslOk},
      {"bob", "Wonder-1", "", false, kSaslIncorrectPassword},
      {"empty", "", "", false, kSaslIncorrectPassword},
      {"nobody", "x", "", false, kSaslUserNotFound},
  };
  for (const auto& c : cases) {
    // Each row needs its own session, because the digest is valid only for that session's random
    // challenge.
    std::unique_ptr<CSaslMechanism> session = server.CreateMechanism("CRAM-MD5");
    CStr sent;
    ASSERT_EQ(session->Step(nullptr, sent), kSaslContinue);
    // The HMAC covers the whole challenge text, angle brackets included.
    std::string digest = HmacMd5Hex(c.key, sent.GetTextOrEmpty());
    if (c.upper) {
      for (char& ch : digest) ch = static_cast<char>(toupper(ch));
    }
    const std::string response = std::string(c.user) + " " + digest + c.suffix;
    CStr in(static_cast<int32_t>(response.size()), response.data());
    CStr out;
    EXPECT_EQ(session->Step(&in, out), c.result) << c.user << " " << c.key;
    // A challenge can be answered once: the same response again is a protocol error, even after a
    // success.
    EXPECT_EQ(session->Step(&in, out), kSaslBadProtocol);
  }
  EXPECT_EQ(Run("CRAM-MD5", {"alice"})[0].first, kSaslBadProtocol);  // initial response
  EXPECT_EQ(Run("CRAM-MD5", {"", "alice"})[1].first, kSaslError);   // no blank
}

// Builds a negotiate message: the 8-byte signature, message type 1 and the flags, low byte first,
// so 0x00080007 becomes 07 00 08 00 at offset 12. The final resize pads with zeros or, for a
// length below 16, cuts into the flags.
std::string Negotiate(uint32_t flags, size_t length = 32) {
  std::string message("NTLMSSP\0\1\0\0\0", 12);
  for (int i = 0; i < 4; ++i) message += static_cast<char>(flags >> (8 * i));
  message.resize(length, '\0');
  return message;
}

// Starts at the highest byte and shifts down, so 07 00 08 00 gives 0x00080007. The cast to
// unsigned char stops bytes from 0x80 up from being sign-extended into the result.
uint32_t Le32(const std::string& bytes, size_t offset) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[offset + i]);
  return value;
}

TEST_F(SaslBuiltinTest, NtlmAnswersTheNegotiateWithAChallenge) {
  // Unicode, OEM, request target, extended session security.
  const Steps steps = Run("NTLM", {"", Negotiate(0x00080007), "NTLMSSP-authenticate", ""});
  ASSERT_EQ(steps.size(), 4u);
  EXPECT_EQ(steps[0], (std::pair<int32_t, std::string>{kSaslContinue, ""}));
  const std::string& challenge = steps[1].second;
  ASSERT_EQ(steps[1].first, kSaslContinue);
  // The fixed fields read below reach up to offset 47, so the size must be checked before they are
  // used.
  ASSERT_GE(challenge.size(), 56u);
  EXPECT_EQ(challenge.substr(0, 12), std::string("NTLMSSP\0\2\0\0\0", 12));
  const uint32_t flags = Le32(challenge, 20);
  EXPECT_EQ(flags & 0x3, 0x1u);                // Unicode, not OEM
  EXPECT_EQ(flags & 0x00020004, 0x00020004u);  // target requested, domain type
  // The request set 0x00080000 and the answer must clear it, while 0x00800000 and 0x80, which were
  // not requested, must be set.
  EXPECT_EQ(flags & 0x00880080, 0x00800080u);  // target info, no extended security
  // The target is the third argument of Init in upper case, as UTF-16 with the low byte first: 17
  // characters make 34 bytes.
  const std::string target("M\0A\0I\0L\0.\0E\0X\0A\0M\0P\0L\0E\0.\0T\0E\0S\0T\0", 34);
  // The 16-bit length shares these four bytes with a second 16-bit field, which the mask removes;
  // the target's offset follows at 16.
  EXPECT_EQ(Le32(challenge, 12) & 0xffff, target.size());
  EXPECT_EQ(challenge.substr(Le32(challenge, 16), target.size()), target);
  const size_t infoLength = Le32(challenge, 40) & 0xffff;
  const std::string info = challenge.substr(Le32(challenge, 44), infoLength);
  // The first target info entry has type 1 and length 0x22, which is 34, the size of the target
  // name. An entry of four zero bytes closes the list.
  EXPECT_EQ(info.substr(0, 4), std::string("\1\0\x22\0", 4));
  EXPECT_EQ(info.substr(info.size() - 4), std::string(4, '\0'));
  // The target info is the last block, with no bytes after it.
  EXPECT_EQ(Le32(challenge, 44) + infoLength, challenge.size());
  EXPECT_EQ(steps[2].first, kSaslNotImplemented);
  // After the refused authenticate message the session accepts an empty step again and asks for a
  // new negotiate message.
  EXPECT_EQ(steps[3].first, kSaslContinue);

  // With 15 bytes the last flag byte is missing. The next message is long enough at 16 bytes but
  // has type 3 where type 1 is due.
  EXPECT_EQ(Run("NTLM", {"", Negotiate(0x207, 15)})[1].first, kSaslBadProtocol);
  EXPECT_EQ(Run("NTLM", {"", std::string("NTLMSSP\0\3\0\0\0\0\0\0\0", 16)})[1].first,
            kSaslBadProtocol);
}

TEST_F(SaslBuiltinTest, WithoutTheLibraryNoDigestMd5IsOffered) {
  // The bit is switched on so that the missing library, not the mask, is what keeps DIGEST-MD5 out
  // of the list.
  server.mechanisms |= kSaslMechanismDigestMd5;
  CStr list;
  ASSERT_EQ(server.FormatMechanisms(&list, "", " ", "", false), kSaslOk);
  EXPECT_STREQ(list.GetTextOrEmpty(), "PLAIN CRAM-MD5 LOGIN NTLM");
  EXPECT_EQ(server.CreateMechanism("DIGEST-MD5"), nullptr);
}

}  // namespace
