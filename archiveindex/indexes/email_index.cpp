// The e-mail index: its schema, opening and upgrading, the two record stores and the
// commit hooks (see email_index.h). Adding e-mails: email_index_add.cpp.
#include "archiveindex/indexes/email_index.h"

#include <sqlite3.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "archiveindex/indexes/email_words_tokenizer.h"
#include "archiveindex/stored_formats.h"
#include "shared/base/files/atomic_file_writer.h"
#include "shared/base/files/directories.h"
#include "shared/base/files/file_delete.h"
#include "shared/base/files/file_queries.h"
#include "shared/base/files/whole_files.h"
#include "shared/base/threads/single_lock.h"
#include "shared/storage/sql/sql_statement.h"
#include "shared/storage/sql/sql_trigger.h"

namespace {

// The content store: one entry per e-mail, whole messages of up to 10 MiB compressed.
constexpr uint32_t kContentBlockSize = 4096;
constexpr uint64_t kStoreCapacity = 160000000;
constexpr uint32_t kContentMarker = 0xFFABCDEF;
constexpr uint32_t kStoreCacheEntries = 2048;
constexpr uint32_t kStoreCacheBytes = 16777216;
constexpr uint32_t kContentPrealloc = 33554432;
// The legacy store, read only during a conversion.
constexpr uint32_t kLegacyBlockSize = 2048;
constexpr uint32_t kLegacyPrealloc = 2097152;

constexpr char kVarchar[] = "VARCHAR(45)";
constexpr char kAutoKey[] = "PRIMARY KEY AUTOINCREMENT";
constexpr char kIndexed[] = "INDEX";

// The trigger bodies that keep the dictionaries' use counts.
constexpr char kRecipientDeleteBody[] =
    "UPDATE tabEmailAddress SET nCount=nCount-1 WHERE tabEmailAddress.rowid=old.uidAddr;";
constexpr char kEmailDeleteBody[] =
    "UPDATE tabEmailAddress SET nCount=nCount-1 WHERE tabEmailAddress.rowid=old.uidSndr;"
    "UPDATE tabEmailAddress SET nCount=nCount-1 WHERE tabEmailAddress.rowid=old.uidFrom;"
    "UPDATE tabRefs SET nCount=nCount-1 WHERE tabRefs.rowid=old.uidMsgID;"
    "DELETE  FROM tabAttach WHERE tabAttach.uidEmail=old.uid;"
    "DELETE  FROM tabEmailFT WHERE tabEmailFT.rowid=old.rowid;";
constexpr char kRefMapDeleteBody[] =
    "UPDATE tabRefs SET nCount=nCount-1 WHERE tabRefs.rowid=old.uidRef;";

// The full-text table's words (email_words_tokenizer.h), with seams. A table keeps the
// tokenizer its definition names: one made before (unicode61, its words cut at separators
// only; or these words without seams) is read and written as it was made, and a rebuild of
// the index ("-rebuildindex") makes it anew with these.
std::string TextTokenizerOptions() {
  return std::string(", tokenize=") + kEmailWordsTokenizer + " " + kEmailWordsSeamsArgument;
}

// Whether the database's full-text table was made with seams between touching runs.
bool TextTableHasSeams(sqlite3* handle) {
  sqlite3_stmt* statement = nullptr;
  bool seams = false;
  if (sqlite3_prepare_v2(handle, "SELECT sql FROM sqlite_master WHERE name='tabEmailFT'", -1, &statement,
                         nullptr) == SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW) {
    const unsigned char* text = sqlite3_column_text(statement, 0);
    const std::string wanted = std::string("tokenize=") + kEmailWordsTokenizer + " " + kEmailWordsSeamsArgument;
    seams = text != nullptr && std::strstr(reinterpret_cast<const char*>(text), wanted.c_str()) != nullptr;
  }
  sqlite3_finalize(statement);
  return seams;
}

void Integer(CSQLTable& table, CSQLColumn& column, const char* name, const char* constraint,
             CSQLTable* referencedTable = nullptr, CSQLColumn* referencedColumn = nullptr) {
  column.DefineInteger(table, name, referencedTable, referencedColumn, constraint);
}

}  // namespace

CEmailIndex::CEmailIndex() {
  changeLimit = 1000;
  DefineSchema();
}

CEmailIndex::~CEmailIndex() {
  // The read-ahead's thread ends first; it holds nothing of the index.
  readAhead.reset();
  Close();
}

void CEmailIndex::DefineSchema() {
  tabEmailAddress.SetName("tabEmailAddress", false);
  Integer(tabEmailAddress, addressUid, "uid", kAutoKey);
  addressText.DefineTyped(tabEmailAddress, "szAddress", kVarchar, kIndexed);
  Integer(tabEmailAddress, addressCount, "nCount", nullptr);

  tabRefs.SetName("tabRefs", false);
  Integer(tabRefs, refUid, "uid", kAutoKey);
  refText.DefineTyped(tabRefs, "szID", kVarchar, kIndexed);
  Integer(tabRefs, refCount, "nCount", nullptr);

  tabEmail.SetName("tabEmail", false);
  Integer(tabEmail, emailUid, "uid", kAutoKey);
  Integer(tabEmail, emailData, "uidData", kIndexed);
  Integer(tabEmail, emailFlags, "nFlags", nullptr);
  Integer(tabEmail, emailDate, "lnDate", kIndexed);
  Integer(tabEmail, emailSize, "nSize", kIndexed);
  Integer(tabEmail, emailDateEmail, "lnDateEmail", kIndexed);
  Integer(tabEmail, emailMessageId, "uidMsgID", kIndexed, &tabRefs, &refUid);
  Integer(tabEmail, emailSender, "uidSndr", kIndexed, &tabEmailAddress, &addressUid);
  Integer(tabEmail, emailFrom, "uidFrom", kIndexed, &tabEmailAddress, &addressUid);
  emailFromName.DefineTyped(tabEmail, "szFrm", kVarchar, nullptr);

  tabEmailFT.SetName("tabEmailFT", true);
  tabEmailFT.options.SetText(TextTokenizerOptions().c_str());
  textSubject.DefineTyped(tabEmailFT, "szSubj", kVarchar, nullptr);
  textContent.DefineTyped(tabEmailFT, "szCont", kVarchar, nullptr);

  tabRcptAddr.SetName("tabRcptAddr", false);
  Integer(tabRcptAddr, recipientEmail, "uidEmail", kIndexed, &tabEmail, &emailUid);
  Integer(tabRcptAddr, recipientAddress, "uidAddr", kIndexed, &tabEmailAddress, &addressUid);
  Integer(tabRcptAddr, recipientFlags, "nAFlag", kIndexed);

  tabRefMap.SetName("tabRefMap", false);
  Integer(tabRefMap, refMapRef, "uidRef", kIndexed, &tabRefs, &refUid);
  Integer(tabRefMap, refMapEmail, "uidEmail", kIndexed, &tabEmail, &emailUid);

  tabCType.SetName("tabCType", false);
  Integer(tabCType, typeUid, "uid", kAutoKey);
  typeText.DefineTyped(tabCType, "szCType", kVarchar, "UNIQUE");

  tabAttach.SetName("tabAttach", false);
  Integer(tabAttach, attachEmail, "uidEmail", kIndexed, &tabEmail, &emailUid);
  attachName.DefineTyped(tabAttach, "szName", kVarchar, kIndexed);
  attachExtension.DefineTyped(tabAttach, "szExt", kVarchar, kIndexed);
  Integer(tabAttach, attachType, "uidType", kIndexed, &tabCType, &typeUid);
  Integer(tabAttach, attachSize, "nSize", kIndexed);
}

bool CEmailIndex::CreateSchema() {
  // The statements run in this order, each only while all before it succeeded; the
  // tabEmail indexes begin with its foreign keys.
  struct Step {
    CSQLTable* table;
    std::initializer_list<CSQLColumn*> indexes;
  };
  const Step steps[] = {
      {&tabEmail, {&emailSender, &emailFrom, &emailData, &emailDate, &emailSize, &emailDateEmail,
                   &emailMessageId}},
      {&tabEmailFT, {}},
      {&tabCType, {}},
      {&tabAttach, {&attachEmail, &attachName, &attachExtension, &attachType, &attachSize}},
      {&tabEmailAddress, {&addressText}},
      {&tabRcptAddr, {&recipientEmail, &recipientAddress, &recipientFlags}},
      {&tabRefs, {&refText}},
      {&tabRefMap, {&refMapRef, &refMapEmail}},
  };
  struct TriggerStep {
    CSQLTable* table;
    const char* body;
  };
  const TriggerStep triggers[] = {{&tabRcptAddr, kRecipientDeleteBody},
                                  {&tabEmail, kEmailDeleteBody},
                                  {&tabRefMap, kRefMapDeleteBody}};

  if (!IsSQLSuccess(database.ExecuteText("BEGIN TRANSACTION"))) return false;
  CSQLStatement statement;
  bool ok = true;
  const auto run = [&] {
    if (ok) ok = IsSQLSuccess(statement.Execute(&database, false));
    statement.Clear();
  };
  for (const Step& step : steps) {
    // The statement keeps its table options from one table to the next.
    statement.tableOptions.Assign(step.table->options);
    if (step.table->isVirtual != 0) {
      statement.BuildCreateVirtualTable(*step.table);
      statement.EndCreateVirtualTable();
    } else {
      statement.BuildCreateTable(*step.table);
      statement.EndCreateTable();
    }
    run();
    for (CSQLColumn* column : step.indexes) {
      statement.BuildCreateIndex(*step.table, *column, nullptr);
      statement.EndCreateIndex();
      run();
    }
  }
  for (const TriggerStep& trigger : triggers) {
    statement.BeginTrigger(*trigger.table, kSQLTriggerDelete, kSQLTriggerAfter, nullptr, nullptr);
    statement.AppendStatement(trigger.body);
    statement.EndTrigger();
    run();
  }
  if (!ok) {
    database.Rollback();
    return false;
  }
  return IsSQLSuccess(database.Commit());
}

void CEmailIndex::UpgradeSchema() {
  // Databases of older versions lack nAFlag; on a current one the ALTER fails, as it
  // should.
  CSQLStatement statement;
  statement.BuildAddColumn(tabRcptAddr, recipientFlags);
  if (!IsSQLSuccess(statement.Execute(&database, true))) return;
  statement.Clear();
  statement.BuildCreateIndex(tabRcptAddr, recipientFlags, nullptr);
  statement.EndCreateIndex();
  statement.Execute(&database, true);
}

bool CEmailIndex::WriteProgressFile() {
  char text[64];
  const int length = std::snprintf(text, sizeof text, "%" PRIu64 ":%" PRIu64 "\n", legacyTotal,
                                   legacyNextKey);
  return WriteFileAtomically(GetProgressPath(), text, static_cast<size_t>(length));
}

void CEmailIndex::ReadProgressFile() {
  std::unique_ptr<CStr> text = ReadFileToStr(GetProgressPath(), nullptr, nullptr, "rb");
  if (text == nullptr || text->GetLength() == 0) return;
  unsigned long long total = 0;
  unsigned long long next = 0;
  if (std::sscanf(text->GetTextOrEmpty(), "%llu:%llu", &total, &next) == 2) {
    legacyTotal = total;
    legacyNextKey = next;
  }
}

int32_t CEmailIndex::Open(const char* name, const char* dir, int64_t maxSize) {
  CSingleLock lock(&GetIndexLock(), 1);
  // Copies of a connection that was not closed through CloseStores are not this one's.
  dateCounts.Clear();
  senderCounts.Clear();
  const int32_t result = CDatabaseIndex::Open(name, dir, maxSize);
  if (result != 0) return result;
  CXStr databaseFolder(GetFolder());
  databaseFolder.Append(kIndexDatabaseFolder);
  databasePath.Assign(databaseFolder);
  databasePath.Append(kEmailDatabaseFile);
  progressPath.Assign(databaseFolder);
  progressPath.Append(kLegacyProgressFile);

  CXStr storeFolder(GetFolder());
  storeFolder.Append(kContentStoreFolder);
  CXStr legacyFolder(GetFolder());
  legacyFolder.Append(kIndexDataFolder);
  CreateDirectoryPath(storeFolder.GetTextOrEmpty(), kPrivateFolderMode);
  contentStore = std::make_unique<CContentStore>();
  OpenContentStore(*contentStore, storeFolder.GetTextOrEmpty());
  if (legacyStore == nullptr) {
    legacyStore = std::make_unique<CLegacyDocumentStore>();
    legacyStore->Open(legacyFolder.GetTextOrEmpty(), kEmailStoreName, kLegacyBlockSize,
                      kStoreCapacity, 0, kStoreCacheEntries, kStoreCacheBytes, kLegacyPrealloc);
  }

  databaseReady = false;
  databaseGeneration++;
  legacyNextKey = legacyTotal = 0;
  if (GetFileSize(GetDatabasePath()) < 1) {
    const uint32_t legacyCount = legacyStore->GetEntryCount();
    if (legacyCount > 0) {
      legacyNextKey = 1;
      legacyTotal = legacyCount;
      WriteProgressFile();
    }
    database.SetOpenFlags(kSQLOpenReadWriteCreate);
    databaseReady = database.Open(GetDatabasePath()) == 0 &&
                    RegisterEmailWordsTokenizer(database.GetHandle()) && CreateSchema();
    if (!databaseReady) {
      // Only a database this Open has just made is removed again.
      SetLastError("cannot create the e-mail database '%s'", GetDatabasePath());
      database.Close();
      DeleteFileSafely(GetDatabasePath(), 0, false);
    }
  } else {
    database.SetOpenFlags(kSQLOpenReadWrite);
    if (database.Open(GetDatabasePath()) == 0 && RegisterEmailWordsTokenizer(database.GetHandle())) {
      UpgradeSchema();
      ReadProgressFile();
      databaseReady = true;
    } else {
      SetLastError("cannot open the e-mail database '%s': %s", GetDatabasePath(),
                   database.GetLastError().GetTextOrEmpty());
      database.Close();
      const CXStr reason(GetLastErrorText());
      Close();
      SetLastError("%s", reason.GetTextOrEmpty());
      return -2;
    }
  }
  // A page cache of maxSize bytes: maxSize / 1024 in KiB (a negative cache_size). Read as
  // a number of pages it came to four times that on SQLite's 4 KiB pages, and the cache
  // of a large archive alone passed half a gigabyte.
  if (databaseReady) database.SetCacheSize(-static_cast<int32_t>(maxSize / 1024));
  wordSeams = databaseReady && TextTableHasSeams(database.GetHandle());
  PublishDatabaseFile();
  Commit();
  return 0;
}

int32_t CEmailIndex::OpenContentStore(CContentStore& store, const char* folder) {
  return store.Open(folder, kEmailStoreName, kContentBlockSize, kStoreCapacity, kContentMarker,
                    kStoreCacheEntries, kStoreCacheBytes, kContentPrealloc, false);
}

CEmailIndex::DatabaseFile CEmailIndex::GetDatabaseFile() const {
  std::lock_guard<std::mutex> guard(databaseFileLock);
  return publishedFile;
}

void CEmailIndex::PublishDatabaseFile() {
  std::lock_guard<std::mutex> guard(databaseFileLock);
  publishedFile = {GetDatabasePath(), databaseGeneration, databaseReady, wordSeams};
}

int32_t CEmailIndex::RemoveRecord(int64_t) { return kEmailIndexNotStored; }

int64_t CEmailIndex::GetEmailCount() {
  // The rows, not the content store's entries: the store keeps messages whose rows a
  // failed commit rolled back, and keeps its files when the index is deleted.
  CSingleLock lock(&GetIndexLock(), 1);
  if (!databaseReady) return 0;
  CSQLStatement statement;
  statement.SetText("SELECT count(*) FROM tabEmail;");
  return statement.Execute(&database, true) == 100 ? statement.GetFirstColumnInt64() : 0;
}

int64_t CEmailIndex::GetLastEmailUid() {
  CSingleLock lock(&GetIndexLock(), 1);
  if (!databaseReady) return 0;
  CSQLStatement statement;
  statement.SetText("SELECT max(uid) FROM tabEmail;");
  return statement.Execute(&database, true) == kSQLRow ? statement.GetFirstColumnInt64() : 0;
}

CContentEntry* CEmailIndex::GetContent(uint64_t position) {
  CSingleLock lock(&GetIndexLock(), 1);
  if (contentStore == nullptr || position == 0 || position > GetHeader().nextRecordId) {
    return nullptr;
  }
  // An entry added since the last commit is only in the primary cache.
  CContentEntry* entry = contentStore->GetEntry(position, true);
  return entry != nullptr ? entry : contentStore->GetEntryShared(position);
}

CContentEntry* CEmailIndex::GetContentEntry(uint64_t position) {
  CSingleLock lock(&GetIndexLock(), 1);
  return contentStore != nullptr ? contentStore->GetEntry(position, false) : nullptr;
}

CContentEntry* CEmailIndex::FirstContent() {
  CSingleLock lock(&GetIndexLock(), 1);
  if (contentStore == nullptr || contentStore->GetEntryCount() == 0) return nullptr;
  return contentStore->LoadEntry(1);
}

CContentEntry* CEmailIndex::NextContent(CContentEntry* entry) {
  CSingleLock lock(&GetIndexLock(), 1);
  if (contentStore == nullptr || entry == nullptr) return nullptr;
  return contentStore->NextEntry(entry);
}

void CEmailIndex::ReleaseContent(CContentEntry*& entry) {
  CSingleLock lock(&GetIndexLock(), 1);
  if (contentStore != nullptr && entry != nullptr) contentStore->ReleaseEntry(entry);
  entry = nullptr;
}

CDocumentEntry* CEmailIndex::GetLegacyEntry(uint32_t key) {
  CSingleLock lock(&GetIndexLock(), 1);
  return legacyStore != nullptr ? legacyStore->GetByKey(key) : nullptr;
}

int32_t CEmailIndex::OpenLegacyFile(const char* dir) {
  CKeyedRecordFile<CContentEntry> file;
  return file.Open(dir, kEmailStoreName, kLegacyBlockSize, kStoreCapacity, 0, kStoreCacheEntries,
                   kStoreCacheBytes, kLegacyPrealloc);
}

// Up to 200 pages of merge work, on levels holding at least four segments.
constexpr char kTextMergeStatement[] = "INSERT INTO tabEmailFT(tabEmailFT) VALUES('merge=200,4')";

void CEmailIndex::FlushHook() {
  CSingleLock lock(&GetIndexLock(), 1);
  if (readOnly == 0 && contentStore != nullptr) contentStore->GetCache().Flush();
}

bool CEmailIndex::CommitHook() {
  // The messages and the store's header reach the disk before the rows that point at
  // them are committed.
  if (readOnly == 0 && contentStore != nullptr && !contentStore->Flush()) return false;
  // Each commit leaves one more segment of the full-text table, and a text search reads
  // every segment; a bounded merge inside the transaction keeps their number low.
  if (readOnly == 0 && databaseReady && GetTransactionCount() >= 0) {
    database.ExecuteText(kTextMergeStatement);
  }
  return true;
}

void CEmailIndex::CloseStores() {
  CSingleLock lock(&GetIndexLock(), 1);
  if (readOnly == 0 && contentStore != nullptr) contentStore->Flush();
  CDatabaseIndex::CloseStores();
  dateCounts.Clear();
  senderCounts.Clear();
  contentStore.reset();
  legacyStore.reset();
  databaseReady = false;
  databaseGeneration++;
  PublishDatabaseFile();
}
