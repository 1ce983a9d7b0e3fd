// The pattern agent's files: the agent file (load and save) and the counting of training
// folders with their count caches.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "mailserver/spam/pattern_agent.h"
#include "mailserver/spam/stored_formats.h"
#include "shared/base/ciphers/encrypted_file.h"
#include "shared/base/ciphers/xor_cipher.h"
#include "shared/base/compression/compressed_str.h"
#include "shared/base/files/directory_scan.h"
#include "shared/base/files/file_delete.h"
#include "shared/base/files/file_queries.h"
#include "shared/base/files/whole_files.h"
#include "shared/base/strings/escapes.h"
#include "shared/base/threads/thread.h"
#include "shared/base/time/cached_clock.h"
#include "shared/base/tokens/token_table.h"
#include "shared/email/message/email.h"
#include "shared/storage/objects/folder_object_queue.h"
#include "shared/storage/objects/qzml_buffer_object.h"
#include "shared/storage/xml/xml_document.h"
#include "shared/storage/xml/xml_node.h"

namespace {

void AppendEscapedText(CStr& out, const CStr& text) {
  out.AppendEscaped(text.GetLength(), text.GetTextOrEmpty(), kXmlEscape);
}

// The file's content with the container and the compression taken off; null when the
// file cannot be read or its container or compressed form is damaged.
std::unique_ptr<CStr> ReadAgentText(const char* path) {
  std::unique_ptr<CStr> stored;
  if (ProbeEncryptedFileKind(path) == 0) {
    stored = ReadFileToStr(path, nullptr, nullptr, "rb");
  } else {
    stored = CEncryptedFile(path, std::make_unique<CXorCipher>()).Read();
  }
  if (stored == nullptr || stored->GetLength() == 0) return nullptr;
  CCompressedStr text;
  text.TakeBuffer(*stored);
  if (text.IsCompressed() && text.Decompress() != kCompressOk) return nullptr;
  auto result = std::make_unique<CStr>();
  result->TakeBuffer(text);
  return result;
}

// The element's text without the line breaks written around it.
std::unique_ptr<CStr> ElementText(CXMLNode* node) {
  auto text = std::make_unique<CStr>(*static_cast<CStr*>(node));
  text->Trim();
  return text;
}

void AssignAttribute(CStr& out, CXMLNode* node, const char* attribute) {
  const char* value = node->GetAttribute(attribute);
  out.AssignCString(value != nullptr ? value : "");
}

void WriteCache(const char* folder, const char* file, CTokenTable& table) {
  CStr path(folder);
  if (path.LastChar() != '/' && path.LastChar() != '\\') path.AppendChar('/');
  path.Append(file);
  CStr text;
  table.WriteText(text, -1, true);
  // WriteFileData replaces the file in one step; an empty table leaves an empty cache.
  if (text.GetLength() > 0) {
    WriteFileData(path.GetTextOrEmpty(), text.GetLength(), text.GetTextOrEmpty(), "wb", 1, 0);
  } else {
    WriteFileData(path.GetTextOrEmpty(), 1, "\n", "wb", 1, 0);
  }
}

bool StopRequestedOf(CThread* thread) { return thread != nullptr && thread->IsStopRequested() != 0; }

// Reads a cache into the table, which is emptied first in any case.
void ReadCache(const char* path, CTokenTable& table) {
  table.Clear();
  auto text = ReadFileToStr(path, nullptr, nullptr, "rb");
  if (text == nullptr || text->GetLength() == 0) return;
  text->Trim();
  table.LoadFromText(std::move(text), false, -1, -1);
}

}  // namespace

// --- Agent file -----------------------------------------------------------------------------

int32_t CPatternAgent::LoadFile(bool loadWordCounts, bool loadWeights) {
  const char* path = filePath.GetTextOrEmpty();
  if (!FileExists(path)) return 0;
  const TimeValue fileTime = GetFileModifiedTime(path);
  if (fileTime <= lastLoadTime) return 0;
  std::unique_ptr<CStr> text = ReadAgentText(path);
  if (text == nullptr) return 0;
  CXMLDocument document;
  document.encoding = kXmlEncodingLatin1;
  document.Parse(text->GetLength(), text->GetTextOrEmpty());
  CXMLNode* root = document.root.get();
  if (root == nullptr) return 0;
  int32_t result = 0;
  if (CXMLNode* node = root->FindChild("name")) name.Assign(*node);
  if (CXMLNode* node = root->FindChild("uid")) uid.Assign(*node);
  if (CXMLNode* node = root->FindChild("test")) AssignAttribute(testFolder, node, "dir");
  if (CXMLNode* training = root->FindChild("training")) {
    AssignAttribute(trainingFolder, training, "dir");
    if (CXMLNode* node = training->FindChild("documents")) documents = std::atoi(node->GetTextOrEmpty());
    if (loadWeights) {
      if (CXMLNode* node = training->FindChild("weights")) {
        weights = std::make_unique<CTokenTable>(kAgentLoadedWeightBuckets);
        weights->SetMinimumLength(minimumTokenLength);
        weights->SetMaximumLength(maximumTokenLength);
        weights->LoadFromText(ElementText(node), false, bandLow, bandHigh);
        result = 1;
      }
    }
    if (loadWordCounts || weights == nullptr) {
      if (CXMLNode* node = training->FindChild("wordcounts")) {
        wordCountText = ElementText(node);
        wordCounts.reset();
        result = 1;
      }
    }
  }
  modified = false;
  // The file's own time counts too: the cached clock may lag behind the file system's.
  lastLoadTime = std::max(GetCachedTime(), fileTime);
  return result;
}

void CPatternAgent::BuildFileText(CStr& out) {
  out.Append("<qzvml>\r\n<type>agent</type>\r\n<name>");
  AppendEscapedText(out, name);
  out.Append("</name>\r\n<type>agent</type>\r\n<uid>");
  AppendEscapedText(out, uid);
  // The folders are escaped like every other value: a training sub-folder is named by
  // whoever fills the training tree, and a quote or "&" in it must not make the agent
  // file unreadable.
  out.Append("</uid>\r\n<test dir=\"");
  AppendEscapedText(out, testFolder);
  out.Append("\"/><training dir=\"");
  AppendEscapedText(out, trainingFolder);
  out.Append("\"><documents>");
  out.AppendLong(documents);
  out.Append("</documents>\r\n");
  CStr counts;
  if (wordCounts != nullptr) {
    wordCounts->WriteText(counts, minimumSavedCount, true);
    out.Append("<wordcounts>");
    AppendEscapedText(out, counts);
    out.Append("\r\n</wordcounts>\r\n");
  }
  if (weights != nullptr) {
    counts.Empty();
    weights->WriteText(counts, -1, true);
    out.Append("<weights>");
    AppendEscapedText(out, counts);
    out.Append("\r\n</weights>\r\n");
  }
  out.Append("</training>\r\n</qzvml>\r\n");
}

bool CPatternAgent::SaveFile(bool force) {
  if (!modified && !force) return true;
  if (wordCounts == nullptr && weights == nullptr) return true;
  CCompressedStr text;
  BuildFileText(text);
  lastLoadTime = GetCachedTime();
  if (text.Compress(kPatternAgentCompressKind) != kCompressOk) return false;
  CEncryptedFile file(filePath.GetTextOrEmpty(), std::make_unique<CXorCipher>());
  if (file.Write(text, "wb") <= 0) return false;
  lastLoadTime = std::max(lastLoadTime, GetFileModifiedTime(filePath.GetTextOrEmpty()));
  modified = false;
  return true;
}

// --- Counting training folders ----------------------------------------------------------------

void CPatternAgent::CountRecord(CStoredObject* record, TimeValue cacheTime, CTokenTable* folderA,
                                CTokenTable* folderB) {
  if (record->GetFileTime() <= cutOffTime) {
    passedOverByAge++;
    return;
  }
  const bool fresh = record->GetFileTime() > cacheTime;
  if (auto* email = dynamic_cast<CEmail*>(record)) {
    // -1 stands for a message without a (readable) Date line: it counts like a date of 0.
    const int64_t date = email->GetDate(false);
    if (date > 0 && date <= cutOffTime) {
      passedOverByAge++;
      return;
    }
    documents++;
    if (!fresh) return;
    auto textTokens = MakeCountTable(kAgentCountBuckets);
    AddEmailTokens(email, textTokens.get(), folderB);
    folderA->MergeFrom(*textTokens);
  } else if (auto* text = dynamic_cast<CQzmlBufferObject*>(record)) {
    documents++;
    if (!fresh || text->GetPayload() == nullptr) return;
    AddTextTokens(text->GetPayload()->GetTextOrEmpty(), text->GetPayload()->GetLength(), folderB);
  }
}

void CPatternAgent::CountFolder(const char* folder, CTokenTable* countsA, CTokenTable* countsB,
                                bool deleteAfter, int32_t pauseMs, CThread* thread) {
  if (folder == nullptr || *folder == 0) return;
  if (folderCountsA == nullptr) folderCountsA = MakeCountTable(kAgentCountBuckets);
  if (folderCountsB == nullptr) folderCountsB = MakeCountTable(kAgentCountBuckets);
  CStr textCache(folder);
  if (textCache.LastChar() != '/' && textCache.LastChar() != '\\') textCache.AppendChar('/');
  CStr countCache(textCache);
  textCache.Append(kFolderCacheTextCounts);
  countCache.Append(kFolderCacheCounts);
  // A folder whose records are deleted once counted keeps no caches: they would hold
  // only counts already taken (merged again on every pass), and their time would pass
  // over the tokens of records that arrived during a pass or were left by a stop.
  const bool cached = !deleteAfter;
  if (!cached) {
    DeleteFileIfExists(textCache.GetTextOrEmpty());
    DeleteFileIfExists(countCache.GetTextOrEmpty());
  }
  const TimeValue cacheTime = cached && FileExists(textCache.GetTextOrEmpty())
                                  ? GetFileModifiedTime(textCache.GetTextOrEmpty())
                                  : 0;
  // Both scratch tables start from this folder's caches alone: counts of the folder
  // counted before must not be written into this one's caches and merged a second time.
  ReadCache(textCache.GetTextOrEmpty(), *folderCountsA);
  ReadCache(countCache.GetTextOrEmpty(), *folderCountsB);

  CFolderObjectQueue queue(GetName(), folder, 0);
  for (std::unique_ptr<CStoredObject> record = queue.GetFirst(1); record != nullptr;
       record = queue.GetNext(1)) {
    if (StopRequestedOf(thread)) break;
    CountRecord(record.get(), cacheTime, folderCountsA.get(), folderCountsB.get());
    if (deleteAfter) queue.Delete(record.get());
    if (thread != nullptr && pauseMs > 0) thread->SleepUnlessStopped(pauseMs);
  }
  if (cached) {
    WriteCache(folder, kFolderCacheTextCounts, *folderCountsA);
    WriteCache(folder, kFolderCacheCounts, *folderCountsB);
  }
  if (countsA != nullptr) countsA->MergeFrom(*folderCountsA);
  if (countsB != nullptr) countsB->MergeFrom(*folderCountsB);
}

void CPatternAgent::CountFolderTree(const char* folder) {
  CDirectoryScan scan(folder);
  scan.SetFlags(kScanFolders);
  for (CFileSystemItem* entry = scan.First(); entry != nullptr; entry = scan.Next()) {
    CStr path(entry->GetPathOrEmpty());
    scan.RecycleEntry(&entry);
    CountFolderTree(path.GetTextOrEmpty());
  }
  scan.Close();
  CountFolder(folder, wordCounts.get(), wordCounts.get(), false, 0, nullptr);
}

int32_t CPatternAgent::BuildFromTrainingFolder(bool force) {
  const char* folder = trainingFolder.GetTextOrEmpty();
  if (!force && (wordCountText != nullptr || wordCounts != nullptr)) return documents;
  if (!IsDirectoryPath(folder)) return documents;
  wordCountText.reset();
  wordCounts = MakeCountTable(kAgentCountBuckets);
  CountFolderTree(folder);
  modified = true;
  return documents;
}

void CPatternAgent::KeepSavedWordCounts() {
  if (wordCounts == nullptr) return;
  auto text = std::make_unique<CStr>();
  wordCounts->WriteText(*text, minimumSavedCount, true);
  wordCounts = MakeCountTable(kAgentCountBuckets);
  wordCounts->LoadFromText(std::move(text), false, -1, -1);
}

void CPatternAgent::AddFolder(const char* folder, int32_t pauseMs, CThread* thread) {
  if (folder == nullptr || *folder == 0) return;
  EnsureWordCounts(-1, -1);
  if (wordCounts == nullptr) wordCounts = MakeCountTable(kAgentCountBuckets);
  CountFolder(folder, wordCounts.get(), wordCounts.get(), true, pauseMs, thread);
  weights.reset();
  modified = true;
}
