// Tests of the webmail message view in a session of the test web interface: a message
// opened from the list shows its headers with hostile texts as text, its HTML body made
// safe in a sandboxed frame of its own (never in the page) with its cid images in place as
// data: URLs, and its attachments listed (every part the body names either shown in the
// frame or listed), a body in a charset that cannot be converted as text, downloads
// equal the decoded parts, the medium size cuts the body without breaking the page, an
// enclosed message shows in place, and another user reaches nothing of the owner's mail.
#include "mailserver/webapps/webmail/web_mail_message_view.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "mailserver/webapps/webmail/testing/webmail_fixture.h"
#include "mailserver/webapps/webmail/web_mail_message_list.h"
#include "mailserver/webapps/webmail/web_mail_temp_messages.h"
#include "shared/email/charsets/charset_ids.h"
#include "shared/email/charsets/double_byte_tables.h"
#include "shared/email/mime/mime_entity.h"
#include "shared/stores/email_store.h"
#include "shared/base/strings/str.h"
#include "shared/stores/folders/testing/folder_messages.h"

namespace {

std::string Base64(const std::string& bytes) {
  CStr text;
  text.SetBytes(static_cast<int32_t>(bytes.size()), bytes.data());
  text.Base64Encode(true);
  return text.GetTextOrEmpty();
}

constexpr char kPng[] = "\x89PNG\r\n\x1a\n-not-really-an-image-but-bytes";

// A message with a body that shows an image by cid:, a listed attachment, an image that
// is only attached, and winmail.dat.
std::string RichMessage(const std::string& attachment) {
  const std::string png(kPng, sizeof(kPng) - 1);
  return "From: \"Ann <b>Lee</b>\" <ann@outside.example>\r\nTo: alice@example.test\r\n"
         "Cc: \"Cy\" <cy@outside.example>\r\nSubject: Report & <figures>\r\n"
         "Date: Mon, 05 Jan 2026 10:00:00 +0000\r\nMessage-ID: <rich-1@outside.example>\r\nImportance: high\r\n"
         "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"mix\"\r\n\r\n"
         "--mix\r\nContent-Type: multipart/related; boundary=\"rel\"\r\n\r\n"
         "--rel\r\nContent-Type: text/html; charset=us-ascii\r\n\r\n"
         "<html><body><p>Figures:</p><img src=\"cid:chart@x\"><script>window.ran=1</script>"
         "<a href=\"javascript:alert(1)\" onclick=\"alert(2)\">x</a></body></html>\r\n"
         "--rel\r\nContent-Type: image/png; name=\"chart.png\"\r\nContent-Transfer-Encoding: base64\r\n"
         "Content-ID: <chart@x>\r\nContent-Disposition: inline; filename=\"chart.png\"\r\n\r\n" + Base64(png) +
         "--rel--\r\n"
         "--mix\r\nContent-Type: application/octet-stream; name=\"data file.bin\"\r\n"
         "Content-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=\"data file.bin\"\r\n\r\n" +
         Base64(attachment) +
         "--mix\r\nContent-Type: application/ms-tnef; name=\"winmail.dat\"\r\nContent-Transfer-Encoding: base64\r\n"
         "Content-Disposition: attachment; filename=\"winmail.dat\"\r\n\r\n" + Base64("tnef") + "--mix--\r\n";
}

std::string Between(const std::string& text, const std::string& start, const std::string& end) {
  const size_t from = text.find(start);
  if (from == std::string::npos) return "";
  const size_t to = text.find(end, from + start.size());
  return text.substr(from + start.size(), to == std::string::npos ? std::string::npos : to - from - start.size());
}

// The links of the page that download from the view, as the browser would request them.
std::vector<std::string> DirectLinks(const std::string& page) {
  std::vector<std::string> links;
  for (size_t at = 0; (at = page.find("?type=direct", at)) != std::string::npos; at++) {
    std::string link = page.substr(at, page.find('"', at) - at);
    for (size_t amp; (amp = link.find("&amp;")) != std::string::npos;) link.replace(amp, 5, "&");
    if (link.find("acomp=wmev") != std::string::npos) links.push_back(link);
  }
  return links;
}

// A link without the session the page put into it: another user's browser sends it with
// its own session.
std::string WithoutSession(std::string link) {
  const size_t at = link.find("&secureid=");
  if (at != std::string::npos) link.erase(at, link.find('&', at + 1) - at);
  return link;
}

std::string BodyOf(const std::string& response) {
  const size_t end = response.find("\r\n\r\n");
  return end == std::string::npos ? "" : response.substr(end + 4);
}

class WebMailMessageViewTest : public WebMailFixture {
 protected:
  // The view's share of a page.
  static std::string ViewPart(const std::string& page) { return Between(page, "<section id=\"webmailview\">", "</section>"); }
  std::string Open(const std::string& id, uint32_t uid) {
    return Post(id, "acomp=wmel&act=se&prm=" + std::to_string(uid));
  }
  // The whole answer to the frame the view shows a message's HTML in; empty without one.
  std::string Frame(const std::string& id, const std::string& view) {
    const std::string tag = Between(view, "<iframe class=\"emlframe\" ", ">");
    if (tag.find("sandbox=\"\"") == std::string::npos) return "";
    std::string link = Between(tag, "src=\"/", "\"");
    for (size_t amp; (amp = link.find("&amp;")) != std::string::npos;) link.replace(amp, 5, "&");
    return Get(id, link);
  }
  // What the view shows: its share of the page and the body of its frame.
  std::string Shown(const std::string& id, const std::string& page) {
    const std::string view = ViewPart(page);
    return view + BodyOf(Frame(id, view));
  }
};

TEST_F(WebMailMessageViewTest, AnOpenedMessageShowsItsHeadersAsTextItsBodyMadeSafeAndItsAttachments) {
  const uint32_t uid = File("alice", RichMessage("attachment bytes"));
  const std::string id = LogIn("alice");
  Get(id);
  const std::string view = ViewPart(Open(id, uid));
  ASSERT_NE(View(id), nullptr);
  EXPECT_EQ(View(id)->GetSizeState(), kComponentSizeMax);
  EXPECT_NE(view.find("Ann &lt;b&gt;Lee&lt;/b&gt; &lt;ann@outside.example&gt;"), std::string::npos) << view;
  EXPECT_NE(view.find("Cy &lt;cy@outside.example&gt;"), std::string::npos);
  EXPECT_NE(view.find("Report &amp; &lt;figures&gt;"), std::string::npos);
  EXPECT_NE(view.find("img/high.gif"), std::string::npos);
  // The body is no part of the page but a document of its own, under a policy that runs
  // and loads nothing; in it no script, handler or script link survives as markup.
  EXPECT_EQ(view.find("Figures:"), std::string::npos);
  const std::string frame = Frame(id, view);
  EXPECT_NE(frame.find("\r\nContent-Security-Policy: default-src 'none'; img-src data:;"), std::string::npos) << frame;
  const std::string body = BodyOf(frame);
  EXPECT_NE(body.find("Figures:"), std::string::npos) << frame;
  EXPECT_EQ(body.find("<script>window.ran"), std::string::npos);
  EXPECT_EQ(body.find(" onclick=\"alert"), std::string::npos);
  // The cid image shows in place, as its own bytes, and is not listed; the attachment
  // is; winmail.dat only as the comment.
  EXPECT_EQ(body.find("cid:chart@x"), std::string::npos);
  EXPECT_NE(body.find("<img src=\"data:image/png;base64," + Base64(std::string(kPng, sizeof(kPng) - 1)).substr(0, 40)),
            std::string::npos) << body;
  EXPECT_EQ(Between(view, "id=\"emlattachments\"", "</div>\n").find("chart.png"), std::string::npos);
  EXPECT_NE(view.find("data file.bin"), std::string::npos);
  EXPECT_NE(view.find("<!-- winmail.dat attached -->"), std::string::npos);
  // The message now counts as seen and as one with an attachment.
  uint8_t flags = 0;
  uint32_t info = 0;
  Mailbox("alice")->GetInbox()->GetFlagsByUID(uid, flags);
  Mailbox("alice")->GetInbox()->GetInfoByUID(uid, info);
  EXPECT_NE(flags & kFlagSeen, 0);
  EXPECT_NE(info & kInfoAttachment, 0u);
}

TEST_F(WebMailMessageViewTest, DownloadsAreTheDecodedPartsOrTheStoredMessageZippedOrNot) {
  std::string bytes(0x20000 + 999, '\0');
  for (size_t n = 0; n < bytes.size(); n++) bytes[n] = static_cast<char>((n * 7919) >> 3);
  const std::string text = RichMessage(bytes);
  const uint32_t uid = File("alice", text);
  const std::string id = LogIn("alice");
  Get(id);
  const std::vector<std::string> links = DirectLinks(Open(id, uid));
  std::string attachment;
  for (const std::string& link : links) {
    if (link.find("data%2520file") != std::string::npos) attachment = link;
  }
  ASSERT_FALSE(attachment.empty()) << links.size();
  // The picture the body shows has no link of the page; it downloads by its name all
  // the same.
  std::string image = attachment;
  image.replace(image.find("data%2520file%252Ebin"), 21, "chart%252Epng");
  const std::string answer = Get(id, attachment);
  EXPECT_NE(answer.find("Content-Disposition: attachment; filename=\"data file.bin\""), std::string::npos) << answer.substr(0, 400);
  EXPECT_TRUE(BodyOf(answer) == bytes);
  EXPECT_TRUE(BodyOf(Get(id, WithoutSession(attachment))) == bytes) << "the session's cookie is enough";
  EXPECT_EQ(BodyOf(Get(id, image)), std::string(kPng, sizeof(kPng) - 1));
  const std::string zipped = BodyOf(Get(id, attachment + "&zip=1"));
  EXPECT_EQ(zipped.substr(0, 2), "PK");
  // The whole message as stored.
  std::string whole = attachment;
  whole.replace(whole.find("act=atch"), 8, "act=eml");
  EXPECT_EQ(BodyOf(Get(id, whole)), text);
  // A reference that names no attachment names no page.
  std::string other = attachment;
  other.replace(other.find("data"), 4, "nope");
  EXPECT_EQ(Get(id, other).substr(0, 22), "HTTP/1.1 404 Not Found");
  // Nothing stays behind in the temporary folder but the loaded message.
  for (const auto& entry : std::filesystem::directory_iterator(program.Join(kWebMailTempFolder))) {
    EXPECT_EQ(entry.path().extension(), ".qzml") << entry.path();
  }
}

// A part of a type a browser would run or show as a page of the site (scripts, HTML,
// SVG, XML) downloads as bytes to save, so that no markup of a page can ever load it as
// a script of ours; a picture keeps its type. A picture the body links to whose bytes are
// SVG never becomes a data: URL.
TEST_F(WebMailMessageViewTest, ScriptsPagesAndXmlDownloadAsBytesToSave) {
  const struct {
    const char* name;
    const char* type;
    const char* served;
  } parts[] = {
      {"g1.js", "application/javascript", "application/octet-stream"},
      {"g2.js", "text/javascript", "application/octet-stream"},
      {"g3.js", "application/x-javascript", "application/octet-stream"},
      {"g4.js", "text/ecmascript", "application/octet-stream"},
      {"page.html", "text/html", "application/octet-stream"},
      {"logo.svg", "image/svg+xml", "application/octet-stream"},
      {"data.xml", "application/xml", "application/octet-stream"},
      {"photo.png", "image/png", "image/png"},
  };
  const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\"><script>alert(1)</script></svg>";
  std::string text = "From: m@x.org\r\nSubject: parts\r\nMIME-Version: 1.0\r\nContent-Type: multipart/related; boundary=\"b\"\r\n\r\n"
                     "--b\r\nContent-Type: text/html; charset=us-ascii\r\n\r\n<html><body><a href=\"cid:pic@x\">see</a>"
                     "<img src=\"cid:pic@x\"></body></html>\r\n"
                     "--b\r\nContent-Type: image/png; name=\"pic.png\"\r\nContent-Transfer-Encoding: base64\r\n"
                     "Content-ID: <pic@x>\r\n\r\n" + Base64(svg);
  for (const auto& part : parts) {
    text += std::string("--b\r\nContent-Type: ") + part.type + "; name=\"" + part.name +
            "\"\r\nContent-Disposition: attachment; filename=\"" + part.name + "\"\r\n\r\nbytes of " + part.name + "\r\n";
  }
  text += "--b--\r\n";
  const uint32_t uid = File("alice", text);
  const std::string id = LogIn("alice");
  Get(id);
  const std::string page = Open(id, uid);
  const std::string frame = BodyOf(Frame(id, ViewPart(page)));
  EXPECT_EQ(frame.find("data:image"), std::string::npos) << frame;
  EXPECT_EQ(frame.find("svg+xml"), std::string::npos) << frame;
  // The SVG picture is listed as a download, not shown in the page.
  EXPECT_EQ(ViewPart(page).find("<img alt=\"logo.svg\""), std::string::npos) << ViewPart(page);
  std::set<std::string> answered;
  for (const std::string& link : DirectLinks(page)) {
    const std::string answer = Get(id, link);
    const std::string body = BodyOf(answer);
    for (const auto& part : parts) {
      if (body != std::string("bytes of ") + part.name) continue;
      answered.insert(part.name);
      EXPECT_NE(answer.find(std::string("\r\nContent-Type: ") + part.served + "\r\n"), std::string::npos)
          << part.name << "\n" << answer.substr(0, 500);
      EXPECT_NE(answer.find(std::string("\r\nContent-Disposition: attachment; filename=\"") + part.name + "\""),
                std::string::npos)
          << answer.substr(0, 500);
      EXPECT_NE(answer.find("\r\nX-Content-Type-Options: nosniff\r\n"), std::string::npos) << answer.substr(0, 500);
    }
  }
  EXPECT_EQ(answered.size(), std::size(parts));
}

// Names beyond ISO-8859-1 and beyond a file name's length: listed in the page's charset
// (references for the rest), downloaded whole, named in UTF-8 in the answer's head.
TEST_F(WebMailMessageViewTest, AnyNameIsListedAndDownloadsUnderItself) {
  const std::string id = LogIn("alice");
  Get(id);
  const std::string longName = std::string(300, 'l') + ".txt";
  const struct {
    std::string disposition;
    std::string listed;  // in the page (ISO-8859-1, which browsers read as windows-1252: € is 0x80)
    std::string head;
  } cases[] = {
      {"filename*=UTF-8''%C3%9Cn%C3%AFc%C3%B8d%C3%A9%20%E4%B8%AD%E6%96%87%20%E2%82%AC.txt",
       "\xDCn\xEF" "c\xF8" "d\xE9 &#20013;&#25991; \x80.txt",
       "filename*=UTF-8''%C3%9Cn%C3%AFc%C3%B8d%C3%A9%20%E4%B8%AD%E6%96%87%20%E2%82%AC.txt\r\n"},
      {"filename=\"=?ISO-8859-1?Q?caf=E9.txt?=\"", "caf\xE9.txt", "filename*=UTF-8''caf%C3%A9.txt\r\n"},
      {"filename=\"" + longName + "\"", longName, "filename=\"" + longName + "\"\r\n"},
  };
  for (const auto& c : cases) {
    const uint32_t uid = File(
        "alice", "From: a@x.org\r\nSubject: named\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
                 "--b\r\nContent-Type: text/plain\r\n\r\nsee attached\r\n--b\r\nContent-Type: text/plain\r\n"
                 "Content-Disposition: attachment; " + c.disposition + "\r\n\r\nthe file\r\n--b--\r\n");
    const std::string page = Open(id, uid);
    EXPECT_NE(ViewPart(page).find(">\r\n" + c.listed + "</a>"), std::string::npos) << c.listed << "\n" << ViewPart(page);
    const std::vector<std::string> links = DirectLinks(page);
    ASSERT_EQ(links.size(), 1u) << c.listed;
    const std::string answer = Get(id, links[0]);
    EXPECT_EQ(answer.substr(0, 15), "HTTP/1.1 200 OK") << c.listed << "\n" << answer.substr(0, 300);
    EXPECT_NE(answer.find("Content-Disposition: attachment; " + c.head), std::string::npos) << answer.substr(0, 600);
    EXPECT_EQ(BodyOf(answer), "the file");
  }
}

// Two attachments of one name each download as listed; a link whose place in the list no
// longer holds its name (a stale link) finds the first of that name, as links did before.
TEST_F(WebMailMessageViewTest, AttachmentsOfOneNameEachDownload) {
  const std::string id = LogIn("alice");
  Get(id);
  const uint32_t uid = File(
      "alice", "From: a@x.org\r\nSubject: twins\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
               "--b\r\nContent-Type: text/plain\r\n\r\nsee attached\r\n"
               "--b\r\nContent-Type: text/plain\r\nContent-Disposition: attachment; filename=\"same.txt\"\r\n\r\nfirst file\r\n"
               "--b\r\nContent-Type: text/plain\r\nContent-Disposition: attachment; filename=\"same.txt\"\r\n\r\nsecond file\r\n"
               "--b--\r\n");
  const std::vector<std::string> links = DirectLinks(Open(id, uid));
  ASSERT_EQ(links.size(), 2u);
  std::string stale = links[1];
  const size_t place = stale.find("%253A1%253A");
  ASSERT_NE(place, std::string::npos) << stale;
  stale.replace(place, 11, "%253A7%253A");
  const std::pair<std::string, std::string> cases[] = {
      {links[0], "first file"}, {links[1], "second file"}, {stale, "first file"}};
  for (const auto& [link, bytes] : cases) EXPECT_EQ(BodyOf(Get(id, link)), bytes) << link;
}

TEST_F(WebMailMessageViewTest, AnotherUserReachesNothingOfTheOwnersMail) {
  const uint32_t uid = File("alice", RichMessage("alice's secret bytes"));
  const std::string alice = LogIn("alice");
  Get(alice);
  const std::vector<std::string> links = DirectLinks(Open(alice, uid));
  ASSERT_FALSE(links.empty());
  const std::string bob = LogIn("bob");
  Get(bob);
  // Her links with his session, her UID opened in his view, her folder selected by path.
  for (const std::string& link : links) {
    EXPECT_EQ(BodyOf(Get(bob, WithoutSession(link))).find("secret"), std::string::npos) << link;
  }
  std::string page = Open(bob, uid);
  page += Post(bob, "acomp=wmfl&act=sf&prm=" + FolderValue("Other Users/alice/INBOX"));
  page += Open(bob, uid);
  page += Post(bob, "acomp=wmev&act=eml&prm=viewatch1");
  for (const std::string& link : DirectLinks(page)) EXPECT_EQ(BodyOf(Get(bob, link)).find("secret"), std::string::npos);
  EXPECT_EQ(page.find("Report"), std::string::npos);
  EXPECT_EQ(page.find("outside.example"), std::string::npos);
}

TEST_F(WebMailMessageViewTest, TheMediumSizeCutsTheBodyAndThePageStaysWhole) {
  std::string body = "<html><body><div class=\"long\">";
  for (int n = 0; n < 300; n++) body += "<span title=\"t&amp;" + std::to_string(n) + "\">w\xC3\xA9rd</span> ";
  body += "</div></body></html>";
  const uint32_t uid = File("alice", "From: a@x.org\r\nSubject: long\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" + body);
  const std::string id = LogIn("alice");
  Get(id);
  Open(id, uid);
  const std::string page = Post(id, "acomp=wmev&act=SZE&prm=med");
  const std::string view = ViewPart(page);
  ASSERT_NE(view.find("id=\"emlattachments\""), std::string::npos) << "the page after the body is still there";
  const std::string shown = Between(BodyOf(Frame(id, view)), "<body>", "</body></html>");
  EXPECT_LT(shown.size(), 2200u);
  EXPECT_GT(shown.size(), 1500u);
  // Every span the cut left open is closed, and the outer div too.
  size_t opened = 0, closed = 0;
  for (size_t at = 0; (at = shown.find("<span", at)) != std::string::npos; at++) opened++;
  for (size_t at = 0; (at = shown.find("</span>", at)) != std::string::npos; at++) closed++;
  EXPECT_EQ(opened, closed);
}

// A part the HTML body names by "cid:" is either a picture the frame shows, and then not
// listed, or listed, where it downloads: a part that is no picture, a picture that only a
// link names (the frame draws it nowhere; the link leads nowhere), a picture the medium
// size cuts off, a picture of a body that shows as text, a "picture" whose bytes are SVG
// or no picture the frame knows (never a data: URL, so it would show broken).
TEST_F(WebMailMessageViewTest, APartTheBodyNamesIsShownInTheFrameOrListed) {
  std::string far = "<p>";
  for (int n = 0; n < 500; n++) far += "words ";
  far += "</p><img src=\"cid:part@x\">";
  const std::string png(kPng, sizeof(kPng) - 1);
  const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\"><script>alert(1)</script></svg>";
  const struct {
    const char* what;
    const char* charset;
    std::string html;
    const char* type;
    std::string bytes;
    const char* size;
    bool shown;
  } cases[] = {
      {"a picture", "us-ascii", "<img src=\"cid:part@x\">", "image/png", png, "max", true},
      {"no picture", "us-ascii", "<a href=\"cid:part@x\">terms</a>", "application/pdf", png, "max", false},
      {"a picture a link names", "us-ascii", "<a href=\"cid:part@x\"><img src=\"cid:thumb@x\"></a>", "image/png", png,
       "max", false},
      {"cut off", "us-ascii", far, "image/png", png, "med", false},
      {"shown as text", "x-unknown", "<img src=\"cid:part@x\">", "image/png", png, "max", false},
      {"SVG bytes", "us-ascii", "<img src=\"cid:part@x\"><a href=\"cid:part@x\">x</a>", "image/png", svg, "max", false},
      {"unknown bytes", "us-ascii", "<img src=\"cid:part@x\">", "image/jpeg", "not a picture", "max", false},
      {"declared SVG", "us-ascii", "<img src=\"cid:part@x\">", "image/svg+xml", svg, "max", false},
      {"too large", "us-ascii", "<img src=\"cid:part@x\">", "image/png", png + std::string(kInlineImageMax, 'p'), "max",
       false},
  };
  const std::string id = LogIn("alice");
  Get(id);
  for (const auto& c : cases) {
    const uint32_t uid = File(
        "alice", std::string("From: a@x.org\r\nSubject: named\r\nMIME-Version: 1.0\r\n"
                             "Content-Type: multipart/related; boundary=\"rel\"\r\n\r\n--rel\r\nContent-Type: text/html; charset=") +
                     c.charset + "\r\n\r\n<html><body>" + c.html + "</body></html>\r\n--rel\r\nContent-Type: " + c.type +
                     "; name=\"part.bin\"\r\nContent-Transfer-Encoding: base64\r\nContent-ID: <part@x>\r\n\r\n" +
                     Base64(c.bytes) + "--rel--\r\n");
    Open(id, uid);
    const std::string view = ViewPart(Post(id, std::string("acomp=wmev&act=SZE&prm=") + c.size));
    const std::string frame = BodyOf(Frame(id, view));
    ASSERT_NE(frame.find("<body>"), std::string::npos) << c.what << "\n" << view;
    EXPECT_EQ(frame.find("<img src=\"data:image/png;base64,") != std::string::npos, c.shown) << c.what << "\n" << frame;
    EXPECT_EQ(frame.find("data:image") != std::string::npos, c.shown) << c.what << "\n" << frame;
    EXPECT_EQ(Between(view, "id=\"emlattachments\"", "</div>\n").find("part.bin") == std::string::npos, c.shown)
        << c.what << "\n" << view;
    if (c.shown) continue;
    // What is listed downloads whole.
    std::set<std::string> downloads;
    for (const std::string& link : DirectLinks(view)) {
      if (link.find("act=atch") != std::string::npos) downloads.insert(link);
    }
    ASSERT_EQ(downloads.size(), 1u) << c.what << "\n" << view;
    EXPECT_EQ(BodyOf(Get(id, *downloads.begin())), c.bytes) << c.what;
  }
}

// A part's Content-ID or Content-Location names it only where the framed body uses it as
// a URL: the page around the body and the body's own text and other attributes never
// change, whatever the reference holds (a quote, a word the page or the body has).
TEST_F(WebMailMessageViewTest, ReferencesToPartsResolveOnlyInTheFramesUrlValues) {
  const std::string id = LogIn("alice");
  Get(id);
  const uint32_t quoted = File(
      "alice", "From: m@x.org\r\nSubject: located\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
               "--b\r\nContent-Type: text/plain\r\n\r\nhi\r\n--b\r\nContent-Type: text/plain\r\n"
               "Content-Disposition: attachment; filename=\"x autofocus tabindex=1 onfocus=alert(1) y.txt\"\r\n\r\none\r\n"
               "--b\r\nContent-Type: text/plain\r\nContent-Location: \"\r\n"
               "Content-Disposition: attachment; filename=\"second.txt\"\r\n\r\ntwo\r\n--b--\r\n");
  const std::string view = ViewPart(Open(id, quoted));
  EXPECT_NE(view.find("title=\"x autofocus tabindex=1 onfocus=alert(1) y.txt\""), std::string::npos) << view;
  EXPECT_NE(view.find("second.txt"), std::string::npos) << view;
  for (size_t at = 0; (at = view.find("?type=direct", at)) != std::string::npos; at++) {
    EXPECT_EQ(view.substr(at - 15, 15), "href=\"/webmail/") << "only the links hold URLs: " << view.substr(at - 40, 60);
  }

  const std::string png(kPng, sizeof(kPng) - 1);
  const uint32_t located = File(
      "alice", "From: m@x.org\r\nSubject: pictures\r\nMIME-Version: 1.0\r\nContent-Type: multipart/related; boundary=\"r\"\r\n\r\n"
               "--r\r\nContent-Type: text/html; charset=us-ascii\r\n\r\n<html><body><p title=\"chart.png\">chart.png "
               "cid:logo@x</p><img src=\"chart.png\"><table background=\" CID:logo@x\"><tr><td>t</td></tr></table>"
               "</body></html>\r\n--r\r\nContent-Type: image/png; name=\"chart.png\"\r\nContent-Transfer-Encoding: base64\r\n"
               "Content-Location: chart.png\r\n\r\n" + Base64(png) +
               "--r\r\nContent-Type: image/png; name=\"logo.png\"\r\nContent-Transfer-Encoding: base64\r\n"
               "Content-ID: <logo@x>\r\n\r\n" + Base64(png) + "--r--\r\n");
  const std::string pictures = ViewPart(Open(id, located));
  const std::string body = BodyOf(Frame(id, pictures));
  const std::string data = "data:image/png;base64," + Base64(png).substr(0, 20);
  EXPECT_NE(body.find("<p title=\"chart.png\">chart.png cid:logo@x</p><img src=\"" + data), std::string::npos) << body;
  EXPECT_NE(body.find("<table background=\"" + data), std::string::npos) << body;
  // Both pictures show in the frame, so neither is listed.
  const std::string list = Between(pictures, "id=\"emlattachments\"", "</div>\n");
  EXPECT_EQ(list.find("chart.png"), std::string::npos) << list;
  EXPECT_EQ(list.find("logo.png"), std::string::npos) << list;

  // An absolute Content-Location (a remote source to the filter), a srcset list and CSS
  // name pictures as well.
  const uint32_t elsewhere = File(
      "alice", "From: m@x.org\r\nSubject: more pictures\r\nMIME-Version: 1.0\r\nContent-Type: multipart/related; boundary=\"r\"\r\n\r\n"
               "--r\r\nContent-Type: text/html; charset=us-ascii\r\n\r\n<html><body><style>h1{background:url(cid:head@x)}</style>"
               "<h1>t</h1><img src=\"http://pictures.x.org/chart.png\"><img srcset=\"cid:logo@x 2x\">"
               "<p style=\"background-image:url('cid:logo@x')\">p</p></body></html>\r\n"
               "--r\r\nContent-Type: image/png; name=\"chart.png\"\r\nContent-Transfer-Encoding: base64\r\n"
               "Content-Location: http://pictures.x.org/chart.png\r\n\r\n" + Base64(png) +
               "--r\r\nContent-Type: image/png; name=\"logo.png\"\r\nContent-Transfer-Encoding: base64\r\n"
               "Content-ID: <logo@x>\r\n\r\n" + Base64(png) +
               "--r\r\nContent-Type: image/png; name=\"head.png\"\r\nContent-Transfer-Encoding: base64\r\n"
               "Content-ID: <head@x>\r\n\r\n" + Base64(png) + "--r--\r\n");
  const std::string more = ViewPart(Open(id, elsewhere));
  const std::string shown = BodyOf(Frame(id, more));
  const std::string whole = "data:image/png;base64," + Base64(png).substr(0, Base64(png).find('\r'));
  for (const std::string& expected :
       {"h1{background:url(" + whole + ")}", "<img src=\"" + whole + "\">", "<img srcset=\"" + whole + " 2x\">",
        "<p style=\"background-image:url(" + whole + ")\">"}) {
    EXPECT_NE(shown.find(expected), std::string::npos) << expected << "\n" << shown;
  }
  const std::string moreList = Between(more, "id=\"emlattachments\"", "</div>\n");
  for (const char* name : {"chart.png", "logo.png", "head.png"}) {
    EXPECT_EQ(moreList.find(name), std::string::npos) << name << "\n" << moreList;
  }
}

// A picture counts as shown only where Chromium draws it in the frame: the src of an
// <img>, the one source of an image, a table's background, CSS backgrounds. Every other
// place that names it (an embed, a frame, a track, lowsrc, dynsrc, image-set(), a cursor,
// one of several sources a browser chooses among by its screen or colour scheme) leaves it
// listed, where it shows and downloads. Before, all of them counted as drawn, so that
// picture was neither shown nor listed.
TEST_F(WebMailMessageViewTest, APictureIsListedUnlessTheFrameDrawsItWhateverTheBrowserChooses) {
  const std::string id = LogIn("alice");
  Get(id);
  const std::string png(kPng, sizeof(kPng) - 1);
  const struct {
    const char* html;
    bool drawn;
  } cases[] = {
      {"<img src=\"cid:pic@x\">", true},
      {"<img src=\"cid:pic@x\" srcset=\"cid:pic@x 2x\">", true},
      {"<table background=\"cid:pic@x\"><tr><td>t</td></tr></table>", true},
      {"<p style=\"background:url(cid:pic@x) no-repeat\">p</p>", true},
      {"<style>h1{background-image:url(cid:pic@x)}</style><h1>h</h1>", true},
      {"<embed src=\"cid:pic@x\">", false},
      {"<iframe src=\"cid:pic@x\"></iframe>", false},
      {"<frameset><frame src=\"cid:pic@x\"></frameset>", false},
      {"<video><track src=\"cid:pic@x\"></video>", false},
      {"<img lowsrc=\"cid:pic@x\" alt=\"l\">", false},
      {"<img dynsrc=\"cid:pic@x\" alt=\"d\">", false},
      {"<p style=\"background:image-set(url(cid:pic@x) 1x)\">p</p>", false},
      {"<picture><source srcset=\"cid:pic@x\" media=\"(prefers-color-scheme: dark)\"><img src=\"cid:light@x\"></picture>",
       false},
      {"<img src=\"cid:light@x\" srcset=\"cid:light@x 1x, cid:pic@x 2x\">", false},
      {"<p style=\"cursor:url(cid:pic@x),auto\">p</p>", false},
  };
  for (const auto& c : cases) {
    const std::string text =
        "From: m@x.org\r\nSubject: a picture\r\nMIME-Version: 1.0\r\nContent-Type: multipart/related; boundary=\"r\"\r\n\r\n"
        "--r\r\nContent-Type: text/html; charset=us-ascii\r\n\r\n<html><body>" + std::string(c.html) +
        "</body></html>\r\n--r\r\nContent-Type: image/png; name=\"pic.png\"\r\nContent-Transfer-Encoding: base64\r\n"
        "Content-ID: <pic@x>\r\n\r\n" + Base64(png) +
        "--r\r\nContent-Type: image/png; name=\"light.png\"\r\nContent-Transfer-Encoding: base64\r\n"
        "Content-ID: <light@x>\r\n\r\n" + Base64(png) + "--r--\r\n";
    const std::string view = ViewPart(Open(id, File("alice", text)));
    const std::string list = Between(view, "id=\"emlattachments\"", "</div>\n");
    EXPECT_EQ(list.find("pic.png") == std::string::npos, c.drawn) << c.html << "\n" << list;
    // What the frame draws, it draws from the mail's bytes.
    if (c.drawn) EXPECT_NE(BodyOf(Frame(id, view)).find("data:image/png;base64,"), std::string::npos) << c.html;
  }
}

// A picture the body names many times is written into the frame once, in a style its
// places name; one named once stays in place. The pictures a frame draws have a bound:
// an honest mail of two large pictures shows both, a third beyond the bound is listed.
TEST_F(WebMailMessageViewTest, APictureNamedManyTimesIsWrittenOnceAndPicturesBeyondTheBoundAreListed) {
  const std::string id = LogIn("alice");
  Get(id);
  const auto related = [](const std::string& html, const std::vector<std::string>& pictures) {
    std::string text = "From: m@x.org\r\nSubject: pictures\r\nMIME-Version: 1.0\r\n"
                       "Content-Type: multipart/related; boundary=\"r\"\r\n\r\n--r\r\n"
                       "Content-Type: text/html; charset=us-ascii\r\n\r\n<html><body>" + html + "</body></html>\r\n";
    for (size_t n = 0; n < pictures.size(); ++n) {
      text += "--r\r\nContent-Type: image/png; name=\"p" + std::to_string(n) + ".png\"\r\nContent-Transfer-Encoding: base64\r\n"
              "Content-ID: <p" + std::to_string(n) + "@x>\r\n\r\n" + Base64(pictures[n]);
    }
    return text + "--r--\r\n";
  };
  const std::string small(kPng, sizeof(kPng) - 1);
  const std::string large = std::string("\x89PNG\r\n\x1a\nlarge-picture") + std::string(700 * 1024, 'p');
  std::string html = "<img src=\"cid:p1@x\"><p style=\"background:url(cid:p1@x)\">p</p>";
  for (int n = 0; n < 50; ++n) html += "<img src=\"cid:p0@x\"><td background=\"cid:p0@x\">";
  const std::string view = ViewPart(Open(id, File("alice", related(html, {large, small}))));
  const std::string frame = BodyOf(Frame(id, view));
  const std::string data = "data:image/png;base64," + Base64(large).substr(0, 20);
  size_t copies = 0;
  for (size_t at = 0; (at = frame.find(data, at)) != std::string::npos; ++at) copies++;
  EXPECT_EQ(copies, 1u);
  EXPECT_NE(frame.find("<style>:root{--qzvpic0:url(" + data), std::string::npos) << frame.substr(0, 300);
  EXPECT_NE(frame.find("<img src=\"data:image/gif;qzvpic=0;base64,"), std::string::npos);
  EXPECT_NE(frame.find("<td background=\"data:image/gif;qzvpic=0;base64,"), std::string::npos);
  // The small picture, named twice, is in place twice.
  const std::string smallData = "data:image/png;base64," + Base64(small).substr(0, Base64(small).find('\r'));
  EXPECT_NE(frame.find("<img src=\"" + smallData + "\"><p style=\"background:url(" + smallData + ")\">"), std::string::npos);
  EXPECT_LT(frame.size(), Base64(large).size() + html.size() + 16 * 1024);
  EXPECT_EQ(Between(view, "id=\"emlattachments\"", "</div>\n").find(".png"), std::string::npos) << view;

  // Three pictures, each near the largest the frame draws: the first two fit the bound.
  const std::string huge = small + std::string(11 * 1024 * 1024, 'h');
  const std::string bounded =
      ViewPart(Open(id, File("alice", related("<img src=\"cid:p0@x\"><img src=\"cid:p1@x\"><img src=\"cid:p2@x\">",
                                              {huge, huge, huge}))));
  const std::string list = Between(bounded, "id=\"emlattachments\"", "</div>\n");
  EXPECT_EQ(list.find("p0.png"), std::string::npos) << list;
  EXPECT_EQ(list.find("p1.png"), std::string::npos) << list;
  EXPECT_NE(list.find("p2.png"), std::string::npos) << list;
  const std::string drawn = BodyOf(Frame(id, bounded));
  // The picture the frame does not draw loads nothing there: a reference the frame's
  // policy refuses would cost the browser a refusal.
  EXPECT_NE(drawn.find("<img src=\"data:,x\">"), std::string::npos);
}

// Pictures the body does not draw are listed and shown beside the list, each a request
// of the reader's browser that loads the mail again: a mail of a few shows them all, one
// of many shows the first 100 and lists every one as a download, one of more than 300
// lists 300, shows fewer (the requests walk 30,000 attachments in all) and offers the
// rest in the download of the whole mail.
TEST_F(WebMailMessageViewTest, ListedPicturesShowUpToABoundAndAllDownload) {
  const std::string id = LogIn("alice");
  Get(id);
  const std::string png(kPng, sizeof(kPng) - 1);
  for (const int count : {3, 150, 400}) {
    std::string text = "From: m@x.org\r\nSubject: album\r\nMIME-Version: 1.0\r\n"
                       "Content-Type: multipart/mixed; boundary=\"m\"\r\n\r\n--m\r\nContent-Type: text/plain\r\n\r\nPhotos\r\n";
    for (int n = 0; n < count; ++n) {
      text += "--m\r\nContent-Type: image/png; name=\"p" + std::to_string(n) +
              ".png\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + Base64(png);
    }
    const std::string view = ViewPart(Open(id, File("alice", text + "--m--\r\n")));
    size_t listed = 0;
    size_t shown = 0;
    for (size_t at = 0; (at = view.find("<div class=\"atch\"", at)) != std::string::npos; ++at) listed++;
    for (size_t at = 0; (at = view.find("class=\"emlinlineimg\"", at)) != std::string::npos; ++at) shown++;
    EXPECT_EQ(listed, std::min<size_t>(static_cast<size_t>(count), 300)) << count;
    EXPECT_EQ(shown, std::min<size_t>({static_cast<size_t>(count), 100, 30000 / static_cast<size_t>(count)})) << count;
    const size_t more = view.find("<div class=\"atchmore\">");
    EXPECT_EQ(more != std::string::npos, count > 300) << count;
    if (more != std::string::npos) {
      const std::string note = std::to_string(count - 300) + " more attachments are not listed: ";
      EXPECT_EQ(view.substr(more + 22, note.size()), note);
      std::string whole;
      for (const std::string& link : DirectLinks(view)) {
        if (link.find("act=eml") != std::string::npos) whole = link;
      }
      ASSERT_FALSE(whole.empty());
      // The message as stored: the store's Message-ID in front of the mail's own bytes.
      const std::string stored = BodyOf(Get(id, whole));
      const std::string sent = text + "--m--\r\n";
      EXPECT_TRUE(stored.size() >= sent.size() && stored.compare(stored.size() - sent.size(), sent.size(), sent) == 0)
          << stored.substr(0, 300);
      continue;
    }
    // The last picture, shown or not, downloads.
    std::string last;
    for (const std::string& link : DirectLinks(view)) {
      if (link.find("p" + std::to_string(count - 1) + "%252Epng") != std::string::npos) last = link;
    }
    ASSERT_FALSE(last.empty()) << count;
    EXPECT_EQ(BodyOf(Get(id, last)), png) << count;
  }
}

TEST_F(WebMailMessageViewTest, AnEnclosedMessageShowsInPlaceOfTheMessage) {
  const std::string enclosed = "From: Inner <inner@outside.example>\r\nSubject: The inner one\r\n\r\nInner body\r\n";
  const std::string text = "From: outer@outside.example\r\nSubject: Outer\r\nMessage-ID: <outer@x>\r\nMIME-Version: 1.0\r\n"
                           "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\n"
                           "outer body\r\n--b\r\nContent-Type: message/rfc822\r\nContent-Disposition: attachment; "
                           "filename=\"inner.eml\"\r\n\r\n" + enclosed + "--b--\r\n";
  const uint32_t uid = File("alice", text);
  const std::string id = LogIn("alice");
  Get(id);
  const std::string outer = ViewPart(Open(id, uid));
  EXPECT_NE(outer.find("Outer"), std::string::npos);
  EXPECT_NE(outer.find("The inner one.eml"), std::string::npos) << "named by its subject";
  const std::string inner = ViewPart(Post(id, "acomp=wmev&act=eml&prm=viewatch0"));
  EXPECT_EQ(View(id)->GetViewedAttachment(), 0);
  EXPECT_NE(inner.find("The inner one"), std::string::npos) << inner;
  EXPECT_NE(inner.find("Inner body"), std::string::npos);
  EXPECT_NE(inner.find("Inner &lt;inner@outside.example&gt;"), std::string::npos);
}

TEST_F(WebMailMessageViewTest, SimpleBodiesFollowTheTextSettingAndDatesKeepTheirHeaderInACommentThatCannotEnd) {
  const uint32_t html = File("alice", "From: a@x.org\r\nSubject: h\r\nDate: Mon, 5 Jan 2026 10:00:00 +0000 --><script>x</script>\r\n"
                                      "Content-Type: text/html\r\n\r\n<html><body><p>one</p><p>two &amp; <b>three</b></p></body></html>");
  const uint32_t plain = File("alice", "From: a@x.org\r\nSubject: p\r\nContent-Type: text/plain\r\n"
                                       "Content-Transfer-Encoding: quoted-printable\r\n\r\nline <one>=\r\n joined\r\nsee https://x.example/a\r\n");
  const std::string id = LogIn("alice");
  Get(id);
  std::string view = Shown(id, Open(id, html));
  EXPECT_NE(view.find("<p>two &amp; <b>three</b></p>"), std::string::npos) << view;
  const std::string comment = Between(view, "<!--(", ")-->");
  EXPECT_FALSE(comment.empty());
  EXPECT_EQ(comment.find("--"), std::string::npos);
  EXPECT_EQ(view.find("<script>x"), std::string::npos);
  server.FindSession(id.c_str(), false)->GetUser()->SetField("emlviewhtml", "TEXT");
  view = ViewPart(Post(id, "acomp=wmev&act=eml&prm=view"));
  EXPECT_FALSE(View(id)->GetHtmlView());
  EXPECT_EQ(view.find("<b>three</b>"), std::string::npos);
  EXPECT_NE(view.find("<div class=\"emltext\">"), std::string::npos);
  EXPECT_EQ(view.find("<div class=\"emlhtml\">"), std::string::npos) << "a hidden section shows none of its markup";
  EXPECT_NE(view.find("<BR>"), std::string::npos);
  view = ViewPart(Open(id, plain));
  EXPECT_NE(view.find("line &lt;one&gt; joined<BR>"), std::string::npos) << view;
  EXPECT_NE(view.find("wndExternal"), std::string::npos);
}

TEST_F(WebMailMessageViewTest, BodiesAreShownInThePageCharset) {
  // The page is ISO-8859-1 (the shipped encoding): an "\xE9" is its own byte, a Chinese
  // character a reference, whichever path and view draws the body.
  const std::string utf8 = "caf\xC3\xA9 \xE4\xB8\xAD";
  const std::string latin1 = "caf\xE9 s\xFBr";
  const struct {
    std::string message;
    const char* shown;
  } cases[] = {
      {"From: a@x.org\r\nSubject: s\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + utf8 + "\r\n",
       "caf\xE9 &#20013;"},
      {"From: a@x.org\r\nSubject: s\r\nContent-Type: text/html; charset=\"UTF-8\"\r\n\r\n<p>" + utf8 + "</p>",
       "caf\xE9 &#20013;"},
      {"From: a@x.org\r\nSubject: s\r\nMIME-Version: 1.0\r\nContent-Type: multipart/alternative; boundary=b\r\n\r\n"
       "--b\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" + utf8 +
       "\r\n--b\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>" + utf8 + "</p>\r\n--b--\r\n",
       "caf\xE9 &#20013;"},
      {"From: a@x.org\r\nSubject: s\r\nMIME-Version: 1.0\r\nContent-Type: multipart/alternative; boundary=b\r\n\r\n"
       "--b\r\nContent-Type: text/plain; charset=iso-8859-1\r\n\r\n" + latin1 +
       "\r\n--b\r\nContent-Type: text/html; charset=iso-8859-1\r\n\r\n<p>" + latin1 + "</p>\r\n--b--\r\n",
       "caf\xE9 s\xFBr"},
  };
  const std::string id = LogIn("alice");
  Get(id);
  for (const char* setting : {"HTML", "TEXT"}) {
    server.FindSession(id.c_str(), false)->GetUser()->SetField("emlviewhtml", setting);
    for (const auto& c : cases) {
      const std::string view = Shown(id, Open(id, File("alice", c.message)));
      EXPECT_NE(view.find(c.shown), std::string::npos) << setting << "\n" << c.message << "\n" << view;
      EXPECT_EQ(view.find("\xC3\xA9"), std::string::npos) << setting;
    }
  }
}

// Japanese mail (ISO-2022-JP in the subject, the sender's name and the body), UTF-7 words
// and a subject folded between two encoded words read as text in the list and the view:
// no escape bytes, no blank where the fold was.
TEST_F(WebMailMessageViewTest, JapaneseUtf7AndFoldedEncodedWordsReadAsText) {
  const std::string japanese =
      "From: =?ISO-2022-JP?B?GyRCOzNFREJATzobKEI=?= <taro@x.jp>\r\nTo: alice@example.test\r\n"
      "Subject: =?ISO-2022-JP?B?GyRCRnxLXDhsJE43b0w+GyhC?=\r\nMIME-Version: 1.0\r\n"
      "Content-Type: text/plain; charset=ISO-2022-JP\r\nContent-Transfer-Encoding: 7bit\r\n\r\n"
      "\x1b$BK\\J8$G$9\x1b(B\r\n";
  const std::string utf7 =
      "From: =?UTF-7?Q?+ANw-n+AO8-?= <u@x.org>\r\nTo: alice@example.test\r\n"
      "Subject: =?UTF-7?Q?Caf+AOk-?= =?UTF-8?Q?=E2=80=9Cquotes?=\r\n =?UTF-8?Q?=E2=80=9D?=\r\n"
      "Content-Type: text/plain; charset=us-ascii\r\n\r\nplain\r\n";
  // The program reads its double-byte tables from its codetables/ folder; the test's
  // program folder has none, so the Japanese sets' table is read from the sources.
  ASSERT_EQ(LoadDoubleByteTable(kCharsetShiftJis, (std::string(QZV_WEBUI_SOURCE) + "/../codetables/shiftjis_ucs2.tbl").c_str()), 0);
  const std::string id = LogIn("alice");
  const uint32_t japaneseUid = File("alice", japanese);
  const uint32_t utf7Uid = File("alice", utf7);
  const std::string list = Get(id);
  // The page is ISO-8859-1: every Japanese character is a reference.
  const std::string subject = "&#26085;&#26412;&#35486;&#12398;&#20214;&#21517;";
  const std::string name = "&#23665;&#30000;&#22826;&#37070;";
  EXPECT_NE(list.find(subject), std::string::npos) << list;
  EXPECT_NE(list.find(name), std::string::npos);
  // The page's ISO-8859-1 is windows-1252 to a browser: its quotation marks are bytes.
  EXPECT_NE(list.find("Caf\xE9\x93quotes\x94"), std::string::npos) << list;
  EXPECT_EQ(list.find('\x1b'), std::string::npos);
  for (const char* setting : {"HTML", "TEXT"}) {
    server.FindSession(id.c_str(), false)->GetUser()->SetField("emlviewhtml", setting);
    const std::string view = Shown(id, Open(id, japaneseUid));
    EXPECT_NE(view.find(subject), std::string::npos) << setting << "\n" << view;
    EXPECT_NE(view.find(name), std::string::npos) << setting;
    EXPECT_NE(view.find("&#26412;&#25991;&#12391;&#12377;"), std::string::npos) << setting << "\n" << view;
    EXPECT_EQ(view.find('\x1b'), std::string::npos) << setting;
    const std::string other = ViewPart(Open(id, utf7Uid));
    EXPECT_NE(other.find("\xDCn\xEF"), std::string::npos) << other;
    EXPECT_NE(other.find("Caf\xE9\x93quotes\x94"), std::string::npos) << other;
  }
}

// A body in a charset the converters do not know is shown as text, never as markup, in
// either view and on either path; a zero byte in it stops no escaping.
TEST_F(WebMailMessageViewTest, BodiesInACharsetThatCannotBeConvertedShowAsText) {
  constexpr char kHostile[] = "<img src=x onerror=alert(1)><b>bold</b>\0<script>alert(2)</script>";
  const std::string hostile(kHostile, sizeof kHostile - 1);
  const std::string single = "From: a@x.org\r\nSubject: s\r\nContent-Type: text/TYPE; charset=x-unknown\r\n"
                             "Content-Transfer-Encoding: base64\r\n\r\n" + Base64(hostile);
  const std::string whole = "From: a@x.org\r\nSubject: s\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
                            "--b\r\nContent-Type: text/TYPE; charset=x-unknown\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
                            Base64(hostile) + "--b--\r\n";
  const std::string id = LogIn("alice");
  Get(id);
  for (const char* setting : {"HTML", "TEXT"}) {
    server.FindSession(id.c_str(), false)->GetUser()->SetField("emlviewhtml", setting);
    for (const std::string& message : {single, whole}) {
      for (const char* type : {"plain", "html"}) {
        std::string text = message;
        text.replace(text.find("TYPE"), 4, type);
        const std::string shown = Shown(id, Open(id, File("alice", text)));
        for (const char* markup : {"<img src=x", "<b>bold", "<script>alert"}) {
          EXPECT_EQ(shown.find(markup), std::string::npos) << setting << " " << type << "\n" << text << "\n" << shown;
        }
        EXPECT_NE(shown.find("bold"), std::string::npos) << setting << " " << type << "\n" << shown;
      }
    }
  }
}

}  // namespace

namespace {

TEST_F(WebMailMessageViewTest, ActionsSelectDeleteMoveAndLeaveFoldersWithTheirTemporaryMessages) {
  const uint32_t first = File("alice", FolderTestMessage("first", "one"));
  const uint32_t second = File("alice", FolderTestMessage("second", "two"));
  MakeFolders("alice", {"Work"});
  const std::string id = LogIn("alice");
  Get(id);
  CWebMailMessageView* view = View(id);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->GetSizeState(), kComponentSizeMin) << "the view starts minimized";

  // Opening selects and maximizes; "viewatch" without a number views the first.
  Open(id, first);
  EXPECT_EQ(view->GetSelectedMessage(), first);
  EXPECT_EQ(view->GetMode(), kViewModeView);
  Post(id, "acomp=wmev&act=eml&prm=viewatch");
  EXPECT_EQ(view->GetViewedAttachment(), 0);
  // Selecting the same message and folder again changes nothing; another clears the view.
  view->SelectMessage(first, nullptr);
  EXPECT_EQ(view->GetViewedAttachment(), 0);

  // Delete marks the message, closes the view and clears the selection.
  Post(id, "acomp=wmev&act=eml&prm=del");
  uint8_t flags = 0;
  Mailbox("alice")->GetInbox()->GetFlagsByUID(first, flags);
  EXPECT_NE(flags & kFlagDeleted, 0);
  EXPECT_EQ(view->GetSelectedMessage(), 0u);
  EXPECT_EQ(view->GetSizeState(), kComponentSizeMin);
  EXPECT_EQ(view->GetViewedAttachment(), -1);

  // Move files the open message into the posted folder.
  Open(id, second);
  Post(id, "acomp=wmev&act=eml&prm=move&dlfolders=Work");
  EXPECT_EQ(Mailbox("alice")->GetFolder("Work")->GetCount(), 1);
  Mailbox("alice")->GetInbox()->GetFlagsByUID(second, flags);
  EXPECT_NE(flags & kFlagDeleted, 0);
  EXPECT_EQ(view->GetSizeState(), kComponentSizeMin);

  // A message opened in Drafts opens for editing.
  const uint32_t draft = [&] {
    CMailFolder* drafts = Mailbox("alice")->GetDraftsFolder();
    auto email = EmailOver(FolderTestMessage("draft", "text"), "alice@example.test");
    EXPECT_EQ(drafts->AddEmail(0, email.get(), 0, true, true), kFolderOk);
    return drafts->GetUID(drafts->GetCount());
  }();
  Post(id, "acomp=wmfl&act=sf&prm=" + FolderValue(kWebMailDraftsName));
  Post(id, "acomp=wmel&act=se&prm=" + std::to_string(draft));
  EXPECT_EQ(view->GetMode(), kViewModeEdit);

  // Leaving a folder takes the user's temporary messages of it along.
  const auto kept = [&] {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(program.Join(kWebMailTempFolder))) {
      if (entry.path().filename().string().find("_Drafts_") != std::string::npos) count++;
    }
    return count;
  };
  EXPECT_NE(view->LoadFolderMessage(server.FindSession(id.c_str(), false), Mailbox("alice")->GetDraftsFolder()), nullptr);
  EXPECT_EQ(kept(), 1);
  Post(id, "acomp=wmfl&act=sf&prm=" + FolderValue("Work"));
  EXPECT_EQ(kept(), 0);
  EXPECT_EQ(view->GetSelectedMessage(), 0u);
  EXPECT_EQ(view->GetSizeState(), kComponentSizeMin);
}

}  // namespace

namespace {

TEST(WebMailTempMessagePrefix, NoTwoUsersOrFoldersShareOrStartAnothersPrefix) {
  const std::pair<const char*, const char*> names[] = {
      {"alice", "INBOX"}, {"alice", "Drafts"}, {"a.b", "c"}, {"a", "b.c"}, {"alice", "Drafts/x"}, {"alic", "eDrafts"}};
  std::vector<std::string> prefixes;
  for (const auto& [user, folder] : names) {
    CStr prefix;
    BuildTempMessagePrefix(user, folder, prefix);
    prefixes.emplace_back(prefix.GetTextOrEmpty());
    EXPECT_EQ(prefixes.back().find_first_not_of("0123456789abcdef_"), std::string::npos) << prefixes.back();
  }
  for (size_t a = 0; a < prefixes.size(); a++) {
    for (size_t b = 0; b < prefixes.size(); b++) {
      if (a == b) continue;
      EXPECT_NE(prefixes[b].rfind(prefixes[a], 0), 0u) << prefixes[a] << " starts " << prefixes[b];
    }
  }
}

}  // namespace
