// IMAP sequence sets over a mail folder (see sequence_set.h).
#include "shared/stores/folders/sequence_set.h"

#include <cstdint>
#include <utility>

#include "shared/stores/folders/mail_folder.h"

namespace {

// Turns the text of an IMAP sequence set into number ranges. ReadSequenceRange is the shared step:
// it reads one item, puts the caller's value in place of '*' and orders the two ends.
// ParseSequenceItem takes that value from the folder and turns the range into message numbers,
// while IsInSequenceSet walks a whole text and tests one value. A set is walked by passing the
// returned rest back in as the next item.
bool ReadNumber(const char*& cursor, uint32_t& value) {
  if (*cursor < '0' || *cursor > '9') return false;
  uint64_t number = 0;
  while (*cursor >= '0' && *cursor <= '9') {
    number = number * 10 + static_cast<uint64_t>(*cursor - '0');
    // Checked after each digit, so the 64-bit number cannot overflow: "4294967295" passes,
    // "4294967296" fails at its last digit.
    if (number > 0xFFFFFFFFull) return false;
    ++cursor;
  }
  value = static_cast<uint32_t>(number);
  return true;
}

bool EndsItem(char c) { return c == 0 || c == ',' || c == ' ' || c == ')' || c == '\r' || c == '\n'; }

// Whether the item names '*', so that its value is looked up only then.
bool HasStar(const char* item) {
  for (; !EndsItem(*item); ++item) {
    if (*item == '*') return true;
  }
  return false;
}

}  // namespace

int32_t CMailFolderSequence::GetCount() { return folder.GetCount(); }
uint32_t CMailFolderSequence::GetMaxUID() { return folder.GetMaxUID(); }
int32_t CMailFolderSequence::FindNumberByUID(uint32_t uid) { return folder.FindNumberByUID(uid); }
int32_t CMailFolderSequence::FindFirstNumberAtOrAboveUID(uint32_t uid) {
  return folder.FindFirstNumberAtOrAboveUID(uid);
}

bool ReadSequenceRange(const char* item, uint32_t star, uint32_t& low, uint32_t& high,
                       bool& isRange, const char*& rest) {
  // A malformed item leaves rest at its own start; low and high may already have changed by then.
  rest = item;
  if (item == nullptr) return false;
  const char* walk = item;
  auto value = [&](uint32_t& out) {
    if (*walk != '*') return ReadNumber(walk, out);
    out = star;
    ++walk;
    return true;
  };
  if (!value(low)) return false;
  high = low;
  isRange = *walk == ':';
  if (isRange) {
    ++walk;
    if (!value(high)) return false;
    if (high < low) std::swap(low, high);
  }
  if (!EndsItem(*walk)) return false;
  // Only a comma is stepped over; at a space, ')' or line end rest stays on that character, so the
  // caller can see what ended the item.
  rest = *walk == ',' ? walk + 1 : walk;
  return true;
}

bool ParseSequenceItem(CSequenceFolder* folder, bool byUid, const char* item, int32_t& first,
                       int32_t& last, const char*& rest) {
  rest = item;
  if (item == nullptr) return false;
  // '*' is the last message: its number, or with byUid its UID.
  uint32_t star = 0;
  if (folder != nullptr && HasStar(item)) {
    star = byUid ? folder->GetMaxUID() : static_cast<uint32_t>(folder->GetCount());
  }
  uint32_t low = 0;
  uint32_t high = 0;
  bool isRange = false;
  if (!ReadSequenceRange(item, star, low, high, isRange, rest)) return false;
  if (byUid && folder != nullptr) {
    if (!isRange) {
      const int32_t number = folder->FindNumberByUID(low);
      if (number < 1) return false;
      first = last = number;
      return true;
    }
    first = folder->FindFirstNumberAtOrAboveUID(low);
    // For UIDs 3, 7, 10, 15 the item "5:12" starts at message 2 (UID 7); the first UID from 13 on
    // is message 4, so the range ends at 3. At UINT32_MAX high + 1 would wrap to 0, hence the -1,
    // which leads to the folder's count.
    const int32_t above = high == UINT32_MAX ? -1 : folder->FindFirstNumberAtOrAboveUID(high + 1);
    last = above >= 1 ? above - 1 : folder->GetCount();
    return true;
  }
  // Capped so that the cast cannot turn negative; the numbers are not checked against the folder's
  // count.
  first = static_cast<int32_t>(low > INT32_MAX ? INT32_MAX : low);
  last = static_cast<int32_t>(high > INT32_MAX ? INT32_MAX : high);
  return true;
}

bool IsInSequenceSet(const char* set, uint32_t star, uint32_t value) {
  if (set == nullptr || *set == 0) return false;
  bool found = false;
  // Every item is read, so that a malformed tail fails the whole set.
  for (const char* item = set; *item != 0;) {
    uint32_t low = 0;
    uint32_t high = 0;
    bool isRange = false;
    const char* rest = item;
    // A successful read has consumed at least one character, so rest[-1] lies within the set. Text
    // left over without a comma before it, as in "2 5", fails the set.
    if (!ReadSequenceRange(item, star, low, high, isRange, rest) || (*rest != 0 && rest[-1] != ',')) {
      return false;
    }
    // A comma promises another item, so "2," is malformed.
    if (*rest == 0 && rest[-1] == ',') return false;
    found = found || (low <= value && value <= high);
    item = rest;
  }
  return found;
}
