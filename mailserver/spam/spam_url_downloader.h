// CSpamURLDownloader: fetches the pages that links in incoming mail point to, so that the
// spam check can test the text behind a link. An asynchronous HTTP client driven by the
// main loop, with a memory cache of pages keyed by URL (any case) and a folder of cached
// page files, "./temp/urldownloads/", named by a hex digest of the URL.
//
// Interface:
//   SetCacheLimit(megabytes); SetExpiry(seconds); allowedEndpoints ("a.b.c.d:port" texts
//     an administrator lets downloads reach besides the public Internet);
//   SelectURLs(urls, exemptHosts, commonDomains, &chosen): the links of one e-mail
//     worth downloading (none when nearly every examined link qualifies);
//   Fetch(url[, &content]) -> kUrlFetchPending (-1: empty URL, download started or still
//     running), kUrlFetchAvailable (1: content set, owned by the cache), -8 not queued,
//     -3 failed, -9 empty page;
//   FetchWait(url, &content): Fetch, with rounds of the downloader's own connections
//     while it answers -1;
//   ReportMemory(items) -> bytes: an "item" element with the cache's figures;
//   TestSpamUrlDownload(urls, report): the "-testspamurldownload" diagnostic, a line per
//     URL (a fixed mix of reachable, unreachable and empty ones when urls is empty).
//
// Cache: entries are trimmed, oldest first, while the cache is above its limit; after
// every 24 MB added, cached files older than the expiry are deleted from the folder.
//
// Security: the links come from spammers. Every connect is checked on its resolved
// address (redirects included): only public unicast addresses on ports 80 and 443 are
// reached (link_fetch_guard.h); https stays TLS with the peer verified; no credentials
// or cookies are sent. Pages are data for the spam tests only, cut to 8192 bytes.
//
// Main-loop thread only.
#ifndef MAILSERVER_SPAM_SPAM_URL_DOWNLOADER_H
#define MAILSERVER_SPAM_SPAM_URL_DOWNLOADER_H

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/str.h"
#include "shared/base/time/time_value.h"
#include "shared/web/client/http_client.h"

class CDomainSuffixList;
class CPatternList;

inline constexpr int32_t kUrlFetchPending = -1;
inline constexpr int32_t kUrlFetchAvailable = 1;
inline constexpr int32_t kUrlFetchNotQueued = -8;
inline constexpr int32_t kUrlFetchFailed = -3;
inline constexpr int32_t kUrlFetchEmpty = -9;

struct CURLDownloadEntry {
  std::string url;
  std::unique_ptr<CStr> content;
  int32_t status = kUrlFetchPending;
  TimeValue lastUse = 0;
  int64_t Size() const { return static_cast<int64_t>(url.size()) + (content ? content->GetLength() : 0) + 24; }
};

class CSpamURLDownloader : public CHTTPClient {
 public:
  static constexpr int64_t kDefaultCacheLimit = 25165824;
  static constexpr int32_t kPageLimit = 8192;
  static constexpr TimeValue kDefaultExpiry = 604800;

  CSpamURLDownloader();
  ~CSpamURLDownloader() override;

  void SetCacheLimit(int32_t megabytes);
  void SetExpiry(TimeValue seconds) { expiry = seconds; }
  virtual void SelectURLs(const CSZList& urls, const CPatternList* exemptHosts, const CDomainSuffixList& commonDomains,
                          CSZList& chosen);
  virtual int32_t Fetch(const char* url) { return Fetch(url, nullptr); }
  int32_t Fetch(const char* url, CStr** content);
  int32_t FetchWait(const char* url, CStr** content);
  int64_t ReportMemory(CStr& items) const;

  // Job ends, from the download jobs.
  void OnDownloaded(const std::string& key, CStr& page);
  void OnDownloadFailed(const std::string& key);

  static std::string CacheFileName(const char* url);

  CSZList allowedEndpoints;
  int64_t GetCacheSize() const { return cacheSize; }

 private:
  void Trim();

  std::unordered_map<std::string, std::unique_ptr<CURLDownloadEntry>> cache;
  int64_t cacheSize = 0;
  int64_t cacheLimit = kDefaultCacheLimit;
  int64_t downloaded = 0;
  TimeValue expiry = kDefaultExpiry;
};

int32_t TestSpamUrlDownload(const CSZList& urls, CStr& report);

#endif  // MAILSERVER_SPAM_SPAM_URL_DOWNLOADER_H
