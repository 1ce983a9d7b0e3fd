// Test helpers of the e-mail stores: e-mails built from a few header values, and read-only
// looks into an index database file through the SQLite library itself.
//
// Interface: AttachTestMessage(email, text) the message of an e-mail;
// MakeTestEmail(id, sender, recipients, from, subject); WaitStoreIdle(store) whether the
// store's first pass ended within 30 s; SqlInt(path, sql) the first column of the first
// row (-1 on failure); SqlTexts(path, sql) the first column of every row;
// StoreFolderFiles(folder) the file names in a folder; EmailStoreTestBase, a test with a
// folder, an index file in it ("data/emailstore.db") and OpenStore(key, name, indexed).
#ifndef SHARED_STORES_TESTING_STORE_FIXTURE_H
#define SHARED_STORES_TESTING_STORE_FIXTURE_H

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "shared/base/streams/memory_stream.h"
#include "shared/email/message/email.h"
#include "shared/email/message/queued_email.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/storage/objects/object_factory.h"
#include "shared/stores/email_store.h"
#include "shared/stores/email_store_index.h"

inline void AttachTestMessage(CEmail& email, const std::string& message) {
  auto stream = std::make_unique<CMemoryStream>();
  stream->Write(static_cast<int32_t>(message.size()), message.data());
  stream->Rewind();
  email.AttachMessage(std::move(stream));
}

inline bool WaitStoreIdle(CEmailStore& store) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (store.GetState() != kEmailStoreIdle && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return store.GetState() == kEmailStoreIdle;
}

inline std::unique_ptr<CEmail> MakeTestEmail(const std::string& id, const std::string& sender,
                                             std::initializer_list<const char*> recipients,
                                             const std::string& from = "Ann <ann@example.org>",
                                             const std::string& subject = "hello") {
  auto email = std::make_unique<CEmail>();
  email->SetId(id.c_str());
  if (!sender.empty()) email->SetSender(sender.c_str());
  for (const char* recipient : recipients) email->AddRecipient(recipient);
  const std::string message = "From: " + from + "\r\nTo: bob@example.net\r\nSubject: " +
                              subject + "\r\nDate: Thu, 01 Jan 1970 00:01:40 +0000\r\n\r\nBody\r\n";
  AttachTestMessage(*email, message);
  return email;
}

// Rows of the first column as texts (NULL as ""); empty when the file cannot be read.
inline std::vector<std::string> SqlTexts(const std::string& path, const std::string& sql) {
  std::vector<std::string> out;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
      while (sqlite3_step(statement) == SQLITE_ROW) {
        const unsigned char* text = sqlite3_column_text(statement, 0);
        out.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "");
      }
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return out;
}

inline int64_t SqlInt(const std::string& path, const std::string& sql) {
  std::vector<std::string> rows = SqlTexts(path, sql);
  return rows.empty() ? -1 : std::stoll(rows[0].empty() ? "0" : rows[0]);
}

inline std::set<std::string> StoreFolderFiles(const std::string& folder) {
  std::set<std::string> names;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
    if (entry.is_regular_file()) names.insert(entry.path().filename().string());
  }
  return names;
}

class EmailStoreTestBase : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterEmailObjectType();
    index.SetPath(dbPath.c_str());
  }
  void TearDown() override { RegisterQueuedEmailType(nullptr); }

  // A store over the folder <root>/<name>, its first pass ended.
  std::unique_ptr<CEmailStore> OpenStore(const char* key, const char* name, int32_t indexed) {
    auto store = std::make_unique<CEmailStore>(key, indexed, &index);
    store->SetNameAndFolder(name, root.Join(name).c_str(), indexed, -1);
    EXPECT_TRUE(WaitStoreIdle(*store));
    return store;
  }

  ScopedTestFolder root;
  std::string dbPath = root.Join("data/emailstore.db");
  CEmailStoreIndex index;
};

#endif  // SHARED_STORES_TESTING_STORE_FIXTURE_H
