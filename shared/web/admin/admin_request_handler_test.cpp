// Tests of the admin endpoint's request handling: how the action is read, the loopback
// rule without a password, the Digest and HTTP/1.0 password paths (challenge use,
// replay, no plain password), the result-code table, compression and what is logged.
#include "shared/web/admin/admin_request_handler.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "shared/app/components/service_result_codes.h"
#include "shared/base/ciphers/rsa_pair_cipher.h"
#include "shared/base/ciphers/testing/scoped_cipher_data_folder.h"
#include "shared/base/compression/compressed_str.h"
#include "shared/base/strings/url_encode.h"
#include "shared/base/time/cached_clock.h"
#include "shared/net/multiplexer/send_buffer.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/storage/logs/log_file.h"
#include "shared/web/admin/admin_action_handler.h"
#include "shared/web/admin/service_reply.h"
#include "shared/web/http/http_request.h"

namespace {

// Records every action and answers with a preset result and text.
class RecordingHandler : public CAdminActionHandler {
 public:
  int32_t HandleAdminAction(const char* action, int32_t authenticated, CHTTPRequest* request,
                            CServiceReply& reply) override {
    actions.push_back(action);
    EXPECT_EQ(authenticated, 1);
    EXPECT_NE(request, nullptr);
    reply.text.Append(replyText.c_str());
    if (deferred != nullptr) reply.SetDeferred(std::move(deferred));
    return result;
  }
  std::vector<std::string> actions;
  std::unique_ptr<CDeferredServiceReply> deferred;
  int32_t result = kServiceResultSuccess;
  std::string replyText = "<STATUS>RUNNING</STATUS>";
};

// A reply that the test completes, with a preset result and text.
class TestDeferredReply : public CDeferredServiceReply {
 public:
  TestDeferredReply(bool* doneFlag, int32_t code, std::string body) : done(doneFlag), result(code), text(std::move(body)) {}
  bool IsDone() override { return *done; }
  int32_t Finish(CStr& out) override {
    out.Append(text.c_str());
    return result;
  }

 private:
  bool* done;
  int32_t result;
  std::string text;
};

// Keeps every formatted line in memory.
class CapturingLog : public CLogFile {
 public:
  explicit CapturingLog(const std::string& path) : CLogFile(path.c_str(), true, false, false) {
    level = kLogLevelDebug;
  }
  void Write(int32_t, int32_t, const char* text) override { lines += std::string(text) + "\n"; }
  void PrintfV(int32_t, int32_t, const char* format, va_list arguments) override {
    CStr text;
    text.FormatV(format, arguments);
    lines += std::string(text.GetTextOrEmpty()) + "\n";
  }
  std::string lines;
};

class AdminRequestHandlerTest : public ::testing::Test {
 protected:
  // Runs one request; the answer's status, the challenge flag and the response text.
  int32_t Run(const std::string& target, const char* peer = "127.0.0.1", int minor = 1,
              int32_t httpAuthenticated = 0, const std::string& extraHead = "") {
    std::string raw = "GET " + target + " HTTP/1." + std::to_string(minor) + "\r\n" + extraHead +
                      "Host: 127.0.0.1:8090\r\n\r\n";
    text.SetBytes(static_cast<int32_t>(raw.size()), raw.data());
    request.Load(0, peer, static_cast<int32_t>(raw.size()), &text, nullptr);
    response.Reset();
    challenge = -1;
    return endpoint.HandleRequest(httpAuthenticated, request, response, &challenge);
  }

  std::string Response() const {
    return std::string(response.GetTextOrEmpty(), static_cast<size_t>(response.GetLength()));
  }
  std::string Body() const {
    const std::string all = Response();
    const size_t end = all.find("\r\n\r\n");
    return end == std::string::npos ? "" : all.substr(end + 4);
  }

  // The password parameter an HTTP/1.0 admin tool sends: plain encrypted with the
  // installation's public key, URL-encoded.
  static std::string Encrypted(const std::string& plain) {
    CRsaPairCipher cipher;
    int32_t length = 0;
    char* data = nullptr;
    EXPECT_EQ(cipher.Encrypt(static_cast<int32_t>(plain.size()), plain.data(), &length, &data,
                             nullptr),
              kCipherDone);
    CStr encoded(&data);
    encoded.UrlEncode();
    return encoded.GetTextOrEmpty();
  }

  std::string Challenge() {
    EXPECT_EQ(Run("/service?action=GETENCRYPT", "127.0.0.1", 0), 200);
    EXPECT_NE(Response().find("HTTP/1.0 200"), std::string::npos);
    return Body();
  }

  ScopedTestFolder folder;
  ScopedCipherDataFolder keys;
  RecordingHandler handler;
  CapturingLog log{folder.Join("admin")};
  CAdminRequestHandler endpoint{&handler};
  CStr text;
  CHTTPRequest request;
  CSendBuffer response{1024};
  int32_t challenge = -1;

  void SetUp() override { endpoint.SetLog(&log); }
};

TEST_F(AdminRequestHandlerTest, ActionFromQueryOrPathCutAndBounded) {
  EXPECT_EQ(Run("/service?action=GETSTATUS"), 200);
  EXPECT_EQ(Run("/ACTION=GETSTATUS&x=1"), 200);
  EXPECT_EQ(Run("/service?Action=get%0D%0Astatus"), 200);  // cut at the line break
  EXPECT_EQ(Run("/service?action=" + std::string(300, 'A')), 200);
  ASSERT_EQ(handler.actions.size(), 4U);
  EXPECT_EQ(handler.actions[0], "GETSTATUS");
  EXPECT_EQ(handler.actions[1], "GETSTATUS");
  EXPECT_EQ(handler.actions[2], "get");
  EXPECT_EQ(handler.actions[3], std::string(256, 'A'));

  EXPECT_EQ(Run("/service?other=1"), 400);
  EXPECT_EQ(Body(), kAdminActionMissing);
  EXPECT_EQ(handler.actions.size(), 4U);
}

TEST_F(AdminRequestHandlerTest, WithoutPasswordOnlyLoopbackPeersAreServed) {
  for (const char* peer : {"127.0.0.1", "127.1.2.3", "::1", "::ffff:127.0.0.1"}) {
    EXPECT_EQ(Run("/service?action=GETSTATUS", peer, 1), 200) << peer;
  }
  EXPECT_NE(Response().find("<STATUS>RUNNING</STATUS>"), std::string::npos);
  const size_t served = handler.actions.size();
  for (const char* peer : {"10.0.0.1", "127.0.0.1.5", "1127.0.0.1", "::ffff:10.0.0.1", "", "::2"}) {
    EXPECT_EQ(Run("/service?action=STOP", peer, 1), 403) << peer;
  }
  EXPECT_EQ(handler.actions.size(), served);
  EXPECT_NE(log.lines.find("Refused admin request from 10.0.0.1"), std::string::npos);
}

// What a browser says of a request's source: a page of another site, or a DNS name
// rebound to this machine, gets 403 whatever it asks for; curl-like clients send none of
// these headers.
TEST_F(AdminRequestHandlerTest, BrowserRequestsFromOtherSitesAreRefused) {
  struct Case {
    std::string head;
    bool password;
    int32_t status;
  };
  const Case cases[] = {
      {"Host: evil.example\r\nOrigin: http://evil.example\r\n", false, 403},
      {"Host: evil.example\r\n", false, 403},
      {"Host: evil.example:8090\r\n", false, 403},
      {"Host: evil.example\r\n", true, 200},  // a password guards it
      {"Origin: http://evil.example\r\n", true, 403},
      {"Origin: null\r\n", true, 403},
      {"Origin: http://localhost.evil.example\r\n", false, 403},
      {"Sec-Fetch-Site: cross-site\r\n", true, 403},
      {"Sec-Fetch-Site: same-site\r\n", false, 403},
      {"Host: localhost\r\n", false, 200},
      {"Host: LocalHost:8090\r\n", false, 200},
      {"Host: [::1]:8090\r\n", false, 200},
      {"Host: 127.0.0.1\r\nOrigin: http://127.0.0.1:8090\r\n", false, 200},
      {"Origin: https://localhost:8090\r\nSec-Fetch-Site: same-origin\r\n", false, 200},
      {"Sec-Fetch-Site: none\r\n", false, 200},
  };
  for (const Case& c : cases) {
    endpoint.SetPassword(c.password ? "s3cret" : "");
    // An authenticated HTTP/1.1 request: only the source decides.
    const std::string raw = "POST /service?action=SETCONFIG HTTP/1.1\r\n" + c.head + "\r\n";
    text.SetBytes(static_cast<int32_t>(raw.size()), raw.data());
    request.Load(0, "127.0.0.1", static_cast<int32_t>(raw.size()), &text, nullptr);
    response.Reset();
    EXPECT_EQ(endpoint.HandleRequest(1, request, response, &challenge), c.status) << c.head;
  }
  EXPECT_EQ(handler.actions.size(), 7U);
  EXPECT_NE(log.lines.find("Refused admin request from 127.0.0.1: request from a foreign web page"),
            std::string::npos);
  EXPECT_EQ(Run("/service?action=GETENCRYPT", "127.0.0.1", 0, 0, "Origin: http://x.example\r\n"),
            403);
}

TEST_F(AdminRequestHandlerTest, DigestPathAsksForChallengeUntilTheServerVouches) {
  endpoint.SetPassword("s3cret");
  EXPECT_EQ(Run("/service?action=GETSTATUS", "10.0.0.1", 1, 0), 501);
  EXPECT_EQ(challenge, 1);
  EXPECT_EQ(Response(), "");
  EXPECT_TRUE(handler.actions.empty());
  EXPECT_EQ(Run("/service?action=GETSTATUS", "10.0.0.1", 1, 1), 200);
  EXPECT_EQ(challenge, 0);
  EXPECT_EQ(handler.actions.size(), 1U);
}

TEST_F(AdminRequestHandlerTest, IsDigestLoginNeedsADigestHeaderAndNoSessionVariable) {
  struct Case {
    std::string target;
    std::string head;
    bool session;
    bool login;
  };
  const std::string digest = "Authorization: Digest username=\"Administrator\"\r\n";
  const Case cases[] = {
      {"/service?action=X", digest, true, true},
      {"/service?action=X", digest, false, false},
      {"/service?action=X", "", true, false},
      {"/service?action=X", "Authorization: Basic QTpC\r\n", true, false},
      {"/service?action=X&sid=abc", digest, true, false},
      {"/service?action=X&secureid=abc", digest, true, false},
  };
  for (const Case& c : cases) {
    Run(c.target, "127.0.0.1", 1, 0, c.head);
    EXPECT_EQ(CAdminRequestHandler::IsDigestLogin(c.session, request), c.login) << c.target << c.head;
  }
}

TEST_F(AdminRequestHandlerTest, HttpOnePasswordSchemeIsSingleUseAndNeverPlain) {
  endpoint.SetPassword("s3cret");
  const std::string target = "/service?action=GETSTATUS&password=";

  EXPECT_EQ(Run("/service?action=GETSTATUS", "10.0.0.1", 0), 401);
  EXPECT_EQ(Body(), kAdminMissingPassword);
  // The plain password in the URL is no credential.
  EXPECT_EQ(Run(target + "s3cret", "10.0.0.1", 0), 401);
  EXPECT_EQ(Body(), kAdminPasswordIncorrect);
  // Before any GETENCRYPT nothing is outstanding.
  EXPECT_EQ(Run(target + Encrypted("s3cret"), "10.0.0.1", 0), 401);
  EXPECT_EQ(Body(), kAdminHashTokenIncorrect);

  const std::string token = Challenge();
  EXPECT_EQ(token.size(), 32U);
  EXPECT_EQ(Run(target + Encrypted("wrong!" + token), "10.0.0.1", 0), 401);
  EXPECT_EQ(Body(), kAdminPasswordIncorrect);
  EXPECT_EQ(Run(target + Encrypted("s3cret" + token + "x"), "10.0.0.1", 0), 401);
  EXPECT_EQ(Body(), kAdminHashTokenIncorrect);

  // The wrong token used the challenge up: a fresh one, one success, then no replay.
  const std::string fresh = Challenge();
  EXPECT_NE(fresh, token);
  const std::string parameter = Encrypted("s3cret" + fresh);
  EXPECT_EQ(Run(target + parameter, "10.0.0.1", 0), 200);
  EXPECT_EQ(handler.actions.size(), 1U);
  EXPECT_EQ(Run(target + parameter, "10.0.0.1", 0), 401);
  EXPECT_EQ(Body(), kAdminHashTokenIncorrect);
  EXPECT_EQ(handler.actions.size(), 1U);
  // The form variable serves as well.
  const std::string posted = Encrypted("s3cret" + Challenge());
  std::string raw = "POST /service?action=GETSTATUS HTTP/1.0\r\nContent-Length: " +
                    std::to_string(9 + posted.size()) + "\r\n\r\n";
  const int32_t head = static_cast<int32_t>(raw.size());
  raw += "password=" + posted;
  text.SetBytes(static_cast<int32_t>(raw.size()), raw.data());
  request.Load(0, "10.0.0.1", head, &text, nullptr);
  response.Reset();
  EXPECT_EQ(endpoint.HandleRequest(0, request, response, &challenge), 200);

  EXPECT_EQ(log.lines.find("s3cret"), std::string::npos);
  EXPECT_EQ(log.lines.find(parameter.substr(0, 40)), std::string::npos);
}

// Ten failed logins from one peer within ten minutes block that peer, and only it; each
// failure is logged with the peer and the user, never the password sent.
TEST_F(AdminRequestHandlerTest, GuessingPeersAreLoggedAndBlocked) {
  endpoint.SetPassword("s3cret");
  const std::string target = "/service?action=GETSTATUS&password=";
  for (int attempt = 0; attempt < 9; attempt++) {
    EXPECT_EQ(Run(target + Encrypted("guess" + std::to_string(attempt)), "10.0.0.7", 0), 401);
  }
  endpoint.OnLoginFailed(request, "Admin\r\nforged line");  // a Digest failure counts alike
  EXPECT_NE(log.lines.find("10.0.0.7 blocked for 10 minutes after 10 failed admin logins"),
            std::string::npos);
  EXPECT_NE(log.lines.find("Failed admin login from 10.0.0.7 as 'Administrator'"),
            std::string::npos);
  EXPECT_NE(log.lines.find("as 'Admin'"), std::string::npos);
  EXPECT_EQ(log.lines.find("forged line"), std::string::npos);
  EXPECT_EQ(log.lines.find("guess"), std::string::npos);

  // Blocked: even the right password gets 429; another peer is still served.
  EXPECT_EQ(Run(target + Encrypted("s3cret" + Challenge()), "10.0.0.7", 0), 429);
  EXPECT_EQ(Body(), kAdminTooManyFailures);
  EXPECT_EQ(Run("/service?action=GETSTATUS", "10.0.0.7", 1, 1), 429);
  EXPECT_EQ(Run(target + Encrypted("s3cret" + Challenge()), "10.0.0.8", 0), 200);

  CAdminLoginGuard guard;
  for (int index = 0; index < 9; index++) EXPECT_FALSE(guard.RecordFailure("p", 1000 + index * 10));
  // The first failure has left the window: still nine within ten minutes.
  EXPECT_FALSE(guard.RecordFailure("p", 1600));
  EXPECT_TRUE(guard.RecordFailure("p", 1605));
  EXPECT_TRUE(guard.IsBlocked("p", 1605 + 600));
  EXPECT_FALSE(guard.IsBlocked("p", 1605 + 601));
}

// The guard of the admin endpoint and the web interface's login forms: a guesser's count
// outlasts any number of other peers failing. While the table is full of counting peers,
// a peer it does not hold is let try (its password is judged), and its failure, which
// cannot be counted, blocks it, except on loopback, the administrator's own machine.
// Room comes back as their window passes.
TEST(AdminLoginGuardTable, AGuessersCountOutlastsOtherPeersAndAFailureBeyondAFullTableBlocks) {
  CAdminLoginGuard guard;
  for (int index = 0; index < CAdminLoginGuard::kMaxFailures - 1; index++) {
    EXPECT_FALSE(guard.RecordFailure("10.0.0.7", 1000));
  }
  for (size_t other = 1; other < CAdminLoginGuard::kMaxTrackedPeers; other++) {
    const std::string peer = "10.1." + std::to_string(other / 256) + "." + std::to_string(other % 256);
    ASSERT_FALSE(guard.RecordFailure(peer.c_str(), 1100));
  }
  EXPECT_FALSE(guard.IsBlocked("192.0.2.1", 1101));
  EXPECT_TRUE(guard.RecordFailure("192.0.2.1", 1101));
  EXPECT_TRUE(guard.IsBlocked("192.0.2.1", 1101));
  for (const char* loopback : {"127.0.0.1", "::1"}) {
    EXPECT_FALSE(guard.RecordFailure(loopback, 1101)) << loopback;
    EXPECT_FALSE(guard.IsBlocked(loopback, 1101)) << loopback;
  }
  EXPECT_FALSE(guard.IsBlocked("10.0.0.7", 1101));
  EXPECT_TRUE(guard.RecordFailure("10.0.0.7", 1101));  // its tenth
  EXPECT_TRUE(guard.IsBlocked("10.0.0.7", 1102));
  // The blocked guesser's count is done with: its place goes to a new peer.
  EXPECT_FALSE(guard.RecordFailure("192.0.2.2", 1102));
  EXPECT_FALSE(guard.IsBlocked("192.0.2.2", 1102));
  EXPECT_TRUE(guard.RecordFailure("192.0.2.3", 1102));
  EXPECT_FALSE(guard.RecordFailure("192.0.2.4", 1100 + CAdminLoginGuard::kWindowSeconds));
}

TEST_F(AdminRequestHandlerTest, ChallengeExpiresAfterItsLifetime) {
  CAdminPasswordChallenge challenges;
  const std::string first = challenges.Issue(1000).GetTextOrEmpty();
  EXPECT_EQ(std::string(challenges.Issue(1000 + kAdminChallengeLifetime).GetTextOrEmpty()), first);
  const std::string answer = "pw" + first;
  EXPECT_EQ(challenges.Check(answer.data(), static_cast<int32_t>(answer.size()), "pw", 2,
                             1001 + kAdminChallengeLifetime),
            kAdminChallengeBadToken);
  const std::string second = challenges.Issue(2000).GetTextOrEmpty();
  EXPECT_NE(second, first);
  const std::string good = "pw" + second;
  EXPECT_EQ(challenges.Check(good.data(), static_cast<int32_t>(good.size()), "pw", 2, 2001),
            kAdminChallengeOk);
  EXPECT_FALSE(challenges.IsOutstanding());
}

TEST_F(AdminRequestHandlerTest, ResultCodesBecomeStatuses) {
  struct Case {
    int32_t result;
    std::string text;
    int32_t status;
    std::string body;  // "page" for the error page, else exact
  };
  const Case cases[] = {
      {kServiceResultBadParameter, "", 400, "page"},
      {9, "", 204, ""},
      {kServiceResultFileNotFound, "", 404, "page"},
      {kServiceResultMethodNotFound, "", 501, kAdminMethodNotFound},
      {kServiceResultNotModified, "ignored", 304, ""},
      {kServiceResultNotAuthorized, "", 401, "page"},
      {kServiceResultInternal, "disk full", 500, "disk full"},
      {kServiceResultInternal, "", 500, "page"},
      {kServiceResultDisabled, "not sent", 500, "page"},
  };
  for (const Case& c : cases) {
    handler.result = c.result;
    handler.replyText = c.text;
    EXPECT_EQ(Run("/service?action=X"), c.status) << c.result;
    EXPECT_EQ(Response().rfind("HTTP/1.1 " + std::to_string(c.status), 0), 0U) << Response();
    EXPECT_NE(Response().find("Connection: close"), std::string::npos);
    EXPECT_EQ(response.closeAfterSend, 1);
    if (c.body == "page") {
      EXPECT_NE(Body().find(std::to_string(c.status)), std::string::npos) << c.result;
      EXPECT_EQ(Body().find("not sent"), std::string::npos);
    } else {
      EXPECT_EQ(Body(), c.body) << c.result;
    }
  }
}

// A deferred reply is written whole once its work is done: status, length and body from
// the result and text it gives then, on a connection that closes.
TEST_F(AdminRequestHandlerTest, DeferredReplyIsAnsweredWhenDoneWithItsResult) {
  struct Row {
    int32_t result;
    std::string text;
    std::string statusLine;
    std::string body;
  };
  const std::vector<Row> rows = {
      {kServiceResultSuccess, "<results total=\"2\"/>", "HTTP/1.1 200", "<results total=\"2\"/>"},
      {kServiceResultInternal, "none resent", "HTTP/1.1 500", "none resent"},
      {kServiceResultMethodNotFound, "", "HTTP/1.1 501", kAdminMethodNotFound},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.statusLine);
    bool done = false;
    handler.deferred = std::make_unique<TestDeferredReply>(&done, row.result, row.text);
    handler.replyText.clear();
    ASSERT_EQ(Run("/service?action=EXPORTQUERYLIST"), 200);
    EXPECT_EQ(response.GetLength(), 0);
    EXPECT_EQ(response.IsReady(), 0);
    done = true;
    ASSERT_EQ(response.IsReady(), 1);
    EXPECT_EQ(response.Fill(), 0);
    const std::string all = Response();
    EXPECT_EQ(all.rfind(row.statusLine, 0), 0U) << all;
    EXPECT_NE(all.find("Content-Length: " + std::to_string(row.body.size()) + "\r\n"), std::string::npos) << all;
    EXPECT_EQ(Body(), row.body);
    EXPECT_EQ(response.closeAfterSend, 1);
  }
}

TEST_F(AdminRequestHandlerTest, SuccessReplyCarriesLengthVersionAndOptionalCompression) {
  handler.replyText = std::string(kAdminXmlDeclaration) + "<STATUS>RUNNING</STATUS>";
  EXPECT_EQ(Run("/service?action=GETSTATUS", "127.0.0.1", 0), 200);
  EXPECT_EQ(Response().rfind("HTTP/1.0 200", 0), 0U);
  EXPECT_NE(Response().find("Content-Length: " + std::to_string(handler.replyText.size())),
            std::string::npos);
  EXPECT_EQ(Body(), handler.replyText);

  EXPECT_EQ(Run("/service?action=GETSTATUS&compress=TRUE"), 200);
  EXPECT_EQ(Body(), handler.replyText);  // the comparison is exact

  EXPECT_EQ(Run("/service?action=GETSTATUS&compress=true"), 200);
  CCompressedStr compressed;
  const std::string body = Body();
  compressed.SetBytes(static_cast<int32_t>(body.size()), body.data());
  EXPECT_TRUE(compressed.IsCompressed());
  EXPECT_EQ(compressed.Decompress(0, nullptr), kCompressOk);
  EXPECT_EQ(std::string(compressed.GetTextOrEmpty()), handler.replyText);
}

TEST_F(AdminRequestHandlerTest, CommandsAreLoggedOnlyAtDebugWithConfigKind) {
  EXPECT_EQ(Run("/service?action=GETSTATUS", "127.0.0.1", 1, 1), 200);
  EXPECT_NE(log.lines.find("Authenticated command (GETSTATUS) received from 127.0.0.1"),
            std::string::npos);
  EXPECT_EQ(Run("/service?action=PAUSE"), 200);
  EXPECT_NE(log.lines.find("Command (PAUSE) received from 127.0.0.1"), std::string::npos);
  log.lines.clear();
  log.level = kLogLevelFull;
  EXPECT_EQ(Run("/service?action=GETSTATUS"), 200);
  EXPECT_EQ(log.lines, "");
}

}  // namespace
