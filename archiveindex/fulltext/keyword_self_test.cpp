// The keyword index's timing self-test.
#include "archiveindex/fulltext/keyword_self_test.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "archiveindex/fulltext/keyword_store.h"
#include "shared/base/files/directories.h"
#include "shared/email/message/email.h"
#include "shared/email/message/queued_email.h"
#include "shared/platform/file_system.h"
#include "shared/storage/objects/folder_object_queue.h"

namespace {

// Measures how fast e-mails are indexed, then runs the sample queries against the store it has
// just filled. Each e-mail goes from the folder queue through text decoding into the store under a
// running number, and that number is what the query hits report back. Commits happen along the way
// and once more before the first query. Rates and hits go to a log that may have failed to open,
// so each write to it is guarded.
constexpr uint64_t kSelfTestCapacity = 16000000000ULL;
constexpr uint32_t kSelfTestBlockSize = 7;
constexpr uint32_t kSelfTestCacheEntries = 12000;
constexpr uint32_t kSelfTestCacheBytes = 134217728;
constexpr int32_t kSelfTestTextBytes = 64000;
constexpr int32_t kBodyTextKinds = 3;
constexpr int32_t kBodyTextEncodings = 15;
constexpr int64_t kCommitEvery = 1000;
constexpr int64_t kLogEvery = 100;

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void Commit(CKeywordStore& store) {
  store.Flush();
  store.AdaptCache();
}

}  // namespace

int64_t KeywordIndexSelfTest(const char* dir, const char* emailFolder) {
  FsScopedStream log(FsOpenStream(kKeywordSelfTestLog, "ab+"));
  std::string folder = dir != nullptr ? dir : "";
  // An empty folder gets no slash, as "/keywordindex" would point at the root instead of the
  // current folder.
  if (!folder.empty() && folder.back() != '/') folder += '/';
  folder += kKeywordSelfTestFolder;
  CreateDirectoryPath(folder.c_str());
  CKeywordStore store(kFullTextCapitalisationFlag);
  store.SetFoldHighBytes(true);
  // The capacity needs more than 32 bits and is passed in halves: 16,000,000,000 is 3 x 2^32 +
  // 3,115,098,112, so high is 3 and low is 3,115,098,112.
  store.OpenWithPostings(folder.c_str(), "text", kSelfTestBlockSize, static_cast<uint32_t>(kSelfTestCapacity),
                         static_cast<uint32_t>(kSelfTestCapacity >> 32), kSelfTestCacheEntries, kSelfTestCacheBytes);
  if (!store.IsOpen()) {
    if (log) std::fprintf(log.get(), "Cannot open the keyword store in %s\n", folder.c_str());
    return -1;
  }

  RegisterEmailObjectType();  // the queue loads its files as e-mails
  CFolderObjectQueue queue(kKeywordSelfTestPrefix, emailFolder, 0);
  const auto started = std::chrono::steady_clock::now();
  int64_t added = 0;
  int64_t bytes = 0;
  for (std::unique_ptr<CStoredObject> object = queue.GetFirst(1); object; object = queue.GetNext(1)) {
    auto* email = dynamic_cast<CEmail*>(object.get());
    // Skipped objects, here and below for e-mails without text, use up no number, so the numbers
    // stay consecutive and the last one is also the return value.
    if (email == nullptr) continue;
    std::unique_ptr<CStr> text = email->GetDecodedText(kBodyTextKinds, kBodyTextEncodings, 0, kSelfTestTextBytes, true);
    if (!text) continue;
    // The length has to be read before the text is moved into AddHtmlText.
    bytes += text->GetLength();
    // Raised before use, so the first e-mail is number 1; a store with postings refuses posting 0.
    added++;
    store.AddHtmlText(std::move(*text), static_cast<uint32_t>(added), 0);
    if (added % kCommitEvery == 0 || store.NeedsFlush()) Commit(store);
    if (added % kLogEvery == 0 && log) {
      const double seconds = SecondsSince(started);
      // Until time has measurably passed the plain totals are printed, which avoids a division by
      // zero. 300 e-mails in 2 seconds print as 150.
      std::fprintf(log.get(), "Added email %ld: %ld emails/second (%ld kbytes/second\n", static_cast<long>(added),
                   static_cast<long>(seconds > 0 ? added / seconds : added),
                   static_cast<long>(seconds > 0 ? bytes / 1024 / seconds : bytes / 1024));
      std::fflush(log.get());
    }
  }
  Commit(store);

  for (const char* query : kKeywordSelfTestQueries) {
    // Created per query and destroyed before the store, which owns what the cursors read. The
    // batch is declared after it and so goes first, as it points to these hits.
    CKeywordHits hits(kAllWordsRequired);
    const int32_t found = store.LookupQuery(kAllWordsRequired, query, &hits, 0);
    CResultBatch batch(&hits, kSortByScore, nullptr, 0, kKeywordSelfTestHits, 0);
    // When the lookup fails, the batch stays empty and the query is logged with 0 hits.
    if (found == 0) hits.Evaluate(0, kKeywordSelfTestHits, nullptr, batch, true);
    batch.Finish();
    if (!log) continue;
    std::fprintf(log.get(), "Query \"%s\": %d hits\n", query, static_cast<int>(batch.GetHeldCount()));
    for (int32_t i = 0; i < kKeywordSelfTestHits && batch.GetItem(i) != nullptr; i++) {
      std::fprintf(log.get(), "  email %lu score %d\n", static_cast<unsigned long>(batch.GetItem(i)->recordLow),
                   static_cast<int>(batch.GetItem(i)->score));
    }
  }
  if (log) std::fflush(log.get());
  return added;
}
