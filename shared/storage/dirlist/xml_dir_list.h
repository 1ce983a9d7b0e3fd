// CXMLDirList: a folder tree described as XML, one <item> element per folder and file,
// for the web interface and the administration interface's folder browser.
//
// Interface: Open(folder, flags, folderPattern, filePatterns, excludePatterns,
// depthLimit) -> 0, -1 (no folder), -2 (not a readable folder); GetXML(out, force) -> 0
// appends the listing (walked on first use, or again with force), -1 before a
// successful Open. The flag bits kDirList* choose the items and their attributes; the
// protected virtual operations are the steps that CXMLMergedDirList replaces.
//
// Output: items in listing order, each "<item" with type="file" or type="dir" and then,
// as the flags say, size, ext, path, part, name and mutc (seconds since 1970), closed
// with "/>"; with kDirListNested a folder's element stays open around its items and is
// closed with "</item>" CR LF. No line ends otherwise, and no enclosing element: callers
// put the items into their own document.
//
// The walk: the walked folder is at depth 0 and folders at depth depthLimit are not
// entered (depthLimit 1: the folder and its own files, no sub-folders); a folder is reported when its path matches folderPattern ("*" all, empty
// none, the walked folder included); a file when no exclude pattern matches its path
// and a file pattern does ("*" all; no file patterns, no files). Patterns are
// comma-separated wildcard lists ('"' quotes a comma) matched against the whole path,
// ignoring case.
//
// Security: names on disk are any bytes; every one of them reaches the output through
// the escaping attribute appender, so the XML stays well-formed. The walk never leaves
// the folder it was given: symbolic links are never entered, a link to a file is listed
// only when the file it leads to lies inside the walked folder (so no size or time of a
// file elsewhere is disclosed), and entries that are neither folders nor regular files
// (fifos, sockets, devices) are passed over.
#ifndef SHARED_STORAGE_DIRLIST_XML_DIR_LIST_H
#define SHARED_STORAGE_DIRLIST_XML_DIR_LIST_H

#include <cstdint>
#include <memory>

#include "shared/base/files/directory_scan.h"
#include "shared/base/lists/xsz_list.h"
#include "shared/base/strings/xstr.h"
#include "shared/storage/xml_writing/xml_buffer.h"

class CStr;

inline constexpr int32_t kDirListFolders = 0x1;
inline constexpr int32_t kDirListFiles = 0x2;
inline constexpr int32_t kDirListFolderSize = 0x4;
inline constexpr int32_t kDirListFileSize = 0x8;
inline constexpr int32_t kDirListModifiedTime = 0x10;
inline constexpr int32_t kDirListName = 0x20;
inline constexpr int32_t kDirListExtension = 0x40;
inline constexpr int32_t kDirListPath = 0x80;
inline constexpr int32_t kDirListAbsolutePath = 0x100;
inline constexpr int32_t kDirListRelativePath = 0x200;
inline constexpr int32_t kDirListNested = 0x1000;
// Folders and files with every attribute, paths as walked, not nested (767).
inline constexpr int32_t kDirListAllAttributes = 0x2FF;
inline constexpr int32_t kDirListDefaultDepthLimit = 99;

class CXMLDirList {
 public:
  CXMLDirList() = default;
  virtual ~CXMLDirList();
  CXMLDirList(const CXMLDirList&) = delete;
  CXMLDirList& operator=(const CXMLDirList&) = delete;

  // Patterns may be null (no file patterns: no files; no excludes; no folders).
  int32_t Open(const char* folder, int32_t listFlags, const char* folderPatternText,
               const char* filePatternText, const char* excludePatternText,
               int32_t listDepthLimit);
  int32_t GetXML(CStr& out, bool force);

 protected:
  // A new empty output replaces the old one.
  virtual void BeginOutput();
  // WalkFolder of the root.
  virtual void Walk();
  virtual void EndWalk() {}
  // Called for every reported folder and file; writes it (WriteItem).
  virtual void OnItem(CFileSystemItem* entry) { WriteItem(entry); }
  // Called after the items of a reported folder; closes a nested folder element.
  virtual void OnLeaveFolder();
  // Called by WriteItem after an item's attributes, before its element is closed.
  virtual void OnItemWritten(CFileSystemItem* entry) { (void)entry; }
  // Moves path past the walked folder's path (unchanged when it lies elsewhere).
  virtual void GetRelativePath(const char*& path) const;
  // Whether a written folder element stays open around its items.
  virtual bool NestsFolders() const { return (flags & kDirListNested) != 0; }
  // Whether a resolved (canonical, absolute) path lies inside the folders listed.
  virtual bool IsInsideListedFolders(const char* resolvedPath) const;

  void WalkFolder(CDirectoryScan* scan);
  void WriteItem(CFileSystemItem* entry);
  // A regular file, or a link that leads to a regular file inside the listed folders.
  bool IsListableFile(const char* path) const;

  int32_t flags = 0;
  int32_t depth = 0;
  int32_t depthLimit = kDirListDefaultDepthLimit;
  CXSZList filePatterns;
  CXSZList excludePatterns;
  CXStr folderPattern;
  std::unique_ptr<CDirectoryScan> root;
  std::unique_ptr<CXMLBuffer> output;
  CXStr rootResolved;  // the root's canonical path with a trailing '/'

 private:
  bool IsReportedFolder(const char* path) const;
  bool IsReportedFile(const char* path) const;
};

// Opens a readable folder as a scan and sets *resolved to its canonical path with a
// trailing '/'; null when the path is empty or not a readable folder.
std::unique_ptr<CDirectoryScan> OpenListedFolder(const char* folder, CXStr* resolved);

// Whether path lies inside folder (both canonical, folder with a trailing '/').
bool IsPathInsideFolder(const char* path, const CXStr& folder);

#endif  // SHARED_STORAGE_DIRLIST_XML_DIR_LIST_H
