// Building an address list and finding an address in it (see ip_range_set.h).
#include "shared/net/ip/ip_range_set.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "shared/base/lists/sz_list.h"
#include "shared/net/ip/dotted_quad.h"

namespace {

// Room for any address text a socket produces, with plenty to spare; longer texts are
// copied to the heap.
constexpr size_t kInlineAddressBytes = 64;

}  // namespace

CIPRangeSet::CIPRangeSet(int32_t entryCount, const char* const* entries) {
  // A null array leaves an empty set, for which Find returns -1. The loop relies on count, which
  // Allocate sets, so it runs over entries that exist.
  if (entries == nullptr || !Allocate(entryCount)) return;
  for (int32_t index = 0; index < count; index++) ParseEntry(index, entries[index]);
  NoteKinds();
}

CIPRangeSet::CIPRangeSet(const CSZList& entries) {
  if (!Allocate(entries.GetCount())) return;
  for (int32_t index = 0; index < count; index++) ParseEntry(index, entries.GetAt(index));
  NoteKinds();
}

CIPRangeSet::~CIPRangeSet() = default;

// A count of 0 or less is an empty list and not a failure, so complete stays true; running out of
// memory clears it. count is set last, so it is not above 0 while patterns is null.
bool CIPRangeSet::Allocate(int32_t entryCount) {
  if (entryCount <= 0) return false;
  patterns.reset(new (std::nothrow) CIPRangePattern[static_cast<size_t>(entryCount)]);
  if (!patterns) {
    complete = false;
    return false;
  }
  count = entryCount;
  return true;
}

// A text entry that comes out without its copy was lost for want of memory.
void CIPRangeSet::ParseEntry(int32_t index, const char* entry) {
  patterns[index].Parse(entry);
  if (entry != nullptr && patterns[index].GetSource() == nullptr) complete = false;
}

void CIPRangeSet::NoteKinds() {
  usesPatterns = false;
  for (int32_t index = 0; index < count; index++) {
    if (!patterns[index].IsPlainAddress()) usesPatterns = true;
  }
}

int32_t CIPRangeSet::Find(const char* address) const {
  if (address == nullptr) return -1;
  return usesPatterns ? FindByOctets(address) : FindText(address);
}

int32_t CIPRangeSet::FindText(const char* address) const {
  for (int32_t index = 0; index < count; index++) {
    const char* source = patterns[index].GetSource();
    if (source != nullptr && strcmp(source, address) == 0) return index;
  }
  return -1;
}

int32_t CIPRangeSet::FindByOctets(const char* address) const {
  const size_t length = strlen(address);
  char inlineCopy[kInlineAddressBytes];
  std::unique_ptr<char, decltype(&free)> heapCopy(nullptr, &free);
  char* copy = inlineCopy;
  // A text of 63 characters and its terminator just fill the inline copy; one of 64 goes to the
  // heap. heapCopy keeps that block until the function returns, so copy stays valid during the
  // matching. If malloc fails, the address counts as not found.
  if (length >= kInlineAddressBytes) {
    heapCopy.reset(static_cast<char*>(malloc(length + 1)));
    if (!heapCopy) return -1;
    copy = heapCopy.get();
  }
  memcpy(copy, address, length + 1);

  char* octetTexts[4];
  if (!SplitDottedQuad(copy, octetTexts)) return -1;
  int32_t octetValues[4];
  for (int32_t octet = 0; octet < 4; octet++) {
    octetValues[octet] = LeadingOctetNumber(octetTexts[octet]);
  }
  for (int32_t index = 0; index < count; index++) {
    if (patterns[index].Matches(octetTexts, octetValues)) return index;
  }
  return -1;
}

int64_t CIPRangeSet::GetMemoryUsage() const {
  int64_t bytes = 16;
  for (int32_t index = 0; index < count; index++) {
    const char* source = patterns[index].GetSource();
    bytes += 60 + (source != nullptr ? static_cast<int64_t>(strlen(source)) : 0);
  }
  return bytes;
}
