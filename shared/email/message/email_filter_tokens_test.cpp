// Tests of the spam filter's token collection: the subject, header and hour tokens of an
// e-mail, and the text of its text parts fed in bounded pieces.
#include <gtest/gtest.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>

#include "shared/base/strings/base64.h"
#include "shared/base/tokens/token_table.h"
#include "shared/email/message/email.h"
#include "shared/email/message/testing/email_of.h"
#include "shared/platform/testing/scoped_time_zone.h"

namespace {

class CFixedWords : public CWordLookup {
 public:
  explicit CFixedWords(std::set<std::string> list) : words(std::move(list)) {}
  bool Contains(const char* word) const override { return words.count(word) != 0; }

 private:
  std::set<std::string> words;
};

struct Tables {
  CTokenTable text{1000};
  CTokenTable header{512};
};

std::unique_ptr<Tables> Collect(const std::string& message, const CWordLookup* stopSet = nullptr) {
  auto tables = std::make_unique<Tables>();
  EmailOf(message)->CollectFilterTokens(&tables->text, &tables->header, stopSet, nullptr);
  return tables;
}

TEST(EmailFilterTokens, SubjectWordsDigitsAsLettersAndEdgeTokens) {
  auto tables = Collect("From: a@example.org\r\nSubject: V1agra for y0u n0w\r\n\r\nx\r\n");
  Tables& t = *tables;
  // The literal words; words that mix letters and digits are not kept as written.
  EXPECT_GT(t.text.GetCountOrMinus("for"), 0);
  EXPECT_EQ(t.text.GetCountOrMinus("v1agra"), -1);
  // The same subject with its digits read as letters.
  EXPECT_EQ(t.text.GetCountOrMinus("viagra"), 1);
  EXPECT_EQ(t.text.GetCountOrMinus("you"), 1);
  // The first and the last word; the tokenizer itself never sees the last one.
  EXPECT_EQ(t.text.GetCountOrMinus("qzss_viagra"), 1);
  EXPECT_EQ(t.text.GetCountOrMinus("qzse_now"), 1);
  EXPECT_EQ(t.text.GetCountOrMinus("now"), -1);
  // No date; a bare address is its own display name (twice, "a" too short) and gives its
  // domain's name ("org", which no delimiter ends, is not looked at).
  EXPECT_EQ(t.header.GetEntryCount(), 1);
  EXPECT_EQ(t.header.GetCountOrMinus("example"), 3);

  const struct {
    const char* subjectLine;
    const char* start;
    const char* end;  // null: no end token
  } kCases[] = {
      {"Subject: Hello\r\n", "qzss_heiio", nullptr},  // "l" reads as "i" too
      {"Subject: \r\n", "qzss_", nullptr},
      {"", "qzss_", nullptr},
      {"Subject: (Free) offer inside!!\r\n", "qzss_", "qzse_inside"},
      {"Subject: =?iso-8859-1?q?Gro=DFe_Chance?=\r\n", "qzss_gro\xC3\x9F" "e", "qzse_chance"},
      {"Subject: 4ll 0f it, 3asy\r\n", "qzss_aii", "qzse_easy"},
      {"Subject:   padded   \r\n", "qzss_padded", nullptr},
  };
  for (const auto& c : kCases) {
    auto collected = Collect(std::string("From: a@example.org\r\n") + c.subjectLine + "\r\nbody\r\n");
    Tables& tables = *collected;
    EXPECT_EQ(tables.text.GetCountOrMinus(c.start), 1) << c.subjectLine;
    int32_t endTokens = 0;
    for (int32_t i = 0; i < tables.text.GetEntryCount(); ++i) {
      const char* word = tables.text.GetWord(*tables.text.GetEntryByIndex(i));
      if (strncasecmp(word, "qzse_", 5) == 0) {
        ++endTokens;
        EXPECT_STRCASEEQ(word, c.end) << c.subjectLine;
      }
    }
    EXPECT_EQ(endTokens, c.end != nullptr ? 1 : 0) << c.subjectLine;
  }
}

TEST(EmailFilterTokens, HeaderTokens) {
  const std::string message =
      "From: \"Bob Jones Sales\" <sales@Acme.COM>\r\nSubject: for you\r\n"
      "Content-Type: text/plain; charset=us-ascii\r\nContent-Transfer-Encoding: quoted-printable\r\n"
      "Date: Fri, 13 Dec 2024 13:05:00 +0000\r\n\r\nbody\r\n";
  {
    ScopedTimeZone zone("UTC");
    auto tables = Collect(message);
    Tables& t = *tables;
    EXPECT_EQ(t.header.GetCountOrMinus("hourxn"), 1);
    // A display name counts twice; a .com domain yields its name alone.
    EXPECT_EQ(t.header.GetCountOrMinus("bob"), 2);
    EXPECT_EQ(t.header.GetCountOrMinus("acme"), 1);
    EXPECT_EQ(t.header.GetCountOrMinus("com"), -1);
    EXPECT_EQ(t.header.GetCountOrMinus("plain"), 1);
    EXPECT_EQ(t.header.GetCountOrMinus("charset"), 1);
    EXPECT_EQ(t.header.GetCountOrMinus("quoted-printabl"), 1);
    // Header tokens stay out of the text table.
    EXPECT_EQ(t.text.GetCountOrMinus("plain"), -1);
  }
  {
    ScopedTimeZone zone("America/New_York");
    EXPECT_EQ(Collect(message)->header.GetCountOrMinus("hourxi"), 1);
  }
  {
    ScopedTimeZone zone("Asia/Kolkata");  // 18:35
    EXPECT_EQ(Collect(message)->header.GetCountOrMinus("hourxs"), 1);
  }
  // Without a header table only the text table fills.
  CTokenTable text(1000);
  EXPECT_EQ(EmailOf(message)->CollectFilterTokens(&text, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(text.GetCountOrMinus("qzss_for"), 1);
  // A date that does not parse gives no hour token.
  auto undated = Collect("From: a@example.org\r\nDate: someday\r\nSubject: x\r\n\r\nx\r\n");
  for (int32_t i = 0; i < undated->header.GetEntryCount(); ++i) {
    EXPECT_NE(strncmp(undated->header.GetWord(*undated->header.GetEntryByIndex(i)), "hourx", 5), 0);
  }
  // Stop words are dropped from every tokenizing.
  CFixedWords stop({"for", "bob"});
  auto stopped = Collect(message, &stop);
  EXPECT_EQ(stopped->text.GetCountOrMinus("for"), -1);
  EXPECT_EQ(stopped->header.GetCountOrMinus("bob"), -1);
  EXPECT_EQ(stopped->header.GetCountOrMinus("jones"), 2);
}

std::string Base64Of(const std::string& bytes) {
  char* encoded = nullptr;
  int32_t n = Base64EncodeLines(bytes.data(), static_cast<int32_t>(bytes.size()), &encoded, true);
  std::string text(encoded, static_cast<size_t>(n));
  std::free(encoded);
  return text;
}

TEST(EmailFilterTokensAllParts, TextPartsOfTheTree) {
  const std::string message =
      "From: a@example.org\r\nSubject: hi there\r\nContent-Type: multipart/mixed; boundary=outer\r\n\r\n"
      "--outer\r\nContent-Type: multipart/alternative; boundary=inner\r\n\r\n"
      "--inner\r\nContent-Type: text/plain\r\n\r\ncheap pills today\r\n"
      "--inner\r\nContent-Type: text/html\r\n\r\n<p><b>BUY</b> now<!-- hidden comment --> please</p>\r\n"
      "--inner--\r\n"
      "--outer\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
      "caf=E9 m=\r\nenu here\r\n"
      "--outer\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
      Base64Of("secret words inside\r\n") + "\r\n" +
      "--outer\r\nContent-Type: application/octet-stream\r\n\r\nattachment words never\r\n"
      "--outer\r\nContent-Type: message/rfc822\r\n\r\nSubject: fwd\r\n\r\nforwarded words\r\n"
      "--outer--\r\n";
  CTokenTable text(1000);
  CTokenTable header(512);
  EXPECT_EQ(EmailOf(message)->CollectFilterTokensAllParts(&text, &header, nullptr, nullptr,
                                                           CTokenTable::kNoFixedLength),
            0);
  for (const char* word : {"cheap", "pills", "today", "_cbuy", "now", "please", "cafz", "menu", "secret",
                           "words", "inside", "forwarded", "qzss_hi"}) {
    EXPECT_GT(text.GetCountOrMinus(word), 0) << word;
  }
  for (const char* word : {"hidden", "comment", "attachment", "never", "enu", "buy"}) {
    EXPECT_EQ(text.GetCountOrMinus(word), -1) << word;
  }
  EXPECT_GT(header.GetCountOrMinus("multipart"), 0);

  // A message that is one text part; the fixed length cuts the words.
  CTokenTable cut(1000);
  EmailOf("Subject: x\r\nContent-Type: text/html\r\n\r\n<i>cheap pills</i>\r\n")
      ->CollectFilterTokensAllParts(&cut, nullptr, nullptr, nullptr, 4);
  EXPECT_EQ(cut.GetCountOrMinus("chea"), 1);
  EXPECT_EQ(cut.GetCountOrMinus("pill"), 1);
  EXPECT_EQ(cut.GetCountOrMinus("cheap"), -1);
}

// Text parts above the 128 KB window: plain text goes in pieces that end after a blank, so no
// word is lost or split at a piece boundary; base64 text that large is left out.
TEST(EmailFilterTokensAllParts, LargePartsInPieces) {
  std::string body;
  while (body.size() < static_cast<size_t>(kMimeWindow) - 16) body += "fill ";
  body.resize(static_cast<size_t>(kMimeWindow) - 16);
  body += " boundaryword zzzzzzzz tail\r\n";
  body += std::string(70000, 'q').replace(0, 6, "after ") + "\r\nlastword\r\n";
  const std::string header = "Subject: big\r\nContent-Type: text/plain\r\n";
  CTokenTable text(1000);
  auto email = EmailOf(header + "\r\n" + body);
  EXPECT_EQ(email->CMimePart::CollectFilterTokens(text, nullptr, nullptr, CTokenTable::kNoFixedLength),
            static_cast<int32_t>(body.size()));
  EXPECT_EQ(text.GetCountOrMinus("boundaryword"), 1);
  EXPECT_EQ(text.GetCountOrMinus("zzzzzzzz"), 1);
  EXPECT_EQ(text.GetCountOrMinus("zzz"), -1);
  EXPECT_EQ(text.GetCountOrMinus("after"), 1);
  EXPECT_EQ(text.GetCountOrMinus("lastword"), 1);

  CTokenTable encoded(1000);
  auto big = EmailOf("Subject: big\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
                     Base64Of(body));
  EXPECT_EQ(big->CMimePart::CollectFilterTokens(encoded, nullptr, nullptr, CTokenTable::kNoFixedLength), 0);
  EXPECT_EQ(encoded.GetCountOrMinus("boundaryword"), -1);
}

}  // namespace
