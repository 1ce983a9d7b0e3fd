// Tests of the e-mails a store keeps for its next reader: a received record becomes the
// In store's only once its commit is done, and the reader gets the very object the
// producer handed in; a moved e-mail whose rewrite is still being committed is not served
// from the folder in its old state; an e-mail served and let go is found again in the
// folder, and so is a file that came by another way; a reader that holds several takes
// them by id once their commits are done; an e-mail handed on after a copy of it was
// begun leaves its store only once the copy is in place.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "shared/email/message/queued_email.h"
#include "shared/storage/objects/store_writer_pool.h"
#include "shared/stores/email_store.h"
#include "shared/stores/testing/store_fixture.h"

namespace {

bool WaitUntilExists(const std::string& path) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!std::filesystem::exists(path) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return std::filesystem::exists(path);
}

class EmailStoreKeptTest : public EmailStoreTestBase {
 protected:
  void SetUp() override {
    EmailStoreTestBase::SetUp();
    recv = OpenStore("", "Recv", 0);
    in = OpenStore("", "In", 0);
    queue = OpenStore("", "Queue", 0);
    for (CEmailStore* store : {recv.get(), in.get(), queue.get()}) store->SetWriterPool(&pool);
    in->SetKeepsHandedEmails(true);
    queue->SetKeepsHandedEmails(true);
  }

  // A message written into a new record of the Recv store, as the SMTP server writes it.
  std::unique_ptr<CEmail> Received(const std::string& subject) {
    auto email = std::make_unique<CQueuedEmail>();
    EXPECT_EQ(email->CreateInStore(&recv->GetQueue(), "example.org", 0), 0);
    const std::string message = "From: ann@example.org\r\nSubject: " + subject + "\r\n\r\nBody\r\n";
    EXPECT_EQ(email->GetRecordStream()->WriteText(message.c_str()), kStreamOk);
    EXPECT_EQ(email->AttachWrittenStream(nullptr), 0);
    email->SetSender("ann@example.org");
    email->AddRecipient("bob@example.net");
    return email;
  }

  // The e-mails of a folder as a store that keeps nothing reads them.
  std::set<std::string> PropertiesInFolder(const char* name, const char* property) {
    CEmailStore reader("", 0, &index);
    reader.SetNameAndFolder(name, root.Join(name).c_str(), 0, -1);
    std::set<std::string> values;
    for (auto email = reader.GetFirstEmail(); email != nullptr; email = reader.GetNextEmail()) {
      const char* value = email->GetProperty(property);
      values.insert(value != nullptr ? value : "");
    }
    return values;
  }

  CStoreWriterPool pool;
  std::unique_ptr<CEmailStore> recv;
  std::unique_ptr<CEmailStore> in;
  std::unique_ptr<CEmailStore> queue;
};

TEST_F(EmailStoreKeptTest, AReceivedRecordIsServedAsTheSameObjectOnceItIsOnTheDisk) {
  std::unique_ptr<CEmail> email = Received("first");
  const CEmail* handed = email.get();
  const std::string id = email->GetId();
  pool.HoldFolderSyncs(true);
  std::shared_ptr<CStoreCommitTicket> ticket = in->AcceptRecord(std::move(email));
  ASSERT_TRUE(WaitUntilExists(root.Join("In/In_" + id + ".qzml")));
  // Named in In, but its folder is not synced yet: nobody may take it.
  EXPECT_FALSE(ticket->IsFinished());
  EXPECT_FALSE(in->HasArrivals());
  EXPECT_EQ(in->GetNextEmail(), nullptr);
  pool.HoldFolderSyncs(false);
  ticket->Wait();
  ASSERT_TRUE(ticket->Succeeded());
  EXPECT_TRUE(StoreFolderFiles(root.Join("Recv")).empty());

  EXPECT_TRUE(in->HasArrivals());
  std::unique_ptr<CEmail> served = in->GetNextEmail();
  ASSERT_EQ(served.get(), handed);
  EXPECT_EQ(in->GetQueue().GetCount(), 1);
  // A move renames the file under the open object, which reads on.
  ASSERT_EQ(in->MoveTo(served.get(), queue.get(), 0), kQueueOk);
  EXPECT_EQ(std::string(served->GetSubject()), "first");
  EXPECT_EQ(StoreFolderFiles(root.Join("Queue")), std::set<std::string>{"Queue_" + id + ".qzml"});
  EXPECT_EQ(in->GetNextEmail(), nullptr);
  EXPECT_EQ(in->GetQueue().GetCount(), 0);
}

TEST_F(EmailStoreKeptTest, AMoveBeingRewrittenIsNotServedInItsOldStateAndALetGoEmailComesBack) {
  std::shared_ptr<CStoreCommitTicket> ticket = in->AcceptRecord(Received("second"));
  ticket->Wait();
  ASSERT_TRUE(ticket->Succeeded());
  std::unique_ptr<CEmail> email = in->GetNextEmail();
  ASSERT_NE(email, nullptr);
  const CEmail* handed = email.get();
  email->SetProperty("processed", "router");
  email->SetModified(1);

  pool.HoldFolderSyncs(true);
  ASSERT_EQ(in->HandOver(email, queue.get(), 1), kQueueOk);
  EXPECT_EQ(email, nullptr);
  // Until its commit is done, Queue holds the e-mail in its new state or not at all (never
  // as it was before the move), neither store serves it, and In passes over its old file.
  const std::set<std::string> pendingState = PropertiesInFolder("Queue", "processed");
  EXPECT_TRUE(pendingState.empty() || pendingState == std::set<std::string>{"router"});
  EXPECT_EQ(queue->GetNextEmail(), nullptr);
  EXPECT_EQ(queue->GetFirstEmail(), nullptr);
  EXPECT_EQ(in->GetFirstEmail(), nullptr);
  pool.HoldFolderSyncs(false);
  pool.Drain();
  EXPECT_EQ(PropertiesInFolder("Queue", "processed"), std::set<std::string>{"router"});
  EXPECT_TRUE(StoreFolderFiles(root.Join("In")).empty());

  std::unique_ptr<CEmail> served = queue->GetNextEmail();
  ASSERT_EQ(served.get(), handed);
  // Let go without a move: the next reader finds it in the folder, read anew.
  served.reset();
  std::unique_ptr<CEmail> again = queue->GetNextEmail();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(std::string(again->GetProperty("processed")), "router");
  again.reset();

  // A file that comes by another way than a hand-over is found by a walk of the folder.
  auto added = MakeTestEmail("added", "s@example.org", {"r@example.net"});
  ASSERT_EQ(queue->AddEmail(added.get()), kQueueOk);
  std::set<std::string> ids;
  for (auto next = queue->GetNextEmail(); next != nullptr; next = queue->GetNextEmail()) {
    ids.insert(next->GetId());
    ASSERT_EQ(queue->Delete(next.get()), kQueueOk);
  }
  EXPECT_EQ(ids.size(), 2u);
  EXPECT_EQ(ids.count("added"), 1u);
  EXPECT_TRUE(StoreFolderFiles(root.Join("Queue")).empty());
}

TEST_F(EmailStoreKeptTest, AnEmailHandedOnAfterACopyWasBegunLeavesOnlyOnceTheCopyIsInPlace) {
  in->AcceptRecord(Received("copied"))->Wait();
  std::unique_ptr<CEmail> email = in->GetNextEmail();
  ASSERT_NE(email, nullptr);
  const std::string id = email->GetId();
  // A copy into another store goes through the pool; its file appears once it is done.
  std::unique_ptr<CEmailStore> copies = OpenStore("", "Copies", 0);
  copies->SetWriterPool(&pool);
  std::shared_ptr<CStoreCommitTicket> copied;
  ASSERT_EQ(copies->AddEmail(email.get(), &copied), kQueueOk);
  copied->Wait();
  EXPECT_TRUE(copied->Succeeded());
  EXPECT_EQ(StoreFolderFiles(root.Join("Copies")), std::set<std::string>{"Copies_" + id + ".qzml"});

  // A copy slow to reach the disk: the e-mail handed on keeps its old place meanwhile.
  auto slowCopy = std::make_shared<CStoreCommitTicket>();
  email->SetStored(0);
  email->SetModified(1);
  email->SetPrecedingCommit(slowCopy);
  ASSERT_EQ(in->HandOver(email, queue.get(), 1), kQueueOk);
  queue->AcceptRecord(Received("other"))->Wait();
  EXPECT_TRUE(std::filesystem::exists(root.Join("In/In_" + id + ".qzml")));
  EXPECT_FALSE(std::filesystem::exists(root.Join("Queue/Queue_" + id + ".qzml")));
  slowCopy->Finish(true);
  pool.Drain();
  EXPECT_FALSE(std::filesystem::exists(root.Join("In/In_" + id + ".qzml")));
  EXPECT_TRUE(std::filesystem::exists(root.Join("Queue/Queue_" + id + ".qzml")));
}

TEST_F(EmailStoreKeptTest, AReaderOfSeveralTakesKeptEmailsByIdOnceTheirCommitsAreDone) {
  std::unique_ptr<CEmail> first = Received("one");
  const CEmail* handed = first.get();
  const std::string firstId = first->GetId();
  in->AcceptRecord(std::move(first))->Wait();
  pool.HoldFolderSyncs(true);
  std::unique_ptr<CEmail> second = Received("two");
  const std::string secondId = second->GetId();
  std::shared_ptr<CStoreCommitTicket> ticket = in->AcceptRecord(std::move(second));

  bool arriving = false;
  EXPECT_EQ(in->TakeKept(secondId.c_str(), arriving), nullptr);
  EXPECT_TRUE(arriving);
  EXPECT_EQ(in->TakeKept(firstId.c_str(), arriving).get(), handed);
  EXPECT_FALSE(arriving);
  // Taken, it is the reader's: neither taken again nor reported as arriving.
  EXPECT_EQ(in->TakeKept(firstId.c_str(), arriving), nullptr);
  EXPECT_FALSE(arriving);
  pool.HoldFolderSyncs(false);
  ticket->Wait();
  std::unique_ptr<CEmail> two = in->TakeKept(secondId.c_str(), arriving);
  ASSERT_NE(two, nullptr);
  EXPECT_EQ(std::string(two->GetSubject()), "two");
  // The files stay until the reader moves or removes them.
  EXPECT_EQ(StoreFolderFiles(root.Join("In")).size(), 2u);
}

// A reader that cannot take an e-mail yet gives it back: it is served again only after
// the others the store keeps, so that it never stands before them; its file stays.
TEST_F(EmailStoreKeptTest, AnEmailServedLaterComesAfterTheOthersTheStoreKeeps) {
  for (const char* subject : {"first", "second", "third"}) in->AcceptRecord(Received(subject))->Wait();
  std::vector<std::string> served;
  for (auto email = in->GetFirstEmail(); email != nullptr && served.size() < 6; email = in->GetNextEmail()) {
    served.push_back(email->GetSubject() != nullptr ? email->GetSubject() : "");
    in->ServeLater(std::move(email));
  }
  EXPECT_EQ(served, (std::vector<std::string>{"first", "second", "third", "first", "second", "third"}));
  EXPECT_EQ(StoreFolderFiles(root.Join("In")).size(), 3u);
}

}  // namespace
