// qzvfingerprint: writes a language fingerprint file for the language detector from a
// sample text, so that the shipped fingerprints see text exactly as the detector does.
//
// Usage: qzvfingerprint <sample text> <fingerprint file>
//
// The sample is bytes in the character set the fingerprint is for; paragraphs are
// separated by blank lines. Paragraphs are gathered into chunks below the detector's
// text limit, each chunk goes through the detector's preparation, and the fingerprint
// of all prepared chunks together is written one n-gram a line, most frequent first.
// scripts/generate-language-data.sh runs it for every language.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "shared/email/text/language_detector.h"
#include "shared/email/text/text_cat_fingerprint.h"

namespace {

// Below the detector's limit, so that its cut at 4096 bytes drops nothing.
constexpr size_t kChunkSize = 3500;

std::string Prepared(const CLanguageDetector& detector, const std::string& chunk) {
  CStr text(static_cast<int32_t>(chunk.size()), chunk.data());
  detector.PrepareText(text);
  return std::string(text.GetTextOrEmpty(), static_cast<size_t>(text.GetLength()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <sample text> <fingerprint file>\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[1]);
    return 1;
  }
  std::stringstream whole;
  whole << in.rdbuf();
  const std::string sample = whole.str();

  CLanguageDetector detector;
  std::string prepared;
  std::string chunk;
  size_t start = 0;
  while (start < sample.size()) {
    size_t end = sample.find("\n\n", start);
    if (end == std::string::npos) end = sample.size();
    chunk.append(sample, start, end - start).append("\n");
    start = end + 2;
    if (chunk.size() >= kChunkSize || start >= sample.size()) {
      prepared.append(Prepared(detector, chunk.substr(0, std::min(chunk.size(), kChunkSize)))).append(" ");
      chunk.clear();
    }
  }

  TextCatFingerprint fingerprint;
  if (!FingerprintFromText(fingerprint, prepared.data(), prepared.size(), kMaxFingerprintNgrams)) {
    std::fprintf(stderr, "%s: %s is too short for a fingerprint\n", argv[0], argv[1]);
    return 1;
  }
  FILE* out = std::fopen(argv[2], "wb");
  if (out != nullptr) WriteFingerprint(fingerprint, out);
  if (out == nullptr || std::ferror(out) != 0 || std::fclose(out) != 0) {
    std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[2]);
    return 1;
  }
  return 0;
}
