// Tests of the SASL client authenticator: each mechanism logs in to the system's own SASL
// server authenticator in this process (and fails with a wrong password), PLAIN and
// LOGIN log in to aiosmtpd over real SMTP AUTH, what PLAIN sends for an identity that
// acts as another user, and the set-up and step faults.
#include "mailserver/security/sasl/sasl_client.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "mailserver/security/sasl/sasl_client_mechanism.h"
#include "mailserver/security/sasl/sasl_mechanism.h"
#include "mailserver/security/sasl/sasl_server.h"
#include "mailserver/security/testing/aiosmtpd_auth_peer.h"
#include "shared/net/multiplexer/login_info.h"
#include "shared/net/multiplexer/sasl_names.h"
#include "shared/platform/testing/scoped_current_folder.h"
#include "shared/storage/logs/log_file.h"
#include "shared/users/testing/user_database_fixture.h"

namespace {

// Runs client sessions against two kinds of server: the program's own authenticator in the same
// process, and aiosmtpd over a real SMTP connection. StartSession prepares a session for one
// mechanism; Exchange and SmtpAuth then carry initial response, challenges and answers back and
// forth until the server stops asking. Both loops are capped at five rounds so that a faulty
// exchange ends instead of hanging. The remaining tests look at the bytes PLAIN produces and at
// failures before or during the first step.
constexpr int32_t kTestedMechanisms =
    kSaslMechanismPlain | kSaslMechanismCramMd5 | kSaslMechanismLogin | kSaslMechanismDigestMd5;

// A started session of `client` for one mechanism with the given credentials.
std::unique_ptr<CSaslClientMechanism> StartSession(CSaslClient& client, int32_t mechanism,
                                                   const char* user, const char* password,
                                                   const char* authenticationId = "") {
  std::unique_ptr<CSaslClientMechanism> session =
      client.CreateMechanismClient(SaslMechanismName(mechanism));
  EXPECT_NE(session, nullptr);
  if (session == nullptr) return nullptr;
  // Start only opens the library connection and does not read the login record, so the record may
  // be copied in afterwards. It must be there before the first step, which takes the mechanism
  // from its mask.
  EXPECT_EQ(session->Start("mail.example.test", "127.0.0.1", 25), kSaslOk);
  CLoginInfo login;
  login.Set(mechanism, user, password, 0, authenticationId);
  session->login.CopyFrom(login);
  return session;
}

// Keeps a server and a client side by side in one process, with alice as the known user. Unlike a
// server stripped of its library, this one stays as Init left it, so DIGEST-MD5 can be tested too.
class SaslClientTest : public UserDatabaseFixture {
 protected:
  void SetUp() override {
    UserDatabaseFixture::SetUp();
    ASSERT_TRUE(current.IsChanged());
    MakeUser("alice", "alice@example.test", "Wonder-1");
    server.mechanisms = kTestedMechanisms;
    ASSERT_EQ(server.Init("SMTPServer", "smtp", "mail.example.test", "", "mail.example.test",
                          db.get(), nullptr),
              kSaslOk);
    ASSERT_EQ(client.Init("smtp", "127.0.0.1", 25, nullptr), kSaslOk) << client.setupCode;
  }

  // One AUTH exchange as SMTP carries it: the client's first step is the initial
  // response, then each server challenge gets the client's answer. Answers the server
  // session's last result and the last client result.
  std::pair<int32_t, int32_t> Exchange(int32_t mechanism, const char* user,
                                       const char* password, std::string* authenticated) {
    std::unique_ptr<CSaslClientMechanism> session =
        StartSession(client, mechanism, user, password);
    std::unique_ptr<CSaslMechanism> serverSession =
        server.CreateMechanism(SaslMechanismName(mechanism));
    if (session == nullptr || serverSession == nullptr) return {kSaslError, kSaslError};
    CStr response;
    // After Start the step count is 0, so this Step runs FirstStep and yields the initial
    // response, which may be empty.
    int32_t clientResult = session->Step(nullptr, response);
    if (clientResult != kSaslOk && clientResult != kSaslContinue) {
      return {kSaslError, clientResult};
    }
    CStr challenge;
    // An empty response is passed as null, meaning the client sent none, so that a mechanism in
    // which the server speaks first issues its challenge.
    int32_t serverResult =
        serverSession->Step(response.IsNotEmpty() ? &response : nullptr, challenge);
    for (int round = 0; serverResult == kSaslContinue && round < 5; round++) {
      // Step appends, so both strings are emptied before reuse; otherwise an old answer would be
      // sent again in front of the new one.
      response.Empty();
      clientResult = session->Step(&challenge, response);
      if (clientResult != kSaslOk && clientResult != kSaslContinue) {
        return {kSaslError, clientResult};
      }
      challenge.Empty();
      serverResult = serverSession->Step(&response, challenge);
    }
    // DIGEST-MD5 ends with the server's proof, which the client checks.
    if (serverResult == kSaslOk && challenge.IsNotEmpty()) {
      response.Empty();
      // The server has already accepted at this point, so only this client result shows whether
      // its proof was right.
      clientResult = session->Step(&challenge, response);
    }
    if (authenticated != nullptr) *authenticated = serverSession->userName.GetTextOrEmpty();
    // The server's result comes first; callers rely on this order.
    return {serverResult, clientResult};
  }

  // Members are destroyed in reverse order, so the client goes first, then the server, and the
  // current folder last.
  ScopedCurrentFolder current{folder.Path()};
  CSaslServer server;
  CSaslClient client;
};

TEST_F(SaslClientTest, EachMechanismLogsInToTheServerAuthenticator) {
  for (int32_t mechanism : {kSaslMechanismPlain, kSaslMechanismLogin, kSaslMechanismCramMd5,
                            kSaslMechanismDigestMd5}) {
    std::string user;
    const auto [serverResult, clientResult] = Exchange(mechanism, "alice", "Wonder-1", &user);
    EXPECT_EQ(serverResult, kSaslOk) << SaslMechanismName(mechanism);
    EXPECT_EQ(clientResult, kSaslOk) << SaslMechanismName(mechanism);
    EXPECT_EQ(user, "alice") << SaslMechanismName(mechanism);
    // The password differs only in the case of its first letter. The expected code is the general
    // kSaslError for every mechanism, not kSaslIncorrectPassword.
    EXPECT_EQ(Exchange(mechanism, "alice", "wonder-1", nullptr).first, kSaslError)
        << SaslMechanismName(mechanism) << ": a wrong password fails";
  }
}

TEST_F(SaslClientTest, PlainCarriesTheIdentityThatActsAsTheUser) {
  // The message is the identity to act as, NUL, the identity whose password is given, NUL, the
  // password: 5 + 1 + 5 + 1 + 8 = 20 bytes. Without a separate authentication identity, the user
  // name fills both places.
  const struct {
    const char* authenticationId;
    std::string expected;
  } cases[] = {{"admin", std::string("alice\0admin\0Wonder-1", 20)},
               {"", std::string("alice\0alice\0Wonder-1", 20)}};
  for (const auto& c : cases) {
    auto session =
        StartSession(client, kSaslMechanismPlain, "alice", "Wonder-1", c.authenticationId);
    CStr response;
    // PLAIN is complete after one message, so the client reports kSaslOk here and not
    // kSaslContinue.
    ASSERT_EQ(session->FirstStep(response), kSaslOk);
    // The length is needed because the response contains NULs, at which a plain C string would
    // end.
    EXPECT_EQ(std::string(response.GetTextOrEmpty(), static_cast<size_t>(response.GetLength())),
              c.expected)
        << c.authenticationId;
    EXPECT_STREQ(session->GetName(), "PLAIN");
  }
}

TEST_F(SaslClientTest, FaultsOfSetUpAndSteps) {
  CSaslClient unset;
  EXPECT_EQ(unset.Init("smtp", "", 25, nullptr), kSaslBadParameter);
  EXPECT_EQ(unset.Init(nullptr, "127.0.0.1", 25, nullptr), kSaslBadParameter);
  // The first call did pass a valid service, "smtp", yet it must not be kept, because the address
  // was refused.
  EXPECT_STREQ(unset.service.GetTextOrEmpty(), "") << "nothing stored";
  EXPECT_FALSE(unset.HasLibrary());
  // Creating a session succeeds even without the library; the failure appears only at Start.
  std::unique_ptr<CSaslClientMechanism> unbound = unset.CreateMechanismClient("PLAIN");
  EXPECT_EQ(unbound->Start("mail.example.test", "127.0.0.1", 25), kSaslError)
      << "a client that was never set up opens no session";
  CStr out;
  // Start has set the step count to 0, so this goes to FirstStep, which finds no connection and
  // fails.
  EXPECT_EQ(unbound->Step(nullptr, out), kSaslError);

  auto combined = StartSession(client, kSaslMechanismPlain | kSaslMechanismCramMd5, "alice",
                               "Wonder-1");
  // Two bits in the mask name no single mechanism, so FirstStep stops at the null name before it
  // calls the library.
  EXPECT_EQ(combined->GetName(), nullptr);
  EXPECT_EQ(combined->Step(nullptr, out), kSaslError) << "a mask of two names no mechanism";
  EXPECT_EQ(out.GetLength(), 0);

  // MakeSecret gives null for an empty password, so there is no secret to build a response from.
  auto noPassword = StartSession(client, kSaslMechanismPlain, "alice", "");
  EXPECT_EQ(noPassword->Step(nullptr, out), kSaslError);
  EXPECT_EQ(out.GetLength(), 0);

  auto twice = StartSession(client, kSaslMechanismPlain, "alice", "Wonder-1");
  ASSERT_EQ(twice->FirstStep(out), kSaslOk);
  // The first call raised the step count to 1, and FirstStep refuses any count above 0.
  EXPECT_EQ(twice->FirstStep(out), kSaslError) << "the exchange has begun";
}

// Real SMTP AUTH against aiosmtpd: the AUTH line with the initial response when the
// mechanism has one, then each 334 challenge answered in base64.
int32_t SmtpAuth(CSaslClient& client, int port, int32_t mechanism, const char* user,
                 const char* password, std::string* lastReply) {
  SmtpTalk talk;
  EXPECT_EQ(SmtpReplyCode(talk.Connect(port)), 220);
  EXPECT_EQ(SmtpReplyCode(talk.Command("EHLO client.example.test")), 250);
  auto session = StartSession(client, mechanism, user, password);
  CStr response;
  int32_t result = session->Step(nullptr, response);
  if (result != kSaslOk && result != kSaslContinue) return result;
  std::string line = std::string("AUTH ") + session->GetName();
  // Without an initial response the AUTH line ends at the mechanism name, and the server opens
  // with a 334 challenge.
  if (response.IsNotEmpty()) {
    response.Base64Encode(false);
    line += " " + std::string(response.GetTextOrEmpty());
  }
  std::string reply = talk.Command(line);
  for (int round = 0; SmtpReplyCode(reply) == 334 && round < 5; round++) {
    // Takes the text between "334 " and the line end. For "334 VXNlcm5hbWU6" the '\r' is at
    // position 16, so 12 characters from position 4 are decoded, giving "Username:".
    CStr challenge(reply.substr(4, reply.find('\r') - 4).c_str());
    challenge.Base64Decode(nullptr);
    response.Empty();
    result = session->Step(&challenge, response);
    if (result != kSaslOk && result != kSaslContinue) return result;
    response.Base64Encode(false);
    reply = talk.Command(response.GetTextOrEmpty());
  }
  *lastReply = reply;
  return SmtpReplyCode(reply) == 235 ? kSaslOk : kSaslError;
}

TEST_F(SaslClientTest, PlainAndLoginToAiosmtpd) {
  AiosmtpdAuthPeer peer;
  // The password contains a blank, which survives the SMTP line because the responses travel in
  // base64.
  ASSERT_TRUE(peer.Start("carol", "Smtp-Pass 9")) << peer.Failure();
  for (int32_t mechanism : {kSaslMechanismPlain, kSaslMechanismLogin}) {
    std::string reply;
    EXPECT_EQ(SmtpAuth(client, peer.Port(), mechanism, "carol", "Smtp-Pass 9", &reply), kSaslOk)
        << SaslMechanismName(mechanism) << ": " << reply;
    EXPECT_EQ(SmtpAuth(client, peer.Port(), mechanism, "carol", "Smtp-Pass 8", &reply), kSaslError)
        << SaslMechanismName(mechanism);
    // SmtpAuth also returns kSaslError when the client side fails, and then leaves the reply
    // untouched. The 535 proves that the server itself refused the password, since the reply still
    // held the successful login's answer before this call.
    EXPECT_EQ(SmtpReplyCode(reply), 535) << reply;
  }
}

}  // namespace
