// Tests of the e-mail index: its database schema against the statements it must hold,
// opening and reopening, the stores, and adding e-mails (columns, duplicates, threading,
// recipients and attachments read back with SQL of the test's own).
#include "archiveindex/indexes/email_index.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

#include "archiveindex/indexes/email_words_tokenizer.h"
#include "archiveindex/testing/email_search.h"
#include "shared/email/message/queued_email.h"
#include "shared/email/message/testing/email_of.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;

// Reads through a connection of its own, so it sees what the index has committed and nothing still
// pending. Every value comes back as text, numbers included, which is why expectations are written
// as strings such as "1". Problems are reported as non-fatal failures and the rows read so far are
// returned, so callers that index into the result assert its size first where that matters.
Rows Query(const std::string& databasePath, const std::string& sql) {
  Rows rows;
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(databasePath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  // A tokenizer is known to one connection only. Without this, a statement that touches
  // tabEmailFT, whose declaration names emailwords, could not be prepared here.
  EXPECT_TRUE(RegisterEmailWordsTokenizer(db));
  sqlite3_stmt* statement = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sql;
  // A failed prepare leaves the statement null, so the loop is skipped and the caller gets no rows
  // beside the failed expectation.
  while (statement != nullptr && sqlite3_step(statement) == SQLITE_ROW) {
    std::vector<std::string> row;
    for (int column = 0; column < sqlite3_column_count(statement); column++) {
      const unsigned char* text = sqlite3_column_text(statement, column);
      // SQLite hands out a null pointer for SQL NULL but a pointer to an empty text for ''.
      // Writing NULL as the word keeps the two apart, as the extension of README below needs.
      row.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "NULL");
    }
    rows.push_back(row);
  }
  // The statement has to go before the connection, since sqlite3_close refuses to close while one
  // is unfinalized. Finalizing null does nothing.
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return rows;
}

Rows SchemaOf(const std::string& databasePath) {
  // The order by rowid is the order of creation in a fresh database, so comparing two results
  // checks the sequence as well as the text. The list also holds what SQLite makes by itself: the
  // shadow tables of the full-text table and the automatic index of a UNIQUE column, whose sql is
  // NULL.
  return Query(databasePath, "SELECT type, name, sql FROM sqlite_master ORDER BY rowid");
}

// Builds the index name from table and column: tabAttach and uidEmail give indtabAttachuidEmail.
// The table has to be in the name because index names are shared by the whole database, and
// tabRcptAddr and tabRefMap have a uidEmail too.
std::string Index(const char* table, const char* column) {
  return std::string("CREATE INDEX IF NOT EXISTS \"main\".\"ind") + table + column + "\" ON \"" +
         table + "\" (\"" + column + "\" ASC);";
}

// The statements a new e-mail database is made of, in their order.
std::vector<std::string> ExpectedStatements() {
  // tabEmail may name tabRefs and tabEmailAddress before they exist, because SQLite looks up the
  // parent of a foreign key when rows change and not when the table is created.
  std::vector<std::string> statements = {
      "CREATE TABLE IF NOT EXISTS tabEmail (uid INTEGER PRIMARY KEY AUTOINCREMENT,uidData "
      "INTEGER ,nFlags INTEGER,lnDate INTEGER ,nSize INTEGER ,lnDateEmail INTEGER ,uidMsgID "
      "INTEGER ,uidSndr INTEGER ,uidFrom INTEGER ,szFrm VARCHAR(45),FOREIGN KEY(uidMsgID) "
      "REFERENCES tabRefs(uid),FOREIGN KEY(uidSndr) REFERENCES tabEmailAddress(uid),FOREIGN "
      "KEY(uidFrom) REFERENCES tabEmailAddress(uid));"};
  // This is the order in which the indexes are created, not the order of the columns in the table.
  // Sorting the list would make the schema comparison fail.
  for (const char* column : {"uidSndr", "uidFrom", "uidData", "lnDate", "nSize", "lnDateEmail",
                             "uidMsgID"}) {
    statements.push_back(Index("tabEmail", column));
  }
  // The word after the tokenizer's name is an argument to it. A table declared without seams is
  // treated as an older index, which the test of touching runs builds on purpose.
  statements.push_back(
      "CREATE VIRTUAL TABLE tabEmailFT USING fts3(szSubj VARCHAR(45),szCont VARCHAR(45), "
      "tokenize=emailwords seams);");
  // UNIQUE already gives szCType an automatic index, so no Index statement follows for this table.
  statements.push_back(
      "CREATE TABLE IF NOT EXISTS tabCType (uid INTEGER PRIMARY KEY AUTOINCREMENT,szCType "
      "VARCHAR(45) UNIQUE);");
  statements.push_back(
      "CREATE TABLE IF NOT EXISTS tabAttach (uidEmail INTEGER ,szName VARCHAR(45) ,szExt "
      "VARCHAR(45) ,uidType INTEGER ,nSize INTEGER ,FOREIGN KEY(uidEmail) REFERENCES "
      "tabEmail(uid),FOREIGN KEY(uidType) REFERENCES tabCType(uid));");
  statements.push_back(Index("tabAttach", "uidEmail"));
  statements.push_back(Index("tabAttach", "szName"));
  statements.push_back(Index("tabAttach", "szExt"));
  statements.push_back(Index("tabAttach", "uidType"));
  statements.push_back(Index("tabAttach", "nSize"));
  statements.push_back(
      "CREATE TABLE IF NOT EXISTS tabEmailAddress (uid INTEGER PRIMARY KEY "
      "AUTOINCREMENT,szAddress VARCHAR(45) ,nCount INTEGER);");
  statements.push_back(Index("tabEmailAddress", "szAddress"));
  statements.push_back(
      "CREATE TABLE IF NOT EXISTS tabRcptAddr (uidEmail INTEGER ,uidAddr INTEGER ,nAFlag "
      "INTEGER ,FOREIGN KEY(uidEmail) REFERENCES tabEmail(uid),FOREIGN KEY(uidAddr) "
      "REFERENCES tabEmailAddress(uid));");
  for (const char* column : {"uidEmail", "uidAddr", "nAFlag"}) {
    statements.push_back(Index("tabRcptAddr", column));
  }
  statements.push_back(
      "CREATE TABLE IF NOT EXISTS tabRefs (uid INTEGER PRIMARY KEY AUTOINCREMENT,szID "
      "VARCHAR(45) ,nCount INTEGER);");
  statements.push_back(Index("tabRefs", "szID"));
  statements.push_back(
      "CREATE TABLE IF NOT EXISTS tabRefMap (uidRef INTEGER ,uidEmail INTEGER ,FOREIGN "
      "KEY(uidRef) REFERENCES tabRefs(uid),FOREIGN KEY(uidEmail) REFERENCES tabEmail(uid));");
  statements.push_back(Index("tabRefMap", "uidRef"));
  statements.push_back(Index("tabRefMap", "uidEmail"));
  // The counts in tabEmailAddress go down by trigger, so whoever deletes recipient rows must not
  // lower them again by hand.
  statements.push_back(
      "CREATE TRIGGER IF NOT EXISTS trgdeltabRcptAddr AFTER DELETE ON tabRcptAddr FOR EACH ROW "
      "BEGIN UPDATE tabEmailAddress SET nCount=nCount-1 WHERE "
      "tabEmailAddress.rowid=old.uidAddr; END");
  statements.push_back(
      "CREATE TRIGGER IF NOT EXISTS trgdeltabEmail AFTER DELETE ON tabEmail FOR EACH ROW BEGIN "
      "UPDATE tabEmailAddress SET nCount=nCount-1 WHERE tabEmailAddress.rowid=old.uidSndr;"
      "UPDATE tabEmailAddress SET nCount=nCount-1 WHERE tabEmailAddress.rowid=old.uidFrom;"
      "UPDATE tabRefs SET nCount=nCount-1 WHERE tabRefs.rowid=old.uidMsgID;DELETE  FROM "
      "tabAttach WHERE tabAttach.uidEmail=old.uid;DELETE  FROM tabEmailFT WHERE "
      "tabEmailFT.rowid=old.rowid; END");
  statements.push_back(
      "CREATE TRIGGER IF NOT EXISTS trgdeltabRefMap AFTER DELETE ON tabRefMap FOR EACH ROW "
      "BEGIN UPDATE tabRefs SET nCount=nCount-1 WHERE tabRefs.rowid=old.uidRef; END");
  return statements;
}

// Gives each test an open, empty index in a folder of its own. Tests that must prepare the folder
// before the index opens, or open it twice, use plain TEST instead.
class EmailIndexTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the tests may take an open index for
  // granted.
  void SetUp() override { ASSERT_EQ(index.Open("emlindexer", Dir().c_str(), 0x8000000), 0); }
  std::string Dir() const { return folder.Join("emlindex"); }
  std::string Db() const { return Dir() + "/indexdb/email.db"; }
  // Adds one message and commits at once, so that Query, on its other connection, can see the
  // rows. The envelope recipients are put on the e-mail beside those of its headers. Tests about
  // transactions call AddEmail themselves, since this would end the transaction after each
  // message.
  int32_t Add(const std::string& message, const std::vector<std::string>& envelope = {}) {
    auto email = EmailOf(message);
    for (const std::string& recipient : envelope) email->AddRecipient(recipient.c_str());
    const int32_t result = index.AddEmail(*email, nullptr, 0, 1);
    index.Commit();
    return result;
  }
  // Sorted by address within an e-mail, so expectations don't depend on the order in which
  // recipients were inserted. The flags add up by where an address was seen: 1 for the envelope, 2
  // for Cc, 4 for To.
  Rows Recipients() {
    return Query(Db(),
                 "SELECT r.uidEmail, a.szAddress, ifnull(r.nAFlag, 'NULL') FROM tabRcptAddr r "
                 "JOIN tabEmailAddress a ON a.uid=r.uidAddr ORDER BY r.uidEmail, a.szAddress");
  }

  // Declared before the index and therefore destroyed after it: the index has let go of its files
  // by the time the folder goes.
  ScopedTestFolder folder;
  CEmailIndex index;
};

TEST_F(EmailIndexTest, ANewDatabaseHoldsExactlyTheSchemaStatementsInOrder) {
  // The oracle: the same statements run by SQLite itself into a database of the test's.
  const std::string expectedPath = folder.Join("expected.db");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(expectedPath.c_str(), &db), SQLITE_OK);
  // Needed before the statements run, because creating tabEmailFT makes SQLite look up its
  // tokenizer.
  ASSERT_TRUE(RegisterEmailWordsTokenizer(db));
  for (const std::string& statement : ExpectedStatements()) {
    // Run one at a time so that a failure prints the statement that caused it.
    ASSERT_EQ(sqlite3_exec(db, statement.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << statement;
  }
  sqlite3_close(db);
  // SQLite stores its own form of each CREATE text, for instance without IF NOT EXISTS. Comparing
  // two databases that SQLite wrote makes that change fall out on both sides, which a comparison
  // with the literal statements would not.
  EXPECT_EQ(SchemaOf(Db()), SchemaOf(expectedPath));
  EXPECT_TRUE(index.HasDatabase());
}

TEST(EmailIndex, ReopeningUpgradesQuietlyAndKeepsTheRows) {
  ScopedTestFolder folder;
  const std::string dir = folder.Join("emlindex");
  const std::string db = dir + "/indexdb/email.db";
  {
    CEmailIndex index;
    ASSERT_EQ(index.Open("emlindexer", dir.c_str(), 0x8000000), 0);
    auto email = EmailOf("Message-ID: <a@x>\r\nFrom: a@x.org\r\nSubject: hi\r\n\r\nbody\r\n");
    // There is no Commit after this: the row counted further down has to be kept by the closing of
    // the index at the end of this block.
    ASSERT_EQ(index.AddEmail(*email, nullptr, 0, 1), 0);
  }
  const Rows schema = SchemaOf(db);
  CEmailIndex reopened;
  ASSERT_EQ(reopened.Open("emlindexer", dir.c_str(), 0x8000000), 0);
  EXPECT_TRUE(reopened.HasDatabase());
  EXPECT_EQ(SchemaOf(db), schema);
  EXPECT_EQ(Query(db, "SELECT count(*) FROM tabEmail"), Rows({{"1"}}));
  // Nothing was added through this object, so the count must come from what the database already
  // held.
  EXPECT_EQ(reopened.GetEmailCount(), 1);
}

// An index made before words were cut at characters keeps its full-text table as it was
// made (its tokenizer folds ASCII letters only) and is still searched: a word whose UTF-8
// bytes held a former separator byte (0xAC of "ì") is found there too.
TEST(EmailIndex, AFullTextTableOfTheFormerTokenizerIsKeptAndSearched) {
  ScopedTestFolder folder;
  const std::string dir = folder.Join("emlindex");
  const std::string db = dir + "/indexdb/email.db";
  const std::string former = "CREATE VIRTUAL TABLE tabEmailFT USING fts3(szSubj VARCHAR(45),szCont VARCHAR(45))";
  {
    CEmailIndex made;
    // This first index exists only to lay out the folder and the database. It is closed before the
    // full-text table is swapped, so the swap is not made under an open index.
    ASSERT_EQ(made.Open("emlindexer", dir.c_str(), 0x8000000), 0);
  }
  sqlite3* handle = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &handle), SQLITE_OK);
  // Dropping a virtual table connects to it first, so the tokenizer is needed here even though the
  // table made in its place does not name it.
  ASSERT_TRUE(RegisterEmailWordsTokenizer(handle));
  EXPECT_EQ(sqlite3_exec(handle, ("DROP TABLE tabEmailFT;" + former).c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(handle);

  CEmailIndex index;
  ASSERT_EQ(index.Open("emlindexer", dir.c_str(), 0x8000000), 0);
  auto email = EmailOf("Message-ID: <a@x>\r\nFrom: a@x.org\r\nSubject: cos\xC3\xAC\r\n\r\nbody\r\n");
  ASSERT_EQ(index.AddEmail(*email, nullptr, 0, 1), 0);
  index.Commit();
  // The text matches word for word because the statement was written without IF NOT EXISTS or a
  // closing semicolon. A table remade on opening would show the tokenizer clause here.
  EXPECT_EQ(Query(db, "SELECT sql FROM sqlite_master WHERE name='tabEmailFT'"), Rows({{former}}));
  // The query carries the same two bytes as the subject, C3 AC, in percent form. One hit shows
  // that the word was cut alike when it was stored and when it was searched.
  EXPECT_NE(RunEmailSearch(index, "content=cos%C3%AC").find("total=\"1\""), std::string::npos);
}

// "3시" (a digit and a Hangul syllable that touch) finds the mail that writes them so and,
// in an index made with seams, not the one with a blank between them. An index made before
// seams keeps its words and its searches as they were: the mail meant is found, and the
// one with the blank too, until a rebuild makes the index anew.
TEST(EmailIndex, TouchingRunsAreFoundApartOnlyInAnIndexMadeBeforeSeams) {
  for (const bool madeBeforeSeams : {false, true}) {
    SCOPED_TRACE(madeBeforeSeams ? "made before seams" : "made with seams");
    ScopedTestFolder folder;
    const std::string dir = folder.Join("emlindex");
    if (madeBeforeSeams) {
      {
        CEmailIndex made;
        ASSERT_EQ(made.Open("emlindexer", dir.c_str(), 0x8000000), 0);
      }
      sqlite3* handle = nullptr;
      ASSERT_EQ(sqlite3_open((dir + "/indexdb/email.db").c_str(), &handle), SQLITE_OK);
      ASSERT_TRUE(RegisterEmailWordsTokenizer(handle));
      // The same tokenizer but without the seams argument, which is the sole difference between
      // the two rounds of the loop.
      EXPECT_EQ(sqlite3_exec(handle,
                             "DROP TABLE tabEmailFT;CREATE VIRTUAL TABLE tabEmailFT USING fts3(szSubj VARCHAR(45),"
                             "szCont VARCHAR(45), tokenize=emailwords)",
                             nullptr, nullptr, nullptr),
                SQLITE_OK);
      sqlite3_close(handle);
    }
    CEmailIndex index;
    ASSERT_EQ(index.Open("emlindexer", dir.c_str(), 0x8000000), 0);
    // "내일 3시에 만나요" and "3 시간 걸려요".
    for (const char* body : {"\xEB\x82\xB4\xEC\x9D\xBC 3\xEC\x8B\x9C\xEC\x97\x90 \xEB\xA7\x8C\xEB\x82\x98\xEC\x9A\x94",
                             "3 \xEC\x8B\x9C\xEA\xB0\x84 \xEA\xB1\xB8\xEB\xA0\xA4\xEC\x9A\x94"}) {
      // The comparison yields 0 for the first body and 1 for the second, giving the ids 0@x and
      // 1@x. With equal ids the second message would be taken as a duplicate and not get a row of
      // its own.
      auto email = EmailOf(std::string("Message-ID: <") + std::to_string(body[0] == '3') +
                           "@x>\r\nFrom: a@x.org\r\nSubject: s\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" +
                           body + "\r\n");
      ASSERT_EQ(index.AddEmail(*email, nullptr, 0, 1), 0);
    }
    index.Commit();
    // The property is read from the table that was found, so an older table stays without seams
    // although newly made ones have them.
    EXPECT_EQ(index.GetDatabaseFile().seams, !madeBeforeSeams);
    const std::string reply = RunEmailSearch(index, "content=3%EC%8B%9C");
    // With seams, the digit and the syllable must touch, which leaves the first mail. Without them
    // the blank makes no difference and both mails match.
    EXPECT_NE(reply.find(madeBeforeSeams ? "total=\"2\"" : "total=\"1\""), std::string::npos) << reply;
    // The touching mail was added first and has number 1. Checking for it rules out that the
    // single hit is the mail with the blank.
    EXPECT_NE(reply.find("ref=\"1\""), std::string::npos) << reply;
  }
}

TEST(EmailIndex, AnExistingDatabaseThatCannotBeOpenedIsKeptAndTheIndexStaysClosed) {
  ScopedTestFolder folder;
  const std::string dir = folder.Join("emlindex");
  std::filesystem::create_directories(dir + "/indexdb/email.db");  // a folder: never a database
  CEmailIndex index;
  // The failure must come back as a code, with the index closed and the thing at the database's
  // path left in place rather than replaced by a new database.
  EXPECT_EQ(index.Open("emlindexer", dir.c_str(), 0x8000000), -2);
  EXPECT_FALSE(index.IsOpen());
  EXPECT_TRUE(std::filesystem::is_directory(dir + "/indexdb/email.db"));
  auto email = EmailOf("From: a@x.org\r\n\r\nbody\r\n");
  // Adding to a closed index is refused with a result the caller can test, so an indexer that
  // ignored the failed opening still learns that nothing was stored.
  EXPECT_EQ(index.AddEmail(*email, nullptr, 0, 1), kEmailIndexNotStored);
}

TEST(EmailIndex, ALegacyStoreWithoutDatabaseStartsItsConversionAtKeyOne) {
  ScopedTestFolder folder;
  const std::string dir = folder.Join("emlindex");
  std::filesystem::create_directories(dir + "/data");
  {
    CLegacyDocumentStore legacy;
    // The legacy store lives in this block alone, so it is closed before the index opens the same
    // folder.
    ASSERT_EQ(legacy.Open((dir + "/data").c_str(), "eml", 2048, 160000000, 0, 2048, 16777216,
                          2097152),
              0);
    for (uint32_t key = 1; key <= 3; key++) {
      CDocumentEntry* entry = legacy.NewEntry();
      entry->key = key;
      entry->content = "191605D2";
      ASSERT_NE(legacy.StoreWithKey(entry, key), 0u);
    }
  }
  CEmailIndex index;
  ASSERT_EQ(index.Open("emlindexer", dir.c_str(), 0x8000000), 0);
  std::FILE* file = std::fopen((dir + "/indexdb/legacyuid.dat").c_str(), "rb");
  ASSERT_NE(file, nullptr);
  char text[32] = {};
  // One byte less than the buffer is read, so the zeroed last byte ends the text for the
  // comparison.
  std::fread(text, 1, sizeof text - 1, file);
  std::fclose(file);
  // Three entries with keys 1 to 3 were stored, and no database existed to say that some were
  // converted already, so the conversion begins at 1.
  EXPECT_STREQ(text, "3:1\n");
  ASSERT_NE(index.GetLegacyEntry(2), nullptr);
  EXPECT_EQ(index.GetLegacyEntry(2)->key, 2u);
  // Keys outside the stored range, 0 below it and 9 above it, yield null instead of a neighbouring
  // entry.
  EXPECT_EQ(index.GetLegacyEntry(0), nullptr);
  EXPECT_EQ(index.GetLegacyEntry(9), nullptr);
}

TEST_F(EmailIndexTest, TheStoredMessageDecompressesToTheOriginalBytes) {
  const std::string message =
      "Message-ID: <m1@x>\r\nFrom: A <a@x.org>\r\nTo: b@y.org\r\nSubject: s\r\n\r\n" +
      std::string(50000, 'z') + "\r\n";
  ASSERT_EQ(Add(message), 0);
  const Rows data = Query(Db(), "SELECT uidData FROM tabEmail");
  ASSERT_EQ(data.size(), 1u);
  // uidData is the link from the row to the stored message: a position in the content store that
  // GetContent takes back.
  const uint64_t position = std::stoull(data[0][0]);
  EXPECT_EQ(index.GetContent(0), nullptr);
  // A position has to be exactly where an entry begins. One past it lies inside the entry and must
  // be refused, not read as a message.
  EXPECT_EQ(index.GetContent(position + 1), nullptr);
  CContentEntry* entry = index.GetContent(position);
  ASSERT_NE(entry, nullptr);
  CCompressedStr copy;
  copy.SetBytes(entry->GetContent()->GetLength(), entry->GetContent()->GetData());
  // Decompress works on the object's own bytes: afterwards GetData and GetLength give the plain
  // message and no longer the stored form.
  ASSERT_EQ(copy.Decompress(), 0);
  EXPECT_EQ(std::string(copy.GetData(), copy.GetLength()), message);
}

TEST_F(EmailIndexTest, DeletingKeepsTheContentStoreAndNewMessagesFollowTheOldOnes) {
  ASSERT_EQ(Add("Message-ID: <d1@x>\r\nFrom: a@x.org\r\n\r\none\r\n"), 0);
  const uint64_t first = std::stoull(Query(Db(), "SELECT uidData FROM tabEmail")[0][0]);
  ASSERT_EQ(index.DeleteIndex(), 0);
  // No Commit was called, yet the other connection sees an empty table, so DeleteIndex has to make
  // its deletion lasting by itself.
  EXPECT_EQ(Query(Db(), "SELECT count(*) FROM tabEmail"), Rows({{"0"}}));
  // The count is of the e-mails indexed, not of the messages the store kept.
  EXPECT_EQ(index.GetEmailCount(), 0);
  ASSERT_EQ(Add("Message-ID: <d2@x>\r\nFrom: a@x.org\r\n\r\ntwo\r\n"), 0);
  // A larger position shows that the store was continued and not begun again. Reusing positions
  // would put new messages over content that was kept.
  EXPECT_GT(std::stoull(Query(Db(), "SELECT uidData FROM tabEmail")[0][0]), first);
  EXPECT_EQ(index.GetEmailCount(), 1);
}

TEST_F(EmailIndexTest, AnEmailBecomesItsRowsWithEveryColumnFromItsSource) {
  ASSERT_EQ(Add("Message-ID: <one@x>\r\n"
                "From: \"Ann Example\" <Ann@X.org>\r\n"
                "To: b@y.org, c@y.org\r\n"
                "Cc: c@y.org, d@y.org\r\n"
                "Subject: Re: Fwd:  the \t plan\r\n"
                "Importance: high\r\n"
                "Date: Thu, 01 Jan 1970 05:41:20 +0000\r\n"
                "References: <r1@x> <r2@x>\r\n"
                "In-Reply-To: <r2@x>\r\n"
                "\r\n"
                "Hello   ----  world ___ end\r\n",
                {"SMTP:B@Y.ORG", "e@z.org"}),
            0);
  // The date is 5 h 41 min 20 s after the epoch: 18000 + 2460 + 20 = 20480 seconds. Addresses are
  // stored in lower case and the message id without its angle brackets. With no Sender header, the
  // From address fills both uidSndr and uidFrom.
  EXPECT_EQ(Query(Db(),
                  "SELECT e.nFlags, e.lnDateEmail, f.szAddress, e.szFrm, s.szAddress, r.szID "
                  "FROM tabEmail e JOIN tabEmailAddress f ON f.uid=e.uidFrom JOIN "
                  "tabEmailAddress s ON s.uid=e.uidSndr JOIN tabRefs r ON r.uid=e.uidMsgID"),
            Rows({{std::to_string(0x80000 | 0x20000), "20480", "ann@x.org", "Ann Example",
                   "ann@x.org", "one@x"}}));
  // Runs of blanks and tabs shrink to one blank, and "----" and "___" to a single character each.
  // The row number equals the uid of the e-mail, which the delete trigger relies on.
  EXPECT_EQ(Query(Db(), "SELECT rowid, szSubj, szCont FROM tabEmailFT"),
            Rows({{"1", "Re: Fwd: the plan", "Hello - world _ end"}}));
  EXPECT_EQ(Recipients(), Rows({{"1", "b@y.org", "5"},
                                {"1", "c@y.org", "6"},
                                {"1", "d@y.org", "2"},
                                {"1", "e@z.org", "1"}}));
  // r2@x stands in both References and In-Reply-To but is mapped once, and the order of the
  // References header is kept.
  EXPECT_EQ(Query(Db(), "SELECT r.szID FROM tabRefMap m JOIN tabRefs r ON r.uid=m.uidRef "
                        "ORDER BY m.rowid"),
            Rows({{"r1@x"}, {"r2@x"}}));
  EXPECT_EQ(Query(Db(), "PRAGMA foreign_key_check"), Rows());
  EXPECT_EQ(Query(Db(), "PRAGMA integrity_check"), Rows({{"ok"}}));
}

TEST_F(EmailIndexTest, AMessageWithoutIdIsKnownBySenderRecipientAndHexDate) {
  const std::string message =
      "From: Ann <a b@x.org>\r\nDate: Thu, 01 Jan 1970 05:41:20 +0000\r\n\r\nbody\r\n";
  auto email = EmailOf(message);
  email->AddRecipient("r@y.org");
  CXStr id;
  index.BuildMessageId(*email, id);
  // Built from the From address, the recipient and the date, joined by underscores: the blank and
  // the @ become underscores too, and 20480 seconds is 5000 in hex. The display name Ann plays no
  // part.
  EXPECT_STREQ(id.GetTextOrEmpty(), "a_b_x.org_r_y.org_5000");
}

TEST_F(EmailIndexTest, ADuplicateStoresOneMessageAndMergesItsRecipients) {
  const std::string head = "Message-ID: <dup@x>\r\nFrom: a@x.org\r\n";
  ASSERT_EQ(Add(head + "Cc: c@y.org\r\n\r\nbody\r\n"), 0);
  // A duplicate also answers 0, so the result alone does not tell whether a new row was made.
  ASSERT_EQ(Add(head + "To: c@y.org, n@y.org\r\n\r\nbody\r\n"), 0);
  EXPECT_EQ(Query(Db(), "SELECT count(*) FROM tabEmail"), Rows({{"1"}}));
  EXPECT_EQ(index.GetEmailCount(), 1);
  EXPECT_EQ(Recipients(), Rows({{"1", "c@y.org", "6"}, {"1", "n@y.org", "4"}}));
}

// A text search reads every segment of the full-text table, and each commit adds one.
TEST_F(EmailIndexTest, CommitsKeepTheFullTextSegmentsFewAndTheTextSearchable) {
  for (int n = 0; n < 64; n++) {
    ASSERT_EQ(Add("Message-ID: <s" + std::to_string(n) + "@x>\r\nFrom: a@x.org\r\n\r\nword" +
                  std::to_string(n) + " common\r\n"),
              0);
  }
  const Rows segments = Query(Db(), "SELECT count(*) FROM tabEmailFT_segdir");
  ASSERT_EQ(segments.size(), 1u);
  // Left alone, fts3 merges 16 segments of a level when a 17th is due. After 64 commits that has
  // happened three times, leaving 3 merged segments and 16 small ones, 19 in all. A limit of 12
  // therefore fails unless the index merges on its own account.
  EXPECT_LE(std::stoi(segments[0][0]), 12) << "segments after 64 commits";  // 19 unmerged
  EXPECT_EQ(Query(Db(), "SELECT count(*) FROM tabEmailFT WHERE tabEmailFT MATCH 'common'"),
            Rows({{"64"}}));
  // Numbering of the words starts at 0 and that of the rows at 1, so word17 belongs to row 18. It
  // shows that merging kept the terms tied to their e-mails.
  EXPECT_EQ(Query(Db(), "SELECT rowid FROM tabEmailFT WHERE tabEmailFT MATCH 'word17'"),
            Rows({{"18"}}));
}

// The full-text table keeps the terms of one transaction in memory and writes them as one
// segment at the commit; anything that makes it write per e-mail multiplies the segments.
TEST_F(EmailIndexTest, ABatchOfEmailsInOneTransactionWritesOneTextSegment) {
  for (int n = 0; n < 40; n++) {
    auto email = EmailOf("Message-ID: <b" + std::to_string(n) + "@x>\r\nFrom: a@x.org\r\nTo: " +
                         "list@y.org\r\n\r\nword" + std::to_string(n) + " common\r\n");
    ASSERT_EQ(index.AddEmail(*email, nullptr, 0, 1), 0);
  }
  index.Commit();
  EXPECT_EQ(Query(Db(), "SELECT count(*) FROM tabEmailFT_segdir"), Rows({{"1"}}));
  EXPECT_EQ(Query(Db(), "SELECT count(*) FROM tabEmailFT WHERE tabEmailFT MATCH 'common'"),
            Rows({{"40"}}));
  // Each of the 40 messages has the one To recipient with flag 4, and 40 times 4 is 160. The
  // recipient rows are thus complete although they were written between the text rows of the same
  // transaction.
  EXPECT_EQ(Query(Db(), "SELECT count(*), sum(nAFlag) FROM tabRcptAddr"), Rows({{"40", "160"}}));
}

// A text row that cannot be stored takes its e-mail row with it, with the counts it took,
// and leaves the e-mails before it in the same transaction alone.
TEST_F(EmailIndexTest, AnEmailWhoseTextRowFailsLeavesNoRowAndNoCount) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(Db().c_str(), &db), SQLITE_OK);
  ASSERT_TRUE(RegisterEmailWordsTokenizer(db));
  // Occupies text row 2 in advance. The first e-mail gets uid 1 and goes through; the second gets
  // uid 2, and its text row then collides with this one.
  ASSERT_EQ(sqlite3_exec(db, "INSERT INTO tabEmailFT (rowid, szSubj, szCont) VALUES(2, 's', 't')",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  auto first = EmailOf("Message-ID: <f1@x>\r\nFrom: a@x.org\r\n\r\nkept\r\n");
  auto second = EmailOf("Message-ID: <f2@x>\r\nFrom: lost@x.org\r\n\r\nlost\r\n");
  ASSERT_EQ(index.AddEmail(*first, nullptr, 0, 1), 0);
  EXPECT_EQ(index.AddEmail(*second, nullptr, 0, 1), kEmailIndexNotStored);
  index.Commit();
  EXPECT_EQ(Query(Db(), "SELECT uid FROM tabEmail"), Rows({{"1"}}));
  // The planted row 2 is gone as well: taking back e-mail row 2 fires trgdeltabEmail, which
  // deletes the text row of the same number.
  EXPECT_EQ(Query(Db(), "SELECT rowid, szCont FROM tabEmailFT"), Rows({{"1", "kept"}}));
  EXPECT_EQ(Query(Db(), "SELECT szAddress, nCount FROM tabEmailAddress ORDER BY uid"),
            Rows({{"a@x.org", "2"}, {"<no valid recipients>", "1"}, {"lost@x.org", "0"}}));
  EXPECT_EQ(Query(Db(), "SELECT szID, nCount FROM tabRefs ORDER BY uid"),
            Rows({{"f1@x", "1"}, {"f2@x", "0"}}));
}

TEST_F(EmailIndexTest, WithoutDuplicateCheckEveryMessageIsStoredUnderNoId) {
  index.SetDuplicateCheck(false);
  const std::string message = "Message-ID: <same@x>\r\nFrom: a@x.org\r\n\r\nbody\r\n";
  ASSERT_EQ(Add(message), 0);
  ASSERT_EQ(Add(message), 0);
  // Both messages carry the same Message-ID, yet the stored id is the fixed "_NA_". The real id is
  // not kept in this mode, so these rows cannot be matched by it later.
  EXPECT_EQ(Query(Db(), "SELECT r.szID FROM tabEmail e JOIN tabRefs r ON r.uid=e.uidMsgID"),
            Rows({{"_NA_"}, {"_NA_"}}));
}

TEST_F(EmailIndexTest, AMessageWithoutRecipientsGetsThePlaceholderWithNullFlags) {
  ASSERT_EQ(Add("Message-ID: <alone@x>\r\nFrom: a@x.org\r\n\r\nbody\r\n"), 0);
  // The placeholder is stored like an address, so joins over recipients still find a row for this
  // e-mail. Its NULL flag sets it apart from recipients that were seen somewhere.
  EXPECT_EQ(Recipients(), Rows({{"1", "<no valid recipients>", "NULL"}}));
}

TEST_F(EmailIndexTest, AttachmentsAreListedWithNameExtensionTypeAndSize) {
  ASSERT_EQ(Add("Message-ID: <att@x>\r\nFrom: a@x.org\r\nMIME-Version: 1.0\r\n"
                "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
                "--b\r\nContent-Type: text/plain\r\n\r\nsee attached\r\n"
                "--b\r\nContent-Type: application/pdf; name=\"report.PDF\"\r\n"
                "Content-Disposition: attachment; filename=\"report.PDF\"\r\n\r\nPDFDATA\r\n"
                "--b\r\nContent-Type: application/octet-stream\r\n"
                "Content-Disposition: attachment; filename=\"README\"\r\n\r\nREAD\r\n"
                "--b\r\nContent-Type: application/zip\r\n"
                "Content-Disposition: attachment\r\n\r\nZIPDATA\r\n"
                "--b--\r\n"),
            0);
  const Rows rows = Query(Db(),
                          "SELECT a.szName, a.szExt, t.szCType FROM tabAttach a JOIN tabCType t "
                          "ON t.uid=a.uidType ORDER BY a.rowid");
  // Four parts make three rows, because the plain text part is the body and not an attachment.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], std::vector<std::string>({"report.PDF", "pdf", "application/pdf"}));
  // A name without a dot gives an empty extension and not NULL, which Query would show as the word
  // NULL. The extension of report.PDF is folded to lower case while its name is kept as written.
  EXPECT_EQ(rows[1], std::vector<std::string>({"README", "", "application/octet-stream"}));
  // A part without a name is listed under the name the e-mail model gives it.
  EXPECT_FALSE(rows[2][0].empty());
  EXPECT_EQ(rows[2][2], "application/zip");
  EXPECT_EQ(Query(Db(), "SELECT count(*) FROM tabAttach WHERE nSize > 0"), Rows({{"3"}}));
}

TEST_F(EmailIndexTest, ThreadIndexValuesListEveryAncestor) {
  // A 22-byte thread index with two 5-byte reply blocks: itself and its two ancestors.
  ASSERT_EQ(Add("Message-ID: <t@x>\r\nFrom: a@x.org\r\n"
                "Thread-Index: AdQHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwc=\r\n\r\nbody\r\n"),
            0);
  const Rows refs = Query(Db(), "SELECT r.szID FROM tabRefMap m JOIN tabRefs r ON r.uid=m.uidRef "
                                "ORDER BY r.szID");
  // Each ancestor is the value cut by one 5-byte block and encoded again, not a cut of the text:
  // 22, 27 and 32 bytes give 32, 36 and 44 characters, with two, no and one padding sign.
  EXPECT_EQ(refs, Rows({{"AdQHBwcHBwcHBwcHBwcHBwcHBwcHBw=="},
                        {"AdQHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcH"},
                        {"AdQHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwc="}}));
}

TEST_F(EmailIndexTest, AnEmlFileIsIndexedAndMissingFilesAreRefused) {
  RegisterEmailObjectType();
  const std::string path = folder.Join("one.eml");
  std::FILE* file = std::fopen(path.c_str(), "wb");
  const std::string message = "Message-ID: <f@x>\r\nFrom: a@x.org\r\nSubject: file\r\n\r\nhi\r\n";
  std::fwrite(message.data(), 1, message.size(), file);
  std::fclose(file);
  int64_t bytes = 0;
  int32_t count = 0;
  EXPECT_EQ(index.AddFile(path.c_str(), &bytes, &count), 0);
  EXPECT_EQ(count, 1);
  // An empty name and a file that isn't there share one result code, so the error text is what
  // tells them apart.
  EXPECT_EQ(index.AddFile("", &bytes, &count), kEmailIndexFileFailed);
  EXPECT_STREQ(index.GetLastErrorText(), "Missing file name");
  EXPECT_EQ(index.AddFile(folder.Join("none.eml").c_str(), &bytes, &count), kEmailIndexFileFailed);
  EXPECT_STREQ(index.GetLastErrorText(), "Couldn't open file");
  index.Commit();
  // The file added before the two refusals is still there after the commit, so a refused file does
  // not undo the e-mails pending in the transaction.
  EXPECT_EQ(Query(Db(), "SELECT szSubj FROM tabEmailFT"), Rows({{"file"}}));
}

}  // namespace
