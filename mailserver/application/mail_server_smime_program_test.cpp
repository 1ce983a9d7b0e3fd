// The built mail server signs and encrypts outbound mail with S/MIME end to end: swaks
// hands messages to its SMTP server, the secure component signs them with the sender's
// certificate, makes one encrypted copy per recipient that an encryption rule selects,
// DKIM-signs what is still in the chain, and the SMTP client delivers to Postfix's
// smtp-sink. The signed message verifies with openssl (which gives back the body with
// its last line break), gpgsm and python3-dkim; each
// encrypted copy opens with openssl and gpgsm under its recipient's key only. Messages of
// every shape (with attachments, empty, with a 5,000-byte line, 8-bit, the MIME corpus)
// are signed as they are sent: openssl and python3-dkim verify them, and Python's email
// package finds the original content, part for part, inside the signature.
#include <gtest/gtest.h>
#include <signal.h>
#include <strings.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "mailserver/application/mail_server_app.h"
#include "mailserver/application/testing/program_admin.h"
#include "mailserver/application/testing/smtp_sink_peer.h"
#include "mailserver/application/testing/xml_xpath.h"
#include "mailserver/security/testing/dkim_verify_peers.h"
#include "mailserver/security/testing/gpgsm_home.h"
#include "mailserver/security/testing/smime_certificates.h"
#include "mailserver/security/testing/smime_mail_parts.h"
#include "shared/application/testing/program_lifecycle_checks.h"
#include "shared/application/testing/program_under_test.h"
#include "shared/base/testing/sanitizer_slowdown.h"
#include "shared/email/testing/python_mime_oracle.h"
#include "shared/platform/testing/run_program.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/platform/testing/test_pki.h"
#include "shared/platform/testing/wait_for.h"

namespace {

// Runs the built server as a child process between swaks and a listening sink, then judges what
// reaches the sink with outside tools. The fixture puts keys and settings in the program's folder
// before it starts. Each test then submits mail, waits until the sink holds enough transactions,
// turns them back into messages with SinkWireMessage and checks those. The helpers work through
// fixed file names in the stage folder, so each call overwrites what the one before it left. The
// DKIM record comes from the running server and must be fetched before Stop.
class SmimeProgramTest : public ::testing::Test {
 protected:
  // The order matters: certificates and settings have to exist before the program starts, and the
  // sink has to listen before the settings are written. A failed ASSERT here skips the test body.
  void SetUp() override {
    ASSERT_TRUE(program.IsReady());
    ASSERT_TRUE(GetTestPki().ok);
    ASSERT_TRUE(gpgsm.Ready()) << gpgsm.Failure();
    std::filesystem::create_directories(program.Path("data/certs/in"));
    std::filesystem::create_directories(program.Path("data/certs/trusted"));
    WriteTestFile(program.Path("data/certs/trusted/ca.pem"), ReadTestFile(GetTestPki().caCertificate));
    alice = IssueSmimeCertificate(stage, "alice", "alice@example.test");
    // Alice's file holds her private key followed by her certificate, because the server signs as
    // her. The file name carries the address.
    WriteTestFile(program.Path("data/certs/in/priv_alice@example.test.pem"),
                  ReadTestFile(alice + ".key") + ReadTestFile(alice + ".crt"));
    // For the recipients only the certificate goes to the server, which can therefore encrypt to
    // them but not open the result. The private keys stay in the stage folder, and the stem kept
    // in the map leads OpensslDecrypts to them.
    for (const char* name : {"bob", "carol"}) {
      const std::string address = std::string(name) + "@remote.test";
      const std::string stem = IssueSmimeCertificate(stage, name, address);
      WriteTestFile(program.Path("data/certs/in/pub_" + address + ".pem"), ReadTestFile(stem + ".crt"));
      recipients[address] = stem;
    }
    // Port 0 lets the system choose a free port. The number is known only once the sink has
    // started, and the routes below need it.
    ASSERT_TRUE(sink.Start("127.0.0.1", 0)) << sink.Failure();
    std::string settings = program.AdminSettings();
    // The section header with its line end is 14 characters long, so the two lines land directly
    // under it and belong to that section. AdminSettings must contain this header.
    settings.insert(settings.find("[SMTPServer]\r\n") + 14, "domains=example.test\r\nallowedrelayip=127.0.0.1\r\n");
    settings += "[Administrator]\r\npassword=" + std::string(kAdminPassword) + "\r\n" +
                "[SMTPSender]\r\ndomainroutes=remote.test:127.0.0.1:" + std::to_string(sink.Port()) +
                ",plain.test:127.0.0.1:" + std::to_string(sink.Port()) +
                "\r\n[Secure]\r\nloglevel=Debug\r\ndkimenable=yes\r\n"
                "dkimselectorenable0=yes\r\ndkimselector0=main\r\ndkimselectordomain0=example.test\r\n"
                "sign=yes\r\nsignrule0name=everything\r\n"
                "encrypt=yes\r\nencryptrule0name=partners\r\nencryptrule0recipientmatches=*@remote.test\r\n";
    ASSERT_TRUE(WriteTestFile(program.Path("brindlowtarlen.cfg"), settings));
    ASSERT_GT(program.Start(), 0);
    ASSERT_TRUE(program.WaitForLog("Starting processing", kProgramStartTimeoutMs)) << program.LogText();
  }

  bool Send(const std::vector<std::string>& to, const std::string& subject) {
    std::string list;
    for (const std::string& address : to) list += (list.empty() ? "" : ",") + address;
    const ProgramRun run = RunProgram(
        {"swaks", "--server", "127.0.0.1", "--port", std::to_string(program.SMTPPort()), "--helo", "client.example",
         "--from", "alice@example.test", "--to", list, "--header", "Subject: " + subject, "--body",
         "Figures for the quarter.\n", "--timeout", "20"},
        30000);
    // The verdict rests on the server's reply in the swaks transcript, looked for in both output
    // streams, and not on the exit code.
    return (run.output + run.errors).find("<-  250 Message received: ") != std::string::npos;
  }

  // The DKIM record of the "main" selector, as SECUREDKIM gives it.
  std::string DkimRecord() {
    // The reply goes to a file because XPath reads it from there. The request logs in with the
    // password that SetUp wrote into the settings, and the server has to be running to answer it.
    const std::string body = program.Path("reply.xml");
    RunProgram({"/usr/bin/curl", "-s", "-m", "20", "-o", body, "--digest", "-u",
                std::string("Administrator:") + kAdminPassword,
                "http://127.0.0.1:" + std::to_string(program.AdminPort()) +
                    "/service?action=SECUREDKIM&domain=example.test&selector=main&hash=sha256"});
    return XPath(body, "domainkey");
  }

  // The tool is the openssl subcommand, "cms" or "smime". The signer's chain must lead to the test
  // CA. The message stays behind in signed.eml, which the first test reads again to extract the
  // content.
  bool OpensslVerifies(const std::string& tool, const std::string& message) {
    WriteTestFile(stage.Join("signed.eml"), message);
    return RunOpensslCommand(tool + " -verify -in '" + stage.Join("signed.eml") + "' -CAfile '" +
                             GetTestPki().caCertificate + "' -out /dev/null");
  }

  std::string OpensslDecrypts(const std::string& stem, const std::string& message) {
    WriteTestFile(stage.Join("copy.eml"), message);
    // The file of an earlier call goes first. Otherwise a failed decryption would hand back the
    // text opened before it, and the check that a wrong key yields an empty string would mean
    // nothing.
    std::remove(stage.Join("opened.eml").c_str());
    RunOpensslCommand("cms -decrypt -in '" + stage.Join("copy.eml") + "' -recip '" + stem + ".crt' -inkey '" +
                      stem + ".key' -out '" + stage.Join("opened.eml") + "'");
    return ReadTestFile(stage.Join("opened.eml"));
  }

  // Checks that the process ends within 20 seconds of SIGTERM. The exit status is collected but
  // not compared with anything.
  void Stop() {
    program.Signal(SIGTERM);
    ChildExit exit;
    EXPECT_TRUE(program.WaitForExit(&exit, 20000));
  }

  ProgramUnderTest program{QZV_BRINDLOWTARLEN_PATH, kMailServerProductName};
  // Has to stay above the sink and gpgsm, which are built from it. Members are destroyed in
  // reverse order, so the folder also outlives both.
  ScopedTestFolder stage;
  SmtpSinkPeer sink{stage.Join("sink")};
  GpgsmHome gpgsm{stage};
  std::string alice;
  std::map<std::string, std::string> recipients;  // address -> certificate stem
};

TEST_F(SmimeProgramTest, SignedMailVerifiesAfterDkimSigning) {
  ASSERT_TRUE(Send({"dave@plain.test"}, "signed only"));
  ASSERT_TRUE(WaitFor([&] { return sink.Transactions().size() >= 1; })) << program.LogText();
  const std::string message = SinkWireMessage(sink.Transactions()[0].text);
  EXPECT_NE(message.find("multipart/signed"), std::string::npos) << message;
  EXPECT_NE(message.find("DKIM-Signature:"), std::string::npos) << message;
  EXPECT_TRUE(OpensslVerifies("cms", message)) << message;
  EXPECT_TRUE(OpensslVerifies("smime", message)) << message;
  // The content the signature covers, as openssl gives it back, ends with the body as
  // the server received it, its last line break kept. (swaks sends the body given, then
  // an empty line of its own, then the line end before the closing dot, which ends the
  // data's last line: three line ends in all.)
  ASSERT_TRUE(RunOpensslCommand("cms -verify -in '" + stage.Join("signed.eml") + "' -CAfile '" +
                                GetTestPki().caCertificate + "' -out '" + stage.Join("content.eml") + "'"));
  const std::string content = ReadTestFile(stage.Join("content.eml"));
  ASSERT_NE(content.find("\r\n\r\n"), std::string::npos) << content;
  // The first empty line ends the headers of the signed part, and adding 4 steps over its two line
  // ends to the body.
  EXPECT_EQ(content.substr(content.find("\r\n\r\n") + 4), "Figures for the quarter.\r\n\r\n\r\n") << content;
  std::string data;
  std::string signature;
  // gpgsm takes the detached signature and the signed bytes separately, whereas openssl was given
  // the whole message.
  SignedParts(message, data, signature);
  EXPECT_TRUE(gpgsm.Verify(signature, data)) << gpgsm.Failure() << message;

  DkimVerifyPeers verifiers;
  // The record is served under the name a verifier looks up: selector, "_domainkey", then the
  // domain.
  ASSERT_TRUE(verifiers.Start({{"main._domainkey.example.test", DkimRecord()}})) << verifiers.Failure();
  EXPECT_EQ(verifiers.Python({message}), std::vector<std::string>{"1"}) << verifiers.Failure() << message;
  Stop();
}

TEST_F(SmimeProgramTest, EachSelectedRecipientGetsItsOwnEncryptedCopy) {
  // Both keys are imported beforehand because the Decrypt call below names no key.
  for (const auto& [address, stem] : recipients) ASSERT_TRUE(gpgsm.ImportKey(stem)) << gpgsm.Failure();
  ASSERT_TRUE(Send({"bob@remote.test", "carol@remote.test"}, "for partners"));
  ASSERT_TRUE(WaitFor([&] { return sink.Transactions().size() >= 2; })) << program.LogText();
  // The original is not delivered beside the two copies.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const std::vector<SinkTransaction> transactions = sink.Transactions();
  ASSERT_EQ(transactions.size(), 2U);
  std::map<std::string, std::string> opened;
  for (const SinkTransaction& transaction : transactions) {
    ASSERT_EQ(transaction.recipients.size(), 1U);
    const std::string address = transaction.recipients[0].substr(1, transaction.recipients[0].size() - 2);
    const std::string copy = SinkWireMessage(transaction.text);
    SCOPED_TRACE(address);
    EXPECT_NE(copy.find("enveloped-data"), std::string::npos) << copy;
    EXPECT_EQ(copy.find("DKIM-Signature:"), std::string::npos) << copy;
    const std::string plain = OpensslDecrypts(recipients[address], copy);
    EXPECT_NE(plain.find("Subject: for partners"), std::string::npos) << plain;
    // The opened text is itself a signed message, which shows that signing came before encryption.
    EXPECT_NE(plain.find("multipart/signed"), std::string::npos) << plain;
    EXPECT_EQ(gpgsm.Decrypt(EnvelopedDer(copy)), plain) << gpgsm.Failure();
    // The other recipient's key does not open it.
    const std::string other = address == "bob@remote.test" ? "carol@remote.test" : "bob@remote.test";
    EXPECT_EQ(OpensslDecrypts(recipients[other], copy), "");
    opened[address] = plain;
  }
  // The map is keyed by address, so two copies sent to the same recipient would leave one entry
  // and fail here.
  EXPECT_EQ(opened.size(), 2U);
  Stop();
}

// The tree lines one level deeper.
std::string Deeper(const std::string& tree) {
  std::string out;
  for (size_t at = 0; at < tree.size();) {
    const size_t tab = tree.find('\t', at);
    const size_t end = tree.find('\n', at);
    out += std::to_string(std::stoi(tree.substr(at, tab - at)) + 1) + tree.substr(tab, end + 1 - tab);
    at = end + 1;
  }
  return out;
}

TEST_F(SmimeProgramTest, EveryShapeOfMessageIsSignedAsItIsSent) {
  const std::string head = "From: Alice <alice@example.test>\r\nTo: dave@plain.test\r\n";
  // The long line goes far beyond the 998 characters that mail standards allow. In the 8-bit text
  // the literal is split after \x9f, because the letter e that follows would otherwise be read as
  // another hex digit.
  std::map<std::string, std::string> originals = {
      {"attachment", head + "Subject: attachment\r\nMIME-Version: 1.0\r\n"
                            "Content-Type: multipart/mixed; boundary=\"outer\"\r\n\r\nPreamble.\r\n--outer\r\n"
                            "Content-Type: text/plain; charset=us-ascii\r\n\r\nThe figures are attached.\r\n"
                            "--outer\r\nContent-Type: application/octet-stream; name=\"figures.bin\"\r\n"
                            "Content-Disposition: attachment; filename=\"figures.bin\"\r\n"
                            "Content-Transfer-Encoding: base64\r\n\r\nAAECAwQFBgcICQoLDA0ODw==\r\n--outer--\r\n"},
      {"empty", head + "Subject: empty\r\n\r\n"},
      {"long line", head + "Subject: long line\r\nMIME-Version: 1.0\r\nContent-Type: text/plain\r\n\r\n" +
                        std::string(5000, 'x') + "\r\nend\r\n"},
      {"eight bit", head + "Subject: eight bit\r\nMIME-Version: 1.0\r\n"
                           "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
                           "Gr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln\r\n"},
  };
  // The MIME corpus.
  for (const char* name : {"mpack_binary.eml", "mpack_gif.eml", "qp_soft_breaks.eml", "swaks_attach.eml",
                           "bounces/postfix_refused.eml", "bounces/postfix_delayed.eml"}) {
    std::string text = ReadTestFile(std::string(QZV_MIME_TESTDATA) + "/" + name);
    ASSERT_FALSE(text.empty()) << name;
    std::string lines;
    // Gives a bare line feed its carriage return and leaves existing pairs alone: "a\nb\r\n"
    // becomes "a\r\nb\r\n". The header search below depends on these line ends.
    for (size_t at = 0; at < text.size(); at++) {
      if (text[at] == '\n' && (at == 0 || text[at - 1] != '\r')) lines += '\r';
      lines += text[at];
    }
    // Sent as alice's, with the test's own Message-ID, which tells the messages apart at
    // the sink: the message's own From and Message-ID lines go.
    for (size_t line = 0; line < lines.find("\r\n\r\n");) {
      const size_t lineEnd = lines.find("\r\n", line) + 2;
      // Header names are compared without regard to case, and the colon keeps longer names with
      // the same beginning from matching.
      if (strncasecmp(lines.c_str() + line, "Message-ID:", 11) == 0 || strncasecmp(lines.c_str() + line, "From:", 5) == 0) {
        lines.erase(line, lineEnd - line);
      } else {
        line = lineEnd;
      }
    }
    lines.insert(0, "From: Alice <alice@example.test>\r\n");
    originals[name] = lines;
  }
  std::map<std::string, std::string> sent;  // Message-ID -> shape
  int number = 0;
  for (auto& [shape, text] : originals) {
    const std::string id = "<shape-" + std::to_string(++number) + "@example.test>";
    text.insert(0, "Message-ID: " + id + "\r\n");
    const std::string file = stage.Join("shape.eml");
    ASSERT_TRUE(WriteTestFile(file, text));
    const ProgramRun run = RunProgram({"swaks", "--server", "127.0.0.1", "--port", std::to_string(program.SMTPPort()),
                                       "--from", "alice@example.test", "--to", "dave@plain.test", "--data", "@" + file,
                                       "--timeout", "20"},
                                      30000);
    ASSERT_NE((run.output + run.errors).find("<-  250 Message received: "), std::string::npos) << shape << run.output;
    sent[id] = shape;
  }
  ASSERT_TRUE(WaitFor([&] { return sink.Transactions().size() >= sent.size(); })) << program.LogText();

  DkimVerifyPeers verifiers;
  ASSERT_TRUE(verifiers.Start({{"main._domainkey.example.test", DkimRecord()}})) << verifiers.Failure();
  std::vector<std::string> relayed;
  std::vector<std::string> files;
  // The sink may receive the messages in another order than they were sent, so the Message-ID
  // leads back to the shape and its original.
  for (const SinkTransaction& transaction : sink.Transactions()) {
    const std::string& shape = sent[transaction.messageId];
    SCOPED_TRACE(shape);
    const std::string message = SinkWireMessage(transaction.text);
    EXPECT_TRUE(OpensslVerifies("cms", message)) << message;
    relayed.push_back(message);
    // Files go in as pairs, the relayed message at an even index and its original right after it.
    // The number in the name is the list's size at that moment: relayed-0, original-1, relayed-2,
    // original-3.
    files.push_back(stage.Join("relayed-" + std::to_string(files.size()) + ".eml"));
    WriteTestFile(files.back(), message);
    files.push_back(stage.Join("original-" + std::to_string(files.size()) + ".eml"));
    WriteTestFile(files.back(), originals[shape]);
  }
  // One "1" is expected for each relayed message.
  EXPECT_EQ(verifiers.Python(relayed), std::vector<std::string>(relayed.size(), "1")) << verifiers.Failure();
  const std::map<std::string, std::string> trees = RunMimeOracleWithoutClosingLineEnds(files);
  for (size_t index = 0; index + 1 < files.size(); index += 2) {
    const std::string& signedTree = trees.at(files[index]);
    const std::string& original = trees.at(files[index + 1]);
    SCOPED_TRACE(original);
    // Searching backwards from position 0 can match only at the start, so this tests that the
    // outermost part is multipart/signed.
    ASSERT_EQ(signedTree.rfind("0\tmultipart/signed\t", 0), 0u) << signedTree;
    const size_t first = signedTree.find('\n') + 1;
    // The last match is taken, so that a part of the same type inside the original would not be
    // mistaken for the signature added by the server.
    const size_t signature = signedTree.rfind("1\tapplication/x-pkcs7-signature\t");
    ASSERT_NE(signature, std::string::npos) << signedTree;
    // What lies between the first line and the signature's line is the tree of the signed content.
    // Wrapping put it one level down, so an original "0\ttext/plain\t" line has to show up as
    // "1\ttext/plain\t", with the rest of each line unchanged.
    EXPECT_EQ(signedTree.substr(first, signature - first), Deeper(original)) << signedTree;
  }
  Stop();
}

}  // namespace
