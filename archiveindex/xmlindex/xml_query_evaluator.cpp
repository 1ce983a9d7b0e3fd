// The XML document index's query evaluator: phrase checks and sort keys read from the
// stored documents (see xml_query_evaluator.h).
#include "archiveindex/xmlindex/xml_query_evaluator.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "archiveindex/fulltext/field_ref_table.h"
#include "archiveindex/fulltext/term_store.h"
#include "archiveindex/xmlindex/xml_document_index.h"
#include "shared/base/strings/split_text.h"
#include "shared/storage/xml/xml_document.h"
#include "shared/storage/xml/xml_node.h"

namespace {

// Orders and filters the hits of a query with data from the stored documents. SortHits sorts
// through CompareHits, which calls FillSortKey the first time a hit is compared and keeps the key
// in the hit, so later comparisons do not read the document again. The key is a number or a text,
// chosen by the field type that SetSortField must have stored before the sort. SkipRecord and
// FindPhrase serve the full-text evaluator while it matches records.
int32_t Order(int64_t first, int64_t second) { return first > second ? 1 : (first < second ? -1 : 0); }

// The codes from weight to size are taken as a run of neighbours; the sign only reverses the
// order.
bool IsHandled(int32_t code) {
  const int32_t magnitude = std::abs(code);
  return (magnitude >= kSortCodeWeight && magnitude <= kSortCodeSize) || magnitude == kSortCodeField;
}

}  // namespace

CXmlQueryEvaluator::CXmlQueryEvaluator(CXmlDocumentIndex& index) : CFullTextQueryEvaluator(index), xmlIndex(index) {}

CXmlQueryEvaluator::~CXmlQueryEvaluator() = default;

// The path "/item/sbj" becomes the steps item and sbj; a null path leaves no steps, and a field
// sort then has no keys.
void CXmlQueryEvaluator::SetSortField(const char* path, int32_t type) {
  sortPath.clear();
  sortFieldType = type;
  CSplitText steps;
  steps.SetText(path != nullptr ? path : "");
  steps.SplitTokens("/");
  for (int32_t i = 0; i < steps.GetPartCount(); i++) {
    if (steps.GetPartAt(i) != nullptr && *steps.GetPartAt(i) != 0) sortPath.emplace_back(steps.GetPartAt(i));
  }
}

bool CXmlQueryEvaluator::NumericSortField() const {
  switch (sortFieldType) {
    case kFieldTypeNumber:
    case kFieldTypeDate:
    case kFieldTypeLength:
    case 7:
    case kFieldTypeTime:
      return true;
    default:
      return false;
  }
}

// Postings of the given record, and those of other fields when nodeMask is set, are passed over; 0
// tells that the cursor ran out.
uint64_t CXmlQueryEvaluator::SkipRecord(CTermCursor& cursor, uint64_t record) {
  uint64_t posting = 0;
  while (CurrentPosting(cursor, posting)) {
    const bool pass =
        PostingRecord(posting) == record || (cursor.nodeMask != 0 && PostingFieldId(posting) != cursor.nodeMask);
    if (!pass) return posting;
    ReadNext(cursor, posting);
  }
  return 0;
}

bool CXmlQueryEvaluator::FindPhrase(uint64_t record, const char* phrase, bool caseSensitive) {
  CXmlIndexEntry* document = xmlIndex.GetRecord(record);
  if (document == nullptr) return false;
  const std::unique_ptr<CStr> text = document->GetText();
  const char* all = text->GetTextOrEmpty();
  return (caseSensitive ? std::strstr(all, phrase) : strcasestr(all, phrase)) != nullptr;
}

void CXmlQueryEvaluator::FillSortKey(CKeywordHit& hit, int32_t code) {
  // Marked first, so that a missing document or field is not looked up again on every comparison.
  hit.keyFilled = true;
  const uint64_t record = hit.recordLow | (uint64_t{hit.recordHigh & 0xF} << 32);
  const int32_t magnitude = std::abs(code);
  if (magnitude != kSortCodeDate && magnitude != kSortCodeSize && magnitude != kSortCodeField) return;
  CXmlIndexEntry* document = xmlIndex.GetRecord(record);
  if (document == nullptr) return;
  if (magnitude == kSortCodeDate) {
    hit.key = document->date;
    return;
  }
  if (magnitude == kSortCodeSize) {
    hit.key = document->size;
    return;
  }
  // No field (the sort named none of the table's) gives no key.
  if (sortPath.empty()) return;
  CXMLDocument* xml = document->GetXml();
  CXMLNode* node = xml != nullptr ? xml->root.get() : nullptr;
  if (node == nullptr) return;
  auto key = std::make_unique<CStr>();
  for (size_t step = 0; step < sortPath.size(); step++) {
    const std::string& name = sortPath[step];
    // The first step names the root itself: for "/item/sbj", item matches the root and only sbj is
    // looked for as a child.
    if (node->GetName() != nullptr && name == node->GetName()) continue;
    // An attribute field ("/file/@sbj") sorts by the attribute's value.
    if (name[0] == '@' && step + 1 == sortPath.size()) {
      const char* value = node->GetAttribute(name.c_str() + 1);
      if (value == nullptr) return;
      key->AssignCString(value);
      // A null node tells the code below that the key already holds the attribute's value.
      node = nullptr;
      break;
    }
    node = node->FindChild(name.c_str());
    if (node == nullptr) return;
  }
  if (node != nullptr) key->SetBytes(node->GetLength(), node->GetTextOrEmpty());
  key->RemoveSections(1, "<", 1, ">", ' ', true);
  // CompareHits makes the same NumericSortField choice, so it reads the member filled here. Text
  // without a leading number gives 0.
  if (NumericSortField()) {
    hit.key = std::atoll(key->GetTextOrEmpty());
  } else {
    hit.field = std::move(key);
  }
}

int32_t CXmlQueryEvaluator::CompareHits(int32_t code, const char*, const CKeywordHit& first,
                                        const CKeywordHit& second) {
  if (code == kSortCodeWeight || code == -kSortCodeWeight) return CompareHitScores(code, first, second);
  if (!IsHandled(code)) return 0;
  // The keys are the hits' own; filling them changes no order the batch relies on.
  auto& a = const_cast<CKeywordHit&>(first);
  auto& b = const_cast<CKeywordHit&>(second);
  if (!a.keyFilled) FillSortKey(a, code);
  if (!b.keyFilled) FillSortKey(b, code);
  int32_t order = 0;
  if (std::abs(code) != kSortCodeField || NumericSortField()) {
    order = Order(a.key, b.key);
  } else if (a.field == nullptr || b.field == nullptr) {
    // Two hits without the field tie; one with it ranks above one without, before any reversal.
    order = Order(a.field != nullptr ? 1 : 0, b.field != nullptr ? 1 : 0);
  } else {
    const int compared = std::strcmp(a.field->GetTextOrEmpty(), b.field->GetTextOrEmpty());
    order = compared > 0 ? 1 : (compared < 0 ? -1 : 0);
  }
  if (code < 0) order = -order;
  // Only the key order is reversed by a negative code; ties go to the higher record number either
  // way.
  return order != 0 ? order : Order(first.recordLow, second.recordLow);
}

void CXmlQueryEvaluator::SortHits(int32_t code, const char* key, int32_t count, CKeywordHit** hits) {
  if (!IsHandled(code)) return;
  // A positive comparison puts a hit earlier, so larger keys come first; equal hits give false, as
  // std::sort requires.
  std::sort(hits, hits + count,
            [&](const CKeywordHit* a, const CKeywordHit* b) { return CompareHits(code, key, *a, *b) > 0; });
}
