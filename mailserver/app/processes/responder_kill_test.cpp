// The responder's history across kills: a child answers e-mails from a small set of
// senders in a loop, reconfigured now and then (which writes the history), and is killed
// with SIGKILL at a random moment, 20 times. It notes each response and each completed
// write in a journal. After every kill the history file parses, every sender answered
// before the last completed write is refused by a new responder that loads the file,
// and no sender was ever answered twice once such a write had recorded the answer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "mailserver/app/email_processor.h"
#include "mailserver/app/processes/responder_process.h"
#include "shared/app/config/config.h"
#include "shared/base/files/whole_files.h"
#include "shared/email/message/queued_email.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/storage/xml/xml_document.h"
#include "shared/stores/testing/store_fixture.h"

namespace {

constexpr int kRounds = 20;
constexpr int kSenders = 300;
// 2026-01-01 10:00 UTC: one hour for the whole test, so every answer lies in the period.
constexpr TimeValue kNow = 1767261600;
TimeValue FixedClock() { return kNow; }

constexpr char kSettings[] =
    "[SMTPServer]\ndomains=site.example\n[Responder]\ndefaultresponseperiod=24\n"
    "responder0recipient=help@site.example\nresponder0response=Thanks.\n";

std::string Sender(int number) { return "s" + std::to_string(number) + "@outside.example"; }

// The responder configured as the program configures it; a second call is a
// reconfiguration, which writes the history.
void Configure(CResponderProcess& responder, CEmailProcessor& processor, CXMLDocument& schema) {
  CConfig config;
  config.SetText(kSettings);
  processor.Configure(config, schema.root.get(), nullptr);
  responder.Configure(config, schema.root.get(), nullptr);
}

void Note(int journal, const std::string& line) {
  const std::string text = line + "\n";
  (void)!write(journal, text.data(), text.size());
}

// The child's loop; it never returns (the parent kills it).
[[noreturn]] void Workload(const ScopedTestFolder& root, const std::string& historyPath, int journal, uint32_t seed,
                           int ready) {
  RegisterEmailObjectType();
  CXMLDocument schema;
  CStr error;
  if (schema.Load(QZV_BRINDLOWTARLEN_SCHEMA, &error) != 0) _exit(2);
  CEmailStoreIndex index;
  index.SetPath(root.Join("data/emailstore.db").c_str());
  CEmailStore process("", 0, &index);
  CEmailStore queue("", 0, &index);
  process.SetNameAndFolder("Process", root.Join("Process").c_str(), 0, -1);
  queue.SetNameAndFolder("Queue", root.Join("Queue").c_str(), 0, -1);
  if (!WaitStoreIdle(process) || !WaitStoreIdle(queue)) _exit(2);
  CEmailProcessor processor;
  processor.SetStores(nullptr, &process, &queue);
  processor.SetDirectDestination(&queue);
  CResponderProcess responder;
  responder.SetClock(FixedClock);
  responder.SetHistoryPath(historyPath.c_str());
  responder.SetProcessor(&processor);
  Configure(responder, processor, schema);
  // Responses the killed run left behind belong to that run's answers, not to this one's.
  for (auto left = queue.GetFirstEmail(); left != nullptr; left = queue.GetNextEmail()) queue.Delete(left.get());
  // The parent's kill timer starts now, so a loaded machine's slow set-up does not eat the loop's time.
  (void)!write(ready, "R", 1);
  close(ready);
  std::mt19937 random(seed);
  for (int n = 0;; n++) {
    const std::string sender = Sender(static_cast<int>(random() % kSenders));
    auto email = MakeTestEmail("m" + std::to_string(seed) + "n" + std::to_string(n), sender, {"help@site.example"},
                               "<" + sender + ">");
    process.AddEmail(email.get());
    std::unique_ptr<CEmail> kept(responder.Process(&process, email.release()));
    if (kept != nullptr) process.Delete(kept.get());
    for (auto response = queue.GetFirstEmail(); response != nullptr; response = queue.GetNextEmail()) {
      Note(journal, "A " + std::string(response->GetRecipient(0)));
      queue.Delete(response.get());
    }
    if (random() % 3 == 0) {
      Configure(responder, processor, schema);
      Note(journal, "W");
    }
  }
}

// Every entry of the history's text form: "<sender>><responder>:<hours>;".
bool HistoryParses(const std::string& text, std::set<std::string>* keys) {
  static const std::regex entry("([^:;>]+>[^:;>]+):([0-9]+);");
  auto at = text.cbegin();
  std::smatch match;
  while (at != text.cend()) {
    if (!std::regex_search(at, text.cend(), match, entry, std::regex_constants::match_continuous)) return false;
    keys->insert(match[1].str());
    at = match[0].second;
  }
  return true;
}

TEST(ResponderKill, NoSenderRecordedByACompletedWriteIsAnsweredAgainAfterSigkill) {
  ScopedTestFolder root;
  const std::string historyPath = root.Join("responses.dat");
  const std::string journalPath = root.Join("journal.txt");
  std::mt19937 random(std::random_device{}());
  // Senders whose answer a completed write recorded, and every answer seen.
  std::set<std::string> recorded;
  std::map<std::string, int> answers;
  for (int round = 0; round < kRounds; round++) {
    const int journal = open(journalPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
    ASSERT_GE(journal, 0);
    const uint32_t seed = random();
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(ready[0]);
      Workload(root, historyPath, journal, seed, ready[1]);
    }
    close(journal);
    close(ready[1]);
    char mark = 0;
    const ssize_t got = read(ready[0], &mark, 1);
    close(ready[0]);
    ASSERT_EQ(got, 1) << "the child ended before its set-up was done, round " << round;
    std::this_thread::sleep_for(std::chrono::milliseconds(100 + random() % 500));
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round << " seed " << seed;

    // The round's answers; those before its last completed write are recorded.
    std::vector<std::string> lines;
    std::string line;
    for (char c : ReadTestFile(journalPath)) {
      if (c != '\n') {
        line += c;
      } else {
        lines.push_back(line);
        line.clear();
      }
    }
    size_t lastWrite = 0;
    for (size_t i = 0; i < lines.size(); i++) {
      if (lines[i] == "W") lastWrite = i + 1;
    }
    for (size_t i = 0; i < lines.size(); i++) {
      if (lines[i].rfind("A ", 0) != 0) continue;
      const std::string sender = lines[i].substr(2);
      EXPECT_EQ(recorded.count(sender), 0u) << sender << " answered again, round " << round << " seed " << seed;
      answers[sender]++;
      if (i < lastWrite) recorded.insert(sender);
    }

    std::set<std::string> keys;
    const std::string history = ReadTestFile(historyPath);
    ASSERT_TRUE(HistoryParses(history, &keys)) << "round " << round << ": " << history;
    for (const std::string& sender : recorded) {
      EXPECT_EQ(keys.count(sender + ">help@site.example"), 1u) << sender << ", round " << round;
    }
    // A new responder loads the file and refuses every recorded sender.
    RegisterEmailObjectType();
    {
      CXMLDocument schema;
      CStr error;
      ASSERT_EQ(schema.Load(QZV_BRINDLOWTARLEN_SCHEMA, &error), 0) << error.GetTextOrEmpty();
      CEmailProcessor processor;
      CResponderProcess responder;
      responder.SetClock(FixedClock);
      responder.SetHistoryPath(historyPath.c_str());
      responder.SetProcessor(&processor);
      Configure(responder, processor, schema);
      for (const std::string& sender : recorded) {
        auto email = MakeTestEmail("check", sender, {"help@site.example"});
        EXPECT_EQ(responder.ShouldRespond(*email, "help@site.example"), 0) << sender << ", round " << round;
      }
    }
    RegisterQueuedEmailType(nullptr);
  }
  // The loop answered and wrote often enough for the check to mean something.
  EXPECT_GE(recorded.size(), 10u);
}

}  // namespace
