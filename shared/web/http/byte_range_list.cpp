// Range header parsing: the whole value is checked before any pair reaches the list.
#include "shared/web/http/byte_range_list.h"

#include <cstdint>

#include "shared/base/strings/ascii_case.h"

namespace {

constexpr int64_t kPositionLimit = INT64_MAX;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Digits at *at, saturating; false when there is none.
bool ReadPosition(const char*& at, const char* end, int64_t* value) {
  if (at == end || !IsDigit(*at)) return false;
  int64_t result = 0;
  for (; at < end && IsDigit(*at); ++at) {
    const int digit = *at - '0';
    result = result > (kPositionLimit - digit) / 10 ? kPositionLimit : result * 10 + digit;
  }
  *value = result;
  return true;
}

// One range-spec spanning [at, end) exactly.
bool ParseRangeSpec(const char* at, const char* end, SByteRange* range) {
  if (at < end && *at == '-') {
    ++at;
    int64_t suffix = 0;
    if (!ReadPosition(at, end, &suffix) || at != end) return false;
    range->first = suffix == 0 ? kPositionLimit : -suffix;  // "-0" selects nothing
    range->last = -1;
    return true;
  }
  int64_t first = 0;
  if (!ReadPosition(at, end, &first) || at == end || *at != '-') return false;
  ++at;
  int64_t last = -1;
  if (at != end && (!ReadPosition(at, end, &last) || at != end || last < first)) return false;
  range->first = first;
  range->last = last;
  return true;
}

// The pairs of a whole value, or false when any part of it is invalid.
bool ParseRangeSet(const char* value, std::vector<SByteRange>* ranges) {
  const char* at = value;
  while (IsBlank(*at)) ++at;
  static constexpr char kUnit[] = "bytes";
  constexpr int32_t kUnitLength = static_cast<int32_t>(sizeof(kUnit) - 1);
  if (!AsciiStrEqualNoCaseN(at, kUnit, kUnitLength) || at[kUnitLength] != '=') return false;
  at += kUnitLength + 1;
  const char* end = at;
  while (*end != 0 && *end != '\r' && *end != '\n') ++end;
  while (at < end) {
    const char* element = at;
    while (at < end && *at != ',') ++at;
    const char* elementEnd = at;
    if (at < end) ++at;  // past the comma
    while (element < elementEnd && IsBlank(*element)) ++element;
    while (elementEnd > element && IsBlank(elementEnd[-1])) --elementEnd;
    if (element == elementEnd) continue;  // an empty list element
    SByteRange range;
    if (!ParseRangeSpec(element, elementEnd, &range)) return false;
    if (ranges->size() >= static_cast<size_t>(CByteRangeList::kMaxRanges)) return false;
    ranges->push_back(range);
  }
  return !ranges->empty();
}

}  // namespace

CByteRangeList::CByteRangeList() {
  boundary.SetRandomText(kBoundaryLength, CStr::kRandomLetters | CStr::kRandomDigits, nullptr);
  // Without the random source a fixed text still frames the parts; it only loses the
  // guarantee that no entity contains it.
  if (boundary.GetLength() == 0) boundary.AssignCString("QZVByteRangeBoundary7c41e9");
}

bool CByteRangeList::Append(int64_t first, int64_t last) {
  if (GetCount() >= kMaxRanges) return false;
  ranges.push_back(SByteRange{first, last});
  return true;
}

CByteRangeList* ParseRangeHeader(const char* value, std::unique_ptr<CByteRangeList>& list) {
  if (value == nullptr || *value == 0) return list.get();
  std::vector<SByteRange> parsed;
  if (!ParseRangeSet(value, &parsed)) return list.get();
  if (list == nullptr) list = std::make_unique<CByteRangeList>();
  for (const SByteRange& range : parsed) {
    if (!list->Append(range.first, range.last)) break;
  }
  return list.get();
}
