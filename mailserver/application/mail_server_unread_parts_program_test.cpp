// The built mail server never passes a mail its MIME parser could not read whole as if
// it had read it: a file behind the bound of parts (flat, or in the outer multipart
// behind a nested one) or deeper than the bound of levels is blocked by the blocker's
// attachment policy and by the antivirus, as the same file alone is, and the reason is
// kept with the mail in the store; an honest mail beside them is delivered. Before, the
// part at a bound held the rest as one text leaf, and such mails reached the recipient
// with the file whole.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "mailserver/app/antivirus/antivirus_engine.h"
#include "mailserver/app/antivirus/testing/clamav_peers.h"
#include "mailserver/application/mail_server_app.h"
#include "mailserver/application/testing/program_admin.h"
#include "mailserver/application/testing/smtp_sink_peer.h"
#include "shared/application/testing/program_lifecycle_checks.h"
#include "shared/application/testing/program_under_test.h"
#include "shared/base/strings/str.h"
#include "shared/base/testing/sanitizer_slowdown.h"
#include "shared/email/mime/mime_entity.h"
#include "shared/platform/testing/run_program.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/platform/testing/wait_for.h"

namespace {

constexpr char kUnread[] = "the email has more parts or levels than can be read, so its files were not all checked";

// A part of the multipart with the boundary: the file, base64-encoded.
std::string FilePart(const std::string& boundary, const std::string& name, const std::string& bytes) {
  CStr encoded;
  encoded.SetBytes(static_cast<int32_t>(bytes.size()), bytes.data());
  encoded.Base64Encode(true);
  return "--" + boundary + "\r\nContent-Type: application/octet-stream; name=\"" + name +
         "\"\r\nContent-Disposition: attachment; filename=\"" + name +
         "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + encoded.GetTextOrEmpty() + "\r\n";
}

std::string EmptyParts(const std::string& boundary, int count) {
  std::string parts;
  const std::string piece = "--" + boundary + "\r\n\r\n";
  parts.reserve(piece.size() * static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) parts += piece;
  return parts;
}

std::string Mail(const std::string& subject, const std::string& boundary, const std::string& body) {
  return "From: ann@example.test\r\nTo: bob@remote.test\r\nSubject: " + subject +
         "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n" + body;
}

// The file behind 65,540 empty parts, or as deep as the levels, beside the file alone and
// an honest mail whose file is a PDF; by subject.
std::map<std::string, std::string> Mails(const std::string& fileBytes) {
  const int beyond = kMaxMimeEntities + 4;
  const std::string text = "--o\r\nContent-Type: text/plain\r\n\r\nThe files.\r\n";
  std::map<std::string, std::string> mails = {
      {"alone", Mail("alone", "o", text + FilePart("o", "tail.exe", fileBytes) + "--o--\r\n")},
      {"honest", Mail("honest", "o", text + FilePart("o", "report.pdf", "%PDF-1.4 figures\n") + "--o--\r\n")},
      {"flat", Mail("flat", "o", text + EmptyParts("o", beyond) + FilePart("o", "tail.exe", fileBytes) + "--o--\r\n")},
      {"nested", Mail("nested", "o",
                      text + "--o\r\nContent-Type: multipart/mixed; boundary=\"i\"\r\n\r\n" + EmptyParts("i", beyond) +
                          "--i--\r\n" + FilePart("o", "tail.exe", fileBytes) + "--o--\r\n")},
  };
  for (int levels : {kMaxMimeDepth + 1, kMaxMimeDepth + 6}) {
    std::string body;
    for (int i = 1; i < levels; ++i) {
      body += "--l" + std::to_string(i - 1) + "\r\nContent-Type: multipart/mixed; boundary=\"l" + std::to_string(i) +
              "\"\r\n\r\n";
    }
    const std::string subject = "deep" + std::to_string(levels);
    mails[subject] = Mail(subject, "l0", body + FilePart("l" + std::to_string(levels - 1), "tail.exe", fileBytes));
  }
  return mails;
}

class UnreadPartsProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(program.IsReady());
    ASSERT_TRUE(sink.Start("127.0.0.1", 0)) << sink.Failure();
  }

  // Starts the program with the section, hands it every mail and waits until each was
  // delivered or kept in the store folder; then ends the program. The subjects delivered.
  std::set<std::string> DeliverAll(const std::string& section, const std::map<std::string, std::string>& mails,
                                   const std::string& storeFolder) {
    std::string settings = program.AdminSettings();
    settings.insert(settings.find("[SMTPServer]\r\n") + 14, "domains=example.test\r\nallowedrelayip=127.0.0.1\r\n");
    settings += "[Administrator]\r\npassword=" + std::string(kAdminPassword) +
                "\r\n[SMTPSender]\r\ndomainroutes=remote.test:127.0.0.1:" + std::to_string(sink.Port()) + "\r\n" +
                section;
    EXPECT_TRUE(WriteTestFile(program.Path("brindlowtarlen.cfg"), settings));
    EXPECT_GT(program.Start(), 0);
    EXPECT_TRUE(program.WaitForLog("Starting processing", kProgramStartTimeoutMs)) << program.LogText();
    for (const auto& [subject, text] : mails) {
      const std::string file = stage.Join(subject + ".eml");
      EXPECT_TRUE(WriteTestFile(file, text));
      const ProgramRun run = RunProgram({"swaks", "--server", "127.0.0.1", "--port", std::to_string(program.SMTPPort()),
                                         "--helo", "client.example", "--from", "ann@example.test", "--to",
                                         "bob@remote.test", "--data", "@" + file, "--suppress-data", "--timeout", "60"},
                                        120000);
      EXPECT_NE((run.output + run.errors).find("<-  250 "), std::string::npos) << subject << run.output << run.errors;
    }
    std::set<std::string> delivered;
    const auto settled = [&] {
      delivered.clear();
      for (const SinkTransaction& transaction : sink.Transactions()) {
        if (transaction.recipients != std::vector<std::string>{"<bob@remote.test>"}) continue;  // a notice
        const std::string wire = SinkWireMessage(transaction.text);
        for (const auto& [subject, text] : mails) {
          if (wire.find("\r\nSubject: " + subject + "\r\n") != std::string::npos) delivered.insert(subject);
        }
      }
      return delivered.size() + Stored(storeFolder).size() >= mails.size();
    };
    EXPECT_TRUE(WaitFor(settled, SanitizerScaledMs(120000))) << delivered.size() << " delivered";
    program.Signal(SIGTERM);
    ChildExit exit;
    EXPECT_TRUE(program.WaitForExit(&exit, 20000));
    return delivered;
  }

  // The records of the store folder by the subject of their mail.
  std::map<std::string, std::string> Stored(const std::string& folder) {
    std::map<std::string, std::string> records;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(program.Path(folder), ignored)) {
      if (entry.path().extension() != ".qzml") continue;
      const std::string text = ReadTestFile(entry.path().string());
      const size_t at = text.find("\r\nSubject: ");
      if (at == std::string::npos) continue;
      records[text.substr(at + 11, text.find("\r\n", at + 11) - at - 11)] = text;
    }
    return records;
  }

  // Each mail but the honest one is kept with its reason; the honest one is delivered.
  void ExpectOnlyTheHonestMailDelivered(const std::set<std::string>& delivered, const std::string& storeFolder,
                                        const std::string& aloneReason) {
    EXPECT_EQ(delivered, std::set<std::string>{"honest"});
    const std::map<std::string, std::string> stored = Stored(storeFolder);
    for (const std::string subject : {"alone", "flat", "nested", "deep65", "deep70"}) {
      SCOPED_TRACE(subject);
      ASSERT_EQ(stored.count(subject), 1u);
      const std::string reason = subject == "alone" ? aloneReason : kUnread;
      EXPECT_NE(stored.at(subject).find(reason), std::string::npos) << stored.at(subject).substr(0, 2000);
    }
  }

  ProgramUnderTest program{QZV_BRINDLOWTARLEN_PATH, kMailServerProductName};
  ScopedTestFolder stage;
  SmtpSinkPeer sink{stage.Join("sink")};
};

TEST_F(UnreadPartsProgramTest, TheBlockerKeepsAFileItCouldNotRead) {
  const std::set<std::string> delivered =
      DeliverAll("[Blocker]\r\nloglevel=Debug\r\nattachments=Block\r\nattachmentmatches=.exe\r\n",
                 Mails("MZ an executable\n"), "emailblocked");
  ExpectOnlyTheHonestMailDelivered(delivered, "emailblocked", "was attached");
}

TEST_F(UnreadPartsProgramTest, TheAntivirusKeepsAFileItCouldNotScan) {
  std::filesystem::create_directories(program.Path(kAntivirusInstalledFolder));
  ASSERT_TRUE(WriteTestFile(program.Path(std::string(kAntivirusInstalledFolder) + "test.hdb"),
                            HashSignatureLine(kEicarTestText, "Test.Eicar")));
  const std::set<std::string> delivered =
      DeliverAll("[Antivirus]\r\nloglevel=Debug\r\nscanner=Block\r\n", Mails(kEicarTestText), "emailinfected");
  ExpectOnlyTheHonestMailDelivered(delivered, "emailinfected", "contained the virus");
}

}  // namespace
