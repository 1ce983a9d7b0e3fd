// Object file names: the queue's naming rule in one place.
#include "shared/storage/objects/object_file_name.h"

#include <cstring>

#include "shared/base/files/file_name_sanitise.h"
#include "shared/base/strings/xstr.h"

// Joins folder, prefix, cleaned identifier and extension into one path, and finds where a path's
// file name begins. Only the identifier is sanitised; folder and prefix go in as given.
bool BuildObjectFileName(CXStr& out, const char* folder, const char* prefix, const char* id,
                         bool alsoDot) {
  CXStr safeId(id != nullptr ? id : "");
  SanitiseFileNameBuf(safeId, alsoDot, true);
  out.SetText(folder);
  int32_t expected = out.GetLength();
  for (const char* part : {prefix != nullptr ? prefix : "", "_", safeId.GetTextOrEmpty(),
                           static_cast<const char*>(kQzmlExtension)}) {
    expected += static_cast<int32_t>(std::strlen(part));
    // Append answers the new total length: "/q/" with "in" must give 5, and anything else empties
    // out.
    if (out.Append(part) != expected) {
      out.Empty();
      return false;
    }
  }
  return true;
}

const char* PathLeafStart(const char* path) {
  if (path == nullptr) return nullptr;
  const char* leaf = path;
  for (const char* c = path; *c != 0; ++c) {
    // The last separator wins; "/a/" ends on the terminator, an empty name.
    if (*c == '/' || *c == '\\') leaf = c + 1;
  }
  return leaf;
}
