// CXMLMergedDirList: the listing of a folder with an overlay folder laid over it, as the
// web interface serves its files: a file or folder of the overlay hides the one of the
// same relative path in the folder below.
//
// Interface: as CXMLDirList (Open, GetXML), plus SetOverlayFolder(folder) -> 0, -1 (no
// folder), -2 (not a readable folder) and SetExcludes(list) -> 0 (the paths that are
// listed with enable="off").
//
// Output: the items of both folders, one per relative path, sorted by relative path in
// byte order (so "B" before "a"); an item's path, part and attributes are those of the
// overlay's entry when the overlay has one, else of the root's. Folders are never
// nested (the list is flat, whatever the flags say). An item whose path is one of the
// excluded paths (compared ignoring case, '\\' and '/' alike, with or without a trailing
// separator) carries enable="off".
//
// Relative paths are case-sensitive, as names on Linux are: "A.htm" in the overlay does
// not hide "a.htm" below it.
//
// Security: as CXMLDirList; a link is listed only when it leads to a regular file inside
// the root or the overlay folder, and every item is re-checked when it is written.
#ifndef SHARED_STORAGE_DIRLIST_XML_MERGED_DIR_LIST_H
#define SHARED_STORAGE_DIRLIST_XML_MERGED_DIR_LIST_H

#include <cstdint>
#include <memory>

#include "shared/storage/dirlist/xml_dir_list.h"
#include "shared/storage/names/name_hash_table.h"

class CXSZList;

class CXMLMergedDirList : public CXMLDirList {
 public:
  CXMLMergedDirList() = default;
  ~CXMLMergedDirList() override;

  int32_t SetOverlayFolder(const char* folder);
  // Null or empty: nothing is excluded.
  int32_t SetExcludes(const CXSZList* list);

 protected:
  // Collects the overlay's entries, then the root's, into the items table.
  void Walk() override;
  void EndWalk() override { WriteItems(); }
  void OnItem(CFileSystemItem* entry) override { CollectItem(entry); }
  void OnLeaveFolder() override {}
  void OnItemWritten(CFileSystemItem* entry) override { MarkEnabled(entry); }
  // Moves path past the root's or the overlay's path, whichever holds it (the longer
  // one when one lies inside the other).
  void GetRelativePath(const char*& path) const override;
  bool NestsFolders() const override { return false; }
  bool IsInsideListedFolders(const char* resolvedPath) const override;

 private:
  // Item values: the entry's kind, plus kFromOverlay for an entry of the overlay.
  static constexpr intptr_t kFromOverlay = 16;

  void CollectItem(CFileSystemItem* entry);
  // Writes the collected items sorted by relative path, then drops the table.
  void WriteItems();
  void WriteCollectedItem(const char* relativePath, intptr_t value);
  void MarkEnabled(CFileSystemItem* entry);
  // Whether the path lies in the overlay rather than the root (the longer folder path
  // that holds it wins).
  bool IsInOverlay(const char* path) const;

  std::unique_ptr<CDirectoryScan> overlay;
  std::unique_ptr<CNameHashTable> items;     // relative path -> kind (+ kFromOverlay)
  std::unique_ptr<CNameHashTable> excluded;  // paths without trailing separator
  CXStr overlayResolved;  // the overlay's canonical path with a trailing '/'
};

#endif  // SHARED_STORAGE_DIRLIST_XML_MERGED_DIR_LIST_H
