// The kill tests of the mail folder: a child adds, flags, removes and expunges messages
// in a loop and is killed with SIGKILL at a random moment; after each kill every message
// the map lists reads back whole and equal to what was added. Likewise a child that
// compacts or repairs a folder over and over: after each kill the folder opens with
// every message it held. And a crash report written while a folder is in use names
// that folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>

#include "shared/platform/crash_handler.h"
#include "shared/platform/testing/scoped_current_folder.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/stores/folders/mail_folder.h"
#include "shared/stores/folders/testing/folder_messages.h"

namespace {

constexpr int kRounds = 20;

// Message n: its subject names it, and every 7th spans several records.
std::string KillTestMessage(int n) {
  const size_t bodyBytes = n % 7 == 0 ? 2 * static_cast<size_t>(kFolderRecordText) + 1000 : 200 + n % 500;
  std::string body;
  while (body.size() < bodyBytes) body += "n" + std::to_string(n) + " line " + std::to_string(body.size()) + "\r\n";
  return FolderTestMessage("k" + std::to_string(n), body);
}

// Writes one byte to `started` once its first message is saved, so that a slow machine
// cannot kill it before it has done anything.
[[noreturn]] void Workload(const std::string& dir, int round, uint32_t seed, int started) {
  std::mt19937 random(seed);
  CMailFolder folder;
  if (folder.Open(dir.c_str(), "INBOX", true, true, round % 2 == 0 ? kFolderOptionCompress : 0) != 0) _exit(3);
  for (int n = round * 100000;; n++) {
    auto email = EmailOver(KillTestMessage(n));
    const bool first = n == round * 100000;
    const bool saveNow = first || random() % 3 != 0;
    if (folder.AddEmail(0, email.get(), 0, saveNow, false) != 0) _exit(4);
    if (first && write(started, "s", 1) != 1) _exit(5);
    const int32_t count = folder.GetCount();
    const uint32_t uid = folder.GetUID(1 + static_cast<int32_t>(random() % static_cast<uint32_t>(count)));
    switch (random() % 6) {
      case 0: folder.MarkDeletedByUID(uid); break;
      case 1: folder.RemoveByUID(uid); break;
      case 2: folder.Expunge(nullptr, nullptr); break;
      case 3: folder.SaveMap(); break;
      default: folder.AddFlagsByUID(uid, kFlagSeen | kFlagFlagged); folder.SaveAll(); break;
    }
  }
}

TEST(MailFolderKillTest, EveryListedMessageReadsBackWholeAfterEachKill) {
  ScopedTestFolder root;
  const std::string dir = root.Join("INBOX") + "/";
  std::mt19937 random(20240611);
  int32_t mostListed = 0;  // removals and expunges can empty the folder now and then
  for (int round = 0; round < kRounds; round++) {
    SCOPED_TRACE(round);
    const uint32_t seed = static_cast<uint32_t>(random());
    int started[2];
    ASSERT_EQ(pipe(started), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) Workload(dir, round, seed, started[1]);
    close(started[1]);
    char byte = 0;
    const ssize_t got = read(started[0], &byte, 1);
    close(started[0]);
    if (got != 1) {
      waitpid(child, nullptr, 0);
      FAIL() << "the child ended before saving its first message";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + random() % 80));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself with " << WEXITSTATUS(status);

    CMailFolder folder;
    ASSERT_EQ(folder.Open(dir.c_str(), "INBOX", true, false, 0), 0);
    const int32_t listed = folder.GetCount();
    mostListed = std::max(mostListed, listed);
    for (int32_t number = 1; number <= listed; number++) {
      const uint32_t uid = folder.GetUID(number);
      const std::string text = ReadBack(folder, uid);
      const size_t subject = text.find("Subject: k");
      ASSERT_NE(subject, std::string::npos) << "message " << uid << " reads back as " << text.substr(0, 80);
      const int n = std::stoi(text.substr(subject + 10));
      ASSERT_EQ(text, KillTestMessage(n)) << "message " << uid;
      uint32_t size = 0;
      folder.GetSizeByUID(uid, size);
      EXPECT_EQ(size, text.size());
    }
  }
  EXPECT_GT(mostListed, 0);
}

// Runs `work` in a child until it is killed at a random moment after its first pass
// has begun; false when the child ended by itself.
template <class Work>
bool RunUntilKilled(std::mt19937& random, int maxDelayMs, Work work) {
  int started[2];
  if (pipe(started) != 0) return false;
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    close(started[0]);
    if (write(started[1], "s", 1) != 1) _exit(5);
    for (;;) work();
  }
  close(started[1]);
  char byte = 0;
  const bool began = read(started[0], &byte, 1) == 1;
  close(started[0]);
  if (began) std::this_thread::sleep_for(std::chrono::milliseconds(1 + random() % static_cast<uint32_t>(maxDelayMs)));
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  return began && WIFSIGNALED(status);
}

TEST(MailFolderKillTest, CompactionAndRepairKilledAtAnyMomentLoseNoMessage) {
  ScopedTestFolder root;
  std::filesystem::create_directories(root.Join("program"));
  ScopedCurrentFolder programFolder(root.Join("program"));  // repair's temporary store
  std::mt19937 random(20261214);
  for (const bool repair : {false, true}) {
    SCOPED_TRACE(repair ? "repair" : "compaction");
    const std::string dir = root.Join(repair ? "repaired" : "compacted") + "/";
    std::map<uint32_t, std::string> held;
    {
      CMailFolder folder;
      ASSERT_EQ(folder.Open(dir.c_str(), "INBOX", true, true, kFolderOptionCompress), 0);
      for (int n = 0; n < 30; n++) {
        auto email = EmailOver(KillTestMessage(n));
        ASSERT_EQ(folder.AddEmail(0, email.get(), 0, true, false), 0);
        held[folder.GetUID(folder.GetCount())] = KillTestMessage(n);
      }
      for (uint32_t uid = 2; uid <= 30; uid += 3) {
        folder.RemoveByUID(uid);
        held.erase(uid);
      }
      folder.AddFlagsByUID(1, kFlagSeen);
      folder.SaveAll();
    }
    for (int round = 0; round < kRounds; round++) {
      SCOPED_TRACE(round);
      ASSERT_TRUE(RunUntilKilled(random, repair ? 400 : 60, [&dir, repair] {
        CMailFolder folder;
        if (folder.Open(dir.c_str(), "INBOX", true, false, kFolderOptionCompress) != 0) _exit(3);
        if (repair) {
          if (folder.Repair() < 0) _exit(4);
        } else {
          folder.Compact(nullptr, true);
        }
      })) << "the child ended by itself";
      CMailFolder folder;
      ASSERT_EQ(folder.Open(dir.c_str(), "INBOX", true, false, kFolderOptionCompress), 0);
      ASSERT_EQ(folder.GetCount(), static_cast<int32_t>(held.size()));
      for (const auto& [uid, text] : held) ASSERT_EQ(ReadBack(folder, uid), text) << uid;
      uint8_t flags = 0;
      folder.GetFlagsByUID(1, flags);
      EXPECT_NE(flags & kFlagSeen, 0);
    }
    // The next run clears what a killed one left beside the folder.
    CMailFolder folder;
    ASSERT_EQ(folder.Open(dir.c_str(), "INBOX", true, false, kFolderOptionCompress), 0);
    if (repair) {
      EXPECT_EQ(folder.Repair(), static_cast<int32_t>(held.size()));
    } else {
      EXPECT_GT(folder.Compact(nullptr, true), 0);
    }
    for (const char* word : {kFolderCompactSuffix, kFolderRepairSuffix, kFolderBackupSuffix}) {
      EXPECT_FALSE(std::filesystem::exists(dir.substr(0, dir.size() - 1) + word)) << word;
    }
  }
}

TEST(MailFolderCrashTest, CrashReportNamesTheFolderInUse) {
  ScopedTestFolder root;
  const std::string dir = root.Join("Users/ann/Drafts") + "/";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    CrashHandlerSettings settings;
    settings.reportPrefix = root.Join("stacktrace.");
    settings.programPath = "/test/program";
    settings.noRestartReason = "none: a test";
    if (!InstallCrashHandlers(settings)) _exit(90);
    CMailFolder folder;
    if (folder.Open(dir.c_str(), "Drafts", true, true, kFolderOptionCompress) != 0) _exit(91);
    folder.GetCount();
    raise(SIGSEGV);
    _exit(92);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  std::string report;
  for (const auto& entry : std::filesystem::directory_iterator(root.Path())) {
    if (entry.path().filename().string().rfind("stacktrace.", 0) == 0) report = ReadTestFile(entry.path().string());
  }
  EXPECT_NE(report.find("\nMailbox folder accessed:  " + dir + "\n"), std::string::npos) << report;
}

}  // namespace
