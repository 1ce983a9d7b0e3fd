// Tests of the webmail compose side in a session of the test web interface, with an
// e-mail processor that stores what it is handed in a queue store: a form posted with an
// upload becomes one message to every recipient (no Bcc header) with a seen copy in Sent
// Items; refused sends say why and send nothing; no posted value adds a header; replies
// quote and mark the original, forwards keep the ticked attachments, drafts replace each
// other; another user's message and a post without the form token reach nothing.
#include "mailserver/webapps/webmail/web_mail_message_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "mailserver/app/email_processor.h"
#include "mailserver/webapps/webmail/testing/webmail_fixture.h"
#include "mailserver/webapps/webmail/web_mail_compose_fields.h"
#include "shared/email/html/html_document.h"
#include "shared/email/html/html_escape.h"
#include "shared/email/message/email.h"
#include "shared/email/mime/mime_entity.h"
#include "shared/email/mime/mime_part.h"
#include "shared/stores/email_store.h"
#include "shared/stores/folders/testing/folder_messages.h"
#include "shared/web/http/http_request_reader.h"

namespace {

// A file for PostForm to post. The name and type go into the part's headers unescaped, which lets
// a test put quotes and line breaks there; the bytes may contain zeros.
struct Upload {
  std::string name;
  std::string type;
  std::string bytes;
};

// Wires the web interface's area to a real e-mail processor whose output lands in a store the
// tests can read. Tests post forms as a browser would, then look at three places: the page that
// comes back, the queue, and the user's mail folders.
class WebMailComposeTest : public WebMailFixture {
 protected:
  void SetUp() override {
    WebMailFixture::SetUp();
    queue = std::make_unique<CEmailStore>("Queue", 0);
    queue->SetNameAndFolder("Queue", "./queue/", 0, -1);
    // A fatal failure here makes GoogleTest skip the test body, so no test runs against an
    // unopened queue.
    ASSERT_EQ(queue->Open(), 0);
    processor.SetDirectDestination(queue.get());
    area->SetEmailProcessor(&processor);
  }
  void TearDown() override {
    // The area is detached from this fixture's processor before the base class takes its parts
    // down.
    area->SetEmailProcessor(nullptr);
    WebMailFixture::TearDown();
  }

  // A multipart form post with the session's cookie and form token, as the page's form
  // sends it.
  std::string PostForm(const std::string& id, const std::vector<std::pair<std::string, std::string>>& fields,
                       const std::vector<Upload>& uploads = {}, bool withToken = true) {
    std::string body;
    // extra consists of whole header lines that end in their own line break; the "\r\n" after it
    // is the blank line that closes the part's headers. The break after value belongs to the next
    // boundary and not to the value.
    const auto part = [&body](const std::string& disposition, const std::string& extra, const std::string& value) {
      body += "--XyZ\r\nContent-Disposition: form-data; " + disposition + "\r\n" + extra + "\r\n" + value + "\r\n";
    };
    // Read anew for each post and put first, ahead of the form's fields.
    if (withToken) part("name=\"secureid\"", "", FormToken(id));
    for (const auto& [name, value] : fields) part("name=\"" + name + "\"", "", value);
    for (const Upload& upload : uploads) {
      part("name=\"frmattachfile\"; filename=\"" + upload.name + "\"", "Content-Type: " + upload.type + "\r\n",
           upload.bytes);
    }
    body += "--XyZ--\r\n";
    // Built after the body, because Content-Length needs its final size. The size is counted in
    // bytes, so binary uploads are covered.
    const std::string raw = "POST / HTTP/1.1\r\nHost: h\r\nCookie: secureid=" + id +
                            "\r\nContent-Type: multipart/form-data; boundary=XyZ\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\n\r\n" + body;
    CHTTPRequestReader reader(CHTTPRequestLimits(), program.Join("temp").c_str());
    std::filesystem::create_directories(program.Join("temp"));
    // The reader must take the whole request in one go, or half a form would be dispatched. These
    // are EXPECT checks since ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(reader.Feed(static_cast<int32_t>(raw.size()), raw.data()), static_cast<int32_t>(raw.size()));
    EXPECT_EQ(reader.GetState(), CHTTPRequestReader::State::kComplete);
    // The body file changes hands from the reader to the request, whereas the head's text is
    // passed as a pointer into the reader, which lives until this function returns.
    std::unique_ptr<CHTTPBodyFile> bodyFile = reader.TakeBodyFile();
    CHTTPRequest request(CHTTPRequestLimits(), program.Join("temp").c_str());
    request.Load(0, "127.0.0.1", reader.GetHeadLength(), &reader.GetRequestText(), &bodyFile);
    CSendBuffer response(0);
    server.DispatchRequest(request, response);
    // Built with the length, so a zero byte in the response does not cut it short.
    return std::string(response.GetTextOrEmpty(), static_cast<size_t>(response.GetLength()));
  }
  std::vector<std::pair<std::string, std::string>> Form(const std::string& prm, const std::string& to,
                                                        const std::string& subject) {
    // Tests change entries by position: 2 is prm, 3 frmfrom, 4 frmto, 5 frmsubj and 6 frmcont.
    // Added fields therefore go to the end, and a new entry in the middle would shift those uses.
    return {{"acomp", "wmev"}, {"act", "eml"},          {"prm", prm},
            {"frmfrom", "alice@example.test"}, {"frmto", to}, {"frmsubj", subject}, {"frmcont", "Typed text."}};
  }
  // Every message the processor was handed.
  std::vector<std::unique_ptr<CEmail>> Queued() {
    std::vector<std::unique_ptr<CEmail>> all;
    // Reading takes nothing out of the queue, so within a test the count grows with each send.
    for (std::unique_ptr<CEmail> email = queue->GetFirstEmail(); email != nullptr; email = queue->GetNextEmail()) {
      all.push_back(std::move(email));
    }
    return all;
  }
  static std::string Raw(CEmail& email) {
    // Reads at most 16,777,216 bytes, far above what these tests build. No text gives an empty
    // string.
    std::unique_ptr<CStr> text = email.ReadRawRange(0, 1 << 24);
    return text != nullptr ? std::string(text->GetTextOrEmpty(), static_cast<size_t>(text->GetLength())) : "";
  }
  // The + 2 keeps the line break of the last header, so a search for "\r\nName: value\r\n" can
  // match that one too. The very first header has no break before it and cannot be found that way.
  static std::string HeaderBlock(const std::string& raw) { return raw.substr(0, raw.find("\r\n\r\n") + 2); }
  std::string Field(const std::string& page, const std::string& name) {
    const size_t at = page.find("name=\"" + name + "\"");
    if (at == std::string::npos) return "<none>";
    const size_t value = page.find("value=\"", at);
    const size_t area = page.find('>', at);
    // A value attribute before the tag's closing ">" means an input; 7 is the length of value=".
    // Otherwise the field is a text area, and its content runs up to the closing tag. The first
    // ">" is a reliable end because the form writes that character as "&gt;" inside values.
    if (value != std::string::npos && value < area) return page.substr(value + 7, page.find('"', value + 7) - value - 7);
    return page.substr(area + 1, page.find("</textarea>", area) - area - 1);
  }

  // The To field of the form that answering a message opens (prm "rply" or "rplyall");
  // the list's ticked row names the message.
  std::string ReplyTo(const std::string& id, const char* prm, uint32_t uid) {
    const std::string number = std::to_string(uid);
    // For message 12 this adds "chk_12=12", the name and the value both carrying the key.
    return Field(Post(id, std::string("acomp=wmev&act=eml&prm=") + prm + "&chk_" + number + "=" + number), "frmto");
  }

  CEmailProcessor processor;
  std::unique_ptr<CEmailStore> queue;
};

// A message answered, how, and the To field the answer shows.
struct ReplyCase {
  uint32_t uid;
  const char* prm;
  const char* to;
};

// Follows a message from the empty form to its three results: the queued mail, the copy in Sent
// Items and the cleaned temporary folder.
TEST_F(WebMailComposeTest, ASentFormReachesEveryRecipientWithoutABccHeaderAndLeavesASeenCopy) {
  const std::string id = LogIn("alice");
  Get(id);
  const std::string page = Post(id, "acomp=wmev&act=eml&prm=new");
  EXPECT_EQ(View(id)->GetMode(), kViewModeNew);
  EXPECT_NE(page.find("name=\"frmto\""), std::string::npos) << page;
  EXPECT_NE(page.find("type=\"file\" name=\"frmattachfile\""), std::string::npos);
  std::string bytes(70000, '\0');
  // The pattern contains zeros and values above 127: n = 0 gives 0, n = 1 gives 131 / 4 = 32 and n
  // = 4 gives 131. Together with a size over 65,536 this shows up cuts at a zero, at a sign or at
  // a 16-bit length.
  for (size_t n = 0; n < bytes.size(); n++) bytes[n] = static_cast<char>((n * 131) >> 2);
  // Recipients on separate lines of the field; the header expected below has them on one line,
  // joined by ", ".
  auto form = Form("send", "Bob <bob@example.test>\r\ncarl@example.test", "Quarterly figures");
  form.emplace_back("frmcc", "\"Cy\" <cy@outside.example>");
  form.emplace_back("frmbcc", "hidden@outside.example");
  // A line break left at the end of the last field must not produce an empty fifth recipient.
  form.back().second += "\r\n";
  // Entry 6 is the text. The byte E9 and the "=" both have to be encoded in quoted-printable, as
  // =E9 and =3D, while the line break stays a real one.
  form[6].second = "caf\xE9 = costs\r\nsecond line";
  PostForm(id, form, {{"C:\\Users\\alice\\report.bin", "application/octet-stream", bytes}});
  EXPECT_EQ(View(id)->GetComposeState(), 0);
  EXPECT_EQ(View(id)->GetSizeState(), kComponentSizeMin) << "the list comes back";

  std::vector<std::unique_ptr<CEmail>> sent = Queued();
  ASSERT_EQ(sent.size(), 1u);
  CEmail& email = *sent[0];
  std::vector<std::string> recipients;
  for (int32_t n = 0; n < email.GetRecipientCount(); n++) recipients.emplace_back(email.GetRecipient(n));
  // The order is To, Cc, Bcc. The hidden address exists here, among the recipients, and the next
  // checks make sure it is in no header.
  EXPECT_EQ(recipients, (std::vector<std::string>{"bob@example.test", "carl@example.test", "cy@outside.example",
                                                  "hidden@outside.example"}));
  EXPECT_STREQ(email.GetSenderAddress(), "alice@example.test");
  const std::string raw = Raw(email);
  const std::string head = HeaderBlock(raw);
  EXPECT_NE(head.find("\r\nTo: Bob <bob@example.test>, carl@example.test\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("\r\nCc: \"Cy\" <cy@outside.example>\r\n"), std::string::npos);
  EXPECT_EQ(head.find("hidden"), std::string::npos) << "no Bcc in any header";
  EXPECT_NE(head.find("\r\nFrom: alice@example.test\r\n"), std::string::npos);
  EXPECT_NE(raw.find("caf=E9 =3D costs\r\nsecond line"), std::string::npos) << raw.substr(0, 1500);
  // The upload, by its name without the client's folders, decodes to the bytes sent.
  CMimePart* part = email.FindFirstAttachment(kViewListSelection);
  // Fatal, because the pointer is used right below.
  ASSERT_NE(part, nullptr);
  EXPECT_NE(raw.find("filename=\"report.bin\""), std::string::npos);
  CStr decoded;
  ASSERT_NE(part->DecodeContentTo(decoded), 0);
  // Compared inside EXPECT_TRUE, so a mismatch does not print 70,000 binary bytes.
  EXPECT_TRUE(std::string(decoded.GetTextOrEmpty(), static_cast<size_t>(decoded.GetLength())) == bytes);

  // One seen copy in Sent Items, and nothing of the form left in the temporary store.
  CMailFolder* sentItems = Mailbox("alice")->GetSentFolder();
  // Fatal, since the next line asks for the message at position 1, the first one.
  ASSERT_EQ(sentItems->GetCount(), 1);
  uint8_t flags = 0;
  sentItems->GetFlagsByUID(sentItems->GetUID(1), flags);
  EXPECT_NE(flags & kFlagSeen, 0);
  // A leftover upload or working message would show as a file with "temp" in its name.
  for (const auto& entry : std::filesystem::directory_iterator(program.Join(kWebMailTempFolder))) {
    EXPECT_EQ(entry.path().filename().string().find("temp"), std::string::npos) << entry.path();
  }
}

// The page is ISO-8859-1: its browser posts windows-1252 bytes and references for the
// rest. The message holds every character, in UTF-8 where ISO-8859-1 cannot; a draft
// shows them again as references, which the browser posts back as they came.
TEST_F(WebMailComposeTest, TextBeyondThePagesCharsetIsSentWholeAlsoFromADraft) {
  const std::string id = LogIn("alice");
  Get(id);
  Post(id, "acomp=wmev&act=eml&prm=new");
  // Three kinds of character in one subject: E9 exists in ISO-8859-1, the two references stand for
  // characters outside it, and 80 is the euro sign in windows-1252 alone.
  const std::string subject = "caf\xE9 &#20013;&#25991; \x80";
  const std::string to = "&#1055;&#1105;&#1090;&#1088; <petr@outside.example>, \"Baker, Bob\" <bob@outside.example>";
  // The bytes 93, 94, 85 and 96 are the curly quotes, the ellipsis and the dash of windows-1252,
  // which ISO-8859-1 lacks.
  const std::string text = "&#1055;&#1088;&#1080;&#1074;&#1077;&#1090; \x93q\x94 \x85 \x96";
  auto form = Form("save", to, subject);
  form[6].second = text;
  const std::string page = PostForm(id, form);
  EXPECT_EQ(View(id)->GetMode(), kViewModeEdit);
  // Saving and drawing the draft again must give back the very bytes and references that were
  // posted.
  EXPECT_EQ(Field(page, "frmsubj"), subject);
  // The references of the name stay references, while the quotes and angle brackets around them
  // are escaped for the attribute.
  EXPECT_EQ(Field(page, "frmto"), "&#1055;&#1105;&#1090;&#1088; &lt;petr@outside.example&gt;, "
                                  "&quot;Baker, Bob&quot; &lt;bob@outside.example&gt;");
  EXPECT_EQ(Field(page, "frmcont"), text);
  // The same form is now sent, with the To field as a browser posts it after undoing the escapes.
  form[2].second = "send";
  form[4].second = "&#1055;&#1105;&#1090;&#1088; <petr@outside.example>, \"Baker, Bob\" <bob@outside.example>";
  PostForm(id, form);
  std::vector<std::unique_ptr<CEmail>> sent = Queued();
  ASSERT_EQ(sent.size(), 1u);
  const std::string head = HeaderBlock(Raw(*sent[0]));
  // One character outside ISO-8859-1 is enough to put the whole subject into UTF-8. In To just the
  // Cyrillic name is encoded; the quoted ASCII name stays readable.
  EXPECT_NE(head.find("\r\nSubject: =?UTF-8?B?Y2Fmw6kg5Lit5paHIOKCrA==?=\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("\r\nTo: =?UTF-8?B?0J/RkdGC0YA=?= <petr@outside.example>, \"Baker, Bob\" <bob@outside.example>\r\n"),
            std::string::npos)
      << head;
  CHtmlDocument body;
  CStr charset;
  sent[0]->GetBodyPlain(body, &charset, 0, nullptr);
  EXPECT_STREQ(charset.GetTextOrEmpty(), "UTF-8");
  // The windows-1252 bytes have become their UTF-8 characters, and the line break at the end is
  // the one the message adds behind the typed text.
  EXPECT_STREQ(body.GetTextOrEmpty(), "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xE2\x80\x9Cq\xE2\x80\x9D "
                                      "\xE2\x80\xA6 \xE2\x80\x93\r\n");
}

TEST_F(WebMailComposeTest, RefusedSendsSayWhyAndSendNothing) {
  const std::string id = LogIn("alice");
  Get(id);
  // what names the case in a failure, state is the expected compose state, and shown is the text
  // the page must contain.
  struct Case {
    const char* what;
    std::string to;
    std::string subject;
    std::string from;
    int32_t state;
    const char* shown;
  } cases[] = {
      {"no recipient", "", "s", "alice@example.test", kComposeNoRecipient, "Please name at least one recipient."},
      {"no subject", "bob@example.test", "", "alice@example.test", kComposeNoSubject, "Please give the message a subject."},
      {"another's From", "bob@example.test", "s", "bob@example.test", kComposeNotSent, "The message could not be sent."},
      {"a wildcard From", "bob@example.test", "s", "*@example.test", kComposeNotSent, "The message could not be sent."},
  };
  for (const Case& c : cases) {
    // A refused send leaves the form open, so each case starts again from a new message.
    Post(id, "acomp=wmev&act=eml&prm=new");
    auto form = Form("send", c.to, c.subject);
    // Entry 3 is the sender. A posted From is not taken on trust: Alice can use neither Bob's
    // address nor a pattern that would cover her own.
    form[3].second = c.from;
    const std::string page = PostForm(id, form);
    EXPECT_EQ(View(id)->GetComposeState(), c.state) << c.what;
    // The form comes back in edit mode, so what was typed is not lost with the refusal.
    EXPECT_EQ(View(id)->GetMode(), kViewModeEdit) << c.what;
    EXPECT_NE(page.find(c.shown), std::string::npos) << c.what;
  }
  EXPECT_TRUE(Queued().empty());
  EXPECT_EQ(Mailbox("alice")->GetSentFolder()->GetCount(), 0);
  // Without the form token nothing is sent or filed.
  PostForm(id, Form("send", "bob@example.test", "s"), {}, false);
  // Saving is checked as well as sending. The empty Drafts folder also shows that the refused
  // sends above filed nothing there.
  PostForm(id, Form("save", "bob@example.test", "s"), {}, false);
  EXPECT_TRUE(Queued().empty());
  EXPECT_EQ(Mailbox("alice")->GetDraftsFolder()->GetCount(), 0);
}

// Puts a line break followed by "X-Evil:" into the values that end up in headers, the upload's
// name and type included, and then looks for a line that starts with it.
TEST_F(WebMailComposeTest, NoPostedValueAddsAHeader) {
  const std::string id = LogIn("alice");
  Get(id);
  Post(id, "acomp=wmev&act=eml&prm=new");
  auto form = Form("send", "bob@example.test\r\nX-Evil: to", "Hi\r\nX-Evil: subject");
  form.emplace_back("frmcc", "cy@outside.example\r\nX-Evil: cc");
  form.emplace_back("frmimp", "High\r\nX-Evil: importance");
  form.emplace_back("frmsens", "Private\r\nX-Evil: sensitivity");
  // The quote in the name ends the quoted filename early, so what follows it, the line break
  // included, falls outside the name.
  PostForm(id, form, {{"a\".txt\r\nX-Evil: name", "text/plain\r\nX-Evil: type", "bytes"}});
  std::vector<std::unique_ptr<CEmail>> sent = Queued();
  ASSERT_EQ(sent.size(), 1u);
  const std::string raw = Raw(*sent[0]);
  size_t lines = 0;
  // Steps from line break to line break and compares the six characters after it. At the very end
  // of the text the comparison starts at the string's size, which std::string allows and which
  // simply does not match.
  for (size_t at = 0; (at = raw.find("\r\n", at)) != std::string::npos; at += 2) {
    lines++;
    EXPECT_NE(raw.compare(at + 2, 6, "X-Evil"), 0) << raw.substr(at + 2, 60);
  }
  // Guards the loop: with an empty or broken message it would find no line at all and pass.
  EXPECT_GT(lines, 10u);
  // The text of the attempt survives, but within the subject, with the line break turned into one
  // blank.
  EXPECT_NE(raw.find("\r\nSubject: Hi X-Evil: subject\r\n"), std::string::npos) << raw.substr(0, 800);
  EXPECT_NE(raw.find("\tfilename=\"a\"\r\n"), std::string::npos) << "the name ends at its quote";
}

TEST_F(WebMailComposeTest, RepliesQuoteAndMarkTheOriginalAndForwardsKeepTheTickedAttachments) {
  // The last part and the closing boundary of a multipart message, kept apart from the head and
  // text it is added to below.
  const std::string attached = "--b\r\nContent-Type: application/pdf; name=\"plan.pdf\"\r\nContent-Transfer-Encoding: base64\r\n"
                               "Content-Disposition: attachment; filename=\"plan.pdf\"\r\n\r\nUERGIGJ5dGVz\r\n--b--\r\n";
  const uint32_t plan = File("alice", "From: Ann <ann@outside.example>\r\nTo: alice@example.test\r\nSubject: Plan\r\n"
                                      "Message-ID: <plan@x>\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
                                      "--b\r\nContent-Type: text/plain\r\n\r\nfirst line\r\nsecond <line>\r\n" + attached);
  // Its subject already begins with "Re: ", which a reply must not double.
  const uint32_t again = File("alice", "From: ann@outside.example\r\nSubject: Re: Plan\r\n\r\nbody\r\n");
  const std::string id = LogIn("alice");
  Get(id);
  CUserAccount* user = server.FindSession(id.c_str(), false)->GetUser();
  // Set on the account of the live session, so it applies to the forms opened from here on.
  user->SetField("emlrplychar", "|");
  std::string page = Post(id, "acomp=wmev&act=eml&prm=rply" + std::to_string(plan));
  EXPECT_EQ(View(id)->GetMode(), kViewModeReply);
  EXPECT_EQ(Field(page, "frmsubj"), "Re: Plan");
  EXPECT_EQ(Field(page, "frmto"), "Ann &lt;ann@outside.example&gt;") << "no quotes of the form in the address";
  const std::string quoted = Field(page, "frmcont");
  EXPECT_NE(quoted.find("----- Original Message -----"), std::string::npos) << quoted;
  // Both lines carry the quote character, also the first, which has no line break of its own
  // before it within the body. The angle brackets of the text arrive escaped.
  EXPECT_NE(quoted.find("\n|first line\r\n|second &lt;line&gt;"), std::string::npos) << quoted;
  // The list's ticked row names the message: "chk_<uid>" valued by the key.
  page = Post(id, "acomp=wmev&act=eml&prm=rply&chk_" + std::to_string(again) + "=" + std::to_string(again));
  EXPECT_EQ(Field(page, "frmsubj"), "Re: Plan") << "Re: once";
  user->SetField("emlrplychar", "none");
  page = Post(id, "acomp=wmev&act=eml&prm=rply" + std::to_string(plan));
  // "none" still indents the quotation, by a blank.
  EXPECT_NE(Field(page, "frmcont").find("\n first line"), std::string::npos);
  // The post does not name the original. The session's open reply links it to the message, whose
  // answered flag is checked next.
  PostForm(id, Form("send", "ann@outside.example", "Re: Plan"));
  uint8_t flags = 0;
  Mailbox("alice")->GetInbox()->GetFlagsByUID(plan, flags);
  EXPECT_NE(flags & kFlagAnswered, 0);

  // A forward lists the attachment ticked; sent ticked it goes along, unticked it stays.
  page = Post(id, "acomp=wmev&act=eml&prm=fwd" + std::to_string(plan));
  EXPECT_EQ(Field(page, "frmsubj"), "Fw: Plan");
  const size_t box = page.find("name='frmsend");
  ASSERT_NE(box, std::string::npos) << page;
  // 6 is the length of name=', so ref is the full name of the check box, which the post below has
  // to repeat.
  const std::string ref = page.substr(box + 6, page.find('\'', box + 6) - box - 6);
  EXPECT_NE(page.find("CHECKED", box), std::string::npos);
  auto form = Form("send", "zed@outside.example", "Fw: Plan");
  form.emplace_back(ref, "on");
  PostForm(id, form);
  page = Post(id, "acomp=wmev&act=eml&prm=fwd" + std::to_string(plan));
  // The form goes out without the box's field, which is how a browser posts an unticked box.
  PostForm(id, Form("send", "zed@outside.example", "Fw: Plan"));
  std::vector<std::unique_ptr<CEmail>> sent = Queued();
  // The reply and the two forwards; of these just the forward with the ticked box carries the
  // file.
  ASSERT_EQ(sent.size(), 3u);
  int with = 0;
  for (auto& email : sent) {
    if (Raw(*email).find("filename=\"plan.pdf\"") != std::string::npos) with++;
  }
  EXPECT_EQ(with, 1);
}

// What lies past the bounds the pages read a mail within is not hidden: an attachment
// behind the 65,536th part is offered in the download of the whole message, which the
// view says, and Forward attaches that whole message (ticked, as the page says); text
// six multipart levels deep, past the body walk's steps, shows and is quoted. Before,
// the attachment was neither listed nor offered, the deep text showed as an empty page,
// and Forward sent the typed text alone.
TEST_F(WebMailComposeTest, WhatLiesPastTheReadingBoundsIsShownOfferedAndForwarded) {
  std::string many = "From: Ann <ann@outside.example>\r\nTo: alice@example.test\r\nSubject: Many\r\nMessage-ID: <many@x>\r\n"
                     "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
                     "--b\r\nContent-Type: text/plain\r\n\r\nthe first text\r\n";
  // The empty parts use up the number of parts that are read, which pushes the PDF behind them
  // past the bound.
  for (int n = 0; n < kMaxMimeEntities; n++) many += "--b\r\n\r\n";
  many += "--b\r\nContent-Type: application/pdf; name=\"late.pdf\"\r\nContent-Disposition: attachment; filename=\"late.pdf\"\r\n"
          "\r\nlate attachment bytes\r\n--b--\r\n";
  std::string deep = "From: Ann <ann@outside.example>\r\nTo: alice@example.test\r\nSubject: Deep\r\nMIME-Version: 1.0\r\n"
                     "Content-Type: multipart/mixed; boundary=d0\r\n\r\n";
  // The header opens d0 and the loop opens d1 to d5, so the text sits inside six nested
  // multiparts. They have to be closed from the inside out: d5 with the text, then d4 down to d0.
  for (int level = 1; level < 6; level++) {
    deep += "--d" + std::to_string(level - 1) + "\r\nContent-Type: multipart/mixed; boundary=d" + std::to_string(level) + "\r\n\r\n";
  }
  deep += "--d5\r\nContent-Type: text/plain\r\n\r\nwords six levels down\r\n--d5--\r\n";
  for (int level = 4; level >= 0; level--) deep += "--d" + std::to_string(level) + "--\r\n";
  const uint32_t manyUid = File("alice", many);
  const uint32_t deepUid = File("alice", deep);
  const std::string id = LogIn("alice");
  Get(id);

  std::string page = Post(id, "acomp=wmel&act=se&prm=" + std::to_string(manyUid));
  const size_t note = page.find("lie past what this page reads");
  ASSERT_NE(note, std::string::npos) << page.substr(0, 3000);
  // Searched from the note onwards, so it is the note's own link and not another download link
  // further up.
  const size_t link = page.find("?type=direct", note);
  ASSERT_NE(link, std::string::npos);
  std::string whole = page.substr(link, page.find('"', link) - link);
  // The link is written for HTML; a browser would turn "&amp;" back into "&" before asking for it.
  for (size_t amp; (amp = whole.find("&amp;")) != std::string::npos;) whole.replace(amp, 5, "&");
  EXPECT_NE(Get(id, whole).find("late attachment bytes"), std::string::npos);
  page = Post(id, "acomp=wmev&act=eml&prm=fwd" + std::to_string(manyUid));
  // The box comes ticked, so the whole message goes along unless the user takes it off.
  const size_t tick = page.find("name=\"frmsendwhole\" CHECKED>");
  ASSERT_NE(tick, std::string::npos) << page.substr(0, 3000);
  EXPECT_NE(page.find("The whole message is attached", tick), std::string::npos);
  auto form = Form("send", "zed@outside.example", "Fw: Many");
  form.emplace_back("frmsendwhole", "on");
  PostForm(id, form);

  page = Post(id, "acomp=wmel&act=se&prm=" + std::to_string(deepUid));
  EXPECT_NE(page.find("words six levels down"), std::string::npos);
  // Depth and number are separate bounds: this mail has few parts, so there is nothing left over
  // to point out.
  EXPECT_EQ(page.find("lie past what this page reads"), std::string::npos) << "all its parts were read";
  page = Post(id, "acomp=wmev&act=eml&prm=fwd" + std::to_string(deepUid));
  EXPECT_NE(Field(page, "frmcont").find("words six levels down"), std::string::npos);
  EXPECT_EQ(page.find("frmsendwhole"), std::string::npos);
  form = Form("send", "zed@outside.example", "Fw: Deep");
  // The last entry of Form is the text. Field returns it with the page's escapes, which do not
  // touch the words looked for below.
  form.back().second = Field(page, "frmcont");
  PostForm(id, form);

  std::vector<std::unique_ptr<CEmail>> sent = Queued();
  ASSERT_EQ(sent.size(), 2u);
  std::string forwards;
  // Joined into one text, so the checks do not depend on which message comes first in the queue.
  for (auto& email : sent) forwards += Raw(*email);
  EXPECT_NE(forwards.find("Content-Type: message/rfc822"), std::string::npos);
  EXPECT_NE(forwards.find("late attachment bytes"), std::string::npos);
  EXPECT_NE(forwards.find("words six levels down"), std::string::npos);
}

TEST_F(WebMailComposeTest, RepliesGoToReplyToBeforeFrom) {
  // Ends without the blank line, so each message can add its own Reply-To before the body.
  const std::string head = "From: Poster <poster@outside.test>\r\nTo: alice@example.test, Bea <bea@outside.test>\r\n"
                           "Cc: cy@outside.test\r\nSubject: List post\r\n";
  const uint32_t listed = File("alice", head + "Reply-To: The List <list@outside.test>\r\n\r\nbody\r\n");
  // A Reply-To that names no address leaves the reply with From.
  const uint32_t empty = File("alice", head + "Reply-To: \r\n\r\nbody\r\n");
  const std::string id = LogIn("alice");
  Get(id);
  // Reply all lists Bea from To, then the author, then cy from Cc, and leaves out alice, who is
  // answering. Where Reply-To names the list, Poster is not addressed at all. The comma at the end
  // is part of the field as it is drawn.
  for (const ReplyCase& c :
       {ReplyCase{listed, "rply", "The List &lt;list@outside.test&gt;"},
        ReplyCase{listed, "rplyall", "Bea &lt;bea@outside.test&gt;, The List &lt;list@outside.test&gt;, cy@outside.test,"},
        ReplyCase{empty, "rply", "Poster &lt;poster@outside.test&gt;"},
        ReplyCase{empty, "rplyall", "Bea &lt;bea@outside.test&gt;, Poster &lt;poster@outside.test&gt;, cy@outside.test,"}}) {
    EXPECT_EQ(ReplyTo(id, c.prm, c.uid), c.to) << c.prm << " " << c.uid;
  }
}

// A quoted display name that looks like an address is a name: Reply and Reply all
// answer the address in the angle brackets (also of Reply-To, also when the name is the
// reader's own address), and the reply sent from the form reaches that address alone.
TEST_F(WebMailComposeTest, ADisplayNameThatLooksLikeAnAddressIsNoRecipient) {
  // The shared end of the three messages: the remaining headers, the blank line and the body.
  const std::string rest = "To: alice@example.test\r\nSubject: Names\r\n\r\nbody\r\n";
  const uint32_t named = File("alice", "From: \"bob@example.test\" <poster@outside.test>\r\n" + rest);
  const uint32_t listed =
      File("alice", "From: Poster <poster@outside.test>\r\nReply-To: \"carol@example.test\" <list@outside.test>\r\n" + rest);
  const uint32_t herself = File("alice", "From: \"alice@example.test\" <x@outside.test>\r\n" + rest);
  const std::string id = LogIn("alice");
  Get(id);
  // The names keep their quotes because "@" and "." are among the characters that need them. They
  // are not dropped as repetitions either, since they differ from the address they stand with.
  for (const ReplyCase& c : {ReplyCase{named, "rply", "&quot;bob@example.test&quot; &lt;poster@outside.test&gt;"},
                             ReplyCase{named, "rplyall", "&quot;bob@example.test&quot; &lt;poster@outside.test&gt;,"},
                             ReplyCase{listed, "rply", "&quot;carol@example.test&quot; &lt;list@outside.test&gt;"},
                             ReplyCase{herself, "rply", "&quot;alice@example.test&quot; &lt;x@outside.test&gt;"}}) {
    const std::string to = ReplyTo(id, c.prm, c.uid);
    EXPECT_EQ(to, c.to) << c.prm << " " << c.uid;
    // The field as the browser posts it back.
    CStr posted;
    // A browser posts the decoded text. Without this step the form would receive "&quot;" and
    // "&lt;" as literal characters.
    DecodeEntitiesToUtf8(posted, to.data(), static_cast<int32_t>(to.size()));
    PostForm(id, Form("send", posted.GetTextOrEmpty(), "Re: Names"));
  }
  std::vector<std::unique_ptr<CEmail>> sent = Queued();
  ASSERT_EQ(sent.size(), 4u);
  std::vector<std::string> reached;
  for (auto& email : sent) {
    std::string recipients;
    // Recipients of one message are joined by a blank, so an unwanted second one would show in the
    // comparison.
    for (int32_t n = 0; n < email->GetRecipientCount(); n++) recipients += std::string(n > 0 ? " " : "") + email->GetRecipient(n);
    reached.push_back(recipients);
  }
  // Sorted to be independent of the queue's order. The poster appears twice, once for the reply
  // and once for the reply to all.
  std::sort(reached.begin(), reached.end());
  EXPECT_EQ(reached, (std::vector<std::string>{"list@outside.test", "poster@outside.test", "poster@outside.test",
                                               "x@outside.test"}));
}

// Follows the Drafts folder through two ways of working: saving and sending within one session,
// and picking up a stored draft from another.
TEST_F(WebMailComposeTest, DraftsReplaceEachOtherAndGoWhenSent) {
  const std::string id = LogIn("alice");
  Get(id);
  CMailFolder* drafts = Mailbox("alice")->GetDraftsFolder();
  Post(id, "acomp=wmev&act=eml&prm=new");
  PostForm(id, Form("save", "bob@example.test", "Draft one"));
  EXPECT_EQ(drafts->GetCount(), 1);
  EXPECT_EQ(View(id)->GetMode(), kViewModeEdit);
  std::string page = PostForm(id, Form("save", "bob@example.test", "Draft two"));
  EXPECT_EQ(drafts->GetCount(), 1) << "the second save replaces the first";
  EXPECT_EQ(Field(page, "frmsubj"), "Draft two");
  EXPECT_EQ(Field(page, "frmcont"), "Typed text.");
  PostForm(id, Form("send", "bob@example.test", "Draft two"));
  EXPECT_EQ(drafts->GetCount(), 0);
  // The two saves handed nothing to the processor; this one message comes from the send.
  EXPECT_EQ(Queued().size(), 1u);

  // A draft opened from Drafts is edited, and sending it removes it.
  Post(id, "acomp=wmev&act=eml&prm=new");
  PostForm(id, Form("save", "bob@example.test", "Later"));
  ASSERT_EQ(drafts->GetCount(), 1);
  const uint32_t uid = drafts->GetUID(1);
  // A second login of the same user has no open form, so what it shows must come from the stored
  // draft.
  const std::string other = LogIn("alice");
  Get(other);
  Post(other, "acomp=wmfl&act=sf&prm=" + FolderValue(kWebMailDraftsName));
  page = Post(other, "acomp=wmel&act=se&prm=" + std::to_string(uid));
  // Choosing a message in Drafts opens the form and not the plain view.
  EXPECT_EQ(View(other)->GetMode(), kViewModeEdit);
  EXPECT_EQ(Field(page, "frmsubj"), "Later");
  EXPECT_EQ(Field(page, "frmto"), "bob@example.test");
  PostForm(other, Form("send", "bob@example.test", "Later"));
  EXPECT_EQ(drafts->GetCount(), 0);
  EXPECT_EQ(Queued().size(), 2u);
}

// The first round leaves the settings empty and so shows the defaults: a copy is kept and no
// contact is added. The second round reverses both.
TEST_F(WebMailComposeTest, TheUsersSettingsDecideTheSignatureTheCopyAndTheAddressBook) {
  const std::string id = LogIn("alice");
  Get(id);
  CUserAccount* user = server.FindSession(id.c_str(), false)->GetUser();
  Mailbox("alice")->SetContactName("Known", "known@outside.example");
  const struct {
    const char* sentItems;
    const char* autoAdd;
    int32_t copies;
    bool added;
  } cases[] = {{"", "", 1, false}, {"off", "on", 0, true}};
  int32_t sends = 0;
  for (const auto& c : cases) {
    user->SetField("emlsentitems", c.sentItems);
    user->SetField("emlautoaddbook", c.autoAdd);
    // In the stored form the signature is in quotes and its line break is a backslash and an "n";
    // the form must show a real line break.
    user->SetField("emlsignature", "\"-- \\nAlice\"");
    const std::string page = Post(id, "acomp=wmev&act=eml&prm=new");
    EXPECT_NE(Field(page, "frmcont").find("-- \nAlice"), std::string::npos) << Field(page, "frmcont");
    EXPECT_NE(page.find("\"known@outside.example\""), std::string::npos) << "the address book completes";
    // Each round writes to a new address, so a contact found at the end can only stem from that
    // round.
    const std::string to = "New <new" + std::to_string(sends) + "@outside.example>";
    // Sent Items keeps the copy of the first round, so the difference is what counts.
    const int32_t before = Mailbox("alice")->GetSentFolder()->GetCount();
    PostForm(id, Form("send", to, "s"));
    sends++;
    EXPECT_EQ(Mailbox("alice")->GetSentFolder()->GetCount() - before, c.copies) << c.sentItems;
    // sends has already been raised, hence the - 1 to get this round's address.
    const bool added = Mailbox("alice")->FindContact(("new" + std::to_string(sends - 1) + "@outside.example").c_str()) != nullptr;
    EXPECT_EQ(added, c.added) << c.autoAdd;
  }
  EXPECT_EQ(Queued().size(), 2u);
}

// Bob tries the number of Alice's message directly, then again after asking for her folder by its
// path. The pages are gathered in one text, so a single search covers the four answers.
TEST_F(WebMailComposeTest, AnotherUsersMessageIsNeitherAnsweredNorForwarded) {
  const uint32_t secret = File("alice", "From: ann@outside.example\r\nSubject: Secret plan\r\nMessage-ID: <s@x>\r\n\r\nsecret body\r\n");
  const std::string bob = LogIn("bob");
  Get(bob);
  std::string page = Post(bob, "acomp=wmev&act=eml&prm=rply" + std::to_string(secret));
  page += Post(bob, "acomp=wmev&act=eml&prm=fwd" + std::to_string(secret));
  page += Post(bob, "acomp=wmfl&act=sf&prm=" + FolderValue("Other Users/alice/INBOX"));
  page += Post(bob, "acomp=wmev&act=eml&prm=fwd" + std::to_string(secret));
  EXPECT_EQ(page.find("Secret"), std::string::npos);
  EXPECT_EQ(page.find("secret body"), std::string::npos);
  auto form = Form("send", "bob@example.test", "x");
  // Entry 3 has to change from Alice's address, which Bob is not allowed to send from.
  form[3].second = "bob@example.test";
  PostForm(bob, form);
  // Checks what the send may have carried along; the loop does not demand that a message was
  // queued.
  for (auto& email : Queued()) EXPECT_EQ(Raw(*email).find("secret"), std::string::npos);
}

// Runs without the fixture: these functions take text and give text, so no server or session is
// needed. The tables hold input and expected output side by side.
TEST(WebMailComposeFields, PostedValuesBecomeSafeHeaderPieces) {
  const struct {
    // The four functions share this signature, which lets one loop run them.
    void (*clean)(const char*, CStr&);
    const char* in;
    const char* out;
  } cases[] = {
      {HeaderLineValue, "Hi\r\nBcc: x@y\r\n", "Hi Bcc: x@y"},
      {HeaderLineValue, " a\tb\x01\x7F ", "a\tb"},
      {AddressLineValue, "a@x\r\n\r\nB <b@x>\n c@x \r\n", "a@x, B <b@x>, c@x"},
      {AddressLineValue, "", ""},
      {UploadFileName, "C:\\Users\\a\\r\"e\r\nport.pdf", "report.pdf"},
      {UploadFileName, "dir/../..", ".."},
      {UploadFileName, "\"\\", "attachment"},
      {UploadContentType, "image/png", "image/png"},
      {UploadContentType, "text/plain\r\nX: y", "application/octet-stream"},
      {UploadContentType, "text/plain; charset=x", "application/octet-stream"},
      {UploadContentType, "nonsense", "application/octet-stream"},
  };
  for (const auto& c : cases) {
    // The old content must be replaced and not added to; the case with an empty result would
    // otherwise still read "stale".
    CStr out("stale");
    c.clean(c.in, out);
    // Line breaks become a blank in a header line and ", " between addresses, with empty lines
    // skipped. A file name keeps what follows the last slash or backslash, loses quotes and
    // breaks, and falls back to "attachment" if nothing is left. A content type passes as a bare
    // type and subtype; with parameters or breaks it becomes application/octet-stream.
    EXPECT_STREQ(out.GetTextOrEmpty(), c.out) << c.in;
  }
  const struct {
    const char* text;
    const char* charset;
    const char* out;
  } words[] = {
      {"plain", "UTF-8", "plain"},
      {"caf\xC3\xA9", "UTF-8", "=?UTF-8?B?Y2Fmw6k=?="},
      // UTF-8 text goes in the page's charset where that holds it, else in UTF-8.
      {"caf\xC3\xA9", "ISO-8859-1", "=?ISO-8859-1?B?Y2Fm6Q==?="},
      {"\xE2\x82\xAC", "ISO-8859-1", "=?UTF-8?B?4oKs?="},
      {"\xE2\x82\xAC", "windows-1252", "=?windows-1252?B?gA==?="},
  };
  for (const auto& w : words) {
    CStr out;
    // Appends, unlike the functions above, so out starts empty for each case.
    AppendHeaderText(w.text, w.charset, out);
    EXPECT_STREQ(out.GetTextOrEmpty(), w.out);
  }
  // A long UTF-8 text is cut into words between characters.
  CStr out;
  // 40 letters and two characters of three bytes make 46 bytes, or 64 in base64. With the 12
  // characters around them that is 76, one more than the 75 RFC 2047 allows an encoded word.
  AppendHeaderText(std::string(40, 'a').append("\xE2\x82\xAC\xE2\x82\xAC").c_str(), "UTF-8", out);
  // The words are separated by a line break and a blank, which is how a header continues on the
  // next line.
  EXPECT_NE(std::string(out.GetTextOrEmpty()).find("?=\r\n =?UTF-8?B?"), std::string::npos) << out.GetTextOrEmpty();
  const struct {
    const char* text;
    int32_t rows;
    const char* cssClass;
    const char* out;
  } fields[] = {
      {"a \"b\" <c>", 1, nullptr, "<input type=\"text\"  name=\"f\" value=\"a &quot;b&quot; &lt;c&gt;\" tabindex=\"7\" >"},
      {"x", 1, "wick", "<input type=\"text\"  name=\"f\" value=\"x\" tabindex=\"7\"  class=\"wickEnabled\" >"},
      {"a  \t b\r\nc </textarea>", 3, nullptr, "<textarea name=\"f\" rows=\"3\" tabindex=\"7\">a b\r\nc &lt;/textarea&gt;</textarea>"},
  };
  for (const auto& f : fields) {
    CStr html;
    // One row gives an input and more give a text area. The class "wick" is written as
    // "wickEnabled", and null writes none. Runs of blanks and tabs shrink to one blank while line
    // breaks stay, and a "</textarea>" in the text is escaped so it cannot close the field.
    WriteFormField(f.text, html, "f", f.rows, 7, f.cssClass);
    EXPECT_STREQ(html.GetTextOrEmpty(), f.out);
  }
}

}  // namespace
