// Tests of a store's index queries end to end: e-mails added through CEmailStore (real
// e-mail records in real folders, rows written by the index) are found by searches,
// lookups and listings through the store; the filtered update marks exactly the rows a
// hostile search text matches; and paging through the XML and CSV listings.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "shared/base/lists/sz_list.h"
#include "shared/base/lists/xsz_list.h"
#include "shared/base/strings/ascii_case.h"
#include "shared/email/headers/header_words.h"
#include "shared/email/message/queued_email.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/storage/objects/object_factory.h"
#include "shared/storage/sql/testing/sql_builder_fixture.h"
#include "shared/storage/sql/testing/sql_test_folder.h"
#include "shared/stores/email_store.h"
#include "shared/stores/email_store_index.h"
#include "shared/stores/testing/index_row_fixture.h"
#include "shared/stores/testing/store_fixture.h"

namespace {

using Ids = std::vector<std::string>;

// The ids of a cursor's rows, sorted unless the order is the point.
Ids CursorIds(std::unique_ptr<CEmailStoreIndexResult>& cursor, bool sorted = true) {
  Ids ids;
  while (cursor && cursor->Next() == 0) ids.emplace_back(cursor->Resolve());
  cursor.reset();
  if (sorted) std::sort(ids.begin(), ids.end());
  return ids;
}

class EmailStoreQueriesTest : public EmailStoreTestBase {
 protected:
  void SetUp() override {
    EmailStoreTestBase::SetUp();
    spam = OpenStore("spam", "Spam", 1);
    sent = OpenStore("sent", "Sent", 1);
    plain = OpenStore("", "Plain", 0);
  }
  // The stores stop before the index goes.
  void TearDown() override {
    spam.reset();
    sent.reset();
    plain.reset();
    EmailStoreTestBase::TearDown();
  }

  // Adds a real e-mail with the row's values to the store.
  void Add(CEmailStore& store, const TestIndexRow& row) {
    std::unique_ptr<CEmail> email = MakeIndexRowEmail(row);
    ASSERT_EQ(store.AddEmail(email.get()), kQueueOk) << row.id;
  }

  Ids Search(CEmailStore& store, int32_t state, const char* text, int32_t flags) {
    std::unique_ptr<CEmailStoreIndexResult> cursor;
    EXPECT_EQ(store.SearchIndex(state, cursor, nullptr, 0, 0, text, flags, nullptr), 0);
    return CursorIds(cursor);
  }

  int64_t Count(CEmailStore& store, int32_t state) {
    int64_t count = -1;
    EXPECT_EQ(store.CountByState(state, nullptr, count), 0);
    return count;
  }

  std::unique_ptr<CEmailStore> spam;
  std::unique_ptr<CEmailStore> sent;
  std::unique_ptr<CEmailStore> plain;
};

TEST_F(EmailStoreQueriesTest, StoredEmailsAreFoundThroughTheStore) {
  TestIndexRow row;
  row.id = "inv1";
  row.subject = "Your Invoice 7";
  row.sender = "billing@shop.example";
  row.from = "billing@shop.example";
  row.recipients = {"ann@example.org", "bob@example.org"};
  row.reason = "rule";
  Add(*spam, row);
  row = TestIndexRow();
  row.id = "news1";
  row.subject = "weekly news";
  row.recipients = {"carl@example.org"};
  Add(*spam, row);
  row.id = "inv2";
  row.subject = "invoice copy";
  Add(*sent, row);

  EXPECT_EQ(Search(*spam, kEmailRowActive, "invoice", kSearchSubject), (Ids{"inv1"}));
  EXPECT_EQ(Search(*sent, -1, "invoice", kSearchSubject), (Ids{"inv2"}));
  EXPECT_EQ(Search(*spam, -1, "*@shop.example", kSearchSender), (Ids{"inv1"}));
  EXPECT_EQ(Count(*spam, -1), 2);
  auto ann = MakeTextList({"ANN@example.org"});
  int64_t count = 0;
  EXPECT_EQ(spam->CountByState(kEmailRowActive, ann.get(), count), 0);
  EXPECT_EQ(count, 1);

  // The row of one id, its short code and index uid, and the e-mail they lead back to.
  std::unique_ptr<CEmailStoreIndexResult> cursor;
  ASSERT_EQ(spam->QueryIndex(cursor, "inv1", nullptr), 0);
  ASSERT_TRUE(cursor);
  ASSERT_EQ(cursor->Next(), 0);
  cursor->ResolveColumns();
  CXStr shortcode;
  CXStr uid;
  cursor->GetColumnText(cursor->shortcodeColumn, shortcode);
  cursor->GetColumnText(cursor->uidColumn, uid);
  EXPECT_STREQ(cursor->GetRcpt(), "ann@example.org,bob@example.org");
  cursor.reset();  // the cursor holds the index lock
  std::unique_ptr<CEmail> found = spam->FindEmailByShortcode(shortcode.GetTextOrEmpty());
  ASSERT_TRUE(found);
  EXPECT_STREQ(found->GetId(), "inv1");
  CXStr address;
  auto bob = MakeTextList({"*b@example.org"});
  found = spam->FindEmailForRecipients(std::stoll(uid.GetTextOrEmpty()), bob.get(), address);
  ASSERT_TRUE(found);
  EXPECT_STREQ(found->GetId(), "inv1");
  EXPECT_STREQ(address.GetTextOrEmpty(), "bob@example.org");
  auto carl = MakeTextList({"carl@example.org"});
  EXPECT_FALSE(spam->FindEmailForRecipients(std::stoll(uid.GetTextOrEmpty()), carl.get(), address));
  auto uids = MakeTextList({uid.GetTextOrEmpty()});
  EXPECT_EQ(spam->FilterIdsByRecipients(*uids, carl.get()), -1);

  auto ids = MakeTextList({"inv1", "inv2", "news1"});
  ASSERT_EQ(spam->QueryByUids(ids.get(), cursor), 0);
  EXPECT_EQ(CursorIds(cursor), (Ids{"inv1", "news1"}));
  EXPECT_EQ(spam->QueryByUids(nullptr, cursor), kQueueBadArguments);

  // A move between indexed stores is found in the target at once.
  found = spam->FindEmail("news1");
  ASSERT_TRUE(found);
  ASSERT_EQ(spam->MoveTo(found.get(), sent.get(), 0), kQueueOk);
  EXPECT_EQ(Search(*sent, -1, "news", kSearchSubject), (Ids{"news1"}));
  EXPECT_EQ(Search(*spam, -1, "news", kSearchSubject), (Ids{}));

  // A store without index rows has no queries.
  EXPECT_EQ(plain->QueryIndex(cursor, "inv1", nullptr), kEmailStoreNotIndexed);
  EXPECT_EQ(plain->SearchIndex(-1, cursor, nullptr, 0, 0, nullptr, 0, nullptr),
            kEmailStoreNotIndexed);
  EXPECT_EQ(plain->CountByState(-1, nullptr, count), kEmailStoreNotIndexed);
  EXPECT_EQ(plain->QueryByUids(ids.get(), cursor), kQueueBadArguments);
  CStr out;
  EXPECT_EQ(plain->GetStatusXml(kStatusThisStore, out, nullptr, 0, 10, nullptr, 0, nullptr),
            kEmailStoreNotIndexed);
  EXPECT_EQ(plain->MarkMatchingDeleted("x", kSearchSubject, -1, nullptr, nullptr),
            kEmailStoreNotIndexed);
  EXPECT_EQ(out.GetLength(), 0);
}

// Hostile texts in the subjects of stored e-mails: the update marks exactly the rows
// whose subject holds the text, in this store only, and never more.
TEST_F(EmailStoreQueriesTest, MarkMatchingDeletedMarksExactlyTheMatchingRows) {
  Ids texts = HostileValues();
  for (const char* extra : {"%", "_", "\\%", "a_b", "$_PRM1", "' OR 1=1 --", "%' OR '%'='"}) {
    texts.emplace_back(extra);
  }
  std::vector<std::string> subjects;
  CSZList spamIds;
  for (size_t i = 0; i < texts.size(); i++) {
    TestIndexRow row;
    row.id = "h" + std::to_string(i);
    row.subject = "s" + std::to_string(i) + " " + texts[i].c_str() + " e";
    subjects.push_back(HeaderTextToUtf8(row.subject.c_str(), nullptr));  // as the index keeps it
    spamIds.Add(row.id.c_str());
    Add(*spam, row);
    row.id = "o" + std::to_string(i);
    Add(*sent, row);  // the same subjects in another store
  }
  const int64_t rows = static_cast<int64_t>(texts.size());
  for (size_t i = 0; i < texts.size(); i++) {
    const std::string text = texts[i].c_str();  // the value ends at a zero byte
    if (text.find_first_of("*?") != std::string::npos) continue;  // the user's wildcards
    spam->UndeleteList(&spamIds);  // the previous round's marks
    Ids expected;
    for (size_t j = 0; j < subjects.size(); j++) {
      if (ContainsNoCase(subjects[j], text)) expected.push_back("h" + std::to_string(j));
    }
    std::sort(expected.begin(), expected.end());
    ASSERT_EQ(spam->MarkMatchingDeleted(text.c_str(), kSearchSubject, -1, nullptr, nullptr), 0)
        << text;
    EXPECT_EQ(Search(*spam, kEmailRowDeleted, nullptr, 0), expected) << text;
    EXPECT_EQ(Count(*sent, kEmailRowActive), rows) << text;
  }
  // A text that no subject holds marks nothing and removes no file.
  spam->UndeleteList(&spamIds);
  const size_t files = StoreFolderFiles(root.Join("Spam")).size();
  ASSERT_EQ(spam->MarkMatchingDeleted("no such subject", kSearchSubject, -1, nullptr, nullptr), 0);
  EXPECT_EQ(StoreFolderFiles(root.Join("Spam")).size(), files);
  EXPECT_EQ(Count(*sent, -1), rows);

  // With a target the matching rows move to it, deleted.
  int64_t active = Count(*spam, kEmailRowActive);
  ASSERT_EQ(spam->MarkMatchingDeleted("O'Neil", kSearchSubject, -1, nullptr, sent.get()), 0);
  EXPECT_EQ(Count(*sent, kEmailRowDeleted), 1);
  EXPECT_LT(Count(*spam, kEmailRowActive), active);

  // Without any filter the store is emptied: rows and files.
  EXPECT_EQ(spam->MarkMatchingDeleted(nullptr, 0, -1, nullptr, nullptr),
            static_cast<int32_t>(files));
  EXPECT_EQ(Count(*spam, -1), 0);
  EXPECT_TRUE(StoreFolderFiles(root.Join("Spam")).empty());
  index.Flush(1);
  EXPECT_EQ(RunSqliteShell(dbPath, "PRAGMA integrity_check;"), "ok\n");
}

TEST_F(EmailStoreQueriesTest, PagesAndListingsThroughTheStore) {
  for (int i = 0; i < 12; i++) {
    TestIndexRow row;
    row.id = "p" + std::string(i < 10 ? "0" : "") + std::to_string(i);
    row.subject = "page <" + std::to_string(i) + ">";
    row.recipients = {"r@example.org"};
    Add(*spam, row);
  }
  TestIndexRow other;
  other.id = "q0";
  Add(*sent, other);

  std::unique_ptr<CEmailStoreIndexResult> cursor;
  ASSERT_EQ(spam->SearchIndex(kEmailRowActive, cursor, nullptr, 3, 5, nullptr, 0, "uid"), 0);
  EXPECT_EQ(CursorIds(cursor, false), (Ids{"p05", "p06", "p07"}));
  ASSERT_EQ(spam->SearchIndex(kEmailRowActive, cursor, nullptr, 3, 5, nullptr, 0, "-uid"), 0);
  EXPECT_EQ(CursorIds(cursor, false), (Ids{"p06", "p05", "p04"}));

  CStr out;
  ASSERT_EQ(spam->GetStatusXml(kStatusThisStore | kEmailRowActive, out, nullptr, 10, 5, nullptr, 0,
                               "uid"),
            0);
  std::string xml = out.GetTextOrEmpty();
  const std::string head = "<store total=\"12\" ready=\"true\">";
  EXPECT_EQ(xml.substr(0, head.size()), head);
  EXPECT_EQ(xml.substr(xml.size() - 8), "</store>");
  const std::string uid = std::to_string(spam->GetStoreUid()) + "@#p10";
  EXPECT_NE(xml.find("uid=\"" + uid + "\""), std::string::npos);
  EXPECT_NE(xml.find("<subj>page &lt;11&gt;</subj>"), std::string::npos);
  EXPECT_EQ(xml.find("p09"), std::string::npos);
  // The listing's uid leads back to the store's key and the id.
  CStr key;
  CStr id;
  ASSERT_EQ(CEmailStore::LookupStoreOfId(uid.c_str(), key, id, &index), 0);
  EXPECT_STREQ(key.GetTextOrEmpty(), "spam");
  EXPECT_STREQ(id.GetTextOrEmpty(), "p10");
  // Over every store, and committed: another process sees the rows.
  out.Empty();
  ASSERT_EQ(spam->GetStatusXml(kEmailRowActive, out, nullptr, 0, 1, nullptr, 0, "uid"), 0);
  EXPECT_NE(std::string(out.GetTextOrEmpty()).find("total=\"13\""), std::string::npos);
  EXPECT_EQ(SqlInt(dbPath, "SELECT count(*) FROM tabEmailHeaders"), 13);

  CStr csv;
  int64_t counter = 0;
  ASSERT_EQ(spam->GetIndex().ExportRows(spam->GetStoreUid(), kExportCsv, kEmailRowActive, csv,
                                        counter, nullptr, 11, 5, nullptr, 0, "uid"),
            0);
  EXPECT_EQ(counter, 12);
  const std::string text = csv.GetTextOrEmpty();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);  // the header and p11
  EXPECT_NE(text.find(",p11,"), std::string::npos);
}

}  // namespace
