// CRandomText: random sentences from a Zipf-distributed vocabulary, and word blanking.
// See random_text.h.
#include "shared/email/text/random_text.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "shared/base/files/whole_files.h"
#include "shared/base/numbers/pseudo_random.h"
#include "shared/base/strings/str_edit.h"
#include "shared/base/strings/str_search.h"

namespace {

// Makes pseudo-random text from a vocabulary whose first words turn up most often, and blanks
// listed words in a text. GenerateWords fills the vocabulary from a file and then with invented
// words, and builds the table that DrawRank reads; Generate calls it when the vocabulary is empty.
// New words pass through AddWord, whose set keeps them unique. RemoveListedWords stands apart: it
// works on the text and the lists it is given and needs no vocabulary.
constexpr int32_t kMinWordLength = 2;
constexpr int32_t kWordLengthSpread = 10;  // lengths 2 to 11
// Sentence marks by a draw modulo 13: seven full stops, then , ? ! : ' ".
constexpr char kSentenceMarks[] = ".......,?!:'\"";
constexpr int32_t kSentenceMarkCount = sizeof kSentenceMarks - 1;

int32_t Draw30Bits() { return PseudoRandom15() * 32768 + PseudoRandom15(); }

std::string RandomWord() {
  const int32_t length = PseudoRandom15() % kWordLengthSpread + kMinWordLength;
  std::string word;
  for (int32_t index = 0; index < length; index++) word.push_back(static_cast<char>('a' + PseudoRandom15() % 26));
  return word;
}

bool IsListed(const CNameHashTable* set, const char* word) { return set != nullptr && set->Find(word) != nullptr; }

}  // namespace

CRandomText::CRandomText() = default;
CRandomText::~CRandomText() = default;

const char* CRandomText::GetVocabularyWord(int32_t index) const {
  if (index < 0 || index >= GetVocabularySize()) return nullptr;
  return vocabulary[static_cast<size_t>(index)];
}

// The vocabulary stores pointers to the keys held by the set's items, so an item must live as long
// as its word is in the vocabulary. A word added with toVocabulary false counts as used but is not
// drawn by Generate.
bool CRandomText::AddWord(const char* word, bool toVocabulary) {
  if (*word == 0 || vocabularySet.Find(word) != nullptr) return false;
  CNamedItem* item = vocabularySet.AddName(word);
  if (item == nullptr) return false;
  if (toVocabulary) vocabulary.push_back(item->key);
  return true;
}

// A word list longer than the size fills the vocabulary and the rest is left unread; a
// larger size on a later call extends the vocabulary with random words.
void CRandomText::GenerateWords(int32_t size, const char* wordListPath) {
  // A size below the present one removes no words.
  if (size <= 0 || GetVocabularySize() == size) return;
  vocabulary.reserve(static_cast<size_t>(size));
  if (wordListPath != nullptr) {
    std::unique_ptr<CStr> list = ReadFileToStr(wordListPath, nullptr, nullptr, "rb");
    if (list && list->GetLength() > 0) {
      const char* line = list->GetTextOrEmpty();
      // Duplicates and blank lines add nothing and so do not count towards the size.
      while (*line != 0 && GetVocabularySize() < size) {
        const char* end = std::strchr(line, '\n');
        std::string word(line, end == nullptr ? std::strlen(line) : static_cast<size_t>(end - line));
        const size_t first = word.find_first_not_of("\r\n\t ");
        const size_t last = word.find_last_not_of("\r\n\t ");
        if (first != std::string::npos) AddWord(word.substr(first, last - first + 1).c_str(), true);
        if (end == nullptr) break;
        line = end + 1;
      }
    }
  }
  while (GetVocabularySize() < size) AddWord(RandomWord().c_str(), true);
  // The probabilities depend on the vocabulary size, so the table is made anew once the words are
  // complete.
  BuildZipfTable();
}

// Entry r - 1 becomes the chance of a rank up to r: the sum of 1 / rank up to r, divided by that
// sum over the whole vocabulary. For 4 words these are 0.48, 0.72, 0.88 and 1.
void CRandomText::BuildZipfTable() {
  const int32_t size = GetVocabularySize();
  double harmonic = 0;
  for (int32_t rank = 1; rank <= size; rank++) harmonic += 1.0 / rank;
  zipfTable = std::make_unique<double[]>(kZipfTableSize);
  double cumulative = 0;
  for (int32_t rank = 1; rank <= kZipfTableSize; rank++) {
    cumulative += 1.0 / (rank * harmonic);
    zipfTable[rank - 1] = cumulative;
  }
  // With more words than entries the sums end below 1. This entry takes the remainder, so the
  // search in DrawRank, whose draw is below 1, cannot run past the table.
  zipfTable[kZipfTableSize - 1] = 1.0;
}

// A vocabulary position: the Zipf table for the frequent ranks, even odds among the
// ranks past the table, then a step of one down, none or one up.
int32_t CRandomText::DrawRank() const {
  const int32_t size = GetVocabularySize();
  if (size < 2) return 0;  // no draw m / size with 0 < m < size exists
  double u = 0;
  while (u == 0) u = static_cast<double>(Draw30Bits() % size) / size;
  int32_t position = static_cast<int32_t>(std::lower_bound(zipfTable.get(), zipfTable.get() + kZipfTableSize, u) -
                                          zipfTable.get());
  // The last entry stands for its own rank and the later ones. The size test keeps the divisor at
  // 1 or more.
  if (position == kZipfTableSize - 1 && size > kZipfTableSize - 1) {
    position = kZipfTableSize - 1 + Draw30Bits() % (size - (kZipfTableSize - 1));
  }
  position += PseudoRandom15() % 3 - 1;
  if (position < 0) position = 0;
  // A step up from the last word gives size, which is turned back to size - 2, the word before the
  // last.
  if (position >= size) position -= 2;
  // A vocabulary of two words, or a table entry past a short vocabulary.
  return std::clamp(position, 0, size - 1);
}

void CRandomText::Generate(int32_t words, int32_t meanSentenceLength, int32_t extraWords) {
  if (GetVocabularySize() == 0) GenerateWords(kDefaultVocabularySize, nullptr);
  if (meanSentenceLength < 1) meanSentenceLength = 1;
  int32_t sentenceTarget = PseudoRandom15() % meanSentenceLength + meanSentenceLength / 2;
  // A mean of 10 gives 5 to 14, but a mean of 1 gives 0, and the modulo in the loop must not
  // divide by 0.
  if (sentenceTarget < 1) sentenceTarget = 1;
  bool capitalise = true;
  std::string word;
  for (int32_t number = 0; number < words; number++) {
    // A copy, so that capitalising does not change the vocabulary.
    word = vocabulary[static_cast<size_t>(DrawRank())];
    if (PseudoRandom15() % 100 < 2) capitalise = true;
    if (capitalise) {
      StrCapitalize(word.data(), true);
      capitalise = false;
    }
    AppendBytes(static_cast<int32_t>(word.size()), word.data());
    if (number % sentenceTarget == sentenceTarget - 1) {
      sentenceTarget = PseudoRandom15() % 10 + 6;
      AppendChar(kSentenceMarks[PseudoRandom15() % kSentenceMarkCount]);
      if (PseudoRandom15() % 100 < 98) AppendChar(' ');
      capitalise = true;
    } else {
      AppendChar(' ');
    }
  }
  // Two sentence marks in a hundred get no blank, so this one keeps the first extra word apart in
  // that case too.
  AppendChar(' ');
  for (int32_t extra = 0; extra < extraWords; extra++) AppendNewRandomWord();
}

// Tries until a word is new to the set, so it is neither in the vocabulary nor among the extra
// words added before.
void CRandomText::AppendNewRandomWord() {
  std::string word = RandomWord();
  while (!AddWord(word.c_str(), false)) word = RandomWord();
  AppendBytes(static_cast<int32_t>(word.size()), word.data());
  AppendChar(' ');
}

// Words are runs of ASCII letters and digits, so "anne-marie" is looked up as "anne" and "marie".
// A hit is overwritten by as many blanks, so the length and the positions in the loop stay right,
// and the caller has to collapse the gaps.
void CRandomText::RemoveListedWords(const CNameHashTable* first, const CNameHashTable* second) {
  char* text = GetData();
  const int32_t size = GetLength();
  if (text == nullptr || (first == nullptr && second == nullptr)) return;
  std::string word;
  for (int32_t start = 0; start < size;) {
    if (!IsAsciiAlnum(static_cast<unsigned char>(text[start]))) {
      start++;
      continue;
    }
    int32_t end = start;
    while (end < size && IsAsciiAlnum(static_cast<unsigned char>(text[end]))) end++;
    word.assign(text + start, static_cast<size_t>(end - start));
    if (IsListed(first, word.c_str()) || IsListed(second, word.c_str())) {
      std::memset(text + start, ' ', static_cast<size_t>(end - start));
    }
    start = end;
  }
}
