// The SMTP server against real clients on loopback: swaks for plain sessions, STARTTLS
// and the implicit-TLS port, and openssl s_client for both TLS forms.
#include "mailserver/smtp/smtp_server.h"

#include <gtest/gtest.h>

#include <string>

#include "mailserver/smtp/testing/smtp_server_fixture.h"

namespace {

class SMTPServerPeersTest : public SMTPServerTest {
 protected:
  std::string Swaks(const std::vector<std::string>& options, int* code) {
    std::vector<std::string> arguments = {"swaks", "--server", "127.0.0.1", "--to",
                                          "someone@example.test", "--from", "me@example.org",
                                          "--helo", "client.example", "--timeout", "10"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    return RunProgram(arguments, "", code);
  }
};

TEST_F(SMTPServerPeersTest, SwaksPlainSession) {
  ASSERT_NO_FATAL_FAILURE(Start("sslportenable=no\n"));
  int code = -1;
  const std::string transcript = Swaks({"--port", std::to_string(port), "--quit-after", "HELO"}, &code);
  EXPECT_EQ(code, 0) << transcript;
  EXPECT_NE(transcript.find("<-  220 "), std::string::npos) << transcript;
  EXPECT_NE(transcript.find(" ESMTP server ready "), std::string::npos) << transcript;
  EXPECT_NE(transcript.find(" -> EHLO client.example\n<-  250-example.test\n<-  250-HELP\n"
                            "<-  250 SIZE 26214400\n"),
            std::string::npos)
      << transcript;
  EXPECT_NE(transcript.find("<-  221 ESMTP server closing connection"), std::string::npos)
      << transcript;

  // Without stores to keep it in, the message is refused with a temporary failure.
  const std::string refused = Swaks({"--port", std::to_string(port)}, &code);
  EXPECT_NE(refused.find("<** 452 Requested action not taken: insufficient system storage"),
            std::string::npos)
      << refused;
  EXPECT_NE(code, 0);
}

TEST_F(SMTPServerPeersTest, SwaksStartTLSAndImplicitTLS) {
  ASSERT_NO_FATAL_FAILURE(Start("sslportenable=yes\n"));
  int code = -1;
  const std::string upgraded =
      Swaks({"--port", std::to_string(port), "--tls", "--quit-after", "HELO"}, &code);
  EXPECT_EQ(code, 0) << upgraded;
  EXPECT_NE(upgraded.find("<-  250 STARTTLS"), std::string::npos) << upgraded;
  EXPECT_NE(upgraded.find(" -> STARTTLS\n<-  220 Begin TLS\n"), std::string::npos) << upgraded;
  // Under TLS the extensions are listed again, without STARTTLS.
  EXPECT_NE(upgraded.find(" ~> EHLO client.example\n<~  250-example.test\n<~  250-HELP\n"
                          "<~  250 SIZE 26214400\n"),
            std::string::npos)
      << upgraded;
  EXPECT_NE(upgraded.find("<~  221 ESMTP server closing connection"), std::string::npos)
      << upgraded;

  const std::string implicit =
      Swaks({"--port", std::to_string(sslPort), "--tlsc", "--quit-after", "HELO"}, &code);
  EXPECT_EQ(code, 0) << implicit;
  EXPECT_NE(implicit.find("<~  220 "), std::string::npos) << implicit;
  EXPECT_NE(implicit.find("<~  250 SIZE 26214400"), std::string::npos) << implicit;
}

TEST_F(SMTPServerPeersTest, OpenSSLClientOnBothTLSForms) {
  ASSERT_NO_FATAL_FAILURE(Start("sslportenable=yes\n"));
  const struct {
    const char* name;
    std::vector<std::string> options;
    int port;
  } cases[] = {
      {"STARTTLS", {"-starttls", "smtp"}, port},
      {"implicit TLS", {}, sslPort},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> arguments = {"openssl", "s_client", "-connect",
                                          "127.0.0.1:" + std::to_string(c.port), "-crlf",
                                          "-ign_eof"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    int code = -1;
    // One command: s_client hands on its input as it reads it, and this server reads
    // the commands of a client that does not wait for each reply as one line.
    const std::string output = RunProgram(arguments, "QUIT\n", &code);
    EXPECT_EQ(code, 0) << output;
    EXPECT_NE(output.find("Server certificate"), std::string::npos) << output;
    EXPECT_NE(output.find("221 ESMTP server closing connection"), std::string::npos) << output;
  }
}

}  // namespace
