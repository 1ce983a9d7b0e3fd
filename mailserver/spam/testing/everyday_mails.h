// Everyday legitimate mail of shapes that a spam test could take for spam: recipients who
// share a first letter, a number or a role, emoji and symbol subjects, a raw ISO-2022-JP
// subject, one-character subjects, a photo or a scan without subject or text, a plain
// review with a patch attached, code identifiers and Polish names, and text in many
// scripts sent in base64 (as mail programs send non-Latin text). None of them is spam;
// those marked `mayMark` carry no sign of anything either and may be marked at most.
//
// Interface: EverydayMails(to) -> {kind, text, mayMark, base64} for every shape; each
// message has a Message-ID of its own ("<everyday-N@remote.test>") and comes from
// ann@remote.test.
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
  const auto add = [&](const std::string& kind, const std::string& headers, const std::string& body,
                       bool mayMark = false, bool base64 = false) {
    const std::string id = "<everyday-" + std::to_string(mails.size()) + "@remote.test>";
    mails.push_back({kind,
                     "From: Ann <ann@remote.test>\r\n" + headers +
                         "Date: Tue, 12 Mar 2024 09:30:00 +0100\r\nMessage-ID: " + id + "\r\nMIME-Version: 1.0\r\n" +
                         body,
                     mayMark, base64});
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

  for (const ScriptSubject& subject : kScriptSubjects) {
    mails.push_back({std::string("base64 text, ") + subject.script + " in " + subject.charset,
                     ScriptSubjectMail(subject, "Ann <ann@remote.test>", to, "base64"), false, true});
  }
  return mails;
}

}  // namespace spam_testing
