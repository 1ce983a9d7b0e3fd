// CDomainSuffixList: the built-in common domains and the suffix match (see
// domain_suffix_list.h).
#include "mailserver/smtp/domain_suffix_list.h"

#include <cstring>
#include <string>

#include "shared/base/strings/ascii_case.h"

namespace {

// Registrable domains (and a few shorter suffixes) too common to be worth a list lookup.
constexpr const char* kCommonDomains[] = {
    // Mail providers and portals.
    "gmail.com", "googlemail.com", "yahoo.com", "yahoo.co.uk", "yahoo.fr", "yahoo.de",
    "ymail.com", "rocketmail.com", "hotmail.com", "hotmail.co.uk", "hotmail.fr", "live.com",
    "outlook.com", "msn.com", "aol.com", "aim.com", "icloud.com", "me.com", "mac.com",
    "gmx.net", "gmx.de", "gmx.com", "web.de", "t-online.de", "freenet.de", "mail.ru",
    "yandex.ru", "yandex.com", "rambler.ru", "qq.com", "163.com", "126.com", "sina.com",
    "sohu.com", "naver.com", "daum.net", "rediffmail.com", "libero.it", "virgilio.it",
    "tiscali.it", "orange.fr", "wanadoo.fr", "free.fr", "laposte.net", "sfr.fr", "bluewin.ch",
    "seznam.cz", "wp.pl", "onet.pl", "interia.pl", "o2.pl", "terra.com.br", "uol.com.br",
    "bol.com.br", "protonmail.com", "zoho.com", "mail.com", "fastmail.com", "hushmail.com",
    "lycos.com", "excite.com", "netscape.net", "juno.com", "earthlink.net", "att.net",
    "sbcglobal.net", "bellsouth.net", "comcast.net", "verizon.net", "cox.net", "charter.net",
    "optonline.net", "rr.com", "btinternet.com", "sky.com", "talktalk.net", "ntlworld.com",
    "virginmedia.com", "shaw.ca", "rogers.com", "sympatico.ca", "telus.net", "bigpond.com",
    "optusnet.com.au", "xtra.co.nz", "ziggo.nl", "home.nl", "planet.nl", "telenet.be",
    "skynet.be", "telia.com", "online.no", "tele2.se",
    // Search, social, media and software companies.
    "google.com", "youtube.com", "facebook.com", "fb.com", "instagram.com", "twitter.com",
    "x.com", "linkedin.com", "microsoft.com", "windows.com", "office.com", "office365.com",
    "bing.com", "apple.com", "amazon.com", "amazon.co.uk", "amazon.de", "ebay.com",
    "paypal.com", "wikipedia.org", "wikimedia.org", "mozilla.org", "mozilla.com",
    "adobe.com", "oracle.com", "ibm.com", "cisco.com", "intel.com", "hp.com", "dell.com",
    "sony.com", "samsung.com", "netflix.com", "spotify.com", "bbc.co.uk", "bbc.com",
    "cnn.com", "nytimes.com", "reuters.com", "github.com", "gitlab.com",
    "stackoverflow.com", "dropbox.com", "salesforce.com",
    // Advertising, analytics and content delivery.
    "doubleclick.net", "googlesyndication.com", "googleadservices.com",
    "google-analytics.com", "googletagmanager.com", "gstatic.com", "googleapis.com",
    "googleusercontent.com", "akamai.net", "akamaihd.net", "akamaiedge.net",
    "cloudfront.net", "cloudflare.com", "fastly.net", "edgecastcdn.net", "amazonaws.com",
    "azureedge.net", "msecnd.net", "twimg.com", "fbcdn.net", "ytimg.com",
    "mailchimp.com", "list-manage.com", "sendgrid.net", "constantcontact.com",
    // The click counters and hosts of the mailing services that send shops' and firms'
    // notices: a notice's links go through them and show the sender's own site.
    "awstrack.me", "hubspotlinks.com", "hubspotlinksfree.com", "hubspotlinksstarter.com", "hubspotemail.net",
    "hubspotstarter.net", "hubspotfree.net", "klclick.com", "klclick1.com", "klclick2.com", "klclick3.com",
    "mjt.lu", "pstmrk.it", "spgo.io", "sparkpostmail.com", "rs6.net", "createsend.com", "createsend1.com",
    "cmail19.com", "cmail20.com", "sendibt2.com", "sendibt3.com", "sp1-brevo.net", "marketo.com",
    "mktoweb.com", "mktomail.com", "customeriomail.com", "customer.io",
    "w3.org", "schemas.microsoft.com",
    // Academic second-level domains.
    "ac.uk", "edu.au", "ac.jp", "ac.nz", "edu.cn", "ac.at", "ac.za", "ac.il", "ac.kr",
    // Common misspellings of popular web hosts.
    "gmial.com", "gmal.com", "gamil.com", "hotmial.com", "hotmal.com", "yaho.com",
    "yahooo.com", "outlok.com"};

}  // namespace

// The built-in names go through Add like later ones, so texts and lengths are filled in step and
// are tried in the order of the table.
CDomainSuffixList::CDomainSuffixList() {
  for (const char* domain : kCommonDomains) Add(static_cast<int32_t>(strlen(domain)), domain);
}

// Keeps `domains` and `lengths` parallel: the entry at one index of either belongs to the same
// index of the other, which MatchSuffix relies on. Duplicates are not looked for; a second copy
// only costs another comparison.
void CDomainSuffixList::Add(int32_t length, const char* name) {
  // An empty domain must not get in: with length 0 its tail would be the end of the name, and any
  // name ending in a dot would match.
  if (name == nullptr || length <= 0) return;
  // Read before the text is added, so it is the index the new text will get.
  const int32_t index = domains.GetCount();
  // The copy through std::string cuts the name at `length` and terminates it, so the caller may
  // pass part of a longer text. If this step fails nothing has been stored yet.
  if (domains.Add(std::string(name, static_cast<size_t>(length)).c_str()) < 0) return;
  // When the length cannot be stored the text is taken out again; otherwise the next domain added
  // would have its length at the wrong index.
  if (lengths.SetAtGrow(index, length) == nullptr) domains.DeleteAt(index);
}

// A linear walk that compares the end of the name with each domain. For "cs.ox.ac.uk" (11) and
// "ac.uk" (5) the tail starts at offset 6, and the character at offset 5 is a dot, so it matches.
bool CDomainSuffixList::MatchSuffix(int32_t length, const char* name) const {
  if (name == nullptr) return false;
  for (int32_t index = 0; index < domains.GetCount(); index++) {
    const int32_t domainLength = lengths.items[index];
    // Must come before the tail is formed: for a domain longer than the name the pointer would lie
    // in front of the name.
    if (length < domainLength) continue;
    const char* tail = name + (length - domainLength);
    // Exactly domainLength bytes are compared, so the name is taken by its length and needs no
    // terminator.
    if (!AsciiMemEqualNoCase(tail, domains.GetAt(index), domainLength)) continue;
    // The length test has to come first: when both are equally long, tail is the name itself and
    // tail[-1] would read in front of it. A hit inside a label, as "xac.uk" with 'x' before
    // "ac.uk", only moves on to the next domain.
    if (length == domainLength || tail[-1] == '.') return true;
  }
  return false;
}
