// CDAVCollection: one shared folder tree that WebDAV clients see under one URI; the
// request layer (webdav_server.h) forwards every method to it. The work on files is done
// by the concrete kind (CWebFolder, web_folder.h); this class holds what the protocol
// side needs: the flags, the quota, the locks and LOCK / UNLOCK.
//
// Interface:
//   fields (a collection's lockable part gives it owner, URI (path), display name and
//       its access list (holders)): locks, readOnly, enable, login, browse, quota (KB, 0
//       = no limit), usedKB (-1 = not counted);
//   the method operations, each answering an HTTP status: GetUsedKB, List (pure), Report
//       (501), PropPatch, Put, MkCol, Delete, CopyMove (pure), Lock (LOCK and UNLOCK),
//       EnsureResource (200 here: no files);
//   GetAccessList() the list the request layer enforces (the holders list here; a
//       concrete kind may keep it elsewhere); SetURI (normalised);
//   the lock list (a CDAVLockTable, dav_lock_table.h): FindLockByPath, FindLockByToken
//       (a lock past its timeout is dropped, not answered), FindCoveringLock (the
//       path's own lock or an ancestor's of infinite depth), AddLock (null when the
//       path has a lock already), RemoveLock, ReleaseLock (a user's hold on a lock);
//   CheckLocksSubmitted(userName, tokens, path, withMembers) -> 0, or 423 when a lock
//       that protects the change of the path (dav_lock_table.h) is not submitted: its
//       token is not among the tokens the request names, or the lock has holders and the
//       user is none of them;
//   GetResourceState(path, entityTag) -> what is at the path (kDAVResourceMissing,
//       kDAVResourceFile, kDAVResourceFolder; kDAVResourceUnknown here) and a file's
//       entity tag;
//   ListMembers(request, path, baseURL, properties) -> the entries of the folder at the
//       path, to be listed piece by piece after the answer's head went out (null here,
//       and for anything that is no folder: List answers those);
//   IsCollectionRoot(path) the path names the collection itself;
//   deleteLeft: what a DELETE that could not do all it was asked leaves, for its answer
//       (the request layer takes and empties it): the paths (in this collection) that
//       stay and why; nothing when the DELETE did all or nothing for a plain reason; a
//       COPY or MOVE refused for a reason the client should hear sets the reason alone;
//   laterAnswer: the answer of a COPY or MOVE whose work goes on after the operation
//       returned kDAVAnswerLater (dav_later_answer.h; the request layer takes it);
//   SessionUserName(session) the session's user name, "" without a user.
//
// Paths handed to the operations are the request paths already decoded once (the
// request layer's edge); the destination of COPY and MOVE likewise, and inside this
// collection.
//
// LOCK takes or refreshes an exclusive write lock: a lock named by the token of an "If:"
// header is refreshed by a user who holds it with the needed right and by anonymous
// clients, refused with 423 for anyone else. Without such a token the LOCK asks for a new
// lock, which a path already covered by a lock (its own, or an ancestor's of infinite
// depth), or for a lock of infinite depth a path with locks below it, refuses with 423,
// whoever asks. A new lock has the request's depth ("Depth: 0", else infinite) and
// records the user as its holder. A collection keeps at most kDAVMaxLocksPerCollection
// locks and a user (the anonymous clients together count as one) at most
// kDAVMaxLocksPerUser in it; past either, a new lock answers 503. UNLOCK (with
// "Lock-Token:") drops the user's hold, and the lock once nobody holds it; a lock that no
// user holds goes for whoever names its token; 400 without the header, 403 for an
// unknown token, 401 for a client that does not hold it.
//
// A LOCK whose owner text is longer than kDAVMaxLockOwnerBytes answers 400, a new lock
// and a refresh alike: the text would be kept for the lock's life.
//
// A new lock on a path that names no resource makes the resource, empty
// (EnsureResource), and answers 201 (RFC 4918 section 7.3): a client that reports the
// name locked finds it there. The file is made only once the lock is granted, and a lock
// whose file cannot be made is dropped again: a refused LOCK leaves nothing behind.
//
// RFCs: 4918 sections 6 (locking), 9.10 (LOCK), 9.11 (UNLOCK), 10.4, 10.5, 10.7.
//
// Concurrency: the main loop's thread only; no locks of its own.
#ifndef MAILSERVER_WEBAPPS_WEBDAV_DAV_COLLECTION_H
#define MAILSERVER_WEBAPPS_WEBDAV_DAV_COLLECTION_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mailserver/webapps/webdav/dav_later_answer.h"
#include "mailserver/webapps/webdav/dav_lock_table.h"
#include "mailserver/webapps/webdav/dav_lockable.h"
#include "mailserver/webapps/webdav/dav_prop_stat.h"
#include "shared/base/strings/str.h"

class CDAVMemberListing;
class CDataACL;
class CHTTPRequest;
class CSZList;
class CWebSession;
class CXMLNode;

// The rights a LOCK for writing gives its holder, and those of a read lock.
inline constexpr char kDAVWriteLockRights[] = "wiptelrs";
inline constexpr char kDAVReadLockRights[] = "lrs";
// The default quota of a collection, in KB.
inline constexpr int32_t kDAVDefaultQuotaKB = 1024;
// The answer to a write the quota has no room for (RFC 4918 11.5).
inline constexpr int32_t kDAVInsufficientStorage = 507;
// Locks a collection keeps at most, and a user may hold at most in one collection.
inline constexpr size_t kDAVMaxLocksPerCollection = 1000;
inline constexpr int32_t kDAVMaxLocksPerUser = 200;
// What GetResourceState finds at a path.
inline constexpr int32_t kDAVResourceUnknown = -1;
inline constexpr int32_t kDAVResourceMissing = 0;
inline constexpr int32_t kDAVResourceFile = 1;
inline constexpr int32_t kDAVResourceFolder = 2;

const char* SessionUserName(const CWebSession* session);

class CDAVCollection : public CDAVLockable {
 public:
  CDAVCollection() = default;
  ~CDAVCollection() override;

  virtual int32_t GetUsedKB() { return usedKB; }
  virtual int32_t List(CWebSession* session, CHTTPRequest& request, const CStr& path,
                       const char* baseURL, int32_t depth, CXMLNode* properties,
                       CDAVResponseList& responses) = 0;
  virtual int32_t Report(CWebSession* session, CHTTPRequest& request, const CStr& path,
                         const char* baseURL, int32_t depth, CXMLNode* reportElement,
                         CDAVResponseList& responses);
  virtual int32_t PropPatch(CWebSession* session, CHTTPRequest& request, const CStr& path,
                            CXMLNode* propertyUpdate, CDAVResponse& response) = 0;
  virtual int32_t Put(CWebSession* session, const CStr& path, CHTTPRequest& request,
                      CSZList& allowList) = 0;
  virtual int32_t MkCol(CWebSession* session, const CStr& path, CHTTPRequest& request) = 0;
  virtual int32_t Delete(CWebSession* session, const CStr& path, CHTTPRequest& request) = 0;
  virtual int32_t CopyMove(CWebSession* session, const CStr& path, const CStr& destination,
                           CHTTPRequest& request, bool isCopy) = 0;
  virtual int32_t Lock(CWebSession* session, const CStr& path, CHTTPRequest& request,
                       CXMLNode* lockInfo, bool isLock, CDAVLockable** lock);
  // Makes the resource of a path that names none, for a new lock: 200 when it exists (or
  // the collection keeps no files), 201 when an empty one was made, else the refusal.
  virtual int32_t EnsureResource(const CStr& path);
  virtual int32_t GetResourceState(const CStr& path, CStr* entityTag);
  virtual std::unique_ptr<CDAVMemberListing> ListMembers(CHTTPRequest& request, const CStr& path,
                                                         const char* baseURL,
                                                         const CXMLNode* properties);

  virtual CDataACL* GetAccessList() { return holders.get(); }
  // The URI with a leading "/" and without a trailing one.
  void SetURI(const char* uri);
  const CStr& GetURI() const { return path; }
  bool IsCollectionRoot(const CStr& requestPath) const;

  CDAVLockable* FindLockByPath(const char* lockPath);
  CDAVLockable* FindLockByToken(const char* lockToken);
  CDAVLockable* FindCoveringLock(const char* resourcePath);
  CDAVLockable* AddLock(const char* lockPath);
  std::unique_ptr<CDAVLockable> RemoveLock(CDAVLockable* lock);
  // The user lets go of the lock: the lock goes when it has no holders left, or had none.
  // False (nothing changed) when the lock has holders and the user is not one of them.
  bool ReleaseLock(CDAVLockable* lock, const char* userName);
  int32_t CheckLocksSubmitted(const char* userName, const std::vector<std::string>& tokens,
                              const CStr& resourcePath, bool withMembers);

  // Invariant: every lock here has a normalised path and is locked.
  CDAVLockTable locks;
  int32_t readOnly = 0;
  int32_t enable = 1;
  int32_t login = 1;
  int32_t browse = 1;
  int32_t quota = kDAVDefaultQuotaKB;
  int32_t usedKB = -1;
  struct SDAVLeft {
    std::vector<std::string> paths;
    std::string reason;
  } deleteLeft;
  // The answer of a COPY or MOVE that answered kDAVAnswerLater (the request layer takes
  // it).
  std::unique_ptr<CDAVLaterAnswer> laterAnswer;

 private:
  int32_t TakeLock(CWebSession* session, const CStr& lockPath, CHTTPRequest& request,
                   CXMLNode* lockInfo, CDAVLockable** lock);
  int32_t GiveUpLock(CWebSession* session, CHTTPRequest& request);
  // 0 when a new lock of the depth may be taken on the path, else 423 (taken) or 503 (a
  // limit reached).
  int32_t AdmitNewLock(const CStr& lockPath, int32_t depth, const char* userName);
};

#endif  // MAILSERVER_WEBAPPS_WEBDAV_DAV_COLLECTION_H
