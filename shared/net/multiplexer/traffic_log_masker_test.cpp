// Tests of CTrafficLogMasker: the credential lines of SMTP, POP3, IMAP and HTTP are
// masked in either direction, ordinary lines pass unchanged, and the result does not
// depend on how the bytes were split into pieces.
#include "shared/net/multiplexer/traffic_log_masker.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shared/base/strings/str.h"

namespace {

// Runs a table of recorded conversations through the masker and compares what comes out with the
// text that may be logged. One masker sees a whole conversation in order, because a line such as a
// base64 answer can only be recognised from the lines before it in both directions. MaskPieces
// feeds one exchange, in one or more pieces, and joins the outputs, so the tests can vary the
// cutting while the expected text stays the same. The last test works without the table and checks
// that Reset drops what the masker remembers.
constexpr int S = CTrafficLogMasker::kSent;
constexpr int R = CTrafficLogMasker::kReceived;

// One run of bytes in one direction, which may hold several lines. The expected text covers this
// exchange alone, so the masker may not hold output back until the next one.
struct Exchange {
  int direction;
  std::string bytes;
  std::string logged;
};

// The order of the exchanges is part of the case: in SmtpAuthLogin "Ym9i" is masked only because
// AUTH LOGIN came before it.
struct MaskCase {
  const char* name;
  std::vector<Exchange> exchanges;
};

// The masker is passed by reference and keeps its state between calls, so a conversation is a
// series of calls on the same object.
std::string MaskPieces(CTrafficLogMasker& masker, int direction,
                       const std::vector<std::string>& pieces) {
  std::string logged;
  for (const std::string& piece : pieces) {
    // A fresh output for each piece, so that text of an earlier piece cannot be counted twice.
    CStr out;
    masker.Mask(direction, piece.data(), static_cast<int32_t>(piece.size()), out);
    // A piece may yield no output, as when it lies inside a value already masked; the explicit
    // length then appends nothing.
    logged.append(out.GetTextOrEmpty(), static_cast<size_t>(out.GetLength()));
  }
  return logged;
}

// Near misses stand beside the real commands: PASSWORD, APOPLEXY and X-Cookie must pass. The mask
// keeps the line ending it found, "\n" or "\r\n". After a command the blank stays ("PASS ***"),
// after a header's colon it goes ("Cookie:***"), and a folded header line keeps one blank ("
// ***"). In the IMAP literal case "bob {6}" announces another literal, so the line after it is
// masked too, while "secret" announces none and the later NOOP passes.
const std::vector<MaskCase>& Cases() {
  static const std::vector<MaskCase> cases = {
      {"Pop3Pass",
       {{R, "USER bob\r\n", "USER bob\r\n"},
        {S, "+OK\r\n", "+OK\r\n"},
        {R, "PASS s3cret\r\n", "PASS ***\r\n"},
        {R, "pass other\n", "pass ***\n"},
        {R, "PASSWORD is no command\r\n", "PASSWORD is no command\r\n"}}},
      {"Pop3Apop",
       {{R, "APOP bob c4c9334bac560ecc979e58001b3e22fb\r\n", "APOP ***\r\n"},
        {R, "APOPLEXY is no command\r\n", "APOPLEXY is no command\r\n"}}},
      {"SmtpAuthLogin",
       {{R, "AUTH LOGIN\r\n", "AUTH LOGIN\r\n"},
        {S, "334 VXNlcm5hbWU6\r\n", "334 VXNlcm5hbWU6\r\n"},
        {R, "Ym9i\r\n", "***\r\n"},
        {S, "334 UGFzc3dvcmQ6\r\n", "334 UGFzc3dvcmQ6\r\n"},
        {R, "c2VjcmV0\r\n", "***\r\n"},
        {S, "235 2.7.0 Authentication successful\r\n", "235 2.7.0 Authentication successful\r\n"},
        {R, "MAIL FROM:<bob@example.com>\r\n", "MAIL FROM:<bob@example.com>\r\n"}}},
      {"SmtpAuthPlainInitialResponse",
       {{R, "auth plain AGJvYgBzZWNyZXQ=\r\n", "auth plain ***\r\n"},
        {S, "535 5.7.8 failed\r\n", "535 5.7.8 failed\r\n"},
        {R, "QUIT\r\n", "QUIT\r\n"}}},
      {"SmtpClientSide",
       {{S, "AUTH CRAM-MD5\r\n", "AUTH CRAM-MD5\r\n"},
        {R, "334 PDEyMzQ1Pg==\r\n", "334 PDEyMzQ1Pg==\r\n"},
        {S, "Ym9iIGRpZ2VzdA==\r\n", "***\r\n"},
        {R, "235 ok\r\n", "235 ok\r\n"},
        {S, "RCPT TO:<x@y>\r\n", "RCPT TO:<x@y>\r\n"}}},
      {"ImapLogin",
       {{S, "a1 LOGIN bob \"pa ss\"\r\n", "a1 LOGIN ***\r\n"},
        {R, "a1 OK\r\n", "a1 OK\r\n"},
        {S, "a2 SELECT LOGIN\r\n", "a2 SELECT LOGIN\r\n"}}},
      {"ImapLoginWithLiterals",
       {{R, "a1 LOGIN {3}\r\n", "a1 LOGIN ***\r\n"},
        {S, "+ go ahead\r\n", "+ go ahead\r\n"},
        {R, "bob {6}\r\n", "***\r\n"},
        {S, "+ go ahead\r\n", "+ go ahead\r\n"},
        {R, "secret\r\n", "***\r\n"},
        {S, "a1 OK\r\n", "a1 OK\r\n"},
        {R, "a2 NOOP\r\n", "a2 NOOP\r\n"}}},
      {"ImapAuthenticate",
       {{S, "a1 AUTHENTICATE PLAIN\r\n", "a1 AUTHENTICATE PLAIN\r\n"},
        {R, "+ \r\n", "+ \r\n"},
        {S, "AGJvYgBzZWNyZXQ=\r\n", "***\r\n"},
        {R, "* CAPABILITY IMAP4rev1\r\n", "* CAPABILITY IMAP4rev1\r\n"},
        {S, "*\r\n", "***\r\n"},
        {R, "a1 BAD cancelled\r\n", "a1 BAD cancelled\r\n"},
        {S, "a2 AUTHENTICATE PLAIN AGJvYgBz\r\n", "a2 AUTHENTICATE PLAIN ***\r\n"},
        {R, "a2 OK\r\n", "a2 OK\r\n"},
        {S, "a3 LIST \"\" *\r\n", "a3 LIST \"\" *\r\n"}}},
      {"Pop3Sasl",
       {{R, "AUTH\r\n", "AUTH\r\n"},  // lists the mechanisms; no exchange
        {S, "+OK\r\nPLAIN\r\n.\r\n", "+OK\r\nPLAIN\r\n.\r\n"},
        {R, "AUTH PLAIN\r\n", "AUTH PLAIN\r\n"},
        {S, "+\r\n", "+\r\n"},
        {R, "AGJvYgBzZWNyZXQ=\r\n", "***\r\n"},
        {S, "+OK logged in\r\n", "+OK logged in\r\n"},
        {R, "STAT\r\n", "STAT\r\n"}}},
      {"HttpHeaders",
       {{R,
         "GET /a HTTP/1.1\r\nHost: example.com\r\nAuthorization: Basic Ym9iOnNlY3JldA==\r\n"
         "cookie: sid=abc;\r\n \tmore=def\r\nProxy-Authorization: Basic eA==\r\n"
         "x-archive-client-key: 0f1e2d3c\r\nX-Cookie: visible\r\n\r\n",
         "GET /a HTTP/1.1\r\nHost: example.com\r\nAuthorization:***\r\n"
         "cookie:***\r\n ***\r\nProxy-Authorization:***\r\nx-archive-client-key:***\r\n"
         "X-Cookie: visible\r\n\r\n"},
        {S, "HTTP/1.1 200 OK\r\nSet-Cookie: sid=xyz; HttpOnly\r\nContent-Length: 2\r\n\r\nok",
         "HTTP/1.1 200 OK\r\nSet-Cookie:***\r\nContent-Length: 2\r\n\r\nok"}}},
  };
  return cases;
}

TEST(TrafficLogMaskerTest, MasksCredentialLinesOnly) {
  for (const MaskCase& c : Cases()) {
    // A new masker for each case, so an exchange left open by one case cannot mask lines of the
    // next.
    CTrafficLogMasker masker;
    for (size_t i = 0; i < c.exchanges.size(); ++i) {
      const Exchange& e = c.exchanges[i];
      EXPECT_EQ(MaskPieces(masker, e.direction, {e.bytes}), e.logged)
          << c.name << ", exchange " << i;
    }
  }
}

// The same output whatever the pieces: every split point of every exchange, and one byte
// at a time (a CR LF or a command word split across receives).
TEST(TrafficLogMaskerTest, DoesNotDependOnHowBytesArrive) {
  for (const MaskCase& c : Cases()) {
    for (size_t split = 0; split < c.exchanges.size(); ++split) {
      const std::string& bytes = c.exchanges[split].bytes;
      // Both ends are included, so an empty first and an empty second piece are tried too: the 10
      // bytes of "USER bob\r\n" give 11 runs.
      for (size_t at = 0; at <= bytes.size(); ++at) {
        // The whole conversation is replayed for each split point, which also shows a cut that
        // spoils the state only for later exchanges.
        CTrafficLogMasker masker;
        for (size_t i = 0; i < c.exchanges.size(); ++i) {
          const Exchange& e = c.exchanges[i];
          std::vector<std::string> pieces = {e.bytes};
          // Just the chosen exchange is cut; the others arrive whole.
          if (i == split) pieces = {e.bytes.substr(0, at), e.bytes.substr(at)};
          // A mismatch ends the test here, since the exchanges after it would run on a masker
          // already in the wrong state.
          ASSERT_EQ(MaskPieces(masker, e.direction, pieces), e.logged)
              << c.name << ", exchange " << i << " split at " << at;
        }
      }
    }
    CTrafficLogMasker masker;
    for (const Exchange& e : c.exchanges) {
      std::vector<std::string> bytes;
      for (char ch : e.bytes) bytes.emplace_back(1, ch);
      EXPECT_EQ(MaskPieces(masker, e.direction, bytes), e.logged) << c.name << " byte-wise";
    }
  }
}

TEST(TrafficLogMaskerTest, ResetEndsAnExchange) {
  CTrafficLogMasker masker;
  EXPECT_EQ(MaskPieces(masker, R, {"AUTH LOGIN\r\n"}), "AUTH LOGIN\r\n");
  // The mask replaces the whole text and not just the part after PASS, because an answer is
  // expected here and not a command. The line is left without its ending on purpose.
  EXPECT_EQ(MaskPieces(masker, R, {"PASS half"}), "***");  // inside the exchange
  // Two things must be forgotten: the open AUTH exchange and the unfinished masked line. If either
  // survived, the HELO below would be masked or swallowed.
  masker.Reset();
  EXPECT_EQ(MaskPieces(masker, R, {"HELO x\r\n"}), "HELO x\r\n");
}

}  // namespace
