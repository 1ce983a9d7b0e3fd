// FuzzyListSelfTest: a batch of spam subjects with a shared wording among unrelated ones.
#include "shared/base/lists/fuzzy_list_self_test.h"

#include "shared/base/lists/common_phrases.h"
#include "shared/base/lists/phrase_list.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/str.h"

// Feeds fixed subjects through the phrase search and prints what it finds. The wording "heap pills
// online" stands in five of them letter for letter and in a sixth with other capitals, while two
// subjects share none of it.
const char* const kFuzzySamples[kFuzzySampleCount] = {
    "Cheap pills online - save 80% today",
    "Save 80% on cheap pills online now",
    "cheap pills online, best prices",
    "Re: cheap pills online without prescription",
    "Your order of cheap pills online has shipped",
    "Minutes of the meeting on Tuesday",
    "Cheap Pills Online: limited offer",
    "Quarterly report and budget",
};

namespace {
constexpr int32_t kMinimumLength = 4;
// Half of 8 is 4, and a phrase must exceed that, so five subjects are needed. "80%", found in two,
// falls short.
constexpr int32_t kMinimumCount = kFuzzySampleCount / 2;
}  // namespace

int32_t FuzzyListSelfTest(CStr& report) {
  CSZList texts(kFuzzySampleCount, kFuzzySamples);
  CPhraseList phrases;
  const int32_t found = FindCommonPhrases(texts, phrases, kMinimumLength, kMinimumCount);
  report.AppendFormat("Common phrases of at least %d bytes in more than %d of %d subjects: %d\n",
                      kMinimumLength, kMinimumCount, kFuzzySampleCount, found);
  for (int32_t index = 0; index < found; index++) {
    report.AppendFormat("%d '%s'\n", phrases.items[index]->count,
                        phrases.items[index]->text.GetTextOrEmpty());
  }
  return found;
}
