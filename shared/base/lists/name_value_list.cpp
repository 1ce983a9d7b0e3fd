// CNameValueList: name/value pairs (see name_value_list.h).
#include "shared/base/lists/name_value_list.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Keeps owned name/value pairs in a vector whose slots may be null. The adding methods build a
// pair here and pass it to Store, which places it and answers its index or -1; a failed allocation
// gives null, which Store turns into -1. Lookups and Join walk the slots in order and skip the
// null ones.
std::unique_ptr<CNameValuePair> MakePair(const char* name, const char* value) {
  return std::unique_ptr<CNameValuePair>(new (std::nothrow) CNameValuePair(name, value));
}

}  // namespace

// Takes the pair by value, so a pair that could not be placed is freed on return.
int32_t CNameValueList::Store(int32_t index, std::unique_ptr<CNameValuePair> pair,
                              bool insert) {
  if (pair == nullptr || index < -1) return -1;
  try {
    const size_t count = pairs.size();
    if (index == -1) {
      pairs.push_back(std::move(pair));
      return static_cast<int32_t>(count);
    }
    const size_t at = static_cast<size_t>(index);
    if (at >= count) {
      // Past the end, inserting and replacing are the same. With 2 pairs and index 4 the vector
      // grows to 5, leaving slots 2 and 3 null.
      pairs.resize(at + 1);
      pairs[at] = std::move(pair);
    } else if (insert) {
      pairs.insert(pairs.begin() + index, std::move(pair));
    } else {
      pairs[at] = std::move(pair);  // the replaced pair is deleted
    }
    return index;
  } catch (const std::bad_alloc&) {
    return -1;
  } catch (const std::length_error&) {
    return -1;
  }
}

int32_t CNameValueList::Append(const char* name, const char* value) {
  return Store(-1, MakePair(name, value), true);
}

int32_t CNameValueList::InsertAt(int32_t index, const char* name, const char* value) {
  return Store(index, MakePair(name, value), true);
}

int32_t CNameValueList::InsertFirst(const char* name, const char* value) {
  return Store(0, MakePair(name, value), true);
}

// With 3 pairs the new one takes index 2 and the old last pair moves to 3. An empty list has no
// last pair, so it appends.
int32_t CNameValueList::InsertBeforeLast(const char* name, const char* value) {
  return Store(pairs.empty() ? -1 : GetCount() - 1, MakePair(name, value), true);
}

int32_t CNameValueList::SetAt(int32_t index, const char* name, const char* value) {
  return Store(index, MakePair(name, value), false);
}

// The length bounds the name, so it need not end in a null byte. A null name or a length below 1
// still adds a pair, with an empty name.
int32_t CNameValueList::AddCounted(int32_t length, const char* name, const char* value) {
  CStr counted;
  if (name != nullptr && length > 0) counted.SetBytes(length, name);
  return Append(counted.GetTextOrEmpty(), value);
}

int32_t CNameValueList::AddSplit(const char* text, char separator) {
  const char* cut = text != nullptr ? std::strchr(text, separator) : nullptr;
  // A zero separator would match the terminator, putting the value beyond the text. The first
  // separator decides: "a=b=c" gives name "a" and value "b=c".
  if (cut == nullptr || separator == 0) return 0;
  return AddCounted(static_cast<int32_t>(cut - text), text, cut + 1);
}

int32_t CNameValueList::AddSplitAdvance(char** text, char separator) {
  if (text == nullptr || *text == nullptr || separator == 0) return 0;
  char* cut = std::strchr(*text, separator);
  if (cut == nullptr) return 0;
  std::unique_ptr<CNameValuePair> pair = MakePair(nullptr, cut + 1);
  // Tested before the separator is overwritten, so a failed allocation leaves the caller's text
  // unchanged.
  if (pair == nullptr) return -1;
  *cut = 0;
  const int32_t nameLength = static_cast<int32_t>(cut - *text);
  // For "key=v" this passes 4 and 3, the name with and without its terminator.
  pair->name.Adopt(nameLength + 1, nameLength, text);
  return Store(-1, std::move(pair), true);
}

// The caller's compare sets the matching rule and receives count as its limit; the first match
// wins.
int32_t CNameValueList::FindIndex(size_t count, const char* text, CompareN compare) const {
  if (compare == nullptr) return -1;
  for (size_t i = 0; i < pairs.size(); ++i) {
    if (pairs[i] != nullptr && compare(pairs[i]->name.GetTextOrEmpty(), text, count) == 0) {
      return static_cast<int32_t>(i);
    }
  }
  return -1;
}

CNameValuePair* CNameValueList::Find(const char* text, Compare compare) const {
  if (compare == nullptr) return nullptr;
  for (const auto& pair : pairs) {
    if (pair != nullptr && compare(pair->name.GetTextOrEmpty(), text) == 0) return pair.get();
  }
  return nullptr;
}

// Pairs a=1 and b=2 with separators "&" and "=" give "a=1&b=2" and the answer 2. Skipped pairs are
// not counted.
int32_t CNameValueList::Join(CStr& out, int32_t pairSeparatorLength, const char* pairSeparator,
                             int32_t nameSeparatorLength, const char* nameSeparator,
                             bool leading, bool trailing, bool includeEmpty) const {
  if (leading) out.AppendBytes(pairSeparatorLength, pairSeparator);
  int32_t written = 0;
  for (size_t i = 0; i < pairs.size(); ++i) {
    const CNameValuePair* pair = pairs[i].get();
    if (pair == nullptr || (!includeEmpty && pair->value.GetLength() == 0)) continue;
    out.AppendCStr(pair->name);
    out.AppendBytes(nameSeparatorLength, nameSeparator);
    out.AppendCStr(pair->value);
    if (i + 1 < pairs.size() || trailing) out.AppendBytes(pairSeparatorLength, pairSeparator);
    ++written;
  }
  return written;
}

// Null means an index out of range or an empty slot. The list keeps ownership of the pair.
CNameValuePair* CNameValueList::GetAt(int32_t index) const {
  return index >= 0 && static_cast<size_t>(index) < pairs.size()
             ? pairs[static_cast<size_t>(index)].get()
             : nullptr;
}
