// TextCatInit and TextCatClassify. See text_cat.h.
//
// Memory: a failed allocation while loading or classifying ends that call with its
// failure answer (null), never the program; the mail server then goes on without
// language detection for the e-mail or the configuration.
#include "shared/email/text/text_cat.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <fstream>
#include <new>
#include <string>

namespace {

constexpr size_t kMaxConfigLine = 1024;
// LoadHandle uses only the first two fields.
constexpr int32_t kMaxConfigFields = 4;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The fields of one configuration line, comment and line end already cut off.
std::vector<std::string> SplitConfigLine(const std::string& line) {
  std::vector<std::string> fields;
  size_t position = 0;
  while (static_cast<int32_t>(fields.size()) < kMaxConfigFields) {
    while (position < line.size() && IsBlank(line[position])) position++;
    if (position >= line.size()) break;
    // The last field is taken raw: apostrophes, backslashes and trailing blanks stay in it.
    if (static_cast<int32_t>(fields.size()) == kMaxConfigFields - 1) {
      fields.push_back(line.substr(position));
      break;
    }
    std::string field;
    bool quoted = false;
    for (; position < line.size(); position++) {
      const char c = line[position];
      // Applies inside quotes too. A backslash that ends the line has nothing to escape and is
      // kept as an ordinary character.
      if (c == '\\' && position + 1 < line.size()) {
        field.push_back(line[++position]);
      } else if (c == '\'') {
        // Quotes may open in the middle of a field and are dropped: a'b c'd gives "ab cd". An
        // unclosed one runs to the end of the line.
        quoted = !quoted;
      } else if (!quoted && IsBlank(c)) {
        break;
      } else {
        field.push_back(c);
      }
    }
    fields.push_back(std::move(field));
  }
  return fields;
}

// The next line of at most kMaxConfigLine bytes; CR and LF both end one.
bool ReadConfigLine(std::istream& in, std::string& line) {
  line.clear();
  // Kept as an int so that EOF stays distinct from the byte 0xFF.
  int c = in.get();
  if (c == EOF) return false;
  for (; c != EOF && c != '\n' && c != '\r'; c = in.get()) {
    // Bytes past the limit are still consumed, so the rest of a long line is not taken for the
    // next one.
    if (line.size() < kMaxConfigLine) line.push_back(static_cast<char>(c));
  }
  // A last line without a line end is returned here, and the next call reports the end. CR LF
  // yields an extra empty line, which LoadHandle skips.
  return true;
}

std::unique_ptr<TextCatHandle> LoadHandle(const char* configPath) {
  std::ifstream config(configPath == nullptr ? "" : configPath, std::ios::binary);
  if (!config) return nullptr;
  auto handle = std::make_unique<TextCatHandle>();
  handle->fingerprints.reserve(16);
  std::string line;
  while (ReadConfigLine(config, line)) {
    // The cut precedes the splitting, so a "#" starts a comment even within quotes.
    const size_t comment = line.find('#');
    if (comment != std::string::npos) line.resize(comment);
    const std::vector<std::string> fields = SplitConfigLine(line);
    if (fields.size() < 2) continue;
    auto fingerprint = FingerprintNew(fields[1].c_str());
    // One unreadable fingerprint fails the whole load; the handle frees those already read.
    if (!ReadFingerprintFile(*fingerprint, fields[0].c_str(), kMaxFingerprintNgrams)) return nullptr;
    handle->fingerprints.push_back(std::move(fingerprint));
  }
  return handle;
}

const char* Classify(TextCatHandle& handle, const char* text, size_t length, int32_t thresholdPercent,
                     int32_t maxCandidates) {
  TextCatFingerprint sample;
  if (!FingerprintFromText(sample, text, length, kMaxFingerprintNgrams)) return kTextCatShort;

  const size_t count = handle.fingerprints.size();
  std::vector<int32_t> distances(count);
  // The cutoff tightens as better languages turn up, which lets CompareFingerprints give up early
  // with INT32_MAX. With a threshold of 25, a best distance of 1000 sets it to 1250.
  int32_t best = INT32_MAX;
  int32_t cutoff = INT32_MAX;
  for (size_t index = 0; index < count; index++) {
    distances[index] = CompareFingerprints(*handle.fingerprints[index], sample, cutoff);
    if (distances[index] < best) {
      best = distances[index];
      cutoff = static_cast<int32_t>((thresholdPercent * 0.01 + 1.0) * best);
    }
  }

  std::vector<size_t> candidates;
  for (size_t index = 0; index < count; index++) {
    // A second pass is needed because earlier distances met a looser cutoff. At a threshold of 25,
    // a first distance of 1200 drops out once a later 900 lowers the cutoff to 1125.
    if (distances[index] < cutoff) candidates.push_back(index);
  }
  if (static_cast<int32_t>(candidates.size()) > maxCandidates) return kTextCatUnknown;
  // Indexes were pushed in ascending order, and a stable sort keeps that order for ties.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [&distances](size_t left, size_t right) { return distances[left] < distances[right]; });

  std::string result;
  for (size_t index : candidates) {
    result += '[';
    result += handle.fingerprints[index]->name;
    result += ']';
  }
  // At most 1023 bytes are kept, leaving room for the terminator; a long list may be cut inside a
  // name.
  const size_t kept = std::min(result.size(), kTextCatResultSize - 1);
  std::memcpy(handle.result, result.data(), kept);
  handle.result[kept] = 0;
  return handle.result;
}

}  // namespace

std::unique_ptr<TextCatHandle> TextCatInit(const char* configPath) {
  try {
    return LoadHandle(configPath);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

const char* TextCatClassify(TextCatHandle& handle, const char* text, size_t length,
                            int32_t thresholdPercent, int32_t maxCandidates) {
  // The handle's buffer is written only after the last allocation, so running out of memory leaves
  // the previous result intact.
  try {
    return Classify(handle, text, length, thresholdPercent, maxCandidates);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
