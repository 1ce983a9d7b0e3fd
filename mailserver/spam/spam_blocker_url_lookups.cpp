// The spam blocker's readiness check: the DNS look-ups and downloads of an e-mail's links
// are started on the first visit and polled on later ones, and the e-mail is held back
// until they are done or 300 seconds have passed.
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "mailserver/app/process_domain_list.h"
#include "mailserver/smtp/dnsbl_checker.h"
#include "mailserver/spam/spam_blocker.h"
#include "mailserver/spam/spam_url_downloader.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/time/cached_clock.h"
#include "shared/email/html/html_document.h"
#include "shared/email/message/email.h"
#include "shared/net/host/host_info.h"
#include "shared/platform/net_socket.h"

namespace {

constexpr char kHostsProperty[] = "URLHosts";
constexpr char kLookupsProperty[] = "URLLookups";
constexpr char kUrlsProperty[] = "URLs";
constexpr char kDownloadsProperty[] = "URLDownloads";
constexpr char kLookupStartProperty[] = "URLLookupStart";
// The port a checker is asked with for link hosts.
constexpr int32_t kLinkHostPort = 80;

bool IsSet(const char* value) { return value != nullptr && *value != 0; }

std::unique_ptr<CSZList> SplitCommas(const char* text) {
  auto list = std::make_unique<CSZList>();
  if (!IsSet(text)) return list;
  const char* start = text;
  for (;;) {
    const char* end = std::strchr(start, ',');
    const size_t length = end != nullptr ? static_cast<size_t>(end - start) : std::strlen(start);
    list->Add(CStr(static_cast<int32_t>(length), start).GetTextOrEmpty());
    if (end == nullptr) break;
    start = end + 1;
  }
  return list;
}

void SetJoined(CEmail* email, const char* property, CSZList& list) {
  CStr joined;
  list.Join(joined, ",", false, false);
  email->SetProperty(property, joined.GetTextOrEmpty());
  email->SetModified(1);
}

bool HostLookupRunning(const char* host) {
  CHostInfo* hostInfo = GetProcessHostInfo();
  if (hostInfo == nullptr) return false;
  SocketAddress address{};
  return hostInfo->GetHostByName(host, 0, &address, 0) == kHostLookupPending;
}

// The end of a link that starts at text: the first blank, quote, angle bracket or
// control byte.
const char* LinkEnd(const char* text) {
  const char* end = text;
  while (*end != 0 && static_cast<unsigned char>(*end) > ' ' && std::strchr("\"'<>", *end) == nullptr) end++;
  return end;
}

// Appends the host names in a link (its own and those of links embedded in it), in the
// order they appear.
void AppendLinkHosts(const char* link, CSZList& hosts) {
  for (const char* scheme = std::strstr(link, "://"); scheme != nullptr; scheme = std::strstr(scheme + 3, "://")) {
    const char* host = scheme + 3;
    const size_t length = std::strcspn(host, "/?#:&=");
    hosts.Add(CStr(static_cast<int32_t>(length), host).GetTextOrEmpty());
  }
}

// The links of a body text: every value of an href= or src= attribute in HTML, and every
// text beginning with "http://" or "https://".
void CollectLinks(const char* text, bool html, CSZList& links) {
  for (const char* p = text; *p != 0; p++) {
    const char* start = nullptr;
    if (html && (strncasecmp(p, "href=", 5) == 0 || strncasecmp(p, "src=", 4) == 0)) {
      start = std::strchr(p, '=') + 1;
      if (*start == '"' || *start == '\'') start++;
    } else if (strncasecmp(p, "http://", 7) == 0 || strncasecmp(p, "https://", 8) == 0) {
      // A link already taken from an attribute is not taken twice.
      if (p > text && (p[-1] == '"' || p[-1] == '\'' || p[-1] == '=')) continue;
      start = p;
    } else {
      continue;
    }
    const char* end = LinkEnd(start);
    if (end > start) links.Add(CStr(static_cast<int32_t>(end - start), start).GetTextOrEmpty());
    p = end > p ? end - 1 : p;
  }
}

}  // namespace

int32_t CSpamBlocker::ExtractLinks(CEmail* email, CSZList* urls, CSZList* hosts) {
  if (email == nullptr) return 1;
  CHtmlDocument document;
  bool html = email->GetBodyHtml(document, nullptr, 0, nullptr) == 0 && document.GetLength() > 0;
  if (!html) {
    document.Empty();
    if (email->GetBodyPlain(document, nullptr, 0, nullptr) != 0 || document.GetLength() == 0) return 1;
  }
  CSZList links;
  CollectLinks(document.GetTextOrEmpty(), html, links);
  for (int32_t i = 0; i < links.GetCount(); i++) {
    const char* link = links.GetAt(i);
    if (strncasecmp(link, "cid:", 4) == 0) continue;
    if (urls != nullptr) urls->Add(link);
    if (hosts == nullptr) continue;
    CSZList linkHosts;
    AppendLinkHosts(link, linkHosts);
    for (int32_t h = linkHosts.GetCount() - 1; h >= 0; h--) {
      const char* host = linkHosts.GetAt(h);
      if (std::strlen(host) <= 1 || std::strchr(host, '.') == nullptr) continue;
      if (!hosts->ContainsExact(host)) hosts->Add(host);
    }
  }
  return 1;
}

int32_t CSpamBlocker::PrepareUrlLookups(CEmail* email) {
  if (email == nullptr || !IsEnabled()) return 1;
  const TimeValue now = GetCachedTime();
  const char* started = email->GetProperty(kLookupStartProperty);
  if (IsSet(started)) {
    const TimeValue start = std::atol(started);
    if (start != 0 && now - start > kUrlLookupWaitSeconds) return 1;
  }
  int32_t ready = 1;
  bool laterVisit = false;
  if (IsSet(email->GetProperty(kHostsProperty))) {
    laterVisit = true;
    auto pending = SplitCommas(email->GetProperty(kLookupsProperty));
    if (urlHostChecker != nullptr) {
      bool removed = false;
      for (int32_t i = pending->GetCount() - 1; i >= 0; i--) {
        CDNSBLEntry* best = nullptr;
        if (urlHostChecker->Check(pending->GetAt(i), &best, kLinkHostPort, false) == kDNSBLPending) {
          ready = 0;
        } else {
          pending->DeleteAt(i);
          removed = true;
        }
      }
      if (removed) SetJoined(email, kLookupsProperty, *pending);
    }
    if (settings.urlGeolocate != 0) {
      for (int32_t i = 0; i < pending->GetCount(); i++) {
        if (HostLookupRunning(pending->GetAt(i))) ready = 0;
      }
    }
  }
  if (urlDownloader != nullptr && IsSet(email->GetProperty(kUrlsProperty))) {
    laterVisit = true;
    if (ready == 0) return 0;
    auto downloads = SplitCommas(email->GetProperty(kDownloadsProperty));
    bool removed = false;
    for (int32_t i = downloads->GetCount() - 1; i >= 0; i--) {
      const int32_t answer = urlDownloader->Fetch(downloads->GetAt(i));
      if (answer == kUrlFetchPending) {
        ready = 0;
        continue;
      }
      if (answer == kUrlFetchAvailable && GetLog() != nullptr) {
        GetLog()->Printf(kLogKindMessage, kLogLevelDebug, "Retrieved cached URL %s", downloads->GetAt(i));
      }
      downloads->DeleteAt(i);
      removed = true;
    }
    if (downloads->GetCount() == 0 && GetLog() != nullptr) {
      GetLog()->Printf(kLogKindMessage, kLogLevelDebug, "Downloaded all URLs for email <%s>", email->GetId());
    }
    if (removed) SetJoined(email, kDownloadsProperty, *downloads);
  }
  if (laterVisit) return ready;
  return StartUrlLookups(email, now);
}

int32_t CSpamBlocker::StartUrlLookups(CEmail* email, TimeValue now) {
  const int32_t direction = email->ClassifyDirection(GetLocalDomains(), false);
  if ((direction & (kEmailInbound | kEmailRelayed)) == 0) return 1;
  const char* sender = email->GetSenderAddress(true);
  const char* from = email->GetFromAddressText();
  if (IsAllowedSender(userDatabase, email, IsSet(sender) ? sender : from, nullptr, nullptr) != 0) return 1;
  CSZList urls;
  CSZList hosts;
  ExtractLinks(email, &urls, &hosts);
  if ((settings.urlGeolocate != 0 || urlHostChecker != nullptr) && email->GetProperty(kHostsProperty) == nullptr) {
    SetJoined(email, kHostsProperty, hosts);
  }
  int32_t ready = 1;
  if (settings.urlGeolocate != 0) {
    for (int32_t i = 0; i < hosts.GetCount(); i++) {
      if (HostLookupRunning(hosts.GetAt(i))) ready = 0;
    }
  }
  CSZList chosen;
  if (urlDownloader != nullptr && email->GetProperty(kUrlsProperty) == nullptr) {
    urlDownloader->SelectURLs(urls, urlWhiteHosts.get(), commonDomains, chosen);
    SetJoined(email, kUrlsProperty, chosen);
  }
  CStr startText;
  startText.AppendInt64(now);
  if (urlHostChecker != nullptr && hosts.GetCount() > 0) {
    for (int32_t i = hosts.GetCount() - 1; i >= 0; i--) {
      CDNSBLEntry* best = nullptr;
      if (urlHostChecker->Check(hosts.GetAt(i), &best, kLinkHostPort, false) != kDNSBLPending) hosts.DeleteAt(i);
    }
    if (hosts.GetCount() > 0) {
      SetJoined(email, kLookupsProperty, hosts);
      email->SetProperty(kLookupStartProperty, startText.GetTextOrEmpty());
      ready = 0;
    }
  }
  if (urlDownloader != nullptr && chosen.GetCount() > 0) {
    for (int32_t i = chosen.GetCount() - 1; i >= 0; i--) {
      const char* link = chosen.GetAt(i);
      if (!IsSet(link) || urlDownloader->Fetch(link) != kUrlFetchPending) chosen.DeleteAt(i);
    }
    if (chosen.GetCount() > 0) {
      CLogFile* log = GetLog();
      if (log != nullptr && log->Passes(kLogKindMessage, kLogLevelDebug)) {
        CStr joined;
        chosen.Join(joined, ",", false, false);
        log->Printf(kLogKindMessage, kLogLevelDebug, "Downloading %ld URLs from email <%s>:%s",
                    static_cast<long>(chosen.GetCount()), email->GetId(), joined.GetTextOrEmpty());
      } else if (log != nullptr) {
        log->Printf(kLogKindMessage, kLogLevelFull, "Downloading %ld URLs from email <%s>",
                    static_cast<long>(chosen.GetCount()), email->GetId());
      }
      SetJoined(email, kDownloadsProperty, chosen);
      email->SetProperty(kLookupStartProperty, startText.GetTextOrEmpty());
      ready = 0;
    }
  }
  return ready;
}
