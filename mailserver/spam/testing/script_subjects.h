// Legitimate subjects in many scripts, each sent as mail clients send it: in a character
// set of its language, as RFC 2047 encoded words (B or Q, each word at most 75 characters,
// folded onto lines of their own) or as raw UTF-8. The spam filter's tests and
// bench/spam_accuracy_bench check that no shipped test quarantines them.
//
// Interface: kScriptSubjects (script, charset, form, subject as UTF-8);
//   ScriptSubjectHeader(subject) -> the Subject header's value as sent;
//   ScriptSubjectMail(subject, from, to, body encoding "8bit" or "base64") -> a whole
//     message whose body, in the same character set, repeats the subject.
//   A character the charset cannot write fails the conversion (empty text): the table
//   says only what its charsets can carry.
#pragma once

#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include <functional>
#include <string>

#include "shared/base/strings/str.h"

namespace spam_testing {

struct ScriptSubject {
  const char* script;
  const char* charset;
  char form;  // 'B', 'Q' or 'R' (raw UTF-8, as SMTPUTF8 clients send it)
  const char* subject;
};

inline constexpr ScriptSubject kScriptSubjects[] = {
    {"Cyrillic", "koi8-r", 'B', "Re: Протокол совещания от 14 марта (исправленный)"},
    {"Cyrillic", "windows-1251", 'B', "Счёт № 118 от 12.03.2024 — оплата до пятницы"},
    {"Cyrillic", "utf-8", 'Q', "Запрошення на нараду: вівторок, 10:00"},
    {"Cyrillic", "utf-8", 'R', "Добрый день! Отчёт за март во вложении"},
    {"Greek", "iso-8859-7", 'Q', "Πρόσκληση σε σύσκεψη: Τρίτη 10:00 (αίθουσα 2)"},
    {"Greek", "utf-8", 'B', "Απ: Ενημέρωση για την παραγγελία σας #4521"},
    {"Han (simplified)", "gb2312", 'B', "关于2024年春节放假安排的通知"},
    {"Han (simplified)", "gb18030", 'B', "回复：项目进度报告——第三季度（草稿）"},
    {"Han (traditional)", "big5", 'B', "【會議通知】下週一上午十點召開部門會議，請準時出席。"},
    {"Japanese", "iso-2022-jp", 'B', "【重要】システムメンテナンスのお知らせ（12月20日）"},
    {"Japanese", "shift_jis", 'B', "Re: 見積書送付のご案内／株式会社サンプル"},
    {"Japanese", "utf-8", 'B', "ご注文ありがとうございます！ご注文番号：１２３４５６"},
    {"Hangul", "euc-kr", 'B', "[공지] 2024년 하반기 정기 점검 안내 (12/15)"},
    {"Hangul", "ks_c_5601-1987", 'B', "회의록 송부 드립니다 - 3월 정기회의"},
    {"Hebrew", "windows-1255", 'B', "הזמנה לישיבת צוות ביום ראשון בשעה 10:00"},
    {"Hebrew", "iso-8859-8-i", 'Q', "תזכורת: תשלום חשבון חודש מרץ"},
    {"Arabic", "windows-1256", 'B', "دعوة لحضور الاجتماع الأسبوعي يوم الأحد"},
    {"Arabic", "utf-8", 'B', "رد: فاتورة رقم ٤٥٢١ – شهر مارس"},
    {"Arabic (Persian)", "utf-8", 'B', "یادآوری: جلسه‌ی هفتگی فردا ساعت ۱۰"},
    {"Thai", "tis-620", 'B', "ใบแจ้งหนี้ประจำเดือนมีนาคม ๒๕๖๗"},
    {"Thai", "windows-874", 'B', "ยืนยันการนัดหมาย: วันจันทร์ที่ 15 เวลา 10.00 น."},
    {"Devanagari", "utf-8", 'B', "बैठक का कार्यक्रम: सोमवार, 10 बजे (कक्ष संख्या 3)"},
    {"Bengali", "utf-8", 'B', "সভার কার্যবিবরণী – মার্চ ২০২৪"},
    {"Tamil", "utf-8", 'B', "கூட்ட அறிவிப்பு: திங்கள் காலை 10 மணி"},
    {"Armenian", "utf-8", 'B', "Հանդիպման հրավեր՝ երկուշաբթի, ժամը 10։00"},
    {"Georgian", "utf-8", 'B', "შეხვედრის მოწვევა: ორშაბათი, 10:00"},
    {"Ethiopic", "utf-8", 'B', "የስብሰባ ማስታወቂያ፡ ሰኞ ከጠዋቱ 4 ሰዓት"},
    {"Latin (Vietnamese)", "utf-8", 'Q', "Thông báo lịch họp tuần tới – phòng 302"},
    {"Latin (German)", "windows-1252", 'Q', "Einladung – „Projekt Nord“: Änderungen für Dienstag"},
    {"Latin (Polish)", "iso-8859-2", 'Q', "Zaproszenie na spotkanie: środa, godz. 10:00"},
};

// The subject's bytes in the charset; empty when a character cannot be written.
inline std::string ScriptSubjectBytes(const icu::UnicodeString& text, const char* charset) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* converter = ucnv_open(charset, &status);
  if (U_FAILURE(status)) return std::string();
  ucnv_setFromUCallBack(converter, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  std::string bytes(static_cast<size_t>(text.length()) * 8 + 16, '\0');
  const int32_t length = ucnv_fromUChars(converter, bytes.data(), static_cast<int32_t>(bytes.size()), text.getBuffer(),
                                         text.length(), &status);
  ucnv_close(converter);
  if (U_FAILURE(status)) return std::string();
  bytes.resize(static_cast<size_t>(length));
  return bytes;
}

inline std::string Base64Of(const std::string& bytes) {
  CStr text(static_cast<int32_t>(bytes.size()), bytes.data());
  text.Base64Encode(false);
  std::string encoded(text.GetTextOrEmpty(), static_cast<size_t>(text.GetLength()));
  while (!encoded.empty() && (encoded.back() == '\r' || encoded.back() == '\n')) encoded.pop_back();
  return encoded;
}

inline std::string EncodedWord(const std::string& bytes, const char* charset, char form) {
  std::string word = std::string("=?") + charset + "?" + form + "?";
  if (form == 'B') return word + Base64Of(bytes) + "?=";
  static const char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : bytes) {
    if (c == ' ') {
      word += '_';
    } else if (c > 0x20 && c < 0x7F && c != '=' && c != '?' && c != '_') {
      word += static_cast<char>(c);
    } else {
      word += '=';
      word += kHex[c >> 4];
      word += kHex[c & 15];
    }
  }
  return word + "?=";
}

inline std::string ScriptSubjectHeader(const ScriptSubject& subject) {
  if (subject.form == 'R') return subject.subject;
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(subject.subject);
  // Whole characters go into each word, as many as fit its 75 characters.
  std::string header;
  for (int32_t start = 0; start < text.length();) {
    int32_t end = start + 1;
    std::string word = EncodedWord(ScriptSubjectBytes(text.tempSubStringBetween(start, end), subject.charset),
                                   subject.charset, subject.form);
    while (end < text.length()) {
      const std::string longer = EncodedWord(
          ScriptSubjectBytes(text.tempSubStringBetween(start, end + 1), subject.charset), subject.charset, subject.form);
      if (longer.size() > 75) break;
      word = longer;
      end++;
    }
    if (ScriptSubjectBytes(text.tempSubStringBetween(start, end), subject.charset).empty()) return std::string();
    header += (header.empty() ? "" : "\r\n ") + word;
    start = end;
  }
  return header;
}

// The body is written as clients write it: "8bit" (the charset's bytes as they are) or
// "base64".
inline std::string ScriptSubjectMail(const ScriptSubject& subject, const std::string& from, const std::string& to,
                                     const std::string& bodyEncoding = "8bit") {
  const std::string body = ScriptSubjectBytes(icu::UnicodeString::fromUTF8(subject.subject), subject.charset);
  return "From: " + from + "\r\nTo: " + to + "\r\nSubject: " + ScriptSubjectHeader(subject) +
         "\r\nDate: Tue, 12 Mar 2024 09:30:00 +0100\r\nMessage-ID: <" +
         std::to_string(std::hash<std::string>()(subject.subject)) + "." + bodyEncoding +
         "@example.net>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=" + subject.charset +
         "\r\nContent-Transfer-Encoding: " + bodyEncoding + "\r\n\r\n" +
         (bodyEncoding == "base64" ? Base64Of(body) : body) + "\r\n";
}

}  // namespace spam_testing
