// CWebFolder: a WebDAV collection over a folder on disk, the only concrete collection
// (dav_collection.h). This file holds what touches the files: mapping a URL to a path,
// listing for PROPFIND, PUT within the quota, MKCOL, DELETE, COPY and MOVE, PROPPATCH
// and the usage count. (The web folder's definition, its file and the admin side belong
// to the Web Folders component.)
//
// Interface:
//   SetPath(folder) the published folder (a trailing "/" ensured; usage unknown again);
//   GetFolderPath;
//   MapPath(url, out) -> 1 with the file path of a decoded request URL, 0 when the URL
//       leads anywhere but into the folder (the caller answers 403);
//   GetUsedKB (counted on first need), RecountUsage (usedKB, count, modutc, createutc);
//   the collection's operations: List, Put, MkCol, Delete, CopyMove, PropPatch.
//
// Answers: List 200, 404 for a path that does not exist; Put 201 (new) or 200, 403 when
// the quota would be reached or writing fails, 415 for a multipart/form-data body (which
// the HTTP server keeps apart for splitting); MkCol 200, 405 for an existing path, 403
// when it cannot be created (missing parents are created); Delete 200, 404 for a missing
// path, 403 on failure; CopyMove 200, 412 for an existing target with "Overwrite: F",
// 403 on failure (COPY takes single files and creates the target's folder; MOVE renames
// files and folders); PropPatch 200 with a propstat per property (a "getlastmodified"
// sets the file's times, every other property is accepted and not kept, removals are
// refused with 403), 404 for a path that does not exist.
//
// Quota: KB; a PUT is refused when the growth in whole KB plus the counted usage would
// reach the quota (0: no limit). PUT and DELETE adjust the count by whole KB; COPY, MOVE
// and MKCOL leave it until the next recount.
//
// Durability: PUT writes the body to a temporary file beside the target and renames it
// into place (CAtomicFileWriter), so a failed or killed PUT leaves the old file whole.
//
// Security: URLs are mapped only as a plain relative rest below the collection's URI (no
// "." or ".." part, no empty part) that also resolves, links followed, inside the folder;
// a listing leaves out links that point out of it. File names compare with case, the
// collection URI without.
//
// RFCs: 4918 sections 9.1 to 9.9.
#ifndef MAILSERVER_WEBAPPS_WEBFOLDERS_WEB_FOLDER_H
#define MAILSERVER_WEBAPPS_WEBFOLDERS_WEB_FOLDER_H

#include <cstdint>

#include "mailserver/webapps/webdav/dav_collection.h"
#include "shared/base/strings/str.h"
#include "shared/base/time/time_value.h"

class CWebFolder : public CDAVCollection {
 public:
  CWebFolder() = default;
  ~CWebFolder() override;

  void SetPath(const char* folder);
  const CStr& GetFolderPath() const { return folderPath; }
  int32_t MapPath(const CStr& url, CStr& out) const;
  void RecountUsage();

  int32_t GetUsedKB() override;
  int32_t List(CWebSession* session, CHTTPRequest& request, const CStr& path,
               const char* baseURL, int32_t depth, CXMLNode* properties,
               CDAVResponseList& responses) override;
  int32_t PropPatch(CWebSession* session, CHTTPRequest& request, const CStr& path,
                    CXMLNode* propertyUpdate, CDAVResponse& response) override;
  int32_t Put(CWebSession* session, const CStr& path, CHTTPRequest& request,
              CSZList& allowList) override;
  int32_t MkCol(CWebSession* session, const CStr& path, CHTTPRequest& request) override;
  int32_t Delete(CWebSession* session, const CStr& path, CHTTPRequest& request) override;
  int32_t CopyMove(CWebSession* session, const CStr& path, const CStr& destination,
                   CHTTPRequest& request, bool isCopy) override;

  // Refreshed together with usedKB: entries of the tree, the newest modification time in
  // it and the folder's creation time (-1 until counted).
  int32_t count = -1;
  TimeValue modutc = -1;
  TimeValue createutc = -1;

 private:
  // One resource of a listing: its response, then, for a folder with depth left, its
  // entries. urlPath is the decoded URL path of the entry.
  void ListEntry(CHTTPRequest& request, const CStr& filePath, const CStr& urlPath,
                 const char* baseURL, int32_t depth, const CXMLNode* properties,
                 CDAVLockable* pathLock, bool raw, CDAVResponseList& responses);
  void AddUsage(int64_t bytes);

  // The folder with a trailing "/".
  CStr folderPath;
};

#endif  // MAILSERVER_WEBAPPS_WEBFOLDERS_WEB_FOLDER_H
