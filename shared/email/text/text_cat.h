// The n-gram language classifier: a set of language fingerprints named by a
// configuration file, and the classification of a text by the out-of-place distance of
// its own fingerprint to each (text_cat_fingerprint.h).
//
// Interface:
//   TextCatInit(configPath) -> handle, or null when the configuration or one of the
//     fingerprint files it names cannot be read (or memory runs out)
//   TextCatClassify(handle, text, length, thresholdPercent, maxCandidates) -> result
//     "[name]" per candidate language by ascending distance; "SHORT" for a text too
//     short to fingerprint; "UNKNOWN" when more than maxCandidates qualify; an empty
//     text when none does (the best distance was 0); null when memory runs out
//   TextCatVersion() -> "TextCat 2.2 (out of place)", the classifier's name and method
//
// Configuration lines: "#" starts a comment; at most four fields split at white space,
// an apostrophe quotes white space and a backslash takes the next character literally,
// the fourth field takes the rest of the line; field 1 is a fingerprint file (relative
// paths from the working folder), field 2 the language's name. Lines with fewer than
// two fields are skipped. The order of the lines is the order of comparison and of
// equal distances in the result.
//
// Concurrency: the result lives in the handle's buffer until the next call, so one
// handle serves one thread at a time.
#ifndef SHARED_EMAIL_TEXT_TEXT_CAT_H
#define SHARED_EMAIL_TEXT_TEXT_CAT_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "shared/email/text/text_cat_fingerprint.h"

inline constexpr char kTextCatShort[] = "SHORT";
inline constexpr char kTextCatUnknown[] = "UNKNOWN";
inline constexpr size_t kTextCatResultSize = 1024;

struct TextCatHandle {
  std::vector<std::unique_ptr<TextCatFingerprint>> fingerprints;
  char result[kTextCatResultSize] = {};
};

inline constexpr char kTextCatVersion[] = "TextCat 2.2 (out of place)";

inline const char* TextCatVersion() { return kTextCatVersion; }
std::unique_ptr<TextCatHandle> TextCatInit(const char* configPath);
const char* TextCatClassify(TextCatHandle& handle, const char* text, size_t length,
                            int32_t thresholdPercent, int32_t maxCandidates);

#endif  // SHARED_EMAIL_TEXT_TEXT_CAT_H
