// CWebFolder: a WebDAV collection over a folder on disk, the only concrete collection
// (dav_collection.h), and the definition that publishes it. web_folder.cpp holds what
// touches the files: mapping a URL to a path, listing for PROPFIND, PUT within the quota,
// MKCOL, DELETE, COPY and MOVE, PROPPATCH and the usage count; web_folder_definition.cpp
// the definition: its fields, its file and the access list kept beside that file.
//
// Interface:
//   SetPath(folder) the published folder (a trailing "/" ensured; the definition marked
//       modified; another folder than before makes the usage unknown again);
//   GetFolderPath;
//   the definition: SetLocation(definitionDirectory, folder, uri, name) (a new uid and
//       definition file "<directory>/<uid>.dat", made unique); the setters SetName,
//       SetOwner, SetURI, SetSubmit(flag, aliases), SetNotify(flag, addresses), each
//       marking the definition modified; OpenACL; ReadDefinition(element) -> 0, -4
//       without element; WriteDefinition(out) (the element, and the access list saved
//       when open); GetAccessList() is the definition's list once the folder has a
//       definition file (else the collection's own list).
//   MapPath(url, out) -> 1 with the file path of a decoded request URL, 0 when the URL
//       leads anywhere but into the folder (the caller answers 403);
//   GetUsedKB, GetUsedBytes (counted on first need), RecountUsage (usage, count, modutc,
//       createutc, counted at once); SetUsageCounter(counter) (borrowed, outliving the
//       folder): counts are made by it, off the main loop, and RefreshUsage asks it for
//       one (without a counter RefreshUsage counts at once); GetFirstCount() -> the count
//       still under way for a folder never counted, else null; TakeUsageOf(previous):
//       the usage, the count under way and the remover's share of the folder this one
//       replaces (a reload of the same folder).
//       With a counter, requests go on with the last known count while a count runs
//       (none yet, or usedKB set to -1 from outside after the folder was emptied: nothing
//       is counted but what they add); every change a request makes meanwhile is judged
//       against the count's walk (web_folder_usage_walk.h), and when the count is done
//       its figure replaces the usage, with the changes its walk did not see added, each
//       once, and what the remover took away since its walk taken off;
//   SetCopier(copier) the handler's copier (web_folder_copier.h), borrowed, outliving the
//       folder: COPYs and file moves between file systems are copied by it (below);
//   SetHandler(handler, log): where the locks of a path are kept (LockHomeOf) when a
//       copy lands, and the log of a copy the disk had no room for;
//   SetRemovals(removals) the handler's remover (web_folder_removals.h): from then on a
//       folder's DELETE and ClearEntries hand what they take away to it; without one a
//       folder's DELETE removes it whole at once (a collection used on its own);
//   ClearEntries(why) -> 0, -9 when an entry could not be taken away (why: the first
//       entry that stayed, and the reason): every other entry of the published folder
//       out of reach at once, and the locks below it gone;
//   the collection's operations: List, Put, MkCol, Delete, CopyMove, PropPatch,
//       EnsureResource (an empty file for a new lock);
//   GetResourceState (a file, with its entity tag, a folder, or nothing) and
//   ListMembers (the folder's members for a listing written piece by piece,
//   web_folder_listing.h).
//
// Answers: List 200, 404 for a path that does not exist (the responses are those of
// web_folder_listing.h: files with their entity tag and content type, a member's own lock
// or else the listed folder's when it covers its members); Put 201 (new) or 200, 507 when
// the quota would be reached, 409 when the folder it would be made in is missing, 403
// when writing fails, 415 for a multipart/form-data body (which the HTTP server keeps
// apart for splitting); MkCol 200, 405 for an existing path, 409 when its parent is
// missing (no parents are made), 507 beyond the quota, 403 when it cannot be created;
// Delete 200 (a folder as soon as it is out of reach), 404 for a missing path, 409 for a
// folder that is a mount point or holds one (nothing is removed: a mounted file system
// is not the folder's to empty, and its mount point cannot go; deleteLeft names them),
// 207 for a folder whose removal ended at once but could not finish (what is left back
// in its place, deleteLeft naming it), 403 on other failures; CopyMove 200, 502 (its reason in
// deleteLeft) for a folder MOVE between two file systems (one mounted in the other: a tree is never
// copied while the main loop waits), 412 for an existing
// target with "Overwrite: F", 409 when the target's folder is missing, 507 for a copy the
// quota has no room for, 403 on failure (COPY takes single files; MOVE renames files and
// folders). The kinds of source and target decide first, before anything is counted or
// moved: a COPY of anything but a file, and a file onto a folder, a folder onto a file
// or onto a folder that is not empty, answer 403 at once, whatever the target holds
// (one entry read tells an empty folder); EnsureResource 200 for an existing path, 201
// when it made the empty file, 507 beyond the quota, 409 when its folder is missing, 403
// when it could not. With a copier (SetCopier; the handler's, web_folder_copier.h), the
// bytes of a COPY and of a file MOVE between two file systems are copied off the main
// loop into the hidden place of the target's file system and the operation answers
// kDAVAnswerLater (laterAnswer, dav_later_answer.h): once the copy has ended (and the
// folder's first count is known) it lands on the main loop, judged again as a new
// request would be, by what clients did meanwhile: 503 when the folder is published
// from another place now, 409 when the source is gone or no longer the entry that was
// asked for (its device, inode, size and time), 423 when a lock the request did not
// name now protects the target or a MOVE's source, the target as it is then (412, 403
// onto a folder, 409 without its folder), a COPY's quota by what it adds then (507), and
// the answer is 200; a copy the disk had no room for answers 507 and is logged. Every
// refusal takes the copy away: nothing lands but what was judged. A MOVE whose source
// cannot then be removed takes its copy away again (a file it replaced back in place)
// and answers 403 (409 when the source went meanwhile): a move that did not happen is
// never a success, nor charged twice. Each user's copies wait in a queue of their own
// (web_folder_copier.h); one past kMostWaitingCopiesPerOwner answers 503 at once.
// PropPatch 200 with a propstat per property (a "getlastmodified" sets the file's times,
// every other property is accepted and not kept, removals are refused with 403), 404 for
// a path that does not exist.
//
// Quota: set in KB, counted in bytes: every file's bytes, and one 4,096-byte block for
// every file and folder below the published folder, so that folders and empty files are
// never free. A write that adds to the usage (PUT, MKCOL, COPY, a LOCK that makes its
// file) is refused, before anything is written, when its growth (its size and block less
// what it replaces) plus the counted usage would reach the quota (0: no limit); writes
// that add nothing always pass. A copy under way holds its growth against the quota
// until it lands, and is judged again then by what it adds then, and charged. PUT,
// MKCOL, COPY, MOVE and DELETE adjust the count by exactly what they add or take away (a
// MOVE stays in the folder: it takes away only what it replaces); usedKB follows the
// count. What a folder's DELETE or ClearEntries takes
// out of reach stays counted while it is on the disk (the hidden place's own folders
// cost nothing, so a DELETE never adds to the usage), and comes off the count as the
// remover takes it away (a small folder before the DELETE is answered), whichever
// folder object counts it then (a reload makes new ones): the count's walk and the
// remover's released bytes are read together (CountStill, on whichever thread counts),
// so that once a removal ends the count is the disk's, whatever the timing.
//
// Removals: a folder that DELETE or ClearEntries takes away is moved at once into the
// hidden place kWebFolderRemovalsName on its own file system (one rename), so that no
// client can write, lock, copy or move anything inside it from then on, and is removed
// there by the remover; a DELETE is answered as soon as the move is done, whatever the
// folder's size. No request maps, lists or makes a path with a part of that name, in
// any letter case, nor with a part that is the hidden place under another name (a file
// system that ignores case by rules of its own, a link): each part's entry is compared
// with the hidden place beside it.
//
// Durability: PUT writes the body to a temporary file beside the target and renames it
// into place (CAtomicFileWriter), so a failed or killed PUT leaves the old file whole.
//
// Definition file: one element "webfolder" with the attributes uid, login, enable,
// browse, uri, name, owner, modutc, createutc, count, size, quota, quotapc, submit,
// notify and plainuri (1: the uri is in its one spelling, so that a load never decodes
// it again) (values XML-escaped, numbers in decimal) and the children "path", "alias" and
// "notifyto" (the last two only when there is something in them). The quota attribute
// is bytes (quota in KB times 1024); count, size and quotapc are written for readers and
// recomputed, never read. The access list is "<definition file>.acl" (data_acl.h): it
// lies beside the definition, out of reach of WebDAV clients, and only administrators
// write it.
//
// Security: URLs are mapped only as a plain relative rest below the collection's URI (no
// "." or ".." part, no empty part, no "\") that also resolves, links followed, inside
// the folder; a listing leaves out links that point out of it. File names compare with
// case, the collection URI without.
//
// RFCs: 4918 sections 9.1 to 9.9.
#ifndef MAILSERVER_WEBAPPS_WEBFOLDERS_WEB_FOLDER_H
#define MAILSERVER_WEBAPPS_WEBFOLDERS_WEB_FOLDER_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mailserver/webapps/webdav/dav_collection.h"
#include "mailserver/webapps/webfolders/web_folder_copier.h"
#include "mailserver/webapps/webfolders/web_folder_removals.h"
#include "mailserver/webapps/webfolders/web_folder_usage_counter.h"
#include "shared/base/strings/str.h"
#include "shared/base/time/time_value.h"
#include "shared/platform/file_system.h"

class CLogFile;
class CPatternList;
class CSZList;
class CWebDAVServer;
class CXMLNode;

inline constexpr char kWebFolderElement[] = "webfolder";
inline constexpr char kWebFolderDefinitionExtension[] = ".dat";
inline constexpr char kWebFolderACLExtension[] = ".acl";
// What every file and folder costs against the quota besides its bytes: one block, what
// a folder takes on disk, so that folders and empty files are never free.
inline constexpr int64_t kWebFolderEntryBytes = 4096;

class CWebFolder : public CDAVCollection {
 public:
  CWebFolder();
  ~CWebFolder() override;

  void SetPath(const char* folder);
  const CStr& GetFolderPath() const { return folderPath; }
  int32_t MapPath(const CStr& url, CStr& out) const;
  void RecountUsage();
  void SetUsageCounter(CWebFolderUsageCounter* usageCounter) { counter = usageCounter; }
  void RefreshUsage();
  std::shared_ptr<const CWebFolderRecount> GetFirstCount();
  void TakeUsageOf(CWebFolder& previous);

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
  int32_t EnsureResource(const CStr& path) override;
  void SetRemovals(CWebFolderRemovals* remover) { removals = remover; }
  void SetCopier(CWebFolderCopier* fileCopier) { copier = fileCopier; }
  // The handler that says where a path's locks are kept (web_folder_dav_server.h) and its
  // log; borrowed, outliving the folder. Without one the folder keeps its own locks.
  void SetHandler(CWebDAVServer* handler, CLogFile* handlerLog) {
    lockHomes = handler;
    log = handlerLog;
  }
  int32_t ClearEntries(CStr& why);
  CDataACL* GetAccessList() override;
  // The usage in bytes (counted on first need).
  int64_t GetUsedBytes();
  int32_t GetResourceState(const CStr& path, CStr* entityTag) override;
  std::unique_ptr<CDAVMemberListing> ListMembers(CHTTPRequest& request, const CStr& path,
                                                 const char* baseURL,
                                                 const CXMLNode* properties) override;

  // --- The definition (web_folder_definition.cpp) ----------------------------------------
  void SetLocation(const char* definitionDirectory, const char* folder, const char* uri,
                   const char* displayName);
  void SetName(const char* displayName);
  void SetOwner(const char* ownerName);
  void SetURI(const char* uri);
  void SetSubmit(int32_t flag, const char* aliasText);
  void SetNotify(int32_t flag, const char* addressText);
  void OpenACL();
  int32_t ReadDefinition(CXMLNode* element);
  int32_t WriteDefinition(CStr& out);
  // The aliases and the notification addresses joined by ",".
  void GetAliases(CStr& out) const;
  void GetNotifyTo(CStr& out) const;

  CStr definitionFile;
  CStr uid;
  int32_t submit = 0;
  std::unique_ptr<CPatternList> aliases;
  int32_t notify = 0;
  std::unique_ptr<CSZList> notifyTo;
  std::unique_ptr<CDataACL> definitionACL;
  // Refreshed together with usedKB: entries of the tree, the newest modification time in
  // it and the folder's creation time (-1 until counted).
  int32_t count = -1;
  TimeValue modutc = -1;
  TimeValue createutc = -1;
  int32_t modified = 0;
  // The definition as read holds its address in the one spelling (web_folder_address.h),
  // marked so; written definitions always are.
  bool uriPlain = false;

 private:
  // A change of the usage; seen: the count under way held the changed entry as it was
  // (CWebFolderUsageWalk::CChange::Holds, asked before the change).
  void AddUsage(int64_t bytes, bool seen);
  // Holds the count under way (if any) while one change is made, and judges it.
  CWebFolderUsageWalk::CChange ChangeBesideCount();
  // An entry moved from one path to another inside the folder (a folder followed by the
  // count, a file's bytes counted at its new place).
  void NoteMove(CWebFolderUsageWalk::CChange& change, const std::string& from, const std::string& to);
  // The usage changes a hiding of entries made (the hidden place's folders, the moves).
  void NoteHidden(CWebFolderUsageWalk::CChange& change, const CWebFolderRemovals::SHidden& hidden);
  // The request path of a path on the disk inside the folder (real or as mapped).
  std::string RequestPathOf(const std::string& disk);
  void SetUsedBytes(int64_t bytes);
  // A count asked of the counter, in place of any asked before.
  void AskRecount();
  // Takes a count that is done and the remover's bytes into the usage.
  void SettleUsage();
  void TakeCount(const SWebFolderUsage& usage, int64_t changedSince);
  // The bytes the remover took away since the count last heard of them come off it.
  void SettleReleased();
  // A folder (a mapped path) out of every client's reach, and removed.
  int32_t DeleteFolder(const CStr& mapped);
  // 507 when a write that adds growth bytes would bring the usage to the quota, else 0.
  int32_t QuotaRefusal(int64_t growth);
  // The lock named in a DELETE's "If:" header goes with the resource: released for its
  // holder (or for anyone when nobody holds it).
  void ReleaseNamedLock(CWebSession* session, CHTTPRequest& request);

  // A COPY, or a file MOVE between two file systems, whose bytes the copier writes into
  // a file of the hidden place (web_folder_transfer.cpp): what its landing needs. folder:
  // the folder that lands it (a reload hands it on, TakeUsageOf), null once none will.
  struct STransfer {
    CWebFolder* folder = nullptr;
    std::shared_ptr<CWebFolderCopy> copy;
    std::string source;
    std::string target;
    std::string file;
    std::string sourceURL;  // a MOVE's locks there go with it
    std::string targetURL;
    bool isCopy = true;
    bool overwrite = true;
    int64_t reserved = 0;  // the quota held for a copy until it lands
    bool abandoned = false;  // its answer went unsent: the folder lands it
    // What the request was judged by, judged again as it lands: the folder it was asked
    // in, the source as it stood (followed through a link for a COPY), and the user and
    // the lock tokens it named.
    std::string folderAsked;
    FileStatus sourceAsked;
    std::string user;
    std::vector<std::string> tokens;
  };
  friend class CWebFolderTransferAnswer;
  // The transfer handed to the copier, its answer on laterAnswer: kDAVAnswerLater; 403
  // when no file could be made for it, 503 when its user has too many copies waiting.
  int32_t StartTransfer(CWebSession* session, CHTTPRequest& request, const CStr& path, const CStr& destination,
                        const CStr& source, const CStr& target, bool isCopy, int64_t reserved);
  // Whether a transfer may land now: its copy has ended and the folder's usage is known
  // (a folder's first count is waited for, so that the landing is judged by it).
  bool IsReadyToLand(const STransfer& transfer);
  // On the main loop once the copy has ended: the request judged again as a new one
  // would be (LandingRefusal, then the target and the quota as they are now), the copy
  // put in its place (a MOVE's source removed, or the copy taken away again when it
  // cannot be), the usage charged; the answer's status.
  int32_t LandTransfer(STransfer& transfer);
  int32_t LandCopied(STransfer& transfer);
  // 503 when the folder was published from another place meanwhile, 409 when the source
  // is no longer the entry the request was judged by, 423 when a lock the request did not
  // name now protects its target (or a MOVE's source); else 0.
  int32_t LandingRefusal(const STransfer& transfer);
  // The status of a copy that failed: 507 (logged) when the disk has no room for it.
  int32_t CopyFailure(const STransfer& transfer);
  // The quota held for copies under way.
  int64_t ReservedBytes() const;
  // Lands the copies whose answers went unsent, once they have ended.
  void LandAbandoned();

  // The folder with a trailing "/".
  CStr folderPath;
  // The exact usage behind usedKB; -1 until counted.
  int64_t usedBytes = -1;
  CWebFolderUsageCounter* counter = nullptr;  // borrowed; null: counts made at once
  // The count asked of the counter and not yet taken (null: none), and what writes
  // changed the usage by since its walk began.
  std::shared_ptr<CWebFolderRecount> recount;
  int64_t changedSinceWalk = 0;
  // The handler's (null: none); it outlives the folder.
  CWebFolderRemovals* removals = nullptr;
  // The handler's (null: copies are made at once); it outlives the folder.
  CWebFolderCopier* copier = nullptr;
  std::vector<std::shared_ptr<STransfer>> transfers;
  CWebDAVServer* lockHomes = nullptr;  // borrowed; null: the folder's own locks
  CLogFile* log = nullptr;  // borrowed
  // The remover's released bytes (GetReleased) the count has taken off.
  int64_t releasedSeen = 0;
};

#endif  // MAILSERVER_WEBAPPS_WEBFOLDERS_WEB_FOLDER_H
