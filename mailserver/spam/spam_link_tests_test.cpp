// Tests of the link walker and the link tests: links from HTML and plain text as a table,
// unwrapping of redirect links, shown-text against target (phishing), the suspicion score
// and its tokens, hosts embedded in links, and link hosts on DNS URL lists served by
// dnsmasq on loopback.
#include "mailserver/spam/spam_link_tests.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "mailserver/smtp/dnsbl_checker.h"
#include "mailserver/smtp/domain_suffix_list.h"
#include "mailserver/smtp/testing/dnsbl_loopback_lookup.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/testing/cost_in_step.h"
#include "shared/base/testing/thread_cpu_time.h"
#include "shared/base/tokens/token_table.h"
#include "shared/email/testing/headless_chromium.h"
#include "shared/net/dns/testing/dnsmasq_server.h"

namespace {

struct Link {
  std::string text;
  int32_t https, redirect, image;
  std::string wrapped;
};

std::vector<Link> Walk(bool html, const char* content) {
  std::vector<Link> links;
  CLinkWalk walk(content);
  CStr wrapped;
  char* title = nullptr;
  int32_t https, redirect, image;
  while (char* link = GetNextLink(html, walk, &https, &redirect, &image, &wrapped, &title)) {
    links.push_back({link, https, redirect, image, wrapped.GetTextOrEmpty()});
    std::free(link);
  }
  std::free(title);
  return links;
}

std::string Texts(const std::vector<Link>& links) {
  std::string all;
  for (const Link& link : links) all += (all.empty() ? "" : "|") + link.text;
  return all;
}

int32_t Token(CSpamCheckResult& result, const char* token) {
  return static_cast<int32_t>(result.GetRuleHitList()->GetCountOrMinus(token));
}

// Whether a link of the href that shows the address is marked as phishing, with the
// built-in common domains and no voucher.
bool MarkedAsPhishing(const std::string& href, const std::string& shows) {
  const CDomainSuffixList common;
  CSpamCheckResult result;
  CSpamTestSlot slot;
  CSpamLinkTestInputs inputs;
  inputs.commonDomains = &common;
  inputs.nonMatchingAction = kSpamActionBlock;
  int32_t linked = 0;
  SpamTestLinks(inputs, &slot, CStr(("<a href=\"" + href + "\">" + shows + "</a>").c_str()), nullptr, true, &linked,
                &result);
  return result.IsBlocked();
}

// The phishing and suspicious-link tests (each a weight) over the content.
void TestLinksAtWeights(const CDomainSuffixList& common, const CStr& content, bool html) {
  CSpamCheckResult result;
  CSpamTestSlot slot;
  CSpamLinkTestInputs inputs;
  inputs.commonDomains = &common;
  inputs.nonMatchingAction = kSpamActionWeight;
  inputs.suspiciousAction = kSpamActionWeight;
  int32_t linked = 0;
  SpamTestLinks(inputs, &slot, content, nullptr, html, &linked, &result);
}

TEST(LinkTestsTest, WalkerFindsLinksInHtmlAndPlainText) {
  struct Row {
    bool html;
    const char* content;
    const char* links;
  } rows[] = {
      {true, "<a href=\"http://a.example/x\">A</a> <img src='http://b.example/p.gif'>", "a.example/x|b.example/p.gif"},
      {true, "<img src=\"http://b.example/p.gif\">", "b.example/p.gif"},
      {true, "<iframe src=\"http://f.example/\"></iframe><a href=\"mailto:x@y\">m</a><a href=\"https://c.example\">c</a>",
       "f.example/|c.example"},
      {true, "<a href=3D\"http://qp.example/\">x</a>", "qp.example/"},
      {true, "<a name=\"top\">x</a> no more", ""},
      {false, "see http://one.example/a, and (www.two.example) or\r\nhttp://three.example!", "one.example/a|three.example"},
      {false, "visit www.two.example, then http://three.example", "three.example"},
      {false, "visit (www.two.example) today", "www.two.example"},
      {false, "go to http://evil[dot]example/x now", "evil.example/x"},
      {false, "http://--dash.example-- mailto:no", "dash.example"},
      {false, "nothing here", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.content);
    EXPECT_EQ(Texts(Walk(row.html, row.content)), row.links);
  }
  auto links = Walk(true, "<img src=\"http://i.example/a.png\"><a href=\"HTTPS://secure.example/\">s</a>");
  ASSERT_EQ(links.size(), 2u) << "a picture and a link, in the order written";
  EXPECT_EQ(links[0].image, 1);
  EXPECT_EQ(links[1].https, 1);
  links = Walk(true, "<img src=\"http://i.example/a.png\">");
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0].image, 1);
}

// A newsletter of thousands of links, in HTML (no frame, no image, so a search for either
// finds nothing ahead) and as plain "www." addresses (no "http://" ahead): eight times the
// links cost about eight times the processor time, not sixty-four times, judged against
// the smaller text in the same run (the least of three runs each).
TEST(LinkTestsTest, ManyLinksCostTimeInProportion) {
  const auto text = [](bool html, int count) {
    std::string content;
    char line[128];
    for (int i = 0; i < count; i++) {
      std::snprintf(line, sizeof line,
                    html ? "<p><a href=\"http://host-%d.example/page\">Page %d</a></p>\r\n" : "see www.host-%d.example/%d\r\n",
                    i, i);
      content += line;
    }
    return CStr(content.c_str());
  };
  const auto seconds = [](bool html, const CStr& content, int expected) {
    double least = 1e9;
    for (int round = 0; round < 3; round++) {
      CSpamCheckResult result;
      CSpamTestSlot slot;
      CSpamLinkTestInputs inputs;
      inputs.nonMatchingAction = kSpamActionWeight;
      inputs.suspiciousAction = kSpamActionWeight;
      int32_t linked = 0;
      const double start = ThreadCpuSeconds();
      SpamTestLinks(inputs, &slot, content, nullptr, html, &linked, &result);
      least = std::min(least, ThreadCpuSeconds() - start);
      EXPECT_EQ(Token(result, "tld_example"), expected);
    }
    return least;
  };
  for (const bool html : {true, false}) {
    SCOPED_TRACE(html ? "html" : "plain");
    const double small = seconds(html, text(html, 475), 475);
    const double large = seconds(html, text(html, 3800), 3800);
    std::printf("%s: 475 links %.4f s, 3800 links %.4f s\n", html ? "html" : "plain", small, large);
    EXPECT_LT(large, small * 24);
  }
}

// Links of forms whose scans once went over the rest of the link again for every dot, every
// "[x]" or every '<' of what the link shows: at 25, 50, 100 and 200 KB each costs in
// proportion to its size, as prose of the same size with a link on every line does
// (judged by the growth from 25 to 200 KB against the prose's in the same run, the least
// of three runs each).
TEST(LinkTestsTest, HostileLinksCostTimeInProportion) {
  struct Shape {
    const char* name;
    bool html;
    std::string (*text)(size_t bytes);
  } shapes[] = {
      {"prose", false,
       [](size_t bytes) {
         std::string text;
         for (int line = 0; text.size() < bytes; line++) {
           text += "The minutes of meeting " + std::to_string(line) + " are at http://host-" + std::to_string(line) +
                   ".example/minutes for everyone.\r\n";
         }
         return text;
       }},
      {"dots", false, [](size_t bytes) { return "see http://a" + std::string(bytes, '.') + "b/ end"; }},
      {"brackets", false,
       [](size_t bytes) {
         std::string text = "see http://a";
         while (text.size() < bytes) text += "[x]";
         return text + "b/ end";
       }},
      {"angles", true,
       [](size_t bytes) { return "<a href=\"http://a.example/\">" + std::string(bytes, '<') + "</a>"; }},
      // Many links, frames or pictures closed by one "</a>" at the end: what each link
      // shows once ran up to that close.
      {"links closed once", true,
       [](size_t bytes) {
         std::string text;
         for (int link = 0; text.size() < bytes; link++) {
           text += "<a href=\"http://host-" + std::to_string(link) + ".example/\">offer " + std::to_string(link) + " ";
         }
         return text + "</a>";
       }},
      {"frames closed once", true,
       [](size_t bytes) {
         std::string text = "<a href=\"http://a.example/\">";
         for (int frame = 0; text.size() < bytes; frame++) {
           text += "<iframe src=\"http://frame-" + std::to_string(frame) + ".example/\">x ";
         }
         return text + "</a>";
       }},
      // One link of empty spans, invisible characters and pictures: what it shows is read
      // on past them all, once.
      {"nothing shown in one link", true,
       [](size_t bytes) {
         std::string text = "<a href=\"http://a.example/\">";
         while (text.size() < bytes) text += "<span></span>\xE2\x80\x8B&shy;<img src=\"p.gif\" alt=\"\"> ";
         return text + "https://www.bank.example/</a>";
       }},
      {"pictures before the close", true,
       [](size_t bytes) {
         std::string text;
         for (int picture = 0; text.size() < bytes; picture++) {
           text += "<img src=\"http://img-" + std::to_string(picture) + ".example/p.gif\"> see ";
         }
         return text + "</a>";
       }},
  };
  const CDomainSuffixList common;
  const auto seconds = [&](const Shape& shape, size_t bytes) {
    const CStr content(shape.text(bytes).c_str());
    double least = 1e9;
    for (int round = 0; round < 3; round++) {
      const double start = ThreadCpuSeconds();
      TestLinksAtWeights(common, content, shape.html);
      least = std::min(least, ThreadCpuSeconds() - start);
    }
    return std::max(least, 1e-6);
  };
  double growth[std::size(shapes)] = {};
  for (size_t i = 0; i < std::size(shapes); i++) {
    std::string series;
    double first = 0;
    for (const size_t kilobytes : {25, 50, 100, 200}) {
      const double cost = seconds(shapes[i], kilobytes * 1000);
      if (kilobytes == 25) first = cost;
      growth[i] = cost / first;
      series += " " + std::to_string(kilobytes) + " KB " + std::to_string(cost * 1000) + " ms";
    }
    std::printf("%s:%s\n", shapes[i].name, series.c_str());
  }
  for (size_t i = 1; i < std::size(shapes); i++) {
    EXPECT_LT(growth[i], 3 * std::max(growth[0], 8.0))
        << shapes[i].name << " grew " << growth[i] << " times, prose " << growth[0];
  }
}

// Hrefs of one piece written over and over: "http" runs, addresses percent-encoded behind
// one another, "http:" before '@' after '@', and bare '&'. The link tests and the look-up
// of the hosts written in each link read every byte of an href a bounded number of times:
// at 64 and 256 KB each costs in step with prose of the same size (a link on every line),
// and at 256 KB no more than a few times what that prose costs (the host look-up once read
// the 2,560 bytes behind every "http" again).
TEST(LinkTestsTest, HrefsAreReadOnce) {
  const auto repeated = [](const std::string& piece, size_t bytes) {
    std::string text;
    while (text.size() < bytes) text += piece;
    return text;
  };
  const auto href = [&](const std::string& piece, size_t bytes) {
    return "<p><a href=\"http://a.example/r?u=" + repeated(piece, bytes) + "\">https://a.example/</a></p>";
  };
  struct Shape {
    const char* name;
    std::function<std::string(size_t)> text;
  } shapes[] = {
      {"prose",
       [](size_t bytes) {
         std::string text;
         for (int line = 0; text.size() < bytes; line++) {
           const std::string site = "http://host-" + std::to_string(line) + ".example/minutes";
           text += "<p>The minutes of meeting " + std::to_string(line) + " are at <a href=\"" + site + "\">" + site +
                   "</a> for everyone.</p>\r\n";
         }
         return text;
       }},
      {"http run", [&](size_t bytes) { return href("http", bytes); }},
      {"encoded addresses", [&](size_t bytes) { return href("http%253A%252F%252Fx.example%252F", bytes); }},
      {"http: before @", [&](size_t bytes) { return href("http:a@", bytes); }},
      {"bare &", [&](size_t bytes) { return href("&", bytes); }},
      {"names without ;", [&](size_t bytes) { return href("&zwnj", bytes); }},
  };
  const CDomainSuffixList common;
  const auto seconds = [&](size_t index, size_t bytes) {
    const CStr content(shapes[index].text(bytes).c_str());
    double least = 1e9;
    for (int round = 0; round < 3; round++) {
      const double start = ThreadCpuSeconds();
      TestLinksAtWeights(common, content, true);
      CLinkWalk walk(content.GetTextOrEmpty());
      int32_t https, redirect, image;
      while (char* link = GetNextLink(true, walk, &https, &redirect, &image, nullptr, nullptr)) {
        CSZList hosts;
        ExtractUrlHosts(link, hosts);
        std::free(link);
      }
      least = std::min(least, ThreadCpuSeconds() - start);
    }
    return least;
  };
  std::vector<std::string> names;
  for (const Shape& shape : shapes) names.push_back(shape.name);
  ExpectCostsGrowInStep(names, seconds);
  const double prose = std::max(seconds(0, 256 * 1024), 1e-6);
  for (size_t i = 1; i < std::size(shapes); i++) {
    const double cost = seconds(i, 256 * 1024);
    std::printf("%s: %.1f times prose at 256 KB\n", shapes[i].name, cost / prose);
    EXPECT_LT(cost, 4 * prose) << shapes[i].name;
  }
}

TEST(LinkTestsTest, RedirectServicesAreUnwrapped) {
  auto links = Walk(false, "http://rd.yahoo.com/x/*http://target.example/buy");
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0].text, "http://target.example/buy");
  EXPECT_EQ(links[0].redirect, 1);
  EXPECT_EQ(links[0].wrapped, "rd.yahoo.com/x/*http://target.example/buy");
  links = Walk(false, "http://rd.yahoo.com/x/*http://news.yahoo.com/a");
  EXPECT_EQ(links[0].redirect, 0) << "the portal's own pages are no redirect";
  links = Walk(false, "http://ad.doubleclick.net/jump/http://shop.example/");
  EXPECT_EQ(links[0].text, "http://shop.example/");
  EXPECT_EQ(links[0].redirect, 1);
  links = Walk(false, "http://www.googleadservices.com/pagead/aclk?sa=L&ai=x&adurl=http://shop.example/");
  EXPECT_EQ(links[0].text, "http://shop.example/");
  EXPECT_EQ(links[0].redirect, 1);
}

// The same redirect fragments on anyone else's host are that host's link: its own page
// may go anywhere, so it is judged as the link it is.
TEST(LinkTestsTest, RedirectFragmentsOnOtherHostsAreTheirOwnLinks) {
  for (const char* href : {"https://evil.example/pagead?x=1&adurl=http://www.paypal.com/signin",
                           "https://evil.example/doubleclick.net/jump/http://www.paypal.com/signin",
                           "https://evil.example/rd.yahoo.com/*http://www.paypal.com/signin",
                           "https://rd.yahoo.evil.example/x/*http://www.paypal.com/signin"}) {
    SCOPED_TRACE(href);
    const auto links = Walk(true, (std::string("<a href=\"") + href + "\">x</a>").c_str());
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].text, href + 8);
    EXPECT_EQ(links[0].redirect, 0);
    EXPECT_TRUE(MarkedAsPhishing(href, "https://www.paypal.com/signin"));
  }
}

// The host a link goes to is the host a browser finds in it: the authority ends at the
// first '/', '?', '#' or '\\', the userinfo is what stands before its last '@', and only
// then is anything decoded. A link showing the bank's address that a browser takes to
// another host is marked, on a gateway's host too, beside the plain '@' and the links a
// browser does take to the bank.
TEST(LinkTestsTest, LinkHostIsWhereABrowserGoes) {
  struct Row {
    const char* href;
    bool marked;
  } rows[] = {
      {"https://www.paypal.com@evil.example/signin", true},
      {"https://evil.example#@www.paypal.com/signin", true},
      {"https://evil.example?@www.paypal.com/signin", true},
      {"https://evil.example\\@www.paypal.com/signin", true},
      {"https://www.paypal.com%2Fsignin@evil.example/verify", true},
      {"https://www.paypal.com%2fsignin@evil.example/verify", true},
      {"https://evil.example#@eur01.safelinks.protection.outlook.com/?url=https%3A%2F%2Fwww.paypal.com%2Fsignin", true},
      {"https://evil.example?@urldefense.com/v3/__https://www.paypal.com/signin__;!!x$", true},
      {"https://evil.example\\@linkprotect.cudasvc.com/url?a=https%3a%2f%2fwww.paypal.com%2fsignin", true},
      {"https://www.paypal.com/signin#@evil.example", false},
      {"https://www.paypal.com?next=ann@evil.example", false},
      {"https://ann@www.paypal.com/signin", false},
      {"https://www%2Epaypal.com/signin", false},
      {"https://eur01.safelinks.protection.outlook.com/?url=https%3A%2F%2Fwww.paypal.com%2Fsignin#@evil.example",
       false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(MarkedAsPhishing(row.href, "https://www.paypal.com/signin"), row.marked) << row.href;
  }
  CStr host;
  EXPECT_EQ(ParseUrlHost("evil.example#@www.paypal.com/", host), 1);
  EXPECT_STREQ(host.GetTextOrEmpty(), "evil.example");
  EXPECT_EQ(ParseUrlHost("www.paypal.com%2Fx@evil%2Eexample/", host), 1);
  EXPECT_STREQ(host.GetTextOrEmpty(), "evil.example");
  EXPECT_EQ(ParseUrlHost("www.paypal.com%2A.evil.example/", host), 0) << "no host name holds a '*'";
}

// A mail-security gateway's link becomes the address it carries, in each gateway's own
// form (its host, its path, the one parameter or marker it reads), and again while that
// is a gateway's link; anything else is judged as the link it is. A colleague's rewritten
// link to the partner passes; a decoy that puts the bank where the gateway does not look
// and evil.example where it does stays marked.
TEST(LinkTestsTest, GatewayLinksBecomeTheAddressTheyCarry) {
  struct Row {
    const char* href;
    const char* link;
    bool marked;  // showing https://www.partner.example/q3
  } rows[] = {
      {"https://eur01.safelinks.protection.outlook.com/?url=https%3A%2F%2Fwww.partner.example%2Fq3&data=05%7C01",
       "www.partner.example/q3", false},
      {"https://urldefense.com/v3/__https://www.partner.example/q3__;!!AbC$", "www.partner.example/q3", false},
      {"https://urldefense.proofpoint.com/v2/url?u=https-3A__www.partner.example_q3&d=DwMF&c=x",
       "www.partner.example/q3", false},
      {"https://urldefense.proofpoint.com/v1/url?u=https%3A%2F%2Fwww.partner.example%2Fq3&k=x",
       "www.partner.example/q3", false},
      {"https://protect-eu.mimecast.com/s/AbCdEfGh?domain=partner.example", "partner.example/", false},
      {"https://linkprotect.cudasvc.com/url?a=https%3a%2f%2fwww.partner.example%2fq3&c=E,1", "www.partner.example/q3",
       false},
      {"https://secure-web.cisco.com/1AbC/https%3A%2F%2Fwww.partner.example%2Fq3", "www.partner.example/q3", false},
      {"https://imsva91-ctp.trendmicro.com:443/wis/clicktime/v1/"
       "query?url=https%3a%2f%2fwww.partner.example%2fq3&umid=1",
       "www.partner.example/q3", false},
      {"https://eu-central-1.protection.sophos.com?d=partner.example&u=aHR0cHM6Ly93d3cucGFydG5lci5leGFtcGxlL3Ez&i=x",
       "www.partner.example/q3", false},
      // Decoys: the partner where the gateway does not look.
      {"https://eur01.safelinks.protection.outlook.com/?url=https%3A%2F%2Fevil.example%2F&x=__https://"
       "www.partner.example/q3__",
       "evil.example/", true},
      {"https://urldefense.com/v3/__https://evil.example/__;!!x$?u=https-3A__www.partner.example_q3", "evil.example/",
       true},
      {"https://urldefense.proofpoint.com/v2/url?url=https://www.partner.example/q3&u=https-3A__evil.example_&d=x",
       "evil.example/", true},
      {"https://protect-eu.mimecast.com/s/AbCd?url=https://www.partner.example/q3&domain=evil.example", "evil.example/",
       true},
      {"https://linkprotect.cudasvc.com/url?url=https://www.partner.example/q3&a=https%3a%2f%2fevil.example%2f",
       "evil.example/", true},
      {"https://secure-web.cisco.com/1AbC/https%3A%2F%2Fevil.example%2F?url=https://www.partner.example/q3",
       "evil.example/", true},
      {"https://x.trendmicro.com/wis/clicktime/v1/query?u=https://www.partner.example/"
       "q3&url=https%3a%2f%2fevil.example%2f",
       "evil.example/", true},
      {"https://eu-central-1.protection.sophos.com?d=www.partner.example&u=aHR0cHM6Ly9ldmlsLmV4YW1wbGUv",
       "evil.example/", true},
      // A gateway carrying another gateway's link is read down to what the last carries.
      {"https://urldefense.com/v3/__https://eur01.safelinks.protection.outlook.com/?url=https%3A%2F%2Fevil.example"
       "%2Fx&data=1__;!!x$",
       "evil.example/x", true},
      // A gateway's host in another form than its own, and the forms on any other host.
      {"https://urldefense.proofpoint.com/v2/other?u=https-3A__www.partner.example_q3",
       "urldefense.proofpoint.com/v2/other?u=https-3A__www.partner.example_q3", true},
      {"https://evil.example/?url=https%3A%2F%2Fwww.partner.example%2Fq3",
       "evil.example/?url=https%3A%2F%2Fwww.partner.example%2Fq3", true},
      {"https://evil.example/v3/__https://www.partner.example/q3__;!!x$",
       "evil.example/v3/__https://www.partner.example/q3__;!!x$", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.href);
    const std::string html = std::string("<a href=\"") + row.href + "\">x</a>";
    const auto links = Walk(true, html.c_str());
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].text, row.link);
    EXPECT_EQ(links[0].redirect, 0);
    EXPECT_EQ(links[0].wrapped, std::string(row.link) == row.href + 8 ? "" : row.href + 8);
    EXPECT_EQ(MarkedAsPhishing(row.href, "https://www.partner.example/q3"), row.marked);
  }
}

TEST(LinkTestsTest, ShownAddressAgainstTargetInHtml) {
  struct Row {
    const char* html;
    bool finding;
    const char* vouched = "news.example";  // the From domain DKIM or SPF vouches for
  } rows[] = {
      {"<a href=\"http://bank.example/login/x\">http://bank.example</a>", false},
      {"<a href=\"http://evil.example/login\">http://bank.example/login</a>", true},
      {"<a href=\"http://evil.example/x\">click <b>here</b></a>", false},
      {"<a href=\"http://evil.example/x\" title=\"http://bank.example\">here</a>", true},
      {"<a href=\"http://www.google.com/x\">http://bank.example</a>", false},
      {"<a href=\"http://evil.example/&quot;&gt;&lt;script\">http://evil.example</a>", true},
      // Only an address is a shown address; one site under other host names agrees.
      {"<a href=\"https://blog.example/h3\">HTTP/3 explained</a>", false},
      {"<a href=\"https://wiki.example/tune\">the httpd tuning guide (see https-only)</a>", false},
      {"<a href=\"https://shop-example.de/o/1\">https://www.shop-example.de/o/1</a>", false},
      {"<a href=\"https://www.shop-example.co.uk/o/1\">https://shop-example.co.uk/o/1</a>", false},
      {"<a href=\"http://paypal.com.evil.example/x\">https://www.paypal.com/</a>", true},
      // A click-tracked link may show the site of a From domain that DKIM or SPF vouches
      // for; without that voucher the same notice is a phisher's with a forged From.
      {"<a href=\"https://click.mailer.example/t/abc\">https://shop-example.de/orders/1</a>", false,
       "mail.shop-example.de"},
      {"<a href=\"https://click.mailer.example/t/abc\">https://shop-example.de/orders/1</a>", true, nullptr},
      {"<a href=\"https://click.mailer.example/t/abc\">https://bank.example/login</a>", true, "shop-example.de"},
      // A link to the From domain excuses nothing: a vouched look-alike links to itself.
      {"<a href=\"http://clickthru.news.example/c?q=1\">http://www.advertiser.example</a>", true,
       "newsletter.news.example"},
      {"<a href=\"https://login.paypa1-secure.example/\">https://www.paypal.com/</a>", true, "paypa1-secure.example"},
      // One link showing another site is not excused by a second one through the same
      // counter, whether it shows another site or the same one.
      {"<a href=\"http://lists.news.example/t/1\">http://www.training.example/j2ee</a> "
       "<a href=\"http://lists.news.example/t/2\">http://tools.vendor.example/sse</a>", true, "alias.example"},
      {"<a href=\"http://evil.example/1\">https://www.bank.example/</a> "
       "<a href=\"http://evil.example/2\">https://bank.example/login</a>", true, "alias.example"},
      // A gateway's link is judged by the address it carries.
      {"<a href=\"https://urldefense.com/v3/__https://www.partner.example/q3__;!!x$\">"
       "https://www.partner.example/q3</a>",
       false, nullptr},
      {"<a href=\"https://urldefense.com/v3/__https://evil.example/x__;!!x$\">https://www.bank.example/</a>", true,
       nullptr},
  };
  CDomainSuffixList common;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.html);
    CSpamCheckResult result;
    CSpamTestSlot slot;
    CSpamLinkTestInputs inputs;
    inputs.commonDomains = &common;
    inputs.nonMatchingAction = kSpamActionBlock;
    inputs.vouchedSenderDomain = row.vouched;
    int32_t linked = 0;
    SpamTestLinks(inputs, &slot, CStr(row.html), nullptr, true, &linked, &result);
    EXPECT_EQ(result.IsBlocked(), row.finding) << result.GetReason()->GetTextOrEmpty();
  }
  CSpamCheckResult result;
  CSpamTestSlot slot;
  CSpamLinkTestInputs inputs;
  inputs.nonMatchingAction = kSpamActionBlock;
  int32_t linked = 0;
  SpamTestLinks(inputs, &slot, CStr("<a href=\"http://evil.example/a\">http://bank.example/a</a>"), nullptr, true,
                &linked, &result);
  EXPECT_STREQ(result.GetReason()->GetTextOrEmpty(),
               "URL 'evil.example/a' did not match visible link shown 'bank.example/a' - possible Phishing attempt");
  result.Reset();
  SpamTestLinks(inputs, &slot, CStr("<a href=\"http://x.example/\"><img src=\"cid:1\"></a>"), nullptr, true, &linked,
                &result);
  EXPECT_EQ(linked, 1);
  EXPECT_FALSE(result.IsBlocked());
}

// A phishing form of a link (to acct-verify.example, showing PayPal's address) and its
// honest twin (the same shape going to PayPal).
struct LinkShape {
  const char* form;
  std::string phishing;
  std::string honest;
};

// The forms in which what a link shows, or where it goes, is read as its reader and the
// reader's browser take it in.
std::vector<LinkShape> ReaderShapes() {
  const std::string bank = "https://www.paypal.com/";
  const auto times = [](const std::string& piece, int count) {
    std::string text;
    for (int i = 0; i < count; i++) text += piece;
    return text;
  };
  const std::string zeroWidth = times("\xE2\x80\x8B", 4200);
  const std::string softHyphens = times("&shy;", 4200);
  const std::string blanks = times("&nbsp; ", 4200);
  const std::string emptySpans = times("<span></span>", 4200);
  return {
      // What a reader sees: 4 KB of what shows nothing in front of the address, pictures
      // (and their alt text) and empty frames in the link, a block ending a word.
      {"invisible", "<a href=\"https://acct-verify.example/\">" + zeroWidth + bank + "</a>",
       "<a href=\"https://www.paypal.com/x\">" + zeroWidth + bank + "</a>"},
      {"soft hyphens", "<a href=\"https://acct-verify.example/\">" + softHyphens + bank + "</a>",
       "<a href=\"https://www.paypal.com/x\">" + softHyphens + bank + "</a>"},
      {"blanks", "<a href=\"https://acct-verify.example/\">" + blanks + bank + "</a>",
       "<a href=\"https://www.paypal.com/x\">" + blanks + bank + "</a>"},
      {"empty spans", "<a href=\"https://acct-verify.example/\">" + emptySpans + bank + "</a>",
       "<a href=\"https://www.paypal.com/x\">" + emptySpans + bank + "</a>"},
      {"1x1 picture",
       "<a href=\"https://acct-verify.example/\"><img src=\"https://t.example/p.gif\" width=1>" + bank + "</a>",
       "<a href=\"https://www.paypal.com/x\"><img src=\"https://t.example/p.gif\" width=1>" + bank + "</a>"},
      {"picture element",
       "<a href=\"https://acct-verify.example/\"><picture><source srcset=\"a.webp\"><img src=\"a.png\"></picture>" +
           bank + "</a>",
       "<a href=\"https://www.paypal.com/x\"><picture><source srcset=\"a.webp\"><img src=\"a.png\"></picture>" + bank +
           "</a>"},
      {"empty frame", "<a href=\"https://acct-verify.example/\"><iframe></iframe>" + bank + "</a>",
       "<a href=\"https://www.paypal.com/x\"><iframe></iframe>" + bank + "</a>"},
      {"alt text", "<a href=\"https://acct-verify.example/\"><img src=\"b.png\" alt=\"" + bank + "\"></a>",
       "<a href=\"https://www.paypal.com/x\"><img src=\"b.png\" alt=\"" + bank + "\"></a>"},
      {"div", "<a href=\"https://acct-verify.example/\">Sign in<div>" + bank + "</div></a>",
       "<a href=\"https://www.paypal.com/x\">Sign in<div>" + bank + "</div></a>"},
      {"p", "<a href=\"https://acct-verify.example/\">Log in<p>" + bank + "</a>",
       "<a href=\"https://www.paypal.com/x\">Log in<p>" + bank + "</a>"},
      {"nbsp without ;", "<a href=\"https://acct-verify.example/\">Sign in&nbsp" + bank + "</a>",
       "<a href=\"https://www.paypal.com/x\">Sign in&nbsp" + bank + "</a>"},
      // The tokenizer's rules: a comment ended by "--!>", SVG and MathML content, a frame's
      // text, a frame's document written into its tag.
      {"--!>", "<!-- note --!><a href=\"https://acct-verify.example/\">" + bank + "</a><!-- end -->",
       "<!-- note --!><a href=\"https://www.paypal.com/x\">" + bank + "</a><!-- end -->"},
      {"svg style", "<svg><style><a href=\"https://acct-verify.example/\">" + bank + "</a></style></svg>",
       "<svg><style><a href=\"https://www.paypal.com/x\">" + bank + "</a></style></svg>"},
      {"math title", "<math><title><a href=\"https://acct-verify.example/\">" + bank + "</a></title></math>",
       "<math><title><a href=\"https://www.paypal.com/x\">" + bank + "</a></title></math>"},
      {"svg textarea", "<svg><textarea><a href=\"https://acct-verify.example/\">" + bank + "</a></textarea></svg>",
       "<svg><textarea><a href=\"https://www.paypal.com/x\">" + bank + "</a></textarea></svg>"},
      {"svg cdata",
       "<a href=\"https://acct-verify.example/\"><svg><![CDATA[</a><a href=\"" + bank + "\">]]></svg>" + bank + "</a>",
       "<a href=\"https://www.paypal.com/x\"><svg><![CDATA[</a><a href=\"" + bank + "\">]]></svg>" + bank + "</a>"},
      {"svg xlink:href", "<svg><a xlink:href=\"https://acct-verify.example/\"><text>" + bank + "</text></a></svg>",
       "<svg><a xlink:href=\"https://www.paypal.com/x\"><text>" + bank + "</text></a></svg>"},
      {"frame text",
       "<a href=\"https://acct-verify.example/\"><iframe><a href=\"" + bank + "\"></iframe>" + bank + "</a>",
       "<a href=\"https://www.paypal.com/x\"><iframe><a href=\"" + bank + "\"></iframe>" + bank + "</a>"},
      {"srcdoc", "<iframe srcdoc=\"<p><a href=&quot;https://acct-verify.example/&quot;>" + bank + "</a>\"></iframe>",
       "<iframe srcdoc=\"<p><a href=&quot;https://www.paypal.com/x&quot;>" + bank + "</a>\"></iframe>"},
      // A relative link goes where the document's <base href> sends it.
      {"base", "<base href=\"https://acct-verify.example/app/\"><a href=\"signin\">" + bank + "</a>",
       "<base href=\"https://www.paypal.com/app/\"><a href=\"/signin\">" + bank + "</a>"},
  };
}

// Links as the browser that acts on them reads them, each phishing form (a link to
// acct-verify.example that shows PayPal's address) marked beside its honest twin (the
// same shape going to PayPal) unmarked: hrefs after the browser's clean-up (character
// references decoded, tabs and line breaks removed), tags as its tokenizer reads them,
// and what a link shows as its reader sees it.
TEST(LinkTestsTest, LinksAreReadAsTheBrowserReadsThem) {
  const std::string bank = "https://www.paypal.com/";
  // A tag shape with the href written in.
  const auto tag = [](const std::string& before, const std::string& href, const std::string& after) {
    return before + href + after;
  };
  const std::string padding(3000, 'x');
  std::vector<LinkShape> rows = {
      // Hrefs: what the browser cleans up before it takes the host.
      {"line break", "<a href=\"https://www.paypal.com\n@acct-verify.example/\">" + bank + "</a>",
       "<a href=\"https://www.paypal.com/\nsignin\">" + bank + "</a>"},
      {"tab", "<a href=\"https://www.paypal.com\t.acct-verify.example/\">" + bank + "</a>",
       "<a href=\"https://www.paypal.com\t/signin\">" + bank + "</a>"},
      {"sol", "<a href=\"https://acct-verify.example&sol;@www.paypal.com/\">" + bank + "</a>",
       "<a href=\"https://www.paypal.com&sol;signin\">" + bank + "</a>"},
      {"num", "<a href=\"https://acct-verify.example&num;@www.paypal.com/\">" + bank + "</a>",
       "<a href=\"https://www.paypal.com&num;top\">" + bank + "</a>"},
      {"quest", "<a href=\"https://acct-verify.example&quest;@www.paypal.com/\">" + bank + "</a>",
       "<a href=\"https://www.paypal.com/x&quest;a=1&amp;b=2\">" + bank + "</a>"},
      {"bsol", "<a href=\"https://acct-verify.example&bsol;@www.paypal.com/\">" + bank + "</a>",
       "<a href=\"https://www.paypal.com&bsol;signin\">" + bank + "</a>"},
      {"numeric", "<a href=\"https://acct-verify.example&#x2F;@www.paypal.com/\">" + bank + "</a>",
       "<a href=\"https://www.paypal.com&#47;signin\">" + bank + "</a>"},
      // Tags: every link a browser follows.
      {"slash", tag("<a/href=", "https://acct-verify.example/", ">" + bank + "</a>"),
       tag("<a/href=", "https://www.paypal.com/", ">" + bank + "</a>")},
      {"form feed", tag("<a\fhref=", "https://acct-verify.example/", ">" + bank + "</a>"),
       tag("<a\fhref=", "https://www.paypal.com/", ">" + bank + "</a>")},
      {"blanks around =", tag("<a href = \"", "https://acct-verify.example/", "\">" + bank + "</a>"),
       tag("<a href = \"", "https://www.paypal.com/", "\">" + bank + "</a>")},
      {"> in a quote", tag("<a title=\"a > b\" href=\"", "https://acct-verify.example/", "\">" + bank + "</a>"),
       tag("<a title=\"a > b\" href=\"", "https://www.paypal.com/", "\">" + bank + "</a>")},
      {"long tag", tag("<a data-t=\"" + padding + "\" href=\"", "https://acct-verify.example/", "\">" + bank + "</a>"),
       tag("<a data-t=\"" + padding + "\" href=\"", "https://www.paypal.com/", "\">" + bank + "</a>")},
      {"frame behind", tag("<a href=\"", "https://acct-verify.example/", "\">" + bank + "</a><iframe src=\"x\">"),
       tag("<a href=\"", "https://www.paypal.com/", "\">" + bank + "</a><iframe src=\"x\">")},
      // What the link shows, however written.
      {"decimal scheme", "<a href=\"https://acct-verify.example/\">&#104;ttps://www.paypal.com/</a>",
       "<a href=\"https://www.paypal.com/x\">&#104;ttps://www.paypal.com/</a>"},
      {"colon", "<a href=\"https://acct-verify.example/\">https&colon;//www.paypal.com/</a>",
       "<a href=\"https://www.paypal.com/x\">https&colon;//www.paypal.com/</a>"},
      {"full width",
       "<a href=\"https://acct-verify.example/\">\xEF\xBD\x88\xEF\xBD\x94\xEF\xBD\x94\xEF\xBD\x90\xEF\xBD\x93"
       "\xEF\xBC\x9A//www.paypal.com/</a>",
       "<a href=\"https://www.paypal.com/x\">\xEF\xBD\x88\xEF\xBD\x94\xEF\xBD\x94\xEF\xBD\x90\xEF\xBD\x93"
       "\xEF\xBC\x9A//www.paypal.com/</a>"},
      {"zero width", "<a href=\"https://acct-verify.example/\">htt\xE2\x80\x8Bps://www.paypal.com/</a>",
       "<a href=\"https://www.paypal.com/x\">htt\xE2\x80\x8Bps://www.paypal.com/</a>"},
      {"stray end tag", "<a href=\"https://acct-verify.example/\"></abbr>https://www.paypal.com/</a>",
       "<a href=\"https://www.paypal.com/x\"></abbr>https://www.paypal.com/</a>"},
      // Internationalised names: the shown host and the href's in the form a browser looks
      // them up by; a look-alike of other letters is another site.
      {"idn shown", "<a href=\"https://acct-verify.example/\">https://www.m\xC3\xBCnchen.de/</a>",
       "<a href=\"https://www.m\xC3\xBCnchen.de/rathaus\">https://www.m\xC3\xBCnchen.de/</a>"},
      {"idn punycode href",
       "<a href=\"https://www.xn--mnchen-3ya.de.acct-verify.example/\">https://www.m\xC3\xBCnchen.de/</a>",
       "<a href=\"https://www.xn--mnchen-3ya.de/\">https://www.m\xC3\xBCnchen.de/</a>"},
      {"idn upper case", "<a href=\"https://acct-verify.example/\">HTTPS://WWW.M\xC3\x9CNCHEN.DE/</a>",
       "<a href=\"https://www.m\xC3\xBCnchen.de/\">HTTPS://WWW.M\xC3\x9CNCHEN.DE/</a>"},
      {"idn label", "<a href=\"https://bucher.example/\">https://b\xC3\xBC" "cher.example/</a>",
       "<a href=\"https://b\xC3\xBC" "cher.example/\">https://b\xC3\xBC" "cher.example/</a>"},
      {"idn reference", "<a href=\"https://acct-verify.example/\">https://www.m&uuml;nchen.de/</a>",
       "<a href=\"https://www.m&uuml;nchen.de/\">https://www.m&uuml;nchen.de/</a>"},
      {"idn percent href",
       "<a href=\"https://www.m%C3%BCnchen.de.acct-verify.example/\">https://www.m\xC3\xBCnchen.de/</a>",
       "<a href=\"https://www.m%C3%BCnchen.de/\">https://www.m\xC3\xBCnchen.de/</a>"},
      {"address glued to Japanese",
       "<a href=\"https://acct-verify.example/\">https://www.paypal.com\xE3\x82\x92\xE3\x81\x94\xE8\xA6\xA7</a>",
       "<a href=\"https://www.paypal.com/\">https://www.paypal.com\xE3\x82\x92\xE3\x81\x94\xE8\xA6\xA7</a>"},
      {"look-alike href", "<a href=\"https://www.p\xD0\xB0ypal.com/\">" + bank + "</a>",
       "<a href=\"https://www.paypal.com/\">" + bank + "</a>"},
  };
  const CDomainSuffixList common;
  const auto marked = [&](const std::string& html) {
    CSpamCheckResult result;
    CSpamTestSlot slot;
    CSpamLinkTestInputs inputs;
    inputs.commonDomains = &common;
    inputs.nonMatchingAction = kSpamActionBlock;
    int32_t linked = 0;
    SpamTestLinks(inputs, &slot, CStr(html.c_str()), nullptr, true, &linked, &result);
    return result.IsBlocked();
  };
  const std::vector<LinkShape> readerShapes = ReaderShapes();
  rows.insert(rows.end(), readerShapes.begin(), readerShapes.end());
  for (const LinkShape& row : rows) {
    EXPECT_TRUE(marked(row.phishing)) << row.form << ": " << row.phishing.substr(0, 120);
    EXPECT_FALSE(marked(row.honest)) << row.form << " twin: " << row.honest.substr(0, 120);
  }
}

// Chromium is the judge of the reader's forms: its HTML parser (DOMParser, the one that
// reads a page, frames' srcdoc documents included) makes of each phishing form a link to
// acct-verify.example whose text or pictures' alt text holds PayPal's address, and of each
// twin links that go to PayPal alone.
TEST(LinkTestsTest, ChromiumReadsTheReaderFormsAlike) {
  const std::vector<LinkShape> shapes = ReaderShapes();
  // Each form as a JavaScript string, '<', '>' and '&' escaped so that none ends the script.
  const auto quoted = [](const std::string& html) {
    std::string text = "\"";
    for (const char c : html) {
      if (c == '<' || c == '>' || c == '&' || c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(c));
        text += escaped;
      } else {
        text += c;
      }
    }
    return text + "\"";
  };
  std::string forms;
  for (const LinkShape& shape : shapes) forms += quoted(shape.phishing) + "," + quoted(shape.honest) + ",";
  const std::string page =
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>-</title></head><body><pre id=\"out\"></pre>"
      "<script>\n"
      "const forms = [" + forms + "];\n"
      "function links(html, out) {\n"
      "  const doc = new DOMParser().parseFromString(html, 'text/html');\n"
      "  for (const a of doc.querySelectorAll('a')) {\n"
      "    const href = a.getAttribute('href') ?? a.getAttributeNS('http://www.w3.org/1999/xlink', 'href') ?? '';\n"
      "    let host = '';\n"
      "    try { host = new URL(href, doc.baseURI).hostname; } catch (e) {}\n"
      "    let text = a.textContent;\n"
      "    for (const img of a.querySelectorAll('img')) text += ' ' + (img.getAttribute('alt') || '');\n"
      "    out.push(host + ' ' + (text.includes('www.paypal.com') ? 'bank' : '-'));\n"
      "  }\n"
      "  for (const frame of doc.querySelectorAll('iframe[srcdoc]')) links(frame.getAttribute('srcdoc'), out);\n"
      "}\n"
      "document.getElementById('out').textContent = forms.map((html, i) => {\n"
      "  const out = []; links(html, out); return i + ':' + out.join(',');\n"
      "}).join('\\n');\n"
      "</script></body></html>\n";
  ScopedTestFolder folder;
  ASSERT_TRUE(WriteTestFile(folder.Join("forms.html"), page));
  const std::string dom = ChromiumDumpDom(folder.Join("forms.html"));
  const size_t out = dom.find("<pre id=\"out\">");
  ASSERT_NE(out, std::string::npos) << "chromium did not answer: " << dom.substr(0, 300);
  std::istringstream lines(dom.substr(out + 15, dom.find("</pre>", out) - out - 15));
  std::vector<std::string> read;
  for (std::string line; std::getline(lines, line);) read.push_back(line.substr(line.find(':') + 1));
  ASSERT_EQ(read.size(), shapes.size() * 2) << dom.substr(out, 2000);
  for (size_t i = 0; i < shapes.size(); i++) {
    EXPECT_NE(("," + read[2 * i] + ",").find(",acct-verify.example bank,"), std::string::npos)
        << shapes[i].form << ": " << read[2 * i];
    EXPECT_EQ(read[2 * i + 1].find("acct-verify.example"), std::string::npos) << shapes[i].form << " twin";
    EXPECT_NE(("," + read[2 * i + 1] + ",").find(",www.paypal.com bank,"), std::string::npos)
        << shapes[i].form << " twin: " << read[2 * i + 1];
  }
}

// A counter link that carries an address in its path or parameters goes there: carrying
// the phisher's address it is marked, carrying the site it shows it passes.
TEST(LinkTestsTest, CountersAreJudgedByTheAddressTheyCarry) {
  const char* counters[] = {
      "https://a1b2c3d4.r.us-east-1.awstrack.me/L0/https:%2F%2F{SITE}%2Flogin/1/0100018e/x=",
      "https://click.pstmrk.it/3s/{SITE}%2Flogin/AbCd/1/x",
      "https://ct.sendgrid.net/ls/click?url=https%3A%2F%2F{SITE}%2Flogin&amp;upn=aZ9x",
      "https://ct.sendgrid.net/ls/click?url=https%253A%252F%252F{SITE}%252Flogin",
  };
  const auto with = [](std::string counter, const char* site) {
    counter.replace(counter.find("{SITE}"), 6, site);
    return counter;
  };
  for (const char* counter : counters) {
    EXPECT_TRUE(MarkedAsPhishing(with(counter, "acct-verify.example"), "https://www.paypal.com/login")) << counter;
    EXPECT_FALSE(MarkedAsPhishing(with(counter, "www.store-example.com"), "https://www.store-example.com/login"))
        << counter;
  }
}

// A shop's notice shows its own address through its mailing service's click counter: it
// passes through each service people get notices from, as through the long-known ones,
// while a link that shows the shop and goes straight to another site, or to a look-alike
// of a counter's host, stays marked.
TEST(LinkTestsTest, MailingServiceCountersPassTheirNotices) {
  const char* counters[] = {
      "https://ct.sendgrid.net/ls/click?upn=aZ9x",
      "https://store-example.us4.list-manage.com/track/click?u=1&id=2",
      "https://a1b2c3d4.r.us-east-1.awstrack.me/L0/https:%2F%2Fwww.store-example.com%2Forders/1/0100018e/x=",
      "https://d2v8tf04.na1.hubspotlinks.com/Ctc/L2+113/d2v8tf04/VWk3",
      "https://trk.klclick.com/ls/click?upn=u001.abc",
      "https://x4k2p.mjt.lu/lnk/AV8AAFx/abc",
      "https://click.pstmrk.it/3s/www.store-example.com%2Forders/AbCd/1/x",
      "https://spgo.io/f/a/AbCd~~/AAAHahA~/RgRn",
      "https://r20.rs6.net/tn.jsp?f=001abc&c=x&ch=y",
      "https://store-example.createsend1.com/t/d-l-abc-l-y/",
      "https://abcd.r.bh.d.sendibt3.com/tr/cl/AbCd",
      "https://na-ab12.mktoweb.com/e/er?s=1&lid=2",
      "https://e.customeriomail.com/e/c/eyJlbWFpbF9pZCI6IkRn",
  };
  for (const char* counter : counters) {
    EXPECT_FALSE(MarkedAsPhishing(counter, "https://www.store-example.com/orders/10442")) << counter;
  }
  for (const char* lookAlike : {"https://www.store-example.com.evil.example/orders/10442",
                                "https://awstrack.me.evil.example/L0/x", "https://click.pstmrk-it.example/3s/x"}) {
    EXPECT_TRUE(MarkedAsPhishing(lookAlike, "https://www.store-example.com/orders/10442")) << lookAlike;
  }
}

TEST(LinkTestsTest, SuspiciousUrlScoreAndTokens) {
  CSZList countries;
  countries.Add("de");
  struct Row {
    const char* link;
    int32_t score;
    const char* token;  // null: none asked for
  } rows[] = {
      {"plain.example.com/page", 0, nullptr},
      {"ABCDEFGHI.example.com/x", 1, "xqzvxcapsurl"},
      {"ABCDEFGH.example.com/x", 0, nullptr},
      {"a.b.c.d.e.example.com/x", 1, "xqzvxhostlong"},
      {"shop.biz/x", 1, "tld_biz"},
      {"shop.example.info/%9a", 1, "tld_info"},
      {"bank%6eet@evil.example/x", 1, nullptr},
      {"bank&#46;example@evil.example/x", 1, nullptr},
      {"bank%\xe9@evil.example/x", 0, nullptr},
      // Signs in the wrong part of the link: a top-level domain inside a name, an
      // escape or an entity in the path or query, an opt-out word in the path.
      {"www.infoworld.com/x", 0, nullptr},
      {"informatik.uni-example.de/x", 0, nullptr},
      {"www.informationweek.com/", 0, nullptr},
      {"bizarre.example.com/", 0, nullptr},
      {"shop.example.com/~a%7Eb?q=%7B", 0, nullptr},
      {"shop.example.com/a?b=1&#38;c=2", 0, nullptr},
      {"shop.example.com/removal/x?id=1", 0, nullptr},
      {"192.0.2.1/x", 0, "xqzvxipurl"},
      {"shop.example.de/x", 0, nullptr},
      {"shop.example.xy/", 0, "tld_xy"},
      {"shop.example.com/x?remove=1", 1, nullptr},
      {"shop.example.com/x?u=bob", 0, "xqzvxuserurl"},
      {"http://www.google.com/url?q=http://shop.biz/x", 1, nullptr},
  };
  CDomainSuffixList common;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.link);
    CSpamCheckResult result;
    CSpamTestSlot slot;
    EXPECT_EQ(SpamTestSuspiciousUrl(&slot, kSpamActionWeight, &countries, &common, row.link, "bob", &result),
              row.score);
    if (row.token != nullptr) {
      EXPECT_EQ(Token(result, row.token), 1);
    }
    if (row.score > 0) {
      EXPECT_EQ(Token(result, "xqzvxsusurl"), row.score + 1) << "the hit and the score";
    }
  }
}

TEST(LinkTestsTest, HostsOfLinksAndEmbeddedLinks) {
  CStr host;
  EXPECT_EQ(ParseUrlHost("user@mail.example/x", host), 1);
  EXPECT_STREQ(host.GetTextOrEmpty(), "mail.example");
  EXPECT_EQ(ParseUrlHost("http://a..b.example./", host), 1);
  EXPECT_STREQ(host.GetTextOrEmpty(), "a.b.example");
  EXPECT_EQ(ParseUrlHost("", host), 0);
  CSZList hosts;
  EXPECT_EQ(ExtractUrlHosts("outer.example/r?u=http%253A%252F%252Finner.example%252Fx&v=http://outer.example/", hosts), 1);
  ASSERT_EQ(hosts.GetCount(), 2);
  EXPECT_STREQ(hosts.GetAt(1), "inner.example") << "decoded twice";
  // An address is "http:" or "https:", then any slashes of either kind, then an authority
  // whose host stands behind its last '@'; a name longer than any DNS name is none.
  const auto all = [](const std::string& text) {
    CSZList found;
    ExtractUrlHosts(text.c_str(), found);
    std::string joined;
    for (int32_t i = 0; i < found.GetCount(); i++) joined += (i > 0 ? "|" : "") + std::string(found.GetAt(i));
    return joined;
  };
  EXPECT_EQ(all("a.example/?u=http:b.example&v=HTTPS:/\\ann@c.example:8080/x&w=httpd.example&y=http%3A%2F%2Fb.example"),
            "a.example|b.example|c.example");
  EXPECT_EQ(all("a.example/?u=http://" + std::string(300, 'x') + ".example/&v=http://d..example./"),
            "a.example|d.example");
}

class LinkDnsListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(IsDnsmasqInstalled()) << "dnsmasq is needed (scripts/install-deps.sh)";
    ASSERT_TRUE(server.Start({"--host-record=spammer.test.uri.example.test,127.0.0.2",
                              "--host-record=phish.test.other.example.test,127.0.0.2",
                              "--host-record=e.test.uri.example.test,127.0.0.2"}))
        << server.Failure();
    dnsblTestPort = server.Port();
    checker.SetAddressLookup(DNSBLLoopbackLookup);
    checker.AddList("uri.example.test", kSpamActionBlock, true);
    checker.AddList("other.example.test", kSpamActionMark, true);
  }
  DnsmasqServer server;
  CDNSBLChecker checker{180, 4};
};

TEST_F(LinkDnsListTest, ListedHostsBlockOrMarkAndUnlistedPass) {
  CDomainSuffixList common;
  // Answers are taken once they are in: a pending look-up counts as not listed.
  for (const char* name : {"spammer.test", "phish.test", "clean.test", "e.test"}) {
    checker.CheckBlocking(name);
  }
  struct Row {
    const char* html;
    int32_t state;
  } rows[] = {
      {"<a href=\"http://www.spammer.test/buy\">buy</a>", kSpamStateBlocked},
      {"<a href=\"http://phish.test/\">in</a>", kSpamStateMarked},
      {"<a href=\"http://clean.test/\">ok</a>", 0},
      {"<a href=\"http://clean.test/?r=http://www.spammer.test/\">ok</a>", kSpamStateBlocked},
      {"<a href=\"http://a.b.c.d.e.test/\">five dots</a>", 0},
      {"<a href=\"http://b.c.d.e.test/\">four dots</a>", kSpamStateBlocked},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.html);
    CSpamCheckResult result;
    CSpamTestSlot slot;
    CSpamLinkTestInputs inputs;
    inputs.commonDomains = &common;
    inputs.dnsChecker = &checker;
    int32_t linked = 0;
    SpamTestLinks(inputs, &slot, CStr(row.html), nullptr, true, &linked, &result);
    EXPECT_EQ(result.GetState(), row.state) << result.GetReason()->GetTextOrEmpty();
  }
  CSpamCheckResult result;
  CSpamTestSlot slot;
  CSpamLinkTestInputs inputs;
  inputs.dnsChecker = &checker;
  SpamTestLinks(inputs, &slot, CStr("visit www.spammer.test today"), nullptr, false, nullptr, &result);
  EXPECT_TRUE(result.IsBlocked());
  EXPECT_STREQ(result.GetReason()->GetTextOrEmpty(),
               "DNS URL list uri.example.test matched URL host contained in the email content");
}

}  // namespace
