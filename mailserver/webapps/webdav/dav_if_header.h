// CDAVIfHeader: the "If:" header of a WebDAV request, read once: its lists of conditions
// on lock tokens and entity tags, whether they hold, and the lock tokens it submits.
//
// Interface:
//   Parse(text) -> false for a value that is not of the header's form (the request is
//       then refused with 400); no header (null) parses as no lists;
//   IsEmpty() no lists;
//   Evaluate(requestPath, stateOf) -> true when at least one list holds: every one of
//       its conditions is true of its resource (the tagged resource, else the request's
//       path); a condition names a state token (true when it is a lock token of a lock
//       that covers the resource) or an entity tag in brackets (true when it is the
//       resource's current one, strong comparison); "Not" turns it round. stateOf(path)
//       gives a resource's lock tokens and entity tag ("" for none); a tag whose URL
//       cannot be read makes its lists false;
//   GetStateTokens() every state token the header names, in order (the lock tokens the
//       request submits; "DAV:no-lock" among them matches no lock).
//
// Form: ( 1*List | 1*( "<" resource ">" 1*List ) ), List = "(" 1*( ["Not"] ( "<" token ">"
// | "[" entity-tag "]" ) ) ")", with blanks between the parts.
//
// RFC: 4918 section 10.4.
//
// Security: the value is client input; it is parsed in one pass and only compared. A
// resource tag is decoded once, like a Destination (dav_request_values.h).
#ifndef MAILSERVER_WEBAPPS_WEBDAV_DAV_IF_HEADER_H
#define MAILSERVER_WEBAPPS_WEBDAV_DAV_IF_HEADER_H

#include <functional>
#include <string>
#include <vector>

#include "shared/base/strings/str.h"

// What a condition is tested against: the lock tokens that cover a resource and its
// entity tag.
struct SDAVResourceState {
  std::vector<std::string> lockTokens;
  std::string entityTag;
};

class CDAVIfHeader {
 public:
  bool Parse(const char* text);
  bool IsEmpty() const { return lists.empty(); }
  bool Evaluate(const CStr& requestPath,
                const std::function<SDAVResourceState(const CStr& path)>& stateOf) const;
  std::vector<std::string> GetStateTokens() const;

 private:
  struct SCondition {
    bool negated = false;
    bool isEntityTag = false;
    std::string value;
  };
  struct SList {
    std::string resource;  // the tag as sent; "" for the request's resource
    std::vector<SCondition> conditions;
  };

  // Reads one "(...)" at text into lists; the text behind it, null when malformed.
  const char* ParseList(const char* text, const std::string& resource);
  static bool ConditionHolds(const SCondition& condition, const SDAVResourceState& state);

  std::vector<SList> lists;
};

#endif  // MAILSERVER_WEBAPPS_WEBDAV_DAV_IF_HEADER_H
