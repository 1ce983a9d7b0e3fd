// CDAVMemberListing: the members of a listed folder that a PROPFIND answer still has to
// write, handed out a few at a time, so that a folder of any size is answered in slices
// (dav_multistatus_stream.h) instead of in one piece that holds the main loop.
//
// Interface: Next(out, most) appends the responses of up to `most` further members (a
// member that vanished meanwhile is left out) and answers false once no member is left.
//
// A listing is used after the request that made it has been answered in part: it holds
// copies of everything it needs (paths, the requested properties' owner keeps those
// alive, the locks as they were) and no pointer into a collection, which a reload may
// delete meanwhile.
#ifndef MAILSERVER_WEBAPPS_WEBDAV_DAV_MEMBER_LISTING_H
#define MAILSERVER_WEBAPPS_WEBDAV_DAV_MEMBER_LISTING_H

#include <cstdint>

#include "mailserver/webapps/webdav/dav_prop_stat.h"

class CDAVMemberListing {
 public:
  virtual ~CDAVMemberListing() = default;
  virtual bool Next(CDAVResponseList& out, int32_t most) = 0;
};

#endif  // MAILSERVER_WEBAPPS_WEBDAV_DAV_MEMBER_LISTING_H
