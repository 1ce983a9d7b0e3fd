// CIndexHeader: the 20-byte header file "<index folder><name>.mih" that every index keeps
// beside its stores: the id the next added document receives, the index kind and the
// range of document dates seen.
//
// Interface: the four fields; Load(path) -> true when a whole header was read; Save(path)
// -> true when written; Create(path) -> true when a new file was written.
//
// The file is 8 bytes next record id, 4 bytes kind, 4 bytes earliest date and 4 bytes
// latest date, little-endian, written field by field, no magic and no checksum. The
// dates keep their stored width of 32 bits. A header is replaced whole (temporary file,
// rename), so a crash leaves the old or the new header, never a torn one.
#ifndef ARCHIVEINDEX_INDEXES_INDEX_HEADER_H
#define ARCHIVEINDEX_INDEXES_INDEX_HEADER_H

#include <cstdint>

#include "shared/base/time/time_value.h"

class CIndexHeader {
 public:
  explicit CIndexHeader(int32_t kind) : kind(kind) {}

  // False (fields unchanged) when the file cannot be read or is shorter than a header.
  bool Load(const char* path);
  // Replaces an existing header; false when there is none or it cannot be written.
  bool Save(const char* path) const;
  // Writes the header whether or not a file exists.
  bool Create(const char* path) const;
  // Widens the date range by one document date; 0 and negative dates are ignored.
  void UpdateDateRange(TimeValue date);

  uint64_t nextRecordId = 1;
  int32_t kind;
  TimeValue earliestDate = 0;  // 0: none yet
  TimeValue latestDate = 0;
};

#endif  // ARCHIVEINDEX_INDEXES_INDEX_HEADER_H
