// The built mail server with users' mailboxes: mail that swaks hands to its SMTP server
// for a user whose mailbox exists lands in that INBOX (once per recipient, also for an
// e-mail with a recipient elsewhere, which Postfix's smtp-sink receives as before), mail
// for a user without a mailbox is relayed as before; killed with SIGKILL while it
// delivers, every message it acknowledged ends in the INBOX exactly once or is held back
// in its stores. The webmail pages act only for a POST that carries the session's own
// "secureid", the form token its page writes (curl: the cookie alone, or another
// session's token or id, changes nothing), never show the session id, and
// start without what a killed program left in their temporary folder. A picture a mail
// names hundreds of times goes into the message's frame once: the frame, the program's
// memory and SMTP greetings beside it are as for a mail that names it 20 times.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "mailserver/application/mail_server_app.h"
#include "mailserver/application/testing/greeting_waits.h"
#include "mailserver/application/testing/program_mailboxes.h"
#include "mailserver/application/testing/program_queue.h"
#include "mailserver/application/testing/program_users.h"
#include "mailserver/application/testing/smtp_sink_peer.h"
#include "mailserver/application/testing/numbered_messages.h"
#include "shared/application/testing/program_under_test.h"
#include "shared/platform/testing/run_program.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/platform/testing/text_scan.h"
#include "shared/platform/testing/wait_for.h"
#include "shared/web/interface/testing/test_web_interface.h"

namespace {

class WebMailProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterEmailObjectType();
    ASSERT_TRUE(program.IsReady());
    for (const char* name : {"alice", "bob", "carl"}) {
      ASSERT_TRUE(AddProgramUser(program, name, std::string(name) + "-Pw1"));
    }
    CProgramMailRoot mailboxes(program);
    ASSERT_TRUE(mailboxes.IsOpened());
    ASSERT_TRUE(mailboxes.Make("alice@example.test", {"Work"}));
    ASSERT_TRUE(mailboxes.Make("bob@example.test", {}));
  }

  // The test's ports, "example.test" as the local domain with the test as a relay
  // client, and more settings of the relay.
  void WriteSettings(const std::string& sender) {
    std::string text = program.AdminSettings();
    text.insert(text.find("[SMTPServer]\r\n") + 14, "domains=example.test\r\nallowedrelayip=127.0.0.1\r\n");
    text += "[SMTPSender]\r\nloglevel=Debug\r\n" + sender;
    ASSERT_TRUE(WriteTestFile(program.Path("brindlowtarlen.cfg"), text));
  }
  void StartProgram() {
    const size_t before = program.CountInLog("Starting processing");
    ASSERT_GT(program.Start(), 0);
    ASSERT_TRUE(WaitFor([&] { return program.CountInLog("Starting processing") > before; }, 60000))
        << program.LogText();
  }
  void StopProgram() {
    program.Signal(SIGTERM);
    ChildExit exit;
    EXPECT_TRUE(program.WaitForExit(&exit, 30000));
    EXPECT_TRUE(exit.exited && exit.code == 0) << exit.code << " " << program.LogText();
  }

  // One message through swaks; true when the server answered its data with 250.
  bool Send(const std::vector<std::string>& to, const std::string& messageId) {
    std::string recipients;
    for (const std::string& recipient : to) recipients += (recipients.empty() ? "" : ",") + recipient;
    const ProgramRun run =
        RunProgram({"swaks", "--server", "127.0.0.1", "--port", std::to_string(program.SMTPPort()), "--helo",
                    "client.example", "--from", "ann@example.test", "--to", recipients, "--header",
                    "Message-Id: " + messageId, "--timeout", "20"},
                   30000);
    transcript = run.output + run.errors;
    return transcript.find("<-  250 Message received: ") != std::string::npos;
  }
  // The e-mails of the road: its store files (a write cut off by a kill leaves a
  // temporary file beside them, which the stores remove later).
  std::vector<std::string> RoadFiles() {
    std::vector<std::string> files;
    for (const char* folder : kRoadFolders) {
      for (const std::string& name : StoreFolderFiles(program.Path(folder))) {
        if (name.size() > 5 && name.compare(name.size() - 5, 5, ".qzml") == 0) files.push_back(std::string(folder) + "/" + name);
      }
    }
    return files;
  }
  bool RoadIsEmpty() { return RoadFiles().empty(); }
  std::string RoadListing() {
    std::string listing;
    for (const std::string& file : RoadFiles()) listing += file + "\n";
    return listing;
  }

  ProgramUnderTest program{QZV_BRINDLOWTARLEN_PATH, kMailServerProductName};
  ScopedTestFolder stage;
  std::string transcript;  // swaks's, of the last message
  SmtpSinkPeer sink{stage.Join("sink")};
};

TEST_F(WebMailProgramTest, MailForAUserWithAMailboxLandsInItsInboxAndTheRestIsRelayedAsBefore) {
  ASSERT_TRUE(sink.Start("127.0.0.1", 0)) << sink.Failure();
  WriteSettings("domainroutes=example.test:127.0.0.1:" + std::to_string(sink.Port()) + ",outside.test:127.0.0.1:" +
                std::to_string(sink.Port()) + "\r\n");
  StartProgram();
  ASSERT_TRUE(Send({"alice@example.test"}, "<one@client.example>")) << transcript;
  ASSERT_TRUE(Send({"carl@example.test"}, "<two@client.example>")) << transcript;
  ASSERT_TRUE(Send({"alice@example.test", "bob@example.test", "dave@outside.test"}, "<three@client.example>"))
      << transcript;
  // Every e-mail has left the road once the sink took its share (the logs are written
  // late; the mailboxes are read once the program has stopped).
  ASSERT_TRUE(WaitFor([&] { return sink.Transactions().size() >= 2 && RoadIsEmpty(); }, 60000))
      << RoadListing() << ReadTestFile(program.Path("logs/SMTP Relay.log"));
  StopProgram();

  const std::map<std::string, int> relayed = sink.CountMessageIds();
  EXPECT_EQ(relayed, (std::map<std::string, int>{{"<two@client.example>", 1}, {"<three@client.example>", 1}}));
  CProgramMailRoot mailboxes(program);
  EXPECT_EQ(mailboxes.MessageIds("alice@example.test", "INBOX"),
            (std::vector<std::string>{"one@client.example", "three@client.example"}));
  EXPECT_EQ(mailboxes.MessageIds("bob@example.test", "INBOX"), (std::vector<std::string>{"three@client.example"}));
  // A user without a mailbox got none.
  EXPECT_EQ(mailboxes.GetRoot().FindMailbox("carl@example.test"), nullptr);
}

// Messages for a mailbox are sent one after the other while the program is killed three
// times in the middle of its deliveries and started again. Each one the server
// acknowledged is in the INBOX exactly once, or the start after a kill held it back in
// the Error store as the e-mail in work (it may then be in the INBOX once too).
TEST_F(WebMailProgramTest, EveryAcknowledgedMessageLandsInTheInboxExactlyOnceAcrossKills) {
  WriteSettings("");
  StartProgram();
  constexpr int kMessages = 60;
  std::vector<int> accepted(kMessages, 0);
  std::atomic<int> sent{0};
  std::thread sender([&] {
    for (int number = 0; number < kMessages; number++) {
      accepted[number] = Send({"alice@example.test"}, "<run-" + std::to_string(number) + "@client.example>") ? 1 : 0;
      // While the program is down every attempt fails at once; give the start time.
      if (accepted[number] == 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
      sent = number + 1;
    }
  });
  std::mt19937 random(4711);
  for (int kill = 0; kill < 3; kill++) {
    // Killed while messages are taken, processed and delivered.
    const int wanted = (kill + 1) * kMessages / 4;
    ASSERT_TRUE(WaitFor([&] { return sent >= wanted; }, 120000));
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 80));
    program.Signal(SIGKILL);
    ChildExit exit;
    ASSERT_TRUE(program.WaitForExit(&exit, 20000));
    StartProgram();
  }
  sender.join();
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_TRUE(WaitFor([&] { return RoadIsEmpty(); }, 120000)) << RoadListing() << ReadTestFile(program.Path("logs/SMTP Relay.log"));
  StopProgram();

  CProgramMailRoot mailboxes(program);
  std::map<std::string, int> inInbox;
  for (const std::string& id : mailboxes.MessageIds("alice@example.test", "INBOX")) inInbox[id]++;
  const std::set<int> heldBack = NumberedMessagesIn(program.Path("emailerror"), "run");
  int acceptedCount = 0;
  for (int number = 0; number < kMessages; number++) {
    const std::string id = "run-" + std::to_string(number) + "@client.example";
    const int copies = inInbox.count(id) != 0 ? inInbox[id] : 0;
    EXPECT_LE(copies, 1) << id;
    if (accepted[number] == 0) continue;
    acceptedCount++;
    EXPECT_TRUE(copies == 1 || heldBack.count(number) != 0) << id;
  }
  EXPECT_GT(acceptedCount, kMessages / 2);
}

// What curl sends with the session's cookie: only the form with the session's own
// "secureid" (its form token, not the cookie's session id) selects or opens a folder.
TEST_F(WebMailProgramTest, PagesActOnlyForAPostWithTheSessionsOwnSecureId) {
  {
    CProgramMailRoot mailboxes(program);
    ASSERT_TRUE(mailboxes.Make("alice@example.test", {"Work/Reports"}));
  }
  // What a killed program left of the pages' temporary messages goes at the start.
  std::filesystem::create_directories(program.Path("temp/webui"));
  ASSERT_TRUE(WriteTestFile(program.Path("temp/webui/Temp_left.qzml"), "left over"));
  WriteSettings("mainswitch=no\r\n");
  StartProgram();
  EXPECT_FALSE(program.Exists("temp/webui/Temp_left.qzml"));
  const std::string base = "http://127.0.0.1:" + std::to_string(program.WebUIPort()) + "/webmail/";
  // A login; the page with its form's "secureid" and the session id of the cookie jar.
  struct Login {
    std::string token;
    std::string id;
    std::string page;
  };
  const auto login = [&](const std::string& user, const std::string& jar) {
    Login made;
    made.page = RunProgram({"curl", "-s", "-c", jar, "-b", jar, "--data-urlencode", "QZV_USER=" + user,
                            "--data-urlencode", "QZV_PASS=" + user + "-Pw1", "-d", "QZV_LOGIN=Log+in", base},
                           30000)
                    .output;
    std::smatch match;
    if (std::regex_search(made.page, match, std::regex("NAME=\"secureid\" VALUE=\"([^\"]+)\""))) made.token = match[1];
    const std::string cookies = ReadTestFile(jar);
    if (std::regex_search(cookies, match, std::regex("\tsecureid\t([^\r\n]+)"))) made.id = match[1];
    return made;
  };
  const std::string aliceJar = stage.Join("alice.jar");
  const Login alice = login("alice", aliceJar);
  const Login bob = login("bob", stage.Join("bob.jar"));
  ASSERT_FALSE(alice.token.empty()) << program.LogText();
  ASSERT_FALSE(alice.id.empty()) << ReadTestFile(aliceJar);
  ASSERT_FALSE(bob.token.empty());
  ASSERT_NE(alice.token, bob.token);
  // The page carries a token of its own, never the session id.
  EXPECT_NE(alice.token, alice.id);
  EXPECT_EQ(alice.page.find(alice.id), std::string::npos) << alice.page;
  const auto post = [&](const std::string& fields) {
    return RunProgram({"curl", "-s", "-b", aliceJar, "-d", fields, base}, 30000).output;
  };
  const auto selectedTitle = [&](const std::string& page) {
    const size_t row = page.find("<tr class=\"fldrrow select\"");
    return row == std::string::npos ? std::string("(none)") : TextBetween(page, "class=\"fldrtext\">", "</a>", row);
  };
  const auto isOpen = [](const std::string& page) { return page.find(">Reports</a>") != std::string::npos; };

  // Alice's page as her browser asks for it next.
  const auto alicePage = [&] { return RunProgram({"curl", "-s", "-b", aliceJar, base}, 30000).output; };
  for (const std::string& forged : {std::string("acomp=wmfl&act=sf&prm=Work"),
                                    "secureid=" + bob.token + "&acomp=wmfl&act=sf&prm=Work",
                                    "secureid=" + UrlEncoded(bob.id) + "&acomp=wmfl&act=sf&prm=Work",
                                    std::string("secureid=&acomp=wmfl&act=ef&prm=Work")}) {
    post(forged);
    const std::string page = alicePage();
    EXPECT_EQ(selectedTitle(page), "Inbox") << forged << "\n" << page;
    EXPECT_FALSE(isOpen(page)) << forged;
  }
  const std::string page = post("secureid=" + alice.token + "&acomp=wmfl&act=sf&prm=Work");
  EXPECT_EQ(selectedTitle(page), "Work") << page;
  EXPECT_TRUE(isOpen(page));
  StopProgram();
}

// The high-water mark of a process's resident memory in KB (VmHWM of its status), -1 when
// unreadable.
long PeakResidentKB(int pid) {
  const std::string status = ReadTestFile("/proc/" + std::to_string(pid) + "/status");
  const size_t at = status.find("VmHWM:");
  return at == std::string::npos ? -1 : std::atol(status.c_str() + at + 6);
}

// A mail of one 2 MB picture that its HTML names `references` times.
std::string PictureNamedTimes(int references, const std::string& pictureBase64) {
  std::string html = "<html><body><p>Pictures</p>";
  for (int n = 0; n < references; ++n) html += "<img src=\"cid:pic@outside.test\" width=\"8\">";
  return "From: ann@outside.test\r\nTo: alice@example.test\r\nSubject: named " + std::to_string(references) +
         "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/related; boundary=\"r\"\r\n\r\n--r\r\n"
         "Content-Type: text/html; charset=us-ascii\r\n\r\n" + html + "</body></html>\r\n--r\r\n"
         "Content-Type: image/png\r\nContent-Transfer-Encoding: base64\r\nContent-ID: <pic@outside.test>\r\n\r\n" +
         pictureBase64 + "\r\n--r--\r\n";
}

// alice opens a mail whose HTML names one 2 MB picture 400 times, after one that names it
// 20 times: the frame of either holds the picture once and is as large, the program's
// memory does not grow for the 400 beyond what the 20 took, and SMTP clients are greeted
// while the frame is made. Before, the frame copied the picture into every place (56 MB
// for 20, 1.1 GB for 400), held the main loop for minutes and took gigabytes.
TEST_F(WebMailProgramTest, APictureNamedHundredsOfTimesGoesIntoTheFrameOnce) {
  std::string picture = "\x89PNG\r\n\x1a\n";
  std::mt19937 random(184);
  while (picture.size() < 2 * 1024 * 1024) picture.push_back(static_cast<char>(random() & 0xFF));
  CStr encoded;
  encoded.SetBytes(static_cast<int32_t>(picture.size()), picture.data());
  encoded.Base64Encode(true);
  {
    CProgramMailRoot mailboxes(program);
    for (int references : {20, 400}) {
      ASSERT_TRUE(mailboxes.Deliver("alice@example.test", PictureNamedTimes(references, encoded.GetTextOrEmpty())));
    }
  }
  WriteSettings("mainswitch=no\r\n");
  StartProgram();
  const std::string base = "http://127.0.0.1:" + std::to_string(program.WebUIPort());
  const std::string jar = stage.Join("alice.jar");
  const std::string start = RunProgram({"curl", "-s", "-c", jar, "-b", jar, "-d", "QZV_USER=alice", "-d",
                                        "QZV_PASS=alice-Pw1", "-d", "QZV_LOGIN=Log+in", base + "/webmail/"},
                                       30000)
                                .output;
  std::smatch match;
  ASSERT_TRUE(std::regex_search(start, match, std::regex("NAME=\"secureid\" VALUE=\"([^\"]+)\""))) << start;
  const std::string token = match[1];
  // The frame of a message, as the page that opens it names it: its document's size and
  // how many data: URLs it holds.
  struct Frame {
    size_t size = 0;
    size_t pictures = 0;
  };
  const auto frameOf = [&](int uid) {
    const std::string page = RunProgram({"curl", "-s", "-b", jar, "-d",
                                         "secureid=" + token + "&acomp=wmel&act=se&prm=" + std::to_string(uid),
                                         base + "/webmail/"},
                                        30000)
                                 .output;
    std::smatch source;
    Frame frame;
    if (!std::regex_search(page, source, std::regex("<iframe [^>]*src=\"([^\"]*act=body[^\"]*)\""))) return frame;
    const std::string url = std::regex_replace(source[1].str(), std::regex("&amp;"), "&");
    const std::string file = stage.Join("frame" + std::to_string(uid));
    RunProgram({"curl", "-s", "-m", "300", "-b", jar, "-o", file, base + url}, 330000);
    frame.size = std::filesystem::exists(file) ? std::filesystem::file_size(file) : 0;
    // A document of copies (hundreds of MB) is not read back whole.
    if (frame.size > 64u * 1024 * 1024) return frame;
    const std::string document = ReadTestFile(file);
    for (size_t at = 0; (at = document.find("data:image/png;base64,", at)) != std::string::npos; ++at) frame.pictures++;
    return frame;
  };

  const long before = PeakResidentKB(program.Pid());
  const Frame twenty = frameOf(1);
  const long afterTwenty = PeakResidentKB(program.Pid());
  Frame fourHundred;
  ExpectWorkHoldsNoGreeting(program.SMTPPort(), [&] { fourHundred = frameOf(2); });
  const long afterFourHundred = PeakResidentKB(program.Pid());
  StopProgram();

  RecordProperty("frameBytes20", std::to_string(twenty.size));
  RecordProperty("frameBytes400", std::to_string(fourHundred.size));
  RecordProperty("peakKB", std::to_string(before) + " " + std::to_string(afterTwenty) + " " + std::to_string(afterFourHundred));
  ASSERT_GT(before, 0);
  EXPECT_EQ(twenty.pictures, 1u);
  EXPECT_EQ(fourHundred.pictures, 1u);
  EXPECT_GT(twenty.size, picture.size() * 4 / 3);
  // 380 more references, a few dozen bytes each.
  EXPECT_LT(fourHundred.size, twenty.size + 100 * 1024) << twenty.size;
  // The mail of 400 took no more memory than the one of 20 did (and a few MB beside).
  EXPECT_LT(afterFourHundred - before, 2 * (afterTwenty - before) + 16 * 1024)
      << before << " KB, after 20: " << afterTwenty << " KB, after 400: " << afterFourHundred << " KB";
}

}  // namespace
