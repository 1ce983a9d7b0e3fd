// Test fixture of the mail importers: a stand-in archiver (CImportTarget) that moves each
// finished item into an Input folder and counts flushes, a temporary program folder as
// the current folder (the importers keep ./data and ./archive there), writing of source
// files with a chosen modification time, and reading back what reached the Input folder:
// the raw message as stored, the envelope and the import source header.
//
// Usage: derive a test from ImportTestBase; Write("mail/a/cur/1", text); run a pass with
// RunPass(importer) (on the test's thread, pauses off); check Imported().
#ifndef MAILSERVER_ARCHIVE_IMPORT_TESTING_IMPORT_FIXTURE_H
#define MAILSERVER_ARCHIVE_IMPORT_TESTING_IMPORT_FIXTURE_H

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "mailserver/archive/import/import_target.h"
#include "mailserver/archive/import/mailbox_importer.h"
#include "shared/email/message/email.h"
#include "shared/platform/testing/scoped_current_folder.h"
#include "shared/stores/email_store.h"
#include "shared/stores/testing/store_fixture.h"

class RecordingImportTarget : public CImportTarget {
 public:
  explicit RecordingImportTarget(std::string folder) : inputFolder(std::move(folder)) {
    std::filesystem::create_directories(inputFolder);
  }
  CLogFile* GetImportLog() override { return nullptr; }
  int32_t IsReadyForImport() override { return ready.load(); }
  int32_t FlushInputStore(CThread*) override {
    flushes++;
    return 0;
  }
  bool IsMailboxIncluded(const char* mailbox) override { return excludedMailboxes.count(mailbox) == 0; }
  bool IsFolderIncluded(const char* folder) override {
    foldersAsked.push_back(folder);
    return excludedFolders.count(folder) == 0;
  }
  bool IsEmailIncluded(CEmail& email) override {
    const char* subject = email.GetSubject();
    return subject == nullptr || excludedSubjects.count(subject) == 0;
  }
  int32_t MoveToInputStore(const char* path, int32_t) override {
    if (refuseMoves.load() != 0) return 0;
    std::error_code error;
    std::filesystem::rename(path, inputFolder + "/" + std::filesystem::path(path).filename().string(), error);
    return error ? 0 : 1;
  }

  std::string inputFolder;
  std::atomic<int32_t> ready{1};
  std::atomic<int32_t> flushes{0};
  std::atomic<int32_t> refuseMoves{0};  // the Input store cannot take files for now
  std::set<std::string> excludedMailboxes;
  std::set<std::string> excludedFolders;
  std::set<std::string> excludedSubjects;
  std::vector<std::string> foldersAsked;
};

struct ImportedEmail {
  std::string raw;  // the message as stored in the record
  std::string sender;
  std::vector<std::string> recipients;
  std::string source;  // the import source header
};

class ImportTestBase : public EmailStoreTestBase {
 protected:
  void SetUp() override {
    EmailStoreTestBase::SetUp();
    ASSERT_TRUE(current.IsChanged());
  }

  // Writes the file (folders made), its modification time `age` seconds ago.
  std::string Write(const std::string& relative, const std::string& content, int age = 3600) {
    const std::string path = root.Join(relative);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    EXPECT_TRUE(WriteTestFile(path, content));
    struct utimbuf times;
    times.actime = times.modtime = time(nullptr) - age;
    utime(path.c_str(), &times);
    return path;
  }

  // The importer reports to the stand-in, with every pause off.
  void Attach(CMailboxImporter& importer) {
    importer.SetOwner(&target);
    importer.SetSchedule(0, 15, 0);
  }

  // SetUp, then pass steps on this thread until the pass ends.
  static void RunPass(CMailboxImporter& importer) {
    importer.SetUp();
    int32_t visited = 0;
    for (int step = 0; step < 1000 && importer.IterateMailboxesOnce(visited) != 0; step++) {
    }
  }

  // The state files of the importer's mailboxes made an hour old, so that the next pass
  // takes the mailboxes again instead of finding them handled within its interval.
  void AgeStateFiles(const CMailboxImporter& importer) {
    for (const auto& file : std::filesystem::directory_iterator(importer.GetDataFolder())) {
      std::filesystem::last_write_time(file.path(),
                                       std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
    }
  }

  // Every e-mail that reached the Input folder, in listing order.
  std::vector<ImportedEmail> Imported() {
    std::vector<ImportedEmail> out;
    CEmailStore store("Input", 0);
    store.SetNameAndFolder("Input", target.inputFolder.c_str(), 0, -1);
    store.Open();
    std::vector<std::string> files;
    for (const auto& file : std::filesystem::directory_iterator(target.inputFolder)) files.push_back(file.path());
    for (auto email = store.GetFirstEmail(); email != nullptr; email = store.GetNextEmail()) {
      ImportedEmail entry;
      // The file keeps the name it had in the import store, which holds the identifier.
      std::string path;
      for (const std::string& file : files) {
        if (std::filesystem::path(file).filename().string().find(email->GetId()) != std::string::npos) path = file;
      }
      // The record: 16 bytes of magic, version and kind, ten digits of length, the message.
      const std::string record = ReadTestFile(path);
      const size_t length = record.size() >= 26 ? std::stoul(record.substr(16, 10)) : 0;
      entry.raw = record.substr(26, length);
      entry.sender = email->GetSenderAddress() != nullptr ? email->GetSenderAddress() : "";
      for (int32_t at = 0; at < email->GetRecipientCount(); at++) entry.recipients.push_back(email->GetRecipient(at));
      const char* source = email->GetAddedHeader(kImportSourceHeader);
      entry.source = source != nullptr ? source : "";
      out.push_back(entry);
    }
    return out;
  }

  ScopedCurrentFolder current{root.Path()};
  RecordingImportTarget target{root.Join("input")};
};

#endif  // MAILSERVER_ARCHIVE_IMPORT_TESTING_IMPORT_FIXTURE_H
