// CFieldRef and CFieldRefTable: the fields of the XML document index (element and
// attribute paths such as /books/book/author or /books/book/author/@name, each with an
// id, a type and flags) and the field patterns that decide which paths become fields
// (paths with "*" and "?" wildcards).
//
// Interface:
//   CFieldRefTable(caseSensitive, withWildcards): a case-insensitive table lower-cases
//     its paths; with wildcards, entries whose path holds '*' or '?' are also kept in
//     the wildcard list that FindMatch consults;
//   Add(path, type, flags, id, markDirty) -> the entry, or null with *result -8 (the
//     path is already there) or -7 (the table holds more than kFieldTableLimit
//     entries); AddNew(path, type, flags,
//     &result) gives the entry the next id (one above the highest id given out or read);
//   Find(path) (exact), FindMatch(path) (exact, then the first wildcard entry that
//     matches), GetHead() and CFieldRef::GetNext() (insertion order), GetCount,
//     IsDirty, ResetOccurrences, DeleteAll;
//   SetFilePath(path), Load() -> 0, or -1 when the file cannot be read or made;
//     Save() -> 0, or -1 when it could not be written (the table stays dirty);
//   SetLog(log): where the table says once that it is full.
//
// The file ("fieldref.tbl", in the index's store folder) holds one line per field in
// insertion order, "%s:%ld:%ld:%ld\n" (path, type, flags, id). Paths may hold colons
// (element names with a namespace prefix), so a line is read from its end: the id after
// the last colon, the flags and the type before it, the path is the rest. Lines with
// fewer than three colons are skipped. The file is replaced whole (a temporary file and
// a rename), so a crash leaves the old or the new table.
//
// Ids: a posting holds a field id in 14 bits, so no id above kMaxFieldId is ever given
// out: a table that reached it refuses new fields (-7) and logs that once. Entries
// added with an id of their own (loading, field patterns) keep that id.
//
// Field types (what an element's text becomes): 1 words of the "text" store, 3 a number
// ("num"), 4 a date ("dt"), 5 a whole string ("str"), 6 a length ("ln"), 8 a time of day
// ("tm"), 9 a comma-separated list of strings ("str"); flag bit 0 keeps the text's case.
#ifndef ARCHIVEINDEX_FULLTEXT_FIELD_REF_TABLE_H
#define ARCHIVEINDEX_FULLTEXT_FIELD_REF_TABLE_H

#include <cstdint>
#include <vector>

#include "shared/base/hash/hash_list.h"
#include "shared/base/hash/named_item.h"
#include "shared/base/lists/linked_list.h"
#include "shared/base/strings/xstr.h"

class CLogFile;

inline constexpr int32_t kFieldTypeText = 1;
inline constexpr int32_t kFieldTypeNumber = 3;
inline constexpr int32_t kFieldTypeDate = 4;
inline constexpr int32_t kFieldTypeString = 5;
inline constexpr int32_t kFieldTypeLength = 6;
inline constexpr int32_t kFieldTypeTime = 8;
inline constexpr int32_t kFieldTypeStringList = 9;
inline constexpr int32_t kFieldFlagKeepCase = 1;

inline constexpr int32_t kFieldTableBuckets = 1024;
inline constexpr int32_t kMaxFieldId = 16383;
inline constexpr int32_t kFieldTableLimit = 65535;
inline constexpr int32_t kFieldDuplicate = -8;
inline constexpr int32_t kFieldTableFull = -7;

class CFieldRef : public CNamedItem, public CLinked<CFieldRef> {
 public:
  CFieldRef(const char* path, int32_t fieldId, int32_t fieldType, int32_t fieldFlags)
      : CNamedItem(path, nullptr), id(fieldId), type(fieldType), flags(fieldFlags) {}

  const char* GetPath() const { return key != nullptr ? key : ""; }
  CFieldRef* GetNext() const { return next; }

  int32_t id;
  int32_t type;
  int32_t flags;
  int32_t occurrences = 0;  // in the document being indexed
};

class CFieldRefTable : private CHashList<CFieldRef> {
 public:
  CFieldRefTable(bool caseSensitive, bool withWildcards);
  ~CFieldRefTable() override;

  CFieldRef* Add(const char* path, int32_t type, int32_t flags, int32_t id, bool markDirty,
                 int32_t* result);
  CFieldRef* AddNew(const char* path, int32_t type, int32_t flags, int32_t* result);
  CFieldRef* Find(const char* path) const override;
  CFieldRef* FindMatch(const char* path) const;
  CFieldRef* GetHead() const override { return CHashList<CFieldRef>::GetHead(); }
  int32_t GetCount() const { return CHashList<CFieldRef>::GetCount(); }
  int32_t GetLastId() const { return lastId; }
  bool IsDirty() const { return dirty; }
  bool IsCaseSensitive() const { return caseSensitive != 0; }
  void ResetOccurrences();
  void DeleteAll() override;

  void SetFilePath(const char* path) { filePath.SetText(path); }
  const char* GetFilePath() const { return filePath.GetTextOrEmpty(); }
  int32_t Load();
  int32_t Save();
  void SetLog(CLogFile* logFile) { log = logFile; }

 private:
  bool withWildcards;
  std::vector<CFieldRef*> wildcards;  // borrowed from the ordered list
  int32_t lastId = 0;  // the highest id given out or read; a new field gets lastId + 1
  bool dirty = false;
  bool fullReported = false;
  CXStr filePath;
  CLogFile* log = nullptr;  // borrowed
};

#endif  // ARCHIVEINDEX_FULLTEXT_FIELD_REF_TABLE_H
