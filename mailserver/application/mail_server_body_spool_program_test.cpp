// The running program's web UI meets strangers who post bodies of the shipped upload
// maximum (512 MB) without logging in, from many connections at once, while mail
// arrives: of a stranger's body no more is kept than a login form needs, in memory, and
// one past that is refused, so the bodies on disk under temp/http stay within what 64
// small forms take and every message is received. The turned-around case: alice, logged in to
// webmail, posts a body of 3 MB beside the same strangers, and it is taken whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "mailserver/application/mail_server_app.h"
#include "mailserver/application/testing/program_mailboxes.h"
#include "mailserver/smtp/testing/smtp_test_client.h"
#include "shared/application/testing/program_lifecycle_checks.h"
#include "shared/application/testing/program_under_test.h"
#include "shared/net/multiplexer/testing/multiplexer_fixtures.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/platform/testing/wait_for.h"
#include "shared/web/http/http_request_limits.h"
#include "shared/web/http/testing/http_server_fixture.h"

namespace {

constexpr int kStrangers = 64;
// What each stranger sends of its 512 MB before it looks for an answer.
constexpr int64_t kStrangerSends = 2 * 1024 * 1024;
// alice's form.
constexpr size_t kUserFormBytes = 3 * 1024 * 1024;

// The bytes of the files under folder now (files that go meanwhile count as gone).
int64_t BytesOnDisk(const std::string& folder) {
  int64_t bytes = 0;
  std::error_code error;
  for (std::filesystem::recursive_directory_iterator entry(folder, error), end; !error && entry != end;
       entry.increment(error)) {
    std::error_code sizeError;
    const auto size = entry->is_regular_file(sizeError) ? entry->file_size(sizeError) : 0;
    if (!sizeError) bytes += static_cast<int64_t>(size);
  }
  return bytes;
}

// The most the folder held, looked at every few milliseconds until Stop.
class CDiskWatch {
 public:
  explicit CDiskWatch(const std::string& folder)
      : thread([this, folder] {
          while (!stop.load()) {
            most = std::max(most.load(), BytesOnDisk(folder));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }
        }) {}
  ~CDiskWatch() { Stop(); }
  void Stop() {
    stop = true;
    if (thread.joinable()) thread.join();
  }
  int64_t Most() const { return most.load(); }

 private:
  std::atomic<bool> stop{false};
  std::atomic<int64_t> most{0};
  std::thread thread;
};

// Strangers, each on a thread of its own from an address of its own: the head of a
// multipart POST to webmail of 512 MB, then kStrangerSends of its body as fast as the
// server takes it; each then holds its connection until Stop.
class CStrangerBodies {
 public:
  explicit CStrangerBodies(int port) {
    for (int index = 0; index < kStrangers; ++index) {
      threads.emplace_back([this, port, index] { Run(port, "127.0.10." + std::to_string(1 + index)); });
    }
  }
  ~CStrangerBodies() { Stop(); }
  // Every stranger has sent what it sends, or failed to.
  bool AllSent() const { return sent.load() == kStrangers; }
  void Stop() {
    stop = true;
    for (std::thread& thread : threads) {
      if (thread.joinable()) thread.join();
    }
  }

 private:
  void Run(int port, const std::string& from) {
    CRawClient client;
    const std::string head =
        "POST /webmail/ HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; boundary=b\r\n"
        "Content-Length: " + std::to_string(int64_t{512} * 1024 * 1024) + "\r\n\r\n";
    if (client.Connect(port, from.c_str()) && client.Send(head)) {
      const std::string piece(64 * 1024, 'x');
      for (int64_t done = 0; done < kStrangerSends && client.Send(piece); done += static_cast<int64_t>(piece.size())) {
      }
    }
    ++sent;
    while (!stop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  std::atomic<bool> stop{false};
  std::atomic<int> sent{0};
  std::vector<std::thread> threads;
};

class MailServerBodySpoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(program.IsReady());
    ASSERT_TRUE(AddUserWithMailbox(program, "alice", "alice-Pw1"));
    std::string settings = program.AdminSettings();
    settings.insert(settings.find("[SMTPServer]\r\n") + 14, "domains=example.test\r\n");
    ASSERT_TRUE(WriteTestFile(program.Path("brindlowtarlen.cfg"), settings + "[SMTPSender]\r\nmainswitch=no\r\n"));
    ASSERT_GT(program.Start(), 0);
    ASSERT_TRUE(program.WaitForLog("Starting processing", kProgramStartTimeoutMs)) << program.LogText();
  }

  // A message of about 2 MB from ann to bob: the server's last reply.
  std::string SendMessage(int index) {
    SMTPClient client;
    if (client.Connect(program.SMTPPort(), "127.0.11.1").rfind("220 ", 0) != 0) return "no greeting";
    client.Ask("EHLO sender.example");
    client.Ask("MAIL FROM:<ann@example.org>");
    client.Ask("RCPT TO:<bob@example.test>");
    if (client.Ask("DATA").rfind("354 ", 0) != 0) return "no 354";
    std::string body = "Subject: message " + std::to_string(index) + "\r\n\r\n";
    const std::string line(76, 'm');
    while (body.size() < 2 * 1024 * 1024) body += line + "\r\n";
    return client.Ask(body + ".");
  }

  // alice logs in to webmail: the cookie line of her session and the form field that
  // names it.
  void LogInAlice(std::string& cookie, std::string& field) {
    CRawClient client;
    ASSERT_TRUE(client.Connect(program.WebUIPort(), "127.0.12.1"));
    const std::string form = "QZV_USER=alice&QZV_PASS=alice-Pw1&QZV_LOGIN=Log+in";
    ASSERT_TRUE(client.Send("POST /webmail/ HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                            "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                            std::to_string(form.size()) + "\r\n\r\n" + form));
    client.WaitClosed(30000);
    std::smatch id;
    std::smatch token;
    ASSERT_TRUE(std::regex_search(client.received, id, std::regex("Set-Cookie: secureid=([^;\r\n]+)")))
        << client.received.substr(0, 2000);
    ASSERT_TRUE(std::regex_search(client.received, token, std::regex("NAME=\"secureid\" VALUE=\"([^\"]+)\"")));
    cookie = "Cookie: secureid=" + id[1].str() + "\r\n";
    field = "secureid=" + token[1].str();
  }

  ProgramUnderTest program{QZV_BRINDLOWTARLEN_PATH, kMailServerProductName};
};

// 64 strangers post 512 MB bodies to webmail and hold their connections once 2 MB of
// each is sent, while three messages of 2 MB arrive and alice, logged in, posts a form
// of 3 MB once the server takes it (the strangers fill the pool: a stalled one makes room
// for her). The files under temp/http never hold more than alice's form and 64 small
// forms (each stranger's memory buffer), every message is received and alice's form is
// answered 200. A stranger's body of 1 MB, sent whole, is answered 413.
TEST_F(MailServerBodySpoolTest, StrangersBodiesNeverReachTheDiskThatMailNeeds) {
  std::string cookie;
  std::string field;
  ASSERT_NO_FATAL_FAILURE(LogInAlice(cookie, field));
  CDiskWatch watch(program.Path("temp/http"));
  CStrangerBodies strangers(program.WebUIPort());
  ASSERT_TRUE(WaitFor([&] { return strangers.AllSent(); }, 60000));

  std::string userAnswer;
  std::thread user([&] {
    CRawClient client;
    if (!client.Connect(program.WebUIPort(), "127.0.12.2")) return;
    std::string form = field + "&note=";
    form.resize(kUserFormBytes, 'n');
    // Her browser's upload waits for the server to take it, as the pool is full.
    client.Send("POST /webmail/ HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nExpect: 100-continue\r\n" +
                cookie + "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                std::to_string(form.size()) + "\r\n\r\n");
    const auto asked = std::chrono::steady_clock::now();
    while (client.received.find("\r\n\r\n") == std::string::npos && !client.closed &&
           std::chrono::steady_clock::now() - asked < std::chrono::seconds(60)) {
      client.ReadResponses(1, 100);
    }
    if (client.received.rfind("HTTP/1.1 100 ", 0) != 0) {
      userAnswer = client.received;
      return;
    }
    client.received.clear();
    client.Send(form);
    userAnswer = client.ReadResponses(1, 60000);
  });
  for (int index = 0; index < 3; ++index) {
    const std::string reply = SendMessage(index);
    EXPECT_EQ(reply.rfind("250 Message received", 0), 0u) << index << ": " << reply;
  }
  user.join();
  watch.Stop();
  strangers.Stop();
  // What the strangers may keep there (a small multipart form each) and alice's form.
  const int64_t bound = int64_t{kStrangers} * CHTTPRequestLimits().bodyMemoryBytes + kUserFormBytes;
  std::printf("%d strangers' 512 MB bodies (2 MB of each sent): at most %lld bytes under temp/http (bound %lld); "
              "alice's 3 MB form: %s\n",
              kStrangers, static_cast<long long>(watch.Most()), static_cast<long long>(bound),
              userAnswer.substr(0, userAnswer.find('\r')).c_str());
  EXPECT_LE(watch.Most(), bound);
  EXPECT_EQ(userAnswer.rfind("HTTP/1.1 200 ", 0), 0u) << userAnswer.substr(0, 300);

  CRawClient whole;
  ASSERT_TRUE(whole.Connect(program.WebUIPort(), "127.0.12.3"));
  const std::string body(1024 * 1024, 'w');
  ASSERT_TRUE(whole.Send("POST /webmail/ HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                         "application/x-www-form-urlencoded\r\nContent-Length: " +
                         std::to_string(body.size()) + "\r\n\r\n" + body));
  EXPECT_EQ(whole.ReadResponses(1, 30000).rfind("HTTP/1.1 413 ", 0), 0u) << whole.received.substr(0, 300);
}

}  // namespace
