// Everyday legitimate mail of shapes that a spam test could take for spam: recipients who
// share a first letter, a number or a role, emoji and symbol subjects, a raw ISO-2022-JP
// subject, one-character subjects, a photo or a scan without subject or text, a plain
// review with a patch attached, code identifiers and Polish names, group mail to firms,
// schools, families and committees, code in HTML, links whose text holds "http" or shows
// a site with "www.", click-tracked shop notices, a store's notices through the click
// counters of the common mailing services, emoticons and rules in subjects, a
// licence key (joined by hyphens or blanks, in lower case, keys one per line), English text
// and an HTML-only reply from a phone and a password reset in base64, and text in many
// scripts sent in base64 (as mail programs send non-Latin text). None of them is spam;
// those marked `mayMark` carry no sign of anything either and may be marked at most.
//
// Interface: EverydayMails(to) -> {kind, text, mayMark, base64, fromShop} for every shape;
// each message has a Message-ID of its own ("<everyday-N@remote.test>") and comes from
// ann@remote.test (the shop notices from the shop, which signs them with DKIM: a notice's
// click-tracked links show the shop's site, and only its signature tells it from a
// phisher's).
#pragma once

#include <unicode/unistr.h>

#include <string>
#include <vector>

#include "mailserver/spam/testing/script_subjects.h"

namespace spam_testing {

struct EverydayMail {
  std::string kind;
  std::string text;
  bool mayMark = false;  // nothing in it says what it is: marking it is as far as a test may go
  bool base64 = false;   // its text is base64: it must not be marked for that
  bool fromShop = false;  // the shop's notice, which the shop signs (DKIM, d=shop-example.de)
};

// A JPEG that names its size (a phone photo's first bytes) and a one-page PDF.
inline std::string EverydayJpeg() {
  const unsigned char bytes[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J',  'F',  'I',  'F',  0x00, 0x01, 0x01,
                                 0x00, 0x00, 0x48, 0x00, 0x48, 0x00, 0x00, 0xFF, 0xC0, 0x00, 0x11, 0x08, 0x0C,
                                 0x00, 0x10, 0x00, 0x03, 0x01, 0x22, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01,
                                 0xFF, 0xD9};
  return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

inline std::string EverydayPdf() {
  return "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
         "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 595 842]>>endobj\ntrailer<</Root 1 0 R>>\n%%EOF\n";
}

inline std::string EverydayUtf8Word(const char* text) { return EncodedWord(text, "utf-8", 'B'); }

inline std::vector<EverydayMail> EverydayMails(const std::string& to) {
  std::vector<EverydayMail> mails;
  const auto addFrom = [&](const std::string& from, const std::string& kind, const std::string& headers,
                           const std::string& body, bool mayMark = false, bool base64 = false) {
    const std::string id = "<everyday-" + std::to_string(mails.size()) + "@remote.test>";
    mails.push_back({kind,
                     "From: " + from + "\r\n" + headers + "Date: Tue, 12 Mar 2024 09:30:00 +0100\r\nMessage-ID: " +
                         id + "\r\nMIME-Version: 1.0\r\n" + body,
                     mayMark, base64});
  };
  const auto add = [&](const std::string& kind, const std::string& headers, const std::string& body,
                       bool mayMark = false, bool base64 = false) {
    addFrom("Ann <ann@remote.test>", kind, headers, body, mayMark, base64);
  };
  const std::string plain = "Content-Type: text/plain; charset=utf-8\r\n\r\n";
  const std::string toLine = "To: " + to + "\r\n";

  add("five colleagues",
      "To: mark@remote.test, maria@remote.test, mike@remote.test, monika@remote.test, martin@remote.test\r\n"
      "Subject: Team lunch Friday\r\n",
      plain + "Shall we meet at noon at the usual place?\r\n");
  add("six student numbers",
      "To: s1234567@student.example.nl, s1234568@student.example.nl, s1234571@student.example.nl, "
      "s1235012@student.example.nl, s1240877@student.example.nl, s1301234@student.example.nl\r\n"
      "Subject: Exam results week 12\r\n",
      plain + "The marks of the resit are online now.\r\n");
  add("five firms' info addresses",
      "To: info@firm-1.example.de, info@firm-2.example.de, info@firm-3.example.de, info@firm-4.example.de, "
      "info@firm-5.example.de\r\nSubject: Anfrage Angebot Lagerhalle\r\n",
      plain + "Wir bitten um ein Angebot bis Ende des Monats.\r\n");

  // Emoji subjects: ZWJ sequences, skin tones, a tag flag, emoji after a word, stars.
  const char* emoji[] = {
      "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466",
      "\U0001F9D1\U0001F3FB\u200D\U0001F91D\u200D\U0001F9D1\U0001F3FF",
      "\U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F",
      "Party \U0001F389\U0001F38A\U0001F973\U0001F37E\U0001F942\U0001F382\U0001F388",
      "\u2605\u2606\u2605\u2606\u2605\u2606\u2605",
  };
  for (const char* subject : emoji) {
    add(std::string("emoji subject ") + subject, toLine + "Subject: " + EverydayUtf8Word(subject) + "\r\n",
        plain + "See you there!\r\n");
  }
  // "Re: okaerinasai" (welcome back): its hiragana are ESC "$B" "$*$+$($j$J$5$$" ESC "(B".
  const std::string japanese =
      ScriptSubjectBytes(icu::UnicodeString::fromUTF8("Re: \u304a\u304b\u3048\u308a\u306a\u3055\u3044"),
                         "iso-2022-jp");
  add("raw ISO-2022-JP subject", toLine + "Subject: " + japanese + "\r\n",
      "Content-Type: text/plain; charset=iso-2022-jp\r\n\r\n" + japanese + "\r\n");

  for (const char* subject : {".", "?", ":-)", "...", "=?utf-8?B?Li4u?="}) {
    add(std::string("subject ") + subject, toLine + "Subject: " + subject + "\r\n",
        plain + "Thanks for yesterday, it was lovely.\r\n", true);
  }
  const std::string mixed = "Content-Type: multipart/mixed; boundary=\"e1\"\r\n\r\n";
  add("photo without subject or text", toLine,
      mixed + "--e1\r\nContent-Type: image/jpeg; name=\"IMG_0412.jpg\"\r\nContent-Transfer-Encoding: base64\r\n"
              "Content-Disposition: attachment; filename=\"IMG_0412.jpg\"\r\n\r\n" +
          Base64Of(EverydayJpeg()) + "\r\n--e1--\r\n",
      true);
  add("scan without subject or text", toLine,
      mixed + "--e1\r\nContent-Type: application/pdf; name=\"scan0001.pdf\"\r\nContent-Transfer-Encoding: base64\r\n"
              "Content-Disposition: attachment; filename=\"scan0001.pdf\"\r\n\r\n" +
          Base64Of(EverydayPdf()) + "\r\n--e1--\r\n",
      true);
  add("plain review with a patch", toLine + "Subject: Re: [PATCH] popup blocker\r\n",
      mixed + "--e1\r\n" + plain +
          "The new check is right: window.open(url) runs outside a click handler there.\r\n"
          "--e1\r\nContent-Type: text/x-patch; name=\"popup.patch\"\r\n"
          "Content-Disposition: attachment; filename=\"popup.patch\"\r\n\r\n"
          "--- a/popup.js\r\n+++ b/popup.js\r\n@@ -1 +1 @@\r\n-window.open(url);\r\n+button.onclick = () => "
          "window.open(url);\r\n--e1--\r\n");
  add("code review", toLine + "Subject: Re: review of the string handling\r\n",
      plain + "The patch uses strncpy, snprintf, strncat now.\r\nLooks good to me.\r\n");
  add("Polish names", toLine + "Subject: Wyjazd integracyjny\r\n",
      plain + "Greetings from Krzysztof Szczyrk Szczytno and the whole team.\r\n");

  // Group mail: one role at several firms, schools and practices, a family's surname and
  // a committee's first names at several providers, numbered kindergartens.
  const char* groups[][2] = {
      {"hotels of one valley",
       "info@hotel-alpenblick.at, info@hotel-bergkristall.at, info@hotel-edelweiss.at, "
       "info@hotel-gletscherblick.at, info@hotel-sonnenhof.at"},
      {"a firm in five countries", "info@widgets.de, info@widgets.at, info@widgets.ch, info@widgets.fr, info@widgets.it"},
      {"a family", "nowak.anna@wp.pl, nowak.jan@onet.pl, nowak.piotr@gmail.com, nowak.ewa@interia.pl, "
                   "nowak.tomasz@o2.pl"},
      {"five schools", "sekretariat@sp1-krakow.edu.pl, sekretariat@sp2-krakow.edu.pl, sekretariat@sp3-krakow.edu.pl, "
                       "sekretariat@sp12-krakow.edu.pl, sekretariat@sp15-krakow.edu.pl"},
      {"five suppliers", "sales@schrauben-mueller.de, sales@schrauben-huber.at, sales@schraubenwelt.de, "
                         "sales@schraubenking.com, sales@schraubfix.de"},
      {"five kindergartens", "przedszkole5@wp.pl, przedszkole12@onet.pl, przedszkole17@interia.pl, "
                             "przedszkole21@o2.pl, przedszkole33@gmail.com"},
      {"five practices", "praxis@dr-huber.at, praxis@dr-moser.at, praxis@dr-wagner.at, praxis@dr-gruber.at, "
                         "praxis@dr-bauer.at"},
      {"a committee", "christoph@web.de, christine@gmx.at, christian@outlook.com, christa@aon.at, chris@gmail.com"},
  };
  for (const auto& [kind, to] : groups) {
    add(kind, std::string("To: ") + to + "\r\nSubject: Termine 2024\r\n",
        plain + "Anbei die Termine fuer das kommende Jahr. Bitte um kurze Bestaetigung.\r\n");
  }

  // Code in HTML: a sentence about window.open and a code-hosting notice of a diff.
  const std::string html = "Content-Type: text/html; charset=utf-8\r\n\r\n";
  add("code in an HTML sentence", toLine + "Subject: Re: pop-up question\r\n",
      html + "<html><body><p>Call <code>window.open(url)</code> only from a click handler, "
             "otherwise the browser blocks it.</p></body></html>\r\n");
  add("code-hosting notice of a diff", toLine + "Subject: [web/app] Open help in a new tab (#412)\r\n",
      html + "<html><body><p>ann pushed 1 commit.</p><table><tr><td><pre>-  location.href = helpUrl;\r\n"
             "+  window.open(helpUrl, '_blank');</pre></td></tr></table></body></html>\r\n");

  // Ordinary links: text with "http" in it, a site shown with "www.", click-tracked
  // notices of a shop that print the shop's own address.
  add("link texts with http in them", toLine + "Subject: Reading list\r\n",
      html + "<html><body><p><a href=\"https://blog.example.org/h3\">HTTP/3 explained</a> and "
             "<a href=\"https://wiki.example.org/tuning\">the httpd tuning guide</a>.</p></body></html>\r\n");
  add("a site shown with www", toLine + "Subject: Your wish list\r\n",
      html + "<html><body><p>See <a href=\"https://shop-example.de/wishlist/77\">"
             "https://www.shop-example.de/wishlist/77</a></p></body></html>\r\n");
  const char* notices[][2] = {
      {"order notice", "Your order 10442 is confirmed"},
      {"shipping notice", "Your order 10442 has shipped"},
  };
  for (const auto& [kind, subject] : notices) {
    addFrom("Shop Example <orders@mail.shop-example.de>", std::string("click-tracked ") + kind,
            toLine + "Subject: " + subject + "\r\n",
            html + "<html><body><p>Track it at <a href=\"https://click.mailer-service.example/ls/click?upn=aZ9x\">"
                   "https://shop-example.de/orders/10442</a>.</p><p><a href=\"https://click.mailer-service.example/"
                   "ls/click?upn=bQ2y\">https://www.shop-example.de/account</a></p></body></html>\r\n");
    mails.back().fromShop = true;
  }
  // A store's notices through the click counters of the mailing services that send them,
  // unsigned: each link shows the store's own site.
  const char* counters[][2] = {
      {"Amazon SES",
       "https://a1b2c3d4.r.us-east-1.awstrack.me/L0/https:%2F%2Fwww.store-example.com%2Forders/1/0100018e/x="},
      {"HubSpot", "https://d2v8tf04.na1.hubspotlinks.com/Ctc/L2+113/d2v8tf04/VWk3"},
      {"Klaviyo", "https://trk.klclick.com/ls/click?upn=u001.abc"},
      {"Mailjet", "https://x4k2p.mjt.lu/lnk/AV8AAFx/abc"},
      {"Postmark", "https://click.pstmrk.it/3s/www.store-example.com%2Forders/AbCd/1/x"},
      {"SparkPost", "https://spgo.io/f/a/AbCd~~/AAAHahA~/RgRn"},
      {"Constant Contact", "https://r20.rs6.net/tn.jsp?f=001abc&amp;c=x&amp;ch=y"},
      {"Campaign Monitor", "https://store-example.createsend1.com/t/d-l-abc-l-y/"},
      {"Brevo", "https://abcd.r.bh.d.sendibt3.com/tr/cl/AbCd"},
      {"Marketo", "https://na-ab12.mktoweb.com/e/er?s=1&amp;lid=2"},
      {"Customer.io", "https://e.customeriomail.com/e/c/eyJlbWFpbF9pZCI6IkRn"},
  };
  for (const auto& [service, counter] : counters) {
    addFrom("Store Example <news@store-example.com>", std::string("store notice through ") + service,
            toLine + "Subject: Your order 2291 is on its way\r\n",
            html + "<html><body><p>Your parcel is on its way. Follow it at <a href=\"" + counter +
                "\">https://www.store-example.com/orders/2291</a>.</p></body></html>\r\n");
  }

  // Emoticons and rules in subjects, a licence key, English text in base64.
  add("subject (^_^)/~~", toLine + "Subject: Danke! (^_^)/~~\r\n", plain + "Bis bald!\r\n");
  add("subject with a rule", toLine + "Subject: Minutes ------- 12 March\r\n",
      plain + "The minutes of Tuesday's meeting are below.\r\n");
  add("licence key", toLine + "Subject: Your licence\r\n",
      plain + "Your licence key: BCDFGH-JKLMNP-QRSTVW-XZBCDF\r\nKeep this mail for your records.\r\n");
  add("licence key with blanks", toLine + "Subject: Your licence\r\n",
      plain + "Your licence key: BCDFGH JKLMNP QRSTVW XZBCDF\r\nKeep this mail for your records.\r\n");
  add("licence key in lower case", toLine + "Subject: Your licence\r\n",
      plain + "Your licence key: bcdfgh-jklmnp-qrstvw-xzbcdf\r\nKeep this mail for your records.\r\n");
  add("licence keys one per line", toLine + "Subject: Your licences\r\n",
      plain + "Your keys:\r\nBCDFGHJKLMNPQRST\r\nVWXZBCDFGHJKLMNP\r\nQRSTVWXZBCDFGHJK\r\n"
              "Keep this mail for your records.\r\n");
  const std::string english = "Running late, be there at 7. Sent from my phone";
  add("phone mail in base64", toLine + "Subject: late\r\n",
      "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n" + Base64Of(english) +
          "\r\n", false, true);
  // A phone's reply: HTML alone, in base64, nothing else in it.
  const std::string reply =
      "<html><head><meta http-equiv=\"content-type\" content=\"text/html; charset=utf-8\"></head>"
      "<body dir=\"auto\"><div>Sounds good, see you at seven.</div><div><br></div><div>Sent from my phone</div>"
      "<div><br><blockquote type=\"cite\">On 12 Mar 2024, at 09:12, Bob wrote:<br><br>"
      "<div>Dinner on Friday?</div></blockquote></div></body></html>";
  add("phone's HTML-only reply in base64", toLine + "Subject: Re: Friday\r\n",
      "Content-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n" + Base64Of(reply) +
          "\r\n", false, true);
  const std::string reset = "Someone asked to reset your password. The code is 482913; it expires in 15 minutes.";
  add("password reset in base64", toLine + "Subject: Reset your password\r\n",
      "Content-Type: multipart/alternative; boundary=\"r1\"\r\n\r\n--r1\r\nContent-Type: text/plain; "
      "charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n" + Base64Of(reset) + "\r\n--r1\r\n"
      "Content-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
          Base64Of("<html><body><p>" + reset + "</p></body></html>") + "\r\n--r1--\r\n",
      false, true);

  for (const ScriptSubject& subject : kScriptSubjects) {
    mails.push_back({std::string("base64 text, ") + subject.script + " in " + subject.charset,
                     ScriptSubjectMail(subject, "Ann <ann@remote.test>", to, "base64"), false, true});
  }
  return mails;
}

}  // namespace spam_testing
