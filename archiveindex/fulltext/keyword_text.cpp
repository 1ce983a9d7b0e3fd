// CKeywordStore: the word filter, adding and removing whole texts, query lookups, term
// weights and sentence scores.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "archiveindex/fulltext/keyword_store.h"
#include "archiveindex/fulltext/word_case.h"
#include "shared/base/strings/str_edit.h"
#include "shared/base/strings/str_search.h"
#include "shared/email/text/utf8_classes.h"

namespace {

// Words of 21 up to the maximum length are cut to this many characters.
constexpr int32_t kCutLength = 20;
// Single bits, so that the classes met in a word can be or-ed together and FilterWord can compare
// the sum with exact combinations.
constexpr int32_t kClassLetters = 1;
constexpr int32_t kClassDigits = 2;
constexpr int32_t kClassOthers = 4;
// No UTF-8 character is longer.
constexpr int32_t kMaxCharacterBytes = 4;
// The factor for the first scored sentence. It falls by one with each further scored sentence, so
// of two equal sentences the earlier one scores higher.
constexpr int64_t kFirstSentenceRank = 1000;
constexpr char kSentenceEnds[] = ".?!";
constexpr char kSentenceQuotes[] = "\"";
constexpr char kBlanks[] = " \r\n\t";

// The leading decimal digits of at most `length` bytes; a value past 32 bits comes out
// as UINT64_MAX.
uint64_t ParseNumber(const char* text, int32_t length) {
  uint64_t value = 0;
  for (int32_t i = 0; i < length && text[i] >= '0' && text[i] <= '9'; i++) {
    value = value * 10 + static_cast<uint64_t>(text[i] - '0');
    // Stopping here keeps the 64-bit value from wrapping: it is at most 0xFFFFFFFF before each
    // step, and ten times that fits easily. "4294967296" gives UINT64_MAX; text without a leading
    // digit gives 0.
    if (value > 0xFFFFFFFF) return UINT64_MAX;
  }
  return value;
}

bool IsAscii(const char* text, int32_t length) {
  for (int32_t i = 0; i < length; i++) {
    if (static_cast<unsigned char>(text[i]) >= 0x80) return false;
  }
  return true;
}

void AsciiLowerInPlace(char* text, int32_t length) {
  for (int32_t i = 0; i < length; i++) {
    if (text[i] >= 'A' && text[i] <= 'Z') text[i] = static_cast<char>(text[i] - 'A' + 'a');
  }
}

// Bit 1 letters, bit 2 digits, bit 4 anything else; `digits` counts the digits.
int32_t CharacterClasses(const char* word, int32_t length, int32_t& digits) {
  int32_t classes = 0;
  digits = 0;
  for (int32_t at = 0; at < length;) {
    const unsigned char byte = static_cast<unsigned char>(word[at]);
    const int32_t width = Utf8SequenceLength(byte);
    // Tested before the character is classified, so that the Unicode lookups below don't read past
    // the end of the word.
    if (at + width > length) return classes | kClassOthers;  // a cut character
    if (byte < 0x80) {
      // Setting bit 0x20 turns 'A' to 'Z' into 'a' to 'z', so one range test covers both cases.
      // The neighbours '@' and '[' become '`' and '{', which lie outside the range.
      if ((byte | 0x20) >= 'a' && (byte | 0x20) <= 'z') {
        classes |= kClassLetters;
      } else if (byte >= '0' && byte <= '9') {
        classes |= kClassDigits;
        digits++;
      } else {
        classes |= kClassOthers;
      }
    } else if (width == kMaxCharacterBytes) {
      classes |= kClassOthers;  // beyond the classified planes (emoji and the like)
    } else if (Utf8IsDigit(word + at)) {
      classes |= kClassDigits;
      digits++;
    } else if (Utf8IsAlpha(word + at)) {
      classes |= kClassLetters;
    } else {
      classes |= kClassOthers;
    }
    at += width;
  }
  return classes;
}

}  // namespace

// --- The word filter ---------------------------------------------------------------------

bool CKeywordStore::IsStopWord(const char* word, int32_t length) {
  const char* lookup = word;
  char lowered[kFilterWordBufferBytes];
  if (!IsAscii(word, length)) {  // the sets fold ASCII letters themselves
    // One byte of the buffer is held back for the final zero, because the sets look up
    // zero-terminated text.
    const int32_t written = Utf8LowerSimple(word, length, lowered, kFilterWordBufferBytes - 1);
    lowered[written] = 0;
    lookup = lowered;
  }
  return (stopWords != nullptr && stopWords->Find(lookup) != nullptr) ||
         (extraStopWords != nullptr && extraStopWords->Find(lookup) != nullptr);
}

// Works in place, and the order of steps matters: each one sees the word as the step before left
// it. After false the buffer may already be cut, so callers must not use it.
bool CKeywordStore::FilterWord(CStemmer& stemmer, int32_t& length, char* word, bool& isNumber, bool& startsUpper) {
  isNumber = false;
  startsUpper = false;
  // A length of 128 is refused too, since the final zero written next needs a byte of its own.
  if (word == nullptr || length <= 0 || length >= kFilterWordBufferBytes) return false;
  word[length] = 0;
  const int32_t characters = Utf8CharCount(word, length);
  if (characters < minimumLength) return false;
  if (characters > kCutLength) {
    if (characters > maximumLength) return false;
    // The cut falls between characters: 21 Cyrillic letters take 42 bytes and keep the first 40. A
    // word of exactly 20 characters doesn't come here.
    length = Utf8CharOffset(word, length, kCutLength);
    word[length] = 0;
  }
  int32_t digits = 0;
  // Taken after the cut, so digits beyond the twentieth character don't count.
  const int32_t classes = CharacterClasses(word, length, digits);
  if (classes == kClassLetters || classes == (kClassLetters | kClassOthers)) {
    // letters, perhaps with hyphens and the like: a word
  } else if (!numbersAccepted) {
    return false;
  } else if (classes == (kClassLetters | kClassDigits) || classes == (kClassLetters | kClassDigits | kClassOthers)) {
    // letters with digits: a word, if the digits are few
  } else if (classes == kClassDigits || classes == (kClassDigits | kClassOthers)) {
    // A number leaves before the hyphen, case and stemming steps. A token such as "2010-2012" so
    // keeps its dash, which LookupQuery reads as a range.
    isNumber = true;
    return true;
  } else {
    return false;
  }
  // A maximum of 0 switches the limit off. With 3, "mp3" passes and "abc1234" doesn't.
  if (maximumDigits != 0 && digits > maximumDigits) return false;
  // Asked before the stemmer runs, so stop words are matched as they are written, not as stems.
  if (IsStopWord(word, length)) return false;
  if (!hyphens.empty()) {
    // A run of hyphen characters becomes one '-': "e-mail__box" gives "e-mail-box". The loop below
    // then takes hyphens off the end, so "word--" and "word" are one term.
    length = StrCollapseChars(word, hyphens.c_str(), '-');
    while (length > 0 && word[length - 1] == '-') word[--length] = 0;
  }
  // Must come before lower-casing, which would lose the capital.
  startsUpper = Utf8StartsUpper(word, length);
  if (!caseSensitive) {
    if (IsAscii(word, length)) {
      AsciiLowerInPlace(word, length);
    } else {
      // Lower-casing outside ASCII can change the number of bytes, so it writes to a second buffer
      // and the length is taken from the result.
      char lowered[kFilterWordBufferBytes];
      length = Utf8LowerSimple(word, length, lowered, kFilterWordBufferBytes - 1);
      std::memcpy(word, lowered, static_cast<size_t>(length));
      word[length] = 0;
    }
  }
  // The stemmer changes the word in the buffer, so its length is measured again; on any other
  // result the old length stands.
  if (stemmer.Stem(word, length) == 0) length = static_cast<int32_t>(std::strlen(word));
  // Comes last, so that the stemmer still sees real characters. Each byte becomes one capital
  // letter and the length stays: 0xE9 is 233, which leaves 25 and gives 'Z'.
  if (foldHighBytes) {
    for (int32_t i = 0; i < length; i++) {
      const unsigned char byte = static_cast<unsigned char>(word[i]);
      if (byte >= 0x80) word[i] = static_cast<char>('A' + byte % 26);
    }
  }
  return true;
}

// Filters a copy, because FilterWord cuts and rewrites its buffer. The token's own bytes are only
// read, and LookupWord relies on that when it passes its caller's constant text.
bool CKeywordStore::FilterToken(CStemmer& stemmer, const Token& token, char* buffer, int32_t& length, bool& isNumber,
                                bool& startsUpper) {
  // A token of more bytes than the longest word can have characters is dropped unread.
  if (token.length <= 0 || token.length > maximumLength * kMaxCharacterBytes ||
      token.length >= kFilterWordBufferBytes) {
    return false;
  }
  std::memcpy(buffer, token.text, static_cast<size_t>(token.length));
  length = token.length;
  buffer[length] = 0;
  return FilterWord(stemmer, length, buffer, isNumber, startsUpper);
}

// --- Whole texts -------------------------------------------------------------------------

void CKeywordStore::AddText(CStr&& text, uint32_t postingLow, uint32_t postingHigh, CSZList* collectList) {
  ChangeText(std::move(text), postingLow, postingHigh, collectList, false);
}

// The terms are worked out again from the text, so it must be the text that was added, with the
// same postings and filter settings, or other terms are touched.
void CKeywordStore::RemoveText(CStr&& text, uint32_t postingLow, uint32_t postingHigh) {
  ChangeText(std::move(text), postingLow, postingHigh, nullptr, true);
}

void CKeywordStore::ChangeText(CStr&& text, uint32_t postingLow, uint32_t postingHigh, CSZList* collectList,
                               bool remove) {
  // SplitTokens writes zeros into this buffer and the tokens point into it, so it must outlive
  // them.
  CStr buffer(std::move(text));
  if (buffer.GetLength() <= 0) return;
  std::vector<Token> tokens;
  SplitTokens(buffer.GetData(), buffer.GetLength(), tokens);

  // Filtered first, then sorted: every term of the text counts once, whatever spellings
  // led to it (its first occurrence decides the capitalisation bit).
  struct Term {
    // An offset and not a pointer, because the string of terms may move while it grows.
    uint32_t offset;
    int32_t length;
    bool number;
    bool upper;
  };
  std::string terms;
  std::vector<Term> accepted;
  accepted.reserve(tokens.size());
  char word[kFilterWordBufferBytes];
  for (const Token& token : tokens) {
    int32_t length = 0;
    bool number = false;
    bool upper = false;
    if (!FilterToken(indexStemmer, token, word, length, number, upper) || length <= 0) continue;
    accepted.push_back({static_cast<uint32_t>(terms.size()), length, number, upper});
    terms.append(word, static_cast<size_t>(length));
  }
  auto view = [&terms](const Term& term) {
    return std::string_view(terms.data() + term.offset, static_cast<size_t>(term.length));
  };
  // Brings equal terms side by side for the duplicate test below. It must be stable: "Cat cat"
  // keeps the capital first and sets the bit, "cat Cat" doesn't.
  std::stable_sort(accepted.begin(), accepted.end(),
                   [&](const Term& first, const Term& second) { return view(first) < view(second); });

  CStr normal;
  for (size_t i = 0; i < accepted.size(); i++) {
    const Term& term = accepted[i];
    if (i > 0 && view(accepted[i - 1]) == view(term)) continue;
    const char* termText = terms.data() + term.offset;
    if (term.number) {
      // When terms are being collected, numbers are neither stored nor listed.
      if (numberStore != nullptr && collectList == nullptr) {
        ChangeNumbers(termText, term.length, postingLow, postingHigh, remove);
      }
      continue;
    }
    // The bit is cleared as well as set, so it depends on the word alone and not on what the
    // caller's high word held. Adding and removing both use this value, so a removal names the
    // same posting.
    const uint32_t high = term.upper ? (postingHigh | capitalisationBit) : (postingHigh & ~capitalisationBit);
    normal.SetBytes(term.length, termText);
    if (collectList != nullptr) {
      collectList->Add(normal.GetData());
    } else if (remove) {
      RemoveWordOccurrence(term.length, termText, postingLow, high);
    } else {
      AddNormalisedWord(normal, MakePosting(postingLow, high));
    }
  }
}

// Each run of ASCII digits in the token is a value of its own: "2010-12" gives 2010 and 12. The
// number store must be set, which ChangeText checks.
void CKeywordStore::ChangeNumbers(const char* token, int32_t length, uint32_t postingLow, uint32_t postingHigh,
                                  bool remove) {
  for (int32_t at = 0; at < length;) {
    if (token[at] < '0' || token[at] > '9') {
      at++;
      continue;
    }
    const uint64_t value = ParseNumber(token + at, length - at);
    while (at < length && token[at] >= '0' && token[at] <= '9') at++;
    // The whole run has been passed by now, so the tail of a number that is too large isn't taken
    // for another number.
    if (value > 0xFFFFFFFF) continue;  // no such value in the store
    if (remove) {
      numberStore->RemoveNumber(static_cast<uint32_t>(value), postingLow, postingHigh);
    } else {
      numberStore->AddNumber(static_cast<uint32_t>(value), postingLow, postingHigh);
    }
  }
}

void CKeywordStore::AddHtmlText(CStr&& text, uint32_t postingLow, uint32_t postingHigh) {
  CStr html(std::move(text));
  html.ReplaceAll("&nbsp;", " ");
  // Removed without a blank and before the tags are, so "key<b></b>word" stays one word.
  html.RemoveAllNoCase(7, "<b></b>");
  html.RemoveAllNoCase(4, "</n>");
  // Sections whose content must go come before the general tag step, which would stop at the first
  // '>' and leave the text of a comment or script to be indexed.
  html.RemoveSections(4, "<!--", 3, "-->", ' ', false);
  html.RemoveSections(6, "<input", 1, ">", ' ', false);
  html.RemoveSections(7, "<script", 9, "</script>", ' ', false);
  html.RemoveSections(2, "<?", 2, "?>", ' ', false);
  // Tags become blanks, not nothing: "one<br>two" holds two words.
  html.RemoveSections(1, "<", 1, ">", ' ', false);
  AddText(std::move(html), postingLow, postingHigh, nullptr);
}

// --- Queries -------------------------------------------------------------------------------

int32_t CKeywordStore::LookupQuery(int32_t flags, const char* text, CKeywordHits* hits, uint32_t nodeMask) {
  if (text == nullptr) return kNoQueryTerms;
  CStr query(text);
  std::vector<Token> tokens;
  SplitTokens(query.GetData(), query.GetLength(), tokens);
  if (tokens.empty()) return kNoQueryTerms;
  size_t counted = 0;
  char word[kFilterWordBufferBytes];
  for (const Token& token : tokens) {
    int32_t length = 0;
    bool number = false;
    bool upper = false;
    if (!FilterToken(queryStemmer, token, word, length, number, upper) || length <= 0) {
      // A dropped word holds its place with an empty term and is counted, so a stop word doesn't
      // fail a query that requires all words.
      if (hits != nullptr) hits->AddEmptyTerm();
      counted++;
      continue;
    }
    if (number && numberStore != nullptr) {
      if (hits == nullptr) continue;
      const char* dash = static_cast<const char*>(std::memchr(word, '-', static_cast<size_t>(length)));
      const uint64_t from = ParseNumber(word, length);
      // "2010-2012" looks up 2010 to 2012; without a dash both ends are the same. A reversed range
      // or an end past 32 bits looks up nothing.
      const uint64_t to = dash != nullptr ? ParseNumber(dash + 1, static_cast<int32_t>(word + length - dash - 1)) : from;
      if (from <= 0xFFFFFFFF && to <= 0xFFFFFFFF && from <= to) {
        numberStore->LookupNumbers(static_cast<uint32_t>(from), static_cast<uint32_t>(to), *hits);
      }
      continue;
    }
    CPostingList list;
    uint32_t count = 0;
    // An unknown word is left uncounted, and the test after the loop notices the difference.
    if (FindWord(word, list, count) != 0) continue;
    if (hits != nullptr) hits->AddTerm(list, count, nodeMask);
    counted++;
  }
  // Terms found along the way are already in the hits when this fails. Without hits the test is
  // skipped and the answer is 0.
  if (hits != nullptr && (flags & kAllWordsRequired) != 0 && counted != tokens.size()) return kNoQueryTerms;
  return 0;
}

// Takes the whole string as one token without cutting it at separators, and finds it among the
// terms even if it is a number.
int32_t CKeywordStore::LookupWord(const char* word, CKeywordHits& hits) {
  if (word == nullptr) return kNoQueryTerms;
  char filtered[kFilterWordBufferBytes];
  const Token token{const_cast<char*>(word), static_cast<int32_t>(std::strlen(word))};
  int32_t length = 0;
  bool number = false;
  bool upper = false;
  if (!FilterToken(queryStemmer, token, filtered, length, number, upper) || length <= 0) return kNoQueryTerms;
  CPostingList list;
  uint32_t count = 0;
  const int32_t result = FindWord(filtered, list, count);
  if (result == 0) hits.AddTerm(list, count, 0);
  return result;
}

// --- Term weights and sentence scores --------------------------------------------------

double CKeywordStore::TermWeight(int32_t documentCount, const char* term) {
  const CTermEntry* entry = FindWordReadOnly(term);
  // Zero and negative numbers are real weights, so a missing term needs NAN as its mark.
  if (entry == nullptr) return NAN;
  const double n = entry->word;
  // The weight is 0 when half the documents hold the term and negative above that. The halves keep
  // it finite at n = N; an n above N gives NAN, and the callers then leave the term out.
  return 100.0 * std::log((documentCount - n + 0.5) / (n + 0.5));
}

// Looks the terms up as they are given, without the word filter, so they should already be stored
// forms.
std::unique_ptr<CTermWeightTable> CKeywordStore::BuildTermWeights(int32_t documentCount, const CSZList& terms) {
  auto table = std::make_unique<CTermWeightTable>();
  for (int32_t i = 0; i < terms.GetCount(); i++) {
    const char* term = terms.GetAt(i);
    if (term == nullptr || table->Find(term) != nullptr) continue;
    const double weight = TermWeight(documentCount, term);
    if (!std::isnan(weight)) table->Add(term, weight);
  }
  return table;
}

std::unique_ptr<CTermWeightTable> CKeywordStore::BuildTextTermWeights(int32_t documentCount, const char* text) {
  if (text == nullptr) return nullptr;
  // Cutting writes zeros into the text, and ScoreSentences still reads its caller's text after
  // this call.
  CStr copy(text);
  std::vector<Token> tokens;
  SplitTokens(copy.GetData(), copy.GetLength(), tokens);
  if (tokens.empty()) return nullptr;
  auto table = std::make_unique<CTermWeightTable>();
  char word[kFilterWordBufferBytes];
  for (const Token& token : tokens) {
    int32_t length = 0;
    bool number = false;
    bool upper = false;
    if (!FilterToken(queryStemmer, token, word, length, number, upper) || length <= 0 || number) continue;
    // The table is keyed by the filtered term, the same form ScoreSentences asks for, and a
    // repeated word costs no second lookup in the store.
    if (table->Find(word) != nullptr) continue;
    const double weight = TermWeight(documentCount, word);
    if (!std::isnan(weight)) table->Add(word, weight);
  }
  return table;
}

std::unique_ptr<std::vector<CScoredSentence>> CKeywordStore::ScoreSentences(int32_t documentCount, const char* text) {
  // Also deals with a null text, which gives no table, so the loop below can read the text freely.
  std::unique_ptr<CTermWeightTable> table = BuildTextTermWeights(documentCount, text);
  if (!table) return nullptr;
  auto sentences = std::make_unique<std::vector<CScoredSentence>>();
  int64_t rank = kFirstSentenceRank;
  const char* cursor = text;
  char word[kFilterWordBufferBytes];
  while (*cursor != 0) {
    const char* start = cursor;
    const char* end = StrSkipToDelimiterOutsideQuotes(&cursor, kSentenceEnds, kSentenceQuotes);
    // A copy, so collapsing blanks and cutting tokens leave the caller's text alone and the start
    // pointers in the results stay right.
    CStr sentence(static_cast<int32_t>(end - start), start);
    if (sentence.GetLength() > 0) {
      StrCollapseChars(sentence.GetData(), kBlanks, ' ');
      std::vector<Token> tokens;
      // The length is measured again because collapsing may have shortened the text.
      SplitTokens(sentence.GetData(), static_cast<int32_t>(std::strlen(sentence.GetData())), tokens);
      int64_t sum = 0;
      int64_t count = 0;
      for (const Token& token : tokens) {
        int32_t length = 0;
        bool number = false;
        bool upper = false;
        if (!FilterToken(queryStemmer, token, word, length, number, upper) || length <= 0 || number) continue;
        const CTermWeight* weight = table->Find(word);
        // Words in half the documents or more are left out of the count too, so they don't pull
        // the average down.
        if (weight == nullptr || weight->weight <= 0) continue;
        sum += static_cast<int64_t>(weight->weight);
        count++;
      }
      if (count > 0) {
        // The average weight times the rank, divided last to lose less: weights of 300 and 100 at
        // rank 999 give 400 x 999 / 2 = 199800.
        sentences->push_back({start, static_cast<int32_t>(end - start), sum * rank / count, *end});
        // Stops at 1, so that late sentences of a long text don't fall to 0 or below.
        if (rank > 1) rank--;
      }
    }
    // Steps over the end character, but stays on the final zero so that the loop ends there.
    cursor = *end != 0 ? end + 1 : end;
  }
  return sentences;
}
