// The built-in word sets: each constructor builds its base first, so every derived
// stop-word set starts with the stop words, then adds its own lists in order.
#include "shared/email/text/word_set.h"

#include "shared/base/time/date_names.h"
#include "shared/email/text/builtin_word_lists.h"

namespace {

constexpr int32_t kHtmlWordBuckets = 512;
constexpr int32_t kEmailStopWordBuckets = 512;
constexpr int32_t kPersonNameBuckets = 1200;
constexpr int32_t kEnglishWordBuckets = 3192;
// The date names list Sunday again at the end of a week.
constexpr int32_t kDaysOfWeek = 7;

}  // namespace

void CWordSet::AddAll(std::span<const char* const> words) {
  for (const char* word : words) Add(word);
}

CStopWordSet::CStopWordSet(int32_t buckets) : CWordSet(buckets) { AddAll(kStopWords); }

CHtmlWordSet::CHtmlWordSet() : CStopWordSet(kHtmlWordBuckets) { AddAll(kHtmlWords); }

CEmailStopWordSet::CEmailStopWordSet() : CStopWordSet(kEmailStopWordBuckets) {
  AddAll(kEmailWords);
  const char* const* const languages[][3] = {
      {kEnglishWeekdayAbbreviations, kEnglishMonthAbbreviations, kEnglishMonthNames},
      {kNorwegianWeekdays, kNorwegianMonthAbbreviations, kNorwegianMonthNames},
      {kGermanWeekdays, kGermanMonthAbbreviations, kGermanMonthNames}};
  for (const auto& names : languages) {
    AddAll({names[0], kDaysOfWeek});
    AddAll({names[1], kMonthNameCount});
    AddAll({names[2], kMonthNameCount});
  }
}

CPersonNameSet::CPersonNameSet() : CWordSet(kPersonNameBuckets) {
  for (CWordList list : {kEnglishPersonNames, kScandinavianPersonNames}) {
    for (const char* name : list) AddName(name);
  }
}

CEnglishWordSet::CEnglishWordSet() : CWordSet(kEnglishWordBuckets) {
  AddAll(kEnglishDictionaryWords);
  AddAll(kEnglishExtraWords);
}

void CEnglishWordSet::AddAcronyms() { AddAll(kEnglishAcronyms); }

void CEnglishWordSet::AddBrandAcronyms() { AddAll(kBrandAcronyms); }
