// Message sets of the Maildir++ stand-in: the cursor, the dates, deletion, and reading:
// ordinary messages, Outlook's welcome message and Exchange journal reports made by
// Python's email package, their markers straddling the 8192-byte reads.
#include "mailserver/exchange/exoledb_message_set.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "mailserver/exchange/exoledb_mailbox.h"
#include "mailserver/exchange/exoledb_store.h"
#include "mailserver/exchange/testing/exoledb_mailbox_tree.h"
#include "shared/base/streams/memory_stream.h"
#include "shared/platform/testing/run_program.h"

namespace {

// Each test puts messages with chosen received times into a fresh Inbox, lists it and walks the
// set with MoveNext, checking result codes, copied bytes and the files left on disk. A set keeps
// the rows it was listed with, so messages have to be added before Inbox() is called. Failures of
// a set are read back from the fixture's store.
std::string Text(const CStr& text) { return text.GetTextOrEmpty(); }

// Rewinds first because copying leaves the stream at its end, and builds the string by length so
// that a NUL byte would not cut it short.
std::string Content(CMemoryStream& stream) {
  CStr bytes;
  stream.Rewind();
  stream.ReadAll(bytes);
  return std::string(bytes.GetTextOrEmpty(), bytes.GetLength());
}

class ExOleDBMessageSetTest : public ::testing::Test {
 protected:
  // The mailbox folder has to exist before OpenMailbox, which fails otherwise; a fatal failure
  // here keeps the test body from running.
  void SetUp() override {
    inbox = tree.MakeMailbox("example.test", "jm");
    CStr error;
    ASSERT_EQ(store.OpenMailbox("", "", "jm@example.test", &mailbox, &error), 0);
  }

  // Lists anew on every call, with the cursor on the oldest message. EXPECT is used since gtest's
  // ASSERT macros need a function returning void.
  std::unique_ptr<CExOleDBMessageSet> Inbox() {
    std::unique_ptr<CExOleDBMessageSet> set;
    EXPECT_EQ(mailbox->ListInboxMessages(&set), 0);
    return set;
  }

  ExOleDBMailboxTree tree;
  std::string inbox;
  // Declared before the mailbox and so destroyed after it: the mailbox is made with a pointer to
  // this store.
  CExOleDBStore store;
  std::unique_ptr<CExOleDBMailbox> mailbox;
};

TEST_F(ExOleDBMessageSetTest, AnEmptySetEndsAtOnce) {
  auto set = Inbox();
  EXPECT_EQ(set->GetCount(), 0);
  // Starts at 9 so that the 0 expected below shows that even a failing GetDates resets the date.
  TimeValue date = 9;
  TimeValue received = 9;
  CMemoryStream file;
  EXPECT_EQ(set->GetEmail(nullptr, &file, nullptr, nullptr, nullptr), kExOleDBEnd);
  // The end closed the query.
  EXPECT_EQ(set->GetDates(&date, &received), kExOleDBFailed);
  EXPECT_EQ(date, 0);
  // A new set for each call, as one that meets the end may close the query and turn a later -7
  // into -1.
  EXPECT_EQ(Inbox()->GetDates(&date, &received), kExOleDBEnd);
  EXPECT_EQ(Inbox()->MoveNext(), kExOleDBEnd);
  EXPECT_EQ(Inbox()->DeleteCurrent(), kExOleDBEnd);
}

TEST_F(ExOleDBMessageSetTest, DatesComeFromTheDateHeaderElseTheReceivedTime) {
  // 14:45:55 at +0100 is 13:45:55 UTC, which is the 1797342355 expected below; the received time
  // differs so that the two sources cannot be confused.
  tree.AddMessage(inbox, "cur", "a:2,S", "Date: Tue, 15 Dec 2026 14:45:55 +0100\nSubject: a\n\nx\n", 1797400000);
  tree.AddMessage(inbox, "new", "b", "Subject: no date\n\nDate: not a header\n", 1797500000);
  tree.AddMessage(inbox, "new", "c", "Date: someday\nSubject: c\n\nx\n", 1797600000);
  auto set = Inbox();
  struct Expected {
    TimeValue date;
    TimeValue received;
  } expected[] = {{1797342355, 1797400000}, {1797500000, 1797500000}, {1797600000, 1797600000}};
  for (const Expected& row : expected) {
    TimeValue date = 0;
    TimeValue received = 0;
    ASSERT_EQ(set->GetDates(&date, &received), 0);
    EXPECT_EQ(date, row.date);
    EXPECT_EQ(received, row.received);
    set->MoveNext();
  }
  TimeValue date = 0;
  TimeValue received = 0;
  // MoveNext past the last row leaves the query open, so this still answers -7; a closed query
  // would give -1.
  EXPECT_EQ(set->GetDates(&date, &received), kExOleDBEnd);
}

TEST_F(ExOleDBMessageSetTest, MessagesAreCopiedWithCrLfAndDeletedWhereverTheyMoved) {
  // Mixes bare LF with CRLF: the copy turns the first into CRLF and must not double the second.
  tree.AddMessage(inbox, "new", "1.M1.host", "Subject: one\n\nfirst line\r\nsecond\n", 100);
  tree.AddMessage(inbox, "new", "2.M2.host", "Subject: two\n\nx\n", 200);
  auto set = Inbox();
  CStr href;
  CMemoryStream file;
  ASSERT_EQ(set->GetEmail(&href, &file, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(Content(file), "Subject: one\r\n\r\nfirst line\r\nsecond\r\n");
  // A Maildir client marks it seen: the file moves to cur/ with flags.
  std::filesystem::rename(inbox + "new/1.M1.host", inbox + "cur/1.M1.host:2,S");
  CMemoryStream again;
  // The URL was taken before the rename and still finds the file, because it names the message
  // without its new/ or cur/ folder and its flags.
  EXPECT_EQ(set->ReadMessage(href.GetTextOrEmpty(), &again, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(set->DeleteCurrent(), 0);
  EXPECT_FALSE(std::filesystem::exists(inbox + "cur/1.M1.host:2,S"));
  // The cursor stays; the row's message is gone now.
  EXPECT_EQ(set->DeleteCurrent(), kExOleDBFailed);
  // The system's text stands twice because the message given to SetError already holds the
  // ExOleDBErrorText form, to which SetError adds the text and code again.
  EXPECT_EQ(Text(store.GetLastErrorText()),
            "GetEmail Error:Error 0x80070002:The system cannot find the file specified.: The system "
            "cannot find the file specified. (0x80070002)");
  EXPECT_EQ(set->GetEmail(&href, &file, nullptr, nullptr, nullptr), kExOleDBFailed);
  EXPECT_EQ(Text(store.GetLastErrorText()),
            "Couldn't bind: The system cannot find the file specified. (0x80070002)");
  // Deleting does not take the row out of the set, so the second message is reached by a normal
  // move.
  EXPECT_EQ(set->MoveNext(), 0);
  EXPECT_EQ(set->DeleteCurrent(), 0);
  EXPECT_EQ(set->MoveNext(), kExOleDBEnd);
  EXPECT_EQ(Inbox()->GetCount(), 0);
  // A URL outside the mailbox binds to nothing.
  WriteTestFile(tree.Folder() + "data/exchange/example.test/secret", "x");
  EXPECT_EQ(set->ReadMessage("file://./backofficestorage/admin/example.test/MBX/jm/Inbox/../../secret",
                             &file, nullptr, nullptr, nullptr),
            kExOleDBFailed);
}

// Each case lacks one thing the unpacking needs: a boundary parameter, a multipart type, a second
// part, or the closing --b-- line.
TEST_F(ExOleDBMessageSetTest, JournalReportsWithoutTheirMarkersGiveNothing) {
  const char* head = "Content-Identifer: ExJournalReport\r\n";
  // (Nothing is written when the copy's marker is missing in a report read at one go.)
  struct Case {
    const char* name;
    std::string bytes;
    const char* written;
  } cases[] = {
      {"no boundary", std::string(head) + "Content-Type: multipart/mixed;\r\n\r\n--x\r\n", ""},
      {"not multipart", std::string(head) + "Content-Type: text/plain\r\n\r\nSender: a\r\n", ""},
      {"no second part", std::string(head) + "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\nSender: a\r\n", ""},
      {"no closing marker",
       std::string(head) + "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n\r\nSender: a\r\n--b\r\n"
                           "Content-Type: message/rfc822\r\n\r\nSubject: s\r\n\r\nbody\r\n",
       ""},
  };
  int64_t received = 1000;
  for (const Case& c : cases) tree.AddMessage(inbox, "cur", c.name, c.bytes, ++received);
  auto set = Inbox();
  for (const Case& c : cases) {
    CMemoryStream file;
    CStr sender;
    EXPECT_EQ(set->GetEmail(nullptr, &file, nullptr, &sender, nullptr), kExOleDBFailed) << c.name;
    EXPECT_EQ(Content(file), c.written) << c.name;
    set->MoveNext();
  }
  EXPECT_EQ(Text(store.GetLastErrorText()), "");
}

// The reports, welcome messages and their near-copies of testdata/journal_reports.py, put
// into the journal mailbox's Inbox in the order the script lists them.
TEST_F(ExOleDBMessageSetTest, PythonMadeJournalReportsAndWelcomeMessages) {
  const std::string made = tree.Folder() + "made/";
  std::filesystem::create_directories(made);
  const ProgramRun run = RunProgram({"python3", std::string(QZV_EXCHANGE_TESTDATA) + "/journal_reports.py", made});
  ASSERT_EQ(run.exitCode, 0) << run.errors;
  std::istringstream names(ReadTestFile(made + "cases"));
  std::vector<std::string> cases;
  int64_t received = 1797000000;
  for (std::string name; std::getline(names, name);) {
    cases.push_back(name);
    tree.AddMessage(inbox, "cur", name + ":2,", ReadTestFile(made + name + ".eml"), ++received);
  }
  ASSERT_GE(cases.size(), 10u);
  auto set = Inbox();
  ASSERT_EQ(set->GetCount(), static_cast<int32_t>(cases.size()));
  for (const std::string& name : cases) {
    CMemoryStream file;
    CStr href;
    // Preset so that leftover text shows up: for messages that are not reports all three must come
    // back empty.
    CStr messageId("stale");
    CStr sender("stale");
    CStr recipients("stale");
    // The script's output decides the expectation: no .expected file means GetEmail must refuse
    // the message, and a .sender file, tested further down, marks a journal report.
    const bool skipped = !std::filesystem::exists(made + name + ".expected");
    EXPECT_EQ(set->GetEmail(&href, &file, &messageId, &sender, &recipients), skipped ? kExOleDBFailed : 0) << name;
    // The href is filled in even when the message is skipped, and omits the ":2," that ends the
    // file name.
    EXPECT_EQ(Text(href), std::string(mailbox->GetMailboxUrl().GetTextOrEmpty()) + "/Inbox/" + name);
    if (skipped) {
      EXPECT_EQ(Content(file), "") << name;
    } else {
      EXPECT_EQ(Content(file), ReadTestFile(made + name + ".expected")) << name;
    }
    const bool report = std::filesystem::exists(made + name + ".sender");
    EXPECT_EQ(Text(sender), report ? ReadTestFile(made + name + ".sender") : "") << name;
    EXPECT_EQ(Text(messageId), report ? ReadTestFile(made + name + ".id") : "") << name;
    EXPECT_EQ(Text(recipients), report ? ReadTestFile(made + name + ".recipients") : "") << name;
    set->MoveNext();
  }
  EXPECT_EQ(Text(store.GetLastErrorText()), "");
}

}  // namespace
