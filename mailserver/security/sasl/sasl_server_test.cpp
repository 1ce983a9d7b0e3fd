// Tests of the SASL server authenticator against Cyrus SASL's own client library as the
// peer: PLAIN, LOGIN, CRAM-MD5 and DIGEST-MD5 with users of the user database and of the
// user table, a directory user, the advertised list, and a CRAM-MD5 response computed
// here (checked first on the example of RFC 2195).
#include "mailserver/security/sasl/sasl_server.h"

#include <gtest/gtest.h>
#include <sasl/sasl.h>

#include <cstring>
#include <memory>
#include <string>

#include "mailserver/security/sasl/sasl_mechanism.h"
#include "mailserver/security/testing/openssl_hmac_md5.h"
#include "shared/net/multiplexer/login_info.h"
#include "shared/net/multiplexer/sasl_names.h"
#include "shared/platform/testing/scoped_current_folder.h"
#include "shared/storage/logs/log_file.h"
#include "shared/users/testing/slapd_server.h"
#include "shared/users/testing/user_database_fixture.h"

namespace {

// Plays whole logins between the Cyrus client and CSaslServer, and also asks the server's methods
// directly. Exchange carries client responses into a session's Step and challenges back until the
// session no longer answers kSaslContinue. The fixture supplies alice with a clear password in the
// database, dirk with a directory marker in its place, and relay in the user table alone. Tests
// that need another mask, realm or log call Init again on the same server, which keeps its library
// connection. A refused login shows as kSaslError from a session, while the password methods give
// finer codes.
constexpr int32_t kLibraryMechanisms =
    kSaslMechanismPlain | kSaslMechanismCramMd5 | kSaslMechanismLogin | kSaslMechanismDigestMd5;

// The client's credentials, read by its callbacks.
struct ClientCredentials {
  std::string user;
  std::string password;
  // Null until the client asks for the password; ClientSecret allocates it with malloc and
  // Exchange frees it.
  sasl_secret_t* secret = nullptr;
};

// Serves both name questions, so the client logs in as the same user it asks to act for.
int ClientSimple(void* context, int id, const char** result, unsigned* length) {
  auto* credentials = static_cast<ClientCredentials*>(context);
  if (id != SASL_CB_USER && id != SASL_CB_AUTHNAME) return SASL_BADPARAM;
  *result = credentials->user.c_str();
  if (length != nullptr) *length = static_cast<unsigned>(credentials->user.size());
  return SASL_OK;
}

int ClientSecret(sasl_conn_t*, void* context, int id, sasl_secret_t** secret) {
  auto* credentials = static_cast<ClientCredentials*>(context);
  if (id != SASL_CB_PASS) return SASL_BADPARAM;
  // A repeated question replaces the earlier secret. On the first one the pointer is null, which
  // free accepts.
  free(credentials->secret);
  // The password bytes follow the length in one block. The extra byte is for the terminating zero,
  // which len leaves out: "Wonder-1" has len 8 and 9 bytes are copied.
  credentials->secret = static_cast<sasl_secret_t*>(
      malloc(sizeof(sasl_secret_t) + credentials->password.size() + 1));
  credentials->secret->len = credentials->password.size();
  memcpy(credentials->secret->data, credentials->password.c_str(),
         credentials->password.size() + 1);
  *secret = credentials->secret;
  return SASL_OK;
}

using Proc = int (*)();

// Runs one exchange: the library's client against a session of the authenticator.
// Answers the session's last result (kSaslOk, or a failure) and its user name.
int32_t Exchange(CSaslServer& server, const char* mechanism, const char* user,
                 const char* password, std::string* authenticated = nullptr) {
  // The library's client side is initialised once per process; the static keeps the result for the
  // later exchanges.
  static bool clientReady = sasl_client_init(nullptr) == SASL_OK;
  EXPECT_TRUE(clientReady);
  ClientCredentials credentials{user, password};
  // The client keeps pointers to this array and to credentials, so it has to be disposed of before
  // this function returns.
  sasl_callback_t callbacks[] = {
      {SASL_CB_USER, reinterpret_cast<Proc>(&ClientSimple), &credentials},
      {SASL_CB_AUTHNAME, reinterpret_cast<Proc>(&ClientSimple), &credentials},
      {SASL_CB_PASS, reinterpret_cast<Proc>(&ClientSecret), &credentials},
      {SASL_CB_LIST_END, nullptr, nullptr}};
  sasl_conn_t* client = nullptr;
  EXPECT_EQ(sasl_client_new("smtp", "mail.example.test", nullptr, nullptr, callbacks, 0, &client),
            SASL_OK);
  // Zeroed properties ask for no security layer and set no flag against plain-text mechanisms, so
  // the client agrees to PLAIN and LOGIN over this bare connection.
  sasl_security_properties_t properties = {};
  sasl_setprop(client, SASL_SEC_PROPS, &properties);

  std::unique_ptr<CSaslMechanism> session = server.CreateMechanism(mechanism);
  EXPECT_NE(session, nullptr) << mechanism;
  if (session == nullptr) return kSaslError;
  const char* out = nullptr;
  unsigned outLength = 0;
  const char* chosen = nullptr;
  int code = sasl_client_start(client, mechanism, nullptr, &out, &outLength, &chosen);
  EXPECT_TRUE(code == SASL_OK || code == SASL_CONTINUE) << sasl_errdetail(client);
  CStr input(static_cast<int32_t>(outLength), out);
  // A null out means that the client has nothing to say first. Step then gets null and has to
  // produce the opening challenge, as in CRAM-MD5, while PLAIN sends its credentials already here.
  const bool initial = out != nullptr;
  CStr challenge;
  int32_t result = session->Step(initial ? &input : nullptr, challenge);
  // The limit keeps a session that goes on asking from hanging the test: after five rounds
  // kSaslContinue is returned and fails the caller's expectation.
  for (int round = 0; result == kSaslContinue && round < 5; round++) {
    code = sasl_client_step(client, challenge.GetTextOrEmpty(),
                            static_cast<unsigned>(challenge.GetLength()), nullptr, &out,
                            &outLength);
    EXPECT_TRUE(code == SASL_OK || code == SASL_CONTINUE) << sasl_errdetail(client);
    CStr response(static_cast<int32_t>(outLength), out);
    // Emptied so that the last round's challenge cannot be taken for a new one.
    challenge.Empty();
    result = session->Step(&response, challenge);
  }
  if (authenticated != nullptr) *authenticated = session->userName.GetTextOrEmpty();
  sasl_dispose(&client);
  // Freed only after sasl_dispose, since the client may refer to the secret until then.
  free(credentials.secret);
  return result;
}

class SaslServerTest : public UserDatabaseFixture {
 protected:
  void SetUp() override {
    UserDatabaseFixture::SetUp();
    ASSERT_TRUE(current.IsChanged());
    MakeUser("alice", "alice@example.test", "Wonder-1");
    // The stored text has the form of a directory marker, for which GetPassword answers
    // kSaslIncorrectPassword instead of handing it out.
    auto dirk = MakeUser("dirk", "dirk@example.test", "$ldap$(k3Xp9Q)");
    dirk->SetFlags(dirk->GetFlags() | kUserLdap);
    dirk->SetModified(true);
    ASSERT_TRUE(db->SaveUserRecord(dirk.get(), false, false));
    auto table = std::make_unique<CSaslUserTable>();
    (*table)["relay"] = "Table-2";
    // Set before Init, which copies the mask into the library connection.
    server.mechanisms = kLibraryMechanisms;
    ASSERT_EQ(server.Init("SMTPServer", "smtp", "mail.example.test", "", "mail.example.test",
                          db.get(), nullptr),
              0);
    // Init answers 0 even when the library's set-up fails. Without this check the tests could run
    // on the built-in mechanisms unnoticed.
    EXPECT_EQ(server.setupCode, 0);
    server.SetUserTable(std::move(table));
  }

  ScopedCurrentFolder current{folder.Path()};
  // The test framework builds a new fixture object for each test, so a mask or realm set in one
  // does not reach the next.
  CSaslServer server;
};

// Crosses four mechanisms with five logins, twenty exchanges on one server. An unknown user and a
// wrong password must give the same result.
TEST_F(SaslServerTest, EachMechanismAgainstTheLibraryClient) {
  const char* mechanisms[] = {"PLAIN", "LOGIN", "CRAM-MD5", "DIGEST-MD5"};
  const struct {
    const char* user;
    const char* password;
    int32_t result;
  } cases[] = {
      {"alice", "Wonder-1", kSaslOk},    // a user of the database
      {"alice", "wonder-1", kSaslError}, // wrong password (case matters)
      {"nobody", "Wonder-1", kSaslError},
      {"relay", "Table-2", kSaslOk},     // only in the user table
      {"dirk", "$ldap$(k3Xp9Q)", kSaslError},  // a directory marker is never a password
  };
  for (const char* mechanism : mechanisms) {
    for (const auto& c : cases) {
      std::string user;
      EXPECT_EQ(Exchange(server, mechanism, c.user, c.password, &user), c.result)
          << mechanism << " " << c.user << "/" << c.password;
      // The name is compared only after a success; what a refused session leaves in userName is
      // not laid down here.
      if (c.result == kSaslOk) EXPECT_EQ(user, c.user) << mechanism;
    }
  }
}

TEST_F(SaslServerTest, ARealmDoesNotHideTheUsers) {
  // SetUp has already run Init without a realm, so this call goes through the branch that keeps
  // the connection and drops its cached session.
  ASSERT_EQ(server.Init("SMTPServer", "smtp", "mail.example.test", "example.test",
                        "mail.example.test", db.get(), nullptr),
            0);
  for (const char* mechanism : {"PLAIN", "CRAM-MD5", "DIGEST-MD5"}) {
    std::string user;
    EXPECT_EQ(Exchange(server, mechanism, "alice", "Wonder-1", &user), kSaslOk) << mechanism;
    EXPECT_EQ(Exchange(server, mechanism, "relay", "Table-2", &user), kSaslOk) << mechanism;
    // The refusal shows that the logins above succeed because of the password and not merely
    // because the name was found.
    EXPECT_EQ(Exchange(server, mechanism, "relay", "Table-3", &user), kSaslError) << mechanism;
  }
}

// PLAIN and LOGIN give the server the password as typed, and Authenticate can check that against
// the directory. The other two need the stored secret to compute a digest, and the record has only
// a marker.
TEST_F(SaslServerTest, DirectoryUserLogsInOnlyWithPlainTextMechanisms) {
  // Stops early when the test directory has no port, because the logins below would then fail for
  // a reason unrelated to the server.
  ASSERT_NE(SharedTestDirectory().Port(), 0) << SharedTestDirectory().Failure();
  db->SetLDAPImportSource(kSlapdBase, "127.0.0.1", SharedTestDirectory().Port(), kSlapdAdminDN,
                          kSlapdAdminPassword);
  std::unique_ptr<CUser> dirk;
  ASSERT_EQ(db->FindUser("dirk", dirk, true), 0);
  dirk->SetField("dn", kDirkDN);
  dirk->SetModified(true);
  ASSERT_TRUE(db->SaveUserRecord(dirk.get(), false, false));
  for (const char* mechanism : {"PLAIN", "LOGIN"}) {
    EXPECT_EQ(Exchange(server, mechanism, "dirk", "dirk-secret"), kSaslOk) << mechanism;
    EXPECT_EQ(Exchange(server, mechanism, "dirk", "anna-secret"), kSaslError) << mechanism;
  }
  for (const char* mechanism : {"CRAM-MD5", "DIGEST-MD5"}) {
    EXPECT_EQ(Exchange(server, mechanism, "dirk", "dirk-secret"), kSaslError)
        << mechanism << " needs a secret the directory never gives";
  }
}

TEST_F(SaslServerTest, TheLogGetsTheLibraryButNoSecrets) {
  {
    CLogFile log(folder.Join("authentication").c_str(), true, false, false);
    // At the debug level, messages that a lower level would hold back are searched for secrets
    // too.
    log.level = kLogLevelDebug;
    ASSERT_EQ(server.Init("SMTPServer", "smtp", "", "", "", db.get(), &log), 0);
    for (const char* mechanism : {"PLAIN", "LOGIN", "CRAM-MD5", "DIGEST-MD5"}) {
      // A wrong password, an unknown user and a successful table login take different paths, and
      // each path may write its own messages.
      Exchange(server, mechanism, "alice", "Wrong-Secret-9");
      Exchange(server, mechanism, "nobody", "Wrong-Secret-9");
      Exchange(server, mechanism, "relay", "Table-2");
    }
    // A known line proves that the log was written; an empty file would pass the search for
    // secrets without showing anything.
    server.Log(SASL_LOG_ERR, "library failure text");
    // The server keeps a plain pointer to the log, so it is detached before the log goes out of
    // scope at the end of the block.
    server.Init("SMTPServer", "smtp", "", "", "", db.get(), nullptr);
    log.Flush(true);
  }
  const std::string text = ReadTestFile(folder.Join("authentication.log"));
  EXPECT_NE(text.find("library failure text"), std::string::npos) << text;
  // Wonder-1 is not typed in these exchanges, but it is the password the server looks up for
  // alice. The last item is a message text and not a password.
  for (const char* secret : {"Wrong-Secret-9", "Table-2", "Wonder-1", "no secret in database"}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << text;
  }
}

TEST_F(SaslServerTest, PasswordQuestions) {
  CStr password;
  EXPECT_EQ(server.GetPassword("alice", password, false), 0);
  EXPECT_STREQ(password.GetTextOrEmpty(), "Wonder-1");
  // SetUserTable replaces the whole table, so relay has to be listed again beside the new entry
  // for alice.
  auto table = std::make_unique<CSaslUserTable>();
  (*table)["alice"] = "Other-3";
  (*table)["relay"] = "Table-2";
  server.SetUserTable(std::move(table));
  EXPECT_EQ(server.GetPassword("alice", password, true), 0) << "the table comes first";
  EXPECT_STREQ(password.GetTextOrEmpty(), "Other-3");
  EXPECT_EQ(server.CheckPassword("alice", "Other-3"), kSaslOk);
  EXPECT_EQ(server.CheckPassword("alice", "Wonder-1"), kSaslOk) << "the database decides then";
  EXPECT_EQ(server.GetPassword("relay", password, false), kSaslUserNotFound);
  EXPECT_EQ(server.GetPassword("dirk", password, false), kSaslIncorrectPassword)
      << "a directory user has no password to hand out";
  EXPECT_EQ(server.CheckPassword("relay", "Table-2"), kSaslOk);
  EXPECT_EQ(server.CheckPassword("relay", "Table-x"), kSaslUserNotFound)
      << "a wrong table password: the user database decides";
  // The same wrong password gives another code than for relay, because alice has a record in the
  // database for Authenticate to refuse.
  EXPECT_EQ(server.CheckPassword("alice", "Table-x"), kSaslIncorrectPassword);
  // An empty password skips the table comparison, so these two refusals come from the database.
  EXPECT_EQ(server.CheckPassword("dirk", ""), kSaslIncorrectPassword);
  EXPECT_EQ(server.CheckPassword("alice", ""), kSaslIncorrectPassword);
}

TEST_F(SaslServerTest, CramMd5ResponseComputedHereIsAccepted) {
  // RFC 2195's example checks the computation first.
  EXPECT_EQ(HmacMd5Hex("tanstaaftanstaaf", "<1896.697170952@postoffice.reston.mci.net>"),
            "b913a602c7eda7a495b4e6e7334d3890");
  // The second password goes the same way and must fail, which shows that the digest itself is
  // checked.
  for (const char* password : {"Wonder-1", "Wonder-2"}) {
    // The lower-case name shows that mechanism names are matched without regard to case.
    std::unique_ptr<CSaslMechanism> session = server.CreateMechanism("cram-md5");
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->GetMechanismBit(), kSaslMechanismCramMd5);
    CStr challenge;
    // In CRAM-MD5 the server speaks first, so the opening step has no input and must answer with a
    // challenge.
    ASSERT_EQ(session->Step(nullptr, challenge), kSaslContinue);
    const std::string text(challenge.GetTextOrEmpty(), challenge.GetLength());
    ASSERT_EQ(text.front(), '<') << text;
    // The response is the user name, one blank and the digest in hexadecimal, keyed with the
    // password over the whole challenge, angle brackets included.
    CStr response(("alice " + HmacMd5Hex(password, text)).c_str());
    CStr done;
    EXPECT_EQ(session->Step(&response, done),
              strcmp(password, "Wonder-1") == 0 ? kSaslOk : kSaslError);
  }
}

TEST_F(SaslServerTest, AdvertisedMechanisms) {
  const struct {
    int32_t mask;
    bool insecure;
    const char* line;
  } cases[] = {
      {kLibraryMechanisms, false, "250 AUTH PLAIN CRAM-MD5 LOGIN DIGEST-MD5"},
      {kLibraryMechanisms, true, "250 AUTH CRAM-MD5 DIGEST-MD5"},
      {kSaslMechanismPlain | kSaslMechanismLogin, true, "250 AUTH"},
      {0, false, "250 AUTH"},
      {kSaslMechanismLogin | kSaslMechanismKerberosV4, false, "250 AUTH LOGIN"},
  };
  for (const auto& c : cases) {
    server.mechanisms = c.mask;
    ASSERT_EQ(server.Init("SMTPServer", "smtp", "", "", "", db.get(), nullptr), 0);
    // FormatMechanisms appends, so the line starts with its keyword. With only PLAIN and LOGIN
    // enabled and insecure set, both are skipped and the blank from the prefix is trimmed again.
    // The Kerberos bit adds nothing, as the advertised order does not contain it.
    CStr line("250 AUTH");
    EXPECT_EQ(server.FormatMechanisms(&line, " ", " ", "", c.insecure), 0);
    EXPECT_STREQ(line.GetTextOrEmpty(), c.line) << c.mask;
  }
  CStr custom;
  server.mechanisms = kSaslMechanismPlain | kSaslMechanismCramMd5;
  ASSERT_EQ(server.Init("SMTPServer", "smtp", "", "", "", db.get(), nullptr), 0);
  EXPECT_EQ(server.FormatMechanisms(&custom, "[", ",", "]", false), 0);
  EXPECT_STREQ(custom.GetTextOrEmpty(), "[PLAIN,CRAM-MD5]");
  EXPECT_EQ(server.FormatMechanisms(nullptr, " ", " ", "", false), kSaslBadParameter);
}

TEST_F(SaslServerTest, SessionsOnlyForEnabledMechanismsAndWithADatabase) {
  server.mechanisms = kSaslMechanismLogin | kSaslMechanismKerberosV4;
  ASSERT_EQ(server.Init("SMTPServer", "smtp", "", "", "", db.get(), nullptr), 0);
  EXPECT_EQ(server.CreateMechanism("PLAIN"), nullptr) << "not in the mask";
  EXPECT_EQ(server.CreateMechanism("GSSAPI"), nullptr) << "no bit";
  EXPECT_EQ(server.CreateMechanism(nullptr), nullptr);
  // Its bit is in the mask, so a session is made although the library cannot run it; the failure
  // appears only at the first step.
  std::unique_ptr<CSaslMechanism> kerberos = server.CreateMechanism("KERBEROS_V4");
  ASSERT_NE(kerberos, nullptr);
  CStr out;
  EXPECT_EQ(kerberos->Step(nullptr, out), kSaslError) << "the library has no such mechanism";

  CSaslServer without;
  EXPECT_EQ(without.Init("SMTPServer", "smtp", "", "", "", nullptr, nullptr), kSaslBadParameter);
  // PLAIN is in the default mask, so the null result comes from the missing database alone.
  EXPECT_EQ(without.CreateMechanism("PLAIN"), nullptr);
  CSaslMechanism base;
  EXPECT_EQ(base.Step(nullptr, out), kSaslUninitialized);
  EXPECT_STREQ(base.GetName(), "Unknown");
}

}  // namespace
