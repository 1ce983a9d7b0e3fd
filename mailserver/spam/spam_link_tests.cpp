// The link walker and the link tests: see spam_link_tests.h.
#include "mailserver/spam/spam_link_tests.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <strings.h>

#include "mailserver/smtp/dnsbl_checker.h"
#include "mailserver/smtp/domain_suffix_list.h"
#include "mailserver/spam/pattern_agent.h"
#include "mailserver/spam/spam_action_matcher.h"
#include "mailserver/spam/spam_registrable_domain.h"
#include "mailserver/spam/spam_tests.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/match_expr/match_expr.h"
#include "shared/base/strings/mb_functions.h"
#include "shared/base/strings/str_search.h"
#include "shared/base/strings/url_encode.h"
#include "shared/base/tokens/token_table.h"
#include "shared/email/html/html_scan.h"
#include "shared/email/text/word_set.h"
#include "shared/net/host/dotted_address.h"
#include "shared/web/client/http_url.h"

namespace {

constexpr char kQuotes[] = "\"'";
constexpr char kAttributeDelimiters[] = " \r\n\t";
constexpr char kPlainLinkEnd[] = " !\"()<>',\r\n\t";
constexpr char kHtmlPathSeparators[] = ";:,/%?@\\\">&=<[]*-'0123456789";
constexpr char kPlainLinkSeparators[] = ";:,\\/%?@\">&=<[]*-'0123456789";
constexpr uint32_t kLinkTokenOptions = CTokenTable::kTokenizeCapitals;

// Redirecting services whose wrapped target the walker unwraps: a portal's redirect host
// (its own links stay unflagged) and an advertising network.
constexpr char kPortalRedirectFragment[] = "rd.yahoo.";
constexpr char kPortalDomain[] = "yahoo.com";
constexpr char kAdNetworkFragment[] = "doubleclick.net";
// Mail-security gateways that rewrite every link of a mail into one through themselves,
// carrying the original: the link goes where the carried address goes, so that address is
// what the reader is shown and what the tests compare. Only these hosts are unwrapped: any
// other host may ignore what its link carries.
constexpr const char* kGatewayHosts[] = {"safelinks.protection.outlook.com", "urldefense.com",
                                         "urldefense.proofpoint.com", "mimecast.com", "linkprotect.cudasvc.com",
                                         "secure-web.cisco.com", "trendmicro.com", "protection.sophos.com"};
// The query parameters that carry the address (Safe Links and Trend Micro "url", Proofpoint
// "u", Barracuda "a"), and those that carry its host alone (Mimecast's "/s/" links, Sophos).
constexpr const char* kGatewayUrlParameters[] = {"url", "u", "a"};
constexpr const char* kGatewayDomainParameters[] = {"domain", "d"};
// Prefixes of redirecting services that the suspicion score looks behind.
constexpr const char* kRedirectPrefixes[] = {"www.google.com/url?q=http://", "rds.yahoo.com/*http://",
                                             "www.google.com/url?q=http%3A%2F%2F"};
// Sharing links whose shown content is the network's own button, not a linked picture.
constexpr const char* kSharingHosts[] = {"facebook.com/sharer", "twitter.com/share"};
constexpr const char* kImageExtensions[] = {"gif", "jpg", "png", "bmp", "jpeg"};
constexpr const char* kGenericTopLevelDomains[] = {"com", "name", "net", "org", "eu", "mobi"};
constexpr int32_t kShownAddressLimit = 512;
constexpr ptrdiff_t kUnclosedShownLimit = 4096;
constexpr int32_t kMaxListedHostDots = 4;
constexpr int32_t kLinkHostPort = 80;

bool BeginsNoCase(const std::string& text, const char* prefix) {
  return strncasecmp(text.c_str(), prefix, std::strlen(prefix)) == 0;
}

bool ContainsNoCase(const std::string& text, const char* part) {
  return StrFindNoCase(text.c_str(), part) != nullptr;
}

void ReplaceAll(std::string& text, const char* from, const char* to) {
  const size_t fromLength = std::strlen(from);
  const size_t toLength = std::strlen(to);
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + toLength)) {
    text.replace(at, fromLength, to);
  }
}

// Removes one leading prefix (any case); true when it was there.
bool StripPrefixNoCase(std::string& text, const char* prefix) {
  if (!BeginsNoCase(text, prefix)) return false;
  text.erase(0, std::strlen(prefix));
  return true;
}

char* HeapCopy(const std::string& text) { return strdup(text.c_str()); }

// An attribute value of the tag between start and end, without the "3D" that
// quoted-printable leaves behind an '='.
std::string AttributeValue(const char* start, const char* end, const char* name) {
  const int32_t tagLength = static_cast<int32_t>(end - start);
  std::unique_ptr<CStr> value = GetHtmlAttributeValue(start, tagLength, static_cast<int32_t>(std::strlen(name)),
                                                      name, '=', kQuotes, kAttributeDelimiters);
  if (!value) return {};
  std::string text = value->GetTextOrEmpty();
  if (text.size() > 2 && text.compare(0, 2, "3D") == 0 && std::strchr(kQuotes, text[2]) != nullptr) {
    text.erase(0, 2);
    while (!text.empty() && std::strchr(kQuotes, text.front()) != nullptr) text.erase(0, 1);
    while (!text.empty() && std::strchr(kQuotes, text.back()) != nullptr) text.pop_back();
  }
  return text;
}

// The find ahead is stale when the search starts before it began or the walk has passed
// what it found.
bool IsStale(const CLinkAhead& ahead, const char* from) {
  return ahead.from == nullptr || from < ahead.from || (ahead.hit != nullptr && ahead.hit < from);
}

// The first occurrence of the text (any case) at or after from, or null.
const char* FindAhead(CLinkAhead& ahead, const char* from, const char* end, const char* text) {
  if (IsStale(ahead, from)) {
    ahead.from = from;
    ahead.hit = MemFindNoCase(from, static_cast<int32_t>(end - from), text, static_cast<int32_t>(std::strlen(text)));
  }
  return ahead.hit;
}

// The first tag of the name at or after from: its start behind the name and its '>'.
bool FindTag(CLinkAhead& ahead, const char* from, const char* end, const char* name, const char** start,
             const char** tagEnd) {
  if (IsStale(ahead, from)) {
    const int32_t nameLength = static_cast<int32_t>(std::strlen(name));
    ahead.from = from;
    ahead.hit = nullptr;
    if (FindHtmlTag(from, static_cast<int32_t>(end - from), nameLength, name, 1, ">", &ahead.start, &ahead.end)) {
      ahead.hit = ahead.start - nameLength;
    }
  }
  *start = ahead.start;
  *tagEnd = ahead.end;
  return ahead.hit != nullptr;
}

// One HTML candidate: *found tells whether the walk found a tag at all.
std::string NextHtmlCandidate(CLinkWalk& walk, int32_t* image, char** title, bool* found) {
  *found = true;
  const char* tagStart = nullptr;
  const char* tagEnd = nullptr;
  const char* searchFrom = walk.cursor;
  const char* examined = nullptr;
  if (FindTag(walk.frame, walk.cursor, walk.end, "<iframe", &tagStart, &tagEnd)) {
    std::string source = AttributeValue(tagStart, tagEnd, "src");
    if (!source.empty()) {
      walk.cursor = tagEnd;
      return source;
    }
    searchFrom = tagEnd;
    examined = tagEnd;
  }
  if (FindTag(walk.anchor, searchFrom, walk.end, "<a", &tagStart, &tagEnd)) {
    std::string target = AttributeValue(tagStart, tagEnd, "href");
    if (title != nullptr) {
      std::string titleText = AttributeValue(tagStart, tagEnd, "title");
      if (!titleText.empty()) *title = HeapCopy(titleText);
    }
    if (!target.empty()) {
      walk.cursor = tagEnd;
      return target;
    }
    examined = tagEnd;
  }
  if (FindTag(walk.image, walk.cursor, walk.end, "<img", &tagStart, &tagEnd)) {
    std::string source = AttributeValue(tagStart, tagEnd, "src");
    *image = 1;
    walk.cursor = tagEnd;
    return source;
  }
  if (examined == nullptr) {
    *found = false;
    return {};
  }
  walk.cursor = examined;
  return {};
}

std::string NextPlainCandidate(CLinkWalk& walk) {
  const char* start = FindAhead(walk.http, walk.cursor, walk.end, "http://");
  if (start == nullptr) start = FindAhead(walk.www, walk.cursor, walk.end, "www.");
  if (start == nullptr) {
    walk.cursor = nullptr;
    return {};
  }
  const size_t length = std::strcspn(start, kPlainLinkEnd);
  walk.cursor = start + length;
  return std::string(start, length);
}

void CleanLink(std::string& link, int32_t* https) {
  for (size_t open = link.find('['); open != std::string::npos; open = link.find('[', open + 1)) {
    const size_t close = link.find(']', open);
    if (close == std::string::npos) break;
    link.replace(open, close - open + 1, ".");
  }
  const size_t stray = link.find(']');
  if (stray != std::string::npos) link.erase(stray);
  if (!StripPrefixNoCase(link, "http://") && StripPrefixNoCase(link, "https://")) *https = 1;
  const size_t first = link.find_first_not_of('-');
  link = first == std::string::npos ? std::string() : link.substr(first, link.find_last_not_of('-') - first + 1);
}

// The target behind the last "*http://" or "?http://" of a portal redirect link.
void UnwrapPortal(std::string& link, int32_t* redirect, CStr* wrapped) {
  size_t marker = std::string::npos;
  for (size_t from = 0;;) {
    size_t hit = link.find("*http://", from);
    if (hit == std::string::npos) hit = link.find("?http://", from);
    if (hit == std::string::npos) break;
    marker = hit;
    from = hit + 8;
  }
  if (marker == std::string::npos) return;
  if (wrapped != nullptr) wrapped->AssignCString(link.c_str());
  link.erase(0, marker + 1);
  if (!ContainsNoCase(link, kPortalDomain)) *redirect = 1;
}

void UnwrapAdNetwork(std::string& link, int32_t* redirect, CStr* wrapped) {
  const char* marker = nullptr;
  if (ContainsNoCase(link, kAdNetworkFragment)) {
    marker = "/jump/";
  } else if (link.find("&adurl=") != std::string::npos) {
    marker = "&adurl=";
  } else {
    return;
  }
  size_t target = link.find("http://");
  if (target == std::string::npos) {
    target = link.find(marker);
    if (target == std::string::npos) return;
    target += std::strlen(marker);
  }
  if (wrapped != nullptr) wrapped->AssignCString(link.c_str());
  link.erase(0, target);
  *redirect = 1;
}

bool IsGatewayHost(const std::string& link) {
  CStr host;
  if (!ParseUrlHost(link.c_str(), host)) return false;
  const std::string name = SpamLowerCopy(host.GetTextOrEmpty());
  for (const char* gateway : kGatewayHosts) {
    const size_t length = std::strlen(gateway);
    if (name.size() >= length && name.compare(name.size() - length, length, gateway) == 0 &&
        (name.size() == length || name[name.size() - length - 1] == '.')) {
      return true;
    }
  }
  return false;
}

// The value of a query parameter of the link, percent-decoded ("" when it is not there).
std::string QueryValue(const std::string& link, const char* name) {
  const size_t query = link.find('?');
  if (query == std::string::npos) return {};
  const std::string key = std::string(name) + "=";
  for (size_t at = query + 1; at < link.size();) {
    const size_t end = std::min(link.find('&', at), link.size());
    if (end - at > key.size() && strncasecmp(link.c_str() + at, key.c_str(), key.size()) == 0) {
      std::string value = link.substr(at + key.size(), end - at - key.size());
      value.resize(static_cast<size_t>(UrlDecodeInPlace(value.data(), false)));
      return value.c_str();
    }
    at = end + 1;
  }
  return {};
}

bool IsWebAddress(const std::string& text) { return BeginsNoCase(text, "http://") || BeginsNoCase(text, "https://"); }

// The address a gateway's link carries (without its scheme), or "" when none is found:
// wrapped in "__" (".../v3/__https://site/path__;..."), written with "-3A" and "_" for
// ':' and '/' ("u=https-3A__site_path"), in a query parameter, in the path (percent-encoded
// or not), or as a host alone ("/s/...?domain=site").
std::string GatewayTarget(const std::string& link) {
  const size_t wrapped = link.find("__http");
  if (wrapped != std::string::npos) {
    const size_t end = link.find("__", wrapped + 2);
    return link.substr(wrapped + 2, end == std::string::npos ? std::string::npos : end - wrapped - 2);
  }
  for (const char* name : kGatewayUrlParameters) {
    std::string value = QueryValue(link, name);
    if (BeginsNoCase(value, "http-3A__") || BeginsNoCase(value, "https-3A__")) {
      ReplaceAll(value, "-3A", ":");
      ReplaceAll(value, "_", "/");
      ReplaceAll(value, "-2D", "-");
    }
    if (IsWebAddress(value)) return value;
  }
  const size_t path = link.find('/');
  if (path != std::string::npos) {
    std::string rest = link.substr(path);
    rest.resize(static_cast<size_t>(UrlDecodeInPlace(rest.data(), false)));
    const char* http = StrFindNoCase(rest.c_str(), "/http");
    if (http != nullptr && IsWebAddress(http + 1)) return http + 1;
  }
  for (const char* name : kGatewayDomainParameters) {
    const std::string value = QueryValue(link, name);
    if (!value.empty() && value.find_first_of("/?&") == std::string::npos) return value + "/";
  }
  return {};
}

// A gateway's link becomes the address it carries; the gateway is no redirect of the
// sender's, so the redirect flag stays as it is.
void UnwrapGateway(std::string& link, CStr* wrapped) {
  if (!IsGatewayHost(link)) return;
  std::string target = GatewayTarget(link);
  if (target.empty()) return;
  if (wrapped != nullptr) wrapped->AssignCString(link.c_str());
  if (!StripPrefixNoCase(target, "http://")) StripPrefixNoCase(target, "https://");
  link = target;
}

std::string WithoutLeading(std::string text, const char* prefix) {
  while (BeginsNoCase(text, prefix)) text.erase(0, std::strlen(prefix));
  return text;
}

bool HasImageExtension(const std::string& link) {
  const size_t dot = link.rfind('.');
  if (dot == std::string::npos) return false;
  std::string extension = link.substr(dot + 1);
  const size_t hash = extension.find('#');
  if (hash != std::string::npos) extension.erase(hash);
  if (extension.size() > 7) return false;
  for (const char* known : kImageExtensions) {
    if (strcasecmp(extension.c_str(), known) == 0) return true;
  }
  return false;
}

bool KnownCommonHost(const CDomainSuffixList* commonDomains, const char* text) {
  if (commonDomains == nullptr) return false;
  CStr host;
  if (!ParseUrlHost(text, host)) return false;
  return commonDomains->MatchSuffix(host.GetLength(), host.GetTextOrEmpty());
}

void TokenizeLink(const std::string& text, const char* separators, const CPersonNameSet* personNames,
                  CSpamCheckResult* result) {
  result->GetRuleHitList()->Tokenize(text.c_str(), static_cast<int32_t>(text.size()), separators, personNames,
                                     CPatternAgent::ExcludedWords(), false, 1, kLinkTokenOptions,
                                     CTokenTable::kNoFixedLength);
}

// Where link text shows an address: "http://" or "https://" at the start of a word. Text
// that merely holds the letters ("HTTP/3 explained", "the httpd guide") shows none.
const char* FindShownAddress(const char* text) {
  for (const char* at = StrFindNoCase(text, "http"); at != nullptr; at = StrFindNoCase(at + 4, "http")) {
    const bool wordStart = at == text || !IsAsciiAlnum(static_cast<unsigned char>(at[-1]));
    const char* rest = at + 4;
    if (*rest == 's' || *rest == 'S') rest++;
    if (wordStart && std::strncmp(rest, "://", 3) == 0) return at;
  }
  return nullptr;
}

// Whether the shown address (scheme removed) and the link's host part name one site: the
// same registrable domain, so that "www." and a firm's other host names agree; without a
// host on either side, the shown address must begin with the link. A link that shows
// the site of a From domain that DKIM or SPF vouches for is that sender's notice through
// its click counter. Nothing else a phisher writes excuses a link that shows another site:
// not a From address (forged, or a look-alike whose links go to its own look-alike site),
// and not other links of the same counter.
bool ShownSiteAgrees(const std::string& address, const std::string& side, const char* vouchedSenderDomain) {
  CStr shownHost;
  CStr linkHost;
  if (!ParseUrlHost(address.c_str(), shownHost) || !ParseUrlHost(side.c_str(), linkHost)) {
    return address.size() >= side.size() && strncasecmp(address.c_str(), side.c_str(), side.size()) == 0;
  }
  const std::string shownSite = RegistrableDomainOf(shownHost.GetTextOrEmpty());
  if (shownSite == RegistrableDomainOf(linkHost.GetTextOrEmpty())) return true;
  return vouchedSenderDomain != nullptr && *vouchedSenderDomain != 0 &&
         shownSite == RegistrableDomainOf(vouchedSenderDomain);
}

// Compares the address shown to the reader with the link's target.
void CompareShownText(const CSpamLinkTestInputs& inputs, CSpamTestSlot* slot, CLinkWalk& walk,
                      const std::string& link, const char* title, int32_t image, int32_t* linkedImages,
                      CSpamCheckResult* result) {
  const char* cursor = walk.cursor;
  if (cursor == nullptr || *cursor == 0) return;
  const char* start = cursor + 1;
  start += std::strspn(start, " \t\r\n");
  // A link that is never closed shows at most this much of what follows it.
  const char* close = FindAhead(walk.anchorClose, start, walk.end, "</a");
  if (close == nullptr) close = start + std::min<ptrdiff_t>(walk.end - start, kUnclosedShownLimit);
  std::string raw(start, close);
  if (ContainsNoCase(raw, "<img")) {
    bool sharing = false;
    for (const char* host : kSharingHosts) sharing = sharing || ContainsNoCase(link, host);
    if (!sharing && linkedImages != nullptr) (*linkedImages)++;
    return;
  }
  std::string shown;
  for (size_t i = 0; i < raw.size(); i++) {
    if (raw[i] == '<') {
      const size_t end = raw.find('>', i);
      if (end != std::string::npos) {
        i = end;
        continue;
      }
    }
    shown += raw[i];
  }
  const char* http = FindShownAddress(shown.c_str());
  if (http == nullptr && title != nullptr) http = FindShownAddress(title);
  if (image != 0 || http == nullptr) return;
  std::string address = http;
  StripPrefixNoCase(address, "http://");
  StripPrefixNoCase(address, "https://");
  const size_t tagClose = address.find("</");
  if (tagClose != std::string::npos) {
    address.erase(tagClose);
  } else if (address.size() > kShownAddressLimit) {
    address.erase(kShownAddressLimit);
  }
  std::string side = WithoutLeading(link, "blocked::");
  StripPrefixNoCase(side, "http://");
  StripPrefixNoCase(side, "https://");
  ReplaceAll(address, "&amp;", "&");
  ReplaceAll(side, "&amp;", "&");
  std::string decoded = side;
  decoded.resize(static_cast<size_t>(UrlDecodeInPlace(decoded.data(), false)));
  side = decoded.c_str();
  if (side.size() > 7) {
    const size_t slash = side.find('/', 7);
    if (slash != std::string::npos) side.erase(slash);
  }
  ReplaceAll(side, "..", ".");
  ReplaceAll(address, "..", ".");
  const size_t lineEnd = address.find_first_of("\r\n");
  if (lineEnd != std::string::npos) address.erase(lineEnd);
  if (ShownSiteAgrees(address, side, inputs.vouchedSenderDomain) ||
      KnownCommonHost(inputs.commonDomains, link.c_str())) {
    return;
  }
  CStr reason;
  reason.Format("URL '%s' did not match visible link shown '%s' - possible Phishing attempt", link.c_str(),
                address.c_str());
  result->AddHit(slot, inputs.nonMatchingAction, "xqzvxnonmatchurl", reason.GetTextOrEmpty(), nullptr);
}

void CheckDnsLists(const CSpamLinkTestInputs& inputs, CSpamTestSlot* slot, const std::string& link,
                   CSpamCheckResult* result) {
  if (inputs.dnsChecker == nullptr || inputs.dnsChecker->GetHighestActionLevel() == 0) return;
  char* host = nullptr;
  CDNSBLEntry* entry = nullptr;
  if (!FindHostInDnsUrlLists(inputs.commonDomains, link.c_str(), inputs.dnsChecker, &host, &entry)) return;
  std::string reason = "DNS URL list ";
  reason += entry->zone.GetTextOrEmpty();
  reason += " matched URL host contained in the email content";
  result->AddHit(slot, entry->actionLevel, "xqzvxbannedurl", reason.c_str(), host);
  std::free(host);
}

// The URL matcher on the link, then on the link before unwrapping. allowAsHit: report an
// allow like every other bit (plain text) instead of allowing outright (HTML).
void CheckUrlMatcher(CSpamActionMatcher* matcher, CSpamTestSlot* slot, const std::string& link, const CStr& wrapped,
                     bool allowAsHit, CSpamCheckResult* result) {
  if (matcher == nullptr) return;
  CStr report;
  int32_t bit = matcher->Match(static_cast<int32_t>(link.size()), link.c_str(), &report, nullptr, nullptr);
  if (bit <= 0 && wrapped.GetLength() > 0) bit = matcher->Match(wrapped, &report, nullptr, nullptr);
  if (bit <= 0) return;
  if (bit == kSpamStateAllowed && !allowAsHit) {
    result->AllowWithDetail(report.GetTextOrEmpty(), nullptr);
  } else {
    result->AddHit(slot, SpamStateToAction(bit), "xqzvxurlbadphrase", report.GetTextOrEmpty(), nullptr);
  }
}

void CheckHostedImage(CSpamActionMatcher* matcher, CSpamTestSlot* slot, const std::string& link, const char* rule,
                      CSpamCheckResult* result) {
  if (!HasImageExtension(link)) return;
  if (matcher == nullptr) {
    // Plain text only: a bare image link is itself a weight.
    result->AddHit(slot, kSpamActionWeight, rule, nullptr, nullptr);
    return;
  }
  CStr report;
  const int32_t bit = matcher->Match(static_cast<int32_t>(link.size()), link.c_str(), &report, nullptr, nullptr);
  if (bit == kSpamStateAllowed) {
    result->AllowWithDetail(report.GetTextOrEmpty(), nullptr);
  } else if (bit > 0) {
    result->AddHit(slot, SpamStateToAction(bit), rule, report.GetTextOrEmpty(), nullptr);
  }
}

void CheckExpressions(const CSpamLinkTestInputs& inputs, CSpamTestSlot* slot, const std::string& link,
                      const char* format, CSpamCheckResult* result) {
  if (inputs.expressionAction == 0 || inputs.expressions == nullptr || !result->CanApply(inputs.expressionAction)) {
    return;
  }
  int32_t index = -1;
  CStr term;
  if (inputs.expressions->Match(link.c_str(), &index, &term) == 0 || index < 0) return;
  CStr reason;
  reason.Format(format, term.GetTextOrEmpty());
  result->AddHit(slot, inputs.expressionAction, "xqzvxurlbadphrase", reason.GetTextOrEmpty(), link.c_str());
}

// Whether any check that is on could still change the verdict.
bool AnyCheckCanApply(const CSpamLinkTestInputs& inputs, CSpamCheckResult* result) {
  if (result->IsAllowed() || result->IsBlockedOrDeleted()) return false;
  if (inputs.urlMatcher != nullptr && result->CanApply(inputs.urlMatcher->GetStrongestAction())) return true;
  if (inputs.imageMatcher != nullptr && result->CanApply(inputs.imageMatcher->GetStrongestAction())) return true;
  if (result->CanApply(inputs.expressionAction)) return true;
  // The phishing and suspicious-link findings are link checks as well: with only those on,
  // the links must still be walked.
  if (result->CanApply(inputs.nonMatchingAction) || result->CanApply(inputs.suspiciousAction)) return true;
  return inputs.dnsChecker != nullptr && result->CanApply(inputs.dnsChecker->GetHighestActionLevel());
}

int32_t DotCount(const char* text) {
  int32_t dots = 0;
  for (; *text != 0; text++) dots += *text == '.';
  return dots;
}

}  // namespace

CLinkWalk::CLinkWalk(const char* text)
    : end(text != nullptr ? text + std::strlen(text) : nullptr), cursor(text) {}

char* GetNextLink(bool html, CLinkWalk& walk, int32_t* https, int32_t* redirect, int32_t* image, CStr* wrapped,
                  char** title) {
  *https = 0;
  *redirect = 0;
  *image = 0;
  if (wrapped != nullptr) wrapped->Empty();
  std::string link;
  for (;;) {
    if (title != nullptr) {
      std::free(*title);
      *title = nullptr;
    }
    if (walk.cursor == nullptr) return nullptr;
    if (html) {
      bool found = false;
      link = NextHtmlCandidate(walk, image, title, &found);
      if (!found) return nullptr;
    } else {
      link = NextPlainCandidate(walk);
    }
    if (BeginsNoCase(link, "mailto:")) continue;
    if (!link.empty()) break;
    if (walk.cursor == nullptr) return nullptr;
  }
  CleanLink(link, https);
  if (ContainsNoCase(link, kPortalRedirectFragment)) {
    UnwrapPortal(link, redirect, wrapped);
  } else {
    UnwrapAdNetwork(link, redirect, wrapped);
  }
  UnwrapGateway(link, wrapped);
  return HeapCopy(link);
}

void SpamTestLinks(const CSpamLinkTestInputs& inputs, CSpamTestSlot* slot, const CStr& content,
                   const char* firstRecipientLocalPart, bool html, int32_t* linkedImages, CSpamCheckResult* result) {
  if (content.GetLength() == 0) return;
  CLinkWalk walk(content.GetTextOrEmpty());
  CStr wrapped;
  char* title = nullptr;
  int32_t https = 0;
  int32_t redirect = 0;
  int32_t image = 0;
  for (;;) {
    if (!AnyCheckCanApply(inputs, result)) break;
    char* found = GetNextLink(html, walk, &https, &redirect, &image, &wrapped, &title);
    if (found == nullptr) break;
    const std::string link = found;
    std::free(found);
    if (link.empty()) continue;
    if (html) {
      const size_t slash = link.find('/');
      if (slash != std::string::npos) TokenizeLink(link.substr(slash), kHtmlPathSeparators, inputs.personNames, result);
      if (ContainsNoCase(link, "&quot;&gt;&lt;script")) {
        result->AddHit(slot, inputs.nonMatchingAction, "xqzvxnonmatchurl",
                       "Attempt to hide javascript in link - possible Phishing attempt", nullptr);
      } else {
        CompareShownText(inputs, slot, walk, link, title, image, linkedImages, result);
      }
      CheckDnsLists(inputs, slot, link, result);
      if (inputs.suspiciousAction != 0) {
        SpamTestSuspiciousUrl(slot, inputs.suspiciousAction, inputs.countryCodes, inputs.commonDomains,
                              WithoutLeading(link, "blocked::").c_str(), firstRecipientLocalPart, result);
      }
      CheckUrlMatcher(inputs.urlMatcher, slot, link, wrapped, false, result);
      if (inputs.imageMatcher != nullptr) CheckHostedImage(inputs.imageMatcher, slot, link, "xqzvxurlbadphrase", result);
      CheckExpressions(inputs, slot, link,
                       "disallowed expression '%s' was found in URL (Internet updated expression list)", result);
    } else if (!BeginsNoCase(link, "mailto:")) {
      std::string bare = link;
      StripPrefixNoCase(bare, "www.");
      TokenizeLink(bare, kPlainLinkSeparators, inputs.personNames, result);
      SpamTestSuspiciousUrl(slot, inputs.suspiciousAction, inputs.countryCodes, inputs.commonDomains, bare.c_str(),
                            firstRecipientLocalPart, result);
      CheckUrlMatcher(inputs.urlMatcher, slot, link, wrapped, true, result);
      CheckHostedImage(inputs.imageMatcher, slot, link, "xqzvxhostedimage", result);
      CheckDnsLists(inputs, slot, bare, result);
      CheckExpressions(inputs, slot, bare,
                       "disallowed expression '%s' found in URL (Internet updated expression list)", result);
    }
    if (redirect != 0) result->CountRuleHit("xqzvxurlredir", 1);
  }
  std::free(title);
}

int32_t SpamTestSuspiciousUrl(CSpamTestSlot* slot, int32_t action, const CSZList* countryCodes,
                              const CDomainSuffixList* commonDomains, const char* link,
                              const char* firstRecipientLocalPart, CSpamCheckResult* result) {
  if (link == nullptr) return 0;
  std::string text = WithoutLeading(link, "http://");
  for (const char* prefix : kRedirectPrefixes) text = WithoutLeading(text, prefix);
  CStr host;
  if (text.empty() || !ParseUrlHost(text.c_str(), host) ||
      (commonDomains != nullptr && commonDomains->MatchSuffix(host.GetLength(), host.GetTextOrEmpty()))) {
    return 0;
  }
  // Each sign is looked for in the part of the link it names: an escaped letter or a
  // character entity disguises the address in front of the path (a "%7E" or "&#" in a
  // path or query is ordinary), a top-level domain is the host's last label (".info"
  // inside "infoworld.com" is none), and an opt-out word belongs to the query.
  const std::string hostPart = text.substr(0, text.find_first_of("/?\\"));
  int32_t score = 0;
  const size_t percent = hostPart.find('%');
  if (percent != std::string::npos && percent + 1 < hostPart.size()) {
    const unsigned char next = static_cast<unsigned char>(hostPart[percent + 1]);
    score += next > '5' && next < 0x80;
  }
  const size_t ampersand = hostPart.find('&');
  if (ampersand != std::string::npos && hostPart.compare(ampersand + 1, 1, "#") == 0 &&
      std::atol(hostPart.c_str() + ampersand + 2) > 0) {
    score++;
  }
  const char* lastDot = std::strrchr(host.GetTextOrEmpty(), '.');
  const char* topLevel = lastDot != nullptr ? lastDot + 1 : host.GetTextOrEmpty();
  score += strcasecmp(topLevel, "biz") == 0;
  score += strcasecmp(topLevel, "info") == 0;
  const size_t slash = text.find('/');
  if (slash != std::string::npos) {
    int32_t capitals = 0;
    int32_t dots = 0;
    for (size_t i = 0; i < slash; i++) {
      capitals += text[i] >= 'A' && text[i] <= 'Z';
      dots += text[i] == '.';
    }
    if (capitals > 8) {
      score++;
      result->CountRuleHit("xqzvxcapsurl", 1);
    }
    if (dots > 4) {
      score++;
      result->CountRuleHit("xqzvxhostlong", 1);
    }
  }
  const size_t question = text.find('?');
  if (question != std::string::npos) {
    const std::string query = text.substr(question);
    if (ContainsNoCase(query, "remo") || ContainsNoCase(query, "optout") ||
        WildcardMatch(".*/*=*@*", text.c_str(), false) || WildcardMatch("*@*.*/*", text.c_str(), false)) {
      score++;
    }
    if (firstRecipientLocalPart != nullptr && *firstRecipientLocalPart != 0 &&
        StrFindNoCase(text.c_str() + question, firstRecipientLocalPart) != nullptr) {
      result->CountRuleHit("xqzvxuserurl", 1);
    }
  }
  const std::string hostKind = text.substr(0, text.find_first_of("/\\:"));
  uint32_t address = 0;
  if (IsDottedAddress(hostKind.c_str(), &address)) {
    result->CountRuleHit("xqzvxipurl", 1);
  } else {
    const size_t dot = hostKind.rfind('.');
    std::string label = SpamLowerCopy(dot == std::string::npos ? hostKind : hostKind.substr(dot + 1));
    bool known = countryCodes != nullptr && countryCodes->ContainsNoCase(label.c_str());
    for (const char* generic : kGenericTopLevelDomains) known = known || label == generic;
    if (!known) result->CountRuleHit(("tld_" + label.substr(0, 10)).c_str(), 1);
  }
  if (score > 0) {
    result->AddHit(slot, action, "xqzvxsusurl", "suspicious URL found", link);
    result->CountRuleHit("xqzvxsusurl", static_cast<uint32_t>(score));
  }
  return score;
}

int32_t ParseUrlHost(const char* text, CStr& host) {
  host.Empty();
  if (text == nullptr || *text == 0) return 0;
  const char* at = std::strchr(text, '@');
  const char* slash = std::strchr(text, '/');
  if (at != nullptr && (slash == nullptr || at < slash)) text = at + 1;
  const char* cursor = nullptr;
  int32_t hostLength = 0;
  ParseHTTPURLHost(text, &cursor, &hostLength, nullptr);
  if (cursor == nullptr || hostLength <= 0) return 0;
  std::string name(cursor, static_cast<size_t>(hostLength));
  name.erase(std::min(name.size(), name.find_first_of(" \r\n\t")));
  ReplaceAll(name, "..", ".");
  if (!name.empty() && name.back() == '.') name.pop_back();
  host.AssignCString(name.c_str());
  return name.empty() ? 0 : 1;
}

int32_t ExtractUrlHosts(const char* text, CSZList& hosts) {
  CStr host;
  if (!ParseUrlHost(text, host)) return 0;
  hosts.Add(host.GetTextOrEmpty());
  const char* from = StrFindNoCase(text, host.GetTextOrEmpty());
  if (from == nullptr) return 1;
  from += host.GetLength();
  for (const char* http = StrFindNoCase(from, "http"); http != nullptr; http = StrFindNoCase(http + 4, "http")) {
    std::string embedded = http;
    while (embedded.find('%') != std::string::npos) {
      const size_t before = embedded.size();
      embedded.resize(static_cast<size_t>(UrlDecodeInPlace(embedded.data(), false)));
      if (embedded.size() >= before) break;
    }
    CStr inner;
    if (ParseUrlHost(embedded.c_str(), inner) && !hosts.ContainsExact(inner.GetTextOrEmpty())) {
      hosts.Add(inner.GetTextOrEmpty());
    }
  }
  return 1;
}

int32_t FindHostInDnsUrlLists(const CDomainSuffixList* commonDomains, const char* text, CDNSBLChecker* checker,
                              char** host, CDNSBLEntry** entry) {
  if (checker == nullptr) return 0;
  CSZList hosts;
  ExtractUrlHosts(text, hosts);
  for (int32_t i = 0; i < hosts.GetCount(); i++) {
    const char* name = hosts.GetAt(i);
    if (commonDomains != nullptr && commonDomains->MatchSuffix(static_cast<int32_t>(std::strlen(name)), name)) continue;
    const int32_t dots = DotCount(name);
    if (dots == 0 || dots > kMaxListedHostDots) continue;
    if (checker->Check(name, entry, kLinkHostPort, false) == kDNSBLListed) {
      *host = strdup(name);
      return 1;
    }
  }
  return 0;
}
