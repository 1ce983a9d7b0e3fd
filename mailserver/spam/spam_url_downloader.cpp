// The downloader of links found in incoming mail: see spam_url_downloader.h.
#include "mailserver/spam/spam_url_downloader.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <thread>
#include <vector>

#include "mailserver/smtp/domain_suffix_list.h"
#include "mailserver/spam/link_fetch_guard.h"
#include "mailserver/spam/spam_link_tests.h"
#include "shared/base/ciphers/md5_hex.h"
#include "shared/base/files/atomic_file_writer.h"
#include "shared/base/files/directories.h"
#include "shared/base/files/folder_operations.h"
#include "shared/base/files/whole_files.h"
#include "shared/base/lists/pattern_list.h"
#include "shared/base/strings/url_encode.h"
#include "shared/base/time/cached_clock.h"
#include "shared/net/multiplexer/multiplexer.h"

namespace {

// Picks the links of an e-mail worth following, downloads their pages and keeps the text in memory
// and as files. SelectURLs only filters; Fetch answers from the memory map first, then from a page
// file, and otherwise queues a CSpamURLJob and answers pending. The job's hooks find the entry
// again by its key and store the outcome there, so a caller learns it by calling Fetch again, or
// FetchWait, which also polls the connections. Trim runs on each memory miss, evicting from the
// map and now and then deleting old files.
constexpr char kObjectName[] = "SPAMURLDownloader";
constexpr char kCacheFolder[] = "./temp/urldownloads/";
constexpr int32_t kExaminedLinks = 11;
// A large web service for mailing-list groups: its links carry long page names.
constexpr char kGroupsHost[] = "groups.google.com";
constexpr int64_t kCleanUpAfterBytes = 25165824;

std::string Key(const char* url) {
  std::string key = url;
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return key;
}

// Ignores case either way. Without `exact` only the first `compared` characters count, so ".htm"
// with 4 also accepts ".html"; with `exact` that number is unused.
bool HasExtension(const char* extension, const char* known, size_t compared, bool exact) {
  return exact ? strcasecmp(extension, known) == 0 : strncasecmp(extension, known, compared) == 0;
}

bool IsPageExtension(const char* extension) {
  return HasExtension(extension, ".htm", 4, false) || HasExtension(extension, ".cfm", 4, false) ||
         HasExtension(extension, ".asp", 4, false) || HasExtension(extension, ".cgi", 0, true) ||
         HasExtension(extension, ".text", 5, false) || HasExtension(extension, ".portal", 7, false) ||
         HasExtension(extension, ".txt", 0, true);
}

bool IsExempt(const char* url, const CPatternList* exemptHosts, const CDomainSuffixList& commonDomains) {
  CStr host;
  // A link whose host can't be parsed is not exempt; PassesShape still decides about it.
  if (!ParseUrlHost(url, host)) return false;
  if (exemptHosts != nullptr && const_cast<CPatternList*>(exemptHosts)->FindText(host.GetTextOrEmpty()) >= 0) {
    return true;
  }
  return commonDomains.MatchSuffix(host.GetLength(), host.GetTextOrEmpty());
}

// Whether one link passes the shape checks; on success it is cut at its '?'.
bool PassesShape(std::string& url, size_t nameLimit, size_t pathLimit) {
  // `rest` points into `url`, so `url` must stay unchanged until the erase at the end.
  const char* rest = url.c_str();
  if (strncasecmp(rest, "http://", 7) == 0) {
    rest += 7;
  } else if (strncasecmp(rest, "https://", 8) == 0) {
    rest += 8;
  }
  rest += std::strspn(rest, " \r\n\t");
  std::string copy = rest;
  // A link that starts with an escape may hide its slashes as "%2F", so they are counted in a
  // decoded copy. The later checks read the text as it came.
  if (!copy.empty() && copy[0] == '%') copy.resize(static_cast<size_t>(UrlDecodeInPlace(copy.data(), false)));
  // "a.example/x/y/z" has three separators after the scheme and is refused; "a.example/x/y" has
  // two and goes on.
  if (std::count_if(copy.begin(), copy.end(), [](char c) { return c == '/' || c == '\\'; }) > 2) return false;
  const char* slash = std::strpbrk(rest, "/\\");
  if (slash == nullptr) return false;
  const std::string after = slash + 1;
  const size_t dot = after.rfind('.');
  // The name runs from the first slash to the last dot and includes any query. With a limit of 0,
  // "host/" passes with length 0, while "host/page.html" (4) and "host/?id=1" (5) fail.
  const size_t nameLength = dot == std::string::npos ? after.size() : dot;
  if (nameLength > nameLimit) return false;
  if (dot != std::string::npos && !IsPageExtension(after.c_str() + dot)) return false;
  const size_t next = after.find_first_of("?\\/");
  // The separator itself counts: with a limit of 9, "group/x" gives 6 and passes, "directory/x"
  // gives 10 and fails.
  if (next != std::string::npos && next + 1 > pathLimit) return false;
  const size_t question = url.find('?');
  if (question != std::string::npos) url.erase(question);
  return true;
}

// Carries the entry's key rather than a pointer to the entry, so a job that ends without a
// matching entry does no harm. The casts of `owner` rely on the constructor accepting only a
// CSpamURLDownloader.
class CSpamURLJob : public CHTTPJob {
 public:
  CSpamURLJob(CSpamURLDownloader* downloader, const std::string& url, const std::string& entryKey)
      : CHTTPJob(downloader, url.c_str(), "urldownload", nullptr), key(entryKey) {}
  // An HTTP error answer (a 404 page, a server error) is no page of the link: it fails.
  void CompletedHook() override {
    auto* downloader = static_cast<CSpamURLDownloader*>(owner);
    if (request.status < 200 || request.status > 299) {
      downloader->OnDownloadFailed(key);
      return;
    }
    CStr page;
    ReadResponseFile(page);
    downloader->OnDownloaded(key, page);
  }
  void FailedHook(int32_t, int32_t, const char*) override {
    static_cast<CSpamURLDownloader*>(owner)->OnDownloadFailed(key);
  }

 private:
  std::string key;
};

}  // namespace

CSpamURLDownloader::CSpamURLDownloader() : CHTTPClient(kObjectName) {
  addressFilter = LinkFetchAddressFilter;
  // The filter gets the list's address, so endpoints added after construction count too.
  addressFilterContext = &allowedEndpoints;
  jobs.maxRetries = 0;
}

CSpamURLDownloader::~CSpamURLDownloader() = default;

void CSpamURLDownloader::SetCacheLimit(int32_t megabytes) {
  CreateDirectoryPath(kCacheFolder);
  // Widened before the shift, as 2048 megabytes would already overflow 32 bits. Nothing is evicted
  // here; the new limit applies from the next Trim.
  cacheLimit = static_cast<int64_t>(megabytes) << 20;
}

std::string CSpamURLDownloader::CacheFileName(const char* url) {
  CStr trimmed(url);
  // Blanks around a URL must not give it a second file name.
  trimmed.Trim();
  char* digest = nullptr;
  Md5Hex(trimmed.GetLength(), trimmed.GetTextOrEmpty(), &digest);
  std::string name = std::string(kCacheFolder) + (digest != nullptr ? digest : "") + ".tmp";
  std::free(digest);
  return name;
}

void CSpamURLDownloader::SelectURLs(const CSZList& urls, const CPatternList* exemptHosts,
                                    const CDomainSuffixList& commonDomains, CSZList& chosen) {
  const int32_t examined = std::min(urls.GetCount(), kExaminedLinks);
  if (examined == 0) return;
  size_t nameLimit = 0;
  size_t pathLimit = 8;
  std::vector<std::string> kept(urls.GetCount());
  std::vector<bool> keep(urls.GetCount(), true);
  for (int32_t i = 0; i < urls.GetCount(); i++) kept[i] = urls.GetAt(i) != nullptr ? urls.GetAt(i) : "";
  // Runs from the last examined link to the first, and the limits are never set back: a groups
  // link loosens them for itself and for the links before it, while those after it were already
  // judged by the strict ones.
  for (int32_t i = examined - 1; i >= 0; i--) {
    std::string& url = kept[i];
    if (url.empty()) continue;
    if (strcasestr(url.c_str(), kGroupsHost) != nullptr) {
      nameLimit = 48;
      pathLimit = 9;
    }
    if (strncasecmp(url.c_str(), "cid:", 4) == 0 || url[0] == '#' ||
        IsExempt(url.c_str(), exemptHosts, commonDomains) || !PassesShape(url, nameLimit, pathLimit)) {
      keep[i] = false;
    }
  }
  CSZList left;
  for (int32_t i = 0; i < urls.GetCount(); i++) {
    if (keep[i]) left.Add(kept[i].c_str());
  }
  // Links past the examined ones are in `left` unchecked and count here. Of 15 links, 4 are
  // unchecked, so at least 5 of the 11 examined must fail for `left` to drop below 11; otherwise
  // nothing is chosen.
  if (left.GetCount() >= examined) return;
  // Duplicates, including links made equal by the cut at '?', are merged only after the count
  // above, where each copy counted.
  left.SortUnique(true);
  for (int32_t i = 0; i < left.GetCount(); i++) chosen.Add(left.GetAt(i));
}

int32_t CSpamURLDownloader::Fetch(const char* url, CStr** content) {
  if (content != nullptr) *content = nullptr;
  if (url == nullptr || *url == 0) return kUrlFetchPending;
  const TimeValue now = GetCachedTime();
  const std::string key = Key(url);
  auto found = cache.find(key);
  if (found != cache.end()) {
    CURLDownloadEntry& entry = *found->second;
    entry.lastUse = now;
    // In an entry, 0 means the page is there and becomes kUrlFetchAvailable for the caller;
    // pending and failure codes are passed on as they are.
    if (entry.status != 0) return entry.status;
    // The pointer is good only until Trim evicts the entry, which a later Fetch of another URL can
    // cause.
    if (content != nullptr) *content = entry.content.get();
    return kUrlFetchAvailable;
  }
  // Comes before the new entry is added, so the page handed out below can't be evicted by this
  // same call.
  Trim();
  auto entry = std::make_unique<CURLDownloadEntry>();
  entry->url = key;
  entry->lastUse = now;
  std::unique_ptr<CStr> cached = ReadFileToStr(CacheFileName(url).c_str(), nullptr, nullptr, "rb");
  if (cached && cached->GetLength() > 0) {
    // A file in use is not old: the folder clean-up goes by write time.
    TouchFile(CacheFileName(url).c_str());
    if (cached->GetLength() > kPageLimit) cached = std::make_unique<CStr>(kPageLimit, cached->GetTextOrEmpty());
    entry->content = std::move(cached);
    entry->status = 0;
    // Added only once the content is set, because Size() includes its length.
    cacheSize += entry->Size();
    downloaded += entry->Size();
    if (content != nullptr) *content = entry->content.get();
    cache.emplace(key, std::move(entry));
    return kUrlFetchAvailable;
  }
  std::string target = url;
  if (strncasecmp(url, "http://", 7) != 0 && strncasecmp(url, "https://", 8) != 0) target = "http://" + target;
  auto* job = new CSpamURLJob(this, target, key);
  // Nothing is cached when queueing fails, so the next Fetch of this link tries again.
  if (QueueJob(job) != 1) return kUrlFetchNotQueued;
  cache.emplace(key, std::move(entry));
  return kUrlFetchPending;
}

int32_t CSpamURLDownloader::FetchWait(const char* url, CStr** content) {
  int32_t result;
  // Fetch answers pending for a null or empty URL without starting anything, so the loop must test
  // for these itself or it would never end.
  while ((result = Fetch(url, content)) == kUrlFetchPending && url != nullptr && *url != 0) {
    Poll(nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return result;
}

int64_t CSpamURLDownloader::ReportMemory(CStr& items) const {
  int64_t bytes = 0;
  // Counts pending and failed entries as well, while `cacheSize` grows only when a page is stored,
  // so the two figures can differ.
  for (const auto& [key, entry] : cache) bytes += entry->Size();
  items.AppendFormat("<item name=\"urldownloader\" bytes=\"%lld\" count=\"%lld\" cachesize=\"%lld\" "
                     "cachmax=\"%lld\" downloaded=\"%lld\"/>",
                     static_cast<long long>(bytes), static_cast<long long>(cache.size()),
                     static_cast<long long>(cacheSize), static_cast<long long>(cacheLimit),
                     static_cast<long long>(downloaded));
  return bytes;
}

void CSpamURLDownloader::OnDownloaded(const std::string& key, CStr& page) {
  auto found = cache.find(key);
  if (found == cache.end()) return;
  CURLDownloadEntry& entry = *found->second;
  // Cut first and trimmed after, so a page whose first 8192 bytes are blank ends up as empty.
  CStr text(std::min(page.GetLength(), kPageLimit), page.GetTextOrEmpty());
  text.Trim();
  if (text.GetLength() == 0) {
    entry.status = kUrlFetchEmpty;
    return;
  }
  entry.content = std::make_unique<CStr>(text);
  entry.status = 0;
  entry.lastUse = GetCachedTime();
  cacheSize += entry.Size();
  downloaded += entry.Size();
  // SetCacheLimit, which also creates the folder, may never have been called. If the file can't be
  // written, the page is still served from memory.
  CreateDirectoryPath(kCacheFolder);
  CAtomicFileWriter writer;
  if (writer.Begin(CacheFileName(entry.url.c_str()).c_str(), 0600)) {
    writer.Write(text.GetTextOrEmpty(), static_cast<size_t>(text.GetLength()));
    writer.Commit();
  }
}

void CSpamURLDownloader::OnDownloadFailed(const std::string& key) {
  auto found = cache.find(key);
  // The failed entry stays in the map and answers later calls without a new download until Trim
  // drops it.
  if (found != cache.end()) found->second->status = kUrlFetchFailed;
}

void CSpamURLDownloader::Trim() {
  const TimeValue now = GetCachedTime();
  while (cacheSize > cacheLimit) {
    TimeValue oldest = now;
    for (const auto& [key, entry] : cache) oldest = std::min(oldest, entry->lastUse);
    // Each pass evicts from the older half of the time span: with the oldest use at 600 and now at
    // 1000, entries last used up to 800 may go. Within that half the order is the map's, not by
    // age.
    const TimeValue middle = oldest + (now - oldest) / 2;
    bool removed = false;
    for (auto it = cache.begin(); it != cache.end();) {
      // Pending entries stay, because their job still has to report to them.
      if (it->second->status != kUrlFetchPending && it->second->lastUse <= middle && cacheSize > cacheLimit) {
        cacheSize -= it->second->Size();
        it = cache.erase(it);
        removed = true;
      } else {
        ++it;
      }
    }
    // A pending entry can be the oldest and leave no other entry in the older half. Without this
    // exit the loop would then spin forever.
    if (!removed) break;
  }
  // Pages read back from files count towards this total too, as Fetch adds them to `downloaded`.
  if (downloaded > kCleanUpAfterBytes) {
    DeleteFolderEntriesOlderThan(kCacheFolder, expiry);
    downloaded = 0;
  }
}

namespace {

// A mix of empty, fragment, unreachable and public links for the diagnostic: what the
// downloader answers for each shows its resolver, its address check and its cache at work.
constexpr const char* kDiagnosticUrls[] = {
    "",
    "#test",
    "http://www.example.com/",
    "http://www.example.com/?1",
    "http://www.example.net/?2",
    "http://www.example.org/?3",
    "https://www.debian.org/",
    "http://www.debian.org/index.html",
    "https://www.wikipedia.org/",
    "http://www.gnu.org/",
    "https://www.kernel.org/",
    "http://127.0.0.1/",
    "http://links.invalid/?4",
    "http://spam-offers.invalid/?5",
};

void AppendAnswer(const char* url, int32_t answer, const CStr* content, CStr& report) {
  report.AppendFormat("%s %ld %ld\n", *url != 0 ? url : "(empty)", static_cast<long>(answer),
                      static_cast<long>(answer == kUrlFetchAvailable && content != nullptr ? content->GetLength() : 0));
}

}  // namespace

int32_t TestSpamUrlDownload(const CSZList& urls, CStr& report) {
  CSZList list;
  for (int32_t i = 0; i < urls.GetCount(); i++) list.Add(urls.GetAt(i));
  if (list.GetCount() == 0) {
    for (const char* url : kDiagnosticUrls) list.Add(url);
  }
  // Starts with an empty memory cache but shares the page folder, so an answer may come from a
  // file of an earlier run.
  auto downloader = std::make_unique<CSpamURLDownloader>();
  downloader->jobs.maxRetries = 1;
  downloader->jobs.retryDelay = 0;
  int32_t available = 0;
  // Every URL is first only asked for, so the downloads run side by side; then each is
  // waited for in turn.
  for (int32_t i = 0; i < list.GetCount(); i++) downloader->Fetch(list.GetAt(i), nullptr);
  for (int32_t i = 0; i < list.GetCount(); i++) {
    CStr* content = nullptr;
    // Polling for one URL moves the other downloads along too, so later waits are often short. The
    // page is reported at once, before another Fetch could evict it.
    const int32_t answer = downloader->FetchWait(list.GetAt(i), &content);
    available += answer == kUrlFetchAvailable;
    AppendAnswer(list.GetAt(i), answer, content, report);
  }
  report.AppendFormat("%ld of %ld available\n", static_cast<long>(available), static_cast<long>(list.GetCount()));
  return available;
}
