// Sender-address and MIME-boundary n-gram agents: list training and item scoring.
#include "mailserver/spam/ngram_pattern_agents.h"

#include <cctype>
#include <cstring>
#include <set>
#include <string>

#include "shared/base/files/file_queries.h"
#include "shared/base/files/whole_files.h"
#include "shared/base/tokens/token_table.h"
#include "shared/email/message/email.h"

namespace {

// Cuts short texts into overlapping character n-grams and hands them to the base pattern agent as
// ordinary tokens. List training replaces the word counts, then sends each kept item through the
// subclass's cleaning, so one distinct item counts as one document. Scoring cleans its text by the
// same virtual step, which keeps its n-grams comparable with the trained ones. Weights are not
// made here: the base class's Train must run between list training and scoring for them to play a
// part.
constexpr char kListSeparators[] = ":;\r\n";
constexpr char kBoundaryHexBytes[] = "ABCDEFabcdef0123456789";

// Takes text by length, so callers can pass part of a buffer. With n = 6, a text of 9 characters
// gives the starts 0 to 2, and one of 6 or fewer gives none.
void AddNgrams(int32_t n, const char* text, int32_t length, CTokenTable* table) {
  if (text == nullptr || table == nullptr || n <= 0) return;
  std::string gram;
  for (int32_t i = 0; i + n < length; i++) {
    gram.assign(text + i, static_cast<size_t>(n));
    table->AddCount(gram.c_str(), 1);
  }
}

// True for an empty string too; AddList tests for that case first.
bool AllDigits(const std::string& item) {
  for (char c : item) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

std::string Lowered(const std::string& text) {
  std::string lowered(text);
  for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lowered;
}

}  // namespace

void AddAddressNgrams(int32_t n, const char* text, CTokenTable* table) {
  if (text == nullptr) return;
  std::string cleaned;
  for (const char* p = text; *p != 0; p++) {
    if (*p == ':' || *p == ';' || std::isdigit(static_cast<unsigned char>(*p))) continue;
    cleaned.push_back(*p);
  }
  const size_t at = cleaned.find('@');
  const size_t localLength = at == std::string::npos ? cleaned.size() : at;
  AddNgrams(n, cleaned.data(), static_cast<int32_t>(localLength), table);
  if (at != std::string::npos) {
    AddNgrams(n, cleaned.data() + at, static_cast<int32_t>(cleaned.size() - at), table);
  }
}

// Folds each run of hex digits to one "9", so boundaries that differ only in generated numbers
// share n-grams: "--12AB_xy;z" is cut at ";" and becomes "--9_xy". Letters A to F inside words
// fold as well.
void AddBoundaryNgrams(int32_t n, const char* text, CTokenTable* table) {
  if (text == nullptr) return;
  const size_t cut = std::strcspn(text, ";:");
  std::string cleaned;
  bool previousHex = false;
  for (size_t i = 0; i < cut; i++) {
    // strchr would also find the terminating zero, but i stays below cut, so text[i] is never
    // zero.
    const bool hex = std::strchr(kBoundaryHexBytes, text[i]) != nullptr;
    if (!hex) cleaned.push_back(text[i]);
    else if (!previousHex) cleaned.push_back('9');
    previousHex = hex;
  }
  const size_t first = cleaned.find_first_not_of(" \t\r\n");
  const size_t last = cleaned.find_last_not_of(" \t\r\n");
  cleaned = first == std::string::npos ? std::string() : cleaned.substr(first, last - first + 1);
  // Quotes go after the trim, so blanks just inside the quotes stay in the text.
  std::string unquoted;
  for (char c : cleaned) {
    if (c != '"') unquoted.push_back(c);
  }
  AddNgrams(n, unquoted.data(), static_cast<int32_t>(unquoted.size()), table);
}

CNgramPatternAgent::CNgramPatternAgent(int32_t length, const char* filePath, const char* uid,
                                       const char* name, const char* trainingFolder)
    : CPatternAgent(filePath, uid, name, trainingFolder), ngramLength(length) {}

void CNgramPatternAgent::AddList(const char* listFile, bool force) {
  // Counts still held as unparsed text also count as present, so an agent loaded from its file is
  // not rebuilt unless forced.
  if (!force && (HasWordCountText() || GetWordCounts() != nullptr)) return;
  if (!force && !IsDirectoryPath(GetTrainingFolder())) return;
  // Counts and documents are cleared together before the read, so an unreadable list leaves an
  // empty agent rather than old counts.
  ResetWordCounts();
  SetDocuments(0);
  auto text = ReadFileToStr(listFile, nullptr, nullptr, "rb");
  if (text != nullptr) {
    std::set<std::string> seen;
    const std::string all(text->GetTextOrEmpty(), static_cast<size_t>(text->GetLength()));
    size_t start = 0;
    // The bound includes all.size() so that a list ending in a separator yields one last empty
    // item, which is skipped; start then passes the size and the loop ends.
    while (start <= all.size()) {
      size_t end = all.find_first_of(kListSeparators, start);
      if (end == std::string::npos) end = all.size();
      const std::string item = all.substr(start, end - start);
      start = end + 1;
      if (item.empty() || AllDigits(item)) continue;
      // Only the comparison ignores case; the first spelling met is the one that is cut.
      if (!seen.insert(Lowered(item)).second) continue;
      AddItemNgrams(item.c_str(), GetWordCounts());
      AddDocuments(1);
    }
  }
  SetModified();
}

// The text's n-grams live in a table for this call only; the non-spam agent serves as Score's
// first other agent.
float CNgramPatternAgent::ScoreText(const char* text, CPatternAgent* nonSpamAgent) {
  CTokenTable table(kAgentCountBuckets);
  AddItemNgrams(text, &table);
  return static_cast<float>(Score(nonSpamAgent, nullptr, kItemScoreTokens, &table));
}

CSenderPatternAgent::CSenderPatternAgent(const char* filePath, const char* uid, const char* name,
                                         const char* trainingFolder)
    : CNgramPatternAgent(kSenderNgramLength, filePath, uid, name, trainingFolder) {
  // Train compares this with the own count plus twice the others' count, so 1 own and 2 foreign
  // occurrences (1 + 4) just reach it.
  minimumTotalCount = 5;
}

void CSenderPatternAgent::AddItemNgrams(const char* item, CTokenTable* table) {
  AddAddressNgrams(ngramLength, item, table);
}

// Uses the address uncleaned, so digits stay and n-grams may span the "@".
void CSenderPatternAgent::AddEmailNgrams(CEmail* email, CTokenTable* table) {
  const char* sender = email != nullptr ? email->GetSenderAddress(true) : nullptr;
  if (sender != nullptr) AddNgrams(ngramLength, sender, static_cast<int32_t>(std::strlen(sender)), table);
}

CContentPatternAgent::CContentPatternAgent(const char* filePath, const char* uid, const char* name,
                                           const char* trainingFolder)
    : CNgramPatternAgent(kContentNgramLength, filePath, uid, name, trainingFolder) {
  minimumTotalCount = 2;
}

void CContentPatternAgent::AddItemNgrams(const char* item, CTokenTable* table) {
  AddBoundaryNgrams(ngramLength, item, table);
}

void CContentPatternAgent::AddEmailNgrams(CEmail* email, CTokenTable* table) {
  const char* boundary = email != nullptr ? email->GetBoundary() : nullptr;
  if (boundary != nullptr) {
    AddNgrams(ngramLength, boundary, static_cast<int32_t>(std::strlen(boundary)), table);
  }
}
