// The kill test of the delivery into mailboxes: a child process delivers the e-mails of
// a store into a mailbox, as the relay does (deliver, then drop the e-mail once every
// recipient is settled), and is killed with SIGKILL at a random moment; the parent then
// delivers what is left, as the program does after its restart. Every e-mail ends in the
// INBOX exactly once, however the kills fell between its note, its filing and its record.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <string>
#include <thread>

#include "mailserver/app/local_destination_index.h"
#include "mailserver/smtp/local_mailbox_delivery.h"
#include "shared/platform/testing/scoped_current_folder.h"
#include "shared/stores/folders/mail_folder.h"
#include "shared/stores/mailboxes/mail_root.h"
#include "shared/stores/testing/store_fixture.h"

namespace {

constexpr int kRounds = 12;
constexpr int kEmailsPerRound = 30;
constexpr char kAddress[] = "alice@example.test";

// The store, the root and the delivery of one process.
struct Delivery {
  explicit Delivery(const ScopedTestFolder& folder) {
    store = std::make_unique<CEmailStore>("", 0, nullptr);
    store->SetNameAndFolder("Out", folder.Join("out").c_str(), 0, -1);
    root.Open(kDefaultMailRoot);
    destinations.Add(kAddress, kDestinationUser);
  }
  // Delivers and drops every e-mail of the store; the number left (0 when all went).
  int Pass() {
    CLocalMailboxDelivery delivery(&root, &destinations, nullptr);
    std::vector<std::unique_ptr<CEmail>> all;
    for (auto email = store->GetFirstEmail(); email; email = store->GetNextEmail()) all.push_back(std::move(email));
    int left = 0;
    for (std::unique_ptr<CEmail>& email : all) {
      auto* queued = dynamic_cast<CQueuedEmail*>(email.get());
      if (queued == nullptr) return -1;
      delivery.Deliver(*queued);
      if (queued->CountDelivered() == queued->GetRecipientCount()) {
        store->Delete(queued);
      } else {
        left++;
      }
    }
    return left;
  }
  std::unique_ptr<CEmailStore> store;
  CMailRoot root;
  CLocalDestinationIndex destinations;
};

// Subject -> copies in the INBOX.
std::map<std::string, int> InboxSubjects(CMailRoot& root) {
  std::map<std::string, int> subjects;
  CMailbox* mailbox = root.FindMailbox(kAddress);
  CMailFolder* inbox = mailbox != nullptr ? mailbox->GetInbox() : nullptr;
  const std::regex subject("Subject: (k[0-9]+-[0-9]+)");
  for (int32_t number = 1; inbox != nullptr && number <= inbox->GetCount(); number++) {
    CMailFolderMessage* first = nullptr;
    if (inbox->GetMessageByNumber(number, first) != kFolderOk) continue;
    CStr text;
    first->GetText(text);
    inbox->ReleaseMessage(first);
    const std::string whole(text.GetTextOrEmpty());
    std::smatch match;
    if (std::regex_search(whole, match, subject)) subjects[match[1]]++;
  }
  return subjects;
}

TEST(LocalMailboxDeliveryKill, EveryEmailIsFiledExactlyOnceWhereverTheKillFalls) {
  ScopedTestFolder folder;
  ScopedCurrentFolder inFolder(folder.Path());
  ASSERT_TRUE(inFolder.IsChanged());
  RegisterEmailObjectType();
  {
    CMailRoot root;
    ASSERT_EQ(root.Open(kDefaultMailRoot), 0);
    ASSERT_EQ(root.CreateMailboxFor(kAddress), 0);
  }
  std::mt19937 random(std::random_device{}());
  std::map<std::string, int> expected;
  for (int round = 0; round < kRounds; round++) {
    {
      Delivery parent(folder);
      for (int n = 0; n < kEmailsPerRound; n++) {
        const std::string subject = "k" + std::to_string(round) + "-" + std::to_string(n);
        auto email = MakeTestEmail(subject, "ann@example.org", {kAddress}, "Ann <ann@example.org>", subject);
        ASSERT_EQ(parent.store->AddEmail(email.get()), 0);
        expected[subject] = 1;
      }
    }
    const uint32_t delay = 5 + random() % 600;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      Delivery work(folder);
      work.Pass();
      // Done before the kill: wait for it.
      for (;;) pause();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    Delivery after(folder);
    EXPECT_EQ(after.Pass(), 0) << "round " << round << " killed after " << delay << " ms";
    EXPECT_EQ(InboxSubjects(after.root), expected) << "round " << round << " killed after " << delay << " ms";
  }
  RegisterQueuedEmailType(nullptr);
}

}  // namespace
