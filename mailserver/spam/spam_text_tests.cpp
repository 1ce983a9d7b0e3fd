// The subject and text-pattern tests of the spam check.
#include "mailserver/spam/spam_text_tests.h"

#include <strings.h>
#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "mailserver/spam/spam_blocker.h"
#include "mailserver/spam/spam_tests.h"
#include "mailserver/spam/subject_word_neutral.h"
#include "shared/base/regex/reg_exp.h"
#include "shared/base/strings/ascii_case.h"
#include "shared/base/strings/str_search.h"
#include "shared/base/time/date_parse.h"
#include "shared/base/tokens/token_table.h"
#include "shared/email/html/html_document.h"
#include "shared/email/message/email.h"
#include "shared/email/text/word_set.h"

namespace {

// Separator, punctuation and vowel sets of the tests, in Windows-1252.
constexpr char kSeparatorsS1[] = " \r\n\t.?!\"'`\222\243\200$;:,(){}[]<>\254%^*+=@~#/|\\-&_";
constexpr char kSeparatorsS2[] = ".?!\"'`\222\243\200$;:,(){}[]<>\254%^*+=@~#/|\\ \r\n\t_";
constexpr char kPunctuationP[] = " \r\n\t<>=+-/*.?!\"'`\222\243\200$;:,(){}[]<>\254%^*+=@~#/|\\";
constexpr char kWordPunctuationQ[] = ".?!\"'`\222\243\200$;:,(){}[]<>\254%^*+=@~#/|\\";
constexpr char kVowelsAndDigits[] =
    "0123456789AEIOUaeiuo\322\323\324\325\326\330\331\332\333\334\310\311\312\313\306\305\304\303\302\301"
    "\340\341\342\343\344\345\346\350\352\351\353\354\355\356\357\360\362\363\364\365\366\370\371\372\373\374";
constexpr char kWhite[] = " \r\n\t";

constexpr const char* kGappyExpressions[] = {
    "[-/\\\\ _\\.:;\\+={}^\\*!\n][a-zA-Z][-/\\\\ _\\.:;\\+={}^\\*!\n][a-zA-Z][-/\\\\ _\\.:;\\+={}^\\*!\n][a-zA-Z][-/"
    "\\\\ _\\.:;\\+={}^\\*!\n]([a-zA-Z][-/\\\\ _\\.:;\\+={}^\\*!\n])+",
    "[-/\\\\ _\\.:;\\+={}^\\*!\n][a-zA-Z]+[={}*!<>|][a-zA-Z]+([={}*!<>|][a-zA-Z]+)+[-/\\\\ _\\.:;\\+={}^\\*!\n]",
    " [a-zA-Z0-9]+[~#^|][a-zA-Z0-9]+ ",
    "[-/\\\\ _\\.:;\\+={}^\\*!\n][a-zA-Z] [ \\-_\\.:;={}!] [a-zA-Z] [ \\-_\\.:;={}!] [a-zA-Z]( [ \\-_\\.:;={}!] "
    "[a-zA-Z])+[-/\\\\ _\\.:;\\+={}^\\*!\n]",
};
constexpr char kPhoneExpression[] = "[Cc]all [a-zA-Z \t]+[0-9\\-]\\-[0-9]+";
constexpr char kNumericalExpression[] = "[a-zA-Z]+[013][a-zA-Z][a-zA-Z013][-/\\\\ _\\.:;\\+={}^\\*!\n]";
constexpr char kMoneyExpression[] =
    "([$\243]|USD|usd|US$|euro|Euro|eur|EUR|US dollars|US)([ ]*)([0-9]+[\\.,]*)(([0-9][0-9]+[\\.,]*000)|([0-9 "
    "]*million))";
// A stock symbol candidate: a run of four or five capitals A-Z at the start of the text or
// behind one of these, and at its end or in front of one of those.
constexpr char kTickerLeaders[] = "({ ";
constexpr char kTickerFollowers[] = ")}!:. ";

// A quoted message sent less than five days before the e-mail is a fresh chain.
constexpr int64_t kChainFreshSeconds = 5 * 24 * 3600;
// Skipped before the quoted and the e-mail's subject are compared.
constexpr char kQuoteLeaders[] = " \r\n\t(){}[]<>";
// The line layout: at most this many lines are measured (one more than a shape token holds,
// so that a longer text gives none), and a longer line than this is an error line.
constexpr int32_t kShapeLines = 12;
constexpr int32_t kLongestShapeLine = 1022;

// Matched texts that become a reason's detail are cut to this many bytes.
constexpr size_t kDetailLimit = 128;

// A compiled expression per pattern and thread: the tests run on the processor's thread
// and on the retraining thread, and a CRegExp is searched by one thread at a time.
CRegExp* Compiled(const char* pattern) {
  thread_local std::vector<std::pair<const char*, std::unique_ptr<CRegExp>>> cache;
  for (auto& entry : cache) {
    if (entry.first == pattern) return entry.second.get();
  }
  auto expression = std::make_unique<CRegExp>();
  if (expression->RegComp(pattern) == nullptr) return nullptr;
  cache.emplace_back(pattern, std::move(expression));
  return cache.back().second.get();
}

// The first match at or after `from`: its offset and length, or false. A search that its
// step allowance ended counts as no match.
bool Search(const char* pattern, const char* text, int32_t from, int32_t* offset, int32_t* length) {
  CRegExp* expression = Compiled(pattern);
  if (expression == nullptr) return false;
  int32_t found = expression->RegFindFrom(text, from);
  if (found < 0) return false;
  *offset = found;
  *length = expression->GetMatchLength();
  return true;
}

std::string Detail(const char* text, size_t length) { return std::string(text, std::min(length, kDetailLimit)); }

bool InSet(const char* set, char c) { return c != 0 && strchr(set, c) != nullptr; }

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// Of ASCII: letters, digits, the blank, '?', '.' and '!'. Beyond ASCII the same classes
// in every script (ICU): letters and digits, the combining marks that write vowels and
// accents onto letters (Devanagari, Thai, Hebrew points), white space, and the sentence
// ends (U+3002, U+FF01, U+061F, U+0964 ...). An invalid byte (c < 0) is none of these.
bool IsWordOrSentenceCharacter(UChar32 c) {
  if (c < 0x80) return c >= 0 && (IsAsciiLetter(static_cast<char>(c)) || IsAsciiDigit(static_cast<char>(c)) ||
                                   InSet(" ?.!", static_cast<char>(c)));
  return u_isalnum(c) || (U_GET_GC_MASK(c) & U_GC_M_MASK) != 0 || u_isUWhiteSpace(c) ||
         u_hasBinaryProperty(c, UCHAR_S_TERM);
}

// An emoji, however many code points write it (a family joined by U+200D, a flag of
// regional indicators or of tags, a skin tone, U+FE0F), is one picture the writer chose,
// and so is a symbol of another block ("★", "☆", "♥"): each counts as one word character.
// ASCII's symbols ("#", "$", "*") stay symbols unless a keycap or U+FE0F makes them emoji.
bool IsEmojiOrSymbol(UChar32 c) {
  if (c < 0x80 || c == 0xFFFD) return false;  // U+FFFD stands for an invalid byte
  return u_charType(c) == U_OTHER_SYMBOL || u_hasBinaryProperty(c, UCHAR_EXTENDED_PICTOGRAPHIC) ||
         u_hasBinaryProperty(c, UCHAR_EMOJI) || u_hasBinaryProperty(c, UCHAR_EMOJI_COMPONENT);
}

// One user-perceived character (an extended grapheme cluster) of the subject.
bool IsWordOrSentenceCluster(const icu::UnicodeString& text, int32_t start, int32_t end) {
  const UChar32 first = text.char32At(start);
  if (first != 0xFFFD && IsWordOrSentenceCharacter(first)) return true;
  if (IsEmojiOrSymbol(first)) return true;
  for (int32_t at = text.moveIndex32(start, 1); at < end; at = text.moveIndex32(at, 1)) {
    const UChar32 c = text.char32At(at);
    if (c == 0xFE0F || c == 0x20E3) return true;  // emoji presentation, keycap
  }
  return false;
}

}  // namespace

void SpamTestSubjectSpaces(CSpamTestSlot* slot, int32_t action, int32_t runLength, const char* subject,
                           CSpamCheckResult* result) {
  if (runLength <= 1 || subject == nullptr) return;
  int32_t run = 0;
  for (const char* at = subject; *at != 0; ++at) {
    run = InSet(kWhite, *at) ? run + 1 : 0;
    if (run >= runLength) {
      result->AddHitNumber(slot, action, "xqzvxsubjspaces", "the subject line contained a sequence of whitespaces",
                           run);
      return;
    }
  }
}

void SpamTestSubjectNonAlpha(CSpamTestSlot* slot, int32_t action, int32_t runLength, const char* subject,
                             CSpamCheckResult* result) {
  if (runLength < 2 || subject == nullptr) return;
  if (strncmp(subject, "=?iso", 5) == 0) subject += 5;
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(subject);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> clusters(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(),
                                                                                          status));
  if (U_FAILURE(status) || clusters == nullptr) return;
  clusters->setText(text);
  int32_t run = 0;
  int32_t neutralEnd = 0;  // emoticons and rules read as a blank
  for (int32_t start = clusters->first(), end = clusters->next(); end != icu::BreakIterator::DONE;
       start = end, end = clusters->next()) {
    if (start >= neutralEnd) neutralEnd = start + WordNeutralLengthAt(text, start);
    run = start < neutralEnd || IsWordOrSentenceCluster(text, start, end) ? 0 : run + 1;
    if (run >= runLength) {
      result->AddHitNumber(slot, action, "xqzvxsubjnonalpha",
                           "subject line contained a sequence of non alphanumeric characters", run);
      return;
    }
  }
}

void SpamTestSubjectPunctuation(CSpamTestSlot* slot, int32_t action, const char* subject, CSpamCheckResult* result) {
  if (subject == nullptr) return;
  size_t length = strlen(subject);
  size_t punctuation = 0, blanks = 0;
  for (const char* at = subject; *at != 0; ++at) {
    punctuation += InSet(kPunctuationP, *at);
    blanks += *at == ' ';
  }
  if (punctuation == length) {
    result->AddHit(slot, action, "xqzvxsubjpunct", "The subject was entirely punctuation marks", nullptr);
    result->CountRuleHit("xqzvxsubjpunct", 1);
  } else if (static_cast<double>(punctuation - blanks) > 0.75 * static_cast<double>(length)) {
    result->CountRuleHit("xqzvxsubjpuncty", 1);
    result->AddHit(slot, action, "xqzvxsubjpunct", "The subject was mainly punctuation marks", nullptr);
  }
}

namespace {

// A hash buster is a random string of ASCII letters. A word with a byte beyond ASCII is a
// word of another script (each of its letters one to four bytes, none of them a Latin
// vowel), however few vowels its bytes hold. 'y' is a vowel (Polish "Krzysztof", English
// "rhythm"), and a digraph that writes one sound is one consonant ("Szczyrk" is four
// consonants and a vowel).
constexpr const char* kOneSoundDigraphs[] = {"ch", "ck", "cz", "dz", "gh", "ph", "rz", "sh", "sz", "th"};

bool IsOneSoundDigraph(const char* at) {
  for (const char* digraph : kOneSoundDigraphs) {
    if (AsciiToLower(static_cast<unsigned char>(at[0])) == digraph[0] &&
        AsciiToLower(static_cast<unsigned char>(at[1])) == digraph[1]) {
      return true;
    }
  }
  return false;
}

bool IsHashLike(const char* word, size_t length) {
  if (length < 6 || length > 29) return false;
  size_t sounds = 0;
  size_t consonants = 0;
  for (size_t index = 0; index < length; ++index, ++sounds) {
    const char c = word[index];
    if (static_cast<unsigned char>(c) >= 0x80) return false;
    if (InSet(kVowelsAndDigits, c) || c == 'y' || c == 'Y') continue;
    consonants++;
    if (index + 1 < length && IsOneSoundDigraph(word + index)) index++;
  }
  std::string copy(word, length);
  return consonants * 100 / sounds >= 84 && copy.find("sdf") == std::string::npos;
}

// A product or licence key: two or more groups of letters and digits, all of one length
// of four or more, joined by single hyphens ("BCDFGH-JKLMNP-QRSTVW", "bcdfgh-jklmnp") or,
// in capitals, by white space ("BCDFGH JKLMNP QRSTVW", keys one per line once the lines
// are joined). The letters of a key are of one case; a group of mixed case is padding
// ("tcHMfmW-dKYrbfP"). Its groups are no padding, however few vowels they hold.
constexpr size_t kKeyGroupLength = 4;

enum class CKeyCase { kDigits, kUpper, kLower, kMixed };

struct CKeyGroup {
  const char* start;
  const char* end;
  CKeyCase letterCase;
  size_t Length() const { return static_cast<size_t>(end - start); }
};

CKeyGroup ReadKeyGroup(const char* start) {
  bool upper = false;
  bool lower = false;
  const char* at = start;
  for (; IsAsciiLetter(*at) || IsAsciiDigit(*at); ++at) {
    upper = upper || (*at >= 'A' && *at <= 'Z');
    lower = lower || (*at >= 'a' && *at <= 'z');
  }
  const CKeyCase letterCase = upper && lower ? CKeyCase::kMixed
                              : upper        ? CKeyCase::kUpper
                              : lower        ? CKeyCase::kLower
                                             : CKeyCase::kDigits;
  return {start, at, letterCase};
}

bool StartsKeyGroup(const char* at) { return IsAsciiLetter(*at) || IsAsciiDigit(*at); }

// What one walk over the groups from a word start found: the key's length (0 for none)
// and the first place where another walk could still find one. A walk that failed has
// read groups that every walk from a later one of them would read and fail on in the same
// way, so the caller starts none before that place: the text is walked once, however
// long its runs of groups ("ABCD-ABCD-...-ABCDE").
struct CKeyWalk {
  size_t length;
  const char* noKeyBefore;
};

// Groups joined by white space: the key ends at the first group that does not fit.
CKeyWalk WalkBlankJoinedKey(const CKeyGroup& first) {
  const char* at = first.end;
  int32_t groups = 1;
  for (;;) {
    const char* next = at + strspn(at, kWhite);
    if (next == at || !StartsKeyGroup(next)) break;
    const CKeyGroup group = ReadKeyGroup(next);
    if (group.Length() != first.Length() || group.letterCase == CKeyCase::kLower ||
        group.letterCase == CKeyCase::kMixed) {
      break;
    }
    at = group.end;
    groups++;
  }
  if (groups < 2) return {0, first.start + 1};
  return {static_cast<size_t>(at - first.start), at};
}

// Groups joined by hyphens: a group of another case ends the key ("BCDFGH-JKLMNP-win64"),
// a group that does not fit otherwise makes the whole run padding.
CKeyWalk WalkHyphenJoinedKey(const CKeyGroup& first) {
  CKeyCase keyCase = first.letterCase;
  const char* at = first.end;
  while (*at == '-' && StartsKeyGroup(at + 1)) {
    const CKeyGroup group = ReadKeyGroup(at + 1);
    // Every walk that reaches this group fails on it, a walk from it as well.
    if (group.Length() < kKeyGroupLength || group.letterCase == CKeyCase::kMixed) return {0, group.start + 1};
    if (group.letterCase != CKeyCase::kDigits && keyCase != CKeyCase::kDigits && group.letterCase != keyCase) break;
    // A walk from this group may still find a key of its length.
    if (group.Length() != first.Length()) return {0, group.start};
    if (group.letterCase != CKeyCase::kDigits) keyCase = group.letterCase;
    at = group.end;
  }
  if (at == first.end) return {0, first.start + 1};
  return {static_cast<size_t>(at - first.start), at};
}

CKeyWalk WalkKey(const char* start) {
  const CKeyGroup first = ReadKeyGroup(start);
  if (first.Length() < kKeyGroupLength || first.letterCase == CKeyCase::kMixed) return {0, start + 1};
  if (*first.end == '-' && StartsKeyGroup(first.end + 1)) return WalkHyphenJoinedKey(first);
  if (first.letterCase != CKeyCase::kLower) return WalkBlankJoinedKey(first);
  return {0, start + 1};
}

}  // namespace

void SpamTestHashBuster(CSpamTestSlot* slot, int32_t action, const char* rule, char* text, CSpamCheckResult* result) {
  if (text == nullptr || *text == 0) return;
  int32_t offset = 0, length = 0;
  if (Search(kPhoneExpression, text, 0, &offset, &length)) result->CountRuleHit("xqzvxcallphone", 2);
  char* runStart = nullptr;
  char* runEnd = nullptr;
  int32_t runWords = 0;
  const auto endRun = [&]() {
    if (runWords >= 3) {
      result->CountRuleHit(rule, 6);
      result->AddHit(slot, action, rule, "hash buster text was found",
                     Detail(runStart, static_cast<size_t>(runEnd - runStart)).c_str());
      memset(runStart, ' ', static_cast<size_t>(runEnd - runStart));
    }
    runStart = runEnd = nullptr;
    runWords = 0;
  };
  const char* noKeyBefore = text;
  char* at = text;
  while (*at != 0) {
    // Words a writer sets apart by commas ("strncpy, snprintf, strncat") are a list, so a
    // run ends there; padding is strung together by blanks or symbols ("tcHMfmW&dKYrb").
    bool listed = false;
    for (; InSet(kSeparatorsS1, *at); ++at) listed = listed || *at == ',' || *at == ';';
    if (*at == 0) break;
    if (listed) endRun();
    if (at >= noKeyBefore) {
      const CKeyWalk key = WalkKey(at);
      noKeyBefore = key.noKeyBefore;
      if (key.length != 0) {
        endRun();
        at += key.length;
        continue;
      }
    }
    char* word = at;
    while (*at != 0 && !InSet(kSeparatorsS1, *at)) ++at;
    if (*at == 0) break;  // a word at the very end is not examined
    size_t wordLength = static_cast<size_t>(at - word);
    if (IsHashLike(word, wordLength)) {
      if (runStart == nullptr) runStart = word;
      runEnd = at;
      ++runWords;
      continue;
    }
    endRun();
  }
}

namespace {

constexpr const char* kGappyExceptions[] = {"usa", "vsop", "xxxx", "asap", "aub",  "svp",
                                            "uzsm", "rsvp", "unicef", "nyad", "tatu", "uk"};

std::string Degap(const std::string& match) {
  std::string word;
  for (char c : match) {
    switch (c) {
      case '1': case '!': c = 'i'; break;
      case '{': case '}': case '[': case ']': c = ' '; break;
      case '|': c = 'l'; break;
      case '@': case '&': c = 'a'; break;
      case '3': case '\243': c = 'e'; break;
      default: break;
    }
    if (!InSet(kSeparatorsS2, c)) word += c;
  }
  return word;
}

std::string TrimWhite(const std::string& text) {
  size_t start = text.find_first_not_of(kWhite);
  if (start == std::string::npos) return std::string();
  return text.substr(start, text.find_last_not_of(kWhite) - start + 1);
}

}  // namespace

void SpamTestGappyText(CSpamTestSlot* slot, int32_t action, const char* text, const char* rule,
                       CSpamCheckResult* result) {
  if (text == nullptr || *text == 0) return;
  int32_t textLength = static_cast<int32_t>(strlen(text));
  // The first match of each expression at or after the last search start (-1: none left).
  // A match found further on still is the first one from a later start, so each
  // expression is searched again only once the walk has passed its match: the walk stays
  // linear in the text however many matches it holds.
  constexpr int32_t kExpressions = 4;
  int32_t nextOffset[kExpressions];
  int32_t nextLength[kExpressions];
  for (int32_t index = 0; index < kExpressions; ++index) nextOffset[index] = -2;
  int32_t from = 0;
  while (from < textLength) {
    int32_t offset = 0, length = 0;
    int32_t number = 0;
    for (int32_t index = 0; index < kExpressions && number == 0; ++index) {
      if (nextOffset[index] == -2 || (nextOffset[index] >= 0 && nextOffset[index] < from)) {
        if (!Search(kGappyExpressions[index], text, from, &nextOffset[index], &nextLength[index])) {
          nextOffset[index] = -1;
        }
      }
      if (nextOffset[index] >= 0) {
        offset = nextOffset[index];
        length = nextLength[index];
        number = index + 1;
      }
    }
    if (number == 0 || length <= 0) return;
    std::string match = Detail(text + offset, static_cast<size_t>(length));
    CStr token;
    token.Format("%s%ld", rule, static_cast<long>(number));
    result->CountRuleHit(token.GetTextOrEmpty(), 1);
    std::string word = Degap(match);
    if (!word.empty()) result->CountRuleHit(word.c_str(), 1);
    bool lettersOnly = !word.empty();
    for (char c : word) lettersOnly = lettersOnly && IsAsciiLetter(c);
    bool exception = false;
    for (const char* known : kGappyExceptions) exception = exception || strcasecmp(word.c_str(), known) == 0;
    if (length < 20 && lettersOnly && !exception)
      result->AddHit(slot, action, token.GetTextOrEmpty(), "g-a-p-p-y text was found", match.c_str());
    std::string even, odd;
    for (size_t index = 0; index < word.size(); ++index) (index % 2 == 0 ? even : odd) += word[index];
    for (const std::string& half : {TrimWhite(even), TrimWhite(odd)}) {
      if (!half.empty()) result->CountRuleHit(half.c_str(), 1);
    }
    from = offset + length;
  }
}

void SpamTestNumericalText(CSpamTestSlot* slot, int32_t action, const char* text, CSpamCheckResult* result) {
  int32_t offset = 0, length = 0;
  if (text != nullptr && Search(kNumericalExpression, text, 0, &offset, &length))
    result->AddHit(slot, action, "xqzvxsubjnumerical", "numerical text found",
                   Detail(text + offset, static_cast<size_t>(length)).c_str());
}

namespace {

// The start of a money amount that ends in "million" at `million`, or null.
const char* MoneyStart(const char* text, const char* million) {
  const char* run = million;
  while (run > text && (IsAsciiDigit(run[-1]) || run[-1] == ' ' || run[-1] == ',')) --run;
  if (run == text) return nullptr;
  const char* first = run;
  char before = run[-1];
  if (before == '$' || before == '\243') return run - 1;
  struct Currency {
    const char* word;
    size_t length;
  };
  for (Currency currency : {Currency{"USD", 3}, Currency{"US", 2}, Currency{"euro", 4}, Currency{"Dollars", 7},
                            Currency{"GBP", 3}}) {
    if (static_cast<size_t>(first - text) > currency.length &&
        strncasecmp(first - currency.length, currency.word, currency.length) == 0)
      return first - currency.length;
  }
  if (before == 'y' || before == 'Y') {
    const char* word = run - 1;
    while (word - 1 > text && IsAsciiLetter(word[-1])) --word;
    for (const char* tens : {"TWENTY", "THIRTY", "FORTY", "FOURTY", "FIFTY", "SIXTY", "SEVENTY", "EIGHTY", "NINETY"}) {
      if (strncasecmp(word, tens, strlen(tens)) == 0) return word;
    }
  }
  return nullptr;
}

}  // namespace

void SpamTestMoney(CSpamTestSlot* slot, int32_t action, const char* text, CSpamCheckResult* result) {
  if (text == nullptr || *text == 0) return;
  std::string match;
  const char* million = StrFindNoCaseForwarder(text, "million");
  if (million != nullptr && million != text) {
    const char* start = MoneyStart(text, million);
    if (start != nullptr) match.assign(start, million + 7);
  }
  int32_t offset = 0, length = 0;
  if (match.empty() && Search(kMoneyExpression, text, 0, &offset, &length))
    match.assign(text + offset, static_cast<size_t>(length));
  if (match.empty()) return;
  CStr reason;
  reason.Format("the expression '%s' was found", Detail(match.data(), match.size()).c_str());
  result->AddHit(slot, action, "xqzvxmillion", reason.GetTextOrEmpty(), nullptr);
}

namespace {

bool IsWordCharacter(char c) { return IsAsciiLetter(c) || IsAsciiDigit(c); }

}  // namespace

// The first match of the expression "[a-zA-Z0-9]+<!--[a-zA-Z0-9]*-->[a-zA-Z0-9]+", found
// from its one literal "<!--": the word in front of a comment holds no '<', so the
// leftmost match belongs to the first comment that qualifies and reaches from the start
// of the word in front of it to the end of the word behind it. (Searching the expression
// from every letter of a long text cost the spam check a tenth of its time.) Only a
// comment with a letter or digit on both sides counts: on the SpamAssassin corpus that
// shape is found in spam alone, while comments that touch a tag ("><!--WSSTRIPPABLEEND--><")
// mark templates of legitimate newsletters as often as spam.
void SpamTestComment(CSpamTestSlot* slot, int32_t action, const char* text, CSpamCheckResult* result) {
  if (text == nullptr) return;
  for (const char* open = std::strstr(text, "<!--"); open != nullptr; open = std::strstr(open + 1, "<!--")) {
    if (open == text || !IsWordCharacter(open[-1])) continue;
    const char* close = open + 4;
    while (IsWordCharacter(*close)) ++close;
    if (std::strncmp(close, "-->", 3) != 0 || !IsWordCharacter(close[3])) continue;
    const char* start = open;
    while (start > text && IsWordCharacter(start[-1])) --start;
    const char* end = close + 3;
    while (IsWordCharacter(*end)) ++end;
    result->AddHit(slot, action, "xqzvxcomment", "suspicious comment was found",
                   Detail(start, static_cast<size_t>(end - start)).c_str());
    return;
  }
}

void AddSubjectShapeTokens(const char* subject, CSpamCheckResult* result) {
  if (subject == nullptr || *subject == 0) return;
  const char* rest = subject;
  // Replies of replies mix the prefixes ("Re: fwd: RE: hello"), so they are skipped until
  // none is left.
  for (bool skipped = true; skipped;) {
    skipped = false;
    for (const char* prefix : {"re:", "fwd:", "fw:", "aw:"}) {
      size_t length = strlen(prefix);
      while (strncasecmp(rest, prefix, length) == 0) {
        rest += length;
        rest += strspn(rest, kWhite);
        skipped = true;
      }
    }
  }
  const char* text = rest + strspn(rest, kWhite);
  char first = *text;
  if (first != 0 && !IsAsciiLetter(first) && !IsAsciiDigit(first)) {
    CStr token;
    token.Format("^_0x%2x", static_cast<int>(static_cast<signed char>(first)));
    result->CountRuleHit(token.GetTextOrEmpty(), 1);
  }
  if (atoi(text) > 0) {
    const char* after = text;
    while (IsAsciiDigit(*after)) ++after;
    after += strspn(after, kWhite);
    result->CountRuleHit(*after == '%' ? "xqzvxsubjpcstart" : "xqzvxsubjnumstart", 1);
  }
  if (strchr(text, '%') != nullptr) result->CountRuleHit("xqzvxsubjpc", 1);
  if (strpbrk(text, "0123456789") != nullptr) result->CountRuleHit("xqzvxsubjnum", 1);
  if (strchr(text, '$') != nullptr) result->CountRuleHit("xqzvxsubjusd", 1);
  if (strchr(text, '!') != nullptr) result->CountRuleHit("xqzvxsubjexc", 1);
  if (strchr(text, '?') != nullptr) result->CountRuleHit("xqzvxsubjq", 1);

  bool capitalWord = false;
  for (const char* at = rest; *at != 0 && !capitalWord;) {
    at += strspn(at, " \r\n\t.?!\"'`\222\243\200$;:,(){}[]<>\254%^*+=@~#/|\\");
    if (*at >= 'A' && *at <= 'Z') {
      const char* end = at + 1;
      while ((*end >= 'A' && *end <= 'Z') || InSet(kWordPunctuationQ, *end)) ++end;
      if (InSet(kWhite, *end)) capitalWord = true;
    }
    at += strcspn(at, kWhite);
  }
  if (!capitalWord) return;
  result->CountRuleHit("xqzvxsubjcapword", 1);
  std::string letters;
  for (const char* at = rest; *at != 0; ++at) {
    if (!InSet(kSeparatorsS1, *at)) letters += *at;
  }
  size_t upper = 0;
  for (char c : letters) upper += c >= 'A' && c <= 'Z';
  if (!letters.empty() && static_cast<double>(upper) / static_cast<double>(letters.size()) > 0.9)
    result->CountRuleHit("xqzvxsubjcapall", 1);
}

namespace {

bool HasStockVocabulary(const char* text) {
  CStr copy(text);
  auto word = [&copy](const char* phrase) { return copy.FindWord(phrase, false, kWhite) != nullptr; };
  auto anywhere = [text](const char* phrase) { return StrFindNoCaseForwarder(text, phrase) != nullptr; };
  for (const char* phrase : {"Symbol", "Symm:", "Symb0l", "Prev. close"})
    if (word(phrase)) return true;
  for (const char* phrase : {"Sy-m-b", "st0ck", "stock market", "low-risk"})
    if (anywhere(phrase)) return true;
  for (const char* phrase :
       {"sell order", "smallcap", "small cap", "microcap", "micro-cap", "micro cap", "wall street", "wallstreet"})
    if (word(phrase)) return true;
  if (anywhere("equity")) return true;
  if (anywhere("explode") && anywhere("watch")) return true;
  if (anywhere("grow") && anywhere("invest")) return true;
  if (anywhere("exciting stock") || anywhere("Current Price")) return true;
  for (const char* phrase : {"strong buy", "Investor", "Investing", "traders", "explosive growth", "trading"})
    if (word(phrase)) return true;
  return false;
}

}  // namespace

// The candidates are taken in one pass over the runs of capitals: a text of thousands of
// capital English words, each turned down, is read once.
bool FindStockTicker(const char* text, CStr& symbol) {
  if (text == nullptr || *text == 0) return false;
  const CEnglishWordSet* dictionary = GetEnglishDictionary();
  const auto capital = [](char c) { return c >= 'A' && c <= 'Z'; };
  for (const char* at = text; *at != 0;) {
    if (!capital(*at)) {
      ++at;
      continue;
    }
    const char* end = at;
    while (capital(*end)) ++end;
    const bool candidate = end - at >= 4 && end - at <= 5 && (at == text || InSet(kTickerLeaders, at[-1])) &&
                           (*end == 0 || InSet(kTickerFollowers, *end));
    const char* start = at;
    at = end;
    if (!candidate) continue;
    const std::string found(start, end);
    if (dictionary != nullptr) {
      if (dictionary->Contains(found.c_str())) continue;
      if (found.size() > 4 && found.back() == 'S' && dictionary->Contains(found.substr(0, found.size() - 1).c_str()))
        continue;
    }
    if (!HasStockVocabulary(text)) return false;
    symbol.AssignCString(found.c_str());
    return true;
  }
  return false;
}

void AddTickerTokens(const char* text, CSpamCheckResult* result) {
  CStr symbol;
  if (!FindStockTicker(text, symbol)) return;
  result->CountRuleHit("xqzvxticker", 1);
  CStr token;
  token.Format("_sym_%s", symbol.GetTextOrEmpty());
  result->CountRuleHit(token.GetTextOrEmpty(), 1);
}

namespace {

// The first `limit` words of the text split at the separators.
std::vector<std::string> FirstWords(const std::string& text, const char* separators, size_t limit) {
  std::vector<std::string> words;
  size_t at = 0;
  while (words.size() < limit) {
    at = text.find_first_not_of(separators, at);
    if (at == std::string::npos) break;
    size_t end = text.find_first_of(separators, at);
    words.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end;
  }
  return words;
}

}  // namespace

void SpamTestProperNamesBody(const CWordSet* names, CSpamTestSlot* slot, int32_t action, const char* text,
                             CSpamCheckResult* result) {
  if (names == nullptr || text == nullptr) return;
  std::string line(text, strcspn(text, "\n"));
  line = SpamLowerCopy(line.substr(0, 64));
  for (const std::string& word : FirstWords(line, ", !.\t\r\n", 5)) {
    bool greeting = false;
    for (const char* prefix : {"mr", "dear", "hi", "hey", "hello"}) greeting = greeting || word.rfind(prefix, 0) == 0;
    if (greeting || !names->Contains(word.c_str())) continue;
    result->AddHit(slot, action, "xqzvxpropernamesbody", nullptr, nullptr);
    return;
  }
}

void SpamTestProperNamesFooter(const CWordSet* names, CSpamTestSlot* slot, int32_t action, const char* text,
                               CSpamCheckResult* result) {
  if (names == nullptr || text == nullptr) return;
  std::string copy = SpamLowerCopy(text);
  size_t closing = std::string::npos;
  for (const char* word : {"regards", "sincerely", "faithfully", "laters", "cheers", "yours,", "love,"}) {
    closing = copy.find(word);
    if (closing != std::string::npos) break;
  }
  if (closing == std::string::npos) return;
  size_t at = closing;
  while (at < copy.size() && copy[at] >= 0x42 && copy[at] <= 0x79) ++at;
  while (at < copy.size() && InSet(",!. \r\n\t", copy[at])) ++at;
  std::string rest = copy.substr(at, 64);
  for (const std::string& word : FirstWords(rest, ".,<>?/:@;'~# \r\n\t", 5)) {
    if (names->Contains(word.c_str())) {
      result->AddHit(slot, action, "xqzvxpropernamesfooter", nullptr, nullptr);
      return;
    }
  }
}

const char* FindQuotedHeaderBlock(const CStr& text, const char* marker, const char* toLabel, const char* fromLabel,
                                  const char* sentLabel, const char* subjectLabel) {
  const char* found = text.FindText(marker);
  if (found == nullptr) return nullptr;
  for (const char* label : {fromLabel, toLabel, sentLabel, subjectLabel}) {
    if (strstr(found, label) == nullptr) return nullptr;
  }
  return found;
}

const char* SpamTestOriginalMessage(CSpamTestSlot* slot, int32_t action, const CStr& text, CSpamCheckResult* result) {
  struct Marker {
    const char* marker;
    const char* to;
    const char* from;
    const char* sent;
    const char* subject;
  };
  static constexpr Marker kMarkers[] = {
      {"Original Message", "To: ", "From: ", "Sent: ", "Subject: "},
      {"Urspr\374ngliche Nachricht", "An: ", "Von: ", "Gesendet: ", "Betreff: "},
      {"Message d'origine", "\300: ", "De: ", "Date: ", "Objet: "},
      {"Message d'origine", "\300 :", "De :", "Envoy\351 :", "Objet :"},
      {"Ursprungligt meddelande", "Till:", "Fr\345n:", "Datum:", "\304mne:"},
      {"Opprinnelig melding", "Til:", "Fra:", "Dato:", "Emne:"},
      {"Oprindelig melding", "Til:", "Fra:", "Sendt:", "Emne:"},
      {"Messaggio originale", "A:", "Da:", "Data:", "Oggetto:"},
  };
  for (const Marker& marker : kMarkers) {
    const char* block = FindQuotedHeaderBlock(text, marker.marker, marker.to, marker.from, marker.sent, marker.subject);
    if (block != nullptr) {
      result->AddHit(slot, action, "xqzvxoriginalmessage", nullptr, nullptr);
      return block;
    }
  }
  return nullptr;
}

void SpamTestChainFresh(CSpamTestSlot* slot, int32_t action, CEmail* email, const char* block,
                        CSpamCheckResult* result) {
  if (email == nullptr || block == nullptr) return;
  const char* sent = std::strstr(block, "Sent: ");
  if (sent == nullptr) return;
  sent += 6;
  const char* end = std::strchr(sent, '\n');
  if (end == nullptr) return;
  const TimeValue quoted = ParseDateTime(std::string(sent, end).c_str());
  const int64_t date = email->GetDate(false);
  // Without both dates there is nothing to compare: an unreadable date is not a fresh one.
  if (quoted <= 0 || date <= 0) return;
  if (date - kChainFreshSeconds < quoted) result->AddHit(slot, action, "xqzvxchainfresh", nullptr, nullptr);
}

void SpamTestSubjectInEmail(CSpamTestSlot* slot, int32_t action, CEmail* email, const char* block,
                            CSpamCheckResult* result) {
  if (email == nullptr || block == nullptr) return;
  const char* quoted = std::strstr(block, "Subject: ");
  const char* subject = email->GetSubject();
  if (quoted == nullptr || subject == nullptr) return;
  quoted += 9;
  subject += std::strspn(subject, "(){}[]<> \r\n\t");
  for (const char* prefix : {"Re:", "FW:", "Fwd:", "AW:"}) {
    const size_t length = std::strlen(prefix);
    if (strncasecmp(subject, prefix, length) == 0) subject += length;
  }
  subject += std::strspn(subject, kQuoteLeaders);
  quoted += std::strspn(quoted, kQuoteLeaders);
  if (strncasecmp(quoted, subject, std::strlen(subject)) == 0) {
    result->AddHit(slot, action, "xqzvxsubjectinemail", nullptr, nullptr);
  }
}

void AddLineShapeToken(CEmail* email, CSpamCheckResult* result) {
  if (email == nullptr) return;
  CHtmlDocument body;
  email->GetBodyPlain(body, nullptr, 0, nullptr);
  std::string text(body.GetTextOrEmpty(), static_cast<size_t>(body.GetLength()));
  if (text.empty()) return;
  const size_t quote = SpamLowerCopy(text).find("--original message");
  if (quote != std::string::npos) text.resize(quote);
  // One length per line ended by CR LF; the rest after the last CR LF is not a line.
  int32_t lengths[kShapeLines] = {};
  int32_t count = 0;
  size_t at = 0;
  while (count < kShapeLines) {
    const size_t end = text.find("\r\n", at);
    if (end == std::string::npos) break;
    lengths[count++] = static_cast<int32_t>(end - at);
    at = end + 2;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) at++;
  }
  if (count > 0 && *std::max_element(lengths, lengths + count) > kLongestShapeLine) {
    result->CountRuleHit("xqzvxlerr", 1);
  }
  while (count > 1 && lengths[count - 1] == 0) count--;
  CStr token;
  if (MakeShapeToken(count, lengths, token)) result->CountRuleHit(token.GetTextOrEmpty(), 1);
}

bool MakeShapeToken(int32_t count, const int32_t* lengths, CStr& token) {
  if (count > 11) return false;
  token.AssignCString("st_");
  int32_t previous = 0;
  for (int32_t index = 0; index < count; ++index) {
    int32_t level = lengths[index] == 0 ? 0 : std::min(lengths[index] / 12 + 1, 16);
    if (level == previous) continue;
    token.AppendChar(level <= 8 ? static_cast<char>('0' + level) : static_cast<char>('a' + level));
    previous = level;
  }
  return true;
}
