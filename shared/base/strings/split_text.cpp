// CSplitText: a copied text cut in place into parts (see split_text.h).
#include "shared/base/strings/split_text.h"

#include <cstring>

#include "shared/base/strings/ascii_case.h"
#include "shared/base/strings/str_search.h"

int32_t CSplitText::Split(int32_t count, const char* source, const char* delimiter,
                          bool keepEmpty, int32_t maxParts) {
  Empty();
  if (source == nullptr || count <= 0) return 0;
  if (text.SetBytes(count, source) != count) {
    text.Empty();
    return -1;
  }
  char* data = text.GetData();
  const int32_t delimiterLength =
      delimiter != nullptr ? static_cast<int32_t>(std::strlen(delimiter)) : 0;
  int32_t position = 0;
  while (maxParts < 0 || starts.count < maxParts) {
    char* hit = delimiterLength > 0 ? MemFind(data + position, count - position, delimiter,
                                              delimiterLength)
                                    : nullptr;
    const int32_t end = hit != nullptr ? static_cast<int32_t>(hit - data) : count;
    data[end] = 0;
    if ((end > position || keepEmpty) && starts.SetAtGrow(-1, position) == nullptr) {
      Empty();
      return -1;
    }
    if (hit == nullptr) return starts.count;
    position = end + delimiterLength;
  }
  // The limit was reached: whatever follows the last kept part is not part of any.
  return starts.count;
}

char* CSplitText::GetPart(int32_t index) const {
  if (index < 0 || index >= starts.count) return nullptr;
  return text.GetData() + starts.items[index];
}

int32_t CSplitText::FindPart(int32_t count, const char* prefix, int32_t from) const {
  if (prefix == nullptr || count < 0) return -1;
  for (int32_t index = from < 0 ? 0 : from; index < starts.count; ++index) {
    if (AsciiStrEqualNoCaseN(GetPart(index), prefix, count)) {
      // A prefix with a zero byte inside "matches" a shorter part; only whole prefixes count.
      if (std::strlen(GetPart(index)) >= static_cast<size_t>(count)) return index;
    }
  }
  return -1;
}

char* CSplitText::FindValue(int32_t count, const char* name, char separator) const {
  for (int32_t index = FindPart(count, name, 0); index >= 0;
       index = FindPart(count, name, index + 1)) {
    char* part = GetPart(index);
    if (part[count] == separator) return part + count + 1;
  }
  return nullptr;
}

void CSplitText::RemoveAt(int32_t index) { starts.RemoveAt(index); }

void CSplitText::Empty() {
  starts.RemoveAll();
  text.Empty();
}
