// Numbered free names beside an existing file.
#include "shared/base/files/unique_names.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "shared/base/files/file_queries.h"
#include "shared/base/strings/xstr.h"
#include "shared/platform/file_system.h"

namespace {

// RemoveCounter strips a run of these in whatever order they stand, not just a well-formed "(n)":
// "a)1(" is cut to "a".
constexpr char kCounterCharacters[] = "()0123456789";

// Answers the index just behind the last separator of either kind, or 0 when there is none: 6 for
// "dir.d/file".
int32_t LeafStart(const CXStr& path) {
  const char* text = path.GetTextOrEmpty();
  for (int32_t i = path.GetLength(); i > 0; --i) {
    if (text[i - 1] == '/' || text[i - 1] == '\\') return i;
  }
  return 0;
}

// Cuts trailing counter characters off the stem, unless that would leave the file name
// (from leafStart on) empty.
void RemoveCounter(CXStr& stem, int32_t leafStart) {
  const char* text = stem.GetTextOrEmpty();
  int32_t end = stem.GetLength();
  while (end > leafStart && std::strchr(kCounterCharacters, text[end - 1]) != nullptr) --end;
  if (end > leafStart) stem.SetBytes(end, stem.Data());
}

// Each round builds the candidate anew from the stem, so counters never pile up. The path changes
// only once a free name is found. The caller passes the same existence test that it used on the
// path.
void FindFreeName(CXStr& path, const CXStr& stem, const CXStr* extension, bool underscore,
                  bool (*exists)(const char*)) {
  CXStr candidate;
  for (int32_t n = 0; n >= 0; ++n) {
    char counter[24];
    // The longest counter, "(2147483647)", takes 12 characters and its zero, so 24 bytes are
    // enough.
    std::snprintf(counter, sizeof counter, underscore ? "_%ld" : "(%ld)", static_cast<long>(n));
    candidate.Assign(stem);
    candidate.Append(counter);
    if (extension != nullptr) {
      candidate.AppendChar('.');
      candidate.AppendStr(*extension);
    }
    if (!exists(candidate.GetTextOrEmpty())) {
      path.Take(candidate);
      return;
    }
  }
}

}  // namespace

void MakeUniqueFileName(CXStr& path, bool underscore) {
  if (!FileExists(path.GetTextOrEmpty())) return;
  int32_t leafStart = LeafStart(path);
  CXStr stem(path);
  CXStr extension;
  bool hasExtension = false;
  // A dot that begins the file name (".profile") starts no extension.
  char* dot = stem.FindLast(".");
  // Comparing with leafStart also rules out dots in the folder part: in "dir.d/file" the dot is at
  // 3 and the file name starts at 6.
  if (dot != nullptr && dot - stem.Data() > leafStart) {
    // The dot points into the stem's own text, so the extension must be taken before the stem is
    // cut.
    extension.SetText(dot + 1);
    stem.SetBytes(static_cast<int32_t>(dot - stem.Data()), stem.Data());
    // The flag tells an empty extension from none: "notes." becomes "notes(0)." and keeps its dot.
    hasExtension = true;
  }
  RemoveCounter(stem, leafStart);
  FindFreeName(path, stem, hasExtension ? &extension : nullptr, underscore, FileExists);
}

void MakeUniqueFileNameBuf(CXStr& path, bool underscore) {
  if (!IsPathReadable(path.GetTextOrEmpty())) return;
  CXStr stem(path);
  // Only the very end is looked at, so "report(0).txt" loses nothing: its last character is a 't'.
  RemoveCounter(stem, LeafStart(path));
  FindFreeName(path, stem, nullptr, underscore, IsPathReadable);
}

int CreateUniqueFile(const char* folder, const char* name, CXStr& path, uint32_t mode) {
  std::string joined = folder != nullptr ? folder : "";
  // An empty folder gets no '/', which would turn a relative name into one below the root.
  if (!joined.empty() && joined.back() != '/') joined += '/';
  joined += name != nullptr ? name : "";
  path.SetText(joined.c_str());
  MakeUniqueFileName(path, false);
  // Another writer may take the name after the search. Exclusive creation then fails, and there is
  // no second try with the next number.
  return FsOpenDescriptor(path.GetTextOrEmpty(), kFsOpenWrite | kFsOpenCreate | kFsOpenExclusive | kFsOpenNoFollow,
                          mode, nullptr);
}
