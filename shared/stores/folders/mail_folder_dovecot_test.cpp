// The mail folder beside a private Dovecot: both get the same 2,000 messages (Python's
// test_email messages, repeated), then one table of flag changes, copies and expunges.
// UIDs, sizes, flags, the messages each EXPUNGE names and the copies must agree, and every message must
// read back equal to its input on both sides. Dovecot is driven through its
// pre-authenticated imap program by testdata/dovecot_session.py.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "shared/platform/testing/run_program.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/stores/folders/mail_folder.h"
#include "shared/stores/folders/testing/dovecot_peer.h"
#include "shared/stores/folders/testing/folder_messages.h"

namespace {

constexpr int kMessages = 2000;
// Flag bits as the folder stores them; the 5-message head of the table checks the
// EXPUNGE numbering of messages 2 and 3, the tail messages far apart.
constexpr char kOperations[] =
    "add 1 1;add 2 4;add 3 4;add 7 40;remove 7 8;add 10 16;copy 1;copy 7;copy 3;expunge;"
    "add 100 4;add 1999 4;add 2000 4;add 1500 33;copy 1500;expunge;remove 1500 1;add 4 8";

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::stringstream stream(text);
  for (std::string part; std::getline(stream, part, separator);) {
    if (!part.empty()) parts.push_back(part);
  }
  return parts;
}

// An "expunge" line as the sorted numbers the messages had before the expunge: IMAP
// lets a server announce the removals in any order (Dovecot goes from the highest down,
// the folder from the lowest up), each number counted after the ones before it.
std::string ExpungedBefore(const std::string& line) {
  if (line.rfind("expunge", 0) != 0) return line;
  std::vector<int> numbers(kMessages);
  for (int i = 0; i < kMessages; i++) numbers[static_cast<size_t>(i)] = i + 1;
  std::vector<int> before;
  for (const std::string& word : Split(line.substr(7), ' ')) {
    const size_t at = static_cast<size_t>(std::stoi(word) - 1);
    if (at >= numbers.size()) return line + " (out of range)";
    before.push_back(numbers[at]);
    numbers.erase(numbers.begin() + static_cast<std::ptrdiff_t>(at));
  }
  std::sort(before.begin(), before.end());
  std::string text = "expunged";
  for (int number : before) text += " " + std::to_string(number);
  return text;
}

// The same report as the Python script's, from our folders.
std::string RunOnFolders(const std::string& root, const std::vector<std::string>& messages,
                         std::map<uint32_t, std::string>& originals) {
  CMailFolder inbox;
  CMailFolder copies;
  EXPECT_EQ(inbox.Open((root + "INBOX/").c_str(), "INBOX", true, true, kFolderOptionCompress), 0);
  EXPECT_EQ(copies.Open((root + "Copies/").c_str(), "Copies", true, true, kFolderOptionCompress), 0);
  std::ostringstream report;
  for (int i = 0; i < kMessages; i++) {
    auto email = EmailOver(messages[static_cast<size_t>(i) % messages.size()]);
    EXPECT_EQ(inbox.AddEmail(0, email.get(), 0, i % 100 == 99, false), 0);
    originals[inbox.GetUID(inbox.GetCount())] = messages[static_cast<size_t>(i) % messages.size()];
  }
  inbox.SaveAll();
  for (int32_t number = 1; number <= inbox.GetCount(); number++) {
    uint32_t size = 0;
    inbox.GetSize(number, size);
    report << "message " << inbox.GetUID(number) << " " << size << "\n";
  }
  for (const std::string& operation : Split(kOperations, ';')) {
    const std::vector<std::string> words = Split(operation, ' ');
    const uint32_t uid = words.size() > 1 ? static_cast<uint32_t>(std::stoul(words[1])) : 0;
    if (words[0] == "add") {
      inbox.AddFlagsByUID(uid, static_cast<uint8_t>(std::stoi(words[2])));
    } else if (words[0] == "remove") {
      inbox.RemoveFlagsByUID(uid, static_cast<uint8_t>(std::stoi(words[2])));
    } else if (words[0] == "copy") {
      EXPECT_EQ(inbox.CopyMessageTo(uid, &copies, true, false), 0);
    } else if (words[0] == "expunge") {
      int32_t count = 0;
      std::unique_ptr<uint32_t[]> numbers;
      EXPECT_EQ(inbox.Expunge(&count, &numbers), 0);
      report << "expunge";
      for (int32_t i = 0; i < count; i++) report << " " << numbers[static_cast<size_t>(i)];
      report << "\n";
    }
  }
  for (int32_t number = 1; number <= inbox.GetCount(); number++) {
    uint8_t flags = 0;
    inbox.GetFlags(number, flags);
    report << "flags " << inbox.GetUID(number) << " " << (flags & ~(kFlagRecent | kFlagCopiedWithUID)) << "\n";
  }
  for (int32_t number = 1; number <= inbox.GetCount(); number++) {
    const uint32_t uid = inbox.GetUID(number);
    if (ReadBack(inbox, uid) != originals[uid]) report << "differs " << uid << "\n";
  }
  for (int32_t number = 1; number <= copies.GetCount(); number++) {
    uint32_t size = 0;
    copies.GetSize(number, size);
    report << "copy " << copies.GetUID(number) << " " << size << "\n";
  }
  return report.str();
}

TEST(MailFolderDovecotTest, SameMessagesAndChangesGiveTheSameFolderAsDovecot) {
  ScopedTestFolder root;
  DovecotPeer dovecot(root.Join("dovecot"));
  ASSERT_EQ(dovecot.Problem(), "");
  const std::vector<std::string> messages = PythonCorpusMessages();
  ASSERT_GE(messages.size(), 40u) << "libpython3.11-testsuite is not installed";

  const std::string input = root.Join("dovecot/input") + "/";
  std::filesystem::create_directories(input);
  for (int i = 0; i < kMessages; i++) {
    char name[16];
    std::snprintf(name, sizeof name, "%05d.eml", i);
    WriteTestFile(input + name, messages[static_cast<size_t>(i) % messages.size()]);
  }
  dovecot.GiveToPeer(input);
  const ProgramRun peer = RunProgram({"python3", std::string(QZV_FOLDERS_TESTDATA) + "/dovecot_session.py",
                                      dovecot.ImapShellCommand(), input, kOperations});
  ASSERT_EQ(peer.exitCode, 0) << peer.errors;

  std::map<uint32_t, std::string> originals;
  const std::string ours = RunOnFolders(root.Join("ours") + "/", messages, originals);
  EXPECT_EQ(peer.output.find("differs"), std::string::npos) << "Dovecot changed a message";
  // Compared line by line, so that a failure names the first message that differs.
  const std::vector<std::string> theirs = Split(peer.output, '\n');
  const std::vector<std::string> mine = Split(ours, '\n');
  ASSERT_GT(theirs.size(), static_cast<size_t>(kMessages));
  for (size_t i = 0; i < std::min(theirs.size(), mine.size()); i++) {
    ASSERT_EQ(ExpungedBefore(mine[i]), ExpungedBefore(theirs[i])) << "line " << i;
  }
  EXPECT_EQ(mine.size(), theirs.size());
}

}  // namespace
