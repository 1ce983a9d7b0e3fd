// The statistics index text: parsing its lines and writing one line per counter.
#include "shared/app/stats/stat_index_file.h"

#include <cstdlib>
#include <cstring>

#include "shared/app/stats/stat_composite_counter.h"
#include "shared/app/stats/stat_counter.h"
#include "shared/base/strings/str_split.h"

namespace {

// A decimal number as strtoll reads it; a missing or unreadable number reads as 0, one
// out of range as the nearest 64-bit value (which no ring file accepts).
int64_t ParseIndexNumber(const char* text) {
  if (text == nullptr) return 0;
  const long long value = strtoll(text, nullptr, 10);
  return static_cast<int64_t>(value);
}

// Cuts the text at its first `separator` (written over with a terminator) and answers
// the text after it; null when the text is null or holds no separator.
char* SplitOnce(char* text, char separator) {
  if (text == nullptr) return nullptr;
  char* found = strchr(text, separator);
  if (found == nullptr) return nullptr;
  *found = 0;
  return found + 1;
}

// A line without any ":" has no kind at all: a damaged line, not a counter.
bool ParseLine(char* line, StatIndexLine* entry) {
  char* kindText = SplitOnce(line, ':');
  char* offsetsText = SplitOnce(kindText, ':');
  if (*line == 0) return false;
  entry->name = line;
  entry->kind = static_cast<int32_t>(ParseIndexNumber(kindText));
  if (kindText == nullptr ||
      (entry->kind != kStatKindSingle && entry->kind != kStatKindComposite)) {
    return false;
  }
  char* rest = offsetsText;
  const int32_t wanted = entry->kind == kStatKindComposite ? 4 : 1;
  for (int32_t index = 0; index < wanted; index++) {
    char* next = SplitOnce(rest, ',');
    entry->offsets[index] = ParseIndexNumber(rest);
    rest = next;
  }
  return true;
}

}  // namespace

void ParseStatIndexText(CStr& text, std::vector<StatIndexLine>* lines) {
  lines->clear();
  if (text.GetData() == nullptr) return;
  char* context = nullptr;
  for (char* line = StrTokR(text.GetData(), "\r\n", &context); line != nullptr;
       line = StrTokR(nullptr, "\r\n", &context)) {
    StatIndexLine entry;
    if (ParseLine(line, &entry)) lines->push_back(entry);
  }
}

void AppendStatIndexLine(CStr& out, const CStatCounter& counter) {
  if (!counter.IsBound() || counter.key == nullptr) return;
  if (counter.GetKind() == kStatKindSingle) {
    out.AppendFormat("%s:%d:%d\n", counter.key, kStatKindSingle, counter.GetOffset());
    return;
  }
  if (counter.GetKind() != kStatKindComposite) return;
  const auto& composite = static_cast<const CStatCompositeCounter&>(counter);
  if (!composite.GetMinute().IsBound() || !composite.GetHour().IsBound() ||
      !composite.GetDay().IsBound()) {
    return;
  }
  out.AppendFormat("%s:%d:%d,%d,%d,%d\n", counter.key, kStatKindComposite, counter.GetOffset(),
                   composite.GetMinute().GetOffset(), composite.GetHour().GetOffset(),
                   composite.GetDay().GetOffset());
}

void MakeStatIndexName(char* name) {
  for (char* c = name; c != nullptr && *c != 0; c++) {
    if (*c == ':' || *c == '\r' || *c == '\n') *c = '_';
  }
}
