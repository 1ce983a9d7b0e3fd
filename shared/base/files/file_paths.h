// Path texts: absolute paths, normalisation, trailing separators, comparison and leaf
// names.
//
// Interface:
//   IsAbsolutePath(path)            true when the path begins with a separator;
//   MakeAbsolutePath(path)          a new malloc'ed absolute, normalised path;
//   NormalisePath(path)             in place, answers the new length;
//   GetCurrentDirectoryText(buffer, size)  the current folder;
//   EnsureTrailingBackslash(path)   separators made '/', then one trailing '/';
//   IsSamePath(a, b), IsPathPrefixOf(a, b, n)  comparisons ignoring case;
//   FolderPathCompare(a, b), FolderPathCompareIndirect(a, b)  the order of a folder list;
//   GetPathLeafName(path, out)      the last part of a path.
//
// Every function accepts '\\' and '/' as separators and produces '/'; folders carry a
// trailing '/'. There are no drive letters and no UNC paths: a path is absolute when it
// begins with a separator. (EnsureTrailingBackslash keeps the name the rest of the system
// calls it by; the separator it ensures is '/'.)
//
// Security: NormalisePath is a normaliser, not a guard. It resolves "." and ".." as
// text, and a relative path may still begin with "../" afterwards. Nothing here confines
// a path to a folder: code that must keep a path below a root canonicalises the joined
// path (MakeAbsolutePath, then FsResolvePath of shared/platform/file_system.h for
// symbolic links) and compares the result with the canonical root, a '/' included, before
// it opens anything. IsProtectedSystemPath (protected_paths.h) guards deletes.
#ifndef SHARED_BASE_FILES_FILE_PATHS_H
#define SHARED_BASE_FILES_FILE_PATHS_H

#include <cstdint>

class CXStr;

bool IsAbsolutePath(const char* path);

// An absolute path is copied with its separators made '/'. A relative one is joined to
// the current folder and normalised. Null for a null path, when the current folder
// cannot be read, or when memory runs out. The caller frees the text.
char* MakeAbsolutePath(const char* path);

// In place: separators become '/', runs of separators become one, "." parts go and a
// ".." part takes the part before it away ("a/b/../c" becomes "a/c", "b/../c" becomes
// "c"); a ".." with nothing before it to remove stays ("../x" and "a/../../x" keep one
// "../"), and at the root it stays at the root ("/../x" becomes "/x"). A path that ends
// in "/.." or "/." ends with '/' afterwards. Answers the new length; 0 for null.
int32_t NormalisePath(char* path);

// The current folder into buffer (size bytes); answers buffer, or null (buffer emptied
// when it has room) when the folder cannot be read or does not fit.
char* GetCurrentDirectoryText(char* buffer, int32_t size);

// Every '\\' becomes '/', then '/' is appended unless the text ends with one; an empty
// text becomes "/".
void EnsureTrailingBackslash(CXStr& path);

// Both copied, separators made '/', every leading "./" removed and a trailing '/'
// ensured; true when both are non-empty and equal ignoring case.
bool IsSamePath(const char* a, const char* b);

// Both with separators made '/', one leading "./" removed (n shrinks by 2 when b had
// it) and a trailing '/' ensured; true when both are non-empty and their first n
// characters are equal ignoring case.
bool IsPathPrefixOf(const char* a, const char* b, int32_t n);

// The order of folder paths in a folder list: ignoring case, '\\' and '/' alike, and a
// separator in one path that faces the end of the other is passed over, so "a/b/"
// equals "a/b". strcmp's sign convention: the difference of the two lower-cased bytes
// where the paths part. Null reads as "".
int32_t FolderPathCompare(const char* a, const char* b);
// The same for a sort callback (qsort): a and b point to the path pointers.
int FolderPathCompareIndirect(const void* a, const void* b);

// out = the text after the last separator that has text behind it, without a trailing
// separator: "a/b/c/" and "a\\b\\c" give "c", "c" gives "c". Null gives "".
void GetPathLeafName(const char* path, CXStr& out);

#endif  // SHARED_BASE_FILES_FILE_PATHS_H
