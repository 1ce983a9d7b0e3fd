// A WebDAV collection over a folder on disk: URL mapping, listing, PUT, MKCOL, DELETE,
// COPY, MOVE, PROPPATCH and the usage count (see web_folder.h).
#include "mailserver/webapps/webfolders/web_folder.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "mailserver/webapps/webdav/dav_if_header.h"
#include "mailserver/webapps/webdav/dav_request_values.h"
#include "mailserver/webapps/webdav/dav_xml_names.h"
#include "mailserver/webapps/webdav/webdav_server.h"
#include "mailserver/webapps/webfolders/web_folder_listing.h"
#include "mailserver/webapps/webfolders/web_folder_removals.h"
#include "mailserver/webapps/webfolders/web_folder_transfer_answer.h"
#include "mailserver/webapps/webfolders/web_folder_tree_removal.h"
#include "mailserver/webapps/webfolders/web_folder_usage_counter.h"
#include "shared/base/files/atomic_file_writer.h"
#include "shared/base/files/directories.h"
#include "shared/base/files/file_copy.h"
#include "shared/base/files/file_delete.h"
#include "shared/base/files/file_move.h"
#include "shared/base/files/file_queries.h"
#include "shared/base/files/folder_operations.h"
#include "shared/base/files/path_confinement.h"
#include "shared/base/files/whole_files.h"
#include "shared/base/lists/pattern_list.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/ascii_case.h"
#include "shared/base/time/cached_clock.h"
#include "shared/base/time/date_parse.h"
#include "shared/platform/file_system.h"
#include "shared/stores/folders/data_acl.h"
#include "shared/storage/logs/log_file.h"
#include "shared/storage/xml/xml_node.h"
#include "shared/web/http/http_entity_tag.h"
#include "shared/web/http/http_request.h"
#include "shared/web/http/multipart_boundary.h"

namespace {

constexpr char kIfHeader[] = "If:";
constexpr char kContentTypeHeader[] = "Content-Type:";
constexpr char kOverwriteHeader[] = "Overwrite:";

// What is served on a file (no TRACE, no SEARCH: nothing answers them).
const char* const kPutAllowList[] = {"OPTIONS", "GET",      "HEAD",      "DELETE", "PUT",   "COPY",
                                     "MOVE",    "PROPFIND", "PROPPATCH", "LOCK",   "UNLOCK"};

const char* Header(CHTTPRequest& request, const char* name) {
  return request.GetHeader(static_cast<int32_t>(std::strlen(name)), name);
}

// Members per call when a listing is drained whole.
constexpr int32_t kAllMembersAtOnce = 1024;

// Whether the folder a mapped path would be made in exists: nothing makes missing
// parents (RFC 4918 answers 409 then).
bool ParentIsFolder(const CStr& mapped) {
  const char* text = mapped.GetTextOrEmpty();
  const char* slash = std::strrchr(text, '/');
  if (slash == nullptr) return false;
  const CStr parent(static_cast<int32_t>(slash == text ? 1 : slash - text), text);
  FileStatus status;
  return FsStat(parent.GetTextOrEmpty(), &status) == FsError::kNone && IsDirectoryMode(status.mode);
}

// Whether a folder holds nothing: its first entry decides, however many it has.
bool IsEmptyFolder(const char* folder) {
  FsDirectoryScan scan;
  if (scan.Open(folder) != FsError::kNone) return false;
  std::vector<FsDirectoryEntry> first;
  return !scan.Read(1, &first) && first.empty() && scan.GetError() == FsError::kNone;
}

bool IsSameEntry(const FileStatus& one, const FileStatus& other) {
  return one.device == other.device && one.inode == other.inode;
}

// The same entry, unchanged: a file written in place changes its size or time, one saved
// by "write new, rename" is another entry.
bool IsSameVersion(const FileStatus& one, const FileStatus& other) {
  return IsSameEntry(one, other) && one.mode == other.mode && one.size == other.size &&
         one.modifiedTime == other.modifiedTime && one.modifiedNanoseconds == other.modifiedNanoseconds;
}

// A transfer's source as it stands: a COPY reads through a link, a MOVE takes the entry.
FsError SourceStatus(const char* source, bool isCopy, FileStatus& status) {
  return isCopy ? FsStat(source, &status) : FsLinkStat(source, &status);
}

// Whether a relative path below the folder has a part that names the hidden folder of
// removals: what is being removed or copied is nobody's to reach. Its name in any letter
// case, and any part that is that folder under another name (a file system that ignores
// case by rules of its own, a link): the part's entry is the hidden place beside it.
bool NamesRemovals(const char* folder, const char* rest) {
  const size_t length = std::strlen(kWebFolderRemovalsName);
  std::string path(folder);
  for (const char* part = rest; *part != 0;) {
    const char* end = std::strchr(part, '/');
    const size_t partLength = end != nullptr ? static_cast<size_t>(end - part) : std::strlen(part);
    if (partLength == length && AsciiMemEqualNoCase(part, kWebFolderRemovalsName, static_cast<int32_t>(length))) {
      return true;
    }
    const std::string parent = path;
    if (!path.empty() && path.back() != '/') path.push_back('/');
    path.append(part, partLength);
    FileStatus entry;
    // Nothing further exists: no deeper part can be the hidden place.
    if (FsStat(path.c_str(), &entry) != FsError::kNone) return false;
    FileStatus hidden;
    if (IsDirectoryMode(entry.mode) &&
        FsLinkStat((parent + (parent.empty() || parent.back() != '/' ? "/" : "") + kWebFolderRemovalsName).c_str(),
                   &hidden) == FsError::kNone &&
        IsSameEntry(entry, hidden)) {
      return true;
    }
    if (end == nullptr) break;
    part = end + 1;
  }
  return false;
}

// 403 when the kinds of source and target rule a transfer out, else 0: only a file is
// copied, a file never replaces a folder nor a folder a file, and a folder replaces only
// an empty one (the tree of a full one would be lost). Decided from the kinds and one
// entry of the target, so that a refusal costs nothing however large the target is.
int32_t TransferRefusal(const CStr& source, const FileStatus& from, const CStr& target,
                        const FileStatus* to, bool isCopy) {
  FileStatus followed;
  if (isCopy && (FsStat(source.GetTextOrEmpty(), &followed) != FsError::kNone || !IsRegularMode(followed.mode))) {
    return 403;
  }
  if (to == nullptr || IsSameEntry(from, *to)) return 0;
  if (IsDirectoryMode(to->mode) != IsDirectoryMode(from.mode)) return 403;
  if (IsDirectoryMode(to->mode) && !IsEmptyFolder(target.GetTextOrEmpty())) return 403;
  return 0;
}

// The bytes a transfer takes away with the entry it replaces (null: none): a file's
// bytes and block, an empty folder's block, nothing for the source itself.
int64_t ReplacedBytes(const FileStatus& from, const FileStatus* to) {
  if (to == nullptr || IsSameEntry(from, *to)) return 0;
  return (IsRegularMode(to->mode) ? to->size : 0) + kWebFolderEntryBytes;
}

}  // namespace

// Unlike other collections a web folder starts without a quota.
CWebFolder::CWebFolder() { quota = 0; }

CWebFolder::~CWebFolder() {
  // A copy still under way lands nowhere: its answer says so.
  for (const std::shared_ptr<STransfer>& transfer : transfers) transfer->folder = nullptr;
}

void CWebFolder::SetPath(const char* folder) {
  modified = 1;
  CStr path(folder);
  if (path.GetLength() > 0 && path.LastChar() != '/') path.AppendChar('/');
  // The same folder keeps its count: only another folder's usage is unknown.
  if (folderPath.GetLength() > 0 && std::strcmp(path.GetTextOrEmpty(), folderPath.GetTextOrEmpty()) == 0) return;
  folderPath.Assign(path);
  usedKB = -1;
  usedBytes = -1;
  count = -1;
  recount.reset();
  changedSinceWalk = 0;
  // A removal still running in the old folder takes nothing off the new one's count,
  // which starts from the remover's figure for the new folder (SettleReleased).
  releasedSeen = 0;
}

int32_t CWebFolder::MapPath(const CStr& url, CStr& out) const {
  out.Empty();
  if (folderPath.GetLength() == 0) return 0;
  const char* rest = url.GetTextOrEmpty();
  const CStr& uri = GetURI();
  if (uri.GetLength() > 1 && AsciiStrEqualNoCaseN(rest, uri.GetTextOrEmpty(), uri.GetLength())) {
    rest += uri.GetLength();
  }
  while (*rest == '/') ++rest;
  // Only named parts below the folder: "..", "." and empty parts never reach the disk, nor
  // a "\" (a separator to the part check, a name byte to the disk).
  if (*rest != 0 && (!IsPlainRelativePath(rest) || std::strchr(rest, '\\') != nullptr ||
                     NamesRemovals(folderPath.GetTextOrEmpty(), rest))) {
    return 0;
  }
  out.Assign(folderPath);
  out.Append(rest);
  while (out.GetLength() > 1 && out.LastChar() == '/') out.KeepMid(0, out.GetLength() - 1);
  // And the file system must agree: no link leads out of the folder.
  if (!ResolvesInsideFolder(out.GetTextOrEmpty(), folderPath.GetTextOrEmpty())) {
    out.Empty();
    return 0;
  }
  return 1;
}

void CWebFolder::RecountUsage() {
  // The disk as it is now, and a count asked for before is older.
  recount.reset();
  changedSinceWalk = 0;
  TakeCount(CountWebFolderUsage(folderPath.GetTextOrEmpty(), removals), 0);
}

void CWebFolder::RefreshUsage() {
  if (counter == nullptr) {
    RecountUsage();
    return;
  }
  SettleUsage();
  if (recount == nullptr) AskRecount();
}

void CWebFolder::AskRecount() {
  changedSinceWalk = 0;
  recount = counter->Ask(folderPath.GetTextOrEmpty(), removals);
  // Until it is done, requests go on with the last known count (nothing when none).
  SetUsedBytes(usedBytes);
  SettleUsage();
}

void CWebFolder::SettleUsage() {
  if (recount != nullptr && recount->IsDone()) {
    const std::shared_ptr<CWebFolderRecount> done = std::move(recount);
    // What the count found, and what writes changed since its walk began.
    TakeCount(done->GetUsage(), changedSinceWalk);
    changedSinceWalk = 0;
  }
  SettleReleased();
}

void CWebFolder::TakeCount(const SWebFolderUsage& usage, int64_t changedSince) {
  createutc = usage.created;
  modutc = usage.newest;
  count = usage.entries;
  SetUsedBytes(usage.bytes + changedSince);
  // The walk saw the disk as the remover had left it then: only what it took away
  // later comes off this count.
  releasedSeen = usage.released;
}

std::shared_ptr<const CWebFolderRecount> CWebFolder::GetFirstCount() {
  SettleUsage();
  return count < 0 ? recount : nullptr;
}

void CWebFolder::TakeUsageOf(CWebFolder& previous) {
  if (std::strcmp(previous.folderPath.GetTextOrEmpty(), folderPath.GetTextOrEmpty()) != 0) return;
  usedBytes = previous.usedBytes;
  usedKB = previous.usedKB;
  count = previous.count;
  modutc = previous.modutc;
  createutc = previous.createutc;
  recount = previous.recount;
  changedSinceWalk = previous.changedSinceWalk;
  // The usage goes with what the remover had taken off it: the rest comes off this one.
  releasedSeen = previous.releasedSeen;
  // Copies under way land here, with the quota they hold.
  transfers = std::move(previous.transfers);
  previous.transfers.clear();
  for (const std::shared_ptr<STransfer>& transfer : transfers) transfer->folder = this;
}

int32_t CWebFolder::GetUsedKB() {
  GetUsedBytes();
  return usedKB;
}

int64_t CWebFolder::GetUsedBytes() {
  LandAbandoned();
  SettleUsage();
  // usedKB set to -1 from outside (a folder emptied behind its back) asks for a new count
  // as well: the disk changed behind the count's back, so neither the last count nor one
  // asked for before says what is there, and writes meanwhile count from nothing.
  if (usedKB == -1 || usedBytes < 0) {
    if (counter == nullptr) {
      RecountUsage();
    } else if (usedKB == -1 || recount == nullptr) {
      usedBytes = -1;
      AskRecount();
    }
  }
  return usedBytes < 0 ? 0 : usedBytes;
}

void CWebFolder::SettleReleased() {
  if (removals == nullptr) return;
  const int64_t released = removals->GetReleased(folderPath.GetTextOrEmpty());
  // Not a change the count's walk may have missed (AddUsage): the walk ran while nothing
  // was removed and took the remover's figure then (TakeCount).
  if (usedKB != -1 && usedBytes >= 0) SetUsedBytes(usedBytes + releasedSeen - released);
  releasedSeen = released;
}

void CWebFolder::SetUsedBytes(int64_t bytes) {
  usedBytes = bytes < 0 ? 0 : bytes;
  const int64_t kilobytes = usedBytes / 1024;
  usedKB = kilobytes > INT32_MAX ? INT32_MAX : static_cast<int32_t>(kilobytes);
}

void CWebFolder::AddUsage(int64_t bytes, bool seen) {
  // A change the count's walk does not see: it held the entry as it was.
  if (recount != nullptr && seen) changedSinceWalk += bytes;
  // An uncounted usage stays uncounted: the next count is exact anyway.
  if (usedKB == -1 || usedBytes < 0) return;
  SetUsedBytes(usedBytes + bytes);
}

CWebFolderUsageWalk::CChange CWebFolder::ChangeBesideCount() {
  return CWebFolderUsageWalk::CChange(recount != nullptr ? &recount->GetWalk() : nullptr);
}

void CWebFolder::NoteMove(CWebFolderUsageWalk::CChange& change, const std::string& from, const std::string& to) {
  FileStatus status;
  if (FsLinkStat(to.c_str(), &status) != FsError::kNone) return;
  if (IsDirectoryMode(status.mode)) {
    change.Moved(from, to);
    return;
  }
  // The same bytes, gone from one place and come to another: each side is seen or not.
  const int64_t bytes = (IsRegularMode(status.mode) ? status.size : 0) + kWebFolderEntryBytes;
  AddUsage(-bytes, change.Holds(from));
  AddUsage(bytes, change.Holds(to));
}

void CWebFolder::NoteHidden(CWebFolderUsageWalk::CChange& change, const CWebFolderRemovals::SHidden& hidden) {
  for (const std::string& made : hidden.made) change.Made(made);
  for (const auto& [from, to] : hidden.moves) NoteMove(change, from, to);
}

std::string CWebFolder::RequestPathOf(const std::string& disk) {
  const std::string folder(folderPath.GetTextOrEmpty());
  std::string rest;
  char real[kFsPathMax];
  if (disk.compare(0, folder.size(), folder) == 0) {
    rest = disk.substr(folder.size());
  } else if (FsResolvePath(folder.c_str(), real) && disk.compare(0, std::strlen(real), real) == 0) {
    rest = disk.substr(std::strlen(real));
  }
  while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
  std::string path(GetURI().GetTextOrEmpty());
  if (path.empty() || path.back() != '/') path.push_back('/');
  return path + rest;
}

int32_t CWebFolder::QuotaRefusal(int64_t growth) {
  if (quota == 0 || growth <= 0) return 0;
  const int64_t quotaBytes = static_cast<int64_t>(quota) * 1024;
  return GetUsedBytes() + ReservedBytes() + growth >= quotaBytes ? kDAVInsufficientStorage : 0;
}

// --- PROPFIND -----------------------------------------------------------------------------

int32_t CWebFolder::List(CWebSession* session, CHTTPRequest& request, const CStr& path,
                         const char* baseURL, int32_t depth, CXMLNode* properties,
                         CDAVResponseList& responses) {
  (void)session;
  CStr mapped;
  if (!MapPath(path, mapped)) return 403;
  FileStatus status;
  if (FsStat(mapped.GetTextOrEmpty(), &status) != FsError::kNone) return 404;
  if (IsDirectoryMode(status.mode)) {
    if (!IsPathReadable(mapped.GetTextOrEmpty())) return 404;
  } else if (!IsRegularMode(status.mode)) {
    return 404;
  }
  SWebFolderListingContext context;
  context.folderPath.Assign(folderPath);
  context.baseURL.AssignCString(baseURL);
  context.raw = IsDAVRawNameClient(request);
  context.properties = properties;
  AppendWebFolderResponse(context, mapped, status, FindCoveringLock(path.GetTextOrEmpty()), responses);
  if (depth <= 0) return 200;
  // All members at once: only callers that list without an answer stream come here.
  std::unique_ptr<CDAVMemberListing> members = ListMembers(request, path, baseURL, properties);
  while (members != nullptr && members->Next(responses, kAllMembersAtOnce)) {
  }
  return 200;
}

std::unique_ptr<CDAVMemberListing> CWebFolder::ListMembers(CHTTPRequest& request, const CStr& path,
                                                           const char* baseURL,
                                                           const CXMLNode* properties) {
  CStr mapped;
  FileStatus status;
  if (!MapPath(path, mapped) || FsStat(mapped.GetTextOrEmpty(), &status) != FsError::kNone ||
      !IsDirectoryMode(status.mode) || !IsPathReadable(mapped.GetTextOrEmpty())) {
    return nullptr;
  }
  SWebFolderListingContext context;
  context.folderPath.Assign(folderPath);
  context.baseURL.AssignCString(baseURL);
  context.raw = IsDAVRawNameClient(request);
  context.properties = properties;
  // The locks as they are now, copied: the listing outlives this request's turn.
  CDAVLockable* covering = FindCoveringLock(path.GetTextOrEmpty());
  auto listing = std::make_unique<CWebFolderListing>(
      std::move(context), mapped,
      covering != nullptr && covering->depth == kDAVInfiniteDepth ? covering->CopyForAnswer() : nullptr);
  if (!listing->Open()) return nullptr;
  CStr folderURL(path);
  NormaliseDAVPath(folderURL);
  const size_t prefixLength = static_cast<size_t>(folderURL.GetLength()) + (folderURL.GetLength() > 1 ? 1 : 0);
  locks.ForEachBelow(folderURL.GetTextOrEmpty(), [&listing, prefixLength](const CDAVLockable& lock) {
    const char* name = lock.path.GetTextOrEmpty() + prefixLength;
    if (std::strchr(name, '/') == nullptr) listing->AddMemberLock(name, lock.CopyForAnswer());
  });
  return listing;
}

int32_t CWebFolder::GetResourceState(const CStr& path, CStr* entityTag) {
  if (entityTag != nullptr) entityTag->Empty();
  CStr mapped;
  FileStatus status;
  if (!MapPath(path, mapped) || FsStat(mapped.GetTextOrEmpty(), &status) != FsError::kNone) {
    return kDAVResourceMissing;
  }
  if (IsDirectoryMode(status.mode)) return kDAVResourceFolder;
  if (!IsRegularMode(status.mode)) return kDAVResourceMissing;
  if (entityTag != nullptr) AppendFileEntityTag(status, *entityTag);
  return kDAVResourceFile;
}

// --- PUT, MKCOL, DELETE, COPY, MOVE ---------------------------------------------------------

int32_t CWebFolder::Put(CWebSession* session, const CStr& path, CHTTPRequest& request,
                        CSZList& allowList) {
  (void)session;
  // The HTTP server keeps a form-data body in a file of its own for splitting, never as
  // the request's bytes: taking those would store an empty file and call it done.
  CStr boundary;
  if (ParseMultipartBoundary(Header(request, kContentTypeHeader), boundary)) return 415;
  CStr mapped;
  if (!MapPath(path, mapped)) return 403;
  if (IsDirectoryPath(mapped.GetTextOrEmpty())) return 403;
  const bool exists = FileExists(mapped.GetTextOrEmpty());
  if (!exists && !ParentIsFolder(mapped)) return 409;
  const int64_t oldSize = exists ? GetFileSize(mapped.GetTextOrEmpty()) : 0;
  const int64_t growth = request.GetBodyLength() - oldSize + (exists ? 0 : kWebFolderEntryBytes);
  if (const int32_t refused = QuotaRefusal(growth)) return refused;

  CWebFolderUsageWalk::CChange change = ChangeBesideCount();
  const bool seen = change.Holds(mapped.GetTextOrEmpty());
  CAtomicFileWriter writer;
  if (!writer.Begin(mapped.GetTextOrEmpty())) return 403;
  // A large body waits in a file of the HTTP server's: it goes over in blocks, never
  // whole through memory.
  const bool copied = request.ReadBodyBlocks([&writer](int32_t count, const char* bytes) {
    return writer.Write(bytes, static_cast<size_t>(count));
  });
  if (!copied || !writer.Commit()) return 403;
  AddUsage(growth, seen);
  for (const char* name : kPutAllowList) allowList.Add(name);
  return exists ? 200 : 201;
}

int32_t CWebFolder::MkCol(CWebSession* session, const CStr& path, CHTTPRequest& request) {
  (void)session;
  (void)request;
  CStr mapped;
  if (!MapPath(path, mapped)) return 403;
  FileStatus status;
  if (FsLinkStat(mapped.GetTextOrEmpty(), &status) == FsError::kNone) return 405;
  if (!ParentIsFolder(mapped)) return 409;
  if (const int32_t refused = QuotaRefusal(kWebFolderEntryBytes)) return refused;
  CWebFolderUsageWalk::CChange change = ChangeBesideCount();
  const bool seen = change.Holds(mapped.GetTextOrEmpty());
  if (!MakeDirectory(mapped.GetTextOrEmpty())) return 403;
  change.Made(mapped.GetTextOrEmpty());
  AddUsage(kWebFolderEntryBytes, seen);
  return 200;
}

void CWebFolder::ReleaseNamedLock(CWebSession* session, CHTTPRequest& request) {
  const char* ifValue = Header(request, kIfHeader);
  if (ifValue == nullptr || *ifValue == 0) return;
  CStr token;
  ExtractDAVLockToken(ifValue, token);
  if (CDAVLockable* lock = FindLockByToken(token.GetTextOrEmpty())) {
    ReleaseLock(lock, SessionUserName(session));
  }
}

int32_t CWebFolder::DeleteFolder(const CStr& mapped) {
  CWebFolderUsageWalk::CChange change = ChangeBesideCount();
  if (removals == nullptr) {
    const bool seen = change.Holds(mapped.GetTextOrEmpty());
    auto taken = std::make_shared<int64_t>(0);
    CWebFolderTreeRemoval removal(mapped.GetTextOrEmpty(), taken);
    while (removal.Next(kAllMembersAtOnce)) {
    }
    AddUsage(-*taken, seen);
    return removal.GetStatus();
  }
  // One rename takes the whole folder out of every client's reach: nothing written,
  // locked, copied or moved inside it afterwards can be lost with it.
  const CWebFolderRemovals::SHidden hidden = removals->Hide(folderPath.GetTextOrEmpty(), {mapped.GetTextOrEmpty()});
  NoteHidden(change, hidden);
  if (!hidden.mounted.empty()) {
    // Nothing was removed: what is mounted there is not the folder's to empty.
    deleteLeft.reason = "Nothing was deleted: a file system is mounted at";
    for (const std::string& point : hidden.mounted) {
      deleteLeft.paths.push_back(RequestPathOf(point));
      deleteLeft.reason += " " + deleteLeft.paths.back();
    }
    return 409;
  }
  if (!hidden.givenBack.empty()) {
    deleteLeft.reason = "Not everything could be deleted: " + hidden.givenBackWhy;
    for (const std::string& left : hidden.givenBack) deleteLeft.paths.push_back(RequestPathOf(left));
    return 207;
  }
  if (hidden.moved == 1) return 200;
  return hidden.firstError == FsError::kNotFound ? 404 : 403;
}

int32_t CWebFolder::ClearEntries(CStr& why) {
  why.Empty();
  if (removals == nullptr) return -9;
  // Every lock below the folder goes with what it locked.
  std::vector<std::string> locked;
  locks.ForEachBelow(GetURI().GetTextOrEmpty(),
                     [&locked](const CDAVLockable& lock) { locked.emplace_back(lock.path.GetTextOrEmpty()); });
  for (const std::string& lockPath : locked) locks.RemoveAtAndBelow(lockPath.c_str());
  CWebFolderUsageWalk::CChange change = ChangeBesideCount();
  const CWebFolderRemovals::SHidden hidden = removals->HideAll(folderPath.GetTextOrEmpty());
  NoteHidden(change, hidden);
  if (hidden.firstError == FsError::kNone) return 0;
  why.AssignCString(hidden.firstFailure.c_str());
  return -9;
}

int32_t CWebFolder::Delete(CWebSession* session, const CStr& path, CHTTPRequest& request) {
  ReleaseNamedLock(session, request);
  CStr mapped;
  if (!MapPath(path, mapped) || IsCollectionRoot(path)) return 403;
  FileStatus status;
  if (FsLinkStat(mapped.GetTextOrEmpty(), &status) != FsError::kNone) return 404;
  if (IsDirectoryMode(status.mode)) return DeleteFolder(mapped);
  const int64_t size = (IsSymlinkMode(status.mode) ? 0 : status.size) + kWebFolderEntryBytes;
  CWebFolderUsageWalk::CChange change = ChangeBesideCount();
  const bool seen = change.Holds(mapped.GetTextOrEmpty());
  if (!DeleteFileSafely(mapped.GetTextOrEmpty(), 0, false)) {
    return FileExists(mapped.GetTextOrEmpty()) ? 403 : 404;
  }
  AddUsage(-size, seen);
  return 200;
}

int32_t CWebFolder::CopyMove(CWebSession* session, const CStr& path, const CStr& destination,
                             CHTTPRequest& request, bool isCopy) {
  CStr source;
  CStr target;
  if (!MapPath(path, source) || !MapPath(destination, target)) return 403;
  FileStatus from;
  if (FsLinkStat(source.GetTextOrEmpty(), &from) != FsError::kNone) return 403;
  if (!ParentIsFolder(target)) return 409;
  FileStatus to;
  const bool replacing = FsLinkStat(target.GetTextOrEmpty(), &to) == FsError::kNone;
  if (replacing && IsDAVOverwriteForbidden(Header(request, kOverwriteHeader))) return 412;
  const FileStatus* replaced = replacing ? &to : nullptr;
  if (const int32_t refused = TransferRefusal(source, from, target, replaced, isCopy)) return refused;
  // A copy adds its bytes, less those of the file it replaces; a move stays in the folder
  // and takes away only what it replaces.
  const int64_t replacedBytes = ReplacedBytes(from, replaced);
  int64_t growth = -replacedBytes;
  if (isCopy) {
    FileStatus copied;
    const bool found = FsStat(source.GetTextOrEmpty(), &copied) == FsError::kNone;
    // A file copied onto itself would be charged twice.
    if (found && replaced != nullptr && IsSameEntry(copied, *replaced)) return 403;
    growth += (found ? copied.size : 0) + kWebFolderEntryBytes;
    if (const int32_t refused = QuotaRefusal(growth)) return refused;
    // The bytes are copied off the main loop; the quota they need is held meanwhile.
    if (copier != nullptr && removals != nullptr) {
      return StartTransfer(session, request, path, destination, source, target, true, growth);
    }
  }
  CWebFolderUsageWalk::CChange change = ChangeBesideCount();
  const bool targetSeen = change.Holds(target.GetTextOrEmpty());
  if (isCopy) {
    if (!CopyFileWithOptions(source.GetTextOrEmpty(), target.GetTextOrEmpty(), nullptr, false, true, true,
                             kPrivateFolderMode)) {
      return 403;
    }
    AddUsage(growth, targetSeen);
    return 200;
  }
  // What the move replaces: a file by its place, an empty folder by itself.
  const bool replacedSeen = replacedBytes > 0 && IsDirectoryMode(to.mode) ? change.HoldsFolder(to) : targetSeen;
  if (IsDirectoryMode(from.mode)) {
    // A folder moves by one rename: across file systems it would be a copy of its whole
    // tree, made while every other client waits.
    const FsError moved = FsRename(source.GetTextOrEmpty(), target.GetTextOrEmpty(), FsRenameMode::kReplace);
    if (moved == FsError::kCrossDevice) {
      deleteLeft.reason = "Not moved: a folder moves only within one file system, and " +
                          RequestPathOf(target.GetTextOrEmpty()) + " lies on another file system than " +
                          RequestPathOf(source.GetTextOrEmpty());
      return 502;
    }
    if (moved != FsError::kNone) return 403;
  } else {
    const FsError moved = FsRename(source.GetTextOrEmpty(), target.GetTextOrEmpty(), FsRenameMode::kReplace);
    if (moved == FsError::kCrossDevice && copier != nullptr && removals != nullptr) {
      // Between file systems a move is a copy: made off the main loop, and answered when
      // it has landed and the source is gone.
      return StartTransfer(session, request, path, destination, source, target, false, 0);
    }
    if (moved == FsError::kCrossDevice ? !MoveFileReplacing(source.GetTextOrEmpty(), target.GetTextOrEmpty())
                                       : moved != FsError::kNone) {
      return 403;
    }
  }
  AddUsage(-replacedBytes, replacedSeen);
  // The entry itself under another spelling moved nowhere.
  if (replaced == nullptr || replacedBytes > 0) NoteMove(change, source.GetTextOrEmpty(), target.GetTextOrEmpty());
  return 200;
}

int32_t CWebFolder::StartTransfer(CWebSession* session, CHTTPRequest& request, const CStr& path,
                                  const CStr& destination, const CStr& source, const CStr& target, bool isCopy,
                                  int64_t reserved) {
  auto transfer = std::make_shared<STransfer>();
  // The source as the request was judged by: only this entry is moved or charged.
  if (SourceStatus(source.GetTextOrEmpty(), isCopy, transfer->sourceAsked) != FsError::kNone) return 403;
  // In the hidden place of the target's file system: no client reaches the copy, no
  // count charges it before it lands, and landing is one rename.
  transfer->file = removals->PlaceCopy(folderPath.GetTextOrEmpty(), target.GetTextOrEmpty());
  if (transfer->file.empty()) return 403;
  transfer->folder = this;
  transfer->source = source.GetTextOrEmpty();
  transfer->target = target.GetTextOrEmpty();
  transfer->sourceURL = path.GetTextOrEmpty();
  transfer->targetURL = destination.GetTextOrEmpty();
  transfer->isCopy = isCopy;
  transfer->overwrite = !IsDAVOverwriteForbidden(Header(request, kOverwriteHeader));
  transfer->reserved = reserved;
  transfer->folderAsked = folderPath.GetTextOrEmpty();
  transfer->user = SessionUserName(session);
  CDAVIfHeader ifHeader;
  if (ifHeader.Parse(Header(request, kIfHeader))) transfer->tokens = ifHeader.GetStateTokens();
  // Each user's copies wait in a queue of their own (the clients without a user in one).
  transfer->copy = copier->Copy(transfer->source, transfer->file, transfer->user);
  if (transfer->copy == nullptr) {
    removals->EndCopy(transfer->file);
    return 503;
  }
  transfers.push_back(transfer);
  laterAnswer = std::make_unique<CWebFolderTransferAnswer>(std::move(transfer));
  return kDAVAnswerLater;
}

int64_t CWebFolder::ReservedBytes() const {
  int64_t total = 0;
  for (const std::shared_ptr<STransfer>& transfer : transfers) total += transfer->reserved;
  return total;
}

bool CWebFolder::IsReadyToLand(const STransfer& transfer) {
  return transfer.copy->IsDone() && GetFirstCount() == nullptr;
}

void CWebFolder::LandAbandoned() {
  std::vector<std::shared_ptr<STransfer>> ended;
  for (const std::shared_ptr<STransfer>& transfer : transfers) {
    if (transfer->abandoned && transfer->copy->IsDone()) ended.push_back(transfer);
  }
  // A folder's first count is waited for: until then its usage is nothing to judge by.
  if (ended.empty() || GetFirstCount() != nullptr) return;
  for (const std::shared_ptr<STransfer>& transfer : ended) LandTransfer(*transfer);
}

int32_t CWebFolder::LandTransfer(STransfer& transfer) {
  std::erase_if(transfers, [&transfer](const std::shared_ptr<STransfer>& held) { return held.get() == &transfer; });
  // Judged again as a new request would be: clients went on while the copy was made.
  int32_t status = LandingRefusal(transfer);
  if (status == 0) status = transfer.copy->Succeeded() ? LandCopied(transfer) : CopyFailure(transfer);
  // The copy's file, unless it landed; what a failed copy wrote goes with it.
  removals->EndCopy(transfer.file);
  if (status == 200 && !transfer.isCopy) locks.RemoveAtAndBelow(transfer.sourceURL.c_str());
  return status;
}

int32_t CWebFolder::LandCopied(STransfer& transfer) {
  const CStr target(transfer.target.c_str());
  // The target as it is now: the copy took a while, and clients went on meanwhile.
  FileStatus to;
  const bool replacing = FsLinkStat(target.GetTextOrEmpty(), &to) == FsError::kNone;
  if (replacing && !transfer.overwrite) return 412;
  if (replacing && IsDirectoryMode(to.mode)) return 403;
  if (!ParentIsFolder(target)) return 409;
  FileStatus copied;
  if (FsLinkStat(transfer.file.c_str(), &copied) != FsError::kNone) return 403;
  const int64_t replacedBytes = replacing ? (IsRegularMode(to.mode) ? to.size : 0) + kWebFolderEntryBytes : 0;
  // A copy adds what it brings less what it replaces now: a target renamed away or
  // shrunk meanwhile leaves the copy more to add than when it was asked.
  if (transfer.isCopy) {
    if (const int32_t refused = QuotaRefusal(copied.size + kWebFolderEntryBytes - replacedBytes)) return refused;
  }
  CWebFolderUsageWalk::CChange change = ChangeBesideCount();
  const bool targetSeen = change.Holds(transfer.target);
  // A move keeps the file it replaces beside the copy until its source is gone: a move
  // that cannot finish leaves everything as it was.
  std::string aside;
  if (!transfer.isCopy && replacing) {
    aside = transfer.file + ".replaced";
    if (FsRename(transfer.target.c_str(), aside.c_str(), FsRenameMode::kNoReplace) != FsError::kNone) return 403;
  }
  if (FsRename(transfer.file.c_str(), transfer.target.c_str(), FsRenameMode::kReplace) != FsError::kNone) {
    if (!aside.empty()) FsRename(aside.c_str(), transfer.target.c_str(), FsRenameMode::kNoReplace);
    return 403;
  }
  if (!transfer.isCopy) {
    // The source out of every client's reach in one rename, and removed by the remover
    // (a file of any size): it comes off the usage as it goes.
    const CWebFolderRemovals::SHidden gone = removals->Hide(folderPath.GetTextOrEmpty(), {transfer.source}, false);
    NoteHidden(change, gone);
    if (gone.moved != 1) {
      // The source stays: the move did not happen, and its copy goes again.
      if (aside.empty()) {
        FsRemoveFile(transfer.target.c_str());
      } else {
        FsRename(aside.c_str(), transfer.target.c_str(), FsRenameMode::kReplace);
      }
      return gone.firstError == FsError::kNotFound ? 409 : 403;
    }
    if (!aside.empty()) FsRemoveFile(aside.c_str());
  }
  AddUsage(copied.size + kWebFolderEntryBytes - replacedBytes, targetSeen);
  return 200;
}

int32_t CWebFolder::LandingRefusal(const STransfer& transfer) {
  // Published from another place meanwhile: the old place is no longer the folder's.
  if (transfer.folderAsked != folderPath.GetTextOrEmpty()) return 503;
  FileStatus source;
  if (SourceStatus(transfer.source.c_str(), transfer.isCopy, source) != FsError::kNone ||
      !IsSameVersion(source, transfer.sourceAsked)) {
    return 409;
  }
  const auto isLockedAgainst = [this, &transfer](const std::string& url, bool throughLastLink) {
    const CStr path(url.c_str());
    const SDAVLockHome home =
        lockHomes != nullptr ? lockHomes->LockHomeOf(this, path, throughLastLink) : SDAVLockHome{this, path};
    return home.collection != nullptr &&
           home.collection->CheckLocksSubmitted(transfer.user.c_str(), transfer.tokens, home.path, true) != 0;
  };
  // A copy writes through a link at the target; a move replaces the link, and takes its
  // source away.
  if (isLockedAgainst(transfer.targetURL, transfer.isCopy)) return 423;
  if (!transfer.isCopy && isLockedAgainst(transfer.sourceURL, false)) return 423;
  return 0;
}

int32_t CWebFolder::CopyFailure(const STransfer& transfer) {
  const std::string place = transfer.file.substr(0, transfer.file.rfind('/'));
  uint64_t total = 0;
  uint64_t available = 0;
  uint64_t free = 0;
  if (!FsGetDiskSpace(place.c_str(), &total, &available, &free) ||
      available >= static_cast<uint64_t>(transfer.sourceAsked.size)) {
    return 403;
  }
  if (log != nullptr) {
    log->Printf(kLogKindError, kLogLevelGeneral, "Could not %s %s to %s: the disk has no room for it (%llu bytes left, %lld needed)",
                transfer.isCopy ? "copy" : "move", transfer.sourceURL.c_str(), transfer.targetURL.c_str(),
                static_cast<unsigned long long>(available), static_cast<long long>(transfer.sourceAsked.size));
  }
  return kDAVInsufficientStorage;
}

int32_t CWebFolder::EnsureResource(const CStr& path) {
  CStr mapped;
  if (!MapPath(path, mapped)) return 403;
  FileStatus status;
  if (FsLinkStat(mapped.GetTextOrEmpty(), &status) == FsError::kNone) return 200;
  // Made as PUT makes a file: whole or not at all, and only in a folder that exists.
  if (!ParentIsFolder(mapped)) return 409;
  if (const int32_t refused = QuotaRefusal(kWebFolderEntryBytes)) return refused;
  CWebFolderUsageWalk::CChange change = ChangeBesideCount();
  const bool seen = change.Holds(mapped.GetTextOrEmpty());
  CAtomicFileWriter writer;
  if (!writer.Begin(mapped.GetTextOrEmpty()) || !writer.Commit()) return 403;
  AddUsage(kWebFolderEntryBytes, seen);
  return 201;
}

// --- PROPPATCH ------------------------------------------------------------------------------

int32_t CWebFolder::PropPatch(CWebSession* session, CHTTPRequest& request, const CStr& path,
                              CXMLNode* propertyUpdate, CDAVResponse& response) {
  (void)session;
  (void)request;
  CStr mapped;
  if (!MapPath(path, mapped)) return 403;
  if (!FileExists(mapped.GetTextOrEmpty()) && !IsDirectoryPath(mapped.GetTextOrEmpty())) {
    return 404;
  }
  const CXMLNode* set = FindDAVChild(propertyUpdate, "set");
  for (const CXMLNode* prop = set != nullptr ? set->GetFirstChild() : nullptr; prop != nullptr;
       prop = prop->NextSibling()) {
    if (std::strcmp(DAVLocalName(prop->GetName()), "prop") != 0) continue;
    for (const CXMLNode* property = prop->GetFirstChild(); property != nullptr;
         property = property->NextSibling()) {
      const char* name = DAVLocalName(property->GetName());
      CDAVPropStat* propStat = response.AddPropStat(200);
      propStat->AddTextProperty(name, nullptr);
      if (std::strcmp(name, "getlastmodified") == 0) {
        CStr text(*property);
        text.Trim();
        if (SetFileTimes(mapped.GetTextOrEmpty(), ParseDateTime(text.GetTextOrEmpty())) != 0) {
          propStat->SetStatus(403);
        }
      }
    }
  }
  const CXMLNode* remove = FindDAVChild(propertyUpdate, "remove");
  for (const CXMLNode* prop = remove != nullptr ? remove->GetFirstChild() : nullptr;
       prop != nullptr; prop = prop->NextSibling()) {
    if (std::strcmp(DAVLocalName(prop->GetName()), "prop") != 0) continue;
    for (const CXMLNode* property = prop->GetFirstChild(); property != nullptr;
         property = property->NextSibling()) {
      CDAVPropStat* propStat = response.AddPropStat(403);
      propStat->AddTextProperty(DAVLocalName(property->GetName()), nullptr);
    }
  }
  return 200;
}
