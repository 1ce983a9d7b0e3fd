// The stop-word sets of the keyword index's languages other than English (English and
// "porter" use CStopWordSet of the word sets): Snowball's published lists, each a
// case-insensitive CWordSet of 256 buckets filled at construction in the list's order,
// repeats included. Finnish has a class but no words: Finnish text is stemmed, nothing of
// it is dropped.
//
// Interface: CDanishStopWordSet, CDutchStopWordSet, CFinnishStopWordSet,
// CFrenchStopWordSet, CGermanStopWordSet, CItalianStopWordSet, CNorwegianStopWordSet,
// CPortugueseStopWordSet, CSpanishStopWordSet, CSwedishStopWordSet, CRussianStopWordSet
// (each a default constructor); lookups are CWordSet::Find.
//
// The words are UTF-8, as the indexes receive text from the XML parser. Find folds ASCII
// letters only, so callers fold other letters first (the keyword store lower-cases with
// Unicode simple case mapping before it asks).
#ifndef ARCHIVEINDEX_FULLTEXT_STOP_WORD_SETS_H
#define ARCHIVEINDEX_FULLTEXT_STOP_WORD_SETS_H

#include <cstdint>

#include "shared/email/text/word_set.h"

inline constexpr int32_t kStopWordBuckets = 256;

class CDanishStopWordSet : public CWordSet {
 public:
  CDanishStopWordSet();
};

class CDutchStopWordSet : public CWordSet {
 public:
  CDutchStopWordSet();
};

class CFinnishStopWordSet : public CWordSet {
 public:
  CFinnishStopWordSet() : CWordSet(kStopWordBuckets) {}
};

class CFrenchStopWordSet : public CWordSet {
 public:
  CFrenchStopWordSet();
};

class CGermanStopWordSet : public CWordSet {
 public:
  CGermanStopWordSet();
};

class CItalianStopWordSet : public CWordSet {
 public:
  CItalianStopWordSet();
};

class CNorwegianStopWordSet : public CWordSet {
 public:
  CNorwegianStopWordSet();
};

class CPortugueseStopWordSet : public CWordSet {
 public:
  CPortugueseStopWordSet();
};

class CSpanishStopWordSet : public CWordSet {
 public:
  CSpanishStopWordSet();
};

class CSwedishStopWordSet : public CWordSet {
 public:
  CSwedishStopWordSet();
};

class CRussianStopWordSet : public CWordSet {
 public:
  CRussianStopWordSet();
};

#endif  // ARCHIVEINDEX_FULLTEXT_STOP_WORD_SETS_H
