// The conditions a WebDAV request must meet before its method runs, and what a change
// leaves of the locks (see webdav_server.h): If-Match and If-None-Match on the resource's
// entity tag, the "If:" header's lists, and the locks that protect what the request
// would change.
#include <cstring>
#include <string>
#include <vector>

#include "mailserver/webapps/webdav/dav_if_header.h"
#include "mailserver/webapps/webdav/dav_request_values.h"
#include "mailserver/webapps/webdav/webdav_server.h"
#include "shared/base/strings/ascii_case.h"
#include "shared/base/time/cached_clock.h"
#include "shared/web/http/http_entity_tag.h"
#include "shared/web/http/http_request.h"
#include "shared/web/http/http_status_text.h"

namespace {

constexpr char kIfHeaderName[] = "If:";
constexpr char kIfMatchHeader[] = "If-Match:";
constexpr char kIfNoneMatchHeader[] = "If-None-Match:";
constexpr char kDestinationHeaderName[] = "Destination:";

bool IsMethod(const CStr& method, const char* name) {
  return CompareTextNoCase(method.GetTextOrEmpty(), name) == 0;
}

const char* RequestHeader(CHTTPRequest& request, const char* name) {
  return request.GetHeader(static_cast<int32_t>(std::strlen(name)), name);
}

bool IsAnyTag(const char* list) {
  CStr value(list);
  value.Trim();
  return std::strcmp(value.GetTextOrEmpty(), "*") == 0;
}

// If-Match and If-None-Match (RFC 9110 sections 13.1.1 and 13.1.2) for a method that is no
// GET or HEAD: 412 when they do not hold, else 0. Folders have no entity tag.
int32_t EntityTagStatus(CHTTPRequest& request, int32_t state, const CStr& entityTag) {
  if (state == kDAVResourceUnknown) return 0;
  const bool exists = state == kDAVResourceFile || state == kDAVResourceFolder;
  if (const char* ifMatch = RequestHeader(request, kIfMatchHeader)) {
    const bool holds = IsAnyTag(ifMatch) ? exists : EntityTagListMatches(ifMatch, entityTag.GetTextOrEmpty(), false);
    if (!holds) return kHTTPStatusPreconditionFailed;
  }
  if (const char* ifNoneMatch = RequestHeader(request, kIfNoneMatchHeader)) {
    const bool named = IsAnyTag(ifNoneMatch) ? exists
                                             : EntityTagListMatches(ifNoneMatch, entityTag.GetTextOrEmpty(), true);
    if (named) return kHTTPStatusPreconditionFailed;
  }
  return 0;
}

// Methods whose If header counts; GET, HEAD and POST are answered before it is read.
bool IsConditionalMethod(const CStr& method) {
  for (const char* name : {"PUT", "DELETE", "MKCOL", "COPY", "MOVE", "LOCK", "PROPPATCH", "PROPFIND"}) {
    if (IsMethod(method, name)) return true;
  }
  return false;
}

}  // namespace

int32_t CWebDAVServer::RunDAVMethod(CWebSession* session, CHTTPRequest& request, const CStr& method,
                                    const CStr& path, CSendBuffer& response, CStr& detail) {
  if (IsConditionalMethod(method)) {
    if (const int32_t refused = CheckPreconditions(session, request, method, path)) {
      WriteHeaderOnly(response, refused, nullptr);
      return refused;
    }
  }
  // A resource that is gone takes its locks (and those below it) along; a lock does not
  // move with its resource. Where they are kept is looked up while the path still leads
  // somewhere.
  const bool removes = IsMethod(method, "DELETE") || IsMethod(method, "MOVE");
  const SDAVLockHome removed = removes ? LockHomeOf(FindCollection(path, false, true), path, false) : SDAVLockHome();
  const int32_t status = HandleDAVMethod(session, request, method, path, response, detail);
  if (removes && status >= 200 && status < 300 && removed.collection != nullptr) {
    removed.collection->locks.RemoveAtAndBelow(removed.path.GetTextOrEmpty());
  }
  return status;
}

SDAVResourceState CWebDAVServer::ResourceStateOf(const CStr& resource) {
  SDAVResourceState state;
  CStr path(resource);
  SpellCollectionPart(path);
  CDAVCollection* collection = FindCollection(path, false, true);
  if (collection == nullptr) return state;
  const SDAVLockHome home = LockHomeOf(collection, path, true);
  std::vector<CDAVLockable*> covering;
  home.collection->locks.CollectProtecting(home.path.GetTextOrEmpty(), false, GetCachedTime(), covering);
  for (const CDAVLockable* lock : covering) state.lockTokens.emplace_back(lock->token.GetTextOrEmpty());
  CStr entityTag;
  collection->GetResourceState(path, &entityTag);
  state.entityTag = entityTag.GetTextOrEmpty();
  return state;
}

int32_t CWebDAVServer::CheckPreconditions(CWebSession* session, CHTTPRequest& request,
                                          const CStr& method, const CStr& path) {
  CDAVCollection* collection = FindCollection(path, false, true);
  if (collection == nullptr) return 0;
  CStr entityTag;
  const int32_t state = collection->GetResourceState(path, &entityTag);
  if (const int32_t refused = EntityTagStatus(request, state, entityTag)) return refused;
  CDAVIfHeader ifHeader;
  if (!ifHeader.Parse(RequestHeader(request, kIfHeaderName))) return 400;
  if (!ifHeader.IsEmpty() &&
      !ifHeader.Evaluate(path, [this](const CStr& resource) { return ResourceStateOf(resource); })) {
    return kHTTPStatusPreconditionFailed;
  }
  return CheckSubmittedLocks(session, request, method, path, state, ifHeader.GetStateTokens());
}

int32_t CWebDAVServer::CheckSubmittedLocks(CWebSession* session, CHTTPRequest& request,
                                           const CStr& method, const CStr& path, int32_t state,
                                           const std::vector<std::string>& tokens) {
  CDAVCollection* collection = FindCollection(path, false, true);
  const char* user = SessionUserName(session);
  // What each method changes: a resource's content (through a link at the path's end),
  // or a member list as well (a resource made, replaced by a copy or move, or taken
  // away, with everything below it; a link at the end is that member itself).
  if (IsMethod(method, "PROPPATCH") || (IsMethod(method, "PUT") && state == kDAVResourceFile)) {
    const SDAVLockHome home = LockHomeOf(collection, path, true);
    return home.collection->CheckLocksSubmitted(user, tokens, home.path, false);
  }
  // A LOCK of a name that holds nothing makes the resource, a new member of its folder.
  const bool makesResource = IsMethod(method, "LOCK") && state == kDAVResourceMissing;
  if (IsMethod(method, "PUT") || IsMethod(method, "DELETE") || IsMethod(method, "MKCOL") ||
      IsMethod(method, "MOVE") || makesResource) {
    const SDAVLockHome home = LockHomeOf(collection, path, false);
    if (const int32_t refused = home.collection->CheckLocksSubmitted(user, tokens, home.path, true)) return refused;
  }
  if (IsMethod(method, "COPY") || IsMethod(method, "MOVE")) {
    CStr host;
    CStr destination;
    // The destination is read as CopyMove reads it: normalised, else "/a//b.txt" would
    // miss the lock of "/a/b.txt" that the copy then overwrites. A missing, malformed or
    // foreign destination, or one the client may not write, is the method's own answer
    // (400, 403, 502), never a word about another user's locks.
    if (ParseDAVDestination(RequestHeader(request, kDestinationHeaderName), host, destination) != 0 ||
        !NormaliseDAVRequestPath(destination) || FindCollection(destination, false, true) != collection ||
        !IsPathAccessAllowed(collection, destination, session, 'w')) {
      return 0;
    }
    SpellCollectionPart(destination);
    // A copy writes through a link at the destination; a move replaces the link.
    const SDAVLockHome home = LockHomeOf(collection, destination, IsMethod(method, "COPY"));
    return home.collection->CheckLocksSubmitted(user, tokens, home.path, true);
  }
  return 0;
}
