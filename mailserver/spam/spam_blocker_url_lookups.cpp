// The spam blocker's readiness check: the DNS look-ups and downloads of an e-mail's links
// are started on the first visit and polled on later ones, and the e-mail is held back
// until they are done or 300 seconds have passed. Also the link collection and the link
// tests with the blocker's settings and lists.
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "mailserver/app/process_domain_list.h"
#include "mailserver/smtp/dnsbl_checker.h"
#include "mailserver/spam/spam_blocker.h"
#include "mailserver/spam/spam_html_tests.h"
#include "mailserver/spam/spam_action_matcher.h"
#include "mailserver/spam/spam_link_tests.h"
#include "mailserver/spam/spam_url_downloader.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/time/cached_clock.h"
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

// Places of the "URL" and "Hosted Image" checks in kSpamMatcherNames.
constexpr int32_t kUrlMatcher = 5;
constexpr int32_t kHostedImageMatcher = 7;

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

}  // namespace

int32_t CSpamBlocker::ExtractLinks(CEmail* email, CSZList* urls, CSZList* hosts) {
  return ExtractEmailLinks(email, urls, hosts);
}

int32_t ExtractEmailLinks(CEmail* email, CSZList* urls, CSZList* hosts) {
  if (email == nullptr) return 1;
  CStr html;
  CStr plain;
  GetBodyTexts(email, html, plain, nullptr);
  const bool isHtml = html.GetLength() > 0;
  const CStr& text = isHtml ? html : plain;
  if (text.GetLength() == 0) return 1;
  CLinkWalk walk(text.GetTextOrEmpty());
  int32_t https = 0;
  int32_t redirect = 0;
  int32_t image = 0;
  for (char* link; (link = GetNextLink(isHtml, walk, &https, &redirect, &image, nullptr, nullptr)) != nullptr;
       std::free(link)) {
    if (strncasecmp(link, "cid:", 4) == 0) continue;
    // The walker takes the scheme off; a link that was https is fetched over TLS again.
    if (urls != nullptr) urls->Add(https != 0 ? (std::string("https://") + link).c_str() : link);
    if (hosts == nullptr) continue;
    CSZList linkHosts;
    ExtractUrlHosts(link, linkHosts);
    for (int32_t h = linkHosts.GetCount() - 1; h >= 0; h--) {
      const char* host = linkHosts.GetAt(h);
      if (std::strlen(host) <= 1 || std::strchr(host, '.') == nullptr) continue;
      if (!hosts->ContainsExact(host)) hosts->Add(host);
    }
  }
  return 1;
}

CSpamLinkTestInputs CSpamBlocker::MakeLinkTestInputs() {
  // A matcher without any action has nothing to say about a link.
  auto active = [](CSpamActionMatcher* matcher) {
    return matcher != nullptr && matcher->GetStrongestAction() != 0 ? matcher : nullptr;
  };
  CSpamLinkTestInputs inputs;
  inputs.countryCodes = countryCodes.get();
  inputs.commonDomains = &commonDomains;
  inputs.dnsChecker = urlHostChecker.get();
  inputs.personNames = personNames.get();
  inputs.urlMatcher = active(matchers[kUrlMatcher].get());
  inputs.imageMatcher = active(matchers[kHostedImageMatcher].get());
  inputs.expressions = expressionLists[kSpamExpressionUrl].get();
  inputs.expressionAction = inputs.expressions != nullptr ? settings.disallowExpressionsUrlCheck : 0;
  inputs.suspiciousAction = settings.suspiciousUrl;
  inputs.nonMatchingAction = settings.nonMatchUrl;
  return inputs;
}

void CSpamBlocker::SpamTestLinks(CSpamTestSlot* slot, const CStr& content, const char* firstRecipientLocalPart,
                                 bool html, int32_t* linkedImages, CSpamCheckResult* checkResult) {
  ::SpamTestLinks(MakeLinkTestInputs(), slot, content, firstRecipientLocalPart, html, linkedImages, checkResult);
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
