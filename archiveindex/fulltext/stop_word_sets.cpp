// The stop-word sets, filled from the generated lists.
#include "archiveindex/fulltext/stop_word_sets.h"

#include "archiveindex/fulltext/stop_word_lists.h"

// Each constructor gives its base the shared bucket count and then adds one language's generated
// array in the body, when the base and its buckets are already constructed.
CDanishStopWordSet::CDanishStopWordSet() : CWordSet(kStopWordBuckets) { AddAll(kDanishStopWords); }
CDutchStopWordSet::CDutchStopWordSet() : CWordSet(kStopWordBuckets) { AddAll(kDutchStopWords); }
CFrenchStopWordSet::CFrenchStopWordSet() : CWordSet(kStopWordBuckets) { AddAll(kFrenchStopWords); }
CGermanStopWordSet::CGermanStopWordSet() : CWordSet(kStopWordBuckets) { AddAll(kGermanStopWords); }
CItalianStopWordSet::CItalianStopWordSet() : CWordSet(kStopWordBuckets) { AddAll(kItalianStopWords); }
// The Norwegian array repeats some words: 176 items go in, of which 172 are distinct.
CNorwegianStopWordSet::CNorwegianStopWordSet() : CWordSet(kStopWordBuckets) {
  AddAll(kNorwegianStopWords);
}
CPortugueseStopWordSet::CPortugueseStopWordSet() : CWordSet(kStopWordBuckets) {
  AddAll(kPortugueseStopWords);
}
CSpanishStopWordSet::CSpanishStopWordSet() : CWordSet(kStopWordBuckets) { AddAll(kSpanishStopWords); }
CSwedishStopWordSet::CSwedishStopWordSet() : CWordSet(kStopWordBuckets) { AddAll(kSwedishStopWords); }
// Words go in as UTF-8, so a lookup needs the bytes D0 B8 for и.
CRussianStopWordSet::CRussianStopWordSet() : CWordSet(kStopWordBuckets) { AddAll(kRussianStopWords); }
