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
// memory and SMTP greetings beside it are as for a mail that names it 20 times. A mail of
// tens of thousands of tiny pictures, each named once, opens in time that grows in step
// with its size, as the same parts named by nothing do, greets SMTP clients beside it as
// that control does, and draws a bounded number of pictures in its frame (the rest are
// listed, up to a bound, and the page offers the whole mail for the others, so the page
// of 64,000 is as large as that of 2,000); a mail of 2,000 draws them all. A stranger's mail of two million empty parts
// is delivered and opened as a mail of one part and the same size is: greetings beside
// it, the program's memory and its life are as beside that control.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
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
#include "shared/email/mime/mime_entity.h"
#include "shared/web/interface/email_body_frame.h"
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

  // The webmail's address.
  std::string WebMailBase() const { return "http://127.0.0.1:" + std::to_string(program.WebUIPort()); }
  // alice logs in with curl (her cookies in aliceJar); the session's form token ("secureid"),
  // empty when the login failed.
  std::string LogInAliceWithCurl() {
    const std::string start = RunProgram({"curl", "-s", "-c", aliceJar, "-b", aliceJar, "-d", "QZV_USER=alice", "-d",
                                          "QZV_PASS=alice-Pw1", "-d", "QZV_LOGIN=Log+in", WebMailBase() + "/webmail/"},
                                         30000)
                                  .output;
    std::smatch match;
    return std::regex_search(start, match, std::regex("NAME=\"secureid\" VALUE=\"([^\"]+)\"")) ? match[1].str() : "";
  }
  // The page that opens alice's message `uid`, and the URL of the frame it names (empty
  // without one).
  std::string OpenWithCurl(const std::string& token, int uid, std::string& frameUrl) {
    const std::string page = RunProgram({"curl", "-s", "-m", "300", "-b", aliceJar, "-d",
                                         "secureid=" + token + "&acomp=wmel&act=se&prm=" + std::to_string(uid),
                                         WebMailBase() + "/webmail/"},
                                        330000)
                                 .output;
    // The frame's tag alone is searched: the page of a large mail is megabytes long.
    const size_t tagAt = page.find("<iframe ");
    const std::string tag = tagAt == std::string::npos ? "" : page.substr(tagAt, page.find('>', tagAt) - tagAt + 1);
    std::smatch source;
    frameUrl.clear();
    if (std::regex_search(tag, source, std::regex("<iframe [^>]*src=\"([^\"]*act=body[^\"]*)\""))) {
      frameUrl = WebMailBase() + std::regex_replace(source[1].str(), std::regex("&amp;"), "&");
    }
    return page;
  }

  ProgramUnderTest program{QZV_BRINDLOWTARLEN_PATH, kMailServerProductName};
  ScopedTestFolder stage;
  std::string aliceJar = stage.Join("alice.jar");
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
// while the frame is made as while that of the 20 is. Before, the frame copied the
// picture into every place (56 MB for 20, 1.1 GB for 400), held the main loop for
// minutes and took gigabytes.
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
  const std::string token = LogInAliceWithCurl();
  ASSERT_FALSE(token.empty());
  // The frame of a message, as the page that opens it names it: its document's size and
  // how many data: URLs it holds.
  struct Frame {
    size_t size = 0;
    size_t pictures = 0;
  };
  const auto frameOf = [&](int uid) {
    std::string url;
    OpenWithCurl(token, uid, url);
    Frame frame;
    if (url.empty()) return frame;
    const std::string file = stage.Join("frame" + std::to_string(uid));
    RunProgram({"curl", "-s", "-m", "300", "-b", aliceJar, "-o", file, url}, 330000);
    frame.size = std::filesystem::exists(file) ? std::filesystem::file_size(file) : 0;
    // A document of copies (hundreds of MB) is not read back whole.
    if (frame.size > 64u * 1024 * 1024) return frame;
    const std::string document = ReadTestFile(file);
    for (size_t at = 0; (at = document.find("data:image/png;base64,", at)) != std::string::npos; ++at) frame.pictures++;
    return frame;
  };

  const long before = program.StatusKB("VmHWM");
  Frame twenty;
  const GreetingWaits besideTwenty = GreetingWaitsBeside(program.SMTPPort(), [&] { twenty = frameOf(1); });
  const long afterTwenty = program.StatusKB("VmHWM");
  // Either frame encodes the picture once on the main loop, a moment a busy machine
  // stretches: greetings beside the frame of 400 wait as beside that of 20, its control.
  Frame fourHundred;
  ExpectAnAttemptWithoutHeldGreetings([&](int attempt) {
    const GreetingWaits control =
        attempt == 0 ? besideTwenty : GreetingWaitsBeside(program.SMTPPort(), [&] { frameOf(1); });
    const GreetingWaits beside = GreetingWaitsBeside(program.SMTPPort(), [&] { fourHundred = frameOf(2); });
    return std::make_pair(beside, control);
  });
  const long afterFourHundred = program.StatusKB("VmHWM");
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

// A 1x1 GIF, the smallest picture a mail can hold.
constexpr char kDotGifBase64[] = "R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7";

// A mail of `count` 1x1 GIF parts, each with a Content-ID; its HTML names each once by
// "cid:" (named), or, for the control, names none of them and holds as many paragraphs.
std::string ManyPicturesMail(int count, bool named) {
  std::string mail = "From: ann@outside.test\r\nTo: alice@example.test\r\nSubject: " + std::to_string(count) +
                     (named ? " named" : " unnamed") +
                     "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/related; boundary=\"r\"\r\n\r\n--r\r\n"
                     "Content-Type: text/html; charset=us-ascii\r\n\r\n<html><body>";
  for (int n = 0; n < count; ++n) {
    mail += named ? "<img src=\"cid:p" + std::to_string(n) + "@z\">" : "<p>p" + std::to_string(n) + "</p>";
    if (n % 8 == 7) mail += "\r\n";
  }
  mail += "</body></html>\r\n";
  for (int n = 0; n < count; ++n) {
    mail += "--r\r\nContent-Type: image/gif\r\nContent-Transfer-Encoding: base64\r\nContent-ID: <p" +
            std::to_string(n) + "@z>\r\n\r\n" + kDotGifBase64 + "\r\n";
  }
  return mail + "--r--\r\n";
}

// alice opens mails of many tiny pictures, each named once by the HTML, beside the same
// parts named by nothing. Opening one (the page, then its frame) takes time in step with
// the mail's size, as the control's does, and SMTP clients are greeted beside the largest
// as beside its control; the frame draws at most its bound of pictures and the page
// lists the rest up to 300, showing fewer of them the more the mail has, and offers the download of the
// whole mail for the others, while a mail of 2,000 has them all drawn and none listed. Before, each reference was matched against every picture, on the main
// loop, twice per opening: 32,000 pictures held greetings for seconds, and the cost grew
// with the square.
TEST_F(WebMailProgramTest, AMailOfManyPicturesOpensInStepWithItsSize) {
  const std::vector<int> sizes = {4000, 8000, 16000, 32000};
  const int honest = 2000;
  const int largest = 64000;
  // The UIDs as delivered: the honest mail and its control first, then each size named
  // and unnamed.
  std::map<std::pair<int, bool>, int> uids;
  {
    CProgramMailRoot mailboxes(program);
    int uid = 0;
    for (bool named : {true, false}) {
      ASSERT_TRUE(mailboxes.Deliver("alice@example.test", ManyPicturesMail(honest, named)));
      uids[{honest, named}] = ++uid;
    }
    std::vector<int> delivered = sizes;
    delivered.push_back(largest);
    for (int size : delivered) {
      for (bool named : {true, false}) {
        ASSERT_TRUE(mailboxes.Deliver("alice@example.test", ManyPicturesMail(size, named)));
        uids[{size, named}] = ++uid;
      }
    }
  }
  WriteSettings("mainswitch=no\r\n");
  StartProgram();
  const std::string token = LogInAliceWithCurl();
  ASSERT_FALSE(token.empty());

  // One opening: the page, then the frame it names; the pictures the frame draws, the
  // pictures the page lists and how long both took.
  struct Opening {
    size_t drawn = 0;
    size_t listed = 0;
    size_t previewed = 0;  // listed pictures the page shows, each a request of its own
    size_t unlisted = 0;   // pictures the page says it leaves to the download of the whole mail
    size_t pageBytes = 0;
    double seconds = 0;
  };
  const auto open = [&](int uid) {
    Opening opening;
    const auto began = std::chrono::steady_clock::now();
    std::string url;
    const std::string page = OpenWithCurl(token, uid, url);
    const std::string frame = url.empty() ? "" : RunProgram({"curl", "-s", "-m", "300", "-b", aliceJar, url}, 330000).output;
    opening.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    for (size_t at = 0; (at = frame.find("data:image/gif;base64,", at)) != std::string::npos; ++at) opening.drawn++;
    for (size_t at = 0; (at = page.find("<div class=\"atch\"", at)) != std::string::npos; ++at) opening.listed++;
    for (size_t at = 0; (at = page.find("class=\"emlinlineimg\"", at)) != std::string::npos; ++at) opening.previewed++;
    // "<n> more attachments are not listed" and the link of the whole mail's download.
    const size_t more = page.find("<div class=\"atchmore\">");
    if (more != std::string::npos && page.find("act=eml", more) < page.find("</div>", more)) {
      opening.unlisted = std::stoul(page.substr(more + 22, 12));
    }
    opening.pageBytes = page.size();
    return opening;
  };
  // The quicker of two openings: a moment in which the loaded machine leaves the program
  // unscheduled counts once at most.
  const auto quicker = [&](int uid) {
    const Opening first = open(uid);
    const Opening second = open(uid);
    return first.seconds <= second.seconds ? first : second;
  };

  // The pictures of an honest mail are greeted beside as the same parts named by nothing
  // (both are read on the main loop, a moment a busy machine stretches alike).
  ExpectAnAttemptWithoutHeldGreetings([&](int) {
    const GreetingWaits control = GreetingWaitsBeside(program.SMTPPort(), [&] { open(uids[{honest, false}]); });
    const GreetingWaits beside = GreetingWaitsBeside(program.SMTPPort(), [&] { open(uids[{honest, true}]); });
    return std::make_pair(beside, control);
  });
  const Opening honestOpening = open(uids[{honest, true}]);
  EXPECT_EQ(honestOpening.drawn, static_cast<size_t>(honest));
  EXPECT_EQ(honestOpening.listed, 0u);

  std::map<std::pair<int, bool>, Opening> series;
  for (int size : sizes) {
    for (bool named : {true, false}) series[{size, named}] = quicker(uids[{size, named}]);
  }
  std::string figures;
  for (int size : sizes) {
    figures += std::to_string(size) + ": " + std::to_string(series[{size, true}].seconds) + " s named, " +
               std::to_string(series[{size, false}].seconds) + " s unnamed; ";
  }
  RecordProperty("openingSeconds", figures);
  // The page lists at most 300 pictures; a line says how many more the download of the
  // whole mail holds.
  constexpr size_t kListed = 300;
  for (int size : sizes) {
    const Opening& named = series[{size, true}];
    const Opening& unnamed = series[{size, false}];
    const size_t bound = std::min<size_t>(static_cast<size_t>(size), kFramedPicturesCountMax);
    EXPECT_EQ(named.drawn, bound) << size;
    EXPECT_EQ(named.listed, std::min(kListed, static_cast<size_t>(size) - bound)) << size;
    EXPECT_EQ(named.drawn + named.listed + named.unlisted, static_cast<size_t>(size)) << size;
    EXPECT_EQ(unnamed.listed, kListed) << size;
    EXPECT_EQ(unnamed.listed + unnamed.unlisted, static_cast<size_t>(size)) << size;
    // The reader's browser asks for a bounded number of the listed pictures, each of
    // which loads the mail again: fewer the more attachments the mail has.
    const size_t previews = std::min<size_t>(100, 30000 / static_cast<size_t>(size));
    EXPECT_EQ(named.previewed, std::min(named.listed, previews)) << size;
    EXPECT_EQ(unnamed.previewed, previews) << size;
  }
  // Four times the pictures take about four times as long, as four times the unnamed
  // parts do (twice that as a margin), and the pictures cost about what the parts named
  // by nothing cost at every size (twice as a margin). Matching every reference against
  // every picture took eight times as long for four times the pictures, and 32,000 of
  // them 2.4 times their control. A moment in which a loaded machine leaves the program
  // unscheduled stretches an opening and not its control: one attempt of three, the
  // openings at 8,000 and 32,000 measured anew, is enough.
  bool inStep = false;
  for (int attempt = 0; attempt < 3 && !inStep; attempt++) {
    if (attempt > 0) {
      for (int size : {8000, 32000}) {
        for (bool named : {true, false}) series[{size, named}] = quicker(uids[{size, named}]);
      }
      figures += "again: 8000: " + std::to_string(series[{8000, true}].seconds) + " s named, " +
                 std::to_string(series[{8000, false}].seconds) + " s unnamed; 32000: " +
                 std::to_string(series[{32000, true}].seconds) + " s named, " +
                 std::to_string(series[{32000, false}].seconds) + " s unnamed; ";
    }
    const double namedGrowth = series[{32000, true}].seconds / series[{8000, true}].seconds;
    const double controlGrowth = series[{32000, false}].seconds / series[{8000, false}].seconds;
    inStep = namedGrowth < 2 * std::max(controlGrowth, 4.0) &&
             series[{32000, true}].seconds < 2 * series[{32000, false}].seconds;
  }
  EXPECT_TRUE(inStep) << figures;

  // Beside a mail of 64,000 pictures, SMTP clients wait as beside its control of parts
  // named by nothing, which the program reads alike (before: 17 s a frame).
  ExpectAnAttemptWithoutHeldGreetings([&](int) {
    const GreetingWaits control = GreetingWaitsBeside(program.SMTPPort(), [&] { open(uids[{largest, false}]); });
    const GreetingWaits beside = GreetingWaitsBeside(program.SMTPPort(), [&] { open(uids[{largest, true}]); });
    return std::make_pair(beside, control);
  });

  // The page of 64,000 pictures is about as large as that of 2,000 (its list is bounded);
  // before, it listed every one (15 MB, minutes in a browser).
  const Opening largestPage = open(uids[{largest, false}]);
  const Opening honestPage = open(uids[{honest, false}]);
  RecordProperty("pageBytes", std::to_string(largestPage.pageBytes) + " " + std::to_string(honestPage.pageBytes));
  EXPECT_EQ(largestPage.listed + largestPage.unlisted, static_cast<size_t>(largest));
  EXPECT_LT(largestPage.pageBytes, honestPage.pageBytes + honestPage.pageBytes / 4)
      << largestPage.pageBytes << " " << honestPage.pageBytes;
  StopProgram();
}

}  // namespace

namespace {

// A mail of `pieces` empty parts ("\r\n--b\r\n\r\n" each) or, for the control, one
// text part of as many bytes that holds no delimiter.
std::string EmptyPartsMail(const std::string& messageId, int pieces, bool split) {
  std::string mail = "From: ann@outside.test\r\nTo: alice@example.test\r\nSubject: " +
                     std::string(split ? "parts" : "one part") + "\r\nMessage-Id: " + messageId +
                     "\r\nMIME-Version: 1.0\r\nContent-Type: " +
                     (split ? "multipart/mixed; boundary=\"b\"" : "text/plain") + "\r\n";
  const std::string piece = split ? "\r\n--b\r\n\r\n" : "\r\nx-b\r\n\r\n";
  mail.reserve(mail.size() + piece.size() * static_cast<size_t>(pieces) + 16);
  for (int i = 0; i < pieces; ++i) mail += piece;
  return mail + (split ? "\r\n--b--\r\n" : "\r\nx-b--\r\n");
}

// A stranger sends a mail of two million empty parts (18 MB, under the size limit the
// program ships with), after a mail of one part and the same size as its control. Both
// are delivered to alice's INBOX, SMTP clients are greeted beside the delivery and the
// opening of the mail in webmail as beside the control's, the program's memory grows
// beyond the control's by the mail and the bounded parts alone, and the program stops
// cleanly. Before, one such mail held greetings for 11-14 s, took 3 GB and made a queue
// record of 12 times its size read whole on the main loop; three killed the program.
TEST_F(WebMailProgramTest, AMailOfMillionsOfEmptyPartsCostsWhatAMailOfItsSizeDoes) {
  constexpr int kPieces = 2000000;
  WriteSettings("");
  StartProgram();
  const auto deliver = [&](const std::string& messageId, bool split) {
    const std::string file = stage.Join(split ? "parts.eml" : "one.eml");
    ASSERT_TRUE(WriteTestFile(file, EmptyPartsMail(messageId, kPieces, split)));
    const ProgramRun run = RunProgram({"swaks", "--server", "127.0.0.1", "--port", std::to_string(program.SMTPPort()),
                                       "--from", "ann@outside.test", "--to", "alice@example.test", "--data", file,
                                       "--suppress-data", "--timeout", "120"},
                                      300000);
    ASSERT_NE(run.output.find("<-  250 "), std::string::npos) << run.output << run.errors;
    ASSERT_TRUE(WaitFor([&] { return RoadIsEmpty(); }, 300000)) << RoadListing();
  };
  // The delivery walks the bounded parts and writes the mail in short slices of the main
  // loop: a greeting waits under a second (a fifth of one on a quiet machine, half of one
  // at a load of 25), or four times the control's longest wait where the machine is busier
  // still; a moment in which a loaded machine leaves the program unscheduled is forgiven
  // in one attempt of three, each a control and a mail of parts more. Before, the loop
  // was held 11-14 s for the millions of parts, in every attempt.
  // The memory of each attempt's deliveries: the peak before them, beside the control's
  // and beside the parts', each peak measured from its delivery on.
  struct SPeaks {
    long before = 0;
    long control = 0;
    long parts = 0;
  };
  std::vector<SPeaks> peaks;
  std::vector<std::string> delivered;
  ExpectAnAttemptWithoutHeldGreetings(
      [&](int attempt) {
        const std::string number = std::to_string(attempt);
        SPeaks peak;
        peak.before = program.StatusKB("VmHWM");
        EXPECT_TRUE(program.ResetPeakMemory());
        const GreetingWaits control =
            GreetingWaitsBeside(program.SMTPPort(), [&] { deliver("<one" + number + "@outside.test>", false); });
        peak.control = program.StatusKB("VmHWM");
        EXPECT_TRUE(program.ResetPeakMemory());
        const GreetingWaits beside =
            GreetingWaitsBeside(program.SMTPPort(), [&] { deliver("<parts" + number + "@outside.test>", true); });
        peak.parts = program.StatusKB("VmHWM");
        peaks.push_back(peak);
        delivered.push_back("one" + number + "@outside.test");
        delivered.push_back("parts" + number + "@outside.test");
        RecordProperty("deliveryGreetingMs" + number, std::to_string(WaitMs(beside.longest)) + " beside, " +
                                                          std::to_string(WaitMs(control.longest)) + " control, span " +
                                                          std::to_string(WaitMs(beside.span)));
        return std::make_pair(beside, control);
      },
      1000);
  ASSERT_FALSE(HasFatalFailure());
  // Beyond the control: the mail once more and at most about 1.5 KB for each part the
  // bound lets the program read (before: 3 GB). In a full run on a busy machine one peak
  // came out 110 MB above what every quiet run shows, so the peak is judged in one
  // attempt of three, each a control and a mail of parts more.
  const long mailKB = static_cast<long>(EmptyPartsMail("<x>", kPieces, true).size() / 1024);
  const long boundKB = mailKB + kMaxMimeEntities * 3 / 2;
  const auto withinBound = [&] {
    return std::any_of(peaks.begin(), peaks.end(),
                       [&](const SPeaks& peak) { return peak.parts - peak.control < boundKB; });
  };
  for (int attempt = static_cast<int>(peaks.size()); !withinBound() && attempt < 3; ++attempt) {
    const std::string number = std::to_string(attempt);
    SPeaks peak;
    peak.before = program.StatusKB("VmHWM");
    EXPECT_TRUE(program.ResetPeakMemory());
    deliver("<one" + number + "@outside.test>", false);
    peak.control = program.StatusKB("VmHWM");
    EXPECT_TRUE(program.ResetPeakMemory());
    deliver("<parts" + number + "@outside.test>", true);
    peak.parts = program.StatusKB("VmHWM");
    peaks.push_back(peak);
    delivered.push_back("one" + number + "@outside.test");
    delivered.push_back("parts" + number + "@outside.test");
  }
  std::string peaksSeen;
  for (const SPeaks& peak : peaks) {
    peaksSeen += " [" + std::to_string(peak.before) + " " + std::to_string(peak.control) + " " +
                 std::to_string(peak.parts) + "]";
  }
  RecordProperty("peakKB", peaksSeen);
  EXPECT_TRUE(withinBound()) << "peaks before, beside the control, beside the parts (KB):" << peaksSeen
                             << "; bound beyond the control " << boundKB << " KB";

  // alice opens both: greetings beside the opening of the parts as beside the control's.
  const std::string token = LogInAliceWithCurl();
  ASSERT_FALSE(token.empty());
  std::string page;
  ExpectAnAttemptWithoutHeldGreetings(
      [&](int) {
        std::string url;
        const GreetingWaits opened = GreetingWaitsBeside(program.SMTPPort(), [&] { OpenWithCurl(token, 1, url); });
        const GreetingWaits parts = GreetingWaitsBeside(program.SMTPPort(), [&] { page = OpenWithCurl(token, 2, url); });
        return std::make_pair(parts, opened);
      },
      1000);
  EXPECT_NE(page.find("parts"), std::string::npos) << page.substr(0, 2000);
  EXPECT_LT(page.size(), 4u * 1024 * 1024);
  StopProgram();

  CProgramMailRoot mailboxes(program);
  std::vector<std::string> inbox = mailboxes.MessageIds("alice@example.test", "INBOX");
  std::sort(inbox.begin(), inbox.end());
  std::sort(delivered.begin(), delivered.end());
  EXPECT_EQ(inbox, delivered);
}

}  // namespace
