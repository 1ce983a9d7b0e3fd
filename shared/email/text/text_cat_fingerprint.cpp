// Fingerprints of texts and files and their distance. See text_cat_fingerprint.h.
//
// A text's n-grams are counted in a chained hash table of 8192 buckets and the most
// frequent kept by a bounded min-heap. The order in which the table is walked and the
// heap's tie rules decide which of equally frequent n-grams survive and their ranks, so
// both are fixed here: fingerprints made by the tool that writes the shipped files must
// come out the same in the program.
#include "shared/email/text/text_cat_fingerprint.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <fstream>

namespace {

constexpr uint32_t kBucketCount = 8192;
// Texts shorter than this are not fingerprinted, before and after normalisation.
constexpr size_t kMinTextLength = 25;
constexpr size_t kMinNormalisedLength = 24;

struct NgramCount {
  char text[kMaxNgramLength + 1];
  int32_t length;
  int32_t count;
  int32_t next;  // index of the next entry of the bucket's chain, -1 at its end
};

bool IsAsciiSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsSeparator(unsigned char c) { return IsAsciiSpace(c) || (c >= '0' && c <= '9'); }

// '_' first, then the text with every run of white space and digits as one '_'.
std::string NormaliseText(const char* text, size_t length) {
  std::string out;
  out.reserve(length + 2);
  out.push_back('_');
  bool afterSeparator = true;
  for (size_t index = 0; index < length; index++) {
    const unsigned char c = static_cast<unsigned char>(text[index]);
    if (IsSeparator(c)) {
      if (!afterSeparator) out.push_back('_');
      afterSeparator = true;
    } else {
      out.push_back(static_cast<char>(c));
      afterSeparator = false;
    }
  }
  return out;
}

uint32_t HashNgram(const char* ngram, int32_t length) {
  uint32_t hash = static_cast<uint32_t>(length) * 13u;
  for (int32_t index = 0; index < length; index++) {
    hash = hash * 31u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(ngram[index])));
  }
  return hash & (kBucketCount - 1);
}

// Every n-gram of the normalised text with its count; chains hold the newest first.
class NgramTable {
 public:
  explicit NgramTable(size_t expected) : heads(kBucketCount, -1) { counts.reserve(expected); }

  void Count(const char* ngram, int32_t length) {
    const uint32_t bucket = HashNgram(ngram, length);
    for (int32_t entry = heads[bucket]; entry >= 0; entry = counts[entry].next) {
      NgramCount& item = counts[entry];
      if (item.length == length && std::memcmp(item.text, ngram, static_cast<size_t>(length)) == 0) {
        item.count++;
        return;
      }
    }
    NgramCount item{};
    std::memcpy(item.text, ngram, static_cast<size_t>(length));
    item.length = length;
    item.count = 1;
    item.next = heads[bucket];
    heads[bucket] = static_cast<int32_t>(counts.size());
    counts.push_back(item);
  }

  // Bucket by bucket, each chain from its head.
  template <typename Visit>
  void Walk(Visit visit) const {
    for (int32_t head : heads) {
      for (int32_t entry = head; entry >= 0; entry = counts[entry].next) visit(entry);
    }
  }

  const NgramCount& operator[](int32_t entry) const { return counts[entry]; }

 private:
  std::vector<int32_t> heads;
  std::vector<NgramCount> counts;
};

// A min-heap by count, of at most `capacity` entries of the table.
class BoundedHeap {
 public:
  BoundedHeap(const NgramTable& table, int32_t capacity) : table(table), capacity(capacity) {
    items.reserve(static_cast<size_t>(capacity));
  }

  void Offer(int32_t entry) {
    if (static_cast<int32_t>(items.size()) < capacity) {
      items.push_back(entry);
      size_t child = items.size() - 1;
      while (child > 0) {
        const size_t parent = (child - 1) / 2;
        if (CountAt(child) >= CountAt(parent)) break;
        std::swap(items[child], items[parent]);
        child = parent;
      }
    } else if (capacity > 0 && table[entry].count >= CountAt(0)) {
      items[0] = entry;
      SiftDown();
    }
  }

  bool IsEmpty() const { return items.empty(); }
  size_t Size() const { return items.size(); }

  int32_t PopMinimum() {
    const int32_t minimum = items[0];
    items[0] = items.back();
    items.pop_back();
    SiftDown();
    return minimum;
  }

 private:
  int32_t CountAt(size_t position) const { return table[items[position]].count; }

  void SiftDown() {
    size_t parent = 0;
    for (;;) {
      const size_t left = 2 * parent + 1;
      if (left >= items.size()) return;
      size_t child = left;
      if (left + 1 < items.size() && CountAt(left + 1) < CountAt(left)) child = left + 1;
      if (CountAt(child) >= CountAt(parent)) return;
      std::swap(items[child], items[parent]);
      parent = child;
    }
  }

  const NgramTable& table;
  const int32_t capacity;
  std::vector<int32_t> items;
};

void SortByText(TextCatFingerprint& fingerprint) {
  std::sort(fingerprint.entries.begin(), fingerprint.entries.end(),
            [](const TextCatNgram& left, const TextCatNgram& right) {
              return std::strcmp(left.text, right.text) < 0;
            });
}

std::string_view FirstToken(const std::string& line) {
  const size_t begin = line.find_first_not_of(" \t\r\n\v\f");
  if (begin == std::string::npos) return {};
  const size_t end = line.find_first_of(" \t\r\n\v\f", begin);
  return std::string_view(line).substr(begin, end == std::string::npos ? end : end - begin);
}

}  // namespace

std::unique_ptr<TextCatFingerprint> FingerprintNew(const char* name) {
  auto fingerprint = std::make_unique<TextCatFingerprint>();
  if (name != nullptr) fingerprint->name = name;
  return fingerprint;
}

int32_t FingerprintFromText(TextCatFingerprint& fingerprint, const char* text, size_t length,
                            int32_t maxNgrams) {
  fingerprint.entries.clear();
  if (text == nullptr || length < kMinTextLength) return 0;
  const std::string normalised = NormaliseText(text, length);
  if (normalised.size() < kMinNormalisedLength) return 0;

  // An n-gram may begin and end with '_' but holds none inside: counting from a position
  // stops after the first longer n-gram that ends in '_'.
  NgramTable table(normalised.size() * 2);
  const char* data = normalised.data();
  const size_t size = normalised.size();
  for (size_t start = 0; start < size; start++) {
    for (int32_t ngramLength = 1; ngramLength <= kMaxNgramLength; ngramLength++) {
      if (start + static_cast<size_t>(ngramLength) > size) break;
      table.Count(data + start, ngramLength);
      if (ngramLength > 1 && data[start + static_cast<size_t>(ngramLength) - 1] == '_') break;
    }
  }

  BoundedHeap heap(table, maxNgrams);
  table.Walk([&heap](int32_t entry) { heap.Offer(entry); });
  fingerprint.entries.resize(heap.Size());
  for (int32_t rank = static_cast<int32_t>(heap.Size()) - 1; !heap.IsEmpty(); rank--) {
    const NgramCount& item = table[heap.PopMinimum()];
    TextCatNgram& entry = fingerprint.entries[static_cast<size_t>(rank)];
    entry.rank = rank;
    std::memcpy(entry.text, item.text, static_cast<size_t>(item.length));
    entry.text[item.length] = 0;
  }
  SortByText(fingerprint);
  return 1;
}

int32_t ReadFingerprintFile(TextCatFingerprint& fingerprint, const char* path, int32_t maxNgrams) {
  fingerprint.entries.clear();
  std::ifstream file(path == nullptr ? "" : path);
  if (!file) return 0;
  std::string line;
  while (static_cast<int32_t>(fingerprint.entries.size()) < maxNgrams && std::getline(file, line)) {
    const std::string_view token = FirstToken(line);
    if (token.empty() || token.size() > static_cast<size_t>(kMaxNgramLength)) continue;
    TextCatNgram entry;
    entry.rank = static_cast<int32_t>(fingerprint.entries.size());
    std::memcpy(entry.text, token.data(), token.size());
    entry.text[token.size()] = 0;
    fingerprint.entries.push_back(entry);
  }
  // A file without n-grams is a broken data file, not a language that matches nothing.
  if (fingerprint.entries.empty()) return 0;
  SortByText(fingerprint);
  return 1;
}

int32_t CompareFingerprints(const TextCatFingerprint& language, const TextCatFingerprint& sample,
                            int32_t cutoff) {
  int64_t distance = 0;
  auto known = language.entries.begin();
  for (const TextCatNgram& ngram : sample.entries) {
    int compared = 1;
    while (known != language.entries.end() && (compared = std::strcmp(known->text, ngram.text)) < 0) ++known;
    if (known != language.entries.end() && compared == 0) {
      distance += std::abs(known->rank - ngram.rank);
    } else {
      distance += kMaxFingerprintNgrams;
    }
    if (distance > cutoff) return INT32_MAX;
  }
  return static_cast<int32_t>(distance);
}

void WriteFingerprint(const TextCatFingerprint& fingerprint, FILE* out) {
  std::vector<const TextCatNgram*> byRank;
  byRank.reserve(fingerprint.entries.size());
  for (const TextCatNgram& ngram : fingerprint.entries) byRank.push_back(&ngram);
  std::sort(byRank.begin(), byRank.end(),
            [](const TextCatNgram* left, const TextCatNgram* right) { return left->rank < right->rank; });
  for (const TextCatNgram* ngram : byRank) std::fprintf(out, "%s\n", ngram->text);
}

void DumpFingerprint(const TextCatFingerprint& fingerprint, FILE* out) {
  std::fprintf(out, "------ %s --------\n", fingerprint.name.c_str());
  unsigned position = 0;
  for (const TextCatNgram& ngram : fingerprint.entries) {
    std::fprintf(out, "%3u: '%s' [%u]\n", position++, ngram.text, static_cast<unsigned>(ngram.rank));
  }
}
