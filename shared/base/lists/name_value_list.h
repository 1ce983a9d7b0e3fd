// CNameValueList: an ordered list of name/value text pairs, with lookup by a caller's
// comparison and a join into one text ("x=1,z=3"). Certificate subjects and the extra
// fields of directory users are kept in one.
//
// Interface: Add/Append, InsertAt, InsertFirst, InsertBeforeLast, SetAt, AddCounted,
// AddSplit, AddSplitAdvance (each the index stored, or -1 when the list cannot grow);
// FindIndex, Find, Join, GetCount, GetAt.
//
// A null name or value is stored as an empty text. Slots may be null where a pair was
// stored past the end. SetAt deletes the pair it replaces. The split adders cut at the
// first separator: the name is the text before it, the value the text behind it.
//
// The list holds no lock.
#ifndef SHARED_BASE_LISTS_NAME_VALUE_LIST_H
#define SHARED_BASE_LISTS_NAME_VALUE_LIST_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "shared/base/strings/str.h"

class CNameValuePair {
 public:
  CNameValuePair(const char* name, const char* value) : name(name), value(value) {}
  virtual ~CNameValuePair() = default;

  CStr name;
  CStr value;
};

class CNameValueList {
 public:
  using Compare = int (*)(const char* name, const char* text);
  using CompareN = int (*)(const char* name, const char* text, size_t count);

  CNameValueList() = default;
  virtual ~CNameValueList() = default;
  CNameValueList(const CNameValueList&) = delete;
  CNameValueList& operator=(const CNameValueList&) = delete;

  int32_t Add(const char* name, const char* value) { return Append(name, value); }
  int32_t Append(const char* name, const char* value);
  // Later pairs move up; -1 appends; past the end leaves null slots before it.
  int32_t InsertAt(int32_t index, const char* name, const char* value);
  int32_t InsertFirst(const char* name, const char* value);
  int32_t InsertBeforeLast(const char* name, const char* value);
  int32_t SetAt(int32_t index, const char* name, const char* value);
  // The name is the first length bytes of name.
  int32_t AddCounted(int32_t length, const char* name, const char* value);
  // 0 (nothing added) when the text holds no separator.
  int32_t AddSplit(const char* text, char separator);
  // As AddSplit, but the name takes over the caller's malloc'ed *text, which is cleared.
  int32_t AddSplitAdvance(char** text, char separator);

  // First index with compare(name, text, count) == 0, or -1.
  int32_t FindIndex(size_t count, const char* text, CompareN compare) const;
  // First pair with compare(name, text) == 0, or null.
  CNameValuePair* Find(const char* text, Compare compare) const;
  // Appends the pairs (every pair, or those with a value unless includeEmpty) as name,
  // name/value separator, value, each followed by the pair separator unless it is the
  // list's last pair and trailing is clear; the pair separator first when leading.
  // Answers the number of pairs written.
  int32_t Join(CStr& out, int32_t pairSeparatorLength, const char* pairSeparator,
               int32_t nameSeparatorLength, const char* nameSeparator, bool leading,
               bool trailing, bool includeEmpty) const;

  int32_t GetCount() const { return static_cast<int32_t>(pairs.size()); }
  CNameValuePair* GetAt(int32_t index) const;

 private:
  int32_t Store(int32_t index, std::unique_ptr<CNameValuePair> pair, bool insert);

  std::vector<std::unique_ptr<CNameValuePair>> pairs;
};

#endif  // SHARED_BASE_LISTS_NAME_VALUE_LIST_H
