// The folder search beside a private Dovecot: both hold the same messages (a few made
// here, then Python's test_email messages) with the same flags, and for a table of IMAP
// SEARCH keys on which the two are meant to agree the UIDs the folder search finds are
// those `doveadm search` prints. Messages reach Dovecot through the mail folders' own
// session script (APPEND in order, then flag stores). BODY rows are limited to the
// single-part messages, which come first: only there do the two read the same text.
// UID sets with '*' are compared with UID SEARCH in an IMAP session of the same peer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "shared/platform/testing/run_program.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/stores/folders/mail_folder.h"
#include "shared/stores/folders/testing/dovecot_peer.h"
#include "shared/stores/folders/testing/folder_messages.h"
#include "shared/stores/search/imap_search.h"
#include "shared/stores/search/search_message.h"

namespace {

// The flags every message gets (Recent is the server's own and left out).
uint8_t FlagsOf(uint32_t uid) {
  return static_cast<uint8_t>((uid * 13u) % 64u) & (kFlagSeen | kFlagDeleted | kFlagAnswered | kFlagDraft | kFlagFlagged);
}

bool SinglePart(const std::string& message) {
  std::string header = message.substr(0, message.find("\r\n\r\n"));
  for (char& c : header) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const size_t at = header.find("content-type:");
  if (at == std::string::npos) return true;
  const size_t type = header.find_first_not_of(" \t", at + 13);
  return type != std::string::npos && header.compare(type, 5, "text/") == 0;
}

// Made messages first, then the corpus with its single-part messages ahead of the rest;
// singleParts is how many of the first messages have one text part.
std::vector<std::string> Messages(size_t& singleParts) {
  std::vector<std::string> made = {
      FolderTestMessage("Quarterly report", "numbers attached below\r\n", "Cc: Carol <carol@example.com>\r\nX-Tag: red\r\n"),
      FolderTestMessage("Lunch", "see you at noon\r\n", "Cc: dave@example.com\r\nX-Tag: blue\r\n"),
      FolderTestMessage("Encoded body", "c2VjcmV0IHdvcmQ=\r\n",
                        "Content-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\n"),
      FolderTestMessage("Soft breaks", "quarterly soft=\r\nbreak\r\n",
                        "Content-Type: text/plain\r\nContent-Transfer-Encoding: quoted-printable\r\n"),
      "From: Zed <zed@example.org>\r\nTo: carol@example.com\r\nSubject: no date\r\n"
      "Message-ID: <zed1@example.org>\r\n\r\n" + std::string(3000, 'z') + "\r\n",
  };
  std::vector<std::string> single;
  std::vector<std::string> rest;
  for (std::string& message : PythonCorpusMessages()) {
    (SinglePart(message) ? single : rest).push_back(std::move(message));
  }
  std::vector<std::string> all = made;
  all.insert(all.end(), single.begin(), single.end());
  singleParts = all.size();
  all.insert(all.end(), rest.begin(), rest.end());
  return all;
}

std::vector<uint32_t> DovecotUIDs(const DovecotPeer& dovecot, const std::string& expression) {
  // doveadm refuses an OR beside its mailbox key unless the query is in parentheses.
  std::vector<std::string> arguments = {"search", "mailbox", "INBOX", "("};
  std::istringstream words(expression);
  for (std::string word; words >> word;) arguments.push_back(word);
  arguments.push_back(")");
  const ProgramRun run = dovecot.Doveadm(arguments);
  EXPECT_EQ(run.exitCode, 0) << expression << ": " << run.errors;
  std::vector<uint32_t> uids;
  std::istringstream lines(run.output);
  for (std::string guid, uid; lines >> guid >> uid;) uids.push_back(static_cast<uint32_t>(std::stoul(uid)));
  std::sort(uids.begin(), uids.end());
  return uids;
}

// UID SEARCH in an IMAP session of the peer.
std::vector<uint32_t> ImapSessionUIDs(const DovecotPeer& dovecot, const std::string& expression) {
  const char* script =
      "import imaplib, sys\n"
      "imap = imaplib.IMAP4_stream(sys.argv[1])\n"
      "imap.select('INBOX')\n"
      "typ, data = imap.uid('SEARCH', sys.argv[2])\n"
      "assert typ == 'OK', data\n"
      "print(data[0].decode())\n"
      "imap.logout()\n";
  const ProgramRun run = RunProgram({"python3", "-c", script, dovecot.ImapShellCommand(), expression});
  EXPECT_EQ(run.exitCode, 0) << expression << ": " << run.errors;
  std::vector<uint32_t> uids;
  std::istringstream words(run.output);
  for (uint32_t uid = 0; words >> uid;) uids.push_back(uid);
  std::sort(uids.begin(), uids.end());
  return uids;
}

std::vector<uint32_t> FolderUIDs(CMailFolder& folder, const std::string& expression) {
  CFolderSearch search;
  EXPECT_EQ(search.Parse(expression.c_str()), 0) << expression;
  CSearchMessage message("search", nullptr);
  message.SetFolder(&folder);
  std::vector<uint32_t> uids;
  for (int32_t number = 1; number <= folder.GetCount(); number++) {
    CMailFolderMessage* first = nullptr;
    if (folder.GetMessageByNumber(number, first) != kFolderOk) {
      ADD_FAILURE() << "message " << number << " unreadable";
      continue;
    }
    message.Reset(number, first);
    if (search.GetCriteria().Evaluate(message)) uids.push_back(folder.GetUID(number));
    folder.ReleaseMessage(first);
  }
  return uids;
}

TEST(FolderSearchDovecotTest, KeysFindTheSameUIDsAsDovecot) {
  ScopedTestFolder base;
  DovecotPeer dovecot(base.Join("dovecot"));
  ASSERT_EQ(dovecot.Problem(), "");
  size_t singleParts = 0;
  const std::vector<std::string> messages = Messages(singleParts);
  ASSERT_GE(messages.size(), 40u) << "libpython3.11-testsuite is not installed";

  CMailFolder folder;
  ASSERT_EQ(folder.Open(base.Join("INBOX/").c_str(), "INBOX", true, true, kFolderOptionCompress), 0);
  const std::string files = base.Join("messages/");
  std::filesystem::create_directories(files);
  std::string operations;
  for (size_t i = 0; i < messages.size(); i++) {
    const uint32_t uid = static_cast<uint32_t>(i + 1);
    char name[16];
    snprintf(name, sizeof(name), "%05u", uid);
    ASSERT_TRUE(WriteTestFile(files + name, messages[i]));
    auto email = EmailOver(messages[i]);
    ASSERT_EQ(folder.AddEmail(0, email.get(), FlagsOf(uid), false, true), 0);
    ASSERT_EQ(folder.GetUID(folder.GetCount()), uid);
    if (FlagsOf(uid) != 0) operations += "add " + std::to_string(uid) + " " + std::to_string(FlagsOf(uid)) + ";";
  }
  folder.SaveAll();
  dovecot.GiveToPeer(files);
  const ProgramRun session = RunProgram({"python3", std::string(QZV_FOLDERS_TESTDATA) + "/dovecot_session.py",
                                         dovecot.ImapShellCommand(), files, operations});
  ASSERT_EQ(session.exitCode, 0) << session.errors;
  ASSERT_EQ(session.output.find("differs"), std::string::npos) << session.output;

  const std::string single = "UID 1:" + std::to_string(singleParts);
  const std::string rows[] = {
      "FROM barry",
      "FROM EXAMPLE.ORG",
      "FROM doe",
      "TO carol",
      "TO python.org",
      "CC carol",
      "CC example.com",
      "SUBJECT report",
      "SUBJECT test",
      "HEADER X-Tag red",
      "HEADER x-tag BLUE",
      "HEADER Message-ID corpus",
      "HEADER X-Loop freebsd",
      "HEADER X-Foobar-Spoink-Defrobnit necked",  // on a folded line
      "LARGER 1000",
      "SMALLER 500",
      "LARGER 400 SMALLER 900",
      "SEEN",
      "UNSEEN",
      "ANSWERED",
      "UNANSWERED",
      "FLAGGED",
      "UNFLAGGED",
      "DELETED",
      "UNDELETED",
      "DRAFT",
      "UNDRAFT",
      "SEEN FLAGGED NOT DELETED",
      "UID 3:7",
      "UID 12",
      "UID 40:47",
      "NOT UID 1:10",
      "UID 2,5,9:11",
      "UID 11:9",
      "UID 45:*",
      "UID 3,40:*,1",
      "UID 2,99999",
      "NOT UID 2,4,6:8",
      "NOT FROM barry",
      "NOT SEEN NOT DRAFT",
      "FROM barry LARGER 500 UNSEEN",
      "TO example SEEN UID 1:30",
      "SEEN OR FLAGGED",  // both read OR between its neighbours here
      "FROM barry OR SUBJECT report",
      single + " BODY quarterly",
      single + " BODY secret",
      single + " BODY softbreak",
      single + " BODY zzzz",
      single + " BODY you",
      single + " NOT BODY you",
  };
  for (const std::string& row : rows) {
    EXPECT_EQ(FolderUIDs(folder, row), DovecotUIDs(dovecot, row)) << row;
  }
  // doveadm reads '*' as the highest possible UID; inside an IMAP session it is the
  // highest UID in the folder, as here.
  for (const std::string row : {"UID *", "UID 99999:*", "UID 2,*", "NOT UID 3:*"}) {
    EXPECT_EQ(FolderUIDs(folder, row), ImapSessionUIDs(dovecot, row)) << row;
  }
}

}  // namespace
