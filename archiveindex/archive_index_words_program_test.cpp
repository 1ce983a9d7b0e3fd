// The built kovra finding words of many scripts in mail of many charsets: each e-mail of
// the table is added by path through the index port, with its word in an RFC 2047 subject
// and in a body of the named charset (encoded here by glibc's iconv, which the program
// does not use), and a search through the query port for the word (in another letter
// case where the script has one) finds exactly that e-mail in both columns and lists its
// subject in UTF-8. HTML-only mails of sloppy markup keep their text in the index.
#include <gtest/gtest.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "archiveindex/archive_store_app.h"
#include "archiveindex/testing/port_client.h"
#include "shared/application/testing/program_under_test.h"
#include "shared/base/strings/str.h"
#include "shared/email/html/html_escape.h"
#include "shared/email/testing/iconv_oracle.h"
#include "shared/platform/testing/wait_for.h"
#include "shared/web/archive/archive_protocol.h"

namespace {

struct ScriptWord {
  const char* script;
  const char* sent;      // the word in the mail (UTF-8 here)
  const char* searched;  // the word the search asks for
  const char* charset;   // the MIME name in the mail
  const char* iconvName;
  const char* transfer;  // "7bit", "8bit" or "base64"
  bool rawSubject = false;  // the subject in the body's charset, not as an RFC 2047 word
};

// Words of 13 scripts in 19 charsets (one subject in 8-bit KOI8-R as the body), six of them
// labels that only ICU's converters know; where the script has letter case the search asks
// for another case than the mail holds. "l’école" holds a character whose Windows-1252
// byte was a query separator.
const ScriptWord kScriptWords[] = {
    {"Latin", "NÃO", "não", "ISO-8859-1", "ISO-8859-1", "8bit"},
    {"Latin", "Àgora", "àgora", "ISO-8859-1", "ISO-8859-1", "base64"},
    {"Latin", "AÇÃO", "ação", "windows-1252", "CP1252", "8bit"},
    {"Latin", "così", "così", "UTF-8", "UTF-8", "8bit"},
    {"Latin", "l’école", "l’école", "UTF-8", "UTF-8", "base64"},
    {"Cyrillic", "ПРИВЕТ", "Привет", "KOI8-R", "KOI8-R", "8bit"},
    {"Cyrillic", "Добрый", "ДОБРЫЙ", "KOI8-R", "KOI8-R", "8bit", true},
    {"Cyrillic", "Совещание", "совещание", "windows-1251", "CP1251", "base64"},
    {"Greek", "ΠΌΛΗ", "πόλη", "ISO-8859-7", "ISO-8859-7", "8bit"},
    {"Han", "一个", "一个", "GB2312", "GB2312", "base64"},
    {"Hebrew", "גמל", "גמל", "windows-1255", "CP1255", "8bit"},
    {"Arabic", "مرحبا", "مرحبا", "windows-1256", "CP1256", "base64"},
    {"Hiragana", "ありがとう", "ありがとう", "ISO-2022-JP", "ISO-2022-JP", "7bit"},
    {"Katakana", "カタカナ", "カタカナ", "Shift_JIS", "SHIFT_JIS", "base64"},
    {"Hangul", "안녕하세요", "안녕하세요", "KS_C_5601-1987", "CP949", "base64"},
    {"Thai", "สวัสดี", "สวัสดี", "TIS-620", "TIS-620", "8bit"},
    {"Armenian", "ԲԱՐԵՒ", "բարեւ", "UTF-8", "UTF-8", "base64"},
    {"Georgian", "გამარჯობა", "გამარჯობა", "UTF-8", "UTF-8", "8bit"},
    {"Devanagari", "नमस्ते", "नमस्ते", "UTF-8", "UTF-8", "base64"},
    {"Han", "欧元", "欧元", "gb18030", "GB18030", "base64"},
    {"Han", "佢哋", "佢哋", "big5-hkscs", "BIG5-HKSCS", "8bit"},
    {"Hangul", "감사합니다", "감사합니다", "iso-2022-kr", "ISO-2022-KR", "7bit"},
    {"Cyrillic", "Їжак", "їжак", "koi8-u", "KOI8-U", "8bit"},
    {"Hebrew", "שלום", "שלום", "iso-8859-8-i", "ISO-8859-8", "base64"},
    {"Latin", "FAÇADE", "façade", "x-mac-roman", "MACINTOSH", "8bit"},
};

// The UTF-8 text in the charset, by glibc; empty when iconv refuses it.
std::string EncodeWithIconv(const std::string& text, const char* charset) {
  return IconvConvert("UTF-8", charset, text).value_or("");
}

std::string Base64Of(const std::string& bytes, bool lines) {
  CStr text(static_cast<int32_t>(bytes.size()), bytes.data());
  text.ToBase64(lines);
  std::string encoded(text.GetTextOrEmpty(), text.GetLength());
  if (!lines) {
    while (!encoded.empty() && (encoded.back() == '\n' || encoded.back() == '\r')) encoded.pop_back();
  }
  return encoded;
}

std::string WordMessage(const ScriptWord& word, size_t number) {
  const std::string subject = EncodeWithIconv(std::string("Re: ") + word.sent, word.iconvName);
  const std::string body =
      EncodeWithIconv(std::string("Opening line.\r\nThe word ") + word.sent + " stands here.\r\n",
                      word.iconvName);
  if (subject.empty() || body.empty()) return "";
  const bool base64 = std::string(word.transfer) == "base64";
  return "Message-ID: <word" + std::to_string(number) + "@example.org>\r\n"
         "From: sender@example.org\r\nTo: reader@example.net\r\n"
         "Subject: " + (word.rawSubject ? subject : std::string("=?") + word.charset + "?B?" + Base64Of(subject, false) + "?=") + "\r\n"
         "Date: Mon, 14 Dec 2026 09:00:00 +0000\r\nMIME-Version: 1.0\r\n"
         "Content-Type: text/plain; charset=\"" + word.charset + "\"\r\n"
         "Content-Transfer-Encoding: " + word.transfer + "\r\n\r\n" +
         (base64 ? Base64Of(body, true) : body);
}

// A mail of UTF-8 text in its subject (as an RFC 2047 word) and its body (base64, or as it
// is in 8bit: the index reads the text of base64 parts up to 128 KB).
std::string Utf8Message(const std::string& id, const std::string& subject, const std::string& body,
                        bool base64 = true) {
  return "Message-ID: <" + id + "@example.org>\r\nFrom: sender@example.org\r\n"
         "To: reader@example.net\r\nSubject: =?UTF-8?B?" + Base64Of(subject, false) + "?=\r\n"
         "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\n"
         "Content-Transfer-Encoding: " + (base64 ? "base64\r\n\r\n" + Base64Of(body, true) : "8bit\r\n\r\n" + body + "\r\n");
}

// Running text of scripts written without spaces, decomposed accents and a Turkish capital,
// one mail each (UTF-8, base64), and the words a reader searches for in it. A search asks
// for `searched` in the body and finds the mail (`found`) or finds nothing: characters of a
// word that stand apart in the text are no match.
struct RunningText {
  const char* script;
  const char* text;
  const char* searched;
  bool found;
};

// "e\u0301" and the like: an accent decomposed (NFD), as some mail programs send it.
const RunningText kRunningTexts[] = {
    {"Chinese", "我们明天在北京开会讨论新的项目计划。", "北京", true},
    {"Chinese", "我们明天在北京开会讨论新的项目计划。", "项目计划", true},
    {"Chinese", "我们明天在北京开会讨论新的项目计划。", "讨论", true},
    {"Chinese", "我们明天在北京开会讨论新的项目计划。", "的", true},
    {"Chinese", "我们明天在北京开会讨论新的项目计划。", "北会", false},
    {"Japanese", "東京駅で新しいプロジェクトについて話し合いました。", "東京", true},
    {"Japanese", "東京駅で新しいプロジェクトについて話し合いました。", "プロジェクト", true},
    {"Japanese", "東京駅で新しいプロジェクトについて話し合いました。", "話し合い", true},
    {"Japanese", "東京駅で新しいプロジェクトについて話し合いました。", "京都", false},
    {"Thai", "ฉันชอบกินข้าวผัดที่ร้านนี้มาก", "ข้าว", true},
    {"Thai", "ฉันชอบกินข้าวผัดที่ร้านนี้มาก", "ร้าน", true},
    {"Thai", "ฉันชอบกินข้าวผัดที่ร้านนี้มาก", "ข้าวผัด", true},
    {"NFD text, composed search", "Le cafe\u0301 est tre\u0300s de\u0301core\u0301.", "décoré", true},
    {"composed text, NFD search", "Un résumé naïf.", "re\u0301sume\u0301", true},
    {"Turkish", "Toplantı İstanbul'da yapılacak.", "istanbul", true},
    {"Turkish", "Toplantı İstanbul'da yapılacak.", "ISTANBUL", true},
};

// Ideographs, kana and Hangul beside digits and Latin letters, as dates, times, counts and
// product names are written: a search for the mixed word finds the mail, though the index
// keeps the ideograph at its edge only as the first of a pair ("9月" of "9月です"); it
// does not find a text where a blank stands between the digit or the Latin letters and the
// ideograph ("3 시간" for "3시"), which the words of each side still find, nor one with the
// same pieces in another order ("시3"). Each row says whether the search finds the mail of
// that text.
struct MixedWord {
  const char* text;
  const char* searched;
  bool found;
};

const MixedWord kMixedWords[] = {
    {"会議は9月です。", "9月", true},
    {"会議は9月です。", "9日", false},
    {"2024年度の予算", "2024年", true},
    {"2024年度の予算", "2024年度", true},
    {"2024年度の予算", "2025年", false},
    {"내일 3시에 만나요", "3시", true},
    {"내일 3시에 만나요", "4시", false},
    {"第3回の会議", "第3回", true},
    {"明天下午3点开会", "下午3点", true},
    {"明天下午3点开会", "下午4点", false},
    {"iPhone用のケース", "iPhone用", true},
    {"iPhone用のケース", "iPad用", false},
    {"締切は3月15日です", "3月15日", true},
    {"締切は3月15日です", "15日", true},
    {"締切は3月15日です", "3月16日", false},
    {"Windows11で動く", "Windows11で", true},
    {"Q3の売上", "Q3の売上", true},
    {"3 시간 걸려요", "3시", false},
    {"3 시간 걸려요", "시간", true},
    {"iPhone 用途 説明", "iPhone用", false},
    {"iPhone 用途 説明", "用途", true},
    {"第3 回答", "第3回", false},
    {"第3 回答", "回答", true},
    // The pieces in the other order: not the word, in the body nor in a column.
    {"모임은 시3에", "3시", false},
    {"回3第の会議", "第3回", false},
};

// HTML-only mails whose markup a browser reads past: a head that is never closed, and an
// unquoted attribute value ending in a stray quote (QP-encoded as senders write it).
struct SloppyHtml {
  const char* name;
  const char* message;
  const char* searched;
};

const SloppyHtml kSloppyHtml[] = {
    {"head never closed",
     "Message-ID: <html1@example.org>\r\nFrom: sender@example.org\r\nSubject: newsletter\r\n"
     "MIME-Version: 1.0\r\nContent-Type: text/html; charset=us-ascii\r\n\r\n"
     "<HTML><HEAD><STYLE>p { color: red }</STYLE>\r\n<BODY><P>The meadowlark sings at dawn.</P>"
     "</BODY></HTML>\r\n",
     "meadowlark"},
    {"stray quote",
     "Message-ID: <html2@example.org>\r\nFrom: sender@example.org\r\nSubject: offer\r\n"
     "MIME-Version: 1.0\r\nContent-Type: text/html; charset=us-ascii\r\n"
     "Content-Transfer-Encoding: quoted-printable\r\n\r\n"
     "<html><body><font color=3D#66FF66\">Dear reader,</font> the kingfisher dives.<br>\r\n"
     "See <a href=3D\"http://example.org/\">our page</a> for the wren.</body></html>\r\n",
     "kingfisher"},
};

class ArchiveIndexWords : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(program.IsReady());
    ASSERT_TRUE(WriteTestFile(program.Path(program.Name() + ".cfg"),
                              program.AdminSettings() + "[Indexer]\r\ndir=./archive/\r\nnicejob=0\r\n"));
    std::filesystem::create_directories(program.Path("outbox"));
    ASSERT_GT(program.Start(), 0);
    ASSERT_TRUE(WaitFor([&] {
      return GetFromPort(program, program.IndexPort(), "/?action=status").body.find(kArchiveBodyIdle) !=
             std::string::npos;
    })) << program.LogText();
  }

  // Adds the message through the index port, as the mail server's archive client does.
  void Add(const std::string& name, const std::string& message) {
    const std::string path = program.Path("outbox/" + name + ".eml");
    ASSERT_TRUE(WriteTestFile(path, message));
    EXPECT_EQ(PostToPort(program, program.IndexPort(), "/?action=add&index=eml", {"file=" + path}).status,
              "200");
  }

  PortReply Search(const std::vector<std::string>& values) {
    return GetFromPort(program, program.QueryPort(), "/?action=query&flags=255&index=eml&refresh=true",
                       values);
  }

  // Waits until the whole archive is searchable.
  void WaitForTotal(size_t count) {
    PortReply all;
    ASSERT_TRUE(WaitFor([&] {
      all = Search({});
      return ReplyAttribute(all.body, "total") == std::to_string(count);
    })) << all.body << ReadTestFile(program.Path("logs/Indexer.log"));
  }

  ProgramUnderTest program{QZV_KOVRA_PATH, kArchiveIndexProductName};
};

TEST_F(ArchiveIndexWords, WordsOfEveryScriptAreFoundInMailOfTheirCharset) {
  const size_t count = std::size(kScriptWords);
  for (size_t i = 0; i < count; i++) {
    const std::string message = WordMessage(kScriptWords[i], i);
    ASSERT_FALSE(message.empty()) << "iconv cannot encode " << kScriptWords[i].charset;
    Add("word" + std::to_string(i), message);
  }
  WaitForTotal(count);

  // The viewer lists each subject as the sender wrote it, in UTF-8.
  // The reply writes characters beyond ASCII as references.
  const std::string reply = Search({}).body;
  CStr decoded;
  DecodeEntitiesToUtf8(decoded, reply.data(), static_cast<int32_t>(reply.size()));
  const std::string listing(decoded.GetTextOrEmpty(), decoded.GetLength());
  size_t subjectsShown = 0;
  for (const ScriptWord& word : kScriptWords) {
    const bool shown = listing.find(std::string(" subject=\"Re: ") + word.sent + "\"") != std::string::npos;
    subjectsShown += shown ? 1 : 0;
    EXPECT_TRUE(shown) << word.script << " in " << word.charset << "\n" << listing;
  }
  size_t bothFound = 0;
  size_t subjectsFound = 0;
  for (size_t i = 0; i < count; i++) {
    const ScriptWord& word = kScriptWords[i];
    const std::string where = std::string(word.script) + " in " + word.charset + ": " + word.searched;
    // Subject and body at once: the search needs the word in both columns.
    const PortReply both = Search({std::string("content=") + word.searched,
                                   std::string("subject=") + word.searched});
    const bool found = ReplyAttribute(both.body, "total") == "1";
    bothFound += found ? 1 : 0;
    EXPECT_TRUE(found) << where << "\n" << both.body;
    subjectsFound += ReplyAttribute(Search({std::string("subject=") + word.searched}).body, "total") == "1" ? 1 : 0;
  }
  std::printf("non-ASCII words found in subject and body: %zu/%zu; in the subject: %zu/%zu; "
              "subjects listed in UTF-8: %zu/%zu\n",
              bothFound, count, subjectsFound, count, subjectsShown, count);
}

TEST_F(ArchiveIndexWords, WordsInsideRunningTextOfEveryScriptAreFound) {
  std::vector<std::string> texts;
  for (const RunningText& row : kRunningTexts) {
    if (std::find(texts.begin(), texts.end(), row.text) == texts.end()) texts.push_back(row.text);
  }
  for (size_t i = 0; i < texts.size(); i++) {
    Add("text" + std::to_string(i), Utf8Message("text" + std::to_string(i), "text " + std::to_string(i), texts[i]));
  }
  WaitForTotal(texts.size());
  size_t found = 0;
  size_t wanted = 0;
  for (const RunningText& row : kRunningTexts) {
    const size_t mail = static_cast<size_t>(std::find(texts.begin(), texts.end(), row.text) - texts.begin());
    const std::string reply = Search({std::string("content=") + row.searched}).body;
    const std::string expected = row.found ? "1" : "";
    const bool right = ReplyAttribute(reply, "total") == expected &&
                       (!row.found || reply.find("subject=\"text " + std::to_string(mail) + "\"") != std::string::npos);
    EXPECT_TRUE(right) << row.script << ": " << row.searched << "\n" << reply;
    wanted += row.found ? 1 : 0;
    found += row.found && right ? 1 : 0;
  }
  std::printf("words inside running text found: %zu/%zu\n", found, wanted);
}

// Each mixed word is searched in the body alone (one phrase over both columns) and in the
// subject and the body at once (the words of each column next to each other): the reply
// lists the mails the rows of that word find, and no other.
TEST_F(ArchiveIndexWords, WordsOfIdeographsBesideDigitsOrLatinLettersAreFound) {
  std::vector<std::string> texts;
  for (const MixedWord& row : kMixedWords) {
    if (std::find(texts.begin(), texts.end(), row.text) == texts.end()) texts.push_back(row.text);
  }
  // The subject begins with the mail's number, which the reply lists as it is.
  for (size_t i = 0; i < texts.size(); i++) {
    const std::string name = "m" + std::to_string(i);
    Add(name, Utf8Message(name, name + " " + texts[i], texts[i]));
  }
  WaitForTotal(texts.size());
  size_t found = 0;
  size_t wanted = 0;
  size_t falseHits = 0;
  size_t unwanted = 0;
  for (const MixedWord& row : kMixedWords) {
    const size_t mail = static_cast<size_t>(std::find(texts.begin(), texts.end(), row.text) - texts.begin());
    size_t total = 0;
    for (const MixedWord& other : kMixedWords) total += std::string(other.searched) == row.searched && other.found ? 1 : 0;
    const std::string expected = total > 0 ? std::to_string(total) : "";
    const std::string listed = "subject=\"m" + std::to_string(mail) + " ";
    const std::string inBody = Search({std::string("content=") + row.searched}).body;
    const std::string inBoth =
        Search({std::string("content=") + row.searched, std::string("subject=") + row.searched}).body;
    const bool right = ReplyAttribute(inBody, "total") == expected && ReplyAttribute(inBoth, "total") == expected &&
                       (inBody.find(listed) != std::string::npos) == row.found &&
                       (inBoth.find(listed) != std::string::npos) == row.found;
    EXPECT_TRUE(right) << row.searched << " in " << row.text << "\n" << inBody << "\n" << inBoth;
    wanted += row.found ? 1 : 0;
    found += row.found && right ? 1 : 0;
    unwanted += row.found ? 0 : 1;
    falseHits += !row.found && !right ? 1 : 0;
  }
  std::printf("mixed words found: %zu/%zu; false hits: %zu of %zu rows that must find nothing\n", found, wanted,
              falseHits, unwanted);
}

// One letter and a run of combining marks of two alternating classes (U+0301 above, U+0316
// below), which NFC puts in order, of about `bytes` bytes: one word of a stranger's mail.
std::string AlternatingMarks(size_t bytes) {
  std::string text = "a";
  while (text.size() < bytes) text += "\u0301\u0316";
  return text;
}

// The ASCII control of the same size: words and lines as in any mail.
std::string AsciiWords(size_t bytes) {
  std::string text;
  for (size_t word = 0; text.size() < bytes; word++) {
    text += "word" + std::to_string(word % 5000) + (word % 12 == 11 ? "\r\n" : " ");
  }
  return text;
}

// The processor time the program has used so far, all its threads together.
double ProgramCpuSeconds(const ProgramUnderTest& program) {
  clockid_t clock = 0;
  timespec used{};
  if (clock_getcpuclockid(program.Pid(), &clock) != 0 || clock_gettime(clock, &used) != 0) return 0;
  return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9;
}

// A stranger's mail of one long run of alternating combining marks costs the indexer about
// what an ASCII mail of the same size does, at a quarter megabyte and at a quarter of that
// alike (its cost grows with its size, as the control's does), and a search sent while it
// is indexed is answered before the ASCII mail of that size has gone from its add to the
// search that finds it.
TEST_F(ArchiveIndexWords, AMailOfCombiningMarksCostsWhatAnAsciiMailDoesAndHoldsNoSearch) {
  Add("first", Utf8Message("first", "first", "The kestrel hovers."));
  WaitForTotal(1);
  struct Cost {
    double cpu = 0;       // the program's processor time from the add to the search that finds it
    double seconds = 0;   // the time from the add to the search that finds it
    double searchSeconds = 0;  // the time a search sent right after the add took
  };
  size_t total = 1;
  const auto index = [&](const std::string& name, const std::string& body) {
    Cost cost;
    const double cpuBefore = ProgramCpuSeconds(program);
    const auto before = std::chrono::steady_clock::now();
    Add(name, Utf8Message(name, name, body, false));
    const PortReply plain = Search({"content=kestrel"});
    cost.searchSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
    EXPECT_EQ(ReplyAttribute(plain.body, "total"), "1") << plain.body;
    WaitForTotal(++total);
    cost.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
    cost.cpu = ProgramCpuSeconds(program) - cpuBefore;
    return cost;
  };
  constexpr size_t kSmall = 64 * 1024;
  constexpr size_t kLarge = 256 * 1024;
  const Cost asciiSmall = index("asciismall", AsciiWords(kSmall));
  const Cost asciiLarge = index("asciilarge", AsciiWords(kLarge));
  const Cost marksSmall = index("markssmall", AlternatingMarks(kSmall));
  const Cost marksLarge = index("markslarge", AlternatingMarks(kLarge));
  std::printf("processor seconds from add to found, 64 KB / 256 KB: ASCII %.3f / %.3f, marks %.3f / %.3f; "
              "a search sent meanwhile: ASCII %.3f s, marks %.3f s\n",
              asciiSmall.cpu, asciiLarge.cpu, marksSmall.cpu, marksLarge.cpu, asciiLarge.searchSeconds,
              marksLarge.searchSeconds);
  EXPECT_LT(marksSmall.cpu, 4 * asciiSmall.cpu);
  EXPECT_LT(marksLarge.cpu, 4 * asciiLarge.cpu);
  EXPECT_LT(marksLarge.searchSeconds, 4 * asciiLarge.seconds);
}

TEST_F(ArchiveIndexWords, SloppyHtmlOnlyMailKeepsItsTextInTheIndex) {
  for (size_t i = 0; i < std::size(kSloppyHtml); i++) Add("html" + std::to_string(i), kSloppyHtml[i].message);
  WaitForTotal(std::size(kSloppyHtml));
  for (const SloppyHtml& mail : kSloppyHtml) {
    const PortReply found = Search({std::string("content=") + mail.searched});
    EXPECT_EQ(ReplyAttribute(found.body, "total"), "1") << mail.name << "\n" << found.body;
  }
  // The stray quote's tag ends at its ">" as in a browser: the text after the link too.
  EXPECT_EQ(ReplyAttribute(Search({"content=wren"}).body, "total"), "1");
  // Style rules are no text.
  EXPECT_EQ(ReplyAttribute(Search({"content=color"}).body, "number"), "0");
}

}  // namespace
