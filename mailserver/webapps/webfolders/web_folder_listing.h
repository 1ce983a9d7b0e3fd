// The responses of a web folder's PROPFIND: one resource's (AppendWebFolderResponse) and
// the members of a listed folder, handed out a few at a time (CWebFolderListing, a
// CDAVMemberListing of dav_member_listing.h) so that the request layer can write a folder
// of any size in slices.
//
// Interface:
//   SWebFolderListingContext  what every response of one listing shares: the collection's
//       folder (trailing "/"), the absolute URL of the collection's URI, whether names go
//       into hrefs unencoded, and the requested properties (null for all; borrowed);
//   AppendWebFolderResponse(context, filePath, status, lock, out) appends the response
//       of the file or folder at filePath (inside the context's folder): its href (the
//       base URL and the path below the folder, each segment encoded unless raw), a
//       folder's properties (WriteNamedProperties with the lock; the collection's own
//       folder under its folder's name) or a file's (WriteAllProperties with the lock,
//       the content type of WebFolderContentType, the entity tag of http_entity_tag.h);
//   WebFolderContentType(name) the content type of a file name for its answers: ".ics"
//       "text/calendar" and ".vcf" "text/vcard" (what calendar and address book clients
//       expect), else the MIME table's type; null when the table knows none;
//   CWebFolderListing(context, folderFile, coveringLock) the members of the folder at
//       folderFile, Open() -> false when it cannot be read; each member with its own lock
//       (AddMemberLock(name, copy) before the first Next) or else the listed folder's lock
//       when that covers its members; Next(out, most) as the interface says: the folder is
//       read `most` entries at a time (FsDirectoryScan, in the file system's order, so
//       that even a folder of 100,000 files is never read in one piece); links that lead
//       out of the folder and entries that vanished are left out.
//
// Ownership: a listing holds copies (the context's texts, the locks) and the open folder,
// and borrows only the requested properties, which its owner keeps alive longer
// (dav_multistatus_stream.h).
//
// Security: a member is stat'ed through its path inside the folder; a symbolic link is
// listed only when it resolves inside the folder (web_folder.h).
#ifndef MAILSERVER_WEBAPPS_WEBFOLDERS_WEB_FOLDER_LISTING_H
#define MAILSERVER_WEBAPPS_WEBFOLDERS_WEB_FOLDER_LISTING_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mailserver/webapps/webdav/dav_lockable.h"
#include "mailserver/webapps/webdav/dav_member_listing.h"
#include "mailserver/webapps/webdav/dav_prop_stat.h"
#include "shared/base/strings/str.h"
#include "shared/platform/file_system.h"

class CXMLNode;

struct SWebFolderListingContext {
  CStr folderPath;
  CStr baseURL;
  bool raw = false;
  const CXMLNode* properties = nullptr;
};

void AppendWebFolderResponse(const SWebFolderListingContext& context, const CStr& filePath,
                             const FileStatus& status, const CDAVLockable* lock,
                             CDAVResponseList& out);
const char* WebFolderContentType(const char* name);

class CWebFolderListing : public CDAVMemberListing {
 public:
  CWebFolderListing(SWebFolderListingContext listingContext, const CStr& folderFile,
                    std::unique_ptr<CDAVLockable> coveringLock);
  ~CWebFolderListing() override;

  bool Open();
  void AddMemberLock(const std::string& name, std::unique_ptr<CDAVLockable> lock);
  bool Next(CDAVResponseList& out, int32_t most) override;

 private:
  SWebFolderListingContext context;
  CStr folder;  // the listed folder, with a trailing "/"
  FsDirectoryScan scan;
  std::unique_ptr<CDAVLockable> covering;  // null, or a lock of infinite depth
  std::map<std::string, std::unique_ptr<CDAVLockable>> memberLocks;
};

#endif  // MAILSERVER_WEBAPPS_WEBFOLDERS_WEB_FOLDER_LISTING_H
