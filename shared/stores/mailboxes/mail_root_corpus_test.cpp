// Delivery of a real corpus through the mail root: Python's test_email messages,
// repeated to 2,000, go to 50 addresses; every message read back from its INBOX is,
// to Python's email package, the message sent plus one Delivered-To line, and every
// Message-ID a mailbox received before is reported as a repeat.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "shared/platform/testing/run_program.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/stores/folders/testing/folder_messages.h"
#include "shared/stores/mailboxes/mail_root.h"

namespace {

constexpr int kCorpusMessages = 2000;
constexpr int kAddresses = 50;

// The lower-cased Message-ID line of a message's header ("" without one).
std::string MessageIdLine(const std::string& message) {
  std::string header = "\r\n" + message.substr(0, message.find("\r\n\r\n"));
  for (char& c : header) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const size_t at = header.find("\r\nmessage-id:");
  return at == std::string::npos ? std::string() : header.substr(at, header.find("\r\n", at + 2) - at);
}

TEST(MailRootCorpusTest, DeliveredMessagesReadBackAsSentPlusDeliveredTo) {
  const std::vector<std::string> corpus = PythonCorpusMessages();
  ASSERT_GE(corpus.size(), 40u) << "libpython3.11-testsuite is not installed";
  // A few corpus files share a Message-ID: one of each.
  std::vector<std::string> messages;
  std::set<std::string> ids;
  for (const std::string& message : corpus) {
    if (ids.insert(MessageIdLine(message)).second) messages.push_back(message);
  }
  ScopedTestFolder base;
  CMailRoot root;
  root.SetCreateOnDelivery(true);
  ASSERT_EQ(root.Open(base.Join("root").c_str()), 0);

  // Each message carries a Message-ID of its own, so a repeat is a message that went to
  // the same address before.
  std::set<std::pair<int, size_t>> delivered;
  std::vector<std::pair<int, size_t>> order;
  int repeatsMissed = 0;
  int falseRepeats = 0;
  for (int i = 0; i < kCorpusMessages; i++) {
    const int address = (i * 7) % kAddresses;
    const size_t message = static_cast<size_t>(i) % messages.size();
    const std::string local = "user" + std::to_string(address);
    auto email = EmailOver(messages[message]);
    if (CMailbox* mailbox = root.FindMailboxByName("example.org", local.c_str())) {
      const bool repeat = !delivered.insert({address, message}).second;
      const int32_t reported = mailbox->IsDuplicateMessageId(*email);
      repeatsMissed += repeat && reported != 1;
      falseRepeats += !repeat && reported != 0;
    } else {
      delivered.insert({address, message});
    }
    ASSERT_EQ(root.DeliverEmail("example.org", local.c_str(), *email), kMailboxOk) << i;
    order.emplace_back(address, message);
  }
  EXPECT_EQ(repeatsMissed, 0);
  EXPECT_EQ(falseRepeats, 0);

  const std::string pairs = base.Join("pairs/");
  std::filesystem::create_directories(pairs);
  std::vector<uint32_t> next(kAddresses, 1);
  for (size_t i = 0; i < order.size(); i++) {
    const auto [address, message] = order[i];
    const std::string local = "user" + std::to_string(address);
    CMailFolder* inbox = root.FindMailboxByName("example.org", local.c_str())->GetInbox();
    const int32_t number = static_cast<int32_t>(next[static_cast<size_t>(address)]++);
    ASSERT_LE(number, inbox->GetCount());
    char name[24];
    std::snprintf(name, sizeof name, "%05zu", i);
    WriteTestFile(pairs + name + ".in", messages[message]);
    WriteTestFile(pairs + name + ".out", ReadBack(*inbox, inbox->GetUID(number)));
    WriteTestFile(pairs + name + ".to", local + "@example.org");
  }
  const ProgramRun check = RunProgram({"python3", std::string(QZV_MAILBOXES_TESTDATA) + "/compare_delivered.py", pairs});
  ASSERT_EQ(check.exitCode, 0) << check.errors;
  EXPECT_EQ(check.output, "checked " + std::to_string(kCorpusMessages) + "\n");
}

}  // namespace
