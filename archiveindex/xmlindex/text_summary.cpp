// Text and concept summaries (see text_summary.h).
#include "archiveindex/xmlindex/text_summary.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "archiveindex/fulltext/keyword_store.h"
#include "shared/email/text/utf8_classes.h"

namespace {

enum class Unit { Sentence, Word, Char };

constexpr int32_t kDefaultConceptCount = 3;
constexpr char kEllipsis[] = "...";

bool IsBlank(char c) { return c == ' ' || c == '\r' || c == '\n' || c == '\t'; }

bool IsSentenceEnd(char c) { return c == '.' || c == '?' || c == '!'; }

// What may follow a word before the next one starts.
bool IsWordSeparator(char c) {
  if (IsBlank(c)) return true;
  const auto byte = static_cast<unsigned char>(c);
  if (byte == 0x92 || byte == 0xA3 || byte == 0x80 || byte == 0xAC) return true;
  return c != 0 && std::strchr(".?!\"'`$;:,(){}[]<>%^*+=@~#/|\\", c) != nullptr;
}

// Bytes of the character at `text`: four for the lead bytes of four-byte characters, so
// that no cut falls inside one; never past the terminator.
int32_t CharLength(const char* text) {
  const auto lead = static_cast<unsigned char>(*text);
  int32_t length = 1;
  if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
  } else if (lead >= 0xE0) {
    length = 3;
  } else if (lead >= 0xC0) {
    length = 2;
  }
  for (int32_t i = 1; i < length; ++i) {
    if (text[i] == 0) return i;
  }
  return length;
}

const char* SkipBlanks(const char* text) {
  while (IsBlank(*text)) text++;
  return text;
}

bool StartsNoCase(const char* text, const char* word) { return strncasecmp(text, word, std::strlen(word)) == 0; }

// The cut after `count` sentences; truncated when that many ends were counted.
const char* SentenceCut(const char* start, int32_t count, bool& truncated) {
  const char* cursor = start;
  int32_t ends = 0;
  while (ends < count && *cursor != 0) {
    if (!IsSentenceEnd(*cursor)) {
      cursor += CharLength(cursor);
      continue;
    }
    const char* next = cursor + 1;
    // "3.5" or a dot inside a word ends nothing; the text's end or last character does.
    if (*next == 0 || next[CharLength(next)] == 0 || !Utf8IsAlnum(next)) ends++;
    cursor = next;
  }
  truncated = ends == count;
  return cursor;
}

const char* WordCut(const char* start, int32_t count, bool& truncated) {
  const char* cursor = start;
  int32_t words = 0;
  while (*cursor != 0) {
    while (*cursor != 0 && !IsBlank(*cursor)) cursor++;
    while (*cursor != 0 && IsWordSeparator(*cursor)) cursor++;
    if (++words >= count && *cursor != 0) {
      truncated = true;
      return cursor;
    }
  }
  truncated = false;
  return cursor;
}

// Characters, a run of blanks counting as one; cut at the last word boundary before the
// count is reached.
const char* CharCut(const char* start, int32_t count, bool& truncated) {
  const char* cursor = start;
  const char* lastBlankRun = nullptr;
  int32_t characters = 0;
  truncated = false;
  while (*cursor != 0) {
    if (IsBlank(*cursor)) {
      lastBlankRun = cursor;
      while (IsBlank(*cursor)) cursor++;
    } else {
      cursor += CharLength(cursor);
    }
    if (++characters >= count) {
      truncated = true;
      return lastBlankRun != nullptr ? lastBlankRun : cursor;
    }
  }
  return cursor;
}

std::string CollapseBlanks(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (IsBlank(text[i])) {
      out.push_back(' ');
      while (i + 1 < text.size() && IsBlank(text[i + 1])) i++;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace

bool IsConceptForm(const char* form) {
  return form != nullptr && strcasestr(form, "concept") != nullptr;
}

void BuildTextSummary(const char* content, const char* form, CStr& out) {
  if (content == nullptr || *content == 0 || form == nullptr || *form == 0) return;
  int32_t count = std::atoi(form);
  const char* after = form;
  while (*after >= '0' && *after <= '9') after++;
  Unit unit = Unit::Char;
  if (StartsNoCase(after, "sentence")) {
    unit = Unit::Sentence;
    after += std::strlen("sentence");
  } else if (StartsNoCase(after, "word")) {
    unit = Unit::Word;
    after += std::strlen("word");
  } else if (StartsNoCase(after, "char")) {
    after += std::strlen("char");
  }
  const bool ellipsis = std::strncmp(after, kEllipsis, 3) == 0;
  if (ellipsis && unit == Unit::Char && count > 3) count -= 3;

  const char* start = SkipBlanks(content);
  bool truncated = false;
  const char* cut = unit == Unit::Sentence ? SentenceCut(start, count, truncated)
                    : unit == Unit::Word   ? WordCut(start, count, truncated)
                                           : CharCut(start, count, truncated);
  std::string summary(start, cut);
  while (!summary.empty() && IsBlank(summary.back())) summary.pop_back();
  if (truncated) {
    if (unit == Unit::Char) {
      const size_t ampersand = summary.rfind('&');
      const size_t semicolon = summary.rfind(';');
      if (ampersand != std::string::npos && (semicolon == std::string::npos || ampersand > semicolon)) {
        summary.resize(ampersand);
      }
    }
    if (ellipsis) summary.append(kEllipsis);
  }
  out.AssignCString(CollapseBlanks(summary).c_str());
}

void BuildConceptSummary(CKeywordStore& store, int32_t documentTotal, const char* content,
                         const char* form, CStr& out) {
  if (content == nullptr || *content == 0) return;
  int32_t count = form != nullptr ? std::atoi(form) : 0;
  if (count <= 0) count = kDefaultConceptCount;
  std::unique_ptr<std::vector<CScoredSentence>> sentences = store.ScoreSentences(documentTotal, content);
  if (sentences == nullptr) return;
  std::vector<bool> marked(sentences->size(), false);
  const size_t wanted = std::min(static_cast<size_t>(count), sentences->size());
  for (size_t round = 0; round < wanted; ++round) {
    size_t best = sentences->size();
    for (size_t i = 0; i < sentences->size(); ++i) {
      if (marked[i] || (*sentences)[i].score <= 0) continue;
      if (best == sentences->size() || (*sentences)[i].score > (*sentences)[best].score) best = i;
    }
    if (best == sentences->size()) break;
    marked[best] = true;
  }
  for (size_t i = 0; i < sentences->size(); ++i) {
    if (!marked[i]) continue;
    const CScoredSentence& sentence = (*sentences)[i];
    out.AppendBytes(sentence.length, sentence.start);
    if (sentence.end != 0) out.AppendChar(sentence.end);
    out.AppendChar(' ');
  }
}
