// The n-gram fingerprint of the language classifier (text_cat.h): the most frequent
// character n-grams (1 to 5 bytes) of a text in rank order, and the out-of-place distance
// between two fingerprints.
//
// Interface:
//   FingerprintNew(name)                        empty fingerprint (name null for a sample)
//   FingerprintSize(fingerprint)                number of n-grams
//   FingerprintFromText(fp, text, length, max)  1, or 0 when the text is too short
//   ReadFingerprintFile(fp, path, max)          1, or 0 when the file cannot be opened or
//                                               holds no n-gram
//   CompareFingerprints(language, sample, cutoff) -> distance, or INT32_MAX past cutoff
//   WriteFingerprint(fp, out)                   the n-grams in rank order, one a line: a
//                                               fingerprint file ReadFingerprintFile reads
//   DumpFingerprint(fp, out)                    "------ <name> --------", then one
//                                               "<position>: '<n-gram>' [<rank>]" line per
//                                               entry in text order (for debugging)
//
// A fingerprint file holds one n-gram per line, most frequent first; anything after the
// first blank or tab of a line (a count) is ignored, and an underscore stands for a word
// boundary. Texts are bytes: only ASCII white space and digits separate words, every
// other byte (0x80-0xFF included) belongs to one, so fingerprints of any single-byte or
// double-byte character set work alike.
//
// Invariant: a fingerprint's entries are sorted by n-gram text, bytewise, once it is
// built or read; ranks run from 0 (most frequent) to size - 1.
#ifndef SHARED_EMAIL_TEXT_TEXT_CAT_FINGERPRINT_H
#define SHARED_EMAIL_TEXT_TEXT_CAT_FINGERPRINT_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

// The most n-grams a fingerprint keeps, and the cost of a sample n-gram that the
// language lacks.
inline constexpr int32_t kMaxFingerprintNgrams = 400;
inline constexpr int32_t kMaxNgramLength = 5;

struct TextCatNgram {
  int32_t rank = 0;
  char text[kMaxNgramLength + 1] = {};
};

struct TextCatFingerprint {
  std::string name;
  std::vector<TextCatNgram> entries;
};

std::unique_ptr<TextCatFingerprint> FingerprintNew(const char* name);
inline int32_t FingerprintSize(const TextCatFingerprint& fingerprint) {
  return static_cast<int32_t>(fingerprint.entries.size());
}
int32_t FingerprintFromText(TextCatFingerprint& fingerprint, const char* text, size_t length,
                            int32_t maxNgrams);
int32_t ReadFingerprintFile(TextCatFingerprint& fingerprint, const char* path, int32_t maxNgrams);
int32_t CompareFingerprints(const TextCatFingerprint& language, const TextCatFingerprint& sample,
                            int32_t cutoff);
void WriteFingerprint(const TextCatFingerprint& fingerprint, FILE* out);
void DumpFingerprint(const TextCatFingerprint& fingerprint, FILE* out);

#endif  // SHARED_EMAIL_TEXT_TEXT_CAT_FINGERPRINT_H
