// Path texts over CXStr working copies; the only file-system call is the current folder.
#include "shared/base/files/file_paths.h"

#include <cstdlib>
#include <cstring>

#include "shared/base/strings/ascii_case.h"
#include "shared/base/strings/str_edit.h"
#include "shared/base/strings/xstr.h"
#include "shared/platform/file_system.h"

namespace {

// Rewrites and compares paths as text, with '/' as the one separator and backslashes counted as
// the same. The comparisons ignore ASCII case and leave the caller's texts alone, while
// NormalisePath edits its buffer in place. MakeAbsolutePath puts the current folder in front of a
// relative path and sends the result through NormalisePath. Nothing here looks at whether a path
// exists, so ".." is resolved by text alone, without regard to symbolic links.
void MakeForwardSlashes(CXStr& path) {
  MemReplaceChar(path.GetLength(), path.Data(), '\\', '/');
}

bool BeginsWithDotSlash(const CXStr& path) {
  return path.GetLength() >= 2 && path.Data()[0] == '.' && path.Data()[1] == '/';
}

// The comparable form shared by IsSamePath and IsPathPrefixOf. False when the text is
// empty once the leading "./" parts are gone.
bool PrepareForComparison(const char* text, bool removeAllDotSlashes, CXStr& out,
                          int32_t* removed) {
  out.SetText(text);
  MakeForwardSlashes(out);
  *removed = 0;
  while (BeginsWithDotSlash(out)) {
    out.TruncateAtPtr(out.Data() + 2);
    *removed += 2;
    // IsSamePath strips each leading "./", IsPathPrefixOf just the first.
    if (!removeAllDotSlashes) break;
  }
  if (out.GetLength() == 0) return false;
  // With the closing '/' added, "a/b" and "a/b/" become the same text.
  if (out.LastChar() != '/') out.AppendChar('/');
  return true;
}

// Collapses '\\' and '/' runs into single '/' bytes; answers the new length.
int32_t CollapseSeparators(char* path) {
  char* write = path;
  for (const char* read = path; *read != 0; ++read) {
    char c = *read == '\\' ? '/' : *read;
    // Looks at the last byte written, not read, so mixed runs of both separators shrink as well.
    // The write position never passes the read position, which lets one buffer serve for both.
    if (c == '/' && write > path && write[-1] == '/') continue;
    *write++ = c;
  }
  *write = 0;
  return static_cast<int32_t>(write - path);
}

bool EndsWith(const char* path, int32_t length, const char* suffix) {
  int32_t suffixLength = static_cast<int32_t>(std::strlen(suffix));
  return length >= suffixLength && std::memcmp(path + length - suffixLength, suffix,
                                               static_cast<size_t>(suffixLength)) == 0;
}

}  // namespace

bool IsAbsolutePath(const char* path) {
  return path != nullptr && (path[0] == '/' || path[0] == '\\');
}

// The answer comes from strdup, so the caller owns it and releases it with free.
char* MakeAbsolutePath(const char* path) {
  if (path == nullptr) return nullptr;
  CXStr result;
  if (IsAbsolutePath(path)) {
    result.SetText(path);
    // An absolute path only has its separators turned; it is not normalised, so "/a/../b" keeps
    // its "..".
    MakeForwardSlashes(result);
    return strdup(result.GetTextOrEmpty());
  }
  char folder[kFsPathMax];
  if (!FsGetCurrentDirectory(folder, sizeof folder)) return nullptr;
  result.SetText(folder);
  // The root folder already ends with '/', and a second one is not wanted: "/" and "a" give "/a".
  if (result.LastChar() != '/') result.AppendChar('/');
  result.Append(path);
  if (result.GetLength() == 0) return nullptr;
  char* copy = strdup(result.GetTextOrEmpty());
  if (copy != nullptr) NormalisePath(copy);
  return copy;
}

int32_t NormalisePath(char* path) {
  if (path == nullptr) return 0;
  // Noted before the edits, because an empty input stays empty while a path that is edited away,
  // such as "a/..", ends as "./".
  const bool wasEmpty = *path == 0;
  int32_t length = CollapseSeparators(path);
  // Only the dot goes and the '/' stays: "a/." becomes "a/".
  if (EndsWith(path, length, "/.")) {
    path[--length] = 0;
  }
  // A final ".." part: PathRemoveDotSegments resolves only "/../", so the part before it
  // is taken away here, after the rest is normalised.
  bool finalDotDot = EndsWith(path, length, "/..");
  if (finalDotDot) {
    length -= 2;
    path[length] = 0;  // keeps the '/'
  }
  length = PathRemoveDotSegments(path);
  if (finalDotDot) {
    // The last part of what is left (it ends with '/', unless it is empty).
    int32_t end = length > 0 ? length - 1 : 0;
    // Finds the start of the last part, with end just before the closing '/'. "/a/b/.." arrives
    // here as "/a/b/", which gives end 4 and start 3, and is cut to "/a/".
    int32_t start = end;
    while (start > 0 && path[start - 1] != '/') --start;
    // A part that is itself ".." cannot be cancelled by another: "../.." is "../" at this point
    // and gets its ".." back.
    bool partIsDotDot = end - start == 2 && path[start] == '.' && path[start + 1] == '.';
    if (length == 1 && path[0] == '/') {
      // The root has no parent: "/.." is "/".
    } else if (length == 0 || partIsDotDot) {
      std::memcpy(path + length, "..", 3);  // climbing above the start: keep it
      length += 2;
    } else {
      length = start;
      path[length] = 0;
    }
  }
  if (length == 0 && !wasEmpty) {
    std::memcpy(path, "./", 3);  // the current folder, never an empty path
    length = 2;
  }
  return length;
}

char* GetCurrentDirectoryText(char* buffer, int32_t size) {
  if (buffer == nullptr || size <= 0) return nullptr;
  return FsGetCurrentDirectory(buffer, static_cast<size_t>(size)) ? buffer : nullptr;
}

void EnsureTrailingBackslash(CXStr& path) {
  MakeForwardSlashes(path);
  if (path.LastChar() != '/') path.AppendChar('/');
}

// Inside the member the plain name would find the member itself, so the :: is needed to reach the
// free function.
void CXStr::EnsureTrailingBackslash() { ::EnsureTrailingBackslash(*this); }

bool IsSamePath(const char* a, const char* b) {
  CXStr first;
  CXStr second;
  int32_t removed = 0;
  if (!PrepareForComparison(a, true, first, &removed)) return false;
  if (!PrepareForComparison(b, true, second, &removed)) return false;
  // The lengths are compared first because the byte comparison reads that many bytes from both
  // texts.
  return first.GetLength() == second.GetLength() &&
         AsciiMemEqualNoCase(first.Data(), second.Data(), first.GetLength());
}

namespace {

// The bytes are unsigned, so those from 0x80 up sort after ASCII and not before it.
unsigned char FolderPathByte(const char* at) {
  const unsigned char c = AsciiToLower(static_cast<unsigned char>(*at));
  return c == '\\' ? '/' : c;
}

}  // namespace

int32_t FolderPathCompare(const char* a, const char* b) {
  if (a == nullptr) a = "";
  if (b == nullptr) b = "";
  for (;; ++a, ++b) {
    unsigned char first = FolderPathByte(a);
    unsigned char second = FolderPathByte(b);
    if (first == second) {
      if (first == 0) return 0;
      continue;
    }
    // One closing separator is ignored by comparing the byte behind it: "a/" against "a" gives 0
    // against 0, so they are equal. For "a/b" against "a" that byte is 'b', and the longer path
    // sorts later.
    if (second == 0 && first == '/') {
      first = FolderPathByte(a + 1);
    } else if (first == 0 && second == '/') {
      second = FolderPathByte(b + 1);
    }
    return static_cast<int32_t>(first) - static_cast<int32_t>(second);
  }
}

// Receives pointers to the elements, as qsort passes them, hence the extra dereference for an
// array of texts.
int FolderPathCompareIndirect(const void* a, const void* b) {
  return FolderPathCompare(*static_cast<const char* const*>(a), *static_cast<const char* const*>(b));
}

bool IsPathPrefixOf(const char* a, const char* b, int32_t n) {
  CXStr first;
  CXStr second;
  int32_t removedFromA = 0;
  int32_t removedFromB = 0;
  if (!PrepareForComparison(a, false, first, &removedFromA)) return false;
  if (!PrepareForComparison(b, false, second, &removedFromB)) return false;
  // n counts bytes of b as the caller wrote it, so a stripped "./" has to come off it: for "./a/b"
  // and n 4, the 2 bytes "a/" are compared.
  n -= removedFromB;
  return AsciiStrEqualNoCaseN(second.Data(), first.Data(), n);
}

void GetPathLeafName(const char* path, CXStr& out) {
  out.SetText(path);
  // Turned first, so that one search for '/' also finds a backslash.
  MakeForwardSlashes(out);
  if (!out.KeepAfterLastChar('/') && out.LastChar() == '/') out.TruncateAtLastChar('/');
}
