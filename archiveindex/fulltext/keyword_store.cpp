// CKeywordStore: construction, the language table, the separator and hyphen sets, and
// the word operations (terms by text, over the key chains of the term store).
#include "archiveindex/fulltext/keyword_store.h"

#include <unicode/utf8.h>

#include <cstring>

#include "archiveindex/fulltext/stop_word_sets.h"
#include "archiveindex/fulltext/word_case.h"
#include "shared/storage/records/record_stores.h"

namespace {

// The defaults: . ? ! " ' ` RIGHT SINGLE QUOTATION MARK, POUND SIGN, EURO SIGN, $ ; : ,
// ( ) { } [ ] < > NOT SIGN % ^ * + = @ ~ # / | \ blank CR LF TAB.
constexpr char kDefaultSeparators[] =
    ".?!\"'`\u2019\u00A3\u20AC$;:,(){}[]<>\u00AC%^*+=@~#/|\\ \r\n\t";
// None of these is among the default separators, so SplitTokens leaves a word such as "e-mail" in
// one piece.
constexpr char kDefaultHyphens[] = "-&_";

// The stemmer name is also what LanguageName hands out, so changing one changes the other.
struct Language {
  const char* stemmer;
  int32_t stopWords;  // the language whose set it uses
};

// Stop-word sets by language number.
enum StopWords : int32_t { kEnglishStops, kDanishStops, kDutchStops, kNoStops, kFrenchStops, kGermanStops,
                           kItalianStops, kNorwegianStops, kPortugueseStops, kRussianStops, kSpanishStops,
                           kSwedishStops };

// Indexed by language number, so the order of the rows must not change. The stop-word numbers run
// differently: "porter" shares the English set, which puts Portuguese at 9 here but at 8 in
// StopWords.
constexpr Language kLanguages[kKeywordLanguageCount] = {
    {"english", kEnglishStops},     {"danish", kDanishStops},   {"dutch", kDutchStops},
    {"finnish", kNoStops},          {"french", kFrenchStops},   {"german", kGermanStops},
    {"italian", kItalianStops},     {"norwegian", kNorwegianStops}, {"porter", kEnglishStops},
    {"portuguese", kPortugueseStops}, {"russian", kRussianStops}, {"spanish", kSpanishStops},
    {"swedish", kSwedishStops},
};

// Builds a new set that the caller owns. The result is never null: kNoStops and any number without
// a case get the Finnish set.
std::unique_ptr<CWordSet> NewStopWordSet(int32_t stops) {
  switch (stops) {
    case kEnglishStops: return std::make_unique<CStopWordSet>(kStopWordBuckets);
    case kDanishStops: return std::make_unique<CDanishStopWordSet>();
    case kDutchStops: return std::make_unique<CDutchStopWordSet>();
    case kFrenchStops: return std::make_unique<CFrenchStopWordSet>();
    case kGermanStops: return std::make_unique<CGermanStopWordSet>();
    case kItalianStops: return std::make_unique<CItalianStopWordSet>();
    case kNorwegianStops: return std::make_unique<CNorwegianStopWordSet>();
    case kPortugueseStops: return std::make_unique<CPortugueseStopWordSet>();
    case kRussianStops: return std::make_unique<CRussianStopWordSet>();
    case kSpanishStops: return std::make_unique<CSpanishStopWordSet>();
    case kSwedishStops: return std::make_unique<CSwedishStopWordSet>();
    default: return std::make_unique<CFinnishStopWordSet>();
  }
}

// Upper limit of 16,777,216 entries for one walk along a key's chain, so that a chain looping back
// on itself cannot hold FindWordEntry forever.
constexpr uint32_t kMaxChainSteps = 1u << 24;

}  // namespace

// Moves the flag up four bits, so 1 becomes 16. Stemmers and stop words are set here because
// SetLanguage replaces them only when the language number changes.
CKeywordStore::CKeywordStore(uint32_t capitalisationFlag) : capitalisationBit(capitalisationFlag * 16) {
  SetSeparators(kDefaultSeparators);
  SetHyphens(kDefaultHyphens);
  stopWords = NewStopWordSet(kEnglishStops);
  indexStemmer.SetLanguage(kLanguages[kEnglishLanguage].stemmer);
  queryStemmer.SetLanguage(kLanguages[kEnglishLanguage].stemmer);
}

CKeywordStore::~CKeywordStore() = default;

const char* CKeywordStore::LanguageName(int32_t number) {
  return number >= 0 && number < kKeywordLanguageCount ? kLanguages[number].stemmer : nullptr;
}

int32_t CKeywordStore::OpenWithPostings(const char* folder, const char* name, uint32_t blockSize,
                                        uint32_t capacityLow, uint32_t capacityHigh, uint32_t cacheEntries,
                                        uint32_t cacheBytes) {
  return Open(folder, name, blockSize, capacityLow, capacityHigh, cacheEntries, cacheBytes, 1);
}

// The language and the extra words are handled separately. An unknown number returns
// kUnknownLanguage and keeps the current language, but the extra words are still replaced; passing
// null for them drops the earlier ones.
int32_t CKeywordStore::SetLanguage(int32_t number, const CSZList* extraWords) {
  int32_t result = 0;
  if (number != language) {
    if (number < 0 || number >= kKeywordLanguageCount) {
      result = kUnknownLanguage;
    } else {
      indexStemmer.SetLanguage(kLanguages[number].stemmer);
      queryStemmer.SetLanguage(kLanguages[number].stemmer);
      stopWords = NewStopWordSet(kLanguages[number].stopWords);
      language = number;
    }
  }
  extraStopWords.reset();
  if (extraWords != nullptr) {
    extraStopWords = std::make_unique<CWordSet>(kStopWordBuckets);
    for (int32_t i = 0; i < extraWords->GetCount(); i++) {
      const char* word = extraWords->GetAt(i);
      if (word == nullptr) continue;
      // Stored as the filter compares: in Unicode lower case.
      char lowered[kFilterWordBufferBytes];
      // The limit is one less than the buffer size, which keeps a byte free for the terminator
      // written next.
      const int32_t length = Utf8LowerSimple(word, static_cast<int32_t>(std::strlen(word)), lowered,
                                             kFilterWordBufferBytes - 1);
      lowered[length] = 0;
      extraStopWords->Add(lowered);
    }
  }
  return result;
}

// Replaces the whole set; null leaves no separators at all. ASCII characters go into a table for a
// direct lookup, the others into a list that is searched only for non-ASCII text.
void CKeywordStore::SetSeparators(const char* text) {
  std::fill(std::begin(asciiSeparators), std::end(asciiSeparators), false);
  otherSeparators.clear();
  if (text == nullptr) return;
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(text);
  const int32_t length = static_cast<int32_t>(std::strlen(text));
  for (int32_t at = 0; at < length;) {
    UChar32 c = 0;
    // Moves `at` past the character, or past a malformed sequence, so the loop advances even when
    // the character is skipped below.
    U8_NEXT(bytes, at, length, c);
    if (c < 0) continue;  // not a character: nothing to separate at
    if (c < 128) {
      asciiSeparators[c] = true;
    } else {
      otherSeparators.push_back(static_cast<uint32_t>(c));
    }
  }
}

// Keeps ASCII characters only: the bytes of a multi-byte character are dropped one by one. Null or
// an empty text leaves no hyphens.
void CKeywordStore::SetHyphens(const char* text) {
  hyphens.clear();
  for (const char* c = text; c != nullptr && *c != 0; c++) {
    if (static_cast<unsigned char>(*c) < 128) hyphens.push_back(*c);
  }
}

// Sets `width` to the number of bytes the caller must step over, 3 for the euro sign. Malformed
// bytes are never separators.
bool CKeywordStore::IsSeparatorAt(const char* text, int32_t length, int32_t at, int32_t& width) const {
  const unsigned char byte = static_cast<unsigned char>(text[at]);
  width = 1;
  if (byte < 128) return asciiSeparators[byte];
  // Width stays 1 here, so the caller walks through a multi-byte character byte by byte. That
  // splits nothing, since none of its bytes is below 128.
  if (otherSeparators.empty()) return false;
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(text);
  int32_t next = at;
  UChar32 c = 0;
  U8_NEXT(bytes, next, length, c);
  width = next - at;
  return c >= 0 && std::find(otherSeparators.begin(), otherSeparators.end(), static_cast<uint32_t>(c)) !=
                       otherSeparators.end();
}

// Cuts the text in place: the tokens point into it, so it must outlive them and is changed for
// good. "free money" gives tokens at 0 and 5, with lengths 4 and 5. Runs of separators yield no
// empty tokens.
void CKeywordStore::SplitTokens(char* text, int32_t length, std::vector<Token>& tokens) const {
  int32_t start = -1;
  for (int32_t at = 0; at < length;) {
    int32_t width = 1;
    if (IsSeparatorAt(text, length, at, width)) {
      if (start >= 0) tokens.push_back({text + start, at - start});
      start = -1;
      // Zeroing all bytes of the separator ends the token before it like a C string. The last
      // token gets no such zero when the text ends without a separator.
      std::memset(text + at, 0, static_cast<size_t>(width));
    } else if (start < 0) {
      start = at;
    }
    at += width;
  }
  if (start >= 0) tokens.push_back({text + start, length - start});
}

// --- Word operations -------------------------------------------------------------------

int32_t CKeywordStore::NormaliseCase(CStr& word) {
  if (caseSensitive || word.GetLength() == 0) return word.GetLength();
  const char* text = word.GetData();
  const int32_t length = word.GetLength();
  bool lower = true;
  // Stops at the first capital or non-ASCII byte. Plain lower-case ASCII, such as "invoice", is
  // done without a copy.
  for (int32_t i = 0; i < length && lower; i++) {
    const unsigned char byte = static_cast<unsigned char>(text[i]);
    lower = byte < 0x80 && !(byte >= 'A' && byte <= 'Z');
  }
  if (lower) return length;
  // A lower-case character takes at most one byte more than its capital (U+023A, for one).
  std::string lowered(static_cast<size_t>(length) * 3 / 2 + 4, '\0');
  const int32_t written =
      Utf8LowerSimple(text, length, lowered.data(), static_cast<int32_t>(lowered.size()));
  word.SetBytes(written, lowered.data());
  return written;
}

// On the write side each entry passed stays pinned while the next one loads, so that the
// predecessor handed back is still cached; nothing stays pinned afterwards.
CTermEntry* CKeywordStore::FindWordEntry(const CStr& word, uint32_t key, bool writeSide, CTermEntry** predecessor) {
  if (predecessor != nullptr) *predecessor = nullptr;
  // Position of the first entry in the key's chain; 0 means that the key has no words.
  uint64_t position = writeSide ? index->Find(key) : index->FindReadOnly(key);
  CTermEntry* previous = nullptr;
  for (uint32_t steps = 0; position != 0 && steps < kMaxChainSteps; steps++) {
    CTermEntry* entry = writeSide ? GetEntryAt(position) : GetEntryAtReadOnly(position);
    if (entry == nullptr) break;
    // Different words can hash to the same key, so only equal length and equal bytes make a match.
    if (entry->length == word.GetLength() && std::memcmp(entry->text, word.GetData(), entry->length) == 0) {
      if (writeSide && previous != nullptr) previous->pinCount--;
      if (predecessor != nullptr) *predecessor = previous;
      return entry;
    }
    // The entry may be needed as the predecessor once the next one is loaded.
    if (writeSide) {
      // The pin moves along with the walk. Looking for C in A, B, C: A is pinned while B loads,
      // then A is released and B pinned while C loads; the match releases B and hands it back as
      // predecessor.
      if (previous != nullptr) previous->pinCount--;
      entry->pinCount++;
    }
    previous = entry;
    // The key field of an entry holds the position of the next entry in the chain, not the hash; 0
    // ends the chain.
    position = entry->key;
  }
  if (writeSide && previous != nullptr) previous->pinCount--;
  // After a miss this is the last entry read, where AddNormalisedWord has a new word attached, or
  // null for an empty chain.
  if (predecessor != nullptr) *predecessor = previous;
  return nullptr;
}

// Both outputs are cleared first, so after -1 the caller holds a null list and a count of 0.
int32_t CKeywordStore::FindWord(const char* word, CPostingList& list, uint32_t& count) {
  list.reset();
  count = 0;
  const CTermEntry* entry = FindWordReadOnly(word);
  if (entry == nullptr) return -1;
  list = HandOutPostings(entry, count);
  return 0;
}

// Posting 0 stands for "none", so a word that exists without a posting for the wanted nodes gives
// -1, just like an unknown word.
int32_t CKeywordStore::FindWordPosting(const char* word, uint64_t& posting, uint32_t nodeMask) {
  posting = 0;
  CStr normal(word);
  if (!IsOpen() || NormaliseCase(normal) == 0) return -1;
  CTermEntry* entry = FindWordEntry(normal, HashString(normal.GetData(), GetKeyRange()), true, nullptr);
  if (entry == nullptr) return -1;
  posting = FindPostingWithNodes(entry, nodeMask);
  return posting != 0 ? 0 : -1;
}

// Returns the position of the word's entry, or 0 when nothing was added.
uint64_t CKeywordStore::AddWordOccurrence(int32_t length, const char* word, uint32_t postingLow,
                                          uint32_t postingHigh) {
  if (!IsOpen() || word == nullptr || length <= 0) return 0;
  CStr normal(length, word);
  if (NormaliseCase(normal) == 0) return 0;
  return AddNormalisedWord(normal, MakePosting(postingLow, postingHigh));
}

// Expects a word that went through NormaliseCase; it hashes the bytes as they are, so a word left
// in capitals would become a separate term.
uint64_t CKeywordStore::AddNormalisedWord(const CStr& word, uint64_t posting) {
  // The length is stored in 16 bits, so a longer word would be cut by the cast below. Posting 0 is
  // refused because lookups read it as "none".
  if (word.GetLength() > 0xFFFF || (HasPostings() && posting == 0)) return 0;
  // Counts every accepted occurrence, repeats of a known word included, so it is not the number of
  // terms.
  occurrencesAdded++;
  const uint32_t key = HashString(word.GetData(), GetKeyRange());
  CTermEntry* last = nullptr;
  CTermEntry* entry = FindWordEntry(word, key, true, &last);
  if (entry != nullptr) {
    AddPostingTo(entry, posting);
    return entry->position;
  }
  return NewTerm(key, static_cast<uint16_t>(word.GetLength()), word.GetData(), posting, last);
}

// Returns null for a closed store, an empty word or an unknown one. The entry is not pinned for
// the caller.
const CTermEntry* CKeywordStore::FindWordReadOnly(const char* word) {
  CStr normal(word);
  if (!IsOpen() || NormaliseCase(normal) == 0) return nullptr;
  return FindWordEntry(normal, HashString(normal.GetData(), GetKeyRange()), false, nullptr);
}

int32_t CKeywordStore::RemoveWordOccurrence(int32_t length, const char* word, uint32_t postingLow,
                                            uint32_t postingHigh) {
  if (!IsOpen() || word == nullptr || length <= 0) return -1;
  CStr normal(length, word);
  if (NormaliseCase(normal) == 0) return -1;
  // Kept for the removal below, since the entry itself cannot supply it: its key field is the
  // chain link.
  const uint32_t key = HashString(normal.GetData(), GetKeyRange());
  CTermEntry* predecessor = nullptr;
  CTermEntry* entry = FindWordEntry(normal, key, true, &predecessor);
  if (entry == nullptr) return -1;
  // FindWordEntry has released its pins by now. Removing the posting needs the entry and its
  // predecessor together, so the predecessor is held in the cache until the removal is done.
  if (predecessor != nullptr) predecessor->pinCount++;
  const bool removed = RemovePostingFrom(key, entry, MakePosting(postingLow, postingHigh), predecessor);
  if (predecessor != nullptr) predecessor->pinCount--;
  return removed ? 0 : -1;
}

// Visits the words key by key, and so in hash order rather than alphabetically. Nothing is called
// for a closed store.
void CKeywordStore::ForEachTerm(const std::function<void(const char* text, uint32_t count)>& visit) {
  // With a key range of 0 there is no last key, and the subtraction below would wrap around.
  if (!IsOpen() || GetKeyRange() == 0) return;
  for (uint64_t position : KeyRangePositions(0, GetKeyRange() - 1, false)) {
    // The terms of one key form a chain through the entries' key fields.
    for (int32_t guard = 0; position != 0 && guard < 1000000; guard++) {
      const CTermEntry* entry = GetEntryAtReadOnly(position);
      if (entry == nullptr) break;
      // Read before the callback, which may use the store and push this entry out of the cache.
      const uint64_t next = entry->key;
      // The entry's `word` field is what the visitor receives as the count.
      visit(entry->GetName(), entry->word);
      position = next;
    }
  }
}

// On success the list moves into a new cursor of `hits`, which must then be destroyed before this
// store closes. On -1 no cursor is added, and the caller has to decide what the missing word means
// for the query.
int32_t CKeywordStore::LookupWordInto(const char* word, CKeywordHits& hits, uint32_t nodeMask) {
  CPostingList list;
  uint32_t count = 0;
  const int32_t result = FindWord(word, list, count);
  if (result == 0) hits.AddTerm(list, count, nodeMask);
  return result;
}
