// CEmlUIDCache: the UIDs of a mail account's messages that the system has already seen
// on the server, each with the hour it was first seen. At every check the server's UID
// list is reconciled against it: known UIDs leave the list (no download) and, with
// expiry on, those older than the expiry are handed back for deletion on the server.
//
// Interface: Configure(persistent, downloadAllAtStart, expirySeconds); SetPaths(file)
// (the journal is the file path + ".new"); Reset, DeleteFiles, Find(key), AddUid(key,
// now), ForgetUid(key), Reconcile(now, serverList, expire, outList) -> 0 or -1, Save,
// Touch, ParseVersion(text). BuildUidCachePath(folder, user, server, out) names an
// account's file.
//
// Value word of a key (decimal in the files): bits 0-23 the hour first seen (seconds /
// 3600), bits 24-27 the state (2: seen, anything else: to be forgotten), bit 30 changed
// since written (never written). Keys are the folder name (empty for the INBOX) and the
// UID, with ':' and ';' replaced by '_'.
//
// Files: the cache file is "pop3uidfileversion=2" CR LF, then "key:value;" items (an
// empty cache is a single blank); an old file without the version line is read as items
// and compares keys ignoring case. The journal (".new") holds the same version line and
// one item appended per newly seen UID; it is merged into the cache file at the next
// load or save and then deleted.
//
// Durability: the cache file is replaced whole through a temporary file and a rename,
// so a crash leaves the old or the new file, never an empty or half-written one; the
// journal is deleted only after the new cache file is in place, and merging it twice
// keeps one entry per key. A journal item that a crash cut short is at worst one UID
// downloaded again.
//
// Security: BuildUidCachePath makes the user and the server plain file names, so an
// account's settings (edited by users on the web) cannot move the file out of its
// folder.
#ifndef MAILSERVER_RETRIEVAL_EML_UID_CACHE_H
#define MAILSERVER_RETRIEVAL_EML_UID_CACHE_H

#include <cstdint>
#include <memory>

#include "mailserver/retrieval/eml_uid_list.h"
#include "shared/base/strings/str.h"
#include "shared/base/strings/xstr.h"
#include "shared/base/time/time_value.h"

class CTokenTable;
struct CTokenEntry;

inline constexpr const char kUidCacheVersionLine[] = "pop3uidfileversion=2\r\n";
inline constexpr const char kUidCacheJournalSuffix[] = ".new";
inline constexpr int32_t kUidCacheBuckets = 10000;
inline constexpr uint32_t kUidHourMask = 0x00FFFFFF;
inline constexpr uint32_t kUidStateMask = 0x0F000000;
inline constexpr uint32_t kUidStateSeen = 0x02000000;

class CEmlUIDCache {
 public:
  CEmlUIDCache();
  virtual ~CEmlUIDCache();
  CEmlUIDCache(const CEmlUIDCache&) = delete;
  CEmlUIDCache& operator=(const CEmlUIDCache&) = delete;

  void Configure(int32_t persistent, int32_t downloadAllAtStart, int32_t expirySeconds);
  // The cache file; the journal is the same path with ".new" appended.
  void SetPaths(const char* file);
  void Reset();
  void DeleteFiles();
  CTokenEntry* Find(const char* key);
  void AddUid(const char* key, TimeValue now);
  void ForgetUid(const char* key);
  int32_t Reconcile(TimeValue now, CEmlUIDList* serverList, bool expire, CEmlUIDList* outList);
  void Save();
  void Touch();
  // Reads the version line at the head of text (cut off when present).
  void ParseVersion(CStr& text);

  int32_t GetVersionState() const { return versionState; }
  int32_t IsDirty() const { return dirty; }
  const CXStr& GetFilePath() const { return filePath; }
  const CXStr& GetJournalPath() const { return journalPath; }

 private:
  static void CleanKey(const char* key, CStr& out);
  void NewTable(bool caseSensitive);
  // Appends "key:value;" to the journal (the version line first for a new journal).
  void AppendToJournal(const CStr& key, uint32_t value);
  // Reads the cache file into the table (-1 when it exists but cannot be read).
  int32_t LoadCacheFile(CStr& text);

  std::unique_ptr<CTokenTable> table;
  int32_t versionState = 0;  // 0 unknown, 1 old format, 2 version 2
  int32_t dirty = 0;
  // The table holds what the cache file holds; a save of a table that was never loaded
  // would drop the file's entries.
  bool loaded = false;
  CXStr filePath;
  CXStr journalPath;
  int32_t persistent = 0;
  int32_t downloadAllAtStart = 0;
  int32_t expiry = 0;
};

// folder + user + "@" + server + ".uid", the user and the server made plain file names
// (':', '\' and '/' among the replaced characters; never "." or "..").
void BuildUidCachePath(const char* folder, const char* user, const char* server, CXStr& out);

#endif  // MAILSERVER_RETRIEVAL_EML_UID_CACHE_H
