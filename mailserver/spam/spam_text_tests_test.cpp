// The subject and text-pattern tests on tables of subjects and body texts.
#include "mailserver/spam/spam_text_tests.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "mailserver/spam/spam_blocker.h"
#include "mailserver/spam/spam_subject_text.h"
#include "mailserver/spam/testing/script_subjects.h"
#include "shared/base/testing/thread_cpu_time.h"
#include "shared/base/tokens/token_table.h"
#include "shared/email/message/email.h"
#include "shared/email/message/testing/record_streams.h"
#include "shared/email/text/word_set.h"
#include "shared/platform/testing/scoped_current_folder.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

int32_t Count(CSpamCheckResult& result, const char* token) {
  return result.GetRuleHitList()->GetCountOrMinus(token);
}

TEST(SubjectRunTest, RunsOfBlanksAndSymbols) {
  struct Case {
    const char* subject;
    bool spaces;
    bool symbols;
  } cases[] = {
      {"cheap      pills", true, false},  // six blanks
      {"cheap     pills", false, false},  // five
      {"hello ##$$%%&&** there", false, true},
      {"=?iso-8859-1?Q?x?=", false, false},
      {"what?! ok... fine!!", false, false},
      // Characters are counted, not bytes: three stars are nine bytes of UTF-8.
      {"\u2605\u2605\u2605 SALE \u2605\u2605\u2605", false, false},
      // Symbols beyond ASCII and emoji are each one word character, an emoji of many code
      // points (a family, a skin tone, a tag flag, a keycap) one; ASCII's symbols, and
      // bytes that are no UTF-8, are not.
      {"\u2605\u2606\u2605\u2606\u2605\u2606\u2605", false, false},
      {"Party \U0001F389\U0001F38A\U0001F973\U0001F37E\U0001F942\U0001F382\U0001F388", false, false},
      {"\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466", false, false},
      {"\U0001F9D1\U0001F3FB\u200D\U0001F91D\u200D\U0001F9D1\U0001F3FF", false, false},
      {"\U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F", false, false},
      {"#\uFE0F\u20E3 1\uFE0F\u20E3 *\uFE0F\u20E3", false, false},
      {"cheap ####### pills", false, true},
      {"$$$$$$$ cash", false, true},
      {"\xff\xfe\xff\xfe\xff\xfe\xff", false, true},
      {"\u3010\u91cd\u8981\u3011\u2026\u2026\uff01\uff01\uff01\uff01\uff01", false, false},
      // Emoticons and rules of one line character read as blanks; a mixed run does not.
      {"Danke (^_^)/~~", false, false},
      {"Minutes ------- 12 March", false, false},
      {"Agenda ======= \u2014\u2014\u2014\u2014\u2014\u2014\u2014 Q2", false, false},
      {"Gl\u00fcckwunsch!!! :-) ;-) \\(^o^)/ m(_ _)m <3", false, false},
      {"see you ^^ -_- T_T (>_<) o_O :'( :-D", false, false},
      {"-=-=-=-=- offer", false, true},
      {"cheap :-)$$$$$$$ pills", false, true},
  };
  for (const Case& test : cases) {
    CSpamCheckResult result;
    CSpamTestSlot slot;
    SpamTestSubjectSpaces(&slot, kSpamActionWeight, 6, test.subject, &result);
    SpamTestSubjectNonAlpha(&slot, kSpamActionWeight, 7, test.subject, &result);
    EXPECT_EQ(Count(result, "xqzvxsubjspaces") == 1, test.spaces) << test.subject;
    EXPECT_EQ(Count(result, "xqzvxsubjnonalpha") == 1, test.symbols) << test.subject;
  }
  CSpamCheckResult marked;
  CSpamTestSlot slot;
  SpamTestSubjectSpaces(&slot, kSpamActionMark, 6, "a\t\t\t\t\t\t\tb", &marked);
  EXPECT_STREQ(marked.GetDetail()->GetTextOrEmpty(), "6");
}

// Every subject of the script table, as its header is sent (encoded words in the
// charset of its language, folded, or raw UTF-8), reads back as its own characters; none
// is a run of blanks or of symbols.
TEST(SubjectRunTest, SubjectsOfEveryScriptAreWords) {
  for (const spam_testing::ScriptSubject& subject : spam_testing::kScriptSubjects) {
    const std::string header = spam_testing::ScriptSubjectHeader(subject);
    ASSERT_FALSE(header.empty()) << subject.subject << " in " << subject.charset;
    const std::string text = SpamSubjectText(header.c_str(), nullptr);
    EXPECT_EQ(text, subject.subject) << subject.charset << ": " << header;
    CSpamCheckResult result;
    CSpamTestSlot slot;
    SpamTestSubjectSpaces(&slot, kSpamActionBlock, 6, text.c_str(), &result);
    SpamTestSubjectNonAlpha(&slot, kSpamActionBlock, 7, text.c_str(), &result);
    EXPECT_FALSE(result.IsBlocked()) << subject.script << ": " << subject.subject;
  }
}

// Unfolding, adjacent encoded words, and raw 8-bit text in the body's character set.
TEST(SubjectRunTest, SubjectTextUnfoldsAndDecodes) {
  struct Case {
    const char* raw;
    const char* fallback;
    const char* text;
  } cases[] = {
      {"good idea\r\n        or bad?", nullptr, "good idea or bad?"},
      {"good idea  \r\n\tor bad?", nullptr, "good idea   or bad?"},
      {"=?utf-8?Q?caf=C3=A9?= =?utf-8?Q?_au_lait?=", nullptr, "caf\u00e9 au lait"},
      {"=?iso-8859-1?Q?caf=E9?= ok =?UTF-8*en?B?w6k=?=", nullptr, "caf\u00e9 ok \u00e9"},
      {"\xf0\xd2\xc9\xd7\xc5\xd4", "koi8-r", "\u041f\u0440\u0438\u0432\u0435\u0442"},
      {"caf\xe9", nullptr, "caf\u00e9"},
      {"=?x-unknown?Q?caf=C3=A9?=", nullptr, "caf\u00e9"},
      {"=?utf-8?Q?broken", nullptr, "=?utf-8?Q?broken"},
  };
  for (const Case& test : cases) EXPECT_EQ(SpamSubjectText(test.raw, test.fallback), test.text) << test.raw;
}

TEST(SubjectPunctuationTest, EntirelyAndMainly) {
  CSpamCheckResult all;
  CSpamTestSlot slot;
  SpamTestSubjectPunctuation(&slot, kSpamActionWeight, "!!! $$$", &all);
  EXPECT_EQ(Count(all, "xqzvxsubjpunct"), 2);
  CSpamCheckResult mainly;
  SpamTestSubjectPunctuation(&slot, kSpamActionWeight, "!!!!$$$$a", &mainly);
  EXPECT_EQ(Count(mainly, "xqzvxsubjpuncty"), 1);
  EXPECT_EQ(Count(mainly, "xqzvxsubjpunct"), 1);
  CSpamCheckResult words;
  SpamTestSubjectPunctuation(&slot, kSpamActionWeight, "Meeting at noon!", &words);
  EXPECT_EQ(Count(words, "xqzvxsubjpunct"), -1);
}

TEST(HashBusterTest, RandomConsonantRunsAreBlankedUnlessAtTheEnd) {
  char text[] = "Hello xkcdtrw bgfhjkl pqrstvw friend, call now";
  CSpamCheckResult result;
  CSpamTestSlot slot;
  SpamTestHashBuster(&slot, kSpamActionMark, kRuleContentHashBuster, text, &result);
  EXPECT_TRUE(result.IsMarked());
  EXPECT_STREQ(result.GetDetail()->GetTextOrEmpty(), "xkcdtrw bgfhjkl pqrstvw");
  EXPECT_STREQ(text, "Hello                         friend, call now");
  EXPECT_EQ(Count(result, kRuleContentHashBuster), 6);

  // Padding strung together by symbols is a run all the same.
  char symbols[] = "Hello tcHMfmW&dKYrbfPjBkAWT*MLhMSpsZHVJPGrQfrpWUQbid!there, friend";
  CSpamCheckResult joined;
  SpamTestHashBuster(&slot, kSpamActionMark, kRuleContentHashBuster, symbols, &joined);
  EXPECT_TRUE(joined.IsMarked());

  char atEnd[] = "Hello xkcdtrw bgfhjkl pqrstvw";
  CSpamCheckResult untouched;
  SpamTestHashBuster(&slot, kSpamActionMark, kRuleContentHashBuster, atEnd, &untouched);
  EXPECT_FALSE(untouched.IsMarked());
  EXPECT_STREQ(atEnd, "Hello xkcdtrw bgfhjkl pqrstvw");

  // Legitimate words with few vowels: another script (whatever its bytes), Polish names
  // written without their diacritics ('y' a vowel, "sz", "cz", "rz" one sound each), and
  // code identifiers that a writer lists with punctuation between them.
  const char* legitimate[] = {
      "\u0391\u03c0: \u0395\u03bd\u03b7\u03bc\u03ad\u03c1\u03c9\u03c3\u03b7 \u03b3\u03b9\u03b1 "
      "\u03c4\u03b7\u03bd \u03c0\u03b1\u03c1\u03b1\u03b3\u03b3\u03b5\u03bb\u03af\u03b1 "
      "\u03c3\u03b1\u03c2 #4521",
      "The patch uses strncpy, snprintf, strncat now.",
      "Replace strcpy(), strlcpy() and sprintf() by the bounded calls, thanks",
      "Krzysztof Szczyrk Szczytno wrote back",
      "Grzegorz Brzeszczot from Pszczyna and Bydgoszcz sends regards",
      "Rhythm myths: Szczepan Przybylski, Wroclaw office",
      // A licence key of vowel-free groups: joined by hyphens, by blanks, in lower case,
      // several keys one per line (joined by the blank that collapsed the lines), and a
      // key followed by a word of the other case.
      "Your licence key: BCDFGH-JKLMNP-QRSTVW-XZBCDF (keep it safe)",
      "Key BCDF-GHJK-LMNP-QRST-VWXZ activates 5 seats.",
      "Your licence key: BCDFGH JKLMNP QRSTVW XZBCDF (keep it safe)",
      "Your licence key: bcdfgh-jklmnp-qrstvw-xzbcdf (keep it safe)",
      "Your keys: BCDFGHJKLMNPQRST VWXZBCDFGHJKLMNP QRSTVWXZBCDFGHJK XZBCDFGHJKLMNPQR thanks",
      "Your keys: BCDFGH-JKLMNP-QRSTVW GHJKLM-NPQRST-VWXZBC DFGHJK-LMNPQR-STVWXZ thanks",
      "Installer: BCDFGH-JKLMNP-QRSTVW-XZBCDF-win64 bgfhjkl here",
  };
  for (const char* words : legitimate) {
    std::string copy = words;
    CSpamCheckResult result;
    SpamTestHashBuster(&slot, kSpamActionMark, kRuleContentHashBuster, copy.data(), &result);
    EXPECT_FALSE(result.IsMarked()) << words << ": " << result.GetDetail()->GetTextOrEmpty();
    EXPECT_EQ(copy, words);
  }

  // Padding joined by hyphens or blanks is no key: its groups differ in length or mix the
  // cases, and lower-case words joined by blanks are the padding's usual form.
  for (const char* padding : {"Hello xkcdtrw-bgfhjkl-pqrstvw-friend and BCDFGH-JKLMN-QRSTVW-XZBCD more",
                              "Hello BCDFGH-JKLMNP-QRSTVW-XZBCDFG more text",
                              "Hello tcHMfmW-dKYrbfP-MLhMSps-ZHVJPGr more text", "Hello bcdfgh jklmnp qrstvw more text"}) {
    std::string copy = padding;
    CSpamCheckResult padded;
    SpamTestHashBuster(&slot, kSpamActionMark, kRuleContentHashBuster, copy.data(), &padded);
    EXPECT_TRUE(padded.IsMarked()) << padding;
  }

  char phone[] = "Call us now 1-800 today";
  CSpamCheckResult called;
  SpamTestHashBuster(&slot, kSpamActionWeight, kRuleContentHashBuster, phone, &called);
  EXPECT_EQ(Count(called, "xqzvxcallphone"), 2);
}

// Runs of key-like groups that end as no key ("ABCD-ABCD-...-ABCDE end"): each word start
// inside the run must not walk the rest of the run again. The cost at four times the size
// grows as the cost of the same groups ending at every line (each line a key) does.
TEST(HashBusterTest, KeyLikeRunsCostTimeInProportion) {
  const auto text = [](bool endsAsKey, size_t bytes) {
    std::string content = "Key: ";
    for (size_t group = 1; content.size() < bytes; group++) {
      content += "ABCD";
      content += endsAsKey && group % 8 == 0 ? "\n" : "-";
    }
    return content + "ABCDE end";
  };
  const auto seconds = [](const std::string& content) {
    double least = 1e9;
    for (int round = 0; round < 3; round++) {
      std::string copy = content;
      CSpamCheckResult result;
      CSpamTestSlot slot;
      const double start = ThreadCpuSeconds();
      SpamTestHashBuster(&slot, kSpamActionMark, kRuleContentHashBuster, copy.data(), &result);
      least = std::min(least, ThreadCpuSeconds() - start);
      EXPECT_FALSE(result.IsMarked());
    }
    return least;
  };
  double ratio[2] = {};
  for (const bool endsAsKey : {false, true}) {
    const double small = seconds(text(endsAsKey, 25000));
    const double large = seconds(text(endsAsKey, 100000));
    ratio[endsAsKey] = large / std::max(small, 1e-6);
    std::printf("%s: 25 KB %.4f s, 100 KB %.4f s\n", endsAsKey ? "keys a line" : "one run", small, large);
  }
  EXPECT_LT(ratio[false], 2.5 * ratio[true]);
}

TEST(GappyTextTest, GappyWordsGiveTheirTokens) {
  CSpamCheckResult result;
  CSpamTestSlot slot;
  SpamTestGappyText(&slot, kSpamActionMark, "Buy d.i.s.c.o.u.n.t now", kRuleContentGappy, &result);
  EXPECT_TRUE(result.IsMarked());
  EXPECT_EQ(Count(result, "xqzvxcontgappy1"), 1);
  EXPECT_EQ(Count(result, "discount"), 1);
  EXPECT_EQ(Count(result, "dson"), 1);  // even positions
  EXPECT_EQ(Count(result, "icut"), 1);  // odd positions

  CSpamCheckResult exception;
  SpamTestGappyText(&slot, kSpamActionMark, "Please R.S.V.P. today", kRuleContentGappy, &exception);
  EXPECT_FALSE(exception.IsMarked());
  EXPECT_EQ(Count(exception, "xqzvxcontgappy1"), 1);

  CSpamCheckResult plain;
  SpamTestGappyText(&slot, kSpamActionMark, "An ordinary sentence, nothing more.", kRuleContentGappy, &plain);
  EXPECT_FALSE(plain.HasRuleHits());
}

// Texts of 200 KB that a mail can carry: one long gappy run, and 20,000 short matches of
// the second expression where the first never matches. A search that started the first
// expression over the rest of the text for every match would take some 10^10 steps on
// the second (minutes); the test's walk takes milliseconds, even under a sanitizer.
TEST(GappyTextTest, HostileTextEndsInTime) {
  std::string gappy(200000, '.');
  for (size_t at = 1; at < gappy.size(); at += 2) gappy[at] = 'a';
  std::string shortMatches;
  while (shortMatches.size() < 200000) shortMatches += " ab=cd=ef ";
  struct Case {
    const std::string* text;
    const char* token;
    int32_t count;  // once per match, and once more per short match that fires at weight
  } cases[] = {{&gappy, "xqzvxcontgappy1", 1}, {&shortMatches, "xqzvxcontgappy2", 2 * 20000}};
  for (const Case& test : cases) {
    CSpamCheckResult result;
    CSpamTestSlot slot;
    const double start = ThreadCpuSeconds();
    SpamTestGappyText(&slot, kSpamActionWeight, test.text->c_str(), kRuleContentGappy, &result);
    EXPECT_LT(ThreadCpuSeconds() - start, 5.0);
    EXPECT_EQ(Count(result, test.token), test.count);
  }
}

TEST(PatternTextTest, NumericalMoneyAndComments) {
  struct Case {
    void (*test)(CSpamTestSlot*, int32_t, const char*, CSpamCheckResult*);
    const char* text;
    const char* rule;
    bool fires;
  } cases[] = {
      {SpamTestNumericalText, "cheap l0an now", "xqzvxsubjnumerical", true},
      {SpamTestNumericalText, "version 10 ready", "xqzvxsubjnumerical", false},
      {SpamTestMoney, "you won $5 million today", "xqzvxmillion", true},
      {SpamTestMoney, "transfer USD 25,000,000 now", "xqzvxmillion", true},
      {SpamTestMoney, "worth twenty million", "xqzvxmillion", true},
      {SpamTestMoney, "twenty million", "xqzvxmillion", false},
      {SpamTestMoney, "a million thanks", "xqzvxmillion", false},
      // A comment inside a word fires; one that touches a tag is a template's marker.
      {SpamTestComment, "vi<!--x-->agra", "xqzvxcomment", true},
      {SpamTestComment, "vi<!---->agra", "xqzvxcomment", true},
      {SpamTestComment, "only 4<!--q7-->9 dollars", "xqzvxcomment", true},
      {SpamTestComment, "text <!-- note --> more", "xqzvxcomment", false},
      {SpamTestComment, "<P><!--WSSTRIPPABLEEND--><P>", "xqzvxcomment", false},
      {SpamTestComment, "news<!--startmsg--><b>", "xqzvxcomment", false},
      {SpamTestComment, "<td><!--x-->Total", "xqzvxcomment", false},
      {SpamTestComment, "<!--x-->agra vi<!---->", "xqzvxcomment", false},
      {SpamTestComment, "a <!--x-->b c<!--y--z-->d", "xqzvxcomment", false},
  };
  for (const auto& test : cases) {
    CSpamCheckResult result;
    CSpamTestSlot slot;
    test.test(&slot, kSpamActionWeight, test.text, &result);
    EXPECT_EQ(Count(result, test.rule) == 1, test.fires) << test.text;
  }
  CSpamCheckResult reason;
  CSpamTestSlot slot;
  SpamTestMoney(&slot, kSpamActionMark, "you won $5 million today", &reason);
  EXPECT_STREQ(reason.GetReason()->GetTextOrEmpty(), "the expression '$5 million' was found");
  // The comment's detail runs from the letters in front of it to those behind it.
  CSpamCheckResult comment;
  SpamTestComment(&slot, kSpamActionMark, "a <!--x--> see <b>P><!--WS--><br> <b>vi<!--WS-->agra</b>", &comment);
  EXPECT_STREQ(comment.GetDetail()->GetTextOrEmpty(), "vi<!--WS-->agra");
}

TEST(SubjectShapeTest, TokensDescribeTheSubject) {
  struct Case {
    const char* subject;
    std::vector<const char*> tokens;
  } cases[] = {
      {"Re: fwd: RE: hello", {}},
      {"50% OFF today!", {"xqzvxsubjpcstart", "xqzvxsubjpc", "xqzvxsubjnum", "xqzvxsubjexc", "xqzvxsubjcapword"}},
      {"3 days left?", {"xqzvxsubjnumstart", "xqzvxsubjnum", "xqzvxsubjq"}},
      {"BUY NOW CHEAP", {"xqzvxsubjcapword", "xqzvxsubjcapall"}},
      {"\351t\351 sale", {"^_0xffffffe9"}},
      {"$$$ cash", {"^_0x24", "xqzvxsubjusd"}},
  };
  for (const Case& test : cases) {
    CSpamCheckResult result;
    AddSubjectShapeTokens(test.subject, &result);
    for (const char* token : test.tokens) EXPECT_EQ(Count(result, token), 1) << test.subject << " " << token;
    int32_t total = 0;
    result.GetRuleHitList();
    for (const char* token : {"xqzvxsubjnumstart", "xqzvxsubjpcstart", "xqzvxsubjpc", "xqzvxsubjnum",
                              "xqzvxsubjusd", "xqzvxsubjexc", "xqzvxsubjq", "xqzvxsubjcapword", "xqzvxsubjcapall"})
      total += Count(result, token) > 0;
    size_t expected = 0;
    for (const char* token : test.tokens) expected += strncmp(token, "xqzvx", 5) == 0;
    EXPECT_EQ(static_cast<size_t>(total), expected) << test.subject;
  }
}

// The blocker builds the English dictionary that the ticker test reads.
class WordSetTest : public ::testing::Test {
 protected:
  ScopedTestFolder folder;
  ScopedCurrentFolder current{folder.Path()};
  CSpamBlocker blocker;
};

TEST_F(WordSetTest, TickersNeedStockVocabulary) {
  struct Case {
    const char* text;
    const char* symbol;
  } cases[] = {
      {"Buy NOWX today", nullptr},
      {"Symbol ABCD is about to move", "ABCD"},
      {"Symbol: ABCD is about to move", nullptr},
      {"The stock market loves (QRXT) this week", "QRXT"},
  };
  for (const Case& test : cases) {
    CSpamCheckResult result;
    AddTickerTokens(test.text, &result);
    if (test.symbol == nullptr) {
      EXPECT_EQ(Count(result, "xqzvxticker"), -1) << test.text;
    } else {
      EXPECT_EQ(Count(result, "xqzvxticker"), 1) << test.text;
      EXPECT_EQ(Count(result, (std::string("_sym_") + test.symbol).c_str()), 1) << test.text;
    }
  }
}

// A text of capital words that are English words ("ABOUT THEIR WHICH ..."), each a
// candidate symbol that the dictionary turns down: the search for the next candidate
// must not go over the whole text again each time. From 25 to 200 KB its cost grows as
// that of prose of the same size does (the least of three runs each).
TEST_F(WordSetTest, TickerRunsCostTimeInProportion) {
  const auto text = [](bool capitals, size_t bytes) {
    std::string content;
    while (content.size() < bytes)
      content += capitals ? "ABOUT THEIR WHICH WOULD THERE " : "about their which would there ";
    return content;
  };
  const auto seconds = [](const std::string& content) {
    double least = 1e9;
    for (int round = 0; round < 3; round++) {
      CSpamCheckResult result;
      const double start = ThreadCpuSeconds();
      AddTickerTokens(content.c_str(), &result);
      least = std::min(least, ThreadCpuSeconds() - start);
      EXPECT_EQ(Count(result, "xqzvxticker"), -1);
    }
    return std::max(least, 1e-6);
  };
  double growth[2] = {};
  for (const bool capitals : {false, true}) {
    std::printf("%s:", capitals ? "capital words" : "prose");
    double first = 0;
    for (const size_t kilobytes : {25, 50, 100, 200}) {
      const double cost = seconds(text(capitals, kilobytes * 1000));
      if (kilobytes == 25) first = cost;
      growth[capitals] = cost / first;
      std::printf(" %zu KB %.4f s", kilobytes, cost);
    }
    std::printf("\n");
  }
  EXPECT_LT(growth[true], 3 * std::max(growth[false], 8.0));
}

TEST_F(WordSetTest, PersonalNamesInGreetingAndSignature) {
  CPersonNameSet names;
  struct Case {
    const char* text;
    bool body;
    bool footer;
  } cases[] = {
      {"Dear Mary,\r\nthe report is attached.\r\nRegards,\r\nJohn", true, true},
      {"Hello there,\r\nbuy now.\r\nBest wishes", false, false},
      {"Hi,\r\nsee below.\r\nCheers, bob", false, true},
  };
  for (const Case& test : cases) {
    CSpamCheckResult result;
    CSpamTestSlot slot;
    SpamTestProperNamesBody(&names, &slot, kSpamActionWeight, test.text, &result);
    SpamTestProperNamesFooter(&names, &slot, kSpamActionWeight, test.text, &result);
    EXPECT_EQ(Count(result, "xqzvxpropernamesbody") == 1, test.body) << test.text;
    EXPECT_EQ(Count(result, "xqzvxpropernamesfooter") == 1, test.footer) << test.text;
  }
}

TEST(OriginalMessageTest, QuotedBlocksInSeveralLanguages) {
  struct Case {
    const char* text;
    bool found;
  } cases[] = {
      {"Thanks\r\n-----Original Message-----\r\nFrom: a\r\nSent: Monday\r\nTo: b\r\nSubject: x\r\n", true},
      {"-----Urspr\374ngliche Nachricht-----\r\nVon: a\r\nGesendet: x\r\nAn: b\r\nBetreff: y", true},
      {"-----Original Message-----\r\nFrom: a\r\nTo: b\r\n", false},  // no Sent, no Subject
      {"From: a\r\nSent: x\r\nTo: b\r\nSubject: y\r\nOriginal Message", false},
  };
  for (const Case& test : cases) {
    CSpamCheckResult result;
    CSpamTestSlot slot;
    CStr text(test.text);
    const char* block = SpamTestOriginalMessage(&slot, kSpamActionWeight, text, &result);
    EXPECT_EQ(block != nullptr, test.found) << test.text;
    EXPECT_EQ(Count(result, "xqzvxoriginalmessage") == 1, test.found) << test.text;
  }
}

std::unique_ptr<CEmail> Mail(const std::string& message) {
  auto email = std::make_unique<CEmail>();
  email->AttachMessage(MemoryOf(message));
  return email;
}

TEST(OriginalMessageTest, FreshChainAndQuotedSubject) {
  struct Case {
    const char* subject;  // of the e-mail, dated Mon, 14 Dec 2026 10:00:00 +0000
    const char* quoted;   // the quoted block after the marker
    bool fresh;
    bool subjectInEmail;
  } cases[] = {
      {"Re: Budget 2027", "Sent: Fri, 11 Dec 2026 09:00:00 +0000\r\nSubject: Budget 2027 draft\r\n", true, true},
      {"RE: budget 2027", "Sent: Fri, 11 Dec 2026 09:00:00 +0000\r\nSubject:  (Budget 2027)\r\n", true, true},
      {"Budget", "Sent: Sun, 15 Nov 2026 09:00:00 +0000\r\nSubject: Holiday plans\r\n", false, false},
      // Each prefix goes once, in its order: "Re:" is not looked for again after "FW:".
      {"FW: Re: budget", "Sent: Fri, 11 Dec 2026 09:00:00 +0000\r\nSubject: budget\r\n", true, false},
      // Nothing is left of the subject: any quoted subject matches.
      {"Re:", "Sent: x\r\nSubject: anything\r\n", false, true},
      // The date has no line end, or cannot be read.
      {"Budget", "Subject: Budget\r\nSent: Fri, 11 Dec 2026 09:00:00 +0000", false, true},
      {"Budget", "Sent: soon\r\nSubject: other\r\n", false, false},
  };
  for (const Case& test : cases) {
    std::unique_ptr<CEmail> email = Mail(std::string("Date: Mon, 14 Dec 2026 10:00:00 +0000\r\nSubject: ") +
                                         test.subject + "\r\n\r\nbody\r\n");
    CSpamCheckResult result;
    CSpamTestSlot slot;
    SpamTestChainFresh(&slot, kSpamActionWeight, email.get(), test.quoted, &result);
    SpamTestSubjectInEmail(&slot, kSpamActionWeight, email.get(), test.quoted, &result);
    EXPECT_EQ(Count(result, "xqzvxchainfresh") == 1, test.fresh) << test.subject << " / " << test.quoted;
    EXPECT_EQ(Count(result, "xqzvxsubjectinemail") == 1, test.subjectInEmail) << test.subject << " / " << test.quoted;
  }
}

TEST(ShapeTokenTest, LineLayoutOfThePlainBody) {
  std::string thirteenLines;
  for (int i = 0; i < 13; i++) thirteenLines += "a line\r\n";
  struct Case {
    std::string body;
    const char* token;  // the one "st_" token, or none
    bool errorLine;     // "xqzvxlerr"
  } cases[] = {
      {"line one\r\nline two is longer than twelve\r\n\r\n", "st_13", false},
      {"no line end at all", "st_", false},
      {"a\r\n    bb\r\nthe unended rest is not measured", "st_1", false},
      {"hi\r\n-----Original Message-----\r\n" + std::string(40, 'x') + "\r\n", "st_1", false},
      {std::string(1100, 'w') + "\r\nshort\r\n", "st_q1", true},
      {thirteenLines, nullptr, false},  // more lines than a shape token holds
  };
  for (const Case& test : cases) {
    std::unique_ptr<CEmail> email = Mail("Subject: layout\r\n\r\n" + test.body);
    CSpamCheckResult result;
    AddLineShapeToken(email.get(), &result);
    CTokenTable* tokens = result.GetRuleHitList();
    EXPECT_EQ(tokens->GetEntryCount(), (test.token != nullptr ? 1 : 0) + (test.errorLine ? 1 : 0)) << test.body;
    if (test.token != nullptr) {
      EXPECT_EQ(Count(result, test.token), 1) << test.body;
    }
    EXPECT_EQ(Count(result, "xqzvxlerr") == 1, test.errorLine) << test.body;
  }
}

TEST(ShapeTokenTest, LevelsOfLineLengths) {
  struct Case {
    std::vector<int32_t> lengths;
    const char* token;
  } cases[] = {
      {{}, "st_"},
      {{0, 0}, "st_"},
      {{5, 11, 12, 0, 200}, "st_120q"},
      {{100, 100, 30}, "st_j3"},
      {std::vector<int32_t>(12, 10), nullptr},
  };
  for (const Case& test : cases) {
    CStr token;
    bool made = MakeShapeToken(static_cast<int32_t>(test.lengths.size()), test.lengths.data(), token);
    EXPECT_EQ(made, test.token != nullptr);
    if (made) {
      EXPECT_STREQ(token.GetTextOrEmpty(), test.token);
    }
  }
}

}  // namespace
