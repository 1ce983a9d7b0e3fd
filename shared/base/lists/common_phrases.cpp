// FindCommonPhrases and FindCommonSubstrings (see common_phrases.h).
#include "shared/base/lists/common_phrases.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "shared/base/lists/phrase_list.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/str_search.h"

namespace {

// The longest run of bytes starting at `start` that also occurs somewhere in `other`:
// every occurrence of the first byte is extended as far as the bytes agree.
int32_t LongestRunIn(const char* start, const char* other) {
  // Without this test strchr would match the terminator of `other`, and the search would go on
  // behind the end of the text.
  if (*start == 0) return 0;
  int32_t longest = 0;
  // The search resumes one byte further on, so overlapping occurrences count: "aab" in "aaab"
  // gives 2 at the first "a" and 3 at the second.
  for (const char* occurrence = std::strchr(other, *start); occurrence != nullptr;
       occurrence = std::strchr(occurrence + 1, *start)) {
    int32_t length = 1;
    while (start[length] != 0 && start[length] == occurrence[length]) length++;
    longest = std::max(longest, length);
  }
  return longest;
}

// Every start position is tried, so the tails of a long run become phrases of their own while they
// reach the minimum length.
void CollectPhrases(const char* text, const char* other, CPhraseList& phrases,
                    int32_t minimumLength) {
  for (const char* start = text; *start != 0; start++) {
    const int32_t length = LongestRunIn(start, other);
    if (length < minimumLength) continue;
    auto phrase = std::make_unique<CPhrase>(start, length);
    // The first spelling found stays; a later one that differs only in case is dropped. Index -1
    // appends.
    if (phrases.Find(phrase->text.GetTextOrEmpty()) < 0) phrases.InsertAt(-1, std::move(phrase));
  }
}

int32_t CountTexts(char** array) {
  int32_t count = 0;
  while (array[count] != nullptr) count++;
  return count;
}

// Frees the array and its texts; answers null.
char** DiscardResult(char** result) {
  if (result == nullptr) return nullptr;
  // The texts go first, because the array holds the pointers to them.
  FreeSubstringTexts(result);
  std::free(result);
  return nullptr;
}

}  // namespace

int32_t FindCommonPhrases(const CSZList& texts, CPhraseList& phrases, int32_t minimumLength,
                          int32_t minimumCount) {
  // A phrase has at least one byte: an empty one would occur in every text.
  minimumLength = std::max(minimumLength, 1);
  const int32_t textCount = texts.GetCount();
  for (int32_t first = 0; first < textCount; first++) {
    const char* text = texts.GetAt(first);
    if (text == nullptr) continue;
    // Starting behind `first` takes each pair once and never compares a text with itself.
    for (int32_t second = first + 1; second < textCount; second++) {
      const char* other = texts.GetAt(second);
      if (other != nullptr) CollectPhrases(text, other, phrases, minimumLength);
    }
  }
  // Counting waits until all pairs are collected, since a phrase found in one pair may occur in
  // other texts too.
  for (int32_t index = 0; index < phrases.count; index++) {
    CPhrase* phrase = phrases.items[index];
    if (phrase == nullptr) continue;
    for (int32_t textIndex = 0; textIndex < textCount; textIndex++) {
      if (StrFindNoCaseN(texts.GetAt(textIndex), phrase->text.GetTextOrEmpty(),
                         phrase->text.GetLength()) != nullptr) {
        phrase->count++;
      }
    }
  }
  // The counts changed, so a list sorted before must be sorted again.
  phrases.sorted = 0;
  phrases.Sort(nullptr);
  int32_t leading = 0;
  // Sorting put the highest counts first, so the first phrase that is not above the minimum ends
  // the run.
  while (leading < phrases.count && phrases.items[leading] != nullptr &&
         phrases.items[leading]->count > minimumCount) {
    leading++;
  }
  return leading;
}

char** FindCommonSubstrings(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return nullptr;
  // One null slot is an empty array, which keeps "nothing shared" apart from the null that reports
  // a failure.
  char** result = static_cast<char**>(std::calloc(1, sizeof(char*)));
  // A null result means that AddMaximalSubstring has freed everything already, so the loop must
  // stop.
  for (const char* start = a; *start != 0 && result != nullptr; start++) {
    const int32_t length = LongestRunIn(start, b);
    if (length > 0) result = AddMaximalSubstring(result, start, length);
  }
  return result;
}

char** AddMaximalSubstring(char** result, const char* text, int32_t length) {
  if (text == nullptr || length < 0) return result;
  char* copy = static_cast<char*>(std::malloc(static_cast<size_t>(length) + 1));
  if (copy == nullptr) return DiscardResult(result);
  // The run usually ends in the middle of its text, so it needs a terminated copy before StrFind
  // can compare it.
  std::memcpy(copy, text, static_cast<size_t>(length));
  copy[length] = 0;
  int32_t count = result != nullptr ? CountTexts(result) : 0;
  for (int32_t index = 0; index < count; index++) {
    // An equal text also counts as holding the run, which keeps duplicates out.
    if (StrFind(result[index], copy) != nullptr) {
      std::free(copy);
      return result;
    }
  }
  // Texts inside the new run are no longer maximal: the last text takes their slot.
  for (int32_t index = 0; index < count;) {
    if (StrFind(copy, result[index]) != nullptr) {
      std::free(result[index]);
      // The index stays put because the text moved in is still unchecked. With "bc", "xy" and the
      // new "abcxyz", "bc" is freed, "xy" moves to slot 0 and is freed in its turn.
      result[index] = result[--count];
      result[count] = nullptr;
    } else {
      index++;
    }
  }
  // Two extra slots hold the new text and the terminator. A failed realloc leaves the old block
  // valid, so it can still be discarded.
  char** grown =
      static_cast<char**>(std::realloc(result, (static_cast<size_t>(count) + 2) * sizeof(char*)));
  if (grown == nullptr) {
    std::free(copy);
    return DiscardResult(result);
  }
  grown[count] = copy;
  grown[count + 1] = nullptr;
  return grown;
}

void FreeSubstringTexts(char** array) {
  if (array == nullptr) return;
  for (char** slot = array; *slot != nullptr; slot++) {
    // Nulling each slot leaves an empty array, so a second call frees nothing twice.
    std::free(*slot);
    *slot = nullptr;
  }
}
