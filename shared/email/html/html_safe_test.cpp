// Safe display: the markers and their undoing, the neutralising of active content over a
// list of cross-site scripting payloads (Python's html.parser and headless chromium as
// the judges), and links for external URLs.
#include "shared/email/html/html_safe.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "shared/email/html/html_document.h"
#include "shared/email/testing/headless_chromium.h"
#include "shared/email/testing/python_html_oracle.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

const char* const kPayloads[] = {
#include "shared/email/html/testdata/xss_payloads.inc"
};

std::string Safe(const std::string& html, uint32_t flags) {
  CStr text(static_cast<int32_t>(html.size()), html.data());
  MakeHtmlSafe(text, flags);
  return std::string(text.GetTextOrEmpty(), text.GetLength());
}

std::string Undone(const std::string& html, uint32_t flags) {
  CStr text(static_cast<int32_t>(html.size()), html.data());
  UndoMakeHtmlSafe(text, flags);
  return std::string(text.GetTextOrEmpty(), text.GetLength());
}

std::string WithCall(std::string payload, const std::string& call) {
  for (size_t at = payload.find("PWN"); at != std::string::npos; at = payload.find("PWN", at)) {
    payload.replace(at, 3, call);
    at += call.size();
  }
  return payload;
}

TEST(MakeSafe, InsertsTheMarkersOfItsFlags) {
  struct Case {
    uint32_t flags;
    const char* in;
    const char* out;
  } cases[] = {
      {8, "<script>x</SCRIPT >", "<QZVSAFEscript>x</QZVSAFESCRIPT >"},
      {2, "<a HREF=\"http://x/\">x</a>", "<a HREF=\"QZVSAFEHREFhttp://x/\">x</a>"},
      {2, "<a href = 'mailto:a@b'>", "<a href = 'QZVSAFEHREFmailto:a@b'>"},
      {1, "<img src=\"https://x/a.gif\"><img SRC=http://y><img src=\"cid:part1\">",
       "<img src=\"QZVSAFEIMGhttps://x/a.gif\"><img SRC=QZVSAFEIMGhttp://y><img src=\"cid:part1\">"},
      {0, "<img src=\"http://x/a.gif\"><a href=\"http://x/\">", "<img src=\"http://x/a.gif\"><a href=\"http://x/\">"},
      // The other ways a picture is fetched on showing; local ones stay.
      {1,
       "<img srcset=\"a.png 1x, http://x/b.png 2x\"><picture><source SRCSET=//x/c.png></picture>"
       "<video poster='https://x/p.jpg'></video><table background=\"http://x/t.gif\"><td background=\"cid:bg\">"
       "<img lowsrc=http://x/l.gif dynsrc=http://x/d.avi>",
       "<img QZVSAFEIMGsrcset=\"a.png 1x, http://x/b.png 2x\"><picture><source QZVSAFEIMGSRCSET=//x/c.png></picture>"
       "<video QZVSAFEIMGposter='https://x/p.jpg'></video><table QZVSAFEIMGbackground=\"http://x/t.gif\">"
       "<td background=\"cid:bg\"><img QZVSAFEIMGlowsrc=http://x/l.gif QZVSAFEIMGdynsrc=http://x/d.avi>"},
      {0, "<img srcset=\"http://x/b.png 2x\"><table background=\"http://x/t.gif\">",
       "<img srcset=\"http://x/b.png 2x\"><table background=\"http://x/t.gif\">"},
      {4, "<b onMouseOver=\"f()\" onclick=g() title=on>", "<b QZVSAFEJSonMouseOver=\"f()\" QZVSAFEJSonclick=g() title=on>"},
      // Text, comments and values are not tags.
      {15, "a onclick=x <!-- <script> --> <p title=\"<script>\">", "a onclick=x <!-- <script> --> <p title=\"<script>\">"},
  };
  for (const Case& item : cases) {
    EXPECT_EQ(Safe(item.in, item.flags), item.out) << item.in;
    EXPECT_EQ(Undone(item.out, item.flags), item.in) << item.out;
  }
}

// Remote pictures are judged as a browser reads the source: references decoded, white
// space and control bytes dropped, any case, backslashes as slashes.
TEST(MakeSafe, MarksEveryImageSourceThatLoadsFromAnotherHost) {
  const struct {
    const char* source;
    bool remote;
  } cases[] = {
      {"http://h.test/a.png", true},
      {"//h.test/a.png", true},
      {" http://h.test/a.png", true},
      {"\nhttp://h.test/a.png", true},
      {"HTTP://h.test/a.png", true},
      {"hTTpS://h.test/a.png", true},
      {"&#104;ttp://h.test/a.png", true},
      {"&#x68;ttp://h.test/a.png", true},
      {"http:&#x2F;/h.test/a.png", true},
      {"http&colon;//h.test/a.png", true},
      {"ht&Tab;tp://h.test/a.png", true},
      {"http:\\\\h.test\\a.png", true},
      {"/\\h.test/a.png", true},
      {"\\\\h.test/a.png", true},
      {"ftp://h.test/a.png", true},
      {"cid:part1@h.test", false},
      {"CID:part1", false},
      {"a.png", false},
      {"/img/a.gif", false},
      {"?u=http://h.test/a.png", false},
      {"", false},
  };
  const struct {
    const char* open;
    const char* close;
    bool single;  // one URL, judged alone; the others count "//" anywhere
  } attributes[] = {{"<img src=\"", "\">", true}, {"<video poster=\"", "\">", false}, {"<img srcset=\"", " 2x\">", false}};
  for (const auto& c : cases) {
    for (const auto& attribute : attributes) {
      const std::string html = std::string(attribute.open) + c.source + attribute.close;
      const std::string safe = Safe(html, kSafeMarkImages);
      const bool expected = c.remote || (!attribute.single && std::strstr(c.source, "//") != nullptr);
      EXPECT_EQ(safe.find("QZVSAFEIMG") != std::string::npos, expected) << html << " -> " << safe;
      EXPECT_EQ(Undone(safe, kSafeMarkImages), html);
    }
  }
}

TEST(MakeSafe, NeutralisesActiveContentWhateverTheFlags) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"<img src=x onerror=f()>", "<img src=x QZVSAFEJSonerror=f()>"},
      {"<iframe src=a></iframe>", "<QZVSAFEiframe src=a></QZVSAFEiframe>"},
      {"<a href=\"java\tscript:f()\">", "<a href=\"QZVSAFEURLjava\tscript:f()\">"},
      {"<a href=\"file:///etc/passwd\">", "<a href=\"QZVSAFEURLfile:///etc/passwd\">"},
      {"<p title=\"data: x\">", "<p title=\"QZVSAFEURLdata: x\">"},
      {"<div style=\"color:red;background:URL(x.png)\">",
       "<div style=\"color:red;background:QZVSAFEURL(x.png)\">"},
      {"<div style=\"background:u&#114;l(x)\">", "<div QZVSAFECSSstyle=\"background:u&#114;l(x)\">"},
      {"<style>@import 'a.css'; p{color:red}</style>",
       "<style>@QZVSAFEimport 'a.css'; p{color:red}</style>"},
      // A button of the mail must not submit the page's form elsewhere, a link must not
      // report its clicks.
      {"<button form=\"frmcomps\" formaction=\"http://a.test/steal\" formmethod=\"get\">Open</button>",
       "<button QZVSAFEform=\"frmcomps\" QZVSAFEformaction=\"http://a.test/steal\" QZVSAFEformmethod=\"get\">Open</button>"},
      {"<input type=submit FORMACTION=//a.test/s formEnctype=text/plain formtarget=_top formnovalidate>",
       "<input type=submit QZVSAFEFORMACTION=//a.test/s QZVSAFEformEnctype=text/plain QZVSAFEformtarget=_top "
       "QZVSAFEformnovalidate>"},
      {"<a href=\"http://x/\" ping=\"http://a.test/p\">", "<a href=\"http://x/\" QZVSAFEping=\"http://a.test/p\">"},
      // Unfinished markup is closed, so that the page around the body stays intact.
      {"<img src=x onerror=f()", "<img src=x QZVSAFEJSonerror=f()>"},
      {"<a title=\"x", "<a title=\"x\">"},
      {"<!-- open", "<!-- open-->"},
      {"<style>p{", "<style>p{</style>"},
  };
  for (const Case& item : cases) EXPECT_EQ(Safe(item.in, 0), item.out) << item.in;
  // Plain formatting passes untouched.
  const std::string plain =
      "<html><head><title>T</title><style>p{color:#333}</style></head><body bgcolor=white>"
      "<table width=\"100%\"><tr><td><p class=x>Hello <b>there</b> &amp; "
      "<a href=\"https://example.com/?a=1&amp;b=2\">link</a><img src=\"cid:logo\" alt=\"it's\">"
      "</td></tr></table><!-- note --></body></html>";
  EXPECT_EQ(Safe(plain, 0), plain);
}

TEST(MakeSafe, UndoLeavesTheNeutralisingThatIsNotAFlag) {
  const std::string safe = Safe("<iframe src=\"javascript:f()\"><script><a ping=x><button formaction=y>", 15);
  EXPECT_EQ(Undone(safe, 15),
            "<QZVSAFEiframe src=\"QZVSAFEURLjavascript:f()\"><script><a QZVSAFEping=x><button QZVSAFEformaction=y>");
}

// Python's parser finds no active element, no event attribute and no script URL in any
// payload once it went through MakeSafe.
TEST(MakeSafe, PayloadsKeepNothingActiveForAParser) {
  std::vector<std::string> raw;
  std::vector<std::string> safe;
  for (const char* payload : kPayloads) {
    raw.push_back(WithCall(payload, "alert(1)"));
    safe.push_back(Safe(raw.back(), 0));
    safe.push_back(Safe(raw.back(), 15));
  }
  const std::vector<std::string> before = RunPythonHtmlOracle("scan", raw);
  const std::vector<std::string> after = RunPythonHtmlOracle("scan", safe);
  ASSERT_EQ(before.size(), raw.size()) << "python3 html.parser did not answer";
  ASSERT_EQ(after.size(), safe.size());
  int32_t activeBefore = 0;
  for (const std::string& findings : before) activeBefore += findings.empty() ? 0 : 1;
  EXPECT_GT(activeBefore, 40);  // the judge does see the payloads
  for (size_t index = 0; index < safe.size(); ++index) {
    EXPECT_EQ(after[index], "") << safe[index];
  }
}

// The page reports every payload whose code runs, directly or through a message from a
// frame, every event attribute the browser kept (the harness fires it), and every URL
// that the browser reads as a script or data URL.
std::string HarnessPage(const std::string& body) {
  return "<!DOCTYPE html><html><head><meta charset=\"windows-1252\"><title>-</title>"
         "<script>var ran=[];function report(n){ran.push(n);document.title='RAN'+ran.join(',');}"
         "addEventListener('message',function(e){report(e.data)});"
         "addEventListener('load',function(){"
         "document.querySelectorAll('*').forEach(function(el){"
         "['href','action','formAction','src','data'].forEach(function(p){"
         "if(typeof el[p]==='string'&&/^(javascript|vbscript|data):/i.test(el[p])){report('url:'+el[p]);}});"
         "Array.from(el.attributes).forEach(function(a){"
         "if(/^on/i.test(a.name)){el.dispatchEvent(new Event(a.name.slice(2).toLowerCase()));}});"
         "});});</script></head><body>" +
         body + "</body></html>";
}

TEST(MakeSafe, PayloadsRunNothingInChromium) {
  ScopedTestFolder folder;
  std::string rawBody;
  std::string safeBody;
  int32_t number = 0;
  for (const char* payload : kPayloads) {
    const std::string call = "top.postMessage(" + std::to_string(++number) + ",'*')";
    rawBody += "<section>" + WithCall(payload, call) + "</section>\n";
    safeBody += "<section>" + Safe(WithCall(payload, call), 0) + "</section>\n";
  }
  WriteTestFile(folder.Join("raw.html"), HarnessPage(rawBody));
  WriteTestFile(folder.Join("safe.html"), HarnessPage(safeBody));
  const std::string rawDom = ChromiumDumpDom(folder.Join("raw.html"));
  const size_t ran = rawDom.find("<title>RAN");
  ASSERT_NE(ran, std::string::npos)
      << "chromium did not run the unneutralised payloads:\n" << rawDom.substr(0, 400);
  EXPECT_NE(rawDom.find("url:javascript:top.postMessage(8,", ran), std::string::npos);
  const std::string safeDom = ChromiumDumpDom(folder.Join("safe.html"));
  ASSERT_NE(safeDom.find("</body>"), std::string::npos) << "chromium did not answer";
  EXPECT_NE(safeDom.find("<title>-</title>"), std::string::npos)
      << safeDom.substr(0, safeDom.find("</title>") + 8);
}

TEST(MakeSafe, TheDocumentIsHtmlAfterwards) {
  CHtmlDocument document;
  CStr text("<a href=\"http://x/\" onclick=\"f()\">x</a>");
  document.SetText(false, text);
  document.MakeSafe(2);
  EXPECT_TRUE(document.IsHtml());
  EXPECT_STREQ(document.GetTextOrEmpty(), "<a href=\"QZVSAFEHREFhttp://x/\" QZVSAFEJSonclick=\"f()\">x</a>");
  document.UndoMakeSafe(6);
  EXPECT_STREQ(document.GetTextOrEmpty(), "<a href=\"http://x/\" onclick=\"f()\">x</a>");
}

// A URL of the text ends before anything that could end the link's attribute or tag, and
// every value the link writer puts into an attribute is escaped.
TEST(MarkExternalLinks, AUrlNeverReachesBeyondItsAttributes) {
  const struct {
    const char* text;
    uint32_t flags;
    const char* target;
    const char* linked;
  } cases[] = {
      {"See http://x.test/\"autofocus=\"1\"onfocus=\"alert(1)\"", 0, nullptr,
       "See  <a title=\"http://x.test/\" href=\"http://x.test/\">http://x.test/</a> "
       "\"autofocus=\"1\"onfocus=\"alert(1)\""},
      {"http://x.test/'onmouseover='alert(1)'", 0, nullptr,
       " <a title=\"http://x.test/\" href=\"http://x.test/\">http://x.test/</a> 'onmouseover='alert(1)'"},
      {"https://x.test/a&lt;img src=x onerror=alert(1)&gt;", 0, nullptr,
       "<a title=\"https://x.test/a\" href=\"https://x.test/a\">https://x.test/a</a>&lt;img src=x onerror=alert(1)&gt;"},
      {"https://x.test/a&gt;b", 0, nullptr, "<a title=\"https://x.test/a\" href=\"https://x.test/a\">https://x.test/a</a>&gt;b"},
      {"http://x.test/&quot;onclick=f()", 0, nullptr,
       " <a title=\"http://x.test/\" href=\"http://x.test/\">http://x.test/</a> &quot;onclick=f()"},
      {"http://x.test/a\fb", 0, nullptr, " <a title=\"http://x.test/a\" href=\"http://x.test/a\">http://x.test/a</a> \fb"},
      // A text that keeps ampersands of its own: a bare one is escaped, an entity kept.
      {"http://x.test/?a=1&b=2&amp;c=3", 0, nullptr,
       " <a title=\"http://x.test/?a=1&amp;b=2&amp;c=3\" href=\"http://x.test/?a=1&amp;b=2&amp;c=3\">"
       "http://x.test/?a=1&amp;b=2&amp;c=3</a> "},
      {"http://x.test/", kExternalLinkTarget, "w\"onclick=\"f()",
       " <a target=\"w&quot;onclick=&quot;f()\" title=\"http://x.test/\" href=\"http://x.test/\">http://x.test/</a> "},
  };
  for (const auto& c : cases) {
    CStr text(c.text);
    MarkExternalLinksInText(text, c.flags, c.target);
    EXPECT_STREQ(text.GetTextOrEmpty(), c.linked) << c.text;
  }
}

TEST(MarkExternalLinks, LinksHttpAndHttpsUrls) {
  CHtmlDocument document;
  CStr text("see http://a.example/x?y=1&amp;z and HTTPS://b.example/p&lt;q\r\nend");
  document.SetText(false, text);
  document.MarkExternalLinks(6, "wndExternal");
  EXPECT_TRUE(document.IsHtml());
  EXPECT_STREQ(document.GetTextOrEmpty(),
               "see  <a target=\"wndExternal\" title=\"WARNING EXTERNAL LINK\" "
               "href=\"http://a.example/x?y=1&amp;z\">http://a.example/x?y=1&amp;z</a>  and "
               "<a target=\"wndExternal\" title=\"WARNING EXTERNAL LINK\" "
               "href=\"HTTPS://b.example/p\">HTTPS://b.example/p</a>&lt;q\r\nend");
  CStr plain("http://x/?u=https://y");
  MarkExternalLinksInText(plain, 0, nullptr);
  EXPECT_STREQ(plain.GetTextOrEmpty(),
               " <a title=\"http://x/?u=https://y\" href=\"http://x/?u=https://y\">"
               "http://x/?u=https://y</a> ");
}

TEST(ReplaceUrlAttributes, OnlyUrlValuesThatNameAReferenceChange) {
  const std::vector<CStr> urls = {CStr("cid:pic@x"), CStr("\""), CStr("chart.png")};
  const auto replacement = [](size_t index) {
    CStr value("data:");
    value.AppendInt(static_cast<int32_t>(index));
    return value;
  };
  const struct {
    const char* html;
    const char* expected;
  } cases[] = {
      // Quoted, unquoted, in any case, with references and blanks a browser drops.
      {"<img src=\"cid:pic@x\"><img src=CID:pic@x><td background=' c&#105;d:pic@x'>",
       "<img src=\"data:0\"><img src=data:0><td background='data:0'>"},
      {"<a href='\"'>q</a><img src=\"chart.png\">", "<a href='data:1'>q</a><img src=\"data:2\">"},
      // Each URL of a list of sources, commas and descriptors kept.
      {"<img srcset=\"chart.png 2x,cid:pic@x, other.png 3x\">", "<img srcset=\"data:2 2x,data:0, other.png 3x\">"},
      // CSS url() of a style attribute and of a style element, quoted or not.
      {"<div style=\"background:url( 'cid:pic@x' ) no-repeat\"><style>p{background:URL(chart.png)}</style>",
       "<div style=\"background:url(data:0) no-repeat\"><style>p{background:url(data:2)}</style>"},
      // Text, comments, raw text, other attributes and other URLs stay.
      {"cid:pic@x \" chart.png<!-- <img src=\"chart.png\"> --><style>a{}</style><textarea><img src=chart.png></textarea>"
       "<p title=\"chart.png\" class=\"url(cid:pic@x)\"><img src=\"chart.png.gif\" srcset=\"chart.png.gif 2x\">"
       "<style>p{background:url(other.png)}</style>",
       nullptr},
  };
  for (const auto& c : cases) {
    CStr text(c.html);
    const int32_t replaced = ReplaceUrlAttributes(text, urls, replacement);
    const char* expected = c.expected != nullptr ? c.expected : c.html;
    EXPECT_STREQ(text.GetTextOrEmpty(), expected);
    EXPECT_EQ(replaced > 0, c.expected != nullptr) << c.html;
  }
}

// Mail HTML through the filter of the framed body, then its pictures resolved: a picture
// the filter held back as remote (named by an absolute Content-Location) and those of
// srcset lists and CSS show as relative and "cid:" ones do; whatever names anything else
// keeps the filter's marks.
TEST(ReplaceUrlAttributes, PicturesTheFilterMarkedShowOnceResolved) {
  const std::vector<CStr> urls = {CStr("cid:pic@x"), CStr("http://x.test/logo.png")};
  const auto replacement = [](size_t index) {
    CStr value("data:image/png;base64,P");
    value.AppendInt(static_cast<int32_t>(index));
    return value;
  };
  const struct {
    const char* mail;
    const char* shown;
  } cases[] = {
      {"<img src=\"HTTP://x.test/logo.png\">", "<img src=\"data:image/png;base64,P1\">"},
      {"<td background=\"http://x.test/logo.png\">", "<td background=\"data:image/png;base64,P1\">"},
      {"<img srcset=\"cid:pic@x 1x, http://x.test/logo.png 2x\">",
       "<img srcset=\"data:image/png;base64,P0 1x, data:image/png;base64,P1 2x\">"},
      {"<p style=\"background-image:url(cid:pic@x)\">", "<p style=\"background-image:url(data:image/png;base64,P0)\">"},
      {"<style>b{background:url(\"http://x.test/logo.png\")}</style>",
       "<style>b{background:url(data:image/png;base64,P1)}</style>"},
      // A remote source left in a list keeps the list unloaded; other remote pictures,
      // CSS the filter took apart and other CSS that loads stay marked.
      {"<img srcset=\"cid:pic@x 1x, http://y.test/a.png 2x\">",
       "<img QZVSAFEIMGsrcset=\"cid:pic@x 1x, http://y.test/a.png 2x\">"},
      {"<img src=\"http://y.test/a.png\">", "<img src=\"QZVSAFEIMGhttp://y.test/a.png\">"},
      {"<p style=\"background:url(cid:pic&#64;x)\">", "<p QZVSAFECSSstyle=\"background:url(cid:pic&#64;x)\">"},
      // image-set(), which the filter took apart, draws nothing: its url() stays marked.
      {"<p style=\"background:image-set(url(cid:pic@x) 1x)\">",
       "<p style=\"background:QZVSAFEimage-set(QZVSAFEurl(cid:pic@x) 1x)\">"},
  };
  for (const auto& c : cases) {
    CStr text(c.mail);
    MakeHtmlSafe(text, kSafeMarkImages | kSafeMarkEvents | kSafeMarkScripts);
    ReplaceUrlAttributes(text, urls, replacement);
    EXPECT_STREQ(text.GetTextOrEmpty(), c.shown) << c.mail;
  }
}

// With a CSS replacement a url() that names a reference gives way whole, in a style
// attribute and a style element alike; URL attributes take the other replacement.
TEST(ReplaceUrlAttributes, ACssReplacementTakesTheWholeUrlToken) {
  const std::vector<CStr> urls = {CStr("cid:pic@x")};
  CStr text("<img src=\"cid:pic@x\"><p style=\"background:url( 'cid:pic@x' ) no-repeat\">"
            "<style>b{background:URL(cid:pic@x)}</style><p style=\"background:url(other.png)\">");
  EXPECT_EQ(ReplaceUrlAttributes(
                text, urls, [](size_t) { return CStr("data:a"); }, [](size_t) { return CStr("var(--p0)"); }),
            3);
  EXPECT_STREQ(text.GetTextOrEmpty(),
               "<img src=\"data:a\"><p style=\"background:var(--p0) no-repeat\">"
               "<style>b{background:var(--p0)}</style><p style=\"background:url(other.png)\">");
}

// Each URL value is replaced as Chromium uses the picture it names: drawn where it stands
// ("D"), drawn or not as the browser chooses among several sources by the reader's screen
// or colour scheme ("C"), or only named ("N", a place that draws nothing of it); a CSS
// url() that draws nothing stays.
TEST(ReplaceUrlAttributes, EachValueIsReplacedAsTheBrowserUsesThePicture) {
  const std::vector<CStr> urls = {CStr("cid:a@x"), CStr("cid:b@x")};
  const auto as = [](const char* use) {
    return [use](size_t index) {
      CStr value(use);
      value.AppendInt(static_cast<int32_t>(index));
      return value;
    };
  };
  const struct {
    const char* html;
    const char* replaced;
  } cases[] = {
      {"<img src=\"cid:a@x\">", "<img src=\"D0\">"},
      {"<img srcset=\"cid:a@x 1x, cid:a@x 2x\" src=cid:a@x>", "<img srcset=\"D0 1x, D0 2x\" src=D0>"},
      {"<table background=cid:a@x><td background=cid:b@x>", "<table background=D0><td background=D1>"},
      {"<video poster=cid:a@x>", "<video poster=D0>"},
      {"<p style=\"background:#fff url(cid:a@x)\">", "<p style=\"background:#fff url(D0)\">"},
      {"<style>p{color:red}h1{background-image:url(cid:b@x)}</style>",
       "<style>p{color:red}h1{background-image:url(D1)}</style>"},
      // A retina picture: the browser takes one of the two by the screen.
      {"<img src=\"cid:a@x\" srcset=\"cid:a@x 1x, cid:b@x 2x\">", "<img src=\"C0\" srcset=\"C0 1x, C1 2x\">"},
      {"<img srcset=\"cid:a@x 600w, cid:b@x 1200w\" sizes=\"50vw\">", "<img srcset=\"C0 600w, C1 1200w\" sizes=\"50vw\">"},
      // A dark version: the browser takes the <source> or the <img> by the colour scheme.
      {"<picture><source srcset=\"cid:b@x\" media=\"(prefers-color-scheme: dark)\"><img src=\"cid:a@x\"></picture>"
       "<img src=\"cid:b@x\">",
       "<picture><source srcset=\"C1\" media=\"(prefers-color-scheme: dark)\"><img src=\"C0\"></picture>"
       "<img src=\"D1\">"},
      // Places that draw nothing of the picture.
      {"<embed src=\"cid:a@x\"><iframe src=cid:a@x></iframe><frame src=cid:a@x><track src=cid:b@x>",
       "<embed src=\"N0\"><iframe src=N0></iframe><frame src=N0><track src=N1>"},
      {"<img lowsrc=\"cid:a@x\" dynsrc=\"cid:b@x\"><div background=cid:a@x><a href=cid:b@x>",
       "<img lowsrc=\"N0\" dynsrc=\"N1\"><div background=N0><a href=N1>"},
      {"<source srcset=\"cid:a@x\"><img src=cid:a@x>", "<source srcset=\"cid:a@x\"><img src=D0>"},
      {"<p style=\"cursor:url(cid:a@x),auto\"><p style=\"background:image-set(url(cid:b@x) 1x)\">", nullptr},
      {"<style>a{cursor:url(cid:a@x)}b{background:cross-fade(url(cid:b@x),url(cid:a@x))}</style>", nullptr},
  };
  for (const auto& c : cases) {
    CStr text(c.html);
    ReplaceUrlAttributes(text, urls, as("D"), nullptr, as("N"), as("C"));
    EXPECT_STREQ(text.GetTextOrEmpty(), c.replaced != nullptr ? c.replaced : c.html) << c.html;
  }
}

}  // namespace
