// Tests of the index's read side over a real index (CEmailStoreIndex, its schema and its
// rows written by InsertEmail): the clause texts the filters write, what searches, counts,
// lookups, the update and the listing find, and hostile search texts that must never
// change what the SQL means.
#include "shared/stores/email_store_index.h"
#include "shared/stores/email_store_search_names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "shared/base/strings/ascii_case.h"
#include "shared/email/headers/header_words.h"
#include "shared/storage/sql/testing/sql_builder_fixture.h"
#include "shared/storage/sql/testing/sql_test_folder.h"
#include "shared/stores/email_store_index.h"
#include "shared/stores/testing/index_row_fixture.h"

namespace {

// The condition starts out empty, so the text comes back without a leading " AND ". The free-text
// cases below put a term in front instead, and there the connector shows.
std::string ConditionOf(const char* text, int32_t flags) {
  CSQLCondition condition;
  CEmailStoreSearch::AddTextCondition(text, flags, condition);
  return condition.GetTextOrEmpty();
}

// With false as the last argument the expected texts name result columns such as nSize, not the
// expressions over tabEmailHeaders that kOrderKeys also holds.
std::string OrderOf(const char* spec) {
  CXStr out;
  CEmailStoreSearch::AppendOrderKey(spec, out, false);
  return out.GetTextOrEmpty();
}

// Free text becomes a LIKE pattern: without wildcards it may stand anywhere ("smith" gives
// '%smith%'), with "*" or "?" it is anchored where no star stands ("smi?h*" gives 'smi_h%'). A "%"
// typed by the user is escaped and brings an ESCAPE clause. A prefix such as "action=" counts only
// if its field is among the flags, otherwise the whole text is searched literally. Ranges that run
// backwards, unknown operators and unknown flags add no condition at all.
TEST(EmailStoreSearchClauses, FreeTextForms) {
  const struct {
    const char* text;
    int32_t flags;
    const char* expected;
  } cases[] = {
      {"smith", kSearchSubject,
       " AND (tabEmailHeaders.szSubj LIKE '%smith%' OR tabEmailHeaders.szSubjNorm LIKE "
       "'%smith%')"},
      {"smi?h*", kSearchFromName, " AND (tabEmailHeaders.szFrm LIKE 'smi_h%')"},
      {"50%", kSearchReason, " AND (tabEmailHeaders.szReason LIKE '%50\\%%' ESCAPE '\\')"},
      {"  *x*  ", kSearchError, " AND (tabEmailHeaders.szError LIKE '%x%')"},
      {"action=deleted,marked", kSearchAction,
       " AND (tabEmailHeaders.szAction='deleted' OR tabEmailHeaders.szAction='marked')"},
      {"ACTION=x", kSearchAction, " AND (tabEmailHeaders.szAction='x')"},
      {"action=deleted,marked", kSearchSubject,
       " AND (tabEmailHeaders.szSubj LIKE '%action=deleted,marked%' OR "
       "tabEmailHeaders.szSubjNorm LIKE '%action=deleted,marked%')"},
      {"ip=1.2.3.4+5.6.7.8", kSearchIP,
       " AND (tabEmailHeaders.szIP='1.2.3.4' OR tabEmailHeaders.szIP='5.6.7.8')"},
      {"country=", kSearchCountry, ""},
      {"from=Bob@X.org", kSearchFromAddress,
       " AND tabEmailHeaders.uidFrom IN (SELECT DISTINCT tabEmailAddress.uid FROM "
       "tabEmailAddress WHERE (tabEmailAddress.szAddress='bob@x.org'))"},
      {"score10-20", kSearchAllFields,
       " AND tabEmailHeaders.szMatch>10 AND tabEmailHeaders.szMatch<20"},
      {"match1,000-2,000", kSearchAllFields,
       " AND tabEmailHeaders.szMatch>1000 AND tabEmailHeaders.szMatch<2000"},
      {"match<20", kSearchAllFields, " AND tabEmailHeaders.szMatch<20"},
      {"score>5", kSearchAllFields, " AND tabEmailHeaders.szMatch>5"},
      {"match<=20", kSearchAllFields, " AND tabEmailHeaders.szMatch<=20"},
      {"match>=20", kSearchAllFields, " AND tabEmailHeaders.szMatch>=20"},
      {"match=37", kSearchAllFields, " AND tabEmailHeaders.szMatch='37%'"},
      {"match20-10", kSearchAllFields, ""},
      {"match5", kSearchAllFields, ""},
      {"matchabc", kSearchAllFields, ""},
      {"match0!20", kSearchAllFields, ""},
      {"anything", 0, ""},
      {"anything", 0x1000, ""},
      {"***", kSearchAllFields, ""},
  };
  for (const auto& c : cases) {
    const std::string expected = c.expected;
    // The conditions are written behind an earlier term, as in every filter.
    CSQLCondition condition;
    // The raw term "1" stands for the earlier term, and connectorAllowed lets the next one be
    // joined to it. "smith" then yields "1 AND (...)".
    condition.AddRawTerm("1", true);
    condition.connectorAllowed = 1;
    CEmailStoreSearch::AddTextCondition(c.text, c.flags, condition);
    // substr(1) drops the "1" and leaves the connector with what follows. A text that adds nothing
    // leaves just "1", which becomes the empty expected string.
    EXPECT_EQ(std::string(condition.GetTextOrEmpty()).substr(1), expected) << c.text;
  }
}

// The flags are given with the recipients first, yet the expected text runs sender, From,
// recipients, IP: the builder fixes the order of the terms. Addresses are reached through
// sub-selects of uids, so no further table has to join the outer query.
TEST(EmailStoreSearchClauses, PatternTermsInFieldOrder) {
  EXPECT_EQ(ConditionOf("a", kSearchRecipients | kSearchSender | kSearchFromAddress | kSearchIP),
            "(tabEmailHeaders.uidSndr IN (SELECT DISTINCT tabEmailAddress.uid FROM "
            "tabEmailAddress WHERE tabEmailAddress.szAddress LIKE '%a%') OR "
            "tabEmailHeaders.uidFrom IN (SELECT DISTINCT tabEmailAddress.uid FROM "
            "tabEmailAddress WHERE tabEmailAddress.szAddress LIKE '%a%') OR "
            "tabEmailHeaders.uid IN (SELECT DISTINCT tabRcptAddr.uidEmail FROM "
            "tabRcptAddr,tabEmailAddress WHERE tabRcptAddr.uidAddr=tabEmailAddress.uid AND "
            "tabEmailAddress.szAddress LIKE '%a%') OR tabEmailHeaders.szIP LIKE '%a%')");
}

// Every byte in the operator position: only <, >, =, <= and >= may reach the SQL.
TEST(EmailStoreSearchClauses, ScoreOperatorIsOneOfTheComparisons) {
  // The loop starts at 1 because a zero byte would end the C string before the tail. c stays an
  // int, which keeps isdigit within its valid range for the bytes from 128 up and makes the
  // failure message print a number.
  for (int c = 1; c < 256; c++) {
    if (std::isdigit(c) || c == ',') continue;  // part of the first number
    // "20" tests the byte as a whole operator, "=20" as the first half of a two-character one such
    // as "<=", and "'20" puts a quote right behind it, where a copied operator would open an SQL
    // string.
    for (const char* tail : {"20", "=20", "'20"}) {
      std::string text = std::string("match0") + static_cast<char>(c) + tail;
      const std::string condition = ConditionOf(text.c_str(), kSearchAllFields);
      // An empty condition is a valid answer, since an operator that is not recognised drops the
      // whole term. Anything else has to equal one of five complete texts, so a stray byte
      // anywhere in the condition fails the test.
      const bool allowed = condition.empty() || condition == "tabEmailHeaders.szMatch<20" ||
                           condition == "tabEmailHeaders.szMatch>20" ||
                           condition == "tabEmailHeaders.szMatch<=20" ||
                           condition == "tabEmailHeaders.szMatch>=20" ||
                           condition == "tabEmailHeaders.szMatch='20%'";
      EXPECT_TRUE(allowed) << "byte " << c << ": " << condition;
    }
  }
}

// The selector's low values choose row states: 0 and 2 one state each, 3 the states 1 and 2
// together. The kIndexCommitFirst bit travels in the same integer and must not reach the SQL, so 2
// with that bit still gives nFlags=2. 4, 255 and -1 put no limit on the state.
TEST(EmailStoreSearchClauses, StateSelectorAndAddressList) {
  const struct {
    int32_t selector;
    const char* expected;
  } states[] = {
      {0, "tabEmailHeaders.nFlags=0"},
      {2 | kIndexCommitFirst, "tabEmailHeaders.nFlags=2"},
      {3, "(tabEmailHeaders.nFlags=2 OR tabEmailHeaders.nFlags=1)"},
      {4, ""},
      {255, ""},
      {-1, ""},
  };
  for (const auto& s : states) {
    CSQLCondition condition;
    CEmailStoreSearch::AddStateCondition(s.selector, condition);
    EXPECT_EQ(std::string(condition.GetTextOrEmpty()), s.expected) << s.selector;
  }
  // One "*@*" lifts the address limit for the whole list, even beside a specific address, so no
  // clause is written.
  auto everything = MakeTextList({"a@x.org", "*@*"});
  CSQLCondition none;
  CXStr tables;
  CEmailStoreSearch::BuildAddressListClause(0, tables, none, everything.get());
  EXPECT_EQ(std::string(none.GetTextOrEmpty()), "");
  // One plain address and one pattern show both comparisons. The plain one is lowercased and
  // compared with "=", the one with a star uses GLOB. GLOB is case-sensitive in SQLite, so
  // patterns depend on the case in which addresses are stored.
  auto two = MakeTextList({"A@X.org", "*@y.org"});
  CSQLCondition lookup;
  CEmailStoreSearch::BuildAddressListClause(1, tables, lookup, two.get());
  EXPECT_EQ(std::string(tables.GetTextOrEmpty()), ",tabRcptAddr");
  EXPECT_EQ(std::string(lookup.GetTextOrEmpty()),
            "tabEmailHeaders.uid=tabRcptAddr.uidEmail AND tabRcptAddr.uidAddr IN (SELECT "
            "DISTINCT tabEmailAddress.uid FROM tabEmailAddress WHERE "
            "tabEmailAddress.szAddress='a@x.org' OR tabEmailAddress.szAddress GLOB '*@y.org')");
}

// A leading "-" means descending. A key matches by its first letters, so "subject" is found as
// "subj", and only the table's own column name is written out. Unless the date is already a key,
// "lnDateEmail DESC" is added so that equal values come newest first. A spec that matches no key
// gives an empty text.
TEST(EmailStoreSearchClauses, OrderSpec) {
  EXPECT_EQ(OrderOf("-size"), "nSize DESC,lnDateEmail DESC");
  EXPECT_EQ(OrderOf("-date"), "lnDateEmail DESC");
  EXPECT_EQ(OrderOf("time"), "lnDateEmail");
  EXPECT_EQ(OrderOf("subj,-date"), "szSubj COLLATE NOCASE,lnDateEmail DESC");
  EXPECT_EQ(OrderOf("subject"), "szSubj COLLATE NOCASE,lnDateEmail DESC");
  EXPECT_EQ(OrderOf("remoteuid"), "szRemoteUID,lnDateEmail DESC");
  EXPECT_EQ(OrderOf("Size"), "");  // keys are case-sensitive
  EXPECT_EQ(OrderOf("nSize;DROP TABLE tabStore"), "");
  EXPECT_EQ(OrderOf(""), "");
}

// An index in a fresh file with two stores.
class EmailStoreSearchTest : public SqlTestFolder {
 protected:
  // The base class goes first, because DatabasePath() belongs to the folder it prepares, and the
  // path has to be set before Open. A failed ASSERT here keeps the test body from running.
  // RegisterStore hands back the uids that the tests use as spam and sent.
  void SetUp() override {
    SqlTestFolder::SetUp();
    index.SetPath(DatabasePath().c_str());
    ASSERT_EQ(index.Open(1), 1);
    ASSERT_EQ(index.RegisterStore("spam", spam), kIndexOk);
    ASSERT_EQ(index.RegisterStore("sent", sent), kIndexOk);
  }

  // A row of the given fields (the rest default; an id is made when none is set).
  template <class Fill>
  int64_t Add(Fill fill) {
    // The caller's lambda changes just the fields a test cares about. Without an id the rows are
    // named "id1", "id2" and so on, so they stay distinct within a test. The result is the row's
    // uid, which later lookups and updates use.
    TestIndexRow row;
    fill(row);
    if (row.id.empty()) row.id = "id" + std::to_string(++counter);
    return InsertIndexRow(index, row);
  }

  // The e-mail ids a search answers, sorted.
  std::vector<std::string> SearchIds(int64_t store, int32_t state, const char* text, int32_t flags,
                                     const CXSZList* addresses = nullptr) {
    // The cursor holds the index lock while it lives. As a local it releases the lock on return,
    // so a test can search again straight away.
    std::unique_ptr<CEmailStoreIndexResult> cursor;
    const int32_t result =
        index.Search(store, state, cursor, addresses, 0, 0, text, flags, nullptr);
    EXPECT_EQ(result, 0) << (text != nullptr ? text : "");
    std::vector<std::string> ids;
    while (cursor && cursor->Next() == 0) ids.emplace_back(cursor->Resolve());
    // Without an order spec the callers cannot rely on the order of the rows, so both sides are
    // compared as sorted lists.
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  // Reads the first column of the first row as text. No row and an SQL NULL get their own markers:
  // group_concat over no rows answers "<null>", while count(*) answers "0".
  std::string Scalar(const std::string& sql) {
    CSQLStatement statement;
    statement.SetText(sql.c_str());
    if (statement.Execute(&index.GetDatabase(), false) != kSQLRow) return "<none>";
    const char* text = statement.GetColumnText(0);
    return text != nullptr ? text : "<null>";
  }

  // Whether a write batch is open (the index's EXCLUSIVE transaction).
  bool BatchOpen() { return index.GetDatabase().GetBatchCount() >= 0; }

  CEmailStoreIndex index;
  // The uids of the two stores, filled in by SetUp. They must not stay 0, because 0 as a store in
  // a search means all stores.
  int64_t spam = 0;
  int64_t sent = 0;
  int counter = 0;
};

// Every table and column the search writes into its SQL is one of the index's own.
TEST_F(EmailStoreSearchTest, SearchNamesAreTheIndexSchemas) {
  // This list is kept by hand: a name added to email_store_search_names.h is checked against the
  // schema only once it is entered here under its table.
  const std::pair<const CXStr*, std::vector<const CXStr*>> used[] = {
      {&kTabHeaders,
       {&kColUid, &kColUidStore, &kColFlags, &kColDate, &kColShortcode, &kColUID, &kColCntry,
        &kColIP, &kColSubj, &kColSubjNorm, &kColUidSndr, &kColUidFrom, &kColFrm, &kColAction,
        &kColReason, &kColData, &kColError, &kColMatch}},
      {&kTabStore, {&kColUid}},
      {&kTabAddress, {&kColUid, &kColAddress}},
      {&kTabRcpt, {&kColUidEmail, &kColUidAddr}},
  };
  auto hasColumn = [this](const std::string& table, const std::string& column) {
    return Scalar("SELECT count(*) FROM pragma_table_info('" + table + "') WHERE name='" +
                  column + "'") == "1";
  };
  for (const auto& [table, columns] : used) {
    for (const CXStr* column : columns) {
      EXPECT_TRUE(hasColumn(Text(*table), Text(*column))) << Text(*table) << "." << Text(*column);
    }
  }
  // The order keys' columns, but for the computed ones of the select list.
  for (const OrderKey& key : kOrderKeys) {
    const std::string column = key.column;
    // These three exist only as names in the select list, computed from the address tables, so
    // tabEmailHeaders has no such columns.
    if (column == "szRcpt" || column == "szFrom" || column == "szSender") continue;
    EXPECT_TRUE(hasColumn("tabEmailHeaders", column)) << column;
  }
}

// Five rows cover the cases: "a", "b" and "d" are active in spam, "c" is deleted in spam, and "e"
// lies in the sent store. "5000 off" is there to be found wrongly if the "%" of "50%" acted as a
// wildcard.
TEST_F(EmailStoreSearchTest, SearchFindsByTextStateAndRecipients) {
  Add([&](TestIndexRow& r) {
    r.storeUid = spam;
    r.id = "a";
    r.subject = "Hello SMITH";
    r.recipients = {"u@x.org"};
  });
  Add([&](TestIndexRow& r) {
    r.storeUid = spam;
    r.id = "b";
    r.subject = "smooth";
    r.recipients = {"v@x.org"};
  });
  Add([&](TestIndexRow& r) {
    r.storeUid = spam;
    r.flags = kEmailRowDeleted;
    r.id = "c";
    r.subject = "50% off";
    r.recipients = {"u@x.org", "U2@x.org"};
  });
  Add([&](TestIndexRow& r) {
    r.storeUid = spam;
    r.id = "d";
    r.subject = "5000 off";
    r.recipients = {"w@y.org"};
  });
  Add([&](TestIndexRow& r) {
    r.storeUid = sent;
    r.id = "e";
    r.subject = "smith again";
  });

  using Ids = std::vector<std::string>;
  // LIKE ignores the case of ASCII letters, so "smith" finds "Hello SMITH".
  EXPECT_EQ(SearchIds(spam, -1, "smith", kSearchSubject), (Ids{"a"}));
  // Store 0 searches all stores, which brings in "e" from sent.
  EXPECT_EQ(SearchIds(0, -1, "smith", kSearchSubject), (Ids{"a", "e"}));
  EXPECT_EQ(SearchIds(spam, -1, "sm???h", kSearchSubject), (Ids{"b"}));
  // The escaped "%" is a plain character. As a wildcard it would also let "5000 off" through.
  EXPECT_EQ(SearchIds(spam, -1, "50%", kSearchSubject), (Ids{"c"}));
  EXPECT_EQ(SearchIds(spam, 2, nullptr, 0), (Ids{"a", "b", "d"}));
  EXPECT_EQ(SearchIds(spam, 3, nullptr, 0), (Ids{"a", "b", "c", "d"}));
  auto mine = MakeTextList({"u@x.org", "u2@x.org"});
  // "c" reaches two of the listed addresses and is still one row.
  EXPECT_EQ(SearchIds(spam, -1, nullptr, 0, mine.get()), (Ids{"a", "c"}));
  int64_t count = 0;
  EXPECT_EQ(index.CountByState(spam, -1, mine.get(), count), 0);
  EXPECT_EQ(count, 2);
  auto wildcard = MakeTextList({"*@x.org"});
  // The inserts above have left a write batch open. kIndexCommitFirst makes the count close it
  // first, which the check after the count confirms.
  EXPECT_TRUE(BatchOpen());
  EXPECT_EQ(index.CountByState(spam, 2 | kIndexCommitFirst, wildcard.get(), count), 0);
  // Of the three rows with an x.org recipient, "c" is deleted and state 2 leaves it out, so "a"
  // and "b" remain.
  EXPECT_EQ(count, 2);
  EXPECT_FALSE(BatchOpen());
  auto all = MakeTextList({"*@*"});
  EXPECT_EQ(index.CountByState(spam, -1, all.get(), count), 0);
  // "*@*" removes the address limit, so all four rows of the spam store count, whatever their
  // state.
  EXPECT_EQ(count, 4);
  EXPECT_EQ(SearchIds(spam, -1, "*@y.org", kSearchRecipients), (Ids{"d"}));
}

TEST_F(EmailStoreSearchTest, SearchPagesAndSortsWithComputedColumns) {
  for (int i = 0; i < 10; i++) {
    Add([&](TestIndexRow& r) {
      r.storeUid = spam;
      r.dateEmail = 100 + i;
      r.size = 10 - i;
      r.sender = "s" + std::to_string(i) + "@x.org";
    });
  }
  std::unique_ptr<CEmailStoreIndexResult> cursor;
  // The 3 is the number of rows and the 2 the number to skip. Newest first the order is s9, s8, s7
  // and so on: two are skipped and s7, s6, s5 are returned.
  ASSERT_EQ(index.Search(spam, 2, cursor, nullptr, 3, 2, nullptr, 0, "-date"), 0);
  ASSERT_TRUE(cursor);
  std::vector<std::string> senders;
  while (cursor->Next() == 0) senders.emplace_back(cursor->GetSender());
  EXPECT_EQ(senders, (std::vector<std::string>{"s7@x.org", "s6@x.org", "s5@x.org"}));
  // The first cursor goes before the next search starts, and with it its hold on the index lock.
  cursor.reset();
  // Sorting by a computed column picks the page by that column too.
  ASSERT_EQ(index.Search(spam, 2, cursor, nullptr, 2, 0, nullptr, 0, "-sndr"), 0);
  senders.clear();
  while (cursor->Next() == 0) senders.emplace_back(cursor->GetSender());
  EXPECT_EQ(senders, (std::vector<std::string>{"s9@x.org", "s8@x.org"}));
}

TEST_F(EmailStoreSearchTest, CursorHoldsTheIndexLockUntilDestroyed) {
  Add([&](TestIndexRow& r) { r.storeUid = spam; });
  std::unique_ptr<CEmailStoreIndexResult> cursor;
  ASSERT_EQ(index.QueryStore(spam, cursor, nullptr, nullptr), 0);
  ASSERT_TRUE(cursor);
  auto tryLock = [this] {
    // Starts at -1 so that a probe that never ran could not be taken for "locked" (0) or "free"
    // (1).
    std::atomic<int> got{-1};
    // The probe needs a thread of its own to ask as someone other than the lock's holder. Lock(0)
    // does not wait, so a held lock gives an answer instead of a hang, and a lock that was
    // obtained is given back at once to leave the state as it was.
    std::thread other([&] {
      got = index.GetIndexLock().Lock(0);
      if (got == 1) index.GetIndexLock().Unlock();
    });
    // The join comes before the read, so the probe has finished and its answer is final.
    other.join();
    return got.load();
  };
  EXPECT_EQ(tryLock(), 0);
  cursor.reset();
  EXPECT_EQ(tryLock(), 1);
  // No row: no cursor, the lock released.
  ASSERT_EQ(index.QueryStore(spam, cursor, "missing", nullptr), 0);
  EXPECT_FALSE(cursor);
  EXPECT_EQ(tryLock(), 1);
}

TEST_F(EmailStoreSearchTest, QueriesAndLookups) {
  const int64_t first = Add([&](TestIndexRow& r) {
    r.storeUid = spam;
    r.id = "one";
    r.shortcode = "ab12";
    r.recipients = {"x@a.org", "y@b.org"};
  });
  Add([&](TestIndexRow& r) {
    r.storeUid = sent;
    r.flags = kEmailRowToPurge;
    r.id = "two";
    r.recipients = {"z@c.org"};
  });
  std::unique_ptr<CEmailStoreIndexResult> cursor;
  ASSERT_EQ(index.QueryStore(spam, cursor, "one", "ab12"), 0);
  ASSERT_TRUE(cursor);
  ASSERT_EQ(cursor->Next(), 0);
  EXPECT_STREQ(cursor->Resolve(), "one");
  EXPECT_STREQ(cursor->GetRcpt(), "x@a.org,y@b.org");
  // The end of the rows is -1, not an error: the id and shortcode together select a single row.
  EXPECT_EQ(cursor->Next(), -1);
  cursor.reset();
  // The third entry would select every row if its quotes reached the SQL bare. As a quoted value
  // it is just an id that no row has, so two rows come back.
  auto ids = MakeTextList({"one", "two", "x' OR '1'='1"});
  ASSERT_EQ(index.QueryByUIDs(0, *ids, cursor), 0);
  int rows = 0;
  while (cursor->Next() == 0) rows++;
  EXPECT_EQ(rows, 2);
  cursor.reset();
  // The purge batch of the sent store holds "two", the row put in with kEmailRowToPurge. Column 1
  // is its e-mail id, and asking for column 2 answers -1.
  ASSERT_EQ(index.SelectPurgeBatch(sent, 0, cursor), 0);
  ASSERT_EQ(cursor->Next(), 0);
  CXStr text;
  EXPECT_EQ(cursor->GetColumnText(1, text), 0);
  EXPECT_STREQ(text.GetTextOrEmpty(), "two");
  EXPECT_EQ(cursor->GetColumnText(2, text), -1);
  cursor.reset();

  CXStr key;
  EXPECT_EQ(index.LookupStoreOfId("two", key), 0);
  EXPECT_STREQ(key.GetTextOrEmpty(), "sent");
  // kSearchNotOpen is also the answer for an id that is not found, so a caller cannot tell the two
  // cases apart by this code.
  EXPECT_EQ(index.LookupStoreOfId("two' OR '1'='1", key), kSearchNotOpen);
  CXStr id;
  EXPECT_EQ(index.FindByShortcode("ab12", id), 0);
  EXPECT_STREQ(id.GetTextOrEmpty(), "one");
  // An unknown shortcode is different: the call succeeds and empties the id, which still held
  // "one" from the lookup before.
  EXPECT_EQ(index.FindByShortcode("zz", id), 0);
  EXPECT_STREQ(id.GetTextOrEmpty(), "");

  CXStr address;
  // The capitals show that wanted addresses are compared without regard to case. The address that
  // comes back is in lower case.
  auto wanted = MakeTextList({"Y@B.org"});
  EXPECT_EQ(index.FindIdForRecipients(first, id, wanted.get(), address), 0);
  EXPECT_STREQ(id.GetTextOrEmpty(), "one");
  EXPECT_STREQ(address.GetTextOrEmpty(), "y@b.org");
  auto other = MakeTextList({"z@c.org"});
  EXPECT_EQ(index.FindIdForRecipients(first, id, other.get(), address), kSearchNotOpen);
  // In a recipient lookup "*@*" is an ordinary pattern, and it matches every address.
  auto all = MakeTextList({"*@*"});
  EXPECT_EQ(index.FindIdForRecipients(first, id, all.get(), address), 0);

  // Relies on the two rows, added one after the other, having consecutive uids, so first + 1 is
  // the row "two".
  auto uids = MakeTextList({std::to_string(first), std::to_string(first + 1)});
  EXPECT_EQ(index.FilterIdsByRecipients(*uids, other.get()), 0);
  ASSERT_EQ(uids->GetCount(), 1);
  EXPECT_STREQ(uids->GetAt(0), "two");
  auto none = MakeTextList({"nobody@x.org"});
  // If nothing matches, the answer is kSearchNotOpen and the list is emptied, so a caller that
  // ignores the code does not go on with unfiltered ids.
  EXPECT_EQ(index.FilterIdsByRecipients(*uids, none.get()), kSearchNotOpen);
  EXPECT_EQ(uids->GetCount(), 0);
}

TEST_F(EmailStoreSearchTest, ClosedDatabaseAnswersNotOpen) {
  // A file below a regular file can be neither opened nor made.
  index.SetPath((DatabasePath() + "/nested.db").c_str());
  std::unique_ptr<CEmailStoreIndexResult> cursor;
  int64_t count = 5;
  CXStr text;
  CStr out;
  int64_t counter = 0;
  EXPECT_EQ(index.QueryStore(spam, cursor, nullptr, nullptr), kSearchNotOpen);
  EXPECT_EQ(index.Search(spam, 2, cursor, nullptr, 0, 0, "x", 16, nullptr), kSearchNotOpen);
  EXPECT_EQ(index.CountByState(spam, 2, nullptr, count), kSearchNotOpen);
  EXPECT_EQ(index.LookupStoreOfId("a", text), kSearchNotOpen);
  // The update gives the same answer as the reads, so a caller needs no separate check for a
  // database that cannot be opened.
  EXPECT_EQ(index.MarkMatchingDeleted(spam, "x", 16, -1, nullptr, 0), kSearchNotOpen);
  EXPECT_EQ(
      index.ExportRows(spam, kExportXml, 2, out, counter, nullptr, 0, 10, nullptr, 0, nullptr),
      kSearchNotOpen);
  // ExportRows returns before it appends anything, so the caller's buffer stays as it was, without
  // half a listing.
  EXPECT_EQ(out.GetLength(), 0);
}

// Only "old" meets every condition. Each other row misses exactly one: "new" is dated after the
// limit, "other" has another subject, "gone" is not active, and "elsewhere" lies in another store.
TEST_F(EmailStoreSearchTest, MarkMatchingDeletedTouchesOnlyMatchingActiveRows) {
  Add([&](TestIndexRow& r) {
    r.storeUid = spam;
    r.date = 10;
    r.id = "old";
    r.subject = "offer";
  });
  Add([&](TestIndexRow& r) {
    r.storeUid = spam;
    r.date = 50;
    r.id = "new";
    r.subject = "offer";
  });
  Add([&](TestIndexRow& r) {
    r.storeUid = spam;
    r.date = 10;
    r.id = "other";
    r.subject = "hello";
  });
  Add([&](TestIndexRow& r) {
    r.storeUid = spam;
    r.flags = kEmailRowToPurge;
    r.date = 10;
    r.id = "gone";
    r.subject = "offer";
  });
  Add([&](TestIndexRow& r) {
    r.storeUid = sent;
    r.date = 10;
    r.id = "elsewhere";
    r.subject = "offer";
  });
  // Closes the batch of the inserts, so that the one found open after the update was started by
  // the update itself.
  index.CommitTransaction();
  // 20 is the date limit: date 10 is taken, date 50 is not. The last argument is the store the
  // marked rows move to, which is why "old" ends with the uid of sent.
  EXPECT_EQ(index.MarkMatchingDeleted(spam, "offer", kSearchSubject, 20, nullptr, sent), 0);
  EXPECT_TRUE(BatchOpen());  // the update runs in the write batch
  index.CommitTransaction();
  EXPECT_EQ(Scalar("SELECT group_concat(szUID||':'||nFlags||':'||uidStore) FROM (SELECT * FROM "
                   "tabEmailHeaders ORDER BY uid)"),
            "old:1:" + std::to_string(sent) + ",new:2:" + std::to_string(spam) +
                ",other:2:" + std::to_string(spam) + ",gone:0:" + std::to_string(spam) +
                ",elsewhere:2:" + std::to_string(sent));
}

// Hostile texts in every field: each search finds exactly the rows whose field holds the
// text, the update marks exactly those, and the schema is untouched.
TEST_F(EmailStoreSearchTest, HostileTextsNeverChangeTheStatement) {
  std::vector<std::string> texts = HostileValues();
  for (const char* extra : {"%", "_", "\\", "\\%", "a_b", "100%", "$_PRM1", "' ESCAPE '", "*", "?",
                            "[a]", "\")", "' OR 1=1 --", "x'||'y", "%' OR '%'='"}) {
    texts.emplace_back(extra);
  }
  std::vector<std::string> subjects;
  for (size_t i = 0; i < texts.size(); i++) {
    // c_str() cuts a text at its first zero byte, the same way the search receives it. The number
    // in front keeps the subjects apart even where two texts are alike.
    const std::string subject = "s" + std::to_string(i) + " " + texts[i].c_str() + " e";
    subjects.push_back(HeaderTextToUtf8(subject.c_str(), nullptr));  // as the index keeps it
    Add([&](TestIndexRow& r) {
      r.storeUid = spam;
      r.id = "h" + std::to_string(i);
      r.subject = subject;
      r.sender = "p" + std::to_string(i) + texts[i].c_str() + "@x.org";
      r.recipients = {"r" + std::to_string(i) + texts[i].c_str() + "@x.org"};
      r.reason = texts[i].c_str();
    });
  }
  Add([&](TestIndexRow& r) {
    r.storeUid = spam;
    r.id = "plain";
    r.subject = "plain";
    r.reason = "plain";
  });
  // The number of schema objects, compared again at the end: a text that got to run its own CREATE
  // or DROP would change it.
  const std::string before = Scalar("SELECT count(*) FROM sqlite_master");

  for (size_t i = 0; i < texts.size(); i++) {
    const std::string text = texts[i].c_str();  // the value ends at a zero byte
    // What the text means as a search: its wildcards "*" and "?" are the user's, any
    // other character is itself.
    if (text.find_first_of("*?") != std::string::npos) continue;
    std::string trimmed = text;
    while (!trimmed.empty() && (trimmed.front() == ' ' || trimmed.front() == '*'))
      trimmed.erase(0, 1);
    // An empty text sets no condition and would find every row, so there is nothing to compare.
    if (trimmed.empty()) continue;
    std::vector<std::string> expected;
    // Each text is looked for in all the subjects, not just its own: "%" for example is also part
    // of "100%" and "\%", and those rows belong in the answer.
    for (size_t j = 0; j < subjects.size(); j++) {
      // Ignores case because the LIKE of the search does so too.
      if (ContainsNoCase(subjects[j], text)) expected.push_back("h" + std::to_string(j));
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(SearchIds(spam, -1, text.c_str(), kSearchSubject), expected) << text;
    std::vector<std::string> byAddress;
    for (size_t j = 0; j < texts.size(); j++) {
      // Builds the address exactly as it was given to the row above. The two expressions have to
      // change together.
      if (ContainsNoCase("r" + std::to_string(j) + texts[j].c_str() + "@x.org", text)) {
        byAddress.push_back("h" + std::to_string(j));
      }
    }
    std::sort(byAddress.begin(), byAddress.end());
    EXPECT_EQ(SearchIds(spam, -1, text.c_str(), kSearchRecipients), byAddress) << text;
    // The prefix forms take the text as values: quoted, never SQL.
    const std::string prefixed = "action=" + text;
    EXPECT_EQ(SearchIds(spam, -1, prefixed.c_str(), kSearchAction), std::vector<std::string>{})
        << prefixed;
  }

  // The update over a hostile text marks exactly the rows whose reason holds it.
  const std::string target = "x' OR '1'='1";
  ASSERT_EQ(index.MarkMatchingDeleted(spam, target.c_str(), kSearchReason, -1, nullptr, 0), 0);
  index.CommitTransaction();
  // The expected set comes from instr, which knows no wildcards or escapes and so checks the LIKE
  // pattern independently. The doubled quotes are SQL's way of writing the target text.
  EXPECT_EQ(Scalar("SELECT group_concat(szUID) FROM tabEmailHeaders WHERE nFlags=1"),
            Scalar("SELECT group_concat(szUID) FROM tabEmailHeaders WHERE instr(szReason, "
                   "'x'' OR ''1''=''1')>0"));
  // Some rows must still be active: a condition that had become true for every row would have
  // marked them all.
  EXPECT_NE(Scalar("SELECT count(*) FROM tabEmailHeaders WHERE nFlags=2"), "0");
  // As a wildcard "%" would mark every row, the "plain" one included. Escaped, it takes only the
  // reasons that contain the character.
  ASSERT_EQ(index.MarkMatchingDeleted(spam, "%", kSearchReason, -1, nullptr, 0), 0);
  index.CommitTransaction();
  // Rows marked by the first update stay marked, so the expected count joins both conditions.
  EXPECT_EQ(Scalar("SELECT count(*) FROM tabEmailHeaders WHERE nFlags=1"),
            Scalar("SELECT count(*) FROM tabEmailHeaders WHERE instr(szReason, '%')>0 OR "
                   "instr(szReason, 'x'' OR ''1''=''1')>0"));
  EXPECT_EQ(Scalar("SELECT count(*) FROM sqlite_master"), before);
  // The shell reads the file from outside the index, so the batch has to be committed before this
  // check.
  EXPECT_EQ(RunSqliteShell(DatabasePath(), "PRAGMA integrity_check;"), "ok\n");
}

TEST_F(EmailStoreSearchTest, ExportRowsAsXml) {
  Add([&](TestIndexRow& r) {
    r.storeUid = spam;
    r.flags = kEmailRowDeleted;
    // A mail date of -1 counts as missing, and the listing falls back to lnDate. That is where the
    // date="1000" in the expected text comes from.
    r.dateEmail = -1;
    r.size = 42;
    r.id = "m1";
    r.subject = "Win <big> & \"more\"";
    r.subjectNorm = "win big";
    r.sender = "s@x.org";
    r.from = "f@x.org";
    r.fromName = "F'name";
    r.recipients = {"a@x.org", "b@x.org"};
    r.country = "de";
    r.ip = "1.2.3.4";
    r.action = "del";
    r.reason = "r";
    r.data = "d";
    r.error = "e";
    r.remoteUid = "ru";
    r.match = "37%";
  });
  CStr out;
  int64_t counter = 0;
  EXPECT_TRUE(BatchOpen());
  // A first row of -1 is treated as 0. Selector 3 is needed because the row is deleted and state 2
  // alone would leave it out.
  ASSERT_EQ(index.ExportRows(spam, kExportXml, 3 | kIndexCommitFirst, out, counter, nullptr, -1,
                             10, nullptr, 0, nullptr),
            0);
  EXPECT_FALSE(BatchOpen());
  EXPECT_EQ(counter, 1);
  EXPECT_EQ(std::string(out.GetTextOrEmpty()),
            "<eml del=\"1\" store=\"spam\" uid=\"" + std::to_string(spam) +
                "@#m1\" date=\"1000\" size=\"42\" rcpt=\"a@x.org,b@x.org\">"
                "<from value=\"f@x.org\">F&apos;name</from>"
                "<sndr value=\"s@x.org\">s@x.org</sndr>"
                "<subj>Win &lt;big&gt; &amp; &quot;more&quot;</subj><remoteuid>ru</remoteuid>"
                "<error>e</error><action>del</action><reason>r</reason><data>d</data>"
                "<ipcode>de</ipcode><match>37%</match><ip>1.2.3.4</ip></eml>\r\n");
  // ExportRows appends to the buffer, so the first listing has to go before the second is
  // examined.
  out.Empty();
  // The counter still holds 1 from the first call. The window then ends at min(1, 0 + 10 - 1) = 1,
  // so the row is still listed. The normalised subject needs both the flag and a store whose name
  // contains "spam".
  ASSERT_EQ(index.ExportRows(spam, kExportXml, 3 | kIndexNormalisedSubject, out, counter, nullptr,
                              0, 10, nullptr, 0, nullptr),
            0);
  EXPECT_NE(std::string(out.GetTextOrEmpty()).find("<subj>win big</subj>"), std::string::npos);
}

// Header text is written as characters, one reference each: from the rows written now
// (UTF-8, the mail's encoded words decoded) and from rows of earlier versions (the
// encoded words' own bytes, the From name as written).
TEST_F(EmailStoreSearchTest, ExportRowsWriteHeaderTextAsCharacters) {
  // The expected numbers are code points: the UTF-8 bytes C3 BC give 3 * 64 + 60 = 252, hence
  // &#252;. The name reaches &#246; both from the ISO-8859-1 byte F6 and from the UTF-8 bytes C3
  // B6, so the source charset leaves no trace in the output.
  const struct {
    const char* subject;
    const char* fromName;
    bool stored;  // the texts replace the row's own, as an earlier version kept them
    const char* expected;
  } rows[] = {
      {"=?UTF-8?Q?Gr=C3=BC=C3=9Fe?=", "=?ISO-8859-1?Q?J=F6rg?=", false,
       "<from value=\"f@x.org\">J&#246;rg</from><sndr value=\"s@x.org\">s@x.org</sndr><subj>Gr&#252;&#223;e</subj>"},
      {"caf\xE9", "=?UTF-8?Q?J=C3=B6rg?=", true,
       "<from value=\"f@x.org\">J&#246;rg</from><sndr value=\"s@x.org\">s@x.org</sndr><subj>caf&#233;</subj>"},
      {"\x1B$B$3$s$K$A$O\x1B(B", "Ann", true, "<subj>&#12371;&#12435;&#12395;&#12385;&#12399;</subj>"},
  };
  for (const auto& row : rows) {
    const int64_t uid = Add([&](TestIndexRow& r) {
      r.storeUid = sent;
      r.subject = row.subject;
      r.sender = "s@x.org";
      r.from = "f@x.org";
      r.fromName = row.fromName;
    });
    ASSERT_GT(uid, 0);
    // InsertEmail would decode the texts, so these cases overwrite the finished row with the raw
    // bytes directly.
    if (row.stored) {
      // The statement uses the index's own connection, so it runs under its lock. The guard ends
      // with this block, before ExportRows takes a lock itself.
      CSingleLock guard(&index.GetLock(), 1);
      CSQLStatement update;
      update.SetText("UPDATE tabEmailHeaders SET szSubj=?1,szFrm=?2 WHERE uid=?3");
      update.Prepare(&index.GetDatabase(), false);
      update.BindText(1, row.subject);
      update.BindText(2, row.fromName);
      update.BindInt64(3, uid);
      // An UPDATE returns no rows, so success is kSQLDone rather than kSQLRow.
      ASSERT_EQ(update.Execute(&index.GetDatabase(), false), kSQLDone);
    }
    CStr out;
    int64_t counter = 0;
    ASSERT_EQ(index.ExportRows(sent, kExportXml, 3 | kIndexCommitFirst, out, counter, nullptr, 0, 10,
                               nullptr, 0, "-date"),
              0);
    EXPECT_NE(std::string(out.GetTextOrEmpty()).find(row.expected), std::string::npos)
        << row.subject << "\n" << out.GetTextOrEmpty();
    // Empties the store so that the next case is listed alone and cannot be matched by a row of
    // this one.
    index.DeleteStoreRows(sent);
  }
}

// The caller passes one counter through several stores, and the window counts over all of them as
// one long list: here p0 to p7 are positions 0 to 7 and q0 to q3 are 8 to 11.
TEST_F(EmailStoreSearchTest, ExportRowsPagesOverARunningCounter) {
  for (int i = 0; i < 8; i++)
    Add([&](TestIndexRow& r) {
      r.storeUid = spam;
      r.dateEmail = 100 + i;
      r.id = "p" + std::to_string(i);
    });
  for (int i = 0; i < 4; i++)
    Add([&](TestIndexRow& r) {
      r.storeUid = sent;
      r.dateEmail = 100 + i;
      r.id = "q" + std::to_string(i);
    });
  auto page = [this](int64_t store, int64_t& counter, int32_t first, int32_t count) {
    CStr out;
    EXPECT_EQ(index.ExportRows(store, kExportCsv, 2, out, counter, nullptr, first, count, nullptr,
                                0, "date"),
              0);
    std::vector<std::string> ids;
    std::string text = out.GetTextOrEmpty();
    // Even an empty page has the line of column names, so the rows begin after the first line
    // break.
    size_t line = text.find('\n');  // the header line
    while (line != std::string::npos && line + 1 < text.size()) {
      size_t next = text.find('\n', line + 1);
      std::string row = text.substr(line + 1, next - line - 1);
      // szUID is the ninth column.
      size_t field = 0;
      // Steps over eight commas to reach the id. This holds only while the fields before it
      // contain no comma.
      for (int column = 0; column < 8; column++) field = row.find(',', field) + 1;
      ids.push_back(row.substr(field, row.find(',', field) - field));
      line = next;
    }
    return ids;
  };
  int64_t counter = 0;
  using Ids = std::vector<std::string>;
  // Start is 6 - 0 = 6 and the end is min(8, 6 + 4) = 8, so this store gives two of the four rows
  // wanted. The counter grows by all 8 matches, not by the 2 written.
  EXPECT_EQ(page(spam, counter, 6, 4), (Ids{"p6", "p7"}));
  EXPECT_EQ(counter, 8);
  // With the counter at 8 the start is max(0, 6 - 8) = 0 and the end min(4, 6 + 4 - 8) = 2: the
  // two rows still missing from the page.
  EXPECT_EQ(page(sent, counter, 6, 4), (Ids{"q0", "q1"}));
  EXPECT_EQ(counter, 12);
  counter = 0;
  EXPECT_EQ(page(spam, counter, -1, 3), (Ids{"p0", "p1", "p2"}));
  counter = 0;
  // Start 20 lies past the end 8, so the page has 0 rows and only the header line is written. The
  // counter still rises by 8, which keeps the positions right for a next store.
  EXPECT_EQ(page(spam, counter, 20, 3), (Ids{}));
  EXPECT_EQ(counter, 8);
  counter = 0;
  // A negative row count sets no upper limit, so the page runs from row 5 to the last match.
  EXPECT_EQ(page(spam, counter, 5, -1), (Ids{"p5", "p6", "p7"}));
}

// Three texts take the three ways through AppendCsvRow: "a, b" has a comma but nothing to escape
// and just gets quotes, the reason has quotes but no comma or line break and is copied as it is,
// and the error has a line break and is both escaped and quoted.
TEST_F(EmailStoreSearchTest, ExportRowsAsCsvQuotesOnlyWhereNeeded) {
  Add([&](TestIndexRow& r) {
    r.storeUid = spam;
    r.id = "c1";
    r.subject = "a, b";
    r.reason = "say \"hi\"";
    r.error = "x\ny";
  });
  CStr out;
  int64_t counter = 0;
  ASSERT_EQ(
      index.ExportRows(spam, kExportCsv, 2, out, counter, nullptr, 0, 5, nullptr, 0, nullptr), 0);
  const std::string text = out.GetTextOrEmpty();
  // The header ends with a comma because one is written after each name, and rows end the same
  // way. The computed columns, from szSender on, follow those of the table.
  EXPECT_EQ(text.substr(0, text.find('\n')),
            "uid,uidStore,nFlags,lnDate,lnDateChanged,szShortcode,nSize,lnDateEmail,szUID,"
            "szCntry,szIP,szSubj,szSubjNorm,uidSndr,uidFrom,szFrm,szAction,szReason,szData,"
            "szError,szRemoteUID,szMatch,szVirus,szSender,szFrom,szRcpt,szStore,nStore,");
  EXPECT_NE(text.find(",\"a, b\","), std::string::npos);
  EXPECT_NE(text.find(",say \"hi\","), std::string::npos);
  // The line break has become a backslash and an "n", two ordinary characters.
  EXPECT_NE(text.find(",\"x\\ny\","), std::string::npos);
  // One break ends the header and one ends the row. A third would mean that the break inside the
  // error text had split the row.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
}

}  // namespace
