// The field table and its file "fieldref.tbl" (see field_ref_table.h).
#include "archiveindex/fulltext/field_ref_table.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "shared/base/files/atomic_file_writer.h"
#include "shared/base/files/file_queries.h"
#include "shared/base/files/whole_files.h"
#include "shared/base/strings/str.h"
#include "shared/base/strings/str_search.h"
#include "shared/storage/logs/log_file.h"

namespace {

// The position of the last ':' in [begin, end), or null.
const char* LastColon(const char* begin, const char* end) {
  // The pointer runs one past the character under test, so an empty range reads nothing and no
  // pointer before begin is formed.
  for (const char* at = end; at > begin; at--) {
    if (at[-1] == ':') return at - 1;
  }
  return nullptr;
}

}  // namespace

// Without hasWildcards no pattern is collected, and FindMatch then finds exact paths only.
CFieldRefTable::CFieldRefTable(bool isCaseSensitive, bool hasWildcards)
    : CHashList<CFieldRef>(kFieldTableBuckets), withWildcards(hasWildcards) {
  caseSensitive = isCaseSensitive ? 1 : 0;
}

// The wildcard list holds plain pointers to entries of the table, so it is emptied before they go.
CFieldRefTable::~CFieldRefTable() { wildcards.clear(); }

// Returns the new entry, or null when it is refused. A null or empty path gets the same code as a
// path already present, kFieldDuplicate.
CFieldRef* CFieldRefTable::Add(const char* path, int32_t type, int32_t flags, int32_t id, bool markDirty,
                               int32_t* result) {
  int32_t code = 0;
  CFieldRef* entry = nullptr;
  if (path == nullptr || *path == 0 || Find(path) != nullptr) {
    code = kFieldDuplicate;
  } else if (GetCount() > kFieldTableLimit) {
    code = kFieldTableFull;
  } else {
    entry = new CFieldRef(path, id, type, flags);
    AddItemAtTail(entry, 1, 1);
    if (withWildcards && std::strpbrk(entry->GetPath(), "*?") != nullptr) wildcards.push_back(entry);
    // Holds the highest id, not the latest: after ids 7 and 3 it is still 7, and the next new
    // field gets 8.
    if (id > lastId) lastId = id;
    if (markDirty) dirty = true;
  }
  if (result != nullptr) *result = code;
  return entry;
}

// Takes the next id after the highest one. If Add refuses the path, lastId stays as it was and the
// number goes to the next field. The limit is tested first, so at the limit even a known path is
// answered with kFieldTableFull.
CFieldRef* CFieldRefTable::AddNew(const char* path, int32_t type, int32_t flags, int32_t* result) {
  // A posting keeps 14 bits of the field id: a higher id would file the field's values
  // under another field.
  if (lastId >= kMaxFieldId) {
    // Logged once, not for every refused field; DeleteAll does not clear the mark.
    if (!fullReported && log != nullptr) {
      log->Printf(kLogKindError, kLogLevelGeneral,
                  "The field table holds %ld fields, the most a posting can name; new fields are not indexed",
                  static_cast<long>(kMaxFieldId));
    }
    fullReported = true;
    if (result != nullptr) *result = kFieldTableFull;
    return nullptr;
  }
  return Add(path, type, flags, lastId + 1, true, result);
}

CFieldRef* CFieldRefTable::Find(const char* path) const { return CHashList<CFieldRef>::Find(path); }

// An exact entry wins over any pattern. Patterns are then tried in the order they were added: with
// "ti*" before "tit*", the path "title" yields "ti*".
CFieldRef* CFieldRefTable::FindMatch(const char* path) const {
  CFieldRef* entry = Find(path);
  if (entry != nullptr || path == nullptr) return entry;
  for (CFieldRef* pattern : wildcards) {
    if (WildcardMatch(pattern->GetPath(), path, caseSensitive != 0)) return pattern;
  }
  return nullptr;
}

// Does not mark the table dirty, since Save does not write the occurrences.
void CFieldRefTable::ResetOccurrences() {
  for (CFieldRef* entry = GetHead(); entry != nullptr; entry = entry->GetNext()) entry->occurrences = 0;
}

void CFieldRefTable::DeleteAll() {
  wildcards.clear();
  CHashList<CFieldRef>::DeleteAll();
  lastId = 0;
  // An emptied table counts as unchanged, so a following Save leaves the file as it is.
  dirty = false;
}

// Drops unsaved changes first, so a return of -1 leaves the table empty. A file that does not
// exist is created empty.
int32_t CFieldRefTable::Load() {
  DeleteAll();
  if (!FileExists(GetFilePath()) && !WriteFileAtomically(GetFilePath(), "", 0)) return -1;
  std::unique_ptr<CStr> content = ReadFileToStr(GetFilePath(), nullptr, nullptr, "rb");
  if (content == nullptr) return -1;
  const char* text = content->GetTextOrEmpty();
  const char* end = text + content->GetLength();
  int32_t lines = 0;
  for (const char* line = text; line < end;) {
    const char* lineEnd = static_cast<const char*>(std::memchr(line, '\n', static_cast<size_t>(end - line)));
    // The last line may lack its newline.
    if (lineEnd == nullptr) lineEnd = end;
    const char* stop = lineEnd;
    if (stop > line && stop[-1] == '\r') stop--;
    if (stop > line) {
      // Malformed lines count too, because the total sets a floor for lastId: 5 lines with a
      // highest id of 3 make the next new id 6.
      lines++;
      // Split from the right, because a path may itself contain colons: "mail:from:2:0:17" gives
      // path "mail:from", type 2, flags 0 and id 17. A line with fewer than three colons adds no
      // entry.
      const char* idColon = LastColon(line, stop);
      const char* flagsColon = idColon != nullptr ? LastColon(line, idColon) : nullptr;
      const char* typeColon = flagsColon != nullptr ? LastColon(line, flagsColon) : nullptr;
      if (typeColon != nullptr) {
        const CStr path(static_cast<int32_t>(typeColon - line), line);
        const CStr numbers(static_cast<int32_t>(stop - typeColon - 1), typeColon + 1);
        const char* type = numbers.GetTextOrEmpty();
        const char* flags = std::strchr(type, ':') + 1;
        const char* id = std::strchr(flags, ':') + 1;
        // When a path occurs twice the first line wins; the refusal of the second is ignored. The
        // entries came from the file, so they do not mark the table dirty.
        Add(path.GetTextOrEmpty(), static_cast<int32_t>(std::atol(type)), static_cast<int32_t>(std::atol(flags)),
            static_cast<int32_t>(std::atol(id)), false, nullptr);
      }
    }
    line = lineEnd + 1;
  }
  // New ids follow every line of the file, whatever the lines said.
  if (lines > lastId) lastId = lines;
  return 0;
}

int32_t CFieldRefTable::Save() {
  if (!dirty) return 0;
  CStr text;
  // Entries are added at the tail, so the file keeps their order, and with it the precedence of
  // the patterns after a reload.
  for (const CFieldRef* entry = GetHead(); entry != nullptr; entry = entry->GetNext()) {
    text.AppendFormat("%s:%ld:%ld:%ld\n", entry->GetPath(), static_cast<long>(entry->type),
                      static_cast<long>(entry->flags), static_cast<long>(entry->id));
  }
  // On failure the table stays dirty, so a later Save tries again.
  if (!WriteFileAtomically(GetFilePath(), text.GetTextOrEmpty(), static_cast<size_t>(text.GetLength()))) return -1;
  dirty = false;
  return 0;
}
