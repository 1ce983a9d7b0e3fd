// SMTP AUTH when the SASL library cannot be set up: the authenticator's own LOGIN,
// PLAIN and CRAM-MD5 log users of the user database in for swaks and gsasl, refuse
// wrong passwords and malformed answers, and three failures still block the client; its
// NTLM half answers gsasl's and python3-ntlm-auth's negotiate messages with a challenge
// they read, and refuses their authenticate messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mailserver/smtp/smtp_server.h"
#include "mailserver/smtp/testing/smtp_login_fixture.h"
#include "shared/net/ntlm/testing/python_ntlm_auth.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

// The start of the Python clients: a session with the server on the port of argv[1],
// greeted and past EHLO; ask(line) sends a line and answers the reply's last line.
constexpr char kSmtpSession[] =
    "import socket, sys\n"
    "s = socket.create_connection(('127.0.0.1', int(sys.argv[1])))\n"
    "f = s.makefile('rb')\n"
    "def ask(line):\n"
    "    s.sendall(line.encode() + b'\\r\\n')\n"
    "    while True:\n"
    "        reply = f.readline().decode()\n"
    "        if reply[3:4] != '-': return reply.strip()\n"
    "f.readline(); ask('EHLO client.example')\n";

class SMTPServerBuiltinAuthTest : public SMTPLoginTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(SMTPLoginTest::SetUp());
    Stop();
    ASSERT_NO_FATAL_FAILURE(
        Listen(server, "loglevel=Debug\nsecureauth=no\nauthmethods=PLAIN,LOGIN,NTLM,CRAM-MD5\n"));
    server.GetSasl().library.reset();  // as when the library cannot be set up
    loop.Start(&server);
  }

  std::string Swaks(const char* mechanism, const char* password, int* code) {
    return RunProgram({"swaks", "--server", "127.0.0.1", "--port", std::to_string(port), "--helo", "client.example",
                       "--timeout", "10", "--quit-after", "AUTH", "--auth", mechanism, "--auth-user", "alice",
                       "--auth-password", password},
                      "", code);
  }

  std::string Gsasl(const char* mechanism, const char* password, int* code) {
    return RunProgram({"gsasl", "--smtp", "--connect", "127.0.0.1:" + std::to_string(port), "--no-starttls",
                       "--mechanism", mechanism, "--authentication-id", "alice", "--password", password},
                      "", code);
  }
};

TEST_F(SMTPServerBuiltinAuthTest, SwaksAndGsaslLogInWithTheOwnMechanisms) {
  SMTPClient client;
  client.Connect(port);
  const std::string capabilities = client.Ask("EHLO client.example");
  EXPECT_NE(capabilities.find("AUTH PLAIN CRAM-MD5 LOGIN NTLM\r\n"), std::string::npos) << capabilities;
  for (const char* mechanism : {"LOGIN", "PLAIN", "CRAM-MD5"}) {
    // Each mechanism's two wrong passwords stay below the failed-login limit.
    ForgetFailedLogins();
    for (const bool right : {true, false}) {
      SCOPED_TRACE(std::string(mechanism) + (right ? " right" : " wrong"));
      const char* password = right ? "Wonder-1" : "Wonder-2";
      int code = -1;
      const std::string swaks = Swaks(mechanism, password, &code);
      EXPECT_EQ(code == 0, right) << swaks;
      EXPECT_EQ(swaks.find("235 Authentication successful") != std::string::npos, right) << swaks;
      const std::string gsasl = Gsasl(mechanism, password, &code);
      EXPECT_EQ(code == 0, right) << gsasl;
    }
  }
}

TEST_F(SMTPServerBuiltinAuthTest, MalformedAnswersAreRefused) {
  const struct {
    const char* name;
    std::vector<std::string> lines;
    std::vector<std::string> replies;  // the start of each reply
  } cases[] = {
      // An initial response is the user name: the password is asked at once.
      {"LOGIN with initial response", {"AUTH LOGIN " + Base64("alice"), Base64("Wonder-1")},
       {"334 " + Base64("Password:"), "235 "}},
      {"PLAIN with an empty password", {"AUTH PLAIN " + Base64(std::string("\0alice\0", 7))}, {"501 "}},
      {"CRAM-MD5 with an initial response", {"AUTH CRAM-MD5 " + Base64("alice")}, {"501 "}},
      {"CRAM-MD5 for an unknown user", {"AUTH CRAM-MD5", Base64("nobody 0123456789abcdef0123456789abcdef")},
       {"334 ", "501 "}},
      {"NTLM negotiate of 15 bytes", {"AUTH NTLM " + Base64(std::string("NTLMSSP\0\1\0\0\0\7\2\0", 15))}, {"501 "}},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.name);
    ForgetFailedLogins();  // each case is answered by its mechanism, not by the limit
    SMTPClient client;
    client.Connect(port);
    client.Ask("EHLO client.example");
    for (size_t index = 0; index < entry.lines.size(); index++) {
      const std::string reply = client.Ask(entry.lines[index]);
      EXPECT_EQ(reply.rfind(entry.replies[index], 0), 0U) << reply;
    }
  }
}

TEST_F(SMTPServerBuiltinAuthTest, CramMd5DigestIsComparedAsLowerCaseHex) {
  // The right digest in upper case is refused; with text behind it, accepted.
  constexpr char kScript[] =
      "import base64, hmac, hashlib\n"
      "for form in ('upper', 'tail'):\n"
      "    challenge = base64.b64decode(ask('AUTH CRAM-MD5')[4:])\n"
      "    digest = hmac.new(b'Wonder-1', challenge, hashlib.md5).hexdigest()\n"
      "    digest = digest.upper() if form == 'upper' else digest + ' more'\n"
      "    print(ask(base64.b64encode(('alice ' + digest).encode()).decode())[:3])\n";
  const std::string output = RunProgram({"/usr/bin/python3", "-c", std::string(kSmtpSession) + kScript, std::to_string(port)}, "");
  EXPECT_EQ(output, "501\n235\n");
}

TEST_F(SMTPServerBuiltinAuthTest, ThreeFailuresCloseAndBlockTheClient) {
  SMTPClient client;
  client.Connect(port);
  for (int attempt = 1; attempt <= 3; ++attempt) {
    SCOPED_TRACE(attempt);
    EXPECT_EQ(client.Ask("AUTH PLAIN " + Base64(std::string("\0alice\0Wrong-9", 14))), "501 Authentication rejected\r\n");
  }
  EXPECT_TRUE(client.Closed());
  EXPECT_EQ(server.GetBlockedSet().IsListed("127.0.0.1"), 1);
}

TEST_F(SMTPServerBuiltinAuthTest, NtlmClientsReadTheChallengeAndAreRefused) {
  // python3-ntlm-auth sends its negotiate message with the AUTH command; gsasl's NTLM
  // client (driven through its standard input and output, unbuffered) sends it after the server's
  // "334 NTLM supported". Both read the challenge and answer with an authenticate
  // message, which the own NTLM cannot complete a login with.
  constexpr char kScript[] =
      "import base64, functools, subprocess\n"
      "from ntlm_auth.ntlm import NtlmContext\n"
      "print = functools.partial(print, flush=True)\n"
      "def show(reply, answer):\n"
      "    challenge = base64.b64decode(reply[4:])\n"
      "    message = base64.b64decode(answer)\n"
      "    print(reply[:3], challenge[:12] == b'NTLMSSP\\0\\2\\0\\0\\0', message[:12] == b'NTLMSSP\\0\\3\\0\\0\\0')\n"
      "    print(ask(answer))\n"
      "context = NtlmContext('alice', 'Wonder-1', domain='EXAMPLE', ntlm_compatibility=3)\n"
      "reply = ask('AUTH NTLM ' + base64.b64encode(context.step()).decode())\n"
      "show(reply, base64.b64encode(context.step(base64.b64decode(reply[4:]))).decode())\n"
      "gsasl = subprocess.Popen(['stdbuf', '-o0', 'gsasl', '--client', '--mechanism', 'NTLM',\n"
      "                          '--authentication-id', 'alice', '--password', 'Wonder-1', '--realm', 'EXAMPLE'],\n"
      "                         stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,\n"
      "                         text=True)\n"
      "gsasl.stdout.readline()  # the mechanism's name\n"
      "negotiate = gsasl.stdout.readline().strip()\n"
      "print(ask('AUTH NTLM'))\n"
      "reply = ask(negotiate)\n"
      "gsasl.stdin.write(reply[4:] + '\\n'); gsasl.stdin.flush()\n"
      "show(reply, gsasl.stdout.readline().strip())\n"
      "gsasl.kill(); gsasl.wait()\n";
  ScopedTestFolder folder;
  const ProgramRun python = PythonNtlmAuth(folder).Run(std::string(kSmtpSession) + kScript, {std::to_string(port)});
  EXPECT_EQ(python.output,
            "334 True True\n501 Authentication rejected\n"
            "334 NTLM supported\n334 True True\n501 Authentication rejected\n")
      << python.errors;
}

}  // namespace
