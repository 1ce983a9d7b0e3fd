// Tests of CEmailStore over real folders and a real index file: rows follow the files
// through adds, moves, deletes and purges; the first pass rebuilds lost rows and drops
// stale ones; ids from callers stay inside the folder; settings; and the database passes
// SQLite's own checks after random runs.
#include "shared/stores/email_store.h"

#include <gtest/gtest.h>
#include <utime.h>

#include <chrono>
#include <cstring>
#include <cstdio>
#include <random>
#include <string>
#include <thread>

#include "shared/app/config/config.h"
#include "shared/base/time/cached_clock.h"
#include "shared/base/lists/sz_list.h"
#include "shared/email/html/html_document.h"
#include "shared/email/message/queued_email.h"
#include "shared/email/message/testing/email_output_support.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/storage/objects/object_factory.h"
#include "shared/storage/objects/qzml_header.h"
#include "shared/storage/xml/xml_document.h"
#include "shared/stores/email_store_index.h"
#include "shared/stores/testing/store_fixture.h"

namespace {

class EmailStoreTest : public EmailStoreTestBase {
 protected:
  // The rows as the database file has them, after a commit.
  int64_t Sql(const std::string& sql) {
    index.CommitTransaction();
    return SqlInt(dbPath, sql);
  }
  std::vector<std::string> Ids(int64_t storeUid) {
    index.CommitTransaction();
    return SqlTexts(dbPath, "SELECT szUID FROM tabEmailHeaders WHERE uidStore=" +
                                std::to_string(storeUid) + " ORDER BY szUID");
  }

};

TEST_F(EmailStoreTest, RowsFollowTheFilesThroughAddsAndMoves) {
  auto a = OpenStore("a", "A", 1);
  auto b = OpenStore("b", "B", 1);
  auto plain = OpenStore("", "P", 0);
  auto email = MakeTestEmail("e1", "s@example.org", {"r@example.net"});
  ASSERT_EQ(a->AddEmail(email.get()), kQueueOk);
  EXPECT_EQ(StoreFolderFiles(root.Join("A")), std::set<std::string>{"A_e1.qzml"});
  EXPECT_EQ(Ids(a->GetStoreUid()), std::vector<std::string>{"e1"});
  const int64_t row = Sql("SELECT uid FROM tabEmailHeaders");
  ASSERT_EQ(a->MarkDeleted(email.get()), 0);
  const int64_t changed = Sql("SELECT lnDateChanged FROM tabEmailHeaders");

  // Between indexed stores the row moves along with its uid, state and dates.
  ASSERT_EQ(a->MoveTo(email.get(), b.get(), 0), kQueueOk);
  EXPECT_EQ(StoreFolderFiles(root.Join("B")), std::set<std::string>{"B_e1.qzml"});
  EXPECT_TRUE(Ids(a->GetStoreUid()).empty());
  EXPECT_EQ(Ids(b->GetStoreUid()), std::vector<std::string>{"e1"});
  EXPECT_EQ(Sql("SELECT uid FROM tabEmailHeaders"), row);
  EXPECT_EQ(Sql("SELECT nFlags FROM tabEmailHeaders"), kEmailRowDeleted);
  EXPECT_EQ(Sql("SELECT lnDateChanged FROM tabEmailHeaders"), changed);

  // Re-indexed: a fresh, active row.
  ASSERT_EQ(b->MoveTo(email.get(), a.get(), 1), kQueueOk);
  EXPECT_EQ(Ids(a->GetStoreUid()), std::vector<std::string>{"e1"});
  EXPECT_NE(Sql("SELECT uid FROM tabEmailHeaders"), row);
  EXPECT_EQ(Sql("SELECT nFlags FROM tabEmailHeaders"), kEmailRowActive);

  // Into a store without index the row goes; back out, a new one comes.
  ASSERT_EQ(a->MoveTo(email.get(), plain.get(), 0), kQueueOk);
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM tabEmailHeaders"), 0);
  ASSERT_EQ(plain->MoveTo(email.get(), b.get(), 0), kQueueOk);
  EXPECT_EQ(Ids(b->GetStoreUid()), std::vector<std::string>{"e1"});
  EXPECT_EQ(a->MoveTo(nullptr, b.get(), 0), kQueueBadArguments);

  CStr key;
  CStr id;
  ASSERT_EQ(CEmailStore::LookupStoreOfId("12@#e1", key, id, &index), 0);
  EXPECT_STREQ(key.GetTextOrEmpty(), "b");
  EXPECT_STREQ(id.GetTextOrEmpty(), "e1");
  EXPECT_EQ(CEmailStore::LookupStoreOfId("12@#none", key, id, &index), -1);
}

TEST_F(EmailStoreTest, DeleteMarksThePurgeRemovesAndTheMaximumOnlyMarks) {
  auto a = OpenStore("a", "A", 1);
  for (int n = 0; n < 3; n++) {
    auto email = MakeTestEmail("m" + std::to_string(n), "", {});
    ASSERT_EQ(a->AddEmail(email.get()), kQueueOk);
  }
  auto first = a->FindEmail("m0");
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(a->Delete(first.get()), 0);
  EXPECT_EQ(StoreFolderFiles(root.Join("A")).size(), 3U);  // the file waits for the purge
  EXPECT_EQ(a->PurgeDue(ReadSystemClock(), 10), 1);
  EXPECT_EQ(StoreFolderFiles(root.Join("A")),
            (std::set<std::string>{"A_m1.qzml", "A_m2.qzml"}));
  EXPECT_EQ(Ids(a->GetStoreUid()), (std::vector<std::string>{"m1", "m2"}));
  EXPECT_EQ(a->PurgeDue(ReadSystemClock(), 10), 0);
  auto extra = MakeTestEmail("x1", "", {});
  ASSERT_EQ(a->AddEmail(extra.get()), kQueueOk);
  EXPECT_EQ(a->RemoveMatching("x*"), 1);
  EXPECT_EQ(a->RemoveMatching("../*"), 0);
  EXPECT_EQ(Ids(a->GetStoreUid()), (std::vector<std::string>{"m1", "m2"}));

  // A store that is not indexed deletes at once.
  auto plain = OpenStore("", "P", 0);
  auto loose = MakeTestEmail("loose", "", {});
  ASSERT_EQ(plain->AddEmail(loose.get()), kQueueOk);
  ASSERT_EQ(plain->Delete(loose.get()), kQueueOk);
  EXPECT_TRUE(StoreFolderFiles(root.Join("P")).empty());

  // At the maximum the oldest active rows are marked deleted; no file goes.
  CConfig config;
  EXPECT_EQ(a->GetStoreMax(), kEmailStoreDefaultMax);
  a->PurgeAllDeleted();
  a->UndeleteByName("m1");
  for (int n = 3; n < 6; n++) {
    auto email = MakeTestEmail("m" + std::to_string(n), "", {});
    ASSERT_EQ(a->AddEmail(email.get()), kQueueOk);
  }
  // Five e-mails; a maximum of three leaves two active after the next add's check.
  CXMLDocument schema;
  const char* text =
      "<configdescriptor><config><section uid=\"s\" name=\"S\">"
      "<parameter uid=\"storemax\" name=\"storemax\"><type>number</type><default>100000</default></parameter>"
      "<parameter uid=\"errorstoremax\" name=\"errorstoremax\"><type>number</type><default>100000</default></parameter>"
      "<parameter uid=\"errorstorereap\" name=\"errorstorereap\"><type>flag</type><default>false</default></parameter>"
      "<parameter uid=\"errorstorereapage\" name=\"errorstorereapage\"><type>number</type><default>-1</default></parameter>"
      "<parameter uid=\"errorstorepurgeage\" name=\"errorstorepurgeage\"><type>number</type><default>-1</default></parameter>"
      "</section></config></configdescriptor>";
  ASSERT_EQ(schema.Parse(static_cast<int32_t>(std::strlen(text)), text), 0);
  // A maximum of 0 is no limit: nothing is retired.
  config.SetText("[S]\r\nstoremax=0\r\n");
  a->Configure(config, schema.root.get(), "s", nullptr);
  a->EnforceStoreMax();
  int64_t unlimited = 0;
  EXPECT_EQ(a->CountByState(kEmailRowActive, nullptr, unlimited), 0);
  EXPECT_EQ(unlimited, 5);
  config.SetText(
      "[S]\r\nerrorstoremax=3\r\nerrorstorereap=true\r\nerrorstorereapage=1\r\n"
      "errorstorepurgeage=2\r\n");
  a->Configure(config, schema.root.get(), "s", "error");
  EXPECT_EQ(a->GetStoreMax(), 3);
  EXPECT_EQ(a->GetReapAge(), 86400);
  EXPECT_EQ(a->GetPurgeAge(), 2 * 86400);
  a->EnforceStoreMax();
  int64_t active = 0;
  EXPECT_EQ(a->CountByState(kEmailRowActive, nullptr, active), 0);
  EXPECT_EQ(active, 2);
  EXPECT_EQ(StoreFolderFiles(root.Join("A")).size(), 5U);
}

TEST_F(EmailStoreTest, IdsFromCallersNeverLeaveTheFolder) {
  auto a = OpenStore("a", "A", 1);
  // A readable e-mail file beside the store's folder, and one at an absolute path.
  auto outside = MakeTestEmail("secret", "", {});
  {
    auto other = OpenStore("o", "O", 0);
    ASSERT_EQ(other->AddEmail(outside.get()), kQueueOk);
  }
  const std::string secret = root.Join("O/O_secret.qzml");
  ASSERT_TRUE(std::filesystem::exists(secret));
  CStr text;
  for (const char* id : {"../O/O_secret", "../../O/O_secret", "/../O/O_secret", "..",
                         "/etc/passwd", "A/../../O/O_secret"}) {
    EXPECT_EQ(a->FindEmail(id), nullptr) << id;
    EXPECT_EQ(a->ReadEmailText(id, text, -1), kEmailStoreNotFound) << id;
    a->RemoveByName(id);
    a->MarkPurgeByName(id);
  }
  a->PurgeDue(ReadSystemClock(), 10);
  EXPECT_TRUE(std::filesystem::exists(secret));
  EXPECT_TRUE(std::filesystem::exists("/etc/passwd"));

  // An id with separators is stored, found and removed inside the folder.
  auto slashed = MakeTestEmail("x/../y", "", {});
  ASSERT_EQ(a->AddEmail(slashed.get()), kQueueOk);
  ASSERT_EQ(StoreFolderFiles(root.Join("A")).size(), 1U);
  EXPECT_NE(a->FindEmail("x/../y"), nullptr);
  EXPECT_EQ(a->RemoveByName("x/../y"), kQueueOk);
  EXPECT_TRUE(StoreFolderFiles(root.Join("A")).empty());
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM tabEmailHeaders"), 0);
}

TEST_F(EmailStoreTest, ReadEmailTextAndIteration) {
  auto a = OpenStore("a", "A", 1);
  auto email = MakeTestEmail("t1", "", {});
  ASSERT_EQ(a->AddEmail(email.get()), kQueueOk);
  CStr text;
  ASSERT_EQ(a->ReadEmailText("t1", text, -1), 0);
  EXPECT_EQ(std::string(text.GetTextOrEmpty()).substr(0, 13), "QZVML100EMAIL");
  const int32_t whole = text.GetLength();
  EXPECT_EQ(a->ReadEmailText("t1", text, whole / 2), kEmailStoreTooLarge);
  EXPECT_EQ(a->ReadEmailText("nothing", text, -1), kEmailStoreNotFound);

  // A record of another kind in the folder is passed over.
  ASSERT_TRUE(WriteTestFile(root.Join("A/A_note.txt"), "just text"));
  int emails = 0;
  for (auto it = a->GetFirstEmail(); it != nullptr; it = a->GetNextEmail()) {
    EXPECT_STREQ(it->GetId(), "t1");
    emails++;
  }
  EXPECT_EQ(emails, 1);
  EXPECT_EQ(a->GetFirstOlderThan(1), nullptr);
}

// An e-mail read back from a store without index (the web pages' temporary store) keeps
// its body, whether the store wrote the record or a caller filled a new item file, and
// whether the message fits one read window or not.
TEST_F(EmailStoreTest, FoundEmailKeepsItsBodyAndWholeOutput) {
  auto temp = OpenStore("", "Temp", 0);
  const std::string head =
      "From: Ann <ann@example.org>\r\nTo: bob@example.net\r\nSubject: s\r\nMessage-ID: <t@example.org>\r\n\r\n";
  const std::string small = head + "first line\r\nsecond line\r\n";
  const std::string large = head + std::string(kMimeWindow + 100, 'x') + "\r\nend\r\n";
  int n = 0;
  for (const std::string& message : {small, large}) {
    for (bool byStore : {true, false}) {
      const std::string id = "m" + std::to_string(n++);
      SCOPED_TRACE(id);
      if (byStore) {
        auto email = MakeTestEmail(id, "s@example.org", {"r@example.net"});
        AttachTestMessage(*email, message);
        ASSERT_EQ(temp->AddEmail(email.get()), kQueueOk);
      } else {
        std::unique_ptr<CFileStream> item = temp->GetQueue().CreateItemFile(kQzmlEmailTypeWord, id.c_str());
        ASSERT_NE(item, nullptr);
        const std::string envelope = "<qzvml><type>email</type><sender>s@example.org</sender></qzvml>";
        ASSERT_EQ(item->Write(static_cast<int32_t>(message.size()), message.data()), kStreamOk);
        ASSERT_EQ(item->Write(static_cast<int32_t>(envelope.size()), envelope.data()), kStreamOk);
        ASSERT_EQ(item->WriteLengthField(kQzmlLengthOffset, static_cast<int64_t>(message.size())), kStreamOk);
        ASSERT_EQ(item->Close(), kStreamOk);
      }
      std::unique_ptr<CEmail> found = temp->FindEmail(id.c_str());
      ASSERT_NE(found, nullptr);
      CHtmlDocument body;
      EXPECT_EQ(found->GetBodyPlain(body, nullptr, 0, nullptr), 0);
      EXPECT_EQ(std::string(body.GetTextOrEmpty(), body.GetLength()), message.substr(head.size()));
      EXPECT_EQ(ChunkOutput(*found), message);
    }
  }
}

// An idle store's thread commits the index's batch: a row is on disk within seconds even
// when no further write comes.
TEST_F(EmailStoreTest, IdleThreadCommitsTheBatch) {
  index.batchMaxSeconds = 1;
  auto a = OpenStore("a", "A", 1);
  auto email = MakeTestEmail("idle", "", {});
  ASSERT_EQ(a->AddEmail(email.get()), kQueueOk);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (SqlInt(dbPath, "SELECT COUNT(*) FROM tabEmailHeaders") != 1 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(SqlInt(dbPath, "SELECT COUNT(*) FROM tabEmailHeaders"), 1);
}

// A crash loses rows of an uncommitted batch, or leaves rows whose files went: the first
// pass of the next start makes rows and files agree again, whatever the files' times.
TEST_F(EmailStoreTest, FirstPassRebuildsLostRowsAndDropsStaleOnes) {
  int64_t uid = 0;
  {
    auto a = OpenStore("a", "A", 1);
    uid = a->GetStoreUid();
    for (const char* id : {"k1", "k2", "k3"}) {
      auto email = MakeTestEmail(id, "", {});
      ASSERT_EQ(a->AddEmail(email.get()), kQueueOk);
    }
    auto ghost = MakeTestEmail("ghost", "", {});
    a->IndexAdd(ghost.get());
    index.DeleteStoreRowsOfId(uid, "k2");
    index.Flush(1);
  }
  // An e-mail renamed into the folder keeps its old time.
  auto moved = MakeTestEmail("old", "", {});
  {
    auto plain = OpenStore("", "P", 0);
    ASSERT_EQ(plain->AddEmail(moved.get()), kQueueOk);
  }
  utimbuf past{1000000000, 1000000000};
  ASSERT_EQ(utime(root.Join("P/P_old.qzml").c_str(), &past), 0);
  std::filesystem::rename(root.Join("P/P_old.qzml"), root.Join("A/A_old.qzml"));

  auto again = OpenStore("a", "A", 1);
  EXPECT_EQ(Ids(uid), (std::vector<std::string>{"k1", "k2", "k3", "old"}));
  // Each once, however often the store opens.
  again.reset();
  again = OpenStore("a", "A", 1);
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM tabEmailHeaders"), 4);
}

// Random adds, moves, requeues, deletes and purges, then SQLite's own checks, and the
// reference counts against the references counted.
TEST_F(EmailStoreTest, DatabasePassesIntegrityAndForeignKeyChecksAfterRandomRuns) {
  auto a = OpenStore("a", "A", 1);
  auto b = OpenStore("b", "B", 1);
  auto plain = OpenStore("", "P", 0);
  CEmailStore* stores[] = {a.get(), b.get(), plain.get()};
  std::mt19937 random(20261213);
  const char* addresses[] = {"a@x.org", "B@x.org", "b@x.org", "c@y.net", ""};
  for (int step = 0; step < 400; step++) {
    CEmailStore* store = stores[random() % 3];
    const std::string id = "r" + std::to_string(random() % 60);
    switch (random() % 7) {
      case 0:
      case 1: {
        auto email = MakeTestEmail(id, addresses[random() % 5],
                                   {addresses[random() % 5], addresses[random() % 5]},
                                   addresses[random() % 4]);
        store->AddEmail(email.get());
        break;
      }
      case 2:
      case 3: {
        auto email = store->FindEmail(id.c_str());
        if (email != nullptr) store->MoveTo(email.get(), stores[random() % 3], random() % 2);
        break;
      }
      case 4: {
        auto email = store->FindEmail(id.c_str());
        if (email != nullptr) store->Delete(email.get());
        break;
      }
      case 5:
        store->PurgeDue(ReadSystemClock(), 5);
        break;
      default:
        if (random() % 10 == 0) {
          plain->RequeueTo(store);
        } else {
          store->RemoveByName(id.c_str());
        }
        break;
    }
  }
  index.Flush(1);
  auto sqlite = [&](const std::string& sql) {
    std::string command = "sqlite3 '" + dbPath + "' '" + sql + "' 2>&1";
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    char buffer[256];
    while (pipe != nullptr && fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    EXPECT_EQ(pipe != nullptr ? pclose(pipe) : -1, 0) << out;
    return out;
  };
  EXPECT_EQ(sqlite("PRAGMA integrity_check;"), "ok\n");
  EXPECT_EQ(sqlite("PRAGMA foreign_key_check;"), "");
  EXPECT_EQ(sqlite("SELECT COUNT(*) FROM tabEmailAddress a WHERE nRefs <> "
                   "(SELECT COUNT(*) FROM tabEmailHeaders h WHERE h.uidSndr=a.uid) + "
                   "(SELECT COUNT(*) FROM tabEmailHeaders h WHERE h.uidFrom=a.uid) + "
                   "(SELECT COUNT(*) FROM tabRcptAddr r WHERE r.uidAddr=a.uid);"),
            "0\n");
  EXPECT_GT(SqlInt(dbPath, "SELECT COUNT(*) FROM tabEmailAddress"), 0);
}

}  // namespace
