// CEmailIndex: the archive's index of e-mails. Each e-mail is kept twice: the whole
// message, compressed, in a content store of the record engine, and its searchable
// description (addresses, dates, size, flags, subject and body text, attachments,
// threading references, recipients) in the SQLite database "indexdb/email.db", whose
// text lives in an FTS3 table cut into words by the tokenizer "emailwords"
// (email_words_tokenizer.h; every connection to the database registers it).
//
// Interface: Open(name, dir, maxSize); AddFile(path, &bytes, &count) -> 0 or -3 / -5;
// ReadAhead(path): the next file AddFile takes is loaded, compressed and its text decoded
// on a read-ahead thread (email_read_ahead.h) while the database stores the current one;
// AddEmail(email, &content, flags, countAsNew) -> 0 or -3; RemoveRecord (-3: e-mails are
// never removed); GetEmailCount; GetContent(position), FirstContent, NextContent,
// GetContentEntry; GetLegacyEntry(key); OpenLegacyFile(dir); ConvertLegacyStep(thread)
// and RebuildFrom(target, source, nice) (email_index_rebuild.cpp); DeleteIndex and
// MoveIndex of the base, which close the stores first (CloseStores) and keep the content
// store's files;
// the dictionary operations GetAddressId, GetRefId, GetContentTypeId, AddRefMap,
// AddRecipient, BuildMessageId; the table descriptors for the search.
//
// Files below the index folder <dir>: "<name>.mih" (the header: its record field holds
// the content-store position of the last stored e-mail, its dates the range of e-mail
// dates), "indexdb/email.db", "indexdb/legacyuid.dat" (legacy conversion progress),
// "indexdb/rebuild.dat" (a rebuild's progress), "store/" (the content store "eml":
// entries of CContentEntry, whose position is the e-mail's uidData) and "data/" (the
// read-only legacy store "eml" of CDocumentEntry).
//
// Results: 0 success; -3 an e-mail that could not be stored; -4 a database failure of a
// dictionary operation; -5 a file that could not be read (with the error text).
//
// Durability: every row of one e-mail is written inside the index transaction, and the
// tabEmail row and its full-text row are inserted together, the text row with the
// e-mail's uid as its rowid: either both exist or neither (a text row that fails deletes
// its e-mail row again). A commit writes the content
// store (entries, then its header) before the database commits, so a committed row never
// points at a message that is not on disk.
//
// Failures: an existing database that cannot be opened is never deleted: the index stays
// closed and Open answers -2 with the reason, so a locked or unreadable file costs no
// data. Only a database that this Open created and could not fill is removed again. An
// open index without a database refuses every add.
//
// Security: every value taken from mail reaches SQL as a bound parameter.
//
// Concurrency: every database statement and content-store write runs under the index
// lock (CDatabaseIndex); only the indexer thread adds. Search threads read on connections
// of their own and take the database's file from GetDatabaseFile, without the index lock.
// The read-ahead thread touches no part of the index: it reads message files and hands the
// prepared e-mails over, in the order the adding thread asks for them, so the e-mails are
// stored in that order. The info and statistics reports read the figures recorded at the
// last commit (under figuresLock), not the index.
#ifndef ARCHIVEINDEX_INDEXES_EMAIL_INDEX_H
#define ARCHIVEINDEX_INDEXES_EMAIL_INDEX_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "archiveindex/indexes/content_entry.h"
#include "archiveindex/indexes/database_index.h"
#include "archiveindex/indexes/document_entry.h"
#include "archiveindex/indexes/email_column_counts.h"
#include "archiveindex/indexes/email_read_ahead.h"
#include "archiveindex/indexes/prepared_email.h"
#include "shared/base/compression/compressed_str.h"
#include "shared/base/strings/xstr.h"
#include "shared/storage/records/entry_store.h"
#include "shared/storage/records/keyed_record_file.h"
#include "shared/storage/sql/sql_column.h"
#include "shared/storage/sql/sql_table.h"

class CEmail;
class CSZList;

inline constexpr char kEmailDatabaseFile[] = "email.db";
inline constexpr char kLegacyProgressFile[] = "legacyuid.dat";
// In a rebuilt index's "indexdb/": the source it copies and how far (email_index_rebuild.cpp).
inline constexpr char kRebuildProgressFile[] = "rebuild.dat";
inline constexpr char kContentStoreFolder[] = "store/";
inline constexpr char kEmailStoreName[] = "eml";
inline constexpr char kNoValueText[] = "_NA_";
inline constexpr char kNoRecipientsAddress[] = "<no valid recipients>";
// Where AddFile copies each file while the debug copy is on (SetDebugCopy), relative to
// the program folder.
inline constexpr char kDebugCopyPath[] = "archive/emlindex/current.index";

// The rounds of the command line's deletion test.
inline constexpr int32_t kTestDeleteRounds = 1000;

inline constexpr int32_t kEmailIndexNotStored = -3;
inline constexpr int32_t kEmailIndexDatabaseFailed = -4;
inline constexpr int32_t kEmailIndexFileFailed = -5;

// Recipient flags (tabRcptAddr.nAFlag).
inline constexpr int32_t kRecipientEnvelope = 1;
inline constexpr int32_t kRecipientCc = 2;
inline constexpr int32_t kRecipientTo = 4;

// Flags word (tabEmail.nFlags).
inline constexpr int32_t kEmailFlagLowImportance = 0x10000;
inline constexpr int32_t kEmailFlagHighImportance = 0x20000;
inline constexpr int32_t kEmailFlagForward = 0x40000;
inline constexpr int32_t kEmailFlagReply = 0x80000;

class CContentStore : public CEntryStore<CContentEntry> {};
class CLegacyDocumentStore : public CKeyedRecordFile<CDocumentEntry> {};

class CEmailIndex : public CDatabaseIndex {
 public:
  CEmailIndex();
  ~CEmailIndex() override;

  int32_t Open(const char* name, const char* dir, int64_t maxSize) override;
  int32_t AddFile(const char* path, int64_t* bytes, int32_t* count) override;
  void ReadAhead(const char* path) override;
  int32_t RemoveRecord(int64_t recordId) override;
  int64_t GetEmailCount() override;
  // The uid of the latest e-mail row, this transaction's included; 0 when there is none.
  int64_t GetLastEmailUid();
  // The base sort keys, then by prefix "subject" 6, "sender" 4 and "rcpt" 5 (negative
  // with a leading "-").
  int32_t ParseSortKey(const char* text) override;
  int32_t GetInfoXml(int32_t flags, CStr& out) override;
  int32_t GetStatisticsXml(CStr& out, int64_t* freeSpace) override;

  // What the reports give: the index as its last commit left it.
  struct CommittedFigures {
    int64_t emails = 0;
    int64_t kb = 0;         // the content store's size
    int64_t addresses = 0;  // the highest address row
    TimeValue earliestDate = 0;
    TimeValue latestDate = 0;
    std::string folder;     // the index folder, with a trailing '/'
    std::string databasePath;
  };
  CommittedFigures GetCommittedFigures() const;

  // content (may be null) holds the message; the index takes it over.
  int32_t AddEmail(CEmail& email, std::unique_ptr<CCompressedStr>* content, int32_t flags,
                   int32_t countAsNew);

  // The entry at a position when 0 < position <= the last stored one, else null; through
  // the read cache (shared) or the primary cache.
  CContentEntry* GetContent(uint64_t position);
  CContentEntry* GetContentEntry(uint64_t position);
  CContentEntry* FirstContent();
  // The next entry in data order, or null; release it with ReleaseContent.
  CContentEntry* NextContent(CContentEntry* entry);
  void ReleaseContent(CContentEntry*& entry);
  CDocumentEntry* GetLegacyEntry(uint32_t key);
  // A keyed record file of content entries in another folder (a diagnostic tool's view).
  int32_t OpenLegacyFile(const char* dir);
  // Converts legacy entries, from the next legacy key up to the total inclusive, for at
  // most about 45 seconds or until the thread is stopped or a commit is due; 1 when at
  // least one entry with content was met, else 0 (nothing left).
  int32_t ConvertLegacyStep(CThread* thread) override;
  void GetLegacyProgress(uint64_t& next, uint64_t& total) override {
    next = legacyNextKey;
    total = legacyTotal;
  }
  // Adds each stored message of the index in sourceDir + "/emlindex" ("archive" when
  // empty), in store order, to the index in targetDir + "/emlindex", committing every 250
  // and resting niceMs after each (five times as long after a commit). The source is only
  // read, and may be written meanwhile by a running service: once at its end, the rebuild
  // looks again and copies what was stored since, until a look finds nothing new. The
  // target keeps how far it got (kRebuildProgressFile), so a run into the same folder
  // after a crash goes on where the last commit left it and adds no message twice.
  // -> 0 when every message was copied; kEmailIndexNotStored when some were not (the
  // error text names their positions in the source); -1 without a source or when a
  // commit failed; or the failed Open's result. This object gets the error text.
  int32_t RebuildFrom(const char* targetDir, const char* sourceDir, int32_t niceMs);

  // The command line's e-mail index tests (archiveindex/tools/email_index_test_tools.cpp),
  // given the argument list: [2] the folder of the test index, [3] a folder of e-mail
  // object files. Each writes "emailindexer.log" in the current folder anew.
  //   TestExpireEml: one index filled from the folder, committed and closed.
  //   TestDeleteEml: `rounds` (1,000 on the command line) rounds of filling a new index and removing each e-mail again
  //     (which the e-mail index refuses: nothing is removed).
  //   TestIndexEml: 10 rounds of adding the folder tree, duplicates included, to the index
  //     in <folder>emlindex, with a rate line each.
  // Each answers the number of e-mails added, or -1 when the index did not open.
  int64_t TestExpireEml(const CSZList& args);
  int64_t TestDeleteEml(const CSZList& args, int32_t rounds = kTestDeleteRounds);
  int64_t TestIndexEml(const CSZList& args);
  // Adds the e-mail object files of the folder tree (files marked deleted left out) while
  // fewer than limit e-mails were stored after position start; commits and writes its
  // rate line to log (when given). The number of e-mails added.
  static int64_t IndexFolderTree(uint64_t start, int64_t limit, FILE* log, CEmailIndex& index, const char* folder);

  // Dictionary rows; 0, or -4 on a database failure.
  int32_t GetAddressId(const char* text, int64_t& id);
  int32_t GetRefId(const char* text, int64_t& id);
  int32_t GetContentTypeId(const char* text, int64_t& id);
  int32_t AddRefMap(int64_t emailUid, int64_t refId);
  int32_t AddRecipient(int64_t emailUid, int64_t addressId, int32_t flags);
  static void BuildMessageId(CEmail& email, CXStr& out);

  void SetDuplicateCheck(bool on) { duplicateCheck = on ? 1 : 0; }
  void SetReadOnly(bool on) { readOnly = on ? 1 : 0; }
  bool HasDatabase() { return databaseReady; }
  // The database file a search thread's own read connection opens, as the last open or
  // close of the index left it. It is read without the index lock, which the indexer holds
  // while it stores an e-mail (and cuts its words), so that no search waits for that.
  struct DatabaseFile {
    std::string path;
    // Counts the opens of the database: a reader's connection of an earlier one reads a
    // file the index may have deleted, moved or rebuilt since.
    uint64_t generation = 0;
    bool ready = false;
    // Its full-text table keeps seams between touching runs (email_words_tokenizer.h).
    bool seams = false;
  };
  DatabaseFile GetDatabaseFile() const;
  const char* GetDatabasePath() const { return databasePath.GetTextOrEmpty(); }
  const char* GetProgressPath() const { return progressPath.GetTextOrEmpty(); }
  uint64_t GetLegacyNextKey() const { return legacyNextKey; }
  uint64_t GetLegacyTotal() const { return legacyTotal; }
  CContentStore* GetContentStore() { return contentStore.get(); }
  // Sorted copies of the e-mails' dates and senders, for the totals of date and sender
  // searches (used under the index lock).
  CEmailColumnCounts& GetDateCounts() { return dateCounts; }
  CEmailColumnCounts& GetSenderCounts() { return senderCounts; }
  // Null until the first ReadAhead.
  CEmailReadAhead* GetReadAhead() { return readAhead.get(); }

  // Table and column descriptors, in the order the tables are declared.
  CSQLTable tabEmailAddress, tabRefs, tabEmail, tabEmailFT, tabRcptAddr, tabRefMap, tabCType,
      tabAttach;
  CSQLColumn addressUid, addressText, addressCount;
  CSQLColumn refUid, refText, refCount;
  CSQLColumn emailUid, emailData, emailFlags, emailDate, emailSize, emailDateEmail,
      emailMessageId, emailSender, emailFrom, emailFromName;
  CSQLColumn textSubject, textContent;
  CSQLColumn recipientEmail, recipientAddress, recipientFlags;
  CSQLColumn refMapRef, refMapEmail;
  CSQLColumn typeUid, typeText;
  CSQLColumn attachEmail, attachName, attachExtension, attachType, attachSize;

 protected:
  void FlushHook() override;
  bool CommitHook() override;
  void CommittedHook() override;
  void CloseStores() override;

 private:
  void DefineSchema();
  // The twelve statements of a new database, inside one transaction.
  bool CreateSchema();
  void UpgradeSchema();
  bool WriteProgressFile();
  void ReadProgressFile();
  void DropContentStores();
  // Copies the database's path, generation and readiness for GetDatabaseFile.
  void PublishDatabaseFile();
  // A dictionary row by its exact text, made when missing; counted when countColumn.
  int32_t LookupOrInsert(const char* table, const char* column, bool counted,
                         const char* text, int64_t& id);
  // AddEmail's work on a prepared e-mail (described here when it is not yet).
  int32_t StoreEmail(CPreparedEmail& prepared, int32_t countAsNew);
  // tabEmail and tabEmailFT; the uid, or 0 when either insert failed (then neither).
  int64_t InsertEmailRows(CEmail& email, uint64_t contentPosition, int32_t flags,
                          const char* messageId, const char* subject, const char* body);
  void AddAttachments(CEmail& email, int64_t uid);
  void AddReferences(CEmail& email, int64_t uid);
  // fresh: the e-mail's row was added just now, so it has no recipient rows yet.
  void AddRecipients(CEmail& email, int64_t uid, bool fresh);
  // A tabRcptAddr row for an address the e-mail has no row for.
  int32_t InsertRecipient(int64_t emailUid, int64_t addressId, int32_t flags);
  // The uid of an indexed e-mail with this message id, 0 when there is none.
  int64_t FindEmailByMessageId(const char* messageId);
  // Adds a stored message (compressed bytes), read back as an e-mail through a work file.
  int32_t AddStoredMessage(const char* bytes, int32_t length, const char* workPath);
  // Opens a content store of e-mails in the folder as every e-mail index does.
  static int32_t OpenContentStore(CContentStore& store, const char* folder);

  CXStr databasePath;
  CXStr progressPath;
  uint64_t legacyNextKey = 0;
  uint64_t legacyTotal = 0;
  int32_t readOnly = 0;
  std::unique_ptr<CContentStore> contentStore;
  std::unique_ptr<CLegacyDocumentStore> legacyStore;
  CEmailColumnCounts dateCounts{"lnDateEmail"};
  CEmailColumnCounts senderCounts{"uidFrom"};
  // Made by the first ReadAhead; used by the adding thread only.
  std::unique_ptr<CEmailReadAhead> readAhead;
  int32_t rawContent = 1;
  int32_t duplicateCheck = 1;
  bool databaseReady = false;
  bool wordSeams = false;  // the full-text table's words have seams (set by Open)
  uint64_t databaseGeneration = 0;
  mutable std::mutex databaseFileLock;  // guards publishedFile
  DatabaseFile publishedFile;
  mutable std::mutex figuresLock;  // guards committedFigures
  CommittedFigures committedFigures;
};

#endif  // ARCHIVEINDEX_INDEXES_EMAIL_INDEX_H
