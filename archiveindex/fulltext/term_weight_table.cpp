// CTermWeightTable: adding, the text form and the sum of the weights.
#include "archiveindex/fulltext/term_weight_table.h"

#include <cstdlib>
#include <memory>

#include "shared/base/strings/split_text.h"

namespace {

// Fills a table of weighted terms singly or from text, writes it out as text and sums the weights.
// ParseText adds each new term through Add, while Dump and SumWeights walk the buckets through
// ForEach. The text form carries whole numbers only, so a weight of 2.7 returns as 2 after Dump
// and ParseText.
constexpr char kPairSeparators[] = ",:\r\n\t";

}  // namespace

CTermWeight* CTermWeightTable::Add(const char* term, double weight) {
  if (term == nullptr || *term == 0) return nullptr;
  auto item = std::make_unique<CTermWeight>(term, weight);
  if (item->key == nullptr) return nullptr;
  AddToBucket(item.get());
  return Find(term) == item.get() ? item.release() : nullptr;
}

void CTermWeightTable::ParseText(const char* text) {
  if (text == nullptr) return;
  CSplitText parts;
  parts.SetText(text);
  parts.SplitTokens(kPairSeparators);
  // Terms and weights alternate, since colon and comma both separate: "mail:3,post:5" gives four
  // parts and two rounds.
  for (int32_t index = 0; index < parts.GetPartCount(); index += 2) {
    const char* term = parts.GetPartAt(index);
    if (term == nullptr || Find(term) != nullptr) continue;
    const char* weight = parts.GetPartAt(index + 1);
    Add(term, weight != nullptr ? std::atoi(weight) : 0);
  }
}

int32_t CTermWeightTable::Dump(CStr& out) const {
  int32_t count = 0;
  ForEach([&](const CTermWeight& item) {
    const long weight = static_cast<long>(item.weight);
    if (weight == 0) return;
    out.AppendFormat("%s:%ld,", item.key, weight);
    count++;
  });
  return count;
}

double CTermWeightTable::SumWeights() const {
  double sum = 0;
  ForEach([&](const CTermWeight& item) { sum += item.weight; });
  return sum;
}
