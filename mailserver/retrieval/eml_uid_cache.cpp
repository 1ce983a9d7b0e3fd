// The UID cache of a mail account: its table, the cache file and the journal.
#include "mailserver/retrieval/eml_uid_cache.h"

#include <cstring>

#include "shared/base/files/file_delete.h"
#include "shared/base/files/file_name_sanitise.h"
#include "shared/base/files/file_queries.h"
#include "shared/base/files/whole_files.h"
#include "shared/base/tokens/token_table.h"

namespace {

constexpr int32_t kVersionLineLength = sizeof(kUidCacheVersionLine) - 1;
constexpr int32_t kVersionWordLength = kVersionLineLength - 2;  // without CR LF
constexpr char kEmptyCacheText[] = " ";

uint32_t HourOf(TimeValue now) { return static_cast<uint32_t>(now / 3600) & kUidHourMask; }

std::unique_ptr<CStr> ReadWhole(const char* path, bool* ok) {
  *ok = IsPathReadable(path);
  if (!*ok) return nullptr;
  return ReadFileToStr(path, nullptr, nullptr, "rb");
}

}  // namespace

CEmlUIDCache::CEmlUIDCache() { NewTable(false); }

CEmlUIDCache::~CEmlUIDCache() = default;

void CEmlUIDCache::NewTable(bool caseSensitive) {
  table = std::make_unique<CTokenTable>(kUidCacheBuckets);
  table->SetCaseSensitive(caseSensitive);
  table->SetCountSeparator(':');
  table->SetItemSeparator(";");
  table->SetTrimChars(" \r\n\t");
}

void CEmlUIDCache::Configure(int32_t newPersistent, int32_t newDownloadAll, int32_t newExpiry) {
  persistent = newPersistent;
  downloadAllAtStart = newDownloadAll;
  expiry = newExpiry;
}

void CEmlUIDCache::SetPaths(const char* file) {
  filePath.SetText(file != nullptr ? file : "");
  journalPath.SetText(filePath.GetTextOrEmpty());
  if (filePath.IsNotEmpty()) journalPath.Append(kUidCacheJournalSuffix);
}

void CEmlUIDCache::Reset() {
  NewTable(false);
  versionState = 0;
  loaded = false;
}

int32_t CEmlUIDCache::LoadCacheFile(CStr& text) {
  const char* file = filePath.GetTextOrEmpty();
  if (filePath.GetLength() == 0 || !FileExists(file)) return 0;
  bool ok = false;
  std::unique_ptr<CStr> content = ReadWhole(file, &ok);
  if (!ok || content == nullptr) return -1;
  text = std::move(*content);
  text.Trim();
  ParseVersion(text);
  return 0;
}

void CEmlUIDCache::DeleteFiles() {
  Reset();
  if (filePath.IsNotEmpty()) DeleteFileIfExists(filePath.GetTextOrEmpty());
  if (journalPath.IsNotEmpty()) DeleteFileIfExists(journalPath.GetTextOrEmpty());
}

void CEmlUIDCache::CleanKey(const char* key, CStr& out) {
  out.AssignCString(key);
  for (int32_t index = 0; index < out.GetLength(); ++index) {
    char& c = out.GetData()[index];
    if (c == ':' || c == ';') c = '_';
  }
}

CTokenEntry* CEmlUIDCache::Find(const char* key) {
  if (key == nullptr || table == nullptr) return nullptr;
  CStr clean;
  CleanKey(key, clean);
  return table->Find(clean.GetTextOrEmpty());
}

void CEmlUIDCache::AddUid(const char* key, TimeValue now) {
  if (key == nullptr || table == nullptr) return;
  CStr clean;
  CleanKey(key, clean);
  if (CTokenEntry* entry = table->Find(clean.GetTextOrEmpty())) {
    if ((entry->GetCount() & kUidHourMask) == 0) {
      entry->SetCount((entry->GetCount() & ~kUidHourMask) | HourOf(now));
      dirty = 1;
    }
    return;
  }
  AppendToJournal(clean, HourOf(now) | kUidStateSeen);
}

void CEmlUIDCache::AppendToJournal(const CStr& key, uint32_t value) {
  if (journalPath.GetLength() == 0) return;
  CStr item;
  // An empty journal is one a crash left between its creation and its first item: the
  // line still goes first, or the next load would read the items as the old format.
  if (versionState == 0 && GetFileSize(journalPath.GetTextOrEmpty()) == 0) {
    item.Append(kUidCacheVersionLine);
    versionState = 2;
  }
  item.AppendCStr(key);
  item.AppendChar(':');
  item.AppendInt64(value);
  item.AppendChar(';');
  // A failed append loses this one item: the message is downloaded again next time.
  WriteFileData(journalPath.GetTextOrEmpty(), item.GetLength(), item.GetData(), "ab", 1, 0);
}

void CEmlUIDCache::ForgetUid(const char* key) {
  CTokenEntry* entry = Find(key);
  if (entry == nullptr) return;
  entry->SetCount(entry->GetCount() & ~kUidStateMask);
  dirty = 1;
}

void CEmlUIDCache::ParseVersion(CStr& text) {
  const bool hasLine =
      text.GetLength() >= kVersionWordLength &&
      memcmp(text.GetData(), kUidCacheVersionLine, kVersionWordLength) == 0 &&
      (text.GetLength() == kVersionWordLength ||
       (text.GetLength() >= kVersionLineLength &&
        memcmp(text.GetData() + kVersionWordLength, "\r\n", 2) == 0));
  if (hasLine) {
    const int32_t cut = text.GetLength() >= kVersionLineLength ? kVersionLineLength : kVersionWordLength;
    text.ReplaceRange(cut, 0, 0, nullptr);
    if (versionState == 0) {
      versionState = 2;
      // Version 2 keys compare exactly; the table is loaded afresh right after.
      NewTable(true);
    }
  } else if (versionState == 0) {
    versionState = 1;
  }
}

int32_t CEmlUIDCache::Reconcile(TimeValue now, CEmlUIDList* serverList, bool expire,
                                CEmlUIDList* outList) {
  if (serverList == nullptr || table == nullptr) return 0;
  const char* file = filePath.GetTextOrEmpty();
  if (downloadAllAtStart == 0 && filePath.IsNotEmpty() && !FileExists(file)) {
    // First check of the account: what is on the server now counts as seen.
    CStr key;
    for (int32_t index = 0; index < serverList->count; ++index) {
      serverList->items[index]->MakeKey(key);
      AddUid(key.GetTextOrEmpty(), now);
    }
    serverList->Clear();
    Save();
    loaded = false;  // the file now holds what the table does not
    return 0;
  }
  CStr text;
  bool ok = false;
  int32_t result = LoadCacheFile(text);
  const char* journal = journalPath.GetTextOrEmpty();
  if (journalPath.IsNotEmpty() && FileExists(journal)) {
    std::unique_ptr<CStr> content = ReadWhole(journal, &ok);
    if (!ok || content == nullptr) {
      result = -1;
    } else {
      // An empty journal (a crash before its first item) says nothing of the version.
      if (content->GetLength() > 0) ParseVersion(*content);
      text.AppendCStr(*content);
      dirty = 1;
      // The merged items are written into the cache file by the Save below before the
      // journal goes, so they are never lost in between.
    }
  }
  text.Trim();
  if (text.IsNotEmpty()) {
    auto owned = std::make_unique<CStr>(std::move(text));
    // A key met twice (a journal merged again after a crash) stays one entry.
    table->LoadFromText(std::move(owned), true, -1, -1);
  }
  if (result == 0) loaded = true;
  CStr key;
  for (int32_t index = serverList->count - 1; index >= 0; --index) {
    CEmlUIDMsg* entry = serverList->items[index];
    entry->MakeKey(key);
    CTokenEntry* found = Find(key.GetTextOrEmpty());
    if (found == nullptr) continue;
    const uint32_t before = found->GetCount();
    const uint32_t after = (before & ~kUidStateMask) | kUidStateSeen;
    found->SetCount(after);
    if ((after & CTokenEntry::kCountMask) != (before & CTokenEntry::kCountMask)) dirty = 1;
    CEmlUIDMsg* taken = serverList->TakeAt(index);
    const TimeValue firstSeen = static_cast<TimeValue>(before & kUidHourMask) * 3600;
    if (expire && outList != nullptr && now - firstSeen > expiry) {
      outList->SetAt(-1, taken);
    } else {
      delete taken;
    }
  }
  if (serverList->current > serverList->count) serverList->current = 0;
  Save();
  return result;
}

void CEmlUIDCache::Save() {
  if (filePath.GetLength() == 0 || journalPath.GetLength() == 0 || table == nullptr) return;
  const char* journal = journalPath.GetTextOrEmpty();
  const bool journalExists = FileExists(journal);
  if (dirty == 0 && !journalExists) return;
  if (!loaded) {
    CStr text;
    if (LoadCacheFile(text) != 0) return;  // never replace a file that could not be read
    text.Trim();
    if (text.IsNotEmpty()) table->LoadFromText(std::make_unique<CStr>(std::move(text)), true, -1, -1);
    loaded = true;
  }
  int32_t kept = 0;
  for (int32_t index = 0; index < table->GetEntryCount(); ++index) {
    auto* entry = const_cast<CTokenEntry*>(table->GetEntryByIndex(index));
    if (dirty != 0 && (entry->GetCount() & kUidStateMask) != kUidStateSeen) entry->SetCount(0);
    if (entry->GetCount() != 0) ++kept;
  }
  std::unique_ptr<CStr> journalText;
  if (journalExists) {
    bool ok = false;
    journalText = ReadWhole(journal, &ok);
    if (journalText != nullptr && journalText->GetLength() >= kVersionLineLength &&
        memcmp(journalText->GetData(), kUidCacheVersionLine, kVersionLineLength) == 0) {
      journalText->ReplaceRange(kVersionLineLength, 0, 0, nullptr);
    }
  }
  CStr journalItems(journalText != nullptr ? journalText->GetTextOrEmpty() : "");
  journalItems.Trim();
  if (persistent != 0 && kept == 0 && journalItems.GetLength() == 0) {
    dirty = 0;  // an empty table never replaces the file that is there
    return;
  }
  CStr out;
  if (versionState == 0 || versionState == 2) {
    out.Append(kUidCacheVersionLine);
    versionState = 2;
  }
  if (journalItems.GetLength() > 0) {
    // The journal's items join the table, so that one merged twice (after a crash
    // between the rename and its deletion) still gives one entry per key.
    auto merged = std::make_unique<CStr>();
    table->WriteText(*merged, -1, true);
    merged->AppendCStr(journalItems);
    table->LoadFromText(std::move(merged), true, -1, -1);
  }
  table->WriteText(out, -1, true);
  if (out.GetLength() == 0) out.Append(kEmptyCacheText);
  const bool written =
      WriteFileData(filePath.GetTextOrEmpty(), out.GetLength(), out.GetData(), "wb", 1, 0) == out.GetLength();
  if (written && journalText != nullptr) DeleteFileIfExists(journal);
  dirty = 0;
}

void CEmlUIDCache::Touch() {
  if (filePath.GetLength() == 0) return;
  const char* file = filePath.GetTextOrEmpty();
  std::unique_ptr<CStr> text;
  if (FileExists(file)) {
    bool ok = false;
    text = ReadWhole(file, &ok);
    if (!ok || text == nullptr) return;
  } else {
    text = std::make_unique<CStr>();
  }
  text->Append("\r\n");
  WriteFileData(file, text->GetLength(), text->GetData(), "wb", 1, 0);
}

void BuildUidCachePath(const char* folder, const char* user, const char* server, CXStr& out) {
  CStr userName(user != nullptr ? user : "");
  CStr serverName(server != nullptr ? server : "");
  SanitiseFileName(userName, false, false);
  SanitiseFileName(serverName, false, false);
  out.SetText(folder != nullptr ? folder : "");
  out.Append(userName.GetTextOrEmpty());
  out.AppendChar('@');
  out.Append(serverName.GetTextOrEmpty());
  out.Append(".uid");
}
