// The link walker and the link tests: see spam_link_tests.h.
#include "mailserver/spam/spam_link_tests.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <strings.h>

#include "mailserver/smtp/dnsbl_checker.h"
#include "mailserver/smtp/domain_suffix_list.h"
#include "mailserver/spam/pattern_agent.h"
#include "mailserver/spam/spam_action_matcher.h"
#include "mailserver/spam/spam_registrable_domain.h"
#include "mailserver/spam/spam_tests.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/match_expr/match_expr.h"
#include "shared/base/strings/ascii_case.h"
#include "shared/base/strings/base64.h"
#include "shared/base/strings/hex_digits.h"
#include "shared/base/strings/mb_functions.h"
#include "shared/base/strings/str_search.h"
#include "shared/base/strings/url_encode.h"
#include "shared/base/tokens/token_table.h"
#include "shared/email/html/html_char_references.h"
#include "shared/email/text/word_set.h"
#include "shared/net/host/dotted_address.h"
#include "shared/platform/idna_host.h"
#include "shared/platform/unicode_fold.h"
#include "shared/web/client/http_url.h"

namespace {

constexpr char kQuotes[] = "\"'";
constexpr char kPlainLinkEnd[] = " !\"()<>',\r\n\t";
constexpr char kHtmlPathSeparators[] = ";:,/%?@\\\">&=<[]*-'0123456789";
constexpr char kPlainLinkSeparators[] = ";:,\\/%?@\">&=<[]*-'0123456789";
constexpr uint32_t kLinkTokenOptions = CTokenTable::kTokenizeCapitals;

// Redirecting services whose wrapped target the walker unwraps, each only on its own hosts
// (on any other host the same text is whatever that host makes of it): a portal's redirect
// hosts ("rd." under the portal's domain; its own pages stay unflagged) and an advertising
// network's (its "/jump/" links, and the "&adurl=" of its click links).
constexpr char kPortalRedirectLabel[] = "rd.";
constexpr char kPortalSite[] = "yahoo.";
constexpr char kPortalDomain[] = "yahoo.com";
constexpr char kAdNetworkJumpHost[] = "doubleclick.net";
constexpr const char* kAdNetworkClickHosts[] = {"googleadservices.com", "googlesyndication.com"};

// How a mail-security gateway's link carries the address it leads to.
enum class GatewayForm {
  kParameter,        // a query parameter, percent-encoded
  kProofpointV2,     // a query parameter with '-' for '%' and '_' for '/'
  kProofpointV3,     // in the path between "__" and "__;"
  kHostParameter,    // a query parameter naming the host alone
  kPathBehindKey,    // the path behind the gateway's key, percent-encoded
  kBase64Parameter,  // a query parameter, base64
};

// Mail-security gateways that rewrite every link of a mail into one through themselves,
// carrying the original: the link goes where the carried address goes, so that address is
// what the reader is shown and what the tests compare. Each gateway is unwrapped only in
// its own form (its host, its path, the one parameter or marker it reads): any other
// link, or a gateway's link in another form, is judged as the link it is.
struct Gateway {
  const char* host;  // the gateway's host, or the domain of its hosts
  const char* path;  // what the link's path begins with
  bool wholePath;    // the path is that and nothing more
  GatewayForm form;
  const char* parameter;  // the query parameter it reads (kParameter, kProofpointV2, kHostParameter, kBase64Parameter)
};
constexpr Gateway kGateways[] = {
    // Safe Links: "https://eur01.safelinks.protection.outlook.com/?url=<address>&data=...".
    {"safelinks.protection.outlook.com", "", false, GatewayForm::kParameter, "url"},
    // URL Defense: "/v3/__<address>__;<replaced characters>!!<key>$", "/v2/url?u=<address>&d=...",
    // "/v1/url?u=<address>&k=...".
    {"urldefense.com", "/v3/__", false, GatewayForm::kProofpointV3, nullptr},
    {"urldefense.proofpoint.com", "/v3/__", false, GatewayForm::kProofpointV3, nullptr},
    {"urldefense.proofpoint.com", "/v2/url", true, GatewayForm::kProofpointV2, "u"},
    {"urldefense.proofpoint.com", "/v1/url", true, GatewayForm::kParameter, "u"},
    // Mimecast: "https://protect-eu.mimecast.com/s/<key>?domain=<host>": the key is resolved
    // by the gateway itself; the host it names is what its reader is shown.
    {"mimecast.com", "/s/", false, GatewayForm::kHostParameter, "domain"},
    // Barracuda: "https://linkprotect.cudasvc.com/url?a=<address>&c=...".
    {"linkprotect.cudasvc.com", "/url", true, GatewayForm::kParameter, "a"},
    // Cisco: "https://secure-web.cisco.com/<key>/<address>".
    {"secure-web.cisco.com", "/", false, GatewayForm::kPathBehindKey, nullptr},
    // Trend Micro: "https://<region>.trendmicro.com/wis/clicktime/v1/query?url=<address>&umid=...".
    {"trendmicro.com", "/wis/clicktime/", false, GatewayForm::kParameter, "url"},
    // Sophos: "https://<region>.protection.sophos.com?d=<host>&u=<address in base64>&...".
    {"protection.sophos.com", "", false, GatewayForm::kBase64Parameter, "u"},
};
// A gateway's link may carry another gateway's (a mail rewritten by two of them); deeper
// nesting than this is no gateway's doing, and the link is judged as it then stands.
constexpr int32_t kGatewayDepth = 4;
// Prefixes of redirecting services that the suspicion score looks behind.
constexpr const char* kRedirectPrefixes[] = {"www.google.com/url?q=http://", "rds.yahoo.com/*http://",
                                             "www.google.com/url?q=http%3A%2F%2F"};
// Sharing links whose shown content is the network's own button, not a linked picture.
constexpr const char* kSharingHosts[] = {"facebook.com/sharer", "twitter.com/share"};
constexpr const char* kImageExtensions[] = {"gif", "jpg", "png", "bmp", "jpeg"};
constexpr const char* kGenericTopLevelDomains[] = {"com", "name", "net", "org", "eu", "mobi"};
constexpr int32_t kShownAddressLimit = 512;
constexpr int32_t kMaxListedHostDots = 4;
constexpr int32_t kLinkHostPort = 80;
// A host name has at most 253 characters; percent-encoded three times over, some 2,300.
constexpr size_t kEmbeddedAddressLimit = 2560;

bool BeginsNoCase(const std::string& text, const char* prefix) {
  return strncasecmp(text.c_str(), prefix, std::strlen(prefix)) == 0;
}

bool IsWebAddress(const std::string& text) { return BeginsNoCase(text, "http://") || BeginsNoCase(text, "https://"); }

bool ContainsNoCase(const std::string& text, const char* part) {
  return StrFindNoCase(text.c_str(), part) != nullptr;
}

// Every occurrence of `from`, left to right and not overlapping, replaced in one pass (a
// replacement in place would move the rest of the text once per occurrence).
void ReplaceAll(std::string& text, const char* from, const char* to) {
  size_t at = text.find(from);
  if (at == std::string::npos) return;
  const size_t fromLength = std::strlen(from);
  std::string result;
  result.reserve(text.size());
  size_t done = 0;
  for (; at != std::string::npos; at = text.find(from, done)) {
    result.append(text, done, at - done);
    result += to;
    done = at + fromLength;
  }
  result.append(text, done, std::string::npos);
  text.swap(result);
}

// How a host is read from the text of a link. kBrowser: the host a browser goes to, or
// none when the name holds a character that no host name holds (such a host is never
// taken for a known one). kReader: the name as a reader takes it in, its leading letters,
// digits, '-', '.' and '_' (an address shown in a link's text, or written inside another
// link). kShown: as kReader, with the letters of other scripts ("www.münchen.de" shown).
enum class HostReading { kBrowser, kReader, kShown };

bool IsHostNameByte(unsigned char c, HostReading reading) {
  return IsAsciiAlnum(c) || c == '-' || c == '.' || c == '_' || (reading != HostReading::kReader && c >= 0x80);
}

// The host of a link's text, by the one URL parser of the link tests: the text ends at
// its first blank; its authority is cut as a browser cuts it (shared/web/client/http_url.h),
// and only then is the host percent-decoded; every ".." becomes "." and a trailing '.' goes.
// *authorityEnd (when given) receives where the authority ends in the text.
std::string LinkHost(const char* text, HostReading reading, const char** authorityEnd = nullptr) {
  if (authorityEnd != nullptr) *authorityEnd = text;
  if (text == nullptr || *text == 0) return {};
  const std::string url(text, std::strcspn(text, " \r\n\t"));
  HTTPURLAuthority parts;
  SplitHTTPURLAuthority(url.c_str(), &parts);
  if (authorityEnd != nullptr) *authorityEnd = text + (parts.end - url.c_str());
  std::string name(parts.host, static_cast<size_t>(parts.hostLength));
  name.resize(static_cast<size_t>(UrlDecodeBytes(static_cast<int32_t>(name.size()), name.data(), false)));
  size_t length = 0;
  while (length < name.size() && IsHostNameByte(static_cast<unsigned char>(name[length]), reading)) length++;
  if (length < name.size()) {
    if (reading == HostReading::kBrowser) return {};
    name.erase(length);
  }
  ReplaceAll(name, "..", ".");
  if (!name.empty() && name.back() == '.') name.pop_back();
  return name;
}

// Where the text (any case) stands in `text` at or after `from`, or npos.
size_t FindNoCase(std::string_view text, const char* pattern, size_t from) {
  if (from >= text.size()) return std::string::npos;
  const char* hit = MemFindNoCase(text.data() + from, static_cast<int32_t>(text.size() - from), pattern,
                                  static_cast<int32_t>(std::strlen(pattern)));
  return hit != nullptr ? static_cast<size_t>(hit - text.data()) : std::string::npos;
}

// The text percent-decoded as often as it was encoded, in one pass: a decoded byte is read
// again with the two before it, so "%2541" becomes "%41" and then "A", and each decoding
// shortens the text by two bytes (the work stays in proportion to the text).
std::string PercentDecodedFully(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    out += c;
    for (size_t size = out.size();
         size >= 3 && out[size - 3] == '%' && IsHexDigit(out[size - 2]) && IsHexDigit(out[size - 1]);
         size = out.size()) {
      const char decoded = static_cast<char>(HexPairValue(out[size - 2], out[size - 1]));
      out.resize(size - 3);
      out += decoded;
    }
  }
  return out;
}

bool EndsWrittenAuthority(char c) { return std::strchr("/?#\\ \r\n\t", c) != nullptr; }

// Calls back with the host of each address written in the text ("http:" or "https:" in
// any case, any slashes of either kind, then the authority as a browser cuts it: its host
// behind its last '@'), as a reader takes the name in (see LinkHost). A name longer than
// any DNS name is none. Each byte is read a bounded number of times however many
// addresses share it: the end of an authority, its last '@' and the run of a name are
// found once for all the addresses that share them.
template <typename Found>
void ForEachWrittenHost(std::string_view text, Found found) {
  constexpr size_t kLongestHostName = 253;
  const size_t size = text.size();
  size_t authorityEnd = 0;              // the end of the authority read last
  size_t lastAt = std::string::npos;    // its last '@'
  size_t nameFrom = std::string::npos;  // the name read last, from here
  size_t nameEnd = 0;                   // up to here
  for (size_t at = FindNoCase(text, "http", 0); at != std::string::npos; at = FindNoCase(text, "http", at + 4)) {
    size_t start = at + 4;
    if (start < size && (text[start] == 's' || text[start] == 'S')) start++;
    if (start >= size || text[start] != ':') continue;
    start++;
    while (start < size && (text[start] == '/' || text[start] == '\\')) start++;
    if (authorityEnd < start) {
      lastAt = std::string::npos;
      for (authorityEnd = start;
           authorityEnd < size && text[authorityEnd] != 0 && !EndsWrittenAuthority(text[authorityEnd]);
           authorityEnd++) {
        if (text[authorityEnd] == '@') lastAt = authorityEnd;
      }
    }
    const size_t hostStart = lastAt != std::string::npos && lastAt >= start ? lastAt + 1 : start;
    if (hostStart == nameFrom) continue;  // the name found last, again
    if (nameFrom == std::string::npos || hostStart > nameEnd) {
      nameEnd = hostStart;
      while (nameEnd < size && IsHostNameByte(static_cast<unsigned char>(text[nameEnd]), HostReading::kReader))
        nameEnd++;
    }
    nameFrom = hostStart;
    std::string name(text.substr(hostStart, nameEnd - hostStart));
    ReplaceAll(name, "..", ".");
    if (!name.empty() && name.back() == '.') name.pop_back();
    if (!name.empty() && name.size() <= kLongestHostName) found(std::move(name));
  }
}

// Whether the host is the domain or a host under it.
bool HostIsUnder(const std::string& host, const char* domain) {
  const size_t length = std::strlen(domain);
  return host.size() >= length && strcasecmp(host.c_str() + host.size() - length, domain) == 0 &&
         (host.size() == length || host[host.size() - length - 1] == '.');
}

// Removes one leading prefix (any case); true when it was there.
bool StripPrefixNoCase(std::string& text, const char* prefix) {
  if (!BeginsNoCase(text, prefix)) return false;
  text.erase(0, std::strlen(prefix));
  return true;
}

char* HeapCopy(const std::string& text) { return strdup(text.c_str()); }

// A link as a browser reads it from its attribute: without the "3D" that quoted-printable
// leaves behind an '=', its character references decoded, every tab and line break
// removed and the blanks and controls around it trimmed (the URL rules), so that a link
// wrapped over two lines or written "&sol;" goes where the browser goes.
std::string LinkFromAttribute(std::string_view value) {
  std::string text(value);
  if (text.size() > 2 && text.compare(0, 2, "3D") == 0 && std::strchr(kQuotes, text[2]) != nullptr) {
    text.erase(0, 2);
    while (!text.empty() && std::strchr(kQuotes, text.front()) != nullptr) text.erase(0, 1);
    while (!text.empty() && std::strchr(kQuotes, text.back()) != nullptr) text.pop_back();
  }
  text = DecodeHtmlCharacterReferences(text, HtmlReferenceContext::kAttribute);
  text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; }),
             text.end());
  const auto isBlankOrControl = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!text.empty() && isBlankOrControl(text.back())) text.pop_back();
  const auto first = std::find_if_not(text.begin(), text.end(), isBlankOrControl);
  text.erase(text.begin(), first);
  return text;
}

// A text of the mail as its reader sees it: character references decoded (as in the text
// shown, or in an attribute value), compatibility forms folded to plain letters, invisible
// characters dropped.
std::string AsReaderSees(std::string_view text, HtmlReferenceContext context) {
  return FoldAsReaderSees(DecodeHtmlCharacterReferences(text, context));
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

// The elements a browser sets apart as a block, a line or a cell: a word ends at each.
constexpr std::string_view kBlockElements[] = {
    "address", "article", "aside", "blockquote", "br",       "caption",    "center", "dd",     "details", "dialog",
    "dir",     "div",     "dl",    "dt",         "fieldset", "figcaption", "figure", "footer", "form",    "h1",
    "h2",      "h3",      "h4",    "h5",         "h6",       "header",     "hgroup", "hr",     "legend",  "li",
    "listing", "main",    "menu",  "nav",        "ol",       "option",     "p",      "pre",    "section", "summary",
    "table",   "tbody",   "td",    "tfoot",      "th",       "thead",      "tr",     "ul",     "xmp"};

bool IsBlankByte(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Ends the word the shown text ends with.
void EndShownWord(CLinkShown* shown) {
  if (!shown->text.empty() && shown->text.back() != ' ') shown->text += ' ';
}

// Appends what the reader sees of a text (AsReaderSees, each run of blanks one blank)
// while fewer than kLinkShownLimit visible characters are shown; *visible counts them.
void AppendAsReaderSees(std::string_view written, HtmlReferenceContext context, CLinkShown* shown, ptrdiff_t* visible) {
  if (written.empty() || *visible >= kLinkShownLimit) return;
  for (const char c : AsReaderSees(written, context)) {
    if (IsBlankByte(c)) {
      EndShownWord(shown);
      continue;
    }
    const bool characterStart = (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    if (characterStart && *visible >= kLinkShownLimit) return;
    shown->text += c;
    *visible += characterStart;
  }
}

// What the link whose tag the walk's reader returned last shows (see CLinkShown), read by
// a copy of that reader so that it stands in the same content.
void ReadShown(const CHtmlTagReader& walkReader, CLinkShown* shown) {
  *shown = CLinkShown();
  CHtmlTagReader reader = walkReader;
  CHtmlTag tag;
  std::string written;
  std::string_view alt;
  ptrdiff_t visible = 0;
  while (visible < kLinkShownLimit) {
    written.clear();
    const bool more = reader.Next(&tag, &written);
    AppendAsReaderSees(written, HtmlReferenceContext::kText, shown, &visible);
    if (!more || tag.IsNamed("a")) return;
    if (tag.IsOneOf(kBlockElements)) EndShownWord(shown);
    if (!tag.endTag && tag.IsNamed("img")) {
      shown->picture = true;
      if (tag.Attribute("alt", &alt)) {
        EndShownWord(shown);
        AppendAsReaderSees(alt, HtmlReferenceContext::kAttribute, shown, &visible);
        EndShownWord(shown);
      }
    }
  }
}

// Whether the link names its scheme ("https:", "mailto:", "cid:").
bool HasScheme(const std::string& link) {
  const size_t colon = link.find(':');
  if (colon == std::string::npos || colon == 0 || !IsAsciiAlpha(static_cast<unsigned char>(link[0]))) return false;
  for (size_t at = 1; at < colon; at++) {
    const unsigned char c = static_cast<unsigned char>(link[at]);
    if (!IsAsciiAlnum(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

// A relative link as the browser resolves it against the document's <base href> (a web
// address); any other link as it stands.
std::string Resolved(const std::string& base, const std::string& link) {
  if (base.empty() || HasScheme(link) || !IsWebAddress(base)) return link;
  const size_t authority = base.find("//") + 2;
  const size_t pathStart = std::min(base.find_first_of("/?#\\", authority), base.size());
  const auto isSlash = [](char c) { return c == '/' || c == '\\'; };
  if (link.size() >= 2 && isSlash(link[0]) && isSlash(link[1])) return base.substr(0, authority - 2) + link;
  if (!link.empty() && isSlash(link[0])) return base.substr(0, pathStart) + link;
  const size_t queryStart = std::min(base.find_first_of("?#", pathStart), base.size());
  if (!link.empty() && (link[0] == '?' || link[0] == '#')) {
    return base.substr(0, link[0] == '?' ? queryStart : std::min(base.find('#', pathStart), base.size())) + link;
  }
  const size_t directoryEnd = base.find_last_of("/\\", queryStart - 1);
  return (directoryEnd != std::string::npos && directoryEnd >= pathStart ? base.substr(0, directoryEnd + 1)
                                                                         : base.substr(0, pathStart) + "/") +
         link;
}

// The first address of the attributes named (a link's "href"; inside SVG also its
// "xlink:href"), resolved against the document's base; false when the tag has none.
bool TagLink(const CLinkWalk& walk, const CHtmlTag& tag, const char* name, std::string* link) {
  std::string_view value;
  if (!tag.Attribute(name, &value) && !(tag.foreign && tag.Attribute(std::string("xlink:") + name, &value))) {
    return false;
  }
  *link = Resolved(walk.base, LinkFromAttribute(value));
  return true;
}

// One HTML candidate: *found tells whether the walk found a tag at all. A frame's document
// written into its tag ("srcdoc") is walked before the walk goes on behind the frame.
std::string NextHtmlCandidate(CLinkWalk& walk, int32_t* image, char** title, bool* found) {
  *found = true;
  CHtmlTag tag;
  std::string_view value;
  std::string target;
  while (walk.tags.Next(&tag)) {
    if (tag.endTag) continue;
    if (tag.IsNamed("base")) {
      if (walk.base.empty() && tag.Attribute("href", &value)) walk.base = LinkFromAttribute(value);
      continue;
    }
    if (tag.IsNamed("a")) {
      if (!TagLink(walk, tag, "href", &target) || target.empty()) continue;
      if (title != nullptr && tag.Attribute("title", &value) && !value.empty()) {
        *title = HeapCopy(AsReaderSees(value, HtmlReferenceContext::kAttribute));
      }
      ReadShown(walk.tags, &walk.shown);
      return target;
    }
    if (tag.IsNamed("iframe")) {
      if (tag.Attribute("srcdoc", &value) && walk.frameDepth < kFrameDepth) {
        walk.frame = std::make_unique<CLinkFrameDocument>(
            DecodeHtmlCharacterReferences(value, HtmlReferenceContext::kAttribute), walk.frameDepth + 1);
      }
      walk.shown = CLinkShown();
      if (TagLink(walk, tag, "src", &target) && !target.empty()) return target;
      if (walk.frame != nullptr) return {};
      continue;
    }
    if (tag.IsNamed("img") && TagLink(walk, tag, "src", &target)) {
      *image = 1;
      walk.shown = CLinkShown();
      return target;
    }
  }
  *found = false;
  walk.cursor = nullptr;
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

// A word in brackets stands for a dot ("evil[dot]example"): each '[' up to the next ']'
// becomes '.', in one pass; the link then ends at a ']' left over.
void CleanLink(std::string& link, int32_t* https) {
  if (link.find('[') != std::string::npos) {
    std::string cleaned;
    cleaned.reserve(link.size());
    size_t close = link.find(']');
    for (size_t at = 0; at < link.size(); at++) {
      if (link[at] != '[') {
        cleaned += link[at];
        continue;
      }
      if (close != std::string::npos && close < at) close = link.find(']', at);
      if (close == std::string::npos) {
        cleaned.append(link, at, std::string::npos);
        break;
      }
      cleaned += '.';
      at = close;
    }
    link.swap(cleaned);
  }
  const size_t stray = link.find(']');
  if (stray != std::string::npos) link.erase(stray);
  if (!StripPrefixNoCase(link, "http://") && StripPrefixNoCase(link, "https://")) *https = 1;
  const size_t first = link.find_first_not_of('-');
  link = first == std::string::npos ? std::string() : link.substr(first, link.find_last_not_of('-') - first + 1);
}

// Whether the host is one of the portal's redirect hosts ("rd." in front of its domain in
// any country).
bool IsPortalRedirectHost(const std::string& host) {
  const std::string site = RegistrableDomainOf(host.c_str());
  return site.compare(0, std::strlen(kPortalSite), kPortalSite) == 0 &&
         HostIsUnder(host, (kPortalRedirectLabel + site).c_str());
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

void UnwrapAdNetwork(std::string& link, const std::string& host, int32_t* redirect, CStr* wrapped) {
  const char* marker = nullptr;
  bool clickHost = false;
  for (const char* domain : kAdNetworkClickHosts) clickHost = clickHost || HostIsUnder(host, domain);
  if (HostIsUnder(host, kAdNetworkJumpHost)) {
    marker = "/jump/";
  } else if (clickHost && link.find("&adurl=") != std::string::npos) {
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

// What follows a link's authority: all of it, its path and its query (raw; the query
// without its '?'; path and query end at a '#').
struct LinkRest {
  std::string all;
  std::string path;
  std::string query;
};

// The gateway whose own form the link has (parts then holds what follows its host), or null.
const Gateway* GatewayOf(const std::string& link, LinkRest* parts) {
  const char* authorityEnd = nullptr;
  const std::string host = LinkHost(link.c_str(), HostReading::kBrowser, &authorityEnd);
  if (host.empty()) return nullptr;
  parts->all.assign(authorityEnd, link.c_str() + link.size());
  const size_t pathEnd = std::min(parts->all.find_first_of("?#"), parts->all.size());
  parts->path = parts->all.substr(0, pathEnd);
  parts->query.clear();
  if (pathEnd < parts->all.size() && parts->all[pathEnd] == '?') {
    parts->query = parts->all.substr(pathEnd + 1, parts->all.find('#', pathEnd) - pathEnd - 1);
  }
  // In an HTML attribute "&amp;" is the '&' between two parameters.
  ReplaceAll(parts->query, "&amp;", "&");
  for (const Gateway& gateway : kGateways) {
    if (!HostIsUnder(host, gateway.host)) continue;
    if (gateway.wholePath ? strcasecmp(parts->path.c_str(), gateway.path) == 0
                          : BeginsNoCase(parts->path, gateway.path)) {
      return &gateway;
    }
  }
  return nullptr;
}

// The raw value of the first query parameter of that name (any case); false when there is none.
bool QueryParameter(const std::string& query, const char* name, std::string* value) {
  const size_t nameLength = std::strlen(name);
  for (size_t at = 0; at <= query.size();) {
    const size_t end = std::min(query.find('&', at), query.size());
    if (end - at > nameLength && query[at + nameLength] == '=' &&
        strncasecmp(query.c_str() + at, name, nameLength) == 0) {
      *value = query.substr(at + nameLength + 1, end - at - nameLength - 1);
      return true;
    }
    at = end + 1;
  }
  return false;
}

void PercentDecode(std::string& text) {
  text.resize(static_cast<size_t>(UrlDecodeBytes(static_cast<int32_t>(text.size()), text.data(), false)));
}

// The address (with its scheme) that a gateway's link carries in the gateway's own form,
// or "" when the link does not carry one that way. Characters that URL Defense v3 replaced
// by '*' are left as they stand: a host holding one is read as no host at all.
std::string GatewayTarget(const Gateway& gateway, const LinkRest& parts) {
  const std::string& query = parts.query;
  std::string value;
  switch (gateway.form) {
    case GatewayForm::kParameter:
      if (!QueryParameter(query, gateway.parameter, &value)) return {};
      PercentDecode(value);
      break;
    case GatewayForm::kProofpointV2:
      if (!QueryParameter(query, gateway.parameter, &value)) return {};
      std::replace(value.begin(), value.end(), '-', '%');
      std::replace(value.begin(), value.end(), '_', '/');
      PercentDecode(value);
      break;
    case GatewayForm::kProofpointV3: {
      const size_t from = std::strlen(gateway.path);
      const size_t end = parts.all.find("__;", from);
      if (end == std::string::npos) return {};
      value = parts.all.substr(from, end - from);
      PercentDecode(value);
      break;
    }
    case GatewayForm::kHostParameter:
      if (!QueryParameter(query, gateway.parameter, &value)) return {};
      PercentDecode(value);
      if (value.empty() || value.find_first_of("/?#\\@:&") != std::string::npos) return {};
      return "https://" + value + "/";
    case GatewayForm::kPathBehindKey: {
      const size_t key = parts.path.find('/', 1);
      if (key == std::string::npos) return {};
      value = parts.path.substr(key + 1);
      PercentDecode(value);
      break;
    }
    case GatewayForm::kBase64Parameter: {
      if (!QueryParameter(query, gateway.parameter, &value)) return {};
      PercentDecode(value);
      std::replace(value.begin(), value.end(), '-', '+');
      std::replace(value.begin(), value.end(), '_', '/');
      value.append((4 - value.size() % 4) % 4, '=');
      std::string decoded(value.size(), '\0');
      decoded.resize(static_cast<size_t>(
          Base64DecodeBytes(static_cast<int32_t>(value.size()), value.data(), decoded.data(), nullptr)));
      value.swap(decoded);
      break;
    }
  }
  return IsWebAddress(value) ? value : std::string();
}

// A gateway's link becomes the address it carries, and so on while that is a gateway's
// link in turn; the gateway is no redirect of the sender's, so the redirect flag stays as
// it is. The wrapped link is the link as it stood before any unwrapping.
void UnwrapGateways(std::string& link, CStr* wrapped) {
  LinkRest parts;
  for (int32_t depth = 0; depth < kGatewayDepth; depth++) {
    const Gateway* gateway = GatewayOf(link, &parts);
    if (gateway == nullptr) return;
    std::string target = GatewayTarget(*gateway, parts);
    if (target.empty()) return;
    if (wrapped != nullptr && wrapped->GetLength() == 0) wrapped->AssignCString(link.c_str());
    if (!StripPrefixNoCase(target, "http://")) StripPrefixNoCase(target, "https://");
    link = target;
  }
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
  const std::string host = LinkHost(text, HostReading::kBrowser);
  return !host.empty() && commonDomains->MatchSuffix(static_cast<int32_t>(host.size()), host.c_str());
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

// The site of a host: its registrable domain in the form a browser looks the name up by
// (a name in its own letters and its punycode are one site); a name a browser refuses is
// compared as written.
std::string SiteOf(const std::string& host) {
  const std::string ascii = HostToAscii(host);
  return RegistrableDomainOf((ascii.empty() ? host : ascii).c_str());
}

// The host a shown address names with the letters of other scripts ("www.münchen.de"),
// when a browser takes the whole name; else "".
std::string ShownHostInOtherScripts(const std::string& address) {
  const std::string shown = LinkHost(address.c_str(), HostReading::kShown);
  return !shown.empty() && !HostToAscii(shown).empty() ? shown : std::string();
}

// Whether the shown address (scheme removed) and the link (scheme removed) name one site:
// the host the reader sees and the host a browser goes to have the same registrable
// domain, so that "www." and a firm's other host names agree; without a host on either
// side, the shown address must begin with the link's authority. A link that shows
// the site of a From domain that DKIM or SPF vouches for is that sender's notice through
// its click counter. Nothing else a phisher writes excuses a link that shows another site:
// not a From address (forged, or a look-alike whose links go to its own look-alike site),
// and not other links of the same counter.
bool ShownSiteAgrees(const std::string& address, const std::string& link, const char* vouchedSenderDomain) {
  // The reader may take the shown name as its leading ASCII name or with the letters of
  // other scripts behind it (an address followed by words of a script without blanks, or
  // an internationalised name): either names the site shown.
  const std::string shownHosts[] = {LinkHost(address.c_str(), HostReading::kReader),
                                    ShownHostInOtherScripts(address)};
  const char* authorityEnd = nullptr;
  const std::string linkHost = LinkHost(link.c_str(), HostReading::kBrowser, &authorityEnd);
  if ((shownHosts[0].empty() && shownHosts[1].empty()) || linkHost.empty()) {
    std::string authority(link.c_str(), authorityEnd);
    PercentDecode(authority);
    ReplaceAll(authority, "..", ".");
    return !authority.empty() && address.size() >= authority.size() &&
           AsciiMemEqualNoCase(address.data(), authority.data(), static_cast<int32_t>(authority.size()));
  }
  const std::string linkSite = SiteOf(linkHost);
  const std::string vouchedSite =
      vouchedSenderDomain != nullptr && *vouchedSenderDomain != 0 ? SiteOf(vouchedSenderDomain) : std::string();
  for (const std::string& host : shownHosts) {
    if (host.empty()) continue;
    const std::string shownSite = SiteOf(host);
    if (shownSite == linkSite || (!vouchedSite.empty() && shownSite == vouchedSite)) return true;
  }
  return false;
}

bool IsLabelLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The address (without its scheme) that a link carries behind its host, as click
// counters carry the address they lead to: a web address in its path or parameters,
// percent-encoded up to three times over ("/L0/https:%2F%2Fshop.example%2F",
// "?url=https%3A%2F%2Fshop.example"), or a host name that a path segment ends with an
// encoded '/' behind ("/3s/shop.example%2Forders"); "" when it carries none. Only the first
// kEmbeddedAddressLimit bytes behind the host are read.
std::string CarriedAddress(const std::string& link) {
  const char* authorityEnd = nullptr;
  if (LinkHost(link.c_str(), HostReading::kBrowser, &authorityEnd).empty()) return {};
  const std::string rest(authorityEnd, strnlen(authorityEnd, kEmbeddedAddressLimit));
  std::string decoded = rest;
  for (int32_t pass = 0; pass < 3 && decoded.find('%') != std::string::npos; pass++) PercentDecode(decoded);
  if (const char* http = FindShownAddress(decoded.c_str())) {
    std::string address = http;
    if (!StripPrefixNoCase(address, "http://")) StripPrefixNoCase(address, "https://");
    return address;
  }
  const char* slash = StrFindNoCase(rest.c_str(), "%2F");
  if (slash == nullptr) return {};
  const char* name = slash;
  while (name > rest.c_str() && IsHostNameByte(static_cast<unsigned char>(name[-1]), HostReading::kReader)) name--;
  const std::string host(name, slash);
  const size_t lastDot = host.rfind('.');
  if (name == rest.c_str() || (name[-1] != '/' && name[-1] != '=') || lastDot == std::string::npos ||
      lastDot + 1 >= host.size() || !IsLabelLetter(host[lastDot + 1])) {
    return {};
  }
  std::string address(name);
  PercentDecode(address);
  return address;
}

// Compares the address shown to the reader with the link's target.
void CompareShownText(const CSpamLinkTestInputs& inputs, CSpamTestSlot* slot, const CLinkShown& shown,
                      const std::string& link, const char* title, int32_t image, int32_t* linkedImages,
                      CSpamCheckResult* result) {
  if (image != 0) return;
  // A picture in the link is counted; what the link shows besides (the picture's alt text
  // among it) is compared still.
  if (shown.picture) {
    bool sharing = false;
    for (const char* host : kSharingHosts) sharing = sharing || ContainsNoCase(link, host);
    if (!sharing && linkedImages != nullptr) (*linkedImages)++;
  }
  const std::string& seen = shown.text;
  const char* http = FindShownAddress(seen.c_str());
  if (http == nullptr && title != nullptr) http = FindShownAddress(title);
  if (http == nullptr) return;
  std::string address = http;
  StripPrefixNoCase(address, "http://");
  StripPrefixNoCase(address, "https://");
  const size_t tagClose = address.find("</");
  if (tagClose != std::string::npos) {
    address.erase(tagClose);
  } else if (address.size() > kShownAddressLimit) {
    address.erase(kShownAddressLimit);
  }
  // The link side is read as a browser reads it: its parts are cut before anything in
  // them is decoded (a "%2F" or an '@' behind a '#', '?' or '\\' is no end of a host).
  std::string side = WithoutLeading(link, "blocked::");
  StripPrefixNoCase(side, "http://");
  StripPrefixNoCase(side, "https://");
  ReplaceAll(address, "..", ".");
  const size_t lineEnd = address.find_first_of("\r\n");
  if (lineEnd != std::string::npos) address.erase(lineEnd);
  if (ShownSiteAgrees(address, side, inputs.vouchedSenderDomain)) return;
  // A common host's link (a mailing service's click counter) goes where it says: when it
  // carries an address, the reader is taken there; an opaque token says nothing.
  if (KnownCommonHost(inputs.commonDomains, link.c_str())) {
    const std::string carried = CarriedAddress(side);
    if (carried.empty() || ShownSiteAgrees(address, carried, inputs.vouchedSenderDomain)) return;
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

CLinkWalk::CLinkWalk(const char* text, int32_t depth)
    : end(text != nullptr ? text + std::strlen(text) : nullptr), cursor(text), tags(text, end), frameDepth(depth) {}

CLinkWalk::~CLinkWalk() = default;

CLinkFrameDocument::CLinkFrameDocument(std::string text, int32_t depth)
    : html(std::move(text)), walk(html.c_str(), depth) {}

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
    if (html && walk.frame != nullptr) {
      char* framed = GetNextLink(true, walk.frame->walk, https, redirect, image, wrapped, title);
      if (framed != nullptr) {
        walk.shown = walk.frame->walk.shown;
        return framed;
      }
      walk.frame.reset();
    }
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
  const std::string host = LinkHost(link.c_str(), HostReading::kBrowser);
  if (IsPortalRedirectHost(host)) {
    UnwrapPortal(link, redirect, wrapped);
  } else {
    UnwrapAdNetwork(link, host, redirect, wrapped);
  }
  UnwrapGateways(link, wrapped);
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
      if (ContainsNoCase(link, "\"><script") || ContainsNoCase(link, "&quot;&gt;&lt;script")) {
        result->AddHit(slot, inputs.nonMatchingAction, "xqzvxnonmatchurl",
                       "Attempt to hide javascript in link - possible Phishing attempt", nullptr);
      } else {
        CompareShownText(inputs, slot, walk.shown, link, title, image, linkedImages, result);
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
  // The host a browser goes to; a name that holds what no host name holds is judged by
  // the name a reader sees in it, and is never taken for a common one.
  std::string host = LinkHost(text.c_str(), HostReading::kBrowser);
  const bool readable = !host.empty();
  if (!readable) host = LinkHost(text.c_str(), HostReading::kReader);
  if (host.empty() || (readable && commonDomains != nullptr &&
                       commonDomains->MatchSuffix(static_cast<int32_t>(host.size()), host.c_str()))) {
    return 0;
  }
  // Each sign is looked for in the part of the link it names: an escaped letter or a
  // character entity disguises the address in front of the path (a "%7E" or "&#" in a
  // path or query is ordinary), a top-level domain is the host's last label (".info"
  // inside "infoworld.com" is none), and an opt-out word belongs to the query. The part in
  // front of the path is taken as written: the '#' of a character entity is no fragment.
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
  const size_t lastDot = host.rfind('.');
  const std::string topLevel = SpamLowerCopy(lastDot != std::string::npos ? host.substr(lastDot + 1) : host);
  score += topLevel == "biz";
  score += topLevel == "info";
  if (hostPart.size() < text.size()) {
    int32_t capitals = 0;
    int32_t dots = 0;
    for (const char c : hostPart) {
      capitals += c >= 'A' && c <= 'Z';
      dots += c == '.';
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
  uint32_t address = 0;
  if (IsDottedAddress(host.c_str(), &address)) {
    result->CountRuleHit("xqzvxipurl", 1);
  } else {
    const std::string& label = topLevel;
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
  const std::string name = LinkHost(text, HostReading::kBrowser);
  host.AssignCString(name.c_str());
  return name.empty() ? 0 : 1;
}

// The names to look up are those a reader sees: the link's own host and the host of each
// address written further on in it (in a query, percent-encoded as often as it was).
int32_t ExtractUrlHosts(const char* text, CSZList& hosts) {
  const char* from = nullptr;
  const std::string host = LinkHost(text, HostReading::kReader, &from);
  if (host.empty()) return 0;
  hosts.Add(host.c_str());
  std::unordered_set<std::string> seen = {host};
  ForEachWrittenHost(PercentDecodedFully(from), [&](std::string name) {
    if (seen.insert(name).second && !hosts.ContainsExact(name.c_str())) hosts.Add(name.c_str());
  });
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
