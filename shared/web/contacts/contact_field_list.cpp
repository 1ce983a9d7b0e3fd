// CContactFieldList: adding fields, matching them and the sorts.
#include "shared/web/contacts/contact_field_list.h"

#include <strings.h>

namespace {

// Ignoring ASCII case; an empty text sorts before any other.
int CompareTexts(const CXStr& first, const CXStr& second) {
  // Emptiness is settled first, so strcasecmp sees two non-empty texts. Two empty texts are equal,
  // which hands the decision to the caller's next key.
  const bool firstEmpty = first.GetLength() == 0;
  const bool secondEmpty = second.GetLength() == 0;
  if (firstEmpty != secondEmpty) return firstEmpty ? -1 : 1;
  if (firstEmpty) return 0;
  return strcasecmp(first.GetTextOrEmpty(), second.GetTextOrEmpty());
}

// Orders are unsigned, 0 to 255, and are compared rather than subtracted, since 3 - 255 would
// wrap.
int CompareOrder(const CContactField& first, const CContactField& second) {
  const uint32_t a = first.GetDisplayOrder();
  const uint32_t b = second.GetDisplayOrder();
  return a < b ? -1 : (a > b ? 1 : 0);
}

int ByType(CContactField* const* first, CContactField* const* second) {
  const int order = CompareTexts((*first)->type, (*second)->type);
  return order != 0 ? order : CompareOrder(**first, **second);
}

// The keys are kind, type, code and then display order: of two "ea" fields, Home comes before Work
// whatever their display orders are.
int ByKind(CContactField* const* first, CContactField* const* second) {
  int order = CompareTexts((*first)->kind, (*second)->kind);
  if (order == 0) order = CompareTexts((*first)->type, (*second)->type);
  if (order == 0) order = CompareTexts((*first)->code, (*second)->code);
  return order != 0 ? order : CompareOrder(**first, **second);
}

int ByCode(CContactField* const* first, CContactField* const* second) {
  const int order = CompareTexts((*first)->code, (*second)->code);
  return order != 0 ? order : CompareOrder(**first, **second);
}

int ByDisplayOrder(CContactField* const* first, CContactField* const* second) {
  return CompareOrder(**first, **second);
}

}  // namespace

bool ContactFieldMatches(const CContactField& field, const char* code, const char* type) {
  if (field.code.CompareNoCase(code) != 0) return false;
  if (type == nullptr || *type == 0) return true;
  return field.type.GetLength() > 0 && field.type.CompareNoCase(type) == 0;
}

void CContactFieldList::SortWith(Compare comparison) {
  // A field has no link back to its list, so changing a sort key in place leaves sorted set; it
  // has to be cleared before the same sort runs again.
  if (sorted && compare == comparison) return;
  compare = comparison;
  // The state still describes the previous comparison, so it is cleared before Sort runs with the
  // new one.
  sorted = 0;
  Sort();
}

void CContactFieldList::SortByType() { SortWith(&ByType); }
void CContactFieldList::SortByKind() { SortWith(&ByKind); }
void CContactFieldList::SortByCode() { SortWith(&ByCode); }
void CContactFieldList::SortForDisplay() { SortWith(&ByDisplayOrder); }

bool CContactFieldList::AddField(const char* code, const char* value, const char* type,
                                 const char* kind, uint32_t flags, bool uniqueOnly) {
  // An empty type matches any type here, so an untyped unique field is refused as soon as its code
  // exists, even if the existing field is typed Home.
  if (uniqueOnly && FindFieldIndex(code, type, 0) >= 0) return false;
  modified = true;
  return AddFieldObject(std::make_unique<CContactField>(code, value, type, kind, flags)) >= 0;
}

int32_t CContactFieldList::AddFieldObject(std::unique_ptr<CContactField> field) {
  const int32_t index = SetAt(-1, field.get());
  // Ownership passes to the list only once SetAt has given the field a place; otherwise the
  // unique_ptr still deletes it.
  if (index >= 0) field.release();
  return index >= 0 ? 1 : 0;
}

int32_t CContactFieldList::FindFieldIndex(const char* code, const char* type, int32_t n) const {
  int32_t seen = 0;
  for (int32_t index = 0; index < count; ++index) {
    if (items[index] == nullptr || !ContactFieldMatches(*items[index], code, type)) continue;
    // For n = 2 the first two matches raise seen to 2 and the third is returned. Null slots are
    // not counted.
    if (seen++ >= n) return index;
  }
  return -1;
}
