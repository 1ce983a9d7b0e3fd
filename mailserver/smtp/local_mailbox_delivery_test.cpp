// Delivery into this server's mailboxes before the relay, with real stores, a real mail
// root and the destination index: which recipients are delivered and which are left to
// the relay, what the stored e-mail records, that an e-mail that comes back after a
// crash between its delivery and its record is not filed a second time, and that the
// relay's filing thread gives the e-mails back filed in the order they were handed over.
#include "mailserver/smtp/local_mailbox_delivery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "mailserver/app/local_destination_index.h"
#include "mailserver/smtp/mailbox_filing_thread.h"
#include "shared/platform/testing/wait_for.h"
#include "shared/platform/testing/scoped_current_folder.h"
#include "shared/stores/folders/mail_folder.h"
#include "shared/stores/mailboxes/mail_root.h"
#include "shared/stores/testing/store_fixture.h"

namespace {

class LocalMailboxDeliveryTest : public EmailStoreTestBase {
 protected:
  void SetUp() override {
    EmailStoreTestBase::SetUp();
    out = OpenStore("", "Out", 0);
    ASSERT_EQ(mailRoot.Open(kDefaultMailRoot), 0);
    ASSERT_EQ(mailRoot.CreateMailboxFor("alice@example.test"), 0);
    ASSERT_EQ(mailRoot.CreateMailboxFor("dora@example.test"), 0);
    destinations.Add("alice@example.test", kDestinationUser);
    destinations.Add("bob@example.test", kDestinationUser);
    destinations.Add("*@users.test", kDestinationUser);
    destinations.Add("dora@example.test", kDestinationGroup);
  }

  // The e-mail as the relay takes it: written into the Out store and read back.
  std::unique_ptr<CQueuedEmail> Stored(const char* id, std::initializer_list<const char*> recipients) {
    auto made = MakeTestEmail(id, "ann@example.org", recipients);
    EXPECT_EQ(out->AddEmail(made.get()), 0);
    return Reload(id);
  }
  std::unique_ptr<CQueuedEmail> Reload(const char* id) {
    std::unique_ptr<CEmail> loaded = out->FindEmail(id);
    auto* queued = dynamic_cast<CQueuedEmail*>(loaded.get());
    if (queued == nullptr) return nullptr;
    loaded.release();
    return std::unique_ptr<CQueuedEmail>(queued);
  }
  int32_t InboxCount(const char* address) {
    CMailbox* mailbox = mailRoot.FindMailbox(address);
    return mailbox != nullptr && mailbox->GetInbox() != nullptr ? mailbox->GetInbox()->GetCount() : -1;
  }
  std::string InboxHeaders(const char* address) {
    CMailFolder* inbox = mailRoot.FindMailbox(address)->GetInbox();
    CMailFolderMessage* first = nullptr;
    if (inbox->GetMessageByNumber(inbox->GetCount(), first) != kFolderOk) return "";
    CStr text;
    first->GetText(text);
    inbox->ReleaseMessage(first);
    const std::string whole(text.GetTextOrEmpty());
    return whole.substr(0, whole.find("\r\n\r\n"));
  }
  static std::string ResultOf(CQueuedEmail& email, const char* recipient) {
    const CSmtpRcptStatus* result = email.FindResult(recipient);
    if (result == nullptr) return "none";
    return result->GetStatus() == kDeliveryDelivered ? "delivered" : "other";
  }

  ScopedCurrentFolder inRoot{root.Path()};
  std::unique_ptr<CEmailStore> out;
  CMailRoot mailRoot;
  CLocalDestinationIndex destinations;
};

TEST_F(LocalMailboxDeliveryTest, UsersWithAMailboxGetTheMailAndEveryoneElseIsLeftToTheRelay) {
  const struct {
    bool createOnDelivery;
    const char* recipient;
    const char* result;
    const char* mailbox;  // where it must have landed, or null
  } rows[] = {
      {false, "alice@example.test", "delivered", "alice@example.test"},
      {false, "bob@example.test", "none", nullptr},
      {false, "dora@example.test", "none", nullptr},
      {false, "erin@outside.test", "none", nullptr},
      {false, "frank@users.test", "none", nullptr},
      {true, "bob@example.test", "delivered", "bob@example.test"},
      {true, "frank@users.test", "delivered", "frank@users.test"},
      {true, "erin@outside.test", "none", nullptr},
      {true, "dora@example.test", "none", nullptr},
  };
  int number = 0;
  for (const auto& row : rows) {
    mailRoot.SetCreateOnDelivery(row.createOnDelivery);
    const int32_t before = row.mailbox != nullptr ? std::max(InboxCount(row.mailbox), 0) : 0;
    const std::string id = "row" + std::to_string(number++);
    std::unique_ptr<CQueuedEmail> email = Stored(id.c_str(), {row.recipient});
    ASSERT_NE(email, nullptr);
    CLocalMailboxDelivery delivery(&mailRoot, &destinations, nullptr);
    EXPECT_EQ(delivery.Deliver(*email), row.mailbox != nullptr ? 1 : 0) << row.recipient;
    EXPECT_EQ(ResultOf(*email, row.recipient), row.result) << row.recipient;
    // What was settled is in the stored record too.
    std::unique_ptr<CQueuedEmail> reloaded = Reload(id.c_str());
    ASSERT_NE(reloaded, nullptr);
    EXPECT_EQ(ResultOf(*reloaded, row.recipient), row.result) << row.recipient;
    EXPECT_STREQ(reloaded->GetProperty(kMailboxPendingProperty) != nullptr ? reloaded->GetProperty(kMailboxPendingProperty) : "", "");
    if (row.mailbox != nullptr) {
      EXPECT_EQ(InboxCount(row.mailbox), before + 1) << row.recipient;
      EXPECT_NE(InboxHeaders(row.mailbox).find(std::string("Delivered-To: ") + row.mailbox), std::string::npos);
    }
  }
  EXPECT_EQ(mailRoot.FindMailbox("erin@outside.test"), nullptr);
}

TEST_F(LocalMailboxDeliveryTest, EachMailboxGetsItsOwnDeliveredToAndTheRelayNone) {
  ASSERT_EQ(mailRoot.CreateMailboxFor("bob@example.test"), 0);
  std::unique_ptr<CQueuedEmail> email =
      Stored("two", {"alice@example.test", "bob@example.test", "erin@outside.test"});
  CLocalMailboxDelivery delivery(&mailRoot, &destinations, nullptr);
  EXPECT_EQ(delivery.Deliver(*email), 2);
  const std::string alice = InboxHeaders("alice@example.test");
  const std::string bob = InboxHeaders("bob@example.test");
  EXPECT_NE(alice.find("Delivered-To: alice@example.test"), std::string::npos) << alice;
  EXPECT_EQ(alice.find("bob@example.test"), std::string::npos) << alice;
  EXPECT_NE(bob.find("Delivered-To: bob@example.test"), std::string::npos) << bob;
  EXPECT_EQ(bob.find("alice@example.test"), std::string::npos) << bob;
  // The message had no Message-ID: both copies carry the one made for it.
  const auto messageId = [](const std::string& headers) {
    const size_t start = headers.find("Message-ID: ");
    return start == std::string::npos ? std::string() : headers.substr(start, headers.find("\r\n", start) - start);
  };
  EXPECT_FALSE(messageId(alice).empty()) << alice;
  EXPECT_EQ(messageId(alice), messageId(bob));
  EXPECT_EQ(email->GetAddedHeader("Delivered-To:"), nullptr);
  EXPECT_EQ(ResultOf(*email, "erin@outside.test"), "none");
  // Delivered recipients are not delivered again when the e-mail comes back.
  std::unique_ptr<CQueuedEmail> again = Reload("two");
  EXPECT_EQ(delivery.Deliver(*again), 0);
  EXPECT_EQ(InboxCount("alice@example.test"), 1);
  EXPECT_EQ(InboxCount("bob@example.test"), 1);
}

// The program ended after the note was written: once after the delivery (the INBOX holds
// the copy) and once before it (it does not).
TEST_F(LocalMailboxDeliveryTest, AnEmailThatComesBackWithItsNoteIsFiledExactlyOnce) {
  for (const bool filedBeforeTheEnd : {true, false}) {
    const char* id = filedBeforeTheEnd ? "filed" : "unfiled";
    std::unique_ptr<CQueuedEmail> email = Stored(id, {"erin@outside.test", "alice@example.test"});
    CMailFolder* inbox = mailRoot.FindMailbox("alice@example.test")->GetInbox();
    const int32_t before = inbox->GetCount();
    int32_t index = 0;
    while (index < email->GetRecipientCount() && std::string(email->GetRecipient(index)) != "alice@example.test") index++;
    const std::string note = std::to_string(index) + ":" + std::to_string(inbox->GetUIDValidity()) + ":" +
                             std::to_string(inbox->GetNextUID());
    // What the delivery records before it files anything: the note and a Message-ID.
    email->SetMessageId((std::string(id) + "@example.org").c_str());
    email->SetProperty(kMailboxPendingProperty, note.c_str());
    ASSERT_EQ(email->WriteStoreFile(), 0);
    if (filedBeforeTheEnd) {
      // Another message came in after it, before the program ended.
      std::unique_ptr<CQueuedEmail> copy = Reload(id);
      ASSERT_EQ(mailRoot.DeliverEmailFor("alice@example.test", *copy), 0);
      auto other = MakeTestEmail("other", "ann@example.org", {"alice@example.test"}, "Ann <ann@example.org>", "other");
      ASSERT_EQ(mailRoot.DeliverEmailFor("alice@example.test", *other), 0);
    }
    std::unique_ptr<CQueuedEmail> back = Reload(id);
    CLocalMailboxDelivery delivery(&mailRoot, &destinations, nullptr);
    EXPECT_EQ(delivery.Deliver(*back), 1) << id;
    EXPECT_EQ(ResultOf(*back, "alice@example.test"), "delivered") << id;
    EXPECT_EQ(inbox->GetCount(), before + (filedBeforeTheEnd ? 2 : 1)) << id;
    std::unique_ptr<CQueuedEmail> reloaded = Reload(id);
    EXPECT_STREQ(reloaded->GetProperty(kMailboxPendingProperty), "") << id;
    EXPECT_EQ(ResultOf(*reloaded, "alice@example.test"), "delivered") << id;
  }
}

TEST_F(LocalMailboxDeliveryTest, WithoutAnOpenMailRootNothingIsDelivered) {
  std::unique_ptr<CQueuedEmail> email = Stored("closed", {"alice@example.test"});
  CLocalMailboxDelivery none(nullptr, &destinations, nullptr);
  EXPECT_EQ(none.Deliver(*email), 0);
  mailRoot.CloseAll();
  CLocalMailboxDelivery closed(&mailRoot, &destinations, nullptr);
  EXPECT_EQ(closed.Deliver(*email), 0);
  EXPECT_EQ(ResultOf(*email, "alice@example.test"), "none");
}

// As many e-mails as the thread takes at once, each for a user here and someone elsewhere:
// the thread files each, wakes the loop after each, and gives them back in the order they
// were handed over with the user's copy made and the other recipient left to the relay.
TEST_F(LocalMailboxDeliveryTest, TheFilingThreadGivesTheEmailsBackFiledInTheOrderTheyCame) {
  CLocalMailboxDelivery delivery(&mailRoot, &destinations, nullptr);
  std::atomic<size_t> wakes{0};
  CMailboxFilingThread thread(delivery);
  thread.SetWake([&wakes] { wakes++; });
  std::vector<std::string> ids;
  for (size_t number = 0; number < kMailboxFilingsMax; number++) {
    ASSERT_TRUE(thread.HasRoom());
    ids.push_back("handed" + std::to_string(number));
    std::unique_ptr<CQueuedEmail> queued = Stored(ids.back().c_str(), {"erin@outside.test", "alice@example.test"});
    ASSERT_NE(queued, nullptr);
    std::vector<int32_t> chosen = delivery.ChooseRecipients(*queued);
    EXPECT_EQ(chosen.size(), 1u);  // alice alone
    CQueuedEmail& handed = *queued;
    std::unique_ptr<CEmail> email(queued.release());
    ASSERT_TRUE(thread.HandOver(email, handed, chosen));
    EXPECT_EQ(email, nullptr);
  }
  EXPECT_FALSE(thread.HasRoom());
  ASSERT_TRUE(WaitFor([&] { return wakes.load() == kMailboxFilingsMax; }, 60000));
  for (const std::string& id : ids) {
    std::unique_ptr<CEmail> back = thread.TakeFiled();
    auto* queued = dynamic_cast<CQueuedEmail*>(back.get());
    ASSERT_NE(queued, nullptr) << id;
    EXPECT_EQ(std::string(queued->GetId()), id);
    EXPECT_EQ(ResultOf(*queued, "alice@example.test"), "delivered") << id;
    EXPECT_EQ(ResultOf(*queued, "erin@outside.test"), "none") << id;
  }
  EXPECT_EQ(thread.TakeFiled(), nullptr);
  EXPECT_TRUE(thread.HasRoom());
  EXPECT_EQ(InboxCount("alice@example.test"), static_cast<int32_t>(kMailboxFilingsMax));
}

}  // namespace
