// The compression dictionary trainer and the compression-ratio measurement (see
// dictionary_training.h). Both only read the training folder; the trainer writes its
// three result files into the output folder, each replaced whole.
#include "shared/base/compression/dictionary_training.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "shared/base/compression/compressed_str.h"
#include "shared/base/files/directory_scan.h"
#include "shared/base/files/whole_files.h"
#include "shared/base/strings/str.h"
#include "shared/base/strings/str_search.h"
#include "shared/base/tokens/token_table.h"

namespace {

constexpr int32_t kTableBuckets = 10000;
constexpr int32_t kTrainingMinimumLength = 5;
constexpr int32_t kTrainingMaximumLength = 78;
constexpr int32_t kInterimEvery = 2000;
constexpr uint32_t kMimeThreshold = 3000;
constexpr uint32_t kHtmlThreshold = 4000;
constexpr int32_t kDictionaryBudget = 16384;
constexpr int32_t kLiteralLineLength = 200;
constexpr int32_t kLiteralPieceLength = 1024;

// White space and punctuation; '-' and '_' stay inside words ("Content-Type").
constexpr char kTrainingDelimiters[] = " \t\r\n\"'`,;:.!?()<>[]{}=/\\|@#$%^&*+~";

// Words that say who or where rather than what: a dictionary of them would favour one
// installation's mail. A word that contains an entry is left out.
constexpr const char* kMimeExclusions[] = {
    "microsoft", "outlook", "google", "gmail",    "yahoo",  "hotmail",    "apple",
    "iphone",    "android", "samsung", "amazon",  "facebook", "twitter",  "linkedin",
    "paypal",    "london",  "paris",  "berlin",   "munich", "newyork",    "california",
    "texas",     "john",    "michael", "david",   "peter",  "thomas",     "smith",
    "schmidt"};
constexpr const char* kHtmlExclusions[] = {
    "microsoft", "outlook", "google",   "gmail",    "yahoo",  "hotmail", "apple",
    "iphone",    "android", "samsung",  "amazon",   "facebook", "twitter", "linkedin",
    "paypal",    "london",  "paris",    "berlin",   "newyork", "california", "john",
    "michael",   "david",   "instagram"};

struct Candidate {
  std::string word;
  uint32_t count;
};

void ConfigureTable(CTokenTable& table) {
  table.SetMinimumLength(kTrainingMinimumLength);
  table.SetMaximumLength(kTrainingMaximumLength);
  table.SetCaseSensitive(true);
}

template <size_t N>
bool IsExcluded(const char* word, const char* const (&exclusions)[N]) {
  for (const char* excluded : exclusions) {
    if (StrFindNoCaseForwarder(word, excluded) != nullptr) return true;
  }
  return false;
}

// Adds the table's words above the threshold and not excluded; a word already present
// keeps the higher count.
template <size_t N>
void CollectCandidates(const CTokenTable& table, uint32_t threshold,
                       const char* const (&exclusions)[N], std::vector<Candidate>& out) {
  for (int32_t i = 0; i < table.GetEntryCount(); ++i) {
    const CTokenEntry* entry = table.GetEntryByIndex(i);
    if (entry == nullptr || entry->GetCount() <= threshold) continue;
    const char* word = table.GetWord(*entry);
    if (IsExcluded(word, exclusions)) continue;
    auto same = std::find_if(out.begin(), out.end(),
                             [word](const Candidate& c) { return c.word == word; });
    if (same == out.end()) {
      out.push_back({word, entry->GetCount()});
    } else {
      same->count = std::max(same->count, entry->GetCount());
    }
  }
}

// Most frequent first; equal counts in byte order, so that the output is reproducible.
void SortByFrequency(std::vector<Candidate>& words) {
  std::sort(words.begin(), words.end(), [](const Candidate& a, const Candidate& b) {
    return a.count != b.count ? a.count > b.count : a.word < b.word;
  });
}

// Feeds one raw message: the HTML sections to the HTML table, the rest to the other.
void FeedMessage(const CStr& message, CTokenTable& mimeTable, CTokenTable& htmlTable) {
  static constexpr char kOpen[] = "<html";
  static constexpr char kClose[] = "</html>";
  const char* cursor = message.GetData();
  const char* end = cursor + message.GetLength();
  while (cursor < end) {
    int32_t rest = static_cast<int32_t>(end - cursor);
    const char* open = MemFindNoCase(cursor, rest, kOpen, sizeof kOpen - 1);
    if (open == nullptr) open = end;
    mimeTable.Tokenize(cursor, static_cast<int32_t>(open - cursor), kTrainingDelimiters, 1);
    if (open == end) break;
    const char* close =
        MemFindNoCase(open, static_cast<int32_t>(end - open), kClose, sizeof kClose - 1);
    const char* htmlEnd = close == nullptr ? end : close + sizeof kClose - 1;
    htmlTable.Tokenize(open, static_cast<int32_t>(htmlEnd - open), kTrainingDelimiters, 1);
    cursor = htmlEnd;
  }
}

// Calls visit(message) for every training message of the folder; false when the folder
// cannot be listed.
template <typename Visit>
bool ForEachTrainingMessage(const char* folder, Visit visit) {
  if (folder == nullptr || *folder == 0) return false;
  CDirectoryScan scan(folder);
  if (!scan.Exists()) return false;
  scan.SetPattern("*.eml");
  scan.SetFlags(kScanFiles);
  for (CFileSystemItem* entry = scan.First(); entry != nullptr; entry = scan.Next()) {
    const char* path = entry->GetPathOrEmpty();
    const char* name = strrchr(path, '/');
    name = name == nullptr ? path : name + 1;
    if (strstr(name, ".RunningOnEmpty") == nullptr) {
      std::unique_ptr<CStr> message = ReadFileToStr(path, nullptr, nullptr, "rb");
      if (message != nullptr && message->GetLength() > 0) visit(*message);
    }
    scan.RecycleEntry(&entry);
  }
  return true;
}

std::string JoinPath(const char* folder, const char* name) {
  std::string path = folder;
  if (!path.empty() && path.back() != '/') path += '/';
  return path + name;
}

bool WriteWholeFile(const std::string& path, const CStr& text) {
  return WriteFileData(path.c_str(), text.GetLength(), text.GetData(), "wb", 1, 0) ==
         text.GetLength();
}

// The interim top list of one table: "word:count;" items, most frequent first.
template <size_t N>
void WriteInterimList(const CTokenTable& table, uint32_t threshold,
                      const char* const (&exclusions)[N], const std::string& path) {
  std::vector<Candidate> words;
  CollectCandidates(table, threshold, exclusions, words);
  SortByFrequency(words);
  CStr text;
  for (const Candidate& c : words) text.AppendFormat("%s:%u;", c.word.c_str(), c.count);
  if (text.GetLength() > 0) WriteWholeFile(path, text);
}

// Appends a word to a C text literal, escaping what a literal cannot hold as it is;
// the number of literal bytes appended.
int32_t AppendLiteralBytes(CStr& literal, const std::string& word) {
  int32_t before = literal.GetLength();
  for (unsigned char c : word) {
    if (c == '"' || c == '\\') {
      literal.AppendChar('\\');
      literal.AppendChar(static_cast<char>(c));
    } else if (c < 0x20 || c >= 0x7F) {
      // Always three octal digits, so that a digit behind it is never taken in.
      const char octal[4] = {'\\', static_cast<char>('0' + (c >> 6)),
                             static_cast<char>('0' + ((c >> 3) & 7)),
                             static_cast<char>('0' + (c & 7))};
      literal.AppendBytes(4, octal);
    } else {
      literal.AppendChar(static_cast<char>(c));
    }
  }
  return literal.GetLength() - before;
}

// The dictionary proposal as a quoted literal: the most frequent words that fit the
// budget, written least frequent first so that the most frequent end up nearest to the
// data, which zlib codes most cheaply. A line that passes 200 characters is continued
// with " \" and a line feed; every 1024 bytes the literal is closed and reopened.
CStr DictionaryLiteral(const std::vector<Candidate>& byFrequency) {
  std::vector<const Candidate*> chosen;
  int32_t total = 0;
  for (const Candidate& c : byFrequency) {
    int32_t size = static_cast<int32_t>(c.word.size());
    if (total + size > kDictionaryBudget) continue;
    chosen.push_back(&c);
    total += size;
  }
  CStr literal;
  literal.AppendChar('"');
  int32_t lineLength = 1;
  int32_t written = 0;
  int32_t nextPiece = kLiteralPieceLength;
  for (auto word = chosen.rbegin(); word != chosen.rend(); ++word) {
    if (written >= nextPiece) {
      literal.Append("\"\"");
      lineLength += 2;
      nextPiece += kLiteralPieceLength;
    }
    lineLength += AppendLiteralBytes(literal, (*word)->word);
    written += static_cast<int32_t>((*word)->word.size());
    if (lineLength > kLiteralLineLength) {
      literal.Append(" \\\n");
      lineLength = 0;
    }
  }
  literal.AppendChar('"');
  return literal;
}

}  // namespace

int32_t TrainCompressionDictionary(const char* trainingFolder, const char* outputFolder) {
  if (outputFolder == nullptr) return -1;
  CTokenTable mimeTable(kTableBuckets);
  CTokenTable htmlTable(kTableBuckets);
  ConfigureTable(mimeTable);
  ConfigureTable(htmlTable);
  int32_t messages = 0;
  bool listed = ForEachTrainingMessage(trainingFolder, [&](const CStr& message) {
    FeedMessage(message, mimeTable, htmlTable);
    if (++messages % kInterimEvery == 0) {
      WriteInterimList(mimeTable, kMimeThreshold, kMimeExclusions,
                       JoinPath(outputFolder, "mimedict.temp"));
      WriteInterimList(htmlTable, kHtmlThreshold, kHtmlExclusions,
                       JoinPath(outputFolder, "htmldict.temp"));
    }
  });
  if (!listed) return -1;

  std::vector<Candidate> words;
  CollectCandidates(mimeTable, kMimeThreshold, kMimeExclusions, words);
  CollectCandidates(htmlTable, kHtmlThreshold, kHtmlExclusions, words);
  SortByFrequency(words);
  if (!WriteWholeFile(JoinPath(outputFolder, "dictmime.dat"), DictionaryLiteral(words))) {
    return -1;
  }
  return messages;
}

CompressionRatioReport MeasureCompressionRatio(const char* trainingFolder) {
  CompressionRatioReport report;
  // 0 when the text compresses with the built-in dictionary and reads back unchanged.
  auto roundTrip = [&report](const CStr& plain, bool counted) {
    CCompressedStr text;
    text.Assign(plain);
    int32_t result = text.Compress(kCompressBuiltInDictionary);
    if (result == kCompressOk && counted) report.compressedBytes += text.GetLength();
    if (result == kCompressOk) result = text.Decompress();
    if (result == kCompressOk &&
        (text.GetLength() != plain.GetLength() ||
         memcmp(text.GetData(), plain.GetData(), static_cast<size_t>(plain.GetLength())) != 0)) {
      result = kCompressBadData;
    }
    return result;
  };
  ForEachTrainingMessage(trainingFolder, [&](const CStr& message) {
    ++report.files;
    report.plainBytes += message.GetLength();
    if (roundTrip(message, true) != kCompressOk) ++report.failures;
  });
  if (trainingFolder != nullptr) {
    std::unique_ptr<CStr> sample = ReadFileToStr(
        JoinPath(trainingFolder, "testcompressfail.dat").c_str(), nullptr, nullptr, "rb");
    if (sample != nullptr && sample->GetLength() > 0) {
      report.sampleResult = roundTrip(*sample, false);
    }
  }
  return report;
}
