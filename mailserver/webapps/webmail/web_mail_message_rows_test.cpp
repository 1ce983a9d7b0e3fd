// The rows of the message list: the limited texts (19 and 20 characters, entities
// counted as one, the dropped characters), the escapes, the snippet rules, every tag of
// a row template, the built-in row with and without a message number, the dates in the
// server's time zone, and message texts built to run script written as text only.
#include <gtest/gtest.h>

#include <string>

#include "mailserver/webapps/webmail/web_mail_message_list.h"
#include "shared/base/lists/sz_list.h"
#include "shared/platform/testing/scoped_time_zone.h"
#include "shared/stores/folders/mail_folder.h"

namespace {

std::string Limited(const char* text, int32_t max, const char* suffix, const char* drop) {
  CStr out;
  CWebMailMessageList::WriteLimitedText(text, max, out, suffix != nullptr ? static_cast<int32_t>(strlen(suffix)) : 0,
                                        suffix, drop);
  return out.GetTextOrEmpty();
}

TEST(WebMailRowTextTest, LimitedTextCountsEntitiesAsOneAndDropsItsSet) {
  struct Case {
    const char* text;
    int32_t max;
    const char* suffix;
    const char* drop;
    const char* written;
  };
  const Case cases[] = {
      {"abcdef", 3, "...", nullptr, "abc..."},
      {"abc", 3, "...", nullptr, "abc..."},  // the suffix goes behind in every case
      {"abcdef", -1, nullptr, nullptr, "abcdef"},
      {"a&amp;bcdef", 3, nullptr, nullptr, "a&amp;b"},
      {"&lt;&#60;&#x3C;zz", 3, nullptr, nullptr, "&lt;&#60;&#x3C;"},
      {"AT&T Wireless", 4, nullptr, nullptr, "AT&T"},  // no ";": a plain "&"
      {"o'k, fine\r\nnext", -1, nullptr, "',\r\n", "ok finenext"},
      {"x<script>y</SCRIPT>z", -1, nullptr, nullptr, "x>y>z"},
      {"''''abc", 2, nullptr, "'", "ab"},  // dropped characters are not counted
  };
  for (const Case& c : cases) EXPECT_EQ(Limited(c.text, c.max, c.suffix, c.drop), c.written) << c.text;
}

TEST(WebMailRowTextTest, EscapesAndTextContentTypes) {
  const std::pair<const char*, const char*> plain[] = {
      {"a & b", "a &amp; b"},
      {"<i>'x'\"", "&lt;i&gt;&apos;x&apos;&quot;"},
      {"tab\there\r\nline", "tab here  line"},
  };
  for (const auto& [text, escaped] : plain) {
    CStr value(text);
    EscapeHtmlText(value, false);
    EXPECT_STREQ(value.GetTextOrEmpty(), escaped) << text;
  }
  CStr spaced("a b\tc");
  EscapeHtmlText(spaced, true);
  EXPECT_STREQ(spaced.GetTextOrEmpty(), "a&nbsp;b&nbsp;c");

  const char* type = " \ttext/plain";
  EXPECT_TRUE(IsTextContentType(type));
  EXPECT_STREQ(type, "text/plain");
  const char* upper = "Text/plain";
  EXPECT_FALSE(IsTextContentType(upper));
  const char* other = "multipart/mixed";
  EXPECT_FALSE(IsTextContentType(other));
}

std::string Snippet(const std::string& message, const char* subject, const char* pageCharset = "utf-8") {
  CHeaderLines headers;
  const size_t end = message.find("\r\n\r\n");
  headers.SetText(message.substr(0, end == std::string::npos ? message.size() : end + 2).c_str(), true);
  CStr text(static_cast<int32_t>(message.size()), message.data());
  CStr out;
  CWebMailMessageList::ExtractSnippet(headers, text, subject, out, pageCharset);
  return out.GetTextOrEmpty();
}

TEST(WebMailSnippetTest, TheSnippetRules) {
  const std::string multipart =
      "From: a@x\r\nSubject: s\r\nContent-Type: multipart/alternative; boundary=\"b\"\r\n\r\n"
      "--b\r\nContent-Type: image/png\r\n\r\nPNGDATA\r\n\r\n--b\r\n"
      "Content-Transfer-Encoding: quoted-printable\r\nContent-Type: text/html;\r\n\tcharset=\"iso-8859-1\"\r\n\r\n"
      "<p>Caf=E9 <b>menu</b> today</p>\r\n\r\n--b--\r\n";
  struct Case {
    std::string message;
    const char* subject;
    const char* snippet;
  };
  const Case cases[] = {
      // Three words lose the last one; the subject at the start goes.
      {"Subject: x\r\nContent-Type: text/plain\r\n\r\n\r\n  one two three", "x", "one two"},
      {"Subject: Hello\r\n\r\nhello world and more", "Hello", "world and"},
      // A message without a Content-Type is plain text.
      {"Subject: s\r\n\r\nplain body text", "s", "plain body"},
      {"Subject: s\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\n\r\n"
       "c2VjcmV0IHdvcmRzIGhlcmU=\r\n",
       "note", "secret words"},
      {"Subject: s\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: Quoted-Printable\r\n\r\n"
       "soft=\r\nbreak and =3D=3D=3D runs ~~~ here\r\n",
       "note", "softbreak and - runs -"},
      // The HTML part of a multipart message, decoded, converted and made text.
      {multipart, "s", "Café menu"},
      // A quoted earlier message is cut off.
      {"Subject: s\r\n\r\nmy answer is yes\r\n\r\n-----Original Message-----\r\nFrom: b\r\nold text here", "s",
       "my answer is"},
      // Markup in a plain text is escaped.
      {"Subject: s\r\n\r\n<script>alert('x')</script> and so on", "s", "&lt;script&gt;alert(&apos;x&apos;)&lt;/script&gt; and so"},
      // No text part, or a text part without a blank line: no snippet.
      {"Subject: s\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: image/gif\r\n\r\nGIF\r\n--b--",
       "s", ""},
      {"Subject: s\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain", "s", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Snippet(c.message, c.subject), c.snippet) << c.message;

  // At most 100 characters before the last blank goes; no snippet under a long subject.
  std::string words;
  for (int i = 0; i < 30; i++) words += "word" + std::to_string(i) + " ";
  const std::string longBody = Snippet("Subject: s\r\n\r\n" + words, "s");
  EXPECT_LE(longBody.size(), 100u);
  EXPECT_EQ(longBody, words.substr(0, words.rfind(' ', 99)));
  const std::string subject119(119, 's');
  EXPECT_NE(Snippet("Subject: x\r\n\r\nsome words here", subject119.c_str()), "");
  const std::string subject120(120, 's');
  EXPECT_EQ(Snippet("Subject: x\r\n\r\nsome words here", subject120.c_str()), "");
}

// A row with every value set; the tests change what they look at.
ListRow SampleRow() {
  ListRow row;
  row.uid = 42;
  row.number = 7;
  row.folderIndex = -1;
  row.subject.AssignCString("Re:&nbsp;plans");
  row.snippet.AssignCString("see you");
  row.date = 1767261600;  // 2026-01-01 10:00 UTC
  row.size = 2048;
  row.flags = kFlagAnswered | kFlagFlagged;
  row.attributes = kInfoAttachment | kInfoHighImportance | kInfoPrivate;
  row.senderDisplay.AssignCString("Ann&nbsp;Smith");
  row.senderAddress.AssignCString("ann@example.org");
  row.recipient.AssignCString("Bob Jones <bob@example.org>, carl@example.org");
  row.attachmentName.AssignCString("plan.pdf");
  row.attachmentType.AssignCString("pdf");
  return row;
}

std::string Row(const ListRow& row, const char* parts) {
  CWebMailMessageList list("wmel", nullptr);
  CStr text(parts);
  std::unique_ptr<CSZList> rowTemplate = text.Tokenize("|", 8, nullptr, false, false, true);
  CStr out;
  list.WriteMessageRow(rowTemplate.get(), 3, row, out);
  return out.GetTextOrEmpty();
}

TEST(WebMailRowTest, EveryTagOfARowTemplate) {
  ScopedTimeZone utc("UTC");
  ListRow row = SampleRow();
  struct Case {
    const char* parts;
    const char* written;
  };
  const Case cases[] = {
      {"QZV_NUM|,|QZV_SEQ|,|QZV_UID|,|QZV_FLDR", "3,7,42,-1"},
      {"[|QZV_PRISTART|<|QZV_PRI|/|QZV_PRITITLE|>|QZV_PRIEND|]", "[<high/High>]"},
      {"[|QZV_SENSSTART|<|QZV_SENS|/|QZV_SENSTITLE|>|QZV_SENSEND|]", "[<private/Private>]"},
      {"[|QZV_ATTCHSTART|<|QZV_ATTCH|:|QZV_ATTCHNAME|:|QZV_ATTCHTYPE|>|QZV_ATTCHEND|]", "[<attach:plan.pdf:pdf>]"},
      {"QZV_STATE|/|QZV_ACTIONNAME|/|QZV_ACTION|/|QZV_MOD", "unransflg/Unflag/unflg/new"},
      {"QZV_FROM|/|QZV_FROMADDR|/|QZV_SUBJ|/|QZV_CONT", "Ann&nbsp;Smith/ann@example.org/Re:&nbsp;plans/see you"},
      {"QZV_DATE|/|QZV_SIZE", "01/01/2026&nbsp;10:00/2KB"},
      {"QZV_TO", "Bob Jones &lt;bob@ex..."},
      {"QZV_NOSUCH|x", "<!-- ? -->x"},
  };
  for (const Case& c : cases) EXPECT_EQ(Row(row, c.parts), c.written) << c.parts;

  // A message of another folder carries its folder index; sections without their bits
  // are left out; the state words follow the flags.
  row.folderIndex = 3;
  row.attributes = 0;
  row.flags = kFlagSeen | kFlagDeleted | kFlagForwarded;
  row.recipient.AssignCString("Al");
  row.size = 0;
  EXPECT_EQ(Row(row, "QZV_SEQ|,|QZV_UID|[|QZV_PRISTART|x|QZV_PRIEND|QZV_SENSSTART|y|QZV_SENSEND|QZV_ATTCHSTART|z|QZV_ATTCHEND|]"
                     "|QZV_ATTCH|/|QZV_STATE|/|QZV_ACTION|/|QZV_MOD|/|QZV_TO|/|QZV_SIZE"),
            "7:3,42:3[]spcr/delfwd/undel/del/Al.../");
  row.flags = kFlagSeen | kFlagForwarded;
  EXPECT_EQ(Row(row, "QZV_MOD|/|QZV_ACTIONNAME"), "fwd/Flag");

  // A sender of 19 characters is whole; one of 20 is cut to 17 and "..."; an entity is
  // one character.
  row.senderDisplay.AssignCString("abcdefghijklmnopqrs");
  EXPECT_EQ(Row(row, "QZV_FROM"), "abcdefghijklmnopqrs");
  row.senderDisplay.AssignCString("abcdefghijklmnopqrst");
  EXPECT_EQ(Row(row, "QZV_FROM"), "abcdefghijklmnopq...");
  row.senderDisplay.AssignCString("Ann&nbsp;&amp;&nbsp;Bob&nbsp;Smithson");
  EXPECT_EQ(Row(row, "QZV_FROM"), "Ann&nbsp;&amp;&nbsp;Bob&nbsp;Smithson");
  row.senderDisplay.AssignCString("Ann&nbsp;&amp;&nbsp;Bob&nbsp;Smithsonian");
  EXPECT_EQ(Row(row, "QZV_FROM"), "Ann&nbsp;&amp;&nbsp;Bob&nbsp;Smithso...");

  // Month first where the server's zone lies in the Americas.
  ScopedTimeZone newYork("America/New_York");
  EXPECT_EQ(Row(SampleRow(), "QZV_DATE"), "01/01/2026&nbsp;05:00");
}

TEST(WebMailRowTest, BuiltInRowsWithAndWithoutAMessageNumber) {
  ScopedTimeZone utc("UTC");
  ListRow row = SampleRow();
  row.folderIndex = 2;
  const std::string listed = Row(row, "");
  CStr expected;
  for (const char* piece : {
           "<div  class=\"elr\" id=\"row3\" onmouseout=\"rof(3);\" onmouseover=\"ron(3);\">\r\n",
           "<div class=\"elc\"><input class=\"elcb\" type=\"checkbox\" name=\"chk42:2\" value=\"42:2\" onclick=\"sr(3);\" "
           "id=\"chk3\"></div>\r\n",
           "<div class=\"elp\"><img title=\"High\" alt=\"High\" src=\"img/high.gif\"></div>",
           "<div class=\"els\"><img alt=\"Private\" title=\"Private\" src=\"img/private.gif\"></div>\r\n",
           "<div class=\"ela\"><img alt=\"Attachment\" src=\"img/attach.gif\"></div>\r\n",
           "<div class=\"eli\"><a href=\"#\" onclick=\"wmel('eml','unflg42:2')\" tabindex=\"0\" title=\"Unflag email\">"
           "<img align=middle alt=\"Unflag email\" border=\"0\" src=\"img/emlunransflg.gif\"></a>\r\n</div>\r\n",
           "<div class=\"elf emlnew\">\r\n<a href=\"#\" onclick=\"wmel('se','42:2')\" title=\"ann@example.org\">"
           "Ann&nbsp;Smith</a>\r\n</div>\r\n",
           "<div class=\"elrpl emlnew\">\r\n",
           "wmel('eml','rply42:2')",
           "wmel('eml','fwd42:2')",
           "<div class=\"elsu emlnew\">\r\n<a href=\"#\" onclick=\"wmel('se','42:2')\">Re:&nbsp;plans</a>\r\n</div>\r\n",
           "<div class=\"eld emlnew\">\r\n01/01/2026&nbsp;10:00</div>\r\n",
           "<div class=\"elsz emlnew\">\r\n2KB</div>\r\n",
           "<div class=\"elt emlnew\">\r\nBob Jones &lt;bob@examp...</div>\r\n</div>\r\n",
       }) {
    EXPECT_NE(listed.find(piece), std::string::npos) << piece << "\n" << listed;
  }
  // A short recipient is whole in its cell.
  row.recipient.AssignCString("Al <al@x.org>");
  EXPECT_NE(Row(row, "").find("\r\nAl &lt;al@x.org&gt;</div>"), std::string::npos);

  // Without a message number: no checkbox, no id, a spacer; the state class of a read,
  // deleted message is "emldel", of a read, forwarded one "emlfwd".
  row.number = 0;
  row.flags = kFlagSeen | kFlagDeleted;
  const std::string spacer = Row(row, "");
  EXPECT_EQ(spacer.rfind("<div >\r\n<div class=\"elc\"></div>", 0), 0u) << spacer;
  EXPECT_EQ(spacer.find("checkbox"), std::string::npos);
  EXPECT_NE(spacer.find("<img alt=\"Spacer\" SRC=\"img/spcr.gif\" HEIGHT=20>"), std::string::npos);
  EXPECT_NE(spacer.find("<div class=\"elsu emldel\">"), std::string::npos);
  row.flags = kFlagSeen | kFlagForwarded;
  EXPECT_NE(Row(row, "").find("<div class=\"elsu emlfwd\">"), std::string::npos);
  // No sender: no sender link, no reply or forward button.
  row.senderDisplay.Empty();
  const std::string anonymous = Row(row, "");
  EXPECT_EQ(anonymous.find("rply"), std::string::npos);
  EXPECT_NE(anonymous.find("<div class=\"elf emlfwd\">\r\n</div>"), std::string::npos);
}

// Display names, addresses, recipients and attachment names and types holding markup,
// quotes and entities: whatever the row writes of them is text.
TEST(WebMailRowTest, MessageTextsNeverBecomeMarkup) {
  ListRow row = SampleRow();
  row.senderDisplay.AssignCString("x\"&nbsp;onmouseover=\"alert(1)");
  row.senderAddress.AssignCString("a\"><img src=x onerror=alert(2)>@x");
  row.recipient.AssignCString("\"><svg onload=alert(3)>");
  row.attachmentName.AssignCString("\"><script>alert(4)</script>.pdf");
  row.attachmentType.AssignCString("pdf' onerror='alert(5)");
  const char* parts =
      "<a title='|QZV_FROMADDR|' data-t='|QZV_ATTCHTYPE|' data-n='|QZV_ATTCHNAME|'>|QZV_FROM|</a><i title=\"|QZV_TO|\">";
  for (const std::string& written : {Row(row, parts), Row(row, "")}) {
    for (const char* raw : {"<img src=x", "<svg", "<script", "\"alert", "='alert", "onmouseover=\"alert", "onerror='"}) {
      EXPECT_EQ(written.find(raw), std::string::npos) << raw << "\n" << written;
    }
  }
  const std::string templated = Row(row, parts);
  EXPECT_NE(templated.find("title='a&quot;&gt;&lt;img src=x onerror=alert(2)&gt;@x'"), std::string::npos) << templated;
  EXPECT_NE(templated.find("data-t='pdf&#39; onerror=&#39;alert(5)'"), std::string::npos) << templated;
  EXPECT_NE(templated.find(">x&quot;&nbsp;onmouseover=&quot;a...</a>"), std::string::npos) << templated;
}

}  // namespace
