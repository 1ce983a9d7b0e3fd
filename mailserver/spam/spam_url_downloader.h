// CSpamURLDownloader: what the spam blocker's readiness check asks of the downloader of
// links found in mail: which links to fetch, and whether a link's content is there yet.
// The downloader itself is a later part of the spam filter; until it exists the blocker
// has none and the readiness check skips downloads.
//
// Interface:
//   SelectURLs(urls, exemptHosts, commonDomains, &chosen)  the links worth fetching;
//   Fetch(url) -> kUrlFetchPending (-1) while downloading, kUrlFetchAvailable (1) when
//     the content is there, anything else when the download failed.
#ifndef MAILSERVER_SPAM_SPAM_URL_DOWNLOADER_H
#define MAILSERVER_SPAM_SPAM_URL_DOWNLOADER_H

#include <cstdint>

class CDomainSuffixList;
class CPatternList;
class CSZList;

inline constexpr int32_t kUrlFetchPending = -1;
inline constexpr int32_t kUrlFetchAvailable = 1;

class CSpamURLDownloader {
 public:
  virtual ~CSpamURLDownloader() = default;
  virtual void SelectURLs(const CSZList& urls, const CPatternList* exemptHosts,
                          const CDomainSuffixList& commonDomains, CSZList& chosen) = 0;
  virtual int32_t Fetch(const char* url) = 0;
};

#endif  // MAILSERVER_SPAM_SPAM_URL_DOWNLOADER_H
