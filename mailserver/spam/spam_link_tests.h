// The link tests of the spam filter: a walker over the links of a body text (HTML or
// plain) that unwraps known redirectors and mail-security gateways to the address they
// carry (each only on its own hosts and in its own form, a gateway's again while it
// carries another's), and the tests on each link: a shown address that differs from the
// target (a phishing sign), script hidden in a link, link hosts on DNS URL lists, links
// whose form looks suspicious, and the URL, hosted-image and downloaded expression checks.
// A link's host is the one a browser goes to: an HTML link is read from its tag as a
// browser reads it (character references decoded, tabs and line breaks removed), one
// parser (shared/web/client/http_url.h) cuts its authority as the WHATWG URL rules do,
// and only then is the host decoded. What a link shows is read as its reader sees it:
// references decoded, full-width and other compatibility forms folded, invisible
// characters dropped. A shown host and the link's host are compared in the form a browser
// looks them up by (IDNA: "www.münchen.de" and its punycode are one site).
//
// Interface (calling convention of spam_tests.h: slot, action, inputs, result):
//   CLinkWalk walk(content); GetNextLink(html, walk, &https, &redirect, &image, wrapped,
//     &title) -> the next link as a heap C string (free() it), or null at the end; the
//     title, when asked for, is a heap C string that the next call frees;
//   SpamTestLinks(...): every link of the content through the tests;
//   SpamTestSuspiciousUrl(slot, action, countryCodes, commonDomains, link, recipient,
//     result) -> the suspicion score;
//   ParseUrlHost(text, host) -> 1 with the host a browser goes to, 0 without one (also
//     when the name holds what no host name holds); ExtractUrlHosts(text, hosts) -> 1 when
//     the text itself has a host (the addresses written further on in it, "http:" or
//     "https:" percent-encoded as often as they were, add theirs; the names as a reader
//     sees them, to be looked up);
//   FindHostInDnsUrlLists(commonDomains, text, checker, &host, &entry) -> 1 when a host of
//     the text is listed (host is a heap C string, free() it).
//
// Security: every text here comes from mail. The scans move forward and stay inside the
// text, each in time in proportion to it (each byte of a link read a bounded number of
// times, however many addresses it repeats); links are only parsed and looked up as DNS
// names, never fetched.
#ifndef MAILSERVER_SPAM_SPAM_LINK_TESTS_H
#define MAILSERVER_SPAM_SPAM_LINK_TESTS_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "mailserver/spam/spam_check_result.h"
#include "shared/base/strings/str.h"
#include "shared/email/html/html_tag_reader.h"

class CDNSBLChecker;
class CDNSBLEntry;
class CDomainSuffixList;
class CEmailAddress;
class CMatchExpr;
class CPersonNameSet;
class CSZList;
class CSpamActionMatcher;

// Where a search of the plain-text walk found its text ahead of the walk: a search is run
// again only once the walk has passed its find, so that the walk stays linear in the text
// however many links it holds.
struct CLinkAhead {
  const char* from = nullptr;  // where the search started; null: not searched yet
  const char* hit = nullptr;   // what it found; null: nothing up to the end
};

// What the reader is shown of the link an HTML walk returned last, as the reader sees it
// (references decoded, compatibility forms folded, invisible characters dropped, each run
// of blanks one blank): the link's text up to the next tag that ends a link or opens one,
// read past pictures (their alt text is what a reader sees while remote pictures are
// blocked) and frames (their own text is none of it), a word ended at each block, line or
// cell; at most kLinkShownLimit visible characters, so that invisible characters, blanks or
// empty tags in front of an address do not hide it. Every byte of the mail is read for at
// most one link, whatever closes the links. A frame shows nothing of its own.
struct CLinkShown {
  std::string text;
  bool picture = false;  // a picture stands in the link
};
inline constexpr ptrdiff_t kLinkShownLimit = 4096;

struct CLinkFrameDocument;
// How deep frames written into their tags ("<iframe srcdoc>") are walked, each inside the
// one before; a deeper one's document is not walked.
inline constexpr int32_t kFrameDepth = 4;

// One walk over the links of a text (zero-terminated; it must outlive the walk). An HTML
// walk reads the tags in order as a browser's tokenizer does (shared/email/html/
// html_tag_reader.h): every link, frame and picture a browser loads, whichever comes first,
// a relative one resolved against the document's <base href>, and the links of a frame's
// document written into its tag before those behind the frame.
struct CLinkWalk {
  explicit CLinkWalk(const char* text, int32_t depth = 0);
  ~CLinkWalk();
  const char* end;     // the text's terminating zero
  const char* cursor;  // where the walk goes on; null when it is over
  CLinkAhead http, www;
  CHtmlTagReader tags;
  CLinkShown shown;
  std::string base;                           // the first <base href>, as read
  int32_t frameDepth;                         // 0 for the mail's own text
  std::unique_ptr<CLinkFrameDocument> frame;  // the frame document walked now, if any
};

// A frame's document written into its tag, with its references decoded, and its walk.
struct CLinkFrameDocument {
  CLinkFrameDocument(std::string text, int32_t depth);
  std::string html;
  CLinkWalk walk;
};

char* GetNextLink(bool html, CLinkWalk& walk, int32_t* https, int32_t* redirect, int32_t* image, CStr* wrapped,
                  char** title);

// Everything SpamTestLinks reads besides the content; null pointers switch their check off.
struct CSpamLinkTestInputs {
  const CSZList* countryCodes = nullptr;
  const CDomainSuffixList* commonDomains = nullptr;
  CDNSBLChecker* dnsChecker = nullptr;
  const CPersonNameSet* personNames = nullptr;
  CSpamActionMatcher* urlMatcher = nullptr;
  CSpamActionMatcher* imageMatcher = nullptr;
  int32_t expressionAction = 0;
  CMatchExpr* expressions = nullptr;
  int32_t suspiciousAction = 0;
  int32_t nonMatchingAction = 0;
  // The domain of the e-mail's From address when its DKIM signature or SPF result vouches
  // for it (what a phisher cannot forge): its click-tracked links may show its own site.
  const char* vouchedSenderDomain = nullptr;
};

void SpamTestLinks(const CSpamLinkTestInputs& inputs, CSpamTestSlot* slot, const CStr& content,
                   const char* firstRecipientLocalPart, bool html, int32_t* linkedImages, CSpamCheckResult* result);

int32_t SpamTestSuspiciousUrl(CSpamTestSlot* slot, int32_t action, const CSZList* countryCodes,
                              const CDomainSuffixList* commonDomains, const char* link,
                              const char* firstRecipientLocalPart, CSpamCheckResult* result);

int32_t ParseUrlHost(const char* text, CStr& host);
int32_t ExtractUrlHosts(const char* text, CSZList& hosts);
int32_t FindHostInDnsUrlLists(const CDomainSuffixList* commonDomains, const char* text, CDNSBLChecker* checker,
                              char** host, CDNSBLEntry** entry);

#endif  // MAILSERVER_SPAM_SPAM_LINK_TESTS_H
