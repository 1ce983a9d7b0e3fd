// Phrases that texts share, such as the common wording of a batch of spam subjects.
//
// Interface:
//   FindCommonPhrases(texts, phrases, minimumLength, minimumCount) -> the number of
//     phrases that occur in more than minimumCount of the texts. For every pair of texts
//     and every position of the first, the longest run of bytes starting there that also
//     occurs in the second (compared exactly) becomes a phrase when it is at least
//     minimumLength bytes long (and at least one) and no phrase equal to it ignoring case
//     is in the list yet. Then every phrase of the list counts the texts it occurs in
//     (ignoring case), and the list is sorted by ComparePhrases: the answer counts its
//     leading phrases. Phrases are appended to what the list holds already.
//   FindCommonSubstrings(a, b) -> the maximal runs the two texts share (no result text
//     lies inside another), as a null-terminated array of malloc'ed texts, or null for a
//     null text or when memory runs out. The caller frees the texts (FreeSubstringTexts)
//     and then the array (free).
//   AddMaximalSubstring(result, text, length) -> the array (perhaps moved) with the run
//     added unless a text of it holds the run already; texts that the run holds leave
//     the array. A null array counts as empty. When memory runs out the answer is null
//     and the array with its texts is freed.
//   FreeSubstringTexts(array): frees every text of a null-terminated array and nulls its
//     slots.
//
// Cost: the searches compare every position of one text with every occurrence of its
// byte in the other, so they are meant for short texts such as subject lines.
#ifndef SHARED_BASE_LISTS_COMMON_PHRASES_H
#define SHARED_BASE_LISTS_COMMON_PHRASES_H

#include <cstdint>

class CPhraseList;
class CSZList;

int32_t FindCommonPhrases(const CSZList& texts, CPhraseList& phrases, int32_t minimumLength,
                          int32_t minimumCount);

char** FindCommonSubstrings(const char* a, const char* b);
char** AddMaximalSubstring(char** result, const char* text, int32_t length);
void FreeSubstringTexts(char** array);

#endif  // SHARED_BASE_LISTS_COMMON_PHRASES_H
