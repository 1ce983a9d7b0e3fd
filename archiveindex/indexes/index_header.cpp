// The index header file (see index_header.h).
#include "archiveindex/indexes/index_header.h"

#include <cstdio>
#include <memory>

#include "archiveindex/stored_formats.h"
#include "shared/base/files/atomic_file_writer.h"
#include "shared/base/files/file_queries.h"
#include "shared/base/files/whole_files.h"
#include "shared/base/strings/str.h"
#include "shared/storage/records/record_bytes.h"

// Maps the header's four fields to byte offsets 0, 8, 12 and 16, so Load and Create have to change
// together. Save goes through Create once it has seen that a file exists, so a header deleted
// meanwhile is not brought back.
bool CIndexHeader::Load(const char* path) {
  std::unique_ptr<CStr> content = ReadFileToStr(path, nullptr, nullptr, "rb");
  // A longer file passes too: bytes after the first 20 are ignored.
  if (content == nullptr || content->GetLength() < kIndexHeaderSize) return false;
  const auto* bytes = reinterpret_cast<const uint8_t*>(content->GetData());
  nextRecordId = GetLe64(bytes);
  kind = static_cast<int32_t>(GetLe32(bytes + 8));
  earliestDate = static_cast<int32_t>(GetLe32(bytes + 12));
  latestDate = static_cast<int32_t>(GetLe32(bytes + 16));
  return true;
}

bool CIndexHeader::Save(const char* path) const {
  return FileExists(path) && Create(path);
}

bool CIndexHeader::Create(const char* path) const {
  uint8_t bytes[kIndexHeaderSize];
  PutLe64(bytes, nextRecordId);
  PutLe32(bytes + 8, static_cast<uint32_t>(kind));
  PutLe32(bytes + 12, static_cast<uint32_t>(static_cast<int32_t>(earliestDate)));
  PutLe32(bytes + 16, static_cast<uint32_t>(static_cast<int32_t>(latestDate)));
  return WriteFileAtomically(path, bytes, sizeof(bytes));
}

void CIndexHeader::UpdateDateRange(TimeValue date) {
  if (date <= 0) return;
  // Zero stands for an empty range, so the first date sets both ends; after 500, a date of 300
  // moves only the earliest.
  if (earliestDate == 0 || earliestDate > date) earliestDate = date;
  if (latestDate == 0 || latestDate < date) latestDate = date;
}
