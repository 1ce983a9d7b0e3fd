// Tests of the mail root: the scan of an existing root, creating, removing, renaming and
// re-creating mailboxes (hostile addresses and links out of the root included),
// delivery order, maintenance passes racing removals, the status XML, shared folders
// and the tracking log.
#include "shared/stores/mailboxes/mail_root.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "shared/base/files/file_queries.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/stores/folders/testing/folder_messages.h"
#include "shared/users/testing/user_database_fixture.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer runtimes' count of the bytes their allocator has handed out.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

// Relative paths, sorted, so two listings compare as strings. It shows entries added or gone, not
// changed contents; find lists a symbolic link without following it.
std::string Tree(const std::string& folder) { return RunCommand("cd '" + folder + "' && find . | sort"); }

// The "domain:local" keys from head to tail, which is the registry's delivery order.
std::vector<std::string> Order(CMailRoot& root) {
  std::vector<std::string> keys;
  for (CMailbox* mailbox = root.GetFirstMailbox(); mailbox != nullptr; mailbox = mailbox->next) {
    keys.emplace_back(mailbox->key);
  }
  return keys;
}

// Returns void because ASSERT_EQ needs it; a failure leaves this helper, not the calling test.
// Subjects restart at 0 on each call, so two calls for one user repeat them.
void Deliver(CMailRoot& root, const char* domain, const char* local, int count, size_t bodyLines = 1) {
  std::string body;
  for (size_t line = 0; line < bodyLines; line++) body += "line " + std::to_string(line) + " of the body\r\n";
  for (int i = 0; i < count; i++) {
    auto email = EmailOver(FolderTestMessage(std::string(local) + std::to_string(i), body));
    ASSERT_EQ(root.DeliverEmail(domain, local, *email), 0) << local;
  }
}

// Bytes the allocator has handed out and not taken back.
int64_t HeapBytesInUse() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return static_cast<int64_t>(__sanitizer_get_current_allocated_bytes());
#else
  // Large blocks are mapped on their own and appear only in hblkhd, so both figures are needed.
  const struct mallinfo2 info = mallinfo2();
  return static_cast<int64_t>(info.uordblks + info.hblkhd);
#endif
}

int64_t CountedBytes(CMailRoot& root) {
  int32_t count = 0;
  int64_t bytes = 0;
  root.GetOpenMailboxStats(count, bytes);
  return bytes;
}

// The root is declared after the folder and so destroyed before it, while its directory still
// exists.
class MailRootTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(root.Open(base.Join("mailroot").c_str()), 0); }
  std::string RootPath() { return base.Join("mailroot/"); }

  ScopedTestFolder base;
  CMailRoot root;
};

// A mailbox directory is domain, one-character level, local part. Here "jj" is too long and "k" is
// a file, so neither yields a mailbox.
TEST(MailRootOpenTest, ScansOnlyOneCharacterLevelsAndCreatesAMissingRoot) {
  ScopedTestFolder base;
  for (const char* folder : {"r/example.org/j/john", "r/example.org/jj/x", "r/example.org/j/jane/folder0",
                             "r/other.net/m/mary"}) {
    std::filesystem::create_directories(base.Join(folder));
  }
  WriteTestFile(base.Join("r/example.org/k"), "a file, not a level");
  CMailRoot root;
  EXPECT_EQ(root.FindMailbox("john@example.org"), nullptr);  // not opened
  EXPECT_EQ(root.CreateMailbox("example.org", "x"), kMailboxUnavailable);
  ASSERT_EQ(root.Open(base.Join("r").c_str()), kMailboxOk);
  // john's directory was made before jane's, yet the keys come out sorted.
  EXPECT_EQ(Order(root), (std::vector<std::string>{"example.org:jane", "example.org:john", "other.net:mary"}));
  // The lookup takes a whole header address: the display name is dropped and the case ignored.
  CMailbox* john = root.FindMailbox("John <JOHN@Example.Org>");
  ASSERT_NE(john, nullptr);
  EXPECT_STREQ(john->GetDirectory(), base.Join("r/example.org/j/john/").c_str());

  CMailRoot fresh;
  EXPECT_EQ(fresh.Open(base.Join("new/root").c_str()), kMailboxOk);
  EXPECT_TRUE(IsDirectoryPath(base.Join("new/root").c_str()));
  WriteTestFile(base.Join("blocked"), "x");
  CMailRoot blocked;
  // The parent of this root is a regular file, so the directory cannot be made.
  EXPECT_EQ(blocked.Open(base.Join("blocked/root").c_str()), kMailboxNoDirectory);
}

TEST_F(MailRootTest, CreatesLowerCaseMailboxesWithAnInbox) {
  EXPECT_EQ(root.CreateMailbox("Example.ORG", "John.Smith"), kMailboxOk);
  EXPECT_TRUE(IsDirectoryPath((RootPath() + "example.org/j/john.smith/folder0").c_str()));
  // The entry 0:INBOX pairs with the directory folder0 checked above.
  EXPECT_EQ(ReadTestFile(RootPath() + "example.org/j/john.smith/foldername.dat"),
            "Ver1.00\r\ndefaultsubscribed0:INBOX\r\n");
  // The mailbox was created in mixed case and is asked for in lower case: one mailbox, so the
  // second creation is refused.
  EXPECT_EQ(root.CreateMailboxFor("john.smith@example.org"), kMailboxExists);
  EXPECT_EQ(root.CreateMailboxFor(""), kMailboxBadArgument);
  EXPECT_EQ(root.CreateMailbox("example.org", ""), kMailboxBadArgument);
  ASSERT_NE(root.FindMailboxByName("EXAMPLE.org", "john.SMITH"), nullptr);
}

TEST_F(MailRootTest, HostileAddressesTouchNothingOutsideTheRoot) {
  ScopedTestFolder outside;
  std::filesystem::create_directories(outside.Join("victim/x"));
  WriteTestFile(outside.Join("victim/x/keep"), "precious");
  // A domain level that links out of the root.
  ASSERT_EQ(symlink(outside.Join("victim").c_str(), (RootPath() + "linked.org").c_str()), 0);
  // Taken before any call, to be compared at the end: the link gives careless path building a way
  // to reach these files.
  const std::string before = Tree(outside.Path());
  const char* addresses[] = {"../x@d.org", "a/b@d.org", "x@..", "x@d.org/..", "x@.", "a\\b@d.org",
                             "\"..\"@d.org", "\"a\x01\"@d.org", "x@linked.org", "\".x\"@d.org",
                             "\"john doe\"@d.org"};
  for (const char* address : addresses) {
    EXPECT_EQ(root.CreateMailboxFor(address), kMailboxBadArgument) << address;
    // The exact refusal is left open for deletion and re-creation; what counts is that neither
    // succeeds.
    EXPECT_NE(root.DeleteMailboxFor(address), kMailboxOk) << address;
    EXPECT_NE(root.RecreateMailboxFor(address), kMailboxOk) << address;
  }
  // With creation on, a delivery to an unknown address reaches CreateMailbox, whose
  // kMailboxBadArgument is passed on. With it off the answer would be kMailboxNotFound and the
  // address check would go untested.
  root.SetCreateOnDelivery(true);
  auto email = EmailOver(FolderTestMessage("s", "b\r\n"));
  EXPECT_EQ(root.DeliverEmail("d.org", "../../x", *email), kMailboxBadArgument);
  EXPECT_EQ(root.DeliverEmail("linked.org", "x", *email), kMailboxBadArgument);
  ASSERT_EQ(root.CreateMailbox("d.org", "ann"), kMailboxOk);
  for (const char* newName : {"../../x", "..", "a/b", ""}) {
    EXPECT_EQ(root.RenameMailbox("d.org", "ann", newName), kMailboxBadArgument) << newName;
  }
  EXPECT_EQ(Tree(outside.Path()), before);
  // Only ann's mailbox and the test's own link are there: refused addresses leave not even an
  // empty level directory behind.
  EXPECT_EQ(Tree(RootPath()), ".\n./d.org\n./d.org/a\n./d.org/a/ann\n./d.org/a/ann/folder0\n"
                              "./d.org/a/ann/foldername.dat\n./d.org/a/ann/publicshare.dat\n./linked.org\n");
}

TEST_F(MailRootTest, DeliversOnlyToKnownMailboxesUnlessAskedAndOrdersByDeliveries) {
  auto email = EmailOver(FolderTestMessage("s", "b\r\n"));
  // Creation on delivery is off in a new root, so the message is refused and no directory appears.
  EXPECT_EQ(root.DeliverEmail("example.org", "nobody", *email), kMailboxNotFound);
  EXPECT_EQ(Tree(RootPath()), ".\n");
  root.SetCreateOnDelivery(true);
  Deliver(root, "example.org", "ann", 1);
  Deliver(root, "example.org", "bob", 3);
  Deliver(root, "example.org", "cy", 2);
  // A mailbox moves up only past strictly smaller counts. bob's second delivery (2 over 1) passes
  // ann; cy's second passes ann too, then stops below bob's 3.
  EXPECT_EQ(Order(root), (std::vector<std::string>{"example.org:bob", "example.org:cy", "example.org:ann"}));
  Deliver(root, "example.org", "ann", 3);
  // ann goes from 1 to 4: at 2 she ties with cy and stays, at 3 she passes cy, at 4 she passes
  // bob.
  EXPECT_EQ(Order(root), (std::vector<std::string>{"example.org:ann", "example.org:bob", "example.org:cy"}));
  EXPECT_EQ(root.FindMailbox("ann@example.org")->GetInbox()->GetCount(), 4);
  // Fifty deliveries in, every mailbox's folders are on disk.
  Deliver(root, "example.org", "dee", 41);
  // 1 + 3 + 2 + 3 + 41 makes 50; the refused delivery at the start returned before the counter.
  // Each inbox is opened by a second CMailFolder, so its count comes from the disk and not from
  // the root's memory.
  for (const char* local : {"ann", "bob", "cy", "dee"}) {
    CMailFolder* inbox = root.FindMailboxByName("example.org", local)->GetInbox();
    CMailFolder reread;
    reread.Open(inbox->GetPath(), "INBOX", true, false, 0);
    EXPECT_EQ(reread.GetCount(), inbox->GetCount()) << local;
  }
}

TEST_F(MailRootTest, RemovesRenamesAndRecreatesMailboxes) {
  root.SetCreateOnDelivery(true);
  Deliver(root, "example.org", "ann", 2);
  CMailbox* ann = root.FindMailbox("ann@example.org");
  ann->GetInbox();  // a folder access: the mailbox is in use for a while
  // Without force, a mailbox in use is refused; the removals further down pass true.
  EXPECT_EQ(root.RemoveMailbox("example.org", "ann", false), kMailboxBusy);
  EXPECT_EQ(root.RemoveMailbox("example.org", "nobody", false), kMailboxNotFound);

  // Renamed, the mailbox keeps its mail; an existing name and a blocked target refuse.
  ASSERT_EQ(root.CreateMailbox("example.org", "bob"), kMailboxOk);
  EXPECT_EQ(root.RenameMailbox("example.org", "ann", "bob"), kMailboxExists);
  // A file named z stands where the one-character level directory for "zed" would have to be.
  WriteTestFile(RootPath() + "example.org/z", "blocks the level of z...");
  EXPECT_EQ(root.RenameMailbox("example.org", "ann", "zed"), kMailboxNoDirectory);
  // A failed rename leaves the mailbox registered and working.
  Deliver(root, "example.org", "ann", 1);
  ASSERT_EQ(root.RenameMailbox("example.org", "ann", "anna"), kMailboxOk);
  EXPECT_EQ(root.FindMailbox("ann@example.org"), nullptr);
  EXPECT_FALSE(IsDirectoryPath((RootPath() + "example.org/a/ann").c_str()));
  CMailbox* anna = root.FindMailbox("anna@example.org");
  ASSERT_NE(anna, nullptr);
  // The two first messages and the one delivered after the failed renames.
  EXPECT_EQ(anna->GetInbox()->GetCount(), 3);

  // Re-creation has no force argument and goes through although the inbox was read just before;
  // the mail is gone afterwards.
  EXPECT_EQ(root.RecreateMailbox("example.org", "anna"), kMailboxOk);
  EXPECT_EQ(root.FindMailbox("anna@example.org")->GetInbox()->GetCount(), 0);
  EXPECT_EQ(root.RemoveMailbox("example.org", "anna", true), kMailboxOk);
  EXPECT_FALSE(IsDirectoryPath((RootPath() + "example.org/a/anna").c_str()));

  // A directory that vanished: the mailbox stays registered.
  std::filesystem::remove_all(RootPath() + "example.org/b/bob");
  // Even with force, a removal that finds no directory fails.
  EXPECT_EQ(root.RemoveMailbox("example.org", "bob", true), kMailboxUnavailable);
  EXPECT_NE(root.FindMailbox("bob@example.org"), nullptr);
}

// The pass holds each mailbox for its pauses while the root lock is free; removals and
// re-creations in the meantime are refused rather than freeing it under the pass.
TEST_F(MailRootTest, RemovalsDuringAMaintenancePassAreRefusedNotFatal) {
  root.SetCreateOnDelivery(true);
  // MaintenancePass returns 0 at once while this switch is off, and the test would then have no
  // pass to race.
  root.SetMaintenance(true);
  ASSERT_EQ(root.Open(RootPath().c_str()), 0);
  for (const char* local : {"ann", "bob", "cy"}) Deliver(root, "example.org", local, 3);
  // The deliveries just made count as activity; an old time keeps the pass from skipping these
  // mailboxes.
  for (const char* local : {"ann", "bob", "cy"}) root.FindMailboxByName("example.org", local)->SetLastActivity(1);

  // Runs one forced pass on a thread of its own. Its destructor stops the thread before the
  // members RunOnce uses go away, and done is atomic because the test's thread polls it.
  class PassThread : public CThread {
   public:
    explicit PassThread(CMailRoot& owner) : CThread("test pass"), root(owner) {}
    ~PassThread() override { Stop(); }
    int32_t RunOnce() override {
      compacted = root.MaintenancePass(this, true);
      done = true;
      return 0;
    }
    CMailRoot& root;
    std::atomic<int64_t> compacted{0};
    std::atomic<bool> done{false};
  } pass(root);
  ASSERT_NE(pass.Start(nullptr, 0), 0);
  int busy = 0;
  int removed = 0;
  // Mailboxes re-created at the tail keep a pass going; the hammering stops after a while
  // so that the pass can end.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (!pass.done && std::chrono::steady_clock::now() < until) {
    for (const char* local : {"ann", "bob", "cy"}) {
      // Each refusal or success changes the parity, so re-creation and removal take turns against
      // the pass.
      const int32_t result = (busy + removed) % 2 == 0 ? root.RecreateMailbox("example.org", local)
                                                        : root.RemoveMailbox("example.org", local, true);
      if (result == kMailboxBusy) busy++;
      if (result == kMailboxOk) removed++;
      // Keeps all three mailboxes in play. After a successful re-creation the mailbox is there
      // already and this call changes nothing.
      if (result == kMailboxOk || result == kMailboxNotFound) root.CreateMailbox("example.org", local);
      // Set back each round, so that the pass compacts the mailbox instead of passing over it.
      if (CMailbox* mailbox = root.FindMailboxByName("example.org", local)) mailbox->SetLastActivity(1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Waits up to 2,000 times 5 ms, 10 seconds, for the pass to reach the tail now that no mailbox
  // is added.
  for (int i = 0; i < 2000 && !pass.done; i++) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(pass.done);
  // A refusal proves that a removal met the pass at its mailbox; a success proves that the others
  // were not all locked out.
  EXPECT_GT(busy, 0);
  EXPECT_GT(removed, 0);
  EXPECT_EQ(Order(root).size(), 3u);
}

TEST_F(MailRootTest, MaintenanceCompactsIdleMailboxesOnly) {
  root.SetCreateOnDelivery(true);
  // Ten removed messages of over 1 MiB in all make a folder need compaction.
  Deliver(root, "example.org", "idle", 12, 5000);
  // 5,000 body lines are 113,890 bytes, so ten removed messages hold 1,138,900, a little over 1
  // MiB (1,048,576). Fewer lines could leave the folder below the threshold.
  Deliver(root, "example.org", "busy", 12, 5000);
  for (const char* local : {"idle", "busy"}) {
    CMailFolder* inbox = root.FindMailboxByName("example.org", local)->GetInbox();
    // Marking does not renumber the messages, so 1 to 10 are the first ten; they go at Expunge,
    // which leaves two.
    for (int number = 1; number <= 10; number++) inbox->MarkDeletedByUID(inbox->GetUID(number));
    inbox->Expunge(nullptr, nullptr);
  }
  CMailbox* idle = root.FindMailboxByName("example.org", "idle");
  CMailbox* busy = root.FindMailboxByName("example.org", "busy");
  // Only idle is set back; busy keeps the recent activity of its deliveries and must be skipped by
  // the pass.
  idle->SetLastActivity(1);
  EXPECT_EQ(root.MaintenancePass(nullptr, false), 0);  // the switch is off
  root.SetMaintenance(true);
  EXPECT_GT(root.MaintenancePass(nullptr, false), 0);
  EXPECT_FALSE(idle->NeedsCompaction());
  EXPECT_TRUE(busy->NeedsCompaction());
  EXPECT_EQ(idle->GetInbox()->GetCount(), 2);

  // Force does not override recent activity when one mailbox is named.
  EXPECT_EQ(root.CompactMailbox("busy@example.org", true), kMailboxBusy);
  EXPECT_EQ(root.CompactMailbox("nobody@example.org", true), kMailboxNotFound);
  // "all" has no such check: busy is compacted here though still recently active and without
  // force.
  EXPECT_EQ(root.CompactMailbox("all", false), -1);
  EXPECT_FALSE(busy->NeedsCompaction());
  EXPECT_EQ(busy->GetTotalCount(), 2);
}

TEST_F(MailRootTest, ReportsStatusAndClosesUnusedMailboxes) {
  ASSERT_EQ(root.CreateMailbox("example.org", "ann"), kMailboxOk);
  ASSERT_EQ(root.CreateMailbox("example.org", "bob"), kMailboxOk);
  CMailbox* ann = root.FindMailbox("ann@example.org");
  // A name made of characters that XML treats specially, for the escaping checked below.
  ASSERT_EQ(ann->CreateFolder("<b>\"&", nullptr, false, false), kMailboxOk);
  // Holds ann open, so that only bob is unused when the closing comes. As a local it is gone
  // before the fixture's root.
  CMailboxSession session;
  session.Attach("imap 1", ann);

  CStr xml;
  root.GetStatusXml(&xml);
  const std::string text = xml.GetTextOrEmpty();
  EXPECT_NE(text.find("<box user=\"ann\" dom=\"example.org\" bytes=\""), std::string::npos) << text;
  EXPECT_NE(text.find("compact=\"done\" clients=\"imap 1\"><folder name=\"INBOX\"/><folder name=\"&lt;b&gt;'&amp;\"/>"
                      "</box>\r\n"),
            std::string::npos)
      << text;
  int32_t count = 0;
  int64_t bytes = 0;
  root.GetOpenMailboxStats(count, bytes);
  EXPECT_EQ(count, 2);
  EXPECT_GT(bytes, 0);

  CSZList closed;
  root.CloseUnusedMailboxes(&closed);
  ASSERT_EQ(closed.GetCount(), 1);
  EXPECT_STREQ(closed.GetAt(0), "bob@example.org");
}

// The memory rule acts on what the mailboxes say they hold: that must be what closing
// them gives back to the allocator.
TEST_F(MailRootTest, CountsTheMemoryOpenMailboxesHold) {
  root.SetCreateOnDelivery(true);
  for (int box = 0; box < 40; box++) {
    const std::string local = "user" + std::to_string(box);
    Deliver(root, "example.org", local.c_str(), 1);
    auto email = EmailOver(FolderTestMessage("again", "b\r\n"));
    root.FindMailboxByName("example.org", local.c_str())->IsDuplicateMessageId(*email);
  }
  // The heap is read on both sides of the closing, and so is the count: comparing the differences
  // cancels whatever stays allocated throughout.
  const int64_t heapOpen = HeapBytesInUse();
  const int64_t countedOpen = CountedBytes(root);
  root.CloseUnusedMailboxes(nullptr);
  const int64_t released = heapOpen - HeapBytesInUse();
  const int64_t uncounted = countedOpen - CountedBytes(root);
  ASSERT_GT(released, 0);
  // The count may be off by a factor of two either way: for 1,000 bytes released, 500 to 2,000 are
  // accepted.
  EXPECT_GE(uncounted, released / 2) << "counted " << uncounted << " of " << released << " bytes released";
  EXPECT_LE(uncounted, released * 2) << "counted " << uncounted << " of " << released << " bytes released";
}

// Mailboxes whose read messages fill their caches pass the limit together: the next
// check closes the unused ones, least delivered-to first, until the rest fit, and their
// memory goes back to the allocator.
TEST_F(MailRootTest, ClosesMailboxesOnceTheyHoldMoreThanTheLimit) {
  root.SetCreateOnDelivery(true);
  // A fixed seed gives the same body on every run.
  std::mt19937 random(7);
  std::string body;
  // A line is 76 characters from '!' to 'z' plus CR LF, 78 bytes; 1,283 lines are the first to
  // reach the size, at 100,074 bytes.
  while (body.size() < 100000) {
    for (int column = 0; column < 76; column++) body += static_cast<char>('!' + random() % 90);
    body += "\r\n";
  }
  // 48 times 7 is 336 messages, whose bodies come to 33,624,864 bytes in all.
  constexpr int kBoxes = 48;
  constexpr int kMessages = 7;
  for (int box = 0; box < kBoxes; box++) {
    const std::string local = "user" + std::to_string(box);
    for (int number = 0; number < kMessages; number++) {
      auto email = EmailOver(FolderTestMessage(local + "-" + std::to_string(number), body));
      ASSERT_EQ(root.DeliverEmail("example.org", local.c_str(), *email), 0);
    }
  }
  // A check saves the mailboxes and empties their caches: the messages are read after
  // the last one, and the delivery after them runs the next.
  constexpr int kCheckEvery = static_cast<int>(kMailRootDeliveriesPerMemoryCheck);
  // Stops one delivery short of a check. With one every 50, 336 leaves a remainder of 36, so 49 -
  // 36 = 13 more make 349, and the next delivery is the 350th.
  Deliver(root, "example.org", "last", kCheckEvery - 1 - kBoxes * kMessages % kCheckEvery);
  for (int box = 0; box < kBoxes; box++) {
    CMailFolder* inbox = root.FindMailboxByName("example.org", ("user" + std::to_string(box)).c_str())->GetInbox();
    for (int number = 1; number <= kMessages; number++) {
      CMailFolderMessage* record = nullptr;
      // Reading a message fills the folder's cache; the record is given back at once, so it is the
      // cache and not a held record that weighs in the count.
      ASSERT_EQ(inbox->GetMessageByNumber(number, record), 0);
      inbox->ReleaseMessage(record);
    }
  }
  const int64_t countedBefore = CountedBytes(root);
  const int64_t heapBefore = HeapBytesInUse();
  // Without this the rest would prove nothing: below the limit the check only saves, and no
  // mailbox is closed.
  ASSERT_GT(countedBefore, kMailRootMemoryLimit);
  // The delivery that runs the check. "last" has 14 deliveries against 7 for the others and stands
  // at the head, so closing starts among the user mailboxes.
  Deliver(root, "example.org", "last", 1);
  const int64_t countedAfter = CountedBytes(root);
  EXPECT_LE(countedAfter, kMailRootMemoryLimit);
  // At least half of the drop in the count must show in the heap, so the memory is really freed
  // and not just left uncounted.
  EXPECT_LT(HeapBytesInUse(), heapBefore - (countedBefore - countedAfter) / 2);
}

TEST_F(MailRootTest, WritesTheTrackingLogOfFolderAccesses) {
  const std::string previous = std::filesystem::current_path();
  std::filesystem::create_directories(base.Join("program/logs"));
  // The log is written under logs/ in the current directory, so the test moves into a folder of
  // its own and goes back before reading the file.
  std::filesystem::current_path(base.Join("program"));
  ASSERT_TRUE(root.OpenTrackingLog(true));
  ASSERT_EQ(root.CreateMailbox("example.org", "ann"), kMailboxOk);
  root.FindMailbox("ann@example.org")->GetInbox();
  // Closed before the file is read.
  root.OpenTrackingLog(false);
  std::filesystem::current_path(previous);
  const std::string log = ReadTestFile(base.Join("program/logs/mailbox.track"));
  const std::string expected = ":" + RootPath() + "example.org/a/ann/folder0/\n";
  // Also keeps the subtraction below from wrapping around, as sizes are unsigned.
  ASSERT_GT(log.size(), expected.size());
  EXPECT_EQ(log.substr(log.size() - expected.size()), expected);
  // Nothing but digits comes before the expected ending, so the log holds exactly one line: a
  // number, a colon and the folder's path.
  EXPECT_EQ(log.find_first_not_of("0123456789"), log.size() - expected.size());
}

class SharedFoldersTest : public UserDatabaseFixture {};

TEST_F(SharedFoldersTest, FindsFoldersOtherUsersShare) {
  ScopedTestFolder base;
  CMailRoot root;
  ASSERT_EQ(root.Open(base.Join("root").c_str()), 0);
  MakeUser("ann", "ann@example.org", "pw");
  auto bob = MakeUser("bob", "bob@example.org", "pw");
  // ghost gets a mailbox but no user account.
  for (const char* local : {"ann", "bob", "ghost"}) ASSERT_EQ(root.CreateMailbox("example.org", local), kMailboxOk);
  // Each row tests one reason to list or drop a folder: "Private" lacks 'l', "Lost" has no owner
  // account, "Own" lies in the asking user's mailbox, and "Team" alone grants 'w'.
  const struct {
    const char* owner;
    const char* folder;
    const char* rights;
  } shares[] = {{"ann", "Projects", "lr"}, {"ann", "Private", "r"}, {"ann", "Team", "lrsw"},
                {"ghost", "Lost", "lr"}, {"bob", "Own", "lr"}};
  for (const auto& share : shares) {
    CMailbox* mailbox = root.FindMailboxByName("example.org", share.owner);
    CMailFolder* folder = nullptr;
    ASSERT_EQ(mailbox->CreateFolder(share.folder, &folder, false, false), kMailboxOk);
    // Granted to "BOB" while the account is "bob": rights are matched without regard to case.
    folder->GetACL()->Update("BOB", share.rights);
  }
  auto found = root.FindSharedFoldersFor(*db, *bob, root.FindMailbox("bob@example.org"), 0);
  ASSERT_NE(found, nullptr);
  std::vector<std::string> entries;
  for (const CSharedFolderEntry& entry : *found) {
    entries.push_back(std::string(entry.userName.GetTextOrEmpty()) + " " + entry.address.GetTextOrEmpty() + " " +
                      entry.folder.GetTextOrEmpty());
  }
  // "ghost" has no user account; bob's own mailbox is skipped.
  EXPECT_EQ(entries, (std::vector<std::string>{"ann ann@example.org Projects", "ann ann@example.org Team"}));
  // No mailbox is skipped here, but bob's own folder grants only "lr", so "Team" is the one match.
  auto writable = root.FindSharedFoldersFor(*db, *bob, nullptr, 'w');
  ASSERT_NE(writable, nullptr);
  EXPECT_EQ(writable->size(), 1u);
  // No share grants 'a', and the answer is a null pointer, not an empty list.
  auto nothing = root.FindSharedFoldersFor(*db, *bob, nullptr, 'a');
  EXPECT_EQ(nothing, nullptr);
}

}  // namespace
