// The responses of a web folder's PROPFIND, one resource's and a folder's members piece by
// piece (see web_folder_listing.h).
#include "mailserver/webapps/webfolders/web_folder_listing.h"

#include <cstring>
#include <utility>

#include "mailserver/webapps/webdav/dav_request_values.h"
#include "mailserver/webapps/webdav/webdav_server.h"
#include "mailserver/webapps/webfolders/web_folder_removals.h"
#include "shared/base/files/path_confinement.h"
#include "shared/base/mime/mime_type_table.h"
#include "shared/base/strings/ascii_case.h"
#include "shared/base/time/cached_clock.h"
#include "shared/web/http/http_entity_tag.h"

namespace {

// The extensions whose type the MIME table answers with an older name than calendar and
// address book clients expect.
struct SWebFolderType {
  // Held without the dot, since the lookup compares it with the text after a name's last dot.
  const char* extension;
  const char* contentType;
};
constexpr SWebFolderType kWebFolderTypes[] = {{"ics", "text/calendar"}, {"vcf", "text/vcard"}};

// The last part of a folder path, without its trailing "/".
CStr FolderLeafName(const CStr& folderPath) {
  // "/srv/team/" is cut to "/srv/team" and gives "team"; a lone "/" survives the loop and gives an
  // empty name.
  CStr name(folderPath);
  while (name.GetLength() > 1 && name.LastChar() == '/') name.KeepMid(0, name.GetLength() - 1);
  const char* slash = std::strrchr(name.GetTextOrEmpty(), '/');
  return CStr(slash != nullptr ? slash + 1 : name.GetTextOrEmpty());
}

}  // namespace

const char* WebFolderContentType(const char* name) {
  if (name == nullptr) return nullptr;
  const char* slash = std::strrchr(name, '/');
  // The dot is looked for after the last "/" only, so "v1.2/readme" has no extension.
  const char* dot = std::strrchr(slash != nullptr ? slash + 1 : name, '.');
  if (dot != nullptr) {
    for (const SWebFolderType& type : kWebFolderTypes) {
      if (CompareTextNoCase(dot + 1, type.extension) == 0) return type.contentType;
    }
  }
  const char* type = CMimeTypeTable::TypeForFileName(name);
  // The table's default type becomes null as well, so a caller sees one answer for a type that
  // isn't known.
  return type == nullptr || std::strcmp(type, CMimeTypeTable::kDefaultType) == 0 ? nullptr : type;
}

void AppendWebFolderResponse(const SWebFolderListingContext& context, const CStr& filePath,
                             const FileStatus& status, const CDAVLockable* lock,
                             CDAVResponseList& out) {
  // The entry's place below the folder, "" for the folder itself.
  const int32_t folderLength = context.folderPath.GetLength() - 1;
  // The folder path must end in "/" and the file path must lie at or below it, because only
  // lengths are compared. With "/srv/team/" the offset is 9: "/srv/team/a/b.txt" leaves
  // "/a/b.txt", then "a/b.txt", while "/srv/team" and "/srv/team/" both leave "".
  const char* relative = filePath.GetLength() <= folderLength ? "" : filePath.GetTextOrEmpty() + folderLength;
  while (*relative == '/') ++relative;
  CStr href(context.baseURL);
  if (*relative != 0) {
    if (href.LastChar() != '/') href.AppendChar('/');
    AppendDAVHref(href, relative, context.raw);
  }
  out.push_back(std::make_unique<CDAVResponse>(href.GetTextOrEmpty()));
  CDAVPropStat& propStat = *out.back()->AddPropStat(200);
  // The folder itself is described without its status, with the cached clock as its time.
  if (*relative == 0) {
    CWebDAVServer::WriteNamedProperties(context.properties, propStat, href.GetTextOrEmpty(),
                                        FolderLeafName(context.folderPath).GetTextOrEmpty(), GetCachedTime(),
                                        lock);
    return;
  }
  // Needs a path with a "/" in it and none at its end, or the leaf would be empty.
  const char* leaf = std::strrchr(filePath.GetTextOrEmpty(), '/') + 1;
  if (IsDirectoryMode(status.mode)) {
    CWebDAVServer::WriteNamedProperties(context.properties, propStat, href.GetTextOrEmpty(), leaf,
                                        GetCachedTime(), lock);
    return;
  }
  CStr entityTag;
  AppendFileEntityTag(status, entityTag);
  CWebDAVServer::WriteAllProperties(context.properties, propStat, lock, href.GetTextOrEmpty(), leaf,
                                    WebFolderContentType(leaf), status.size, status.creationTime,
                                    status.modifiedTime, entityTag.GetTextOrEmpty());
}

// Takes over the covering lock. Call Open first, then Next until it returns false.
CWebFolderListing::CWebFolderListing(SWebFolderListingContext listingContext, const CStr& folderFile,
                                     std::unique_ptr<CDAVLockable> coveringLock)
    : context(std::move(listingContext)), folder(folderFile), covering(std::move(coveringLock)) {
  if (folder.LastChar() != '/') folder.AppendChar('/');
}

CWebFolderListing::~CWebFolderListing() = default;

bool CWebFolderListing::Open() { return scan.Open(folder.GetTextOrEmpty()) == FsError::kNone; }

// The key is the bare entry name, as the scan reports it, not a path. A second lock for a name
// replaces the first, and a lock counts only if added before Next reaches that member.
void CWebFolderListing::AddMemberLock(const std::string& name, std::unique_ptr<CDAVLockable> lock) {
  memberLocks[name] = std::move(lock);
}

bool CWebFolderListing::Next(CDAVResponseList& out, int32_t most) {
  std::vector<FsDirectoryEntry> entries;
  // Entries skipped below still count towards the number asked for, so a call may add few
  // responses or none and still return true. Go by the result, not by the size of the list. Zero
  // or less reads nothing and returns false.
  const bool more = most > 0 && scan.Read(static_cast<size_t>(most), &entries);
  for (const FsDirectoryEntry& entry : entries) {
    // What is being removed is nobody's to see.
    if (entry.name == kWebFolderRemovalsName) continue;
    CStr memberPath(folder);
    memberPath.Append(entry.name.c_str());
    // A link out of the folder is not shown: nothing behind it can be reached anyway.
    if (entry.isSymlink &&
        !ResolvesInsideFolder(memberPath.GetTextOrEmpty(), context.folderPath.GetTextOrEmpty())) {
      // The limit is the whole web folder, not the folder being listed, so a link from one
      // subfolder to another stays visible.
      continue;
    }
    FileStatus status;
    // An entry deleted since the scan read it is left out and the listing goes on.
    if (FsStat(memberPath.GetTextOrEmpty(), &status) != FsError::kNone) continue;
    const auto own = memberLocks.find(entry.name);
    // A member's own lock hides the covering one, even when the stored pointer is null.
    AppendWebFolderResponse(context, memberPath, status,
                            own != memberLocks.end() ? own->second.get() : covering.get(), out);
  }
  return more;
}
